// Query runs, the editor transaction and connections against the real test
// servers (PostgreSQL, MariaDB) and SQLite files.

#include <dirent.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/runs/runs.h"
#include "core/querylog/writer.h"
#include "core/transport/direct.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The engine a Runs test is instantiated for. Test bodies branch on it where the SQL dialect, the
// way a session is broken or the server's answer differs; the remaining expectations are the same
// for the three engines.
enum class Eng { PG, Maria, SQLite };

// The result is also the suffix of the generated test names, where GoogleTest accepts only
// letters, digits and underscores, so the name of a new engine must keep to those.
std::string engName(Eng e) { return e == Eng::PG ? "PostgreSQL" : e == Eng::Maria ? "MariaDB" : "SQLite"; }

using testutil::PgProfile;
using testutil::MariaProfile;
using testutil::threadCount;
using testutil::threadNames;

// SQL that returns the numbers 1..n in one column.
std::string series(Eng e, int n) {
  // PostgreSQL uses a set-returning function and MariaDB a virtual table of its sequence engine
  // whose name carries the upper bound. SQLite leaves the switch for the recursive query below.
  switch (e) {
    case Eng::PG:
      return fmt::format("SELECT g FROM generate_series(1, {}) g", n);
    case Eng::Maria:
      return fmt::format("SELECT seq FROM seq_1_to_{}", n);
    case Eng::SQLite:
      break;
  }
  // For n = 3 the query starts with 1, adds 2 because 1 < 3 and 3 because 2 < 3, then stops
  // because 3 < 3 is false. The first SELECT has no condition, so n = 0 would still give one row.
  return fmt::format("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < {}) SELECT x FROM s", n);
}

// A statement that runs for a long time.
std::string longStatement(Eng e) {
  switch (e) {
    case Eng::PG:
      return "SELECT pg_sleep(60)";
    case Eng::Maria:
      return "SELECT SLEEP(60)";
    case Eng::SQLite:
      break;
  }
  // The recursion has no upper bound and count(*) can give no row before it ends, so the statement
  // stays busy, with no rows to pause on, until it is cancelled.
  return "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s) SELECT count(*) FROM s";
}

// Gives each test one open connection, one query tab and an empty scratch table. Runs do their
// work in tasks and post steps back, so a test has to pump those steps through f.Until, mostly by
// way of finish(), before it looks at an outcome.
class Runs : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      profile = PgProfile();
    } else if (GetParam() == Eng::Maria) {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
      profile = MariaProfile();
    } else {
      profile = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "user.db"));
    }
    auto c = testutil::Connect(*f.app, profile);
    ASSERT_TRUE(c);
    oc = f.app->Open(c);
    tab = testutil::AddQueryTab(*f.app, *oc, "");
    // A scratch table of the test's own.
    table = "bx_app_" + std::to_string(::getpid());
    std::string create = GetParam() == Eng::Maria ? "CREATE TABLE " + table + " (id INT PRIMARY KEY, v INT)"
                                                  : "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v INTEGER)";
    ASSERT_TRUE(exec("DROP TABLE IF EXISTS " + table));
    ASSERT_TRUE(exec(create));
  }
  void TearDown() override {
    // clean-up: nothing left to drop is fine
    if (oc && oc->Conn && !table.empty()) (void)exec("DROP TABLE IF EXISTS " + table);
  }

  Status exec(const std::string& sql) { return testutil::Exec(*oc, sql); }
  // Tests count on this reading from outside the transaction a run has open: an uncommitted insert
  // must still show as a count of 0.
  std::string one(const std::string& sql) { return testutil::One(*oc, sql); }

  // Plans (caret or selection already set on the editor) and starts a run.
  std::shared_ptr<app::Run> start(bool all = false) {
    auto p = f.app->Runs().PlanRun(tab, all);
    EXPECT_TRUE(p) << p.error().Message();
    if (!p) return nullptr;
    EXPECT_TRUE(f.app->Runs().StartRun(*p));
    return tab->run;
  }
  // Runs posted steps until the run ends, answering each pause with goOn.
  void finish(const std::shared_ptr<app::Run>& run, const std::function<bool(RunResult&)>& goOn = nullptr) {
    ASSERT_TRUE(f.Until([&] {
      // A paused result waits until Resume is called, so each pass looks for pauses before testing
      // whether the run has ended. Without goOn the answer is true and the statement reads on;
      // false stops it there.
      for (auto& r : run->Results)
        if (r->Paused()) r->Resume(goOn ? goOn(*r) : true);
      return !run->Running();
    }));
  }
  // Runs the whole text by default; with all = false the caret at offset 0 picks the statement.
  // The result is null when planning failed.
  std::shared_ptr<app::Run> runText(const std::string& text, bool all = true,
                               const std::function<bool(RunResult&)>& goOn = nullptr) {
    tab->Editor.SetText(text);
    tab->Editor.SetCaret(0);
    auto run = start(all);
    if (run) finish(run, goOn);
    return run;
  }
  std::vector<ResultState> states(const app::Run& run) {
    std::vector<ResultState> s;
    for (auto& r : run.Results) s.push_back(r->State);
    return s;
  }

  // Declared first and so destroyed last: the connection and tab references below are released
  // while the app still exists.
  testutil::AppFixture f;
  conn::Profile profile;
  std::shared_ptr<OpenConn> oc;
  std::shared_ptr<Tab> tab;
  std::string table;
};

