/*
 * Judges SQL from its tokens alone, without building a syntax tree. Statements are lexed, spaces
 * and comments dropped, and the first word after opening parentheses is taken as the verb that
 * decides between read, write and destructive. What is not recognised as a read counts as a write.
 * The same word sets decide when a name needs quotes and which words the editor colours; they are
 * built once and only read afterwards.
 */
#include "sqltext/classify.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "sqltext/words.h"

namespace bexlune::sqltext {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// Merges the lists into one set. The set holds views, not copies, so the lists' text must outlive
// it.
template <size_t... N>
WordSet makeSet(const std::array<std::string_view, N>&... lists) {
  WordSet set;
  (set.insert(lists.begin(), lists.end()), ...);
  return set;
}

struct Sets {
  WordSet reserved = makeSet(words::kReserved);
  WordSet mysqlReserved = makeSet(words::kMySQLReserved);
  // Indexed by Flavor, so the order must stay PostgreSQL, MySQL, SQLite.
  WordSet keywords[3] = {
      makeSet(words::kHighlightCommon, words::kHighlightPostgres),
      makeSet(words::kHighlightCommon, words::kHighlightMySQL),
      makeSet(words::kHighlightCommon, words::kHighlightSQLite),
  };
  WordSet types = makeSet(words::kTypeNames);
};

// A function-local static is built on first use, so static initialisers elsewhere can call this in
// any order.
const Sets& sets() {
  static const Sets s;
  return s;
}

// Built with the first use during static initialisation of the program, so
// that the sets are ready before any caller runs.
[[maybe_unused]] const Sets& kSetsAtStart = sets();

std::string upper(std::string_view s) {
  std::string out(s);
  // Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names stay intact.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Compares without copying. The second argument must already be upper case: a lower-case letter in
// it can never match.
bool equalUpper(std::string_view s, std::string_view upperWord) {
  if (s.size() != upperWord.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upperWord[i]) return false;
  }
  return true;
}

// The text's tokens without whitespace and comments.
std::vector<Token> significant(Flavor flavor, std::string_view text) {
  std::vector<Token> toks = Lex(flavor, text);
  std::erase_if(toks, [](const Token& t) { return !Significant(t.kind); });
  return toks;
}

bool wordIs(const Token& t, std::string_view text, std::string_view upperWord) {
  return t.kind == KindWord && equalUpper(t.Text(text), upperWord);
}

bool isPunct(const Token& t, std::string_view text, char c) {
  // Looks at the first byte only; a longer operator that begins with c matches too.
  return t.kind == KindPunct && text[static_cast<size_t>(t.start)] == c;
}

// Leading parentheses are skipped, so "((select 1))" gives "SELECT". If no word follows them, the
// result is empty.
std::string verbOf(const std::vector<Token>& sig, std::string_view text) {
  size_t i = 0;
  while (i < sig.size() && isPunct(sig[i], text, '(')) i++;
  if (i < sig.size() && sig[i].kind == KindWord) return upper(sig[i].Text(text));
  return "";
}

bool selectWrites(const std::vector<Token>& sig, std::string_view text) {
  // Words at every depth are checked, which catches a DELETE inside a WITH clause. FOR UPDATE is
  // caught by UPDATE alone, FOR SHARE and FOR KEY SHARE by the pair below. An unquoted column
  // called lock also makes the statement a write, the cautious side to err on.
  for (size_t i = 0; i < sig.size(); i++) {
    if (sig[i].kind != KindWord) continue;
    std::string w = upper(sig[i].Text(text));
    if (w == "INTO" || w == "LOCK" || w == "MERGE" || w == "DELETE" || w == "INSERT" ||
        w == "UPDATE")
      return true;
    if (w == "FOR" && i + 1 < sig.size() &&
        (wordIs(sig[i + 1], text, "SHARE") || wordIs(sig[i + 1], text, "KEY")))
      return true;
  }
  return false;
}

}  // namespace

// Letter case is not folded here, so the caller must pass the word in upper case.
bool IsReserved(std::string_view upperWord) { return sets().reserved.contains(upperWord); }

std::string Verb(Flavor flavor, std::string_view statement) {
  return verbOf(significant(flavor, statement), statement);
}

