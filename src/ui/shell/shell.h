#pragma once
// The shell: the program's windows over the window host, start-up once the
// loop runs, and the quit. It owns the window set (the model's Poster) and
// the model, opens the picker or the main window after the workspace is
// restored, holds a quit while the main window has open transactions or
// staged changes (and a close of the main window while a connection holds
// work not yet on the server), and closes the model within 5 seconds once every window has
// closed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/platform/window.h"
#include "ui/shell/filedialog.h"
#include "ui/shell/model.h"
#include "ui/shell/options.h"
#include "ui/shell/quit.h"
#include "ui/shell/signals.h"
#include "ui/shell/views.h"
#include "ui/settings/settings.h"
#include "ui/shell/windows.h"
#include "ui/theme/theme.h"
#include "ui/webhost/webhost.h"

namespace bexlune::ui::picker {
class View;
}

namespace bexlune::ui::shell {

// Registers the interface fonts (before any window).
inline Status RegisterFonts() { return theme::RegisterFonts(); }

// The time the model's Close gets at the end of a quit.
inline std::chrono::milliseconds CloseLimit{5000};

struct ShellOptions {
  std::filesystem::path BoundsPath = BoundsFile::DefaultPath();
  // The main window with the system's title bar instead of its own.
  bool SystemTitleBar = false;
  // Turn SIGINT, SIGTERM and SIGHUP into quits.
  bool WatchSignals = true;
};

class Shell {
 public:
  using ModelFactory = std::function<std::unique_ptr<Model>(app::Poster&)>;

  // Builds the window set and the model (through make, with the window set
  // as its Poster). Opens no window.
  Shell(platform::Host& host, const ModelFactory& make, ShellOptions opts = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Once the loop runs: the theme, the quit signals, the restore (which
  // opens the first window).
  Status Start();
  // Turns the loop until the quit has finished.
  void Run();
  bool Finished() const { return finished_; }

  // Opens the connection picker, or raises it. The first time, its window
  // opens once the saved connections are read, so that its first picture
  // is the page that stays (the list, or the welcome page when there is
  // none) and not an empty list.
  void OpenPicker();
  void OpenMain();
  void OpenSettings() { openSettings(""); }
  void OpenShortcuts() { openSettings("shortcuts"); }
  void openSettings(const std::string& page);
  // The picker connected: the connection joins the workspace, the main
  // window opens (or comes to the front), then the picker closes, so the
  // program never has no window on this road.
  void connected(std::shared_ptr<app::Connection> c);
  // The main view's title changed.
  void SetMainTitle(const std::string& title);

  // An assistant page in a window of its own, in the current theme: the
  // page of an artifact block of a reply (its query's result drawn), titled
  // with the connection's name and the page's title. A page that cannot be
  // built or shown is a toast of the main window. "Save as HTML…" asks
  // where and writes the standalone page there.
  void openArtifact(const std::string& connName, app::ChatMessage& m, const ai::Block& b);
  void openArtifactWindow(const std::string& title, const std::string& page, const std::string& exported);
  const std::vector<std::unique_ptr<webhost::PageWindow>>& artifactWindows() const { return artifactWindows_; }

  // A quit was asked for (before-quit); sessionEnding for a log-out or shutdown.
  void RequestQuit(bool sessionEnding);
  // The user asked to close a window.
  void CloseRequest(platform::Window* w);

  // The quit signals' watcher thread (0 without one).
  pid_t SignalThread() const { return signals_ ? signals_->ThreadId() : 0; }

  Windows& windows() { return windows_; }
  Model& model() { return *model_; }
  FileDialogs& fileDialogs() { return dialogs_; }
  MainFrame& mainView() { return mainView_; }
  // The picker's view over the App's picker (null without an App).
  picker::View* pickerView() { return pickerView_.get(); }
  const QuitState& quitState() const { return quit_; }
  platform::Window* picker() const { return picker_; }
  platform::Window* main() const { return main_; }
  platform::Window* settings() const { return settings_; }
  // The settings window's view while it is open (null without an App).
  settings::View* settingsView() { return settingsView_.get(); }
  // The item that ends the Help menu.
  UpdateItem Update() const { return updateItem(); }

  // The menu bar's definition, newly built; the one installed at start;
  // the key caps of a command; the Shortcuts page's groups.
  mainwin::MenuBarDef menuItems();
  mainwin::MenuBarDef& menu() { return menu_; }
  std::vector<std::string> actionKeys(std::string_view id) { return keys_(id); }
  std::vector<mainwin::ShortcutGroup> Shortcuts() { return mainwin::Shortcuts(menuItems()); }

 private:
  platform::Window* open(platform::WindowOptions opts, platform::BuildFn build, platform::Window** field);
  void closed(platform::Window* w, platform::Window** field);
  void goAhead();
  void cancelled();
  void finish();
  mainwin::MenuEntry::Click_t onMain(std::function<void()> action);
  mainwin::MenuEntry::Click_t onPalette(bool commands);
  void closeTab(platform::Window* chosen);
  // The picker's and the settings window's frames, with the menu's keys.
  platform::BuildFn withMenuKeys(platform::BuildFn build, platform::Window** field);

  platform::Host& host_;
  ShellOptions opts_;
  Windows windows_;
  std::unique_ptr<Model> model_;
  FileDialogs dialogs_;
  BoundsFile bounds_;
  MainFrame mainView_;
  mainwin::MenuBarDef menu_;
  mainwin::ActionKeys keys_{[this] { return menuItems(); }};
  std::unique_ptr<picker::View> pickerView_;
  std::string settingsPage_;
  std::unique_ptr<settings::View> settingsView_;
  platform::Window* picker_ = nullptr;
  platform::Window* main_ = nullptr;
  platform::Window* settings_ = nullptr;
  QuitState quit_;
  bool finished_ = false;
  bool pickerWaits_ = false;  // the picker opens when its list is read
  void openPicker();
  std::unique_ptr<SignalWatcher> signals_;
  std::vector<std::unique_ptr<webhost::PageWindow>> artifactWindows_;
};

}  // namespace bexlune::ui::shell