TEST_P(Runs, CaretAndSelectionPickTheirStatements) {
  tab->Editor.SetText("SELECT 1 AS a;\nSELECT 2 AS b;\nSELECT 3 AS c;");
  // The caret lands at offset 22, inside the second statement, which starts at 15. The expected
  // SQL is that statement without its semicolon.
  tab->Editor.SetCaret(static_cast<int64_t>(tab->Editor.Text.find("2 AS")));
  auto run = start();
  ASSERT_TRUE(run);
  finish(run);
  ASSERT_EQ(run->Results.size(), 1u);
  EXPECT_EQ(run->Results[0]->State, ResultDone);
  EXPECT_EQ(run->Results[0]->SQL, "SELECT 2 AS b");
  ASSERT_TRUE(run->Results[0]->Rows);
  EXPECT_EQ(run->Results[0]->Rows->Cell(0, 0).Text, "2");
  EXPECT_EQ(run->Results[0]->Rows->Columns()[0].Name, "b");
  EXPECT_EQ(oc->work, app::WorkHolder::None);

  // The selection runs from offset 15 to the end and covers the last two statements. Start is
  // expected as an offset into the whole tab text (30 for SELECT 3), not into the selection, while
  // N counts within the run, so SELECT 3 is number 2.
  tab->Editor.Select(static_cast<int64_t>(tab->Editor.Text.find("SELECT 2")), static_cast<int64_t>(tab->Editor.Text.size()));
  run = start();
  finish(run);
  ASSERT_EQ(run->Results.size(), 2u);
  EXPECT_EQ(run->Results[1]->Rows->Cell(0, 0).Text, "3");
  EXPECT_EQ(run->Results[1]->Start, static_cast<int64_t>(tab->Editor.Text.find("SELECT 3")));
  EXPECT_EQ(run->Results[1]->N, 2);
  EXPECT_GT(run->Took.count(), 0);
}

TEST_P(Runs, SecondOfThreeFailsAndMarksItsError) {
  const std::string bad = GetParam() == Eng::Maria ? "SELECT nosuchcolumn FROM " + table : "SELECT fromm FROM " + table;
  auto run = runText("SELECT 1;\n" + bad + ";\nSELECT 3;");
  // A failure ends the run: the third statement is marked as not run instead of being sent.
  EXPECT_EQ(states(*run), (std::vector<ResultState>{ResultDone, ResultFailed, ResultNotRun}));
  ASSERT_TRUE(run->Results[1]->Err);
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  // Besides the holder, the weak reference to the tab that held "Work" must be let go, also after
  // a failure.
  EXPECT_TRUE(oc->workTab.expired());
  if (GetParam() == Eng::PG) {
    // The server names the column: the mark sits on it.
    const auto at = static_cast<int64_t>(tab->Editor.Text.find("fromm"));
    EXPECT_EQ(run->Results[1]->ErrPos, at);
    EXPECT_EQ(run->Results[1]->ErrLine, 2);
    EXPECT_EQ(run->Results[1]->ErrCol, 8);
    ASSERT_EQ(tab->Editor.Marks.size(), 1u);
    EXPECT_EQ(tab->Editor.Marks[0].Start, at);
    EXPECT_EQ(tab->Editor.Marks[0].End, at + 5);
  }
  // The session is free and works.
  run = runText("SELECT 4");
  EXPECT_EQ(states(*run), (std::vector<ResultState>{ResultDone}));
  // The error mark of the failed run must not linger once another run has succeeded.
  EXPECT_TRUE(tab->Editor.Marks.empty());
}

