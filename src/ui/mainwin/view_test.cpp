// The main window's record without a window: the dispatcher with every id
// it knows, with and without a connection; the refused disconnect; the
// copy commands' toast; the palette's opening; quick open's entries; the
// title; and the title bar's drag region after a layout.

#include "ui/mainwin/quick.h"
#include "ui/mainwin/view.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "app/workspace/workspace.h"
#include "app/quickopen/quickopen.h"
#include "app/runs/runs.h"
#include "ui/kit/kit_testing.h"

namespace bexlune::ui::mainwin {
namespace {

using app::testutil::AppFixture;

// Makes the SQLite file the tests open and returns its path. Customers and orders are created
// whatever the count; the loop adds t2 up to t(tables - 1), so 62 gives those two plus t2 to t61.
// Call it once per directory: a second call would find shop.db there and its CREATE TABLE
// statements would fail.
std::string shop(const std::string& dir, int tables = 2) {
  std::string path = dir + "/shop.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE orders (id INTEGER PRIMARY KEY);";
  for (int i = 2; i < tables; i++) sql += "CREATE TABLE t" + std::to_string(i) + " (id INTEGER PRIMARY KEY);";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

// An app, a view on its models, and a record of what the view asked the outside to do. The
// callbacks write to calls through this, so a Fixture must not be copied or moved. The app is
// declared before the view, so the view is destroyed while its models still exist.
struct Fixture {
  AppFixture fx;
  View v;
  std::vector<std::string> calls;

  Fixture() {
    v.Use(ModelsOf(*fx.app));
    v.OpenPicker = [this] { calls.push_back("picker"); };
    v.OpenSettings = [this] { calls.push_back("settings"); };
    v.OpenShortcuts = [this] { calls.push_back("shortcuts"); };
    v.OnDebug = [this](bool on) { calls.push_back(on ? "debug on" : "debug off"); };
    v.OnAssistant = [this](bool on) { calls.push_back(on ? "assistant on" : "assistant off"); };
  }
  // Opens a fresh shop file as a connection. The schema is read here and copied into the
  // connection by hand, so a test can look for tables at once, without waiting for a load.
  std::shared_ptr<app::OpenConn> open(int tables = 2) {
    auto c = app::testutil::Connect(*fx.app, app::testutil::SQLiteProfile(shop(fx.dir.Path(), tables)));
    auto oc = fx.app->Open(c);
    auto s = c->Schema(Context::Background(), false);
    EXPECT_TRUE(s);
    oc->schema = std::make_shared<const driver::Schema>(*s);
    return oc;
  }
};

// The ids for which Run must answer true. The list order matters, because the test below runs them
// one after another on the same view.
const char* kKnown[] = {"new-query",       "open-connection", "close-tab",      "run-statement",  "run-all",
                        "explain-statement", "cancel-statement", "show-data",    "show-structure", "filter-rows",
                        "show-detail",     "reload-rows",     "refresh-schema", "review-changes", "reconnect",
                        "disconnect",      "query-log",       "debug-pane",     "assistant",      "assistant-tab",
                        "settings",        "keyboard-shortcuts"};

// Each round gets a new fixture, but within a round every id meets the state the earlier ones
// left: close-tab, for example, comes after new-query. The answer only tells whether the id is
// known, not whether there was anything to do.
TEST(MainDispatcher, EveryKnownIdAnswersTrueWithAndWithoutAConnection) {
  for (bool connected : {false, true}) {
    Fixture t;
    if (connected) t.open();
    for (const char* id : kKnown) EXPECT_TRUE(t.v.Run(id)) << id << (connected ? " connected" : "");
    // Near misses as well as strangers. "new-que" is the start of new-query and as long as
    // run-all, "unknown-command" is as long as open-connection, and the id ending in X is a known
    // one with a byte too many, so comparing only a prefix or a length would fail here. The two
    // palette ids are not Run's either: the tests open the palette through OpenPalette.
    for (const char* id : {"quick-open", "command-palette", "new-que", "sixsix", "", "keyboard-shortcutsX",
                           "nineteen-bytes-long", "unknown-command"})
      EXPECT_FALSE(t.v.Run(id)) << id;
  }
}

// Works without a connection: none of these commands needs one to reach its callback.
TEST(MainDispatcher, CallbacksAndToggles) {
  Fixture t;
  t.v.Run("open-connection");
  t.v.Run("settings");
  t.v.Run("keyboard-shortcuts");
  t.v.Run("debug-pane");
  t.v.Run("debug-pane");
  t.v.Run("assistant");
  t.v.Run("query-log");  // opens the pane on the query log
  t.v.Run("query-log");  // and closes it again
  // The whole list is compared, so a callback that fires twice, or not at all, fails as surely as
  // a wrong order. The debug pane is switched four times and ends shut; the assistant is switched
  // once and stays open.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"picker", "settings", "shortcuts", "debug on", "debug off",
                                               "assistant on", "debug on", "debug off"}));
  EXPECT_TRUE(t.v.AssistantOpen());
  EXPECT_FALSE(t.v.DebugOpen());
}