Class Classify(Flavor flavor, std::string_view statement) {
  std::vector<Token> sig = significant(flavor, statement);
  // Text with nothing but spaces and comments ends here.
  if (sig.empty()) return ClassEmpty;
  std::string verb = verbOf(sig, statement);
  if (verb == "SELECT" || verb == "WITH")
    return selectWrites(sig, statement) ? ClassWrite : ClassRead;
  if (verb == "SHOW" || verb == "TABLE" || verb == "VALUES" || verb == "DESCRIBE")
    return ClassRead;
  if (verb == "DESC") return flavor == FlavorMySQL ? ClassRead : ClassWrite;
  // EXPLAIN ANALYZE executes the statement it explains, so it counts as a write, even around a
  // SELECT.
  if (verb == "EXPLAIN") {
    for (const Token& t : sig)
      if (wordIs(t, statement, "ANALYZE") || wordIs(t, statement, "ANALYSE")) return ClassWrite;
    return ClassRead;
  }
  return ClassWrite;
}

Class ClassifyScript(Flavor flavor, std::string_view script) {
  Class result = ClassEmpty;
  for (const Statement& st : Split(flavor, script)) {
    std::string_view text =
        script.substr(static_cast<size_t>(st.start), static_cast<size_t>(st.end - st.start));
    // Taking the maximum relies on the enum's order: empty, then read, then write. "SELECT 1;
    // DELETE FROM t; SELECT 2" becomes a write at the second statement and the third is not
    // examined.
    result = std::max(result, Classify(flavor, text));
    if (result == ClassWrite) break;
  }
  return result;
}

Statement Trim(Flavor flavor, std::string_view script, Statement st) {
  std::string_view text =
      script.substr(static_cast<size_t>(st.start), static_cast<size_t>(st.end - st.start));
  std::vector<Token> toks = Lex(flavor, text);
  auto first = std::find_if(toks.begin(), toks.end(),
                            [](const Token& t) { return Significant(t.kind); });
  // With nothing significant inside, the result is an empty range at the statement's end.
  if (first == toks.end()) return Statement{st.end, st.end};
  // Token offsets count from st.start and are moved back to script offsets. Comments before the
  // first significant token are cut, but trailing ones stay; only a final space token goes. For "
  // SELECT 1 " at 0 to 11 the result is 2 to 10.
  int64_t end = toks.back().kind == KindSpace ? st.start + toks.back().start : st.end;
  return Statement{st.start + first->start, end};
}

Status CheckExpression(Flavor flavor, std::string_view text) {
  int depth = 0;
  bool seen = false;
  for (const Token& t : Lex(flavor, text)) {
    // A string, quoted name or comment left open would swallow whatever SQL is placed after the
    // expression.
    if (t.open) return Fail(ErrExpressionUnclosed);
    switch (t.kind) {
      case KindSpace:
        continue;
      case KindComment:
        return Fail(ErrExpressionComment);
      case KindParam:
        return Fail(ErrExpressionPlaceholder);
      case KindPunct:
        if (t.end - t.start == 1) {
          // Parentheses and semicolons inside strings or quoted names belong to other token kinds,
          // so they are not counted.
          char c = text[static_cast<size_t>(t.start)];
          if (c == '(') {
            depth++;
          } else if (c == ')') {
            // Checked at once, since ")(" would come out balanced at the end.
            if (--depth < 0) return Fail(ErrExpressionParens);
          } else if (c == ';') {
            return Fail(ErrExpressionSemicolon);
          }
        }
        break;
      default:
        break;
    }
    seen = true;
  }
  if (depth != 0) return Fail(ErrExpressionParens);
  if (!seen) return Fail(ErrEmptyExpression);
  return Ok();
}

bool Destructive(Flavor flavor, std::string_view statement) {
  std::vector<Token> sig = significant(flavor, statement);
  std::string verb = verbOf(sig, statement);
  if (verb == "DROP" || verb == "TRUNCATE") return true;
  if (verb != "ALTER") return false;
  for (size_t i = 0; i < sig.size(); i++) {
    if (!wordIs(sig[i], statement, "DROP")) continue;
    // DROP at the end or before a quoted name cannot be one of the harmless forms below, so it
    // counts as destructive.
    if (i + 1 >= sig.size() || sig[i + 1].kind != KindWord) return true;
    std::string what = upper(sig[i + 1].Text(statement));
    // These forms remove a column's property, not the column. The scan goes on because a later
    // clause may still drop data: in "ALTER TABLE t ALTER c DROP DEFAULT, DROP COLUMN d" the
    // second DROP decides.
    if (what == "NOT" || what == "DEFAULT" || what == "IDENTITY" || what == "EXPRESSION") continue;
    return true;
  }
  return false;
}

