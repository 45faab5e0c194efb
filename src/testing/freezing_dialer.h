#pragma once
// A dialer for tests of a network that stops answering: it dials through
// another dialer and relays each connection over a socketpair. Freeze stops
// every relay from moving bytes (the connections stay open, as over a
// frozen link or tunnel) and makes every later dial hang until its context
// ends (as when SYNs are dropped). Header only: the test binaries that use
// it link the transport package.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "core/transport/conn.h"
#include "testing/signal.h"

namespace bexlune::testing {

class FreezingDialer final : public transport::Dialer {
 public:
  explicit FreezingDialer(transport::Dialer& inner) : inner_(inner) {
    if (::pipe2(freezePipe_, O_CLOEXEC) != 0) freezePipe_[0] = freezePipe_[1] = -1;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  }
  ~FreezingDialer() override {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    poke(stopPipe_);
    std::list<std::jthread> relays;
    {
      std::lock_guard lk(mu_);
      relays.swap(relays_);
    }
    relays.clear();  // joins
    for (int fd : {freezePipe_[0], freezePipe_[1], stopPipe_[0], stopPipe_[1]}) ::close(fd);
  }

  // Stops moving bytes on every connection, and stalls every later dial.
  void Freeze() {
    frozen_ = true;
    poke(freezePipe_);
  }
  // Later dials still connect, but their connections never move a byte (a
  // server that accepts and then says nothing).
  void MuteNewConnections() { mute_ = true; }
  int Dials() const { return dials_.load(); }
  // Waits until clients have sent n bytes into the frozen network: true
  // once they have, false when `limit` passed first (the client never sent
  // them: it did not write, or wrote somewhere else).
  [[nodiscard]] bool WaitLost(size_t n, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return lost_ >= n; });
  }

  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network,
                                      std::string_view address) override {
    ++dials_;
    if (frozen_) {
      ctx.Wait();
      return Fail(*ctx.Err());
    }
    auto real = inner_.DialContext(ctx, network, address);
    if (!real) return Fail(real.error());
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return Fail("socketpair failed");
    int far = real->Release();
    std::lock_guard lk(mu_);
    relays_.emplace_back([this, a = sv[1], b = far, muted = mute_.load()] { relay(a, b, muted); });
    return transport::Conn(sv[0], std::string(address));
  }

 private:
  // A poked pipe stays readable: each is poked once.
  static void poke(const int (&pipe)[2]) {
    char c = 0;
    (void)!::write(pipe[1], &c, 1);  // a full pipe already holds a wake-up
  }

  void relay(int a, int b, bool muted) {
    char buf[65536];
    bool aOpen = true, bOpen = true;
    while (!stop_ && (aOpen || bOpen)) {
      bool frozen = frozen_ || muted;
      pollfd p[4] = {{a, short(aOpen ? POLLIN : 0), 0},
                     {b, short(bOpen && !frozen ? POLLIN : 0), 0},
                     {stopPipe_[0], POLLIN, 0},
                     {frozen ? -1 : freezePipe_[0], POLLIN, 0}};
      if (::poll(p, 4, -1) < 0) break;
      if (stop_) break;
      if (p[3].revents) continue;
      if (frozen) {
        // What the client sends disappears on the way, and nothing comes
        // back; the client's end of stream goes nowhere either.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(a, buf, sizeof buf);
        if (n <= 0) aOpen = false;
        {
          std::lock_guard lk(mu_);
          lost_ += n > 0 ? static_cast<size_t>(n) : 0;
        }
        cv_.notify_all();
        continue;
      }
      for (int i = 0; i < 2; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int from = i == 0 ? a : b, to = i == 0 ? b : a;
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          ::shutdown(to, SHUT_WR);
          (i == 0 ? aOpen : bOpen) = false;
          continue;
        }
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += w;
        }
      }
    }
    ::close(a);
    ::close(b);
  }

  transport::Dialer& inner_;
  std::atomic<bool> frozen_{false}, stop_{false}, mute_{false};
  std::atomic<int> dials_{0};
  int freezePipe_[2] = {-1, -1}, stopPipe_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  size_t lost_ = 0;
  std::list<std::jthread> relays_;
};

}  // namespace bexlune::testing
