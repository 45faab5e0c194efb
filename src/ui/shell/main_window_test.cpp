// The main window for real on a virtual X server, inside the shell, over
// the real application model: a SQLite file's schema in the sidebar, a
// table opened from the tree and one from quick open with its rows in the
// grid, a menu item and its shortcut, keys pressed in the picker kept
// from the main window, a quit held by a transaction with a write on
// PostgreSQL answered with each button (and what the server holds after),
// a quit held for staged changes and a transaction from every window and
// the workspace restored after it,
// and the window's close and the rail's Disconnect refused while changes
// are staged. Screenshots (main_*.png in the build folder) in both themes.

#include <SDL.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "app/app_test_util.h"
#include "app/runs/runs.h"
#include "app/hub/changes.h"
#include "app/diagnostics/diagnostics.h"
#include "app/connecting/connecting.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/servers.h"
#include "ui/grid/grid.h"
#include "ui/kit/names.h"
#include "ui/kit/rail.h"
#include "ui/mainwin/texts.h"
#include "ui/mainwin/view.h"
#include "ui/shell/shell.h"
#include "ui/shell/main_test_util.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::shell {
namespace {

using namespace std::chrono_literals;
using testutil::hasCell;
using testutil::Main;
using platform::Event;
using platform::Host;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Role;
using platform::ThemeSource;
using platform::Window;

std::string shopFile(const std::string& dir) {
  std::string path = dir + "/shop.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT);"
      "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id), total REAL,"
      " placed TEXT);"
      "CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;"
      "INSERT INTO customers VALUES (1, 'Ada Lovelace', 'ada@example.com'), (2, 'Grace Hopper', NULL);"
      "INSERT INTO orders VALUES (1, 1, 120.5, '2024-05-01'), (2, 2, 35, '2024-05-02'), (3, 1, 980, '2024-05-03');";
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

// Runs the item of this label (depth first) as if chosen from window w.
void choose(Shell& shell, std::string_view label, Window* w) {
  std::function<mainwin::MenuEntry*(std::vector<mainwin::MenuEntry>&)> find =
      [&](std::vector<mainwin::MenuEntry>& items) -> mainwin::MenuEntry* {
    for (auto& m : items) {
      if (m.Label == label) return &m;
      if (auto* in = find(m.Submenu)) return in;
    }
    return nullptr;
  };
  mainwin::MenuEntry* m = find(shell.menu());
  ASSERT_NE(m, nullptr) << label;
  ASSERT_TRUE(m->Click) << label;
  m->Click(*m, w);
}

TEST(MainWindowTest, SqliteTablesFromTheTreeAndQuickOpenMenusAndShortcuts) {
  BEXLUNE_REQUIRE_DISPLAY();
  grid::gridAccessTree = true;
  Defer access([] { grid::gridAccessTree = false; });
  Main m;
  auto oc = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(oc);
  Window* w = m.win();
  // The frame: the title bar with its menus and the rail, the sidebar's
  // tree, and the empty work area.
  ASSERT_TRUE(w->Find("Title bar", Role::Group));
  ASSERT_TRUE(w->Find("File", Role::Button));
  ASSERT_TRUE(w->Find("Open connections", Role::Group));
  ASSERT_TRUE(w->Find("orders"));
  ASSERT_TRUE(w->Find("No tab open"));
  EXPECT_EQ(w->Title(), "local file");
  m.shot("sidebar");

  // A click previews the table; its rows come into the grid.
  m.press("orders");
  ASSERT_EQ(oc->Tabs.size(), 1u);
  auto t = oc->Tabs[0];
  EXPECT_TRUE(t->Preview());
  ASSERT_TRUE(m.until([&] { return t->rows && !t->rows->Loading(); }));
  m.settle();
  EXPECT_TRUE(hasCell(w, "980.0")) << "the grid shows the table's rows";
  EXPECT_EQ(w->Title(), "local file · orders");
  m.shot("table");
  // Nothing changes: the window draws no frames.
  uint64_t frames = w->FramesDrawn();
  for (int i = 0; i < 5; i++) m.host->Turn(20ms);
  EXPECT_EQ(w->FramesDrawn(), frames) << "an idle main window draws nothing";

  // Quick open through its shortcut: a table chosen from the keyboard.
  m.key(w, KeyChar('p'), Mods::Ctrl);
  ASSERT_TRUE(m.shell->mainView().PaletteOpen());
  w->Inject(Event::Typed("cust"));
  m.settle();
  m.shot("palette");
  m.key(w, Key::Enter, Mods::None);
  EXPECT_FALSE(m.shell->mainView().PaletteOpen());
  ASSERT_EQ(oc->ActiveTab()->Table.Name, "customers");
  auto ct = oc->ActiveTab();
  ASSERT_TRUE(m.until([&] { return ct->rows && !ct->rows->Loading(); }));
  m.settle();
  EXPECT_TRUE(hasCell(w, "Grace Hopper"));

  // Table › Copy Selection as › CSV copies the cursor's cell with its header.
  choose(*m.shell, "CSV", w);
  m.settle();
  EXPECT_EQ(m.shell->mainView().lastToast(), "Copied 1 row as CSV");
  auto clip = platform::ReadClipboard();
  ASSERT_TRUE(clip) << clip.error().Message();
  EXPECT_EQ(*clip, "id\n1");

  // A menu item with the pointer, then its shortcut.
  size_t before = oc->Tabs.size();
  m.press("File", Role::Button);
  m.shot("menu");
  m.press("New Query Tab");
  ASSERT_EQ(oc->Tabs.size(), before + 1);
  EXPECT_EQ(oc->ActiveTab()->Kind, app::TabQuery);
  m.key(w, KeyChar('t'), Mods::Ctrl);
  ASSERT_EQ(oc->Tabs.size(), before + 2);
  // Ctrl+Shift+[ steps back a tab (on the key, not on the "{" it types).
  int active = oc->Active;
  m.key(w, KeyChar('['), Mods::Ctrl | Mods::Shift);
  EXPECT_EQ(oc->Active, active - 1);
  // Ctrl+Shift+/ opens the shortcut list in the settings window.
  m.key(w, KeyChar('/'), Mods::Ctrl | Mods::Shift);
  ASSERT_NE(m.shell->settings(), nullptr);

  // Keys pressed in another window are that window's own: Ctrl+T in the
  // picker opens no tab in the main window.
  m.shell->OpenPicker();
  ASSERT_TRUE(m.until([&] { return m.shell->picker() != nullptr; }));
  size_t tabs = oc->Tabs.size();
  m.key(m.shell->picker(), KeyChar('t'), Mods::Ctrl);
  m.key(m.shell->settings(), KeyChar('s'), Mods::Ctrl);
  EXPECT_EQ(oc->Tabs.size(), tabs);
  m.quit();
}

TEST(MainWindowTest, StagedChangesHoldTheCloseAndTheRailsDisconnect) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(oc);
  if (!oc->Changes) oc->Changes = std::make_shared<app::Changes>();
  oc->Changes->Set.Insert({"", "orders"});
  oc->Changes->version++;
  m.win()->Redraw();
  m.settle();

  // The rail's Disconnect refuses, and says why.
  kit::RailConnection chip{.Name = oc->Profile.Name, .Env = "local", .Pending = {.Changes = 1}};
  m.rightClick(kit::railSpoken(chip), Role::Button);
  m.press("Disconnect");
  EXPECT_EQ(m.app().Conns().size(), 1u);
  EXPECT_EQ(m.shell->mainView().lastToast(), "Commit or discard what is pending first: closing would lose it.");
  m.shot("refused");
  // So does the "disconnect" command.
  EXPECT_TRUE(m.shell->mainView().Run("disconnect"));
  EXPECT_EQ(m.app().Conns().size(), 1u);

  // The window's close button asks first; Cancel keeps everything.
  m.press("Close", Role::Button);
  ASSERT_TRUE(m.shell->mainView().closeAsk);
  ASSERT_TRUE(m.win()->Find("Close the window and disconnect local file?", Role::Dialog));
  m.shot("close");
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(m.shell->mainView().closeAsk);
  EXPECT_NE(m.win(), nullptr);
  EXPECT_EQ(m.app().Conns().size(), 1u);

  // With the changes gone the rail disconnects at once.
  oc->Changes->Set.Changes.clear();
  oc->Changes->version++;
  m.win()->Redraw();
  m.settle();
  m.rightClick(oc->Profile.Name, Role::Button);
  m.press("Disconnect");
  EXPECT_TRUE(m.app().Conns().empty());
  ASSERT_TRUE(m.win()->Find("No connection open"));
  m.shot("empty");
  m.quit();
}

// The review sheet reads values as the grid does: an empty "before" as “”
// and NULL as its badge. An UPDATE the assistant staged is labelled by its
// verb, says it reaches every row when it has no WHERE, and is offered no
// concurrent-edit check it cannot make.
TEST(MainWindowTest, TheReviewReadsValuesAsTheGridAndLabelsTheAssistantsWrites) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(oc);
  if (!oc->Changes) oc->Changes = std::make_shared<app::Changes>();
  oc->Changes->Set.AddAI("UPDATE customers SET email = lower(email)");
  oc->Changes->version++;
  m.win()->Redraw();
  m.settle();
  m.key(m.win(), KeyChar('s'), Mods::Ctrl);
  ASSERT_TRUE(m.win()->Find("Review changes", Role::Dialog)) << m.labels();
  EXPECT_TRUE(m.win()->Find("UPDATE"));
  EXPECT_FALSE(m.win()->Find("DDL")) << "a write is labelled by its verb";
  EXPECT_TRUE(m.win()->Find("Every row"));
  EXPECT_TRUE(m.win()->Find("It has no WHERE: it changes every row of the table."));
  EXPECT_FALSE(m.win()->Find("Detect concurrent edits")) << "no loaded values to compare";
  m.shot("review_every_row");
  m.press("Keep editing", Role::Button);