// One connection is taken through all the steps, each relying on the one before: the tab opened by
// new-query has to be gone before the table's tab is looked at, and that tab stays active until
// the disconnect.
TEST(MainDispatcher, TabsModesAndTheGuardedDisconnect) {
  Fixture t;
  auto oc = t.open();
  t.v.Run("new-query");
  // An ASSERT, since the next line dereferences the active tab.
  ASSERT_EQ(oc->Tabs.size(), 1u);
  EXPECT_EQ(oc->ActiveTab()->Kind, app::TabQuery);
  t.v.Run("close-tab");
  EXPECT_TRUE(oc->Tabs.empty());
  t.fx.app->OpenTable("main", "orders");
  t.v.Run("show-structure");
  EXPECT_EQ(oc->ActiveTab()->Mode, "structure");
  // Copying rows from a table's structure: the toast says what is missing.
  t.v.CopyAsCSV();
  EXPECT_EQ(t.v.waitingToast(), "Open a table with rows to copy from.");
  t.v.Run("show-detail");
  // The double negative passes when hideInspector is true. What show-detail does depends on the
  // tab's mode: on the structure it leaves the inspector hidden, while on the rows, a few lines
  // down, the same id sets detail.
  EXPECT_FALSE(t.v.conn(oc->ID()).tab(oc->ActiveTab()->ID).hideInspector == false);
  t.v.Run("show-data");
  EXPECT_EQ(oc->ActiveTab()->Mode, "data");
  t.v.Run("show-detail");
  EXPECT_TRUE(t.v.conn(oc->ID()).tab(oc->ActiveTab()->ID).detail);


  // Staged changes refuse the disconnect, with the sentence as the toast.
  oc->Changes = std::make_shared<app::Changes>();
  // One staged entry, put straight into the set without going through the grid, is enough to hold
  // the connection.
  oc->Changes->Set.Insert({"main", "orders"});
  // Run still answers true, because the id is known; the refusal shows in the connection that is
  // still there and in the toast. Disconnect itself reports it by returning false.
  EXPECT_TRUE(t.v.Run("disconnect"));
  EXPECT_EQ(t.fx.app->Conns().size(), 1u);
  EXPECT_EQ(t.v.waitingToast(), "Commit or discard what is pending first: closing would lose it.");
  EXPECT_FALSE(t.v.Disconnect(oc->ID()));
  // The list is emptied directly, so the version is raised by hand along with it. With nothing
  // staged, the call that was just refused goes through and the connection leaves the app.
  oc->Changes->Set.Changes.clear();
  oc->Changes->version++;
  EXPECT_TRUE(t.v.Disconnect(oc->ID()));
  EXPECT_TRUE(t.fx.app->Conns().empty());
}

