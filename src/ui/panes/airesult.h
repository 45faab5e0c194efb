#pragma once
// The result of an assistant block under it: a summary line, then the
// query a script is running, the run's error, or a compact table of the
// first 8 rows (columns sized from their contents, long values cut) with a
// footer that shares the result with the assistant, copies its rows and
// opens the query in a query tab.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// The rows a result table shows at most.
inline constexpr size_t AIResultShown = 8;

struct AIResultTableProps {
  std::string Line;                  // the summary line
  std::vector<std::string> Columns;
  std::vector<bool> Numeric;         // per column; missing entries are false
  std::vector<std::vector<std::optional<std::string>>> Rows;  // nullopt is NULL
  // How many rows the result has when Rows holds only the first of them
  // (a caller need not copy rows the table never shows); -1: Rows.size().
  int64_t Count = -1;
  std::string Err;
  bool Shared = false;
  bool Running = false;
  int Query = 0;
  bool Script = false;   // no "Open in tab"
  std::string Current;   // a running script's query, on one line
};

struct AIResultTableResult {
  bool Share = false;
  bool Open = false;
};

AIResultTableResult AIResultTable(Frame& f, Element& into, const AIResultTableProps& p);

// One row of the table; index -1 is the header (cells then empty).
Element aiRow(Frame& f, const theme::Tokens& tk, int index, const std::vector<std::string>& columns,
              const std::vector<std::optional<std::string>>& cells, const std::vector<bool>& numeric,
              const std::vector<float>& widths);

// The width of each column from its name and the shown rows' values.
std::vector<float> aiColumnWidths(const std::vector<std::string>& columns,
                                  const std::vector<std::vector<std::optional<std::string>>>& rows);

// A value shortened for display: line feeds as "↵", at most n code points
// (the last one "…" when cut).
std::string cut(std::string_view text, int n);

// "1 more row", "2 more rows"; "" for 8 rows or fewer.
std::string moreRows(int64_t rows);

}  // namespace bexlune::ui::panes
