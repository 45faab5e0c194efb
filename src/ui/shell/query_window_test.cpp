// The query tab for real on a virtual X server against the shared
// PostgreSQL and MariaDB servers: SQL typed into the editor and run with
// the keys; a script whose second statement fails (the strip, the error
// panel, the mark in the editor's gutter); a statement cancelled on the
// server shown as cancelled; the pause at 10,000 rows and "Load more"; find in 200,000 rows;
// manual commit with the commit bar's clock and the production question;
// a plan; snippets saved, replaced, opened and deleted through the menus
// and dialogs; the band behind the statement the keys would run.
// Screenshots (main_query_*.png in the build folder) in both themes.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include "app/app_test_util.h"
#include "app/tabledata/resultedit.h"
#include "app/tabledata/tabledata.h"
#include "app/workspace/workspace.h"
#include "app/runs/runs.h"
#include "base/override.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "testing/sdl_input.h"
#include "testing/sqlite_file.h"
#include "testing/worldtext.h"
#include "ui/grid/grid.h"
#include "ui/mainwin/query.h"
#include "ui/platform/field.h"
#include "ui/theme/tokens.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using testutil::hasCell;
using testutil::exec;
using testutil::Main;
using platform::Event;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Role;

struct QueryTab {
  Main m;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> tab;

  explicit QueryTab(const conn::Profile& p) {
    // A saved profile: what is kept with it (snippets, results) has its row.
    EXPECT_TRUE(m.app().Store().SaveProfile(Context::Background(), p));
    oc = m.connect(p);
    if (!oc) return;
    m.shell->mainView().Run("new-query");
    m.settle();
    tab = oc->ActiveTab();
  }
  mainwin::queryView& view() { return view(tab); }
  mainwin::queryView& view(const std::shared_ptr<app::Tab>& t) {
    return *m.shell->mainView().conn(oc->ID()).tab(t->ID).query;
  }
  // Replaces the editor's text as the user would: select all, then type
  // line by line.
  void type(std::string_view sql) {
    m.press("SQL editor");
    m.key(m.win(), KeyChar('a'), Mods::Ctrl);
    m.win()->Inject(Event::KeyPress(Key::Backspace));
    size_t from = 0;
    while (true) {
      size_t nl = sql.find('\n', from);
      m.win()->Inject(Event::Typed(std::string(sql.substr(from, nl - from))));
      if (nl == std::string_view::npos) break;
      m.win()->Inject(Event::KeyPress(Key::Enter));
      from = nl + 1;
    }
    m.settle();
  }
  bool finished() {
    return m.until([&] { return tab->run && !tab->run->Running(); });
  }
  // Clicks the last element of this label: the one drawn on top.
  void pressTop(std::string_view label) {
    const platform::AccessNode* top = nullptr;
    for (const auto& n : m.win()->Accessibility())
      if (n.Label == label && n.Role == Role::Button) top = &n;
    ASSERT_NE(top, nullptr) << label;
    auto c = top->Bounds.Center();
    m.win()->Inject(Event::Move(c.X, c.Y));
    m.win()->Inject(Event::Down(c.X, c.Y, 0));
    m.win()->Inject(Event::Up(c.X, c.Y, 0));
    m.settle();
  }
};

