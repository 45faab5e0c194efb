/*
 * Drives a keeper through its public calls and checks the states, errors and generations that come
 * out. The tests bring the link up with Begin and Finish, and those about reconnecting then report
 * generation 1 as lost, with a lambda standing in for the real connect. A Recorder set as the
 * watcher collects the reported statuses in order, and its Signal lets the test thread wait for
 * the background loop instead of sleeping for a guessed time.
 */
#include "core/transport/keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "testing/signal.h"

namespace bexlune::transport {
namespace {

using namespace std::chrono_literals;

// Shortens the reconnect timing for one test.
class KeeperTest : public ::testing::Test {
 protected:
  // The timings are globals shared with the other tests in the process. TearDown restores them by
  // index, so the order in this list must match the one there.
  void SetUp() override {
    saved_ = {KeeperTick, KeeperBackoffMin, KeeperBackoffMax, KeeperAttemptTime};
    // Tests that pass KeeperTick as the backoff wait only 5 ms per step, yet the text still reads
    // "Reconnecting in 1 s", since it counts ticks.
    KeeperTick = 5ms;
  }
  void TearDown() override {
    KeeperTick = saved_[0];
    KeeperBackoffMin = saved_[1];
    KeeperBackoffMax = saved_[2];
    KeeperAttemptTime = saved_[3];
  }

 private:
  std::vector<Duration> saved_;
};

using testing::Signal;

// Records every status the watcher sees, and signals each.
struct Recorder {
  std::mutex mu;
  std::vector<TransportStatus> seen;
  Signal changed;
  // The returned function holds this, so the Recorder must stay alive for as long as a keeper may
  // report to it.
  WatchFunc fn() {
    return [this](const TransportStatus& s) {
      {
        std::lock_guard lk(mu);
        seen.push_back(s);
      }
      // Called after mu is released, so a thread it wakes can read the list without running into
      // the held lock.
      changed.Notify();
    };
  }
  std::vector<std::string> details() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    // An empty detail leaves a trailing space, hence the "up " entries expected below.
    for (const auto& s : seen) out.push_back(StateText(s.State) + " " + s.Detail);
    return out;
  }
};

TEST_F(KeeperTest, StartFailsThenSucceeds) {
  Keeper k("zidizud", 0s, 0s, 0s);
  Recorder rec;
  k.Watch(rec.fn());
  EXPECT_EQ(k.Status().State, State::Down);
  EXPECT_EQ(k.Status().Kind, conn::TransportZidizud);

  auto b = k.Begin("Resolving the address");
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
  // A dial while the first Start is still connecting does not wait.
  auto a = k.Await({}, "the zidizud tunnel");
  ASSERT_FALSE(a);
  EXPECT_TRUE(Is(a.error(), ErrNotStarted));

  auto f = k.Finish(Error("no route to the relay. Check the network"));
  ASSERT_FALSE(f);
  auto s = k.Status();
  EXPECT_EQ(s.State, State::Failed);
  // The detail keeps only the first sentence, while the stored error keeps the whole message.
  EXPECT_EQ(s.Detail, "no route to the relay");
  EXPECT_EQ(s.Err->Message(), "no route to the relay. Check the network");
  // A failed Finish uses up no generation, so the first success below gets 1.
  EXPECT_EQ(s.Generation, 0u);

  ASSERT_TRUE(k.Begin("Resolving the address"));
  auto g = k.Finish(std::nullopt);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, 1u);
  s = k.Status();
  EXPECT_EQ(s.State, State::Up);
  EXPECT_EQ(s.Detail, "");
  EXPECT_FALSE(s.Err);
  // Already started: success at once and nothing changes.
  b = k.Begin("again");
  ASSERT_TRUE(b);
  EXPECT_TRUE(*b);
  EXPECT_EQ(k.Status().Generation, 1u);
  EXPECT_TRUE(k.Await({}, "the zidizud tunnel"));
  // Four entries for three Begin calls: the last one found the keeper already started and reported
  // nothing.
  EXPECT_EQ(rec.details(), (std::vector<std::string>{"starting Resolving the address", "failed no route to the relay",
                                                     "starting Resolving the address", "up "}));
}

