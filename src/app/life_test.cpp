// The workspace's life without a server: restoring the saved workspace,
// snippets, pinned tables, the diagnostics hub with the debug pane, and
// the order of Close.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_test_util.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/diagnostics/diagnostics.h"
#include "app/picker/picker.h"
#include "app/workspace/workspace.h"
#include "app/runs/runs.h"
#include "base/override.h"
#include "core/querylog/writer.h"
#include "core/transport/direct.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

using testutil::AppFixture;

// The defaults make a production Postgres profile. Tests see such a connection go to ConnHeld when
// it is woken, so no connect is tried; a test that wants a connect passes an empty env. Names
// under .invalid never resolve, so the host cannot reach a real server by accident.
conn::Profile profile(std::string id, conn::Engine engine = conn::EnginePostgres, std::string db = "shop",
                      std::string env = "production") {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = "Shop " + p.ID;
  p.Engine = engine;
  p.Host = "db.invalid";
  p.Database = std::move(db);
  p.Env = std::move(env);
  return p;
}

// For a query tab the name feeds both title and text: "Q1" gives the text select 'Q1'. For other
// kinds it becomes the table name in schema "s", even where the kind has no use for one.
store::WorkspaceTab tab(std::string kind, std::string name = "", bool pinned = false, bool preview = false) {
  store::WorkspaceTab t;
  t.Kind = std::move(kind);
  // The test reads t.Kind because kind itself was moved from on the line before.
  if (t.Kind == "query") {
    t.Title = name;
    t.Text = "select '" + name + "'";
  } else {
    t.Schema = "s";
    t.Table = name;
  }
  t.Pinned = pinned;
  t.Preview = preview;
  return t;
}

using testutil::tabs;

// called is kept apart from any, so that an answer of "nothing restored" cannot be mistaken for no
// answer at all.
struct Restored {
  bool called = false;
  bool any = false;
};

// Saves profiles and a workspace, then restores it into the fixture's App.
Restored restore(AppFixture& f, const std::vector<conn::Profile>& profiles,
                 const std::vector<store::WorkspaceConn>& ws) {
  auto ctx = Context::Background();
  EXPECT_TRUE(f.app->Store().SaveProfiles(ctx, profiles));
  auto saved = f.app->Store().SaveWorkspace(ctx, ws);
  EXPECT_TRUE(saved) << saved.error().Message();
  Restored r;
  // The completion writes into the local r, so the wait below has to come before r is returned.
  f.app->Workspace().Restore(ctx, [&](bool any) {
    r.called = true;
    r.any = any;
  });
  EXPECT_TRUE(f.Until([&] { return r.called; }));
  return r;
}

// The empty SaveErr matters as much as the false answer: a store that cannot be read also answers
// false, but leaves an error there.
TEST(Restore, AnEmptyStoreRestoresNothing) {
  AppFixture f;
  auto r = restore(f, {}, {});
  EXPECT_FALSE(r.any);
  EXPECT_TRUE(f.app->Conns().empty());
  EXPECT_FALSE(f.app->Workspace().SaveErr());
}

// Four saved records become three connections. The records are picked to hit one rule each: pinned
// tabs move to the front, SQLite has no second database, a chosen database fills an empty one, and
// bad tab kinds and indexes are tolerated.
TEST(Restore, ConnectionsAndTabsComeBackAsSaved) {
  AppFixture f;
  auto p1 = profile("p1");
  auto p2 = profile("p2", conn::EngineSQLite, "/tmp/x.db");
  auto p3 = profile("p3", conn::EnginePostgres, "");
  store::WorkspaceConn c1{.ProfileID = "p1",
                          .ActiveTab = 2,
                          .Tabs = {tab("query", "Q1"), tab("table", "T", true), tab("query", "Q2")}};
  c1.Tabs[0].ID = "kept-key";
  // A record naming a second database of a SQLite profile is dropped on restore, which is why p3
  // follows p1 directly in the list below.
  store::WorkspaceConn sqliteSecond{.ProfileID = "p2", .Database = "other"};
  store::WorkspaceConn c3{.ProfileID = "p3", .Chosen = "crm", .Active = true};
  // This record is broken on purpose. Its active index 7 lies beyond its six tabs, one tab has an
  // unknown kind, and three tabs claim to be the preview, one of them also pinned.
  store::WorkspaceConn c4{.ProfileID = "p1",
                          .Database = "db2",
                          .Active = true,
                          .ActiveTab = 7,
                          .Tabs = {tab("table", "A", false, true), tab("table", "B", true, true),
                                   tab("table", "C", false, true), tab("mystery", "M"), tab("function", "f"),
                                   tab("assistant")}};
  c4.Tabs[4].Args = "int";
  auto r = restore(f, {p1, p2, p3}, {c1, sqliteSecond, c3, c4});
  EXPECT_TRUE(r.any);
  App& app = *f.app;
  // An assertion that stops the test is needed here, since the next line indexes the list.
  ASSERT_EQ(app.Conns().size(), 3u);
  auto a = app.Conns()[0], b = app.Conns()[1], c = app.Conns()[2];
  EXPECT_EQ(a->ID(), "p1");
  EXPECT_EQ(tabs(*a), "T* Q1 [Q2]");
  // Two of the three tabs are query tabs; the table tab does not add to the count.
  EXPECT_EQ(a->queries, 2);
  // Q1 was saved first but sits at index 1, because the pinned table tab went to the front. The
  // saved ID comes back as the tab's key.
  EXPECT_EQ(a->Tabs[1]->key, "kept-key");
  EXPECT_FALSE(app::Runs::Of(*a->Tabs[1]).resultLoaded) << "found when it becomes active";
  EXPECT_EQ(a->Tabs[1]->Editor.Text, "select 'Q1'");
  EXPECT_EQ(b->ID(), "p3");
  // p3 has no database of its own, so the chosen "crm" is put into the connection's profile as
  // well as being remembered as chosen.
  EXPECT_EQ(b->Profile.Database, "crm");
  EXPECT_EQ(app::Connecting::Of(*b).chosen, "crm");
  // A connection without tabs has no active one, and -1 says so.
  EXPECT_EQ(b->Active, -1);
  // A connection to a second database is keyed by profile ID and database, so it can stand beside
  // the profile's own connection, whose key is the plain ID.
  EXPECT_EQ(c->ID(), "p1/db2");
  EXPECT_EQ(c->other, "db2");
  EXPECT_EQ(c->home, "shop");
  EXPECT_EQ(c->Profile.Database, "db2");
  // B is pinned, so it goes first and loses its preview mark. A keeps the mark and C, the next to
  // claim it, does not. The unknown kind is left out, and the index 7 falls back to the first tab.
  EXPECT_EQ(tabs(*c), "[B*] A? C f(int) Assistant");
  EXPECT_EQ(c->Tabs[3]->fn.Schema, "s");
  // The later record saved as active wins; only it is woken (held: production).
  EXPECT_EQ(app.ActiveKey(), "p1/db2");
  EXPECT_EQ(c->State, ConnHeld);
  // An idle connection has not been woken. This holds for p3 too, although its record was also
  // saved as active.
  EXPECT_EQ(a->State, ConnIdle);
  EXPECT_EQ(b->State, ConnIdle);
  // Snippets and pins come from the local store, so they load for a connection that is still idle.
  EXPECT_TRUE(f.Until([&] { return app::Workspace::Of(*a).snippetsLoaded && app::Workspace::Of(*a).pinsLoaded && app::Workspace::Of(*c).pinsLoaded; }));
}

