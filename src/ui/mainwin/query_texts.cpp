// The query tab's texts: clocks, durations, the running text, the result
// strip's tabs and details, the kept results' banner and the run keys'
// hint. Pure, apart from any frame.

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "app/runs/records.h"
#include "base/text.h"
#include "ui/kit/status.h"
#include "ui/mainwin/query.h"
#include "ui/mainwin/texts.h"

namespace bexlune::ui::mainwin {

using namespace std::chrono_literals;

// Negative durations count as zero and part seconds are dropped. Below an hour the minutes lead
// without padding, so 3599 s gives "59:59" and 3600 s gives "1:00:00".
std::string kitClock(std::chrono::nanoseconds d) {
  long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s < 3600) return fmt::format("{}:{:02d}", s / 60, s % 60);
  return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s / 60) % 60, s % 60);
}

std::string writesText(int n) {
  if (n == 0) return "statements";
  if (n == 1) return "1 write";
  return std::to_string(n) + " writes";
}

// Takes "Query " followed by digits with at most one sign before them, so "Query 3" and "Query -3"
// match while "Query ", "Query +" and "Query 3b" don't. The number is never parsed, so its length
// can't overflow anything.
bool defaultTitle(std::string_view title) {
  if (!title.starts_with("Query ")) return false;
  std::string_view n = title.substr(6);
  if (!n.empty() && (n[0] == '+' || n[0] == '-')) n.remove_prefix(1);
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Zero and negative durations end up here too.
  if (d < milliseconds(1)) return "<1 ms";
  // The cast truncates, so 999.9 ms stays "999 ms" and never reads "1000 ms".
  if (d < seconds(1)) return fmt::format("{} ms", duration_cast<milliseconds>(d).count());
  // Dividing nanoseconds by 1e8 gives tenths of a second, rounded before formatting so that halves
  // go up: 1.25 s becomes 12.5, then 13, and shows as "1.3 s".
  return fmt::format("{:.1f} s", std::round(double(d.count()) / 1e8) / 10);
}

// Returns the text together with the time until it next changes, so a caller can redraw just then.
// A paused run under a minute returns 0 ms because its text stands still.
RunningText runningText(const app::Run* run, std::chrono::steady_clock::time_point now) {
  if (!run) return {"Running", 1000ms};
  // Waiting for the user's answer at a pause, the clock stands: it says
  // so, and how long the statement ran to get there.
  bool paused = runPaused(run);
  std::string text = paused ? "Paused" : "Running";
  // Ends as the number of the last statement that has started; those waiting or not run are passed
  // over. It stays 0 while none has started, and the "statement n of m" part is then left out.
  int n = 0;
  for (const auto& r : run->Results)
    if (r->State == app::ResultRunning || r->State == app::ResultDone || r->State == app::ResultFailed) n = r->N;
  if (run->Results.size() >= 2 && n > 0)
    text += fmt::format(" {} {} of {}", paused ? "at statement" : "statement", n, run->Results.size());
  auto el = run->Elapsed(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(el);
  if (paused && el < 60s) return {text + " · after " + duration(el), 0ms};
  if (el < 60s) {
    // Integer division truncates to tenths, which keeps the text in step with the wait below: at
    // 2340 ms it shows "2.3 s" and asks for 60 ms, when 2.4 is due.
    text += fmt::format(" · {:.1f} s", double(ms.count() / 100) / 10);
    return {text, std::chrono::milliseconds(100 - ms.count() % 100)};
  }
  text += " · " + kitClock(el);
  return {text, std::chrono::milliseconds(1000 - ms.count() % 1000)};
}

std::string stoppedText(bool local, std::chrono::nanoseconds took) {
  // A local file's statement is interrupted here: no server is asked.
  return std::string(local ? "stopped: cancelled" : "stopped: cancelled on the server") + " after " + duration(took);
}

std::string cancelledKept(std::chrono::nanoseconds took, int64_t rows) {
  return "Cancelled after " + duration(took) + " \u00b7 " + rowsText(rows) + " kept";
}

bool runPaused(const app::Run* run) {
  if (!run) return false;
  for (const auto& r : run->Results)
    if (r->Paused()) return true;
  return false;
}

// The system clock can be set back, so a start that lies after now counts as zero. The wait runs
// to the next whole second: 2300 ms open gives 700 ms.
TxClock txClock(std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now) {
  auto open = std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(now - since));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(open).count();
  return {kit::clock(open), std::chrono::milliseconds(1000 - ms % 1000)};
}

// The text stays empty until NoAnswerAfter has passed, and the wait returned is then what is left
// of it. After that the text counts whole seconds and the wait leads to the next one.
TxClock noAnswer(std::string_view name, std::chrono::system_clock::time_point sent,
                 std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto waited = std::max(nanoseconds(0), duration_cast<nanoseconds>(now - sent));
  const auto toNext = milliseconds(1000 - duration_cast<milliseconds>(waited).count() % 1000);
  if (waited < NoAnswerAfter)
    return {"", std::max(milliseconds(1), duration_cast<milliseconds>(NoAnswerAfter - waited))};
  return {fmt::format("No answer from {} for {} s.", name, duration_cast<seconds>(waited).count()), toNext};
}

