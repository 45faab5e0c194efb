#pragma once
// Copying query-log entries as SQL text, and exporting a connection's
// filtered log as an SQL script or as JSON lines.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics/logdock.h"
#include "base/atomic_file.h"
#include "sqltext/lex.h"

namespace bexlune::app {

enum class LogFormat : uint8_t { SQL = 0, JSONLines = 1 };
// "sql" or "jsonl".
std::string_view Ext(LogFormat f);

// What the SQL export's header says.
struct ExportHead {
  std::string Connection;  // the profile's name
  std::string Database;    // the profile's database label
  LogFilter Filter;
  SysTime At{};
  std::string Engine;
};

// "parameters: $1 = a, $2 = b" ("?" for MySQL, "?1" for SQLite).
std::string Parameters(std::string_view engine, const std::vector<std::string>& args);
// Every line as "-- " + line + "\n".
std::string commented(std::string_view text);
// The statement ending in ";", on a line of its own after a line comment or
// an unterminated construct.
std::string terminated(sqltext::Flavor f, std::string_view sql);
// The text of entries for the clipboard and the editor.
std::string LogText(std::string_view engine, const std::vector<querylog::Entry>& entries);
std::string filterNote(const LogFilter& f);
std::string sqlHead(const ExportHead& h);
std::string SQLEntry(std::string_view engine, const querylog::Entry& e);

// The entries after an entry id (0: from the start), oldest first; empty at
// the end.
using LogPageFunc = std::function<Result<std::vector<querylog::Entry>>(int64_t after)>;

// Writes the export page by page; the count is the number of entries
// written.
WriteOutcome writeLog(const Context& ctx, FileWriter& w, LogFormat format, const LogPageFunc& page,
                      const ExportHead& head);

// The one way an export file is written: a temporary owner-only file beside
// the target, renamed onto it once complete; on failure the target stays as
// it was and no temporary file is left.
WriteOutcome exportFile(const Context& ctx, const std::string& path, const WriteStep& write);

// The entries an export reads at a time.
inline constexpr int ExportPage = 5000;

}  // namespace bexlune::app
