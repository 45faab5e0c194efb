#include "core/session/session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/cells.h"
#include "sqltext/secrets.h"

namespace bexlune::session {

namespace {

using SteadyClock = std::chrono::steady_clock;
using SysClock = std::chrono::system_clock;
using std::chrono::nanoseconds;

nanoseconds since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(SteadyClock::now() - t);
}

std::string roleOr(SessionRole role) {
  return role == SessionRole::None ? "The" : std::string(diag::String(role));
}

// The Dialer handed to drivers: dials through the connection's transport,
// adds up the time spent dialing and reports each dial.
class TimedDialer final : public transport::Dialer {
 public:
  TimedDialer(transport::Dialer& d, std::shared_ptr<diag::Sink> sink, std::string connID, SessionRole role)
      : d_(d), sink_(std::move(sink)), connID_(std::move(connID)), role_(role) {}

  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    auto t0 = SteadyClock::now();
    auto r = d_.DialContext(ctx, network, address);
    auto took = since(t0);
    {
      std::lock_guard lk(mu_);
      total_ += took;
    }
    diag::Event e{
        .At = SysClock::now(), .ConnectionID = connID_, .Session = role_, .Kind = diag::EventKind::Dial, .Took = took};
    if (r) {
      e.Text = "Reached " + std::string(address);
    } else {
      e.Text = "Could not reach " + std::string(address) + ": " + r.error().Message();
      e.Failed = true;
    }
    sink_->Event(e);
    return r;
  }

  nanoseconds Took() {
    std::lock_guard lk(mu_);
    return total_;
  }

 private:
  transport::Dialer& d_;
  std::shared_ptr<diag::Sink> sink_;
  std::string connID_;
  SessionRole role_;
  std::mutex mu_;
  nanoseconds total_{};
};

struct Running {
  Running(Statement s, SysClock::time_point t) : st(std::move(s)), at(t) {}
  Statement st;
  SysClock::time_point at;
  // The statement as the log keeps it, made once for all of its messages:
  // a statement can raise many, and hiding lexes it.
  std::once_flag keptOnce;
  sqltext::Hidden kept;
};

// The plain value of an argument, for redaction.
std::optional<std::string> plainValue(const driver::Value& v) {
  if (std::holds_alternative<std::monostate>(v) || std::holds_alternative<driver::Bytes>(v)) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return driver::ScalarText(v);
}

// Whether a statement asks the server for its warnings afterwards.
bool asksWarnings(std::string_view sql) {
  std::string_view s = TrimSpace(sql);
  size_t end = s.find_first_of(" \t\n\r;");
  std::string word(s.substr(0, end));
  for (auto& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* w : {"SHOW", "BEGIN", "START", "COMMIT", "RELEASE", "ROLLBACK", "SAVEPOINT"})
    if (word == w) return false;
  return true;
}

std::string engineTitle(const std::string& e) {
  if (e == "postgres") return "PostgreSQL";
  if (e == "mysql") return "MySQL";
  if (e == "mariadb") return "MariaDB";
  if (e == "sqlite") return "SQLite";
  return e;
}

class SessionImpl;

class ResultSetImpl final : public ResultSet {
 public:
  ResultSetImpl(std::shared_ptr<SessionImpl> s, Context ctx, Statement st, SysClock::time_point at,
                SteadyClock::time_point t0, std::shared_ptr<driver::RawSession> raw,
                std::unique_ptr<driver::RawRows> rows)
      : s_(std::move(s)),
        ctx_(std::move(ctx)),
        st_(std::move(st)),
        at_(at),
        t0_(t0),
        raw_(std::move(raw)),
        rows_(std::move(rows)),
        cols_(rows_->Columns()) {}
  ~ResultSetImpl() override { (void)Close(); }  // a destructor has no one to tell

  Status Close() override {
    if (done_) return Ok();
    return finish(std::nullopt);
  }
  const std::vector<driver::Column>& Columns() const override { return cols_; }
  bexlune::Result<std::vector<driver::Row>> Next(const Context& ctx, int max) override {
    std::vector<driver::Row> batch;
    if (auto st = NextInto(ctx, max, batch); !st) return Fail(st.error());
    return batch;
  }
  Status NextInto(const Context& ctx, int max, std::vector<driver::Row>& batch) override {
    if (done_) {
      batch.clear();
      return Fail(driver::ErrEOF);
    }
    auto st = rows_->NextInto(ctx, max, batch);
    return read(std::move(st), batch.size());
  }
  Status NextPacked(const Context& ctx, int max, driver::CellWriter& w) override {
    if (done_) return Fail(driver::ErrEOF);
    const size_t before = w.Taken();
    auto st = rows_->NextPacked(ctx, max, w);
    return read(std::move(st), w.Taken() - before);
  }
  driver::ExecResult Result() const override { return result_; }

