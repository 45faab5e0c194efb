// The navigation chrome's logic without a window: rail runs and labels,
// the hover card's timing on an injected clock, tab marks and scrolling,
// the schema tree's rows, pins and menus, the status line's texts, and the
// palette's keys, scopes and matched spans.

#include <gtest/gtest.h>

#include "ui/kit/connlist.h"
#include "ui/kit/kit_testing.h"
#include "ui/kit/names.h"
#include "ui/kit/palette.h"
#include "ui/kit/rail.h"
#include "ui/kit/results.h"
#include "ui/kit/schematree.h"
#include "ui/kit/status.h"
#include "ui/kit/tabbar.h"
#include "ui/kit/tabstrip.h"
#include "ui/kit/tunnelguide.h"
#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Key;
using platform::Mods;
using platform::Role;
using testing::Driver;

// ---- rail ----

RailConnection conn(std::string id, std::string group, bool down = false) {
  // Each connection is a production one named "Sales", so tests differ only in id, group and the
  // down flag; a test that looks chips up by name sets other names afterwards.
  RailConnection c;
  c.ID = std::move(id);
  c.Name = "Sales";
  c.Group = std::move(group);
  c.Down = down;
  c.Env = "production";
  return c;
}

// A run is a half-open pair of indices, first and one past the last. Only neighbours join: A, B, A
// gives three runs. An empty group name joins nothing, so two ungrouped connections stay two runs.
TEST(RailTest, RunsFollowNeighboursWithTheSameGroup) {
  struct Case {
    std::vector<std::string> groups;
    std::vector<std::pair<size_t, size_t>> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{"A", "A", "B"}, {{0, 2}, {2, 3}}},
      {{"A", "B", "A"}, {{0, 1}, {1, 2}, {2, 3}}},
      {{"", ""}, {{0, 1}, {1, 2}}},
      {{"A", "A", "A"}, {{0, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<RailConnection> cs;
    for (size_t i = 0; i < c.groups.size(); i++) cs.push_back(conn(std::to_string(i), c.groups[i]));
    EXPECT_EQ(railRuns(cs), c.want);
  }
}

// The description joins name, database, engine and environment with middle dots and drops an empty
// database. The spoken label has neither database nor engine, writes the environment in lower case
// and adds the pending work.
TEST(RailTest, DescriptionsAndSpokenLabels) {
  RailConnection c = conn("s", "");
  c.Database = "orders";
  EXPECT_EQ(railDescription(c), "Sales \u00b7 orders \u00b7 PostgreSQL \u00b7 Production");
  c.Database.clear();
  EXPECT_EQ(railDescription(c), "Sales \u00b7 PostgreSQL \u00b7 Production");
  // Names that would reorder the tip are drawn by the names' rule.
  RailConnection spoof = c;
  // U+202E reverses the text after it and the database begins with a Hebrew letter. The expected
  // string applies ShownName to each part by itself, so that neither can reorder the separators or
  // the parts after it.
  spoof.Name = "atk5\u202Eshop";
  spoof.Database = "\u05d0db";
  EXPECT_EQ(railDescription(spoof), ShownName(spoof.Name) + " \u00b7 " + ShownName(spoof.Database) +
                                        " \u00b7 PostgreSQL \u00b7 Production");
  c.Pending.Changes = 3;
  c.Pending.Tx = 1;
  EXPECT_EQ(railSpoken(c), "Sales, production, 3 pending changes, 1 open transaction");
}

TEST(RailTest, PendingWordsAndTables) {
  struct Case {
    int changes;
    // In these cases 0 stands for no transaction, 1 for an open one and 2 for a failed one.
    TxNote tx;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {1, 0, {"1 pending change"}},
      {3, 1, {"3 pending changes", "1 open transaction"}},
      {0, 2, {"1 failed transaction"}},
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    RailPending p{.Changes = c.changes, .Tx = c.tx};
    EXPECT_EQ(p.words(), c.want);
    // Any must agree with words: true exactly when there is something to say.
    EXPECT_EQ(p.Any(), !c.want.empty());
  }
  RailPending p;
  p.Tables = {"users", "orders", "items"};
  EXPECT_EQ(tablesIn(p), "users, orders, items");
  p.Tables = {"users", "orders"};
  // More counts tables beyond the listed ones, so the text ends in "and 2 more" and the last comma
  // gives way to "and".
  p.More = 2;
  EXPECT_EQ(tablesIn(p), "users, orders and 2 more");
  // More is still 2 here. With no table named the text is empty all the same, not a bare "2 more".
  p.Tables.clear();
  EXPECT_EQ(tablesIn(p), "");
}

// Below an hour the form is MM:SS; from an hour on it is H:MM:SS with the hour unpadded: 3725 s is
// 1 h, 2 min and 5 s. A negative span, as from a start time ahead of the clock, shows as zero.
TEST(RailTest, ClockTurnsOverAtAnHour) {
  EXPECT_EQ(clock(59s), "00:59");
  EXPECT_EQ(clock(75s), "01:15");
  EXPECT_EQ(clock(3725s), "1:02:05");
  EXPECT_EQ(clock(-5s), "00:00");
}

// Feeds the card's state machine given times, with no frame or window involved. The steps share
// one railHover, so their order matters.
TEST(RailTest, HoverCardTiming) {
  using TP = std::chrono::steady_clock::time_point;
  TP t0 = TP{} + 100s;
  struct Step {
    std::chrono::milliseconds at;
    bool over;
    bool onCard;
    bool open;
    // How long until the state could change by time alone, which is when the next step is due; 0
    // when there is nothing to wait for. After 449 ms of the 450 ms rest, 1 ms remains.
    std::chrono::milliseconds wait;
  };
  // Rest 449 ms: closed; at 450: open. Leave, come back within 200 ms:
  // still open; leave for 200 ms: closed.
  const Step steps[] = {
      {0ms, true, false, false, 450ms},    {449ms, true, false, false, 1ms},
      {450ms, true, false, true, 0ms},     {600ms, false, false, true, 200ms},
      {750ms, false, true, true, 0ms},     {800ms, true, false, true, 0ms},
      {900ms, false, false, true, 200ms},  {1100ms, false, false, false, 0ms},
  };
  railHover h;
  for (const auto& s : steps) {
    // Being on the card is a field and not an argument, so it has to be set before the step. At
    // 750 ms the pointer is off the chip but on the card, which keeps the card open and ends the
    // 200 ms countdown begun at 600 ms.
    h.onCard = s.onCard;
    auto wait = h.step(t0 + s.at, s.over);
    EXPECT_EQ(h.open, s.open) << s.at.count();
    EXPECT_EQ(wait, s.wait) << s.at.count();
  }
  // A dismissed card does not come back until the pointer has left.
  h.dismiss();
  // While dismissed, resting on the chip asks for no wait either, so no frames are requested for a
  // card that will not open.
  EXPECT_EQ(h.step(t0 + 2s, true), 0ms);
  EXPECT_EQ(h.step(t0 + 3s, true), 0ms);
  EXPECT_FALSE(h.open);
  // One step with the pointer away lifts the dismissal. The rest then starts from nothing at 5 s,
  // and the card opens a full 450 ms later.
  h.step(t0 + 4s, false);
  h.step(t0 + 5s, true);
  h.step(t0 + 5s + 450ms, true);
  EXPECT_TRUE(h.open);
}

// Walks through a rail with one group of two databases, the first of them down, and one single
// connection with pending changes.
TEST(RailTest, GroupsPickAndMenus) {
  // Text is measured and drawn in the interface fonts, so the tests that build real chrome
  // register them first.
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {900, 300};
  std::vector<RailConnection> cs = {conn("p", "p", true), conn("p/archive", "p", true), conn("q", "")};
  cs[0].Database = "main";
  cs[1].Database = "archive";
  cs[2].Name = "Inventory";
  cs[2].Pending.Changes = 2;
  std::string active;
  RailResult last;
  d.build = [&](Frame& f) {
    auto root = f.Column().Padding(10).AlignItems(platform::Align::Start);
    last = ConnectionRail(f, root, cs, active);
    return root;
  };
  d.Run();
  d.Run();
  // The two neighbours in group "p" become one group element whose label counts its databases; the
  // single connection is a plain button.
  ASSERT_NE(d.Find("Sales, 2 databases", Role::Group), nullptr);
  ASSERT_NE(d.Find("Inventory, production, 2 pending changes", Role::Button), nullptr);
  ASSERT_NE(d.Find("Open a connection", Role::Button), nullptr);
  // The name of a group with no active member picks its first member.
  d.Click("Sales", Role::Button);
  EXPECT_EQ(last.Pick, "");  // the quiet frame after the click reports nothing
  // A pick is reported in one frame only, and a click can run more frames after it, so `last` may
  // already be empty again. This build function collects the value as it passes.
  std::string picked;
  d.build = [&](Frame& f) {
    auto root = f.Column().Padding(10).AlignItems(platform::Align::Start);
    last = ConnectionRail(f, root, cs, active);
    if (!last.Pick.empty()) picked = last.Pick;
    return root;
  };
  d.Click("Sales", Role::Button);
  EXPECT_EQ(picked, "p");
  // The build function reads `active` by reference. Once a member of the group is active, a click
  // on the group's name picks that member and not the first.
  active = "p/archive";
  d.Run();
  d.Click("Sales", Role::Button);
  EXPECT_EQ(picked, "p/archive");
  EXPECT_TRUE(d.Find("Sales archive", Role::Button)->Selected);
  // A down member's menu starts with "Reconnect"; the up chip has none.
  const auto* item = d.Find("Sales main", Role::Button);
  ASSERT_NE(item, nullptr);
  auto c = item->Bounds.Center();
  // Move, press and release are sent in one frame at the chip's centre to open its context menu;
  // the items are looked up after another frame has run.
  d.Run({platform::Event::Move(c.X, c.Y), platform::Event::Down(c.X, c.Y, 1), platform::Event::Up(c.X, c.Y, 1)});
  d.Run();
  ASSERT_NE(d.Find("Reconnect", Role::MenuItem), nullptr);
  std::string reconnect;
  // Only the build function is replaced; the driver keeps its window state, so the menu opened
  // above is still open for the click that follows.
  d.build = [&](Frame& f) {
    auto root = f.Column().Padding(10).AlignItems(platform::Align::Start);
    last = ConnectionRail(f, root, cs, active);
    if (!last.Reconnect.empty()) reconnect = last.Reconnect;
    return root;
  };
  d.Click("Reconnect", Role::MenuItem);
  EXPECT_EQ(reconnect, "p");
  const auto* inv = d.Find("Inventory, production, 2 pending changes", Role::Button);
  c = inv->Bounds.Center();
  d.Run({platform::Event::Move(c.X, c.Y), platform::Event::Down(c.X, c.Y, 1), platform::Event::Up(c.X, c.Y, 1)});
  d.Run();
  // This connection is up, so there is nothing to reconnect, but the rest of the menu is there.
  EXPECT_EQ(d.Find("Reconnect", Role::MenuItem), nullptr);
  EXPECT_NE(d.Find("Disconnect", Role::MenuItem), nullptr);
}

// Checks the fitting rule as plain arithmetic: the widths of the runs, the room, the active index
// (-1 for none) and 40 for the overflow button go in, and one flag per run comes out.
TEST(RailTest, FitKeepsWholeChipsAndTheActiveOne) {
  struct Case {
    const char* name;
    std::vector<float> widths;
    float room;
    int active;
    std::vector<bool> shown;
  };
  const std::vector<float> six(6, 130);
  // Six runs of 130 make 780, too much for 700. Four take 520, and with the button 560; a fifth
  // would bring the widths alone to 690, and the space between chips takes it past the room. With
  // the last run active, it replaces the fourth. At room 100 the active run is kept though it does
  // not fit. In the last case 130 + 300 exceeds 400, and the 100 after it is not tried.
  const Case cases[] = {
      {"no room given: all", six, 0, 0, {1, 1, 1, 1, 1, 1}},
      {"room for all", six, 842, 2, {1, 1, 1, 1, 1, 1}},
      {"leading ones beside the button", six, 700, 0, {1, 1, 1, 1, 0, 0}},
      {"the last one active", six, 700, 5, {1, 1, 1, 0, 0, 1}},
      {"none active", six, 700, -1, {1, 1, 1, 1, 0, 0}},
      {"room for the active one only", six, 100, 2, {0, 0, 1, 0, 0, 0}},
      {"a wide run stops the rest", {130, 300, 100}, 400, 0, {1, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(railFit(c.widths, c.room, c.active, 40), c.shown) << c.name;
}

// The text node of a chip's name (the chip itself carries the same label).
const platform::AccessNode* nameNode(const Driver& d, std::string_view name) {
  // The result points into d.access, so it is good only until the driver renews that record.
  for (const auto& a : d.access)
    if (a.Label == name && a.Role != Role::Button) return &a;
  return nullptr;
}

// The six connections each have a group of their own, so none of them join and the overflow works
// on single chips.
TEST(RailTest, ChipsThatDoNotFitWholeGoToTheOverflowMenu) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {1240, 200};
  std::vector<RailConnection> cs;
  for (const char* n : {"pg-orders", "pg-billing", "pg-users", "maria-shop", "lite-notes", "pg-archive"}) {
    RailConnection c = conn(n, n);
    c.Name = n;
    c.Database = "orders";
    cs.push_back(c);
  }
  cs[3].Pending.Changes = 2;
  std::string active = "pg-archive", picked;
  // Captured by reference, so the later change to 1200 takes effect in the next frame.
  float room = 640;
  d.build = [&](Frame& f) {
    auto root = f.Row().Padding(10).AlignItems(platform::Align::Start);
    auto r = ConnectionRail(f, root, cs, active, room);
    if (!r.Pick.empty()) picked = r.Pick;
    return root;
  };
  d.Run();
  d.Run();
  // Has to equal the style in which a chip draws its name; otherwise the width comparison below
  // says nothing about clipping.
  const platform::FontStyle name{.Family = theme::kInterfaceFamily, .Size = 13, .Weight = 600};
  // Three leading chips and the active last one are shown, which leaves maria-shop and lite-notes
  // for the button.
  const auto* more = d.Find("2 more connections", Role::Button);
  ASSERT_NE(more, nullptr);
  const auto* rail = d.Find("Open connections", Role::Group);
  ASSERT_NE(rail, nullptr);
  EXPECT_LE(rail->Bounds.W, room + 0.5f);
  // Shown chips read whole; the active one is among them.
  for (const char* n : {"pg-orders", "pg-billing", "pg-users", "pg-archive"}) {
    const auto* t = nameNode(d, n);
    ASSERT_NE(t, nullptr) << n;
    // A node at least as wide as its measured text has not been shortened; half a pixel allows for
    // rounding.
    EXPECT_GE(t->Bounds.W + 0.5f, platform::MeasureWidth(name, n)) << n;
  }
  EXPECT_TRUE(d.Find("pg-archive", Role::Button)->Selected);
  EXPECT_EQ(d.Find("maria-shop", Role::Button), nullptr);
  // The hidden ones are picked from the button's menu, by pointer and by keys.
  d.Click("2 more connections", Role::Button);
  ASSERT_NE(d.Find("lite-notes \u00b7 orders", Role::MenuItem), nullptr);
  EXPECT_EQ(d.Find("maria-shop \u00b7 orders", Role::MenuItem)->Description, "2 pending changes")
      << "a hidden connection's pending work is told in the menu";
  d.Click("maria-shop \u00b7 orders", Role::MenuItem);
  EXPECT_EQ(picked, "maria-shop");
  // Cleared so that the earlier pick by pointer cannot satisfy the check on the pick by keys.
  picked.clear();
  d.Click("2 more connections", Role::Button);
  // The first Down highlights maria-shop, the second lite-notes, in the order of the rail.
  d.Key(Key::Down);
  d.Key(Key::Down);
  d.Key(Key::Enter);
  EXPECT_EQ(picked, "lite-notes");
  // With room for all, every chip is shown and there is no button.
  room = 1200;
  d.Run();
  EXPECT_EQ(d.Find("2 more connections", Role::Button), nullptr);
  for (const auto& c : cs) EXPECT_GE(nameNode(d, c.Name)->Bounds.W + 0.5f, platform::MeasureWidth(name, c.Name)) << c.Name;
}

// The same 450 ms rule as in the timing test above, this time through the whole rail and the
// frame's clock.
TEST(RailTest, HoverCardOpensOnTheFramesClock) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {900, 400};
  auto now = std::chrono::steady_clock::now();
  // Returns the captured variable, so time stands still until the test moves it; real time spent
  // in a frame cannot open the card early.
  d.st.Clock = [&] { return now; };
  std::vector<RailConnection> cs = {conn("a", ""), conn("b", "")};
  cs[1].Name = "Billing";
  cs[1].Pending = {.Changes = 3, .Tables = {"users", "orders"}, .More = 2, .Tx = 1, .TxSince = now - 75s};
  std::string picked;
  std::optional<std::chrono::steady_clock::time_point> redrawAt;
  d.build = [&](Frame& f) {
    auto root = f.Column().Padding(10).AlignItems(platform::Align::Start);
    auto r = ConnectionRail(f, root, cs, "a");
    if (!r.Pick.empty()) picked = r.Pick;
    return root;
  };
  d.Run();
  const auto* chip = d.Find("Billing, production, 3 pending changes, 1 open transaction", Role::Button);
  ASSERT_NE(chip, nullptr);
  auto c = chip->Bounds.Center();
  // Only moves the pointer onto the chip. The rest starts with this frame, without any press.
  d.Run({platform::Event::Move(c.X, c.Y)});
  now += 449ms;
  d.Run();
  EXPECT_EQ(d.Find("Pending work on Billing"), nullptr) << "449 ms is not yet";
  now += 1ms;
  d.Run();
  d.Run();
  ASSERT_NE(d.Find("Pending work on Billing"), nullptr) << "450 ms opens the card";
  EXPECT_NE(d.Find("Go to connection", Role::Button), nullptr);
  d.Click("Go to connection", Role::Button);
  EXPECT_EQ(picked, "b");
  EXPECT_EQ(d.Find("Pending work on Billing"), nullptr) << "the card closes and stays closed";
  // A second is longer than both the 450 ms rest and the 200 ms of grace, so a card that could
  // come back would be open by now.
  now += 1s;
  d.Run();
  EXPECT_EQ(d.Find("Pending work on Billing"), nullptr);
}

// ---- tab strip ----

TEST(TabStripTest, MarksNotesAndIcons) {
  struct Case {
    Tab tab;
    std::string_view icon;
    int trailing;
    std::string tip, desc;
  };
  const std::string preview = "Preview: the next table you click replaces this tab. Double-click to keep it.";
  const std::string staged = "Changes staged on this table, not in the database yet.";
  // The number is the state that wins at the tab's end: running (0) before dirty (1) before pinned
  // (2), and 3 when none of them holds. The second case is dirty and pinned and gives 1. The
  // tooltip leaves out "Pinned."; the description puts it first. A kind with no icon of its own,
  // such as TabKind(9), falls back to "table".
  const Case cases[] = {
      {{.Kind = TabKind::Query, .Dirty = true, .Running = true}, "query", 0, "", ""},
      {{.Kind = TabKind::Function, .Dirty = true, .Pinned = true}, "func", 1, "", "Pinned."},
      {{.Kind = TabKind::Assistant, .Pinned = true}, "sparkle", 2, "", "Pinned."},
      {{.Structure = true}, "columns", 3, "", ""},
      {{.Preview = true, .Staged = true}, "table", 3, preview + " " + staged, preview + " " + staged},
      {{.Preview = true, .Pinned = true, .Staged = true}, "table", 2, preview + " " + staged,
       "Pinned. " + preview + " " + staged},
      {{.Kind = TabKind(9)}, "table", 3, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tabIcon(c.tab), c.icon);
    EXPECT_EQ(tabTrailing(c.tab), c.trailing);
    EXPECT_EQ(tabTooltip(c.tab), c.tip);
    EXPECT_EQ(tabDescription(c.tab), c.desc);
  }
}

// A run that waits for the user (paused at its row limit) shows its
// spinners standing still and asks for no frame; a run at work turns them
// at the spinner's steps.
TEST(TabStripTest, APausedRunsSpinnersAskForNoFrames) {
  ASSERT_TRUE(theme::RegisterFonts());
  struct Case {
    bool running, paused;
    std::optional<std::chrono::milliseconds> next;
  };
  for (Case c : {Case{true, false, 75ms}, Case{true, true, std::nullopt}, Case{false, false, std::nullopt}}) {
    // Frame is built directly, without the Driver, because the test reads the redraw request from
    // the frame itself.
    platform::WindowState st;
    // The clock stands at 9000 ms, which is ten whole turns of 900 ms and also a whole number of
    // 75 ms steps, so the next step is due a full 75 ms later.
    st.Clock = [] { return std::chrono::steady_clock::time_point(9000ms); };
    Frame f(st, {}, {800, 200}, {});
    auto root = f.Column();
    std::vector<Tab> tabs = {{.ID = 1, .Title = "query 1", .Kind = TabKind::Query, .Running = c.running,
                              .Paused = c.paused}};
    int active = 0;
    TabStrip(f, root, tabs, &active);
    std::vector<ResultTab> results = {{.N = 1,
                                       .Head = "SELECT",
                                       .Meta = "10,000 rows",
                                       .State = c.running ? StatementState::Running : StatementState::Done,
                                       .Paused = c.paused}};
    int shown = 0;
    // Tab strip and result tabs share the frame, and one turning spinner in either would request a
    // redraw. The cases without a request therefore hold for both.
    ResultTabs(f, root, results, &shown, "", false, false);
    // The request is read only after Finish has closed the frame.
    f.Finish(root);
    if (c.next) {
      ASSERT_TRUE(f.RedrawAt()) << c.paused;
      // 75 ms is one of twelve steps in a 900 ms turn; the spinner asks for the next step, not for
      // a redraw at once.
      EXPECT_EQ(*f.RedrawAt() - f.Now(), *c.next);
    } else {
      EXPECT_FALSE(f.RedrawAt()) << c.running << c.paused;
    }
  }
}

// The remembered tab lives in `local` and passes from step to step, so each expectation depends on
// the steps before it.
TEST(TabStripTest, ScrollsIntoViewOncePerSwitch) {
  std::vector<Tab> tabs = {{.ID = 1}, {.ID = 2}, {.ID = 3}};
  struct Step {
    int active;
    bool scroll;
    bool set;
  };
  // Index 2 scrolls when it is first active and not when it stays. Index -1 clears the memory, and
  // index 1 then scrolls, as nothing is remembered and it is not the first tab.
  const Step steps[] = {
      {0, false, true},   // opens on the first tab: no scroll
      {2, true, true},    // switched
      {2, false, true},   // stays
      {-1, false, false}, // out of the list: no active tab
      {1, true, true},    // nothing remembered and above 0
  };
  tabStripLocal local;
  for (const auto& s : steps) {
    EXPECT_EQ(tabScrolls(local, tabs, s.active), s.scroll) << s.active;
    EXPECT_EQ(local.set, s.set);
  }
  // Another tab at the same index scrolls.
  tabs[1].ID = 7;
  // The index is still 1 but the remembered id was 2 and is now 7: the comparison is by tab id, so
  // a tab that takes another's place scrolls into view.
  EXPECT_TRUE(tabScrolls(local, tabs, 1));
}

TEST(TabStripTest, MenusAndButtons) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {800, 200};
  std::vector<Tab> tabs = {{.ID = 1, .Title = "orders"}, {.ID = 2, .Title = "users", .Pinned = true},
                           {.ID = 3, .Title = "items", .Pinned = true}};
  // Out of range on purpose: the strip writes the corrected index back through the pointer in the
  // first frame.
  int active = 5;
  TabStripResult last;
  // Close, Unpin and New are reported in a single frame, so every frame's result is kept and
  // searched after the click.
  std::vector<TabStripResult> seen;
  d.build = [&](Frame& f) {
    auto root = f.Column();
    last = TabStrip(f, root, tabs, &active);
    seen.push_back(last);
    return root;
  };
  d.Run();
  EXPECT_EQ(active, 2) << "clamped to the last tab";
  d.Click("Close orders", Role::Button);
  // The report carries the tab's index and not its ID: "orders" has ID 1 and index 0.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto& r) { return r.Close == 0; }));
  seen.clear();
  d.Click("Unpin users", Role::Button);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto& r) { return r.Unpin == 1; }));
  d.Click("New query tab", Role::Button);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto& r) { return r.New; }));
  // The first tab's menu: both others are pinned.
  const auto* tab = d.Find("orders", Role::Tab);
  auto c = tab->Bounds.Center();
  d.Run({platform::Event::Move(c.X, c.Y), platform::Event::Down(c.X, c.Y, 1), platform::Event::Up(c.X, c.Y, 1)});
  d.Run();
  ASSERT_NE(d.Find("Pin tab", Role::MenuItem), nullptr);
  // Pinned tabs are spared by both bulk items. As the two others are pinned, nothing is left to
  // close and both items are disabled, while closing the tab itself stays possible.
  EXPECT_TRUE(d.Find("Close others", Role::MenuItem)->Disabled);
  EXPECT_TRUE(d.Find("Close tabs to the right", Role::MenuItem)->Disabled);
  EXPECT_FALSE(d.Find("Close tab", Role::MenuItem)->Disabled);
  // Closes the menu first, so that the next click reaches the tab.
  d.Key(Key::Escape);
  d.Click("orders", Role::Tab);
  EXPECT_EQ(active, 0);
}

