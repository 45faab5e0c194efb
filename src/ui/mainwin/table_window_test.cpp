// The table tab for real, under the virtual display, against the test
// servers' PostgreSQL and MariaDB: a table opened, scrolled past its first
// page (the next page loads ahead), sorted by a header click, filtered by a
// cell from the cell menu, chips added and edited in the filter editor, a
// raw WHERE refused, and a foreign key followed to the other table; with
// screenshots in both themes.

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/tabledata/tabledata.h"
#include "app/connecting/connecting.h"
#include "testing/servers.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {
namespace {

using platform::Role;

enum class Eng { PG, Maria };

struct Gallery {
  View* v = nullptr;
  platform::Element operator()(platform::Frame& f) { return (*v)(f); }
};

class TableWindow : public kit::testing::GalleryWindowTest<Gallery>, public ::testing::WithParamInterface<Eng> {
 protected:
  void SetUp() override {
    const std::string pid = std::to_string(::getpid());
    conn::Profile profile;
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      profile = app::testutil::PgProfile();
      schema = "bx34_" + pid;
      prefix = schema + ".";
    } else {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
      profile = app::testutil::MariaProfile();
      prefix = "bx34_" + pid + "_";
    }
    auto c = app::testutil::Connect(*fx.app, profile);
    ASSERT_TRUE(c);
    oc = fx.app->Open(c);
    ASSERT_TRUE(fx.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
    drop();
    const bool pg = GetParam() == Eng::PG;
    std::vector<std::string> setup;
    if (pg) setup.push_back("CREATE SCHEMA " + schema);
    setup.push_back("CREATE TABLE " + prefix + "teams (id INTEGER PRIMARY KEY, title VARCHAR(40))");
    setup.push_back("INSERT INTO " + prefix + "teams VALUES (1, 'Platform'), (2, 'Storage'), (3, 'Clients')");
    setup.push_back("CREATE TABLE " + prefix + "people (id INTEGER PRIMARY KEY, name VARCHAR(40), note VARCHAR(40), team INTEGER REFERENCES " +
                    prefix + "teams(id))");
    std::string series = pg ? "generate_series(1, 1200) g" : "seq_1_to_1200";
    std::string n = pg ? "g" : "seq";
    std::string name = pg ? "'person ' || lpad(" + n + "::text, 4, '0')" : "CONCAT('person ', LPAD(" + n + ", 4, '0'))";
    setup.push_back(fmt::format("INSERT INTO {}people SELECT {g}, {name}, CASE WHEN {g} % 7 = 0 THEN NULL ELSE 'n' END, "
                                "1 + {g} % 3 FROM {series}",
                                prefix, fmt::arg("g", n), fmt::arg("name", name), fmt::arg("series", series)));
    for (const auto& sql : setup) ASSERT_TRUE(app::testutil::Exec(*oc, sql)) << sql;
    auto s = oc->Conn->Schema(Context::Background(), true);
    ASSERT_TRUE(s) << s.error().Message();
    oc->schema = std::make_shared<driver::Schema>(std::move(*s));
    auto st = fx.app->Settings();
    st.PageSize = 500;
    fx.app->SetSettings(st);
    v.Use(ModelsOf(*fx.app));
    g.v = &v;
    grid::gridAccessTree = true;  // the cells' own boxes, for the changed-cell marker
    Open(std::string("table_tab_") + (pg ? "pg" : "maria"), 1280, 760);
  }
  void TearDown() override {
    grid::gridAccessTree = false;
    if (oc && oc->Conn) drop();
    kit::testing::GalleryWindowTest<Gallery>::TearDown();
  }
  void drop() {
    if (GetParam() == Eng::PG) {
      (void)app::testutil::Exec(*oc, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");  // clean-up: may be gone already
      return;
    }
    (void)app::testutil::Exec(*oc, "DROP TABLE IF EXISTS " + prefix + "people");  // clean-up: may be gone already
    (void)app::testutil::Exec(*oc, "DROP TABLE IF EXISTS " + prefix + "teams");  // clean-up: may be gone already
  }
  driver::TableRef ref(const std::string& name) {
    const std::string want = GetParam() == Eng::PG ? name : prefix + name;
    for (const auto& tb : oc->schema->Tables)
      if (tb.Ref.Name == want && (GetParam() != Eng::PG || tb.Ref.Schema == schema)) return tb.Ref;
    ADD_FAILURE() << "no table " << want;
    return {};
  }
  // Frames and posted results until the active tab's rows are in.
  void loaded() {
    Settle();
    ASSERT_TRUE(fx.Until([&] {
      auto t = oc->ActiveTab();
      return t && t->rows && !t->rows->Loading();
    }));
    // The model's posts ran here, not through the window host, which
    // redraws after each: ask for the frame it would draw.
    win->Redraw();
    Settle();
    Settle();
  }
  tabView& tv() { return v.conn(oc->ID()).tab(oc->ActiveTab()->ID); }
  // A right click on a cell, then a press on a menu item by its label.
  void cellMenu(int row, int col, std::string_view item) {
    platform::Rect r = tv().grid.CellRect(row, col);
    ASSERT_GT(r.W, 0) << "cell " << row << "," << col << " not on screen";
    auto c = r.Center();
    win->Inject(platform::Event::Move(c.X, c.Y));
    win->Inject(platform::Event::Down(c.X, c.Y, 1));
    win->Inject(platform::Event::Up(c.X, c.Y, 1));
    Settle();
    Press(item, Role::MenuItem);
  }
  std::string cell(int row, int col) { return oc->ActiveTab()->rows->Cell(row, col).Text; }

  app::testutil::AppFixture fx;
  View v;
  std::shared_ptr<app::OpenConn> oc;
  std::string schema, prefix;
};

TEST_P(TableWindow, BrowseFilterSortAndFollow) {
  auto people = ref("people");
  fx.app->OpenTable(people.Schema, people.Name);
  loaded();
  auto tab = oc->ActiveTab();
  ASSERT_EQ(tab->rows->Len(), 500);
  Shot("loaded");
  ASSERT_NE(win->Find("Rows 1\u2013500 loaded"), nullptr);
  ASSERT_NE(win->Find("Add filter", Role::Button), nullptr);
  Shot("loaded");

  // Copy as CSV from the Table menu: the model's copy of the chosen rows.
  tv().grid.Selection.AddRange(0, 1);
  v.CopyAsCSV();
  win->Redraw();
  Settle();
  EXPECT_EQ(v.lastToast(), "Copied 2 rows as CSV");
  // Rows chosen without columns copy the cursor's column.
  EXPECT_EQ(platform::ClipboardText().substr(0, 6), "id\n1\n2") << platform::ClipboardText();
  tv().grid.Selection.Clear();

  // Scrolling towards the end of the first page asks for the next one
  // before the end is reached.
  tv().grid.ScrollTo(420, grid::ScrollAlign::End);
  for (int i = 0; i < 2; i++) {  // painted at the new place, then read by the next frame
    win->Redraw();
    Settle();
  }
  ASSERT_TRUE(fx.Until([&] { return tab->rows->Len() > 500 && !tab->rows->Loading(); }));
  win->Redraw();
  Settle();
  EXPECT_EQ(tab->rows->Len(), 1000);
  EXPECT_NE(win->Find("Rows 1\u20131,000 loaded"), nullptr);

  // A click on the name header sorts by it, ascending, then descending.
  Press("name", Role::ColumnHeader);
  loaded();
  tab = oc->ActiveTab();
  ASSERT_EQ(app::TableData::Of(*tab).query.Sort.size(), 1u);
  EXPECT_EQ(app::TableData::Of(*tab).query.Sort[0].Column, "name");
  Press("name", Role::ColumnHeader);
  loaded();
  tab = oc->ActiveTab();
  EXPECT_TRUE(app::TableData::Of(*tab).query.Sort[0].Desc);
  EXPECT_EQ(cell(0, 1), "person 1200");
  EXPECT_NE(win->Find("Sorted by name, descending: reverse"), nullptr) << "the sort chip follows the header";

  // Filter by a cell's value from its menu.
  cellMenu(0, 3, "Filter by \"1\"");
  loaded();
  tab = oc->ActiveTab();
  ASSERT_EQ(app::TableData::Of(*tab).query.Filters.size(), 1u);
  EXPECT_EQ(app::TableData::Of(*tab).query.Filters[0].Column, "team");
  EXPECT_EQ(cell(0, 3), "1");
  EXPECT_NE(win->Find("Edit filter: team = 1", Role::Button), nullptr);

  // Add a chip in the editor: note IS NULL.
  Press("Add filter", Role::Button);
  ASSERT_NE(win->Find("Edit filter", Role::Dialog), nullptr);
  Press("Filter column", Role::ComboBox);
  Press("note", Role::ListItem);
  Press("Filter operator", Role::ComboBox);
  Press("IS NULL", Role::ListItem);
  ASSERT_NE(win->Find("Takes no value."), nullptr);
  Shot("editor");
  Press("Apply", Role::Button);
  loaded();
  tab = oc->ActiveTab();
  ASSERT_EQ(app::TableData::Of(*tab).query.Filters.size(), 2u);
  EXPECT_EQ(win->Find("Edit filter", Role::Dialog), nullptr) << "an accepted filter closes the editor";
  for (int r = 0; r < tab->rows->Len(); r++) EXPECT_TRUE(tab->rows->Cell(r, 2).Null);
  // Edit the first chip: team = 2.
  Press("Edit filter: team = 1", Role::Button);
  ASSERT_NE(win->Find("team value"), nullptr);
  ASSERT_TRUE(win->Find("team value")->Focused) << "the value field takes the focus";
  Key(platform::Key::Backspace);
  Type("2");
  Key(platform::Key::Enter);
  loaded();
  tab = oc->ActiveTab();
  EXPECT_EQ(app::TableData::Of(*tab).query.Filters[0].Value, "2");
  EXPECT_NE(win->Find("Edit filter: team = 2", Role::Button), nullptr);
  // The SQL line shows the WHERE text.
  Press("WHERE", Role::Button);
  Press("Show SQL", Role::MenuItem);
  Settle();
  EXPECT_FALSE(tv().preview.where.empty()) << tv().preview.err;
  Shot("chips");
  Press("WHERE", Role::Button);
  Press("Copy WHERE", Role::MenuItem);
  EXPECT_EQ(v.lastToast(), "Copied the WHERE clause");
  // The sort chip turns the order round.
  Press("Sorted by name, descending: reverse", Role::Button);
  loaded();
  EXPECT_FALSE(app::TableData::Of(*oc->ActiveTab()).query.Sort.at(0).Desc);

  // A raw WHERE that the model refuses keeps the strip in raw mode with
  // the error under the toolbar, and the rows of the last accepted query.
  const int before = tab->rows->Len();
  Press("WHERE", Role::Button);
  // The pointer rests on the button past the tooltip's delay: its menu
  // is open, so no tooltip shows under it.
  Wait(std::chrono::milliseconds(600));
  ASSERT_NE(win->Find("Edit as raw WHERE", Role::MenuItem), nullptr);
  EXPECT_EQ(win->Find("Add filter, Raw WHERE, Show SQL, Copy WHERE, Clear filters", Role::Text), nullptr)
      << "no tooltip while the WHERE menu is open";
  Shot("where_menu");
  Press("Edit as raw WHERE", Role::MenuItem);
  ASSERT_NE(win->Find("Raw WHERE"), nullptr);
  // It starts from the chips in force.
  EXPECT_NE(tv().strip.RawWhere.find("IS NULL"), std::string::npos) << tv().strip.RawWhere;
  EXPECT_EQ(win->Find("Raw WHERE", Role::TextField)->Value, tv().strip.RawWhere);
  Shot("raw_from_chips");
  Key(platform::KeyChar('a'), platform::Mods::Ctrl);
  Type("id > (1");
  Press("Apply", Role::Button);
  Settle();
  EXPECT_TRUE(tv().strip.Raw);
  EXPECT_FALSE(tv().strip.err.empty());
  EXPECT_NE(win->Find(tv().strip.err), nullptr) << tv().strip.err;
  EXPECT_FALSE(app::TableData::Of(*oc->ActiveTab()).query.Raw);
  EXPECT_EQ(oc->ActiveTab()->rows->Len(), before);
  Shot("raw_error");
  Press("WHERE", Role::Button);
  Press("Back to row filters", Role::MenuItem);
  loaded();
  EXPECT_FALSE(tv().strip.Raw);

  // A staged value can't be a filter: the menu's "Filter by Cell Value" on
  // it explains why in the tab's notice, until dismissed.
  ASSERT_TRUE(app::TableData::Of(*oc->ActiveTab()).edit->Set(0, 1, driver::Cell::Of("renamed")));
  {
    auto c = tv().grid.CellRect(0, 1).Center();
    win->Inject(platform::Event::Move(c.X, c.Y));
    win->Inject(platform::Event::Down(c.X, c.Y));
    win->Inject(platform::Event::Up(c.X, c.Y));
    Settle();
  }
  v.FilterByCell(false);
  Settle();
  EXPECT_EQ(tv().notice, "This value is a staged change, not in the database yet.");
  ASSERT_NE(win->Find("Changed, not committed"), nullptr);
  ASSERT_NE(win->Find("Review 1 change", Role::Button), nullptr);
  Shot("notice");
  Press("Dismiss", Role::Button);
  EXPECT_EQ(tv().notice, "");

  // Follow the team key to the other table.
  cellMenu(0, 3, "Open " + app::TableData::Of(*oc->ActiveTab()).edit->Links(0, 3).at(0).Label);
  loaded();
  auto teams = oc->ActiveTab();
  EXPECT_EQ(teams->Table.Name, ref("teams").Name);
  ASSERT_EQ(teams->rows->Len(), 1);
  EXPECT_EQ(teams->rows->Cell(0, 1).Text, "Storage");
  Shot("followed");
  Wait(ToastFor + std::chrono::milliseconds(100));  // the toast goes
  Idle();
}

INSTANTIATE_TEST_SUITE_P(Engines, TableWindow, ::testing::Values(Eng::PG, Eng::Maria),
                         [](const auto& i) { return i.param == Eng::PG ? "PostgreSQL" : "MariaDB"; });

}  // namespace
}  // namespace bexlune::ui::mainwin
