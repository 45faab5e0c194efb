#pragma once
// Diagnostics: the debug pane (events of a connection and its state) and the
// query-log dock.
//
// Relies on the Hub's rules (hub.h): UI thread; identity (log pages land only
// on the dock they were read for); registered work (the debug pane's state is
// saved before Close); root-derived work (log reads and exports).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/diagnostics/debugpane.h"
#include "app/hub/parts.h"
#include "app/diagnostics/logexport.h"
#include "base/context.h"
#include "base/error.h"

namespace bexlune::app {

class Hub;
struct OpenConn;

// A connection's docks: the query log and the debug pane, each made on first use.
struct DiagnosticsConn : FeaturePart {
  std::shared_ptr<LogDock> log;  // the query-log dock, made on first use
  std::shared_ptr<DebugDock> debug;

  // The connection's query-log dock, made on first use.
  LogDock& Log();
  DebugDock& Debug();
};

// How long after the first change of a burst the debug pane's state is saved.
inline Clock::duration PaneSaveDelay = std::chrono::milliseconds(400);

class Diagnostics {
 public:
  // Makes the diagnostics hub, which wakes the window when it has news.
  explicit Diagnostics(Hub& app);
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // A connection's docks.
  static DiagnosticsConn& Of(const OpenConn& oc);
  static std::shared_ptr<DiagnosticsConn> SharedOf(const OpenConn& oc);

  // Diagnostics and the debug pane.
  const std::shared_ptr<diagHub>& Diag() const { return diag_; }
  // What the query-log writer has stored since the docks last read, for
  // the writer to add to.
  const std::shared_ptr<LogNews>& News() const { return news_; }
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

  // The debug pane's state: read with the settings at the App's start, and
  // its last change written at Close.
  void loadDebugPane(const Context& ctx);
  void flushPane(const Context& ctx);

 private:
  void readLog(const std::shared_ptr<OpenConn>& oc, LogReadJob job);
  void savePane();

  Hub& app_;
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
  std::shared_ptr<LogNews> news_ = std::make_shared<LogNews>();
  std::string logWatch_;
};

}  // namespace bexlune::app
