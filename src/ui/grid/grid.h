#pragma once
// The data grid: a painted table of rows and columns for table tabs and
// query results. Like every kit widget it is a function of the frame: the
// caller keeps one DataGridState per grid, passes the columns and a row
// source on every frame, and reads one DataGridResult back. The grid never
// changes data: edits, deletions, links to follow, filters and copies in
// other formats come back as requests that the caller carries out.
//
// Rows are not built from per-cell elements: each visible row is one
// element painted by one of 256 reusable paint callbacks, with the shaped
// cell values cached per row slot, so a steady frame allocates nothing of
// the grid's own.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ui/platform/frame.h"
#include "ui/platform/window.h"

namespace bexlune::ui::grid {

// One value as the grid shows it. An empty Text with Null false is the
// empty string, shown differently from NULL.
struct Cell {
  bool Null = false;
  std::string Text;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A value as a row source hands it out: the text stays valid until the
// next call on the row source (sources keep their values in buffers, so
// painting and copying read them without copies).
struct CellView {
  bool Null = false;
  std::string_view Text;
  Cell Own() const { return Cell{Null, std::string(Text)}; }
};

struct GridColumn {
  std::string ID;    // stable identity; may be empty
  std::string Name;  // the title; also the identity when ID is empty
  std::string Type;  // database type, shown in the header's tooltip
  bool Key = false;  // part of the key: semi-bold cells, "key" in the tooltip
  bool Numeric = false;
  float Width = 0;  // preferred width; 0 or less: the grid's default

  // The identity every per-column memory (width, pin, sort) is kept by.
  const std::string& id() const { return ID.empty() ? Name : ID; }
  friend bool operator==(const GridColumn&, const GridColumn&) = default;
};

enum class RowState : uint8_t {
  Plain = 0,
  New = 1,      // a staged insert: "+" in the row numbers
  Deleted = 2,  // staged for deletion: "−", struck through
};

// The row source.
class GridRows {
 public:
  virtual ~GridRows() = default;
  virtual CellView Cell(int row, int col) const = 0;
  // The cell holds a staged, uncommitted value.
  virtual bool Changed(int row, int col) const = 0;
  virtual int Len() const = 0;
  // Values other than those of RowState count as plain.
  virtual RowState State(int row) const = 0;
};

// The full value of a cell and whether it can be edited in place.
struct GridValue {
  CellView Value;
  bool Editable = false;
};

// Optional capabilities of a row source, found with dynamic_cast.
class GridEditable {
 public:
  virtual ~GridEditable() = default;
  // A new row's cell left to the column's default ("DEFAULT").
  virtual bool Default(int row, int col) const = 0;
  // The real value where Cell may give a shortened display form; copies
  // and the inline editor use it.
  virtual GridValue Value(int row, int col) const = 0;
};

class GridFilterable {
 public:
  virtual ~GridFilterable() = default;
  // The value a filter on this cell would use, and whether one is possible.
  virtual GridValue FilterCell(int row, int col) const = 0;
};

class GridLinked {
 public:
  virtual ~GridLinked() = default;
  virtual bool LinkAt(int row, int col) const = 0;
  virtual bool LinkColumn(int col) const = 0;
  // Labels of the cell's link targets ("Open " + label in the menu).
  virtual std::vector<std::string> Links(int row, int col) const = 0;
};

enum class GridEditKind : uint8_t {
  None = 0,
  Set = 1,        // the inline editor committed a new text
  Null = 2,       // "Set NULL"
  Default = 3,    // "Set to default" (new rows)
  Delete = 4,     // "Delete row", primary modifier + Backspace: Rows
  Restore = 5,    // "Discard changes to row" / "Restore row"
  Blocked = 6,    // in-place editing refused for the cell
  Duplicate = 7,  // "Duplicate row", primary modifier + D: Rows
};

struct GridEdit {
  GridEditKind Kind = GridEditKind::None;
  int Row = 0;
  int Col = 0;
  grid::Cell Value;
  std::vector<int> Rows;
  friend bool operator==(const GridEdit&, const GridEdit&) = default;
};

enum class GridCopyKind : uint8_t { None = 0, CSV = 1, JSON = 2, Insert = 3, Update = 4 };
// The menu label of a kind ("" for None).
std::string_view CopyKindLabel(GridCopyKind k);

// An entry offered under "Copy as"; a non-empty Off disables it and is
// shown below it.
struct GridCopyAs {
  GridCopyKind Kind = GridCopyKind::None;
  std::string Off;
};

struct GridFollow {
  bool On = false;
  int Row = 0, Col = 0;
  int Index = 0;  // which of the cell's Links; 0 for a primary-modifier click
  friend bool operator==(const GridFollow&, const GridFollow&) = default;
};

struct GridFilter {
  bool On = false;
  int Row = 0, Col = 0;
  bool Exclude = false;
  friend bool operator==(const GridFilter&, const GridFilter&) = default;
};

// What one frame of the grid reports.
struct DataGridResult {
  bool SortChanged = false;
  GridEdit Edit;
  int Copied = 0;  // cells just written to the clipboard as tab-separated text
  std::string CopyFailed;  // or the toast of a copy the clipboard refused
  bool Detail = false;
  GridCopyKind CopyAs = GridCopyKind::None;
  GridFollow Follow;
  GridFilter Filter;
  // The grid's element, for the caller to place in its layout.
  platform::Element El;
};

// One key of a sort order.
struct SortOrder {
  std::string Column;  // the column's id
  bool Desc = false;
  friend bool operator==(const SortOrder&, const SortOrder&) = default;
};

// A set of row indexes kept as ascending, disjoint, non-adjacent runs, so
// that selecting a million rows costs one run.
class RowSet {
 public:
  bool Empty() const { return runs_.empty(); }
  bool Contains(int r) const;
  // Number of rows in the set below `limit`.
  int64_t CountBelow(int limit) const;
  int64_t Count() const { return CountBelow(INT32_MAX); }
  void Clear() { runs_.clear(); }
  void Add(int r) { AddRange(r, r); }
  void AddRange(int a, int b);
  void Remove(int r);
  void Toggle(int r);
  // The set becomes every row from min(a, b) to max(a, b).
  void SetRange(int a, int b);
  // The rows below `limit`, ascending.
  std::vector<int> Below(int limit) const;
  const std::vector<std::pair<int, int>>& Runs() const { return runs_; }
  friend bool operator==(const RowSet&, const RowSet&) = default;

