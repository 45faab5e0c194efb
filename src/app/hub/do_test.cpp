/*
 * Checks how background work hands its outcome back, first with the free Do on a bare TaskGroup
 * and QueuePoster, then through an App from testutil::AppFixture. Completions run when the test
 * calls RunUntil, Until or Drain, so a test must do that before it reads what a completion wrote.
 * Where the AppTasks tests start work, it blocks on a latch or in ctx.Wait, so that it ends only
 * once Close or a cancel has released it.
 */
#include "app/hub/do.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "app/app_test_util.h"

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What a completion left behind; calls stands beside ran so that a test can tell one completion
// from two.
struct Got {
  bool ran = false;
  int calls = 0;
  std::string value;
  std::optional<Error> err;
};

// The completion writes through a reference, so g must stay alive until the last completion has
// run.
DoneFunc<std::string> record(Got& g) {
  return [&g](std::string v, std::optional<Error> e) {
    g.ran = true;
    ++g.calls;
    g.value = std::move(v);
    g.err = std::move(e);
  };
}

TEST(Do, FaultBecomesErrorWithStack) {
  QueuePoster win;  // outlives the group, whose tasks post to it
  TaskGroup group;
  Got g;
  Do<std::string>(
      group, Context::Background(), win,
      [](const Context&) -> Outcome<std::string> { throw std::runtime_error("boom"); }, record(g));
  ASSERT_TRUE(win.RunUntil([&] { return g.ran; }));
  EXPECT_EQ(g.value, "");
  ASSERT_TRUE(g.err);
  // PanicError puts a line break between the fault's text and the stack, so the first frame has to
  // follow "boom" directly.
  EXPECT_THAT(g.err->Message(), StartsWith("app: background work panicked: boom\n#0 "));
  EXPECT_THAT(g.err->Message(), HasSubstr("\n#1 "));
}

// One case for each catch branch of CurrentFault that needs no std::exception: the int falls
// through to the demangled type name, while the string and the Error give their own text.
TEST(Do, OddFaultsKeepTheirText) {
  struct Cases {
    std::function<void()> throwIt;
    std::string want;
  } cases[] = {
      {[] { throw 42; }, "an exception of type int"},
      {[] { throw std::string("text"); }, "text"},
      {[] { throw Error("app: an error value"); }, "app: an error value"},
  };
  for (auto& c : cases) {
    QueuePoster win;  // outlives the group, whose tasks post to it
    TaskGroup group;
    Got g;
    Do<std::string>(
        group, Context::Background(), win,
        [&](const Context&) -> Outcome<std::string> {
          c.throwIt();
          return std::string("x");
        },
        record(g));
    ASSERT_TRUE(win.RunUntil([&] { return g.ran; }));
    // The line break after want pins the whole text: without it "text" would also match a longer
    // message that merely begins that way.
    EXPECT_THAT(g.err->Message(), StartsWith("app: background work panicked: " + c.want + "\n")) << c.want;
  }
}

TEST(Do, ValueAndErrorTogetherReachDone) {
  QueuePoster win;  // outlives the group, whose tasks post to it
  TaskGroup group;
  Got g;
  Do<std::string>(
      group, Context::Background(), win,
      [](const Context&) { return Outcome<std::string>("partial", Error("app: half done")); }, record(g));
  ASSERT_TRUE(win.RunUntil([&] { return g.ran; }));
  EXPECT_EQ(g.value, "partial");
  EXPECT_EQ(g.err->Message(), "app: half done");
  EXPECT_EQ(g.calls, 1);
}

// Do never looks at the context itself, so cancelled work still starts and has to notice the
// cancel on its own.
TEST(Do, CancelledContextStillRunsWorkAndDoneOnce) {
  QueuePoster win;  // outlives the group, whose tasks post to it
  TaskGroup group;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Got g;
  bool workRan = false;
  Do<std::string>(
      group, ctx, win,
      [&](const Context& c) -> Outcome<std::string> {
        workRan = true;
        return Fail(*c.Err());
      },
      record(g));
  // A task posts its completion before it ends, so once Wait returns the completion is queued and
  // a single Drain is enough to run it.
  group.Wait();
  win.Drain();
  EXPECT_TRUE(workRan);
  EXPECT_EQ(g.calls, 1);
  EXPECT_TRUE(g.err && Is(*g.err, ErrCanceled));
}