 private:
  // Counts the rows of a read, or ends the result at its end or error.
  Status read(Status st, size_t rows) {
    if (st) {
      n_ += static_cast<int64_t>(rows);
      return st;
    }
    if (Is(st.error(), driver::ErrEOF)) {
      (void)finish(std::nullopt);  // the end of rows is reported as it is; finish only records it
      return Fail(driver::ErrEOF);
    }
    (void)finish(st.error());  // the step's error is what the caller gets
    return st;
  }
  Status finish(std::optional<Error> err);

  std::shared_ptr<SessionImpl> s_;
  Context ctx_;
  Statement st_;
  SysClock::time_point at_;
  SteadyClock::time_point t0_;
  std::shared_ptr<driver::RawSession> raw_;
  std::unique_ptr<driver::RawRows> rows_;
  std::vector<driver::Column> cols_;
  int64_t n_ = 0;
  bool done_ = false;
  driver::ExecResult result_;
};

// The views of a session handed to driver code.
class View final : public driver::RawSession {
 public:
  View(std::shared_ptr<SessionImpl> s, querylog::Source source, std::string closeText)
      : s_(std::move(s)), source_(source), closeText_(std::move(closeText)) {}
  Status Cancel(const Context& ctx) override;
  Status Close() override { return Fail(closeText_); }
  std::string Database() override;
  Result<driver::ExecResult> Exec(const Context& ctx, std::string_view sql, const driver::Args& args) override;
  Result<std::unique_ptr<driver::RawRows>> Query(const Context& ctx, std::string_view sql,
                                                 const driver::Args& args) override;
  std::string ServerVersion() override;
  driver::TxStatus TxStatus() override;

 private:
  std::shared_ptr<SessionImpl> s_;
  querylog::Source source_;
  std::string closeText_;
};

class TxImpl;

