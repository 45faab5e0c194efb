#pragma once
// The part of the application model every feature model sees: the shared
// machinery (the task groups, the poster, the store, the secrets, the query
// log, the saver, the settings) and the workspace's two invariants, the
// list of open connections and the active one, with their tabs. The App
// (app.h) is a Hub that owns one model per feature; a model keeps a Hub&
// and never reaches another model through it. Every model follows the
// rules below; each model's header names the ones it relies on.
//
// UI thread. Everything here is read and changed on the UI thread only;
// background work carries copies of what it needs and hands its outcome
// back through the Poster.
//
// Identity. A result is applied only when the object it was started for is
// still the one under its id (shared_ptr identity; tasks hold weak_ptr).
//
// Invariants. Only the Hub writes the list of connections and the active
// key: a connection enters the workspace through Join, becomes the active
// one through Activate and leaves through Leave.
//
// Task rules. Every background task belongs to one of the two task groups:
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

#include "app/hub/do.h"
#include "app/hub/openconn.h"
#include "app/hub/poster.h"
#include "app/hub/settings.h"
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
class Saver;
class Secrets;

// How often the query log is pruned after the pruning at start.
inline Clock::duration PruneEvery = std::chrono::hours(24);

// How a connection joins the workspace.
struct Joining {
  enum class Place : uint8_t {
    End,            // after every other connection
    AfterSiblings,  // after the last connection of its profile (at the end when none)
  };
  enum class Activating : uint8_t { Always, WhenNone };
  enum class Starting : uint8_t {
    None,     // as it is
    Wake,     // connects an idle one, or holds it when it is tagged production
    Connect,  // connects it
  };
  Place place = Place::End;
  Activating activate = Activating::Always;
  bool read = true;  // reads its snippets and pinned tables
  Starting start = Starting::None;
  bool save = true;  // hands a workspace snapshot to the saver
};

class Hub {
 public:
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;
  virtual ~Hub();

  bool Closed() const { return closed_; }
  // What the operations that need the store answer after Close.
  static inline const Error ErrClosed = Error::Sentinel("app: the application is closed");

  // ---- background work ----
  // Posts f to the UI thread; it is dropped when the App is gone by then.
  void Post(std::function<void()> f);
  // The context of unregistered work: derived from the root, cancelled by Close.
  const Context& BackgroundCtx() const { return tasks_.Ctx(); }
  TaskGroup& Tasks() { return tasks_; }
  // The registered group, for work that starts its own registered tasks.
  TaskGroup& RegisteredTasks() { return bg_; }
  Poster& Win() { return *win_; }
  // A Poster that lives as long as the App, for tasks that post on their own.
  Poster& TaskPoster() { return postSelf_; }
  // Alive while the App is: what posted work checks before it applies.
  std::weak_ptr<bool> Alive() const { return alive_; }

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
  // Closes a connection on a task of the App (on the caller's thread once
  // the App is closing).
  void closeInBackground(std::shared_ptr<app::Connection> c);

  // ---- records ----
  store::Store& Store() { return st_; }
  const std::shared_ptr<Secrets>& SecretStore() const { return secrets_; }
  std::shared_ptr<querylog::Writer> Log() const { return log_; }
  // The saver of workspace snapshots and kept results; null until the App has started.
  Saver* Saves() const { return saver_.get(); }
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
  // The flag ServerWarnings reads, for work off the UI thread.
  const std::shared_ptr<std::atomic<bool>>& WarningsFlag() const { return warnings_; }

