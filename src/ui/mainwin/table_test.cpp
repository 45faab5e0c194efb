// The table tab without a window: automatic loading's distance, the
// footer's row text, the banners in their order, the grid's columns and
// pins; and, over a real SQLite file, filtering by a cell from the grid's
// cell menu, the cell menu by row state, following a key, the filter
// editor's toggle and adding a row.

#include "app/tabledata/overlay.h"
#include "ui/mainwin/table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/app_test_util.h"
#include "app/tabledata/tabledata.h"
#include "base/override.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {
namespace {

using app::testutil::AppFixture;

// The fifth is cut to whole rows and then held between 10 and 100. A page of 49 gives 9 and is
// raised to 10, and a page of 1 gives 0 and is raised the same way. A page of 1000 gives 200 and
// is lowered to 100. An unset page counts as 500, whose fifth is exactly the upper bound.
TEST(TableDataTab, LoadAheadIsAFifthOfAPageWithinBounds) {
  struct Case {
    int page, want;
  } cases[] = {{100, 20}, {250, 50}, {500, 100}, {0, 100}, {1000, 100}, {5000, 100}, {49, 10}, {1, 10}};
  for (const Case& c : cases) EXPECT_EQ(loadAhead(c.page), c.want) << c.page;
}

// Makes one-column rows whose text is their index, with no error set and no load running. The
// tests below set those states on the result by hand.
std::shared_ptr<app::Rows> someRows(int n) {
  std::vector<driver::Row> rows;
  for (int i = 0; i < n; i++) rows.push_back({{false, std::to_string(i)}});
  return app::Rows::NewRows({{"id", "integer", driver::Kind::Int}}, std::move(rows));
}

// The cases hold raw pointers, so the shared pointers above them must live until the loop is done.
// The null case stands for a tab that has no rows object yet and gives empty text, not "No rows".
TEST(TableDataTab, LoadedText) {
  auto none = someRows(0);
  auto many = someRows(1234);
  auto failed = someRows(0);
  failed->err = Error("no such table");
  auto stopped = someRows(0);
  // The cancel error is told apart from other errors: the same empty rows read "Stopped" here and
  // "Failed" above.
  stopped->err = ErrCanceled;
  auto loading = someRows(0);
  loading->loading = true;
  // Loading with rows already in keeps their range and adds a suffix, while loading with none
  // shows only the loading text. This case also passes the filtered flag, which changes the
  // wording only when no rows are left.
  auto more = someRows(1234);
  more->loading = true;
  struct Case {
    const app::Rows* rows;
    bool filtered;
    std::string want;
  } cases[] = {
      {nullptr, false, ""},
      {none.get(), false, "No rows"},
      {none.get(), true, "No rows match the filters"},
      {failed.get(), false, "Failed"},
      {stopped.get(), false, "Stopped"},
      {loading.get(), false, "Loading\u2026"},
      {many.get(), false, "Rows 1\u20131,234 loaded"},
      {more.get(), true, "Rows 1\u20131,234 loaded \u00b7 loading more\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(loaded(c.rows, c.filtered), c.want) << c.want;
}

// Builds a table description without a database. The key names decide which columns count as key
// columns, and a kind of "view" makes the rows read-only, while the empty default leaves them
// editable.
std::shared_ptr<const driver::Table> people(std::vector<std::string> key, std::string kind = "") {
  auto t = std::make_shared<driver::Table>();
  t->Ref = {"main", "people"};
  t->Kind = kind;
  t->Columns = {{.Name = "id"}, {.Name = "name"}};
  t->PrimaryKey = std::move(key);
  return t;
}

// Each case starts from a healthy editable tab with three rows and breaks only what it names. The
// wanted banners are compared as a list, so a wrong order fails as surely as a missing banner.
TEST(TableDataTab, BannersInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(app::Tab&)> set;
    bool profileReadOnly;
    std::string notice;
    std::vector<std::pair<BannerKind, std::string>> want;
  } cases[] = {
      {"nothing", [](app::Tab&) {}, false, "", {}},
      {"tab error stops the rest",
       [](app::Tab& t) {
         t.err = Error("table main.gone is not in the schema");
         // Dropping the rows makes tableBanners work with a null rows pointer. The tab error then
         // stands in for the load banners, but the notice still follows it.
         t.rows.reset();
       },
       false,
       "Refused.",
       {{BannerKind::TabError, "table main.gone is not in the schema."}, {BannerKind::Notice, "Refused."}}},
      {"a view is read-only",
       [](app::Tab& t) { app::TableData::Of(t).edit = std::make_shared<app::EditableTable>(people({"id"}, "view"), t.rows, std::make_shared<app::Changes>(), false); },
       false,
       "",
       {{BannerKind::ReadOnly, "This is a view, so its rows can't be edited here."}}},
      {"a read-only profile shows no read-only banner",
       [](app::Tab& t) { app::TableData::Of(t).edit = std::make_shared<app::EditableTable>(people({"id"}), t.rows, std::make_shared<app::Changes>(), true); },
       true,
       "",
       {}},
      {"cancelled load",
       [](app::Tab& t) { t.rows->err = ErrCanceled; },
       false,
       "",
       {{BannerKind::Stopped, "Stopped: the statement was cancelled on the server."}}},
      {"failed load with rows, then the limit, the count and the notice",
       [](app::Tab& t) {
         // Because three rows are already loaded, the error counts as a failure to load more. The
         // same kind of error on an empty tab gives LoadFailed, as checked after the loop.
         t.rows->err = Error("connection reset");
         // The banner's number is the limit for one tab and not the count of loaded rows, so it
         // reads 200,000 although this tab holds three.
         t.rows->truncated = true;
         app::TableData::Of(t).count = std::make_shared<app::tabCount>();
         app::TableData::Of(t).count->err = Error("timeout");
       },
       false,
       "Dismiss me.",
       {{BannerKind::MoreFailed, "Could not load more rows: connection reset"},
        {BannerKind::Limit, "200,000 rows loaded, the most one tab keeps. Add a filter to see the rest."},
        {BannerKind::CountFailed, "Could not count the rows: timeout"},
        {BannerKind::Notice, "Dismiss me."}}},
      {"a cancelled count shows no banner",
       [](app::Tab& t) {
         // A cancelled count stays silent, unlike a cancelled load, which gets the Stopped banner.
         app::TableData::Of(t).count = std::make_shared<app::tabCount>();
         app::TableData::Of(t).count->err = ErrCanceled;
       },
       false,
       "",
       {}},
  };
  for (const Case& c : cases) {
    app::Tab tab;
    tab.Kind = app::TabTable;
    tab.rows = someRows(3);
    // The overlay must be in place before the case's own step runs, since two cases replace it
    // with one for a view or for a read-only profile.
    app::TableData::Of(tab).edit = std::make_shared<app::EditableTable>(people({"id"}), tab.rows, std::make_shared<app::Changes>(), false);
    c.set(tab);
    std::vector<std::pair<BannerKind, std::string>> got;
    for (const TableBanner& b : tableBanners(tab, c.profileReadOnly, c.notice)) got.emplace_back(b.Kind, b.Text);
    EXPECT_EQ(got, c.want) << c.name;
  }
  app::Tab empty;
  empty.rows = someRows(0);
  empty.rows->err = Error("permission denied for table people");
  app::TableData::Of(empty).edit = std::make_shared<app::EditableTable>(people({"id"}), empty.rows, std::make_shared<app::Changes>(), false);
  // A SQLite file's statement is interrupted here, by no server.
  app::Tab local;
  local.Kind = app::TabTable;
  local.rows = someRows(3);
  local.rows->err = ErrCanceled;
  app::TableData::Of(local).edit =
      std::make_shared<app::EditableTable>(people({"id"}), local.rows, std::make_shared<app::Changes>(), false);
  // The last argument marks the tab as local, which drops "on the server" from the text of the
  // same cancel error.
  auto l = tableBanners(local, false, "", true);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Text, "Stopped: the statement was cancelled.");
  auto b = tableBanners(empty, false, "");
  // The size is asserted first so that reading the first banner can't go past the end of an empty
  // list.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Kind, BannerKind::LoadFailed);
  EXPECT_EQ(b[0].Action, "") << "nothing loaded: no Load again";
}

// With an empty setting only a one-column key is pinned, so a key of id and name gives no pins.
// "all" pins both of them and "none" pins nothing, even for a single key.
TEST(TableDataTab, ColumnsMarkKeysAndSeedPins) {
  struct Case {
    std::vector<std::string> key;
    std::string setting;
    std::vector<std::string> pins;
  } cases[] = {
      {{"id"}, "", {"id"}},
      {{"id", "name"}, "", {}},
      {{"id", "name"}, "all", {"id", "name"}},
      {{"id"}, "none", {}},
  };
  for (const Case& c : cases) {
    // The rows carry columns but no data, which is enough here: the grid's columns don't depend on
    // any row being loaded.
    auto rows = app::Rows::NewRows({{"id", "integer", driver::Kind::Int}, {"name", "text", driver::Kind::Text}}, {});
    app::EditableTable et(people(c.key), rows, std::make_shared<app::Changes>(), false);
    std::vector<std::string> pins;
    auto cols = tableColumns(et, &pins, c.setting);
    ASSERT_EQ(cols.size(), 2u);
    // The key mark doesn't follow the pin setting. Since id is in each case's key, the first
    // column is marked even under "none", and name is marked only when the key has two columns.
    EXPECT_TRUE(cols[0].Key);
    EXPECT_EQ(cols[1].Key, c.key.size() == 2);
    EXPECT_EQ(pins, c.pins) << c.setting << " " << c.key.size();
  }
}

// ---------------------------------------------------------------------------
// Over a real SQLite file.

std::string shop(const std::string& dir) {
  std::string path = dir + "/shop.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE groups (id INTEGER PRIMARY KEY, title TEXT);"
      "INSERT INTO groups VALUES (1, 'staff'), (2, 'guests');"
      "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT, grp INTEGER REFERENCES groups(id));"
      "INSERT INTO people VALUES (1, 'Ada', NULL, 1), (2, 'Grace', 'x', 2), (3, 'Linus', 'y', 1);"
      "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('a');";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the path is returned, so the app opens the finished file through a connection of
  // its own.
  sqlite3_close(db);
  return path;
}

// Runs the whole view over the shop file without a window. Members are destroyed in reverse order,
// so the view goes before the app whose models it uses. The build callback captures this, so a
// Shop must stay where it was made and not be copied or moved.
struct Shop {
  AppFixture fx;
  View v;
  kit::testing::Driver d;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> tab;

