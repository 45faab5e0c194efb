// Table tabs, the editable overlay, foreign-key links and structure tabs
// against the real test servers (PostgreSQL with two schemas, MariaDB) and
// a SQLite file.

#include <unistd.h>

#include <map>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/tabledata/copyrows.h"
#include "app/tabledata/overlay.h"
#include "app/structures/records.h"
#include "app/tabledata/tabledata.h"
#include "app/structures/structures.h"
#include "app/connecting/connecting.h"
#include "base/override.h"
#include "core/querylog/writer.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;

// Picks the database a test runs against. Each TEST_P below runs once per value, and the fixture
// and the tests read it through GetParam() to choose names, SQL and expectations, so a fourth
// engine would need a branch wherever two of these are told apart and a third is the fall-through.
enum class Eng { PG, Maria, SQLite };

// Becomes the suffix of the test's name. GoogleTest accepts letters, digits and underscores there
// and wants the names unique, so the words must stay plain.
std::string engName(const ::testing::TestParamInfo<Eng>& i) {
  return i.param == Eng::PG ? "PostgreSQL" : i.param == Eng::Maria ? "MariaDB" : "SQLite";
}

// Makes a cell from text. Numbers are written this way too, as in V("100") for a key, because the
// tests compare and stage values in their text form.
driver::Cell V(std::string s) { return driver::Cell::Of(std::move(s)); }

