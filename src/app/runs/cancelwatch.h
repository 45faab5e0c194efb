#pragma once
// The watch over a cancelled statement: when the server has not stopped it
// within a limit of the cancel, the session is given up, so that a network
// that no longer answers cannot hold the run (or the read) for as long as
// it is frozen.

#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "core/session/session.h"

namespace bexlune::app {

// Gives the session up when the server has not stopped the run's statement
// within the limit of the run's cancel: armed when the run's context
// ends, disarmed once the run's statements are over.
class CancelWatch {
 public:
  CancelWatch(const Context& ctx, std::shared_ptr<session::Session> s, Clock::duration limit)
      : s_(std::move(s)), limit_(limit) {
    reg_ = ctx.OnDone([this] { arm(); });
  }
  ~CancelWatch() { Disarm(); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  void Disarm() {
    reg_.Reset();
    std::lock_guard lk(mu_);
    over_ = true;
    timerReg_.Reset();
    if (stop_) std::exchange(stop_, nullptr)();
  }

 private:
  void arm() {
    std::lock_guard lk(mu_);
    if (over_ || timer_) return;
    auto [t, stop] = WithTimeout(Context::Background(), limit_);
    timer_ = t;
    stop_ = stop;
    timerReg_ = t.OnDone([s = s_] { s->Break(); });
  }

  std::shared_ptr<session::Session> s_;
  Clock::duration limit_;
  std::mutex mu_;
  bool over_ = false;
  std::optional<Context> timer_;
  CancelFunc stop_;
  DoneRegistration timerReg_;
  DoneRegistration reg_;  // last: dropped first
};

}  // namespace bexlune::app
