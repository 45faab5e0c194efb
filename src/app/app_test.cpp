/*
 * Checks the model's records by themselves, then a whole App over SQLite files, then the record
 * that lets several connections share one transport. The Records tests fill OpenConn, Tab and
 * EditorState by hand, with no App or store behind them. The App test is one sequence in which
 * each step builds on the last: open, open the same key again, open a second key, disconnect both.
 * Connections are closed in background tasks there, so the test waits for the task group before it
 * looks at a closed one.
 */
#include "app/app.h"
#include "app/hub/changes.h"
#include "app/tabledata/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/hub/connection.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

TEST(Records, ConnKeyAndIds) {
  EXPECT_EQ(ConnKey("abc", ""), "abc");
  EXPECT_EQ(ConnKey("abc", "sales"), "abc/sales");
  OpenConn oc;
  oc.Profile.ID = "abc";
  oc.Profile.Database = "main";
  EXPECT_EQ(oc.ID(), "abc");
  EXPECT_EQ(oc.ownDatabase(), "main");
  EXPECT_EQ(oc.CurrentDatabase(), "main");
  oc.other = "sales";
  oc.home = "main";
  EXPECT_EQ(oc.ID(), "abc/sales");
  EXPECT_EQ(oc.ownDatabase(), "main");
  // With a schema loaded, CurrentDatabase follows the schema's Database, although Profile.Database
  // still says "main".
  auto s = std::make_shared<driver::Schema>();
  s->Database = "sales";
  oc.schema = s;
  EXPECT_EQ(oc.CurrentDatabase(), "sales");
}

TEST(Records, ActiveAndContextTabs) {
  OpenConn oc;
  EXPECT_FALSE(oc.ActiveTab());
  auto mk = [&](TabKind k, uint64_t used) {
    auto t = std::make_shared<Tab>();
    t->Kind = k;
    t->used = used;
    oc.Tabs.push_back(t);
    return t;
  };
  // The assistant tab has the highest stamp of all, 9, so the checks below also show that
  // ContextTab passes it over whatever its stamp.
  auto ai = mk(TabKind::Assistant, 9);
  oc.Active = 0;
  EXPECT_EQ(oc.ActiveTab(), ai);
  EXPECT_FALSE(oc.ContextTab());  // the assistant tab alone
  auto q1 = mk(TabKind::Query, 3);
  auto q2 = mk(TabKind::Table, 5);
  auto q3 = mk(TabKind::Query, 5);
  EXPECT_EQ(oc.ContextTab(), q2);  // highest stamp, first in tab order on a tie
  // An active tab that is not the assistant is its own context: q1 wins with stamp 3 over the two
  // tabs with 5.
  oc.Active = 1;
  EXPECT_EQ(oc.ContextTab(), q1);
  // Only indexes 0 to 3 exist here, so 7 must give no tab rather than read past the end; -1 does
  // the same.
  oc.Active = 7;
  EXPECT_FALSE(oc.ActiveTab());
  oc.Active = -1;
  EXPECT_FALSE(oc.ActiveTab());
  (void)q3;
}

TEST(Records, TabNames) {
  Tab t;
  t.Kind = TabKind::Query;
  t.Title = "Query 3";
  EXPECT_EQ(t.Name(), "Query 3");
  t.Kind = TabKind::Function;
  t.fn.Name = "total";
  t.fn.Args = "a integer, b text";
  EXPECT_EQ(t.Name(), "total(a integer, b text)");
  t.Kind = TabKind::Assistant;
  EXPECT_EQ(t.Name(), "Assistant");
  t.Kind = TabKind::Table;
  // A table tab is named by its table alone, without the schema. The Title set at the start is
  // still "Query 3" and must not show through.
  t.Table = {"public", "users"};
  EXPECT_EQ(t.Name(), "users");
  EXPECT_FALSE(t.Running());
  t.rows = std::make_shared<Rows>();
  t.rows->loading = true;
  EXPECT_TRUE(t.Running());
}

TEST(Records, EditorMarksBelongToATextVersion) {
  EditorState ed;
  ed.SetText("SELECT 1");
  ed.AddMark(ed.Version, {0, 6, "x"});
  EXPECT_EQ(ed.Marks.size(), 1u);
  ed.AddMark(ed.Version - 1, {0, 6, "old"});  // an older text: ignored
  EXPECT_EQ(ed.Marks.size(), 1u);
  // The caret is put past the end so that the next SetText has something to clamp. The mark on 0
  // to 6 would still fit "SELECT", yet it goes, because it belonged to the earlier version.
  ed.SetCaret(100);
  ed.SetText("SELECT");
  EXPECT_TRUE(ed.Marks.empty());
  EXPECT_EQ(ed.SelEnd, 6);  // clamped to the new text
}

