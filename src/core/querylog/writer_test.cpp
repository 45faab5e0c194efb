/*
 * Checks how a Writer moves logged entries to its Store: on Flush, on a timer tick and on Close,
 * and what it reports when entries are dropped or refused. A fake store behind the writer records
 * what arrives. All tests but the tick test use a one-hour interval, so the timer does not store
 * entries before the test asks. To keep the writer busy, a test sets hold before building it,
 * flushes from a second thread, waits until Append is entered, and calls release before joining
 * that thread.
 */
#include "core/querylog/writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/signal.h"

namespace bexlune::querylog {
namespace {

Entry entry(std::string sql) {
  Entry e;
  e.SQL = std::move(sql);
  e.Source = querylog::Source::Editor;
  e.Status = querylog::EntryStatus::OK;
  return e;
}

// A store that records batches, can be made to fail, and can be held inside
// Append until released (or until the tests' wait limit passes, so a test
// that fails before releasing it does not hang).
class FakeStore : public Store {
 public:
  Status Append(const Context& ctx, const std::vector<Entry>& batch) override {
    std::unique_lock lk(mu);
    // Counted before the wait and before any failure, so waitEntered can return while the batch is
    // still held.
    entered++;
    cv.notify_all();
    // The wait gives up mu, so release, waitEntered and sqls can run on the test's thread
    // meanwhile. With hold unset the condition is true at once and nothing waits.
    cv.wait_for(lk, testing::kWaitLimit, [&] { return !hold || ctx.Done(); });
    // Works once: the flag is cleared before returning, so this batch is not recorded and the next
    // one is stored.
    if (failNext) {
      failNext = false;
      return Fail("boom");
    }
    batches.push_back(batch);
    return Ok();
  }
  // Joins the batches into one list, which shows order but not where a batch ended. A test that
  // cares about that reads batches.
  std::vector<std::string> sqls() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& b : batches)
      for (const auto& e : b) out.push_back(e.SQL);
    return out;
  }
  // True once Append was entered n times; false when the limit passed first.
  [[nodiscard]] bool waitEntered(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testing::kWaitLimit, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<Entry>> batches;
  // Tests set hold and failNext before they construct the Writer, so no other thread can be
  // reading them yet.
  bool hold = false;
  bool failNext = false;
  int entered = 0;
};

WriterOptions slow() { return WriterOptions{.Interval = std::chrono::hours(1)}; }

TEST(Writer, FlushStoresQueuedEntriesInOrderAsOneBatch) {
  auto store = std::make_shared<FakeStore>();
  int storedCalls = 0;
  auto opts = slow();
  // Adds up batch sizes, not calls: one batch of three entries gives 3.
  opts.OnStored = [&](const std::vector<Entry>& b) { storedCalls += static_cast<int>(b.size()); };
  Writer w(store, opts);
  for (auto s : {"a", "b", "c"}) w.Log(entry(s));
  ASSERT_TRUE(w.Flush(Context::Background()));
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store->batches.size(), 1u);
  EXPECT_EQ(storedCalls, 3);
  EXPECT_FALSE(w.Err().has_value());
}

// A huge error is cut before it is queued: the store gets its head only.
TEST(Writer, StoresAtMostTheHeadOfAnError) {
  auto store = std::make_shared<FakeStore>();
  Writer w(store, slow());
  Entry e = entry("SELECT repeat('x', 5000000)::int");
  e.Status = EntryStatus::Error;
  e.Error = "invalid input syntax for type integer: \"" + std::string(5000000, 'x') + "\"";
  // Taken before the move, since e.Error cannot be relied on afterwards.
  const size_t total = e.Error.size();
  w.Log(std::move(e));
  ASSERT_TRUE(w.Flush(Context::Background()));
  ASSERT_EQ(store->batches.size(), 1u);
  const std::string& got = store->batches[0][0].Error;
  // The 64 bytes leave room for the note added after the cut. The total is 5000041 bytes, so with
  // two seven-digit numbers the note takes 42.
  EXPECT_LE(got.size(), LoggedErrorBytes + 64);
  EXPECT_TRUE(got.starts_with("invalid input syntax for type integer: \"xxx")) << got.substr(0, 60);
  EXPECT_TRUE(got.ends_with(fmt::format(" … ({} of {} bytes not logged)", total - LoggedErrorBytes, total))) << got;
}

