// The navigation chrome in a real window on a virtual display: the rail
// with its hover card, the tab strip, the schema tree with its compact
// status line, the full status line, banners, the ask bar, the connection
// test card and the command palette, driven through the accessibility
// record, with screenshots in both themes (chrome_*.png in the build
// folder).

#include <gtest/gtest.h>

#include "ui/kit/connlist.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/kit/palette.h"
#include "ui/kit/rail.h"
#include "ui/kit/schematree.h"
#include "ui/kit/status.h"
#include "ui/kit/tabbar.h"
#include "ui/kit/tabstrip.h"
#include "ui/kit/tunnelguide.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Align;
using platform::Key;
using platform::Mods;
using platform::Role;

// Callable that the window test runs to build a frame. It holds the state of the whole page:
// widgets report what was pressed through return values or pointers into these fields, and the
// tests read the result from g. Init must run before the lists have content.
struct Chrome {
  // Points at the fixture's clock and is null until SetUp assigns it. Init dereferences it without
  // a check.
  std::chrono::steady_clock::time_point* now = nullptr;
  // Rail.
  std::vector<RailConnection> conns;
  std::string active = "shop";
  // Tabs.
  std::vector<Tab> tabs;
  // An index into tabs, not a tab ID: picking "customers", whose ID is 3, leaves 2 here.
  int tab = 1;
  // Tree.
  SchemaTreeState tree;
  std::vector<SchemaGroup> groups;
  // Palette.
  PaletteState palette;
  // Index into the palette's Scopes: 0 is All, 1 Tables, 2 Actions. Entries compares against these
  // numbers, so the order of the names there must not change alone.
  int scope = 0;
  // IDs pile up here rather than replacing each other, so a test can also prove that a later step
  // chose nothing.
  std::vector<std::string> chosen;
  bool structure = false;
  // Status.
  bool closed = false, copied = false, toggled = false;
  // Counters rather than flags, so the tests can tell one press from a press that was handled
  // twice.
  int reconnects = 0, loadMore = 0;

  void Init() {
    RailConnection shop{"shop", "Shop", Engine::PostgreSQL, "shop", "production", false, {}, "shop"};
    // Shares the last field, "shop", with the entry above, which puts both behind one group chip.
    // The test picks this one as "Shop audit" and expects its ID in active.
    RailConnection audit{"shop/audit", "Shop", Engine::PostgreSQL, "audit", "production", true, {}, "shop"};
    RailConnection inv{"inv", "Inventory", Engine::MySQL, "stock", "staging", false, {}, ""};
    // The rail test finds this chip by a label with "3 pending changes, 1 open transaction", so
    // Changes and Tx have to agree with that text. The start time is taken from the fixture's
    // clock, 75 s back.
    inv.Pending = {.Changes = 3, .Tables = {"items", "bins"}, .More = 2, .Tx = 1, .TxSince = *now - 75s};
    RailConnection local{"local", "Scratch", Engine::SQLite, "", "local", true, {}, ""};
    local.Pending.Tx = 2;
    conns = {shop, audit, inv, local};
    tabs = {{.ID = 1, .Title = "orders", .Kind = TabKind::Table, .Pinned = true},
            {.ID = 2, .Title = "Monthly revenue", .Kind = TabKind::Query, .Dirty = true},
            {.ID = 3, .Title = "customers", .Preview = true, .Staged = true},
            {.ID = 4, .Title = "refresh_totals()", .Kind = TabKind::Function, .Running = true},
            {.ID = 5, .Title = "Ask about churn", .Kind = TabKind::Assistant}};
    // "orders" stands both here and under Tables, with the same count and the same final flag, so
    // the two entries must be changed together.
    SchemaGroup pinned{"Pinned", {{"orders", ItemKind::Table, "1.2M", 1200000, true}}, true};
    SchemaGroup tablesG{"Tables", {}, false};
    for (auto [n, r] : std::vector<std::pair<std::string, int64_t>>{
             {"customers", 48200}, {"order_items", 3400000}, {"orders", 1200000}, {"products", 912},
             {"shipments", 860000}, {"suppliers", 61}}) {
      // Builds the short label from the count. 3400000 / 100000 is 34 in whole numbers, / 10.0
      // gives 3.4, to_string gives "3.400000" and the first three characters plus "M" make "3.4M".
      // 48200 becomes "48k" and 912 stays "912". Three characters are enough because these counts
      // stay below ten million.
      tablesG.Items.push_back({n, ItemKind::Table, r >= 1000000 ? std::to_string(r / 100000 / 10.0).substr(0, 3) + "M"
                                                   : r >= 1000 ? std::to_string(r / 1000) + "k" : std::to_string(r),
                              r, n == "orders"});
    }
    // A view has no row count to show, so its label is empty and its number is -1, which can't be
    // mistaken for an empty table's 0.
    SchemaGroup views{"Views", {{"active_customers", ItemKind::View, "", -1}}, false};
    SchemaGroup funcs{"Functions", {{"refresh_totals()", ItemKind::Function, "plpgsql"}}, false};
    groups = {pinned, tablesG, views, funcs};
  }

