/*
 * Checks the completion context on short SQL texts in which a "|" marks the caret. The helper at()
 * removes the mark and runs CompletionContext, and the show and join helpers flatten names and
 * tables into strings, so that a row can state its expectation as plain text. Separate tables
 * cover where completion is refused, the word with its qualifiers and clause, and the tables and
 * WITH names of the statement. The last tests call the code directly, for carets out of range and
 * for the matching of names.
 */
#include "sqltext/complete.h"

#include <gtest/gtest.h>

namespace bexlune::sqltext {
namespace {

constexpr Flavor PG = FlavorPostgres;
constexpr Flavor My = FlavorMySQL;
constexpr Flavor Lite = FlavorSQLite;

// Quoted identifiers print between double quotes.
std::string show(const Ident& id) { return id.quoted ? "\"" + id.name + "\"" : id.name; }

// "schema.name:alias"
std::string show(const TableRef& t) {
  return show(t.schema) + "." + show(t.name) + ":" + show(t.alias);
}

// Picks the show overload by element type, so one helper serves qualifiers, tables and WITH names.
template <typename T>
std::string join(const std::vector<T>& v) {
  std::string out;
  for (const T& x : v) out += (out.empty() ? "" : " ") + show(x);
  return out;
}

// The caret is where the text has a "|", which is removed.
CursorContext at(Flavor f, std::string& text) {
  // The string is edited in place because the returned word is a view of it: the caller's string
  // has to outlive the context. That is why the loops below copy their rows instead of binding
  // references. A text without a "|" makes erase throw.
  size_t caret = text.find('|');
  text.erase(caret, 1);
  return CompletionContext(f, text, static_cast<int64_t>(caret));
}

TEST(CompletionContext, SkipsInsideCommentsStringsAndQuotedNames) {
  // Covers carets within closed quotes and block comments, at the end of unclosed ones, and at the
  // end of line comments. Double quotes make a string in MySQL and a name in PostgreSQL; both
  // refuse completion.
  const std::pair<Flavor, std::string> skip[] = {
      {PG, "select 'ab|c'"},      {PG, "select \"a|b\""},   {PG, "x /* a| */"},
      {PG, "select 'abc|"},       {PG, "x /* abc|"},        {PG, "x -- note|"},
      {My, "x # note|"},          {Lite, "select [a|b]"},   {My, "select `a|"},
      {PG, "select $$ a|b $$"},   {My, "select \"a|\""},
  };
  for (auto [f, text] : skip) {
    CursorContext c = at(f, text);
    EXPECT_TRUE(c.skip) << text;
    EXPECT_TRUE(c.word.empty() && c.wordStart == 0 && c.tables.empty()) << text;
  }
  // The counterpart: a caret touching the outside edge of a closed string or comment, or on the
  // line after a line comment, does complete.
  const std::pair<Flavor, std::string> complete[] = {
      {PG, "select 'a'|"}, {PG, "x /* c */|"}, {PG, "x -- c\n|"}, {PG, "|'a'"}, {PG, "x|/* c */"},
  };
  for (auto [f, text] : complete) EXPECT_FALSE(at(f, text).skip) << text;
}

TEST(CompletionContext, WordQualifierAndClause) {
  struct Case {
    Flavor flavor;
    std::string text;
    std::string word;
    // Counted in the text without the mark. With an empty word it equals the caret, as 14 does for
    // "select * from |".
    int64_t wordStart;
    std::string qualifier;
    Clause clause;
  };
  // Rows that differ by little mark the borders: "select *|" ends an operand while "select a * |"
  // waits for one, and "s.t.co|" has qualifiers while "a .b|" has none because of the blank.
  const Case cases[] = {
      {PG, "|", "", 0, "", ClauseStart},
      {PG, "sel|", "sel", 0, "", ClauseStart},
      {PG, "select 1; upd|", "upd", 10, "", ClauseStart},
      {PG, "select * from |", "", 14, "", ClauseTable},
      {PG, "select * from us|", "us", 14, "", ClauseTable},
      {PG, "select * from a, |", "", 17, "", ClauseTable},
      {PG, "select * from t where a = |", "", 26, "", ClauseExpr},
      {PG, "select * from t |", "", 16, "", ClauseAfterOperand},
      {PG, "select *|", "", 8, "", ClauseAfterOperand},
      {PG, "select a * |", "", 11, "", ClauseExpr},
      {PG, "select a as |", "", 12, "", ClauseAlias},
      {PG, "select 'x' |", "", 11, "", ClauseAfterOperand},
      {PG, "select 1 |", "", 9, "", ClauseAfterOperand},
      {PG, "select $1 |", "", 10, "", ClauseAfterOperand},
      {PG, "select f(a) |", "", 12, "", ClauseAfterOperand},
      {PG, "select \"a\" |", "", 11, "", ClauseAfterOperand},
      {PG, "select count(|", "", 13, "", ClauseExpr},
      {PG, "insert into t (|", "", 15, "", ClauseExpr},
      {PG, "insert into t (a, |", "", 18, "", ClauseExpr},
      {PG, "select (from x) = |", "", 18, "", ClauseExpr},
      {PG, "update t set a = (select max(b) from u), |", "", 41, "", ClauseExpr},
      {PG, "delete from t where a in (select b from u) and |", "", 47, "", ClauseExpr},
      {PG, "truncate |", "", 9, "", ClauseTable},
      {My, "describe |", "", 9, "", ClauseTable},
      {PG, "create |", "", 7, "", ClauseStart},
      {PG, "select s.t.co|", "co", 11, "s t", ClauseExpr},
      {PG, "select \"S\".t.|", "", 13, "\"S\" t", ClauseExpr},
      {PG, "select s. |", "", 10, "", ClauseExpr},
      {PG, "select a .b|", "b", 10, "", ClauseExpr},
      {PG, "select 1.|", "", 9, "", ClauseAfterOperand},
      {Lite, "select * from [my t] t where t.|", "", 31, "t", ClauseExpr},
      {My, "select `a``b`.c|", "c", 14, "\"a`b\"", ClauseExpr},
      {PG, "SEL|ECT", "", 3, "", ClauseStart},
  };
  for (Case c : cases) {
    // Kept for the messages, since at() removes the mark from c.text.
    std::string shown = c.text;
    CursorContext ctx = at(c.flavor, c.text);
    EXPECT_FALSE(ctx.skip) << shown;
    EXPECT_EQ(ctx.word, c.word) << shown;
    EXPECT_EQ(ctx.wordStart, c.wordStart) << shown;
    EXPECT_EQ(join(ctx.qualifier), c.qualifier) << shown;
    EXPECT_EQ(ctx.clause, c.clause) << shown;
  }
}

TEST(CompletionContext, TablesAndCommonTables) {
  struct Case {
    Flavor flavor;
    std::string text;
    std::string tables;
    std::string ctes;
  };
  // ".b:" is table b with neither schema nor alias, and ".:s" a subquery known as s. The procedure
  // row finds just y, because the cut is made at semicolons even between BEGIN and END. The
  // recursive row lists r twice, once from the WITH body and once from the main query.
  const Case cases[] = {
      {PG, "select * from a; select * from b where |", ".b:", ""},
      {PG, "select * from a where |; select * from b", ".a:", ""},
      {My, "create procedure p() begin select 1 from x; select * from y|; end", ".y:", ""},
      {PG,
       "select * from public.users u, \"we\"\"ird\" as w, (select 1 from inner_t) s, "
       "(select 2) where |",
       "public.users:u .\"we\"ird\":w .:s", ""},
      {PG, "update t set a = 1 where |", ".t:", ""},
      {PG, "select * from a x join b as y on x.id = y.id join c on true|", ".a:x .b:y .c:", ""},
      {PG, "select * from only t, lateral (select 1) z|", ".t: .:z", ""},
      {PG, "select * from generate_series(1, 10) |", ".generate_series:", ""},
      {PG, "insert into s.t (a) values (1)|", "s.t:", ""},
      {PG, "table t|", ".t:", ""},
      {PG, "select * from select|", "", ""},
      {PG, "select * from |", "", ""},
      {PG, "select |* from a, b", ".a: .b:", ""},
      {PG,
       "with a(x, y) as (select 1 from t1), b as not materialized (select 2 from t2) "
       "select * from a, b|",
       ".t1: .t2: .a: .b:", "a b"},
      {PG, "with recursive r as (select 1 union all select n + 1 from r) select * from r|",
       ".r: .r:", "r"},
      {PG, "with \"Q\" as (select 1), z select 1|", "", "\"Q\" z"},
      {PG, "with a as (select 1) , b (c) select 1|", "", "a b"},
      {Lite, "select * from [my t] as t, `u` v|", ".\"my t\":t .\"u\":v", ""},
      {PG, "delete from x.|", ".x:", ""},
  };
  for (Case c : cases) {
    std::string shown = c.text;
    CursorContext ctx = at(c.flavor, c.text);
    EXPECT_EQ(join(ctx.tables), c.tables) << shown;
    EXPECT_EQ(join(ctx.ctes), c.ctes) << shown;
  }
}

// The text has 23 bytes, so 1000 becomes 23 and the caret ends the word "a" at 22. With -5 it
// becomes 0: no token lies before it, yet table t is found, because the whole statement is
// searched.
TEST(CompletionContext, CaretIsClamped) {
  std::string text = "select * from t where a";
  CursorContext past = CompletionContext(PG, text, 1000);
  EXPECT_EQ(past.word, "a");
  EXPECT_EQ(past.wordStart, 22);
  CursorContext before = CompletionContext(PG, text, -5);
  EXPECT_EQ(before.word, "");
  EXPECT_EQ(before.wordStart, 0);
  EXPECT_EQ(before.clause, ClauseStart);
  EXPECT_EQ(join(before.tables), ".t:");
}

TEST(CompletionContext, IdentIs) {
  EXPECT_TRUE((Ident{"Users", false}).Is("users"));
  EXPECT_TRUE((Ident{"Users", false}).Is("USERS"));
  EXPECT_FALSE((Ident{"Users", true}).Is("users"));
  EXPECT_TRUE((Ident{"Users", true}).Is("Users"));
  EXPECT_FALSE((Ident{"Users", false}).Is("user"));
  // Pairs beyond ASCII, some with different byte lengths: the Kelvin sign has three bytes against
  // one for "k". Capital sigma matches the final form because both fold to the ordinary small
  // sigma.
  const std::pair<std::string, std::string> folds[] = {
      {"\xc3\x84rger", "\xc3\xa4rger"},        // Ärger
      {"\xce\xa3\xce\xb9", "\xcf\x82\xce\xb9"},  // Σι, ςι
      {"\xd0\x96\xd0\x81", "\xd0\xb6\xd1\x91"},  // ЖЁ
      {"\xc4\x80", "\xc4\x81"},                // Ā
      {"\xe2\x84\xaa", "k"},                    // Kelvin sign
      {"\xd4\xb1\xd5\x80", "\xd5\xa1\xd5\xb0"},  // Armenian ԱՀ, ահ
      {"\xe1\x83\x90", "\xe1\xb2\x90"},          // Georgian ა, Ა
      {"\xe2\x93\x90", "\xe2\x92\xb6"},          // circled ⓐ, Ⓐ
      {"\xc8\xba", "\xe2\xb1\xa5"},              // Ⱥ, ⱥ
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret 𐐀, 𐐨
      {"\xe1\xbd\x88", "\xe1\xbd\x80"},          // Greek Ὀ, ὀ
  };
  for (const auto& [a, b] : folds) {
    // The same pair must match as a bare name and fail as a quoted one, which is compared byte for
    // byte.
    EXPECT_TRUE((Ident{a, false}).Is(b)) << a;
    EXPECT_FALSE((Ident{a, true}).Is(b)) << a;
  }
  // Two different letters stay different. Two invalid bytes must not match merely because neither
  // can be decoded, while the same invalid byte does, next to letters that differ in case.
  EXPECT_FALSE((Ident{"\xc3\x84", false}).Is("\xc3\xa5"));
  EXPECT_FALSE((Ident{"\xff", false}).Is("\xfe"));
  EXPECT_TRUE((Ident{"a\xff", false}).Is("A\xff"));
}

}  // namespace
}  // namespace bexlune::sqltext
