// The main window on the accessibility bus, read by a client of the bus
// (tests/atspi_client.py over libatspi) as a screen reader reads it: every
// labelled view is reachable by its label from the application object with
// a query tab, a table tab, its structure, the assistant panel and the
// review sheet open; the quit dialog is an alert with its buttons; the
// command palette's "No results" arrives as an announcement.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>

#include "testing/a11y_bus.h"
#include "testing/display.h"
#include "testing/servers.h"
#include "ui/shell/main_test_util.h"
#include "ui/shell/orca_test_util.h"

namespace bexlune::ui::shell {
namespace {

using namespace testutil;
using platform::AccessNode;
using platform::KeyChar;

std::string client() { return testing::TestData("atspi_client.py"); }

// Runs the bus's client while the window's loop turns (the client's calls
// are answered from the last frame; its actions need frames); its output.
testing::CommandResult runClient(Main& m, const std::vector<std::string>& args) {
  testing::CommandResult r;
  // Made before the fork: the child of a process with threads only
  // executes, and a missing test data folder is said here, by the test.
  std::vector<std::string> argv{"/usr/bin/python3", client()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  int status = 0;
  bool done = false;
  for (int i = 0; i < 3000 && !done; i++) {
    m.host->Turn(std::chrono::milliseconds(10));
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    done = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
  close(out[0]);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::cout << r.output;
  return r;
}

// Every label of the window's last frame, once each.
std::string labelsFile(Main& m, const std::string& name) {
  std::set<std::string> seen;
  std::string text;
  for (const AccessNode& n : m.win()->Accessibility()) {
    if (n.Label.empty() || n.Label.find('\n') != std::string::npos || !seen.insert(n.Label).second) continue;
    text += n.Label + "\n";
  }
  return m.dir.WriteFile(name, text);
}

bool inside(const std::vector<AccessNode>& nodes, size_t i, size_t box) {
  for (int32_t p = nodes[i].Parent; p >= 0; p = nodes[size_t(p)].Parent) {
    if (size_t(p) == box) return true;
  }
  return false;
}

TEST(AtspiWindowTest, TheMainWindowOnTheAccessibilityBus) {
  BEXLUNE_REQUIRE_DISPLAY();
  // A host that came and went before the session began (an earlier test
  // of the process, or one run before it): the host started after it
  // serves the bus the environment names then, not the one the first
  // host's libraries saw.
  {
    auto before = platform::Host::Create();
    ASSERT_TRUE(before) << before.error().Message();
  }
  testing::AccessibilityBus bus;
  BEXLUNE_REQUIRE_A11Y_BUS(bus);
  {
    SessionEnv session(bus);
    Main m;
    auto oc = m.connect(app::testutil::SQLiteProfile(
        sqliteFile(m.dir.Path() + "/shop.db",
                   "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                   "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id));"
                   "INSERT INTO customers VALUES (1, 'Ada Lovelace');")));
    ASSERT_TRUE(oc);
    ASSERT_TRUE(m.until([&] { return m.host->ServingAccessibility(); }));

    // A query tab, a table tab and its structure, the assistant panel and
    // the review sheet: each view is found by its label from the
    // application object.
    app::testutil::AddQueryTab(m.app(), *oc, "SELECT name FROM customers");
    m.win()->Redraw();
    m.settle();
    m.press("orders");
    ASSERT_TRUE(m.until([&] { return m.win()->Find("Structure", Role::Radio) != nullptr; }));
    m.press("Structure", Role::Radio);
    m.press("Show assistant", Role::Button);
    // The pointer leaves the toggle: its tooltip, a passing overlay that
    // comes after a while of hovering (within the presses' frames on a
    // busy machine), is not among the views the file lists.
    m.win()->Inject(Event::Move(2, 2));
    m.settle();
    auto r = runClient(m, {"labels", labelsFile(m, "structure.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (!oc->Changes) oc->Changes = std::make_shared<app::Changes>();
    oc->Changes->Set.Insert({"", "orders"});
    oc->Changes->version++;
    m.shell->mainView().OpenReview();
    m.win()->Redraw();
    m.settle();
    ASSERT_TRUE(m.win()->Find("Review changes", Role::Dialog));
    r = runClient(m, {"labels", labelsFile(m, "review.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    m.key(m.win(), platform::Key::Escape, Mods::None);

    // The quit dialog is an alert, with its buttons.
    m.shell->mainView().AskQuit({{"local file", 0, true, false, 1}}, [] {});
    m.win()->Redraw();
    m.settle();
    const auto& nodes = m.win()->Accessibility();
    std::vector<std::string> args{"alert"};
    for (size_t i = 0; i < nodes.size() && args.size() == 1; i++) {
      if (nodes[i].Role != Role::Dialog || !nodes[i].Alert) continue;
      args.push_back(nodes[i].Label);
      for (size_t j = i + 1; j < nodes.size(); j++) {
        if (nodes[j].Role == Role::Button && inside(nodes, j, i)) args.push_back(nodes[j].Label);
      }
    }
    ASSERT_GE(args.size(), 4u) << "no alert with two buttons";
    r = runClient(m, args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    m.press("Cancel", Role::Button);

    // Quick open lists the tables; typing what matches nothing is
    // announced.
    m.key(m.win(), KeyChar('p'), Mods::Ctrl);
    ASSERT_TRUE(m.until([&] { return m.win()->Find("Results") != nullptr; }));
    r = runClient(m, {"announce", m.win()->Title(), "zzqxw", "No results"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  EXPECT_TRUE(bus.Stop()) << "a daemon of the session outlived it";
}

// The main window as a screen reader walks it, view by view: no focusable
// object without a name; a table tab's rows and a query's result are
// tables of every row (more than are built) with the row numbers as a
// column, each cell under its column's header; the query log too; the
// schema list is a focusable tree of the tables that tells its current
// item; the SQL editor is editable text that takes edits from the bus;
// quick open's highlighted row is its field's current item; the settings
// window names every focusable object too.
TEST(AtspiWindowTest, TheMainWindowAsAScreenReaderWalksIt) {
  BEXLUNE_REQUIRE_DISPLAY();
  testing::AccessibilityBus bus;
  BEXLUNE_REQUIRE_A11Y_BUS(bus);
  {
    SessionEnv session(bus);
    Main m;
    auto oc = m.connect(app::testutil::SQLiteProfile(sqliteFile(
        m.dir.Path() + "/shop.db",
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id));"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO customers SELECT i, 'customer ' || i FROM n;")));
    ASSERT_TRUE(oc);
    ASSERT_TRUE(m.until([&] { return m.host->ServingAccessibility(); }));
    m.press("customers");
    ASSERT_TRUE(m.until([&] { return m.win()->Find("customer 1", Role::GridCell) != nullptr; }));
    auto r = runClient(m, {"tree", m.win()->Title(), "table:Rows:300:3:id", "tree:Schema:2"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The tree keeps the focus as one stop: Down makes the next table its
    // current item, Return opens it.
    auto current = [&] {
      const auto& nodes = m.win()->Accessibility();
      for (const AccessNode& n : nodes) {
        if (n.Role != Role::Tree || !n.Focused) continue;
        for (const AccessNode& k : nodes) {
          if (k.Id == n.ActiveDescendant) return k.Label;
        }
      }
      return std::string("(none)");
    };
    EXPECT_EQ(current(), "customers");
    m.key(m.win(), Key::Down, Mods::None);
    EXPECT_EQ(current(), "orders");
    m.shot("atspi_schema_tree_focused");
    m.key(m.win(), Key::Enter, Mods::None);
    ASSERT_TRUE(m.until([&] { return m.win()->Find("customer_id", Role::ColumnHeader) != nullptr; }))
        << "Return did not open orders";

    m.shell->mainView().Run("new-query");
    m.settle();
    m.press("SQL editor");
    m.win()->Inject(Event::Typed("SELECT name FROM customers"));
    m.key(m.win(), Key::Enter, Mods::Ctrl);
    ASSERT_TRUE(m.until([&] { return m.win()->Find("customer 300", Role::GridCell) != nullptr ||
                                     m.win()->Find("customer 1", Role::GridCell) != nullptr; }));
    m.key(m.win(), KeyChar('l'), Mods::Ctrl | Mods::Shift);
    ASSERT_TRUE(m.until([&] { return m.win()->Find("Query log", Role::Grid) != nullptr; }));
    r = runClient(m, {"tree", m.win()->Title(), "table:Rows:300:2:name", "table:Query log:+:7:Source", "editor:SQL editor"});
    EXPECT_EQ(r.exitCode, 0) << r.output;

    // Quick open: its highlighted row is the search field's current item.
    m.key(m.win(), KeyChar('p'), Mods::Ctrl);
    ASSERT_TRUE(m.until([&] { return m.win()->Find("Results") != nullptr; }));
    m.key(m.win(), Key::Down, Mods::None);
    const AccessNode* field = nullptr;
    for (const AccessNode& n : m.win()->Accessibility()) {
      if (n.Role == Role::TextField && n.Focused) field = &n;
    }
    ASSERT_NE(field, nullptr);
    const AccessNode* row = nullptr;
    for (const AccessNode& n : m.win()->Accessibility()) {
      if (n.Id == field->ActiveDescendant) row = &n;
    }
    ASSERT_NE(row, nullptr) << "quick open's field names no current item";
    EXPECT_EQ(row->Role, Role::ListItem);
    EXPECT_TRUE(row->Selected) << row->Label;
    m.key(m.win(), Key::Escape, Mods::None);

    // The settings window: every focusable object named.
    m.key(m.win(), KeyChar(','), Mods::Ctrl);
    ASSERT_TRUE(m.until([&] { return m.shell->settings() != nullptr; }));
    m.settle();
    r = runClient(m, {"tree", m.shell->settings()->Title()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  EXPECT_TRUE(bus.Stop()) << "a daemon of the session outlived it";
}

}  // namespace
}  // namespace bexlune::ui::shell