// Each case restores into a fresh fixture. A chosen database applies where the engine has several
// databases and the profile names none; in the other cases the profile's own value stands, even an
// empty one.
TEST(Restore, WhichRecordIsActiveAndWhereAChosenDatabaseApplies) {
  struct Case {
    std::string name;
    std::vector<conn::Profile> profiles;
    std::vector<store::WorkspaceConn> ws;
    std::string active;
    std::string database;  // of the first restored connection
  };
  std::vector<Case> cases = {
      {"no record active: the first", {profile("a"), profile("b")}, {{.ProfileID = "a"}, {.ProfileID = "b"}}, "a",
       "shop"},
      {"the profile's own database wins over a chosen one",
       {profile("a")},
       {{.ProfileID = "a", .Chosen = "other"}},
       "a",
       "shop"},
      {"SQLite has no chosen database",
       {profile("a", conn::EngineSQLite, "")},
       {{.ProfileID = "a", .Chosen = "other"}},
       "a",
       ""},
      {"a chosen database for a server without one",
       {profile("a", conn::EngineMariaDB, "")},
       {{.ProfileID = "a", .Chosen = "other"}},
       "a",
       "other"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    AppFixture f;
    auto r = restore(f, tc.profiles, tc.ws);
    EXPECT_TRUE(r.any);
    EXPECT_EQ(f.app->ActiveKey(), tc.active);
    // Without this stop an empty restore would make the next line index past the end.
    ASSERT_FALSE(f.app->Conns().empty());
    EXPECT_EQ(f.app->Conns()[0]->Profile.Database, tc.database);
  }
}

TEST(Restore, AWorkspaceThatCannotBeReadOpensThePicker) {
  AppFixture f;
  store::Store other = f.app->Store();
  // Closing the copy therefore makes the App's own handle fail as well, and the restore below
  // meets a read error without any damaged file.
  ASSERT_TRUE(other.Close());  // the store's handles share one pool
  Restored r;
  f.app->Workspace().Restore(Context::Background(), [&](bool any) {
    r.called = true;
    r.any = any;
  });
  ASSERT_TRUE(f.Until([&] { return r.called; }));
  EXPECT_FALSE(r.any);
  // The caller gets the same false as for an empty store; the reason is kept in SaveErr for
  // whoever wants to show it.
  ASSERT_TRUE(f.app->Workspace().SaveErr());
  EXPECT_THAT(f.app->Workspace().SaveErr()->Message(), ::testing::StartsWith("the last workspace could not be read: "));
}

// ---- snippets ----

struct Snippets : ::testing::Test {
  // Members are built in the order they are declared, so f has to stay above app, which is bound
  // to the App that f creates.
  AppFixture f;
  App& app = *f.app;
  std::shared_ptr<OpenConn> oc;
  // The profile goes into the store before its connection joins the workspace, so snippet writes
  // refer to a profile the store knows. AddIdle adds the connection without connecting.
  void SetUp() override {
    ASSERT_TRUE(app.Store().SaveProfiles(Context::Background(), {profile("p1")}));
    oc = app.AddIdle(profile("p1"));
  }
  // Saves and waits for the answer.
  std::optional<Error> save(const std::shared_ptr<Tab>& t, std::string name, bool overwrite = false) {
    // An empty out means success, so a separate flag has to tell when the answer has come. Both
    // locals are captured by reference and are filled before the wait ends.
    bool done = false;
    std::optional<Error> out;
    app.Workspace().SaveSnippet(t, std::move(name), overwrite, [&](std::optional<Error> e) {
      done = true;
      out = std::move(e);
    });
    EXPECT_TRUE(f.Until([&] { return done; }));
    return out;
  }
};

TEST_F(Snippets, NamesAreCheckedBeforeAnythingIsSaved) {
  auto t = testutil::AddQueryTab(app, *oc, "select 1");
  std::string twoByte200, twoByte201;
  // Each round adds one é, which takes two bytes in UTF-8. The longest allowed name is therefore
  // 400 bytes long, and the rejected one 402, which shows that the limit counts characters and not
  // bytes.
  for (int i = 0; i < 200; ++i) twoByte200 += "\xC3\xA9";
  twoByte201 = twoByte200 + "\xC3\xA9";
  struct Case {
    std::string name;
    std::string want;  // empty: saved
  } cases[] = {
      {"   ", "a snippet needs a name"},
      {twoByte201, "a snippet's name can be 200 characters at most"},
      {twoByte200, ""},
      {"  spaced  ", ""},
  };
  // The same tab is saved under each name in turn, so the title checked after the loop comes from
  // the last case.
  for (const auto& c : cases) {
    auto err = save(t, c.name);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err->Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->Message(), c.want);
    }
  }
  // Spaces around the name are cut off before it becomes the title. The same trimming turns the
  // first case, three spaces, into a missing name.
  EXPECT_EQ(t->Title, "spaced");
  // A bare table tab is enough here, because the kind is refused before any text matters.
  auto table = std::make_shared<Tab>();
  table->Kind = TabKind::Table;
  oc->Tabs.push_back(table);
  auto err = save(table, "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "only a query tab's text can be saved as a snippet");
}

