#pragma once
// The one road from a background task back to the application model: a
// Poster runs functions on the UI thread. The shell's window set implements
// it over the window platform's queue; tests and headless tools use
// QueuePoster, drained by the thread that owns the model.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/context.h"

namespace bexlune::app {

class Poster {
 public:
  virtual ~Poster() = default;
  // Queues f to run later on the UI thread, then redraws every open window.
  // Callable from any thread, the UI thread included; never runs f on the
  // caller's stack and never waits for it. Functions posted from one thread
  // run in the order posted. A function posted after the UI loop stopped
  // is discarded. Posting a function that does nothing asks for a redraw.
  virtual void Update(std::function<void()> f) = 0;
  // As Update, for work that changes nothing a window shows (handing the
  // saver what it asked for): no window is redrawn for it.
  virtual void Quietly(std::function<void()> f) { Update(std::move(f)); }
};

// A Poster whose functions run when the owning thread drains it.
class QueuePoster final : public Poster {
 public:
  void Update(std::function<void()> f) override;

  // Runs every function queued so far (and those they post meanwhile);
  // returns how many ran.
  int Drain();
  // Runs posted functions as they arrive until pred holds (checked after
  // each one and at the start), or limit passes without it: true when pred
  // held. The limit guards a broken test; nothing waits for it otherwise.
  bool RunUntil(const std::function<bool()>& pred, Clock::duration limit = std::chrono::seconds(60));
  // Functions waiting to run.
  size_t Pending() const;
  // Discards what is queued and every later post, as a stopped UI loop does.
  void Stop();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
};

}  // namespace bexlune::app
