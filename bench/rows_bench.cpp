// Result rows: 200,000 rows x 20 short text cells fetched from PostgreSQL
// into the grid's row buffer, beside the bare session loop (the floor, as
// fetch_bench measures it) and psql; the packed pages' bytes per cell; the
// time to show one screen of cells; the memory of ten results opened and
// closed; and the run target of a 10,000-line script, cached and after an
// edit. Needs the test servers for the fetch
// figures (`scripts/test-servers start`, `eval "$(scripts/test-servers env)"`).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "servers.h"

#include "app/app.h"
#include "app/hub/connection.h"
#include "core/querylog/writer.h"
#include "app/runs/runs.h"
#include "core/drivers/drivers.h"
#include "store/store.h"

using namespace bexlune;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Env;

constexpr int kRows = 200000;
constexpr int kCols = 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Column c of row g reads as the letter 'a' + c followed by g: the first row starts with a1 and
// the last one ends with t200000. A cell is thus 2 to 7 bytes, 6.44 on average over the 200,000
// rows.
std::string Query() {
  std::string q = "SELECT ";
  for (int c = 0; c < kCols; ++c) q += fmt::format("{}'{}' || g", c ? ", " : "", static_cast<char>('a' + c));
  return q + fmt::format(" FROM generate_series(1, {}) g", kRows);
}

// Times start at 1e300 so that the first measured run beats them in a smaller-than test. A firstMs
// still above 1e299 means no first batch was timed, and rows = -1 marks a run that failed.
struct Figure {
  double seconds = 1e300;
  double firstMs = 1e300;
  long rows = 0;
};

template <typename F>
Figure Best(int n, F f) {
  Figure best;
  for (int i = 0; i < n; ++i) {
    Figure g = f();
    if (g.seconds < best.seconds) {
      double first = std::min(best.firstMs, g.firstMs);
      best = g;
      best.firstMs = first;
    } else {
      best.firstMs = std::min(best.firstMs, g.firstMs);
    }
  }
  return best;
}

// The last ratio is run time over floor time: 1.15 s beside a floor of 1.00 s prints 1.15x.
void Print(const char* name, const Figure& f, const Figure& floor) {
  fmt::print("{:<46} {:>7} rows  {:>7.3f} s  {:>10.0f} rows/s  {:.2f}x floor", name, f.rows, f.seconds,
             f.rows / f.seconds, f.seconds / floor.seconds);
  // Psql sets no firstMs, so its row ends before this column.
  if (f.firstMs < 1e299) fmt::print("  first 500 rows {:>6.2f} ms ({:.2f}x)", f.firstMs, f.firstMs / floor.firstMs);
  fmt::print("\n");
}

// The floor: the session's Query and Next in the batch sizes of a result
// tab, nothing kept.
Figure Bare(session::Session& s) {
  // When the query fails, seconds keeps its 1e300, so main never takes that run as the best one.
  Figure f;
  auto t0 = Clock::now();
  auto rs = s.Query(Context(), session::Statement{.SQL = Query(), .Source = querylog::Source::Editor});
  if (!rs) {
    fmt::print("session: {}\n", rs.error().Message());
    f.rows = -1;
    return f;
  }
  // A small first batch gives the first rows early, larger ones carry the rest. With each batch
  // full, 200,000 rows arrive as 500, then 39 times 5,000, then 4,500.
  int max = 500;
  for (;;) {
    auto b = (*rs)->Next(Context(), max);
    if (!b) break;
    // Must come before the count is raised: rows is 0 only until the first rows have been added.
    if (f.rows == 0) f.firstMs = Millis(Clock::now() - t0);
    f.rows += static_cast<long>(b->size());
    max = 5000;
  }
  (void)(*rs)->Close();
  // Read after Close, so the floor includes ending the query as well as reading it.
  f.seconds = Seconds(Clock::now() - t0);
  return f;
}

