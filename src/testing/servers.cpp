/*
 * Turns the test servers' environment variables into plain structs and ready connection profiles.
 * Reads of those variables go through Env, which treats an empty value as unset; text and port
 * then replace a lacking value with an empty string or 0, so Servers itself never reports a gap.
 * MissingVariable is the separate check that names one, and it belongs before a test relies on the
 * values. The two profile functions call Servers afresh and pass the chosen port to direct.
 * Nothing is cached, so a changed variable shows up in the next call.
 */
#include "testing/servers.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "testing/env.h"

namespace bexlune::testing {

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  // Empty and unset become the same answer here, and MissingVariable relies on that to report a
  // blank variable as missing.
  if (v == nullptr || *v == '\0') return std::nullopt;
  // The value is copied because a later setenv or unsetenv may invalidate the pointer getenv
  // returned.
  return std::string(v);
}

bool UnderCI() {
  const char* v = std::getenv("CI");
  // The match is exact and case-sensitive: "true" and "1" count, while "TRUE" or "yes" do not.
  return v != nullptr && (std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0);
}

std::string TestData(const std::string& rel) {
  return RequiredEnv("BEXLUNE_TESTDATA",
                     "the package's testdata folder beside its sources; ctest sets it, by hand run "
                     "BEXLUNE_TESTDATA=<source>/src/<package>/testdata ./<test binary>") +
         "/" + rel;
}

namespace {

std::string text(const char* name) { return Env(name).value_or(""); }

// A port, or 0 when the variable is unset or not a number.
int64_t port(const char* name) {
  auto v = Env(name);
  if (!v) return 0;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 10);
  // The whole string must have been consumed: "25432" gives 25432, while "25432x" leaves end at
  // the x and gives 0.
  return end != nullptr && *end == '\0' ? n : 0;
}

}  // namespace

ServerSet Servers() {
  ServerSet s;
  s.Postgres = PostgresServer{
      .Host = text("BEXLUNE_TEST_PG_HOST"),
      .Port = port("BEXLUNE_TEST_PG_PORT"),
      .PlainPort = port("BEXLUNE_TEST_PG_PLAIN_PORT"),
      .User = text("BEXLUNE_TEST_PG_USER"),
      .Password = text("BEXLUNE_TEST_PG_PASSWORD"),
      .Database = text("BEXLUNE_TEST_PG_DATABASE"),
      .MD5User = text("BEXLUNE_TEST_PG_MD5_USER"),
      .MD5Password = text("BEXLUNE_TEST_PG_MD5_PASSWORD"),
      .SocketDir = text("BEXLUNE_TEST_PG_SOCKET_DIR"),
  };
  s.MariaDB = MariaDBServer{
      .Host = text("BEXLUNE_TEST_MARIADB_HOST"),
      .Port = port("BEXLUNE_TEST_MARIADB_PORT"),
      .PlainPort = port("BEXLUNE_TEST_MARIADB_PLAIN_PORT"),
      .User = text("BEXLUNE_TEST_MARIADB_USER"),
      .Password = text("BEXLUNE_TEST_MARIADB_PASSWORD"),
      .Database = text("BEXLUNE_TEST_MARIADB_DATABASE"),
      .Socket = text("BEXLUNE_TEST_MARIADB_SOCKET"),
  };
  // port returns int64_t but these fields are int, and brace initialization rejects an implicit
  // narrowing, hence the casts.
  s.SSH = SSHServers{
      .Host = text("BEXLUNE_TEST_SSH_HOST"),
      .Port1 = static_cast<int>(port("BEXLUNE_TEST_SSH1_PORT")),
      .Port2 = static_cast<int>(port("BEXLUNE_TEST_SSH2_PORT")),
      .Port3 = static_cast<int>(port("BEXLUNE_TEST_SSH3_PORT")),
      .KbdPort = static_cast<int>(port("BEXLUNE_TEST_SSH_KBD_PORT")),
      .User = text("BEXLUNE_TEST_SSH_USER"),
      .Key = text("BEXLUNE_TEST_SSH_KEY"),
      .PasswordUser = text("BEXLUNE_TEST_SSH_PASSWORD_USER"),
      .Password = text("BEXLUNE_TEST_SSH_PASSWORD"),
      .KnownHosts = text("BEXLUNE_TEST_SSH_KNOWN_HOSTS"),
  };
  s.TLS = TLSFiles{
      .CA = text("BEXLUNE_TEST_CA"),
      .ClientCert = text("BEXLUNE_TEST_CLIENT_CERT"),
      .ClientKey = text("BEXLUNE_TEST_CLIENT_KEY"),
  };
  return s;
}

