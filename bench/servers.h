#pragma once
// What the benchmarks that reach the test servers share: the servers'
// environment variables, a query log that keeps nothing, a dialer straight
// to the address, and the PostgreSQL cluster without TLS as a profile.

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/conn/profile.h"
#include "core/querylog/entry.h"
#include "core/transport/direct.h"

namespace bexlune::bench {

// The variable's value, empty when unset.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class NullLog : public querylog::Sink {
 public:
  void Log(querylog::Entry) override {}
};

class DirectDialer : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    return transport::DialNet(ctx, network, address, std::chrono::seconds(10), std::chrono::seconds(0));
  }
};

// The PostgreSQL cluster without TLS; its Host is empty when the test
// servers' variables are not set.
inline conn::Profile PgProfile() {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "bench";
  p.Engine = conn::EnginePostgres;
  p.Host = Env("BEXLUNE_TEST_PG_HOST");
  std::string port = Env("BEXLUNE_TEST_PG_PLAIN_PORT");
  if (port.empty()) p.Host.clear();
  else p.Port = std::stoll(port);
  p.User = Env("BEXLUNE_TEST_PG_USER");
  p.Password = Secret(Env("BEXLUNE_TEST_PG_PASSWORD"));
  p.Database = Env("BEXLUNE_TEST_PG_DATABASE");
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

}  // namespace bexlune::bench
