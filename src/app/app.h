#pragma once
// The application model: one App, its open connections (OpenConn) and
// their tabs. Everything here is read and changed on the UI thread only;
// background work carries copies of what it needs and hands its outcome
// back through the Poster, and a result is applied only when the object it
// was started for is still the one under its id (shared_ptr identity;
// tasks hold weak_ptr).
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/openconn.h"
#include "app/aikeys.h"
#include "app/changes.h"
#include "app/complete.h"
#include "app/debugpane.h"
#include "app/do.h"
#include "app/logdock.h"
#include "app/logexport.h"
#include "app/poster.h"
#include "app/quickopen.h"
#include "app/rows.h"
#include "app/run.h"
#include "app/saver.h"
#include "app/settings.h"
#include "app/structure.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/changeset/changeset.h"
#include "core/ai/blocks.h"
#include "core/ai/context.h"
#include "core/ai/persona.h"
#include "core/conn/profile.h"
#include "core/driver/driver.h"
#include "core/querylog/writer.h"
#include "sqltext/lex.h"
#include "store/store.h"

namespace bexlune::app {

class Connection;
class Assistant;
class ChatMessage;
struct RulesOffer;
struct Handover;
class Picker;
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

  // ---- runs ----
  Result<RunPlan> PlanRun(const std::shared_ptr<Tab>& tab, bool all);
  Result<RunPlan> PlanExplain(const std::shared_ptr<Tab>& tab);
  Result<RunPlan> PlanRerun(const std::shared_ptr<Tab>& tab);
  std::optional<app::RunTarget> RunTarget(const std::shared_ptr<Tab>& tab);
  // Starts the planned run; false when the connection cannot run it now.
  bool StartRun(const RunPlan& plan);
  // Commits or rolls back the editor's transaction; done gets the time
  // taken and the error. False when refused.
  bool EndTx(const std::shared_ptr<OpenConn>& oc, bool commit,
             std::function<void(std::chrono::nanoseconds, std::optional<Error>)> done = nullptr);

  // Called by the shell at the end of every frame: frees what frame-scoped
  // cell views may still have pointed at.
  void EndFrame();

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

  // ---- the workspace ----
  // The last failure of the workspace saver, or of reading the last workspace.
  const std::optional<Error>& SaveErr() const { return saveErr_; }
  // Hands a snapshot of the workspace to the saver, unless quitting.
  void persist();
  WorkspaceSnapshot snapshot() const;
  // The last snapshot before quitting; no more are saved until CancelQuit.
  void BeginQuit();
  void CancelQuit() { quitting_ = false; }
  bool Quitting() const { return quitting_; }

  // ---- tabs (on the active connection) ----
  void OpenTable(const std::string& schema, const std::string& name);
  void OpenTablePreview(const std::string& schema, const std::string& name);
  void OpenAssistantTab();
  void NewQueryTab();
  // Makes (does not add) a query tab.
  std::shared_ptr<Tab> queryTab(const conn::Engine& engine, std::string title, std::string text);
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
  // Starts loading what the active tab shows when it is not loaded yet.
  void ensureRows(const std::shared_ptr<OpenConn>& oc);

  // ---- structure and function tabs ----
  void OpenStructure(const std::string& schema, const std::string& name);
  void OpenFunction(const driver::Function& fn);
  void SetMode(const std::shared_ptr<Tab>& tab, const std::string& mode);
  void ReloadStructure(const std::shared_ptr<Tab>& tab);
  void ensureStructure(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab);
  void ensureFunction(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab);
  // After the schema was read again: tabs forget their structure and
  // definition, overlays get their followable keys again.
  void refreshStructure(const std::shared_ptr<OpenConn>& oc);
  void CopyTableDDL(const std::string& schema, const std::string& name);
  void CopyFunctionDDL(const driver::Function& fn);
  // Stages a structure edit; false when the same statement was staged.
  Result<bool> StageEdit(const std::shared_ptr<OpenConn>& oc, driver::DDLOp op);

  // ---- the SQL editor ----
  // The completer of a connection's current schema. While a new schema's
  // completer is built in the background the last one serves (a keyword
  // completer before the first), so a frame never waits for it.
  std::shared_ptr<const Completer> CompleterOf(const std::shared_ptr<OpenConn>& oc);
  // The editor's completion source of a connection's query tabs.
  std::shared_ptr<editorlang::CompletionSource> CompletionSourceOf(const std::shared_ptr<OpenConn>& oc);

