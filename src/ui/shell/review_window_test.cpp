// Staged changes for real on a virtual X server against the shared
// PostgreSQL and MariaDB servers: cells edited, a row added from the
// toolbar and filled in the detail pane, one deleted, the review sheet
// with the exact statements of each engine, the commit; a production
// profile asking for the database's typed name on the review, on "Commit
// without review" and on "Save this row"; a row changed meanwhile by
// another connection failing the commit and leaving everything staged;
// the loaded rows saved as CSV and JSON, and a query result as JSON.
// Screenshots (main_review_*.png in the build folder) in both themes.

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/app_test_util.h"
#include "app/fake_model_test.h"
#include "app/tabledata/export.h"
#include "app/runs/runs.h"
#include "app/tabledata/tabledata.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/sdl_input.h"
#include "testing/servers.h"
#include "base/override.h"
#include "testing/sqlite_file.h"
#include "testing/worldtext.h"
#include "ui/platform/field.h"
#include "ui/grid/grid.h"
#include "ui/kit/review.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using platform::Event;
using platform::Key;
using platform::Role;
using testutil::Main;

// Builds an app and a connection of its own, apart from the window under test, so what comes back
// is what the server has committed and not what the tested session sees inside its transaction.
// Rows are gathered in batches of at most 1000 and moved into one list.
Result<std::vector<driver::Row>> query(const conn::Profile& p, const std::string& sql) {
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, p);
  if (!c) return std::unexpected(Error("no connection"));
  std::vector<driver::Row> rows;
  auto st = c->Work()->Query(Context::Background(), {.SQL = sql, .Source = querylog::Source::Internal});
  if (!st) return std::unexpected(st.error());
  while (true) {
    auto batch = (*st)->Next(Context::Background(), 1000);
    // The end of the rows arrives as an error, ErrEOF, so it has to be told apart before the
    // general error branch below; with the two swapped, each query would end as a failure.
    if (!batch && Is(batch.error(), driver::ErrEOF)) break;
    if (!batch) return std::unexpected(batch.error());
    for (auto& r : *batch) rows.push_back(std::move(r));
  }
  (void)c->Close();  // clean-up: a failed close does not change what the test checked
  return rows;
}

// Runs one statement on a connection of its own, outside the tested window. A failed connection
// ends only this function, not the calling test, and a failed statement is recorded with its SQL
// while the caller goes on.
void exec(const conn::Profile& p, const std::string& sql) {
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, p);
  ASSERT_TRUE(c);
  auto r = c->Work()->Exec(Context::Background(), {.SQL = sql, .Source = querylog::Source::Internal});
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Message());
  (void)c->Close();  // clean-up: a failed close does not change what the test checked
}

// A file that cannot be opened gives an empty string, so the callers' checks on the content fail
// and print it.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A running main window connected to one profile, with one table open and loaded, plus short ways
// to stage edits and read the review. A constructor cannot end the test, so callers check tab
// first: it is null when the connection failed or the rows did not load. The window m is declared
// first and so is destroyed last, after the connection and the tab are let go.
struct Staged {
  Main m;
  conn::Profile p;
  std::string table;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> tab;

  Staged(conn::Profile profile, std::string t) : p(std::move(profile)), table(std::move(t)) {
    oc = m.connect(p);
    if (!oc) return;
    m.app().OpenTable(oc->schema->Schemas.empty() ? "" : schemaName(), table);
    tab = oc->ActiveTab();
    // All four conditions are needed: rows that exist, have finished loading and are not empty,
    // and an editable table behind them. et() dereferences that table without a check, so nothing
    // may use it before this wait has passed.
    if (!m.until([&] { return tab->rows && !tab->rows->Loading() && tab->rows->Len() > 0 && app::TableData::Of(*tab).Editable(); })) {
      ADD_FAILURE() << "the rows of " << table << " did not load";
      tab.reset();
      return;
    }
    m.settle();
  }
  // The schema the table is opened in: "main" on SQLite, "public" on PostgreSQL, and on MariaDB
  // the database itself, since there a schema and a database are the same thing.
  std::string schemaName() const {
    if (p.Engine == conn::EngineSQLite) return "main";
    return p.Engine == conn::EnginePostgres ? "public" : p.Database;
  }
  // Goes through the tab kept by the constructor and not the active one, so it still means the
  // table after a test has opened a query tab over it.
  app::EditableTable& et() { return *app::TableData::Of(*tab).Editable(); }
  mainwin::View& view() { return m.shell->mainView(); }
  mainwin::reviewView& review() { return view().conn(oc->ID()).review; }
  // The column's index by its exact name. An unknown name is recorded as a failure and gives 0, so
  // the test runs on against the first column but cannot pass.
  int col(std::string_view name) {
    const auto& cols = et().Columns();
    for (size_t i = 0; i < cols.size(); i++)
      if (cols[i].Name == name) return int(i);
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // Stages a cell straight in the model, without the grid's editor. The redraw matters: labels
  // that carry the number of changes, such as "Review 1 change", have to be on the screen before
  // the next press looks for them. The row is a position in the grid, counted from 0, not an id.
  void set(int row, std::string_view column, driver::Cell v) {
    auto st = et().Set(row, col(column), v);
    EXPECT_TRUE(st) << (st ? "" : st.error().Message());
    redraw();
  }
  // The model changed outside a frame (as a background completion would).
  void redraw() {
    m.win()->Redraw();
    m.settle();
  }
  // The review's statements in their order, each as its copy text where it has one and as its SQL
  // otherwise. The expected lists in the tests are written with the values in place, such as
  // 'anna', and not with placeholders.
  std::vector<std::string> sqls() {
    std::vector<std::string> out;
    for (const auto& c : review().items) out.push_back(c.Copy.empty() ? c.SQL : c.Copy);
    return out;
  }
  // Clicks the last button of this label: the one drawn on top.
  void pressTop(std::string_view label) {
    const platform::AccessNode* top = nullptr;
    // Later matches overwrite earlier ones. When the question "Save this row to …?" lies over the
    // detail pane, both hold a button "Save this row", and the question's one, being later, gets
    // the click.
    for (const auto& n : m.win()->Accessibility())
      if (n.Label == label && n.Role == Role::Button) top = &n;
    ASSERT_NE(top, nullptr) << label << " among " << m.labels();
    auto c = top->Bounds.Center();
    m.win()->Inject(Event::Move(c.X, c.Y));
    m.win()->Inject(Event::Down(c.X, c.Y, 0));
    m.win()->Inject(Event::Up(c.X, c.Y, 0));
    m.settle();
  }
  // The name arrives as one text event. The test that types fast sends a key event for each letter
  // instead.
  void typeName(std::string_view name) {
    m.press("Database name", Role::TextField);
    m.win()->Inject(Event::Typed(std::string(name)));
    m.settle();
  }
  // A missing button is recorded as a failure of its own and answers false, so an EXPECT_FALSE
  // around this call cannot pass quietly when the button is not there at all.
  bool disabled(std::string_view label) {
    const auto* n = m.win()->Find(label, Role::Button);
    EXPECT_NE(n, nullptr) << label << " among " << m.labels();
    return n && n->Disabled;
  }
};

// This text goes into the expected UPDATE character for character, so an editor that parsed and
// rewrote the document, turning 1.50 into 1.5 or dropping a space, would fail the comparison. The
// 90 letters make it a long value for the detail pane and the sheet.
const std::string kDoc = R"({"tags": ["x", "y"], "note": ")" + std::string(90, 'n') + R"(", "b": 1.50})";

// Expects a freshly loaded table of ids 1 'ann', 2 'bob' and 3 'cy', and leaves 1 'anna', 3 'cy'
// and 4 'dee' committed. `want` lists the statements in the order of the review: the update, the
// delete, the insert. A fatal failure in here ends this function only, and the calling test
// carries on with its next step.
void editAddDeleteAndCommit(Staged& s, const std::vector<std::string>& want, const std::string& shotName) {
  s.set(0, "name", driver::Cell::Of("anna"));
  s.set(0, "doc", driver::Cell::Of(kDoc));
  // Delete takes grid positions: position 1 is the row with id 2, as the expected DELETE shows.
  ASSERT_TRUE(s.et().Delete({1}));
  s.redraw();
  s.view().Run("show-detail");
  s.m.settle();
  EXPECT_TRUE(s.m.win()->Find("Fields of Row 1"));
  s.m.shot(shotName + "_detail");
  // A new row from the toolbar, its values typed into the detail pane.
  s.m.press("Add row", Role::Button);
  // The pane's fields carry the same labels for each row, so typing before the pane has moved on
  // to the new row would put the values into row 1.
  ASSERT_TRUE(s.m.until([&] {
    s.m.settle();
    return s.m.win()->Find("Fields of New row") != nullptr;
  }));
  // Pressing a field focuses it, and the second press takes the focus away from the id field.
  for (auto [field, text] : {std::pair{"id value", "4"}, std::pair{"name value", "dee"}}) {
    s.m.press(field, Role::TextField);
    s.m.win()->Inject(Event::Typed(text));
    s.m.settle();
  }
  int added = s.et().Len() - 1;
  // Nothing takes the focus away from the name field after "dee", so the model is asked again and
  // again until the value has reached it.
  ASSERT_TRUE(s.m.until([&] {
    s.m.settle();
    return s.et().Value(added, s.col("name")).first.Text == "dee";
  }));
  EXPECT_EQ(s.et().Value(added, s.col("id")).first.Text, "4");
  s.m.shot(shotName + "_new_row");

  // Changes are counted by row and not by cell: the edits of name and doc in row 0 are one, the
  // deleted row is the second and the added row the third.
  s.m.press("Review 3 changes", Role::Button);
  ASSERT_TRUE(s.review().sheet.Open);
  EXPECT_TRUE(s.m.win()->Find("Review changes", Role::Dialog));
  EXPECT_EQ(s.sqls(), want);
  EXPECT_FALSE(s.disabled("Commit 3 changes"));
  s.m.shot(shotName + "_sheet");
  s.m.press("Commit 3 changes", Role::Button);
  // The commit finishes later than the press. Waiting for an empty list and for the end of the
  // commit keeps the checks below from looking at one that is still under way.
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }));
  s.m.settle();
  EXPECT_FALSE(s.review().sheet.Open);
  EXPECT_TRUE(s.view().lastToast().starts_with("Committed 3 changes to " + s.p.Name + " \u00b7 ")) << s.view().lastToast();
  // Sorted by id, the rows are 1, 3 and 4. Finding id 3 in second place shows that the row with id
  // 2 is gone, and the third row is the one typed into the pane.
  auto rows = query(s.p, "SELECT id, name FROM " + s.table + " ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0][1].Text, "anna");
  EXPECT_EQ((*rows)[1][0].Text, "3");
  EXPECT_EQ((*rows)[2][1].Text, "dee");
}

