/*
 * Tests what is kept of a query tab's last run and how it comes back. The Kept tests call
 * snapshotOf and restoredRun directly on runs put together by result and runOf. The KeptOnTheApp
 * tests write a snapshot into the store of an app fixture, add a connection and a tab with the
 * matching key, and activate the tab, which starts the background read. Where deletion is tested,
 * the app is closed first and the store opened again, so that the saver's work is finished before
 * the snapshots are counted.
 */
#include "app/runs/kept.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_test_util.h"
#include "app/number_rows_test.h"
#include "app/runs/runs.h"
#include "store/test_helpers.h"

namespace bexlune::app {
namespace {

using namespace std::chrono;
using testutil::AppFixture;

// A finished SELECT whose cells hold cellBytes times "x". In the second column every odd row is
// NULL, so row 1 has both kinds of cell. Took is n milliseconds, which lets the tests tell results
// apart and check sums.
std::shared_ptr<RunResult> result(int n, int rows, size_t cellBytes = 1, int cols = 2) {
  auto r = std::make_shared<RunResult>();
  r->N = n;
  r->SQL = "select " + std::to_string(n);
  r->Verb = "SELECT";
  r->Tag = "SELECT " + std::to_string(rows);
  r->State = ResultDone;
  r->Took = milliseconds(n);
  std::vector<driver::Column> cs;
  for (int c = 0; c < cols; ++c) cs.push_back({.Name = "c" + std::to_string(c), .DBType = "text", .Kind = driver::Kind::Text});
  std::vector<driver::Row> rs;
  for (int i = 0; i < rows; ++i) {
    driver::Row row;
    for (int c = 0; c < cols; ++c) row.push_back(c == 1 && i % 2 ? driver::Cell{true, ""} : driver::Cell{false, std::string(cellBytes, 'x')});
    rs.push_back(std::move(row));
  }
  r->Rows = Rows::NewRows(std::move(cs), std::move(rs));
  return r;
}

// The run has neither a start time nor a running mark, so it counts as finished.
app::Run runOf(std::vector<std::shared_ptr<RunResult>> rs) {
  app::Run run;
  run.Results = std::move(rs);
  return run;
}

// Covers each limit by itself: number of results, number of rows, and bytes of text.
TEST(Kept, SnapshotLimits) {
  auto at = system_clock::now();
  // One result more than KeptResults, among them one with columns but no rows, which is kept like
  // the others.
  app::Run four = runOf({result(1, 3), result(2, 1), result(3, 0), result(4, 5)});
  auto s = snapshotOf(&four, at);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Dropped, 1);
  ASSERT_EQ(s->Results.size(), 3u);
  EXPECT_EQ(s->SavedAt, at);
  const store::SavedResult& first = s->Results[0];
  EXPECT_EQ(first.N, 1);
  EXPECT_EQ(first.SQL, "select 1");
  // Took is saved in nanoseconds, so 1 ms becomes 1000000.
  EXPECT_EQ(first.Took, 1000000);
  EXPECT_EQ(first.Columns.size(), 2u);
  EXPECT_EQ(first.Columns[0], (store::SavedColumn{"c0", "text", static_cast<int>(driver::Kind::Text)}));
  EXPECT_EQ(first.RowCount, 3);
  ASSERT_EQ(first.Rows.size(), 3u);
  // Row 1 is odd, so its second cell is NULL and its first is not; the two must stay distinct in
  // the snapshot.
  EXPECT_EQ(first.Rows[1][1], std::nullopt);
  EXPECT_EQ(first.Rows[1][0], std::optional<std::string>("x"));

  app::Run big = runOf({result(1, 2000)});
  s = snapshotOf(&big, at);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Results[0].Rows.size(), 500u);
  // RowCount still tells the full size, although only 500 rows were kept.
  EXPECT_EQ(s->Results[0].RowCount, 2000);