  // Two edits from the grid: an empty string and a NULL before.
  const driver::TableRef t{"main", "customers"};
  ASSERT_TRUE(oc->Changes->Set.Edit(t, {{"id", driver::Cell::Of("1")}}, "name", driver::Cell::Of(""),
                                    driver::Cell::Of("Ada")));
  ASSERT_TRUE(oc->Changes->Set.Edit(t, {{"id", driver::Cell::Of("2")}}, "email", driver::Cell::NullCell(),
                                    driver::Cell::Of("grace@example.com")));
  oc->Changes->version++;
  m.win()->Redraw();
  m.settle();
  m.key(m.win(), KeyChar('s'), Mods::Ctrl);
  ASSERT_TRUE(m.win()->Find("Review changes", Role::Dialog));
  EXPECT_TRUE(m.win()->Find("Detect concurrent edits"));
  EXPECT_TRUE(m.win()->Find("\u201c\u201d")) << "the empty before";
  EXPECT_TRUE(m.win()->Find("NULL")) << "the NULL before";
  EXPECT_FALSE(m.win()->Find("-"));
  m.shot("review_before_values");
  m.narrowShots("review");
  m.press("Keep editing", Role::Button);
  oc->Changes->Set.Changes.clear();
  oc->Changes->version++;
  m.quit();
}

