// The debug pane and its three tables without a window: table rules
// (selection, following the top, the rows a command applies to, copy),
// tab keys and badges, and what each table reports.

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"
#include "ui/panes/events.h"
#include "ui/panes/messages.h"
#include "ui/panes/pane.h"
#include "ui/panes/querylog.h"

namespace bexlune::ui::panes {
namespace {

using kit::testing::Driver;
using platform::Key;
using platform::Mods;
using platform::Role;

std::vector<int64_t> seqs(std::initializer_list<int64_t> s) { return s; }

// Hands a plain list to TableState by size and key getter. The getter refers to the list, which
// some tests pass as a temporary, so it must not be called once this function has returned.
void prepare(TableState& st, const std::vector<int64_t>& keys, uint64_t version) {
  st.prepare(keys.size(), version, [&](size_t i) { return keys[i]; });
}

// Chosen holds keys, while at and want are row indices. With the keys 10, 20 and 30, choosing {10,
// 30} and asking at row 2, whose key is 30, gives the rows {0, 2}; asking at row 1, whose key 20
// is not chosen, gives {1}.
TEST(TableState, RowsACommandAppliesTo) {
  struct Case {
    std::set<int64_t> chosen;
    int at;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{}, 1, {1}},               // nothing selected: the row alone
      {{10, 30}, 2, {0, 2}},      // a selected row: every selected row, in list order
      {{10, 30}, 1, {1}},         // an unselected row: that row alone
      {{10}, 3, {}},              // past the end: nothing
      {{10, 20, 30}, 0, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    TableState st;
    prepare(st, {10, 20, 30}, 1);
    st.Chosen = c.chosen;
    EXPECT_EQ(st.rows(c.at), c.want) << c.at;
  }
  // Ctrl+C without a cursor row works at row 0.
  TableState st;
  prepare(st, {10, 20, 30}, 1);
  st.Chosen = {10, 30};
  EXPECT_EQ(st.copyRows(), (std::vector<int>{0, 2}));
  // Row 0 has the key 10, which is no longer chosen, so row 0 is copied alone and the chosen key
  // 20 is left out.
  st.Chosen = {20};
  EXPECT_EQ(st.copyRows(), std::vector<int>{0});
  // Row 1 has the chosen key 20, so this time the copy is the selection, which is that one row.
  st.Cursor = 1;
  EXPECT_EQ(st.copyRows(), std::vector<int>{1});
}

// Whoever fills the table must pass a new version whenever the records change. The same version
// with the same length keeps the old keys without a look at the new ones, so changed rows would go
// unnoticed.
TEST(TableState, RowsAreRecognisedByVersionNotByStorage) {
  TableState st;
  std::vector<int64_t> keys{5, 4, 3};
  prepare(st, keys, 1);
  // The same storage with other records, under a new version: new keys.
  keys = {9, 8, 7};
  prepare(st, keys, 2);
  EXPECT_EQ(st.keys, keys);
  // Another list of the same length under the same version is the same rows.
  prepare(st, {1, 2, 3}, 2);
  EXPECT_EQ(st.keys, keys);
}

TEST(TableState, NewRowsAtTheTop) {
  // Following the top: new rows scroll into view.
  TableState st;
  prepare(st, {3, 2, 1}, 1);
  // No table is drawn in this test, so the first visible row is set by hand; 0 means the list
  // stands at its top.
  st.firstShown = 0;
  prepare(st, {5, 4, 3, 2, 1}, 2);
  EXPECT_TRUE(st.scrollTop);
  EXPECT_EQ(st.scrollBy, 0);
  // Scrolled down: the rows in view stay, moved by the rows that arrived.
  TableState down;
  prepare(down, {3, 2, 1}, 1);
  // Row 1, with the key 2, is the first in view. Two rows arrive above it and it becomes row 3, so
  // the view has to move by 2 to keep showing it.
  down.firstShown = 1;
  prepare(down, {5, 4, 3, 2, 1}, 2);
  EXPECT_FALSE(down.scrollTop);
  EXPECT_EQ(down.scrollBy, 2);
  // Rows shrinking below the cursor clear it; the selection keeps listed rows.
  down.Cursor = 4;
  down.Chosen = {5, 1};
  prepare(down, {5, 4}, 3);
  EXPECT_EQ(down.Cursor, -1);
  EXPECT_EQ(down.Chosen, std::set<int64_t>{5});
}

// Both conditions of the label are tried on their own: a count of 0 with a label set, and a count
// of 2 with an empty label. The steps cover the wrap at either end of three tabs and a plain move
// in the middle.
TEST(DebugPane, TabLabelsAndSteps) {
  EXPECT_EQ(tabLabel({"Messages", 3, DebugTone::New, "3 new"}), "Messages, 3 new");
  EXPECT_EQ(tabLabel({"Messages", 0, DebugTone::New, "3 new"}), "Messages");
  EXPECT_EQ(tabLabel({"Connection", 2, DebugTone::Failures, ""}), "Connection");
  EXPECT_EQ(stepTab(2, 3, 1), 0);
  EXPECT_EQ(stepTab(0, 3, -1), 2);
  EXPECT_EQ(stepTab(1, 3, 1), 2);
}

// A pane with three tabs and a body with one focusable field, so that a test can bring the focus
// inside without touching a tab. The build callback captures this, so a driver must not be copied
// or moved once it is constructed.
struct PaneDriver {
  Driver d;
  std::vector<DebugTab> tabs{{"Queries"}, {"Messages", 2, DebugTone::New, "2 new"}, {"Connection"}};
  int active = 0;
  bool withActive = true;
  int hidden = 0;
  PaneDriver() {
    d.size = {800, 300};
    d.build = [this](platform::Frame& f) {
      auto root = f.Column().Grow();
      auto body = [](platform::Frame& f, Element& into) {
        into.Add(f.Row().Key("field").Size(40, 20).Focusable().SetRole(Role::Button).Label("Inside"));
      };
      // Counts the frames that report the hide click, not the clicks, so a report that lasted into
      // a second frame would show as 2.
      if (DebugPane(f, root, tabs, withActive ? &active : nullptr, nullptr, body)) ++hidden;
      return root;
    };
    d.Run();
    d.Run();
  }
};

TEST(DebugPane, CtrlTabMovesRoundTheTabsWhileTheFocusIsInside) {
  PaneDriver p;
  ASSERT_NE(p.d.Find("Messages, 2 new", Role::Tab), nullptr);
  // Outside the pane the keys do nothing.
  p.d.Key(Key::Tab, Mods::Ctrl);
  EXPECT_EQ(p.active, 0);
  // The field belongs to the body, not the strip: the keys need the focus anywhere within the
  // pane, not on a tab.
  p.d.Click("Inside");
  p.d.Key(Key::Tab, Mods::Ctrl);
  EXPECT_EQ(p.active, 1);
  // The key is handled after the strip is drawn, so the new tab can take the focus only in a later
  // frame.
  p.d.Run();
  EXPECT_TRUE(p.d.FocusedOn("Messages, 2 new", Role::Tab)) << "the new tab takes the focus";
  // From tab 1 the two steps lead to 2 and then round to 0; the step back below goes from 0 to 2.
  p.d.Key(Key::Tab, Mods::Ctrl);
  p.d.Key(Key::Tab, Mods::Ctrl);
  EXPECT_EQ(p.active, 0);
  p.d.Key(Key::Tab, Mods::Ctrl | Mods::Shift);
  EXPECT_EQ(p.active, 2);
  p.d.Click("Queries", Role::Tab);
  EXPECT_EQ(p.active, 0);
  p.d.Click("Hide debug pane");
  EXPECT_EQ(p.hidden, 1);
  p.d.Run();
  EXPECT_EQ(p.hidden, 1) << "hidden in the frame of the click only";
}

// The list still holds three tabs here; the null index alone removes the strip. The hide button
// does not depend on the index and has to stay.
TEST(DebugPane, WithoutAnActiveIndexThereAreNoTabs) {
  PaneDriver p;
  p.withActive = false;
  p.d.Run();
  EXPECT_EQ(p.d.Find("Queries", Role::Tab), nullptr);
  EXPECT_NE(p.d.Find("Hide debug pane"), nullptr);
}

MessageRow msg(int64_t seq, std::string severity, std::string text, std::string sql = "") {
  MessageRow r;
  r.Seq = seq;
  r.Severity = std::move(severity);
  r.Text = std::move(text);
  r.SQL = std::move(sql);
  // Copied from r.SQL, because sql has been moved from by now. Without the sql argument both
  // fields stay empty, which the menu and details tests use for a message that has no statement.
  r.Statement = r.SQL;
  return r;
}

TEST(ServerMessages, MenusAndLabels) {
  EXPECT_EQ(messageLabel(msg(1, "NOTICE", "hello")), "NOTICE: hello");
  MessageRow n = msg(1, "NOTIFY", "payload");
  n.Channel = "jobs";
  EXPECT_EQ(messageText(n), "jobs: payload");
  // Reduces a menu to its labels, with "-" for a separator, so that the order and the grouping can
  // be compared in one go.
  auto keys = [](const std::vector<platform::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.Type == platform::MenuItem::Kind::Separator ? "-" : i.Label);
    return out;
  };
  EXPECT_EQ(keys(messageMenu(msg(1, "NOTICE", "x", "select 1"))),
            (std::vector<std::string>{"Copy", "Show statement", "-", "Show details"}));
  // Without SQL the statement item goes, but the separator stays, since "Copy" still stands above
  // it.
  EXPECT_EQ(keys(messageMenu(msg(1, "NOTICE", "x"))), (std::vector<std::string>{"Copy", "-", "Show details"}));
}

// Draws the message tools and the table, and keeps the result of every frame in all, because a
// command may be reported in one frame and be gone in the next. A test that changes rows after a
// frame has been drawn must change version too.
struct MessagesDriver {
  Driver d;
  MessagesState st;
  std::vector<MessageRow> rows;
  uint64_t version = 1;
  bool filtered = false;
  std::string severity;
  MessagesResult last;
  std::vector<MessagesResult> all;
  MessagesDriver() {
    d.size = {1100, 400};
    d.build = [this](platform::Frame& f) {
      auto root = f.Column().Grow();
      auto tools = f.Row();
      MessagesTools(f, tools, st, &severity, {{"", "All severities"}, {"NOTICE", "NOTICE"}});
      root.Add(tools);
      last = ServerMessages(f, root, st, rows, version, "Nothing yet.", filtered);
      all.push_back(last);
      return root;
    };
  }
  // Looks through all frames since all was last cleared, so tests clear it right before the action
  // they check; otherwise an earlier report could satisfy them.
  bool reported(auto pred) {
    for (const auto& r : all)
      if (pred(r)) return true;
    return false;
  }
};

TEST(ServerMessages, EmptyTextsAndTheDetailsPanel) {
  MessagesDriver m;
  m.d.Run();
  ASSERT_NE(m.d.Find("Messages", Role::Grid), nullptr);
  EXPECT_TRUE(m.d.Find("Nothing yet.")) << "the caller's empty text";
  // There are still no rows; only the flag changes, and with it the text for an empty table
  // replaces the caller's own.
  m.filtered = true;
  m.d.Run();
  EXPECT_TRUE(m.d.Find("No messages match this filter."));
  m.filtered = false;
  m.rows = {msg(3, "WARNING", "newest", "select 3"), msg(2, "NOTICE", "middle"), msg(1, "NOTICE", "oldest")};
  m.version = 2;
  m.d.Run();
  m.d.Run();
  EXPECT_NE(m.d.Find("Statement", Role::ColumnHeader), nullptr);
  m.d.Click("WARNING: newest", Role::GridRow);
  // Enter opens the details of the row that the click made current; the frame after it draws the
  // panel.
  m.d.Key(Key::Enter);
  m.d.Run();
  EXPECT_TRUE(m.st.Detail);
  EXPECT_NE(m.d.Find("Message details"), nullptr);
  EXPECT_EQ(m.d.Find("Statement", Role::ColumnHeader), nullptr) << "the narrow set while details show";
  // The newest message was made with "select 3", so its details offer the statement. The one below
  // it has no SQL, which is why the button is gone after the cursor moves down.
  EXPECT_NE(m.d.Find("Show statement", Role::Button), nullptr);
  // Moving the cursor shows the next row's details: no statement there.
  m.d.Key(Key::Down);
  m.d.Run();
  EXPECT_EQ(m.d.Find("Show statement", Role::Button), nullptr);
  m.d.Click("Close details");
  EXPECT_FALSE(m.st.Detail);
  EXPECT_NE(m.d.Find("Statement", Role::ColumnHeader), nullptr);
}

TEST(ServerMessages, SelectionCopyAndClear) {
  MessagesDriver m;
  m.rows = {msg(3, "WARNING", "c"), msg(2, "NOTICE", "b"), msg(1, "NOTICE", "a")};
  m.d.Run();
  m.d.Run();
  m.d.Click("WARNING: c", Role::GridRow);
  // The plain Click used above carries no modifier, so the Ctrl+click is put together from move,
  // down and up events at the centre of the row. That centre is copied out first, and b is not
  // read again after the next frame is built.
  const auto* b = m.d.Find("NOTICE: a", Role::GridRow);
  ASSERT_NE(b, nullptr);
  auto c = b->Bounds.Center();
  m.d.Run({platform::Event::Move(c.X, c.Y), platform::Event::Down(c.X, c.Y, 0, Mods::Ctrl),
           platform::Event::Up(c.X, c.Y)});
  m.d.Run();
  // The selection holds the Seq values 3 and 1, while the copy reported below names the same
  // messages by their row indices 0 and 2.
  EXPECT_EQ(m.st.List.Chosen, (std::set<int64_t>{3, 1}));
  m.all.clear();
  m.d.Key(platform::KeyChar('c'), Mods::Ctrl);
  EXPECT_TRUE(m.reported([](const MessagesResult& r) { return r.Copy == std::vector<int>{0, 2}; }));
  // Ctrl+A then type-to-find moves the cursor to the next "notice".
  m.d.Key(platform::KeyChar('a'), Mods::Ctrl);
  EXPECT_EQ(m.st.List.Chosen.size(), 3u);
  // The typed letter is lower case and the labels read "NOTICE", so the search must ignore case.
  // It moves the cursor to row 1, the message "b".
  m.d.Run({platform::Event::Typed("n")});
  EXPECT_EQ(m.st.List.Cursor, 1);
  m.all.clear();
  m.d.Click("Clear messages");
  EXPECT_TRUE(m.reported([](const MessagesResult& r) { return r.Clear; }));
  // The Clear button also empties the selection and closes the details; the caller only gets the
  // request and still has the rows.
  EXPECT_TRUE(m.st.List.Chosen.empty());
  EXPECT_FALSE(m.st.Detail);
}

TEST(ServerMessages, TheSeveritySelectNeedsTwoOptions) {
  Driver d;
  MessagesState st;
  std::string severity;
  std::vector<kit::Option<std::string>> options;
  // The options are captured by reference, so the list assigned further down shows in the next
  // frame. None and three are tried; the Clear button has to be there even with none.
  d.build = [&](platform::Frame& f) {
    auto root = f.Row();
    MessagesTools(f, root, st, &severity, options);
    return root;
  };
  d.Run();
  EXPECT_EQ(d.Find("Severity"), nullptr);
  EXPECT_NE(d.Find("Clear messages"), nullptr);
  options = {{"", "All severities"}, {"Warning", "Warning"}, {"Note", "Note"}};
  d.Run();
  EXPECT_NE(d.Find("Severity"), nullptr);
}

TEST(ConnectionEvents, SummaryEmptyTextsAndCopyAll) {
  theme::Tokens tk = theme::Light();
  // Each pair makes two spans, name and value, and a span of three spaces stands between pairs:
  // one pair gives 2 spans, two pairs give 2 + 1 + 2 = 5, with the gap at index 2.
  auto spans = nowSpans(tk, {{"Work", "pid 41"}});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].Text + spans[1].Text, "Work pid 41");
  spans = nowSpans(tk, {{"Work", "pid 41"}, {"TimeZone", "UTC"}});
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[2].Text, "   ");
  EXPECT_EQ(eventsEmpty("prod", false), "Nothing has happened to prod yet in this run.");
  EXPECT_EQ(eventsEmpty("prod", true), "No step of prod failed.");

  Driver d;
  d.size = {900, 300};
  EventsState st;
  std::vector<EventRow> rows;
  Pairs now;
  bool failures = false;
  std::vector<std::vector<int>> copies;
  d.build = [&](platform::Frame& f) {
    auto root = f.Column().Grow();
    auto tools = f.Row();
    EventsTools(f, tools, st, &failures);
    root.Add(tools);
    copies.push_back(ConnectionEvents(f, root, st, "prod", rows, rows.size(), now, failures));
    return root;
  };
  d.Run();
  EXPECT_EQ(d.Find("Now"), nullptr);
  // With no rows the button must not report anything, so the result of every frame so far has to
  // be empty.
  d.Click("Copy events");
  for (const auto& c : copies) EXPECT_TRUE(c.empty());
  rows = {{2, "10:00", "session", "Work", "ready", "3 ms", false}, {1, "10:00", "dial", "", "refused", "", true}};
  now = {{"Work", "pid 7"}};
  d.Run();
  d.Run();
  EXPECT_NE(d.Find("Now"), nullptr);
  EXPECT_NE(d.Find("dial: refused", Role::GridRow), nullptr);
  copies.clear();
  // No row has been clicked, so nothing is selected, yet the report must name both rows. It may
  // come in any of the frames the click runs, hence the search through all copies.
  d.Click("Copy events");
  bool all = false;
  for (const auto& c : copies) all = all || c == std::vector<int>{0, 1};
  EXPECT_TRUE(all) << "every row, selected or not";
}