// A script whose middle statement fails: the keys run it all; the failed
// result is shown with its position, the next is not run, and the editor
// marks the line; the first result's rows are a click away.
void scriptWithAnError(QueryTab& q, const std::string& shotName) {
  q.type("SELECT 1 AS one, 'two' AS two;\nSELECT 2 FROM WHERE;\nSELECT 3;");
  EXPECT_EQ(q.tab->Editor.Text, "SELECT 1 AS one, 'two' AS two;\nSELECT 2 FROM WHERE;\nSELECT 3;");
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl | Mods::Shift);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  // Ctrl+Shift+Enter ran the script and put no line break into it.
  EXPECT_EQ(q.tab->Editor.Text.find("\n\n"), std::string::npos);
  ASSERT_EQ(q.tab->run->Results.size(), 3u);
  EXPECT_TRUE(q.m.win()->Find("Result 1: SELECT, 1 row", Role::Tab));
  EXPECT_TRUE(q.m.win()->Find("Result 2: SELECT, failed", Role::Tab));
  EXPECT_TRUE(q.m.win()->Find("Result 3: SELECT, not run", Role::Tab));
  EXPECT_TRUE(q.m.win()->Find("Statement failed", Role::Status));
  EXPECT_TRUE(q.m.win()->Find("Statement 3 was not run."));
  EXPECT_TRUE(q.m.win()->Find("Go to line 2", Role::Button));
  // The gutter: the first statement done, the second failed with the
  // server's message on its line; the third, not run, is not marked.
  const auto& marks = q.view().ed.Marks;
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks.at(0).Ink, platform::Color(theme::Light().Ok));
  EXPECT_EQ(marks.at(1).Kind, editor::MarkKind::Error);
  EXPECT_NE(marks.at(1).Message, "");
  q.m.shot(shotName + "_error");
  q.m.press("Result 1: SELECT, 1 row", Role::Tab);
  EXPECT_TRUE(hasCell(q.m.win(), "two"));
  EXPECT_TRUE(q.m.win()->Find("Save result 1", Role::Button));
}

// The run of the script as if kept from the last session: the banner says
// so and offers a new run; no rerun, no "Show in editor", no "Go to line".
void keptFromLastSession(QueryTab& q) {
  q.tab->run->Restored = app::Restored{.At = std::chrono::system_clock::now(), .Dropped = 1, .Cuts = {}};
  q.m.win()->Redraw();  // the model changed outside the poster
  q.m.settle();
  std::string seen;
  for (const auto& n : q.m.win()->Accessibility())
    if (n.Label.starts_with("Results from ")) seen = n.Label;
  EXPECT_TRUE(seen.ends_with(", saved from the last session; 1 more statement not kept. Not rerun.")) << seen;
  EXPECT_FALSE(q.m.win()->Find("Run these statements again", Role::Button));
  EXPECT_FALSE(q.m.win()->Find("Go to line 2", Role::Button));
  q.m.press("Result 1: SELECT, 1 row", Role::Tab);
  EXPECT_FALSE(q.m.win()->Find("Show in editor", Role::Button));
  // Kept rows are a picture of the last session: read-only, copied but not saved.
  EXPECT_TRUE(q.m.win()->Find("Copy result 1 as", Role::Button));
  EXPECT_FALSE(q.m.win()->Find("Save result 1", Role::Button));
  q.m.shot("query_kept");
  // The banner's "Run" (drawn after the toolbar's) runs the statement under the caret.
  auto kept = q.tab->run;
  q.pressTop("Run");
  ASSERT_TRUE(q.m.until([&] { return q.tab->run != kept && !q.tab->run->Running(); }));
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Run these statements again", Role::Button));
}

// A long statement cancelled from the toolbar shows as cancelled, not failed.
void cancelled(QueryTab& q, std::string_view sleep) {
  q.type(sleep);
  q.m.press("Run", Role::Button);
  ASSERT_TRUE(q.m.until([&] {
    return q.tab->run && !q.tab->run->Results.empty() && q.tab->run->Results[0]->State == app::ResultRunning;
  }));
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Running", Role::Image));
  q.m.press("Cancel", Role::Button);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Result 1: SELECT, cancelled", Role::Tab)) << q.tab->run->Results[0]->Err->Message();
  EXPECT_FALSE(q.m.win()->Find("Statement failed", Role::Status));
}