  // ---- the workspace's invariants ----
  // The one way a connection enters the workspace: puts oc in its place
  // (when its key is taken, the connection already there stays and is
  // returned; a connection already in the workspace keeps its place), makes
  // it active as asked, reads its snippets and pins, starts it, and saves
  // the workspace.
  std::shared_ptr<OpenConn> Join(std::shared_ptr<OpenConn> oc, const Joining& how = {});
  // The one way a connection of the workspace becomes the active one: its
  // active tab is stamped as shown. False when no connection has that key.
  bool Activate(std::string_view key);
  // Takes a connection out of the workspace; when it was active, the one
  // before it (or the first) becomes active. Gives back what left and the
  // connection now active when that changed; nothing when no connection
  // has that key.
  struct Left {
    std::shared_ptr<OpenConn> conn;
    std::shared_ptr<OpenConn> next;  // the newly active connection, or null
  };
  Left Leave(std::string_view key);
  // A change the workspace must save (tabs, snippets, the active
  // connection…): the App hands a snapshot to the saver.
  void WorkspaceChanged() { saveWorkspace(); }
  // Stamps a tab as the one last shown, and asks for its kept result.
  void shownTab(const std::shared_ptr<Tab>& tab);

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
  // Closes the tab of that connection with that ID, wherever it is, active
  // or not; false when there is no such tab (it was closed already).
  bool CloseTabOf(std::string_view connID, int tabID);
  void CloseActiveTab();
  void CloseOtherTabs(int index);
  void CloseTabsToRight(int index);
  void SetTabPinned(int index, bool pinned);
  void NextTab(int step);
  // Stops what the active tab is doing; false when it was doing nothing.
  bool CancelActive();
  // After every edit of a query tab's text.
  void EditorChanged(const std::shared_ptr<Tab>& tab);
  // Starts loading what the active tab shows when it is not loaded yet
  // (after a schema read, an activation or a reload).
  void ensureRows(const std::shared_ptr<OpenConn>& oc);

  // ---- settings ----
  // The settings in force, and the last read or save failure.
  const app::Settings& Settings() const { return settings_; }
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

 protected:
  // win must outlive the Hub. Close cancels root-derived work; root itself
  // is not cancelled.
  Hub(store::Store st, std::shared_ptr<Secrets> secrets, Poster& win, const Context& root);

  // What the features do when the workspace changes: the Hub announces, the
  // App, which owns every model, carries it out.
  virtual void saveWorkspace() = 0;
  // A tab was shown: its kept result is read back the first time.
  virtual void shown(const std::shared_ptr<Tab>& tab) = 0;
  // A tab closed: its kept result is forgotten.
  virtual void dropped(const std::shared_ptr<Tab>& tab) = 0;
  // The active tab of an open connection whose schema is read wants what
  // it shows (rows, a structure, a routine's definition).
  virtual void load(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab) = 0;
  // A connection joined the workspace (after it took its place and, when
  // asked, became active).
  virtual void joined(const std::shared_ptr<OpenConn>& oc, const Joining& how) = 0;
  // The settings in force changed from old.
  virtual void settingsChanged(const app::Settings& old) = 0;

  // Empties the workspace when the App closes; gives back what was in it.
  std::vector<std::shared_ptr<OpenConn>> leaveAll();

  template <typename T>
  DoneFunc<T> guardDone(DoneFunc<T> done) {
    std::weak_ptr<bool> alive = alive_;
    return [alive, done = std::move(done)](T v, std::optional<Error> e) mutable {
      if (alive.lock() && done) done(std::move(v), std::move(e));
    };
  }
  // A Poster that forwards to win_ (kept as a member so tasks can hold a
  // reference that lives as long as the App).
  class SelfPoster final : public Poster {
   public:
    explicit SelfPoster(Poster& w) : w_(w) {}
    void Update(std::function<void()> f) override { w_.Update(std::move(f)); }
    void Quietly(std::function<void()> f) override { w_.Quietly(std::move(f)); }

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
  // The periodic query-log pruning: a group of its own (not one of Tasks(),
  // whose waits it would hold up), ended with the root context by Close.
  TaskGroup pruner_;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;

 private:
  void closeTabsWhere(int anchor, bool rightOnly);
  void closeAt(const std::shared_ptr<OpenConn>& oc, int index);
  void activated(const std::shared_ptr<OpenConn>& oc);

  // The invariants: written by Join, Activate and Leave only.
  std::vector<std::shared_ptr<OpenConn>> conns_;
  std::string active_;
  int nextTab_ = 0;
  uint64_t useSeq_ = 0;

 protected:
  // Declared last: destroyed (stopped and joined) first of the Hub's own.
  TaskGroup bg_;     // registered work; its context is never cancelled
  TaskGroup tasks_;  // everything else; derived from the root
};

}  // namespace bexlune::app
