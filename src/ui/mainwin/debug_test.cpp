// The main window's debug pane without a window: the toggle's news, tab
// counts, rows from the diagnostics lines, the session facts, finding a
// statement in the log, the order of copied lines, the export's file name,
// and opening and closing the pane and its tabs through the model.

#include "ui/mainwin/debug.h"

#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/view.h"
#include "testing/sqlite_file.h"

namespace bexlune::ui::mainwin {
namespace {

using std::chrono::system_clock;

using diag::SessionRole;

// The connection id "c" is the one Dock::sync() asks for, so a message built here belongs to the
// connection the tests read. Most cases look at the severity alone, hence the default text.
diag::Message message(std::string severity, std::string text = "m") {
  return {.ConnectionID = "c", .Session = SessionRole::Work, .Severity = std::move(severity), .Text = std::move(text)};
}
// Uses the same connection id "c" as message(). The role defaults to Work, so only tests about
// several sessions need to name one, and attrs carries the name and value pairs that nowLine()
// later shows.
diag::Event event(diag::EventKind kind, bool failed, SessionRole session = SessionRole::Work,
                  std::vector<std::pair<std::string, std::string>> attrs = {}) {
  return {.ConnectionID = "c", .Session = session, .Kind = kind, .Text = "t",
          .Failed = failed, .Attrs = std::move(attrs)};
}

// Pairs a hub with the dock that reads from it. Tests fill the hub first, then call sync() once,
// and only then read the dock.
struct Dock {
  app::diagHub hub;
  app::DebugDock dock;
  void sync() { dock.sync(hub, "c", "postgres", system_clock::now()); }
};

TEST(DebugNews, CountsWhatIsNew) {
  struct Case {
    std::vector<std::string> severities;
    int failed;
    std::string want;
  };
  // Severities count without regard to case: "WARNING", "warning" and "WARNING" make three
  // warnings. One NOTICE among them turns the wording into "messages", because the three no longer
  // share a kind. A part with a count of zero is left out together with its comma.
  const Case cases[] = {
      {{}, 0, ""},
      {{"WARNING", "warning", "WARNING"}, 1, "3 new warnings, 1 failed connection step"},
      {{"WARNING", "NOTICE", "WARNING"}, 0, "3 new messages"},
      {{"Warning"}, 2, "1 new warning, 2 failed connection steps"},
      {{}, 1, "1 failed connection step"},
  };
  for (const auto& c : cases) {
    Dock d;
    for (const auto& s : c.severities) d.hub.Message(message(s));
    for (int i = 0; i < c.failed; i++) d.hub.Event(event(diag::EventKind::Dial, true));
    // A step that succeeded goes into every case, so the wanted texts also prove that only failed
    // steps are counted: the first case still gives "".
    d.hub.Event(event(diag::EventKind::Session, false));
    d.sync();
    EXPECT_EQ(debugNews(d.dock), c.want);
    // The tabs come in a fixed order: the log is 0, the messages 1 and the connection 2. The
    // counts must agree with the numbers in the news.
    auto tabs = debugTabs(d.dock);
    EXPECT_EQ(tabs[1].Count, int(c.severities.size()));
    EXPECT_EQ(tabs[2].Count, c.failed);
    EXPECT_EQ(panes::tabLabel(tabs[2]),
              c.failed == 0 ? "Connection" : "Connection, " + plural(c.failed, "failed step", "failed steps"));
    // Marking both kinds as seen empties the news and sets the messages count back to 0.
    d.dock.SeeMessages();
    d.dock.SeeEvents();
    EXPECT_EQ(debugNews(d.dock), "");
    EXPECT_EQ(debugTabs(d.dock)[1].Count, 0);
  }
}

TEST(DebugPaneTexts, SeveritiesAndEmptyTexts) {
  // The first option is the "All severities" choice and counts towards the size, so "Warning" sits
  // at index 1 for MariaDB. An empty list means the database has no severities to choose from.
  EXPECT_EQ(severityOptions("postgres").size(), 7u);
  EXPECT_EQ(severityOptions("postgres").front().Label, "All severities");
  EXPECT_EQ(severityOptions("mysql").size(), 3u);
  EXPECT_EQ(severityOptions("mariadb")[1].Value, "Warning");
  EXPECT_TRUE(severityOptions("sqlite").empty());
  EXPECT_EQ(messagesEmpty("sqlite", "x", true), "SQLite sends no server messages.");
  EXPECT_EQ(messagesEmpty("mariadb", "shop", true),
            "No warnings yet. Warnings and notes of the statements you run on shop show here.");
  // For MySQL the flag picks between two texts: true, as in the MariaDB case above, gives "No
  // warnings yet", false the hint that warnings are kept until asked for.
  EXPECT_TRUE(messagesEmpty("mysql", "shop", false).starts_with("MySQL and MariaDB keep warnings until asked."));
  EXPECT_EQ(messagesEmpty("postgres", "prod", false),
            "No server messages yet. Notices, warnings and NOTIFY payloads from prod show here.");
}

TEST(NowLine, SessionFactsOfAnOpenConnection) {
  Dock d;
  d.hub.Event(event(diag::EventKind::Session, false, SessionRole::Work, {{"pid", "41"}}));
  d.hub.Event(event(diag::EventKind::Session, false, SessionRole::Browse, {{"pid", "42"}}));
  d.hub.Event(event(diag::EventKind::Session, false, SessionRole::Work, {{"pid", "43"}}));  // the newest counts
  d.hub.Event(event(diag::EventKind::Session, true, SessionRole::Browse, {{"pid", "99"}}));  // failed: passed over
  d.hub.Event(
      event(diag::EventKind::Server, false, SessionRole::Work, {{"search_path", "public"}, {"TimeZone", "UTC"}}));
  d.sync();
  EXPECT_TRUE(nowLine(false, d.dock, "3 ms").empty()) << "connecting: no summary";
  // The sessions come first, by role, then the server's settings, then the round trip. TimeZone is
  // wanted before search_path although the event lists them the other way round, so the order of
  // the event does not carry over.
  panes::Pairs want{{"Work", "pid 43"}, {"Browse", "pid 42"}, {"TimeZone", "UTC"},
                    {"search_path", "public"}, {"Round trip", "3 ms"}};
  EXPECT_EQ(nowLine(true, d.dock, "3 ms"), want);
  // An empty round trip text drops the whole pair rather than showing a label without a value.
  want.pop_back();
  EXPECT_EQ(nowLine(true, d.dock, ""), want);
}

TEST(FindStatement, SameSQLWithinAMillisecond) {
  auto at = system_clock::time_point(std::chrono::seconds(1700000000));
  // Builds a log line at an offset from the time looked for. Microseconds let a line fall just
  // inside or just outside the one millisecond allowed.
  auto line = [&](std::string sql, std::chrono::microseconds off) {
    app::LogLine l;
    l.Entry.SQL = std::move(sql);
    l.Entry.At = at + off;
    return l;
  };
  std::vector<app::LogLine> lines{line("select 2", {}), line("select 1", std::chrono::microseconds(1500)),
                                  line("select 1", std::chrono::microseconds(-400)), line("select 1", {})};
  EXPECT_EQ(findLine(lines, {at, "select 1", querylog::Source::Editor}), 2);
  EXPECT_EQ(findLine(lines, {at, "select 3", querylog::Source::Editor}), -1);
  EXPECT_EQ(findLine({}, {at, "select 1", querylog::Source::Editor}), -1);
}

TEST(ChosenLines, OldestFirstAndOutsideSkipped) {
  std::vector<std::string> lines{"newest", "middle", "oldest"};
  EXPECT_EQ(chosenLines(lines, {0, 2}), (std::vector<std::string>{"oldest", "newest"}));
  EXPECT_EQ(chosenLines(lines, {0, 7, -1}), std::vector<std::string>{"newest"});
  EXPECT_TRUE(chosenLines(lines, {9}).empty());
}

TEST(LogFileName, TheProfileNameMadeSafe) {
  struct Case {
    std::string name;
    app::LogFormat f;
    std::string want;
  };
  // A slash or colon becomes "_" while inner spaces and non-ASCII letters stay. In "../.." the
  // dots at both ends go and the slash leaves "_". Nothing is left of " . ", so the name falls
  // back to "connection".
  const Case cases[] = {
      {"prod", app::LogFormat::SQL, "prod-query-log.sql"},
      {"eu/prod: main", app::LogFormat::JSONLines, "eu_prod_ main-query-log.jsonl"},
      {"../..", app::LogFormat::SQL, "_-query-log.sql"},
      {" . ", app::LogFormat::SQL, "connection-query-log.sql"},
      {"Ünïcode €", app::LogFormat::SQL, "Ünïcode €-query-log.sql"},
  };
  for (const auto& c : cases) EXPECT_EQ(logFileName(c.name, c.f), c.want) << c.name;
}

// The pane through the View, over a SQLite connection of a real model.
struct Fixture {
  // Declared first and so destroyed last: the view, the connection and the driver below all work
  // on this app.
  app::testutil::AppFixture fx;
  View v;
  std::vector<std::string> calls;
  std::shared_ptr<app::OpenConn> oc;
  kit::testing::Driver d;
  // The callbacks set here capture this, so a Fixture must stay where it was built and not be
  // copied or moved. The driver's build function draws the view anew for each frame a test runs.
  Fixture() {
    v.Use(ModelsOf(*fx.app));
    v.OnDebug = [this](bool on) { calls.push_back(on ? "debug on" : "debug off"); };
    auto c = app::testutil::Connect(*fx.app, app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(fx.dir, "a.db")));
    oc = fx.app->Open(c);
    d.size = {1200, 700};
    d.build = [this](platform::Frame& f) { return v(f); };
  }
  // Reads the tab from the model, not from the drawn strip, which shows that the view has written
  // the choice back.
  std::string tab() const { return fx.app->Diagnostics().DebugPane().Tab; }
};

TEST(DebugPaneView, QueryLogCommandAndTabs) {
  Fixture f;
  f.v.Run("debug-pane");
  EXPECT_TRUE(f.v.DebugOpen());
  f.v.ShowDebugTab("messages");
  f.v.Run("query-log");  // open on another tab: switches to the log
  EXPECT_TRUE(f.v.DebugOpen());
  EXPECT_EQ(f.tab(), "queries");
  f.v.Run("query-log");  // on the log: closes
  EXPECT_FALSE(f.v.DebugOpen());
  // Only opening and closing are reported. The two tab switches in between happen on an open pane
  // and add no call.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"debug on", "debug off"}));
  // The pane's tab strip writes the pick back to the model.
  f.v.ShowDebugTab("connection");
  f.d.Run();
  f.d.Run();
  // An assertion that stops the test, since the next line follows the pointer.
  ASSERT_NE(f.d.Find("Connection", platform::Role::Tab), nullptr);
  EXPECT_TRUE(f.d.Find("Connection", platform::Role::Tab)->Selected);
  f.d.Click("Messages", platform::Role::Tab);
  f.d.Run();
  EXPECT_EQ(f.tab(), "messages");
  EXPECT_NE(f.d.Find("SQLite sends no server messages."), nullptr);
  EXPECT_EQ(f.d.Find("Severity"), nullptr) << "no severity choices for SQLite";
}

TEST(DebugPaneView, TheToggleCarriesNewsWhileThePaneIsClosed) {
  Fixture f;
  f.d.Run();
  auto& hub = *f.fx.app->Diagnostics().Diag();
  // These messages carry the id of the connection really opened, as the view shows news for that
  // one and not for "c".
  for (int i = 0; i < 3; i++) hub.Message({.ConnectionID = f.oc->ID(), .Severity = "WARNING", .Text = "w"});
  hub.Event({.ConnectionID = f.oc->ID(), .Kind = diag::EventKind::Dial, .Text = "refused", .Failed = true});
  f.d.Run();
  f.d.Run();
  EXPECT_NE(f.d.Find("Show debug pane · 3 new warnings, 1 failed connection step"), nullptr);
  f.v.ShowDebugTab("messages");
  f.d.Run();
  f.d.Run();
  EXPECT_NE(f.d.Find("Hide debug pane", platform::Role::Button), nullptr);
  EXPECT_NE(f.d.Find("WARNING: w", platform::Role::GridRow), nullptr);
  // Looking at the messages saw them; the failed step is still new.
  EXPECT_EQ(debugNews(app::Diagnostics::Of(*f.oc).Debug()), "1 failed connection step");
}

TEST(DebugPaneView, AFailedExportStaysOnTheLogUntilOneSucceeds) {
  Fixture f;
  std::string path = f.fx.dir.Path() + "/no such folder/prod.sql";
  std::vector<View::SaveAsk> asked;
  // Stands in for the save dialog and answers at once. It reads path by reference, so changing
  // path before an export decides how that export ends.
  f.v.ChooseSave = [&](View::SaveAsk ask, std::function<void(std::string, std::optional<Error>)> done) {
    asked.push_back(ask);
    done(path, std::nullopt);
  };
  f.v.ShowDebugTab("queries");
  f.v.ExportLog(app::LogFormat::SQL);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Suggested, "local file-query-log.sql");
  EXPECT_EQ(asked[0].FilterName, "SQL script");
  EXPECT_EQ(asked[0].Extension, "sql");
  const std::string failed = "Could not export the query log: ";
  // Gives the failure text now on screen, or an empty string when there is none. The loops below
  // wait for one or the other.
  auto notice = [&] {
    for (const auto& n : f.d.access)
      if (n.Role == platform::Role::Status && n.Label.starts_with(failed)) return n.Label;
    return std::string();
  };
  // The result of an export shows only once a later frame is drawn, so the condition draws one
  // each time it is tried.
  ASSERT_TRUE(f.fx.Until([&] {
    f.d.Run();
    return !notice().empty();
  }));
  EXPECT_TRUE(notice().ends_with(".")) << notice();
  // A cancelled dialog changes nothing.
  path.clear();
  f.v.ExportLog(app::LogFormat::JSONLines);
  f.d.Run();
  EXPECT_FALSE(notice().empty());
  path = f.fx.dir.Path() + "/prod.jsonl";
  f.v.ExportLog(app::LogFormat::JSONLines);
  ASSERT_TRUE(f.fx.Until([&] {
    f.d.Run();
    return notice().empty();
  }));
  // By now the toast may still be waiting or may already be shown, so the test takes whichever
  // holds the text. No statement was run, hence 0 entries.
  EXPECT_EQ(f.v.waitingToast().empty() ? f.v.lastToast() : f.v.waitingToast(), "Exported 0 entries to prod.jsonl");
}

