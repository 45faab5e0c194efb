/*
 * Builds the parts of a settings window: framed sections of rows, a switch, a search box and a
 * page list. The functions build elements, write changes through the pointers and state objects
 * they are given, and tell the caller when a reset was pressed or the page changed. A search query
 * runs through SettingsRow into marked, which uses markRange to find the match and paints a
 * highlight behind it. The knob's position, the focus handles and the search text outlast a frame
 * in element state or in the state structs.
 */
#include "ui/kit/settings.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "ui/kit/controls.h"
#include "ui/platform/controls.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Color;
using platform::FontStyle;
using platform::Key;
using platform::Mix;
using platform::Mods;
using platform::Painter;
using platform::Rect;
using platform::Role;
using platform::WithAlpha;

platform::Color SettingsPane(const Frame& f) {
  const auto& tk = theme::Of(f);
  return tk.Dark ? tk.Milk : tk.Chrome;
}

Element SettingsSection(Frame& f, std::string_view title, const std::function<void(Element& rows)>& body) {
  const auto& tk = theme::Of(f);
  auto col = f.Column().Gap(12);
  if (!title.empty()) col.Add(f.Text(title).FontSize(14).FontWeight(600).TextColor(tk.Hide).SetRole(Role::Heading));
  // The lines between rows are this background showing through the gap of 1, so a row added by
  // body needs an opaque background of its own. Clip keeps the rows inside the rounded corners.
  auto rows = f.Column().Gap(1).Background(tk.Line).Border(1, tk.Line).Radius(8).Clip();
  if (body) body(rows);
  col.Add(rows);
  return col;
}

namespace {

// A small square icon button of the settings rows and the search box.
Element IconButton(Frame& f, std::string_view key, std::string_view label, IconName icon, float size) {
  const auto& tk = theme::Of(f);
  auto b = f.Row()
               .Key(key)
               .Size(18, 18)
               .Radius(3)
               .Shrink(0)
               .JustifyContent(platform::Justify::Center)
               .SetRole(Role::Button)
               .Label(label)
               .PointerCursor(platform::Cursor::Hand);
  bool hovered = b.Hovered();
  b.TextColor(hovered ? tk.Hide : tk.Muted);
  if (hovered) b.Background(WithAlpha(tk.Hide, 0.08f));
  b.Add(Icon(f, icon).FontSize(size));
  return b;
}

}  // namespace

bool SettingsRow(Frame& f, Element& into, std::string_view label, std::string_view hint, std::string_view query,
                 bool changed, bool plain, const std::function<void(Element& control)>& control) {
  const auto& tk = theme::Of(f);
  bool reset = false;
  auto scope = f.Scope(label);  // each row's "reset" is its own
  auto row = f.Row().Background(tk.Dark ? tk.Chrome : tk.Milk).Padding(12, 16).Gap(32);
  auto text = f.Column().Grow().Shrink(1).MinWidth(0).Gap(2);
  // MinHeight 18 equals the reset button's height, so the line does not grow when the button
  // appears.
  auto head = f.Row().Gap(6).MinHeight(18);
  FontStyle ls;
  ls.Size = 13;
  ls.Weight = plain ? 400 : 500;
  head.Add(marked(f, tk, label, query, ls).TextColor(tk.Hide).MinWidth(0));
  if (changed) {
    auto b = IconButton(f, "reset", "Reset " + std::string(label), "reset", 13);
    if (b.Clicked()) reset = true;
    f.Tooltip(b, f.Column()
                     .Padding(4, 8)
                     .Radius(5)
                     .Background(tk.Raised)
                     .Border(1, tk.Line)
                     .Add(f.Text("Reset to the default").FontSize(12).TextColor(tk.Hide)));
    head.Add(b);
  }
  text.Add(head);
  if (!hint.empty()) {
    FontStyle hs;
    hs.Size = 12;
    text.Add(marked(f, tk, hint, query, hs).TextColor(tk.Muted).Wrap());
  }
  row.Add(text);
  if (control) {
    auto c = f.Row().Shrink(0).Gap(8);
    control(c);
    row.Add(c);
  }
  into.Add(row);
  return reset;
}

// The match is found in the lower-cased copy but its offsets are applied to the original, hence
// the demand for equal byte lengths. A text with U+0130, whose lower case is longer in UTF-8, gets
// no mark. For "Font size" and "SIZE" the range is 5 to 9.
std::optional<std::pair<size_t, size_t>> markRange(std::string_view text, std::string_view query) {
  if (query.empty()) return std::nullopt;
  std::string lt, lq;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))).toLower().toUTF8String(lt);
  icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), int32_t(query.size()))).toLower().toUTF8String(lq);
  if (lt.size() != text.size()) return std::nullopt;
  size_t at = lt.find(lq);
  if (at == std::string::npos || lq.empty()) return std::nullopt;
  return std::make_pair(at, at + lq.size());
}

