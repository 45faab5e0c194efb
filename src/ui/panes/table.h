#pragma once
// What the three diagnostics tables of the debug pane share: keyed rows
// with a multi-row selection and a cursor, rows that follow the top as new
// ones arrive, the rows a command applies to, and the table itself drawn
// over a virtual list (header, dense rows, tinted failures, click,
// Shift-click and Ctrl-click selection, arrows, Home, End and page keys,
// Ctrl+A, Ctrl+C, Enter, type-to-find and a cell menu).

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/tables.h"
#include "ui/platform/controls.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// The height of a dense table row and of the header.
inline constexpr float RowHeight = 24;
// How long typed letters add up to one search of the row labels.
inline std::chrono::milliseconds TypeAhead{900};

// The shared state of one diagnostics table (the caller keeps it per
// connection; the zero value is ready for use).
struct TableState {
  std::set<int64_t> Chosen;  // selected rows, by key
  int Cursor = -1;           // the cursor row, -1 for none

  // Row preparation: the keys of the rows last prepared, and the version
  // the caller gave them. Rows are recognised by that version, never by
  // where their storage happens to lie.
  std::vector<int64_t> keys;
  uint64_t keysOf = 0;
  bool keysMade = false;
  int64_t topKey = 0;
  // What the last drawing saw and what the next one does.
  int firstShown = -1, lastShown = -1;  // rows in view (-1: nothing laid out)
  float scrollBy = 0;                   // rows' worth of pixels to scroll by
  bool scrollTop = false;
  int scrollTo = -1;  // a row to bring into view
  int anchor = -1;    // where a Shift-click range starts
  std::string typed;
  platform::FocusHandle focus;  // the table's rows
  std::chrono::steady_clock::time_point typedAt{};

  // Takes this frame's rows: n rows whose keys keyOf gives, made at
  // `version` (the caller bumps it whenever it builds a new list).
  void prepare(size_t n, uint64_t version, const std::function<int64_t(size_t)>& keyOf);
  // The key of a row; the index itself past the key list.
  int64_t key(int row) const;
  // The rows a command at `row` applies to: every selected row in list
  // order when that row is selected, else that row alone (nothing past the
  // end).
  std::vector<int> rows(int row) const;
  // Ctrl+C: the rows at the cursor, or at row 0 when there is none.
  std::vector<int> copyRows() const { return rows(Cursor < 0 ? 0 : Cursor); }
  // Makes a row the cursor with it alone selected, and brings it into view.
  void pick(int row);
};

// What the table draws: columns, rows through callbacks.
struct TableSpec {
  std::string_view Key;    // the element key
  std::string_view Label;  // its accessible label
  std::span<const kit::DiagColumn> Columns;
  size_t Rows = 0;
  std::string_view Empty;  // shown instead of the table without rows
  // The content of a cell (row, column index into Columns).
  std::function<Element(Frame&, size_t, size_t)> Cell;
  // The row's label (type-to-find and assistive tools).
  std::function<std::string(size_t)> RowLabel;
  // Rows drawn on the danger band unless selected; none when absent.
  std::function<bool(size_t)> Failed;
  // The cell menu of a row; none when absent.
  std::function<std::vector<platform::MenuItem>(size_t)> Menu;
};

struct TableResult {
  Element El;
  bool Copy = false;    // Ctrl+C on the table (rows: copyRows())
  bool Submit = false;  // Enter on the table with a cursor row
  int MenuRow = -1;     // the row whose cell menu chose
  std::string MenuChoice;
};

// The table area (or the empty text).
TableResult Table(Frame& f, TableState& st, const TableSpec& spec);

// A tag: small bordered text (severity, source, event kind).
Element Tag(Frame& f, std::string_view text, float weight);
// A cell's content on the danger band (covering the cell), justified to the
// end in right-aligned columns.
Element Band(Frame& f, const theme::Tokens& tk, Element content, bool right);
// Monospaced one-line cell text at 11.5.
Element MonoCell(Frame& f, std::string_view text);
// A section heading of a details panel.
Element Heading(Frame& f, std::string_view text);
// The fixed frame of a details panel: head row, scrolling body, foot row.
struct Details {
  Element Panel, Head, Body, Foot;
};
Details DetailsPanel(Frame& f, const theme::Tokens& tk, std::string_view label);
// A small ghost close button of a details head.
Element CloseButton(Frame& f);
// The highlighted statement of a details panel, boxed.
// copyAs turns a selection of what is drawn back into the text it stands for.
Element StatementBox(Frame& f, const theme::Tokens& tk, const std::vector<platform::Span>& spans,
                     platform::CopyAs copyAs = nullptr);
// The foot's "Copy" button and the spacer after it; true when clicked.
bool CopyInFoot(Frame& f, Details& d);

}  // namespace bexlune::ui::panes