TEST(QueryWindowServersTest, PostgresScriptCancelPauseCommitAndPlan) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  grid::gridAccessTree = true;
  Defer access([] { grid::gridAccessTree = false; });
  auto p = app::testutil::PgProfile();
  std::string table = "query_tab_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name text)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  QueryTab q(p);
  ASSERT_TRUE(q.tab);
  EXPECT_TRUE(q.m.win()->Find("Nothing run yet"));
  q.m.shot("query_new");

  scriptWithAnError(q, "query_pg");
  cancelled(q, "SELECT pg_sleep(30)");

  // 200,000 rows pause at 10,000 until "Load more".
  q.type("SELECT n, 'row ' || n AS label FROM generate_series(1, 200000) AS n");
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(q.m.until([&] { return q.tab->run && !q.tab->run->Results.empty() && q.tab->run->Results[0]->Paused(); }));
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Paused at 10,000 rows", Role::Status));
  EXPECT_FALSE(q.m.win()->Find("Save result 1", Role::Button)) << "not while rows are still to come";
  q.m.shot("query_pause");
  q.m.press("Load more", Role::Button);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  EXPECT_EQ(q.tab->run->Results[0]->Rows->Len(), 200000);
  EXPECT_TRUE(q.m.win()->Find("Result 1: SELECT, 200,000 rows", Role::Tab));

  // Find over the 200,000 rows, letter case aside, spread over frames.
  q.m.press("Find in result 1", Role::TextField);
  q.m.win()->Inject(Event::Typed("ROW 19999"));
  ASSERT_TRUE(q.m.until([&] { return q.m.win()->Find("11 of 200,000 rows", Role::Status) != nullptr; }));
  EXPECT_TRUE(hasCell(q.m.win(), "row 199999"));
  q.m.shot("query_find");
  // The toolbar's copy with nothing chosen takes every row found.
  q.m.press("Copy result 1 as", Role::Button);
  q.m.press("Copy as JSON", Role::MenuItem);
  EXPECT_EQ(q.m.shell->mainView().lastToast(), "Copied 11 rows as JSON");
  // Copy as CSV of every row chosen copies the rows found.
  q.m.press("row 199999", Role::GridCell);
  q.m.key(q.m.win(), KeyChar('a'), Mods::Ctrl);
  q.m.rightClick("row 199999", Role::GridCell);
  q.m.press("Copy as", Role::MenuItem);
  q.m.press("CSV", Role::MenuItem);
  EXPECT_EQ(q.m.shell->mainView().lastToast(), "Copied 11 rows as CSV");

  // Manual commit on a production profile: the bar, its clock, the question.
  q.oc->Profile.Env = conn::EnvProduction;
  q.m.press("Manual commit");
  EXPECT_TRUE(q.oc->ManualCommit());
  q.type("INSERT INTO " + table + " VALUES (1, 'Ada'), (2, 'Grace'), (3, 'ADAM')");
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  ASSERT_EQ(app::Runs::Of(*q.oc).Tx().Status, driver::TxStatus::Active);
  EXPECT_TRUE(q.m.win()->Find("Transaction", Role::Group));
  EXPECT_TRUE(q.m.win()->Find("Result 1: INSERT, 3 affected, in the open transaction", Role::Tab));
  q.m.shot("query_tx");
  q.m.press("Commit to production", Role::Button);
  ASSERT_TRUE(q.view().commitAsk);
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Commit to pg?", Role::Dialog));
  q.m.shot("query_commit_ask");
  q.pressTop("Commit to production");
  ASSERT_TRUE(q.m.until([&] { return app::Runs::Of(*q.oc).Tx().Status == driver::TxStatus::Idle; }));
  q.m.settle();
  EXPECT_FALSE(q.m.win()->Find("Transaction", Role::Group));

  // A plan.
  q.type("SELECT * FROM " + table + " WHERE id = 1");
  q.m.press("Explain", Role::Button);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Result 1: EXPLAIN, plan", Role::Tab));
  EXPECT_TRUE(q.m.win()->Find("Plan", Role::Group));
  EXPECT_TRUE(q.m.win()->Find("Query plan"));
  q.m.shot("query_plan");

  // The rows of one table with its key can be edited: a delete while the
  // find is on stages the rows found, not those at the same places.
  if (app::Runs::Of(*q.oc).Tx().Status != driver::TxStatus::Idle) {
    q.m.press("Roll back", Role::Button);
    ASSERT_TRUE(q.m.until([&] { return app::Runs::Of(*q.oc).Tx().Status == driver::TxStatus::Idle; }));
  }
  q.m.press("Autocommit");
  q.type("SELECT id, name FROM " + table + " ORDER BY id");
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  auto verdict = q.m.app().TableData().ResultEdit(q.tab, q.tab->run->Results[0]);
  ASSERT_TRUE(verdict.Table) << verdict.Short << ": " << verdict.Why;
  q.m.press("Find in result 1", Role::TextField);
  q.m.win()->Inject(Event::Typed("ada"));
  ASSERT_TRUE(q.m.until([&] { return q.m.win()->Find("2 of 3 rows", Role::Status) != nullptr; }));
  EXPECT_FALSE(hasCell(q.m.win(), "Grace"));
  q.m.press("ADAM", Role::GridCell);
  q.m.key(q.m.win(), Key::Backspace, Mods::Ctrl);
  ASSERT_EQ(q.oc->Changes->Len(), 1u);
  auto edit = q.m.app().TableData().ResultEdit(q.tab, q.tab->run->Results[0]).Table;
  EXPECT_EQ(edit->State(2), app::RowDeleted);  // ADAM, the third row
  EXPECT_EQ(edit->State(1), app::RowLoaded);   // Grace, second in the result
  q.m.shot("query_edit");

  // A statement's server messages are a click away, in the debug pane.
  q.type("DO $$ BEGIN RAISE NOTICE 'checked'; END $$");
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl);
  q.pressTop("Run 1 write");  // the profile is tagged production
  ASSERT_TRUE(q.finished());
  q.m.settle();
  EXPECT_FALSE(q.m.shell->mainView().DebugOpen());
  q.m.press("Show 1 server message of statement 1", Role::Button);
  EXPECT_TRUE(q.m.shell->mainView().DebugOpen());
  q.m.quit();
}

