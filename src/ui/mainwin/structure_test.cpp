// The main window's side of structure edits without a window: the schema
// tree's actions per item kind (tables, views, routines of the schema the
// tree shows), staging with its toasts (new, already staged, refused), the
// Table menu's staging without a table tab, and each structure edit kind
// carried out: staged at once, a dialog opened with its values, the
// review, one change unstaged or all discarded.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/app_test_util.h"
#include "app/structures/records.h"
#include "app/workspace/workspace.h"
#include "app/structures/structures.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {
namespace {

using app::testutil::AppFixture;

struct Fixture {
  AppFixture fx;
  View v;
  std::shared_ptr<app::OpenConn> oc;

  explicit Fixture(bool readOnly = false) {
    v.Use(ModelsOf(*fx.app));
    std::string path = fx.dir.Path() + "/shop.db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT DEFAULT 'new', note TEXT);"
        "CREATE VIEW big AS SELECT * FROM orders;";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto p = app::testutil::SQLiteProfile(path);
    p.ReadOnly = readOnly;
    auto c = app::testutil::Connect(*fx.app, p);
    oc = fx.app->Open(c);
    auto s = c->Schema(Context::Background(), false);
    EXPECT_TRUE(s);
    // Two routines of one name in two schemas.
    s->Functions.push_back({"main", "total", "a integer", "integer", false});
    s->Functions.push_back({"other", "total", "a integer", "integer", true});
    oc->schema = std::make_shared<const driver::Schema>(*s);
    v.conn(oc->ID()).tree.Schema = "main";
  }
  void act(kit::SchemaAction a, std::string item, kit::ItemKind kind = kit::ItemKind::Table) {
    kit::SchemaResult r;
    r.Action = a;
    r.Item.Name = std::move(item);
    r.Item.Kind = kind;
    v.structurePart().sidebarAction(oc, v.conn(oc->ID()), r);
  }
  size_t staged() { return oc->Changes->StagedDDL({"main", "orders"}).size(); }
};

TEST(MainStructure, SchemaTreeActionsOnTables) {
  Fixture t;
  using kit::SchemaAction;
  t.act(SchemaAction::Preview, "customers");
  ASSERT_EQ(t.oc->Tabs.size(), 1u);
  EXPECT_TRUE(t.oc->ActiveTab()->Preview());
  t.act(SchemaAction::Open, "orders");
  EXPECT_EQ(t.oc->ActiveTab()->Table.Name, "orders");
  EXPECT_EQ(t.oc->ActiveTab()->Mode, "data");
  t.act(SchemaAction::Structure, "orders");
  EXPECT_EQ(t.oc->ActiveTab()->Mode, "structure");
  t.act(SchemaAction::Pin, "customers");
  EXPECT_TRUE(app::Workspace::Of(*t.oc).Pinned("main", "customers"));
  t.act(SchemaAction::Unpin, "customers");
  EXPECT_FALSE(app::Workspace::Of(*t.oc).Pinned("main", "customers"));

  // Truncate and drop are staged, never run; the same change twice is told.
  struct step {
    SchemaAction a;
    const char* toast;
    size_t staged;
  };
  const step steps[] = {
      {SchemaAction::Truncate, "Staged: DELETE FROM \"main\".\"orders\"; Review it with Ctrl+S.", 1},
      {SchemaAction::Truncate, "That change is already staged. Review it with Ctrl+S.", 1},
      {SchemaAction::Drop, "Staged: DROP TABLE \"main\".\"orders\"; Review it with Ctrl+S.", 2},
  };
  for (const auto& s : steps) {
    t.act(s.a, "orders");
    EXPECT_EQ(t.v.waitingToast(), s.toast);
    EXPECT_EQ(t.staged(), s.staged);
  }
  EXPECT_TRUE(t.oc->Changes->StagedDDL({"main", "orders"})[1].Destructive);
  // A view is dropped the way its engine drops views.
  t.act(SchemaAction::Drop, "big", kit::ItemKind::View);
  EXPECT_EQ(t.v.waitingToast(), "Staged: DROP VIEW \"main\".\"big\"; Review it with Ctrl+S.");
  // An item the schema no longer has: nothing happens.
  size_t tabs = t.oc->Tabs.size();
  t.act(SchemaAction::Open, "gone");
  t.act(SchemaAction::Drop, "gone");
  EXPECT_EQ(t.oc->Tabs.size(), tabs);
  EXPECT_EQ(t.oc->Changes->Len(), 3u);
}

TEST(MainStructure, SchemaTreeActionsOnRoutines) {
  Fixture t;
  using kit::SchemaAction;
  // Actions that make no sense for a routine do nothing.
  for (SchemaAction a : {SchemaAction::Preview, SchemaAction::Truncate, SchemaAction::Drop, SchemaAction::Pin})
    t.act(a, "total(a integer)", kit::ItemKind::Function);
  EXPECT_TRUE(t.oc->Tabs.empty());
  EXPECT_EQ(t.oc->Changes->Len(), 0u);
  // The routine of the schema the tree shows, not its namesake.
  t.v.conn(t.oc->ID()).tree.Schema = "other";
  t.act(SchemaAction::Open, "total(a integer)", kit::ItemKind::Function);
  ASSERT_EQ(t.oc->Tabs.size(), 1u);
  EXPECT_EQ(t.oc->ActiveTab()->Kind, app::TabFunction);
  EXPECT_EQ(t.oc->ActiveTab()->Function().Schema, "other");
  EXPECT_TRUE(t.oc->ActiveTab()->Function().Procedure);
  t.act(SchemaAction::Structure, "total(a integer)", kit::ItemKind::Function);
  EXPECT_EQ(t.oc->Tabs.size(), 1u);  // the open tab is activated
  t.act(SchemaAction::Open, "total(b text)", kit::ItemKind::Function);
  EXPECT_EQ(t.oc->Tabs.size(), 1u);
}

TEST(MainStructure, RefusalsAndTheTableMenu) {
  Fixture ro(true);
  ro.act(kit::SchemaAction::Drop, "orders");
  EXPECT_EQ(ro.v.waitingToast(), "Not staged: This connection is read-only, so its structure can't be changed.");
  EXPECT_EQ(ro.oc->Changes->Len(), 0u);

  Fixture t;
  t.v.stageActive(driver::DDLKind::Truncate);
  EXPECT_EQ(t.v.waitingToast(), "Open a table first.");
  t.v.Run("new-query");
  t.v.stageActive(driver::DDLKind::DropTable);
  EXPECT_EQ(t.v.waitingToast(), "Open a table first.");
  t.fx.app->OpenTable("main", "orders");
  t.v.stageActive(driver::DDLKind::DropTable);
  EXPECT_EQ(t.v.waitingToast(), "Staged: DROP TABLE \"main\".\"orders\"; Review it with Ctrl+S.");
  // A refusal of the dialect is worded as a sentence.
  driver::DDLOp op;
  op.Kind = driver::DDLKind::RenameColumn;
  op.Table = {"main", "orders"};
  op.Column = "status";
  auto [text, ok] = t.v.structurePart().stageMessage(t.oc, op);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(text.starts_with("Not staged: ")) << text;
  EXPECT_TRUE(text.ends_with(".")) << text;
}

TEST(MainStructure, RenameTableFromTheMenu) {
  Fixture t;
  t.v.RenameTable();  // no tab: nothing
  EXPECT_EQ(t.v.waitingToast(), "");
  t.fx.app->OpenTable("main", "orders");
  auto tab = t.oc->ActiveTab();
  t.v.RenameTable();  // the structure is not read yet: asked all the same
  EXPECT_EQ(tab->Mode, "structure");
  EXPECT_TRUE(t.v.conn(t.oc->ID()).tab(tab->ID).renameAsk);
}

// What the structure and function tabs say before there is anything to
// show: waiting for the read, no connection, a table gone from the schema.
TEST(MainStructure, WaitingAndMissingLines) {
  Fixture t;
  kit::testing::Driver d;
  d.size = {1100, 600};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  t.fx.app->OpenTable("main", "orders");
  auto tab = t.oc->ActiveTab();
  tab->Mode = "structure";
  t.oc->State = app::ConnFailed;  // nothing is read
  d.Run();
  EXPECT_TRUE(d.Find("Connect to see the structure of main.orders."));
  EXPECT_TRUE(d.Find("Reload structure", platform::Role::Button)->Disabled);
  EXPECT_TRUE(d.Find("main.orders"));  // the footer names the table
  EXPECT_TRUE(d.Find("Mode", platform::Role::Group));

  app::Structures::Of(*tab).structure = std::make_shared<app::Structure>();
  app::Structures::Of(*tab).structure->DDL.Err = Error("main.orders is not in the schema: it was dropped or renamed");
  d.Run();
  EXPECT_TRUE(d.Find("main.orders is not in the schema: it was dropped or renamed."));

  // A view: its structure shows, with edits blocked by the view's sentence.
  t.oc->State = app::ConnOpen;
  t.fx.app->OpenTable("main", "big");
  auto view = t.oc->ActiveTab();
  view->Mode = "structure";
  app::Structures::Of(*view).structure = std::make_shared<app::Structure>();
  app::Structures::Of(*view).structure->Table = std::make_shared<const driver::Table>(*t.oc->schema->Table({"main", "big"}));
  d.Run();
  d.Run();
  EXPECT_TRUE(d.Find("Structure of main.big", platform::Role::List));
  EXPECT_TRUE(d.Find("big is a view, so its columns and indexes can't be edited here. Change it with SQL in a Query tab."));
  EXPECT_FALSE(d.Find("Add column", platform::Role::Button));
  EXPECT_FALSE(t.v.conn(t.oc->ID()).tab(view->ID).structProps.Referrers);
  EXPECT_TRUE(d.Find("main.big \u00b7 view \u00b7 3 columns"));
  t.oc->State = app::ConnFailed;
  t.oc->Active = 0;

  t.oc->Tabs.push_back(std::make_shared<app::Tab>());
  auto fn = t.oc->Tabs.back();
  fn->Kind = app::TabFunction;
  fn->fn = {"main", "total", "a integer, b text", "integer", true};
  t.oc->Active = int(t.oc->Tabs.size()) - 1;
  d.Run();
  EXPECT_TRUE(d.Find("main.total(a integer, b text)"));
  EXPECT_TRUE(d.Find("procedure \u00b7 read only"));
  EXPECT_TRUE(d.Find("Connect to see the definition of total."));
  EXPECT_TRUE(d.Find("Reload definition", platform::Role::Button)->Disabled);
}

TEST(MainStructure, TheEditDialogsErrorGoesOnceTheValuesChange) {
  Fixture t;
  kit::testing::Driver d;
  d.size = {1100, 700};
  d.build = [&](platform::Frame& f) { return t.v(f); };
  t.fx.app->OpenTable("main", "orders");
  auto tab = t.oc->ActiveTab();
  tab->Mode = "structure";
  app::Structures::Of(*tab).structure = std::make_shared<app::Structure>();
  app::Structures::Of(*tab).structure->Table = std::make_shared<const driver::Table>(*t.oc->schema->Table({"main", "orders"}));
  tabView& tv = t.v.conn(t.oc->ID()).tab(tab->ID);
  d.Run();
  t.v.structurePart().structureEdit(t.oc, tab, tv, *app::Structures::Of(*tab).structure->Table, kit::EditAddColumn, "", false);
  d.Run();
  d.Run();
  ASSERT_TRUE(d.Find("Stage change", platform::Role::Button));
  d.Click("Stage change", platform::Role::Button);
  d.Run();
  ASSERT_NE(tv.editErr, "");
  EXPECT_TRUE(d.Find(tv.editErr)) << tv.editErr;
  const std::string said = tv.editErr;
  d.Run();
  EXPECT_TRUE(d.Find(said)) << "it stays while nothing changed";
  tv.edit.Values[0] = "coupon";  // typed into the Name field
  d.Run();
  d.Run();
  EXPECT_EQ(tv.edit.Values[0], "coupon");
  EXPECT_EQ(tv.editErr, "");
  EXPECT_FALSE(d.Find(said)) << "the error of the empty name is gone once a name is typed";
}

TEST(MainStructure, EditsCarriedOut) {
  Fixture t;
  t.fx.app->OpenTable("main", "orders");
  auto tab = t.oc->ActiveTab();
  tabView& tv = t.v.conn(t.oc->ID()).tab(tab->ID);
  const driver::Table& table = *t.oc->schema->Table({"main", "orders"});
  auto edit = [&](kit::StructureEditKind k, std::string name = {}, bool constraint = false) {
    t.v.structurePart().structureEdit(t.oc, tab, tv, table, k, name, constraint);
  };
  // Staged at once: SQLite plans what it can and refuses the rest.
  struct stageCase {
    kit::StructureEditKind k;
    const char* name;
    bool staged;
  };
  const stageCase cases[] = {
      {kit::EditDropColumn, "note", true},
      {kit::EditDropIndex, "orders_note", true},  // checked when it runs
      {kit::EditSetNotNull, "status", false},  // SQLite cannot change NOT NULL in place
  };
  size_t n = 0;
  for (const auto& c : cases) {
    edit(c.k, c.name);
    n += c.staged;
    EXPECT_EQ(t.oc->Changes->Len(), n) << int(c.k) << " " << t.v.waitingToast();
    EXPECT_EQ(t.v.waitingToast().starts_with("Staged: "), c.staged) << t.v.waitingToast();
  }
  // Dialogs open with their values.
  edit(kit::EditRenameColumn, "status");
  ASSERT_TRUE(tv.edit.Open);
  EXPECT_EQ(tv.edit.Values, std::vector<std::string>{"status"});
  EXPECT_EQ(std::any_cast<editTag>(tv.edit.Edit).kind, kit::EditRenameColumn);
  tv.editErr = "old";
  edit(kit::EditAddIndex);
  EXPECT_EQ(tv.edit.Values, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(tv.edit.Checks, std::vector<bool>{false});
  EXPECT_EQ(tv.editErr, "");
  tv.edit.Open = false;
  edit(kit::EditNextValue, "id");  // the counter has not been read: nothing opens
  EXPECT_FALSE(tv.edit.Open);
  // The review, one change unstaged, all discarded.
  edit(kit::EditReview);  // the review sheet's command: nothing staged or discarded
  EXPECT_EQ(t.oc->Changes->Len(), 2u);
  edit(kit::EditDropColumn, "status");
  ASSERT_EQ(t.oc->Changes->Len(), 3u);
  uint64_t ver = t.oc->Changes->Version();
  edit(kit::EditUnstage, t.oc->Changes->StagedDDL({"main", "orders"})[0].ID);
  EXPECT_EQ(t.oc->Changes->Len(), 2u);
  EXPECT_GT(t.oc->Changes->Version(), ver);
  edit(kit::EditUnstage, "no-such-change");
  EXPECT_EQ(t.oc->Changes->Len(), 2u);
  edit(kit::EditDiscard);
  EXPECT_EQ(t.oc->Changes->Len(), 0u);
  EXPECT_EQ(t.v.waitingToast(), "Discarded the structure changes staged for main.orders.");
}

}  // namespace
}  // namespace bexlune::ui::mainwin
