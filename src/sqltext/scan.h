#pragma once
// The token scanner shared by Lex, Split and LexLine: one token at a time,
// byte by byte, specialised per flavour at compile time. Internal to the
// package.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sqltext/lex.h"

namespace bexlune::sqltext::detail {

#define BEXLUNE_SQLTEXT_INLINE inline __attribute__((always_inline))

enum : uint8_t {
  kClassSpace = 1,
  kClassIdentStart = 2,
  kClassIdentPart = 4,
  kClassDigit = 8,
  kClassHex = 16,
};

struct CharClasses {
  uint8_t v[256];
};

constexpr CharClasses makeCharClasses() {
  CharClasses t{};
  for (int c = 0; c < 256; c++) {
    uint8_t v = 0;
    if ((c >= 9 && c <= 13) || c == ' ') v |= kClassSpace;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (letter || c == '_' || c >= 128) v |= kClassIdentStart | kClassIdentPart;
    if (digit) v |= kClassDigit | kClassIdentPart | kClassHex;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= kClassHex;
    t.v[c] = v;
  }
  return t;
}

inline constexpr CharClasses kCharClasses = makeCharClasses();

inline bool isSpace(unsigned char c) { return kCharClasses.v[c] & kClassSpace; }
inline bool isIdentStart(unsigned char c) { return kCharClasses.v[c] & kClassIdentStart; }
inline bool isIdentPart(unsigned char c) { return kCharClasses.v[c] & kClassIdentPart; }
inline bool isDigit(unsigned char c) { return kCharClasses.v[c] & kClassDigit; }
inline bool isHex(unsigned char c) { return kCharClasses.v[c] & kClassHex; }

// One scanned token: where it ends, its kind and whether it is left open.
struct Scanned {
  size_t end;
  Kind kind;
  bool open;
};

// The first b in s[from, n), or n. Most strings and comments are short:
// the first bytes are looked at 16 at a time before paying for a call.
BEXLUNE_SQLTEXT_INLINE size_t findByte(const unsigned char* s, size_t from, size_t n, unsigned char b) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(b));
  for (int k = 0; k < 4 && from + 16 <= n; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
    if (m != 0) return from + static_cast<size_t>(__builtin_ctz(m));
    from += 16;
  }
  if (n - from < 16) {
    for (; from < n; from++)
      if (s[from] == b) return from;
    return n;
  }
#else
  size_t near = from + 16 < n ? from + 16 : n;
  for (; from < near; from++)
    if (s[from] == b) return from;
  if (from >= n) return n;
#endif
  const void* p = std::memchr(s + from, b, n - from);
  return p ? static_cast<size_t>(static_cast<const unsigned char*>(p) - s) : n;
}

// The first a or b in s[from, n), or n.
BEXLUNE_SQLTEXT_INLINE size_t findEither(const unsigned char* s, size_t from, size_t n,
                                         unsigned char a, unsigned char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  for (; from + 16 <= n; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    if (m != 0) return from + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; from < n; from++)
    if (s[from] == a || s[from] == b) return from;
  return n;
}

// Block comment body from j at the given depth (at least 1 when resuming,
// 0 at a "/*"). Returns the end of the comment, or n with depth still above
// 0 when it does not close.
template <bool Nested>
inline size_t blockCommentFrom(const unsigned char* s, size_t n, size_t j, uint64_t& depth) {
  if constexpr (!Nested) {
    if (depth == 0) {
      if (n - j < 2 || s[j] != '/' || s[j + 1] != '*') return n;  // not reached by callers
      depth = 1;
      j += 2;
    }
    // Only "*/" matters once inside: each lowers the depth (which is 1
    // unless a line state says otherwise), so the first one ends the comment.
    while (n - j >= 2) {
      size_t k = findByte(s, j, n - 1, '*');
      if (k >= n - 1) break;
      if (s[k + 1] == '/') {
        j = k + 2;
        if (--depth == 0) return j;
        continue;
      }
      j = k + 1;
    }
    return n;
  } else {
    // Only '/' and '*' can make a mark: jump from one to the next.
    while (n - j >= 2) {
      j = findEither(s, j, n - 1, '/', '*');
      if (j >= n - 1) break;
      const unsigned char c = s[j];
      if (c == '/' && s[j + 1] == '*') {
        depth++;
        j += 2;
      } else if (c == '*' && s[j + 1] == '/') {
        depth--;
        j += 2;
        if (depth == 0) return j;
      } else {
        j++;
      }
    }
    return n;
  }
}

