// A network that stops answering under a commit, for real on a virtual X
// server against the shared PostgreSQL server through a loopback proxy:
// the review sheet's "Committing…" offers Cancel, which ends the wait at
// once and says nothing was written; the commit bar offers Cancel while
// the transaction ends, then says the outcome is unknown and offers
// Reconnect instead of Commit and Roll back; the sidebar's schema read
// offers Cancel. A quit during a frozen commit is never held. Screenshots
// (main_unanswered_*.png in the build folder) in both themes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "app/app_test_util.h"
#include "app/hub/changes.h"
#include "app/connecting/connecting.h"
#include "app/hub/review.h"
#include "app/runs/runs.h"
#include "app/tabledata/tabledata.h"
#include "base/override.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/servers.h"
#include "testing/tcp_proxy.h"
#include "ui/grid/grid.h"
#include "ui/mainwin/query.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using platform::Event;
using platform::Key;
using platform::Role;
using testutil::Main;

// The shared PostgreSQL server behind a proxy of the test's own, with a
// scratch table that is dropped at the end.
struct Proxied {
  explicit Proxied(const std::string& name, conn::Profile server = app::testutil::PgProfile())
      : direct(std::move(server)), table("bx_unanswered_" + name + "_" + std::to_string(::getpid())) {
    p.Host = "127.0.0.1";
    p.Port = proxy.Port();
    testutil::exec(direct, "DROP TABLE IF EXISTS " + table);
    testutil::exec(direct, "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name TEXT)");
  }
  ~Proxied() { testutil::exec(direct, "DROP TABLE IF EXISTS " + table); }

  conn::Profile direct;
  testing::Proxy proxy{int(direct.Port)};
  conn::Profile p = direct;
  const std::string table;
};

// Reads the schema again and waits until it lists the table.
bool listsTable(Main& m, const std::shared_ptr<app::OpenConn>& oc, const std::string& table) {
  m.app().Connecting().RefreshSchema();
  return m.until([&] {
    if (!oc->schema || app::Connecting::Of(*oc).schemaLoading) return false;
    for (const auto& t : oc->schema->Tables)
      if (t.Ref.Name == table) return true;
    return false;
  });
}