TEST_F(Snippets, SavingAgainOverwritingOpeningAndDeleting) {
  auto t = testutil::AddQueryTab(app, *oc, "select 1");
  ASSERT_FALSE(save(t, "Totals"));
  // The snippet's ID is kept to prove below that later saves go to the same record and not to a
  // new one.
  const std::string first = app::Workspace::Of(*t).snippet;
  EXPECT_FALSE(t->Unsaved());
  // A tab counts as unsaved when its text differs from its snippet, so changing the editor's text
  // is enough to flip the answer.
  t->Editor.SetText("select 2");
  EXPECT_TRUE(t->Unsaved());
  ASSERT_FALSE(save(t, "TOTALS"));  // the same snippet, renamed
  EXPECT_EQ(app::Workspace::Of(*t).snippet, first);
  EXPECT_FALSE(t->Unsaved());
  // Names are matched without regard to case: "TOTALS" did not become a second snippet beside
  // "Totals", but the new spelling is what is stored.
  ASSERT_EQ(app::Workspace::Of(*oc).Snippets().size(), 1u);
  EXPECT_EQ(app::Workspace::Of(*oc).Snippets()[0].Name, "TOTALS");

  auto u = testutil::AddQueryTab(app, *oc, "select 3");
  ASSERT_FALSE(save(u, "Other"));
  EXPECT_NE(app::Workspace::Of(*u).snippet, first);
  // This tab is already linked to "Other", and the name it asks for belongs to a different
  // snippet. That is a conflict unless overwriting is allowed, whereas a tab may freely respell
  // its own snippet's name.
  auto err = save(u, "totals");
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(*err, store::ErrSnippetExists));
  // Overwriting relinks the tab to the snippet that owned the name and puts the tab's text there.
  // "Other" stays in the list without this tab, so the count is two and not one.
  ASSERT_FALSE(save(u, "totals", true));
  EXPECT_EQ(app::Workspace::Of(*u).snippet, first) << "the other snippet is replaced";
  EXPECT_EQ(app::Workspace::Of(*oc).Snippet(first)->SQL, "select 3");
  ASSERT_EQ(app::Workspace::Of(*oc).Snippets().size(), 2u);
  EXPECT_EQ(app::Workspace::Of(*oc).Snippets()[0].Name, "Other");

  // Opening a snippet twice shows one tab.
  const size_t n = oc->Tabs.size();
  // OpenSnippet takes just an ID and looks in the active connection, so the connection has to be
  // made active first.
  app.Connecting().SetActive("p1");
  // The tab u left "Other" when it overwrote "totals", so no tab shows this snippet and a new one
  // opens. The second call, with other capitals, finds that tab and adds nothing.
  app.Workspace().OpenSnippet(app::Workspace::Of(*oc).SnippetNamed("OTHER")->ID);
  EXPECT_EQ(oc->Tabs.size(), n + 1);
  app.Workspace().OpenSnippet(app::Workspace::Of(*oc).SnippetNamed("other")->ID);
  EXPECT_EQ(oc->Tabs.size(), n + 1);
  EXPECT_FALSE(oc->ActiveTab()->Unsaved());

  // Deleting a snippet two tabs show leaves their text.
  bool done = false;
  // Both tabs are linked to this snippet by now: t from its first save and u from the overwrite.
  // Both links must be cut, or a tab would point at an ID that no longer exists.
  app.Workspace().DeleteSnippet(oc, first, [&](std::optional<Error> e) {
    EXPECT_FALSE(e);
    done = true;
  });
  ASSERT_TRUE(f.Until([&] { return done; }));
  EXPECT_TRUE(app::Workspace::Of(*t).snippet.empty());
  EXPECT_TRUE(app::Workspace::Of(*u).snippet.empty());
  EXPECT_EQ(u->Editor.Text, "select 3");
  EXPECT_EQ(app::Workspace::Of(*oc).Snippets().size(), 1u);
}

TEST(SnippetReads, AReadMarksMatchingTabsSavedAndUnlinksMissingOnes) {
  AppFixture f;
  App& app = *f.app;
  auto ctx = Context::Background();
  ASSERT_TRUE(app.Store().SaveProfiles(ctx, {profile("p1")}));
  // The snippet is written straight to the store, so the App learns of it through its own read and
  // not through a save.
  auto saved = app.Store().SaveSnippet(ctx, {.ID = "aaaaaaaaaaaaaaaa", .ProfileID = "p1", .Name = "A", .SQL = "select 'a'"});
  ASSERT_TRUE(saved);
  // The first tab's text equals the stored SQL, and the second tab names a snippet the store does
  // not have.
  ASSERT_TRUE(app.Store().SaveWorkspace(
      ctx, {{.ProfileID = "p1",
             .Tabs = {{.Kind = "query", .Title = "A", .Text = "select 'a'", .Snippet = "aaaaaaaaaaaaaaaa"},
                      {.Kind = "query", .Title = "B", .Text = "select 'b'", .Snippet = "gone"}}}}));
  bool called = false;
  app.Workspace().Restore(ctx, [&](bool) { called = true; });
  // The order of the conditions matters: the list must be known to be non-empty before its first
  // entry is read.
  ASSERT_TRUE(f.Until([&] { return called && !app.Conns().empty() && app::Workspace::Of(*app.Conns()[0]).snippetsLoaded; }));
  auto c = app.Conns()[0];
  EXPECT_EQ(app::Workspace::Of(*c->Tabs[0]).snippet, "aaaaaaaaaaaaaaaa");
  EXPECT_FALSE(c->Tabs[0]->Unsaved());
  // The broken link is dropped, but the tab itself stays in the workspace.
  EXPECT_TRUE(app::Workspace::Of(*c->Tabs[1]).snippet.empty());
  ASSERT_EQ(app::Workspace::Of(*c).Snippets().size(), 1u);
}

