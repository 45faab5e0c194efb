// The structure and function tabs for real on a virtual X server against
// the shared PostgreSQL and MariaDB servers and a SQLite file: a table's
// structure with its keys, indexes, foreign keys, checks and triggers; a
// column and an index added, a column renamed and the counter's next value
// set through the dialogs, typed as a user would; the review list of the
// staged DDL (PostgreSQL's concurrent build outside the transaction);
// the commit, after which the structure is read again; a truncate and a
// drop staged from the schema tree's menu; a routine's definition.
// Screenshots (main_structure_*.png, main_function_*.png) in both themes.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "app/app_test_util.h"
#include "app/structures/records.h"
#include "app/tabledata/tabledata.h"
#include "app/structures/structures.h"
#include "app/connecting/connecting.h"
#include "app/runs/runs.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/servers.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using platform::Event;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Role;
using testutil::exec;
using testutil::Main;

// What differs by engine.
struct engineCase {
  std::string name;      // for the screenshots
  std::string schema;    // the tables' schema as the catalog names it
  std::string table;     // the table shown
  std::string addType;   // the added column's type
  std::string function;  // a routine's name, or empty
  bool concurrently = false;
  std::string next = "1000";             // what the next-value statement holds
  std::string truncate = "TRUNCATE";     // how the engine empties a table
};

struct StructureRun {
  Main m;
  std::shared_ptr<app::OpenConn> oc;
  engineCase e;

  StructureRun(const conn::Profile& p, engineCase ec) : e(std::move(ec)) { oc = m.connect(p); }

  mainwin::View& view() { return m.shell->mainView(); }
  mainwin::tabView& tv() { return view().conn(oc->ID()).tab(oc->ActiveTab()->ID); }
  const app::Structure* structure() {
    auto t = oc->ActiveTab();
    return t && app::Structures::Of(*t).Structure() ? app::Structures::Of(*t).Structure().get() : nullptr;
  }
  bool loaded() {
    return m.until([&] {
      auto s = structure();
      return s && s->Table && !s->DDL.Loading && !s->Counter.Loading;
    });
  }
  bool hasColumn(const std::string& name) {
    auto s = structure();
    return s && s->Table && s->Table->Column(name);
  }
  // Types into the field of that label, replacing what it holds.
  void fill(std::string_view label, std::string text) {
    m.press(label, Role::TextField);
    m.key(m.win(), KeyChar('a'), Mods::Ctrl);
    m.key(m.win(), Key::Backspace, Mods::None);
    m.win()->Inject(Event::Typed(std::move(text)));
    m.settle();
  }
  void stageDialog() {
    m.press("Stage change", Role::Button);
    EXPECT_FALSE(tv().edit.Open) << tv().editErr;
  }
};

