#include "ui/platform/field.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "ui/platform/frame.h"
#include "ui/platform/linebreak.h"

#include <unicode/brkiter.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace bexlune::ui::platform {

namespace {

// ---- grapheme clusters and words ----

// One scalar at i: its length (1 for an invalid byte, then cp is none).
size_t Scalar(std::string_view s, size_t i, char32_t* cp) {
  if (i >= s.size()) return 0;
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n = DecodeUTF8(s.substr(i), cp);
  if (n == 0) {
    *cp = 0xffffffff;
    return 1;
  }
  return n;
}

// Ideographs and kana: a cluster always starts at one.
bool Ideograph(char32_t c) {
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30a1 && c <= 0x30fa);
}

bool Invalid(std::string_view s, size_t i) {
  char32_t c = 0;
  return Scalar(s, i, &c) > 0 && c == 0xffffffff;
}

// ICU's character and word iterators (those the text layer draws by),
// one pair for each thread, set on a text without copying it.
struct Steppers {
  std::unique_ptr<icu::BreakIterator> chars, words;
  UText* ut = nullptr;
  Steppers() {
    UErrorCode err = U_ZERO_ERROR;
    chars.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    err = U_ZERO_ERROR;
    words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), err));
  }
  ~Steppers() {
    if (ut) utext_close(ut);
  }
  icu::BreakIterator* on(icu::BreakIterator* it, std::string_view s) {
    if (!it) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    ut = utext_openUTF8(ut, s.data(), int64_t(s.size()), &err);
    if (U_FAILURE(err)) return nullptr;
    it->setText(ut, err);
    return U_SUCCESS(err) ? it : nullptr;
  }
};

Steppers& Steps() {
  thread_local Steppers st;
  return st;
}

// Whether the segment of a word iterator that ends at its current place
// is a word (letters, numbers, ideographs, kana) rather than blanks or
// punctuation.
bool IsWordSegment(const icu::BreakIterator& it) {
  int32_t st = it.getRuleStatus();
  return st >= UBRK_WORD_NONE_LIMIT;
}

}  // namespace

// The clusters are ICU's; an invalid byte is a step of its own (ICU reads
// it as U+FFFD, which may gather marks after it).
size_t NextGrapheme(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  if (Invalid(s, i)) return i + 1;
  auto b = static_cast<unsigned char>(s[i]);
  // Printable ASCII before printable ASCII: a cluster of its own.
  if (b >= 0x20 && b < 0x7f && (i + 1 == s.size() || (s[i + 1] >= 0x20 && s[i + 1] < 0x7f))) return i + 1;
  icu::BreakIterator* it = Steps().on(Steps().chars.get(), s);
  if (!it) return i + 1;
  int32_t j = it->following(int32_t(i));
  size_t to = j == icu::BreakIterator::DONE ? s.size() : size_t(j);
  for (size_t k = i; k < to;) {  // an invalid byte inside ends the step before it
    char32_t c = 0;
    size_t n = Scalar(s, k, &c);
    if (c == 0xffffffff) return std::max(k, i + 1);
    k += n;
  }
  return to;
}

size_t PrevGrapheme(std::string_view s, size_t i) {
  if (i == 0 || s.empty()) return 0;
  i = std::min(i, s.size());
  auto b = static_cast<unsigned char>(s[i - 1]);
  if (b >= 0x20 && b < 0x7f && (i == s.size() || (s[i] >= 0x20 && s[i] < 0x7f)) &&
      (i == 1 || static_cast<unsigned char>(s[i - 2]) < 0x80)) {
    return i - 1;
  }
  icu::BreakIterator* it = Steps().on(Steps().chars.get(), s);
  if (!it) return i - 1;
  int32_t p = it->preceding(int32_t(i));
  size_t from = p == icu::BreakIterator::DONE ? 0 : size_t(p);
  // Invalid bytes in between are steps of their own: the last step
  // before i starts after the last of them.
  size_t at = from;
  for (size_t k = from; k < i;) {
    char32_t c = 0;
    size_t n = Scalar(s, k, &c);
    if (c == 0xffffffff) at = k + 1 < i ? k + 1 : k;
    k += n;
  }
  return at;
}

