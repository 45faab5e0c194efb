#pragma once
// The reconnecting state holder that the SSH, Cloudflare Access, zidizud and
// own-Tailscale-node transports embed: status with watcher, dial waiting,
// loss reports and the reconnect loop with growing waits.
//
// An embedding transport calls Close() from its own Close and Stop() in its
// destructor before its other members go, since the reconnect loop and the
// after-up task may call into it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/transport/transport.h"

namespace bexlune::transport {

// Reconnect timing. Tests may shorten these before building keepers.
inline Duration KeeperBackoffMin = std::chrono::seconds(1);   // default first wait
inline Duration KeeperBackoffMax = std::chrono::seconds(30);  // default largest wait
inline Duration KeeperAttemptTime = std::chrono::seconds(60); // limit of one attempt
// The countdown step of "Reconnecting in %d s" and the unit it counts in.
inline Duration KeeperTick = std::chrono::seconds(1);

class Keeper {
 public:
  // Runs one reconnect attempt within ctx.
  using AttemptFunc = std::function<bexlune::Status(const Context& ctx)>;
  // True for an error after which reconnecting is pointless.
  using FatalFunc = std::function<bool(const Error& err)>;
  // Started in a task of its own after every successful reconnect with the
  // new generation; ctx ends when the keeper closes.
  using OnUpFunc = std::function<void(const Context& ctx, uint64_t generation)>;

  // A backoff that is not positive takes KeeperBackoffMin/Max; an attempt
  // time that is not positive takes KeeperAttemptTime. tick is the variable
  // the countdown step is read from at each reconnect (a transport's own
  // tunable, KeeperTick by default); it must outlive the keeper.
  Keeper(conn::TransportKind kind, Duration backoffMin, Duration backoffMax, Duration attemptTime,
         OnUpFunc onUp = nullptr, const Duration& tick = KeeperTick);
  ~Keeper();
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Start's first step: ErrClosed when closed; true ("already") and no
  // change once started; otherwise starting with detail.
  Result<bool> Begin(std::string detail);
  // Start's last step: with an error, failed (Start may be tried again) and
  // the error back; without, up with the new generation.
  Result<uint64_t> Finish(const std::optional<Error>& err);
  // Progress during a connect; ignored once closed.
  void Change(State state, std::string detail, std::optional<Error> err);
  // Stores a round trip for the current generation; notifies only for the
  // first measurement after a connect.
  void SetRTT(uint64_t generation, Duration rtt);
  // The current generation while up and not closed.
  std::optional<uint64_t> Generation();
  TransportStatus Status();
  void Watch(WatchFunc fn);
  // Waits until a dial may go ahead: ErrNotStarted before the first
  // successful Start, "%s is down: %w" when failed, "%s is reconnecting: %w"
  // when ctx ends first, ErrClosed when closed.
  bexlune::Status Await(const Context& ctx, std::string_view name);
  // Reports the loss of generation's link. Only the first report for a
  // current, up generation counts (true); it starts the reconnect loop.
  bool Lost(uint64_t generation, const Error& err, AttemptFunc attempt, FatalFunc fatal = nullptr);
  // Closes for good (false when already closed): the reconnect loop ends and
  // a running attempt's context is cancelled. Does not wait and does not
  // notify.
  bool Close();
  // Close, then wait for the reconnect loop and after-up tasks. Never call
  // it from those tasks.
  void Stop();
  // Ends when the keeper closes.
  const Context& Done() const { return tasks_.Ctx(); }
  // One beat of a health monitor: waits interval, then true while ctx and
  // the keeper are live and generation is still the current, up one.
  bool NextBeat(const Context& ctx, Duration interval, uint64_t generation);

 private:
  TransportStatus snapshotLocked() const;
  void changedLocked();
  void notify();
  void upLocked();
  void reconnect(const Context& ctx, Error last, AttemptFunc attempt, FatalFunc fatal);

  const conn::TransportKind kind_;
  const Duration backoffMin_, backoffMax_, attemptTime_;
  const OnUpFunc onUp_;
  const Duration* const tick_;

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t changes_ = 0;  // bumped on every change; waiters watch it
  State state_ = State::Down;
  std::string detail_;
  std::optional<Error> err_;
  Duration rtt_{};
  uint64_t gen_ = 0;
  bool started_ = false;
  bool closed_ = false;
  WatchFunc watch_;

  TaskGroup tasks_;  // the reconnect loop and after-up tasks
};

}  // namespace bexlune::transport
