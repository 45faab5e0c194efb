// The editor's transaction on a connection and the holder of its "Work"
// session.

#include <chrono>

#include <fmt/format.h>

#include "app/hub/hub.h"
#include "app/hub/changes.h"
#include "app/hub/connection.h"
#include "app/connecting/connecting.h"
#include "app/runs/runs.h"
#include "core/changeset/changeset.h"

namespace bexlune::app {

void RunsConn::noteTx(driver::TxStatus status, bool counted, bool writes) {
  if (status == driver::TxStatus::Idle) {
    tx = TxState{};
    return;
  }
  if (tx.Status != driver::TxStatus::Idle) {
    tx.Status = status;
  } else {
    tx = TxState{status, std::chrono::system_clock::now(), 0, 0};
  }
  if (counted) {
    ++tx.Statements;
    if (writes) ++tx.Writes;
  }
}

namespace {

// The end got no answer from the server: whether it happened is unknown.
Error lostDuring(std::string_view verb, const Error& err) {
  return Error::Wrapping(err, fmt::format("the connection failed during {}: {}. The transaction may or may not "
                                          "have ended; reconnect and check",
                                          verb, err.Message()));
}

}  // namespace

Error txError(std::string_view verb, const Error& err, driver::TxStatus status) {
  if (Is(err, errCommitRolledBack)) return err;
  if (!As<driver::ServerError>(err)) return lostDuring(verb, err);
  if (status != driver::TxStatus::Idle)
    return Error::Wrapping(err, fmt::format("{} failed: {}. The transaction is still open", verb, err.Message()));
  return Error::Wrapping(
      err, fmt::format("{} failed: {}. The transaction was rolled back: nothing was written", verb, err.Message()));
}

Error beginError(const Error& err) {
  return Error::Wrapping(err, "BEGIN failed, so nothing ran: " + err.Message());
}

bool Runs::EndTx(const std::shared_ptr<OpenConn>& oc, bool commit,
                std::function<void(std::chrono::nanoseconds, std::optional<Error>)> done) {
  if (!oc || oc->State != ConnOpen || !oc->Conn) return false;
  if (Runs::Of(*oc).tx.Status == driver::TxStatus::Idle) return false;
  if (!oc->WorkBusy().empty()) return false;
  if (commit && Runs::Of(*oc).tx.Status == driver::TxStatus::Failed) return false;
  oc->work = WorkHolder::Tx;
  Runs::Of(*oc).endingCommit = commit;
  Runs::Of(*oc).endingAt = std::chrono::system_clock::now();
  Runs::Of(*oc).txErr.reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto c = oc->Conn;
  const std::string verb = commit ? "COMMIT" : "ROLLBACK";
  struct ended {
    std::string tag;
    driver::TxStatus status = driver::TxStatus::Idle;
    bool cut = false;  // the session was given up before the answer came
  };
  // The limit, the user's cancel and Close all end the wait the same way:
  // the session is given up at once, and the outcome is unknown.
  auto [ctx, cancel] = WithTimeout(app_.BackgroundCtx(), TxEndLimit);
  Runs::Of(*oc).ending = cancel;
  const auto limit = TxEndLimit;
  std::weak_ptr<OpenConn> weak = oc;
  app_.Do<ended>(
      ctx,
      [c, verb, limit](const Context& ctx) -> Outcome<ended> {
        auto work = c->Work();
        std::optional<Result<driver::ExecResult>> r;
        {
          auto cut = ctx.OnDone([work] { work->Break(); });
          r = work->Exec(ctx, session::Statement{.SQL = verb, .Source = querylog::Source::Editor});
        }
        ended e{*r ? (*r)->Tag : std::string(), work->TxStatus()};
        if (*r) return e;
        if (auto why = ctx.Err()) {
          e.cut = true;
          std::string text = Is(*why, ErrDeadlineExceeded) ? changeset::NoAnswerWithin(limit)
                                                           : "cancelled before the server answered";
          return Outcome<ended>(e, Error::Wrapping(*why, text));
        }
        return Outcome<ended>(e, r->error());
      },
      [this, weak, c, verb, commit, t0, done](ended e, std::optional<Error> err) {
        auto oc = weak.lock();
        if (!oc) return;
        if (oc->work == WorkHolder::Tx) oc->work = WorkHolder::None;
        Runs::Of(*oc).endingCommit = false;
        const bool same = oc->Conn == c;
        if (same) Runs::Of(*oc).ending = nullptr;
        if (!err && commit && e.tag == "ROLLBACK") err = errCommitRolledBack;
        // No server answer: the end may or may not have happened, whatever
        // the session still believes about its transaction.
        const bool unknown = err && (e.cut || !As<driver::ServerError>(*err) || driver::ConnLost(*err)) &&
                             !Is(*err, errCommitRolledBack);
        std::optional<Error> sentence;
        if (err)
          sentence = unknown && As<driver::ServerError>(*err) ? lostDuring(verb, *err)
                                                              : txError(verb, *err, unknown ? driver::TxStatus::Idle : e.status);
        // A COMMIT without an answer may still be written until its
        // session is ended at the server.
        if (unknown && commit && app_.Conn(oc->ID()) == oc) {
          oc->commitAdrift = true;
          connecting_.noteGivenUp(oc, *c->Work());
        }
        if (!same) {
          // The connection was replaced meanwhile (a reconnect): its
          // transaction went with the old one, whose end this reports.
          if (!oc->Conn) Runs::Of(*oc).tx = TxState{};
          if (sentence) Runs::Of(*oc).txErr = sentence;
          // The new sessions end the old one now.
          if (unknown && commit) connecting_.EndGivenUp(oc);
        } else if (unknown) {
          c->Work()->Break();
          Runs::Of(*oc).tx = TxState{};
          Runs::Of(*oc).unknown = true;
          Runs::Of(*oc).txErr = sentence;
        } else {
          Runs::Of(*oc).noteTx(e.status, false, false);
          Runs::Of(*oc).txErr = sentence;
          // Ended for sure only when the server answered and nothing is open.
          if (e.status == driver::TxStatus::Idle && (!err || Is(*err, errCommitRolledBack) || As<driver::ServerError>(*err)))
            txEnded(oc, commit && !err);
        }
        if (done)
          done(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0), sentence);
      });
  return true;
}

void Runs::CancelEndTx(const std::shared_ptr<OpenConn>& oc) {
  if (!oc || oc->work != WorkHolder::Tx || !Runs::Of(*oc).ending) return;
  auto cancel = std::exchange(Runs::Of(*oc).ending, nullptr);
  cancel();
}

}  // namespace bexlune::app
