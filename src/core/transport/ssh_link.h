#pragma once
// One live SSH hop: a signed-in libssh session driven by a thread of its own
// (libssh sessions are not thread-safe). The thread pumps every channel it
// opened to one end of a socketpair, sends keep-alive requests and watches
// for the end of the connection.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libssh/libssh.h>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/transport/conn.h"
#include "core/transport/options.h"

namespace bexlune::transport {

// Disconnects and frees a session, closing its socket.
void FreeSession(ssh_session s);

// Owners of libssh's handles: freed when the owner goes, on every path. A
// channel that is still open is closed by ssh_channel_free.
struct SSHSessionFree {
  void operator()(ssh_session s) const { FreeSession(s); }
};
struct SSHChannelFree {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
using SSHSessionPtr = std::unique_ptr<ssh_session_struct, SSHSessionFree>;
using SSHChannelPtr = std::unique_ptr<ssh_channel_struct, SSHChannelFree>;

class SSHLink {
 public:
  // Takes over a connected, signed-in session and starts its thread. On a
  // failure the session is freed.
  static Result<std::shared_ptr<SSHLink>> Start(SSHSessionPtr session);
  ~SSHLink();
  SSHLink(const SSHLink&) = delete;
  SSHLink& operator=(const SSHLink&) = delete;

  // Opens a channel to `address` on the server: network "tcp" with
  // "host:port", or "unix" with a socket path. Returns the caller's end of
  // a socketpair carrying the channel. A refusal carries ChannelRefusal.
  Result<Conn> Open(const Context& ctx, std::string_view network, std::string_view address);

  // Sends one keep-alive request and waits up to `limit` for the server to
  // send anything back; the round trip, or "keepalive timed out".
  Result<Duration> Keepalive(Duration limit);

  // Waits until the connection ends or `until` passes; the reason text when
  // it ended.
  std::optional<std::string> WaitEnded(Clock::time_point until);

  // Stops the thread, closes every channel and the session. Idempotent.
  void Close();

 private:
  struct OpenRequest {
    std::string network, address;
    int fd = -1;  // the link's end of the socketpair
    bool done = false, abandoned = false;
    std::optional<Error> err;
  };
  struct Bridge;

  explicit SSHLink(SSHSessionPtr s);
  void run();
  void wake();
  void finishOpen(const std::shared_ptr<OpenRequest>& r, std::optional<Error> err);
  void endWith(std::string reason);

  SSHSessionPtr s_;  // used by the thread only, once it runs; it frees it at its end
  ssh_counter_struct counter_{};
  int wakeFd_ = -1;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::optional<std::string> ended_;
  std::deque<std::shared_ptr<OpenRequest>> opens_;  // not yet taken by the thread
  // keep-alive state
  bool kaRequested_ = false;
  bool kaWaiting_ = false;
  bool kaAnswered_ = false;
  uint64_t kaMark_ = 0;
  Clock::time_point kaSent_{};
  Duration kaRTT_{};

  TaskGroup thread_;
};

}  // namespace bexlune::transport
