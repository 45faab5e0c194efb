/*
 * Checks the naming helpers, the SQL built for a table, and the life of a connection from connect
 * through fetch, handover and loss to close. Most tests run on an empty SQLite file in the
 * fixture's directory and need no server. The loss test needs a running Postgres, and the failed
 * transport test aims an SSH tunnel at a local port. Tests that fetch or hand over must wait for
 * the background work before they look at its results.
 */
#include "app/hub/connection.h"
#include "app/tabledata/overlay.h"
#include "app/hub/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "core/querylog/writer.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testutil::Events;

// The last two cases pin the fallback: an empty or unknown kind is titled "Direct".
TEST(TransportTitle, Names) {
  EXPECT_EQ(TransportTitle("ssh"), "SSH tunnel");
  EXPECT_EQ(TransportTitle("zidizud"), "zidizud");
  EXPECT_EQ(TransportTitle("tailscale"), "Tailscale");
  EXPECT_EQ(TransportTitle("cloudflare"), "Cloudflare Access");
  EXPECT_EQ(TransportTitle("direct"), "Direct");
  EXPECT_EQ(TransportTitle(""), "Direct");
  EXPECT_EQ(TransportTitle("carrier pigeon"), "Direct");
}

TEST(DatabaseLabel, FileNameOrDatabase) {
  conn::Profile p;
  p.Engine = conn::EngineSQLite;
  // The blanks around the path are trimmed before the part after the last slash is taken, which
  // leaves "shop.db".
  p.Database = "  /home/me/data/shop.db ";
  EXPECT_EQ(DatabaseLabel(p), "shop.db");
  // An empty path holds no slash and comes back unchanged.
  p.Database = "";
  EXPECT_EQ(DatabaseLabel(p), "");
  p.Engine = conn::EnginePostgres;
  p.Database = "shop";
  EXPECT_EQ(DatabaseLabel(p), "shop");
}

TEST(Connection, SQLiteConnectsWithoutTransportEvents) {
  testutil::AppFixture f;
  auto events = std::make_shared<Events>();
  ConnectOptions o;
  o.Tasks = &f.app->Tasks();
  o.Diag = events;
  auto p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db"));
  // The kind does reach ConnectWith, but tunneled is false for SQLite, so neither the "up" event
  // nor the failure event is sent.
  p.Transport.Kind = conn::TransportSSH;  // ignored for SQLite
  auto c = Connection::ConnectWith(Context::Background(), f.app->Log(), p, o);
  ASSERT_TRUE(c) << c.error().Message();
  for (const auto& e : events->all()) EXPECT_NE(e.Kind, diag::EventKind::Transport) << e.Text;
  EXPECT_TRUE((*c)->Close());
  EXPECT_TRUE((*c)->Close());  // a second close does nothing
}

