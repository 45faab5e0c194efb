/*
 * Builds one logfmt line from a message and its fields and passes it to spdlog's default logger,
 * doing the text work only when the level is enabled.
 */
#include "base/log.h"

#include <spdlog/spdlog.h>

namespace bexlune::log {

namespace {
bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  // Unsigned, so that UTF-8 bytes above 0x7f do not compare as negative and get quoted.
  for (unsigned char c : v)
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  return false;
}
}  // namespace

std::string Format(std::string_view msg, std::initializer_list<Field> fields) {
  std::string out(msg);
  for (const auto& f : fields) {
    out.push_back(' ');
    out += f.key;
    out.push_back('=');
    out += NeedsQuotes(f.value) ? Quote(f.value) : f.value;
  }
  return out;
}

void Write(Level level, std::string_view msg, std::initializer_list<Field> fields) {
  spdlog::level::level_enum l = spdlog::level::info;
  switch (level) {
    case Level::Debug: l = spdlog::level::debug; break;
    case Level::Info: l = spdlog::level::info; break;
    case Level::Warn: l = spdlog::level::warn; break;
    case Level::Error: l = spdlog::level::err; break;
  }
  if (!spdlog::should_log(l)) return;
  // Passed as an argument, so braces in the text are not read as placeholders.
  spdlog::log(l, "{}", Format(msg, fields));
}

}  // namespace bexlune::log
