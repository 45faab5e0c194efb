#pragma once
// Test helpers of the MySQL/MariaDB driver: a profile for the test servers'
// MariaDB without TLS.

#include <string>

#include "core/conn/profile.h"
#include "testing/servers.h"

namespace bexlune::driver::mysql::mysqltest {

// The plain (no TLS) MariaDB of the test servers, with no database chosen.
// Tests check for the server first (BEXLUNE_REQUIRE_SERVER(MariaDB)).
inline conn::Profile PlainProfile() {
  conn::Profile p = testing::MariaDBProfile(false, conn::TLSDisable);
  p.ID = "0123456789abcdef";
  p.Name = "t";
  p.Database = "";
  if (p.Host.empty()) p.Host = "127.0.0.1";
  if (p.Port == 0) p.Port = 3306;
  return p;
}

}  // namespace bexlune::driver::mysql::mysqltest
