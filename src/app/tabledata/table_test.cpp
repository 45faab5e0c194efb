/*
 * Exercises the table tab code in two ways: directly on plain values, and through an app fixture
 * whose connection is not up. The paging tests feed hand-made pages into a row buffer with addPage
 * and check where loading ends, what is kept and whether the result counts as cut short. The query
 * tests treat a table query as a value: they compare two of them and derive new ones from a
 * clicked cell. The tab tests share one fixture that starts with a query tab at index 0, so their
 * tab counts and indexes build on that tab and on the order of the calls before them.
 */
#include "app/structures/records.h"
#include "app/tabledata/table.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/tabledata/overlay.h"
#include "app/tabledata/tabledata.h"
#include "app/structures/structures.h"
#include "base/override.h"

namespace bexlune::app {
namespace {

driver::Cell V(std::string s) { return driver::Cell::Of(std::move(s)); }

// Kind stays Int whatever the type text says, so two calls with different texts give columns that
// differ in DBType alone.
std::vector<driver::Column> oneColumn(std::string type = "int") {
  return {driver::Column{.Name = "id", .DBType = std::move(type), .Kind = driver::Kind::Int}};
}

// Reads a table of `total` rows page by page as the server would answer,
// until the buffer wants no further page; the reads made.
int readAll(Rows& r, int total, int pageSize) {
  int reads = 0;
  while (r.More()) {
    ++reads;
    const int from = r.Len();
    // The lower bound of 0 matters because n is cast to size_t below, where a negative count would
    // wrap to a huge page.
    const int n = std::max(0, std::min(pageSize, total - from));
    std::vector<driver::Row> page(static_cast<size_t>(n), driver::Row{V("x")});
    // The last argument says whether rows remain after this page. With 200000 rows in pages of
    // 10000, the 20th read starts at 190000 and 10000 > 10000 is false, so the table ends there;
    // with 250000 rows 60000 remain and it is true. A refused page ends the loop but is still
    // counted as a read.
    if (!addPage(r, oneColumn(), std::move(page), total - from > pageSize)) break;
  }
  return reads;
}

TEST(TablePages, TheRowLimit) {
  struct Case {
    int total, pageSize, reads, rows;
    bool truncated;
  };
  // The expected reads follow from the limit of 200000 rows: 666 pages of 300 give 199800, so the
  // 667th adds only 200. With pages of 7000, 28 reads give 196000 and the 29th is cut from 7000 to
  // 4000 rows; it was the table's last page, yet rows were lost, so it counts as truncated.
  const std::vector<Case> cases = {
      {250000, 10000, 20, 200000, true},   // the 20th page fills the tab: no 21st read
      {200000, 10000, 20, 200000, false},  // exactly the limit: complete
      {300000, 300, 667, 200000, true},    // the 667th page is cut to 200 rows
      {203000, 7000, 29, 200000, true},    // the last page, cut, still ends truncated
      {500, 500, 1, 500, false},
      {501, 500, 2, 501, false},
  };
  for (const auto& c : cases) {
    Rows r;
    // Set by hand because no load is started here; the loop in readAll runs only while More()
    // holds.
    r.more = true;
    r.Started = std::chrono::steady_clock::now();
    EXPECT_EQ(readAll(r, c.total, c.pageSize), c.reads) << c.total << "/" << c.pageSize;
    EXPECT_EQ(r.Len(), c.rows) << c.total << "/" << c.pageSize;
    EXPECT_EQ(r.Truncated(), c.truncated) << c.total << "/" << c.pageSize;
    EXPECT_FALSE(r.More());
    EXPECT_TRUE(r.open.empty());  // packed at the end
  }
}

TEST(TablePages, ColumnsThatChangeStopLoading) {
  const std::string want = "the table's columns changed while its rows were loading. Reload it";
  // Three ways to differ from the first page: another type text, a name in other letter case, and
  // no columns at all.
  for (const auto& next : std::vector<std::vector<driver::Column>>{
           oneColumn("bigint"), {driver::Column{.Name = "ID", .DBType = "int"}}, {}}) {
    Rows r;
    r.more = true;
    ASSERT_TRUE(addPage(r, oneColumn(), {{V("1")}}, true));
    auto st = addPage(r, next, {{V("2")}}, true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), want);
    // The refused page ends the loading as well, and the row from the first page stays in the
    // buffer.
    EXPECT_FALSE(r.More());
    EXPECT_EQ(r.Len(), 1);
  }
}

TEST(TableQueries, SameAndFiltered) {
  TableQuery a;
  EXPECT_FALSE(a.Filtered());
  a.Raw = true;
  // Text made up only of comments and blanks filters nothing, so it counts as no filter even in
  // raw mode.
  a.RawWhere = " -- nothing\n /* at all */ ";
  EXPECT_FALSE(a.Filtered());
  a.RawWhere = "id > 3";
  EXPECT_TRUE(a.Filtered());
  TableQuery b = a;
  b.Filters = {{"x", browse::Operator::Eq, "1", ""}};
  EXPECT_TRUE(a.Same(b));  // raw: filters are not compared
  b.Raw = false;
  EXPECT_FALSE(a.Same(b));
  a.Raw = false;
  a.Filters = b.Filters;
  a.RawWhere = "other";
  EXPECT_TRUE(a.Same(b));  // filters: raw texts are not compared
  b.Sort = {{"x", true}};
  EXPECT_FALSE(a.Same(b));
  // Both queries now sort by the same column and differ only in the flag, which is enough to make
  // them different.
  a.Sort = {{"x", false}};
  EXPECT_FALSE(a.Same(b));
}

TEST(TableQueries, FilterBy) {
  TableQuery q;
  q = *q.FilterBy("name", V(" padded"), false);
  ASSERT_EQ(q.Filters.size(), 1u);
  // A value with a leading blank is stored in quotes, while plain "b" below is stored bare.
  EXPECT_EQ(q.Filters[0].Value, "' padded'");
  q = *q.FilterBy("name", V("b"), false);  // including replaces the "=" filter
  ASSERT_EQ(q.Filters.size(), 1u);
  EXPECT_EQ(q.Filters[0].Value, "b");
  q = *q.FilterBy("name", V("b"), false);  // the same filter is not added twice
  EXPECT_EQ(q.Filters.size(), 1u);
  q = *q.FilterBy("grp", V("x"), true);
  // Excluding filters add up instead of replacing each other: "name" plus two on "grp" makes
  // three.
  q = *q.FilterBy("grp", V("y"), true);
  ASSERT_EQ(q.Filters.size(), 3u);
  EXPECT_EQ(q.Filters[2].Op, browse::Operator::Ne);
  q = *q.FilterBy("note", driver::Cell::NullCell(), false);
  EXPECT_EQ(q.Filters[3].Op, browse::Operator::IsNull);
  EXPECT_EQ(q.Filters[3].Value, "");
  // Excluding NULL is appended at index 4 and leaves the "=" filter on the same column in place.
  q = *q.FilterBy("name", driver::Cell::NullCell(), true);
  EXPECT_EQ(q.Filters[4].Op, browse::Operator::IsNotNull);
  // An including filter replaces an IS NULL on the same column.
  q = *q.FilterBy("note", V("n"), false);
  // The replacement happens in the same position, so index 3 changes its operator and the count
  // stays at five.
  EXPECT_EQ(q.Filters[3].Op, browse::Operator::Eq);
  EXPECT_EQ(q.Filters.size(), 5u);

  TableQuery raw;
  raw.Raw = true;
  raw.RawWhere = "/* only a comment */";
  auto ok = raw.FilterBy("id", V("1"), false);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->Raw);
  EXPECT_EQ(ok->RawWhere, "/* only a comment */");  // kept, ignored while Raw is clear
  // FilterBy returned a changed copy, so raw itself still has Raw set and a text that really
  // filters is enough to be refused.
  raw.RawWhere = "id > 1";
  EXPECT_EQ(raw.FilterBy("id", V("1"), false).error().Message(),
            "a raw WHERE is in force: switch back to row filters to filter by a value");
}

