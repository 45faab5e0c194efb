/*
 * Runs statements on one MySQL or MariaDB connection and streams their rows back as text cells.
 * Query picks the text protocol or a prepared statement, then hands the open result to a rows
 * object that reads it batch by batch and owns it until its end. A watch covers the whole of that
 * time, so an ended context makes a background thread send KILL QUERY over a second connection.
 * Library errors are first captured raw, then classified by fail(). Rows are unbuffered, so one
 * result must be finished before the next statement uses the connection.
 */
#include "core/driver/mysql/session.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <charconv>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/task.h"
#include "core/driver/mysql/dialect.h"
#include "core/driver/mysql/values.h"

namespace bexlune::driver::mysql {

namespace {

// Bits of the server status word that ServerStatus() returns: TxStatus() tests the first,
// Dialect() the second.
constexpr unsigned kStatusInTrans = 0x0001;
constexpr unsigned kStatusNoBackslash = 0x0200;
constexpr unsigned kBinaryCharset = 63;

// These numbers fall in the ranges fail() treats as server errors, so without this list they would
// look like ordinary statement errors on a usable connection. fail() adds ErrConnLost and keeps
// the server's record beside it.
bool ConnLostNumber(unsigned n) { return n == 4031 || n == 1053 || n == 3169 || n == 1927; }

// The library's type name for a result column, as the server would name it.
std::string LibraryTypeName(const MYSQL_FIELD& f) {
  // The protocol uses the same type codes for binary and character columns, so the character set
  // decides: MYSQL_TYPE_BLOB with number 63 is BLOB, with another number TEXT.
  bool bin = f.charsetnr == kBinaryCharset;
  bool uns = f.flags & UNSIGNED_FLAG;
  auto sign = [&](const char* n) { return uns ? std::string("UNSIGNED ") + n : std::string(n); };
  switch (f.type) {
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_TINY_BLOB: return bin ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return bin ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return bin ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB: return bin ? "BLOB" : "TEXT";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_INT24: return sign("MEDIUMINT");
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_LONG: return sign("INT");
    case MYSQL_TYPE_LONGLONG: return sign("BIGINT");
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_SHORT: return sign("SMALLINT");
    // ENUM and SET columns can arrive as plain strings marked by a flag, so the flags are tested
    // before the character set.
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return bin ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_TINY: return sign("TINYINT");
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return bin ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_YEAR: return "YEAR";
    default: return "";
  }
}

// What the row readers need to know about a result column, worked out once per result. places is
// the fixed number of decimals of a FLOAT or DOUBLE, -1 when there is none; floatBits is 0 for
// other types.
struct ColumnInfo {
  driver::Column col;
  bool bit = false;
  int floatBits = 0;
  int places = -1;
  enum_field_types type = MYSQL_TYPE_NULL;
  bool isUnsigned = false;
};

std::vector<ColumnInfo> ResultColumns(MYSQL_RES* res) {
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<ColumnInfo> out(n);
  for (unsigned i = 0; i < n; ++i) {
    const MYSQL_FIELD& f = fields[i];
    std::string name = LibraryTypeName(f);
    ColumnInfo& c = out[i];
    c.col.Name = std::string(f.name, f.name_length);
    c.col.Nullable = !(f.flags & NOT_NULL_FLAG);
    c.col.DBType = TypeName(name);
    c.col.Kind = KindOf(name);
    c.bit = name == "BIT";
    c.floatBits = name == "FLOAT" ? 32 : name == "DOUBLE" ? 64 : 0;
    // Counts up to 30 are real decimals: FLOAT(7,2) reports 2 and keeps two places. A plain FLOAT
    // reports 31, which becomes -1.
    if (c.floatBits) c.places = f.decimals <= 30 ? static_cast<int>(f.decimals) : -1;
    c.type = f.type;
    c.isUnsigned = f.flags & UNSIGNED_FLAG;
  }
  return out;
}

// Builds the cell for a value held as raw bytes, for both protocols. The length is passed
// explicitly because a value may contain zero bytes. Ordinary text is copied, since the source
// buffer is reused for the next row.
Cell BytesCell(const ColumnInfo& c, const char* data, unsigned long len) {
  std::string_view v(data, len);
  if (c.bit) return Cell::Of(BitNumber(v));
  if (c.col.Kind == Kind::Bytes) return Cell::Of(HexText(v));
  return Cell::Of(std::string(v));
}

// Yields 0 when the status cannot be read, which callers see as no flag set.
unsigned ServerStatus(MYSQL* m) {
  unsigned status = 0;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return 0;
  return status;
}

// Reads and drops any further results of a statement (CALL returns a status
// result after its rows). False when a later result is an error: a
// procedure that fails after its first SELECT has failed, and saying so is
// the caller's job.
bool DrainResults(MYSQL* m) {
  while (mysql_more_results(m)) {
    // mysql_more_results() has just promised another result, so a nonzero return here means an
    // error and not the end.
    if (mysql_next_result(m) != 0) return false;
    // Null for a result without rows, such as the closing status of a CALL; there is nothing to
    // free then.
    if (MYSQL_RES* r = mysql_use_result(m)) {
      while (mysql_fetch_row(r)) {
      }
      mysql_free_result(r);
    }
  }
  return true;
}

// Storage behind the parameters of a prepared statement.
struct ParamStore {
  // These binds hold raw pointers into the vectors below. The vectors must keep their size, and
  // the struct must live, until the statement has been executed.
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<char> bools;
  std::vector<unsigned long> lengths;
  std::vector<std::string> texts;
};

void BindParams(const Args& args, ParamStore& ps) {
  size_t n = args.size();
  // Everything is sized before the first address is taken; growing a vector inside the loop would
  // leave earlier binds pointing at freed memory.
  ps.binds.assign(n, MYSQL_BIND{});
  ps.ints.assign(n, 0);
  ps.doubles.assign(n, 0);
  ps.bools.assign(n, 0);
  ps.lengths.assign(n, 0);
  ps.texts.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = ps.binds[i];
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, bool>) {
            ps.ints[i] = v ? 1 : 0;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ps.ints[i];
          } else if constexpr (std::is_same_v<T, int64_t>) {
            ps.ints[i] = v;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ps.ints[i];
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            // Only the bits are stored here: 18446744073709551615 is held as -1, and is_unsigned
            // makes the library send it as the large value again.
            ps.ints[i] = static_cast<int64_t>(v);
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.is_unsigned = 1;
            b.buffer = &ps.ints[i];
          } else if constexpr (std::is_same_v<T, double>) {
            ps.doubles[i] = v;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &ps.doubles[i];
          } else if constexpr (std::is_same_v<T, std::string>) {
            ps.texts[i] = v;
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = ps.texts[i].data();
            ps.lengths[i] = ps.texts[i].size();
            b.buffer_length = ps.lengths[i];
            b.length = &ps.lengths[i];
          } else if constexpr (std::is_same_v<T, driver::Bytes>) {
            // Sent as a BLOB rather than a string, so the server takes the bytes as binary data
            // and not as text in the connection's character set.
            ps.texts[i] = v.Data;
            b.buffer_type = MYSQL_TYPE_BLOB;
            b.buffer = ps.texts[i].data();
            ps.lengths[i] = ps.texts[i].size();
            b.buffer_length = ps.lengths[i];
            b.length = &ps.lengths[i];
          }
        },
        args[i]);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The watcher: one thread per session, started with its first statement,
