// The main window for real on a virtual X server, driven the way a new
// user drives it: new query tabs from a key, the menu, the palette and the
// strip's button, typed into at once; more tabs than the strip holds, with
// the active one in view, the wheel scrolling the strip, and the assistant
// panel taking room. Screenshots (main_firsthour_*.png) in both themes.

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/app_test_util.h"
#include "app/connecting/connecting.h"
#include "app/runs/runs.h"
#include "app/tabledata/tabledata.h"
#include "base/context.h"
#include "testing/display.h"
#include "testing/servers.h"
#include "ui/grid/grid.h"
#include "ui/platform/text.h"
#include "ui/mainwin/view.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using testutil::hasCell;
using testutil::Main;
using platform::Event;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Rect;
using platform::Role;

std::string shop(const std::string& dir) {
  return testutil::sqliteFile(dir + "/shop.db",
                              "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
                              "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Grace');");
}

// The shop connected, with its customers table open and loaded; none when
// either did not happen.
std::shared_ptr<app::OpenConn> openCustomers(Main& m) {
  auto oc = m.connect(app::testutil::SQLiteProfile(shop(m.dir.Path())));
  if (!oc) return nullptr;
  m.press("customers");
  if (!m.until([&] { return oc->ActiveTab() && oc->ActiveTab()->rows && !oc->ActiveTab()->rows->Loading(); }))
    return nullptr;
  return oc;
}

const platform::AccessNode* activeTab(platform::Window* w) {
  for (const auto& n : w->Accessibility()) {
    if (n.Role == Role::Tab && n.Selected) return &n;
  }
  return nullptr;
}

// The strip's room runs from the work area's left edge to the new-tab
// button, and what lies outside it is cut off: the active tab is whole
// (its close button ends it as laid out, and it is as wide as a tab is),
// and the button lies on no tab.
void expectActiveInView(platform::Window* w, float left) {
  const auto* tab = activeTab(w);
  const auto* plus = w->Find("New query tab", Role::Button);
  ASSERT_TRUE(tab && plus);
  const auto* close = w->Find("Close " + tab->Label, Role::Button);
  ASSERT_NE(close, nullptr) << tab->Label;
  EXPECT_GE(tab->Bounds.X, left - 0.5f) << tab->Label;
  EXPECT_LE(tab->Bounds.Right(), plus->Bounds.X + 0.5f) << tab->Label;
  EXPECT_NEAR(close->Bounds.W, 16, 0.5f) << tab->Label;
  EXPECT_NEAR(tab->Bounds.Right() - close->Bounds.Right(), 8, 0.5f) << tab->Label;
  EXPECT_GE(tab->Bounds.W, 100) << tab->Label;
  EXPECT_LE(plus->Bounds.Right(), w->Size().X + 0.5f);
}

