/*
 * Turns the menu definition into key caps, key chords, the shortcut groups and the drawn menu bar.
 * split() takes an accelerator apart for both formatAccelerator() and parseAccelerator(), so the
 * keys shown and the keys matched read the same modifiers. A key press goes through MenuKeys(),
 * which finds the entry by its chord and queues its click; a mouse choice goes through MenuBar(),
 * which hands the list out with index paths as ids and finds the entry again by that path. Both
 * work with pointers into the caller's definition, which must therefore stay in place and
 * unchanged until the click has run.
 */
#include "ui/mainwin/menu.h"

#include <algorithm>
#include <cctype>

#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

namespace {

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which the bytes of non-ASCII text can be where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An accelerator taken apart. The key keeps the case it was written in, as keyName() shows unknown
// names unchanged. Both users treat ctrl and cmd as the same modifier.
struct Split {
  bool ctrl = false, cmd = false, alt = false, shift = false;
  std::string key;
};

// The key is what follows the last plus sign and the rest are modifiers: "CmdOrCtrl+Shift+P" gives
// cmd, shift and the key "P". A text without a plus sign is all key.
Split split(std::string_view acc) {
  Split s;
  std::string_view mods;
  // Here the key is the plus sign itself. For "Ctrl++" a cut at the last plus would leave an empty
  // key; taking two characters off leaves "Ctrl" as the modifiers.
  if (acc.size() >= 2 && acc.ends_with("++")) {
    s.key = "+";
    mods = acc.substr(0, acc.size() - 2);
  } else if (auto at = acc.rfind('+'); at != std::string_view::npos) {
    s.key = std::string(acc.substr(at + 1));
    mods = acc.substr(0, at);
  } else {
    s.key = std::string(acc);
  }
  while (!mods.empty()) {
    auto at = mods.find('+');
    // For the last word at is npos, and substr then takes all that is left. A word in none of the
    // lists below is dropped without an error.
    std::string w = lower(mods.substr(0, at));
    if (w == "ctrl" || w == "control") s.ctrl = true;
    else if (w == "cmd" || w == "command" || w == "super" || w == "cmdorctrl" || w == "commandorcontrol") s.cmd = true;
    else if (w == "alt" || w == "option") s.alt = true;
    else if (w == "shift") s.shift = true;
    // Needed to end the loop: npos + 1 wraps to 0, so the remove_prefix below would remove nothing
    // and the same word would be read forever.
    if (at == std::string_view::npos) break;
    mods.remove_prefix(at + 1);
  }
  return s;
}

// Looks names up in lower case but returns any other name as written, so "F2" and "Arrows" pass
// through. A key of a single byte is shown in upper case.
std::string keyName(const std::string& key) {
  std::string k = lower(key);
  if (k == "up") return "↑";
  if (k == "down") return "↓";
  if (k == "esc" || k == "escape") return "Esc";
  if (k == "tab") return "Tab";
  if (k == "enter" || k == "return") return "↵";
  if (k == "backspace") return "⌫";
  if (key.size() == 1) return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
  return key;
}

}  // namespace

// The caps follow a fixed order whatever the text says: "Shift+Ctrl+Alt+Cmd+x" gives Ctrl, Alt,
// Shift, X, with one cap for Ctrl and Cmd together.
std::vector<std::string> formatAccelerator(std::string_view accelerator) {
  Split s = split(accelerator);
  std::vector<std::string> out;
  if (s.ctrl || s.cmd) out.push_back("Ctrl");
  if (s.alt) out.push_back("Alt");
  if (s.shift) out.push_back("Shift");
  out.push_back(keyName(s.key));
  return out;
}

std::optional<Chord> parseAccelerator(std::string_view accelerator) {
  Split s = split(accelerator);
  Chord c;
  using platform::Mods;
  if (s.ctrl || s.cmd) c.Mods = c.Mods | Mods::Ctrl;
  if (s.alt) c.Mods = c.Mods | Mods::Alt;
  if (s.shift) c.Mods = c.Mods | Mods::Shift;
  // Letters are matched in lower case, so "CmdOrCtrl+T" names the key 't' with Ctrl alone. Shift
  // counts only when it is written as a modifier.
  std::string k = lower(s.key);
  using platform::Key;
  if (k == "enter" || k == "return") c.Key = Key::Enter;
  else if (k == "esc" || k == "escape") c.Key = Key::Escape;
  else if (k == "tab") c.Key = Key::Tab;
  else if (k == "backspace") c.Key = Key::Backspace;
  else if (k == "delete") c.Key = Key::Delete;
  else if (k == "up") c.Key = Key::Up;
  else if (k == "down") c.Key = Key::Down;
  else if (k == "left") c.Key = Key::Left;
  else if (k == "right") c.Key = Key::Right;
  else if (k == "space") c.Key = Key::Space;
  else if (k.size() == 1) c.Key = platform::KeyChar(k[0]);
  else if (k.size() >= 2 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    // Only F1 to F12 are accepted; "F0" and "F13" name no chord.
    int n = std::stoi(k.substr(1));
    if (n < 1 || n > 12) return std::nullopt;
    // Relies on the function keys having consecutive codes: "F4" becomes F1 + 3.
    c.Key = static_cast<Key>(static_cast<int32_t>(Key::F1) + n - 1);
  } else {
    return std::nullopt;
  }
  return c;
}

