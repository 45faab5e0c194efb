// The query tab's texts without a window: the running text and its redraw
// delay, the clocks, the writes, the result shown and the strip's texts.

#include "ui/mainwin/query.h"

#include <gtest/gtest.h>

#include "core/driver/driver.h"
#include "ui/kit/status.h"

namespace bexlune::ui::mainwin {
namespace {

using namespace std::chrono_literals;
using app::ResultState;

TEST(QueryTexts, Clocks) {
  struct {
    std::chrono::nanoseconds d;
    const char* kit;
    const char* padded;
  } cases[] = {
      {0s, "0:00", "00:00"},         {-5s, "0:00", "00:00"},       {59s, "0:59", "00:59"},
      {65s, "1:05", "01:05"},        {247s, "4:07", "04:07"},      {3599s, "59:59", "59:59"},
      {3600s, "1:00:00", "1:00:00"}, {3723s, "1:02:03", "1:02:03"}, {90061s, "25:01:01", "25:01:01"},
      {1999ms, "0:01", "00:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kitClock(c.d), c.kit) << c.d.count();
    EXPECT_EQ(kit::clock(c.d), c.padded) << c.d.count();
  }
}

TEST(QueryTexts, Writes) {
  for (auto [n, commit, bar] : {std::tuple{0, "statements", "no writes"}, {1, "1 write", "1 write"}, {2, "2 writes", "2 writes"},
                                {1200, "1200 writes", "1200 writes"}}) {
    EXPECT_EQ(writesText(n), commit);
    EXPECT_EQ(kit::writes(n), bar);
  }
}

TEST(QueryTexts, DefaultTitle) {
  for (auto [t, want] : {std::pair{"Query 1", true}, {"Query 12", true}, {"Query -3", true}, {"Query +4", true},
                         {"Query ", false}, {"Query", false}, {"Query 1a", false}, {"query 1", false}, {"Orders", false},
                         {"Query -", false}}) {
    EXPECT_EQ(defaultTitle(t), want) << t;
  }
}

TEST(QueryTexts, Duration) {
  for (auto [d, want] : {std::pair<std::chrono::nanoseconds, const char*>{0ns, "<1 ms"}, {999us, "<1 ms"}, {12ms, "12 ms"},
                         {999ms, "999 ms"}, {1240ms, "1.24 s"}, {65s, "1:05"}}) {
    EXPECT_EQ(duration(d), want);
  }
}

std::shared_ptr<app::RunResult> result(int n, ResultState s, std::string verb = "SELECT") {
  auto r = std::make_shared<app::RunResult>();
  r->N = n;
  r->State = s;
  r->Verb = verb;
  r->SQL = verb + " " + std::to_string(n);
  return r;
}

TEST(QueryRunning, TextAndRedrawRate) {
  auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  app::Run one;
  one.started = t0;
  one.Results = {result(1, app::ResultRunning)};
  app::Run three;
  three.started = t0;
  three.Results = {result(1, app::ResultDone), result(2, app::ResultRunning), result(3, app::ResultWaiting)};
  app::Run waiting;
  waiting.started = t0;
  waiting.Results = {result(1, app::ResultWaiting), result(2, app::ResultWaiting)};
  struct {
    const app::Run* run;
    std::chrono::nanoseconds at;
    RunningText want;
  } cases[] = {
      {nullptr, 0s, {"Running", 1000ms}},
      {&one, 0s, {"Running · 0.0 s", 100ms}},
      {&one, 430ms, {"Running · 0.4 s", 70ms}},
      {&one, -2s, {"Running · 0.0 s", 100ms}},  // a clock behind the start
      {&three, 400ms, {"Running statement 2 of 3 · 0.4 s", 100ms}},
      {&waiting, 3250ms, {"Running · 3.2 s", 50ms}},
      {&one, 59999ms, {"Running · 59.9 s", 1ms}},
      // From a minute on, once a second.
      {&one, 60s, {"Running · 1:00", 1000ms}},
      {&one, 75s + 300ms, {"Running · 1:15", 700ms}},
      {&three, 3723s, {"Running statement 2 of 3 · 1:02:03", 1000ms}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runningText(c.run, t0 + c.at), c.want) << c.at.count();
  }
}

TEST(QueryResults, ShownResult) {
  auto done = result(1, app::ResultDone);
  auto rows = result(2, app::ResultDone);
  rows->Rows = app::Rows::NewRows({driver::Column{.Name = "a"}}, {});
  auto failed = result(3, app::ResultFailed);
  auto running = result(4, app::ResultRunning);
  using V = std::vector<std::shared_ptr<app::RunResult>>;
  struct {
    V rs;
    int pick;
    bool picked;
    int want;
  } cases[] = {
      {{}, 0, false, -1},
      {{done, rows, failed}, 0, false, 2},  // the first failure
      {{done, rows}, 0, false, 1},          // else the first with columns
      {{done, running}, 0, false, 1},       // else the first running
      {{done, done}, 0, false, 1},          // else the last
      {{done, rows, failed}, 0, true, 0},   // the user's pick wins
      {{done, rows, failed}, 7, true, 2},   // unless it is out of range
  };
  for (const auto& c : cases) EXPECT_EQ(shownResult(c.rs, c.pick, c.picked), c.want);
}

TEST(QueryResults, StripTexts) {
  auto update = result(1, app::ResultDone, "UPDATE");
  update->Tag = "UPDATE 1200";
  update->Affected = 1200;
  auto select = result(2, app::ResultDone);
  select->Tag = "SELECT 1";
  select->Rows = app::Rows::NewRows({driver::Column{.Name = "a"}}, {driver::Row{driver::Cell{}}});
  auto create = result(3, app::ResultDone, "CREATE");
  create->Tag = "CREATE TABLE";
  create->Took = 12ms;
  auto failed = result(4, app::ResultFailed);
  failed->Err = Error("relation \"nope\" does not exist");
  auto cancelled = result(5, app::ResultFailed);
  cancelled->Err = driver::ToError({.Message = "canceling statement due to user request", .Canceled = true});
  auto plan = result(6, app::ResultDone, "EXPLAIN");
  plan->IsPlan = true;
  struct {
    std::shared_ptr<app::RunResult> r;
    ResultTabText want;
  } cases[] = {
      {result(1, app::ResultWaiting), {"SELECT", "waiting"}},
      {result(1, app::ResultRunning), {"SELECT", "running"}},
      {update, {"UPDATE", "1,200 affected"}},
      {select, {"SELECT", "1 row"}},
      {create, {"CREATE TABLE", "12 ms"}},
      {failed, {"SELECT", "failed", true}},
      {cancelled, {"SELECT", "cancelled"}},
      {plan, {"EXPLAIN", "plan"}},
      {result(1, app::ResultNotRun), {"SELECT", "not run"}},
  };
  for (const auto& c : cases) EXPECT_EQ(resultTab(*c.r), c.want) << c.r->N << " " << c.want.Meta;

  app::Run run;
  run.Results = {select, failed, result(5, app::ResultNotRun)};
  EXPECT_EQ(notRun(run), "not run: statement 4 failed");
  run.Results = {select, cancelled, result(6, app::ResultNotRun)};
  EXPECT_EQ(notRun(run), "not run: the run was cancelled");
}

TEST(QueryResults, SameStatements) {
  app::Run a, b, c;
  a.Results = {result(1, app::ResultDone), result(2, app::ResultDone)};
  b.Results = {result(1, app::ResultDone), result(2, app::ResultDone)};
  c.Results = {result(1, app::ResultDone), result(3, app::ResultDone)};
  EXPECT_TRUE(sameStatements(&a, &b));
  EXPECT_FALSE(sameStatements(&a, &c));
  EXPECT_FALSE(sameStatements(nullptr, &a));
  b.Explain = true;
  EXPECT_FALSE(sameStatements(&a, &b));
}

}  // namespace
}  // namespace bexlune::ui::mainwin

namespace bexlune::ui::mainwin {
namespace {

std::shared_ptr<app::Rows> people() {
  auto cell = [](const char* s) { return s ? driver::Cell{false, s} : driver::Cell{true, ""}; };
  return app::Rows::NewRows({driver::Column{.Name = "name"}, driver::Column{.Name = "city"}},
                            {{cell("Ada Lovelace"), cell("London")},
                             {cell("Grace Hopper"), cell(nullptr)},
                             {cell("ada"), cell("Zürich")},
                             {cell("Linus"), cell("HELSINKI")}});
}

TEST(QueryFind, CaseFoldedAcrossColumns) {
  auto rows = people();
  struct {
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"ada", {0, 2}},  {"ADA", {0, 2}},   {"lon", {0}},      {"helsinki", {3}}, {"Zürich", {2}},
      {"zü", {2}},      {"nope", {}},      {"a l", {0}},      {"", {}},         {"NULL", {}},  // a null is no text
  };
  for (const auto& c : cases) {
    rowFind find;
    find.Set(c.text);
    find.Finish(*rows);
    EXPECT_EQ(find.Found(), c.want) << c.text;
    EXPECT_EQ(find.Active(), std::string_view(c.text) != "");
  }
}

TEST(QueryFind, ABudgetSpreadsTheScanOverFramesWithTheSameResult) {
  std::vector<driver::Row> data;
  for (int i = 0; i < 20000; i++) data.push_back({driver::Cell{false, "row " + std::to_string(i)}, driver::Cell{false, i % 7 == 0 ? "Seven" : "x"}});
  auto rows = app::Rows::NewRows({driver::Column{.Name = "a"}, driver::Column{.Name = "b"}}, data);
  // A clock that moves one millisecond each time it is read.
  auto t = std::chrono::steady_clock::time_point{};
  rowFind::Now now = [&] { return t += 1ms; };
  rowFind find;
  find.Set("SEVEN");
  int frames = 0;
  while (!find.Step(*rows, 4ms, now)) {
    frames++;
    ASSERT_LT(frames, 1000);
    EXPECT_FALSE(find.Done(*rows));
  }
  EXPECT_GT(frames, 2);  // it took several frames
  EXPECT_TRUE(find.Done(*rows));
  rowFind whole;
  whole.Set("seven");
  whole.Finish(*rows);
  EXPECT_EQ(find.Found(), whole.Found());
  EXPECT_EQ(find.Found().size(), size_t((20000 + 6) / 7));

  // A keystroke that changes the text starts again; the same text keeps going.
  find.Set("SEVEN");
  EXPECT_TRUE(find.Done(*rows));
  find.Set("row 1999");
  EXPECT_FALSE(find.Done(*rows));
  find.Finish(*rows);
  EXPECT_EQ(find.Found(), (std::vector<int>{1999, 19990, 19991, 19992, 19993, 19994, 19995, 19996, 19997, 19998, 19999}));
  // Another result starts over.
  auto other = people();
  find.Set("ada");
  find.Step(*rows, 4ms, now);
  EXPECT_FALSE(find.Done(*other));
  find.Finish(*other);
  EXPECT_EQ(find.Found(), (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace bexlune::ui::mainwin
