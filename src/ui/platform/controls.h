#pragma once
// The framework's behaviour bases and its stock controls: toggles (check
// boxes and switches), the select's popup list, and popup menus. The kit
// dresses them in design tokens; the bases own only behaviour (what a click
// or a key does, what is highlighted, what the accessibility record says)
// and the per-element records they need between frames.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::platform {

// Makes `e` a toggle bound to *value: focusable, with the given role and its
// state in the accessibility record; a click, or Space while it has the
// focus, flips *value. True in the frame in which it flipped.
bool Toggle(Element e, bool* value, Role role = Role::CheckBox);

// The stock check box: a 16 by 16 box and the label beside it (gap 10).
// Colours from the frame's theme.
Element CheckBox(Frame& f, std::string_view label, bool* value, bool* changed = nullptr);

// ---- select ----

// The popup list of a select. The trigger is given; the caller builds one
// element per item and hands each to Item() (which adds it to the list),
// then the popup box to Show().
//
//   SelectBase sel(f, trigger, n, current, [&](int i) { return opts[i].Disabled; });
//   if (sel.Open()) {
//     auto scope = f.Scope(trigger.Id());  // keeps the ids of what follows
//     for (int i = 0; i < n; i++) sel.Item(i, f.Row()...);
//     sel.Show(f.Column()...);
//   }
//   if (sel.Picked() >= 0) ...
//
// Behaviour: a click on the trigger opens the list and closes it; with the
// list closed and the trigger focused, Down or Up opens it. On opening the
// current item is highlighted unless it is disabled. While open, Down and
// Up move to the next and previous enabled item (no wrapping), Home and End
// to the first and last; moving the pointer over an enabled item
// highlights it (a resting pointer leaves the keyboard's highlight alone);
// Enter or Space picks the highlighted item, a click picks an item; a pick
// closes the list. Disabled items are never highlighted nor picked. The
// highlighted item is scrolled into view when the highlight changes.
class SelectBase {
 public:
  SelectBase(Frame& f, Element trigger, int count, int current, const std::function<bool(int)>& disabled);
  bool Open() const { return st_->open; }
  int Highlight() const { return st_->highlight; }
  // Makes `row` item i of the list (role list item, selected when current)
  // and returns it; call in item order while Open().
  Element Item(int i, Element row);
  bool Highlighted(int i) const { return st_->highlight == i; }
  // Shows the popup box below the trigger (flipping above it at the
  // window's edge); the items go in a scrolling list at most `maxHeight`
  // tall inside it.
  void Show(Element box, float gap = 4, float maxHeight = 320);
  // The item picked in this frame, or -1.
  int Picked() const { return picked_; }

 private:
  struct State {
    bool open = false;
    bool wasOpen = false;
    int highlight = -1;
    bool reveal = false;
    Vec2 pointer{-1, -1};
  };
  Frame& f_;
  Element trigger_;
  Element list_;
  float* scroll_ = nullptr;
  State* st_;
  int count_, current_;
  std::function<bool(int)> disabled_;
  int picked_ = -1;
  bool pointerMoved_ = false;
};

// ---- menus ----

struct MenuItem {
  enum class Kind : uint8_t { Action, Check, Radio, Separator, Title, Submenu };
  Kind Type = Kind::Action;
  std::string Id;        // reported when chosen; the label when empty
  std::string Label;
  std::string Subtitle;  // a second, quieter line under the label
  std::string Shortcut;  // the key hint at the right ("Ctrl+C")
  bool Disabled = false;
  bool Danger = false;   // a destructive action: drawn in the danger colour
  bool Checked = false;  // check and radio items
  std::vector<MenuItem> Items;  // a submenu's items

  static MenuItem Action(std::string label, std::string shortcut = {});
  static MenuItem Separator();
  static MenuItem Title(std::string label);
  static MenuItem Check(std::string label, bool on, std::string subtitle = {});
  static MenuItem Radio(std::string label, bool on, std::string subtitle = {});
  static MenuItem Sub(std::string label, std::vector<MenuItem> items);
  const std::string& Key() const { return Id.empty() ? Label : Id; }
};

// The caller's record of one menu. Set Open (and, for a menu at a point,
// At) to show it; the menu clears Open when it closes.
struct MenuState {
  bool Open = false;
  Vec2 At;  // MenuAt: where it opens

  // Internal: per level the highlighted item and the open submenu.
  static constexpr int kDepth = 6;
  int highlight[kDepth] = {-1, -1, -1, -1, -1, -1};
  bool sub[kDepth] = {};
  int subItem[kDepth] = {-1, -1, -1, -1, -1, -1};
  bool was = false;
  Vec2 pointer{-1, -1};
};

struct MenuResult {
  std::string Chosen;  // the chosen item's key, in the one frame it is chosen
  bool Closed = false;  // the menu closed in this frame (chosen or dismissed)
};

// A menu below `anchor` (at its end edge with BelowEnd), or at a point.
// Keys as desktop menus: Down and Up move round the enabled items, Home and
// End, Right opens a submenu, Left closes it, Enter or Space chooses,
// Escape closes the innermost level; the pointer highlights, a resting
// submenu item opens its submenu, a click chooses. A disabled item, a title
// or a separator is never chosen. A choice closes the whole menu.
MenuResult Menu(Frame& f, Element anchor, MenuState& state, std::span<const MenuItem> items,
                Placement where = Placement::Below);
MenuResult MenuAt(Frame& f, std::string_view key, MenuState& state, std::span<const MenuItem> items);

}  // namespace bexlune::ui::platform