  Shop() {
    v.Use(ModelsOf(*fx.app));
    auto c = app::testutil::Connect(*fx.app, app::testutil::SQLiteProfile(shop(fx.dir.Path())));
    oc = fx.app->Open(c);
    auto s = c->Schema(Context::Background(), false);
    EXPECT_TRUE(s);
    // The schema is loaded and stored on the connection before the table is opened, so the people
    // table can be looked up from the first frame on.
    oc->schema = std::make_shared<const driver::Schema>(*s);
    d.size = {1200, 700};
    d.build = [this](platform::Frame& f) { return v(f); };
    fx.app->OpenTable("main", "people");
    tab = oc->ActiveTab();
    settle();
  }
  // Follows the active tab, as filters() does, while the tab member stays on people. After a test
  // opens another table the two no longer mean the same tab.
  tabView& tv() { return v.conn(oc->ID()).tab(oc->ActiveTab()->ID); }
  // Frames until the active tab's rows are in.
  void settle() {
    d.Run();
    // The active tab is looked up again on each pass, because the step before may have switched
    // tabs.
    fx.Until([&] {
      auto t = oc->ActiveTab();
      return t && t->rows && !t->rows->Loading();
    });
    // Two frames follow the wait, so what the first works out from the new rows is there for the
    // second to show.
    d.Run();
    d.Run();
  }
  // Leaves separators out but keeps disabled items, so a label in the list doesn't prove the item
  // can be chosen.
  std::vector<std::string> labels(const std::vector<grid::GridMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
      if (!i.Separator) out.push_back(i.Label);
    return out;
  }
  // The result points into the given vector, which must outlive it, and is null when no label
  // matches exactly.
  const grid::GridMenuItem* item(const std::vector<grid::GridMenuItem>& items, std::string_view label) {
    for (const auto& i : items)
      if (i.Label == label) return &i;
    return nullptr;
  }
  // Chooses a cell menu item, as the pointer would, and lets the view act.
  void choose(int row, int col, std::string_view label) {
    auto items = tv().grid.CellMenu(row, col);
    const grid::GridMenuItem* it = item(items, label);
    // A failed assertion leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(it, nullptr) << label;
    tv().grid.ChooseMenu(*it);
    d.Run();
    settle();
  }
  // Joins column, operator and value with spaces. An operator without a value leaves a trailing
  // space, which is why the tests expect "note IS NULL " with one at the end.
  std::vector<std::string> filters() {
    std::vector<std::string> out;
    for (const auto& f : app::TableData::Of(*oc->ActiveTab()).query.Filters) out.push_back(f.Column + " " + std::string(browse::String(f.Op)) + " " + f.Value);
    return out;
  }
};

TEST(TableTabSQLite, FilterByCellFromTheCellMenu) {
  Shop s;
  ASSERT_EQ(s.tab->rows->Len(), 3);
  EXPECT_NE(s.d.Find("Rows 1\u20133 loaded"), nullptr);
  // NULL: "IS NULL"; excluding it: "IS NOT NULL" replaces nothing, it adds.
  s.choose(0, 2, "Filter by NULL");
  EXPECT_EQ(s.filters(), (std::vector<std::string>{"note IS NULL "}));
  // The version is kept to show that repeating the filter is not a new query. The repeat can use
  // row 0 again, because Ada is the only person with a NULL note and so the only row left.
  int64_t ver = app::TableData::Of(*s.tab).queryVersion;
  s.choose(0, 2, "Filter by NULL");
  EXPECT_EQ(app::TableData::Of(*s.tab).queryVersion, ver) << "the same filter twice changes nothing";
  EXPECT_EQ(s.tv().notice, "");
  s.choose(0, 1, "Exclude \"Ada\"");
  EXPECT_EQ(s.filters(), (std::vector<std::string>{"note IS NULL ", "name != Ada"}));
  // Both filters must hold at once: the first leaves only Ada and the second takes her out.
  EXPECT_EQ(s.tab->rows->Len(), 0);
  EXPECT_NE(s.d.Find("No rows match the filters"), nullptr);
  // A staged value is refused with its reason.
  ASSERT_TRUE(s.fx.app->TableData().SetQuery(s.tab, {}));
  s.settle();
  ASSERT_TRUE(app::TableData::Of(*s.tab).edit->Set(1, 1, driver::Cell::Of("Grace H.")));
  s.d.Run();
  auto items = s.tv().grid.CellMenu(1, 1);
  EXPECT_EQ(s.item(items, "Filter by \"Grace H.\""), nullptr) << "no filter items for a staged value";
  // A raw WHERE in force turns the items off with the reason under them.
  app::TableQuery raw;
  raw.Raw = true;
  // This condition matches all three people, so row 0 is still Ada and her label can be looked up.
  raw.RawWhere = "id > 0";
  ASSERT_TRUE(s.fx.app->TableData().SetQuery(s.tab, raw));
  s.settle();
  items = s.tv().grid.CellMenu(0, 1);
  const grid::GridMenuItem* keep = s.item(items, "Filter by \"Ada\"");
  ASSERT_NE(keep, nullptr);
  // The item is kept but disabled, and the reason is a menu item of its own, found by its label.
  EXPECT_FALSE(keep->Enabled);
  EXPECT_NE(s.item(items, "Not with a raw WHERE: switch to row filters first"), nullptr);
  s.v.FilterByCell(false);
  EXPECT_TRUE(s.tv().notice == "Choose a cell first." ||
              s.tv().notice == "A raw WHERE is in force: switch back to row filters to filter by a value.")
      << s.tv().notice;
}

TEST(TableTabSQLite, CellMenuByRowState) {
  Shop s;
  // This reference doesn't keep the overlay alive, and a reload gives the tab a new one. It is
  // used only before the first choose(), and the last check fetches the overlay again.
  auto& et = *app::TableData::Of(*s.tab).edit;
  ASSERT_TRUE(et.Set(1, 1, driver::Cell::Of("Grace H.")));
  ASSERT_TRUE(et.Delete({2}));
  // Now each row has its own state: 0 is untouched, 1 has a staged value, 2 is staged for deletion
  // and the new row comes after the loaded ones.
  auto added = et.Insert();
  ASSERT_TRUE(added);
  s.d.Run();
  const std::string open = "Open " + et.Links(0, 3).at(0).Label;
  // The overlay still gives a link for the row staged for deletion, or at(0) would throw. The case
  // for row 2 then shows that the cell menu leaves that link out.
  const std::string openLinus = "Open " + et.Links(2, 3).at(0).Label;
  struct Case {
    int row, col;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {0, 3, {open, "Edit cell", "Set NULL", "Duplicate row", "Delete row"},
       {"Restore row", "Discard changes to row", "Set to default"}},
      {0, 1, {"Filter by \"Ada\"", "Exclude \"Ada\""}, {"Discard changes to row"}},
      {1, 1, {"Discard changes to row", "Delete row"}, {"Restore row"}},
      {2, 3, {"Restore row", "Edit cell", "Set NULL"}, {"Delete row", openLinus}},
      {*added, 1, {"Set to default", "Discard changes to row"}, {"Restore row", "Filter by NULL"}},
  };
  for (const Case& c : cases) {
    auto got = s.labels(s.tv().grid.CellMenu(c.row, c.col));
    for (const auto& h : c.has) EXPECT_NE(std::find(got.begin(), got.end(), h), got.end()) << c.row << " has " << h;
    for (const auto& l : c.lacks) EXPECT_EQ(std::find(got.begin(), got.end(), l), got.end()) << c.row << " lacks " << l;
  }
  // With a new row staged, the end of the rows loads nothing by itself.
  EXPECT_EQ(s.tab->rows->Len(), 3);
  // Restore through the grid's request.
  s.choose(2, 1, "Restore row");
  EXPECT_NE(app::TableData::Of(*s.tab).edit->State(2), app::RowDeleted);
}

TEST(TableTabSQLite, FollowingAKeyOpensTheOtherTable) {
  Shop s;
  auto links = app::TableData::Of(*s.tab).edit->Links(0, 3);
  ASSERT_EQ(links.size(), 1u);
  s.choose(0, 3, "Open " + links[0].Label);
  auto t = s.oc->ActiveTab();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Table.Name, "groups");
  // Ada's grp is 1, so only the group with that id is loaded, not both groups.
  ASSERT_EQ(t->rows->Len(), 1);
  EXPECT_EQ(t->rows->Cell(0, 1).Text, "staff");
}

