#pragma once
// The fuzzy matcher of quick open: a pattern's characters must appear in a
// name in order, ignoring case; the score rewards word starts and runs of
// consecutive characters and penalises gaps and long names. Characters are
// Unicode code points throughout (ICU case mapping and categories).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bexlune::app {

// Pattern characters kept, and name characters scored.
inline constexpr int FuzzyPatternMax = 64;
inline constexpr int FuzzyTextMax = 256;

struct FuzzyMatch {
  int Score = 0;               // meaningful only when Ok
  std::vector<int> Positions;  // one character index per pattern character, when asked
  bool Ok = false;
};

// A pattern prepared once for many names: white space removed, lower-cased,
// at most FuzzyPatternMax characters.
class FuzzyPattern {
 public:
  explicit FuzzyPattern(std::string_view pattern);
  bool Empty() const { return n_ == 0; }
  int Len() const { return n_; }
  std::span<const char32_t> Chars() const { return {chars_, static_cast<size_t>(n_)}; }
  // The characters it holds, as fuzzyMask gives them.
  uint64_t Mask() const { return mask_; }

 private:
  char32_t chars_[FuzzyPatternMax] = {};
  int n_ = 0;
  uint64_t mask_ = 0;
};

// A bit per lower-cased character class a name holds (ASCII by value,
// everything else in one bit): a name whose mask lacks a bit of the
// pattern's cannot match it.
uint64_t fuzzyMask(std::string_view name);

// Scores one name. An empty pattern matches everything with score 0.
FuzzyMatch fuzzy(std::string_view pattern, std::string_view name, bool wantPositions);
FuzzyMatch fuzzy(const FuzzyPattern& pattern, std::string_view name, bool wantPositions);
// The matched character positions alone (empty when there is no match).
std::vector<int> fuzzyPositions(std::string_view pattern, std::string_view name);

// The bonus of a match at text[i]: 10 at the start, 8 at a word start
// after a separator, 7 at a camel-case step, else 0.
int positionBonus(std::span<const char32_t> text, int i);

}  // namespace bexlune::app
