#include "ui/kit/names.h"

#include "base/text.h"

namespace bexlune::ui::kit {

namespace {

constexpr std::string_view kIsolate = "\u2068";      // FIRST STRONG ISOLATE
constexpr std::string_view kPop = "\u2069";          // POP DIRECTIONAL ISOLATE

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

}  // namespace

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
        char32_t cp = NextUTF8(sql, &k);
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

}  // namespace bexlune::ui::kit
