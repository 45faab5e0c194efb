#pragma once
// Kit views that frame the results of a query tab: the split button that
// starts a run, the pill that tells whether a result can be edited, and
// the list of shortcut hints shown before anything ran.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/platform/controls.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

struct SplitButtonProps {
  ButtonStyle Style = ButtonDefault;
  bool Small = false;
  IconName Icon;
  std::vector<std::string> Keys;
  bool Disabled = false;
  std::string MenuLabel;  // the accessible label of the menu part
  std::string MainLabel;  // the accessible label of the main part, when not the label
};

struct SplitButtonResult {
  Element Root;        // what the caller adds to its row
  Element Main;        // the main part (ask it Clicked(); add a tooltip)
  std::string Chosen;  // the key of the menu item chosen in this frame
};

// A button with a main part and a menu part that opens `items` below it.
// Disabled, neither part reacts and the menu stays shut.
SplitButtonResult SplitButton(Frame& f, std::string_view label, std::span<const platform::MenuItem> items,
                              const SplitButtonProps& props);

// A small rounded label with an optional icon; strong draws it in Hide.
Element Pill(Frame& f, IconName icon, std::string_view text, bool strong);

// One shortcut hint: its key caps and what it does.
struct ShortcutHint {
  std::vector<std::string> Keys;
  std::string Text;
};
// The hints one per row, the key caps right-aligned in a box of one width.
Element ShortcutList(Frame& f, const std::vector<ShortcutHint>& hints);

}  // namespace bexlune::ui::kit
