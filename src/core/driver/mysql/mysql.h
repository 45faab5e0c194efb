#pragma once
// The MySQL and MariaDB driver over MariaDB Connector/C. One driver type
// serves both engines; which product the server really is comes from its
// greeting. The client library reaches the server only through a loopback
// forward that dials through the transport's Dialer.

#include <memory>
#include <string>
#include <string_view>

#include "core/conn/profile.h"
#include "core/driver/driver.h"
#include "core/driver/mysql/preflight.h"
#include "core/transport/forward.h"

struct st_mysql;

namespace bexlune::driver::mysql {

// Connect time limit.
inline std::chrono::nanoseconds ConnectTimeout = std::chrono::seconds(30);
// How long a cancelled statement may go on before its KILL QUERY is sent
// again (the server drops one that arrives before the statement begins).
inline std::chrono::milliseconds KillAgainAfter{500};

class MySQLDriver final : public driver::Driver, public driver::Prober {
 public:
  explicit MySQLDriver(driver::Engine engine) : engine_(std::move(engine)) {}
  std::shared_ptr<const driver::Dialect> Dialect() const override;
  driver::Engine Engine() const override { return engine_; }
  Result<std::unique_ptr<RawSession>> Open(const Context& ctx, const conn::Profile& profile,
                                           transport::Dialer& dialer) override;
  // The connection test: tcp, tls, auth and version steps.
  Status Probe(const Context& ctx, const conn::Profile& profile, transport::Dialer& dialer,
               const HopReport& report) override;

 private:
  driver::Engine engine_;
};

std::unique_ptr<MySQLDriver> New(driver::Engine engine);

// "mysql: profile engine is %q", or "mysql: <validation error>".
Status CheckProfile(const conn::Profile& p);

// Loads the client libraries (bound on first use) before a connection.
Status LoadClient();

// One open client connection with the forward it talks through.
struct RawConn {
  st_mysql* c = nullptr;
  ServerInfo server;
  std::string tlsText;
  std::unique_ptr<transport::Forward> forward;

  RawConn() = default;
  RawConn(RawConn&&) noexcept;
  RawConn& operator=(RawConn&&) noexcept;
  ~RawConn();
  // Bounds every later read and write on the client library's socket, so a
  // close never waits on a server that stopped answering.
  void SetSocketDeadline(std::chrono::seconds d);
  void Close();
};

// Dials, reads the greeting, runs the TLS pre-flight and signs in with the
// client library, within ConnectTimeout of ctx. Errors are raw; Open and
// the connection test pass them through ConnectError.
Result<RawConn> Connect(const Context& ctx, transport::Dialer& dialer, const Hooks* hooks, const conn::Profile& p);

// The settings a connection to the profile's server is checked under, and
// the key of what its last pre-flight found.
TLSSettings TLSSettingsOf(const conn::Profile& p);
PreflightKey PreflightKeyOf(const conn::Profile& p);

// "mysql: connect to <addr>: ..." around a server error record, the TLS
// refusal or any other error.
bexlune::Error ConnectError(const bexlune::Error& err, const conn::Profile& p);

// The error a connect failed with, as a step of the connection test shows
// it: a server error record as its text.
bexlune::Error ConnectErrorCause(const bexlune::Error& err);

bool IsTLSError(const bexlune::Error& err);

// The tag of a finished statement ("SELECT 5", "UPDATE 3", "CREATE VIEW").
std::string CompletionTag(std::string_view sql, int64_t count, bool counted);

// A server error record as the contract's ServerError.
driver::ServerError ServerRecord(unsigned number, std::string_view sqlstate, std::string_view message, std::string_view sql);

}  // namespace bexlune::driver::mysql
