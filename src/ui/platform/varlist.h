#pragma once
// A scrolling list whose rows differ in height. Only the rows in or near
// the view are built; each row's height is measured from its last layout
// and estimated by the caller until then, so a list of thousands of rows
// of a few kinds costs a walk over a float per row and the visible rows.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::platform {

struct ListState {
  std::vector<float> heights;  // measured heights; 0 until a row was laid out
  // The rows in view after the last frame: first and last (inclusive);
  // 0 and -1 before the first layout.
  long first = 0, last = -1;
  float width = 0;  // the list's laid-out width in the last frame
  // Requests applied by the next frame: bring a row to the top, or scroll
  // just enough to show it.
  std::optional<size_t> toTop, reveal;
  bool top = false;  // back to the first row

  // Forgets the measured heights (the rows changed).
  void Reset() { heights.clear(); }
  void ScrollToTop() { top = true; }
};

// Builds the list under `key`: `estimate` gives the height of a row not
// laid out yet, `row` builds row i (inside a scope of its index). The rows
// stretch across the list.
Element VaryingList(Frame& f, std::string_view key, ListState& st, size_t count,
                    const std::function<float(size_t)>& estimate, const std::function<Element(Frame&, size_t)>& row);

}  // namespace bexlune::ui::platform
