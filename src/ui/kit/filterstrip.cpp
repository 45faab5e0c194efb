/*
 * Draws a table's WHERE filters as a strip and reports edits without applying them itself. A frame
 * first brings the shared FilterStripState in line with the current columns and filters, then
 * builds either the raw field or as many chips as the last laid-out width allows, then the editor
 * popover on its chip or button. An edit comes back as a whole new filter list, and the editor
 * stays open after Apply for the caller to close with Done or keep with Refuse. Menu choices take
 * effect once the row is built, so FilterStripLines, called after FilterStrip, shows them in the
 * same frame.
 */
#include "ui/kit/filterstrip.h"

#include <algorithm>
#include <utility>

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/copy.h"
#include "ui/kit/icons.h"
#include "ui/kit/tabbar.h"
#include "ui/platform/controls.h"
#include "ui/platform/text.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::MenuItem;
using platform::Role;

// opOptions builds the editor's drop-down from this list, so an operator left out here can't be
// chosen there.
const std::vector<Operator> FilterOps = {Operator::Eq, Operator::Ne,     Operator::Lt,        Operator::Gt,     Operator::Like,
                                         Operator::In, Operator::IsNull, Operator::IsNotNull, Operator::Between};

// In raw mode there is no chip editor to open, so the request only asks the next frame to focus
// the raw field.
void FilterStripState::Add(std::string column) {
  if (Raw) {
    focusRaw = true;
    return;
  }
  editing = true;
  // The state doesn't know how many filters there are. sync turns -1 into that count on the next
  // frame, and an index equal to the count means a filter to append.
  at = -1;
  draft = {std::move(column), Operator::Eq, "", ""};
  err.clear();
  fresh = true;
  more = false;
}

// Works on a copy, so the caller's filter stays as it is until Apply reports a new list. `index`
// is the place in the list passed to FilterStrip. Clearing `more` closes the overflow list when
// the click came from a chip inside it.
void FilterStripState::Edit(int index, Filter f) {
  editing = true;
  at = index;
  draft = std::move(f);
  err.clear();
  fresh = true;
  more = false;
}

// The draft may stay behind, since Add and Edit both overwrite it on the next opening.
void FilterStripState::Close() {
  editing = false;
  more = false;
  err.clear();
}

namespace {

// Compares plain ASCII bytes, so no byte of a multi-byte UTF-8 character counts as blank and the
// signedness of char doesn't matter.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Copies word by word and puts a space only before a second or later word, which drops blanks at
// both ends. An all-blank value gives an empty string.
std::string collapse(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && blank(v[i])) i++;
    size_t s = i;
    while (i < v.size() && !blank(v[i])) i++;
    // Trailing blanks end the outer loop with an empty word, which must not add a space.
    if (i > s) {
      if (!out.empty()) out += ' ';
      out.append(v.substr(s, i - s));
    }
  }
  return out;
}

// Used only to tell whether the raw condition has any text; the condition itself is kept as typed.
std::string trimmed(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && blank(v[a])) a++;
  while (b > a && blank(v[b - 1])) b--;
  return std::string(v.substr(a, b - a));
}

// Chip widths are measured in this style, so it has to match the font the chips are drawn in, or
// the fitting and the tooltips go wrong.
platform::FontStyle monoStyle() {
  platform::FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = 12;
  s.Features = "liga=0,calt=0,tnum";
  return s;
}

// Measures a text once and then answers from the cache. The "m" keeps these keys apart from
// uiWidth's, which start with a digit.
float monoWidth(FilterStripState& st, const std::string& text) {
  std::string key = "m" + text;
  if (auto it = st.widths.find(key); it != st.widths.end()) return it->second;
  float w = platform::MeasureWidth(monoStyle(), text);
  st.widths.emplace(std::move(key), w);
  return w;
}

// Shares the cache with monoWidth under keys such as "13/500+6 more". Size and weight are cut to
// whole numbers in the key, so pass whole values.
float uiWidth(FilterStripState& st, float size, float weight, const std::string& text) {
  std::string key = std::to_string(int(size)) + "/" + std::to_string(int(weight)) + text;
  if (auto it = st.widths.find(key); it != st.widths.end()) return it->second;
  platform::FontStyle s;
  s.Size = size;
  s.Weight = weight;
  float w = platform::MeasureWidth(s, text);
  st.widths.emplace(std::move(key), w);
  return w;
}