TEST(FirstHourWindowTest, NewQueryTabsTakeTheKeyboardAndStayInView) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = openCustomers(m);
  ASSERT_TRUE(oc);
  platform::Window* w = m.win();
  m.settle();
  const auto* first = activeTab(w);
  ASSERT_NE(first, nullptr);
  const float left = first->Bounds.X;

  // Each way of opening a query tab: the tab is active and in view, and
  // what is typed right after lands in its editor.
  struct Route {
    std::string name;
    std::function<void()> open;
  };
  const Route routes[] = {
      {"key", [&] { w->Inject(Event::KeyPress(KeyChar('t'), Mods::Ctrl)); }},
      {"menu",
       [&] {
         m.press("File", Role::Button);
         m.press("New Query Tab");
       }},
      {"palette",
       [&] {
         m.key(w, KeyChar('p'), Mods::Ctrl | Mods::Shift);
         w->Inject(Event::Typed("New Query Tab"));
         m.settle();
         m.key(w, Key::Enter, Mods::None);
       }},
      {"button", [&] { m.press("New query tab", Role::Button); }},
  };
  for (int round = 0; round < 3; round++) {
    for (const Route& r : routes) {
      size_t before = oc->Tabs.size();
      r.open();
      std::string typed = "select " + std::to_string(before);
      w->Inject(Event::Typed(typed));
      m.settle();
      ASSERT_EQ(oc->Tabs.size(), before + 1) << r.name;
      EXPECT_EQ(oc->Active, int(before)) << r.name;
      EXPECT_EQ(oc->ActiveTab()->Kind, app::TabQuery) << r.name;
      EXPECT_EQ(oc->ActiveTab()->Editor.Text, typed) << r.name << " round " << round;
      const auto* ed = w->Find("SQL editor", Role::TextField);
      ASSERT_NE(ed, nullptr);
      EXPECT_TRUE(ed->Focused) << r.name;
      // The strip brings the new tab into view in the frames after it
      // opens: on a busy machine those can come after the settle above.
      m.until([&] {
        const auto* t = activeTab(w);
        const auto* plus = w->Find("New query tab", Role::Button);
        return t && plus && t->Bounds.W >= 100 && t->Bounds.Right() <= plus->Bounds.X + 0.5f;
      });
      expectActiveInView(w, left);
    }
  }
  ASSERT_GE(oc->Tabs.size(), 10u);
  m.shot("firsthour_many_tabs");

  // The completion list that typing opened closes when Ctrl+Enter runs.
  m.key(w, KeyChar('t'), Mods::Ctrl);
  for (char c : std::string("SELECT * FROM cus")) {
    w->Inject(Event::Typed(std::string(1, c)));
    m.settle();
  }
  ASSERT_NE(w->Find("Completions", Role::List), nullptr) << "typing opens the completion list";
  m.key(w, Key::Enter, Mods::Ctrl);
  EXPECT_EQ(w->Find("Completions", Role::List), nullptr) << "the run closes the completion list";

  // The wheel over the strip scrolls it back to the first tab; a click
  // there makes it active, in view.
  const auto* plus = w->Find("New query tab", Role::Button);
  Rect strip{left, plus->Bounds.Y, plus->Bounds.X - left, plus->Bounds.H};
  w->Inject(Event::Move(strip.X + 40, strip.Center().Y));
  for (int i = 0; i < 12; i++) w->Inject(Event::WheelBy(0, 3));
  m.settle();
  const auto* tab0 = w->Find("customers", Role::Tab);
  ASSERT_NE(tab0, nullptr);
  EXPECT_NEAR(tab0->Bounds.X, left, 0.5f);
  EXPECT_GE(tab0->Bounds.W, 100) << "scrolled back to the start: the first tab whole";
  m.press("customers", Role::Tab);
  EXPECT_EQ(oc->Active, 0);
  expectActiveInView(w, left);
  m.press("File", Role::Button);
  m.key(w, Key::Escape, Mods::None);
  expectActiveInView(w, left);
  const float q2 = w->Find("Query 2", Role::Tab)->Bounds.X;
  EXPECT_NE(w->Find("Show row detail"), nullptr) << "the title bar shows the table tab's toggle without a move";

  // Moving from the open File menu onto View: the next frame shows View's
  // menu alone.
  m.press("File", Role::Button);
  ASSERT_NE(w->Find("New Query Tab", Role::MenuItem), nullptr);
  auto view = w->Find("View", Role::Button)->Bounds.Center();
  w->Inject(Event::Move(view.X, view.Y));
  m.settle();
  EXPECT_TRUE(w->Find("View", Role::Button)->Expanded.value_or(false));
  EXPECT_EQ(w->Find("New Query Tab", Role::MenuItem), nullptr) << "the File menu is gone";
  m.shot("firsthour_view_menu");
  m.key(w, Key::Escape, Mods::None);
  expectActiveInView(w, left);
  w->Inject(Event::Move(strip.X + 40, strip.Center().Y));
  w->Inject(Event::WheelBy(0, -2));
  m.settle();
  EXPECT_LT(w->Find("Query 2", Role::Tab)->Bounds.X, q2 - 50) << "the wheel scrolls the strip across";

  // With the assistant panel open the strip is narrower: the last tab,
  // made active, is still whole, and "+" lies beside the tabs.
  m.key(w, KeyChar('t'), Mods::Ctrl);
  m.shell->mainView().ToggleAssistant();
  w->Redraw();
  m.settle();
  ASSERT_TRUE(m.shell->mainView().AssistantOpen());
  expectActiveInView(w, left);
  m.shot("firsthour_tabs_assistant");
  m.quit();
}

