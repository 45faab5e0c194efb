/*
 * Checks the text, counts and error messages of the copy functions. The CopyRows test runs a table
 * of cases over a small query result; the CopyTable tests build a tableRows fixture, stage edits
 * through its overlay and compare the statements that come out. The expected texts are compared
 * whole in most places, so a change of quoting, spacing or line ends in the copy formats shows up
 * here.
 */
#include "app/tabledata/copyrows.h"

#include <gtest/gtest.h>

#include "app/tabledata/overlay.h"
#include "app/hub/rows.h"
#include "core/driver/postgres/postgres.h"

namespace bexlune::app {
namespace {

using driver::Cell;

// The cells are picked for their edge cases: "a,b" holds the CSV separator and must come out
// quoted, and the null must be told apart from text in both CSV and JSON.
std::shared_ptr<Rows> sample() {
  return Rows::NewRows({driver::Column{.Name = "id", .DBType = "int4", .Kind = driver::Kind::Int},
                        driver::Column{.Name = "name", .DBType = "text", .Kind = driver::Kind::Text}},
                       {{Cell::Of("1"), Cell::Of("a,b")}, {Cell::Of("2"), Cell::NullCell()}});
}

TEST(CopyRows, FromAQueryResult) {
  auto r = sample();
  struct ccase {
    int format;
    std::vector<int> rows, cols;
    std::string text;  // empty: fails with err
    std::string err;
    int nRows = 0, nCols = 0;
  };
  // The first case asks for columns {1, 0} and expects name before id, which pins that the
  // caller's order is kept. Formats 3 and 4 fail because a query result has no dialect to offer.
  const ccase cases[] = {
      {1, {0, 1}, {1, 0}, "name,id\n\"a,b\",1\nNULL,2", "", 2, 2},
      {2, {1}, {0, 1}, "[\n  {\"id\": 2, \"name\": null}\n]", "", 1, 2},
      // Indices out of range are skipped; all of them leaves a block of no rows.
      {1, {5, -1}, {0, 9}, "id", "", 0, 1},
      {3, {0}, {0}, "", "this result is not one table's rows, so there is no table to write statements for"},
      {4, {0}, {0}, "", "this result is not one table's rows, so there is no table to write statements for"},
      {0, {0}, {0}, "", "that is not a format to copy as here"},
      {9, {0}, {0}, "", "that is not a format to copy as here"},
      {1, {}, {0}, "", "choose some cells to copy"},
      {1, {0}, {7}, "", "choose some cells to copy"},
  };
  for (const auto& c : cases) {
    // Names the format in a failure message; several cases share a format, so the row and column
    // lists are needed to tell them apart.
    SCOPED_TRACE(c.format);
    auto got = CopyRows(r.get(), c.format, c.rows, c.cols);
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
      // A failed result has no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Text, c.text);
    EXPECT_EQ(got->Rows, c.nRows);
    EXPECT_EQ(got->Cols, c.nCols);
    EXPECT_EQ(got->Left, 0);
  }
  // A null result takes the same path as an empty choice of columns and fails without being
  // dereferenced.
  EXPECT_FALSE(CopyRows(nullptr, 1, {0}, {0}));
}

// A table t (id key, name, total computed, seq identity always) and an
// overlay over two of its loaded rows.
struct tableRows {
  std::shared_ptr<driver::Table> t = std::make_shared<driver::Table>();
  std::shared_ptr<Changes> changes = std::make_shared<Changes>();
  std::unique_ptr<EditableTable> e;
  driver::postgres::Dialect pg;