TEST(UnansweredWindow, CancelOnCommittingAndTheUnknownTransaction) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Proxied net("win");
  auto& [direct, proxy, p, table] = net;

  Main m;
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  ASSERT_TRUE(listsTable(m, oc, table));
  driver::TableRef ref{.Schema = "public", .Name = table};

  // The review sheet: "Committing…" while BEGIN waits on a frozen network.
  changeset::Values v{{"id", driver::Cell::Of("1")}, {"name", driver::Cell::Of("ada")}};
  oc->Changes->Set.Insert(ref, &v);
  oc->Changes->changed();
  m.win()->Redraw();
  m.settle();
  m.shell->mainView().OpenReview();
  m.settle();
  ASSERT_TRUE(m.win()->Find("Review changes", Role::Dialog));
  proxy.Lose(true);
  auto first = oc->Conn;
  m.press("Commit 1 change", Role::Button);
  ASSERT_TRUE(oc->Changes->Committing());
  ASSERT_TRUE(m.win()->Find("Committing\u2026", Role::Button)) << m.labels();
  m.shot("unanswered_committing");
  // What was sent meanwhile is lost for good; the network answers again
  // for the sessions that replace the given-up one.
  proxy.Lose(false);
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return !oc->Changes->Committing(); }));
  m.settle();
  ASSERT_TRUE(oc->Changes->Err());
  const std::string said = app::CommitMessage(*oc->Changes->Err());
  EXPECT_EQ(said, "Commit failed at BEGIN: cancelled before the server answered. Nothing was written; your changes "
                  "are still staged.");
  EXPECT_TRUE(m.win()->Find(said, Role::Status)) << said;
  m.shot("unanswered_commit_cancelled");
  // The given-up session is replaced on its own.
  ASSERT_TRUE(m.until([&] { return oc->Conn != first && !app::Connecting::Of(*oc).reopening; }));
  ASSERT_EQ(oc->State, app::ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  m.settle();
  m.press("Keep editing", Role::Button);
  oc->Changes->DiscardAll();

  // The editor's transaction: Cancel while COMMIT waits, then the unknown
  // outcome with Reconnect.
  m.shell->mainView().Run("new-query");
  m.settle();
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  m.press("SQL editor");
  m.win()->Inject(Event::Typed("INSERT INTO " + table + " (id, name) VALUES (2, 'bo')"));
  m.key(m.win(), Key::Enter, platform::Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Active && oc->work == app::WorkHolder::None; }));
  m.settle();
  proxy.Lose(true);
  m.press("Commit", Role::Button);
  ASSERT_EQ(oc->work, app::WorkHolder::Tx);
  ASSERT_TRUE(m.win()->Find("Cancel", Role::Button)) << m.labels();
  // Past 5 s without an answer, the bar says so beside its clock. The
  // clock is set, so that a busy machine's slow frames do not pass 5 s.
  const std::string quiet = "No answer from " + oc->Profile.Name + " for 6 s.";
  const auto sent = app::Runs::Of(*oc).endingAt;
  // Whether the bar tells the silence with the clock `after` past the
  // COMMIT, and its pictures then.
  auto toldAt = [&](std::chrono::milliseconds after, const char* shot, bool narrow) {
    Override<std::function<std::chrono::system_clock::time_point()>> clock(
        mainwin::WallClock, [sent, after] { return sent + after; });
    m.win()->Redraw();
    m.settle();
    const bool told = m.win()->Find(quiet, Role::Status);
    m.shot(shot);
    if (narrow) m.narrowShots(shot);
    return told;
  };
  EXPECT_FALSE(toldAt(std::chrono::seconds(1), "unanswered_ending", false)) << m.labels();
  EXPECT_TRUE(toldAt(std::chrono::milliseconds(6400), "unanswered_ending_no_answer", true)) << m.labels();
  m.win()->Redraw();
  m.settle();
  proxy.Lose(false);
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Unknown(); }));
  m.settle();
  EXPECT_TRUE(m.win()->Find("Transaction outcome unknown", Role::Status));
  EXPECT_FALSE(m.win()->Find("Commit", Role::Button)) << "no Commit on an end that is unknown";
  EXPECT_FALSE(m.win()->Find("Roll back", Role::Button));
  ASSERT_TRUE(m.win()->Find("Reconnect", Role::Button)) << m.labels();
  m.shot("unanswered_unknown");
  auto before = oc->Conn;
  m.press("Reconnect", Role::Button);
  ASSERT_TRUE(m.until([&] { return oc->Conn != before && !app::Connecting::Of(*oc).reopening; }));
  m.settle();
  EXPECT_EQ(oc->State, app::ConnOpen);
  EXPECT_FALSE(m.win()->Find("Transaction outcome unknown", Role::Status));
  EXPECT_EQ(oc->Notice.find("was lost"), std::string::npos) << "the user cancelled: nothing was lost";
  // The COMMIT never reached the server: the dropped session's row is gone.
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, direct);
  ASSERT_TRUE(c);
  EXPECT_EQ(app::testutil::One(*fx.app->Open(c), "SELECT count(*) FROM " + table), "0");

  // The sidebar's first schema read on a frozen network: Cancel there.
  ASSERT_TRUE(m.until([&] { return !app::Connecting::Of(*oc).schemaLoading && !app::Connecting::Of(*oc).reopening; }));
  proxy.Lose(true);
  oc->schema = nullptr;
  m.app().Connecting().RefreshSchema();
  m.win()->Redraw();
  m.settle();
  ASSERT_TRUE(m.win()->Find("Reading the schema\u2026"));
  ASSERT_TRUE(m.win()->Find("Cancel", Role::Button)) << m.labels();
  m.shot("unanswered_schema");
  proxy.Lose(false);
  auto reading = oc->Conn;
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return oc->Conn != reading && !app::Connecting::Of(*oc).reopening && oc->schema; }));
  EXPECT_EQ(oc->State, app::ConnOpen);
  m.quit();
}