  // 1 MiB of cell text per result: the row that passes it and all after go.
  app::Run wide = runOf({result(1, 10, 200 * 1024, 1)});
  s = snapshotOf(&wide, at);
  ASSERT_TRUE(s);
  // Each row has 204800 bytes. Five make 1024000, which is within 1048576; the sixth would make
  // 1228800.
  EXPECT_EQ(s->Results[0].Rows.size(), 5u);
  app::Run huge = runOf({result(1, 3, 2 << 20, 1)});
  s = snapshotOf(&huge, at);
  ASSERT_TRUE(s);
  // The first row alone has 2 MiB, so no row is kept, but the columns and the row count are.
  EXPECT_TRUE(s->Results[0].Rows.empty());
  EXPECT_EQ(s->Results[0].Columns.size(), 1u);
  EXPECT_EQ(s->Results[0].RowCount, 3);

  // A result without rows keeps no columns.
  auto write = result(1, 0);
  write->Rows.reset();
  write->Affected = 7;
  write->Writes = true;
  app::Run w = runOf({write});
  s = snapshotOf(&w, at);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Results[0].Columns.empty());
  EXPECT_EQ(s->Results[0].RowCount, 0);
  EXPECT_EQ(s->Results[0].Affected, 7);
}

// Runs the same write inside and outside a transaction, so that a mark lost or wrongly set on the
// way through the store shows up.
TEST(Kept, AWriteInATransactionStaysMarkedAfterARestart) {
  auto at = system_clock::now();
  for (bool inTx : {false, true}) {
    auto write = result(1, 0);
    // Without Rows the result looks like that of a statement which returns none.
    write->Rows.reset();
    write->Verb = "UPDATE";
    write->Affected = 3;
    write->Writes = true;
    write->InTx = inTx;
    app::Run w = runOf({write});
    auto s = snapshotOf(&w, at);
    ASSERT_TRUE(s);
    // Through the store's text, as a restart reads it.
    auto back = store::DecodeResultSnapshot(store::EncodeResultSnapshot(*s));
    ASSERT_TRUE(back) << back.error().Message();
    auto run = restoredRun(at, 0, back->Results);
    ASSERT_EQ(run->Results.size(), 1u);
    EXPECT_EQ(run->Results[0]->InTx, inTx);
    EXPECT_EQ(run->Results[0]->Affected, 3);
  }
}

// Every run here differs from one that is kept in a single point, so each refusal can be traced to
// its own condition.
TEST(Kept, RunsThatAreNotKept) {
  auto at = system_clock::now();
  EXPECT_FALSE(snapshotOf(nullptr, at));
  app::Run none;
  EXPECT_FALSE(snapshotOf(&none, at));
  app::Run running = runOf({result(1, 1)});
  running.running = true;
  EXPECT_FALSE(snapshotOf(&running, at));
  app::Run explain = runOf({result(1, 1)});
  explain.Explain = true;
  EXPECT_FALSE(snapshotOf(&explain, at));
  auto failed = result(2, 0);
  failed->State = ResultFailed;
  failed->Err = Error("boom");
  // The failed result stands second, after a good one: one bad result is enough to refuse the
  // whole run.
  app::Run second = runOf({result(1, 1), failed});
  EXPECT_FALSE(snapshotOf(&second, at));
  auto plan = result(1, 1);
  plan->IsPlan = true;
  app::Run planRun = runOf({plan});
  EXPECT_FALSE(snapshotOf(&planRun, at));
  auto notRun = result(2, 1);
  // A statement that was never reached also makes the run unfit to keep.
  notRun->State = ResultNotRun;
  app::Run stopped = runOf({result(1, 1), notRun});
  EXPECT_FALSE(snapshotOf(&stopped, at));
}