// The title grows with the state: the program's name with no connection, the connection's name
// with no tab, then both the connection and what the active tab shows.
TEST(MainView, TitleFollowsTheActiveTab) {
  Fixture t;
  EXPECT_EQ(t.v.Title(), "Bexlune");
  auto oc = t.open();
  EXPECT_EQ(t.v.Title(), "local file");
  t.fx.app->OpenTable("main", "orders");
  EXPECT_EQ(t.v.Title(), "local file · orders");
  t.fx.app->OpenAssistantTab();
  EXPECT_EQ(t.v.Title(), "local file · Assistant");
  // The function tab is built by hand, and Active is an index into Tabs, so it has to be set to
  // the last one for the title to follow. The title takes the name and the arguments but leaves
  // out the schema: total(a integer), without public.
  oc->Tabs.push_back(std::make_shared<app::Tab>());
  oc->Tabs.back()->Kind = app::TabFunction;
  oc->Tabs.back()->fn = {.Schema = "public", .Name = "total", .Args = "a integer"};
  oc->Active = int(oc->Tabs.size()) - 1;
  EXPECT_EQ(t.v.Title(), "local file · total(a integer)");
}

TEST(MainPalette, Opening) {
  Fixture t;
  // With no connection quick open starts on the connections.
  t.v.OpenPalette(false);
  ASSERT_TRUE(t.v.PaletteOpen());
  EXPECT_EQ(t.v.paletteQuery(), "@");
  // The command palette over an open palette only changes its query.
  t.v.OpenPalette(true);
  EXPECT_TRUE(t.v.PaletteOpen());
  EXPECT_EQ(t.v.paletteQuery(), ">");

  // New fixtures for the next two cases, as a palette already open would only have its query
  // changed. With a connection open the query starts empty instead of on "@".
  Fixture c;
  auto oc = c.open();
  c.v.OpenPalette(false);
  EXPECT_EQ(c.v.paletteQuery(), "");
  // A connection held for the reconnect question keeps the palette shut.
  Fixture h;
  auto held = h.open();
  held->State = app::ConnHeld;
  h.v.OpenPalette(false);
  EXPECT_FALSE(h.v.PaletteOpen());
}

TEST(MainPalette, ChoosingATableFromTheKeyboard) {
  Fixture t;
  auto oc = t.open();
  kit::testing::Driver d;
  d.size = {1000, 600};
  // The driver calls this for each frame, so the view is drawn anew from its own state every time
  // and input goes through the same path as in the window.
  d.build = [&](platform::Frame& f) { return t.v(f); };
  d.Run();
  t.v.OpenPalette(false);
  // The palette is drawn once before text is typed into it, and once more after the typing before
  // Enter picks a row. Of the two tables only customers contains "cust".
  d.Run();
  d.Run({platform::Event::Typed("cust")});
  d.Run();
  ASSERT_TRUE(d.Find("Quick open"));
  d.Key(platform::Key::Enter);
  d.Run();
  EXPECT_FALSE(t.v.PaletteOpen());
  ASSERT_NE(oc->ActiveTab(), nullptr);
  EXPECT_EQ(oc->ActiveTab()->Table.Name, "customers");
  EXPECT_EQ(oc->ActiveTab()->Mode, "data");
}

