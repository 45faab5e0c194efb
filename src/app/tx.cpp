// The editor's transaction on a connection and the holder of its "Work"
// session.

#include <chrono>

#include <fmt/format.h>

#include "app/app.h"
#include "app/connection.h"
#include "app/runs.h"

namespace bexlune::app {

// Decides whether a connection commits by hand, says why its "Work" session is busy, and ends the
// editor's transaction. An explicit manual setting wins; without one, production or SafeMode turns
// manual commit on. EndTx claims the session by setting work to "tx" and runs COMMIT or ROLLBACK
// in the background; its callback releases the claim, records the status through noteTx and words
// a failure through txError. WorkBusy and ReviewBlocked read the same work and tx state to keep a
// second user off the session.
bool OpenConn::ManualCommit() const {
  if (runs->manualSet) return runs->manual;
  if (Profile.Env == conn::EnvProduction) return true;
  return Profile.SafeMode;
}

// An empty string means the session is free; EndTx refuses to start on anything else.
std::string OpenConn::WorkBusy() const {
  if (work == "tx") return "The transaction is being committed or rolled back.";
  if (work == "review") return "The staged changes are being committed.";
  if (work == "editor") {
    // workTab is weak, so a tab that is gone gives null, and the message then names no tab.
    auto holder = workTab.lock();
    if (holder && holder != ActiveTab())
      return holder->Title + " is running a statement on " + Profile.Name + ": wait for it, or cancel it there.";
    return "A statement is running: Ctrl+. cancels it.";
  }
  return "";
}

std::string OpenConn::ReviewBlocked() const {
  // Checked before the running statement, because an open transaction would still block the commit
  // after that statement ends.
  if (runs->tx.Status != driver::TxStatus::Idle)
    return "A transaction is open in the SQL editor on " + Profile.Name +
           ": commit or roll it back with the bar under the editor before committing these changes.";
  if (work == "editor")
    return "A statement is running in the SQL editor on " + Profile.Name +
           ": wait for it, or cancel it with Ctrl+., before committing.";
  if (work == "tx") return "The editor's transaction is being committed or rolled back.";
  return "";
}

void RunsConn::noteTx(driver::TxStatus status, bool counted, bool writes) {
  if (status == driver::TxStatus::Idle) {
    tx = TxState{};
    return;
  }
  // A transaction already noted keeps its start time and counts. After two counted statements, one
  // of them writing, Statements is 2 and Writes is 1, and a failed COMMIT noted with counted false
  // leaves both as they are.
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

void OpenConn::resetWork() {
  work.clear();
  workTab.reset();
  runs->tx = TxState{};
  runs->txErr.reset();
}

Error txError(std::string_view verb, const Error& err, driver::TxStatus status) {
  if (Is(err, errCommitRolledBack)) return err;
  // Without an answer from the server the outcome is unknown: COMMIT may have taken effect before
  // the link broke, so the text promises neither result.
  if (!As<driver::ServerError>(err))
    return Error::Wrapping(err, fmt::format("the connection failed during {}: {}. The transaction may or may not "
                                            "have ended; reconnect and check",
                                            verb, err.Message()));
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
  if (oc->runs->tx.Status == driver::TxStatus::Idle) return false;
  if (!oc->WorkBusy().empty()) return false;
  if (commit && oc->runs->tx.Status == driver::TxStatus::Failed) return false;
  // Set before the work is queued, so a second EndTx is refused until the callback clears it.
  oc->work = "tx";
  oc->runs->txErr.reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto c = oc->Conn;
  const std::string verb = commit ? "COMMIT" : "ROLLBACK";
  struct ended {
    std::string tag;
    driver::TxStatus status = driver::TxStatus::Idle;
  };
  std::weak_ptr<OpenConn> weak = oc;
  app_.Do<ended>(
      [c, verb](const Context& ctx) -> Outcome<ended> {
        auto work = c->Work();
        auto r = work->Exec(ctx, session::Statement{.SQL = verb, .Source = querylog::Source::Editor});
        ended e{r ? r->Tag : std::string(), work->TxStatus()};
        if (!r) return Outcome<ended>(e, r.error());
        return e;
      },
      [this, weak, c, verb, commit, t0, done](ended e, std::optional<Error> err) {
        auto oc = weak.lock();
        if (!oc) return;
        // Cleared only while it is still "tx": after a reset, other work may have claimed the
        // session.
        if (oc->work == "tx") oc->work.clear();
        // A result from a replaced connection must not touch the new one's transaction state; done
        // is not called then.
        if (oc->Conn != c) return;
        // A COMMIT can succeed as a statement and still be answered with the tag ROLLBACK, which
        // has to count as an error.
        if (!err && commit && e.tag == "ROLLBACK") err = errCommitRolledBack;
        oc->runs->noteTx(e.status, false, false);
        if (err) oc->runs->txErr = txError(verb, *err, e.status);
        // Ended for sure only when the server answered and nothing is open.
        if (e.status == driver::TxStatus::Idle && (!err || Is(*err, errCommitRolledBack) || As<driver::ServerError>(*err)))
          txEnded(oc, commit && !err);
        if (done)
          done(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0),
               oc->runs->txErr);
      });
  return true;
}

}  // namespace bexlune::app