TEST_P(Runs, BeginFailureRunsNothing) {
  // In manual mode a run sends BEGIN before its first statement when no transaction is open. That
  // BEGIN is the step made to fail below, in a different way for SQLite than for the servers.
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  if (GetParam() == Eng::SQLite) {
    // The session is already inside a transaction the model does not know of.
    ASSERT_TRUE(exec("BEGIN"));
  } else {
    // The "Work" session's server connection is ended from outside.
    auto pidRun = runText(GetParam() == Eng::PG ? "ROLLBACK; SELECT pg_backend_pid()" : "ROLLBACK; SELECT CONNECTION_ID()");
    ASSERT_EQ(pidRun->Results[1]->State, ResultDone);
    const std::string pid = pidRun->Results[1]->Rows->Cell(0, 0).Text;
    // Resets the model to "no transaction", so that the next run has to send BEGIN over the
    // connection that is about to be killed.
    app::Runs::Of(*oc).tx = TxState{};
    // The second argument makes PostgreSQL wait up to 10,000 ms for the backend to end, so an
    // answer of "t" means the session is gone before the next run starts.
    std::string kill = GetParam() == Eng::PG ? "SELECT pg_terminate_backend(" + pid + ", 10000)" : "KILL " + pid;
    auto r = GetParam() == Eng::PG ? Status(one(kill) == "t" ? Ok() : Fail("not terminated")) : Status(Ok());
    // KILL gives no row to read back, so it is executed over a connection of its own and its
    // success is the check.
    if (GetParam() == Eng::Maria) {
      auto other = testutil::Connect(*f.app, profile);
      ASSERT_TRUE(other);
      auto k = other->Work()->Exec(Context::Background(),
                                   session::Statement{.SQL = kill, .Source = querylog::Source::Internal});
      ASSERT_TRUE(k) << k.error().Message();
      (void)other->Close();  // clean-up: the test has its outcome already
    }
    ASSERT_TRUE(r);
  }
  auto run = runText("INSERT INTO " + table + " (id, v) VALUES (1, 1);\nSELECT 2;");
  // The BEGIN error is reported on the first statement although the INSERT itself was not sent;
  // the second is merely marked as not run.
  EXPECT_EQ(states(*run), (std::vector<ResultState>{ResultFailed, ResultNotRun}));
  ASSERT_TRUE(run->Results[0]->Err);
  EXPECT_THAT(run->Results[0]->Err->Message(), StartsWith("BEGIN failed, so nothing ran: "));
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  if (GetParam() == Eng::SQLite) {
    // This transaction was opened by hand behind the model's back, so the test has to end it by
    // hand too.
    ASSERT_TRUE(exec("ROLLBACK"));
  }
}

TEST_P(Runs, PauseOutsideATransaction) {
  // Go on: every row.
  auto run = runText(series(GetParam(), 25000), true, [](RunResult& r) {
    EXPECT_EQ(r.Rows ? r.Rows->Len() : -1, 10000);
    return true;
  });
  auto& r = *run->Results[0];
  EXPECT_EQ(r.State, ResultDone);
  EXPECT_EQ(r.Rows->Len(), 25000);
  EXPECT_FALSE(r.Rows->Truncated());
  EXPECT_FALSE(r.Stopped);
  EXPECT_FALSE(r.InTx);
  EXPECT_EQ(r.Rows->Cell(24999, 0).Text, "25000");
  EXPECT_GT(r.Rows->FirstBatch.count(), 0);

  // Stop: 10,000 rows kept, the statement ends on the server.
  run = runText(series(GetParam(), 25000), true, [](RunResult&) { return false; });
  auto& s = *run->Results[0];
  EXPECT_EQ(s.State, ResultDone) << (s.Err ? s.Err->Message() : "");
  EXPECT_EQ(s.Rows->Len(), 10000);
  EXPECT_TRUE(s.Rows->Truncated());
  EXPECT_TRUE(s.Stopped);
  // The statement was ended before it completed, so there is no command tag. Inside a transaction
  // the rest is drained instead, and PostgreSQL does deliver one.
  EXPECT_EQ(s.Tag, "");
  // The session is usable afterwards.
  run = runText("SELECT 7");
  EXPECT_EQ(run->Results[0]->Rows->Cell(0, 0).Text, "7");
}

// Atomic because the test moves the time forward while tasks of the run may be reading the clock.
std::atomic<int64_t> fakeNow{0};
std::chrono::steady_clock::time_point fakeClock() {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(fakeNow.load()));
}