// ---- schema tree ----

SchemaGroup tables(std::vector<std::pair<std::string, int64_t>> items) {
  // Makes a "Tables" group from names and row counts. Each count is stored twice: as the text
  // shown beside the item, and as the number that sorting uses.
  SchemaGroup g{"Tables", {}, false};
  for (auto& [n, r] : items) g.Items.push_back({n, ItemKind::Table, std::to_string(r), r, false});
  return g;
}

// A title holding line breaks, tabs or control characters is drawn on one
// line with them visible (a preview tab's too); the tab's label keeps it.
TEST(TabStripTest, TitlesDrawnOnOneLine) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {800, 200};
  // A line feed becomes a visible return arrow, and so does the pair \r\n, as one arrow; a tab
  // becomes a space and the control character \x01 the replacement character.
  std::vector<Tab> tabs = {{.ID = 1, .Title = "order\nlines\tEU"},
                           {.ID = 2, .Title = "user\r\nnotes\x01", .Preview = true}};
  int active = 0;
  d.build = [&](Frame& f) {
    auto root = f.Column();
    TabStrip(f, root, tabs, &active);
    return root;
  };
  d.Run();
  d.Run();
  // The accessible label keeps the title unchanged, so the tab is found by its raw text.
  EXPECT_NE(d.Find("order\nlines\tEU", Role::Tab), nullptr);
  // Drawn by the names' rule: isolated, as they hold characters outside ASCII.
  for (const char* shown : {"order\u21b5lines EU", "user\u21b5notes\ufffd"}) {
    const auto* t = d.Find(ShownName(shown), Role::Text);
    ASSERT_NE(t, nullptr) << shown;
    // The height is what shows that the text did not wrap or break onto a second line.
    EXPECT_LT(t->Bounds.H, 24) << shown << ": one line";
  }
}

