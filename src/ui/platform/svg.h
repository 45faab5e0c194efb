#pragma once
// SVG path data ("M2 3h12v10H2z", curves and arcs) flattened into polylines,
// for stroked icons and filled marks.

#include <string_view>
#include <vector>

#include "base/error.h"

namespace bexlune::ui::platform {

struct PathPoint {
  float X = 0, Y = 0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

struct SubPath {
  std::vector<PathPoint> Points;
  bool Closed = false;
};

// A parsed path in its own units (the icon grid).
struct VectorPath {
  std::vector<SubPath> Parts;
};

// Parses SVG path data. Curves and arcs are flattened into short segments:
// a fixed number for each, or, given a tolerance (in the path's units), as
// many as keep every segment within it of the curve.
Result<VectorPath> ParsePath(std::string_view data, float tolerance = 0);

}  // namespace bexlune::ui::platform
