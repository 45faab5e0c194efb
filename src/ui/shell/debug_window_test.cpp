// The debug pane for real on a virtual X server against the shared
// PostgreSQL and MariaDB servers: a notice and a NOTIFY payload, MariaDB
// warnings with the setting that asks for them, the statement behind a
// message found in the query log, connection events across a reconnect,
// Ctrl+Tab between the tabs, a search of a log of 1,000,000 entries that
// opens the statement found in a query tab, and an export through the file
// dialog. Screenshots (main_debug_*.png in the build folder) in both themes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "app/runs/records.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using testutil::Main;
using platform::Event;
using platform::Key;
using platform::Mods;
using platform::Role;

struct Debug {
  Main m;
  std::shared_ptr<app::OpenConn> oc;

  // Connects as the picker does: the connection reports to the model's
  // diagnostics hub and asks for warnings when the setting says so.
  explicit Debug(const conn::Profile& p) { open(p); }
  void open(const conn::Profile& p) {
    EXPECT_TRUE(m.shell->Start());
    EXPECT_TRUE(m.until([&] { return m.shell->picker() != nullptr; }));
    app::App& a = m.app();
    app::ConnectOptions o;
    o.AllowEmptyPassword = true;
    o.Tasks = &a.Tasks();
    o.Diag = a.Diagnostics().Diag();
    o.Warnings = [&a] { return a.ServerWarnings(); };
    o.ConnID = app::ConnKey(p.ID, "");
    auto c = app::Connection::ConnectWith(Context::Background(), a.Log(), p, o);
    ASSERT_TRUE(c) << c.error().Message();
    m.shell->connected(*c);
    oc = a.ActiveConn();
    ASSERT_TRUE(oc);
    EXPECT_TRUE(m.until([&] { return oc->schema != nullptr || oc->schemaErr; }));
    m.host->Settle(*m.win());
    m.settle();
  }
  mainwin::View& view() { return m.shell->mainView(); }
  // Draws again after a change made outside the window.
  void redraw() {
    m.win()->Redraw();
    m.settle();
  }
  // Runs a script in a new query tab as the editor does.
  void run(const std::string& sql) {
    m.app().Diagnostics().OpenQueryText(sql);
    m.settle();
    auto tab = oc->ActiveTab();
    ASSERT_TRUE(tab);
    view().Run("run-all");
    ASSERT_TRUE(m.until([&] { return tab->run && !tab->run->Running(); }));
    m.settle();
  }
  const platform::AccessNode* find(std::string_view label, Role role = Role::None) {
    return m.win()->Find(label, role);
  }
  // The first node whose label starts with `prefix`.
  const platform::AccessNode* starting(std::string_view prefix, Role role = Role::None) {
    for (const auto& n : m.win()->Accessibility())
      if (n.Label.starts_with(prefix) && (role == Role::None || n.Role == role)) return &n;
    return nullptr;
  }
  std::string rows(Role role = Role::GridRow) {
    std::string out;
    for (const auto& n : m.win()->Accessibility())
      if (n.Role == role) out += "[" + n.Label + "] ";
    return out;
  }
};