// State and invariants.
//
// The statement slot (slotMu_ guards held_, closed_ and closeDeferred_;
// slotCv_ wakes its waiters):
//   - held_: one statement (or a result set being read) owns the raw
//     session. Taken by takeSlot, given back by giveBack, at most one owner.
//   - closed_: Close has begun; no slot is handed out any more. Never reset.
//   - closeDeferred_: Close stopped waiting for a running statement; the
//     statement's giveBack closes the raw session and keeps held_ set, so
//     nothing runs after it. Only ever set while held_.
//   - running_ (atomic, written under slotMu_): a statement is in the
//     driver; Cancel reads it without the lock (a cancel that races the
//     statement's end reaches an idle raw session, which ignores it).
// Close runs once (closeMu_ guards closeRan_): it sets closed_, cancels a
// running statement, waits up to CloseWait for the slot and then closes the
// raw session itself, or leaves that to giveBack (closeDeferred_).
// rawClosed_ (atomic): the raw session has been closed, by Close, giveBack
// or a failed start; the destructor closes it otherwise.
// curMu_ guards cur_, the statement now running, for notices that arrive
// on the driver's threads. schemaMu_ guards the cached schema_ and is held
// through an introspection, so that two callers read the catalog once.
// Lock order: closeMu_ before slotMu_; schemaMu_ before slotMu_ and curMu_
// (the introspection's statements take the slot); curMu_ is taken alone.
// drv_, dialer_, opts_, connID_, raw_, dialect_ and engine_ are set while
// opening and read-only afterwards; raw_ outlives every result set, which
// holds it too.
class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(std::shared_ptr<driver::Driver> drv, std::unique_ptr<TimedDialer> dialer, Options opts,
              std::string connID)
      : drv_(std::move(drv)), dialer_(std::move(dialer)), opts_(std::move(opts)), connID_(std::move(connID)) {}

  ~SessionImpl() override {
    if (raw_ && !rawClosed_) (void)closeRaw();  // a destructor has no one to tell
  }

  // Closes the raw session; Break never reaches one that is closing.
  Status closeRaw() {
    std::lock_guard lk(breakMu_);
    rawClosed_ = true;
    return raw_->Close();
  }

  // ---- opening -----------------------------------------------------------

  Status start(const Context& ctx, std::unique_ptr<driver::RawSession> raw, const conn::Profile& profile,
               SteadyClock::time_point t0) {
    raw_ = std::move(raw);
    dialect_ = drv_->Dialect();
    engine_ = drv_->Engine();
    std::weak_ptr<SessionImpl> weak = weak_from_this();
    if (auto* n = dynamic_cast<driver::Noticer*>(raw_.get()))
      n->OnNotice([weak](const driver::Notice& notice) {
        if (auto s = weak.lock()) s->notice(notice);
      });
    if (auto* l = dynamic_cast<driver::SideLogger*>(raw_.get()))
      l->OnSideStatement([weak](const driver::SideStatement& side) {
        if (auto s = weak.lock()) s->logSide(side);
      });
    if (auto* st = dynamic_cast<driver::Starter*>(raw_.get())) {
      View internal(shared_from_this(), querylog::Source::Internal,
                    "session: introspection cannot close the session");
      if (auto r = st->Start(ctx, internal); !r) {
        (void)closeRaw();  // the start failed already; that error is the one reported
        return r;
      }
    }
    if (auto* sd = dynamic_cast<driver::SessionDialect*>(raw_.get()))
      if (auto d = sd->Dialect()) dialect_ = std::move(d);
    if (auto* er = dynamic_cast<driver::EngineReporter*>(raw_.get())) engine_ = er->Engine();
    openReport(t0, profile);
    return Ok();
  }

  void openReport(SteadyClock::time_point t0, const conn::Profile& p) {
    auto now = SysClock::now();
    auto openTime = since(t0);
    driver::SessionInfo info;
    if (auto* d = dynamic_cast<driver::Describer*>(raw_.get())) info = d->Describe();
    diag::Sink& sink = *opts_.Diag;
    auto ev = [&](diag::EventKind kind, std::string text, nanoseconds took) {
      return diag::Event{.At = now, .ConnectionID = connID_, .Session = opts_.Role, .Kind = kind,
                         .Text = std::move(text), .Took = took};
    };
    if (!info.TLS.empty()) sink.Event(ev(diag::EventKind::TLS, info.TLS + " · " + p.TLS.Mode.String(), {}));
    bool sqlite = p.Engine == conn::EngineSQLite;
    if (!sqlite) {
      std::string text = "Signed in";
      if (!info.User.empty()) text += " as " + info.User;
      std::string db = raw_->Database();
      if (!db.empty()) text += " on " + db;
      auto took = openTime - dialer_->Took();
      sink.Event(ev(diag::EventKind::Login, text, took < nanoseconds::zero() ? nanoseconds::zero() : took));
    }
    std::string text = roleOr(opts_.Role) + " session ready";
    if (!info.PID.empty()) text += " · pid " + info.PID;
    std::string version = raw_->ServerVersion();
    if (!version.empty()) text += " · " + engineTitle(engine_.String()) + " " + version;
    if (sqlite) {
      text += " · " + p.Database;
      if (p.ReadOnly) text += " (read-only)";
    }
    serverID_ = info.PID;
    openedAt_ = SteadyClock::now();
    auto session = ev(diag::EventKind::Session, text, openTime);
    if (!info.PID.empty()) session.Attrs.push_back({"pid", info.PID});
    sink.Event(session);
    if (!info.Params.empty()) {
      std::string params;
      for (const auto& [k, v] : info.Params) {
        if (!params.empty()) params += " · ";
        params += k + " " + v;
      }
      auto server = ev(diag::EventKind::Server, params, {});
      server.Attrs = info.Params;
      sink.Event(server);
    }
  }

  // ---- the statement slot ------------------------------------------------

  Status takeSlot(const Context& ctx) {
    {
      std::lock_guard lk(slotMu_);
      if (closed_) return Fail(ErrClosed);
    }
    // The wake-up may run on the cancelling thread just after this call
    // returns, so it holds the session only weakly.
    auto reg = ctx.OnDone([w = weak_from_this()] {
      if (auto s = w.lock()) {
        std::lock_guard lk(s->slotMu_);
        s->slotCv_.notify_all();
      }
    });
    std::unique_lock lk(slotMu_);
    slotCv_.wait(lk, [&] { return !held_ || closed_ || ctx.Done(); });
    if (closed_) return Fail(ErrClosed);
    if (ctx.Done()) return Fail(*ctx.Err());
    held_ = true;
    running_.store(true);
    return Ok();
  }

  void giveBack() {
    bool closeNow = false;
    {
      std::lock_guard lk(curMu_);
      cur_.reset();
    }
    {
      std::lock_guard lk(slotMu_);
      running_.store(false);
      if (closeDeferred_) {
        // Close gave up waiting for this statement: the connection is freed
        // now that nothing uses it, and the slot stays taken for good.
        closeDeferred_ = false;
        closeNow = true;
      } else {
        held_ = false;
      }
      slotCv_.notify_all();
    }
    if (closeNow) (void)closeRaw();  // the statement's own outcome is reported; the close is clean-up
  }

  void setCur(const Statement& st, SysClock::time_point at) {
    std::lock_guard lk(curMu_);
    cur_ = std::make_shared<Running>(st, at);
  }

  // ---- log entries -------------------------------------------------------

  void logEntry(const Context& ctx, const Statement& st, SysClock::time_point at, SteadyClock::time_point t0,
                int64_t rows, const std::optional<Error>& err) {
    querylog::Entry e;
    e.At = at;
    e.ConnectionID = connID_;
    e.Database = raw_->Database();
    e.Source = st.Source;
    if (!opts_.PlaceholdersOnly) e.Args = ArgTexts(st.Args);
    e.Duration = since(t0);
    e.Rows = rows;
    bool cancelled = false;
    if (!err) {
      e.Status = querylog::EntryStatus::OK;
    } else {
      cancelled = driver::IsCanceled(*err) || ctx.Done();
      e.Status = cancelled ? querylog::EntryStatus::Cancelled : querylog::EntryStatus::Error;
      e.Error = opts_.PlaceholdersOnly ? Redact(err->Message(), st.Args) : err->Message();
    }
    keep(e, st.SQL);
    opts_.Log->Log(std::move(e));
    if (err && !cancelled && opts_.OnLost && driver::ConnLost(*err)) opts_.OnLost(*err);
  }

  void logSide(const driver::SideStatement& side) {
    querylog::Entry e;
    e.At = side.Start;
    e.ConnectionID = connID_;
    e.Database = raw_->Database();
    e.Source = querylog::Source::Internal;
    e.Duration = side.Took;
    e.Status = side.Err ? querylog::EntryStatus::Error : querylog::EntryStatus::OK;
    if (side.Err) e.Error = side.Err->Message();
    keep(e, side.SQL);
    opts_.Log->Log(std::move(e));
  }

  // The statement as the log keeps it: password literals replaced, in the
  // text and wherever the error quotes them. What was sent is not changed.
  sqltext::Hidden hidden(std::string_view sql) const {
    return sqltext::HidePasswords(dialect_ ? dialect_->Flavor() : sqltext::FlavorPostgres, sql);
  }
  void keep(querylog::Entry& e, const std::string& sql) const {
    sqltext::Hidden h = hidden(sql);
    e.SQL = std::move(h.Text);
    sqltext::HideSecretsIn(e.Error, h);
  }

  // ---- messages ----------------------------------------------------------

  void notice(const driver::Notice& n) {
    messageStep(diag::Message{.Severity = n.Severity, .Code = n.Code, .Text = n.Message, .Detail = n.Detail,
                              .Hint = n.Hint, .Where = n.Where, .Channel = n.Channel});
  }

  void messageStep(diag::Message m) {
    m.At = SysClock::now();
    m.ConnectionID = connID_;
    m.Session = opts_.Role;
    std::shared_ptr<Running> cur;
    {
      std::lock_guard lk(curMu_);
      cur = cur_;
    }
    if (cur) {
      m.Statement = diag::Statement{cur->at, cur->st.SQL, cur->st.Source};
      if (opts_.PlaceholdersOnly && !cur->st.Args.empty()) {
        m.Text = Redact(m.Text, cur->st.Args);
        m.Detail = Redact(m.Detail, cur->st.Args);
      }
    }
    if (cur && cur->st.OnMessage) cur->st.OnMessage(m);
    // The debug pane keeps the statement as the log does: without its
    // passwords.
    if (cur) {
      std::call_once(cur->keptOnce, [&] { cur->kept = hidden(cur->st.SQL); });
      m.Statement.SQL = cur->kept.Text;
      for (std::string* said : {&m.Text, &m.Detail, &m.Hint, &m.Where}) sqltext::HideSecretsIn(*said, cur->kept);
    }
    opts_.Diag->Message(std::move(m));
  }

  void warningsStep(const Context& ctx, const Statement& st) {
    auto* w = dynamic_cast<const driver::Warner*>(dialect_.get());
    if (w == nullptr || st.Source != querylog::Source::Editor) return;
    if (!opts_.Warnings || !opts_.Warnings()) return;
    if (ctx.Done() || !asksWarnings(st.SQL)) return;
    Statement ws{.SQL = w->WarningsSQL(), .Source = querylog::Source::Internal};
    auto at = SysClock::now();
    auto t0 = SteadyClock::now();
    std::vector<driver::Row> rows;
    std::optional<Error> err;
    auto q = raw_->Query(ctx, ws.SQL, {});
    if (!q) {
      err = q.error();
    } else {
      for (;;) {
        auto b = (*q)->Next(ctx, 100);
        if (!b) {
          if (!Is(b.error(), driver::ErrEOF)) err = b.error();
          break;
        }
        rows.insert(rows.end(), b->begin(), b->end());
      }
      auto c = (*q)->Close();
      if (!err && !c) err = c.error();
    }
    logEntry(ctx, ws, at, t0, static_cast<int64_t>(rows.size()), err);
    for (const auto& r : rows) {
      if (r.size() < 3 || EqualFoldASCII(r[0].Text, "Error")) continue;
      messageStep(diag::Message{.Severity = r[0].Text, .Code = r[1].Text, .Text = r[2].Text});
    }
  }

  // ---- statements --------------------------------------------------------

  Result<driver::ExecResult> Exec(const Context& ctx, Statement st) override {
    return exec(ctx, std::move(st), [&](driver::RawSession& raw, const Statement& s) {
      return raw.Exec(ctx, s.SQL, s.Args);
    });
  }

  // Runs a statement with run in the statement slot, logged like any other.
  Result<driver::ExecResult> exec(
      const Context& ctx, Statement st,
      const std::function<Result<driver::ExecResult>(driver::RawSession&, const Statement&)>& run) {
    if (!querylog::Valid(st.Source)) return Fail(ErrNoSource);
    if (auto nul = driver::NulRefusal(st.SQL)) return Fail(*nul);
    // The session stays alive while its statement runs, even when every
    // other owner lets go of it meanwhile.
    auto self = shared_from_this();
    if (auto r = takeSlot(ctx); !r) return Fail(r.error());
    auto at = SysClock::now();
    auto t0 = SteadyClock::now();
    setCur(st, at);
    std::shared_ptr<driver::RawSession> raw = raw_;
    auto r = run(*raw, st);
    std::optional<Error> err;
    if (!r) err = r.error();
    logEntry(ctx, st, at, t0, r ? r->RowsAffected : 0, err);
    if (r) warningsStep(ctx, st);
    giveBack();
    return r;
  }

  Result<std::unique_ptr<ResultSet>> Query(const Context& ctx, Statement st) override {
    if (!querylog::Valid(st.Source)) return Fail(ErrNoSource);
    if (auto nul = driver::NulRefusal(st.SQL)) return Fail(*nul);
    auto self = shared_from_this();
    if (auto r = takeSlot(ctx); !r) return Fail(r.error());
    auto at = SysClock::now();
    auto t0 = SteadyClock::now();
    setCur(st, at);
    auto r = raw_->Query(ctx, st.SQL, st.Args);
    if (!r) {
      logEntry(ctx, st, at, t0, 0, r.error());
      giveBack();
      return Fail(r.error());
    }
    return std::unique_ptr<ResultSet>(
        std::make_unique<ResultSetImpl>(shared_from_this(), ctx, std::move(st), at, t0, raw_, std::move(*r)));
  }

  Result<std::unique_ptr<Tx>> Begin(const Context& ctx, TxOptions opts) override;

  Status Cancel(const Context& ctx) override {
    if (running_.load()) return raw_->Cancel(ctx);
    return Ok();
  }

  bool Broken() const override { return broken_; }
  std::string ServerID() const override { return serverID_; }
  std::chrono::steady_clock::time_point OpenedAt() const override { return openedAt_; }

  Status EndOther(const Context& ctx, std::string_view id, std::chrono::steady_clock::time_point opened) override {
    auto* ender = dynamic_cast<const driver::SessionEnder*>(dialect_.get());
    if (!ender || id.empty()) return Session::EndOther(ctx, id, opened);
    View internal(shared_from_this(), querylog::Source::Internal, "session: ending a session cannot close this one");
    return ender->EndSession(ctx, internal, id, SteadyClock::now() - opened);
  }

  void Break() override {
    broken_ = true;
    {
      std::lock_guard lk(slotMu_);
      closed_ = true;
      slotCv_.notify_all();
    }
    // A raw session being closed has nothing left to break.
    std::unique_lock lk(breakMu_, std::try_to_lock);
    if (!lk.owns_lock() || rawClosed_ || !raw_) return;
    if (auto* breaker = dynamic_cast<driver::Breaker*>(raw_.get())) breaker->Break();
  }

  Status Close() override {
    std::lock_guard once(closeMu_);
    if (closeRan_) return Ok();
    closeRan_ = true;
    {
      std::lock_guard lk(slotMu_);
      closed_ = true;
      slotCv_.notify_all();
    }
    // A broken session's statement is failing already: no cancel request
    // goes out over a network that does not answer.
    auto [ctx, cancel] = WithTimeout(Context::Background(), broken_ ? std::chrono::nanoseconds(0) : CloseWait);
    // best effort: the close goes on whether the cancel got through
    if (running_.load() && !broken_) (void)raw_->Cancel(ctx);
    bool got = waitForSlot(ctx, false);
    cancel();
    if (!got) {
      // The statement did not stop (a network that no longer answers, or a
      // caller that keeps its result set open): end the connection's stream
      // so that a blocked reader fails at once, and give it a moment to give
      // the slot back.
      auto* breaker = dynamic_cast<driver::Breaker*>(raw_.get());
      if (breaker) {
        breaker->Break();
        auto [bctx, bcancel] = WithTimeout(Context::Background(), CloseWait);
        got = waitForSlot(bctx, true);
        bcancel();
      } else {
        std::lock_guard lk(slotMu_);
        closeDeferred_ = true;
      }
    }
    if (!got)
      return Fail("session: a statement is still running after the cancel; the connection closes when it ends");
    return closeRaw();
  }

  // Waits until the statement slot is free and takes it for good, or until
  // ctx ends; then, when deferLast is set, leaves the raw session for the
  // statement to close when it gives the slot back.
  bool waitForSlot(const Context& ctx, bool deferLast) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lk(slotMu_);
      slotCv_.notify_all();
    });
    std::unique_lock lk(slotMu_);
    slotCv_.wait(lk, [&] { return !held_ || ctx.Done(); });
    if (!held_) {
      held_ = true;  // never given back
      return true;
    }
    if (deferLast) closeDeferred_ = true;
    return false;
  }

  std::shared_ptr<const driver::Dialect> Dialect() const override { return dialect_; }
  driver::Engine Engine() const override { return engine_; }
  std::string ServerVersion() override { return raw_->ServerVersion(); }
  driver::TxStatus TxStatus() override { return raw_->TxStatus(); }

  Result<driver::Schema> Schema(const Context& ctx, bool refresh) override {
    std::lock_guard lk(schemaMu_);
    if (schema_ && !refresh) return *schema_;
    View internal(shared_from_this(), querylog::Source::Internal,
                  "session: introspection cannot close the session");
    auto s = dialect_->Introspect(ctx, internal);
    if (!s) return Fail(s.error());
    schema_ = *s;
    return *schema_;
  }

  View structure() {
    return View(shared_from_this(), querylog::Source::Structure,
                "session: the structure view cannot close the session");
  }

  Result<std::string> TableDDL(const Context& ctx, const driver::TableRef& ref) override {
    View v = structure();
    return dialect_->TableDDL(ctx, v, ref);
  }
  Result<std::string> FunctionDDL(const Context& ctx, const driver::Function& fn) override {
    View v = structure();
    return dialect_->FunctionDDL(ctx, v, fn);
  }
  Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context& ctx, const driver::Table* t) override {
    auto* seq = dynamic_cast<const driver::Sequencer*>(dialect_.get());
    if (seq == nullptr || t == nullptr) return std::optional<driver::AutoIncrement>{};
    View v = structure();
    return seq->AutoIncrement(ctx, v, *t);
  }

  std::shared_ptr<driver::RawSession> raw() { return raw_; }

 private:
  friend class ResultSetImpl;

  std::shared_ptr<driver::Driver> drv_;
  std::unique_ptr<TimedDialer> dialer_;
  Options opts_;
  std::string connID_;
  std::shared_ptr<driver::RawSession> raw_;
  std::atomic<bool> rawClosed_{false};
  std::atomic<bool> broken_{false};
  std::string serverID_;                        // set while opening
  std::chrono::steady_clock::time_point openedAt_{};  // set while opening
  std::mutex breakMu_;  // held while the raw session closes, and by Break
  std::shared_ptr<const driver::Dialect> dialect_;
  driver::Engine engine_;

  std::mutex slotMu_;
  std::condition_variable slotCv_;
  bool held_ = false;           // guarded by slotMu_
  bool closed_ = false;         // guarded by slotMu_
  bool closeDeferred_ = false;  // guarded by slotMu_
  std::atomic<bool> running_{false};

  std::mutex closeMu_;
  bool closeRan_ = false;  // guarded by closeMu_

  std::mutex schemaMu_;
  std::optional<driver::Schema> schema_;  // guarded by schemaMu_

  std::mutex curMu_;
  std::shared_ptr<Running> cur_;  // guarded by curMu_
};

