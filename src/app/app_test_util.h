#pragma once
// Shared fixtures of the application model's tests: an App over a store in
// a temporary folder, with a QueuePoster drained by the test thread, which
// plays the UI thread.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/hub/poster.h"
#include "core/drivers/register_test.h"
#include "core/querylog/writer.h"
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
    if (app) (void)app->Close(Context::Background());  // clean-up: the test has its outcome already
    win.Stop();
  }
  // Runs posted steps until pred holds.
  bool Until(const std::function<bool()>& pred) { return win.RunUntil(pred); }
};

}  // namespace bexlune::app::testutil

#include "app/hub/connection.h"
#include "testing/servers.h"

namespace bexlune::app::testutil {

// The test servers' clusters without TLS (see testing/servers.h).
inline conn::Profile PgProfile() {
  conn::Profile p = testing::PostgresProfile(false, conn::TLSDisable);
  p.ID = "0123456789abcdef";
  p.Name = "pg";
  return p;
}

inline conn::Profile MariaProfile() {
  conn::Profile p = testing::MariaDBProfile(false, conn::TLSDisable);
  p.ID = "1123456789abcdef";
  p.Name = "maria";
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
                                 session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
  if (!r) return Fail(r.error());
  return Ok();
}

// The first cell of a query on the connection's "Browse" session (or the
// one given), or the error in angle brackets.
inline std::string One(const OpenConn& oc, const std::string& sql, session::Session* on = nullptr) {
  if (!on) on = oc.Conn->Browse().get();
  auto q = on->Query(Context::Background(), session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
  if (!q) return "<" + q.error().Message() + ">";
  auto b = (*q)->Next(Context::Background(), 1);
  std::string out = b && !b->empty() ? b->at(0).at(0).Text : "<none>";
  (void)(*q)->Close();  // clean-up: the test has its outcome already
  return out;
}

// ---- threads of this process ----

// The address ranges libc is mapped at.
inline std::vector<std::pair<uintptr_t, uintptr_t>> libcRanges() {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libc.so") == std::string::npos) continue;
    uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) out.emplace_back(from, to);
  }
  return out;
}

// Threads of this process, leaving out glibc's own name-resolution helpers
// (getaddrinfo_a keeps idle workers for a while; they wait on a futex in
// libc's data, which none of our threads does).
inline int threadCount() {
  const auto libc = libcRanges();
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/syscall");
      long nr = -1;
      std::string arg;
      f >> nr >> arg;
      if (nr == 202 /* futex */) {
        const auto addr = static_cast<uintptr_t>(std::strtoull(arg.c_str(), nullptr, 16));
        bool inLibc = false;
        for (const auto& [from, to] : libc) inLibc = inLibc || (addr >= from && addr < to);
        if (inLibc) continue;
      }
      ++n;
    }
    closedir(d);
  }
  return n;
}

inline std::string threadNames() {
  std::string out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(f, name);
      out += name + " ";
    }
    closedir(d);
  }
  return out;
}

// "A B* [C]": names in order, * pinned, ? preview, [] active.
inline std::string tabs(const OpenConn& oc) {
  std::string out;
  for (size_t i = 0; i < oc.Tabs.size(); ++i) {
    const Tab& t = *oc.Tabs[i];
    std::string n = t.Name() + (t.pinned ? "*" : "") + (t.preview ? "?" : "");
    if (static_cast<int>(i) == oc.Active) n = "[" + n + "]";
    out += (out.empty() ? "" : " ") + n;
  }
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
