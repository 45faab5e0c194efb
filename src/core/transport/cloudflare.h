#pragma once
// The Cloudflare Access transport: every dial opens a WebSocket to the Access
// application's host name, signed in with a service token or with the user
// token that the outside `cloudflared` program gives, and carries the
// database stream over it. A `cloudflared` on the database's side carries
// the stream on to the server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/task.h"
#include "core/transport/keeper.h"
#include "core/transport/transport.h"
#include "core/transport/websocket_client.h"

namespace bexlune::transport {

// Time limits: one WebSocket open (also a health check's), and one
// `cloudflared access token` run. Tests may shorten them.
inline Duration CloudflareOpenTimeout = std::chrono::seconds(15);
inline Duration CloudflareTokenTimeout = std::chrono::seconds(60);

inline const Error ErrAccessExpired =
    Error::Sentinel("the Cloudflare Access sign-in has expired: reconnect to sign in again");

// A refused or failed WebSocket open that got an HTTP answer. The error's
// text is Msg alone.
struct AccessError {
  int Status = 0;
  bool SignIn = false;  // a new user sign-in may cure it
  std::string Msg;
};
Error MakeAccessError(AccessError a);

// The error of an open that the server answered with HTTP (status and
// Location header) instead of a WebSocket.
Error AccessAnswerError(std::string_view host, bool serviceMode, int status, std::string_view location);

// The claims read from a user token.
struct AccessClaims {
  std::string Email;
  int64_t Exp = 0;  // Unix seconds; 0: none
};
// The claims of a three-part token, or nothing when its middle part does
// not decode to a JSON object. Fields of the wrong type stay empty.
std::optional<AccessClaims> JWTClaims(std::string_view token);

// The process-wide user token cache, keyed by the trimmed host name. A token
// whose expiry is less than a minute away is dropped; a zero expiry never
// runs out.
using WallTime = std::chrono::system_clock::time_point;
std::string CachedAccessToken(const std::string& host);
void StoreAccessToken(const std::string& host, const std::string& token, WallTime expiry);
// Removes the host's entry when token is empty or is the entry's token.
void ForgetAccessToken(const std::string& host, const std::string& token);

// True for ErrAccessExpired, and for an AccessError that asks for a sign-in
// or is a 403: reconnecting cannot cure these.
bool IsAccessSignIn(const Error& err);

class Cloudflare : public Transport, public Watcher, public Describer {
 public:
  Cloudflare(const conn::Profile& p, CloudflareOptions o);
  ~Cloudflare() override;

  bexlune::Status Start(const Context& ctx) override;
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override;
  TransportStatus Status() override { return keeper_.Status(); }
  void Watch(WatchFunc fn) override { keeper_.Watch(std::move(fn)); }
  std::string Describe() override;
  bexlune::Status Close() override;

 private:
  bool serviceMode() const;
  WebSocketOpenResult dialWS(const Context& ctx, const std::string& token);
  Error handshakeError(const WebSocketOpenError& e) const;
  Result<std::unique_ptr<WebSocketConn>> open(const Context& ctx, bool interactive);
  Result<std::string> userToken(const Context& ctx, bool interactive);
  std::string keepToken(const std::string& token);
  bexlune::Status probe(const Context& ctx, bool interactive);
  Result<Conn> bridge(std::unique_ptr<WebSocketConn> ws, uint64_t generation, std::string address);
  void trouble(uint64_t generation, const Error& err);

  Keeper keeper_;
  conn::Profile p_;
  CloudflareOptions o_;
  std::string host_;      // the Access application's host name, trimmed
  std::string clientID_;  // trimmed
  ProxySettings proxy_;

  std::atomic<bool> checking_{false};  // a health check runs

  std::mutex tmu_;
  std::string user_;
  WallTime exp_{};
  Duration took_{};

  TaskGroup tasks_;  // tunnels and health checks
};

}  // namespace bexlune::transport
