/*
 * Exercises EditableTable, the free helpers around it and the Changes record with tables, row
 * buffers and change sets built in memory, so no database is needed. Most tests stage through one
 * method of the overlay and read the outcome through others; a few write to the change set
 * directly and then call changed(), standing in for an edit made elsewhere. Expected row and
 * column numbers follow from the fixtures: the row at index r holds id r+1 unless a test builds
 * its own rows, and grid columns follow the table's column order. The last tests cover link labels
 * and filters, the change counter and discards, and number cells read one at a time.
 */
#include "app/tabledata/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/number_rows_test.h"

namespace bexlune::app {
namespace {

using driver::Cell;

Cell V(std::string s) { return Cell::Of(std::move(s)); }
const Cell Null = Cell::NullCell();

// Columns are nullable unless the caller says otherwise, which matters for keys: a unique key over
// a nullable column does not make a table editable.
driver::TableColumn col(std::string name, bool nullable = true) {
  driver::TableColumn c;
  c.Name = std::move(name);
  c.Type = "text";
  c.Nullable = nullable;
  return c;
}

// public.items (id PK, name, note, total GENERATED, seq IDENTITY).
std::shared_ptr<driver::Table> items() {
  // The tests name these columns by position: 0 id, 1 name, 2 note, 3 total, 4 seq. Adding a
  // column anywhere but at the end would shift the numbers they use.
  auto t = std::make_shared<driver::Table>();
  t->Ref = {"public", "items"};
  t->Kind = "table";
  t->Columns = {col("id", false), col("name"), col("note"), col("total"), col("seq", false)};
  // Makes SetBlock refuse column 3 and Duplicate leave it to its default; the identity column
  // below is left out of copies too, but can still be edited.
  t->Columns[3].Computed = true;
  t->Columns[4].Identity = true;
  t->PrimaryKey = {"id"};
  return t;
}

// One text column per table column in the same order, so a grid column number is also the position
// in Columns. Tests that need a mismatch append to the result or write their own grid.
std::vector<driver::Column> gridOf(const driver::Table& t) {
  std::vector<driver::Column> out;
  for (const auto& c : t.Columns) out.push_back(driver::Column{.Name = c.Name, .DBType = c.Type, .Kind = driver::Kind::Text});
  return out;
}

// Rows id = 1..n, name = "n<id>", note NULL, total "t", seq id.
std::vector<driver::Row> rowsFrom(int from, int n) {
  // The ids run on from the argument, so a second call can act as the next page: rowsFrom(1, 500)
  // ends at id 500 and rowsFrom(501, 500) continues at row index 500.
  std::vector<driver::Row> out;
  for (int i = from; i < from + n; ++i)
    out.push_back({V(std::to_string(i)), V("n" + std::to_string(i)), Null, V("t"), V(std::to_string(i))});
  return out;
}

// An overlay over n rows of items with its own change set. The members are declared in the order
// they are needed: the table exists before the constructor body builds the grid from it. The
// callback holds this object's address, so an Over has to stay where it was built.
struct Over {
  std::shared_ptr<driver::Table> table = items();
  std::shared_ptr<Changes> changes = std::make_shared<Changes>();
  std::shared_ptr<Rows> rows;
  std::unique_ptr<EditableTable> e;
  // How often the overlay reported a staging; tests compare it with the change set to tell staging
  // from restoring.
  int staged = 0;

