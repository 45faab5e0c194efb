// The connection test against the test clusters: the steps, their texts
// and the attempts that really ran, in every TLS mode.

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/driver/postgres/pgtest.h"
#include "testing/process.h"

namespace bexlune::driver::postgres {
namespace {

// Runs the driver's Probe against live test servers and checks three things: the steps it reports,
// the error it returns and the number of dials it makes. The helper probe() flattens the reported
// steps into text lines, so a test can compare a whole run with a list. The dial count tells a
// single attempt from a plain-text retry, which the steps alone do not show. Tests that need a
// cluster first name it with BEXLUNE_REQUIRE_SERVER; the one on profile errors needs none.
const std::string kDot = " \xC2\xB7 ";

// Dials the test server's loopback address whatever host it is asked for,
// counting the dials.
class CountingDialer final : public transport::Dialer {
 public:
  // Atomic, so a dial made on another thread can be counted while a step callback reads the value.
  std::atomic<int> dials{0};
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network,
                                      std::string_view address) override {
    // Counted before the dial is tried, so a refused one counts too: UnreachablePort expects 1.
    dials++;
    // A socket address is a path, which a redirect to loopback would lose, so it is dialed as
    // given.
    if (network == "unix") return direct_->DialContext(ctx, network, address);
    return d_.DialContext(ctx, network, address);
  }

