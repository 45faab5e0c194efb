// The SQLite session: one connection, one statement at a time.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/filekind.h"
#include "base/text.h"
#include "core/driver/cells.h"
#include "core/driver/sqlite/sqlite.h"
#include "core/driver/sqlite/textutil.h"
#include "sqltext/lex.h"

namespace bexlune::driver::sqlite {

namespace {

using Clock = std::chrono::steady_clock;

// Runs SQL on one SQLite connection and turns what the library answers into rows, results and
// error records. Session::start claims the running flag, prepares and binds the text and takes the
// first step; the Rows it returns reads the remaining rows in batches, and its finish frees the
// statement and lets settle release the flag. A Handle shared by the session and the cancel
// callbacks carries an interrupt from another thread to the busy and progress handlers. The
// functions at the end check a profile's path and file, which has to happen before a connection is
// opened.
const std::map<int, std::string>& codeNames() {
  static const std::map<int, std::string> names = {
      {SQLITE_ERROR, "SQLITE_ERROR"},
      {SQLITE_INTERNAL, "SQLITE_INTERNAL"},
      {SQLITE_PERM, "SQLITE_PERM"},
      {SQLITE_ABORT, "SQLITE_ABORT"},
      {SQLITE_BUSY, "SQLITE_BUSY"},
      {SQLITE_LOCKED, "SQLITE_LOCKED"},
      {SQLITE_NOMEM, "SQLITE_NOMEM"},
      {SQLITE_READONLY, "SQLITE_READONLY"},
      {SQLITE_INTERRUPT, "SQLITE_INTERRUPT"},
      {SQLITE_IOERR, "SQLITE_IOERR"},
      {SQLITE_CORRUPT, "SQLITE_CORRUPT"},
      {SQLITE_NOTFOUND, "SQLITE_NOTFOUND"},
      {SQLITE_FULL, "SQLITE_FULL"},
      {SQLITE_CANTOPEN, "SQLITE_CANTOPEN"},
      {SQLITE_PROTOCOL, "SQLITE_PROTOCOL"},
      {SQLITE_SCHEMA, "SQLITE_SCHEMA"},
      {SQLITE_TOOBIG, "SQLITE_TOOBIG"},
      {SQLITE_CONSTRAINT, "SQLITE_CONSTRAINT"},
      {SQLITE_MISMATCH, "SQLITE_MISMATCH"},
      {SQLITE_MISUSE, "SQLITE_MISUSE"},
      {SQLITE_AUTH, "SQLITE_AUTH"},
      {SQLITE_RANGE, "SQLITE_RANGE"},
      {SQLITE_NOTADB, "SQLITE_NOTADB"},
      {SQLITE_BUSY_RECOVERY, "SQLITE_BUSY_RECOVERY"},
      {SQLITE_BUSY_SNAPSHOT, "SQLITE_BUSY_SNAPSHOT"},
      {SQLITE_BUSY_TIMEOUT, "SQLITE_BUSY_TIMEOUT"},
      {SQLITE_LOCKED_SHAREDCACHE, "SQLITE_LOCKED_SHAREDCACHE"},
      {SQLITE_READONLY_RECOVERY, "SQLITE_READONLY_RECOVERY"},
      {SQLITE_READONLY_CANTLOCK, "SQLITE_READONLY_CANTLOCK"},
      {SQLITE_READONLY_ROLLBACK, "SQLITE_READONLY_ROLLBACK"},
      {SQLITE_READONLY_DBMOVED, "SQLITE_READONLY_DBMOVED"},
      {SQLITE_READONLY_DIRECTORY, "SQLITE_READONLY_DIRECTORY"},
      {SQLITE_CANTOPEN_ISDIR, "SQLITE_CANTOPEN_ISDIR"},
      {SQLITE_CANTOPEN_FULLPATH, "SQLITE_CANTOPEN_FULLPATH"},
      {SQLITE_CONSTRAINT_CHECK, "SQLITE_CONSTRAINT_CHECK"},
      {SQLITE_CONSTRAINT_FOREIGNKEY, "SQLITE_CONSTRAINT_FOREIGNKEY"},
      {SQLITE_CONSTRAINT_NOTNULL, "SQLITE_CONSTRAINT_NOTNULL"},
      {SQLITE_CONSTRAINT_PRIMARYKEY, "SQLITE_CONSTRAINT_PRIMARYKEY"},
      {SQLITE_CONSTRAINT_TRIGGER, "SQLITE_CONSTRAINT_TRIGGER"},
      {SQLITE_CONSTRAINT_UNIQUE, "SQLITE_CONSTRAINT_UNIQUE"},
      {SQLITE_CONSTRAINT_ROWID, "SQLITE_CONSTRAINT_ROWID"},
      {SQLITE_CONSTRAINT_DATATYPE, "SQLITE_CONSTRAINT_DATATYPE"},
      {SQLITE_IOERR_READ, "SQLITE_IOERR_READ"},
      {SQLITE_IOERR_WRITE, "SQLITE_IOERR_WRITE"},
      {SQLITE_IOERR_FSYNC, "SQLITE_IOERR_FSYNC"},
      {SQLITE_IOERR_LOCK, "SQLITE_IOERR_LOCK"},
  };
  return names;
}

// The low byte of an extended code is its primary code, so one case serves the whole family:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY. Codes without advice give an
// empty hint.
std::string explain(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Another connection or program holds a lock on the file. Wait for it, then run the statement again.";
    case SQLITE_READONLY:
      return "The file is open read-only (the connection says so, or the file or its folder cannot be written).";
    case SQLITE_FULL: return "The disk is full, or the database reached its size limit.";
    case SQLITE_CANTOPEN: return "The file cannot be opened: check the path, and that the folder and file can be read.";
    case SQLITE_NOTADB: return "The file is not an SQLite database, or is encrypted.";
  }
  return {};
}

// The error record of a failed call on db (db may be null).
driver::ServerError recordFor(sqlite3* db, int rc, std::string_view sql) {
  driver::ServerError e;
  e.Severity = "ERROR";
  e.Code = CodeName(rc);
  // An interrupted statement is reported as cancelled, not as a fault of the SQL.
  e.Canceled = (rc & 0xff) == SQLITE_INTERRUPT;
  if (db != nullptr) {
    const char* msg = sqlite3_errmsg(db);
    if (msg != nullptr) e.Message = msg;
    // A byte offset into the statement, or -1 when the error points at no place. Position counts
    // characters from 1: in "SELECT é, nope" the name starts at byte 11 with 10 characters before
    // it, so Position is 11. Callers that pass an empty sql get no position.
    int k = sqlite3_error_offset(db);
    if (k >= 0 && static_cast<size_t>(k) <= sql.size() && !sql.empty())
      e.Position = static_cast<int>(CountCodePoints(sql.substr(0, static_cast<size_t>(k)))) + 1;
  }
  // Without a connection, or without a message on it, the library's general text for the code is
  // used.
  if (e.Message.empty()) e.Message = sqlite3_errstr(rc);
  e.Hint = explain(rc);
  return e;
}

bexlune::Error errorFor(sqlite3* db, int rc, std::string_view sql) { return ToError(recordFor(db, rc, sql)); }

// For refusals of the driver itself, which have no SQLite code behind them.
bexlune::Error plainError(std::string message) {
  return ToError(driver::ServerError{.Severity = "ERROR", .Message = std::move(message)});
}

// ErrStatementCanceled joined with the context's own reason.
bexlune::Error canceled(const Context& ctx) {
  // Falls back to the plain cancel error when the context gives no reason, so the result has two
  // parts either way.
  auto why = ctx.Err();
  return bexlune::Error::Both(ErrStatementCanceled, why ? *why : bexlune::ErrCanceled);
}

// One connection. Interrupt and Close take the mutex, so an interrupt from
// another thread never meets a connection being closed.
struct Handle {
  std::mutex mu;
  sqlite3* db = nullptr;
  // Set by Interrupt, cleared when a statement starts: the busy handler
  // stops waiting for another connection's lock once it is set.
  std::atomic<bool> interrupted{false};

