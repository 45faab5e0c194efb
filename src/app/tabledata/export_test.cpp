/*
 * Pins the exact bytes a save produces and the file names proposed for it, then checks that
 * numbers kept as values save and copy like the same numbers kept as text. The byte cases go
 * through write(), which builds a Rows buffer, wraps it in RowsSource and joins what WriteRows
 * hands to its sink. The cancellation and failure cases bring sinks of their own, because they
 * count calls and expect an unfinished result.
 */
#include "app/tabledata/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/diagnostics/logexport.h"
#include "app/number_rows_test.h"
#include "app/tabledata/copyrows.h"

namespace bexlune::app {
namespace {

using driver::Cell;
using driver::Column;
using driver::Kind;

Column col(std::string name, Kind k = Kind::Text) {
  Column c;
  c.Name = std::move(name);
  c.Kind = k;
  return c;
}

Cell t(std::string s) { return Cell::Of(std::move(s)); }
const Cell null = Cell::NullCell();

// Joins the pieces in the order the sink gets them, so a test sees one string however WriteRows
// splits its buffer. It also expects success and a full row count, which makes it unfit for cases
// that stop early.
std::string write(ResultFormat f, std::vector<Column> cols, std::vector<driver::Row> rows) {
  auto r = Rows::NewRows(std::move(cols), std::move(rows));
  std::string got;
  RowsWritten w = WriteRows(Context::Background(), [&](std::string_view b) -> Status {
    got.append(b);
    return Ok();
  }, f, RowsSource(*r));
  EXPECT_TRUE(w.Written);
  EXPECT_EQ(w.Rows, r->Len());
  return got;
}

TEST(SaveCSV, Bytes) {
  std::vector<Column> cols = {col("id", Kind::Int), col("name"), col("a,b"), col("bytes", Kind::Bytes)};
  EXPECT_EQ(write(FormatCSV, cols, {}), "id,name,\"a,b\",bytes\r\n");
  // In the first row NULL leaves nothing between its commas, while the empty text gives two
  // quotes. The second row ends in a NULL, so its line ends in a comma before the CRLF. The LF
  // inside the third row's quoted field is not turned into CRLF.
  EXPECT_EQ(write(FormatCSV, cols,
                  {
                      {t("1"), null, t(""), t("\\x00ff")},
                      {t("2"), t(" x"), t("say \"hi\""), null},
                      {t("3"), t("two\nlines"), t("x\t"), t("crlf\r\n")},
                      {t("4"), t("café, ☕"), t("plain text"), t("a\"")},
                  }),
            "id,name,\"a,b\",bytes\r\n"
            "1,,\"\",\\x00ff\r\n"
            "2,\" x\",\"say \"\"hi\"\"\",\r\n"
            "3,\"two\nlines\",\"x\t\",\"crlf\r\n\"\r\n"
            "4,\"café, ☕\",plain text,\"a\"\"\"\r\n");
}

TEST(SaveJSON, Bytes) {
  std::vector<Column> cols = {col("id", Kind::Int), col("name")};
  EXPECT_EQ(write(FormatJSON, cols, {{t("1"), t("a")}, {t("2"), null}}),
            "[\n  {\"id\": 1, \"name\": \"a\"},\n  {\"id\": 2, \"name\": null}\n]\n");
  EXPECT_EQ(write(FormatJSON, cols, {}), "[]\n");
  // Keys: a repeated name takes the next number no column has.
  EXPECT_EQ(write(FormatJSON, {col("a"), col("a"), col("a_2")}, {{t("1"), t("2"), t("3")}}),
            "[\n  {\"a\": \"1\", \"a_3\": \"2\", \"a_2\": \"3\"}\n]\n");
}

TEST(SaveJSON, Values) {
  struct vcase {
    Kind kind;
    Cell cell;
    std::string want;
  };
  // 9007199254740993 would read back as 9007199254740992, so it is quoted, while 0.10 equals 0.1
  // and keeps its own digits. 007 is quoted because JSON numbers take no leading zeros, and 1e400
  // because it overflows a double.
  const vcase cases[] = {
      {Kind::Int, t("42"), "42"},
      {Kind::Int, t("-7"), "-7"},
      {Kind::Int, t("9007199254740993"), "\"9007199254740993\""},  // past 2^53
      {Kind::Int, t("12345678901234567890"), "\"12345678901234567890\""},
      {Kind::Decimal, t("0.10"), "0.10"},
      {Kind::Decimal, t("1.50"), "1.50"},
      {Kind::Decimal, t("100"), "100"},
      {Kind::Decimal, t("007"), "\"007\""},
      {Kind::Decimal, t("0.1000000000000000055511151231257827"), "\"0.1000000000000000055511151231257827\""},
      {Kind::Float, t("1e400"), "\"1e400\""},
      {Kind::Float, t("1E+2"), "1E+2"},
      {Kind::Float, t("-0"), "-0"},
      {Kind::Float, t("NaN"), "\"NaN\""},
      {Kind::Float, t("Infinity"), "\"Infinity\""},
      {Kind::Float, t("1.7976931348623157e308"), "1.7976931348623157e308"},
      {Kind::Float, t("5e-324"), "5e-324"},
      {Kind::Bool, t("t"), "true"},
      {Kind::Bool, t("false"), "false"},
      {Kind::Bool, t("yes"), "\"yes\""},
      {Kind::JSON, t("{ \"a\" : [1, 2],\n \"b c\": \"x y\" }"), "{\"a\":[1,2],\"b c\":\"x y\"}"},
      {Kind::JSON, t("{not json"), "\"{not json\""},
      {Kind::Text, t(""), "\"\""},
      {Kind::Text, null, "null"},
      {Kind::Text, t("q\"b\\n\nr\rt\t\x01\x1f<>&"), "\"q\\\"b\\\\n\\nr\\rt\\t\\u0001\\u001f<>&\""},
      {Kind::Text, t("\b\f"), "\"\\u0008\\u000c\""},
      {Kind::Text, t("bad\xff\xfe!"), "\"bad\xEF\xBF\xBD\xEF\xBF\xBD!\""},
      {Kind::Text, t("ls\u2028ps\u2029é"), "\"ls\\u2028ps\\u2029é\""},
      {Kind::Bytes, t("\\xdeadbeef"), "\"\\\\xdeadbeef\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell.Text);
    EXPECT_EQ(write(FormatJSON, {col("v", c.kind)}, {{c.cell}}), "[\n  {\"v\": " + c.want + "}\n]\n");
  }
}

TEST(SaveRowsWriter, StopsAtCancellationAndWriteErrors) {
  std::vector<driver::Row> rows;
  // A four-digit row takes 15 bytes of JSON, so the whole result is near 150,000 bytes, several
  // pieces' worth, and the first flush comes while many rows remain.
  for (int i = 0; i < 10000; i++) rows.push_back({t(std::to_string(i))});
  auto r = Rows::NewRows({col("n", Kind::Int)}, std::move(rows));

  // A cancelled context stops at the first check: nothing is written.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int writes = 0;
  RowsWritten w = WriteRows(ctx, [&](std::string_view) -> Status {
    writes++;
    return Ok();
  }, FormatCSV, RowsSource(*r));
  EXPECT_FALSE(w.Written);
  EXPECT_EQ(w.Rows, 0);
  EXPECT_EQ(writes, 0);

  // A failing write is not called again and stops the rows at the next
  // check; the error is the write's.
  writes = 0;
  w = WriteRows(Context::Background(), [&](std::string_view b) -> Status {
    writes++;
    // 0x8000 is 32 KiB: the failing piece must be a full buffer flushed among the rows, not a
    // short remainder at the end.
    EXPECT_GE(b.size(), 0x8000u);
    return Fail("disk full");
  }, FormatJSON, RowsSource(*r));
  ASSERT_FALSE(w.Written);
  EXPECT_EQ(w.Written.error().Message(), "disk full");
  EXPECT_EQ(w.Rows % 1024, 0);  // the first check after the failed flush
  EXPECT_LT(w.Rows, 10000);
  EXPECT_EQ(writes, 1);
}

TEST(ResultFileName, Names) {
  // tm_year counts from 1900 and tm_mon from 0, so month 0 must print as 01, padded to two digits.
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 0;
  at.tm_mday = 2;
  at.tm_hour = 15;
  at.tm_min = 4;
  at.tm_sec = 5;
  struct ncase {
    std::string name;
    int number;
    ResultFormat f;
    std::string want;
  };
  // The limit of 80 counts characters, not bytes: 79 n and two é keep the first é whole, 81 bytes
  // in all. Blanks and full stops are trimmed in any mixture, so a name made of nothing else falls
  // back to result.
  const ncase cases[] = {
      {"orders", 0, FormatCSV, "orders-20260102-150405.csv"},
      {"orders", 2, FormatCSV, "orders-2-20260102-150405.csv"},
      {"orders", 1, FormatJSON, "orders-1-20260102-150405.json"},
      {"a/b:c", 0, FormatCSV, "a_b_c-20260102-150405.csv"},
      {"*?\"<>|\\", 0, FormatCSV, "_______-20260102-150405.csv"},
      {"tab\there\x7f", 0, FormatCSV, "tab_here_-20260102-150405.csv"},
      {" . .. ", 0, FormatCSV, "result-20260102-150405.csv"},
      {". .", 0, FormatCSV, "result-20260102-150405.csv"},  // a blank between full stops
      {"..x. ", 0, FormatCSV, "x-20260102-150405.csv"},
      {"", 0, FormatJSON, "result-20260102-150405.json"},
      {std::string(90, 'n'), 0, FormatCSV, std::string(80, 'n') + "-20260102-150405.csv"},
      {std::string(85, 'n') + "é", 0, FormatCSV, std::string(80, 'n') + "-20260102-150405.csv"},
      {std::string(79, 'n') + "éé", 0, FormatCSV, std::string(79, 'n') + "é-20260102-150405.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultFileName(c.name, c.number, at, c.f), c.want) << c.name;
  EXPECT_EQ(Ext(FormatCSV), "csv");
  EXPECT_EQ(String(FormatJSON), "JSON");
  EXPECT_EQ(Ext(static_cast<ResultFormat>(7)), "csv");
}

// SQLite's numbers kept as their values are saved and copied byte for
// byte as the same rows kept as text.
TEST(SaveRows, SQLiteNumbersAsTheirText) {
  testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  // Takes finished Rows, unlike write(), which builds its buffer from cells and so could not
  // compare the two ways of keeping a number.
  auto save = [](ResultFormat f, const Rows& r) {
    std::string got;
    RowsWritten w = WriteRows(Context::Background(), [&](std::string_view b) -> Status {
      got.append(b);
      return Ok();
    }, f, RowsSource(r));
    EXPECT_TRUE(w.Written);
    EXPECT_EQ(w.Rows, testutil::NumberRowCount);
    return got;
  };
  for (ResultFormat f : {FormatCSV, FormatJSON}) {
    SCOPED_TRACE(String(f));
    const std::string want = save(f, *n.asText);
    EXPECT_EQ(save(f, *n.kept), want);
    // Two saves could agree and both be wrong, so the text must also hold the lowest 64-bit
    // integer and a long fraction.
    EXPECT_NE(want.find("-9223372036854775808"), std::string::npos);
    EXPECT_NE(want.find("0.3333333333333333"), std::string::npos);
  }
  std::vector<int> rows(static_cast<size_t>(n.kept->Len()));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  for (int format : {1, 2}) {
    auto got = CopyRows(n.kept.get(), format, rows, {2, 0, 1});
    auto want = CopyRows(n.asText.get(), format, rows, {2, 0, 1});
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->Text, want->Text) << format;
    EXPECT_NE(want->Text.find("1e+308"), std::string::npos);
  }
}

}  // namespace
}  // namespace bexlune::app