  // Rebuilds the palette's list from scratch on each call, filtered first by scope and then by the
  // query. The order above is kept without ranking, so "ord" gives orders at 0 and order_items at
  // 1, the positions the key test counts on.
  std::vector<PaletteItem> Entries() {
    std::vector<PaletteItem> all = {
        {"t:orders", "Tables", "orders", {}, "table", "", false, "public", {}},
        {"t:order_items", "Tables", "order_items", {}, "table", "", false, "public", {}},
        {"t:customers", "Tables", "customers", {}, "table", "", false, "public", {}},
        {"c:shop", "Connections", "Shop", {}, "db", "production", true, "", {}},
        {"a:run", "Actions", "Run query", {}, "play", "", false, "", {"Ctrl", "\u21b5"}},
        {"a:new", "Actions", "New query tab", {}, "query", "", false, "", {"Ctrl", "T"}},
    };
    std::vector<PaletteItem> out;
    std::string q = palette.Query;
    for (auto& it : all) {
      if (scope == 1 && it.Group != "Tables") continue;
      if (scope == 2 && it.Group != "Actions") continue;
      // A plain subsequence match that marks the letters it used.
      size_t k = 0;
      std::vector<int> pos;
      // Greedy scan: each query letter takes the first fitting place after the previous one. "oi"
      // on "order_items" marks 0 and 6. An empty query never enters the loop, so the entry passes
      // with nothing marked.
      for (size_t i = 0; i < it.Name.size() && k < q.size(); i++) {
        if (std::tolower(it.Name[i]) == std::tolower(q[k])) {
          pos.push_back(int(i));
          k++;
        }
      }
      // Letters left over mean the name ran out before the query did, so the entry is dropped.
      if (k < q.size()) continue;
      it.Matched = pos;
      out.push_back(it);
    }
    return out;
  }

