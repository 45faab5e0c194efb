/*
 * Draws a table's structure as a toolbar, an optional bar of staged changes, a scrolling list of
 * sections and an inspector for the selected column. StructureView builds a drawer for a single
 * frame; its frame() first has the state prepare rows, columns and indexes from the props, and the
 * drawing methods then index into those. The props are only read. Clicks that need the caller
 * leave a request in st.res, which is cleared at the start of the frame and returned at its end,
 * while selection, filter and scrolling stay in the state. Width classes and the highlighted
 * section are worked out last, from the finished layout, and take effect in the next frame.
 */
#include "ui/structure/view.h"

#include <algorithm>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/copy.h"
#include "ui/kit/longtext.h"
#include "ui/kit/sql.h"
#include "ui/platform/window.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::structure {

using platform::Align;
using platform::Color;
using platform::Element;
using platform::FontStyle;
using platform::Frame;
using platform::Painter;
using platform::Rect;
using platform::Role;
using platform::Span;
using theme::Tokens;

namespace {

// What numbers a column's rows: an identity ("identity, always"), or
// MySQL's AUTO_INCREMENT as MySQL names it; "" for neither.
std::string numberedBy(std::string_view identity) {
  if (identity == "always" || identity == "by default") return "identity, " + std::string(identity);
  if (identity == "auto increment") return "auto increment";
  // A "generated" column also ends here with an empty text, so callers that show its expression
  // test for that word themselves.
  return {};
}

// ---------------------------------------------------------------------------
// Small drawing helpers shared by the rows and the inspector.

// Lines on chosen sides of a box, inside it.
Element& edges(Element& e, bool l, bool t, bool r, bool b, Color c, float w = 1) {
  // The lines are painted inside the box and take no room in the layout. The lambda copies its
  // values, so it does not depend on the caller's locals when it is run to paint.
  return e.Paint([=](Painter& p, Rect x) {
    if (l) p.FillRect({x.X, x.Y, w, x.H}, c);
    if (r) p.FillRect({x.Right() - w, x.Y, w, x.H}, c);
    if (t) p.FillRect({x.X, x.Y, x.W, w}, c);
    if (b) p.FillRect({x.X, x.Bottom() - w, x.W, w}, c);
  });
}

// A line through the middle of a text.
Element& strike(Element& e, Color c) {
  // Slightly below the geometric middle and rounded to a whole unit, so that the thin line stays
  // sharp: a text at y 100 and 20 high is struck at 111.
  return e.Paint([c](Painter& p, Rect x) { p.FillRect({x.X, std::round(x.Y + x.H * 0.55f), x.W, 1}, c); });
}

// Turning off ligatures and contextual alternates keeps each character of code as typed, so that
// an operator such as -> or != is not merged into one glyph.
FontStyle mono(float size) {
  FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = size;
  s.Features = "liga=0,calt=0";
  return s;
}

Element monoText(Frame& f, std::string_view text, float size) { return f.Text(text, mono(size)); }

// One line that may shrink to nothing.
Element& line(Element& e) { return e.Ellipsis().MinWidth(0).Shrink(1); }

// A table cell sized by its weight: cells of one section line up from row
// to row in proportion to their weights.
Element& structWidth(Element& e, float weight) {
  // The base width is 0 and the weight is the share of the free room, so content does not move the
  // cells. A weight of 0 counts as 120: in the full column table the weights add up to 844, which
  // gives Type roughly 180/844 or 21 percent.
  return e.Width(0).Grow(weight <= 0 ? 120 : weight).MinWidth(0).Shrink(1).Padding(0, 0, 8, 0).Clip();
}

// The change tag: the old value struck through, an arrow, the new value.
Element changed(Frame& f, const Tokens& tk, std::string_view from, std::string_view to, bool isMono) {
  // With an empty old value the tag holds the new value alone, which is how the staged next value
  // in a column's row is shown.
  auto tag = f.Row().Padding(4, 1, 4, 1).Radius(3).Background(tk.ButterSoft).MinWidth(0).Shrink(1).Clip();
  FontStyle s = isMono ? mono(12) : FontStyle{};
  if (!isMono) s.Size = 12.5f;
  if (!from.empty()) {
    auto a = f.Text(from, s).TextColor(tk.Muted);
    strike(line(a), tk.Muted);
    tag.Add(a);
    FontStyle arrow;
    arrow.Size = s.Size;
    // The arrow must not shrink. The values on both sides may be cut to an ellipsis, and the arrow
    // is what still marks the tag as a change.
    tag.Add(f.Text(" \u2192 ", arrow).TextColor(tk.Muted).Shrink(0));
  }
  FontStyle ts = s;
  ts.Weight = 600;
  auto b = f.Text(to, ts).TextColor(tk.ButterInk);
  tag.Add(line(b));
  return tag;
}

Element keyTag(Frame& f, const Tokens& tk, std::string_view tag) {
  // Only the primary key tag takes the accent colour, for both its border and its text.
  Color c = tag == "PK" ? tk.Select : tk.Muted;
  FontStyle s;
  s.Size = 10.5f;
  s.Weight = 600;
  s.LetterSpacing = 0.3f;
  return f.Row().Padding(5, 0, 5, 0).Radius(3).Border(1, c).Shrink(0).Add(f.Text(tag, s).TextColor(c));
}

// The frame of a table row: side borders, a bottom border when last.
Element dataRow(Frame& f, const Tokens& tk, bool last) {
  // The padding of 24 is the outer margin of 16 plus 8 between the border and the text. The same
  // 16 is built into the painted lines here, in rowFill() and in labels(), so the three must
  // change together.
  auto r = f.Row().MinHeight(29).Padding(24, 0, 24, 0).AlignItems(Align::Center).FontSize(12.5f);
  // The margins of 16 sit outside the borders: draw the borders inset.
  r.Paint([c = tk.Line, last](Painter& p, Rect x) {
    // For a row 800 wide the left line covers 16 to 17, the right one 783 to 784 (16 of margin and
    // 1 of line), and the bottom line runs 768 from 16.
    p.FillRect({x.X + 16, x.Y, 1, x.H}, c);
    p.FillRect({x.Right() - 17, x.Y, 1, x.H}, c);
    if (last) p.FillRect({x.X + 16, x.Bottom() - 1, x.W - 32, 1}, c);
  });
  return r;
}

// Fills a row frame's inner box (inside its margins) with a colour.
void rowFill(Element& r, Color fill, bool last, Color lineC, std::optional<Color> ring = std::nullopt) {
  // Paints one row's part of the table frame. Rows normally have only side lines, with the bottom
  // line on the last; a ring recolours the sides and adds top and bottom, so a selected row in the
  // middle is closed on all four sides.
  r.Paint([=](Painter& p, Rect x) {
    Rect in{x.X + 16, x.Y, x.W - 32, x.H};
    // A colour with zero alpha means no fill; rows that are neither staged, selected nor hovered
    // pass Color{}.
    if (fill.A > 0) p.FillRect(in, fill);
    Color side = ring ? *ring : lineC;
    p.FillRect({in.X, in.Y, 1, in.H}, side);
    p.FillRect({in.Right() - 1, in.Y, 1, in.H}, side);
    if (ring) p.FillRect({in.X, in.Y, in.W, 1}, side);
    if (last || ring) p.FillRect({in.X, in.Bottom() - 1, in.W, 1}, side);
  });
}

// The index rows' action cell: wide enough for "Drop constraint".
constexpr float kActionWidth = 124;

// One header cell: its label and its weight for structWidth(). The row methods repeat these
// weights as literals, so a change here must be made there too or the headers no longer stand over
// their values.
struct weights {
  const char* label;
  float w;
};
// Comment has to stay the last entry, because labels() hides it in a narrow list by taking one off
// the count. columnRow() uses the same weights in the same order.
constexpr weights kColumnCells[] = {{"#", 30}, {"Name", 150}, {"Type", 180}, {"Null", 44},
                                    {"Default", 180}, {"Keys", 140}, {"Comment", 0}};
// indexRow() repeats these weights. The action cell is not listed, as it has a fixed width and
// exists only while editing is on.
constexpr weights kIndexCells[] = {{"Name", 210}, {"Columns", 210}, {"Kind", 110}, {"Method", 64}, {"Only rows where", 0}};
constexpr weights kCheckCells[] = {{"Name", 210}, {"Expression", 0}, {"", 110}};
// The empty labels here and for checks stand above the note cells. The weights are repeated in
// triggerRow() and checkRow().
constexpr weights kTriggerCells[] = {{"Name", 210}, {"Fires", 210}, {"Runs", 0}, {"", 72}};

// Takes the section number used throughout: 0 columns, 1 indexes, 2 relations, 3 checks, 4
// triggers, 5 DDL. Relations and DDL have no label row, so the default is there for triggers.
std::span<const weights> cellsOf(int sec) {
  switch (sec) {
    case 0: return kColumnCells;
    case 1: return kIndexCells;
    case 3: return kCheckCells;
    default: return kTriggerCells;
  }
}

// The row heights used until a row has been laid out.
float estimate(const StructureState& st, const StructureProps& p, size_t r) {
  // The list uses these guesses to size its scroll range, so they should follow the paddings and
  // line heights of the methods that draw the rows.
  const structRow& row = st.rows()[r];
  switch (row.kind) {
    // The first heading has 16 of padding above it and the later ones 24, hence the difference of
    // 8.
    case rowHead: return row.sec == 0 ? 38 : 46;
    case rowLabels: return 26;
    // The two cards stand side by side, so the longer one decides: no incoming and one outgoing
    // key give 144.
    case rowRelations: return 80 + 64 * float(std::max(p.ReferencedBy.size(), p.ForeignKeys.size()));
    // Lines are newlines plus one, at the 20 line height set in ddlSection(). A statement with two
    // newlines has three lines and is estimated at 180. Wrapped lines are not counted.
    case rowDDL: return 120 + 20 * float(std::count(p.DDL.begin(), p.DDL.end(), '\n') + 1);
    case rowNoMatch: return 36;
    case rowNone: return 32;
    default: return 29;
  }
}

// Holds what the drawing methods share for one frame. Apart from sel it keeps only references, so
// it must not outlive the frame, the state or the props it was made from; anything to be
// remembered belongs in st.
class drawer {
 public:
  // Inside the initialisers f, st and p name the parameters, not the members of the same name.
  drawer(Frame& f, StructureState& st, const StructureProps& p) : f(f), tk(theme::Of(f)), st(st), p(p) {}

