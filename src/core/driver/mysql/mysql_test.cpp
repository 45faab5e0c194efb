// The driver against the test servers' MariaDB 10.11 (with and without TLS)
// and a small loopback fake for greetings no real server here sends.

#include "core/driver/mysql/mysql.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/override.h"
#include "core/driver/mysql/dialect.h"
#include "core/driver/mysql/session.h"
#include "core/transport/direct.h"
#include "testing/freezing_dialer.h"
#include "testing/process.h"
#include "testing/repeat.h"
#include "testing/servers.h"
#include "testing/signal.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace bexlune::driver::mysql {
namespace {

// Dials the test server whatever host the profile names, so a profile can
// carry a host name the certificate does not hold.
class TestDialer : public transport::Dialer {
 public:
  explicit TestDialer(std::string target = "") : target_(std::move(target)) {}
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    dials++;
    return transport::DialNet(ctx, network, target_.empty() ? address : std::string_view(target_), 10s, 0s);
  }
  std::atomic<int> dials{0};

 private:
  std::string target_;
};

struct Server {
  std::string host, user, password, database, ca, clientCert, clientKey;
  int64_t tlsPort = 0, plainPort = 0;
};

#define REQUIRE_MARIADB(s)                                              \
  BEXLUNE_REQUIRE_SERVER(MariaDB);                                      \
  BEXLUNE_REQUIRE_SERVER(TLS);                                          \
  const auto s##set_ = ::bexlune::testing::Servers();                   \
  const auto& s##maria_ = s##set_.MariaDB;                              \
  Server s{s##maria_.Host, s##maria_.User, s##maria_.Password, s##maria_.Database, s##set_.TLS.CA, "", "", \
           s##maria_.Port, s##maria_.PlainPort}

conn::Profile MakeProfile(const Server& s, std::string_view mode, bool tlsServer = true) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "test";
  p.Engine = conn::EngineMariaDB;
  p.Host = s.host;
  p.Port = tlsServer ? s.tlsPort : s.plainPort;
  p.User = s.user;
  p.Password = Secret(s.password);
  p.Database = s.database;
  p.TLS.Mode = std::string(mode);
  p.Transport.Kind = conn::TransportDirect;
  if (mode == "verify-ca" || mode == "verify-full") p.TLS.CAFile = s.ca;
  return p;
}

std::unique_ptr<MySQLSession> OpenSession(const conn::Profile& p, TestDialer& d) {
  auto drv = New(p.Engine);
  auto raw = drv->Open(Context(), p, d);
  if (!raw) {
    ADD_FAILURE() << raw.error().Message();
    return nullptr;
  }
  return std::unique_ptr<MySQLSession>(static_cast<MySQLSession*>(raw->release()));
}

std::vector<Row> All(RawSession& s, std::string_view sql, const Args& args = {}) {
  std::vector<Row> out;
  auto st = QueryEach(Context(), s, sql, args, [&](const Row& r) {
    out.push_back(r);
    return Ok();
  });
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  return out;
}

void MustExec(RawSession& s, std::string_view sql, const Args& args = {}) {
  auto r = s.Exec(Context(), sql, args);
  ASSERT_TRUE(r) << sql << ": " << r.error().Message();
}

// Waits until the server runs `sql` on connection `id`, asking over a
// session of its own: how a test knows a statement it started on another
// thread has reached the server. False when it did not within the limit.
bool AwaitRunning(const Server& s, uint64_t id, std::string_view sql) {
  TestDialer d;
  auto watcher = OpenSession(MakeProfile(s, "prefer"), d);
  if (!watcher) return false;
  const auto end = std::chrono::steady_clock::now() + testing::kWaitLimit;
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < end)
    running = All(*watcher, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO = ?",
                  {id, std::string(sql)})[0][0].Text == "1";
  (void)watcher->Close();  // clean-up: a failed close does not change what the test checked
  return running;
}

std::string UniqueName(std::string_view prefix) {
  static std::atomic<int> n{0};
  std::random_device rd;
  return fmt::format("{}_{}_{}_{}", prefix, getpid(), n++, rd() % 100000);
}