  // Builds one frame. State is passed to a widget first and its answer stored afterwards, so a
  // pick in the rail, for example, shows in the rail on the next call.
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    // Checked ahead of the Palette call at the end, so the palette can appear in the same frame as
    // the key press.
    if (f.Shortcut(platform::KeyChar('k'), Mods::Ctrl)) palette.Show("");
    auto root = f.Column().Background(tk.Milk);
    auto top = f.Row().Height(54).Padding(10, 0, 10, 0).Background(tk.Rail).Shrink(0);
    auto r = ConnectionRail(f, top, conns, active);
    if (!r.Pick.empty()) active = r.Pick;
    root.Add(top);
    auto body = f.Row().Grow().AlignItems(Align::Stretch).MinHeight(0);
    // Sorts the groups in place before they go into tp. SchemaTree can switch SortByRows through
    // &tree further down, and the new order then appears on the next call.
    SortSchemaGroups(groups, tree.SortByRows);
    ConnectionLineProps sub;
    sub.Transport = {"SSH", TransportState::Up, 3ms, ""};
    sub.Env = "production";
    sub.ReadOnly = true;
    sub.LocalPort = "127.0.0.1:54321";
    sub.Copied = &copied;
    SchemaTreeProps tp;
    tp.Database = "shop";
    tp.Schema = "public";
    tp.Schemas = {"public", "billing"};
    tp.Databases = {"shop", "audit"};
    tp.Groups = groups;
    tp.Active = "orders";
    tp.ReadOnly = "This connection is read-only, so its structure can't be changed.";
    // The tree gets a pointer to a local, so sub has to stay alive until SchemaTree has returned.
    tp.Line = &sub;
    SchemaTree(f, body, &tree, tp);
    auto main = f.Column().Grow().MinWidth(0);
    TabStrip(f, main, tabs, &tab);
    ConnectionLineProps line;
    line.Transport = {"SSH", TransportState::Up, 3ms, ""};
    line.Server = "PostgreSQL 15.4";
    line.Env = "production";
    line.ReadOnly = true;
    line.Tx = 1;
    line.Close = "Disconnect";
    line.Closed = &closed;
    line.PortAction = "Close the local port";
    line.PortToggled = &toggled;
    main.Add(ConnectionLine(f, line));
    auto pane = f.Column().Padding(16).Gap(12).Grow().MinHeight(0);
    // True only for the frame in which the button is pressed, so one press adds one.
    if (Banner(f, pane, BannerDanger, "The connection dropped: keepalive timed out after 30 s.", "Reconnect")) {
      reconnects++;
    }
    Banner(f, pane, BannerInfo, "Showing the first 500 rows; the rest load as you scroll.", "");
    Banner(f, pane, BannerQuiet, "This connection is read-only.", "Dismiss");
    auto [more, stop] = AskBar(f, pane, "Paused at 10,000 rows", "The query has more rows. Load them too?",
                               "Load more", "Stop here");
    if (more) loadMore++;
    (void)stop;
    // These three cover Connecting, Failed and Down; the two lines built earlier are both Up.
    std::vector<ConnectionLineProps> lines(3);
    lines[0].Transport = {"Tailscale", TransportState::Connecting, {}, ""};
    lines[1].Transport = {"zidizud", TransportState::Failed, {}, "relay refused the ticket"};
    lines[2].Transport = {"Direct", TransportState::Down, {}, ""};
    auto stack = f.Column().Radius(8).Border(1, tk.Line).Clip();
    for (size_t i = 0; i < lines.size(); i++) {
      // The loop builds the same widget three times, so each pass gets a scope number of its own,
      // 100 to 102. The variable hides the member scope inside the loop: assigning to it here
      // would not switch the palette's scope.
      auto scope = f.Scope(uint64_t(i) + 100);
      lines[i].Env = i == 0 ? "dev" : "staging";
      lines[i].Tx = 1;
      stack.Add(ConnectionLine(f, lines[i]));
    }
    pane.Add(stack);
    // One hop list with all four states used here: passed steps, the one that failed, and later
    // ones skipped or still pending.
    pane.Add(ConnectionTest(f, {{"Resolve db.internal", "10.0.4.12", 2ms, HopState::Passed},
                                {"SSH to bastion.example.com", "", 41ms, HopState::Passed},
                                {"TLS handshake", "certificate signed by unknown authority", 0ns, HopState::Failed},
                                {"Sign in as app", "", 0ns, HopState::Skipped},
                                {"Run SELECT 1", "", 0ns, HopState::Pending}})
                     .Width(460));
    main.Add(pane);
    body.Add(main);
    root.Add(body);

    PaletteProps pp;
    pp.Label = "Quick open";
    pp.Placeholder = "Search tables, tabs, connections and actions";
    pp.Scopes = {"All", "Tables", "Actions"};
    pp.Scope = scope;
    // Filtered with the query as it stood before Palette handles this frame's input, so newly
    // typed letters narrow the list on the next call.
    pp.Items = Entries();
    pp.Empty = "Nothing matches.";
    pp.Hints = {{{"\u2191", "\u2193"}, "move"}, {{"\u21b5"}, "open"}, {{"Ctrl", "\u21b5"}, "structure"},
                {{"tab"}, "scope"}};
    auto res = Palette(f, palette, pp);
    // A negative value means no switch was asked for. The palette only reports the wish; the
    // caller owns the scope and filters by it.
    if (res.Scope >= 0) {
      scope = res.Scope;
      // Sets the same text again because the entries under the highlight have changed. The key
      // test relies on the highlight being back at the top after a switch.
      palette.SetQuery(palette.Query);
    }
    if (res.Chosen >= 0) {
      // Chosen indexes the list that was handed over, so it must be looked up in pp.Items. Calling
      // Entries again could give a different list, since scope or query may just have changed.
      chosen.push_back(pp.Items[size_t(res.Chosen)].ID);
      structure = res.Structure;
      // A choice closes the palette here, in the caller. Escape has no branch in this function;
      // the test expects the dialog to vanish all the same, so that is left to Palette.
      palette.Open = false;
    }
    return root;
  }
};