// The ID is the key for the selection and for the cached row spans, so entries of one list need
// different IDs; two with the same ID would share one set of spans.
LogEntry entry(int64_t id, std::string sql, querylog::EntryStatus status = querylog::EntryStatus::OK) {
  LogEntry e;
  e.ID = id;
  e.SQL = std::move(sql);
  e.Status = status;
  e.Source = querylog::Source::Editor;
  return e;
}

TEST(QueryLog, TextsOfTheDetails) {
  LogEntry e = entry(1, "select 1");
  e.Database = "shop";
  e.Duration = "3 ms";
  struct Case {
    std::string rows, db, want;
  };
  // Rows is ready-made text, so "1,200" is passed on with its comma and only the exact text "1"
  // takes the singular. The empty database in the last case must vanish together with its
  // separator.
  const Case cases[] = {{"1", "shop", "prod · shop · 3 ms · 1 row"},
                        {"0", "shop", "prod · shop · 3 ms · 0 rows"},
                        {"1,200", "", "prod · 3 ms · 1,200 rows"}};
  for (const auto& c : cases) {
    e.Rows = c.rows;
    e.Database = c.db;
    EXPECT_EQ(logMeta("prod", e), c.want);
  }
  EXPECT_EQ(paramMarks(2, false, ""), (std::vector<std::string>{"$1", "$2"}));
  EXPECT_EQ(paramMarks(2, false, "?"), (std::vector<std::string>{"?1", "?2"}));
  // Unnumbered marks ignore the prefix: "$" is given, and plain "?" comes out.
  EXPECT_EQ(paramMarks(2, true, "$"), (std::vector<std::string>{"?", "?"}));
  QueryLogProps p;
  p.Connection = "prod";
  // Loading and Filtered are both set, to show that the loading text wins; each flag is then
  // lowered to reach the next text.
  p.Loading = true;
  p.Filtered = true;
  EXPECT_EQ(logEmpty(p), "Reading the query log…");
  p.Loading = false;
  EXPECT_EQ(logEmpty(p), "No statements match these filters.");
  p.Filtered = false;
  EXPECT_EQ(logEmpty(p), "No statements logged for prod yet. Everything the app runs on it shows here.");
}

