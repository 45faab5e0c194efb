#pragma once
// The application model: one App that owns the shared machinery (start
// and Close, the task groups, the poster, the store, the settings, the
// list of open connections with the active one, and their tabs), and one
// model per feature that the App owns and hands out by reference: Runs,
// TableData, Structures, Workspace, Connecting, AI, QuickOpen, Diagnostics
// and AIAccount (the picker's model stands on its own). A feature keeps its
// per-connection and per-tab state in records of its own, reached from the
// connection (OpenConn) and the tab (Tab) in openconn.h. Every model follows
// the rules below; each model's header names the ones it relies on.
//
// UI thread. Everything here is read and changed on the UI thread only;
// background work carries copies of what it needs and hands its outcome
// back through the Poster.
//
// Identity. A result is applied only when the object it was started for is
// still the one under its id (shared_ptr identity; tasks hold weak_ptr).
//
// Task rules. Every background task belongs to one of the App's two task
// groups:
//   - registered work (DoRegistered): must finish against an open store, so
//     its context is never cancelled by Close; Close waits for it first.
//   - everything else (Do, runs, fetches, timers, background closes of a
//     Connection): its context derives from the App's root, which Close
//     cancels; Close joins these tasks before it closes the connections,
//     the query-log writer and the store.
// Nothing is detached, and no task outlives the App.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/do.h"
#include "app/openconn.h"
#include "app/poster.h"
#include "app/settings.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/conn/profile.h"
#include "store/store.h"

namespace bexlune::querylog {
class Writer;
}

namespace bexlune::app {

class Connection;
class Picker;
class Saver;
class Secrets;
class Runs;
class TableData;
class Structures;
class Workspace;
class Connecting;
class AI;
class QuickOpen;
class Diagnostics;
class AIAccount;

// How often the query log is pruned after the pruning at start.
inline Clock::duration PruneEvery = std::chrono::hours(24);

// ---------------------------------------------------------------------------
// The application model.

class App {
 public:
  // win must outlive the App. Close (or the destructor) cancels root-derived
  // work; root itself is not cancelled.
  App(store::Store st, std::shared_ptr<Secrets> secrets, Poster& win, const Context& root = Context::Background());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Ends the App: cancels root-derived work, waits for registered work,
  // joins every task, then closes the connections, the query-log writer
  // and the store. ctx bounds the writer's last store. Every failure joined.
  Status Close(const Context& ctx);
  bool Closed() const { return closed_; }
  // What the App's operations that need the store answer after Close.
  static inline const Error ErrClosed = Error::Sentinel("app: the application is closed");

  // ---- background work ----
  // Posts f to the UI thread; it is dropped when the App is gone by then.
  void Post(std::function<void()> f);
  // The context of unregistered work: derived from the root, cancelled by Close.
  const Context& BackgroundCtx() const { return tasks_.Ctx(); }
  TaskGroup& Tasks() { return tasks_; }
  Poster& Win() { return *win_; }

  // Runs work with ctx (joined to the App's root, so Close also ends it);
  // done runs on the UI thread while the App lives.
  template <typename T>
  void Do(const Context& ctx, Work<T> work, DoneFunc<T> done) {
    auto [jc, cancel] = WithCancel(ctx);
    auto reg = std::make_shared<DoneRegistration>(tasks_.Ctx().OnDone(cancel));
    app::Do<T>(
        tasks_, jc, postSelf_,
        [work = std::move(work), reg, cancel](const Context& c) -> Outcome<T> {
          Defer end([&] { cancel(); });
          return work(c);
        },
        guardDone<T>(std::move(done)));
  }
  // Work with the background context (derived from the root).
  template <typename T>
  void Do(Work<T> work, DoneFunc<T> done) {
    Do<T>(tasks_.Ctx(), std::move(work), std::move(done));
  }
  // Registered work: its context is never cancelled by Close, which waits
  // for it before it closes the store.
  template <typename T>
  void DoRegistered(Work<T> work, DoneFunc<T> done) {
    app::Do<T>(bg_, bg_.Ctx(), postSelf_, std::move(work), guardDone<T>(std::move(done)));
  }
  // Waits for the registered work started so far (tests, tools).
  void WaitRegistered() { bg_.Wait(); }
  // Background tasks still running (both groups).
  size_t Running() const { return tasks_.Running() + bg_.Running(); }

