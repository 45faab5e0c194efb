/*
 * Checks the colouring of SQL by running lines through the tokenizer of an engine's language and
 * comparing the result as readable text. The helper colour tokenizes one line, and show and name
 * turn its tokens into that text. The tests cover the token classes, the state handed from one
 * line to the next, the sharing of language records and the appending of tokens to a filled list.
 */
#include "app/connecting/sqllang.h"

#include <gtest/gtest.h>

namespace bexlune::app {
namespace {

using editorlang::EditorToken;

// A kind without a case gives "?", which matches no expected text and so shows up in the failure.
const char* name(uint8_t k) {
  switch (k) {
    case editorlang::ClassPlain: return "plain";
    case editorlang::ClassKeyword: return "kw";
    case editorlang::ClassType: return "type";
    case editorlang::ClassFunction: return "fn";
    case editorlang::ClassVariable: return "var";
    case editorlang::ClassConstant: return "const";
    case editorlang::ClassNumber: return "num";
    case editorlang::ClassString: return "str";
    case editorlang::ClassComment: return "cmt";
    case editorlang::ClassOperator: return "op";
    case editorlang::ClassPunctuation: return "punct";
  }
  return "?";
}

// A line's tokens as "[text]class" runs.
std::string show(std::string_view line, const std::vector<EditorToken>& toks) {
  std::string out;
  // A token stores only its end, so its start is the end of the one before: in "SELECT a.b" the
  // ends 6 and 8 give "SELECT" and " a".
  uint32_t start = 0;
  for (const EditorToken& t : toks) {
    out += (out.empty() ? "" : " ") + std::string("[") + std::string(line.substr(start, t.End - start)) + "]" +
           name(t.Kind);
    start = t.End;
  }
  return out;
}

// The state is passed in by value, so a caller can give the same variable as in and outState and
// chain lines through it.
std::string colour(std::string_view engine, std::string_view line, editorlang::LineState in = 0,
                   editorlang::LineState* outState = nullptr) {
  std::vector<EditorToken> toks;
  editorlang::LineState st = SQLLanguage(engine)->Tokenize->Tokenize(line, in, toks);
  if (outState) *outState = st;
  return show(line, toks);
}

// The expected texts also fix how runs are joined: blanks merge with neighbouring plain text, as
// in "[ a]plain", and two closing brackets form one "[))]punct". A type name before "(" is
// coloured as a function, as varchar is here, while int after "::" is a type.
TEST(Colouring, EveryClass) {
  struct Case {
    const char* engine;
    const char* line;
    const char* want;
  } cases[] = {
      {"postgres", "SELECT a.b, count(x)::int FROM t -- note",
       "[SELECT]kw [ a]plain [.]punct [b]plain [,]punct [ ]plain [count]fn [(]punct [x]plain [)]punct [::]op [int]type [ ]plain "
       "[FROM]kw [ t ]plain [-- note]cmt"},
      {"postgres", "where x <= $1 || 'a' and y is null or True != FALSE",
       "[where]kw [ x ]plain [<=]op [ ]plain [$1]var [ ]plain [||]op [ ]plain ['a']str [ ]plain [and]kw [ y ]plain "
       "[is]kw [ ]plain [null]const [ ]plain [or]kw [ ]plain [True]const [ ]plain [!=]op [ ]plain [FALSE]const"},
      {"postgres", "insert into \"T\" values (1.5e3, varchar(3))",
       "[insert]kw [ ]plain [into]kw [ ]plain [\"T\"]fn [ ]plain [values]kw [ ]plain [(]punct [1.5e3]num [,]punct "
       "[ ]plain [varchar]fn [(]punct [3]num [))]punct"},
      // A keyword followed by "(" stays a keyword.
      {"postgres", "exists(select 1)", "[exists]kw [(]punct [select]kw [ ]plain [1]num [)]punct"},
      {"mysql", "select `a b`, @v # c", "[select]kw [ ]plain [`a b`]fn [,]punct [ ]plain [@v]var [ ]plain [# c]cmt"},
      {"sqlite", "select [x] from t where a = :name",
       "[select]kw [ ]plain [[x]]fn [ ]plain [from]kw [ t ]plain [where]kw [ a ]plain [=]op [ ]plain [:name]var"},
      // A type name alone is a type; a word of more than 32 bytes never a
      // keyword or type.
      {"postgres", "integer", "[integer]type"},
      // An operator followed by punctuation: two tokens.
      {"postgres", "a=(b)", "[a]plain [=]op [(]punct [b]plain [)]punct"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour(c.engine, c.line), c.want) << c.line;
  }
  // "SELECT" and 27 more letters make 33 bytes, one over the limit, so the word is plain and
  // merges with the " x" after it.
  EXPECT_EQ(colour("postgres", "SELECT" + std::string(27, 'X') + " x"), "[SELECT" + std::string(27, 'X') + " x]plain");
}

// A state of 0 means that nothing is left open at the end of the line; each line must be given the
// state of the one before.
TEST(Colouring, StateCarriesAcrossLines) {
  editorlang::LineState st = 0;
  EXPECT_EQ(colour("postgres", "select /* a", 0, &st), "[select]kw [ ]plain [/* a]cmt");
  EXPECT_NE(st, 0u);
  EXPECT_EQ(colour("postgres", "still select", st, &st), "[still select]cmt");
  EXPECT_NE(st, 0u);
  EXPECT_EQ(colour("postgres", "end */ from t", st, &st), "[end */]cmt [ ]plain [from]kw [ t]plain");
  EXPECT_EQ(st, 0u);

  // The "$$" on the second line does not end the string, because its tag differs from the "$f$"
  // that opened it.
  EXPECT_EQ(colour("postgres", "select $f$ body", 0, &st), "[select]kw [ ]plain [$f$ body]str");
  EXPECT_EQ(colour("postgres", "more $$ no", st, &st), "[more $$ no]str");
  EXPECT_EQ(colour("postgres", "x $f$ ;", st, &st), "[x $f$]str [ ]plain [;]punct");
  EXPECT_EQ(st, 0u);

  // The doubled quote stands for a quote inside the string, so the string is still open at the end
  // of the line.
  EXPECT_EQ(colour("mysql", "select 'it''s", 0, &st), "[select]kw [ ]plain ['it''s]str");
  EXPECT_EQ(colour("mysql", "done' x", st, &st), "[done']str [ x]plain");
  EXPECT_EQ(colour("mysql", "select `a", 0, &st), "[select]kw [ ]plain [`a]fn");
  EXPECT_EQ(colour("mysql", "b` x", st, &st), "[b`]fn [ x]plain");
  EXPECT_EQ(st, 0u);
}

// The flavour decides, not the engine's name: mariadb shares the record of mysql, and an unknown
// name falls back to that of postgres. The comparisons are of pointers, so equal copies would not
// pass.
TEST(Colouring, LanguagesAreSharedPerFlavour) {
  EXPECT_EQ(SQLLanguage("mariadb"), SQLLanguage("mysql"));
  EXPECT_EQ(SQLLanguage("whatever"), SQLLanguage("postgres"));
  EXPECT_NE(SQLLanguage("sqlite"), SQLLanguage("postgres"));
  EXPECT_EQ(SQLLanguage("sqlite")->Tokenize, editorlang::SQLTokenizer(sqltext::FlavorSQLite));
  EXPECT_EQ(SQLLanguage("mysql")->Tokenize, editorlang::SQLTokenizer(sqltext::FlavorMySQL));
  // Name and LineComment come over with the copy of the built-in record.
  EXPECT_EQ(SQLLanguage("mysql")->Name, "sql");
  EXPECT_EQ(SQLLanguage("mysql")->LineComment, "--");
}

// The list already ends in a keyword token. The new keyword must still become a second token, its
// end of 6 counted from the start of its own line.
TEST(Colouring, AppendsWithoutMergingIntoEarlierLines) {
  std::vector<EditorToken> out = {{3, editorlang::ClassKeyword}};
  SQLLanguage("postgres")->Tokenize->Tokenize("select", 0, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], (EditorToken{6, editorlang::ClassKeyword}));
}

}  // namespace
}  // namespace bexlune::app
