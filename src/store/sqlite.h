#pragma once
// A small RAII layer over the SQLite C API for the store: connections with
// the store's pragmas, prepared statements, a bounded pool and IMMEDIATE
// transactions. Time limits and cancels reach SQLite through a progress
// handler and a busy handler bounded by the connection's current Context.

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace bexlune::store {

// How long a statement waits for another connection's lock before it fails
// as busy. Tests may shorten it.
inline std::chrono::milliseconds busyTimeout{5000};

// How many connections a pool keeps open at most.
inline int poolSize = 4;

// Every call on a closed store fails with it.
inline const Error ErrClosed = Error::Sentinel("store: closed");

// The engine's result codes, carried by every error that comes from SQLite.
struct SqliteError {
  int code = 0;      // primary result code (the low eight bits)
  int extended = 0;  // extended result code
};

// The primary SQLite result code of err or of any error it wraps; 0 when
// the chain holds none.
int SqliteCode(const Error& err);

// The store's file name as a SQLite URI: "file:" and the absolute path,
// percent-escaped as a URL path.
std::string FileURI(std::string_view absPath);

class Conn;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A prepared statement; finalized when destroyed.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Conn* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  Stmt(Stmt&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds parameter i (from 1).
  template <typename T>
  Status Bind(int i, const T& v) {
    using U = std::decay_t<T>;
    int rc;
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
      rc = sqlite3_bind_null(stmt_, i);
    } else if constexpr (std::is_same_v<U, bool>) {
      rc = sqlite3_bind_int64(stmt_, i, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<U>) {
      rc = sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(v));
    } else if constexpr (IsOptional<U>::value) {
      if (!v) return Bind(i, nullptr);
      return Bind(i, *v);
    } else {
      std::string_view s(v);
      rc = sqlite3_bind_text64(stmt_, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return Check(rc);
  }

  // Binds every argument in order, from parameter 1.
  template <typename... A>
  Status BindAll(const A&... args) {
    int i = 0;
    Status st;
    ((st = st ? Bind(++i, args) : st), ...);
    return st;
  }

  bool Ready() const { return stmt_ != nullptr; }

  // Runs one step: true when a row is ready, false when done.
  Result<bool> Step();
  // Steps to the end, ignoring rows.
  Status Drain();
  // Makes the statement ready to run again with new bindings.
  void Reset();

  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) const;

 private:
  Status Check(int rc);
  Conn* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One database connection, configured for the store.
class Conn {
 public:
  // Opens the URI and applies the store's pragmas.
  static Result<std::unique_ptr<Conn>> Open(const std::string& uri);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The context that bounds what runs on the connection from now on.
  void SetContext(const Context& ctx) { ctx_ = ctx; }
  const Context& Ctx() const { return ctx_; }

  Result<Stmt> Prepare(std::string_view sql);

  // Runs one statement with its arguments, ignoring any rows; gives the
  // number of rows it changed.
  template <typename... A>
  Result<int64_t> Exec(std::string_view sql, const A&... args) {
    auto st = Prepare(sql);
    if (!st) return Fail(st.error());
    if (auto b = st->BindAll(args...); !b) return Fail(b.error());
    if (auto d = st->Drain(); !d) return Fail(d.error());
    return static_cast<int64_t>(sqlite3_changes64(db_));
  }

  // Runs a script of several statements.
  Status ExecScript(std::string_view sql);

  // Runs a query whose first row's first column is an integer; nullopt
  // when there is no row.
  template <typename... A>
  Result<std::optional<int64_t>> QueryInt(std::string_view sql, const A&... args) {
    auto st = Prepare(sql);
    if (!st) return Fail(st.error());
    if (auto b = st->BindAll(args...); !b) return Fail(b.error());
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) return std::optional<int64_t>();
    return std::optional<int64_t>(st->Int(0));
  }

  // Runs fn with the connection bounded by a context that nothing cancels,
  // for clean-up that a cancel must not cut short.
  template <typename F>
  auto Uncancelable(F&& fn) {
    Context saved = ctx_;
    ctx_ = Context::Background();
    Defer restore([&] { ctx_ = saved; });
    return fn();
  }

  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* Handle() const { return db_; }

  // The error for result code rc: the context's error when it ended and
  // caused the failure, else the engine's message with its codes.
  Error Err(int rc) const;

 private:
  Conn() = default;
  static int OnBusy(void* self, int count);
  static int OnProgress(void* self);

  sqlite3* db_ = nullptr;
  Context ctx_;
  Clock::time_point busySince_{};
};

class Pool;

// A connection taken from the pool; handed back when destroyed.
class Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

// At most poolSize connections to one file, each configured alike.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the first connection at once, so a file that cannot be opened
  // fails here.
  static Result<std::shared_ptr<Pool>> Open(std::string uri);
  ~Pool();

  // Takes a connection bound to ctx, opening one when none is idle and the
  // pool has room, else waiting for one. Fails once the pool is closed.
  Result<Lease> Acquire(const Context& ctx);

  // Closes idle connections now and the others as they come back; every
  // later Acquire fails with ErrClosed.
  void Close();

 private:
  friend class Lease;
  explicit Pool(std::string uri) : uri_(std::move(uri)) {}
  void Release(std::unique_ptr<Conn> conn);

  std::string uri_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  bool closed_ = false;
};

// A write transaction: BEGIN IMMEDIATE; rolled back unless committed.
class Tx {
 public:
  static Result<Tx> Begin(Conn& conn);
  Tx(Tx&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Tx& operator=(Tx&&) = delete;
  ~Tx() { Rollback(); }
  Status Commit();
  void Rollback();

 private:
  explicit Tx(Conn* conn) : conn_(conn) {}
  Conn* conn_;
};

}  // namespace bexlune::store