// Another connection changes a row while its edit waits: with concurrent
// edits detected, the commit fails, nothing is committed and every change
// stays staged with the failure shown.
void concurrentEdit(Staged& s, const std::string& shotName) {
  // Runs after editAddDeleteAndCommit and needs its result: once the tab has its three rows again,
  // position 0 is id 1 'anna' and position 1 is id 3 'cy'.
  ASSERT_TRUE(s.m.until([&] { return s.tab->rows && !s.tab->rows->Loading() && s.tab->rows->Len() == 3; }));
  s.set(0, "name", driver::Cell::Of("mine"));
  s.set(1, "amount", driver::Cell::Of("99"));
  ASSERT_EQ(s.oc->Changes->Len(), 2u);
  s.m.settle();
  // Sent after the edit was staged and before the commit. The staged UPDATE asks for the name as
  // it was loaded, 'anna', beside the id, so with 'theirs' in its place the condition matches no
  // row and the commit has to fail.
  exec(s.p, "UPDATE " + s.table + " SET name = 'theirs' WHERE id = 1");
  s.m.press("Review 2 changes", Role::Button);
  EXPECT_TRUE(s.review().sheet.DetectConcurrent) << "on by default";
  s.m.press("Commit 2 changes", Role::Button);
  // Success elsewhere is an empty list, but here the list stays at two, so the wait is for the
  // error and the end of the commit.
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Err().has_value() && !s.oc->Changes->Committing(); }));
  s.m.settle();
  EXPECT_EQ(s.oc->Changes->Len(), 2u) << "everything stays staged";
  EXPECT_TRUE(s.review().sheet.Open);
  // The failure can be worded in two ways and both are accepted. The same message must also stand
  // in the sheet as a status, so the full text is looked up and not only its beginning.
  std::string msg = app::CommitMessage(*s.oc->Changes->Err());
  EXPECT_TRUE(msg.starts_with("Could not commit: ") || msg.starts_with("Commit failed at ")) << msg;
  EXPECT_TRUE(s.m.win()->Find(msg, Role::Status)) << msg;
  EXPECT_FALSE(s.disabled("Commit 2 changes")) << "a failed commit can be tried again";
  s.m.shot(shotName + "_conflict");
  // The other connection's value is still there, so the staged 'mine' did not overwrite it.
  // saveResult later reads this 'theirs' back from the server.
  auto rows = query(s.p, "SELECT name FROM " + s.table + " WHERE id = 1");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0][0].Text, "theirs");
  // Leaving the sheet keeps the changes staged, so they are thrown away separately; the steps
  // after this one start with nothing pending.
  s.m.press("Keep editing", Role::Button);
  s.oc->Changes->DiscardAll();
}

// Expects three loaded rows and nothing staged. The file dialog is replaced by a chooser that
// notes each request and answers with a path; it reads `answer` by reference, so each turn of the
// loop sets the path before it asks for the save.
void saveRows(Staged& s) {
  std::string dir = s.m.dir.Path();
  std::vector<FileRequest> asked;
  std::string answer;
  s.m.shell->fileDialogs().SetChooser([&](const Context&, const FileRequest& r) {
    asked.push_back(r);
    return FileAnswer{.Path = answer};
  });
  for (auto [format, ext] : {std::pair{app::FormatCSV, "csv"}, std::pair{app::FormatJSON, "json"}}) {
    answer = dir + "/rows." + ext;
    s.view().SaveTableRows(format);
    std::string want = std::string("Saved 3 rows to rows.") + ext;
    // The extension is part of the expected toast, so the toast "Saved 3 rows to rows.csv" left
    // from the first turn cannot end the wait for the JSON file.
    ASSERT_TRUE(s.m.until([&] { return s.view().lastToast() == want; })) << s.view().lastToast();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().Save);
    EXPECT_TRUE(asked.back().Suggested.starts_with(s.table + "-")) << asked.back().Suggested;
    ASSERT_EQ(asked.back().Filters.size(), 1u);
    EXPECT_EQ(asked.back().Filters[0].Patterns, std::vector<std::string>{std::string("*.") + ext});
    std::string body = slurp(answer);
    if (format == app::FormatCSV) {
      // The file holds the rows as the tab loaded them. In the PostgreSQL test the server already
      // has 'theirs' for id 1 by now, yet 'anna' is expected, because saving the loaded rows does
      // not read the table again. The header line and CRLF line ends are part of the check.
      EXPECT_TRUE(body.starts_with("id,name,doc,amount\r\n1,anna,")) << body;
    } else {
      EXPECT_TRUE(body.starts_with("[\n")) << body;
      EXPECT_NE(body.find("\"name\": \"anna\""), std::string::npos) << body;
    }
  }
  // The chooser above refers to locals of this function, which the shell outlives, so it is
  // replaced before they go out of scope. The new one answers with an empty path.
  s.m.shell->fileDialogs().SetChooser([](const Context&, const FileRequest&) { return FileAnswer{}; });
}

