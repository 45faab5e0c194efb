// Reaches every test server with the real client tools, so that a broken
// server set-up fails here, loudly, rather than deep inside a driver test.

#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/servers.h"

namespace bexlune::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(ServersSmokeTest, PostgresOverTLSAndPlain) {
  BEXLUNE_REQUIRE_ENV(host, "BEXLUNE_TEST_PG_HOST");
  BEXLUNE_REQUIRE_ENV(tlsPort, "BEXLUNE_TEST_PG_PORT");
  BEXLUNE_REQUIRE_ENV(plainPort, "BEXLUNE_TEST_PG_PLAIN_PORT");
  BEXLUNE_REQUIRE_ENV(user, "BEXLUNE_TEST_PG_USER");
  BEXLUNE_REQUIRE_ENV(password, "BEXLUNE_TEST_PG_PASSWORD");
  BEXLUNE_REQUIRE_ENV(database, "BEXLUNE_TEST_PG_DATABASE");
  BEXLUNE_REQUIRE_ENV(md5User, "BEXLUNE_TEST_PG_MD5_USER");
  BEXLUNE_REQUIRE_ENV(md5Password, "BEXLUNE_TEST_PG_MD5_PASSWORD");
  BEXLUNE_REQUIRE_ENV(ca, "BEXLUNE_TEST_CA");
  BEXLUNE_REQUIRE_ENV(clientCert, "BEXLUNE_TEST_CLIENT_CERT");
  BEXLUNE_REQUIRE_ENV(clientKey, "BEXLUNE_TEST_CLIENT_KEY");

  const std::string sslQuery =
      "SELECT ssl, coalesce(client_dn, '-'), current_user, current_database() "
      "FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  struct Case {
    std::string name, port, user, password, sslOptions;
    bool ok;
    std::string expect;  // the query's row, or a piece of the error
  };
  const std::vector<Case> cases = {
      {"verify-full with the test CA", tlsPort, user, password,
       "sslmode=verify-full sslrootcert=" + ca, true, "t|-|" + user + "|" + database},
      {"client certificate", tlsPort, user, password,
       "sslmode=verify-full sslrootcert=" + ca + " sslcert=" + clientCert + " sslkey=" + clientKey,
       true, "t|/CN=" + user + "|" + user + "|" + database},
      {"TLS cluster refuses plain text", tlsPort, user, password, "sslmode=disable", false,
       "no pg_hba.conf entry"},
      {"wrong password", tlsPort, user, password + "x", "sslmode=verify-full sslrootcert=" + ca,
       false, "password authentication failed"},
      {"plain cluster", plainPort, user, password, "sslmode=disable", true,
       "f|-|" + user + "|" + database},
      {"plain cluster offers no TLS", plainPort, user, password, "sslmode=require", false,
       "server does not support SSL"},
      {"md5 user", plainPort, md5User, md5Password, "sslmode=disable", true,
       "f|-|" + md5User + "|" + database},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string conninfo = "host=" + host + " port=" + c.port + " user=" + c.user + " dbname=" + database +
                           " connect_timeout=10 " + c.sslOptions;
    auto r = RunCommand({"psql", "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo, "-c", sslQuery},
                        {{"PGPASSWORD", c.password}, {"PGSERVICEFILE", "/dev/null"}, {"PGSYSCONFDIR", "/nonexistent"}});
    if (c.ok) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Trimmed(r.output), c.expect);
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr(c.expect));
    }
  }
}

