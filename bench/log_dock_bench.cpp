// The query-log dock at scale.
//
// Frames: CPU time to build and lay out the dock over 10,000 entries, the
// first frame (row keys and the highlighted statements in view made) and a
// cached one (nothing changed). Target: a cached frame under 1 ms.
//
// Search: a log of 1,000,000 stored entries; a keystroke of 3 or more
// characters reads its first page through the trigram index (target: under
// 50 ms, off the UI thread); a 2-character text scans the log, and the next
// keystroke cancels that scan (target: the scan gives up within 50 ms).
//
//   log_dock_bench [entries]

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "app/diagnostics/logdock.h"
#include "base/context.h"
#include "timing.h"
#include "store/querylog.h"
#include "store/store.h"
#include "testing/process.h"
#include "ui/panes/querylog.h"
#include "ui/platform/frame.h"
#include "ui/theme/theme.h"

using namespace bexlune;
using bench::ms;
using bench::timed;

namespace {

using bexlune::bench::cpuMs;

// Picks the middle element as the vector stands and does no sorting, so samples must arrive in
// order. With an even count it takes the upper of the two middle ones (300 samples give index
// 150), and an empty vector gives 0.
double median(std::vector<double> v) { return v.empty() ? 0 : v[v.size() / 2]; }

// The text depends on i alone, so runs are comparable. Only multiples of 4 get the ORDER BY tail,
// and those always land on customers, invoices or events: i = 4 gives events with the tail, i = 5
// payments without it.
std::string statement(int i) {
  static const char* const tables[] = {"customers", "orders", "invoices", "products", "events", "payments"};
  return "SELECT id, name, created_at FROM " + std::string(tables[i % 6]) + " WHERE id = " + std::to_string(i * 7919 % 100000) +
         (i % 4 == 0 ? " ORDER BY created_at DESC LIMIT 50" : "");
}

void frames() {
  using namespace ui;
  // Without fonts only this half is skipped; main still goes on to the search figures.
  if (!theme::RegisterFonts()) {
    std::printf("fonts missing: frames skipped\n");
    return;
  }
  std::vector<panes::LogEntry> entries;
  for (int i = 0; i < 10000; i++) {
    panes::LogEntry e;
    e.ID = 10000 - i;
    e.At = "14:03:07.250";
    e.SQL = statement(i);
    e.Source = i % 5 == 0 ? querylog::Source::Grid : querylog::Source::Editor;
    e.Database = "shop";
    e.Duration = std::to_string(i % 900) + " ms";
    e.Rows = std::to_string(i % 50);
    // An error on every 97th entry makes 104 of the 10,000.
    e.Status = i % 97 == 0 ? querylog::EntryStatus::Error : querylog::EntryStatus::OK;
    if (e.Status == querylog::EntryStatus::Error) e.Error = "relation does not exist";
    entries.push_back(std::move(e));
  }
  // Unset filters and an empty text leave the whole log in view. The props hold pointers to these
  // locals, so they must outlive every frame drawn below.
  std::optional<querylog::Source> source;
  std::optional<querylog::EntryStatus> status;
  std::string text;
  bool internal = false;
  panes::QueryLogProps p{.Connection = "prod", .Entries = &entries, .Version = 1, .Source = &source,
                         .Status = &status, .Internal = &internal, .Text = &text, .More = true, .Embedded = true};
  // The caller passes in both states, and that decides what is measured: new ones give a first
  // frame, reused ones a cached frame.
  auto frame = [&](platform::WindowState& st, panes::QueryLogState& log) {
    platform::Frame f(st, {}, {1400, 420}, {});
    theme::Apply(f);
    auto root = f.Column().Grow();
    auto tools = f.Row();
    panes::QueryLogTools(f, tools, log, p);
    root.Add(tools);
    panes::QueryLog(f, root, log, p);
    f.Finish(root);
  };
  std::vector<double> first, cached;
  for (int round = 0, rounds = bench::Rounds(15); round < rounds; round++) {
    // New states each round, so the first frame can't reuse what an earlier round left in them.
    // The 20 frames after it share these two; 15 rounds would give 15 first and 300 cached
    // samples.
    platform::WindowState st;
    panes::QueryLogState log;
    double t0 = cpuMs();
    frame(st, log);
    double t1 = cpuMs();
    first.push_back(t1 - t0);
    for (int i = 0; i < 20; i++) {
      double c0 = cpuMs();
      frame(st, log);
      cached.push_back(cpuMs() - c0);
    }
  }
  std::sort(first.begin(), first.end());
  std::sort(cached.begin(), cached.end());
  std::printf("10,000-entry log view: first frame %.3f ms CPU, cached frame %.3f ms CPU (median; target under 1 ms)\n",
              median(first), median(cached));
}

void search(int n) {
  testing::TempDir dir;
  auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
  if (!st) {
    std::printf("store: %s\n", st.error().Message().c_str());
    return;
  }
  store::QueryLog log = st->QueryLog();
  auto t0 = bench::BenchClock::now();
  // Holds one batch in memory at a time; the last may be shorter, as 50,000 entries go in as
  // 20,000, 20,000 and 10,000.
  const int batch = 20000;
  // Entries lie 1 ms apart from two hours ago, so a million of them span under 17 minutes and none
  // is dated in the future.
  auto at = std::chrono::system_clock::now() - std::chrono::hours(2);
  for (int from = 0; from < n; from += batch) {
    std::vector<querylog::Entry> entries;
    for (int i = from; i < std::min(n, from + batch); i++) {
      querylog::Entry e;
      e.At = at + std::chrono::milliseconds(i);
      e.ConnectionID = "prod";
      e.Source = querylog::Source::Editor;
      // Exactly one entry holds the needle, at index 333,333 of 1,000,000, so that search has a
      // single match to find.
      e.SQL = i == n / 3 ? "SELECT * FROM invoices WHERE token = 'needle-4242'" : statement(i);
      e.Status = querylog::EntryStatus::OK;
      e.Rows = i % 50;
      entries.push_back(std::move(e));
    }
    if (auto r = log.Append(Context::Background(), entries); !r) {
      std::printf("append: %s\n", r.error().Message().c_str());
      return;
    }
  }
  std::printf("stored %d entries in %.1f s\n", n, ms(bench::BenchClock::now() - t0) / 1000);

  app::LogNews news;
  // Each call builds its own LogDock, so no search state carries over between timed runs. The
  // context is a parameter so that the scan below can be cancelled.
  auto read = [&](const std::string& text, const Context& ctx) {
    app::LogDock d;
    d.Filter.Text = text;
    auto job = d.ShowJob("prod", "postgres", news);
    return app::RunLogRead(ctx, log, *job, std::chrono::system_clock::now());
  };
  // A keystroke of 3 or more characters: the first page through the index.
  for (const char* text : {"needle-4242", "invoices", "ORDER BY created", "id = 4242"}) {
    size_t found = 0;
    auto t = timed(7, [&] {
      auto r = read(text, Context::Background());
      // A failed read is reported as 0 rows.
      found = r ? r->size() : 0;
    });
    std::printf("indexed search %-20s first page of %3zu in %6.2f ms (median; target under 50 ms)\n",
                ("\"" + std::string(text) + "\"").c_str(), found, median(t));
  }
  // Two characters scan the log; the next keystroke cancels the scan.
  {
    // No stored statement contains "zq", so the scan can't fill a page early and stop.
    auto t = timed(3, [&] { (void)read("zq", Context::Background()); });
    std::printf("2-character scan \"zq\" of the whole log, uncancelled: %.1f ms (median)\n", median(t));
    std::vector<double> stops;
    for (int i = 0; i < 7; i++) {
      // A cancelled context stays cancelled, so each round needs a new one.
      auto [ctx, cancel] = WithCancel(Context::Background());
      std::atomic<bool> started{false};
      // Not atomic: the scan thread writes it and this thread reads it only after the join.
      bench::BenchClock::time_point ended;
      std::thread scan([&, ctx = ctx] {
        started = true;
        (void)read("zq", ctx);
        ended = bench::BenchClock::now();
      });
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the user types the next key
      // Taken before cancel(), so the call itself counts; the end is stamped inside the scan
      // thread, which keeps the join out of the figure.
      auto at = bench::BenchClock::now();
      cancel();
      scan.join();
      stops.push_back(ms(ended - at));
    }
    std::sort(stops.begin(), stops.end());
    std::printf("the next keystroke cancels the scan within %.2f ms (median), %.2f ms (worst; target 50 ms)\n",
                median(stops), stops.back());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Sets the size of the stored log only; the frame figures keep their 10,000 entries.
  int n = argc > 1 ? std::atoi(argv[1]) : bench::Short() ? 20000 : 1000000;
  frames();
  search(n);
  std::printf("(for comparison: a log view that keeps up with typing has about 16 ms a keystroke)\n");
  return 0;
}
