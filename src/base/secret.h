#pragma once
// A secret string: prints as "[redacted]" everywhere, refuses to be
// serialized, and gives its value only through Reveal().

#include <ostream>
#include <string>

#include <fmt/format.h>

#include "base/error.h"

namespace bexlune {

inline const Error ErrSecretSerialized = Error::Sentinel("conn: secrets are never serialized");

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}

  const std::string& Reveal() const { return value_; }
  bool Empty() const { return value_.empty(); }
  std::string String() const { return "[redacted]"; }

  // JSON encoding is refused: there is no to_json for Secret, and this is
  // the answer for any code path that asks anyway.
  Result<std::string> MarshalJSON() const { return Fail(ErrSecretSerialized); }

  friend bool operator==(const Secret& a, const Secret& b) { return a.value_ == b.value_; }
  friend std::ostream& operator<<(std::ostream& os, const Secret&) { return os << "[redacted]"; }

 private:
  std::string value_;
};

}  // namespace bexlune

template <>
struct fmt::formatter<bexlune::Secret> : fmt::formatter<std::string_view> {
  auto format(const bexlune::Secret&, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("[redacted]", ctx);
  }
};
