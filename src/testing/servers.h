#pragma once
// Test helpers for reaching the test servers that scripts/test-servers
// starts. Addresses, users and key paths come in environment variables
// (`scripts/test-servers env`), read here only: tests take them from
// Servers() and the profiles below. A test that needs a server and finds
// none skips with a message locally and fails under CI (CI=true):
// BEXLUNE_REQUIRE_SERVER.
//
// The variables (all on loopback; see the top of scripts/test-servers):
//   BEXLUNE_TEST_CA, BEXLUNE_TEST_CLIENT_CERT, BEXLUNE_TEST_CLIENT_KEY
//       test CA (EC P-256, PEM) that signed every server certificate (names
//       localhost and 127.0.0.1), and a client certificate (CN = the PG user)
//       with its key.
//   BEXLUNE_TEST_PG_HOST (localhost), BEXLUNE_TEST_PG_PORT (TLS only, hostssl),
//   BEXLUNE_TEST_PG_PLAIN_PORT (ssl=off), BEXLUNE_TEST_PG_USER and
//   BEXLUNE_TEST_PG_PASSWORD (SCRAM-SHA-256, both clusters, CREATEDB),
//   BEXLUNE_TEST_PG_DATABASE (owned by that user), BEXLUNE_TEST_PG_MD5_USER and
//   BEXLUNE_TEST_PG_MD5_PASSWORD (md5, plain cluster only),
//   BEXLUNE_TEST_PG_SOCKET_DIR (Unix sockets of both clusters).
//   BEXLUNE_TEST_MARIADB_HOST (127.0.0.1), BEXLUNE_TEST_MARIADB_PORT (TLS),
//   BEXLUNE_TEST_MARIADB_PLAIN_PORT (no TLS), BEXLUNE_TEST_MARIADB_USER and
//   BEXLUNE_TEST_MARIADB_PASSWORD (everything on the test database, may create
//   and drop databases), BEXLUNE_TEST_MARIADB_DATABASE,
//   BEXLUNE_TEST_MARIADB_SOCKET (Unix socket of the TLS server). The sequence
//   engine is there (seq_1_to_N).
//   BEXLUNE_TEST_SSH_HOST (127.0.0.1), BEXLUNE_TEST_SSH1_PORT and
//   BEXLUNE_TEST_SSH2_PORT (TCP and stream-local forwarding allowed),
//   BEXLUNE_TEST_SSH3_PORT (both refused), BEXLUNE_TEST_SSH_KBD_PORT
//   (keyboard-interactive through PAM), BEXLUNE_TEST_SSH_USER and
//   BEXLUNE_TEST_SSH_KEY (ed25519 key, no passphrase, all instances),
//   BEXLUNE_TEST_SSH_PASSWORD_USER and BEXLUNE_TEST_SSH_PASSWORD (password on
//   instances 1-3, keyboard-interactive on the PAM instance),
//   BEXLUNE_TEST_SSH_KNOWN_HOSTS (every instance as [127.0.0.1]:port and
//   [localhost]:port).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/conn/profile.h"

namespace bexlune::testing {

// The value of an environment variable, or nullopt when unset or empty.
std::optional<std::string> Env(const char* name);

// True when running under CI (CI=true).
bool UnderCI();

// The file `rel` in this package's test data folder (BEXLUNE_TESTDATA, which
// ctest sets); a test run without the variable fails naming it.
std::string TestData(const std::string& rel);

// The test servers as the variables above describe them. A value whose
// variable is unset is empty (a port 0): a test that needs a server checks
// for it first with BEXLUNE_REQUIRE_SERVER.
struct PostgresServer {
  std::string Host;
  int64_t Port = 0;       // the TLS-only cluster
  int64_t PlainPort = 0;  // the cluster without TLS
  std::string User, Password, Database;
  std::string MD5User, MD5Password;  // md5, plain cluster only
  std::string SocketDir;             // both clusters' Unix sockets
};
struct MariaDBServer {
  std::string Host;
  int64_t Port = 0;       // with TLS
  int64_t PlainPort = 0;  // without
  std::string User, Password, Database;
  std::string Socket;  // the TLS server's Unix socket
};
struct SSHServers {
  std::string Host;
  int Port1 = 0, Port2 = 0;  // forwarding allowed
  int Port3 = 0;             // forwarding refused
  int KbdPort = 0;           // keyboard-interactive through PAM
  std::string User, Key;     // ed25519 key, every instance
  std::string PasswordUser, Password;
  std::string KnownHosts;
};
struct TLSFiles {
  std::string CA, ClientCert, ClientKey;
};
struct ServerSet {
  PostgresServer Postgres;
  MariaDBServer MariaDB;
  SSHServers SSH;
  TLSFiles TLS;
};

// Reads the variables (again on each call).
ServerSet Servers();

enum class Server { Postgres, MariaDB, SSH, TLS };

// The first variable `server` needs that is unset, or empty when all are set.
std::string MissingVariable(Server server);

// A direct profile of the test PostgreSQL: the TLS-only cluster (tls) or the
// one without, in TLS mode `mode`.
conn::Profile PostgresProfile(bool tls, conn::TLSMode mode);
// A direct profile of the test MariaDB: the server with TLS (tls) or the one
// without, in TLS mode `mode`.
conn::Profile MariaDBProfile(bool tls, conn::TLSMode mode);

}  // namespace bexlune::testing

// Skips the test (fails it under CI) when `variable` (a std::string naming
// what is missing) is not empty: the test servers are not running.
#define BEXLUNE_SKIP_WITHOUT_SERVERS(variable)                                              \
  do {                                                                                     \
    if (::bexlune::testing::UnderCI()) {                                                   \
      FAIL() << variable << " is not set: the test servers are not running (make test starts them)"; \
    } else {                                                                               \
      GTEST_SKIP() << variable << " is not set: start the test servers with "              \
                      "`eval $(scripts/test-servers env)` after `scripts/test-servers start`"; \
    }                                                                                      \
  } while (0)

// Skips the test (fails it under CI) unless every variable of the test
// server `server` (Postgres, MariaDB, SSH or TLS) is set.
#define BEXLUNE_REQUIRE_SERVER(server)                                                     \
  do {                                                                                     \
    const std::string bexlune_missing_ =                                                   \
        ::bexlune::testing::MissingVariable(::bexlune::testing::Server::server);           \
    if (!bexlune_missing_.empty()) BEXLUNE_SKIP_WITHOUT_SERVERS(bexlune_missing_);         \
  } while (0)

// Reads environment variable `name` into `var` (a std::string), or skips the
// test (fails it under CI) when the test servers are not running.
#define BEXLUNE_REQUIRE_ENV(var, name)                                                     \
  std::string var;                                                                         \
  do {                                                                                     \
    auto bexlune_v_ = ::bexlune::testing::Env(name);                                       \
    if (!bexlune_v_) BEXLUNE_SKIP_WITHOUT_SERVERS(name);                                    \
    var = *bexlune_v_;                                                                     \
  } while (0)
