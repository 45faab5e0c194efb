#pragma once
// The window set: the windows now open, in the order they opened, and the
// application model's Poster over the window host's one posting queue.

#include <functional>
#include <mutex>
#include <vector>

#include "app/hub/poster.h"
#include "ui/platform/window.h"

namespace bexlune::ui::shell {

class Windows final : public app::Poster {
 public:
  explicit Windows(platform::Host& host) : host_(&host) {}

  // Runs f on the UI thread on the loop's next turn, then redraws every
  // open window. Any thread; never waits. Works before the first window
  // opens and after any has closed; dropped once the loop has stopped.
  void Update(std::function<void()> f) override;
  // The same, without the redraw.
  void Quietly(std::function<void()> f) override;
  // The loop has stopped: later posts are dropped.
  void Stop();

  // UI thread only.
  void add(platform::Window* w);
  void remove(platform::Window* w);
  const std::vector<platform::Window*>& open() const { return open_; }
  // The first window ever added (it stays, closed or not); null before.
  platform::Window* carrier() const;
  // w, or else the window with the keyboard focus (null when none of ours has it).
  platform::Window* front(platform::Window* w) const;

 private:
  platform::Host* host_;
  mutable std::mutex mu_;  // guards carrier_ and stopped_
  platform::Window* carrier_ = nullptr;
  bool stopped_ = false;
  std::vector<platform::Window*> open_;
};

}  // namespace bexlune::ui::shell