  // The flag is set before the library call, so that a statement waiting for a lock, or one that
  // has not stepped yet, still sees the cancel through its handlers.
  void Interrupt() {
    std::lock_guard lk(mu);
    interrupted.store(true);
    if (db != nullptr) sqlite3_interrupt(db);
  }

  // An error of a statement on this connection; a lock wait ended by a
  // cancel counts as cancelled.
  bexlune::Error ErrorFor(int rc, std::string_view sql) {
    driver::ServerError e = recordFor(db, rc, sql);
    // BusyWait gives up on a cancel by returning 0, and SQLite then reports SQLITE_BUSY; the flag
    // tells that apart from a wait that ran out of time.
    if ((rc & 0xff) == SQLITE_BUSY && interrupted.load()) e.Canceled = true;
    return ToError(std::move(e));
  }

  // Waits for another connection's lock, in short sleeps, for at most
  // BusyTimeoutMillis and only while no cancel came (SQLite's own busy
  // timeout cannot be interrupted).
  static int BusyWait(void* arg, int count) {
    auto* h = static_cast<Handle*>(arg);
    // SQLite passes count 0 on the first call for a lock, which restarts the clock. The start time
    // can live per thread because a wait holds its thread until it ends.
    thread_local std::chrono::steady_clock::time_point since;
    auto now = std::chrono::steady_clock::now();
    if (count == 0) since = now;
    // Returning 0 tells SQLite to stop trying, and 1 to try for the lock again.
    if (h->interrupted.load()) return 0;
    if (now - since >= std::chrono::milliseconds(BusyTimeoutMillis)) return 0;
    // The first ten sleeps last 1 ms, so a short lock costs little; after that 5 ms spares the
    // processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
    return 1;
  }
  // Ends a running statement once a cancel came. sqlite3_interrupt alone
  // misses a cancel that lands after the statement was registered but before
  // it began stepping (with nothing running, the interrupt is a no-op).
  static int Progress(void* arg) {
    // A nonzero answer makes the running step fail with SQLITE_INTERRUPT.
    return static_cast<Handle*>(arg)->interrupted.load(std::memory_order_relaxed) ? 1 : 0;
  }
  // Clearing the pointer under the mutex turns a second Close, or an interrupt that comes later,
  // into a no-op on the database.
  void Close() {
    std::lock_guard lk(mu);
    if (db != nullptr) sqlite3_close_v2(db);
    db = nullptr;
  }
};

// A prepared statement with the bytes bound to it, freed after finalizing.
struct Stmt {
  sqlite3_stmt* p = nullptr;
  std::vector<std::unique_ptr<char[]>> allocs;