TEST(TableTabSQLite, FilterEditorToggleAndAddRow) {
  Shop s;
  s.v.ToggleFilters();
  EXPECT_TRUE(s.tv().strip.Editing());
  s.d.Run();
  s.d.Run();
  EXPECT_NE(s.d.Find("Edit filter", platform::Role::Dialog), nullptr);
  s.v.ToggleFilters();
  EXPECT_FALSE(s.tv().strip.Editing());
  // Adding a row from the menu puts the cursor on it.
  s.v.AddRow();
  // The loaded rows are 0 to 2, so the staged row is 3.
  EXPECT_EQ(s.tv().grid.Cursor, 3);
  EXPECT_EQ(app::TableData::Of(*s.tab).edit->Inserted(), 1);
}

TEST(TableTabSQLite, PinsHeaderMenuGripAndCopyAs) {
  Shop s;
  grid::DataGridState& g = s.tv().grid;
  EXPECT_TRUE(g.Sticks(0)) << "the one-column key is pinned at first";
  EXPECT_EQ(s.labels(g.HeaderMenu(0)), (std::vector<std::string>{"Unpin column"}));
  auto pin = g.HeaderMenu(1);
  ASSERT_EQ(s.labels(pin), (std::vector<std::string>{"Pin column"}));
  g.ChooseMenu(pin[0]);
  s.d.Run();
  EXPECT_TRUE(g.Sticks(1));
  // The grip: a drag widens its column by the distance, a double click fits.
  const float was = g.ColumnWidth(2);
  platform::Vec2 at = g.GripRect(2).Center();
  s.d.Run({platform::Event::Move(at.X, at.Y), platform::Event::Down(at.X, at.Y)});
  s.d.Run({platform::Event::Move(at.X + 40, at.Y)});
  s.d.Run({platform::Event::Up(at.X + 40, at.Y)});
  EXPECT_EQ(g.ColumnWidth(2), was + 40);
  // The grip moved with the column's edge, so its place has to be read again before the double
  // click.
  at = g.GripRect(2).Center();
  // Both clicks go into one frame at the same point, so they count as a double click and not as
  // another drag.
  s.d.Run({platform::Event::Move(at.X, at.Y), platform::Event::Down(at.X, at.Y), platform::Event::Up(at.X, at.Y),
           platform::Event::Down(at.X, at.Y), platform::Event::Up(at.X, at.Y)});
  s.d.Run();
  EXPECT_LT(g.ColumnWidth(2), was + 40) << "fitted to its short values";
  // "Copy as": four formats; UPDATE statements only where a key names rows.
  ASSERT_EQ(g.CopyAs.size(), 4u);
  // Off holds the reason a format can't be used, and empty means it can. The people table has a
  // key, so its UPDATE format is open.
  EXPECT_EQ(g.CopyAs[3].Off, "");
  s.fx.app->OpenTable("main", "notes");
  s.settle();
  auto& notes = s.tv().grid;
  ASSERT_EQ(notes.CopyAs.size(), 4u);
  EXPECT_NE(notes.CopyAs[3].Off, "") << "a table without a key can't give UPDATE statements";
  EXPECT_FALSE(notes.Editable) << "nor be edited in place";
  EXPECT_NE(s.d.Find("Read-only"), nullptr);
}

TEST(TableTabSQLite, TheRowLimitBanner) {
  // Set before Shop is made, because Shop's constructor already loads the rows. With three people
  // in the file, a limit of 2 cuts the load short.
  Override limit(app::TabRowLimit, 2);
  Shop s;
  ASSERT_TRUE(s.tab->rows->Truncated());
  EXPECT_NE(s.d.Find("2 rows loaded, the most one tab keeps. Add a filter to see the rest."), nullptr);
  EXPECT_FALSE(s.tab->rows->More() && !s.tab->rows->Loading() && s.tab->rows->Len() > 2) << "nothing past the limit";
}

}  // namespace
}  // namespace bexlune::ui::mainwin
