#include "app/hub/poster.h"

namespace bexlune::app {

// Update and Stop notify while they hold the lock: the owner may destroy
// the poster as soon as it has run what it waited for, and it cannot get
// past the lock before the notification is over. Notified after the lock,
// the condition variable could be destroyed under the notifying thread.
void QueuePoster::Update(std::function<void()> f) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  queue_.push_back(std::move(f));
  cv_.notify_all();
}

int QueuePoster::Drain() {
  int n = 0;
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) return n;
      f = std::move(queue_.front());
      queue_.pop_front();
    }
    if (f) f();
    ++n;
  }
}

bool QueuePoster::RunUntil(const std::function<bool()>& pred, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    Drain();
    if (pred()) return true;
    std::unique_lock lk(mu_);
    if (!cv_.wait_until(lk, deadline, [&] { return !queue_.empty() || stopped_; })) return pred();
    if (stopped_ && queue_.empty()) return pred();
  }
}

size_t QueuePoster::Pending() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

void QueuePoster::Stop() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lk(mu_);
  stopped_ = true;
  dropped.swap(queue_);
  cv_.notify_all();
}

}  // namespace bexlune::app
