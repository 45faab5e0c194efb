#pragma once
// The application model: one App, a Hub (hub.h: the shared machinery, the
// workspace's connections and tabs) that owns one model per feature and
// hands them out by reference: Runs, TableData, Structures, Workspace,
// Connecting, AI, QuickOpen, Diagnostics, AIAccount and the Picker. The
// models see the Hub only, and each other by the references they are made
// with; what one feature's change means for another (a tab shown, a
// connection joining, the workspace to save) the Hub announces and the App
// carries out here.

#include <memory>
#include <string>

#include "app/hub/hub.h"

namespace bexlune::app {

class Runs;
class TableData;
class Structures;
class Workspace;
class Connecting;
class AI;
class QuickOpen;
class Diagnostics;
class AIAccount;
class Picker;

class App final : public Hub {
 public:
  // win must outlive the App. Close (or the destructor) cancels root-derived
  // work; root itself is not cancelled.
  App(store::Store st, std::shared_ptr<Secrets> secrets, Poster& win, const Context& root = Context::Background());
  ~App() override;

  // Ends the App: cancels root-derived work, waits for registered work,
  // joins every task, then closes the connections, the query-log writer
  // and the store. ctx bounds the writer's last store. Every failure joined.
  Status Close(const Context& ctx);

  // ---- the models, made with the App ----
  app::Picker& Picker() { return *picker_; }
  app::Runs& Runs() { return *runs_; }
  app::TableData& TableData() { return *tableData_; }
  app::Structures& Structures() { return *structures_; }
  app::Workspace& Workspace() { return *workspace_; }
  app::Connecting& Connecting() { return *connecting_; }
  app::AI& AI() { return *ai_; }
  app::QuickOpen& QuickOpen() { return *quickOpen_; }
  app::Diagnostics& Diagnostics() { return *diagnostics_; }
  app::AIAccount& AIAccount() { return *aiAccount_; }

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

  // Loads what the active tab shows again.
  void ReloadTab();

  // Called by the shell at the end of every frame: frees what frame-scoped
  // cell views may still have pointed at.
  void EndFrame();

 private:
  void saveWorkspace() override;
  void shown(const std::shared_ptr<Tab>& tab) override;
  void dropped(const std::shared_ptr<Tab>& tab) override;
  void load(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<Tab>& tab) override;
  void joined(const std::shared_ptr<OpenConn>& oc, const Joining& how) override;
  void settingsChanged(const app::Settings& old) override;

  void startSettings();
  void startBackground();

  // The models, in the order they are made: each is made with the ones it
  // uses, and destroyed before them.
  std::unique_ptr<app::Diagnostics> diagnostics_;
  std::unique_ptr<app::Picker> picker_;
  std::unique_ptr<app::Connecting> connecting_;
  std::unique_ptr<app::Runs> runs_;
  std::unique_ptr<app::TableData> tableData_;
  std::unique_ptr<app::Structures> structures_;
  std::unique_ptr<app::Workspace> workspace_;
  std::unique_ptr<app::QuickOpen> quickOpen_;
  std::unique_ptr<app::AIAccount> aiAccount_;
  std::unique_ptr<app::AI> ai_;
};

}  // namespace bexlune::app
