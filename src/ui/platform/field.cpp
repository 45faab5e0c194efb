#include "ui/platform/field.h"

#include <algorithm>

#include "base/text.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::platform {

namespace {

// ---- grapheme clusters ----

// The classes of the grapheme cluster rules that the stepping needs.
enum class GB : uint8_t { Other, CR, LF, Control, Extend, ZWJ, RI, L, V, T, LV, LVT, Pict, Virama, Consonant };

bool In(char32_t c, char32_t a, char32_t z) { return c >= a && c <= z; }

// Brahmic scripts from Devanagari to Malayalam share one layout of their
// blocks: signs at the start, vowel signs and the virama in the middle.
GB Indic(char32_t c) {
  char32_t o = c & 0x7f;
  if (o == 0x4d) return GB::Virama;
  if (o <= 0x03 || (o >= 0x3a && o <= 0x4f && o != 0x3d) || (o >= 0x51 && o <= 0x57) || o == 0x62 || o == 0x63) {
    return GB::Extend;
  }
  if ((o >= 0x15 && o <= 0x39) || (c < 0x980 && o >= 0x58 && o <= 0x5f)) return GB::Consonant;
  return GB::Other;
}

GB Class(char32_t c) {
  if (c < 0x80) {
    if (c == '\r') return GB::CR;
    if (c == '\n') return GB::LF;
    if (c < 0x20 || c == 0x7f) return GB::Control;
    return GB::Other;
  }
  if (c < 0xa0) return GB::Control;
  if (c == 0xa9 || c == 0xae) return GB::Pict;
  if (In(c, 0x300, 0x36f) || In(c, 0x483, 0x489) || In(c, 0x591, 0x5bd) || c == 0x5bf || In(c, 0x5c1, 0x5c2) ||
      In(c, 0x5c4, 0x5c5) || c == 0x5c7 || In(c, 0x610, 0x61a) || In(c, 0x64b, 0x65f) || c == 0x670 ||
      In(c, 0x6d6, 0x6dc) || In(c, 0x6df, 0x6e4) || In(c, 0x6e7, 0x6e8) || In(c, 0x6ea, 0x6ed) || c == 0x711 ||
      In(c, 0x730, 0x74a)) {
    return GB::Extend;
  }
  if (In(c, 0x900, 0xd7f)) return Indic(c);
  if (c == 0xe31 || In(c, 0xe34, 0xe3a) || In(c, 0xe47, 0xe4e) || c == 0xeb1 || In(c, 0xeb4, 0xebc) ||
      In(c, 0xec8, 0xecd)) {
    return GB::Extend;
  }
  if (In(c, 0x1100, 0x115f) || In(c, 0xa960, 0xa97c)) return GB::L;
  if (In(c, 0x1160, 0x11a7) || In(c, 0xd7b0, 0xd7c6)) return GB::V;
  if (In(c, 0x11a8, 0x11ff) || In(c, 0xd7cb, 0xd7fb)) return GB::T;
  if (In(c, 0xac00, 0xd7a3)) return (c - 0xac00) % 28 == 0 ? GB::LV : GB::LVT;
  if (In(c, 0x1ab0, 0x1aff) || In(c, 0x1dc0, 0x1dff) || c == 0x200c || In(c, 0x20d0, 0x20ff) ||
      In(c, 0x302a, 0x302f) || In(c, 0x3099, 0x309a) || In(c, 0xfe00, 0xfe0f) || In(c, 0xfe20, 0xfe2f) ||
      In(c, 0xff9e, 0xff9f) || In(c, 0x1f3fb, 0x1f3ff) || In(c, 0xe0020, 0xe007f) || In(c, 0xe0100, 0xe01ef)) {
    return GB::Extend;
  }
  if (c == 0x200d) return GB::ZWJ;
  if (c == 0x2028 || c == 0x2029 || In(c, 0x200b, 0x200b) || In(c, 0x200e, 0x200f) || In(c, 0x202a, 0x202e) ||
      In(c, 0x2060, 0x206f) || c == 0xfeff) {
    return GB::Control;
  }
  if (In(c, 0x1f1e6, 0x1f1ff)) return GB::RI;
  if (c == 0x203c || c == 0x2049 || c == 0x2122 || c == 0x2139 || In(c, 0x2194, 0x21aa) || In(c, 0x231a, 0x23ff) ||
      c == 0x24c2 || In(c, 0x25aa, 0x25fe) || In(c, 0x2600, 0x27bf) || In(c, 0x2934, 0x2935) ||
      In(c, 0x2b05, 0x2b55) || c == 0x3030 || c == 0x303d || c == 0x3297 || c == 0x3299 ||
      In(c, 0x1f000, 0x1faff) || In(c, 0x1fc00, 0x1fffd)) {
    return GB::Pict;
  }
  return GB::Other;
}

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
bool Ideograph(char32_t c) { return In(c, 0x4e00, 0x9fff) || In(c, 0x3041, 0x3096) || In(c, 0x30a1, 0x30fa); }

bool WordChar(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  if (c == 0xffffffff) return false;
  if (In(c, 0xa0, 0xbf) || c == 0xd7 || c == 0xf7 || In(c, 0x2000, 0x206f) || In(c, 0x3000, 0x303f) ||
      In(c, 0xff01, 0xff0f) || In(c, 0xff1a, 0xff20) || In(c, 0xff3b, 0xff40) || In(c, 0xff5b, 0xff65) ||
      In(c, 0x2190, 0x2bff) || IsUnicodeSpace(c)) {
    return false;
  }
  return true;
}

bool WordAt(std::string_view s, size_t i) {
  char32_t c = 0;
  return Scalar(s, i, &c) > 0 && WordChar(c);
}

bool BlankAt(std::string_view s, size_t i) {
  char32_t c = 0;
  return Scalar(s, i, &c) > 0 && c != 0xffffffff && IsUnicodeSpace(c);
}

}  // namespace

