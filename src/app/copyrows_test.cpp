/*
 * Runs CopyRows on a result of two columns and two rows and checks the text, the counts and the
 * error messages. One table of cases covers both the copies that succeed and those that fail.
 */
#include "app/copyrows.h"

#include <gtest/gtest.h>

#include "app/rows.h"

namespace bexlune::app {
namespace {

using driver::Cell;

// The comma in "a,b" forces quoting in CSV, and the null cell shows how each format writes a
// missing value.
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
  // The first case asks for the columns as {1, 0}, so name comes before id: the order asked for
  // wins over that of the result.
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
    SCOPED_TRACE(c.format);
    auto got = CopyRows(r.get(), c.format, c.rows, c.cols);
    // A case with an err expects failure, and its text and counts are not looked at.
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Text, c.text);
    EXPECT_EQ(got->Rows, c.nRows);
    EXPECT_EQ(got->Cols, c.nCols);
    EXPECT_EQ(got->Left, 0);
  }
  // Without a result there are no columns to choose from, so the copy fails although the indices
  // are given.
  EXPECT_FALSE(CopyRows(nullptr, 1, {0}, {0}));
}

}  // namespace
}  // namespace bexlune::app