TEST_F(KeeperTest, ReconnectCountsDownAndRetriesWithGrowingWaits) {
  std::atomic<int> attempts{0};
  std::atomic<uint64_t> upGen{0};
  Recorder rec;
  // With a 5 ms tick the waits are 5 ms, 10 ms and again 10 ms, as the second doubling is capped.
  // That gives countdowns from 1, 2 and 2.
  Keeper k("cloudflare", KeeperTick, 2 * KeeperTick, 0s, [&](const Context&, uint64_t gen) {
    upGen = gen;
    rec.changed.Notify();
  });
  ASSERT_TRUE(k.Begin("x"));
  ASSERT_TRUE(k.Finish(std::nullopt));
  // Set only after the first connect, so the list starts with the loss.
  k.Watch(rec.fn());

  // Fails twice, then succeeds.
  EXPECT_TRUE(k.Lost(1, Error("tunnel closed"), [&](const Context&) -> bexlune::Status {
    if (++attempts <= 2) return Fail("relay refused");
    return Ok();
  }));
  // A second report of the same loss is ignored.
  EXPECT_FALSE(k.Lost(1, Error("again"), [](const Context&) { return Ok(); }));

  ASSERT_TRUE(rec.changed.Until([&] { return k.Status().State == State::Up; }));
  // Status can turn Up before the watcher has recorded it. The loop calls the watcher before it
  // starts the after-up task, so once upGen is 2 the final "up " entry is surely in the list.
  ASSERT_TRUE(rec.changed.Until([&] { return upGen.load() == 2; }));
  EXPECT_EQ(attempts.load(), 3);
  EXPECT_EQ(k.Status().Generation, 2u);
  EXPECT_EQ(rec.details(), (std::vector<std::string>{
                               "down Connection lost",
                               "down Reconnecting in 1 s",
                               "starting Reconnecting (attempt 1)",
                               "down Reconnecting in 2 s",
                               "down Reconnecting in 1 s",
                               "starting Reconnecting (attempt 2)",
                               "down Reconnecting in 2 s",
                               "down Reconnecting in 1 s",
                               "starting Reconnecting (attempt 3)",
                               "up ",
                           }));
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.seen[0].Err->Message(), "connection lost: tunnel closed");
  // Entry 3 is the first countdown after a failed attempt; from there on the attempt's error
  // replaces the original loss.
  EXPECT_EQ(rec.seen[3].Err->Message(), "relay refused");
  EXPECT_FALSE(rec.seen.back().Err);
  // A stale report for the old generation is ignored.
  EXPECT_FALSE(k.Lost(1, Error("old"), [](const Context&) { return Ok(); }));
}

TEST_F(KeeperTest, FatalFailureStopsReconnecting) {
  Recorder rec;  // outlives the keeper, which may still report to it
  Keeper k("tailscale", KeeperTick, KeeperTick, 0s);
  ASSERT_TRUE(k.Begin("x"));
  ASSERT_TRUE(k.Finish(std::nullopt));
  k.Watch(rec.fn());
  const Error signedOut = Error::Sentinel("the node is signed out");
  std::atomic<int> attempts{0};
  ASSERT_TRUE(k.Lost(
      1, Error("health check failed"),
      [&](const Context&) -> bexlune::Status {
        ++attempts;
        return Fail(signedOut);
      },
      [&](const Error& e) { return Is(e, signedOut); }));
  ASSERT_TRUE(rec.changed.Until([&] { return k.Status().State == State::Failed; }));
  auto s = k.Status();
  EXPECT_EQ(s.Detail, "the node is signed out");
  EXPECT_EQ(attempts.load(), 1);
  // This context sets no deadline, so the call returns only because Await treats Failed as an
  // answer and not as something to wait out.
  auto a = k.Await({}, "Tailscale");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Message(), "Tailscale is down: the node is signed out");
  EXPECT_TRUE(Is(a.error(), signedOut));
}

TEST_F(KeeperTest, DialsWaitForTheReconnect) {
  Keeper k("zidizud", KeeperTick, KeeperTick, 0s);
  ASSERT_TRUE(k.Begin("x"));
  ASSERT_TRUE(k.Finish(std::nullopt));
  std::mutex gate;
  // While the test holds this lock the attempt cannot finish, so the link cannot come up during
  // the 20 ms dial below.
  gate.lock();  // holds the attempt until the waiting dials are in place
  ASSERT_TRUE(k.Lost(1, Error("gone"), [&](const Context&) {
    std::lock_guard lk(gate);
    return Ok();
  }));
  // A dial whose context ends while reconnecting fails with that context.
  auto [short_, cancel1] = WithTimeout(Context{}, 20ms);
  auto a = k.Await(short_, "the zidizud tunnel");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Message(), "the zidizud tunnel is reconnecting: context deadline exceeded");
  EXPECT_TRUE(Is(a.error(), ErrDeadlineExceeded));
  // A dial with time to spare goes ahead once the link is back.
  std::atomic<bool> ok{false};
  // The waiter may reach Await before or after the link is back; it has to succeed either way.
  std::jthread waiter([&] { ok = static_cast<bool>(k.Await({}, "the zidizud tunnel")); });
  gate.unlock();
  waiter.join();
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(k.Status().Generation, 2u);
}