TEST(MySQLConnect, TLSModesOnBothServers) {
  REQUIRE_MARIADB(s);
  struct Case {
    std::string mode;
    bool tlsServer;
    std::string host;  // "" = the test host
    bool ok;
    bool tls;
    std::string errPart;
    int ca = -1;  // -1: by mode, 0: no CA file, 1: the test CA
  } cases[] = {
      {"disable", true, "", true, false, ""},
      {"prefer", true, "", true, true, ""},
      {"require", true, "", true, true, ""},
      {"verify-ca", true, "", true, true, ""},
      {"verify-full", true, "localhost", true, true, ""},
      {"verify-full", true, "wrong.example", false, false, "tls: "},
      {"prefer", false, "", true, false, ""},
      {"disable", false, "", true, false, ""},
      {"require", false, "", false, false,
       "the server does not offer TLS, which this connection requires (use prefer or disable)"},
      {"verify-full", false, "localhost", false, false, "the server does not offer TLS"},
      // verify-ca and require with a CA file check the chain only: any host
      // name passes, but a chain the pool does not hold fails, and without a
      // CA file the pool is the system's roots, which lack the test CA.
      {"verify-ca", true, "wrong.example", true, true, ""},
      {"require", true, "wrong.example", true, true, "", 1},
      {"verify-ca", true, "", false, false, "tls: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.tlsServer ? " tls server " : " plain server ") + c.host);
    conn::Profile p = MakeProfile(s, c.mode, c.tlsServer);
    if (!c.host.empty()) p.Host = c.host;
    if (c.ca >= 0) p.TLS.CAFile = c.ca ? s.ca : "";
    TestDialer d(fmt::format("{}:{}", s.host, p.Port));
    auto raw = New(p.Engine)->Open(Context(), p, d);
    if (!c.ok) {
      ASSERT_FALSE(raw);
      EXPECT_THAT(raw.error().Message(), HasSubstr("mysql: connect to " + p.Addr() + ": " + c.errPart));
      continue;
    }
    ASSERT_TRUE(raw) << raw.error().Message();
    auto* ses = dynamic_cast<MySQLSession*>(raw->get());
    ASSERT_NE(ses, nullptr);
    std::string tlsText = ses->Describe().TLS;
    if (c.tls) EXPECT_THAT(tlsText, ::testing::StartsWith("TLS 1."));
    else EXPECT_EQ(tlsText, "");
    auto rows = All(**raw, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(!rows[0][1].Text.empty(), c.tls);
  }
  // The exact text of a refused plaintext server.
  conn::Profile p = MakeProfile(s, "require", false);
  TestDialer d;
  auto raw = New(p.Engine)->Open(Context(), p, d);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().Message(), "mysql: connect to " + p.Addr() +
                                       ": the server does not offer TLS, which this connection requires (use prefer "
                                       "or disable)");
  EXPECT_TRUE(Is(raw.error(), ErrServerNoTLS));
}

TEST(MySQLConnect, IdentityAndWrongPassword) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto ses = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(ses);
  EXPECT_THAT(ses->ServerVersion(), ::testing::StartsWith("10.11."));
  EXPECT_EQ(ses->Engine().String(), "mariadb");
  EXPECT_NE(ses->ConnectionID(), 0u);
  EXPECT_EQ(ses->Describe().PID, std::to_string(ses->ConnectionID()));
  auto id = All(*ses, "SELECT CONNECTION_ID(), @@collation_connection, @@max_allowed_packet >= 0");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0][0].Text, std::to_string(ses->ConnectionID()));
  EXPECT_EQ(id[0][1].Text, "utf8mb4_general_ci");
  // A "mysql" driver opens a "mariadb" profile and reports what it found.
  conn::Profile p = MakeProfile(s, "prefer");
  p.Engine = conn::EngineMySQL;
  auto other = New(conn::EngineMySQL)->Open(Context(), p, d);
  ASSERT_TRUE(other);
  EXPECT_EQ(dynamic_cast<EngineReporter*>(other->get())->Engine().String(), "mariadb");

  p.Password = Secret("wrong");
  auto bad = New(p.Engine)->Open(Context(), p, d);
  ASSERT_FALSE(bad);
  const auto* rec = As<driver::ServerError>(bad.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Code, "1045");
  EXPECT_EQ(rec->Detail, "SQLSTATE 28000");
  EXPECT_THAT(bad.error().Message(), ::testing::MatchesRegex("mysql: connect to .*: ERROR: Access denied for user .* \\(1045\\)"));

  p.Engine = conn::EnginePostgres;
  EXPECT_EQ(CheckProfile(p).error().Message(), "mysql: profile engine is \"postgres\"");
}

