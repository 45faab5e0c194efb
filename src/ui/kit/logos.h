#pragma once
// The four database engines' marks and the program's own mark. Each SVG is
// painted once per pixel size into a picture: the engine marks as masks
// painted in the text colour, the program's mark in its own colours.

#include <memory>

#include "ui/kit/tables.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

// An engine's mark rendered `size` pixels high, as a white mask with the
// mark's coverage in alpha (cached per engine and size), or nullptr when
// the engine is outside the four.
std::shared_ptr<const platform::ImageData> engineSVG(Engine e, int size);

// The engine's mark at font size `size` (16 unless set), in the element's
// text colour, not shrinking.
platform::Element EngineIcon(platform::Frame& f, Engine e, float size = 16);

// The program's mark rendered `width` pixels wide, in its own colours.
std::shared_ptr<const platform::ImageData> MarkImage(int width);
// The program's mark at `width`, labelled "Bexlune".
platform::Element Mark(platform::Frame& f, float width);

}  // namespace bexlune::ui::kit
