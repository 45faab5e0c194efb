// A query tab whose run paused at its row limit (10,000 rows of a 50,000-row
// SQLite table), drawn without a GPU the way the window host draws: a frame
// when posted work arrived or when the last frame asked for one by then.
// While the run waits for the user nothing should move: measured over 10 s,
// the frames drawn (target ≤ 10) and the process's CPU time (target under
// 2% of a core).

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/runs/runs.h"
#include "main_bench.h"

namespace {

using namespace bexlune;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  int frames = 0;
  double cpu = 0;  // share of a core
};

// Turns the loop for `span`: a frame at once, then one whenever posted
// work ran or the frame's asked-for time came.
Figures turn(bench::MainWindow& w, Clock::duration span) {
  Figures out;
  auto end = Clock::now() + span;
  double cpu0 = cpuSeconds();
  auto next = w.Frame();
  out.frames++;
  while (Clock::now() < end) {
    auto until = next ? std::min(*next, end) : end;
    int ran = 0;
    if (until > Clock::now()) w.poster.RunUntil([&] { return ran++ > 0; }, until - Clock::now());
    else w.poster.Drain();
    if (Clock::now() >= end && ran <= 1) break;
    next = w.Frame();
    out.frames++;
  }
  out.cpu = (cpuSeconds() - cpu0) / std::chrono::duration<double>(span).count();
  return out;
}

}  // namespace

int main() {
  bench::MainWindow w("paused-run", 1440, 900);
  std::string file = (w.dir / "rows.db").string();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, amount REAL);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
               "INSERT INTO big SELECT i, 'name ' || i, i * 1.5 FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  auto oc = w.OpenSQLite("abcdefabcdefabcd", "rows", file);
  w.a->NewQueryTab();
  auto tab = oc->ActiveTab();
  tab->Editor.SetText("SELECT * FROM big");
  w.Frame();
  auto plan = w.a->Runs().PlanRun(tab, true);
  if (!plan || !w.a->Runs().StartRun(*plan)) {
    std::printf("paused_run_bench: the run did not start\n");
    return 1;
  }
  auto paused = [&] {
    auto run = tab->Run();
    return run && !run->Results.empty() && run->Results[0]->Paused();
  };
  w.poster.RunUntil(paused, std::chrono::seconds(30));
  if (!paused()) {
    std::printf("paused_run_bench: the run did not pause\n");
    return 1;
  }
  turn(w, std::chrono::seconds(1));  // the pause's own frames
  Figures f = turn(w, std::chrono::seconds(10));
  std::printf("%-52s %8s %12s\n", "query tab, run paused at 10,000 rows, over 10 s", "got", "target");
  std::printf("%-52s %8d %12s %s\n", "frames drawn", f.frames, "≤ 10", f.frames <= 10 ? "met" : "MISSED");
  std::printf("%-52s %7.2f%% %12s %s\n", "process CPU, share of a core", f.cpu * 100, "< 2%",
              f.cpu < 0.02 ? "met" : "MISSED");
  tab->Run()->Results[0]->Resume(false);
  w.poster.RunUntil([&] { return !tab->Running(); }, std::chrono::seconds(30));
  return 0;
}
