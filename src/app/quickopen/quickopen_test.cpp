#include "app/quickopen/records.h"

#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/quickopen/quickopen.h"
#include "app/workspace/workspace.h"

namespace bexlune::app {
namespace {

TEST(QuickOpen, ParseQuick) {
  struct pcase {
    std::string text;
    QuickScope scope;
    std::string query;
  };
  const pcase cases[] = {
      {">run", ScopeActions, "run"},
      {">  run all ", ScopeActions, "run all"},
      {" >run", ScopeTables, ">run"},
      {"@", ScopeConnections, ""},
      {"@ prod", ScopeConnections, "prod"},
      {"  users ", ScopeTables, "users"},
      {"", ScopeTables, ""},
  };
  for (const auto& c : cases) {
    auto [scope, query] = ParseQuick(c.text, ScopeTables);
    EXPECT_EQ(scope, c.scope) << c.text;
    EXPECT_EQ(query, c.query) << c.text;
  }
}

driver::Table table(std::string schema, std::string name, std::string kind = "table", int64_t rows = 10) {
  driver::Table t;
  t.Ref = {std::move(schema), std::move(name)};
  t.Kind = std::move(kind);
  t.EstimatedRows = rows;
  return t;
}

conn::Profile profile(std::string id, std::string name, std::string db) {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.Engine = conn::EnginePostgres;
  p.Host = "db.example";
  p.Port = 5432;
  p.User = "u";
  p.Database = std::move(db);
  return p;
}

struct quickFixture {
  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;