TEST(SchemaTreeTest, FilterHidesGroupsWithoutMatches) {
  // "Functions" has no items, which tells the two cases apart: without a filter its heading is
  // shown, with one it goes, since nothing in it matches.
  std::vector<SchemaGroup> groups = {tables({{"orders", 1}, {"Order_items", 2}, {"users", 3}}),
                                     {"Views", {{"active_users", ItemKind::View}}, false},
                                     {"Functions", {}, false}};
  struct Case {
    std::string filter;
    std::vector<std::string> want;  // "#" marks a heading
  };
  // The filter is trimmed and ignores case: "  Ord  " finds both "orders" and "Order_items". The
  // text may stand anywhere in a name, as "user" in "active_users" does.
  const Case cases[] = {
      {"", {"#Tables", "orders", "Order_items", "users", "#Views", "active_users", "#Functions"}},
      {"  Ord  ", {"#Tables", "orders", "Order_items"}},
      {"user", {"#Tables", "users", "#Views", "active_users"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    std::vector<schemaRow> rows;
    schemaRows(rows, groups, c.filter);
    std::vector<std::string> got;
    // A heading row is named through its group index; `item` is read only for the other rows.
    for (const auto& r : rows) got.push_back(r.head ? "#" + groups[size_t(r.group)].Label : r.item->Name);
    EXPECT_EQ(got, c.want) << c.filter;
  }
}

TEST(SchemaTreeTest, FilterOverTenThousandItems) {
  std::vector<SchemaGroup> groups = {{"Tables", {}, false}, {"Views", {}, false}};
  for (int i = 0; i < 10'000; i++) {
    // Even numbers go to Tables and odd ones to Views, 5,000 each. Every fifth is an "Order_"
    // item; these 2,000 split evenly, as multiples of ten are even and the other multiples of five
    // are odd.
    groups[size_t(i % 2)].Items.push_back({(i % 5 == 0 ? "Order_" : "item_") + std::to_string(i), ItemKind::Table});
  }
  struct Case {
    std::string filter;
    size_t rows;
  };
  const Case cases[] = {
      {"", 10'002},            // both headings and every item
      {"ORDER_", 2'002},        // 2,000 items in both groups, case ignored
      {"item_9999", 2},         // the one view and its heading
      // Tables hold Order_10, 100 to 190 and 1000 to 1990 by tens; views the
      // same from 15 by tens: 111 a group and its heading.
      {"order_1", 2 * (1 + 111)},
  };
  // The rows are built afresh for each filter, so a count cannot include rows of the case before.
  for (const auto& c : cases) {
    std::vector<schemaRow> rows;
    schemaRows(rows, groups, c.filter);
    EXPECT_EQ(rows.size(), c.rows) << c.filter;
  }
}

TEST(SchemaTreeTest, SortByRowsIsStable) {
  std::vector<SchemaGroup> g = {tables({{"a", 1000}, {"b", 50}, {"c", 1000}})};
  // With false the groups keep the order they came in, so "b" stays second in spite of its 50
  // rows.
  SortSchemaGroups(g, false);
  EXPECT_EQ(g[0].Items[1].Name, "b");
  // With true the largest come first. "a" and "c" tie at 1000 and keep their order, so lists do
  // not shuffle between equal counts.
  SortSchemaGroups(g, true);
  EXPECT_EQ(g[0].Items[0].Name, "a");
  EXPECT_EQ(g[0].Items[1].Name, "c");
  EXPECT_EQ(g[0].Items[2].Name, "b");
}

// Two parts: the guard that drops a second pin request within 400 ms, and the menu that each kind
// of item gets.
TEST(SchemaTreeTest, PinGuardAndMenus) {
  SchemaTreeState st;
  auto t0 = std::chrono::steady_clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool accepted;
  };
  // The 400 ms run from the last accepted request. The refused one at 399 ms does not restart
  // them; if it did, the request at 400 ms would come only 1 ms later and be refused too.
  const Step steps[] = {{0ms, true}, {150ms, false}, {399ms, false}, {400ms, true}, {1000ms, true}};
  for (const auto& s : steps) EXPECT_EQ(pinAccepted(st, t0 + s.at), s.accepted) << s.at.count();

  // Flattens a menu to text so that a whole menu is compared at once: "-" for a separator, and
  // "(off)" after a disabled item.
  auto labels = [](const std::vector<platform::MenuItem>& m) {
    std::vector<std::string> out;
    for (const auto& i : m) {
      out.push_back(i.Type == platform::MenuItem::Kind::Separator ? "-" : i.Label + (i.Disabled ? "(off)" : ""));
    }
    return out;
  };
  const std::string ro = "This connection is read-only, so its structure can't be changed.";
  // On a read-only connection the changing items stay visible but disabled, and the reason follows
  // as a disabled item of its own.
  EXPECT_EQ(labels(schemaMenu({"t", ItemKind::Table}, ro)),
            (std::vector<std::string>{"Open structure", "Pin to top", "-", "Copy name", "Copy DDL", "-",
                                      "Truncate table(off)", "Drop table(off)", ro + "(off)"}));
  // An empty reason means that changes are allowed. The last initialiser is the pinned flag, which
  // turns "Pin to top" into "Unpin"; a view has no rows to truncate, so only the drop item
  // remains.
  EXPECT_EQ(labels(schemaMenu({"v", ItemKind::View, "", 0, true}, "")),
            (std::vector<std::string>{"Open structure", "Unpin", "-", "Copy name", "Copy DDL", "-", "Drop view"}));
  // A function can be neither pinned nor changed from here, so even with the read-only reason
  // given, no such item and no explanation appear.
  EXPECT_EQ(labels(schemaMenu({"f", ItemKind::Function}, ro)),
            (std::vector<std::string>{"Open definition", "-", "Copy name", "Copy DDL"}));
  // The separator appears only between two parts that are both present.
  EXPECT_EQ(schemaPath("shop", "public"), "shop / public");
  EXPECT_EQ(schemaPath("", "public"), "public");
  EXPECT_EQ(schemaPath("", ""), "");
}

TEST(SchemaTreeTest, ClicksOpenAndTheDatabaseChooser) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {300, 500};
  SchemaTreeState st;
  SchemaTreeProps p;
  p.Schema = "public";
  p.Databases = {"shop", "audit"};
  p.Groups = {tables({{"orders", 10}}), {"Functions", {{"total(int)", ItemKind::Function}}, false}};
  std::vector<SchemaResult> seen;
  d.build = [&](Frame& f) {
    auto root = f.Row();
    auto r = SchemaTree(f, root, &st, p);
    // Most frames report None; keeping only the others lets the test check that one click gives
    // exactly one report.
    if (r.Action != SchemaAction::None) seen.push_back(r);
    return root;
  };
  d.Run();
  d.Run();
  d.Click("orders", Role::TreeItem);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Action, SchemaAction::Preview);
  seen.clear();
  d.Click("total(int)", Role::TreeItem);
  EXPECT_TRUE(seen.empty()) << "a function opens only by a double click";
  // The props name no current database, so the button carries the prompt as its label and opens a
  // menu of the two in p.Databases.
  d.Click("Choose a database", Role::Button);
  d.Click("audit", Role::MenuItem);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Action, SchemaAction::OpenDatabase);
  EXPECT_EQ(seen[0].Database, "audit");
}

