/*
 * Decodes, checks, cuts and trims UTF-8 text, prints durations and floats as Go does, and covers
 * ASCII case, joining, replacing and unpadded Base64. DecodeUTF8 is the one judge of what is well
 * formed: the code that checks, repairs, counts, cuts or trims Unicode space asks it, directly or
 * through NextUTF8 from the header, and takes 0 to mean that no character starts there. No state
 * is kept between calls. A returned string_view is a part of the caller's bytes and lives only as
 * long as they do.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bexlune {

// On a 0 return *cp keeps its old value, since it is written only once a sequence has passed every
// check. For the bytes E2 82 AC, v goes from 2 to 0x82 to 0x20AC and the answer is 3.
size_t DecodeUTF8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  char32_t v;
  char32_t min;
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms of ASCII, and 0xf5 and up would pass
  // U+10FFFF, so the ranges leave them out.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2; v = c & 0x1f; min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3; v = c & 0x0f; min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4; v = c & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3f);
  }
  // min catches the overlong forms that the lead byte lets through: E0 80 AF gives v = 0x2f, below
  // 0x800.
  if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return n;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = DecodeUTF8(s.substr(i), &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = DecodeUTF8(s.substr(i), &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// The number of ASCII bytes from s[i] on, read eight at a time (texts of
// megabytes are mostly ASCII).
size_t asciiRun(std::string_view s, size_t i) {
  size_t from = i;
  while (i + 8 <= s.size()) {
    // memcpy reads the word at any alignment, and the mask tests the top bit of all eight bytes,
    // so byte order does not matter. A word with a non-ASCII byte is left to the loop below, which
    // takes its leading ASCII bytes singly.
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - from;
}

}  // namespace

size_t CountCodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t run = asciiRun(s, i);
    i += run;
    n += run;
    if (i < s.size()) {
      NextUTF8(s, &i);
      ++n;
    }
  }
  return n;
}

size_t CodePointOffset(std::string_view s, size_t k) {
  size_t i = 0;
  for (size_t n = 0; n < k && i < s.size(); ++n) NextUTF8(s, &i);
  return i;
}

std::string_view TruncateUTF8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the character that
  // straddles the cut; keep it only if it ends exactly at the cut.
  size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && end - start < 4) --start;
  if (start == end) return s.substr(0, end);
  // s[start] may be a lead byte whose sequence crosses the cut.
  char32_t cp;
  // For "aé€" and maxBytes 2, start steps back from 2 to 1 and finds "é", 2 bytes long; 1 + 2 is
  // past the cut, so only "a" is kept.
  size_t n = DecodeUTF8(s.substr(start), &cp);
  if (n != 0 && start + n <= end) return s.substr(0, end);
  // Still on a continuation byte after four steps back, or at the start of s: these bytes are
  // strays that belong to no character, so they are cut right at the limit.
  if (n == 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) return s.substr(0, end);
  return s.substr(0, start);
}

namespace {

// Formats v/10^prec with trailing zeros (and a bare point) removed into buf
// ending at w; returns the new start. Mirrors Go's fmtFrac.
int fmtFrac(char* buf, int w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int fmtInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

}  // namespace

// Builds the text backwards from the end of buf, the unit first and the sign last. The longest
// result, "-2562047h47m16.854775808s", has 25 bytes and fits.
std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof(buf);
  int64_t n = d.count();
  uint64_t u = static_cast<uint64_t>(n);
  bool neg = n < 0;
  // Negated as unsigned: the lowest int64_t has no positive counterpart, but its magnitude 2^63
  // fits in u.
  if (neg) u = -u;
  if (u < 1000000000ULL) {
    int prec = 0;
    w--;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[w] = 's';
      w--;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µs" is two bytes in UTF-8.
      buf[w] = 's';
      w -= 2;
      buf[w] = static_cast<char>(0xc2);
      buf[w + 1] = static_cast<char>(0xb5);
    } else {
      prec = 6;
      buf[w] = 's';
      w--;
      buf[w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    w--;
    buf[w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    // u counts whole minutes here. Once a larger unit is printed the smaller ones are too, even
    // when 0, so one hour reads "1h0m0s".
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

std::string FormatFloat(double f) {
  // NaN and the infinities must go first: to_chars gives them no exponent, and the layout below
  // relies on finding one.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Shortest round-trip digits in scientific form, then laid out as Go's
  // %v does.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof(sci), f, std::chars_format::scientific);
  std::string_view s(sci, r.ptr - sci);
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  size_t epos = s.find('e');
  std::string mant(s.substr(0, epos));
  int exp = std::atoi(std::string(s.substr(epos + 1)).c_str());
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out;
  if (neg) out.push_back('-');
  if (exp < -4 || exp >= 21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int ae = exp < 0 ? -exp : exp;
    if (ae < 10) out.push_back('0');
    out += std::to_string(ae);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  // For 123456.789 the digits are 123456789 and exp is 5, so six of them go before the point; 1e20
  // has one digit and gets twenty zeros.
  size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out.push_back('.');
    out.append(digits, intLen);
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// from and to must not point into s, which changes under them during the loop.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // find would match an empty from at every position, and the loop would not end.
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

namespace {

bool unicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white-space character that ends s, or 0.
size_t spaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 4 && n <= s.size(); n++) {
    char32_t c = 0;
    // Tries suffixes from the shortest. One that begins inside a character starts with a
    // continuation byte and decodes to 0, so the first match is the whole last character; E2 80 83
    // matches at n = 3.
    if (DecodeUTF8(s.substr(s.size() - n), &c) == n) return unicodeSpace(c) ? n : 0;
  }
  return 0;
}

}  // namespace

bool IsUnicodeSpace(char32_t c) { return unicodeSpace(c); }

std::string_view TrimUnicodeSpace(std::string_view s) {
  for (;;) {
    char32_t c = 0;
    size_t n = DecodeUTF8(s, &c);
    if (n == 0 || !unicodeSpace(c)) break;
    s.remove_prefix(n);
  }
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

namespace {
constexpr std::string_view kBase64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64URL[(acc >> bits) & 63];
    }
  }
  // The last 2 or 4 bits are filled up with zeros below: "f" (0x66) gives 25, "Z", and then its
  // last bits 10 become 100000, which is 32, "g".
  if (bits > 0) out += kBase64URL[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> DecodeBase64URL(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    size_t v = kBase64URL.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Groups of two, three or four characters leave 4, 2 or 0 bits over; six mean a lone last
  // character, too few bits for a byte.
  if (bits >= 6) return std::nullopt;
  return out;
}

std::pair<std::string, bool> OneLineText(std::string_view text, int maxChars) {
  // This path counts bytes, which are never fewer than the characters, and leaves invalid bytes as
  // they are.
  if (text.size() <= static_cast<size_t>(maxChars)) {
    bool plain = true;
    for (unsigned char c : text)
      if (c < 0x20 || c == 0x7F) {
        plain = false;
        break;
      }
    if (plain) return {std::string(text), false};
  }
  std::string out;
  out.reserve(std::min(text.size(), size_t(maxChars) * 4) + 3);
  int written = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Tested only while text remains, so a text of exactly maxChars characters gets no ellipsis.
    if (written == maxChars) {
      out.append("\u2026");
      break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.append("\u21b5");
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\n') {
      out.append("\u21b5");
      ++i;
    } else if (c == '\t') {
      out.push_back(' ');
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out.append("\ufffd");
      ++i;
    } else {
      char32_t cp;
      size_t len = DecodeUTF8(text.substr(i), &cp);
      if (len == 0) {
        out.append("\ufffd");
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
    }
    ++written;
  }
  return {std::move(out), true};
}

}  // namespace bexlune