  // ---- kept results ----
  // The first time a query tab is shown: its kept result, read back.
  void wantResult(const std::shared_ptr<Tab>& tab);

  // ---- workspace life: start, restore, connecting, schema, pins, snippets, debug pane ----
  // Reads the last workspace in the background and rebuilds its
  // connections and tabs (all idle; the active one is woken); done runs
  // once on the UI thread with whether any connection is in the workspace.
  void Restore(const Context& ctx, std::function<void(bool)> done);
  // Makes a connection the active one, wakes it and reads a stale schema.
  void SetActive(std::string_view id);
  // Connects a failed, held or idle connection again.
  void Reconnect(std::string_view id);
  // A held production connection is not connected: it becomes failed.
  void Decline(std::string_view id);
  // Drops an open connection's Connection and connects anew.
  void RestartTransport(std::string_view id);
  // Opens another database of the same server beside a connection.
  void OpenDatabase(std::string_view id, const std::string& database);
  void ToggleLocalPort(std::string_view id);
  // The unknown SSH host key a failed connection stopped at.
  std::optional<Error> HostKey(std::string_view id) const;
  void TrustHostKey(std::string_view id);
  void DismissNotice(std::string_view id);
  // Reads the active connection's schema again now.
  void RefreshSchema();
  // The main window gained the focus: a stale schema is read again.
  void WindowFocused();
  // Moves an open connection to another database on the same transport.
  void chooseDatabase(const std::shared_ptr<OpenConn>& oc, const std::string& database);
  // Runs on the UI thread after every successful schema read of oc, after
  // the open structure tabs were refreshed and before the active tab loads
  // what it shows.
  std::function<void(const std::shared_ptr<OpenConn>&)> onSchemaRead;

  // Snippets (per profile) and pinned tables (per profile and database).
  void SaveSnippet(const std::shared_ptr<Tab>& tab, std::string name, bool overwrite,
                   std::function<void(std::optional<Error>)> done = nullptr);
  void OpenSnippet(const std::string& id);
  void DeleteSnippet(const std::shared_ptr<OpenConn>& oc, const std::string& id,
                     std::function<void(std::optional<Error>)> done = nullptr);
  void SetPinned(const std::string& schema, const std::string& name, bool pinned);

  // Diagnostics and the debug pane.
  const std::shared_ptr<diagHub>& Diag() const { return diag_; }
  void event(const std::string& id, diag::EventKind kind, std::string text, std::chrono::nanoseconds took = {},
             bool failed = false);
  // Every frame, for the active connection (or null).
  void SyncDebug(const std::shared_ptr<OpenConn>& oc);
  const DebugPaneState& DebugPane() const { return pane_; }
  void SetDebugPane(DebugPaneState s);

  // ---- the query-log dock ----
  // Every frame: the connection whose log is on screen, or null.
  void ShowLog(const std::shared_ptr<OpenConn>& oc);
  // The list was scrolled to its end.
  void MoreLog(const std::shared_ptr<OpenConn>& oc);
  // Opens text in a new query tab of the active connection.
  void OpenQueryText(std::string text);
  // Exports the dock's filtered log; done gets the entries written and the error.
  void ExportLog(const std::shared_ptr<OpenConn>& oc, LogFormat format, std::string path,
                 std::function<void(int64_t, std::optional<Error>)> done);

