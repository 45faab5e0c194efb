#pragma once
// A row filter of a table tab: a column, an operator and its values. Light
// on purpose (no driver, no session): the filter strip's view takes and
// returns these as they are. The operator is typed in memory; its text is
// what the strip shows and the WHERE line reads, mapped here and only here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bexlune::browse {

enum class Operator : std::uint8_t { Eq, Ne, Lt, Gt, Like, In, Between, IsNull, IsNotNull };

inline constexpr std::array<std::pair<Operator, std::string_view>, 9> kOperatorTexts = {{
    {Operator::Eq, "="},
    {Operator::Ne, "!="},
    {Operator::Lt, "<"},
    {Operator::Gt, ">"},
    {Operator::Like, "LIKE"},
    {Operator::In, "IN"},
    {Operator::Between, "BETWEEN"},
    {Operator::IsNull, "IS NULL"},
    {Operator::IsNotNull, "IS NOT NULL"},
}};

// "=", "!=", "<", ">", "LIKE", "IN", "BETWEEN", "IS NULL", "IS NOT NULL";
// "?" for a value outside the enumeration.
constexpr std::string_view String(Operator op) {
  for (const auto& [o, text] : kOperatorTexts)
    if (o == op) return text;
  return "?";
}

// The operator of exactly one of those texts; nullopt for any other.
constexpr std::optional<Operator> ParseOperator(std::string_view text) {
  for (const auto& [o, t] : kOperatorTexts)
    if (t == text) return o;
  return std::nullopt;
}

// False for exactly IS NULL and IS NOT NULL.
constexpr bool TakesValue(Operator op) { return op != Operator::IsNull && op != Operator::IsNotNull; }

struct Filter {
  std::string Column;
  Operator Op = Operator::Eq;
  std::string Value;  // as typed; a comma-separated list for IN
  std::string To;     // the upper bound of BETWEEN
  friend bool operator==(const Filter&, const Filter&) = default;
};

}  // namespace bexlune::browse
