// Query runs of a query tab: the run task on the connection's "Work"
// session, its posted steps, the pause at the row threshold, and the
// helpers over results.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/hub/hub.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/runs/cancelwatch.h"
#include "app/runs/runs.h"
#include "base/text.h"
#include "sqltext/classify.h"

namespace bexlune::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Durations are read from RunClock, so t must come from that clock too; a time point taken from
// another clock would give a meaningless difference once RunClock is replaced.
std::chrono::nanoseconds since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(RunClock() - t);
}

// The error of a statement whose session was given up after the run's
// cancel got no answer.
Error givenUp(std::string_view verb, bool inTx, bool writes) {
  // The cause keeps ErrConnLost inside it, so callers can still recognise a lost connection.
  // Within a transaction txError words the sentence, and the writes flag is then ignored; outside
  // one, that flag decides whether the user is told to check the data.
  const Error cause = Error::Wrapping(driver::ErrConnLost, "cancelled before the server answered");
  if (inTx) return txError(verb, cause, driver::TxStatus::Active);
  return Error::Wrapping(cause, fmt::format("the connection failed during {}: {}. {}", verb, cause.Message(),
                                            writes ? "It may or may not have been written; Bexlune opens the "
                                                     "connection again, check the data there"
                                                   : "Bexlune opens the connection again"));
}

// A cancelled read whose server did not stop it in time: its session was
// given up, which ends the statement as a cancel does.
Error cancelledUnanswered() {
  // Wraps ErrCanceled instead of ErrConnLost, so the result reads as the user's cancel and not as
  // a connection failure.
  return Error::Wrapping(ErrCanceled, "cancelled; the server did not stop the statement in time, so Bexlune "
                                      "opened its session again");
}

size_t chars(std::string_view s) { return CountCodePoints(s); }
size_t byteOfChar(std::string_view s, size_t k) { return CodePointOffset(s, k); }

// Byte length of the UTF-8 character starting at i, or 0 at or past the end, so an error reported
// just after the last character gets an empty mark.
size_t charLenAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  size_t j = i;
  NextUTF8(s, &j);
  return j - i;
}

}  // namespace

// ---------------------------------------------------------------------------

void PauseSlot::Put(bool goOn) {
  {
    std::lock_guard lk(mu_);
    // The first answer wins; a later one is dropped, even if the waiter has not yet woken.
    if (v_) return;
    v_ = goOn;
  }
  cv_.notify_all();
}

std::optional<bool> PauseSlot::Wait(const Context& ctx) {
  // The callback sets done_ under the same mutex the waiter holds while testing its condition.
  // Without the lock, a cancel arriving between the test and the sleep would be missed and the
  // wait could hang.
  auto reg = ctx.OnDone([this] {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return v_.has_value() || done_; });
  // If an answer and the end of ctx both arrived, the answer is returned; nullopt means ctx ended
  // first.
  return v_;
}

void RunResult::Resume(bool goOn) {
  if (!pause) return;
  // The answer goes in before the pointer is dropped. Once pause is empty, Paused() is false and a
  // second Resume returns early, so Stopped keeps the first answer.
  pause->Put(goOn);
  pause.reset();
  Stopped = !goOn;
}

