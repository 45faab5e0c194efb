#include "ui/platform/linebreak.h"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/text.h"

namespace bexlune::ui::platform {

namespace {

// The cache holds this many texts, or this many bytes of them, before it
// starts over.
constexpr size_t kBreakCacheTexts = 20000;
constexpr size_t kBreakCacheBytes = 64 << 20;

struct BreakCache {
  std::mutex mu;
  std::unique_ptr<icu::BreakIterator> lines, clusters;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const TextBreaks>, Hash, std::equal_to<>> texts;
  size_t bytes = 0;
};

BreakCache& Cache() {
  static BreakCache* c = [] {
    auto* c = new BreakCache;
    UErrorCode err = U_ZERO_ERROR;
    c->lines.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
    err = U_ZERO_ERROR;
    c->clusters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    return c;
  }();
  return *c;
}

// Marks each boundary of it in text (UTF-8 indexes are byte offsets).
void Mark(icu::BreakIterator* it, UText* ut, std::vector<uint8_t>& flags, uint8_t flag, bool first) {
  if (!it) return;
  UErrorCode err = U_ZERO_ERROR;
  it->setText(ut, err);
  if (U_FAILURE(err)) return;
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
    if (size_t(p) < flags.size() && (p > 0 || first)) flags[size_t(p)] |= flag;
  }
}

// Sets the embedding levels of text[start, end), one paragraph, byte by
// byte, by ICU's bidirectional algorithm at paragraph level `para`
// (UBIDI_DEFAULT_LTR: that of its first strong character); returns the
// paragraph's level.
UBiDiLevel ParagraphLevels(UBiDi* bidi, std::string_view text, size_t start, size_t end, UBiDiLevel para,
                           std::vector<uint8_t>& levels) {
  thread_local std::u16string units;
  thread_local std::vector<int32_t> at;  // per code point: its first UTF-16 unit
  thread_local std::vector<size_t> from;  // per code point: its first byte
  units.clear();
  at.clear();
  from.clear();
  for (size_t i = start; i < end;) {
    from.push_back(i);
    at.push_back(int32_t(units.size()));
    char32_t c = NextUTF8(text, &i);
    if (c > 0xFFFF) {
      units.push_back(char16_t(U16_LEAD(c)));
      units.push_back(char16_t(U16_TRAIL(c)));
    } else {
      units.push_back(char16_t(c));
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), para, nullptr, &err);
  const UBiDiLevel* lv = U_SUCCESS(err) && !units.empty() ? ubidi_getLevels(bidi, &err) : nullptr;
  if (!lv || U_FAILURE(err)) return para == UBIDI_DEFAULT_LTR ? 0 : para;
  for (size_t k = 0; k < from.size(); k++) {
    size_t to = k + 1 < from.size() ? from[k + 1] : end;
    std::fill(levels.begin() + long(from[k]), levels.begin() + long(to), uint8_t(lv[at[k]]));
  }
  return ubidi_getParaLevel(bidi);
}

// The embedding levels of each paragraph of text, byte by byte.
void Levels(std::string_view text, std::vector<uint8_t>& levels) {
  levels.assign(text.size(), 0);
  UBiDi* bidi = ubidi_open();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    UBiDiLevel para = ParagraphLevels(bidi, text, start, end, UBIDI_DEFAULT_LTR, levels);
    if (end < text.size()) levels[end] = para;
    start = end + 1;
  }
  ubidi_close(bidi);
}

std::shared_ptr<const TextBreaks> Analyse(BreakCache& c, std::string_view text) {
  auto b = std::make_shared<TextBreaks>();
  b->Flags.assign(text.size(), 0);
  if (text.empty()) return b;
  bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  UErrorCode err = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &err);
  if (U_SUCCESS(err)) {
    Mark(c.lines.get(), ut, b->Flags, kBreakBefore, false);
    if (ascii) {
      // Every ASCII character is a cluster of its own but a line feed
      // after a carriage return.
      for (size_t i = 0; i < text.size(); i++) {
        if (!(i > 0 && text[i] == '\n' && text[i - 1] == '\r')) b->Flags[i] |= kClusterBefore;
      }
    } else {
      Mark(c.clusters.get(), ut, b->Flags, kClusterBefore, true);
    }
  }
  utext_close(ut);
  if (!ascii && HasRightToLeft(text)) Levels(text, b->Levels);
  return b;
}

}  // namespace