class ChromeWindowTest : public testing::GalleryWindowTest<Chrome> {
 protected:
  // The order matters: Init reads the clock through now, and the window should open on filled
  // lists.
  void SetUp() override {
    g.now = &now;
    g.Init();
    Open("chrome", 1180, 720);
  }
};

// One continuous session: the steps share a window, so the picked connection, sort order and
// filter of earlier steps still hold in later ones.
TEST_F(ChromeWindowTest, RailTabsTreeAndStatus) {
  Shot("main");
  // The hover card opens after the pointer rests 450 ms on the chip.
  const std::string inv = "Inventory, staging, 3 pending changes, 1 open transaction";
  // Built from the connection's name, environment and pending work, so a change to the Inventory
  // entry in Init needs a change here too.
  Hover(inv, Role::Button);
  EXPECT_EQ(win->Find("Pending work on Inventory"), nullptr);
  // Just past the delay. The check before it proves that the card does not open at once.
  Wait(460ms);
  ASSERT_NE(win->Find("Pending work on Inventory"), nullptr);
  Shot("hover_card");
  Press("Go to connection", Role::Button);
  EXPECT_EQ(g.active, "inv");
  EXPECT_EQ(win->Find("Pending work on Inventory"), nullptr);
  // Group chip: a database item picks its member.
  Press("Shop audit", Role::Button);
  EXPECT_EQ(g.active, "shop/audit");
  // Tabs: a click picks; the tree's row opens; the sort menu switches.
  Press("customers", Role::Tab);
  // The role in the press matters, because "customers" is also a row in the schema tree.
  EXPECT_EQ(g.tab, 2);
  Press("Sort and show", Role::Button);
  Press("Sort by row count", Role::MenuItem);
  EXPECT_TRUE(g.tree.SortByRows);
  Press("Filter tables", Role::TextField);
  Type("ord");
  EXPECT_EQ(g.tree.Filter, "ord");
  // "suppliers" does not contain "ord". A failure stops the test here, before a screenshot of an
  // unfiltered tree is taken.
  ASSERT_EQ(win->Find("suppliers", Role::TreeItem), nullptr);
  Shot("filtered");
  // Status line presses.
  Press("Close the local port", Role::Button);
  EXPECT_TRUE(g.toggled);
  Press("Reconnect", Role::Button);
  EXPECT_EQ(g.reconnects, 1);
  Press("Load more", Role::Button);
  EXPECT_EQ(g.loadMore, 1);
}

// Runs the palette by keyboard alone, from opening through scope switches and a choice to
// dismissal. The expected positions follow from the order of the list in Entries.
TEST_F(ChromeWindowTest, PaletteDrivenByKeys) {
  Key(platform::KeyChar('k'), Mods::Ctrl);
  ASSERT_NE(win->Find("Quick open", Role::Dialog), nullptr);
  const auto* field = win->Find("Quick open", Role::TextField);
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->Focused);
  Shot("palette");
  Type("ord");
  EXPECT_EQ(g.palette.Query, "ord");
  // Down moves the highlight inside the field's key handler; the field
  // keeps its text and the caret.
  Key(Key::Down);
  // "ord" leaves two entries, so one step down from orders at 0 reaches order_items at 1.
  EXPECT_EQ(g.palette.Selected, 1);
  const auto* sel = win->Find("order_items", Role::ListItem);
  ASSERT_NE(sel, nullptr);
  EXPECT_TRUE(sel->Selected);
  // Looks the field up again instead of using the earlier pointer, which dates from before the
  // typing.
  EXPECT_EQ(win->Find("Quick open", Role::TextField)->Value, "ord");
  Shot("palette_typed");
  // Tab switches the scope (the caller searches again), the focus stays.
  Key(Key::Tab);
  EXPECT_EQ(g.scope, 1);
  EXPECT_TRUE(win->Find("Quick open", Role::TextField)->Focused);
  EXPECT_TRUE(win->Find("Tables", Role::Button)->Selected);
  // Goes back from Tables to All, so the choice below is made from the unrestricted scope, with
  // "ord" still in the field.
  Key(Key::Tab, Mods::Shift);
  EXPECT_EQ(g.scope, 0);
  // Ctrl+Enter chooses the structure of the highlighted entry.
  Key(Key::Down);
  Key(Key::Enter, Mods::Ctrl);
  // Must be an ASSERT: the next line reads element 0, which would not exist if nothing had been
  // chosen.
  ASSERT_EQ(g.chosen.size(), 1u);
  EXPECT_EQ(g.chosen[0], "t:order_items");
  EXPECT_TRUE(g.structure);
  EXPECT_EQ(win->Find("Quick open", Role::Dialog), nullptr);
  // Again, then Escape dismisses; nothing more is chosen.
  Key(platform::KeyChar('k'), Mods::Ctrl);
  Type("zzz");
  // No entry has a z in its name, so Entries returns an empty list and the Empty text is shown
  // instead.
  ASSERT_NE(win->Find("Nothing matches.", Role::Status), nullptr);
  Shot("palette_empty");
  Key(Key::Escape);
  EXPECT_EQ(win->Find("Quick open", Role::Dialog), nullptr);
  EXPECT_EQ(g.chosen.size(), 1u);
}