  // ---- the assistant: chats, and scripts of its replies ----
  using ErrFunc = std::function<void(std::optional<Error>)>;
  // The connection's assistant; the first call makes it and starts reading
  // its rules and the profile's chat list.
  app::Assistant& Assistant(const std::shared_ptr<OpenConn>& oc);
  // Stops a running reply and shows an empty chat.
  void NewAIChat(const std::shared_ptr<OpenConn>& oc);
  // Shows a stored chat (nothing when it is the one shown).
  void OpenAIChat(const std::shared_ptr<OpenConn>& oc, const std::string& id);
  // Deletes a stored chat with its messages; the one shown is emptied first.
  void DeleteAIChat(const std::shared_ptr<OpenConn>& oc, const std::string& id);
  void RefreshAIChats(const std::shared_ptr<OpenConn>& oc);
  // Sets the current chat's role; an unknown name changes nothing.
  void SetAIPersona(const std::shared_ptr<OpenConn>& oc, std::string_view name);
  // The role in force: the chat's own, else the settings' default.
  ai::Persona AIPersona(const std::shared_ptr<OpenConn>& oc);
  // Cancels a streaming reply.
  void StopAI(const std::shared_ptr<OpenConn>& oc);
  // Stores one message and its chat, for saved profiles only.
  void saveMessage(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const ChatMessage& m);
  // Whether the connection's profile is one of the saved profiles.
  bool profileSaved(const OpenConn& oc) const;
  // Starts the script of a block of a message; done (when given) gets the
  // run's error on the UI thread after the result is updated. Nothing
  // happens (and done is never called) while the block's script runs.
  void runAIScript(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m,
                   const ai::Block& block, std::function<void(std::optional<Error>)> done = nullptr);
  void loadChats(const std::shared_ptr<OpenConn>& oc);
  void loadRules(const std::shared_ptr<OpenConn>& oc);

  // Asking (asking.cpp). The pane's send action; resets the automatic
  // chain when no reply streams.
  void AskAI(const std::shared_ptr<OpenConn>& oc, std::string_view question);
  // Adds a question (shown text, and sent text when it differs), stores it
  // and starts the reply; null when nothing was sent.
  std::shared_ptr<ChatMessage> askAI(const std::shared_ptr<OpenConn>& oc, std::string_view question,
                                     std::string sent);
  // Starts a reply to the chat as it stands.
  void reply(const std::shared_ptr<OpenConn>& oc, app::Assistant& a);
  // The database context without chat SQL, samples and persona.
  ai::Context aiContext(const std::shared_ptr<OpenConn>& oc, const app::Assistant& a) const;
  // Stores a message under a chat record (the chat shown, or the one a
  // stopped reply belongs to).
  void saveChatMessage(const std::shared_ptr<OpenConn>& oc, const store::AIChat& chat, const ChatMessage& m);

