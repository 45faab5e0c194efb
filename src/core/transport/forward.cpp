#include "core/transport/forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/task.h"
#include "core/conn/profile.h"

namespace bexlune::transport {

namespace {

void noDelay(int fd) {
  int one = 1;
  // Fails harmlessly on a Unix socket or socketpair end.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Copies from -> to until end of data or an error, then closes the sending
// half of `to` so that its peer sees the end. sent, when given, is called
// after each write that reached `to`.
void pump(int from, int to, const std::function<void()>& sent = nullptr) {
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
    if (sent) sent();
  }
  ::shutdown(to, SHUT_WR);
}

// Binds a listening socket to 127.0.0.1 on a port the system picks. Ports
// of connections that have just closed linger for a while; the listener
// reuses them, and a bind that still finds none free is tried again.
Result<int> listenLoopback() {
  constexpr int attempts = 16;
  int err = 0;
  for (int i = 0; i < attempts; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(fmt::format("listen tcp 127.0.0.1:0: socket: {}", std::strerror(errno)));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 64) == 0) return fd;
    err = errno;
    ::close(fd);
    if (err != EADDRINUSE) break;
  }
  return Fail(fmt::format("listen tcp 127.0.0.1:0: {}", std::strerror(err)));
}

}  // namespace

Result<std::unique_ptr<Forward>> ListenForward(Dialer& dialer, std::string target, ForwardOptions opts) {
  auto listened = listenLoopback();
  if (!listened) return Fail(listened.error());
  int fd = *listened;
  sockaddr_in sa{};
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

bool Passage::Reached() const {
  std::lock_guard lk(mu_);
  return reached_;
}

bool Passage::ReachedOnceEnded(std::chrono::milliseconds max) const {
  std::unique_lock lk(mu_);
  if (taken_) ended_.wait_for(lk, max, [this] { return over_; });
  return reached_;
}

std::optional<Error> Passage::DialError() const {
  std::lock_guard lk(mu_);
  return dialErr_;
}

void Passage::Cut() {
  std::lock_guard lk(mu_);
  cut_ = true;
  if (cancelDial_) cancelDial_();
  if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
}

void Forward::Expect(int n) {
  std::lock_guard lk(mu_);
  for (int i = 0; i < n; i++) expected_.push_back(nullptr);
}

std::shared_ptr<Passage> Forward::ExpectPassage() {
  auto p = std::make_shared<Passage>();
  std::lock_guard lk(mu_);
  expected_.push_back(p);
  return p;
}

void Forward::Interrupt() {
  std::lock_guard lk(mu_);
  for (int fd : open_) {
    // A target's connection is reset when its pump closes it, not ended:
    // what is still queued toward the target (a statement that a frozen
    // network held back) is dropped instead of delivered later.
    if (!clients_.contains(fd)) {
      linger drop{.l_onoff = 1, .l_linger = 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    }
    ::shutdown(fd, SHUT_RDWR);
  }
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
    clients_.erase(fd);
    // Closed under the lock, so that Close and Interrupt never shut down a
    // descriptor number that has been handed out again.
    ::close(fd);
  }
  drained_.notify_all();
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
    std::shared_ptr<Passage> passage;
    auto lastIn = std::make_shared<std::atomic<Clock::rep>>(0);
    {
      std::lock_guard lk(mu_);
      if (!closed_) {
        if (opts_.ExpectOnly && expected_.empty()) {
          unexpected = true;
        } else {
          if (!expected_.empty()) {
            passage = std::move(expected_.front());
            expected_.pop_front();
          }
          if (passage) {
            std::lock_guard plk(passage->mu_);
            passage->taken_ = true;
          }
          open_.insert(c);
          clients_.emplace(c, lastIn);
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
    if (!tasks_->Go([this, c, passage, lastIn](const Context& sctx) { serve(sctx, c, passage, lastIn); })) untrack(c);
  }
}

void Forward::serve(const Context& ctx, int client, std::shared_ptr<Passage> passage,
                    std::shared_ptr<std::atomic<Clock::rep>> lastIn) {
  auto [dctx, cancelDial] = WithCancel(ctx);
  Defer endDial(cancelDial);
  if (passage) {
    std::lock_guard lk(passage->mu_);
    if (passage->cut_) cancelDial();
    passage->client_ = client;
    passage->cancelDial_ = cancelDial;
  }
  // Forgets the sockets before they are closed, so a late Cut never shuts
  // down a descriptor number that has been handed out again.
  auto detach = [&] {
    if (!passage) return;
    {
      std::lock_guard lk(passage->mu_);
      passage->client_ = passage->server_ = -1;
      passage->cancelDial_ = nullptr;
      passage->over_ = true;
    }
    passage->ended_.notify_all();
  };
  auto dialed = dialer_->DialContext(dctx, network_, target_);
  if (!dialed) {
    if (!dctx.Done())
      log::Warn("forward could not reach its target",
                {log::F("target", target_), log::F("network", network_), log::Err(dialed.error())});
    if (passage) {
      std::lock_guard lk(passage->mu_);
      passage->dialErr_ = dialed.error();
    }
    detach();
    untrack(client);
    return;
  }
  int server = dialed->Release();
  noDelay(server);
  if (!track(server)) {
    ::close(server);
    detach();
    untrack(client);
    return;
  }
  if (passage) {
    std::lock_guard lk(passage->mu_);
    passage->server_ = server;
    if (passage->cut_) {
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
    }
  }
  std::function<void()> sent = [p = passage.get(), lastIn = lastIn.get()] {
    lastIn->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (p == nullptr) return;
    std::lock_guard lk(p->mu_);
    p->reached_ = true;
  };
  {
    TaskGroup up;
    up.Go([client, server, &sent](const Context&) { pump(client, server, sent); });
    pump(server, client);
  }
  detach();
  untrack(server);
  untrack(client);
}

// A client that has something on its way (its goodbye, its end of stream)
// keeps its connection until the pumps have passed it on and the target has
// answered with its own end. One is on its way while bytes wait to be read,
// and while the client's bytes reached the target within ForwardQuiet: on a
// busy connection the pump may just have emptied the socket while the
// client's own queue still holds the rest. An idle client is ended: its pump
// passes the end of stream on at once.
void Forward::endIdleClients() {
  const Clock::rep quietSince = (Clock::now() - ForwardQuiet).time_since_epoch().count();
  for (auto& [fd, lastIn] : clients_) {
    if (!lastIn) continue;  // already ended
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLRDHUP))) continue;
    if (lastIn->load(std::memory_order_relaxed) > quietSince) continue;
    ::shutdown(fd, SHUT_RD);
    lastIn.reset();
  }
}

bexlune::Status Forward::Close() {
  {
    std::unique_lock lk(mu_);
    if (closed_) return Ok();
    closed_ = true;
    endIdleClients();
  }
  // Pending dials stop and the accept loop ends; running pumps go on.
  tasks_->Cancel();
  {
    std::unique_lock lk(mu_);
    // Clients that were sending when Close began are looked at again each
    // quiet interval, and ended once they have fallen silent.
    const auto deadline = Clock::now() + ForwardGoodbyeWait;
    while (!drained_.wait_until(lk, std::min(deadline, Clock::now() + ForwardQuiet), [&] { return open_.empty(); }) &&
           Clock::now() < deadline)
      endIdleClients();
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