TEST_P(Runs, TheClockStopsWhilePaused) {
  // A clock that moves only while the run waits at its pause.
  fakeNow = int64_t(1) << 40;
  RunClock = &fakeClock;
  // RunClock is global, so it must be put back even when an ASSERT leaves the test early;
  // otherwise later tests would run on a frozen clock.
  Defer restore([] { RunClock = &std::chrono::steady_clock::now; });
  tab->Editor.SetText(series(GetParam(), 25000));
  auto run = start(true);
  ASSERT_TRUE(run);
  // Waits for the pause without answering it, so that the whole hour added next falls inside the
  // pause. Counted time must stay at 0, both now and after the run has finished.
  ASSERT_TRUE(f.Until([&] { return run->Results[0]->Paused(); }));
  fakeNow += std::chrono::nanoseconds(std::chrono::hours(1)).count();
  EXPECT_EQ(run->Elapsed(RunClock()), std::chrono::nanoseconds(0));
  finish(run);
  EXPECT_EQ(run->Results[0]->State, ResultDone);
  EXPECT_EQ(run->Results[0]->Took, std::chrono::nanoseconds(0));
  EXPECT_EQ(run->Took, std::chrono::nanoseconds(0));
  EXPECT_FALSE(run->pausedSince);
}

TEST_P(Runs, PauseInsideATransactionDrainsAndKeepsItUsable) {
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  // Go on: every row, inside the transaction the run opened.
  auto all = runText(series(GetParam(), 25000), true, [](RunResult&) { return true; });
  EXPECT_EQ(all->Results[0]->State, ResultDone);
  EXPECT_TRUE(all->Results[0]->InTx);
  EXPECT_EQ(all->Results[0]->Rows->Len(), 25000);
  EXPECT_FALSE(all->Results[0]->Rows->Truncated());
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Active);
  bool rolledBack = false;
  // EndTx returns once the rollback has started; its callback arrives through the posted steps.
  // The test must wait for it, since until then the "Work" session is still held.
  ASSERT_TRUE(f.app->Runs().EndTx(oc, false, [&](auto, auto) { rolledBack = true; }));
  ASSERT_TRUE(f.Until([&] { return rolledBack; }));
  EXPECT_FALSE(app::Runs::Of(*oc).txErr);
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Idle);
  // Stop: the rest is read and discarded, so the transaction stays usable.
  auto run = runText(series(GetParam(), 25000), true, [](RunResult&) { return false; });
  auto& s = *run->Results[0];
  EXPECT_EQ(s.State, ResultDone) << (s.Err ? s.Err->Message() : "");
  EXPECT_TRUE(s.InTx);
  EXPECT_EQ(s.Rows->Len(), 10000);
  EXPECT_TRUE(s.Rows->Truncated());
  EXPECT_TRUE(s.Stopped);
  if (GetParam() == Eng::PG) {
    // The tag counts the 25,000 rows the server sent, not the 10,000 kept, because the statement
    // was read to its end.
    EXPECT_EQ(s.Tag, "SELECT 25000");
    EXPECT_EQ(s.Affected, 25000);
  }
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Active);
  // Counting starts anew with each transaction: the SELECT of the rolled-back one is gone and
  // BEGIN itself does not count, so this is 1. The INSERT below raises it to 2, with 1 write.
  EXPECT_EQ(app::Runs::Of(*oc).tx.Statements, 1);
  EXPECT_EQ(app::Runs::Of(*oc).tx.Writes, 0);
  // Still usable inside the transaction: a write counts as one.
  run = runText("INSERT INTO " + table + " (id, v) VALUES (1, 10)");
  EXPECT_EQ(run->Results[0]->State, ResultDone);
  EXPECT_TRUE(run->Results[0]->InTx);
  EXPECT_EQ(app::Runs::Of(*oc).tx.Statements, 2);
  EXPECT_EQ(app::Runs::Of(*oc).tx.Writes, 1);
  EXPECT_EQ(one("SELECT count(*) FROM " + table), "0");  // not committed yet
  bool done = false;
  std::optional<Error> err;
  ASSERT_TRUE(f.app->Runs().EndTx(oc, true, [&](std::chrono::nanoseconds, std::optional<Error> e) {
    done = true;
    err = e;
  }));
  // Must be checked before the posted steps are pumped: the commit holds the session only until
  // its completion is delivered, after which the holder is None again.
  EXPECT_EQ(oc->WorkBusy(), "The transaction is being committed or rolled back.");
  ASSERT_TRUE(f.Until([&] { return done; }));
  EXPECT_FALSE(err) << err->Message();
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Idle);
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  EXPECT_EQ(one("SELECT count(*) FROM " + table), "1");
  EXPECT_FALSE(f.app->Runs().EndTx(oc, true));  // nothing open
}

