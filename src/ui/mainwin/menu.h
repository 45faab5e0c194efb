#pragma once
// The menu bar as data: the program's one menu definition (built by the
// shell), the accelerators' key caps and key chords, the in-window
// shortcut table, the groups of the Shortcuts page and the map from a
// command to its keys. Linux has no global menu bar, so each window draws
// the definition itself (MenuBar) and matches the accelerators on key
// codes and modifiers, never on typed text: Ctrl+Shift+/ fires on a US
// layout, where Shift+/ types "?".

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/settings.h"
#include "ui/platform/controls.h"
#include "ui/platform/events.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::mainwin {

// One item of the menu definition.
struct MenuEntry {
  std::string ID;           // a command id, or empty
  std::string Label;
  std::string Type;         // "separator", "checkbox", or empty
  std::string Role;         // a standard item ("appMenu", "editMenu", "close", ...)
  std::string Accelerator;  // "CmdOrCtrl+Shift+P"
  bool Checked = false;
  std::vector<MenuEntry> Submenu;
  // The action; given the window chosen from (null when none).
  using Click_t = std::function<void(MenuEntry&, void* window)>;
  Click_t Click;
  // Whether the item can act now (always when empty).
  std::function<bool()> Enabled;

  bool enabled() const { return !Enabled || Enabled(); }
};

using MenuBarDef = std::vector<MenuEntry>;

// The key caps of an accelerator as a Linux desktop writes them: modifiers
// first (Ctrl, Alt, Shift; a Mac's Cmd is Ctrl here), the key last.
std::vector<std::string> formatAccelerator(std::string_view accelerator);

// The key chord an accelerator names, for matching key presses; none for
// a text that names no single key ("Shift+Arrows", "CmdOrCtrl+Click").
struct Chord {
  platform::Key Key = platform::Key::None;
  platform::Mods Mods = platform::Mods::None;
  friend bool operator==(const Chord&, const Chord&) = default;
};
std::optional<Chord> parseAccelerator(std::string_view accelerator);

// The first item, depth first, whose accelerator is this chord.
MenuEntry* matchAccelerator(MenuBarDef& items, platform::Key key, platform::Mods mods);
// The menu's accelerators pressed in this frame and not taken yet: each
// takes its key and hands its item's click, with the window it was
// pressed in, to later (to run after the frame). Every window of the
// program calls it, so the menu's keys work wherever the focus is; a
// window other than the main one passes anyWindow, and only the items
// that work from any window (those with no Enabled test: opening the
// picker or the settings, closing a window, quitting) take their keys
// there, while the rest stay the window's own.
void MenuKeys(platform::Frame& f, MenuBarDef& items, void* window,
              const std::function<void(std::function<void()>)>& later, bool anyWindow = false);
// The first item, depth first, with this command id.
MenuEntry* findItem(MenuBarDef& items, std::string_view id);

// The Shortcuts page's records (the settings window draws them).
using kit::Shortcut;
using kit::ShortcutGroup;

// The keys the windows handle themselves.
struct InWindowRow {
  std::string_view Accelerator;
  std::string_view Label;
  std::string_view Action;
};
struct InWindowGroup {
  std::string_view Title;
  std::vector<InWindowRow> Rows;
};
const std::vector<InWindowGroup>& inWindowTable();

std::vector<ShortcutGroup> InWindow();
void collect(const std::vector<MenuEntry>& items, const std::string& prefix, ShortcutGroup& g);
std::vector<ShortcutGroup> Shortcuts(const MenuBarDef& menu);

// The key caps of every command with a key, from a menu definition and
// the in-window table (which wins), built once on first use.
class ActionKeys {
 public:
  explicit ActionKeys(std::function<MenuBarDef()> menu) : menu_(std::move(menu)) {}
  const std::vector<std::string>& operator()(std::string_view id);
  bool built() const { return built_; }

 private:
  std::function<MenuBarDef()> menu_;
  std::map<std::string, std::vector<std::string>, std::less<>> keys_;
  bool built_ = false;
};

// The menu hint of an accelerator as the kit's menus show it ("Ctrl+Shift+P").
std::string menuHint(std::string_view accelerator);

// What the drawn menu bar keeps between frames.
struct MenuBarState {
  int open = -1;  // the top-level menu shown, -1 for none
  platform::MenuState menu;
};

// Draws the top-level menus with submenus as buttons in `into`; gives the
// enabled item chosen in this frame, for the caller to run after the
// frame. The buttons' rectangles of the last frame go to noDrag.
MenuEntry* MenuBar(platform::Frame& f, platform::Element& into, MenuBarDef& items, MenuBarState& st,
                   std::vector<platform::Rect>* noDrag);

}  // namespace bexlune::ui::mainwin