bool NeedsQuote(Flavor flavor, std::string_view name) {
  if (name.empty()) return true;
  std::string up = upper(name);
  if (sets().reserved.contains(up)) return true;
  if (name[0] >= '0' && name[0] <= '9') return true;
  if (flavor == FlavorMySQL && sets().mysqlReserved.contains(up)) return true;
  // PostgreSQL folds unquoted names to lower case, so a name with capitals must be quoted there to
  // keep its spelling.
  const bool upperOK = flavor == FlavorMySQL || flavor == FlavorSQLite;
  for (size_t i = 0; i < name.size(); i++) {
    auto c = static_cast<unsigned char>(name[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 128 ||
              (upperOK && c >= 'A' && c <= 'Z') || (c == '$' && i > 0);
    if (!ok) return true;
  }
  return false;
}

std::string QuoteIdent(Flavor flavor, std::string_view name) {
  if (!NeedsQuote(flavor, name)) return std::string(name);
  const char q = flavor == FlavorMySQL ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out += q;
  for (char c : name) {
    out += c;
    // A quote character inside the name is doubled so that it does not end the identifier: a"b
    // becomes "a""b".
    if (c == q) out += q;
  }
  out += q;
  return out;
}

namespace {

template <size_t N>
void appendWords(std::vector<std::string>& out, const std::array<std::string_view, N>& list) {
  for (std::string_view w : list) out.emplace_back(w);
}

template <size_t N>
void appendBuiltins(std::vector<Builtin>& out, const std::array<words::BuiltinEntry, N>& list) {
  for (const auto& b : list) out.push_back(Builtin{std::string(b.name), std::string(b.detail)});
}

// ASCII letters upper-cased, other bytes kept; words over 32 bytes are no
// keyword or type.
bool lookup(const WordSet& set, std::string_view word) {
  if (word.size() > 32) return false;
  // Fits the longest word let through above and avoids an allocation for each word coloured.
  char buf[32];
  for (size_t i = 0; i < word.size(); i++) {
    char c = word[i];
    buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return set.contains(std::string_view(buf, word.size()));
}

}  // namespace

std::vector<std::string> Keywords(Flavor flavor) {
  std::vector<std::string> out;
  // The extra room is only a guess at the flavour's own list; a longer one makes the vector grow.
  out.reserve(words::kCompleteCommon.size() + 20);
  appendWords(out, words::kCompleteCommon);
  switch (flavor) {
    case FlavorPostgres:
      appendWords(out, words::kCompletePostgres);
      break;
    case FlavorMySQL:
      appendWords(out, words::kCompleteMySQL);
      break;
    case FlavorSQLite:
      appendWords(out, words::kCompleteSQLite);
      break;
  }
  return out;
}

std::vector<Builtin> Builtins(Flavor flavor) {
  std::vector<Builtin> out;
  out.reserve(words::kBuiltinsCommon.size() + 42);
  appendBuiltins(out, words::kBuiltinsCommon);
  switch (flavor) {
    case FlavorPostgres:
      appendBuiltins(out, words::kBuiltinsPostgres);
      break;
    case FlavorMySQL:
      appendBuiltins(out, words::kBuiltinsMySQL);
      break;
    case FlavorSQLite:
      appendBuiltins(out, words::kBuiltinsSQLite);
      break;
  }
  return out;
}

bool IsKeyword(Flavor flavor, std::string_view word) {
  // Keeps an unknown flavour from indexing past the three keyword sets.
  if (flavor > FlavorSQLite) return false;
  return lookup(sets().keywords[flavor], word);
}

bool IsType(Flavor flavor, std::string_view word) {
  if (flavor > FlavorSQLite) return false;
  // One type list serves all flavours; the flavour is only checked for range.
  return lookup(sets().types, word);
}

}  // namespace bexlune::sqltext
