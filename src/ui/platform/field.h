#pragma once
// The text fields' own engine: UTF-8 edited in place, a step at a time by
// grapheme cluster or by word, with undo, the clipboard and masking; and
// the field's text shaped through the text layer (the grid's shaping and
// font fallback), a line at a time and a piece of a line at a time, so that
// a keystroke in a long text shapes only what it changed and a frame only
// what it shows. Invalid bytes are kept as they are: each is a step of its
// own and is drawn as the text layer draws it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/platform/events.h"
#include "ui/platform/frame.h"
#include "ui/platform/marks.h"
#include "ui/platform/text.h"
#include "ui/platform/textline.h"

namespace bexlune::ui::platform {

// Grapheme clusters (extended, as people see characters; ICU's, the ones
// the text layer draws by): the start of the next cluster after byte i,
// and the start of the cluster before i.
size_t NextGrapheme(std::string_view s, size_t i);
size_t PrevGrapheme(std::string_view s, size_t i);
// Word moves by ICU's word boundaries: the start of the word before i and
// the end of the word after i (blanks and punctuation skipped first); the
// word around i.
size_t FieldWordLeft(std::string_view s, size_t i);
size_t FieldWordRight(std::string_view s, size_t i);
std::pair<size_t, size_t> FieldWordAt(std::string_view s, size_t i);

// A field's text as it is drawn: lines, each laid out as the text layer
// lays out a line (ui/platform/textline.h: bidi runs in visual order, cut
// into pieces shaped on their own, so that a keystroke in a long text
// shapes again only the pieces it changed). Offsets are bytes of the
// field's text; a masked field draws one "•" for each character, and the
// characters that reorder or hide text are drawn as their marks.
class FieldText {
 public:
  // Takes the text and style; only what changed is shaped again. A
  // single-line field's text is one line, line breaks and all. A
  // multi-line field with a wrap width (> 0) wraps each of its lines
  // where the line-breaking rules allow, within that width: each line
  // here is then one line as shown, a byte range of the text.
  void Update(std::string_view text, const FontStyle& style, bool masked, bool multiline, float wrap = -1);

  size_t LineCount() const { return lines_.size(); }
  size_t LineStart(size_t line) const { return lines_[line].start; }
  size_t LineEnd(size_t line) const { return lines_[line].end; }
  // The line was wrapped: the text goes on, without a line break, on the
  // next line (whose start is this line's end).
  bool Soft(size_t line) const { return line < lines_.size() && lines_[line].soft; }
  size_t LineOf(size_t offset) const;
  // The line the caret at `offset` is drawn on: at the end of a wrapped
  // line (`atEnd`) rather than at the start of the next.
  size_t CaretLine(size_t offset, bool atEnd) const;
  // The caret at `offset`, from the start of its line (split where the
  // direction changes), and its main x.
  CaretPlace Caret(size_t offset);
  float X(size_t offset);
  // The same on a given line (the offset held to the line).
  CaretPlace Caret(size_t offset, size_t line);
  float X(size_t offset, size_t line);
  // The spans of x that the characters of [from, to) take on a line.
  std::vector<std::pair<float, float>> Selection(size_t line, size_t from, size_t to);
  // The offset nearest to x on a line (on a cluster's edge).
  size_t OffsetAt(size_t line, float x);
  float LineWidth(size_t line);
  // Where a line's left edge stands in a box `width` wide: at 0, or, for a
  // line read from the right, where its right end meets the box's right
  // edge (left of 0 when it is wider than the box).
  float LineLeft(size_t line, float width);
  // The shaped pieces of a line that meet [x0, x1): each with its x.
  void Pieces(size_t line, float x0, float x1, const std::function<void(float x, const ShapedRun&)>& fn);
  // A line as drawn (LineCount() > 0).
  const LineLayout& Layout(size_t line);

  float WrapWidth() const { return wrap_; }
  float Ascent() const { return ascent_; }
  float LineHeight() const { return lineHeight_; }
  const FontStyle& Style() const { return style_; }