TEST(DebugWindowServersTest, PostgresNoticesNotifyStatementAndEvents) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Debug d(app::testutil::PgProfile());
  ASSERT_TRUE(d.oc);
  std::string channel = "bexlune_jobs_" + std::to_string(getpid());
  d.run("DO $$ BEGIN RAISE NOTICE 'stock is low: % left', 3; END $$;\nLISTEN " + channel + ";\nNOTIFY " +
        channel + ", 'payload 7';\nSELECT 1;");
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return app::Diagnostics::Of(*d.oc).Debug().AllMessages() >= 2;
  }));
  // Closed, the pane's toggle tells of the news.
  ASSERT_FALSE(d.view().DebugOpen());
  const auto* toggle = d.starting("Show debug pane · ");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->Label, "Show debug pane · 2 new messages");
  d.m.press(toggle->Label);
  ASSERT_TRUE(d.view().DebugOpen());
  EXPECT_NE(d.find("Messages, 2 new", Role::Tab), nullptr);
  d.m.press("Messages, 2 new", Role::Tab);
  ASSERT_NE(d.find("NOTICE: stock is low: 3 left", Role::GridRow), nullptr) << d.rows();
  ASSERT_NE(d.find("NOTIFY: payload 7", Role::GridRow), nullptr) << d.rows();
  EXPECT_NE(d.find("Messages", Role::Tab), nullptr) << "seen: the badge is gone";
  d.m.shot("debug_messages");

  // The notice's statement, found in the query log with its details.
  d.m.press("NOTICE: stock is low: 3 left", Role::GridRow);
  d.m.key(d.m.win(), Key::Enter, Mods::None);
  EXPECT_NE(d.find("Message details"), nullptr);
  d.m.shot("debug_message_details");
  d.m.press("Show statement", Role::Button);
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return d.find("Entry details") != nullptr;
  }));
  EXPECT_EQ(d.m.app().Diagnostics().DebugPane().Tab, "queries");
  const auto* entry = d.starting("DO $$ BEGIN RAISE NOTICE", Role::GridRow);
  ASSERT_NE(entry, nullptr) << d.rows();
  EXPECT_TRUE(entry->Selected == false) << "the cursor, with no chosen rows";
  d.m.shot("debug_log_details");

  // Ctrl+Tab from the log's table moves on to Messages, and on to Connection.
  d.m.press("Query log", Role::Grid);
  d.m.key(d.m.win(), Key::Tab, Mods::Ctrl);
  EXPECT_EQ(d.m.app().Diagnostics().DebugPane().Tab, "messages");
  d.m.key(d.m.win(), Key::Tab, Mods::Ctrl);
  EXPECT_EQ(d.m.app().Diagnostics().DebugPane().Tab, "connection");

  // Events across a reconnect (the server ends the "Work" session), with
  // the session facts above them.
  auto first = d.oc->Conn;
  d.run("SELECT pg_terminate_backend(pg_backend_pid());");
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return d.oc->State == app::ConnOpen && d.oc->Conn != first &&
           app::Diagnostics::Of(*d.oc).Debug().Latest(diag::EventKind::Reconnect).has_value();
  })) << [&] {
    std::string out = "state " + std::to_string(int(d.oc->State)) + ":";
    for (const auto& l : app::Diagnostics::Of(*d.oc).Debug().Events())
      out += " [" + std::string(diag::String(l.Event.Kind)) + "/" + std::string(diag::String(l.Event.Session)) + ": " +
             l.Event.Text + "]";
    return out;
  }();
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return d.find("Now") != nullptr;
  }));
  std::string events = d.rows();
  EXPECT_NE(events.find("[reconnect: "), std::string::npos) << events;
  EXPECT_NE(events.find("[session: "), std::string::npos) << events;
  d.m.shot("debug_events");
  d.m.quit();
}

TEST(DebugWindowServersTest, MariaDBWarningsWhenAskedFor) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  Debug d(app::testutil::MariaProfile());
  ASSERT_TRUE(d.oc);
  d.view().ShowDebugTab("messages");
  d.m.settle();
  EXPECT_NE(d.starting("MySQL and MariaDB keep warnings until asked."), nullptr);
  app::Settings s = d.m.app().Settings();
  s.ServerWarnings = true;
  d.m.app().SetSettings(s);
  d.redraw();
  EXPECT_NE(d.find("No warnings yet. Warnings and notes of the statements you run on maria show here."), nullptr);
  d.run("SELECT 1/0 AS nothing, CAST('12abc' AS UNSIGNED) AS cut;");
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return app::Diagnostics::Of(*d.oc).Debug().AllMessages() >= 2;
  }));
  d.view().ShowDebugTab("messages");
  d.m.settle();
  EXPECT_NE(d.find("Warning: Division by 0", Role::GridRow), nullptr) << d.rows();
  EXPECT_NE(d.starting("Warning: Truncated incorrect", Role::GridRow), nullptr) << d.rows();
  // The filter offers MariaDB's severities; Note hides both warnings.
  app::Diagnostics::Of(*d.oc).Debug().Severity = "Note";
  d.redraw();
  EXPECT_NE(d.find("No messages match this filter."), nullptr);
  app::Diagnostics::Of(*d.oc).Debug().Severity = "";
  d.redraw();
  d.m.shot("debug_maria_warnings");
  d.m.quit();
}

