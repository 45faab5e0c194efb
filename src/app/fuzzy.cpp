/*
 * Scores how well a short pattern matches a name as an ordered, case-blind subsequence, and can
 * report where each character landed. FuzzyPattern lower-cases the pattern and drops its spaces;
 * fuzzy then tests the whole name for the characters in order before it scores the first
 * FuzzyTextMax of them by dynamic programming. Without positions, scoreOnly does this in two rows
 * on the stack; with positions, full tables from a per-thread scratch are kept so the path can be
 * walked back. Both versions must keep the same constants and tie rules, or one name would score
 * differently with and without positions.
 */
#include "app/fuzzy.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace bexlune::app {

namespace {

// Tested for before arithmetic on a cell, so that penalties and bonuses never turn it into a
// seeming score.
constexpr int kNone = -1073741824;  // no match in a cell

// The next code point of s at *i (an invalid byte reads as U+FFFD).
char32_t next(std::string_view s, size_t* i) {
  unsigned char b = static_cast<unsigned char>(s[*i]);
  if (b < 0x80) {
    (*i)++;
    return b;
  }
  char32_t cp = 0;
  size_t n = DecodeUTF8(s.substr(*i), &cp);
  // Stepping over a single byte keeps the callers' loops moving and lets decoding resume at the
  // next valid sequence.
  if (n == 0) {
    (*i)++;
    return 0xFFFD;
  }
  *i += n;
  return cp;
}

// Maps one code point to one code point, so the lower-cased text keeps the same indices as the
// original.
char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z');
  return u_isalnum(static_cast<UChar32>(c));
}

bool isLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_islower(static_cast<UChar32>(c));
}

bool isUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isupper(static_cast<UChar32>(c));
}