TEST(TableNames, QuotingByEngine) {
  struct Case {
    std::string engine, schema, name, want;
  };
  // Names are quoted only where needed: upper case, reserved words, a leading digit or a quote
  // character, which is doubled inside the quotes. Schema and name are judged separately, and an
  // empty schema adds no prefix.
  for (const auto& c : std::vector<Case>{{"postgres", "public", "orders", "public.orders"},
                                         {"postgres", "", "Orders", "\"Orders\""},
                                         {"postgres", "", "user", "\"user\""},
                                         {"postgres", "My \"S\"", "t$1", "\"My \"\"S\"\"\".t$1"},
                                         {"postgres", "", "1st", "\"1st\""},
                                         {"mysql", "shop", "order", "shop.`order`"},
                                         {"mariadb", "", "a`b", "`a``b`"},
                                         {"sqlite", "", "plain", "plain"}})
    EXPECT_EQ(TableName(c.engine, c.schema, c.name), c.want) << c.name;
  driver::Table t;
  // A table whose Kind is left empty counts as an ordinary table.
  EXPECT_TRUE(CanBeReferenced(&t));
  t.Kind = "partitioned table";
  EXPECT_TRUE(CanBeReferenced(&t));
  t.Kind = "view";
  EXPECT_FALSE(CanBeReferenced(&t));
  EXPECT_FALSE(CanBeReferenced(nullptr));
}

