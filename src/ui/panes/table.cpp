/*
 * Draws a keyed, virtualised table and builds the small parts of the details panel around it. The
 * caller's TableState carries everything that outlives a frame: prepare() takes in the current row
 * keys and may leave a scroll request, which the next Table() call applies before its list reads
 * the offset. Table() then draws header and rows through the caller's callbacks, updates selection
 * and cursor from clicks and keys, and hands copy, submit and menu choices back in its result.
 * Call prepare() before Table() whenever rows change, since selection is stored by key while
 * cursor and anchor are row indices.
 */
#include "ui/panes/table.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/sql.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Justify;
using platform::Key;
using platform::Mods;
using platform::Role;

void TableState::prepare(size_t n, uint64_t version, const std::function<int64_t(size_t)>& keyOf) {
  // keysMade tells a first call apart from a repeat: version 0 with no rows would otherwise look
  // already prepared.
  if (keysMade && version == keysOf && keys.size() == n) return;
  // Read before the keys are moved away below. Only a table whose first row was in view at the
  // last drawing keeps following the top.
  bool following = firstShown == 0 && !keys.empty();
  std::vector<int64_t> old = std::move(keys);
  keys.clear();
  keys.reserve(n);
  for (size_t i = 0; i < n; i++) keys.push_back(keyOf(i));
  keysOf = version;
  keysMade = true;
  if (!keys.empty() && keys.front() != topKey) {
    if (following) {
      scrollTop = true;
    } else if (!old.empty()) {
      // Rows that arrived above keep the rows in view where they are.
      auto at = std::find(keys.begin(), keys.end(), topKey);
      // Counted in rows, which Table() turns into pixels: if the old top key now sits at index 3,
      // the offset grows by 3 * 24 = 72. An old top that is no longer listed leaves the offset
      // alone.
      if (at != keys.end()) scrollBy += float(at - keys.begin());
    }
  }
  topKey = keys.empty() ? 0 : keys.front();
  // The selection keeps only rows that are still listed.
  if (!Chosen.empty()) {
    std::set<int64_t> listed(keys.begin(), keys.end());
    std::erase_if(Chosen, [&](int64_t k) { return !listed.contains(k); });
  }
  // The cursor is an index, so a list that has become shorter than it leaves no row to point at.
  if (Cursor >= int(n)) Cursor = -1;
}

int64_t TableState::key(int row) const {
  if (row >= 0 && size_t(row) < keys.size()) return keys[size_t(row)];
  return row;
}

std::vector<int> TableState::rows(int row) const {
  if (row < 0 || size_t(row) >= keys.size()) return {};
  if (!Chosen.contains(keys[size_t(row)])) return {row};
  std::vector<int> out;
  // Walks the list rather than Chosen, which is sorted by key: with keys 30, 20, 10 and both 10
  // and 30 chosen, the result is rows 0 and 2.
  for (size_t i = 0; i < keys.size(); i++)
    if (Chosen.contains(keys[i])) out.push_back(int(i));
  return out;
}

// A negative row clears the selection, cursor and anchor without asking for a scroll.
void TableState::pick(int row) {
  Cursor = row;
  anchor = row;
  Chosen.clear();
  if (row >= 0) {
    Chosen.insert(key(row));
    scrollTo = row;
  }
}