TEST(Connection, OpenTableStatement) {
  testutil::AppFixture f;
  auto c = testutil::Connect(*f.app, testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db")));
  ASSERT_TRUE(c);
  driver::Table t;
  t.Ref = {"", "my table"};
  // A limit of 0 selects the default of 200000. With no schema the name stands alone, and with no
  // primary key there is no ORDER BY.
  EXPECT_EQ(Connection::OpenTableSQL(*c->Dialect(), t, 0), "SELECT * FROM \"my table\" LIMIT 200000");
  t.Ref = {"main", "t"};
  // The second key column contains a space, which shows that each column is quoted by itself.
  t.PrimaryKey = {"a", "b c"};
  EXPECT_EQ(Connection::OpenTableSQL(*c->Dialect(), t, 50),
            "SELECT * FROM \"main\".\"t\" ORDER BY \"a\", \"b c\" LIMIT 50");
}

TEST(Connection, FetchAndOpenTableFillRowsFromBrowse) {
  testutil::AppFixture f;
  auto c = testutil::Connect(*f.app, testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db")));
  ASSERT_TRUE(c);
  // The table is made through "Work", since "Browse" refuses writes.
  ASSERT_TRUE(c->Work()->Exec(Context::Background(),
                              session::Statement{.SQL = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)",
                                                 .Source = querylog::Source::Editor}));
  // The rows go in out of order, so the checks below depend on the ORDER BY that the primary key
  // adds.
  ASSERT_TRUE(c->Work()->Exec(Context::Background(),
                              session::Statement{.SQL = "INSERT INTO t VALUES (2, 'b'), (1, NULL), (3, 'c')",
                                                 .Source = querylog::Source::Editor}));
  driver::Table t;
  t.Ref = {"", "t"};
  t.PrimaryKey = {"id"};
  int batches = 0;
  // Sorted by id the table reads (1, NULL), (2, 'b'), (3, 'c'). The limit of 2 drops the last, so
  // row 0 holds the NULL and row 1 the "b".
  auto rows = c->OpenTable(f.app->BackgroundCtx(), f.win, t, 2, [&] { ++batches; });
  // Rows come back before they are filled; their length and cells mean something only once loading
  // has ended.
  ASSERT_TRUE(f.Until([&] { return !rows->Loading(); }));
  EXPECT_FALSE(rows->Err());
  EXPECT_EQ(rows->Len(), 2);
  EXPECT_TRUE(rows->Cell(0, 1).Null);
  EXPECT_EQ(rows->Cell(1, 1).Text, "b");
  EXPECT_GE(batches, 2);
  auto all = c->Fetch(f.app->BackgroundCtx(), f.win, "SELECT v FROM t ORDER BY id", querylog::Source::Grid, {});
  ASSERT_TRUE(f.Until([&] { return !all->Loading(); }));
  EXPECT_EQ(all->Len(), 3);
  // Fetch itself does not fail on a bad statement: the error arrives later, inside the Rows.
  auto bad = c->Fetch(f.app->BackgroundCtx(), f.win, "INSERT INTO t VALUES (9, 'z')", querylog::Source::Grid, {});
  ASSERT_TRUE(f.Until([&] { return !bad->Loading(); }));
  EXPECT_TRUE(bad->Err());  // "Browse" is read-only
}

TEST(Connection, ProfileHidesTheDatabasePasswordOnly) {
  testutil::AppFixture f;
  auto p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db"));
  p.Password = Secret("db-secret");
  p.SSHPassword = Secret("ssh-secret");
  auto c = testutil::Connect(*f.app, p);
  ASSERT_TRUE(c);
  // Profile() returns a copy with this one field blanked, so the SSH password set beside it must
  // still be readable.
  EXPECT_EQ(c->Profile().Password.Reveal(), "");
  EXPECT_EQ(c->Profile().SSHPassword.Reveal(), "ssh-secret");
  EXPECT_EQ(c->ID(), p.ID);
  EXPECT_EQ(c->Name(), p.Name);
  // This reports the profile's own setting, although the "Browse" session is opened read-only.
  EXPECT_FALSE(c->ReadOnly());
}

TEST(Connection, HandOverLeavesTheTransportToTheSuccessor) {
  testutil::AppFixture f;
  auto c = testutil::Connect(*f.app, testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db")));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Reopened());  // same generation
  auto next = c->Reopen(Context::Background());
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ((*next)->Shared(), c->Shared());
  // Reopen takes no reference, so two connections share the record at a count of 1.
  EXPECT_EQ(c->Shared()->Refs(), 1);
  c->HandOver(*next);
  // Without this wait the old sessions might still be open when the checks below run.
  f.app->Tasks().Wait();  // the old sessions close in the background
  // Close after HandOver skips the release. Had it released, the count would fall from 1 to 0 and
  // the transport would close under the successor.
  EXPECT_TRUE(c->Close());
  EXPECT_EQ((*next)->Shared()->Refs(), 1);
  auto q = (*next)->Work()->Exec(Context::Background(),
                                 session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor});
  EXPECT_TRUE(q) << q.error().Message();
  auto old =
      c->Work()->Exec(Context::Background(), session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor});
  // The old "Work" session was closed by HandOver, so it must refuse a statement that the new one
  // has just run.
  EXPECT_FALSE(old);
  EXPECT_TRUE((*next)->Close());
  // The successor held the inherited reference, and its Close takes the count from 1 to 0.
  EXPECT_EQ((*next)->Shared()->Refs(), 0);
}

