#pragma once
// One line of text as fields, grid cells and the SQL editor draw it, hit it
// with the pointer and place the caret in it: the line's embedding levels
// from ICU's bidi algorithm (with the line's own direction), each run of
// one level shaped in its direction, and the runs placed in visual order,
// right-to-left words read from the right inside a left-to-right line. A
// long run is cut into pieces shaped on their own, only where a cluster
// starts after a blank (no joined letters straddle two pieces), and the
// pieces too are placed in visual order. Offsets are bytes of the line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/platform/linebreak.h"
#include "ui/platform/text.h"

namespace bexlune::ui::platform {

// A piece of a line shaped in one direction, where it stands on the line.
struct VisualRun {
  uint32_t Start = 0, End = 0;  // bytes of the line
  uint8_t Level = 0;            // odd: read from the right
  float X = 0;                  // its left edge from the line's start
  std::shared_ptr<const ShapedRun> Run;  // glyph clusters count from Start

  bool RightToLeft() const { return (Level & 1) != 0; }
  float Width() const { return Run ? Run->Width : 0; }
};

// Where the caret at an offset is drawn. At a boundary between text read
// in both directions it is split, as GTK and browsers draw it: X where a
// character of the line's own direction typed there goes, Other where one
// of the other direction goes.
struct CaretPlace {
  float X = 0;
  std::optional<float> Other;
};

class LineLayout;

// How a line came from one laid out before in the same style: its first
// Same bytes and its last SameEnd bytes are those of the line before, whose
// length was Shift bytes less.
struct LineEdit {
  const LineLayout* Before = nullptr;
  size_t Same = 0, SameEnd = 0;
  long Shift = 0;
};

class LineLayout {
 public:
  LineLayout() = default;
  // The line must not hold a line break. pieceBytes is the least length of
  // a piece before it may be cut. After an edit, the pieces it left as
  // they were are taken from the line before.
  LineLayout(const FontStyle& style, std::string_view line, TextDirection dir = TextDirection::Auto,
             size_t pieceBytes = 64, const LineEdit* edit = nullptr);

  // The pieces from left to right.
  const std::vector<VisualRun>& Runs() const { return runs_; }
  float Width() const { return width_; }
  size_t Size() const { return size_; }
  bool RightToLeft() const { return (level_ & 1) != 0; }

  CaretPlace Caret(size_t offset) const;
  // The spans of x, left to right, that the characters of [from, to) take.
  std::vector<std::pair<float, float>> Selection(size_t from, size_t to) const;
  // The offset of the cluster edge nearest to x.
  size_t OffsetAt(float x) const;
  // The x of the edge at `offset` of the piece that holds it, from the
  // line's start: where a character of that piece typed there goes.
  float EdgeX(const VisualRun& run, size_t offset) const;
  // Every glyph in visual order: X from the line's start, Cluster a byte
  // of the line.
  void AppendGlyphs(std::vector<Glyph>& out) const;

 private:
  std::vector<VisualRun> runs_;
  float width_ = 0;
  size_t size_ = 0;
  uint8_t level_ = 0;
};

// A line shaped in visual order as one run (glyph clusters are bytes of the
// line): a line all left to right is shaped as Shape shapes it.
std::shared_ptr<const ShapedRun> ShapeLine(const FontStyle& style, std::string_view line,
                                           TextDirection dir = TextDirection::Auto);

}  // namespace bexlune::ui::platform