std::string RunResult::Command() const {
  std::string t = Tag;
  // Strips one trailing all-digit word per pass: "INSERT 0 5" becomes "INSERT 0", then "INSERT",
  // where no space is left. "CREATE TABLE" stays whole because its last word is not a number, and
  // a trailing space also ends the loop.
  for (;;) {
    auto sp = t.rfind(' ');
    if (sp == std::string::npos) break;
    std::string_view last = std::string_view(t).substr(sp + 1);
    if (last.empty() || !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    t.resize(sp);
  }
  return t;
}

bool RunResult::Counts() const {
  const std::string c = Command();
  return c == "INSERT" || c == "UPDATE" || c == "DELETE" || c == "MERGE" || c == "REPLACE";
}

std::vector<std::shared_ptr<RunResult>> Run::Grids() const {
  std::vector<std::shared_ptr<RunResult>> out;
  for (const auto& r : Results)
    if (r->Rows && !r->IsPlan) out.push_back(r);
  return out;
}

std::string planText(const Rows& rows) {
  const int ncols = static_cast<int>(rows.Columns().size());
  std::string out;
  // Every cell's text is used before the next is read.
  NumberRoom room;
  // With fewer than two columns there is nothing to align, so the cells are joined by newlines
  // without a header or padding. A null cell is not spelled "NULL" here, unlike in the table form
  // below.
  if (ncols < 2) {
    for (int r = 0; r < rows.Len(); ++r) {
      if (r) out += '\n';
      if (ncols == 1) out += rows.View(r, 0, room).Text;
    }
    return out;
  }
  // Widths are counted in characters, not bytes, so names or values outside ASCII still line up.
  std::vector<size_t> width(static_cast<size_t>(ncols));
  auto text = [&](int r, int c) -> std::string_view {
    CellView v = rows.View(r, c, room);
    return v.Null ? std::string_view("NULL") : v.Text;
  };
  for (int c = 0; c < ncols; ++c) width[static_cast<size_t>(c)] = chars(rows.Columns()[static_cast<size_t>(c)].Name);
  for (int r = 0; r < rows.Len(); ++r)
    for (int c = 0; c < ncols; ++c)
      width[static_cast<size_t>(c)] = std::max(width[static_cast<size_t>(c)], chars(text(r, c)));
  auto line = [&](auto field) {
    for (int c = 0; c < ncols; ++c) {
      std::string_view f = field(c);
      out += f;
      // Pads to the column width plus a gap of two: in a column 5 wide, a 2-character value gets 5
      // - 2 + 2 = 5 spaces. The last column is left unpadded to avoid trailing blanks.
      if (c + 1 < ncols) out.append(width[static_cast<size_t>(c)] - chars(f) + 2, ' ');
    }
    out += '\n';
  };
  line([&](int c) { return std::string_view(rows.Columns()[static_cast<size_t>(c)].Name); });
  for (int r = 0; r < rows.Len(); ++r) line([&](int c) { return text(r, c); });
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ---------------------------------------------------------------------------

bool Runs::StartRun(const RunPlan& plan) {
  auto tab = plan.tab.lock();
  auto oc = app_.connOf(tab);
  // These refusals come before anything is changed, so a false from here leaves the tab's earlier
  // run and its marks in place.
  if (!oc || oc->State != ConnOpen || !oc->Conn || !oc->WorkBusy().empty() || plan.stmts.empty()) return false;
  tab->Editor.ClearMarks(tab->Editor.Version);
  dropKeptResult(tab);
  auto run = std::make_shared<Run>();
  run->Explain = plan.explain;
  run->Started = std::chrono::system_clock::now();
  // Started is wall-clock time; started is the steady reading that Elapsed and the final Took are
  // measured from, so a change of the system clock does not distort them.
  run->started = RunClock();
  run->running = true;
  run->plan = plan;
  int n = 0;
  for (const auto& s : plan.stmts) {
    auto r = std::make_shared<RunResult>();
    r->N = ++n;
    r->SQL = s.sql;
    r->Verb = sqltext::Verb(plan.flavor, s.sql);
    r->Start = s.start;
    r->Writes = s.writes;
    r->ErrPos = -1;
    // An EXPLAIN typed by the user counts as a plan as well, which gives it plan text and findings
    // and keeps it out of Grids().
    r->IsPlan = plan.explain || r->Verb == "EXPLAIN";
    run->Results.push_back(std::move(r));
  }
  // Derived from the root, so closing the App ends the run.
  auto [rctx, rcancel] = WithCancel(app_.Tasks().Ctx());
  run->cancel = rcancel;
  Runs::Of(*tab);  // the record that stops the run with the tab
  tab->run = run;
  // Claims the session before the task exists. The claim is given back below if the task cannot
  // start, and otherwise in the last step runEditor posts.
  oc->work = WorkHolder::Editor;
  oc->workTab = tab;
  Runs::Of(*oc).txErr.reset();
  // A transaction is opened only in manual commit mode and only when none is open; otherwise the
  // statements join the one already there. An explain run never opens one.
  const bool begin = !plan.explain && oc->ManualCommit() && Runs::Of(*oc).tx.Status == driver::TxStatus::Idle;
  auto c = oc->Conn;
  // Weak references let the connection or tab go away during the run; each posted step locks them
  // again and copes with their absence.
  std::weak_ptr<OpenConn> woc = oc;
  std::weak_ptr<Tab> wtab = tab;
  bool started = app_.Tasks().Go([this, rctx, rcancel, c, woc, wtab, run, begin, plan](const Context&) {
    runEditor(rctx, rcancel, c, woc, wtab, run, begin, plan);
  });
  // A task that never started posts no closing step, so the run is ended and the session released
  // here.
  if (!started) {
    run->running = false;
    for (auto& r : run->Results) r->State = ResultNotRun;
    oc->work = WorkHolder::None;
    oc->workTab.reset();
  }
  return started;
}

void Runs::runEditor(const Context& ctx, const CancelFunc& cancel, const std::shared_ptr<app::Connection>& c,
                    const std::weak_ptr<OpenConn>& woc, const std::weak_ptr<Tab>& wtab,
                    const std::shared_ptr<app::Run>& run, bool begin, const RunPlan& plan) {
  // Index of the first result without an outcome. The closing step marks unfinished results from
  // here on as not run, and puts runErr on this one.
  size_t cur = 0;
  std::optional<Error> runErr;
  auto s = c->Work();
  // Shared by the posted steps, so the text is not copied per statement.
  auto shared = std::make_shared<const RunPlan>(plan);
  const auto& results = run->Results;
  CancelWatch watch(ctx, s, CancelAnswerLimit);
  // The transaction state before the statement that ran when the session
  // was given up.
  driver::TxStatus known = driver::TxStatus::Idle;
  std::optional<Error> txSentence;  // what the bar says then
  try {
    // The loop body runs once; it exists so that a failed BEGIN can break out and still reach the
    // cleanup and the closing step.
    do {
      if (begin) {
        auto r = s->Exec(ctx, session::Statement{.SQL = c->Dialect()->TxBegin(),
                                                 .Source = querylog::Source::Editor});
        if (!r) {
          runErr = beginError(s->Broken() ? givenUp("BEGIN", false, false) : r.error());
          break;
        }
        const auto status = s->TxStatus();
        known = status;
        app_.Post([woc, c, status] {
          auto oc = woc.lock();
          // The connection may have been replaced before this step runs; the status of the old
          // session must not overwrite the record of the new one.
          if (oc && oc->Conn == c) Runs::Of(*oc).noteTx(status, false, false);
        });
      }
      // Counted over the whole run, so the row limit is a budget the statements share: after
      // results of 300 and 200 rows, the next may keep 500 fewer than RunRowLimit.
      int rowsSoFar = 0;
      bool ended = false;  // failed or cancelled: cur names the first unfinished
      for (size_t i = 0; i < results.size() && !ended; ++i) {
        cur = i;
        // A cancel seen between statements fails nothing: this statement has not been sent, so it
        // and those after it end as not run.
        if (ctx.Done()) {
          ended = true;
          break;
        }
        const auto& r = results[i];
        // Read before the statement is sent, because the statement may itself open or end a
        // transaction. It decides InTx, the draining and the wording of a lost connection.
        const auto before = s->TxStatus();
        const auto t0 = RunClock();
        std::chrono::nanoseconds waited{0};  // at the pause, left out of the time taken
        app_.Post([r, before] {
          r->State = ResultRunning;
          r->InTx = before != driver::TxStatus::Idle;
        });
        // A child of the run's context: cancelling the run reaches the statement, while fetch can
        // stop this statement alone and let the run go on.
        auto [sctx, scancel] = WithCancel(ctx);
        Defer endStmt([&] { scancel(); });
        auto msgs = std::make_shared<std::atomic<int64_t>>(0);
        session::Statement st;
        st.SQL = plan.explain ? plan.prefix + plan.stmts[i].sql : plan.stmts[i].sql;
        st.Source = querylog::Source::Editor;
        st.OnMessage = [msgs](const diag::Message&) { msgs->fetch_add(1); };
        FetchOptions o;
        o.First = 500;
        o.Batch = 5000;
        o.Max = std::max(0, RunRowLimit - rowsSoFar);
        o.Drain = r->Writes || before != driver::TxStatus::Idle;
        o.Pause = (r->Writes || plan.explain) ? 0 : PauseRows;
        const Context sctxCopy = sctx;
        // This callback and add below capture locals of the loop by reference, so neither may be
        // called after fetch returns.
        o.OnPause = [this, sctxCopy, run, r, &waited] { return waitResume(sctxCopy, run, r, waited); };
        bool colsSent = false;
        AddFunc add = [&, t0](const std::vector<driver::Column>& cols, PackedRows rows) {
          rowsSoFar += static_cast<int>(rows.size());
          if (cols.empty()) return;
          // The batch is shared and constant, so copying the posted step does not copy its rows.
          auto b = std::make_shared<const PackedRows>(std::move(rows));
          // The buffer takes the columns from the first batch only.
          auto c = colsSent ? std::vector<driver::Column>{} : cols;
          colsSent = true;
          app_.Post([r, cols = std::move(c), b, t0] {
            // The buffer is made by the first batch that has columns. A statement without a result
            // set therefore leaves Rows null, which is what Grids() tests.
            if (!r->Rows) {
              r->Rows = std::make_shared<app::Rows>();
              r->Rows->loading = true;
              r->Rows->Started = t0;
            }
            (void)r->Rows->add(cols, *b);  // a page over 4 GiB of text keeps the rows before it, and says so
          });
        };
        FetchOutcome out = fetch(sctx, scancel, *s, add, std::move(st), o);
        scancel();
        // Time at the pause belongs to the user: 5 seconds in fetch with 3 at the pause are
        // reported as 2.
        const auto took = since(t0) - waited;
        const bool broken = s->Broken();
        if (broken && out.Err) {
          // A read outside a transaction that the user cancelled is over
          // as cancelled, answer or not: nothing can have been written.
          if (ctx.Done() && before == driver::TxStatus::Idle && !r->Writes) {
            out.Err = cancelledUnanswered();
          } else {
            out.Err = givenUp(r->Verb, before != driver::TxStatus::Idle, r->Writes);
            if (before != driver::TxStatus::Idle) txSentence = out.Err;
          }
        }
        // A broken session can no longer tell its state, so the one seen before the statement
        // stands in.
        known = broken ? before : s->TxStatus();
        const auto after = known;
        // Copied now because the posted step may run when the session is already on a later
        // statement.
        const int64_t messages = msgs->load();
        const std::string engine = c->Engine().String();
        app_.Post([this, woc, wtab, c, r, out, took, after, messages, shared, engine] {
          const RunPlan& plan = *shared;
          r->Took = took;
          r->Tag = out.Tag;
          r->Affected = out.Affected;
          r->Messages = messages;
          if (r->Rows) {
            // The buffer is finished before planText reads it, so the plan is built from all the
            // rows that were kept.
            r->Rows->finish(out.Truncated, std::nullopt);
            if (r->IsPlan) {
              r->Plan = planText(*r->Rows);
              if (!out.Err) r->Findings = plan::Analyze(engine, r->Plan, {});
            }
          }
          if (out.Err) {
            r->State = ResultFailed;
            r->Err = out.Err;
            auto tab = wtab.lock();
            markError(tab ? &tab->Editor : nullptr, *r, *out.Err, plan);
          } else {
            r->State = ResultDone;
          }
          auto oc = woc.lock();
          // The result above is filled in regardless; only the connection's transaction record and
          // schema are left alone when the session is gone or replaced.
          if (!oc || oc->Conn != c || c->Work()->Broken()) return;
          // Statements such as BEGIN and COMMIT are not counted, so the transaction's total covers
          // the work done in it.
          const bool counted = !out.Err && !plan.explain && !txVerb(sqltext::Verb(plan.flavor, r->SQL));
          Runs::Of(*oc).noteTx(after, counted, r->Writes);
          // A structure change outside a transaction is there now: the
          // schema and the structure tabs read it again, as after a staged
          // one (inside a transaction, once it is committed).
          if (!out.Err && !plan.explain && after == driver::TxStatus::Idle && ChangesStructure(r->Verb))
            connecting_.loadSchema(oc);
        });
        if (out.Err) {
          // Statement i carries its own error, so the unfinished ones start after it: if the
          // second of four fails, i is 1, cur becomes 2, and the third and fourth end as not run.
          cur = i + 1;
          ended = true;
        }
      }
      if (!ended) cur = results.size();
    } while (false);
  } catch (...) {
    // An exception leaves cur at the statement under way, so the closing step shows the error
    // there.
    runErr = PanicError("app: the run");
  }
  // The watch must be disarmed before the context is cancelled; in the other order, the ordinary
  // end of a run would look to it like a cancel by the user.
  watch.Disarm();
  if (cancel) cancel();
  // A session given up holds no transaction any more; whether one it held
  // ended is unknown.
  const bool broken = s->Broken();
  const auto final = broken ? driver::TxStatus::Idle : s->TxStatus();
  const bool txLost = broken && known != driver::TxStatus::Idle;
  if (txLost && !txSentence && !results.empty()) {
    // Given up between statements: the last that ran names it.
    const size_t last = cur > 0 ? std::min(cur, results.size()) - 1 : 0;
    txSentence = givenUp(results[last]->Verb, true, false);
  }
  app_.Post([this, woc, wtab, c, run, cur, runErr, final, broken, txLost, txSentence] {
    for (size_t k = cur; k < run->Results.size(); ++k)
      if (run->Results[k]->State < ResultDone) run->Results[k]->State = ResultNotRun;
    // After a failed BEGIN cur is 0, so the first statement, just marked as not run, is turned
    // into a failure carrying the error. A result that already has its own error keeps it.
    if (runErr && cur < run->Results.size() && !run->Results[cur]->Err) {
      run->Results[cur]->State = ResultFailed;
      run->Results[cur]->Err = runErr;
    }
    run->Took = since(run->started) - run->waited;
    run->running = false;
    auto oc = woc.lock();
    auto tab = wtab.lock();
    if (!oc) return;
    // Releases the session only if this run still holds it, so a claim made since by another tab
    // or run is not undone.
    if (tab && oc->workTab.lock() == tab && tab->run == run) {
      oc->work = WorkHolder::None;
      oc->workTab.reset();
    }
    if (oc->Conn == c && broken) {
      // The record is cleared because the session is gone. If a transaction was open, unknown and
      // its sentence are set so the user learns that its outcome could not be determined.
      Runs::Of(*oc).tx = TxState{};
      if (txLost) {
        Runs::Of(*oc).unknown = true;
        Runs::Of(*oc).txErr = txSentence;
      }
    } else if (oc->Conn == c) {
      Runs::Of(*oc).noteTx(final, false, false);
    }
    // Comes after the states and the time taken are settled, so what is kept describes the
    // finished run.
    if (tab) keepResult(oc, tab, run);
    // The given-up session is never used again: outside a transaction the
    // sessions open again at once; a transaction's unknown end waits for
    // the user's Reconnect on the commit bar.
    if (broken && !txLost && oc->Conn == c && app_.Conn(oc->ID()) == oc) connecting_.Reconnect(oc->ID());
  });
}

// Blocks the run's task until the UI thread answers through the slot. True means read on; both a
// stop and a cancelled context give false.
bool Runs::waitResume(const Context& sctx, const std::shared_ptr<Run>& run, const std::shared_ptr<RunResult>& r,
                     std::chrono::nanoseconds& waited) {
  auto slot = std::make_shared<PauseSlot>();
  const auto from = RunClock();
  app_.Post([run, r, slot, from] {
    r->pause = slot;
    // Freezes Elapsed at this moment, so the displayed time stands still while the user decides.
    run->pausedSince = from;
  });
  auto v = slot->Wait(sctx);
  const auto w = since(from);
  waited += w;
  // Posted before the run's end, so its time taken leaves this wait out.
  app_.Post([run, r, slot, w] {
    // Resume may already have cleared the pointer; comparing slots avoids removing one this wait
    // does not own.
    if (r->pause == slot) r->pause.reset();
    run->pausedSince.reset();
    run->waited += w;
  });
  return v.value_or(false);
}

// The length runs from offset to the token's end, not from its start: in "SELECT foo", offset 7
// gives 3 and offset 8 gives 2. Whitespace tokens are passed over, so an offset in a gap covers
// one character.
int tokenLen(sqltext::Flavor f, std::string_view stmt, int64_t offset) {
  for (const auto& t : sqltext::Lex(f, stmt)) {
    if (t.kind == sqltext::KindSpace) continue;
    if (t.start <= offset && offset < t.end) return static_cast<int>(t.end - offset);
  }
  return static_cast<int>(charLenAt(stmt, static_cast<size_t>(offset)));
}

void markError(EditorState* ed, RunResult& r, const Error& err, const RunPlan& plan) {
  const auto* rec = As<driver::ServerError>(err);
  if (!rec || rec->Position <= 0) return;
  const std::string sent = plan.explain ? plan.prefix + r.SQL : r.SQL;
  const int64_t prefixLen = plan.explain ? static_cast<int64_t>(plan.prefix.size()) : 0;
  // Position counts characters from 1 in the text sent, prefix included. With the prefix "EXPLAIN
  // " and "SELECT foo", position 16 is byte 15; less the 8 prefix bytes that is 7, and a statement
  // starting at byte 100 puts the error at 107.
  int64_t at = static_cast<int64_t>(byteOfChar(sent, static_cast<size_t>(rec->Position - 1)));
  // An error inside the prefix is moved to the statement's first byte, since the prefix is not in
  // the user's text.
  at = std::clamp<int64_t>(at - prefixLen, 0, static_cast<int64_t>(r.SQL.size()));
  const int64_t pos = r.Start + at;
  if (pos > static_cast<int64_t>(plan.text.size())) return;
  r.ErrPos = pos;
  std::string_view text(plan.text);
  std::string_view head = text.substr(0, static_cast<size_t>(pos));
  r.ErrLine = 1 + static_cast<int>(std::count(head.begin(), head.end(), '\n'));
  auto nl = head.rfind('\n');
  r.ErrCol = 1 + static_cast<int>(chars(nl == std::string_view::npos ? head : head.substr(nl + 1)));
  // The error fields are set even when the tab is gone; only the mark needs an editor. It carries
  // the plan's version because its offsets belong to that text.
  if (ed) ed->AddMark(plan.version, EditorMark{pos, pos + tokenLen(plan.flavor, r.SQL, at), rec->Message});
}

RunsConn& Runs::Of(const OpenConn& oc) { return oc.Part<RunsConn>(); }
RunsTab& Runs::Of(const Tab& tab) { return tab.Part<RunsTab>(); }

void RunsTab::Stop(Tab& tab) {
  // This only requests the end: the run stays marked as running until its closing step has been
  // posted and run.
  if (tab.run && tab.run->Running()) tab.run->Cancel();
}
bool RunsTab::Busy(const Tab& tab) const { return tab.run && tab.run->Running(); }


EditorTxView RunsConn::TxView() const {
  EditorTxView v;
  v.Status = tx.Status;
  v.Since = tx.Since;
  v.Writes = tx.Writes;
  v.Unknown = unknown;
  v.EndingCommit = endingCommit;
  if (manualSet) v.Manual = manual;
  // The stored error is passed on only while the outcome is unknown; Manual likewise stays unset
  // until a mode has been chosen.
  if (unknown) v.UnknownErr = txErr;
  return v;
}

// Drops what is known of the transaction but keeps the chosen commit mode, which outlives any one
// transaction.
void RunsConn::ForgetTx() {
  tx = TxState{};
  txErr.reset();
  unknown = false;
  ending = nullptr;
}

// Any status but Idle counts as open, so a transaction that has failed still has to be ended.
bool Runs::TxOpen(const OpenConn& oc) const { return Of(oc).tx.Status != driver::TxStatus::Idle; }

void Runs::readBack(const Tab& tab) { Of(tab).resultLoaded = false; }

}  // namespace bexlune::app
