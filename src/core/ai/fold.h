#pragma once
// Text helpers of the assistant's context: Unicode lower-casing (ICU, root
// locale, so the user's locale never changes a match), white-space runs and
// cuts that count characters.

#include <string>
#include <string_view>
#include <vector>

namespace bexlune::ai {

// s lower-cased by Unicode's rules (ASCII text takes a fast path).
std::string Lower(std::string_view s);
// s upper-cased by Unicode's rules.
std::string Upper(std::string_view s);
// Whether a and b are equal under Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

// The text on one line: every run of white space (line breaks included)
// becomes one space; leading and trailing white space goes.
std::string oneLine(std::string_view s);

// The text within n characters (code points): a longer text keeps its first
// n - 1 followed by "…".
std::string cutRunes(std::string_view s, size_t n);

// The words of s split at runs of white space (Go's strings.Fields).
std::vector<std::string_view> Fields(std::string_view s);

// s trimmed of Unicode white space at both ends.
std::string_view Trim(std::string_view s);

}  // namespace bexlune::ai