// ---- status line ----

TEST(StatusLineTest, SummariesAndStateTexts) {
  struct Case {
    TransportState state;
    std::string detail, server;
    TxNote tx;
    std::string summary, stateText;
  };
  // The summary names the transaction only while the transport is up: the connecting case has an
  // open one and leaves it out. An empty server is dropped with its comma. The reason for a lost
  // connection goes into the state text, not into the summary.
  const Case cases[] = {
      {TransportState::Connecting, "", "PostgreSQL 15", 1, "PostgreSQL 15, SSH, Connecting", "SSH · Connecting"},
      {TransportState::Up, "", "PostgreSQL 15", 2, "PostgreSQL 15, SSH, Up, 1 failed transaction", "SSH"},
      {TransportState::Up, "", "", 1, "SSH, Up, 1 open transaction", "SSH"},
      {TransportState::Down, "keepalive timed out", "", 0, "SSH, Down", "SSH · keepalive timed out"},
  };
  for (const auto& c : cases) {
    ConnectionLineProps p;
    p.Transport = {"SSH", c.state, {}, c.detail};
    p.Server = c.server;
    p.Tx = c.tx;
    EXPECT_EQ(lineSummary(p), c.summary);
    EXPECT_EQ(lineStateText(p.Transport), c.stateText);
  }
  // Zero means that nothing was measured and shows a dash. A time under a millisecond is not
  // rounded down to 0, and longer ones are cut to whole milliseconds: 12.7 becomes 12.
  EXPECT_EQ(hopTime({.Duration = 0ns}), "—");
  EXPECT_EQ(hopTime({.Duration = 500us}), "<1 ms");
  EXPECT_EQ(hopTime({.Duration = 12700us}), "12 ms");
}