TEST(ServersSmokeTest, MariadbOverTLSAndPlain) {
  BEXLUNE_REQUIRE_ENV(host, "BEXLUNE_TEST_MARIADB_HOST");
  BEXLUNE_REQUIRE_ENV(tlsPort, "BEXLUNE_TEST_MARIADB_PORT");
  BEXLUNE_REQUIRE_ENV(plainPort, "BEXLUNE_TEST_MARIADB_PLAIN_PORT");
  BEXLUNE_REQUIRE_ENV(user, "BEXLUNE_TEST_MARIADB_USER");
  BEXLUNE_REQUIRE_ENV(password, "BEXLUNE_TEST_MARIADB_PASSWORD");
  BEXLUNE_REQUIRE_ENV(database, "BEXLUNE_TEST_MARIADB_DATABASE");
  BEXLUNE_REQUIRE_ENV(socket, "BEXLUNE_TEST_MARIADB_SOCKET");
  BEXLUNE_REQUIRE_ENV(ca, "BEXLUNE_TEST_CA");

  // The TLS version in use (empty without TLS), the sequence engine, and the
  // right to create and drop a database.
  const std::string scratch = "bexlune_smoke_" + std::to_string(getpid());
  const std::string sql =
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_version';"
      "SELECT COUNT(*) FROM seq_1_to_1000;"
      "CREATE DATABASE " + scratch + "; DROP DATABASE " + scratch + ";";
  struct Case {
    std::string name, port;
    std::vector<std::string> tlsOptions;
    bool ok;
    std::string expect;  // the output's start, or a piece of the error
  };
  const std::vector<Case> cases = {
      {"TLS, certificate and host checked", tlsPort, {"--ssl-ca=" + ca, "--ssl-verify-server-cert"}, true,
       "TLSv1."},
      {"plain server", plainPort, {"--skip-ssl"}, true, "\n1000\n"},
      {"plain server offers no TLS", plainPort, {"--ssl-ca=" + ca, "--ssl-verify-server-cert"}, false,
       "SSL is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"mariadb", "--no-defaults", "--protocol=tcp", "-h", host, "-P", c.port,
                                     "-u", user, "--connect-timeout=10", "-N", "-B"};
    argv.insert(argv.end(), c.tlsOptions.begin(), c.tlsOptions.end());
    argv.insert(argv.end(), {"-e", sql, database});
    auto r = RunCommand(argv, {{"MYSQL_PWD", password}});
    if (c.ok) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, StartsWith(c.expect));
      EXPECT_THAT(r.output, HasSubstr("\n1000\n"));
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr(c.expect));
    }
  }

  // The Unix socket of the TLS server answers too.
  auto r = RunCommand({"mariadb", "--no-defaults", "-S", socket, "-u", user, "-N", "-B", "-e", "SELECT 7*6",
                       database},
                      {{"MYSQL_PWD", password}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Trimmed(r.output), "42");
}

class SshSmokeTest : public ::testing::Test {
 protected:
  // Every ssh run reads this client configuration (also passed to the jump
  // hosts' ssh by -F): the test key only, the test known_hosts only, strict
  // host key checking and no prompts.
  std::string WriteConfig(const std::string& user, const std::string& key, const std::string& knownHosts) {
    return dir_.WriteFile("ssh_config", "Host *\n"
                                        "  User " + user + "\n"
                                        "  IdentityFile " + key + "\n"
                                        "  IdentitiesOnly yes\n"
                                        "  IdentityAgent none\n"
                                        "  UserKnownHostsFile " + knownHosts + "\n"
                                        "  GlobalKnownHostsFile /dev/null\n"
                                        "  StrictHostKeyChecking yes\n"
                                        "  BatchMode yes\n"
                                        "  ConnectTimeout 10\n"
                                        "  LogLevel ERROR\n");
  }
  TempDir dir_;
};