void structureRoad(StructureRun& r) {
  ASSERT_TRUE(r.oc);
  auto& m = r.m;
  const std::string qualified = r.e.schema.empty() ? r.e.table : r.e.schema + "." + r.e.table;
  // The footer's mode switch takes a table tab from its rows to its structure.
  m.app().OpenTable(r.e.schema, r.e.table);
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return m.win()->Find("Structure", Role::Radio) != nullptr;
  }));
  m.press("Structure", Role::Radio);
  EXPECT_EQ(r.oc->ActiveTab()->Mode, "structure");
  m.settle();
  ASSERT_TRUE(r.loaded());
  m.settle();
  auto* w = m.win();
  // The sections: keys, indexes, relations, checks, triggers, DDL.
  EXPECT_TRUE(w->Find("Structure of " + qualified, Role::List)) << m.labels();
  for (const char* col : {"id", "parent_id", "status", "note"}) EXPECT_TRUE(w->Find(col, Role::ListItem)) << col;
  for (const char* head : {"Columns", "Indexes", "Relations", "Triggers"})
    EXPECT_TRUE(w->Find(head, Role::Heading)) << head;
  const auto& props = r.tv().structProps;
  EXPECT_GE(props.Indexes.size(), 2u);
  ASSERT_EQ(props.ForeignKeys.size(), 1u);
  EXPECT_EQ(props.Checks.size(), 1u);
  EXPECT_EQ(props.Triggers.size(), 1u);
  EXPECT_TRUE(props.Columns[0].PK);
  EXPECT_TRUE(props.Columns[1].FK);
  EXPECT_TRUE(w->Find("Open " + props.ForeignKeys[0].Table, Role::Link));
  EXPECT_FALSE(r.structure()->DDL.Text.empty());
  m.shot("structure_" + r.e.name);
  m.press("Data", Role::Radio);
  EXPECT_EQ(r.oc->ActiveTab()->Mode, "data");
  m.press("Structure", Role::Radio);
  EXPECT_EQ(r.oc->ActiveTab()->Mode, "structure");

  // Add a column through the dialog.
  m.press("Add column", Role::Button);
  ASSERT_TRUE(r.tv().edit.Open);
  EXPECT_TRUE(w->Find("Add a column to " + qualified, Role::Dialog));
  r.fill("Name", "coupon_code");
  r.fill("Type", r.e.addType);
  m.shot("structure_add_column_" + r.e.name);
  r.stageDialog();
  EXPECT_EQ(m.shell->mainView().lastToast(), "Staged for review. Review it with Ctrl+S.");

  // Add an index.
  m.press("Add index", Role::Button);
  r.fill("Columns", "parent_id, amount DESC");
  if (r.e.concurrently) m.press("Build concurrently", Role::CheckBox);
  r.stageDialog();

  // Rename a column from the inspector.
  m.press("status", Role::ListItem);
  m.press("Rename column status", Role::Button);
  r.fill("New name", "state");
  r.stageDialog();

  // The counter's next value.
  m.press("id", Role::ListItem);
  m.press("Set the next value of id", Role::Button);
  r.fill("Next value", "1,000");
  r.stageDialog();
  m.settle();
  EXPECT_TRUE(w->Find("4 structure changes staged for " + qualified, Role::Status)) << m.labels();
  EXPECT_TRUE(w->Find("coupon_code", Role::ListItem));
  EXPECT_TRUE(w->Find("Column inspector", Role::Group));
  m.shot("structure_staged_" + r.e.name);

  // The review lists the planned DDL.
  auto list = r.oc->Changes->Review(*r.oc->Conn->Dialect(), r.oc->schema.get(), false);
  ASSERT_FALSE(list.Err) << list.Err->Message();
  ASSERT_EQ(list.Items.size(), 4u);
  std::string all;
  for (const auto& it : list.Items) all += it.SQL + "\n";
  EXPECT_NE(all.find("coupon_code"), std::string::npos) << all;
  EXPECT_NE(all.find("state"), std::string::npos) << all;
  EXPECT_NE(all.find(r.e.next), std::string::npos) << all;
  // A concurrent build runs outside the transaction, after the others.
  if (r.e.concurrently) {
    auto ix = std::find_if(list.Items.begin(), list.Items.end(),
                           [](const auto& it) { return it.SQL.find("CONCURRENTLY") != std::string::npos; });
    ASSERT_NE(ix, list.Items.end()) << all;
    EXPECT_TRUE(ix->Outside);
  }

  // "Review" in the staged bar opens the review sheet of the connection.
  m.press("Review", Role::Button);
  EXPECT_TRUE(w->Find("Review changes", Role::Dialog)) << m.labels();
  m.shot("structure_review_" + r.e.name);
  m.key(w, Key::Escape, Mods::None);
  EXPECT_FALSE(w->Find("Review changes", Role::Dialog));

  // Commit, and the structure is read again.
  bool done = false;
  std::optional<Error> err;
  m.app().TableData().CommitOnly(r.oc, nullptr, false, [&](int, std::chrono::nanoseconds, std::optional<Error> e) {
    done = true;
    err = std::move(e);
  });
  ASSERT_TRUE(m.until([&] { return done; }));
  ASSERT_FALSE(err) << err->Message();
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return r.hasColumn("coupon_code") && r.hasColumn("state");
  }));
  ASSERT_TRUE(r.loaded());
  m.settle();
  EXPECT_FALSE(w->Find("structure changes staged", Role::Status));
  EXPECT_TRUE(w->Find("coupon_code", Role::ListItem));
  EXPECT_TRUE(w->Find("state", Role::ListItem));
  EXPECT_EQ(r.oc->Changes->Len(), 0u);

  // Rename Table from the Table menu opens the structure's rename dialog.
  m.press("Table", Role::Button);
  m.press("Rename Table\u2026");
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return r.tv().edit.Open;
  }));
  EXPECT_TRUE(w->Find("Rename " + qualified, Role::Dialog)) << m.labels();
  r.fill("New name", r.e.table + "_renamed");
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(r.tv().edit.Open);

  // The tree copies a quoted name at once, and the DDL once it is read. The
  // shared servers hold other tests' tables: the filter brings ours to the top.
  r.fill("Filter tables", r.e.table);
  m.rightClick(r.e.table, Role::TreeItem);
  m.press("Copy name", Role::MenuItem);
  std::string name = app::TableName(r.oc->Profile.Engine.String(), r.e.schema, r.e.table);
  EXPECT_EQ(m.shell->mainView().lastToast(), "Copied " + name);
  auto clip = platform::ReadClipboard();
  ASSERT_TRUE(clip) << clip.error().Message();
  EXPECT_EQ(*clip, name);
  m.rightClick(r.e.table, Role::TreeItem);
  m.press("Copy DDL", Role::MenuItem);
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return m.shell->mainView().lastToast() == "Copied the DDL of " + qualified;
  })) << m.shell->mainView().lastToast();
  clip = platform::ReadClipboard();
  ASSERT_TRUE(clip) << clip.error().Message();
  EXPECT_NE(clip->find("CREATE"), std::string::npos) << *clip;

  // Truncate and drop staged from the schema tree's menu.
  m.rightClick(r.e.table, Role::TreeItem);
  m.press("Truncate table", Role::MenuItem);
  EXPECT_TRUE(m.shell->mainView().lastToast().starts_with("Staged: " + r.e.truncate)) << m.shell->mainView().lastToast();
  m.rightClick(r.e.table, Role::TreeItem);
  m.press("Drop table", Role::MenuItem);
  EXPECT_TRUE(m.shell->mainView().lastToast().starts_with("Staged: DROP TABLE")) << m.shell->mainView().lastToast();
  driver::TableRef ref{r.e.schema, r.e.table};
  const auto& staged = r.oc->Changes->StagedDDL(ref);
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_TRUE(staged[1].Destructive);
  m.settle();
  m.shot("structure_tree_staged_" + r.e.name);
  r.oc->Changes->DiscardAll();
  r.oc->Changes->changed();

  // A routine's definition.
  if (!r.e.function.empty()) {
    const driver::Function* fn = nullptr;
    for (const auto& f : r.oc->schema->Functions)
      if (f.Name == r.e.function) fn = &f;
    ASSERT_NE(fn, nullptr);
    m.app().Structures().OpenFunction(*fn);
    ASSERT_TRUE(m.until([&] {
      auto t = r.oc->ActiveTab();
      return t && app::Structures::Of(*t).Definition() && !app::Structures::Of(*t).Definition()->Loading;
    }));
    m.settle();
    EXPECT_TRUE(w->Find("DDL of " + fn->Schema + "." + fn->Name)) << m.labels();
    EXPECT_TRUE(w->Find("Copy definition", Role::Button));
    EXPECT_FALSE(app::Structures::Of(*r.oc->ActiveTab()).Definition()->Text.empty());
    m.shot("function_" + r.e.name);
  }
}