int CharColumns(char32_t c) {
  if (c < 0x300) return 1;
  int w = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
  if (w == U_EA_WIDE || w == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION)) return 2;
  switch (u_charType(UChar32(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      return 1;
  }
}

bool HasRightToLeft(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Plain ASCII eight bytes at a time (every line of a query is asked).
    if (uint64_t w; i + 8 <= text.size() && (std::memcpy(&w, text.data() + i, 8), (w & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    // Below U+0590 (lead bytes under 0xD6) nothing is right to left.
    if (static_cast<unsigned char>(text[i]) < 0xD6) {
      i++;
      continue;
    }
    switch (u_charDirection(UChar32(NextUTF8(text, &i)))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_RIGHT_TO_LEFT_ISOLATE:
        return true;
      default:
        break;
    }
  }
  return false;
}

namespace {

// Whether text holds one of the explicit embeddings, overrides or isolates
// (U+202A…U+202E, U+2066…U+2069).
bool HasExplicit(std::string_view text) {
  for (size_t i = text.find('\xE2'); i != std::string_view::npos && i + 2 < text.size(); i = text.find('\xE2', i + 1)) {
    auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return true;
  }
  return false;
}

// The bytes that may start a paired bracket: ASCII ones, and the lead
// bytes of U+0800…U+3FFF and U+F000…U+FFFF.
constexpr auto kMayBeBracket = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("()[]{}")) t[static_cast<unsigned char>(c)] = true;
  for (int b = 0xE0; b <= 0xE3; b++) t[size_t(b)] = true;
  t[0xEF] = true;
  return t;
}();

// The levels of pieces of lines, by the piece, for each level of a line:
// an edit of a long line analyses again only the piece it changed.
struct LevelCache {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<uint8_t>, Hash, std::equal_to<>> pieces[2];
  size_t bytes = 0;
};

}  // namespace

uint8_t LineLevels(std::string_view line, TextDirection dir, std::vector<uint8_t>& levels) {
  uint8_t para = dir == TextDirection::RightToLeft ? 1 : 0;
  levels.assign(line.size(), para);
  if (line.empty() || (dir != TextDirection::RightToLeft && !HasRightToLeft(line))) return para;
  thread_local std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
  // Explicit controls reach across the line: it is analysed whole.
  if (HasExplicit(line)) {
    UBiDiLevel want = dir == TextDirection::Auto ? UBIDI_DEFAULT_LTR : para;
    return ParagraphLevels(bidi.get(), line, 0, line.size(), want, levels);
  }
  // The line's level: its first strong character's, unless given.
  for (size_t i = 0; dir == TextDirection::Auto && i < line.size();) {
    auto d = u_charDirection(UChar32(NextUTF8(line, &i)));
    if (d == U_LEFT_TO_RIGHT) break;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) {
      para = 1;
      break;
    }
  }
  // Without explicit controls a strong character of the line's own
  // direction (a left-to-right letter in a left-to-right line, a Hebrew one
  // in a right-to-left line) ends every influence of what comes before it
  // on what follows: the line is analysed in pieces that end with one.
  constexpr size_t kPiece = 256;
  thread_local LevelCache cache;
  thread_local std::vector<uint8_t> piece;
  auto& known = cache.pieces[para];
  const auto own = para ? U_RIGHT_TO_LEFT : U_LEFT_TO_RIGHT;
  auto ownAt = [&](char32_t c) {
    if (c < 0x80) return !para && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return u_charDirection(UChar32(c)) == own;
  };
  // Paired brackets are resolved together, from what stands between them
  // however far apart they are: no piece ends inside a pair. The brackets
  // still open, by the closing one each waits for, are paired as the
  // algorithm pairs them (a closing bracket closes the nearest open one it
  // matches and those opened after it; one that matches none is no
  // bracket).
  thread_local std::vector<char32_t> open;
  open.clear();
  bool unpaired = false;  // more brackets open than the algorithm follows
  auto bracket = [&](char32_t c) {
    auto type = u_getIntPropertyValue(UChar32(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE);
    if (type == U_BPT_NONE) return;
    // U+2329 and U+232A are the same brackets as U+3008 and U+3009.
    auto same = [](char32_t b) -> char32_t { return b == 0x2329 ? 0x3008 : b == 0x232A ? 0x3009 : b; };
    if (type == U_BPT_OPEN) {
      if (open.size() >= 63) unpaired = true;
      open.push_back(same(char32_t(u_getBidiPairedBracket(UChar32(c)))));
      return;
    }
    for (size_t k = open.size(); k-- > 0;) {
      if (open[k] == same(c)) {
        open.resize(k);
        return;
      }
    }
  };
  for (size_t from = 0; from < line.size();) {
    // The piece ends after the first character of the line's own direction
    // that starts kPiece bytes or more into it outside any pair of
    // brackets, or at the line's end.
    size_t i = from;
    while (i < line.size()) {
      // Before a piece may end, only the bytes that may start a bracket
      // are read.
      size_t soonest = open.empty() && !unpaired ? from + kPiece : line.size();
      while (i < line.size() && i < soonest && !kMayBeBracket[static_cast<unsigned char>(line[i])]) i++;
      if (i >= line.size()) break;
      bool end = i >= soonest;
      if (end) {
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) i++;
        if (i >= line.size()) break;
      }
      bool paired = kMayBeBracket[static_cast<unsigned char>(line[i])];
      char32_t c = NextUTF8(line, &i);
      if (paired) bracket(c);
      if (end && ownAt(c)) break;
    }
    std::string_view text = line.substr(from, i - from);
    auto it = known.find(text);
    if (it == known.end()) {
      piece.assign(text.size(), para);
      ParagraphLevels(bidi.get(), text, 0, text.size(), para, piece);
      if (known.size() > 4096 || cache.bytes > (8u << 20)) {
        cache.pieces[0].clear();
        cache.pieces[1].clear();
        cache.bytes = 0;
      }
      cache.bytes += text.size();
      it = known.emplace(std::string(text), piece).first;
    }
    std::copy(it->second.begin(), it->second.end(), levels.begin() + long(from));
    from = i;
  }
  return para;
}