TEST(StatusLineTest, PressesReachTheCallersFlags) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {700, 300};
  // The connection line sets its flags through pointers and they stay set. Banner and AskBar
  // instead return their presses for one frame, so their results are gathered with "or" over all
  // frames.
  bool closed = false, copied = false, toggled = false, banner = false;
  std::pair<bool, bool> ask;
  ConnectionLineProps p;
  p.Transport = {"SSH", TransportState::Up, {}, ""};
  p.Env = "staging";
  p.LocalPort = "127.0.0.1:54321";
  p.PortAction = "Close the local port";
  p.Close = "Disconnect";
  p.CloseBlocked = "Commit or roll back first";
  d.build = [&](Frame& f) {
    auto root = f.Column();
    p.Closed = &closed;
    p.Copied = &copied;
    p.PortToggled = &toggled;
    root.Add(ConnectionLine(f, p));
    banner = banner || Banner(f, root, 7, "Connection lost.", "Reconnect");
    auto a = AskBar(f, root, "Paused at 10,000 rows", "", "Load more", "Stop here");
    ask.first = ask.first || a.first;
    ask.second = ask.second || a.second;
    return root;
  };
  d.Run();
  d.Click("Copy 127.0.0.1:54321", Role::Button);
  EXPECT_TRUE(copied);
  EXPECT_FALSE(closed);
  ASSERT_NE(d.Find("Disconnect", Role::Button), nullptr);
  EXPECT_TRUE(d.Find("Disconnect", Role::Button)->Disabled);
  // The press lands on the button's own centre, so `closed` staying false is due to CloseBlocked
  // and not to a missed target.
  d.ClickAt(d.Find("Disconnect", Role::Button)->Bounds.Center());
  EXPECT_FALSE(closed) << "a blocked close does nothing";
  d.Click("Close the local port", Role::Button);
  EXPECT_TRUE(toggled);
  d.Click("Reconnect", Role::Button);
  EXPECT_TRUE(banner);
  d.Click("Stop here", Role::Button);
  // The two answers are kept apart: the first is "Load more", the second "Stop here".
  EXPECT_FALSE(ask.first);
  EXPECT_TRUE(ask.second);
}

