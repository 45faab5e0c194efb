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

// How deep IndentJSON lays values out, and how much longer than the text
// its result may grow (times the text's length, plus IndentSlack bytes).
inline constexpr size_t IndentDepthLimit = 64;
inline constexpr size_t IndentGrowth = 8;
inline constexpr size_t IndentSlack = 64 * 1024;

// The value re-indented with two blanks per level and no prefix: one
// member or element a line, ": " after a key, empty objects and arrays as
// "{}" and "[]"; no final line feed. Nothing when the text is not valid
// JSON, and nothing when it nests deeper than IndentDepthLimit or its
// indented form would pass the growth bound: such a text is shown as it
// is, so that time and memory stay linear in the text.
std::optional<std::string> IndentJSON(std::string_view text);

}  // namespace bexlune::ui::kit
