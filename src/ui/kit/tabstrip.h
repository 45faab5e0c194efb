#pragma once
// The tab strip of the main window's work area: one tab per open table,
// query, function or assistant tab, the new-query-tab button and an
// optional tool area. It reports what the user asked; the caller owns the
// tabs and the active index.

#include <functional>
#include <string>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

enum class TabKind : uint8_t { Table = 0, Query = 1, Function = 2, Assistant = 3 };

struct Tab {
  int ID = 0;
  std::string Title;
  TabKind Kind = TabKind::Table;
  bool Structure = false;
  bool Dirty = false;
  bool Running = false;
  bool Paused = false;  // running, paused for the user: its spinner stands still
  bool Preview = false;
  bool Pinned = false;
  bool Staged = false;
};

struct TabStripResult {
  int Close = -1;
  int Keep = -1;
  bool New = false;
  int CloseOthers = -1;
  int CloseRight = -1;
  int Pin = -1;
  int Unpin = -1;
};

// What the strip remembers between frames (on its scroll box).
struct tabStripLocal {
  int id = 0;
  int idx = 0;
  bool set = false;
  bool pending = false;  // the active tab is brought into view once it is laid out
  float width = 0;       // the strip's room in the last frame
};

// The strip is added to `into`.
TabStripResult TabStrip(Frame& f, Element& into, const std::vector<Tab>& tabs, int* active);
TabStripResult TabStripWith(Frame& f, Element& into, const std::vector<Tab>& tabs, int* active,
                            const std::function<void(Element& tools)>& tools);

// The tab's icon name.
std::string_view tabIcon(const Tab& t);
// Its tooltip (the notes joined by a blank) and its accessible description.
std::string tabTooltip(const Tab& t);
std::string tabDescription(const Tab& t);
// The trailing mark: 0 spinner, 1 unsaved dot, 2 unpin button, 3 close button.
int tabTrailing(const Tab& t);
// Whether this frame scrolls the active tab into view; updates `local`.
bool tabScrolls(tabStripLocal& local, const std::vector<Tab>& tabs, int active);

}  // namespace bexlune::ui::kit
