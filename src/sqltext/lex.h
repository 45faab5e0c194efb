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

// Where a split picks up: the splitter's state as a statement starts.
struct SplitState {
  int64_t at = 0;         // where lexing goes on
  int64_t start = 0;      // where the statement starts
  int64_t skipUntil = 0;  // MySQL: the delimiter or DELIMITER line ends here
  std::string delim;      // MySQL: the delimiter in force; empty for ";"
  friend bool operator==(const SplitState&, const SplitState&) = default;
};

// The statements of a text kept as Split gives them across edits of the
// text: an edit splits again only from where a statement before it starts
// until the splitter's state meets, after the edit, the one it had there
// before.
class StatementSpans {
 public:
  // What an edit did to the list: Spans()[Index, Index + Added) replace
  // the old [Index, Index + Removed); the old ones after them moved by
  // Delta bytes.
  struct Change {
    size_t Index = 0;
    size_t Removed = 0;
    size_t Added = 0;
    int64_t Delta = 0;
  };

  // Splits the whole text.
  Change Reset(Flavor flavor, std::string_view text);
  // The text after [from, from + removed) of the last one became `added`
  // bytes: text[from, from + added).
  Change Edit(std::string_view text, int64_t from, int64_t removed, int64_t added);

  const std::vector<Statement>& Spans() const { return spans_; }
  Flavor flavor() const { return flavor_; }

 private:
  Flavor flavor_ = FlavorPostgres;
  std::vector<Statement> spans_;
  std::vector<SplitState> states_;  // states_[j]: where spans_[j + 1] starts
};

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