  Stmt() = default;
  // A copy would finalize the same statement twice.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { Finalize(); }
  // The statement goes first: its parameters are bound as SQLITE_STATIC and point into allocs
  // until it is finalized. Calling this again does nothing.
  void Finalize() {
    if (p != nullptr) sqlite3_finalize(p);
    p = nullptr;
    allocs.clear();
  }
};

// The first statement of a text, and whatever followed it.
struct Prepared {
  std::unique_ptr<Stmt> st;  // null when the text held no statement
  std::string tail;
};

bexlune::Result<Prepared> prepare(sqlite3* db, std::string_view sql) {
  // The text is read up to its first NUL: one inside would end it there.
  if (auto nul = NulRefusal(sql)) return Fail(*nul);
  // The tail pointer refers into this copy, so it is turned into an offset before the copy goes
  // away. For "SELECT 1; SELECT 2" the offset is 9 and the tail is " SELECT 2".
  std::string copy(sql);  // NUL-terminated
  sqlite3_stmt* p = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, copy.c_str(), -1, &p, &tail);
  if (rc != SQLITE_OK) {
    if (p != nullptr) sqlite3_finalize(p);
    return Fail(errorFor(db, rc, sql));
  }
  Prepared out;
  if (tail != nullptr) {
    auto off = tail - copy.c_str();
    if (off >= 0 && static_cast<size_t>(off) <= copy.size()) out.tail = copy.substr(static_cast<size_t>(off));
  }
  // SQLite gives a null statement and SQLITE_OK for text that is blank or only a comment; st then
  // stays null, and callers must check it.
  if (p != nullptr) {
    out.st = std::make_unique<Stmt>();
    out.st->p = p;
  }
  return out;
}

// Runs a statement of the driver's own, discarding rows.
bexlune::Status run(sqlite3* db, std::string_view sql) {
  auto pr = prepare(db, sql);
  if (!pr) return Fail(pr.error());
  if (!pr->st) return Ok();
  int rc;
  while ((rc = sqlite3_step(pr->st->p)) == SQLITE_ROW) {
  }
  // The loop ends on the first answer that is not a row, and anything but SQLITE_DONE is an error.
  if (rc != SQLITE_DONE) return Fail(errorFor(db, rc, sql));
  return Ok();
}

// Tells whether the text after the first statement can be ignored: spaces, comments and
// semicolons. "SELECT 1; -- done" passes, "SELECT 1; SELECT 2" does not. An empty tail passes too.
bool onlyNoise(std::string_view tail) {
  for (const auto& t : sqltext::Lex(sqltext::FlavorSQLite, tail)) {
    if (t.kind == sqltext::KindSpace || t.kind == sqltext::KindComment) continue;
    auto s = t.Text(tail);
    if (t.kind == sqltext::KindPunct && !s.empty() && s[0] == ';') continue;
    return false;
  }
  return true;
}

// Binds one argument at parameter i, which SQLite counts from 1, and returns the result code.
// There is one overload for each kind of value that Args can hold.
struct BindVisitor {
  Stmt& st;
  int i;
  sqlite3* db;

  int text(std::string_view s) {
    // The nothrow form lets a failed allocation come back as SQLITE_NOMEM, through the same path
    // as the other bind errors.
    auto block = std::unique_ptr<char[]>(new (std::nothrow) char[s.size() + 1]);
    if (!block) return SQLITE_NOMEM;
    if (!s.empty()) std::memcpy(block.get(), s.data(), s.size());
    block[s.size()] = 0;
    const char* p = block.get();
    // The statement keeps the bytes alive, as SQLITE_STATIC tells SQLite not to copy them. Moving
    // the unique_ptr, or growing the vector, leaves the address p unchanged.
    st.allocs.push_back(std::move(block));
    return sqlite3_bind_text(st.p, i, p, static_cast<int>(s.size()), SQLITE_STATIC);
  }
  int operator()(std::monostate) { return sqlite3_bind_null(st.p, i); }
  int operator()(bool b) { return sqlite3_bind_int64(st.p, i, b ? 1 : 0); }
  int operator()(std::int64_t v) { return sqlite3_bind_int64(st.p, i, v); }
  // SQLite integers are signed 64-bit. 9223372036854775807 still binds as an integer;
  // 9223372036854775808 goes as decimal text so that no digit is lost.
  int operator()(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return sqlite3_bind_int64(st.p, i, static_cast<std::int64_t>(v));
    return text(fmt::format("{}", v));
  }
  int operator()(double d) { return sqlite3_bind_double(st.p, i, d); }
  int operator()(const std::string& s) { return text(s); }
  int operator()(const Bytes& b) {
    // Binding a blob with a null pointer would store NULL; a zeroblob of length 0 keeps an empty
    // value an empty blob.
    if (b.Data.empty()) return sqlite3_bind_zeroblob(st.p, i, 0);
    auto block = std::unique_ptr<char[]>(new (std::nothrow) char[b.Data.size()]);
    if (!block) return SQLITE_NOMEM;
    std::memcpy(block.get(), b.Data.data(), b.Data.size());
    const char* p = block.get();
    st.allocs.push_back(std::move(block));
    return sqlite3_bind_blob(st.p, i, p, static_cast<int>(b.Data.size()), SQLITE_STATIC);
  }
};

