// The grid's state: the selection, its public operations, the pointer and
// key rules, the inline editor's life-cycle, pins and the menus.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ui/grid/internal.h"
#include "ui/kit/tables.h"
#include "ui/platform/window.h"

namespace bexlune::ui::grid {

using platform::Key;
using platform::Mods;

// The shipped build's switch, which tests may turn on.
bool gridAccessTree = kit::gridAccessTree;

// ---- RowSet ----

bool RowSet::Contains(int r) const {
  // Runs are sorted and don't overlap, so only the last run that starts at or before r can hold
  // it. With runs 1-3 and 7-9, r = 5 finds 7-9 as the first later run, steps back to 1-3 and fails
  // on 5 <= 3.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), r, [](int v, const auto& run) { return v < run.first; });
  if (it == runs_.begin()) return false;
  --it;
  return r <= it->second;
}

// Counts whole runs by subtraction rather than row by row. The sum is 64-bit because a run can
// span more rows than an int can count. A run that crosses the limit is cut: 4-9 with limit 7
// gives 6 - 4 + 1 = 3.
int64_t RowSet::CountBelow(int limit) const {
  int64_t n = 0;
  for (auto [a, b] : runs_) {
    if (a >= limit) break;
    n += int64_t(std::min(b, limit - 1)) - a + 1;
  }
  return n;
}

// Rebuilds the runs in one pass, keeping them sorted, disjoint and never touching. Runs that
// overlap or touch the new range widen a and b instead of being copied. Adding 4-5 to 1-3 and 7-9
// absorbs 1-3, since 3 + 1 is not below 4, and leaves 1-5 and 7-9.
void RowSet::AddRange(int a, int b) {
  if (a > b) std::swap(a, b);
  std::vector<std::pair<int, int>> out;
  out.reserve(runs_.size() + 1);
  bool placed = false;
  for (auto run : runs_) {
    // Widened to 64 bits so that the + 1 can't overflow for a run that ends at the largest int.
    if (int64_t(run.second) + 1 < a) {
      out.push_back(run);
    } else if (int64_t(b) + 1 < run.first) {
      // The merged range goes in just before the first run that lies wholly after it; placed keeps
      // later runs from adding it again.
      if (!placed) out.emplace_back(a, b), placed = true;
      out.push_back(run);
    } else {
      a = std::min(a, run.first);
      b = std::max(b, run.second);
    }
  }
  // Reached when no run lies after the range, which includes an empty set.
  if (!placed) out.emplace_back(a, b);
  runs_ = std::move(out);
}

void RowSet::Remove(int r) {
  for (size_t i = 0; i < runs_.size(); i++) {
    auto [a, b] = runs_[i];
    if (r < a || r > b) continue;
    if (a == b) {
      runs_.erase(runs_.begin() + long(i));
    } else if (r == a) {
      runs_[i].first++;
    } else if (r == b) {
      runs_[i].second--;
    } else {
      // A row inside the run splits it: removing 4 from 2-6 leaves 2-3 and 5-6. The names a and b
      // are copies, so b still holds the old end after the run is shortened.
      runs_[i].second = r - 1;
      runs_.insert(runs_.begin() + long(i) + 1, {r + 1, b});
    }
    // At most one run holds r, so the search ends here, and the loop never goes on over a vector
    // it has just changed.
    return;
  }
}

void RowSet::Toggle(int r) {
  if (Contains(r)) {
    Remove(r);
  } else {
    Add(r);
  }
}

// Replaces the whole set and takes its ends in either order, so callers can pass the moving row
// and the anchor without sorting them.
void RowSet::SetRange(int a, int b) {
  runs_.clear();
  runs_.emplace_back(std::min(a, b), std::max(a, b));
}

std::vector<int> RowSet::Below(int limit) const {
  std::vector<int> out;
  out.reserve(size_t(std::max<int64_t>(0, CountBelow(limit))));
  for (auto [a, b] : runs_) {
    for (int r = a; r <= b && r < limit; r++) out.push_back(r);
  }
  return out;
}

// ---- the state ----

DataGridState::DataGridState() : p_(std::make_unique<PaintGrid>()) {}
// Defined here, where PaintGrid is a complete type, because unique_ptr needs the full type to
// destroy it.
DataGridState::~DataGridState() = default;
PaintGrid& DataGridState::P() { return *p_; }
const PaintGrid& DataGridState::P() const { return *p_; }

DataGridState::CursorAt DataGridState::CursorCell() const {
  const PaintGrid& p = *p_;
  if (!p.rows || Cursor < 0 || Cursor >= p.rows->Len() || p.curCol < 0 || p.curCol >= int(p.cols.size())) return {};
  return {Cursor, p.curCol, true};
}

// The selection is a set of rows crossed with one span of columns, so the count is a product.
// Three live rows with curCol 2 and anchorCol 5 give 3 * 4 = 12 cells. The cursor's cell alone,
// with no selected row, counts as 0.
int64_t DataGridState::SelectedCells() const {
  const PaintGrid& p = *p_;
  // Rows at or past Len are not counted: Copy takes the same rows.
  int64_t rows = Selection.CountBelow(p.rows ? p.rows->Len() : 0);
  if (rows == 0) return 0;
  int64_t cols = p.allCols ? int64_t(p.cols.size()) : int64_t(std::abs(p.curCol - p.anchorCol)) + 1;
  return rows * cols;
}

// Returns the rows and columns that the selection covers, both ascending. If no selected row
// exists any more, it falls back to the cursor's cell, so a copy can yield one cell while
// SelectedCells says 0. With no valid cursor either, both lists are empty.
std::pair<std::vector<int>, std::vector<int>> DataGridState::Block() const {
  const PaintGrid& p = *p_;
  int n = p.rows ? p.rows->Len() : 0;
  int ncols = int(p.cols.size());
  if (Selection.CountBelow(n) == 0) {
    auto c = CursorCell();
    if (!c.Ok) return {};
    return {{c.Row}, {c.Col}};
  }
  std::vector<int> cols;
  if (p.allCols) {
    for (int c = 0; c < ncols; c++) cols.push_back(c);
  } else {
    for (int c = std::min(p.curCol, p.anchorCol); c <= std::max(p.curCol, p.anchorCol) && c < ncols; c++) {
      cols.push_back(c);
    }
  }
  return {Selection.Below(n), cols};
}

std::pair<std::string, int64_t> DataGridState::BlockTSV(const GridRows& rows) const {
  auto [rs, cs] = Block();
  if (rs.empty() || cs.empty()) return {};
  // Rows that can be edited are read through Value and the others through Cell. The size estimate
  // and the output below must choose the same way.
  const auto* ed = dynamic_cast<const GridEditable*>(&rows);
  int len = rows.Len();
  std::string out;
  // The first row's size times the rows, and a little more, saves the
  // regrowth of a large copy.
  size_t first = 0;
  if (rs[0] < len) {
    for (int c : cs) {
      CellView v = ed ? ed->Value(rs[0], c).Value : rows.Cell(rs[0], c);
      first += (v.Null ? 4 : v.Text.size()) + 1;
    }
  }
  // The estimate adds an eighth: a first row of 80 bytes over 100 rows reserves 8000 + 1000. A
  // wrong guess costs only memory or a regrowth.
  out.reserve(first * rs.size() + first * rs.size() / 8);
  int64_t cells = 0;
  for (size_t i = 0; i < rs.size(); i++) {
    int r = rs[i];
    // Block gives rows in ascending order, so rows at or past len come last. Skipping them leaves
    // no blank line in the middle, and cells counts only what was written.
    if (r >= len) continue;
    if (i > 0) out += '\n';
    for (size_t j = 0; j < cs.size(); j++) {
      if (j > 0) out += '\t';
      CellView v = ed ? ed->Value(r, cs[j]).Value : rows.Cell(r, cs[j]);
      AppendTSVCell(out, v.Null, v.Text);
      cells++;
    }
  }
  return {std::move(out), cells};
}

// Opens the editor on a cell, or leaves a Blocked edit in pending when the cell refuses editing.
// The row and column aren't checked against the grid here, so the caller must pass a cell that
// exists.
void DataGridState::BeginEdit(int row, int col) {
  PaintGrid& p = *p_;
  const auto* ed = p.rows ? dynamic_cast<const GridEditable*>(p.rows) : nullptr;
  if (!Editable || !ed) return;
  GridValue v = ed->Value(row, col);
  if (v.Editable) {
    // Starting from a new CellEdit drops whatever the last edit left, above all hadFocus. A
    // leftover hadFocus would make editStep close the new editor before it ever got the focus.
    p.edit = CellEdit{};
    p.edit.on = true;
    p.edit.row = row;
    p.edit.col = col;
    p.edit.draft = std::string(v.Value.Text);
    // Kept so that commitEdit can tell whether the text was changed.
    p.edit.initial = p.edit.draft;
    p.edit.fresh = true;
  } else {
    p.pending = GridEdit{GridEditKind::Blocked, row, col, {}, {}};
  }
}

bool DataGridState::Editing() const { return p_->edit.on; }
std::pair<int, int> DataGridState::EditCell() const { return {p_->edit.row, p_->edit.col}; }
// A live reference: what is written through it is the text that commitEdit will compare and send.
std::string& DataGridState::EditDraft() { return p_->edit.draft; }
std::pair<int, int> DataGridState::MenuTarget() const { return {p_->menuRow, p_->menuCol}; }

float DataGridState::RowHeight() const { return p_->rowH; }
float DataGridState::NumberWidth() const { return p_->numW; }
float DataGridState::ColumnWidth(int col) const {
  return col >= 0 && col < int(p_->widths.size()) ? p_->widths[size_t(col)] : 0;
}
float DataGridState::PinnedWidth() const { return p_->pinW; }
// layoutPins stores a pinned column's offset in stick, or -1 for a column that scrolls, so an
// offset of 0 counts as sticking.
bool DataGridState::Sticks(int col) const {
  return col >= 0 && col < int(p_->stick.size()) && p_->stick[size_t(col)] >= 0;
}
platform::Rect DataGridState::ViewRect() const { return p_->view; }
platform::Rect DataGridState::GripRect(int col) const {
  return col >= 0 && col < int(p_->gripRects.size()) ? p_->gripRects[size_t(col)] : Rect{};
}
platform::Rect DataGridState::HeaderRect(int col) const {
  return col >= 0 && col < int(p_->headRects.size()) ? p_->headRects[size_t(col)] : Rect{};
}

// Returns the first and last visible rows counted from 1, with partly shown rows included. With
// rowH 20, List.Y 50 and a body of 100, floor(2.5) = 2 and ceil(7.5) - 1 = 7 give {3, 8} if there
// are that many rows. Without a view height the result is the empty range {0, -1}.
std::pair<int, int> DataGridState::Visible() const {
  const PaintGrid& p = *p_;
  if (p.view.H <= 0) return {0, -1};
  double body = bodyHeight(p);
  int first = int(std::floor(List.Y / p.rowH));
  int last = std::min(p.n - 1, int(std::ceil((List.Y + body) / p.rowH)) - 1);
  return {first + 1, last + 1};
}

// Scrolls by the least that shows the row in full, and not at all if it already is. A row above
// the view lands at the top, one below it at the bottom.
void DataGridState::ScrollIntoView(int row) {
  const PaintGrid& p = *p_;
  double body = bodyHeight(p);
  double top = double(row) * p.rowH, bottom = top + p.rowH;
  if (top < List.Y) {
    List.Y = top;  // right under the sticky header
  } else if (bottom > List.Y + body && body > 0) {
    List.Y = bottom - body;
  }
}

// Places the row whether or not it is visible already. Centering row 10 with rowH 20 and a body of
// 100 gives 200 + 10 - 50 = 160.
void DataGridState::ScrollTo(int row, ScrollAlign align) {
  const PaintGrid& p = *p_;
  double body = bodyHeight(p);
  double top = double(std::max(0, row)) * p.rowH;
  switch (align) {
    case ScrollAlign::Start:
      List.Y = top;
      break;
    case ScrollAlign::Center:
      List.Y = top + p.rowH / 2.0 - body / 2;
      break;
    case ScrollAlign::End:
      List.Y = top + p.rowH - body;
      break;
  }
  // Near either end the alignment gives way to the scroll range. With 12 rows of 20 and a body of
  // 100 the largest offset is 140, so a wanted 160 becomes 140. A grid shorter than its body stays
  // at 0.
  double maxY = std::max(0.0, double(p.n) * p.rowH - body);
  List.Y = std::clamp(List.Y, 0.0, maxY);
}

// ---- selection ----

void chooseCell(DataGridState& st, int r, int c) {
  PaintGrid& p = st.P();
  st.Selection.SetRange(r, r);
  st.Cursor = r;
  p.rowAnchor = r;
  p.curCol = p.anchorCol = c;
  p.allCols = false;
}

// Tests the column only; whether the row is selected is for Selection to say.
bool inBlock(const PaintGrid& p, int c) {
  return p.allCols || (c >= std::min(p.anchorCol, p.curCol) && c <= std::max(p.anchorCol, p.curCol));
}

// The rows that a row action applies to: the whole selection when the given row is part of it,
// otherwise that row alone. A right click outside the selection therefore doesn't act on the
// selected rows.
std::vector<int> chosenRows(const DataGridState& st, int row) {
  const PaintGrid& p = st.P();
  int n = p.rows ? p.rows->Len() : 0;
  if (st.Selection.Contains(row)) {
    // Rows past Len (the rows shrank under a kept selection) no longer exist.
    std::vector<int> rows = st.Selection.Below(n);
    if (!rows.empty()) return rows;
  }
  return {row};
}

// Applies a press and records where a drag would start. A negative row is no row, and a negative
// col means the whole row. True comes back only when a link is followed, and then the selection
// and the cursor stay as they were.
bool primaryPress(DataGridState& st, int row, int col, Mods mods, GridFollow* follow) {
  PaintGrid& p = st.P();
  // Replaced before the early returns, so that a press outside the rows can't carry on the
  // previous drag.
  p.press = PaintPress{true, 0, false, false, 0, 0, -1, -1};
  if (row < 0) return false;
  bool whole = col < 0;
  // Links in a deleted row aren't followed; such a press goes on to toggle the row like one on a
  // cell without a link.
  if (Has(mods, platform::Primary) && !whole && p.linked && p.rows && p.rows->State(row) != RowState::Deleted &&
      p.linked->LinkAt(row, col)) {
    p.press.follow = true;
    if (follow) *follow = GridFollow{true, row, col, 0};
    return true;
  }
  p.press.row = row;
  p.press.col = col;
  p.press.whole = whole;
  bool shift = Has(mods, Mods::Shift), primary = Has(mods, platform::Primary);
  if (shift) {
    // Shift leaves rowAnchor and anchorCol in place, so repeated Shift presses resize the block
    // from the same corner.
    st.Selection.SetRange(row, p.rowAnchor);
    if (whole) {
      p.allCols = true;
    } else {
      p.curCol = col;
      p.allCols = false;
    }
  } else if (primary) {
    // Toggling a row by one of its cells leaves the column span alone, because all selected rows
    // share it.
    st.Selection.Toggle(row);
    p.rowAnchor = row;
    if (whole) p.allCols = true;
  } else {
    st.Selection.Clear();
    if (whole) {
      st.Selection.Add(row);
      p.rowAnchor = row;
      p.allCols = true;
    } else {
      chooseCell(st, row, col);
    }
  }
  st.Cursor = row;
  // After a Shift press a drag goes on from the old anchor. After a plain press it starts at the
  // pressed cell, as set below.
  p.press.fromRow = p.rowAnchor;
  p.press.fromCol = p.anchorCol;
  if (!shift && !primary) {
    p.press.fromRow = row;
    p.press.fromCol = whole ? 0 : col;
  }
  return false;
}

// Rebuilds the block from the press's start to the pointer, so that dragging back shrinks it
// again.
void dragTo(DataGridState& st, int row, int col) {
  PaintGrid& p = st.P();
  // press.row and press.col hold the last cell handled. Without this test, a pointer resting on
  // the pressed cell would turn a Ctrl toggle into a one-row selection. A whole-row drag ignores
  // column changes.
  if (row == p.press.row && (col == p.press.col || p.press.whole)) return;
  p.press.row = row;
  p.press.col = col;
  st.Selection.SetRange(row, p.press.fromRow);
  st.Cursor = row;
  if (!p.press.whole) {
    p.anchorCol = p.press.fromCol;
    p.curCol = col;
    p.allCols = false;
  }
}

// Translates a key into a row and column step, or nothing if the key doesn't move the cursor. The
// modifiers must match exactly, so for an extending move the caller has to take Shift out first.
// Steps of n rows overshoot on purpose, and moveCursor clamps them.
std::optional<std::pair<int, int>> navigation(Key key, Mods mods, int n, int page) {
  if (mods == Mods::None) {
    switch (key) {
      case Key::Up: return std::pair{-1, 0};
      case Key::Down: return std::pair{1, 0};
      case Key::Left: return std::pair{0, -1};
      case Key::Right: return std::pair{0, 1};
      case Key::PageUp: return std::pair{-page, 0};
      case Key::PageDown: return std::pair{page, 0};
      case Key::Home: return std::pair{-n, 0};
      case Key::End: return std::pair{n, 0};
      default: return std::nullopt;
    }
  }
  if (mods == platform::Primary) {
    // Ctrl+Home and Ctrl+End are this platform's keys for the first and
    // last row, as Home and End are.
    if (key == Key::Up || key == Key::Home) return std::pair{-n, 0};
    if (key == Key::Down || key == Key::End) return std::pair{n, 0};
  }
  return std::nullopt;
}

// The height left for rows under the header row and its one extra pixel, less the horizontal bar
// when the columns overflow. The half pixel of slack keeps float rounding from making a bar
// appear.
double bodyHeight(const PaintGrid& p) {
  bool across = p.numW + p.dataW > p.view.W + 0.5f;
  return std::max(0.0, double(p.view.H) - p.rowH - 1 - (across ? kBarSize : 0));
}

// One row less than fits, so a page step keeps a row of context, but at least 1. A view of 300
// with rows of 24 fits floor(275 / 24) = 11 and moves by 10.
int pageRows(float viewH, float rowH) { return std::max(1, int(std::floor((viewH - rowH - 1) / rowH)) - 1); }

void revealColumn(DataGridState& st, int c, float viewW) {
  PaintGrid& p = st.P();
  if (c < 0 || c >= int(p.colX.size())) return;
  float room = viewW - p.numW;
  float left = p.colX[size_t(c)], right = left + p.widths[size_t(c)];
  float& x = st.List.X;
  // A sticking column can't be lost to the left, so only its right edge may need a scroll.
  if (p.stick.size() > size_t(c) && p.stick[size_t(c)] >= 0) {
    if (room > 0 && right > x + room) x = right - room;
    return;
  }
  // The pinned columns cover the first pinW of the scrolling area, so a column under them counts
  // as hidden.
  if (left < p.pinW + x) {
    x = std::max(0.0f, left - p.pinW);
  } else if (room > 0 && right > x + room) {
    // The smaller offset wins, so a column too wide for the space shows its start. With pinW 100
    // and room 400, a column from 600 to 1000 gives min(500, 600) = 500, which puts its left edge
    // right after the pins.
    x = std::min(left - p.pinW, right - room);
  }
}

void moveCursor(DataGridState& st, int dr, int dc, bool extend) {
  PaintGrid& p = st.P();
  // With nothing selected the old anchor has no meaning, so an extended move starts from the
  // cursor.
  if (st.Selection.Empty()) p.rowAnchor = st.Cursor;
  // Added in 64 bits, since the cursor plus a step of n rows could overflow an int. An empty grid
  // clamps to row 0.
  int64_t nr = std::clamp<int64_t>(int64_t(st.Cursor) + dr, 0, std::max(0, p.n - 1));
  int nc = std::clamp(p.curCol + dc, 0, std::max(0, int(p.cols.size()) - 1));
  if (extend) {
    // The rows are reset only on a vertical step, so a sideways extension keeps a selection of
    // separate rows.
    if (dr != 0) st.Selection.SetRange(int(nr), p.rowAnchor);
    if (dc != 0) {
      p.curCol = nc;
      p.allCols = false;
    }
    st.Cursor = int(nr);
  } else {
    chooseCell(st, int(nr), nc);
  }
  st.ScrollIntoView(int(nr));
  revealColumn(st, nc, p.view.W);
}

// ---- the inline editor ----

std::optional<GridEdit> commitEdit(const CellEdit& e) {
  if (e.draft == e.initial) return std::nullopt;
  return GridEdit{GridEditKind::Set, e.row, e.col, Cell{false, e.draft}, {}};
}

// Advances the editor by one set of signals and returns an edit when there is one to apply.
// Submitting is tested before Escape, and Escape before the focus, so Escape drops the draft even
// if the focus leaves at the same moment.
std::optional<GridEdit> editStep(CellEdit& e, const EditSignals& s) {
  if (!e.on) return std::nullopt;
  if (s.submitted) {
    auto out = commitEdit(e);
    e.on = false;
    return out;
  }
  if (s.escape) {
    e.on = false;
    return std::nullopt;
  }
  if (s.focused) {
    // Until this is set, a lack of focus means the editor is still waiting for it, not that the
    // user left.
    e.hadFocus = true;
    return std::nullopt;
  }
  if (e.hadFocus) {
    // The focus went elsewhere (a click, Tab): the text is committed.
    auto out = commitEdit(e);
    e.on = false;
    return out;
  }
  return std::nullopt;
}

// ---- pins ----

void syncPins(PaintGrid& p) {
  p.pinIdx.clear();
  for (size_t c = 0; c < p.cols.size(); c++) {
    if (p.pinned.contains(p.cols[c].id())) p.pinIdx.push_back(int(c));
  }
  p.pinDirty = false;
}

// Gives each pinned column its offset while the total stays within half the view. It needs pinIdx
// from syncPins and current widths.
void layoutPins(PaintGrid& p, float viewW) {
  float room = (viewW - p.numW) / 2;
  p.stick.assign(p.cols.size(), -1.0f);
  p.pinW = 0;
  for (int c : p.pinIdx) {
    if (c < 0 || c >= int(p.cols.size())) break;
    float w = p.widths[size_t(c)];
    // Stops at the first pin that doesn't fit, even if a narrower one follows. With viewW 640 and
    // numW 40 the room is 300, so widths 120, 150 and 60 stick at 0 and 120, and the third scrolls
    // because 330 > 300.
    if (p.pinW + w > room) break;
    p.stick[size_t(c)] = p.pinW;
    p.pinW += w;
  }
}

void DataGridState::DefaultPins(const std::vector<std::string>& ids) {
  PaintGrid& p = *p_;
  // Once SetPinned has been called, the defaults no longer apply.
  if (p.pinTouched) return;
  bool same = p.pinned.size() == ids.size() &&
              std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return p.pinned.contains(id); });
  if (same) return;
  p.pinned.clear();
  for (const auto& id : ids) p.pinned[id] = true;
  p.pinDirty = true;
}