// The first node whose label holds text, or null.
const platform::AccessNode* holding(Window* w, std::string_view text) {
  for (const auto& n : w->Accessibility())
    if (n.Label.find(text) != std::string::npos) return &n;
  return nullptr;
}

// At the narrowest width beside the assistant the result's tools fold into
// one menu, each reached from it by the pointer and by the keys: Copy as
// CSV and JSON, Save as CSV and JSON, and Open <table>; at a width with
// room they stand side by side again.
TEST(MainWindowTest, EveryResultToolIsReachedBesideTheAssistantAt720) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(oc);
  Window* w = m.win();
  std::vector<std::string> asked;  // the titles of the save dialogs asked for
  m.shell->mainView().ChooseSave = [&](mainwin::View::SaveAsk a, std::function<void(std::string, std::optional<Error>)> done) {
    asked.push_back(a.Title);
    done(m.dir.Path() + "/out." + a.Extension, std::nullopt);
  };
  m.press("Show assistant", Role::Button);
  SDL_Window* sw = SDL_GetWindowFromID(w->SystemId());
  SDL_SetWindowSize(sw, 720, 860);
  w->Redraw();
  m.settle();
  m.key(w, KeyChar('t'), Mods::Ctrl);
  auto tab = oc->ActiveTab();
  ASSERT_TRUE(tab);
  tab->Editor.SetText("SELECT * FROM customers");
  m.key(w, Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return tab->run && !tab->run->Running(); }));
  w->Redraw();
  m.settle();
  const std::string more = "More tools for result 1";
  ASSERT_NE(w->Find(more, Role::Button), nullptr) << "the tools folded into a menu";
  EXPECT_EQ(w->Find("Copy result 1 as", Role::Button), nullptr);
  const auto* bar = w->Find(more, Role::Button);
  const auto* find = w->Find("Find in result 1", Role::TextField);
  ASSERT_NE(find, nullptr);
  EXPECT_GE(bar->Bounds.X, find->Bounds.Right()) << "after the find box, inside the window";
  EXPECT_LE(bar->Bounds.Right(), 720);
  m.press(more, Role::Button);
  for (std::string_view item : {"Copy as CSV", "Copy as JSON", "Save as CSV\u2026", "Save as JSON\u2026", "Open customers"}) {
    EXPECT_NE(w->Find(item), nullptr) << item;
  }
  m.shot("result_tools_menu");
  // By the pointer.
  m.press("Copy as JSON");
  EXPECT_EQ(m.shell->mainView().lastToast(), "Copied 2 rows as JSON");
  m.press(more, Role::Button);
  m.press("Save as CSV\u2026");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].ends_with(" as CSV")) << asked[0];
  // The save is told when its file is written, after the press: waited
  // for, so that it does not come over what the keys do next.
  ASSERT_TRUE(m.until([&] { return m.shell->mainView().lastToast() == "Saved 2 rows to out.csv"; }));
  // By the keys: the menu's button focused with the pointer's press, then
  // Down to the item and Enter.
  m.press(more, Role::Button);
  m.key(w, Key::Down, Mods::None);
  m.key(w, Key::Enter, Mods::None);
  EXPECT_EQ(m.shell->mainView().lastToast(), "Copied 2 rows as CSV") << "the first item from the keys";
  m.press(more, Role::Button);
  for (int k = 0; k < 4; k++) m.key(w, Key::Down, Mods::None);
  m.key(w, Key::Enter, Mods::None);
  ASSERT_EQ(asked.size(), 2u) << "Save as JSON… from the keys";
  EXPECT_TRUE(asked[1].ends_with(" as JSON")) << asked[1];
  auto written = [&](const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
  };
  for (const char* file : {"/out.csv", "/out.json"}) {
    EXPECT_TRUE(m.until([&] { return written(m.dir.Path() + file); })) << file << " written";
  }
  m.press(more, Role::Button);
  size_t before = oc->Tabs.size();
  m.press("Open customers");
  ASSERT_TRUE(m.until([&] { return oc->Tabs.size() == before + 1; }));
  EXPECT_EQ(oc->ActiveTab()->Table.Name, "customers");
  // Back on the query tab at a width with room: the tools side by side.
  m.press(tab->Title, Role::Tab);
  SDL_SetWindowSize(sw, 1400, 860);
  w->Redraw();
  m.settle();
  m.settle();
  EXPECT_NE(w->Find("Copy result 1 as", Role::Button), nullptr);
  EXPECT_NE(w->Find("Save result 1", Role::Button), nullptr);
  EXPECT_NE(w->Find("Open customers", Role::Button), nullptr);
  EXPECT_EQ(w->Find(more, Role::Button), nullptr);
  m.narrowShots("result_tools");
  m.quit();
}