// A query result saved from the result toolbar's menu: the run's first of
// two results carries its number in the suggested name.
void saveResult(Staged& s) {
  std::string path = s.m.dir.Path() + "/result.json";
  std::vector<FileRequest> asked;
  s.m.shell->fileDialogs().SetChooser([&](const Context&, const FileRequest& r) {
    asked.push_back(r);
    return FileAnswer{.Path = path};
  });
  s.view().Run("new-query");
  s.m.settle();
  // Taken after "new-query" has settled, so this is the new query tab and not the table's tab in
  // s.tab.
  auto tab = s.oc->ActiveTab();
  s.m.press("SQL editor");
  s.m.win()->Inject(Event::Typed("SELECT id, name FROM " + s.table + " ORDER BY id;"));
  // The line break between the two statements is a key press of its own, which leaves each on its
  // own line of the editor.
  s.m.win()->Inject(Event::KeyPress(Key::Enter));
  s.m.win()->Inject(Event::Typed("SELECT 1 AS one;"));
  s.m.settle();
  // With Shift added, the shortcut runs both statements of the editor, which gives two results;
  // the button pressed below therefore carries a number.
  s.m.key(s.m.win(), Key::Enter, platform::Mods::Ctrl | platform::Mods::Shift);
  ASSERT_TRUE(s.m.until([&] { return tab->run && !tab->run->Running(); }));
  s.m.settle();
  s.m.press("Save result 1", Role::Button);
  s.m.press("Save as JSON\u2026", Role::MenuItem);
  ASSERT_TRUE(s.m.until([&] { return s.view().lastToast() == "Saved 3 rows to result.json"; })) << s.view().lastToast();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Title, "Save the result of " + tab->Title + " as JSON");
  EXPECT_TRUE(asked[0].Suggested.starts_with(tab->Title + "-1-")) << asked[0].Suggested;
  // Unlike the saved table rows, this result was read just now, so id 1 has the name 'theirs' that
  // the other connection wrote in concurrentEdit.
  EXPECT_NE(slurp(path).find("{\"id\": 1, \"name\": \"theirs\"}"), std::string::npos) << slurp(path);
  s.m.shell->fileDialogs().SetChooser([](const Context&, const FileRequest&) { return FileAnswer{}; });
}

TEST(ReviewWindowServersTest, PostgresEditReviewCommitConflictAndSave) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  // The server is shared, so the process id in the name keeps test processes that run at the same
  // time out of each other's tables.
  std::string table = "review_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name text NOT NULL, doc jsonb, amount int)");
  exec(p, "INSERT INTO " + table + " VALUES (1, 'ann', '{\"a\": 1}', 10), (2, 'bob', NULL, 20), (3, 'cy', NULL, 30)");
  // Declared before the Staged below and so run after it is destroyed: the window and its
  // connection are gone by the time the table is dropped, and no transaction of theirs can still
  // lock it. The lambda uses p and table by reference, so both are declared earlier still.
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  std::string t = "\"public\".\"" + table + "\"";
  // The UPDATE compares the old values of just the two edited columns beside the key, and IS NOT
  // DISTINCT FROM also matches when the old value is NULL. The DELETE goes by the key alone. The
  // INSERT names only the columns that were typed in, so doc and amount are left to their
  // defaults.
  editAddDeleteAndCommit(s,
                         {"UPDATE " + t + " SET \"name\" = 'anna', \"doc\" = '" + kDoc +
                              "'\n WHERE \"id\" = 1\n   AND \"name\" IS NOT DISTINCT FROM 'ann'\n"
                              "   AND \"doc\" IS NOT DISTINCT FROM '{\"a\": 1}';",
                          "DELETE FROM " + t + " WHERE \"id\" = 2;",
                          "INSERT INTO " + t + " (\"id\", \"name\")\nVALUES (4, 'dee');"},
                         "review_pg");
  // The order of these calls counts. This one needs the three rows left by the commit, saveRows
  // needs the tab still holding 'anna', and saveResult needs the 'theirs' written here.
  concurrentEdit(s, "review_pg");
  saveRows(s);
  saveResult(s);
  s.m.quit();
}

TEST(ReviewWindowServersTest, MariaDBEditReviewAndCommit) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  auto p = app::testutil::MariaProfile();
  std::string table = "review_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name varchar(40) NOT NULL, doc longtext, amount int)");
  exec(p, "INSERT INTO " + table + " VALUES (1, 'ann', '{\"a\": 1}', 10), (2, 'bob', NULL, 20), (3, 'cy', NULL, 30)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  std::string t = "`" + p.Database + "`.`" + table + "`";
  // The old values are compared as utf8mb4 bytes, because a plain comparison follows the column's
  // collation, and under one that ignores case 'ANN' would pass for 'ann'. The operator <=> treats
  // two NULLs as equal, as IS NOT DISTINCT FROM does on PostgreSQL.
  editAddDeleteAndCommit(s,
                         {"UPDATE " + t + " SET `name` = 'anna', `doc` = '" + kDoc +
                              "'\n WHERE `id` = 1\n"
                              "   AND CAST(CONVERT(`name` USING utf8mb4) AS BINARY) <=> CAST(CONVERT('ann' USING utf8mb4) AS BINARY)\n"
                              "   AND CAST(CONVERT(`doc` USING utf8mb4) AS BINARY) <=> CAST(CONVERT('{\"a\": 1}' USING utf8mb4) AS BINARY);",
                          "DELETE FROM " + t + " WHERE `id` = 2;",
                          "INSERT INTO " + t + " (`id`, `name`)\nVALUES (4, 'dee');"},
                         "review_maria");
  concurrentEdit(s, "review_maria");
  s.m.quit();
}