// The first result is over the row limit and the second is not, so the test sees a cut result and
// a whole one side by side.
TEST(Kept, RestoredRun) {
  auto at = system_clock::now() - hours(3);
  app::Run big = runOf({result(1, 2000), result(2, 2)});
  auto s = snapshotOf(&big, at);
  ASSERT_TRUE(s);
  // The dropped count is passed separately from the results; 4 is not what this snapshot has,
  // which shows that the argument itself is taken over.
  auto run = restoredRun(s->SavedAt, 4, s->Results);
  ASSERT_TRUE(run->Restored);
  EXPECT_EQ(run->Restored->At, at);
  EXPECT_EQ(run->Restored->Dropped, 4);
  EXPECT_EQ(run->Restored->Cuts, (std::vector<Cut>{{1, 500, 2000}}));
  EXPECT_EQ(run->Started, at);
  EXPECT_FALSE(run->Running());
  // The sum of both results, 1 ms and 2 ms.
  EXPECT_EQ(run->Took, milliseconds(3));
  ASSERT_EQ(run->Results.size(), 2u);
  const RunResult& r = *run->Results[0];
  EXPECT_EQ(r.State, ResultDone);
  EXPECT_EQ(r.ErrPos, -1);
  EXPECT_EQ(r.RowsOf, 2000);
  ASSERT_TRUE(r.Rows);
  EXPECT_EQ(r.Rows->Len(), 500);
  EXPECT_TRUE(r.Rows->Columns()[0].Nullable);
  EXPECT_TRUE(r.Rows->View(1, 1).Null);
  EXPECT_EQ(r.Rows->View(1, 0).Text, "x");
  // 0 means that nothing was cut; only a shortened result gets its former size here.
  EXPECT_EQ(run->Results[1]->RowsOf, 0);

  // A short saved row reads NULL for the cells it lacks.
  store::SavedResult shortRow{.N = 1, .Columns = {{"a", "int", 1}, {"b", "int", 1}}, .Rows = {{"1"}}, .RowCount = 1};
  auto back = restoredRun(at, 0, {shortRow});
  EXPECT_TRUE(back->Results[0]->Rows->View(0, 1).Null);
  EXPECT_TRUE(back->Restored->Cuts.empty());
}

// The environment decides whether the connection is guarded; the empty default leaves results to
// be kept.
conn::Profile profile(std::string id, std::string env = "") {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = "Shop";
  p.Engine = conn::EnginePostgres;
  p.Env = env;
  return p;
}

// A restored query tab whose kept result is read when it is first shown.
std::shared_ptr<Tab> restoredTab(App& app, OpenConn& oc, std::string key) {
  auto t = app.queryTab(oc.Profile.Engine, "Query 1", "select 1");
  t->key = std::move(key);
  app::Runs::Of(*t).resultLoaded = false;
  oc.Tabs.push_back(t);
  return t;
}

// The whole way back: a snapshot in the store, a tab with the same key, and the run in the tab
// after activation.
TEST(KeptOnTheApp, ShownAgainAfterARestart) {
  AppFixture f;
  store::testutil::AddProfile(f.app->Store(), "p1");
  app::Run big = runOf({result(1, 2000)});
  auto saved = snapshotOf(&big, system_clock::now());
  ASSERT_TRUE(f.app->Store().SaveResultSnapshot(Context::Background(), {"p1", "k1"}, *saved));
  auto oc = f.app->AddIdle(profile("p1"));
  auto tab = restoredTab(*f.app, *oc, "k1");
  f.app->SetActiveTab(0);
  // The read runs in the background and its result is set later, so the test has to wait for the
  // run to appear.
  ASSERT_TRUE(f.Until([&] { return tab->run != nullptr; }));
  ASSERT_TRUE(tab->run->Restored);
  EXPECT_EQ(tab->run->Results[0]->RowsOf, 2000);
  EXPECT_EQ(tab->run->Restored->Cuts.size(), 1u);
}