// Gives a test its own freshly made tables on one engine. PostgreSQL keeps them apart by two
// schemas, the others by a name prefix; t() spells a name for SQL, while ref() finds the same
// table in the loaded schema. GoogleTest builds a new fixture object for every test, so edits made
// by one do not reach the next.
class Tables : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    // The process id in the names lets several test processes share a server. Tests within one
    // process use the same names one after another, which is why SetUp drops before it creates.
    const std::string pid = std::to_string(::getpid());
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      profile = testutil::PgProfile();
      sa = "bx23a_" + pid;
      sb = "bx23b_" + pid;
    } else if (GetParam() == Eng::Maria) {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
      profile = testutil::MariaProfile();
      prefix = "bx23_" + pid + "_";
    } else {
      // The database is a file in the fixture's directory, so no other run shares it and the
      // prefix stays empty: t("items") is just "items".
      profile = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "data.db"));
    }
    auto c = testutil::Connect(*f.app, profile);
    ASSERT_TRUE(c);
    oc = f.app->Open(c);
    // A schema read that opening started must not land over the one read
    // below, after the test's tables were made.
    ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
    // The CREATE statements of setup() have no IF NOT EXISTS, so anything left under these names
    // would make them fail. The schema is read last because ref() looks tables up in it and has to
    // find the ones just made.
    dropAll();
    for (const auto& sql : setup()) ASSERT_TRUE(exec(sql)) << sql;
    readSchema();
    // The row counts and cursors expected below rest on this size: a first page of "items" ends at
    // id 100, and "gone" with its 150 rows takes two pages.
    pageSize(100);
  }
  // GoogleTest calls this even when SetUp failed or skipped part way, so the connection may not be
  // there yet.
  void TearDown() override {
    if (oc && oc->Conn) dropAll();
  }

  // Names in SQL, by engine.
  std::string t(const std::string& name, bool other = false) const {
    // Here `other` chooses the second schema; the engines after this line ignore it. With process
    // id 42, t("customers", true) is "bx23b_42.customers" on PostgreSQL, "bx23_42_customers" on
    // MariaDB and "customers" on SQLite.
    if (GetParam() == Eng::PG) return (other ? sb : sa) + "." + name;
    return prefix + name;
  }
  // Returns a SELECT giving the numbers 1 to n in a column named n, meant to be put in parentheses
  // as a subquery. MariaDB's seq_1_to_n tables come from its Sequence engine. In the SQLite form
  // the bound is tested on the previous row: for 9, the row 8 still adds 9, and 9 adds nothing.
  std::string series(int n) const {
    switch (GetParam()) {
      case Eng::PG:
        return fmt::format("SELECT g AS n FROM generate_series(1, {}) g", n);
      case Eng::Maria:
        return fmt::format("SELECT seq AS n FROM seq_1_to_{}", n);
      case Eng::SQLite:
        break;
    }
    return fmt::format("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < {}) SELECT n FROM s", n);
  }
  // MariaDB reads || as a logical OR in its default mode, so it needs CONCAT. The parentheses
  // around the other form keep it whole inside a longer expression.
  std::string concat(const std::string& a, const std::string& b) const {
    return GetParam() == Eng::Maria ? "CONCAT(" + a + ", " + b + ")" : "(" + a + " || " + b + ")";
  }
  // Pads a number with zeros to five digits so that names sort as text in the order of their ids.
  // On SQLite, 1050 becomes '000001050', whose last five characters are '01050'. A number above
  // 99999 would lose digits and break that order.
  std::string pad(const std::string& n) const {
    if (GetParam() == Eng::SQLite) return "substr('00000' || " + n + ", -5, 5)";
    if (GetParam() == Eng::PG) return "lpad(" + n + "::text, 5, '0')";
    return "LPAD(" + n + ", 5, '0')";
  }
  // 300 characters leave room for the 201-character value that OverlayRefusals stores.
  std::string text() const { return GetParam() == Eng::Maria ? "VARCHAR(300)" : "TEXT"; }

  // Lists the statements in the order they must run: schemas first, "customers" before "orders",
  // whose foreign key refers to it, and "items" before the view that reads it.
  std::vector<std::string> setup() const {
    const bool pg = GetParam() == Eng::PG, maria = GetParam() == Eng::Maria;
    // All three forms let the database number a row inserted without an id, which the tests that
    // duplicate and insert rows of "items" need.
    const std::string id = pg ? "id SERIAL PRIMARY KEY" : maria ? "id INT AUTO_INCREMENT PRIMARY KEY"
                                                                : "id INTEGER PRIMARY KEY AUTOINCREMENT";
    std::vector<std::string> out;
    if (pg) out = {"CREATE SCHEMA " + sa, "CREATE SCHEMA " + sb};
    // Row n gets id n, a name with n padded, and a group by n % 3. Row 1 is name00001 in g1, row 2
    // is in g2 and row 3 in g0.
    auto fill = [&](const std::string& table, int n) {
      return "INSERT INTO " + t(table) + " (id, name, grp) SELECT n, " + concat("'name'", pad("n")) + ", " +
             concat("'g'", pg ? "(n % 3)::text" : "(n % 3)") + " FROM (" + series(n) + ") s";
    };
    out.push_back("CREATE TABLE " + t("items") + " (" + id + ", name " + text() + ", grp " + text() + ", note " +
                  text() + ")");
    // 1,050 rows are 50 more than the limit set in the row limit test, and divide evenly into
    // three groups of 350, the count the filter test expects.
    out.push_back(fill("items", 1050));
    // Sets a note on ids 100, 200 and so on to 1000: 10 rows, leaving 1,040 with NULL.
    out.push_back("UPDATE " + t("items") + " SET note = 'x' WHERE id % 100 = 0");
    // Inserting explicit ids does not move a PostgreSQL sequence. Without this the next generated
    // id would be 1 and collide with the row already there. The other two engines raise their
    // counters from the ids inserted.
    if (pg) out.push_back("SELECT setval(pg_get_serial_sequence('" + t("items") + "', 'id'), 1050)");
    out.push_back("CREATE TABLE " + t("gone") + " (" + id + ", name " + text() + ", grp " + text() + ")");
    out.push_back(fill("gone", 150));
    // On PostgreSQL this table sits in the second schema, so the foreign key of "orders" crosses
    // schemas and links and referrers have to carry the schema name.
    out.push_back("CREATE TABLE " + t("customers", true) + " (id INT PRIMARY KEY, name " + text() + ")");
    out.push_back("INSERT INTO " + t("customers", true) + " (id, name) SELECT n, " + concat("'c'", pg ? "n::text" : "n") +
                  " FROM (" + series(9) + ") s");
    out.push_back("CREATE TABLE " + t("orders") + " (id INT PRIMARY KEY, customer_id INT REFERENCES " +
                  t("customers", true) + " (id), note " + text() + ")");
    // Order 1 leads to customer 7, order 2 to customer 3, and order 3 to none, so following links
    // has a NULL to stop at.
    out.push_back("INSERT INTO " + t("orders") + " (id, customer_id) VALUES (1, 7), (2, 3), (3, NULL)");
    out.push_back("CREATE VIEW " + t("items_v") + " AS SELECT id, name FROM " + t("items"));
    if (pg) out.push_back("CREATE FUNCTION " + sa + ".twice(x int) RETURNS int LANGUAGE sql AS 'SELECT x * 2'");
    if (maria) out.push_back("CREATE FUNCTION " + t("twice") + "(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
    return out;
  }

  // Runs before setup and after the test, so a name that does not exist must not count as a
  // failure. The list also holds the tables and the view that single tests add; a new one has to
  // be added here. "orders" goes before "customers" because its foreign key would block the drop.
  // On PostgreSQL, CASCADE on the two schemas takes everything in them.
  void dropAll() {
    if (GetParam() == Eng::PG) {
      (void)exec("DROP SCHEMA IF EXISTS " + sa + " CASCADE");  // clean-up: nothing left to drop is fine
      (void)exec("DROP SCHEMA IF EXISTS " + sb + " CASCADE");  // clean-up: nothing left to drop is fine
      return;
    }
    // clean-up: nothing left to drop is fine
    if (GetParam() == Eng::Maria) (void)exec("DROP FUNCTION IF EXISTS " + t("twice"));
    (void)exec("DROP VIEW IF EXISTS " + t("items_v"));  // clean-up: nothing left to drop is fine
    (void)exec("DROP VIEW IF EXISTS " + t("slow"));  // clean-up: nothing left to drop is fine
    // clean-up: nothing left to drop is fine
    for (const auto& name : {"orders", "customers", "gone", "items", "keyless", "places", "shapes"}) (void)exec("DROP TABLE IF EXISTS " + t(name));
  }

  Status exec(const std::string& sql) { return testutil::Exec(*oc, sql); }
  std::string one(const std::string& sql) { return testutil::One(*oc, sql); }
  // Puts a fresh schema in place of the connection's. A test that creates a table or view itself
  // must call this before ref() or open() can find it. The assertion leaves just this helper when
  // the read fails, and the old schema then stays.
  void readSchema() {
    auto s = oc->Conn->Schema(Context::Background(), true);
    ASSERT_TRUE(s) << s.error().Message();
    oc->schema = std::make_shared<driver::Schema>(std::move(*s));
  }
  // Changes one setting on a copy and hands the whole back, so the others keep their values.
  // Asking the app for the size afterwards makes sure the size in force is the one the expected
  // row counts are worked out from.
  void pageSize(int n) {
    auto s = f.app->Settings();
    s.PageSize = n;
    f.app->SetSettings(s);
    ASSERT_EQ(f.app->TablePageSize(), n);
  }
  // The schema's reference of one of the test's tables.
  driver::TableRef ref(const std::string& name, bool other = false) const {
    // Only PostgreSQL is matched by schema. On the other engines the schema wanted is left empty
    // and any schema passes, since the prefix already tells the tables apart. No match fails the
    // test and gives an empty reference.
    const std::string want = GetParam() == Eng::PG ? name : prefix + name;
    const std::string schema = GetParam() == Eng::PG ? (other ? sb : sa) : "";
    for (const auto& tb : oc->schema->Tables)
      if (tb.Ref.Name == want && (schema.empty() || tb.Ref.Schema == schema)) return tb.Ref;
    ADD_FAILURE() << "no table " << want;
    return {};
  }
  // Opens a table's tab and returns it with its first page settled, which may also mean settled
  // with an error. A test that has to see the page still loading must call OpenTable itself.
  std::shared_ptr<Tab> open(const std::string& name, bool other = false) {
    auto r = ref(name, other);
    f.app->OpenTable(r.Schema, r.Name);
    auto tab = oc->ActiveTab();
    settle(tab);
    return tab;
  }
  // Waits for the page being read, if there is one. A tab without rows counts as settled too, and
  // so does a failed read: the caller checks Err() for itself.
  void settle(const std::shared_ptr<Tab>& tab) {
    ASSERT_TRUE(f.Until([&] { return !tab->rows || !tab->rows->Loading(); }));
  }
  // Settles before asking, so one page is read at a time. The check on the error is needed besides
  // More(), because a page the server refused leaves More() set and the loop would go on asking
  // for it.
  void loadAll(const std::shared_ptr<Tab>& tab) {
    for (;;) {
      settle(tab);
      if (!tab->rows || !tab->rows->More() || tab->rows->Err()) return;
      f.app->TableData().LoadMore(tab);
    }
  }
  // Finds a column by its name in the rows as loaded now, so the index holds until the tab is
  // reloaded with other columns.
  int colOf(const std::shared_ptr<Tab>& tab, const std::string& name) {
    const auto& cols = tab->rows->Columns();
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].Name == name) return static_cast<int>(i);
    ADD_FAILURE() << "no column " << name;
    return -1;
  }
  // Reads the rows as they were loaded. Staged edits do not show here; the tests read those
  // through the overlay's own Cell().
  std::string cell(const std::shared_ptr<Tab>& tab, int row, const std::string& col) {
    return tab->rows->Cell(row, colOf(tab, col)).Text;
  }
  // Returns the grid's logged statements that match a text. The flush comes first so that
  // statements just run are already in the store when it is searched. The log covers the whole
  // test, so a count such as gridStatements("OFFSET").size() is a running total and not the number
  // since the last call.
  std::vector<std::string> gridStatements(const std::string& text) {
    EXPECT_TRUE(f.app->Log()->Flush(Context::Background()));
    store::LogQuery q;
    q.Sources = {querylog::Source::Grid};
    q.Text = text;
    auto got = f.app->Store().QueryLog().Search(Context::Background(), q);
    EXPECT_TRUE(got);
    std::vector<std::string> out;
    if (got)
      for (const auto& e : *got) out.push_back(e.SQL);
    return out;
  }

  // Declared first and so destroyed last: the connection held below is let go while the app it
  // came from still exists.
  testutil::AppFixture f;
  conn::Profile profile;
  std::shared_ptr<OpenConn> oc;
  // The two schema names on PostgreSQL and the name prefix on MariaDB. The ones an engine does not
  // use stay empty, which t() and the expected messages rely on.
  std::string sa, sb, prefix;
};

