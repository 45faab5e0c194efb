#pragma once
// Small text helpers used throughout: UTF-8 handling and Go-compatible
// formatting of durations and numbers where messages show them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bexlune {

// Decodes one well-formed UTF-8 sequence at the start of s. Returns its
// length in bytes (1..4) and stores the code point, or 0 when s is empty or
// starts with an invalid or incomplete sequence.
size_t DecodeUTF8(std::string_view s, char32_t* cp);

// U+FFFD, what an invalid byte reads as.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Every walk over UTF-8 text steps with NextUTF8, so the whole program
// reads invalid bytes one way: a byte that does not start a well-formed
// sequence (a stray continuation byte, a byte that is never UTF-8, an
// overlong form, a surrogate, a value past U+10FFFF, a sequence cut short)
// reads as one U+FFFD and is stepped over alone, and reading goes on at
// the next byte. Returns the scalar value at s[*i] (*i < s.size()) and
// moves *i past it. Counts and cuts by characters go through
// CountCodePoints and CodePointOffset below, which step with it.
//
// Where bytes are tested by hand instead:
// - moving an offset over continuation bytes to a character's first byte,
//   back or on (the editor's buffer and caret, layout and line pieces, long
//   texts, a copied text's last character): back is a step NextUTF8 does not
//   take, and the editor's steps on pair with its steps back;
// - the accessibility module (ui/platform/atspi) links none of the
//   program's libraries, so it counts and steps on its own;
// - a script's cell text (core/jsrun) comes from the engine with each lone
//   surrogate as three bytes that become one U+FFFD: its cut counts the
//   characters the text will have once they are replaced.
inline char32_t NextUTF8(std::string_view s, size_t* i) {
  const unsigned char b = static_cast<unsigned char>(s[*i]);
  if (b < 0x80) {
    ++*i;
    return b;
  }
  char32_t cp = 0;
  const size_t n = DecodeUTF8(s.substr(*i), &cp);
  if (n == 0) {
    ++*i;
    return kReplacementChar;
  }
  *i += n;
  return cp;
}

// Appends the UTF-8 encoding of cp.
void AppendUTF8(std::string& out, char32_t cp);

// True when s is entirely well-formed UTF-8.
bool ValidUTF8(std::string_view s);

// s with each invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// The longest prefix of s of at most maxBytes bytes that does not end inside
// a multi-byte character.
std::string_view TruncateUTF8(std::string_view s, size_t maxBytes);

// A text as one line for display, and whether it changed: a text of at
// most maxChars bytes without control characters is returned unchanged;
// otherwise each line break (CR LF, CR or LF) becomes "↵", a tab a
// space, other control characters and invalid bytes U+FFFD, and after
// maxChars characters "…" ends it.
std::pair<std::string, bool> OneLineText(std::string_view text, int maxChars = 200);

// The number of code points NextUTF8 reads in s (an invalid byte counts
// one).
size_t CountCodePoints(std::string_view s);
// The byte offset of code point number k (from 0) of s as NextUTF8 steps;
// s.size() when s is shorter.
size_t CodePointOffset(std::string_view s, size_t k);

// Go's time.Duration.String(): "1.5s", "250ms", "2m30s", "1h0m0s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Go's %v for a float64 (strconv.FormatFloat(f, 'g', -1, 64) with the
// exponent thresholds of %v: exponent form below 1e-4 and from 1e21).
std::string FormatFloat(double f);

// Lower- and upper-case ASCII copies.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
std::string_view TrimSpace(std::string_view s);
// TrimSpace for text pasted from elsewhere: also removes Unicode's white
// space (no-break spaces, em spaces, line separators and the like).
std::string_view TrimUnicodeSpace(std::string_view s);
// Whether c is white space in Unicode's sense (Go's unicode.IsSpace).
bool IsUnicodeSpace(char32_t c);

// The parts with sep between each two (Go's strings.Join).
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Replaces every from in s by to, left to right, never inside a
// replacement; an empty from changes nothing.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to);

// URL-safe Base64 without padding ("-" and "_", no "="), and its reading;
// nullopt for a character outside the alphabet or a lone last character.
std::string EncodeBase64URL(std::string_view bytes);
std::optional<std::string> DecodeBase64URL(std::string_view text);

}  // namespace bexlune