// Guards the second check in wantResult, made when the read comes back: the user's own run must
// not be replaced by the stored one.
TEST(KeptOnTheApp, AKeptResultReadAfterANewRunStartedIsDropped) {
  AppFixture f;
  store::testutil::AddProfile(f.app->Store(), "p1");
  app::Run one = runOf({result(1, 1)});
  ASSERT_TRUE(f.app->Store().SaveResultSnapshot(Context::Background(), {"p1", "k1"}, *snapshotOf(&one, {})));
  auto oc = f.app->AddIdle(profile("p1"));
  auto tab = restoredTab(*f.app, *oc, "k1");
  f.app->SetActiveTab(0);  // the read of the kept result starts
  ASSERT_TRUE(app::Runs::Of(*tab).resultLoaded);
  // The user runs the tab before the read comes back.
  auto mine = std::make_shared<app::Run>();
  tab->run = mine;
  // First waits for the read to end, then runs what it posted to the window. Without both steps
  // the comparison below would hold merely because the late result had not arrived yet.
  f.app->WaitRegistered();
  f.win.Drain();
  // Compares the pointers, so a restored run with equal content would fail too.
  EXPECT_EQ(tab->run, mine);
}

// A snapshot is put into the store beforehand, as if the connection had not been a production one
// when it was saved.
TEST(KeptOnTheApp, ProductionNeverKeepsAndForgetsWhatWasKept) {
  AppFixture f;
  store::testutil::AddProfile(f.app->Store(), "p1");
  app::Run one = runOf({result(1, 1)});
  ASSERT_TRUE(f.app->Store().SaveResultSnapshot(Context::Background(), {"p1", "k1"}, *snapshotOf(&one, {})));
  auto oc = f.app->AddIdle(profile("p1", "production"));
  auto tab = restoredTab(*f.app, *oc, "k1");
  f.app->SetActiveTab(0);
  // The attempt counts as made although nothing was read, so the tab does not try again.
  EXPECT_TRUE(app::Runs::Of(*tab).resultLoaded);
  EXPECT_FALSE(tab->run);
  std::string path = f.dir.Path();
  f.app.reset();  // closes: the saver deletes the kept result
  auto st = store::Store::Open(Context::Background(), path + "/bexlune.db");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->CountResultSnapshots(Context::Background()), 0);
}

// No connection or tab is opened here: changing the setting alone has to remove the stored
// results.
TEST(KeptOnTheApp, TurningRememberResultsOffForgetsAll) {
  AppFixture f;
  store::testutil::AddProfile(f.app->Store(), "p1");
  app::Run one = runOf({result(1, 1)});
  ASSERT_TRUE(f.app->Store().SaveResultSnapshot(Context::Background(), {"p1", "k1"}, *snapshotOf(&one, {})));
  Settings s = f.app->Settings();
  s.RememberResults = false;
  f.app->SetSettings(s);
  std::string path = f.dir.Path();
  f.app.reset();
  auto st = store::Store::Open(Context::Background(), path + "/bexlune.db");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->CountResultSnapshots(Context::Background()), 0);
  // The settings were saved, off stays off at the next start.
  auto loaded = LoadSettings(Context::Background(), *st);
  EXPECT_FALSE(loaded.Value.RememberResults);
}

// SQLite's numbers kept as their values are kept for the next session as
// their text.
TEST(Kept, SQLiteNumbersKeptAsTheirText) {
  testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  // Wraps given rows in an otherwise identical run, so that the two snapshots can differ only
  // through the rows.
  auto of = [](std::shared_ptr<Rows> rows) {
    auto r = result(1, 0);
    r->Rows = std::move(rows);
    return runOf({r});
  };
  const auto at = system_clock::now();
  app::Run kept = of(n.kept), asText = of(n.asText);
  auto got = snapshotOf(&kept, at), want = snapshotOf(&asText, at);
  ASSERT_TRUE(got && want);
  ASSERT_EQ(got->Results.size(), 1u);
  // Both forms of the same numbers have to give the same saved cells, so a restored tab shows the
  // same whichever form the rows had.
  EXPECT_EQ(got->Results[0].Rows, want->Results[0].Rows);
  ASSERT_GT(got->Results[0].Rows.size(), 6u);
  // The smallest 64-bit integer has to come out with all its digits, and infinity as the word
  // "Inf".
  EXPECT_EQ(got->Results[0].Rows[6][0], std::optional<std::string>("-9223372036854775808"));
  EXPECT_EQ(got->Results[0].Rows[17][0], std::optional<std::string>("Inf"));
}

}  // namespace
}  // namespace bexlune::app