// A query-tab run in the editor's transaction whose connection stops
// answering: the toolbar's Cancel ends it at once, the result and the bar
// say the transaction's end is unknown and offer Reconnect, and the next
// run works once the connection is back.
TEST(UnansweredWindow, CancelOnAFrozenRunInATransaction) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Override wait(app::CancelAnswerLimit, std::chrono::milliseconds(300));
  Proxied net("run");
  auto& [direct, proxy, p, table] = net;

  Main m;
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  m.shell->mainView().Run("new-query");
  m.settle();
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  m.press("SQL editor");
  m.win()->Inject(Event::Typed("INSERT INTO " + table + " (id, name) VALUES (3, 'cy')"));
  m.key(m.win(), Key::Enter, platform::Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return app::Runs::Of(*oc).Tx().Status == driver::TxStatus::Active && oc->work == app::WorkHolder::None; }));
  m.settle();
  m.press("SQL editor");
  m.key(m.win(), platform::KeyChar('a'), platform::Mods::Ctrl);
  m.win()->Inject(Event::Typed("SELECT count(*) AS bx_frozen FROM " + table));
  m.settle();
  ASSERT_EQ(oc->ActiveTab()->Editor.Text, "SELECT count(*) AS bx_frozen FROM " + table);
  proxy.MuteAfter("bx_frozen");
  m.key(m.win(), Key::Enter, platform::Mods::Ctrl);
  ASSERT_EQ(oc->work, app::WorkHolder::Editor) << oc->ActiveTab()->Editor.Text;
  ASSERT_TRUE(proxy.WaitMuted(1));
  m.settle();
  ASSERT_EQ(oc->work, app::WorkHolder::Editor);
  auto frozen = oc->Conn;
  const auto t0 = std::chrono::steady_clock::now();
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return oc->work == app::WorkHolder::None; }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  m.settle();
  EXPECT_TRUE(m.win()->Find("Transaction outcome unknown", Role::Status));
  EXPECT_FALSE(m.win()->Find("Commit", Role::Button)) << "no Commit on an end that is unknown";
  ASSERT_TRUE(m.win()->Find("Reconnect", Role::Button)) << m.labels();
  m.shot("unanswered_run_cancelled");
  m.press("Reconnect", Role::Button);
  ASSERT_TRUE(m.until([&] { return oc->Conn != frozen && !app::Connecting::Of(*oc).reopening; }));
  ASSERT_EQ(oc->State, app::ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  m.settle();
  EXPECT_FALSE(m.win()->Find("Transaction outcome unknown", Role::Status));
  m.press("SQL editor");
  m.key(m.win(), platform::KeyChar('a'), platform::Mods::Ctrl);
  m.win()->Inject(Event::Typed("SELECT count(*) FROM " + table));
  m.key(m.win(), Key::Enter, platform::Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return oc->work == app::WorkHolder::None && oc->ActiveTab()->run && !oc->ActiveTab()->run->Running(); }));
  m.settle();
  const auto& r = *oc->ActiveTab()->run->Results[0];
  EXPECT_EQ(r.SQL, "SELECT count(*) FROM " + table);
  ASSERT_EQ(r.State, app::ResultDone) << (r.Err ? r.Err->Message() : "");
  EXPECT_EQ(r.Rows->View(0, 0).Text, "0") << "the given-up session's INSERT never reached a COMMIT";
  m.shot("unanswered_run_after");
  m.quit();
}