  quickFixture() {
    oc = f.app->AddIdle(profile("aaaaaaaaaaaaaaaa", "Shop", "shop"));
    auto s = std::make_shared<driver::Schema>();
    s->SearchPath = {"app", "public"};
    s->Schemas = {"public", "app", "audit"};
    s->Tables = {table("public", "users"), table("app", "users", "table", 5), table("public", "orders"),
                 table("public", "user_view", "view"), table("audit", "log")};
    s->Functions = {driver::Function{.Schema = "public", .Name = "user_count", .Args = ""}};
    oc->schema = s;
    app::Workspace::Of(*oc).snippets = {{.ID = "s1", .Name = "users by day"}, {.ID = "s2", .Name = "slow orders"}};
  }
  std::shared_ptr<Tab> addTab(TabKind k, std::string title, driver::TableRef t = {}, uint64_t used = 0) {
    auto tab = std::make_shared<Tab>();
    tab->ID = f.app->tabID();
    tab->Kind = k;
    tab->Title = std::move(title);
    tab->Table = std::move(t);
    tab->Mode = k == TabKind::Table ? "data" : "";
    tab->used = used;
    oc->Tabs.push_back(tab);
    return tab;
  }
  QuickResult items(std::string_view text, QuickScope scope = ScopeAll) {
    return f.app->QuickOpen().QuickOpenItems(oc->ID(), text, scope);
  }
};

std::vector<std::string> names(const QuickResult& r) {
  std::vector<std::string> out;
  for (const auto& it : r.Items) out.push_back(it.Group + ":" + it.Name);
  return out;
}

TEST(QuickOpen, EmptyQueryOrder) {
  quickFixture q;
  q.addTab(TabKind::Query, "Query 1", {}, 5);
  q.addTab(TabKind::Table, "", {"public", "orders"}, 9);
  q.addTab(TabKind::Query, "Query 2", {}, 7);
  q.oc->Active = 1;  // the active tab goes last
  auto r = q.items("");
  EXPECT_EQ(names(r), (std::vector<std::string>{
                          "Tabs:Query 2", "Tabs:Query 1", "Tabs:orders",
                          // orders is open in a tab: left out of the tables
                          "Tables:log", "Tables:user_view", "Tables:users", "Tables:users",
                          "Saved queries:users by day", "Saved queries:slow orders", "Functions:user_count"}));
  // Same names: the schema first in the search path first.
  EXPECT_EQ(r.Items[5].Table.Schema, "app");
  EXPECT_EQ(r.Items[6].Table.Schema, "public");
  EXPECT_TRUE(r.Items[2].Current);
  EXPECT_EQ(r.Items[2].Rows, 10);
  EXPECT_TRUE(r.Items[4].View);
  EXPECT_EQ(r.More, 0);
  for (const auto& it : r.Items) {
    EXPECT_EQ(it.Score, 0);
    EXPECT_TRUE(it.Matched.empty());
  }
}

TEST(QuickOpen, ScopesDotsAndGroups) {
  quickFixture q;
  q.addTab(TabKind::Table, "", {"public", "users"}, 1);
  q.addTab(TabKind::Table, "", {"public", "dropped"}, 2);
  q.oc->Active = 0;
  // In scope 0 an open table is listed once, as a tab; in scope 1 as a table too.
  auto all = q.items("users");
  EXPECT_EQ(names(all), (std::vector<std::string>{"Tabs:users", "Tables:users", "Saved queries:users by day"}));
  auto tables = q.items("users", ScopeTables);
  EXPECT_EQ(names(tables), (std::vector<std::string>{"Tables:users", "Tables:users"}));
  auto user = q.items("user", ScopeTables);
  EXPECT_EQ(names(user), (std::vector<std::string>{"Tables:users", "Tables:users", "Tables:user_view",
                                                    "Functions:user_count"}));
  // A dotted query shows and matches schema-qualified names; the open
  // table is still left out of the table candidates in scope 0.
  auto dotted = q.items("public.us");
  std::vector<std::string> want = {"Tables:public.user_view", "Functions:public.user_count"};
  EXPECT_EQ(names(dotted), want);
  auto dotted1 = q.items("public.users", ScopeTables);
  ASSERT_FALSE(dotted1.Items.empty());
  EXPECT_EQ(dotted1.Items[0].Name, "public.users");
  EXPECT_EQ(dotted1.Items[0].Matched.size(), 12u);
  // A tab of a table the schema no longer holds.
  auto tabs = q.items("dropped", ScopeTabs);
  ASSERT_EQ(tabs.Items.size(), 1u);
  EXPECT_EQ(tabs.Items[0].Rows, -1);
  // Groups follow their best item: a saved query first here.
  auto slow = q.items("slow ord");
  ASSERT_FALSE(slow.Items.empty());
  EXPECT_EQ(slow.Items[0].Group, "Saved queries");
  EXPECT_EQ(slow.Items[0].Snippet, "s2");
  EXPECT_EQ(slow.Items[0].Matched, (std::vector<int>{0, 1, 2, 3, 5, 6, 7}));
}

TEST(QuickOpen, TypingOnGivesWhatAFreshSearchGives) {
  quickFixture typed, fresh;
  for (auto* q : {&typed, &fresh}) q->addTab(TabKind::Query, "user report", {}, 1);
  // only the search cache these warm is checked
  for (std::string t : {"u", "us", "use", "user", "users", "user", "us"}) (void)typed.items(t);
  for (std::string t : {"us", "usr", "user_", "pub.u", "public.u", "public.us"}) {
    (void)typed.items(t);  // only the search cache these warm is checked
    EXPECT_EQ(names(typed.items(t)), names(fresh.items(t))) << t;
    quickFixture other;
    other.addTab(TabKind::Query, "user report", {}, 1);
    EXPECT_EQ(names(typed.items(t)), names(other.items(t))) << t;
  }
}

TEST(QuickOpen, CutAtFiftyAndKeptWhileNothingMoved) {
  quickFixture q;
  auto s = std::make_shared<driver::Schema>(*q.oc->schema);
  for (int i = 0; i < 60; i++) s->Tables.push_back(table("public", "zz_" + std::to_string(100 + i)));
  q.oc->schema = s;
  auto r = q.items("zz");
  EXPECT_EQ(r.Items.size(), 50u);
  EXPECT_EQ(r.More, 10);
  EXPECT_EQ(r.Items[0].Name, "zz_100");
  // A new schema object is a new answer.
  auto s2 = std::make_shared<driver::Schema>(*s);
  s2->Tables.resize(s2->Tables.size() - 20);
  q.oc->schema = s2;
  EXPECT_EQ(q.items("zz").More, 0);
  // A new tab, or a renamed one, is a new answer too.
  auto t = q.addTab(TabKind::Query, "zz", {}, 0);
  EXPECT_EQ(q.items("zz").Items[0].Name, "zz");  // the whole name
  t->Title = "zz_0";
  EXPECT_EQ(q.items("zz").Items[0].Name, "zz_0");
}

TEST(QuickOpen, ConnectionsAndActions) {
  testutil::AppFixture f;
  // No connection: only the three commands that need none.
  auto acts = f.app->QuickOpen().QuickOpenItems("", ">", ScopeAll);
  EXPECT_EQ(acts.Scope, ScopeActions);
  EXPECT_EQ(names(acts), (std::vector<std::string>{"Actions:Open Connection…", "Actions:Settings…",
                                                    "Actions:Keyboard Shortcuts"}));
  // Saved profiles, read in the background.
  std::vector<conn::Profile> saved = {profile("1111111111111111", "Alpha", "a"), profile("2222222222222222", "Beta", "b"),
                                      profile("3333333333333333", "Gamma", "g")};
  // Tagged production: opening one holds it instead of connecting.
  for (auto& p : saved) p.Env = conn::EnvProduction;
  ASSERT_TRUE(f.app->Store().SaveProfiles(Context::Background(), saved));
  f.app->QuickOpen().LoadSaved();
  ASSERT_TRUE(f.Until([&] { return f.app->QuickOpen().SavedConnections().size() == 3; }));
  // Beta is open on another database only; Gamma is open on its own.
  f.app->AddIdle(saved[1], "other", "b");
  f.app->AddIdle(saved[2]);
  auto conns = f.app->QuickOpen().QuickOpenItems("", "@", ScopeAll);
  EXPECT_EQ(conns.Scope, ScopeConnections);
  EXPECT_EQ(names(conns), (std::vector<std::string>{"Connections:Beta", "Connections:Gamma", "Connections:Alpha",
                                                     "Connections:Beta"}));
  EXPECT_EQ(conns.Items[0].Conn, "2222222222222222/other");
  EXPECT_TRUE(conns.Items[0].Open);
  EXPECT_TRUE(conns.Items[0].Current);  // the first connection added is active
  EXPECT_FALSE(conns.Items[2].Open);
  EXPECT_EQ(conns.Items[2].Detail, "a");
  EXPECT_EQ(conns.Items[3].Conn, "2222222222222222");
  // Opening Beta's own entry opens a second connection, on its own database.
  EXPECT_TRUE(f.app->QuickOpen().OpenSaved("2222222222222222"));
  EXPECT_EQ(f.app->Conns().size(), 3u);
  EXPECT_EQ(f.app->ActiveKey(), "2222222222222222");
  EXPECT_EQ(f.app->ActiveConn()->State, ConnHeld);
  EXPECT_TRUE(f.app->QuickOpen().OpenSaved("3333333333333333"));
  EXPECT_EQ(f.app->ActiveKey(), "3333333333333333");
  EXPECT_EQ(f.app->Conns().size(), 3u);
  EXPECT_FALSE(f.app->QuickOpen().OpenSaved("ffffffffffffffff"));
  // With a held connection active: its commands, reconnect among them.
  auto a = f.app->QuickOpen().QuickOpenItems(f.app->ActiveKey(), ">conn", ScopeAll);
  ASSERT_FALSE(a.Items.empty());
  std::vector<std::string> titles;
  for (const auto& it : a.Items) titles.push_back(it.Name);
  // "conn" at a word start scores above it inside a word.
  EXPECT_EQ(titles, (std::vector<std::string>{"Open Connection…", "Reconnect Gamma", "Disconnect Gamma"}));
  EXPECT_EQ(a.Items[1].Action, "reconnect");
  EXPECT_EQ(a.Items[1].Score, 69);
}

}  // namespace
}  // namespace bexlune::app