namespace {

// Tests an entry before its submenu, and the submenu before the next entry. The pointer leads into
// the given vectors and is lost when they are changed or copied.
template <typename Pred>
MenuEntry* findFirst(std::vector<MenuEntry>& items, const Pred& pred) {
  for (MenuEntry& m : items) {
    if (pred(m)) return &m;
    if (MenuEntry* in = findFirst(m.Submenu, pred)) return in;
  }
  return nullptr;
}

}  // namespace

MenuEntry* matchAccelerator(MenuBarDef& items, platform::Key key, platform::Mods mods) {
  return findFirst(items, [&](const MenuEntry& m) {
    if (m.Accelerator.empty()) return false;
    auto c = parseAccelerator(m.Accelerator);
    // The modifiers must be equal, not merely included: Ctrl+Shift+[ does not match an entry for
    // Ctrl+[. Whether the entry is enabled is left to the caller.
    return c && c->Key == key && c->Mods == mods;
  });
}

void MenuKeys(platform::Frame& f, MenuBarDef& items, void* window,
              const std::function<void(std::function<void()>)>& later, bool anyWindow) {
  for (const platform::Event& e : f.Events()) {
    if (e.Type != platform::EventType::KeyDown) continue;
    // Chords without Ctrl are not handled here, so plain typing never searches the menu.
    if (!platform::Has(e.Mods, platform::Mods::Ctrl)) continue;
    MenuEntry* m = matchAccelerator(items, e.Key, e.Mods);
    // Asked before the key is taken, so an entry that cannot act leaves the key for others.
    if (!m || !m->Click || !m->enabled()) continue;
    if (anyWindow && m->Enabled) continue;  // the main window's item
    // Must stay the last test, because it takes the key: a test placed after it could swallow a
    // press without running anything.
    if (!f.Shortcut(e.Key, e.Mods)) continue;  // taken already
    later([m, window] { m->Click(*m, window); });
  }
}

MenuEntry* findItem(MenuBarDef& items, std::string_view id) {
  // Entries without a command have an empty ID, so an empty id would otherwise match the first of
  // them.
  if (id.empty()) return nullptr;
  return findFirst(items, [&](const MenuEntry& m) { return m.ID == id; });
}

// Action is filled only in rows that stand for a command, and ActionKeys reads just those. The
// accelerators here are only formatted, never parsed, so texts such as "Shift+Arrows" may stand
// among them.
const std::vector<InWindowGroup>& inWindowTable() {
  static const std::vector<InWindowGroup> table = {
      {"In a query tab",
       {{"CmdOrCtrl+Enter", "Run the statement under the caret, or the selection", "run-statement"},
        {"CmdOrCtrl+Shift+Enter", "Run all statements", "run-all"},
        {"CmdOrCtrl+Shift+E", "Explain the statement", "explain-statement"},
        {"CmdOrCtrl+F", "Find in the editor", ""}}},
      {"In a data grid",
       {{"CmdOrCtrl+C", "Copy the cells chosen as TSV", ""},
        {"CmdOrCtrl+D", "Duplicate the rows chosen", ""},
        {"CmdOrCtrl+Backspace", "Delete the rows chosen", ""},
        {"Enter", "Edit the cell under the cursor (F2 too)", ""},
        {"Shift+Arrows", "Extend the cells chosen", ""},
        {"CmdOrCtrl+A", "Choose every cell", ""},
        {"CmdOrCtrl+Click", "Open the referenced row of a foreign key cell", ""}}},
      {"In the review sheet and the detail pane",
       {{"CmdOrCtrl+Enter", "Commit the changes; stage the edit in the detail pane", ""},
        {"Escape", "Close the sheet; in a cell being edited, undo the edit", ""}}},
      {"In quick open and the command palette",
       {{"Up", "Choose the row above", ""},
        {"Down", "Choose the row below", ""},
        {"Enter", "Open the row chosen; run the command; switch to the connection", ""},
        {"CmdOrCtrl+Enter", "Open the structure of the table chosen", ""},
        {"Tab", "Search in the next kind of thing: tables, queries, tabs, connections (Shift+Tab: the one before)", ""},
        {">", "Type first to search the commands that can run now", ""},
        {"@", "Type first to search the connections", ""},
        {"Escape", "Close it", ""}}},
      {"Editing",
       {{"CmdOrCtrl+Z", "Undo", ""},
        {"CmdOrCtrl+Shift+Z", "Redo", ""},
        {"CmdOrCtrl+X", "Cut", ""},
        {"CmdOrCtrl+V", "Paste", ""}}},
  };
  return table;
}