TEST_P(Runs, TwoHundredThousandRowsAcrossTheStatementsOfARun) {
  // The results of one run share a limit of 200,000 rows. The first takes 150,000, the second gets
  // the remaining 50,000, and the third gets none of its 5 but keeps its column and is marked
  // truncated. The fourth has no rows of its own, so nothing was cut and it is not marked.
  auto run = runText(series(GetParam(), 150000) + ";\n" + series(GetParam(), 150000) + ";\n" + series(GetParam(), 5) +
                     ";\nSELECT 1 WHERE 1 = 0");
  ASSERT_EQ(run->Results.size(), 4u);
  EXPECT_EQ(states(*run), (std::vector<ResultState>{ResultDone, ResultDone, ResultDone, ResultDone}));
  EXPECT_EQ(run->Results[0]->Rows->Len(), 150000);
  EXPECT_FALSE(run->Results[0]->Rows->Truncated());
  EXPECT_EQ(run->Results[1]->Rows->Len(), 50000);
  EXPECT_TRUE(run->Results[1]->Rows->Truncated());
  EXPECT_EQ(run->Results[2]->Rows->Len(), 0);
  EXPECT_TRUE(run->Results[2]->Rows->Truncated());
  EXPECT_EQ(run->Results[2]->Rows->Columns().size(), 1u);
  EXPECT_EQ(run->Results[3]->Rows->Len(), 0);
  EXPECT_FALSE(run->Results[3]->Rows->Truncated());
}

TEST_P(Runs, StatementWithoutRowsGetsItsTagAndNoRows) {
  auto run = runText("INSERT INTO " + table + " (id, v) VALUES (1, 1), (2, 2);\nUPDATE " + table + " SET v = 3");
  EXPECT_EQ(states(*run), (std::vector<ResultState>{ResultDone, ResultDone}));
  // No grid at all, unlike a SELECT that finds nothing, which has a grid of length 0.
  EXPECT_FALSE(run->Results[0]->Rows);
  EXPECT_EQ(run->Results[0]->Affected, 2);
  // The UPDATE changes the value in both rows (1 to 3 and 2 to 3), so the count is 2 whether a
  // server counts matched or changed rows.
  EXPECT_EQ(run->Results[1]->Affected, 2);
  if (GetParam() == Eng::PG) {
    EXPECT_EQ(run->Results[0]->Tag, "INSERT 0 2");
    EXPECT_EQ(run->Results[1]->Command(), "UPDATE");
  }
}

TEST_P(Runs, ExplainRunGivesPlanText) {
  tab->Editor.SetText("SELECT * FROM " + table + " WHERE v = 1");
  // An explain differs from a normal run only in its plan: it goes through the same StartRun. Its
  // output ends up as text in Plan, so the run offers no grid.
  auto p = f.app->Runs().PlanExplain(tab);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE(f.app->Runs().StartRun(*p));
  auto run = tab->run;
  finish(run);
  auto& r = *run->Results[0];
  EXPECT_EQ(r.State, ResultDone) << (r.Err ? r.Err->Message() : "");
  EXPECT_TRUE(r.IsPlan);
  EXPECT_FALSE(r.Plan.empty());
  EXPECT_TRUE(run->Grids().empty());
}

TEST_P(Runs, BrowseRefusesWrites) {
  // The statement goes straight to the "Browse" session, past any planning, so the refusal has to
  // come from the session or its server. The count afterwards shows that no row slipped in.
  auto r = oc->Conn->Browse()->Exec(
      Context::Background(),
      session::Statement{.SQL = "INSERT INTO " + table + " (id, v) VALUES (9, 9)", .Source = querylog::Source::Grid});
  ASSERT_FALSE(r);
  EXPECT_EQ(one("SELECT count(*) FROM " + table), "0");
}