// The debug pane under a table's structure: it takes its share of the
// height and its divider moves it.
TEST(FirstHourWindowTest, DebugPaneOnAStructureTab) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto oc = openCustomers(m);
  ASSERT_TRUE(oc);
  platform::Window* w = m.win();
  m.shell->mainView().ShowMode("structure");
  w->Redraw();
  m.settle();
  ASSERT_EQ(oc->ActiveTab()->Mode, "structure");
  ASSERT_TRUE(m.shell->mainView().Run("debug-pane"));
  w->Redraw();
  m.settle();
  const auto* divider = w->Find("Resize the debug pane");
  ASSERT_NE(divider, nullptr);
  const float height = w->Size().Y;
  Rect was = divider->Bounds;
  EXPECT_GT(height - was.Bottom(), 150) << "the debug pane shows more than its tool row";
  EXPECT_GT(was.Y, 200) << "the structure keeps its share";
  m.shot("firsthour_structure_debug");
  // A drag of the divider by 120 pixels up.
  Rect moved;
  auto at = was.Center();
  w->Inject(Event::Move(at.X, at.Y));
  w->Inject(Event::Down(at.X, at.Y));
  m.settle();
  for (float dy : {-40.0f, -80.0f, -120.0f}) {
    w->Inject(Event::Move(at.X, at.Y + dy));
    m.settle();
  }
  w->Inject(Event::Up(at.X, at.Y - 120));
  m.settle();
  moved = w->Find("Resize the debug pane")->Bounds;
  EXPECT_NEAR(moved.Y, was.Y - 120, 6);
  m.quit();
}


// A text node drawn whole: as wide as its text set in the style.
::testing::AssertionResult whole(platform::Window* w, std::string_view text, platform::FontStyle style,
                                 std::string_view label = {}, Role role = Role::None) {
  const platform::AccessNode* n = w->Find(label.empty() ? text : label, role);
  if (!n) return ::testing::AssertionFailure() << "no " << (label.empty() ? text : label);
  const float want = platform::MeasureWidth(style, text);
  if (n->Bounds.W + 0.5f < want) return ::testing::AssertionFailure() << text << " cut: " << n->Bounds.W << " of " << want;
  return ::testing::AssertionSuccess();
}

platform::FontStyle ui(float size, float weight = 400) { return {.Family = theme::kInterfaceFamily, .Size = size, .Weight = weight}; }