// A server counts every connection that ends before signing in, the
// pre-flight's among them, and blocks the client's host at
// max_connect_errors. What a pre-flight found serves the next connections,
// so failed sign-ins do not pile such connections up.
TEST(MySQLConnect, PreflightServesTheNextConnections) {
  REQUIRE_MARIADB(s);
  conn::Profile p = MakeProfile(s, "verify-full");
  p.ID = "5eed5eed5eed5eed";
  p.Host = "localhost";  // the name the test certificate holds
  TestDialer d(fmt::format("{}:{}", s.host, p.Port));
  auto drv = New(p.Engine);
  auto tlsOn = [&](RawSession& ses) {
    auto rows = All(ses, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    return rows.size() == 1 && !rows[0][1].Text.empty();
  };
  auto first = drv->Open(Context(), p, d);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(d.dials, 2) << "the pre-flight and the library";
  auto second = drv->Open(Context(), p, d);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(d.dials, 3) << "the library alone";
  EXPECT_TRUE(tlsOn(**second));
  EXPECT_EQ(dynamic_cast<MySQLSession*>(second->get())->Describe().TLS,
            dynamic_cast<MySQLSession*>(first->get())->Describe().TLS);

  // The server turning a password down changes nothing of what was found.
  conn::Profile wrong = p;
  wrong.Password = Secret("wrong");
  for (int i = 0; i < 3; i++) {
    auto bad = drv->Open(Context(), wrong, d);
    ASSERT_FALSE(bad);
    ASSERT_NE(As<driver::ServerError>(bad.error()), nullptr) << bad.error().Message();
  }
  EXPECT_EQ(d.dials, 6);

  // Another certificate answering (here: a kept fingerprint that no longer
  // matches) fails the library's pin; the server is checked again and the
  // connection comes up.
  auto key = PreflightKeyOf(p);
  auto kept = RecentPreflight(key);
  ASSERT_TRUE(kept);
  const std::string real = kept->fingerprint;
  kept->fingerprint = std::string(real.size(), 'A');
  KeepPreflight(key, *kept);
  auto third = drv->Open(Context(), p, d);
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(d.dials, 9) << "the refused library, the pre-flight and the library";
  EXPECT_TRUE(tlsOn(**third));
  EXPECT_EQ(RecentPreflight(key)->fingerprint, real);

  // Each tunnel or setting is its own entry, and entries run out.
  conn::Profile viaSSH = p;
  viaSSH.Transport.Kind = conn::TransportSSH;
  viaSSH.Transport.SSH.Host = "bastion.example";
  EXPECT_FALSE(RecentPreflight(PreflightKeyOf(viaSSH)));
  Override noKeep(PreflightKeep, 0s);
  EXPECT_FALSE(RecentPreflight(key));
  auto fourth = drv->Open(Context(), p, d);
  ASSERT_TRUE(fourth) << fourth.error().Message();
  EXPECT_EQ(d.dials, 11) << "the pre-flight and the library";
}

TEST(MySQLSession, StatementsValuesTagsAndErrors) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto ses = OpenSession(MakeProfile(s, "require"), d);
  ASSERT_TRUE(ses);
  std::string t = UniqueName("vals");
  MustExec(*ses, "CREATE TABLE " + t +
                     " (id INT PRIMARY KEY AUTO_INCREMENT, i INT, u BIGINT UNSIGNED, f FLOAT, f2 FLOAT(7,3), dbl DOUBLE,"
                     " dec1 DECIMAL(10,3), b BIT(12), vb VARBINARY(8), blb BLOB, txt TEXT, vc VARCHAR(20), e ENUM('a','b'),"
                     " dt DATETIME(3), d DATE, tm TIME, j JSON, y YEAR, bo BOOLEAN, d2 DOUBLE(10,2))");
  // clean-up: a failure here does not change what the test checked
  Defer drop([&] { (void)ses->Exec(Context(), "DROP TABLE " + t, {}); });
  auto ins = ses->Exec(Context(),
                       "INSERT INTO " + t + " (i, u, f, f2, dbl, dec1, b, vb, blb, txt, vc, e, dt, d, tm, j, y, bo, d2) VALUES "
                       "(-5, 18446744073709551615, 3.1415927, 2.5, 1e20, 12.345, b'101000000001', x'00ff', x'dead', 'tëxt', "
                       "'O''Reilly', 'b', '2024-01-02 03:04:05.678', '2024-01-02', '10:11:12', '{\"a\": 1}', 2024, TRUE, 1.005),"
                       "(NULL, NULL, 16777216, NULL, -2.5e-7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
                       {});
  ASSERT_TRUE(ins) << ins.error().Message();
  EXPECT_EQ(ins->RowsAffected, 2);
  EXPECT_EQ(ins->Tag, "INSERT 2");

  const std::vector<std::string> want1 = {"1", "-5", "18446744073709551615", "3.14159", "2.500", "1e20", "12.345",
                                          "2561", "\\x00ff", "\\xdead", "tëxt", "O'Reilly", "b",
                                          "2024-01-02 03:04:05.678", "2024-01-02", "10:11:12", "{\"a\": 1}", "2024", "1", "1.00"};
  const std::string sel = "SELECT * FROM " + t + " ORDER BY id";
  // Text protocol (no arguments) and server-prepared (with an argument)
  // read every value the same way.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    auto rows = prepared ? All(*ses, "SELECT * FROM " + t + " WHERE id >= ? ORDER BY id", Args{int64_t{0}}) : All(*ses, sel);
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < want1.size(); ++i) EXPECT_EQ(rows[0][i].Text, want1[i]) << "column " << i;
    EXPECT_EQ(rows[1][3].Text, "16777200");
    EXPECT_EQ(rows[1][5].Text, "-0.00000025");
    EXPECT_TRUE(rows[1][1].Null);
    EXPECT_TRUE(rows[1][8].Null);
  }
  auto q = ses->Query(Context(), sel, {});
  ASSERT_TRUE(q);
  const auto& cols = (*q)->Columns();
  EXPECT_EQ(cols[1].DBType, "int");
  EXPECT_EQ(cols[2].DBType, "bigint unsigned");
  EXPECT_EQ(cols[2].Kind, Kind::Int);
  EXPECT_EQ(cols[3].Kind, Kind::Float);
  EXPECT_EQ(cols[6].Kind, Kind::Decimal);
  EXPECT_EQ(cols[8].Kind, Kind::Bytes);
  EXPECT_EQ(cols[10].Kind, Kind::Text);
  EXPECT_EQ(cols[13].Kind, Kind::Time);
  EXPECT_FALSE(cols[0].Nullable);
  EXPECT_TRUE(cols[1].Nullable);
  EXPECT_EQ(cols[19].DBType, "double");
  auto one = (*q)->Next(Context(), 0);  // n <= 0 reads one row
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  ASSERT_TRUE((*q)->Close());
  EXPECT_EQ((*q)->Result().Tag, "SELECT 1");
  EXPECT_TRUE(Is((*q)->Next(Context(), 5).error(), ErrEOF));

  // Matched rows count: the same value still reports the row.
  auto upd = ses->Exec(Context(), "UPDATE " + t + " SET vc = ? WHERE id = 1", Args{std::string("O'Reilly")});
  ASSERT_TRUE(upd) << upd.error().Message();
  EXPECT_EQ(upd->RowsAffected, 1);
  EXPECT_EQ(upd->Tag, "UPDATE 1");
  auto bad = ses->Exec(Context(), "SELECT 1\nFROM " + t + " WHERE", {});
  ASSERT_FALSE(bad);
  const auto* rec = As<driver::ServerError>(bad.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Code, "1064");
  EXPECT_EQ(rec->Detail, "SQLSTATE 42000");
  EXPECT_EQ(rec->Position, static_cast<int>(("SELECT 1\nFROM " + t + " WHERE").size()) + 1);
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("ERROR: You have an error in your SQL syntax"));
  // The server quotes the text at the error: its 1-based character position
  // in the whole statement, on the line the message names.
  struct SyntaxCase {
    std::string sql;
    int position;
  } syntax[] = {
      {"SELECT 'é',\nFROM dual", 13},
      {"SELECT 1;\nSELECT 'é' 'x' FROM", 11},
  };
  for (const auto& c : syntax) {
    auto r = ses->Exec(Context(), c.sql, {});
    ASSERT_FALSE(r) << c.sql;
    const auto* e = As<driver::ServerError>(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, "1064");
    EXPECT_EQ(e->Position, c.position) << c.sql << ": " << e->Message;
  }
  EXPECT_EQ(ses->Exec(Context(), "START TRANSACTION", {})->Tag, "BEGIN");
  EXPECT_EQ(ses->TxStatus(), TxStatus::Active);
  EXPECT_EQ(ses->Exec(Context(), "ROLLBACK", {})->Tag, "ROLLBACK");
  EXPECT_EQ(ses->TxStatus(), TxStatus::Idle);
  EXPECT_EQ(ses->Exec(Context(), "SELECT 1 INTO @x", {})->Tag, "SELECT");
}

