/*
 * Gives callers one function per level, taking a message and a braced list of fields built by the
 * F overloads. F turns its value into text at once, whether or not the level is enabled, and keeps
 * it unquoted. Format adds the quotes when the line is put together.
 */
#pragma once
// Structured, levelled logging over spdlog: a short lower-case message
// naming the activity, and key=value fields ("err" for the error).

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "base/error.h"
#include "base/secret.h"
#include "base/text.h"

namespace bexlune::log {

struct Field {
  std::string key;
  std::string value;
};

inline Field F(std::string key, std::string_view v) { return {std::move(key), std::string(v)}; }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and string_view a user-defined one. Null becomes an empty value.
inline Field F(std::string key, const char* v) { return {std::move(key), v ? v : ""}; }
inline Field F(std::string key, const std::string& v) { return {std::move(key), v}; }
inline Field F(std::string key, const Error& e) { return {std::move(key), e.Message()}; }
inline Field F(std::string key, const Secret&) { return {std::move(key), "[redacted]"}; }
inline Field F(std::string key, bool v) { return {std::move(key), v ? "true" : "false"}; }
template <typename Rep, typename Period>
Field F(std::string key, std::chrono::duration<Rep, Period> d) {
  return {std::move(key), FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d))};
}
template <typename T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
Field F(std::string key, T v) {
  if constexpr (std::is_floating_point_v<T>) return {std::move(key), FormatFloat(static_cast<double>(v))};
  else return {std::move(key), fmt::format("{}", v)};
}
inline Field Err(const Error& e) { return F("err", e); }

enum class Level { Debug, Info, Warn, Error };

void Write(Level level, std::string_view msg, std::initializer_list<Field> fields);
inline void Debug(std::string_view msg, std::initializer_list<Field> f = {}) { Write(Level::Debug, msg, f); }
inline void Info(std::string_view msg, std::initializer_list<Field> f = {}) { Write(Level::Info, msg, f); }
inline void Warn(std::string_view msg, std::initializer_list<Field> f = {}) { Write(Level::Warn, msg, f); }
// From here on, plain Error in this namespace means this function and hides the class, so code
// taking an Error must stand above it.
inline void Error(std::string_view msg, std::initializer_list<Field> f = {}) { Write(Level::Error, msg, f); }

// The line Write would print for msg and fields (logfmt: values with spaces,
// quotes or '=' are quoted).
std::string Format(std::string_view msg, std::initializer_list<Field> fields);

}  // namespace bexlune::log
