#include "store/sqlite.h"

#include <algorithm>
#include <thread>

namespace bexlune::store {

int SqliteCode(const Error& err) {
  if (const SqliteError* e = As<SqliteError>(err)) return e->code;
  return 0;
}

std::string FileURI(std::string_view absPath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : absPath) {
    if (c == '\\') c = '/';
    // What a URL path keeps as it is; everything else is percent-escaped.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- Stmt ----

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    conn_ = o.conn_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Stmt::Check(int rc) {
  if (rc == SQLITE_OK) return Ok();
  return Fail(conn_->Err(rc));
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(conn_->Err(rc));
}

Status Stmt::Drain() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return Ok();
  }
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// ---- Conn ----

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& uri) {
  std::unique_ptr<Conn> c(new Conn());
  int rc = sqlite3_open_v2(uri.c_str(), &c->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error err = c->db_ ? c->Err(rc) : Error(sqlite3_errstr(rc));
    return Fail(err);
  }
  sqlite3_extended_result_codes(c->db_, 1);
  sqlite3_busy_handler(c->db_, &Conn::OnBusy, c.get());
  sqlite3_progress_handler(c->db_, 1000, &Conn::OnProgress, c.get());
  // The store's settings for every connection. Secure deletion is off here
  // and turned on only around the statements that ask for it.
  static constexpr std::string_view kPragmas[] = {
      "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = NORMAL",
      "PRAGMA foreign_keys = ON",
      "PRAGMA secure_delete = OFF",
  };
  // Turning on the write-ahead log needs a lock that SQLite does not wait
  // for through the busy handler when another connection is setting up the
  // same new file at the same moment; wait for it here, within the same
  // limit.
  auto start = Clock::now();
  auto wait = std::chrono::milliseconds(1);
  for (std::string_view p : kPragmas) {
    for (;;) {
      auto r = c->Exec(p);
      if (r) break;
      int code = SqliteCode(r.error());
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || Clock::now() - start >= busyTimeout)
        return Fail(r.error());
      std::this_thread::sleep_for(wait);
      wait = std::min(wait * 2, std::chrono::milliseconds(25));
    }
  }
  return c;
}

Conn::~Conn() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return Fail(Err(rc));
  }
  return Stmt(this, st);
}

Status Conn::ExecScript(std::string_view sql) {
  std::string text(sql);
  const char* tail = text.c_str();
  while (*tail) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, -1, &raw, &next);
    if (rc != SQLITE_OK) {
      if (raw) sqlite3_finalize(raw);
      return Fail(Err(rc));
    }
    tail = next;
    if (!raw) continue;  // white space or a comment
    Stmt st(this, raw);
    if (auto d = st.Drain(); !d) return d;
  }
  return Ok();
}

Error Conn::Err(int rc) const {
  int primary = rc & 0xff;
  if ((primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) &&
      ctx_.Done())
    return *ctx_.Err();
  std::string msg = sqlite3_errcode(db_) == rc ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return Error::WithPayload(std::move(msg), SqliteError{primary, rc});
}

int Conn::OnBusy(void* self, int count) {
  auto* c = static_cast<Conn*>(self);
  auto now = Clock::now();
  if (count == 0) c->busySince_ = now;
  if (c->ctx_.Done()) return 0;
  auto elapsed = now - c->busySince_;
  if (elapsed >= busyTimeout) return 0;
  // 1, 2, 4, ... ms, at most 25 ms a wait, never past the limit.
  Clock::duration wait = std::chrono::milliseconds(1 << std::min(count, 5));
  wait = std::min<Clock::duration>({wait, std::chrono::milliseconds(25), busyTimeout - elapsed});
  c->ctx_.WaitFor(wait);
  return c->ctx_.Done() ? 0 : 1;
}

int Conn::OnProgress(void* self) {
  return static_cast<Conn*>(self)->ctx_.Done() ? 1 : 0;
}

// ---- Pool ----

Lease::~Lease() {
  if (conn_) pool_->Release(std::move(conn_));
}

Result<std::shared_ptr<Pool>> Pool::Open(std::string uri) {
  std::shared_ptr<Pool> p(new Pool(std::move(uri)));
  auto c = Conn::Open(p->uri_);
  if (!c) return Fail(c.error());
  p->idle_.push_back(std::move(*c));
  p->open_ = 1;
  return p;
}

Pool::~Pool() { Close(); }

Result<Lease> Pool::Acquire(const Context& ctx) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return Fail(ErrClosed);
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    if (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      c->SetContext(ctx);
      return Lease(shared_from_this(), std::move(c));
    }
    if (open_ < std::max(poolSize, 1)) {
      ++open_;
      lk.unlock();
      auto c = Conn::Open(uri_);
      lk.lock();
      if (!c) {
        --open_;
        cv_.notify_one();
        return Fail(c.error());
      }
      if (closed_) {
        --open_;
        return Fail(ErrClosed);
      }
      (*c)->SetContext(ctx);
      return Lease(shared_from_this(), std::move(*c));
    }
    // Every connection is in use: wait for one, looking at the context now
    // and then so a cancel is not missed.
    cv_.wait_for(lk, std::chrono::milliseconds(10));
  }
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  conn->Uncancelable([&] {
    // a failed rollback leaves the transaction to end with the connection
    if (conn->InTransaction()) (void)conn->Exec("ROLLBACK");
    return 0;
  });
  conn->SetContext(Context::Background());
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lk(mu_);
    if (closed_ || conn->InTransaction()) {
      drop = std::move(conn);
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  cv_.notify_one();
}

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    drop.swap(idle_);
    open_ -= static_cast<int>(drop.size());
  }
  cv_.notify_all();
}

// ---- Tx ----

Result<Tx> Tx::Begin(Conn& conn) {
  if (auto r = conn.Exec("BEGIN IMMEDIATE"); !r) return Fail(r.error());
  return Tx(&conn);
}

Status Tx::Commit() {
  Conn* c = conn_;
  if (!c) return Ok();
  if (auto r = c->Exec("COMMIT"); !r) return Fail(r.error());
  conn_ = nullptr;
  return Ok();
}

void Tx::Rollback() {
  Conn* c = conn_;
  conn_ = nullptr;
  if (!c || !c->InTransaction()) return;
  // A ROLLBACK that fails leaves SQLite to roll back when the connection
  // goes; nothing here could do better.
  (void)c->Uncancelable([&] { return c->Exec("ROLLBACK"); });
}

}  // namespace bexlune::store