TEST(QueryLog, ToolsThatFitARoom) {
  std::string text;
  std::optional<querylog::Source> source;
  std::optional<querylog::EntryStatus> status;
  bool internal = false;
  QueryLogProps p;
  p.Source = &source;
  p.Status = &status;
  p.Internal = &internal;
  p.Text = &text;
  struct Case {
    float room;
    bool source, status, internal;
  };
  // Export, the search field and its gap need 70 + 120 + 8 = 198. The source brings that to 330,
  // the status to 454 and the internal box to 580, so 1000 holds all, 500 stops after the status
  // and 400 after the source. At 50 even the fixed part is too wide, but the result speaks only of
  // the three filters.
  const Case cases[] = {
      {0, true, true, true},        // not laid out yet: everything
      {1000, true, true, true},     // room for all
      {500, true, true, false},     // "Show internal" goes first
      {400, true, false, false},    // then the status
      {250, false, false, false},   // search and Export alone
      {50, false, false, false},
  };
  for (const auto& c : cases) {
    LogToolsFit fit = fitLogTools(c.room, p);
    EXPECT_EQ(fit.Source, c.source) << c.room;
    EXPECT_EQ(fit.Status, c.status) << c.room;
    EXPECT_EQ(fit.Internal, c.internal) << c.room;
  }
}