// Tells the two ways of paging apart by the cursor and by the logged SQL. Keyset paging leaves the
// last key in After and sends no OFFSET; offset paging leaves After empty and counts on Offset.
TEST_P(Tables, KeysetAndOffsetPagesRunOnTheServer) {
  auto tab = open("items");
  ASSERT_TRUE(tab->rows);
  ASSERT_FALSE(tab->rows->Err()) << tab->rows->Err()->Message();
  EXPECT_EQ(tab->rows->Len(), 100);
  EXPECT_TRUE(tab->rows->More());
  // The key of the last row read: the next page asks for rows beyond it. Offset is kept up as
  // well, although keyset paging does not send it.
  EXPECT_EQ(app::TableData::Of(*tab).cursor.After, std::vector<driver::Cell>{V("100")});
  EXPECT_EQ(app::TableData::Of(*tab).cursor.Offset, 100);
  f.app->TableData().LoadMore(tab);
  settle(tab);
  EXPECT_EQ(tab->rows->Len(), 200);
  EXPECT_EQ(cell(tab, 150, "id"), "151");
  EXPECT_EQ(app::TableData::Of(*tab).cursor.After, std::vector<driver::Cell>{V("200")});
  EXPECT_TRUE(gridStatements("OFFSET").empty());

  // Sorted by another column: offset paging with the key as tie-breaker.
  TableQuery q;
  // Sorting by a column that is not the key means that its values could repeat, so the last name
  // read would not mark one place in the order.
  q.Sort = {{"name", true}};
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, q));
  EXPECT_EQ(app::TableData::Of(*tab).QueryVersion(), 1);
  settle(tab);
  EXPECT_EQ(cell(tab, 0, "name"), "name01050");
  EXPECT_TRUE(app::TableData::Of(*tab).cursor.After.empty());
  f.app->TableData().LoadMore(tab);
  settle(tab);
  // Descending, row 0 is 1050 and row 100 is 1050 - 100 = 950, the first row of the second page.
  EXPECT_EQ(cell(tab, 100, "name"), "name00950");
  EXPECT_EQ(app::TableData::Of(*tab).cursor.Offset, 200);
  // Two pages were read in this order but one statement has an OFFSET: the first page goes
  // without.
  EXPECT_EQ(gridStatements("OFFSET").size(), 1u);
  ASSERT_EQ(app::TableData::Of(*tab).Order().size(), 2u);
  EXPECT_EQ(app::TableData::Of(*tab).Order()[1].Column, "id");
  // The key added to break ties takes the direction of the sort before it, here descending.
  EXPECT_TRUE(app::TableData::Of(*tab).Order()[1].Desc);

  // Sorted by the key descending: still keyset.
  q.Sort = {{"id", true}};
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, q));
  settle(tab);
  // The first page runs from 1050 down to 951, so the second begins at 950. The OFFSET total
  // checked below is still the one from the sort by name.
  EXPECT_EQ(app::TableData::Of(*tab).cursor.After, std::vector<driver::Cell>{V("951")});
  f.app->TableData().LoadMore(tab);
  settle(tab);
  EXPECT_EQ(cell(tab, 100, "id"), "950");
  EXPECT_EQ(gridStatements("OFFSET").size(), 1u);

  // A sort on a column the table lacks is refused; the tab keeps its query.
  TableQuery bad;
  bad.Sort = {{"nope", false}};
  EXPECT_FALSE(f.app->TableData().SetQuery(tab, bad));
  // The version counts accepted queries: the two sorts made it 2, and the refused one leaves both
  // it and the 200 loaded rows alone.
  EXPECT_EQ(app::TableData::Of(*tab).QueryVersion(), 2);
  EXPECT_EQ(tab->rows->Len(), 200);
  // The same query again still reloads from the first page.
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, q));
  EXPECT_EQ(app::TableData::Of(*tab).QueryVersion(), 3);
  settle(tab);
  EXPECT_EQ(tab->rows->Len(), 100);
}

TEST_P(Tables, TheRowLimitEndsTruncatedWhateverThePageSize) {
  // The limit is a global, lowered here so that the 1,050 rows of "items" go past it without a
  // large table.
  Override limit(TabRowLimit, 1000);
  struct Case {
    int pageSize;
    bool filtered;  // to exactly 1,000 rows
    // What Truncated() must say once loading ends: true when rows exist beyond the ones kept.
    bool truncated;
  };
  // 1,050 rows: cut pages end truncated, also when the cut page said it was
  // the last (page size 150: the 7th page of 150 is cut to 100).
  for (const auto& c : std::vector<Case>{{100, false, true}, {150, false, true}, {300, false, true},
                                         {100, true, false}, {125, true, false}, {150, true, false}}) {
    SCOPED_TRACE(fmt::format("page size {}, filtered {}", c.pageSize, c.filtered));
    // Has to come before SetQuery, which starts again from the first page and so reads with the
    // new size. With 300, three pages make 900 rows and the fourth is cut to 100. With 125 on the
    // filtered rows, eight full pages make exactly 1,000 with nothing cut.
    pageSize(c.pageSize);
    auto tab = open("items");
    TableQuery q;
    // Leaves ids 1 to 1000, exactly the limit. Reaching the limit is not enough to be truncated:
    // the last page has no extra row behind it, so the buffer is complete.
    if (c.filtered) q.Filters = {{"id", browse::Operator::Lt, "1001", ""}};
    ASSERT_TRUE(f.app->TableData().SetQuery(tab, q));
    loadAll(tab);
    ASSERT_FALSE(tab->rows->Err());
    EXPECT_EQ(tab->rows->Len(), 1000);
    EXPECT_FALSE(tab->rows->More());
    EXPECT_EQ(tab->rows->Truncated(), c.truncated);
    EXPECT_GT(tab->rows->Finished.count(), 0);
    EXPECT_EQ(cell(tab, 999, "id"), "1000");
  }
}

TEST_P(Tables, ColumnsThatChangeOrATableThatGoesBetweenReads) {
  auto tab = open("items");
  ASSERT_EQ(tab->rows->Len(), 100);
  // The rows loaded so far have four columns and the next page would bring five. They cannot share
  // one buffer, so the read ends in an error, More() goes false and the 100 rows stay.
  ASSERT_TRUE(exec("ALTER TABLE " + t("items") + " ADD COLUMN extra INT"));
  f.app->TableData().LoadMore(tab);
  settle(tab);
  ASSERT_TRUE(tab->rows->Err()) << tab->rows->Len() << " rows, " << tab->rows->Columns().size() << " columns";
  EXPECT_EQ(tab->rows->Err()->Message(), "the table's columns changed while its rows were loading. Reload it");
  EXPECT_FALSE(tab->rows->More());
  EXPECT_EQ(tab->rows->Len(), 100);

  auto gone = open("gone");
  ASSERT_EQ(gone->rows->Len(), 100);
  ASSERT_TRUE(exec("DROP TABLE " + t("gone")));
  f.app->TableData().LoadMore(gone);
  settle(gone);
  ASSERT_TRUE(gone->rows->Err());  // the server's error; the same page can be asked again
  EXPECT_TRUE(gone->rows->More());
  EXPECT_EQ(gone->rows->Len(), 100);
  // Held to compare pointers: LoadAgain must go on with the same Rows object, where a reload would
  // put a new one in its place.
  auto rows = gone->rows;
  f.app->TableData().LoadAgain(gone);  // goes on from the failed page, keeping the rows
  EXPECT_EQ(gone->rows, rows);
  settle(gone);
  EXPECT_TRUE(gone->rows->Err());
  EXPECT_EQ(gone->rows->Len(), 100);

  // Once the schema is read again the tab says why it shows nothing.
  f.app->Structures().ReloadStructure(gone);
  ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
  f.app->ReloadTab();
  ASSERT_TRUE(gone->err);
  // The expected name is built from the schema of "items", since ref("gone") would find nothing by
  // now. A schema is put in front where the engine reports one; on PostgreSQL the prefix is empty,
  // on SQLite both are.
  EXPECT_EQ(gone->err->Message(), ref("items").Schema.empty() ? prefix + "gone is not in the schema: it was dropped or renamed"
                                                             : ref("items").Schema + "." + prefix +
                                                                   "gone is not in the schema: it was dropped or renamed");
  EXPECT_FALSE(gone->rows);
  EXPECT_FALSE(app::TableData::Of(*gone).edit);
}