TEST_F(KeeperTest, CloseEndsTheLoopAndCancelsTheAttempt) {
  Keeper k("zidizud", KeeperTick, KeeperTick, 0s);
  ASSERT_TRUE(k.Begin("x"));
  ASSERT_TRUE(k.Finish(std::nullopt));
  std::atomic<bool> inAttempt{false}, cancelled{false};
  Signal entered;
  ASSERT_TRUE(k.Lost(1, Error("gone"), [&](const Context& ctx) -> bexlune::Status {
    inAttempt = true;
    entered.Notify();
    ctx.Wait();  // only the keeper's close can end this
    cancelled = Is(*ctx.Err(), ErrCanceled);
    return Fail(*ctx.Err());
  }));
  // Makes sure Close meets a running attempt and not the countdown before it.
  ASSERT_TRUE(entered.Until([&] { return inAttempt.load(); }));
  Recorder rec;
  // Every report up to the attempt has been delivered by now, so an entry in this list could come
  // only from the close or from the loop ending.
  k.Watch(rec.fn());
  EXPECT_TRUE(k.Close());
  EXPECT_FALSE(k.Close());
  k.Stop();  // returns only once the loop has ended
  // The flag is set inside the loop's task, so it can be relied on only after Stop has waited for
  // that task.
  EXPECT_TRUE(cancelled.load());
  EXPECT_TRUE(rec.details().empty());
  auto s = k.Status();
  EXPECT_EQ(s.State, State::Down);
  EXPECT_EQ(s.Detail, "");
  EXPECT_FALSE(s.Err);
  auto a = k.Await({}, "x");
  ASSERT_FALSE(a);
  EXPECT_TRUE(Is(a.error(), ErrClosed));
  auto b = k.Begin("again");
  ASSERT_FALSE(b);
  EXPECT_TRUE(Is(b.error(), ErrClosed));
}

TEST_F(KeeperTest, CloseDuringTheWaitEndsAtOnce) {
  Recorder rec;  // outlives the keeper, which may still report to it
  // One hour in 5 ms ticks is a countdown from 720000, so the loop is still far from its first
  // attempt when Stop is called.
  Keeper k("zidizud", 1h, 1h, 0s);  // a wait no test would sit through
  ASSERT_TRUE(k.Begin("x"));
  ASSERT_TRUE(k.Finish(std::nullopt));
  k.Watch(rec.fn());
  std::atomic<int> attempts{0};
  ASSERT_TRUE(k.Lost(1, Error("gone"), [&](const Context&) {
    ++attempts;
    return Ok();
  }));
  // The prefix tells the countdown from "Reconnecting (attempt 1)", which would mean that the wait
  // was over.
  ASSERT_TRUE(rec.changed.Until([&] { return k.Status().Detail.starts_with("Reconnecting in"); }));
  k.Stop();
  EXPECT_EQ(attempts.load(), 0);
}

TEST_F(KeeperTest, RTTNotifiesOnlyTheFirstMeasurement) {
  Keeper k("cloudflare", 0s, 0s, 0s);
  ASSERT_TRUE(k.Begin("x"));
  ASSERT_TRUE(k.Finish(std::nullopt));
  Recorder rec;
  k.Watch(rec.fn());
  k.SetRTT(1, 3ms);
  k.SetRTT(1, 4ms);
  k.SetRTT(7, 9ms);  // not the current generation
  // The 3 ms value is reported, the 4 ms one replaces it silently, and the one for generation 7 is
  // dropped.
  EXPECT_EQ(k.Status().RTT, 4ms);
  EXPECT_EQ(rec.details().size(), 1u);
  EXPECT_EQ(k.Generation(), std::optional<uint64_t>(1));
  k.Change(State::Starting, "Signing in", std::nullopt);
  // The generation number is still 1, but it is handed out only while the state is Up.
  EXPECT_EQ(k.Generation(), std::nullopt);
}

}  // namespace
}  // namespace bexlune::transport
