#pragma once
// The test servers' PostgreSQL as the benchmarks reach it: the environment
// that scripts/test-servers gives, and a plain (no TLS, direct) profile.

#include <cstdlib>
#include <string>

#include "core/conn/profile.h"

namespace bexlune::bench {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whether the environment names a PostgreSQL test server.
inline bool HavePg() { return !env("BEXLUNE_TEST_PG_HOST").empty(); }

inline conn::Profile PgProfile(std::string name = "bench") {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = std::move(name);
  p.Engine = conn::EnginePostgres;
  p.Host = env("BEXLUNE_TEST_PG_HOST");
  p.Port = std::stoll(env("BEXLUNE_TEST_PG_PLAIN_PORT"));
  p.User = env("BEXLUNE_TEST_PG_USER");
  p.Password = Secret(env("BEXLUNE_TEST_PG_PASSWORD"));
  p.Database = env("BEXLUNE_TEST_PG_DATABASE");
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

}  // namespace bexlune::bench
