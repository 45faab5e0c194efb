#include "ui/shell/windows.h"

#include <algorithm>

namespace bexlune::ui::shell {

void Windows::Update(std::function<void()> f) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  // The host's queue is there before any window and outlives each of them;
  // after a job it asks every window for a frame.
  host_->Post(std::move(f));
}

void Windows::Quietly(std::function<void()> f) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  host_->Post(std::move(f), false);
}

void Windows::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
}

void Windows::add(platform::Window* w) {
  {
    std::lock_guard lock(mu_);
    if (!carrier_) carrier_ = w;
  }
  open_.push_back(w);
}

void Windows::remove(platform::Window* w) { std::erase(open_, w); }

platform::Window* Windows::carrier() const {
  std::lock_guard lock(mu_);
  return carrier_;
}

platform::Window* Windows::front(platform::Window* w) const {
  if (w) return w;
  platform::Window* f = host_->Focused();
  return std::find(open_.begin(), open_.end(), f) != open_.end() ? f : nullptr;
}

}  // namespace bexlune::ui::shell