// that cancels a statement whose context ends while the library call
// blocks. Statements are numbered; the thread acts on the current one only.

class MySQLSession::Watcher {
 public:
  explicit Watcher(MySQLSession* s) : s_(s) {
    thread_.Go([this](const Context&) { Run(); });
  }
  ~Watcher() {
    {
      // The lock is released before the wait below, because Run() needs mu_ to see quit_ and
      // return; waiting with it held would deadlock.
      std::lock_guard lk(mu_);
      quit_ = true;
      cv_.notify_all();
    }
    thread_.Wait();
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // A statement starts; its number.
  uint64_t Begin() {
    std::lock_guard lk(mu_);
    active_ = true;
    // Clears a context end left over from the previous statement. Numbers start at 1, which leaves
    // 0 free to mean "none" in busy_.
    ended_ = false;
    return ++gen_;
  }
  // Statement gen's context ended.
  void End(uint64_t gen) {
    std::lock_guard lk(mu_);
    // A late callback must not hit a newer statement: if statement 7's context ends after 8 has
    // begun, 7 != 8 and nothing is cancelled. An end that arrives after Finish() is dropped
    // through active_.
    if (gen != gen_ || !active_) return;
    ended_ = true;
    cv_.notify_all();
  }
  // Statement gen is over; returns once the thread has stopped acting on it.
  void Finish(uint64_t gen) {
    std::unique_lock lk(mu_);
    if (gen != gen_) return;
    active_ = false;
    // A KILL QUERY still on its way is of no use now (on a network that
    // stopped answering it would hold this statement's end for seconds).
    if (busy_ == gen && killing_) killing_();
    cv_.notify_all();
    // KILL QUERY names a connection, not a statement, so one still in flight could stop the next
    // statement. Waiting until the thread has let go of this number prevents that.
    cv_.wait(lk, [&] { return busy_ != gen; });
  }

 private:
  // Holds mu_ throughout except while kill() talks to the server and while waiting on cv_. Setting
  // busy_ before the lock is first released is what makes Finish() wait for this round.
  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return quit_ || (active_ && ended_); });
      if (quit_) return;
      const uint64_t gen = gen_;
      ended_ = false;
      busy_ = gen;
      // True once there is nothing left to cancel: the session is going away, the statement has
      // finished, or a newer one has begun.
      auto over = [&] { return quit_ || !active_ || gen_ != gen; };
      // The server drops a KILL QUERY that reaches it before it has begun
      // the statement: until the statement is over, ask again now and then.
      const auto until = Clock::now() + std::chrono::seconds(5);
      bool stopped = false;
      while (!stopped && Clock::now() < until) {
        // Each attempt gets the common deadline, not five seconds of its own, so the whole round
        // is bounded no matter how often KILL is repeated.
        auto [kctx, cancel] = WithDeadline(Context::Background(), until);
        killing_ = cancel;
        lk.unlock();
        (void)s_->kill(kctx);  // best effort: the statement ends with the connection if KILL fails
        lk.lock();
        // Cleared under the lock, so Finish() cannot call the cancel function of an attempt that
        // has already returned.
        killing_ = nullptr;
        cancel();
        // Sleeps until the statement is over or KillAgainAfter has passed, whichever comes first.
        // A false result leads to another KILL while time remains.
        stopped = cv_.wait_until(lk, std::min(until, Clock::now() + KillAgainAfter), over);
      }
      if (!stopped) {
        // The server did not stop the statement: drop the connection so the
        // blocked call returns.
        if (s_->rc_.c) {
          // shutdown() and not close(): the blocked read returns, while the descriptor stays the
          // library's to close and its number cannot be reused meanwhile.
          int fd = mysql_get_socket(s_->rc_.c);
          if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
      }
      busy_ = 0;
      cv_.notify_all();
    }
  }

  MySQLSession* s_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Number of the newest statement; callbacks and Finish() compare against it to recognise stale
  // calls.
  uint64_t gen_ = 0;
  uint64_t busy_ = 0;  // the statement being cancelled, 0 when none
  bool active_ = false;
  bool ended_ = false;
  bool quit_ = false;
  CancelFunc killing_;  // ends the KILL QUERY in flight
  TaskGroup thread_;
};