std::vector<ShortcutGroup> InWindow() {
  std::vector<ShortcutGroup> out;
  for (const InWindowGroup& g : inWindowTable()) {
    ShortcutGroup sg{std::string(g.Title), {}};
    for (const InWindowRow& r : g.Rows) sg.Items.push_back({formatAccelerator(r.Accelerator), std::string(r.Label)});
    out.push_back(std::move(sg));
  }
  return out;
}

// An entry with a submenu adds only its label to the prefix, as in "Copy Selection as › CSV".
// Entries without a label or an accelerator are left out.
void collect(const std::vector<MenuEntry>& items, const std::string& prefix, ShortcutGroup& g) {
  for (const MenuEntry& m : items) {
    if (!m.Submenu.empty()) {
      collect(m.Submenu, prefix + m.Label + " › ", g);
    } else if (!m.Accelerator.empty() && !m.Label.empty()) {
      g.Items.push_back({formatAccelerator(m.Accelerator), prefix + m.Label});
    }
  }
}

std::vector<ShortcutGroup> Shortcuts(const MenuBarDef& menu) {
  std::vector<ShortcutGroup> out;
  for (const MenuEntry& top : menu) {
    if (top.Submenu.empty()) continue;
    ShortcutGroup g{top.Label, {}};
    // The prefix starts empty because the group's title already names the top menu.
    collect(top.Submenu, "", g);
    if (!g.Items.empty()) out.push_back(std::move(g));
  }
  for (ShortcutGroup& g : InWindow()) out.push_back(std::move(g));
  return out;
}

// The definition is read once, so later changes to it do not show here. Unknown ids give a shared
// empty list. The references stay valid as long as this object, because the map is not changed
// after the first call.
const std::vector<std::string>& ActionKeys::operator()(std::string_view id) {
  static const std::vector<std::string> none;
  if (!built_) {
    // Set before menu_() runs, so a lookup made from inside it does not start a second build.
    built_ = true;
    MenuBarDef menu = menu_ ? menu_() : MenuBarDef{};
    std::function<void(const std::vector<MenuEntry>&)> walk = [&](const std::vector<MenuEntry>& items) {
      for (const MenuEntry& m : items) {
        if (!m.ID.empty() && !m.Accelerator.empty()) keys_[m.ID] = formatAccelerator(m.Accelerator);
        walk(m.Submenu);
      }
    };
    walk(menu);
    // Comes after the walk so that these rows overwrite the menu's keys for the same command.
    for (const InWindowGroup& g : inWindowTable())
      for (const InWindowRow& r : g.Rows)
        if (!r.Action.empty()) keys_[std::string(r.Action)] = formatAccelerator(r.Accelerator);
  }
  auto it = keys_.find(id);
  return it == keys_.end() ? none : it->second;
}

std::string menuHint(std::string_view accelerator) {
  std::string out;
  // Key caps as words, as everywhere on Linux: "Ctrl+Shift+P".
  for (const std::string& k : formatAccelerator(accelerator)) out += (out.empty() ? "" : "+") + k;
  return out;
}