// The program's road: Fetch into result rows, every batch applied on this
// thread (the UI thread's part) as it arrives.
Figure IntoRows(TaskGroup& group, app::QueuePoster& win, std::shared_ptr<session::Session> s,
                std::shared_ptr<app::Rows>* keep) {
  Figure f;
  auto t0 = Clock::now();
  app::FetchOptions o;
  o.Max = kRows;
  std::shared_ptr<app::Rows> rows;
  // Runs on this thread right after each batch was applied.
  o.OnBatch = [&] {
    // Here 1e299 serves as "not timed yet", so later batches leave the figure alone. The Len test
    // passes over a call that finds no rows applied so far.
    if (f.firstMs > 1e299 && rows->Len() > 0) f.firstMs = Millis(Clock::now() - t0);
  };
  // OnBatch holds rows by reference and dereferences it, so it must not run before this
  // assignment. The batches are applied on this thread, which gets to them in RunUntil below.
  rows = app::Fetch(group, Context(), win, s, session::Statement{.SQL = Query(), .Source = querylog::Source::Editor}, o);
  win.RunUntil([&] { return !rows->Loading(); });
  f.seconds = Seconds(Clock::now() - t0);
  f.rows = rows->Len();
  if (rows->Err()) fmt::print("rows: {}\n", rows->Err()->Message());
  // The clock has stopped, so the wait for the group's tasks stays out of the figure. OnBatch
  // refers to f, t0 and rows on this stack, which is a reason not to return while a task may still
  // use them.
  group.Wait();
  *keep = rows;
  return f;
}