// ---- pinned tables ----

TEST(Pins, TheLastChangeEndsInTheStoreAndAFailureIsUndoneOnce) {
  AppFixture f;
  App& app = *f.app;
  auto ctx = Context::Background();
  ASSERT_TRUE(app.Store().SaveProfiles(ctx, {profile("p1")}));
  auto oc = app.AddIdle(profile("p1"));
  // SetPinned names no connection and works on the active one. The calls follow each other without
  // waiting, so several writes can be under way when the last one is made.
  app.Workspace().SetPinned("s", "t", true);
  app.Workspace().SetPinned("s", "t", false);
  app.Workspace().SetPinned("s", "t", true);
  app.Workspace().SetPinned("s", "t", true);  // unchanged: nothing
  EXPECT_TRUE(app::Workspace::Of(*oc).Pinned("s", "t"));
  // The generation counts real changes: on, off and on again make three, and the repeated fourth
  // call adds none.
  EXPECT_EQ(app::Workspace::Of(*oc).PinGen(), 3u);
  // First the store work has to finish, then Drain runs its answers on this thread. An answer to
  // an earlier write must not put back an older state.
  app.WaitRegistered();
  f.win.Drain();
  EXPECT_TRUE(app::Workspace::Of(*oc).Pinned("s", "t"));
  auto stored = app.Store().PinnedTables(ctx, "p1", "");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<store::PinnedTable>{{"s", "t"}}));

  // A write that fails (the profile is not in the store) is undone once.
  auto other = app.AddIdle(profile("unsaved"));
  app.Connecting().SetActive(other->ID());
  const uint64_t gen = app::Workspace::Of(*other).PinGen();
  app.Workspace().SetPinned("s", "orders", true);
  EXPECT_TRUE(app::Workspace::Of(*other).Pinned("s", "orders"));
  ASSERT_TRUE(f.Until([&] { return !app::Workspace::Of(*other).Pinned("s", "orders"); }));
  // The generation moves once for the pin and once for undoing it. A further undo would make the
  // difference three.
  EXPECT_EQ(app::Workspace::Of(*other).PinGen(), gen + 2);
  auto err = app::Workspace::Of(*other).TakePinErr();
  ASSERT_TRUE(err);
  EXPECT_THAT(err->Message(), ::testing::StartsWith("could not pin orders: "));
  // Taking the error also clears it, so one failure is reported once.
  EXPECT_FALSE(app::Workspace::Of(*other).TakePinErr());
}

TEST(Pins, AReadKeepsWhatTheUserChangedMeanwhile) {
  AppFixture f;
  App& app = *f.app;
  auto ctx = Context::Background();
  ASSERT_TRUE(app.Store().SaveProfiles(ctx, {profile("p1")}));
  // Both pins are stored before the restore, so the read would bring back both if nothing happened
  // in between.
  ASSERT_TRUE(app.Store().SetPinned(ctx, "p1", "", {"s", "a"}, true));
  ASSERT_TRUE(app.Store().SetPinned(ctx, "p1", "", {"s", "b"}, true));
  ASSERT_TRUE(app.Store().SaveWorkspace(ctx, {{.ProfileID = "p1"}}));
  bool called = false;
  // The restore's completion starts the read; the user unpins "a" before
  // it answers (the read's answer runs after this callback returns).
  app.Workspace().Restore(ctx, [&](bool) {
    called = true;
    auto oc = app.Conns()[0];
    EXPECT_FALSE(app::Workspace::Of(*oc).pinsLoaded);
    // The entry is set to false, not removed. The false value records the user's choice, and the
    // read that answers later fills in just the tables that have no entry, such as "b".
    app::Workspace::Of(*oc).pins[{"s", "a"}] = false;
  });
  ASSERT_TRUE(f.Until([&] { return called && app::Workspace::Of(*app.Conns()[0]).pinsLoaded; }));
  auto oc = app.Conns()[0];
  EXPECT_FALSE(app::Workspace::Of(*oc).Pinned("s", "a"));
  EXPECT_TRUE(app::Workspace::Of(*oc).Pinned("s", "b"));
}

// ---- the diagnostics hub and the debug pane ----

diag::Message msg(std::string id, std::string severity, std::string text) {
  return diag::Message{.At = std::chrono::system_clock::now(), .ConnectionID = std::move(id),
                       .Severity = std::move(severity), .Text = std::move(text)};
}

// A huge notice or event text is kept by its head, as the query log keeps
// errors.
TEST(DiagHub, KeepsTheHeadOfHugeTexts) {
  // This hub's wake function does nothing, because the test pulls the contents itself with sync.
  diagHub hub([] {});
  hub.Message(msg("a", "NOTICE", std::string(5'000'000, 'N')));
  hub.Event(diag::Event{.ConnectionID = "a", .Kind = diag::EventKind::Session, .Text = std::string(50'000'000, 'E')});
  DebugDock dock;
  dock.sync(hub, "a", "postgres", std::chrono::system_clock::now());
  ASSERT_EQ(dock.AllMessages(), 1u);
  // The head is 4096 bytes long, and the note gives the rest: 5000000 - 4096 = 4995904. The event
  // below follows the same rule: 50000000 - 4096 = 49995904.
  EXPECT_EQ(dock.Messages()[0].Msg.Text, std::string(4096, 'N') + " … (4995904 of 5000000 bytes not logged)");
  ASSERT_FALSE(dock.Events().empty());
  EXPECT_EQ(dock.Events()[0].Event.Text, std::string(4096, 'E') + " … (49995904 of 50000000 bytes not logged)");
}

