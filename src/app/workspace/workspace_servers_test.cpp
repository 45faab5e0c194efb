// The workspace's connection life against the test servers: sharing one
// transport between two databases of a profile, reopening the sessions
// after the tunnel or the database connection was lost, a held production
// connection, switching the database, and schema reads that go stale.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/diagnostics/diagnostics.h"
#include "app/picker/picker.h"
#include "app/runs/runs.h"
#include "app/workspace/workspace.h"
#include "base/override.h"
#include "core/transport/ssh_transport.h"
#include "testing/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Events of one connection in the hub, oldest first.
std::vector<diag::Event> eventsOf(App& app, const std::string& id) {
  return app.Diagnostics().Diag()->since(id, 0, 0).events;
}

int countEvents(App& app, const std::string& id, diag::EventKind kind) {
  int n = 0;
  for (const auto& e : eventsOf(app, id)) n += e.Kind == kind;
  return n;
}

// A PostgreSQL profile whose password the picker holds in memory, as it
// does for a system without a credential store.
conn::Profile pgProfile(App& app) {
  conn::Profile p = testutil::PgProfile();
  // The secret is filed under the profile's ID, so a copy of the profile with another ID needs its
  // own entry before it can connect.
  app.Picker().kept()->Put(conn::SecretKey(p.ID, "password"), p.Password);
  return p;
}

struct SSHServer {
  std::string host, user, key, known;
  int port = 0;
};

// The same PostgreSQL profile reached through an sshd at port.
conn::Profile throughSSH(App& app, const SSHServer& s, int port, const std::string& dir) {
  conn::Profile p = pgProfile(app);
  p.Host = "127.0.0.1";
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = s.host;
  p.Transport.SSH.Port = port;
  p.Transport.SSH.User = s.user;
  p.Transport.SSH.Auth = conn::SSHAuthKey;
  p.Transport.SSH.KeyFile = s.key;
  // A reference into the app's picker: these options belong to the whole App and not to the
  // returned profile, so a test may still change them after this call.
  auto& o = app.Picker().TransportOptions.SSH;
  // The explicit lists, the socket path inside the test's directory and the changed home keep the
  // login on the key file and known hosts given here, whatever the machine's own ssh setup holds.
  o.ConfigFiles = std::vector<std::string>{};
  o.KnownHosts = std::vector<std::string>{s.known};
  o.AgentSocket = dir + "/no-agent";
  o.Home = dir;
  // Short waits between attempts, so a dropped tunnel is dialled again well within a test's
  // patience.
  o.BackoffMin = std::chrono::milliseconds(100);
  o.BackoffMax = std::chrono::milliseconds(200);
  return p;
}

