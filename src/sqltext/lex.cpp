#include "sqltext/lex.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "sqltext/scan.h"

namespace bexlune::sqltext {

using detail::isSpace;
using detail::Scanned;

namespace {

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Tokens go straight into the caller's vector, one at a time: lists of
// large scripts outgrow the caches, and stores spread over the scan keep
// the memory busy while lexing goes on, where copies of batches would
// stall it in bursts.
class TokenWriter {
 public:
  explicit TokenWriter(std::vector<Token>& out) : out_(out) {}

  BEXLUNE_SQLTEXT_INLINE void put(size_t start, size_t end, Kind kind, bool open = false) {
    out_.push_back(Token{static_cast<int64_t>(start), static_cast<int64_t>(end), kind, open});
  }

  // The tokens that start at the set bits of starts below bit until, each
  // ending where the next set bit is (there always is one at or after
  // until); the kind comes from the block byte p[bit]; offsets are relative
  // to base. (Counting the bits instead would cost a call on processors
  // the build does not assume a popcount instruction for.)
  BEXLUNE_SQLTEXT_INLINE void runs(const unsigned char* p, size_t base, uint64_t starts,
                                   unsigned until) {
    unsigned a = static_cast<unsigned>(__builtin_ctzll(starts));
    while (a < until) {
      starts &= starts - 1;
      const unsigned next = static_cast<unsigned>(__builtin_ctzll(starts));
      put(base + a, base + next, detail::kRunKinds.v[p[a]]);
      a = next;
    }
  }

