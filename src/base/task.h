#pragma once
// Ownership of background tasks: every thread is started by a TaskGroup,
// stopped through its context (or its owner's own stop) and waited for.
// Nothing is detached.
//
// The exceptions, each a thread of its own that its owner stops (a stop
// token and a wake-up descriptor) and joins before what it touches goes:
// - the deadline timer in context.cpp, which ends the contexts that task
//   groups are built on;
// - the X11 clipboard's owner (ui/platform/clipboard.cpp), an Xlib event
//   loop on a display connection of its own;
// - the accessibility status watcher (ui/platform/accessbus.cpp), a blocking
//   libdbus reader on a bus connection of its own;
// - the accessibility module's GDBus loop (ui/platform/atspi/bridge.cpp):
//   the module links none of the program's libraries, this one included;
// - GLib's descriptor watcher (ui/webview/gtkloop.cpp), which polls for
//   GLib's main context while the window loop waits (GLib's external poll);
// - the quit-signal watcher (ui/shell/signals.cpp), the one thread with
//   those signals unblocked;
// - the test helpers in src/testing, which stand in for servers and proxies.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace bexlune {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Context::Background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a thread of its own with the group's context. Refused
  // (returns false, fn not run) once the group is stopping.
  bool Go(std::function<void(const Context&)> fn);

  // Cancels the group's context; tasks see it end.
  void Cancel();
  // Waits for every task started so far.
  void Wait();
  // Cancel, then Wait.
  void Stop();

  const Context& Ctx() const { return ctx_; }
  size_t Running() const;

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void ReapFinishedLocked();

  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::list<Task> tasks_;
};

}  // namespace bexlune
