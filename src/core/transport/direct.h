#pragma once
// Plain TCP (or Unix socket) from this machine, and the dial helper every
// transport that reaches a host itself uses.

#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/transport.h"

namespace bexlune::transport {

// Connect time limit and TCP keep-alive interval of direct dials.
inline Duration DirectDialTimeout = std::chrono::seconds(10);
inline Duration DirectKeepAlive = std::chrono::seconds(30);

// Dials network "tcp" (also "tcp4", "tcp6": "host:port", "[v6]:port") or
// "unix" (a socket path) within ctx and timeout (none when not positive),
// trying each resolved address in turn. TCP sockets get TCP_NODELAY and, when
// keepAlive is positive, keep-alive probes at that interval. The socket comes
// back in blocking mode. Name look-up is the system's and is not cut short
// by ctx; the connect is.
Result<Conn> DialNet(const Context& ctx, std::string_view network, std::string_view address,
                     Duration timeout, Duration keepAlive);

class Direct : public Transport {
 public:
  Direct() = default;
  // Up until Close; the context is not used.
  bexlune::Status Start(const Context& ctx) override;
  // ErrClosed, ErrNotStarted, or a dial with DirectDialTimeout whose error
  // comes back unchanged; a success stores the connect time as RTT.
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override;
  // Kind "direct", never a detail, an error or a generation.
  TransportStatus Status() override;
  // Down and closed for good; connections already dialled stay open.
  bexlune::Status Close() override;

 private:
  std::mutex mu_;
  bool up_ = false;
  bool closed_ = false;
  Duration rtt_{};
};

}  // namespace bexlune::transport