TEST(MySQLSession, CancelAndLostConnection) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto ses = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(ses);
  std::vector<SideStatement> side;
  ses->OnSideStatement([&](const SideStatement& st) { side.push_back(st); });
  EXPECT_TRUE(ses->Cancel(Context()));  // nothing runs: nothing happens
  EXPECT_TRUE(side.empty());

  auto [ctx, cancel] = WithCancel(Context());
  std::jthread canceller([&, c = cancel] {
    EXPECT_TRUE(AwaitRunning(s, ses->ConnectionID(), "SELECT SLEEP(60)"));
    c();
  });
  auto start = Clock::now();
  auto r = ses->Exec(ctx, "SELECT SLEEP(60)", {});
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsCanceled(r.error())) << r.error().Message();
  EXPECT_LT(took, 10s);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].SQL, "KILL QUERY " + std::to_string(ses->ConnectionID()));
  EXPECT_FALSE(side[0].Err.has_value()) << side[0].Err->Message();

  // Cancel from another task, the way the user's Cancel arrives: the
  // server's own error 1317 comes back, marked cancelled.
  std::jthread canceller2([&] {
    EXPECT_TRUE(AwaitRunning(s, ses->ConnectionID(), "SELECT SLEEP(60)"));
    EXPECT_TRUE(ses->Cancel(Context()));
  });
  start = Clock::now();
  auto killed = ses->Exec(Context(), "SELECT SLEEP(60)", {});
  EXPECT_LT(Clock::now() - start, 10s);
  canceller2.join();
  ASSERT_FALSE(killed);
  const auto* rec = As<driver::ServerError>(killed.error());
  ASSERT_NE(rec, nullptr) << killed.error().Message();
  EXPECT_EQ(rec->Code, "1317");
  EXPECT_TRUE(rec->Canceled);
  EXPECT_TRUE(IsCanceled(killed.error()));

  // The session still works, then loses its connection to a KILL.
  EXPECT_EQ(All(*ses, "SELECT 1").size(), 1u);
  auto killer = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(killer);
  MustExec(*killer, "KILL " + std::to_string(ses->ConnectionID()));
  auto lost = ses->Exec(Context(), "SELECT 1", {});
  ASSERT_FALSE(lost);
  EXPECT_TRUE(ConnLost(lost.error())) << lost.error().Message();
}