  explicit Over(int n = 10, bool readOnly = false) {
    rows = Rows::NewRows(gridOf(*table), rowsFrom(1, n));
    e = std::make_unique<EditableTable>(table, rows, changes, readOnly);
    e->SetOnStage([this] { ++staged; });
  }
  // Copies the text, because the view Cell returns is valid only until the next Cell.
  std::string cell(int r, int c) { return std::string(e->Cell(r, c).Text); }
};

// Each case reshapes a fresh items table and gives the reason its rows can't be edited, or an
// empty string when they can. The same reason must come back from every command that would stage
// something.
TEST(Overlay, ReasonsByTableAndKey) {
  struct Case {
    std::string name;
    std::function<void(driver::Table&)> shape;
    bool readOnly;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"read-only", [](driver::Table&) {}, true, "This connection is read-only, so its rows can't be edited."},
      {"view", [](driver::Table& t) { t.Kind = "view"; }, false, "This is a view, so its rows can't be edited here."},
      {"materialized view", [](driver::Table& t) { t.Kind = "materialized view"; }, false,
       "This is a materialized view, so its rows can't be edited here."},
      {"foreign table", [](driver::Table& t) { t.Kind = "foreign table"; }, false,
       "This is a foreign table, so its rows can't be edited here."},
      {"partitioned", [](driver::Table& t) { t.Kind = "partitioned table"; }, false, ""},
      {"no kind", [](driver::Table& t) { t.Kind = ""; }, false, ""},
      {"nullable unique only",
       [](driver::Table& t) {
         // name is nullable, and several rows may hold NULL in it, so this unique key can't
         // identify a row and the table counts as having no key.
         t.PrimaryKey.clear();
         t.UniqueKeys = {{"name"}};
       },
       false,
       "items has no primary key or non-null unique key, so its rows can't be edited here. Edit it with SQL in a "
       "Query tab."},
      {"second unique key not null",
       [](driver::Table& t) {
         // The first unique key is unusable because name is nullable, but seq is not, so the
         // search has to go on to the second key.
         t.PrimaryKey.clear();
         t.UniqueKeys = {{"name"}, {"seq"}};
       },
       false, ""},
  };
  for (const auto& c : cases) {
    auto t = items();
    c.shape(*t);
    auto rows = Rows::NewRows(gridOf(*t), rowsFrom(1, 2));
    EditableTable e(t, rows, std::make_shared<Changes>(), c.readOnly);
    EXPECT_EQ(e.ReadOnly(), c.want) << c.name;
    // Brings the column mapping up to date by hand. The reason was already set by the constructor,
    // and SetBlock below must still give the same one afterwards.
    e.ensure();
    EXPECT_EQ(e.SetBlock(0, 1), c.want) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(e.RowBlock(0), c.want) << c.name;
      EXPECT_EQ(e.Set(0, 1, V("x")).error().Message(), c.want) << c.name;
      EXPECT_EQ(e.Insert().error().Message(), c.want) << c.name;
      EXPECT_EQ(e.Duplicate({0}).error().Message(), c.want) << c.name;
      EXPECT_EQ(e.Delete({0}).error().Message(), c.want) << c.name;
      // Read-only tables still filter.
      EXPECT_EQ(e.FilterBlock(0, 1), "") << c.name;
    }
  }
}

// Staging a value equal to the loaded one takes the edit back instead of recording a change from
// "n3" to "n3". The callback runs both times, so the count reaches 2 although nothing is left
// staged.
TEST(Overlay, SettingBackToTheLoadedValueUnstages) {
  Over o;
  ASSERT_TRUE(o.e->Set(2, 1, V("changed\nline")));
  EXPECT_EQ(o.staged, 1);
  EXPECT_TRUE(o.e->Changed(2, 1));
  EXPECT_EQ(o.cell(2, 1), "changed\xE2\x86\xB5line");  // one-line form
  EXPECT_EQ(o.e->Value(2, 1).first, V("changed\nline"));
  // The second value says whether the cell can be edited in place; the line break rules that out,
  // while the first value still carries the text unchanged.
  EXPECT_FALSE(o.e->Value(2, 1).second);
  EXPECT_EQ(o.e->EditBlock(2, 1), "Multi-line values are edited in the detail pane.");
  EXPECT_EQ(o.e->Staged(), (EditableTable::Counts{1, 0, 0}));
  // RowChange gives the id of the row's change in the change set, and an empty string once the row
  // has none.
  EXPECT_EQ(o.e->RowChange(2), "c1");
  ASSERT_TRUE(o.e->Set(2, 1, V("n3")));
  EXPECT_EQ(o.staged, 2);
  EXPECT_FALSE(o.e->Changed(2, 1));
  EXPECT_EQ(o.e->State(2), RowLoaded);
  EXPECT_EQ(o.changes->Len(), 0u);
  EXPECT_EQ(o.e->RowChange(2), "");
  // NULL passes the in-place check.
  ASSERT_TRUE(o.e->Set(2, 2, Null));
  EXPECT_EQ(o.e->EditBlock(2, 2), "");
}

// Lent values read as Value's copies, staged or loaded, and come with
// what keeps them alive.
TEST(Overlay, LentValuesReadAsCopies) {
  Over o;
  ASSERT_TRUE(o.e->Set(2, 1, V("changed")));
  // Row 0 is served from the loaded rows and row 2 from the staged edit, so both sources of a lent
  // value are covered.
  for (int row : {0, 2}) {
    auto [v, keep] = o.e->Lend(row, 1);
    // Value runs while the lent view is still held, so the comparison below also shows that a
    // later read leaves the view intact.
    driver::Cell c = o.e->Value(row, 1).first;
    EXPECT_EQ(v.Null, c.Null) << row;
    EXPECT_EQ(v.Text, c.Text) << row;
    EXPECT_NE(keep, nullptr) << row;
  }
  EXPECT_EQ(o.e->Lend(2, 1).first.Text, "changed");
}

