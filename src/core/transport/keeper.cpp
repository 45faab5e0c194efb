/*
 * Tracks whether one transport's link is up and brings it back after a loss. Begin and Finish
 * frame the first connect, Lost hands a dropped link to a background loop that runs the caller's
 * attempt, and Await holds dials back meanwhile. The fields sit behind mu_, and gen_ rises with
 * each successful connect so that late reports about an older link can be told apart. Apart from
 * closing, a state change alters the fields under the lock, wakes waiters through changedLocked,
 * and calls the watcher once the lock is released.
 */
#include "core/transport/keeper.h"

#include <fmt/format.h>

namespace bexlune::transport {

// The tick is kept by address, so a later change to that variable counts at the next reconnect;
// the other times are fixed here.
Keeper::Keeper(conn::TransportKind kind, Duration backoffMin, Duration backoffMax, Duration attemptTime,
               OnUpFunc onUp, const Duration& tick)
    : kind_(std::move(kind)),
      backoffMin_(OrDefault(backoffMin, KeeperBackoffMin)),
      backoffMax_(OrDefault(backoffMax, KeeperBackoffMax)),
      attemptTime_(OrDefault(attemptTime, KeeperAttemptTime)),
      onUp_(std::move(onUp)),
      tick_(&tick) {}

Keeper::~Keeper() { Stop(); }

TransportStatus Keeper::snapshotLocked() const {
  TransportStatus s;
  s.Kind = kind_;
  s.State = state_;
  s.Detail = detail_;
  s.RTT = rtt_;
  s.Err = err_;
  s.Generation = gen_;
  return s;
}

// Needs mu_ held. The counter lets Await notice a change even if the state has moved on again
// before it wakes.
void Keeper::changedLocked() {
  ++changes_;
  cv_.notify_all();
}

// The watcher runs without mu_, which is not recursive, so it may call Status and the like.
void Keeper::notify() {
  TransportStatus snap;
  WatchFunc fn;
  {
    std::lock_guard lk(mu_);
    // A change made just before Close is not reported after it.
    if (closed_) return;
    snap = snapshotLocked();
    fn = watch_;
  }
  if (fn) fn(snap);
}

// Zero in rtt_ means "not measured yet", which makes SetRTT notify again for the new link.
void Keeper::upLocked() {
  started_ = true;
  ++gen_;
  rtt_ = Duration::zero();
  state_ = State::Up;
  detail_.clear();
  err_.reset();
  changedLocked();
}

// Only upLocked sets started_, so a failed first connect can begin again, while a link lost later
// still answers true here and is left to the reconnect loop.
Result<bool> Keeper::Begin(std::string detail) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return Fail(ErrClosed);
    if (started_) return true;
    state_ = State::Starting;
    detail_ = std::move(detail);
    err_.reset();
    changedLocked();
  }
  notify();
  return false;
}

Result<uint64_t> Keeper::Finish(const std::optional<Error>& err) {
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    if (closed_) return Fail(ErrClosed);
    if (err) {
      state_ = State::Failed;
      detail_ = ShortError(*err);
      err_ = *err;
      changedLocked();
    } else {
      upLocked();
    }
    gen = gen_;
  }
  notify();
  if (err) return Fail(*err);
  return gen;
}

void Keeper::Change(State state, std::string detail, std::optional<Error> err) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    state_ = state;
    detail_ = std::move(detail);
    err_ = std::move(err);
    changedLocked();
  }
  notify();
}

// Skips changedLocked because no waiter in Await depends on the round trip.
void Keeper::SetRTT(uint64_t generation, Duration rtt) {
  bool first;
  {
    std::lock_guard lk(mu_);
    if (generation != gen_) return;
    first = rtt_ == Duration::zero();
    rtt_ = rtt;
  }
  if (first) notify();
}

std::optional<uint64_t> Keeper::Generation() {
  std::lock_guard lk(mu_);
  if (state_ != State::Up || closed_) return std::nullopt;
  return gen_;
}

TransportStatus Keeper::Status() {
  std::lock_guard lk(mu_);
  return snapshotLocked();
}

void Keeper::Watch(WatchFunc fn) {
  std::lock_guard lk(mu_);
  watch_ = std::move(fn);
}

