/*
 * Draws a text input with a popover list of matching suggestions under it. Each frame it reads the
 * field, works out the matches from the bound text, decides whether the list is open, handles the
 * keys and then builds the rows. Open, highlight and closed flags live in state attached to the
 * input, so they carry over between frames. Keys and clicks both end in the same `take` step,
 * which writes the caller's string.
 */
#include "ui/kit/autocomplete.h"

#include "base/text.h"
#include "ui/kit/choice.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Key;
using platform::Mods;
using platform::Role;

std::vector<size_t> autocompleteMatches(std::string_view text, const std::vector<std::string>& suggestions) {
  std::string want = ToLowerASCII(TrimSpace(text));
  std::vector<size_t> out;
  for (size_t i = 0; i < suggestions.size(); i++) {
    const std::string& s = suggestions[i];
    // This test is exact, case and spaces included: typing "PROD" still offers "prod", while
    // typing "prod" drops it.
    if (s == text) continue;
    if (want.empty() || ToLowerASCII(s).find(want) != std::string::npos) out.push_back(i);
  }
  return out;
}

namespace {

struct AutocompleteState {
  bool open = false;
  int highlight = -1;
  bool closed = false;  // closed by the user; typing opens it again
  bool wasFocused = false;
  platform::Rect box;  // where the list was last drawn
};

}  // namespace

Element Autocomplete(Frame& f, std::string_view label, std::string* value, const std::vector<std::string>& suggestions,
                     const AutocompleteProps& props) {
  const auto& tk = theme::Of(f);
  // Stands in for a null `value`, so `bound` always refers to a real string.
  static std::string none;
  std::string& bound = value ? *value : none;
  auto field = f.TextInput(label, bound, props.Placeholder);
  Element input = field.El;
  input.Label(label).FontSize(props.FontSize);
  bool focused = input.Focused();
  styleInput(f, input, focused);
  if (props.Width > 0) input.Width(props.Width).Shrink(0);
  else input.Grow().Shrink(1).MinWidth(0);

  auto& st = input.State<AutocompleteState>("autocomplete");
  // The highlight is an index into the matches, which new text may reorder, so it starts over.
  if (field.Changed) st.closed = false, st.highlight = -1;
  if (focused && !st.wasFocused) st.closed = false;
  st.wasFocused = focused;
  std::vector<size_t> matches = autocompleteMatches(bound, suggestions);
  // A press on the list takes the focus from the input: the list stays for
  // the click that lands on it.
  bool onList = st.open && st.box.Contains(f.Pointer());
  st.open = (focused || onList) && !st.closed && !matches.empty();
  // The matches can shrink between frames; with none left this gives -1, no highlight.
  if (st.highlight >= int(matches.size())) st.highlight = int(matches.size()) - 1;

  // Takes an index into `suggestions`, not into `matches`, so callers translate the row first.
  auto take = [&](size_t i) {
    bound = suggestions[i];
    field.SetText(bound);
    st.closed = true;
    st.open = false;
    st.highlight = -1;
    input.Focus();
    f.Redraw();
  };
  f.KeyHook(input, {Key::Down, Key::Up, Key::Enter, Key::Escape}, [&](Key k, Mods m) {
    if (m != Mods::None || !st.open) return false;
    int n = int(matches.size());
    switch (k) {
      // From -1 the first Down lands on row 0; the ends stop the movement instead of wrapping.
      case Key::Down: st.highlight = std::min(st.highlight + 1, n - 1); break;
      case Key::Up: st.highlight = std::max(st.highlight - 1, 0); break;
      case Key::Enter:
        if (st.highlight < 0) return false;
        take(matches[size_t(st.highlight)]);
        break;
      case Key::Escape:
        st.closed = true;
        st.open = false;
        break;
      default: return false;
    }
    f.Redraw();
    return true;
  });
  input.Expanded(st.open);

  if (st.open) {
    auto scope = f.Scope(input.Id());
    auto box = f.Column().Padding(4).Radius(8).Background(tk.Raised).TextColor(tk.Hide).SetRole(Role::List)
                   .Label(std::string(label) + " suggestions");
    box.MinWidth(input.LastRect().W);
    tk.ShadowPopover.On(box);
    for (size_t j = 0; j < matches.size(); j++) {
      auto s = f.Scope(uint64_t(j));
      const std::string& text = suggestions[matches[j]];
      auto item = f.Row().Height(24).Padding(0, 8).Radius(3).FontSize(props.FontSize).SetRole(Role::ListItem)
                      .Label(text).PointerCursor(platform::Cursor::Hand);
      // Hovering only tints the row; Enter still takes the one the keys highlighted.
      bool hot = int(j) == st.highlight || item.Hovered();
      if (hot) item.Background(tk.SelectSoft);
      item.Selected(int(j) == st.highlight);
      item.Add(f.Text(text).Ellipsis().MinWidth(0));
      if (item.Clicked()) take(matches[j]);
      box.Add(item);
    }
    st.box = box.LastRect();
    // The popover gets a copy, so a close of its own can be told from one made by `take`, which
    // has already cleared st.open. Only the former still needs recording as closed, or the focus
    // would open the list again next frame.
    bool open = st.open;
    f.Popover(input, &open, box, platform::Placement::Below, 4);
    if (!open && st.open) st.closed = true;
  }
  return input;
}

}  // namespace bexlune::ui::kit
