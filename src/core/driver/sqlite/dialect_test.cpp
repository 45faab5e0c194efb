/*
 * Checks the SQL text and bound values the SQLite dialect produces, and the number and affinity
 * rules beneath them. Most cases are tables of a cell, a declared type and the expected result,
 * since the same text is treated differently from one type to another. The last test runs the
 * null-safe condition against a real database file, joining Bind, QuoteIdent and NullSafeEqual the
 * way a row lookup would.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "core/driver/sqlite/sqlite.h"
#include "core/driver/sqlite/testutil_test.h"

namespace bexlune::driver::sqlite {
namespace {

using namespace testing;

TEST(SQLiteDialect, Texts) {
  Dialect d;
  EXPECT_EQ(d.QuoteIdent("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(d.Placeholder(3), "?3");
  EXPECT_EQ(d.InsertDefaults("\"t\""), "INSERT INTO \"t\" DEFAULT VALUES");
  EXPECT_EQ(d.TextOf("x"), "CAST(x AS TEXT)");
  EXPECT_EQ(d.TxBegin(), "BEGIN");
  EXPECT_EQ(d.ReadOnlyTxBegin(), "BEGIN /* read only */");
  EXPECT_EQ(d.ExplainPrefix(), "EXPLAIN QUERY PLAN ");
  EXPECT_EQ(d.Flavor(), sqltext::FlavorSQLite);
  NoDialer nd;
  TempDir dir;
  // FunctionDDL takes a session by reference, so a small database is opened just to have one,
  // although the call fails without using it.
  auto s = OpenRaw(MakeDB(dir.Path("f.db"), "CREATE TABLE t(a)"));
  EXPECT_EQ(d.FunctionDDL(Context::Background(), *s, {}).error().Message(),
            "SQLite has no stored functions or procedures");
}

// The dialect is final: which capabilities it has is known when compiling.
static_assert(std::is_final_v<Dialect>);
// Checked while compiling, so a capability added or lost by mistake stops the build instead of
// waiting for a test run.
static_assert(std::is_base_of_v<Sequencer, Dialect>, "SQLite tables have a next auto-increment value");
static_assert(!std::is_base_of_v<Warner, Dialect>, "SQLite has no warnings to list");

TEST(SQLiteDialect, QuoteLiteralTable) {
  Dialect d;
  struct Case {
    Cell cell;
    const char* type;
    const char* out;
  };
  // The pairs show what the type decides: 1.50 is bare for REAL and quoted for TEXT. 007 stays
  // quoted in an untyped column, where a bare number would lose its zeros.
  std::vector<Case> cases = {
      {Cell::NullCell(), "TEXT", "NULL"},   {Cell::Of("12"), "", "12"},
      {Cell::Of("1.50"), "REAL", "1.50"},   {Cell::Of("1.50"), "TEXT", "'1.50'"},
      {Cell::Of("\\x0aff"), "BLOB", "X'0AFF'"}, {Cell::Of("it's"), "", "'it''s'"},
      {Cell::Of("007"), "", "'007'"},       {Cell::Of("1e5"), "NUMERIC", "1e5"},
      {Cell::Of("12 "), "INTEGER", "'12 '"}, {Cell::Of("0x10"), "INTEGER", "'0x10'"},
      {Cell::Of("1.0"), "", "1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.QuoteLiteral(c.cell, c.type), c.out) << c.cell.Text << " " << c.type;
}

TEST(SQLiteDialect, BindTable) {
  Dialect d;
  EXPECT_EQ(d.Bind(Cell::NullCell(), ""), Value{});
  EXPECT_EQ(d.Bind(Cell::Of("007"), ""), Value{std::string("007")});
  EXPECT_EQ(d.Bind(Cell::Of("7"), ""), Value{int64_t{7}});
  EXPECT_EQ(d.Bind(Cell::Of("1.0"), ""), Value{1.0});
  EXPECT_EQ(d.Bind(Cell::Of("1e20"), ""), Value{std::string("1e20")});
  // The length is given because the value starts with a NUL byte, which would otherwise end the
  // string at once. With type TEXT the same cell stays the six characters as typed.
  EXPECT_EQ(d.Bind(Cell::Of("\\x00ff"), "blob"), Value{Bytes{std::string("\x00\xff", 2)}});
  EXPECT_EQ(d.Bind(Cell::Of("\\x00ff"), "TEXT"), Value{std::string("\\x00ff")});
  // The text is bound as it is, and the column's INTEGER affinity leaves the conversion to SQLite.
  EXPECT_EQ(d.Bind(Cell::Of("7"), "INTEGER"), Value{std::string("7")});
}

TEST(SQLiteDialect, PlainNumberAndAffinity) {
  for (const char* yes : {"5", ".5", "5.", "+1.5e-3", "-2E10"}) EXPECT_TRUE(PlainNumber(yes)) << yes;
  // The whole text must be a number, so a leading space, an exponent without digits and a second
  // point are each refused.
  for (const char* no : {"", ".", "1e", "1.2.3", " 1", "0x1", "Inf", "NaN", "1e+"}) EXPECT_FALSE(PlainNumber(no)) << no;
  EXPECT_EQ(AffinityOf("VARCHAR(10)"), Affinity::Text);
  EXPECT_EQ(AffinityOf("POINT"), Affinity::Integer);  // SQLite's own rule: "INT" inside POINT
  EXPECT_EQ(AffinityOf("DECIMAL(10,2)"), Affinity::Numeric);
  EXPECT_EQ(AffinityOf("BIGINT"), Affinity::Integer);
  EXPECT_EQ(AffinityOf("  "), Affinity::Blob);
  EXPECT_EQ(AffinityOf("DOUBLE PRECISION"), Affinity::Real);
}

// The null-safe conditions find the row whose stored value shows as the
// given text, blobs included, on a real database.
TEST(SQLiteDialect, NullSafeEqualFindsRows) {
  TempDir dir;
  auto s = OpenRaw(MakeDB(dir.Path("n.db"),
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT, raw);"
                          "INSERT INTO t VALUES (1, 'a', x'ab01'), (2, NULL, NULL), (3, x'cd', 'x'), (4, 'b', '\\xab01');"));
  Dialect d;
  struct Case {
    const char* col;
    const char* type;
    Cell value;
    std::vector<std::string> ids;
  };
  // Uppercase \xCD finds the blob x'cd' because the condition lowers both sides. raw has no
  // declared type and so takes the other branch of NullSafeEqual.
  std::vector<Case> cases = {
      {"txt", "TEXT", Cell::Of("a"), {"1"}},
      {"txt", "TEXT", Cell::NullCell(), {"2"}},
      {"txt", "TEXT", Cell::Of("\\xCD"), {"3"}},
      {"raw", "", Cell::Of("\\xab01"), {"1", "4"}},  // the blob, and the text that shows it
      {"raw", "", Cell::NullCell(), {"2"}},
      {"raw", "", Cell::Of("x"), {"3"}},
  };
  for (const auto& c : cases) {
    // ?1 occurs several times in the condition but takes a single argument. Sorting by id makes
    // the result comparable with the expected list.
    std::string sql = "SELECT id FROM t WHERE " + d.NullSafeEqual(d.QuoteIdent(c.col), c.type, "?1") + " ORDER BY id";
    auto rows = All(*s, sql, {d.Bind(c.value, c.type)});
    ASSERT_TRUE(rows) << sql << ": " << rows.error().Message();
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r[0].Text);
    EXPECT_EQ(ids, c.ids) << c.col << " " << c.value.Text;
  }
}

}  // namespace
}  // namespace bexlune::driver::sqlite