// ---- palette ----

TEST(PaletteTest, MatchSpans) {
  // Puts brackets round the spans that carry a font weight, which is how matched characters are
  // set off.
  auto render = [](const std::vector<platform::Span>& spans) {
    std::string s;
    for (const auto& sp : spans) s += (sp.Weight ? "[" + sp.Text + "]" : sp.Text);
    return s;
  };
  struct Case {
    std::string text;
    std::vector<int> pos;
    std::string want;
  };
  // Positions 0 and 1 are neighbours and share one span. Positions have to rise: in {1, 0} the 0
  // comes too late and is passed over. A position past the end, such as 9 in a six-letter word, is
  // ignored. The é is kept whole although it takes two bytes in UTF-8.
  const Case cases[] = {
      {"orders", {0, 1, 4}, "[or]de[r]s"},
      {"orders", {1, 0}, "o[r]ders"},
      {"orders", {}, "orders"},
      {"orders", {5, 9}, "order[s]"},
      {"cafés", {3}, "caf[é]s"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(matchSpans(c.text, c.pos)), c.want) << c.text;
}

// The second number is what was left out of the list. It is mentioned only beside a plural count;
// with no result or a single one it is dropped.
TEST(PaletteTest, CountText) {
  EXPECT_EQ(countText(0, 5), "No results");
  EXPECT_EQ(countText(1, 5), "1 result");
  EXPECT_EQ(countText(40, 0), "40 results");
  EXPECT_EQ(countText(40, 12), "40 results, 12 more");
}

// Tests the key handler by itself: keys move Selected at once, but a choice or a change of scope
// is only noted in `pending`.
TEST(PaletteTest, KeysInTheField) {
  struct Case {
    int selected, n, scopes, scope;
    Key key;
    Mods mods;
    bool taken;
    int wantSelected;
    paletteKey wantPending;
  };
  // Down and Up wrap round the six rows, while the page keys stop at the ends: 3 goes to 5 or to
  // 0. The pending scope counts from 1, with 0 for none: Tab from the last of three scopes, index
  // 2, wraps to index 0 and stores 1, and Shift+Tab from -1 gives index 2, stored as 3.
  const Case cases[] = {
      {5, 6, 0, 0, Key::Down, Mods::None, true, 0, {}},
      {0, 6, 0, 0, Key::Up, Mods::None, true, 5, {}},
      {3, 6, 0, 0, Key::PageDown, Mods::None, true, 5, {}},
      {3, 6, 0, 0, Key::PageUp, Mods::None, true, 0, {}},
      {0, 0, 0, 0, Key::Down, Mods::None, true, 0, {}},
      {2, 6, 0, 0, Key::Enter, Mods::Ctrl, true, 2, {"id2", true, 0}},
      {2, 6, 0, 0, Key::Enter, Mods::None, true, 2, {"id2", false, 0}},
      {2, 6, 0, 0, Key::Enter, Mods::Shift, false, 2, {}},
      {0, 6, 3, 2, Key::Tab, Mods::None, true, 0, {"", false, 1}},
      {0, 6, 3, -1, Key::Tab, Mods::Shift, true, 0, {"", false, 3}},
      {0, 6, 0, 0, Key::Tab, Mods::None, false, 0, {}},
      {0, 6, 0, 0, Key::Home, Mods::None, false, 0, {}},
  };
  for (const auto& c : cases) {
    PaletteState st;
    // The ids and scopes are filled in by hand here because the handler works on what the state
    // holds, without seeing the props.
    for (int i = 0; i < c.n; i++) st.ids.push_back("id" + std::to_string(i));
    st.Selected = c.selected;
    st.scopes = c.scopes;
    st.scope = c.scope;
    // False hands the key back to the text field, as with Home or with Tab when there are no
    // scopes.
    EXPECT_EQ(st.key(c.key, c.mods), c.taken);
    EXPECT_EQ(st.Selected, c.wantSelected);
    EXPECT_EQ(st.pending.choose, c.wantPending.choose);
    EXPECT_EQ(st.pending.structure, c.wantPending.structure);
    EXPECT_EQ(st.pending.scope, c.wantPending.scope);
  }
}

TEST(PaletteTest, RowsHeadingsAndChoicesInTheNextFrame) {
  PaletteProps p;
  p.Label = "Quick open";
  // A heading starts wherever the group differs from the item before, so "Tables" appears twice.
  // The rows are heading, a, heading, b, heading, c and the overflow row; rowOf maps the items to
  // rows 1, 3 and 5.
  p.Items = {{"a", "Tables"}, {"b", "Tabs"}, {"c", "Tables"}};
  p.More = 2;
  PaletteState st;
  paletteRows(st, p);
  ASSERT_EQ(st.rows.size(), 7u) << "two headings for Tables, one for Tabs, the overflow row";
  EXPECT_EQ(st.rowOf, (std::vector<int>{1, 3, 5}));
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {900, 700};
  PaletteResult last;
  std::vector<PaletteResult> seen;
  for (auto& it : p.Items) it.Name = "name " + it.ID;
  d.build = [&](Frame& f) {
    last = Palette(f, st, p);
    // The choice is reported in the frame after the key press and only there, so the results of
    // all frames are kept.
    seen.push_back(last);
    return f.Column();
  };
  st.Show(">");
  d.Run();
  d.Run();
  EXPECT_TRUE(d.FocusedOn("Quick open", Role::TextField));
  d.Key(Key::Down);
  // Down has moved the selection from the first item to the second, so Enter chooses index 1; Ctrl
  // asks for its structure.
  d.Key(Key::Enter, Mods::Ctrl);
  d.Run();
  auto chosen = std::find_if(seen.begin(), seen.end(), [](auto& r) { return r.Chosen >= 0; });
  ASSERT_NE(chosen, seen.end());
  EXPECT_EQ(chosen->Chosen, 1);
  EXPECT_TRUE(chosen->Structure);
  // Escape dismisses.
  seen.clear();
  d.Key(Key::Escape);
  EXPECT_FALSE(st.Open);
  // A dismissal sets Closed and leaves Chosen negative, which sets it apart from closing after a
  // choice.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](auto& r) { return r.Closed && r.Chosen < 0; }));
}


// ---- saved-connection list ----

TEST(ConnectionListTest, SectionsAndEmptyTexts) {
  std::vector<ConnectionItem> items = {
      {"1", "Billing", "Prod", "production", "db1/billing", "PostgreSQL", "db1 billing app"},
      {"2", "Orders", "Prod", "production", "db1/orders", "SSH", "db1 orders app"},
      {"3", "Scratch", "", "local", "/tmp/s.db", "SQLite", ""},
      {"4", "Audit", "Prod", "staging", "db2/audit", "PostgreSQL", "db2 audit"},
  };
  // Flattens the sections to one list: the title with its count in brackets, then the ids of its
  // items.
  auto titles = [&](std::string_view filter, const ConnectionMatch& m = nullptr) {
    std::vector<std::string> out;
    for (const auto& s : connectionSections(items, filter, m, "Related")) {
      out.push_back(s.title + "(" + s.count + ")");
      for (size_t i : s.items) out.push_back(items[i].ID);
    }
    return out;
  };
  EXPECT_EQ(titles(""), (std::vector<std::string>{"Prod(2)", "1", "2", "No folder(1)", "3", "Prod(1)", "4"}))
      << "a folder whose items are apart forms two groups";
  // A search of spaces alone counts as no search.
  EXPECT_EQ(titles("   "), titles(""));
  EXPECT_EQ(titles(" ORDERS "), (std::vector<std::string>{"Prod(1)", "2"}));
  EXPECT_EQ(titles("sqlite"), (std::vector<std::string>{"No folder(1)", "3"}));
  // "Billing" and "Prod" would contain "gprod" if they were joined. Each field has to be searched
  // by itself.
  EXPECT_EQ(titles("gprod"), (std::vector<std::string>{})) << "no match across two fields (Billing|Prod)";
  // The word occurs only in the last field of items 1 and 2, so that field is searched as well,
  // though the row's title does not show it.
  EXPECT_EQ(titles("app"), (std::vector<std::string>{"Prod(2)", "1", "2"}));
  // The three "Prod" items come under the one given title, even item 4, which stands apart from
  // the others. The section has no count, hence the empty brackets.
  EXPECT_EQ(titles("zzz", [](const ConnectionItem& i) { return i.Folder == "Prod"; }),
            (std::vector<std::string>{"Related()", "1", "2", "4"}))
      << "a match test replaces the folders and ignores the search";
  EXPECT_EQ(connectionEmptyText("", false, false), "No saved connections yet.");
  // The quoted search is trimmed but keeps the user's capitals. Either flag, as the next two lines
  // show, makes the text empty.
  EXPECT_EQ(connectionEmptyText("  Foo ", false, false), "No connection matches \u201cFoo\u201d.");
  EXPECT_EQ(connectionEmptyText("x", false, true), "");
  EXPECT_EQ(connectionEmptyText("x", true, false), "");
}

TEST(ConnectionListTest, PicksOpensAndTheAction) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {280, 500};
  ConnectionListState st;
  std::vector<ConnectionItem> items = {{"1", "Billing", "Prod", "production", "db1/billing", "PostgreSQL", ""}};
  ConnectionAction action{"Connect to db9:5432", "postgres://app@db9/shop"};
  // Null means that no action is offered. The build function reads the pointer in each frame, so
  // setting it later makes the button appear.
  const ConnectionAction* offered = nullptr;
  ConnectionListResult seen;
  d.build = [&](Frame& f) {
    auto root = f.Column();
    auto r = ConnectionList(f, root, &st, items, "1", offered, nullptr, "", "");
    if (!r.Pick.empty()) seen.Pick = r.Pick;
    if (!r.Open.empty()) seen.Open = r.Open;
    seen.Action = seen.Action || r.Action;
    return root;
  };
  d.Run();
  EXPECT_TRUE(d.Find("Billing", Role::ListItem)->Selected);
  d.Click("Billing", Role::ListItem);
  EXPECT_EQ(seen.Pick, "1");
  // A second click on the same item counts as a double click and opens it, where the first only
  // picked it.
  d.Click("Billing", Role::ListItem);
  EXPECT_EQ(seen.Open, "1");
  // Enter in the field: nothing without an action; the action with one.
  d.Click("Search connections", Role::TextField);
  d.Key(Key::Enter);
  EXPECT_FALSE(seen.Action);
  offered = &action;
  // The button exists only once a frame has been built with the action, so one must run before the
  // click.
  d.Run();
  d.Click("Connect to db9:5432", Role::Button);
  EXPECT_TRUE(seen.Action);
}