// The connection picker's pieces and a table tab's bars.
struct Picker {
  ConnectionListState list;
  std::vector<ConnectionItem> items = {
      {"1", "Billing", "Production", "production", "db1.internal/billing", "SSH", "db1 billing app"},
      {"2", "Orders", "Production", "production", "db1.internal/orders", "PostgreSQL", "db1 orders app"},
      {"3", "Reporting replica", "Production", "staging", "replica.internal/analytics", "Tailscale", ""},
      {"4", "Scratch", "", "local", "~/data/scratch.db", "SQLite", ""},
      {"5", "Feature flags", "Dev", "dev", "localhost/flags", "MariaDB", ""},
  };
  // Holds a connection's ID, not its position or name: clicking Billing sets it to "1".
  std::string selected = "2";
  std::string opened;
  bool guideOpen = true;
  std::string copied;
  // The flag means descending; the test presses the chip and expects it to turn false.
  std::vector<SortKey> sort = {{"created_at", true}};
  int changes = 3;
  bool committed = false, assistant = true, debug = false;

  // Builds one frame in the same way as Chrome does: the widgets get the current fields and their
  // answers are written back for the next call.
  Element operator()(Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().AlignItems(Align::Stretch).Background(tk.Milk);
    auto side = f.Column().Width(280).Shrink(0).Background(tk.Chrome);
    auto r = ConnectionList(f, side, &list, items, selected, nullptr, nullptr, "", "");
    if (!r.Pick.empty()) selected = r.Pick;
    if (!r.Open.empty()) opened = r.Open;
    root.Add(side);
    auto main = f.Column().Grow().MinWidth(0).Padding(16).Gap(12);
    auto bar = f.Row().Gap(8).Height(40).Padding(8, 0, 8, 0).Background(tk.Chrome).Radius(6);
    auto where = KeywordButton(f, "WHERE");
    bar.Add(where);
    auto [changed, next] = SortChips(f, bar, sort, {{"id", false}}, {"id", "customer_id", "total", "created_at"});
    // SortChips hands back a new list rather than editing the one it was given, so it is taken
    // over only when something changed.
    if (changed) sort = next;
    bar.Add(f.Spacer());
    auto c = ChangesButton(f, bar, changes, false, false);
    // Only ever set, never cleared, so the test can still read it many frames after the press. The
    // count of changes stays at 3.
    if (c.Commit) committed = true;
    auto a = PanelToggle(f, "sparkle", "Assistant", assistant);
    // The toggle has already been built with the old value at this point, so the new state is
    // drawn on the next call.
    if (a.Clicked()) assistant = !assistant;
    auto d = PanelToggleMarked(f, "terminal", "Debug pane", debug, true);
    if (d.Clicked()) debug = !debug;
    bar.Add({a, d});
    main.Add(bar);
    auto prodBar = f.Row().Gap(8).Padding(8, 0, 8, 0);
    for (int i = 0; i < 2; i++) {
      // Separate scopes, 1 and 2, for two buttons made by the same call. Their results are
      // dropped, so only the button in the bar above can set committed.
      auto scope = f.Scope(uint64_t(i + 1));
      ChangesButton(f, prodBar, i == 0 ? 12 : 0, i == 0, false);
    }
    main.Add(prodBar);
    main.Add(Disclosure(f, "How the SSH tunnel works", &guideOpen));
    // Tested after Disclosure has had the pointer, so a press it handles during that call already
    // decides whether the panel is built.
    if (guideOpen) {
      // The sample path starts at a hop without a link; the other four carry one, and together
      // they use the Stream, WireGuard and Plain kinds.
      std::vector<TunnelZone> zones = {
          {"This machine", {{"Bexlune", "127.0.0.1:54321", "SSH client"}}},
          {"Bastion", {{"bastion", "bastion.example.com:22", "", false, false, {"SSH", "key: id_ed25519", TunnelLinkKind::Stream}},
                       {"jump-2", "10.0.1.4:22", "", false, false, {"SSH", "", TunnelLinkKind::Stream}}}},
          {"Private network", {{"Tailscale app", "100.64.0.7", "", true, false, {"WireGuard", "direct or relayed", TunnelLinkKind::WireGuard}},
                               {"shop", "10.0.4.12:5432", "", false, true, {"TCP", "", TunnelLinkKind::Plain}}}},
      };
      std::vector<TunnelFact> facts = {
          {"Server", "The host and port as the bastion sees them, not as this machine does."},
          {"Sign-in", "Your SSH agent's keys first, then the key file, then a password."},
          {"Keepalive", "Every 15 s; the tunnel reconnects by itself after a drop."}};
      std::vector<TunnelCommand> cmds = {{"On the bastion, check that it can reach the database:",
                                          "nc -vz 10.0.4.12 5432"}};
      auto got = TunnelGuidePanel(f, main, zones, facts, cmds,
                                  "The bastion's host key changed since you last connected. Check it before you go on.");
      // The text is empty when nothing was copied. Without this guard the next frame would wipe
      // the value before the test could read it.
      if (!got.empty()) copied = got;
    }
    root.Add(main);
    return root;
  }
};

