#pragma once
// One live database connection of the application model: a started
// transport, shared by reference count with the connections opened beside
// it, and the sessions opened through it: "Browse" (forced read-only),
// "Work" (the profile's own setting) and "AI" (read-only, opened on first
// use). ConnectWith, OpenDatabase, Reopen and aiSession block on the
// network and run in background tasks; the rest is quick.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/hub/poster.h"
#include "app/hub/rows.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/conn/profile.h"
#include "core/diag/diag.h"
#include "core/driver/driver.h"
#include "core/querylog/entry.h"
#include "core/session/session.h"
#include "core/transport/forward.h"
#include "core/transport/options.h"
#include "core/transport/transport.h"

namespace bexlune::app {

class Connection;
class Rows;
struct FetchOptions;

struct ConnectOptions {
  bool AllowEmptyPassword = false;
  transport::Options TransportOptions;
  std::shared_ptr<diag::Sink> Diag;  // DiscardSink when absent
  std::function<bool()> Warnings;
  std::string ConnID;  // events use the profile id when empty
  std::function<void(const std::string&)> Progress;
  // The task group that background closes run in; they run on the
  // caller's thread when it is null.
  TaskGroup* Tasks = nullptr;
  // Makes the transport; transport::NewWith when empty.
  std::function<Result<std::shared_ptr<transport::Transport>>(const conn::Profile&, const transport::Options&)>
      NewTransport;
};

// The name of a transport kind in texts: "SSH tunnel", "zidizud",
// "Tailscale", "Cloudflare Access", else "Direct".
std::string TransportTitle(std::string_view kind);
// Whether the profile reaches its server through a tunnel.
bool tunneled(const conn::Profile& p);
// The database shown for a profile: a SQLite file's last path element,
// else the database name.
std::string DatabaseLabel(const conn::Profile& p);
// The quoted table name: "schema"."name", or the name alone.
std::string quoteTable(const driver::Dialect& d, std::string_view schema, std::string_view name);

inline const Error ErrConnClosed = Error::Sentinel("the connection is closed");

// A transport held by every Connection opened on it; the last release
// closes its local port and then the transport.
class sharedTransport {
 public:
  explicit sharedTransport(std::shared_ptr<transport::Transport> t) : tr(std::move(t)) {}
  bool acquire();
  Status release();
  void watch(const Connection* c, std::function<void()> fn);
  void unwatch(const Connection* c);
  int Refs();

  std::shared_ptr<transport::Transport> tr;
  std::mutex mu;
  int refs = 1;
  bool watching = false;
  std::map<const Connection*, std::function<void()>> watchers;
  std::unique_ptr<transport::Forward> fwd;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static Result<std::shared_ptr<Connection>> ConnectWith(const Context& ctx, std::shared_ptr<querylog::Sink> log,
                                                         const conn::Profile& profile, ConnectOptions opts);
  // A connection over sessions opened elsewhere (tests, tools), on a direct
  // transport of its own.
  static std::shared_ptr<Connection> WithSessions(const conn::Profile& profile,
                                                  std::shared_ptr<session::Session> browse,
                                                  std::shared_ptr<session::Session> work, TaskGroup* tasks);
  // Another database of the same server, on the same transport.
  Result<std::shared_ptr<Connection>> OpenDatabase(const Context& ctx, const std::string& database,
                                                   const std::string& id);
  // Fresh sessions on the same transport; the successor inherits this
  // connection's reference through HandOver.
  Result<std::shared_ptr<Connection>> Reopen(const Context& ctx);
  bool Reopened();
  void HandOver(const std::shared_ptr<Connection>& successor);

  void WatchLost(std::function<void()> fn);
  bool Lost() const { return lost_.load(); }
  void WatchTransport(std::function<void()> fn);

  Result<std::shared_ptr<session::Session>> aiSession(const Context& ctx);

  bool CanOpenLocalPort() const;
  Result<std::string> OpenLocalPort();
  void CloseLocalPort();
  std::string LocalPort();

  // Closes the sessions ("AI", "Work", "Browse") and, unless handed over,
  // releases the transport. A second call does nothing.
  Status Close();
  // Gives every session up at once (Session::Break): what waits on the
  // network fails now and nothing more is sent. Close is still to be done.
  void Break();
  void closeSessions();
  Status closeAI();

  const std::string& ID() const { return profile_.ID; }
  const std::string& Name() const { return profile_.Name; }
  const conn::Env& Env() const { return profile_.Env; }
  bool ReadOnly() const { return profile_.ReadOnly; }
  std::string Database() const { return DatabaseLabel(profile_); }
  conn::Profile Profile() const;
  transport::TransportStatus Transport() const { return st_->tr->Status(); }
  driver::Engine Engine() const { return browse_->Engine(); }
  std::string ServerVersion() const { return browse_->ServerVersion(); }
  std::shared_ptr<const driver::Dialect> Dialect() const { return browse_->Dialect(); }
  Result<driver::Schema> Schema(const Context& ctx, bool refresh) const { return browse_->Schema(ctx, refresh); }
  const std::shared_ptr<session::Session>& Browse() const { return browse_; }
  const std::shared_ptr<session::Session>& Work() const { return work_; }
  const std::shared_ptr<sharedTransport>& Shared() const { return st_; }
  uint64_t Generation() const { return gen_; }

  // Rows of a statement or a table, fetched in the background from the
  // "Browse" session.
  std::shared_ptr<Rows> Fetch(const Context& ctx, Poster& win, std::string sql, querylog::Source source,
                              FetchOptions o);
  std::shared_ptr<Rows> OpenTable(const Context& ctx, Poster& win, const driver::Table& table, int limit,
                                  std::function<void()> onBatch);
  // The statement OpenTable runs.
  static std::string OpenTableSQL(const driver::Dialect& d, const driver::Table& table, int limit);

 private:
  static Result<std::shared_ptr<Connection>> openSessions(const Context& ctx, std::shared_ptr<sharedTransport> st,
                                                          const conn::Profile& profile, session::Options so,
                                                          TaskGroup* tasks);
  void sessionLost(const Error& err);
  void runTask(std::function<void()> fn);

  conn::Profile profile_;
  std::shared_ptr<sharedTransport> st_;
  std::shared_ptr<session::Session> browse_;
  std::shared_ptr<session::Session> work_;
  session::Options so_;
  uint64_t gen_ = 0;
  bool shared_ = false;
  TaskGroup* tasks_ = nullptr;

  std::mutex aiMu_;
  std::shared_ptr<session::Session> ai_;
  bool closed_ = false;

  std::atomic<bool> lost_{false};
  std::mutex lostMu_;
  std::function<void()> onLost_;

  std::mutex closeMu_;
  bool closedAll_ = false;
};

// A Connection made in a background task on its way to a completion that
// may never take it (the App closed first, or the completion dropped it):
// closed when nobody took it. A reopened connection's transport reference
// still belongs to its predecessor, so only its sessions are closed.
struct Handover {
  explicit Handover(std::shared_ptr<Connection> conn, bool sessionsOnly = false)
      : c(std::move(conn)), sessionsOnly(sessionsOnly) {}
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
  ~Handover() {
    if (!c) return;
    if (sessionsOnly) {
      c->closeSessions();
    } else {
      (void)c->Close();  // a connection nobody took: nobody to tell
    }
  }
  std::shared_ptr<Connection> take() { return std::exchange(c, nullptr); }

  std::shared_ptr<Connection> c;
  bool sessionsOnly = false;
};

}  // namespace bexlune::app