// One statement's hold on the watcher, for as long as the call may block.
class MySQLSession::Watch {
 public:
  // Must be created before the first library call that may block. Begin() comes before OnDone()
  // because the callback carries the statement's number, captured by value so that it does not
  // depend on this object.
  Watch(MySQLSession* s, const Context& ctx) : s_(s) {
    s_->running_ = true;
    Watcher& w = s_->watcher();
    gen_ = w.Begin();
    reg_ = ctx.OnDone([&w, gen = gen_] { w.End(gen); });
  }
  ~Watch() { Stop(); }

  // Runs its steps once, though a Query() error path or finish() calls it and the destructor calls
  // it again. It may block until the watcher's thread has let go of this statement, so nothing may
  // still need cancelling when it is called.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    s_->running_ = false;
    reg_.Reset();
    s_->watcher().Finish(gen_);
  }

 private:
  MySQLSession* s_;
  uint64_t gen_ = 0;
  bool stopped_ = false;
  DoneRegistration reg_;
};

MySQLSession::Watcher& MySQLSession::watcher() {
  // The thread is started on the first statement, so a session that never runs one has no thread.
  std::call_once(watcherOnce_, [this] { watcher_ = std::make_unique<Watcher>(this); });
  return *watcher_;
}

std::unique_ptr<MySQLSession::Watch> MySQLSession::watch(const Context& ctx) {
  return std::make_unique<Watch>(this, ctx);
}

// ---------------------------------------------------------------------------
// Rows.

class MySQLRows final : public RawRows {
 public:
  MySQLRows(MySQLSession* s, Context ctx, std::string sql) : s_(s), ctx_(std::move(ctx)), sql_(std::move(sql)) {}
  ~MySQLRows() override { (void)Close(); }  // a destructor has no one to tell

