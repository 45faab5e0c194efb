#pragma once
// Ownership of background tasks: every thread is started by a TaskGroup,
// stopped through its context and waited for. Nothing is detached.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace bexlune {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Context::Background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a thread of its own with the group's context. Refused
  // (returns false, fn not run) once the group is stopping.
  bool Go(std::function<void(const Context&)> fn);

  // Cancels the group's context; tasks see it end.
  void Cancel();
  // Waits for every task started so far.
  void Wait();
  // Cancel, then Wait.
  void Stop();

  const Context& Ctx() const { return ctx_; }
  size_t Running() const;

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void ReapFinishedLocked();

  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::list<Task> tasks_;
};

}  // namespace bexlune