TEST(QueryLog, RowSpansAreCachedByIdAndBounded) {
  QueryLogState st;
  // Both token sets must stay alive and apart through the test, since the cache tells them apart
  // by address.
  theme::Tokens light = theme::Light(), dark = theme::Dark();
  LogEntry failed = entry(7, "select nope", querylog::EntryStatus::Error);
  // Two lines, of which only the first may appear in the row.
  failed.Error = "column \"nope\" does not exist\nLINE 1: select nope";
  auto text = [](const std::vector<platform::Span>& spans) {
    std::string out;
    for (const auto& s : spans) out += s.Text;
    return out;
  };
  EXPECT_EQ(text(rowSpans(st, light, failed, 10)), "select nope — column \"nope\" does not exist");
  // Comparing addresses shows that the second call returns the stored spans and does not build
  // equal ones again.
  const auto* first = &rowSpans(st, light, failed, 10);
  EXPECT_EQ(first, &rowSpans(st, light, failed, 10)) << "made once per id";
  rowSpans(st, dark, failed, 10);
  EXPECT_EQ(st.rowSpans.size(), 1u) << "other tokens start afresh";
  // With 10 listed rows the cache is emptied when it holds more than 4 * 10 + 256 = 296 entries.
  // That check comes before the insert, so it can reach 297, which is the + 1 in the limit below.
  for (int64_t i = 0; i < 300; i++) rowSpans(st, dark, entry(100 + i, "select 1"), 10);
  EXPECT_LE(st.rowSpans.size(), size_t(4 * 10 + 256 + 1));
}