size_t FieldWordLeft(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  icu::BreakIterator* it = Steps().on(Steps().words.get(), s);
  if (!it) return 0;
  while (i > 0) {
    int32_t a = it->preceding(int32_t(i));
    if (a == icu::BreakIterator::DONE) return 0;
    it->following(a);
    if (IsWordSegment(*it)) return size_t(a);
    i = size_t(a);
  }
  return 0;
}

size_t FieldWordRight(std::string_view s, size_t i) {
  icu::BreakIterator* it = Steps().on(Steps().words.get(), s);
  if (!it) return s.size();
  while (i < s.size()) {
    int32_t z = it->following(int32_t(i));
    if (z == icu::BreakIterator::DONE) return s.size();
    if (IsWordSegment(*it)) return size_t(z);
    i = size_t(z);
  }
  return s.size();
}

std::pair<size_t, size_t> FieldWordAt(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  if (i == s.size() && i > 0) i = PrevGrapheme(s, i);
  if (i >= s.size()) return {i, i};
  icu::BreakIterator* it = Steps().on(Steps().words.get(), s);
  if (!it) return {i, NextGrapheme(s, i)};
  int32_t z = it->following(int32_t(i));
  size_t to = z == icu::BreakIterator::DONE ? s.size() : size_t(z);
  bool word = IsWordSegment(*it);
  int32_t a = it->isBoundary(int32_t(i)) ? int32_t(i) : it->preceding(int32_t(i));
  size_t from = a == icu::BreakIterator::DONE ? 0 : size_t(a);
  if (word) return {from, to};
  // Blanks: the run of them; anything else: its one cluster.
  auto blank = [&](size_t at) {
    char32_t c = 0;
    return Scalar(s, at, &c) > 0 && c != 0xffffffff && IsUnicodeSpace(c);
  };
  if (!blank(i)) return {i, NextGrapheme(s, i)};
  from = i;
  to = NextGrapheme(s, i);
  while (from > 0 && blank(PrevGrapheme(s, from))) from = PrevGrapheme(s, from);
  while (to < s.size() && blank(to)) to = NextGrapheme(s, to);
  return {from, to};
}

size_t FieldCharsToBytes(std::string_view s, int chars) {
  if (chars < 0) return s.size();
  return CodePointOffset(s, size_t(chars));
}

// ---- shaped text ----

namespace {

constexpr std::string_view kBullet = "\u2022";
// At most this many lines laid out are kept over an edit.
constexpr size_t kSpareLines = 256;

// The lengths of the common start and the common end of two texts (that
// do not overlap in the shorter).
void CommonEnds(std::string_view before, std::string_view now, size_t* same, size_t* sameEnd) {
  size_t n = std::min(before.size(), now.size()), p = 0;
  while (p < n && before[p] == now[p]) p++;
  size_t s = 0;
  while (s < n - p && before[before.size() - 1 - s] == now[now.size() - 1 - s]) s++;
  *same = p;
  *sameEnd = s;
}

}  // namespace