  // ---- records ----
  // The connection picker's model, made with the App.
  app::Picker& Picker() { return *picker_; }
  // The feature models, made with the App.
  app::Runs& Runs() { return *runs_; }
  app::TableData& TableData() { return *tableData_; }
  app::Structures& Structures() { return *structures_; }
  app::Workspace& Workspace() { return *workspace_; }
  app::Connecting& Connecting() { return *connecting_; }
  app::AI& AI() { return *ai_; }
  app::QuickOpen& QuickOpen() { return *quickOpen_; }
  app::Diagnostics& Diagnostics() { return *diagnostics_; }
  app::AIAccount& AIAccount() { return *aiAccount_; }
  store::Store& Store() { return st_; }
  const std::shared_ptr<Secrets>& SecretStore() const { return secrets_; }
  std::shared_ptr<querylog::Writer> Log() const { return log_; }
  const std::vector<std::shared_ptr<OpenConn>>& Conns() const { return conns_; }
  std::shared_ptr<OpenConn> ActiveConn() const { return Conn(active_); }
  std::shared_ptr<OpenConn> Conn(std::string_view key) const;
  std::shared_ptr<OpenConn> connOf(const std::shared_ptr<Tab>& tab) const;
  // The other connections of the same profile, in workspace order.
  std::vector<std::shared_ptr<OpenConn>> Siblings(const OpenConn& oc) const;
  const std::string& ActiveKey() const { return active_; }
  int tabID() { return ++nextTab_; }
  int TablePageSize() const { return pageSize_ == 0 ? 500 : pageSize_; }
  bool ServerWarnings() const { return warnings_->load(); }

  // Puts a live connection into the workspace (a new OpenConn, or the one
  // of its key when that is not open), makes it active and reads its
  // schema, snippets and pins; when its key is already open, that one is
  // activated and the new connection is closed in the background.
  // other and home name a second database and its opener's database.
  std::shared_ptr<OpenConn> Open(std::shared_ptr<app::Connection> c, std::string other = {}, std::string home = {});
  // Puts a connection that is not connected yet (ConnIdle) into the
  // workspace, with no tabs, and makes it active when none is.
  std::shared_ptr<OpenConn> AddIdle(const conn::Profile& p, std::string other = {}, std::string home = {});
  // Removes a connection, closes it in the background, forgets its kept
  // results and activates (and wakes) the one before it when it was active.
  void Disconnect(std::string_view key);

  // Called by the shell at the end of every frame: frees what frame-scoped
  // cell views may still have pointed at.
  void EndFrame();

  // ---- tabs (of the active connection) ----
  // Every feature opens, activates and closes tabs; each change ends by
  // handing a workspace snapshot to the saver.
  void OpenTable(const std::string& schema, const std::string& name);
  void OpenTablePreview(const std::string& schema, const std::string& name);
  void OpenAssistantTab();
  void NewQueryTab();
  // Makes (does not add) a query tab.
  std::shared_ptr<Tab> queryTab(const conn::Engine& engine, std::string title, std::string text);
  std::shared_ptr<Tab> newTab(TabKind kind);
  void SetActiveTab(int index);
  void CloseTab(int index);
  void CloseActiveTab();
  void CloseOtherTabs(int index);
  void CloseTabsToRight(int index);
  void SetTabPinned(int index, bool pinned);
  void NextTab(int step);
  void ReloadTab();
  // Stops what the active tab is doing; false when it was doing nothing.
  bool CancelActive();
  // After every edit of a query tab's text.
  void EditorChanged(const std::shared_ptr<Tab>& tab);
  // Starts loading what the active tab shows when it is not loaded yet
  // (after a schema read, an activation or a reload).
  void ensureRows(const std::shared_ptr<OpenConn>& oc);