TEST(Writer, TicksStoreWithoutFlush) {
  auto store = std::make_shared<FakeStore>();
  std::mutex mu;
  std::condition_variable cv;
  bool stored = false;
  WriterOptions opts{.Interval = std::chrono::milliseconds(5)};
  opts.OnStored = [&](const std::vector<Entry>&) {
    // The callback does not run on the test's thread, so stored needs its own lock and signal.
    std::lock_guard lk(mu);
    stored = true;
    cv.notify_all();
  };
  Writer w(store, opts);
  w.Log(entry("x"));
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, testing::kWaitLimit, [&] { return stored; }));
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"x"}));
}

// With room for two, "first" is held in Append, q1 and q2 fill the queue, and d1 to d3 are
// dropped, hence the 3 in the message.
TEST(Writer, FullQueueDropsAndCountsWithoutBlocking) {
  auto store = std::make_shared<FakeStore>();
  store->hold = true;
  std::vector<std::string> errors;
  std::mutex emu;
  auto opts = slow();
  opts.Buffer = 2;
  opts.OnError = [&](const Error& e) {
    std::lock_guard lk(emu);
    errors.push_back(e.Message());
  };
  Writer w(store, opts);
  w.Log(entry("first"));
  // the flush is held on purpose; the test reads the store instead
  std::jthread flusher([&] { (void)w.Flush(Context::Background()); });
  // Without this wait "first" could still hold one of the two places when the others are logged,
  // and the number dropped would vary.
  ASSERT_TRUE(store->waitEntered(1));  // the task is stuck in Append
  for (auto s : {"q1", "q2", "d1", "d2", "d3"}) w.Log(entry(s));  // never waits
  store->release();
  flusher.join();
  ASSERT_TRUE(w.Flush(Context::Background()));
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"first", "q1", "q2"}));
  ASSERT_TRUE(w.Err().has_value());
  EXPECT_TRUE(Is(*w.Err(), ErrBufferFull));
  EXPECT_EQ(errors, (std::vector<std::string>{"querylog: buffer full, entries dropped (3)"}));
  // The count starts again after each report.
  w.Log(entry("later"));
  ASSERT_TRUE(w.Flush(Context::Background()));
  // Still one report, because nothing was dropped since the last.
  EXPECT_EQ(errors.size(), 1u);
}

TEST(Writer, FailedBatchIsLostAndReported) {
  auto store = std::make_shared<FakeStore>();
  store->failNext = true;
  Writer w(store, slow());
  for (auto s : {"a", "b", "c"}) w.Log(entry(s));
  // Flush succeeds even though the store refused the batch; the loss shows only through Err.
  ASSERT_TRUE(w.Flush(Context::Background()));
  ASSERT_TRUE(w.Err().has_value());
  EXPECT_EQ(w.Err()->Message(), "querylog: 3 entries not stored: boom");
  w.Log(entry("d"));
  ASSERT_TRUE(w.Flush(Context::Background()));
  // The failed a, b and c are not tried again with the next batch.
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(w.Err()->Message(), "querylog: 3 entries not stored: boom");  // kept after success
}

TEST(Writer, CloseStoresTheRestThenRefuses) {
  auto store = std::make_shared<FakeStore>();
  Writer w(store, slow());
  w.Log(entry("a"));
  w.Log(entry("b"));
  ASSERT_TRUE(w.Close(Context::Background()));
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"a", "b"}));
  // Closing twice, or flushing after Close, is no error.
  EXPECT_TRUE(w.Close(Context::Background()));
  EXPECT_TRUE(w.Flush(Context::Background()));
  w.Log(entry("c"));
  ASSERT_TRUE(w.Err().has_value());
  EXPECT_EQ(w.Err()->Message(), "querylog: entry logged after Close");
  EXPECT_EQ(store->sqls().size(), 2u);
}

TEST(Writer, FlushGivesContextErrorWhileTaskIsBusy) {
  auto store = std::make_shared<FakeStore>();
  store->hold = true;
  Writer w(store, slow());
  w.Log(entry("a"));
  // the flush is held on purpose; the test reads the store instead
  std::jthread flusher([&] { (void)w.Flush(Context::Background()); });
  ASSERT_TRUE(store->waitEntered(1));
  w.Log(entry("b"));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before Flush is called, so the outcome does not depend on timing.
  cancel();
  auto st = w.Flush(ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled));
  store->release();
  flusher.join();
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"a"}));  // nothing flushed early
  // The cancelled Flush did not lose "b": it stayed queued, and Close stores it.
  ASSERT_TRUE(w.Close(Context::Background()));
  EXPECT_EQ(store->sqls(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace bexlune::querylog
