#include "core/transport/direct.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "core/conn/hostport.h"

namespace bexlune::transport {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

void setBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// Connects fd (non-blocking) to sa within ctx and deadline. Returns the
// error text of a failure, or an Error for the context's end.
Result<void> connectOne(const Context& ctx, int fd, const sockaddr* sa, socklen_t len,
                        std::optional<Clock::time_point> deadline, std::string_view what) {
  if (::connect(fd, sa, len) == 0) return {};
  if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR)
    return Fail(fmt::format("{}: connect: {}", what, errnoText(errno)));
  for (;;) {
    std::optional<Clock::duration> left;
    if (deadline) {
      left = *deadline - Clock::now();
      if (*left <= Clock::duration::zero()) return Fail(fmt::format("{}: i/o timeout", what));
    }
    auto ready = PollFd(ctx, fd, POLLOUT, left);
    if (!ready) {
      // Go's words for a dial its context stopped; the context's error stays
      // reachable.
      return Fail(Error::Wrapping(ready.error(), fmt::format("{}: operation was canceled", what)));
    }
    if (*ready == 0) continue;  // timed out: the loop reports it
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) soerr = errno;
    if (soerr == 0) return {};
    if (soerr == EINPROGRESS || soerr == EALREADY) continue;
    return Fail(fmt::format("{}: connect: {}", what, errnoText(soerr)));
  }
}

void tuneTCP(int fd, Duration keepAlive) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (keepAlive > Duration::zero()) {
    int secs = static_cast<int>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(keepAlive).count()));
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  }
}


#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot follow the threads the C library's resolver starts
// by itself: a build with it resolves on the caller's thread.
constexpr bool kResolverThreads = false;
#else
constexpr bool kResolverThreads = true;
#endif

// One name look-up on the C library's resolver threads, so that the caller
// can give up when its context ends or its time runs out. The request is
// shared with the resolver's completion callback; whichever lets go last
// frees it.
struct Lookup {
  gaicb cb{};
  std::string host, port;
  addrinfo hints{};
  int efd = -1;
  std::atomic<int> owners{2};
  ~Lookup() {
    if (cb.ar_result) freeaddrinfo(cb.ar_result);
    if (efd >= 0) ::close(efd);
  }
};

void release(Lookup* l) {
  if (l->owners.fetch_sub(1) == 1) delete l;
}

void lookupDone(sigval v) {
  auto* l = static_cast<Lookup*>(v.sival_ptr);
  uint64_t one = 1;
  (void)!::write(l->efd, &one, sizeof one);  // a full eventfd already wakes the waiter
  release(l);
}

// The addresses of host, nullptr when the deadline passed first, or an
// error: the context's, or the resolver's reason.
Result<addrinfo*> lookup(const Context& ctx, std::optional<Clock::time_point> deadline, const std::string& host,
                         const std::string& port, int family) {
  // An address literal needs no look-up: parse it here rather than start a
  // resolver thread that lingers after the dial.
  if (!host.empty()) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0) return res;
  }
  auto* l = new Lookup();
  l->host = host;
  l->port = port;
  l->hints.ai_family = family;
  l->hints.ai_socktype = SOCK_STREAM;
  l->hints.ai_flags = AI_ADDRCONFIG;
  l->cb.ar_name = l->host.empty() ? nullptr : l->host.c_str();
  l->cb.ar_service = l->port.c_str();
  l->cb.ar_request = &l->hints;
  l->efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sigevent sev{};
  sev.sigev_notify = SIGEV_THREAD;
  sev.sigev_notify_function = lookupDone;
  sev.sigev_value.sival_ptr = l;
  gaicb* reqs[1] = {&l->cb};
  if (!kResolverThreads || l->efd < 0 || getaddrinfo_a(GAI_NOWAIT, reqs, 1, &sev) != 0) {
    // Nothing was queued: resolve on this thread instead.
    delete l;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) return Fail(rc == EAI_NONAME ? "no such host" : gai_strerror(rc));
    return res;
  }
  std::optional<Clock::duration> left;
  if (deadline) left = std::max(Clock::duration::zero(), *deadline - Clock::now());
  auto ready = PollFd(ctx, l->efd, POLLIN, left);
  if (!ready || *ready == 0) {
    // Given up: a request the resolver had not started sends no completion.
    if (gai_cancel(&l->cb) == EAI_CANCELED) release(l);
    release(l);
    if (!ready) return Fail(ready.error());
    return static_cast<addrinfo*>(nullptr);
  }
  int rc = gai_error(&l->cb);
  addrinfo* res = std::exchange(l->cb.ar_result, nullptr);
  release(l);
  if (rc != 0) return Fail(rc == EAI_NONAME ? "no such host" : gai_strerror(rc));
  return res;
}

}  // namespace