  // Database rules (airules.cpp).
  RulesOffer RulesProposal(const std::shared_ptr<OpenConn>& oc, const ChatMessage& m, int n, const ai::Block& block);
  void AcceptAIRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n, const ai::Block& block,
                     ErrFunc done = nullptr);
  void DismissAIRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n);
  void AcceptRunRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, const std::vector<std::string>& lines,
                      ErrFunc done = nullptr);
  void DismissRunRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m);
  void SaveAIRules(const std::shared_ptr<OpenConn>& oc, std::string_view text, ErrFunc done = nullptr);
  void DraftAIRules(const std::shared_ptr<OpenConn>& oc);
  void StopDraft(const std::shared_ptr<OpenConn>& oc);

  // Reply blocks (aiblocks.cpp). Runs a read or script block; done (when
  // given) gets the run's error after the result is updated, and is never
  // called when the block is not run.
  void RunAIBlock(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n) {
    runAIBlock(oc, m, n, nullptr);
  }
  void runAIBlock(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n,
                  ErrFunc done);
  void CancelAIBlock(const ChatMessage& m, int n);
  void StageAIBlock(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n);
  // Appends SQL to the query editor in use, or opens it in a new query tab.
  void InsertAIBlock(const std::shared_ptr<OpenConn>& oc, std::string_view text);
  // Puts new in place of the editor's statement old; false when old is not
  // one of the editor's statements.
  bool ReplaceAIBlock(const std::shared_ptr<OpenConn>& oc, std::string_view old, std::string_view replacement);

  // Sharing results (aishare.cpp).
  void ShareAIResult(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n);
  void shareResults(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m,
                    const std::vector<int>& queries);
  void AnswerShare(const std::shared_ptr<OpenConn>& oc, bool yes);
  void share(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const std::shared_ptr<ChatMessage>& m,
             const std::vector<int>& queries);
  void RunAndContinue(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m);

  // Actions on the active tab (aiactions.cpp): 0 explain, 1 fix the last
  // error, 2 optimise, 3 describe the table, 4 explore and write rules.
  void RunAIAction(const std::shared_ptr<OpenConn>& oc, int action);
  void optimise(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const std::string& statement);

  // Automatic runs (aiauto.cpp).
  std::string AIRunMode() const { return settings_.AIRunMode; }
  void SetAIRunMode(std::string mode);
  void autoRun(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, size_t i);
  void autoContinue(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m);
  // Why a write may not be committed now, or "".
  std::string workBusy(const OpenConn& oc) const;
  // Whether automatic runs may commit writes on oc, and if not, why.
  std::pair<bool, std::string> AIAutoWrites(const OpenConn& oc) const;
  // The instruction about the run mode in force; "" in manual mode.
  std::string autoNote(const OpenConn& oc) const;
  // ---- end of the assistant ----
  // ==== Table data: copying, saving, quick open, review and commit ====

  // ---- quick open ----
  // The entries for a text typed in the palette on the connection of key;
  // computed again only when the text, the scope or what it searches moved.
  // The answer stays valid until the next call.
  const QuickResult& QuickOpenItems(const std::string& key, std::string_view text, QuickScope scope);
  // The commands the palette offers now.
  std::vector<app::Action> Actions() const;
  // Reads the saved profiles in the background unless the picker has.
  void LoadSaved();
  // The picker's profiles when it has read them, else those LoadSaved read.
  const std::vector<conn::Profile>& SavedConnections() const;
  // Activates or opens the connection of a connection entry; false when
  // the profile is gone.
  bool OpenSaved(const std::string& id);
  // ==== end of table data ====

  // ---- files ----
  // Writes a text file in the background (registered work: Close waits for
  // it): through a temporary file beside it renamed over the old one, so a
  // failed write leaves the old file whole, owner-only (0600) like every
  // export. done, when given, gets the error on the UI thread.
  void SaveText(std::string path, std::string text, std::function<void(std::optional<Error>)> done = nullptr);

  // ---- the assistant's provider, keys and ChatGPT account ----
  // (aikeys.cpp) All on the UI thread, except aiProvider and chatgptAuth,
  // which run in the reply's background work.
  // The provider kind the settings name, and the configuration of a reply.
  std::string providerKind() const;
  ai::Config aiConfig() const;
  // The provider for a reply or a rules draft, with its key read from the
  // credential store.
  Result<std::shared_ptr<const ai::Provider>> aiProvider(ai::Config cfg) const;
  // Starts a check of the kept key or sign-in of the current kind, unless
  // one runs or a result for that kind exists (cheap: called every frame).
  void CheckAIKey();
  // Whether the assistant can be used, and whether a check result exists.
  std::pair<bool, bool> AIReady() const;
  // Keeps the current kind's API key (removes it when empty); re-checks.
  void SetAIKey(Secret key, ErrFunc done = nullptr);
  // The browser sign-in with a ChatGPT plan; a second call while one runs
  // does nothing. A cancelled sign-in reports no error.
  void SignInChatGPT(ErrFunc done = nullptr);
  void SignOutChatGPT(ErrFunc done = nullptr);
  void CancelChatGPTSignIn();
  bool ChatGPTSigningIn() const { return signingIn_; }
  // The signed-in account when the last check was for "chatgpt" and found one.
  std::optional<app::ChatGPTAccount> SignedInAccount() const;
  const AIKeyState& aiKey() const { return aiKey_; }
  // The ChatGPT provider's token source.
  Result<ai::ChatGPTAuth> chatgptAuth(const Context& ctx, bool force) { return chatgpt_->Auth(ctx, force); }
  ChatGPTKeeper& chatgptKeeper() { return *chatgpt_; }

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
  Result<RunPlan> plan(const std::shared_ptr<Tab>& tab, std::shared_ptr<OpenConn>& oc);
  void runEditor(const Context& ctx, const CancelFunc& cancel, const std::shared_ptr<app::Connection>& c,
                 const std::weak_ptr<OpenConn>& woc, const std::weak_ptr<Tab>& wtab,
                 const std::shared_ptr<app::Run>& run, bool begin, const RunPlan& plan);
  // Waits at the pause of r for the user's answer; adds the wait to waited.
  bool waitResume(const Context& sctx, const std::shared_ptr<Run>& run, const std::shared_ptr<RunResult>& r,
                  std::chrono::nanoseconds& waited);
  void keepResult(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab,
                  const std::shared_ptr<app::Run>& run);
  void dropKeptResult(const std::shared_ptr<Tab>& tab);
  void closeInBackground(std::shared_ptr<app::Connection> c);
  void startSettings();
  void startBackground();
  void pruneAIChats();
  // After chats were pruned: reads the chat lists shown again.
  void chatsPruned();
  void readLog(const std::shared_ptr<OpenConn>& oc, LogReadJob job);
  std::shared_ptr<Tab> newTab(TabKind kind);
  void closeTabsWhere(int anchor, bool rightOnly);
  void activated(const std::shared_ptr<OpenConn>& oc);
  void copyDDL(const std::shared_ptr<OpenConn>& oc, std::string what,
               std::function<Result<std::string>(const Context&)> fetch);
  // ==== table data ====
  // narrow: the table and routine names that matched a query this one
  // extends (only they can match it); hits gets those that match this one.
  QuickResult quickSearch(const std::shared_ptr<OpenConn>& oc, QuickScope scope, const std::string& query,
                          const std::vector<uint32_t>* narrow, std::vector<uint32_t>* hits);
  std::string quickStamp(const std::shared_ptr<OpenConn>& oc, QuickScope scope) const;
  std::vector<conn::Profile> saved_;
  uint64_t savedVer_ = 0;
  struct quickCache {
    std::string stamp;  // what the search read, but the query
    std::string query;
    bool done = false;
    QuickResult result;
    std::vector<uint32_t> hits;
  } quick_;
  quickNames quickNames_[2];  // bare, qualified
  // ==== end of table data ====

  // ---- workspace life ----
  void wake(const std::shared_ptr<OpenConn>& oc);
  void connect(const std::shared_ptr<OpenConn>& oc);
  void connected(const std::shared_ptr<OpenConn>& oc, std::shared_ptr<app::Connection> c, std::optional<Error> err);
  void wakeSiblings(const std::shared_ptr<OpenConn>& oc);
  void watchTransport(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<app::Connection>& c);
  void transportChanged(const std::shared_ptr<OpenConn>& oc);
  struct reopenWhy {
    std::string down, failed, opened, notice;
  };
  void reopen(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<app::Connection>& c, bool lost);
  void profileDeleted(const std::string& profileID);
  void loadSchema(const std::shared_ptr<OpenConn>& oc);
  void loadSnippets(const std::shared_ptr<OpenConn>& oc);
  void loadPins(const std::shared_ptr<OpenConn>& oc);
  // A Connection made for a completion that does not take it is closed in
  // a task of the App.
  void dropMade(std::shared_ptr<Handover> h);
  void loadDebugPane(const Context& ctx);
  void savePane();
  void flushPane(const Context& ctx);

  std::shared_ptr<diagHub> diag_;
  std::string diagWatch_;
  DebugPaneState pane_;
  uint64_t paneTimer_ = 0;   // the pending save's timer; 0: none
  uint64_t paneTimers_ = 0;  // timers started so far
  struct paneSaves {
    std::mutex mu;
    uint64_t seq = 0;    // UI thread
    uint64_t saved = 0;  // under mu
  };
  std::shared_ptr<paneSaves> panes_ = std::make_shared<paneSaves>();
  struct pinSaves {
    std::mutex mu;
    uint64_t seq = 0;  // UI thread
    std::map<std::string, uint64_t> saved;  // under mu
  };
  std::shared_ptr<pinSaves> pins_ = std::make_shared<pinSaves>();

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
  std::optional<Error> saveErr_;
  bool quitting_ = false;
  std::shared_ptr<LogNews> news_ = std::make_shared<LogNews>();
  std::string logWatch_;

  std::vector<std::shared_ptr<OpenConn>> conns_;
  std::string active_;
  int nextTab_ = 0;
  uint64_t useSeq_ = 0;

  std::unique_ptr<app::Picker> picker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;

  // The assistant's keys and ChatGPT account (aikeys.cpp).
  std::shared_ptr<AISecrets> aiSecrets_ = std::make_shared<AISecrets>(secrets_);
  std::shared_ptr<ChatGPTKeeper> chatgpt_ = std::make_shared<ChatGPTKeeper>(aiSecrets_);
  AIKeyState aiKey_;
  bool signingIn_ = false;
  CancelFunc signInCancel_;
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