// A quoted run from j (just after the opening quote) up to a closing quote
// q that is not doubled. With Esc a backslash takes the next byte with it.
template <bool Esc>
BEXLUNE_SQLTEXT_INLINE size_t quotedFrom(const unsigned char* s, size_t n, size_t j, unsigned char q, bool& open) {
  for (;;) {
    size_t k;
    if constexpr (Esc) {
      k = findEither(s, j, n, q, '\\');
      if (k < n && s[k] == '\\') {
        if (k + 1 >= n) break;
        j = k + 2;
        continue;
      }
    } else {
      k = findByte(s, j, n, q);
    }
    if (k >= n) break;
    if (k + 1 < n && s[k + 1] == q) {
      j = k + 2;
      continue;
    }
    return k + 1;
  }
  open = true;
  return n;
}

// The end of a dollar-quoted text whose delimiter is delim[0, len), searched
// from j; n (and open) when the delimiter does not come again. Bodies hold
// few '$': finding the delimiter's first byte and comparing the rest there
// beats a general substring search, whose setup costs more than most bodies.
inline size_t dollarFrom(const unsigned char* s, size_t n, size_t j, const unsigned char* delim,
                         size_t len, bool& open) {
  if (len == 0 && j <= n) return j;
  while (j <= n && n - j >= len) {
    size_t k = findByte(s, j, n - len + 1, delim[0]);
    if (k > n - len) break;
    if (std::memcmp(s + k + 1, delim + 1, len - 1) == 0) return k + len;
    j = k + 1;
  }
  open = true;
  return n;
}

BEXLUNE_SQLTEXT_INLINE size_t lineCommentEnd(const unsigned char* s, size_t n, size_t i) {
  return findByte(s, i, n, '\n');
}

BEXLUNE_SQLTEXT_INLINE size_t numberEnd(const unsigned char* s, size_t n, size_t j) {
  if (s[j] == '0' && j + 1 < n && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
    j += 2;
    while (j < n && (isHex(s[j]) || s[j] == '_')) j++;
    return j;
  }
  while (j < n && (isDigit(s[j]) || s[j] == '_')) j++;
  if (j < n && s[j] == '.' && !(j + 1 < n && s[j + 1] == '.')) {
    j++;
    while (j < n && isDigit(s[j])) j++;
  }
  if (j < n && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < n && (s[k] == '+' || s[k] == '-')) k++;
    if (k < n && isDigit(s[k])) {
      while (k < n && isDigit(s[k])) k++;
      j = k;
    }
  }
  return j;
}

#if defined(__SSE2__)
// The identifier bytes among 16 (bit i for byte i), '$' too when Dollar.
template <bool Dollar>
BEXLUNE_SQLTEXT_INLINE unsigned identMask16(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
  const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  __m128i ok = _mm_or_si128(_mm_or_si128(isLetter, isDigit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  if constexpr (Dollar) ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('$')));
  // Bytes of 128 and more have their top bit set.
  return static_cast<unsigned>(_mm_movemask_epi8(ok) | _mm_movemask_epi8(v));
}
#endif

template <Flavor F>
BEXLUNE_SQLTEXT_INLINE size_t wordEnd(const unsigned char* s, size_t n, size_t j) {
  j++;
#if defined(__SSE2__)
  while (j + 16 <= n) {
    unsigned stop = ~identMask16<F == FlavorPostgres>(s + j) & 0xFFFFu;
    if (stop != 0) return j + static_cast<size_t>(__builtin_ctz(stop));
    j += 16;
  }
#endif
  if constexpr (F == FlavorPostgres) {
    while (j < n && (isIdentPart(s[j]) || s[j] == '$')) j++;
  } else {
    while (j < n && isIdentPart(s[j])) j++;
  }
  return j;
}

// Sign of a variable or named placeholder, then identifier bytes or '@'.
BEXLUNE_SQLTEXT_INLINE size_t paramEnd(const unsigned char* s, size_t n, size_t j) {
  while (j < n && (isIdentPart(s[j]) || s[j] == '@')) j++;
  return j;
}

