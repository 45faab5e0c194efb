/*
 * Checks, character for character, the text that copied rows take as CSV, JSON, INSERT and UPDATE
 * statements. Each test fills an Input by hand with columns and rows, and for UPDATE also the key
 * columns and one key per row, then hands it to a format function. The statement functions take a
 * dialect as well, which decides quoting and escapes, and return either the text or an error whose
 * message is compared too. One parameterised test goes further: it runs the INSERT text on an
 * engine and reads the values back.
 */
#include "core/copyfmt/copyfmt.h"

#include <gtest/gtest.h>

#include "core/browse/engines_test.h"
#include "core/driver/mysql/dialect.h"
#include "core/driver/postgres/postgres.h"
#include "core/driver/sqlite/sqlite.h"

namespace bexlune::copyfmt {
namespace {

using driver::Cell;
using driver::Kind;

// A cell that holds text: V("") is the empty text, which must stay distinct from the null cell N.
Cell V(std::string s) { return Cell::Of(std::move(s)); }
const Cell N = Cell::NullCell();

TEST(Format, Names) {
  EXPECT_EQ(String(Format::TSV), "TSV");
  EXPECT_EQ(String(Format::CSV), "CSV");
  EXPECT_EQ(String(Format::JSON), "JSON");
  EXPECT_EQ(String(Format::Insert), "INSERT statements");
  EXPECT_EQ(String(Format::Update), "UPDATE statements");
  // A value outside the enumeration still gets a text, with its number in it.
  EXPECT_EQ(String(static_cast<Format>(7)), "Format(7)");
}

TEST(CSV, Cases) {
  struct Case {
    std::vector<std::string> cols;
    std::vector<driver::Row> rows;
    std::string want;
  };
  // A null is written as bare NULL, so the text NULL has to be quoted to stay distinct from it,
  // and the empty text is quoted too. Other quotes come from a comma, a quote, a line break or
  // white space at either end, the no-break space included; a tab inside a value needs none. No
  // line feed follows the last row, and without rows the header stands alone.
  std::vector<Case> cases = {
      {{"a", "b"}, {{V("1"), N}, {V(""), V("NULL")}}, "a,b\n1,NULL\n\"\",\"NULL\""},
      {{"a"}, {}, "a"},
      {{"x,y", "q\""}, {{V(" lead"), V("trail ")}}, "\"x,y\",\"q\"\"\"\n\" lead\",\"trail \""},
      {{"v"}, {{V("a,b")}, {V("say \"hi\"")}, {V("line\nbreak")}, {V("cr\rhere")}, {V("tab\tinside")}},
       "v\n\"a,b\"\n\"say \"\"hi\"\"\"\n\"line\nbreak\"\n\"cr\rhere\"\ntab\tinside"},
      {{"v"}, {{V("\\xdeadbeef")}, {V("héllo 世界")}, {V("\xc2\xa0nbsp")}, {V("\tx")}},
       "v\n\\xdeadbeef\nhéllo 世界\n\"\xc2\xa0nbsp\"\n\"\tx\""},
  };
  for (const auto& c : cases) {
    Input in;
    // After name, kind and type come two flags: computed by the server, then identity always.
    for (const auto& n : c.cols) in.Columns.push_back({n, Kind::Text, "", false, false});
    in.Rows = c.rows;
    EXPECT_EQ(CSV(in), c.want);
  }
}

TEST(JSON, Cases) {
  struct Case {
    std::vector<std::pair<std::string, Kind>> cols;
    std::vector<driver::Row> rows;
    std::string want;
  };
  // Repeated column names get a suffix to keep the object's keys apart: id, id, id become id,
  // id_2, id_3. A number goes out bare only when its spelling is valid JSON, so 042, +1, .5 and
  // NaN become strings while -0.5e3 keeps its form. For booleans t and false are understood, but 1
  // stays a string. Malformed JSON falls back to a string, and a byte that is not UTF-8 becomes
  // U+FFFD.
  std::vector<Case> cases = {
      {{{"a", Kind::Int}}, {}, "[]"},
      {{{"id", Kind::Int}, {"id", Kind::Text}, {"id", Kind::Int}},
       {{V("1"), V("x"), N}},
       "[\n  {\"id\": 1, \"id_2\": \"x\", \"id_3\": null}\n]"},
      {{{"n", Kind::Int}, {"f", Kind::Float}, {"d", Kind::Decimal}},
       {{V("42"), V("-0.5e3"), V("042")}, {V("+1"), V(".5"), V("NaN")}, {V("0"), V("Infinity"), V("1.50")}},
       "[\n  {\"n\": 42, \"f\": -0.5e3, \"d\": \"042\"},\n  {\"n\": \"+1\", \"f\": \".5\", \"d\": \"NaN\"},"
       "\n  {\"n\": 0, \"f\": \"Infinity\", \"d\": 1.50}\n]"},
      {{{"b", Kind::Bool}},
       {{V("t")}, {V("false")}, {V("1")}},
       "[\n  {\"b\": true},\n  {\"b\": false},\n  {\"b\": \"1\"}\n]"},
      // JSON values keep their key order, number spelling and string
      // contents; only white space outside strings goes.
      {{{"j", Kind::JSON}},
       {{V("{ \"z\" : 1e2 ,\n \"a\": [ 1 , \"x y\" ], \"z\": 12345678901234567890 }")}, {V("{bad")}},
       "[\n  {\"j\": {\"z\":1e2,\"a\":[1,\"x y\"],\"z\":12345678901234567890}},\n  {\"j\": \"{bad\"}\n]"},
      {{{"s", Kind::Text}, {"<&>", Kind::Bytes}},
       {{V("q\"b\\t\tn\nr\r\x01 é世\xe2\x80\xa8"), V("\\x00ff")}, {V("bad\xff"), V("")}},
       "[\n  {\"s\": \"q\\\"b\\\\t\\tn\\nr\\r\\u0001 é世\\u2028\", \"<&>\": \"\\\\x00ff\"},"
       "\n  {\"s\": \"bad\\ufffd\", \"<&>\": \"\"}\n]"},
  };
  for (const auto& c : cases) {
    Input in;
    for (const auto& [n, k] : c.cols) in.Columns.push_back({n, k, "", false, false});
    in.Rows = c.rows;
    EXPECT_EQ(JSON(in), c.want);
  }
}

struct Dialects {
  driver::postgres::Dialect pg;
  driver::sqlite::Dialect lite;
  // Built for one server version and held by pointer, so the tests pass *d.my where they pass the
  // other two members directly.
  std::shared_ptr<const driver::mysql::MySQLDialect> my =
      driver::mysql::NewDialect(driver::mysql::ParseVersion("10.11.6-MariaDB"), "mariadb", false);
};

TEST(Insert, Statements) {
  Dialects d;
  Input in;
  in.Table = {"public", "users"};
  // Cells line up with the columns by position, the computed column "full" included: its x in the
  // first row is skipped, not written.
  in.Columns = {{"id", Kind::Int, "integer", false, true},
                {"name", Kind::Text, "text", false, false},
                {"full", Kind::Text, "text", true, false},
                {"data", Kind::Bytes, "bytea", false, false}};
  in.Rows = {{V("1"), V("O'Brien\\n"), V("x"), V("\\xdead")}, {V("2"), N, N, N}};
  // PostgreSQL refuses an explicit value for an identity column that is always generated unless
  // the statement says OVERRIDING SYSTEM VALUE. The backslash in the name turns its literal into
  // an E'' string with that backslash doubled.
  EXPECT_EQ(*Insert(in, d.pg),
            "INSERT INTO \"public\".\"users\" (\"id\", \"name\", \"data\") OVERRIDING SYSTEM VALUE VALUES (1, "
            "E'O''Brien\\\\n', E'\\\\xdead');\n"
            "INSERT INTO \"public\".\"users\" (\"id\", \"name\", \"data\") OVERRIDING SYSTEM VALUE VALUES (2, NULL, "
            "NULL);");
  in.Table = {"", "users"};
  in.Columns[0].IdentityAlways = false;
  in.Columns[0].Type = "int";
  in.Columns[3].Type = "blob";
  // With an empty schema the table name stands alone, and with the identity flag cleared the
  // OVERRIDING clause goes. The backslash is doubled inside plain quotes here, because MySQL reads
  // it as an escape by default.
  EXPECT_EQ(*Insert(in, *d.my),
            "INSERT INTO `users` (`id`, `name`, `data`) VALUES (1, 'O''Brien\\\\n', X'DEAD');\n"
            "INSERT INTO `users` (`id`, `name`, `data`) VALUES (2, NULL, NULL);");
  in.Columns[0].Type = "INTEGER";
  in.Columns[3].Type = "BLOB";
  // SQLite gives a backslash no meaning inside quotes, so it stays single; doubling it would
  // change the stored text.
  EXPECT_EQ(*Insert(in, d.lite),
            "INSERT INTO \"users\" (\"id\", \"name\", \"data\") VALUES (1, 'O''Brien\\n', X'DEAD');\n"
            "INSERT INTO \"users\" (\"id\", \"name\", \"data\") VALUES (2, NULL, NULL);");
}

// Values read in a text form (MySQL's geometry as WKT) go back through the
// function that makes the column's value from that text.
TEST(Statements, TextFormsThroughTheirFunction) {
  Dialects d;
  Input in;
  in.Table = {"", "places"};
  in.Columns = {{"id", Kind::Int, "int", false, false}, {"spot", Kind::Text, "point", false, false, "ST_GeomFromText"}};
  in.Key = {{"id", Kind::Int, "int", false, false}};
  in.Rows = {{V("1"), V("POINT(1 2)")}, {V("2"), N}};
  in.Keys = {{V("1")}, {V("2")}};
  // A null is written as plain NULL, without the function around it.
  EXPECT_EQ(*Insert(in, *d.my),
            "INSERT INTO `places` (`id`, `spot`) VALUES (1, ST_GeomFromText('POINT(1 2)'));\n"
            "INSERT INTO `places` (`id`, `spot`) VALUES (2, NULL);");
  EXPECT_EQ(*Update(in, *d.my),
            "UPDATE `places` SET `spot` = ST_GeomFromText('POINT(1 2)') WHERE `id` = 1;\n"
            "UPDATE `places` SET `spot` = NULL WHERE `id` = 2;");

  // A geometry's text form names its SRID when it is not the column's: the
  // statements make each value with its own.
  in.Columns[1].Spatial = true;
  // The first row has no prefix, so 4326 becomes the function's second argument. In the other two
  // the SRID= prefix is cut from the text and its number passed instead; 0 counts as a number
  // given, not as none.
  in.Columns[1].SRID = 4326;
  in.Rows = {{V("1"), V("POINT(1 2)")}, {V("2"), V("SRID=0;POINT(3 4)")}, {V("3"), V("SRID=3857;POINT(5 6)")}};
  in.Keys = {{V("1")}, {V("2")}, {V("3")}};
  EXPECT_EQ(*Insert(in, *d.my),
            "INSERT INTO `places` (`id`, `spot`) VALUES (1, ST_GeomFromText('POINT(1 2)', 4326));\n"
            "INSERT INTO `places` (`id`, `spot`) VALUES (2, ST_GeomFromText('POINT(3 4)', 0));\n"
            "INSERT INTO `places` (`id`, `spot`) VALUES (3, ST_GeomFromText('POINT(5 6)', 3857));");
  EXPECT_EQ(*Update(in, *d.my),
            "UPDATE `places` SET `spot` = ST_GeomFromText('POINT(1 2)', 4326) WHERE `id` = 1;\n"
            "UPDATE `places` SET `spot` = ST_GeomFromText('POINT(3 4)', 0) WHERE `id` = 2;\n"
            "UPDATE `places` SET `spot` = ST_GeomFromText('POINT(5 6)', 3857) WHERE `id` = 3;");
  // A text the server would make NULL of is no statement.
  in.Rows[2][1] = V("POINT(5 6");
  // One bad row fails the whole call, though the two before it are well formed. Positions count
  // from 1: "POINT(5 6" has nine characters, so the parenthesis is expected at character 10.
  for (auto r : {Insert(in, *d.my), Update(in, *d.my)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "spot takes a shape in WKT, as in POINT(1 2) or SRID=4326;POINT(1 2): expected \")\" at character 10");
  }
}

// Texts with NUL or bytes that are not UTF-8 are written in each engine's
// escaped or binary form, never raw inside quotes.
TEST(Insert, OddBytesAsEscapesOrBytes) {
  Dialects d;
  // The length 3 is needed because a string built from the literal alone would end at its NUL.
  const std::string nul("a\0b", 3), bad = "x\xffy'\\";
  // The bytes 61 00 62 go in as a blob literal; without the cast SQLite would store a blob, not a
  // text.
  EXPECT_EQ(d.lite.QuoteLiteral(V(nul), "TEXT"), "CAST(X'610062' AS TEXT)");
  EXPECT_EQ(d.lite.QuoteLiteral(V(bad), "TEXT"), "CAST(X'78FF79275C' AS TEXT)");
  // PostgreSQL's form stays a string and escapes just the odd byte, while the MySQL dialect below
  // writes the whole value in hex.
  EXPECT_EQ(d.pg.QuoteLiteral(V(bad), "text"), "E'x\\xffy''\\\\'");
  EXPECT_EQ(d.my->QuoteLiteral(V(bad), "text"), "X'78FF79275C'");
  // Valid UTF-8 beyond ASCII needs no special form.
  EXPECT_EQ(d.lite.QuoteLiteral(V("caf\xc3\xa9"), "TEXT"), "'caf\xc3\xa9'");
}

// Copied INSERT statements run on their engine and give back every byte:
// NUL and bytes that are not UTF-8 included.
class InsertRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(InsertRuns, BackThroughTheEngine) {
  OPEN_ENGINE(e, GetParam());
  const std::string engine = GetParam();
  std::string name = enginetest::Unique("cp");
  const auto& d = *e.s->Dialect();
  std::string text = engine == "mariadb" ? "longtext" : "text", blob = engine == "postgres" ? "bytea" : "blob";
  e.Exec({"CREATE TABLE " + d.QuoteIdent(name) + " (id INTEGER, a " + text + ", b " + blob + ")"});
  // A failed ASSERT returns from the test at once, so a DROP placed as the last statement could be
  // missed.
  Defer drop([&] { e.Exec({"DROP TABLE " + d.QuoteIdent(name)}); });
  std::vector<std::string> texts = {"O'Brien \\ \"q\"\n\ttab", "caf\xc3\xa9 \xe2\x9c\x93", "\x1a"};
  if (engine != "postgres") texts.push_back(std::string("a\0b", 3));  // PostgreSQL texts hold no NUL
  if (engine == "sqlite") texts.push_back("x\xffy\xc3");             // SQLite keeps any bytes
  Input in;
  in.Table = {"", name};
  in.Columns = {{"id", Kind::Int, "integer"}, {"a", Kind::Text, text}, {"b", Kind::Bytes, blob}};
  // The index serves as id, so ORDER BY id returns the rows in the order of texts. The bytes 00 FF
  // 27 cover a NUL, a byte that is not UTF-8 and a quote.
  for (size_t i = 0; i < texts.size(); i++) in.Rows.push_back({V(std::to_string(i)), V(texts[i]), V("\\x00ff27")});
  auto sql = Insert(in, d);
  ASSERT_TRUE(sql.has_value()) << sql.error().Message();
  // Each statement is run without its semicolon. The last one has no line feed after it, so its
  // end is the final character, and at then passes the size and ends the loop. A text added above
  // must not hold a semicolon followed by a line feed, or its statement would be cut in two.
  for (size_t at = 0; at < sql->size();) {  // statements end in ";", joined by line feeds
    size_t end = sql->find(";\n", at);
    if (end == std::string::npos) end = sql->size() - 1;
    e.Exec({sql->substr(at, end - at)});
    at = end + 2;
  }
  auto rows = e.All("SELECT a, b FROM " + d.QuoteIdent(name) + " ORDER BY id");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  // The loop below indexes rows by texts, so a differing count must stop the test here.
  ASSERT_EQ(rows->size(), texts.size());
  for (size_t i = 0; i < texts.size(); i++) {
    EXPECT_EQ((*rows)[i][0].Text, texts[i]) << i;
    EXPECT_EQ((*rows)[i][1].Text, "\\x00ff27") << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, InsertRuns, ::testing::ValuesIn(enginetest::kEngines));

TEST(Update, Statements) {
  Dialects d;
  Input in;
  in.Table = {"public", "t"};
  // Only note can be set: id is the key and goes into WHERE, and g is computed by the server.
  in.Columns = {{"id", Kind::Int, "integer", false, false},
                {"note", Kind::Text, "text", false, false},
                {"g", Kind::Int, "integer", true, false}};
  in.Key = {{"id", Kind::Int, "integer", false, false}};
  in.Rows = {{V("1"), V("tab\there"), V("9")}, {V("2"), N, V("9")}};
  in.Keys = {{V("1")}, {V("2")}};
  EXPECT_EQ(*Update(in, d.pg),
            "UPDATE \"public\".\"t\" SET \"note\" = 'tab\there' WHERE \"id\" = 1;\n"
            "UPDATE \"public\".\"t\" SET \"note\" = NULL WHERE \"id\" = 2;");
  in.Table.Schema = "";
  EXPECT_EQ(*Update(in, d.lite),
            "UPDATE \"t\" SET \"note\" = 'tab\there' WHERE \"id\" = 1;\n"
            "UPDATE \"t\" SET \"note\" = NULL WHERE \"id\" = 2;");
}

TEST(Statements, Refusals) {
  Dialects d;
  const std::string noTable = "this result is not one table's rows, so there is no table to write statements for";
  const std::string noKey = "the table has no primary key or non-null unique key, so UPDATE cannot find its rows";
  // Good enough for an INSERT, but not for an UPDATE: id is the key and g is computed, which
  // leaves nothing to set.
  Input base;
  base.Table = {"", "t"};
  base.Columns = {{"id", Kind::Int, "", false, false}, {"g", Kind::Int, "", true, false}};
  base.Rows = {{V("1"), V("2")}};
  base.Key = {{"id", Kind::Int, "", false, false}};
  base.Keys = {{V("1")}};

  struct Case {
    std::string name;
    std::function<void(Input&)> change;
    bool update;
    std::string want;
  };
  // Each change breaks one thing. The last two add a column x, so that there is something to
  // update and the key is the only reason left to refuse; the final one keeps the key columns but
  // has no key values for its one row. A schema without a table name counts as no table.
  std::vector<Case> cases = {
      {"insert without table", [](Input& in) { in.Table = {}; }, false, noTable},
      {"update without table", [](Input& in) { in.Table = {"public", ""}; }, true, noTable},
      {"insert all generated", [](Input& in) { in.Columns.erase(in.Columns.begin()); }, false,
       "no column to write: every column chosen is computed by the server"},
      {"update key only", [](Input&) {}, true,
       "every column chosen is part of the key or computed by the server: choose a column to update"},
      {"update without key", [](Input& in) { in.Key.clear(); in.Columns.push_back({"x", Kind::Int, "", false, false}); },
       true, noKey},
      {"update key count", [](Input& in) { in.Keys.clear(); in.Columns.push_back({"x", Kind::Int, "", false, false}); },
       true, noKey},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from reaching the next.
    Input in = base;
    c.change(in);
    auto r = c.update ? Update(in, d.pg) : Insert(in, d.pg);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace bexlune::copyfmt
