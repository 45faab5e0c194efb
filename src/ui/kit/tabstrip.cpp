/*
 * Draws the row of tabs for one frame and reports requests such as close, pin or keep as positions
 * in the caller's list, which it never alters itself; only the active index is written directly.
 * Positions and widths come from the previous frame's layout, so scrolling to a tab that has not
 * been laid out yet is put off to a later frame. What must outlast a frame (the last active tab,
 * the last width, the pending scroll) sits in a tabStripLocal kept as state of the scroll box.
 * TabStripWith first settles the scroll offset, then builds the tabs and reads their input, and
 * last brings the active tab into view.
 */
#include "ui/kit/tabstrip.h"
#include "ui/kit/names.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/icons.h"
#include "ui/platform/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Key;
using platform::MenuItem;
using platform::Mods;
using platform::Role;

namespace {
constexpr float kBarLane = 10;  // below the tabs, where the box's scroll bar goes
constexpr std::string_view kPreviewNote = "Preview: the next table you click replaces this tab. Double-click to keep it.";
constexpr std::string_view kStagedNote = "Changes staged on this table, not in the database yet.";
}  // namespace

std::string_view tabIcon(const Tab& t) {
  switch (t.Kind) {
    case TabKind::Query:
      return "query";
    case TabKind::Function:
      return "func";
    case TabKind::Assistant:
      return "sparkle";
    default:
      return t.Structure ? "columns" : "table";
  }
}

std::string tabTooltip(const Tab& t) {
  std::string s;
  if (t.Preview) s += kPreviewNote;
  if (t.Staged) {
    if (!s.empty()) s += ' ';
    s += kStagedNote;
  }
  return s;
}

std::string tabDescription(const Tab& t) {
  std::string s = t.Pinned ? "Pinned." : "";
  std::string tip = tabTooltip(t);
  if (!tip.empty()) {
    if (!s.empty()) s += ' ';
    s += tip;
  }
  return s;
}

// Picks the one thing shown at a tab's right end, by priority: 0 running, 1 unsaved, 2 pin, 3
// close button. A pinned tab with unsaved edits therefore shows the unsaved dot and can be
// unpinned only from its menu until the dot goes.
int tabTrailing(const Tab& t) {
  if (t.Running) return 0;
  if (t.Dirty) return 1;
  if (t.Pinned) return 2;
  return 3;
}

// Tells whether the active tab differs from the one remembered by the last call, in ID or in
// place: ID 7 moving from place 2 to 1 counts as a change. The first call asks for a scroll only
// if the active tab is not the leftmost. An index outside the list clears the memory, so the next
// valid call counts as a first one.
bool tabScrolls(tabStripLocal& local, const std::vector<Tab>& tabs, int active) {
  bool valid = active >= 0 && active < int(tabs.size());
  bool scroll = false;
  if (valid) {
    int id = tabs[size_t(active)].ID;
    if (local.set) {
      scroll = local.id != id || local.idx != active;
    } else {
      scroll = active > 0;
    }
    local.id = id, local.idx = active, local.set = true;
  } else {
    local.id = 0, local.idx = 0, local.set = false;
  }
  return scroll;
}

TabStripResult TabStrip(Frame& f, Element& into, const std::vector<Tab>& tabs, int* active) {
  return TabStripWith(f, into, tabs, active, nullptr);
}

