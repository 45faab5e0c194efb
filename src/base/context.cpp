#include "base/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bexlune {
namespace detail {

// Takes a context's entry out of the deadline timer (once it has ended, or
// gone): a cancelled 1-hour limit must not sit in the timer for an hour.
void DropDeadline(uint64_t id);

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  // Written under mu (after err); read without it by Done, which polling
  // loops call often.
  std::atomic<bool> done{false};
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The callback being run by Cancel, and on which thread: dropping its
  // registration from another thread waits until it has returned, so that
  // nothing it uses (a descriptor, the object it was registered by) goes
  // away under it.
  uint64_t running = 0;
  std::thread::id runner;
  std::condition_variable ran;
  // Registration with the parent, dropped when this context ends first.
  DoneRegistration parentReg;
  // The entry in the deadline timer, 0 when none.
  uint64_t deadlineId = 0;

  ~ContextState() {
    if (deadlineId != 0) DropDeadline(deadlineId);
  }

  void Cancel(const Error& why) {
    {
      std::unique_lock lk(mu);
      if (done.load(std::memory_order_relaxed)) return;
      err = why;
      done.store(true, std::memory_order_release);
      cv.notify_all();
      // One at a time, taken out of the list before it runs: a registration
      // dropped meanwhile is either gone from the list or waited for.
      while (!callbacks.empty()) {
        auto it = callbacks.begin();
        running = it->first;
        runner = std::this_thread::get_id();
        std::function<void()> fn = std::move(it->second);
        callbacks.erase(it);
        lk.unlock();
        fn();
        fn = nullptr;
        lk.lock();
        running = 0;
        ran.notify_all();
      }
    }
    // Detach from the parent and the timer outside our own lock.
    DoneRegistration reg;
    uint64_t timerId;
    {
      std::lock_guard lk(mu);
      reg = std::move(parentReg);
      timerId = std::exchange(deadlineId, 0);
    }
    reg.Reset();
    if (timerId != 0) DropDeadline(timerId);
  }
};

// One thread fires every deadline. It lives as long as the program and is
// joined at exit.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer t;
    return t;
  }

  // Returns the entry's id, for Drop.
  uint64_t Add(Clock::time_point when, std::weak_ptr<ContextState> s) {
    uint64_t id;
    {
      std::lock_guard lk(mu_);
      id = nextId_++;
      byId_.emplace(id, queue_.emplace(when, Entry{id, std::move(s)}));
    }
    cv_.notify_one();
    return id;
  }

  void Drop(uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return;  // already fired
    queue_.erase(it->second);
    byId_.erase(it);
  }

  size_t Pending() {
    std::lock_guard lk(mu_);
    return queue_.size();
  }

  // False once the timer has been destroyed at exit.
  static bool Alive() { return alive_.load(); }

 private:
  DeadlineTimer()
      : thread_([this](std::stop_token st) { Run(st); }) {}
  ~DeadlineTimer() {
    alive_ = false;
    thread_.request_stop();
    cv_.notify_all();
  }

  void Run(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lk, st, [&] { return !queue_.empty(); });
        continue;
      }
      auto it = queue_.begin();
      if (it->first > Clock::now()) {
        auto when = it->first;
        cv_.wait_until(lk, st, when, [&] { return !queue_.empty() && queue_.begin()->first < when; });
        continue;
      }
      auto weak = std::move(it->second.state);
      byId_.erase(it->second.id);
      queue_.erase(it);
      lk.unlock();
      if (auto s = weak.lock()) s->Cancel(ErrDeadlineExceeded);
      lk.lock();
    }
  }

  struct Entry {
    uint64_t id;
    std::weak_ptr<ContextState> state;
  };
  using Queue = std::multimap<Clock::time_point, Entry>;

  static inline std::atomic<bool> alive_{true};
  std::mutex mu_;
  std::condition_variable_any cv_;
  Queue queue_;
  std::unordered_map<uint64_t, Queue::iterator> byId_;
  uint64_t nextId_ = 1;
  std::jthread thread_;
};