TEST(QueryWindowServersTest, MariaDBScriptAndCancel) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  grid::gridAccessTree = true;
  Defer access([] { grid::gridAccessTree = false; });
  QueryTab q(app::testutil::MariaProfile());
  ASSERT_TRUE(q.tab);
  scriptWithAnError(q, "query_maria");
  keptFromLastSession(q);
  cancelled(q, "SELECT SLEEP(30)");
  q.m.quit();
}

// Snippets through the toolbar's menu, the prompt and the questions; the
// band and the hint of the statement the keys would run.
void snippetsAndMarks(const conn::Profile& p, const std::string& shots) {
  QueryTab q(p);
  ASSERT_TRUE(q.tab);
  ASSERT_TRUE(q.m.until([&] { return app::Workspace::Of(*q.oc).snippetsLoaded; }));
  auto& view = q.m.shell->mainView();
  const std::string& name = q.oc->Profile.Name;

  // The caret in the second of two statements: its line carries the band
  // and the toolbar says what the keys run.
  q.type("SELECT 1 AS a;\nSELECT 'two' AS b;");
  EXPECT_TRUE(q.m.win()->Find("Ctrl+↵ runs statement 2 · line 2"));
  // At the end of line 1, after its ";", the keys run the statement of
  // line 1, not the one below.
  q.m.key(q.m.win(), Key::Up, Mods::None);
  q.m.key(q.m.win(), Key::End, Mods::None);
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Ctrl+↵ runs statement 1 · line 1"));
  q.m.key(q.m.win(), Key::Down, Mods::None);
  q.m.key(q.m.win(), Key::End, Mods::None);
  q.m.settle();
  EXPECT_TRUE(q.m.win()->Find("Ctrl+↵ runs statement 2 · line 2"));
  ASSERT_EQ(q.view().ed.LineBackgrounds.size(), 1u);
  EXPECT_EQ(q.view().ed.LineBackgrounds.begin()->first, 1u);
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  ASSERT_EQ(q.view().ed.Marks.size(), 1u);  // the statement that ran
  EXPECT_EQ(q.view().ed.Marks.begin()->first, 1u);
  q.m.shot(shots + "_marks");

  // A new tab proposes no name; the name typed saves, names the tab and says so.
  q.m.press("Snippets", Role::Button);
  EXPECT_TRUE(q.m.win()->Find("No snippets saved for " + name, Role::MenuItem));
  q.m.press("Save as snippet…", Role::MenuItem);
  ASSERT_TRUE(q.view().snippet.Open);
  EXPECT_EQ(q.view().snippet.Value, "");
  q.m.win()->Inject(Event::Typed("daily"));
  q.m.settle();
  q.m.shot(shots + "_snippet_save");
  q.pressTop("Save");
  ASSERT_TRUE(q.m.until([&] { return !q.view().snippet.Open; })) << q.view().snippetErr;
  ASSERT_EQ(app::Workspace::Of(*q.oc).Snippets().size(), 1u);
  EXPECT_EQ(q.tab->Title, "daily");
  q.m.settle();
  EXPECT_EQ(view.lastToast(), "Saved snippet “daily” for " + name);

  // Another tab saving under the same name in other letters is asked first.
  view.Run("new-query");
  q.m.settle();
  auto second = q.oc->ActiveTab();
  ASSERT_NE(second, q.tab);
  q.type("SELECT 3 AS c");
  q.m.press("Snippets", Role::Button);
  q.m.press("Save as snippet…", Role::MenuItem);
  q.m.win()->Inject(Event::Typed("DAILY"));
  q.m.settle();
  q.pressTop("Save");
  ASSERT_TRUE(q.m.until([&] { return !q.view(second).saving; }));
  q.m.settle();
  EXPECT_EQ(q.view(second).snippetErr, "A snippet named “DAILY” exists for " + name + ". Replace puts this tab's text in it.");
  EXPECT_TRUE(q.m.win()->Find("Replace", Role::Button));
  q.m.shot(shots + "_snippet_replace");
  q.pressTop("Replace");
  ASSERT_TRUE(q.m.until([&] { return !q.view(second).snippet.Open; }));
  ASSERT_EQ(app::Workspace::Of(*q.oc).Snippets().size(), 1u);
  EXPECT_EQ(app::Workspace::Of(*q.oc).Snippets()[0].SQL, "SELECT 3 AS c");

  // With both tabs closed, opening the snippet from an empty tab brings its text back.
  view.Run("close-tab");
  q.m.settle();
  q.m.app().SetActiveTab(0);
  view.Run("close-tab");
  view.Run("new-query");
  q.m.settle();
  q.m.press("Open a snippet", Role::Button);
  q.m.press("DAILY", Role::MenuItem);
  auto opened = q.oc->ActiveTab();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Title, "DAILY");
  EXPECT_EQ(opened->Editor.Text, "SELECT 3 AS c");

  // Deleting asks first and leaves the tab's text.
  q.m.press("Snippets", Role::Button);
  q.m.press("Delete snippet", Role::MenuItem);
  q.m.press("DAILY…", Role::MenuItem);
  EXPECT_TRUE(q.m.win()->Find("Delete snippet “DAILY”?", Role::Dialog));
  q.m.shot(shots + "_snippet_delete");
  q.pressTop("Delete");
  ASSERT_TRUE(q.m.until([&] { return app::Workspace::Of(*q.oc).Snippets().empty(); }));
  q.m.settle();
  EXPECT_EQ(view.lastToast(), "Deleted snippet “DAILY”");
  EXPECT_EQ(opened->Editor.Text, "SELECT 3 AS c");
  q.m.quit();
}