Result<Conn> DialNet(const Context& ctx, std::string_view network, std::string_view address, Duration timeout,
                     Duration keepAlive) {
  const std::string what = fmt::format("dial {} {}", network, address);
  if (auto e = ctx.Err()) return Fail(Error::Wrapping(*e, what + ": operation was canceled"));
  std::optional<Clock::time_point> deadline;
  if (timeout > Duration::zero()) deadline = Clock::now() + timeout;

  if (network == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof sa.sun_path)
      return Fail(fmt::format("{}: invalid socket path", what));
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(fmt::format("{}: socket: {}", what, errnoText(errno)));
    Conn c(fd, std::string(address));
    auto r = connectOne(ctx, fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, deadline, what);
    if (!r) return Fail(r.error());
    setBlocking(fd);
    return c;
  }

  int family;
  if (network == "tcp") family = AF_UNSPEC;
  else if (network == "tcp4") family = AF_INET;
  else if (network == "tcp6") family = AF_INET6;
  else return Fail(fmt::format("{}: unknown network {}", what, network));

  auto hp = conn::SplitHostPort(address);
  if (!hp) return Fail(Error::Wrapping(hp.error(), fmt::format("dial {}: {}", network, hp.error().Message())));
  const std::string& host = hp->first;
  auto res = lookup(ctx, deadline, host, hp->second, family);
  if (!res) {
    if (Is(res.error(), ErrCanceled) || Is(res.error(), ErrDeadlineExceeded))
      return Fail(Error::Wrapping(res.error(), what + ": operation was canceled"));
    return Fail(fmt::format("dial {}: lookup {}: {}", network, host, res.error().Message()));
  }
  if (*res == nullptr) return Fail(fmt::format("{}: i/o timeout", what));
  addrinfo* list = *res;
  Defer freeRes([list] { freeaddrinfo(list); });

  std::optional<Error> first;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      if (!first) first = Errorf("{}: socket: {}", what, errnoText(errno));
      continue;
    }
    Conn c(fd, std::string(address));
    auto r = connectOne(ctx, fd, ai->ai_addr, ai->ai_addrlen, deadline, what);
    if (!r) {
      if (!first) first = r.error();
      if (ctx.Done()) break;
      continue;
    }
    setBlocking(fd);
    tuneTCP(fd, keepAlive);
    return c;
  }
  return Fail(first.value_or(Errorf("{}: no addresses", what)));
}

bexlune::Status Direct::Start(const Context&) {
  std::lock_guard lk(mu_);
  if (closed_) return Fail(ErrClosed);
  up_ = true;
  return Ok();
}

Result<Conn> Direct::DialContext(const Context& ctx, std::string_view network, std::string_view address) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return Fail(ErrClosed);
    if (!up_) return Fail(ErrNotStarted);
  }
  const auto t0 = Clock::now();
  auto c = DialNet(ctx, network, address, DirectDialTimeout, DirectKeepAlive);
  if (!c) return c;
  const Duration took = std::chrono::duration_cast<Duration>(Clock::now() - t0);
  std::lock_guard lk(mu_);
  rtt_ = took;
  return c;
}

TransportStatus Direct::Status() {
  std::lock_guard lk(mu_);
  TransportStatus s;
  s.Kind = conn::TransportDirect;
  s.State = up_ ? State::Up : State::Down;
  s.RTT = rtt_;
  return s;
}

bexlune::Status Direct::Close() {
  std::lock_guard lk(mu_);
  up_ = false;
  closed_ = true;
  return Ok();
}

}  // namespace bexlune::transport