// A quit while a staged commit waits on a frozen network: a log-out's
// session end, and Ctrl+Q answered with "Discard and quit", each end the
// program within 5 s, and the server never gets the commit, even once the
// network answers again.
TEST(UnansweredWindow, AQuitDuringAFrozenCommitIsNotHeldAndWritesNothing) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  conn::Profile direct = app::testutil::PgProfile();
  const std::string table = "bx_unanswered_quit_" + std::to_string(::getpid());
  testutil::exec(direct, "DROP TABLE IF EXISTS " + table);
  testutil::exec(direct, "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name TEXT)");
  Defer drop([&] { testutil::exec(direct, "DROP TABLE IF EXISTS " + table); });
  for (bool sessionEnd : {true, false}) {
    SCOPED_TRACE(sessionEnd ? "session end" : "Ctrl+Q");
    testing::Proxy proxy(int(direct.Port));
    conn::Profile p = direct;
    p.Host = "127.0.0.1";
    p.Port = proxy.Port();
    Main m;
    auto oc = m.connect(p);
    ASSERT_TRUE(oc);
    m.app().Connecting().RefreshSchema();
    ASSERT_TRUE(m.until([&] { return oc->schema && !app::Connecting::Of(*oc).schemaLoading; }));
    changeset::Values v{{"id", driver::Cell::Of("1")}, {"name", driver::Cell::Of("late")}};
    oc->Changes->Set.Insert(driver::TableRef{.Schema = "public", .Name = table}, &v);
    oc->Changes->changed();
    proxy.Lose(true);
    m.app().TableData().CommitOnly(oc, nullptr, false, nullptr);
    ASSERT_TRUE(oc->Changes->Committing());
    m.settle();
    const auto t0 = std::chrono::steady_clock::now();
    if (sessionEnd) {
      m.shell->RequestQuit(true);
    } else {
      m.key(m.win(), platform::KeyChar('q'), platform::Mods::Ctrl);
      ASSERT_TRUE(m.until([&] { return m.shell->mainView().quitAsk; }));
      m.host->Settle(*m.win());
      m.settle();
      m.press("Discard and quit", Role::Button);
    }
    ASSERT_TRUE(m.until([&] { return m.shell->Finished(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    proxy.Lose(false);
    app::testutil::AppFixture fx;
    auto c = app::testutil::Connect(*fx.app, direct);
    ASSERT_TRUE(c);
    EXPECT_EQ(app::testutil::One(*fx.app->Open(c), "SELECT count(*) FROM " + table), "0");
  }
}

// A staged commit whose COMMIT is held on the wire: the review sheet and
// the quit question both say a commit is on its way and may still be
// written. Cancelled, the commit is given up; the next sessions end the old
// one at the server before the rows are looked up, the notice says the
// outcome is final, the quit question no longer speaks of a commit on its
// way, and the held COMMIT, let through, writes nothing.
TEST(UnansweredWindow, AQuitAndTheReviewSayACommitIsOnItsWay) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // The held COMMIT stays "Committing…" until the user cancels it: the
  // commit's own limit must not give it up first while the screenshots are
  // made on a busy machine.
  Override limit(changeset::EndLimit, std::chrono::minutes(10));
  Proxied net("inflight");
  auto& [direct, proxy, p, table] = net;

  Main m;
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  ASSERT_TRUE(listsTable(m, oc, table));
  const std::string& name = oc->Profile.Name;
  const std::string onItsWay = "A commit is on its way to " + name + ": it may still be written.";
  changeset::Values v{{"id", driver::Cell::Of("1")}, {"name", driver::Cell::Of("ada")}};
  oc->Changes->Set.Insert(driver::TableRef{.Schema = "public", .Name = table}, &v);
  oc->Changes->changed();
  m.win()->Redraw();
  m.settle();
  m.shell->mainView().OpenReview();
  m.settle();
  ASSERT_TRUE(m.win()->Find("Review changes", Role::Dialog));
  EXPECT_FALSE(m.win()->Find(onItsWay)) << "nothing on its way yet";
  proxy.HoldAfter("COMMIT");
  m.press("Commit 1 change", Role::Button);
  ASSERT_TRUE(proxy.WaitHeld(1));
  m.win()->Redraw();
  m.settle();
  ASSERT_TRUE(oc->CommitInFlight());
  EXPECT_TRUE(m.win()->Find(onItsWay)) << "the review sheet says it";
  m.shot("unanswered_review_in_flight");

  // The sheet keeps the keys (Ctrl+Q does not reach the menu behind it):
  // the quit comes from the desktop, as a window manager's close or the
  // session's end asks it.
  m.shell->RequestQuit(false);
  ASSERT_TRUE(m.until([&] { return m.shell->mainView().quitAsk; }));
  m.host->Settle(*m.win());
  m.settle();
  ASSERT_TRUE(m.win()->Find("Quit and discard 1 staged change on " + name + "?", Role::Dialog)) << m.labels();
  EXPECT_TRUE(m.win()->Find("Quitting closes every connection. Work not yet committed is lost: " + name +
                            " (1 staged change). " + onItsWay))
      << "the quit question says it";
  m.shot("unanswered_quit_in_flight");
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return !m.shell->mainView().quitAsk; }));

  // Cancelled from "Committing…": given up with its COMMIT on the wire.
  auto old = oc->Conn;
  const std::string id = old->Work()->ServerID();
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return !oc->Changes->Committing(); }));
  ASSERT_TRUE(m.until([&] {
    return oc->Conn != old && !app::Connecting::Of(*oc).reopening && !app::Connecting::Of(*oc).ending && oc->Changes->unknown.empty();
  }));
  ASSERT_EQ(oc->State, app::ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  EXPECT_FALSE(oc->CommitInFlight());
  m.win()->Redraw();
  m.settle();
  const std::string notice = "The last commit did not reach " + name +
                             ": nothing was written, and its 1 change is still staged. Bexlune ended the given-up "
                             "session at " + name + " first: nothing it sent can be written later, so what is there "
                             "now is final.";
  EXPECT_EQ(oc->Notice, notice);
  EXPECT_FALSE(m.win()->Find(onItsWay));
  EXPECT_FALSE(oc->Changes->Err()) << "the lookup answered the commit's \"may or may not\"";
  m.press("Keep editing", Role::Button);
  m.shot("unanswered_given_up_ended");
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, direct);
  ASSERT_TRUE(c);
  auto dc = fx.app->Open(c);
  EXPECT_EQ(app::testutil::One(*dc, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id), "0");
  proxy.Release();
  ASSERT_TRUE(proxy.WaitReleased(1));
  EXPECT_EQ(app::testutil::One(*dc, "SELECT count(*) FROM " + table), "0");

  m.key(m.win(), platform::KeyChar('q'), platform::Mods::Ctrl);
  ASSERT_TRUE(m.until([&] { return m.shell->mainView().quitAsk; }));
  m.host->Settle(*m.win());
  m.settle();
  EXPECT_TRUE(m.win()->Find("Quitting closes every connection. Work not yet committed is lost: " + name +
                            " (1 staged change)."))
      << "nothing is on its way any more";
  m.press("Discard and quit", Role::Button);
  ASSERT_TRUE(m.until([&] { return m.shell->Finished(); }));
}

