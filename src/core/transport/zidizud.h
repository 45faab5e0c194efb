#pragma once
// The zidizud transport: a database reached through a `zidizud serve`
// process on its side, over DERP relays or a direct path found by the
// relay client. Also the helpers the application uses: the client key,
// reading a pasted zidizud command line, and which hosts mean the server.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transport/keeper.h"
#include "core/transport/transport.h"

namespace bexlune::transport {

// A failure of address resolution or of the connect ping: Msg is the whole
// user message, Err the failure behind it, if any.
struct ZidizudError {
  std::string Msg;
  std::optional<Error> Err;
};
bexlune::Error MakeZidizudError(std::string msg, std::optional<Error> cause = std::nullopt);

inline const Error ErrZidizudKeyDamaged = Error::Sentinel("Bexlune's zidizud client key is damaged");

// A zidizud address: "tc" followed by the 64 lower-case hex digits of the
// server's public key.
bool ValidZidizudAddr(std::string_view text);

// The client key: the text form of a node private key ("privkey:" and 64
// lower-case hex digits), and its public key ("nodekey:" and 64 hex).
std::string NewZidizudKey();
Result<std::string> ZidizudPublicKey(std::string_view keyText);
Result<std::array<uint8_t, 32>> ParseZidizudKey(std::string_view keyText);

using LookupTXTFunc = std::function<Result<std::vector<std::string>>(const Context&, const std::string&)>;
// The system resolver's TXT look-up.
Result<std::vector<std::string>> SystemLookupTXT(const Context& ctx, const std::string& name);

Result<std::string> ResolveZidizudAddr(const Context& ctx, std::string_view text, const LookupTXTFunc& lookup);

// True for hosts that mean the server itself: empty, "localhost",
// "*.localhost" and loopback addresses.
bool ZidizudServerHost(std::string_view host);

struct ZidizudCommand {
  std::string Addr;
  std::string Host;
  int Port = 0;
  int LocalPort = 0;
  int More = 0;  // further valid port mappings
  bool OK = false;
};
ZidizudCommand ParseZidizudCommand(std::string_view text);

// The relay client, a platform part. A discovery ping's result.
struct ZidizudDisco {
  std::string Err;
  double LatencySeconds = 0;
  std::string DirectEndpoint;
  std::string RelayRegion;
};

class ZidizudRelayClient {
 public:
  virtual ~ZidizudRelayClient() = default;
  virtual Result<Duration> Ping(const Context& ctx) = 0;
  virtual Result<std::optional<ZidizudDisco>> DiscoPing(const Context& ctx) = 0;
  virtual Result<Conn> DialServerPort(const Context& ctx, int port) = 0;
  virtual Result<Conn> DialExitNode(const Context& ctx, const std::string& address) = 0;
  // The client's public key text; empty for a zero key.
  virtual std::string PublicKey() const = 0;
  virtual bexlune::Status Close() = 0;
};


// This build has no zidizud relay client of its own: the maker used when
// none is given fails with a sentence saying so.
Result<std::unique_ptr<ZidizudRelayClient>> NoZidizudClient(const ZidizudClientConfig&);

class Zidizud : public Transport, public Watcher, public Describer {
 public:
  Zidizud(const conn::Profile& p, ZidizudOptions o);
  ~Zidizud() override;

  bexlune::Status Start(const Context& ctx) override;
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override;
  TransportStatus Status() override { return keeper_.Status(); }
  void Watch(WatchFunc fn) override { keeper_.Watch(std::move(fn)); }
  std::string Describe() override;
  bexlune::Status Close() override;

 private:
  bexlune::Status connect(const Context& ctx);
  void monitor(const Context& ctx, uint64_t generation);
  void dropClient();
  Error pingError(const Error& err, const ZidizudRelayClient& c) const;

  Keeper keeper_;
  conn::Profile p_;
  ZidizudOptions o_;
  std::mutex cmu_;
  std::shared_ptr<ZidizudRelayClient> client_;
  std::string path_;
  Duration ping_{};
  TaskGroup monitorTasks_;  // the first generation's health check
};

}  // namespace bexlune::transport