Status ResultSetImpl::finish(std::optional<Error> err) {
  done_ = true;
  auto cerr = rows_->Close();
  result_ = rows_->Result();
  rows_.reset();  // the driver's rows end before the slot is given back
  int64_t rows = cols_.empty() ? result_.RowsAffected : n_;
  std::optional<Error> logErr = err;
  if (!logErr && !cerr) logErr = cerr.error();
  s_->logEntry(ctx_, st_, at_, t0_, rows, logErr);
  if (!logErr) s_->warningsStep(ctx_, st_);
  raw_.reset();
  s_->giveBack();
  if (err) return Ok();
  return cerr;
}

Status View::Cancel(const Context& ctx) { return s_->Cancel(ctx); }
std::string View::Database() { return s_->raw()->Database(); }
std::string View::ServerVersion() { return s_->raw()->ServerVersion(); }
driver::TxStatus View::TxStatus() { return s_->raw()->TxStatus(); }
Result<driver::ExecResult> View::Exec(const Context& ctx, std::string_view sql, const driver::Args& args) {
  return s_->Exec(ctx, Statement{.SQL = std::string(sql), .Args = args, .Source = source_});
}
Result<std::unique_ptr<driver::RawRows>> View::Query(const Context& ctx, std::string_view sql,
                                                     const driver::Args& args) {
  auto r = s_->Query(ctx, Statement{.SQL = std::string(sql), .Args = args, .Source = source_});
  if (!r) return Fail(r.error());
  return std::unique_ptr<driver::RawRows>(std::move(*r));
}