// The first work started is held until the second one's completion has run, so the expected order
// is b, a whatever the scheduling.
TEST(Do, CompletionsArriveInTheOrderWorksFinish) {
  QueuePoster win;  // outlives the group, whose tasks post to it
  TaskGroup group;
  std::vector<std::string> order;
  std::latch bDone(1);
  Do<std::string>(
      group, Context::Background(), win,
      [&](const Context&) -> Outcome<std::string> {
        bDone.wait();
        return std::string("a");
      },
      [&](std::string v, std::optional<Error>) { order.push_back(v); });
  Do<std::string>(
      group, Context::Background(), win, [](const Context&) -> Outcome<std::string> { return std::string("b"); },
      [&](std::string v, std::optional<Error>) {
        order.push_back(v);
        // Released in the completion and not in b's work: otherwise a could finish and post its
        // own completion before b had posted.
        bDone.count_down();
      });
  ASSERT_TRUE(win.RunUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

TEST(Do, NoValueWorkTakesAStatus) {
  QueuePoster win;  // outlives the group, whose tasks post to it
  TaskGroup group;
  std::optional<Error> got;
  bool ran = false;
  // The Status converts to an Outcome<None> through its own constructor, which sets Err only when
  // the status is a failure.
  Do<None>(
      group, Context::Background(), win, [](const Context&) -> Outcome<None> { return Status(Fail("app: no")); },
      [&](None, std::optional<Error> e) {
        ran = true;
        got = e;
      });
  ASSERT_TRUE(win.RunUntil([&] { return ran; }));
  EXPECT_EQ(got->Message(), "app: no");
}

// ---- the App's task rules ----

TEST(AppTasks, CloseCancelsUnregisteredWorkAndJoinsIt) {
  testutil::AppFixture f;
  std::latch started(1);
  std::atomic<bool> sawCancel{false};
  bool doneRan = false;
  f.app->Do<None>(
      [&](const Context& ctx) -> Outcome<None> {
        started.count_down();
        // Blocks until the context is cancelled. Nothing but Close does that here, so the work
        // cannot end early.
        ctx.Wait();
        sawCancel = true;
        return Status(ctx.Check());
      },
      [&](None, std::optional<Error>) { doneRan = true; });
  // Makes sure the work is under way before Close, so that the test covers cancelling running work
  // and not refusing to start it.
  started.wait();
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_TRUE(sawCancel.load());
  EXPECT_EQ(f.app->Running(), 0u);
  f.win.Drain();  // the completion finds the App gone and does nothing
  EXPECT_FALSE(doneRan);
}

TEST(AppTasks, CallersContextIsJoinedToTheRoot) {
  testutil::AppFixture f;
  std::latch started(1);
  std::atomic<bool> sawCancel{false};
  // The background context is never cancelled by itself. Only the link to the root's context that
  // Hub::Do adds can end the wait below, and without it Close would hang on the join.
  f.app->Do<None>(Context::Background(),
                  [&](const Context& ctx) -> Outcome<None> {
                    started.count_down();
                    ctx.Wait();
                    sawCancel = true;
                    return None{};
                  },
                  nullptr);
  started.wait();
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_TRUE(sawCancel.load());
}

TEST(AppTasks, CloseWaitsForRegisteredWorkWhoseContextStaysLive) {
  testutil::AppFixture f;
  // started holds Close back until the registered work runs; closing holds that work until Close
  // has begun cancelling.
  std::latch started(1), closing(1);
  std::atomic<bool> closeReturned{false};
  std::atomic<bool> ctxLiveAtEnd{false};
  // Starts as true so that the final check fails if the registered work never gets as far as
  // storing its own reading.
  std::atomic<bool> closedBeforeEnd{true};
  bool doneRan = false;
  // Close cancels root-derived work first: this one tells when Close began.
  f.app->Do<None>(
      [&](const Context& ctx) -> Outcome<None> {
        ctx.Wait();
        closing.count_down();
        return None{};
      },
      nullptr);
  f.app->DoRegistered<None>(
      [&](const Context& ctx) -> Outcome<None> {
        started.count_down();
        closing.wait();
        ctxLiveAtEnd = !ctx.Done();
        closedBeforeEnd = closeReturned.load();
        // The store is still open for registered work.
        auto s = f.app->Store().Setting(ctx, "app");
        if (!s && !Is(s.error(), store::ErrNotFound)) return s.error();
        return None{};
      },
      [&](None, std::optional<Error>) { doneRan = true; });
  started.wait();
  EXPECT_TRUE(f.app->Close(Context::Background()));
  // Set only after Close returns, so work that reads false here was still running inside Close,
  // which is the wait under test.
  closeReturned = true;
  EXPECT_TRUE(ctxLiveAtEnd.load());
  EXPECT_FALSE(closedBeforeEnd.load());
  f.win.Drain();
  EXPECT_FALSE(doneRan);
}

TEST(AppTasks, PostAfterCloseIsDropped) {
  testutil::AppFixture f;
  bool ran = false;
  // The first post shows that posting works while the App is open, so the later false comes from
  // Close and not from a dead poster.
  f.app->Post([&] { ran = true; });
  f.win.Drain();
  EXPECT_TRUE(ran);
  ran = false;
  // Queued while the App is still open and drained after Close: whether the App is alive is judged
  // when the function runs, not when it is posted.
  f.app->Post([&] { ran = true; });
  ASSERT_TRUE(f.app->Close(Context::Background()));
  f.win.Drain();
  EXPECT_FALSE(ran);
}

TEST(AppTasks, RootCancelledFromOutsideEndsWork) {
  auto [root, cancelRoot] = WithCancel(Context::Background());
  testutil::AppFixture f(root);
  std::optional<Error> got;
  bool ran = false;
  f.app->Do<None>(
      [](const Context& ctx) -> Outcome<None> {
        ctx.Wait();
        return Status(ctx.Check());
      },
      [&](None, std::optional<Error> e) {
        ran = true;
        got = e;
      });
  // Cancels the root without closing the App, so unlike after Close the completion is still
  // delivered and carries ErrCanceled.
  cancelRoot();
  ASSERT_TRUE(f.Until([&] { return ran; }));
  EXPECT_TRUE(got && Is(*got, ErrCanceled));
}

}  // namespace
}  // namespace bexlune::app