// Stores n entries of a connection straight into the log, one in the
// middle unlike the others.
void fill(store::QueryLog log, const std::string& conn, int n, int needle, bool shortTexts = false) {
  const int batch = 250000;
  auto at = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (int from = 0; from < n; from += batch) {
    std::vector<querylog::Entry> entries;
    entries.reserve(batch);
    for (int i = from; i < std::min(n, from + batch); i++) {
      querylog::Entry e;
      e.At = at + std::chrono::milliseconds(i);
      e.ConnectionID = conn;
      e.Database = "shop";
      e.Source = i % 5 == 0 ? querylog::Source::Grid : querylog::Source::Editor;
      e.SQL = i == needle   ? "SELECT * FROM invoices WHERE token = 'needle-4242'"
              : shortTexts ? "SELECT " + std::to_string(i)
                           : "SELECT id, name FROM customers WHERE id = " + std::to_string(i);
      e.Status = querylog::EntryStatus::OK;
      e.Rows = 1;
      e.Duration = std::chrono::microseconds(300 + i % 900);
      entries.push_back(std::move(e));
    }
    ASSERT_TRUE(log.Append(Context::Background(), entries));
  }
}

TEST(DebugWindowServersTest, SearchAMillionEntriesOpenAndExport) {
  BEXLUNE_REQUIRE_DISPLAY();
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Debug d(app::testutil::PgProfile());
  ASSERT_TRUE(d.oc);
  // Short texts: the search index's work grows with the text, and a
  // million entries of it would be most of the test on a busy machine.
  fill(d.m.app().Store().QueryLog(), d.oc->ID(), 1000000, 517311, true);
  d.view().Run("query-log");
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return !app::Diagnostics::Of(*d.oc).Log().Loading() && !app::Diagnostics::Of(*d.oc).Log().Lines().empty();
  }));
  EXPECT_TRUE(app::Diagnostics::Of(*d.oc).Log().More());
  d.m.shot("debug_log");

  // The search goes through the trigram index and finds the one entry.
  d.m.press("Search SQL", Role::TextField);
  d.m.win()->Inject(Event::Typed("needle-4242"));
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return app::Diagnostics::Of(*d.oc).Log().Filter.Text == "needle-4242" && !app::Diagnostics::Of(*d.oc).Log().Loading();
  }));
  ASSERT_EQ(app::Diagnostics::Of(*d.oc).Log().Lines().size(), 1u);
  const auto* row = d.starting("SELECT * FROM invoices", Role::GridRow);
  ASSERT_NE(row, nullptr) << d.rows();
  d.m.shot("debug_log_search");
  d.m.rightClick(row->Label, Role::GridRow);
  d.m.press("Open in new query tab", Role::MenuItem);
  auto tab = d.oc->ActiveTab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->Kind, app::TabQuery);
  EXPECT_NE(tab->Editor.Text.find("token = 'needle-4242'"), std::string::npos) << tab->Editor.Text;

  // The export of what the filter lists, through the file dialog.
  std::string path = d.m.dir.Path() + "/found.sql";
  mainwin::View::SaveAsk asked;
  d.m.shell->fileDialogs().SetChooser([&](const Context&, const FileRequest& r) {
    asked.Title = r.Title;
    asked.Suggested = r.Suggested;
    return FileAnswer{.Path = path};
  });
  d.m.press("Export");
  d.m.press("Export as SQL…", Role::MenuItem);
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return !d.view().lastToast().empty() && d.view().lastToast().starts_with("Exported");
  }));
  EXPECT_EQ(d.view().lastToast(), "Exported 1 entry to found.sql");
  EXPECT_EQ(asked.Title, "Export the query log of pg");
  EXPECT_EQ(asked.Suggested, "pg-query-log.sql");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("token = 'needle-4242'"), std::string::npos) << text.str();
  d.m.quit();
}

