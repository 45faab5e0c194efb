/*
 * Supplies tooltips, edge lines, menus and a spinner for the navigation chrome. Both menus keep
 * their open state on the element they belong to, under the caller's key, and so must be called in
 * each frame while they may be open; the chosen key is returned only in the frame of the choice.
 */
#include "ui/kit/chrome.h"

#include <chrono>

#include "ui/kit/icons.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Painter;
using platform::Rect;

void Tip(Frame& f, Element anchor, std::string_view text) {
  if (text.empty()) return;
  const auto& tk = theme::Of(f);
  f.Tooltip(anchor, f.Column()
                        .Padding(4, 8)
                        .Radius(5)
                        .Background(tk.Raised)
                        .Border(1, tk.Line)
                        .FontSize(12)
                        .TextColor(tk.Hide)
                        .Add(f.Text(text)));
}

Element& EdgeLine(Element& e, Edge side, float width, platform::Color c) {
  return e.Paint([side, width, c](Painter& p, Rect r) {
    switch (side) {
      case Edge::Left:
        p.FillRect({r.X, r.Y, width, r.H}, c);
        break;
      case Edge::Top:
        p.FillRect({r.X, r.Y, r.W, width}, c);
        break;
      case Edge::Right:
        // Measured back from the far edge, so the line stays inside the box; Bottom does the same.
        p.FillRect({r.Right() - width, r.Y, width, r.H}, c);
        break;
      case Edge::Bottom:
        p.FillRect({r.X, r.Bottom() - width, r.W, width}, c);
        break;
    }
  });
}

std::string ContextMenu(Frame& f, Element target, std::string_view key, std::span<const platform::MenuItem> items) {
  auto& st = target.State<platform::MenuState>(key);
  if (target.SecondaryClicked()) {
    st.Open = true;
    st.At = f.Pointer();
  }
  if (!st.Open) return {};
  // The target's id keeps menus apart when several elements use the same key.
  auto r = platform::MenuAt(f, std::string(key) + "-" + std::to_string(target.Id()), st, items);
  return r.Chosen;
}

std::string DropMenu(Frame& f, Element anchor, std::string_view key, std::span<const platform::MenuItem> items,
                     platform::Placement where) {
  auto& st = anchor.State<platform::MenuState>(key);
  // Toggles, so a second click on the anchor closes the menu.
  if (anchor.Clicked()) st.Open = !st.Open;
  if (!st.Open) return {};
  return platform::Menu(f, anchor, st, items, where).Chosen;
}

Element Spinner(Frame& f, float size, platform::Color c, bool turning) {
  // Loop is called only while turning, since calling it is what requests further frames.
  float phase = turning ? f.Loop(std::chrono::milliseconds(900)) : 0;
  return Icon(f, "ring").FontSize(size).TextColor(c).Shrink(0).Rotate(phase * 360);
}

}  // namespace bexlune::ui::kit