TEST(DiagHub, RingsDockAndUnseenCounts) {
  int wakes = 0;
  diagHub hub([&] { ++wakes; });
  // Asking about a connection that has reported nothing gives zeros and no error.
  EXPECT_EQ(hub.seqs("none"), (std::pair<uint64_t, uint64_t>{0, 0}));
  // Reports of the watched connection call the wake function. Those of others are stored without
  // it, so the message for "b" leaves the counter at 0.
  hub.setWatch("a");
  hub.Message(msg("b", "NOTICE", "other"));
  EXPECT_EQ(wakes, 0);
  // Odd numbers are notices and even ones warnings. The ring holds 1000 messages, so number 1
  // falls out and 2 to 1001 remain, of which 500 are even.
  for (int i = 1; i <= 1001; ++i) hub.Message(msg("a", i % 2 ? "NOTICE" : "WARNING", std::to_string(i)));
  EXPECT_EQ(wakes, 1001);
  hub.Event(diag::Event{.ConnectionID = "a", .Kind = diag::EventKind::Transport, .Text = "down", .Failed = true});
  DebugDock dock;
  dock.sync(hub, "a", "postgres", std::chrono::system_clock::now());
  ASSERT_EQ(dock.AllMessages(), 1000u);
  // The newest message comes first. Its number is 1001 because each connection counts its own
  // messages; the one for "b" took no number here.
  EXPECT_EQ(dock.Messages()[0].Seq, 1001u);
  EXPECT_EQ(dock.Messages()[0].Msg.Text, "1001");
  EXPECT_EQ(dock.Messages().back().Msg.Text, "2");
  EXPECT_EQ(dock.NewMessages(), 1000);
  EXPECT_EQ(dock.NewWarnings(), 500);
  EXPECT_EQ(dock.NewFailures(), 1);
  EXPECT_NE(dock.Events()[0].Event.At, diag::Time{}) << "an event without a time gets one";
  // The filter matches "WARNING" in any case and narrows what Messages returns. AllMessages still
  // counts everything the dock holds.
  dock.Severity = "warning";
  EXPECT_EQ(dock.Messages().size(), 500u);
  dock.Severity.clear();
  dock.ClearMessages();
  EXPECT_EQ(dock.AllMessages(), 0u);
  EXPECT_EQ(dock.NewMessages(), 0);
  // The next sync must bring just this message. The hub still has the cleared ones, so the dock
  // has to remember how far it had read.
  hub.Message(msg("a", "NOTICE", "after"));
  dock.sync(hub, "a", "postgres", std::chrono::system_clock::now());
  ASSERT_EQ(dock.AllMessages(), 1u);
  EXPECT_EQ(dock.Messages()[0].Msg.Text, "after");
  EXPECT_EQ(dock.NewMessages(), 1);
  dock.SeeMessages();
  dock.SeeEvents();
  EXPECT_EQ(dock.NewMessages(), 0);
  EXPECT_EQ(dock.NewFailures(), 0);
}

TEST(DiagHub, PlainTextOfLines) {
  diag::Event e{.ConnectionID = "a", .Kind = diag::EventKind::Transport, .Text = "SSH tunnel down", .Failed = true};
  EventLine l{.Event = e};
  // The expected time is made with the same function the text uses, so the test does not depend on
  // the time zone or the format.
  const std::string when = LogWhen(e.At);
  EXPECT_EQ(EventsText({l}), when + "  transport  failed: SSH tunnel down");
  // The same line now has a role and a duration but no failure. Parts that are not set leave no
  // gap in the text.
  l.Event.Session = diag::SessionRole::Work;
  l.Event.Failed = false;
  l.Took = "250 ms";
  EXPECT_EQ(EventsText({l}), when + "  transport  Work  SSH tunnel down  (250 ms)");
  MessageLine m{.Msg = msg("a", "WARNING", "careful"), .When = "W", .Statement = "select 1"};
  m.Msg.Code = "01000";
  // The line break in the detail shows that continuation lines are indented too, so they cannot be
  // taken for a new message.
  m.Msg.Detail = "two\nlines";
  // Entries are joined by a line break, and none follows the last one.
  EXPECT_EQ(MessagesText({m, m}), "W  WARNING 01000  careful\n    detail: two\n    lines\n    statement: select 1\n"
                                  "W  WARNING 01000  careful\n    detail: two\n    lines\n    statement: select 1");
}

// A split outside 25 to 85 is moved to the nearer bound, so 99 becomes 85 and 10 becomes 25; a
// missing one becomes 68. An unknown tab becomes "queries", and text that is no JSON gives a
// closed pane with the defaults.
TEST(DebugPane, StoredStatesAreNormalised) {
  struct Case {
    std::string json;
    DebugPaneState want;
  } cases[] = {
      {R"({"open":true,"tab":"other","split":99})", {true, "queries", 85}},
      {R"({"open":false,"tab":"messages","split":10})", {false, "messages", 25}},
      {R"({"open":true,"tab":"connection"})", {true, "connection", 68}},
      {"not json", {false, "queries", 68}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AppFixture f;
    ASSERT_TRUE(f.app->Store().SetSetting(Context::Background(), "debugPane", c.json));
    f.app.reset();  // closes: a fresh App reads the setting
    // The store is opened again from the same file, since the first App closed its own handle when
    // it was destroyed.
    auto st = store::Store::Open(Context::Background(), f.dir.Path() + "/bexlune.db");
    ASSERT_TRUE(st);
    f.app = std::make_unique<App>(*st, nullptr, f.win);
    EXPECT_EQ(f.app->Diagnostics().DebugPane(), c.want);
  }
  EXPECT_EQ(EncodeDebugPane({true, "messages", 40.5f}), R"({"open":true,"tab":"messages","split":40.5})");
}

std::string storedPane(App& app) {
  auto v = app.Store().Setting(Context::Background(), "debugPane");
  return v ? *v : "<none>";
}

TEST(DebugPane, ABurstOfChangesIsWrittenOnceAndCloseFlushesAPendingOne) {
  {
    // The override is declared before the fixture. Locals are destroyed in reverse order, so the
    // App is gone before the delay gets its old value back.
    Override delay(PaneSaveDelay, std::chrono::milliseconds(20));
    AppFixture f;
    f.app->Diagnostics().SetDebugPane({true, "queries", 50});
    f.app->Diagnostics().SetDebugPane({true, "messages", 50});
    f.app->Diagnostics().SetDebugPane({true, "messages", 60});
    ASSERT_TRUE(f.Until([&] { return storedPane(*f.app) != "<none>"; }));
    // After the first write is seen, the remaining tasks and their answers are let through, so a
    // late write of an older state would show in the check.
    f.app->Tasks().Wait();
    f.win.Drain();
    EXPECT_EQ(storedPane(*f.app), R"({"open":true,"tab":"messages","split":60})");
  }
  {
    // With a delay of an hour the timer cannot fire during the test. If the value reaches the
    // file, Close has written it.
    Override delay(PaneSaveDelay, std::chrono::hours(1));
    AppFixture f;
    f.app->Diagnostics().SetDebugPane({true, "connection", 30});
    store::Store st = f.app->Store();
    ASSERT_TRUE(f.app->Close(Context::Background()));
    auto again = store::Store::Open(Context::Background(), f.dir.Path() + "/bexlune.db");
    ASSERT_TRUE(again);
    auto v = again->Setting(Context::Background(), "debugPane");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, R"({"open":true,"tab":"connection","split":30})");
    (void)again->Close();  // clean-up: the test has its outcome already
  }
  {
    AppFixture f;  // no change: nothing written
    ASSERT_TRUE(f.app->Close(Context::Background()));
    auto again = store::Store::Open(Context::Background(), f.dir.Path() + "/bexlune.db");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->Setting(Context::Background(), "debugPane"));
    (void)again->Close();  // clean-up: the test has its outcome already
  }
}

