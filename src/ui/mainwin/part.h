#pragma once
// What the main window gives each of its feature parts (the assistant, the
// debug pane, structure, table and query tabs, the review): the toast, work
// after the frame, the file dialog of a save and the view state of a
// connection (Services, which the View serves), and the workspace's facts
// and tab steps every part reads from the hub (Part, their base).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bexlune::app {
class Hub;
struct OpenConn;
struct Settings;
struct Tab;
}  // namespace bexlune::app

namespace bexlune::ui::platform {
class Window;
}  // namespace bexlune::ui::platform

namespace bexlune::ui::mainwin {

struct connView;

// What a save asks of the file dialog; the shell answers on the UI thread
// with the chosen path (empty when cancelled) or an error.
struct SaveAsk {
  std::string Title;
  std::string Suggested;
  std::string FilterName;  // "CSV" or "JSON"
  std::string Extension;   // "csv" or "json"
};

class Services {
 public:
  // Shows a toast at the next frame.
  virtual void Toast(std::string text) = 0;
  // Runs fn after the frame being built (at once when the shell defers nothing).
  virtual void later(std::function<void()> fn) = 0;
  // Asks for the file of a save; done gets the path, never an empty one.
  virtual void chooseSave(SaveAsk ask, std::function<void(std::string)> done) = 0;
  // The view state of a connection, made on first use; or, found only, none.
  virtual connView& conn(const std::string& key) = 0;
  virtual connView* findConn(const std::string& key) = 0;
  // Runs a command of the window's dispatcher; false for an unknown id.
  virtual bool Run(std::string_view id) = 0;
  // Loads what the active tab shows again.
  virtual void reloadTab() = 0;
  // The clock of default file names.
  virtual std::chrono::system_clock::time_point clockNow() const = 0;
  // The window drawn into, or none.
  virtual platform::Window* window() const = 0;

 protected:
  ~Services() = default;
};

// The base of a feature part: the hub it reads, and the View's services.
class Part {
 protected:
  Part(app::Hub& hub, Services& sv) : a(&hub), sv_(sv) {}

  app::Hub* a;  // never null
  Services& sv_;
  // Completions of background work check it before touching the part.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  void Toast(std::string text) { sv_.Toast(std::move(text)); }
  void later(std::function<void()> fn) { sv_.later(std::move(fn)); }
  void chooseSave(SaveAsk ask, std::function<void(std::string)> done) { sv_.chooseSave(std::move(ask), std::move(done)); }
  connView& conn(const std::string& key) { return sv_.conn(key); }

  std::shared_ptr<app::OpenConn> activeConn() const;
  std::shared_ptr<app::OpenConn> openConn(std::string_view key) const;
  app::Settings settings() const;
  int pageSize() const;
  bool serverWarnings() const;
  void openTable(const std::string& schema, const std::string& name);
  void openTablePreview(const std::string& schema, const std::string& name);
  void openAssistantTab();
  bool cancelActive();
  void editorChanged(const std::shared_ptr<app::Tab>& t);
};

}  // namespace bexlune::ui::mainwin
