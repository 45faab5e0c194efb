#include "sqltext/lex.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "sqltext/scan.h"

namespace bexlune::sqltext {

using detail::isSpace;
using detail::Scanned;

namespace {

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

template <Flavor F>
void lexFrom(const unsigned char* s, size_t n, size_t i, std::vector<Token>& out) {
  while (i < n) {
    Scanned t = detail::next<F>(s, n, i);
    out.push_back(Token{static_cast<int64_t>(i), static_cast<int64_t>(t.end), t.kind, t.open});
    i = t.end;
    // Most tokens are followed by one space: take it here rather than
    // through the dispatch of the token rules.
    if (i + 1 < n && s[i] == ' ' && !isSpace(s[i + 1])) {
      out.push_back(Token{static_cast<int64_t>(i), static_cast<int64_t>(i + 1), KindSpace, false});
      i++;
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
// lexes only the tokens around each. The token before a stop byte is found
// by stepping back to the nearest whitespace, which is always a token of its
// own outside quoted constructs.
class StopBytes {
 public:
  explicit StopBytes(std::string_view bytes) {
    for (unsigned char c : bytes) add(c);
  }
  void add(unsigned char c) {
    if (table_[c]) return;
    table_[c] = true;
#if defined(__SSE2__)
    if (count_ < kVectors) vec_[count_] = _mm_set1_epi8(static_cast<char>(c));
#endif
    count_++;
  }

  // The first stop byte at or after from, or n.
  size_t find(const unsigned char* s, size_t from, size_t n) const {
#if defined(__SSE2__)
    if (count_ <= kVectors) {
      while (from + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
        __m128i m = _mm_cmpeq_epi8(v, vec_[0]);
        for (int k = 1; k < count_; k++) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, vec_[k]));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(m));
        if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
        from += 16;
      }
    }
#endif
    while (from < n && !table_[s[from]]) from++;
    return from;
  }

 private:
  static constexpr int kVectors = 8;
  bool table_[256] = {};
  int count_ = 0;
#if defined(__SSE2__)
  __m128i vec_[kVectors];
#endif
};

// Where lexing must resume to reach the next stop byte at or after i (a
// token start), which goes to stop; n when there is none.
size_t skipToStop(const StopBytes& stops, const unsigned char* s, size_t i, size_t n,
                  size_t& stop) {
  stop = stops.find(s, i, n);
  if (stop >= n) return n;
  size_t b = stop;
  while (b > i && !isSpace(s[b - 1])) b--;
  return b;
}

// PostgreSQL: every ";" ends a statement.
template <bool Skip>
std::vector<Statement> splitSimple(const unsigned char* s, size_t n) {
  static const StopBytes stops(";'\"-/$");
  std::vector<Statement> out;
  size_t start = 0;
  size_t i = 0;
  size_t stop = 0;
  while (i < n) {
    if (Skip && i > stop) {
      i = skipToStop(stops, s, i, n, stop);
      if (i >= n) break;
    }
    Scanned t = detail::next<FlavorPostgres>(s, n, i);
    if (t.kind == KindPunct && s[i] == ';') {
      out.push_back(span(start, i));
      start = i + 1;
    }
    i = t.end;
  }
  out.push_back(span(start, n));
  return out;
}

// SQLite: as PostgreSQL, but the body of CREATE [TEMP] TRIGGER ... BEGIN
// ... END is never split.
template <bool Skip>
std::vector<Statement> splitTriggers(const unsigned char* s, size_t n) {
  static const StopBytes stops(";'\"-/`[");
  std::vector<Statement> out;
  size_t start = 0;
  int words = 0;
  bool firstIsCreate = false;
  bool trigger = false;
  bool inBody = false;
  bool bodyEnded = false;
  bool prevSemicolon = false;
  size_t i = 0;
  size_t stop = 0;
  while (i < n) {
    // Only a ";" matters once a statement's first words show it is no
    // trigger, and inside a trigger's body except right after a ";" (where
    // an END may follow) and after the body.
    const bool onlySemicolons = (words >= 1 && !firstIsCreate) || (words == 3 && !trigger) ||
                                (inBody && (bodyEnded || !prevSemicolon));
    if (Skip && onlySemicolons && i > stop) {
      i = skipToStop(stops, s, i, n, stop);
      if (i >= n) break;
    }
    Scanned t = detail::next<FlavorSQLite>(s, n, i);
    size_t at = i;
    i = t.end;
    if (!Significant(t.kind)) continue;
    if (t.kind == KindWord) {
      const unsigned char* w = s + at;
      size_t len = t.end - at;
      if (words < 3) {
        if (words == 0)
          firstIsCreate = equalFoldUpper(w, len, "CREATE");
        else if (firstIsCreate && equalFoldUpper(w, len, "TRIGGER"))
          trigger = true;
        words++;
      }
      if (trigger && !inBody && equalFoldUpper(w, len, "BEGIN")) {
        inBody = true;
      } else if (inBody && !bodyEnded && prevSemicolon && equalFoldUpper(w, len, "END")) {
        bodyEnded = true;
      }
    }
    bool semicolon = t.kind == KindPunct && s[at] == ';';
    if (semicolon && !(inBody && !bodyEnded)) {
      out.push_back(span(start, at));
      start = at + 1;
      words = 0;
      firstIsCreate = trigger = inBody = bodyEnded = prevSemicolon = false;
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
template <bool Skip>
std::vector<Statement> splitDelimited(const unsigned char* s, size_t n) {
  static const StopBytes baseStops(";'\"-/#`");
  std::vector<Statement> out;
  const unsigned char* delim = reinterpret_cast<const unsigned char*>(";");
  size_t delimLen = 1;
  StopBytes stops = baseStops;
  size_t start = 0;
  size_t skipUntil = 0;
  bool atStatementStart = true;
  size_t i = 0;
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
        if (at > start) out.push_back(span(start, at));
        delim = s + a;
        delimLen = b - a;
        start = lineEnd;
        skipUntil = lineEnd;
        if constexpr (Skip) {
          stops = baseStops;
          stops.add(delim[0]);
        }
        continue;
      }
    }
    if (s[at] == delim[0] && n - at >= delimLen && std::memcmp(s + at, delim, delimLen) == 0) {
      out.push_back(span(start, at));
      start = at + delimLen;
      skipUntil = start;
      atStatementStart = true;
      continue;
    }
    atStatementStart = false;
  }
  out.push_back(span(start, n));
  return out;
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
  // SQL averages three to four bytes a token: one reservation (of address
  // space; pages are touched only as tokens are written) saves the copies of
  // repeated growth on large scripts.
  out.reserve(text.size() / 2 + 16);
  LexAppend(flavor, text, out);
  return out;
}

void LexAppend(Flavor flavor, std::string_view text, std::vector<Token>& tokens) {
  lexFromAny(flavor, bytes(text), text.size(), 0, tokens);
}

std::vector<Statement> Split(Flavor flavor, std::string_view text) {
  switch (flavor) {
    case FlavorMySQL:
      return splitDelimited<true>(bytes(text), text.size());
    case FlavorSQLite:
      return splitTriggers<true>(bytes(text), text.size());
    default:
      return splitSimple<true>(bytes(text), text.size());
  }
}

namespace detail {

std::vector<Statement> SplitEveryToken(Flavor flavor, std::string_view text) {
  switch (flavor) {
    case FlavorMySQL:
      return splitDelimited<false>(bytes(text), text.size());
    case FlavorSQLite:
      return splitTriggers<false>(bytes(text), text.size());
    default:
      return splitSimple<false>(bytes(text), text.size());
  }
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
