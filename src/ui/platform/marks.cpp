#include "ui/platform/marks.h"

#include <cctype>

#include <fmt/format.h>

#include "base/text.h"

namespace bexlune::ui::platform {

namespace {

// The mark of c, isolated left to right.
constexpr std::string_view kMarkOpen = "\u2066\u2039U+", kMarkClose = "\u203A\u2069";

void Mark(std::string& out, char32_t c) {
  out += kMarkOpen;
  out += fmt::format("{:04X}", uint32_t(c));
  out += kMarkClose;
}

bool Marked(char32_t c, bool keepLines) {
  return HiddenFormat(c) && !(keepLines && (c == '\n' || c == '\t' || c == '\r'));
}

// Whether the byte can start a character drawn as a mark: a control, or
// the lead byte of U+0080…U+07FF, U+1000…U+3FFF, U+F000…U+FFFF or a tag.
bool MayStartMark(unsigned char b) {
  return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xCD || b == 0xD8 || b == 0xE1 || b == 0xE2 || b == 0xE3 ||
         b == 0xEF || b == 0xF3;
}

}  // namespace

bool HiddenFormat(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // controls
  switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x034F:  // combining grapheme joiner
    case 0x061C:  // Arabic letter mark
    case 0x115F: case 0x1160:  // Hangul fillers
    case 0x180E:  // Mongolian vowel separator
    case 0x3164: case 0xFFA0:  // Hangul fillers
    case 0xFEFF:  // byte order mark, zero-width no-break space
      return true;
    default:
      break;
  }
  return (c >= 0x200B && c <= 0x200F) ||  // zero-width space, joiners, direction marks
         (c >= 0x2028 && c <= 0x202E) ||  // line and paragraph separators, embeddings, overrides
         (c >= 0x2060 && c <= 0x206F) ||  // word joiner, invisible operators, isolates, deprecated controls
         (c >= 0xFFF9 && c <= 0xFFFB) ||  // interlinear annotation
         (c >= 0xE0000 && c <= 0xE007F);  // tags
}

bool HasHiddenFormat(std::string_view text, bool keepLines) {
  for (size_t i = 0; i < text.size();) {
    if (!MayStartMark(static_cast<unsigned char>(text[i]))) {
      i++;
      continue;
    }
    if (Marked(NextUTF8(text, &i), keepLines)) return true;
  }
  return false;
}

std::string VisibleMarks(std::string_view text, bool keepLines, std::vector<ShownMark>& marks) {
  marks.clear();
  std::string out;
  out.reserve(text.size());
  size_t plain = 0;  // the start of the text not yet copied
  for (size_t i = 0; i < text.size();) {
    if (!MayStartMark(static_cast<unsigned char>(text[i]))) {
      i++;
      continue;
    }
    size_t at = i;
    char32_t c = NextUTF8(text, &i);
    if (!Marked(c, keepLines)) continue;
    out.append(text.substr(plain, at - plain));
    size_t shown = out.size();
    Mark(out, c);
    marks.push_back({at, i, shown, out.size()});
    plain = i;
  }
  out.append(text.substr(plain));
  return out;
}

std::string VisibleMarks(std::string_view text, bool keepLines) {
  thread_local std::vector<ShownMark> marks;
  return VisibleMarks(text, keepLines, marks);
}

std::string ExactText(std::string_view drawn) {
  // Every isolate in a drawn text is one the rules put there: the text's
  // own isolates are drawn as marks.
  std::string out;
  out.reserve(drawn.size());
  for (size_t i = 0; i < drawn.size();) {
    if (drawn.substr(i).starts_with(kMarkOpen)) {
      size_t from = i + kMarkOpen.size(), j = from;
      char32_t c = 0;
      while (j < drawn.size() && j - from < 6 && std::isxdigit(uint8_t(drawn[j]))) {
        c = c * 16 + char32_t(std::isdigit(uint8_t(drawn[j])) ? drawn[j] - '0' : (drawn[j] | 0x20) - 'a' + 10);
        j++;
      }
      if (j - from >= 4 && drawn.substr(j).starts_with(kMarkClose) && HiddenFormat(c)) {
        AppendUTF8(out, c);
        i = j + kMarkClose.size();
        continue;
      }
    }
    size_t at = i;
    char32_t c = NextUTF8(drawn, &i);
    if (c == 0x2066 || c == 0x2068 || c == 0x2069) continue;
    out.append(drawn.substr(at, i - at));
  }
  return out;
}

}  // namespace bexlune::ui::platform