TEST_P(Tables, FilterByValuesAndCount) {
  auto tab = open("items");
  const int grp = colOf(tab, "grp"), note = colOf(tab, "note"), name = colOf(tab, "name");
  // Puts a query in force, waits for its first page, then counts and returns the total. The count
  // covers all rows the query matches, not just the page loaded, so it can be 350 while the tab
  // holds 100.
  auto count = [&](const TableQuery& q) -> int64_t {
    EXPECT_TRUE(f.app->TableData().SetQuery(tab, q));
    settle(tab);
    f.app->TableData().CountRows(tab);
    EXPECT_TRUE(app::TableData::Of(*tab).Counting());
    f.app->TableData().CountRows(tab);  // a second count while one runs does nothing
    EXPECT_TRUE(f.Until([&] { return !app::TableData::Of(*tab).Counting(); }));
    EXPECT_FALSE(app::TableData::Of(*tab).CountErr()) << app::TableData::Of(*tab).CountErr()->Message();
    auto [n, done] = app::TableData::Of(*tab).Count();
    EXPECT_TRUE(done);
    return n;
  };
  // Row 1 of the grid is id 2, and 2 % 3 = 2 puts it in g2.
  auto [g2, ok] = app::TableData::Of(*tab).edit->FilterCell(1, grp);
  ASSERT_TRUE(ok);
  EXPECT_EQ(g2.Text, "g2");
  auto q = app::TableData::Of(*tab).Query().FilterBy("grp", g2, false);
  ASSERT_TRUE(q);
  EXPECT_EQ(count(*q), 350);
  for (int r = 0; r < tab->rows->Len(); ++r) ASSERT_EQ(cell(tab, r, "grp"), "g2");
  auto where = f.app->TableData().Where(tab, *q);
  ASSERT_TRUE(where);
  EXPECT_THAT(*where, ::testing::StartsWith("WHERE "));
  EXPECT_THAT(*where, HasSubstr("'g2'"));
  // Including another value of the column narrows to it; excluding adds "!=".
  q = q->FilterBy("grp", V("g1"), false);
  // 350 again shows that the new "=" took the place of the old one. Had both stayed, a row would
  // need grp to be g1 and g2 at once and the count would be 0.
  EXPECT_EQ(count(*q), 350);
  q = q->FilterBy("grp", V("g2"), true);
  EXPECT_EQ(q->Filters.size(), 2u);
  // Excluding adds a second filter beside the "=". Rows in g1 are not in g2 anyway, so the count
  // does not change.
  EXPECT_EQ(count(*q), 350);

  auto [null, nullOK] = app::TableData::Of(*tab).edit->FilterCell(0, note);
  ASSERT_TRUE(nullOK);
  EXPECT_TRUE(null.Null);
  // Comparing with = or != finds no row where the column is NULL, so a NULL cell has to become IS
  // NULL or IS NOT NULL: 1,040 rows without a note and the 10 with one.
  EXPECT_EQ(count(*TableQuery{}.FilterBy("note", null, false)), 1040);
  EXPECT_EQ(count(*TableQuery{}.FilterBy("note", null, true)), 10);

  // A value with a leading space comes back unchanged through its quotes.
  ASSERT_TRUE(exec("UPDATE " + t("items") + " SET name = ' lead''s' WHERE id = 5"));
  // Clears the filters and reads the rows again, so that row 4 is id 5 with the name just written.
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, TableQuery{}));
  settle(tab);
  auto [lead, leadOK] = app::TableData::Of(*tab).edit->FilterCell(4, name);
  ASSERT_TRUE(leadOK);
  auto lq = TableQuery{}.FilterBy("name", lead, false);
  EXPECT_EQ(lq->Filters[0].Value, "' lead''s'");
  EXPECT_EQ(count(*lq), 1);

  // A reload while counting leaves the tab with no count; the count
  // finishes into its own record.
  f.app->TableData().CountRows(tab);
  // Keeps the count's record alive after the tab has let go of it. That is how the test can see
  // the count end, and then check that its late result was not put back on the tab.
  auto running = app::TableData::Of(*tab).count;
  ASSERT_TRUE(running && running->running);
  f.app->ReloadTab();
  EXPECT_FALSE(app::TableData::Of(*tab).count);
  ASSERT_TRUE(f.Until([&] { return !running->running; }));
  EXPECT_FALSE(app::TableData::Of(*tab).count);
  settle(tab);

  // An empty result counts 0.
  EXPECT_EQ(count(*TableQuery{}.FilterBy("name", V("no such name"), false)), 0);
  // A raw WHERE in force refuses filtering by value.
  TableQuery raw;
  raw.Raw = true;
  raw.RawWhere = "id > 1040";
  // Ids 1041 to 1050.
  EXPECT_EQ(count(raw), 10);
  EXPECT_EQ(raw.FilterBy("id", V("1"), false).error().Message(),
            "a raw WHERE is in force: switch back to row filters to filter by a value");
}

TEST_P(Tables, ACancelledPageCanBeAskedAgain) {
  // A view whose read runs for a long time.
  std::string body = "SELECT 1 AS id, (SELECT 1 FROM pg_sleep(60)) AS z";
  if (GetParam() == Eng::Maria) body = "SELECT 1 AS id, SLEEP(60) AS z";
  if (GetParam() == Eng::SQLite)
    body = "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s) SELECT count(*) AS id FROM s";
  // The sleeping views would end after 60 seconds and the recursive one has no end at all, so a
  // page that settles soon has been cancelled. On PostgreSQL pg_sleep returns void, hence the
  // subquery that turns it into a number.
  ASSERT_TRUE(exec("CREATE VIEW " + t("slow") + " AS " + body));
  readSchema();
  auto r = ref("slow");
  // Does not go through open(), which would wait for the very page that has to be cancelled while
  // it loads.
  f.app->OpenTable(r.Schema, r.Name);
  auto tab = oc->ActiveTab();
  ASSERT_TRUE(tab->rows && tab->rows->Loading());
  EXPECT_TRUE(tab->Running());
  EXPECT_TRUE(f.app->CancelActive());
  settle(tab);
  ASSERT_TRUE(tab->rows->Err());
  EXPECT_TRUE(driver::IsCanceled(*tab->rows->Err())) << tab->rows->Err()->Message();
  // The cancelled page stays due: no rows came, and More() still lets it be asked for again.
  EXPECT_TRUE(tab->rows->More());
  EXPECT_EQ(tab->rows->Len(), 0);
  (void)exec("DROP VIEW " + t("slow"));  // clean-up: nothing left to drop is fine
}

TEST_P(Tables, OverlayRefusals) {
  auto view = open("items_v");
  ASSERT_TRUE(app::TableData::Of(*view).edit);
  // The overlay's ...Block methods return the reason why something is refused, and an empty text
  // when it is allowed. A view can't be edited, but filtering by its values still works.
  EXPECT_EQ(app::TableData::Of(*view).edit->ReadOnly(), "This is a view, so its rows can't be edited here.");
  EXPECT_EQ(app::TableData::Of(*view).edit->FilterBlock(0, 0), "");

  auto tab = open("items");
  const int name = colOf(tab, "name");
  // One character over the limit for filtering and, on the next line, exactly at it. Ids 7 and 8
  // are rows 6 and 7 once the tab has been read again.
  ASSERT_TRUE(exec("UPDATE " + t("items") + " SET name = '" + std::string(201, 'x') + "' WHERE id = 7"));
  ASSERT_TRUE(exec("UPDATE " + t("items") + " SET name = '" + std::string(200, 'x') + "' WHERE id = 8"));
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, TableQuery{}));
  settle(tab);
  EXPECT_EQ(app::TableData::Of(*tab).edit->FilterBlock(6, name), "This value is longer than 200 characters, too long to filter by.");
  EXPECT_EQ(app::TableData::Of(*tab).edit->FilterBlock(7, name), "");

  // A result of the table's rows without its key column.
  auto p = readPage(Context::Background(), *oc->Conn->Browse(), 10,
                    session::Statement{.SQL = "SELECT name, grp FROM " + t("items"), .Source = querylog::Source::Grid});
  ASSERT_TRUE(p) << p.error().Message();
  EditableTable partial(app::TableData::Of(*tab).table, Rows::NewRows(p->cols, std::move(p->rows)), oc->Changes, false);
  EXPECT_EQ(partial.SetBlock(0, 0), "The result does not hold " + tab->Table.String() +
                                        "'s key column id, so its rows can't be edited.");
  EXPECT_TRUE(partial.FilterCell(0, 0).second);

  if (GetParam() == Eng::SQLite) {
    // SQLite lets a PRIMARY KEY that is not an INTEGER hold NULL.
    ASSERT_TRUE(exec("CREATE TABLE " + t("keyless") + " (code TEXT PRIMARY KEY, v TEXT)"));
    ASSERT_TRUE(exec("INSERT INTO " + t("keyless") + " VALUES (NULL, 'a'), ('b', 'b')"));
    readSchema();
    auto k = open("keyless");
    // SQLite sorts NULL before other values, so the row without a key is row 0 and 'b' is row 1.
    EXPECT_EQ(app::TableData::Of(*k).edit->RowBlock(0), "This row is no row of " + prefix + "keyless: its key is NULL.");
    // Deleting several rows is not all or nothing: row 0 is refused with an error, yet row 1,
    // named before it, stays staged for deletion.
    EXPECT_EQ(app::TableData::Of(*k).edit->Delete({1, 0}).error().Message(), "This row is no row of " + prefix + "keyless: its key is NULL.");
    EXPECT_EQ(app::TableData::Of(*k).edit->State(1), RowDeleted);
  }
}