// A production MariaDB with a transaction open in a query tab, a table
// that three others reference and a change staged on one of them: the
// connection line, the commit bar, the structure's relations and the
// review read whole where they have room, at 1240 px and beside the
// assistant at 720 px.
TEST(FirstHourWindowTest, ShortTextsFitOnAProductionMariaDB) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  auto p = app::testutil::MariaProfile();
  p.Env = conn::EnvProduction;
  p.Name = "maria-prod";
  const std::string n = std::to_string(getpid() % 100000);
  const std::string address = "address" + n, sales = "t5b_sales" + n;
  for (const std::string& sql :
       {"CREATE TABLE " + address + " (address_id INT PRIMARY KEY, city VARCHAR(40))",
        "CREATE TABLE customer" + n + " (customer_id INT PRIMARY KEY, address_id INT, FOREIGN KEY (address_id) REFERENCES " + address + " (address_id))",
        "CREATE TABLE staff" + n + " (staff_id INT PRIMARY KEY, address_id INT, FOREIGN KEY (address_id) REFERENCES " + address + " (address_id))",
        "CREATE TABLE store" + n + " (store_id INT PRIMARY KEY, address_id INT, FOREIGN KEY (address_id) REFERENCES " + address + " (address_id))",
        "CREATE TABLE " + sales + " (id INT PRIMARY KEY, amount INT)", "INSERT INTO " + address + " VALUES (1, 'Lethbridge')",
        "INSERT INTO " + sales + " VALUES (1, 10), (2, 20)",
        "CREATE FUNCTION title_of" + n + "(id INT) RETURNS INT RETURN id",
        "CREATE PROCEDURE stock_of" + n + "(IN p_id INT) BEGIN SELECT p_id; END",
        "CREATE TABLE lang" + n + " (language_id INT PRIMARY KEY, name CHAR(20))",
        "CREATE TABLE film" + n + " (film_id INT AUTO_INCREMENT PRIMARY KEY, language_id INT NOT NULL,"
        " original_language_id INT, spot POINT, FOREIGN KEY (language_id) REFERENCES lang" + n + " (language_id),"
        " FOREIGN KEY (original_language_id) REFERENCES lang" + n + " (language_id))",
        "INSERT INTO lang" + n + " VALUES (1, 'English'), (2, 'Italian')",
        "INSERT INTO film" + n + " (language_id, original_language_id, spot) VALUES"
        " (1, 2, ST_GeomFromText('POINT(1 2)')), (1, NULL, ST_GeomFromText('POINT(3 4)', 4326))"})
    testutil::exec(p, sql);
  Defer drop([&] {
    testutil::exec(p, "DROP TABLE IF EXISTS film" + n + ", lang" + n);
    testutil::exec(p, "DROP TABLE IF EXISTS customer" + n + ", staff" + n + ", store" + n + ", " + address + ", " + sales);
    testutil::exec(p, "DROP FUNCTION IF EXISTS title_of" + n);
    testutil::exec(p, "DROP PROCEDURE IF EXISTS stock_of" + n);
  });
  Main m;
  ASSERT_TRUE(m.app().Store().SaveProfile(Context::Background(), p));
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  platform::Window* w = m.win();

  // A film: its place in the engine's text form, both keys marked in the
  // header, and its AUTO_INCREMENT told as such in its structure.
  m.app().OpenTable(p.Database, "film" + n);
  ASSERT_TRUE(m.until([&] { return oc->ActiveTab() && oc->ActiveTab()->rows && !oc->ActiveTab()->rows->Loading(); }));
  m.settle();
  {
    const auto& rows = *oc->ActiveTab()->rows;
    ASSERT_EQ(rows.Len(), 2);
    int spot = -1;
    for (size_t i = 0; i < rows.Columns().size(); i++)
      if (rows.Columns()[i].Name == "spot") spot = int(i);
    ASSERT_GE(spot, 0);
    EXPECT_EQ(rows.Cell(0, spot).Text, "POINT(1 2)") << "the engine's text form, as its own client shows it";
    EXPECT_EQ(rows.Cell(1, spot).Text, "SRID=4326;POINT(3 4)") << "led by its SRID, not the column's";
    EXPECT_EQ(app::TableData::Of(*oc->ActiveTab()).Editable()->SetBlock(0, spot), "") << "edited in that form";
  }
  m.shot("newcomer_film");
  m.shell->mainView().ShowMode("structure");
  w->Redraw();
  m.settle();
  EXPECT_NE(w->Find("auto increment"), nullptr);
  EXPECT_EQ(w->Find("identity, by default"), nullptr);
  m.shot("newcomer_film_structure");

  // The structure of the table the others reference.
  m.app().OpenTable(p.Database, address);
  ASSERT_TRUE(m.until([&] { return oc->ActiveTab() && oc->ActiveTab()->rows && !oc->ActiveTab()->rows->Loading(); }));
  m.shell->mainView().ShowMode("structure");
  w->Redraw();
  m.settle();
  for (const std::string& t : {"customer" + n, "staff" + n, "store" + n})
    EXPECT_TRUE(whole(w, t, ui(12.5f, 500), "Open " + t, Role::Link));
  m.shot("newcomer_referenced_by");
  m.narrowShots("newcomer_referenced_by");

  // A change staged on the sales table, and its review.
  m.app().OpenTable(p.Database, sales);
  auto tab = oc->ActiveTab();
  ASSERT_TRUE(m.until([&] { return tab->rows && !tab->rows->Loading() && app::TableData::Of(*tab).Editable(); }));
  ASSERT_TRUE(app::TableData::Of(*tab).Editable()->Set(0, 1, driver::Cell::Of("11")));
  m.settle();
  m.press("Review 1 change", Role::Button);
  m.shot("newcomer_review");
  m.narrowShots("newcomer_review");

  // A transaction open in a query tab.
  m.key(w, Key::Escape, Mods::None);
  m.shell->mainView().Run("new-query");
  m.settle();
  m.press("SQL editor");
  w->Inject(Event::Typed("INSERT INTO " + sales + " VALUES (3, 30)"));
  m.settle();
  m.key(w, Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Active; }));
  m.settle();
  EXPECT_TRUE(whole(w, "In transaction", ui(12.5f, 500)));
  EXPECT_NE(w->Find("Transaction open"), nullptr) << "the commit bar says it in full";
  // The procedure is listed beside the function, marked as one.
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return w->Find("stock_of" + n + "(p_id int(11))", Role::TreeItem) != nullptr;
  })) << "the catalog read again after the run";
  const auto* proc = w->Find("stock_of" + n + "(p_id int(11))", Role::TreeItem);
  const auto* fn = w->Find("title_of" + n + "(id int(11))", Role::TreeItem);
  ASSERT_TRUE(proc && fn);
  bool marked = false, fnMarked = false;
  for (const auto& a : w->Accessibility()) {
    if (a.Label != "procedure") continue;
    marked = marked || proc->Bounds.Contains(a.Bounds.Center());
    fnMarked = fnMarked || fn->Bounds.Contains(a.Bounds.Center());
  }
  EXPECT_TRUE(marked) << "the procedure is marked";
  EXPECT_FALSE(fnMarked) << "the function is not";
  m.shot("newcomer_transaction");
  m.narrowShots("newcomer_transaction");
  m.press("Roll back", Role::Button);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Idle; }));
  m.quit();
}