// Staging a deletion replaces the row's edit, so Changed turns false at once and Restore has
// nothing but the loaded value to go back to: the cell reads "n2", not "edited".
TEST(Overlay, DeleteDropsEditsAndRestoreBringsBackLoadedValues) {
  Over o;
  ASSERT_TRUE(o.e->Set(1, 1, V("edited")));
  ASSERT_TRUE(o.e->Delete({1}));
  EXPECT_EQ(o.e->State(1), RowDeleted);
  EXPECT_FALSE(o.e->Changed(1, 1));
  EXPECT_EQ(o.e->SetBlock(1, 1), "The row is staged for deletion. Restore it to edit it.");
  EXPECT_EQ(o.e->RowBlock(1), "The row is staged for deletion. Restore it to edit it.");
  const int before = o.staged;
  const auto version = o.changes->version;
  o.e->Restore(1);
  EXPECT_EQ(o.staged, before);  // restoring is no staging
  // Restoring is still a change to the set, so the version must move for every overlay to rebuild,
  // even though the staging callback stays silent.
  EXPECT_EQ(o.changes->version, version + 1);
  EXPECT_EQ(o.e->State(1), RowLoaded);
  EXPECT_EQ(o.cell(1, 1), "n2");
  EXPECT_EQ(o.changes->Len(), 0u);
}

// New rows are numbered after the loaded ones, so their numbers move when a page arrives: the new
// row is 500 while 500 rows are loaded and 1000 after 500 more. A row number kept across an append
// would point at another row.
TEST(Overlay, NewRowsFollowLoadedRowsAndMoveWithPages) {
  Over o(500);
  o.rows->more = true;
  auto r = o.e->Insert();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 500);
  EXPECT_EQ(o.e->Len(), 501);
  EXPECT_EQ(o.e->State(500), RowInserted);
  ASSERT_TRUE(o.e->Set(500, 1, V("fresh")));
  EXPECT_TRUE(o.e->Default(500, 2));
  EXPECT_FALSE(o.e->Default(500, 1));
  // A loaded NULL is a value, not a default; only new rows have cells left to their default.
  EXPECT_FALSE(o.e->Default(3, 2));
  EXPECT_EQ(o.cell(500, 2), "");
  // A cell left to its default reads as empty text and not as NULL, which keeps it apart from a
  // new row's cell that was staged as NULL.
  EXPECT_FALSE(o.e->Cell(500, 2).Null);
  EXPECT_EQ(o.e->FilterBlock(500, 1), "This row is not in the database yet.");
  ASSERT_TRUE(o.rows->append(rowsFrom(501, 500)));
  EXPECT_EQ(o.e->Len(), 1001);
  EXPECT_EQ(o.e->State(1000), RowInserted);
  EXPECT_EQ(o.cell(1000, 1), "fresh");
  EXPECT_EQ(o.cell(500, 1), "n501");
  // Deleting a new row removes it.
  ASSERT_TRUE(o.e->Insert());
  ASSERT_TRUE(o.e->Set(1001, 1, V("second")));
  // A new row has nothing in the database to delete, so its change simply goes away and the later
  // new row slides from 1001 to 1000.
  ASSERT_TRUE(o.e->Delete({1000}));
  EXPECT_EQ(o.e->Len(), 1001);
  EXPECT_EQ(o.cell(1000, 1), "second");
  // SetDefault takes only new rows' cells; RevertRow leaves every cell to its default.
  EXPECT_EQ(o.e->SetDefault(3, 1).error().Message(), "only a new row's cells have defaults");
  ASSERT_TRUE(o.e->Set(1000, 2, V("note")));
  // Reverting a new row clears its staged values but keeps the row, so the length stays 1001.
  // Removing it takes Delete.
  o.e->RevertRow(1000);
  EXPECT_EQ(o.e->Len(), 1001);
  for (int c = 0; c < 5; ++c) EXPECT_TRUE(o.e->Default(1000, c)) << c;
}

// Row numbers are taken in grid order whatever the order of the argument, and numbers outside the
// grid are skipped as long as one real row remains.
TEST(Overlay, DuplicateCopiesPlainColumnsInRowOrder) {
  Over o;
  ASSERT_TRUE(o.e->Insert());  // k = 1 before the copy
  ASSERT_TRUE(o.e->Set(2, 1, V("staged name")));
  auto first = o.e->Duplicate({5, 2, 99});
  ASSERT_TRUE(first);
  // Ten loaded rows and one earlier new row come first, so the first copy is row 11. Row 99 does
  // not exist and adds nothing, which makes the length 10 + 1 + 2 = 13.
  EXPECT_EQ(*first, 11);
  EXPECT_EQ(o.e->Len(), 13);
  EXPECT_EQ(o.cell(11, 1), "staged name");  // the copy of row 2 first, with its staged value
  EXPECT_EQ(o.cell(12, 1), "n6");
  // The copied NULL is staged explicitly, so the cell counts as changed; left out, it would read
  // as a default and the database could fill in something else.
  EXPECT_TRUE(o.e->Changed(12, 2));
  EXPECT_TRUE(o.e->Cell(12, 2).Null);  // a loaded NULL is copied as NULL
  for (int c : {0, 3, 4}) EXPECT_TRUE(o.e->Default(12, c)) << c;  // key, generated, identity
  EXPECT_EQ(o.e->Duplicate({-1, 40}).error().Message(), "no row to duplicate");
  // While a page is loading, the number a new row would get is about to move, and both commands
  // that return one refuse.
  o.rows->loading = true;
  EXPECT_EQ(o.e->Duplicate({1}).error().Message(), "the rows are still loading");
  EXPECT_EQ(o.e->Insert().error().Message(), "the rows are still loading");
}

