/*
 * Starts a transport for a profile, opens database sessions through it and decides who closes
 * what. ConnectWith validates the profile, starts the transport and hands it, wrapped in a counted
 * record, to openSessions. OpenDatabase adds a reference to that record, while Reopen borrows it
 * until HandOver marks the old connection as having given its reference away. Close ends the
 * sessions before it releases the record, so the transport outlasts them. Callbacks are copied out
 * under a lock and called after that lock is dropped.
 */
#include "app/hub/connection.h"

#include <chrono>

#include <fmt/format.h>

#include "app/hub/rows.h"
#include "base/text.h"
#include "core/transport/direct.h"

namespace bexlune::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a slow start cannot distort
// the duration.
std::chrono::nanoseconds since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t);
}

}  // namespace

// A kind not listed here, the empty one included, falls through to "Direct", so a new transport
// kind needs its own line or its events will say "Direct".
std::string TransportTitle(std::string_view kind) {
  if (kind == "ssh") return "SSH tunnel";
  if (kind == "zidizud") return "zidizud";
  if (kind == "tailscale") return "Tailscale";
  if (kind == "cloudflare") return "Cloudflare Access";
  return "Direct";
}

// SQLite counts as untunneled whatever its profile names, and an empty kind means the same as
// "direct". ConnectWith asks this before it sends a transport event: Postgres over "ssh" gives
// events, SQLite with "ssh" gives none.
bool tunneled(const conn::Profile& p) {
  const std::string kind = p.Transport.Kind.String();
  return p.Engine != conn::EngineSQLite && !kind.empty() && kind != "direct";
}

