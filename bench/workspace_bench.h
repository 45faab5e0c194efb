/*
 * Times an App being brought up from a saved workspace and another being closed with live
 * connections, and prints the median of each beside its target. Each round builds a new App over a
 * store on disk and a QueuePoster that this thread drains in place of a UI thread, takes one
 * sample, closes the App and then stops the poster. A store that cannot be opened ends the
 * process, but a wrong restore count or a connection that did not open is only written to stderr,
 * and that round's sample still counts.
 */
#pragma once
// Figures of the workspace's start and end, part of app_bench:
//   - restoring 5 connections with 40 tabs, from Restore to the callback on
//     the UI thread, after which the main window can draw (target < 50 ms)
//     (a saved workspace, written again before each round)
//   - quitting with 5 connections open on PostgreSQL: Close of the App,
//     which closes every session, the saver, the query-log writer and the
//     store (target < 300 ms); needs the test servers, skipped with a note
//     without them

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/workspace/workspace.h"
#include "app/connecting/connecting.h"
#include "app/picker/picker.h"
#include "store/store.h"

namespace workspace_bench {

using namespace bexlune;
using namespace bexlune::app;
using BenchClock = std::chrono::steady_clock;

inline double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, since it sorts. With an even count it picks the upper of the two middle samples:
// 1, 2, 3, 4 gives v[2], which is 3. No samples give 0.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A figure equal to its target still passes: 50.00 against 50 does, 50.01 is marked MISSED. A miss
// changes the printed text and nothing else.
inline void line(const char* what, double got, double target, const char* beside) {
  std::printf("%-52s %10.2f ms  %s %.0f ms  · %s\n", what, got, got <= target ? "target <" : "MISSED: target <",
              target, beside);
}

// win must outlive the returned App, so both callers declare it first: locals are destroyed in
// reverse order.
inline std::unique_ptr<App> openApp(const std::string& dir, QueuePoster& win) {
  auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
  if (!st) {
    std::fprintf(stderr, "workspace bench: %s\n", st.error().Message().c_str());
    std::exit(1);
  }
  return std::make_unique<App>(*st, nullptr, win);
}

inline void Restore(const std::string& dir, int rounds) {
  std::filesystem::create_directories(dir);
  std::vector<conn::Profile> profiles;
  std::vector<store::WorkspaceConn> ws;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "SELECT id, name, created_at FROM orders WHERE customer_id = " + std::to_string(i) + ";\n";
  for (int c = 0; c < 5; ++c) {
    conn::Profile p;
    p.ID = "0000000000000" + std::to_string(100 + c);
    p.Name = "Connection " + std::to_string(c);
    p.Engine = c % 2 ? conn::EngineMariaDB : conn::EnginePostgres;
    p.Host = "127.0.0.1";
    p.Port = 1;  // the active one's connect fails at once, off the UI thread
    p.Database = "shop";
    profiles.push_back(p);
    store::WorkspaceConn w{.ProfileID = p.ID, .Active = c == 2, .ActiveTab = 3};
    for (int t = 0; t < 8; ++t) {
      store::WorkspaceTab tab;
      // Of t = 0 to 7, the odd ones become table tabs and the even ones query tabs with the
      // 40-line text. Five connections of 8 tabs make the 40 that each round checks for.
      if (t % 2) {
        tab.Kind = "table";
        tab.Schema = "public";
        tab.Table = "table_" + std::to_string(t);
        tab.Mode = "data";
      } else {
        tab.Kind = "query";
        tab.Title = "Query " + std::to_string(t);
        tab.Text = text;
      }
      tab.Pinned = t == 5;
      w.Tabs.push_back(tab);
    }
    ws.push_back(w);
  }
  // The saved workspace is written before every round: each round's Close
  // saves the workspace it ended with over it.
  auto save = [&](bool withProfiles) {
    auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
    if (!st) {
      std::fprintf(stderr, "workspace bench: %s\n", st.error().Message().c_str());
      std::exit(1);
    }
    if (withProfiles) (void)st->SaveProfiles(Context::Background(), profiles);
    if (Status s = st->SaveWorkspace(Context::Background(), ws); !s)
      std::fprintf(stderr, "workspace bench: %s\n", s.error().Message().c_str());
  };
  // The profiles go in once, before the first round; the rounds pass false and rewrite the
  // workspace alone.
  save(true);
  std::vector<double> took;
  for (int r = 0; r < rounds; ++r) {
    save(false);
    QueuePoster win;
    auto app = openApp(dir, win);
    bool done = false, any = false;
    // The clock starts after openApp, so opening the store and building the models are not part of
    // the figure.
    auto t0 = BenchClock::now();
    app->Workspace().Restore(Context::Background(), [&](bool a) {
      done = true;
      any = a;
    });
    win.RunUntil([&] { return done; });
    took.push_back(ms(BenchClock::now() - t0));
    size_t tabs = 0;
    for (const auto& oc : app->Conns()) tabs += oc->Tabs.size();
    if (!any || app->Conns().size() != 5 || tabs != 40)
      std::fprintf(stderr, "workspace bench: the restore read %zu connections and %zu tabs, not 5 and 40\n",
                   app->Conns().size(), tabs);
    (void)app->Close(Context::Background());
    // Stopped after Close, whose work may still post to it. The App's destructor calls Close
    // again, which returns at once because closed_ is set.
    win.Stop();
  }
  line("restore: 5 connections, 40 tabs, until the callback", median(took), 50,
       "a restart shows the main window at once; connecting follows in the background");
}

inline void Quit(const std::string& dir, int rounds) {
  const char* host = std::getenv("BEXLUNE_TEST_PG_HOST");
  if (!host || !*host) {
    std::printf("%-52s %s\n", "quit with 5 connections open", "skipped: the test servers are not running");
    return;
  }
  std::vector<double> took;
  for (int r = 0; r < rounds; ++r) {
    // Each round has a folder of its own (quit0, quit1, ...), so it does not open the store the
    // round before it wrote.
    std::string d = dir + "/quit" + std::to_string(r);
    std::filesystem::create_directories(d);
    QueuePoster win;
    auto app = openApp(d, win);
    std::vector<std::shared_ptr<OpenConn>> conns;
    for (int c = 0; c < 5; ++c) {
      conn::Profile p;
      p.ID = "1111111111111" + std::to_string(100 + c);
      p.Name = "pg " + std::to_string(c);
      p.Engine = conn::EnginePostgres;
      p.Host = host;
      p.Port = std::atoi(std::getenv("BEXLUNE_TEST_PG_PLAIN_PORT"));
      p.User = std::getenv("BEXLUNE_TEST_PG_USER");
      p.Database = std::getenv("BEXLUNE_TEST_PG_DATABASE");
      p.TLS.Mode = conn::TLSDisable;
      p.Transport.Kind = conn::TransportDirect;
      app->Picker().kept()->Put(conn::SecretKey(p.ID, "password"), Secret(std::getenv("BEXLUNE_TEST_PG_PASSWORD")));
      auto oc = app->AddIdle(p);
      // AddIdle only puts the connection in as ConnIdle; this call starts the connect, for all
      // five and not just the active one.
      app->Connecting().Reconnect(oc->ID());
      conns.push_back(oc);
    }
    // Waits until no connection is connecting or reading its schema, so that Close is timed
    // against settled sessions. A failed connect also ends the wait, and is reported below.
    win.RunUntil([&] {
      for (const auto& oc : conns)
        if (oc->State == ConnConnecting || app::Connecting::Of(*oc).schemaLoading) return false;
      return true;
    });
    for (const auto& oc : conns)
      if (oc->State != ConnOpen)
        std::fprintf(stderr, "workspace bench: %s\n", oc->Err ? oc->Err->Message().c_str() : "not open");
    auto t0 = BenchClock::now();
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    (void)app->Close(ctx);
    cancel();
    took.push_back(ms(BenchClock::now() - t0));
    win.Stop();
  }
  line("quit: Close with 5 PostgreSQL connections open", median(took), 300,
       "the shell gives Close 5 s; the window is gone before it runs");
}

// Quitting gets half the rounds of restoring, with a floor of three for both: 50 becomes 10 and 5,
// while 10 becomes 3 and 3.
inline void Run(const std::string& dir, int rounds) {
  Restore(dir + "/restore", std::max(3, rounds / 5));
  Quit(dir, std::max(3, rounds / 10));
}

}  // namespace workspace_bench