Element marked(Frame& f, const theme::Tokens& tk, std::string_view text, std::string_view query,
               const FontStyle& style) {
  auto range = markRange(text, query);
  if (!range) return f.Text(text, style);
  // The match is span 1, which the painter below relies on; the outer spans may be empty. "Font
  // size" with "size" splits into "Font ", "size" and "".
  std::vector<platform::Span> spans = {{std::string(text.substr(0, range->first))},
                                       {std::string(text.substr(range->first, range->second - range->first))},
                                       {std::string(text.substr(range->second))}};
  auto e = f.Rich(spans).Font(style).Label(text);
  // The match sits on a soft highlight, behind the text, on every line it
  // spans (hints wrap).
  e.Paint([spans, style, bg = tk.SelectSoft](Painter& p, Rect r) {
    // The text is laid out again at paint time to learn where the glyphs of the match fell, so
    // style and spans have to be those of the element, or the highlight would miss the drawn text.
    platform::TextLayout lay = platform::LayoutText(style, spans, r.W + 0.5f);
    for (size_t li = 0; li < lay.Lines.size(); li++) {
      // x0 below 0 means no glyph of the match was seen on this line. Otherwise the box reaches 1
      // past the match on both sides: glyphs from 30 to 54 give a box from 29, 26 wide.
      float x0 = -1, x1 = -1;
      for (const auto& g : lay.Lines[li].Glyphs) {
        if (g.Span != 1) continue;
        if (x0 < 0) x0 = g.X;
        x1 = g.X + g.Advance;
      }
      if (x0 >= 0) p.FillRect(Rect{r.X + x0 - 1, r.Y + float(li) * lay.LineHeight, x1 - x0 + 2, lay.LineHeight}, bg, 2);
    }
  });
  return e;
}

// A full slide takes 0.140 s, so 35 ms move t by 0.25. The result is held between 0 and 1, and a
// negative elapsed time counts as no time.
float switchStep(float t, bool on, std::chrono::nanoseconds elapsed) {
  float step = std::chrono::duration<float>(elapsed).count() / 0.140f;
  if (step < 0) step = 0;
  return on ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
}

namespace {
struct Knob {
  float t = -1;  // -1: not drawn yet
  std::chrono::steady_clock::time_point at;
};
}  // namespace

Element Switch(Frame& f, std::string_view label, bool* value) {
  const auto& tk = theme::Of(f);
  auto sw = f.Row().Size(34, 20).Radius(10).Shrink(0).Label(label);
  // Toggle comes before *value is read, so that a flip made here shows in this frame. A null value
  // draws as off.
  platform::Toggle(sw, value, Role::Switch);
  bool on = value && *value;
  Knob& k = sw.State<Knob>("knob");
  // On its first draw the knob starts at its end position instead of sliding in, and with reduced
  // motion it jumps there.
  if (k.t < 0 || f.Prefs().ReducedMotion) {
    k.t = on ? 1 : 0;
  } else {
    k.t = switchStep(k.t, on, f.Now() - k.at);
  }
  k.at = f.Now();
  float t = k.t;
  // Further frames are requested while the knob is between its ends, so a resting switch asks for
  // none.
  if ((on && t < 1) || (!on && t > 0)) f.RedrawAfter(std::chrono::milliseconds(16));
  bool focused = sw.Focused();
  sw.Background(Mix(tk.Milk, tk.Select, t)).Border(1, focused ? tk.Focus : Mix(tk.LineStrong, tk.Select, t));
  sw.Paint([t, c = Mix(tk.LineStrong, tk.OnSelect, t)](Painter& p, Rect r) {
    // The knob is 12 wide with 4 free at either end: at the width of 34 it travels 14, from 4 to
    // 18.
    float x = r.X + 4 + (r.W - 8 - 12) * t;
    p.FillRect(Rect{x, r.Y + (r.H - 12) / 2, 12, 12}, c, 6);
  });
  return sw;
}

