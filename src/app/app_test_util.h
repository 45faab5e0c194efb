#pragma once
// Shared fixtures of the application model's tests: an App over a store in
// a temporary folder, with a QueuePoster drained by the test thread, which
// plays the UI thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/poster.h"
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

namespace bexlune::app::testutil {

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