// A session whose connection id is not known: cancel says so, and Start
// learns the id with SELECT CONNECTION_ID(). A read-only profile's session
// refuses writes.
TEST(MySQLSession, StartLearnsTheIdAndSetsReadOnly) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto admin = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(admin);
  std::string t = UniqueName("ro");
  MustExec(*admin, "CREATE TABLE " + t + " (id INT)");
  // clean-up: a failure here does not change what the test checked
  Defer drop([&] { (void)admin->Exec(Context(), "DROP TABLE " + t, {}); });

  conn::Profile p = MakeProfile(s, "prefer");
  p.ReadOnly = true;
  auto rc = Connect(Context(), d, nullptr, p);
  ASSERT_TRUE(rc) << rc.error().Message();
  rc->server.connectionID = 0;
  auto ses = NewSession(std::move(*rc), d, p);
  EXPECT_EQ(ses->Describe().PID, "");

  // Cancel does nothing until the statement runs, then fails.
  std::mutex mu;
  std::optional<Status> cancelled;
  testing::Repeat canceller([&] {
    std::lock_guard lk(mu);
    if (cancelled) return;
    auto st = ses->Cancel(Context());
    if (!st) cancelled = st;
  });
  auto slept = ses->Exec(Context(), "SELECT SLEEP(1)", {});
  canceller.Stop();
  ASSERT_TRUE(slept) << slept.error().Message();
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_FALSE(*cancelled);
  EXPECT_EQ(cancelled->error().Message(), "mysql: cancel: the connection's id is not known");

  ASSERT_TRUE(ses->Start(Context(), *ses));
  auto id = All(*ses, "SELECT CONNECTION_ID()");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_NE(ses->ConnectionID(), 0u);
  EXPECT_EQ(std::to_string(ses->ConnectionID()), id[0][0].Text);
  EXPECT_EQ(ses->Describe().PID, id[0][0].Text);

  auto ins = ses->Exec(Context(), "INSERT INTO " + t + " VALUES (1)", {});
  ASSERT_FALSE(ins);
  const auto* rec = As<driver::ServerError>(ins.error());
  ASSERT_NE(rec, nullptr) << ins.error().Message();
  EXPECT_EQ(rec->Code, "1792");
}

// The SQL mode NO_BACKSLASH_ESCAPES, read from the server's status flags,
// reaches the session's dialect.
TEST(MySQLSession, DialectFollowsNoBackslashEscapes) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto ses = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(ses);
  auto before = std::dynamic_pointer_cast<const MySQLDialect>(ses->Dialect());
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->NoBackslash());
  MustExec(*ses, "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  auto after = std::dynamic_pointer_cast<const MySQLDialect>(ses->Dialect());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->NoBackslash());
  // The literal it writes reads back as the same text on this session.
  std::string lit = after->QuoteLiteral(Cell::Of("a\\b'c"), "varchar(10)");
  auto rows = All(*ses, "SELECT " + lit);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].Text, "a\\b'c");
}

