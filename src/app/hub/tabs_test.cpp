/*
 * Exercises the editor's record of its last edit, the list of tabs on a connection, and what of
 * both reaches the saved workspace. Most tab tests drive the app through its public calls and
 * compare the whole list as one string, in which brackets mark the active tab, "?" a preview and
 * "*" a pinned one. That way a single comparison covers order, flags and active index. The last
 * tests close the app and open its database again, to see which text was really written before,
 * during and after a cancelled quit.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/workspace/workspace.h"
#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "app/connecting/connecting.h"
#include "app/runs/kept.h"
#include "app/runs/runs.h"
#include "store/test_helpers.h"

namespace bexlune::app {
namespace {

using testutil::AppFixture;

// Profiles made here differ in ID alone unless a test passes env, so p1 and p2 share name and
// database and can be mixed up only if code ignores the ID.
conn::Profile profile(std::string id, std::string env = "") {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = "Shop";
  p.Engine = conn::EnginePostgres;
  p.Database = "shop";
  p.Env = env;
  return p;
}

using testutil::tabs;

// Members are initialised in the order they are declared, so f has to come first: oc and app are
// both taken from it.
struct Tabs : ::testing::Test {
  AppFixture f;
  std::shared_ptr<OpenConn> oc = f.app->AddIdle(profile("p1"));
  App& app = *f.app;
  // Each name opens as a permanent tab and becomes active, so the last one is active afterwards.
  void open(std::initializer_list<const char*> names) {
    for (const char* n : names) app.OpenTable("s", n);
  }
};

// SetText tells what it changed as the bytes between what the old and the
// new text start and end with, the same way round for a repeated byte.
TEST(EditorStateEdit, TheChangedBytes) {
  // Long equal runs on both sides show that an edit is found in the middle: after 1000 equal
  // bytes, "x" against "yz" is one byte removed and two added at 1000.
  const std::string big(1000, 'a');
  struct Case {
    std::string before, after;
    int64_t from, removed, added;
  } cases[] = {
      {"", "select 1", 0, 0, 8},
      {"select 1", "select 12", 8, 0, 1},
      {"select 1", "select ", 7, 1, 0},
      {"select 1", "xselect 1", 0, 0, 1},
      {"abc", "abc", 3, 0, 0},
      {"aaaa", "aaa", 3, 1, 0},
      {"select 1", "update 2", 0, 8, 8},
      {big + "x" + big, big + "yz" + big, 1000, 1, 2},
      {big + big, big + "q" + big, 1000, 0, 1},
      {"abc", "", 0, 3, 0},
  };
  // The common start is measured before the common end. For "aaaa" to "aaa" the start takes three
  // bytes and leaves nothing for the end, so the edit is one byte removed at 3, not at 0.
  for (const Case& c : cases) {
    EditorState ed;
    ed.SetText(c.before);
    ed.SetText(c.after);
    EXPECT_EQ(ed.Text, c.after);
    EXPECT_EQ(ed.LastEdit.Version, ed.Version);
    EXPECT_EQ(ed.LastEdit.From, c.from) << c.before << " → " << c.after;
    EXPECT_EQ(ed.LastEdit.Removed, c.removed) << c.before << " → " << c.after;
    EXPECT_EQ(ed.LastEdit.Added, c.added) << c.before << " → " << c.after;
  }
}

// A span replaced in place (an editor's keystroke) is as SetText of the
// text so edited: the text, the version, the span as the edit, marks gone
// and the selection kept inside; a span outside the text changes nothing.
TEST(EditorStateEdit, ASpanReplacedInPlace) {
  struct Case {
    std::string before;
    int64_t from, removed;
    std::string text, after;  // after empty with ok false: refused
    bool ok = true;
  } cases[] = {
      {"select 1", 8, 0, "2", "select 12"},
      {"select 1", 0, 0, "-- a\n", "-- a\nselect 1"},
      {"select 1\nfrom t", 6, 4, "", "selectrom t"},
      {"select 1", 0, 8, "", ""},
      {"a \u4e2d b", 2, 3, "\U0001F600", "a \U0001F600 b"},
      {"select 1", 9, 0, "x", "", false},
      {"select 1", 4, 5, "", "", false},
      {"select 1", -1, 0, "x", "", false},
  };
  // Position 8 is valid in the eight bytes of "select 1" and appends. Position 9 is past the end,
  // and removing 5 bytes from 4 would reach 9, so both are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " at " + std::to_string(c.from));
    EditorState ed;
    ed.SetText(c.before);
    // The selection runs to the very end, so an edit that shortens the text would leave it hanging
    // outside unless Replace pulls it in.
    ed.Select(3, int64_t(c.before.size()));
    // Gives the edit something to clear, and a refused edit something to leave alone.
    ed.AddMark(ed.Version, {0, 1, "an error"});
    uint64_t v = ed.Version;
    EXPECT_EQ(ed.Replace(c.from, c.removed, c.text), c.ok);
    if (!c.ok) {
      EXPECT_EQ(ed.Text, c.before);
      EXPECT_EQ(ed.Version, v);
      EXPECT_EQ(ed.Marks.size(), 1u);
      continue;
    }
    EXPECT_EQ(ed.Text, c.after);
    EXPECT_EQ(ed.Version, v + 1);
    EXPECT_EQ(ed.LastEdit.Version, ed.Version);
    EXPECT_EQ(ed.LastEdit.From, c.from);
    EXPECT_EQ(ed.LastEdit.Removed, c.removed);
    // Positions and lengths are bytes, not characters: the emoji adds 4 where the character it
    // replaces took 3.
    EXPECT_EQ(ed.LastEdit.Added, int64_t(c.text.size()));
    EXPECT_TRUE(ed.Marks.empty());
    EXPECT_LE(ed.SelEnd, int64_t(ed.Text.size()));
    EXPECT_EQ(*ed.Shared(), ed.Text) << "the shared copy follows";
  }
}

TEST_F(Tabs, PreviewTakesThePlaceOfTheLastPreview) {
  open({"X"});
  app.OpenTablePreview("s", "A");
  EXPECT_EQ(tabs(*oc), "X [A?]");
  int id = oc->Tabs[1]->ID;
  app.OpenTablePreview("s", "B");
  EXPECT_EQ(tabs(*oc), "X [B?]");
  // The preview is replaced by a new tab, not pointed at another table, so work named by the old
  // ID cannot reach B.
  EXPECT_NE(oc->Tabs[1]->ID, id);
  app.SetActiveTab(0);
  app.OpenTablePreview("s", "B");  // already open: activated
  EXPECT_EQ(tabs(*oc), "X [B?]");
  app.OpenTable("s", "B");  // makes the preview permanent
  EXPECT_EQ(tabs(*oc), "X [B]");
  app.OpenTable("s", "B");
  EXPECT_EQ(tabs(*oc), "X [B]");
  // Pinning the first tab leaves the order as it is and B active. The preview of X then has to
  // find the pinned tab instead of adding a second one.
  app.SetTabPinned(0, true);
  app.OpenTablePreview("s", "X");  // a pinned tab of that table: no preview
  EXPECT_EQ(tabs(*oc), "[X*] B");
}

TEST_F(Tabs, Closing) {
  open({"A", "B", "C"});
  app.SetActiveTab(1);
  // The active tab in the middle goes, and its left neighbour A takes over.
  app.CloseTab(1);
  EXPECT_EQ(tabs(*oc), "[A] C");

  // Clearing the list directly leaves Active at its old value; the first tab opened next sets it
  // again.
  oc->Tabs.clear();
  open({"A", "B", "C"});
  app.SetActiveTab(1);
  // The active index drops from 1 to 0, which is still B.
  app.CloseTab(0);
  EXPECT_EQ(tabs(*oc), "[B] C");

  oc->Tabs.clear();
  open({"A", "B", "C"});
  app.SetActiveTab(0);
  // There is no left neighbour at 0, so the index stays and now means B.
  app.CloseTab(0);
  EXPECT_EQ(tabs(*oc), "[B] C");
  app.CloseTab(1);  // after the active one: nothing moves
  EXPECT_EQ(tabs(*oc), "[B]");
  app.CloseActiveTab();
  EXPECT_EQ(tabs(*oc), "");
  EXPECT_EQ(oc->Active, -1);
  // With no tabs left, an index past the end and the active index -1 must both be ignored.
  app.CloseTab(5);  // out of range
  app.CloseActiveTab();

  open({"A", "B", "C"});
  app.CloseTab(2);  // the active last tab
  EXPECT_EQ(tabs(*oc), "A [B]");
}

// A close names its tab by connection and ID: it closes that tab and no
// other, wherever the user has gone since, and nothing once it is gone.
TEST_F(Tabs, ClosingByIDTouchesOnlyThatTab) {
  // p1 ends up in the background with A2 active, while p2 is on screen with B2 active.
  open({"A1", "A2"});
  auto other = app.AddIdle(profile("p2"));
  ASSERT_TRUE(app.Activate("p2"));
  open({"B1", "B2"});
  // The IDs are noted now because the cases close tabs, after which the indexes no longer mean the
  // same tabs.
  const int a1 = oc->Tabs[0]->ID, a2 = oc->Tabs[1]->ID, b1 = other->Tabs[0]->ID;
  struct Case {
    const char* what;
    std::string conn;
    int tab;
    bool closes;
    const char* a;
    const char* b;
  } cases[] = {
      {"the active tab of a connection no longer active", "p1", a2, true, "[A1]", "B1 [B2]"},
      {"that tab again: gone already", "p1", a2, false, "[A1]", "B1 [B2]"},
      {"a tab of the other connection, named with this one", "p2", a1, false, "[A1]", "B1 [B2]"},
      {"a tab of the active connection, not the active one", "p2", b1, true, "[A1]", "[B2]"},
      {"no tab", "p2", 0, false, "[A1]", "[B2]"},
      {"a connection that is not there", "p9", a1, false, "[A1]", "[B2]"},
  };
  // The cases build on each other: each expects the lists as the earlier ones left them. The
  // active connection must stay p2 throughout, even when a tab of p1 is closed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app.CloseTabOf(c.conn, c.tab), c.closes);
    EXPECT_EQ(tabs(*oc), c.a);
    EXPECT_EQ(tabs(*other), c.b);
    EXPECT_EQ(app.ActiveKey(), "p2");
  }
}

TEST_F(Tabs, CloseOthersAndToTheRight) {
  open({"P", "A", "B", "C"});
  app.SetTabPinned(0, true);
  app.SetActiveTab(1);
  // Index 2 is B. The active tab A is closed, so B becomes active, while P survives because it is
  // pinned.
  app.CloseOtherTabs(2);
  EXPECT_EQ(tabs(*oc), "P* [B]");

  oc->Tabs.clear();
  open({"P", "A", "B", "C"});
  app.SetTabPinned(0, true);
  app.SetActiveTab(1);
  // P is left of the anchor and stays for that reason as well as for its pin; B and C go.
  app.CloseTabsToRight(1);
  EXPECT_EQ(tabs(*oc), "P* [A]");
  app.CloseTabsToRight(1);  // nothing to close
  EXPECT_EQ(tabs(*oc), "P* [A]");
}

TEST_F(Tabs, Pinning) {
  open({"A", "B", "C", "D"});
  // C leaves index 2 and, with no other pinned tab, goes to the front. D was active at 3 and still
  // is.
  app.SetTabPinned(2, true);
  EXPECT_EQ(tabs(*oc), "C* A B [D]");
  app.SetTabPinned(3, true);
  EXPECT_EQ(tabs(*oc), "C* [D*] A B");
  // Without C one pinned tab is left, so C goes in at 1, right behind D.
  app.SetTabPinned(0, false);
  EXPECT_EQ(tabs(*oc), "[D*] C A B");
  app.SetTabPinned(0, true);  // unchanged flag: nothing
  EXPECT_EQ(tabs(*oc), "[D*] C A B");
  app.OpenTablePreview("s", "E");
  // The preview E was added at index 4; once pinned it moves to 1, behind D, and stays active.
  app.SetTabPinned(4, true);  // pinning clears the preview
  EXPECT_EQ(tabs(*oc), "D* [E*] C A B");
}

TEST_F(Tabs, NextWrapsBothWays) {
  open({"A", "B", "C"});
  app.SetActiveTab(0);
  app.NextTab(-1);
  EXPECT_EQ(tabs(*oc), "A B [C]");
  app.NextTab(1);
  EXPECT_EQ(tabs(*oc), "[A] B C");
  // No active tab counts as the place before the first, so one step forward lands on 0.
  oc->Active = -1;
  app.NextTab(1);
  EXPECT_EQ(tabs(*oc), "[A] B C");
}

TEST_F(Tabs, QueryTabsAndTheirNumbers) {
  oc->queries = 3;  // as a restore of three query tabs leaves it
  app.NewQueryTab();
  app.OpenAssistantTab();
  app.Diagnostics().OpenQueryText("select 42");
  EXPECT_EQ(tabs(*oc), "Query 4 Assistant [Query 5]");
  app.OpenAssistantTab();
  EXPECT_EQ(tabs(*oc), "Query 4 [Assistant] Query 5");
  auto q = oc->Tabs[2];
  EXPECT_EQ(q->Editor.Text, "select 42");
  // Twelve bytes at two hex digits each.
  EXPECT_EQ(q->key.size(), 24u);
  EXPECT_EQ(q->key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(q->key, oc->Tabs[0]->key);
  EXPECT_TRUE(app::Runs::Of(*q).resultLoaded);
  EXPECT_LT(oc->Tabs[0]->ID, q->ID);
  app.SetActiveTab(2);
  app.ReloadTab();  // a query tab: nothing
  // Nothing is running in the tab, so there is nothing to stop and the answer is false.
  EXPECT_FALSE(app.CancelActive());
}

TEST_F(Tabs, TheSnapshotHoldsWhatARestartNeeds) {
  app.Diagnostics().OpenQueryText("select 1");
  app.OpenTablePreview("s", "T");
  app::Connecting::Of(*oc).chosen = "other_db";
  auto fn = std::make_shared<Tab>();
  fn->ID = app.tabID();
  fn->Kind = TabFunction;
  fn->fn = {"s", "f", "a int", "int", true};
  fn->pinned = true;
  // Added straight to the list, so it is not moved to the front as SetTabPinned would do, and the
  // preview at index 1 stays active.
  oc->Tabs.push_back(fn);
  auto second = app.AddIdle(profile("p2"), "db2", "shop");
  WorkspaceSnapshot s = app.Workspace().snapshot();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0].Active);
  EXPECT_EQ(s[0].Chosen, "other_db");
  EXPECT_EQ(s[0].ActiveTab, 1);
  ASSERT_EQ(s[0].Tabs.size(), 3u);
  EXPECT_EQ(s[0].Tabs[0].Tab.Kind, "query");
  EXPECT_EQ(s[0].Tabs[0].Tab.Title, "Query 1");
  EXPECT_EQ(*s[0].Tabs[0].Text, "select 1");
  EXPECT_EQ(s[0].Tabs[0].Tab.ID, oc->Tabs[0]->key);
  EXPECT_EQ(s[0].Tabs[1].Tab.Kind, "table");
  EXPECT_TRUE(s[0].Tabs[1].Tab.Preview);
  EXPECT_EQ(s[0].Tabs[1].Tab.Mode, "data");
  // Comparing the whole record also shows that fields not named here keep their defaults.
  store::WorkspaceTab want{.Kind = "function", .Schema = "s", .Table = "f", .Args = "a int", .Pinned = true};
  EXPECT_EQ(s[0].Tabs[2].Tab, want);
  EXPECT_FALSE(s[1].Active);
  EXPECT_EQ(s[1].Database, "db2");
  EXPECT_EQ(s[1].ActiveTab, -1);
  EXPECT_TRUE(s[1].Tabs.empty());

  // The text is shared, not copied, until it changes.
  WorkspaceSnapshot again = app.Workspace().snapshot();
  // Compares the addresses, not the characters: both snapshots must hold the very same string.
  EXPECT_EQ(again[0].Tabs[0].Text.get(), s[0].Tabs[0].Text.get());
  oc->Tabs[0]->Editor.SetText("select 2");
  app.EditorChanged(oc->Tabs[0]);
  EXPECT_EQ(oc->Tabs[0]->savedText, oc->Tabs[0]->Editor.Version);
  EXPECT_EQ(*app.Workspace().snapshot()[0].Tabs[0].Text, "select 2");
  // The older snapshot keeps its text after the edit, so a save still using it cannot see the text
  // change underneath.
  EXPECT_EQ(*s[0].Tabs[0].Text, "select 1");
  (void)second;
}

std::string savedText(const std::string& dir) {
  auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
  EXPECT_TRUE(st);
  auto ws = st->Workspace(Context::Background());
  EXPECT_TRUE(ws);
  std::string out = ws && !ws->empty() && !ws->at(0).Tabs.empty() ? ws->at(0).Tabs[0].Text : "<none>";
  (void)st->Close();  // clean-up: the test has its outcome already
  return out;
}

TEST(Workspace, QuittingStopsSnapshots) {
  AppFixture f;
  store::testutil::AddProfile(f.app->Store(), "p1");
  auto oc = f.app->AddIdle(profile("p1"));
  f.app->Diagnostics().OpenQueryText("select 'before quit'");
  // The text from before the quit has been handed over already. From here on EditorChanged may
  // still be called, but its edit must not replace that snapshot.
  f.app->Workspace().BeginQuit();
  EXPECT_TRUE(f.app->Workspace().Quitting());
  oc->Tabs[0]->Editor.SetText("select 'after quit'");
  f.app->EditorChanged(oc->Tabs[0]);  // not handed over while quitting
  // Close has to succeed before the file is read, since it leaves the last snapshot in the
  // database.
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_EQ(savedText(f.dir.Path()), "select 'before quit'");
}

TEST(Workspace, CloseWithoutBeginQuitSavesTheLastSnapshot) {
  AppFixture f;
  store::testutil::AddProfile(f.app->Store(), "p1");
  auto oc = f.app->AddIdle(profile("p1"));
  f.app->Diagnostics().OpenQueryText("select 1");
  f.app->Workspace().BeginQuit();
  // If the quit state were not lifted here, the typed text below would be lost and "select 1"
  // would be read back.
  f.app->Workspace().CancelQuit();  // a cancelled quit saves again
  oc->Tabs[0]->Editor.SetText("select 'typed'");
  f.app->EditorChanged(oc->Tabs[0]);
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_EQ(savedText(f.dir.Path()), "select 'typed'");
}

}  // namespace
}  // namespace bexlune::app