// ---- tab bar controls ----

TEST(TabBarTest, SortChipReports) {
  std::vector<SortKey> none, fallback = {{"id", false}, {"created", true}};
  std::vector<SortKey> sort = {{"name", false}, {"id", true}};
  // With no sort set, the index refers to the fallback chips. Flipping "created" makes a sort of
  // that key alone; "id" is not carried over from the fallback.
  EXPECT_EQ(sortFlip(none, fallback, 1), (std::vector<SortKey>{{"created", false}}));
  EXPECT_EQ(sortFlip(sort, fallback, 0), (std::vector<SortKey>{{"name", true}, {"id", true}}));
  EXPECT_EQ(sortRemove({{"name", false}}, 0), none) << "the fallback chips show again";
  // A new key goes to the end, as the least significant one, and starts ascending.
  EXPECT_EQ(sortAdd(sort, "total"), (std::vector<SortKey>{{"name", false}, {"id", true}, {"total", false}}));
  // Columns already in the sort are left out and the others keep the order of the column list.
  EXPECT_EQ(sortOffers(sort, {"id", "name", "created", "total"}), (std::vector<std::string>{"created", "total"}));
  EXPECT_EQ(sortOffers(none, {"id", "created"}), (std::vector<std::string>{"id", "created"}))
      << "a column only in the fallback is offered";
  EXPECT_EQ(changesLabel(0), "No changes");
  EXPECT_EQ(changesLabel(1), "1 change");
  EXPECT_EQ(changesLabel(4), "4 changes");
}

