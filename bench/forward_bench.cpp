// Local forward costs: a connect plus a one-byte round trip straight to a
// loopback echo server and through a forward (a Nagle/delayed-ACK stall
// would show as ~40 ms here), and bulk throughput through a forward.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "core/transport/direct.h"
#include "core/transport/forward.h"

using namespace bexlune;
using namespace bexlune::transport;

namespace {

// Loopback server that sends back whatever it reads, with one acceptor thread and one worker
// thread per connection.
class Echo {
 public:
  Echo() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in sa is still zero, so the kernel picks a free one; getsockname reads it back for
    // Addr and Port.
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listen(fd_, 128);
    acceptor_ = std::jthread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lk(mu_);
        workers_.emplace_back([c] {
          static thread_local char buf[1 << 16];
          for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
            for (ssize_t off = 0; off < n;) {
              // A write may take only part of the buffer: if 65,536 bytes were read and 40,000
              // went out, the next pass sends the remaining 25,536.
              ssize_t w = write(c, buf + off, static_cast<size_t>(n - off));
              if (w <= 0) return;
              off += w;
            }
          close(c);
        });
      }
    });
  }
  ~Echo() {
    // Wakes the acceptor from its blocking accept, which then fails and ends the loop.
    shutdown(fd_, SHUT_RDWR);
    // Assigning an empty jthread joins the old one, so no worker can be added past this point. It
    // must come before the lock, since the acceptor takes mu_ itself.
    acceptor_ = {};
    std::lock_guard lk(mu_);
    // Joins each worker, which returns once its client has closed or shut down its sending side; a
    // connection left open would block here.
    workers_.clear();
    close(fd_);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::list<std::jthread> workers_;
  std::jthread acceptor_;
};

int dialPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return fd;
}

void roundTrip(benchmark::State& state, bool forwarded) {
  // Declared first and so destroyed last, after the forward and the transport that connect to it.
  Echo echo;
  Direct direct;
  (void)direct.Start({});
  // Opened for the direct case too, so both runs have the same setup and differ only in the port
  // dialled.
  auto fwd = ListenForward(direct, echo.Addr());
  const int port = forwarded ? (*fwd)->Port() : echo.Port();
  for (auto _ : state) {
    int fd = dialPort(port);
    char c = 'x';
    (void)!write(fd, &c, 1);
    (void)!read(fd, &c, 1);
    close(fd);
  }
}

void BM_ConnectRoundTripDirect(benchmark::State& s) { roundTrip(s, false); }
void BM_ConnectRoundTripForward(benchmark::State& s) { roundTrip(s, true); }

void BM_ForwardThroughput(benchmark::State& state) {
  Echo echo;
  Direct direct;
  (void)direct.Start({});
  auto fwd = ListenForward(direct, echo.Addr());
  const size_t total = 64 << 20;
  std::string chunk(1 << 16, 'x');
  for (auto _ : state) {
    int fd = dialPort((*fwd)->Port());
    // Sending needs its own thread: the echo comes back while data still goes out, and with nobody
    // reading, the socket buffers would fill and stall both ends.
    std::jthread writer([&] {
      for (size_t sent = 0; sent < total;) {
        ssize_t w = write(fd, chunk.data(), chunk.size());
        if (w <= 0) return;
        sent += static_cast<size_t>(w);
      }
      // Ends only the sending direction. The end of stream makes the echo worker close, which in
      // turn ends the read loop below.
      shutdown(fd, SHUT_WR);
    });
    char buf[1 << 16];
    size_t got = 0;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got += static_cast<size_t>(n);
    writer.join();
    close(fd);
    benchmark::DoNotOptimize(got);
  }
  // Counts both directions: 64 MiB out and 64 MiB back, 128 MiB per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total * 2));
}

BENCHMARK(BM_ConnectRoundTripDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectRoundTripForward)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardThroughput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