TEST(StructureWindowServersTest, Postgres) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // A database of the test's own: the concurrent index build waits for every
  // transaction older than it in its database, and the shared one holds other
  // tests' transactions, some of them frozen on purpose for a minute.
  auto admin = app::testutil::PgProfile();
  std::string s = "st" + std::to_string(getpid());
  exec(admin, "CREATE DATABASE " + s);
  Defer dropDatabase([&] { exec(admin, "DROP DATABASE IF EXISTS " + s + " WITH (FORCE)"); });
  auto p = admin;
  p.Database = s;
  for (const std::string& sql : {
           "CREATE TABLE " + s + "_parent (id int PRIMARY KEY, code text UNIQUE)",
           "CREATE TABLE " + s + "_orders (id int GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, parent_id int "
           "REFERENCES " + s + "_parent(id) ON DELETE CASCADE, status text NOT NULL DEFAULT 'new' CONSTRAINT " + s +
               "_status_ok CHECK (status <> ''), note text, amount numeric(10,2))",
           "COMMENT ON COLUMN " + s + "_orders.note IS 'free text from the customer'",
           "CREATE INDEX " + s + "_orders_status ON " + s + "_orders (status)",
           "CREATE FUNCTION " + s + "_touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$",
           "CREATE TRIGGER " + s + "_orders_touch BEFORE UPDATE ON " + s + "_orders FOR EACH ROW EXECUTE FUNCTION " +
               s + "_touch()",
           "INSERT INTO " + s + "_orders (status) VALUES ('a'), ('b')"})
    exec(p, sql);
  StructureRun r(p, {"pg", "public", s + "_orders", "text", s + "_touch", true});
  structureRoad(r);
}