TEST(Overlay, ChangesOfRowsNotLoadedShowWhenTheirPageArrives) {
  Over o(5);
  // The edit names its row by key, then the column, the old value and the new one. Id 8 is not
  // among the five loaded rows, so it counts in Staged() but marks no row until the next page
  // brings id 8 in at index 7.
  o.changes->Set.Edit({"public", "items"}, {{"id", V("8")}}, "name", V("n8"), V("later")).value();
  o.changes->changed();
  EXPECT_EQ(o.e->Staged(), (EditableTable::Counts{1, 0, 0}));
  for (int r = 0; r < 5; ++r) EXPECT_FALSE(o.e->Changed(r, 1));
  ASSERT_TRUE(o.rows->append(rowsFrom(6, 5)));
  EXPECT_TRUE(o.e->Changed(7, 1));
  EXPECT_EQ(o.cell(7, 1), "later");
}

TEST(Overlay, TwoOverlaysOfOneTableAgree) {
  Over o;
  // Holds ids 4 to 6, so the two overlays number the same row differently: id 5 is row 4 in the
  // first and row 1 here, id 6 is row 5 there and row 2 here. They can agree only by matching
  // staged changes through the key.
  EditableTable other(o.table, Rows::NewRows(gridOf(*o.table), rowsFrom(4, 3)), o.changes, false);
  ASSERT_TRUE(o.e->Set(4, 1, V("through the first")));
  EXPECT_EQ(std::string(other.Cell(1, 1).Text), "through the first");
  ASSERT_TRUE(other.Delete({2}));
  EXPECT_EQ(o.e->State(5), RowDeleted);
  o.changes->DiscardAll();
  EXPECT_EQ(o.e->State(5), RowLoaded);
  EXPECT_EQ(other.State(2), RowLoaded);
  EXPECT_EQ(o.cell(4, 1), "n5");
}

// Checks for each cell why it can't be edited and, separately, why it can't be filtered by. The
// two differ: a generated column filters but can't be edited, a binary value can be edited but not
// used as a filter.
TEST(Overlay, BlockTexts) {
  auto t = items();
  auto grid = gridOf(*t);
  // Columns 5 to 7 follow the five of items: extra exists only in the grid, blob holds bytes, and
  // spot is read as text through ReadAs.
  grid.push_back(driver::Column{.Name = "extra", .Kind = driver::Kind::Text});
  grid.push_back(driver::Column{.Name = "blob", .Kind = driver::Kind::Bytes});
  t->Columns.push_back(col("blob"));
  // A geometry read in its text form.
  grid.push_back(driver::Column{.Name = "spot", .Kind = driver::Kind::Text});
  t->Columns.push_back(col("spot"));
  t->Columns.back().ReadAs = "ST_AsText";
  auto mk = [](std::string id, std::string name) {
    return driver::Row{V(id), V(name), Null, V("t"), V("1"), V("x"), V("\\x00"), V("POINT(1 2)")};
  };
  // The names sit on both sides of the filter limit: the first has exactly 200 characters, the
  // second 199 plus two two-byte letters, which is 201.
  std::vector<driver::Row> rs = {mk("1", std::string(200, 'a')), mk("2", std::string(199, 'a') + "\xC3\xA9\xC3\xA9")};
  // With a NULL in the key column the row can't be addressed, so edits are refused, yet its cells
  // can still be filtered by. Its NULL blob passes as well, since a NULL needs no binary text.
  rs.push_back(driver::Row{Null, V("keyless"), Null, V("t"), V("1"), V("x"), Null, Null});
  auto changes = std::make_shared<Changes>();
  EditableTable e(t, Rows::NewRows(grid, rs), changes, false);
  ASSERT_TRUE(e.Set(0, 2, V("staged")));
  struct Case {
    int row, col;
    std::string set, filter;
  };
  const std::string tooLong = "This value is longer than 200 characters, too long to filter by.";
  const std::vector<Case> cases = {
      {0, 1, "", ""},  // exactly 200 characters
      {1, 1, "", tooLong},
      {0, 2, "", "This value is a staged change, not in the database yet."},
      {1, 2, "", ""},  // NULL filters as IS NULL
      {0, 3, "total is a generated column: the database computes it.", ""},
      {0, 5, "extra is not a column of public.items.", "extra is not a column of public.items."},
      {0, 6, "", "A binary value can't be used as a filter."},
      {2, 6, "This row is no row of items: its key is NULL.", ""},
      {0, 7, "", ""},  // a geometry's text form is edited as text
      {3, 1, "No such cell.", "No such cell."},
      {0, 8, "No such cell.", "No such cell."},
      {-1, 0, "No such cell.", "No such cell."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e.SetBlock(c.row, c.col), c.set) << c.row << "," << c.col;
    EXPECT_EQ(e.FilterBlock(c.row, c.col), c.filter) << c.row << "," << c.col;
    // FilterCell must offer a cell exactly when FilterBlock gives no reason against it.
    EXPECT_EQ(e.FilterCell(c.row, c.col).second, c.filter.empty());
  }
  EXPECT_EQ(e.RowBlock(2), "This row is no row of items: its key is NULL.");
  EXPECT_EQ(e.RowBlock(3), "No such row.");
  EXPECT_EQ(e.Set(0, 5, V("x")).error().Message(), "extra is not a column of public.items.");
}