TEST(QueryWindowServersTest, PostgresSnippetsAndMarks) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  snippetsAndMarks(app::testutil::PgProfile(), "query_pg");
}

TEST(QueryWindowServersTest, MariaDBSnippetsAndMarks) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  snippetsAndMarks(app::testutil::MariaProfile(), "query_maria");
}

// A plan with a finding: the box above the plan lists it, a marker stands
// in the gutter at its line, and the finding's click scrolls to it.
// The clipboard refuses every copy: the SQL editor's copy and the result
// grid's each say so in the toast, and the editor's cut keeps its text.
TEST(QueryWindowTest, RefusedCopiesAreToasted) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  QueryTab q(app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(dir, "copy.db")));
  ASSERT_TRUE(q.tab);
  Override<platform::ClipboardWriter> board{platform::WriteClipboard, [](std::string_view) -> Status {
                                              return Fail(Errorf("clipboard: no owner answered"));
                                            }};
  const std::string sql = "SELECT 'Привет, 世界 😀' AS greeting";
  q.type(sql);
  q.m.key(q.m.win(), KeyChar('a'), Mods::Ctrl);
  q.m.key(q.m.win(), KeyChar('x'), Mods::Ctrl);
  EXPECT_EQ(q.tab->Editor.Text, sql) << "a cut that could not copy keeps its text";
  const std::string refused = "Could not copy the text: Clipboard: no owner answered.";
  EXPECT_EQ(q.m.shell->mainView().lastToast(), refused);
  EXPECT_NE(q.m.win()->Find(refused), nullptr) << "the toast is on the screen";
  q.m.shot("query_copy_refused_editor");

  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  ASSERT_FALSE(q.view().grids.empty());
  platform::Vec2 c = q.view().gridAt(0).grid.CellRect(0, 0).Center();
  q.m.win()->Inject(Event::Move(c.X, c.Y));
  q.m.win()->Inject(Event::Down(c.X, c.Y, 0));
  q.m.win()->Inject(Event::Up(c.X, c.Y, 0));
  q.m.settle();
  q.m.key(q.m.win(), KeyChar('c'), Mods::Ctrl);
  const std::string cells = "Could not copy the cells: Clipboard: no owner answered.";
  EXPECT_EQ(q.m.shell->mainView().lastToast(), cells);
  EXPECT_NE(q.m.win()->Find(cells), nullptr);
  q.m.shot("query_copy_refused_grid");
  q.m.quit();
}

