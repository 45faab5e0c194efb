#pragma once
// A loopback listener that carries each accepted connection to a target
// through a Dialer, pumping bytes both ways. The database drivers give their
// client library one per session; the application offers one as a local port
// for outside tools.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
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

// How long Close lets open connections pass on what their clients already
// wrote, and their end of stream, before it cuts them.
inline std::chrono::milliseconds ForwardGoodbyeWait{1000};
// How long a client must have sent nothing, with nothing waiting to be
// read, for Close to take it as idle and end it at once.
inline std::chrono::milliseconds ForwardQuiet{100};

// What became of one announced connection (see Forward::ExpectPassage).
// Safe to use from any task.
class Passage {
 public:
  // Whether bytes the client wrote were handed to the target.
  bool Reached() const;
  // Reached, once the connection's pumps have ended (at most `max` later):
  // a client that saw the target's end of stream can ask before the pump
  // that carried its bytes has noted them. A connection never accepted is
  // not waited for.
  bool ReachedOnceEnded(std::chrono::milliseconds max) const;
  // Whether the dial to the target failed, and why.
  std::optional<Error> DialError() const;
  // Ends the connection now, wherever it is: not yet accepted (it is closed
  // on arrival), dialling (the dial is cancelled) or pumping (both sockets
  // are shut down).
  void Cut();

 private:
  friend class Forward;
  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  bool cut_ = false;
  bool reached_ = false;
  bool taken_ = false;  // accepted: its serving has begun
  bool over_ = false;   // its serving has ended
  std::optional<Error> dialErr_;
  int client_ = -1, server_ = -1;
  CancelFunc cancelDial_;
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
  // Admits one more connection and reports what becomes of it. Connections
  // are matched with what was announced in the order they arrive.
  std::shared_ptr<Passage> ExpectPassage();
  // Shuts every open connection down at once, so that whatever blocks on one
  // of them fails; the forward keeps listening.
  void Interrupt();
  // Stops admitting and cancels pending dials; lets each open connection
  // pass on what its client already wrote and its end of stream (for at most
  // ForwardGoodbyeWait), then closes every connection and waits for every
  // task; returns the listener's close error.
  bexlune::Status Close();

 private:
  friend Result<std::unique_ptr<Forward>> ListenForward(Dialer&, std::string, ForwardOptions);
  Forward() = default;
  void acceptLoop(const Context& ctx);
  void serve(const Context& ctx, int client, std::shared_ptr<Passage> passage,
             std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> lastIn);
  // Under mu_ during Close: ends the clients that are idle now (see
  // ForwardQuiet); they pass their end of stream on at once.
  void endIdleClients();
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
  // Announced connections in order; null for those nobody asked about.
  std::deque<std::shared_ptr<Passage>> expected_;
  std::set<int> open_;  // accepted and dialled sockets alike
  // The accepted ones, each with when its bytes last reached the target
  // (steady clock; 0 before any), which its pump stores; null once Close
  // ended it.
  std::map<int, std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>>> clients_;
  std::condition_variable drained_;
  std::unique_ptr<TaskGroup> tasks_;
};

// Listens on 127.0.0.1 with a port the system picks and forwards every
// admitted connection to target (host:port, or a Unix socket path, which is
// dialled with network "unix").
// The dialer must outlive the forward.
Result<std::unique_ptr<Forward>> ListenForward(Dialer& dialer, std::string target, ForwardOptions opts = {});

}  // namespace bexlune::transport