void FieldText::Update(std::string_view text, const FontStyle& style, bool masked, bool multiline, float wrap) {
  bool wraps = multiline && !masked && wrap > 0;
  if (!wraps) wrap = -1;
  if (styled_ && masked == masked_ && multiline == multi_ && style == style_ && wrap == wrap_ && text == text_) return;
  bool restyled = !styled_ || !(style == style_);
  bool sameLayout = !restyled && multiline == multi_ && masked == masked_ && wrap == wrap_;
  if (restyled) {
    style_ = style;
    auto run = Shape(style, "");
    ascent_ = run->Ascent;
    lineHeight_ = style.Size * AscentDescentPerEm(style.Family);
    if (ascent_ <= 0) ascent_ = lineHeight_ * 0.8f;
  }
  // A single line drawn as it is, edited in the same style, keeps the
  // pieces the edit left.
  before_ = LineLayout();
  edit_ = LineEdit{};
  if (!restyled && !masked && !masked_ && !multiline && !multi_ && lines_.size() == 1 && lines_[0].laid &&
      lines_[0].laid->done && lines_[0].laid->marks.empty()) {
    size_t same = 0, sameEnd = 0;
    CommonEnds(text_, text, &same, &sameEnd);
    before_ = std::move(lines_[0].laid->layout);
    edit_ = LineEdit{&before_, same, sameEnd, long(text.size()) - long(text_.size())};
  }
  // The lines of a multi-line field laid out before an edit are kept by
  // their text: those it left as they were are not laid out again.
  spare_.clear();
  if (!restyled && !masked && !masked_ && multiline && multi_ && !wraps && wrap_ < 0) {
    size_t laid = 0;
    for (const Line& l : lines_) laid += l.laid && l.laid->done;
    for (Line& l : lines_) {
      if (laid > kSpareLines) break;
      if (l.laid && l.laid->done) spare_.emplace(text_.substr(l.start, l.end - l.start), std::move(l.laid));
    }
  }
  multi_ = multiline;
  styled_ = true;
  wrap_ = wrap;
  if (wraps) {
    // Only the lines of what changed are wrapped again: the text's lines
    // before the change are kept, those after it kept and moved along.
    size_t pre = 0, post = 0;
    if (sameLayout) {
      size_t most = std::min(text.size(), text_.size());
      constexpr size_t kBlock = 256;  // compared a block at a time first
      while (pre + kBlock <= most && std::memcmp(text.data() + pre, text_.data() + pre, kBlock) == 0) pre += kBlock;
      while (pre < most && text[pre] == text_[pre]) pre++;
      while (post + kBlock <= most - pre &&
             std::memcmp(text.data() + text.size() - post - kBlock, text_.data() + text_.size() - post - kBlock,
                         kBlock) == 0) {
        post += kBlock;
      }
      while (post < most - pre && text[text.size() - 1 - post] == text_[text_.size() - 1 - post]) post++;
    } else {
      lines_.clear();
    }
    // The changed text lies in [from, to) of the new text, from the start
    // of its line to the end of its last line.
    size_t from = pre == 0 ? 0 : text.rfind('\n', pre - 1);
    from = from == std::string_view::npos || pre == 0 ? 0 : from + 1;
    size_t to = text.find('\n', text.size() - post);
    to = to == std::string_view::npos ? text.size() : to;
    size_t oldTo = to + text_.size() - text.size();  // the same place in the old text
    long shift = long(text.size()) - long(text_.size());
    text_.assign(text);
    masked_ = masked;
    // The lines before the change stay where they are; those after it
    // are set aside, and come back moved along.
    auto k0 = std::partition_point(lines_.begin(), lines_.end(), [&](const Line& l) { return l.end < from; });
    auto k1 = std::partition_point(k0, lines_.end(), [&](const Line& l) { return l.start <= oldTo; });
    std::vector<Line> after(std::make_move_iterator(k1), std::make_move_iterator(lines_.end()));
    lines_.erase(k0, lines_.end());
    for (size_t a = from;;) {
      size_t nl = text_.find('\n', a);
      size_t z = nl == std::string::npos || nl > to ? to : nl;
      Wrap(a, z);
      if (z >= to) break;
      a = z + 1;
    }
    for (Line& l : after) {
      l.start = size_t(long(l.start) + shift);
      l.end = size_t(long(l.end) + shift);
      lines_.push_back(std::move(l));
    }
    return;
  }
  text_.assign(text);
  masked_ = masked;
  lines_.clear();
  if (masked) {
    // One line of one bullet for each character.
    Line l{0, text_.size(), std::make_unique<Laid>()};
    std::string& shown = l.laid->shown;
    for (size_t i = 0; i < text_.size();) {
      size_t at = i;
      char32_t c = 0;
      i += Scalar(text_, i, &c);
      l.laid->marks.push_back({at, i, shown.size(), shown.size() + kBullet.size()});
      shown += kBullet;
    }
    lines_.push_back(std::move(l));
    return;
  }
  if (!multiline) {
    lines_.push_back(Line{0, text_.size()});
    return;
  }
  size_t from = 0;
  while (true) {
    size_t nl = text_.find('\n', from);
    if (nl == std::string::npos) {
      lines_.push_back(Line{from, text_.size()});
      break;
    }
    lines_.push_back(Line{from, nl});
    from = nl + 1;
  }
}

