#pragma once
// Cancellation and deadlines for blocking work, with children: cancelling a
// context cancels every context derived from it.

#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace bexlune {

inline const Error ErrCanceled = Error::Sentinel("context canceled");
inline const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

using Clock = std::chrono::steady_clock;

namespace detail {
struct ContextState;
// Deadlines waiting in the timer (for tests: ended contexts leave none).
size_t PendingDeadlines();
}

class Context;

// Unregisters a done-callback when destroyed (or on Reset). Once that has
// returned the callback is not running and never will: when another thread
// is running it at that moment, the drop waits for it to return (dropping it
// from inside the callback itself does not wait).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();
  void Reset();

 private:
  friend class Context;
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A default context is the root, which never ends.
  Context();
  static Context Background();

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; nullopt before.
  std::optional<Error> Err() const;
  // Err() as a Status: Ok() while the context is live.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline, or nullopt without one.
  std::optional<Clock::duration> Remaining() const;

  // Runs fn once when the context ends, on the thread that ends it (at once,
  // on this thread, when it has already ended). fn must not block for long.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or d passes; true when it ended.
  bool WaitFor(Clock::duration d) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Clock::time_point);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

// An eventfd that becomes readable when the context ends, for poll loops.
class DoneFd {
 public:
  explicit DoneFd(const Context& ctx);
  ~DoneFd();
  DoneFd(const DoneFd&) = delete;
  DoneFd& operator=(const DoneFd&) = delete;
  // Ok() when the descriptor exists; the system's refusal ("eventfd: ...")
  // otherwise, when fd() is -1 and would never wake a poll.
  Status Ready() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int errno_ = 0;
  DoneRegistration reg_;
};

// Waits until fd is ready for events (POLLIN/POLLOUT), the optional timeout
// passes (returns 0) or ctx ends (returns ctx's error). Returns revents.
Result<short> PollFd(const Context& ctx, int fd, short events,
                     std::optional<Clock::duration> timeout = std::nullopt);

// Runs a function when the scope ends.
class Defer {
 public:
  explicit Defer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Defer() {
    if (fn_) fn_();
  }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  void Dismiss() { fn_ = nullptr; }

 private:
  std::function<void()> fn_;
};

}  // namespace bexlune