// A geometry read in its text form is edited and duplicated in that form,
// its SRID with it; a text the server would make NULL of is not staged.
TEST(Overlay, GeometryTextFormsEditedAndDuplicated) {
  auto t = items();
  auto grid = gridOf(*t);
  grid.push_back(driver::Column{.Name = "spot", .Kind = driver::Kind::Text});
  t->Columns.push_back(col("spot", false));
  t->Columns.back().ReadAs = "ST_AsText";
  t->Columns.back().WriteAs = "ST_GeomFromText";
  t->Columns.back().Spatial = true;
  auto rs = rowsFrom(1, 2);
  rs[0].push_back(V("SRID=4326;POINT(1 2)"));
  rs[1].push_back(V("POINT(3 4)"));
  auto changes = std::make_shared<Changes>();
  EditableTable e(t, Rows::NewRows(grid, rs), changes, false);
  const int spot = 5;
  // The closing parenthesis is missing. The text has 9 characters, so the error points at
  // character 10, just past its end.
  auto refused = e.Set(1, spot, V("POINT(3 4"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "spot takes a shape in WKT, as in POINT(1 2) or SRID=4326;POINT(1 2): expected \")\" at character 10");
  EXPECT_EQ(changes->Set.Len(), 0u);
  ASSERT_TRUE(e.Set(1, spot, V("SRID=3857;POINT(3 4)")));
  auto first = e.Duplicate({0, 1});
  ASSERT_TRUE(first) << first.error().Message();
  // One edit and two copies, in the order they were staged: the edit of row 1 is entry 0, the copy
  // of row 0 entry 1 and the copy of row 1 entry 2.
  ASSERT_EQ(changes->Set.Len(), 3u);
  EXPECT_EQ(changes->Set.Changes[1].After.at("spot"), V("SRID=4326;POINT(1 2)"));
  EXPECT_EQ(changes->Set.Changes[2].After.at("spot"), V("SRID=3857;POINT(3 4)")) << "the staged value";
  EXPECT_EQ(e.Cell(*first, spot).Text, "SRID=4326;POINT(1 2)");
  EXPECT_FALSE(e.Default(*first, spot));
}

// Rows are staged in the order given, with no rollback: 0 and 1 are staged, row 3 has a NULL key
// and ends the call, and row 2 is not reached. The callback still runs, once for the whole call,
// because something was staged.
TEST(Overlay, DeleteStopsAtANullKeyAfterStagingTheRowsBefore) {
  auto t = items();
  auto rs = rowsFrom(1, 3);
  rs.push_back({Null, V("no key"), Null, V("t"), V("9")});
  auto changes = std::make_shared<Changes>();
  EditableTable e(t, Rows::NewRows(gridOf(*t), rs), changes, false);
  int staged = 0;
  e.SetOnStage([&] { ++staged; });
  auto st = e.Delete({0, 1, 3, 2});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "This row is no row of items: its key is NULL.");
  EXPECT_EQ(staged, 1);
  EXPECT_EQ(e.Staged(), (EditableTable::Counts{0, 0, 2}));
  EXPECT_EQ(e.State(0), RowDeleted);
  EXPECT_EQ(e.State(1), RowDeleted);
  EXPECT_EQ(e.State(2), RowLoaded);
}

TEST(Overlay, AResultWithoutTheKeyColumnRefusesEditsButFilters) {
  auto t = items();
  std::vector<driver::Column> grid = {driver::Column{.Name = "name", .Kind = driver::Kind::Text}};
  EditableTable e(t, Rows::NewRows(grid, {{V("a")}, {V("b")}}), std::make_shared<Changes>(), false);
  // Whether the grid holds the key column is found out when the columns are first mapped, not in
  // the constructor. Until a read or command does that, ReadOnly() gives no reason; the SetBlock
  // below sets it.
  EXPECT_EQ(e.ReadOnly(), "");  // settled by the first refresh
  const std::string want = "The result does not hold public.items's key column id, so its rows can't be edited.";
  EXPECT_EQ(e.SetBlock(0, 0), want);
  EXPECT_EQ(e.ReadOnly(), want);
  EXPECT_EQ(e.Set(1, 0, V("x")).error().Message(), want);
  EXPECT_EQ(e.Delete({0}).error().Message(), want);
  // Filtering needs the cell's value and its column but not the row's key, so it works where
  // editing is refused.
  EXPECT_EQ(e.FilterCell(1, 0), std::make_pair(V("b"), true));
}

