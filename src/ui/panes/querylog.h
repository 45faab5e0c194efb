#pragma once
// The query-log dock: a connection's logged statements, newest first, with
// filters by source and status, internal statements on demand, a search of
// the SQL text, a details panel with parameters and error, copy, open in a
// query tab, and export as an SQL script or JSON Lines. In the debug pane
// (Embedded) the tools sit in the pane's header; alone the dock draws its
// own toolbar with a title and a hide button.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/querylog/entry.h"
#include "ui/panes/table.h"

namespace bexlune::ui::panes {

// 0 none, 1 an SQL script, 2 JSON Lines.
enum class LogExport : uint8_t { None = 0, SQL = 1, JSONLines = 2 };

struct LogEntry {
  int64_t ID = 0;
  std::string At, When;
  std::chrono::system_clock::time_point Time{};  // zero when unknown
  querylog::Source Source = querylog::Source::None;
  std::string Line;  // on one line; may be empty
  std::string SQL;
  std::vector<std::string> Args;
  std::string Database, Duration, Rows;
  querylog::EntryStatus Status = querylog::EntryStatus::None;
  std::string Error;

  const std::string& line() const { return Line.empty() ? SQL : Line; }
};

struct QueryLogProps {
  std::string Connection;
  const std::vector<LogEntry>* Entries = nullptr;
  uint64_t Version = 0;  // bumped by the caller whenever Entries are rebuilt
  std::optional<querylog::Source>* Source = nullptr;
  std::optional<querylog::EntryStatus>* Status = nullptr;
  bool* Internal = nullptr;
  std::string* Text = nullptr;
  bool Loading = false;
  bool More = false;
  bool Filtered = false;
  std::string Error;
  std::string NoArgs;
  bool Unnumbered = false;
  std::string ParamPrefix;
  bool Embedded = false;
  // The wall-clock time of the frame for relative times; now when zero.
  std::chrono::system_clock::time_point Now{};
};

struct QueryLogState {
  TableState List;
  bool Detail = false;
  // Highlighted one-line statements by entry id, and the tokens they were
  // made with.
  std::map<int64_t, std::vector<platform::Span>> rowSpans;
  const theme::Tokens* rowSpansTk = nullptr;
  // The details of the entry last shown.
  std::vector<platform::Span> detailSpans;
  std::string meta;
  std::vector<std::string> marks;
  int64_t detailOf = -1;
  const theme::Tokens* detailTk = nullptr;
  std::string detailConn;
  int pendingCopy = -1, pendingOpen = -1;
  LogExport pendingExport = LogExport::None;
};

struct QueryLogResult {
  std::vector<int> Copy;  // rows, in list order
  std::vector<int> Open;
  LogExport Export = LogExport::None;
  bool Hide = false;
  bool More = false;
};

// The details' meta line: connection · database · duration · rows.
std::string logMeta(std::string_view connection, const LogEntry& e);
// The parameter marks of n arguments: "$1", "?1", or "?" unnumbered.
std::vector<std::string> paramMarks(size_t n, bool unnumbered, std::string_view prefix);
// The table's empty text.
std::string logEmpty(const QueryLogProps& p);
// The one-line statement's spans, with the error's first line after a
// failure, from the state's cache.
const std::vector<platform::Span>& rowSpans(QueryLogState& st, const theme::Tokens& tk, const LogEntry& e,
                                            size_t listed);
std::vector<platform::MenuItem> logMenu();

// Which of the tools fit in `room` pixels (0: not known yet, all of them).
// The search field and Export always show; "Show internal" goes first,
// then the status and the source filters.
struct LogToolsFit {
  bool Source = true, Status = true, Internal = true;
};
LogToolsFit fitLogTools(float room, const QueryLogProps& p);

QueryLogResult QueryLog(Frame& f, Element& into, QueryLogState& st, const QueryLogProps& p);
void QueryLogTools(Frame& f, Element& into, QueryLogState& st, const QueryLogProps& p);
Element SourceTag(Frame& f, querylog::Source source);

}  // namespace bexlune::ui::panes