void DataGridState::SetPinned(const std::string& id, bool on) {
  PaintGrid& p = *p_;
  // Set even when the pin doesn't change, so that an explicit choice equal to the default is kept
  // too.
  p.pinTouched = true;
  if (on == p.pinned.contains(id)) return;
  if (on) {
    p.pinned[id] = true;
  } else {
    p.pinned.erase(id);
  }
  p.pinDirty = true;
}

// ---- menus ----

namespace {

// Unpinning is always offered. Pinning is disabled, with a line that says why, when this column
// and the pinned ones would exceed the same half of the view that layoutPins allows.
void PinItem(const PaintGrid& p, std::vector<GridMenuItem>& menu, int col) {
  if (col < 0 || col >= int(p.cols.size())) return;
  const std::string& id = p.cols[size_t(col)].id();
  if (p.pinned.contains(id)) {
    menu.push_back({.Label = "Unpin column", .Action = MenuAction::Unpin, .Col = col, .Id = id});
    return;
  }
  float sum = 0;
  for (size_t c = 0; c < p.cols.size(); c++) {
    if (int(c) == col || p.pinned.contains(p.cols[c].id())) sum += p.widths.size() > c ? p.widths[c] : 0;
  }
  float room = (p.view.W - p.numW) / 2;
  bool wide = sum > room;
  menu.push_back({.Label = "Pin column", .Enabled = !wide, .Action = MenuAction::Pin, .Col = col, .Id = id});
  if (wide) menu.push_back({.Label = "Too wide: the pinned columns take half the grid at most", .Enabled = false});
}

GridMenuItem Separator() { return GridMenuItem{.Separator = true, .Enabled = false}; }

std::vector<platform::MenuItem> menuViewAt(std::span<const GridMenuItem> items, const std::string& prefix) {
  using platform::MenuItem;
  std::vector<MenuItem> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); i++) {
    const GridMenuItem& g = items[i];
    if (g.Separator) {
      out.push_back(MenuItem::Separator());
      continue;
    }
    // The key is the path of indexes to the item: "4.2" is item 2 in the submenu of item 4.
    // Separators get no key but still use up an index, which keeps keys in step with the vector
    // that menuItemAt walks.
    std::string key = prefix + std::to_string(i);
    MenuItem m = g.Sub.empty() ? MenuItem::Action(g.Label, g.Shortcut) : MenuItem::Sub(g.Label, menuViewAt(g.Sub, key + "."));
    m.Id = std::move(key);
    m.Disabled = !g.Enabled;
    m.Danger = g.Danger;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::vector<GridMenuItem> DataGridState::HeaderMenu(int col) {
  std::vector<GridMenuItem> menu;
  PinItem(*p_, menu, col);
  return menu;
}

// Builds the menu from what the row source supports and the state of the row; a cell outside the
// grid gets an empty menu. Items carry their own row and column, so ChooseMenu doesn't depend on
// where the cursor is.
std::vector<GridMenuItem> DataGridState::CellMenu(int r, int c) {
  PaintGrid& p = *p_;
  std::vector<GridMenuItem> menu;
  if (!p.rows || r < 0 || r >= p.rows->Len() || c < 0 || c >= int(p.cols.size())) return menu;
  RowState s = p.rows->State(r);
  const auto* linked = dynamic_cast<const GridLinked*>(p.rows);
  if (linked && s != RowState::Deleted) {
    auto links = linked->Links(r, c);
    for (size_t i = 0; i < links.size(); i++) {
      menu.push_back({.Label = "Open " + links[i], .Action = MenuAction::OpenLink, .Row = r, .Col = c,
                      .Index = int(i)});
    }
    if (!links.empty()) menu.push_back(Separator());
  }
  menu.push_back({.Label = "Copy", .Shortcut = "Ctrl+C", .Action = MenuAction::Copy, .Row = r, .Col = c});
  if (!CopyAs.empty()) {
    GridMenuItem sub{.Label = "Copy as"};
    for (const GridCopyAs& e : CopyAs) {
      // Index carries the copy kind here, not a position; ChooseMenu casts it back. A kind that is
      // off is disabled, with its reason on the line below.
      sub.Sub.push_back({.Label = std::string(CopyKindLabel(e.Kind)), .Enabled = e.Off.empty(),
                         .Action = MenuAction::CopyAs, .Index = int(e.Kind)});
      if (!e.Off.empty()) sub.Sub.push_back({.Label = e.Off, .Enabled = false});
    }
    menu.push_back(std::move(sub));
  }
  if (const auto* fl = dynamic_cast<const GridFilterable*>(p.rows)) {
    GridValue v = fl->FilterCell(r, c);
    // For FilterCell, Editable tells whether the cell can be filtered on.
    if (v.Editable) {
      auto [keep, exclude] = filterItems(v.Value.Null, v.Value.Text);
      bool on = FilterOff.empty();
      menu.push_back({.Label = keep, .Enabled = on, .Action = MenuAction::FilterKeep, .Row = r, .Col = c});
      menu.push_back({.Label = exclude, .Enabled = on, .Action = MenuAction::FilterExclude, .Row = r, .Col = c});
      if (!on) menu.push_back({.Label = FilterOff, .Enabled = false});
    }
  }
  if (!NoDetail) menu.push_back({.Label = "Show in detail pane", .Action = MenuAction::Detail, .Row = r, .Col = c});
  PinItem(p, menu, c);
  const auto* ed = dynamic_cast<const GridEditable*>(p.rows);
  if (Editable && ed) {
    bool e = ed->Value(r, c).Editable;
    menu.push_back(Separator());
    menu.push_back({.Label = "Edit cell", .Enabled = e, .Action = MenuAction::EditCell, .Row = r, .Col = c});
    menu.push_back({.Label = "Set NULL", .Enabled = e, .Action = MenuAction::SetNull, .Row = r, .Col = c});
    // Only a new row can go back to a default, and the item is disabled for a cell that already
    // has it.
    if (s == RowState::New) {
      menu.push_back({.Label = "Set to default", .Enabled = !ed->Default(r, c), .Action = MenuAction::SetDefault,
                      .Row = r, .Col = c});
    }
    menu.push_back(Separator());
    if (s == RowState::Deleted) {
      menu.push_back({.Label = "Restore row", .Action = MenuAction::Restore, .Row = r, .Col = c});
    } else if (s == RowState::New || p.rows->Changed(r, c)) {
      menu.push_back({.Label = "Discard changes to row", .Action = MenuAction::Restore, .Row = r, .Col = c});
    }
    if (!NoDuplicate) {
      menu.push_back({.Label = "Duplicate row", .Shortcut = "Ctrl+D", .Action = MenuAction::Duplicate, .Row = r,
                      .Col = c});
    }
    if (s != RowState::Deleted) {
      menu.push_back({.Label = "Delete row", .Danger = true, .Shortcut = "Ctrl+\u232b", .Action = MenuAction::Delete,
                      .Row = r, .Col = c});
    }
  }
  return menu;
}

std::vector<platform::MenuItem> menuView(std::span<const GridMenuItem> items) {
  return menuViewAt(items, "");
}

// Finds the item for a key made by menuView, given the same items. An empty or malformed key, such
// as "4." or "4x", and an index out of range give nullptr. The pointer refers into items, so it
// lasts only as long as they do.
const GridMenuItem* menuItemAt(std::span<const GridMenuItem> items, std::string_view key) {
  const GridMenuItem* found = nullptr;
  while (!key.empty()) {
    size_t dot = key.find('.');
    std::string_view part = key.substr(0, dot);
    size_t i = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), i);
    if (ec != std::errc{} || end != part.data() + part.size() || part.empty() || i >= items.size()) return nullptr;
    found = &items[i];
    // An item without a submenu leaves an empty span, so any further part of the key fails the
    // range test.
    items = found->Sub;
    key = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
    if (dot != std::string_view::npos && key.empty()) return nullptr;
  }
  return found;
}