  // ---- settings ----
  // The settings in force, and the last read or save failure.
  app::Settings Settings() const { return settings_; }
  const std::optional<Error>& SettingsErr() const { return settingsErr_; }
  // Normalises, applies and saves in the background; gives back the
  // normalised record.
  app::Settings SetSettings(app::Settings s);
  // The query-log retention in force (the store's default until set).
  store::Retention currentRetention() const;
  // Prunes the query log once now with the retention in force.
  void pruneNow();

  // ---- files ----
  // Writes a text file in the background (registered work: Close waits for
  // it): through a temporary file beside it renamed over the old one, so a
  // failed write leaves the old file whole, owner-only (0600) like every
  // export. done, when given, gets the error on the UI thread.
  void SaveText(std::string path, std::string text, std::function<void(std::optional<Error>)> done = nullptr);

 private:
  // The feature models work on the App's shared machinery and records.
  friend class app::Runs;
  friend class app::TableData;
  friend class app::Structures;
  friend class app::Workspace;
  friend class app::Connecting;
  friend class app::AI;
  friend class app::QuickOpen;
  friend class app::Diagnostics;
  friend class app::AIAccount;

  template <typename T>
  DoneFunc<T> guardDone(DoneFunc<T> done) {
    std::weak_ptr<bool> alive = alive_;
    return [alive, done = std::move(done)](T v, std::optional<Error> e) mutable {
      if (alive.lock() && done) done(std::move(v), std::move(e));
    };
  }
  void closeInBackground(std::shared_ptr<app::Connection> c);
  void closeTabsWhere(int anchor, bool rightOnly);
  void activated(const std::shared_ptr<OpenConn>& oc);
  void startSettings();
  void startBackground();
  // A Poster that forwards to win_ (kept as a member so tasks can hold a
  // reference that lives as long as the App).
  class SelfPoster final : public Poster {
   public:
    explicit SelfPoster(Poster& w) : w_(w) {}
    void Update(std::function<void()> f) override { w_.Update(std::move(f)); }

   private:
    Poster& w_;
  };

  store::Store st_;
  std::shared_ptr<Secrets> secrets_;
  Poster* win_;
  SelfPoster postSelf_;
  std::shared_ptr<querylog::Writer> log_;
  std::shared_ptr<std::atomic<bool>> warnings_ = std::make_shared<std::atomic<bool>>(false);
  int pageSize_ = 0;

  app::Settings settings_ = DefaultSettings();
  std::optional<Error> settingsErr_;
  std::shared_ptr<SettingsSaves> settingsSaves_ = std::make_shared<SettingsSaves>();
  // The retention the pruning task reads (replaced whole).
  mutable std::mutex retentionMu_;
  std::optional<store::Retention> retention_;
  std::unique_ptr<Saver> saver_;
  // The periodic query-log pruning: a task of its own (not one of Tasks(),
  // whose waits it would hold up), ended with the root context by Close.
  std::jthread pruner_;

  std::vector<std::shared_ptr<OpenConn>> conns_;
  std::string active_;
  int nextTab_ = 0;
  uint64_t useSeq_ = 0;

  std::unique_ptr<app::Picker> picker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;

  // The feature models.
  std::unique_ptr<app::Runs> runs_;
  std::unique_ptr<app::TableData> tableData_;
  std::unique_ptr<app::Structures> structures_;
  std::unique_ptr<app::Workspace> workspace_;
  std::unique_ptr<app::Connecting> connecting_;
  std::unique_ptr<app::AI> ai_;
  std::unique_ptr<app::QuickOpen> quickOpen_;
  std::unique_ptr<app::Diagnostics> diagnostics_;
  std::unique_ptr<app::AIAccount> aiAccount_;
  // Declared last: destroyed (stopped and joined) first.
  TaskGroup bg_;     // registered work; its context is never cancelled
  TaskGroup tasks_;  // everything else; derived from the root
};

}  // namespace bexlune::app