TabStripResult TabStripWith(Frame& f, Element& into, const std::vector<Tab>& tabs, int* active,
                            const std::function<void(Element& tools)>& tools) {
  const auto& tk = theme::Of(f);
  TabStripResult res;
  auto strip = f.Row().Height(36).AlignItems(Align::Stretch).Background(tk.Chrome).Clip().Shrink(0);
  EdgeLine(strip, Edge::Bottom, 1, tk.Line);
  // The box is a lane taller than the strip, which cuts it: its scroll bar
  // across lies in that lane, out of sight, never over the tabs and their
  // underline (the wheel and the active tab scroll it).
  auto box = f.ScrollY("scroll").Shrink(1).MinWidth(0).AlignItems(Align::Start).AlignSelf(Align::Start);
  box.MaxHeight(36 + kBarLane).Height(36 + kBarLane);
  auto& local = box.State<tabStripLocal>("active");
  // Runs before the clamp below, so it sees the caller's index as it came. The pointer is read
  // here without a check and must not be null.
  bool scroll = tabScrolls(local, tabs, *active);
  // A new tab is laid out a frame after it came, and a narrower strip may
  // hide the active tab: both bring it into view once its place is known.
  platform::Rect view = box.LastRect();
  // The exchange reads and clears the flag in one step, so a pending scroll is retried once and
  // has to be set again if it still cannot be done. A remembered width of 0 means no layout yet
  // and does not count as a resize.
  if (std::exchange(local.pending, false) || (local.width > 0 && view.W != local.width)) scroll = true;
  local.width = view.W;
  // The wheel over the strip scrolls it across.
  float& off = f.ScrollOffsetX("scroll");
  // Taken before the wheel moves the offset, because the rectangles read further down still
  // reflect this value.
  const float shown = off;  // the offset the tabs were last laid out at
  if (platform::Vec2 wheel = f.Wheel(); box.Hovered() && wheel.X == 0 && wheel.Y != 0) {
    float content = box.State<float>("contentW");
    // One wheel unit moves the tabs by 48. With 900 of content in a view of 300 the offset stays
    // within 0 and 600; the inner max keeps the upper bound from falling below 0 when all tabs
    // fit, as std::clamp requires.
    off = std::clamp(off - wheel.Y * 48, 0.0f, std::max(0.0f, content - view.W));
  }
  int n = int(tabs.size());
  // Skipped for an empty list, where the upper bound would be -1 and below the lower one; the
  // caller's index then stays as it is.
  if (n > 0) *active = std::clamp(*active, 0, n - 1);
  auto list = f.Row().Key("tabs").Shrink(0).Height(36).AlignItems(Align::Stretch).SetRole(Role::List).Label("Tabs");
  int focusTo = -1;
  std::vector<Element> els;
  for (int i = 0; i < n; i++) {
    const Tab& t = tabs[size_t(i)];
    // Mixes ID and position, so two tabs with the same ID still get different scopes. A tab that
    // changes place gets a new one.
    auto scope = f.Scope(uint64_t(t.ID) * 1000003u + uint64_t(i));
    bool on = i == *active;
    auto tab = f.Row().Gap(6).Padding(12, 0, 8, 0).MaxWidth(200).MinWidth(0).Shrink(0).FontSize(12.5f)
                   .FontWeight(500).TextColor(tk.Muted).SetRole(Role::Tab).Label(t.Title).Focusable()
                   .PointerCursor(platform::Cursor::Hand);
    if (on) tab.Background(tk.Milk).TextColor(tk.Hide).Selected();
    EdgeLine(tab, Edge::Right, 1, tk.Line);
    if (on) {
      tab.Add(f.Row().Height(2).Background(tk.Select).Absolute(0, std::nullopt, 0, 0));
    }
    if (auto d = tabDescription(t); !d.empty()) tab.Description(d);
    Tip(f, tab, tabTooltip(t));
    // Content.
    auto icon = f.Row().Key("icon").Size(14, 14).Shrink(0).Add(Icon(f, tabIcon(t)).FontSize(14));
    // The outer disc takes the tab's own background and so forms a ring of 2 around the dot of 7,
    // parting it from the icon.
    if (t.Staged) {
      auto disc = f.Row().Size(11, 11).Radius(6).Background(on ? tk.Milk : tk.Chrome)
                      .JustifyContent(platform::Justify::Center).Absolute(std::nullopt, -4, -5)
                      .SetRole(Role::Image).Label("Staged changes");
      disc.Add(f.Row().Size(7, 7).Radius(4).Background(tk.Butter));
      icon.Add(disc);
    }
    tab.Add(icon);
    auto title = (t.Preview ? f.Rich({platform::Span{.Text = ShownName(OneLineText(t.Title).first), .Italic = true}})
                           : f.Text(ShownName(OneLineText(t.Title).first)))
                     .Ellipsis()
                     .MinWidth(0)
                     .Shrink(1);
    tab.Add(title);
    switch (tabTrailing(t)) {
      case 0:
        tab.Add(Spinner(f, 11, tk.Select, !t.Paused).SetRole(Role::Image).Label("Running"));
        break;
      case 1:
        tab.Add(f.Row().Padding(4, 0, 4, 0).Shrink(0).Add(
            f.Row().Size(7, 7).Radius(4).Background(tk.Muted).SetRole(Role::Image).Label("Unsaved")));
        break;
      // Covers both 2 and 3: the same small button either unpins or closes, and reports into the
      // matching field.
      default: {
        bool pin = tabTrailing(t) == 2;
        auto b = f.Row().Key(std::to_string(i)).Size(16, 16).Radius(3).Shrink(0)
                     .JustifyContent(platform::Justify::Center).TextColor(tk.Muted).SetRole(Role::Button)
                     .Label((pin ? "Unpin " : "Close ") + t.Title);
        if (b.Hovered()) b.Background(tk.Line);
        b.Add(Icon(f, pin ? "pin" : "close").FontSize(12));
        if (b.Clicked()) (pin ? res.Unpin : res.Close) = i;
        tab.Add(b);
        break;
      }
    }
    // Menu.
    int othersOpen = 0, rightOpen = 0;
    // Pinned tabs do not count as closable by the bulk actions. With tabs 0 to 3 and 0 pinned, tab
    // 3 has two others to close and none to its right, so only "Close tabs to the right" is
    // disabled.
    for (int j = 0; j < n; j++) {
      if (j == i || tabs[size_t(j)].Pinned) continue;
      othersOpen++;
      if (j > i) rightOpen++;
    }
    std::vector<MenuItem> items;
    items.push_back(MenuItem::Action(t.Pinned ? "Unpin tab" : "Pin tab"));
    items.push_back(MenuItem::Separator());
    items.push_back(MenuItem::Action("Close tab"));
    items.push_back(MenuItem::Action("Close others"));
    items.back().Disabled = othersOpen == 0;
    items.push_back(MenuItem::Action("Close tabs to the right"));
    items.back().Disabled = rightOpen == 0;
    std::string chosen = ContextMenu(f, tab, "menu", items);
    if (chosen == "Unpin tab") res.Unpin = i;
    if (chosen == "Pin tab") res.Pin = i;
    if (chosen == "Close tab") res.Close = i;
    if (chosen == "Close others") res.CloseOthers = i;
    if (chosen == "Close tabs to the right") res.CloseRight = i;
    if (tab.DoubleClicked() && t.Preview) res.Keep = i;
    if (tab.Clicked()) *active = i;
    if (tab.Focused()) {
      // Arrow keys stop at the ends instead of wrapping around.
      if (tab.KeyPressed(Key::Right) || tab.KeyPressed(Key::Down)) focusTo = std::min(n - 1, i + 1);
      if (tab.KeyPressed(Key::Left) || tab.KeyPressed(Key::Up)) focusTo = std::max(0, i - 1);
      if (tab.KeyPressed(Key::Home)) focusTo = 0;
      if (tab.KeyPressed(Key::End)) focusTo = n - 1;
    }
    els.push_back(tab);
    list.Add(tab);
  }
  // Waits until the loop is over, since the target may lie to the right and its element did not
  // exist yet. The tabs were already drawn with the old selection, hence the redraw.
  if (focusTo >= 0) {
    *active = focusTo;
    els[size_t(focusTo)].Focus();
    f.Redraw();
  }
  // The list is as wide as its tabs were laid out (a tab not laid out yet
  // counts at its widest), so that the box knows how far it scrolls across.
  float wide = 0;
  for (Element& e : els) {
    float w = e.LastRect().W;
    // 200 matches the MaxWidth given to each tab. Tabs of 120 and 90 with a new one beside them
    // make 410.
    wide += w > 0 ? w : 200;
  }
  if (n > 0) list.MinWidth(wide);
  box.Add(list);
  // Scroll the active tab into view (as it stood in the last frame).
  if (scroll && n > 0) {
    platform::Rect r = els[size_t(*active)].LastRect();
    if (view.W > 0 && r.W > 0) {
      // Converts the tab's place on screen into a place within the content. With the view at 100
      // and 300 wide, an offset of 50 and a tab at 380 that is 120 wide, left is 330 and right is
      // 450, so the offset becomes 150.
      float left = r.X - view.X + shown, right = left + r.W;
      if (right > off + view.W) off = right - view.W;
      // Checked last so that the left edge wins when a tab is wider than the view.
      if (left < off) off = left;
    } else {
      // Without a width for the view or the tab there is nothing to aim at yet, so another frame
      // is requested to try again.
      local.pending = true;
      f.Redraw();
    }
  }
  strip.Add(box);
  auto add = f.Row().Key("new").Width(32).Shrink(0).JustifyContent(platform::Justify::Center).TextColor(tk.Muted)
                 .SetRole(Role::Button).Label("New query tab").PointerCursor(platform::Cursor::Hand);
  if (add.Hovered()) add.TextColor(tk.Hide);
  add.Add(Icon(f, "plus").FontSize(14));
  Tip(f, add, "New query tab Ctrl+T");
  if (add.Clicked()) res.New = true;
  strip.Add(add);
  // An empty function, as TabStrip passes, leaves out both the spacer and the tools area.
  // Otherwise it is called once, within this frame, to fill the area.
  if (tools) {
    strip.Add(f.Spacer());
    auto area = f.Row().Key("tools").Padding(8, 0, 8, 0).Gap(4).Shrink(0);
    tools(area);
    strip.Add(area);
  }
  into.Add(strip);
  return res;
}

}  // namespace bexlune::ui::kit
