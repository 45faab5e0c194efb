/*
 * Reads short pieces of SQL through the SQLite lexer: one function finds a statement's leading
 * word, the other decides whether a text can stand as a single expression. Both walk tokens rather
 * than characters, so a bracket or semicolon inside a quoted string does not count as punctuation.
 */
#include "core/driver/sqlite/textutil.h"

#include "base/text.h"
#include "sqltext/lex.h"

namespace bexlune::driver::sqlite {

std::string VerbOf(std::string_view sql) {
  auto toks = sqltext::Lex(sqltext::FlavorSQLite, sql);
  for (const auto& t : toks) {
    if (!sqltext::Significant(t.kind)) continue;
    auto text = t.Text(sql);
    // Opening brackets are stepped over, so "(select 1)" gives "SELECT"; any other significant
    // token before the first word gives an empty string.
    if (t.kind == sqltext::KindPunct && !text.empty() && text[0] == '(') continue;
    if (t.kind == sqltext::KindWord) {
      std::string out(text);
      for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return out;
    }
    return {};
  }
  return {};
}

bexlune::Status CheckExpression(std::string_view text) {
  auto toks = sqltext::Lex(sqltext::FlavorSQLite, text);
  int depth = 0;
  bool seen = false;
  for (const auto& t : toks) {
    if (t.open) return Fail("a quote or comment is not closed");
    if (t.kind == sqltext::KindSpace) continue;
    if (t.kind == sqltext::KindComment) return Fail("comments are not allowed here");
    if (t.kind == sqltext::KindParam) return Fail("placeholders ($1, ?) are not allowed here");
    auto s = t.Text(text);
    if (t.kind == sqltext::KindPunct && s.size() == 1) {
      if (s[0] == '(') depth++;
      // The depth may not dip below zero on the way, so ")(" fails here although its count would
      // end at zero.
      if (s[0] == ')' && --depth < 0) return Fail("the parentheses do not match");
      if (s[0] == ';') return Fail("it must be one expression: a ; ends a statement");
    }
    seen = true;
  }
  if (depth != 0) return Fail("the parentheses do not match");
  if (!seen) return Fail(ErrEmptyExpression);
  return Ok();
}

}  // namespace bexlune::driver::sqlite