// A cancellation arrives in three forms: the general error, the driver's own, or a server error
// flagged as cancelled. The tab, the detail of later statements and other callers rely on this one
// test to tell it from a failure.
bool cancelledErr(const Error& err) {
  if (Is(err, ErrCanceled) || Is(err, driver::ErrStatementCanceled)) return true;
  const auto* se = As<driver::ServerError>(err);
  return se && se->Canceled;
}

// A pick still in range wins; one left over from a longer list is ignored. Otherwise the order is
// the first failed result (a cancelled one has that state too), the first with columns, the first
// running, then the last. Returns -1 only for an empty list.
int shownResult(const std::vector<std::shared_ptr<app::RunResult>>& rs, int pick, bool picked) {
  if (rs.empty()) return -1;
  if (picked && pick >= 0 && pick < int(rs.size())) return pick;
  for (size_t i = 0; i < rs.size(); i++)
    if (rs[i]->State == app::ResultFailed) return int(i);
  for (size_t i = 0; i < rs.size(); i++)
    if (rs[i]->Rows && !rs[i]->Rows->Columns().empty()) return int(i);
  for (size_t i = 0; i < rs.size(); i++)
    if (rs[i]->State == app::ResultRunning) return int(i);
  return int(rs.size()) - 1;
}

namespace {

// The comparison is exact, so the command has to come in upper case.
bool countsAffected(std::string_view cmd) {
  for (std::string_view v : {"MERGE", "DELETE", "INSERT", "UPDATE", "REPLACE"})
    if (cmd == v) return true;
  return false;
}

}  // namespace

std::string rowsText(int64_t n) { return n == 1 ? "1 row" : group(n) + " rows"; }

// The command reported for the result is preferred, and the parsed verb stands in while there is
// none.
std::string commandOf(const app::RunResult& r) {
  std::string c = r.Command();
  return c.empty() ? r.Verb : c;
}

ResultTabText resultTab(const app::RunResult& r) {
  switch (r.State) {
    case app::ResultWaiting: return {r.Verb, "waiting"};
    case app::ResultRunning: {
      if (r.Rows && r.Rows->Len() > 0) return {r.Verb, rowsText(r.Rows->Len()) + " · loading"};
      return {r.Verb, "running"};
    }
    case app::ResultDone: {
      // The plan is tested before the rows, so that a plan which has rows is not labelled with
      // their count.
      if (r.IsPlan) return {"EXPLAIN", "plan"};
      std::string head = commandOf(r);
      // Columns decide, not rows: a query that found nothing still reads "0 rows", and a write
      // that returns columns shows its rows instead of its affected count.
      if (r.Rows && !r.Rows->Columns().empty()) return {head, rowsText(r.Rows->Len())};
      if (countsAffected(head)) return {head, group(r.Affected) + " affected"};
      return {head, duration(r.Took)};
    }
    case app::ResultFailed:
      if (r.Err && cancelledErr(*r.Err)) return {r.Verb, "cancelled"};
      // The third field is set only here; stripTab reads it to tell a failure from a cancellation.
      return {r.Verb, "failed", true};
    case app::ResultNotRun: return {r.Verb, "not run"};
  }
  return {r.Verb, ""};
}

kit::ResultTab stripTab(const app::RunResult& r, bool txOpen) {
  ResultTabText rt = resultTab(r);
  kit::ResultTab t{.N = r.N, .Head = rt.Head, .Meta = rt.Meta};
  switch (r.State) {
    case app::ResultWaiting: t.State = kit::StatementState::Waiting; break;
    case app::ResultRunning: t.State = kit::StatementState::Running; break;
    case app::ResultDone: t.State = kit::StatementState::Done; break;
    case app::ResultFailed:
      t.State = rt.Failed ? kit::StatementState::Failed : kit::StatementState::Cancelled;
      break;
    case app::ResultNotRun: t.State = kit::StatementState::Cancelled; break;
  }
  // A write counts as pending only while the transaction is open, so the mark goes once txOpen
  // turns false.
  t.Pending = r.State == app::ResultDone && r.InTx && r.Writes && txOpen;
  t.Paused = r.Paused();
  return t;
}

// Names the first statement that truly failed; a failed state without an error counts as one. If
// every failed state is a cancellation, or there is none, the run is said to be cancelled.
std::string notRun(const app::Run& run) {
  for (const auto& r : run.Results)
    if (r->State == app::ResultFailed && !(r->Err && cancelledErr(*r->Err)))
      return fmt::format("not run: statement {} failed", r->N);
  return "not run: the run was cancelled";
}

