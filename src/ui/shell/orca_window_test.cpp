// The program as a screen-reader user hears it: Orca itself (Debian's
// package) runs beside it on the virtual display and the test's own
// session, the test presses keys on the display as a keyboard does, and
// what Orca says (its speech, read from its debug output) is checked.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/tabledata/tabledata.h"
#include "testing/a11y_bus.h"
#include "testing/display.h"
#include "testing/xkeys.h"
#include "ui/shell/main_test_util.h"
#include "ui/shell/orca_test_util.h"

namespace bexlune::ui::shell {
namespace {

using namespace testutil;
using testing::PressKeys;

// The program's main window on the test's session, with Orca listening.
struct Heard {
  testing::AccessibilityBus bus;
  std::optional<SessionEnv> session;
  std::optional<Main> m;
  std::optional<ScreenReader> orca;

  // Starts the program (connected to a small SQLite file) and then Orca;
  // false (with the test failed) when either cannot.
  bool start(const char* sql = "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                               "INSERT INTO customers VALUES (1, 'Ada Lovelace');") {
    if (!bus.ok()) return false;
    session.emplace(bus);
    m.emplace();
    conn = m->connect(app::testutil::SQLiteProfile(sqliteFile(m->dir.Path() + "/shop.db", sql)));
    if (!conn) return false;
    if (!m->until([&] { return m->host->ServingAccessibility(); })) return false;
    focusWindow();
    orca.emplace(bus, std::string("orca_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    return orca->ok() && said("Screen reader on.");
  }
  // The window (the main one by default) holds the display's keyboard focus.
  void focusWindow(platform::Window* which = nullptr) {
    if (!which) which = m->win();
    SDL_Window* w = SDL_GetWindowFromID(which->SystemId());
    SDL_RaiseWindow(w);
    SDL_SetWindowInputFocus(w);
    m->until([&] { return m->host->Focused() == which; });
  }
  void turn() { m->host->Turn(std::chrono::milliseconds(20)); }
  ::testing::AssertionResult said(std::string_view text) {
    if (orca->Said(text, [&] { turn(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Orca did not say \"" << text << "\"; it said:\n" << orca->Heard();
  }
  // Presses the keys and checks that Orca then says `text`.
  ::testing::AssertionResult keysSay(std::initializer_list<uint32_t> keys, std::string_view text) {
    orca->Mark();
    if (!PressKeys(keys)) return ::testing::AssertionFailure() << "no such key on the display";
    return said(text);
  }
  ~Heard() {
    // What the test asserts is what Orca said. Orca's own exit can wait on
    // a call that times out (D-Bus's 25 s) after the test is done; that is
    // told, and what is left is killed, but it does not fail the test.
    if (orca && !orca->Stop([&] { turn(); }))
      std::fprintf(stderr, "orca test: Orca or speech-dispatcher did not end by itself within its bound\n");
    m.reset();
    session.reset();
  }
  std::shared_ptr<app::OpenConn> conn;
};

#define START_HEARD(h, ...)                \
  BEXLUNE_REQUIRE_DISPLAY();               \
  BEXLUNE_REQUIRE_ORCA();                  \
  Heard h;                                 \
  BEXLUNE_REQUIRE_A11Y_BUS(h.bus);         \
  ASSERT_TRUE(h.start(__VA_ARGS__)) << (h.orca ? h.orca->Heard() : "the program did not start")

// Orca's own keys reach it before the window: a typed letter is echoed,
// KP_Enter ("where am I") is answered, and Insert+H (learn mode) is
// Orca's: the field does not get the "h".
TEST(OrcaWindowTest, KeysGoToTheScreenReaderFirst) {
  START_HEARD(h);
  // Quick open's field has the focus as it opens, and says so.
  ASSERT_TRUE(h.keysSay({XK_Control_L, XK_p}, "text"));
  ASSERT_TRUE(h.keysSay({XK_c}, "c"));
  ASSERT_TRUE(h.keysSay({XK_KP_Enter}, "Quick open text."));
  ASSERT_TRUE(h.keysSay({XK_Insert, XK_h}, "learn mode"));
  ASSERT_TRUE(h.keysSay({XK_Escape}, "Exiting learn mode"));
  const platform::AccessNode* field = nullptr;
  for (const auto& n : h.m->win()->Accessibility()) {
    if (n.Focused && n.Role == platform::Role::TextField) field = &n;
  }
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->Value, "c") << "a key Orca took reached the field";
}

// What opens is heard as it opens, and a choice as it moves: a menu's item
// as it is highlighted, the palette's "No results", the quit question.
TEST(OrcaWindowTest, MenusThePaletteAndTheQuitQuestionAreHeard) {
  START_HEARD(h);
  h.m->press("File", platform::Role::Button);
  ASSERT_TRUE(h.keysSay({XK_Down}, "New Query Tab"));
  ASSERT_TRUE(h.keysSay({XK_Down}, "Open Connection…"));
  PressKeys({XK_Escape});
  ASSERT_TRUE(h.keysSay({XK_Control_L, XK_Shift_L, XK_p}, "text"));
  h.orca->Mark();
  for (uint32_t k : {XK_z, XK_q, XK_x, XK_j}) ASSERT_TRUE(PressKeys({k}));
  ASSERT_TRUE(h.said("No results"));
  PressKeys({XK_Escape});
  // A staged change: quitting asks first, and the question is heard.
  if (!h.conn->Changes) h.conn->Changes = std::make_shared<app::Changes>();
  h.conn->Changes->Set.Insert({"", "customers"});
  h.conn->Changes->version++;
  h.m->win()->Redraw();
  ASSERT_TRUE(h.keysSay({XK_Control_L, XK_q}, "Quit and discard"));
}

// A commit's outcome is heard: a staged edit, reviewed (Ctrl+S) and
// committed (Ctrl+Enter) by keys, and the row in the file afterwards.
TEST(OrcaWindowTest, ACommitIsHeard) {
  START_HEARD(h);
  h.m->app().OpenTable("main", "customers");
  auto tab = h.conn->ActiveTab();
  ASSERT_TRUE(h.m->until([&] { return tab->rows && !tab->rows->Loading() && app::TableData::Of(*tab).Editable(); }));
  app::EditableTable& et = *app::TableData::Of(*tab).Editable();
  ASSERT_TRUE(et.Set(0, 1, driver::Cell::Of("Grace Hopper")));
  h.m->win()->Redraw();
  ASSERT_TRUE(h.keysSay({XK_Control_L, XK_s}, "Review changes"));
  ASSERT_TRUE(h.keysSay({XK_Control_L, XK_Return}, "Committed 1 change to"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((h.m->dir.Path() + "/shop.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM customers WHERE id = 1", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "Grace Hopper");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A select says the option it shows.
TEST(OrcaWindowTest, ASelectSaysItsValue) {
  START_HEARD(h);
  h.m->shell->OpenSettings();
  ASSERT_TRUE(h.m->until([&] { return h.m->shell->settings() != nullptr; }));
  platform::Window* w = h.m->shell->settings();
  h.focusWindow(w);
  ASSERT_TRUE(h.m->until([&] { return w->Find("Theme mode", platform::Role::ComboBox) != nullptr; }));
  h.orca->Mark();
  ASSERT_TRUE(w->Press("Theme mode", platform::Role::ComboBox));  // opens its list on the option shown
  ASSERT_TRUE(h.said("System"));
  ASSERT_TRUE(h.keysSay({XK_Down}, "Light"));
  ASSERT_TRUE(h.keysSay({XK_Escape}, "Theme mode"));
  ASSERT_TRUE(h.keysSay({XK_KP_Enter}, "System"));
}

// The grid's cell under the cursor is read as the cursor moves by keys (as
// Orca reads a GTK table: the row, whole, when the cursor reaches it; the
// column's name when the column changes): in a table tab, and in a query's
// result.
TEST(OrcaWindowTest, TheGridCellUnderTheCursorIsRead) {
  START_HEARD(h,
              "CREATE TABLE tracks (id INTEGER PRIMARY KEY, Name TEXT NOT NULL, Artist TEXT);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
              " INSERT INTO tracks SELECT i, 'Song ' || i, 'Artist ' || i FROM n;");
  auto grid = [&](const char* where, const char* first) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(h.m->until([&] { return h.m->win()->Find(first, platform::Role::GridCell) != nullptr; }));
    h.m->press(first, platform::Role::GridCell);  // the cursor on row 2's Name, the grid focused
    // Down: the new row, read whole as Orca reads a row it moves to: its
    // number (the row header) and its cells, the cursor's among them.
    EXPECT_TRUE(h.keysSay({XK_Down}, "Song 3"));
    std::string heard = h.orca->Heard();
    EXPECT_NE(heard.find("  3.'"), std::string::npos) << "no row number; Orca said:\n" << heard;
    // Right: the cell under the cursor with its column's name.
    EXPECT_TRUE(h.keysSay({XK_Right}, "Artist column header Artist 3"));
  };
  h.m->press("tracks");
  grid("a table tab", "Song 2");
  h.m->shell->mainView().Run("new-query");
  h.m->settle();
  h.m->press("SQL editor");
  h.m->win()->Inject(platform::Event::Typed("SELECT Name, Artist FROM tracks ORDER BY id"));
  h.m->key(h.m->win(), platform::Key::Enter, Mods::Ctrl);
  grid("a query result", "Song 2");
}

// The focus is never on nothing: once the review sheet has committed and
// closed (the commit bar that opened it gone with the change), the table's
// grid has the focus and Orca says so; a new window opens with its first
// control focused, said with the window's name.
TEST(OrcaWindowTest, WhatHasTheFocusAfterACommitAndInANewWindowIsHeard) {
  START_HEARD(h);
  h.m->press("customers");
  ASSERT_TRUE(h.m->until([&] { return h.m->win()->Find("Ada Lovelace", platform::Role::GridCell) != nullptr; }));
  auto tab = h.conn->ActiveTab();
  ASSERT_TRUE(tab && app::TableData::Of(*tab).Editable());
  ASSERT_TRUE(app::TableData::Of(*tab).Editable()->Set(0, 1, driver::Cell::Of("Ada King")));
  h.m->win()->Redraw();
  h.m->settle();
  h.m->press("Review 1 change", platform::Role::Button);
  ASSERT_TRUE(h.m->win()->Find("Review changes", platform::Role::Dialog));
  h.orca->Mark();
  h.m->press("Commit 1 change", platform::Role::Button);
  ASSERT_TRUE(h.m->until([&] { return h.m->win()->Find("Review changes", platform::Role::Dialog) == nullptr; }));
  EXPECT_TRUE(h.said("Rows"));
  const platform::AccessNode* focused = nullptr;
  for (const auto& n : h.m->win()->Accessibility()) {
    if (n.Focused) focused = &n;
  }
  ASSERT_NE(focused, nullptr) << "nothing has the focus after the commit";
  EXPECT_EQ(focused->Role, platform::Role::Grid);

  ASSERT_TRUE(h.keysSay({XK_Control_L, XK_comma}, "Search settings"));
}

}  // namespace
}  // namespace bexlune::ui::shell