// The token that starts at i (i < n).
template <Flavor F>
BEXLUNE_SQLTEXT_INLINE Scanned next(const unsigned char* s, size_t n, size_t i) {
  constexpr bool kMySQL = F == FlavorMySQL;
  constexpr bool kPostgres = F == FlavorPostgres;
  constexpr bool kSQLite = F == FlavorSQLite;
  const unsigned char c = s[i];
  bool open = false;
  // Fast paths for the commonest tokens: a word not followed by a quote
  // (which could make it a string prefix) and whitespace.
  const uint8_t cls = kCharClasses.v[c];
  if (cls & kClassIdentStart) {
    if (i + 1 >= n || s[i + 1] != '\'') return {wordEnd<F>(s, n, i), KindWord, false};
  } else if (cls & kClassSpace) {
    size_t j = i + 1;
    while (j < n && isSpace(s[j])) j++;
    return {j, KindSpace, false};
  }
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': {
      size_t j = i + 1;
      while (j < n && isSpace(s[j])) j++;
      return {j, KindSpace, false};
    }
    case '-':
      if (i + 1 < n && s[i + 1] == '-') {
        if (!kMySQL || i + 2 == n || isSpace(s[i + 2]))
          return {lineCommentEnd(s, n, i + 2), KindComment, false};
      }
      return {i + 1, KindPunct, false};
    case '#':
      if constexpr (kMySQL) return {lineCommentEnd(s, n, i + 1), KindComment, false};
      return {i + 1, KindPunct, false};
    case '/':
      if (i + 1 < n && s[i + 1] == '*') {
        uint64_t depth = 1;
        size_t e = blockCommentFrom<kPostgres>(s, n, i + 2, depth);
        return {e, KindComment, depth != 0};
      }
      return {i + 1, KindPunct, false};
    case '\'': {
      size_t e = quotedFrom<kMySQL>(s, n, i + 1, '\'', open);
      return {e, KindString, open};
    }
    case 'E':
    case 'e':
      if constexpr (kPostgres) {
        if (i + 1 < n && s[i + 1] == '\'') {
          size_t e = quotedFrom<true>(s, n, i + 2, '\'', open);
          return {e, KindString, open};
        }
      }
      return {wordEnd<F>(s, n, i), KindWord, false};
    case 'B':
    case 'b':
    case 'N':
    case 'n':
    case 'X':
    case 'x':
      if (i + 1 < n && s[i + 1] == '\'') {
        size_t e = quotedFrom<false>(s, n, i + 2, '\'', open);
        return {e, KindString, open};
      }
      return {wordEnd<F>(s, n, i), KindWord, false};
    case '"':
      if constexpr (kMySQL) {
        size_t e = quotedFrom<true>(s, n, i + 1, '"', open);
        return {e, KindString, open};
      } else {
        size_t e = quotedFrom<false>(s, n, i + 1, '"', open);
        return {e, KindQuotedIdent, open};
      }
    case '`':
      if constexpr (!kPostgres) {
        size_t e = quotedFrom<false>(s, n, i + 1, '`', open);
        return {e, KindQuotedIdent, open};
      }
      return {i + 1, KindPunct, false};
    case '[':
      if constexpr (kSQLite) {
        size_t k = findByte(s, i + 1, n, ']');
        if (k >= n) return {n, KindQuotedIdent, true};
        return {k + 1, KindQuotedIdent, false};
      }
      return {i + 1, KindPunct, false};
    case '$':
      if constexpr (kPostgres) {
        if (i + 1 < n && isDigit(s[i + 1])) {
          size_t j = i + 2;
          while (j < n && isDigit(s[j])) j++;
          return {j, KindParam, false};
        }
        size_t k = i + 1;
        if (k < n && isIdentStart(s[k])) {
          k++;
          while (k < n && isIdentPart(s[k])) k++;
        }
        if (k < n && s[k] == '$') {
          size_t e = dollarFrom(s, n, k + 1, s + i, k + 1 - i, open);
          return {e, KindString, open};
        }
      } else {
        if (i + 1 < n && isIdentStart(s[i + 1])) return {paramEnd(s, n, i + 1), KindParam, false};
      }
      return {i + 1, KindPunct, false};
    case '?':
      return {i + 1, KindParam, false};
    case ':':
      if constexpr (!kPostgres) {
        if (i + 1 < n && isIdentStart(s[i + 1])) return {paramEnd(s, n, i + 1), KindParam, false};
      }
      if (i + 1 < n && s[i + 1] == ':') return {i + 2, KindPunct, false};
      return {i + 1, KindPunct, false};
    case '@':
      if constexpr (!kPostgres) {
        if (i + 1 < n && isIdentStart(s[i + 1])) return {paramEnd(s, n, i + 1), KindParam, false};
      }
      if constexpr (kMySQL) {
        if (i + 1 < n && s[i + 1] == '@') {
          size_t j = i + 2;
          while (j < n && (isIdentPart(s[j]) || s[j] == '@')) j++;
          return {j, KindParam, false};
        }
      }
      return {i + 1, KindPunct, false};
    case '.':
      if (i + 1 < n && isDigit(s[i + 1])) return {numberEnd(s, n, i), KindNumber, false};
      return {i + 1, KindPunct, false};
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return {numberEnd(s, n, i), KindNumber, false};
    default:
      if (isIdentStart(c)) return {wordEnd<F>(s, n, i), KindWord, false};
      return {i + 1, KindPunct, false};
  }
}