// The length prefix keeps the column boundaries: ("ab", "c") and ("a", "bc") would both be "abc"
// without it. NULL is written as "-;", so it differs from the empty text "0:".
TEST(Overlay, IdentityTextsDoNotCollide) {
  auto id = [](std::vector<Cell> cells) {
    std::string s;
    for (const auto& c : cells) appendIdentity(s, &c);
    return s;
  };
  EXPECT_EQ(id({V("ab"), V("c")}), "2:ab1:c");
  EXPECT_EQ(id({V("a"), V("bc")}), "1:a2:bc");
  EXPECT_EQ(id({V("42"), Null}), "2:42-;");
  EXPECT_EQ(id({V("42"), V("")}), "2:420:");
}

TEST(Overlay, TwoColumnKeysFindTheirRows) {
  auto t = items();
  t->PrimaryKey = {"name", "note"};
  t->Columns[1].Nullable = t->Columns[2].Nullable = false;
  auto changes = std::make_shared<Changes>();
  // The key values of both rows run together to "abc", so the edit of ("a", "bc") lands on row 1
  // alone only if the columns are kept apart.
  std::vector<driver::Row> rs = {{V("1"), V("ab"), V("c"), V("t"), V("1")}, {V("2"), V("a"), V("bc"), V("t"), V("2")}};
  EditableTable e(t, Rows::NewRows(gridOf(*t), rs), changes, false);
  changes->Set.Edit(t->Ref, {{"name", V("a")}, {"note", V("bc")}}, "seq", V("2"), V("20")).value();
  changes->changed();
  EXPECT_FALSE(e.Changed(0, 4));
  EXPECT_TRUE(e.Changed(1, 4));
}

TEST(Overlay, BoolOfAndIsUUID) {
  struct Case {
    std::string type;
    driver::Kind kind;
    int want;
  };
  // The declared kind counts as well as the name: "bool" with a text kind gives 0. For integers
  // the width must be exactly 1, in any letter case and with words after it, so tinyint(10) is a
  // plain number.
  for (const auto& c : std::vector<Case>{{"boolean", driver::Kind::Bool, 1},
                                         {"tinyint(1)", driver::Kind::Int, 2},
                                         {"TINYINT(1) UNSIGNED", driver::Kind::Int, 2},
                                         {"tinyint(10)", driver::Kind::Int, 0},
                                         {"int", driver::Kind::Int, 0},
                                         {"bool", driver::Kind::Text, 0}})
    EXPECT_EQ(BoolOf(c.type, c.kind), c.want) << c.type;
  EXPECT_TRUE(IsUUID("  UUID \t"));
  EXPECT_FALSE(IsUUID("uuid[]"));
}

// ---- links ----

