#include "base/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace bexlune {
namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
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

  void Cancel(const Error& why) {
    {
      std::unique_lock lk(mu);
      if (done) return;
      done = true;
      err = why;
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
    // Detach from the parent outside our own lock.
    DoneRegistration reg;
    {
      std::lock_guard lk(mu);
      reg = std::move(parentReg);
    }
    reg.Reset();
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

  void Add(Clock::time_point when, std::weak_ptr<ContextState> s) {
    {
      std::lock_guard lk(mu_);
      queue_.emplace(when, std::move(s));
    }
    cv_.notify_one();
  }

 private:
  DeadlineTimer()
      : thread_([this](std::stop_token st) { Run(st); }) {}
  ~DeadlineTimer() {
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
      auto weak = std::move(it->second);
      queue_.erase(it);
      lk.unlock();
      if (auto s = weak.lock()) s->Cancel(ErrDeadlineExceeded);
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::weak_ptr<ContextState>> queue_;
  std::jthread thread_;
};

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

bool Context::Done() const {
  std::lock_guard lk(state_->mu);
  return state_->done;
}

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
  state_->cv.wait(lk, [&] { return state_->done; });
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, d, [&] { return state_->done; });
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
    detail::DeadlineTimer::Get().Add(deadline, ctx.state_);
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