// A deadlock makes the server roll the victim's transaction back; its
// session reports no open transaction until a statement succeeds again.
TEST(MySQLSession, DeadlockVictimHasNoTransaction) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto a = OpenSession(MakeProfile(s, "prefer"), d);
  auto b = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(a && b);
  std::string t = UniqueName("dl");
  MustExec(*a, "CREATE TABLE " + t + " (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  // clean-up: a failure here does not change what the test checked
  Defer drop([&] { (void)a->Exec(Context(), "DROP TABLE IF EXISTS " + t, {}); });
  MustExec(*a, "INSERT INTO " + t + " VALUES (1, 0), (2, 0)");
  MustExec(*a, "START TRANSACTION");
  MustExec(*b, "START TRANSACTION");
  MustExec(*a, "UPDATE " + t + " SET v = 1 WHERE id = 1");
  MustExec(*b, "UPDATE " + t + " SET v = 1 WHERE id = 2");
  Result<ExecResult> ra = ExecResult{}, rb = ExecResult{};
  {
    std::jthread ta([&] { ra = a->Exec(Context(), "UPDATE " + t + " SET v = 2 WHERE id = 2", {}); });
    std::jthread tb([&] { rb = b->Exec(Context(), "UPDATE " + t + " SET v = 2 WHERE id = 1", {}); });
  }
  ASSERT_NE(ra.has_value(), rb.has_value()) << "exactly one side is the victim";
  MySQLSession* victim = ra ? b.get() : a.get();
  MySQLSession* winner = ra ? a.get() : b.get();
  const auto& err = ra ? rb.error() : ra.error();
  const auto* rec = As<driver::ServerError>(err);
  ASSERT_NE(rec, nullptr) << err.Message();
  EXPECT_EQ(rec->Code, "1213");
  EXPECT_EQ(victim->TxStatus(), TxStatus::Idle);
  EXPECT_EQ(winner->TxStatus(), TxStatus::Active);
  MustExec(*winner, "ROLLBACK");
  // The next statement that succeeds hands the status back to the server's
  // flags.
  MustExec(*victim, "START TRANSACTION");
  EXPECT_EQ(victim->TxStatus(), TxStatus::Active);
  MustExec(*victim, "ROLLBACK");
}

// An error that a procedure raises after its first result set is the
// statement's error, not a silent success.
TEST(MySQLSession, ErrorAfterAProcedureResultIsReported) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto ses = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(ses);
  std::string proc = UniqueName("p");
  MustExec(*ses, "CREATE PROCEDURE " + proc +
                     "(IN x INT) BEGIN SELECT x; SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'after the rows'; END");
  // clean-up: a failure here does not change what the test checked
  Defer drop([&] { (void)ses->Exec(Context(), "DROP PROCEDURE " + proc, {}); });
  // The text protocol, and a server-prepared CALL with an argument.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    const std::string call = "CALL " + proc + (prepared ? "(?)" : "(1)");
    const Args args = prepared ? Args{int64_t{1}} : Args{};
    auto q = ses->Query(Context(), call, args);
    ASSERT_TRUE(q) << q.error().Message();
    auto first = (*q)->Next(Context(), 10);
    Status end = Ok();
    if (first) end = Fail((*q)->Next(Context(), 10).error());
    else end = Fail(first.error());
    ASSERT_FALSE(end);
    const auto* rec = As<driver::ServerError>(end.error());
    ASSERT_NE(rec, nullptr) << end.error().Message();
    EXPECT_EQ(rec->Code, "1644");
    EXPECT_EQ(rec->Message, "after the rows");

    auto ex = ses->Exec(Context(), call, args);
    ASSERT_FALSE(ex);
    EXPECT_THAT(ex.error().Message(), HasSubstr("after the rows"));
    // The connection is in step again.
    EXPECT_EQ(All(*ses, "SELECT 2").size(), 1u);
  }
}