TEST(Links, ShortenAndFilterValue) {
  EXPECT_EQ(shorten("  a \n\t b  ", 24), "a b");
  // The ellipsis counts towards the limit: 25 characters cut to 24 keep 23 and add one. A text of
  // exactly 24 is left whole.
  EXPECT_EQ(shorten(std::string(25, 'x'), 24), std::string(23, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(shorten(std::string(24, 'x'), 24), std::string(24, 'x'));
  EXPECT_EQ(shorten("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xE2\x80\xA6");
  // Cut where it is counted: a four-byte character is one, and so is each
  // byte that is not UTF-8.
  EXPECT_EQ(shorten("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2), "\xF0\x9F\x98\x80\xE2\x80\xA6");
  EXPECT_EQ(shorten("\x80\x80\x80", 2), "\x80\xE2\x80\xA6");
  // Two truncated three-byte sequences count as four single characters, so a limit of 3 keeps the
  // first two bytes and adds the ellipsis.
  EXPECT_EQ(shorten("\xE2\x82\xE2\x82", 3), "\xE2\x82\xE2\x80\xA6");
  struct Case {
    std::string in, want;
  };
  // Quotes are added just where the plain text would be read differently: when it is empty, has
  // white space at an end or begins with a quote. Inside the added quotes a quote is doubled;
  // "it's" needs none and stays as it is.
  for (const auto& c : std::vector<Case>{{"42", "42"},
                                         {"", "''"},
                                         {" lead", "' lead'"},
                                         {"trail\n", "'trail\n'"},
                                         {"'quoted", "'''quoted'"},
                                         {"it's", "it's"}})
    EXPECT_EQ(FilterValue(c.in), c.want) << c.in;
}

// Three tables in two schemas and seven foreign keys on orders, of which four can be followed. The
// other three point at an absent table, at an absent column, or pair two columns with one.
struct LinkSchema {
  driver::Schema s;
  LinkSchema() {
    driver::Table customers;
    customers.Ref = {"public", "customers"};
    customers.Columns = {col("id", false), col("region", false)};
    customers.PrimaryKey = {"id"};
    driver::Table regions;
    regions.Ref = {"geo", "regions"};
    regions.Columns = {col("code", false), col("country", false)};
    driver::Table orders;
    orders.Ref = {"public", "orders"};
    orders.Columns = {col("id", false), col("customer_id"), col("code"), col("country"), col("parent")};
    orders.PrimaryKey = {"id"};
    auto fk = [](std::vector<std::string> c, driver::TableRef ref, std::vector<std::string> rc) {
      driver::ForeignKey k;
      k.Columns = std::move(c);
      k.Ref = std::move(ref);
      k.RefColumns = std::move(rc);
      return k;
    };
    orders.ForeignKeys = {
        fk({"customer_id"}, {"public", "customers"}, {"id"}),
        fk({"code", "country"}, {"geo", "regions"}, {"code", "country"}),
        fk({"customer_id"}, {"elsewhere", "customers"}, {"id"}),   // table not in the schema
        fk({"customer_id"}, {"public", "customers"}, {"missing"}),  // column the table lacks
        fk({"code", "country"}, {"geo", "regions"}, {"code"}),     // counts differ
        fk({"parent"}, {"public", "orders"}, {"id"}),               // itself
        fk({"gone"}, {"public", "customers"}, {"id"}),              // a column the grid lacks
    };
    s.Tables = {customers, regions, orders};
  }
};

TEST(Links, FollowableKeysCellsAndLabels) {
  LinkSchema ls;
  const driver::Table* orders = ls.s.Table({"public", "orders"});
  auto fks = followable(&ls.s, orders);
  // Kept are the keys to customers, regions and orders itself, and the one on "gone": followable
  // checks the referenced side, so a column missing on this side does not rule a key out here.
  ASSERT_EQ(fks.size(), 4u);
  EXPECT_EQ(fks[0].Ref.Name, "customers");
  EXPECT_EQ(fks[1].Ref.Name, "regions");
  EXPECT_EQ(fks[2].Ref.Name, "orders");
  EXPECT_EQ(fks[3].Columns[0], "gone");
  EXPECT_TRUE(followable(nullptr, orders).empty());

  auto t = std::make_shared<driver::Table>(*orders);
  std::vector<driver::Column> grid;
  for (const auto& c : t->Columns) grid.push_back(driver::Column{.Name = c.Name, .Kind = driver::Kind::Text});
  const std::string longValue = "a value far longer than twenty-four";
  // Row 0 has values for both outer keys, row 1 has NULL in customer_id and country, and row 2
  // holds values that need quoting or a one-line form.
  std::vector<driver::Row> rs = {{V("1"), V("42"), V("N"), V("NZ"), Null},
                                 {V("2"), Null, V(longValue), Null, V("1")},
                                 {V("3"), V(" 7"), V("line\nbreak"), V("it's"), V("2")}};
  auto changes = std::make_shared<Changes>();
  EditableTable e(t, Rows::NewRows(grid, rs), changes, false);
  e.SetForeignKeys(fks);
  EXPECT_FALSE(e.LinkColumn(0));
  EXPECT_TRUE(e.LinkColumn(1));
  EXPECT_TRUE(e.LinkColumn(2));
  EXPECT_TRUE(e.LinkColumn(4));
  EXPECT_FALSE(e.LinkColumn(9));

  auto links = e.Links(0, 1);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Label, "customers \xC2\xB7 id = 42");
  EXPECT_EQ(links[0].Table, (driver::TableRef{"public", "customers"}));
  ASSERT_EQ(links[0].Filters.size(), 1u);
  EXPECT_EQ(links[0].Filters[0].Op, browse::Operator::Eq);
  EXPECT_EQ(links[0].Filters[0].Value, "42");

  // The cell is country, the second column of the key; a link can be opened from either column and
  // filters by both. The label carries the schema here because regions is in geo, not in the
  // table's own schema.
  links = e.Links(0, 3);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Label, "geo.regions \xC2\xB7 code = N, country = NZ");
  EXPECT_EQ(links[0].Filters.size(), 2u);

  // Both values of a two-column key are needed; a NULL has no link.
  EXPECT_FALSE(e.LinkAt(1, 2));
  EXPECT_FALSE(e.LinkAt(1, 1));
  EXPECT_TRUE(e.Links(1, 1).empty());
  EXPECT_TRUE(e.LinkAt(1, 4));
  EXPECT_EQ(e.Links(1, 4)[0].Label, "orders \xC2\xB7 id = 1");

  links = e.Links(2, 2);
  ASSERT_EQ(links.size(), 1u);
  // The label uses the one-line form, while the filter below keeps the line break, since it has to
  // match the stored value.
  EXPECT_EQ(links[0].Label, "geo.regions \xC2\xB7 code = line break, country = it's");
  EXPECT_EQ(links[0].Filters[0].Value, "line\nbreak");
  EXPECT_EQ(e.Links(2, 1)[0].Filters[0].Value, "' 7'");

  // A staged edit of a key column is followed with its new value.
  ASSERT_TRUE(e.Set(1, 3, V("AU")));
  // The label cuts the value to 24 characters, 23 and the ellipsis, but the filter takes it whole.
  // Staging the country is what completed this key: the loaded row has NULL there and no link.
  EXPECT_EQ(e.Links(1, 2)[0].Label, "geo.regions \xC2\xB7 code = a value far longer than\xE2\x80\xA6, country = AU");
  EXPECT_EQ(e.Links(1, 2)[0].Filters[0].Value, longValue);
}

// ---- the staged-changes record ----

TEST(StagedChanges, CounterErrorAndDiscards) {
  Changes c;
  c.err = Error::Sentinel("commit failed");
  // An id that isn't staged changes nothing: the version stays 0 and the last commit's error is
  // kept.
  c.Discard("c42");
  EXPECT_EQ(c.Version(), 0u);
  EXPECT_TRUE(c.Err());
  std::string ddl = c.StageDDL({"public", "items"}, "ALTER TABLE items ADD COLUMN x int");
  EXPECT_EQ(ddl, "c1");
  EXPECT_EQ(c.Version(), 1u);
  EXPECT_FALSE(c.Err());  // staging forgets the last commit's error
  std::string ai = c.StageAI("DROP TABLE items");
  EXPECT_EQ(c.Set.Changes[1].Kind, changeset::ChangeKind::DDL);
  // A statement staged this way belongs to no table, so it is found under the empty reference and
  // not among the changes of items.
  EXPECT_EQ(c.Set.Changes[1].Table, driver::TableRef{});
  EXPECT_EQ(c.StagedDDL({"public", "items"}).size(), 1u);
  EXPECT_EQ(c.StagedDDL({"public", "items"})[0].SQL, "ALTER TABLE items ADD COLUMN x int;");
  ASSERT_EQ(c.StagedDDL({}).size(), 1u);
  EXPECT_TRUE(c.StagedDDL({})[0].Destructive);
  EXPECT_TRUE(c.StagedDDL({"x", "y"}).empty());

  // While a commit is running, discarding is refused without a word and the version does not move.
  c.committing = true;
  c.DiscardAll();
  EXPECT_EQ(c.Len(), 2u);
  c.committing = false;
  c.Discard(ai);
  // Two stagings and one discard make 3; the refused DiscardAll was not counted.
  EXPECT_EQ(c.Version(), 3u);
  EXPECT_TRUE(c.StagedDDL({}).empty());
  c.DiscardAll();
  EXPECT_EQ(c.Len(), 0u);
  EXPECT_EQ(c.Version(), 4u);
  c.DiscardAll();
  EXPECT_EQ(c.Version(), 4u);  // nothing staged: nothing changes
  // Ids of discarded changes are not given out again: c1 and c2 are gone, and the next is still
  // c3, so an id held from before can't meet a newer change.
  EXPECT_EQ(c.StageAI("SELECT 1"), "c3");  // the sequence goes on
}

// A table of SQLite numbers shows them, cell by cell, as the driver's
// text, and keeps no text of the numbers shown before.
TEST(Overlay, SQLiteNumbersShowOneAtATime) {
  // Two buffers with the same numbers: one keeps them as numbers and makes the text on demand, the
  // other holds the text already and serves as the expected result.
  testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  auto t = std::make_shared<driver::Table>();
  t->Ref = {"main", "numbers"};
  t->Kind = "table";
  t->Columns = {col("a"), col("b"), col("c", false)};
  t->PrimaryKey = {"c"};
  auto changes = std::make_shared<Changes>();
  EditableTable kept(t, n.kept, changes, false), asText(t, n.asText, changes, false);
  ASSERT_EQ(kept.Len(), n.asText->Len());
  for (int r = 0; r < kept.Len(); ++r)
    for (int c = 0; c < 3; ++c) {
      const std::string want(asText.Cell(r, c).Text);
      const CellView got = kept.Cell(r, c);
      ASSERT_EQ(got.Null, n.asText->View(r, c).Null) << r << " " << c;
      ASSERT_EQ(got.Text, want) << r << " " << c;
    }
  // After every cell has been read the buffer holds at most one number's text, because the overlay
  // writes the text into its own room and reuses that for the next cell.
  EXPECT_LE(n.kept->numText.size(), 1u);
}

}  // namespace
}  // namespace bexlune::app
