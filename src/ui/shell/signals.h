#pragma once
// SIGINT, SIGTERM and SIGHUP as quit requests. A handler installed with
// sigaction writes the signal's number to a pipe, and a watcher thread of
// its own reads the pipe and hands each signal to the UI loop through a
// callback (which posts). Whichever thread the kernel picks (the watcher,
// or a library's thread that never blocked the signals, such as the
// JavaScript engine's), the signal ends in the pipe.
// SIGINT is an ordinary quit; SIGTERM and SIGHUP mean the session ends or
// the system shuts down.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"

namespace bexlune::ui::shell {

// Installs the handler of the three signals (once) and blocks them in the
// calling thread, so that threads started after it inherit the mask and a
// signal waits in the pipe until the watcher reads it. main calls it first
// of all.
Status catchQuitSignals();

class SignalWatcher {
 public:
  // onSignal runs on the watcher's thread with the signal's number.
  static Result<std::unique_ptr<SignalWatcher>> Start(std::function<void(int)> onSignal);
  // Stops the thread and gives the signals their default action back.
  ~SignalWatcher();
  // The watcher thread's id (a signal sent to it alone reaches the watcher).
  pid_t ThreadId() const { return tid_.load(); }

 private:
  SignalWatcher() = default;
  int stopfd_ = -1;
  std::atomic<pid_t> tid_{0};
  std::function<void(int)> onSignal_;
  std::jthread thread_;
};

// True for the signals that mean the session is ending.
inline bool sessionEndSignal(int sig) { return sig != 2 /* SIGINT */; }

}  // namespace bexlune::ui::shell