TEST(MainPalette, ChoosingASavedConnectionThatIsNotOpenOpensIt) {
  Fixture t;
  // The second argument is the profile's id, which ActiveKey must give once the connection is
  // chosen. The profile is only saved to the store here, not opened.
  auto saved = app::testutil::SQLiteProfile(shop(t.fx.dir.Path()), "6161616161616161");
  saved.Name = "shop";
  ASSERT_TRUE(t.fx.app->Store().SaveProfiles(Context::Background(), {saved}));
  kit::testing::Driver d;
  d.size = {1000, 600};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  d.Run();
  // Straight into the main window, nothing open: opening quick open reads
  // the saved connections.
  t.v.OpenPalette(false);
  // The saved connections arrive some time after the palette opens, so the test waits for the
  // list; typing earlier could search an empty one.
  ASSERT_TRUE(t.fx.Until([&] { return t.fx.app->QuickOpen().SavedConnections().size() == 1; }));
  d.Run({platform::Event::Typed("shop")});
  d.Run();
  d.Key(platform::Key::Enter);
  d.Run();
  EXPECT_FALSE(t.v.PaletteOpen());
  EXPECT_EQ(t.v.waitingToast(), "");
  // The connection must be listed as soon as the row is chosen, though it may still be connecting.
  // Its state is therefore waited for separately below.
  ASSERT_EQ(t.fx.app->Conns().size(), 1u);
  EXPECT_EQ(t.fx.app->ActiveKey(), "6161616161616161");
  ASSERT_TRUE(t.fx.Until([&] { return t.fx.app->ActiveConn()->State == app::ConnOpen; }));
}

TEST(MainQuickOpen, FiftyShownAndTheRestCounted) {
  Fixture t;
  // The tables are customers, orders and t2 to t61. The letter t is in 61 of the 62 names, so with
  // fifty shown eleven are left to count.
  auto oc = t.open(62);
  auto r = quickOpenItems(t.fx.app->QuickOpen(), oc->ID(), "t", QuickScope::Tables);
  EXPECT_EQ(r.Items.size(), QuickLimit);
  EXPECT_EQ(r.More, 62 - 1 - int(QuickLimit));  // "orders" has no t... every other name does
  auto c = quickOpenItems(t.fx.app->QuickOpen(), oc->ID(), "ordrs", QuickScope::All);
  ASSERT_EQ(c.Items.size(), 1u);
  EXPECT_EQ(c.Items[0].Name, "orders");
  // The letters of "ordrs" are found in order with a gap allowed: o, r and d at 0, 1 and 2, the e
  // at 3 skipped, then r and s at 4 and 5.
  EXPECT_EQ(c.Items[0].Matched, (std::vector<int>{0, 1, 2, 4, 5}));
  kit::PaletteItem row = t.v.paletteRow(c.Items[0]);
  EXPECT_EQ(row.ID, "table:main.orders");
  EXPECT_EQ(row.Icon, "table");
  EXPECT_EQ(row.Meta.substr(0, 4), "main");
  // A leading ">" overrides the scope that was passed in: All goes in and Commands comes back. The
  // "@" further down does the same for the connections.
  auto cmd = quickOpenItems(t.fx.app->QuickOpen(), oc->ID(), ">new", QuickScope::All);
  EXPECT_EQ(viewScope(cmd.Scope), QuickScope::Commands);
  ASSERT_FALSE(cmd.Items.empty());
  EXPECT_EQ(cmd.Items[0].Action, "new-query");
  // Only "monthly revenue" can match "rev", as the other name has no v.
  app::Workspace::Of(*oc).snippets = {{.ID = "s1", .Name = "monthly revenue"}, {.ID = "s2", .Name = "orders by day"}};
  auto saved = quickOpenItems(t.fx.app->QuickOpen(), oc->ID(), "rev", QuickScope::Queries);
  ASSERT_EQ(saved.Items.size(), 1u);
  EXPECT_EQ(saved.Items[0].Kind, QuickKind::Snippet);
  EXPECT_EQ(saved.Items[0].Snippet, "s1");
  EXPECT_EQ(t.v.paletteRow(saved.Items[0]).ID, "snippet:s1");
  auto conns = quickOpenItems(t.fx.app->QuickOpen(), oc->ID(), "@loc", QuickScope::All);
  EXPECT_EQ(viewScope(conns.Scope), QuickScope::Connections);
  ASSERT_EQ(conns.Items.size(), 1u);
  EXPECT_EQ(conns.Items[0].Conn, oc->ID());
  kit::PaletteItem connRow = t.v.paletteRow(conns.Items[0]);
  EXPECT_EQ(connRow.ID, "connection:" + oc->ID());
  // "current" marks the connection the window is on, and the file is shown by its name without the
  // directory.
  EXPECT_EQ(connRow.Meta, "current \u00b7 shop.db");
  EXPECT_EQ(connRow.Env, "local");
  EXPECT_TRUE(connRow.HasEnv);
  EXPECT_EQ(t.v.paletteRow(cmd.Items[0]).ID, "action:new-query");
}

