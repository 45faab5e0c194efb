/*
 * Checks the menu helpers on small definitions built in place, without a window or a frame. The
 * first tests turn accelerator texts into key caps and chords and look entries up in a nested
 * menu. The later ones build the shortcut groups and the map from command to keys, with sample()
 * as their menu and the fixed in-window table added to it.
 */
#include "ui/mainwin/menu.h"

#include <gtest/gtest.h>

namespace bexlune::ui::mainwin {
namespace {

using platform::Key;
using platform::KeyChar;
using platform::Mods;
using V = std::vector<std::string>;

// Covers the fixed order of the modifiers, their other spellings and the key names with a symbol
// of their own. Texts that name no single key, such as "CmdOrCtrl+Click", still have caps to show.
TEST(MainMenu, FormatAccelerator) {
  struct Case {
    const char* acc;
    V want;
  } cases[] = {
      {"CmdOrCtrl+Shift+P", {"Ctrl", "Shift", "P"}},
      {"CmdOrCtrl+Enter", {"Ctrl", "↵"}},
      {"CmdOrCtrl+,", {"Ctrl", ","}},
      {"Shift+Arrows", {"Shift", "Arrows"}},
      {">", {">"}},
      {"Escape", {"Esc"}},
      {"Enter", {"↵"}},
      {"Tab", {"Tab"}},
      {"CmdOrCtrl+Backspace", {"Ctrl", "⌫"}},
      {"Ctrl++", {"Ctrl", "+"}},
      {"Shift+Ctrl+Alt+Cmd+x", {"Ctrl", "Alt", "Shift", "X"}},  // one Ctrl for Ctrl and Cmd
      {"Hyper+Meta+k", {"K"}},  // words it does not know are dropped
      {"command+option+up", {"Ctrl", "Alt", "↑"}},
      {"Control+Alt+down", {"Ctrl", "Alt", "↓"}},
      {"CmdOrCtrl+Click", {"Ctrl", "Click"}},
      {"F2", {"F2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(formatAccelerator(c.acc), c.want) << c.acc;
  EXPECT_EQ(menuHint("CmdOrCtrl+Shift+P"), "Ctrl+Shift+P");
}

// The wanted key for Ctrl+Shift+[ is '[' itself and not the character that Shift would type. Texts
// that name no single key must give no chord at all.
TEST(MainMenu, ChordsMatchKeyCodesNotTypedText) {
  struct Case {
    const char* acc;
    std::optional<Chord> want;
  } cases[] = {
      {"CmdOrCtrl+Shift+[", Chord{KeyChar('['), Mods::Ctrl | Mods::Shift}},
      {"CmdOrCtrl+Shift+/", Chord{KeyChar('/'), Mods::Ctrl | Mods::Shift}},
      {"CmdOrCtrl+T", Chord{KeyChar('t'), Mods::Ctrl}},
      {"CmdOrCtrl+,", Chord{KeyChar(','), Mods::Ctrl}},
      {"CmdOrCtrl+.", Chord{KeyChar('.'), Mods::Ctrl}},
      {"CmdOrCtrl+1", Chord{KeyChar('1'), Mods::Ctrl}},
      {"CmdOrCtrl+Shift+Enter", Chord{Key::Enter, Mods::Ctrl | Mods::Shift}},
      {"Alt+F4", Chord{Key::F4, Mods::Alt}},
      {"Shift+Arrows", std::nullopt},
      {"CmdOrCtrl+Click", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseAccelerator(c.acc), c.want) << c.acc;

  int hits = 0;
  MenuBarDef m = {{.Label = "View",
                   .Submenu = {{.Label = "Show Previous Tab", .Accelerator = "CmdOrCtrl+Shift+["},
                               {.Label = "Sub", .Submenu = {{.ID = "deep", .Label = "Deep", .Accelerator = "CmdOrCtrl+J",
                                                             .Click = [&](MenuEntry&, void*) { hits++; }}}}}}};
  EXPECT_EQ(matchAccelerator(m, KeyChar('['), Mods::Ctrl | Mods::Shift)->Label, "Show Previous Tab");
  EXPECT_EQ(matchAccelerator(m, KeyChar('['), Mods::Ctrl), nullptr) << "modifiers must be exactly these";
  // The accelerator is written with a capital J but matched as 'j', and the entry lies two levels
  // down, so the search has to go into the submenus.
  MenuEntry* deep = matchAccelerator(m, KeyChar('j'), Mods::Ctrl);
  ASSERT_NE(deep, nullptr);
  // Compares pointers: both searches must lead to the same entry in m, not to a copy.
  EXPECT_EQ(findItem(m, "deep"), deep);
  EXPECT_EQ(findItem(m, ""), nullptr);
}

TEST(MainMenu, InWindowTable) {
  auto g = InWindow();
  ASSERT_EQ(g.size(), 5u);
  size_t rows = 0;
  for (const auto& x : g) rows += x.Items.size();
  // The five groups hold 4, 7, 2, 8 and 4 rows. A row added to the table changes this sum, and one
  // put in the middle of a group can shift the indexes used below.
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(g[0].Title, "In a query tab");
  EXPECT_EQ(g[0].Items[1], (Shortcut{{"Ctrl", "Shift", "↵"}, "Run all statements"}));
  EXPECT_EQ(g[3].Items[5], (Shortcut{{">"}, "Type first to search the commands that can run now"}));
  EXPECT_EQ(g[4].Title, "Editing");
}

// Holds one of each kind that the helpers treat differently: entries with only a role, a
// separator, nested menus, and a Query menu whose command has no accelerator.
MenuBarDef sample() {
  return {
      {.Role = "appMenu"},
      {.Label = "File",
       .Submenu = {{.ID = "new-query", .Label = "New Query Tab", .Accelerator = "CmdOrCtrl+T"},
                   {.Type = "separator"},
                   {.Label = "Export Query Log", .Submenu = {{.Label = "As SQL…"}}},
                   {.ID = "review-changes", .Label = "Review Changes…", .Accelerator = "CmdOrCtrl+S"},
                   {.Label = "Close Window", .Role = "close", .Accelerator = "CmdOrCtrl+Shift+W"}}},
      {.Role = "editMenu"},
      {.Label = "Table",
       .Submenu = {{.Label = "Copy Selection as", .Submenu = {{.Label = "CSV", .Accelerator = "CmdOrCtrl+Alt+C"}}}}},
      {.Label = "Query", .Submenu = {{.ID = "run-statement", .Label = "Run Statement"}}},
  };
}

TEST(MainMenu, ShortcutsPage) {
  auto g = Shortcuts(sample());
  // File and Table give a group each, Query gives none, and the five in-window groups follow.
  ASSERT_EQ(g.size(), 2u + 5u) << "a menu without accelerators gives no group";
  EXPECT_EQ(g[0].Title, "File");
  // New Query Tab, Review Changes… and Close Window. The separator and the export entry have no
  // accelerator and do not count.
  ASSERT_EQ(g[0].Items.size(), 3u);
  EXPECT_EQ(g[0].Items[2], (Shortcut{{"Ctrl", "Shift", "W"}, "Close Window"}));
  EXPECT_EQ(g[1].Title, "Table");
  EXPECT_EQ(g[1].Items[0], (Shortcut{{"Ctrl", "Alt", "C"}, "Copy Selection as › CSV"}));
  EXPECT_EQ(g[2].Title, "In a query tab");
}

TEST(MainMenu, ActionKeysBuildOnce) {
  int builds = 0;
  ActionKeys keys([&] {
    builds++;
    return sample();
  });
  EXPECT_EQ(keys("new-query"), (V{"Ctrl", "T"}));
  EXPECT_EQ(keys("review-changes"), (V{"Ctrl", "S"}));
  // The in-window table gives the run keys.
  EXPECT_EQ(keys("run-statement"), (V{"Ctrl", "↵"}));
  EXPECT_EQ(keys("run-all"), (V{"Ctrl", "Shift", "↵"}));
  EXPECT_EQ(keys("explain-statement"), (V{"Ctrl", "Shift", "E"}));
  EXPECT_TRUE(keys("assistant-tab").empty());
  EXPECT_TRUE(keys("nothing").empty());
  // The seven lookups above, two of them for unknown ids, share one build.
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace bexlune::ui::mainwin