// A macro because it declares the SSHServer in the test's own scope: REQUIRE_SSH(s) defines s and
// a helper constant sssh_. The two server requirements come first, before the server's settings
// are read.
#define REQUIRE_SSH(s)                                                  \
  BEXLUNE_REQUIRE_SERVER(SSH);                                          \
  BEXLUNE_REQUIRE_SERVER(Postgres);                                     \
  const auto s##ssh_ = ::bexlune::testing::Servers().SSH;               \
  SSHServer s{s##ssh_.Host, s##ssh_.User, s##ssh_.Key, s##ssh_.KnownHosts, s##ssh_.Port1}

// The state alone is not enough: a connection that is ConnOpen but whose schema is still null does
// not count as open, since the tests go on to read the schema.
bool open(const std::shared_ptr<OpenConn>& oc) { return oc->State == ConnOpen && oc->schema; }

// Connects an idle connection of the profile and waits until it is open
// with its schema read.
std::shared_ptr<OpenConn> connected(testutil::AppFixture& f, const conn::Profile& p) {
  auto oc = f.app->AddIdle(p);
  f.app->Connecting().Reconnect(oc->ID());
  // The wait ends on failure too, so a refused connection shows its message at once instead of
  // running into the time limit.
  EXPECT_TRUE(f.Until([&] { return open(oc) || oc->State == ConnFailed; }));
  EXPECT_EQ(oc->State, ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  // Returned even when the checks above failed, as they do not stop the test; callers assert
  // open(oc) before they touch Conn.
  return oc;
}

// "SELECT 1" on the connection's "Work" session: its error, if any.
std::string workAnswers(const OpenConn& oc) {
  auto q = oc.Conn->Work()->Exec(Context::Background(),
                                 session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor});
  return q ? "" : q.error().Message();
}

TEST(WorkspaceServers, ASecondDatabaseWaitsThenSharesTheTransport) {
  REQUIRE_SSH(s);
  testutil::AppFixture f;
  App& app = *f.app;
  conn::Profile p = throughSSH(app, s, s.port, f.dir.Path());
  // The copy keeps the profile's ID and differs in its database, which is what makes the two
  // connections candidates for one transport.
  conn::Profile second = p;
  second.Database = "postgres";
  auto a = app.AddIdle(p);
  auto b = app.AddIdle(second, "postgres", p.Database);
  app.Connecting().Reconnect(a->ID());
  app.Connecting().Reconnect(b->ID());
  // Read straight after the two calls, before Until runs the loop that would let an answer change
  // the states.
  EXPECT_EQ(a->State, ConnConnecting);
  EXPECT_TRUE(app::Connecting::Of(*b).waiting) << "the second waits for the first";
  ASSERT_TRUE(f.Until([&] { return open(a) && open(b); })) << (b->Err ? b->Err->Message() : "");
  EXPECT_FALSE(app::Connecting::Of(*b).waiting);
  // Both connections hold the same shared object, and its count is 2, one reference for each of
  // them.
  EXPECT_EQ(a->Conn->Shared(), b->Conn->Shared());
  EXPECT_EQ(a->Conn->Shared()->Refs(), 2);
  EXPECT_EQ(b->schema->Database, "postgres");
  EXPECT_EQ(a->schema->Database, p.Database);
  bool shares = false;
  // The event is looked up by its full text, which names the first connection's database, so it
  // also shows whose transport was joined.
  for (const auto& e : eventsOf(app, b->ID()))
    shares = shares || (e.Kind == diag::EventKind::Transport && e.Text == "Shares the transport of " + p.Database);
  EXPECT_TRUE(shares);
  // The first leaving keeps the link up for the second.
  app.Disconnect(a->ID());
  // The active connection has left, so the remaining one becomes active without a call to
  // SetActive.
  EXPECT_EQ(app.ActiveKey(), b->ID());
  // The reference is given back by the background close; without this wait the count below could
  // still read 2.
  app.Tasks().Wait();  // the background close
  EXPECT_EQ(b->Conn->Shared()->Refs(), 1);
  EXPECT_EQ(workAnswers(*b), "");
}

TEST(WorkspaceServers, AnUnknownHostKeyIsTrustedAndAChangedOneNever) {
  REQUIRE_SSH(s);
  testutil::AppFixture f;
  App& app = *f.app;
  conn::Profile p = throughSSH(app, s, s.port, f.dir.Path());
  // Replaces the list that throughSSH set, so the server's key is unknown and the first attempt
  // has to fail.
  app.Picker().TransportOptions.SSH.KnownHosts = std::vector<std::string>{};  // only the program's own file
  auto oc = app.AddIdle(p);
  app.Connecting().Reconnect(oc->ID());
  ASSERT_TRUE(f.Until([&] { return oc->State == ConnFailed; }));
  // The failed connection offers the key it met; TrustHostKey below acts on this offer.
  auto key = app.Connecting().HostKey(oc->ID());
  ASSERT_TRUE(key) << (oc->Err ? oc->Err->Message() : "");
  app.Connecting().TrustHostKey(oc->ID());
  // Trusting the key starts the next attempt by itself and clears the old error, so no Reconnect
  // is needed.
  EXPECT_EQ(oc->State, ConnConnecting);
  EXPECT_FALSE(oc->Err);
  ASSERT_TRUE(f.Until([&] { return open(oc) || oc->State == ConnFailed; }));
  ASSERT_EQ(oc->State, ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  EXPECT_FALSE(app.Connecting().HostKey(oc->ID()));

  // The program's own file now names another key for that host.
  std::string own = app.Picker().transportOptions().SSH.AppKnownHosts;
  {
    std::ifstream in(own);
    std::string line, rewritten;
    while (std::getline(in, line)) {
      // Everything up to the last space of a line stays and the key after it is swapped, so "host
      // type key" becomes "host type other": the host is still known, but under a different key.
      auto at = line.rfind(' ');
      rewritten += line.substr(0, at) + " AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
    }
    // The stream is a temporary, closed at the end of the statement, so the new content is in the
    // file before the transport restarts.
    std::ofstream(own, std::ios::trunc) << rewritten;
  }
  // A live link does not check the key again; the restart forces a new handshake, which meets the
  // changed file.
  app.Connecting().RestartTransport(oc->ID());
  ASSERT_TRUE(f.Until([&] { return oc->State == ConnFailed; }));
  ASSERT_TRUE(oc->Err);
  // The typed error is looked for inside the connection's error, and its Changed flag tells this
  // case from the unknown key earlier in the test.
  const auto* hk = As<transport::HostKeyError>(*oc->Err);
  ASSERT_NE(hk, nullptr) << oc->Err->Message();
  EXPECT_TRUE(hk->Changed);
  EXPECT_FALSE(app.Connecting().HostKey(oc->ID())) << "a changed key is never offered";
  // With no key on offer the call has no effect: the connection stays failed instead of going back
  // to connecting.
  app.Connecting().TrustHostKey(oc->ID());
  EXPECT_EQ(oc->State, ConnFailed);
}

TEST(WorkspaceServers, AKilledTunnelComesBackAndTheSessionsReopen) {
  REQUIRE_SSH(s);
  // The overrides and the proxy are declared before the fixture, so they are still in place while
  // the app is torn down.
  Override tick(transport::SSHTick, std::chrono::milliseconds(50));
  Override limit(transport::SSHHandshakeLimit, std::chrono::seconds(2));
  testing::Proxy proxy(s.port);
  testutil::AppFixture f;
  App& app = *f.app;
  // The proxy stands between the program and the sshd; its port is known
  // under the sshd's key.
  std::string known;
  {
    std::ifstream in(s.known);
    std::string line;
    // The trailing space ends the port, so port 22 does not match a line for 2222. With a proxy on
    // port 40001, "[h]:2222 type key" is written as "[h]:40001 type key".
    const std::string tag = "[" + s.host + "]:" + std::to_string(s.port) + " ";
    while (std::getline(in, line))
      if (line.rfind(tag, 0) == 0)
        known += "[" + s.host + "]:" + std::to_string(proxy.Port()) + " " + line.substr(tag.size()) + "\n";
  }
  ASSERT_FALSE(known.empty());
  // Has to be set before throughSSH, which copies this path into the SSH options.
  s.known = f.dir.WriteFile("known_hosts", known);
  conn::Profile p = throughSSH(app, s, proxy.Port(), f.dir.Path());
  app.Picker().TransportOptions.SSH.KeepAlive = std::chrono::seconds(1);
  auto oc = connected(f, p);
  ASSERT_TRUE(open(oc));
  // Kept to tell the reopened connection from the old one, and to compare its generation and
  // transport after the cut.
  auto first = oc->Conn;
  // A transaction is open on "Work" as the editor left it.
  ASSERT_TRUE(first->Work()->Exec(Context::Background(),
                                  session::Statement{.SQL = "BEGIN", .Source = querylog::Source::Editor}));
  // BEGIN went straight to the session and past the runs, so the open transaction is noted by
  // hand; the second sentence of the notice depends on it.
  app::Runs::Of(*oc).noteTx(driver::TxStatus::Active, true, false);

  proxy.Cut();
  // Both conditions are needed: a new Conn alone could be seen while the reopening still has steps
  // to finish.
  ASSERT_TRUE(f.Until([&] { return oc->Conn != first && !app::Connecting::Of(*oc).reopening; }));
  ASSERT_EQ(oc->State, ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  EXPECT_EQ(oc->Notice, "SSH tunnel to pg dropped and came back: Bexlune reconnected. The open transaction ended "
                        "with the old connection, and the server rolled it back.");
  // The noted transaction is dropped with the old connection, or the program would go on showing
  // one that the server has rolled back.
  EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Idle);
  EXPECT_GT(oc->Conn->Generation(), first->Generation());
  EXPECT_EQ(oc->Conn->Shared(), first->Shared()) << "the same transport, on a new generation";
  std::vector<std::string> texts;
  // Failed transport events are left out, since the number of attempts while the tunnel is down
  // can vary; the checks ask just that the two texts are among the rest.
  for (const auto& e : eventsOf(app, oc->ID()))
    if (e.Kind == diag::EventKind::Reconnect || (e.Kind == diag::EventKind::Transport && !e.Failed))
      texts.push_back(e.Text);
  EXPECT_THAT(texts, ::testing::Contains("SSH tunnel came back"));
  EXPECT_THAT(texts, ::testing::Contains("Opened the sessions again after the tunnel came back"));
  EXPECT_EQ(workAnswers(*oc), "");
}

TEST(WorkspaceServers, ATerminatedBackendReopensOnceWithTheLostTexts) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  App& app = *f.app;
  auto oc = connected(f, pgProfile(app));
  ASSERT_TRUE(open(oc));
  auto first = oc->Conn;
  int reads = 0;
  // Registered after the connection opened, so its first schema read is not counted and reads must
  // stay 0 through the reopen.
  app.Connecting().WhenSchemaRead([&](const std::shared_ptr<OpenConn>&) { ++reads; });
  // The statement ends its own backend, so it comes back as an error, and that error is how the
  // program learns of the loss.
  auto q = first->Work()->Exec(
      Context::Background(),
      session::Statement{.SQL = "SELECT pg_terminate_backend(pg_backend_pid())", .Source = querylog::Source::Editor});
  EXPECT_FALSE(q);
  ASSERT_TRUE(f.Until([&] { return oc->Conn != first && !app::Connecting::Of(*oc).reopening; }));
  ASSERT_EQ(oc->State, ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  // No transaction was noted here, so the notice is the bare sentence, without the part about a
  // rollback.
  EXPECT_EQ(oc->Notice, "The connection to pg was lost: Bexlune reconnected.");
  // The "Browse" session of the old connection reporting too changes nothing.
  (void)first->Browse()->Exec(Context::Background(),
                              session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Internal});
  // Runs what the second report has queued; without it a wrongly started second reopen would not
  // show in the count below.
  f.win.Drain();
  EXPECT_EQ(countEvents(app, oc->ID(), diag::EventKind::Reconnect), 1);
  // A dial may still come late (the old sessions reach the server to cancel
  // as they close in the background): the last other event is the reopen.
  std::string last;
  for (const auto& e : eventsOf(app, oc->ID()))
    if (e.Kind != diag::EventKind::Dial) last = e.Text;
  EXPECT_EQ(last, "Opened the sessions again after the connection to the database was lost");
  EXPECT_EQ(reads, 0) << "a good schema is kept; only the active tab reloads";
  EXPECT_EQ(workAnswers(*oc), "");
}

TEST(WorkspaceServers, AProductionConnectionIsHeldUntilTheUserSaysSo) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  App& app = *f.app;
  conn::Profile plain = pgProfile(app);
  conn::Profile prod = plain;
  prod.ID = "abcdefabcdef0001";
  prod.Name = "prod";
  prod.Env = conn::EnvProduction;
  // The new ID has no secret yet: pgProfile stored the password under the plain profile's ID.
  app.Picker().kept()->Put(conn::SecretKey(prod.ID, "password"), prod.Password);
  auto a = app.AddIdle(plain);
  auto b = app.AddIdle(prod);
  // Making a production connection active holds it instead of dialling, while the same call on the
  // plain profile at the end of the test connects it.
  app.Connecting().SetActive(b->ID());
  EXPECT_EQ(b->State, ConnHeld);
  EXPECT_EQ(a->State, ConnIdle) << "only the active connection wakes";
  app.Connecting().Decline(b->ID());
  EXPECT_EQ(b->State, ConnFailed);
  // Declining ends in the failed state but without an error, which tells the user's refusal from a
  // connection that broke.
  EXPECT_FALSE(b->Err);
  // An explicit Reconnect counts as the user's word: the connection goes straight to connecting
  // and is not held again.
  app.Connecting().Reconnect(b->ID());
  EXPECT_EQ(b->State, ConnConnecting);
  ASSERT_TRUE(f.Until([&] { return open(b); })) << (b->Err ? b->Err->Message() : "");
  app.Connecting().SetActive(a->ID());
  ASSERT_TRUE(f.Until([&] { return open(a); }));
}