TEST_F(SshSmokeTest, JumpChainAndForwarding) {
  BEXLUNE_REQUIRE_ENV(host, "BEXLUNE_TEST_SSH_HOST");
  BEXLUNE_REQUIRE_ENV(port1, "BEXLUNE_TEST_SSH1_PORT");
  BEXLUNE_REQUIRE_ENV(port2, "BEXLUNE_TEST_SSH2_PORT");
  BEXLUNE_REQUIRE_ENV(port3, "BEXLUNE_TEST_SSH3_PORT");
  BEXLUNE_REQUIRE_ENV(user, "BEXLUNE_TEST_SSH_USER");
  BEXLUNE_REQUIRE_ENV(key, "BEXLUNE_TEST_SSH_KEY");
  BEXLUNE_REQUIRE_ENV(knownHosts, "BEXLUNE_TEST_SSH_KNOWN_HOSTS");
  std::string config = WriteConfig(user, key, knownHosts);

  // Through instance 1 to instance 2, by both names the known_hosts lists;
  // the command runs on instance 2 for the test user.
  for (const std::string& name : {host, std::string("localhost")}) {
    SCOPED_TRACE(name);
    auto r = RunCommand({"ssh", "-F", config, "-J", name + ":" + port1, "-p", port2, name,
                         "echo \"$(id -un) ${SSH_CONNECTION##* }\""});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Trimmed(r.output), user + " " + port2);
  }

  // A forward (ssh -W) through each instance to instance 2's port: the far
  // sshd's greeting comes back where forwarding is allowed.
  struct Case {
    std::string port;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{port1, true}, {port2, true}, {port3, false}}) {
    SCOPED_TRACE("forward through port " + c.port);
    auto r = RunCommand({"ssh", "-F", config, "-o", "LogLevel=INFO", "-p", c.port, "-W", host + ":" + port2, host});
    if (c.allowed) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, StartsWith("SSH-2.0-"));
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr("administratively prohibited"));
    }
  }

  // Logins still work on the instance that refuses forwarding.
  auto r = RunCommand({"ssh", "-F", config, "-p", port3, host, "echo ok"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Trimmed(r.output), "ok");
}

// A stream-local forward (local Unix socket to PostgreSQL's Unix socket on
// the far side) carries a psql session where forwarding is allowed, and is
// refused on instance 3.
TEST_F(SshSmokeTest, StreamLocalForwarding) {
  BEXLUNE_REQUIRE_ENV(host, "BEXLUNE_TEST_SSH_HOST");
  BEXLUNE_REQUIRE_ENV(port1, "BEXLUNE_TEST_SSH1_PORT");
  BEXLUNE_REQUIRE_ENV(port3, "BEXLUNE_TEST_SSH3_PORT");
  BEXLUNE_REQUIRE_ENV(user, "BEXLUNE_TEST_SSH_USER");
  BEXLUNE_REQUIRE_ENV(key, "BEXLUNE_TEST_SSH_KEY");
  BEXLUNE_REQUIRE_ENV(knownHosts, "BEXLUNE_TEST_SSH_KNOWN_HOSTS");
  BEXLUNE_REQUIRE_ENV(pgSocketDir, "BEXLUNE_TEST_PG_SOCKET_DIR");
  BEXLUNE_REQUIRE_ENV(pgPort, "BEXLUNE_TEST_PG_PORT");
  BEXLUNE_REQUIRE_ENV(pgUser, "BEXLUNE_TEST_PG_USER");
  BEXLUNE_REQUIRE_ENV(pgPassword, "BEXLUNE_TEST_PG_PASSWORD");
  BEXLUNE_REQUIRE_ENV(pgDatabase, "BEXLUNE_TEST_PG_DATABASE");
  std::string config = WriteConfig(user, key, knownHosts);

  // ssh sets the forward up, then goes to the background (-f) holding it
  // under a control socket, so the local socket exists once it returns; in
  // the background it logs to a file (-E), shown at the end. psql's own time
  // limits turn a stalled forward into a failure to read.
  const std::string script = R"(
    ssh -F "$CFG" -o LogLevel=INFO -o ExitOnForwardFailure=yes -E "$DIR/ssh.log" \
        -f -N -M -S "$DIR/ctl" -p "$PORT" \
        -L "$DIR/.s.PGSQL.$PGPORT:$PGSOCKDIR/.s.PGSQL.$PGPORT" "$HOST" || { cat "$DIR/ssh.log"; exit 1; }
    timeout 60 psql -X -A -t -d "host=$DIR port=$PGPORT user=$PGUSER dbname=$PGDB connect_timeout=10" \
        -c "SELECT 'through ' || 42"
    rc=$?
    ssh -F "$CFG" -S "$DIR/ctl" -O exit "$HOST" 2>/dev/null
    cat "$DIR/ssh.log"
    exit $rc
  )";
  struct Case {
    std::string port;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{port1, true}, {port3, false}}) {
    SCOPED_TRACE("stream-local forward through port " + c.port);
    TempDir forwardDir;
    auto r = RunCommand({"sh", "-c", script},
                        {{"CFG", config}, {"PORT", c.port}, {"HOST", host}, {"DIR", forwardDir.Path()},
                         {"PGPORT", pgPort}, {"PGSOCKDIR", pgSocketDir}, {"PGUSER", pgUser},
                         {"PGDB", pgDatabase}, {"PGPASSWORD", pgPassword}});
    if (c.allowed) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Trimmed(r.output), "through 42");
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr("open failed"));
      EXPECT_THAT(r.output, ::testing::Not(HasSubstr("through 42")));
    }
  }
}