TEST_P(Tables, StagedEditsThroughTheOverlayCommit) {
  auto r = ref("items");
  f.app->OpenTablePreview(r.Schema, r.Name);
  auto tab = oc->ActiveTab();
  settle(tab);
  ASSERT_TRUE(tab->preview);
  // Refers to the overlay the tab holds now. A reload replaces or drops it, so the reference must
  // not be used after one.
  auto& e = *app::TableData::Of(*tab).edit;
  const int name = colOf(tab, "name"), id = colOf(tab, "id");
  ASSERT_TRUE(e.Set(0, name, V("renamed")));
  EXPECT_FALSE(tab->preview);  // staging keeps a preview tab
  auto dup = e.Duplicate({1});
  ASSERT_TRUE(dup);
  // New rows are placed after the loaded ones: with 100 loaded, at 0 to 99, the copy is row 100.
  EXPECT_EQ(*dup, 100);
  EXPECT_EQ(std::string(e.Cell(100, name).Text), "name00002");
  // The copy leaves its key to the database. Taking over the id 2 of the original would break the
  // primary key on commit.
  EXPECT_TRUE(e.Default(100, id));
  // Two rows are staged for deletion and one is taken back, so one edit, one new row and one
  // deletion remain.
  ASSERT_TRUE(e.Delete({2, 3}));
  e.Restore(3);
  EXPECT_EQ(e.State(2), RowDeleted);
  EXPECT_EQ(e.State(3), RowLoaded);
  EXPECT_EQ(e.Staged(), (EditableTable::Counts{1, 1, 1}));

  // Commits the set directly on the work session, not through the app. The staged changes are
  // still there afterwards, so the test discards them itself.
  auto st = oc->Changes->Set.Commit(Context::Background(), *oc->Conn->Work(), {});
  ASSERT_TRUE(st) << st.error().Message();
  oc->Changes->DiscardAll();
  // The tab was not read again: the copy's row has gone with the staged changes, and row 2 shows
  // as loaded although the server has deleted it.
  EXPECT_EQ(e.Len(), 100);
  EXPECT_EQ(e.State(2), RowLoaded);

  // 1,050 rows plus the copy minus the deleted one.
  EXPECT_EQ(one("SELECT count(*) FROM " + t("items")), "1050");
  EXPECT_EQ(one("SELECT name FROM " + t("items") + " WHERE id = 1"), "renamed");
  EXPECT_EQ(one("SELECT count(*) FROM " + t("items") + " WHERE id = 3"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + t("items") + " WHERE name = 'name00002'"), "2");
}

// MySQL's geometry is shown as WKT, but a point that keys its table is read
// as stored: pages, edits and deletes find the rows by it; a filter on the
// WKT shown finds its row, and a copied INSERT makes the same shape again.
TEST_P(Tables, GeometryRowsFoundByTheirKey) {
  if (GetParam() != Eng::Maria) GTEST_SKIP() << "MySQL's geometry";
  ASSERT_TRUE(exec("CREATE TABLE " + t("places") + " (spot POINT NOT NULL PRIMARY KEY, name VARCHAR(20), area POLYGON,"
                   " hidden INT INVISIBLE DEFAULT 7)"));
  ASSERT_TRUE(exec("INSERT INTO " + t("places") + " (spot, name, area) VALUES"
                   " (ST_GeomFromText('POINT(1 1)'), 'one', ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))')),"
                   " (ST_GeomFromText('POINT(2 2)'), 'two', ST_GeomFromText('POLYGON((0 0,2 0,2 2,0 0))')),"
                   " (ST_GeomFromText('POINT(3 3)'), 'three', NULL)"));
  // More than a page: the next pages start after the last key read.
  ASSERT_TRUE(exec("INSERT INTO " + t("places") + " (spot, name) SELECT POINT(n, 0), CONCAT('p', n) FROM (" +
                   series(150) + ") s"));
  // The table was made after SetUp read the schema, so open() would not find it otherwise.
  readSchema();
  auto tab = open("places");
  loadAll(tab);
  ASSERT_FALSE(tab->rows->Err()) << tab->rows->Err()->Message();
  ASSERT_EQ(tab->rows->Len(), 153);
  // Two pages were needed for 153 rows, and no OFFSET means the second was found by the binary
  // key.
  EXPECT_TRUE(gridStatements("OFFSET").empty());
  const auto& cols = tab->rows->Columns();
  ASSERT_EQ(cols.size(), 3u) << "the invisible column stays out";
  // In the key's order (its bytes): which row is which.
  std::map<std::string, int> at;
  // The key's bytes do not sort in the order of insertion, so rows are looked up by name. A name
  // not in the map would quietly give row 0; checking for all 153 names first makes the lookups
  // below reliable.
  for (int r = 0; r < tab->rows->Len(); r++) at[cell(tab, r, "name")] = r;
  ASSERT_EQ(at.size(), 153u);
  EXPECT_EQ(cell(tab, at["two"], "area"), "POLYGON((0 0,2 0,2 2,0 0))");
  EXPECT_TRUE(tab->rows->Cell(at["three"], colOf(tab, "area")).Null);
  EXPECT_TRUE(cell(tab, at["one"], "spot").starts_with("\\x")) << "the key as stored";
  auto& e = *app::TableData::Of(*tab).edit;
  const int area = colOf(tab, "area"), name = colOf(tab, "name");
  EXPECT_EQ(e.SetBlock(0, area), "") << "a text form is edited as text";

  // The copied INSERT of "two" makes its shape again once the row is gone.
  auto copied = copyOverlay(e, *oc->Conn->Dialect(), 3, {at["two"]}, {0, 1, 2});
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_THAT(copied->Text, HasSubstr("ST_GeomFromText('POLYGON((0 0,2 0,2 2,0 0))', 0)"));

  // A query's rows of the raw column hold its bytes: those are edited and
  // copied as bytes, as any binary column.
  auto p = readPage(Context::Background(), *oc->Conn->Browse(), 10,
                    session::Statement{.SQL = "SELECT * FROM " + t("places") + " WHERE name = 'two'",
                                       .Source = querylog::Source::Grid});
  ASSERT_TRUE(p) << p.error().Message();
  EditableTable raw(app::TableData::Of(*tab).table, Rows::NewRows(p->cols, std::move(p->rows)), oc->Changes, false);
  EXPECT_EQ(raw.SetBlock(0, 2), "");
  auto bytes = copyOverlay(raw, *oc->Conn->Dialect(), 3, {0}, {0, 1, 2});
  ASSERT_TRUE(bytes) << bytes.error().Message();
  EXPECT_THAT(bytes->Text, ::testing::Not(HasSubstr("ST_GeomFromText")));
  EXPECT_THAT(bytes->Text, HasSubstr(", 'two', X'"));

  ASSERT_TRUE(e.Set(at["one"], name, V("renamed")));
  ASSERT_TRUE(e.Delete({at["two"]}));
  bool done = false;
  std::optional<Error> err;
  // The callback runs later and writes to locals of this test, so the wait below must come before
  // they are read. Its parameter e hides the overlay of the same name.
  f.app->TableData().CommitOnly(oc, nullptr, false, [&](int, auto, std::optional<Error> e) {
    err = e;
    done = true;
  });
  ASSERT_TRUE(f.Until([&] { return done; }));
  ASSERT_FALSE(err) << err->Message();
  EXPECT_EQ(one("SELECT name FROM " + t("places") + " WHERE spot = ST_GeomFromText('POINT(1 1)')"), "renamed");
  EXPECT_EQ(one("SELECT count(*) FROM " + t("places") + " WHERE name = 'two'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + t("places")), "152");
  // The deleted row comes back from the copied text alone, which proves the INSERT complete, with
  // key and shape.
  ASSERT_TRUE(exec(copied->Text));
  EXPECT_EQ(one("SELECT ST_AsText(area) FROM " + t("places") + " WHERE name = 'two'"), "POLYGON((0 0,2 0,2 2,0 0))");

  // Filtered by the WKT shown (the grid's filter by a cell's value).
  TableQuery q;
  q.Filters = {{"area", browse::Operator::Eq, "POLYGON((0 0,1 0,1 1,0 0))", ""}};
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, q));
  settle(tab);
  ASSERT_FALSE(tab->rows->Err()) << tab->rows->Err()->Message();
  ASSERT_EQ(tab->rows->Len(), 1);
  EXPECT_EQ(cell(tab, 0, "name"), "renamed");
}