// A query tab in the narrow work area beside the assistant, on a SQLite
// file: the commit bar's state and clock side by side, a run waiting at
// its pause says so with the time it ran, and a cancelled statement was
// stopped here, by no server.
TEST(MainWindowTest, AQueryTabBesideTheAssistantOnASQLiteFile) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(oc);
  Window* w = m.win();
  m.press("Show assistant", Role::Button);
  SDL_SetWindowSize(SDL_GetWindowFromID(w->SystemId()), 720, 860);
  w->Redraw();
  m.settle();
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  m.key(w, KeyChar('t'), Mods::Ctrl);
  auto tab = oc->ActiveTab();
  ASSERT_TRUE(tab);
  // The toolbar in the narrow work area: Run whole, and the transaction mode
  // and the snippets in one menu instead of cut off at the bar's end; the
  // empty page's buttons whole too, one above the other.
  w->Redraw();
  m.settle();
  const auto* more = w->Find("More query tools", Role::Button);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(w->Find("Snippets", Role::Button), nullptr);
  EXPECT_EQ(w->Find("Explain", Role::Button), nullptr) << "Run's menu keeps it";
  const auto* runButton = w->Find("Run", Role::Button);
  ASSERT_NE(runButton, nullptr);
  EXPECT_LE(runButton->Bounds.Right(), more->Bounds.X);
  const float paneRight = more->Bounds.Right() + 10;
  for (const char* label : {"Open a snippet", "From the query log"}) {
    const auto* b = w->Find(label, Role::Button);
    ASSERT_NE(b, nullptr) << label;
    EXPECT_LE(b->Bounds.Right(), paneRight + 0.5f) << label << " whole";
  }
  // With room again, the tools side by side: at the window's own resize,
  // with no other frame asked for.
  SDL_Window* sw = SDL_GetWindowFromID(w->SystemId());
  SDL_SetWindowSize(sw, 1400, 860);
  EXPECT_TRUE(m.until([&] { return w->Find("Snippets", Role::Button) != nullptr; }));
  EXPECT_NE(w->Find("Explain", Role::Button), nullptr);
  EXPECT_EQ(w->Find("More query tools", Role::Button), nullptr);
  SDL_SetWindowSize(sw, 720, 860);
  EXPECT_TRUE(m.until([&] { return w->Find("More query tools", Role::Button) != nullptr; }));
  for (const char* label : {"Open a snippet", "From the query log"})
    EXPECT_LE(w->Find(label, Role::Button)->Bounds.Right(), paneRight + 0.5f) << label << " whole again";
  m.narrowShots("query_toolbar");
  for (const char* mode : {"Autocommit", "Manual commit"}) {
    m.press("More query tools", Role::Button);
    if (std::string_view(mode) == "Autocommit") m.shot("query_toolbar_menu");
    m.press(mode);
    EXPECT_EQ(oc->ManualCommit(), std::string_view(mode) == "Manual commit") << mode;
  }
  auto run = [&](const std::string& sql) {
    tab->Editor.SetText(sql);
    m.key(w, Key::Enter, Mods::Ctrl);
    ASSERT_TRUE(m.until([&] { return tab->run != nullptr; }));
  };
  run("SELECT name FROM customers");
  ASSERT_TRUE(m.until([&] { return !tab->run->Running(); }));
  ASSERT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Active);
  w->Redraw();
  m.settle();
  const auto* state = w->Find("Transaction open, no writes", Role::Status);
  ASSERT_NE(state, nullptr);
  const platform::AccessNode* clock = nullptr;  // "00:00", the transaction's clock
  for (const auto& n : w->Accessibility())
    if (n.Role == Role::Timer && n.Label.size() == 5 && n.Label.starts_with("00:")) clock = &n;
  ASSERT_NE(clock, nullptr);
  EXPECT_GE(clock->Bounds.X, state->Bounds.Right()) << "the clock after the state, not over it";
  m.narrowShots("commit_bar");
  m.press("Roll back", Role::Button);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Idle; }));

  // 25,000 rows stop at the pause: "Paused", and how long it ran.
  run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 25000) SELECT x FROM c");
  ASSERT_TRUE(m.until([&] { return !tab->run->Results.empty() && tab->run->Results[0]->Paused(); }));
  w->Redraw();
  m.settle();
  EXPECT_NE(holding(w, "Paused · after "), nullptr);
  EXPECT_EQ(holding(w, "Running · "), nullptr);
  m.narrowShots("paused");
  m.press("Stop here", Role::Button);
  ASSERT_TRUE(m.until([&] { return !tab->run->Running(); }));
  if (app::Runs::Of(*oc).Tx().Status != driver::TxStatus::Idle) {
    m.press("Roll back", Role::Button);
    ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Idle; }));
  }

  // A statement that never ends, cancelled with Ctrl+.
  app::Runs::Of(*oc).manual = false;
  run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  ASSERT_TRUE(m.until([&] { return tab->run->Running(); }));
  m.key(w, KeyChar('.'), Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return !tab->run->Running(); }));
  w->Redraw();
  m.settle();
  EXPECT_NE(holding(w, "stopped: cancelled after "), nullptr);
  EXPECT_EQ(holding(w, "on the server"), nullptr);
  m.narrowShots("cancelled");
  m.quit();
}

