#pragma once
// A loopback listener that carries each accepted connection to a target
// through a Dialer, pumping bytes both ways. The database drivers give their
// client library one per session; the application offers one as a local port
// for outside tools.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/transport/conn.h"

namespace bexlune::transport {

struct ForwardOptions {
  // When set, only connections announced with Expect are admitted; any
  // other accepted connection is closed at once. A session's forward admits
  // exactly its own connection and its cancel connections.
  bool ExpectOnly = false;
};

class Forward {
 public:
  ~Forward();  // Close
  Forward(const Forward&) = delete;
  Forward& operator=(const Forward&) = delete;

  // The listening address, "127.0.0.1:<port>".
  const std::string& Addr() const { return addr_; }
  int Port() const { return port_; }
  // Admits n more connections (ExpectOnly forwards).
  void Expect(int n = 1);
  // Stops admitting, cancels pending dials, closes every connection and
  // waits for every task; returns the listener's close error.
  bexlune::Status Close();

 private:
  friend Result<std::unique_ptr<Forward>> ListenForward(Dialer&, std::string, ForwardOptions);
  Forward() = default;
  void acceptLoop(const Context& ctx);
  void serve(const Context& ctx, int client);
  bool track(int fd);
  void untrack(int fd);

  Dialer* dialer_ = nullptr;
  std::string target_;
  std::string network_;  // "unix" for a socket path, else "tcp"
  ForwardOptions opts_;
  int listener_ = -1;
  std::string addr_;
  int port_ = 0;

  std::mutex mu_;
  bool closed_ = false;
  int expected_ = 0;
  std::set<int> open_;  // accepted and dialled sockets alike
  std::unique_ptr<TaskGroup> tasks_;
};

// Listens on 127.0.0.1 with a port the system picks and forwards every
// admitted connection to target (host:port, or a Unix socket path, which is
// dialled with network "unix").
// The dialer must outlive the forward.
Result<std::unique_ptr<Forward>> ListenForward(Dialer& dialer, std::string target, ForwardOptions opts = {});

}  // namespace bexlune::transport