  // A result already finished (a statement without a result set).
  static std::unique_ptr<MySQLRows> Finished(MySQLSession* s, ExecResult r) {
    auto rows = std::make_unique<MySQLRows>(s, Context(), "");
    rows->done_ = true;
    rows->result_ = std::move(r);
    return rows;
  }

  Status Close() override {
    if (done_) return Ok();
    return finish(std::nullopt);
  }
  const std::vector<driver::Column>& Columns() const override { return cols_; }
  ExecResult Result() const override { return result_; }

  // Reads up to max rows and returns ErrEOF only when a call yields none. With 3 rows and max 2,
  // the calls give 2 rows, then 1, then ErrEOF. The ctx given here is checked only between rows; a
  // blocked read is cancelled through ctx_, the context the statement was started with.
  bexlune::Result<std::vector<Row>> Next(const Context& ctx, int max) override {
    if (done_) return Fail(ErrEOF);
    if (max <= 0) max = 1;
    std::vector<Row> batch;
    // The reservation is capped, so max = 1000000 sets aside room for 1024 rows and the vector
    // grows only if more arrive.
    batch.reserve(static_cast<size_t>(std::min(max, 1024)));
    for (int i = 0; i < max; ++i) {
      // Row 0 is included, so an already ended context returns before anything is read. For max =
      // 1024 the checks come before rows 0, 256, 512 and 768. The result itself stays open until
      // Close().
      if (i % 256 == 0) {
        if (auto e = ctx.Err()) return Fail(bexlune::Error::Both(ErrStatementCanceled, *e));
      }
      Row row;
      auto got = stmt_ ? readStmtRow(row) : readTextRow(row);
      if (!got) {
        // Copied before finish(), which closes the statement handle. finish() does not classify an
        // error passed to it, so fail() is called here.
        auto err = got.error();
        (void)finish(err);  // the read error is what the caller gets
        return Fail(s_->fail(ctx_, err, sql_));
      }
      if (!*got) {
        // The data has ended, but a later result of a CALL can still hold an error. That error is
        // then returned in place of the rows gathered in this call.
        if (auto st = finish(std::nullopt); !st) return Fail(st.error());
        break;
      }
      batch.push_back(std::move(row));
      ++n_;
    }
    if (batch.empty()) return Fail(ErrEOF);
    return batch;
  }

  // Text protocol.
  void SetText(MYSQL_RES* res, std::unique_ptr<MySQLSession::Watch> w) {
    // Takes over the result, freed in finish(), and the watch, which keeps cancelling possible
    // while rows are still coming from the server.
    res_ = res;
    watch_ = std::move(w);
    info_ = ResultColumns(res);
    for (auto& c : info_) cols_.push_back(c.col);
  }

