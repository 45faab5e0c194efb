/*
 * Pins the answers that token-based questions about SQL text must give, through tables of inputs
 * and expected results that loops feed to the functions under test. Where a row holds SQL text,
 * the failure message carries it, so the broken row can be found at once. The tables go from the
 * class of a statement through trimming, expression checks and quoting to the word lists, whose
 * sizes and boundary entries are fixed by number. Adding or dropping a list word therefore means
 * changing its count here too. The tests share constants and a row type but no mutable state.
 */
#include "sqltext/classify.h"

#include <gtest/gtest.h>

#include <set>

#include "sqltext/words.h"

namespace bexlune::sqltext {
namespace {

constexpr Flavor PG = FlavorPostgres;
constexpr Flavor My = FlavorMySQL;
constexpr Flavor Lite = FlavorSQLite;

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into unnamed
// namespaces, so the unnamed namespace is closed before this function and opened again after it. A
// failed Trim row then shows its span as {start, end}.
void PrintTo(const Statement& s, std::ostream* os) { *os << "{" << s.start << ", " << s.end << "}"; }

namespace {

struct ClassCase {
  Flavor flavor;
  std::string text;
  Class want;
};

TEST(Classify, Statements) {
  // What is not recognised as a read counts as a write: "42", "(" and a DESC outside MySQL.
  // Locking clauses make a SELECT a write, and so does a DELETE inside a WITH. EXPLAIN ANALYZE is
  // a write even over a SELECT, because it runs the statement. Verbs inside quotes do not count.
  const ClassCase cases[] = {
      {PG, "", ClassEmpty},
      {PG, "  -- only a comment\n/* and another */ ", ClassEmpty},
      {PG, "SELECT 1", ClassRead},
      {PG, "select * from t for update", ClassWrite},
      {PG, "select * from t for share", ClassWrite},
      {PG, "select * from t for key share", ClassWrite},
      {PG, "select * from t for no key update", ClassWrite},
      {PG, "SELECT a INTO b FROM t", ClassWrite},
      {PG, "select 'delete' as \"insert\", x.update_at from x", ClassRead},
      {PG, "select lock_timeout from t", ClassRead},
      {My, "select * from t lock in share mode", ClassWrite},
      {PG, "with gone as (delete from t returning *) select * from gone", ClassWrite},
      {PG, "WITH a AS (SELECT 1) SELECT * FROM a", ClassRead},
      {PG, "((select 1)) union (select 2)", ClassRead},
      {PG, "(delete from t)", ClassWrite},
      {PG, "show search_path", ClassRead},
      {PG, "TABLE t", ClassRead},
      {PG, "values (1), (2)", ClassRead},
      {My, "describe t", ClassRead},
      {My, "desc t", ClassRead},
      {PG, "desc t", ClassWrite},
      {Lite, "DESC t", ClassWrite},
      {PG, "explain select 1", ClassRead},
      {PG, "EXPLAIN ANALYZE select 1", ClassWrite},
      {PG, "explain (costs off, analyse) select 1", ClassWrite},
      {PG, "explain select 'analyze'", ClassRead},
      {PG, "insert into t values (1)", ClassWrite},
      {PG, "vacuum", ClassWrite},
      {PG, "42", ClassWrite},
      {PG, "(", ClassWrite},
  };
  for (const ClassCase& c : cases)
    EXPECT_EQ(Classify(c.flavor, c.text), c.want) << "flavour " << int(c.flavor) << ": " << c.text;
}

TEST(Classify, Scripts) {
  // One write makes the script a write, whether it comes first or last. Empty statements between
  // semicolons do not lower a read, and a semicolon inside a string does not start a statement.
  const ClassCase cases[] = {
      {PG, "", ClassEmpty},
      {PG, "; -- x\n; /* y */;", ClassEmpty},
      {PG, "select 1; select 2;", ClassRead},
      {PG, "select 1; delete from t", ClassWrite},
      {PG, "delete from t; select 1", ClassWrite},
      {PG, "select ';delete from t'", ClassRead},
      {My, "DELIMITER $$\nSELECT 1; SELECT 2$$", ClassRead},
      {Lite, "select 1; ; ", ClassRead},
  };
  for (const ClassCase& c : cases)
    EXPECT_EQ(ClassifyScript(c.flavor, c.text), c.want) << c.text;
}

TEST(Classify, Verb) {
  // Opening parentheses and comments are passed over, but a number or a string found there is no
  // verb, so "(1)" and "'x'" give "".
  const std::pair<std::string, std::string> cases[] = {
      {"select 1", "SELECT"},
      {" ( (Select 1))", "SELECT"},
      {"/* c */ inSert into t", "INSERT"},
      {"", ""},
      {"((", ""},
      {"'x'", ""},
      {"(1)", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Verb(PG, text), want) << text;
}

TEST(Classify, Trim) {
  struct Case {
    std::string script;
    Statement st;
    Statement want;
  };
  // In the first row the span 2 to 28 begins with a blank, a newline and a comment line; "select"
  // stands at 11, and the final newline at 27 is cut while the tail comment stays. A span holding
  // just a comment shrinks to an empty one at its end, as {11, 11} shows.
  const Case cases[] = {
      {"x; \n -- c\n select 1 -- tail\n", {2, 28}, {11, 27}},
      {"x; select 1 -- tail", {2, 19}, {3, 19}},
      {"x;  select 1  \n ;", {2, 16}, {4, 12}},
      {"x; /* c */ ;", {2, 11}, {11, 11}},
      {"x;;", {2, 2}, {2, 2}},
      {"select 1", {0, 8}, {0, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(PG, c.script, c.st), c.want) << c.script;
}

TEST(CheckExpression, Cases) {
  struct Case {
    Flavor flavor;
    std::string text;
    const Error* want;  // nullptr: accepted
  };
  // The check is lexical, so "a b" and "+" pass. With several faults the earlier one is reported:
  // "a; 'b" gives the semicolon, not the open quote. ")(" has equal counts but closes before it
  // opens, so it fails too.
  const Case cases[] = {
      {PG, "a > 0 AND (b IS NULL OR c = 'x''y')", nullptr},
      {PG, "\"Col\" + 1", nullptr},
      {PG, "now()", nullptr},
      {PG, "a b", nullptr},
      {PG, "+", nullptr},
      {PG, "x::int", nullptr},
      {PG, "", &ErrEmptyExpression},
      {PG, "  \n\t", &ErrEmptyExpression},
      {PG, "'abc", &ErrExpressionUnclosed},
      {PG, "/* abc", &ErrExpressionUnclosed},
      {PG, "$$abc", &ErrExpressionUnclosed},
      {PG, "a -- c", &ErrExpressionComment},
      {My, "a # c", &ErrExpressionComment},
      {PG, "a = $1", &ErrExpressionPlaceholder},
      {Lite, "a = ?", &ErrExpressionPlaceholder},
      {My, "a = @v", &ErrExpressionPlaceholder},
      {PG, "(a", &ErrExpressionParens},
      {PG, "a)", &ErrExpressionParens},
      {PG, ")(", &ErrExpressionParens},
      {PG, "a; b", &ErrExpressionSemicolon},
      {PG, "a; 'b", &ErrExpressionSemicolon},
      {PG, "a) 'b", &ErrExpressionParens},
      {PG, "'b' ; (", &ErrExpressionSemicolon},
  };
  for (const Case& c : cases) {
    Status st = CheckExpression(c.flavor, c.text);
    // The text after << is evaluated just when the expectation fails, so error() is not read from
    // a successful status. In the other branch ASSERT_FALSE leaves the test before error() could
    // be read from one.
    if (c.want == nullptr) {
      EXPECT_TRUE(st.has_value()) << c.text << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.text;
      EXPECT_TRUE(Is(st.error(), *c.want)) << c.text << ": " << st.error().Message();
    }
  }
}

TEST(CheckExpression, Messages) {
  // The table above matches errors through Is; the wording shown to users is fixed here instead.
  const std::pair<const Error*, std::string> cases[] = {
      {&ErrEmptyExpression, "nothing to check: the expression is empty"},
      {&ErrExpressionUnclosed, "a quote or comment is not closed"},
      {&ErrExpressionComment, "comments are not allowed here"},
      {&ErrExpressionPlaceholder, "placeholders ($1, ?) are not allowed here"},
      {&ErrExpressionParens, "the parentheses do not match"},
      {&ErrExpressionSemicolon, "it must be one expression: a ; ends a statement"},
  };
  for (const auto& [err, msg] : cases) EXPECT_EQ(err->Message(), msg);
}

TEST(Destructive, Cases) {
  // An ALTER is judged by the word after DROP. One harmless drop does not excuse a second one in
  // the same statement, and a DROP with no word after it counts as destructive. DELETE does not
  // count, although it is a write.
  const std::pair<std::string, bool> cases[] = {
      {"DROP TABLE t", true},
      {"(drop table t)", true},
      {"truncate t", true},
      {"ALTER TABLE t ALTER COLUMN c DROP NOT NULL", false},
      {"alter table t alter column c drop default", false},
      {"alter table t alter column c drop identity if exists", false},
      {"alter table t alter column c drop expression", false},
      {"ALTER TABLE t DROP COLUMN c", true},
      {"alter table t drop constraint k", true},
      {"alter table t drop c", true},
      {"alter table t alter c drop default, drop column d", true},
      {"alter table t drop", true},
      {"alter table t drop (", true},
      {"alter table t add column \"drop\" int", false},
      {"alter table t rename to u", false},
      {"delete from t", false},
      {"select 'drop table t'", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Destructive(PG, text), want) << text;
}

TEST(Quoting, NeedsQuoteAndQuoteIdent) {
  struct Case {
    Flavor flavor;
    std::string name;
    std::string want;
  };
  // PostgreSQL folds bare names to lower case, so "Users" needs quotes there and not in the other
  // two. Reserved words need them in any letter case. A dollar sign is accepted inside a name but
  // not as its first character, and non-ASCII letters need no quotes.
  const Case cases[] = {
      {PG, "users", "users"},
      {PG, "Users", "\"Users\""},
      {My, "Users", "Users"},
      {Lite, "Users", "Users"},
      {PG, "select", "\"select\""},
      {My, "Select", "`Select`"},
      {Lite, "order", "\"order\""},
      {PG, "", "\"\""},
      {My, "", "``"},
      {PG, "1abc", "\"1abc\""},
      {My, "1abc", "`1abc`"},
      {PG, "$a", "\"$a\""},
      {Lite, "a$", "a$"},
      {PG, "a$b", "a$b"},
      {PG, "a b", "\"a b\""},
      {My, "a-b", "`a-b`"},
      {Lite, "a.b", "\"a.b\""},
      {PG, "caf\xc3\xa9", "caf\xc3\xa9"},
      {PG, "_x9", "_x9"},
      // In the MySQL reserved set only.
      {My, "key", "`key`"},
      {My, "rank", "`rank`"},
      {PG, "key", "key"},
      {Lite, "rank", "rank"},
      // The quote character is doubled.
      {PG, "a\"b", "\"a\"\"b\""},
      {Lite, "a\"b", "\"a\"\"b\""},
      {My, "a`b", "`a``b`"},
      {My, "a\"b", "`a\"b`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteIdent(c.flavor, c.name), c.want) << "flavour " << int(c.flavor) << ": " << c.name;
    // Quoting adds at least two characters, so a result equal to the name means that no quotes
    // were needed.
    EXPECT_EQ(NeedsQuote(c.flavor, c.name), c.want != c.name) << c.name;
  }
}

// Counts the different entries: a word listed twice adds one.
template <size_t N>
size_t distinct(const std::array<std::string_view, N>& list) {
  return std::set<std::string_view>(list.begin(), list.end()).size();
}

TEST(Words, ListsHaveTheirCounts) {
  EXPECT_EQ(distinct(words::kReserved), 85u);
  EXPECT_EQ(distinct(words::kMySQLReserved), 265u);
  EXPECT_EQ(distinct(words::kHighlightCommon), 105u);
  EXPECT_EQ(distinct(words::kHighlightPostgres), 51u);
  EXPECT_EQ(distinct(words::kHighlightMySQL), 20u);
  EXPECT_EQ(distinct(words::kHighlightSQLite), 13u);
  EXPECT_EQ(distinct(words::kTypeNames), 53u);

  // Flavor(5) is none of the three flavours above and gets just the 79 shared keywords, at 0 to
  // 78. A flavour's own words follow, 20 for PostgreSQL (99 - 79), so index 79 is the first of
  // them.
  const std::pair<Flavor, size_t> keywords[] = {{PG, 99}, {My, 91}, {Lite, 88}, {Flavor(5), 79}};
  for (const auto& [f, n] : keywords) {
    std::vector<std::string> k = Keywords(f);
    EXPECT_EQ(k.size(), n) << int(f);
    EXPECT_EQ(k.front(), "SELECT");
    EXPECT_EQ(k[78], "WINDOW");
  }
  EXPECT_EQ(Keywords(PG).back(), "SHOW");
  EXPECT_EQ(Keywords(My)[79], "SHOW");
  EXPECT_EQ(Keywords(Lite).back(), "ATTACH");

  // Same layout: 22 shared functions end at index 21, and a flavour's own begin at 22.
  const std::pair<Flavor, size_t> builtins[] = {{PG, 64}, {My, 43}, {Lite, 37}, {Flavor(5), 22}};
  for (const auto& [f, n] : builtins) {
    std::vector<Builtin> b = Builtins(f);
    EXPECT_EQ(b.size(), n) << int(f);
    EXPECT_EQ(b.front(), (Builtin{"count", "aggregate"}));
    EXPECT_EQ(b[21], (Builtin{"last_value", "window"}));
  }
  EXPECT_EQ(Builtins(PG)[22], (Builtin{"now", "timestamptz"}));
  EXPECT_EQ(Builtins(PG).back(), (Builtin{"current_setting", "text"}));
  EXPECT_EQ(Builtins(My)[22], (Builtin{"now", "datetime"}));
  EXPECT_EQ(Builtins(My).back(), (Builtin{"last_insert_id", "int"}));
  EXPECT_EQ(Builtins(Lite).back(), (Builtin{"random", "int"}));
}

TEST(Words, ListsAreFreshCopies) {
  std::vector<std::string> k = Keywords(PG);
  // Writing to the returned vector must not reach the list behind later calls.
  k[0] = "CHANGED";
  EXPECT_EQ(Keywords(PG)[0], "SELECT");
}

TEST(Words, KeywordsAndTypesForTheHighlighter) {
  struct Case {
    Flavor flavor;
    std::string word;
    bool keyword;
    bool type;
  };
  // A word may be both: "interval" is a keyword and a type in PostgreSQL. "jsonb" is a type under
  // MySQL as well. Flavor(3) has no keywords here, not even "select", whereas Keywords gives an
  // unknown flavour the shared list.
  const Case cases[] = {
      {PG, "select", true, false},
      {PG, "SeLeCt", true, false},
      {PG, "ilike", true, false},
      {My, "ilike", false, false},
      {My, "auto_increment", true, false},
      {Lite, "pragma", true, false},
      {PG, "pragma", false, false},
      {PG, "add", true, false},
      {Lite, "analyse", true, false},
      {PG, "jsonb", false, true},
      {My, "jsonb", false, true},
      {Lite, "Interval", false, true},
      {PG, "interval", true, true},
      {PG, "users", false, false},
      {PG, "", false, false},
      {PG, "s\xc3\xa9lect", false, false},
      {Flavor(3), "select", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKeyword(c.flavor, c.word), c.keyword) << int(c.flavor) << " " << c.word;
    EXPECT_EQ(IsType(c.flavor, c.word), c.type) << int(c.flavor) << " " << c.word;
  }
}

}  // namespace
}  // namespace bexlune::sqltext