// ---- connections joining, leaving and their transport's reports ----

// A transport whose status the test sets; a change is reported to the
// watcher on the test's thread, as a transport's task would.
struct Switchable final : transport::Transport, transport::Watcher {
  // Start, DialContext and Close go to a real direct transport, so connections work normally while
  // the reported status is under the test's control.
  transport::Direct d;
  std::mutex mu;
  // The generation tells one life of the transport from the next. Raising it while the state is Up
  // is what makes the sessions open again.
  transport::TransportStatus st{.State = transport::State::Up, .Generation = 1};
  transport::WatchFunc fn;
  bexlune::Status Start(const Context& ctx) override { return d.Start(ctx); }
  transport::TransportStatus Status() override {
    std::lock_guard lk(mu);
    return st;
  }
  bexlune::Status Close() override { return d.Close(); }
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view n, std::string_view a) override {
    return d.DialContext(ctx, n, a);
  }
  void Watch(transport::WatchFunc f) override {
    std::lock_guard lk(mu);
    fn = std::move(f);
  }
  // The watcher is copied under the lock and called after it is released. A watcher that asks for
  // Status while being called would otherwise wait for a mutex its own thread holds.
  void Set(transport::TransportStatus s) {
    transport::WatchFunc f;
    {
      std::lock_guard lk(mu);
      st = s;
      f = fn;
    }
    if (f) f(s);
  }
};

// A SQLite file's connection over the transport, opened in the workspace.
std::shared_ptr<OpenConn> openOn(App& app, std::shared_ptr<Switchable> tr, const std::string& file) {
  ConnectOptions o;
  o.Tasks = &app.Tasks();
  o.AllowEmptyPassword = true;
  // The factory returns the caller's transport, so the test can change the status of the very
  // object the connection uses.
  o.NewTransport = [tr](const conn::Profile&, const transport::Options&) {
    return Result<std::shared_ptr<transport::Transport>>(tr);
  };
  auto made = Connection::ConnectWith(Context::Background(), app.Log(), testutil::SQLiteProfile(file), o);
  EXPECT_TRUE(made) << made.error().Message();
  // A failed connect gives null, so callers have to assert the result before using it.
  return made ? app.Open(*made) : nullptr;
}

// Each event becomes its kind, an exclamation mark if it failed, and its text. The order is oldest
// first, so back() is the latest event, unlike in the dock, which puts the newest first.
std::vector<std::string> eventTexts(App& app, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& e : app.Diagnostics().Diag()->since(id, 0, 0).events)
    out.push_back(std::string(diag::String(e.Kind)) + (e.Failed ? "!" : "") + " " + e.Text);
  return out;
}

TEST(Connections, TransportReportsAreEventsAndANewGenerationReopens) {
  AppFixture f;
  App& app = *f.app;
  auto tr = std::make_shared<Switchable>();
  auto oc = openOn(app, tr, ::bexlune::testing::EmptyDatabase(f.dir, "a.db"));
  ASSERT_TRUE(oc);
  // Waiting for the schema makes sure the first connection is settled before its transport starts
  // to change.
  ASSERT_TRUE(f.Until([&] { return oc->schema != nullptr; }));
  auto first = oc->Conn;
  const std::string id = oc->ID();

  tr->Set({.State = transport::State::Starting, .Err = Error("link lost"), .Generation = 1});
  tr->Set({.State = transport::State::Starting, .Err = Error("link lost"), .Generation = 1});  // no event
  f.win.Drain();
  EXPECT_EQ(oc->Conn, first) << "not up: nothing reopens";
  // The higher generation says that the old sessions did not survive, so they are replaced
  // although the transport is up again.
  tr->Set({.State = transport::State::Up, .Generation = 2});
  // The new connection alone is not enough to wait for; the reopening flag must be down too before
  // the notice and the events are checked.
  ASSERT_TRUE(f.Until([&] { return oc->Conn != first && !app::Connecting::Of(*oc).reopening; }));
  EXPECT_EQ(oc->Notice, "Direct to local file dropped and came back: Bexlune reconnected.");
  // Four reports have led to three events: the repeated "link lost" is swallowed, and the last
  // entry comes from reopening the sessions, not from the transport.
  EXPECT_EQ(eventTexts(app, id),
            (std::vector<std::string>{"transport! Direct dropped: link lost; reconnecting", "transport Direct came back",
                                      "reconnect Opened the sessions again after the tunnel came back"}));
  // The reopened connection takes over the shared part of the old one instead of building a new
  // one.
  EXPECT_EQ(oc->Conn->Shared(), first->Shared());
  tr->Set({.State = transport::State::Down, .Err = Error("gone"), .Generation = 2});
  f.win.Drain();
  EXPECT_EQ(eventTexts(app, id).back(), "transport! Direct down: gone");
}