 private:
  std::vector<std::pair<int, int>> runs_;  // inclusive [first, last]
};

// The grid's scroll position. Down is kept in double precision: a million
// rows of 24 pixels are 24 million pixels, past what a float holds exactly.
struct GridList {
  double Y = 0;  // pixels scrolled down over the rows (the header stays)
  float X = 0;   // pixels scrolled across over the data columns
};

enum class ScrollAlign : uint8_t { Start, Center, End };

// An entry of a context menu as the grid fills it: the menu view shows the
// items and hands the chosen one back to the state (ChooseMenu).
enum class MenuAction : uint8_t {
  None, OpenLink, Copy, CopyAs, FilterKeep, FilterExclude, Detail, Pin, Unpin,
  EditCell, SetNull, SetDefault, Restore, Duplicate, Delete,
};
struct GridMenuItem {
  std::string Label;
  bool Separator = false;
  bool Enabled = true;
  bool Danger = false;
  std::string Shortcut;  // drawn with the kit's key glyphs ("Ctrl+C")
  MenuAction Action = MenuAction::None;
  int Row = -1, Col = -1;
  int Index = 0;                            // the link, or the copy kind
  std::string Id;                           // the column id of pin items
  std::vector<GridMenuItem> Sub;            // a submenu ("Copy as")
};

struct PaintGrid;  // the painter state (fonts, caches, geometry, input)

class DataGridState {
 public:
  DataGridState();
  ~DataGridState();
  DataGridState(const DataGridState&) = delete;
  DataGridState& operator=(const DataGridState&) = delete;

  GridList List;
  RowSet Selection;
  std::vector<SortOrder> SortBy;
  bool NoSort = false;       // header clicks do not sort, no header hover
  bool NoDetail = false;     // no "Show in detail pane"
  bool Editable = false;     // inline editor, edit items, edit keys
  bool NoDuplicate = false;  // no "Duplicate row", no primary modifier + D
  std::vector<GridCopyAs> CopyAs;
  int Cursor = 0;            // the cursor row (the column is private)
  std::string FilterOff;     // filter items disabled with this reason