 private:
  std::vector<Token>& out_;
};

// The reference lexer: one token at a time through the rules. Lex must give
// the same tokens; tests compare the two.
template <Flavor F>
void lexEveryToken(const unsigned char* s, size_t n, size_t i, std::vector<Token>& out) {
  while (i < n) {
    Scanned t = detail::next<F>(s, n, i);
    out.push_back(Token{static_cast<int64_t>(i), static_cast<int64_t>(t.end), t.kind, t.open});
    i = t.end;
  }
}

// Lexing a block of 64 bytes at a time. The byte masks of a block give the
// start of every word, run of whitespace and one-byte token at once; those
// tokens are written straight from the bits. A token that starts with a
// special byte (or a lead byte, or a word that may prefix a string) goes
// through the rules, and the block goes on after it when it ends inside.
// Less than a block at the end is lexed token by token.
template <Flavor F>
void lexFrom(const unsigned char* s, size_t n, size_t i, std::vector<Token>& out) {
  using detail::kRunKinds;
  TokenWriter w(out);
  while (i < n) {
    const size_t b = i;
    const unsigned char* p = s + b;
    if (n - b < 64) {
      // Less than a block left (most editor lines): token by token.
      while (i < n) {
        Scanned t = detail::next<F>(s, n, i);
        w.put(i, t.end, t.kind, t.open);
        i = t.end;
        // Most tokens are followed by one space: take it here rather than
        // through the dispatch of the rules.
        if (i + 1 < n && s[i] == ' ' && !isSpace(s[i + 1])) {
          w.put(i, i + 1, KindSpace);
          i++;
        }
      }
      break;
    }
    const detail::BlockMasks m = detail::classifyBlock<F>(p);
    const uint64_t ones = m.word | m.space;
    uint64_t starts = (m.word & ~(m.word << 1)) | (m.space & ~(m.space << 1)) | ~ones | 1;
    uint64_t rules = m.special | (starts & m.lead);
    unsigned cur = 0;  // the block's next token; all before it are written
    for (;;) {
      const uint64_t from = ~uint64_t{0} << cur;
      const uint64_t live = starts & from;
      const uint64_t ruled = rules & from;
      if (ruled == 0) {
        // Nothing needs the rules up to the end of the block: write every
        // token but the last, which may run on into the next block.
        const unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(live));
        if (last == cur) {
          // One token fills the rest of the block.
          const size_t at = b + cur;
          Scanned t = detail::next<F>(s, n, at);
          w.put(at, t.end, t.kind, t.open);
          i = t.end;
          break;
        }
        w.runs(p, b, live, last);
        i = b + last;
        break;
      }
      const unsigned lim = static_cast<unsigned>(__builtin_ctzll(ruled));
      size_t at = b + lim;
      const uint64_t mm = live & ((uint64_t{1} << lim) - 1);
      if (mm) {
        unsigned until = lim;
        // A word before a quote may be a string's prefix: the rules decide.
        const unsigned a = 63u - static_cast<unsigned>(__builtin_clzll(mm));
        if (p[lim] == '\'' && kRunKinds.v[p[a]] == KindWord) {
          at = b + a;
          until = a;
        }
        w.runs(p, b, live, until);
      }
      Scanned t = detail::next<F>(s, n, at);
      w.put(at, t.end, t.kind, t.open);
      if (t.end - b >= 64 || t.end >= n) {
        i = t.end;
        break;
      }
      // Go on in this block from the token's end, which starts a token
      // whatever the byte before it was.
      cur = static_cast<unsigned>(t.end - b);
      const uint64_t bit = uint64_t{1} << cur;
      starts |= bit;
      rules |= m.lead & bit;
    }
  }
}

void lexFromAny(Flavor flavor, const unsigned char* s, size_t n, size_t i,
                std::vector<Token>& out) {
  switch (flavor) {
    case FlavorMySQL:
      lexFrom<FlavorMySQL>(s, n, i, out);
      break;
    case FlavorSQLite:
      lexFrom<FlavorSQLite>(s, n, i, out);
      break;
    default:
      lexFrom<FlavorPostgres>(s, n, i, out);
      break;
  }
}

// Room for the tokens of size more bytes of text. SQL averages three to
// four bytes a token: one reservation of address space (pages are touched
// only as tokens are written) saves the copies of repeated growth on large
// scripts. A large fresh list may ask for huge pages: its pages are new, and
// in small pages each costs a fault for every 170 tokens, more than lexing
// them. A list that is filled again and again (LexAppend's use) does not:
// its pages are already there, and on huge pages it fills more slowly.
void adviseHugePages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + bytes;
  const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = end & ~(kHuge - 1);
  // Only advice: where the kernel declines, the list still works.
  if (to > from && to - from >= 2 * kHuge)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void reserveTokens(std::vector<Token>& tokens, size_t size, bool hugePages) {
  const size_t want = tokens.size() + size / 2 + 16;
  if (want <= tokens.capacity()) return;
  tokens.reserve(std::max(want, tokens.capacity() * 2));
  if (hugePages) adviseHugePages(tokens.data(), tokens.capacity() * sizeof(Token));
}

// Room for the statements of size bytes of script, which seldom average
// fewer than 32 bytes; as for tokens, only the pages written are touched,
// and a large list asks for huge pages.
std::vector<Statement> newStatements(size_t size) {
  std::vector<Statement> out;
  out.reserve(size / 32 + 16);
  adviseHugePages(out.data(), out.capacity() * sizeof(Statement));
  return out;
}

bool equalFoldUpper(const unsigned char* s, size_t n, std::string_view upper) {
  if (n != upper.size()) return false;
  for (size_t k = 0; k < n; k++) {
    unsigned char c = s[k];
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (c != static_cast<unsigned char>(upper[k])) return false;
  }
  return true;
}

Statement span(size_t start, size_t end) {
  return Statement{static_cast<int64_t>(start), static_cast<int64_t>(end)};
}

// Splitting looks at every token only where it must. Between the bytes
// that can start a quoted construct or a comment, or end a statement (the
// "stop" bytes), nothing can change a splitter's state once it only waits
// for a delimiter, so the splitter jumps from stop byte to stop byte and
// lexes only the tokens around each.
//
// The stops of every flavour: ';' (in MySQL the delimiter's first byte
// instead), quotes, "--" and "/*" (a lone '-' or '/' is punctuation), and
// per flavour '$' (PostgreSQL: dollar quotes) and parentheses
// (PostgreSQL), '`' and '#' (MySQL), '`' and '[' (SQLite). They are found from the byte mask of 64 bytes at a
// time, which serves every stop in the block.
template <Flavor F>
class StopFinder {
 public:
  StopFinder(const unsigned char* s, size_t n) : s_(s), n_(n) {}

  // MySQL: the first byte of the current delimiter is a stop too.
  void setExtra(unsigned char c) {
    extra_ = c;
    valid_ = false;
  }

  // The first stop at or after from, or n.
  BEXLUNE_SQLTEXT_INLINE size_t find(size_t from) {
    for (;;) {
      if (valid_ && from - base_ < 64) {
        const uint64_t m = mask_ & (~uint64_t{0} << (from - base_));
        if (m != 0) return base_ + static_cast<size_t>(__builtin_ctzll(m));
        from = base_ + 64;
      }
      if (from >= n_) return n_;
      load(from);
    }
  }

