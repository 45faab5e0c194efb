/*
 * Maps and compares case, squeezes or splits white space, and shortens UTF-8 text. The case
 * functions hand pure ASCII input to byte-wise helpers and turn other text into ICU strings first.
 * The scanning functions step by code point through next, so cuts and splits fall between
 * characters.
 */
#include "core/ai/fold.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace bexlune::ai {

namespace {

bool ascii(std::string_view s) {
  // Plain char may be signed, and bytes from 0x80 up would then be negative and pass the test.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

icu::UnicodeString fromUTF8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// The next code point of s at i and its length in bytes.
size_t next(std::string_view s, size_t i, char32_t* c) {
  size_t j = i;
  *c = NextUTF8(s, &j);
  return j - i;
}

}  // namespace

std::string Lower(std::string_view s) {
  if (ascii(s)) return ToLowerASCII(s);
  std::string out;
  fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string Upper(std::string_view s) {
  if (ascii(s)) return ToUpperASCII(s);
  std::string out;
  fromUTF8(s).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Both sides must be ASCII for the short cut, since the Kelvin sign folds to a plain k.
  if (ascii(a) && ascii(b)) return EqualFoldASCII(a, b);
  return fromUTF8(a).foldCase() == fromUTF8(b).foldCase();
}

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t n = next(s, i, &c);
    if (IsUnicodeSpace(c)) {
      space = true;
    } else {
      // A run is written only when a later character turns up, which drops trailing space; the
      // empty check drops leading space.
      if (space && !out.empty()) out += ' ';
      space = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string cutRunes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);  // bytes bound characters
  size_t count = 0, keep = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t len = next(s, i, &c);
    count++;
    if (count == n) keep = i;  // where the n-th character starts
    i += len;
    // Only a character past the n-th proves the text too long: "héllo" with n = 4 has keep = 4 and
    // gives "hél…", while "ééé" (6 bytes) is returned whole.
    if (count > n) return std::string(s.substr(0, keep)) + "…";
  }
  return std::string(s);
}

// The views point into s, so its bytes must outlive them; start is npos between words.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t n = next(s, i, &c);
    if (IsUnicodeSpace(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view Trim(std::string_view s) { return TrimUnicodeSpace(s); }

}  // namespace bexlune::ai
