#pragma once
// A small HTTP client over libcurl's multi interface for the assistant's
// requests: the body is handed to a callback as it arrives (streamed model
// replies), and a cancelled context ends the transfer at once (the wait is
// woken with curl_multi_wakeup, not polled). Peers are always verified; the
// library never logs (its verbose mode would print keys and tokens).

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace bexlune::ai {

struct HttpRequest {
  std::string Method = "POST";
  std::string URL;
  // Name and value; values may be secrets and are never logged.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // An overall limit for the whole exchange; none means only ctx ends it.
  std::optional<std::chrono::milliseconds> Timeout;
};

// The answer's status and headers (names lower-cased; the last value of a
// repeated header wins).
struct HttpHead {
  int Status = 0;
  std::map<std::string, std::string> Headers;
  std::string Header(std::string_view name) const;
};

// Receives each piece of the body in order; false stops the transfer
// (which is then no error).
using BodyFunc = std::function<bool(const HttpHead& head, std::string_view chunk)>;

// Sends req and hands the body to onBody as it arrives. Gives the head once
// the transfer ended (normally or stopped by onBody); ctx's own error when
// ctx ended; otherwise the transfer's failure ("couldn't connect to
// server: ...").
Result<HttpHead> Send(const bexlune::Context& ctx, const HttpRequest& req, const BodyFunc& onBody);

// Sends req and keeps at most limit bytes of the body.
struct HttpAnswer {
  HttpHead Head;
  std::string Body;
};
Result<HttpAnswer> Fetch(const bexlune::Context& ctx, const HttpRequest& req, size_t limit);

// "401 Unauthorized": the code and its standard reason phrase (HTTP/2 sends
// no reason phrase, so it is never taken from the wire).
std::string StatusLine(int status);

}  // namespace bexlune::ai
