#pragma once
// The SSH transport: a chain of SSH servers (jump hosts, then the target
// hop), each reached through a channel of the one before it; every database
// connection becomes one channel on the target hop. A monitor sends
// keep-alive requests to the target hop; after a loss the keeper's reconnect
// loop (the one every reconnecting transport shares) rebuilds the whole
// chain, with the SSH timings (SSHBackoff*, SSHTick) and texts.
//
// libssh sends its own client version string ("SSH-2.0-libssh_0.10.x");
// it offers no way to set another.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/conn/profile.h"
#include "core/transport/keeper.h"
#include "core/transport/options.h"
#include "core/transport/ssh_agent.h"
#include "core/transport/ssh_auth.h"
#include "core/transport/ssh_config.h"
#include "core/transport/ssh_known_hosts.h"
#include "core/transport/ssh_link.h"
#include "core/transport/transport.h"

namespace bexlune::transport {

// Defaults of the SSH options; tests may shorten them.
inline Duration SSHKeepAliveDefault = std::chrono::seconds(30);
inline int SSHKeepAliveMaxDefault = 3;
inline Duration SSHBackoffMinDefault = std::chrono::seconds(1);
inline Duration SSHBackoffMaxDefault = std::chrono::seconds(30);
inline Duration SSHDialTimeoutDefault = std::chrono::seconds(10);
// Time a hop's handshake and sign-in may take, added to the dial time
// limit for one reconnect attempt.
inline Duration SSHHandshakeLimit = std::chrono::seconds(30);
// The countdown step of "Reconnecting in %d s".
inline Duration SSHTick = std::chrono::seconds(1);

struct SSHHopTime {
  std::string Name;
  std::string Server;  // the server's version text
  std::chrono::nanoseconds Duration{};
};

// The route line: each hop's name and milliseconds joined by arrows, then
// the target's software version.
std::string describeHops(const std::vector<SSHHopTime>& hops);

class SSH : public Transport, public Watcher, public Describer {
 public:
  SSH(const conn::Profile& p, SSHOptions o);
  ~SSH() override;

  bexlune::Status Start(const Context& ctx) override;
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override;
  TransportStatus Status() override;
  bexlune::Status Close() override;
  void Watch(WatchFunc fn) override;
  std::string Describe() override;
  std::vector<SSHHopTime> Hops();

 private:
  struct Chain {
    std::vector<std::shared_ptr<SSHLink>> links;
    std::vector<SSHHopTime> times;
  };

  Result<Chain> connect(const Context& ctx);
  Result<std::shared_ptr<SSHLink>> connectHop(const Context& ctx, const SSHHop& hop, bool last,
                                              const std::shared_ptr<SSHLink>& prev, const std::string& prevName,
                                              std::string* server);
  Result<SSHAuthPlan> sshAuthFor(bool last, const SSHHop& hop);
  Result<SSHAuthPlan> autoAuth(SSHAuthPlan plan, const SSHHop& hop);
  std::shared_ptr<AgentClient> agentClient();
  void dropAgent();
  std::vector<std::string> knownHosts(const SSHHop& hop) const;
  std::string expandHome(const std::string& path) const;

  // Takes a new chain's links as the current ones; false (and the links
  // closed) once the transport is closed.
  bool adopt(Chain chain);
  // The reconnect attempt the keeper runs after a loss.
  bexlune::Status attempt(const Context& ctx);
  void monitor(const Context& ctx, std::shared_ptr<SSHLink> target, uint64_t gen);
  void lost(const std::shared_ptr<SSHLink>& target, uint64_t gen, const std::string& reason);
  static void closeClients(std::vector<std::shared_ptr<SSHLink>> links);

  conn::Profile p_;
  SSHOptions o_;
  std::string home_;
  Duration keepAlive_, backoffMin_, backoffMax_, dialTimeout_;
  int keepAliveMax_;

  std::mutex dialMu_;
  std::shared_ptr<AgentClient> agent_;
  std::optional<std::string> agentErr_;

  // The status, the dial waiting and the reconnect loop with its countdown;
  // its after-up tasks run the monitors of reconnected chains.
  Keeper keeper_;

  // The current chain: empty while down or closed. Guarded by mu_.
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::shared_ptr<SSHLink>> clients_;
  std::vector<SSHHopTime> times_;

  TaskGroup tasks_;  // the first chain's monitor
};

}  // namespace bexlune::transport