  // Prepared statement with a result set.
  void SetStmt(MYSQL_STMT* stmt, MYSQL_RES* meta, std::unique_ptr<MySQLSession::Watch> w) {
    // Takes over the statement, its metadata and the watch, then gives each column a buffer for
    // the library to fill. The vectors are sized before their addresses go into the binds and must
    // not be resized afterwards; only an entry of bufs_ may grow, followed by a new bind.
    stmt_ = stmt;
    meta_ = meta;
    watch_ = std::move(w);
    info_ = ResultColumns(meta);
    for (auto& c : info_) cols_.push_back(c.col);
    size_t n = info_.size();
    binds_.assign(n, MYSQL_BIND{});
    bufs_.assign(n, std::string());
    lengths_.assign(n, 0);
    nulls_.assign(n, 0);
    errors_.assign(n, 0);
    ints_.assign(n, 0);
    doubles_.assign(n, 0);
    floats_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds_[i];
      b.length = &lengths_[i];
      b.is_null = &nulls_[i];
      b.error = &errors_[i];
      const ColumnInfo& c = info_[i];
      switch (c.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          // Every integer width is fetched into 64 bits, so one reader handles them all;
          // is_unsigned decides how those bits are printed.
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints_[i];
          b.is_unsigned = c.isUnsigned;
          break;
        // Kept at 32 bits so that formatting works on the value's own precision: 0.1 widened to a
        // double would print as 0.10000000149011612.
        case MYSQL_TYPE_FLOAT:
          b.buffer_type = MYSQL_TYPE_FLOAT;
          b.buffer = &floats_[i];
          break;
        case MYSQL_TYPE_DOUBLE:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles_[i];
          break;
        default:
          // A starting size, not a limit: readStmtRow() enlarges the buffer when a value is
          // longer. Decimals and dates also come this way, converted to text by the library.
          bufs_[i].resize(256);
          b.buffer_type = c.bit || c.col.Kind == Kind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
          b.buffer = bufs_[i].data();
          b.buffer_length = bufs_[i].size();
      }
    }
    mysql_stmt_bind_result(stmt_, binds_.data());
  }

 private:
  // One row of the text protocol; false at the end of the data.
  bexlune::Result<bool> readTextRow(Row& row) {
    MYSQL_ROW r = mysql_fetch_row(res_);
    // A null row means either the end or a failure, and only the error number tells them apart.
    if (!r) {
      MYSQL* m = s_->rc_.c;
      if (mysql_errno(m) != 0) return Fail(s_->clientErrorRaw());
      return false;
    }
    unsigned long* lengths = mysql_fetch_lengths(res_);
    row.reserve(info_.size());
    for (size_t i = 0; i < info_.size(); ++i) {
      // A null pointer is SQL NULL; an empty string has a valid pointer and length 0.
      if (!r[i]) row.push_back(Cell::NullCell());
      else row.push_back(BytesCell(info_[i], r[i], lengths[i]));
    }
    return true;
  }

  bexlune::Result<bool> readStmtRow(Row& row) {
    // Truncation is a further return code and is deliberately not treated as failure: a value
    // longer than its buffer is found by its length below and fetched again.
    int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) return false;
    if (rc == 1) return Fail(s_->stmtErrorRaw(stmt_));
    row.reserve(info_.size());
    for (size_t i = 0; i < info_.size(); ++i) {
      const ColumnInfo& c = info_[i];
      if (nulls_[i]) {
        row.push_back(Cell::NullCell());
        continue;
      }
      MYSQL_BIND& b = binds_[i];
      switch (b.buffer_type) {
        case MYSQL_TYPE_LONGLONG:
          row.push_back(Cell::Of(b.is_unsigned ? std::to_string(static_cast<uint64_t>(ints_[i]))
                                               : std::to_string(ints_[i])));
          break;
        case MYSQL_TYPE_FLOAT:
          row.push_back(Cell::Of(FormatFloat(32, c.places, floats_[i])));
          break;
        case MYSQL_TYPE_DOUBLE:
          row.push_back(Cell::Of(FormatFloat(c.floatBits == 32 ? 32 : 64, c.places, doubles_[i])));
          break;
        default: {
          // The full length of the value on the server, which may exceed the buffer. For a
          // 1000-byte value in a 256-byte buffer it is 1000, so the buffer grows and the column is
          // fetched once more.
          unsigned long len = lengths_[i];
          if (len > bufs_[i].size()) {
            // Longer than the buffer: fetch the whole value, and keep the
            // bigger buffer for the rows after.
            bufs_[i].resize(len);
            b.buffer = bufs_[i].data();
            b.buffer_length = len;
            if (mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned>(i), 0) != 0)
              return Fail(s_->stmtErrorRaw(stmt_));
            // Growing the buffer may have moved it. Binding again gives the library the new
            // address and size; otherwise the next fetch would write to the old memory.
            mysql_stmt_bind_result(stmt_, binds_.data());
          }
          // Uses len and not the buffer's size, since the buffer may still be large from an
          // earlier, longer value.
          row.push_back(BytesCell(c, bufs_[i].data(), len));
        }
      }
    }
    return true;
  }

  // Releases the result once and leaves the connection ready for the next statement. With err set,
  // the caller already has its error, so failures met while cleaning up are not reported; without
  // it, the first such failure is classified and returned.
  Status finish(std::optional<bexlune::Error> err) {
    if (done_) return Ok();
    done_ = true;
    std::optional<bexlune::Error> closeErr;
    MYSQL* m = s_->rc_.c;
    if (res_) {
      mysql_free_result(res_);
      res_ = nullptr;
      // Freeing an unbuffered result reads its remaining rows, so an error can surface here even
      // if the caller stopped early.
      if (mysql_errno(m) != 0) closeErr = s_->clientErrorRaw();
      else if (!DrainResults(m)) closeErr = s_->clientErrorRaw();
    }
    if (stmt_) {
      if (meta_) mysql_free_result(meta_);
      meta_ = nullptr;
      mysql_stmt_free_result(stmt_);
      // Later results of a prepared CALL: dropped, but an error among them
      // fails the statement as it does on the text protocol.
      if (!err && !closeErr) {
        while (mysql_stmt_more_results(stmt_)) {
          // Above zero is an error, 0 means another result is ready, and -1 means there are none.
          if (mysql_stmt_next_result(stmt_) > 0) {
            closeErr = s_->stmtErrorRaw(stmt_);
            break;
          }
          mysql_stmt_free_result(stmt_);
        }
      }
      mysql_stmt_close(stmt_);
      stmt_ = nullptr;
    }
    // Comes after the draining above, which can block and must stay cancellable, and before
    // returning, so that no late KILL reaches the next statement.
    if (watch_) watch_->Stop();
    // Counts the rows read so far, not the size of the full result: closing after 200 of 5000 rows
    // reports 200.
    result_ = ExecResult{n_, CompletionTag(sql_, n_, false)};
    if (!err) {
      if (closeErr) return Fail(s_->fail(ctx_, *closeErr, sql_));
      s_->rolledBack_ = false;
    }
    return Ok();
  }

  MySQLSession* s_;
  Context ctx_;
  std::string sql_;
  MYSQL_RES* res_ = nullptr;
  MYSQL_STMT* stmt_ = nullptr;
  MYSQL_RES* meta_ = nullptr;
  std::unique_ptr<MySQLSession::Watch> watch_;
  std::vector<ColumnInfo> info_;
  std::vector<driver::Column> cols_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::string> bufs_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
  std::vector<my_bool> errors_;
  std::vector<int64_t> ints_;
  std::vector<double> doubles_;
  std::vector<float> floats_;
  int64_t n_ = 0;
  bool done_ = false;
  ExecResult result_;
};

