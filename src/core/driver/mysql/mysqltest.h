#pragma once
// Test helpers of the MySQL/MariaDB driver: a profile for the test servers'
// MariaDB without TLS.

#include <string>

#include "core/conn/profile.h"
#include "testing/servers.h"

namespace bexlune::driver::mysql::mysqltest {

// The plain (no TLS) MariaDB of the test servers, with no database chosen.
// Tests check BEXLUNE_TEST_MARIADB_HOST first (BEXLUNE_REQUIRE_ENV).
inline conn::Profile PlainProfile() {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "t";
  p.Engine = conn::EngineMariaDB;
  p.Host = testing::Env("BEXLUNE_TEST_MARIADB_HOST").value_or("127.0.0.1");
  p.Port = std::stoll(testing::Env("BEXLUNE_TEST_MARIADB_PLAIN_PORT").value_or("3306"));
  p.User = testing::Env("BEXLUNE_TEST_MARIADB_USER").value_or("");
  p.Password = Secret(testing::Env("BEXLUNE_TEST_MARIADB_PASSWORD").value_or(""));
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

}  // namespace bexlune::driver::mysql::mysqltest