TEST(StructureWindowServersTest, MariaDB) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  auto p = app::testutil::MariaProfile();
  std::string s = "st" + std::to_string(getpid());
  exec(p, "CREATE TABLE " + s + "_parent (id int PRIMARY KEY, code varchar(20) UNIQUE)");
  exec(p, "CREATE TABLE " + s + "_orders (id int AUTO_INCREMENT PRIMARY KEY, parent_id int, status varchar(20) NOT "
          "NULL DEFAULT 'new', note text COMMENT 'free text from the customer', amount decimal(10,2), CONSTRAINT " +
          s + "_status_ok CHECK (status <> ''), CONSTRAINT " + s + "_fk FOREIGN KEY (parent_id) REFERENCES " + s +
          "_parent(id) ON DELETE CASCADE)");
  exec(p, "CREATE INDEX " + s + "_orders_status ON " + s + "_orders (status)");
  exec(p, "CREATE TRIGGER " + s + "_orders_touch BEFORE UPDATE ON " + s + "_orders FOR EACH ROW SET NEW.note = NEW.note");
  exec(p, "CREATE FUNCTION " + s + "_twice(x int) RETURNS int DETERMINISTIC RETURN x * 2");
  exec(p, "INSERT INTO " + s + "_orders (status) VALUES ('a'), ('b')");
  Defer drop([&] {
    exec(p, "DROP TABLE IF EXISTS " + s + "_orders");
    exec(p, "DROP TABLE IF EXISTS " + s + "_parent");
    exec(p, "DROP FUNCTION IF EXISTS " + s + "_twice");
  });
  StructureRun r(p, {"mariadb", p.Database, s + "_orders", "varchar(20)", s + "_twice", false});
  structureRoad(r);
}

TEST(StructureWindowServersTest, SQLite) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  std::string path = dir.Path() + "/shop.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE parent (id INTEGER PRIMARY KEY, code TEXT UNIQUE);"
      "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER REFERENCES parent(id) ON DELETE "
      "CASCADE, status TEXT NOT NULL DEFAULT 'new' CONSTRAINT status_ok CHECK (status <> ''), note TEXT, amount "
      "NUMERIC);"
      "CREATE INDEX orders_status ON orders(status);"
      "CREATE TRIGGER orders_touch AFTER UPDATE ON orders BEGIN SELECT 1; END;"
      "INSERT INTO orders(status) VALUES ('a'), ('b');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  StructureRun r(app::testutil::SQLiteProfile(path), {"sqlite", "main", "orders", "TEXT", "", false, "seq = 999", "DELETE FROM"});
  structureRoad(r);
}

// A SQLite table's structure beside the assistant in the narrowest window:
// a CHECK of five lines reads whole with its name at its top, and the
// add-column dialog keeps its fields in place when its error line comes.
TEST(StructureWindowTest, BesideTheAssistantAndAFiveLineCheck) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir dir;
  std::string path = testutil::sqliteFile(
      dir.Path() + "/shop.db",
      "CREATE TABLE orders (id INTEGER PRIMARY KEY, amount NUMERIC, status TEXT NOT NULL DEFAULT 'new',"
      " placed TEXT, note TEXT, CONSTRAINT amount_ok CHECK (\n  amount IS NULL\n  OR amount >= 0\n"
      "  AND amount < 1000000\n  AND status <> ''\n  AND placed IS NOT NULL));");
  StructureRun r(app::testutil::SQLiteProfile(path), {"sqlite", "main", "orders", "TEXT", "", false, "", ""});
  ASSERT_TRUE(r.oc);
  auto& m = r.m;
  m.app().OpenTable("main", "orders");
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return m.win()->Find("Structure", Role::Radio) != nullptr;
  }));
  m.press("Structure", Role::Radio);
  ASSERT_TRUE(r.loaded());
  m.settle();
  platform::Window* w = m.win();
  const auto* row = w->Find("amount_ok", Role::ListItem);
  ASSERT_NE(row, nullptr);
  auto inRow = [&](const platform::AccessNode& n) {
    return n.Role != Role::ListItem && n.Bounds.Y >= row->Bounds.Y && n.Bounds.Bottom() <= row->Bounds.Bottom() + 0.5f;
  };
  const platform::AccessNode* check = nullptr;
  const platform::AccessNode* expr = nullptr;
  for (const auto& n : w->Accessibility()) {
    if (!inRow(n)) continue;
    if (n.Label == "amount_ok" && !check) check = &n;
    if (n.Label.find("AND placed IS NOT NULL") != std::string::npos && !expr) expr = &n;
  }
  ASSERT_NE(check, nullptr) << "the check's name in its row";
  ASSERT_NE(expr, nullptr) << "the whole expression in its row";
  EXPECT_LE(row->Bounds.H, 5 * 20.0f + 20) << "as tall as its five lines";
  EXPECT_LE(std::abs(check->Bounds.Y - expr->Bounds.Y), 4.0f) << "the name at the expression's top";
  m.shot("structure_check_five_lines");
  m.narrowShots("structure");

  // The add-column dialog: a missing name, and the fields stay put.
  m.press("Add column", Role::Button);
  ASSERT_TRUE(r.tv().edit.Open);
  m.settle();
  const auto* name = w->Find("Name", Role::TextField);
  ASSERT_NE(name, nullptr);
  const platform::Rect before = name->Bounds;
  m.press("Stage change", Role::Button);
  ASSERT_TRUE(r.tv().edit.Open);
  ASSERT_FALSE(r.tv().editErr.empty());
  m.settle();
  name = w->Find("Name", Role::TextField);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Bounds.Y, before.Y) << "the error line grows the dialog downwards";
  EXPECT_EQ(name->Bounds.X, before.X);
  m.shot("structure_add_column_error");
  m.narrowShots("structure_add_column_error");
  m.key(w, Key::Escape, Mods::None);
  m.quit();
}