// ---------------------------------------------------------------------------
// The session.

std::unique_ptr<MySQLSession> NewSession(RawConn rc, transport::Dialer& dialer, const conn::Profile& p) {
  return std::make_unique<MySQLSession>(std::move(rc), dialer, p);
}

// The dialer is kept by reference for kill() and must outlive the session; the profile is copied.
MySQLSession::MySQLSession(RawConn rc, transport::Dialer& dialer, const conn::Profile& p)
    : rc_(std::move(rc)), dialer_(dialer), p_(p) {}

MySQLSession::~MySQLSession() { (void)Close(); }  // a destructor has no one to tell

unsigned MySQLSession::Flags() const { return rc_.c ? ServerStatus(rc_.c) : 0; }

// Must be called right after the failing library call, because a later call on the same connection
// can overwrite the error. The number travels as payload so that fail() can classify it.
bexlune::Error MySQLSession::clientErrorRaw() {
  MYSQL* m = rc_.c;
  return bexlune::Error::WithPayload(mysql_error(m), ClientFailure{mysql_errno(m), mysql_sqlstate(m), mysql_error(m)});
}

bexlune::Error MySQLSession::stmtErrorRaw(MYSQL_STMT* st) {
  return bexlune::Error::WithPayload(mysql_stmt_error(st),
                            ClientFailure{mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st)});
}

// Turns a raw error into what callers test for. Server error 1146 becomes a ServerError. Library
// error 2013 becomes ErrConnLost, or ErrStatementCanceled when the context has ended.
bexlune::Error MySQLSession::fail(const Context& ctx, const bexlune::Error& err, std::string_view sql) {
  bexlune::Error out = err;
  if (const auto* cf = As<ClientFailure>(err)) {
    // Numbers 2000 to 2999 belong to the client library; the rest come from the server.
    bool server = cf->number < 2000 || cf->number >= 3000;
    if (server) {
      driver::ServerError rec = ServerRecord(cf->number, cf->sqlstate, cf->message, sql);
      if (ctx.Done()) rec.Canceled = true;
      out = driver::ToError(rec);
      if (ConnLostNumber(cf->number)) out = bexlune::Error::Both(ErrConnLost, out);
    } else if (auto e = ctx.Err()) {
      out = bexlune::Error::Both(ErrStatementCanceled, *e);
    } else if (cf->number == CR_SERVER_GONE_ERROR || cf->number == CR_SERVER_LOST ||
               cf->number == CR_SSL_CONNECTION_ERROR || cf->number == CR_SERVER_LOST_EXTENDED) {
      // The library's ways of saying the connection is no longer usable.
      out = bexlune::Error::Both(ErrConnLost, bexlune::Error(cf->message));
    } else {
      out = bexlune::Error(cf->message);
    }
  } else if (auto e = ctx.Err()) {
    out = bexlune::Error::Both(ErrStatementCanceled, *e);
  }
  // On a deadlock the server rolls back the whole transaction, but an error packet carries no
  // status flags, so the last known flags may still say "in transaction". TxStatus() relies on
  // this mark until a statement succeeds.
  if (const auto* rec = As<driver::ServerError>(out); rec && rec->Code == "1213") rolledBack_ = true;
  return out;
}