  void frame(Element& parent);

 private:
  Frame& f;
  const Tokens& tk;
  StructureState& st;
  const StructureProps& p;
  // Index into st.cols() of the selected column, or negative for none. frame() sets it before any
  // row is drawn, and both row() and the inspector go by it, so they agree within a frame.
  int sel = -1;

  // There is one Edit slot per frame, so a second request in the same frame replaces the first.
  // The name is a column, an index or a staged change's ID, depending on the kind; constraint
  // matters to index drops.
  void ask(StructureEditKind k, std::string name = {}, bool constraint = false) {
    st.res.Edit = StructureEdit{k, std::move(name), constraint};
  }

  Element toolbar();
  Element compactToolbar();
  Element reloadButton();
  Element sectionLink(int n);
  Element stagedBar();
  Element row(size_t r);
  Element sectionHead(int n);
  Element labels(int sec);
  Element columnRow(const colRow& c, bool selected, bool last);
  Element indexRow(const idxRow& x, bool last);
  Element checkRow(const StructureCheck& c, bool last);
  Element triggerRow(const StructureTrigger& t, bool last);
  Element relations();
  // A titled card of n relation rows, or of the line `none` when n is 0.
  Element relCard(std::string_view title, size_t n, std::string_view none,
                  const std::function<void(Element&, size_t)>& row);
  bool relRow(Element& into, std::string_view key, const std::string& table, const std::string& columns,
              const std::string& onDelete, const std::string& onUpdate, const std::string& note);
  Element wire();
  Element ddlSection();
  // The column inspector (inspector.cpp's half of the view).
  Element inspector(int c);
  void facts(Element& into, const colRow& c, bool editable, bool alterable);
  void stagedOn(Element& into, const colRow& c);
  void partOf(Element& into, const colRow& c);
  Element factButton(std::string_view key, std::string_view label, std::string_view access, int style = 0);
  // One line of a cell's text, struck through in Muted when its row is dropped.
  Element cellText(Element t, bool dropped) {
    line(t);
    if (dropped) strike(t.TextColor(tk.Muted), tk.Muted);
    return t;
  }
};

void drawer::frame(Element& parent) {
  // Must come first: it rebuilds rows, columns, indexes and section starts when the props or the
  // filter changed, and the code below indexes into them.
  st.prepare(p);
  // Copied on each frame because switching edits on or off does not make prepare() rebuild.
  // labels() and indexRow() both read this flag, which keeps the action column the same in header
  // and rows.
  st.editing = p.Edit.On;
  // Clears the requests of the previous frame before any button can set a new one; otherwise an
  // old click would be returned again.
  st.res = {};
  // Looked up after prepare(), since the index of the selected name can change when the columns
  // are rebuilt.
  sel = st.selected();

  auto root = f.Column().Key("structure-view").Grow().MinWidth(0).MinHeight(0).Background(tk.Milk);
  root.Add(toolbar());
  if (!p.Staged.empty()) root.Add(stagedBar());
  // st.compact still holds the class measured in the previous frame: a row puts the inspector
  // beside the list, a column puts it below.
  auto body = (st.compact ? f.Column() : f.Row()).Grow().MinHeight(0).MinWidth(0).AlignItems(Align::Stretch);

  const auto& rows = st.rows();
  // Rows are asked for by index, and row() decides from the row's kind what to draw. The height
  // estimates allow rows of very different heights in one list.
  auto list = platform::VaryingList(
      f, "structure", st.List, rows.size(), [&](size_t r) { return estimate(st, p, r); },
      [&](Frame&, size_t r) { return row(r); });
  list.Grow().MinWidth(0).MinHeight(0).Label("Structure of " + p.Table).Focusable().Bind(st.listFocus);
  // Up and Down change st.Selected, but sel was fixed above, so highlight and inspector both move
  // in the next frame.
  if (list.KeyPressed(platform::Key::Up)) st.step(-1);
  if (list.KeyPressed(platform::Key::Down)) st.step(+1);
  body.Add(list);
  if (!st.HideInspector && sel >= 0) body.Add(inspector(sel));
  root.Add(body);
  parent.Add(root);

  // The width class follows the list's width with one frame of delay; the
  // redraw closes it at once.
  if (st.List.width > 0 && (st.List.width < kNarrowWidth) != st.narrow) {
    // Only a change of class asks for a redraw. Without the comparison above, each frame would
    // request another one.
    st.narrow = st.List.width < kNarrowWidth;
    f.RedrawAfter(std::chrono::milliseconds(0));
  }
  // Measured on the whole view and not on the list: the compact layout moves the inspector under
  // the list and so widens the list, and a class taken from that width could flip back and forth.
  if (float w = root.LastRect().W; w > 0 && (w < kCompactWidth) != st.compact) {
    st.compact = w < kCompactWidth;
    f.RedrawAfter(std::chrono::milliseconds(0));
  }
  // Section tracking: a chosen section stays highlighted while its first
  // row is in view, and until it has been seen and left.
  auto inView = [&](int r) { return r >= st.List.first && r <= st.List.last; };
  // Uses jumpSettled from the previous frame, so it has to run before the next line updates it. A
  // fresh click leaves the flag false and the jump survives until its heading has come into view;
  // once seen and scrolled away, the jump is dropped.
  if (st.jump >= 0 && st.jumpSettled && !inView(st.starts()[size_t(st.jump)])) st.jump = -1;
  st.jumpSettled = st.jump >= 0 && inView(st.starts()[size_t(st.jump)]);
  // Without a jump the active section is the last one that starts at or above the first visible
  // row. With starts 0, 6, 11, 13, -1 and 17 and row 12 on top, that is section 2.
  st.active = 0;
  for (int s = 0; s < kSections; s++)
    if (st.starts()[size_t(s)] >= 0 && st.starts()[size_t(s)] <= st.List.first) st.active = s;
  // The jump wins over the scroll position, because a short section near the end may never reach
  // the top of the list, and the link just clicked would otherwise not light up.
  if (st.jump >= 0) st.active = st.jump;
}

Element drawer::toolbar() {
  if (st.compact) return compactToolbar();
  auto bar = f.Row().Key("toolbar").Height(38).Shrink(0).Padding(4, 0, 12, 0).Gap(8).AlignItems(Align::Center)
                 .Background(tk.Chrome);
  edges(bar, false, false, false, true, tk.Line);
  auto links = f.Row().Height(38).AlignItems(Align::Stretch).Shrink(1).MinWidth(0).Clip();
  // Sections without rows keep their link, greyed out, so the links do not shift when the table
  // changes.
  for (int n = 0; n < kSections; n++) links.Add(sectionLink(n));
  bar.Add(links);
  bar.Add(f.Spacer());
  {
    // The scope lasts as long as the variable, so the braces end it after this one control. The
    // controls that follow would otherwise be keyed inside it.
    auto _ = f.Scope("filter");
    // prepare() has already run in this frame, so what is typed now filters the rows from the next
    // frame on.
    auto box = kit::SearchBox(f, st.Filter, "Filter columns", "Filter columns", "");
    box.Width(190).Shrink(0);
    bar.Add(box);
  }
  if (p.Edit.On) {
    {
      auto _ = f.Scope("add-column");
      auto b = kit::Button(f, "Add column", {kit::ButtonDefault, true, "plus"});
      if (b.Clicked()) ask(kit::EditAddColumn);
      bar.Add(b);
    }
    {
      auto _ = f.Scope("add-index");
      auto b = kit::Button(f, "Add index", {kit::ButtonDefault, true, "plus"});
      if (b.Clicked()) ask(kit::EditAddIndex);
      bar.Add(b);
    }
  }
  bar.Add(reloadButton());
  return bar;
}

Element drawer::reloadButton() {
  auto _ = f.Scope("reload");
  kit::ButtonProps bp{kit::ButtonBorderless, false, "refresh"};
  bp.Disabled = p.NoReload;
  // The button shows only an icon; this label and the tip are what name it.
  bp.AccessibleLabel = "Reload structure";
  auto b = kit::Button(f, "", bp);
  kit::Tip(f, b, "Reload structure");
  // Reload only reports the wish; the caller does the reading. The "Try again" button beside the
  // DDL sets the same flag.
  if (b.Clicked() && !p.NoReload) st.res.Reload = true;
  return b;
}

// Too narrow for the links and the tools side by side: the sections are a
// choice on the first line, the tools the second.
Element drawer::compactToolbar() {
  auto col = f.Column().Key("toolbar").Shrink(0).Background(tk.Chrome);
  edges(col, false, false, false, true, tk.Line);
  auto top = f.Row().Height(38).Padding(8, 0, 8, 0).Gap(8).AlignItems(Align::Center).MinWidth(0);
  std::vector<kit::Option<int>> sections;
  // Builds one option per section, missing ones included but disabled, so that an option's value
  // is the section number. The DDL, number 5, has no count worth showing.
  for (int n = 0; n < kSections; n++) {
    std::string label = SectionNames[size_t(n)];
    if (n < 5) label += " " + std::to_string(st.counts()[size_t(n)]);
    sections.push_back({.Value = n, .Label = label, .Disabled = st.starts()[size_t(n)] < 0});
  }
  // A local copy, so that comparing it with st.active afterwards reveals a choice. st.active
  // itself is worked out again at the end of frame().
  int chosen = st.active;
  {
    auto _ = f.Scope("section");
    auto s = kit::Select(f, "Section", &chosen, sections);
    top.Add(s.Shrink(1).MinWidth(0));
  }
  // Starts a jump the same way as sectionLink(); the two must keep setting the same fields. The
  // check on starts guards the conversion of -1 to an unsigned row index.
  if (chosen != st.active && chosen >= 0 && chosen < kSections && st.starts()[size_t(chosen)] >= 0) {
    st.List.toTop = size_t(st.starts()[size_t(chosen)]);
    st.jump = chosen;
    st.jumpSettled = false;
    f.Redraw();
  }
  top.Add(f.Spacer());
  top.Add(reloadButton());
  col.Add(top);
  auto tools = f.Row().Height(38).Padding(8, 0, 8, 0).Gap(6).AlignItems(Align::Center).MinWidth(0);
  {
    auto _ = f.Scope("filter");
    auto box = kit::SearchBox(f, st.Filter, "Filter columns", "Filter columns", "");
    box.Width(0).Grow().Shrink(1).MinWidth(60);
    tools.Add(box);
  }
  if (p.Edit.On) {
    // The buttons show the short word to save room and carry the full label for the tip and for
    // accessibility.
    for (auto [key, word, label, kind] : {std::tuple{"add-column", "Column", "Add column", kit::EditAddColumn},
                                          std::tuple{"add-index", "Index", "Add index", kit::EditAddIndex}}) {
      auto _ = f.Scope(key);
      kit::ButtonProps bp{kit::ButtonDefault, true, "plus"};
      bp.AccessibleLabel = label;
      auto b = kit::Button(f, word, bp);
      kit::Tip(f, b, label);
      if (b.Clicked()) ask(kind);
      tools.Add(b.Shrink(0));
    }
  }
  col.Add(tools);
  return col;
}

Element drawer::sectionLink(int n) {
  const char* name = SectionNames[size_t(n)];
  // A start of -1 means that the table has nothing for this section, so there is no row to scroll
  // to: the link is disabled and the click handling below is skipped.
  bool listed = st.starts()[size_t(n)] >= 0;
  auto link = f.Row().Key(std::string("sec-") + name).Padding(10, 0, 10, 0).Gap(6).AlignItems(Align::Center)
                  .Shrink(0).SetRole(Role::Tab);
  std::string label = name;
  if (n < 5) label += " " + std::to_string(st.counts()[size_t(n)]);
  link.Label(label).Selected(n == st.active && listed);
  if (!listed) link.Disabled();
  bool hot = listed && link.Hovered();
  Color ink = !listed ? tk.Faint : (n == st.active || hot) ? tk.Hide : tk.Muted;
  link.Add(f.Text(name).FontSize(13).FontWeight(500).TextColor(ink).Shrink(0));
  if (n < 5) {
    FontStyle s;
    s.Size = 12;
    // Figures of equal width, so that a changing count does not jitter.
    s.Features = "tnum";
    link.Add(f.Text(std::to_string(st.counts()[size_t(n)]), s).TextColor(listed ? tk.Muted : tk.Faint));
  }
  // The dot on Columns marks staged changes to columns only. Index changes do not set it, though
  // they do appear in the staged bar.
  if (n == 0 && std::any_of(p.Staged.begin(), p.Staged.end(), [](const auto& s) { return columnChange(s.Kind); }))
    link.Add(f.Row().Size(6, 6).Radius(3).Background(tk.Butter).SetRole(Role::Image).Label("Staged changes"));
  if (n == st.active && listed) edges(link, false, false, false, true, tk.Select, 2);
  if (listed) {
    link.PointerCursor(platform::Cursor::Hand);
    if (link.Clicked()) {
      // toTop wants a row index, not a section number: for the orders table in the model test,
      // section 3 (checks) is row 13.
      st.List.toTop = size_t(st.starts()[size_t(n)]);
      st.jump = n;
      // Tells frame() that the list has not arrived yet. If it stayed true from an earlier jump,
      // the new one would be dropped before its heading came into view.
      st.jumpSettled = false;
      // The links of this frame are partly drawn already, and the new active section is set after
      // them, so another frame is needed to show it.
      f.Redraw();
    }
  }
  return link;
}

Element drawer::stagedBar() {
  auto bar = f.Row().Key("staged").Height(34).Shrink(0).Padding(16, 0, 12, 0).Gap(8).AlignItems(Align::Center)
                 .Background(tk.ButterSoft).SetRole(Role::Status);
  edges(bar, false, false, false, true, tk.Butter);
  std::string text = stagedText(p.Staged.size(), p.Table);
  // The label carries the whole sentence even where the visible text is cut by an ellipsis.
  bar.Label(text);
  auto a = f.Text(text).FontSize(12.5f).FontWeight(600).TextColor(tk.ButterInk);
  bar.Add(line(a));
  auto b = f.Text("\u00b7 not in the database yet").FontSize(12.5f).TextColor(tk.ButterInk);
  bar.Add(line(b));
  bar.Add(f.Spacer());
  {
    auto _ = f.Scope("discard");
    auto d = kit::Button(f, "Discard", {kit::ButtonDefault, true, "undo"});
    // Discard and Review send no name, as they concern the whole staged set and not a single
    // change.
    if (d.Clicked()) ask(kit::EditDiscard);
    bar.Add(d);
  }
  {
    auto _ = f.Scope("review");
    auto r = kit::Button(f, "Review", {kit::ButtonButter, true, "", {"Ctrl", "S"}});
    if (r.Clicked()) ask(kit::EditReview);
    bar.Add(r);
  }
  return bar;
}

// Turns one entry of the flat list into its element. The entry's i points into the state's
// overlaid lists for columns and indexes, but straight into the props for checks and triggers,
// which have no staged overlay.
Element drawer::row(size_t r) {
  const auto& rows = st.rows();
  const structRow& x = rows[r];
  // A row is last when the next one has another kind or there is none, and it then closes the
  // table frame with a bottom line. For the orders table, row 5 is the last column because row 6
  // is a heading.
  bool last = r + 1 == rows.size() || rows[r + 1].kind != x.kind;
  switch (x.kind) {
    case rowHead: return sectionHead(x.sec);
    case rowLabels: return labels(x.sec);
    case rowColumn: return columnRow(st.cols()[size_t(x.i)], x.i == sel, last);
    case rowIndex: return indexRow(st.idx()[size_t(x.i)], last);
    case rowRelations: return relations();
    case rowCheck: return checkRow(p.Checks[size_t(x.i)], last);
    case rowTrigger: return triggerRow(p.Triggers[size_t(x.i)], last);
    case rowDDL: return ddlSection();
    case rowNoMatch: {
      auto e = f.Row().Key("no-match").MinHeight(36).Padding(24, 0, 24, 0).AlignItems(Align::Center);
      // This row stands directly under the column labels, so it is drawn as a last row to close
      // the frame.
      rowFill(e, Color{}, true, tk.Line);
      auto t = f.Text("No column matches \u201c" + st.filter() + "\u201d.").FontSize(12.5f).TextColor(tk.Muted);
      e.Add(line(t));
      return e;
    }
    case rowNone: {
      auto e = f.Row().Key("none").Padding(16, 16, 16, 0);
      e.Add(f.Text(structNone(p)).FontSize(12).TextColor(tk.Muted).Wrap().MinWidth(0).Shrink(1));
      return e;
    }
  }
  // An empty row for a kind that the switch does not name, so that the function returns an element
  // on every path.
  return f.Row();
}

Element drawer::sectionHead(int n) {
  // The larger space above later headings separates the sections; estimate() allows for the same
  // difference. The label is the bare section name, while the visible line adds the counts.
  auto e = f.Row().Key(std::string("head-") + SectionNames[size_t(n)]).Padding(16, n == 0 ? 16 : 24, 16, 8)
               .SetRole(Role::Heading).Label(SectionNames[size_t(n)]);
  e.Add(kit::Overline(f, headText(st, p, n)));
  return e;
}

Element drawer::labels(int sec) {
  auto e = f.Row().Key("labels").Height(26).Padding(24, 0, 24, 0).AlignItems(Align::Center);
  e.Paint([c = tk.Line, fill = tk.Chrome](Painter& pt, Rect x) {
    Rect in{x.X + 16, x.Y, x.W - 32, x.H};
    pt.FillRect(in, fill);
    pt.FillRect({in.X, in.Y, in.W, 1}, c);
    pt.FillRect({in.X, in.Bottom() - 1, in.W, 1}, c);
    pt.FillRect({in.X, in.Y, 1, in.H}, c);
    pt.FillRect({in.Right() - 1, in.Y, 1, in.H}, c);
  });
  auto cells = cellsOf(sec);
  size_t n = cells.size();
  // Drops the Comment label when the list is narrow. columnRow() leaves out its comment cell on
  // the same flag; if only one did so, the weights would divide the width differently and the
  // columns would not line up.
  if (sec == 0 && st.narrow) n--;
  FontStyle s;
  s.Size = 11;
  s.Weight = 600;
  s.LetterSpacing = 0.3f;
  for (size_t i = 0; i < n; i++) {
    auto t = f.Text(cells[i].label, s).TextColor(tk.Muted).Ellipsis().MinWidth(0);
    auto cell = f.Row();
    structWidth(cell, cells[i].w);
    // The number label is aligned right, like the numbers below it.
    if (sec == 0 && i == 0) cell.JustifyContent(platform::Justify::End);
    cell.Add(t);
    e.Add(cell);
  }
  // An empty cell as wide as the action cell in the index rows. The weighted cells share what is
  // left over, so without it the labels would drift away from their columns while editing.
  if (sec == 1 && st.editing) e.Add(f.Row().Width(kActionWidth).Shrink(0));
  return e;
}

Element drawer::columnRow(const colRow& c, bool selected, bool last) {
  auto e = f.Row().Key("col-" + c.Name).MinHeight(29).Padding(24, 0, 24, 0).AlignItems(Align::Center).FontSize(12.5f)
               .SetRole(Role::ListItem).Label(c.Name).Selected(selected);
  bool hot = e.Hovered();
  // Only an added or dropped column colours the whole row. Other staged changes show as tags in
  // the cells they affect, so the selection colour stays visible on those rows.
  bool staged = c.added || c.dropped;
  Color fill = staged ? tk.ButterSoft : selected ? tk.SelectSoft : hot ? tk.Chrome : Color{};
  std::optional<Color> ring;
  // The ring links the row to the inspector, so it goes when the inspector is hidden; the soft
  // selection fill stays.
  if (selected && !st.HideInspector) ring = tk.Select;
  rowFill(e, fill, last, tk.Line, ring);
  if (e.Clicked()) {
    // The selection is kept as a name, so it survives a filter or a rebuild that moves the column
    // to another index.
    st.Selected = c.Name;
    f.Focus(st.listFocus);  // Up and Down go on from here
    f.Redraw();
  }
  auto cell = [&](float w) {
    auto x = f.Row().AlignItems(Align::Center);
    structWidth(x, w);
    return x;
  };
  // #
  {
    auto x = cell(30);
    x.JustifyContent(platform::Justify::End);
    // An added column has no position yet (its n is 0), so a sign takes the number's place.
    if (c.added || c.dropped)
      x.Add(f.Text(c.added ? "+" : "\u2212").FontSize(13).FontWeight(700).TextColor(tk.ButterInk));
    else
      x.Add(f.Text(std::to_string(c.n)).FontSize(11).TextColor(tk.Muted));
    e.Add(x);
  }
  // Name
  {
    auto x = cell(150);
    x.Gap(4);
    if (!c.rename.empty()) {
      // A staged rename shows the old and new names together. The row's key, label and selection
      // go on using the present name.
      x.Add(changed(f, tk, OneLineText(c.Name).first, OneLineText(c.rename).first, false));
    } else {
      x.Add(cellText(f.Text(OneLineText(c.Name).first).FontWeight(c.PK ? 600 : 500), c.dropped));
    }
    e.Add(x);
  }
  // Type
  {
    auto x = cell(180);
    if (!c.typeTo.empty()) {
      x.Add(changed(f, tk, c.Type, c.typeTo, true));
    } else {
      x.Add(cellText(monoText(f, c.Type, 12), c.dropped));
    }
    e.Add(x);
  }
  // Null
  {
    auto x = cell(44);
    // 0 means nothing is staged, 1 that NULL becomes allowed, anything else that it becomes NOT
    // NULL.
    if (c.nullTo != 0) {
      x.Add(f.Text(c.nullTo == 1 ? "NULL allowed" : "NOT NULL").FontSize(11.5f).FontWeight(600).TextColor(tk.ButterInk)
                .Ellipsis().MinWidth(0));
    } else if (c.Nullable) {
      // The check mark and the dash say nothing when read aloud, so each carries its meaning as a
      // label.
      x.Add(kit::Icon(f, "check").FontSize(14).TextColor(tk.Hide).SetRole(Role::Image).Label("Allows NULL"));
    } else {
      x.Add(f.Text("\u2013").TextColor(tk.Faint).SetRole(Role::Text).Label("NULL not allowed"));
    }
    e.Add(x);
  }
  // Default
  {
    auto x = cell(180);
    x.Gap(6);
    // A staged default comes first, then the identity wording, then a generated expression, then
    // the plain default. An empty new value means the default is being removed and is shown as
    // "none"; facts() follows the same order.
    if (c.defSet) {
      x.Add(changed(f, tk, c.Default, c.defTo.empty() ? "none" : c.defTo, true));
    } else if (std::string note = numberedBy(c.Identity); !note.empty()) {
      x.Add(cellText(f.Text(note).FontSize(12).TextColor(tk.Muted), c.dropped));
    } else if (c.Identity == "generated") {
      // The word keeps its width and the expression after it gives way, so that a generated value
      // is not mistaken for a default.
      x.Add(f.Text("generated").FontSize(12).TextColor(tk.Muted).Shrink(0));
      x.Add(cellText(monoText(f, c.Default, 12), c.dropped));
    } else {
      x.Add(cellText(monoText(f, c.Default, 12), c.dropped));
    }
    // Added beside whatever the cell already shows, because a staged next value does not replace
    // the default. A nextTo of 500 reads "next 500", with no old value struck through.
    if (!c.nextTo.empty()) x.Add(changed(f, tk, "", "next " + c.nextTo, true));
    e.Add(x);
  }
  // Keys
  {
    auto x = cell(140);
    x.Gap(4);
    for (const auto& k : c.keys) x.Add(keyTag(f, tk, k));
    // The referenced column, such as customers.id, follows the tags and may be cut to fit, while
    // the tags keep their size.
    if (!c.Ref.empty()) {
      auto t = monoText(f, c.Ref, 11.5f).TextColor(tk.Muted);
      x.Add(line(t));
    }
    e.Add(x);
  }
  // Comment
  if (!st.narrow) {
    auto x = cell(0);
    x.Add(cellText(f.Text(c.Comment).TextColor(tk.Muted), c.dropped));
    e.Add(x);
  }
  return e;
}

Element drawer::indexRow(const idxRow& x, bool last) {
  auto e = f.Row().Key("idx-" + x.Name).MinHeight(29).Padding(24, 0, 24, 0).AlignItems(Align::Center).FontSize(12.5f)
               .SetRole(Role::ListItem).Label(x.Name);
  bool hot = e.Hovered();
  bool staged = x.added || x.dropped;
  // Index rows have no selection, so only a staged add or drop, or the pointer, gives them a fill.
  rowFill(e, staged ? tk.ButterSoft : hot ? tk.Chrome : Color{}, last, tk.Line);
  auto cell = [&](float w) {
    auto c = f.Row().AlignItems(Align::Center);
    structWidth(c, w);
    return c;
  };
  {
    auto c = cell(210);
    c.Gap(6);
    if (x.added) c.Add(f.Text("+").FontSize(13).FontWeight(700).TextColor(tk.ButterInk).Shrink(0));
    c.Add(cellText(f.Text(OneLineText(x.Name).first).FontWeight(500), x.dropped));
    e.Add(c);
  }
  {
    auto c = cell(210);
    c.Add(cellText(monoText(f, x.Columns, 12), x.dropped));
    e.Add(c);
  }
  {
    auto c = cell(110);
    c.Add(cellText(f.Text(indexKind(x)), x.dropped));
    e.Add(c);
  }
  {
    auto c = cell(64);
    auto t = monoText(f, x.Method, 12).TextColor(tk.Muted);
    c.Add(line(t));
    e.Add(c);
  }
  {
    auto c = cell(0);
    auto t = monoText(f, indexWhere(x), 12).TextColor(tk.Muted);
    c.Add(line(t));
    e.Add(c);
  }
  // While editing, every index row gets this cell, even when its button is invisible; otherwise
  // the weighted cells would be wider in some rows than in others.
  if (st.editing) {
    auto c = f.Row().Width(kActionWidth).Shrink(0).JustifyContent(platform::Justify::End).AlignItems(Align::Center);
    // An untouched index can be dropped; one with a staged change offers to take that change back
    // instead.
    if (x.staged < 0) {
      auto _ = f.Scope("drop");
      // An index that backs a constraint is removed by dropping the constraint, so both the
      // wording and the request carry that difference.
      const char* label = x.Constraint ? "Drop constraint" : "Drop index";
      kit::ButtonProps bp{kit::ButtonBorderless, true, "minus"};
      bp.AccessibleLabel = std::string(x.Constraint ? "Drop constraint " : "Drop index ") + x.Name;
      auto b = kit::Button(f, label, bp);
      kit::Tip(f, b, bp.AccessibleLabel);
      // Shown while the row is hovered (or the button has the focus).
      bool shown = hot || b.Hovered() || b.Focused();
      // The button is made transparent and not left out, so it can still receive the keyboard
      // focus, which in turn makes it visible.
      if (!shown) b.Opacity(0);
      // The test on shown keeps an invisible button from staging a drop.
      if (b.Clicked() && shown) ask(kit::EditDropIndex, x.Name, x.Constraint);
      c.Add(b);
    } else {
      auto _ = f.Scope("unstage");
      kit::ButtonProps bp{kit::ButtonBorderless, true, "undo"};
      bp.AccessibleLabel = "Unstage " + x.Name;
      auto b = kit::Button(f, "Unstage", bp);
      kit::Tip(f, b, bp.AccessibleLabel);
      // x.staged is a position in the staged set; the request needs the ID found there. For an
      // index both added and dropped in the set the position is that of the drop, so the first
      // Unstage takes back the drop and keeps the add.
      if (b.Clicked() && size_t(x.staged) < st.stagedIDs().size())
        ask(kit::EditUnstage, st.stagedIDs()[size_t(x.staged)]);
      c.Add(b);
    }
    e.Add(c);
  }
  return e;
}

// A cell of a check or trigger row: one line of text at the cell's weight.
Element textCell(Frame& f, float weight, Element text) {
  auto cell = f.Row();
  structWidth(cell, weight);
  cell.Add(line(text));
  return cell;
}

Element drawer::checkRow(const StructureCheck& c, bool last) {
  auto e = dataRow(f, tk, last);
  e.Key("chk-" + c.Name).SetRole(Role::ListItem).Label(c.Name);
  // An expression of several lines reads whole, its name and note beside
  // its first line.
  bool lines = c.Expr.find('\n') != std::string::npos;
  // Replaces the centred layout of dataRow() with one aligned to the top, with room above and
  // below the text.
  if (lines) e.AlignItems(Align::Start).Padding(24, 7, 24, 7);
  auto expr = monoText(f, c.Expr, 12);
  Element exprCell;
  if (lines) {
    // Built by hand because textCell() would make the expression a single line with an ellipsis.
    // The weight of 0 is the same as in the other branch, so the cells still line up.
    exprCell = f.Row();
    structWidth(exprCell, 0);
    // Its own lines, each as written (the cell cuts a long one).
    exprCell.Add(expr.Shrink(0).Label(c.Expr));
    kit::Tip(f, expr, c.Expr);
  } else {
    // A long expression on one line is cut in the cell, so the tip holds the whole of it.
    kit::Tip(f, expr, c.Expr);
    exprCell = textCell(f, 0, expr);
  }
  e.Add({textCell(f, 210, f.Text(OneLineText(c.Name).first).FontWeight(500)), exprCell,
         textCell(f, 110, f.Text(c.Note).TextColor(tk.Muted))});
  return e;
}

Element drawer::triggerRow(const StructureTrigger& t, bool last) {
  auto e = dataRow(f, tk, last);
  e.Key("trg-" + t.Name).SetRole(Role::ListItem).Label(t.Name);
  // The four weights are those of kTriggerCells, in order.
  e.Add({textCell(f, 210, f.Text(OneLineText(t.Name).first).FontWeight(500)), textCell(f, 210, monoText(f, t.When, 12)),
         textCell(f, 0, monoText(f, t.Func, 12).TextColor(tk.Muted)), textCell(f, 72, f.Text(t.Note).TextColor(tk.Muted))});
  return e;
}

// ---------------------------------------------------------------------------
// Relations and DDL.

Element drawer::relCard(std::string_view title, size_t n, std::string_view none,
                        const std::function<void(Element&, size_t)>& row) {
  // A base width of 0 with equal growth gives both relation cards the same width, whatever they
  // contain, which keeps the table's own card in the middle.
  auto card = f.Column().Width(0).Grow().MinWidth(0).Shrink(1).Radius(8).Border(1, tk.Line).Clip();
  auto head = f.Row().Height(28).Padding(10, 0, 10, 0).AlignItems(Align::Center).Background(tk.Chrome);
  edges(head, false, false, false, true, tk.Line);
  head.Add(kit::Overline(f, std::string(title) + " \u00b7 " + std::to_string(n)));
  card.Add(head);
  if (n == 0)
    card.Add(f.Row().Padding(10, 8, 10, 8).Add(f.Text(none).FontSize(12.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0)));
  // The callback adds to the card itself, so the card needs to know nothing about the two kinds of
  // relation.
  for (size_t i = 0; i < n; i++) row(card, i);
  return card;
}

bool drawer::relRow(Element& into, std::string_view key, const std::string& table, const std::string& columns,
                    const std::string& onDelete, const std::string& onUpdate, const std::string& note) {
  // Each row's link has the same key, "open"; the row key, such as "in-0" or "out-0", keeps them
  // apart.
  auto _ = f.Scope(key);
  auto r = f.Column().Padding(10, 8, 10, 8).Gap(3);
  edges(r, false, false, false, true, tk.Line);
  auto top = f.Row().Gap(8).AlignItems(Align::Center).MinWidth(0);
  auto open = f.Row().Key("open").MinWidth(0).Shrink(1).SetRole(Role::Link).Label("Open " + table)
                  .PointerCursor(platform::Cursor::Hand);
  auto ot = f.Text(table).FontSize(12.5f).FontWeight(500).TextColor(tk.Select);
  open.Add(line(ot));
  // Remembered and returned at the end, so that a row is drawn completely in the frame in which it
  // is clicked. Only the table's name is the link, not the whole row.
  bool clicked = open.Clicked();
  top.Add(open);
  // The columns give way before the table's name: the name says where
  // the link goes.
  auto ct = monoText(f, columns, 11.5f).TextColor(tk.Muted);
  top.Add(line(ct).Shrink(1000));
  r.Add(top);
  FontStyle s = mono(11.5f);
  r.Add(f.Rich({Span{"ON DELETE ", tk.Muted}, Span{onDelete, tk.Hide}, Span{"   ON UPDATE ", tk.Muted},
                Span{onUpdate, tk.Hide}})
            .Font(s)
            .Ellipsis()
            .MinWidth(0));
  if (!note.empty()) {
    auto nt = f.Text(note).FontSize(11.5f).TextColor(tk.Muted);
    r.Add(line(nt));
  }
  into.Add(r);
  return clicked;
}

Element drawer::wire() {
  // The connector is 48 wide: 7 for the arrow's box and the remaining 41 for the line.
  auto w = f.Row().Width(48).Shrink(0).AlignItems(Align::Center);
  w.Add(f.Row().Height(1).Grow().Background(tk.LineStrong));
  auto chev = kit::Icon(f, "chevron-right").FontSize(12).TextColor(tk.LineStrong);
  chev.Padding(0);
  // Pulled back over the line's end so that its point ends the line.
  auto box = f.Row().Width(7).Shrink(0).AlignItems(Align::Center);
  // The icon's box is 12 wide and starts 5 to the left of its 7 wide parent, so it ends exactly at
  // the parent's right edge (-5 + 12 = 7) and overlaps the line by 5.
  box.Add(f.Row().Width(12).Shrink(0).Absolute(-5, std::nullopt).Add(chev));
  w.Add(box);
  return w;
}

Element drawer::relations() {
  // Reads from left to right along the keys: tables that point here, this table, tables it points
  // at, with an arrow in each gap.
  auto e = f.Row().Key("relations").Padding(16, 0, 16, 0).AlignItems(Align::Center);
  e.Add(relCard("Referenced by", p.ReferencedBy.size(), "No table points at this one.", [&](Element& body, size_t i) {
    const auto& r = p.ReferencedBy[i];
    // The result holds the position plus one, which leaves 0 free to mean that no row was clicked.
    // References and the inspector's links count the same way.
    if (relRow(body, "in-" + std::to_string(i), r.Table, r.Columns, r.OnDelete, r.OnUpdate, r.Note))
      st.res.Referrer = int(i) + 1;
  }));
  e.Add(wire());
  {
    auto card = f.Column().Width(150).Shrink(0).Padding(10, 14, 10, 14).Gap(4).AlignItems(Align::Center).Radius(8)
                    .Border(1.5f, tk.Select).Background(tk.SelectSoft);
    size_t dot = p.Table.rfind('.');
    std::string name = dot == std::string::npos ? p.Table : p.Table.substr(dot + 1);
    std::string under = dot == std::string::npos ? "this table" : p.Table.substr(0, dot) + " \u00b7 this table";
    card.Add(kit::Icon(f, "table").FontSize(14).TextColor(tk.Select));
    FontStyle s = mono(13);
    s.Weight = 600;
    auto n = f.Text(name, s);
    card.Add(n.Ellipsis().MinWidth(0));
    card.Add(f.Text(under).FontSize(11.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0));
    e.Add(card);
  }
  e.Add(wire());
  e.Add(relCard("References", p.ForeignKeys.size(), "This table points at no other.", [&](Element& body, size_t i) {
    const auto& k = p.ForeignKeys[i];
    // The key's own name always shows in the note line, with the extra note behind it if there is
    // one.
    std::string note = k.Note.empty() ? k.Name : k.Name + " \u00b7 " + k.Note;
    if (relRow(body, "out-" + std::to_string(i), k.Table, k.Columns, k.OnDelete, k.OnUpdate, note))
      st.res.Reference = int(i) + 1;
  }));
  return e;
}

Element drawer::ddlSection() {
  auto e = f.Column().Key("ddl-section").Padding(16, 24, 16, 24).Gap(8);
  auto head = f.Row().Gap(8).AlignItems(Align::Center);
  head.Add(kit::Overline(f, "DDL"));
  if (!p.DDLSource.empty()) {
    auto s = f.Text(p.DDLSource).FontSize(12).TextColor(tk.Muted);
    head.Add(line(s));
  }
  head.Add(f.Spacer());
  if (!p.DDLError.empty()) {
    auto _ = f.Scope("reload-ddl");
    auto b = kit::Button(f, "Try again", {kit::ButtonDefault, true, "refresh"});
    // Asks for the same full reload as the toolbar's button; there is no separate request for the
    // DDL.
    if (b.Clicked()) st.res.Reload = true;
    head.Add(b);
  }
  {
    auto _ = f.Scope("copy-ddl");
    kit::ButtonProps bp{kit::ButtonDefault, true, "copy"};
    // There is nothing to copy while the text is loading, after an error or when it is empty.
    bp.Disabled = p.DDLLoading || !p.DDLError.empty() || p.DDL.empty();
    auto b = kit::Button(f, "Copy DDL", bp);
    if (b.Clicked() && !bp.Disabled) {
      kit::Copied c = kit::CopyText(p.DDL, "", "the DDL");
      // Copying happens here, not in the caller. The result reports success, or hands over the
      // failure message for the caller to show.
      st.res.Copied = c.Ok;
      if (!c.Ok) st.res.CopyFailed = std::move(c.Toast);
    }
    head.Add(b);
  }
  e.Add(head);
  auto box = f.Column().Padding(12).Radius(8).Border(1, tk.Line).Background(tk.Milk);
  // An error takes precedence over loading, and loading over the text, so an old statement is not
  // shown as if it were current.
  if (!p.DDLError.empty()) {
    box.Background(tk.DangerSoft).SetRole(Role::Status);
    auto r = f.Row().Gap(6).AlignItems(Align::Start);
    r.Add(kit::Icon(f, "alert").FontSize(13).TextColor(tk.Danger));
    r.Add(f.Text(p.DDLError).FontSize(12).TextColor(tk.Danger).Grow().Shrink(1).MinWidth(0).Wrap().Selectable());
    box.Add(r);
  } else if (p.DDLLoading) {
    box.Add(f.Text("Reading the DDL\u2026").FontSize(12.5f).TextColor(tk.Muted));
  } else {
    // Highlighting is kept across frames and redone when the text or the theme changes; the spans
    // are made from the theme's tokens, hence the second test, which compares addresses. This
    // cache is separate from prepare(), which does not rebuild when the DDL arrives.
    if (st.ddlSpans.empty() || st.ddlText != p.DDL || st.ddlTk != &tk) {
      st.ddlSpans.clear();
      kit::sqlSpans(tk, p.DDL, st.ddlSpans);
      st.ddlText = p.DDL;
      st.ddlTk = &tk;
    }
    FontStyle s = mono(12.5f);
    // estimate() counts 20 per line of DDL on the strength of this value.
    s.LineHeight = 20;
    auto t = f.Rich(st.ddlSpans).Font(s).TextColor(tk.Hide).Wrap().Selectable().MinWidth(0);
    t.SetRole(Role::Text).Label("DDL of " + p.Table);
    box.Add(t);
  }
  e.Add(box);
  return e;
}

// ---------------------------------------------------------------------------
// The column inspector.

Element drawer::factButton(std::string_view key, std::string_view label, std::string_view access, int style) {
  // The scope ends when the function returns, so each button needs its own key within the facts.
  // The access text names the column, since the visible label may be no more than "Drop".
  auto _ = f.Scope(key);
  kit::ButtonProps bp{kit::ButtonStyle(style), true, ""};
  bp.AccessibleLabel = std::string(access);
  return kit::Button(f, label, bp);
}

Element drawer::inspector(int ci) {
  // The reference stays good for the frame because prepare(), which rebuilds the columns, has
  // already run. The caller has checked that the index is not negative.
  const colRow& c = st.cols()[size_t(ci)];
  // A column that is itself staged as new or dropped takes no further edits here; its staged
  // change can only be taken back.
  bool editable = p.Edit.On && !c.added && !c.dropped;
  // NoAlter takes away the changes of type, nullability and default. Renaming, dropping and
  // setting the next value depend on editable alone and stay available.
  bool alterable = editable && !p.Edit.NoAlter;

  auto panel = f.Column().Key("inspector").Shrink(0).MinHeight(0).Background(tk.Milk)
                   .SetRole(Role::Group).Label("Column inspector");
  // Beside the list, or under it in a compact view.
  if (st.compact) {
    panel.MaxHeight(300).Clip();
    edges(panel, false, true, false, false, tk.Line);
  } else {
    panel.Width(320);
    edges(panel, true, false, false, false, tk.Line);
  }
  // Leaves room for the line at the left edge, which the head's own background would otherwise
  // cover.
  panel.Padding(1, 0, 0, 0);
  auto head = f.Row().Height(38).Shrink(0).Padding(12, 0, 6, 0).Gap(8).AlignItems(Align::Center).Background(tk.Chrome);
  edges(head, false, false, false, true, tk.Line);
  head.Add(kit::Icon(f, "columns").FontSize(14).TextColor(tk.Muted));
  FontStyle ns = mono(13.5f);
  ns.Weight = 600;
  auto name = f.Text(OneLineText(c.Name).first, ns);
  head.Add(line(name));
  if (c.added || c.dropped) {
    FontStyle s;
    s.Size = 11;
    s.Weight = 600;
    s.LetterSpacing = 0.3f;
    head.Add(f.Text(c.added ? "NEW \u00b7 STAGED" : "DROP \u00b7 STAGED", s).TextColor(tk.ButterInk).Shrink(0));
  } else {
    // Only for columns that exist in the table: an added one has no position, and its head says
    // that it is staged.
    head.Add(f.Text("column " + std::to_string(c.n) + " of " + std::to_string(p.Columns.size()))
                 .FontSize(12).TextColor(tk.Muted).Shrink(0));
  }
  head.Add(f.Spacer());
  {
    auto _ = f.Scope("close-inspector");
    kit::ButtonProps bp{kit::ButtonBorderless, true, "close"};
    bp.AccessibleLabel = "Close the inspector";
    auto b = kit::Button(f, "", bp);
    // Kept in the state, so the inspector stays closed in later frames, also when another column
    // is chosen.
    if (b.Clicked()) st.HideInspector = true;
    head.Add(b);
  }
  panel.Add(head);

  auto body = f.ScrollY("body");
  body.Grow().MinHeight(0);
  auto inner = f.Column().Padding(14).Gap(18);
  // The reason appears only while editing is off. The note further down covers the other case,
  // where editing is on but some changes are not offered.
  if (!p.Edit.On && !p.Edit.Why.empty()) {
    auto why = f.Row().Key("why").Radius(5).Border(1, tk.Line).Background(tk.Chrome).Padding(10, 8, 10, 8).Gap(8)
                   .AlignItems(Align::Start);
    why.Add(kit::Icon(f, "lock").FontSize(14).TextColor(tk.Muted));
    why.Add(f.Text(p.Edit.Why).FontSize(12.5f).Wrap().MinWidth(0).Shrink(1).Grow());
    inner.Add(why);
  }
  facts(inner, c, editable, alterable);
  if (editable && p.Edit.NoAlter && !p.Edit.Note.empty())
    inner.Add(f.Text(p.Edit.Note).FontSize(12).TextColor(tk.Muted).Wrap().MinWidth(0));
  stagedOn(inner, c);
  partOf(inner, c);
  body.Add(inner);
  panel.Add(body);

  // The footer appears under the same condition as the edit buttons and stays outside the
  // scrolling body, so it remains in sight when the facts are long.
  if (editable) {
    auto foot = f.Row().Shrink(0).Padding(14, 8, 14, 8).Gap(8).AlignItems(Align::Center);
    edges(foot, false, true, false, false, tk.Line);
    {
      auto _ = f.Scope("drop-column");
      kit::ButtonProps bp{kit::ButtonDefault, true, "minus"};
      bp.AccessibleLabel = "Drop column " + c.Name;
      auto b = kit::Button(f, "Drop column", bp);
      if (b.Clicked()) ask(kit::EditDropColumn, c.Name);
      foot.Add(b);
    }
    foot.Add(f.Spacer());
    auto t = f.Text("Staged for review, not run.").FontSize(12).TextColor(tk.Muted);
    foot.Add(line(t));
    panel.Add(foot);
  }
  return panel;
}

// Lists the column's properties, each as a label, a value and an optional action. A staged value
// is shown over the one in the database, and the buttons only ask for an edit; the new value
// appears once the caller passes it back in the props.
void drawer::facts(Element& into, const colRow& c, bool editable, bool alterable) {
  auto grid = f.Column().Key("facts").Gap(10);
  // Adds one line to the grid. The label has a fixed width so that the values start at the same
  // place; the value may shrink but the action may not.
  auto fact = [&](std::string_view label, Element value, std::optional<Element> action) {
    auto r = f.Row().Gap(10).AlignItems(Align::Center).MinHeight(24);
    FontStyle s;
    s.Size = 12;
    s.Weight = 500;
    r.Add(f.Row().Width(60).Shrink(0).Add(f.Text(label, s).TextColor(tk.Muted).Ellipsis().MinWidth(0)));
    value.Grow().Shrink(1).MinWidth(0);
    r.Add(value);
    if (action) r.Add(action->Shrink(0));
    grid.Add(r);
  };
  auto valueCell = [&](std::string_view v) {
    auto box = f.Row().MinWidth(0);
    auto t = monoText(f, v, 12.5f);
    line(t);
    // The value may be cut to fit the panel, so the tip gives the full text.
    kit::Tip(f, t, v);
    box.Add(t);
    return box;
  };
  auto muted = [&](std::string_view v) {
    return f.Row().MinWidth(0).Add(f.Text(v).FontSize(12.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0));
  };
  auto actions = [&]() { return f.Row().Gap(4).JustifyContent(platform::Justify::End); };
  // Identity, auto increment and generated columns get their values from the database, so the
  // buttons for a default are withheld from them.
  bool identity = !numberedBy(c.Identity).empty() || c.Identity == "generated";

  // Name
  {
    auto v = c.rename.empty() ? valueCell(OneLineText(c.Name).first)
                             : f.Row().MinWidth(0).Add(changed(f, tk, OneLineText(c.Name).first, OneLineText(c.rename).first, true));
    std::optional<Element> a;
    if (editable) {
      auto b = factButton("rename", "Rename\u2026", "Rename column " + c.Name);
      // Requests name the column by its present name, even when a rename is already staged for it.
      if (b.Clicked()) ask(kit::EditRenameColumn, c.Name);
      a = actions().Add(b);
    }
    fact("Name", v, a);
  }
  // Type
  {
    auto v = c.typeTo.empty() ? valueCell(c.Type) : f.Row().MinWidth(0).Add(changed(f, tk, c.Type, c.typeTo, true));
    std::optional<Element> a;
    if (alterable) {
      auto b = factButton("type", "Change\u2026", "Change the type of " + c.Name);
      if (b.Clicked()) ask(kit::EditColumnType, c.Name);
      a = actions().Add(b);
    }
    fact("Type", v, a);
  }
  // Null
  {
    // A staged change wins over the column's own state: a nullable column with nullTo 2 reads NOT
    // NULL.
    bool nullable = c.nullTo ? c.nullTo == 1 : c.Nullable;
    // Without the right to alter, and for generated columns, the state is plain text instead of a
    // switch.
    if (!alterable || c.Identity == "generated") {
      auto t = f.Text(nullable ? "NULL allowed" : "NOT NULL").FontSize(12.5f);
      if (c.nullTo) t.TextColor(tk.ButterInk).FontWeight(600);
      fact("Null", f.Row().MinWidth(0).Add(t), std::nullopt);
    } else {
      auto _ = f.Scope("null");
      // The position in the segment list: 0 is "NULL allowed", 1 is "NOT NULL".
      int chosen = nullable ? 0 : 1;
      int was = chosen;
      auto seg = kit::SegmentedSmall(f, "Nullability of " + c.Name, &chosen, {{"NULL allowed"}, {"NOT NULL"}});
      // chosen is a local copy that differs from was only in the frame of a click, so one click
      // sends one request. Moving to "NULL allowed" means dropping the NOT NULL rule.
      if (chosen != was) ask(chosen == 0 ? kit::EditDropNotNull : kit::EditSetNotNull, c.Name);
      fact("Null", f.Row().MinWidth(0).Add(seg), std::nullopt);
    }
  }
  // Default
  {
    Element v;
    if (c.defSet) v = f.Row().MinWidth(0).Add(changed(f, tk, c.Default, c.defTo.empty() ? "none" : c.defTo, true));
    else if (std::string note = numberedBy(c.Identity); !note.empty()) v = muted(note);
    else if (c.Identity == "generated") v = valueCell("generated: " + c.Default);
    else if (!c.Default.empty()) v = valueCell(c.Default);
    else v = muted("none");
    std::optional<Element> a;
    if (alterable && !identity) {
      auto row = actions();
      auto b = factButton("set-default", "Set\u2026", "Set the default of " + c.Name);
      if (b.Clicked()) ask(kit::EditSetDefault, c.Name);
      row.Add(b);
      // Dropping is offered only when the column has a default to drop.
      if (!c.Default.empty()) {
        auto d = factButton("drop-default", "Drop", "Drop the default of " + c.Name, kit::ButtonBorderless);
        if (d.Clicked()) ask(kit::EditDropDefault, c.Name);
        row.Add(d);
      }
      a = row;
    }
    fact("Default", v, a);
  }
  // Next
  if (p.Counter.Column == c.Name && !c.added) {
    Element v;
    // In order: a staged next value beside the current one, the wait for the counter, a failed
    // read with its reason in the tip, and finally the value as read.
    if (!c.nextTo.empty()) v = f.Row().MinWidth(0).Add(changed(f, tk, p.Counter.Next, c.nextTo, true));
    else if (p.Counter.Loading) v = muted("Reading\u2026");
    else if (!p.Counter.Err.empty()) {
      v = muted("Could not be read");
      kit::Tip(f, v, p.Counter.Err);
    } else v = valueCell(p.Counter.Next);
    std::optional<Element> a;
    // The next value can be set only after the current one has been read without an error.
    if (editable && !p.Counter.Loading && p.Counter.Err.empty()) {
      auto b = factButton("set-next", "Set\u2026", "Set the next value of " + c.Name);
      if (b.Clicked()) ask(kit::EditNextValue, c.Name);
      a = actions().Add(b);
    }
    fact("Next", v, a);
  }
  // Comment
  {
    // The whole comment, up to what a pane can show.
    const std::string& whole = c.n > 0 && size_t(c.n) <= p.Columns.size() ? p.Columns[size_t(c.n) - 1].Comment : c.Comment;
    // c.n counts from 1, so column 2 reads the comment of p.Columns[1]; an added column has n 0
    // and falls back to its own. The text is bounded before it is laid out, so a huge comment does
    // not burden the panel.
    Element v = whole.empty() ? muted("none")
                              : f.Row().MinWidth(0).Add(f.Text(kit::BoundedText(whole, kit::LongTextBytes))
                                                            .FontSize(12.5f).Wrap().Selectable().MinWidth(0).Shrink(1));
    fact("Comment", v, std::nullopt);
  }
  into.Add(grid);
}

// Shows a card for each staged change on the column, superseded ones too: two staged type changes
// give two cards, though the facts show only the later type.
void drawer::stagedOn(Element& into, const colRow& c) {
  if (c.staged.empty()) return;
  auto box = f.Column().Key("staged-on").Gap(8);
  box.Add(kit::Overline(f, c.added ? "Staged statement" : "Staged on this column"));
  for (int k : c.staged) {
    // The positions come from the prepared columns and the changes from the props, so a position
    // that does not fit is skipped instead of read.
    if (k < 0 || size_t(k) >= p.Staged.size()) continue;
    const StructureStaged& s = p.Staged[size_t(k)];
    // Keyed by ID and not by position, so a button keeps its identity when another change is
    // removed.
    auto _ = f.Scope(s.ID);
    auto b = f.Column().Radius(8).Border(1, tk.Butter).Background(tk.ButterSoft).Padding(10, 8, 10, 8).Gap(6);
    b.Add(kit::sqlText(f, tk, kit::sqlSpans(tk, s.SQL)).Wrap().MinWidth(0));
    auto r = f.Row().Gap(8).AlignItems(Align::Center);
    if (s.Destructive) {
      auto t = f.Text("Destroys the column's data").FontSize(11.5f).FontWeight(600).TextColor(tk.Danger);
      r.Add(line(t));
    }
    r.Add(f.Spacer());
    {
      auto __ = f.Scope("unstage");
      kit::ButtonProps bp{kit::ButtonDefault, true, "undo"};
      bp.AccessibleLabel = "Unstage " + s.SQL;
      auto u = kit::Button(f, "Unstage", bp);
      if (u.Clicked()) ask(kit::EditUnstage, s.ID);
      r.Add(u);
    }
    b.Add(r);
    box.Add(b);
  }
  if (c.added)
    box.Add(f.Text("Not in the database yet. Unstage it, then add it again to change it.").FontSize(12)
                .TextColor(tk.Muted).Wrap().MinWidth(0));
  into.Add(box);
}

// Lists what the column takes part in, as found in the props, so staged indexes do not appear. For
// status in the model test's table that is an index, a unique index and the check status_ok. An
// added column is in none of them and gets no list.
void drawer::partOf(Element& into, const colRow& c) {
  if (c.added) return;
  struct entry {
    std::string kind, name, detail;
    // sec is the section to scroll to. fk is the foreign key's position plus one, or 0 for entries
    // that are not foreign keys.
    int sec = 0, fk = 0;
  };
  std::vector<entry> es;
  auto has = [&](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), c.Name) != v.end(); };
  for (const auto& x : p.Indexes)
    if (has(x.Cols))
      es.push_back({x.Note == "primary key" ? "Primary key" : x.Unique ? "Unique" : "Index", x.Name, x.Columns, 1, 0});
  for (size_t i = 0; i < p.ForeignKeys.size(); i++) {
    const auto& k = p.ForeignKeys[i];
    // The link is named after the table the key points at; the key's own name goes into the
    // detail.
    if (has(k.Cols)) es.push_back({"Key to", k.Table, k.Columns + " \u00b7 " + k.Name, 2, int(i) + 1});
  }
  for (const auto& k : p.Checks)
    if (has(k.Cols)) es.push_back({"Check", k.Name, k.Expr, 3, 0});
  auto box = f.Column().Key("part-of").Gap(8);
  box.Add(kit::Overline(f, "Part of"));
  if (es.empty()) {
    box.Add(f.Text("No key, index or check.").FontSize(12.5f).TextColor(tk.Muted));
    into.Add(box);
    return;
  }
  auto list = f.Column();
  edges(list, false, true, false, false, tk.Line);
  for (size_t i = 0; i < es.size(); i++) {
    const entry& e = es[i];
    // Keyed by position, because an index and a check may bear the same name.
    auto _ = f.Scope(uint64_t(i));
    auto r = f.Row().Padding(0, 7, 0, 7).Gap(8).AlignItems(Align::Start);
    edges(r, false, false, false, true, tk.Line);
    r.Add(f.Row().Width(70).Shrink(0).Add(
        f.Text(e.kind).FontSize(11.5f).FontWeight(500).TextColor(tk.Muted).Ellipsis().MinWidth(0)));
    auto col = f.Column().Gap(2).Grow().MinWidth(0).Shrink(1);
    auto go = f.Row().Key("go").SetRole(Role::Link).Label((e.fk ? "Open " : "Show ") + e.name)
                  .PointerCursor(platform::Cursor::Hand).MinWidth(0);
    auto gt = f.Text(e.name).FontSize(12.5f).FontWeight(500).TextColor(tk.Select);
    go.Add(line(gt));
    // A foreign key reports the same Reference as a click in the relations card. The others scroll
    // to their section without setting a jump, so the highlighted link simply follows the scroll
    // position.
    if (go.Clicked()) {
      if (e.fk) st.res.Reference = e.fk;
      else if (int s = st.starts()[size_t(e.sec)]; s >= 0) st.List.toTop = size_t(s);
    }
    col.Add(go);
    auto d = monoText(f, e.detail, 11.5f).TextColor(tk.Muted);
    line(d);
    kit::Tip(f, d, e.detail);
    col.Add(d);
    r.Add(col);
    list.Add(r);
  }
  box.Add(list);
  into.Add(box);
}

}  // namespace

