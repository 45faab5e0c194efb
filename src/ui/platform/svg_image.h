#pragma once
// Small SVG documents painted into pictures, for marks kept as SVG files.
// Shapes are filled by FreeType's anti-aliasing rasteriser and laid one
// over another (source over).
//
// What is drawn: <svg> (viewBox, or else width and height), <g>, <rect>
// (x, y, width, height, rx, ry), <path> (d), and <linearGradient>s (x1, y1,
// x2, y2 in either gradientUnits; <stop>s with offset, stop-color and
// stop-opacity). Paint is fill, fill-opacity and fill-rule, and for a rect
// also stroke, stroke-opacity and stroke-width, set on the shape or on a
// <g> or the <svg> around it; a colour is #rgb, #rrggbb, none or url(#id).
// <title>, <desc>, <metadata> and <defs> draw nothing themselves. Any other
// element, a path's stroke, and the attributes that would change the
// drawing in ways not covered here (style, transform, opacity, ...) are
// errors, so that a picture is never drawn differently than its file says.

#include <memory>
#include <string_view>

#include "base/error.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::platform {

// Paints an SVG document into a width × height picture (RGBA, straight
// alpha), its viewBox scaled to fit and centred.
Result<std::shared_ptr<ImageData>> PaintSVG(std::string_view doc, int width, int height);

}  // namespace bexlune::ui::platform
