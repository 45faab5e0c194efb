#pragma once
// One ChatGPT sign-in: its tokens, when the access token expires, and the
// account, e-mail and plan read from the tokens. Kept by the application as
// JSON in the credential store; every printed form hides the tokens.

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace bexlune::ai::chatgpt {

using SysTime = std::chrono::system_clock::time_point;

struct Credential {
  std::string Access;
  std::string Refresh;
  SysTime Expires{};  // the zero time when unknown
  std::string AccountID;
  std::string Email;
  std::string Plan;

  // True when the access token should be renewed before use: no expiry, or
  // less than 5 minutes left at now.
  bool Stale(SysTime now) const;

  // "chatgpt.Credential{account: <id>, tokens: [hidden]}".
  std::string String() const;
  std::string GoString() const { return String(); }

  // {"access","refresh","expires","accountId","email"?,"plan"?}.
  std::string ToJSON() const;
  static Result<Credential> FromJSON(std::string_view text);

  friend bool operator==(const Credential&, const Credential&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Credential& c) { return os << c.String(); }
};

// RFC 3339 in UTC with the fraction of a second (trailing zeros dropped),
// and its reading (any zone offset).
std::string FormatRFC3339(SysTime t);
Result<SysTime> ParseRFC3339(std::string_view s);

}  // namespace bexlune::ai::chatgpt

template <>
struct fmt::formatter<bexlune::ai::chatgpt::Credential> : fmt::formatter<std::string_view> {
  auto format(const bexlune::ai::chatgpt::Credential& c, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(c.String(), ctx);
  }
};