// The props point at members of the driver and the build callback captures this, so a driver must
// stay where it was constructed. The tools are drawn before the log, so an export chosen in them
// can be reported in the same frame.
struct LogDriver {
  Driver d;
  QueryLogState st;
  std::vector<LogEntry> entries;
  QueryLogProps p;
  std::optional<querylog::Source> source;
  std::optional<querylog::EntryStatus> status;
  std::string text;
  bool internal = false;
  std::vector<QueryLogResult> results;
  LogDriver() {
    d.size = {1200, 400};
    p.Connection = "prod";
    p.Entries = &entries;
    p.Source = &source;
    p.Status = &status;
    p.Internal = &internal;
    p.Text = &text;
    p.Embedded = true;
    d.build = [this](platform::Frame& f) {
      auto root = f.Column().Grow();
      auto tools = f.Row();
      QueryLogTools(f, tools, st, p);
      root.Add(tools);
      results.push_back(QueryLog(f, root, st, p));
      return root;
    };
  }
  template <typename Pred>
  bool reported(Pred pred) {
    for (const auto& r : results)
      if (pred(r)) return true;
    return false;
  }
};

// More is due once the last visible row is within 50 of the end. For 30 entries the limit is 30 -
// 50 = -20, which holds at any scroll position; for 500 it is 450, far below what a window of this
// height shows from the top.
TEST(QueryLog, AsksForMoreNearTheEnd) {
  for (auto [n, every] : {std::pair{30, true}, std::pair{500, false}}) {
    LogDriver l;
    // The IDs run from n down to 1, so they are distinct and the newest entry comes first.
    for (int i = 0; i < n; i++) l.entries.push_back(entry(n - i, "select " + std::to_string(i)));
    l.p.More = true;
    l.p.Version = 1;
    l.d.Run();
    l.d.Run();
    l.results.clear();
    l.d.Run();
    EXPECT_EQ(l.results.back().More, every) << n;
  }
  // For an empty list the limit would be -50 and would hold too, so only the check for entries
  // keeps the request back.
  LogDriver empty;
  empty.p.More = true;
  empty.d.Run();
  EXPECT_FALSE(empty.results.back().More) << "no more request without entries";
}

