// The debug pane of the main window: its toggle's news, its tabs, the
// Messages and Connection tabs made from the connection's diagnostics dock,
// and the query log with copy, open, find and export.

#include "ui/mainwin/debug.h"

#include <algorithm>

#include "app/hub/openconn.h"
#include "app/hub/connection.h"
#include "app/diagnostics/diagnostics.h"
#include "app/tabledata/export.h"
#include "base/text.h"
#include "ui/kit/copy.h"
#include "ui/kit/chrome.h"
#include "ui/kit/tabbar.h"
#include "ui/mainwin/view.h"
#include "ui/platform/clipboard.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

// The fallback to 0 keeps the result a valid index into DebugTabIDs, which debugPane relies on
// when it turns the index back into an id.
int debugTabIndex(std::string_view id) {
  for (size_t i = 0; i < std::size(DebugTabIDs); i++)
    if (DebugTabIDs[i] == id) return int(i);
  return 0;
}

std::string debugNews(const app::DebugDock& d) {
  std::vector<std::string> parts;
  if (int n = d.NewMessages(); n > 0) {
    // The text says warnings only when every new message is one: 3 new with 3 warnings gives "3
    // new warnings", 3 new with 2 warnings gives "3 new messages".
    parts.push_back(d.NewWarnings() == n ? plural(n, "new warning", "new warnings")
                                         : plural(n, "new message", "new messages"));
  }
  if (int n = d.NewFailures(); n > 0) parts.push_back(plural(n, "failed connection step", "failed connection steps"));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::vector<panes::DebugTab> debugTabs(const app::DebugDock& d) {
  // The order must match DebugTabIDs: the counts below go to fixed indexes, and debugPane uses the
  // same index to find the tab's id.
  std::vector<panes::DebugTab> tabs{{"Queries"}, {"Messages"}, {"Connection"}};
  if (int n = d.NewMessages(); n > 0) {
    tabs[1].Count = n;
    tabs[1].Tone = panes::DebugTone::New;
    tabs[1].CountLabel = std::to_string(n) + " new";
  }
  if (int n = d.NewFailures(); n > 0) {
    tabs[2].Count = n;
    tabs[2].Tone = panes::DebugTone::Failures;
    tabs[2].CountLabel = plural(n, "failed step", "failed steps");
  }
  return tabs;
}

std::vector<kit::Option<std::string>> severityOptions(std::string_view engine) {
  std::vector<kit::Option<std::string>> out;
  auto add = [&](std::initializer_list<const char*> values) {
    // The empty value stands for no filter, which is how messagesBody reads an empty Severity.
    // Engines without a branch below, SQLite among them, get no choices at all, not even this one.
    out.push_back({"", "All severities"});
    for (const char* v : values) out.push_back({v, v});
  };
  if (engine == "postgres") add({"NOTICE", "WARNING", "INFO", "LOG", "DEBUG", "NOTIFY"});
  else if (engine == "mysql" || engine == "mariadb") add({"Warning", "Note"});
  return out;
}

// The setting serverWarnings matters only for MySQL and MariaDB; any engine not named here gets
// the general text about notices and NOTIFY.
std::string messagesEmpty(std::string_view engine, std::string_view name, bool serverWarnings) {
  if (engine == "sqlite") return "SQLite sends no server messages.";
  if (engine == "mysql" || engine == "mariadb") {
    if (serverWarnings)
      return "No warnings yet. Warnings and notes of the statements you run on " + std::string(name) + " show here.";
    return "MySQL and MariaDB keep warnings until asked. Turn on Settings › Query log › Ask for warnings after "
           "editor statements to see them here.";
  }
  return "No server messages yet. Notices, warnings and NOTIFY payloads from " + std::string(name) + " show here.";
}

panes::MessageRow messageRow(const app::MessageLine& l) {
  const diag::Message& m = l.Msg;
  return {.Seq = int64_t(l.Seq), .At = l.Time, .When = l.When, .Session = std::string(diag::String(m.Session)),
          .Severity = m.Severity, .Code = m.Code, .Text = m.Text, .Detail = m.Detail, .Hint = m.Hint,
          .Where = m.Where, .Channel = m.Channel, .Statement = l.Statement, .SQL = m.Statement.SQL};
}

panes::EventRow eventRow(const app::EventLine& l) {
  return {.Seq = int64_t(l.Seq), .At = l.Time, .Kind = std::string(diag::String(l.Event.Kind)),
          .Session = std::string(diag::String(l.Event.Session)), .Text = l.Event.Text, .Took = l.Took,
          .Failed = l.Event.Failed};
}

panes::LogEntry logEntry(const app::LogLine& l) {
  const querylog::Entry& e = l.Entry;
  // The names cross over here: the row's At is the line's Time, while its Time is the entry's own
  // At. Duration and Rows also come from the line, not from the entry.
  return {.ID = e.ID, .At = l.Time, .When = l.When, .Time = e.At, .Source = e.Source, .Line = l.Line,
          .SQL = e.SQL, .Args = e.Args, .Database = e.Database, .Duration = l.Duration, .Rows = l.Rows,
          .Status = e.Status, .Error = e.Error};
}

panes::Pairs nowLine(bool open, const app::DebugDock& d, std::string_view roundTrip) {
  panes::Pairs out;
  if (!open) return out;
  auto attr = [](const diag::Event& e, std::string_view name) -> std::string {
    for (const auto& [k, v] : e.Attrs)
      if (k == name) return v;
    return {};
  };
  // Work comes before Browse whichever event is newer. A session without a Session event, or whose
  // event has no pid, is left out instead of shown blank.
  for (diag::SessionRole session : {diag::SessionRole::Work, diag::SessionRole::Browse}) {
    if (auto l = d.Latest(diag::EventKind::Session, session)) {
      if (std::string pid = attr(l->Event, "pid"); !pid.empty())
        out.push_back({std::string(diag::String(session)), "pid " + pid});
    }
  }
  // Server facts are read from the Work session alone, and an absent or empty attribute adds no
  // pair.
  if (auto l = d.Latest(diag::EventKind::Server, diag::SessionRole::Work)) {
    for (const char* name : {"TimeZone", "search_path"})
      if (std::string v = attr(l->Event, name); !v.empty()) out.push_back({name, v});
  }
  if (!roundTrip.empty()) out.push_back({"Round trip", std::string(roundTrip)});
  return out;
}

int findLine(const std::vector<app::LogLine>& lines, const foundStatement& s) {
  for (size_t i = 0; i < lines.size(); i++) {
    const querylog::Entry& e = lines[i].Entry;
    // Subtracting the earlier time from the later keeps the gap from going negative, so the limit
    // works both ways: 0.4 ms before or after matches, exactly 1 ms does not. The time tells apart
    // runs of the same SQL.
    auto gap = e.At > s.At ? e.At - s.At : s.At - e.At;
    if (e.SQL == s.SQL && gap < std::chrono::milliseconds(1)) return int(i);
  }
  return -1;
}

std::string logFileName(std::string_view profile, app::LogFormat f) {
  return app::SafeFileName(profile, "connection") + "-query-log." + std::string(app::Ext(f));
}

const std::vector<panes::LogEntry>& logView::entriesOf(const app::LogDock& dock) {
  // The made flag is needed because of starts at 0, which could equal the dock's version before
  // anything was built. The returned reference stays good until the next rebuild, and logProps
  // hands its address to the pane.
  if (made && of == dock.Version()) return entries;
  entries.clear();
  entries.reserve(dock.Lines().size());
  for (const auto& l : dock.Lines()) entries.push_back(logEntry(l));
  of = dock.Version();
  made = true;
  // Raised on each rebuild and passed on as the props' Version, so the pane can tell new rows from
  // old ones.
  ++gen;
  return entries;
}

// ---------------------------------------------------------------------------
// The View's side.

void View::ShowDebugTab(std::string_view id) {
  // Read before the state changes, so that OnDebug is told only of a closed pane opening and not
  // of a mere change of tab.
  bool was = DebugOpen();
  debugOpen = true;
  debugTab = std::string(id);
  if (a) {
    // The stored state is read first because it is written as a whole: the split has to be carried
    // over or it would be lost.
    app::DebugPaneState pane = diagnostics().DebugPane();
    diagnostics().SetDebugPane({true, std::string(id), pane.Split});
  }
  if (!was && OnDebug) OnDebug(true);
  if (Win) Win->Redraw();
}

void View::setDebug(bool open) {
  // A call that changes nothing stops here, so OnDebug hears only real changes.
  if (open == DebugOpen()) return;
  debugOpen = open;
  if (a) {
    app::DebugPaneState pane = diagnostics().DebugPane();
    diagnostics().SetDebugPane({open, pane.Tab, pane.Split});
  }
  if (OnDebug) OnDebug(open);
  if (Win) Win->Redraw();
}

void View::debugToggle(Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc) {
  auto s = f.Scope("debug-toggle");
  bool on = DebugOpen();
  std::string label = on ? "Hide debug pane" : "Show debug pane";
  bool marked = false;
  // News is added only while the pane is closed; once open, its tabs carry the counts themselves.
  if (!on && oc) {
    if (std::string news = debugNews(app::Diagnostics::Of(*oc).Debug()); !news.empty()) {
      label += " · " + news;
      marked = true;
    }
  }
  auto el = kit::PanelToggleMarked(f, "panel-bottom", label, on, marked);
  el.Key("debug-toggle");
  kit::Tip(f, el, label + " (Ctrl+J)");
  if (el.Clicked()) setDebug(!on);
  into.Add(el);
}

void DebugPart::debugPane(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, connView& cv) {
  app::DebugPaneState pane = diagnostics().DebugPane();
  // DebugPane writes a tab the user picks into paneTab during drawing, so a difference from
  // paneTabSeen is a choice made in the last frame. With 0 seen and 2 left, "connection" is stored
  // here. The starting value -2 fails the range checks, so the first frame stores nothing.
  if (paneTab != paneTabSeen && paneTab >= 0 && paneTabSeen >= 0 && paneTab < int(std::size(DebugTabIDs))) {
    diagnostics().SetDebugPane({pane.Open, std::string(DebugTabIDs[size_t(paneTab)]), pane.Split});
    pane = diagnostics().DebugPane();
  }
  // Both are reset from the model, which lets a tab set by ShowDebugTab take effect without being
  // mistaken for a pick in the pane.
  paneTab = paneTabSeen = debugTabIndex(pane.Tab);
  std::string tab(DebugTabIDs[size_t(paneTab)]);
  app::DebugDock& dock = app::Diagnostics::Of(*oc).Debug();
  // This has to come before debugTabs reads the dock's new counts further down, as the tab being
  // shown counts as looked at.
  if (tab == "messages") dock.SeeMessages();
  if (tab == "connection") dock.SeeEvents();
  if (!cv.debug) cv.debug = std::make_unique<debugView>();
  // Shared rather than unique, because drawnLog_ and the export's callback keep weak references to
  // it.
  if (!cv.log) cv.log = std::make_shared<logView>();
  debugView& dv = *cv.debug;
  logView& lv = *cv.log;
  panes::QueryLogProps props;
  // Built once and used by both the tools and the body, so the two work on the same entries in a
  // frame. On the other tabs it stays at its defaults and is not read.
  if (tab == "queries") props = logProps(*oc, lv);
  std::string engine = oc->Profile.Engine.String();
  auto options = severityOptions(engine);

  auto tools = [&](Frame& f, Element& row) {
    if (tab == "queries") panes::QueryLogTools(f, row, lv.state, props);
    else if (tab == "messages") panes::MessagesTools(f, row, dv.msgs, &dock.Severity, options);
    else panes::EventsTools(f, row, dv.events, &dock.Failures);
  };
  auto body = [&](Frame& f, Element& col) {
    if (tab == "queries") logBody(f, col, oc, lv, props);
    else if (tab == "messages") messagesBody(f, col, *oc, dv, dock);
    else eventsBody(f, col, *oc, dv, dock);
  };
  auto scope = f.Scope("debug");
  if (panes::DebugPane(f, into, debugTabs(dock), &paneTab, tools, body)) setDebug(false);
  // The tools and body were chosen by the tab from the start of this frame, so a fresh pick needs
  // another frame to be stored and drawn.
  if (paneTab != paneTabSeen) f.Redraw();
}

namespace {

// Rows made afresh from lines.
template <typename Row, typename Line>
void remake(std::vector<Row>& rows, const std::vector<Line>& lines, Row (*make)(const Line&)) {
  // One row is made per line in the same order, so that a row index returned by a pane is also an
  // index into the lines.
  rows.clear();
  rows.reserve(lines.size());
  for (const auto& l : lines) rows.push_back(make(l));
}

}  // namespace

void DebugPart::copied(const std::string& text, size_t n, std::string_view one, std::string_view many) {
  // Leaves before CopyText, so the clipboard keeps its content when none of the chosen rows
  // exists.
  if (n == 0) return;
  Toast(kit::CopyText(text, "Copied " + plural(int64_t(n), one, many), plural(int64_t(n), one, many)).Toast);
}

void DebugPart::messagesBody(Frame& f, Element& into, app::OpenConn& oc, debugView& dv, app::DebugDock& dock) {
  const auto& lines = dock.Messages();
  // Severity is compared as well as the version because MessagesTools gets a pointer to it and can
  // change it directly. Raising msgGen tells the table that its rows are new.
  if (!dv.msgRowsSet || dv.msgRowsOf != dock.Version() || dv.msgRowsBy != dock.Severity) {
    remake(dv.msgRows, lines, messageRow);
    dv.msgRowsOf = dock.Version();
    dv.msgRowsBy = dock.Severity;
    dv.msgRowsSet = true;
    ++dv.msgGen;
  }
  std::string engine = oc.Profile.Engine.String();
  // With no messages at all the list is not called filtered, even if a severity is set, as the
  // filter is not what empties it.
  bool filtered = !dock.Severity.empty() && dock.AllMessages() > 0;
  auto res = panes::ServerMessages(f, into, dv.msgs, dv.msgRows, dv.msgGen,
                                   messagesEmpty(engine, oc.Profile.Name, serverWarnings()), filtered);
  if (!res.Copy.empty()) {
    auto chosen = chosenLines(lines, res.Copy);
    copied(app::MessagesText(chosen), chosen.size(), "message", "messages");
  }
  // A negative Show means no request; the upper bound guards the index into lines.
  if (res.Show >= 0 && size_t(res.Show) < lines.size()) {
    const diag::Statement& s = lines[size_t(res.Show)].Msg.Statement;
    showStatement(oc, {s.At, s.SQL, s.Source}, f.Now());
  }
  // Clearing comes last because Copy and Show above are indexes into the dock's messages.
  if (res.Clear) dock.ClearMessages();
}

void DebugPart::eventsBody(Frame& f, Element& into, app::OpenConn& oc, debugView& dv, app::DebugDock& dock) {
  const auto& lines = dock.Events();
  // The same scheme as in messagesBody, with the Failures switch as the filter that EventsTools
  // can change through its pointer.
  if (!dv.evRowsSet || dv.evRowsOf != dock.Version() || dv.evRowsFail != dock.Failures) {
    remake(dv.evRows, lines, eventRow);
    dv.evRowsOf = dock.Version();
    dv.evRowsFail = dock.Failures;
    dv.evRowsSet = true;
    ++dv.evGen;
  }
  // Stays empty unless the connection is open and has a Conn, and nowLine then leaves out the
  // round trip.
  std::string rt;
  if (oc.State == app::ConnOpen && oc.Conn) rt = roundTrip(oc.State, oc.Conn->Transport());
  auto copy = panes::ConnectionEvents(f, into, dv.events, oc.Profile.Name, dv.evRows, dv.evGen,
                                      nowLine(oc.State == app::ConnOpen, dock, rt), dock.Failures);
  if (!copy.empty()) {
    auto chosen = chosenLines(lines, copy);
    copied(app::EventsText(chosen), chosen.size(), "event", "events");
  }
}

void View::showStatement(app::OpenConn& oc, foundStatement s, std::chrono::steady_clock::time_point now) {
  connView& cv = conn(oc.ID());
  // The Queries tab may never have been drawn for this connection, in which case there is no log
  // view to hold the request yet. Only the request and its time are noted here; findStatement does
  // the search when the tab is drawn.
  if (!cv.log) cv.log = std::make_shared<logView>();
  cv.log->find = std::move(s);
  cv.log->findAt = now;
  ShowDebugTab("queries");
}

void DebugPart::findStatement(Frame& f, const app::LogDock& dock, logView& lv) {
  if (!lv.find) return;
  int at = findLine(dock.Lines(), *lv.find);
  if (at >= 0) {
    // Selects the row, drops any earlier multiple choice and opens the detail. The log was already
    // drawn in this frame, hence the redraw.
    lv.state.List.pick(at);
    lv.state.List.Chosen.clear();
    lv.state.Detail = true;
    lv.find.reset();
    f.Redraw();
    return;
  }
  // The entry may not be among the lines yet, so the search repeats about every 500 ms for up to 2
  // s after findAt, and only then gives up.
  if (f.Now() - lv.findAt <= FindFor) {
    f.RedrawAfter(FindEvery);
    return;
  }
  // Reset before the toast so that the message appears once and the search ends.
  lv.find.reset();
  Toast("That statement is not among the entries shown: clear the filters, or scroll to older entries.");
}

panes::QueryLogProps DebugPart::logProps(app::OpenConn& oc, logView& lv) {
  app::LogDock& dock = app::Diagnostics::Of(oc).Log();
  panes::QueryLogProps p;
  p.Connection = oc.Profile.Name;
  // Must come before Version is read: entriesOf may rebuild the rows and raise gen.
  p.Entries = &lv.entriesOf(dock);
  p.Version = lv.gen;
  // The filter fields are passed as pointers, so the pane's controls edit the dock's own filter.
  p.Source = &dock.Filter.Source;
  p.Status = &dock.Filter.Status;
  p.Internal = &dock.Filter.Internal;
  p.Text = &dock.Filter.Text;
  p.Loading = dock.Loading();
  p.More = dock.More();
  p.Filtered = dock.Filtered();
  // A failed export takes precedence over the dock's own error, and stays until a later export
  // succeeds.
  if (!lv.notice.empty()) p.Error = lv.notice;
  else if (dock.Err()) p.Error = sentence(dock.Err()->Message());
  if (oc.Profile.PlaceholdersOnly)
    p.NoArgs = oc.Profile.Name + " logs placeholders only: parameter values are not kept.";
  std::string engine = oc.Profile.Engine.String();
  // MySQL and MariaDB write a bare ? for each parameter, so there is no number to show; PostgreSQL
  // has $1 and SQLite accepts ?1.
  p.Unnumbered = engine == "mysql" || engine == "mariadb";
  p.ParamPrefix = engine == "sqlite" ? "?" : "$";
  p.Embedded = true;
  return p;
}

void DebugPart::logBody(Frame& f, Element& into, const std::shared_ptr<app::OpenConn>& oc, logView& lv,
                   const panes::QueryLogProps& props) {
  app::LogDock& dock = app::Diagnostics::Of(*oc).Log();
  std::shared_ptr<logView> shown = conn(oc->ID()).log;
  // When another connection's log was drawn last, it is marked hidden, so that coming back to it
  // counts as reopening.
  if (auto last = drawnLog_.lock(); last && last != shown) last->hidden = true;
  drawnLog_ = shown;
  // The exchange clears the flag, so this runs once per reopening. The version noted is the one
  // logProps has just built rows for, so only a later one counts as new.
  if (std::exchange(lv.hidden, false)) {
    lv.watch = true;
    lv.watchOf = lv.of;
  }
  // Reopened at version 7, the log keeps its place; when version 8 arrives, fresh is true, and the
  // list goes to the top if its first entry is not the one at topKey. While watch is off, new
  // versions move the list only if the filter changed.
  if (lv.of != lv.listOf) {
    bool refiltered = !(dock.Filter == lv.filterOf);
    bool fresh = lv.watch && lv.of != lv.watchOf;
    // A new filter's list starts at its top; on reopening, only rows that
    // came above move the list.
    if (refiltered || (fresh && !lv.entries.empty() && lv.entries.front().ID != lv.state.List.topKey))
      lv.state.List.scrollTop = true;
    // One fresh list ends the watch, so rows that arrive later do not pull the user back to the
    // top.
    if (fresh) lv.watch = false;
    lv.listOf = lv.of;
    lv.filterOf = dock.Filter;
  }
  auto res = panes::QueryLog(f, into, lv.state, props);
  logShown = true;
  diagnostics().ShowLog(oc);
  // Nothing new to read: what is shown is what ran.
  if (lv.watch && lv.of == lv.watchOf && !dock.Busy()) lv.watch = false;
  // Runs after the list is drawn, so a statement found now shows as selected in the next frame.
  findStatement(f, dock, lv);
  if (res.More) diagnostics().MoreLog(oc);
  std::string engine = oc->Profile.Engine.String();
  auto entries = [&](const std::vector<int>& rows) {
    std::vector<querylog::Entry> out;
    // LogText takes plain entries, so the line around each is dropped; chosenLines also skips
    // stale indexes and puts the oldest first.
    for (const auto& l : chosenLines(dock.Lines(), rows)) out.push_back(l.Entry);
    return out;
  };
  if (!res.Copy.empty()) {
    auto chosen = entries(res.Copy);
    copied(app::LogText(engine, chosen), chosen.size(), "statement", "statements");
  }
  if (!res.Open.empty()) {
    auto chosen = entries(res.Open);
    // Checked here because, unlike copied, this call would go ahead with an empty text.
    if (!chosen.empty()) diagnostics().OpenQueryText(app::LogText(engine, chosen));
  }
  if (res.Export == panes::LogExport::SQL) exportLog(oc, app::LogFormat::SQL);
  if (res.Export == panes::LogExport::JSONLines) exportLog(oc, app::LogFormat::JSONLines);
}

void View::ExportLog(app::LogFormat format) {
  if (!a) return;
  auto oc = activeConn();
  if (!oc) return;
  debug_->exportLog(oc, format);
}

void DebugPart::exportLog(const std::shared_ptr<app::OpenConn>& oc, app::LogFormat format) {
  connView& cv = conn(oc->ID());
  // An export can start before the log was ever drawn, and the callback needs a log view to put
  // its notice in.
  if (!cv.log) cv.log = std::make_shared<logView>();
  bool sql = format == app::LogFormat::SQL;
  SaveAsk ask{.Title = "Export the query log of " + oc->Profile.Name,
              .Suggested = logFileName(oc->Profile.Name, format),
              .FilterName = sql ? "SQL script" : "JSON Lines",
              .Extension = std::string(app::Ext(format))};
  // Weak, because the dialog and the export may finish after the connection is closed. Each
  // callback locks what it needs and does nothing if that is gone.
  std::weak_ptr<app::OpenConn> woc = oc;
  std::weak_ptr<logView> wlv = conn(oc->ID()).log;
  chooseSave(std::move(ask), [this, woc, wlv, format](std::string path) {
    auto oc = woc.lock();
    if (!oc || !a) return;
    // Keeps the part after the last slash: "/tmp/shop-query-log.sql" gives "shop-query-log.sql".
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    std::string base = path.substr(path.find_last_of('/') + 1);
    diagnostics().ExportLog(oc, format, path, [this, wlv, base](int64_t n, std::optional<Error> err) {
      auto lvp = wlv.lock();
      if (!lvp) return;
      if (err) {
        std::string text = err->Message();
        // Adds a full stop only where the error text lacks one. The notice is shown by logProps in
        // place of the log's own error.
        lvp->notice = "Could not export the query log: " + text + (text.ends_with('.') ? "" : ".");
      } else {
        lvp->notice.clear();
        Toast("Exported " + plural(n, "entry", "entries") + " to " + base);
      }
      // The notice is seen only once the pane is drawn again, so a frame is asked for if there is
      // a window.
      if (auto* w = sv_.window()) w->Redraw();
    });
  });
}

void View::chooseSave(SaveAsk ask, std::function<void(std::string)> done) {
  // Without a ChooseSave hook the request is dropped and done is not called, so callers must not
  // count on an answer.
  if (!ChooseSave) return;
  ChooseSave(std::move(ask), [done = std::move(done)](std::string path, std::optional<Error> err) {
    if (err || path.empty()) return;  // cancelled, or the dialog failed: nothing happens
    done(std::move(path));
  });
}

}  // namespace bexlune::ui::mainwin