std::string stagedText(size_t n, std::string_view table) {
  return std::to_string(n) + " structure " + (n == 1 ? "change" : "changes") + " staged for " + std::string(table);
}

// Depends on the enum keeping the kinds from StagedAddColumn to StagedDefault next to each other;
// StagedNextValue lies outside that run and is tested on its own.
bool columnChange(StagedKind k) { return (k >= StagedAddColumn && k <= StagedDefault) || k == StagedNextValue; }

std::string headText(const StructureState& st, const StructureProps& p, int sec) {
  // Relations show incoming and outgoing keys separately and not as one count.
  if (sec == 2)
    return "Relations \u00b7 " + std::to_string(p.ReferencedBy.size()) + " in, " + std::to_string(p.ForeignKeys.size()) +
           " out";
  // For columns the number leaves out the added ones, which follow on their own: a table of four
  // with one add and one drop reads "4, 1 added, 1 dropped".
  std::string t = std::string(SectionNames[size_t(sec)]) + " \u00b7 " + std::to_string(st.counts()[size_t(sec)]);
  if (sec == 0) {
    int added = 0, dropped = 0;
    for (const auto& c : st.cols()) {
      added += c.added;
      dropped += c.dropped;
    }
    // A part that is zero is left out, so an unchanged table shows the bare count.
    if (added) t += ", " + std::to_string(added) + " added";
    if (dropped) t += ", " + std::to_string(dropped) + " dropped";
  }
  return t;
}

// Call once per frame. The result is valid for that frame only: the next call clears it before
// drawing, so the caller has to act on a request when it is returned.
StructureResult StructureView(Frame& f, Element& parent, StructureState& st, const StructureProps& p) {
  drawer d(f, st, p);
  d.frame(parent);
  return st.res;
}

}  // namespace bexlune::ui::structure
