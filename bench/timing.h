#pragma once
// Timing helpers shared by the benchmarks: milliseconds of a duration, and
// a function's times over several rounds, sorted (median in the middle).

#include <algorithm>
#include <chrono>
#include <vector>

namespace bexlune::bench {

using BenchClock = std::chrono::steady_clock;

inline double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
std::vector<double> timed(int rounds, F&& f) {
  std::vector<double> out;
  for (int i = 0; i < rounds; i++) {
    auto t0 = BenchClock::now();
    f();
    out.push_back(ms(BenchClock::now() - t0));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace bexlune::bench
