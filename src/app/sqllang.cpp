/*
 * Colours SQL one line at a time. Tokenize has the shared lexer split the line, classOf gives each
 * token a role, and neighbours with the same role are joined into one run. Plain words go to
 * wordClass, which also looks at the tokens around them. The lexer state returned for one line
 * must be passed in with the next, so lines have to be coloured in order. SQLLanguage wraps a
 * tokenizer in the editor settings for each flavour.
 */
#include "app/sqllang.h"

#include <mutex>

#include "app/app.h"
#include "base/text.h"
#include "sqltext/classify.h"

namespace bexlune::app {

namespace {

using sqltext::Token;

bool operatorChar(char c) {
  switch (c) {
    case '!': case '#': case '%': case '&': case '*': case '+': case '-': case '/': case ':':
    case '<': case '=': case '>': case '^': case '~': case '@': case '|':
      return true;
    default:
      return false;
  }
}

bool constantWord(std::string_view w) {
  return EqualFoldASCII(w, "true") || EqualFoldASCII(w, "false") || EqualFoldASCII(w, "null");
}

// The order of the tests decides: in "t.select" the dot makes the word Plain before the keyword
// list is asked, and "x::int" is a Type whatever the lists say. Neighbours are sought on this line
// only, skipping insignificant tokens, so a "(" on the next line does not make a function.
TokenClass wordClass(sqltext::Flavor f, std::string_view line, const std::vector<Token>& toks, size_t i) {
  const Token* before = nullptr;
  const Token* after = nullptr;
  for (size_t j = i; j-- > 0;)
    if (sqltext::Significant(toks[j].kind)) {
      before = &toks[j];
      break;
    }
  for (size_t j = i + 1; j < toks.size(); ++j)
    if (sqltext::Significant(toks[j].kind)) {
      after = &toks[j];
      break;
    }
  auto punct = [&](const Token* t, std::string_view p) {
    return t && t->kind == sqltext::KindPunct && t->Text(line) == p;
  };
  if (punct(before, ".")) return TokenClass::Plain;
  if (punct(before, "::")) return TokenClass::Type;
  std::string_view w = toks[i].Text(line);
  if (constantWord(w)) return TokenClass::Constant;
  // Words over 32 bytes skip both list lookups.
  bool shortWord = w.size() <= 32;
  if (shortWord && sqltext::IsKeyword(f, w)) return TokenClass::Keyword;
  if (punct(after, "(")) return TokenClass::Function;
  if (shortWord && sqltext::IsType(f, w)) return TokenClass::Type;
  return TokenClass::Plain;
}

TokenClass classOf(sqltext::Flavor f, std::string_view line, const std::vector<Token>& toks, size_t i) {
  const Token& t = toks[i];
  switch (t.kind) {
    case sqltext::KindSpace: return TokenClass::Plain;
    case sqltext::KindComment: return TokenClass::Comment;
    case sqltext::KindWord: return wordClass(f, line, toks, i);
    case sqltext::KindQuotedIdent: return TokenClass::Function;
    case sqltext::KindString: return TokenClass::String;
    case sqltext::KindNumber: return TokenClass::Number;
    case sqltext::KindParam: return TokenClass::Variable;
    case sqltext::KindPunct:
      // The first character decides for the whole token: "::" is an Operator, "(" is Punctuation.
      // The length test keeps an empty token from indexing past the line.
      return t.end > t.start && operatorChar(line[static_cast<size_t>(t.start)]) ? TokenClass::Operator
                                                                                : TokenClass::Punctuation;
  }
  return TokenClass::Plain;
}

}  // namespace

sqltext::LineState SQLTokenizer::Tokenize(std::string_view line, sqltext::LineState state,
                                          std::vector<EditorToken>& out) const {
  // One scratch list per thread, reused: colouring a line allocates nothing
  // once it has grown to the longest line.
  thread_local std::vector<Token> scratch;
  scratch.clear();
  sqltext::LineState end = sqltext::LexLine(f_, line, state, scratch);
  const size_t first = out.size();
  for (size_t i = 0; i < scratch.size(); ++i) {
    TokenClass c = classOf(f_, line, scratch, i);
    uint32_t stop = static_cast<uint32_t>(scratch[i].end);
    // Only runs added by this call are merged; out may already hold a caller's earlier tokens,
    // whose ends must not move. With two plain words, "foo bar" gives ends 3, 4 and 7, all Plain,
    // and leaves one token ending at 7.
    if (out.size() > first && out.back().Kind == c) {
      out.back().End = stop;
    } else {
      out.push_back({stop, c});
    }
  }
  scratch.clear();
  return end;
}

const Language& SQLLanguage(std::string_view engine) {
  static std::once_flag once[3];
  static Language langs[3];
  sqltext::Flavor f = flavorOf(engine);
  // The flavour is the index, so it must stay below 3. call_once lets threads race here: each
  // returns only after its entry is filled, and the reference stays valid because the array is
  // static.
  std::call_once(once[f], [f] {
    Language l;
    l.Tokenizer = SQLTokenizer(f);
    if (f == sqltext::FlavorMySQL) l.AutoClose.push_back({"`", "`"});
    langs[f] = std::move(l);
  });
  return langs[f];
}

}  // namespace bexlune::app
