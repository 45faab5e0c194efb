#pragma once
// SIGINT, SIGTERM and SIGHUP as quit requests: read through a signalfd on a
// thread of its own, handed to the UI loop through a callback (which posts).
// SIGINT is an ordinary quit; SIGTERM and SIGHUP mean the session ends or
// the system shuts down.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/error.h"

namespace bexlune::ui::shell {

// Blocks the three signals in the calling thread, so that threads started
// after it inherit the mask and the signals wait for the watcher. main
// calls it first of all.
void blockQuitSignals();

class SignalWatcher {
 public:
  // onSignal runs on the watcher's thread with the signal's number.
  static Result<std::unique_ptr<SignalWatcher>> Start(std::function<void(int)> onSignal);
  ~SignalWatcher();
  // The watcher thread's id (a signal sent to it alone reaches the watcher).
  pid_t ThreadId() const { return tid_.load(); }

 private:
  SignalWatcher() = default;
  int sigfd_ = -1;
  int stopfd_ = -1;
  std::atomic<pid_t> tid_{0};
  std::function<void(int)> onSignal_;
  std::jthread thread_;
};

// True for the signals that mean the session is ending.
inline bool sessionEndSignal(int sig) { return sig != 2 /* SIGINT */; }

}  // namespace bexlune::ui::shell