 private:
  pgtest::RedirectDialer d_;
  std::unique_ptr<transport::Direct> direct_ = pgtest::Dialer();
};

struct Probed {
  std::vector<std::string> lines;  // kind|label|state|detail
  // Kept beside the lines for what the text leaves out, such as Took.
  std::vector<Hop> hops;
  std::optional<bexlune::Error> err;
  int dials = 0;
};

// Uses a new driver and dialer per call, so dial counts start at 0. A failure is stored in err
// rather than asserted, because many cases expect one.
Probed probe(const conn::Profile& p, const Context& ctx = Context::Background()) {
  Driver d;
  CountingDialer dialer;
  Probed out;
  auto st = d.Probe(ctx, p, dialer, [&](const Hop& h) {
    out.hops.push_back(h);
    // Gives, for example, "tls|TLS (disable)|skipped|Off (disable)".
    out.lines.push_back(String(h.Kind) + "|" + h.Label + "|" + String(h.State) + "|" + h.Detail);
  });
  if (!st) out.err = st.error();
  out.dials = dialer.dials;
  return out;
}

// The server's version as a session reports it.
std::string serverVersion() {
  pgtest::RedirectDialer d;
  auto s = pgtest::Open(pgtest::Profile(true, "require"), d);
  // A helper that returns a string cannot use ASSERT, so the error comes back in angle brackets
  // for the caller to recognise.
  if (!s) return "<" + s.error().Message() + ">";
  // Asking the server keeps the expected version step right for whichever release the cluster
  // runs.
  return (*s)->ServerVersion();
}

// One row of ModesTable. The tcp line is left out of want because the loop derives it from the
// profile's address.
struct ModeCase {
  std::string name;
  bool tlsCluster;
  std::string mode;
  std::string ca;    // "", "test", "wrong" or a path
  std::string host;  // empty: the test host
  std::string password;  // empty: the right one
  // Expected steps after tcp; "$ok" stands for auth and version ok.
  std::vector<std::string> want;
  int dials;
};

// Compares complete step lists, so an extra, missing or reordered step fails a row just as a wrong
// text does.
TEST(PostgresProbe, ModesTable) {
  BEXLUNE_REQUIRE_SERVER(TLS);
  const auto tlsFiles = ::bexlune::testing::Servers().TLS;
  const std::string ca = tlsFiles.CA;
  const std::string cert = tlsFiles.ClientCert;
  const std::string version = serverVersion();
  // Stops here, since otherwise each "$ok" row would fail with a misleading version mismatch.
  ASSERT_FALSE(version.starts_with("<")) << version;
  // Need not resolve: the dialer goes to loopback whatever the host, so this name matters just for
  // the certificate check and the texts.
  const std::string wrongHost = "db.bexlune.test";
  const std::string okAuth = "auth|Auth|ok|user bexlune on database bexlune_test";
  const std::string badPassword = "auth|Auth|failed|FATAL: password authentication failed for user \"bexlune\" (28P01)";
  // Under "prefer", attemptsFor plans a TLS attempt and then a plain one. The plain cluster
  // refuses TLS, so those rows cost 2 dials, even with a wrong password. On the TLS cluster a
  // wrong password stays at 1 dial: the server has answered over TLS, and retrying would send the
  // sign-in in plain text.
  std::vector<ModeCase> cases = {
      {"disable on the plain cluster", false, "disable", "", "", "", {"tls|TLS (disable)|skipped|Off (disable)", "$ok"}, 1},
      {"disable on the TLS-only cluster", true, "disable", "", "", "",
       {"tls|TLS (disable)|skipped|Off (disable)",
        "auth|Auth|failed|FATAL: no pg_hba.conf entry for host \"127.0.0.1\", user \"bexlune\", database "
        "\"bexlune_test\", no encryption (28000)"},
       1},
      {"prefer on the TLS cluster", true, "prefer", "", "", "",
       {"tls|TLS (prefer)|ok|TLS 1.3" + kDot + "certificate not verified (prefer)", "$ok"}, 1},
      {"prefer falls back on the plain cluster", false, "prefer", "", "", "",
       {"tls|TLS (prefer)|skipped|Server offered no TLS; plaintext connection (prefer)", "$ok"}, 2},
      {"prefer with a wrong password over TLS", true, "prefer", "", "", "wrong",
       {"tls|TLS (prefer)|ok|TLS 1.3" + kDot + "certificate not verified (prefer)", badPassword}, 1},
      {"prefer with a wrong password in plain text", false, "prefer", "", "", "wrong",
       {"tls|TLS (prefer)|skipped|Server offered no TLS; plaintext connection (prefer)", badPassword}, 2},
      {"require without a CA file", true, "require", "", "", "",
       {"tls|TLS (require)|ok|TLS 1.3" + kDot + "certificate not verified (require)", "$ok"}, 1},
      {"require with the CA file", true, "require", "test", wrongHost, "",
       {"tls|TLS (require)|ok|TLS 1.3" + kDot + "certificate chain verified, host name not checked", "$ok"}, 1},
      {"require with a CA that signed nothing", true, "require", "wrong", "", "",
       {"tls|TLS (require)|failed|SSL error: certificate verify failed"}, 1},
      {"require refused by the plain cluster", false, "require", "", "", "",
       {"tls|TLS (require)|failed|server does not support SSL, but SSL was required"}, 1},
      {"verify-ca", true, "verify-ca", "test", wrongHost, "",
       {"tls|TLS (verify-ca)|ok|TLS 1.3" + kDot + "certificate chain verified, host name not checked", "$ok"}, 1},
      {"verify-full", true, "verify-full", "test", "", "",
       {"tls|TLS (verify-full)|ok|TLS 1.3" + kDot + "certificate verified for localhost", "$ok"}, 1},
      {"verify-full with a wrong host name", true, "verify-full", "test", wrongHost, "",
       {"tls|TLS (verify-full)|failed|server certificate for \"localhost\" (and 1 other name) does not match host "
        "name \"" + wrongHost + "\""},
       1},
      {"verify-full with a wrong password", true, "verify-full", "test", "", "wrong",
       {"tls|TLS (verify-full)|ok|TLS 1.3" + kDot + "certificate verified for localhost", badPassword}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = pgtest::Profile(c.tlsCluster, c.mode);
    if (c.ca == "test") p.TLS.CAFile = ca;
    if (c.ca == "wrong") p.TLS.CAFile = cert;  // a certificate that signed nothing
    if (!c.host.empty()) p.Host = c.host;
    if (!c.password.empty()) p.Password = Secret(c.password);
    // Built after the host override, so a wrong host appears in the tcp step although the dial
    // went to loopback.
    std::vector<std::string> want = {"tcp|TCP open|ok|" + p.Addr()};
    for (const auto& w : c.want) {
      // Expands the shorthand: a row of a tls line and "$ok" becomes four lines, tcp, tls, auth
      // and version.
      if (w != "$ok") {
        want.push_back(w);
        continue;
      }
      want.push_back(okAuth);
      want.push_back("version|Server version|ok|PostgreSQL " + version);
    }
    auto r = probe(p);
    EXPECT_EQ(r.lines, want);
    EXPECT_EQ(r.dials, c.dials);
    const Hop& last = r.hops.back();
    // The returned error must repeat the failed step's detail after the address, so the two texts
    // cannot drift apart.
    if (last.State == HopState::Failed) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err->Message(), "postgres: connect to " + p.Addr() + ": " + last.Detail);
    } else {
      // The message is streamed only when the check fails, so an empty err is not dereferenced
      // here.
      EXPECT_FALSE(r.err) << r.err->Message();
    }
    for (const auto& h : r.hops) {
      // A skipped step does no work, and the server sends its version during sign-in, so neither
      // may claim any time.
      if (h.State == HopState::Skipped || h.Kind == HopKind::Version) {
        EXPECT_EQ(h.Took, Duration{}) << String(h.Kind);
      }
    }
  }
}