class TxImpl final : public Tx {
 public:
  TxImpl(std::shared_ptr<SessionImpl> s, querylog::Source source) : s_(std::move(s)), source_(source) {}
  ~TxImpl() override {
    if (done_ || s_->TxStatus() == driver::TxStatus::Idle) return;
    // Its own limit, not a caller's context: whatever ended the caller's
    // work must not keep the transaction open.
    auto [ctx, cancel] = WithTimeout(Context::Background(), TxDropRollbackLimit);
    // A failed rollback is in the query log; the server ends the
    // transaction with the connection anyway.
    (void)Rollback(ctx);
    cancel();
  }

  Result<driver::ExecResult> Exec(const Context& ctx, Statement st) override {
    if (done_) return Fail(ErrTxDone);
    if (st.Source == querylog::Source::None) st.Source = source_;
    return s_->Exec(ctx, std::move(st));
  }
  Result<std::unique_ptr<ResultSet>> Query(const Context& ctx, Statement st) override {
    if (done_) return Fail(ErrTxDone);
    if (st.Source == querylog::Source::None) st.Source = source_;
    return s_->Query(ctx, std::move(st));
  }
  Status Commit(const Context& ctx) override {
    if (done_) return Fail(ErrTxDone);
    if (s_->TxStatus() == driver::TxStatus::Failed) {
      auto rb = Rollback(ctx);
      if (rb) return Fail(ErrTxFailed);
      return Fail(Error::Joining({ErrTxFailed, rb.error()}, ErrTxFailed.Message() + "\n" + rb.error().Message()));
    }
    done_ = true;
    auto r = s_->Exec(ctx, Statement{.SQL = "COMMIT", .Source = source_});
    if (!r) return Fail(r.error());
    return Ok();
  }
  Status Rollback(const Context& ctx) override {
    if (done_) return Fail(ErrTxDone);
    done_ = true;
    auto r = s_->Exec(ctx, Statement{.SQL = "ROLLBACK", .Source = source_});
    if (!r) return Fail(r.error());
    return Ok();
  }