// Geometry edited in a table tab keeps each value's SRID through the real
// commit: an edit, a new row and copies of rows (whose geometry column is
// NOT NULL without a default) are made with the SRID each text names, else
// the column's declared one; what runs is the review's text; the copies'
// shapes are the originals' bytes.
TEST_P(Tables, GeometryKeepsItsSRIDThroughEdits) {
  if (GetParam() != Eng::Maria) GTEST_SKIP() << "MySQL's geometry";
  const std::string shapes = t("shapes");
  ASSERT_TRUE(exec("CREATE TABLE " + shapes + " (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL,"
                   " spot GEOMETRY NOT NULL, fixed POINT REF_SYSTEM_ID=4326 NULL)"));
  // The column "fixed" declares SRID 4326 but accepts other values: row c stores one with SRID 0,
  // so that the display has a case where 0 must be named.
  ASSERT_TRUE(exec("INSERT INTO " + shapes + " VALUES"
                   " (1, 'a', ST_GeomFromText('POINT(1 2)', 4326), ST_GeomFromText('POINT(5 6)', 4326)),"
                   " (2, 'b', ST_GeomFromText('POLYGON((0 0,4 0,4 3,0 0))'), NULL),"
                   " (3, 'c', ST_GeomFromText('POINT(7 8)', 3857), ST_GeomFromText('POINT(1 1)')),"
                   " (4, 'd', ST_GeomFromText('POINT(9 9)'), NULL)"));
  readSchema();
  // Taken before any edit, to compare later with both the row and its copy byte for byte.
  const std::string bytesOfC = one("SELECT HEX(spot) FROM " + shapes + " WHERE id = 3");
  auto tab = open("shapes");
  ASSERT_FALSE(tab->rows->Err()) << tab->rows->Err()->Message();
  ASSERT_EQ(tab->rows->Len(), 4);
  auto& e = *app::TableData::Of(*tab).edit;
  const int name = colOf(tab, "name"), spot = colOf(tab, "spot"), fixed = colOf(tab, "fixed");
  // Shown: the SRID named where it is not the column's.
  const std::vector<std::pair<std::string, std::string>> shown = {{"SRID=4326;POINT(1 2)", "POINT(5 6)"},
                                                                  {"POLYGON((0 0,4 0,4 3,0 0))", "NULL"},
                                                                  {"SRID=3857;POINT(7 8)", "SRID=0;POINT(1 1)"},
                                                                  {"POINT(9 9)", "NULL"}};
  for (int r = 0; r < 4; r++) {
    EXPECT_EQ(e.Cell(r, spot).Text, shown[r].first) << r;
    EXPECT_EQ(e.Cell(r, fixed).Null ? "NULL" : std::string(e.Cell(r, fixed).Text), shown[r].second) << r;
  }
  // The ring's last point differs from its first. Characters count from 1: seven letters and two
  // brackets put the start of the ring at 9. The refused text is not staged, so it adds nothing to
  // the statements reviewed below.
  auto refused = e.Set(1, spot, V("POLYGON((0 0,1 0,1 1))"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "spot takes a shape in WKT, as in POINT(1 2) or SRID=4326;POINT(1 2): a ring that does not end on its "
            "first point (four points at least) at character 9");
  ASSERT_TRUE(e.Set(0, spot, V("SRID=4326;POINT(10 20)")));
  ASSERT_TRUE(e.Set(1, spot, V("POLYGON((0 0,5 0,5 5,0 0))")));
  ASSERT_TRUE(e.Set(1, fixed, V("SRID=3857;POINT(3 3)")));
  ASSERT_TRUE(e.Set(2, fixed, V("POINT(2 2)")));
  auto added = e.Insert();
  ASSERT_TRUE(added);
  ASSERT_TRUE(e.Set(*added, name, V("new")));
  ASSERT_TRUE(e.Set(*added, spot, V("LINESTRING(0 0,1 1)")));
  ASSERT_TRUE(e.Set(*added, fixed, V("POINT(4 4)")));
  // Duplicates after the edits, so the copies take the staged values: the copy of a has POINT(10
  // 20), not the point loaded.
  ASSERT_TRUE(e.Duplicate({0, 2}));
  ASSERT_TRUE(e.Delete({3}));

  auto review = oc->Changes->Review(*oc->Conn->Dialect(), oc->schema.get(), true);
  ASSERT_FALSE(review.Err) << review.Err->Message();
  std::vector<std::string> reviewed;
  for (const auto& it : review.Items) reviewed.push_back(it.Copy);
  // Three updates, three inserts and one deletion.
  ASSERT_EQ(reviewed.size(), 7u);  // b's two edits are one UPDATE
  EXPECT_THAT(reviewed[0], HasSubstr("SET `spot` = ST_GeomFromText('POINT(10 20)', 4326)"));
  // The text staged was a bare POINT(2 2); the 4326 comes from the column's declaration. In the
  // statement before, it came from the text itself.
  EXPECT_THAT(reviewed[2], HasSubstr("SET `fixed` = ST_GeomFromText('POINT(2 2)', 4326)"));
  EXPECT_THAT(reviewed[5], HasSubstr("ST_GeomFromText('POINT(7 8)', 3857), ST_GeomFromText('POINT(2 2)', 4326)"));

  bool done = false;
  std::optional<Error> err;
  f.app->TableData().CommitOnly(oc, nullptr, true, [&](int, auto, std::optional<Error> e) {
    err = e;
    done = true;
  });
  ASSERT_TRUE(f.Until([&] { return done; }));
  ASSERT_FALSE(err) << err->Message();

  // On the server, by id (the new row, then the copies, took 5 to 7).
  struct Row {
    int id;
    std::string want;  // name|SRID|WKT of spot|SRID|WKT of fixed
  };
  const std::vector<Row> rows = {
      {1, "a|4326|POINT(10 20)|4326|POINT(5 6)"},
      {2, "b|0|POLYGON((0 0,5 0,5 5,0 0))|3857|POINT(3 3)"},
      {3, "c|3857|POINT(7 8)|4326|POINT(2 2)"},
      {4, "gone"},
      {5, "new|0|LINESTRING(0 0,1 1)|4326|POINT(4 4)"},
      {6, "a|4326|POINT(10 20)|4326|POINT(5 6)"},
      {7, "c|3857|POINT(7 8)|4326|POINT(2 2)"},
  };
  // CONCAT_WS leaves out NULL arguments, which would shift the fields, so a NULL shape is written
  // as '-'. A row that does not exist makes the inner SELECT NULL and comes out as 'gone'.
  for (const auto& r : rows)
    EXPECT_EQ(one("SELECT IFNULL((SELECT CONCAT_WS('|', name, ST_SRID(spot), ST_AsText(spot), IFNULL(ST_SRID(fixed), "
                  "'-'), IFNULL(ST_AsText(fixed), '-')) FROM " + shapes + " WHERE id = " + std::to_string(r.id) +
                  "), 'gone')"),
              r.want)
        << r.id;
  EXPECT_EQ(one("SELECT HEX(spot) FROM " + shapes + " WHERE id = 3"), bytesOfC) << "not written";
  EXPECT_EQ(one("SELECT HEX(spot) FROM " + shapes + " WHERE id = 7"), bytesOfC) << "the copy's shape, byte for byte";
  EXPECT_EQ(one("SELECT count(*) FROM " + shapes + " a JOIN " + shapes + " b ON a.id = 1 AND b.id = 6 AND "
                "a.spot = b.spot AND a.fixed = b.fixed"),
            "1");

  // What ran is what was reviewed: the logged statements with their
  // arguments in place (numbers in the review are bare, bound as text).
  ASSERT_TRUE(f.app->Log()->Flush(Context::Background()));
  store::LogQuery q;
  q.Sources = {querylog::Source::Grid};
  q.Text = shapes;
  auto logged = f.app->Store().QueryLog().Search(Context::Background(), q);
  ASSERT_TRUE(logged) << logged.error().Message();
  // Reads by the grid are logged under the same source as its writes, so the SELECTs are taken
  // out. Sorting by ID gives the order in which the entries were logged, to be matched with the
  // review one by one.
  std::vector<querylog::Entry> sent;
  for (const auto& l : *logged)
    if (!l.SQL.starts_with("SELECT")) sent.push_back(l);
  std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  const std::regex quotedNumber("'(-?[0-9]+)'");
  // Applied to both sides of the comparison, so that '5' and 5 count as equal wherever a number
  // stands in quotes.
  auto plain = [&](const std::string& s) { return std::regex_replace(s, quotedNumber, "$1"); };
  ASSERT_EQ(sent.size(), reviewed.size());
  // Rebuilds each statement with its arguments in place of the ? marks. A ? inside a quoted
  // literal is text and is kept; a doubled quote in a literal flips the flag twice and so leaves
  // it as it was.
  for (size_t i = 0; i < sent.size(); i++) {
    std::string inlined;
    size_t arg = 0;
    bool quoted = false;
    for (char ch : sent[i].SQL) {
      if (ch == '\'') quoted = !quoted;
      if (ch == '?' && !quoted && arg < sent[i].Args.size()) {
        // A text argument is logged in double quotes; these hold no quote
        // or backslash, so its SQL literal is the same text in single ones.
        const std::string& a = sent[i].Args[arg++];
        if (a.size() >= 2 && a.front() == '"' && a.back() == '"') {
          const std::string text = a.substr(1, a.size() - 2);
          EXPECT_EQ(text.find_first_of("'\"\\"), std::string::npos) << a;
          inlined += "'" + text + "'";
        } else {
          inlined += a;
        }
        continue;
      }
      inlined += ch;
    }
    // Makes sure that no argument was left over, which would mean that a ? had been taken for
    // text.
    EXPECT_EQ(arg, sent[i].Args.size()) << sent[i].SQL;
    // The review ends its statements with a semicolon and the log does not.
    EXPECT_EQ(plain(inlined) + ";", plain(reviewed[i])) << i;
  }

  // A cell's value, SRID and all, filters its rows.
  TableQuery fq;
  fq.Filters = {{"spot", browse::Operator::Eq, "SRID=3857;POINT(7 8)", ""}};
  ASSERT_TRUE(f.app->TableData().SetQuery(tab, fq));
  settle(tab);
  ASSERT_FALSE(tab->rows->Err()) << tab->rows->Err()->Message();
  ASSERT_EQ(tab->rows->Len(), 2);
  // Row c and its copy share this shape and SRID. The others differ in one or both.
  EXPECT_EQ(cell(tab, 0, "id") + "," + cell(tab, 1, "id"), "3,7");
}

TEST_P(Tables, FollowingLinks) {
  auto orders = open("orders");
  const int cust = colOf(orders, "customer_id");
  ASSERT_TRUE(app::TableData::Of(*orders).edit->LinkColumn(cust));
  EXPECT_FALSE(app::TableData::Of(*orders).edit->LinkAt(2, cust));  // NULL: nothing to follow
  auto links = app::TableData::Of(*orders).edit->Links(0, cust);
  ASSERT_EQ(links.size(), 1u);
  const auto cref = ref("customers", true);
  // The label names the schema where the connection reports tables by it for this test, on
  // PostgreSQL; elsewhere the prefixed name stands alone.
  const std::string shown = GetParam() == Eng::PG ? sb + ".customers" : prefix + "customers";
  EXPECT_EQ(links[0].Label, shown + " \xC2\xB7 id = 7");

  auto opened = f.app->TableData().OpenLink(links[0]);
  ASSERT_TRUE(opened) << opened.error().Message();
  auto tab = *opened;
  EXPECT_EQ(oc->ActiveTab(), tab);
  EXPECT_EQ(tab->Table, cref);
  // The new tab opens with the link's filter already in force, counted as its first query.
  EXPECT_EQ(app::TableData::Of(*tab).QueryVersion(), 1);
  EXPECT_FALSE(tab->preview);
  settle(tab);
  ASSERT_EQ(tab->rows->Len(), 1);
  EXPECT_EQ(cell(tab, 0, "name"), "c7");

  // The same link again reuses the tab and keeps its rows.
  auto rows = tab->rows;
  // The filter is the same, so nothing is read: the Rows object is the same one, and there are
  // still two tabs, "orders" and "customers".
  ASSERT_TRUE(f.app->TableData().OpenLink(links[0]));
  EXPECT_EQ(tab->rows, rows);
  EXPECT_EQ(oc->Tabs.size(), 2u);
  // Another row's link reloads it.
  ASSERT_TRUE(f.app->TableData().OpenLink(app::TableData::Of(*orders).edit->Links(1, cust)[0]));
  EXPECT_EQ(app::TableData::Of(*tab).QueryVersion(), 2);
  settle(tab);
  EXPECT_EQ(cell(tab, 0, "name"), "c3");

  // A link into a table that left the schema.
  RowLink gone = links[0];
  gone.Table.Name = "nowhere";
  EXPECT_THAT(f.app->TableData().OpenLink(gone).error().Message(), HasSubstr("nowhere is not in the schema"));
  RowLink badColumn = links[0];
  badColumn.Filters[0].Column = "nope";
  EXPECT_FALSE(f.app->TableData().OpenLink(badColumn));
}

TEST_P(Tables, StructureTabsReadTheCatalogAndStageEdits) {
  const auto items = ref("items");
  f.app->OpenTablePreview(items.Schema, items.Name);
  auto data = oc->ActiveTab();
  settle(data);
  ASSERT_TRUE(data->preview);
  // Puts another tab in front, so that OpenStructure has to find the table's tab again and bring
  // it forward.
  f.app->NewQueryTab();
  f.app->Structures().OpenStructure(items.Schema, items.Name);
  EXPECT_EQ(oc->ActiveTab(), data);  // the data tab turns to its structure
  EXPECT_EQ(data->Mode, "structure");
  EXPECT_FALSE(data->preview);
  // Held to compare with later: a reload makes a new structure record, and the test tells by the
  // pointer that it did.
  auto s = app::Structures::Of(*data).Structure();
  ASSERT_TRUE(s);
  ASSERT_TRUE(f.Until([&] { return !s->DDL.Loading && !s->Counter.Loading; }));
  ASSERT_FALSE(s->DDL.Err) << s->DDL.Err->Message();
  EXPECT_THAT(s->DDL.Text, HasSubstr("items"));
  ASSERT_FALSE(s->Counter.Err) << s->Counter.Err->Message();
  if (GetParam() != Eng::SQLite) {
    ASSERT_TRUE(s->Counter.Value);
  }
  if (s->Counter.Value) {
    // The table has ids up to 1050, so the next one must be higher. SQLite may give no counter
    // here, which is why the value is tested first.
    EXPECT_GT(s->Counter.Value->Next, 1000);
  }
  // Reloading the tab reads its structure again.
  f.app->ReloadTab();
  ASSERT_TRUE(app::Structures::Of(*data).Structure());
  EXPECT_NE(app::Structures::Of(*data).Structure(), s);
  s = app::Structures::Of(*data).Structure();
  ASSERT_TRUE(f.Until([&] { return !s->DDL.Loading && !s->Counter.Loading; }));
  EXPECT_THAT(s->DDL.Text, HasSubstr("items"));

  auto cust = ref("customers", true);
  f.app->Structures().OpenStructure(cust.Schema, cust.Name);
  auto cs = app::Structures::Of(*oc->ActiveTab()).Structure();
  ASSERT_TRUE(cs);
  // The list runs against the foreign key: "orders" points at "customers", so it is found from the
  // customers' side, across schemas on PostgreSQL.
  ASSERT_EQ(cs->Referrers.size(), 1u);
  EXPECT_EQ(cs->Referrers[0].Table, ref("orders"));

  auto v = ref("items_v");
  f.app->Structures().OpenStructure(v.Schema, v.Name);
  auto vs = app::Structures::Of(*oc->ActiveTab()).Structure();
  EXPECT_TRUE(vs->Referrers.empty());
  // A view generates no ids, so no counter is being read.
  EXPECT_FALSE(vs->Counter.Loading);
  EXPECT_EQ(oc->StructureBlock(vs->Table.get()),
            v.Name + " is a view, so its columns and indexes can't be edited here. Change it with SQL in a Query tab.");
  EXPECT_EQ(oc->StructureBlock(s->Table.get()), "");

  // Staging a structure edit, twice.
  driver::DDLOp op;
  op.Kind = driver::DDLKind::AddColumn;
  op.Table = items;
  op.NewName = "added";
  op.Type = GetParam() == Eng::Maria ? "INT" : "integer";
  op.Nullable = true;
  auto staged = f.app->Structures().StageEdit(oc, op);
  ASSERT_TRUE(staged) << staged.error().Message();
  // True says that the edit was added. The same edit again is no error but returns false, and one
  // statement stays staged.
  EXPECT_TRUE(*staged);
  auto again = f.app->Structures().StageEdit(oc, op);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  const auto& ddl = oc->Changes->StagedDDL(items);
  ASSERT_EQ(ddl.size(), 1u);
  EXPECT_THAT(ddl[0].SQL, HasSubstr("added"));
  EXPECT_FALSE(ddl[0].Destructive);
  op.Table.Name = "nowhere";
  EXPECT_THAT(f.app->Structures().StageEdit(oc, op).error().Message(), HasSubstr("nowhere is not in the schema"));

  auto st = oc->Changes->Set.Commit(Context::Background(), *oc->Conn->Work(), {});
  ASSERT_TRUE(st) << st.error().Message();
  oc->Changes->DiscardAll();
  // ReloadTab takes no tab and works on the active one, so the data tab must be in front again
  // before it is called below.
  f.app->SetActiveTab(
      static_cast<int>(std::find(oc->Tabs.begin(), oc->Tabs.end(), data) - oc->Tabs.begin()));
  f.app->Structures().ReloadStructure(data);
  ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
  EXPECT_NE(app::Structures::Of(*data).Structure(), s);  // read again for the new schema
  ASSERT_TRUE(app::Structures::Of(*data).Structure()->Table);
  EXPECT_TRUE(app::Structures::Of(*data).Structure()->Table->Column("added"));

  // Back to the rows.
  f.app->Structures().SetMode(data, "data");
  // The rows loaded earlier lack the new column. A reload starts afresh with the columns as they
  // are now.
  f.app->ReloadTab();
  settle(data);
  EXPECT_GE(colOf(data, "added"), 0);
}

TEST_P(Tables, FunctionTabsAndCopiedDDL) {
  if (GetParam() != Eng::SQLite) {
    const driver::Function* fn = nullptr;
    // PostgreSQL may hold a function of the same name in another schema, so the schema is compared
    // too. The pointer goes into oc->schema and is good until the schema is read again.
    for (const auto& x : oc->schema->Functions)
      if (x.Name == (GetParam() == Eng::PG ? "twice" : prefix + "twice") && (GetParam() != Eng::PG || x.Schema == sa)) fn = &x;
    ASSERT_TRUE(fn);
    f.app->Structures().OpenFunction(*fn);
    auto tab = oc->ActiveTab();
    ASSERT_EQ(tab->Kind, TabKind::Function);
    ASSERT_TRUE(app::Structures::Of(*tab).Definition());
    ASSERT_TRUE(f.Until([&] { return !app::Structures::Of(*tab).Definition()->Loading; }));
    ASSERT_FALSE(app::Structures::Of(*tab).Definition()->Err) << app::Structures::Of(*tab).Definition()->Err->Message();
    EXPECT_THAT(app::Structures::Of(*tab).Definition()->Text, HasSubstr("twice"));
    const size_t tabs = oc->Tabs.size();
    f.app->Structures().OpenFunction(*fn);
    // Opening the function a second time returns to its tab and adds none.
    EXPECT_EQ(oc->Tabs.size(), tabs);
    auto before = app::Structures::Of(*tab).Definition();
    f.app->ReloadTab();
    ASSERT_TRUE(app::Structures::Of(*tab).Definition());
    EXPECT_NE(app::Structures::Of(*tab).Definition(), before);
    ASSERT_TRUE(f.Until([&] { return !app::Structures::Of(*tab).Definition()->Loading; }));
    EXPECT_THAT(app::Structures::Of(*tab).Definition()->Text, HasSubstr("twice"));
  }
  // Two quick copies: only the later one reaches the clipboard.
  auto a = ref("items"), b = ref("orders");
  f.app->Structures().CopyTableDDL(a.Schema, a.Name);
  f.app->Structures().CopyTableDDL(b.Schema, b.Name);
  EXPECT_FALSE(app::Structures::Of(*oc).TakeClip());  // still loading
  std::shared_ptr<Clip> clip;
  // TakeClip hands a finished copy over once, so the condition has to keep what it got; calling it
  // again after the wait would give nothing. The check at the end confirms that the clip is gone.
  ASSERT_TRUE(f.Until([&] { return (clip = app::Structures::Of(*oc).TakeClip()) != nullptr; }));
  EXPECT_EQ(clip->What, "the DDL of " + b.String());
  ASSERT_FALSE(clip->Err) << clip->Err->Message();
  EXPECT_THAT(clip->Text, HasSubstr("orders"));
  EXPECT_FALSE(app::Structures::Of(*oc).Clip());
}

// Runs the whole suite once per engine. Tests for one engine's features skip themselves or branch
// on GetParam().
INSTANTIATE_TEST_SUITE_P(Engines, Tables, ::testing::Values(Eng::PG, Eng::Maria, Eng::SQLite), engName);

}  // namespace
}  // namespace bexlune::app