bexlune::Status bind(sqlite3* db, Stmt& st, const Args& args) {
  int want = sqlite3_bind_parameter_count(st.p);
  // Checked up front because SQLite reads a parameter left unbound as NULL without complaint. The
  // count is the highest parameter number, so a statement using just ?3 wants three values.
  if (static_cast<size_t>(want) != args.size())
    return Fail(plainError(fmt::format("the statement has {} parameters, and {} values were given", want, args.size())));
  for (size_t k = 0; k < args.size(); k++) {
    BindVisitor v{st, static_cast<int>(k + 1), db};
    int rc = std::visit(v, args[k]);
    if (rc != SQLITE_OK) return Fail(errorFor(db, rc, ""));
  }
  return Ok();
}

class Session;

// The result of one statement. It points at its session without owning it, so it must be finished
// before the session is destroyed; until then it holds the session's running flag, and no other
// statement can start.
class Rows final : public RawRows {
 public:
  Rows(Session* s, Context ctx, std::string sql) : s_(s), ctx_(std::move(ctx)), sql_(std::move(sql)) {}
  // Closing only finishes the statement; a failure has no one to go to here.
  ~Rows() override { (void)Close(); }

  Status Close() override;
  const std::vector<driver::Column>& Columns() const override { return cols_; }
  bexlune::Result<std::vector<Row>> Next(const Context& ctx, int max) override;
  Status NextInto(const Context& ctx, int max, std::vector<Row>& batch) override;
  Status NextPacked(const Context& ctx, int max, CellWriter& w) override;
  ExecResult Result() const override { return result_; }

 private:
  friend class Session;
  void finish();
  void describe(int count, bool hasRow);
  template <typename Out>
  void eachCell(Out&& out);
  // The current row, written over row's cells.
  void readRow(Row& row);
  // The current row's cells, written into w and the row ended: what
  // EndRow says.
  bool writeRow(CellWriter::RowCursor& w);
  // Up to max rows, each handed to read (false: refused, and the batch
  // ends with the row still current).
  template <typename Read>
  Status readRows(const Context& ctx, int max, Read&& read);

  Session* s_;
  Context ctx_;
  std::string sql_;
  std::unique_ptr<Stmt> st_;
  // The registration that interrupts the connection when the statement's context ends; it is
  // dropped as soon as the statement is over.
  DoneRegistration stop_;
  std::vector<driver::Column> cols_;
  std::string verb_;
  // The connection's total change count just before the first step, compared again in finish.
  sqlite3_int64 before_ = 0;
  // True while the statement stands on a row that has not been handed out yet. The first such row
  // comes from the step taken in start.
  bool cur_ = false;
  bool done_ = false;
  // A step error that arrived after some rows of a batch were read, kept for the next call.
  std::optional<bexlune::Error> err_;
  // Rows handed out over all batches.
  std::int64_t n_ = 0;
  ExecResult result_;
  int ncols_ = 0;
};

class Session final : public RawSession, public Starter, public SideLogger, public ReadOnlyBeginner {
 public:
  Session(std::shared_ptr<Handle> h, std::string path, bool readOnly, conn::Profile p)
      : h_(std::move(h)), path_(std::move(path)), readOnly_(readOnly), p_(std::move(p)) {}
  ~Session() override {
    // The session layer finishes every statement before destroying a session.
    h_->Close();
  }

  Status Start(const Context& ctx, RawSession& raw) override {
    for (const char* sql : {"PRAGMA schema_version", "PRAGMA foreign_keys = ON"}) {
      auto rows = raw.Query(ctx, sql, {});
      if (!rows) return Fail(rows.error());
      std::optional<bexlune::Error> err;
      for (;;) {
        auto batch = (*rows)->Next(ctx, 1000);
        if (!batch) {
          if (!Is(batch.error(), ErrEOF)) err = batch.error();
          break;
        }
      }
      // Closed before the errors are looked at, so the connection is free again on either path. An
      // error from reading is reported ahead of one from closing.
      auto cerr = (*rows)->Close();
      if (err) return Fail(*err);
      if (!cerr) return cerr;
    }
    return Ok();
  }

  void OnSideStatement(SideStatementFunc fn) override {
    std::lock_guard lk(mu_);
    sideLog_ = std::move(fn);
  }

  bexlune::Result<std::unique_ptr<RawRows>> Query(const Context& ctx, std::string_view sql,
                                                  const Args& args) override {
    auto r = start(ctx, sql, args);
    if (!r) return Fail(r.error());
    return std::unique_ptr<RawRows>(std::move(*r));
  }

  // SQLite has no read-only BEGIN: the transaction is made read-only with
  // PRAGMA query_only for as long as it lasts (a file opened read-only
  // needs nothing).
  bexlune::Result<ExecResult> BeginReadOnly(const Context& ctx, std::string_view sql) override {
    // Passed to start through a member, since Exec has no parameter for it. It is cleared
    // afterwards as well, because start can return before it reads the flag, for example on a
    // cancelled context.
    beginReadOnly_ = true;
    auto r = Exec(ctx, sql, {});
    beginReadOnly_ = false;
    return r;
  }

