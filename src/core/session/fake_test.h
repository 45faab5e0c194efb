/*
 * Stands in for a database driver, so that session code runs without a server. A test files a
 * Script under a statement's exact text in Raw; Exec and Query look it up, wait in run if it says
 * so, and then give its error, count or rows. Driver::Open hands the session a Forward over a Raw
 * that the test shares, so its counters and flags can be read after the session is gone. LogSink
 * and DiagSink collect what the session reports. One mutex and condition variable in Raw tie the
 * statement's thread to the test's, which calls waitInside before it cancels, closes or releases a
 * waiting statement.
 */
#pragma once
// A scriptable fake driver for the session tests.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/session/session.h"
#include "testing/signal.h"

namespace bexlune::session::fake {

struct LogSink : querylog::Sink {
  void Log(querylog::Entry e) override {
    std::lock_guard lk(mu);
    entries.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads still log.
  std::vector<querylog::Entry> all() {
    std::lock_guard lk(mu);
    return entries;
  }
  std::mutex mu;
  std::vector<querylog::Entry> entries;
};

struct DiagSink : diag::Sink {
  void Event(const diag::Event& e) override {
    std::lock_guard lk(mu);
    events.push_back(e);
  }
  void Message(const diag::Message& m) override {
    std::lock_guard lk(mu);
    messages.push_back(m);
  }
  std::mutex mu;
  std::vector<diag::Event> events;
  std::vector<diag::Message> messages;
};

// What the fake raw session does with a statement, by its text.
struct Script {
  // Also decides what Rows::Result counts: rows given when there are columns, affected when there
  // are none.
  std::vector<driver::Column> cols;
  // Used only while data is empty.
  int rows = 0;               // rows a query gives
  int64_t affected = 0;       // rows affected
  std::optional<Error> err;   // error of Exec / Query
  std::optional<Error> nextErr;  // error after the rows
  bool block = false;         // wait until cancelled
  // Makes the statement wait even without block, and takes precedence when both are set.
  bool stubborn = false;      // a cancel does not stop it; wait for release
  std::optional<Error> cancelErr;  // what a cancelled statement fails with
  // When not empty it replaces the made-up rows, and nextErr is then not used.
  std::vector<driver::Row> data;   // the rows a query gives, when set
};

class Raw;

class Rows : public driver::RawRows {
 public:
  Rows(Raw* raw, Script s) : raw_(raw), s_(std::move(s)) {}
  Status Close() override;
  const std::vector<driver::Column>& Columns() const override { return s_.cols; }
  bexlune::Result<std::vector<driver::Row>> Next(const Context&, int max) override {
    // With a limit of 0 no row would be taken, and the caller would see ErrEOF while rows remain.
    if (max < 1) max = 1;
    std::vector<driver::Row> out;
    if (!s_.data.empty()) {
      while (given_ < static_cast<int>(s_.data.size()) && static_cast<int>(out.size()) < max) out.push_back(s_.data[given_++]);
      if (!out.empty()) return out;
      return Fail(driver::ErrEOF);
    }
    while (given_ < s_.rows && static_cast<int>(out.size()) < max) {
      // Made-up rows have one cell holding the row's index, whatever cols says: rows = 3 gives
      // "0", "1", "2".
      out.push_back({driver::Cell::Of(std::to_string(given_))});
      given_++;
    }
    // Rows already taken go out before the error, which is given once. With rows = 3, a nextErr
    // and max = 2, the calls give two rows, one row, the error, then ErrEOF.
    if (!out.empty()) return out;
    if (s_.nextErr) return Fail(*std::exchange(s_.nextErr, std::nullopt));
    return Fail(driver::ErrEOF);
  }
  driver::ExecResult Result() const override { return {s_.cols.empty() ? s_.affected : given_, "TAG"}; }