std::string DatabaseLabel(const conn::Profile& p) {
  if (p.Engine != conn::EngineSQLite) return p.Database;
  // Trailing slashes go first, or the part after the last slash would be empty. " /data/shop.db/ "
  // becomes "/data/shop.db", its last slash is at index 5, and the label is "shop.db".
  std::string path(TrimSpace(p.Database));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The two parts are quoted separately, so the dot between them stays a separator and a dot inside
// a name stays part of the name.
std::string quoteTable(const driver::Dialect& d, std::string_view schema, std::string_view name) {
  if (schema.empty()) return d.QuoteIdent(name);
  return d.QuoteIdent(schema) + "." + d.QuoteIdent(name);
}

// ---------------------------------------------------------------------------

bool sharedTransport::acquire() {
  std::lock_guard lk(mu);
  // Zero is final: the last release has begun to close the transport, so a late caller is refused
  // instead of reviving it.
  if (refs == 0) return false;
  ++refs;
  return true;
}

// Only the call that takes refs from 1 to 0 closes anything; earlier ones return Ok at once, and
// so does a call made when refs is already 0.
Status sharedTransport::release() {
  std::unique_ptr<transport::Forward> f;
  bool last = false;
  {
    std::lock_guard lk(mu);
    if (refs == 0) return Ok();
    --refs;
    if (refs == 0) {
      last = true;
      // Moved out under mu but closed after it is released, so the slow part does not block others
      // that need the record.
      f = std::move(fwd);
    }
  }
  if (!last) return Ok();
  if (f) (void)f->Close();  // the forward ends with the transport; its own failure tells nothing more
  if (auto* w = dynamic_cast<transport::Watcher*>(tr.get())) w->Watch(nullptr);
  return tr->Close();
}

// One transport callback serves all connections on the record: the first call installs it, later
// ones add or replace their own entry in the map. If the transport is not a Watcher, fn is dropped
// and will not be called.
void sharedTransport::watch(const Connection* c, std::function<void()> fn) {
  auto* w = dynamic_cast<transport::Watcher*>(tr.get());
  if (!w) return;
  bool first = false;
  {
    std::lock_guard lk(mu);
    watchers[c] = std::move(fn);
    if (!watching) watching = first = true;
  }
  // Watch is called without mu, because the callback takes mu itself and would deadlock if it ran
  // from inside Watch.
  if (first) {
    // The transport belongs to this record, and release clears the
    // callback before it closes the transport.
    w->Watch([this](const transport::TransportStatus&) {
      // The functions are copied so that they run without mu; one that called watch or unwatch
      // would otherwise lock it twice on the same thread.
      std::vector<std::function<void()>> fns;
      {
        std::lock_guard lk(mu);
        for (auto& [k, f] : watchers) fns.push_back(f);
      }
      for (auto& f : fns)
        if (f) f();
    });
  }
}

void sharedTransport::unwatch(const Connection* c) {
  std::lock_guard lk(mu);
  watchers.erase(c);
}

int sharedTransport::Refs() {
  std::lock_guard lk(mu);
  return refs;
}

// ---------------------------------------------------------------------------

Result<std::shared_ptr<Connection>> Connection::ConnectWith(const Context& ctx, std::shared_ptr<querylog::Sink> log,
                                                            const conn::Profile& profile, ConnectOptions opts) {
  // Checked before anything is started, so a refused profile leaves nothing to undo.
  if (auto v = profile.Validate(); !v) return Fail(v.error());
  std::shared_ptr<diag::Sink> sink = opts.Diag;
  // The discard sink is borrowed, so the deleter does nothing.
  if (!sink) sink = std::shared_ptr<diag::Sink>(&diag::DiscardSink(), [](diag::Sink*) {});
  // Transport events fall back to the profile's ID, while the session options below get ConnID as
  // given, even when it is empty.
  const std::string eventID = opts.ConnID.empty() ? profile.ID : opts.ConnID;
  auto tr = opts.NewTransport ? opts.NewTransport(profile, opts.TransportOptions)
                              : transport::NewWith(profile, opts.TransportOptions);
  if (!tr) return Fail(tr.error());
  auto t0 = SteadyClock::now();
  auto* watcher = dynamic_cast<transport::Watcher*>(tr->get());
  if (watcher && opts.Progress) {
    watcher->Watch([progress = opts.Progress](const transport::TransportStatus& s) {
      if (s.State == transport::State::Starting && !s.Detail.empty()) progress(s.Detail);
    });
  }
  auto started = (*tr)->Start(ctx);
  // Cleared whether or not the start succeeded, so later status changes do not reach Progress.
  if (watcher && opts.Progress) watcher->Watch(nullptr);
  const std::string title = TransportTitle(profile.Transport.Kind.String());
  if (!started) {
    if (tunneled(profile)) {
      sink->Event(diag::Event{.At = std::chrono::system_clock::now(),
                              .ConnectionID = eventID,
                              .Kind = diag::EventKind::Transport,
                              .Text = title + " could not come up: " + started.error().Message(),
                              .Took = since(t0),
                              .Failed = true});
    }
    (void)(*tr)->Close();  // the start failed: that error is the one to report
    return Fail(started.error());
  }
  if (tunneled(profile)) {
    std::string text = title + " up";
    if (auto* d = dynamic_cast<transport::Describer*>(tr->get())) {
      std::string desc = d->Describe();
      if (!desc.empty()) text += " \xC2\xB7 " + desc;
    }
    sink->Event(diag::Event{.At = std::chrono::system_clock::now(),
                            .ConnectionID = eventID,
                            .Kind = diag::EventKind::Transport,
                            .Text = text,
                            .Took = since(t0)});
  }
  session::Options so;
  so.Log = std::move(log);
  so.PlaceholdersOnly = profile.PlaceholdersOnly;
  so.AllowEmptyPassword = opts.AllowEmptyPassword;
  so.Warnings = opts.Warnings;
  so.ConnID = opts.ConnID;
  so.Diag = sink;
  // The record starts with one reference. It belongs to the connection returned here, whose Close
  // gives it back.
  auto st = std::make_shared<sharedTransport>(*tr);
  auto c = openSessions(ctx, st, profile, so, opts.Tasks);
  if (!c) {
    (void)(*tr)->Close();  // the sessions failed: that error is the one to report
    return Fail(c.error());
  }
  return c;
}

// Opens both sessions or fails as a whole. The reference count is left alone, because the callers
// differ: ConnectWith closes the transport on failure, OpenDatabase releases the reference it
// took, and Reopen took none.
Result<std::shared_ptr<Connection>> Connection::openSessions(const Context& ctx, std::shared_ptr<sharedTransport> st,
                                                             const conn::Profile& profile, session::Options so,
                                                             TaskGroup* tasks) {
  auto c = std::shared_ptr<Connection>(new Connection());
  // Read before the sessions open, so a transport restart in the meantime makes Reopened return
  // true instead of going unnoticed.
  c->gen_ = st->tr->Status().Generation;
  c->profile_ = profile;
  c->st_ = st;
  c->tasks_ = tasks;
  // The connection owns its sessions and they hold this callback. A shared pointer in it would
  // form a cycle that keeps them all alive.
  std::weak_ptr<Connection> weak = c;
  so.OnLost = [weak](const Error& e) {
    if (auto self = weak.lock()) self->sessionLost(e);
  };
  // The stored options carry no role; Reopen, OpenDatabase and aiSession start from them, and the
  // role is set on a copy for each session.
  so.Role = session::SessionRole::None;
  c->so_ = so;

  conn::Profile ro = profile;
  // Set on a copy, so profile_ and ReadOnly() keep the profile's own setting.
  ro.ReadOnly = true;
  session::Options bo = so;
  bo.Role = session::SessionRole::Browse;
  auto browse = session::Open(ctx, ro, *st->tr, bo);
  if (!browse) return Fail(browse.error());
  session::Options wo = so;
  wo.Role = session::SessionRole::Work;
  auto work = session::Open(ctx, profile, *st->tr, wo);
  if (!work) {
    (void)(*browse)->Close();  // the work session failed: that error is the one to report
    return Fail(work.error());
  }
  c->browse_ = *browse;
  c->work_ = *work;
  return c;
}

std::shared_ptr<Connection> Connection::WithSessions(const conn::Profile& profile,
                                                     std::shared_ptr<session::Session> browse,
                                                     std::shared_ptr<session::Session> work, TaskGroup* tasks) {
  auto tr = std::make_shared<transport::Direct>();
  (void)tr->Start(Context::Background());  // a direct transport starts without failing
  auto c = std::shared_ptr<Connection>(new Connection());
  c->profile_ = profile;
  c->st_ = std::make_shared<sharedTransport>(tr);
  c->tasks_ = tasks;
  c->browse_ = std::move(browse);
  c->work_ = std::move(work);
  return c;
}

Result<std::shared_ptr<Connection>> Connection::OpenDatabase(const Context& ctx, const std::string& database,
                                                             const std::string& id) {
  if (profile_.Engine != conn::EnginePostgres && profile_.Engine != conn::EngineMySQL &&
      profile_.Engine != conn::EngineMariaDB)
    return Fail("a SQLite connection opens no other database beside it");
  // Taken before the sessions open, so that a Close of this connection meanwhile cannot end the
  // transport under them.
  if (!st_->acquire()) return Fail(ErrConnClosed);
  // Copied from profile_ and not from Profile(), which blanks the password the new sessions need.
  conn::Profile p = profile_;
  p.Database = database;
  session::Options so = so_;
  so.ConnID = id;
  auto c = openSessions(ctx, st_, p, so, tasks_);
  if (!c) {
    (void)st_->release();  // the sessions failed: that error is the one to report
    return Fail(c.error());
  }
  return c;
}

// Takes no reference. Until HandOver is called the old connection still owns it, so a successor
// that is dropped must close its sessions only, as Handover does with sessionsOnly.
Result<std::shared_ptr<Connection>> Connection::Reopen(const Context& ctx) {
  return openSessions(ctx, st_, profile_, so_, tasks_);
}

// Tells whether the transport came back since the sessions were opened. With gen_ 1, a status of
// Up and generation 2 gives true; generation 2 while still starting gives false.
bool Connection::Reopened() {
  auto s = st_->tr->Status();
  return s.State == transport::State::Up && s.Generation != gen_;
}

void Connection::runTask(std::function<void()> fn) {
  // When the group does not accept the task, fn runs on this thread, so the work is done either
  // way.
  if (tasks_ && tasks_->Go([fn](const Context&) { fn(); })) return;
  fn();
}

// Setting shared_ makes a later Close skip the release, which leaves the reference to the
// successor. The task holds a shared pointer, so this object outlives its callers until the
// sessions are closed.
void Connection::HandOver(const std::shared_ptr<Connection>&) {
  {
    std::lock_guard lk(closeMu_);
    shared_ = true;
  }
  st_->unwatch(this);
  auto self = shared_from_this();
  runTask([self] { self->closeSessions(); });
}

// Each session may report its own loss; the exchange lets the first report through and drops the
// rest.
void Connection::sessionLost(const Error&) {
  bool expected = false;
  if (!lost_.compare_exchange_strong(expected, true)) return;
  std::function<void()> fn;
  {
    std::lock_guard lk(lostMu_);
    fn = onLost_;
  }
  if (fn) fn();
}

// The callback is stored before lost_ is read, while sessionLost sets lost_ before it reads the
// callback. In that order a loss cannot slip between the two unseen.
void Connection::WatchLost(std::function<void()> fn) {
  {
    std::lock_guard lk(lostMu_);
    onLost_ = fn;
  }
  if (lost_.load() && fn) fn();
}

void Connection::WatchTransport(std::function<void()> fn) { st_->watch(this, std::move(fn)); }

Result<std::shared_ptr<session::Session>> Connection::aiSession(const Context& ctx) {
  std::shared_ptr<session::Session> broken;
  // Declared before the lock, so it is destroyed after it: the broken session is closed once aiMu_
  // is free.
  Defer closeBroken([&] {
    if (broken) (void)broken->Close();  // given up already: nothing of it can fail that matters
  });
  // Held while the session opens, so two callers at once end up with the same session.
  std::lock_guard lk(aiMu_);
  if (closed_) return Fail(ErrConnClosed);
  // A session given up (a cancel the server did not answer) is replaced.
  if (ai_ && ai_->Broken()) broken = std::exchange(ai_, nullptr);
  if (ai_) return ai_;
  conn::Profile ro = profile_;
  ro.ReadOnly = true;
  session::Options ao = so_;
  ao.Role = session::SessionRole::AI;
  auto s = session::Open(ctx, ro, *st_->tr, ao);
  if (!s) return Fail(s.error());
  ai_ = *s;
  return ai_;
}

// closed_ is set under the lock aiSession takes, so no AI session can be opened after this.
Status Connection::closeAI() {
  std::shared_ptr<session::Session> s;
  {
    std::lock_guard lk(aiMu_);
    s = std::move(ai_);
    ai_.reset();
    closed_ = true;
  }
  return s ? s->Close() : Ok();
}

void Connection::Break() {
  std::shared_ptr<session::Session> ai;
  {
    std::lock_guard lk(aiMu_);
    ai = ai_;
  }
  for (const auto& s : {work_, browse_, ai})
    if (s) s->Break();
}

// Leaves closedAll_ and the transport reference untouched, so a later Close still does its part.
void Connection::closeSessions() {
  // The sessions only: the connection goes on, and a failed close is a
  // session already gone.
  if (work_) (void)work_->Close();
  if (browse_) (void)browse_->Close();
  (void)closeAI();
}

bool Connection::CanOpenLocalPort() const {
  return profile_.Transport.Kind.String() == "zidizud" && profile_.Engine != conn::EngineSQLite &&
         !conn::IsSocket(profile_.Host);
}

// The forward belongs to the shared record, so a second call, even from another connection on it,
// returns the same address. Holding mu keeps the last release from passing between the check of
// refs and the storing of the forward.
Result<std::string> Connection::OpenLocalPort() {
  if (!CanOpenLocalPort()) return Fail("only a zidizud connection can be opened on a local port");
  std::lock_guard lk(st_->mu);
  if (st_->refs == 0) return Fail(transport::ErrClosed);
  if (!st_->fwd) {
    auto f = transport::ListenForward(*st_->tr, profile_.Addr());
    if (!f) return Fail(f.error());
    st_->fwd = std::move(*f);
  }
  return st_->fwd->Addr();
}

// Closes the port for every connection on this transport, as they share the one forward.
void Connection::CloseLocalPort() {
  std::unique_ptr<transport::Forward> f;
  {
    std::lock_guard lk(st_->mu);
    f = std::move(st_->fwd);
  }
  if (f) (void)f->Close();  // a local port the user closes has nothing to report
}

std::string Connection::LocalPort() {
  std::lock_guard lk(st_->mu);
  return st_->fwd ? st_->fwd->Addr() : std::string();
}

// Goes on after a failure, so that one session's error does not keep the others or the transport
// open. A single error is returned as it is; several are joined with their messages one to a line.
Status Connection::Close() {
  bool handedOver;
  {
    std::lock_guard lk(closeMu_);
    if (closedAll_) return Ok();
    closedAll_ = true;
    handedOver = shared_;
  }
  st_->unwatch(this);
  std::vector<Error> errs;
  if (auto s = closeAI(); !s) errs.push_back(s.error());
  if (work_)
    if (auto s = work_->Close(); !s) errs.push_back(s.error());
  if (browse_)
    if (auto s = browse_->Close(); !s) errs.push_back(s.error());
  if (!handedOver)
    if (auto s = st_->release(); !s) errs.push_back(s.error());
  if (errs.empty()) return Ok();
  if (errs.size() == 1) return Fail(errs[0]);
  std::string text;
  for (const auto& e : errs) text += (text.empty() ? "" : "\n") + e.Message();
  Error joined = errs.size() == 2 ? Error::Joining({errs[0], errs[1]}, text)
                                  : Error::Joining({errs[0], errs[1], errs[2]}, text);
  return Fail(joined);
}

// Blanks the database password in a copy; other secrets, such as the SSH password, stay in it.
conn::Profile Connection::Profile() const {
  conn::Profile p = profile_;
  p.Password = Secret();
  return p;
}

// Ordering by the primary key keeps the limited rows the same from run to run. Keys "a" and "b c"
// with limit 50 end in ORDER BY "a", "b c" LIMIT 50; a limit of 0 or less becomes 200000.
std::string Connection::OpenTableSQL(const driver::Dialect& d, const driver::Table& table, int limit) {
  std::string sql = "SELECT " + table.SelectList(d) + " FROM " + quoteTable(d, table.Ref.Schema, table.Ref.Name);
  if (!table.PrimaryKey.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < table.PrimaryKey.size(); ++i) {
      if (i) sql += ", ";
      sql += d.QuoteIdent(table.PrimaryKey[i]);
    }
  }
  sql += fmt::format(" LIMIT {}", limit <= 0 ? 200000 : limit);
  return sql;
}

std::shared_ptr<Rows> Connection::Fetch(const Context& ctx, Poster& win, std::string sql, querylog::Source source,
                                        FetchOptions o) {
  session::Statement st{.SQL = std::move(sql), .Source = std::move(source)};
  // The caller still gets a Rows object, already finished with an error, and so needs no null
  // check.
  if (!tasks_) {
    auto rows = std::make_shared<Rows>();
    rows->finish(false, Error("app: this connection was opened without a task group, so it fetches nothing"));
    return rows;
  }
  return app::Fetch(*tasks_, ctx, win, browse_, std::move(st), std::move(o));
}

std::shared_ptr<Rows> Connection::OpenTable(const Context& ctx, Poster& win, const driver::Table& table, int limit,
                                            std::function<void()> onBatch) {
  FetchOptions o;
  o.Max = limit;
  o.OnBatch = std::move(onBatch);
  return Fetch(ctx, win, OpenTableSQL(*Dialect(), table, limit), querylog::Source::Grid, std::move(o));
}

}  // namespace bexlune::app