  // The grid names can leave out table columns, which is how a test gets a result without its key.
  explicit tableRows(std::vector<std::string> grid = {"id", "name", "total", "seq"}) {
    t->Ref = {"public", "t"};
    t->Kind = "table";
    t->Columns = {driver::TableColumn{.Name = "id", .Type = "int4"}, driver::TableColumn{.Name = "name", .Type = "varchar(20)"},
                  driver::TableColumn{.Name = "total", .Type = "int4", .Computed = true},
                  driver::TableColumn{.Name = "seq", .Type = "int8", .Identity = true, .IdentityKind = "always"}};
    t->PrimaryKey = {"id"};
    std::vector<driver::Column> cols;
    // Every grid column claims to be text, unlike the declared int4 of id, so a test can see which
    // of the two types decides the quoting.
    for (const auto& g : grid) cols.push_back(driver::Column{.Name = g, .DBType = "text", .Kind = driver::Kind::Text});
    std::vector<driver::Row> rows;
    for (int i = 1; i <= 2; i++) {
      driver::Row r;
      // Ids are the bare row numbers 1 and 2; other cells are the column name plus that number,
      // such as name2.
      for (const auto& g : grid) r.push_back(Cell::Of(g == "id" ? std::to_string(i) : g + std::to_string(i)));
      rows.push_back(std::move(r));
    }
    e = std::make_unique<EditableTable>(t, Rows::NewRows(cols, rows), changes, false);
  }
};

TEST(CopyTable, StagedValuesLoadedKeysAndNewRowsLeftOut) {
  tableRows x;
  ASSERT_TRUE(x.e->Set(0, 1, Cell::Of("edited")));
  ASSERT_TRUE(x.e->Set(1, 0, Cell::Of("99")));  // a staged key edit: the WHERE keeps the loaded key
  // The overlay now has two loaded rows and one staged row, at index 2.
  ASSERT_TRUE(x.e->Insert());
  // Column 2 is the computed total: it is missing from each SET below, yet Cols still says 3,
  // since it counts the columns chosen.
  auto up = copyOverlay(*x.e, x.pg, 4, {0, 1, 2}, {0, 1, 2});
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(up->Text,
            // the key's declared type (int4), not the result's, writes it bare
            "UPDATE \"public\".\"t\" SET \"name\" = 'edited' WHERE \"id\" = 1;\n"
            "UPDATE \"public\".\"t\" SET \"name\" = 'name2' WHERE \"id\" = 2;");
  EXPECT_EQ(up->Rows, 2);
  EXPECT_EQ(up->Cols, 3);
  EXPECT_EQ(up->Left, 1);
  // Choosing seq, an identity column of kind "always", is what brings in the OVERRIDING clause
  // looked for below.
  auto ins = copyOverlay(*x.e, x.pg, 3, {0}, {0, 1, 2, 3});
  ASSERT_TRUE(ins) << ins.error().Message();
  EXPECT_EQ(ins->Text.find("total"), std::string::npos);  // computed: left out
  EXPECT_NE(ins->Text.find("OVERRIDING SYSTEM VALUE"), std::string::npos);
  // Row 2 is the staged one, so nothing is left to write, and that is an error even for CSV.
  auto onlyNew = copyOverlay(*x.e, x.pg, 1, {2}, {0});
  ASSERT_FALSE(onlyNew);
  EXPECT_EQ(onlyNew.error().Message(),
            "the rows chosen are new, not in the database yet: there is nothing of them to copy in this format");
  auto none = copyOverlay(*x.e, x.pg, 1, {0}, {9});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "choose some cells to copy");
  auto zero = copyOverlay(*x.e, x.pg, 0, {0}, {0});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "that is not a format to copy as here");
  // With only id and total chosen, nothing remains for the SET list.
  auto keyOnly = copyOverlay(*x.e, x.pg, 4, {0}, {0, 2});
  ASSERT_FALSE(keyOnly);
  EXPECT_EQ(keyOnly.error().Message(),
            "every column chosen is part of the key or computed by the server: choose a column to update");
}

TEST(CopyTable, WithoutTheKeyInTheGridUpdateHasNoKey) {
  // The table has a primary key but the grid does not show it, so no key values can be read for
  // the WHERE.
  tableRows x({"name", "seq"});
  auto up = copyOverlay(*x.e, x.pg, 4, {0}, {0});
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().Message(), "the table has no primary key or non-null unique key, so UPDATE cannot find its rows");
  // The missing key matters to UPDATE only; CSV of the same rows still works.
  auto csv = copyOverlay(*x.e, x.pg, 1, {0, 1}, {0});
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->Text, "name\nname1\nname2");
  // Empty although the UPDATE above failed, because this check sees the table's key and not the
  // grid's columns.
  EXPECT_EQ(copyUpdateBlock(x.t.get()), "");
  x.t->PrimaryKey.clear();
  EXPECT_EQ(copyUpdateBlock(x.t.get()), "t has no primary key or non-null unique key, so UPDATE cannot find its rows.");
  EXPECT_EQ(copyUpdateBlock(nullptr), "there are no rows to copy");
}

}  // namespace
}  // namespace bexlune::app
