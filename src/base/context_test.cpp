#include "base/context.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "base/secret.h"
#include "base/task.h"

using namespace std::chrono_literals;

namespace bexlune {
namespace {

struct SocketPair {
  int fds[2];
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
};

TEST(Context, CancelWakesBlockedRead) {
  SocketPair sp;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel comes from a timer's thread while the poll waits.
  auto [timer, stopTimer] = WithTimeout(Context::Background(), 30ms);
  auto reg = timer.OnDone([c = cancel] { c(); });
  auto start = Clock::now();
  auto r = PollFd(ctx, sp.fds[0], POLLIN);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Context, DeadlineWakesBlockedReadThroughShutdown) {
  // The other way blocking I/O is woken: a done-callback shuts the socket.
  SocketPair sp;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 40ms);
  int fd = sp.fds[0];
  auto reg = ctx.OnDone([fd] { shutdown(fd, SHUT_RDWR); });
  char buf[8];
  ssize_t n = read(fd, buf, sizeof buf);  // blocks until the deadline
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  cancel();
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));  // the first reason stays
}

TEST(Context, ChildrenFollowParentNotTheOtherWay) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrand] = WithTimeout(child, 1h);
  cancelChild();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCanceled));

  auto [c2, cancel2] = WithTimeout(parent, 1h);
  cancelParent();
  EXPECT_TRUE(c2.Done());
  // A child of an ended context is born ended; callbacks run at once.
  auto [c3, cancel3] = WithCancel(parent);
  EXPECT_TRUE(c3.Done());
  bool ran = false;
  auto reg = c3.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(Context::Background().Done());
}

// Once a registration is dropped its callback is neither running nor still
// to run, so the callback may use what the dropper frees next.
TEST(Context, DroppedRegistrationIsNeverRunningAfterwards) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> inside{false}, release{false}, finished{false}, laterRan{false};
  DoneRegistration first = ctx.OnDone([&] {
    inside = true;
    inside.notify_all();
    release.wait(false);
    finished = true;
  });
  DoneRegistration later = ctx.OnDone([&] { laterRan = true; });
  std::thread canceller([cancel = cancel] { cancel(); });
  inside.wait(false);
  later.Reset();  // not started yet: it never runs
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    first.Reset();
    EXPECT_TRUE(finished) << "the drop returned while the callback was still running";
    dropped = true;
  });
  // The callback cannot finish before the release, so neither can the drop.
  EXPECT_FALSE(dropped);
  release = true;
  release.notify_all();
  dropper.join();
  canceller.join();
  EXPECT_FALSE(laterRan);

  // Dropping a registration from inside its own callback does not wait for
  // itself.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  DoneRegistration self;
  bool ran = false;
  self = ctx2.OnDone([&] {
    self.Reset();
    ran = true;
  });
  cancel2();
  EXPECT_TRUE(ran);
}

// A limit that ends early, by its cancel, its parent or its last copy
// going, leaves the deadline timer at once instead of at its time.
TEST(Context, EndedDeadlinesLeaveTheTimer) {
  size_t before = detail::PendingDeadlines();
  auto [a, cancelA] = WithTimeout(Context::Background(), 1h);
  EXPECT_EQ(detail::PendingDeadlines(), before + 1);
  cancelA();
  EXPECT_EQ(detail::PendingDeadlines(), before);

  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [b, cancelB] = WithTimeout(parent, 1h);
  EXPECT_EQ(detail::PendingDeadlines(), before + 1);
  cancelParent();
  EXPECT_EQ(detail::PendingDeadlines(), before);

  {
    auto [c, cancelC] = WithTimeout(Context::Background(), 1h);
    EXPECT_EQ(detail::PendingDeadlines(), before + 1);
  }
  EXPECT_EQ(detail::PendingDeadlines(), before);

  auto [d, cancelD] = WithTimeout(Context::Background(), 1ms);
  EXPECT_TRUE(d.WaitFor(5s));
  EXPECT_EQ(detail::PendingDeadlines(), before);
}

TEST(Context, ChildDeadlineNeverLaterThanParents) {
  auto [p, cp] = WithTimeout(Context::Background(), 50ms);
  auto [c, cc] = WithTimeout(p, 1h);
  ASSERT_TRUE(c.Deadline().has_value());
  EXPECT_EQ(*c.Deadline(), *p.Deadline());
  EXPECT_TRUE(c.WaitFor(5s));
  EXPECT_TRUE(Is(*c.Err(), ErrDeadlineExceeded));
  auto [past, cpast] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(past.Done());
}

TEST(TaskGroup, StopCancelsAndWaits) {
  std::atomic<int> finished{0};
  {
    TaskGroup g;
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(g.Go([&](const Context& ctx) {
        ctx.Wait();
        finished++;
      }));
    }
    g.Go([&](const Context&) { finished++; });
    g.Stop();
    EXPECT_EQ(finished.load(), 9);
    EXPECT_EQ(g.Running(), 0u);
    EXPECT_FALSE(g.Go([&](const Context&) { finished++; }));
  }
  EXPECT_EQ(finished.load(), 9);
}

TEST(TaskGroup, ParentCancelStopsTasksAndWaitDoesNotCancel) {
  auto [parent, cancel] = WithCancel(Context::Background());
  TaskGroup g(parent);
  std::atomic<bool> sawCancel{false};
  g.Go([&](const Context& ctx) {
    ctx.Wait();
    sawCancel = Is(*ctx.Err(), ErrCanceled);
  });
  std::atomic<int> quick{0};
  g.Go([&](const Context&) { quick = 1; });
  cancel();
  g.Wait();
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(quick.load(), 1);
}

TEST(Log, FieldsAndSecrets) {
  Secret s("hunter2");
  EXPECT_EQ(log::Format("opening the store", {log::F("path", "/tmp/a b"), log::Err(Error("store: x")),
                                              log::F("password", s), log::F("n", 3),
                                              log::F("took", 1500ms)}),
            "opening the store path=\"/tmp/a b\" err=\"store: x\" password=[redacted] n=3 took=1.5s");
  EXPECT_EQ(fmt::format("{}", s), "[redacted]");
  EXPECT_EQ(s.Reveal(), "hunter2");
  ASSERT_FALSE(s.MarshalJSON().has_value());
  EXPECT_EQ(s.MarshalJSON().error().Message(), "conn: secrets are never serialized");
}

}  // namespace
}  // namespace bexlune
