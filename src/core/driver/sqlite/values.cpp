// Declared types, stored values and completion tags.

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/sqlite/sqlite.h"
#include "sqltext/lex.h"

namespace bexlune::driver::sqlite {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool has(const std::string& s, std::string_view w) { return s.find(w) != std::string::npos; }

}  // namespace

// The tests run in order and the first match wins, on any part of the name in either case: "POINT"
// holds "INT" and so gives Int, and "DATETIME" gives Time.
Kind KindOf(std::string_view declType) {
  std::string t = upper(declType);
  if (TrimSpace(t).empty()) return Kind::Other;
  if (has(t, "INT") || has(t, "BOOL")) return Kind::Int;
  if (has(t, "JSON")) return Kind::JSON;
  if (has(t, "DATE") || has(t, "TIME")) return Kind::Time;
  if (has(t, "CHAR") || has(t, "CLOB") || has(t, "TEXT")) return Kind::Text;
  if (has(t, "BLOB")) return Kind::Bytes;
  if (has(t, "REAL") || has(t, "FLOA") || has(t, "DOUB")) return Kind::Float;
  if (has(t, "DEC") || has(t, "NUM") || has(t, "MONEY")) return Kind::Decimal;
  return Kind::Other;
}

// Follows SQLite's own order of tests, so "FLOATING POINT" is Integer because of its "INT". It can
// differ from KindOf: "BOOLEAN" matches nothing here and ends as Numeric, while KindOf gives Int.
Affinity AffinityOf(std::string_view declType) {
  std::string t = upper(declType);
  if (has(t, "INT")) return Affinity::Integer;
  if (has(t, "CHAR") || has(t, "CLOB") || has(t, "TEXT")) return Affinity::Text;
  if (TrimSpace(t).empty() || has(t, "BLOB")) return Affinity::Blob;
  if (has(t, "REAL") || has(t, "FLOA") || has(t, "DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

std::optional<std::string> HexBytes(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return std::nullopt;
  return ParseHexText(text);
}

bool PlainNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  int digits = 0, points = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c >= '0' && c <= '9') digits++;
    else if (c == '.') {
      if (++points > 1) return false;
    } else break;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  i++;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  int exp = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) exp++;
  // "1e5" passes; "1e" has no exponent digits and "1e5x" has text left over, so both fail.
  return exp > 0 && i == s.size();
}

Value ValueFor(std::string_view text, std::string_view declType) {
  // With the other affinities SQLite itself converts or keeps the text as it stores it. Blob
  // affinity converts nothing, so for those columns the stored type is decided by the steps below:
  // bytes, integer, double, then text.
  if (AffinityOf(declType) != Affinity::Blob) return std::string(text);
  if (auto b = HexBytes(text)) return Bytes{std::move(*b)};
  {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Only a text that prints back unchanged becomes an integer: "42" does, but "007" would come
    // back as "7" and stays text. A number beyond 64 bits sets ec and goes on to the next try.
    if (ec == std::errc{} && p == text.data() + text.size() && fmt::format("{}", v) == text) return v;
  }
  {
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The same round trip for doubles: "2.0" is bound as a number, "2.00" stays text. from_chars
    // also reads "Inf", which isfinite turns away, so it is kept as text.
    if (ec == std::errc{} && p == text.data() + text.size() && std::isfinite(d) && FormatFloat(d) == text) return d;
  }
  return std::string(text);
}

std::string CompletionTag(std::string_view sql, int64_t count, bool hasCols) {
  std::vector<std::string> words;
  bool first = true;
  for (const auto& t : sqltext::Lex(sqltext::FlavorSQLite, sql)) {
    if (words.size() >= 6) break;
    if (t.kind == sqltext::KindSpace || t.kind == sqltext::KindComment) continue;
    auto s = t.Text(sql);
    if (first) {
      first = false;
      if (t.kind != sqltext::KindWord) break;
      words.push_back(upper(s));
      continue;
    }
    // An opening bracket ends the scan, so names inside a column list are not collected.
    if (t.kind == sqltext::KindPunct && s == "(") break;
    if (t.kind == sqltext::KindWord) words.push_back(upper(s));
  }
  if (words.empty()) return {};
  const std::string& w = words[0];
  if (w == "END") return "COMMIT";
  if (w == "CREATE" || w == "DROP" || w == "ALTER") {
    size_t i = 1;
    // Skips the words between the verb and the object's type: "CREATE UNIQUE INDEX i" gives
    // "CREATE INDEX". An object type not listed below leaves the verb alone as the tag.
    while (i < words.size() &&
           (words[i] == "TEMP" || words[i] == "TEMPORARY" || words[i] == "UNIQUE" || words[i] == "VIRTUAL"))
      i++;
    if (i < words.size() &&
        (words[i] == "TABLE" || words[i] == "VIEW" || words[i] == "INDEX" || words[i] == "TRIGGER"))
      return w + " " + words[i];
    return w;
  }
  if (w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "REPLACE") return fmt::format("{} {}", w, count);
  if (w == "SELECT" || w == "WITH" || w == "VALUES" || w == "PRAGMA" || w == "EXPLAIN")
    return hasCols ? fmt::format("{} {}", w, count) : w;
  return w;
}

}  // namespace bexlune::driver::sqlite