// Runs before anything reads the state, because the caller may have changed the columns or filters
// since the last frame.
void sync(Frame& f, FilterStripState& st, const std::vector<std::string>& columns, const std::vector<Filter>& filters) {
  // The options are rebuilt only when the column names differ from the copy kept last time, not on
  // each frame.
  if (columns != st.colsSrc) {
    st.colsSrc = columns;
    st.cols.clear();
    for (const std::string& c : columns) st.cols.push_back({.Value = c, .Label = c});
  }
  float zoom = f.Prefs().TextScale * f.Prefs().DeviceScale;
  if (zoom == 0) zoom = 1;
  // Cached widths hold for one scale only. The size limit keeps the map from growing with every
  // value ever shown; it is tested here, so one frame may go past it.
  if (zoom != st.zoom || st.widths.size() > 256) {
    st.zoom = zoom;
    st.widths.clear();
  }
  if (st.editing) {
    const int n = int(filters.size());
    if (st.at < 0) st.at = n;
    // An index equal to the count is a new filter and stays open. Beyond it the edited filter is
    // gone: with 2 filters left, index 3 closes the editor.
    if (st.at > n) st.editing = false;
    if (st.draft.Column.empty()) st.draft.Column = defaultFilterColumn(filters, columns);
  }
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid across frames.
const std::vector<Option<Operator>>& opOptions() {
  static const std::vector<Option<Operator>> ops = [] {
    std::vector<Option<Operator>> v;
    for (Operator o : FilterOps) v.push_back({.Value = o, .Label = std::string(browse::String(o))});
    return v;
  }();
  return ops;
}

// The message doubles as the row's accessible label. Callers set the padding again to suit their
// place: none in the editor, which has its own.
Element errorLine(Frame& f, std::string_view key, std::string_view text) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Key(key).Gap(6).Padding(12, 0, 12, 6).AlignItems(Align::Start).SetRole(Role::Status).Label(text);
  row.Add(Icon(f, "alert").FontSize(13).TextColor(tk.Danger));
  row.Add(f.Text(text).FontSize(12).TextColor(tk.Danger).Wrap().Grow().Shrink(1).MinWidth(0));
  return row;
}

// Clicks are handed back rather than acted on, since their meaning depends on the place: a chip in
// the strip toggles its editor, one in the overflow list opens it.
struct chipOut {
  Element el;
  bool edit = false;
  bool remove = false;
};

// `maxW` caps the chip only in the strip; in the list it grows to the row's width. The border is
// there in both states, transparent while closed, so that opening the editor doesn't shift the
// text.
chipOut chip(Frame& f, FilterStripState& st, std::string_view key, const Filter& flt, float maxW, bool inList,
             bool open) {
  const auto& tk = theme::Of(f);
  const std::string text = chipText(flt);
  auto c = f.Row().Key(key).Height(26).Padding(0, 0, 2, 0).AlignItems(Align::Center).Radius(5).MinWidth(0).Shrink(1)
               .Border(1, open ? tk.Select : platform::WithAlpha(tk.Select, 0));
  if (inList) c.Grow();
  else c.MaxWidth(maxW);
  auto scope = f.Scope(c.Id());
  auto edit = f.Row().Key("edit").Height(26).Padding(8, 0, 4, 0).Radius(5).Shrink(1).Grow().MinWidth(0)
                  .AlignItems(Align::Center).SetRole(Role::Button).Label("Edit filter: " + text)
                  .PointerCursor(platform::Cursor::Hand);
  bool hot = edit.Hovered() && !open;
  c.Background(hot ? platform::Mix(tk.SelectSoft, tk.Select, 0.14f) : tk.SelectSoft);
  edit.Add(Mono(f, text).TextColor(tk.Hide).Ellipsis().MinWidth(0).Shrink(1));
  // In the strip the tooltip appears only when the text is cut: a text 250 wide needs 288 with its
  // padding, more than ChipMax.
  if (inList || maxW < monoWidth(st, text) + ChipPad) Tip(f, edit, text);
  chipOut out;
  out.edit = edit.Clicked();
  auto x = Button(f, "", {.Style = ButtonBorderless, .Small = true, .Icon = "close",
                          .AccessibleLabel = "Remove filter on " + flt.Column});
  x.Key("x");
  out.remove = x.Clicked();
  c.Add({edit, x});
  out.el = c;
  return out;
}

