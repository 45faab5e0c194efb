#pragma once
// What the shell needs of the application model, as one narrow interface:
// the shell's start, window and quit logic is tested against a fake, and
// AppModel adapts the real App; SettingsModel hands the real App's settings
// to the settings window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ui/mainwin/quit.h"
#include "ui/settings/settings.h"

namespace bexlune::app {
class App;
class Connection;
}

namespace bexlune::ui::shell {

using mainwin::PendingConn;

class Model {
 public:
  virtual ~Model() = default;
  // The theme setting: "", "light" or "dark".
  virtual std::string Theme() const = 0;
  // Reads the last workspace in the background; done runs on the UI thread
  // with whether it holds at least one connection.
  virtual void Restore(std::function<void(bool)> done) = 0;
  // Reloads the picker's saved profiles in the background.
  virtual void LoadPicker() = 0;
  // Connections holding staged changes or an open or failed transaction,
  // in workspace order.
  virtual std::vector<PendingConn> PendingWork() const = 0;
  // The keys of the workspace's connections, in order.
  virtual std::vector<std::string> ConnectionKeys() const = 0;
  // Their names as the user knows them, in the same order.
  virtual std::vector<std::string> ConnectionNames() const = 0;
  virtual void Disconnect(const std::string& key) = 0;
  // A freshly opened connection joins the workspace and becomes active.
  virtual void Open(std::shared_ptr<app::Connection> c) = 0;
  // The last workspace snapshot before a quit; no saves after it.
  virtual void BeginQuit() = 0;
  virtual void CancelQuit() = 0;
  // Stops background work, saves, closes the connections and the store.
  virtual Status Close(const Context& ctx) = 0;
  // The main window gained the focus.
  virtual void WindowFocused() = 0;
  // The application model behind it (null in tests of the shell alone).
  virtual app::App* App() { return nullptr; }
};

// The shell's view of the real App: the workspace restore, the picker's
// profile list and the schema refresh on focus are the App's own.
std::unique_ptr<Model> AppModel(std::unique_ptr<app::App> app);

// What the settings window shows and changes, from the App: its settings,
// their last failure, their change and its AI account.
settings::Model SettingsModel(app::App& a);

}  // namespace bexlune::ui::shell