// A commit on MariaDB whose answer is lost after the server wrote it, and
// that the lookup by key cannot place (an assistant's statement): the window
// says committing again may apply it twice, the review sheet's Commit sends
// nothing, and only "Allow committing again" lets it go once more.
TEST(UnansweredWindow, AnUndecidedCommitWaitsForTheUsersChoice) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  Override limit(changeset::EndLimit, std::chrono::milliseconds(400));
  Proxied net("undecided", app::testutil::MariaProfile());
  auto& [direct, proxy, p, table] = net;
  testutil::exec(direct, "INSERT INTO " + table + " (id, name) VALUES (1, 'a')");
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, direct);
  ASSERT_TRUE(c);
  auto dc = fx.app->Open(c);
  auto name1 = [&] { return app::testutil::One(*dc, "SELECT name FROM " + table + " WHERE id = 1"); };

  Main m;
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  ASSERT_TRUE(m.until([&] { return oc->schema && !app::Connecting::Of(*oc).schemaLoading; }));
  oc->Changes->StageAI("UPDATE " + table + " SET name = CONCAT(name, 'b') WHERE id = 1");
  proxy.MuteAfter("COMMIT");
  auto old = oc->Conn;
  m.app().TableData().CommitOnly(oc, nullptr, false, nullptr);
  ASSERT_TRUE(m.until([&] {
    return oc->Conn != old && !app::Connecting::Of(*oc).reopening && !app::Connecting::Of(*oc).ending && oc->Changes->unknown.empty();
  }));
  proxy.MuteAfter("");
  m.win()->Redraw();
  m.settle();
  EXPECT_EQ(name1(), "ab") << "the server wrote it once";
  const std::string why = oc->Undecided();
  ASSERT_EQ(why, "Bexlune could not tell by key whether the last commit reached " + oc->Profile.Name +
                     ", so committing again may apply its changes twice. Reload the tables and discard what is "
                     "there already, or allow committing again.");
  EXPECT_TRUE(m.win()->Find("Allow committing again", Role::Button)) << m.labels();
  m.shot("unanswered_undecided");
  m.shell->mainView().OpenReview();
  m.settle();
  ASSERT_TRUE(m.win()->Find("Review changes", Role::Dialog));
  m.shot("unanswered_undecided_review");
  (void)m.win()->Press("Commit 1 change", Role::Button);  // refused: the button may well be off
  m.settle();
  EXPECT_FALSE(oc->Changes->Committing());
  EXPECT_EQ(name1(), "ab") << "nothing was sent again";
  m.press("Keep editing", Role::Button);
  m.press("Allow committing again", Role::Button);
  EXPECT_EQ(oc->ReviewBlocked(), "");
  EXPECT_FALSE(m.win()->Find("Allow committing again", Role::Button));
  m.shell->mainView().OpenReview();
  m.settle();
  m.press("Commit 1 change", Role::Button);
  ASSERT_TRUE(m.until([&] { return oc->Changes->Len() == 0 && !oc->Changes->Committing(); }));
  EXPECT_EQ(name1(), "abb") << "sent again once the user chose";
  m.quit();
}

