#pragma once
// A WebSocket client over TLS (or plain TCP for "ws"), reached directly or
// through an HTTP CONNECT proxy, and the pumps that carry a byte stream over
// it as binary messages. Built on Boost.Beast; each connection has its own
// I/O context, run by whichever thread is driving the connection.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/options.h"

namespace bexlune::transport {

// The environment's proxy settings (HTTPS_PROXY, HTTP_PROXY, NO_PROXY, and
// their lower-case forms, the upper-case one first).
struct ProxySettings {
  std::string HTTPSProxy;
  std::string HTTPProxy;
  std::string NoProxy;

  static ProxySettings FromEnvironment();
  // The proxy URL for a request of scheme ("https" or "http") to host and
  // port, or nothing when the request goes direct. NO_PROXY holds
  // comma-separated entries: "*" (every host), a host or domain ("x.com"
  // matches it and its sub-domains, ".x.com" and "*.x.com" only its
  // sub-domains), an IP address or a CIDR range, a name or address
  // optionally with ":port". Loopback hosts get no special treatment.
  std::optional<std::string> For(std::string_view scheme, std::string_view host, int port) const;
};

// What one WebSocket open needs.
struct WebSocketRequest {
  std::string Scheme = "wss";  // "wss" or "ws"
  std::string Host;            // host name, with ":port" when not the scheme's default
  std::string Target = "/";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string CAFile;  // empty: the system's trusted certificates
  ProxySettings Proxy;
};

// Why an open failed. Answer is set when the server answered the upgrade
// request with HTTP instead of switching protocols.
struct WebSocketAnswer {
  int Status = 0;
  std::string Location;  // the Location header, when any
};
struct WebSocketOpenError {
  Error Err;
  std::optional<WebSocketAnswer> Answer;
  bool NotFound = false;  // the host name did not resolve
};

// Hooks of a running tunnel, all called on the pumping thread.
struct TunnelHooks {
  Duration PingEvery = std::chrono::seconds(30);
  std::function<void(Duration rtt)> Pong;       // a ping was answered
  std::function<void(const Error& err)> Trouble;  // the tunnel broke
};

class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;
  // Closes with status 1000 and an empty reason, waiting a short while for
  // the peer's answer, then drops the connection.
  virtual void CloseNormal() = 0;
  // Carries bytes between the socket fd (one end of a socketpair, owned from
  // now on) and the WebSocket until either side ends or ctx ends, pinging
  // every hooks.PingEvery. Runs on the calling thread.
  virtual void Pump(const Context& ctx, int fd, const TunnelHooks& hooks) = 0;
};

using WebSocketOpenResult = std::expected<std::unique_ptr<WebSocketConn>, WebSocketOpenError>;

// Opens a WebSocket within ctx: TCP (through the proxy the settings name for
// the host), TLS with SNI and host-name verification for "wss", then the
// upgrade request with the given headers. The message size limit is removed.
WebSocketOpenResult OpenWebSocket(const Context& ctx, const WebSocketRequest& req);

}  // namespace bexlune::transport