namespace {

float columnsWidth(std::span<const kit::DiagColumn> cols) {
  float w = 0;
  for (const auto& c : cols) w += c.Width;
  return w;
}

// The width of each column in a table `width` wide: the growing column
// takes what the fixed ones leave, at least its own width.
std::vector<float> widths(std::span<const kit::DiagColumn> cols, float width) {
  std::vector<float> out;
  float fixed = 0;
  for (const auto& c : cols)
    if (!c.Grow) fixed += c.Width;
  // With fixed columns of 80 and 60 and a growing one of at least 200, a width of 500 gives the
  // growing column 360. Table() never passes less than the sum of all widths, so a narrow area
  // scrolls sideways instead of squeezing columns.
  for (const auto& c : cols) out.push_back(c.Grow ? std::max(c.Width, width - fixed) : c.Width);
  return out;
}

Element cellBox(Frame& f, float w, bool right) {
  auto c = f.Row().Width(w).Shrink(0).MinWidth(0).Padding(8, 0, 8, 0).Clip().AlignItems(Align::Center);
  if (right) c.JustifyContent(Justify::End);
  return c;
}

// Moves the cursor by a key; true when the key was one of the table's.
bool moveKey(Element& list, TableState& st, size_t n, int page) {
  // -2 means no key was pressed; -1 can't serve, because Up on row 0 yields it and must still
  // count as handled.
  int to = -2;
  int cur = st.Cursor;
  if (list.KeyPressed(Key::Down)) to = cur < 0 ? 0 : cur + 1;
  else if (list.KeyPressed(Key::Up)) to = cur < 0 ? 0 : cur - 1;
  else if (list.KeyPressed(Key::Home)) to = 0;
  else if (list.KeyPressed(Key::End)) to = int(n) - 1;
  else if (list.KeyPressed(Key::PageDown)) to = cur < 0 ? page : cur + page;
  else if (list.KeyPressed(Key::PageUp)) to = cur < 0 ? 0 : cur - page;
  if (to == -2) return false;
  // The clamp needs at least one row, which Table() ensures by returning early for an empty list.
  st.pick(std::clamp(to, 0, int(n) - 1));
  return true;
}

}  // namespace