void FieldText::Wrap(size_t from, size_t to) {
  std::string_view line = std::string_view(text_).substr(from, to - from);
  lines_.push_back(Line{from, to});
  if (line.empty()) return;
  // The whole line laid out as it would be drawn: its shaped clusters, in
  // text order, are the units that lines are filled with.
  Line& l = Cut(lines_.size() - 1);
  const Laid& d = *l.laid;
  if (d.layout.Width() <= wrap_) return;  // one line as it is
  // A mark stands for its character: its glyphs are one unit there.
  auto fieldAt = [&](size_t shown) {
    auto it = std::upper_bound(d.marks.begin(), d.marks.end(), shown,
                               [](size_t o, const ShownMark& m) { return o < m.ShownFrom; });
    if (it == d.marks.begin()) return shown;
    const ShownMark& m = *(it - 1);
    return shown < m.ShownTo ? m.From : m.To + (shown - m.ShownTo);
  };
  std::vector<BreakUnit> units;
  for (const VisualRun& r : d.layout.Runs()) {
    if (!r.Run) continue;
    for (const Glyph& g : r.Run->Glyphs) {
      BreakUnit u;
      u.Start = uint32_t(std::min(fieldAt(r.Start + g.Cluster), line.size()));
      u.Advance = g.Advance;
      units.push_back(u);
    }
  }
  // In text order (right-to-left runs stand last first), a cluster's
  // glyphs summed into one unit.
  std::stable_sort(units.begin(), units.end(), [](const BreakUnit& a, const BreakUnit& b) { return a.Start < b.Start; });
  size_t n = 0;
  for (const BreakUnit& u : units) {
    if (n > 0 && units[n - 1].Start == u.Start) {
      units[n - 1].Advance += u.Advance;
      continue;
    }
    units[n] = u;
    units[n].Blank = u.Start < line.size() && (line[u.Start] == ' ' || line[u.Start] == '\t');
    n++;
  }
  units.resize(n);
  if (units.empty()) return;
  // The parts are set in the whole line's direction.
  TextDirection dir = d.layout.RightToLeft() ? TextDirection::RightToLeft : TextDirection::LeftToRight;
  lines_.pop_back();
  auto breaks = BreaksOf(line);
  std::vector<LineRange> parts = FillLines(units, *breaks, wrap_);
  for (size_t i = 0; i < parts.size(); i++) {
    size_t a = parts[i].From < units.size() ? from + units[parts[i].From].Start : to;
    size_t z = i + 1 < parts.size() && parts[i + 1].From < units.size() ? from + units[parts[i + 1].From].Start : to;
    if (i == 0) a = from;
    Line part{a, z};
    part.soft = i + 1 < parts.size();
    part.dir = dir;
    lines_.push_back(std::move(part));
  }
}

float FieldWrapWidth(float width, Insets pad) { return std::max(1.0f, width - pad.L - pad.R - 12 - 4); }

size_t FieldText::Shown(const Line& l, size_t offset) const {
  size_t local = std::clamp(offset, l.start, l.end) - l.start;
  const auto& marks = l.laid->marks;
  auto it = std::upper_bound(marks.begin(), marks.end(), local, [](size_t o, const ShownMark& m) { return o < m.From; });
  if (it == marks.begin()) return local;
  const ShownMark& m = *(it - 1);
  if (local == m.From) return m.ShownFrom;
  if (local < m.To) return m.ShownTo;
  return m.ShownTo + (local - m.To);
}

