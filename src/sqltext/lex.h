#pragma once
// Lexing of SQL text in the three flavours the program speaks, without a
// parser: tokens, statements and per-line lexing for the editor.
//
// A token is a kind and two byte offsets into the caller's text; nothing
// here copies text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bexlune::sqltext {

// The SQL flavour whose rules lexing, splitting and quoting follow.
enum Flavor : uint8_t {
  FlavorPostgres = 0,
  FlavorMySQL = 1,  // MySQL and MariaDB
  FlavorSQLite = 2,
};

// The kind of a token. KindSpace and KindComment are insignificant; every
// kind from KindWord on is significant.
enum Kind : uint8_t {
  KindSpace = 0,
  KindComment = 1,
  KindWord = 2,         // keyword or bare identifier
  KindQuotedIdent = 3,  // "x", `x`, [x]
  KindString = 4,       // 'x', E'x', N'x', $tag$x$tag$, "x" in MySQL
  KindNumber = 5,
  KindParam = 6,  // $1, ?, :name, @var, @@sysvar
  KindPunct = 7,
};

inline bool Significant(Kind k) { return k >= KindWord; }

struct Token {
  int64_t start = 0;  // byte offset of the first byte
  int64_t end = 0;    // byte offset one past the last byte
  Kind kind = KindSpace;
  // A string, quoted identifier, block comment or dollar quote that ran to
  // the end of the text without its closing delimiter.
  bool open = false;

  // The token's bytes as a view of text.
  std::string_view Text(std::string_view text) const {
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  friend bool operator==(const Token&, const Token&) = default;
};

// A statement's byte span in a script; end excludes the delimiter that
// ended it.
struct Statement {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const Statement&, const Statement&) = default;
};

// The tokens of the whole text, in order, covering every byte exactly once.
std::vector<Token> Lex(Flavor flavor, std::string_view text);

// Like Lex, but appends to tokens so that one buffer can be reused.
void LexAppend(Flavor flavor, std::string_view text, std::vector<Token>& tokens);

// The statements of a script, in order; never empty. The span after the
// last delimiter is always the last statement, even when it is empty or
// holds only whitespace and comments. Flavours other than MySQL and SQLite
// split by the PostgreSQL rules.
std::vector<Statement> Split(Flavor flavor, std::string_view text);

// The state carried from the end of one editor line to the start of the
// next: 0 when nothing is open; otherwise the low 4 bits name the open
// construct and the value divided by 16 is its payload.
using LineState = uint64_t;

enum LineStateCode : uint64_t {
  StateNone = 0,
  StateBlockComment = 1,  // payload: nesting depth
  StateString = 2,        // '...' without backslash escapes
  StateEscString = 3,     // '...' with backslash escapes
  StateDoubleString = 4,  // "..." with backslash escapes (MySQL)
  StateDoubleIdent = 5,   // "..."
  StateBacktickIdent = 6, // `...`
  StateBracketIdent = 7,  // [...] (SQLite)
  StateDollarQuote = 8,   // payload: index of the delimiter in the tag table
};

// Lexes one line (without its line feed), continuing whatever the incoming
// state left open, appends its tokens (offsets relative to the line) to
// tokens and returns the state at the end of the line.
LineState LexLine(Flavor flavor, std::string_view line, LineState state,
                  std::vector<Token>& tokens);

// The process-wide table of dollar-quote delimiters behind LexLine's
// states. InternTag returns the index of a delimiter ("$tag$"), entering it
// when new; DollarTag returns the delimiter of an index, or "$$" when the
// index is not in the table.
uint64_t InternTag(std::string_view delimiter);
std::string DollarTag(uint64_t index);

}  // namespace bexlune::sqltext
