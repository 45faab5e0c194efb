#pragma once
// The kit's 50 stroke icons, drawn on a 16 by 16 grid with 1.5-pixel
// round-capped, round-joined strokes and no fill, in the text colour of
// their element at its font size.

#include <memory>
#include <span>
#include <string_view>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

// The name of an icon ("table", "copy", "link", ...).
using IconName = std::string_view;

// The names of every icon, in the table's order.
std::span<const std::string_view> IconNames();

// The parsed drawing of an icon (parsed once per process), or nullptr for
// a name outside the table.
std::shared_ptr<const platform::VectorPath> SVG(IconName name);

// An icon element at font size 16; callers set other sizes with FontSize.
// A name outside the table draws nothing.
platform::Element Icon(platform::Frame& f, IconName name);

}  // namespace bexlune::ui::kit
