#pragma once
// A stream connection handed out by a Dialer. Every connection, whatever the
// transport behind it, is a connected stream socket owned by the caller: a
// TCP or Unix socket for a direct dial, or one end of a socketpair whose
// other end the transport pumps into an SSH channel, a WebSocket and so on.
// Callers read and write it with ordinary socket calls (poll, OpenSSL's
// SSL_set_fd, splice) and close it to hang up. Header-only, so that packages
// which only pass connections along need not link the transports.

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace bexlune::transport {

class Conn {
 public:
  Conn() = default;
  Conn(int fd, std::string remote) : fd_(fd), remote_(std::move(remote)) {}
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), remote_(std::move(o.remote_)) {}
  Conn& operator=(Conn&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
      remote_ = std::move(o.remote_);
    }
    return *this;
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { Close(); }

  int fd() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // What was dialled, for messages ("db.example:5432", "/run/pg.sock").
  const std::string& Remote() const { return remote_; }
  // Hands the socket over to the caller, who closes it.
  int Release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
  std::string remote_;
};

// The one operation every transport offers: a stream connection to
// `address` ("host:port", "[v6]:port", or a socket path for network
// "unix"), honouring ctx's cancellation and deadline while connecting.
class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) = 0;
};

}  // namespace bexlune::transport