 private:
  std::shared_ptr<SessionImpl> s_;
  querylog::Source source_;
  bool done_ = false;
};

Result<std::unique_ptr<Tx>> SessionImpl::Begin(const Context& ctx, TxOptions o) {
  if (!querylog::Valid(o.Source)) return Fail(ErrNoSource);
  if (raw_->TxStatus() != driver::TxStatus::Idle) return Fail(ErrTxOpen);
  std::string text = o.ReadOnly ? dialect_->ReadOnlyTxBegin() : dialect_->TxBegin();
  auto* beginner = o.ReadOnly ? dynamic_cast<driver::ReadOnlyBeginner*>(raw_.get()) : nullptr;
  auto r = beginner == nullptr ? Exec(ctx, Statement{.SQL = text, .Source = o.Source})
                               : exec(ctx, Statement{.SQL = text, .Source = o.Source},
                                      [&](driver::RawSession&, const Statement& s) {
                                        return beginner->BeginReadOnly(ctx, s.SQL);
                                      });
  if (!r) return Fail(r.error());
  return std::unique_ptr<Tx>(std::make_unique<TxImpl>(shared_from_this(), o.Source));
}

}  // namespace

std::vector<std::string> ArgTexts(const driver::Args& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    if (auto t = driver::ScalarText(a)) out.push_back(*t);
    else if (const auto* b = std::get_if<driver::Bytes>(&a)) out.push_back(fmt::format("<{} bytes>", b->Data.size()));
    else {
      const std::string& t = std::get<std::string>(a);
      if (t.size() <= LoggedArgBytes) {
        out.push_back(Quote(t));
        continue;
      }
      std::string_view kept = TruncateUTF8(t, LoggedArgBytes);
      out.push_back(Quote(kept) + fmt::format(" … ({} of {} bytes not logged)", t.size() - kept.size(), t.size()));
    }
  }
  return out;
}

