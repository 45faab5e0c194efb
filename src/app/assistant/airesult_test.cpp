// The texts that carry a result to the pane and to the model.

#include <gtest/gtest.h>

#include "app/assistant/airesult.h"
#include "core/jsrun/jsrun.h"

namespace bexlune::app {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AIResultText, Cut) {
  struct Case {
    std::string in;
    int n;
    std::string want;
  } cases[] = {
      {repeat("a", 80), 80, repeat("a", 80)},                  // exactly n: whole
      {repeat("a", 81), 80, repeat("a", 79) + "…"},            // n + 1: n - 1 and the ellipsis
      {repeat("é", 81), 80, repeat("é", 79) + "…"},            // code points, not bytes
      {"a\nb\tc\rd", 80, "a↵b c\rd"},                          // line feed, tab; CR stays
      {repeat("\n", 100), 80, repeat("↵", 79) + "…"},
      {"", 80, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.in, c.n), c.want) << c.in;
}

TEST(AIResultText, CutText) {
  EXPECT_EQ(cutText("abc", 3), "abc");
  EXPECT_EQ(cutText("abcd", 3), "abc\n… (1 more characters)");
  EXPECT_EQ(cutText(repeat("ü", 2500), 2000), repeat("ü", 2000) + "\n… (500 more characters)");
}

AIResult table(int rows, int cols, const std::string& cell) {
  AIResult r;
  for (int c = 0; c < cols; ++c) r.Columns.push_back(driver::Column{.Name = "c" + std::to_string(c)});
  for (int i = 0; i < rows; ++i) r.Rows.emplace_back(static_cast<size_t>(cols), cell);
  return r;
}

// The width cells are cut to, found from the first row of a table whose
// cells are all longer than any width.
size_t cellWidth(const AIResult& r) {
  std::string t = rowsTable(r);
  size_t row = t.find('\n', t.find('\n') + 1) + 1;  // after header and rule
  size_t from = row + 2, to = t.find(" |", from);
  std::string cell = t.substr(from, to - from);
  size_t points = 0;
  for (unsigned char ch : cell)
    if ((ch & 0xC0) != 0x80) ++points;
  return points;
}

TEST(AIResultText, RowsTableCellWidths) {
  std::string longCell = repeat("x", 3000);
  struct Case {
    int rows, cols;
    size_t width;
  } cases[] = {{10, 5, 480}, {1, 1, 2000}, {1000, 30, 120}};
  for (const auto& c : cases) EXPECT_EQ(cellWidth(table(c.rows, c.cols, longCell)), c.width) << c.rows << "x" << c.cols;
}

TEST(AIResultText, RowsTableCells) {
  AIResult r;
  r.Columns = {driver::Column{.Name = "a|b"}, driver::Column{.Name = "n"}};
  r.Rows = {{std::string("x|y"), std::nullopt}, {std::string("one\ntwo"), std::string("")}};
  EXPECT_EQ(rowsTable(r),
            "| a\\|b | n |\n"
            "| --- | --- |\n"
            "| x\\|y | NULL |\n"
            "| one↵two |  |\n");
}

TEST(AIResultText, RowsTableLeavesOutRowsPast40000Bytes) {
  // 2,000 rows of 31 bytes pass 40,000 bytes long before the end.
  AIResult r = table(2000, 2, repeat("y", 12));
  std::string t = rowsTable(r);
  size_t header = std::string("| c0 | c1 |\n| --- | --- |\n").size();
  size_t row = std::string("| yyyyyyyyyyyy | yyyyyyyyyyyy |\n").size();
  size_t written = (40000 - header) / row + 1;  // rows until the buffer passes 40,000
  std::string note = "\n(" + std::to_string(2000 - written) + " more rows left out)\n";
  ASSERT_TRUE(t.ends_with(note)) << t.substr(t.size() - 80);
  EXPECT_EQ(t.size(), header + written * row + note.size());
}

TEST(AIResultText, ErrText) {
  AIResult r;
  EXPECT_EQ(r.ErrText(), "");
  r.Err = Error("relation \"x\" does not exist");
  EXPECT_EQ(r.ErrText(), "relation \"x\" does not exist");
  jsrun::ScriptError se{.Message = "boom", .Query = 1, .SQL = "  SELECT " + repeat("1", 2100) + "  \n"};
  r.Err = se.AsError();
  std::string t = r.ErrText();
  EXPECT_TRUE(t.starts_with(se.Text() + "\n\nSELECT 111")) << t.substr(0, 80);
  EXPECT_TRUE(t.ends_with("\n… (107 more characters)")) << t.substr(t.size() - 40);
  // A script error without a statement shows its own text.
  r.Err = jsrun::ScriptError{.Name = "TypeError", .Message = "x is undefined", .Line = 3}.AsError();
  EXPECT_EQ(r.ErrText(), r.Err->Message());
}

TEST(AIResultText, BlockReads) {
  struct Case {
    conn::Engine engine;
    std::string text;
    bool reads;
  } cases[] = {
      {conn::EnginePostgres, "SELECT 1; SELECT 2", true},
      {conn::EnginePostgres, "SELECT 1; DELETE FROM t", false},
      {conn::EnginePostgres, "EXPLAIN ANALYZE DELETE FROM t", false},
      {conn::EngineMariaDB, "SHOW TABLES", true},
      {conn::EngineSQLite, "WITH x AS (SELECT 1) SELECT * FROM x", true},
      {conn::EngineSQLite, "INSERT INTO t VALUES (1)", false},
      // Reads that write or act are no reads here, in each engine.
      {conn::EngineMariaDB, "SELECT 1 /*!50000 INTO OUTFILE 'out.txt' */", false},
      {conn::EngineMySQL, "SELECT 1 /*M!100000 INTO OUTFILE 'out.txt' */", false},
      {conn::EngineMariaDB, "SELECT GET_LOCK('a', 10)", false},
      {conn::EnginePostgres, "SELECT pg_catalog.pg_terminate_backend(pid) FROM pg_stat_activity", false},
      {conn::EnginePostgres, "SELECT 1 /*!50000 INTO OUTFILE 'out.txt' */", true},
      {conn::EngineSQLite, "SELECT load_extension('x')", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AIBlockReads(c.engine, c.text), c.reads) << c.text;
}

}  // namespace
}  // namespace bexlune::app