driver::TxStatus MySQLSession::TxStatus() {
  if (rolledBack_) return driver::TxStatus::Idle;
  return (Flags() & kStatusInTrans) ? driver::TxStatus::Active : driver::TxStatus::Idle;
}

std::shared_ptr<const driver::Dialect> MySQLSession::Dialect() const {
  // Built from the current flags on each call, since a change of sql_mode can alter how
  // backslashes in strings are read.
  return NewDialect(rc_.server, p_.Engine.String(), (Flags() & kStatusNoBackslash) != 0);
}

driver::Engine MySQLSession::Engine() const {
  // Without a parsed version the mariadb flag says nothing, so the profile's engine is used.
  if (rc_.server.major == 0) return p_.Engine.String();
  return rc_.server.mariadb ? "mariadb" : "mysql";
}

void MySQLSession::OnSideStatement(SideStatementFunc fn) {
  // kill() reads the callback on the watcher's thread or the thread that calls Cancel(), hence the
  // lock.
  std::lock_guard lk(mu_);
  sideLog_ = std::move(fn);
}

SessionInfo MySQLSession::Describe() {
  SessionInfo info;
  if (rc_.server.connectionID != 0) info.PID = std::to_string(rc_.server.connectionID);
  info.TLS = rc_.tlsText;
  info.User = p_.User;
  return info;
}

Status MySQLSession::Start(const Context& ctx, RawSession& internal) {
  // kill() cannot work without the connection's ID, so the server is asked when the greeting did
  // not supply one.
  if (rc_.server.connectionID == 0) {
    auto rows = internal.Query(ctx, "SELECT CONNECTION_ID()", {});
    if (!rows) return Fail(rows.error());
    auto batch = (*rows)->Next(ctx, 1);
    if (batch && batch->size() == 1 && !(*batch)[0].empty()) {
      uint32_t id = 0;
      const std::string& t = (*batch)[0][0].Text;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
      // Accepted only if the whole text is a number that fits 32 bits. Otherwise the ID stays 0,
      // the session still starts, and kill() later refuses with an error.
      if (ec == std::errc() && p == t.data() + t.size()) rc_.server.connectionID = id;
    }
    (void)(*rows)->Close();  // the ID is read; a failed close leaves nothing to undo
  }
  if (p_.ReadOnly) {
    auto r = internal.Exec(ctx, "SET SESSION TRANSACTION READ ONLY", {});
    // A read-only profile must not go on with a writable session, so a refusal here fails the
    // start.
    if (!r) return Fail(r.error());
  }
  return Ok();
}

Result<std::unique_ptr<RawRows>> MySQLSession::Query(const Context& ctx, std::string_view sql, const Args& args) {
  if (!rc_.c) return Fail(bexlune::Error("mysql: session closed"));
  if (auto nul = NulRefusal(sql)) return Fail(*nul);
  MYSQL* m = rc_.c;
  // An owned copy, because the rows object can outlive the caller's view of the text.
  std::string text(sql);
  auto w = watch(ctx);
  if (args.empty()) {
    if (mysql_real_query(m, text.data(), text.size()) != 0) {
      auto err = clientErrorRaw();
      w->Stop();
      return Fail(fail(ctx, err, sql));
    }
    // Leaves the rows on the wire instead of loading them all; the connection is occupied until
    // the rows object finishes.
    MYSQL_RES* res = mysql_use_result(m);
    if (!res) {
      // A missing result is normal for a statement without columns, but an error when columns were
      // announced.
      if (mysql_field_count(m) != 0) {
        auto err = clientErrorRaw();
        w->Stop();
        return Fail(fail(ctx, err, sql));
      }
      // Read before draining, since each later result replaces the count.
      int64_t count = static_cast<int64_t>(mysql_affected_rows(m));
      if (!DrainResults(m)) {
        auto err = clientErrorRaw();
        w->Stop();
        return Fail(fail(ctx, err, sql));
      }
      w->Stop();
      rolledBack_ = false;
      return std::unique_ptr<RawRows>(MySQLRows::Finished(this, ExecResult{count, CompletionTag(sql, count, true)}));
    }
    auto rows = std::make_unique<MySQLRows>(this, ctx, text);
    rows->SetText(res, std::move(w));
    return std::unique_ptr<RawRows>(std::move(rows));
  }

  ParamStore ps;
  BindParams(args, ps);
  MYSQL_STMT* st = mysql_stmt_init(m);
  // Copies the error before closing the statement, which would free it. If the statement could not
  // even be created, the error is on the connection.
  auto stmtFail = [&]() {
    auto err = st ? stmtErrorRaw(st) : clientErrorRaw();
    if (st) mysql_stmt_close(st);
    w->Stop();
    return fail(ctx, err, sql);
  };
  if (!st || mysql_stmt_prepare(st, text.data(), text.size()) != 0) return Fail(stmtFail());
  if (mysql_stmt_param_count(st) != args.size()) {
    mysql_stmt_close(st);
    w->Stop();
    return Fail(Errorf("mysql: the statement takes {} arguments, {} given", mysql_stmt_param_count(st), args.size()));
  }
  if (!ps.binds.empty() && mysql_stmt_bind_param(st, ps.binds.data()) != 0) return Fail(stmtFail());
  if (mysql_stmt_execute(st) != 0) return Fail(stmtFail());
  // Null here means the statement returns no rows, so only its affected count remains to be read,
  // before the handle is closed.
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  if (!meta) {
    int64_t count = static_cast<int64_t>(mysql_stmt_affected_rows(st));
    mysql_stmt_close(st);
    w->Stop();
    rolledBack_ = false;
    return std::unique_ptr<RawRows>(MySQLRows::Finished(this, ExecResult{count, CompletionTag(sql, count, true)}));
  }
  auto rows = std::make_unique<MySQLRows>(this, ctx, text);
  rows->SetStmt(st, meta, std::move(w));
  return std::unique_ptr<RawRows>(std::move(rows));
}

