#pragma once
// Names and values in what the user confirms (the review's statements, the
// production question, the quit and close questions, tab titles, the
// schema sidebar) are drawn so that their characters cannot change the
// order of what is read around them:
//
// - every name is isolated (U+2068 FIRST STRONG ISOLATE … U+2069 POP
//   DIRECTIONAL ISOLATE): right-to-left letters in it read from the right
//   inside it and move nothing outside it;
// - every character that would change the order of the text or hide in
//   it (the direction embeddings, overrides, isolates and marks, the
//   zero-width space and joiners, the word joiner, the byte order mark,
//   the invisible operators, soft hyphens, tag characters, controls) is
//   drawn as a visible mark of its code point, "‹U+202E›", itself kept
//   left to right, so the user sees that it is there and which it is.
//
// Only what is drawn changes: what is kept, sent, copied or compared with
// what the user types stays the exact text.

#include <string>
#include <string_view>

#include "ui/platform/marks.h"

namespace bexlune::ui::kit {

// The marks are the text layer's (ui/platform/marks.h): the same wherever
// a value is drawn.
using platform::ExactText;
using platform::HiddenFormat;
using platform::VisibleMarks;

// One name or value as drawn: its marks, isolated (a name of printable
// ASCII alone is drawn as it is).
std::string ShownName(std::string_view name);

// A sentence that names something (a question's title, its message) as
// drawn: every place that holds `name` drawn as ShownName draws it, the
// rest as it is.
std::string ShownNameIn(std::string_view text, std::string_view name);

// A statement as drawn: its marks, and every quoted identifier, string
// literal, comment and word that holds a character outside ASCII isolated
// (the quotes stay outside the isolate).
std::string ShownSQL(std::string_view sql);

}  // namespace bexlune::ui::kit
