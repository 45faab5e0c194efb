/*
 * Checks how the environment variables map to missing-variable names and to connection profiles,
 * without contacting a server. Each test puts its own values in place through an EnvGuard, calls
 * the functions under test while the guard lives, and leaves the restoring to the guard's
 * destructor. The environment is shared by the whole process, so the guard has to outlive every
 * call that reads it.
 */
#include "testing/servers.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bexlune::testing {
namespace {

// Sets environment variables for one test and puts back what was there.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      // nullopt records that Env found no value before the first Set, so the variable is removed
      // rather than set to an empty string.
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // A null value removes the variable, whereas "" leaves it defined but empty.
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name saves the old value; a second save would record the test's own
    // "1" and restore that instead.
    if (!saved_.contains(name)) saved_[name] = Env(name.c_str());
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(TestServers, EachServerNamesTheFirstVariableItLacks) {
  struct Case {
    Server server;
    std::vector<std::string> names;
  } cases[] = {
      {Server::Postgres,
       {"BEXLUNE_TEST_PG_HOST", "BEXLUNE_TEST_PG_PORT", "BEXLUNE_TEST_PG_PLAIN_PORT", "BEXLUNE_TEST_PG_USER",
        "BEXLUNE_TEST_PG_PASSWORD", "BEXLUNE_TEST_PG_DATABASE", "BEXLUNE_TEST_PG_MD5_USER",
        "BEXLUNE_TEST_PG_MD5_PASSWORD", "BEXLUNE_TEST_PG_SOCKET_DIR"}},
      {Server::MariaDB,
       {"BEXLUNE_TEST_MARIADB_HOST", "BEXLUNE_TEST_MARIADB_PORT", "BEXLUNE_TEST_MARIADB_PLAIN_PORT",
        "BEXLUNE_TEST_MARIADB_USER", "BEXLUNE_TEST_MARIADB_PASSWORD", "BEXLUNE_TEST_MARIADB_DATABASE",
        "BEXLUNE_TEST_MARIADB_SOCKET"}},
      {Server::SSH,
       {"BEXLUNE_TEST_SSH_HOST", "BEXLUNE_TEST_SSH1_PORT", "BEXLUNE_TEST_SSH2_PORT", "BEXLUNE_TEST_SSH3_PORT",
        "BEXLUNE_TEST_SSH_KBD_PORT", "BEXLUNE_TEST_SSH_USER", "BEXLUNE_TEST_SSH_KEY",
        "BEXLUNE_TEST_SSH_PASSWORD_USER", "BEXLUNE_TEST_SSH_PASSWORD", "BEXLUNE_TEST_SSH_KNOWN_HOSTS"}},
      {Server::TLS, {"BEXLUNE_TEST_CA", "BEXLUNE_TEST_CLIENT_CERT", "BEXLUNE_TEST_CLIENT_KEY"}},
  };
  for (const auto& c : cases) {
    // A guard per case undoes one server's variables before the next case begins.
    EnvGuard env;
    for (const auto& name : c.names) env.Set(name, "1");
    EXPECT_EQ(MissingVariable(c.server), "");
    // One variable is blank at a time, so this checks that each name is covered, not which wins
    // when several are lacking.
    for (const auto& name : c.names) {
      SCOPED_TRACE(name);
      env.Set(name, "");  // empty counts as unset
      EXPECT_EQ(MissingVariable(c.server), name);
      // Without this the blank name would still be lacking in the next round and could be reported
      // in place of the one being tested.
      env.Set(name, "1");
    }
  }
}

TEST(TestServers, ProfilesPickTheClusterAndCarryTheServersValues) {
  EnvGuard env;
  // The MariaDB plain port is deliberately not numeric and must come out as 0; its empty password
  // must arrive as an empty string.
  for (const auto& [name, value] : std::map<std::string, const char*>{
           {"BEXLUNE_TEST_PG_HOST", "localhost"},
           {"BEXLUNE_TEST_PG_PORT", "25432"},
           {"BEXLUNE_TEST_PG_PLAIN_PORT", "25433"},
           {"BEXLUNE_TEST_PG_USER", "u"},
           {"BEXLUNE_TEST_PG_PASSWORD", "pw ✓"},
           {"BEXLUNE_TEST_PG_DATABASE", "db"},
           {"BEXLUNE_TEST_MARIADB_HOST", "127.0.0.1"},
           {"BEXLUNE_TEST_MARIADB_PORT", "23306"},
           {"BEXLUNE_TEST_MARIADB_PLAIN_PORT", "not a port"},
           {"BEXLUNE_TEST_MARIADB_USER", "m"},
           {"BEXLUNE_TEST_MARIADB_PASSWORD", ""},
           {"BEXLUNE_TEST_MARIADB_DATABASE", "mdb"},
       })
    env.Set(name, value);
  // The profiles are built while this array is initialized, so the variables have to be set before
  // it. Passing true selects 25432 for PostgreSQL, false selects 25433.
  struct Case {
    conn::Profile got;
    conn::Engine engine;
    std::string host;
    int64_t port;
    std::string user, password, database, mode;
  } cases[] = {
      {PostgresProfile(true, conn::TLSRequire), conn::EnginePostgres, "localhost", 25432, "u", "pw ✓", "db", "require"},
      {PostgresProfile(false, conn::TLSDisable), conn::EnginePostgres, "localhost", 25433, "u", "pw ✓", "db", "disable"},
      {MariaDBProfile(true, conn::TLSVerifyCA), conn::EngineMariaDB, "127.0.0.1", 23306, "m", "", "mdb", "verify-ca"},
      {MariaDBProfile(false, conn::TLSDisable), conn::EngineMariaDB, "127.0.0.1", 0, "m", "", "mdb", "disable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(c.got.Engine, c.engine);
    EXPECT_EQ(c.got.Host, c.host);
    EXPECT_EQ(c.got.Port, c.port);
    EXPECT_EQ(c.got.User, c.user);
    EXPECT_EQ(c.got.Password.Reveal(), c.password);
    EXPECT_EQ(c.got.Database, c.database);
    EXPECT_EQ(c.got.TLS.Mode.String(), c.mode);
    EXPECT_EQ(c.got.Transport.Kind, conn::TransportDirect);
  }
}

}  // namespace
}  // namespace bexlune::testing