 private:
  Raw* raw_;
  Script s_;
  int given_ = 0;
};

class Raw : public driver::RawSession,
            public driver::Noticer,
            public driver::SideLogger,
            public driver::Starter,
            public driver::Describer {
 public:
  // A statement with no script here succeeds, with no rows and nothing affected.
  std::map<std::string, Script> scripts;
  // Running BEGIN or COMMIT does not change this; the test sets it. It matters because the session
  // refuses Begin unless it is Idle, and a dropped transaction rolls back only when it is not.
  driver::TxStatus tx = driver::TxStatus::Idle;
  std::string db = "db1";
  std::function<Status(const Context&, driver::RawSession&)> onStart;
  driver::SessionInfo info;
  driver::NoticeFunc notice;
  driver::SideStatementFunc side;
  std::string engine = "mysql";                     // what the session reports
  // When null, the session keeps the dialect it got from the driver. The engine above has no such
  // fallback and replaces the driver's.
  std::shared_ptr<const driver::Dialect> dialect;  // the session's own, when set

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu. inside is true only while run waits, so a statement that does not block never
  // sets it.
  bool cancelled = false, released = false, inside = false, closed = false;
  int closes = 0, cancels = 0;
  // Shows a break of the session's rule that the raw session is not closed under a running
  // statement.
  bool closedWhileInside = false;
  // Atomic because the wrapper's destructor sets it without taking mu.
  std::atomic<bool> forwardGone{false};
  // Statements in call order, noted before their script plays, so failed and blocked ones are
  // listed too, as are the session's own, such as SHOW WARNINGS.
  std::vector<std::string> ran;

  // Returns a copy, so using up nextErr in one result leaves the script whole for the next run of
  // the same text.
  Script script(std::string_view sql) {
    auto it = scripts.find(std::string(sql));
    return it == scripts.end() ? Script{} : it->second;
  }

  // Returns at once for a script that does not block. One that waits always ends in an error, even
  // after release, so its err, affected and rows are never reached.
  Status run(const Context& ctx, const Script& s) {
    if (!s.block && !s.stubborn) return Ok();
    std::unique_lock lk(mu);
    inside = true;
    cv.notify_all();
    // An ended context wakes the statement as Cancel does, but does not add to cancels.
    auto reg = ctx.OnDone([this] {
      std::lock_guard g(mu);
      cancelled = true;
      cv.notify_all();
    });
    // Bounded, so a test that never cancels (or releases) fails instead of
    // hanging.
    if (!cv.wait_for(lk, testing::kWaitLimit, [&] { return s.stubborn ? released : cancelled; }))
      ADD_FAILURE() << "the statement was never " << (s.stubborn ? "released" : "cancelled");
    inside = false;
    // Reset so that the next blocking statement waits for a cancel of its own. released stays set,
    // so later stubborn statements pass without waiting.
    cancelled = false;
    if (s.cancelErr) return Fail(*s.cancelErr);
    return Fail(Wrap(driver::ErrStatementCanceled, "fake"));
  }
  // run holds mu from setting inside until it waits, so on return the statement is waiting and its
  // context hook is in place.
  void waitInside() {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, testing::kWaitLimit, [&] { return inside; })) ADD_FAILURE() << "no statement started";
  }
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }

  // Succeeds even when the statement is stubborn and goes on waiting; cancels shows that the
  // request arrived.
  Status Cancel(const Context&) override {
    std::lock_guard lk(mu);
    cancels++;
    cancelled = true;
    cv.notify_all();
    return Ok();
  }
  Status Close() override {
    std::lock_guard lk(mu);
    // Counts each call, so a test can tell a second close from a single one.
    closes++;
    if (inside) closedWhileInside = true;
    closed = true;
    return Ok();
  }
  std::string Database() override { return db; }
  Result<driver::ExecResult> Exec(const Context& ctx, std::string_view sql, const driver::Args&) override {
    ran.emplace_back(sql);
    Script s = script(sql);
    // An error from the wait comes before the script's err.
    if (auto r = run(ctx, s); !r) return Fail(r.error());
    if (s.err) return Fail(*s.err);
    return driver::ExecResult{s.affected, "TAG"};
  }
  Result<std::unique_ptr<driver::RawRows>> Query(const Context& ctx, std::string_view sql, const driver::Args&) override {
    ran.emplace_back(sql);
    Script s = script(sql);
    if (auto r = run(ctx, s); !r) return Fail(r.error());
    if (s.err) return Fail(*s.err);
    return std::unique_ptr<driver::RawRows>(std::make_unique<Rows>(this, s));
  }
  std::string ServerVersion() override { return "9.9"; }
  driver::TxStatus TxStatus() override { return tx; }

  // Kept so that a test can call notice or side itself, as a driver would when the server sends
  // something.
  void OnNotice(driver::NoticeFunc fn) override { notice = std::move(fn); }
  void OnSideStatement(driver::SideStatementFunc fn) override { side = std::move(fn); }
  Status Start(const Context& ctx, driver::RawSession& view) override { return onStart ? onStart(ctx, view) : Ok(); }
  driver::SessionInfo Describe() override { return info; }
};

inline Status Rows::Close() { return Ok(); }