// A TLS attempt that fails on this side (a client certificate libpq cannot
// load) is followed by the plain one under "prefer", which the TLS-only
// cluster then turns down.
TEST(PostgresProbe, PreferAfterAFailedHandshake) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string host = pgServer.Host;
  ::bexlune::testing::TempDir dir;
  auto p = pgtest::Profile(true, "prefer");
  // checkTLSFiles just opens the files, so ones that exist with bad content get past it and fail
  // later, when libpq loads them.
  p.TLS.CertFile = dir.WriteFile("client.crt", "not a certificate\n");
  p.TLS.KeyFile = dir.WriteFile("client.key", "not a key\n");
  auto r = probe(p);
  // An assertion rather than an expectation, because the lines are indexed below.
  ASSERT_EQ(r.lines.size(), 3u) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.lines[0], "tcp|TCP open|ok|" + p.Addr());
  // The failed first attempt does not get a failed step of its own: its reason is folded into the
  // skipped tls step.
  EXPECT_EQ(r.lines[1], "tls|TLS (prefer)|skipped|TLS handshake failed (could not read certificate file \"" +
                           p.TLS.CertFile + "\": no start line); plaintext connection (prefer)");
  EXPECT_THAT(r.lines[2], ::testing::StartsWith("auth|Auth|failed|FATAL: no pg_hba.conf entry for host"));
  EXPECT_EQ(r.dials, 2);
}

TEST(PostgresProbe, ServerSideRefusalsKeepTheirRecord) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = pgtest::Profile(true, "prefer");
  p.Password = Secret("wrong");
  auto r = probe(p);
  ASSERT_TRUE(r.err);
  // The typed record must survive the wrapping that adds the address, so callers can test the code
  // instead of the text.
  const driver::ServerError* rec = As<driver::ServerError>(*r.err);
  ASSERT_NE(rec, nullptr) << r.err->Message();
  EXPECT_EQ(rec->Code, "28P01");
}

TEST(PostgresProbe, UnreachablePort) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  for (const std::string mode : {"disable", "prefer", "verify-full"}) {
    SCOPED_TRACE(mode);
    auto p = pgtest::Profile(true, mode);
    // Relies on nothing listening on port 1, so the dial is refused.
    p.Port = 1;
    auto r = probe(p);
    // A failed tcp step ends the list; tls and auth are not reported as skipped.
    ASSERT_EQ(r.hops.size(), 1u) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.hops[0].Kind, HopKind::TCP);
    EXPECT_EQ(r.hops[0].State, HopState::Failed);
    EXPECT_NE(r.hops[0].Detail.find("refused"), std::string::npos) << r.hops[0].Detail;
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Message(), "postgres: connect to localhost:1: " + r.hops[0].Detail);
    // The dial failed: "prefer" does not try again in plain text.
    EXPECT_EQ(r.dials, 1);
  }
}

