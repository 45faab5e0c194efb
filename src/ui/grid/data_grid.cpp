// One frame of the grid: the element tree (the scrolling body of painted
// rows under a sticky header), pointer input, keys, the inline editor,
// copying and the one-frame requests.

#include <algorithm>
#include <cmath>

#include "ui/grid/internal.h"
#include "ui/kit/chrome.h"
#include "ui/kit/copy.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::grid {

using platform::Element;
using platform::Frame;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Role;

namespace {

float HeaderHeight(const PaintGrid& p) { return p.rowH + 1; }

double BodyHeight(const PaintGrid& p) { return bodyHeight(p); }

void ClampScroll(DataGridState& st) {
  PaintGrid& p = st.P();
  double maxY = std::max(0.0, double(p.n) * p.rowH - BodyHeight(p));
  st.List.Y = std::clamp(st.List.Y, 0.0, maxY);
  float maxX = std::max(0.0f, p.numW + p.dataW - p.view.W);
  st.List.X = std::clamp(st.List.X, 0.0f, maxX);
}

std::optional<Rect> Thumb(const DataGridState& st, bool down) { return scrollThumb(st, down); }

// The strip a scroll bar's thumb runs in (its track), when the bar shows.
std::optional<Rect> Track(const DataGridState& st, bool down) {
  const PaintGrid& p = st.P();
  auto t = Thumb(st, down);
  if (!t) return std::nullopt;
  if (down) return Rect{t->X, p.view.Y + HeaderHeight(p), t->W, float(BodyHeight(p))};
  return Rect{p.view.X, t->Y, p.view.W, t->H};
}

// A press on a scroll bar: on the thumb it starts a drag, elsewhere on the
// track it moves a page towards the pointer. False when the press is not
// on a bar.
bool BarPress(DataGridState& st, Vec2 ptr) {
  PaintGrid& p = st.P();
  for (int axis = 0; axis < 2; axis++) {
    bool down = axis == 0;
    auto track = Track(st, down);
    if (!track || !track->Contains(ptr)) continue;
    auto t = Thumb(st, down);
    if (t->Contains(ptr)) {
      p.thumbDrag = true;
      p.thumbAxis = axis;
      p.thumbGrab = down ? ptr.Y - t->Y : ptr.X - t->X;
    } else if (down) {
      double page = std::max(double(p.rowH), BodyHeight(p) - p.rowH);
      st.List.Y += ptr.Y < t->Y ? -page : page;
    } else {
      float page = std::max(p.rowH, p.view.W - p.numW - p.pinW - p.rowH);
      st.List.X += ptr.X < t->X ? -page : page;
    }
    ClampScroll(st);
    return true;
  }
  return false;
}

// The lowest and highest rows painted in the last pass.
std::pair<int, int> PaintedRows(const PaintGrid& p) {
  int lo = -1, hi = -1;
  for (const PaintAt& a : p.at) {
    if (a.stamp != p.stamp || a.row < 0 || a.row >= p.n) continue;
    if (lo < 0 || a.row < lo) lo = a.row;
    if (a.row > hi) hi = a.row;
  }
  return {lo, hi};
}

// Opens a context menu with these items at a point of the window (nothing
// for no items). Each menu is a popup of its own: a right click that
// closes one menu and opens the next in the same frame gets a fresh one.
void OpenMenu(PaintGrid& p, std::vector<GridMenuItem> items, Vec2 at) {
  if (items.empty()) return;
  p.menuData = std::move(items);
  p.menuItems = menuView(p.menuData);
  p.menu = platform::MenuState{};
  p.menu.Open = true;
  p.menu.At = at;
  p.menuGen++;
}

// Where a cell lies in the window after scrolling (the keyboard's menu
// opens below it).
Rect CellBox(const DataGridState& st, int row, int col) {
  const PaintGrid& p = st.P();
  float y = float(double(p.view.Y) + HeaderHeight(p) + double(row) * p.rowH - st.List.Y);
  float x = p.view.X + p.numW + p.colX[size_t(col)] - st.List.X;
  if (p.stick[size_t(col)] >= 0) x = std::max(x, p.view.X + p.numW + p.stick[size_t(col)]);
  return Rect{x, y, p.widths[size_t(col)], p.rowH};
}

// The menu key (or Shift+F10) opens the cell menu for the cursor cell.
void MenuKey(DataGridState& st, Element& list) {
  PaintGrid& p = st.P();
  if (p.edit.on || !list.Focused()) return;
  if (!list.KeyPressed(Key::Menu) && !list.KeyPressed(Key::F10, Mods::Shift)) return;
  auto c = st.CursorCell();
  if (!c.Ok) return;
  st.ScrollIntoView(c.Row);
  revealColumn(st, c.Col, p.view.W);
  p.menuRow = c.Row;
  p.menuCol = c.Col;
  Rect box = CellBox(st, c.Row, c.Col);
  OpenMenu(p, st.CellMenu(c.Row, c.Col), {box.X, std::min(box.Bottom(), p.view.Bottom())});
}

// The open context menu, in the frame's own theme. A choice is carried
// out once; when the menu closes by a choice or Escape the grid takes the
// keys back.
void ShowMenu(Frame& f, DataGridState& st, Element& list, const platform::Theme* th) {
  PaintGrid& p = st.P();
  if (!p.menu.Open && !p.menu.was) return;
  const platform::Theme* inner = f.CurrentTheme();
  if (th) f.SetTheme(th);
  platform::MenuResult r;
  {
    auto scope = f.Scope(list.Id());
    r = platform::MenuAt(f, p.menuGen % 2 ? "grid-menu-a" : "grid-menu-b", p.menu, p.menuItems);
  }
  if (p.menu.Open) p.menuFocus = f.FocusedId();
  if (!r.Chosen.empty()) {
    if (const GridMenuItem* item = menuItemAt(p.menuData, r.Chosen)) st.ChooseMenu(*item);
  }
  if (r.Closed) {
    if (f.FocusedId() == 0 || f.FocusedId() == p.menuFocus) list.Focus();
    p.menuFocus = 0;
    p.menuData.clear();
    p.menuItems.clear();
    f.Redraw();  // a choice may change what this frame has laid out (pins)
  }
  f.SetTheme(inner);
}

void Drag(Frame& f, DataGridState& st) {
  PaintGrid& p = st.P();
  auto [lo, hi] = PaintedRows(p);
  if (lo < 0) return;
  Vec2 ptr = f.Pointer();
  auto [row, col] = cellAt(st, ptr);
  int target;
  if (ptr.Y < p.view.Y + p.rowH + 1) {
    target = std::max(0, lo - 1);
    st.ScrollIntoView(target);
    f.Redraw();
  } else if (ptr.Y >= p.view.Bottom()) {
    target = std::min(p.n - 1, hi + 1);
    st.ScrollIntoView(target);
    f.Redraw();
  } else {
    target = row >= 0 ? row : hi;
  }
  if (row < 0 || col < 0) {
    col = 0;
    if (st.List.X > 0) {
      for (size_t c = 0; c < p.cols.size(); c++) {
        if (p.colX[c] + p.widths[c] > st.List.X + p.pinW) {
          col = int(c);
          break;
        }
      }
    }
  }
  dragTo(st, target, col);
}

void Pointer(Frame& f, DataGridState& st, Element& list, DataGridResult& res) {
  PaintGrid& p = st.P();
  Vec2 ptr = f.Pointer();
  bool clicked = list.Clicked();
  bool pressed = list.Pressed();
  bool secondary = list.SecondaryClicked();
  bool twice = list.DoubleClicked();
  // The scroll bars take presses on their tracks; a press there is never
  // a cell's (nor is a click that came and went between two frames).
  if ((pressed || clicked) && !p.press.on && !p.thumbDrag && !p.barPress && BarPress(st, ptr)) p.barPress = true;
  if (!pressed) {
    bool was = p.barPress;
    p.barPress = false;
    if (was) {
      p.thumbDrag = false;
      return;
    }
  }
  if (p.barPress && !p.thumbDrag) return;
  if (p.thumbDrag) {
    if (!pressed) {
      p.thumbDrag = false;
      return;
    }
    bool down = p.thumbAxis == 0;
    if (auto t = Thumb(st, down)) {
      Rect body{p.view.X, p.view.Y + HeaderHeight(p), p.view.W, float(BodyHeight(p))};
      double view = down ? body.H : p.view.W, len = down ? t->H : t->W;
      double content = down ? double(p.n) * p.rowH : double(p.numW + p.dataW);
      double at = (down ? ptr.Y - body.Y : ptr.X - p.view.X) - p.thumbGrab;
      double v = view - len > 0 ? std::clamp(at / (view - len), 0.0, 1.0) * (content - view) : 0;
      if (down) {
        st.List.Y = v;
      } else {
        st.List.X = float(v);
      }
    }
    return;
  }
  // Presses in the open editor are the editor's (its caret, its selection).
  if (p.edit.on && p.editRect.W > 0 && p.editRect.Contains(ptr) && !p.press.on && (pressed || clicked)) {
    // Tracked as a press that does not drag, until the button is up.
    p.press = PaintPress{f.PointerDown(), 0, true, false, 0, 0, -1, -1};
    return;
  }
  if (clicked && !p.press.on) {
    // A click that came and went between two frames.
    auto [row, col] = cellAt(st, ptr);
    primaryPress(st, row, col, f.PressMods(), &res.Follow);
    p.press.on = false;
  } else if (pressed && !p.press.on) {
    auto [row, col] = cellAt(st, ptr);
    primaryPress(st, row, col, f.PressMods(), &res.Follow);
  } else if (pressed && p.press.on && p.press.button == 0 && !p.press.follow) {
    Drag(f, st);
  }
  if (!f.PointerDown()) p.press.on = false;
  if (twice && p.press.col >= 0 && p.press.row >= 0 && st.Editable && p.ed && !p.edit.on) {
    auto c = st.CursorCell();
    if (c.Ok) st.BeginEdit(c.Row, c.Col);
  }
  if (secondary) {
    auto [row, col] = cellAt(st, ptr);
    if (row >= 0) {
      bool inside = st.Selection.Contains(row) && (col < 0 || inBlock(p, col));
      if (col >= 0 && !inside) chooseCell(st, row, col);
    }
    p.menuRow = row;
    p.menuCol = col;
    if (row >= 0 && row < p.n && col >= 0) {
      list.Focus();
      OpenMenu(p, st.CellMenu(row, col), ptr);
    }
  }
}

void Keys(DataGridState& st, Element& list) {
  PaintGrid& p = st.P();
  if (!list.Focused()) return;
  static constexpr Key keys[] = {Key::Up, Key::Down, Key::Left, Key::Right, Key::PageUp,
                                 Key::PageDown, Key::Home, Key::End};
  int page = pageRows(p.view.H, p.rowH);
  for (Key k : keys) {
    for (Mods base : {Mods::None, platform::Primary}) {
      for (bool extend : {false, true}) {
        Mods m = extend ? (base | Mods::Shift) : base;
        auto move = navigation(k, base, p.n, page);
        if (!move) continue;
        if (list.KeyPressed(k, m)) moveCursor(st, move->first, move->second, extend);
      }
    }
  }
  if (list.KeyPressed(KeyChar('a'), platform::Primary)) {
    st.Selection.SetRange(0, p.n - 1);
    p.allCols = true;
  }
}

void RowEditKeys(DataGridState& st, Element& list, bool enter, DataGridResult& res) {
  PaintGrid& p = st.P();
  if (!list.Focused()) return;
  if (enter || list.KeyPressed(Key::F2)) {
    auto c = st.CursorCell();
    if (c.Ok) st.BeginEdit(c.Row, c.Col);
  }
  GridEditKind kind = GridEditKind::None;
  if (list.KeyPressed(Key::Backspace, platform::Primary)) {
    kind = GridEditKind::Delete;
  } else if (!st.NoDuplicate && list.KeyPressed(KeyChar('d'), platform::Primary)) {
    kind = GridEditKind::Duplicate;
  }
  if (kind != GridEditKind::None) {
    res.Edit = GridEdit{};
    res.Edit.Kind = kind;
    res.Edit.Rows = chosenRows(st, st.Cursor);
  }
  (void)p;
}

// The inline editor over its cell.
Element EditorInput(Frame& f, DataGridState& st, Element& list, float x, float y, float w) {
  PaintGrid& p = st.P();
  const theme::Tokens& tk = *p.tk;
  auto field = f.TextInput("cell-editor", p.edit.draft);
  FontStyle font = p.cellF.style;
  font.Features = "liga=0,calt=0";
  field.El.Absolute(x, y)
      .Size(w, p.rowH)
      // The field insets its text by 6 pixels of its own: the text lines
      // up with the cell's.
      .Padding(std::max(0.0f, p.padX - 7), p.rowH * 1.5f / 8, std::max(0.0f, p.padX - 7), p.rowH * 1.5f / 8)
      .Background(tk.Milk)
      .Border(1, tk.Select)
      .Font(font)
      .TextColor(tk.Hide)
      .Label("Cell value")
      .Focusable();
  p.edit.built = true;
  p.editRect = field.El.LastRect();
  if (p.edit.fresh) {
    p.edit.fresh = false;
    field.El.Focus();
    field.SelectAll();
  }
  p.edit.composing = !field.Composing.empty();
  EditSignals s;
  s.submitted = field.Submitted;
  s.escape = !s.submitted && field.El.KeyPressed(Key::Escape);
  s.focused = field.El.Focused();
  if (auto e = editStep(p.edit, s)) p.edited = *e;
  if (s.submitted || s.escape) list.Focus();
  return field.El;
}

// The id of the record's entry for a cell of the table (column 0: the row
// numbers), the same for that cell in every frame.
uint64_t accessId(uint64_t grid, int row, int col) {
  uint64_t h = grid ^ 0x9E3779B97F4A7C15ull;
  for (uint64_t v : {uint64_t(uint32_t(row)), uint64_t(uint32_t(col))}) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
  }
  return h | 1;  // never 0
}