size_t NextGrapheme(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  char32_t c = 0;
  size_t j = i + Scalar(s, i, &c);
  if (c == 0xffffffff) return j;
  GB prev = Class(c);
  bool pict = prev == GB::Pict;        // a pictograph, then extenders
  bool consonant = prev == GB::Consonant, linked = false;
  int ri = prev == GB::RI ? 1 : 0;
  while (j < s.size()) {
    size_t n = Scalar(s, j, &c);
    if (c == 0xffffffff) break;
    GB cur = Class(c);
    bool join = false;
    if (prev == GB::CR) {
      join = cur == GB::LF;
    } else if (prev == GB::LF || prev == GB::Control || cur == GB::CR || cur == GB::LF || cur == GB::Control) {
      join = false;
    } else if (prev == GB::L) {
      join = cur == GB::L || cur == GB::V || cur == GB::LV || cur == GB::LVT;
    } else if ((prev == GB::LV || prev == GB::V) && (cur == GB::V || cur == GB::T)) {
      join = true;
    } else if ((prev == GB::LVT || prev == GB::T) && cur == GB::T) {
      join = true;
    }
    if (!join && prev != GB::CR && prev != GB::LF && prev != GB::Control) {
      if (cur == GB::Extend || cur == GB::ZWJ || cur == GB::Virama) {
        join = true;
      } else if (prev == GB::ZWJ && cur == GB::Pict && pict) {
        join = true;
      } else if (prev == GB::RI && cur == GB::RI && ri % 2 == 1) {
        join = true;
      } else if (cur == GB::Consonant && consonant && linked) {
        join = true;
      }
    }
    if (!join) break;
    if (cur == GB::Pict) pict = true;
    else if (cur != GB::Extend && cur != GB::ZWJ) pict = pict && cur == GB::Pict;
    if (cur == GB::Virama && consonant) linked = true;
    if (cur == GB::Consonant) linked = false;
    ri = cur == GB::RI ? ri + 1 : 0;
    prev = cur;
    j += n;
  }
  return j;
}

size_t PrevGrapheme(std::string_view s, size_t i) {
  if (i == 0 || s.empty()) return 0;
  i = std::min(i, s.size());
  // Back to a place where a cluster surely starts, then forward.
  size_t k = i - 1;
  while (k > 0) {
    auto b = static_cast<unsigned char>(s[k]);
    if (b < 0x80 && !(b == '\n' && s[k - 1] == '\r')) break;
    if (b >= 0xc0) {
      char32_t c = 0;
      if (DecodeUTF8(s.substr(k), &c) > 0 && Ideograph(c)) break;
    }
    k--;
  }
  size_t at = k;
  while (true) {
    size_t next = NextGrapheme(s, at);
    if (next >= i || next == at) return at;
    at = next;
  }
}

size_t FieldWordLeft(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  while (i > 0) {
    size_t p = PrevGrapheme(s, i);
    if (WordAt(s, p)) break;
    i = p;
  }
  while (i > 0) {
    size_t p = PrevGrapheme(s, i);
    if (!WordAt(s, p)) break;
    i = p;
  }
  return i;
}