TEST_P(Runs, CancellingTheRootEndsALongStatementAndLeavesNoThread) {
  {
    // The process-wide deadline timer starts on first use and lives on:
    // start it before counting.
    auto [warm, stop] = WithTimeout(Context::Background(), std::chrono::hours(1));
    stop();
  }
  const int before = threadCount();
  {
    auto [root, cancelRoot] = WithCancel(Context::Background());
    // A second app under its own root, so that cancelling does not touch the fixture that TearDown
    // still needs. The enclosing block destroys it before the threads are counted again.
    testutil::AppFixture g(root);
    conn::Profile p = profile;
    if (GetParam() == Eng::SQLite) p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(g.dir, "long.db"));
    auto c = testutil::Connect(*g.app, p);
    ASSERT_TRUE(c);
    auto goc = g.app->Open(c);
    auto gtab = testutil::AddQueryTab(*g.app, *goc, longStatement(GetParam()));
    auto plan = g.app->Runs().PlanRun(gtab, true);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(g.app->Runs().StartRun(*plan));
    auto run = gtab->run;
    // Without this wait the cancel could arrive before the statement is under way, and the test
    // would not measure the interruption of a running one.
    ASSERT_TRUE(g.Until([&] { return run->Results[0]->State == ResultRunning; }));
    const auto t0 = std::chrono::steady_clock::now();
    cancelRoot();
    // Blocks until the app's tasks have ended. On the servers the statement would sleep for 60
    // seconds, so finishing within one second shows that the cancel reached it.
    g.app->Tasks().Wait();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(1))
        << engName(GetParam()) << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The tasks have ended, but the steps they posted still have to run here before the run's
    // final state can be checked.
    g.win.Drain();
    EXPECT_FALSE(run->Running());
    EXPECT_EQ(run->Results[0]->State, ResultFailed);
    ASSERT_TRUE(g.app->Close(Context::Background()));
    EXPECT_EQ(g.app->Running(), 0u);
  }
  // glibc's resolver helpers may still be winding down: let them, bounded.
  int after = threadCount();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       after > before && std::chrono::steady_clock::now() < until; after = threadCount())
    std::this_thread::yield();
  // Not an equality, because threads of the outer fixture may also have ended in the meantime.
  EXPECT_LE(after, before) << threadNames();
}

TEST_P(Runs, CancelWhilePausedEndsTheRun) {
  tab->Editor.SetText(series(GetParam(), 25000) + ";\nSELECT 2");
  auto run = start(true);
  ASSERT_TRUE(run);
  ASSERT_TRUE(f.Until([&] { return run->Results[0]->Paused(); }));
  // While the run holds "Work", planning, starting and ending refuse.
  auto p = f.app->Runs().PlanRun(tab, true);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "A statement is running: Ctrl+. cancels it.");
  // A copy of the plan already running gets past PlanRun, showing that StartRun makes its own
  // check of who holds the session.
  RunPlan again = run->plan;
  EXPECT_FALSE(f.app->Runs().StartRun(again));
  // Nobody answers the pause here, so the cancel itself has to wake the waiting statement. The
  // 10,000 rows already read stay in the grid although the result counts as failed.
  run->Cancel();
  ASSERT_TRUE(f.Until([&] { return !run->Running(); }));
  auto& r = *run->Results[0];
  EXPECT_FALSE(r.Paused());
  EXPECT_EQ(r.State, ResultFailed);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(*r.Err, ErrCanceled)) << r.Err->Message();
  EXPECT_EQ(r.Rows->Len(), 10000);
  EXPECT_EQ(run->Results[1]->State, ResultNotRun);
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  auto next = runText("SELECT 3");
  EXPECT_EQ(next->Results[0]->State, ResultDone);
}

TEST_P(Runs, AReplacedConnectionGetsNoTransactionBookkeeping) {
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  tab->Editor.SetText("INSERT INTO " + table + " (id, v) VALUES (1, 1)");
  auto run = start(true);
  ASSERT_TRUE(run);
  // A reconnect replaces the connection before the run's steps arrive.
  auto old = oc->Conn;
  auto fresh = testutil::Connect(*f.app, profile);
  ASSERT_TRUE(fresh);
  oc->Conn = fresh;
  oc->resetWork();
  ASSERT_TRUE(f.Until([&] { return !run->Running(); }));
  EXPECT_EQ(run->Results[0]->State, ResultDone);
  // The INSERT is reported as done, but the transaction it left open belongs to the old session.
  // Recording it here would make the fresh connection appear to be inside a transaction.
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Idle);
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  EXPECT_EQ(old->Work()->TxStatus(), driver::TxStatus::Active);  // the old session's own transaction
  // Has to happen before TearDown: the uncommitted INSERT holds locks that would get in the way of
  // dropping the table over the new connection.
  ASSERT_TRUE(old->Close());
}

INSTANTIATE_TEST_SUITE_P(Engines, Runs, ::testing::Values(Eng::PG, Eng::Maria, Eng::SQLite),
                         [](const auto& info) { return engName(info.param); });

// ---- PostgreSQL only ----