  // Reads the rows in batches and drops them, since a statement has to be stepped to its end to
  // take full effect. The counts and the tag come from the finished Rows.
  bexlune::Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    auto r = start(ctx, sql, args);
    if (!r) return Fail(r.error());
    Rows& rows = **r;
    std::optional<bexlune::Error> err;
    for (;;) {
      auto batch = rows.Next(ctx, 1000);
      if (!batch) {
        if (!Is(batch.error(), ErrEOF)) err = batch.error();
        break;
      }
    }
    // After an error such as a cancel the statement may still stand on a row; finish then ends it
    // and frees the connection. After a normal end finish has already run and does nothing.
    rows.cur_ = false;
    rows.finish();
    if (err) return Fail(*err);
    return rows.result_;
  }

  Status Cancel(const Context&) override {
    // With no statement running there is nothing to interrupt, and the call still succeeds.
    if (running_.load()) h_->Interrupt();
    return Ok();
  }

  // Answers from the value stored when the last statement settled, so asking does not touch the
  // connection while another thread uses it.
  driver::TxStatus TxStatus() override { return inTx_.load() ? TxStatus::Active : TxStatus::Idle; }
  std::string ServerVersion() override { return sqlite3_libversion(); }
  std::string Database() override { return std::filesystem::path(path_).filename().string(); }

  Status Close() override {
    // The first caller does the work. The flag also makes start refuse new statements from here
    // on.
    if (closing_.exchange(true)) return Ok();
    // A running statement is told to stop and gets five seconds to settle. The handle is closed
    // here only once nothing runs, because the statement's thread is still using the connection
    // until then.
    h_->Interrupt();
    auto until = Clock::now() + std::chrono::seconds(5);
    while (running_.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (running_.load()) return Fail("sqlite: close: a statement is still running");
    h_->Close();
    return Ok();
  }

 private:
  friend class Rows;

  sqlite3* db() const { return h_->db; }

  bexlune::Result<std::unique_ptr<Rows>> start(const Context& ctx, std::string_view sql, const Args& args) {
    if (closing_.load()) return Fail(ErrClosed);
    if (ctx.Done()) return Fail(canceled(ctx));
    bool expected = false;
    // Claims the connection in one atomic step, so of two threads starting at once one gets the
    // error. Each return below must give the flag back, or leave that to the Rows.
    if (!running_.compare_exchange_strong(expected, true))
      return Fail("sqlite: a statement is already running on this connection");
    // Drops an interrupt left from an earlier statement. It has to come before the registration
    // below, or it could wipe out a cancel meant for this one.
    h_->interrupted.store(false);
    auto rows = std::make_unique<Rows>(this, ctx, std::string(sql));
    // The callback holds the handle and not the session, so the handle stays valid for as long as
    // the callback exists.
    std::shared_ptr<Handle> h = h_;
    rows->stop_ = ctx.OnDone([h] { h->Interrupt(); });

    // Undoes a start that failed. The statement and the cancel registration go before settle frees
    // the connection, and done_ keeps the destructor of rows from settling a second time.
    auto fail = [&](bexlune::Error e) -> bexlune::Result<std::unique_ptr<Rows>> {
      rows->st_.reset();
      rows->stop_.Reset();
      rows->done_ = true;
      settle();
      return Fail(std::move(e));
    };

    if (std::exchange(beginReadOnly_, false) && !readOnly_) {
      if (auto st = setQueryOnly(true); !st) {
        rows->stop_.Reset();
        rows->done_ = true;
        running_.store(false);
        return Fail(st.error());
      }
      readOnlyTx_ = true;
    }
    auto pr = prepare(db(), sql);
    if (!pr) return fail(pr.error());
    rows->st_ = std::move(pr->st);
    // Checked before the first step, so a text with two statements is refused without running
    // either.
    if (!onlyNoise(pr->tail)) return fail(plainError("one statement at a time: the text has more after the first statement"));
    // Nothing but blanks or comments: the result is finished at once, with no columns and no rows.
    if (!rows->st_) {
      rows->finish();
      return rows;
    }
    if (auto b = bind(db(), *rows->st_, args); !b) return fail(b.error());
    rows->verb_ = VerbOf(sql);
    rows->before_ = sqlite3_total_changes64(db());
    // The first step runs here, so errors show up at the start, and a statement that returns no
    // rows is complete before its Rows is handed out.
    int rc = sqlite3_step(rows->st_->p);
    // Counted after the first step: a statement prepared over a schema that
    // another connection has since changed is prepared again by that step.
    rows->ncols_ = sqlite3_column_count(rows->st_->p);
    if (rc == SQLITE_ROW) {
      rows->cur_ = true;
      rows->describe(rows->ncols_, true);
    } else if (rc == SQLITE_DONE) {
      rows->describe(rows->ncols_, false);
      rows->finish();
    } else {
      return fail(h_->ErrorFor(rc, sql));
    }
    return rows;
  }

  // Called once a statement is over, while the running flag is still held. SQLite leaves
  // autocommit while a transaction is open, so autocommit being back means a COMMIT, a ROLLBACK or
  // a BEGIN that failed, and the read-only mode can be lifted. The flag is released last: from
  // that point another thread may use the connection.
  void settle() {
    sqlite3* d = db();
    bool autocommit = d == nullptr || sqlite3_get_autocommit(d) != 0;
    inTx_.store(!autocommit);
    if (autocommit && readOnlyTx_) {
      readOnlyTx_ = false;
      (void)setQueryOnly(false);  // best effort: the next read-only transaction sets it again
    }
    running_.store(false);
  }

  Status setQueryOnly(bool on) {
    const char* sql = on ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF";
    // The wall clock gives the time to show, the steady clock a duration that a clock change
    // cannot bend.
    auto wall = std::chrono::system_clock::now();
    auto t0 = Clock::now();
    auto st = run(db(), sql);
    auto took = Clock::now() - t0;
    SideStatementFunc fn;
    {
      // The function is copied under the lock and called outside it, so a logger may itself call
      // OnSideStatement without a deadlock.
      std::lock_guard lk(mu_);
      fn = sideLog_;
    }
    if (fn) {
      SideStatement s{.SQL = sql, .Start = wall, .Took = std::chrono::duration_cast<Duration>(took)};
      if (!st) s.Err = st.error();
      fn(s);
    }
    return st;
  }

  std::shared_ptr<Handle> h_;
  std::string path_;
  bool readOnly_;
  conn::Profile p_;
  // Held from start until settle; it is what keeps the connection to one statement at a time.
  std::atomic<bool> running_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> inTx_{false};
  // Set while query_only is on for a transaction, and read by settle to know that it must be
  // turned off.
  bool readOnlyTx_ = false;
  bool beginReadOnly_ = false;  // the statement starting now is BeginReadOnly's
  std::mutex mu_;
  SideStatementFunc sideLog_;
};

