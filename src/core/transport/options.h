#pragma once
// Settings handed to NewWith, one record per tunnel kind. Every zero field
// takes its default. Each transport's own code owns and extends its record.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"

namespace bexlune::transport {

using Duration = std::chrono::nanoseconds;

// A duration, or def when d is not positive.
inline Duration OrDefault(Duration d, Duration def) { return d > Duration::zero() ? d : def; }

// printf-style logger of a library's lines; null discards them.
using Logf = std::function<void(const std::string& line)>;

struct SSHOptions {
  std::optional<std::vector<std::string>> ConfigFiles;  // set (even empty): exactly these
  std::optional<std::vector<std::string>> KnownHosts;   // set (even empty): replace the defaults
  std::string AppKnownHosts;  // the program's own known_hosts file
  std::string AgentSocket;    // empty: $SSH_AUTH_SOCK
  std::string Home;           // empty: the user's home directory
  Duration KeepAlive{};       // 30 s
  int KeepAliveMax = 0;       // 3
  Duration BackoffMin{};      // 1 s
  Duration BackoffMax{};      // 30 s
  Duration DialTimeout{};     // 10 s
};

struct CloudflareOptions {
  std::string Cloudflared;  // path of cloudflared; empty: searched for
  std::string Scheme;       // "wss"
  Duration PingEvery{};     // 30 s
  Duration LoginTimeout{};  // 180 s
  Duration BackoffMin{};    // 1 s
  Duration BackoffMax{};    // 30 s
  std::string CAFile;       // trust only these CA certificates (PEM); empty: the system's
};

class TailscaleNode;  // the program's own node
struct TailscaleAppStatus;  // status of the machine's Tailscale app

struct TailscaleOptions {
  std::shared_ptr<TailscaleNode> Node;  // shared, not owned by transports
  // Status of the machine's Tailscale app; null: ask its local API.
  std::function<Result<std::shared_ptr<TailscaleAppStatus>>(const Context&)> AppStatus;
  Duration CheckEvery{};  // the node's CheckEvery, else 2 s
};

class ZidizudRelayClient;  // the zidizud relay client (zidizud.h)

// What a zidizud relay client is made with.
struct ZidizudClientConfig {
  std::string Addr;
  std::string DERPMapURL;  // empty: the client's default
  transport::Logf Logf;
  std::optional<std::array<uint8_t, 32>> PrivateKey;
};
using ZidizudClientMaker =
    std::function<Result<std::unique_ptr<ZidizudRelayClient>>(const ZidizudClientConfig&)>;

struct ZidizudOptions {
  Secret ClientKey;  // the program's client key text
  transport::Logf Logf;
  // TXT look-up; null: the system resolver.
  std::function<Result<std::vector<std::string>>(const Context&, const std::string&)> LookupTXT;
  Duration HealthEvery{};  // 30 s
  int HealthMax = 0;       // 3
  Duration BackoffMin{};   // 1 s
  Duration BackoffMax{};   // 30 s
  // Makes the relay client; null: this build's own, which has none.
  ZidizudClientMaker NewClient;
};

struct Options {
  SSHOptions SSH;
  TailscaleOptions Tailscale;
  ZidizudOptions Zidizud;
  CloudflareOptions Cloudflare;
};

}  // namespace bexlune::transport
