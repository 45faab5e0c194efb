#pragma once
// A read-only view of a text of any length that lays out only the rows in
// view. Lines break at line feeds and, past the view's width (counted in
// the columns of its monospaced face), where the text layer would break
// them: between words, after a hyphen or a slash, between ideographs, by
// grapheme clusters in a word wider than the view. A text longer than
// LongTextWordBytes breaks every so many bytes instead (at a character's
// start), so that its rows are found without reading it. The row index is
// built once per text and width, and each frame shapes only the rows the
// view shows. Control characters are drawn
// visibly. Values of many megabytes are shown through it in the review
// sheet and the row detail pane.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

// Texts longer than this many bytes are shown through LongText, not laid
// out whole.
inline constexpr size_t LongTextBytes = 64 * 1024;
// Texts up to this many bytes break into rows where words allow.
inline constexpr size_t LongTextWordBytes = 1 << 20;

// What the view keeps between frames: where the lines of the text it
// showed start (found once per text), and for a width, the first row of
// each line (found once per width, from the line lengths alone).
struct LongTextState {
  const char* data = nullptr;
  size_t size = 0;
  uint64_t sum = 0;
  std::vector<size_t> lines;  // the byte offset where each line starts
  int cols = 0;
  std::vector<size_t> firstRow;  // per line, its first row; then the row count
  std::vector<size_t> rows;      // or, for a text broken where words allow, where each row starts
};

// The view, at most maxRows rows tall (at least one), scrolling beyond.
// The text must stay alive and unchanged while the frame lasts. widthHint
// is the width the caller expects the view to take, used until it has been
// laid out once (so the rows need not be set again in the second frame).
platform::Element LongText(platform::Frame& f, std::string_view key, LongTextState& st, std::string_view text,
                           const platform::FontStyle& font, int maxRows, float widthHint = 280);

// Text for a view that lays out all it is given (a banner, a toast, a
// card without a LongText view): unchanged up to LongTextBytes, else its
// head, cut at a character's start, and " … (N more bytes)".
std::string BoundedText(std::string_view text, size_t maxBytes = LongTextBytes);

// The byte offsets where the rows of text start, cols columns a row (tests;
// the view finds the rows in view alone).
void LongTextRows(std::string_view text, int cols, std::vector<size_t>& rows);

}  // namespace bexlune::ui::kit