 private:
  void load(size_t from) {
    base_ = from;
    valid_ = true;
    if (n_ - from > 64) {
      mask_ = classify(s_ + from);
      return;
    }
    // The last bytes, through a copy padded with NULs (never a stop that
    // counts: the mask ends at the text's end).
    unsigned char tail[80] = {};
    std::memcpy(tail, s_ + from, n_ - from);
    mask_ = classify(tail);
    if (n_ - from < 64) mask_ &= (uint64_t{1} << (n_ - from)) - 1;
  }

  uint64_t classify(const unsigned char* p) const {
    const unsigned char first = F == FlavorMySQL ? extra_ : ';';
    return detail::stopMask<F>(p, first);
  }

  const unsigned char* s_;
  size_t n_;
  size_t base_ = 0;
  uint64_t mask_ = 0;
  bool valid_ = false;
  unsigned char extra_ = ';';
};

// Bytes that, outside quoted constructs and comments, always end the token
// they are in: whitespace and the punctuation that is never part of a
// longer token.
struct TokenEnders {
  bool v[256];
};

constexpr TokenEnders makeTokenEnders() {
  TokenEnders t{};
  for (int c = 0; c < 256; c++) t.v[c] = (c >= 9 && c <= 13) || c == ' ';
  for (unsigned char c : std::string_view("(),=<>*%|&!~^{}\\?]")) t.v[c] = true;
  return t;
}

inline constexpr TokenEnders kTokenEnders = makeTokenEnders();

// The letters that make a string prefix with a different escape rule from
// a plain string: E in PostgreSQL, B, N and X in MySQL.
template <Flavor F>
BEXLUNE_SQLTEXT_INLINE bool escapePrefix(unsigned char c) {
  const unsigned char lower = c | 0x20;
  if constexpr (F == FlavorPostgres) return lower == 'e';
  if constexpr (F == FlavorMySQL) return (lower == 'b') | (lower == 'n') | (lower == 'x');
  return false;
}

// The stops that always start a token of their own: no token takes them
// in from the bytes before. A quote does too unless a prefix letter may
// come before it; '-' only as the first of "--" (otherwise it may be a
// number's exponent sign), and '$' in PostgreSQL may be inside a word.
template <Flavor F>
constexpr TokenEnders makeStartsToken() {
  TokenEnders t{};
  for (unsigned char c : std::string_view(";\"/")) t.v[c] = true;
  if (F == FlavorPostgres) t.v['('] = t.v[')'] = true;
  if (F != FlavorPostgres) t.v['`'] = true;
  if (F == FlavorMySQL) t.v['#'] = true;
  if (F == FlavorSQLite) t.v['['] = t.v['\''] = true;
  return t;
}

template <Flavor F>
inline constexpr TokenEnders kStartsToken = makeStartsToken<F>();

// Where lexing must resume to reach the next stop at or after i (a token
// start), which goes to stop; n when there is none. Most stops start a
// token themselves (or with the one letter before them, for a string
// prefix); otherwise lexing resumes after the nearest whitespace before the
// stop, which always ends a token of its own outside quoted constructs.
template <Flavor F>
BEXLUNE_SQLTEXT_INLINE size_t skipToStop(StopFinder<F>& stops, const unsigned char* s, size_t i,
                                         size_t n, size_t& stop) {
  stop = stops.find(i);
  if (stop >= n) return n;
  const size_t k = stop;
  if (k == i) return k;
  const unsigned char c = s[k];
  // Branch once for the common stops: the quote test is folded in.
  if (kStartsToken<F>.v[c] | ((c == '\'') & !escapePrefix<F>(s[k - 1]))) return k;
  if (c == '\'') {
    if (k - 1 == i || kTokenEnders.v[s[k - 2]]) return k - 1;
  } else if (c == '-') {
    if (k + 1 < n && s[k + 1] == '-') return k;
  } else if (F == FlavorPostgres && c == '$') {
    if (!detail::isIdentPart(s[k - 1])) return k;
  }
  // A delimiter's first byte, or a stop that may belong to the token before.
  if (kTokenEnders.v[s[k - 1]]) return k;
  size_t b = k;
  while (b > i && !isSpace(s[b - 1])) b--;
  return b;
}

// PostgreSQL, as psql splits a script: a ";" ends a statement unless it
// stands inside parentheses (a rule's DO INSTEAD (a; b)), or inside the
// BEGIN ... END body of a CREATE [OR REPLACE] FUNCTION or PROCEDURE written
// in SQL (BEGIN ATOMIC), where CASE ... END nests. Like psql, the first four
// words tell a routine, and its words count only outside parentheses.
template <bool Skip, class Track>
std::vector<Statement> splitSimple(const unsigned char* s, size_t n, const SplitState& from, Track& track) {
  StopFinder<FlavorPostgres> stops(s, n);
  std::vector<Statement> out = newStatements(n - static_cast<size_t>(from.at));
  size_t start = static_cast<size_t>(from.start);
  size_t i = static_cast<size_t>(from.at);
  size_t stop = 0;
  int parens = 0;   // open parentheses
  int begins = 0;   // open BEGIN (and CASE inside one) of a routine's body
  int words = 0;    // words of the statement so far
  char first[4] = {};  // first letters of the first four words that may name a routine
  bool routine = false;
  // Whether the words still matter: the statement may yet turn out to be a
  // routine, or is one.
  auto wordsMatter = [&] {
    if (routine) return true;
    if (words >= 4) return false;
    if (words >= 1 && first[0] != 'c') return false;
    if (words >= 2 && first[1] != 'o') return false;  // "create function|procedure" would be a routine already
    if (words >= 3 && first[2] != 'r') return false;
    return true;
  };
  while (i < n) {
    if (Skip && i > stop && !wordsMatter()) {
      i = skipToStop(stops, s, i, n, stop);
      if (i >= n) break;
      // A parenthesis is a token of one byte: count it here.
      if (s[i] == '(') {
        parens++;
        i++;
        continue;
      }
      if (s[i] == ')') {
        if (parens > 0) parens--;
        i++;
        continue;
      }
    }
    Scanned t = detail::next<FlavorPostgres>(s, n, i);
    const size_t at = i;
    i = t.end;
    if (t.kind == KindWord) {
      const unsigned char* w = s + at;
      const size_t len = t.end - at;
      if (words < 4) {
        char letter = 0;
        for (std::string_view k : {"CREATE", "FUNCTION", "PROCEDURE", "OR", "REPLACE"})
          if (equalFoldUpper(w, len, k)) letter = static_cast<char>(k[0] | 0x20);
        first[words] = letter;
        routine = first[0] == 'c' &&
                  (first[1] == 'f' || first[1] == 'p' ||
                   (first[1] == 'o' && first[2] == 'r' && (first[3] == 'f' || first[3] == 'p')));
      }
      words++;
      if (routine && parens == 0) {
        if (equalFoldUpper(w, len, "BEGIN")) {
          begins++;
        } else if (equalFoldUpper(w, len, "CASE")) {
          if (begins >= 1) begins++;
        } else if (equalFoldUpper(w, len, "END")) {
          if (begins > 0) begins--;
        }
      }
      continue;
    }
    if (t.kind != KindPunct) continue;
    const unsigned char c = s[at];
    if (c == '(') {
      parens++;
    } else if (c == ')') {
      if (parens > 0) parens--;
    } else if (c == ';' && parens == 0 && begins == 0) {
      out.push_back(span(start, at));
      start = at + 1;
      words = 0;
      first[0] = first[1] = first[2] = first[3] = 0;
      routine = false;
      if (track.boundary(i, start, 0, nullptr, 0)) return out;
    }
  }
  out.push_back(span(start, n));
  return out;
}

// SQLite, as sqlite3_complete reads a script: as PostgreSQL without the
// parentheses and routines, except that the body of a trigger, BEGIN ...
// END, is never split. A statement is a trigger when its first words are
// CREATE [TEMP|TEMPORARY]... TRIGGER, optionally after EXPLAIN and any words
// that follow it ("EXPLAIN QUERY PLAN CREATE TRIGGER ...").
template <bool Skip, class Track>
std::vector<Statement> splitTriggers(const unsigned char* s, size_t n, const SplitState& from, Track& track) {
  StopFinder<FlavorSQLite> stops(s, n);
  std::vector<Statement> out = newStatements(n - static_cast<size_t>(from.at));
  size_t start = static_cast<size_t>(from.start);
  enum class Head : std::uint8_t { Start, Explain, Create, Other, Trigger };
  Head head = Head::Start;
  bool inBody = false;
  bool bodyEnded = false;
  bool prevSemicolon = false;
  size_t i = static_cast<size_t>(from.at);
  size_t stop = 0;
  while (i < n) {
    // Only a ";" matters once a statement's first words show it is no
    // trigger, and inside a trigger's body except right after a ";" (where
    // an END may follow) and after the body.
    const bool onlySemicolons = head == Head::Other || (inBody && (bodyEnded || !prevSemicolon));
    if (Skip && onlySemicolons && i > stop) {
      i = skipToStop(stops, s, i, n, stop);
      if (i >= n) break;
    }
    Scanned t = detail::next<FlavorSQLite>(s, n, i);
    size_t at = i;
    i = t.end;
    if (!Significant(t.kind)) continue;
    bool semicolon = t.kind == KindPunct && s[at] == ';';
    if (!semicolon && head != Head::Other && head != Head::Trigger) {
      const unsigned char* w = s + at;
      size_t len = t.end - at;
      const bool word = t.kind == KindWord;
      const bool create = word && equalFoldUpper(w, len, "CREATE");
      const bool explain = word && equalFoldUpper(w, len, "EXPLAIN");
      if (head == Head::Start) {
        head = create ? Head::Create : explain ? Head::Explain : Head::Other;
      } else if (head == Head::Explain) {
        const bool other = !word || !(explain || equalFoldUpper(w, len, "TEMP") ||
                                      equalFoldUpper(w, len, "TEMPORARY") || equalFoldUpper(w, len, "TRIGGER") ||
                                      equalFoldUpper(w, len, "END"));
        head = create ? Head::Create : other ? Head::Explain : Head::Other;
      } else {  // Create
        if (word && equalFoldUpper(w, len, "TRIGGER")) head = Head::Trigger;
        else if (!(word && (equalFoldUpper(w, len, "TEMP") || equalFoldUpper(w, len, "TEMPORARY")))) head = Head::Other;
      }
    } else if (t.kind == KindWord && head == Head::Trigger) {
      const unsigned char* w = s + at;
      size_t len = t.end - at;
      if (!inBody && equalFoldUpper(w, len, "BEGIN")) {
        inBody = true;
      } else if (inBody && !bodyEnded && prevSemicolon && equalFoldUpper(w, len, "END")) {
        bodyEnded = true;
      }
    }
    if (semicolon && !(inBody && !bodyEnded)) {
      out.push_back(span(start, at));
      start = at + 1;
      head = Head::Start;
      inBody = bodyEnded = prevSemicolon = false;
      if (track.boundary(i, start, 0, nullptr, 0)) return out;
      continue;
    }
    prevSemicolon = semicolon;
  }
  out.push_back(span(start, n));
  return out;
}

// Only spaces, tabs and carriage returns between the previous line feed (or
// the start of the text) and at.
bool atLineStart(const unsigned char* s, size_t at) {
  while (at > 0) {
    unsigned char c = s[at - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t' && c != '\r') return false;
    at--;
  }
  return true;
}

// MySQL: statements end at the current delimiter, which a DELIMITER line at
// the start of a statement changes.
template <bool Skip, class Track>
std::vector<Statement> splitDelimited(const unsigned char* s, size_t n, const SplitState& from, Track& track) {
  StopFinder<FlavorMySQL> stops(s, n);
  std::vector<Statement> out = newStatements(n - static_cast<size_t>(from.at));
  const unsigned char* delim = reinterpret_cast<const unsigned char*>(";");
  size_t delimLen = 1;
  if (!from.delim.empty()) {
    delim = bytes(from.delim);
    delimLen = from.delim.size();
    if constexpr (Skip) stops.setExtra(delim[0]);
  }
  size_t start = static_cast<size_t>(from.start);
  size_t skipUntil = static_cast<size_t>(from.skipUntil);
  bool atStatementStart = true;
  size_t i = static_cast<size_t>(from.at);
  size_t stop = 0;
  while (i < n) {
    // Inside a statement only the delimiter matters.
    if (Skip && !atStatementStart && i > stop && i >= skipUntil) {
      i = skipToStop(stops, s, i, n, stop);
      if (i >= n) break;
    }
    Scanned t = detail::next<FlavorMySQL>(s, n, i);
    size_t at = i;
    i = t.end;
    if (at < skipUntil) continue;
    if (t.kind == KindSpace || t.kind == KindComment) continue;
    if (t.kind == KindString || t.kind == KindQuotedIdent) {
      atStatementStart = false;
      continue;
    }
    if (atStatementStart && t.kind == KindWord && equalFoldUpper(s + at, t.end - at, "DELIMITER") &&
        atLineStart(s, at)) {
      size_t lineEnd = detail::findByte(s, t.end, n, '\n');
      size_t a = t.end;
      while (a < lineEnd && isSpace(s[a])) a++;
      if (a < lineEnd) {
        size_t b = a;
        while (b < lineEnd && !isSpace(s[b])) b++;
        const bool pushed = at > start;
        if (pushed) out.push_back(span(start, at));
        delim = s + a;
        delimLen = b - a;
        start = lineEnd;
        skipUntil = lineEnd;
        if constexpr (Skip) stops.setExtra(delim[0]);
        if (pushed && track.boundary(i, start, skipUntil, delim, delimLen)) return out;
        continue;
      }
    }
    if (s[at] == delim[0] && n - at >= delimLen && std::memcmp(s + at, delim, delimLen) == 0) {
      out.push_back(span(start, at));
      start = at + delimLen;
      skipUntil = start;
      atStatementStart = true;
      if (track.boundary(i, start, skipUntil, delim, delimLen)) return out;
      continue;
    }
    atStatementStart = false;
  }
  out.push_back(span(start, n));
  return out;
}

// A splitter's view of its boundaries: Split's asks for nothing.
struct NoTrack {
  BEXLUNE_SQLTEXT_INLINE bool boundary(size_t, size_t, size_t, const unsigned char*, size_t) { return false; }
};

template <bool Skip, class Track>
std::vector<Statement> splitWith(Flavor flavor, std::string_view text, const SplitState& from, Track& track) {
  switch (flavor) {
    case FlavorMySQL:
      return splitDelimited<Skip>(bytes(text), text.size(), from, track);
    case FlavorSQLite:
      return splitTriggers<Skip>(bytes(text), text.size(), from, track);
    default:
      return splitSimple<Skip>(bytes(text), text.size(), from, track);
  }
}

struct TagHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct TagTable {
  std::mutex mu;
  std::unordered_map<std::string, uint64_t, TagHash, std::equal_to<>> index;
  std::vector<std::string> tags;
};

TagTable& tagTable() {
  static TagTable table;
  return table;
}

// The state that continues an open token on the next line.
LineState openState(Flavor flavor, const unsigned char* s, const Token& tok) {
  const unsigned char* p = s + tok.start;
  size_t len = static_cast<size_t>(tok.end - tok.start);
  switch (tok.kind) {
    case KindComment:
      return StateBlockComment + 16 * detail::blockCommentDepth(flavor, p, len);
    case KindQuotedIdent:
      if (p[0] == '[') return StateBracketIdent;
      if (p[0] == '`') return StateBacktickIdent;
      return StateDoubleIdent;
    case KindString:
      switch (p[0]) {
        case '$': {
          size_t k = detail::findByte(p, 1, len, '$');
          size_t tagEnd = k < len ? k + 1 : len;
          std::string_view delim(reinterpret_cast<const char*>(p), tagEnd);
          return StateDollarQuote + 16 * InternTag(delim);
        }
        case '"':
          return StateDoubleString;
        case 'E':
        case 'e':
          return flavor == FlavorPostgres ? StateEscString : StateString;
        case '\'':
          return flavor == FlavorMySQL ? StateEscString : StateString;
        default:
          return StateString;
      }
    default:
      return StateNone;
  }
}

}  // namespace

std::vector<Token> Lex(Flavor flavor, std::string_view text) {
  std::vector<Token> out;
  reserveTokens(out, text.size(), true);
  lexFromAny(flavor, bytes(text), text.size(), 0, out);
  return out;
}

void LexAppend(Flavor flavor, std::string_view text, std::vector<Token>& tokens) {
  reserveTokens(tokens, text.size(), false);
  lexFromAny(flavor, bytes(text), text.size(), 0, tokens);
}

std::vector<Statement> Split(Flavor flavor, std::string_view text) {
  NoTrack none;
  return splitWith<true>(flavor, text, SplitState{}, none);
}

namespace {

// Keeps the state at every boundary of a split, and stops it once one
// meets the old list's state at the same place (moved by delta) beyond
// `settled`, from where the old split holds again.
class Recorder {
 public:
  Recorder(const unsigned char* s, Flavor flavor, std::vector<SplitState>& out, const std::vector<SplitState>* old,
           size_t oldFrom, int64_t delta, size_t settled)
      : s_(s), flavor_(flavor), out_(out), old_(old), m_(oldFrom), delta_(delta), settled_(settled) {}

