#include "core/transport/forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "core/conn/profile.h"

namespace bexlune::transport {

namespace {

void noDelay(int fd) {
  int one = 1;
  // Fails harmlessly on a Unix socket or socketpair end.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Copies from -> to until end of data or an error, then closes the sending
// half of `to` so that its peer sees the end.
void pump(int from, int to) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t off = 0;
    bool failed = false;
    while (off < n) {
      ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed = true;
        break;
      }
      off += w;
    }
    if (failed) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace

Result<std::unique_ptr<Forward>> ListenForward(Dialer& dialer, std::string target, ForwardOptions opts) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(fmt::format("listen tcp 127.0.0.1:0: socket: {}", std::strerror(errno)));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(fmt::format("listen tcp 127.0.0.1:0: {}", std::strerror(e)));
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);

  std::unique_ptr<Forward> f(new Forward());
  f->dialer_ = &dialer;
  f->network_ = conn::IsSocket(target) ? "unix" : "tcp";
  f->target_ = std::move(target);
  f->opts_ = opts;
  f->listener_ = fd;
  f->port_ = ntohs(sa.sin_port);
  f->addr_ = fmt::format("127.0.0.1:{}", f->port_);
  f->tasks_ = std::make_unique<TaskGroup>();
  Forward* raw = f.get();
  f->tasks_->Go([raw](const Context& ctx) { raw->acceptLoop(ctx); });
  return f;
}

// Close reports nothing a destructor could act on.
Forward::~Forward() { (void)Close(); }

void Forward::Expect(int n) {
  std::lock_guard lk(mu_);
  expected_ += n;
}

bool Forward::track(int fd) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  open_.insert(fd);
  return true;
}

void Forward::untrack(int fd) {
  {
    std::lock_guard lk(mu_);
    open_.erase(fd);
  }
  ::close(fd);
}

void Forward::acceptLoop(const Context& ctx) {
  DoneFd done(ctx);
  if (auto r = done.Ready(); !r) {
    log::Warn("forward cannot accept", {log::F("addr", addr_), log::Err(r.error())});
    return;
  }
  for (;;) {
    pollfd pfd[2] = {{listener_, POLLIN, 0}, {done.fd(), POLLIN, 0}};
    int rc = ::poll(pfd, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pfd[1].revents) return;
    if (!(pfd[0].revents & POLLIN)) {
      if (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      continue;
    }
    int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      log::Warn("forward stopped accepting", {log::F("addr", addr_), log::F("err", std::strerror(errno))});
      return;
    }
    bool admitted = false, unexpected = false;
    {
      std::lock_guard lk(mu_);
      if (!closed_) {
        if (opts_.ExpectOnly && expected_ <= 0) {
          unexpected = true;
        } else {
          if (opts_.ExpectOnly) --expected_;
          open_.insert(c);
          admitted = true;
        }
      }
    }
    if (!admitted) {
      if (unexpected) log::Warn("forward refused an unexpected connection", {log::F("addr", addr_)});
      ::close(c);
      continue;
    }
    noDelay(c);
    if (!tasks_->Go([this, c](const Context& sctx) { serve(sctx, c); })) untrack(c);
  }
}

void Forward::serve(const Context& ctx, int client) {
  auto dialed = dialer_->DialContext(ctx, network_, target_);
  if (!dialed) {
    if (!ctx.Done())
      log::Warn("forward could not reach its target",
                {log::F("target", target_), log::F("network", network_), log::Err(dialed.error())});
    untrack(client);
    return;
  }
  int server = dialed->Release();
  noDelay(server);
  if (!track(server)) {
    ::close(server);
    untrack(client);
    return;
  }
  {
    std::jthread up([client, server] { pump(client, server); });
    pump(server, client);
  }
  untrack(server);
  untrack(client);
}

bexlune::Status Forward::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return Ok();
    closed_ = true;
    // Shut down rather than close: the pumps still hold the descriptors and
    // close them once they have stopped.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  tasks_->Stop();
  int rc = ::close(listener_);
  listener_ = -1;
  if (rc != 0) return Fail(fmt::format("close tcp {}: {}", addr_, std::strerror(errno)));
  return Ok();
}

}  // namespace bexlune::transport