size_t FieldText::Field(const Line& l, size_t shown) const {
  const auto& marks = l.laid->marks;
  size_t local = shown;
  auto it = std::upper_bound(marks.begin(), marks.end(), shown,
                             [](size_t o, const ShownMark& m) { return o < m.ShownFrom; });
  if (it != marks.begin()) {
    const ShownMark& m = *(it - 1);
    if (shown < m.ShownTo) {
      local = (shown - m.ShownFrom) * 2 < m.ShownTo - m.ShownFrom ? m.From : m.To;
    } else {
      local = m.To + (shown - m.ShownTo);
    }
  }
  return std::min(l.start + local, l.end);
}

size_t FieldText::LineOf(size_t offset) const {
  auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                             [](size_t o, const Line& l) { return o < l.start; });
  return it == lines_.begin() ? 0 : size_t(it - lines_.begin()) - 1;
}

FieldText::Line& FieldText::Cut(size_t line) {
  Line& l = lines_[line];
  if (l.laid && l.laid->done) return l;
  if (!spare_.empty()) {
    if (auto it = spare_.find(std::string_view(text_).substr(l.start, l.end - l.start)); it != spare_.end()) {
      l.laid = std::move(it->second);
      spare_.erase(it);
      return l;
    }
  }
  if (!l.laid) l.laid = std::make_unique<Laid>();
  Laid& d = *l.laid;
  d.done = true;
  std::string_view text = std::string_view(text_).substr(l.start, l.end - l.start);
  // Characters that reorder or hide text are drawn as their marks.
  if (!masked_ && HasHiddenFormat(text, multi_)) d.shown = VisibleMarks(text, multi_, d.marks);
  bool plain = d.shown.empty() && d.marks.empty();
  if (edit_.Before) edit_.Before = &before_;
  const LineEdit* edit = plain && edit_.Before ? &edit_ : nullptr;
  d.layout = LineLayout(style_, plain ? text : std::string_view(d.shown), l.dir, 64, edit);
  edit_ = LineEdit{};
  before_ = LineLayout();
  return l;
}

const LineLayout& FieldText::Layout(size_t line) { return Cut(std::min(line, lines_.size() - 1)).laid->layout; }

size_t FieldText::CaretLine(size_t offset, bool atEnd) const {
  size_t li = LineOf(offset);
  if (atEnd && li > 0 && lines_[li].start == offset && lines_[li - 1].soft) li--;
  return li;
}

CaretPlace FieldText::Caret(size_t offset) { return Caret(offset, LineOf(offset)); }

CaretPlace FieldText::Caret(size_t offset, size_t line) {
  if (lines_.empty()) return {};
  Line& l = Cut(std::min(line, lines_.size() - 1));
  return l.laid->layout.Caret(Shown(l, offset));
}

float FieldText::X(size_t offset) { return Caret(offset).X; }

float FieldText::X(size_t offset, size_t line) { return Caret(offset, line).X; }

std::vector<std::pair<float, float>> FieldText::Selection(size_t line, size_t from, size_t to) {
  if (line >= lines_.size()) return {};
  Line& l = Cut(line);
  return l.laid->layout.Selection(Shown(l, from), Shown(l, to));
}

size_t FieldText::OffsetAt(size_t line, float x) {
  if (lines_.empty()) return 0;
  line = std::min(line, lines_.size() - 1);
  Line& l = Cut(line);
  size_t o = Field(l, l.laid->layout.OffsetAt(x));
  // Onto the nearest edge of a cluster.
  size_t b = l.start;
  while (b < o) {
    size_t nb = NextGrapheme(std::string_view(text_).substr(0, l.end), b);
    if (nb > o) return o - b <= nb - o ? b : nb;
    b = nb;
  }
  return b;
}