// The next entry of the grid's record, its texts' storage kept from
// earlier frames.
platform::AccessNode& nextEntry(PaintGrid& p) {
  if (p.accessUsed == p.access.size()) p.access.emplace_back();
  platform::AccessNode& a = p.access[p.accessUsed++];
  // Only what the grid sets differs between its entries.
  a.Label.clear();
  a.Description.clear();
  a.Selected = false;
  return a;
}

// Row r's row header and built cells, in the row's own coordinates.
void accessRow(PaintGrid& p, const DataGridState& st, const GridRows* rows, uint64_t grid, int r, float scrollX) {
  RowState s = rows->State(r);
  bool sel = st.Selection.Contains(r);
  size_t from = p.accessUsed;
  auto add = [&](int col) -> platform::AccessNode& {
    platform::AccessNode& a = nextEntry(p);
    a.Id = accessId(grid, r, col);
    a.Row = r;
    a.Column = col;
    a.Parent = -1;
    return a;
  };
  platform::AccessNode& head = add(0);
  head.Role = Role::RowHeader;
  head.Label = s == RowState::New ? "+" : s == RowState::Deleted ? "\u2212" : number(p, r + 1).text;
  head.Selected = sel && p.allCols;
  head.Bounds = Rect{scrollX, 0, p.numW, p.rowH};
  for (int c = p.builtFrom; c < p.builtTo; c++) {
    CellView v = rows->Cell(r, c);
    platform::AccessNode& a = add(c + 1);
    a.Role = Role::GridCell;
    if (p.ed && s == RowState::New && p.ed->Default(r, c)) a.Label = "DEFAULT";
    else if (v.Null) a.Label = "NULL";
    else if (v.Text.empty()) a.Label = "Empty string";
    else a.Label.assign(v.Text);
    a.Selected = sel && inBlock(p, c);
    a.Bounds = Rect{p.numW + p.colX[size_t(c)], 0, p.widths[size_t(c)], p.rowH};
    if (rows->Changed(r, c)) {
      a.Description = "Changed, not committed";
      int32_t cell = int32_t(p.accessUsed - 1 - from);  // its place among the row's parts
      Rect b = a.Bounds;
      platform::AccessNode& mark = nextEntry(p);
      mark.Id = accessId(grid, r, c + 1) ^ 0x5555555555555554ull;
      mark.Role = Role::Group;
      mark.Label = "Changed, not committed";
      mark.Bounds = Rect{b.X + b.W - 7, 0, 7, 7};
      mark.Parent = cell;
      mark.Row = mark.Column = -1;
    }
  }
}

}  // namespace