bexlune::Status Keeper::Await(const Context& ctx, std::string_view name) {
  // Registered before taking the lock: it runs at once when ctx has ended.
  auto reg = ctx.OnDone([this] {
    // Taking mu_ keeps this wake-up from falling between the waiter's check and its sleep, where
    // it would be lost.
    std::lock_guard g(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return Fail(ErrClosed);
    if (!started_) return Fail(ErrNotStarted);
    if (state_ == State::Failed) {
      Error cause = err_.value_or(Error("no error recorded"));
      return Fail(Error::Wrapping(cause, fmt::format("{} is down: {}", name, cause.Message())));
    }
    // Tested before ctx, so a link that is up wins even over an ended context.
    if (state_ == State::Up) return Ok();
    if (auto e = ctx.Err())
      return Fail(Error::Wrapping(*e, fmt::format("{} is reconnecting: {}", name, e->Message())));
    uint64_t seen = changes_;
    cv_.wait(lk, [&] { return changes_ != seen || closed_ || ctx.Done(); });
  }
}

// The Up check and the move to Down share one lock, so several reports of one loss start a single
// loop.
bool Keeper::Lost(uint64_t generation, const Error& err, AttemptFunc attempt, FatalFunc fatal) {
  Error lost = Error::Wrapping(err, "connection lost: " + err.Message());
  {
    std::lock_guard lk(mu_);
    if (closed_ || generation != gen_ || state_ != State::Up) return false;
    state_ = State::Down;
    detail_ = "Connection lost";
    err_ = lost;
    changedLocked();
  }
  notify();
  tasks_.Go([this, lost, attempt = std::move(attempt), fatal = std::move(fatal)](const Context& ctx) {
    reconnect(ctx, lost, attempt, fatal);
  });
  return true;
}

// The wait doubles up to backoffMax_: 1 s and 30 s give 1, 2, 4, 8, 16, 30, 30.
void Keeper::reconnect(const Context& ctx, Error last, AttemptFunc attempt, FatalFunc fatal) {
  Duration wait = backoffMin_;
  const Duration tick = OrDefault(*tick_, std::chrono::seconds(1));
  for (int n = 1;; ++n) {
    // Count down in whole ticks: "Reconnecting in 3 s", 2 s, 1 s.
    const auto deadline = Clock::now() + wait;
    // Rounds up: 2.5 s with a 1 s tick starts at 3, and that first step lasts only 0.5 s.
    for (int64_t left = (wait.count() + tick.count() - 1) / tick.count(); left >= 1; --left) {
      {
        std::lock_guard lk(mu_);
        if (closed_) return;
        state_ = State::Down;
        detail_ = fmt::format("Reconnecting in {} s", left);
        err_ = last;
        changedLocked();
      }
      notify();
      // Measured back from the deadline, so time spent in the watcher does not add up.
      const auto until = deadline - (left - 1) * tick;
      const auto now = Clock::now();
      if (until > now && ctx.WaitFor(until - now)) return;
      if (ctx.Done()) return;
    }
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      state_ = State::Starting;
      detail_ = fmt::format("Reconnecting (attempt {})", n);
      err_ = last;
      changedLocked();
    }
    notify();

    auto [actx, cancel] = WithTimeout(ctx, attemptTime_);
    bexlune::Status st = attempt(actx);
    cancel();

    bool isFatal = false;
    if (!st) {
      last = st.error();
      isFatal = fatal && fatal(last);
    }
    uint64_t gen = 0;
    {
      // Close may have come during the attempt; checking under this lock keeps a late success from
      // reviving a closed keeper.
      std::lock_guard lk(mu_);
      if (closed_) return;
      if (st) {
        upLocked();
        gen = gen_;
      } else if (isFatal) {
        state_ = State::Failed;
        detail_ = ShortError(last);
        err_ = last;
        changedLocked();
      }
    }
    if (st) {
      notify();
      if (onUp_) tasks_.Go([this, gen](const Context& c) { onUp_(c, gen); });
      return;
    }
    if (isFatal) {
      notify();
      return;
    }
    wait = std::min(wait * 2, backoffMax_);
  }
}

// closed_ is set before the cancel, so a loop woken by it publishes nothing more.
bool Keeper::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    closed_ = true;
    state_ = State::Down;
    detail_.clear();
    err_.reset();
    changedLocked();
  }
  tasks_.Cancel();
  return true;
}

void Keeper::Stop() {
  Close();
  tasks_.Wait();
}

bool Keeper::NextBeat(const Context& ctx, Duration interval, uint64_t generation) {
  auto [wctx, cancel] = WithTimeout(ctx, interval);
  // Lets a close cut the interval short.
  auto reg = Done().OnDone(cancel);
  wctx.Wait();
  bool stop = ctx.Done() || Done().Done();
  cancel();
  if (stop) return false;
  auto g = Generation();
  return g && *g == generation;
}

}  // namespace bexlune::transport