// Beside the assistant in the narrowest window, a connection with many tabs
// shown after another: its active tab is whole and in view, the strip draws
// no scroll bar over the tabs, and "+" is whole.
TEST(MainWindowTest, ManyTabsBesideTheAssistant) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto first = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(first);
  Window* w = m.win();
  m.press("Show assistant", Role::Button);
  SDL_SetWindowSize(SDL_GetWindowFromID(w->SystemId()), 720, 860);
  w->Redraw();
  m.settle();
  auto other = app::testutil::SQLiteProfile(testutil::sqliteFile(m.dir.Path() + "/other.db", "CREATE TABLE t (x)"),
                                            "6262626262626262");
  other.Name = "other file";
  auto c = app::testutil::Connect(m.app(), other);
  ASSERT_TRUE(c);
  m.app().Open(c);
  auto oc = m.app().ActiveConn();
  ASSERT_EQ(oc->Profile.Name, "other file");
  for (int i = 0; i < 14; i++) m.key(w, KeyChar('t'), Mods::Ctrl);
  ASSERT_EQ(oc->Tabs.size(), 14u);
  // Back to the first connection and here again from the rail.
  m.pickInRail(first->Profile.Name);
  ASSERT_EQ(m.app().ActiveConn(), first);
  m.pickInRail(oc->Profile.Name);
  ASSERT_EQ(m.app().ActiveConn(), oc);
  w->Redraw();
  m.settle();
  const auto* tabs = w->Find("Tabs", Role::List);
  ASSERT_NE(tabs, nullptr);
  const platform::AccessNode* active = nullptr;
  for (const auto& n : w->Accessibility())
    if (n.Role == Role::Tab && n.Selected && n.Label == oc->ActiveTab()->Title) active = &n;
  ASSERT_NE(active, nullptr);
  const auto* plus = w->Find("New query tab", Role::Button);
  ASSERT_NE(plus, nullptr);
  EXPECT_GE(active->Bounds.W, 60.0f) << "the active tab whole, not a sliver";
  EXPECT_LE(active->Bounds.Right(), plus->Bounds.X + 0.5f) << "the active tab in view";
  float room = 0;
  SDL_Window* sw = SDL_GetWindowFromID(w->SystemId());
  int ww = 0, wh = 0;
  SDL_GetWindowSize(sw, &ww, &wh);
  room = float(ww);
  EXPECT_LE(plus->Bounds.Right(), room);
  EXPECT_GE(plus->Bounds.W, 32.0f) << "the + whole";
  // Just above the tabs' bottom edge the tabs show their own colours (and
  // their dividers): no scroll bar is drawn over them.
  // The pointer rests on the active tab, as after a click (the record is
  // made again: its places are kept first).
  const platform::Rect strip = tabs->Bounds, plusAt = plus->Bounds;
  w->Inject(Event::Move(active->Bounds.Center().X, active->Bounds.Center().Y));
  m.settle();
  ASSERT_TRUE(w->Draw("main_many_tabs_strip.png"));
  auto shot = platform::ReadScreenshot("main_many_tabs_strip.png");
  ASSERT_TRUE(shot) << shot.error().Message();
  const theme::Tokens& tk = theme::Light();
  auto near = [](platform::Color a, platform::Color b) {
    return std::abs(int(a.R) - b.R) + std::abs(int(a.G) - b.G) + std::abs(int(a.B) - b.B) <= 12;
  };
  int over = 0;
  float y = strip.Bottom() - 5;
  for (float x = std::max(strip.X, mainwin::SidebarWidth) + 2; x < plusAt.X - 1; x++) {
    platform::Color c = shot->At({x, y});
    over += !near(c, tk.Chrome) && !near(c, tk.Line) && !near(c, tk.Milk);
  }
  EXPECT_EQ(over, 0) << "something drawn over the tabs' bottom edge";
  m.narrowShots("many_tabs");
  m.quit();
}

TEST(MainWindowTest, AConnectionThatFailsShowsItsBannerAndReconnects) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = m.connect(app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(oc);
  auto bad = app::testutil::SQLiteProfile(m.dir.Path() + "/missing/folder/gone.db", "6161616161616161");
  bad.Name = "gone";
  auto idle = m.app().AddIdle(bad);
  m.app().Connecting().SetActive(idle->ID());
  ASSERT_TRUE(m.until([&] { return idle->State != app::ConnConnecting; }));
  m.win()->Redraw();
  m.settle();
  if (idle->State == app::ConnIdle) {
    ASSERT_TRUE(m.win()->Find("gone is not connected."));
    m.press("Reconnect", Role::Button);
  }
  ASSERT_TRUE(m.until([&] { return idle->State == app::ConnFailed; }));
  ASSERT_TRUE(m.win()->Find("Not connected."));
  m.win()->Redraw();
  m.settle();
  ASSERT_TRUE(idle->Err);
  ASSERT_TRUE(m.win()->Find("Could not connect to gone: " + idle->Err->Message())) << idle->Err->Message();
  m.shot("down");
  // The debug pane and the assistant toggle from the title bar.
  m.app().Connecting().SetActive(oc->ID());
  m.key(m.win(), KeyChar('j'), Mods::Ctrl);
  EXPECT_TRUE(m.app().Diagnostics().DebugPane().Open);
  EXPECT_TRUE(mainwin::findItem(m.shell->menu(), "debug-pane")->Checked);
  m.press("Show assistant", Role::Button);
  EXPECT_TRUE(m.shell->mainView().AssistantOpen());
  EXPECT_TRUE(mainwin::findItem(m.shell->menu(), "assistant")->Checked);
  m.press("orders");
  m.shot("debug");
  m.press("Hide debug pane", Role::Button);
  EXPECT_FALSE(m.app().Diagnostics().DebugPane().Open);
  EXPECT_FALSE(mainwin::findItem(m.shell->menu(), "debug-pane")->Checked);
  m.quit();
}