// The query tab's editor keeps the keyboard focus (one element, the same
// on the bus) in every frame while a run starts, fetches and pauses at the
// row limit, though the toolbar above it changes its buttons meanwhile.
TEST(MainView, TheQueryEditorKeepsTheFocusThroughARun) {
  Fixture t;
  auto oc = t.open();
  t.fx.app->NewQueryTab();
  auto tab = oc->ActiveTab();
  // Yields the numbers 1 to 30000, which is more rows than a run fetches before it pauses. The
  // test needs that pause, so the count has to stay above the row limit.
  tab->Editor.SetText("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) SELECT i FROM n");
  kit::testing::Driver d;
  d.size = {1000, 600};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  d.Run();
  d.Run();
  const auto* ed = d.Find("SQL editor", platform::Role::TextField);
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(ed->Focused);
  // The id is kept by value and the editor is looked up again in every frame, so an element
  // rebuilt under a new id counts as lost even if it has the focus.
  const uint64_t id = ed->Id;
  auto plan = t.fx.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(t.fx.app->Runs().StartRun(*plan));
  // Asked from the first moment of the run, when there may be no run object or no result yet, so
  // both are checked before the first result is read.
  auto paused = [&] {
    auto run = tab->Run();
    return run && !run->Results.empty() && run->Results[0]->Paused();
  };
  int frames = 0, lost = 0;
  auto frame = [&] {
    d.Run();
    frames++;
    const auto* e = d.Find("SQL editor", platform::Role::TextField);
    if (!e || e->Id != id || !e->Focused) lost++;
  };
  // The condition draws a frame each time it is asked, which is how the frames during the start
  // and the fetching get checked and not just the last one.
  ASSERT_TRUE(t.fx.Until([&] {
    frame();
    return paused();
  }));
  // A few more frames while paused, so the toolbar is also drawn in that state.
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(lost, 0) << "of " << frames << " frames";
  // A paused run would never end by itself. It is let go and waited for, so that nothing is still
  // running when the fixture is destroyed.
  tab->Run()->Results[0]->Resume(false);
  ASSERT_TRUE(t.fx.Until([&] { return !tab->Running(); }));
}

TEST(MainView, DragRegionLeavesOutMenusRailTogglesAndButtons) {
  Fixture t;
  auto oc = t.open();
  // The view gets only a pointer, so the menu must live for as long as frames are drawn.
  MenuBarDef menu = {{.Label = "File", .Submenu = {{.Label = "Quit"}}}};
  t.v.Menu = &menu;
  kit::testing::Driver d;
  d.size = {1000, 600};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  d.Run();
  d.Run();
  auto regions = t.v.NoDrag(1000);
  // The left and top edges belong to a region, the right and bottom ones do not, so a point on the
  // border of two neighbours is in one of them only.
  auto inside = [&](float x, float y) {
    for (const auto& r : regions)
      if (x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H) return true;
    return false;
  };
  const auto* file = d.Find("File", platform::Role::Button);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(inside(file->Bounds.Center().X, file->Bounds.Center().Y));
  const auto* chip = d.Find("local file", platform::Role::Button);
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(inside(chip->Bounds.Center().X, chip->Bounds.Center().Y));
  const auto* ai = d.Find("Show assistant", platform::Role::Button);
  ASSERT_NE(ai, nullptr);
  EXPECT_TRUE(inside(ai->Bounds.Center().X, ai->Bounds.Center().Y));
  EXPECT_TRUE(inside(1000 - 10, 20)) << "the window's own buttons";
  // The empty stretch between the rail and the toggles drags the window.
  EXPECT_FALSE(inside(chip->Bounds.X + chip->Bounds.W + 120, 24));
  EXPECT_FALSE(inside(500, 10));
  // Below the bar nothing is the bar's.
  EXPECT_FALSE(inside(500, 100));
}

}  // namespace
}  // namespace bexlune::ui::mainwin