TEST(QueryLog, TableMenuDetailsAndExport) {
  LogDriver l;
  LogEntry failed = entry(2, "select nope", querylog::EntryStatus::Error);
  failed.Error = "no such column";
  failed.Args = {"a", "b"};
  l.entries = {failed, entry(1, "select 1")};
  l.p.Version = 1;
  l.d.Run();
  l.d.Run();
  EXPECT_NE(l.d.Find("Database", Role::ColumnHeader), nullptr);
  // The details of the failed entry: parameters and error.
  l.d.Click("select nope", Role::GridRow);
  l.d.Key(Key::Enter);
  l.d.Run();
  EXPECT_NE(l.d.Find("Entry details"), nullptr);
  EXPECT_EQ(l.d.Find("Database", Role::ColumnHeader), nullptr);
  // The second of the two Args given above; its mark shows that the list numbers parameters from
  // 1.
  EXPECT_NE(l.d.Find("$2"), nullptr);
  EXPECT_NE(l.d.Find("Error"), nullptr);
  l.results.clear();
  l.d.Click("Open in query tab");
  EXPECT_TRUE(l.reported([](const QueryLogResult& r) { return r.Open == std::vector<int>{0}; }));
  l.d.Click("Close details");
  EXPECT_NE(l.d.Find("Database", Role::ColumnHeader), nullptr);
  // Export as JSON Lines: once, then nothing.
  l.d.Click("Export");
  // Cleared after the menu is open and before the choice, so the count below covers just the
  // frames from the choice on.
  l.results.clear();
  l.d.Click("Export as JSONL…");
  int exports = 0;
  for (const auto& r : l.results) exports += r.Export == LogExport::JSONLines;
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(l.results.back().Export, LogExport::None);
  // Embedded: no title and no hide button.
  EXPECT_EQ(l.d.Find("Hide query log"), nullptr);
  l.p.Embedded = false;
  l.d.Run();
  EXPECT_NE(l.d.Find("Hide query log"), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::panes
