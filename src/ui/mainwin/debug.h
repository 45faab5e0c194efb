#pragma once
// The main window's side of the debug pane: per-connection view state of
// the three tabs, and the pure pieces the adapter is made of (the title
// bar's news, the tab list, rows made from the model's diagnostics lines,
// the session facts of the Connection tab, the severity choices, finding a
// statement in the log, the export's suggested file name).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/diagnostics/logdock.h"
#include "core/querylog/entry.h"
#include "ui/kit/choice.h"
#include "ui/mainwin/part.h"
#include "ui/panes/events.h"
#include "ui/panes/messages.h"
#include "ui/panes/pane.h"
#include "ui/panes/querylog.h"
#include "ui/platform/frame.h"

namespace bexlune::app {
class DebugDock;
class Diagnostics;
class LogDock;
struct EventLine;
struct LogLine;
struct MessageLine;
struct OpenConn;
enum class LogFormat : uint8_t;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// The pane's tab ids in order, and their titles.
inline constexpr std::string_view DebugTabIDs[] = {"queries", "messages", "connection"};
int debugTabIndex(std::string_view id);  // 0 when unknown

// Rows of the Messages and Connection tabs, rebuilt when the dock's
// version or the filter they were made with changes. `gen` counts the
// rebuilds: the tables recognise the rows by it.
struct debugView {
  panes::MessagesState msgs;
  std::vector<panes::MessageRow> msgRows;
  int msgRowsOf = -1;
  std::string msgRowsBy;
  bool msgRowsSet = false;
  uint64_t msgGen = 0;
  panes::EventsState events;
  std::vector<panes::EventRow> evRows;
  int evRowsOf = -1;
  bool evRowsFail = false;
  bool evRowsSet = false;
  uint64_t evGen = 0;
};

// A statement to reveal in the query log.
struct foundStatement {
  std::chrono::system_clock::time_point At{};
  std::string SQL;
  querylog::Source Source = querylog::Source::None;
};

// The query-log tab of one connection.
struct logView {
  panes::QueryLogState state;
  std::vector<panes::LogEntry> entries;
  uint64_t of = 0;
  bool made = false;
  uint64_t gen = 0;
  std::string notice;  // the last export failure
  std::optional<foundStatement> find;
  std::chrono::steady_clock::time_point findAt{};
  // Brought to the top for a list that holds what ran while the log was
  // hidden, or that a new filter read.
  bool hidden = true;    // not drawn in the last frame
  bool watch = false;    // reopened: the first list read since goes to the top
  uint64_t watchOf = 0;  // the lines' version when it reopened
  uint64_t listOf = 0;   // the lines' version last drawn
  app::LogFilter filterOf;  // the filter as of that list

  const std::vector<panes::LogEntry>& entriesOf(const app::LogDock& dock);
};

// How long a statement to reveal is looked for, and how often.
inline std::chrono::milliseconds FindFor{2000};
inline std::chrono::milliseconds FindEvery{500};

// "3 new warnings, 1 failed connection step", or empty.
std::string debugNews(const app::DebugDock& d);
// The three tabs with their counts.
std::vector<panes::DebugTab> debugTabs(const app::DebugDock& d);
// The severity choices of an engine ("postgres", "mysql", ...).
std::vector<kit::Option<std::string>> severityOptions(std::string_view engine);
// The Messages tab's empty text.
std::string messagesEmpty(std::string_view engine, std::string_view name, bool serverWarnings);
panes::MessageRow messageRow(const app::MessageLine& l);
panes::EventRow eventRow(const app::EventLine& l);
panes::LogEntry logEntry(const app::LogLine& l);
// The session facts of the Connection tab; empty unless open. roundTrip is
// the connection line's round-trip text.
panes::Pairs nowLine(bool open, const app::DebugDock& d, std::string_view roundTrip);
// The index among the lines of the statement to find: the first with the
// same SQL sent less than 1 ms from its time; -1 when none is shown.
int findLine(const std::vector<app::LogLine>& lines, const foundStatement& s);
// The lines at the given row indexes, oldest first (indexes outside are
// skipped).
template <typename Line>
std::vector<Line> chosenLines(const std::vector<Line>& lines, const std::vector<int>& rows) {
  std::vector<Line> out;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it >= 0 && size_t(*it) < lines.size()) out.push_back(lines[size_t(*it)]);
  return out;
}
// The export's suggested file name: the profile's name made safe for a
// file system, "-query-log." and the extension.
std::string logFileName(std::string_view profile, app::LogFormat f);


// What the debug pane asks of the main window beyond the services.
class DebugWindow {
 public:
  // Opens or closes the pane.
  virtual void setDebug(bool open) = 0;
  // Opens the pane on a tab ("queries", "messages", "connection").
  virtual void ShowDebugTab(std::string_view id) = 0;
  // Shows the statement behind a server message in the query log.
  virtual void showStatement(app::OpenConn& oc, foundStatement s, std::chrono::steady_clock::time_point now) = 0;

 protected:
  ~DebugWindow() = default;
};

// The debug pane's part of the main window: the query log, the server's
// messages and the connection's events, drawn from the diagnostics.
class DebugPart : Part {
 public:
  DebugPart(app::Hub& hub, app::Diagnostics& diagnostics, Services& sv, DebugWindow& win)
      : Part(hub, sv), diagnostics_(diagnostics), win_(win) {}

  void debugPane(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void exportLog(const std::shared_ptr<app::OpenConn>& oc, app::LogFormat format);

  bool logShown = false;             // the query log was drawn in this frame
  std::weak_ptr<logView> drawnLog_;  // the query log drawn last

 private:
  void messagesBody(platform::Frame& f, platform::Element& into, app::OpenConn& oc, debugView& dv,
                    app::DebugDock& dock);
  void eventsBody(platform::Frame& f, platform::Element& into, app::OpenConn& oc, debugView& dv,
                  app::DebugDock& dock);
  void findStatement(platform::Frame& f, const app::LogDock& dock, logView& lv);
  panes::QueryLogProps logProps(app::OpenConn& oc, logView& lv);
  void logBody(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, logView& lv,
               const panes::QueryLogProps& props);
  // Puts text for n things on the clipboard and says so in the toast
  // ("Copied 3 events"); nothing for none.
  void copied(const std::string& text, size_t n, std::string_view one, std::string_view many);
  void setDebug(bool open) { win_.setDebug(open); }
  void showStatement(app::OpenConn& oc, foundStatement s, std::chrono::steady_clock::time_point now) {
    win_.showStatement(oc, std::move(s), now);
  }
  app::Diagnostics& diagnostics() { return diagnostics_; }

  app::Diagnostics& diagnostics_;
  DebugWindow& win_;
  int paneTab = -2, paneTabSeen = -2;  // the debug tab as the pane left it, and as taken from the model
};

}  // namespace bexlune::ui::mainwin