size_t FieldWordRight(std::string_view s, size_t i) {
  while (i < s.size() && !WordAt(s, i)) i = NextGrapheme(s, i);
  while (i < s.size() && WordAt(s, i)) i = NextGrapheme(s, i);
  return i;
}

std::pair<size_t, size_t> FieldWordAt(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  if (i == s.size() && i > 0) i = PrevGrapheme(s, i);
  if (i >= s.size()) return {i, i};
  auto same = [&](size_t at) {
    if (WordAt(s, i)) return WordAt(s, at);
    if (BlankAt(s, i)) return BlankAt(s, at);
    return false;
  };
  size_t from = i, to = NextGrapheme(s, i);
  if (!WordAt(s, i) && !BlankAt(s, i)) return {from, to};
  while (from > 0) {
    size_t p = PrevGrapheme(s, from);
    if (!same(p)) break;
    from = p;
  }
  while (to < s.size() && same(to)) to = NextGrapheme(s, to);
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

void FieldText::Update(std::string_view text, const FontStyle& style, bool masked, bool multiline) {
  if (styled_ && masked == masked_ && multiline == multi_ && style == style_ && text == text_) return;
  bool restyled = !styled_ || !(style == style_);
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
  if (!restyled && !masked && !masked_ && multiline && multi_) {
    size_t laid = 0;
    for (const Line& l : lines_) laid += l.laid && l.laid->done;
    for (Line& l : lines_) {
      if (laid > kSpareLines) break;
      if (l.laid && l.laid->done) spare_.emplace(text_.substr(l.start, l.end - l.start), std::move(l.laid));
    }
  }
  multi_ = multiline;
  styled_ = true;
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
  d.layout = LineLayout(style_, plain ? text : std::string_view(d.shown), TextDirection::Auto, 64, edit);
  edit_ = LineEdit{};
  before_ = LineLayout();
  return l;
}

const LineLayout& FieldText::Layout(size_t line) { return Cut(std::min(line, lines_.size() - 1)).laid->layout; }

CaretPlace FieldText::Caret(size_t offset) {
  if (lines_.empty()) return {};
  Line& l = Cut(LineOf(offset));
  return l.laid->layout.Caret(Shown(l, offset));
}

float FieldText::X(size_t offset) { return Caret(offset).X; }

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
  out.Edited = out.Moved = true;
  return out;
}

void FieldEditor::MoveTo(size_t offset, bool extend) {
  s_.Caret = std::min(offset, s_.Buffer.size());
  if (!extend) s_.Anchor = s_.Caret;
  s_.Merge = false;
}

size_t FieldEditor::LineMove(size_t from, int lines) {
  text_.Update(s_.Buffer, text_.Style(), s_.Password, multi_);
  size_t line = text_.LineOf(from);
  if (s_.WantX < 0) s_.WantX = text_.X(from);
  long target = long(line) + lines;
  if (target < 0) return 0;
  if (target >= long(text_.LineCount())) return s_.Buffer.size();
  return text_.OffsetAt(size_t(target), s_.WantX);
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
  auto lineStart = [&](size_t at) {
    if (!multi_) return size_t(0);
    size_t nl = at == 0 ? std::string::npos : b.rfind('\n', at - 1);
    return nl == std::string::npos ? size_t(0) : nl + 1;
  };
  auto lineEnd = [&](size_t at) {
    if (!multi_) return b.size();
    size_t nl = b.find('\n', at);
    return nl == std::string::npos ? b.size() : nl;
  };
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
    case Key::End:
      MoveTo(ctrl ? b.size() : lineEnd(s_.Caret), shift);
      return moved;
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown: {
      if (!multi_ || ctrl) return {};
      int step = key == Key::Up ? -1 : key == Key::Down ? 1 : key == Key::PageUp ? -pageLines : pageLines;
      float keep = s_.WantX;
      size_t to = LineMove(s_.Caret, step);
      keep = s_.WantX;
      MoveTo(to, shift);
      s_.WantX = keep;
      return moved;
    }
    case Key::Backspace:
      if (sel) return Replace(lo, hi, "", Kind::Other);
      if (s_.Caret == 0) return {.Handled = true};
      return Replace(ctrl ? FieldWordLeft(b, s_.Caret) : PrevGrapheme(b, s_.Caret), s_.Caret, "", Kind::Backspace);
    case Key::Delete:
      if (shift && !ctrl) {  // Shift+Delete cuts
        if (!sel || s_.Password) return {.Handled = true};
        copy();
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
