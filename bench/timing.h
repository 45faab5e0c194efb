#pragma once
// Timing helpers shared by the benchmarks: milliseconds of a duration, and
// a function's times over several rounds, sorted (median in the middle).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bexlune::bench {

using BenchClock = std::chrono::steady_clock;

// The short mode (BEXLUNE_BENCH_SHORT=1, `scripts/run-benchmarks --short`,
// as CI runs them): every loop a round or two, so that a benchmark shows it
// builds, runs and ends well; its figures mean nothing then.
inline bool Short() {
  const char* v = std::getenv("BEXLUNE_BENCH_SHORT");
  return v != nullptr && std::strcmp(v, "1") == 0;
}
// The rounds a loop runs: `full`, or at most two in the short mode.
inline int Rounds(int full) { return Short() ? std::min(full, 2) : full; }

inline double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
std::vector<double> timed(int rounds, F&& f) {
  std::vector<double> out;
  rounds = Rounds(rounds);
  for (int i = 0; i < rounds; i++) {
    auto t0 = BenchClock::now();
    f();
    out.push_back(ms(BenchClock::now() - t0));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bexlune::bench