TEST(PostgresProbe, TLSFilesThatCannotBeRead) {
  BEXLUNE_REQUIRE_SERVER(TLS);
  const auto tlsFiles = ::bexlune::testing::Servers().TLS;
  const std::string ca = tlsFiles.CA;
  // want serves twice: as the detail of the tls step and as the end of the returned error.
  struct Case {
    std::string mode, caFile, certFile, want;
  } cases[] = {
      {"verify-full", "/nonexistent/ca.pem", "", "CA file: open /nonexistent/ca.pem: No such file or directory"},
      // libpq would skip a missing CA file under "require" and not verify.
      {"require", "/nonexistent/ca.pem", "", "CA file: open /nonexistent/ca.pem: No such file or directory"},
      {"verify-ca", ca, "/nonexistent/client.crt",
       "certificate file: open /nonexistent/client.crt: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto p = pgtest::Profile(true, c.mode);
    p.TLS.CAFile = c.caFile;
    if (!c.certFile.empty()) {
      p.TLS.CertFile = c.certFile;
      // This path does not exist either, but the certificate is checked before the key, so the
      // error names the certificate.
      p.TLS.KeyFile = c.certFile + ".key";
    }
    auto r = probe(p);
    // The files are checked before dialing, yet tcp still comes first in the list, marked as not
    // run.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"tcp|TCP open|skipped|Not run: the TLS files could not be loaded",
                                                 "tls|TLS (" + c.mode + ")|failed|" + c.want}));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Message(), "postgres: TLS settings: " + c.want);
    EXPECT_EQ(r.dials, 0);
  }
  // "disable" reads no TLS file at all.
  auto p = pgtest::Profile(false, "disable");
  // The same missing path that fails the modes above; a successful probe shows it was not opened.
  p.TLS.CAFile = "/nonexistent/ca.pem";
  EXPECT_FALSE(probe(p).err);
}

// A Unix socket carries no TLS: one plain attempt whatever the mode, and the
// TLS files are not read.
TEST(PostgresProbe, UnixSocket) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string socketDir = pgServer.SocketDir;
  const std::string version = serverVersion();
  for (const std::string mode : {"prefer", "verify-full"}) {
    SCOPED_TRACE(mode);
    auto p = pgtest::Profile(true, mode);
    p.Host = socketDir;
    // Would fail "verify-full" over TCP, so success here proves the TLS files are ignored.
    p.TLS.CAFile = "/nonexistent/ca.pem";
    auto r = probe(p);
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "tcp|TCP open|ok|" + socketDir + "/.s.PGSQL." + std::to_string(p.Port),
                           "tls|TLS (" + mode + ")|skipped|Not used for a Unix socket",
                           "auth|Auth|ok|user bexlune on database bexlune_test",
                           "version|Server version|ok|PostgreSQL " + version,
                       }));
    EXPECT_FALSE(r.err) << r.err->Message();
    // Holds for "prefer" too: attemptsFor plans a single plain attempt for a socket, with no
    // fallback.
    EXPECT_EQ(r.dials, 1);
  }
}

TEST(PostgresProbe, ProfileErrorsReportNoStep) {
  auto p = pgtest::Profile(true, "require");
  p.Engine = conn::EngineMySQL;
  auto r = probe(p);
  EXPECT_TRUE(r.lines.empty());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "postgres: profile engine is \"mysql\"");
  // Starts from a new profile, because the engine is checked first and would hide the missing
  // user.
  p = pgtest::Profile(true, "require");
  p.User = "";
  r = probe(p);
  EXPECT_TRUE(r.lines.empty());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "postgres: user is required");
}

// Steps are reported while the single attempt runs: by the time tls is
// reported, the tcp step is already in, and each kind comes once.
TEST(PostgresProbe, StepsComeOnceInOrder) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Driver d;
  CountingDialer dialer;
  std::vector<std::string> kinds;
  // Stays -1 if the tcp step is never reported, which the last check then catches.
  int dialsAtTCP = -1;
  auto p = pgtest::Profile(true, "require");
  // Calls Probe directly, since probe() reads the dial count only after the run has ended.
  auto st = d.Probe(Context::Background(), p, dialer, [&](const Hop& h) {
    if (h.Kind == HopKind::TCP) dialsAtTCP = dialer.dials;
    kinds.push_back(String(h.Kind));
  });
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(kinds, (std::vector<std::string>{"tcp", "tls", "auth", "version"}));
  EXPECT_EQ(dialsAtTCP, 1);
}

TEST(PostgresProbe, CancelledContext) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the probe starts, so the outcome does not depend on timing.
  cancel();
  auto r = probe(pgtest::Profile(true, "require"), ctx);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(Is(*r.err, bexlune::ErrCanceled)) << r.err->Message();
  // Guards the back() call below, which is undefined on an empty vector.
  ASSERT_FALSE(r.hops.empty());
  EXPECT_EQ(r.hops.back().State, HopState::Failed);
}

}  // namespace
}  // namespace bexlune::driver::postgres