std::optional<Rect> scrollThumb(const DataGridState& st, bool down) {
  const PaintGrid& p = st.P();
  Rect body{p.view.X, p.view.Y + HeaderHeight(p), p.view.W, float(BodyHeight(p))};
  if (down) return platform::ScrollThumb(body, float(double(p.n) * p.rowH), float(st.List.Y), true);
  return platform::ScrollThumb(p.view, p.numW + p.dataW, st.List.X, false);
}

DataGridResult DataGrid(Frame& f, DataGridState& st, const std::vector<GridColumn>& columns, const GridRows* rows) {
  PaintGrid& p = st.P();
  DataGridResult res;
  const theme::Tokens& tk = theme::Of(f);
  const platform::Theme* th = f.CurrentTheme();
  float uiSize = th && th->FontSize > 0 ? th->FontSize : 13;
  // 1. The row source and columns.
  p.rows = rows;
  p.n = rows ? rows->Len() : 0;
  paintSetup(st, columns, tk, uiSize);
  p.tk = &tk;
  int ncols = int(p.cols.size());
  p.curCol = ncols > 0 ? std::clamp(p.curCol, 0, ncols - 1) : 0;
  p.anchorCol = ncols > 0 ? std::clamp(p.anchorCol, 0, ncols - 1) : 0;
  const auto* editable = rows ? dynamic_cast<const GridEditable*>(rows) : nullptr;
  p.ed = st.Editable ? editable : nullptr;
  p.linked = rows ? dynamic_cast<const GridLinked*>(rows) : nullptr;
  // 2. An editor that no longer fits closes without a request.
  if (p.edit.on && (!st.Editable || !editable || p.edit.row >= p.n)) p.edit.on = false;
  // Keys that reached an open editor (Enter, Escape) are not grid keys.
  bool editorOpen = p.edit.on;
  p.edit.built = false;
  p.edited.reset();
  p.frame = &f;
  bool linkCols = false;
  if (p.linked) {
    for (int c = 0; c < ncols && !linkCols; c++) linkCols = p.linked->LinkColumn(c);
  }
  p.cmdHeld = Has(f.HeldMods(), platform::Primary) && linkCols;
  p.hover = th ? th->SurfaceHover : tk.Chrome;
  p.accent = th ? th->Accent : tk.Select;
  p.onAcc = th ? th->OnAccent : tk.OnSelect;
  p.stripe = theme::ZebraRows ? tk.Stripe() : Color{};
  p.numW = numberWidth(p.n, p.digitW, p.padX);

  // The grid is built in a copy of the frame's theme whose spacing unit
  // follows the row height (remade when the theme or the height changes).
  if (th && (th != p.themeSrc || p.rowH != p.compactRowH)) {
    p.compact = *th;
    p.compact.SpacingUnit = p.rowH / 8;
    p.themeSrc = th;
    p.compactRowH = p.rowH;
  }
  if (th) f.SetTheme(&p.compact);

  // The list element; its last rectangle is the view.
  Element list = f.Column().Key("grid").Grow().Clip().Focusable().SetRole(Role::Grid).Label("Rows");
  Rect last = list.LastRect();
  if (last.W <= 0) last = Rect{0, 0, f.Size().X, f.Size().Y};
  if (p.view.W != 0 && last.W != p.view.W) f.Redraw();  // pins and visible columns follow the width
  p.view = last;
  layoutPins(p, p.view.W);
  // Wheel over the grid.
  if (list.Hovered()) {
    Vec2 wheel = f.Wheel();
    st.List.Y -= double(wheel.Y) * p.rowH * 3;
    st.List.X += wheel.X * 48;
  }
  ClampScroll(st);
  // The pointer over the rows (from the last paint pass).
  p.hoverRow = -1;
  p.hotRow = p.hotCol = -1;
  auto onBar = [&](Vec2 at) {
    for (bool down : {true, false}) {
      if (auto t = Track(st, down); t && t->Contains(at)) return true;
    }
    return false;
  };
  if (list.Hovered() && f.Pointer().Y >= p.view.Y + HeaderHeight(p) && !onBar(f.Pointer())) {
    auto [row, col] = cellAt(st, f.Pointer());
    p.hoverRow = row;
    if (p.cmdHeld && row >= 0 && col >= 0 && p.linked->LinkColumn(col) && rows->State(row) != RowState::Deleted &&
        p.linked->LinkAt(row, col)) {
      p.hotRow = row;
      p.hotCol = col;
      list.PointerCursor(platform::Cursor::Hand);
    }
  }

  // 3. The element tree: the body of painted rows, then the sticky header.
  // The order before the header runs (kept in reused storage).
  p.sortBefore = st.SortBy;
  float headH = HeaderHeight(p);
  float scrollX = st.List.X;
  // Built columns: those overlapping the visible span.
  p.builtFrom = p.builtTo = 0;
  for (int c = 0; c < ncols; c++) {
    float l = p.colX[size_t(c)], r = l + p.widths[size_t(c)];
    if (r > scrollX && l < scrollX + p.view.W - p.numW) {
      if (p.builtTo == 0) p.builtFrom = c;
      p.builtTo = c + 1;
    }
  }
  Element body = f.Column().Absolute(0, headH, 0, 0).Clip().Paint(p.bodyDraw);
  // The cells as entries of the record, while assistive technology reads
  // it (or a test asks for them).
  bool cells = gridAccessTree || f.Prefs().Assistive;
  p.accessUsed = 0;
  p.accessRows.clear();
  std::vector<Element> rowEls;
  if (cells) list.TableSize(p.n, ncols + 1);
  if (p.n > 0) {
    double bodyH = BodyHeight(p);
    int first = int(std::floor(st.List.Y / p.rowH));
    int count = int(std::ceil(bodyH / p.rowH)) + 1;
    count = std::min(count, 256);
    for (int r = first; r < p.n && r < first + count; r++) {
      int k = r % 256;
      p.slot[size_t(k)] = r;
      auto scope = f.Scope(uint64_t(k));
      float y = float(double(r) * p.rowH - st.List.Y);
      Element row = f.Column()
                        .Absolute(-scrollX, y)
                        .Size(p.numW + p.dataW, p.rowH)
                        .Paint(p.draw[size_t(k)])
                        .SetRole(Role::GridRow)
                        .Label(number(p, r + 1).label);
      if (st.Selection.Contains(r)) row.Selected();
      if (cells) {
        size_t from = p.accessUsed;
        accessRow(p, st, rows, list.Id(), r, scrollX);
        p.accessRows.emplace_back(from, p.accessUsed);
        rowEls.push_back(row);
      }
      body.Add(row);
      if (p.edit.on && p.edit.row == r && p.edit.col < ncols) {
        int c = p.edit.col;
        float x = p.numW + p.colX[size_t(c)] - scrollX;
        if (p.stick[size_t(c)] >= 0) x = std::max(x, p.numW + p.stick[size_t(c)]);
        body.Add(EditorInput(f, st, list, x, y, p.widths[size_t(c)]));
      }
    }
  }
  for (size_t i = 0; i < rowEls.size(); i++) {
    auto [from, to] = p.accessRows[i];
    rowEls[i].AccessParts(std::span(p.access).subspan(from, to - from));
  }
  if (cells) {
    if (auto cur = st.CursorCell(); cur.Ok) list.ActiveDescendant(accessId(list.Id(), cur.Row, cur.Col + 1));
  }
  list.Add(body);
  // The header row.
  Element header = f.Row().Absolute(0, 0, 0, std::nullopt).Height(headH).Paint(p.headDraw);
  Element corner = f.Column().Absolute(0, 0).Size(p.numW, p.rowH).SetRole(Role::ColumnHeader).Label("All rows");
  if (cells) corner.TableCell(-1, 0);
  if (corner.Clicked() && p.n > 0) {
    st.Selection.SetRange(0, p.n - 1);
    p.allCols = true;
    list.Focus();
  }
  header.Add(corner);
  p.headRects.assign(size_t(ncols), Rect{});
  p.gripRects.assign(size_t(ncols), Rect{});
  bool gripAny = false;
  int hoverHead = -1;
  auto headBox = [&](int c) {
    auto scope = f.Scope(uint64_t(1000000 + c));
    const GridColumn& col = p.cols[size_t(c)];
    float w = p.widths[size_t(c)];
    float x = p.numW + p.colX[size_t(c)] - scrollX;
    if (p.stick[size_t(c)] >= 0) x = std::max(x, p.numW + p.stick[size_t(c)]);
    Element box = f.Column().Absolute(x, 0).Size(w, p.rowH).SetRole(Role::ColumnHeader).Label(col.Name);
    if (cells) box.TableCell(-1, c + 1);
    for (const SortOrder& o : st.SortBy) {
      if (o.Column == col.id()) box.Selected();
    }
    Element grip = f.Column()
                       .Absolute(std::nullopt, 0, 0, 0)
                       .Width(p.rowH / 4)
                       .PointerCursor(platform::Cursor::ResizeH)
                       .Label("Resize " + col.Name);
    p.headRects[size_t(c)] = Rect{p.view.X + x, p.view.Y, w, p.rowH};
    p.gripRects[size_t(c)] = Rect{p.view.X + x + w - p.rowH / 4, p.view.Y, p.rowH / 4, p.rowH};
    if (grip.Hovered() || grip.Pressed()) {
      p.gripHot = c;
      gripAny = true;
    }
    // A new width moves every box after this one: the next frame lays
    // them out (and the grips where the pointer finds them).
    if (grip.DoubleClicked()) {
      fitColumn(st, c);
      f.Redraw();
    } else if (grip.Pressed()) {
      if (!p.gripDrag) {
        p.gripDrag = true;
        p.gripStartW = w;
        p.gripStartX = f.Pointer().X;
      }
      float dx = f.Pointer().X - p.gripStartX;
      if (dx != 0 && p.gripStartW + dx != p.widths[size_t(c)]) {
        resizeColumn(p, c, p.gripStartW + dx);
        f.Redraw();
      }
    }
    if (box.Pressed()) {
      p.menuHead = c;
      p.tipHush = c;  // no tooltip over the rows just sorted, until the pointer leaves
    }
    if (p.tipHush == c && !box.Hovered()) p.tipHush = -1;
    if (box.SecondaryClicked()) {
      p.menuHead = c;
      OpenMenu(p, st.HeaderMenu(c), f.Pointer());
    }
    if (!st.NoSort) {
      if (box.Hovered() && !grip.Hovered()) hoverHead = c;
      if (box.Clicked()) {
        Mods m = f.PressMods();
        st.SortBy = sortClicked(st.SortBy, col.id(), Has(m, platform::Primary) || Has(m, Mods::Shift));
      }
    }
    if (!p.heads[size_t(c)].tip.empty() && box.Hovered() && p.tipHush != c) {
      kit::Tip(f, box, p.heads[size_t(c)].tip);
    }
    box.Add(grip);
    header.Add(box);
  };
  for (int c = p.builtFrom; c < p.builtTo; c++) {
    if (p.stick[size_t(c)] < 0) headBox(c);
  }
  for (int c : p.pinIdx) {
    if (c >= 0 && c < ncols && p.stick[size_t(c)] >= 0) headBox(c);
  }
  if (!f.PointerDown()) p.gripDrag = false;
  if (!gripAny) p.gripHot = -1;
  p.headHover = hoverHead;
  list.Add(header);
  // The scroll bars.
  for (bool down : {true, false}) {
    if (auto t = Track(st, down)) f.ScrollBarArea(*t);
  }
  list.Add(f.Column().Absolute(0, 0, 0, 0).Paint([s = &st](platform::Painter& pt, Rect) {
    PaintGrid& q = s->P();
    Color bar = q.frame && q.frame->CurrentTheme() ? q.frame->CurrentTheme()->Scrollbar : Color{128, 128, 128, 128};
    if (auto t = Thumb(*s, true)) pt.FillRect(Rect{t->X, t->Y + 2, 6, t->H - 4}, bar, 3);
    if (auto t = Thumb(*s, false)) pt.FillRect(Rect{t->X + 2, t->Y, t->W - 4, 6}, bar, 3);
  }));
  list.Paint([s = &st](platform::Painter&, Rect r) {
    PaintGrid& q = s->P();
    q.stamp++;
    if (q.view.W != 0 && r.W != q.view.W && q.frame) q.frame->Redraw();
    q.view = r;
  });
  res.SortChanged = st.SortBy != p.sortBefore;

  // 4. The editor's request.
  if (p.edited) res.Edit = *p.edited;
  // 5. Focus and pointer. Enter and Space are taken first: they are keys of
  // the grid (or of the editor that just closed), not presses of the list.
  bool enterKey = false;
  if (editorOpen) {
    (void)f.Shortcut(Key::Enter);  // taken only so the list does not see it: the editor handled Enter
  } else if (list.Focused()) {
    enterKey = list.KeyPressed(Key::Enter);
  }
  if (list.Focused()) (void)list.KeyPressed(Key::Space);  // Space belongs to the grid: taken so the list does not press
  p.focused = list.Focused();
  Pointer(f, st, list, res);
  bool followed = res.Follow.On;
  // The context menus: a choice takes effect in this frame's result.
  if (p.n > 0 && ncols > 0) MenuKey(st, list);
  ShowMenu(f, st, list, th);
  // 7. Navigation keys.
  if (p.n > 0 && ncols > 0 && !p.edit.on && !editorOpen) Keys(st, list);
  // 8. Copy and the one-frame requests.
  bool copyKey = !p.edit.on && list.Focused() && list.KeyPressed(KeyChar('c'), platform::Primary);
  if (!p.edit.on && (copyKey || p.copy) && p.n > 0 && rows) {
    auto [text, cells] = st.BlockTSV(*rows);
    if (cells > 0) {
      kit::Copied c = kit::CopyText(text, "", "the cells");
      res.Copied = c.Ok ? int(cells) : 0;
      if (!c.Ok) res.CopyFailed = std::move(c.Toast);
    }
  }
  p.copy = false;
  res.Detail = std::exchange(p.detail, false);
  res.CopyAs = std::exchange(p.copyAs, GridCopyKind::None);
  if (!followed) res.Follow = std::exchange(p.follow, GridFollow{});
  p.follow = GridFollow{};
  res.Filter = std::exchange(p.filter, GridFilter{});
  // 9. Edits.
  if (p.ed && p.n > 0) {
    if (p.edit.on && !p.edit.built && p.edit.hadFocus) {
      // The editor's row scrolled away after the user had typed in it.
      if (auto e = commitEdit(p.edit)) res.Edit = *e;
      p.edit.on = false;
    } else if (!p.edit.on && !editorOpen && res.Edit.Kind == GridEditKind::None) {
      RowEditKeys(st, list, enterKey, res);
    }
    if (p.edit.on && p.edit.fresh) f.Redraw();
    if (res.Edit.Kind == GridEditKind::None && p.pending.Kind != GridEditKind::None) {
      res.Edit = std::exchange(p.pending, GridEdit{});
    }
  }
  if (th) f.SetTheme(th);
  res.El = list;
  return res;
}

}  // namespace bexlune::ui::grid
