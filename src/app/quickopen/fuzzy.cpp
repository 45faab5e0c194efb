#include "app/quickopen/fuzzy.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace bexlune::app {

namespace {

constexpr int kNone = -1073741824;  // no match in a cell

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

// What the bonus of a match asks of a character: bit 0 letter or digit,
// bit 1 lower case, bit 2 upper case.
constexpr uint8_t kAlnum = 1, kLower = 2, kUpper = 4;

uint8_t classOf(char32_t c) {
  return static_cast<uint8_t>((alnum(c) ? kAlnum : 0) | (isLower(c) ? kLower : 0) | (isUpper(c) ? kUpper : 0));
}

// The bonus of a match at a character of class c after one of class prev.
constexpr int8_t bonusAfter(uint8_t prev, uint8_t c) {
  if (!(c & kAlnum)) return 0;
  if (!(prev & kAlnum)) return 8;
  if ((prev & kLower) && (c & kUpper)) return 7;
  return 0;
}

// ASCII by table: each byte lower-cased with its class, and the bonus of
// every pair of classes.
struct asciiTables {
  char32_t low[128];
  uint8_t cls[128];
  int8_t bonus[8][8];
  constexpr asciiTables() : low(), cls(), bonus() {
    for (int c = 0; c < 128; c++) {
      const bool digit = c >= '0' && c <= '9', lo = c >= 'a' && c <= 'z', up = c >= 'A' && c <= 'Z';
      low[c] = static_cast<char32_t>(up ? c + 32 : c);
      cls[c] = static_cast<uint8_t>((digit || lo || up ? kAlnum : 0) | (lo ? kLower : 0) | (up ? kUpper : 0));
    }
    for (int a = 0; a < 8; a++)
      for (int b = 0; b < 8; b++) bonus[a][b] = bonusAfter(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
  }
};
constexpr asciiTables kASCII;

// Reusable working memory; the tables only grow. Row k (pattern
// character) times text length plus column l (text character).
struct fuzzyScratch {
  std::vector<int> match, from, gap, gapAt;
};

class scratchPool {
 public:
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
  if (v.size() < n) v.resize(n);
  std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), value);
}

uint64_t maskBit(char32_t lowered) { return uint64_t{1} << (lowered < 0x80 ? lowered % 63 : 63); }

}  // namespace

FuzzyPattern::FuzzyPattern(std::string_view pattern) {
  size_t i = 0;
  while (i < pattern.size() && n_ < FuzzyPatternMax) {
    char32_t c = NextUTF8(pattern, &i);
    if (space(c)) continue;
    chars_[n_] = lower(c);
    mask_ |= maskBit(chars_[n_]);
    n_++;
  }
}

uint64_t fuzzyMask(std::string_view name) {
  uint64_t m = 0;
  for (size_t i = 0; i < name.size();) m |= maskBit(lower(NextUTF8(name, &i)));
  return m;
}

namespace {

// A name as the scoring reads it: its first FuzzyTextMax characters
// lower-cased, and the bonus of a match at each.
struct scanned {
  char32_t low[FuzzyTextMax];
  int8_t bonus[FuzzyTextMax];
  int n = 0;
  char32_t lowAt(int l) const { return low[l]; }
  int bonusAt(int l) const { return bonus[l]; }
};

void scan(std::string_view name, scanned* s) {
  int n = 0;
  uint8_t prev = 0;
  size_t i = 0;
  while (i < name.size() && n < FuzzyTextMax) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    char32_t lc;
    uint8_t cls;
    if (b < 0x80) {
      i++;
      lc = kASCII.low[b];
      cls = kASCII.cls[b];
    } else {
      const char32_t c = NextUTF8(name, &i);
      lc = lower(c);
      cls = classOf(c);
    }
    s->low[n] = lc;
    s->bonus[n] = n == 0 ? 10 : kASCII.bonus[prev][cls];
    prev = cls;
    n++;
  }
  s->n = n;
}

// A name of ASCII alone, read in place: a byte a character.
struct asciiName {
  const unsigned char* s;
  int n;
  char32_t lowAt(int l) const { return kASCII.low[s[l]]; }
  int bonusAt(int l) const { return l == 0 ? 10 : kASCII.bonus[kASCII.cls[s[l - 1]]][kASCII.cls[s[l]]]; }
};