// Ctrl+W on one connection's tab with a click on another connection's chip
// right behind it, taken in the same frame as a quick hand gives them: the
// key closes the tab it was pressed on and nothing else. The other
// connection's tabs stay; the query tab opened, pasted into and run there
// stays after a click on its result, and so does the window.
TEST(FirstHourWindowTest, ACloseKeyClosesTheTabItWasPressedOn) {
  BEXLUNE_REQUIRE_DISPLAY();
  grid::gridAccessTree = true;
  Defer access([] { grid::gridAccessTree = false; });
  Main m;
  auto a = openCustomers(m);
  ASSERT_TRUE(a);
  conn::Profile bp = app::testutil::SQLiteProfile(
      testutil::sqliteFile(m.dir.Path() + "/second.db",
                           "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Grace');"),
      "6262626262626262");
  bp.Name = "second file";
  auto c = app::testutil::Connect(m.app(), bp);
  ASSERT_TRUE(c);
  m.shell->connected(c);
  auto b = m.app().Conn(bp.ID);
  ASSERT_TRUE(b);
  ASSERT_TRUE(m.until([&] { return b->schema != nullptr; }));
  m.app().Connecting().SetActive(bp.ID);
  m.settle();
  m.press("customers");
  ASSERT_TRUE(m.until([&] { return b->ActiveTab() && b->ActiveTab()->rows && !b->ActiveTab()->rows->Loading(); }));
  const int bTable = b->ActiveTab()->ID;
  m.press("local file", Role::Button);
  ASSERT_EQ(m.app().ActiveConn(), a);
  ASSERT_EQ(a->Tabs.size(), 1u);
  platform::Window* w = m.win();

  // The key and the click in one frame.
  w->Inject(Event::KeyPress(KeyChar('w'), Mods::Ctrl));
  ASSERT_TRUE(w->Press("second file", Role::Button));
  m.settle();
  EXPECT_EQ(m.app().ActiveConn(), b);
  EXPECT_TRUE(a->Tabs.empty()) << "the tab the key was pressed on is closed";
  ASSERT_EQ(b->Tabs.size(), 1u) << "the other connection's tab stays";
  EXPECT_EQ(b->Tabs[0]->ID, bTable);
  ASSERT_NE(m.shell->main(), nullptr);

  // Ctrl+T, paste, Ctrl+Enter, and a click on a result cell.
  m.key(w, KeyChar('t'), Mods::Ctrl);
  ASSERT_EQ(b->Tabs.size(), 2u);
  auto q = b->ActiveTab();
  ASSERT_EQ(q->Kind, app::TabKind::Query);
  ASSERT_TRUE(platform::WriteClipboard("SELECT name FROM customers ORDER BY id"));
  m.key(w, KeyChar('v'), Mods::Ctrl);
  ASSERT_EQ(q->Editor.Text, "SELECT name FROM customers ORDER BY id");
  m.key(w, Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return q->run && !q->run->Running(); }));
  m.settle();
  ASSERT_TRUE(hasCell(w, "Grace"));
  m.press("Grace");
  m.settle();
  ASSERT_EQ(b->Tabs.size(), 2u) << "the query tab stays";
  EXPECT_EQ(b->ActiveTab(), q);
  EXPECT_EQ(b->Tabs[0]->ID, bTable);
  EXPECT_TRUE(a->Tabs.empty());
  m.shot("firsthour_close_key");
  m.narrowShots("firsthour_close_key");

  // Ctrl+W now closes the query tab it is pressed on, and only that one.
  m.key(w, KeyChar('w'), Mods::Ctrl);
  ASSERT_EQ(b->Tabs.size(), 1u);
  EXPECT_EQ(b->Tabs[0]->ID, bTable);
  m.quit();
}

}  // namespace
// The text node of a rail chip's name (the chip carries the same label).
const platform::AccessNode* chipName(platform::Window* w, std::string_view name) {
  for (const auto& n : w->Accessibility())
    if (n.Label == name && n.Role != Role::Button) return &n;
  return nullptr;
}