TEST_F(SshSmokeTest, UnknownHostKeyIsRefused) {
  BEXLUNE_REQUIRE_ENV(host, "BEXLUNE_TEST_SSH_HOST");
  BEXLUNE_REQUIRE_ENV(port1, "BEXLUNE_TEST_SSH1_PORT");
  BEXLUNE_REQUIRE_ENV(user, "BEXLUNE_TEST_SSH_USER");
  BEXLUNE_REQUIRE_ENV(key, "BEXLUNE_TEST_SSH_KEY");
  std::string empty = dir_.WriteFile("empty_known_hosts", "");
  std::string config = WriteConfig(user, key, empty);
  auto r = RunCommand({"ssh", "-F", config, "-o", "LogLevel=INFO", "-p", port1, host, "echo reached"});
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Host key verification failed"));
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("reached")));
}

TEST_F(SshSmokeTest, PasswordAndKeyboardInteractive) {
  BEXLUNE_REQUIRE_ENV(host, "BEXLUNE_TEST_SSH_HOST");
  BEXLUNE_REQUIRE_ENV(port1, "BEXLUNE_TEST_SSH1_PORT");
  BEXLUNE_REQUIRE_ENV(kbdPort, "BEXLUNE_TEST_SSH_KBD_PORT");
  BEXLUNE_REQUIRE_ENV(user, "BEXLUNE_TEST_SSH_PASSWORD_USER");
  BEXLUNE_REQUIRE_ENV(password, "BEXLUNE_TEST_SSH_PASSWORD");
  BEXLUNE_REQUIRE_ENV(key, "BEXLUNE_TEST_SSH_KEY");
  BEXLUNE_REQUIRE_ENV(knownHosts, "BEXLUNE_TEST_SSH_KNOWN_HOSTS");
  std::string config = WriteConfig(user, key, knownHosts);
  // ssh asks this program for every password or prompt answer; the answer
  // comes from the environment, never from the file.
  std::string askpass = dir_.WriteFile("askpass", "#!/bin/sh\nprintf '%s\\n' \"$SMOKE_ANSWER\"\n", 0700);

  struct Case {
    std::string name, port, method, answer;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"password", port1, "password", password, true},
      {"wrong password", port1, "password", password + "x", false},
      {"keyboard-interactive through PAM", kbdPort, "keyboard-interactive", password, true},
      {"wrong keyboard-interactive answer", kbdPort, "keyboard-interactive", password + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunCommand({"ssh", "-F", config, "-o", "BatchMode=no", "-o", "PreferredAuthentications=" + c.method,
                         "-o", "NumberOfPasswordPrompts=1", "-p", c.port, host, "id -un"},
                        {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}, {"SMOKE_ANSWER", c.answer}});
    if (c.ok) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Trimmed(r.output), user);
    } else {
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_THAT(r.output, HasSubstr("Permission denied"));
    }
  }
}

}  // namespace
}  // namespace bexlune::testing