TableResult Table(Frame& f, TableState& st, const TableSpec& spec) {
  const auto& tk = theme::Of(f);
  TableResult res;
  auto area = f.Column().Key(spec.Key).Grow().MinHeight(0).MinWidth(0).Background(tk.Sunken);
  res.El = area;
  if (spec.Rows == 0) {
    area.SetRole(Role::Grid).Label(spec.Label);
    area.Add(f.Text(spec.Empty).FontSize(12.5f).TextColor(tk.Muted).Padding(12).Wrap());
    st.firstShown = st.lastShown = -1;
    return res;
  }
  float width = std::max(area.LastRect().W, columnsWidth(spec.Columns));
  std::vector<float> w = widths(spec.Columns, width);
  float contentW = 0;
  for (float x : w) contentW += x;

  // Scroll requests before the list reads its offset.
  {
    // The same scope as the one opened for the list below, so "rows" names the same offset in both
    // places.
    auto scope = f.Scope(spec.Key);
    float& off = f.ScrollOffset("rows");
    float viewH = std::max(0.0f, area.LastRect().H - RowHeight);
    // The top wins over keeping rows that arrived above where they were.
    if (st.scrollTop) off = 0;
    else off += st.scrollBy * RowHeight;
    // Scrolls just far enough to show the row. In a view 240 high at offset 0, row 20 spans 480 to
    // 504, so the offset becomes 264; a row already fully in view changes nothing.
    if (st.scrollTo >= 0 && size_t(st.scrollTo) < spec.Rows) {
      float top = float(st.scrollTo) * RowHeight;
      if (top < off) off = top;
      else if (viewH > 0 && top + RowHeight > off + viewH) off = top + RowHeight - viewH;
    }
    float most = std::max(0.0f, float(spec.Rows) * RowHeight - viewH);
    // Before the area has been laid out its height is unknown, so the offset is its own upper
    // limit and a requested position isn't cut back.
    off = std::clamp(off, 0.0f, viewH > 0 ? most : off);
    // Requests are used once; left set, they would pull the table back on every frame and defeat
    // the user's own scrolling.
    st.scrollTop = false;
    st.scrollBy = 0;
    st.scrollTo = -1;
  }

  auto scope = f.Scope(spec.Key);
  float offX = f.ScrollOffsetX("rows");
  // The header follows the rows across.
  auto header = f.Row().Key("head").Height(RowHeight).Shrink(0).Clip().Background(tk.Chrome);
  kit::EdgeLine(header, kit::Edge::Bottom, 1, tk.Line);
  auto titles = f.Row().Width(contentW).Absolute(-offX, 0, std::nullopt, 0);
  for (size_t c = 0; c < spec.Columns.size(); c++) {
    auto cell = cellBox(f, w[c], spec.Columns[c].Right);
    cell.SetRole(Role::ColumnHeader).Label(spec.Columns[c].Title);
    cell.Add(f.Text(spec.Columns[c].Title).FontSize(11.5f).FontWeight(600).TextColor(tk.Muted).Ellipsis());
    titles.Add(cell);
  }
  header.Add(titles);
  area.Add(header);

  Element listEl;
  Mods press = f.PressMods();
  auto row = [&](Frame& f, size_t r) -> Element {
    bool chosen = st.Chosen.contains(st.key(int(r)));
    bool cursor = st.Cursor == int(r);
    auto line = f.Row().SetRole(Role::GridRow).Label(spec.RowLabel ? spec.RowLabel(r) : std::string());
    if (chosen) line.Selected().Background(tk.SelectSoft);
    else if (cursor) line.Background(platform::WithAlpha(tk.SelectSoft, 0.55f));
    else if (line.Hovered()) line.Background(platform::WithAlpha(tk.Line, 0.5f));
    // Selection wins over the failure tint, so a chosen failed row shows the selection colour.
    bool band = !chosen && spec.Failed && spec.Failed(r);
    for (size_t c = 0; c < spec.Columns.size(); c++) {
      auto cell = cellBox(f, w[c], spec.Columns[c].Right);
      Element content = spec.Cell(f, r, c);
      if (band) {
        // Band brings its own padding; keeping the cell's as well would leave untinted strips at
        // the sides.
        cell.Padding(0);
        cell.Add(Band(f, tk, content, spec.Columns[c].Right));
      } else {
        cell.Add(content);
      }
      line.Add(cell);
    }
    if (cursor && f.Focused(st.focus))
      line.Border(1, platform::WithAlpha(tk.Focus, 0.8f));
    if (line.Clicked()) {
      int64_t k = st.key(int(r));
      if (Has(press, Mods::Ctrl)) {
        // erase returns 0 when the key wasn't chosen, which makes this a toggle.
        if (!st.Chosen.erase(k)) st.Chosen.insert(k);
        st.Cursor = int(r);
        st.anchor = int(r);
      } else if (Has(press, Mods::Shift) && st.anchor >= 0) {
        // The anchor stays put, so successive Shift-clicks span from the same row: from anchor 4,
        // a click on 7 selects 4 to 7, and one on 2 then selects 2 to 4.
        st.Chosen.clear();
        int a = std::min(st.anchor, int(r)), b = std::max(st.anchor, int(r));
        for (int i = a; i <= b; i++) st.Chosen.insert(st.key(i));
        st.Cursor = int(r);
      } else {
        st.pick(int(r));
      }
      f.Focus(st.focus);
      // This row was already styled with the old selection, and pick()'s scroll request waits for
      // the next drawing.
      f.Redraw();
    }
    if (spec.Menu) {
      if (line.SecondaryClicked() && !st.Chosen.contains(st.key(int(r)))) {
        // A right click on an unselected row makes it the cursor alone.
        st.Cursor = int(r);
      }
      auto items = spec.Menu(r);
      std::string chosenItem = kit::ContextMenu(f, line, "menu", items);
      if (!chosenItem.empty()) {
        res.MenuRow = int(r);
        res.MenuChoice = chosenItem;
        f.Redraw();
      }
    }
    return line;
  };
  listEl = f.VirtualList("rows", spec.Rows, RowHeight, row, contentW);
  listEl.Grow().MinHeight(0).Focusable().Bind(st.focus).SetRole(Role::Grid).Label(spec.Label);
  area.Add(listEl);

  // What is in view, for following the top and for paging.
  {
    float off = f.ScrollOffset("rows");
    float viewH = listEl.LastRect().H;
    if (viewH > 0) {
      // At offset 60 in a view 100 high, rows 2 to 6 count as shown, including those partly cut
      // off. prepare() reads firstShown to decide whether to follow the top.
      st.firstShown = int(off / RowHeight);
      st.lastShown = std::min(int(spec.Rows) - 1, int(std::ceil((off + viewH) / RowHeight)) - 1);
    } else {
      st.firstShown = st.lastShown = -1;
    }
  }

  // Keys while the table has the focus.
  size_t n = spec.Rows;
  // One row less than fits, so a row of context remains after paging: a height of 240 holds 10
  // rows and moves 9. The floor of 1 keeps the page keys working before layout.
  int page = std::max(1, int(listEl.LastRect().H / RowHeight) - 1);
  if (moveKey(listEl, st, n, page)) f.Redraw();
  if (listEl.KeyPressed(platform::KeyChar('a'), Mods::Ctrl)) {
    for (size_t i = 0; i < n; i++) st.Chosen.insert(st.key(int(i)));
    f.Redraw();
  }
  if (listEl.KeyPressed(platform::KeyChar('c'), Mods::Ctrl)) res.Copy = true;
  if (listEl.KeyPressed(Key::Enter) && st.Cursor >= 0) res.Submit = true;
  if (listEl.Focused() && !f.TypedText().empty() && spec.RowLabel) {
    auto now = f.Now();
    // A pause longer than TypeAhead starts a new search.
    if (now - st.typedAt > TypeAhead) st.typed.clear();
    st.typedAt = now;
    st.typed += f.TypedText();
    std::string want = ToLowerASCII(st.typed);
    int from = std::max(0, st.Cursor);
    // A single letter moves on to the next match; more letters refine the
    // current one.
    if (st.typed.size() == f.TypedText().size()) from += 1;
    for (size_t i = 0; i < n; i++) {
      // Wraps past the end, so rows above the cursor are searched last.
      size_t r = (size_t(from) + i) % n;
      if (ToLowerASCII(spec.RowLabel(r)).starts_with(want)) {
        st.pick(int(r));
        break;
      }
    }
    f.Redraw();
  }
  return res;
}