bool space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Reusable working memory; the tables only grow. Row k (pattern
// character) times text length plus column l (text character).
struct fuzzyScratch {
  // match is the best score with character k placed at l, and from is where character k - 1 then
  // sits. gap is the best score with character k at l - 2 or earlier, so at least one character is
  // skipped before l, and gapAt is that earlier place.
  std::vector<int> match, from, gap, gapAt;
};

class scratchPool {
 public:
  // Never waits for a free scratch: an empty pool makes a new one, and the caller owns it until
  // Put.
  std::unique_ptr<fuzzyScratch> Get() {
    std::lock_guard lk(mu_);
    if (free_.empty()) return std::make_unique<fuzzyScratch>();
    auto s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void Put(std::unique_ptr<fuzzyScratch> s) {
    std::lock_guard lk(mu_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<fuzzyScratch>> free_;
};

scratchPool& pool() {
  static scratchPool p;
  return p;
}

template <typename T>
void fillTo(std::vector<T>& v, size_t n, T value) {
  // Only the first n entries are reset; anything beyond keeps values of earlier, larger calls and
  // must not be read.
  if (v.size() < n) v.resize(n);
  std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), value);
}

// Characters can share a bit: 'a' is 97 and 97 % 63 = 34, the bit of '"' too, and all non-ASCII
// characters share bit 63. A missing bit therefore proves absence, but a set bit proves nothing.
uint64_t maskBit(char32_t lowered) { return uint64_t{1} << (lowered < 0x80 ? lowered % 63 : 63); }

}  // namespace

// Characters past FuzzyPatternMax are ignored, and a pattern of spaces alone ends up empty, which
// matches every name.
FuzzyPattern::FuzzyPattern(std::string_view pattern) {
  size_t i = 0;
  while (i < pattern.size() && n_ < FuzzyPatternMax) {
    char32_t c = next(pattern, &i);
    if (space(c)) continue;
    chars_[n_] = lower(c);
    mask_ |= maskBit(chars_[n_]);
    n_++;
  }
}

// Must fold characters as the pattern's mask does: a name lacking one of the pattern's bits then
// cannot match.
uint64_t fuzzyMask(std::string_view name) {
  uint64_t m = 0;
  for (size_t i = 0; i < name.size();) m |= maskBit(lower(next(name, &i)));
  return m;
}

namespace {

// The score alone (kNone: no match), with two rows of the tables instead of
// all of them: each cell carries the text index where its match begins,
// which is all the prefix bonus needs of the path. Same cells, same
// choices, same ties as the full tables.
int scoreOnly(std::span<const char32_t> p, std::span<const char32_t> txt, const char32_t* low, int n) {
  const int m = static_cast<int>(p.size());
  if (m == 1) {
    // One character: the first best of its places, no path to follow.
    int best = kNone, end = -1;
    for (int l = 0; l < n; l++) {
      if (low[l] != p[0]) continue;
      // For "o" in "foo_order" the places score 15, 14 and 16 + 8 - 4 = 20, so index 4 wins; the 8
      // further characters then bring the result to 12.
      int v = 16 + positionBonus(txt, l) - std::min(l, 6);
      if (end < 0 || v > best) {
        best = v;
        end = l;
      }
    }
    if (end < 0) return kNone;
    if (end == 0) best += n == 1 ? 40 : 16;
    return best - std::min(n - 1, 24);
  }
  int rows[2][4][FuzzyTextMax];  // match, start, gap, gapStart
  auto* prev = rows[0];
  auto* cur = rows[1];
  for (int k = 0; k < m; k++) {
    const char32_t pc = p[static_cast<size_t>(k)];
    int* match = cur[0];
    int* start = cur[1];
    int* gap = cur[2];
    int* gapStart = cur[3];
    for (int l = std::max(k - 2, 0); l < k; l++) match[l] = gap[l] = kNone;
    for (int l = k; l < n; l++) {
      match[l] = kNone;
      if (low[l] == pc) {
        const int b = positionBonus(txt, l);
        if (k == 0) {
          match[l] = 16 + b - std::min(l, 6);
          start[l] = l;
        } else {
          int best = kNone, from = -1;
          if (int cons = prev[0][l - 1]; cons != kNone) {
            // An adjacent character earns at least 6, or its position bonus if that is higher.
            best = cons + std::max(b, 6);
            from = prev[1][l - 1];
          }
          // The strict comparison lets the adjacent placement win a tie.
          if (int g = prev[2][l]; g != kNone && (from < 0 || g + b > best)) {
            best = g + b;
            from = prev[3][l];
          }
          if (from >= 0) {
            match[l] = best + 16;
            start[l] = from;
          }
        }
      }
      int g = kNone, gs = -1;
      if (l > k || (l > 0 && k == 0)) {
        if (l - 1 >= k) {
          g = gap[l - 1];
          gs = gapStart[l - 1];
          if (g != kNone) g -= 1;
        }
        if (l > 1 && l - 2 >= k) {
          int mm = match[l - 2];
          if (mm != kNone && (g == kNone || mm - 3 > g)) {
            // The first skipped character costs 3 and each further one 1; on a tie the older gap
            // stays.
            g = mm - 3;
            gs = start[l - 2];
          }
        }
      }
      gap[l] = g;
      gapStart[l] = gs;
    }
    // The finished row becomes prev, so after the loop prev holds the row of the last pattern
    // character.
    std::swap(prev, cur);
  }
  int end = -1, best = kNone;
  for (int l = m - 1; l < n; l++) {
    int v = prev[0][l];
    if (v != kNone && (end < 0 || v > best)) {
      best = v;
      end = l;
    }
  }
  if (end < 0) return kNone;
  // Starting at 0 and ending at m - 1 leaves no room for gaps, so the pattern is a prefix, or the
  // whole text when n equals m.
  if (prev[1][end] == 0 && end == m - 1) best += n == m ? 40 : 16;
  return best - std::min(n - m, 24);
}

}  // namespace

int positionBonus(std::span<const char32_t> text, int i) {
  if (i == 0) return 10;
  char32_t c = text[static_cast<size_t>(i)];
  if (!alnum(c)) return 0;
  char32_t prev = text[static_cast<size_t>(i - 1)];
  if (!alnum(prev)) return 8;
  if (isLower(prev) && isUpper(c)) return 7;
  return 0;
}

FuzzyMatch fuzzy(std::string_view pattern, std::string_view name, bool wantPositions) {
  return fuzzy(FuzzyPattern(pattern), name, wantPositions);
}

FuzzyMatch fuzzy(const FuzzyPattern& pat, std::string_view name, bool wantPositions) {
  FuzzyMatch out;
  const int m = pat.Len();
  if (m == 0) {
    out.Ok = true;
    return out;
  }
  auto p = pat.Chars();

  // One pass: the text (first FuzzyTextMax characters) in its own case and
  // lower-cased, and the quick test over the whole name: the pattern's
  // characters in order.
  char32_t text[FuzzyTextMax];
  char32_t low[FuzzyTextMax];
  int n = 0, k = 0;
  size_t i = 0;
  while (i < name.size() && (k < m || n < FuzzyTextMax)) {
    char32_t c = next(name, &i);
    char32_t lc = lower(c);
    if (n < FuzzyTextMax) {
      text[n] = c;
      low[n] = lc;
      n++;
    }
    if (k < m && lc == p[static_cast<size_t>(k)]) k++;
    if (k == m && n == FuzzyTextMax) break;
  }
  // The test covers the whole name but scoring sees only n characters, so a pattern that completes
  // further on passes here and still ends as no match.
  if (k < m || n < m) return out;
  std::span<const char32_t> txt(text, static_cast<size_t>(n));

  if (!wantPositions) {
    out.Score = scoreOnly(p, txt, low, n);
    out.Ok = out.Score != kNone;
    if (!out.Ok) out.Score = 0;
    return out;
  }

  // The calling thread's scratch, taken from the shared pool the first time
  // and given back when the thread ends.
  struct local {
    std::unique_ptr<fuzzyScratch> s = pool().Get();
    ~local() { pool().Put(std::move(s)); }
  };
  thread_local local mine;
  auto& s = *mine.s;
  const size_t cells = static_cast<size_t>(m) * static_cast<size_t>(n);
  // Row k also reads cells left of column k, which the loops never write, so stale values there
  // would count as matches.
  fillTo(s.match, cells, kNone);
  fillTo(s.gap, cells, kNone);
  fillTo(s.from, cells, -1);
  fillTo(s.gapAt, cells, -1);
  auto at = [n](int k, int l) { return static_cast<size_t>(k) * static_cast<size_t>(n) + static_cast<size_t>(l); };

  // For "ab" in "a_b", a scores 16 + 10 = 26, the gap lowers it to 23, and b adds 8 + 16 for 47;
  // one extra character makes it 46, with positions 0 and 2.
  for (int k = 0; k < m; k++) {
    const char32_t pc = p[static_cast<size_t>(k)];
    for (int l = k; l < n; l++) {
      if (low[l] == pc) {
        const int b = positionBonus(txt, l);
        if (k == 0) {
          s.match[at(0, l)] = 16 + b - std::min(l, 6);
        } else {
          int best = kNone, from = -1;
          int cons = s.match[at(k - 1, l - 1)];
          if (cons != kNone) {
            best = cons + std::max(b, 6);
            from = l - 1;
          }
          int g = s.gap[at(k - 1, l)];
          if (g != kNone && (from < 0 || g + b > best)) {
            best = g + b;
            from = s.gapAt[at(k - 1, l)];
          }
          if (from >= 0) {
            s.match[at(k, l)] = best + 16;
            s.from[at(k, l)] = from;
          }
        }
      }
      if (l > 0) {
        int g = s.gap[at(k, l - 1)];
        int gAt = s.gapAt[at(k, l - 1)];
        if (g != kNone) g -= 1;
        if (l > 1) {
          int mm = s.match[at(k, l - 2)];
          if (mm != kNone && (g == kNone || mm - 3 > g)) {
            g = mm - 3;
            gAt = l - 2;
          }
        }
        s.gap[at(k, l)] = g;
        s.gapAt[at(k, l)] = gAt;
      }
    }
  }

  int end = -1, best = kNone;
  for (int l = m - 1; l < n; l++) {
    int v = s.match[at(m - 1, l)];
    if (v != kNone && (end < 0 || v > best)) {
      best = v;
      end = l;
    }
  }
  if (end < 0) return out;

  int first = end;
  // Each step reads where the previous pattern character sits, ending at the first one's place.
  for (int k = m - 1; k > 0; k--) first = s.from[at(k, first)];
  int score = best;
  if (first == 0 && end == m - 1) score += n == m ? 40 : 16;
  score -= std::min(n - m, 24);

  if (wantPositions) {
    // Filled from the last character back; the values are ascending code point indices, not byte
    // offsets.
    out.Positions.resize(static_cast<size_t>(m));
    int l = end;
    for (int k = m - 1; k >= 0; k--) {
      out.Positions[static_cast<size_t>(k)] = l;
      if (k > 0) l = s.from[at(k, l)];
    }
  }
  out.Score = score;
  out.Ok = true;
  return out;
}

std::vector<int> fuzzyPositions(std::string_view pattern, std::string_view name) {
  return fuzzy(pattern, name, true).Positions;
}

}  // namespace bexlune::app