  struct CursorAt {
    int Row = 0, Col = 0;
    bool Ok = false;
  };
  CursorAt CursorCell() const;
  // Cells of the selected block: rows below Len times the selected columns.
  int64_t SelectedCells() const;
  // The selected rows below Len and the selected columns, ascending; the
  // cursor cell when no row is selected.
  std::pair<std::vector<int>, std::vector<int>> Block() const;
  // The block as tab-separated text and its cell count.
  std::pair<std::string, int64_t> BlockTSV(const GridRows& rows) const;
  void BeginEdit(int row, int col);
  void DefaultPins(const std::vector<std::string>& ids);
  void SetPinned(const std::string& id, bool on);
  void ScrollIntoView(int row);
  void ScrollTo(int row, ScrollAlign align);
  // The first and last visible items (item r + 1 is row r); (0, -1) before
  // the first layout.
  std::pair<int, int> Visible() const;

  // The cell menu for (row, col) and the header menu for a column, as data.
  // The grid shows them as popup menus: the cell menu on a right click on a
  // cell (at the pointer) or on the menu key or Shift+F10 (below the cursor
  // cell), the header menu on a right click on a column's title.
  std::vector<GridMenuItem> CellMenu(int row, int col);
  std::vector<GridMenuItem> HeaderMenu(int col);
  // Carries out a chosen menu item; its requests reach the next result.
  void ChooseMenu(const GridMenuItem& item);
  // The cell the last press targeted (the menu's cell), -1 when none.
  std::pair<int, int> MenuTarget() const;
  // The inline editor: open, its cell and text (tests and the caller).
  bool Editing() const;
  std::pair<int, int> EditCell() const;
  std::string& EditDraft();

  // Column geometry of the last frame (hit testing from outside, tests).
  float RowHeight() const;
  float NumberWidth() const;
  float ColumnWidth(int col) const;
  // The rectangle of a cell in the window as last painted (content
  // coordinates turned into window ones), empty when not on screen.
  platform::Rect CellRect(int row, int col) const;
  // The cell under a window point, (-1, -1) when none; col -1 over the row
  // numbers.
  std::pair<int, int> CellAtPoint(platform::Vec2 p) const;
  // The resize grip of a column in the window, as last laid out.
  platform::Rect GripRect(int col) const;
  platform::Rect HeaderRect(int col) const;
  platform::Rect ViewRect() const;
  float PinnedWidth() const;
  bool Sticks(int col) const;

  // Internal: the painter state.
  PaintGrid& P();
  const PaintGrid& P() const;

 private:
  friend DataGridResult DataGrid(platform::Frame&, DataGridState&, const std::vector<GridColumn>&,
                                 const GridRows*);
  std::unique_ptr<PaintGrid> p_;
};

// Builds, paints and handles the grid for one frame. `rows` may be null
// (no row source yet).
DataGridResult DataGrid(platform::Frame& f, DataGridState& st, const std::vector<GridColumn>& columns,
                        const GridRows* rows);

// Rows as tab-separated text: rows joined by "\n" (none after the last),
// cells by "\t"; NULL as "NULL"; a text with a tab, line feed, carriage
// return or double quote inside double quotes with quotes doubled.
std::string TSV(const std::vector<std::vector<Cell>>& rows);
// Appends one cell in the same form.
void AppendTSVCell(std::string& out, bool null, std::string_view text);

// White space collapsed; when longer than n code points, its first n - 1
// and "…". n is at least 1.
std::string shortText(std::string_view text, int n);

// The two texts of the cell menu's filter items for a value.
std::pair<std::string, std::string> filterItems(bool null, std::string_view text);

// The order after a header click on column `id`; `adding` with the primary
// modifier or Shift held.
std::vector<SortOrder> sortClicked(const std::vector<SortOrder>& order, const std::string& id, bool adding);

// Where the grid writes its copies: the platform's clipboard writer, which
// tests may replace.
using platform::ClipboardWriter;
using platform::WriteClipboard;

// Per-cell accessibility boxes: the kit's build-time switch (off in the
// shipped build); tests turn them on.
extern bool gridAccessTree;

}  // namespace bexlune::ui::grid
