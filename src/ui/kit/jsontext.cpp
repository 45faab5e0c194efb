#include "ui/kit/jsontext.h"

#include <algorithm>
#include <vector>

namespace bexlune::ui::kit {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One pass over the text that checks the grammar and, when out is given,
// writes the indented form. Iterative: nesting depth costs memory, never
// stack.
bool scan(std::string_view s, std::string* out) {
  size_t i = 0, n = s.size();
  // Indenting only: deeper than the limit, or grown past the budget, the
  // text is not laid out at all.
  const size_t budget = n * IndentGrowth + IndentSlack;
  auto skip = [&] {
    while (i < n && blank(s[i])) i++;
  };
  auto newline = [&](size_t depth) {
    out->push_back('\n');
    out->append(depth * 2, ' ');
    return out->size() <= budget;
  };
  // A string at s[i] == '"': steps past its closing quote.
  auto str = [&] {
    i++;
    while (i < n && s[i] != '"') {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x20) return false;
      if (b == '\\') {
        if (++i >= n) return false;
        char e = s[i];
        if (e == 'u') {
          if (i + 4 >= n || !hex(s[i + 1]) || !hex(s[i + 2]) || !hex(s[i + 3]) || !hex(s[i + 4])) return false;
          i += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
      }
      i++;
    }
    if (i >= n) return false;
    i++;
    return true;
  };
  // The containers open around the value being read: '{' or '['.
  std::vector<char> stack;
  skip();
  for (;;) {
    // A value.
    if (i >= n) return false;
    char c = s[i];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      i++;
      skip();
      if (i < n && s[i] == close) {
        i++;
        if (out) {
          out->push_back(c);
          out->push_back(close);
        }
      } else {
        stack.push_back(c);
        if (out) {
          if (stack.size() > IndentDepthLimit) return false;
          out->push_back(c);
          if (!newline(stack.size())) return false;
        }
        if (c == '{') {
          // The first key.
          if (i >= n || s[i] != '"') return false;
          goto key;
        }
        continue;
      }
    } else if (c == '"') {
      size_t start = i;
      if (!str()) return false;
      if (out) out->append(s.substr(start, i - start));
    } else if (c == '-' || digit(c)) {
      size_t start = i;
      if (s[i] == '-') i++;
      if (i >= n || !digit(s[i])) return false;
      if (s[i] == '0') {
        i++;
      } else {
        while (i < n && digit(s[i])) i++;
      }
      if (i < n && s[i] == '.') {
        i++;
        if (i >= n || !digit(s[i])) return false;
        while (i < n && digit(s[i])) i++;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        if (i >= n || !digit(s[i])) return false;
        while (i < n && digit(s[i])) i++;
      }
      if (out) out->append(s.substr(start, i - start));
    } else {
      std::string_view word;
      for (std::string_view w : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (s.substr(i, w.size()) == w) word = w;
      }
      if (word.empty()) return false;
      i += word.size();
      if (out) out->append(word);
    }

    // After a value: a comma, a closing bracket, or the end.
    for (;;) {
      skip();
      if (stack.empty()) return i == n;
      if (i >= n) return false;
      char top = stack.back();
      char close = top == '{' ? '}' : ']';
      if (s[i] == close) {
        i++;
        stack.pop_back();
        if (out) {
          if (!newline(stack.size())) return false;
          out->push_back(close);
        }
        continue;
      }
      if (s[i] != ',') return false;
      i++;
      skip();
      if (out) {
        out->push_back(',');
        if (!newline(stack.size())) return false;
      }
      if (top == '[') break;
      if (i >= n || s[i] != '"') return false;
      goto key;
    }
    continue;

  key:
    // A key at s[i] == '"', then ':' and the member's value.
    {
      size_t start = i;
      if (!str()) return false;
      if (out) {
        out->append(s.substr(start, i - start));
        out->append(": ");
      }
      skip();
      if (i >= n || s[i] != ':') return false;
      i++;
      skip();
    }
  }
}

}  // namespace

bool ValidJSON(std::string_view text) { return scan(text, nullptr); }

std::optional<std::string> IndentJSON(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size() + text.size() / 4 + 64, text.size() * IndentGrowth + IndentSlack));
  if (!scan(text, &out)) return std::nullopt;
  return out;
}

}  // namespace bexlune::ui::kit
