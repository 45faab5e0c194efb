#include "ui/kit/names.h"

#include <cctype>

#include <fmt/format.h>

namespace bexlune::ui::kit {

namespace {

constexpr std::string_view kIsolate = "\u2068";      // FIRST STRONG ISOLATE
constexpr std::string_view kLeftIsolate = "\u2066";  // LEFT-TO-RIGHT ISOLATE
constexpr std::string_view kPop = "\u2069";          // POP DIRECTIONAL ISOLATE

// The code point at text[*i] (U+FFFD for a byte that starts none), and
// *i moved past it.
char32_t next(std::string_view text, size_t* i) {
  auto b = [&](size_t k) { return uint8_t(text[k]); };
  uint8_t c = b(*i);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || *i + size_t(len) > text.size()) {
    (*i)++;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < len; k++) {
    if ((b(*i + size_t(k)) & 0xC0) != 0x80) {
      (*i)++;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(*i + size_t(k)) & 0x3F);
  }
  *i += size_t(len);
  return cp;
}

void mark(std::string& out, char32_t c) {
  out += kLeftIsolate;
  out += fmt::format("\u2039U+{:04X}\u203A", uint32_t(c));
  out += kPop;
}

bool asciiWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Appends text[from, to) with its marks, isolated when it holds anything
// outside ASCII.
void piece(std::string& out, std::string_view text, bool keepLines) {
  bool plain = true;
  for (char c : text) plain = plain && uint8_t(c) < 0x80;
  if (plain) {
    out += VisibleMarks(text, keepLines);
    return;
  }
  out += kIsolate;
  out += VisibleMarks(text, keepLines);
  out += kPop;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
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

std::string VisibleMarks(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = next(text, &i);
    if (HiddenFormat(c) && !(keepLines && (c == '\n' || c == '\t' || c == '\r'))) {
      mark(out, c);
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

std::string ShownName(std::string_view name) {
  // Printable ASCII reorders nothing and hides nothing: it stays as it is.
  bool plain = true;
  for (char c : name) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) return std::string(name);
  std::string out;
  out.reserve(name.size() + 6);
  out += kIsolate;
  out += VisibleMarks(name);
  out += kPop;
  return out;
}

std::string ShownNameIn(std::string_view text, std::string_view name) {
  std::string shown = ShownName(name);
  if (name.empty() || shown == name) return std::string(text);
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(name, from)) != std::string_view::npos; from = at + name.size()) {
    out.append(text.substr(from, at - from));
    out += shown;
  }
  out.append(text.substr(from));
  return out;
}

std::string ShownSQL(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted name or a string: its quotes, its content isolated; a
      // doubled quote stays inside.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c && j + 1 < n && sql[j + 1] == c) {
          j += 2;
        } else if (sql[j] == c) {
          break;
        } else {
          j++;
        }
      }
      out += c;
      piece(out, sql.substr(i + 1, j - i - 1), true);
      if (j < n) out += c;
      i = j < n ? j + 1 : n;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      if (j == std::string_view::npos) j = n;
      piece(out, sql.substr(i, j - i), false);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string_view::npos ? n : j + 2;
      piece(out, sql.substr(i, j - i), true);
      i = j;
    } else if (asciiWord(c) || uint8_t(c) >= 0x80) {
      // A word: letters of any script, digits and underscores; the
      // characters drawn as marks end it.
      size_t j = i;
      while (j < n) {
        if (asciiWord(sql[j])) {
          j++;
          continue;
        }
        if (uint8_t(sql[j]) < 0x80) break;
        size_t k = j;
        char32_t cp = next(sql, &k);
        if (HiddenFormat(cp) && j > i) break;
        j = k;
        if (HiddenFormat(cp)) break;
      }
      piece(out, sql.substr(i, j - i), false);
      i = j;
    } else {
      out += VisibleMarks(sql.substr(i, 1), true);
      i++;
    }
  }
  return out;
}

std::string ExactText(std::string_view drawn) {
  // Every isolate in a drawn text is one the rule put there: the text's
  // own isolates are drawn as marks.
  constexpr std::string_view open = "\u2066\u2039U+", close = "\u203A\u2069";
  std::string out;
  out.reserve(drawn.size());
  for (size_t i = 0; i < drawn.size();) {
    if (drawn.substr(i).starts_with(open)) {
      size_t from = i + open.size(), j = from;
      char32_t c = 0;
      while (j < drawn.size() && j - from < 6 && std::isxdigit(uint8_t(drawn[j]))) {
        c = c * 16 + char32_t(std::isdigit(uint8_t(drawn[j])) ? drawn[j] - '0' : (drawn[j] | 0x20) - 'a' + 10);
        j++;
      }
      if (j - from >= 4 && drawn.substr(j).starts_with(close) && HiddenFormat(c)) {
        append(out, c);
        i = j + close.size();
        continue;
      }
    }
    size_t at = i;
    char32_t c = next(drawn, &i);
    if (c == 0x2066 || c == 0x2068 || c == 0x2069) continue;
    out.append(drawn.substr(at, i - at));
  }
  return out;
}

}  // namespace bexlune::ui::kit
