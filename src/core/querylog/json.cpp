/*
 * Turns a query-log entry into ordered JSON. ToJSON inserts the keys in output order, formats the
 * time through FormatTime and passes each argument through argJSON, which tries to undo the
 * quoting before falling back to the raw text. A literal that does not parse is therefore exported
 * as it stands and never fails the export.
 */
#include "core/querylog/json.h"

#include <ctime>

#include <fmt/format.h>

#include <optional>

#include "base/text.h"

namespace bexlune::querylog {

namespace {

// The value of a double-quoted literal as the log writes argument texts;
// nothing when text is not one.
std::optional<std::string> unquote(std::string_view text) {
  // The length check keeps a lone quote from serving as both the opening and the closing one.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string_view s = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(s.size());
  auto hex = [&](size_t at, size_t n) -> std::optional<uint32_t> {
    if (at + n > s.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = at; k < at + n; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + uint32_t(d);
    }
    return v;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash with nothing after it means the closing quote was itself escaped, so the text is
    // no complete literal.
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x':
      case 'u':
      case 'U': {
        const size_t n = s[i] == 'x' ? 2 : s[i] == 'u' ? 4 : 8;
        auto v = hex(i + 1, n);
        if (!v) return std::nullopt;
        if (n == 2) out.push_back(static_cast<char>(*v));
        else AppendUTF8(out, static_cast<char32_t>(*v));
        // Stops on the last digit; the loop's own increment steps past it.
        i += n;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// An argument text as JSON: a quoted literal by its value, NULL as null,
// any other text (a number, a boolean, a byte count) as it is.
nlohmann::ordered_json argJSON(const std::string& text) {
  // Only the bare word is null; a quoted "NULL" still has its quotes here and becomes a string.
  if (text == "NULL") return nullptr;
  if (auto v = unquote(text)) return *v;
  return text;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 borrow a second: -1 ns becomes second -1
  // with fraction 999999999.
  if (frac < 0) {
    frac += 1000000000;
    secs--;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Padding to nine digits keeps the place value: 500000000 ends as ".5", 1 as ".000000001". A
  // zero fraction would be stripped to nothing and leave a bare dot.
  if (frac != 0) {
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

nlohmann::ordered_json ToJSON(const Entry& e) {
  nlohmann::ordered_json j;
  j["id"] = e.ID;
  j["at"] = FormatTime(e.At);
  j["connectionId"] = e.ConnectionID;
  j["database"] = e.Database;
  j["source"] = String(e.Source);
  j["sql"] = e.SQL;
  if (!e.Args.empty()) {
    // This reference must not outlive the block: ordered_json keeps its members in a vector, and
    // adding a key can move them.
    auto& args = j["args"] = nlohmann::ordered_json::array();
    for (const auto& a : e.Args) args.push_back(argJSON(a));
  }
  j["durationNs"] = e.Duration.count();
  j["rows"] = e.Rows;
  j["status"] = String(e.Status);
  if (!e.Error.empty()) j["error"] = e.Error;
  return j;
}

}  // namespace bexlune::querylog
