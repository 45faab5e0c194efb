// The script sandbox: a cold run of `return 1` (a fresh machine, its
// prelude and its watchdog), and 10,000 rows of five columns crossing into
// a script through query_select from an in-memory bridge, then back out as
// the script's result (the database's own time is not part of it).
//
//   jsrun_bench [rounds]
//
// A model takes about a second to answer: a cold run should stay under
// 5 ms and 10,000 rows under 50 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "timing.h"

#include "core/jsrun/jsrun.h"

using namespace bexlune;

namespace {

using bench::ms;
using bench::timed;

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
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

  bool ok = true;
  auto cold = timed(rounds, [&] { ok &= jsrun::Run(Context::Background(), "return 1;", {}).has_value(); });
  size_t kept = 0;
  auto big = timed(rounds, [&] {
    auto r = jsrun::Run(Context::Background(),
                        "const rows = query_select('select * from customers');\n"
                        "return rows.map(r => ({id: r.id, name: r.name, amount: r.amount * 2, paid: r.paid}));",
                        opt);
    ok &= r.has_value();
    if (r) kept = r->Rows.size();
  });
  // The bridge's own copy of the rows, to subtract.
  auto copy = timed(rounds, [&] { auto r = opt.Query(Context::Background(), ""); (void)r; });
  if (!ok) {
    std::printf("a run failed\n");
    return 1;
  }
  std::printf("script sandbox (%d rounds)\n", rounds);
  std::printf("  cold run of return 1        median %7.2f ms  max %7.2f ms  (target under 5 ms)\n", cold[cold.size() / 2],
              cold.back());
  std::printf("  10,000 rows x 5 through query_select and back (%zu kept)\n", kept);
  std::printf("                              median %7.2f ms  max %7.2f ms  (target under 50 ms; bridge copy %.2f ms)\n",
              big[big.size() / 2], big.back(), copy[copy.size() / 2]);
  return 0;
}