// A production profile: the review, "Commit without review" and "Save this
// row" each ask for the database's name, typed exactly.
TEST(ReviewWindowServersTest, ProductionAsksForTheTypedNameOnEveryCommit) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  // Set before the connection is made below. The same table on a profile without this setting has
  // its commit button enabled at once, as editAddDeleteAndCommit checks.
  p.Env = conn::EnvProduction;
  std::string table = "review_prod_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name text NOT NULL, doc jsonb, amount int)");
  exec(p, "INSERT INTO " + table + " VALUES (1, 'ann', NULL, 10), (2, 'bob', NULL, 20), (3, 'cy', NULL, 30)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  std::string db = p.Database;
  // A failed query and a missing row both give an empty string, which matches none of the expected
  // names, so either one fails the check that uses it.
  auto nameOf = [&](int id) {
    auto rows = query(p, "SELECT name FROM " + table + " WHERE id = " + std::to_string(id));
    return rows && !rows->empty() ? (*rows)[0][0].Text : std::string();
  };

  // 1. The review.
  s.set(0, "name", driver::Cell::Of("one"));
  s.m.press("Review 1 change", Role::Button);
  EXPECT_TRUE(s.disabled("Commit 1 change"));
  s.typeName(db.substr(0, db.size() - 1));
  EXPECT_TRUE(s.disabled("Commit 1 change")) << "a part of the name is not the name";
  // The field keeps the focus: the rest of the name goes on its end.
  s.m.win()->Inject(Event::Typed(db.substr(db.size() - 1)));
  // The sheet's own copy of the typed name is compared with the whole database name, which shows
  // that the two pieces were joined in order before the button is checked again.
  ASSERT_TRUE(s.m.until([&] {
    s.m.settle();
    return s.review().sheet.Confirm == db;
  })) << s.review().sheet.Confirm;
  s.m.settle();
  EXPECT_FALSE(s.disabled("Commit 1 change"));
  s.m.shot("review_production");
  s.m.press("Commit 1 change", Role::Button);
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }));
  EXPECT_EQ(nameOf(1), "one");
  EXPECT_TRUE(s.review().sheet.Confirm.empty()) << "a commit forgets the typed name";

  // 2. Commit without review.
  s.m.settle();
  // Position 1 is the row with id 2. The first part's change is committed by now, so this edit is
  // again the only one staged.
  s.set(1, "name", driver::Cell::Of("two"));
  s.m.settle();
  s.m.press("More actions on the changes", Role::Button);
  s.m.press("Commit without review", Role::MenuItem);
  EXPECT_TRUE(s.m.win()->Find("Commit 1 change to " + p.Name + "?", Role::Dialog));
  EXPECT_TRUE(s.disabled("Commit 1 change"));
  s.m.shot("review_production_commit_now");
  // The question has a name field of its own. The name typed for the review a moment ago does not
  // count here, as the disabled button above shows.
  s.typeName(db);
  s.m.press("Commit 1 change", Role::Button);
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }));
  EXPECT_EQ(nameOf(2), "two");

  // 3. Save this row, leaving the other row's change staged.
  s.m.settle();
  // Two rows are edited, ids 3 and 1, so that saving one of them can be told apart from committing
  // everything.
  s.set(2, "name", driver::Cell::Of("three"));
  s.set(0, "amount", driver::Cell::Of("11"));
  // The detail pane shows the row under the grid's cursor. Positions count from 0 and the pane's
  // title from 1, so cursor 2 appears as "Fields of Row 3", here also the row with id 3.
  s.view().conn(s.oc->ID()).tab(s.tab->ID).grid.Cursor = 2;
  s.view().Run("show-detail");
  s.redraw();
  EXPECT_TRUE(s.m.win()->Find("Fields of Row 3"));
  s.m.press("Save this row", Role::Button);
  EXPECT_TRUE(s.m.win()->Find("Save this row to " + p.Name + "?", Role::Dialog));
  s.m.shot("review_production_save_row");
  s.typeName(db);
  // The pane behind the question has a button of the same label, so a press by label alone could
  // land on the wrong one.
  s.pressTop("Save this row");
  // Waits for one change and not for none: the amount staged on id 1 has to outlive the saving of
  // id 3.
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 1 && !s.oc->Changes->Committing(); }));
  EXPECT_EQ(nameOf(3), "three");
  s.m.settle();
  EXPECT_TRUE(s.view().lastToast().starts_with("Saved the row to " + p.Name)) << s.view().lastToast();
  s.oc->Changes->DiscardAll();
  s.m.quit();
}

// The review sheet opened over a query tab whose editor holds an UPDATE
// under its caret: Ctrl+Enter, pressed through the window system's events,
// commits the staged change the sheet shows and runs nothing else. A
// statement-level trigger on the server counts every UPDATE of the table
// with the statement's text, so the editor's statement would be seen.
TEST(ReviewWindowServersTest, CtrlEnterInTheSheetOverAQueryTabCommitsOnlyWhatItShows) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  std::string table = "review_keys_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name text NOT NULL)");
  exec(p, "INSERT INTO " + table + " VALUES (1, 'ann'), (2, 'bob'), (3, 'cy')");
  exec(p, "CREATE TABLE " + table + "_seen (sql text NOT NULL)");
  // current_query() is the text the client sent, so the _seen table holds one line for each UPDATE
  // with its wording. A statement-level trigger fires even for an UPDATE that matches no row, so
  // none slips by uncounted. The return value of an AFTER trigger is ignored, hence NULL.
  exec(p, "CREATE FUNCTION " + table + "_count() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO " + table +
              "_seen VALUES (current_query()); RETURN NULL; END $$");
  exec(p, "CREATE TRIGGER seen AFTER UPDATE ON " + table + " FOR EACH STATEMENT EXECUTE FUNCTION " + table + "_count()");
  // The trigger depends on the function, so the table goes first and takes the trigger with it; in
  // the other order the server would refuse to drop the function.
  Defer drop([&] {
    exec(p, "DROP TABLE IF EXISTS " + table + ", " + table + "_seen");
    exec(p, "DROP FUNCTION IF EXISTS " + table + "_count()");
  });
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  s.set(0, "name", driver::Cell::Of("one"));
  s.view().Run("new-query");
  s.m.settle();
  auto qtab = s.oc->ActiveTab();
  ASSERT_NE(qtab, s.tab);
  // The statement typed last: the caret sits at its end.
  std::string editorSQL = "UPDATE " + table + " SET name = 'zz' WHERE id = 2";
  s.m.press("SQL editor");
  s.m.win()->Inject(Event::Typed(editorSQL));
  s.m.settle();
  ASSERT_EQ(qtab->Editor.Text, editorSQL);
  platform::Window& w = *s.m.win();
  ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDLK_s, KMOD_LCTRL));  // Review Changes…
  // The sheet must be open and its button drawn before the next shortcut is sent. Pressed too
  // early, Ctrl+Enter would reach the editor behind and run its UPDATE, the very thing the test
  // rules out.
  ASSERT_TRUE(s.m.until([&] {
    s.m.settle();
    return s.review().sheet.Open && w.Find("Commit 1 change", Role::Button);
  }));
  EXPECT_FALSE(s.disabled("Commit 1 change"));
  ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDLK_RETURN, KMOD_LCTRL));
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }))
      << "Ctrl+Enter in the sheet commits what it shows";
  // Settling first gives a run that the shortcut might have started in the editor the chance to
  // show before it is ruled out.
  s.m.settle();
  EXPECT_FALSE(qtab->Run()) << "the editor behind the sheet ran nothing";
  auto rows = query(p, "SELECT id, name FROM " + table + " ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0][1].Text, "one");
  EXPECT_EQ((*rows)[1][1].Text, "bob") << "the editor's UPDATE never ran";
  auto seen = query(p, "SELECT sql FROM " + table + "_seen");
  ASSERT_TRUE(seen) << seen.error().Message();
  ASSERT_EQ(seen->size(), 1u) << "one UPDATE reached the server: the staged one";
  EXPECT_EQ((*seen)[0][0].Text.find("'zz'"), std::string::npos) << (*seen)[0][0].Text;
  // The two possible statements are easy to tell apart: the staged one arrives with a placeholder,
  // SET "name" = $1, while the editor's text would carry the literal 'zz'.
  EXPECT_NE((*seen)[0][0].Text.find("SET \"name\" = $1"), std::string::npos) << (*seen)[0][0].Text;
  s.m.quit();
}

