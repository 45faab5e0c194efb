/*
 * Decides when a ChatGPT sign-in is due for renewal and turns it into JSON and back. ToJSON and
 * FromJSON mirror each other and pass the expiry through FormatRFC3339 and ParseRFC3339, so a
 * change to one side needs the same change to the other. Only ToJSON writes the tokens out; String
 * leaves them out.
 */
#include "core/ai/chatgpt/credential.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <ctime>

namespace bexlune::ai::chatgpt {

using namespace std::chrono;

// Exactly five minutes left still counts as fresh: with expiry at 12:00:00, 11:55:00 is not stale
// and 11:55:01 is.
bool Credential::Stale(SysTime now) const {
  return Expires == SysTime{} || now + minutes(5) > Expires;
}

std::string Credential::String() const {
  return "chatgpt.Credential{account: " + AccountID + ", tokens: [hidden]}";
}

std::string Credential::ToJSON() const {
  nlohmann::ordered_json j;
  j["access"] = Access;
  j["refresh"] = Refresh;
  // An unknown expiry is written as 1970-01-01T00:00:00Z and reads back as the zero time, so it
  // stays stale.
  j["expires"] = FormatRFC3339(Expires);
  j["accountId"] = AccountID;
  if (!Email.empty()) j["email"] = Email;
  if (!Plan.empty()) j["plan"] = Plan;
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Credential> Credential::FromJSON(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return Fail("chatgpt: the kept sign-in is not JSON");
  // A missing field or one of another type reads as empty. Only an unreadable expiry fails the
  // whole credential.
  auto str = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credential c;
  c.Access = str("access");
  c.Refresh = str("refresh");
  c.AccountID = str("accountId");
  c.Email = str("email");
  c.Plan = str("plan");
  if (std::string e = str("expires"); !e.empty()) {
    auto t = ParseRFC3339(e);
    if (!t) return Fail(t.error());
    c.Expires = *t;
  }
  return c;
}

std::string FormatRFC3339(SysTime t) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division truncates towards zero, so times before 1970 need a borrow: -0.5 s gives 0 and
  // -500000000, corrected to -1 and 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    // Padding to nine digits keeps leading zeros: 50 ms is 050000000, then ".05".
    std::string f = fmt::format("{:09d}", frac);
    while (f.ends_with('0')) f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

Result<SysTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Errorf("chatgpt: bad time {}", s)); };
  auto num = [&](size_t pos, size_t n, int* out) {
    if (pos + n > s.size()) return false;
    auto r = std::from_chars(s.data() + pos, s.data() + pos + n, *out);
    return r.ec == std::errc() && r.ptr == s.data() + pos + n;
  };
  std::tm tm{};
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !num(0, 4, &y) || s[4] != '-' || !num(5, 2, &mo) || s[7] != '-' || !num(8, 2, &d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, &h) || s[13] != ':' || !num(14, 2, &mi) || s[16] != ':' ||
      !num(17, 2, &se))
    return bad();
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  size_t p = 19;
  int64_t fracNs = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int digits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the ninth are read but dropped, not rounded.
      if (digits < 9) {
        fracNs = fracNs * 10 + (s[p] - '0');
        ++digits;
      }
      ++p;
    }
    if (digits == 0) return bad();
    for (; digits < 9; ++digits) fracNs *= 10;
  }
  int64_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!num(p + 1, 2, &oh) || p + 3 >= s.size() || s[p + 3] != ':' || !num(p + 4, 2, &om)) return bad();
    // The offset is subtracted below: 12:00+02:00 gives 7200 and so 10:00 UTC.
    offset = (oh * 60 + om) * 60 * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return bad();
  }
  if (p != s.size()) return bad();
  // timegm reads the fields as UTC, whatever the machine's time zone.
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  return SysTime(duration_cast<SysTime::duration>(seconds(secs) + nanoseconds(fracNs)));
}

}  // namespace bexlune::ai::chatgpt
