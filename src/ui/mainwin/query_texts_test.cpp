// The query tab's texts without a window: the running text and its redraw
// delay, the clocks, the writes, the result shown, the strip's texts, the
// run keys' hint and the kept results' times.

#include "app/connecting/complete.h"
#include "app/hub/connection.h"
#include "app/hub/do.h"
#include "app/picker/picker.h"
#include "app/runs/records.h"
#include "app/hub/openconn.h"
#include "ui/mainwin/query.h"

#include <gtest/gtest.h>

#include "app/workspace/workspace.h"
#include "core/driver/driver.h"
#include "ui/kit/status.h"
#include "ui/theme/tokens.h"

#include <cstdlib>
#include <ctime>
#include <set>

namespace bexlune::ui::mainwin {
namespace {

using namespace std::chrono_literals;
using app::ResultState;

// The two clocks differ only below an hour, where kit::clock pads the minutes to two digits.
// Fractions are cut, not rounded (1999 ms reads one second), negative spans read zero, and hours
// run on past a day: 90061 s is 25 h, 1 min and 1 s.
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

// Zero is where the two texts part: writesText falls back to the bare word "statements", while the
// kit's text says there are none. Neither groups thousands, unlike the row counts in the tests
// below.
TEST(QueryTexts, Writes) {
  for (auto [n, commit, bar] : {std::tuple{0, "statements", "no writes"}, {1, "1 write", "1 write"}, {2, "2 writes", "2 writes"},
                                {1200, "1200 writes", "1200 writes"}}) {
    EXPECT_EQ(writesText(n), commit);
    EXPECT_EQ(kit::writes(n), bar);
  }
}

// A default title is "Query " followed by a whole integer and nothing else. A sign before the
// digits passes, but a sign alone, a trailing letter or another case of the Q makes it a title of
// its own.
TEST(QueryTexts, DefaultTitle) {
  for (auto [t, want] : {std::pair{"Query 1", true}, {"Query 12", true}, {"Query -3", true}, {"Query +4", true},
                         {"Query ", false}, {"Query", false}, {"Query 1a", false}, {"query 1", false}, {"Orders", false},
                         {"Query -", false}}) {
    EXPECT_EQ(defaultTitle(t), want) << t;
  }
}

// Three ranges: under 1 ms a fixed text, zero included; under 1 s whole milliseconds; from there
// seconds with one decimal. There is no step to minutes, so 65 s stays in seconds.
TEST(QueryTexts, Duration) {
  for (auto [d, want] : {std::pair<std::chrono::nanoseconds, const char*>{0ns, "<1 ms"}, {999us, "<1 ms"}, {12ms, "12 ms"},
                         {999ms, "999 ms"}, {1240ms, "1.2 s"}, {1s, "1.0 s"}, {65s, "65.0 s"}}) {
    EXPECT_EQ(duration(d), want);
  }
}

// Each call makes a separate object whose SQL is the verb and the number, such as "SELECT 2".
// Results with the same arguments thus match by content but never by pointer.
std::shared_ptr<app::RunResult> result(int n, ResultState s, std::string verb = "SELECT") {
  auto r = std::make_shared<app::RunResult>();
  r->N = n;
  r->State = s;
  r->Verb = verb;
  r->SQL = verb + " " + std::to_string(n);
  return r;
}

TEST(QueryRunning, TextAndRedrawRate) {
  // The start lies well past the clock's zero, so it differs from a default time point and the
  // case two seconds before it still lies after zero.
  auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
  app::Run one;
  one.started = t0;
  one.Results = {result(1, app::ResultRunning)};
  app::Run three;
  three.started = t0;
  three.Results = {result(1, app::ResultDone), result(2, app::ResultRunning), result(3, app::ResultWaiting)};
  app::Run paused;  // 2 s of pauses that ended, and one from 5 s on
  paused.started = t0;
  paused.waited = 2s;
  // The clock stops at the pause and the earlier waits come off: at 90 s it reads 5 s - 2 s = 3.0
  // s. At 4 s the pause has not begun, so only the 2 s come off. With no pause slot on its result,
  // the run still reads "Running".
  paused.pausedSince = t0 + 5s;
  paused.Results = {result(1, app::ResultRunning)};
  app::Run atPause;
  atPause.started = t0;
  atPause.pausedSince = t0 + 34ms;
  atPause.Results = {result(1, app::ResultRunning)};
  // The slot on the running result is what turns the text to "Paused". The text then depends on
  // pausedSince alone, so the same words hold however late it is asked for, and the delay is 0.
  atPause.Results[0]->pause = std::make_shared<app::PauseSlot>();
  app::Run atPause2;
  atPause2.started = t0;
  atPause2.pausedSince = t0 + 2500ms;
  // The second of three results is the running one, which gives "statement 2 of 3". A run of a
  // single result leaves that part out.
  atPause2.Results = {result(1, app::ResultDone), result(2, app::ResultRunning), result(3, app::ResultWaiting)};
  atPause2.Results[1]->pause = std::make_shared<app::PauseSlot>();
  app::Run waiting;
  waiting.started = t0;
  // With no result running there is no statement to number, so the text shows the time alone
  // although the run has two results.
  waiting.Results = {result(1, app::ResultWaiting), result(2, app::ResultWaiting)};
  // The delay is the time until the text next changes. At 430 ms it reads 0.4 s and turns at 500
  // ms, hence 70 ms; at 75.3 s it turns at the next whole second, hence 700 ms. Tenths are cut, so
  // 3250 ms reads 3.2 s.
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
      // Paused: the clock stands at the pause, without the earlier waits.
      {&paused, 4s, {"Running · 2.0 s", 100ms}},
      {&paused, 90s, {"Running · 3.0 s", 100ms}},
      {&one, 59999ms, {"Running · 59.9 s", 1ms}},
      // From a minute on, once a second.
      {&one, 60s, {"Running · 1:00", 1000ms}},
      {&one, 75s + 300ms, {"Running · 1:15", 700ms}},
      {&three, 3723s, {"Running statement 2 of 3 · 1:02:03", 1000ms}},
      // Waiting at the pause for the user: the time it ran to get there,
      // to the millisecond.
      {&atPause, 90s, {"Paused · after 34 ms", 0ms}},
      {&atPause2, 90s, {"Paused at statement 2 of 3 · after 2.5 s", 0ms}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runningText(c.run, t0 + c.at), c.want) << c.at.count();
  }
}

// The flag of stoppedText only decides whether the words "on the server" appear: false keeps them.
// The kept rows are grouped by thousands and take the singular at one.
TEST(QueryResults, StoppedText) {
  EXPECT_EQ(stoppedText(false, 1500ms), "stopped: cancelled on the server after 1.5 s");
  EXPECT_EQ(stoppedText(true, 1500ms), "stopped: cancelled after 1.5 s");
  EXPECT_EQ(cancelledKept(1240ms, 160001), "Cancelled after 1.2 s \u00b7 160,001 rows kept");
  EXPECT_EQ(cancelledKept(80ms, 1), "Cancelled after 80 ms \u00b7 1 row kept");
}

// The bar's word on an end of the transaction the server does not answer:
// nothing for 5 s, then the seconds waited, redrawn as they change.
TEST(QueryTexts, NoAnswerBesideTheClock) {
  // A fixed instant keeps the cases apart from the real time, and it is far enough from the
  // clock's zero to step back from.
  const auto sent = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  // Below 5 s the delay is what is left of the wait, so 4200 ms gives 800 ms. After that it runs
  // to the next whole second, so 6300 ms gives 700 ms. The count stays in seconds past a minute.
  struct Case {
    std::chrono::milliseconds after;
    TxClock want;
  } cases[] = {
      {0ms, {"", 5000ms}},
      {4200ms, {"", 800ms}},
      {5000ms, {"No answer from pg for 5 s.", 1000ms}},
      {6300ms, {"No answer from pg for 6 s.", 700ms}},
      {61999ms, {"No answer from pg for 61 s.", 1ms}},
      {-3000ms, {"", 5000ms}},  // a clock set back counts as just sent
  };
  for (const auto& c : cases) EXPECT_EQ(noAnswer("pg", sent, sent + c.after), c.want) << c.after.count();
}

// A read cancelled while its server did not answer ends as cancelled, not
// as failed: the strip says "cancelled" and the run's other statements
// "not run: the run was cancelled".
TEST(QueryResults, AnUnansweredCancelIsACancel) {
  // The state stays ResultFailed throughout this test; only the error decides whether the strip
  // calls it cancelled or failed.
  auto r = result(1, app::ResultFailed);
  r->Err = Error::Wrapping(ErrCanceled, "cancelled; the server did not stop the statement in time");
  EXPECT_EQ(resultTab(*r).Meta, "cancelled");
  EXPECT_FALSE(resultTab(*r).Failed);
  EXPECT_EQ(stripTab(*r, false).State, kit::StatementState::Cancelled);
  app::Run run;
  run.Results = {r, result(2, app::ResultNotRun)};
  // The reason comes from the other results of the run: the cancelled one explains why the second
  // never ran.
  EXPECT_EQ(notRun(run), "not run: the run was cancelled");
  // One that lost its connection is a failure.
  r->Err = Error::Wrapping(driver::ErrConnLost, "cancelled before the server answered");
  // This message begins with "cancelled" too, so the verdict has to come from the wrapped error
  // and not from the words.
  EXPECT_TRUE(resultTab(*r).Failed);
}

TEST(QueryResults, ShownResult) {
  auto done = result(1, app::ResultDone);
  auto rows = result(2, app::ResultDone);
  // One column and no rows: having columns is enough to be preferred, even when the result is
  // empty.
  rows->Rows = app::Rows::NewRows({driver::Column{.Name = "a"}}, {});
  auto failed = result(3, app::ResultFailed);
  auto running = result(4, app::ResultRunning);
  using V = std::vector<std::shared_ptr<app::RunResult>>;
  // The expected value is an index into the list, not a result's number, and -1 stands for an
  // empty list. The pick counts only when picked is set, so the 0 in the unpicked cases has no
  // effect.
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

// The title is the verb except for CREATE, where the tag supplies the longer "CREATE TABLE". The
// second text is the most telling fact at hand: a state, a count of rows, or the time taken when
// there is nothing to count.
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
  // The Canceled flag, carried through ToError, makes this a cancel although the state is
  // ResultFailed, so the expected Failed mark stays false.
  cancelled->Err = driver::ToError({.Message = "canceling statement due to user request", .Canceled = true});
  auto plan = result(6, app::ResultDone, "EXPLAIN");
  // The plan mark replaces the count or time that a finished statement would show.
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
  // The failed result stands second in the list but carries number 4, and the text names 4: the
  // number comes from the result, not from its place.
  run.Results = {select, failed, result(5, app::ResultNotRun)};
  EXPECT_EQ(notRun(run), "not run: statement 4 failed");
  run.Results = {select, cancelled, result(6, app::ResultNotRun)};
  EXPECT_EQ(notRun(run), "not run: the run was cancelled");
}

// The runs a and b hold different objects with equal statements, so the comparison goes by
// content. A null run matches nothing here.
TEST(QueryResults, SameStatements) {
  app::Run a, b, c;
  a.Results = {result(1, app::ResultDone), result(2, app::ResultDone)};
  b.Results = {result(1, app::ResultDone), result(2, app::ResultDone)};
  c.Results = {result(1, app::ResultDone), result(3, app::ResultDone)};
  EXPECT_TRUE(sameStatements(&a, &b));
  EXPECT_FALSE(sameStatements(&a, &c));
  EXPECT_FALSE(sameStatements(nullptr, &a));
  // Explaining a statement is not the same as running it, so equal statements no longer match once
  // the flag differs.
  b.Explain = true;
  EXPECT_FALSE(sameStatements(&a, &b));
}

TEST(QueryMarks, TargetHint) {
  using T = app::RunTarget;
  // Lines are counted from zero in the target and from one in the hint, so 3 to 8 reads 4–9, and a
  // single line drops the range. N of 0 means a selection, which gives a statement count instead
  // of lines. With only one statement in the text there is no hint.
  struct {
    std::optional<T> t;
    const char* want;
  } cases[] = {
      {std::nullopt, ""},
      {T{.N = 1, .Count = 1, .Of = 1, .FirstLine = 0, .LastLine = 3}, ""},
      {T{.N = 2, .Count = 1, .Of = 3, .FirstLine = 3, .LastLine = 8}, "Ctrl+↵ runs statement 2 · lines 4–9"},
      {T{.N = 3, .Count = 1, .Of = 3, .FirstLine = 9, .LastLine = 9}, "Ctrl+↵ runs statement 3 · line 10"},
      {T{.N = 0, .Count = 1, .Of = 3}, "Ctrl+↵ runs the selection · 1 statement"},
      {T{.N = 0, .Count = 1200, .Of = 1500}, "Ctrl+↵ runs the selection · 1,200 statements"},
  };
  for (const auto& c : cases) EXPECT_EQ(targetHint(c.t), c.want);
}

// ---- times and kept results ----

// Local time is UTC while a test runs.
struct UTC {
  std::string was;
  bool had = false;
  UTC() {
    // The value is copied before setenv runs, since that call may invalidate the pointer getenv
    // returned.
    if (const char* tz = getenv("TZ")) had = true, was = tz;
    setenv("TZ", "UTC", 1);
    // The C library takes up the new TZ for its local times only when it is read again.
    tzset();
  }
  // A TZ that was not set before is removed rather than given a value, so later tests see the
  // environment as it was.
  ~UTC() {
    if (had) setenv("TZ", was.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

// Builds the instant from calendar fields without using the time zone. Under the UTC guard the
// local clock then shows the same hour that was passed in.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(QueryTimes, ClockOf) {
  UTC zone;
  // The text depends on the calendar day, not on the time elapsed: 23:59 the evening before is
  // less than a day ago and still gets its date. The year appears only when it differs from this
  // one, in the past or the future. Seconds are dropped.
  auto now = utc(2026, 3, 15, 18, 30);
  struct {
    std::chrono::system_clock::time_point t;
    const char* want;
  } cases[] = {
      {utc(2026, 3, 15, 14, 3, 59), "14:03"},   {utc(2026, 3, 15, 0, 0), "00:00"},
      {utc(2026, 3, 14, 23, 59), "Mar 14, 23:59"}, {utc(2026, 1, 2, 14, 3), "Jan 2, 14:03"},
      {utc(2025, 1, 2, 14, 3), "Jan 2 2025, 14:03"}, {utc(2027, 12, 31, 9, 5), "Dec 31 2027, 09:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(clockOf(c.t, now), c.want);
}

TEST(QueryTimes, TheCommitBarClockTicksEachWholeSecond) {
  auto since = utc(2026, 3, 15, 18, 0);
  // The delay reaches to the next whole second: 195250 ms reads 03:15 and leaves 750 ms. A start
  // that lies in the future counts as just opened.
  struct {
    std::chrono::milliseconds open;
    TxClock want;
  } cases[] = {
      {0ms, {"00:00", 1000ms}},          {-3s, {"00:00", 1000ms}},        {999ms, {"00:00", 1ms}},
      {1000ms, {"00:01", 1000ms}},       {195250ms, {"03:15", 750ms}},    {3599999ms, {"59:59", 1ms}},
      {3600s, {"1:00:00", 1000ms}},      {90000s + 500ms, {"25:00:00", 500ms}},
  };
  for (const auto& c : cases) EXPECT_EQ(txClock(since, since + c.open), c.want) << c.open.count();
  // Driven by an injected clock, the bar's text moves once a second.
  auto now = since;
  std::vector<std::string> seen;
  // Each step waits exactly as long as the clock asked for. Too short a delay would show a second
  // twice, too long a one would skip a second.
  for (int frame = 0; frame < 4; frame++) {
    TxClock c = txClock(since, now);
    seen.push_back(c.Text);
    now += c.Delay;  // the redraw the bar asked for
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"00:00", "00:01", "00:02", "00:03"}));
}

// Results are numbered from 1, and a cut names its statement by that number, then the rows kept
// and the rows there were. The dropped count is for statements that are not among the results.
std::shared_ptr<app::Run> keptRun(int results, std::vector<app::Cut> cuts, int dropped) {
  auto run = std::make_shared<app::Run>();
  for (int i = 0; i < results; i++) run->Results.push_back(result(i + 1, app::ResultDone));
  run->Restored = app::Restored{.At = utc(2026, 3, 15, 14, 3), .Dropped = dropped, .Cuts = std::move(cuts)};
  return run;
}

TEST(QueryTimes, RestoredText) {
  UTC zone;
  auto now = utc(2026, 3, 15, 18, 30);
  // A single result says "cut at" without a number; with several, each cut names its statement,
  // and only the first spells out "is cut". The plural follows the results kept, so two kept and
  // one dropped still begin with "Results".
  struct {
    std::shared_ptr<app::Run> run;
    const char* want;
  } cases[] = {
      {keptRun(1, {}, 0), "Result from 14:03, saved from the last session. Not rerun."},
      {keptRun(1, {{1, 2000, 250000}}, 0),
       "Result from 14:03, saved from the last session, cut at 2,000 of 250,000 rows. Not rerun."},
      {keptRun(3, {{1, 2000, 5000}, {3, 1000, 1001}}, 0),
       "Results from 14:03, saved from the last session; statement 1 is cut at 2,000 of 5,000 rows; "
       "statement 3 at 1,000 of 1,001 rows. Not rerun."},
      {keptRun(2, {}, 1), "Results from 14:03, saved from the last session; 1 more statement not kept. Not rerun."},
      {keptRun(2, {{2, 10, 11}}, 1200),
       "Results from 14:03, saved from the last session; statement 2 is cut at 10 of 11 rows; 1,200 more "
       "statements not kept. Not rerun."},
  };
  for (const auto& c : cases) EXPECT_EQ(restoredText(*c.run, now), c.want);
  // Without the Restored value there is nothing to explain, so the text is empty.
  app::Run fresh;
  EXPECT_EQ(restoredText(fresh, now), "");
}

TEST(QueryTimes, RunSummary) {
  UTC zone;
  auto at = utc(2026, 3, 15, 14, 3, 22);
  // Builds a run that took 1240 ms, with the flags under test set. For a kept run an empty
  // Restored is enough, since its presence alone silences the summary.
  auto run = [&](int n, bool running, bool explain, bool kept) {
    app::Run r;
    for (int i = 0; i < n; i++) r.Results.push_back(result(i + 1, app::ResultDone));
    r.Started = at;
    r.Took = 1240ms;
    r.running = running;
    r.Explain = explain;
    if (kept) r.Restored = app::Restored{};
    return r;
  };
  EXPECT_EQ(runSummary(run(1, false, false, false)), "1.2 s · ran at 14:03:22");
  EXPECT_EQ(runSummary(run(3, false, false, false)), "3 statements · 1.2 s · ran at 14:03:22");
  EXPECT_EQ(runSummary(run(1, false, true, false)), "the plan, without running the statement · 1.2 s · ran at 14:03:22");
  // While the run goes on, neither its count nor its duration is settled, so only the start is
  // shown, although Took is set.
  EXPECT_EQ(runSummary(run(2, true, false, false)), "ran at 14:03:22");
  EXPECT_EQ(runSummary(run(2, false, false, true)), "");
}

TEST(QueryTimes, DoneDetail) {
  // The row count, the time and the transaction flag are the inputs; how the transaction ended is
  // added by the next helper.
  auto update = [](bool inTx, int64_t n) {
    auto r = result(1, app::ResultDone, "UPDATE");
    r->Tag = "UPDATE " + std::to_string(n);
    r->Affected = n;
    r->Took = 12ms;
    r->InTx = inTx;
    return r;
  };
  auto ended = [](std::shared_ptr<app::RunResult> r, app::TxEnd how) {
    r->Ended = how;
    return r;
  };
  auto create = result(2, app::ResultDone, "CREATE");
  create->Tag = "CREATE TABLE";
  create->Took = 1500ms;
  // The words "inside the open transaction" need three things: the statement ran in one, one is
  // open now, and its own has not ended. A rollback is told outright, because the affected rows
  // were not kept.
  struct {
    std::shared_ptr<app::RunResult> r;
    bool txOpen;
    const char* want;
  } cases[] = {
      {update(false, 3), false, "3 rows affected \u00b7 12 ms"},
      {update(true, 1), true, "1 row affected \u00b7 12 ms \u00b7 inside the open transaction"},
      // Rolled back or committed since, or kept from the last session.
      {update(true, 1200), false, "1,200 rows affected \u00b7 12 ms \u00b7 in a transaction"},
      {create, false, "1.5 s"},
      {ended(update(true, 1), app::TxEnd::RolledBack), false,
       "1 row affected \u00b7 12 ms \u00b7 rolled back with its transaction: nothing was written"},
      // A transaction opened since is not the one the statement ran in.
      {ended(update(true, 2), app::TxEnd::Committed), true, "2 rows affected \u00b7 12 ms \u00b7 in a transaction"},
  };
  for (const auto& c : cases) EXPECT_EQ(doneDetail(*c.r, c.txOpen), c.want);
}

TEST(QueryTimes, RowsTextAndShowInEditor) {
  auto r = result(1, app::ResultDone);
  // All three rows hold the text searched for below, so the find matches every one.
  std::vector<driver::Row> data(3, driver::Row{driver::Cell{false, "x"}});
  r->Rows = app::Rows::NewRows({driver::Column{.Name = "a"}}, data);
  EXPECT_EQ(resultRowsText(*r, nullptr), "3 rows");
  rowFind find;
  // The search text is set first and then run over the rows; the text takes the number of matches
  // from the finished find.
  find.Set("x");
  find.Finish(*r->Rows);
  EXPECT_EQ(resultRowsText(*r, &find), "3 of 3 rows");
  r->RowsOf = 1;  // a kept result that once had fewer rows counts as loaded
  EXPECT_EQ(resultRowsText(*r, nullptr), "3 rows");
  // RowsOf counts only when it exceeds the loaded rows. Here it becomes the total in place of the
  // 3 loaded.
  r->RowsOf = 250000;
  EXPECT_EQ(resultRowsText(*r, &find), "3 of 250,000 rows");

  app::Run run;
  // The run remembers the editor version it was planned from. Its places in the text hold only
  // while the editor is still at that version, and never for a run restored from an earlier
  // session.
  run.plan.version = 4;
  EXPECT_TRUE(showInEditor(run, 4));
  EXPECT_FALSE(showInEditor(run, 5));  // edited since
  run.Restored = app::Restored{};
  EXPECT_FALSE(showInEditor(run, 4));
}

TEST(QueryResults, OnlyACompleteResultCanBeSaved) {
  // Columns, loading and state vary separately, so a case can break one condition while the others
  // hold.
  auto withRows = [](app::ResultState s, bool cols, bool loading) {
    auto r = result(1, s);
    r->Rows = app::Rows::NewRows(cols ? std::vector<driver::Column>{{.Name = "a"}} : std::vector<driver::Column>{}, {});
    r->Rows->loading = loading;
    return r;
  };
  app::Run fresh, kept;
  kept.Restored = app::Restored{};
  struct {
    const app::Run* run;
    std::shared_ptr<app::RunResult> r;
    bool want;
  } cases[] = {
      {&fresh, withRows(app::ResultDone, true, false), true},
      {&kept, withRows(app::ResultDone, true, false), false},     // from the last session
      {&fresh, withRows(app::ResultRunning, true, true), false},  // running
      {&fresh, withRows(app::ResultDone, true, true), false},     // rows still loading
      {&fresh, withRows(app::ResultDone, false, false), false},   // no columns
      {&fresh, result(1, app::ResultDone), false},                // no rows at all
      {&fresh, withRows(app::ResultFailed, true, false), false},
  };
  // The case index is printed on failure, as several cases look alike.
  for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(resultComplete(*cases[k].run, *cases[k].r), cases[k].want) << k;
}

}  // namespace
}  // namespace bexlune::ui::mainwin