// Names holding a right-to-left override, an isolate and a zero-width
// space: the review's statement, its production question and the quit
// question draw them isolated with their hidden characters marked, so
// the statement reads in its true order; the typed name stays exact.
TEST(ReviewWindowServersTest, NamesThatWouldReorderTheReviewAreDrawnInOrder) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  p.Env = conn::EnvProduction;
  p.Name = "atk5_shop\u202Eprod";
  // PostgreSQL cuts names after 63 bytes. This one takes 21 bytes, 12 letters and three characters
  // of three bytes each, plus the digits of the process id, so it is stored whole and can be
  // compared in full.
  std::string table = "orders\u202Etxt\u2066exe\u200B" + std::to_string(getpid());
  std::string quoted = "\"" + table + "\"";
  exec(p, "CREATE TABLE " + quoted + " (id int PRIMARY KEY, v int)");
  exec(p, "INSERT INTO " + quoted + " VALUES (1, 7)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + quoted); });
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  s.set(0, "v", driver::Cell::Of("42"));
  s.m.press("Review 1 change", Role::Button);
  ASSERT_TRUE(s.review().sheet.Open);
  ASSERT_EQ(s.sqls().size(), 1u);
  // The statement that is kept has the raw name with its hidden characters; only what is drawn,
  // checked next, is marked.
  EXPECT_NE(s.sqls()[0].find(table), std::string::npos) << "the statement kept and copied is the exact one";
  // What is drawn: the name isolated, its override, isolate and space marked.
  const std::string shownTable = "\u2068orders\u2066\u2039U+202E\u203A\u2069txt\u2066\u2039U+2066\u203A\u2069exe"
                                 "\u2066\u2039U+200B\u203A\u2069" + std::to_string(getpid()) + "\u2069";
  // In the expected text the whole name stands between U+2068 and U+2069, and each hidden
  // character is replaced by its code in angle quotes, such as ‹U+202E›, inside an isolate of its
  // own. The search goes through the accessibility labels, which carry the text as it is drawn.
  bool statement = false, question = false;
  for (const auto& n : s.m.win()->Accessibility()) {
    if (n.Label.find("UPDATE") != std::string::npos && n.Label.find(shownTable) != std::string::npos) statement = true;
    if (n.Label.starts_with("This commits to \u2068atk5_shop\u2066\u2039U+202E\u203A\u2069prod\u2069")) question = true;
  }
  EXPECT_TRUE(statement) << "the reviewed statement with its name isolated and marked";
  EXPECT_TRUE(question) << "the production question names the connection isolated and marked";
  s.m.shot("review_names_in_order");
  // The name asked for is the database's and not the connection's. Typing it plainly is enough,
  // with no marks or isolates.
  s.typeName(p.Database);
  EXPECT_FALSE(s.disabled("Commit 1 change")) << "the typed name is compared as it is";
  // Escape closes the sheet but leaves the change staged, and that staged change is what makes the
  // quit below stop and ask.
  s.m.key(s.m.win(), Key::Escape, platform::Mods::None);
  ASSERT_FALSE(s.review().sheet.Open);
  // The quit question names the connection the same way.
  s.m.key(s.m.win(), platform::KeyChar('q'), platform::Mods::Ctrl);
  ASSERT_TRUE(s.m.until([&] { return s.view().quitAsk; }));
  s.m.settle();
  bool quit = false;
  for (const auto& n : s.m.win()->Accessibility())
    if (n.Role == Role::Dialog && n.Label.find("on \u2068atk5_shop\u2066\u2039U+202E\u203A\u2069prod\u2069") != std::string::npos)
      quit = true;
  EXPECT_TRUE(quit) << s.m.labels();
  s.m.shot("quit_names_in_order");
  // The quit is called off and the change thrown away, so the quit at the end of the test has no
  // work left to be held for.
  s.m.press("Cancel", Role::Button);
  s.oc->Changes->DiscardAll();
  s.m.quit();
}

// A query tab's commit bar and commit question on a production connection
// whose name holds a right-to-left override: both name it isolated, its
// override marked, and the button commits the transaction as it ran.
TEST(ReviewWindowServersTest, TheQueryTabsCommitQuestionDrawsItsNameInOrder) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  p.Env = conn::EnvProduction;
  p.Name = "atk5_shop\u202Eprod";
  std::string table = "ask_names_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  Main m;
  ASSERT_TRUE(m.app().Store().SaveProfile(Context::Background(), p));
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  m.shell->mainView().Run("new-query");
  m.settle();
  ASSERT_TRUE(oc->ManualCommit()) << "a production connection starts in manual commit";
  m.press("SQL editor");
  m.win()->Inject(Event::Typed("INSERT INTO " + table + " VALUES (7)"));
  m.settle();
  m.key(m.win(), Key::Enter, platform::Mods::Ctrl);
  // The INSERT has run but its transaction stays open, since the connection commits by hand. The
  // commit bar looked for below belongs to such an open transaction.
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Active; }));
  m.settle();
  const std::string shown = "\u2068atk5_shop\u2066\u2039U+202E\u203A\u2069prod\u2069";
  bool bar = false;
  for (const auto& n : m.win()->Accessibility())
    bar = bar || n.Label.find("Nothing reaches " + shown + " until you commit.") != std::string::npos;
  EXPECT_TRUE(bar) << "the commit bar names it the same way: " << m.labels();
  m.press("Commit to production", Role::Button);
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return m.win()->Find("Commit to " + shown + "?", Role::Dialog) != nullptr;
  })) << m.labels();
  // The same title with the raw name must not be found: the name is replaced by its marked form,
  // not shown beside it.
  EXPECT_FALSE(m.win()->Find("Commit to " + p.Name + "?", Role::Dialog));
  bool message = false;
  for (const auto& n : m.win()->Accessibility())
    message = message || n.Label.find("will be written to " + shown + ", a production database.") != std::string::npos;
  EXPECT_TRUE(message) << m.labels();
  m.shot("query_commit_names_in_order");
  // The commit bar's button and the question's button have the same label. The last match is the
  // one in the question on top, so the loop has no break.
  const platform::AccessNode* top = nullptr;
  for (const auto& n : m.win()->Accessibility())
    if (n.Label == "Commit to production" && n.Role == Role::Button) top = &n;
  ASSERT_NE(top, nullptr);
  auto c = top->Bounds.Center();
  m.win()->Inject(Event::Move(c.X, c.Y));
  m.win()->Inject(Event::Down(c.X, c.Y, 0));
  m.win()->Inject(Event::Up(c.X, c.Y, 0));
  // An idle transaction only says that it has ended, which a rollback would do as well. The row
  // read back over another connection shows that it was committed.
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Idle; }));
  auto rows = query(p, "SELECT id FROM " + table);
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u) << "the transaction as it ran was committed";
  EXPECT_EQ((*rows)[0][0].Text, "7");
  m.quit();
}

// Texts of every script typed into the grid's cell editor through the
// window system's events (a character every 10 ms on the window's clock,
// the window drawing after every other one), committed through the
// review, and read back from the server byte for byte.
void typeWorldTexts(const conn::Profile& p, const std::string& table) {
  // Only the entries marked valid are used, and their order gives the row numbers: the text at
  // index i belongs to the row inserted with id i + 1.
  std::vector<std::string_view> texts;
  for (const auto& t : bexlune::testing::kWorldTexts)
    if (t.Valid) texts.push_back(t.Text);
  std::string values;
  // Builds one row for each text, all holding 'x' to begin with: "(1, 'x'), (2, 'x')" for two
  // texts.
  for (size_t i = 0; i < texts.size(); i++) values += (i ? ", (" : "(") + std::to_string(i + 1) + ", 'x')";
  exec(p, "INSERT INTO " + table + " VALUES " + values);
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  platform::Window& w = *s.m.win();
  auto& grid = s.view().conn(s.oc->ID()).tab(s.tab->ID).grid;
  // The window reads this variable as its clock from here on, so its time moves only when tick()
  // is called, however slow the machine is. ms is the matching timestamp for the SDL events and is
  // moved along by the same amount, so the two stay in step.
  auto clock = std::chrono::steady_clock::now();
  uint32_t ms = SDL_GetTicks();
  w.State().Clock = [&] { return clock; };
  auto tick = [&](int n) {
    clock += std::chrono::milliseconds(n);
    ms += uint32_t(n);
  };
  // Keyed by the id read from the grid's own row, so the comparison at the end holds even if the
  // grid shows the rows in another order than they were inserted.
  std::map<std::string, std::string_view> want;  // by id
  for (size_t i = 0; i < texts.size(); i++) {
    SCOPED_TRACE(texts[i]);
    want[s.et().Value(int(i), s.col("id")).first.Text] = texts[i];
    platform::Vec2 c = grid.CellRect(int(i), s.col("name")).Center();
    // Two clicks at one spot, 60 ms apart on the window's clock, make the double click that opens
    // the editor. On the real clock a slow frame between them could turn them into two single
    // clicks.
    ASSERT_TRUE(bexlune::testing::PushSdlClick(w.SystemId(), int(c.X), int(c.Y)));
    tick(60);
    s.m.settle();
    ASSERT_TRUE(bexlune::testing::PushSdlClick(w.SystemId(), int(c.X), int(c.Y)));
    tick(60);
    s.m.settle();
    ASSERT_NE(w.Find("Cell value", Role::TextField), nullptr) << "a double click opens the cell's editor";
    int queued = 0;
    // Sends one grapheme at a time, so a letter with its combining marks or a joined emoji arrives
    // as one text event. a and b are byte offsets, and b becomes the next start.
    for (size_t a = 0; a < texts[i].size();) {
      size_t b = platform::NextGrapheme(texts[i], a);
      ASSERT_TRUE(bexlune::testing::PushSdlText(w.SystemId(), texts[i].substr(a, b - a), ms));
      tick(10);
      // Drawing after the 2nd, 4th, 6th event and so on means that two events at a time are
      // waiting when a frame begins, as happens when typing is faster than drawing.
      if (++queued % 2 == 0) s.m.host->Turn(std::chrono::milliseconds(0));
      a = b;
    }
    ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDLK_RETURN, 0, {}, ms));
    tick(10);
    s.m.settle();
    // Enter has closed the editor and the value is staged in the model; nothing is on the server
    // yet. A text damaged on the way in fails here already, apart from any fault of the commit.
    EXPECT_EQ(s.et().Value(int(i), s.col("name")).first.Text, texts[i]);
  }
  s.m.shot("world_texts_" + std::string(p.Engine.String()));
  // Gives the window real time again. The lambda it replaces refers to a local of this function,
  // and the commit waited for below should not run under a clock that stands still.
  w.State().Clock = [] { return std::chrono::steady_clock::now(); };
  std::string review = "Review " + std::to_string(texts.size()) + " changes";
  s.m.press(review, Role::Button);
  s.m.press("Commit " + std::to_string(texts.size()) + " changes", Role::Button);
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }));
  auto rows = query(p, "SELECT id, name FROM " + table + " ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), texts.size());
  // Compares std::string with the source text, so a change of normalization or a lost byte counts
  // as a difference even where both would look alike.
  for (const auto& r : *rows) EXPECT_EQ(r[1].Text, want[r[0].Text]) << "id " << r[0].Text;
  s.m.quit();
}

