#pragma once
// What fits at the caret of a query editor: whether to complete at all, the
// word being typed and the names qualifying it, the kind of item expected,
// and the tables and common table expressions of the statement around it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqltext/lex.h"

namespace bexlune::sqltext {

struct Ident {
  // As written for a bare word; for a quoted identifier the text between
  // the quotes with each doubled quote made single (brackets: unchanged).
  std::string name;
  bool quoted = false;

  // A quoted identifier matches byte for byte, a bare one in any case.
  bool Is(std::string_view other) const;
  friend bool operator==(const Ident&, const Ident&) = default;
};

struct TableRef {
  Ident schema;
  Ident name;  // empty for a parenthesised subquery
  Ident alias;
  friend bool operator==(const TableRef&, const TableRef&) = default;
};

enum Clause : uint8_t {
  ClauseStart = 0,         // a statement's start, or nothing recognised
  ClauseAfterOperand = 1,  // an operator or a keyword after an operand
  ClauseTable = 2,         // a table name
  ClauseExpr = 3,          // a column, a function, a value
  ClauseAlias = 4,         // an alias, after AS
};

struct CursorContext {
  // Inside a comment, a string or a quoted identifier: every other field is
  // empty.
  bool skip = false;
  std::string_view word;  // the word ending at the caret, a view of the text
  int64_t wordStart = 0;  // where word starts; the caret when word is empty
  std::vector<Ident> qualifier;  // the dotted names right before the word
  Clause clause = ClauseStart;
  std::vector<TableRef> tables;  // of the whole statement around the caret
  std::vector<Ident> ctes;
};

// The completion context at a byte offset of text; offsets below 0 count as
// 0 and past the end as the end. Statements are cut at every ";" here, in
// every flavour.
CursorContext CompletionContext(Flavor flavor, std::string_view text, int64_t caret);

}  // namespace bexlune::sqltext
