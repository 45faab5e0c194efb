#pragma once
// A loopback echo server for tests: every accepted connection gets back
// what it sends, on a thread of its own, until it closes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bexlune::testing {

// A TCP socket listening on 127.0.0.1 at a port the system picks; its
// port and "127.0.0.1:<port>" go to port and addr.
inline int ListenOnLoopback(int& port, std::string& addr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  addr = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(listen(fd, 8), 0);
  return fd;
}

// Echoes every connection it accepts, each on a thread of its own.
class EchoServer {
 public:
  explicit EchoServer(const std::string& unixPath = "") {
    if (unixPath.empty()) {
      fd_ = ListenOnLoopback(port_, addr_);
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      unixPath.copy(sa.sun_path, sizeof sa.sun_path - 1);
      unlink(unixPath.c_str());
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      addr_ = unixPath;
      path_ = unixPath;
      EXPECT_EQ(listen(fd_, 8), 0);
    }
    acceptor_ = std::jthread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        conns_.push_back(c);
        ++accepted_;
        workers_.emplace_back([c] {
          char buf[16384];
          for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) {
            for (ssize_t off = 0; off < n;) {
              ssize_t w = write(c, buf + off, static_cast<size_t>(n - off));
              if (w <= 0) return;
              off += w;
            }
          }
          shutdown(c, SHUT_WR);
        });
      }
    });
  }
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);
    acceptor_ = {};
    {
      std::lock_guard lk(mu_);
      for (int c : conns_) shutdown(c, SHUT_RDWR);
    }
    workers_.clear();
    for (int c : conns_) close(c);
    close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  // "127.0.0.1:port", or the socket path.
  const std::string& Addr() const { return addr_; }
  // The TCP port (0 for a Unix socket).
  int Port() const { return port_; }
  int Accepted() {
    std::lock_guard lk(mu_);
    return accepted_;
  }

 private:
  int fd_ = -1;
  std::string addr_, path_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<int> conns_;
  int accepted_ = 0;
  std::list<std::jthread> workers_;
  std::jthread acceptor_;
};

}  // namespace bexlune::testing
