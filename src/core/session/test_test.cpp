// The connection test with a fake Prober.

#include <gtest/gtest.h>

#include "core/session/fake_test.h"
#include "core/session/session.h"

namespace bexlune::session {
namespace {

using driver::Hop;
using driver::HopKind;
using driver::HopState;

// Checks how TestWith builds its report, using a scripted driver and transport in place of a
// server. Each test loads a ProbeDriver with hops and an optional error, passes it in with a
// FakeTransport and a profile, and compares the resulting hops, error and transport start count.
// The table covers gaps, failures and stray hops; the later tests cover durations, early refusals
// and SQLite.
class ProbeDriver : public fake::Driver, public driver::Prober {
 public:
  std::vector<Hop> hops;
  std::optional<Error> err;
  // Replays the hops in order, then returns err. The two are independent, so a case can return an
  // error that no hop showed.
  Status Probe(const Context&, const conn::Profile&, transport::Dialer&, const driver::HopReport& report) override {
    for (const auto& h : hops) report(h);
    if (err) return Fail(*err);
    return Ok();
  }
};

class FakeTransport : public transport::Transport, public transport::Describer {
 public:
  std::optional<Error> startErr;
  std::string desc;
  // Lets a test prove that a refused profile or a SQLite file never reached Start.
  int starts = 0;
  bexlune::Status Start(const Context&) override {
    starts++;
    if (startErr) return Fail(*startErr);
    return Ok();
  }
  transport::TransportStatus Status() override { return {}; }
  bexlune::Status Close() override { return Ok(); }
  Result<transport::Conn> DialContext(const Context&, std::string_view, std::string_view) override {
    return Fail("no");
  }
  std::string Describe() override { return desc; }
};

// Valid as it stands, with a password set, so a test reaches the probe unless it spoils a field
// itself.
conn::Profile pg(std::string kind = "ssh") {
  conn::Profile p;
  p.ID = "1";
  p.Engine = conn::EnginePostgres;
  p.Host = "db";
  p.Port = 5432;
  p.User = "u";
  p.TLS.Mode = "require";
  p.Transport.Kind = kind;
  p.Transport.SSH.Host = "jump";
  p.Password = Secret("pw");
  return p;
}

// The "drv " prefix tells a hop passed on from the driver from one TestWith made itself, which has
// the standard label. The 1 ms duration is there so that clearing it can be seen.
Hop hop(HopKind kind, HopState st = HopState::OK) {
  return Hop{.Kind = kind, .Label = "drv " + driver::String(kind), .Detail = "d", .Took = std::chrono::milliseconds(1), .State = st};
}

// Leaves out Took, since the transport step's time is measured and differs between runs.
std::vector<std::string> summary(const TestReport& r) {
  std::vector<std::string> out;
  for (const auto& h : r.Hops) out.push_back(driver::String(h.Kind) + "|" + h.Label + "|" + driver::String(h.State) + "|" + h.Detail);
  return out;
}

TEST(ConnectionTest, StepsTable) {
  struct Case {
    const char* name;
    std::vector<Hop> hops;
    std::optional<Error> err;
    std::optional<Error> startErr;
    std::vector<std::string> want;
  };
  std::string notRun = "Not run: an earlier step failed";
  // In "gap then failure" the driver reports TCP, a failed Auth, then Version: TLS becomes "Not
  // reported" because nothing had failed yet, while Version, though reported as ok, becomes "Not
  // run". In the unplanned case File is not in the PostgreSQL plan, and TCP arrives after TLS has
  // already moved the plan past it.
  std::vector<Case> cases = {
      {"all ok", {hop(HopKind::TCP), hop(HopKind::TLS), hop(HopKind::Auth), hop(HopKind::Version)}, std::nullopt, std::nullopt,
       {"transport|SSH|ok|via jump", "tcp|drv tcp|ok|d", "tls|drv tls|ok|d", "auth|drv auth|ok|d",
        "version|drv version|ok|d"}},
      {"gap then failure", {hop(HopKind::TCP), hop(HopKind::Auth, HopState::Failed), hop(HopKind::Version)}, Error("auth failed"),
       std::nullopt,
       {"transport|SSH|ok|via jump", "tcp|drv tcp|ok|d", "tls|TLS (require)|skipped|Not reported",
        "auth|drv auth|failed|d", "version|drv version|skipped|" + notRun}},
      {"silent failure", {}, Error("refused"), std::nullopt,
       {"transport|SSH|ok|via jump", "tcp|TCP open|failed|refused", "tls|TLS (require)|skipped|" + notRun,
        "auth|Auth|skipped|" + notRun, "version|Server version|skipped|" + notRun}},
      {"unplanned and repeated hops dropped", {hop(HopKind::File), hop(HopKind::TLS), hop(HopKind::TCP), hop(HopKind::Version)}, std::nullopt,
       std::nullopt,
       {"transport|SSH|ok|via jump", "tcp|TCP open|skipped|Not reported", "tls|drv tls|ok|d",
        "auth|Auth|skipped|Not reported", "version|drv version|ok|d"}},
      {"transport fails", {hop(HopKind::TCP)}, std::nullopt, Error("ssh: no route"),
       {"transport|SSH|failed|ssh: no route", "tcp|TCP open|skipped|" + notRun, "tls|TLS (require)|skipped|" + notRun,
        "auth|Auth|skipped|" + notRun, "version|Server version|skipped|" + notRun}},
  };
  for (const auto& c : cases) {
    auto drv = std::make_shared<ProbeDriver>();
    drv->hops = c.hops;
    drv->err = c.err;
    FakeTransport tr;
    tr.desc = "via jump";
    tr.startErr = c.startErr;
    std::vector<std::string> seen;
    TestOptions opts{.OnHop = [&](const Hop& h) { seen.push_back(driver::String(h.Kind)); }};
    auto rep = TestWith(Context::Background(), drv, pg(), tr, opts);
    EXPECT_EQ(summary(rep), c.want) << c.name;
    EXPECT_EQ(seen.size(), rep.Hops.size()) << c.name;
    // A transport error comes first, because Probe is never called after a failed start.
    auto want = c.startErr ? c.startErr : c.err;
    EXPECT_EQ(rep.Err.has_value(), want.has_value()) << c.name;
    if (want) {
      EXPECT_EQ(rep.Err->Message(), want->Message()) << c.name;
    }
    // Holds for the silent failure too, where the failed hop is made up from the returned error.
    EXPECT_EQ(rep.Failed().has_value(), c.err.has_value() || c.startErr.has_value()) << c.name;
  }
}

TEST(ConnectionTest, SkippedHopAfterFailureHasNoDuration) {
  auto drv = std::make_shared<ProbeDriver>();
  // TLS claims success with 1 ms after TCP has failed, so both its state and its duration have to
  // be overwritten.
  drv->hops = {hop(HopKind::TCP, HopState::Failed), hop(HopKind::TLS)};
  FakeTransport tr;
  auto rep = TestWith(Context::Background(), drv, pg("direct"), tr, {});
  // The transport step plus the four planned ones. Index 2 is therefore TLS, after the transport
  // at 0 and TCP at 1.
  ASSERT_EQ(rep.Hops.size(), 5u);
  EXPECT_EQ(rep.Hops[0].Detail, "No tunnel: dials from this machine");
  EXPECT_EQ(rep.Hops[0].Label, "Direct");
  EXPECT_EQ(rep.Hops[2].State, HopState::Skipped);
  EXPECT_EQ(rep.Hops[2].Took, std::chrono::nanoseconds::zero());
  EXPECT_EQ(rep.Failed()->Kind, HopKind::TCP);
}

TEST(ConnectionTest, Refusals) {
  FakeTransport tr;
  auto p = pg();
  auto rep = TestWith(Context::Background(), nullptr, p, tr, {});
  EXPECT_EQ(rep.Err->Message(), "session: engine \"postgres\" is not supported yet");
  // The plain fake driver is not a Prober, so the cast in TestWith gives null.
  rep = TestWith(Context::Background(), std::make_shared<fake::Driver>(), p, tr, {});
  EXPECT_EQ(rep.Err->Message(), "session: engine \"postgres\" cannot be tested yet");
  auto drv = std::make_shared<ProbeDriver>();
  p.Host = "";
  rep = TestWith(Context::Background(), drv, p, tr, {});
  EXPECT_EQ(rep.Err->Message(), "session: host is required");
  p = pg();
  p.Password = Secret("");
  rep = TestWith(Context::Background(), drv, p, tr, {});
  EXPECT_TRUE(Is(*rep.Err, ErrNoPassword));
  EXPECT_TRUE(rep.Hops.empty());
  // The same transport served all four refusals above, so zero starts covers each of them.
  EXPECT_EQ(tr.starts, 0);
  // The driver reports no hops and returns no error, so the steps end up skipped and the report
  // still has no error.
  rep = TestWith(Context::Background(), drv, p, tr, {.AllowEmptyPassword = true});
  EXPECT_FALSE(rep.Err.has_value());
  EXPECT_EQ(tr.starts, 1);
}

// The profile has no password either, which SQLite is allowed. Version is left unreported to show
// that the end of the plan is filled in.
TEST(ConnectionTest, SQLiteHasNoTransportStep) {
  auto drv = std::make_shared<ProbeDriver>();
  drv->hops = {hop(HopKind::File), hop(HopKind::Open)};
  FakeTransport tr;
  conn::Profile p;
  p.Engine = conn::EngineSQLite;
  p.Database = "/tmp/x.db";
  auto rep = TestWith(Context::Background(), drv, p, tr, {});
  EXPECT_EQ(summary(rep), (std::vector<std::string>{"file|drv file|ok|d", "open|drv open|ok|d",
                                                    "version|Server version|skipped|Not reported"}));
  EXPECT_EQ(tr.starts, 0);
}

}  // namespace
}  // namespace bexlune::session
