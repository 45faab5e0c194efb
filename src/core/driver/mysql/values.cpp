#include "core/driver/mysql/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace bexlune::driver::mysql {

std::string TrimMantissa(std::string_view sci) {
  size_t e = sci.find('e');
  std::string mant(sci.substr(0, e));
  std::string_view rest = e == std::string_view::npos ? std::string_view() : sci.substr(e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  return mant + std::string(rest);
}

std::string FormatFloat(int bits, int places, double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (bits == 32) x = static_cast<double>(static_cast<float>(x));
  if (places >= 0) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", places, x);
    return buf;
  }
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  std::string sci;
  if (bits == 32) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5e", x);
    sci = TrimMantissa(buf);
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    sci.assign(buf, r.ptr);
  }
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.erase(0, 1);
  }
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  std::string expText = epos == std::string::npos ? "0" : sci.substr(epos + 1);
  if (!expText.empty() && expText[0] == '+') expText.erase(0, 1);
  int e = std::atoi(expText.c_str());
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  int k = static_cast<int>(digits.size());
  int d = e + 1;
  std::string out;
  if (d < -14 || (d > 15 && d >= k)) {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += "e" + std::to_string(e);
  } else if (e < 0) {
    out = "0.";
    out.append(static_cast<size_t>(-e - 1), '0');
    out += digits;
  } else if (d < k) {
    out = digits.substr(0, d) + "." + digits.substr(d);
  } else {
    out = digits;
    out.append(static_cast<size_t>(d - k), '0');
  }
  return neg ? "-" + out : out;
}

std::string BitNumber(std::string_view bytes) {
  if (bytes.size() <= 8) {
    uint64_t v = 0;
    for (unsigned char c : bytes) v = v << 8 | c;
    return std::to_string(v);
  }
  // Long values: repeated division of the big-endian byte string by 10.
  std::vector<unsigned char> num(bytes.begin(), bytes.end());
  std::string digits;
  while (true) {
    bool zero = true;
    unsigned rem = 0;
    for (auto& b : num) {
      unsigned cur = rem << 8 | b;
      b = static_cast<unsigned char>(cur / 10);
      rem = cur % 10;
      if (b != 0) zero = false;
    }
    digits.push_back(static_cast<char>('0' + rem));
    if (zero) break;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return std::string(digits.rbegin(), digits.rend());
}

std::string TypeName(std::string_view libraryName) {
  std::string t = ToLowerASCII(libraryName);
  constexpr std::string_view kUnsigned = "unsigned ";
  if (t.rfind(kUnsigned, 0) == 0) t = t.substr(kUnsigned.size()) + " unsigned";
  return t;
}

int SyntaxPosition(std::string_view message, std::string_view sql) {
  if (sql.empty()) return 0;
  size_t near = message.rfind("near '");
  if (near == std::string_view::npos) return 0;
  size_t fragStart = near + 6;
  size_t atLine = message.rfind("' at line ");
  if (atLine == std::string_view::npos || atLine < fragStart) return 0;
  std::string_view fragment = message.substr(fragStart, atLine - fragStart);
  std::string_view lineText = TrimSpace(message.substr(atLine + 10));
  long line = 0;
  auto [p, ec] = std::from_chars(lineText.data(), lineText.data() + lineText.size(), line);
  if (ec != std::errc() || p != lineText.data() + lineText.size() || line < 1) return 0;
  size_t lineStart = 0;
  for (long i = 1; i < line; ++i) {
    size_t nl = sql.find('\n', lineStart);
    if (nl == std::string_view::npos) return 0;
    lineStart = nl + 1;
  }
  if (fragment.empty()) return static_cast<int>(CountCodePoints(sql) + 1);
  size_t at = sql.find(fragment, lineStart);
  if (at == std::string_view::npos) return 0;
  return static_cast<int>(CountCodePoints(sql.substr(0, at)) + 1);
}

}  // namespace bexlune::driver::mysql