// A key the SQL editor takes whole draws one frame, not two; a key that
// moves the statement the keys would run (told in the toolbar, built before
// the editor) draws one more, which tells the new one.
TEST(QueryWindowTest, AKeyTheEditorTakesWholeDrawsOneFrame) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  QueryTab q(app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(dir, "keys.db")));
  ASSERT_TRUE(q.tab);
  q.type("SELECT 1;\nSELECT 2;");
  platform::Window* w = q.m.win();
  ASSERT_NE(w->Find("Ctrl+↵ runs statement 2 · line 2"), nullptr);
  // The key's own frame; whether it asks for another (a timer's frame, the
  // caret's blink, aside: on a slow machine one may be due by then).
  auto frameAfter = [&](std::initializer_list<Event> events) {
    for (const Event& e : events) w->Inject(e);
    EXPECT_TRUE(w->Draw());
    return w->NeedsDraw(std::chrono::steady_clock::time_point{});
  };
  EXPECT_FALSE(frameAfter({Event::KeyPress(Key::Left)})) << "the caret moved inside its statement";
  EXPECT_FALSE(frameAfter({Event::KeyPress(KeyChar('2')), Event::Typed("2")})) << "a character typed";
  EXPECT_EQ(q.tab->Editor.Text, "SELECT 1;\nSELECT 22;");
  EXPECT_FALSE(frameAfter({Event::KeyPress(Key::Backspace)})) << "Backspace";
  EXPECT_EQ(q.tab->Editor.Text, "SELECT 1;\nSELECT 2;");
  EXPECT_TRUE(frameAfter({Event::KeyPress(Key::Up)})) << "the caret moved to the first statement";
  q.m.settle();
  EXPECT_NE(w->Find("Ctrl+↵ runs statement 1 · line 1"), nullptr);
  q.m.quit();
}

