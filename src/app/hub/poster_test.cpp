#include "app/hub/poster.h"

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace bexlune::app {
namespace {

TEST(QueuePoster, RunsInOrderAndStops) {
  QueuePoster q;
  std::vector<int> ran;
  q.Update([&] {
    ran.push_back(1);
    q.Update([&] { ran.push_back(3); });  // runs in the same drain
  });
  q.Update([&] { ran.push_back(2); });
  EXPECT_EQ(q.Pending(), 2u);
  EXPECT_EQ(q.Drain(), 3);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  q.Update([&] { ran.push_back(4); });
  q.Stop();
  q.Update([&] { ran.push_back(5); });
  EXPECT_EQ(q.Pending(), 0u);
  EXPECT_FALSE(q.RunUntil([] { return false; }));
  EXPECT_EQ(ran.size(), 3u);
}

// The owner may destroy the poster as soon as the last function it waited
// for has run, while the thread that posted it is still returning from
// Update: nothing of the poster may be touched after the function is
// queued.
TEST(QueuePoster, DestroyedRightAfterTheLastPostRuns) {
  for (int i = 0; i < 200; ++i) {
    auto q = std::make_unique<QueuePoster>();
    std::atomic<bool> ran{false};
    std::latch go(1);
    std::jthread poster([&, p = q.get()] {
      go.wait();
      p->Update([&] { ran = true; });
    });
    go.count_down();
    ASSERT_TRUE(q->RunUntil([&] { return ran.load(); }));
    q.reset();
  }
}

}  // namespace
}  // namespace bexlune::app