void DropDeadline(uint64_t id) {
  if (DeadlineTimer::Alive()) DeadlineTimer::Get().Drop(id);
}

size_t PendingDeadlines() { return DeadlineTimer::Get().Pending(); }

}  // namespace detail

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Reset(); }

void DoneRegistration::Reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::unique_lock lk(s->mu);
    s->callbacks.erase(id_);
    const uint64_t id = id_;
    s->ran.wait(lk, [&] { return s->running != id || s->runner == std::this_thread::get_id(); });
  }
  id_ = 0;
  state_.reset();
}

Context::Context() : Context(Background()) {}

Context Context::Background() {
  static const std::shared_ptr<detail::ContextState> root = std::make_shared<detail::ContextState>();
  return Context(root);
}

bool Context::Done() const { return state_->done.load(std::memory_order_acquire); }

std::optional<Error> Context::Err() const {
  std::lock_guard lk(state_->mu);
  return state_->err;
}

Status Context::Check() const {
  if (auto e = Err()) return Fail(*e);
  return Ok();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  DoneRegistration reg;
  {
    std::lock_guard lk(state_->mu);
    if (!state_->done) {
      uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(fn));
      reg.state_ = state_;
      reg.id_ = id;
      return reg;
    }
  }
  fn();
  return reg;
}

void Context::Wait() const {
  std::unique_lock lk(state_->mu);
  state_->cv.wait(lk, [&] { return state_->done.load(); });
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, d, [&] { return state_->done.load(); });
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  s->deadline = parent.Deadline();
  std::weak_ptr<detail::ContextState> weak = s;
  auto reg = parent.OnDone([weak, parent] {
    if (auto c = weak.lock()) c->Cancel(*parent.Err());
  });
  {
    std::lock_guard lk(s->mu);
    if (!s->done) s->parentReg = std::move(reg);
  }
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->Cancel(ErrCanceled);
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto pd = parent.Deadline();
  if (pd && *pd <= deadline) return WithCancel(parent);
  auto [ctx, cancel] = WithCancel(parent);
  {
    std::lock_guard lk(ctx.state_->mu);
    ctx.state_->deadline = deadline;
  }
  if (deadline <= Clock::now()) {
    ctx.state_->Cancel(ErrDeadlineExceeded);
  } else {
    uint64_t id = detail::DeadlineTimer::Get().Add(deadline, ctx.state_);
    std::lock_guard lk(ctx.state_->mu);
    // Ended meanwhile (by its parent): the entry goes at once.
    if (ctx.state_->done) detail::DropDeadline(id);
    else ctx.state_->deadlineId = id;
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

DoneFd::DoneFd(const Context& ctx) {
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) {
    errno_ = errno;
    return;
  }
  int fd = fd_;
  reg_ = ctx.OnDone([fd] {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(fd, &one, sizeof one);
  });
}

DoneFd::~DoneFd() {
  reg_.Reset();
  if (fd_ >= 0) close(fd_);
}

Status DoneFd::Ready() const {
  if (fd_ >= 0) return Ok();
  return Fail(Errorf("eventfd: {}", std::strerror(errno_)));
}

Result<short> PollFd(const Context& ctx, int fd, short events, std::optional<Clock::duration> timeout) {
  DoneFd done(ctx);
  if (auto r = done.Ready(); !r) return Fail(r.error());
  auto until = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  for (;;) {
    if (auto e = ctx.Err()) return Fail(*e);
    int ms = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return 0;
      ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fds[2] = {{fd, events, 0}, {done.fd(), POLLIN, 0}};
    int n = poll(fds, 2, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("poll: {}", std::strerror(errno)));
    }
    if (fds[1].revents) return Fail(*ctx.Err());
    if (fds[0].revents) return fds[0].revents;
  }
}

}  // namespace bexlune