// ---- the App's tab operations without a server ----

struct IdleApp {
  testutil::AppFixture f;
  // Declared after the fixture, so it is released before the fixture is destroyed.
  std::shared_ptr<OpenConn> oc;
  IdleApp() {
    oc = f.app->AddIdle(testutil::SQLiteProfile("/nowhere.db"));
    f.app->NewQueryTab();
  }
};

TEST(TableTabs, ModesAndStructureTabs) {
  IdleApp a;
  auto& app = *a.f.app;
  app.OpenTable("main", "items");
  auto data = a.oc->ActiveTab();
  ASSERT_EQ(data->Mode, "data");
  // Unknown modes and an empty one leave the tab's mode as it was.
  for (std::string mode : {"grid", "data", ""}) {
    app.Structures().SetMode(data, mode);
    EXPECT_EQ(data->Mode, "data");
  }
  app.Structures().SetMode(a.oc->Tabs[0], "structure");  // a query tab
  EXPECT_EQ(a.oc->Tabs[0]->Mode, "");
  app.Structures().SetMode(data, "structure");
  EXPECT_EQ(data->Mode, "structure");
  app.Structures().SetMode(data, "data");

  // Opening the structure of a table whose data tab is open turns that tab.
  app.SetActiveTab(0);
  // Tab 0 was made active first, so the checks show both that no second tab is added and that the
  // existing one is brought to the front.
  app.Structures().OpenStructure("main", "items");
  EXPECT_EQ(a.oc->Tabs.size(), 2u);
  EXPECT_EQ(a.oc->ActiveTab(), data);
  EXPECT_EQ(data->Mode, "structure");
  app.Structures().OpenStructure("main", "other");
  EXPECT_EQ(a.oc->Tabs.size(), 3u);
  EXPECT_EQ(a.oc->ActiveTab()->Mode, "structure");
  // Nothing loads while the connection is not open.
  EXPECT_FALSE(app::Structures::Of(*a.oc->ActiveTab()).Structure());

  driver::Function fn{"main", "f", "x int", "int", false};
  app.Structures().OpenFunction(fn);
  // The argument text is part of a function's identity: "f" without arguments gets a tab of its
  // own, and the third call returns to the first one. Three tabs plus two make five.
  app.Structures().OpenFunction(driver::Function{"main", "f", "", "int", false});
  app.Structures().OpenFunction(fn);
  EXPECT_EQ(a.oc->Tabs.size(), 5u);
  EXPECT_EQ(a.oc->ActiveTab()->Function(), fn);
}

TEST(TableTabs, RefusalsWhileNotConnected) {
  IdleApp a;
  auto& app = *a.f.app;
  auto loose = std::make_shared<Tab>();
  loose->Kind = TabKind::Table;
  EXPECT_EQ(app.TableData().SetQuery(loose, {}).error().Message(), "no such table tab");
  // The reverse of the case above: this tab belongs to a connection but is a query tab. Both get
  // the same refusal.
  EXPECT_EQ(app.TableData().SetQuery(a.oc->Tabs[0], {}).error().Message(), "no such table tab");
  EXPECT_EQ(app.TableData().OpenLink(RowLink{{"main", "t"}, {}, ""}).error().Message(), "the connection is not up");
  EXPECT_EQ(app.Structures().StageEdit(a.oc, driver::DDLOp{}).error().Message(),
            "the connection is not up: reconnect to change its structure");
  // A query tab yields an empty WHERE text rather than an error, and the request for a count below
  // is ignored without creating one.
  EXPECT_EQ(*app.TableData().Where(a.oc->Tabs[0], {}), "");
  app.TableData().CountRows(a.oc->Tabs[0]);
  EXPECT_FALSE(app::TableData::Of(*a.oc->Tabs[0]).count);

  app.OpenTablePreview("main", "t");
  auto preview = a.oc->ActiveTab();
  ASSERT_TRUE(preview->preview);
  TableQuery q;
  q.Sort = {{"id", false}};
  ASSERT_TRUE(app.TableData().SetQuery(preview, q));  // a different query keeps a preview tab
  EXPECT_FALSE(preview->preview);
  EXPECT_EQ(app::TableData::Of(*preview).QueryVersion(), 1);

  a.oc->Profile.ReadOnly = true;
  EXPECT_EQ(a.oc->RelationBlock(), "This connection is read-only, so its structure can't be changed.");
  // No table is needed for this answer: on a read-only connection a null one gets the same reason.
  EXPECT_EQ(a.oc->StructureBlock(nullptr), "This connection is read-only, so its structure can't be changed.");
}

}  // namespace
}  // namespace bexlune::app