TEST(DebugPaneView, AStatementTheLogDoesNotListIsGivenUpAfterTwoSeconds) {
  Fixture f;
  auto now = std::chrono::steady_clock::now();
  // The driver reads now by reference, so the test moves time forward by hand and needs no real
  // waiting.
  f.d.st.Clock = [&] { return now; };
  f.d.Run();
  f.v.showStatement(*f.oc, {system_clock::now(), "select 'not logged'", querylog::Source::Editor}, now);
  EXPECT_EQ(f.tab(), "queries");
  EXPECT_TRUE(f.v.DebugOpen());
  // Four steps of FindEvery leave the search running without a toast. The fifth, after the loop,
  // ends it.
  for (int step = 0; step < 4; step++) {
    now += FindEvery;
    f.d.Run();
    EXPECT_EQ(f.v.waitingToast(), "") << "still looking at " << step;
  }
  now += FindEvery;
  f.d.Run();
  EXPECT_EQ(f.v.waitingToast().empty() ? f.v.lastToast() : f.v.waitingToast(),
            "That statement is not among the entries shown: clear the filters, or scroll to older entries.");
  // Giving up also clears the pending search, so later frames do not look again.
  EXPECT_FALSE(f.v.conn(f.oc->ID()).log->find);
  EXPECT_EQ(debugTabIndex("bogus"), 0) << "an unknown tab opens on the log";
}

}  // namespace
}  // namespace bexlune::ui::mainwin