// The top row of the query log in view (its rows begin with their SQL).
const platform::AccessNode* firstRow(Debug& d) {
  const platform::AccessNode* top = nullptr;
  for (const auto& n : d.m.win()->Accessibility())
    if (n.Role == Role::GridRow && (n.Label.starts_with("SELECT id") || n.Label.starts_with("SELECT 'fresh")) &&
        (!top || n.Bounds.Y < top->Bounds.Y))
      top = &n;
  return top;
}

// Statements that ran while the log was closed are at its top and in view
// when it opens again, and a search brings its matches into view, however
// far down the list was scrolled.
TEST(DebugWindowTest, TheLogReopensOnWhatRanWhileItWasClosed) {
  BEXLUNE_REQUIRE_DISPLAY();
  bexlune::testing::TempDir files;
  std::string file = testutil::sqliteFile(files.Path() + "/log.db", "CREATE TABLE t (x INTEGER)");
  Debug d(app::testutil::SQLiteProfile(file));
  ASSERT_TRUE(d.oc);
  fill(d.m.app().Store().QueryLog(), d.oc->ID(), 400, -1);
  auto& dock = app::Diagnostics::Of(*d.oc).Log();
  d.m.key(d.m.win(), platform::KeyChar('l'), Mods::Ctrl | Mods::Shift);
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return !dock.Loading() && dock.Lines().size() >= 400;
  }));
  const auto* top = firstRow(d);
  ASSERT_NE(top, nullptr) << d.rows();
  const std::string newest = top->Label;
  // Down the list with the wheel.
  auto c = top->Bounds.Center();
  d.m.win()->Inject(Event::Move(c.X, c.Y));
  for (int i = 0; i < 6; i++) {
    d.m.win()->Inject(Event::WheelBy(0, -10));
    d.m.settle();
  }
  ASSERT_NE(firstRow(d)->Label, newest) << "scrolled down";
  d.m.key(d.m.win(), platform::KeyChar('l'), Mods::Ctrl | Mods::Shift);
  ASSERT_FALSE(d.m.app().Diagnostics().DebugPane().Open);

  d.run("SELECT 'fresh-1';\nSELECT 'fresh-2';\nSELECT 'fresh-3';");
  d.m.key(d.m.win(), platform::KeyChar('l'), Mods::Ctrl | Mods::Shift);
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return !dock.Lines().empty() && dock.Lines()[0].Entry.SQL.find("fresh-3") != std::string::npos;
  }));
  d.m.settle();
  ASSERT_NE(firstRow(d), nullptr);
  EXPECT_TRUE(firstRow(d)->Label.starts_with("SELECT 'fresh-3'")) << d.rows();
  EXPECT_NE(d.starting("SELECT 'fresh-1'", Role::GridRow), nullptr) << "all three in view";
  d.m.shot("debug_log_reopened");
  // Beside the assistant and at scale 2; the list follows the wheel after.
  d.m.narrowShots("debug_log_reopened");

  // Down again; a search's matches come into view at once.
  c = firstRow(d)->Bounds.Center();
  d.m.win()->Inject(Event::Move(c.X + 3, c.Y + 1));
  for (int i = 0; i < 6; i++) {
    d.m.win()->Inject(Event::WheelBy(0, -10));
    d.m.settle();
  }
  ASSERT_EQ(d.starting("SELECT 'fresh-3'", Role::GridRow), nullptr) << d.rows();
  d.m.press("Search SQL", Role::TextField);
  d.m.win()->Inject(Event::Typed("SELECT"));
  ASSERT_TRUE(d.m.until([&] {
    d.m.settle();
    return dock.Filter.Text == "SELECT" && !dock.Loading();
  }));
  d.m.settle();
  EXPECT_NE(d.starting("SELECT 'fresh-3'", Role::GridRow), nullptr) << d.rows();
  d.m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