std::string Redact(std::string text, const driver::Args& args) {
  for (size_t i = 0; i < args.size(); i++) {
    auto v = plainValue(args[i]);
    if (!v || v->empty()) continue;
    std::string ph = fmt::format("${}", i + 1);
    ReplaceAll(text, "\"" + *v + "\"", ph);
    ReplaceAll(text, "'" + *v + "'", ph);
    if (v->size() >= 8) ReplaceAll(text, *v, ph);
  }
  return text;
}

Result<std::shared_ptr<Session>> Open(const Context& ctx, const conn::Profile& profile, transport::Dialer& dialer,
                                      Options opts) {
  auto drv = DriverFor(profile.Engine);
  if (!drv) return Fail(Errorf("session: engine {} is not supported yet", Quote(profile.Engine.String())));
  return OpenWith(ctx, std::move(drv), profile, dialer, std::move(opts));
}

Result<std::shared_ptr<Session>> OpenWith(const Context& ctx, std::shared_ptr<driver::Driver> drv,
                                          const conn::Profile& profile, transport::Dialer& dialer, Options opts) {
  if (!opts.Log) return Fail("session: Options.Log is required; every statement must be logged");
  if (profile.Password.Reveal().empty() && !opts.AllowEmptyPassword && profile.Engine != conn::EngineSQLite)
    return Fail(ErrNoPassword);
  if (!opts.Diag) opts.Diag = std::shared_ptr<diag::Sink>(std::shared_ptr<diag::Sink>{}, &diag::DiscardSink());
  std::string connID = opts.ConnID.empty() ? profile.ID : opts.ConnID;
  auto t0 = SteadyClock::now();
  auto dialerPtr = std::make_unique<TimedDialer>(dialer, opts.Diag, connID, opts.Role);
  auto raw = drv->Open(ctx, profile, *dialerPtr);
  if (!raw) {
    opts.Diag->Event(diag::Event{.At = SysClock::now(), .ConnectionID = connID, .Session = opts.Role,
                                 .Kind = diag::EventKind::Session,
                                 .Text = roleOr(opts.Role) + " session could not open: " + raw.error().Message(),
                                 .Took = since(t0), .Failed = true});
    return Fail(raw.error());
  }
  auto s = std::make_shared<SessionImpl>(std::move(drv), std::move(dialerPtr), std::move(opts), connID);
  if (auto r = s->start(ctx, std::move(*raw), profile, t0); !r) return Fail(r.error());
  return std::shared_ptr<Session>(std::move(s));
}

}  // namespace bexlune::session
