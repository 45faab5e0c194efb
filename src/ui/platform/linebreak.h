#pragma once
// Where text may break into lines, and the order in which its characters
// are seen: line-break opportunities (UAX #14) and grapheme cluster
// boundaries from ICU's break iterators, and the embedding levels of the
// bidirectional algorithm (ICU's ubidi) for text that holds right-to-left
// characters. The text layer breaks every wrapped text with these.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bexlune::ui::platform {

// What is known of each byte of a text.
enum : uint8_t {
  kBreakBefore = 1,    // a line may break before this byte
  kClusterBefore = 2,  // a grapheme cluster starts at this byte
};

struct TextBreaks {
  std::vector<uint8_t> Flags;   // per byte: kBreakBefore, kClusterBefore
  std::vector<uint8_t> Levels;  // per byte, its embedding level; empty when all is left to right
  bool RightToLeft(size_t at) const { return !Levels.empty() && (Levels[at] & 1); }
};

// The breaks of a text, kept in a cache (keyed by the text) as shaped runs
// are. Paragraphs end at "\n"; a paragraph's direction is that of its
// first strong character, left to right when it has none.
std::shared_ptr<const TextBreaks> BreaksOf(std::string_view text);

// The direction a line is set in: that of its first strong character
// (left to right when it has none), or the one given.
enum class TextDirection : uint8_t { Auto, LeftToRight, RightToLeft };

// The embedding levels of one line (a paragraph of its own), byte by byte,
// into levels; returns the line's own level (0: it reads from the left).
// Text all left to right in a left-to-right line is not analysed.
uint8_t LineLevels(std::string_view line, TextDirection dir, std::vector<uint8_t>& levels);

// Whether any character of text is written right to left.
bool HasRightToLeft(std::string_view text);

// One unit that lines are filled with: a shaped cluster (or, for columns,
// a grapheme cluster) starting at byte Start of the text.
struct BreakUnit {
  uint32_t Start = 0;
  float Advance = 0;
  bool Blank = false;    // white space that may hang past the line's end
  bool Newline = false;  // "\n": ends the line and belongs to neither
};

// A line: units [From, To), its width without trailing blanks.
struct LineRange {
  size_t From = 0, To = 0;
  float Width = 0;
};

// Fills lines of at most maxWidth (maxWidth < 0: no limit) with units, in
// text order. A line breaks at the last break opportunity that fits; a
// line with none breaks after the last grapheme cluster that fits (and
// holds at least one); blanks at a line's end hang past it.
std::vector<LineRange> FillLines(std::span<const BreakUnit> units, const TextBreaks& breaks, float maxWidth);

// The columns a character takes in a monospaced face: two for a wide (East
// Asian) character or an emoji, none for a combining mark or a format
// character (a joiner), one for the rest.
int CharColumns(char32_t c);

// The byte offsets where the rows start when text is set in columns of
// a monospaced face, cols to a row: a grapheme cluster takes the columns
// of its characters (at least one: an emoji sequence the face draws as
// its parts takes theirs); "\n" starts a new row.
// A wide character takes `wide` columns: 2 in a terminal's grid, or what
// the face that draws it really takes, in columns of the monospaced face.
std::vector<size_t> WrapColumns(std::string_view text, int cols, float wide = 2);

}  // namespace bexlune::ui::platform
