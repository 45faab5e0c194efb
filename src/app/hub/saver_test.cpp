/*
 * Runs a Saver against a store that records its calls and a clock moved by hand, and in the last
 * test against a real store. The tests step the saver's task by the number of waits in which it
 * has blocked: reaching the next number proves that the write before it is done. A wait whose
 * condition already holds is not counted, so a round with a change pending adds one wait, the rest
 * after its write, and not two. The fake time moves only through Advance, which wakes the task to
 * look at the clock again.
 */
#include "app/hub/saver.h"

#include <gtest/gtest.h>

#include <atomic>

#include "store/test_helpers.h"
#include "testing/process.h"

namespace bexlune::app {
namespace {

using namespace std::chrono;

// A clock moved by hand. It counts the waits in which the saver blocks, so a
// test can wait for the saver to be idle before it looks.
class FakeClock final : public SaverClock {
 public:
  Clock::time_point Now() override {
    std::lock_guard g(mu_);
    return now_;
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Clock::time_point deadline,
                 const std::function<bool()>& pred) override {
    {
      std::lock_guard g(mu_);
      cv_ = &cv;
      waitMu_ = lk.mutex();
    }
    if (pred()) return;
    {
      std::lock_guard g(mu_);
      // Counted while lk is still held, so a test that sees the new count and then locks the
      // saver's mutex gets it only once cv.wait has released it.
      ++entered_;
      changed_.notify_all();
    }
    while (!pred() && Now() < deadline) cv.wait(lk);
  }
  void Advance(nanoseconds d) {
    std::mutex* m;
    std::condition_variable* cv;
    {
      std::lock_guard g(mu_);
      // Both are null until the saver's first wait, so AwaitEntered(1) has to come before any
      // Advance.
      m = waitMu_;
      cv = cv_;
    }
    // Holding the saver's mutex keeps the time from moving between the task's check of the
    // deadline and its wait; otherwise the notification could fall in that gap and be lost.
    std::unique_lock held(*m);
    {
      std::lock_guard g(mu_);
      now_ += d;
    }
    cv->notify_all();
  }
  // Waits until the saver has blocked n times.
  void AwaitEntered(int n) {
    std::unique_lock g(mu_);
    changed_.wait(g, [&] { return entered_ >= n; });
  }
  int Entered() {
    std::lock_guard g(mu_);
    return entered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Clock::time_point now_{};
  int entered_ = 0;
  std::mutex* waitMu_ = nullptr;
  std::condition_variable* cv_ = nullptr;
};

// A store that records what it was asked, and fails on demand.
class FakeStore final : public SaverStore {
 public:
  Status SaveWorkspace(const Context&, const std::vector<store::WorkspaceConn>& conns) override {
    std::lock_guard g(mu);
    // A failed save is recorded in neither workspaces nor ops, so Writes() counts successes only.
    if (fail) return Fail("store: disk full");
    workspaces.push_back(conns);
    ops.push_back("workspace");
    return Ok();
  }
  Status SaveResultSnapshot(const Context&, const store::ResultKey& k, const store::ResultSnapshot&) override {
    std::lock_guard g(mu);
    ops.push_back("keep " + k.ProfileID + "/" + k.TabKey);
    return Ok();
  }
  Status DeleteResultSnapshot(const Context&, const store::ResultKey& k) override {
    std::lock_guard g(mu);
    ops.push_back("drop " + k.ProfileID + "/" + k.TabKey);
    return Ok();
  }
  Status DeleteResultSnapshotsOf(const Context&, const std::string& p) override {
    std::lock_guard g(mu);
    ops.push_back("forget " + p);
    return Ok();
  }
  Status DeleteAllResultSnapshots(const Context&) override {
    std::lock_guard g(mu);
    ops.push_back("forget all");
    return Ok();
  }
  std::vector<std::string> Ops() {
    std::lock_guard g(mu);
    return ops;
  }
  size_t Writes() {
    std::lock_guard g(mu);
    return workspaces.size();
  }
  std::string LastTitle() {
    std::lock_guard g(mu);
    return workspaces.back().at(0).Tabs.at(0).Title;
  }

  std::mutex mu;
  bool fail = false;
  std::vector<std::vector<store::WorkspaceConn>> workspaces;
  std::vector<std::string> ops;
};

WorkspaceSnapshot snap(const std::string& title, const std::string& text = "select 1") {
  SnapshotConn c;
  c.ProfileID = "p1";
  c.Active = true;
  c.ActiveTab = 0;
  SnapshotTab t;
  t.Tab.Kind = "query";
  t.Tab.Title = title;
  t.Text = std::make_shared<const std::string>(text);
  c.Tabs.push_back(t);
  return {c};
}

struct Rig {
  FakeClock clock;
  std::shared_ptr<FakeStore> st = std::make_shared<FakeStore>();
  std::mutex mu;
  std::vector<std::optional<Error>> told;
  // Declared last and so destroyed first: its destructor ends the task while the clock, the store
  // and told still exist.
  std::unique_ptr<Saver> saver;