Status Rows::Close() {
  cur_ = false;
  finish();
  return Ok();
}

// Ends the statement once, whether its rows ran out, an error came or it was closed early. The
// registration is dropped before settle, so that a late cancel of this context is not taken for
// one of the next statement.
void Rows::finish() {
  if (done_) return;
  done_ = true;
  if (st_) st_->Finalize();
  stop_.Reset();
  sqlite3* db = s_->db();
  std::int64_t affected = 0;
  // With columns the count is the rows handed out: closing after 10 of 100 rows reports 10. This
  // includes an INSERT with RETURNING.
  if (!cols_.empty()) {
    affected = n_;
  } else if (verb_ == "INSERT" || verb_ == "UPDATE" || verb_ == "DELETE" || verb_ == "REPLACE" || verb_ == "WITH") {
    // sqlite3_changes64 keeps the number of an earlier statement when this one changed nothing, so
    // it counts only if the total has moved. If a DELETE removes 2 rows and a trigger inserts 5,
    // the total moves by 7 and the result is 2.
    if (db != nullptr && sqlite3_total_changes64(db) != before_) affected = sqlite3_changes64(db);
  }
  result_ = ExecResult{affected, CompletionTag(sql_, affected, !cols_.empty())};
  st_.reset();
  s_->settle();
}

void Rows::describe(int count, bool hasRow) {
  cols_.clear();
  cols_.reserve(static_cast<size_t>(count));
  sqlite3_stmt* p = st_->p;
  for (int i = 0; i < count; i++) {
    driver::Column c;
    if (const char* n = sqlite3_column_name(p, i)) c.Name = n;
    // Only a plain table column has a declared type; an expression such as count(*) gives null,
    // and DBType stays empty.
    if (const char* t = sqlite3_column_decltype(p, i)) c.DBType = t;
    c.Kind = KindOf(c.DBType);
    c.Nullable = true;
    const char* dbn = sqlite3_column_database_name(p, i);
    const char* tbl = sqlite3_column_table_name(p, i);
    const char* org = sqlite3_column_origin_name(p, i);
    // Set when the value comes straight from a table column; for an expression the names are null
    // and the origin stays empty.
    if (tbl != nullptr && org != nullptr && *tbl != 0 && *org != 0) {
      c.Origin.Schema = dbn ? dbn : "";
      c.Origin.Table = tbl;
      c.Origin.Column = org;
    }
    // Without a declared type the kind is taken from the first row's value: count(*) becomes Int.
    // A NULL there gives Other, and with no row the kind stays what KindOf made of the empty type.
    if (TrimSpace(c.DBType).empty() && hasRow) {
      switch (sqlite3_column_type(p, i)) {
        case SQLITE_INTEGER: c.Kind = Kind::Int; break;
        case SQLITE_FLOAT: c.Kind = Kind::Float; break;
        case SQLITE_TEXT: c.Kind = Kind::Text; break;
        case SQLITE_BLOB: c.Kind = Kind::Bytes; break;
        default: c.Kind = Kind::Other;
      }
    }
    cols_.push_back(std::move(c));
  }
}

// The current row's values, one call of out for each cell in order, with
// its column. One
// thread at a time uses the connection, so its values are read through
// sqlite3_column_value: one call into SQLite a cell for its value, then
// the cheap sqlite3_value_* readers, text before its length.
template <typename Out>
void Rows::eachCell(Out&& out) {
  sqlite3_stmt* p = st_->p;
  for (int i = 0; i < ncols_; i++) {
    sqlite3_value* v = sqlite3_column_value(p, i);
    switch (sqlite3_value_type(v)) {
      case SQLITE_INTEGER: out.Int(i, static_cast<std::int64_t>(sqlite3_value_int64(v))); break;
      case SQLITE_FLOAT: out.Float(i, sqlite3_value_double(v)); break;
      case SQLITE_TEXT: {
        const unsigned char* t = sqlite3_value_text(v);
        const int n = sqlite3_value_bytes(v);
        // A null pointer or a length of 0 is passed on as empty text, which stays distinct from
        // NULL.
        if (t == nullptr || n <= 0) out.Text(i, {});
        else out.Text(i, std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n)));
        break;
      }
      case SQLITE_BLOB: {
        const void* b = sqlite3_value_blob(v);
        const int n = sqlite3_value_bytes(v);
        // Blobs go out as hexadecimal text, so both kinds of output need only a text cell for
        // them.
        out.Text(i, HexText(b ? std::string_view(static_cast<const char*>(b), static_cast<size_t>(n))
                              : std::string_view()));
        break;
      }
      default: out.Null(i);
    }
  }
}