namespace {

// The order of names decides which one is reported when several are lacking.
std::string firstUnset(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (!Env(name)) return name;
  return "";
}

}  // namespace

// Only presence is checked, not content: a port variable holding "not a port" counts as set here,
// although Servers turns it into 0.
std::string MissingVariable(Server server) {
  switch (server) {
    case Server::Postgres:
      return firstUnset({"BEXLUNE_TEST_PG_HOST", "BEXLUNE_TEST_PG_PORT", "BEXLUNE_TEST_PG_PLAIN_PORT",
                         "BEXLUNE_TEST_PG_USER", "BEXLUNE_TEST_PG_PASSWORD", "BEXLUNE_TEST_PG_DATABASE",
                         "BEXLUNE_TEST_PG_MD5_USER", "BEXLUNE_TEST_PG_MD5_PASSWORD", "BEXLUNE_TEST_PG_SOCKET_DIR"});
    case Server::MariaDB:
      return firstUnset({"BEXLUNE_TEST_MARIADB_HOST", "BEXLUNE_TEST_MARIADB_PORT", "BEXLUNE_TEST_MARIADB_PLAIN_PORT",
                         "BEXLUNE_TEST_MARIADB_USER", "BEXLUNE_TEST_MARIADB_PASSWORD", "BEXLUNE_TEST_MARIADB_DATABASE",
                         "BEXLUNE_TEST_MARIADB_SOCKET"});
    case Server::SSH:
      return firstUnset({"BEXLUNE_TEST_SSH_HOST", "BEXLUNE_TEST_SSH1_PORT", "BEXLUNE_TEST_SSH2_PORT",
                         "BEXLUNE_TEST_SSH3_PORT", "BEXLUNE_TEST_SSH_KBD_PORT", "BEXLUNE_TEST_SSH_USER",
                         "BEXLUNE_TEST_SSH_KEY", "BEXLUNE_TEST_SSH_PASSWORD_USER", "BEXLUNE_TEST_SSH_PASSWORD",
                         "BEXLUNE_TEST_SSH_KNOWN_HOSTS"});
    case Server::TLS:
      return firstUnset({"BEXLUNE_TEST_CA", "BEXLUNE_TEST_CLIENT_CERT", "BEXLUNE_TEST_CLIENT_KEY"});
  }
  // Reached only for a value outside the four enumerators, since each case above returns.
  return "";
}

namespace {

conn::Profile direct(conn::Engine engine, std::string host, int64_t port, std::string user, std::string password,
                     std::string database, conn::TLSMode mode) {
  conn::Profile p;
  p.Engine = std::move(engine);
  p.Host = std::move(host);
  p.Port = port;
  p.User = std::move(user);
  // The password is wrapped in Secret, so readers of the profile get the text back through
  // Reveal().
  p.Password = Secret(std::move(password));
  p.Database = std::move(database);
  p.TLS.Mode = std::move(mode);
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

}  // namespace

conn::Profile PostgresProfile(bool tls, conn::TLSMode mode) {
  PostgresServer pg = Servers().Postgres;
  // pg is this call's own copy, so its strings can be moved out; the port choice reads other
  // members, which those moves leave alone.
  return direct(conn::EnginePostgres, std::move(pg.Host), tls ? pg.Port : pg.PlainPort, std::move(pg.User),
                std::move(pg.Password), std::move(pg.Database), std::move(mode));
}

conn::Profile MariaDBProfile(bool tls, conn::TLSMode mode) {
  MariaDBServer m = Servers().MariaDB;
  return direct(conn::EngineMariaDB, std::move(m.Host), tls ? m.Port : m.PlainPort, std::move(m.User),
                std::move(m.Password), std::move(m.Database), std::move(mode));
}

}  // namespace bexlune::testing