// Leaves `fs` alone, as the caller owns the list and may refuse the change. An index past the end
// returns a plain copy.
std::vector<Filter> without(const std::vector<Filter>& fs, size_t i) {
  auto out = fs;
  if (i < out.size()) out.erase(out.begin() + long(i));
  return out;
}

}  // namespace

// For display only; the filter keeps its value as typed. The quotes keep a chip on an empty value
// from ending at its operator.
std::string shownValue(std::string_view v) {
  std::string s = collapse(v);
  return s.empty() ? "''" : s;
}

// Also the text that is measured for fitting and used in the chip's accessible label. Values left
// over on an operator that takes none are not shown.
std::string chipText(const Filter& f) {
  const std::string op(browse::String(f.Op));
  if (f.Op == Operator::Between) return f.Column + " " + op + " " + shownValue(f.Value) + " \u2026 " + shownValue(f.To);
  if (!browse::TakesValue(f.Op)) return f.Column + " " + op;
  return f.Column + " " + op + " " + shownValue(f.Value);
}

std::string defaultFilterColumn(const std::vector<Filter>& filters, const std::vector<std::string>& columns) {
  if (!filters.empty()) return filters.back().Column;
  return columns.empty() ? std::string() : columns.front();
}

// Runs on Apply, not while editing, so switching the operator to IS NULL and back keeps what was
// typed.
Filter cleanDraft(Filter f) {
  if (!browse::TakesValue(f.Op)) {
    f.Value.clear();
    f.To.clear();
  } else if (f.Op != Operator::Between) {
    f.To.clear();
  }
  return f;
}

std::string pluralFilters(int n) { return std::to_string(n) + " more " + (n == 1 ? "filter" : "filters"); }

// Stops at the first chip that doesn't fit whole, even if a later one is narrower, so the hidden
// chips are exactly those from index Shown on. With moreText 50 and room 452, chips of 100, 100
// and 260 need 504; the sum starts at 104, two chips bring it to 316, and the third is squeezed
// into 452 - 316 - 6 = 130.
chipFit fitChips(float room, const std::vector<float>& chips, float moreText) {
  chipFit out;
  const int n = int(chips.size());
  float all = AddRoom;
  for (float c : chips) all += c + ChipGap;
  if (all <= room) {
    out.Shown = n;
    return out;
  }
  // Once not everything fits, the overflow button's room is set aside before any chip is placed.
  float r = moreText + 20 + 2 + 6 + AddRoom;
  for (int i = 0; i < n; i++) {
    float c = chips[size_t(i)];
    if (r + c + ChipGap <= room) {
      r += c + ChipGap;
      out.Shown++;
      continue;
    }
    if (room - r - ChipGap >= SqueezeMin) {
      out.Squeezed = room - r - ChipGap;
      out.Shown++;
    }
    break;
  }
  // Stays false when the squeezed chip is the last one, as nothing is hidden then.
  out.Overflow = out.Shown < n;
  return out;
}

