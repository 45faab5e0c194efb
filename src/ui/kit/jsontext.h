#pragma once
// JSON texts as the detail pane and the review's value comparison show
// them: checked and re-indented token by token, so that what is shown is
// the stored text laid out on lines — key order, duplicate keys, string
// escapes and number spellings exactly as stored. A parse and dump would
// show other data (numbers rounded, duplicates merged), and a pane that
// stages what it shows would then write that back.

#include <optional>
#include <string>
#include <string_view>

namespace bexlune::ui::kit {

// Whether the text is one valid JSON value (RFC 8259; blanks around it
// allowed).
bool ValidJSON(std::string_view text);

// The value re-indented with two blanks per level and no prefix: one
// member or element a line, ": " after a key, empty objects and arrays as
// "{}" and "[]"; no final line feed. Nothing when the text is not valid
// JSON.
std::optional<std::string> IndentJSON(std::string_view text);

}  // namespace bexlune::ui::kit
