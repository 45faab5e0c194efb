#pragma once
// Characters that would change the order of what is read around them or
// hide in it (the direction embeddings, overrides, isolates and marks, the
// zero-width space and joiners, the word joiner, the byte order mark, the
// invisible operators, soft hyphens, tag characters, controls) are drawn
// wherever a value is shown as a visible mark of their code point,
// "‹U+202E›", itself kept left to right, so the user sees that one is
// there and which it is. Only what is drawn changes: what is kept, sent,
// copied or compared stays the exact text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bexlune::ui::platform {

// Whether a character is drawn as a mark.
bool HiddenFormat(char32_t c);

// The text with every such character replaced by its mark (line feeds and
// tabs kept when keepLines).
std::string VisibleMarks(std::string_view text, bool keepLines = false);

// Whether text holds a character drawn as a mark.
bool HasHiddenFormat(std::string_view text, bool keepLines = false);

// Where a mark stands in the drawn text for a character of the exact one.
struct ShownMark {
  size_t From = 0, To = 0;            // the character, in the exact text
  size_t ShownFrom = 0, ShownTo = 0;  // its mark, in the drawn text
};

// VisibleMarks, with where each mark stands (in text order).
std::string VisibleMarks(std::string_view text, bool keepLines, std::vector<ShownMark>& marks);

// The exact text that a drawn one stands for (a selection of it copied):
// the isolates taken away and every mark turned back into its character.
// A piece cut inside a mark keeps what is left of it as text.
std::string ExactText(std::string_view drawn);

}  // namespace bexlune::ui::platform
