#pragma once
// Small questions about SQL text answered from its tokens, without a
// parser: reads or writes, the verb, trimming, single-expression checks,
// destructive statements, identifier quoting and the word lists of
// completion and highlighting.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqltext/lex.h"

namespace bexlune::sqltext {

// Ordered: a script's class is the highest class of its statements.
enum Class : uint8_t {
  ClassEmpty = 0,  // nothing but whitespace and comments
  ClassRead = 1,
  ClassWrite = 2,
};

Class Classify(Flavor flavor, std::string_view statement);
Class ClassifyScript(Flavor flavor, std::string_view script);

// The statement's verb upper-cased (after any opening parentheses), or "".
std::string Verb(Flavor flavor, std::string_view statement);

// The statement's span in script without leading whitespace and comments
// and without trailing whitespace (a trailing comment stays).
Statement Trim(Flavor flavor, std::string_view script, Statement st);

inline const Error ErrEmptyExpression = Error::Sentinel("nothing to check: the expression is empty");
inline const Error ErrExpressionUnclosed = Error::Sentinel("a quote or comment is not closed");
inline const Error ErrExpressionComment = Error::Sentinel("comments are not allowed here");
inline const Error ErrExpressionPlaceholder =
    Error::Sentinel("placeholders ($1, ?) are not allowed here");
inline const Error ErrExpressionParens = Error::Sentinel("the parentheses do not match");
inline const Error ErrExpressionSemicolon =
    Error::Sentinel("it must be one expression: a ; ends a statement");

// Accepts text that lexically is one expression fit for a CHECK or a
// DEFAULT: no comments, placeholders or semicolons, balanced parentheses,
// nothing left open, not empty.
Status CheckExpression(Flavor flavor, std::string_view text);

// True for DROP, TRUNCATE and ALTER statements that drop something other
// than a NOT NULL, a default, an identity or a generation expression.
bool Destructive(Flavor flavor, std::string_view statement);

// Whether name must be quoted to be read back as itself, and the name
// quoted only when it must be (for text shown to or typed by the user).
bool NeedsQuote(Flavor flavor, std::string_view name);
std::string QuoteIdent(Flavor flavor, std::string_view name);

struct Builtin {
  std::string name;
  std::string detail;  // a result type, an argument pattern or a family
  friend bool operator==(const Builtin&, const Builtin&) = default;
};

// Completion keywords and builtin functions of a flavour; a new list on
// every call.
std::vector<std::string> Keywords(Flavor flavor);
std::vector<Builtin> Builtins(Flavor flavor);

// Highlighter look-ups, in any letter case. The flavour must be valid.
bool IsKeyword(Flavor flavor, std::string_view word);
bool IsType(Flavor flavor, std::string_view word);

// Whether the upper-cased word is in the reserved-word set shared by every
// flavour.
bool IsReserved(std::string_view upperWord);

}  // namespace bexlune::sqltext