class PickerWindowTest : public testing::GalleryWindowTest<Picker> {
 protected:
  // Needs no setup call, as the fields have default values. It opens under the same "chrome" name
  // as the other fixture, so screenshot names should differ between the two.
  void SetUp() override { Open("chrome", 1180, 720); }
};

TEST_F(PickerWindowTest, ListGuideAndTabBar) {
  Idle();
  Shot("picker");
  Press("Billing", Role::ListItem);
  EXPECT_EQ(g.selected, "1");
  Press("Search connections", Role::TextField);
  // Fits "Reporting replica" but nothing in the Billing entry, so the two lookups below prove both
  // sides of the filter.
  Type("replica");
  EXPECT_EQ(win->Find("Billing", Role::ListItem), nullptr);
  ASSERT_NE(win->Find("Reporting replica", Role::ListItem), nullptr);
  // Adds to the text already in the field, which is why the message quotes "replicazz".
  Type("zz");
  ASSERT_NE(win->Find("No connection matches \u201creplicazz\u201d."), nullptr);
  Shot("picker_nomatch");
  Press("Copy nc -vz 10.0.4.12 5432", Role::Button);
  EXPECT_EQ(g.copied, "nc -vz 10.0.4.12 5432");
  // The chip's label includes the column and direction, so this press works only while the sort is
  // still descending.
  Press("Sorted by created_at, descending: reverse", Role::Button);
  EXPECT_EQ(g.sort, (std::vector<SortKey>{{"created_at", false}}));
  Press("More actions on the changes", Role::Button);
  Shot("changes_menu");
  Press("Commit without review", Role::MenuItem);
  EXPECT_TRUE(g.committed);
  // The panel starts open, so this one press closes it. The copy button lives inside it and has to
  // be pressed before this step.
  Press("How the SSH tunnel works", Role::Button);
  EXPECT_FALSE(g.guideOpen);
}

}  // namespace
}  // namespace bexlune::ui::kit