// Times a whole psql process: start, connect, query and printing to /dev/null. Its rows are not
// counted; kRows is assumed when it exits with 0.
Figure Psql() {
  Figure f;
  f.rows = kRows;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    std::string conninfo = "host=" + Env("BEXLUNE_TEST_PG_HOST") + " port=" + Env("BEXLUNE_TEST_PG_PLAIN_PORT") +
                           " user=" + Env("BEXLUNE_TEST_PG_USER") + " dbname=" + Env("BEXLUNE_TEST_PG_DATABASE") +
                           " sslmode=disable password=" + Env("BEXLUNE_TEST_PG_PASSWORD");
    std::string q = Query();
    execlp("psql", "psql", "-X", "-At", "-d", conninfo.c_str(), "-c", q.c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp failed, for example with no psql on the path. _exit leaves without
    // flushing the output buffers copied from the parent, and the 127 makes the parent set rows to
    // -1.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  f.seconds = Seconds(Clock::now() - t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.rows = -1;
  return f;
}

// Needs at least one row, since both ratios divide by the cell count. Overhead is what the packed
// bytes hold beyond the text itself.
void Memory(app::Rows& rows) {
  const double cells = static_cast<double>(rows.Len()) * kCols;
  const double text = static_cast<double>(rows.PackedTextBytes());
  const double packed = static_cast<double>(rows.PackedBytes());
  fmt::print("packed pages: {:.1f} MiB for {:.1f} MiB of cell text: {:.2f} bytes of cell text and {:.2f} bytes of "
             "overhead per cell (target: at most 8)\n",
             packed / (1 << 20), text / (1 << 20), text / cells, (packed - text) / cells);
}

// Reads the kernel's figure for this process in kB. The 8 is the length of "RssAnon:"; strtol then
// skips the blanks and stops before the unit. Returns -1 if the file or the line is not there.
long RssAnonKB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

// Ten results held at once, as ten query tabs hold them, then closed: the
// resident anonymous memory before, while they are open and after, and the
// share of it the program gives back by itself.
void Closed(TaskGroup& group, app::QueuePoster& win, std::shared_ptr<session::Session> s) {
  const long before = RssAnonKB();
  long open = 0;
  Clock::duration closing{};
  {
    std::vector<std::shared_ptr<app::Rows>> results(10);
    for (auto& r : results) (void)IntoRows(group, win, s, &r);
    // Read while the vector still holds all ten results.
    open = RssAnonKB();
    auto t0 = Clock::now();
    results.clear();  // each closed on this thread, as a tab closes its result
    closing = Clock::now() - t0;
  }
  const long after = RssAnonKB();
  // With 100 MiB before, 600 open and 150 after, the share is 450 / 500 = 90%. It is 0 if opening
  // did not raise the memory, which also avoids a division by zero.
  const double share = open > before ? double(open - after) / double(open - before) : 0;
  fmt::print("ten results of {} x {} opened and closed: resident anonymous memory {:.1f} MiB before, {:.1f} MiB "
             "open, {:.1f} MiB after (target: within 30 MiB of before): {:.0f}% of it given back\n",
             kRows, kCols, before / 1024.0, open / 1024.0, after / 1024.0, share * 100);
  fmt::print("closing the ten on the UI thread, memory handed back included: {:.1f} ms ({:.1f} ms a result)\n",
             Millis(closing), Millis(closing) / 10);
  bool anchor = false;
  for (const char* path : {"/usr/bin/sqlitebrowser", "/usr/local/bin/sqlitebrowser"})
    anchor = anchor || std::filesystem::exists(path);
  if (anchor) {
    fmt::print("DB Browser for SQLite gives back about a third of a closed result by itself (measured by hand: this "
               "benchmark does not drive its window)\n");
  } else {
    fmt::print("DB Browser for SQLite (sqlitebrowser) is not installed: the anchor is skipped\n");
  }
}

// Reads 50 rows from the middle on, so the result needs at least 100 rows.
void Screen(app::Rows& rows) {
  // One screen: 50 rows x 20 columns, somewhere in the middle.
  const int top = rows.Len() / 2;
  // The sizes are summed and the sum is used in the print below, so the compiler cannot drop the
  // loops as having no effect.
  size_t sink = 0;
  auto t0 = Clock::now();
  for (int r = top; r < top + 50; ++r)
    for (int c = 0; c < kCols; ++c) sink += rows.Display(r, c).Text.size();
  auto first = Clock::now() - t0;
  // The first pass is timed apart because it also builds the display texts. These 2,000 passes
  // then read 2,000,000 cells, and 50 ns a cell would make 0.05 ms a screen.
  constexpr int kFrames = 2000;
  t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i)
    for (int r = top; r < top + 50; ++r)
      for (int c = 0; c < kCols; ++c) sink += rows.Display(r, c).Text.size();
  auto took = Clock::now() - t0;
  const double perCell = std::chrono::duration<double, std::nano>(took).count() / (kFrames * 50.0 * kCols);
  fmt::print("one screen (50 x 20 cells): {:.1f} ns a cell, {:.4f} ms a screen (target: under 0.2 ms); first "
             "display with the page's display texts built: {:.3f} ms{}\n",
             perCell, perCell * 50 * kCols / 1e6, Millis(first), sink == 42 ? " " : "");
}

void Target(app::App& a, const std::shared_ptr<app::OpenConn>& oc) {
  auto tab = std::make_shared<app::Tab>();
  tab->Kind = app::TabKind::Query;
  tab->Title = "Query 1";
  std::string text;
  // One statement a line, until there are 10,000 newlines.
  for (int i = 0; text.size() < 10 || std::count(text.begin(), text.end(), '\n') < 10000; ++i)
    text += fmt::format("SELECT id, name, 'text {}' FROM t{} WHERE id = {}; -- note\n", i, i % 17, i);
  tab->Editor.SetText(text);
  oc->Tabs.push_back(tab);
  tab->Editor.SetCaret(static_cast<int64_t>(text.size() / 2));
  (void)a.Runs().RunTarget(tab);
  constexpr int kCached = 100000;
  auto t0 = Clock::now();
  // Text, version and caret stay the same from the call above, so these calls measure the cached
  // answer.
  for (int i = 0; i < kCached; ++i) (void)a.Runs().RunTarget(tab);
  const double cachedNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCached;
  constexpr int kEdits = 50;
  double worst = 0, total = 0;
  for (int i = 0; i < kEdits; ++i) {
    tab->Editor.Text[text.size() / 2 + static_cast<size_t>(i)] = 'x';  // an edit: same length, new version
    // The byte was written straight into Text, so the version is raised by hand; otherwise the
    // change would not show as an edit.
    ++tab->Editor.Version;
    auto e0 = Clock::now();
    auto t = a.Runs().RunTarget(tab);
    double ms = Millis(Clock::now() - e0);
    worst = std::max(worst, ms);
    total += ms;
    if (!t) fmt::print("run target: none\n");
  }
  constexpr int kMoves = 200;
  t0 = Clock::now();
  for (int i = 0; i < kMoves; ++i) {
    // A line is about 62 bytes, so steps of 40 land on the same or the next line; the 200 moves
    // cross some 8,000 bytes. The text does not change here, only the caret.
    tab->Editor.SetCaret(static_cast<int64_t>(text.size() / 3 + static_cast<size_t>(i) * 40));
    (void)a.Runs().RunTarget(tab);
  }
  const double moveMs = Millis(Clock::now() - t0) / kMoves;
  fmt::print("RunTarget, {} lines ({:.0f} KiB): cached {:.0f} ns; after an edit {:.3f} ms on average, {:.3f} ms at "
             "worst (target: under 2 ms); after a caret move {:.3f} ms\n",
             std::count(text.begin(), text.end(), '\n'), text.size() / 1024.0, cachedNs, total / kEdits, worst, moveMs);
}

}  // namespace