TEST(WorkspaceServers, ChoosingAnotherDatabaseReadsItsSchema) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  App& app = *f.app;
  auto oc = connected(f, pgProfile(app));
  ASSERT_TRUE(open(oc));
  // Copied now because the switch must not change it: hub lookups and events for this connection
  // go by the ID.
  const std::string id = oc->ID();
  testutil::AddQueryTab(app, *oc, "SELECT 1");
  auto first = oc->Conn;

  // Something pending refuses the switch.
  app::Runs::Of(*oc).noteTx(driver::TxStatus::Active, true, false);
  // The refusal comes within the call: the notice is set and choosing stays false, so there is
  // nothing to wait for.
  app.Connecting().chooseDatabase(oc, "postgres");
  EXPECT_EQ(oc->Notice, "Commit or discard what is pending on pg before choosing a database.");
  EXPECT_FALSE(app::Connecting::Of(*oc).choosing);
  // Clears the transaction noted above; otherwise the next call would be refused for the same
  // reason.
  oc->resetWork();

  app.Connecting().chooseDatabase(oc, "postgres");
  EXPECT_TRUE(app::Connecting::Of(*oc).choosing);
  // Waits for the schema to name the new database as well, since a new Conn can be in place while
  // the old schema is still shown.
  ASSERT_TRUE(f.Until([&] { return oc->Conn != first && oc->schema && oc->schema->Database == "postgres"; }));
  EXPECT_EQ(oc->ID(), id);
  EXPECT_EQ(oc->Tabs.size(), 1u);
  EXPECT_EQ(app::Connecting::Of(*oc).chosen, "postgres");
  EXPECT_EQ(oc->CurrentDatabase(), "postgres");
  EXPECT_EQ(eventsOf(app, id).back().Text, "Opened the sessions again on database postgres");
  EXPECT_TRUE(oc->Notice.empty());
  // A database that does not exist leaves the connection where it was.
  app.Connecting().chooseDatabase(oc, "no_such_database_here");
  // Here choosing going back to false is the signal to wait for, as a failed switch brings no new
  // Conn.
  ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).choosing; }));
  EXPECT_THAT(oc->Notice, StartsWith("Could not open no_such_database_here: "));
  EXPECT_EQ(oc->CurrentDatabase(), "postgres");
}