TEST(TabBarTest, ChipsMenuAndChangesButton) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {700, 400};
  std::vector<SortKey> sort;
  std::vector<SortKey> fallback = {{"id", false}, {"created", true}};
  int count = 0;
  ChangesResult changes;
  float width = 0;
  d.build = [&](Frame& f) {
    auto root = f.Row().Padding(10).AlignItems(platform::Align::Start).Gap(10);
    // SortChips does not change the sort itself. It returns a flag and the new order, and the
    // caller has to store it for the next frame to show it.
    auto [changed, next] = SortChips(f, root, sort, fallback, {"id", "name", "created"});
    if (changed) sort = next;
    auto c = ChangesButton(f, root, count, false, false);
    changes.Review = changes.Review || c.Review;
    changes.Commit = changes.Commit || c.Commit;
    changes.Discard = changes.Discard || c.Discard;
    width = keywordWidth(f, "SORT BY");
    return root;
  };
  d.Run();
  // The seven characters of "SORT BY" each add 0.66 of letter spacing to the measured text; 23
  // more is fixed width.
  EXPECT_EQ(width, platform::MeasureWidth({.Size = 11, .Weight = 600}, "SORT BY") + 0.66f * 7 + 23);
  ASSERT_NE(d.Find("Sorted by created, descending: reverse", Role::Button), nullptr);
  EXPECT_EQ(d.Find("Stop sorting by id", Role::Button), nullptr) << "fallback chips have no x";
  // Reversing a fallback chip turns the fallback into a real sort, which from then on has chips
  // that can be removed.
  d.Click("Sorted by created, descending: reverse", Role::Button);
  EXPECT_EQ(sort, (std::vector<SortKey>{{"created", false}}));
  d.Click("SORT BY", Role::Button);
  d.Click("Add column", Role::MenuItem);
  ASSERT_EQ(d.Find("created", Role::MenuItem), nullptr) << "already in the order";
  d.Click("name", Role::MenuItem);
  EXPECT_EQ(sort, (std::vector<SortKey>{{"created", false}, {"name", false}}));
  d.Click("Stop sorting by created", Role::Button);
  EXPECT_EQ(sort, (std::vector<SortKey>{{"name", false}}));
  // No changes: both halves disabled.
  EXPECT_TRUE(d.Find("No changes staged", Role::Button)->Disabled);
  // The count is read at the next build; with one change staged both halves of the button are
  // enabled.
  count = 1;
  d.Run();
  d.Click("Review 1 change", Role::Button);
  EXPECT_TRUE(changes.Review);
  d.Click("More actions on the changes", Role::Button);
  ASSERT_NE(d.Find("Discard 1 change\u2026", Role::MenuItem), nullptr);
  d.Click("Commit without review", Role::MenuItem);
  EXPECT_TRUE(changes.Commit);
  // Commit and discard sit in the same menu, so the pick of one must not report the other as well.
  EXPECT_FALSE(changes.Discard);
}

// ---- tunnel guide ----

TEST(TunnelGuideTest, RouteLabelSkipsEmptyZones) {
  // The second zone has no nodes and leaves no trace in the label. B is reached by "SSH", which is
  // named before it; C has no such step and follows its arrow directly, with its note "D" in
  // brackets.
  std::vector<TunnelZone> zones = {
      {"This machine", {{"A"}}},
      {"", {}},
      {"Bastion", {{"B", "", "", false, false, {"SSH"}}, {"C", "", "D", false, false, {}}}},
  };
  EXPECT_EQ(routeLabel(zones), "Route map: A \u2192 SSH \u2192 B \u2192 C (D)");
  EXPECT_EQ(routeLabel({}), "Route map:");
}

TEST(TunnelGuideTest, CopyReturnsTheBareLine) {
  ASSERT_TRUE(theme::RegisterFonts());
  Driver d;
  d.size = {700, 400};
  bool open = false;
  std::string copied;
  d.build = [&](Frame& f) {
    auto root = f.Column().Padding(10).Gap(8);
    root.Add(Disclosure(f, "How the SSH tunnel works", &open));
    // The panel is built only while open, so its nodes cannot be found before the first click on
    // the disclosure.
    if (open) {
      auto c = TunnelGuidePanel(f, root, {{"", {{"This machine", "", "SSH client"}}},
                                          {"", {{"db", "10.0.0.5:5432", "", false, true, {"TCP"}}}}},
                                {}, {{"On the bastion", "sudo systemctl status sshd"}}, "");
      // The text comes back in one frame only; later frames return an empty string, which must not
      // erase it.
      if (!c.empty()) copied = c;
    }
    return root;
  };
  d.Run();
  // Expanded is optional, and an empty optional does not equal false: the closed disclosure has to
  // report that it can be expanded.
  EXPECT_EQ(d.Find("How the SSH tunnel works", Role::Button)->Expanded, false);
  d.Click("How the SSH tunnel works", Role::Button);
  EXPECT_EQ(d.Find("How the SSH tunnel works", Role::Button)->Expanded, true);
  ASSERT_NE(d.Find("Route map: This machine (SSH client) \u2192 TCP \u2192 db"), nullptr);
  d.Click("Copy sudo systemctl status sshd", Role::Button);
  // The result is the command alone, without its caption "On the bastion", ready to be put on the
  // clipboard.
  EXPECT_EQ(copied, "sudo systemctl status sshd");
}

}  // namespace
}  // namespace bexlune::ui::kit