bool isASCII(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The score alone (kNone: no match), with two rows of the tables instead of
// all of them, and of each row only the columns a whole match can pass
// through: from the earliest place of its character where the ones before
// fit to the last place that leaves room for the rest (the next row's last
// place for the gaps it hands on). The cells left out hold nothing a whole
// match reads, so the best score is that of the full tables. A match of
// all of the pattern that ends at character m-1 starts at 0: the prefix
// bonus needs no path.
template <typename Text>
int scoreOnly(std::span<const char32_t> p, const Text& t) {
  const int m = static_cast<int>(p.size()), n = t.n;
  int first[FuzzyPatternMax], last[FuzzyPatternMax];
  int k = 0;
  for (int l = 0; l < n && k < m; l++)
    if (t.lowAt(l) == p[static_cast<size_t>(k)]) first[k++] = l;
  if (k < m) return kNone;
  for (int l = n - 1; k > 0; l--)
    if (t.lowAt(l) == p[static_cast<size_t>(k - 1)]) last[--k] = l;
  // kNone stands for no match; sums with it stay far below any real score.
  constexpr int kReal = kNone / 2;
  int rows[2][2][FuzzyTextMax];  // match, gap
  auto* prev = rows[0];
  auto* cur = rows[1];
  for (k = 0; k < m; k++) {
    const char32_t pc = p[static_cast<size_t>(k)];
    const int lo = first[k], hiMatch = last[k], hi = k + 1 < m ? last[k + 1] : last[k];
    int* match = cur[0];
    int* gap = cur[1];
    const int* pm = prev[0];
    const int* pg = prev[1];
    int g = kNone, m1 = kNone, m2 = kNone;  // gap at l-1, match at l-1 and l-2
    for (int l = lo; l <= hi; l++) {
      int v = kNone;
      if (l <= hiMatch && t.lowAt(l) == pc) {
        const int b = t.bonusAt(l);
        if (k == 0)
          v = 16 + b - std::min(l, 6);
        else
          v = 16 + std::max(pm[l - 1] + std::max(b, 6), pg[l] + b);
      }
      g = std::max(g - 1, m2 - 3);
      match[l] = v;
      gap[l] = g;
      m2 = m1;
      m1 = v;
    }
    std::swap(prev, cur);
  }
  int end = -1, best = kReal;
  for (int l = first[m - 1]; l <= last[m - 1]; l++) {
    if (prev[0][l] > best) {
      best = prev[0][l];
      end = l;
    }
  }
  if (end < 0) return kNone;
  if (end == m - 1) best += n == m ? 40 : 16;
  return best - std::min(n - m, 24);
}

}  // namespace

int positionBonus(std::span<const char32_t> text, int i) {
  if (i == 0) return 10;
  return bonusAfter(classOf(text[static_cast<size_t>(i - 1)]), classOf(text[static_cast<size_t>(i)]));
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
  if (!wantPositions) {
    // The score alone reads an ASCII name in place, any other decoded.
    int score;
    if (isASCII(name)) {
      const int n = static_cast<int>(std::min<size_t>(name.size(), FuzzyTextMax));
      score = scoreOnly(p, asciiName{reinterpret_cast<const unsigned char*>(name.data()), n});
    } else {
      scanned sc;
      scan(name, &sc);
      score = scoreOnly(p, sc);
    }
    out.Ok = score != kNone;
    if (out.Ok) out.Score = score;
    return out;
  }
  // The positions: the full tables, to follow the path back.
  scanned sc;
  scan(name, &sc);
  const int n = sc.n;
  const char32_t* low = sc.low;
  if (n < m) return out;

  // The calling thread's scratch, taken from the shared pool the first time
  // and given back when the thread ends.
  struct local {
    std::unique_ptr<fuzzyScratch> s = pool().Get();
    ~local() { pool().Put(std::move(s)); }
  };
  thread_local local mine;
  auto& s = *mine.s;
  const size_t cells = static_cast<size_t>(m) * static_cast<size_t>(n);
  fillTo(s.match, cells, kNone);
  fillTo(s.gap, cells, kNone);
  fillTo(s.from, cells, -1);
  fillTo(s.gapAt, cells, -1);
  auto at = [n](int k, int l) { return static_cast<size_t>(k) * static_cast<size_t>(n) + static_cast<size_t>(l); };

  for (int k = 0; k < m; k++) {
    const char32_t pc = p[static_cast<size_t>(k)];
    for (int l = k; l < n; l++) {
      if (low[l] == pc) {
        const int b = sc.bonus[l];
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
  for (int k = m - 1; k > 0; k--) first = s.from[at(k, first)];
  int score = best;
  if (first == 0 && end == m - 1) score += n == m ? 40 : 16;
  score -= std::min(n - m, 24);

  if (wantPositions) {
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
