#pragma once
// The driver's own look at a MySQL/MariaDB server before the client library
// connects: it dials through the transport, reads the greeting (identity,
// connection id, whether TLS is offered) and, when the connection uses TLS,
// runs the TLS handshake with the checks the mode asks for. The client
// library then connects through the session's forward with the server
// certificate's fingerprint pinned, so it talks to the certificate checked
// here.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/driver/mysql/server_info.h"
#include "core/transport/conn.h"

namespace bexlune::driver::mysql {

inline const bexlune::Error ErrServerNoTLS =
    bexlune::Error::Sentinel("the server does not offer TLS, which this connection requires (use prefer or disable)");

struct TLSSettings {
  std::string mode;  // "disable", "prefer", "require", "verify-ca", "verify-full"
  std::string caFile, certFile, keyFile;
  std::string serverName;  // the profile's host, for verify-full and SNI
};

struct TLSState {
  std::string version;                // "TLS 1.2", "TLS 1.3"
  std::string cipher;                 // the standard (IANA) suite name
  std::vector<std::string> peerCerts;  // DER of each certificate the server sent
};

struct Hooks {
  std::function<void(const std::string& address, std::chrono::nanoseconds elapsed, const bexlune::Error* err)> dialed;
  std::function<void()> greeted;
  std::function<void(const TLSState&)> tlsDone;
};

struct PreflightResult {
  ServerInfo server;
  bool greeted = false;
  bool tls = false;            // the connection must use TLS
  std::string tlsText;         // "TLS 1.3 · TLS_AES_256_GCM_SHA384"
  std::string fingerprint;     // SHA-1 of the server certificate, hex
};

// A server's error packet in place of the greeting.
struct GreetingError {
  uint16_t number = 0;
  std::string sqlstate;
  std::string message;
};

// Loads what the TLS mode needs (client certificate, CA file) without
// connecting; the errors are those of the connect ("client certificate: ...",
// "CA file: ...", "CA file X holds no PEM certificate").
Status CheckTLSFiles(const TLSSettings& tls);

// Dials network/address through the dialer, reads the greeting and runs the
// TLS pre-flight. An error packet comes back as a ServerError carrying a
// GreetingError payload.
Result<PreflightResult> Preflight(const Context& ctx, transport::Dialer& dialer, const std::string& network,
                                  const std::string& address, const TLSSettings& tls, const Hooks* hooks,
                                  std::string* step = nullptr);

// What recent pre-flights found, per server and TLS settings, so that a
// session's next connection (or its cancel connection) does not look again.
// A server counts every connection that ends before signing in towards its
// max_connect_errors and blocks the client's host when they reach it; with a
// pre-flight before each sign-in, repeated failed sign-ins (a stale saved
// password) would soon block the host, and through a tunnel every user of
// its machine. An entry is kept for PreflightKeep; the client library still
// pins the certificate's fingerprint, and a connection that fails on the
// client's side with an entry drops it and checks the server again.
inline std::chrono::seconds PreflightKeep{600};

struct PreflightKey {
  std::string route;  // how the server is reached: the profile and its transport
  std::string network, address;
  TLSSettings tls;
  bool operator<(const PreflightKey& o) const;
};

std::optional<PreflightResult> RecentPreflight(const PreflightKey& key);
void KeepPreflight(const PreflightKey& key, const PreflightResult& result);
void ForgetPreflight(const PreflightKey& key);

// "TLS 1.3 · TLS_AES_256_GCM_SHA384".
std::string TLSText(const TLSState& st);

}  // namespace bexlune::driver::mysql