// The start has to fail, and ConnectWith must then send one failed event and return the same error
// that the event quotes.
TEST(Connection, FailedTransportIsReportedAndClosed) {
  testutil::AppFixture f;
  auto events = std::make_shared<Events>();
  conn::Profile p;
  p.ID = "2123456789abcdef";
  p.Name = "tunnelled";
  p.Engine = conn::EnginePostgres;
  p.Host = "127.0.0.1";
  p.Port = 5432;
  p.User = "u";
  p.Database = "d";
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = "127.0.0.1";
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.SSH.Port = 1;  // nothing listens there
  p.Transport.SSH.User = "nobody";
  p.Transport.SSH.Auth = conn::SSHAuthKey;
  // The key file holds no usable key, so the login could not succeed even if something answered on
  // the port.
  p.Transport.SSH.KeyFile = f.dir.WriteFile("key", "not a key");
  ConnectOptions o;
  o.Diag = events;
  o.AllowEmptyPassword = true;
  // The SSH options are set here, with the home and the agent socket placed in the fixture's
  // directory, so the outcome does not hang on the SSH setup of the machine.
  o.TransportOptions.SSH.ConfigFiles = std::vector<std::string>{};
  o.TransportOptions.SSH.KnownHosts = std::vector<std::string>{};
  o.TransportOptions.SSH.Home = f.dir.Path();
  o.TransportOptions.SSH.AgentSocket = f.dir.Path() + "/no-agent";
  auto c = Connection::ConnectWith(Context::Background(), f.app->Log(), p, o);
  ASSERT_FALSE(c);
  auto ev = events->all();
  // Exactly one event: ConnectWith returns right after the failure and does not reach the "up"
  // event.
  ASSERT_EQ(ev.size(), 1u) << c.error().Message();
  EXPECT_EQ(ev[0].Kind, diag::EventKind::Transport);
  EXPECT_TRUE(ev[0].Failed);
  // No ConnID was given, so the event carries the profile's ID.
  EXPECT_EQ(ev[0].ConnectionID, p.ID);
  EXPECT_EQ(ev[0].Text, "SSH tunnel could not come up: " + c.error().Message());
}

TEST(Connection, AnInvalidProfileIsRefusedUnchanged) {
  testutil::AppFixture f;
  conn::Profile p;
  p.Engine = conn::EnginePostgres;
  // The profile has little more than an engine, so Validate fails before a transport is made, and
  // its message must come through word for word.
  auto c = Connection::ConnectWith(Context::Background(), f.app->Log(), p, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), p.Validate().error().Message());
}

// Both sessions of one connection are ended by the server. The watcher must hear of it once, and a
// watcher added afterwards must be told at once.
TEST(Connection, LostIsReportedOnceAndToLateWatchers) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  auto p = testutil::PgProfile();
  auto c = testutil::Connect(*f.app, p);
  ASSERT_TRUE(c);
  std::atomic<int> calls{0};
  c->WatchLost([&] { ++calls; });
  // End both server connections from the server side, then use both.
  auto pidOf = [](session::Session& s) {
    auto q = s.Query(Context::Background(),
                     session::Statement{.SQL = "SELECT pg_backend_pid()", .Source = querylog::Source::Internal});
    EXPECT_TRUE(q);
    auto b = (*q)->Next(Context::Background(), 1);
    std::string pid = (*b)[0][0].Text;
    (void)(*q)->Close();  // clean-up: the test has its outcome already
    return pid;
  };
  // Each session has its own server process, so both process IDs are needed to end the whole
  // connection.
  const std::string work = pidOf(*c->Work()), browse = pidOf(*c->Browse());
  // A second connection does the killing, so its own session survives to return the result.
  auto admin = testutil::Connect(*f.app, p);
  ASSERT_TRUE(admin);
  // The second argument is a timeout in milliseconds: the server waits up to 10 seconds for each
  // process to end, so that both are gone before the next statements run.
  auto kill = admin->Work()->Exec(
      Context::Background(),
      session::Statement{.SQL = "SELECT pg_terminate_backend(" + work + ", 10000), pg_terminate_backend(" + browse + ", 10000)",
                         .Source = querylog::Source::Internal});
  ASSERT_TRUE(kill) << kill.error().Message();
  // the sessions were killed: these statements fail, and the reopen they start is checked
  (void)c->Work()->Exec(Context::Background(),
                        session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor});
  // clean-up: nothing left to drop is fine
  (void)c->Browse()->Exec(Context::Background(),
                          session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Grid});
  EXPECT_TRUE(c->Lost());
  // Two sessions were lost but one call is expected, as sessionLost lets just the first report
  // through.
  EXPECT_EQ(calls.load(), 1);
  int late = 0;
  c->WatchLost([&] { ++late; });
  // WatchLost calls the function itself when the loss has already happened, so no waiting is
  // needed here.
  EXPECT_EQ(late, 1);
  (void)admin->Close();  // clean-up: the test has its outcome already
}

}  // namespace
}  // namespace bexlune::app