// Block classification for Lex: the bytes of 64 at once, one bit each.
//   word:    identifier bytes ('$' too in PostgreSQL), which run together
//   space:   whitespace, which runs together
//   special: bytes whose token needs the rules above: quotes, and the bytes
//            that only sometimes start a longer token ('-' before '-', '/'
//            before '*', '.' before a digit, ':' before ':' or a name)
//   lead:    identifier bytes that cannot start a word (digits, and '$' in
//            PostgreSQL): a run that starts with one needs the rules too
// Every other byte is a token of one byte: punctuation, or '?'. The byte
// after the block does not matter: a token that starts at the block's last
// byte may run on, so it is never written from the masks of that block.
struct BlockMasks {
  uint64_t word;
  uint64_t space;
  uint64_t special;
  uint64_t lead;
};

// The bytes that are special whatever follows them.
template <Flavor F>
constexpr bool isHardSpecial(unsigned char c) {
  switch (c) {
    case '\'':
    case '"':
      return true;
    case '`':
    case '@':
    case '$':  // part of a word in PostgreSQL
      return F != FlavorPostgres;
    case '#':
      return F == FlavorMySQL;
    case '[':
      return F == FlavorSQLite;
    default:
      return false;
  }
}

// The kind of a one-byte token, or of the run a byte starts, for the bytes
// that are neither special nor lead bytes.
struct RunKinds {
  Kind v[256];
};

constexpr RunKinds makeRunKinds() {
  RunKinds t{};
  for (int c = 0; c < 256; c++) {
    const uint8_t cls = kCharClasses.v[c];
    t.v[c] = (cls & kClassIdentPart) ? KindWord : (cls & kClassSpace) ? KindSpace : c == '?' ? KindParam : KindPunct;
  }
  return t;
}

inline constexpr RunKinds kRunKinds = makeRunKinds();

// The masks of single bytes a block's classification starts from.
struct ByteMasks {
  uint64_t word, space, hard, lead, digit, dot, minus, slash, star, colon;
};

template <Flavor F>
BEXLUNE_SQLTEXT_INLINE BlockMasks combineMasks(const ByteMasks& b) {
  uint64_t special = b.hard | (b.dot & (b.digit >> 1)) | (b.minus & (b.minus >> 1)) |
                     (b.slash & (b.star >> 1));
  if constexpr (F == FlavorPostgres) {
    special |= b.colon & (b.colon >> 1);
  } else {
    const uint64_t nameStart = b.word & ~b.digit;
    special |= b.colon & ((b.colon >> 1) | (nameStart >> 1));
  }
  return BlockMasks{b.word, b.space, special, b.lead};
}

#if defined(__SSE2__)
BEXLUNE_SQLTEXT_INLINE __m128i inRange(__m128i v, char lo, char span) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(span)), d);
}