// Mostly records a request in PaintGrid (follow, copy, filter, detail or pending) rather than
// carrying it out; pins and the cell editor change at once. Disabled items and separators do
// nothing. There is one pending edit, so a second choice replaces one not yet taken.
void DataGridState::ChooseMenu(const GridMenuItem& item) {
  PaintGrid& p = *p_;
  if (!item.Enabled || item.Separator) return;
  int r = item.Row, c = item.Col;
  switch (item.Action) {
    case MenuAction::None:
      break;
    case MenuAction::OpenLink:
      p.follow = GridFollow{true, r, c, item.Index};
      break;
    case MenuAction::Copy:
      p.copy = true;
      break;
    case MenuAction::CopyAs:
      p.copyAs = GridCopyKind(item.Index);
      break;
    case MenuAction::FilterKeep:
    case MenuAction::FilterExclude:
      p.filter = GridFilter{true, r, c, item.Action == MenuAction::FilterExclude};
      break;
    case MenuAction::Detail:
      Cursor = r;
      p.detail = true;
      break;
    case MenuAction::Pin:
    case MenuAction::Unpin:
      SetPinned(item.Id, item.Action == MenuAction::Pin);
      break;
    case MenuAction::EditCell:
      Cursor = r;
      BeginEdit(r, c);
      break;
    case MenuAction::SetNull:
      p.pending = GridEdit{GridEditKind::Null, r, c, {}, {}};
      break;
    case MenuAction::SetDefault:
      p.pending = GridEdit{GridEditKind::Default, r, c, {}, {}};
      break;
    case MenuAction::Restore:
      // Restoring applies to the whole row, so the column is a plain 0.
      p.pending = GridEdit{GridEditKind::Restore, r, 0, {}, {}};
      break;
    case MenuAction::Duplicate:
    case MenuAction::Delete:
      p.pending = GridEdit{};
      p.pending.Kind = item.Action == MenuAction::Delete ? GridEditKind::Delete : GridEditKind::Duplicate;
      // The rows are fixed at the moment of choosing, so a later change of selection doesn't alter
      // which ones are deleted or duplicated.
      p.pending.Rows = chosenRows(*this, r);
      break;
  }
}

}  // namespace bexlune::ui::grid
