#pragma once
// Waiting in tests without sleeping: a Signal wakes a waiting test whenever
// what it waits for may have changed (a status, a callback on another
// thread, a counter), and the test re-checks its condition. Every wait is
// bounded, so a fault fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bexlune::testing {

// How long a test waits for something that should come at once.
inline constexpr std::chrono::seconds kWaitLimit{20};

class Signal {
 public:
  // Wakes every waiter; call after changing what they look at.
  void Notify() {
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }
  // Changes state under the signal's lock, then wakes every waiter.
  template <typename F>
  void Change(F fn) {
    {
      std::lock_guard lk(mu_);
      fn();
    }
    cv_.notify_all();
  }
  // True once pred holds; false when the limit passed first. pred runs
  // under the signal's lock.
  template <typename F>
  bool Until(F pred, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, pred);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace bexlune::testing