FilterStripResult FilterStrip(Frame& f, Element& into, FilterStripState& st, const std::vector<std::string>& columns,
                              const std::vector<Filter>& filters, std::string_view, std::string_view) {
  const auto& tk = theme::Of(f);
  FilterStripResult res;
  // Every edit reports the complete list, not a difference. A second call in the same frame
  // replaces the first one's list.
  auto change = [&](std::vector<Filter> v) {
    res.Changed = true;
    res.Filters = std::move(v);
    f.Redraw();
  };
  sync(f, st, columns, filters);
  auto row = f.Row().Key("filter-strip").Grow().Shrink(1).MinWidth(0).Gap(6).AlignItems(Align::Center);
  auto scope = f.Scope(row.Id());
  // The fitting below needs a width that only a finished layout can give, so a changed width asks
  // for another frame.
  if (float w = row.LastRect().W; w > 0 && w != st.laidW) {
    st.laidW = w;
    f.Redraw();
  }

  // The WHERE menu.
  auto where = KeywordButton(f, "WHERE");
  where.Key("where");
  Tip(f, where, "Add filter, Raw WHERE, Show SQL, Copy WHERE, Clear filters");
  const bool rawText = st.Raw && !trimmed(st.RawWhere).empty();
  std::vector<MenuItem> items = {MenuItem::Action("Add filter"),
                                 MenuItem::Action(st.Raw ? "Back to row filters" : "Edit as raw WHERE"),
                                 MenuItem::Action(st.ShowSQL ? "Hide SQL" : "Show SQL"),
                                 MenuItem::Action("Copy WHERE"), MenuItem::Separator(),
                                 MenuItem::Action("Clear filters")};
  // These indices follow the order of `items`, with the separator counted as 4. A raw condition of
  // blanks alone can be cleared but, with no filters, not copied.
  items[2].Disabled = st.Raw;
  items[3].Disabled = filters.empty() && !rawText;
  items[5].Disabled = filters.empty() && !(st.Raw && !st.RawWhere.empty());
  std::string chosen = DropMenu(f, where, "menu", items);
  // The choice is only noted here and carried out after the row is built, so the mode can't change
  // halfway through drawing.
  if (chosen == "Add filter") st.pick = wherePick::Add;
  else if (chosen == "Back to row filters" || chosen == "Edit as raw WHERE") st.pick = wherePick::Raw;
  else if (chosen == "Show SQL" || chosen == "Hide SQL") st.pick = wherePick::ShowSQL;
  else if (chosen == "Copy WHERE") st.pick = wherePick::CopyWhere;
  else if (chosen == "Clear filters") st.pick = wherePick::Clear;
  if (!chosen.empty()) f.Redraw();
  row.Add(where);

  if (st.Raw) {
    // The raw condition.
    auto in = f.TextInput("raw", st.RawWhere, "a condition, as after WHERE");
    in.El.Font(monoStyle()).Height(26).Grow().Shrink(1).MinWidth(60).Label("Raw WHERE").Bind(st.rawField);
    styleInput(f, in.El, in.El.Focused());
    // Cleared at once, or the field would grab the focus again on each frame.
    if (st.focusRaw) {
      st.focusRaw = false;
      in.El.Focus();
    }
    auto apply = Button(f, "Apply", {.Style = ButtonPrimary});
    apply.Key("apply");
    // The condition itself stays in the state, where the caller reads it; the filters go back
    // unchanged just to signal that something is to be applied.
    if (in.Submitted || apply.Clicked()) {
      st.err.clear();
      change(filters);
    }
    row.Add({in.El, apply});
  } else {
    // The chips.
    auto chips = f.Row().Key("chips").Grow().Shrink(1).MinWidth(0).Gap(6).AlignItems(Align::Center).Clip();
    auto cs = f.Scope(chips.Id());
    float room = st.laidW;
    // Before the first layout the whole frame's width stands in, and another frame is requested to
    // correct it.
    if (room <= 0) {
      room = f.Size().X;
      f.Redraw();
    }
    room -= keywordWidth(f, "WHERE") + 6;
    std::vector<float> widths;
    widths.reserve(filters.size());
    for (const Filter& flt : filters) widths.push_back(std::min(ChipMax, ChipPad + monoWidth(st, chipText(flt))));
    // Measured with the full count, because how many are hidden is known only after fitting.
    const std::string total = "+" + std::to_string(filters.size()) + " more";
    chipFit fit = fitChips(room, widths, uiWidth(st, 13, 500, total));
    // Otherwise the list would pop open by itself when the strip narrows again.
    if (!fit.Overflow) st.more = false;
    const int n = int(filters.size());
    Element anchor;
    bool anchored = false;
    for (int i = 0; i < fit.Shown; i++) {
      bool open = st.editing && st.at == i;
      float maxW = (i == fit.Shown - 1 && fit.Squeezed > 0) ? fit.Squeezed : ChipMax;
      chipOut c = chip(f, st, "chip-" + std::to_string(i), filters[size_t(i)], maxW, false, open);
      if (c.edit) {
        if (open) st.Close();
        else st.Edit(i, filters[size_t(i)]);
        f.Redraw();
      }
      if (c.remove) change(without(filters, size_t(i)));
      if (st.editing && st.at == i) anchor = c.el, anchored = true;
      chips.Add(c.el);
    }
    if (fit.Overflow) {
      const int hidden = n - fit.Shown;
      auto more = Button(f, "+" + std::to_string(hidden) + " more",
                         {.Style = ButtonBorderless, .AccessibleLabel = pluralFilters(hidden)});
      more.Key("more").Shrink(0);
      // The editor of a hidden chip hangs from this same button, so opening the list closes it.
      if (more.Clicked()) {
        st.more = !st.more;
        st.editing = false;
        f.Redraw();
      }
      // A hidden chip has no place of its own in the strip, so its editor is anchored to the
      // overflow button.
      if (st.editing && st.at >= fit.Shown && st.at < n) anchor = more, anchored = true;
      chips.Add(more);
      if (st.more) {
        auto list = f.Column().Key("more-list").Width(392).Padding(6).Gap(4).Radius(8).Background(tk.Raised);
        tk.ShadowPopover.On(list);
        auto ls = f.Scope(list.Id());
        for (int i = fit.Shown; i < n; i++) {
          chipOut c = chip(f, st, "hidden-" + std::to_string(i), filters[size_t(i)], ChipMax, true, false);
          if (c.edit) {
            st.Edit(i, filters[size_t(i)]);
            f.Redraw();
          }
          if (c.remove) change(without(filters, size_t(i)));
          list.Add(c.el);
        }
        bool open = true;
        f.Popover(more, &open, list, platform::Placement::Below, 6);
        if (!open) st.more = false;
      }
    }
    auto add = Button(f, filters.empty() ? "Filter" : "",
                      {.Style = ButtonBorderless, .Icon = "plus", .AccessibleLabel = "Add filter"});
    add.Key("add").Shrink(0);
    Tip(f, add, "Add filter (Ctrl+Shift+F)");
    // A second click closes the editor of a new filter, but while an existing filter is being
    // edited it switches to a new one.
    if (add.Clicked()) {
      if (st.editing && st.at >= n) st.Close();
      else st.Add(defaultFilterColumn(filters, columns));
      f.Redraw();
    }
    if (st.editing && st.at >= n) anchor = add, anchored = true;
    chips.Add(add);
    row.Add(chips);

    // The editor, anchored to its chip, the overflow button or the add button.
    if (st.editing && anchored) {
      // A chip clicked in this frame has replaced the draft since the first call, so an empty
      // column is filled in before the drop-down reads it.
      sync(f, st, columns, filters);
      auto pop = f.Column().Key("filter-editor").Width(392).Padding(12).Gap(8).Radius(8).Background(tk.Raised)
                     .SetRole(Role::Dialog).Label("Edit filter");
      tk.ShadowPopover.On(pop);
      auto ps = f.Scope(pop.Id());
      // Taken once, so only the editor's first frame sets the focus and later frames leave it
      // where the user moved it.
      const bool fresh = std::exchange(st.fresh, false);
      auto pick = f.Row().Key("pick").Gap(6).AlignItems(Align::Center);
      // Each drop-down keeps its state under its own scope.
      Element col, op;
      {
        auto k = f.Scope("col");
        col = Select(f, "Filter column", &st.draft.Column, st.cols);
      }
      {
        auto k = f.Scope("op");
        op = Select(f, "Filter operator", &st.draft.Op, opOptions());
      }
      col.Grow().MinWidth(0);
      op.Width(124).Shrink(0);
      pick.Add({col, op});
      pop.Add(pick);
      bool submit = false;
      // Edits the draft in place. Enter in either field of a BETWEEN sets the shared `submit`, the
      // same as clicking Apply.
      auto valueField = [&](std::string_view key, std::string& v, std::string label, bool first) {
        auto in = f.TextInput(key, v);
        in.El.Font(monoStyle()).Height(26).Grow().MinWidth(60).Label(label);
        styleInput(f, in.El, in.El.Focused());
        if (first && fresh) in.El.Focus();
        if (in.Submitted) submit = true;
        return in.El;
      };
      if (st.draft.Op == Operator::Between) {
        auto between = f.Row().Key("between").Gap(6).AlignItems(Align::Center);
        between.Add(valueField("value", st.draft.Value, st.draft.Column + " from", true));
        between.Add(f.Text("and").FontSize(12).TextColor(tk.Muted).Shrink(0));
        between.Add(valueField("to", st.draft.To, st.draft.Column + " to", false));
        pop.Add(between);
      } else if (!browse::TakesValue(st.draft.Op)) {
        pop.Add(f.Text("Takes no value.").FontSize(12).TextColor(tk.Muted));
      } else {
        auto one = f.Row().Key("one");
        one.Add(valueField("value", st.draft.Value, st.draft.Column + " value", true));
        pop.Add(one);
      }
      if (!st.err.empty()) pop.Add(errorLine(f, "error", st.err).Padding(0));
      auto buttons = f.Row().Key("buttons").Gap(8).AlignItems(Align::Center);
      bool remove = false;
      if (st.at < n) {
        auto rm = Button(f, "Remove", {.Style = ButtonDefault});
        rm.Key("remove");
        remove = rm.Clicked();
        buttons.Add(rm);
      }
      buttons.Add(f.Spacer());
      auto apply = Button(f, "Apply", {.Style = ButtonPrimary});
      apply.Key("apply");
      // With no value field to focus, the focus goes to Apply instead.
      if (fresh && !browse::TakesValue(st.draft.Op)) apply.Focus();
      buttons.Add(apply);
      pop.Add(buttons);
      if (remove) {
        st.err.clear();
        change(without(filters, size_t(st.at)));
      } else if (submit || apply.Clicked()) {
        // Builds a new list: with 2 filters, index 1 replaces the second and index 2 appends a
        // third.
        auto next = filters;
        Filter d = cleanDraft(st.draft);
        if (st.at < n) next[size_t(st.at)] = d;
        else next.push_back(d);
        st.err.clear();
        change(std::move(next));
      }
      bool open = true;
      f.Popover(anchor, &open, pop, platform::Placement::Below, 6);
      // Dismissing the popover drops the draft without reporting a change.
      if (!open) {
        st.editing = false;
        st.err.clear();
      }
    }
  }

  // A menu choice.
  switch (std::exchange(st.pick, wherePick::None)) {
    case wherePick::None: break;
    case wherePick::Add: st.Add(defaultFilterColumn(filters, columns)); break;
    case wherePick::Raw:
      st.err.clear();
      // Leaving raw mode reports the filters so that they apply again, and keeps the raw text for
      // a later return. Entering reports nothing, since no condition has been submitted yet.
      if (st.Raw) {
        st.Raw = false;
        change(filters);
      } else {
        st.Raw = true;
        st.editing = false;
        st.more = false;
        st.focusRaw = true;
      }
      break;
    case wherePick::ShowSQL: st.ShowSQL = !st.ShowSQL; break;
    case wherePick::CopyWhere: res.CopyWhere = true; break;
    // Clears both modes at once and reports an empty list.
    case wherePick::Clear:
      st.Raw = false;
      st.RawWhere.clear();
      st.Close();
      change({});
      break;
  }
  into.Add(row);
  return res;
}