Element Tag(Frame& f, std::string_view text, float weight) {
  const auto& tk = theme::Of(f);
  return f.Row().Padding(5, 1, 5, 1).Radius(3).Border(1, tk.LineStrong).Shrink(0)
      .Add(f.Text(text).FontSize(10.5f).FontWeight(weight).Ellipsis());
}

Element Band(Frame& f, const theme::Tokens& tk, Element content, bool right) {
  auto b = f.Row().Grow().AlignSelf(Align::Stretch).AlignItems(Align::Center).Padding(8, 0, 8, 0)
               .Background(tk.DangerSoft).MinWidth(0);
  if (right) b.JustifyContent(Justify::End);
  return b.Add(content);
}

Element MonoCell(Frame& f, std::string_view text) {
  return kit::Mono(f, text).FontSize(11.5f).Ellipsis().MinWidth(0);
}

Element Heading(Frame& f, std::string_view text) {
  return f.Row().Padding(0, 8, 0, 2).Add(kit::Overline(f, text));
}

// The parts come back separately, with nothing added to Panel here; the caller fills Head, Body
// and Foot and adds them in order.
Details DetailsPanel(Frame& f, const theme::Tokens& tk, std::string_view label) {
  Details d;
  d.Panel = f.Column().Key("details").Width(340).Shrink(0).MinHeight(0).Background(tk.Sunken)
                .SetRole(Role::Group).Label(label);
  kit::EdgeLine(d.Panel, kit::Edge::Left, 1, tk.Line);
  d.Head = f.Row().Height(30).Shrink(0).Padding(12, 0, 4, 0).Gap(6).AlignItems(Align::Center).Background(tk.Chrome);
  kit::EdgeLine(d.Head, kit::Edge::Bottom, 1, tk.Line);
  d.Body = f.ScrollY("body").Grow().MinHeight(0);
  d.Foot = f.Row().Shrink(0).Padding(12, 8, 12, 8).Gap(8).AlignItems(Align::Center);
  kit::EdgeLine(d.Foot, kit::Edge::Top, 1, tk.Line);
  return d;
}

Element CloseButton(Frame& f) {
  auto b = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "close",
                               .AccessibleLabel = "Close details"});
  b.Key("close");
  return b;
}

Element StatementBox(Frame& f, const theme::Tokens& tk, const std::vector<platform::Span>& spans,
                     platform::CopyAs copyAs) {
  auto box = f.Column().Padding(8, 6, 8, 6).Radius(5).Background(tk.Milk).Border(1, tk.Line).SetRole(Role::Group)
                 .Label("Statement");
  box.Add(kit::sqlText(f, tk, spans, copyAs).Wrap());
  return box;
}

// The spacer takes the free width, so buttons the caller adds to the foot afterwards sit at its
// far end.
bool CopyInFoot(Frame& f, Details& d) {
  auto copy = kit::Button(f, "Copy", {.Small = true, .Icon = "copy"});
  copy.Key("copy");
  d.Foot.Add(copy);
  d.Foot.Add(f.Spacer());
  return copy.Clicked();
}

}  // namespace bexlune::ui::panes