TEST(AppModel, PageSizeDefaultsAndOpeningConnections) {
  testutil::AppFixture f;
  EXPECT_EQ(f.app->TablePageSize(), 500);
  EXPECT_EQ(f.app->tabID(), 1);
  EXPECT_EQ(f.app->tabID(), 2);
  auto p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db"));
  auto c1 = testutil::Connect(*f.app, p);
  auto oc = f.app->Open(c1);
  EXPECT_EQ(oc->State, ConnOpen);
  EXPECT_EQ(f.app->ActiveConn(), oc);
  ASSERT_TRUE(oc->Changes);
  EXPECT_EQ(oc->Changes->flavor, sqltext::FlavorSQLite);
  EXPECT_EQ(oc->Profile.Password.Reveal(), "");
  // A second connection of an open key is closed, not put in.
  auto c2 = testutil::Connect(*f.app, p);
  EXPECT_EQ(f.app->Open(c2), oc);
  EXPECT_EQ(oc->Conn, c1);
  // Open hands the surplus c2 to a background task to close. Without this wait the Exec below
  // could still find its session open.
  f.app->Tasks().Wait();
  EXPECT_FALSE(c2->Work()->Exec(Context::Background(),
                                session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor}));
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT 1");
  EXPECT_EQ(f.app->connOf(tab), oc);
  EXPECT_TRUE(f.app->Siblings(*oc).empty());
  // A non-empty second argument makes a key of its own, ID/second, under the same profile ID, so
  // this joins as a sibling instead of being taken for a duplicate.
  auto other = f.app->Open(testutil::Connect(*f.app, p), "second", p.Database);
  EXPECT_EQ(other->ID(), p.ID + "/second");
  EXPECT_EQ(f.app->Siblings(*oc), std::vector<std::shared_ptr<OpenConn>>{other});
  EXPECT_EQ(f.app->ActiveConn(), other);
  f.app->Disconnect(other->ID());
  f.app->Disconnect(oc->ID());
  EXPECT_TRUE(f.app->Conns().empty());
  EXPECT_EQ(f.app->ActiveKey(), "");
  f.app->Tasks().Wait();
  EXPECT_FALSE(c1->Work()->Exec(Context::Background(),
                                session::Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor}));
}

// A transport whose one status callback the test fires.
class WatchedTransport final : public transport::Transport, public transport::Watcher {
 public:
  // Written as bexlune::Status because the member function Status below hides the type's plain
  // name inside this class.
  bexlune::Status Start(const Context&) override { return Ok(); }
  transport::TransportStatus Status() override { return {}; }
  bexlune::Status Close() override {
    ++closes;
    return Ok();
  }
  Result<transport::Conn> DialContext(const Context&, std::string_view, std::string_view) override {
    return Fail("no");
  }
  // Keeps the latest callback only, so an empty one passed in clears fn; the test reads that as
  // the fan-out being removed.
  void Watch(transport::WatchFunc fn) override {
    ++watches;
    this->fn = std::move(fn);
  }
  transport::WatchFunc fn;
  int watches = 0;
  int closes = 0;
};

TEST(SharedTransportRecord, FansOutAndClosesWithTheLastHolder) {
  auto t = std::make_shared<WatchedTransport>();
  sharedTransport st(t);
  // Made-up addresses that serve only as keys to tell the holders apart; nothing may dereference
  // them.
  const auto* a = reinterpret_cast<const Connection*>(0x10);
  const auto* b = reinterpret_cast<const Connection*>(0x20);
  int ca = 0, cb = 0;
  st.watch(a, [&] { ++ca; });
  st.watch(b, [&] { ++cb; });
  st.watch(b, [&] { cb += 10; });  // replaces b's callback
  EXPECT_EQ(t->watches, 1);        // one fan-out for the transport's life
  // Had b's first callback survived, cb would be 11 here instead of 10.
  t->fn({});
  EXPECT_EQ(ca, 1);
  EXPECT_EQ(cb, 10);
  st.unwatch(a);
  t->fn({});
  EXPECT_EQ(ca, 1);
  EXPECT_EQ(cb, 20);
  // A new record already counts one holder, so this makes two: the first release leaves the
  // transport open and the second closes it. After that acquire has to refuse, since the transport
  // is gone.
  ASSERT_TRUE(st.acquire());
  EXPECT_TRUE(st.release());
  EXPECT_EQ(t->closes, 0);
  EXPECT_TRUE(st.release());
  EXPECT_EQ(t->closes, 1);
  EXPECT_FALSE(t->fn);  // the fan-out is removed before the close
  EXPECT_FALSE(st.acquire());
}

}  // namespace
}  // namespace bexlune::app