TEST(WorkspaceServers, AStaleSchemaIsReadAgainOneReadAtATime) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  App& app = *f.app;
  auto oc = connected(f, pgProfile(app));
  // The first read must be over, or the checks of schemaLoading below would see that one.
  ASSERT_TRUE(open(oc) && !app::Connecting::Of(*oc).schemaLoading);
  int reads = 0;
  app.Connecting().WhenSchemaRead([&](const std::shared_ptr<OpenConn>&) { ++reads; });

  // Fresh: the focus reads nothing.
  app.Connecting().WindowFocused();
  EXPECT_FALSE(app::Connecting::Of(*oc).schemaLoading);
  // The limit is inclusive: a schema 59 seconds old is not yet due, and one of exactly 60 seconds
  // is.
  EXPECT_FALSE(oc->schemaDue(app::Connecting::Of(*oc).schemaAt + std::chrono::seconds(59)));
  EXPECT_TRUE(oc->schemaDue(app::Connecting::Of(*oc).schemaAt + std::chrono::seconds(60)));
  {
    // With a limit of zero a schema of any age is due; the override ends with this block, so the
    // part after it runs under the usual limit.
    Override stale(SchemaStale, Clock::duration::zero());
    app.Connecting().WindowFocused();
    EXPECT_TRUE(app::Connecting::Of(*oc).schemaLoading);
    app.Connecting().WindowFocused();  // a read runs: nothing more
    // Focus during a read is dropped and books nothing, whereas RefreshSchema during a read sets
    // schemaAgain.
    EXPECT_FALSE(app::Connecting::Of(*oc).schemaAgain);
    ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
    EXPECT_EQ(reads, 1);
  }
  // Three refreshes while a read runs give one more read, and only its
  // result is shown.
  app.Connecting().RefreshSchema();
  // The pointer to the schema shown before the refreshes, compared at the end to prove that a
  // newly read one took its place.
  auto before = oc->schema;
  app.Connecting().RefreshSchema();
  app.Connecting().RefreshSchema();
  app.Connecting().RefreshSchema();
  EXPECT_TRUE(app::Connecting::Of(*oc).schemaAgain);
  ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
  // The count goes from 1 to 2 although two reads ran: the first was overtaken by the booked one,
  // so its result was not announced.
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(app::Connecting::Of(*oc).schemaAgain);
  EXPECT_NE(oc->schema, before);
}

}  // namespace
}  // namespace bexlune::app