  explicit Rig(std::function<void()> wantsSnapshot = nullptr) {
    Saver::Options o;
    o.Interval = seconds(2);
    o.Clock = &clock;
    o.WantsSnapshot = std::move(wantsSnapshot);
    o.OnErr = [this](std::optional<Error> e) {
      std::lock_guard g(mu);
      told.push_back(e);
    };
    saver = std::make_unique<Saver>(st, o);
    clock.AwaitEntered(1);  // waiting for the first change
  }
};

TEST(Saver, AtMostOneWritePerIntervalAndTheLastSnapshotWins) {
  Rig r;
  r.saver->save(snap("first"));
  r.clock.AwaitEntered(2);  // wrote, now in the interval
  EXPECT_EQ(r.st->Writes(), 1u);
  // All ten come within the interval and each replaces the one pending, so 1 s later nothing is
  // written and at 2 s only save 10 is.
  for (int i = 1; i <= 10; ++i) r.saver->save(snap("save " + std::to_string(i)));
  r.clock.Advance(seconds(1));
  EXPECT_EQ(r.st->Writes(), 1u);
  EXPECT_EQ(r.clock.Entered(), 2);  // still in the same wait
  r.clock.Advance(seconds(1));
  // wake_ is already set, so the idle wait passes uncounted and wait 3 is the rest after the
  // second write.
  r.clock.AwaitEntered(3);  // the second write is done
  EXPECT_EQ(r.st->Writes(), 2u);
  EXPECT_EQ(r.st->LastTitle(), "save 10");
  r.clock.Advance(seconds(2));
  r.clock.AwaitEntered(4);  // idle again: nothing more to write
  EXPECT_EQ(r.st->Writes(), 2u);
  EXPECT_TRUE(r.saver->close());
  EXPECT_EQ(r.st->Writes(), 2u);
}

// Changes within the interval after a write take no snapshot: one is owed,
// and asked for once when the wait ends; it is then written at once.
TEST(Saver, ChangesWithinTheIntervalOweOneSnapshotAskedForWhenTheWaitEnds) {
  std::atomic<int> asked{0};
  Rig r([&] { asked++; });
  EXPECT_FALSE(r.saver->owe());  // idle: a snapshot now is written now
  r.saver->save(snap("first"));
  r.clock.AwaitEntered(2);  // wrote, now in the interval
  // Ten calls set the same flag, so the end of the wait asks once.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(r.saver->owe());
  r.clock.Advance(seconds(1));
  EXPECT_EQ(asked, 0);
  r.clock.Advance(seconds(1));
  r.clock.AwaitEntered(3);  // the wait ended and asked; waiting for the snapshot
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.st->Writes(), 1u);
  EXPECT_FALSE(r.saver->owe());
  r.saver->save(snap("latest"));
  r.clock.AwaitEntered(4);
  EXPECT_EQ(r.st->Writes(), 2u);
  EXPECT_EQ(r.st->LastTitle(), "latest");
  // Nothing owed in that interval: its end asks for nothing.
  r.clock.Advance(seconds(2));
  r.clock.AwaitEntered(5);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(r.saver->close());
}

TEST(Saver, ForgettingAllCutsTheWaitShort) {
  Rig r;
  r.saver->save(snap("first"));
  r.clock.AwaitEntered(2);
  // Still pending when the forget comes, so it is dropped and no keep p1/t1 shows up in the calls.
  r.saver->keepResult("p1", "t1", store::ResultSnapshot{});
  r.saver->forgetAllResults();
  r.clock.AwaitEntered(3);  // written at once, the clock never moved
  EXPECT_EQ(r.st->Ops(), (std::vector<std::string>{"workspace", "forget all"}));
  // A result kept after the forget is written after it.
  r.saver->forgetAllResults();
  // The task may write the forget before this call or take both in one round; deletions go first
  // in a round, so the order is the same.
  r.saver->keepResult("p1", "t2", store::ResultSnapshot{});
  EXPECT_TRUE(r.saver->close());
  EXPECT_EQ(r.st->Ops(), (std::vector<std::string>{"workspace", "forget all", "forget all", "keep p1/t2"}));
}

TEST(Saver, ForgetAndKeepInEitherOrder) {
  {
    Rig r;
    r.saver->save(snap("a"));
    r.clock.AwaitEntered(2);
    r.saver->keepResult("p1", "t1", store::ResultSnapshot{});
    r.saver->keepResult("p2", "t9", std::nullopt);
    r.saver->forgetResultsOf("p1");
    EXPECT_TRUE(r.saver->close());
    // p1/t1 is dropped before it was written, while p2/t9 stays and goes after the forget although
    // it was handed over earlier.
    EXPECT_EQ(r.st->Ops(), (std::vector<std::string>{"workspace", "forget p1", "drop p2/t9"}));
  }
  {
    Rig r;
    r.saver->save(snap("a"));
    r.clock.AwaitEntered(2);
    r.saver->forgetResultsOf("p1");
    r.saver->keepResult("p1", "t1", store::ResultSnapshot{});
    r.saver->keepResult("p1", "t1", std::nullopt);  // the later call wins
    r.saver->keepResult("p1", "t2", store::ResultSnapshot{});
    EXPECT_TRUE(r.saver->close());
    // t1 and t2 come in key order from the map, and t1 only once, with its later value.
    EXPECT_EQ(r.st->Ops(), (std::vector<std::string>{"workspace", "forget p1", "drop p1/t1", "keep p1/t2"}));
  }
}

TEST(Saver, FailuresAreToldUntilAWriteSucceeds) {
  Rig r;
  r.st->fail = true;
  r.saver->save(snap("a"));
  r.clock.AwaitEntered(2);
  r.saver->save(snap("b"));
  r.clock.Advance(seconds(2));
  r.clock.AwaitEntered(3);
  {
    std::lock_guard g(r.st->mu);
    r.st->fail = false;
  }
  // Nothing was handed over since b, and a failed snapshot is not tried again, so the end of the
  // rest leads to the idle wait.
  r.clock.Advance(seconds(2));
  r.clock.AwaitEntered(4);  // idle
  r.saver->save(snap("c"));
  r.clock.AwaitEntered(5);
  r.clock.Advance(seconds(2));
  r.clock.AwaitEntered(6);
  r.saver->save(snap("d"));
  r.clock.AwaitEntered(7);
  {
    std::lock_guard g(r.mu);
    // Two failures for a and b, then the success of c with no error; d succeeds after a success
    // and is not told.
    ASSERT_EQ(r.told.size(), 3u);
    EXPECT_EQ(r.told[0]->Message(), "store: disk full");
    EXPECT_EQ(r.told[1]->Message(), "store: disk full");
    EXPECT_FALSE(r.told[2]);
  }
  EXPECT_TRUE(r.saver->close());
  EXPECT_EQ(r.st->Writes(), 2u);
}

TEST(Saver, CloseWritesAtOnceAndGivesTheLastOutcome) {
  Rig r;
  r.saver->save(snap("a"));
  r.clock.AwaitEntered(2);
  // Handed over during the rest, so it is still pending when fail is set below; close() then makes
  // the task try it.
  r.saver->save(snap("last"));
  {
    std::lock_guard g(r.st->mu);
    r.st->fail = true;
  }
  auto s = r.saver->close();  // within the interval
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "store: disk full");
  r.saver->save(snap("after close"));  // ignored
  EXPECT_EQ(r.st->Writes(), 1u);
}

TEST(Saver, WritesTheWorkspaceToTheStore) {
  testing::TempDir dir;
  auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  store::testutil::AddProfile(*st, "p1");
  store::testutil::AddProfile(*st, "p2");
  Saver::Options o;
  // With an hour's rest on the system clock, whatever misses the first write is stored only
  // because close() ends the rest.
  o.Interval = hours(1);
  Saver saver(SaverStoreOf(*st), o);
  WorkspaceSnapshot s = snap("Query 1", "select 'kept'");
  s[0].Chosen = "db";
  // A connection without tabs has to come back too, with its ActiveTab of -1 unchanged.
  s.push_back(SnapshotConn{.ProfileID = "p2", .ActiveTab = -1});
  saver.save(s);
  saver.keepResult("p1", "k1", store::ResultSnapshot{.Dropped = 2});
  ASSERT_TRUE(saver.close());
  auto ws = st->Workspace(Context::Background());
  ASSERT_TRUE(ws);
  ASSERT_EQ(ws->size(), 2u);
  EXPECT_EQ(ws->at(0).Tabs.at(0).Text, "select 'kept'");
  EXPECT_EQ(ws->at(0).Chosen, "db");
  EXPECT_EQ(ws->at(1).ActiveTab, -1);
  EXPECT_TRUE(ws->at(1).Tabs.empty());
  auto kept = st->ResultSnapshot(Context::Background(), {"p1", "k1"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Dropped, 2);
}

}  // namespace
}  // namespace bexlune::app