TEST(MainWindowTest, MenuItemsByTheWindowTheyAreChosenFrom) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  ASSERT_TRUE(m.shell->Start());
  ASSERT_TRUE(m.until([&] { return m.shell->picker() != nullptr; }));
  Window* picker = m.shell->picker();
  // Only the picker open: the main window's items do nothing, and the
  // check marks stay clear.
  for (const char* label : {"New Query Tab", "Reload Rows", "Show Data", "Cancel Running Statement", "Quick Open…"})
    choose(*m.shell, label, picker);
  choose(*m.shell, "Debug Pane", picker);
  choose(*m.shell, "Assistant", picker);
  EXPECT_FALSE(mainwin::findItem(m.shell->menu(), "debug-pane")->Checked);
  EXPECT_FALSE(mainwin::findItem(m.shell->menu(), "assistant")->Checked);
  EXPECT_EQ(m.shell->main(), nullptr);
  EXPECT_FALSE(mainwin::findItem(m.shell->menu(), "new-query")->enabled());
  EXPECT_TRUE(mainwin::findItem(m.shell->menu(), "settings")->enabled());
  // Settings… and Keyboard Shortcuts still work.
  choose(*m.shell, "Keyboard Shortcuts", picker);
  ASSERT_NE(m.shell->settings(), nullptr);
  // Close Tab in the settings window closes that window.
  choose(*m.shell, "Close Tab", m.shell->settings());
  ASSERT_TRUE(m.until([&] { return m.shell->settings() == nullptr; }));

  auto c = app::testutil::Connect(m.app(), app::testutil::SQLiteProfile(shopFile(m.dir.Path())));
  ASSERT_TRUE(c);
  m.shell->connected(c);
  Window* w = m.win();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(m.until([&] { return m.shell->picker() == nullptr; }));
  EXPECT_TRUE(mainwin::findItem(m.shell->menu(), "new-query")->enabled());
  // Quick open while the settings window has the focus does nothing.
  m.shell->OpenSettings();
  ASSERT_TRUE(m.until([&] { return m.shell->settings() != nullptr; }));
  choose(*m.shell, "Quick Open…", m.shell->settings());
  EXPECT_FALSE(m.shell->mainView().PaletteOpen());
  choose(*m.shell, "Command Palette…", w);
  EXPECT_TRUE(m.shell->mainView().PaletteOpen());
  EXPECT_EQ(m.shell->mainView().paletteQuery(), ">");
  // "Query Log" opening the log also checks "Debug Pane".
  choose(*m.shell, "Query Log", w);
  EXPECT_TRUE(mainwin::findItem(m.shell->menu(), "debug-pane")->Checked);
  choose(*m.shell, "Assistant", w);
  EXPECT_TRUE(mainwin::findItem(m.shell->menu(), "assistant")->Checked);
  // Close Tab in the main window: the tab, then with none the window
  // (which disconnects every connection).
  auto oc = m.app().ActiveConn();
  m.app().NewQueryTab();
  choose(*m.shell, "Close Tab", w);
  EXPECT_TRUE(oc->Tabs.empty());
  EXPECT_NE(m.shell->main(), nullptr);
  choose(*m.shell, "Close Tab", w);
  ASSERT_TRUE(m.until([&] { return m.shell->main() == nullptr; }));
  EXPECT_TRUE(m.app().Conns().empty());
  m.quit();
}

TEST(MainWindowTest, EscapeClosesTheSettingsWindow) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  ASSERT_TRUE(m.shell->Start());
  ASSERT_TRUE(m.until([&] { return m.shell->picker() != nullptr; }));
  m.shell->OpenSettings();
  ASSERT_TRUE(m.until([&] { return m.shell->settings() != nullptr; }));
  m.host->Settle(*m.shell->settings());
  m.key(m.shell->settings(), Key::Escape, Mods::None);
  EXPECT_TRUE(m.until([&] { return m.shell->settings() == nullptr; }));
  EXPECT_NE(m.shell->picker(), nullptr) << "only the settings window closed";
  m.quit();
}

