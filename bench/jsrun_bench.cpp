// The script sandbox. Scripts run in a runner process of their own: the
// very first script of the program (its runner started then), a run of
// `return 1` whose runner was started ahead, and 10,000 rows of five columns
// crossing into a script through query_select from an in-memory bridge,
// then back out as the script's result (the database's own time is not part
// of it), each beside the same in this process, where the engine ran before
// runners; and the time from a Cancel to the runner's exit. When the test
// servers are up (BEXLUNE_TEST_PG_* set), the rows also come through a
// read-only transaction on a PostgreSQL session, beside the bridge's own
// time for that query.
//
//   jsrun_bench [rounds]
//
// Runs are 50 ms apart, as a model's scripts are a second or more apart:
// the runner for the next run starts meanwhile. A model takes about a
// second to answer: the first script should stay
// under 20 ms, 10,000 rows within 1.5 times the in-process figure, and a
// Cancel should end the runner within a second.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "servers.h"
#include "timing.h"

#include "core/drivers/drivers.h"
#include "core/jsrun/engine.h"
#include "core/jsrun/jsrun.h"
#include "core/session/session.h"
#include "testing/runners.h"

using namespace bexlune;

namespace {

using bench::ms;
using bench::timed;

// Reads the rows of sql (no backquotes in it) and returns four of their
// columns, one computed.
std::string Script(const std::string& sql) {
  return "const rows = query_select(`" + sql + "`);\n"
         "return rows.map(r => ({id: r.id, name: r.name, amount: r.amount * 2, paid: r.paid}));";
}

// The bridge as the assistant's is: each statement in a read-only
// transaction, read until one row past the limit.
jsrun::QueryFunc SessionBridge(std::shared_ptr<session::Session> s, int max) {
  return [s, max](const Context& ctx, const std::string& sql) -> Result<jsrun::QueryRows> {
    auto tx = s->Begin(ctx, session::TxOptions{.ReadOnly = true, .Source = querylog::Source::AI});
    if (!tx) return std::unexpected(tx.error());
    auto rs = (*tx)->Query(ctx, session::Statement{.SQL = sql, .Source = querylog::Source::AI});
    if (!rs) return std::unexpected(rs.error());
    jsrun::QueryRows out;
    std::vector<driver::Row> batch;
    while (static_cast<int>(out.Rows.size()) <= max) {
      if (!(*rs)->NextInto(ctx, max + 1 - static_cast<int>(out.Rows.size()), batch) || batch.empty()) break;
      for (auto& row : batch) {
        std::vector<std::optional<std::string>> cells;
        cells.reserve(row.size());
        for (auto& cell : row) cells.push_back(cell.Null ? std::nullopt : std::optional(std::move(cell.Text)));
        out.Rows.push_back(std::move(cells));
      }
    }
    out.Columns = (*rs)->Columns();
    (void)(*rs)->Close();
    (void)(*tx)->Rollback(ctx);
    if (static_cast<int>(out.Rows.size()) > max) {
      out.Rows.resize(static_cast<size_t>(max));
      out.Truncated = true;
    }
    return out;
  };
}

// The 10,000 rows from PostgreSQL: the bridge alone, then through a script.
bool PostgreSQL(int rounds) {
  conn::Profile p = bench::PgProfile();
  if (p.Host.empty()) {
    std::printf("PostgreSQL: skipped (BEXLUNE_TEST_PG_HOST is not set; start the test servers)\n");
    return true;
  }
  bench::DirectDialer d;
  session::Options o{.Log = std::make_shared<bench::NullLog>(), .Role = session::SessionRole::AI};
  auto s = session::Open(Context::Background(), p, d, o);
  if (!s) {
    std::printf("PostgreSQL: %s\n", s.error().Message().c_str());
    return false;
  }
  constexpr const char* kSQL =
      "select i as id, 'customer ' || i as name, (i * 3)::numeric + (i % 100) / 100.0 as amount, i % 2 = 1 as paid, "
      "timestamp '2026-01-02 03:04:05' as at from generate_series(0, 9999) i";
  jsrun::Options opt{.Query = SessionBridge(*s, 10000), .MaxRows = 10000};
  bool ok = true;
  auto bridge = timed(rounds, [&] { ok &= opt.Query(Context::Background(), kSQL).has_value(); });
  size_t kept = 0;
  std::string script = Script(kSQL);
  auto run = timed(rounds, [&] {
    auto r = jsrun::Run(Context::Background(), script, opt);
    ok &= r.has_value();
    if (r) kept = r->Rows.size();
    else std::printf("PostgreSQL script: %s\n", r.error().Message().c_str());
  });
  (void)(*s)->Close();
  if (!ok) return false;
  double b = bridge[bridge.size() / 2], t = run[run.size() / 2];
  std::printf("  PostgreSQL: 10,000 rows x 5 in a read-only transaction (%zu kept)\n", kept);
  std::printf("    the bridge alone          median %7.2f ms  max %7.2f ms\n", b, bridge.back());
  std::printf("    through a script          median %7.2f ms  max %7.2f ms\n", t, run.back());
  std::printf("    the sandbox's share       median %7.2f ms  (target under 50 ms)\n", t - b);
  return true;
}

}  // namespace

