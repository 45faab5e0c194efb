#include "ui/kit/results.h"

#include "ui/kit/chrome.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Justify;
using platform::Role;

SplitButtonResult SplitButton(Frame& f, std::string_view label, std::span<const platform::MenuItem> items,
                              const SplitButtonProps& p) {
  const theme::Tokens& tk = theme::Of(f);
  const float h = p.Small ? 22 : 26;
  ButtonProps bp{.Style = p.Style, .Small = p.Small, .Disabled = p.Disabled};
  auto root = f.Row().Height(h).Radius(5).AlignItems(Align::Center).Shrink(0).FontSize(p.Small ? 12 : 13)
                  .FontWeight(500).Clip();
  auto main = f.Row().Height(h).Gap(4).Padding(0, p.Small ? 8 : 10).AlignItems(Align::Center)
                  .JustifyContent(Justify::Center).SetRole(Role::Button).Focusable();
  main.Label(p.MainLabel.empty() ? label : std::string_view(p.MainLabel));
  auto more = f.Row().Height(h).Width(p.Small ? 20 : 24).AlignItems(Align::Center).JustifyContent(Justify::Center)
                  .SetRole(Role::Button).Focusable().Label(p.MenuLabel);
  if (p.Disabled) {
    main.Disabled();
    more.Disabled();
  } else {
    main.PointerCursor(platform::Cursor::Hand);
    more.PointerCursor(platform::Cursor::Hand);
  }
  // The root carries the border; each part its own face while hovered or held.
  ButtonLook rest = ButtonColors(tk, bp, false, false, false);
  ButtonLook lm = ButtonColors(tk, bp, main.Hovered(), main.Pressed(), main.Focused());
  ButtonLook lr = ButtonColors(tk, bp, more.Hovered(), more.Pressed(), more.Focused());
  bool focused = !p.Disabled && (main.Focused() || more.Focused());
  root.Background(rest.Face).Border(1, focused ? tk.Focus : rest.Border).TextColor(rest.Ink);
  main.Background(lm.Face);
  more.Background(lr.Face);
  if (!p.Icon.empty()) main.Add(Icon(f, p.Icon).FontSize(14));
  if (!label.empty()) main.Add(f.Text(label).Ellipsis());
  if (!p.Keys.empty()) main.Add(kbd(f, p.Keys, rest.Ink));
  more.Add(Icon(f, "chevron-down").FontSize(12));
  root.Add(main);
  root.Add(f.Row().Width(1).Height(h).Shrink(0).Background(platform::WithAlpha(rest.Ink, 0.25f)));
  root.Add(more);
  SplitButtonResult r{root, main, {}};
  auto& st = more.State<platform::MenuState>("menu");
  if (p.Disabled) st.Open = false;
  else if (more.Clicked()) st.Open = !st.Open;
  if (st.Open) r.Chosen = platform::Menu(f, root, st, items, platform::Placement::Below).Chosen;
  return r;
}


Element Pill(Frame& f, IconName icon, std::string_view text, bool strong) {
  const theme::Tokens& tk = theme::Of(f);
  auto pill = f.Row().Height(24).Padding(0, 9).Gap(5).AlignItems(Align::Center).Radius(12).Shrink(0)
                  .Background(tk.Chrome).Border(1, tk.Line).FontSize(12).FontWeight(500)
                  .TextColor(strong ? tk.Hide : tk.Muted);
  if (!icon.empty()) pill.Add(Icon(f, icon).FontSize(13).TextColor(tk.Muted));
  pill.Add(f.Text(text).Ellipsis());
  return pill;
}

// Wide enough for the widest caps the hints use, "Ctrl Shift ↵", so the
// texts line up.
constexpr float kShortcutKeysWidth = 100;

Element ShortcutList(Frame& f, const std::vector<ShortcutHint>& hints) {
  const theme::Tokens& tk = theme::Of(f);
  auto list = f.Column().Gap(6);
  for (size_t i = 0; i < hints.size(); i++) {
    auto s = f.Scope(uint64_t(i));
    auto row = f.Row().Gap(12).AlignItems(Align::Center);
    row.Add(f.Row().Width(kShortcutKeysWidth).Shrink(0).JustifyContent(Justify::End).Add(Kbd(f, hints[i].Keys)));
    row.Add(f.Text(hints[i].Text).FontSize(12.5f).TextColor(tk.Muted));
    list.Add(row);
  }
  return list;
}

}  // namespace bexlune::ui::kit