float FieldText::LineWidth(size_t line) {
  if (line >= lines_.size()) return 0;
  return Cut(line).laid->layout.Width();
}

float FieldText::LineLeft(size_t line, float width) {
  if (line >= lines_.size()) return 0;
  const LineLayout& l = Cut(line).laid->layout;
  return l.RightToLeft() ? width - l.Width() : 0;
}

void FieldText::Pieces(size_t line, float x0, float x1, const std::function<void(float, const ShapedRun&)>& fn) {
  if (line >= lines_.size()) return;
  Line& l = Cut(line);
  for (const VisualRun& r : l.laid->layout.Runs()) {
    if (r.X > x1) break;
    if (r.X + r.Width() >= x0 && r.Run) fn(r.X, *r.Run);
  }
}

FieldBox FieldGeometry(Rect rect, Insets pad, bool multiline, float lineHeight) {
  FieldBox b;
  Rect inner{rect.X + pad.L, rect.Y + pad.T, std::max(0.0f, rect.W - pad.L - pad.R),
             std::max(0.0f, rect.H - pad.T - pad.B)};
  b.X = inner.X + 6;
  b.Y = multiline ? inner.Y + 4 : inner.Y + std::max(0.0f, std::floor((inner.H - lineHeight) / 2));
  b.View = Rect{inner.X + 6, inner.Y, std::max(0.0f, inner.W - 12), inner.H};
  return b;
}

float FieldAlignWidth(const FieldText& text, const FieldBox& box) {
  return text.WrapWidth() > 0 ? text.WrapWidth() : std::max(0.0f, box.View.W - 2);
}

float FieldScrollX(float scroll, float caretX, float lineLeft, float lineWidth, float viewW) {
  float x = lineLeft + caretX;
  if (x - scroll > viewW - 2) scroll = x - viewW + 2;
  if (x < scroll) scroll = x - viewW / 3;
  float lo = std::min(0.0f, lineLeft), hi = std::max(0.0f, std::max(lineLeft + lineWidth + 2, x + 2) - viewW);
  return std::clamp(scroll, lo, hi);
}

float FieldScrollHeld(FieldText& text, const FieldBox& box, float scroll) {
  if (text.LineCount() != 1) return scroll;
  float left = text.LineLeft(0, FieldAlignWidth(text, box));
  return std::clamp(scroll, std::min(0.0f, left), std::max(0.0f, left + text.LineWidth(0) + 2 - box.View.W));
}

// ---- editing ----

FieldOutcome FieldEditor::Replace(size_t from, size_t to, std::string_view with, Kind kind) {
  FieldOutcome out{.Handled = true};
  if (s_.ReadOnly) return out;
  std::string& b = s_.Buffer;
  size_t a = std::min({from, to, b.size()}), z = std::min(std::max(from, to), b.size());
  if (a == z && with.empty()) return out;
  FieldStep step{a, b.substr(a, z - a), std::string(with), s_.Caret, s_.Anchor, uint8_t(kind)};
  bool merged = false;
  if (s_.Merge && !s_.Undo.empty() && kind != Kind::Other) {
    FieldStep& last = s_.Undo.back();
    if (last.Kind == uint8_t(kind)) {
      if (kind == Kind::Typing && step.Removed.empty() && last.At + last.Inserted.size() == a) {
        last.Inserted += step.Inserted;
        merged = true;
      } else if (kind == Kind::Backspace && step.Inserted.empty() && last.Inserted.empty() && z == last.At) {
        last.Removed = step.Removed + last.Removed;
        last.At = a;
        merged = true;
      } else if (kind == Kind::Delete && step.Inserted.empty() && last.Inserted.empty() && a == last.At) {
        last.Removed += step.Removed;
        merged = true;
      }
    }
  }
  if (!merged) s_.Undo.push_back(std::move(step));
  s_.Redo.clear();
  b.replace(a, z - a, with);
  s_.Caret = s_.Anchor = a + with.size();
  s_.CaretEnd = false;
  // A word typed is one step: a blank after it starts the next.
  s_.Merge = kind != Kind::Other && !(kind == Kind::Typing && !with.empty() && with.back() == ' ');
  out.Edited = out.Moved = true;
  return out;
}

