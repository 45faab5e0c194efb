#include "sqltext/lex.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <thread>

#include "sqltext/scan.h"

namespace bexlune::sqltext {
namespace {

constexpr Flavor PG = FlavorPostgres;
constexpr Flavor My = FlavorMySQL;
constexpr Flavor Lite = FlavorSQLite;

// Tokens as "k[text]" separated by spaces, "!" after an open one; kinds:
// s space, c comment, w word, q quoted identifier, t string, n number,
// p placeholder, o punctuation. Line feeds print as \n.
std::string render(std::string_view text, const std::vector<Token>& toks) {
  static const char kKinds[] = "scwqtnpo";
  std::string out;
  for (const Token& t : toks) {
    if (!out.empty()) out += ' ';
    out += kKinds[t.kind];
    out += '[';
    for (char c : t.Text(text)) {
      if (c == '\n')
        out += "\\n";
      else
        out += c;
    }
    out += ']';
    if (t.open) out += '!';
  }
  return out;
}

// Tokens must cover every byte once, in order.
void expectCovers(std::string_view text, const std::vector<Token>& toks) {
  int64_t at = 0;
  for (const Token& t : toks) {
    ASSERT_EQ(t.start, at) << text;
    ASSERT_GT(t.end, t.start) << text;
    at = t.end;
  }
  ASSERT_EQ(at, static_cast<int64_t>(text.size())) << text;
}

struct LexCase {
  Flavor flavor;
  std::string text;
  std::string want;
};

TEST(Lex, TokenRulesPerFlavour) {
  const LexCase cases[] = {
      {PG, "", ""},
      {PG, " \t\n x", "s[ \t\\n ] w[x]"},
      // Comments: nesting only in PostgreSQL; "--" always a comment outside MySQL.
      {PG, "/* a /* b */ c */x", "c[/* a /* b */ c */] w[x]"},
      {My, "/* a /* b */ c */", "c[/* a /* b */] s[ ] w[c] s[ ] o[*] o[/]"},
      {Lite, "/* a /* b */ c", "c[/* a /* b */] s[ ] w[c]"},
      {PG, "/*/ x */", "c[/*/ x */]"},
      {PG, "--1\nx", "c[--1] s[\\n] w[x]"},
      {Lite, "a--b", "w[a] c[--b]"},
      {My, "--1", "o[-] o[-] n[1]"},
      {My, "--x", "o[-] o[-] w[x]"},
      {My, "--", "c[--]"},
      {My, "-- x\ny", "c[-- x] s[\\n] w[y]"},
      {My, "--\tx", "c[--\tx]"},
      {My, "#x\ny", "c[#x] s[\\n] w[y]"},
      {PG, "#x", "o[#] w[x]"},
      // Strings and backslashes.
      {PG, "'it''s'", "t['it''s']"},
      {PG, "'a\\'c'", "t['a\\'] w[c] t[']!"},
      {Lite, "'a\\'c'", "t['a\\'] w[c] t[']!"},
      {My, "'a\\'b'", "t['a\\'b']"},
      {My, "'a''b\\\\'", "t['a''b\\\\']"},
      {PG, "E'a\\'b' e'x'", "t[E'a\\'b'] s[ ] t[e'x']"},
      {My, "E'x'", "w[E] t['x']"},
      {My, "N'a\\'c'", "t[N'a\\'] w[c] t[']!"},
      {PG, "b'01' N'x' X'ff' x'a''b'", "t[b'01'] s[ ] t[N'x'] s[ ] t[X'ff'] s[ ] t[x'a''b']"},
      {PG, "Ex nx", "w[Ex] s[ ] w[nx]"},
      // Double quotes, backticks, brackets.
      {PG, "\"a\"\"b\\\"", "q[\"a\"\"b\\\"]"},
      {Lite, "\"a\"", "q[\"a\"]"},
      {My, "\"a\\\"b\"\"c\"", "t[\"a\\\"b\"\"c\"]"},
      {My, "`a``b`", "q[`a``b`]"},
      {Lite, "`a\\`", "q[`a\\`]"},
      {PG, "`x`", "o[`] w[x] o[`]"},
      {Lite, "[a b]]", "q[[a b]] o[]]"},
      {PG, "[x]", "o[[] w[x] o[]]"},
      // Dollar signs, placeholders and variables.
      {PG, "$1 $12x", "p[$1] s[ ] p[$12] w[x]"},
      {PG, "$$a;b$$ $t$x$$y$t$", "t[$$a;b$$] s[ ] t[$t$x$$y$t$]"},
      {PG, "$a b", "o[$] w[a] s[ ] w[b]"},
      {PG, "a$b$ $", "w[a$b$] s[ ] o[$]"},
      {PG, "$T$x$t$", "t[$T$x$t$]!"},
      {PG, "$ab$$a$ab$ $ab$a$ab", "t[$ab$$a$ab$] s[ ] t[$ab$a$ab]!"},
      {PG, "? ?1", "p[?] s[ ] p[?] n[1]"},
      {Lite, "?12", "p[?] n[12]"},
      {Lite, ":a @b $c $1 @@x", "p[:a] s[ ] p[@b] s[ ] p[$c] s[ ] o[$] n[1] s[ ] o[@] p[@x]"},
      {My, "@v @@global.x @a@b :n", "p[@v] s[ ] p[@@global] o[.] w[x] s[ ] p[@a@b] s[ ] p[:n]"},
      {My, "$1 a$b", "o[$] n[1] s[ ] w[a] p[$b]"},
      {PG, ":a @b", "o[:] w[a] s[ ] o[@] w[b]"},
      {PG, "x::int", "w[x] o[::] w[int]"},
      {My, "a::b", "w[a] o[::] w[b]"},
      // Numbers.
      {PG, "1..2", "n[1] o[.] n[.2]"},
      {PG, "1e", "n[1] w[e]"},
      {PG, "1e+5x 2E-", "n[1e+5] w[x] s[ ] n[2] w[E] o[-]"},
      {PG, "0x1F_a 0X 1_000.25E-3 .5 1.", "n[0x1F_a] s[ ] n[0X] s[ ] n[1_000.25E-3] s[ ] n[.5] s[ ] n[1.]"},
      {PG, "1.2.3", "n[1.2] n[.3]"},
      {PG, "a.b", "w[a] o[.] w[b]"},
      // Identifiers, bytes of 128 and more, NUL and other punctuation.
      {PG, "_x9 \xc3\xa9t\xc3\xa9", "w[_x9] s[ ] w[\xc3\xa9t\xc3\xa9]"},
      {PG, "\xff\xfe", "w[\xff\xfe]"},
      {PG, std::string("a\0b", 3), std::string("w[a] o[\0] w[b]", 14)},
      {PG, "<=||->", "o[<] o[=] o[|] o[|] o[-] o[>]"},
      // Unterminated constructs run to the end and are open.
      {PG, "'abc", "t['abc]!"},
      {My, "'ab\\", "t['ab\\]!"},
      {PG, "E'a\\", "t[E'a\\]!"},
      {PG, "\"ab", "q[\"ab]!"},
      {My, "\"ab", "t[\"ab]!"},
      {My, "`ab", "q[`ab]!"},
      {Lite, "[ab", "q[[ab]!"},
      {PG, "/* ab *", "c[/* ab *]!"},
      {PG, "/* /* */", "c[/* /* */]!"},
      {PG, "$q$ab$q", "t[$q$ab$q]!"},
      {PG, "-- no newline", "c[-- no newline]"},
  };
  for (const LexCase& c : cases) {
    std::vector<Token> toks = Lex(c.flavor, c.text);
    expectCovers(c.text, toks);
    EXPECT_EQ(render(c.text, toks), c.want) << "flavour " << int(c.flavor) << ": " << c.text;
  }
}

TEST(Lex, UnknownFlavourLexesAsPostgres) {
  std::string text = "$$x$$ /* /* */ */ E'\\''";
  EXPECT_EQ(Lex(Flavor(9), text), Lex(PG, text));
}

TEST(Lex, AppendReusesTheCallersBuffer) {
  std::vector<Token> buf = {Token{0, 1, KindWord, false}};
  LexAppend(PG, "a b", buf);
  ASSERT_EQ(buf.size(), 4u);
  EXPECT_EQ(buf[1], (Token{0, 1, KindWord, false}));
  EXPECT_EQ(buf[3], (Token{2, 3, KindWord, false}));
}

struct SplitCase {
  Flavor flavor;
  std::string text;
  std::vector<std::string> want;  // statement texts
};

std::vector<std::string> splitTexts(Flavor f, std::string_view text) {
  std::vector<std::string> out;
  int64_t prevEnd = 0;
  for (const Statement& st : Split(f, text)) {
    EXPECT_LE(prevEnd, st.start);
    EXPECT_LE(st.start, st.end);
    EXPECT_LE(st.end, static_cast<int64_t>(text.size()));
    prevEnd = st.end;
    out.emplace_back(text.substr(st.start, st.end - st.start));
  }
  return out;
}

TEST(Split, Statements) {
  const SplitCase cases[] = {
      {PG, "", {""}},
      {My, "", {""}},
      {Lite, "", {""}},
      {PG, "a;b;", {"a", "b", ""}},
      {PG, "select ';'; -- x;y\n/* ; */ b", {"select ';'", " -- x;y\n/* ; */ b"}},
      {PG, "do $$ begin x; y; end $$; z", {"do $$ begin x; y; end $$", " z"}},
      {PG, "\"a;b\"; 'c", {"\"a;b\"", " 'c"}},
      {Flavor(7), "a;b", {"a", "b"}},
      // SQLite keeps trigger bodies whole; CASE ... END inside does not end them.
      {Lite,
       "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT CASE WHEN 1 THEN 2 END; "
       "UPDATE b SET x = 1; END; SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT CASE WHEN 1 THEN 2 END; "
        "UPDATE b SET x = 1; END",
        " SELECT 2"}},
      {Lite, "create temp trigger t before delete on a begin delete from b; end;x",
       {"create temp trigger t before delete on a begin delete from b; end", "x"}},
      {Lite, "CREATE TABLE trigger_log (a); BEGIN; x; END; y",
       {"CREATE TABLE trigger_log (a)", " BEGIN", " x", " END", " y"}},
      // TRIGGER later than the third word does not make a trigger.
      {Lite, "CREATE TEMP TABLE TRIGGER BEGIN a; b", {"CREATE TEMP TABLE TRIGGER BEGIN a", " b"}},
      {Lite, "a; [x;y]; b", {"a", " [x;y]", " b"}},
      // MySQL: DELIMITER lines.
      {My, "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\nSELECT 3;",
       {"\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "\n", "\nSELECT 3", ""}},
      {My, "select 1;\n  delimiter //\nx; y//z//", {"select 1", "\n  ", "\nx; y", "z", ""}},
      {My, "SELECT 1; SELECT 2 DELIMITER $$\nx$$", {"SELECT 1", " SELECT 2 DELIMITER $$\nx$$"}},
      {My, "SELECT 1; x DELIMITER $$\nx;", {"SELECT 1", " x DELIMITER $$\nx", ""}},
      {My, "/* c */\nDELIMITER $$\na;b$$", {"/* c */\n", "\na;b", ""}},
      {My, "/* c */ DELIMITER $$\na;b$$", {"/* c */ DELIMITER $$\na", "b$$"}},
      {My, "DELIMITER\nx;y", {"DELIMITER\nx", "y"}},
      {My, "DELIMITER \t \nx;y", {"DELIMITER \t \nx", "y"}},
      {My, "DELIMITER GO\nselect 1 GO select 2 go", {"\nselect 1 ", " select 2 go"}},
      {My, "select 'a;b', \"c;d\", `e;f`; x", {"select 'a;b', \"c;d\", `e;f`", " x"}},
      {My, "select 1 -- ; x\n;y", {"select 1 -- ; x\n", "y"}},
      {My, "DELIMITER $$\n'$$' $$ x", {"\n'$$' ", " x"}},
      // Bytes that matter only at a token's start, after long runs.
      {PG, "select abc$x$;y, 1$x$;$x$; z", {"select abc$x$", "y, 1$x$;$x$", " z"}},
      {PG, "select longwordE'a\\';b' ; x", {"select longwordE'a\\'", "b' ; x"}},
      {PG, "select 1 E'a\\';b' ; x", {"select 1 E'a\\';b' ", " x"}},
      {PG, "x 1E'a\\';b';y", {"x 1E'a\\';b'", "y"}},
      {My, "DELIMITER GO\nselect aGO, 1GO x", {"\nselect aGO, 1", " x"}},
      {My, "select 1; select 2 -- x;\n# y;\n;z", {"select 1", " select 2 -- x;\n# y;\n", "z"}},
      {Lite, "select 1; CREATE TRIGGER t BEGIN x; END; INSERT INTO t VALUES('a;b'); y",
       {"select 1", " CREATE TRIGGER t BEGIN x; END", " INSERT INTO t VALUES('a;b')", " y"}},
      // As psql: a routine's SQL body and parentheses hold their semicolons.
      {PG,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END; "
       "SELECT 3",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END",
        " SELECT 3"}},
      {PG, "create or replace procedure p() begin atomic insert into t values (1); end; call p()",
       {"create or replace procedure p() begin atomic insert into t values (1); end", " call p()"}},
      {PG, "CREATE RULE r AS ON INSERT TO t DO INSTEAD (NOTIFY a; NOTIFY b); SELECT 1",
       {"CREATE RULE r AS ON INSERT TO t DO INSTEAD (NOTIFY a; NOTIFY b)", " SELECT 1"}},
      {PG, "select (1; 2)); select 3", {"select (1; 2))", " select 3"}},
      // BEGIN opens nothing outside a routine, and a routine's words inside
      // parentheses do not count.
      {PG, "BEGIN; SELECT 1; END; COMMIT", {"BEGIN", " SELECT 1", " END", " COMMIT"}},
      {PG, "CREATE TABLE function (begin int); x", {"CREATE TABLE function (begin int)", " x"}},
      {PG, "create function f(begin int) returns int as $$ select 1; $$ language sql; x",
       {"create function f(begin int) returns int as $$ select 1; $$ language sql", " x"}},
      {PG, "CREATE OR REPLACE TRIGGER t; x", {"CREATE OR REPLACE TRIGGER t", " x"}},
      // As sqlite3_complete: TRIGGER makes a trigger only right after CREATE
      // [TEMP]; EXPLAIN may come first.
      {Lite, "CREATE TABLE trigger(begin, end); INSERT INTO trigger VALUES (1, 2); SELECT 1; END",
       {"CREATE TABLE trigger(begin, end)", " INSERT INTO trigger VALUES (1, 2)", " SELECT 1", " END"}},
      {Lite, "EXPLAIN CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2; END; x",
       {"EXPLAIN CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2; END", " x"}},
      {Lite, "explain query plan create temporary trigger t after insert on a begin select 1; end; x",
       {"explain query plan create temporary trigger t after insert on a begin select 1; end", " x"}},
      {Lite, "EXPLAIN SELECT 1; x", {"EXPLAIN SELECT 1", " x"}},
      {Lite, "CREATE TEMP TEMPORARY TRIGGER t BEGIN a; END; b", {"CREATE TEMP TEMPORARY TRIGGER t BEGIN a; END", " b"}},
      {Lite, "select (1; 2)", {"select (1", " 2)"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(splitTexts(c.flavor, c.text), c.want) << "flavour " << int(c.flavor) << ": " << c.text;
    EXPECT_EQ(Split(c.flavor, c.text), detail::SplitEveryToken(c.flavor, c.text)) << c.text;
  }
}

// Where SQLite itself ends statements: at each ";" after which
// sqlite3_complete calls the text since the last end complete.
std::vector<std::string> sqliteSplit(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = 0; p < text.size(); p++) {
    if (text[p] != ';') continue;
    std::string piece = text.substr(start, p + 1 - start);
    if (sqlite3_complete(piece.c_str())) {
      out.push_back(piece.substr(0, piece.size() - 1));
      start = p + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// Scripts as people write them: the splitter ends SQLite statements
// exactly where SQLite does.
TEST(Split, SQLiteAgreesWithSqlite3Complete) {
  const std::string scripts[] = {
      "CREATE TABLE trigger(begin, end); INSERT INTO trigger VALUES (1, 2); SELECT 1; END",
      "CREATE TABLE t(a); CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO t VALUES (new.a + 1); "
      "UPDATE t SET a = CASE WHEN a > 1 THEN 0 END; END; SELECT * FROM t;",
      "EXPLAIN CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2; END; x;",
      "explain query plan create temporary trigger t after insert on a begin select 1; end; x;",
      "create temp trigger t before delete on a begin delete from b; end;x",
      "CREATE TEMP TABLE TRIGGER BEGIN a; b;",
      "CREATE TABLE trigger_log (a); BEGIN; x; END; y",
      "BEGIN; INSERT INTO a VALUES ('x;y'); COMMIT; -- done;\n/* c; */ SELECT \"a;b\";",
      "CREATE VIEW v AS SELECT 1; CREATE TRIGGER v_ins INSTEAD OF INSERT ON v BEGIN SELECT RAISE(ABORT, 'no;'); END;",
      "EXPLAIN SELECT 1; EXPLAIN EXPLAIN x; y;",
      "CREATE TEMP TEMPORARY TRIGGER t BEGIN a; END; b;",
  };
  for (const auto& text : scripts) EXPECT_EQ(splitTexts(Lite, text), sqliteSplit(text)) << text;
}

// Random mixes of fragments that start, end or break up every kind of
// token, with runs longer than the lexer's 64-byte blocks.
std::string randomScript(std::mt19937& rng) {
  static const std::string kLong = std::string(70, 'w');
  static const std::string kSpaces = std::string(65, ' ');
  static const std::string kDigits = "9" + std::string(66, '0');
  const char* const pieces[] = {
      ";",  " ",    "\n", "'",  "''", "\\", "\"", "`",  "[",  "]",  "--", "-",  "#",
      "/*", "*/",   "/",   "*",  "$",  "$$", "$a$", "a",  "E",  "e'", "N'", "1",  "1e",
      "x$", "abc",  ".",   "@",  ":",  "?",  "DELIMITER ", "\nDELIMITER $$\n", "\nDELIMITER //\n",
      "\ndelimiter GO\n", "GO", "//", "CREATE ", "TRIGGER ", "TEMP ", "BEGIN ", "END", "CASE ",
      "select ", "\xc3\xa9", "\t", "(", ",", "=", "::", "@@", "x'", "b", "_", "\xff",
      "FUNCTION ", "procedure ", "OR ", "REPLACE ", "EXPLAIN ", "TEMPORARY ", "create function f() begin ",
      "CREATE OR REPLACE PROCEDURE p() BEGIN ATOMIC ", "explain create trigger ",
      ")", "+", "N", "1e-1", "\nDELIMITER -1\n", "\nDELIMITER E'\n",
      kLong.c_str(), kSpaces.c_str(), kDigits.c_str(),
  };
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(1, 80);
  std::string text;
  for (int k = len(rng); k > 0; k--) text += pieces[pick(rng)];
  if (rng() % 8 == 0) text.push_back('\0');
  return text;
}

// Split jumps ahead between the bytes that can matter; over random mixes of
// fragments it must agree with looking at every token.
TEST(Split, SkippingAgreesWithEveryToken) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; round++) {
    std::string text = randomScript(rng);
    for (Flavor f : {PG, My, Lite})
      ASSERT_EQ(Split(f, text), detail::SplitEveryToken(f, text)) << int(f) << ": " << text;
  }
}

// An edit of the text as StatementSpans takes it: [from, from + removed)
// replaced by `with`.
struct SpanEdit {
  int64_t from;
  int64_t removed;
  std::string with;
};

// Applies the edit to text and spans, checks the spans against a split of
// the whole new text, and that the change told is what happened to the list.
void expectEdit(StatementSpans& spans, std::string& text, const SpanEdit& e) {
  const std::vector<Statement> before = spans.Spans();
  text.replace(static_cast<size_t>(e.from), static_cast<size_t>(e.removed), e.with);
  auto c = spans.Edit(text, e.from, e.removed, static_cast<int64_t>(e.with.size()));
  ASSERT_EQ(spans.Spans(), Split(spans.flavor(), text)) << int(spans.flavor()) << ": " << text;
  std::vector<Statement> rebuilt(before.begin(), before.begin() + static_cast<ptrdiff_t>(c.Index));
  rebuilt.insert(rebuilt.end(), spans.Spans().begin() + static_cast<ptrdiff_t>(c.Index),
                 spans.Spans().begin() + static_cast<ptrdiff_t>(c.Index + c.Added));
  for (size_t j = c.Index + c.Removed; j < before.size(); j++)
    rebuilt.push_back({before[j].start + c.Delta, before[j].end + c.Delta});
  ASSERT_EQ(rebuilt, spans.Spans()) << int(spans.flavor()) << ": " << text;
}

// Edits that change statements far from themselves: a quote, comment or
// dollar quote opened or closed, a MySQL DELIMITER line made or broken, a
// "#" comment, an SQLite bracket or trigger body; each edit applies to
// the text the one before left.
TEST(StatementSpans, EditsAgreeWithSplittingTheWholeText) {
  const std::string pad = "SELECT a, b FROM t WHERE c = 'x;y' -- note;\n";
  struct Case {
    Flavor flavor;
    std::string text;
    std::vector<SpanEdit> edits;
  } cases[] = {
      {PG, "select 1; select 2; select 3; select 4;", {{10, 0, "'"}, {10, 1, ""}, {0, 0, "/*"}, {30, 0, "*/"}}},
      {PG, "do $$ begin x; end $$; select 1; select 2;", {{3, 2, ""}, {2, 0, " $$"}, {6, 0, "a"}}},
      {PG, "select 1;\nselect 2;\nselect 3;", {{9, 0, " -- x"}, {9, 5, ""}, {8, 1, ""}, {8, 0, ";"}}},
      {PG, "CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1; END; SELECT 2; SELECT 3;",
       {{0, 6, "DROP"}, {0, 4, "CREATE"}, {35, 5, ""}}},
      {My, "select 1;\nselect 2;\nDELIMITER //\nselect 3; select 4//\nselect 5//\n",
       {{20, 0, "x"}, {20, 1, ""}, {21, 1, "E"}, {21, 1, "D"}, {0, 0, "# a;\n"}, {5, 0, "'"}, {5, 1, ""}}},
      // A byte typed right after a delimiter's first byte makes that a
      // comment's start: the split must not pick up after it.
      {My, "DELIMITER //\nselect 1//select 2//select 3//select 4//", {{22, 0, "*"}, {22, 1, ""}, {31, 0, "*"}}},
      {My, "select 1; select `a;b`; select 2; # c;\nselect 3;", {{17, 1, ""}, {17, 0, "`"}, {34, 1, "-"}}},
      {Lite, "select 1; select [a;b]; select 2;", {{17, 1, ""}, {17, 0, "["}, {19, 1, "]"}}},
      {Lite, "CREATE TRIGGER t BEGIN SELECT 1; SELECT 2; END; SELECT 3; SELECT 4;",
       {{0, 6, "DELETE"}, {0, 6, "CREATE"}, {43, 3, ""}, {43, 0, "END"}}},
  };
  for (auto& c : cases) {
    // Long statements before and after, so that the edits fall far from
    // both ends of the text.
    std::string text;
    for (int i = 0; i < 20; i++) text += pad;
    const int64_t lead = static_cast<int64_t>(text.size());
    text += c.text;
    for (int i = 0; i < 20; i++) text += pad;
    StatementSpans spans;
    spans.Reset(c.flavor, text);
    ASSERT_EQ(spans.Spans(), Split(c.flavor, text));
    for (SpanEdit e : c.edits) {
      SCOPED_TRACE(c.text + " at " + std::to_string(e.from));
      e.from += lead;
      expectEdit(spans, text, e);
    }
  }
}

// Random edits of random scripts in every flavour: typed and deleted
// pieces anywhere, the list always Split's.
TEST(StatementSpans, RandomEditsAgreeWithSplittingTheWholeText) {
  std::mt19937 rng(23);
  for (int round = 0; round < 400; round++) {
    std::string start;
    for (int k = 0; k < 6; k++) start += randomScript(rng) + (k % 2 ? ";\n" : "; ");
    for (Flavor f : {PG, My, Lite}) {
      std::string text = start;
      StatementSpans spans;
      spans.Reset(f, text);
      for (int k = 0; k < 12; k++) {
        const auto size = static_cast<int64_t>(text.size());
        const int64_t from = size == 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(size + 1));
        const int64_t removed = std::min<int64_t>(size - from, rng() % 3 == 0 ? static_cast<int64_t>(rng() % 24) : 0);
        std::string with = rng() % 4 == 0 ? std::string() : randomScript(rng).substr(0, 1 + rng() % 12);
        expectEdit(spans, text, {from, removed, with});
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Lex writes most tokens straight from byte masks of 64-byte blocks; it must
// give exactly the tokens of lexing one token at a time, from every offset
// of a text (so every token meets every block boundary).
TEST(Lex, BlocksAgreeWithEveryToken) {
  std::mt19937 rng(11);
  for (int round = 0; round < 600; round++) {
    std::string text = randomScript(rng);
    for (Flavor f : {PG, My, Lite}) {
      for (size_t from = 0; from < std::min<size_t>(text.size(), 70); from++) {
        std::string_view part = std::string_view(text).substr(from);
        ASSERT_EQ(Lex(f, part), detail::LexEveryToken(f, part)) << int(f) << ": " << part;
      }
    }
  }
}

TEST(Split, SpansAreExact) {
  EXPECT_EQ(Split(PG, ""), (std::vector<Statement>{{0, 0}}));
  EXPECT_EQ(Split(PG, "a;"), (std::vector<Statement>{{0, 1}, {2, 2}}));
  EXPECT_EQ(Split(My, "DELIMITER $$\nab$$c"), (std::vector<Statement>{{12, 15}, {17, 18}}));
}

struct LineCase {
  Flavor flavor;
  std::vector<std::string> lines;
  std::vector<LineState> states;      // after each line
  std::vector<std::string> rendered;  // tokens of each line
  LineState initial = 0;
};

TEST(LexLine, StatesAcrossLines) {
  const LineState dq = StateDollarQuote + 16 * InternTag("$body$");
  const LineState dd = StateDollarQuote + 16 * InternTag("$$");
  const LineCase cases[] = {
      {PG, {"/* a /* b */", "", "x */ y"}, {17, 17, 0}, {"c[/* a /* b */]!", "", "c[x */] s[ ] w[y]"}},
      {PG, {"/* a", "/* b", "*/ */ z"}, {17, 33, 0}, {"c[/* a]!", "c[/* b]!", "c[*/ */] s[ ] w[z]"}},
      {My, {"/* a /* b", "*/ c"}, {17, 0}, {"c[/* a /* b]!", "c[*/] s[ ] w[c]"}},
      {PG, {"select 'ab", "c''d", "e' x"}, {2, 2, 0},
       {"w[select] s[ ] t['ab]!", "t[c''d]!", "t[e'] s[ ] w[x]"}},
      {PG, {"'a\\", "' b"}, {2, 0}, {"t['a\\]!", "t['] s[ ] w[b]"}},
      {My, {"'a\\", "' b", "'"}, {3, 0, 3}, {"t['a\\]!", "t['] s[ ] w[b]", "t[']!"}},
      {PG, {"E'x", "\\' '"}, {3, 0}, {"t[E'x]!", "t[\\' ']"}},
      {My, {"N'x", "\\' y"}, {2, 0}, {"t[N'x]!", "t[\\'] s[ ] w[y]"}},
      {My, {"\"x", "\\\" \" y"}, {4, 0}, {"t[\"x]!", "t[\\\" \"] s[ ] w[y]"}},
      {PG, {"\"x", "\"\" \" y"}, {5, 0}, {"q[\"x]!", "q[\"\" \"] s[ ] w[y]"}},
      {Lite, {"`x", "`` ` y"}, {6, 0}, {"q[`x]!", "q[`` `] s[ ] w[y]"}},
      {Lite, {"[x", "]] y"}, {7, 0}, {"q[[x]!", "q[]] o[]] s[ ] w[y]"}},
      {PG, {"as $body$ x;", "$$ y", "$body$ z"}, {dq, dq, 0},
       {"w[as] s[ ] t[$body$ x;]!", "t[$$ y]!", "t[$body$] s[ ] w[z]"}},
      {PG, {"$$", "a $$ b"}, {dd, 0}, {"t[$$]!", "t[a $$] s[ ] w[b]"}},
      // A dollar-quote index outside the table stands for "$$".
      {PG, {"a$$b"}, {0}, {"t[a$$] w[b]"}, StateDollarQuote + 16 * 1000000},
      // A delimiter that is no dollar tag: an empty one closes at once.
      {PG, {"a'b"}, {2}, {"w[a] t['b]!"}, StateDollarQuote + 16 * InternTag("")},
      {PG, {"x ab ab"}, {0}, {"t[x ab] s[ ] w[ab]"}, StateDollarQuote + 16 * InternTag("ab")},
      // Line comments never carry over.
      {PG, {"x -- 'y"}, {0}, {"w[x] s[ ] c[-- 'y]"}},
  };
  for (const LineCase& c : cases) {
    LineState st = c.initial;
    std::vector<Token> buf;
    for (size_t i = 0; i < c.lines.size(); i++) {
      buf.clear();
      st = LexLine(c.flavor, c.lines[i], st, buf);
      EXPECT_EQ(st, c.states[i]) << c.lines[i];
      EXPECT_EQ(render(c.lines[i], buf), c.rendered[i]) << c.lines[i];
    }
  }
}

TEST(LexLine, StatesThatResumeNothing) {
  for (LineState st : {LineState{0}, LineState{9}, LineState{15 + 16 * 3}, LineState{16}}) {
    std::vector<Token> buf;
    EXPECT_EQ(LexLine(PG, "'a' b", st, buf), 0u);
    EXPECT_EQ(render("'a' b", buf), "t['a'] s[ ] w[b]");
  }
}

TEST(LexLine, AppendsToTheCallersList) {
  std::vector<Token> buf;
  LineState st = LexLine(PG, "a /*", 0, buf);
  st = LexLine(PG, "*/ b", st, buf);
  EXPECT_EQ(st, 0u);
  ASSERT_EQ(buf.size(), 6u);
  EXPECT_EQ(buf[3], (Token{0, 2, KindComment, false}));
}

TEST(LexLine, TagIndexesAreSharedAcrossThreads) {
  uint64_t a = 0, b = 0;
  std::thread t1([&] { a = InternTag("$shared_tag$"); });
  std::thread t2([&] { b = InternTag("$shared_tag$"); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(DollarTag(a), "$shared_tag$");
  EXPECT_NE(InternTag("$other_tag$"), a);
  EXPECT_EQ(DollarTag(~uint64_t{0}), "$$");
}

// Lexing line by line agrees with lexing the whole text on the kind of
// every byte but the line feeds.
TEST(LexLine, AgreesWithWholeTextLexing) {
  const std::pair<Flavor, std::string> texts[] = {
      {PG, "select 'a\nb', E'c\\\nd' /* x\n/* y\n*/ z */ $f$ q\n$f$ \"i\nj\" -- k\n1e\n5"},
      {PG, "$$\n\n$$ $a$\nb\n$a$x"},
      {My, "select 'a\\\nb' \"c\n\\\"\" `d\ne` /* f\n*/ # g\n-- h\n--\n--x"},
      {Lite, "[a\nb] 'c\nd' `e\nf` \"g\nh\" /* i\n/* j */ k"},
  };
  for (const auto& [f, text] : texts) {
    std::vector<Kind> whole(text.size());
    for (const Token& t : Lex(f, text))
      for (int64_t k = t.start; k < t.end; k++) whole[k] = t.kind;
    LineState st = 0;
    std::vector<Token> buf;
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
      size_t nl = text.find('\n', lineStart);
      if (nl == std::string::npos) nl = text.size();
      buf.clear();
      st = LexLine(f, std::string_view(text).substr(lineStart, nl - lineStart), st, buf);
      for (const Token& t : buf)
        for (int64_t k = t.start; k < t.end; k++)
          EXPECT_EQ(whole[lineStart + k], t.kind) << text << " at " << lineStart + k;
      lineStart = nl + 1;
    }
  }
}

}  // namespace
}  // namespace bexlune::sqltext