namespace bexlune::app {
namespace {

// A TCP port whose listener takes connections (the kernel completes the
// handshake) and never says a word.
struct Silent {
  int fd = -1;
  int port = 0;
  Silent() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname then fills in
    // the number, and ntohs turns it into host order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd); }
};

TEST(WorkspaceServers, CloseWithWorkInFlightLosesNothingAndLeavesNoThread) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  {
    // The process-wide deadline timer starts on first use and lives on.
    auto [warm, stop] = WithTimeout(Context::Background(), std::chrono::hours(1));
    stop();
  }
  // Taken after the timer has started, so that its thread is part of the count the end is compared
  // with.
  const int before = testutil::threadCount();
  // Lives outside the inner block, so the port goes on listening until the app that dials it is
  // gone.
  Silent silent;
  std::string dir;
  {
    testutil::AppFixture f;
    dir = f.dir.Path();
    App& app = *f.app;
    conn::Profile p = pgProfile(app);
    conn::Profile mute = p;
    mute.ID = "abcdefabcdef0002";
    mute.Name = "mute";
    mute.Host = "127.0.0.1";
    mute.Port = silent.port;
    // Both profiles are stored because Restore skips a connection whose profile it cannot find,
    // and two are expected back.
    ASSERT_TRUE(app.Store().SaveProfiles(Context::Background(), {p, mute}));
    auto oc = connected(f, p);
    ASSERT_TRUE(open(oc));
    // Sleeps far longer than the test should take, so Close has to end the run instead of waiting
    // for it.
    auto tab = testutil::AddQueryTab(app, *oc, "SELECT pg_sleep(60)");
    auto plan = app.Runs().PlanRun(tab, true);
    ASSERT_TRUE(plan) << plan.error().Message();
    ASSERT_TRUE(app.Runs().StartRun(*plan));
    auto run = tab->run;
    // Waits until the statement is marked running; closing earlier might meet a run that had not
    // begun.
    ASSERT_TRUE(f.Until([&] { return run->Results[0]->State == ResultRunning; }));
    auto waiting = app.AddIdle(mute);
    app.Connecting().Reconnect(waiting->ID());
    EXPECT_EQ(waiting->State, ConnConnecting);
    // Neither this save nor the pin is waited for, so Close has to see both into the store.
    app.Workspace().SaveSnippet(tab, "sleepy", false, nullptr);
    app.Workspace().SetPinned("public", "orders", true);

    // The time is printed for information; no limit is checked, as it depends on the machine.
    const auto t0 = std::chrono::steady_clock::now();
    auto closed = app.Close(Context::Background());
    EXPECT_TRUE(closed) << closed.error().Message();
    EXPECT_EQ(app.Running(), 0u);
    std::cout << "Close took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
    // Nothing was lost: the snippet, the pin and the workspace are stored.
    auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
    ASSERT_TRUE(st);
    auto snippets = st->Snippets(Context::Background(), p.ID);
    ASSERT_TRUE(snippets);
    ASSERT_EQ(snippets->size(), 1u);
    EXPECT_EQ((*snippets)[0].SQL, "SELECT pg_sleep(60)");
    auto pins = st->PinnedTables(Context::Background(), p.ID, "");
    ASSERT_TRUE(pins);
    EXPECT_EQ(*pins, (std::vector<store::PinnedTable>{{"public", "orders"}}));
    auto ws = st->Workspace(Context::Background());
    ASSERT_TRUE(ws);
    // The mute connection is saved too, though it never opened, and the order is the one they were
    // added in.
    ASSERT_EQ(ws->size(), 2u);
    ASSERT_EQ((*ws)[0].Tabs.size(), 1u);
    EXPECT_EQ((*ws)[0].Tabs[0].Text, "SELECT pg_sleep(60)");

    // The next start brings it all back: tabs, pins, snippets, the active
    // connection and tab.
    QueuePoster win2;
    {
      App next(*st, nullptr, win2);
      // The password was held in the first app's memory, so the new picker has to be given it
      // again.
      next.Picker().kept()->Put(conn::SecretKey(p.ID, "password"), p.Password);
      // An optional tells a callback that has not run yet from one that ran with false.
      std::optional<bool> restored;
      next.Workspace().Restore(Context::Background(), [&](bool any) { restored = any; });
      ASSERT_TRUE(win2.RunUntil([&] { return restored.has_value(); }));
      EXPECT_TRUE(*restored);
      ASSERT_EQ(next.Conns().size(), 2u);
      auto back = next.Conns()[0];
      EXPECT_EQ(next.ActiveKey(), p.ID);
      EXPECT_EQ(next.Conns()[1]->State, ConnIdle) << "only the active one connects";
      // Schema, pins and snippets each have their own flag, and the checks below use what all
      // three bring.
      ASSERT_TRUE(win2.RunUntil([&] { return open(back) && app::Workspace::Of(*back).pinsLoaded && app::Workspace::Of(*back).snippetsLoaded; }));
      ASSERT_NE(back->ActiveTab(), nullptr);
      EXPECT_EQ(back->ActiveTab()->Editor.Text, "SELECT pg_sleep(60)");
      // The snippet is kept; the tab's link to it was to come with the
      // save's answer, which arrived after the last snapshot was taken.
      ASSERT_EQ(app::Workspace::Of(*back).Snippets().size(), 1u);
      EXPECT_EQ(app::Workspace::Of(*back).Snippets()[0].Name, "sleepy");
      EXPECT_TRUE(app::Workspace::Of(*back).Pinned("public", "orders"));
      // Closed while the store and the poster still exist; the poster is stopped after the app has
      // left its scope.
      EXPECT_TRUE(next.Close(Context::Background()));
    }
    win2.Stop();
  }
  int after = testutil::threadCount();
  // Threads may need a moment to end after the app is gone, so the count is polled for up to 5
  // seconds and the loop leaves as soon as it is back to the start value.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       after > before && std::chrono::steady_clock::now() < until; after = testutil::threadCount())
    std::this_thread::yield();
  EXPECT_LE(after, before) << testutil::threadNames();
}

}  // namespace
}  // namespace bexlune::app

namespace bexlune::app {
namespace {

// What the next start says of the work a session's end cut.
TEST(CutWork, Texts) {
  // The rows cover one change and several, each with a known and an unknown outcome, because the
  // count alters the noun, the verb and the pronoun: 1 gives "was" and "it", 3 gives "were" and
  // "them".
  struct Case {
    size_t changes;
    bool unknown;
    const char* want;
  } cases[] = {
      {1, false, "Bexlune ended before 1 staged change on pg was committed: nothing was written. Stage it again "
                 "to commit it."},
      {3, false, "Bexlune ended before 3 staged changes on pg were committed: nothing was written. Stage them again "
                 "to commit them."},
      {1, true, "Bexlune ended while the commit of 1 staged change on pg was on its way: whether it was written is "
                "unknown. Check the data before you stage it again."},
      {2, true, "Bexlune ended while the commit of 2 staged changes on pg was on its way: whether it was written is "
                "unknown. Check the data before you stage them again."},
  };
  for (const auto& c : cases) EXPECT_EQ(CutWorkText("pg", c.changes, c.unknown), c.want);
}

}  // namespace
}  // namespace bexlune::app
