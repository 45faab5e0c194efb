/*
 * Runs each function on its own thread and keeps that thread listed until it is joined, by a later
 * Go once it has finished or by Wait. The mutex guards the list and the stopping flag. Tasks learn
 * to end through the context, which Stop cancels.
 */
#include "base/task.h"

#include <atomic>

namespace bexlune {

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() { Stop(); }

bool TaskGroup::Go(std::function<void(const Context&)> fn) {
  std::lock_guard lk(mu_);
  if (stopping_) return false;
  ReapFinishedLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Task t;
  t.finished = finished;
  Context ctx = ctx_;
  t.thread = std::jthread([fn = std::move(fn), ctx, finished] {
    fn(ctx);
    // Set once fn has returned, so a join after seeing it is brief. An exception leaving fn would
    // terminate the program.
    finished->store(true, std::memory_order_release);
  });
  tasks_.push_back(std::move(t));
  return true;
}

void TaskGroup::ReapFinishedLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished->load(std::memory_order_acquire)) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskGroup::Cancel() { cancel_(); }

void TaskGroup::Wait() {
  const auto self = std::this_thread::get_id();
  for (;;) {
    std::list<Task> batch;
    {
      std::lock_guard lk(mu_);
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        // A task waiting for its own group cannot join itself; it stays
        // listed and is joined by the next Wait from another thread.
        if (it->thread.get_id() == self) {
          ++it;
          continue;
        }
        auto next = std::next(it);
        // Moved out under the lock but joined outside it, so a running task can still call Go; the
        // outer loop picks up what it adds.
        batch.splice(batch.end(), tasks_, it);
        it = next;
      }
    }
    if (batch.empty()) return;
    for (auto& t : batch) t.thread.join();
  }
}

void TaskGroup::Stop() {
  {
    std::lock_guard lk(mu_);
    // Set before cancelling, so no task can be added once Wait finds the list empty.
    stopping_ = true;
  }
  Cancel();
  Wait();
}

size_t TaskGroup::Running() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& t : tasks_)
    if (!t.finished->load(std::memory_order_acquire)) ++n;
  return n;
}

}  // namespace bexlune