TEST(Connections, SessionsThatCannotOpenAgainFailTheConnection) {
  AppFixture f;
  App& app = *f.app;
  auto tr = std::make_shared<Switchable>();
  const std::string file = ::bexlune::testing::EmptyDatabase(f.dir, "gone.db");
  auto oc = openOn(app, tr, file);
  ASSERT_TRUE(oc);
  ASSERT_TRUE(f.Until([&] { return oc->schema != nullptr; }));
  // The database file is gone and a folder stands in its place.
  std::filesystem::remove(file);
  // SQLite cannot open a folder as a database, so reopening is certain to fail, whereas a missing
  // file might simply be created.
  std::filesystem::create_directory(file);
  app.Diagnostics().SyncDebug(oc);  // the hub wakes the window for this connection
  tr->Set({.State = transport::State::Up, .Generation = 2});
  // The report was made on this thread and its work is still queued, so the window must have
  // something pending before anything is drained.
  EXPECT_GT(f.win.Pending(), 0u);
  ASSERT_TRUE(f.Until([&] { return oc->State == ConnFailed; }));
  // The old connection is let go as well; a failed connection must not keep sessions that belong
  // to the lost transport.
  EXPECT_FALSE(oc->Conn);
  ASSERT_TRUE(oc->Err);
  EXPECT_THAT(oc->Err->Message(), ::testing::StartsWith("the tunnel came back, but the database did not: "));
  auto texts = eventTexts(app, oc->ID());
  EXPECT_THAT(texts.back(), ::testing::StartsWith("reconnect! The tunnel came back, but the sessions could not open again: "));
  app.Diagnostics().SyncDebug(oc);
  EXPECT_EQ(app::Diagnostics::Of(*oc).Debug().Events().size(), texts.size());
  // The transport's return is an event but not a failure. Just the failed reopening counts as one.
  EXPECT_EQ(app::Diagnostics::Of(*oc).Debug().NewFailures(), 1);
}

TEST(Connections, OpenOfAnOpenProfileKeepsTheOneItHas) {
  AppFixture f;
  App& app = *f.app;
  auto p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db"));
  auto oc = app.Open(testutil::Connect(app, p));
  auto second = testutil::Connect(app, p);
  // The profile is open already, so Open hands back the existing entry and does not swap in the
  // new connection. The surplus one is closed in the background.
  EXPECT_EQ(app.Open(second), oc);
  EXPECT_NE(oc->Conn, second);
  app.Tasks().Wait();  // the background close
  // Asking the surplus connection for a session shows that it was really closed. Without the wait
  // above, the close might still be under way.
  auto ai = second->aiSession(Context::Background());
  ASSERT_FALSE(ai);
  EXPECT_EQ(ai.error().Message(), "the connection is closed");
}

// The descriptors this process holds open on a file.
int fdsOn(const std::string& file) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can be closed between listing it and reading its link. The error code turns
    // that into a skipped entry instead of an exception.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    // The link holds the resolved path and is compared as it stands, so the caller has to pass a
    // path without symbolic links.
    if (!ec && target == file) ++n;
  }
  return n;
}

TEST(Connections, AConnectionMadeForOneThatIsGoneIsClosed) {
  // In the second round a new entry with the same ID exists when the late connection arrives.
  // Matching by ID alone would hand it a connection it never asked for.
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "disconnected and opened again" : "disconnected");
    AppFixture f;
    // The path is resolved first, because fdsOn compares it with the resolved paths the system
    // reports.
    const std::string file = std::filesystem::weakly_canonical(::bexlune::testing::EmptyDatabase(f.dir, "late.db")).string();
    auto p = testutil::SQLiteProfile(file);
    auto oc = f.app->AddIdle(p);
    f.app->Connecting().Reconnect(oc->ID());
    ASSERT_EQ(oc->State, ConnConnecting);
    f.app->Tasks().Wait();  // made; its hand-over waits for this thread
    ASSERT_GT(fdsOn(file), 0) << "the connection holds the file";
    f.app->Disconnect(oc->ID());
    std::shared_ptr<OpenConn> again = reopened ? f.app->AddIdle(p) : nullptr;
    // The hand-over runs here and finds its entry gone. The close it starts is a task of its own,
    // so the tasks must be waited for again before counting descriptors.
    f.win.Drain();
    f.app->Tasks().Wait();
    EXPECT_EQ(fdsOn(file), 0) << "the late connection was closed";
    if (again) EXPECT_EQ(again->State, ConnIdle);
    EXPECT_FALSE(oc->Conn);
  }
}

TEST(Connections, DisconnectActivatesTheOneBefore) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::string active, remove, want;
  } cases[] = {
      {"first active: the next, now first", {"a", "b", "c"}, "a", "a", "b"},
      {"last active: the one before", {"a", "b", "c"}, "c", "c", "b"},
      {"middle active: the one before", {"a", "b", "c"}, "b", "b", "a"},
      {"another one: unchanged", {"a", "b", "c"}, "c", "a", "c"},
      {"the only one: none", {"a"}, "a", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    for (const auto& id : c.ids) f.app->AddIdle(profile(id));
    f.app->Connecting().SetActive(c.active);
    // Removing "b" from a, b, c while it is active moves the focus to "a". Removing "a" while it
    // is active has nothing before it, so "b" takes over. Removing an inactive one leaves the
    // focus alone.
    f.app->Disconnect(c.remove);
    EXPECT_EQ(f.app->ActiveKey(), c.want);
    if (auto now = f.app->ActiveConn()) EXPECT_EQ(now->State, ConnHeld) << "woken (production: held)";
  }
}

TEST(Connections, ADeletedProfileLeavesTheWorkspaceWithItsDatabases) {
  AppFixture f;
  App& app = *f.app;
  conn::Profile p1 = profile("p1");
  // This is a second connection of the same profile, to another database, and it is the active one
  // when the profile is deleted.
  conn::Profile second = p1;
  second.Database = "db2";
  app.AddIdle(p1);
  app.AddIdle(profile("p2"));
  app.AddIdle(second, "db2", "shop");
  app.Connecting().SetActive("p1/db2");
  // Deleting by profile ID has to take "p1/db2" along with "p1". The active connection is among
  // those removed, so the focus moves to the one that is left.
  app.Picker().onDeleted("p1");
  ASSERT_EQ(app.Conns().size(), 1u);
  EXPECT_EQ(app.ActiveKey(), "p2");
  app.Connecting().DismissNotice("p2");
}