// A batch whose context has ended reads nothing and leaves the rows open:
// the next batch goes on from the same place.
TEST(MySQLSession, EndedContextStopsABatchOnly) {
  REQUIRE_MARIADB(s);
  TestDialer d;
  auto ses = OpenSession(MakeProfile(s, "prefer"), d);
  ASSERT_TRUE(ses);
  auto q = ses->Query(Context(), "SELECT seq FROM seq_1_to_600", {});
  ASSERT_TRUE(q) << q.error().Message();
  auto first = (*q)->Next(Context(), 2);
  ASSERT_TRUE(first);
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto stopped = (*q)->Next(ctx, 100);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), ErrStatementCanceled)) << stopped.error().Message();
  auto rest = (*q)->Next(Context(), 1000);
  ASSERT_TRUE(rest) << rest.error().Message();
  ASSERT_EQ(rest->size(), 598u);
  EXPECT_EQ(rest->front()[0].Text, "3");
  EXPECT_TRUE(Is((*q)->Next(Context(), 1).error(), ErrEOF));
  EXPECT_EQ((*q)->Result().Tag, "SELECT 600");
}

// A loopback server that sends one scripted greeting, then hangs up.
class FakeServer {
 public:
  explicit FakeServer(std::vector<std::string> writes) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this, writes] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      for (const auto& w : writes) {
        send(c, w.data(), w.size(), MSG_NOSIGNAL);
        // A pause between the writes, so the reader most likely meets them
        // in separate reads. Nothing waits on it: the outcome is the same
        // whichever way the bytes arrive.
        std::this_thread::sleep_for(20ms);
      }
      char buf[256];
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    });
  }
  ~FakeServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  std::string Addr() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  int fd_;
  int port_ = 0;
  std::jthread thread_;
};

std::string Packet(std::string payload, int seq = 0) {
  std::string h(4, '\0');
  h[0] = static_cast<char>(payload.size() & 0xff);
  h[1] = static_cast<char>((payload.size() >> 8) & 0xff);
  h[2] = static_cast<char>((payload.size() >> 16) & 0xff);
  h[3] = static_cast<char>(seq);
  return h + payload;
}

std::string Greeting(std::string version, uint32_t id, bool ssl) {
  std::string p = "\x0a" + version + std::string(1, '\0');
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
  p += "12345678";
  p.push_back('\0');
  uint32_t caps = kClientProtocol41 | kClientSecureConnection | (ssl ? kClientSSL : 0);
  p.push_back(static_cast<char>(caps & 0xff));
  p.push_back(static_cast<char>((caps >> 8) & 0xff));
  p.push_back(45);
  p += std::string("\x02\x00", 2);
  p.push_back(static_cast<char>((caps >> 16) & 0xff));
  p.push_back(static_cast<char>((caps >> 24) & 0xff));
  p += std::string(11, '\0');
  return p;
}

TEST(MySQLPreflight, FakeGreetings) {
  TestDialer d;
  {
    std::string pkt = Packet(Greeting("8.0.36", 42, false));
    FakeServer fs({pkt.substr(0, 10), pkt.substr(10)});  // split across two reads
    bool greeted = false;
    Hooks h;
    h.greeted = [&] { greeted = true; };
    std::string dialedAddr;
    h.dialed = [&](const std::string& a, std::chrono::nanoseconds, const bexlune::Error* e) {
      dialedAddr = a;
      EXPECT_EQ(e, nullptr);
    };
    auto r = Preflight(Context(), d, "tcp", fs.Addr(), TLSSettings{.mode = "disable"}, &h);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(greeted);
    EXPECT_EQ(dialedAddr, fs.Addr());
    EXPECT_EQ(r->server.String(), "8.0.36");
    EXPECT_FALSE(r->server.mariadb);
    EXPECT_EQ(r->server.connectionID, 42u);
    EXPECT_EQ(NewDialect(r->server, "mysql", false)->ExplainPrefix(), "EXPLAIN FORMAT=TREE ");
  }
  {
    // An error packet in place of the greeting: nothing recorded, the
    // server's error comes back.
    FakeServer fs({Packet(std::string("\xff\x69\x04#HY000Too many connections"))});
    bool greeted = false;
    Hooks h;
    h.greeted = [&] { greeted = true; };
    auto r = Preflight(Context(), d, "tcp", fs.Addr(), TLSSettings{.mode = "prefer"}, &h);
    ASSERT_FALSE(r);
    EXPECT_FALSE(greeted);
    conn::Profile p;
    p.Host = "db.example";
    p.Port = 3306;
    EXPECT_EQ(ConnectError(r.error(), p).Message(), "mysql: connect to db.example:3306: ERROR: Too many connections (1129)");
    EXPECT_EQ(As<driver::ServerError>(ConnectError(r.error(), p))->Detail, "SQLSTATE HY000");
  }
  // A server without TLS under every mode.
  struct Case {
    std::string mode;
    bool ok;
  } cases[] = {{"disable", true}, {"prefer", true}, {"require", false}, {"verify-ca", false}, {"verify-full", false}};
  for (const auto& c : cases) {
    FakeServer fs({Packet(Greeting("5.5.5-10.11.6-MariaDB-log", 7, false))});
    TLSSettings tls{.mode = c.mode, .serverName = "localhost"};
    auto r = Preflight(Context(), d, "tcp", fs.Addr(), tls, nullptr);
    EXPECT_EQ(r.has_value(), c.ok) << c.mode;
    if (r) {
      EXPECT_FALSE(r->tls);
      EXPECT_TRUE(r->server.mariadb);
      EXPECT_EQ(r->server.String(), "10.11.6");
    } else {
      EXPECT_TRUE(Is(r.error(), ErrServerNoTLS)) << r.error().Message();
    }
  }
}