TEST(MainWindowTest, QuitHeldForStagedChangesAndATransactionThenRestored) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  std::string file = shopFile(m.dir.Path());
  auto oc = m.connectSaved(app::testutil::SQLiteProfile(file));
  ASSERT_TRUE(oc);
  // A transaction with one write, one staged change and a tab of notes.
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  // A query tab as the user opens one (its result is kept across restarts).
  m.app().NewQueryTab();
  auto tab = oc->ActiveTab();
  ASSERT_TRUE(tab);
  tab->Editor.SetText("INSERT INTO customers VALUES (3, 'Edsger Dijkstra', NULL)");
  auto plan = m.app().Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(m.app().Runs().StartRun(*plan));
  ASSERT_TRUE(m.until([&] { return !tab->run->Running(); }));
  ASSERT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Active);
  if (!oc->Changes) oc->Changes = std::make_shared<app::Changes>();
  oc->Changes->Set.Insert({"", "orders"});
  oc->Changes->version++;
  app::testutil::AddQueryTab(m.app(), *oc, "SELECT name FROM customers -- for tomorrow");
  m.win()->Redraw();
  m.settle();
  const std::string tabsBefore = app::testutil::tabs(*oc);
  const char* question = "Quit and roll back the transaction on local file and discard 1 staged change?";

  // Ctrl+Q in the main window asks, naming both; Cancel keeps everything.
  m.key(m.win(), KeyChar('q'), Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return m.shell->mainView().quitAsk; }));
  m.settle();
  ASSERT_TRUE(m.win()->Find(question, Role::Dialog));
  EXPECT_TRUE(m.win()->Find("Discard and quit", Role::Button));
  m.shot("quit_staged");
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(m.shell->mainView().quitAsk);
  EXPECT_FALSE(m.shell->Finished());
  EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Active);
  EXPECT_EQ(oc->Pending().Changes, 1);
  EXPECT_EQ(app::testutil::tabs(*oc), tabsBefore);

  // Ctrl+Q in the settings window asks in the main window too.
  m.shell->OpenSettings();
  ASSERT_TRUE(m.until([&] { return m.shell->settings() != nullptr; }));
  m.host->Settle(*m.shell->settings());
  m.key(m.shell->settings(), KeyChar('q'), Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return m.shell->mainView().quitAsk; }));
  m.settle();
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(m.shell->Finished());

  // File › Quit, chosen in the settings window, asks again; going ahead
  // ends the program.
  choose(*m.shell, "Quit", m.shell->settings());
  ASSERT_TRUE(m.until([&] { return m.shell->mainView().quitAsk; }));
  m.settle();
  ASSERT_TRUE(m.win()->Find(question, Role::Dialog));
  m.press("Discard and quit", Role::Button);
  ASSERT_TRUE(m.until([&] { return m.shell->Finished(); }));

  // The next start restores the tab and its text; the write was rolled back.
  m.restart();
  ASSERT_TRUE(m.shell->Start());
  ASSERT_TRUE(m.until([&] { return m.win() != nullptr && m.app().ActiveConn() != nullptr; }));
  auto back = m.app().ActiveConn();
  EXPECT_EQ(app::testutil::tabs(*back), tabsBefore);
  bool kept = false;
  for (const auto& t : back->Tabs) kept = kept || t->Editor.Text == "SELECT name FROM customers -- for tomorrow";
  EXPECT_TRUE(kept);
  ASSERT_TRUE(m.until([&] { return back->State == app::ConnOpen; }));
  EXPECT_EQ(app::testutil::One(*back, "SELECT count(*) FROM customers"), "2");
  // The INSERT's kept result says its transaction was rolled back.
  int insert = -1;
  for (size_t i = 0; i < back->Tabs.size(); i++)
    if (back->Tabs[i]->Editor.Text.starts_with("INSERT")) insert = int(i);
  ASSERT_GE(insert, 0);
  m.press(back->Tabs[size_t(insert)]->Title, Role::Tab);
  auto insertTab = back->Tabs[size_t(insert)];
  ASSERT_TRUE(m.until([&] { return insertTab->run != nullptr; }));
  m.win()->Redraw();
  m.settle();
  bool said = false, done = false;
  for (const auto& a : m.win()->Accessibility()) {
    said = said || a.Label.find("rolled back with its transaction: nothing was written") != std::string::npos;
    done = done || a.Label.find("· in a transaction") != std::string::npos;
  }
  EXPECT_TRUE(said) << "the restored run says it was rolled back";
  EXPECT_FALSE(done);
  m.shot("restored_rolled_back");
  m.quit();
}

// Counts the rows of a table from a session of its own.
int64_t countRows(const std::string& table) {
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, app::testutil::PgProfile());
  if (!c) return -1;
  auto r = c->Work()->Query(Context::Background(),
                            {.SQL = "SELECT count(*) FROM " + table, .Source = querylog::Source::Internal});
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  int64_t n = -1;
  if (r) {
    auto rows = (*r)->Next(Context::Background(), 1);
    if (rows && !rows->empty()) n = std::stoll((*rows)[0][0].Text);
    (void)(*r)->Close();  // clean-up: a failed close does not change what the test checked
  }
  (void)c->Close();  // clean-up: a failed close does not change what the test checked
  return n;
}

void exec(const std::string& sql) {
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, app::testutil::PgProfile());
  ASSERT_TRUE(c);
  auto r = c->Work()->Exec(Context::Background(), {.SQL = sql, .Source = querylog::Source::Internal});
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  (void)c->Close();  // clean-up: a failed close does not change what the test checked
}

TEST(MainWindowServersTest, QuitHeldByATransactionWithAWriteOnPostgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  grid::gridAccessTree = true;
  Defer access([] { grid::gridAccessTree = false; });
  std::string table = "main_quit_" + std::to_string(getpid());
  exec("CREATE TABLE " + table + " (id int PRIMARY KEY, note text)");
  exec("INSERT INTO " + table + " VALUES (7, 'kept'), (8, NULL)");
  Main m;
  auto oc = m.connect(app::testutil::PgProfile());
  ASSERT_TRUE(oc);
  // The table from the tree (filtered to it: the shared server holds other
  // tests' tables too), its rows in the grid.
  m.press("Filter tables");
  m.win()->Inject(Event::Typed(table));
  m.settle();
  m.press(table);
  auto t = oc->ActiveTab();
  ASSERT_TRUE(t);
  ASSERT_TRUE(m.until([&] { return t->rows && !t->rows->Loading(); }));
  m.settle();
  EXPECT_TRUE(hasCell(m.win(), "kept"));
  EXPECT_TRUE(hasCell(m.win(), "NULL"));
  m.shot("pg");
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  auto tab = app::testutil::AddQueryTab(m.app(), *oc, "INSERT INTO " + table + " VALUES (1, 'new')");
  auto plan = m.app().Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(m.app().Runs().StartRun(*plan));
  ASSERT_TRUE(m.until([&] { return !tab->run->Running(); }));
  ASSERT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Active);
  ASSERT_EQ(app::Runs::Of(*oc).Tx().Writes, 1);

  // Cancel: the quit is off, the transaction still open and its row not
  // on the server for anyone else.
  m.shell->RequestQuit(false);
  ASSERT_TRUE(m.shell->mainView().quitAsk);
  m.host->Settle(*m.win());
  m.settle();
  ASSERT_TRUE(m.win()->Find("Quit and roll back the transaction on pg?", Role::Dialog));
  m.shot("quit");
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(m.shell->mainView().quitAsk);
  EXPECT_FALSE(m.shell->Finished());
  EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Active);
  EXPECT_EQ(countRows(table), 2);

  // "Roll back and quit": the program ends and the server rolled the row back.
  m.shell->RequestQuit(false);
  ASSERT_TRUE(m.shell->mainView().quitAsk);
  m.settle();
  m.press("Roll back and quit", Role::Button);
  ASSERT_TRUE(m.until([&] { return m.shell->Finished(); }));
  EXPECT_EQ(countRows(table), 2);
  exec("DROP TABLE " + table);
}

