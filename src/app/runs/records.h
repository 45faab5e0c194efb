#pragma once
// Query runs: what a run will execute (RunPlan), a run of a query tab with
// one result per statement, the editor's transaction, and the pure helpers
// the run and its planning share.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hub/rows.h"
#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"
#include "core/plan/plan.h"
#include "sqltext/lex.h"

namespace bexlune::app {

struct Tab;

// ---------------------------------------------------------------------------
// Planning.

// One statement chosen for a run.
struct planned {
  std::string sql;    // trimmed statement text
  int64_t start = 0;  // byte offset in the tab's text
  bool writes = false;
};

struct Confirm {
  std::string Title;
  std::string Message;
  std::string Button;
};

struct RunPlan {
  std::optional<app::Confirm> Confirm;
  std::weak_ptr<Tab> tab;
  std::vector<planned> stmts;
  bool explain = false;
  std::string prefix;
  sqltext::Flavor flavor = sqltext::FlavorPostgres;
  std::string text;
  uint64_t version = 0;

  int Statements() const { return static_cast<int>(stmts.size()); }
};

struct RunTarget {
  int N = 0;      // 1-based statement at the caret; 0 for a selection
  int Count = 0;  // statements that would run
  int Of = 0;     // statements in the whole text
  int FirstLine = 0;
  int LastLine = 0;
  friend bool operator==(const RunTarget&, const RunTarget&) = default;
};

// A query tab's cache of its RunTarget.
struct runTarget {
  uint64_t version = 0;
  int64_t selFrom = 0;
  int64_t selTo = 0;
  std::string engine;
  bool set = false;
  RunTarget t;
  bool ok = false;
  // The split of the text at stmtsVersion, whether each span holds a
  // statement, how many do, and the trimmed statements asked for so far
  // (start -1 until then): a caret move does not split the text again, an
  // edit splits it again only around itself.
  uint64_t stmtsVersion = 0;
  std::string stmtsEngine;
  bool stmtsSet = false;
  sqltext::StatementSpans spans;
  std::vector<uint8_t> has;
  int of = 0;
  std::vector<sqltext::Statement> trimmed;
};

// The statement of a span of text (nullopt when only whitespace and
// comments are in it).
std::optional<planned> plannedOf(sqltext::Flavor f, std::string_view text, sqltext::Statement span);
// The statements between two offsets of text, split on their own.
std::vector<planned> statementsIn(sqltext::Flavor f, std::string_view text, int64_t from, int64_t to);
// The statement a caret at offset runs.
std::optional<planned> statementAt(sqltext::Flavor f, std::string_view text, int64_t offset);
// Whether a split span holds a statement: what Trim tells, mostly without
// lexing.
bool holdsStatement(sqltext::Flavor f, std::string_view text, sqltext::Statement span);
// Whether the verb ends, opens or marks a transaction.
bool txVerb(std::string_view verb);

// ---------------------------------------------------------------------------
// Runs.

enum class ResultState : uint8_t { Waiting = 0, Running = 1, Done = 2, Failed = 3, NotRun = 4 };
inline constexpr ResultState ResultWaiting = ResultState::Waiting;
inline constexpr ResultState ResultRunning = ResultState::Running;
inline constexpr ResultState ResultDone = ResultState::Done;
inline constexpr ResultState ResultFailed = ResultState::Failed;
inline constexpr ResultState ResultNotRun = ResultState::NotRun;

// The one-slot queue through which the UI thread answers a paused fetch.
class PauseSlot {
 public:
  // Never blocks: the slot holds one answer.
  void Put(bool goOn);
  // Waits for the answer or the end of ctx (nullopt).
  std::optional<bool> Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<bool> v_;
  bool done_ = false;
};

// How the transaction a statement ran in ended: not yet (or it ran in
// none), committed, or rolled back.
enum class TxEnd { None, Committed, RolledBack };

// One statement of a run (its result; not named Result because
// Result<T> is the error-or-value type everywhere in this code).
struct RunResult {
  int N = 0;
  std::string SQL;
  std::string Verb;
  int64_t Start = 0;
  bool Writes = false;
  ResultState State = ResultState::Waiting;
  std::shared_ptr<app::Rows> Rows;
  std::string Tag;
  int64_t Affected = 0;
  std::chrono::nanoseconds Took{};
  bool InTx = false;
  TxEnd Ended = TxEnd::None;
  int64_t Messages = 0;
  std::optional<Error> Err;
  int64_t ErrPos = -1;
  int ErrLine = 0;
  int ErrCol = 0;
  std::string Plan;
  bool IsPlan = false;
  std::vector<plan::Finding> Findings;
  int64_t RowsOf = 0;
  bool Stopped = false;
  std::shared_ptr<PauseSlot> pause;
  // Whether the rows can be edited, worked out on first need.
  std::shared_ptr<struct resultEdit> editable;

