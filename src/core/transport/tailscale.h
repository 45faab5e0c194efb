#pragma once
// Tailscale transports: through the machine's own Tailscale app (system
// mode: plain dials, the app's local API asked for status) or through the
// program's own node (embedded mode), kept by a keeper with a health check.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transport/direct.h"
#include "core/transport/keeper.h"
#include "core/transport/transport.h"

namespace bexlune::transport {

inline const Error ErrNodeSignedOut = Error::Sentinel("Bexlune's Tailscale node is signed out: reconnect to sign in again");

// What a status of the local API says (the parts the transports read).
struct TailscalePeer {
  std::string HostName;
  std::string DNSName;
  std::vector<std::string> TailscaleIPs;
  bool Online = false;
  std::string CurAddr;  // current direct address; empty when relayed
  std::string Relay;    // relay region
};

struct TailscaleAppStatus {
  std::string Version;
  std::string BackendState;
  std::string AuthURL;
  std::vector<std::string> TailscaleIPs;  // the node's own addresses
  bool HasSelf = false;
  std::string SelfDNSName;
  int64_t SelfUserID = 0;
  std::string TailnetName;
  std::vector<TailscalePeer> Peers;
  std::map<int64_t, std::string> UserLogins;  // user ID -> login name
};

// Reads a local-API status document ("/localapi/v0/status").
Result<TailscaleAppStatus> ParseTailscaleStatus(std::string_view json);

// A client of a Tailscale local API.
class TailscaleLocalAPI {
 public:
  virtual ~TailscaleLocalAPI() = default;
  virtual Result<TailscaleAppStatus> Status(const Context& ctx, bool peers) = 0;
  virtual bexlune::Status LoginInteractive(const Context& ctx) = 0;
  virtual bexlune::Status Logout(const Context& ctx) = 0;
};

// The local API over HTTP on a Unix socket; the default socket is the
// machine's tailscaled.
inline std::string TailscaleSocket = "/var/run/tailscale/tailscaled.sock";
std::unique_ptr<TailscaleLocalAPI> NewUnixLocalAPI(std::string socketPath = "");

// "still starting", "disconnected", "signed out", ...
std::string TailscaleStateText(std::string_view state);
// "Tailscale 1.80.2 · tailnet example.com · db.tail1234.ts.net direct".
std::string DescribeTailnet(const TailscaleAppStatus& st, std::string_view host);
const TailscalePeer* FindPeer(const TailscaleAppStatus& st, std::string_view host);
// "bexlune-office-pc" from the machine's host name.
std::string DefaultNodeHostname();
std::string NodeHostnameFrom(std::string_view machine);

// The embedded node library, a platform part: one node object.
class TailscaleNodeServer {
 public:
  virtual ~TailscaleNodeServer() = default;
  // Starts the node; later calls give the first call's outcome.
  virtual bexlune::Status Start() = 0;
  virtual TailscaleLocalAPI& LocalClient() = 0;
  virtual Result<Conn> Dial(const Context& ctx, std::string_view network, std::string_view address) = 0;
  virtual std::string Hostname() const = 0;
  virtual bexlune::Status Close() = 0;
};

struct TailscaleNodeConfig {
  std::string Dir, Hostname, AuthKey, ControlURL;
  bool Ephemeral = false;
  transport::Logf UserLogf, InternalLogf;
};
using TailscaleNodeMaker = std::function<Result<std::unique_ptr<TailscaleNodeServer>>(const TailscaleNodeConfig&)>;
// This build has no node library of its own: its node objects fail to start
// with a sentence saying what to use instead.
Result<std::unique_ptr<TailscaleNodeServer>> NoTailscaleNode(const TailscaleNodeConfig&);

struct NodeState {
  bool Started = false;
  std::string State, Hostname, Tailnet, User, IP, SignInURL;
  std::string Text() const;
};

// The program's own node, one per application.
class TailscaleNode {
 public:
  std::string Dir;
  std::string Hostname;
  std::function<Secret()> AuthKey;
  std::function<void(const std::string&)> OpenURL;
  transport::Logf Logf;
  std::string ControlURL;
  bool Ephemeral = false;
  Duration CheckEvery{};
  TailscaleNodeMaker Maker;  // null: NoTailscaleNode

  Result<TailscaleAppStatus> Up(const Context& ctx, bool interactive, const std::function<void(const std::string&)>& progress);
  Result<Conn> Dial(const Context& ctx, std::string_view network, std::string_view address);
  NodeState State(const Context& ctx);
  bexlune::Status Logout(const Context& ctx);
  bexlune::Status Close();
  // Health: the node exists, started and runs.
  bexlune::Status Running(const Context& ctx);
  Duration Every() const;

 private:
  std::shared_ptr<TailscaleNodeServer> server();
  void reset(const std::shared_ptr<TailscaleNodeServer>& s);
  void open(const std::string& url);

  std::mutex mu_;
  std::shared_ptr<TailscaleNodeServer> srv_;
  std::string opened_;
};

class TailscaleSystem : public Transport, public Describer {
 public:
  TailscaleSystem(const conn::Profile& p, TailscaleOptions o);
  bexlune::Status Start(const Context& ctx) override;
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override;
  TransportStatus Status() override;
  std::string Describe() override;
  bexlune::Status Close() override { return direct_.Close(); }

 private:
  Direct direct_;
  conn::Profile p_;
  TailscaleOptions o_;
  std::mutex mu_;
  std::string desc_;
};

class TailscaleEmbedded : public Transport, public Watcher, public Describer {
 public:
  explicit TailscaleEmbedded(TailscaleOptions o);
  ~TailscaleEmbedded() override;
  bexlune::Status Start(const Context& ctx) override;
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override;
  TransportStatus Status() override { return keeper_.Status(); }
  void Watch(WatchFunc fn) override { keeper_.Watch(std::move(fn)); }
  std::string Describe() override;
  bexlune::Status Close() override;

 private:
  void monitor(const Context& ctx, uint64_t generation);
  Duration every() const;

  Keeper keeper_;
  TailscaleOptions o_;
  std::mutex mu_;
  std::string desc_;
  TaskGroup monitorTasks_;
};

// The transport for a "tailscale" profile: the embedded one when the
// profile asks for the program's own node, else the system one. Neither
// touches the network.
std::shared_ptr<TailscaleEmbedded> NewTailscaleEmbedded(TailscaleOptions o);
std::shared_ptr<TailscaleSystem> NewTailscaleSystem(const conn::Profile& p, TailscaleOptions o);
std::shared_ptr<Transport> NewTailscale(const TailscaleOptions& o, const conn::Profile& p);

}  // namespace bexlune::transport