// "Copy SQL" in the review, refused by the clipboard: the toast says why.
TEST(ReviewWindowServersTest, ARefusedCopyOfTheSQLIsToasted) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  auto p = app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(dir, "review.db"));
  exec(p, "CREATE TABLE people (id integer PRIMARY KEY, name text NOT NULL)");
  exec(p, "INSERT INTO people VALUES (1, 'ada')");
  Staged s(p, "people");
  ASSERT_TRUE(s.tab);
  s.set(0, "name", driver::Cell::Of("Ада 😀"));
  s.m.press("Review 1 change", Role::Button);
  // Replaces the clipboard writer by one that fails each time, which makes the refusal certain
  // whatever the state of the display's clipboard.
  Override<platform::ClipboardWriter> board{platform::WriteClipboard, [](std::string_view) -> Status {
                                              return Fail(Errorf("clipboard: no owner answered"));
                                            }};
  // The toast stays while the test looks: on a busy machine the frames
  // after the press can take longer than a toast shows.
  Override<std::chrono::milliseconds> held{mainwin::ToastFor, std::chrono::minutes(5)};
  s.m.press("Copy SQL", Role::Button);
  // The writer's error "clipboard: no owner answered" is expected after the toast's own words,
  // with its first letter raised and a full stop at its end.
  const std::string refused = "Could not copy the SQL: Clipboard: no owner answered.";
  EXPECT_EQ(s.view().lastToast(), refused);
  EXPECT_NE(s.m.win()->Find(refused), nullptr) << "the toast is on the screen";
  s.m.shot("review_copy_refused");
  s.oc->Changes->DiscardAll();
  s.m.quit();
}

TEST(ReviewWindowServersTest, WorldTextsTypedIntoCellsRoundTripOnSQLite) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  // The database is a file in the temporary directory. No table is shared with other runs, so a
  // fixed table name will do and nothing has to be dropped; dir comes first so that it outlives
  // the window.
  auto p = app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(dir, "world.db"));
  std::string table = "world_text";
  exec(p, "CREATE TABLE " + table + " (id integer PRIMARY KEY, name text NOT NULL)");
  typeWorldTexts(p, table);
}

TEST(ReviewWindowServersTest, WorldTextsTypedIntoCellsRoundTripOnPostgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  std::string table = "world_text_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name text NOT NULL)");
  // typeWorldTexts destroys its window and connection before it returns, so the drop runs with
  // nothing of the test still holding the table.
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  typeWorldTexts(p, table);
}

TEST(ReviewWindowServersTest, WorldTextsTypedIntoCellsRoundTripOnMariaDB) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  auto p = app::testutil::MariaProfile();
  std::string table = "world_text_" + std::to_string(getpid());
  // The character set is named because the older three-byte utf8 of MariaDB cannot store
  // characters beyond U+FFFF, such as most emoji. The 200 counts characters and not bytes.
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name varchar(200) NOT NULL) CHARACTER SET utf8mb4");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  typeWorldTexts(p, table);
}

// The typed name of a production MariaDB database, typed fast: a key
// every 10 ms on the window's clock, the window drawing after every other
// one. No key is lost, equal letters in a row included.
TEST(ReviewWindowServersTest, MariaDBProductionNameTypedFastKeepsEveryKey) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  auto p = app::testutil::MariaProfile();
  p.Env = conn::EnvProduction;
  std::string table = "review_fast_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (id int PRIMARY KEY, name varchar(40) NOT NULL, doc longtext, amount int)");
  exec(p, "INSERT INTO " + table + " VALUES (1, 'ann', NULL, 10), (2, 'bob', NULL, 20)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  s.set(0, "name", driver::Cell::Of("one"));
  s.m.press("Review 1 change", Role::Button);
  s.m.press("Database name", Role::TextField);
  platform::Window& w = *s.m.win();
  auto clock = std::chrono::steady_clock::now();
  uint32_t ms = SDL_GetTicks();
  w.State().Clock = [&] { return clock; };
  // Sends one key event for each byte, with the byte as its text, so it suits ASCII names only. A
  // frame is drawn after each second key, at i = 1, 3, 5 and so on, and the final settle() takes
  // in what is left. A failed push ends this lambda, not the test.
  auto type = [&](std::string_view text) {
    for (size_t i = 0; i < text.size(); i++) {
      char c = text[i];
      ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDL_Keycode(c), 0, std::string_view(&text[i], 1), ms));
      clock += std::chrono::milliseconds(10);
      ms += 10;
      if (i % 2 == 1) s.m.host->Turn(std::chrono::milliseconds(0));
    }
    s.m.settle();
  };
  // Eleven keys, with the double o of "book" as the equal letters in a row; were the second taken
  // for a repeat of the first and dropped, the field would hold "orders_bok". The name is a wrong
  // one, so the button has to stay disabled.
  type("orders_book");
  EXPECT_EQ(s.review().sheet.Confirm, "orders_book");
  EXPECT_TRUE(s.disabled("Commit 1 change"));
  EXPECT_NE(w.Find(kit::ConfirmMismatch(p.Database), Role::Status), nullptr) << "the sheet says why";
  s.m.shot("review_production_mismatch");
  // Selects the wrong name so that the first key of the right one replaces it; without this the
  // database name would be added to "orders_book".
  ASSERT_TRUE(bexlune::testing::PushSdlKey(w.SystemId(), SDLK_a, KMOD_LCTRL));
  s.m.settle();
  type(p.Database);
  EXPECT_EQ(s.review().sheet.Confirm, p.Database);
  EXPECT_FALSE(s.disabled("Commit 1 change"));
  // The window goes back to real time before the commit is waited for, and before the locals that
  // the clock lambda refers to go away.
  w.State().Clock = [] { return std::chrono::steady_clock::now(); };
  s.m.press("Commit 1 change", Role::Button);
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }));
  auto rows = query(p, "SELECT name FROM " + table + " WHERE id = 1");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].Text, "one");
  s.m.quit();
}