  bool Paused() const { return pause != nullptr; }
  // Answers a paused fetch: true goes on, false stops. Nothing when not paused.
  void Resume(bool goOn);
  // The tag without its trailing counts: "INSERT 0 5" gives "INSERT".
  std::string Command() const;
  // Whether the tag counts affected rows.
  bool Counts() const;
};

// A kept result that held fewer rows than its statement read.
struct Cut {
  int N = 0;          // the statement
  int Kept = 0;       // rows kept
  int64_t Total = 0;  // rows the statement had
  friend bool operator==(const Cut&, const Cut&) = default;
};

// A run shown again from the last session's kept result.
struct Restored {
  std::chrono::system_clock::time_point At{};
  int Dropped = 0;
  std::vector<Cut> Cuts;
};

// The clock runs are timed by; tests put one of their own.
inline std::chrono::steady_clock::time_point (*RunClock)() = &std::chrono::steady_clock::now;

struct Run {
  std::vector<std::shared_ptr<RunResult>> Results;
  bool Explain = false;
  std::chrono::system_clock::time_point Started{};
  std::chrono::steady_clock::time_point started{};
  std::chrono::nanoseconds Took{};
  // Time spent waiting at a pause for the user, which is not the run's:
  // the pauses that ended, and when the one under way began.
  std::chrono::nanoseconds waited{};
  std::optional<std::chrono::steady_clock::time_point> pausedSince;
  std::optional<app::Restored> Restored;
  bool running = false;
  CancelFunc cancel;
  RunPlan plan;

  uint64_t Version() const { return plan.version; }
  bool Running() const { return running; }
  // How long the run has been running at now, its pauses left out.
  std::chrono::nanoseconds Elapsed(std::chrono::steady_clock::time_point now) const {
    if (pausedSince) now = std::min(now, *pausedSince);
    return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(now - started) - waited);
  }
  // Results that have rows and are not plans.
  std::vector<std::shared_ptr<RunResult>> Grids() const;
  const std::string& Text() const { return plan.text; }
  void Cancel() const {
    if (cancel) cancel();
  }
};

// The byte length, from offset, of the token of stmt that holds offset (the
// character there when no token does).
int tokenLen(sqltext::Flavor f, std::string_view stmt, int64_t offset);

// The plain-text form of a plan result.
std::string planText(const Rows& rows);

// ---------------------------------------------------------------------------
// The editor's transaction.

struct TxState {
  driver::TxStatus Status = driver::TxStatus::Idle;
  std::chrono::system_clock::time_point Since{};
  int Statements = 0;
  int Writes = 0;
};

inline const Error errCommitRolledBack =
    Error::Sentinel("the transaction had failed, so COMMIT rolled it back: nothing was written");

// The error of ending the editor's transaction, as a sentence that says
// what state the data is in.
Error txError(std::string_view verb, const Error& err, driver::TxStatus status);

// "BEGIN failed, so nothing ran: %w".
Error beginError(const Error& err);

}  // namespace bexlune::app