 private:
  // A line as drawn (made for the lines drawn or hit).
  struct Laid {
    bool done = false;
    std::string shown;             // the masked or marked line; empty when drawn as it is
    std::vector<ShownMark> marks;  // each bullet or mark in shown, from the line's start
    LineLayout layout;             // of the shown line
  };
  struct Line {
    size_t start = 0, end = 0;  // in the field's text
    std::unique_ptr<Laid> laid;
    bool soft = false;  // wrapped: no line break at its end
    // The direction it is set in: a wrapped line's parts are set in that
    // of the whole line.
    TextDirection dir = TextDirection::Auto;
  };
  Line& Cut(size_t line);
  // Appends the lines of the text's line [from, to) wrapped within wrap_.
  void Wrap(size_t from, size_t to);
  size_t Shown(const Line& l, size_t offset) const;  // field offset -> shown, in the line
  size_t Field(const Line& l, size_t shown) const;   // and back
  std::string text_;
  bool masked_ = false;
  bool multi_ = false;
  FontStyle style_;
  bool styled_ = false;
  std::vector<Line> lines_;
  LineLayout before_;  // the line before the last edit, till it is laid out again
  LineEdit edit_;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Laid>, Hash, std::equal_to<>> spare_;  // by their text
  float ascent_ = 0, lineHeight_ = 0;
  float wrap_ = -1;
};

// The width a multi-line field of that outer width wraps its text within
// (its padding and the text's inset taken off, room left for the scroll
// thumb).
float FieldWrapWidth(float width, Insets pad);

// Where a field's copies go and pastes come from.
struct FieldClipboard {
  std::function<Status(std::string_view)> Set;
  std::function<std::string()> Get;
};

// What a key or an edit did to a field.
struct FieldOutcome {
  bool Handled = false;
  bool Edited = false;
  bool Submitted = false;
  bool Moved = false;  // the caret or selection moved
};

// Editing a field's InputState (Buffer, caret and selection, history).
// `text` is the field's shaped text, for moves by line and page.
class FieldEditor {
 public:
  FieldEditor(InputState& s, FieldText& text, bool multiline, FieldClipboard board)
      : s_(s), text_(text), multi_(multiline), board_(std::move(board)) {}
  // Types text at the caret over the selection (typing and input-method
  // commits); nothing on a read-only field.
  FieldOutcome Type(std::string_view text);
  // Puts text at the caret as one undo step (a paste).
  FieldOutcome Insert(std::string_view text);
  FieldOutcome Key(Key key, Mods mods, int pageLines = 10);
  // Places the caret (extending the selection with `extend`).
  void MoveTo(size_t offset, bool extend);

 private:
  enum class Kind : uint8_t { Other, Typing, Backspace, Delete };
  FieldOutcome Replace(size_t from, size_t to, std::string_view with, Kind kind);
  FieldOutcome Undo(bool redo);
  size_t LineMove(size_t from, int lines, bool* atEnd);
  InputState& s_;
  FieldText& text_;
  bool multi_;
  FieldClipboard board_;
};

// Converts a caret given in characters (-1: the end) into bytes of s.
size_t FieldCharsToBytes(std::string_view s, int chars);

// Where a field's text lies in its element: the top left of its first line
// (before scrolling) and the box the text is seen in.
struct FieldBox {
  float X = 0, Y = 0;
  Rect View;
};
FieldBox FieldGeometry(Rect rect, Insets pad, bool multiline, float lineHeight);
// The width a field's lines are set in: a line read from the right ends at
// its right edge (the wrap width of a multi-line field; a single-line
// field's view, less the room its caret takes at the end).
float FieldAlignWidth(const FieldText& text, const FieldBox& box);
// A single-line field's horizontal scroll after a caret move: the caret at
// caretX (from the line's start) kept in view, the line placed at lineLeft
// (FieldText::LineLeft) with its width, in a view viewW wide. A line read
// from the right scrolls to the left of 0 to show its end.
float FieldScrollX(float scroll, float caretX, float lineLeft, float lineWidth, float viewW);
// A single-line field's scroll held to what its line can show: a scroll
// kept from a text set since (by the program, while the field was not
// being edited) does not push the text out of view.
float FieldScrollHeld(FieldText& text, const FieldBox& box, float scroll);

}  // namespace bexlune::ui::platform