Element SearchBox(Frame& f, SearchBoxState& state, std::string_view label, std::string_view placeholder,
                  std::string_view hint) {
  const auto& tk = theme::Of(f);
  auto scope = f.Scope(label);
  auto box = f.Row().Height(26).Padding(0, 8).Gap(6).Radius(5).Background(tk.Milk);
  box.Add(Icon(f, "search").FontSize(14).TextColor(tk.Muted));
  auto field = f.TextInput("query", state.Query, placeholder);
  field.El.Bind(state.input);
  field.El.Label(label).FontSize(12.5f).Grow().Shrink(1).MinWidth(0).TextColor(tk.Hide);
  if (field.Submitted) {
    state.submitted = true;
    f.Redraw();
  }
  // Query is tested first, so an empty box does not ask for Escape here. The state and the field
  // are cleared together to keep them in step.
  if (!state.Query.empty() && field.El.KeyPressed(Key::Escape)) {
    state.Query.clear();
    field.SetText("");
    f.Redraw();
  }
  bool focused = field.El.Focused();
  box.Border(1, focused ? tk.Select : tk.LineStrong);
  box.Add(field.El);
  if (!state.Query.empty()) {
    auto clear = IconButton(f, "clear", "Clear search", "close", 12);
    if (clear.Clicked()) {
      state.Query.clear();
      field.SetText("");
      field.El.Focus();
      f.Redraw();
    }
    box.Add(clear);
  } else if (!hint.empty()) {
    box.Add(Kbd(f, {std::string(hint)}));
  }
  return box;
}

std::string navItemName(const SettingsNavItem& item) {
  if (item.Count <= 0) return item.Label;
  return item.Label + ", " + (item.Count == 1 ? std::string("1 match") : std::to_string(item.Count) + " matches");
}

bool SettingsNav(Frame& f, Element& into, SettingsNavState& state, const std::vector<SettingsNavGroup>& groups,
                 std::string* page) {
  const auto& tk = theme::Of(f);
  size_t total = 0;
  for (const auto& g : groups) total += g.Items.size();
  // handles is indexed by the running item number h, so it is sized before the loop. It grows but
  // does not shrink, and growing replaces the handles it had.
  if (state.handles.size() < total) state.handles.assign(total, {});
  std::string none;
  std::string& current = page ? *page : none;
  bool changed = false;
  auto col = f.Column().Gap(2);
  std::vector<std::string> ids;
  bool anyFocused = false;
  size_t h = 0;
  for (const auto& g : groups) {
    if (!g.Title.empty()) col.Add(Overline(f, g.Title).Padding(8, ids.empty() ? 0 : 12, 0, 4));
    for (const auto& item : g.Items) {
      auto scope = f.Scope("nav");
      bool selected = item.ID == current;
      auto row = f.Row()
                     .Key(item.ID)
                     .Height(28)
                     .Padding(0, 8)
                     .Gap(8)
                     .Radius(5)
                     .FontSize(13)
                     .TextColor(tk.Hide)
                     .SetRole(Role::Tab)
                     .Selected(selected)
                     .Label(navItemName(item))
                     .PointerCursor(platform::Cursor::Hand)
                     .Bind(state.handles[h]);
      if (row.Clicked() && !selected) {
        current = item.ID;
        changed = true;
        selected = true;
      }
      if (row.Focused()) anyFocused = true;
      if (selected) {
        row.Background(tk.SelectSoft);
      } else if (row.Hovered()) {
        row.Background(WithAlpha(tk.Hide, 0.05f));
      }
      if (row.Focused() && !selected) row.Border(1, tk.Focus);
      row.Add({Icon(f, item.Icon).FontSize(14).TextColor(selected ? tk.Hide : tk.Muted),
               f.Text(item.Label).Ellipsis().Grow().Shrink(1).MinWidth(0)});
      if (item.Count > 0) row.Add(f.Text(std::to_string(item.Count)).FontSize(12).TextColor(tk.Muted).Shrink(0));
      col.Add(row);
      ids.push_back(item.ID);
      h++;
    }
  }
  // Up and Down on the focused navigation move to the previous or next page.
  auto at = std::find(ids.begin(), ids.end(), current);
  // The step starts from the current page, not from the focused row, and stops at the ends. With
  // pages a, b, c and b current, Down goes to c, and Down again does nothing.
  if (anyFocused && at != ids.end()) {
    size_t i = size_t(at - ids.begin());
    size_t to = i;
    if (f.Shortcut(Key::Down)) {
      if (i + 1 < ids.size()) to = i + 1;
    } else if (f.Shortcut(Key::Up)) {
      if (i > 0) to = i - 1;
    }
    if (to != i) {
      current = ids[to];
      changed = true;
      // ids and handles share one numbering, so the same index serves both. Moving the focus along
      // lets the next key press find a focused row; the redraw is needed because the rows were
      // built with the old page.
      f.Focus(state.handles[to]);
      f.Redraw();
    }
  }
  into.Add(col);
  return changed;
}

}  // namespace bexlune::ui::kit
