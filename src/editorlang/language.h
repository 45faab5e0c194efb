#pragma once
// The code editor's language contracts, free of drawing so that the
// application model can implement them without depending on the interface.
//
// Colouring: the editor asks a language's Tokenizer for one line at a time,
// handing it the state the previous line ended in, and keeps the state each
// line ends in; an edit recolours from the edited line until a line ends in
// the same state as before.
//
// Completion: the editor asks a CompletionSource for every candidate at
// the caret and the offset where the word being typed begins; matching the
// items against that word and ranking them is the editor's work.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqltext/lex.h"

namespace bexlune::editorlang {

// Token classes: the roles the editor's colour theme styles.
enum TokenClass : uint8_t {
  ClassPlain = 0,
  ClassKeyword = 1,
  ClassType = 2,
  ClassFunction = 3,  // function names and quoted identifiers
  ClassVariable = 4,  // parameters
  ClassOther = 5,
  ClassConstant = 6,
  ClassNumber = 7,
  ClassString = 8,
  ClassComment = 11,
  ClassOperator = 12,
  ClassPunctuation = 13,
};
inline constexpr int kTokenClasses = 14;

// One coloured piece of a line: it starts where the previous token ended
// (the first at 0) and ends at byte End of the line.
struct EditorToken {
  uint32_t End = 0;
  uint8_t Kind = ClassPlain;
  friend bool operator==(const EditorToken&, const EditorToken&) = default;
};

// The state carried from the end of one line to the start of the next; 0
// is "nothing open" and the state of the first line.
using LineState = uint64_t;

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // Appends the tokens of `line` (without its line feed) to `out`, covering
  // it exactly, and returns the state at the end of the line. Called on the
  // UI thread, possibly for many editors at once; must not keep `line`.
  virtual LineState Tokenize(std::string_view line, LineState state, std::vector<EditorToken>& out) const = 0;
};

// A language record: its name, comment markers, bracket pairs, the text one
// indent step inserts, and its tokenizer (none: the text is plain).
struct Language {
  std::string Name;
  std::string LineComment;
  std::string BlockCommentOpen, BlockCommentClose;
  std::vector<std::pair<char, char>> Brackets;
  std::string Indent = "  ";
  std::shared_ptr<const Tokenizer> Tokenize;
};

// The editor's built-in languages by name ("sql"), or nullptr. The records
// are made once and never change; callers copy one to change its tokenizer.
std::shared_ptr<const Language> BuiltinLanguage(std::string_view name);

// A line tokenizer over the program's SQL lexer in one flavour (shared,
// made once per flavour). The built-in "sql" language uses PostgreSQL's.
std::shared_ptr<const Tokenizer> SQLTokenizer(sqltext::Flavor flavor);

// The kind of a completion item: picks its mark and colour in the list.
enum class CompletionKind : uint8_t { Text, Keyword, Function, Field, Table, Module, Variable };

struct CompletionItem {
  std::string Label;          // shown and matched
  std::string Detail;         // a short line beside the label
  CompletionKind Kind = CompletionKind::Text;
  std::string Insert;         // inserted; empty means Label
  std::string Snippet;        // unused by SQL
  std::string Documentation;  // longer text shown with the chosen item
  std::string FilterText;     // matched instead of Label when set
};

struct Completions {
  std::vector<CompletionItem> Items;
  // Byte offset in the text where the word being completed begins; an
  // accepted item replaces the text from here to the caret.
  size_t From = 0;
};

class CompletionSource {
 public:
  virtual ~CompletionSource() = default;
  // Every candidate at byte `caret` of `text`. Called on the UI thread.
  virtual Completions Complete(std::string_view text, size_t caret) = 0;
  // Whether the candidates depend only on the SQL statement around the
  // caret, as the SQL lexer cuts statements at ";": the editor may then
  // hand over the lines that hold it instead of the whole text (it finds
  // them by its buffer's colouring, whose language lexes as the source's).
  virtual bool StatementScoped() const { return false; }
};

}  // namespace bexlune::editorlang