// A check added by an ALTER run in a query tab, with autocommit and then
// inside the editor's transaction once it is committed: the open structure
// tab shows it without Reload, as after a staged structure change.
TEST(StructureWindowServersTest, AQueryTabAlterShowsInTheStructureTab) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = app::testutil::PgProfile();
  const std::string t = "bx_ddl_" + std::to_string(getpid());
  exec(p, "DROP TABLE IF EXISTS " + t);
  exec(p, "CREATE TABLE " + t + " (id int PRIMARY KEY, qty int)");
  Defer drop([&] { exec(p, "DROP TABLE IF EXISTS " + t); });
  StructureRun r(p, {"pg", "public", t, "text"});
  ASSERT_TRUE(r.oc);
  auto& m = r.m;
  m.app().OpenTable("public", t);
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return m.win()->Find("Structure", Role::Radio) != nullptr;
  }));
  m.press("Structure", Role::Radio);
  ASSERT_TRUE(r.loaded());
  m.settle();
  auto structureTab = r.oc->ActiveTab();
  ASSERT_TRUE(r.tv().structProps.Checks.empty());

  // Runs an ALTER in a new query tab and comes back to the structure tab.
  auto alter = [&](const std::string& sql, bool manual) {
    m.shell->mainView().Run("new-query");
    m.settle();
    auto q = r.oc->ActiveTab();
    app::Runs::Of(*r.oc).manualSet = true;
    app::Runs::Of(*r.oc).manual = manual;
    m.press("SQL editor");
    m.win()->Inject(Event::Typed(sql));
    m.key(m.win(), Key::Enter, Mods::Ctrl);
    ASSERT_TRUE(m.until([&] { return q->run && !q->run->Running() && r.oc->work == app::WorkHolder::None; }));
    m.settle();
    ASSERT_EQ(q->run->Results[0]->State, app::ResultDone)
        << (q->run->Results[0]->Err ? q->run->Results[0]->Err->Message() : "");
  };
  auto checks = [&] {
    m.press(structureTab->Name(), Role::Tab);
    ASSERT_EQ(r.oc->ActiveTab(), structureTab);
  };
  alter("ALTER TABLE " + t + " ADD CONSTRAINT " + t + "_qty_ok CHECK (qty >= 0)", false);
  ASSERT_TRUE(m.until([&] { return !app::Connecting::Of(*r.oc).schemaLoading; }));
  checks();
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return r.tv().structProps.Checks.size() == 1;
  })) << "read again without Reload";
  m.settle();
  m.shot("structure_after_query_alter");
  m.narrowShots("structure_after_query_alter");

  // Inside the editor's transaction: shown once committed.
  alter("ALTER TABLE " + t + " ADD CONSTRAINT " + t + "_qty_small CHECK (qty < 1000000)", true);
  ASSERT_EQ(app::Runs::Of(*r.oc).Tx().Status, driver::TxStatus::Active);
  m.press("Commit", Role::Button);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*r.oc).Tx().Status == driver::TxStatus::Idle && r.oc->work == app::WorkHolder::None; }));
  ASSERT_TRUE(m.until([&] { return !app::Connecting::Of(*r.oc).schemaLoading; }));
  checks();
  ASSERT_TRUE(m.until([&] {
    m.settle();
    return r.tv().structProps.Checks.size() == 2;
  })) << "read again once committed";
  m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