// Six connections in the rail, at 1240 px and beside the assistant at
// 720 px: every chip shown reads its name whole, lies in the title bar
// beside the next and left of the toggles; the others are in the "+N"
// menu, from which pointer and keys make them active, and the active
// connection's chip is always shown whole.
TEST(FirstHourWindowTest, SixConnectionsReadWholeInTheRail) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Main m;
  auto lite = app::testutil::SQLiteProfile(shop(m.dir.Path()));
  lite.Name = "lite-notes";
  ASSERT_TRUE(m.connect(lite));
  std::vector<std::string> names = {"lite-notes"};
  std::vector<std::string> ids = {lite.ID};
  const char* pgs[] = {"pg-orders", "pg-billing", "pg-users", "pg-archive"};
  for (int i = 0; i < 4; i++) {
    auto p = app::testutil::PgProfile();
    p.ID = "7" + std::to_string(i) + "23456789abcdef";
    p.Name = pgs[i];
    auto c = app::testutil::Connect(m.app(), p);
    ASSERT_TRUE(c) << p.Name;
    m.shell->connected(c);
    names.push_back(p.Name);
    ids.push_back(p.ID);
  }
  auto last = app::testutil::SQLiteProfile(
      testutil::sqliteFile(m.dir.Path() + "/notes.db", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"),
      "6363636363636363");
  last.Name = "lite-shop";
  auto c = app::testutil::Connect(m.app(), last);
  ASSERT_TRUE(c);
  m.shell->connected(c);
  names.push_back(last.Name);
  ids.push_back(last.ID);
  ASSERT_EQ(m.app().Conns().size(), 6u);
  platform::Window* w = m.win();
  SDL_Window* sw = SDL_GetWindowFromID(w->SystemId());
  int w0 = 0, h0 = 0;
  SDL_GetWindowSize(sw, &w0, &h0);
  SDL_SetWindowSize(sw, 1240, h0);
  w->Redraw();
  m.settle();
  m.host->Settle(*w);
  m.settle();
  const platform::FontStyle name = ui(13, 600);

  // What the rail shows: chips whole and in a row, the hidden ones in the
  // menu; returns the names in the menu.
  auto check = [&](const std::string& at) {
    std::vector<std::string> hidden;
    const auto* toggle = w->Find(m.shell->mainView().AssistantOpen() ? "Hide assistant" : "Show assistant",
                                 Role::Button);
    const auto* bar = w->Find("Title bar", Role::Group);
    EXPECT_TRUE(toggle && bar) << at;
    if (!toggle || !bar) return hidden;
    float right = bar->Bounds.X;
    for (const std::string& n : names) {
      const auto* chip = w->Find(n, Role::Button);
      if (!chip) {
        hidden.push_back(n);
        continue;
      }
      const auto* text = chipName(w, n);
      EXPECT_TRUE(text && text->Bounds.W + 0.5f >= platform::MeasureWidth(name, n))
          << n << " cut: " << (text ? text->Bounds.W : 0) << " of " << platform::MeasureWidth(name, n) << " at " << at;
      EXPECT_GE(chip->Bounds.X, right - 0.5f) << n << " overlaps the one before, at " << at;
      EXPECT_LE(chip->Bounds.Right(), toggle->Bounds.X) << n << " at " << at;
      EXPECT_GE(chip->Bounds.Y, bar->Bounds.Y) << at;
      EXPECT_LE(chip->Bounds.Bottom(), bar->Bounds.Bottom() + 0.5f) << at;
      right = chip->Bounds.Right();
    }
    const auto* more = m.railMore();
    EXPECT_EQ(more != nullptr, !hidden.empty()) << at;
    if (more) {
      EXPECT_EQ(more->Label, hidden.size() == 1 ? std::string("1 more connection")
                                                : std::to_string(hidden.size()) + " more connections")
          << at;
      EXPECT_GE(more->Bounds.X, right - 0.5f) << at;
      EXPECT_LE(more->Bounds.Right(), toggle->Bounds.X) << at;
    }
    const auto* active = w->Find(m.app().ActiveConn()->Profile.Name, Role::Button);
    EXPECT_TRUE(active && active->Selected) << "the active connection's chip is shown, at " << at;
    return hidden;
  };
  // Each hidden connection is made active from the menu: by pointer, then
  // by keys; its chip then shows whole.
  auto pickHidden = [&](const std::string& at) {
    auto hidden = check(at);
    for (size_t i = 0; i < hidden.size(); i++) {
      const std::string n = hidden[i];
      const auto* more = m.railMore();
      ASSERT_NE(more, nullptr) << at;
      m.press(std::string(more->Label), Role::Button);
      ASSERT_NE(m.railItem(n), nullptr) << n << " at " << at;
      if (i % 2 == 0) {
        m.press(std::string(m.railItem(n)->Label), Role::MenuItem);
      } else {
        // The menu's entries in its order: Down until this one, then Enter.
        std::vector<std::string> items;
        for (const auto& node : w->Accessibility())
          if (node.Role == Role::MenuItem) items.push_back(node.Label);
        auto it = std::find(items.begin(), items.end(), m.railItem(n)->Label);
        ASSERT_NE(it, items.end());
        for (long k = 0; k <= it - items.begin(); k++) m.key(w, Key::Down, Mods::None);
        m.key(w, Key::Enter, Mods::None);
      }
      m.settle();
      EXPECT_EQ(m.app().ActiveConn()->Profile.Name, n) << at;
      check(at + " after picking " + n);
    }
  };
  m.app().Connecting().SetActive(ids[0]);
  w->Redraw();
  m.settle();
  check("1240 px");
  m.shot("rail_six");
  pickHidden("1240 px");
  m.shot("rail_six_picked");

  m.shell->mainView().ToggleAssistant();
  SDL_SetWindowSize(sw, 720, h0);
  w->Redraw();
  m.settle();
  m.host->Settle(*w);
  m.settle();
  m.app().Connecting().SetActive(ids[5]);
  w->Redraw();
  m.settle();
  EXPECT_FALSE(check("720 px").empty()) << "some connections are in the menu at 720 px";
  m.shot("rail_six_narrow");
  ASSERT_NE(m.railMore(), nullptr);
  m.press(std::string(m.railMore()->Label), Role::Button);
  EXPECT_NE(m.railItem("pg-orders"), nullptr);
  m.shot("rail_six_narrow_menu");
  m.key(w, Key::Escape, Mods::None);
  EXPECT_EQ(m.railItem("pg-orders"), nullptr) << "Escape closes the menu";
  pickHidden("720 px");
  m.shot("rail_six_narrow_picked");
  m.quit();
}

}  // namespace bexlune::ui::shell