TEST(PostgresRuns, FailedTransactionCommitRollsBack) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  auto c = testutil::Connect(*f.app, PgProfile());
  ASSERT_TRUE(c);
  auto oc = f.app->Open(c);
  // Division by zero is an error in PostgreSQL and aborts the open transaction. SQLite and MariaDB
  // answer such a SELECT with NULL, so they could not produce this state.
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT 1 / 0");
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  auto p = f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(f.app->Runs().StartRun(*p));
  ASSERT_TRUE(f.Until([&] { return !tab->run->Running(); }));
  EXPECT_EQ(tab->run->Results[0]->State, ResultFailed);
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Failed);
  EXPECT_EQ(oc->Pending().Tx, driver::TxStatus::Failed);
  // COMMIT of a failed transaction is refused; the model offers ROLLBACK.
  EXPECT_FALSE(f.app->Runs().EndTx(oc, true));
  // Were the model to miss the failure, the server's answer still tells.
  app::Runs::Of(*oc).tx.Status = driver::TxStatus::Active;
  bool done = false;
  // PostgreSQL does not answer COMMIT of an aborted transaction with an error but reports a
  // ROLLBACK, so success of the command alone would wrongly pass for a commit.
  ASSERT_TRUE(f.app->Runs().EndTx(oc, true, [&](auto, auto) { done = true; }));
  ASSERT_TRUE(f.Until([&] { return done; }));
  ASSERT_TRUE(app::Runs::Of(*oc).txErr);
  EXPECT_EQ(app::Runs::Of(*oc).txErr->Message(), "the transaction had failed, so COMMIT rolled it back: nothing was written");
  EXPECT_EQ(app::Runs::Of(*oc).tx.Status, driver::TxStatus::Idle);
}

TEST(PostgresRuns, WorkFailingAfterBrowseClosesBrowseAndTheTransport) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  auto admin = testutil::Connect(*f.app, PgProfile());
  ASSERT_TRUE(admin);
  const std::string role = "bx_limited_" + std::to_string(::getpid());
  // An ASSERT inside the lambda leaves only the lambda; the test records the failure and goes on.
  auto exec = [&](const std::string& sql) {
    auto r = admin->Work()->Exec(Context::Background(),
                                 session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  };
  exec("DROP ROLE IF EXISTS " + role);
  // With a limit of one connection, "Browse" takes the only slot and opening "Work" is refused by
  // the server, which is a failure halfway through connecting.
  exec("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 1 PASSWORD 'pw-limited'");
  auto p = PgProfile();
  p.User = role;
  p.Password = Secret("pw-limited");
  // A direct transport that counts its closes.
  struct Counted final : transport::Transport {
    transport::Direct d;
    std::atomic<int> closes{0};
    bexlune::Status Start(const Context& ctx) override { return d.Start(ctx); }
    transport::TransportStatus Status() override { return d.Status(); }
    bexlune::Status Close() override {
      ++closes;
      return d.Close();
    }
    Result<transport::Conn> DialContext(const Context& ctx, std::string_view n, std::string_view a) override {
      return d.DialContext(ctx, n, a);
    }
  };
  auto tr = std::make_shared<Counted>();
  ConnectOptions o;
  o.Tasks = &f.app->Tasks();
  // Hands out the instance the test also holds, so the counter can still be read after the failed
  // connect has dropped its own reference.
  o.NewTransport = [tr](const conn::Profile&, const transport::Options&) {
    return Result<std::shared_ptr<transport::Transport>>(tr);
  };
  auto c = Connection::ConnectWith(Context::Background(), f.app->Log(), p, o);
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Message(), HasSubstr("too many connections for role"));
  // Exactly one: 0 would be a leaked transport, 2 a clean-up that ran twice.
  EXPECT_EQ(tr->closes.load(), 1);
  // The "Browse" session that did open is gone again: no backend of the
  // role is left. (The server ends a backend after its client left; each
  // query is one round trip, no sleeping.)
  std::string left;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto q = admin->Browse()->Query(
        Context::Background(),
        session::Statement{.SQL = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role + "'",
                           .Source = querylog::Source::Internal});
    ASSERT_TRUE(q);
    left = (*(*q)->Next(Context::Background(), 1))[0][0].Text;
    (void)(*q)->Close();  // clean-up: the test has its outcome already
    if (left == "0") break;
  }
  EXPECT_EQ(left, "0");
  exec("DROP ROLE " + role);
  (void)admin->Close();  // clean-up: the test has its outcome already
}

// ---- one SSH link shared by two databases of a profile ----