// Runs the statement through Query() and reads to the end, so an error among later rows or results
// is reported too. A SELECT of 500 rows yields a count of 0, an UPDATE its affected rows.
Result<ExecResult> MySQLSession::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  auto rows = Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  // A statement that returned rows anyway: read them to the end.
  for (;;) {
    auto b = (*rows)->Next(ctx, 1024);
    if (!b) {
      if (Is(b.error(), ErrEOF)) break;
      return Fail(b.error());
    }
  }
  ExecResult r = (*rows)->Result();
  // Rows read and dropped are not rows affected.
  if (!(*rows)->Columns().empty()) r = ExecResult{0, CompletionTag(sql, 0, true)};
  return r;
}

Status MySQLSession::Cancel(const Context& ctx) {
  // running_ stays true while rows are still open, so a half-read result can be cancelled too. It
  // is atomic because cancelling comes from a thread other than the one blocked in the call.
  if (!running_) return Ok();
  return kill(ctx);
}

// Needs a second connection because the session's own handle is in use by the blocked call. It
// therefore touches only the ID, the dialer and the profile, never rc_.c. Once a connection has
// been tried, the outcome is passed to the side-statement callback, success or not.
Status MySQLSession::kill(const Context& ctx) {
  if (rc_.server.connectionID == 0) return Fail(bexlune::Error("mysql: cancel: the connection's id is not known"));
  std::string stmt = "KILL QUERY " + std::to_string(rc_.server.connectionID);
  auto start = std::chrono::system_clock::now();
  auto steady = Clock::now();
  std::optional<bexlune::Error> err;
  auto other = Connect(ctx, dialer_, nullptr, p_);
  if (!other) {
    // A server error record (a refused sign-in, an error packet in place of
    // the greeting) becomes the contract's ServerError.
    err = Wrap(ConnectErrorCause(other.error()), "mysql: cancel");
  } else {
    if (mysql_real_query(other->c, stmt.data(), stmt.size()) != 0) {
      MYSQL* o = other->c;
      err = Wrap(driver::ToError(ServerRecord(mysql_errno(o), mysql_sqlstate(o), mysql_error(o), stmt)), "mysql: cancel");
    }
    other->SetSocketDeadline(std::chrono::seconds(2));
    other->Close();
  }
  SideStatementFunc fn;
  {
    // Copied under the lock and called outside it, so a callback may itself call
    // OnSideStatement(), and a slow one does not hold mu_.
    std::lock_guard lk(mu_);
    fn = sideLog_;
  }
  if (fn) fn(SideStatement{stmt, start, Clock::now() - steady, err});
  if (err) return Fail(*err);
  return Ok();
}

void MySQLSession::Break() {
  // Has an effect only on connections that run through a forward; otherwise it does nothing.
  if (rc_.forward) rc_.forward->Interrupt();
}

Status MySQLSession::Close() {
  if (!rc_.c) return Ok();
  rc_.SetSocketDeadline(std::chrono::seconds(5));
  rc_.Close();
  return Ok();
}

}  // namespace bexlune::driver::mysql