TEST(Connections, OpeningADatabaseBesideAConnection) {
  AppFixture f;
  App& app = *f.app;
  // The empty env keeps the connection from being held as production, so opening a database really
  // tries to connect.
  conn::Profile p = profile("p1", conn::EnginePostgres, "shop", "");
  p.Host = "127.0.0.1";
  p.Port = 1;  // nothing listens: a connect fails at once
  auto a = app.AddIdle(p);
  conn::Profile p2 = p;
  p2.Database = "db2";
  auto b = app.AddIdle(p2, "db2", "shop");
  auto other = app.AddIdle(profile("p9"));
  app.Connecting().OpenDatabase("p1", "db2");  // open already: shown
  EXPECT_EQ(app.ActiveKey(), "p1/db2");
  // Asking for the home database from a sibling leads back to the plain "p1" entry, not to a new
  // "p1/shop".
  app.Connecting().OpenDatabase("p1/db2", "shop");  // the profile's own, from the second
  EXPECT_EQ(app.ActiveKey(), "p1");
  app.Connecting().OpenDatabase("p1", "db3");
  ASSERT_EQ(app.Conns().size(), 4u);
  // The new entry is placed after the profile's other connections and before "p9", so the
  // databases of one profile stay together.
  auto n = app.Conns()[2];
  EXPECT_EQ(n->ID(), "p1/db3");
  // The home database is carried over from the profile's own connection, so the new sibling can
  // still find its way back to "p1".
  EXPECT_EQ(n->home, "shop");
  EXPECT_EQ(app.ActiveKey(), "p1/db3");
  EXPECT_EQ(n->State, ConnConnecting);
  ASSERT_TRUE(f.Until([&] { return n->State == ConnFailed; }));
  EXPECT_TRUE(n->Err);
  EXPECT_EQ(app.Conns()[3], other);
  // SQLite has no other databases.
  auto s = app.AddIdle(testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "x.db")));
  app.Connecting().OpenDatabase(s->ID(), "other");
  // Five is the earlier four plus the SQLite connection just added; OpenDatabase added none.
  EXPECT_EQ(app.Conns().size(), 5u);
  (void)a;
  (void)b;
}

TEST(Connections, TheFirstOfTwoSiblingsFailingLetsTheWaitingOneTryAlone) {
  AppFixture f;
  App& app = *f.app;
  conn::Profile p = profile("p1", conn::EnginePostgres, "shop", "");
  p.Host = "127.0.0.1";
  p.Port = 1;
  auto a = app.AddIdle(p);
  conn::Profile p2 = p;
  p2.Database = "db2";
  auto b = app.AddIdle(p2, "db2", "shop");
  app.Connecting().Reconnect("p1");
  // While the first connection of the profile is still connecting, its sibling waits for the
  // outcome instead of starting a connect of its own.
  app.Connecting().Reconnect("p1/db2");
  EXPECT_TRUE(app::Connecting::Of(*b).waiting);
  ASSERT_TRUE(f.Until([&] { return a->State == ConnFailed; }));
  // If the failure did not clear the flag, the sibling would wait for a connection that will never
  // come.
  EXPECT_FALSE(app::Connecting::Of(*b).waiting) << "woken: connecting on its own";
  ASSERT_TRUE(f.Until([&] { return b->State == ConnFailed; }));
  ASSERT_TRUE(b->Err);
  EXPECT_EQ(b->Err->Message(), a->Err->Message()) << "its own connect met the same closed port";
}

// ---- Close ----

TEST(Close, StoreWorkAfterCloseIsRefusedAndWorkBeforeItIsKept) {
  AppFixture f;
  App& app = *f.app;
  ASSERT_TRUE(app.Store().SaveProfiles(Context::Background(), {profile("p1")}));
  auto oc = app.AddIdle(profile("p1"));
  auto t = testutil::AddQueryTab(app, *oc, "select 'kept'");
  app.Workspace().SetPinned("s", "pinned", true);
  std::optional<Error> saved = Error("not answered");
  app.Workspace().SaveSnippet(t, "just before quitting", false, [&](std::optional<Error> e) { saved = e; });
  // Close lets the pin and the snippet that were started before it reach the store, though nothing
  // has waited for them. The checks at the end read them from the file.
  ASSERT_TRUE(app.Close(Context::Background()));
  f.win.Drain();  // the completions are dropped: the App is closed
  std::optional<Error> late;
  app.Workspace().SaveSnippet(t, "after", false, [&](std::optional<Error> e) { late = e; });
  // The refusal arrives during the call itself; a closed App has no later moment at which it could
  // answer.
  ASSERT_TRUE(late);
  EXPECT_TRUE(Is(*late, App::ErrClosed));
  app.Workspace().SetPinned("s", "late", true);  // no crash, nothing written
  // Here the completion is null as well, so the refusal must also cope with having nobody to tell.
  app.Workspace().DeleteSnippet(oc, "x", nullptr);
  // A fresh handle reads what is really in the file, independent of anything the closed App still
  // holds in memory.
  auto st = store::Store::Open(Context::Background(), f.dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  auto snippets = st->Snippets(Context::Background(), "p1");
  ASSERT_TRUE(snippets);
  ASSERT_EQ(snippets->size(), 1u);
  EXPECT_EQ((*snippets)[0].Name, "just before quitting");
  auto pins = st->PinnedTables(Context::Background(), "p1", "");
  ASSERT_TRUE(pins);
  // The list holds exactly the early pin, so the late one was neither written nor queued.
  EXPECT_EQ(*pins, (std::vector<store::PinnedTable>{{"s", "pinned"}}));
  (void)st->Close();  // clean-up: the test has its outcome already
}

}  // namespace
}  // namespace bexlune::app
