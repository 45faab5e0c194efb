#pragma once
// SQL shown read-only, coloured by the kit's own small lexer, and the SQL
// code editor's set-up (font, colours, language and completion list).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/editor/editor.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

// The kind of a highlighted piece of SQL.
enum tokKind : uint8_t {
  tokPlain = 0,
  tokKeyword = 1,
  tokCall = 2,
  tokQuoted = 3,
  tokString = 4,
  tokNumber = 5,
  tokComment = 6,
  tokParam = 7,
};

// A piece of the text; the pieces cover the text exactly.
struct token {
  tokKind kind = tokPlain;
  std::string_view text;
  friend bool operator==(const token&, const token&) = default;
};

// Whether an upper-case word is in the highlighter's keyword set.
bool IsSQLKeyword(std::string_view upper);
// The keyword set's size (106).
size_t SQLKeywordCount();

// The highlighter's lexer: one pass, no dialect, no completeness needed.
// The pieces view `text`, which must outlive them.
std::vector<token> lexSQL(std::string_view text);

// Appends one span per piece of lexSQL(text), coloured from the set.
std::vector<platform::Span>& sqlSpans(const theme::Tokens& tk, std::string_view text,
                                      std::vector<platform::Span>& out);
std::vector<platform::Span> sqlSpans(const theme::Tokens& tk, std::string_view text);

// Rich text of spans in "JetBrains Mono" 11.5 on 16-pixel lines, in Hide;
// its selection is copied through `copyAs` when given.
platform::Element sqlText(platform::Frame& f, const theme::Tokens& tk, std::vector<platform::Span> spans,
                          platform::CopyAs copyAs = nullptr);
// The one-call form for read-only SQL.
platform::Element SQL(platform::Frame& f, std::string_view text);

// The editor theme of a token set (cached per set for the process).
const editor::EditorTheme& editorTheme(platform::Frame& f, const theme::Tokens& tk);
// A plain light theme with the set's background and text (not cached).
editor::EditorTheme SQLEditorTheme(const theme::Tokens& tk);

// The SQL editor's completion list: the default list on a raised popover.
void renderCompletions(platform::Frame& f, platform::Element& container, editor::CompletionMenu& menu);

// Sets the editor up for SQL (font and line height from the editor font
// size setting, colours from the frame's tokens, the "sql" language when
// the buffer has none, "SQL editor" when it has no label) and builds it.
editor::EditorResult SQLEditor(platform::Frame& f, editor::EditorState& st);

}  // namespace bexlune::ui::kit
