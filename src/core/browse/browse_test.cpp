/*
 * Checks the statements a table tab is built from, first as text and then by running them. The
 * text tests hand a Query to dialect objects with no server behind them and compare the SQL, the
 * bound arguments or the error message with a written expectation. The paging test loads 100,000
 * computed rows into an engine, then follows the loop a caller of Page has to run: build a page,
 * read it, move the cursor, repeat until no extra row comes back. Since each row is derived from
 * one number, the expected result of a scenario is computed in C++ from that number and compared
 * with what the engine returned.
 */
#include "core/browse/browse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

#include "core/browse/engines_test.h"
#include "core/driver/mysql/dialect.h"
#include "core/driver/postgres/postgres.h"
#include "core/driver/sqlite/sqlite.h"

namespace bexlune::browse {
namespace {

using driver::Cell;

// The column order and the Nullable flags matter to the callers: Page's cases index Columns by
// position, and PlanOrder needs "name" to be nullable and "a" not.
driver::Table usersTable(std::vector<std::string> pk) {
  driver::Table t;
  t.Ref = {"public", "users"};
  t.Columns = {{.Name = "id", .Type = "integer"},
               {.Name = "name", .Type = "text", .Nullable = true},
               {.Name = "status", .Type = "text", .Nullable = true},
               {.Name = "a", .Type = "integer"},
               {.Name = "b", .Type = "integer"}};
  t.PrimaryKey = std::move(pk);
  return t;
}

// FormatValue renders a cell as a quoted literal, so expected arguments are written with their
// quotes: the bound text it's appears as 'it''s'.
std::vector<std::string> argTexts(const driver::Args& args) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(driver::FormatValue(a));
  return out;
}

struct PageCase {
  std::string name;
  Query q;
  Cursor c;
  std::string sql;  // or the error text
  std::vector<std::string> args;
  // The expected Plan().Keyset, compared for cases that end in an error too.
  bool keyset = false;
};

TEST(Page, Statements) {
  driver::postgres::Dialect pg;
  auto noKey = usersTable({});
  // Without a schema the table is written as "users" alone, not "public"."users".
  noKey.Ref.Schema = "";
  auto id = usersTable({"id"});
  auto ab = usersTable({"a", "b"});
  // A column read through a function of its text form is named as itself.
  // An invisible column is left out, as "*" leaves it out.
  auto shape = usersTable({"id"});
  // Keeps id, name and status, so index 1 below is name and index 2 is status. With status
  // invisible, the expected select list is id and name.
  shape.Columns.resize(3);
  shape.Columns[1].ReadAs = "ST_AsText";
  shape.Columns[2].Invisible = true;
  const std::string from = "SELECT * FROM \"public\".\"users\"";
  // The expected LIMIT is one more than the page size, 501 for the default 500 and 101 for 100, so
  // the extra row can tell that another page follows. A keyset page uses After and ignores Offset;
  // an offset page does the reverse. Arguments are numbered in text order, filters first: three
  // filter values take $1 to $3 and the cursor's key takes $4. A value that is one whole quoted
  // literal is unquoted before binding, while 'a' b is bound as typed, quotes included.
  std::vector<PageCase> cases = {
      {"read as text", {.Table = shape}, {},
       "SELECT \"id\", ST_AsText(\"name\") AS \"name\" FROM \"public\".\"users\" ORDER BY \"id\" LIMIT 501", {}, true},
      // Its filters compare the text form, the text as shown or typed.
      {"read as text filtered",
       {.Table = shape,
        .Filters = {{"name", Operator::Eq, "POINT(1 2)"}, {"name", Operator::In, "a, b"}, {"name", Operator::Like, "P%"},
                    {"id", Operator::Gt, "1"}}},
       {},
       "SELECT \"id\", ST_AsText(\"name\") AS \"name\" FROM \"public\".\"users\" WHERE ST_AsText(\"name\") = $1 AND "
       "ST_AsText(\"name\") IN ($2, $3) AND ST_AsText(\"name\")::text LIKE $4 AND \"id\" > $5 ORDER BY \"id\" LIMIT 501",
       {"'POINT(1 2)'", "'a'", "'b'", "'P%'", "'1'"}, true},
      {"no key first page", {.Table = noKey}, {}, "SELECT * FROM \"users\" LIMIT 501"},
      {"no key offset", {.Table = noKey}, {.Offset = 500}, "SELECT * FROM \"users\" LIMIT 501 OFFSET 500"},
      {"key first page", {.Table = id, .PageSize = 100}, {}, from + " ORDER BY \"id\" LIMIT 101", {}, true},
      {"key next page", {.Table = id}, {.After = {Cell::Of("42")}, .Offset = 500},
       from + " WHERE \"id\" > $1 ORDER BY \"id\" LIMIT 501", {"'42'"}, true},
      {"key desc", {.Table = id, .Sort = {{"id", true}}}, {.After = {Cell::Of("42")}},
       from + " WHERE \"id\" < $1 ORDER BY \"id\" DESC LIMIT 501", {"'42'"}, true},
      {"two-column key desc", {.Table = ab, .Sort = {{"a", true}}}, {.After = {Cell::Of("1"), Cell::Of("2")}},
       from + " WHERE (\"a\", \"b\") < ($1, $2) ORDER BY \"a\" DESC, \"b\" DESC LIMIT 501", {"'1'", "'2'"}, true},
      {"key out of order", {.Table = ab, .Sort = {{"b", false}}}, {.After = {Cell::Of("1"), Cell::Of("2")}, .Offset = 20},
       from + " ORDER BY \"b\", \"a\" LIMIT 501 OFFSET 20"},
      {"mixed directions", {.Table = ab, .Sort = {{"a", false}, {"b", true}}}, {.Offset = 3},
       from + " ORDER BY \"a\", \"b\" DESC LIMIT 501 OFFSET 3"},
      {"non-key sort takes its direction", {.Table = id, .Sort = {{"name", true}}}, {.Offset = 1},
       from + " ORDER BY \"name\" DESC, \"id\" DESC LIMIT 501 OFFSET 1"},
      {"filters then keyset",
       {.Table = id, .Filters = {{"status", Operator::Eq, "'x'"}, {"id", Operator::In, "1, 2"}}},
       {.After = {Cell::Of("7")}},
       from + " WHERE \"status\" = $1 AND \"id\" IN ($2, $3) AND \"id\" > $4 ORDER BY \"id\" LIMIT 501",
       {"'x'", "'1'", "'2'", "'7'"}, true},
      {"every operator",
       {.Table = noKey,
        .Filters = {{"a", Operator::Ne, "1"},
                    {"a", Operator::Lt, " 2 "},
                    {"a", Operator::Gt, "'it''s'"},
                    {"name", Operator::Like, "%a_"},
                    {"a", Operator::Between, "'1'", "9"},
                    {"name", Operator::IsNull, "ignored"},
                    {"status", Operator::IsNotNull},
                    {"name", Operator::In, "a, 'b,c', ''"},
                    {"name", Operator::Eq, "'a' b"}}},
       {},
       "SELECT * FROM \"users\" WHERE \"a\" <> $1 AND \"a\" < $2 AND \"a\" > $3 AND \"name\"::text LIKE $4 AND "
       "\"a\" BETWEEN $5 AND $6 AND \"name\" IS NULL AND \"status\" IS NOT NULL AND \"name\" IN ($7, $8, $9) AND "
       "\"name\" = $10 LIMIT 501",
       {"'1'", "' 2 '", "'it''s'", "'%a_'", "'1'", "'9'", "'a'", "'b,c'", "''", "'''a'' b'"}},
      {"raw ignores filters",
       {.Table = id, .Filters = {{"nope", Operator::Eq, "1"}}, .Raw = true, .RawWhere = "  x = 1 -- note\n"},
       {},
       from + " WHERE (x = 1 -- note\n) ORDER BY \"id\" LIMIT 501", {}, true},
      {"raw comment only", {.Table = id, .Raw = true, .RawWhere = "/* nothing */"}, {}, from + " ORDER BY \"id\" LIMIT 501",
       {}, true},
      {"bad sort before bad filter", {.Table = id, .Sort = {{"nope", false}}, .Filters = {{"x", Operator::Eq, "1"}}}, {},
       "browse: public.users has no column nope to sort by"},
      {"cursor size", {.Table = id}, {.After = {Cell::Of("1"), Cell::Of("2")}},
       "browse: the cursor holds 2 key values, the key has 1 columns", {}, true},
  };
  for (const auto& c : cases) {
    auto st = c.q.Page(pg, c.c);
    // Plan is checked before the result is looked at, because it looks at the sort and the key
    // only: the "cursor size" case is a keyset plan even though Page fails.
    EXPECT_EQ(c.q.Plan().Keyset, c.keyset) << c.name;
    if (!st) {
      // An unexpected error also ends here and fails, since its message cannot equal the SQL the
      // case expects.
      EXPECT_EQ(st.error().Message(), c.sql) << c.name;
      continue;
    }
    EXPECT_EQ(st->SQL, c.sql) << c.name;
    EXPECT_EQ(argTexts(st->Args), c.args) << c.name;
    EXPECT_EQ(st->Source, querylog::Source::Grid) << c.name;
  }
}

TEST(Page, PlanOrder) {
  // Only "a" is sorted on. The plan must add "b" in the same direction, which makes the order
  // exactly the key descending and so allows keyset paging.
  Query q{.Table = usersTable({"a", "b"}), .Sort = {{"a", true}}};
  auto p = q.Plan();
  ASSERT_EQ(p.By.size(), 2u);
  EXPECT_EQ(p.By[1].Column, "b");
  EXPECT_TRUE(p.By[1].Desc);
  EXPECT_TRUE(p.Keyset);
  EXPECT_EQ(p.Key, (std::vector<std::string>{"a", "b"}));
  // A unique key of NOT NULL columns is the key when there is no primary key.
  auto t = usersTable({});
  // The nullable "name" is listed first, so taking simply the first unique key would fail the
  // check below.
  t.UniqueKeys = {{"name"}, {"a"}};
  EXPECT_EQ(Query{.Table = t}.Plan().Key, (std::vector<std::string>{"a"}));
}

TEST(Filters, Errors) {
  driver::postgres::Dialect pg;
  struct C {
    Filter f;
    std::string want;
  };
  for (const auto& c : std::vector<C>{
           {{"nope", Operator::Eq, "1"}, "filter 2: public.users has no column \"nope\""},
           {{"a", Operator(200), "1"}, "filter 2: unknown operator 200"},
           {{"a", Operator::Eq, " 'abc"}, "filter 2: a quote is not closed"},
           {{"a", Operator::Between, "1", "'x"}, "filter 2: a quote is not closed"},
           {{"a", Operator::In, "a,,b"}, "filter 2: the IN list has an empty value; write '' for an empty string"},
           {{"a", Operator::In, "a, "}, "filter 2: the IN list has an empty value; write '' for an empty string"},
           {{"a", Operator::In, "'a' b"}, "filter 2: expected a comma after 'a'"},
           {{"a", Operator::In, "  "}, "filter 2: IN needs at least one value"},
           {{"a", Operator::In, "'a"}, "filter 2: a quote is not closed"},
       }) {
    // The filter under test sits between a good one and another bad one. The error must name the
    // second filter, which shows that checking goes in order and stops at the first failure.
    Query q{.Table = usersTable({"id"}), .Filters = {{"a", Operator::Eq, "1"}, c.f, {"zzz", Operator::Eq, "1"}}};
    // Runs the same filters through Where, Page and Count in turn; all three must report the same
    // error.
    for (int which = 0; which < 3; which++) {
      std::optional<Error> err;
      if (which == 0) {
        if (auto r = q.Where(pg); !r) err = r.error();
      } else if (which == 1) {
        if (auto r = q.Page(pg, {}); !r) err = r.error();
      } else if (auto r = q.Count(pg); !r) {
        err = r.error();
      }
      ASSERT_TRUE(err.has_value()) << c.want;
      EXPECT_EQ(err->Message(), c.want);
      const FilterError* fe = As<FilterError>(*err);
      ASSERT_NE(fe, nullptr);
      // Index counts from 0 while the message counts from 1, so "filter 2" carries index 1.
      EXPECT_EQ(fe->Index, 1);
      // The payload's Err is the bare cause; the "filter 2: " prefix belongs to the outer error
      // alone.
      EXPECT_EQ("filter 2: " + fe->Err.Message(), c.want);
    }
  }
}

TEST(Raw, Checks) {
  driver::postgres::Dialect pg;
  driver::sqlite::Dialect lite;
  // The dialect is built from a version string, so the MariaDB flavour is tested here without a
  // server.
  auto my = driver::mysql::NewDialect(driver::mysql::ParseVersion("10.11.6-MariaDB"), "mariadb", false);
  const std::string parens = "the raw WHERE's parentheses do not match";
  const std::string params = "a raw WHERE cannot use parameters like $1 or ?; write the values in";
  struct C {
    std::string raw;
    std::string pg, my, lite;  // WHERE text or error, per flavour
  };
  // A raw text is read by each flavour's own rules. "#" starts a comment only for MariaDB, so only
  // there a line break must come before the closing parenthesis, which the comment would otherwise
  // swallow. Likewise "?" is refused as a parameter by MariaDB and SQLite, but passes in
  // PostgreSQL.
  for (const auto& c : std::vector<C>{
           {"x = 1 -- why", "WHERE (x = 1 -- why\n)", "WHERE (x = 1 -- why\n)", "WHERE (x = 1 -- why\n)"},
           {"x = 1 # why", "WHERE (x = 1 # why)", "WHERE (x = 1 # why\n)", "WHERE (x = 1 # why)"},
           {"(a = 1", parens, parens, parens},
           {"a = 1)", parens, parens, parens},
           // "$" starts a parameter only where the flavour's lexer reads one.
           {"a = $1", params, "WHERE (a = $1)", "WHERE (a = $1)"},
           {"a = $name", "WHERE (a = $name)", params, params},
           {"a = ?", "WHERE (a = ?)", params, params},
           {"a = :name", "WHERE (a = :name)", "WHERE (a = :name)", "WHERE (a = :name)"},
           {"a = 1; drop table t", "a raw WHERE is one condition: remove the ;",
            "a raw WHERE is one condition: remove the ;", "a raw WHERE is one condition: remove the ;"},
           {"a = 'open", "the raw WHERE has a quote or comment that is not closed",
            "the raw WHERE has a quote or comment that is not closed",
            "the raw WHERE has a quote or comment that is not closed"},
           {" -- only a comment", "", "", ""},
           {"", "", "", ""},
       }) {
    Query q{.Table = usersTable({"id"}), .Raw = true, .RawWhere = c.raw};
    // The dialects and the expected texts must stay in the same order, as one index picks from
    // both.
    const driver::Dialect* ds[] = {&pg, my.get(), &lite};
    const std::string* wants[] = {&c.pg, &c.my, &c.lite};
    for (int i = 0; i < 3; i++) {
      auto w = q.Where(*ds[i]);
      EXPECT_EQ(w ? *w : w.error().Message(), *wants[i]) << c.raw << " flavour " << i;
    }
  }
  // A raw text of nothing but comments yields no WHERE, so it does not count as filtered.
  EXPECT_FALSE((Query{.Raw = true, .RawWhere = "/* c */ -- d"}.Filtered()));
  EXPECT_TRUE((Query{.Raw = true, .RawWhere = "a"}.Filtered()));
  // In raw mode the filter list is ignored here just as Page ignores it, so an empty raw text
  // means unfiltered even with a filter present.
  EXPECT_FALSE((Query{.Filters = {{"a", Operator::Eq, "1"}}, .Raw = true}.Filtered()));
  EXPECT_TRUE((Query{.Filters = {{"a", Operator::Eq, "1"}}}.Filtered()));
  EXPECT_FALSE(Query{}.Filtered());
}

TEST(Operators, OneTextEach) {
  const std::pair<Operator, std::string> cases[] = {
      {Operator::Eq, "="},       {Operator::Ne, "!="},          {Operator::Lt, "<"},
      {Operator::Gt, ">"},       {Operator::Like, "LIKE"},      {Operator::In, "IN"},
      {Operator::Between, "BETWEEN"}, {Operator::IsNull, "IS NULL"}, {Operator::IsNotNull, "IS NOT NULL"},
  };
  for (const auto& [op, text] : cases) {
    EXPECT_EQ(String(op), text);
    EXPECT_EQ(ParseOperator(text), op) << text;
    EXPECT_EQ(TakesValue(op), op != Operator::IsNull && op != Operator::IsNotNull) << text;
  }
  // 200 fits the enumeration's underlying byte but names no operator.
  EXPECT_EQ(String(Operator(200)), "?");
  // Parsing takes the exact text only: no lower case, no extra blanks, and not "<>", although that
  // is what the built SQL uses for Ne.
  for (std::string_view other : {"", "in", "<>", "= ", "IS  NULL", "NOT IN"}) EXPECT_FALSE(ParseOperator(other)) << other;
}

TEST(WhereAndCount, Texts) {
  driver::postgres::Dialect pg;
  // The sort names a column that does not exist. Where and Count must succeed all the same,
  // because the order plays no part in them; Page would refuse it.
  Query q{.Table = usersTable({"id"}), .Sort = {{"nope", false}}, .Filters = {{"status", Operator::Eq, "x"}, {"a", Operator::In, "1,2"}}};
  // The shown text quotes by column type: status is text and gets 'x', while the integer column a
  // gets bare 1 and 2. Count binds the same values as arguments instead.
  EXPECT_EQ(*q.Where(pg), "WHERE \"status\" = 'x' AND \"a\" IN (1, 2)");
  auto c = q.Count(pg);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->SQL, "SELECT count(*) FROM \"public\".\"users\" WHERE \"status\" = $1 AND \"a\" IN ($2, $3)");
  EXPECT_EQ(argTexts(c->Args), (std::vector<std::string>{"'x'", "'1'", "'2'"}));
  EXPECT_EQ(*Query{.Table = usersTable({"id"})}.Where(pg), "");
  EXPECT_EQ(Query{.Table = usersTable({"id"})}.Count(pg)->SQL, "SELECT count(*) FROM \"public\".\"users\"");
}