FilterStripResult FilterStripLines(Frame& f, Element& into, FilterStripState& st, const std::vector<std::string>&,
                                   const std::vector<Filter>&, std::string_view where, std::string_view whereErr) {
  FilterStripResult res;
  // In raw mode the line appears only for an error. Outside it the editor shows its own error, so
  // this line depends on ShowSQL alone.
  const bool shown = st.Raw ? !st.err.empty() : st.ShowSQL;
  if (!shown) return res;
  const auto& tk = theme::Of(f);
  auto lines = f.Column().Key("filter-lines").Background(tk.Chrome).Shrink(0);
  EdgeLine(lines, Edge::Bottom, 1, tk.Line);
  auto scope = f.Scope(lines.Id());
  if (st.Raw) {
    lines.Add(errorLine(f, "error", st.err).Padding(12, 6, 12, 6));
  } else if (!whereErr.empty()) {
    lines.Add(errorLine(f, "error", whereErr).Padding(12, 6, 12, 6));
  } else {
    auto sql = f.Row().Key("sql").Height(28).Padding(12, 0, 12, 0).Gap(8).AlignItems(Align::Center);
    if (where.empty()) {
      sql.Add(Mono(f, "-- no WHERE: every row shows").FontSize(11.5f).TextColor(tk.Faint).Ellipsis().Shrink(1).MinWidth(0));
    } else {
      auto t = Mono(f, where).FontSize(11.5f).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0);
      Tip(f, t, where);
      sql.Add(t);
      sql.Add(f.Spacer());
      auto copy = Button(f, "", {.Style = ButtonBorderless, .Small = true, .Icon = "copy", .AccessibleLabel = "Copy WHERE"});
      copy.Key("copy");
      if (copy.Clicked()) {
        // This button writes to the clipboard itself, unlike the menu's "Copy WHERE", which only
        // sets a flag for the caller.
        Copied c = CopyText(where, "", "the WHERE clause");
        res.Copied = c.Ok;
        if (!c.Ok) res.CopyFailed = std::move(c.Toast);
      }
      sql.Add(copy);
    }
    lines.Add(sql);
  }
  into.Add(lines);
  return res;
}

}  // namespace bexlune::ui::kit
