// The connection test on every engine, against the test servers: the
// transport step, then the engine's own steps with their exact texts.

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/override.h"
#include "core/drivers/register_test.h"
#include "core/session/session.h"
#include "core/transport/direct.h"
#include "testing/freezing_dialer.h"
#include "testing/process.h"
#include "testing/servers.h"

namespace bexlune::session {
namespace {

using driver::Hop;
using driver::HopState;

const std::string kDot = " \xC2\xB7 ";
const std::string kNotRun = "Not run: an earlier step failed";
const std::string kDirect = "transport|Direct|ok|No tunnel: dials from this machine";

std::string line(const Hop& h) { return driver::String(h.Kind) + "|" + h.Label + "|" + driver::String(h.State) + "|" + h.Detail; }

struct Tested {
  TestReport rep;
  std::vector<std::string> lines;
};

// Runs the test, checking that OnHop saw exactly the report's hops.
Tested run(const conn::Profile& p, transport::Transport& tr) {
  std::vector<std::string> seen;
  TestOptions opts;
  opts.OnHop = [&](const Hop& h) { seen.push_back(line(h)); };
  Tested out{Test(Context::Background(), p, tr, opts), {}};
  for (const auto& h : out.rep.Hops) out.lines.push_back(line(h));
  EXPECT_EQ(seen, out.lines);
  return out;
}

std::shared_ptr<transport::Transport> transportFor(const conn::Profile& p, const transport::Options& o = {}) {
  auto t = transport::NewWith(p, o);
  EXPECT_TRUE(t) << t.error().Message();
  return t ? *t : nullptr;
}

// A direct transport whose dials reach the test servers on the loopback
// address whatever host they name, as a tunnel that resolves names on its
// far side would.
class RedirectTransport final : public transport::Transport {
 public:
  bexlune::Status Start(const Context& ctx) override { return d_.Start(ctx); }
  transport::TransportStatus Status() override { return d_.Status(); }
  bexlune::Status Close() override { return d_.Close(); }
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network,
                                      std::string_view address) override {
    return d_.DialContext(ctx, network, "127.0.0.1" + std::string(address.substr(address.rfind(':'))));
  }

