#pragma once
// A test's action repeated until the test says stop: for acting on work the
// test cannot watch start, such as cancelling a statement that may not be
// running yet. Unlike a sleep before a single try, it cannot come too early.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bexlune::testing {

class Repeat {
 public:
  // Runs action at once and then every `every` on a thread of its own.
  explicit Repeat(std::function<void()> action, std::chrono::milliseconds every = std::chrono::milliseconds(10))
      : action_(std::move(action)), every_(every), thread_([this] { run(); }) {}
  ~Repeat() { Stop(); }
  Repeat(const Repeat&) = delete;
  Repeat& operator=(const Repeat&) = delete;

  // Returns once the action is not running and never will again.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      lk.unlock();
      action_();
      lk.lock();
      cv_.wait_for(lk, every_, [&] { return stop_; });
    }
  }

  std::function<void()> action_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::jthread thread_;
};

}  // namespace bexlune::testing