FieldOutcome FieldEditor::Type(std::string_view text) {
  if (text.empty()) return {};
  return Replace(s_.Anchor, s_.Caret, text, Kind::Typing);
}

FieldOutcome FieldEditor::Insert(std::string_view text) {
  if (!multi_) {
    // A line copied with its line break pastes as the line.
    if (text.ends_with("\r\n")) text.remove_suffix(2);
    else if (text.ends_with('\n')) text.remove_suffix(1);
  }
  if (text.empty() && s_.Anchor == s_.Caret) return {.Handled = true};
  return Replace(s_.Anchor, s_.Caret, text, Kind::Other);
}

FieldOutcome FieldEditor::Undo(bool redo) {
  FieldOutcome out{.Handled = true};
  if (s_.ReadOnly) return out;
  auto& from = redo ? s_.Redo : s_.Undo;
  auto& to = redo ? s_.Undo : s_.Redo;
  if (from.empty()) return out;
  FieldStep st = std::move(from.back());
  from.pop_back();
  std::string& b = s_.Buffer;
  size_t at = std::min(st.At, b.size());
  if (redo) {
    b.replace(at, std::min(st.Removed.size(), b.size() - at), st.Inserted);
    s_.Caret = s_.Anchor = at + st.Inserted.size();
  } else {
    b.replace(at, std::min(st.Inserted.size(), b.size() - at), st.Removed);
    s_.Caret = std::min(st.CaretBefore, b.size());
    s_.Anchor = std::min(st.AnchorBefore, b.size());
  }
  to.push_back(std::move(st));
  s_.Merge = false;
  s_.CaretEnd = false;
  out.Edited = out.Moved = true;
  return out;
}

void FieldEditor::MoveTo(size_t offset, bool extend) {
  s_.Caret = std::min(offset, s_.Buffer.size());
  if (!extend) s_.Anchor = s_.Caret;
  s_.Merge = false;
  s_.CaretEnd = false;
}

size_t FieldEditor::LineMove(size_t from, int lines, bool* atEnd) {
  text_.Update(s_.Buffer, text_.Style(), s_.Password, multi_, text_.WrapWidth());
  size_t line = text_.CaretLine(from, s_.CaretEnd);
  if (s_.WantX < 0) s_.WantX = text_.X(from, line);
  long target = long(line) + lines;
  *atEnd = false;
  if (target < 0) return 0;
  if (target >= long(text_.LineCount())) return s_.Buffer.size();
  size_t to = text_.OffsetAt(size_t(target), s_.WantX);
  // Past the end of a wrapped line: at its end, not the next one's start.
  *atEnd = text_.Soft(size_t(target)) && to == text_.LineEnd(size_t(target));
  return to;
}