// A connect whose time runs out names the limit and the step it passed in,
// and still counts as a deadline.
TEST(MySQLConnect, TimeOutsNameTheLimitAndTheStep) {
  REQUIRE_MARIADB(s);
  Override shortTimeout(ConnectTimeout, std::chrono::milliseconds(300));
  conn::Profile p = MakeProfile(s, "require");
  p.ID = "fedcba9876543210";  // no pre-flight of other tests applies
  TestDialer real;
  {
    testing::FreezingDialer frozen(real);
    frozen.Freeze();
    auto raw = New(p.Engine)->Open(Context(), p, frozen);
    ASSERT_FALSE(raw);
    EXPECT_TRUE(Is(raw.error(), bexlune::ErrDeadlineExceeded)) << raw.error().Message();
    EXPECT_EQ(raw.error().Message(), "mysql: connect to " + p.Addr() +
                                         ": no answer within 1 s while reaching the server: context deadline exceeded");
  }
  {
    // The server is reached, and then says nothing.
    testing::FreezingDialer d(real);
    d.MuteNewConnections();
    auto raw = New(p.Engine)->Open(Context(), p, d);
    ASSERT_FALSE(raw);
    EXPECT_TRUE(Is(raw.error(), bexlune::ErrDeadlineExceeded)) << raw.error().Message();
    EXPECT_EQ(raw.error().Message(),
              "mysql: connect to " + p.Addr() +
                  ": no answer within 1 s waiting for the server's greeting: context deadline exceeded");
  }
}

// A host that is a socket path is dialed as "unix" at the path itself, and a
// dial error comes back inside the connect text.
TEST(MySQLConnect, SocketPathIsDialedAsUnix) {
  class Recorder : public transport::Dialer {
   public:
    Result<transport::Conn> DialContext(const Context&, std::string_view network, std::string_view address) override {
      seen.emplace_back(network, address);
      return Fail(bexlune::Error("dial refused"));
    }
    std::vector<std::pair<std::string, std::string>> seen;
  } d;
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "socket";
  p.Engine = conn::EngineMySQL;
  p.Host = "/run/mysqld/nowhere.sock";
  p.Port = 3306;
  p.User = "app";
  p.TLS.Mode = std::string("disable");
  p.Transport.Kind = conn::TransportDirect;
  auto raw = New(p.Engine)->Open(Context(), p, d);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().Message(), "mysql: connect to /run/mysqld/nowhere.sock: dial refused");
  ASSERT_EQ(d.seen.size(), 1u);
  EXPECT_EQ(d.seen[0], (std::pair<std::string, std::string>{"unix", "/run/mysqld/nowhere.sock"}));
}

TEST(MySQLPreflight, TLSFilesAreReadInEveryModeButDisable) {
  TLSSettings tls{.mode = "prefer", .caFile = "/nonexistent/ca.pem"};
  auto st = CheckTLSFiles(tls);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), ::testing::StartsWith("CA file: open /nonexistent/ca.pem"));
  tls.caFile = "/etc/hostname";
  EXPECT_EQ(CheckTLSFiles(tls).error().Message(), "CA file /etc/hostname holds no PEM certificate");
  // A named pipe in the profile is refused, never waited on.
  testing::TempDir dir;
  std::string fifo = dir.Path() + "/ca.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tls.caFile = fifo;
  EXPECT_EQ(CheckTLSFiles(tls).error().Message(), "CA file: " + fifo + " is a named pipe, not a regular file");
  tls = TLSSettings{.mode = "require", .certFile = fifo};
  EXPECT_EQ(CheckTLSFiles(tls).error().Message(),
            "client certificate: " + fifo + " is a named pipe, not a regular file");
  tls.mode = "disable";
  EXPECT_TRUE(CheckTLSFiles(tls));
}

}  // namespace
}  // namespace bexlune::driver::mysql