// ---------------------------------------------------------------------------
// Paging through 100,000 rows on the real engines.

constexpr int kRows = 100000;

// A row is known by its number x from 1 to kRows. In the first table x is the id; in the second it
// is split into a = x / 100 and b = x % 100, so 12345 becomes (123, 45).
struct Scenario {
  std::string name;
  bool pairs;  // the two-column-key table
  // Applied to a Query that already has its table and page size, so it sets only the sort, the
  // filters or the raw text.
  std::function<void(Query&)> setup;
  std::function<bool(int)> keep;             // which x of 1..kRows the filters keep
  std::function<bool(int, int)> before;      // the expected order; null: any order
  // The paging mode the scenario is meant to exercise, asserted before any page is read.
  bool keyset;
};

class Paging : public ::testing::TestWithParam<std::string> {};

TEST_P(Paging, EveryRowOnce) {
  // Declares e in this scope and may return from the test or skip it, so it has to stand directly
  // in the test body.
  OPEN_ENGINE(e, GetParam());
  const std::string t1 = enginetest::Unique("browse_one"), t2 = enginetest::Unique("browse_two");
  const auto q1 = e.s->Dialect()->QuoteIdent(t1), q2 = e.s->Dialect()->QuoteIdent(t2);
  // Declared after e and therefore destroyed before it, so the tables are dropped while the
  // session is still open. IF EXISTS lets this run even when a CREATE failed.
  Defer drop([&] { e.Exec({"DROP TABLE IF EXISTS " + q1, "DROP TABLE IF EXISTS " + q2}); });
  // A failing statement ends only Exec, not this test: the ASSERT inside it returns from Exec.
  // Missing tables are then caught by the schema lookup below.
  e.Exec({"CREATE TABLE " + q1 + " (id INTEGER PRIMARY KEY, grp INTEGER NOT NULL, name VARCHAR(20) NULL)",
          "CREATE TABLE " + q2 + " (a INTEGER NOT NULL, b INTEGER NOT NULL, v INTEGER, PRIMARY KEY (a, b))"});
  // The branches differ only in how they produce the numbers 1 to 100000; the rows must come out
  // the same, because the scenarios' keep and before functions compute from them. For x = 12345
  // that is grp 4, name n12345 and the pair (123, 45); the name is NULL for multiples of 10.
  if (e.name == "postgres") {
    e.Exec({"INSERT INTO " + q1 +
                " SELECT g, g % 7, CASE WHEN g % 10 = 0 THEN NULL ELSE 'n' || g END FROM generate_series(1, 100000) g",
            "INSERT INTO " + q2 + " SELECT g / 100, g % 100, g FROM generate_series(1, 100000) g",
            "ANALYZE " + q1, "ANALYZE " + q2});
  } else if (e.name == "mariadb") {
    // DIV is needed because "/" gives a decimal in MariaDB, while in the other two engines
    // dividing integers gives an integer.
    e.Exec({"INSERT INTO " + q1 +
                " SELECT seq, seq % 7, IF(seq % 10 = 0, NULL, CONCAT('n', seq)) FROM seq_1_to_100000",
            "INSERT INTO " + q2 + " SELECT seq DIV 100, seq % 100, seq FROM seq_1_to_100000"});
  } else {
    const std::string gen = "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < 100000) ";
    e.Exec({"INSERT INTO " + q1 + " " + gen +
                "SELECT x, x % 7, CASE WHEN x % 10 = 0 THEN NULL ELSE 'n' || x END FROM g",
            "INSERT INTO " + q2 + " " + gen + "SELECT x / 100, x % 100, x FROM g"});
  }
  auto schema = e.s->Schema(Context::Background(), true);
  ASSERT_TRUE(schema.has_value()) << schema.error().Message();
  auto find = [&](const std::string& name) {
    for (const auto& t : schema->Tables)
      if (t.Ref.Name == name) return t;
    // An ASSERT cannot be used in a lambda that returns a value, so the failure is recorded here
    // and the empty table returned then fails the EditKey assertions.
    ADD_FAILURE() << name << " not in the schema";
    return driver::Table{};
  };
  driver::Table tab1 = find(t1), tab2 = find(t2);
  ASSERT_EQ(tab1.EditKey(), (std::vector<std::string>{"id"}));
  ASSERT_EQ(tab2.EditKey(), (std::vector<std::string>{"a", "b"}));

  auto byA = [](int x, int y) { return std::pair(x / 100, x % 100) < std::pair(y / 100, y % 100); };
  // The id breaks ties within a group, matching the key column Page appends to the sort.
  auto grpThenId = [](int x, int y) { return std::pair(x % 7, x) < std::pair(y % 7, y); };
  // Sorting by name gives no expected order, since the engines do not agree on which end NULLs go
  // to; that scenario checks only that the rows are complete and come once.
  std::vector<Scenario> scenarios = {
      {"key ascending", false, [](Query&) {}, [](int) { return true; }, std::less<int>(), true},
      {"key descending", false, [](Query& q) { q.Sort = {{"id", true}}; }, [](int) { return true; },
       std::greater<int>(), true},
      {"other column", false, [](Query& q) { q.Sort = {{"grp", false}}; }, [](int) { return true; }, grpThenId, false},
      {"sort with NULLs", false, [](Query& q) { q.Sort = {{"name", true}}; }, [](int) { return true; }, nullptr,
       false},
      {"filters on keyset", false,
       [](Query& q) { q.Filters = {{"grp", Operator::In, "1, '2'"}, {"name", Operator::Like, "n%5"}, {"id", Operator::Gt, "'10'"}}; },
       [](int x) { return (x % 7 == 1 || x % 7 == 2) && x % 10 == 5 && x > 10; }, std::less<int>(), true},
      {"filters on offset", false,
       [](Query& q) {
         q.Sort = {{"grp", false}};
         q.Filters = {{"name", Operator::IsNull}, {"id", Operator::Between, "100", "'90000'"}, {"grp", Operator::Ne, "3"}};
       },
       [](int x) { return x % 10 == 0 && x >= 100 && x <= 90000 && x % 7 != 3; }, grpThenId, false},
      {"raw where", false,
       [](Query& q) {
         q.Raw = true;
         // The OR and the trailing comment are deliberate traps. Without the parentheses around
         // the raw text, the cursor's condition would bind to "id < 5" alone and rows with grp = 3
         // would return on later pages; without the line break, the comment would hide what
         // follows.
         q.RawWhere = "grp = 3 OR id < 5 -- small ones\n";
         q.Sort = {{"id", true}};
       },
       [](int x) { return x % 7 == 3 || x < 5; }, std::greater<int>(), true},
      {"two-column key descending", true, [](Query& q) { q.Sort = {{"a", true}}; }, [](int) { return true; },
       [&](int x, int y) { return byA(y, x); }, true},
      {"two-column key out of order", true, [](Query& q) { q.Sort = {{"b", false}}; }, [](int) { return true; },
       [](int x, int y) { return std::pair(x % 100, x / 100) < std::pair(y % 100, y / 100); }, false},
  };
  const auto& d = *e.s->Dialect();
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(e.name + ": " + sc.name);
    // With 7000 rows a page, the unfiltered scenarios take 15 pages: 14 full ones make 98,000 rows
    // and the last holds 2,000.
    Query q{.Table = sc.pairs ? tab2 : tab1, .PageSize = 7000};
    sc.setup(q);
    ASSERT_EQ(q.Plan().Keyset, sc.keyset);
    std::vector<int> want;
    for (int x = 1; x <= kRows; x++)
      if (sc.keep(x)) want.push_back(x);

    std::vector<int> got;
    Cursor cur;
    // Positions of the key columns within a result row. This relies on the select list following
    // the table's column order, as "*" does.
    std::vector<size_t> keyCols;
    for (const auto& k : q.Plan().Key)
      for (size_t i = 0; i < q.Table.Columns.size(); i++)
        if (q.Table.Columns[i].Name == k) keyCols.push_back(i);
    // The bound stops a cursor that fails to advance from looping forever; the size check after
    // the loop then reports it.
    for (int pages = 0; pages < 100; pages++) {
      auto st = q.Page(d, cur);
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      auto rows = e.All(*st);
      ASSERT_TRUE(rows.has_value()) << st->SQL << ": " << rows.error().Message();
      // A page can return 7001 rows. The last one only signals that more follow and is not taken,
      // as the next page reads it again.
      size_t take = std::min<size_t>(rows->size(), 7000);
      for (size_t i = 0; i < take; i++) {
        const auto& r = (*rows)[i];
        got.push_back(sc.pairs ? std::stoi(r[0].Text) * 100 + std::stoi(r[1].Text) : std::stoi(r[0].Text));
      }
      if (rows->size() <= 7000) break;
      // Counts the rows taken, not those returned; adding 7001 would skip a row at each page
      // border.
      cur.Offset += static_cast<std::int64_t>(take);
      if (q.Plan().Keyset) {
        cur.After.clear();
        // The cursor holds the key of the last row taken. Using the extra row's key would lose
        // that row, because the next page starts strictly after the cursor.
        for (size_t k : keyCols) cur.After.push_back((*rows)[take - 1][k]);
      }
    }
    auto count = q.Count(d);
    ASSERT_TRUE(count.has_value());
    auto n = e.All(*count);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    EXPECT_EQ((*n)[0][0].Text, std::to_string(want.size()));

    // Stops before the element checks when the counts differ, which also covers a loop that ran
    // out of pages.
    ASSERT_EQ(got.size(), want.size());
    if (sc.before) {
      std::sort(want.begin(), want.end(), sc.before);
      EXPECT_TRUE(got == want) << "rows out of order";
    } else {
      // With no order to expect, the rows are sorted by number and compared with want, which is
      // already ascending. The duplicate check comes first to tell a repeated row from a missing
      // one.
      std::vector<int> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << "a row came twice";
      EXPECT_TRUE(sorted == want) << "rows missing";
    }
  }
  // The WHERE text runs as written, with its literals.
  Query q{.Table = tab1, .Filters = {{"name", Operator::In, "'n1', n22, 'it''s'"}, {"grp", Operator::Lt, "'2'"}}};
  auto where = q.Where(d);
  ASSERT_TRUE(where.has_value());
  // The answer is 2: n1 and n22 both have grp 1, which is below 2, and no name equals it's, which
  // is there to run an escaped quote through the engine.
  EXPECT_EQ(e.One("SELECT count(*) FROM " + q1 + " " + *where), "2") << *where;
}

// Runs the paging test once per engine name; an engine whose server is not available affects only
// its own run.
INSTANTIATE_TEST_SUITE_P(Engines, Paging, ::testing::ValuesIn(enginetest::kEngines));

}  // namespace
}  // namespace bexlune::browse
