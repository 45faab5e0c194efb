#include "core/driver/cells.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace bexlune::driver {

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// The text of N / 10^K at out, where N / 10^K reads back as a (see
// fewestDecimals): its fewest decimals.
[[gnu::always_inline]] inline size_t writeDecimals(char* out, double a, std::uint64_t n, int k) {
  // The whole part is a's (a is N / 10^K rounded once, and no integer
  // lies within that rounding of it), so no division splits N.
  const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(a));
  auto frac = static_cast<std::uint32_t>(n - whole * kPow10Int[k]);  // below 10^9
  char* p = out + IntText(out, static_cast<std::int64_t>(whole));
  *p++ = '.';
  if (frac == 0) {
    *p++ = '0';
    return static_cast<size_t>(p - out);
  }
  // Without its trailing zeros (at most eight: it is not zero and below
  // 10^K, so no test below can take the last digit), two at a time from
  // the last.
  auto strip = [&](std::uint32_t by, int digits) {
    if (const std::uint32_t q = frac / by; q * by == frac) frac = q, k -= digits;
  };
  if (k > 8) strip(100000000, 8);
  if (k > 4) strip(10000, 4);
  strip(100, 2);
  strip(10, 1);
  char* const end = p + k;
  char* q = end;
  for (; k >= 2; k -= 2, frac /= 100) std::memcpy(q -= 2, kDigitPairs + 2 * (frac % 100), 2);
  if (k == 1) *--q = static_cast<char>('0' + frac);
  return static_cast<size_t>(end - out);
}

// a (not negative) in the fewest decimals that read back as a, written at
// out; 0 when that takes more than nine decimals or a scaled to them
// passes 2^40 (to_chars then finds the digits).
//
// K is the most decimals (at most nine) that keep a * 10^K below 2^40.
// A form of at most K decimals that reads back as a lies within a's
// rounding of it, which times 10^K is under 2^-13; the product is rounded
// by at most 2^-13 more. So rounding the product finds that form's digits
// N, the same for every such form (forms of K places are 10^-K apart, far
// more than a's rounding), and N without its trailing zeros is the one of
// fewest decimals. The division (exact operands, rounded once) proves that
// it reads back as a: the form is to_chars's. When it does not, no form of
// at most K decimals does.
size_t fewestDecimals(char* out, double a) {
  // Most values kept in a database have few decimals: four are tried first
  // (when a has a form of at most four, this finds it; when not, the form
  // has more).
  constexpr int kFew = 4;
  if (const double scaled = a * kPow10[kFew]; scaled < 0x1p40) {
    const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled + 0.5));
    if (static_cast<double>(n) / kPow10[kFew] == a) return writeDecimals(out, a, n, kFew);
  }
  int k = static_cast<int>(std::size(kPow10)) - 1;
  double scaled = a * kPow10[k];
  while (scaled >= 0x1p40) {
    if (--k < 0) return 0;
    scaled = a * kPow10[k];
  }
  // Below 2^40: the signed conversion is one instruction, the unsigned one several.
  const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled + 0.5));
  // N / 10^K is the fewest decimals' value too: the same quotient.
  if (static_cast<double>(n) / kPow10[k] != a) return 0;
  return writeDecimals(out, a, n, k);
}

}  // namespace

size_t FloatText(char* out, double x) {
  const double a = std::fabs(x);
  // Zero and the values written without an exponent (NaN is neither).
  if (a == 0 || (a >= 1e-4 && a < 1e15)) [[likely]] {
    const size_t sign = std::signbit(x) ? 1 : 0;
    if (sign) *out = '-';
    if (size_t n = fewestDecimals(out + sign, a)) return sign + n;
    char* p = std::to_chars(out, out + FloatChars, x, std::chars_format::fixed).ptr;
    if (std::memchr(out, '.', static_cast<size_t>(p - out)) == nullptr) p = std::copy_n(".0", 2, p);
    return static_cast<size_t>(p - out);
  }
  auto put = [&](std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return s.size();
  };
  if (std::isnan(x)) return put("NaN");
  if (x > std::numeric_limits<double>::max()) return put("Inf");
  if (x < -std::numeric_limits<double>::max()) return put("-Inf");
  return static_cast<size_t>(std::to_chars(out, out + FloatChars, x, std::chars_format::scientific).ptr - out);
}


}  // namespace bexlune::driver