namespace bexlune::ui::mainwin {
namespace {

// The split lives in two places, the view's field that a drag changes and the model that stores
// it; a frame brings the two together.
TEST(MainView, TheDebugSplitIsKeptWithinBoundsAndStored) {
  Fixture t;
  t.open();
  kit::testing::Driver d;
  d.size = {1000, 700};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  t.v.Run("debug-pane");
  d.Run();
  float stored = t.fx.app->Diagnostics().DebugPane().Split;
  EXPECT_EQ(t.v.split, stored) << "the first frame takes the model's split";
  // The bounds are 25 and 85: a value beyond either is pulled back to it and one between is kept.
  // A single frame has to correct the view's field as well as the stored value, and must not shut
  // the pane.
  struct Case {
    float dragged, want;
  } cases[] = {{95, 85}, {10, 25}, {50, 50}};
  for (const Case& c : cases) {
    t.v.split = c.dragged;
    d.Run();
    EXPECT_EQ(t.fx.app->Diagnostics().DebugPane().Split, c.want) << c.dragged;
    EXPECT_EQ(t.v.split, c.want);
    EXPECT_TRUE(t.fx.app->Diagnostics().DebugPane().Open);
  }
}

}  // namespace
}  // namespace bexlune::ui::mainwin

namespace bexlune::ui::mainwin {
namespace {

TEST(MainView, AcceleratorsActOnKeysAndNotBehindAQuestion) {
  Fixture t;
  auto oc = t.open();
  // Each item adds a different power of ten, so the sum tells which ones acted: 11 is the first
  // two once each, 12 would be a second New Query Tab, and 111 the disabled item.
  int hits = 0;
  MenuBarDef menu = {{.Label = "File",
                      .Submenu = {{.ID = "new-query", .Label = "New Query Tab", .Accelerator = "CmdOrCtrl+T",
                                   .Click = [&](MenuEntry&, void*) { hits++; }},
                                  {.Label = "Show Previous Tab", .Accelerator = "CmdOrCtrl+Shift+[",
                                   .Click = [&](MenuEntry&, void*) { hits += 10; }},
                                  {.Label = "Off", .Accelerator = "CmdOrCtrl+K", .Click = [&](MenuEntry&, void*) { hits += 100; },
                                   .Enabled = [] { return false; }}}}};
  t.v.Menu = &menu;
  kit::testing::Driver d;
  d.size = {1000, 600};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  d.Run();
  d.Key(platform::KeyChar('t'), platform::Mods::Ctrl);
  EXPECT_EQ(hits, 1);
  d.Key(platform::KeyChar('t'));  // no modifier: typing, not a command
  d.Key(platform::KeyChar('['), platform::Mods::Ctrl | platform::Mods::Shift);
  EXPECT_EQ(hits, 11);
  d.Key(platform::KeyChar('k'), platform::Mods::Ctrl);
  EXPECT_EQ(hits, 11) << "a disabled item does not act";
  // The question is up and drawn before the key is pressed. Ctrl+T, which worked at the start of
  // the test, must now leave the sum alone.
  t.v.AskQuit({{"orders", 0, true, false, 1}}, [] {});
  d.Run();
  d.Key(platform::KeyChar('t'), platform::Mods::Ctrl);
  EXPECT_EQ(hits, 11) << "the quit question takes the keys";
}

}  // namespace
}  // namespace bexlune::ui::mainwin