int main() {
  drivers::RegisterAll();
  char tmpl[] = "/tmp/rows-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto st = store::Store::Open(Context(), dir + "/bexlune.db");
  if (!st) {
    fmt::print("store: {}\n", st.error().Message());
    return 1;
  }
  // Declared outside the block so that the queue outlives the App that refers to it.
  app::QueuePoster win;
  {
    app::App a(*st, nullptr, win);
    if (Env("BEXLUNE_TEST_PG_HOST").empty()) {
      fmt::print("PostgreSQL: skipped (BEXLUNE_TEST_PG_HOST is not set; start the test servers)\n");
    } else {
      app::ConnectOptions o;
      o.Tasks = &a.Tasks();
      auto c = app::Connection::ConnectWith(Context(), a.Log(), bench::PgProfile(), o);
      if (!c) {
        fmt::print("connect: {}\n", c.error().Message());
        return 1;
      }
      auto oc = a.Open(*c);
      fmt::print("PostgreSQL: {} rows x {} short text cells, batches of 500 then 5000\n", kRows, kCols);
      (void)Bare(*(*c)->Work());  // warm up
      std::shared_ptr<app::Rows> rows;
      Figure bare, into, psql;
      // Interleaved, best of three each.
      for (int i = 0; i < 3; ++i) {
        Figure b = Bare(*(*c)->Work());
        // Time and first-batch time are kept as separate minima, so the two printed figures may
        // come from different runs.
        if (b.seconds < bare.seconds) bare.seconds = b.seconds, bare.rows = b.rows;
        bare.firstMs = std::min(bare.firstMs, b.firstMs);
        // Each run replaces the result in rows after its own clock has stopped; the last one
        // serves Memory and Screen.
        Figure r = IntoRows(a.Tasks(), win, (*c)->Work(), &rows);
        if (r.seconds < into.seconds) into.seconds = r.seconds, into.rows = r.rows;
        into.firstMs = std::min(into.firstMs, r.firstMs);
        Figure p = Psql();
        if (p.seconds < psql.seconds) psql.seconds = p.seconds, psql.rows = p.rows;
      }
      Print("session Query + Next (floor)", bare, bare);
      Print("Fetch into result rows (target: 1.15x)", into, bare);
      if (psql.rows < 0) fmt::print("psql: not available\n");
      else Print("psql -At -c > /dev/null", psql, bare);
      Memory(*rows);
      Screen(*rows);
      // Let go before Closed takes its first memory reading, so that "before" is measured without
      // a result held here.
      rows.reset();
      Closed(a.Tasks(), win, (*c)->Work());
      Target(a, oc);
    }
    (void)a.Close(Context());
  }
  // Runs after the block, when the App that used the store in this directory is gone. A failed
  // removal makes the exit status 1.
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