// A schema read on a network that stops answering, cut at its limit, whose
// sessions then cannot open again: the sidebar offers Retry (as the menu's
// Refresh Schema), and Retry, once the server can be reached, connects and
// lists the tables.
TEST(UnansweredWindow, AFrozenSchemaReadOffersRetry) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // The read cut short is the frozen one alone: the first read and the one
  // after Retry have the usual limit, which a busy machine needs.
  std::optional<Override<Clock::duration>> limit;
  Proxied net("retry");
  auto& [direct, proxy, p, table] = net;

  Main m;
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  // Connecting again from nothing takes the password the profile has (this
  // shell keeps no keyring).
  oc->Profile.Password = p.Password;
  ASSERT_TRUE(m.until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
  EXPECT_FALSE(m.win()->Find("Retry", Role::Button));
  proxy.Lose(true);
  limit.emplace(app::SchemaLimit, std::chrono::milliseconds(300));
  m.app().Connecting().RefreshSchema();
  ASSERT_TRUE(app::Connecting::Of(*oc).schemaLoading);
  proxy.Target(1);  // nothing listens there: the sessions cannot open again
  ASSERT_TRUE(m.until([&] { return !app::Connecting::Of(*oc).schemaLoading && !app::Connecting::Of(*oc).reopening; }));
  limit.reset();
  ASSERT_FALSE(oc->schema);
  ASSERT_TRUE(oc->State == app::ConnFailed || oc->schemaErr) << int(oc->State);
  proxy.Lose(false);
  proxy.Target(int(direct.Port));
  m.win()->Redraw();
  m.settle();
  EXPECT_FALSE(m.win()->Find("Reading the schema\u2026"));
  ASSERT_TRUE(m.win()->Find("Retry", Role::Button)) << m.labels();
  m.shot("unanswered_schema_retry");
  m.narrowShots("unanswered_schema_retry");
  m.press("Retry", Role::Button);
  EXPECT_NE(oc->State, app::ConnFailed) << "Retry connects again";
  ASSERT_TRUE(m.until([&] { return oc->State == app::ConnOpen && oc->schema && !app::Connecting::Of(*oc).schemaLoading; }))
      << int(oc->State) << (oc->Err ? oc->Err->Message() : "");
  ASSERT_TRUE(listsTable(m, oc, table));
  m.settle();
  EXPECT_FALSE(m.win()->Find("Retry", Role::Button));
  m.quit();
}

