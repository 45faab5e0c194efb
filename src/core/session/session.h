#pragma once
// The one road by which SQL reaches a database: a Session wraps one raw
// driver session and runs one statement at a time, requires every
// statement to name its source, refuses a statement text holding a NUL
// character before anything is sent (driver::NulRefusal), writes exactly one query-log entry per
// statement sent (ended, failed or cancelled), keeps argument values out of
// the log for placeholders-only profiles, reports a lost connection, and
// hands driver code two logged views of itself.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "core/diag/diag.h"
#include "core/driver/driver.h"
#include "core/querylog/entry.h"
#include "core/transport/transport.h"

namespace bexlune::session {

using diag::SessionRole;

inline const Error ErrNoPassword = Error::Sentinel("session: password not filled in from the secret store");
inline const Error ErrNoSource = Error::Sentinel("session: statement has no valid source");
inline const Error ErrClosed = Error::Sentinel("session: closed");
inline const Error ErrTxOpen = Error::Sentinel("session: a transaction is already open");
inline const Error ErrTxDone = Error::Sentinel("session: transaction already committed or rolled back");
inline const Error ErrTxFailed = Error::Sentinel("session: transaction failed earlier and was rolled back");

// How long Close waits for a running statement to give the slot back.
inline std::chrono::nanoseconds CloseWait = std::chrono::seconds(5);
// How long a transaction dropped while open may take to roll back: a
// destructor must not hang on a frozen network.
inline std::chrono::nanoseconds TxDropRollbackLimit = std::chrono::seconds(3);

struct Statement {
  std::string SQL;
  driver::Args Args;
  querylog::Source Source = querylog::Source::None;
  // Server notices and warnings that arrive while this statement runs.
  std::function<void(const diag::Message&)> OnMessage;
};

struct TxOptions {
  bool ReadOnly = false;
  querylog::Source Source = querylog::Source::None;
};

struct Options {
  std::shared_ptr<querylog::Sink> Log;  // required
  bool PlaceholdersOnly = false;
  bool AllowEmptyPassword = false;
  std::shared_ptr<diag::Sink> Diag;  // DiscardSink when absent
  SessionRole Role = SessionRole::None;
  std::function<bool()> Warnings;    // asked before each warnings query
  std::string ConnID;                // the profile's ID when empty
  std::function<void(const Error&)> OnLost;
};

// A result being read. It holds the session's statement slot until it is
// read to ErrEOF, fails, or is closed. It is also a driver::RawRows, so
// driver code can read results of the views.
class ResultSet : public driver::RawRows {};

// An open transaction. Dropped without Commit or Rollback while the
// session is still in it, it rolls back (within TxDropRollbackLimit).
class Tx {
 public:
  virtual ~Tx() = default;
  virtual Status Commit(const Context& ctx) = 0;
  virtual Result<driver::ExecResult> Exec(const Context& ctx, Statement st) = 0;
  virtual Result<std::unique_ptr<ResultSet>> Query(const Context& ctx, Statement st) = 0;
  virtual Status Rollback(const Context& ctx) = 0;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context& ctx,
                                                                     const driver::Table* table) = 0;
  virtual Result<std::unique_ptr<Tx>> Begin(const Context& ctx, TxOptions opts) = 0;
  virtual Status Cancel(const Context& ctx) = 0;
  virtual Status Close() = 0;
  virtual std::shared_ptr<const driver::Dialect> Dialect() const = 0;
  virtual driver::Engine Engine() const = 0;
  virtual Result<driver::ExecResult> Exec(const Context& ctx, Statement st) = 0;
  virtual Result<std::string> FunctionDDL(const Context& ctx, const driver::Function& fn) = 0;
  virtual Result<std::unique_ptr<ResultSet>> Query(const Context& ctx, Statement st) = 0;
  virtual Result<driver::Schema> Schema(const Context& ctx, bool refresh) = 0;
  virtual std::string ServerVersion() = 0;
  virtual Result<std::string> TableDDL(const Context& ctx, const driver::TableRef& ref) = 0;
  virtual driver::TxStatus TxStatus() = 0;
  // Gives the session up at once, from any task and without waiting: no
  // later statement runs on it, and one blocked on a network that no longer
  // answers fails now (its outcome on the server is unknown). Only Close is
  // left to do afterwards.
  virtual void Break() {}
  // Whether Break was called.
  virtual bool Broken() const { return false; }
  // The server's ID of this session (a backend's process ID, a connection
  // ID), known once it opened; empty where the engine has none.
  virtual std::string ServerID() const { return ""; }
  // When the session opened.
  virtual std::chrono::steady_clock::time_point OpenedAt() const { return {}; }
  // Ends another session of the same server from this one, given its
  // ServerID and OpenedAt, and waits until the server has ended it (its
  // transaction rolled back, its locks released; see driver::SessionEnder).
  // The statements are logged as internal ones.
  virtual Status EndOther(const Context& ctx, std::string_view id, std::chrono::steady_clock::time_point opened) {
    (void)ctx, (void)id, (void)opened;
    return Fail("session: this engine has no server sessions to end");
  }
};

// The driver registered for an engine, or null. The program's start-up
// registers them (drivers::RegisterAll); this package links none.
std::shared_ptr<driver::Driver> DriverFor(const conn::Engine& engine);
// Adds or replaces a driver; done once at start-up, before any session opens.
void RegisterDriver(const conn::Engine& engine, std::shared_ptr<driver::Driver> d);

// Opens a session on the profile's engine, dialing through dialer.
Result<std::shared_ptr<Session>> Open(const Context& ctx, const conn::Profile& profile, transport::Dialer& dialer,
                                      Options opts);
// The same with a given driver (the registry lookup already done).
Result<std::shared_ptr<Session>> OpenWith(const Context& ctx, std::shared_ptr<driver::Driver> drv,
                                          const conn::Profile& profile, transport::Dialer& dialer, Options opts);

// Texts of statement arguments as a log shows them, and the redaction of a
// text against the arguments (for placeholders-only profiles). A text
// argument longer than LoggedArgBytes is logged by its first LoggedArgBytes
// bytes, followed by how many bytes were left out: one edit of a large cell
// must not copy the cell into the log.
inline constexpr size_t LoggedArgBytes = 4096;
std::vector<std::string> ArgTexts(const driver::Args& args);
std::string Redact(std::string text, const driver::Args& args);

// ---------------------------------------------------------------------------
// Connection test.

struct TestOptions {
  bool AllowEmptyPassword = false;
  std::function<void(const driver::Hop&)> OnHop;
};

struct TestReport {
  std::vector<driver::Hop> Hops;
  std::optional<Error> Err;
  std::chrono::nanoseconds Total{};

  // The first failed hop.
  std::optional<driver::Hop> Failed() const;
};

// Tests a profile step by step. Starts the transport (not for SQLite) and
// leaves it to the caller to close.
TestReport Test(const Context& ctx, const conn::Profile& profile, transport::Transport& tr, const TestOptions& opts);
TestReport TestWith(const Context& ctx, std::shared_ptr<driver::Driver> drv, const conn::Profile& profile,
                    transport::Transport& tr, const TestOptions& opts);

}  // namespace bexlune::session