void Rows::readRow(Row& row) {
  row.resize(static_cast<size_t>(ncols_));
  // The column number is ignored: the pointer moves one cell per call, which works because
  // eachCell makes exactly one call for each column in order.
  struct Into {
    Cell* cell;
    void Int(int, std::int64_t x) {
      // The longest 64-bit integer, -9223372036854775808, takes 20 characters.
      char buf[24];
      (cell++)->Text.assign(buf, IntText(buf, x));
    }
    void Float(int, double x) {
      char buf[FloatChars];
      (cell++)->Text.assign(buf, FormatFloatTo(buf, x));
    }
    void Text(int, std::string_view t) { (cell++)->Text.assign(t); }
    void Null(int) {
      cell->Null = true;
      (cell++)->Text.clear();
    }
  };
  // The row may be reused from an earlier batch, and only Null sets the flag, so old flags are
  // cleared first. The strings are overwritten in place and keep their memory.
  for (Cell& c : row) c.Null = false;
  eachCell(Into{row.data()});
}

bool Rows::writeRow(CellWriter::RowCursor& w) {
  // Passes the column numbers on to the cursor, so no position is kept here.
  struct Into {
    CellWriter::RowCursor& w;
    [[gnu::always_inline]] void Int(int c, std::int64_t x) { w.Int(size_t(c), x); }
    [[gnu::always_inline]] void Float(int c, double x) { w.Float(size_t(c), x); }
    [[gnu::always_inline]] void Text(int c, std::string_view t) { w.Text(size_t(c), t); }
    [[gnu::always_inline]] void Null(int c) { w.Null(size_t(c)); }
  };
  eachCell(Into{w});
  return w.EndRow();
}

bexlune::Result<std::vector<Row>> Rows::Next(const Context& ctx, int max) {
  std::vector<Row> batch;
  if (auto st = NextInto(ctx, max, batch); !st) return Fail(st.error());
  return batch;
}

template <typename Read>
Status Rows::readRows(const Context& ctx, int max, Read&& read) {
  if (max < 1) max = 1;
  int n = 0;
  while (n < max && cur_) {
    // Looked at before the first row and then every 256 rows. A cancel in mid-batch returns the
    // rows already read, and the next call reports it.
    if (n % 256 == 0 && ctx.Done()) {
      if (n > 0) break;
      return Fail(canceled(ctx));
    }
    if (!read()) return Ok();  // refused: the row stays current
    n++;
    n_++;
    // Steps ahead right after a row is read, so the end is known early: with five rows and max 2
    // the batches are 2, 2 and 1, and the statement is already finished when the third returns.
    // The call after that gives ErrEOF.
    int rc = sqlite3_step(st_->p);
    if (rc != SQLITE_ROW) {
      cur_ = false;
      if (rc != SQLITE_DONE) err_ = s_->h_->ErrorFor(rc, sql_);
      finish();
    }
  }
  if (n > 0) return Ok();
  // Reported once, after the rows that came before it were delivered; later calls give ErrEOF.
  if (err_) {
    auto e = std::move(*err_);
    err_.reset();
    return Fail(std::move(e));
  }
  return Fail(ErrEOF);
}

Status Rows::NextInto(const Context& ctx, int max, std::vector<Row>& batch) {
  // The whole batch at once up to a bound: a grid's batches are filled, and
  // regrowing moves every row read so far.
  if (batch.capacity() == 0) batch.reserve(static_cast<size_t>(std::clamp(max, 1, 8192)));
  size_t n = 0;
  auto st = readRows(ctx, max, [&] {
    // Rows already in the batch are written over, and new ones are added only beyond them, so a
    // caller that passes the same vector again saves allocations.
    if (n == batch.size()) batch.emplace_back();
    readRow(batch[n++]);
    return true;
  });
  // Cuts off rows left from a longer earlier batch, and empties the batch on an error or at the
  // end.
  batch.resize(st ? n : 0);
  return st;
}

Status Rows::NextPacked(const Context& ctx, int max, CellWriter& w) {
  // One cursor serves the whole batch. When it refuses a row, that row stays current and is
  // offered again by the next call.
  CellWriter::RowCursor cursor(w);
  return readRows(ctx, max, [&] { return writeRow(cursor); });
}

// HOME wins when it is set and not empty, then the user's entry in the password database. An empty
// result means that neither is known.
std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != 0) return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

bexlune::Result<std::shared_ptr<Handle>> openHandle(const std::string& path, bool readOnly) {
  sqlite3* db = nullptr;
  // One thread at a time uses a connection (the running flag), and
  // sqlite3_interrupt may come from any thread in every threading mode, so
  // the connection needs no mutex of its own: SQLITE_OPEN_NOMUTEX spares a
  // lock and unlock in every sqlite3_column_* call. Close and interrupt are
  // kept apart by the handle's own mutex.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. Its message must be read
    // before it is closed, and it must be closed to free it.
    if (db != nullptr) {
      auto e = errorFor(db, rc, "");
      sqlite3_close_v2(db);
      return Fail(e);
    }
    return Fail(ToError(driver::ServerError{.Severity = "ERROR", .Code = CodeName(rc), .Message = sqlite3_errstr(rc)}));
  }
  // Makes the calls return codes such as SQLITE_CONSTRAINT_UNIQUE in place of plain
  // SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  auto h = std::make_shared<Handle>();
  h->db = db;
  // Both handlers keep a bare pointer to the handle, so it must outlive the connection. The handle
  // has no destructor that closes, so its owner has to call Close.
  sqlite3_busy_handler(db, &Handle::BusyWait, h.get());
  sqlite3_progress_handler(db, 1000, &Handle::Progress, h.get());
  return h;
}

}  // namespace

