#include "ui/platform/linebreak.h"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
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

// The embedding levels of each paragraph of text, byte by byte.
void Levels(std::string_view text, std::vector<uint8_t>& levels) {
  levels.assign(text.size(), 0);
  UBiDi* bidi = ubidi_open();
  std::u16string para;
  std::vector<int32_t> at;  // per code point: its first UTF-16 unit
  std::vector<size_t> from;  // per code point: its first byte
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    para.clear();
    at.clear();
    from.clear();
    for (size_t i = start; i < end;) {
      from.push_back(i);
      at.push_back(int32_t(para.size()));
      char32_t c = NextUTF8(text, &i);
      if (c > 0xFFFF) {
        para.push_back(char16_t(U16_LEAD(c)));
        para.push_back(char16_t(U16_TRAIL(c)));
      } else {
        para.push_back(char16_t(c));
      }
    }
    UErrorCode err = U_ZERO_ERROR;
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(para.data()), int32_t(para.size()), UBIDI_DEFAULT_LTR, nullptr,
                  &err);
    const UBiDiLevel* lv = U_SUCCESS(err) && !para.empty() ? ubidi_getLevels(bidi, &err) : nullptr;
    if (lv && U_SUCCESS(err)) {
      for (size_t k = 0; k < from.size(); k++) {
        size_t to = k + 1 < from.size() ? from[k + 1] : end;
        std::fill(levels.begin() + long(from[k]), levels.begin() + long(to), uint8_t(lv[at[k]]));
      }
      if (end < text.size()) levels[end] = ubidi_getParaLevel(bidi);
    }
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
