#pragma once
// Helpers shared by the store's own sources.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace bexlune::store::detail {

// A connection of the store's pool bound to ctx; ErrClosed once closed.
inline Result<Lease> Acquire(const std::shared_ptr<Pool>& pool, const Context& ctx) {
  if (!pool) return Fail(ErrClosed);
  return pool->Acquire(ctx);
}

// The clock of created and updated times. Tests may replace it (with an
// Override) to step time instead of waiting for it to pass.
inline std::function<Time()> clock = [] { return std::chrono::system_clock::now(); };
inline Time Now() { return clock(); }

// JSON text with invalid UTF-8 replaced, never refused: the library's own
// compact form, byte for byte, with its strings written at memory speed
// (a workspace holds query texts of megabytes, saved while they are typed).
std::string Dump(const nlohmann::ordered_json& j);

// Parses JSON text; a parse or shape failure becomes an Error.
Result<nlohmann::ordered_json> Parse(std::string_view text);

// The JSON library's message without its "[json.exception.x.n] " prefix.
inline Error JSONError(const nlohmann::ordered_json::exception& e) {
  std::string_view m = e.what();
  if (m.starts_with("[json.exception.")) {
    if (size_t end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return Error(std::string("json: ") + std::string(m));
}

// The JSON decoders' type errors as Errors.
template <typename F>
Status Decoding(F&& fn) {
  try {
    fn();
    return Ok();
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(JSONError(e));
  }
}

}  // namespace bexlune::store::detail