  bool boundary(size_t at, size_t start, size_t skipUntil, const unsigned char* delim, size_t delimLen) {
    SplitState st{static_cast<int64_t>(at), static_cast<int64_t>(start), static_cast<int64_t>(skipUntil), {}};
    if (delim && !(delimLen == 1 && delim[0] == ';')) st.delim.assign(reinterpret_cast<const char*>(delim), delimLen);
    out_.push_back(std::move(st));
    if (!old_ || at < settled_) return false;
    const SplitState& now = out_.back();
    while (m_ < old_->size() && (*old_)[m_].at + delta_ < now.at) ++m_;
    if (m_ >= old_->size()) return false;
    const SplitState& was = (*old_)[m_];
    if (was.at + delta_ != now.at || was.start + delta_ != now.start || was.delim != now.delim) return false;
    if (flavor_ == FlavorMySQL) {
      // A DELIMITER line is one at the start of a line: what comes before
      // it on its line must be what it was.
      if (was.skipUntil + delta_ != now.skipUntil || isSpace(s_[at - 1])) return false;
    }
    met = m_;
    return true;
  }

  size_t met = ~size_t{0};

 private:
  const unsigned char* s_;
  Flavor flavor_;
  std::vector<SplitState>& out_;
  const std::vector<SplitState>* old_;
  size_t m_;
  int64_t delta_;
  size_t settled_;
};

// Bytes past a boundary that lexing up to it may have looked at.
constexpr int64_t kLookahead = 16;

}  // namespace

StatementSpans::Change StatementSpans::Reset(Flavor flavor, std::string_view text) {
  flavor_ = flavor;
  const size_t was = spans_.size();
  states_.clear();
  Recorder rec(bytes(text), flavor, states_, nullptr, 0, 0, 0);
  spans_ = splitWith<true>(flavor, text, SplitState{}, rec);
  return Change{0, was, spans_.size(), 0};
}

StatementSpans::Change StatementSpans::Edit(std::string_view text, int64_t from, int64_t removed, int64_t added) {
  if (spans_.empty()) return Reset(flavor_, text);
  const int64_t delta = added - removed;
  // Start from the last boundary well before the edit: its state was
  // reached from bytes the edit left alone.
  size_t k = static_cast<size_t>(
      std::upper_bound(states_.begin(), states_.end(), from - kLookahead,
                       [](int64_t at, const SplitState& st) { return at < st.at; }) -
      states_.begin());
  // spans_[k] starts at states_[k - 1] (the text's start for k == 0).
  SplitState begin = k == 0 ? SplitState{} : states_[k - 1];
  std::vector<SplitState> states;
  Recorder rec(bytes(text), flavor_, states, &states_, k, delta,
               static_cast<size_t>(from + added + kLookahead));
  std::vector<Statement> fresh = splitWith<true>(flavor_, text, begin, rec);
  Change c{k, 0, fresh.size(), delta};
  if (rec.met == ~size_t{0}) {
    // Split to the end: everything from spans_[k] on is new.
    c.Removed = spans_.size() - k;
    spans_.resize(k);
    spans_.insert(spans_.end(), fresh.begin(), fresh.end());
    states_.resize(k);
    states_.insert(states_.end(), std::make_move_iterator(states.begin()), std::make_move_iterator(states.end()));
    return c;
  }
  // The old boundary states_[met] is the new last one: old spans
  // [k, met] became `fresh`; those after it stay, moved.
  const size_t m = rec.met;
  c.Removed = m + 1 - k;
  if (c.Removed == fresh.size()) {
    // As many as before (a key inside a statement): in place.
    std::copy(fresh.begin(), fresh.end(), spans_.begin() + static_cast<ptrdiff_t>(k));
    std::move(states.begin(), states.end(), states_.begin() + static_cast<ptrdiff_t>(k));
  } else {
    spans_.erase(spans_.begin() + static_cast<ptrdiff_t>(k), spans_.begin() + static_cast<ptrdiff_t>(m + 1));
    spans_.insert(spans_.begin() + static_cast<ptrdiff_t>(k), fresh.begin(), fresh.end());
    states_.erase(states_.begin() + static_cast<ptrdiff_t>(k), states_.begin() + static_cast<ptrdiff_t>(m + 1));
    states_.insert(states_.begin() + static_cast<ptrdiff_t>(k), std::make_move_iterator(states.begin()),
                   std::make_move_iterator(states.end()));
  }
  if (delta != 0) {
    for (size_t j = k + fresh.size(); j < spans_.size(); ++j) {
      spans_[j].start += delta;
      spans_[j].end += delta;
    }
    for (size_t j = k + states.size(); j < states_.size(); ++j) {
      states_[j].at += delta;
      states_[j].start += delta;
      states_[j].skipUntil += delta;
    }
  }
  return c;
}

namespace detail {

std::vector<Token> LexEveryToken(Flavor flavor, std::string_view text) {
  std::vector<Token> out;
  switch (flavor) {
    case FlavorMySQL:
      lexEveryToken<FlavorMySQL>(bytes(text), text.size(), 0, out);
      break;
    case FlavorSQLite:
      lexEveryToken<FlavorSQLite>(bytes(text), text.size(), 0, out);
      break;
    default:
      lexEveryToken<FlavorPostgres>(bytes(text), text.size(), 0, out);
      break;
  }
  return out;
}

std::vector<Statement> SplitEveryToken(Flavor flavor, std::string_view text) {
  NoTrack none;
  return splitWith<false>(flavor, text, SplitState{}, none);
}

}  // namespace detail

uint64_t InternTag(std::string_view delimiter) {
  TagTable& t = tagTable();
  std::lock_guard lock(t.mu);
  if (auto it = t.index.find(delimiter); it != t.index.end()) return it->second;
  uint64_t idx = t.tags.size();
  t.tags.emplace_back(delimiter);
  t.index.emplace(std::string(delimiter), idx);
  return idx;
}

std::string DollarTag(uint64_t index) {
  TagTable& t = tagTable();
  std::lock_guard lock(t.mu);
  if (index < t.tags.size()) return t.tags[index];
  return "$$";
}

LineState LexLine(Flavor flavor, std::string_view line, LineState state,
                  std::vector<Token>& tokens) {
  if (flavor != FlavorMySQL && flavor != FlavorSQLite) flavor = FlavorPostgres;
  const unsigned char* s = bytes(line);
  const size_t n = line.size();
  const size_t before = tokens.size();
  size_t pos = 0;
  const uint64_t code = state & 15;
  if (code >= StateBlockComment && code <= StateDollarQuote) {
    const uint64_t payload = state >> 4;
    bool open = false;
    size_t end = 0;
    Kind kind = KindString;
    uint64_t depth = 0;
    switch (code) {
      case StateBlockComment:
        depth = std::max<uint64_t>(payload, 1);
        end = flavor == FlavorPostgres ? detail::blockCommentFrom<true>(s, n, 0, depth)
                                       : detail::blockCommentFrom<false>(s, n, 0, depth);
        open = depth != 0;
        kind = KindComment;
        break;
      case StateString:
        end = detail::quotedFrom<false>(s, n, 0, '\'', open);
        break;
      case StateEscString:
        end = detail::quotedFrom<true>(s, n, 0, '\'', open);
        break;
      case StateDoubleString:
        end = detail::quotedFrom<true>(s, n, 0, '"', open);
        break;
      case StateDoubleIdent:
        end = detail::quotedFrom<false>(s, n, 0, '"', open);
        kind = KindQuotedIdent;
        break;
      case StateBacktickIdent:
        end = detail::quotedFrom<false>(s, n, 0, '`', open);
        kind = KindQuotedIdent;
        break;
      case StateBracketIdent: {
        size_t k = detail::findByte(s, 0, n, ']');
        open = k >= n;
        end = open ? n : k + 1;
        kind = KindQuotedIdent;
        break;
      }
      case StateDollarQuote: {
        std::string delim = DollarTag(payload);
        end = detail::dollarFrom(s, n, 0, reinterpret_cast<const unsigned char*>(delim.data()),
                                 delim.size(), open);
        break;
      }
    }
    if (end > 0) tokens.push_back(Token{0, static_cast<int64_t>(end), kind, open});
    if (open) return code == StateBlockComment ? StateBlockComment + 16 * depth : state;
    pos = end;
  }
  lexFromAny(flavor, s, n, pos, tokens);
  if (tokens.size() > before && tokens.back().open) return openState(flavor, s, tokens.back());
  return StateNone;
}

}  // namespace bexlune::sqltext