// Being a Warner lets the session follow a successful Editor statement with SHOW WARNINGS, when
// the Warnings option allows it.
class FakeDialect : public driver::Dialect, public driver::Warner {
 public:
  // Mutable because Introspect is const. It stays at 1 when a second Schema call is answered from
  // the session's cache.
  mutable int introspections = 0;
  std::function<Result<std::string>(const Context&, driver::RawSession&)> tableDDL;
  driver::Value Bind(const driver::Cell& c, std::string_view) const override { return driver::ValueOf(c); }
  std::string ExplainPrefix() const override { return "EXPLAIN "; }
  sqltext::Flavor Flavor() const override { return sqltext::FlavorMySQL; }
  Result<std::string> FunctionDDL(const Context&, driver::RawSession&, const driver::Function&) const override {
    return std::string();
  }
  std::string InsertDefaults(std::string_view t) const override { return std::string(t); }
  Result<driver::Schema> Introspect(const Context& ctx, driver::RawSession& raw) const override {
    introspections++;
    // Runs through the session's view, so it takes the statement slot and is logged; a script
    // under "CATALOG" can make it fail or block.
    auto r = raw.Exec(ctx, "CATALOG", {});
    if (!r) return Fail(r.error());
    return driver::Schema{.Database = raw.Database()};
  }
  std::string NullSafeEqual(std::string_view, std::string_view, std::string_view) const override { return ""; }
  std::string Placeholder(int) const override { return "?"; }
  Result<driver::DDL> PlanDDL(const driver::DDLOp&) const override { return driver::DDL{}; }
  std::string QuoteIdent(std::string_view n) const override { return std::string(n); }
  std::string QuoteLiteral(const driver::Cell& c, std::string_view) const override { return c.Text; }
  std::string ReadOnlyTxBegin() const override { return "START TRANSACTION READ ONLY"; }
  Result<std::string> TableDDL(const Context& ctx, driver::RawSession& raw, const driver::TableRef&) const override {
    // Without a hook the DDL is an empty string, not an error.
    return tableDDL ? tableDDL(ctx, raw) : std::string();
  }
  std::string TextOf(std::string_view e) const override { return std::string(e); }
  std::string TxBegin() const override { return "START TRANSACTION"; }
  std::string WarningsSQL() const override { return "SHOW WARNINGS"; }
};

class Driver : public driver::Driver {
 public:
  // One Raw serves each Open of this driver, so counters such as closes add up over its sessions.
  std::shared_ptr<Raw> raw = std::make_shared<Raw>();
  std::shared_ptr<FakeDialect> dialect = std::make_shared<FakeDialect>();
  std::optional<Error> openErr;
  std::vector<std::string> dials;  // addresses to dial through the dialer on Open

  std::shared_ptr<const driver::Dialect> Dialect() const override { return dialect; }
  driver::Engine Engine() const override { return conn::EngineMySQL; }
  Result<std::unique_ptr<driver::RawSession>> Open(const Context& ctx, const conn::Profile&,
                                                   transport::Dialer& d) override {
    // the fake records the dials; their outcome is not checked
    for (const auto& a : dials) (void)d.DialContext(ctx, "tcp", a);
    // Checked after the dials, so they are reported even when opening fails.
    if (openErr) return Fail(*openErr);
    // The test keeps a view of the raw session through `raw`; the session
    // owns a forwarding wrapper.
    return std::unique_ptr<driver::RawSession>(std::make_unique<Forward>(raw));
  }

  // Forwards to the shared fake so tests can look at it after the session
  // is gone.
  class Forward : public driver::RawSession,
                  public driver::Noticer,
                  public driver::SideLogger,
                  public driver::Starter,
                  public driver::Describer,
                  public driver::EngineReporter,
                  public driver::SessionDialect {
   public:
    explicit Forward(std::shared_ptr<Raw> r) : r_(std::move(r)) {}
    Status Cancel(const Context& c) override { return r_->Cancel(c); }
    Status Close() override { return r_->Close(); }
    std::string Database() override { return r_->Database(); }
    // Marks the moment the last owner lets go of the wrapper; Raw lives on through the test's
    // pointer.
    ~Forward() override { r_->forwardGone = true; }
    Result<driver::ExecResult> Exec(const Context& c, std::string_view s, const driver::Args& a) override {
      auto r = r_->Exec(c, s, a);
      // Touch this object after the statement: freed meanwhile, the address
      // sanitizer reports it.
      tag_.assign("after");
      return r;
    }
    Result<std::unique_ptr<driver::RawRows>> Query(const Context& c, std::string_view s,
                                                   const driver::Args& a) override {
      return r_->Query(c, s, a);
    }
    std::string ServerVersion() override { return r_->ServerVersion(); }
    driver::TxStatus TxStatus() override { return r_->TxStatus(); }
    // The session looks for these hooks by dynamic_cast on this wrapper, not on Raw, so an
    // interface left out here would go unnoticed.
    void OnNotice(driver::NoticeFunc fn) override { r_->OnNotice(std::move(fn)); }
    void OnSideStatement(driver::SideStatementFunc fn) override { r_->OnSideStatement(std::move(fn)); }
    Status Start(const Context& ctx, driver::RawSession& v) override { return r_->Start(ctx, v); }
    driver::SessionInfo Describe() override { return r_->Describe(); }
    driver::Engine Engine() const override { return r_->engine; }
    std::shared_ptr<const driver::Dialect> Dialect() const override { return r_->dialect; }

   private:
    std::shared_ptr<Raw> r_;
    std::string tag_ = "forward";
  };
};

class Dialer : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context&, std::string_view, std::string_view address) override {
    // An address such as "bad:1" gives the failed dial; others get an empty Conn without touching
    // the network.
    if (address.starts_with("bad")) return Fail("connection refused");
    return transport::Conn();
  }
};

}  // namespace bexlune::session::fake
