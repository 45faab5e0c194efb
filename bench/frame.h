#pragma once
// One view's frames drawn off screen, timed in CPU time of the calling
// thread: building, layout and paint, without swapping a window.

#include <time.h>

#include "ui/platform/frame.h"
#include "ui/platform/headless.h"
#include "ui/platform/paint.h"

namespace bexlune::bench {

// CPU time of the calling thread, in milliseconds.
inline double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

class HeadlessFrames {
 public:
  HeadlessFrames(float width, float height) : width_(width), height_(height), imgui_(int(width), int(height)) {}

  // Draws one frame of view (Element view(Frame&)) with these input events;
  // its CPU milliseconds.
  template <typename View>
  double Frame(View& view, std::span<const ui::platform::Event> events = {}) {
    imgui_.Begin();
    double t0 = cpuMs();
    {
      ui::platform::Frame f(state_, events, {width_, height_}, {});
      auto root = view(f);
      f.Finish(root);
      ui::platform::Painter p(ImGui::GetWindowDrawList(), &textures_, f.LayerCount());
      ui::platform::PaintFrame(f, p);
    }
    double took = cpuMs() - t0;
    imgui_.End();
    return took;
  }

 private:
  float width_, height_;
  ui::platform::WindowState state_;
  ui::platform::HeadlessImGui imgui_;
  ui::platform::NoTextures textures_;
};

}  // namespace bexlune::bench
