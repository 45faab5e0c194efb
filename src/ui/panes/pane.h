#pragma once
// The debug pane's frame: the header with its tab strip (titles and count
// badges), the active tab's tools and the hide button, the body slot, and
// Ctrl+Tab / Ctrl+Shift+Tab between the tabs while the focus is inside.
// The caller draws the tools and the body of the active tab.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

enum class DebugTone : uint8_t { Plain = 0, New = 1, Failures = 2 };

struct DebugTab {
  std::string Title;
  int Count = 0;  // the badge; none at 0 or less
  DebugTone Tone = DebugTone::Plain;
  std::string CountLabel;  // the count read out ("3 new"); may be empty
};

// The accessible label of a tab: the title, with ", " and the count label
// while there is a count.
std::string tabLabel(const DebugTab& t);
// The tab Ctrl+Tab (step 1) or Ctrl+Shift+Tab (step -1) moves to.
int stepTab(int active, int count, int step);

using DrawInto = std::function<void(Frame&, Element&)>;

// Draws the pane; true in the frame the hide button was clicked. Without
// `active` there is no tab strip and no tab keys.
bool DebugPane(Frame& f, Element& into, const std::vector<DebugTab>& tabs, int* active, const DrawInto& tools,
               const DrawInto& body);

}  // namespace bexlune::ui::panes
