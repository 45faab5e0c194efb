// Saving a result's rows through the App: the snapshot, the refusals and
// the file that appears only when everything was written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_test_util.h"
#include "app/tabledata/export.h"
#include "app/tabledata/tabledata.h"

namespace bexlune::app {
namespace {

// Reads in binary mode so that the CRLF line ends the tests compare arrive unchanged on every
// platform.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// rows starts at -1, which no count takes, so a test can tell an unset outcome from a save of 0
// rows.
struct saveOutcome {
  bool called = false;
  int rows = -1;
  bool cut = false, more = false;
  std::optional<Error> err;
};

// The callback writes through a reference, so the outcome must outlive the save; the tests wait on
// called before they read the other fields.
std::function<void(int, bool, bool, std::optional<Error>)> into(saveOutcome& o) {
  return [&o](int n, bool cut, bool more, std::optional<Error> err) {
    o = {true, n, cut, more, std::move(err)};
  };
}

TEST(SaveRows, RefusesRowsWithoutColumnsOrStillLoading) {
  testutil::AppFixture fx;
  const std::string path = fx.dir.Path() + "/out.csv";
  struct rcase {
    std::shared_ptr<Rows> rows;
    std::string want;
  };
  auto loading = Rows::NewRows({driver::Column{.Name = "a"}}, {});
  // Set by hand to stand for a fetch in progress. The result has a column, so the refusal for
  // missing columns cannot be what answers.
  loading->loading = true;
  const rcase cases[] = {
      {nullptr, "there are no rows to save"},
      {Rows::NewRows({}, {}), "there are no rows to save"},
      {loading, "the rows are still loading: wait for them, or stop them with Ctrl+."},
  };
  for (const auto& c : cases) {
    saveOutcome o;
    fx.app->TableData().SaveRows(c.rows, FormatCSV, path, into(o));
    ASSERT_TRUE(o.called);  // at once, with no task
    EXPECT_EQ(o.rows, 0);
    ASSERT_TRUE(o.err);
    EXPECT_EQ(o.err->Message(), c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SaveRows, WritesASnapshotOfTheLoadedRows) {
  testutil::AppFixture fx;
  auto rows = Rows::NewRows({driver::Column{.Name = "id", .Kind = driver::Kind::Int}},
                            {{driver::Cell::Of("1")}, {driver::Cell::NullCell()}});
  // Marks the result as cut short, which must come back as cut while more stays false.
  rows->truncated = true;
  const std::string csv = fx.dir.Path() + "/out.csv", json = fx.dir.Path() + "/out.json";
  saveOutcome a, b;
  fx.app->TableData().SaveRows(rows, FormatCSV, csv, into(a));
  fx.app->TableData().SaveRows(rows, FormatJSON, json, into(b));
  // Rows that arrive after the save started do not reach the file.
  ASSERT_TRUE(rows->append({{driver::Cell::Of("3")}}));
  ASSERT_TRUE(fx.Until([&] { return a.called && b.called; }));
  // The message is evaluated only when the expectation fails, and then err holds a value.
  EXPECT_FALSE(a.err) << a.err->Message();
  EXPECT_EQ(a.rows, 2);
  EXPECT_TRUE(a.cut);
  EXPECT_FALSE(a.more);
  // The NULL of the second row becomes an empty CSV line, while the JSON below spells it null.
  EXPECT_EQ(slurp(csv), "id\r\n1\r\n\r\n");
  EXPECT_EQ(slurp(json), "[\n  {\"id\": 1},\n  {\"id\": null}\n]\n");
  // A result with columns and no row still saves its header.
  auto empty = Rows::NewRows({driver::Column{.Name = "x"}}, {});
  saveOutcome e;
  // Saving to the path used above also shows that the earlier content is replaced, not appended
  // to.
  fx.app->TableData().SaveRows(empty, FormatCSV, csv, into(e));
  ASSERT_TRUE(fx.Until([&] { return e.called; }));
  EXPECT_EQ(slurp(csv), "x\r\n");
}

TEST(SaveRows, AFailedWriteLeavesTheTargetAsItWas) {
  testutil::AppFixture fx;
  auto rows = Rows::NewRows({driver::Column{.Name = "a"}}, {{driver::Cell::Of("x")}});
  // The parent directory does not exist, so the file cannot be created.
  const std::string path = fx.dir.Path() + "/missing/out.csv";
  saveOutcome o;
  fx.app->TableData().SaveRows(rows, FormatCSV, path, into(o));
  ASSERT_TRUE(fx.Until([&] { return o.called; }));
  ASSERT_TRUE(o.err);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace bexlune::app