TEST(SharedTransport, TwoDatabasesShareOneSSHLinkUntilTheLastCloses) {
  BEXLUNE_REQUIRE_SERVER(SSH);
  const auto sshServers = ::bexlune::testing::Servers().SSH;
  const std::string host = sshServers.Host;
  const std::string user = sshServers.User;
  const std::string key = sshServers.Key;
  const std::string known = sshServers.KnownHosts;
  BEXLUNE_REQUIRE_SERVER(Postgres);
  testutil::AppFixture f;
  auto p = PgProfile();
  // The address is dialled from the far end of the tunnel, so loopback means the SSH host and not
  // the machine running the test.
  p.Host = "127.0.0.1";
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = host;
  p.Transport.SSH.Port = sshServers.Port1;
  p.Transport.SSH.User = user;
  p.Transport.SSH.Auth = conn::SSHAuthKey;
  p.Transport.SSH.KeyFile = key;
  ConnectOptions o;
  o.Tasks = &f.app->Tasks();
  // Explicit values for config files, known hosts, agent and home keep the developer's own SSH
  // setup out of the test; only the key and host list of the test server count.
  o.TransportOptions.SSH.ConfigFiles = std::vector<std::string>{};
  o.TransportOptions.SSH.KnownHosts = std::vector<std::string>{known};
  o.TransportOptions.SSH.AgentSocket = f.dir.Path() + "/no-agent";
  o.TransportOptions.SSH.Home = f.dir.Path();
  using testutil::Events;
  auto events = std::make_shared<Events>();
  o.Diag = events;
  auto first = Connection::ConnectWith(Context::Background(), f.app->Log(), p, o);
  ASSERT_TRUE(first) << first.error().Message();
  {
    std::lock_guard lk(events->mu);
    ASSERT_FALSE(events->events.empty());
    EXPECT_EQ(events->events[0].Kind, diag::EventKind::Transport);
    EXPECT_THAT(events->events[0].Text, StartsWith("SSH tunnel up"));
  }
  auto second = (*first)->OpenDatabase(Context::Background(), "postgres", ConnKey(p.ID, "postgres"));
  ASSERT_TRUE(second) << second.error().Message();
  auto shared = (*first)->Shared();
  // The second database must reuse the very same link object, raising its count to 2, instead of
  // building another tunnel.
  EXPECT_EQ(shared, (*second)->Shared());
  EXPECT_EQ(shared->Refs(), 2);
  // A local port on the shared link (as a zidizud connection would open it).
  auto fwd = transport::ListenForward(*shared->tr, p.Addr());
  ASSERT_TRUE(fwd);
  const int fwdPort = (*fwd)->Port();
  // The link now owns the forward, so the port lives as long as the link and not as long as the
  // connection that asked for it. The port number has to be read before this move.
  shared->fwd = std::move(*fwd);
  auto portOpen = [&] {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fwdPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  };
  ASSERT_TRUE(portOpen());

  ASSERT_TRUE((*first)->Close());
  // Closing one holder gives back one reference. Tunnel, second connection and forwarded port must
  // keep working.
  EXPECT_EQ(shared->Refs(), 1);
  EXPECT_EQ(shared->tr->Status().State, transport::State::Up);
  auto q = (*second)->Work()->Exec(Context::Background(),
                                   session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor});
  EXPECT_TRUE(q) << q.error().Message();
  EXPECT_TRUE(portOpen());
  auto again = (*first)->OpenDatabase(Context::Background(), "postgres", "x");  // a closed holder may still open
  ASSERT_TRUE(again) << again.error().Message();
  // Gives back the reference this third connection took, so that the next Close is really the last
  // one.
  ASSERT_TRUE((*again)->Close());

  ASSERT_TRUE((*second)->Close());
  // At 0 the link is torn down together with its forward, and connecting to the old port fails.
  EXPECT_EQ(shared->Refs(), 0);
  EXPECT_FALSE(shared->fwd);
  EXPECT_FALSE(portOpen());
  EXPECT_NE(shared->tr->Status().State, transport::State::Up);
  // Opening from a closed connection worked above because another holder kept the link up. With no
  // reference left it is refused.
  auto late = (*second)->OpenDatabase(Context::Background(), "postgres", "y");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "the connection is closed");
}

TEST(Connection, SQLiteOpensNoOtherDatabase) {
  testutil::AppFixture f;
  auto c = testutil::Connect(*f.app, testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db")));
  ASSERT_TRUE(c);
  auto o = c->OpenDatabase(Context::Background(), "other", "x");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Message(), "a SQLite connection opens no other database beside it");
  auto port = c->OpenLocalPort();
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().Message(), "only a zidizud connection can be opened on a local port");
  EXPECT_EQ(c->Database(), "a.db");
  auto ai = c->aiSession(Context::Background());
  ASSERT_TRUE(ai);
  // Asking twice must give the same session, so it is kept for reuse and not opened per call.
  EXPECT_EQ(*ai, *c->aiSession(Context::Background()));
  ASSERT_TRUE(c->Close());
  // The session handed out earlier must not be returned once the connection is closed; the caller
  // gets an error instead.
  auto late = c->aiSession(Context::Background());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "the connection is closed");
}

}  // namespace
}  // namespace bexlune::app
