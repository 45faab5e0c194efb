#pragma once
// Query runs: planning a run of the editor's text, running it with its pauses, the
// editor's transaction and the "Work" session it holds, and the results kept
// across restarts.
//
// Relies on the Hub's rules (hub/hub.h): UI thread; identity (a run, its tab and
// connection are checked again before its outcome lands); root-derived work
// (runs and fetches end with Close); registered work (kept results reach the
// store before Close).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/hub/editortx.h"
#include "app/hub/parts.h"
#include "app/runs/records.h"
#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::app {

class Hub;
class Connecting;
class Connection;
struct EditorState;
struct OpenConn;
struct Tab;

// The most rows one query run keeps, over all its statements, and the rows
// after which a reading statement pauses until the user goes on.
inline int RunRowLimit = 200000;
inline int PauseRows = 10000;
// How long the COMMIT or ROLLBACK that ends the editor's transaction may
// wait for the server's answer.
inline std::chrono::nanoseconds TxEndLimit = std::chrono::seconds(30);
// How long a cancelled run waits for the server to stop its statement; past
// it the "Work" session is given up (a network that stopped answering would
// hold the run for as long as it is frozen) and opened again. Short of 2 s,
// so that the tab tells the cancel within 2 s of the press, the session's
// end and the redraw included.
inline std::chrono::nanoseconds CancelAnswerLimit = std::chrono::milliseconds(1500);

// Whether a statement of this verb changes the database's structure (a
// DDL): CREATE, ALTER, DROP, RENAME, COMMENT.
bool ChangesStructure(std::string_view verb);

// Marks a server error's position on the result and, when the error has
// one, on the editor (for the text version the run was planned on).
void markError(EditorState* ed, RunResult& r, const Error& err, const RunPlan& plan);

// A query tab's part in runs: its cached run target, and whether its kept
// result was asked for.
struct RunsTab : FeaturePart, TabWork {
  runTarget target;
  bool resultLoaded = true;  // only a tab the workspace restores has a result to read back
  // The tab's run (Tab::run) stops with the tab and keeps it running.
  void Stop(Tab& tab) override;
  bool Busy(const Tab& tab) const override;
};

// A connection's part in runs: the editor transaction and the choice of
// manual commit.
struct RunsConn : FeaturePart, EditorTxPart {
  TxState tx;
  std::optional<Error> txErr;
  bool manual = false;
  bool manualSet = false;
  // The end of the transaction got no answer (its limit passed, the user
  // cancelled it, the connection broke): whether it ended is unknown, the
  // "Work" session was given up, and nothing runs on it until the
  // connection is opened again. tx is the zero record meanwhile.
  bool unknown = false;
  // Cancels the COMMIT or ROLLBACK in flight.
  CancelFunc ending;
  // The end in flight is a COMMIT.
  bool endingCommit = false;
  // When the end in flight was sent (the wall clock).
  std::chrono::system_clock::time_point endingAt{};

  const TxState& Tx() const { return tx; }
  bool Unknown() const { return unknown; }
  const std::optional<Error>& TxErr() const { return txErr; }
  void noteTx(driver::TxStatus status, bool counted, bool writes);

  EditorTxView TxView() const override;
  void ForgetTx() override;
  void ShowTxErr(Error err) override { txErr = std::move(err); }
};

class Runs {
 public:
  Runs(Hub& app, Connecting& connecting) : app_(app), connecting_(connecting) {}
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  // The connection's and the tab's part in runs.
  static RunsConn& Of(const OpenConn& oc);
  static RunsTab& Of(const Tab& tab);

  // Whether the editor's transaction is open on the connection.
  bool TxOpen(const OpenConn& oc) const;
  // The tab's kept result is read back when it is first shown (a tab the
  // workspace restored).
  void readBack(const Tab& tab);

  Result<RunPlan> PlanRun(const std::shared_ptr<Tab>& tab, bool all);
  Result<RunPlan> PlanExplain(const std::shared_ptr<Tab>& tab);
  Result<RunPlan> PlanRerun(const std::shared_ptr<Tab>& tab);
  std::optional<app::RunTarget> RunTarget(const std::shared_ptr<Tab>& tab);
  // Starts the planned run; false when the connection cannot run it now.
  bool StartRun(const RunPlan& plan);
  // Commits or rolls back the editor's transaction; done gets the time
  // taken and the error. False when refused.
  bool EndTx(const std::shared_ptr<OpenConn>& oc, bool commit,
             std::function<void(std::chrono::nanoseconds, std::optional<Error>)> done = nullptr);
  // Stops waiting for the COMMIT or ROLLBACK in flight: the session is
  // given up at once and the outcome is unknown.
  void CancelEndTx(const std::shared_ptr<OpenConn>& oc);

  // ---- kept results ----
  // The first time a query tab is shown: its kept result, read back.
  void wantResult(const std::shared_ptr<Tab>& tab);
  // Closing a tab forgets its kept result.
  void dropKeptResult(const std::shared_ptr<Tab>& tab);
  // The editor's transaction on oc ended: the statements that ran in it
  // say how, and their kept results with them.
  void txEnded(const std::shared_ptr<OpenConn>& oc, bool committed);

 private:
  Result<RunPlan> plan(const std::shared_ptr<Tab>& tab, std::shared_ptr<OpenConn>& oc);
  void runEditor(const Context& ctx, const CancelFunc& cancel, const std::shared_ptr<app::Connection>& c,
                 const std::weak_ptr<OpenConn>& woc, const std::weak_ptr<Tab>& wtab,
                 const std::shared_ptr<app::Run>& run, bool begin, const RunPlan& plan);
  // Waits at the pause of r for the user's answer; adds the wait to waited.
  bool waitResume(const Context& sctx, const std::shared_ptr<Run>& run, const std::shared_ptr<RunResult>& r,
                  std::chrono::nanoseconds& waited);
  void keepResult(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab,
                  const std::shared_ptr<app::Run>& run);

  Hub& app_;
  Connecting& connecting_;
};

}  // namespace bexlune::app