// Times of f over rounds, a pause before each: a model takes about a
// second to write the next script, time the runner for it has to start.
template <typename F>
std::vector<double> timedApart(int rounds, F&& f) {
  std::vector<double> out;
  for (int i = 0; i < rounds; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = bench::BenchClock::now();
    f();
    out.push_back(ms(bench::BenchClock::now() - t0));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// From a Cancel to the exit of the runner that ran the script.
double CancelToExit() {
  if (!jsrun::Run(Context::Background(), "return 1;", {})) return -1;
  auto pids = testing::RunnerProcesses();
  if (pids.size() != 1) return -1;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pids[0], 0));
  if (pidfd < 0) return -1;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::latch looping(1);
  jsrun::Options opt{.Query = [&](const Context&, const std::string&) -> Result<jsrun::QueryRows> {
    looping.count_down();
    return jsrun::QueryRows{};
  }};
  std::jthread t([&] { (void)jsrun::Run(ctx, "query_select('x');\nfor (;;) {}", opt); });
  looping.wait();
  auto t0 = bench::BenchClock::now();
  cancel();
  pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
  ::poll(&p, 1, 5000);
  double took = ms(bench::BenchClock::now() - t0);
  ::close(pidfd);
  return p.revents ? took : -1;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  // The program's first script: no runner was started ahead of it.
  auto t0 = bench::BenchClock::now();
  bool ok = jsrun::Run(Context::Background(), "return 1;", {}).has_value();
  double first = ms(bench::BenchClock::now() - t0);
  jsrun::QueryRows rows;
  rows.Columns = {{.Name = "id", .Kind = driver::Kind::Int},
                  {.Name = "name", .Kind = driver::Kind::Text},
                  {.Name = "amount", .Kind = driver::Kind::Decimal},
                  {.Name = "paid", .Kind = driver::Kind::Bool},
                  {.Name = "at", .Kind = driver::Kind::Time}};
  for (int i = 0; i < 10000; i++)
    rows.Rows.push_back({std::to_string(i), fmt::format("customer {}", i), fmt::format("{}.{:02}", i * 3, i % 100),
                         i % 2 ? "t" : "f", "2026-01-02 03:04:05"});
  jsrun::Options opt{.Query = [&](const Context&, const std::string&) -> Result<jsrun::QueryRows> { return rows; },
                     .MaxRows = 10000};

  auto cold = timedApart(rounds, [&] { ok &= jsrun::Run(Context::Background(), "return 1;", {}).has_value(); });
  auto coldHere = timedApart(rounds, [&] { ok &= jsrun::RunInProcess(Context::Background(), "return 1;", {}).has_value(); });
  size_t kept = 0;
  std::string script = Script("select * from customers");
  auto big = timedApart(rounds, [&] {
    auto r = jsrun::Run(Context::Background(), script, opt);
    ok &= r.has_value();
    if (r) kept = r->Rows.size();
  });
  auto bigHere = timedApart(rounds, [&] { ok &= jsrun::RunInProcess(Context::Background(), script, opt).has_value(); });
  // The bridge's own copy of the rows, to subtract.
  auto copy = timed(rounds, [&] { auto r = opt.Query(Context::Background(), ""); (void)r; });
  double cancelled = CancelToExit();
  if (!ok || cancelled < 0) {
    std::printf("a run failed\n");
    return 1;
  }
  std::printf("script sandbox (%d rounds)\n", rounds);
  std::printf("  the first script, its runner started then    %7.2f ms  (target under 20 ms)\n", first);
  std::printf("  return 1, runner started ahead   median %7.2f ms  max %7.2f ms\n", cold[cold.size() / 2], cold.back());
  std::printf("  return 1 in this process         median %7.2f ms  max %7.2f ms\n", coldHere[coldHere.size() / 2],
              coldHere.back());
  std::printf("  10,000 rows x 5 through query_select and back (%zu kept; bridge copy %.2f ms)\n", kept,
              copy[copy.size() / 2]);
  double b = big[big.size() / 2], h = bigHere[bigHere.size() / 2];
  std::printf("    in a runner                    median %7.2f ms  max %7.2f ms\n", b, big.back());
  std::printf("    in this process                median %7.2f ms  max %7.2f ms\n", h, bigHere.back());
  std::printf("    ratio                          %7.2f  (target within 1.5)\n", b / h);
  std::printf("  Cancel to the runner's exit      %7.2f ms  (target under 1 s)\n", cancelled);
  drivers::RegisterAll();
  return PostgreSQL(rounds) ? 0 : 1;
}