// Two databases of one saved connection, each with a staged change: the
// quit and close questions name each once, by its database.
TEST(MainWindowServersTest, TheQuitQuestionNamesEachDatabaseOfOneConnectionOnce) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string db = pgServer.Database;
  Main m;
  auto oc = m.connect(app::testutil::PgProfile());
  ASSERT_TRUE(oc);
  ASSERT_TRUE(m.until([&] { return oc->schema != nullptr; }));
  m.app().Connecting().OpenDatabase(oc->ID(), "postgres");
  std::shared_ptr<app::OpenConn> second;
  ASSERT_TRUE(m.until([&] {
    second = m.app().Conn(app::ConnKey(oc->Profile.ID, "postgres"));
    return second && second->State == app::ConnOpen;
  }));
  for (const auto& c : {oc, second}) {
    if (!c->Changes) c->Changes = std::make_shared<app::Changes>();
    c->Changes->Set.Insert({"", "orders"});
    c->Changes->version++;
  }
  m.win()->Redraw();
  m.settle();
  auto said = [&](const std::string& text) {
    for (const auto& a : m.win()->Accessibility())
      if (a.Label.find(text) != std::string::npos) return true;
    return false;
  };
  // The names as the questions draw them: isolated, since they hold more than ASCII.
  const std::string first = kit::ShownName("pg · " + db), other = kit::ShownName("pg · postgres");
  const std::string both = first + " (1 staged change) and " + other + " (1 staged change)";
  m.shell->RequestQuit(false);
  ASSERT_TRUE(m.shell->mainView().quitAsk);
  m.settle();
  ASSERT_TRUE(m.win()->Find("Quit and discard 2 staged changes?", Role::Dialog)) << m.labels();
  EXPECT_TRUE(said("Work not yet committed is lost: " + both + ".")) << m.labels();
  m.shot("quit_two_databases");
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(m.shell->Finished());

  m.press("Close", Role::Button);
  ASSERT_TRUE(m.shell->mainView().closeAsk);
  m.settle();
  ASSERT_TRUE(m.win()->Find("Close the window and disconnect 2 connections?", Role::Dialog)) << m.labels();
  EXPECT_TRUE(said("Closing the window disconnects " + first + " and " + other + ". ")) << m.labels();
  m.shot("close_two_databases");
  m.press("Cancel", Role::Button);
  for (const auto& c : {oc, second}) {
    c->Changes->Set.Changes.clear();
    c->Changes->version++;
  }
  m.quit();
}

// The desktop session ends with staged changes not yet committed: the quit
// is not held, and the next start says, on that connection, how many
// changes were not committed and that nothing was written, once.
TEST(MainWindowTest, StagedChangesCutByTheSessionsEndAreToldAtTheNextStart) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  std::string file = shopFile(m.dir.Path());
  auto oc = m.connectSaved(app::testutil::SQLiteProfile(file));
  ASSERT_TRUE(oc);
  changeset::Values a{{"id", driver::Cell::Of("7")}, {"name", driver::Cell::Of("Ada")}};
  changeset::Values b{{"id", driver::Cell::Of("8")}, {"name", driver::Cell::Of("Grace")}};
  oc->Changes->Set.Insert({"", "customers"}, &a);
  oc->Changes->Set.Insert({"", "customers"}, &b);
  oc->Changes->changed();
  m.win()->Redraw();
  m.settle();
  m.shell->RequestQuit(true);
  ASSERT_TRUE(m.until([&] { return m.shell->Finished(); }));

  m.restart();
  ASSERT_TRUE(m.shell->Start());
  ASSERT_TRUE(m.until([&] { return m.win() != nullptr && m.app().ActiveConn() != nullptr; }));
  auto back = m.app().ActiveConn();
  ASSERT_TRUE(m.until([&] { return back->State == app::ConnOpen; }));
  const std::string said = "Bexlune ended before 2 staged changes on local file were committed: nothing was "
                           "written. Stage them again to commit them.";
  EXPECT_EQ(back->Notice, said);
  EXPECT_EQ(app::testutil::One(*back, "SELECT count(*) FROM customers"), "2") << "nothing was written";
  m.win()->Redraw();
  m.settle();
  EXPECT_TRUE(m.win()->Find(said)) << "the banner says it";
  m.shot("cut_work_told");
  m.narrowShots("cut_work_told");

  // Told once: a quit of the user's own and another start say nothing.
  m.quit();
  m.restart();
  ASSERT_TRUE(m.shell->Start());
  ASSERT_TRUE(m.until([&] { return m.win() != nullptr && m.app().ActiveConn() != nullptr; }));
  auto again = m.app().ActiveConn();
  ASSERT_TRUE(m.until([&] { return again->State == app::ConnOpen; }));
  EXPECT_EQ(again->Notice, "");
  m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