 private:
  transport::Direct d_;
};

// The one value of a query run on a fresh raw session.
std::string queryOne(const conn::Profile& p, std::string_view sql) {
  transport::Direct d;
  (void)d.Start(Context::Background());  // a new direct transport fails to start only once closed
  auto raw = DriverFor(p.Engine)->Open(Context::Background(), p, d);
  if (!raw) return "<" + raw.error().Message() + ">";
  auto rows = (*raw)->Query(Context::Background(), sql, {});
  if (!rows) return "<" + rows.error().Message() + ">";
  auto batch = (*rows)->Next(Context::Background(), 1);
  std::string out = batch && !batch->empty() && !batch->at(0).empty() ? batch->at(0)[0].Text : "<no row>";
  (void)(*rows)->Close();  // clean-up: a failed close does not change what the test checked
  (void)(*raw)->Close();  // clean-up: a failed close does not change what the test checked
  return out;
}

// ---- PostgreSQL -------------------------------------------------------------

conn::Profile pgProfile(bool tlsCluster, const std::string& mode) {
  conn::Profile p = testing::PostgresProfile(tlsCluster, mode);
  p.ID = "0123456789abcdef";
  p.Name = "pg";
  if (mode == "verify-ca" || mode == "verify-full") p.TLS.CAFile = testing::Servers().TLS.CA;
  return p;
}

// The steps after "tcp ok" for a PostgreSQL test; "$ok" stands for auth and
// version ok, "$rest" for auth and version not run.
std::vector<std::string> pgSteps(const conn::Profile& p, const std::string& transport,
                                 const std::vector<std::string>& after, const std::string& version) {
  std::vector<std::string> want = {transport, "tcp|TCP open|ok|" + p.Addr()};
  for (const auto& a : after) {
    if (a == "$ok") {
      want.push_back("auth|Auth|ok|user " + p.User + " on database " + p.Database);
      want.push_back("version|Server version|ok|PostgreSQL " + version);
    } else if (a == "$rest") {
      want.push_back("auth|Auth|skipped|" + kNotRun);
      want.push_back("version|Server version|skipped|" + kNotRun);
    } else {
      want.push_back(a);
    }
  }
  return want;
}

TEST(ServersConnectionTest, PostgresEveryMode) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string host = pgServer.Host;
  const std::string version = queryOne(pgProfile(true, "require"), "SHOW server_version");
  const std::string refused = "server does not support SSL, but SSL was required";
  struct Case {
    bool tlsCluster;
    std::string mode;
    std::vector<std::string> after;
  } cases[] = {
      {true, "disable",
       {"tls|TLS (disable)|skipped|Off (disable)",
        "auth|Auth|failed|FATAL: no pg_hba.conf entry for host \"127.0.0.1\", user \"bexlune\", database "
        "\"bexlune_test\", no encryption (28000)",
        "version|Server version|skipped|" + kNotRun}},
      {true, "prefer", {"tls|TLS (prefer)|ok|TLS 1.3" + kDot + "certificate not verified (prefer)", "$ok"}},
      {true, "require", {"tls|TLS (require)|ok|TLS 1.3" + kDot + "certificate not verified (require)", "$ok"}},
      {true, "verify-ca",
       {"tls|TLS (verify-ca)|ok|TLS 1.3" + kDot + "certificate chain verified, host name not checked", "$ok"}},
      {true, "verify-full", {"tls|TLS (verify-full)|ok|TLS 1.3" + kDot + "certificate verified for localhost", "$ok"}},
      {false, "disable", {"tls|TLS (disable)|skipped|Off (disable)", "$ok"}},
      {false, "prefer", {"tls|TLS (prefer)|skipped|Server offered no TLS; plaintext connection (prefer)", "$ok"}},
      {false, "require", {"tls|TLS (require)|failed|" + refused, "$rest"}},
      {false, "verify-ca", {"tls|TLS (verify-ca)|failed|" + refused, "$rest"}},
      {false, "verify-full", {"tls|TLS (verify-full)|failed|" + refused, "$rest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} on the {} cluster", c.mode, c.tlsCluster ? "TLS" : "plain"));
    auto p = pgProfile(c.tlsCluster, c.mode);
    auto tr = transportFor(p);
    ASSERT_TRUE(tr);
    auto t = run(p, *tr);
    EXPECT_EQ(t.lines, pgSteps(p, kDirect, c.after, version));
    auto failed = t.rep.Failed();
    if (failed) {
      ASSERT_TRUE(t.rep.Err);
      EXPECT_EQ(t.rep.Err->Message(), "postgres: connect to " + p.Addr() + ": " + failed->Detail);
    } else {
      EXPECT_FALSE(t.rep.Err) << t.rep.Err->Message();
    }
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
}

TEST(ServersConnectionTest, PostgresFailures) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string host = pgServer.Host;
  // verify-full for a host name the certificate does not carry, while the
  // dial still reaches the server.
  {
    auto p = pgProfile(true, "verify-full");
    p.Host = "db.bexlune.test";
    RedirectTransport tr;
    auto t = run(p, tr);
    EXPECT_EQ(t.lines, pgSteps(p, kDirect,
                               {"tls|TLS (verify-full)|failed|server certificate for \"localhost\" (and 1 other name) "
                                "does not match host name \"db.bexlune.test\"",
                                "$rest"},
                               ""));
    ASSERT_TRUE(t.rep.Failed());
    EXPECT_EQ(t.rep.Failed()->Kind, driver::HopKind::TLS);
  }
  // A wrong password, also under "prefer": refused over TLS and not tried
  // again in plain text.
  for (const std::string mode : {"require", "prefer"}) {
    SCOPED_TRACE(mode);
    auto p = pgProfile(true, mode);
    p.Password = Secret("not the password");
    auto tr = transportFor(p);
    auto t = run(p, *tr);
    EXPECT_EQ(t.lines,
              pgSteps(p, kDirect,
                      {"tls|TLS (" + mode + ")|ok|TLS 1.3" + kDot + "certificate not verified (" + mode + ")",
                       "auth|Auth|failed|FATAL: password authentication failed for user \"bexlune\" (28P01)",
                       "version|Server version|skipped|" + kNotRun},
                      ""));
    ASSERT_TRUE(t.rep.Err);
    const driver::ServerError* rec = As<driver::ServerError>(*t.rep.Err);
    ASSERT_NE(rec, nullptr) << t.rep.Err->Message();
    EXPECT_EQ(rec->Code, "28P01");
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
  // Nothing listens on the port.
  {
    auto p = pgProfile(true, "require");
    p.Port = 1;
    auto tr = transportFor(p);
    auto t = run(p, *tr);
    ASSERT_EQ(t.lines.size(), 5u);
    EXPECT_EQ(t.lines[0], kDirect);
    EXPECT_THAT(t.lines[1], ::testing::MatchesRegex("tcp\\|TCP open\\|failed\\|dial tcp .*:1: connect: Connection "
                                                    "refused"));
    EXPECT_EQ(std::vector<std::string>(t.lines.begin() + 2, t.lines.end()),
              (std::vector<std::string>{"tls|TLS (require)|skipped|" + kNotRun, "auth|Auth|skipped|" + kNotRun,
                                        "version|Server version|skipped|" + kNotRun}));
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
}

// ---- MariaDB ----------------------------------------------------------------

conn::Profile mariaProfile(bool tlsServer, const std::string& mode) {
  conn::Profile p = testing::MariaDBProfile(tlsServer, mode);
  p.ID = "0123456789abcdef";
  p.Name = "maria";
  if (mode == "verify-ca" || mode == "verify-full") p.TLS.CAFile = testing::Servers().TLS.CA;
  return p;
}

TEST(ServersConnectionTest, MariaDBWithAndWithoutTLS) {
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  const auto mariaServer = ::bexlune::testing::Servers().MariaDB;
  const std::string host = mariaServer.Host;
  std::string full = queryOne(mariaProfile(true, "require"), "SELECT VERSION()");
  const std::string version = "MariaDB " + full.substr(0, full.find('-'));
  struct Case {
    bool tlsServer;
    std::string mode;
    std::string tls;   // the tls step
    bool signsIn;
  } cases[] = {
      {true, "verify-full", "ok|TLS 1.3" + kDot + "certificate verified for " + host, true},
      {true, "verify-ca", "ok|TLS 1.3" + kDot + "certificate chain verified, host name not checked", true},
      {true, "require", "ok|TLS 1.3" + kDot + "certificate not verified (require)", true},
      {true, "disable", "skipped|Off (disable)", true},
      {false, "prefer", "skipped|Server offered no TLS; plaintext connection (prefer)", true},
      {false, "disable", "skipped|Off (disable)", true},
      {false, "require", "failed|the server does not offer TLS, which this connection requires (use prefer or disable)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} on the {} server", c.mode, c.tlsServer ? "TLS" : "plain"));
    auto p = mariaProfile(c.tlsServer, c.mode);
    auto tr = transportFor(p);
    ASSERT_TRUE(tr);
    auto t = run(p, *tr);
    std::vector<std::string> want = {kDirect, "tcp|TCP open|ok|" + p.Addr(), "tls|TLS (" + c.mode + ")|" + c.tls};
    if (c.signsIn) {
      want.push_back("auth|Auth|ok|user " + p.User + ", database " + p.Database);
      want.push_back("version|Server version|ok|" + version);
      EXPECT_FALSE(t.rep.Err) << t.rep.Err->Message();
    } else {
      want.push_back("auth|Auth|skipped|" + kNotRun);
      want.push_back("version|Server version|skipped|" + kNotRun);
      ASSERT_TRUE(t.rep.Err);
      EXPECT_EQ(t.rep.Err->Message(), "mysql: connect to " + p.Addr() + ": " + t.rep.Failed()->Detail);
    }
    EXPECT_EQ(t.lines, want);
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
}

TEST(ServersConnectionTest, MariaDBFailures) {
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  {
    auto p = mariaProfile(true, "require");
    p.Password = Secret("not the password");
    auto tr = transportFor(p);
    auto t = run(p, *tr);
    ASSERT_EQ(t.lines.size(), 5u);
    EXPECT_EQ(t.lines[2], "tls|TLS (require)|ok|TLS 1.3" + kDot + "certificate not verified (require)");
    EXPECT_THAT(t.lines[3], ::testing::MatchesRegex(
                                "auth\\|Auth\\|failed\\|ERROR: Access denied for user 'bexlune'@'[^']+' \\(using "
                                "password: YES\\) \\(1045\\)"));
    EXPECT_EQ(t.lines[4], "version|Server version|skipped|" + kNotRun);
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
  {
    auto p = mariaProfile(false, "prefer");
    p.Port = 1;
    auto tr = transportFor(p);
    auto t = run(p, *tr);
    ASSERT_EQ(t.lines.size(), 5u);
    EXPECT_THAT(t.lines[1], ::testing::StartsWith("tcp|TCP open|failed|"));
    EXPECT_THAT(t.lines[1], ::testing::HasSubstr("refused"));
    for (size_t i = 2; i < 5; i++) EXPECT_THAT(t.lines[i], ::testing::EndsWith("|skipped|" + kNotRun));
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
}

// ---- SQLite -------------------------------------------------------------------

conn::Profile sqliteProfile(const std::string& path, bool readOnly = false) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "file";
  p.Engine = conn::EngineSQLite;
  p.Database = path;
  p.ReadOnly = readOnly;
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

TEST(ServersConnectionTest, SQLiteFiles) {
  bexlune::testing::TempDir dir;
  const std::string small = dir.Path() + "/small.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(small.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA page_size=512; CREATE TABLE a(x); CREATE TABLE b(y)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(std::filesystem::file_size(small), 1536u);
  const std::string junk = dir.WriteFile("junk.db", std::string(2048, 'j'));
  const std::string missing = dir.Path() + "/missing.db";
  const std::string version = std::string("version|Server version|ok|SQLite ") + sqlite3_libversion();
  const std::string fileOK = "file|File|ok|" + small + kDot + "1.5 KB";
  struct Case {
    std::string name, path;
    bool readOnly;
    std::vector<std::string> want;
    std::string err;
  } cases[] = {
      {"read-write", small, false, {fileOK, "open|Open|ok|A database, opened read-write", version}, ""},
      {"read-only", small, true, {fileOK, "open|Open|ok|A database, opened read-only", version}, ""},
      {"missing",
       missing,
       false,
       {"file|File|failed|the file " + missing +
            " does not exist (Bexlune opens existing databases and does not create them)",
        "open|Open|skipped|" + kNotRun, "version|Server version|skipped|" + kNotRun},
       "sqlite: the file " + missing + " does not exist (Bexlune opens existing databases and does not create them)"},
      {"folder",
       dir.Path(),
       false,
       {"file|File|failed|" + dir.Path() + " is a folder, not a database file", "open|Open|skipped|" + kNotRun,
        "version|Server version|skipped|" + kNotRun},
       "sqlite: " + dir.Path() + " is a folder, not a database file"},
      {"not a database",
       junk,
       false,
       {"file|File|ok|" + junk + kDot + "2.0 KB", "open|Open|failed|ERROR: file is not a database (SQLITE_NOTADB)",
        "version|Server version|skipped|" + kNotRun},
       "sqlite: open " + junk + ": ERROR: file is not a database (SQLITE_NOTADB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = sqliteProfile(c.path, c.readOnly);
    auto tr = transportFor(p);
    ASSERT_TRUE(tr);
    auto t = run(p, *tr);
    EXPECT_EQ(t.lines, c.want);
    if (c.err.empty()) {
      EXPECT_FALSE(t.rep.Err) << t.rep.Err->Message();
    } else {
      ASSERT_TRUE(t.rep.Err);
      EXPECT_EQ(t.rep.Err->Message(), c.err);
    }
    // A file needs no transport: it is never started.
    EXPECT_NE(tr->Status().State, transport::State::Up);
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
}

// ---- through SSH ----------------------------------------------------------------

struct SSHServers {
  std::string host, user, key, knownHosts;
  int ssh1 = 0, ssh2 = 0;
};

#define REQUIRE_SSH(s)                                                         \
  SSHServers s;                                                                \
  do {                                                                         \
    BEXLUNE_REQUIRE_SERVER(SSH);                                               \
    BEXLUNE_REQUIRE_SERVER(Postgres);                                          \
    const auto ssh_ = ::bexlune::testing::Servers().SSH;                       \
    s = SSHServers{ssh_.Host, ssh_.User, ssh_.Key, ssh_.KnownHosts, ssh_.Port1, ssh_.Port2}; \
  } while (0)

// A PostgreSQL profile reached through SSH: the jump host, then the host
// that dials the server.
conn::Profile sshProfile(const SSHServers& s, int port, const std::string& jumps) {
  auto p = pgProfile(true, "verify-full");
  p.Host = "127.0.0.1";  // as the last SSH host sees it
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = s.host;
  p.Transport.SSH.Port = port;
  p.Transport.SSH.User = s.user;
  p.Transport.SSH.Auth = conn::SSHAuthKey;
  p.Transport.SSH.KeyFile = s.key;
  p.Transport.SSH.Jumps = jumps;
  return p;
}

transport::Options sshOptions(const bexlune::testing::TempDir& dir, const SSHServers& s) {
  transport::Options o;
  // Jump hosts sign in with the test key too.
  o.SSH.ConfigFiles = std::vector<std::string>{dir.WriteFile(
      "ssh_config", "Host " + s.host + "\n  User " + s.user + "\n  IdentityFile " + s.key + "\n  IdentitiesOnly yes\n")};
  o.SSH.KnownHosts = std::vector<std::string>{s.knownHosts};
  o.SSH.AgentSocket = dir.Path() + "/no-agent";
  o.SSH.Home = dir.Path();
  return o;
}

// No driver sends a statement text cut at a NUL, even when called below the
// session: each refuses the text, on the real server, and the table keeps
// its rows. PostgreSQL also refuses a text argument holding one.
TEST(ServersDriverEdge, ANulIsNeverSent) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  bexlune::testing::TempDir dir;
  const std::string table = "bx_nul_" + std::to_string(::getpid());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.Path() + "/nul.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE made (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const conn::Profile profiles[] = {pgProfile(false, "disable"), mariaProfile(false, "disable"),
                                    sqliteProfile(dir.Path() + "/nul.db")};
  for (const conn::Profile& p : profiles) {
    SCOPED_TRACE(p.Engine.String());
    transport::Direct d;
    (void)d.Start(Context::Background());  // a new direct transport fails to start only once closed
    auto raw = DriverFor(p.Engine)->Open(Context::Background(), p, d);
    ASSERT_TRUE(raw) << raw.error().Message();
    auto& r = **raw;
    const auto bg = Context::Background();
    ASSERT_TRUE(r.Exec(bg, "DROP TABLE IF EXISTS " + table, {}));
    ASSERT_TRUE(r.Exec(bg, "CREATE TABLE " + table + " (id INTEGER, v VARCHAR(20))", {}));
    ASSERT_TRUE(r.Exec(bg, "INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')", {}));
    const std::string del = "DELETE FROM " + table + " " + std::string(1, '\0') + "WHERE id = 1";
    auto e = r.Exec(bg, del, {});
    ASSERT_FALSE(e);
    EXPECT_TRUE(Is(e.error(), driver::ErrNulInStatement)) << e.error().Message();
    auto q = r.Query(bg, "SELECT id FROM " + table + " " + std::string(1, '\0') + "WHERE id = 1", {});
    ASSERT_FALSE(q);
    EXPECT_TRUE(Is(q.error(), driver::ErrNulInStatement)) << q.error().Message();
    if (p.Engine == conn::EnginePostgres) {
      auto a = r.Exec(bg, "UPDATE " + table + " SET v = $1 WHERE id = 2",
                      {std::string("x") + std::string(1, '\0') + "y"});
      ASSERT_FALSE(a);
      EXPECT_NE(a.error().Message().find("argument 1 holds a NUL character"), std::string::npos)
          << a.error().Message();
    }
    auto n = r.Query(bg, "SELECT count(*), min(v) FROM " + table + " WHERE v <> 'b' OR id = 2", {});
    ASSERT_TRUE(n) << n.error().Message();
    auto batch = (*n)->Next(bg, 1);
    ASSERT_TRUE(batch && batch->size() == 1u);
    EXPECT_EQ(batch->at(0)[0].Text, "5");
    (void)(*n)->Close();  // clean-up: the count was read
    EXPECT_TRUE(r.Exec(bg, "DROP TABLE " + table, {}));
    (void)r.Close();  // clean-up: a failed close does not change what the test checked
  }
}

TEST(ServersConnectionTest, PostgresThroughTwoSSHHosts) {
  REQUIRE_SSH(s);
  bexlune::testing::TempDir dir;
  auto p = sshProfile(s, s.ssh2, fmt::format("{}:{}", s.host, s.ssh1));
  auto tr = transportFor(p, sshOptions(dir, s));
  ASSERT_TRUE(tr);
  const std::string version = queryOne(pgProfile(true, "require"), "SHOW server_version");
  auto t = run(p, *tr);
  ASSERT_FALSE(t.rep.Err) << t.rep.Err->Message();
  auto* desc = dynamic_cast<transport::Describer*>(tr.get());
  ASSERT_NE(desc, nullptr);
  const std::string route = desc->Describe();
  EXPECT_THAT(route, ::testing::HasSubstr(" \u2192 "));  // two hops
  EXPECT_EQ(t.lines,
            pgSteps(p, "transport|SSH|ok|" + route,
                    {"tls|TLS (verify-full)|ok|TLS 1.3" + kDot + "certificate verified for 127.0.0.1", "$ok"}, version));
  (void)tr->Close();  // clean-up: a failed close does not change what the test checked
}

TEST(ServersConnectionTest, FailedSSHTransportSkipsEveryStep) {
  REQUIRE_SSH(s);
  bexlune::testing::TempDir dir;
  const std::vector<std::string> notRun = {"tcp|TCP open|skipped|" + kNotRun, "tls|TLS (verify-full)|skipped|" + kNotRun,
                                           "auth|Auth|skipped|" + kNotRun,
                                           "version|Server version|skipped|" + kNotRun};
  struct Case {
    std::string name;
    conn::Profile p;
    bool knownHosts;
    std::string wantPrefix;
  } cases[] = {
      {"unknown host key of the jump host", sshProfile(s, s.ssh2, fmt::format("{}:{}", s.host, s.ssh1)), false,
       fmt::format("The SSH host key of {}@{}:{} is not known yet: ssh-ed25519 SHA256:", s.user, s.host, s.ssh1)},
      {"closed port", sshProfile(s, 1, ""), true,
       fmt::format("{}:1 refused the connection: no SSH server listens on port 1 there", s.host)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = sshOptions(dir, s);
    if (!c.knownHosts) {
      o.SSH.KnownHosts = std::vector<std::string>{};
      o.SSH.AppKnownHosts = dir.Path() + "/app_known_hosts";
    }
    auto tr = transportFor(c.p, o);
    ASSERT_TRUE(tr);
    auto t = run(c.p, *tr);
    ASSERT_EQ(t.lines.size(), 5u);
    EXPECT_THAT(t.lines[0], ::testing::StartsWith("transport|SSH|failed|" + c.wantPrefix));
    EXPECT_EQ(std::vector<std::string>(t.lines.begin() + 1, t.lines.end()), notRun);
    ASSERT_TRUE(t.rep.Err);
    EXPECT_EQ(t.lines[0], "transport|SSH|failed|" + t.rep.Err->Message());
    ASSERT_TRUE(t.rep.Failed());
    EXPECT_EQ(t.rep.Failed()->Kind, driver::HopKind::Transport);
    (void)tr->Close();  // clean-up: a failed close does not change what the test checked
  }
}

// ---- closing on a frozen road --------------------------------------------------

struct MemoryLog : querylog::Sink {
  void Log(querylog::Entry) override {}
};

// A statement that waits on the server while the network to it freezes,
// on each engine: the test ends the wait its own way, then joins.
struct FrozenStatement {
  conn::Profile profile;
  std::string sql;
  transport::Direct direct;
  testing::FreezingDialer dialer{direct};
  std::shared_ptr<Session> s;
  std::optional<Result<driver::ExecResult>> r;
  std::jthread runner;

  FrozenStatement(conn::Profile p, std::string statement) : profile(std::move(p)), sql(std::move(statement)) {}

  // Opens the session, freezes the road and sends the statement; false
  // (with a failure recorded) when the session does not open.
  bool Start() {
    (void)direct.Start(Context::Background());  // a direct road has nothing to start
    Options o;
    o.Log = std::make_shared<MemoryLog>();
    auto opened = Open(Context::Background(), profile, dialer, o);
    if (!opened) {
      ADD_FAILURE() << opened.error().Message();
      return false;
    }
    s = *opened;
    dialer.Freeze();
    runner = std::jthread([this] {
      r = s->Exec(Context::Background(), Statement{.SQL = sql, .Source = querylog::Source::Editor});
    });
    if (!dialer.WaitLost(sql.size())) {
      ADD_FAILURE() << "the statement did not reach the frozen network within " << testing::kWaitLimit.count()
                    << " s: the session never sent it";
      s->Break();  // ends the statement, so the runner can be joined
      return false;
    }
    return true;
  }
};

std::vector<std::pair<conn::Profile, std::string>> frozenCases() {
  return {{pgProfile(true, "require"), "SELECT pg_sleep(30)"}, {mariaProfile(true, "require"), "SELECT SLEEP(30)"}};
}

// The network to the server freezes while a statement waits for its
// answer: Close neither hangs nor leaves the connection to a blocked
// reader. After the wait it ends the connection's stream, the reader fails
// at once, and the raw session is closed.
TEST(ServersSessionClose, FrozenRoadStatementEndsAndTheSessionCloses) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  Override shortWait(CloseWait, std::chrono::milliseconds(300));
  for (auto& [p, sql] : frozenCases()) {
    SCOPED_TRACE(p.Engine.String());
    FrozenStatement f(p, sql);
    ASSERT_TRUE(f.Start());
    EXPECT_TRUE(f.s->Close()) << "the session must close";
    f.runner.join();
    ASSERT_TRUE(f.r.has_value());
    EXPECT_FALSE(f.r->has_value());
  }
}

// A session given up while its statement waits on a frozen network: the
// statement fails at once, nothing else runs on it, and Close does not wait
// for a cancel request that could not get through.
TEST(ServersSessionClose, BreakEndsAFrozenStatementAtOnce) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  for (auto& [p, sql] : frozenCases()) {
    SCOPED_TRACE(p.Engine.String());
    FrozenStatement f(p, sql);
    ASSERT_TRUE(f.Start());
    const auto t0 = std::chrono::steady_clock::now();
    f.s->Break();
    f.runner.join();
    ASSERT_TRUE(f.r.has_value());
    EXPECT_FALSE(f.r->has_value());
    auto again = f.s->Exec(Context::Background(), Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor});
    ASSERT_FALSE(again);
    EXPECT_TRUE(Is(again.error(), ErrClosed)) << again.error().Message();
    (void)f.s->Close();  // already given up: nothing left to report
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace bexlune::session
