#pragma once
// Small pieces shared by the navigation chrome: plain-text tooltips, edge
// lines on one side of a box, context menus kept on their element, and
// the turning ring of work under way.

#include <span>
#include <string>
#include <string_view>

#include "ui/platform/controls.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// A one-line tooltip on `anchor` in the kit's look.
void Tip(Frame& f, Element anchor, std::string_view text);

enum class Edge : uint8_t { Left, Top, Right, Bottom };
// Paints a line `width` wide along one side of `e`, inside its box.
Element& EdgeLine(Element& e, Edge side, float width, platform::Color c);

// A context menu on `target`, opened by its right click at the pointer and
// kept on the element under `key`; the chosen item's key, or empty.
std::string ContextMenu(Frame& f, Element target, std::string_view key, std::span<const platform::MenuItem> items);

// A menu under `anchor` opened by its click; the chosen item's key, or empty.
std::string DropMenu(Frame& f, Element anchor, std::string_view key, std::span<const platform::MenuItem> items,
                     platform::Placement where = platform::Placement::Below);

// The icon "ring" at `size` turning once every 900 ms (a looping animation
// that keeps the window drawing while it is shown), or standing still when
// not `turning` (work that waits for the user draws no frames).
Element Spinner(Frame& f, float size, platform::Color c, bool turning = true);

}  // namespace bexlune::ui::kit
