#pragma once
// Syntax colouring of SQL for the code editor: a tokenizer the editor calls
// one line at a time with the lexer state the previous line ended in, over
// the same lexer the rest of the program uses, and the editor's language
// record for each flavour.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqltext/lex.h"

namespace bexlune::app {

// The role of a coloured token; the editor gives each its colour.
enum class TokenClass : uint8_t {
  Plain,
  Keyword,
  Type,
  Function,
  Variable,
  Constant,
  Number,
  String,
  Comment,
  Operator,
  Punctuation,
};

// One coloured run of a line: it starts where the previous one ended.
struct EditorToken {
  uint32_t End = 0;  // byte offset in the line
  TokenClass Kind = TokenClass::Plain;
  friend bool operator==(const EditorToken&, const EditorToken&) = default;
};

class SQLTokenizer {
 public:
  explicit SQLTokenizer(sqltext::Flavor f) : f_(f) {}

  // Appends the line's tokens to out, runs of one class merged into one
  // token, and returns the lexer state at the line's end for the next line.
  // Allocates nothing but the growth of out.
  sqltext::LineState Tokenize(std::string_view line, sqltext::LineState state, std::vector<EditorToken>& out) const;

  sqltext::Flavor Flavor() const { return f_; }

 private:
  sqltext::Flavor f_;
};

// What the editor knows of a language besides its tokenizer.
struct Language {
  std::string Name = "sql";
  std::string LineComment = "--";
  std::string BlockCommentStart = "/*";
  std::string BlockCommentEnd = "*/";
  std::vector<std::pair<std::string, std::string>> Brackets = {{"(", ")"}, {"[", "]"}};
  std::vector<std::pair<std::string, std::string>> AutoClose = {{"(", ")"}, {"[", "]"}, {"'", "'"}, {"\"", "\""}};
  int IndentWidth = 2;
  SQLTokenizer Tokenizer{sqltext::FlavorPostgres};
};

// The language of an engine's flavour (flavorOf): made once per flavour on
// first use and shared by every editor of that flavour.
const Language& SQLLanguage(std::string_view engine);

}  // namespace bexlune::app