FieldOutcome FieldEditor::Key(platform::Key key, Mods mods, int pageLines) {
  const std::string& b = s_.Buffer;
  bool ctrl = Has(mods, Mods::Ctrl), shift = Has(mods, Mods::Shift);
  if (Has(mods, Mods::Alt) || Has(mods, Mods::Super)) return {};
  s_.Caret = std::min(s_.Caret, b.size());
  s_.Anchor = std::min(s_.Anchor, b.size());
  size_t lo = std::min(s_.Caret, s_.Anchor), hi = std::max(s_.Caret, s_.Anchor);
  bool sel = lo != hi;
  bool vertical = key == Key::Up || key == Key::Down || key == Key::PageUp || key == Key::PageDown;
  if (!vertical) s_.WantX = -1;
  FieldOutcome moved{.Handled = true, .Moved = true};
  // The line as shown that the caret is on (a wrapped line's part).
  auto caretLine = [&] {
    text_.Update(s_.Buffer, text_.Style(), s_.Password, multi_, text_.WrapWidth());
    return text_.CaretLine(s_.Caret, s_.CaretEnd);
  };
  auto lineStart = [&](size_t) { return multi_ ? text_.LineStart(caretLine()) : size_t(0); };
  // Whether the selection is on the clipboard.
  auto copy = [&] {
    if (!sel || s_.Password || !board_.Set) return false;
    return bool(board_.Set(std::string_view(b).substr(lo, hi - lo)));
  };
  switch (key) {
    case Key::Left:
    case Key::Right: {
      bool left = key == Key::Left;
      size_t to;
      if (sel && !shift && !ctrl) {
        to = left ? lo : hi;
      } else if (ctrl) {
        to = s_.Password ? (left ? 0 : b.size()) : left ? FieldWordLeft(b, s_.Caret) : FieldWordRight(b, s_.Caret);
      } else {
        to = left ? PrevGrapheme(b, s_.Caret) : NextGrapheme(b, s_.Caret);
      }
      MoveTo(to, shift);
      return moved;
    }
    case Key::Home:
      MoveTo(ctrl ? 0 : lineStart(s_.Caret), shift);
      return moved;
    case Key::End: {
      if (ctrl || !multi_) {
        MoveTo(b.size(), shift);
        return moved;
      }
      size_t line = caretLine();
      MoveTo(text_.LineEnd(line), shift);
      s_.CaretEnd = text_.Soft(line);
      return moved;
    }
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown: {
      if (!multi_ || ctrl) return {};
      int step = key == Key::Up ? -1 : key == Key::Down ? 1 : key == Key::PageUp ? -pageLines : pageLines;
      bool atEnd = false;
      size_t to = LineMove(s_.Caret, step, &atEnd);
      float keep = s_.WantX;
      MoveTo(to, shift);
      s_.WantX = keep;
      s_.CaretEnd = atEnd;
      return moved;
    }
    case Key::Backspace:
      if (sel) return Replace(lo, hi, "", Kind::Other);
      if (s_.Caret == 0) return {.Handled = true};
      return Replace(ctrl ? FieldWordLeft(b, s_.Caret) : PrevGrapheme(b, s_.Caret), s_.Caret, "", Kind::Backspace);
    case Key::Delete:
      if (shift && !ctrl) {  // Shift+Delete cuts
        if (!sel || s_.Password || s_.ReadOnly) return {.Handled = true};
        // As Ctrl+X: a cut that could not copy keeps the text.
        if (!copy()) return {.Handled = true};
        return Replace(lo, hi, "", Kind::Other);
      }
      if (sel) return Replace(lo, hi, "", Kind::Other);
      if (s_.Caret >= b.size()) return {.Handled = true};
      return Replace(s_.Caret, ctrl ? FieldWordRight(b, s_.Caret) : NextGrapheme(b, s_.Caret), "", Kind::Delete);
    case Key::Enter:
      if (multi_ && !ctrl) {
        FieldOutcome o = Replace(s_.Anchor, s_.Caret, "\n", Kind::Other);
        return o;
      }
      return {.Handled = true, .Submitted = true};
    default:
      break;
  }
  if (!ctrl) return {};
  switch (int32_t(key)) {
    case 'a':
      s_.Anchor = 0;
      s_.Caret = b.size();
      s_.Merge = false;
      return moved;
    case 'c':
      if (shift) return {};
      // A failure is the board's to report.
      (void)copy();
      return {.Handled = true};
    case 'x':
      if (shift) return {};
      if (!sel || s_.Password || s_.ReadOnly) return {.Handled = true};
      // A cut that could not copy keeps the text.
      if (!copy()) return {.Handled = true};
      return Replace(lo, hi, "", Kind::Other);
    case 'v':
      if (shift) return {};
      return Insert(board_.Get ? board_.Get() : std::string());
    case 'z':
      return Undo(shift);
    case 'y':
      if (shift) return {};
      return Undo(true);
    default:
      return {};
  }
}

}  // namespace bexlune::ui::platform