// Looks for the exact code, then for its primary code with the number added: 522 is not in the
// table, 522 & 0xff is 10, and the result is "SQLITE_IOERR (522)". A code unknown both ways is
// given as its number.
std::string CodeName(int rc) {
  const auto& names = codeNames();
  if (auto it = names.find(rc); it != names.end()) return it->second;
  if (auto it = names.find(rc & 0xff); it != names.end()) return fmt::format("{} ({})", it->second, rc);
  return fmt::format("{}", rc);
}

// Out must have room for FloatChars characters; the return value is the length written.
size_t FormatFloatTo(char* out, double x) { return FloatText(out, x); }

std::string FormatFloat(double x) {
  char buf[FloatChars];
  return std::string(buf, FormatFloatTo(buf, x));
}

// Turns what the user typed into an absolute, normalized path without looking at the disk for the
// file itself. With HOME=/home/u, "~/data/../x.db" becomes /home/u/x.db.
bexlune::Result<std::string> FilePath(std::string_view database) {
  std::string p(TrimSpace(database));
  if (p.empty()) return Fail("sqlite needs a database file");
  // Tested before the general file: refusal, so that an in-memory URI gets the message that
  // explains it.
  if (p == ":memory:" || p.starts_with("file::memory:") || p.find("mode=memory") != std::string::npos)
    return Fail("an in-memory database cannot be opened: each connection would get its own empty one; name a file");
  if (p.starts_with("file:")) return Fail("give the file's path, not a file: URI");
  if (p == "~" || p.starts_with("~/")) {
    std::string home = homeDir();
    if (home.empty()) return Fail(Wrap(bexlune::Error("$HOME is not defined"), "the home directory is not known"));
    // Only the tilde is replaced; the rest, with its slash, is kept.
    p = home + p.substr(1);
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) return Fail(ec.message());
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bexlune::Result<std::string> CheckProfile(const conn::Profile& p) {
  if (p.Engine != conn::EngineSQLite) return Fail(Errorf("sqlite: profile engine is {}", Quote(p.Engine.String())));
  if (auto v = p.Validate(); !v) return Fail(Wrap(v.error(), "sqlite"));
  return FilePath(p.Database);
}

bexlune::Result<int64_t> CheckFile(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    // Saved at once, since a later library call may change errno.
    int e = errno;
    if (e == ENOENT)
      return Fail(Errorf("the file {} does not exist (Bexlune opens existing databases and does not create them)", path));
    return Fail(Errorf("stat {}: {}", path, std::strerror(e)));
  }
  // A named pipe, a device or a socket would block the open or read
  // forever (or, for /dev/zero, pass for an empty database).
  if (auto kind = NotRegularKind(sb.st_mode); !kind.empty())
    return Fail(Errorf("{} is {}, not a database file", path, kind));
  // SQLite takes an empty file for an empty database and writes one into
  // it on the first change: that would be creating one.
  if (sb.st_size == 0)
    return Fail(Errorf("the file {} is empty (0 bytes), not a database (Bexlune opens existing databases and does not "
                       "create them)",
                       path));
  return static_cast<int64_t>(sb.st_size);
}

bexlune::Result<bool> OpenCheck(const std::string& path, bool readOnly) {
  auto h = openHandle(path, readOnly);
  if (!h) return Fail(h.error());
  // Closes the connection on each way out, after the answer below has been worked out.
  Defer close([&] { (*h)->Close(); });
  // The first real read of the file; opening alone succeeds even on a file that is not a database.
  if (auto st = run((*h)->db, "PRAGMA schema_version"); !st) return Fail(st.error());
  // Asks the connection and not the profile, since a file opened for writing may have ended up
  // read-only.
  return sqlite3_db_readonly((*h)->db, "main") == 1;
}

bexlune::Error CanceledError(const Context& ctx) { return canceled(ctx); }

std::shared_ptr<const driver::Dialect> Driver::Dialect() const {
  static const auto d = std::make_shared<const sqlite::Dialect>();
  return d;
}

// The file is checked before the open, so that a missing, empty or special file gets its own
// message and not SQLite's general one. The contents are not read here; Session::Start does that.
bexlune::Result<std::unique_ptr<RawSession>> Driver::Open(const Context& ctx, const conn::Profile& profile,
                                                          transport::Dialer&) {
  auto path = CheckProfile(profile);
  if (!path) return Fail(path.error());
  if (auto f = CheckFile(*path); !f) return Fail(Wrap(f.error(), "sqlite"));
  if (ctx.Done()) return Fail(canceled(ctx));
  auto h = openHandle(*path, profile.ReadOnly);
  if (!h) return Fail(Wrapf(h.error(), "sqlite: open {}", *path));
  return std::unique_ptr<RawSession>(std::make_unique<Session>(std::move(*h), *path, profile.ReadOnly, profile));
}

}  // namespace bexlune::driver::sqlite