// A read whose rows stream in when the network stops answering: Cancel
// ends it as a cancel, with the rows read so far kept and told so, the
// tab's strip says "cancelled", nothing says failed, and the session
// opened again under it says nothing of a lost connection.
TEST(UnansweredWindow, CancelOnAFrozenFetchIsACancelWithTheRowsKept) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  grid::gridAccessTree = true;
  Defer access([] { grid::gridAccessTree = false; });
  Override pause(app::PauseRows, 0);
  // The cancel the frozen network never answers is given up at this limit;
  // the rest of the bound below is the frames of a busy machine.
  Override wait(app::CancelAnswerLimit, std::chrono::milliseconds(300));
  Proxied net("fetch");
  auto& [direct, proxy, p, table] = net;

  Main m;
  auto oc = m.connect(p);
  ASSERT_TRUE(oc);
  m.shell->mainView().Run("new-query");
  m.settle();
  m.press("SQL editor");
  m.win()->Inject(Event::Typed("SELECT g AS bx_rows, pg_sleep(0.0005) FROM generate_series(1, 100000) g"));
  m.key(m.win(), Key::Enter, platform::Mods::Ctrl);
  auto t = oc->ActiveTab();
  ASSERT_TRUE(t && t->run);
  ASSERT_TRUE(m.until([&] {
    const auto& r = *t->run->Results[0];
    return r.Rows && r.Rows->Len() > 0;
  }));
  // Every connection stops moving bytes, the cancel's own too.
  proxy.Freeze(true);
  m.settle();
  auto frozen = oc->Conn;
  const auto t0 = std::chrono::steady_clock::now();
  m.press("Cancel", Role::Button);
  ASSERT_TRUE(m.until([&] { return !t->run->Running() && oc->work == app::WorkHolder::None; }));
  const auto told = std::chrono::steady_clock::now() - t0;
  proxy.Freeze(false);
  m.settle();
  const auto& r = *t->run->Results[0];
  ASSERT_EQ(r.State, app::ResultFailed);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(*r.Err, ErrCanceled)) << r.Err->Message();
  ASSERT_TRUE(r.Rows);
  const int kept = r.Rows->Len();
  EXPECT_GT(kept, 0);
  EXPECT_TRUE(m.win()->Find("Result 1: SELECT, cancelled", Role::Tab));
  EXPECT_FALSE(m.win()->Find("Statement failed", Role::Status));
  const std::string said = mainwin::cancelledKept(r.Took, kept);
  EXPECT_TRUE(said.starts_with("Cancelled after ") && said.ends_with(" rows kept")) << said;
  EXPECT_TRUE(m.win()->Find(said)) << said;
  EXPECT_TRUE(testutil::hasCell(m.win(), "1")) << "the rows read stay in view";
  EXPECT_LT(told, std::chrono::seconds(3));
  std::printf("cancel told after %lld ms, %d rows kept\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(told).count(), kept);
  m.shot("unanswered_fetch_cancelled");
  // The session given up is opened again, without a word of a lost connection.
  ASSERT_TRUE(m.until([&] { return oc->Conn != frozen && !app::Connecting::Of(*oc).reopening; }));
  ASSERT_EQ(oc->State, app::ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  m.win()->Redraw();
  m.settle();
  EXPECT_EQ(oc->Notice, "");
  EXPECT_FALSE(m.win()->Find("The connection to " + oc->Profile.Name + " was lost: Bexlune reconnected."));
  EXPECT_TRUE(m.win()->Find(said)) << "the cancelled result stays as it was told";
  m.narrowShots("unanswered_fetch_cancelled");
  m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