// Types into the focused field through the window system's events, a
// character every 10 ms on the window's clock and the window drawing after
// every other one, or pastes over what the field holds.
struct Typist {
  Staged& s;
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  uint32_t ms = SDL_GetTicks();
  explicit Typist(Staged& st) : s(st) {
    // The lambda holds the address of this object, so a Typist must stay where it was built and
    // must be gone before the window is.
    s.m.win()->State().Clock = [this] { return clock; };
  }
  // Puts the real clock back when the block ends, on an early return too, so the window is never
  // left reading a destroyed object's clock.
  ~Typist() {
    s.m.win()->State().Clock = [] { return std::chrono::steady_clock::now(); };
  }
  void tick() {
    clock += std::chrono::milliseconds(10);
    ms += 10;
  }
  void chord(SDL_Keycode k) {
    ASSERT_TRUE(bexlune::testing::PushSdlKey(s.m.win()->SystemId(), k, KMOD_LCTRL, {}, ms));
    tick();
  }
  // Replaces the field's text: typed when `paste` is false.
  void enter(std::string_view text, bool paste) {
    // Looked up once for all the events of this text. The caller has to focus the field first,
    // since these events go to whatever holds the focus in the window.
    uint32_t w = s.m.win()->SystemId();
    chord(SDLK_a);
    // Both ways start from the selected content: a paste replaces the selection by itself, while
    // typing first deletes it with Backspace.
    if (paste) {
      ASSERT_TRUE(platform::SetClipboardText(std::string(text)));
      chord(SDLK_v);
    } else {
      ASSERT_TRUE(bexlune::testing::PushSdlKey(w, SDLK_BACKSPACE, 0, {}, ms));
      int queued = 0;
      for (size_t a = 0; a < text.size();) {
        size_t b = platform::NextGrapheme(text, a);
        ASSERT_TRUE(bexlune::testing::PushSdlText(w, text.substr(a, b - a), ms));
        tick();
        if (++queued % 2 == 0) s.m.host->Turn(std::chrono::milliseconds(0));
        a = b;
      }
    }
    s.m.settle();
  }
};

// For fields that a test reaches by shortcut and not by label, such as the one of quick open. Null
// when no text field has the focus, so callers check it before use.
const platform::AccessNode* focusedField(platform::Window& w) {
  for (const auto& n : w.Accessibility())
    if (n.Role == Role::TextField && n.Focused) return &n;
  return nullptr;
}

// Each kind of field, given every world text typed (or, every other one,
// pasted): what opens it, and where what it holds is used.
struct FieldCase {
  // Matched against the test's parameter; the strings must be the same as those listed where the
  // suite is instantiated.
  std::string_view kind;
  std::function<void(Staged&, size_t)> open;  // leaves the field focused
  // Gets the plain text and not what was typed, which differs for "raw WHERE": there the field
  // holds a whole condition round the text. It also has to leave the window so that open works for
  // the next text.
  std::function<void(Staged&, size_t, std::string_view)> check;
};

// The order is kept, and callers rely on it: index i is the text of the row with id i + 1, and its
// parity decides between typing and pasting.
std::vector<std::string_view> validWorldTexts() {
  std::vector<std::string_view> out;
  for (const auto& t : bexlune::testing::kWorldTexts)
    if (t.Valid) out.push_back(t.Text);
  return out;
}