namespace {

std::tm localTime(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dayClock(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  return fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string clockOf(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now) {
  std::tm a = localTime(t), b = localTime(now);
  std::string hm = fmt::format("{:02d}:{:02d}", a.tm_hour, a.tm_min);
  // The day of the year repeats every year, so the year has to match as well before the date is
  // dropped.
  if (a.tm_year == b.tm_year && a.tm_yday == b.tm_yday) return hm;
  if (a.tm_year == b.tm_year) return fmt::format("{} {}, {}", kMonths[a.tm_mon], a.tm_mday, hm);
  return fmt::format("{} {} {}, {}", kMonths[a.tm_mon], a.tm_mday, a.tm_year + 1900, hm);
}

// Builds the text from the duration outwards: the transaction's part goes behind it, the affected
// count in front, as in "3 rows affected · 12 ms · in a transaction".
std::string doneDetail(const app::RunResult& r, bool txOpen) {
  std::string detail = duration(r.Took);
  if (r.InTx && r.Ended == app::TxEnd::RolledBack) detail += " · rolled back with its transaction: nothing was written";
  else if (r.InTx) detail += txOpen && r.Ended == app::TxEnd::None ? " · inside the open transaction" : " · in a transaction";
  if (countsAffected(commandOf(r)))
    detail = (r.Affected == 1 ? "1 row affected" : group(r.Affected) + " rows affected") + " · " + detail;
  return detail;
}

std::string runSummary(const app::Run& run) {
  if (run.Restored) return {};
  std::string at = "ran at " + dayClock(run.Started);
  // The duration is left out while the run is still going.
  if (run.Running()) return at;
  if (run.Explain) return "the plan, without running the statement · " + duration(run.Took) + " · " + at;
  if (run.Results.size() > 1) return fmt::format("{} statements · {} · {}", run.Results.size(), duration(run.Took), at);
  return duration(run.Took) + " · " + at;
}

// A single result gives its cut without a statement number. With several, the first cut is worded
// in full and later ones shorter: "; statement 1 is cut at 50 of 200 rows; statement 3 at 50 of 90
// rows".
std::string restoredText(const app::Run& run, std::chrono::system_clock::time_point now) {
  if (!run.Restored) return {};
  const app::Restored& k = *run.Restored;
  std::string s = run.Results.size() == 1 ? "Result from " : "Results from ";
  s += clockOf(k.At, now) + ", saved from the last session";
  for (size_t i = 0; i < k.Cuts.size(); i++) {
    const app::Cut& c = k.Cuts[i];
    std::string of = group(c.Kept) + " of " + rowsText(c.Total);
    if (run.Results.size() == 1) s += ", cut at " + of;
    else if (i == 0) s += fmt::format("; statement {} is cut at {}", c.N, of);
    else s += fmt::format("; statement {} at {}", c.N, of);
  }
  if (k.Dropped > 0) s += "; " + plural(k.Dropped, "more statement", "more statements") + " not kept";
  return s + ". Not rerun.";
}

std::string resultRowsText(const app::RunResult& r, const rowFind* find) {
  int64_t n = r.Rows ? r.Rows->Len() : 0;
  // Rows missing from the result take precedence over a find: holding 50 of 200 reads "50 of 200
  // rows" even while a find is active.
  if (r.RowsOf > n) return group(n) + " of " + rowsText(r.RowsOf);
  if (find && find->Active()) return group(int64_t(find->Found().size())) + " of " + rowsText(n);
  return rowsText(n);
}

// Version 0 never matches, so a run without a version is not tied to an editor that also stands at
// 0.
bool showInEditor(const app::Run& run, uint64_t editorVersion) {
  return !run.Restored && run.Version() != 0 && run.Version() == editorVersion;
}

// Done is not enough, since rows may still be loading. Restored results are excluded because they
// may have been cut, and a cancelled one that kept rows fails the state test.
bool resultComplete(const app::Run& run, const app::RunResult& r) {
  return r.State == app::ResultDone && !run.Restored && r.Rows && !r.Rows->Columns().empty() && !r.Rows->Loading();
}

// Statements are compared by exact text and in order, and a plan never equals a real run of the
// same SQL. A null run equals nothing, not even another null.
bool sameStatements(const app::Run* a, const app::Run* b) {
  if (!a || !b || a->Explain != b->Explain || a->Results.size() != b->Results.size()) return false;
  for (size_t i = 0; i < a->Results.size(); i++)
    if (a->Results[i]->SQL != b->Results[i]->SQL) return false;
  return true;
}


std::string targetHint(const std::optional<app::RunTarget>& t) {
  if (!t) return {};
  if (t->N == 0) return "Ctrl+↵ runs the selection · " + plural(t->Count, "statement", "statements");
  if (t->Of > 1) {
    if (t->FirstLine == t->LastLine) return fmt::format("Ctrl+↵ runs statement {} · line {}", t->N, t->FirstLine + 1);
    return fmt::format("Ctrl+↵ runs statement {} · lines {}–{}", t->N, t->FirstLine + 1, t->LastLine + 1);
  }
  return {};
}

}  // namespace bexlune::ui::mainwin