namespace {

// An id is the path of positions in the definition: "/2/0" is the first child of the third entry.
// Entries skipped below still use up their number, which byPath() depends on.
std::vector<platform::MenuItem> toItems(const std::vector<MenuEntry>& entries, const std::string& path) {
  std::vector<platform::MenuItem> out;
  for (size_t i = 0; i < entries.size(); i++) {
    const MenuEntry& e = entries[i];
    std::string id = path + "/" + std::to_string(i);
    if (e.Type == "separator") {
      // No leading, trailing or doubled separators.
      if (out.empty() || out.back().Type == platform::MenuItem::Kind::Separator) continue;
      out.push_back(platform::MenuItem::Separator());
      continue;
    }
    if (e.Label.empty()) continue;  // role entries the framework would supply
    platform::MenuItem m;
    if (!e.Submenu.empty()) {
      m = platform::MenuItem::Sub(e.Label, toItems(e.Submenu, id));
    } else if (e.Type == "checkbox") {
      m = platform::MenuItem::Check(e.Label, e.Checked);
    } else {
      m = platform::MenuItem::Action(e.Label, e.Accelerator.empty() ? "" : menuHint(e.Accelerator));
    }
    // A checkbox is built without its accelerator, so the hint is added afterwards.
    if (e.Type == "checkbox" && !e.Accelerator.empty()) m.Shortcut = menuHint(e.Accelerator);
    m.Id = id;
    m.Disabled = !e.enabled();
    out.push_back(std::move(m));
  }
  while (!out.empty() && out.back().Type == platform::MenuItem::Kind::Separator) out.pop_back();
  return out;
}

// Undoes the ids of toItems(). For "/2/0" it steps to entry 2, goes down into its submenu and
// takes entry 0. An empty path, a missing slash or a position past the end gives null.
MenuEntry* byPath(std::vector<MenuEntry>& items, std::string_view path) {
  MenuEntry* at = nullptr;
  std::vector<MenuEntry>* level = &items;
  while (!path.empty()) {
    if (path.front() != '/') return nullptr;
    path.remove_prefix(1);
    size_t end = path.find('/');
    size_t i = std::stoul(std::string(path.substr(0, end)));
    if (i >= level->size()) return nullptr;
    at = &(*level)[i];
    level = &at->Submenu;
    // Keeps the slash in front of the next number, as the check at the top of the loop expects it.
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
  }
  return at;
}

}  // namespace

MenuEntry* MenuBar(platform::Frame& f, platform::Element& into, MenuBarDef& items, MenuBarState& st,
                   std::vector<platform::Rect>* noDrag) {
  MenuEntry* chosen = nullptr;
  const auto& tk = theme::Of(f);
  auto row = f.Row().Key("menubar").AlignItems(platform::Align::Center).Gap(2).Shrink(0).SetRole(platform::Role::Group)
                 .Label("Menu bar");
  for (size_t i = 0; i < items.size(); i++) {
    MenuEntry& top = items[i];
    if (top.Submenu.empty() || top.Label.empty()) continue;
    auto s = f.Scope(i);
    // Taken before the click is handled, so the button's look and the click below both go by the
    // state at the start of the frame.
    bool open = st.open == int(i) && st.menu.Open;
    auto btn = f.Row().Key("menu").Height(28).Padding(8, 0, 8, 0).Radius(6).AlignItems(platform::Align::Center)
                   .SetRole(platform::Role::Button).Label(top.Label).Focusable().Expanded(open);
    btn.Add(f.Text(top.Label).FontSize(13).TextColor(open ? tk.Hide : tk.Muted));
    if (open || btn.Hovered()) btn.Background(tk.Sunken);
    if (noDrag) {
      platform::Rect r = btn.LastRect();
      // A button that has not been laid out yet has no width and is left out.
      if (r.W > 0) noDrag->push_back(r);
    }
    if (btn.Clicked()) {
      if (open) {
        st.menu.Open = false;
        st.open = -1;
      } else {
        st.open = int(i);
        st.menu = platform::MenuState{};
        st.menu.Open = true;
      }
    } else if (st.menu.Open && st.open >= 0 && st.open != int(i) && btn.Hovered()) {
      // Moving across the bar with a menu open shows the next menu; the
      // one built earlier in this frame goes in the next.
      st.open = int(i);
      st.menu = platform::MenuState{};
      st.menu.Open = true;
      f.Redraw();
    }
    // Tests the state again instead of open, so a menu shows in the same frame as the click that
    // opened it.
    if (st.open == int(i) && st.menu.Open) {
      auto list = toItems(top.Submenu, "");
      auto r = platform::Menu(f, btn, st.menu, list);
      if (!r.Chosen.empty()) {
        if (MenuEntry* e = byPath(top.Submenu, r.Chosen); e && e->Click && e->enabled()) chosen = e;
      }
      // The menu can close itself during the call, and st.open has to follow.
      if (!st.menu.Open) st.open = -1;
    }
    row.Add(btn);
  }
  into.Add(row);
  return chosen;
}

}  // namespace bexlune::ui::mainwin
