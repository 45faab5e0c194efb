#pragma once
// Shared fixtures of the application model's tests: an App over a store in
// a temporary folder, with a QueuePoster drained by the test thread, which
// plays the UI thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/poster.h"
#include "core/drivers/register_test.h"
#include "store/store.h"
#include "testing/process.h"

namespace bexlune::app::testutil {

struct AppFixture {
  testing::TempDir dir;
  QueuePoster win;
  std::unique_ptr<App> app;

  explicit AppFixture(const Context& root = Context::Background()) {
    auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
    EXPECT_TRUE(st) << st.error().Message();
    app = std::make_unique<App>(*st, nullptr, win, root);
  }
  ~AppFixture() {
    if (app) (void)app->Close(Context::Background());
    win.Stop();
  }
  // Runs posted steps until pred holds.
  bool Until(const std::function<bool()>& pred) { return win.RunUntil(pred); }
};

}  // namespace bexlune::app::testutil

#include "app/connection.h"
#include "testing/servers.h"

namespace bexlune::app::testutil {

// The test servers' clusters without TLS (see testing/servers.h).
inline conn::Profile PgProfile() {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "pg";
  p.Engine = conn::EnginePostgres;
  p.Host = testing::Env("BEXLUNE_TEST_PG_HOST").value_or("");
  p.Port = std::stoll(testing::Env("BEXLUNE_TEST_PG_PLAIN_PORT").value_or("0"));
  p.User = testing::Env("BEXLUNE_TEST_PG_USER").value_or("");
  p.Password = Secret(testing::Env("BEXLUNE_TEST_PG_PASSWORD").value_or(""));
  p.Database = testing::Env("BEXLUNE_TEST_PG_DATABASE").value_or("");
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

inline conn::Profile MariaProfile() {
  conn::Profile p = PgProfile();
  p.ID = "1123456789abcdef";
  p.Name = "maria";
  p.Engine = conn::EngineMariaDB;
  p.Host = testing::Env("BEXLUNE_TEST_MARIADB_HOST").value_or("");
  p.Port = std::stoll(testing::Env("BEXLUNE_TEST_MARIADB_PLAIN_PORT").value_or("0"));
  p.User = testing::Env("BEXLUNE_TEST_MARIADB_USER").value_or("");
  p.Password = Secret(testing::Env("BEXLUNE_TEST_MARIADB_PASSWORD").value_or(""));
  p.Database = testing::Env("BEXLUNE_TEST_MARIADB_DATABASE").value_or("");
  return p;
}

// A diagnostics sink that keeps the events it is given.
struct Events : diag::Sink {
  std::mutex mu;
  std::vector<diag::Event> events;
  void Event(const diag::Event& e) override {
    std::lock_guard lk(mu);
    events.push_back(e);
  }
  void Message(const diag::Message&) override {}
  std::vector<diag::Event> all() {
    std::lock_guard lk(mu);
    return events;
  }
};

inline conn::Profile SQLiteProfile(const std::string& path, const std::string& id = "5151515151515151") {
  conn::Profile p;
  p.ID = id;
  p.Name = "local file";
  p.Engine = conn::EngineSQLite;
  p.Database = path;
  return p;
}

// A live connection opened in the App's task group.
inline std::shared_ptr<Connection> Connect(App& app, const conn::Profile& p) {
  ConnectOptions o;
  o.AllowEmptyPassword = true;
  o.Tasks = &app.Tasks();
  auto c = Connection::ConnectWith(Context::Background(), app.Log(), p, o);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : nullptr;
}

// Runs a statement of the test's own on the connection's "Work" session.
inline Status Exec(const OpenConn& oc, const std::string& sql) {
  auto r = oc.Conn->Work()->Exec(Context::Background(),
                                 session::Statement{.SQL = sql, .Source = std::string(querylog::SourceInternal)});
  if (!r) return Fail(r.error());
  return Ok();
}

// The first cell of a query on the connection's "Browse" session, or the
// error in angle brackets.
inline std::string One(const OpenConn& oc, const std::string& sql) {
  auto q = oc.Conn->Browse()->Query(Context::Background(),
                                    session::Statement{.SQL = sql, .Source = std::string(querylog::SourceInternal)});
  if (!q) return "<" + q.error().Message() + ">";
  auto b = (*q)->Next(Context::Background(), 1);
  std::string out = b && !b->empty() ? b->at(0).at(0).Text : "<none>";
  (void)(*q)->Close();
  return out;
}

inline std::shared_ptr<Tab> AddQueryTab(App& app, OpenConn& oc, const std::string& text) {
  auto t = std::make_shared<Tab>();
  t->ID = app.tabID();
  t->Kind = TabKind::Query;
  t->Title = "Query " + std::to_string(++oc.queries);
  t->Editor.SetText(text);
  oc.Tabs.push_back(t);
  oc.Active = static_cast<int>(oc.Tabs.size()) - 1;
  return t;
}

}  // namespace bexlune::app::testutil