template <Flavor F>
BEXLUNE_SQLTEXT_INLINE BlockMasks classifyBlock(const unsigned char* p) {
  ByteMasks m{};
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i hard = _mm_or_si128(is('\''), is('"'));
    if constexpr (F != FlavorPostgres) hard = _mm_or_si128(hard, _mm_or_si128(_mm_or_si128(is('`'), is('@')), is('$')));
    if constexpr (F == FlavorMySQL) hard = _mm_or_si128(hard, is('#'));
    if constexpr (F == FlavorSQLite) hard = _mm_or_si128(hard, is('['));
    const __m128i letter = inRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25);
    const __m128i digit = inRange(v, '0', 9);
    __m128i lead = digit;
    if constexpr (F == FlavorPostgres) lead = _mm_or_si128(lead, is('$'));
    const __m128i word = _mm_or_si128(_mm_or_si128(letter, lead), is('_'));
    const __m128i space = _mm_or_si128(is(' '), inRange(v, 9, 4));
    const unsigned shift = 16 * static_cast<unsigned>(k);
    auto bits = [&](__m128i x) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << shift;
    };
    // Bytes of 128 and more have their top bit set and are identifier bytes.
    m.word |= bits(word) | bits(v);
    m.space |= bits(space);
    m.hard |= bits(hard);
    m.lead |= bits(lead);
    m.digit |= bits(digit);
    m.dot |= bits(is('.'));
    m.minus |= bits(is('-'));
    m.slash |= bits(is('/'));
    m.star |= bits(is('*'));
    m.colon |= bits(is(':'));
  }
  return combineMasks<F>(m);
}
#else
template <Flavor F>
inline BlockMasks classifyBlock(const unsigned char* p) {
  ByteMasks m{};
  for (unsigned k = 0; k < 64; k++) {
    const unsigned char c = p[k];
    const uint64_t bit = uint64_t{1} << k;
    const bool lead = isDigit(c) || (F == FlavorPostgres && c == '$');
    if (isIdentPart(c) || lead) m.word |= bit;
    if (isSpace(c)) m.space |= bit;
    if (isHardSpecial<F>(c)) m.hard |= bit;
    if (lead) m.lead |= bit;
    if (isDigit(c)) m.digit |= bit;
    if (c == '.') m.dot |= bit;
    if (c == '-') m.minus |= bit;
    if (c == '/') m.slash |= bit;
    if (c == '*') m.star |= bit;
    if (c == ':') m.colon |= bit;
  }
  return combineMasks<F>(m);
}
#endif

// Split's stop bytes among p[0, 64) (p[64] must be readable): ';' or,
// in MySQL, the delimiter's first byte (first), quotes, "--", "/*", and
// per flavour '$' and parentheses (PostgreSQL), '`' and '#' (MySQL), '`'
// and '[' (SQLite).
template <Flavor F>
inline uint64_t stopMask(const unsigned char* p, unsigned char first) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
    auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    __m128i m = _mm_or_si128(is(v, static_cast<char>(first)),
                             _mm_or_si128(is(v, '\''), is(v, '"')));
    m = _mm_or_si128(m, _mm_and_si128(is(v, '-'), is(w, '-')));
    m = _mm_or_si128(m, _mm_and_si128(is(v, '/'), is(w, '*')));
    if constexpr (F == FlavorPostgres)
      m = _mm_or_si128(m, _mm_or_si128(is(v, '$'), _mm_or_si128(is(v, '('), is(v, ')'))));
    if constexpr (F == FlavorMySQL) m = _mm_or_si128(m, _mm_or_si128(is(v, '`'), is(v, '#')));
    if constexpr (F == FlavorSQLite) m = _mm_or_si128(m, _mm_or_si128(is(v, '`'), is(v, '[')));
    mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
  }
#else
  for (unsigned k = 0; k < 64; k++) {
    const unsigned char c = p[k];
    bool stop = c == first || c == '\'' || c == '"' || (c == '-' && p[k + 1] == '-') ||
                (c == '/' && p[k + 1] == '*');
    if constexpr (F == FlavorPostgres) stop = stop || c == '$' || c == '(' || c == ')';
    if constexpr (F == FlavorMySQL) stop = stop || c == '`' || c == '#';
    if constexpr (F == FlavorSQLite) stop = stop || c == '`' || c == '[';
    if (stop) mask |= uint64_t{1} << k;
  }
#endif
  return mask;
}

// The depth a block comment starting at s[0] ("/*") has at the end of s.
inline uint64_t blockCommentDepth(Flavor flavor, const unsigned char* s, size_t n) {
  uint64_t depth = 1;
  if (flavor == FlavorPostgres)
    blockCommentFrom<true>(s, n, 2, depth);
  else
    blockCommentFrom<false>(s, n, 2, depth);
  return depth;
}

// Lexing one token at a time through the rules, without the block masks.
// Lex must give the same tokens; tests compare the two.
std::vector<Token> LexEveryToken(Flavor flavor, std::string_view text);

// Split without skipping ahead: every token of the text is lexed and looked
// at. Split must give the same statements; tests compare the two.
std::vector<Statement> SplitEveryToken(Flavor flavor, std::string_view text);

}  // namespace bexlune::sqltext::detail
