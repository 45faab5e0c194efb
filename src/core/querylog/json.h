#pragma once
// The JSON form of a query-log entry, as the query-log export writes it.

#include <nlohmann/json.hpp>

#include "core/querylog/entry.h"

namespace bexlune::querylog {

// Keys in field order; "args" and "error" are left out when empty; "at" is
// an RFC 3339 UTC time with up to nine fractional digits. Each argument is
// encoded once: a quoted text as the string it quotes, NULL as null, a
// number, boolean or byte count as its text.
nlohmann::ordered_json ToJSON(const Entry& e);

// RFC 3339 with nanoseconds, trailing zeros dropped ("2024-05-01T10:00:00.5Z").
std::string FormatTime(std::chrono::system_clock::time_point t);

}  // namespace bexlune::querylog