// The detail pane's field of `note` on row i, typed or pasted, staged,
// committed and read back.
void detailPaneRoundTrip(Staged& s, const std::vector<std::string_view>& texts, bool shots) {
  auto& grid = s.view().conn(s.oc->ID()).tab(s.tab->ID).grid;
  s.view().Run("show-detail");
  s.m.settle();
  {
    // The block ends the Typist before the review is pressed, so the commit runs on the real clock
    // again.
    Typist t(s);
    for (size_t i = 0; i < texts.size(); i++) {
      SCOPED_TRACE(texts[i]);
      // The pane follows the grid's cursor, which is set here without an event; the redraw makes
      // the pane show the row. Position i is taken to be id i + 1, and the comparison by id at the
      // end rests on that.
      grid.Cursor = int(i);
      s.redraw();
      ASSERT_TRUE(s.m.win()->Find("Fields of Row " + std::to_string(i + 1))) << s.m.labels();
      s.m.press("note value", Role::TextField);
      // Texts at even positions are typed and those at odd ones pasted, so one pass covers both
      // ways in.
      t.enter(texts[i], i % 2 == 1);
      // The pane stages its value when the field is left.
      ASSERT_TRUE(bexlune::testing::PushSdlKey(s.m.win()->SystemId(), SDLK_TAB, 0, {}, t.ms));
      t.tick();
      s.m.settle();
      EXPECT_EQ(s.et().Value(int(i), s.col("note")).first.Text, texts[i]);
    }
  }
  if (shots) s.m.shot("fields_detail_" + std::string(s.p.Engine.String()));
  std::string n = std::to_string(texts.size());
  s.m.press("Review " + n + " changes", Role::Button);
  s.m.press("Commit " + n + " changes", Role::Button);
  ASSERT_TRUE(s.m.until([&] { return s.oc->Changes->Len() == 0 && !s.oc->Changes->Committing(); }));
  auto rows = query(s.p, "SELECT id, note FROM " + s.table + " ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), texts.size());
  // Sorted by id, the row at index i has the id i + 1, the same pairing under which the texts were
  // entered.
  for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ((*rows)[i][1].Text, texts[i]) << "id " << i + 1;
  s.view().Run("show-detail");
  s.m.settle();
}

// A table whose names are the world's texts, with a note of "x" to edit.
std::vector<std::string_view> fillWorldFields(const conn::Profile& p, const std::string& table) {
  auto texts = validWorldTexts();
  std::string values;
  // Row i + 1 gets text i as its name and 'x' as its note. The INSERT lists no columns, so the
  // table must declare id, name and note in this order.
  for (size_t i = 0; i < texts.size(); i++)
    values += (i ? ", (" : "(") + std::to_string(i + 1) + ", '" + std::string(texts[i]) + "', 'x')";
  exec(p, "INSERT INTO " + table + " VALUES " + values);
  return texts;
}

// Each kind of field is a test of its own: every world text typed through
// the event path into every kind of field is too long for one test on a
// busy machine.
class WorldTextsInAField : public ::testing::TestWithParam<std::string_view> {};

TEST_P(WorldTextsInAField, TypedOrPastedAndUsed) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  auto p = app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(dir, "fields.db"));
  std::string table = "world_fields";
  exec(p, "CREATE TABLE " + table + " (id integer PRIMARY KEY, name text NOT NULL, note text)");
  auto texts = fillWorldFields(p, table);
  // Tables named with the texts, for quick open to find.
  for (auto t : texts) exec(p, "CREATE TABLE \"" + std::string(t) + "\" (id integer)");
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  app::testutil::FakeModel model;
  model.Use(s.m.app());
  const std::string_view kind = GetParam();
  // The detail pane goes another way than the cases below: its values are staged row by row, then
  // committed together and read back, so it does not fit the open and check pair.
  if (kind == "detail pane") {
    detailPaneRoundTrip(s, texts, true);
    s.m.quit();
    return;
  }

  // Waits for exactly one loaded row whose second cell, the name, is the text. The count alone
  // would also be met by the single row of the text before, and the cell alone by an unfiltered
  // table.
  auto rowsHold = [&](std::string_view text) {
    return s.m.until([&] {
      s.m.settle();
      auto t = s.oc->ActiveTab();
      return t->rows && !t->rows->Loading() && t->rows->Len() == 1 && t->rows->Cell(0, 1).Text == text;
    });
  };
  const FieldCase cases[] = {
      {"raw WHERE",
       [](Staged& s, size_t) {
         // At the first text the menu offers "Edit as raw WHERE", and one press opens the field.
         // From the second on the mode is already active, so the menu offers the way back; that is
         // pressed, and the block below switches the mode on once more.
         s.m.press("WHERE", Role::Button);
         s.m.press(s.m.win()->Find("Edit as raw WHERE", Role::MenuItem) ? "Edit as raw WHERE" : "Back to row filters",
                   Role::MenuItem);
         if (!s.m.win()->Find("Raw WHERE", Role::TextField)) {  // it was on: turned off above, on again
           s.m.press("WHERE", Role::Button);
           s.m.press("Edit as raw WHERE", Role::MenuItem);
         }
         s.m.press("Raw WHERE", Role::TextField);
       },
       [&](Staged& s, size_t, std::string_view text) {
         // The condition is typed whole: the quotes round the text too.
         EXPECT_EQ(s.view().conn(s.oc->ID()).tab(s.oc->ActiveTab()->ID).strip.RawWhere,
                   "name = '" + std::string(text) + "'");
         s.m.press("Apply", Role::Button);
         EXPECT_TRUE(rowsHold(text)) << "the condition ran and found its row";
         EXPECT_TRUE(s.view().conn(s.oc->ID()).tab(s.oc->ActiveTab()->ID).strip.err.empty())
             << s.view().conn(s.oc->ID()).tab(s.oc->ActiveTab()->ID).strip.err;
       }},
      {"filter value",
       [](Staged& s, size_t) {
         auto* raw = s.m.win()->Find("Raw WHERE", Role::TextField);
         if (raw) {
           s.m.press("WHERE", Role::Button);
           s.m.press("Back to row filters", Role::MenuItem);
         }
         // Each text builds its filter anew through the controls: add a row, choose the column,
         // then focus the value. The check clears the filters again, so there is one at a time.
         s.m.press("Add filter", Role::Button);
         s.m.press("Filter column", Role::ComboBox);
         s.m.press("name", Role::ListItem);
         s.m.press("name value", Role::TextField);
       },
       [&](Staged& s, size_t, std::string_view text) {
         s.m.press("Apply", Role::Button);
         EXPECT_TRUE(rowsHold(text)) << "the filter found its row";
         auto& q = app::TableData::Of(*s.oc->ActiveTab()).query;
         ASSERT_EQ(q.Filters.size(), 1u);
         // The value is also compared in the query itself, where it must stand as typed, without
         // quotes or escapes added to it.
         EXPECT_EQ(q.Filters[0].Value, text);
         s.m.press("WHERE", Role::Button);
         s.m.press("Clear filters", Role::MenuItem);
         s.m.settle();
       }},
      {"quick open",
       [](Staged& s, size_t) {
         s.m.key(s.m.win(), platform::KeyChar('p'), platform::Mods::Ctrl);
         // A fatal check inside one of these lambdas leaves only the lambda; the loop below asks
         // for fatal failures after open and stops the test itself.
         ASSERT_TRUE(s.view().PaletteOpen());
       },
       [](Staged& s, size_t, std::string_view text) {
         const auto* f = focusedField(*s.m.win());
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->Value, text);
         EXPECT_NE(s.m.win()->Find(text, Role::ListItem), nullptr) << "the table of that name is offered: "
                                                                   << s.m.labels();
         // Closes quick open, so the next text starts from a fresh one and its Ctrl+P is not sent
         // to an open palette.
         s.m.key(s.m.win(), Key::Escape, platform::Mods::None);
       }},
      {"assistant prompt",
       [](Staged& s, size_t) {
         if (!s.m.win()->Find("Ask the assistant", Role::TextField)) s.m.press("Show assistant", Role::Button);
         s.m.press("Ask the assistant", Role::TextField);
       },
       [](Staged& s, size_t, std::string_view text) {
         const auto* f = s.m.win()->Find("Ask the assistant", Role::TextField);
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->Value, text);
       }},
      {"find in results",
       [](Staged& s, size_t) {
         // The query runs only for the first text. The later ones find the field already there and
         // search the same result again.
         if (!s.m.win()->Find("Find in result 1", Role::TextField)) {
           s.view().Run("new-query");
           s.m.settle();
           auto tab = s.oc->ActiveTab();
           s.m.press("SQL editor");
           s.m.win()->Inject(Event::Typed("SELECT id, name FROM " + s.table + " ORDER BY id;"));
           s.m.key(s.m.win(), Key::Enter, platform::Mods::Ctrl);
           ASSERT_TRUE(s.m.until([&] { return tab->run && !tab->run->Running(); }));
           s.m.settle();
         }
         s.m.press("Find in result 1", Role::TextField);
       },
       [](Staged& s, size_t, std::string_view text) {
         EXPECT_EQ(s.m.win()->Find("Find in result 1", Role::TextField)->Value, text);
         // Each text is one row's name, and no other row holds it whole.
         EXPECT_TRUE(s.m.until([&] {
           s.m.settle();
           // The total is the number of rows in the table, one for each valid text, and 1 is the
           // single match. The wait lets the filter catch up with what was typed.
           return s.m.win()->Find("1 of " + std::to_string(validWorldTexts().size()) + " rows", Role::Status) !=
                  nullptr;
         })) << s.m.labels();
       }},
  };
  // Guards against a parameter that matches no case: the loop would then do nothing, and the test
  // would pass without having tried a field.
  bool ran = false;
  for (const auto& c : cases) {
    if (c.kind != kind) continue;
    ran = true;
    for (size_t i = 0; i < texts.size(); i++) {
      SCOPED_TRACE(texts[i]);
      c.open(s, i);
      if (::testing::Test::HasFatalFailure()) return;
      std::string typed = c.kind == "raw WHERE" ? "name = '" + std::string(texts[i]) + "'" : std::string(texts[i]);
      {
        // The Typist lives in this block only, so the real clock is back before the screenshot and
        // before the check, whose waits need time to move.
        Typist t(s);
        t.enter(typed, i % 2 == 1);
      }
      if (i == 0 || i == 3) {  // emoji; CJK and kana
        std::string name = "fields_" + std::string(c.kind) + "_" + std::to_string(i);
        // The kinds contain spaces, which are turned into underscores for the file name: "raw
        // WHERE" at index 3 gives fields_raw_WHERE_3.
        std::replace(name.begin(), name.end(), ' ', '_');
        s.m.shot(name);
      }
      c.check(s, i, texts[i]);
    }
  }
  EXPECT_TRUE(ran) << "no field of the kind " << kind;
  s.m.quit();
}

INSTANTIATE_TEST_SUITE_P(ReviewWindowServersTest, WorldTextsInAField,
                         ::testing::Values("detail pane", "raw WHERE", "filter value", "quick open",
                                           "assistant prompt", "find in results"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in the name
                           // of a parameterized test, so "detail pane" becomes detail_pane.
                           std::string name(info.param);
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// `columns` declares id, name and note in the engine's own types.
void detailPaneOn(const conn::Profile& p, const std::string& columns, const std::string& options = "") {
  std::string table = "world_fields_" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + table + " (" + columns + ")" + options);
  // Set up before the rows are filled in, so the table is dropped even when a later step fails,
  // and after the Staged below has closed its window.
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + table); });
  auto texts = fillWorldFields(p, table);
  Staged s(p, table);
  ASSERT_TRUE(s.tab);
  detailPaneRoundTrip(s, texts, false);
  s.m.quit();
}

TEST(ReviewWindowServersTest, WorldTextsInTheDetailPaneRoundTripOnPostgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  detailPaneOn(app::testutil::PgProfile(), "id int PRIMARY KEY, name text NOT NULL, note text");
}

TEST(ReviewWindowServersTest, WorldTextsInTheDetailPaneRoundTripOnMariaDB) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  // Both text columns hold world texts, name from the INSERT and note from the pane, so the whole
  // table is given utf8mb4 and not just one column.
  detailPaneOn(app::testutil::MariaProfile(),
               "id int PRIMARY KEY, name varchar(200) NOT NULL, note varchar(200)", " CHARACTER SET utf8mb4");
}

}  // namespace
}  // namespace bexlune::ui::shell