std::shared_ptr<const TextBreaks> BreaksOf(std::string_view text) {
  BreakCache& c = Cache();
  std::lock_guard lock(c.mu);
  if (auto it = c.texts.find(text); it != c.texts.end()) return it->second;
  auto b = Analyse(c, text);
  if (c.texts.size() >= kBreakCacheTexts || c.bytes + text.size() > kBreakCacheBytes) {
    c.texts.clear();
    c.bytes = 0;
  }
  c.bytes += text.size();
  c.texts.emplace(std::string(text), b);
  return b;
}

std::vector<LineRange> FillLines(std::span<const BreakUnit> units, const TextBreaks& breaks, float maxWidth) {
  constexpr size_t kNone = size_t(-1);
  std::vector<LineRange> out;
  auto flags = [&](size_t u) {
    uint32_t s = units[u].Start;
    return s < breaks.Flags.size() ? breaks.Flags[s] : uint8_t(kBreakBefore | kClusterBefore);
  };
  size_t from = 0;
  float pen = 0;  // advance of units [from, u)
  float ink = 0;  // the same without its trailing blanks
  // The last break opportunity and the last cluster start in (from, u],
  // with pen and ink at each.
  size_t brk = kNone, clu = kNone;
  float brkPen = 0, brkInk = 0, cluPen = 0, cluInk = 0;
  for (size_t u = 0; u < units.size(); u++) {
    const BreakUnit& x = units[u];
    if (x.Newline) {
      out.push_back({from, u, ink});
      from = u + 1;
      pen = ink = 0;
      brk = clu = kNone;
      continue;
    }
    if (u > from) {
      uint8_t f = flags(u);
      if (f & kBreakBefore) brk = u, brkPen = pen, brkInk = ink;
      if (f & kClusterBefore) clu = u, cluPen = pen, cluInk = ink;
    }
    while (maxWidth >= 0 && !x.Blank && u > from && pen + x.Advance > maxWidth + 0.01f) {
      size_t at = brk != kNone ? brk : clu;
      if (at == kNone) break;  // one cluster wider than the line
      float atPen = at == brk ? brkPen : cluPen;
      out.push_back({from, at, at == brk ? brkInk : cluInk});
      from = at;
      pen -= atPen;
      ink = std::max(0.0f, ink - atPen);
      brk = kNone;
      if (clu != kNone && clu > at) {
        cluPen -= atPen;
        cluInk = std::max(0.0f, cluInk - atPen);
      } else {
        clu = kNone;
      }
    }
    pen += x.Advance;
    if (!x.Blank) ink = pen;
  }
  out.push_back({from, units.size(), ink});
  return out;
}

std::vector<size_t> WrapColumns(std::string_view text, int cols, float wide) {
  auto breaks = BreaksOf(text);
  std::vector<BreakUnit> units;
  auto columns = [wide](char32_t c) {
    int n = CharColumns(c);
    return n == 2 ? wide : float(n);
  };
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    char32_t first = NextUTF8(text, &end);
    float cols = columns(first);
    while (end < text.size() && !(breaks->Flags[end] & kClusterBefore)) cols += columns(NextUTF8(text, &end));
    BreakUnit u;
    u.Start = uint32_t(i);
    u.Newline = text.substr(i, end - i).find('\n') != std::string_view::npos;
    u.Blank = first == ' ';
    u.Advance = u.Newline ? 0 : std::max(cols, 1.0f);
    units.push_back(u);
    i = end;
  }
  std::vector<size_t> rows;
  for (const LineRange& l : FillLines(units, *breaks, float(std::max(cols, 1)))) {
    rows.push_back(l.From < units.size() ? units[l.From].Start : text.size());
  }
  return rows;
}

}  // namespace bexlune::ui::platform