// The world's texts typed into the SQL editor through the window system's
// events (a key with the text it types, a grapheme at a time, each key a
// frame of its own), a statement a line, run with the keys, and read back
// from the server byte for byte: what ran is what was typed and shown.
void worldTextsRun(const conn::Profile& p, const std::string& name) {
  QueryTab q(p);
  ASSERT_TRUE(q.tab);
  std::vector<std::string> texts;
  for (const auto& t : bexlune::testing::kWorldTexts)
    if (t.Valid) texts.emplace_back(t.Text);
  texts.emplace_back("\u0e19\u0e49\u0e33\u0e43\u0e08 \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22");  // Thai, with its marks
  texts.emplace_back("left \u202Eright\u202C end");  // a bidi control, kept as typed
  q.m.press("SQL editor");
  platform::Window& w = *q.m.win();
  std::string want;
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string line = "SELECT '" + texts[i] + "' AS t" + std::to_string(i) + ";";
    if (i) {
      ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDLK_RETURN));
      want += "\n";
    }
    for (size_t a = 0; a < line.size();) {
      const size_t b = platform::NextGrapheme(line, a);
      ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDLK_a, 0, line.substr(a, b - a)));
      q.m.host->Turn(std::chrono::milliseconds(0));
      a = b;
    }
    want += line;
  }
  q.m.settle();
  ASSERT_EQ(q.tab->Editor.Text, want);
  q.m.key(q.m.win(), Key::Enter, Mods::Ctrl | Mods::Shift);  // Run all
  ASSERT_TRUE(q.finished());
  q.m.settle();
  ASSERT_EQ(q.tab->run->Results.size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    const auto& r = q.tab->run->Results[i];
    ASSERT_TRUE(r->Rows) << i << ": " << (r->Err ? r->Err->Message() : "");
    EXPECT_EQ(r->Rows->Cell(0, 0).Text, texts[i]) << i;
  }
  q.m.shot("query_world_texts_" + name);
  q.m.quit();
}

TEST(QueryWindowTest, WorldTextsTypedIntoTheEditorRunAsTypedOnSQLite) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  worldTextsRun(app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(dir, "world.db")), "sqlite");
}

TEST(QueryWindowServersTest, WorldTextsTypedIntoTheEditorRunAsTypedOnPostgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  worldTextsRun(app::testutil::PgProfile(), "postgres");
}

TEST(QueryWindowTest, SQLitePlanFindings) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  std::string file = dir.Path() + "/shop.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, total INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  QueryTab q(app::testutil::SQLiteProfile(file));
  ASSERT_TRUE(q.tab);
  q.type("SELECT * FROM orders WHERE total > 10");
  q.m.press("Explain", Role::Button);
  ASSERT_TRUE(q.finished());
  q.m.settle();
  const auto& r = *q.tab->run->Results[0];
  ASSERT_FALSE(r.Findings.empty()) << r.Plan;
  EXPECT_TRUE(q.m.win()->Find("1 thing to look at"));
  int line = r.Findings[0].Line;
  EXPECT_TRUE(q.m.win()->Find(fmt::format("Line {}: something to look at", line), Role::Image));
  q.m.press(fmt::format("Line {}: {}", line, r.Findings[0].Text), Role::Button);
  q.m.shot("query_plan_findings");
  q.m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
