// Scrolling a 10,000-row result in the data grid with assistive technology
// reading the window against without it, side by side in one run: each
// iteration draws one frame of each, one row further down (build, layout,
// paint and the window's copy of the frame's record; with assistive
// technology also what the program does for the accessibility bus after a
// frame on the UI thread: the record copied into a snapshot, made a tree
// and compared with the last one into the events to send). Printed: the processor time of a frame each way
// and their ratio; the target is a ratio within 2.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <ctime>
#include <memory>

#include "ui/grid/testgrid.h"
#include "ui/platform/atspi/tree.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune::ui;
using platform::atspi::Diff;
using platform::atspi::WindowTree;

constexpr float kWidth = 1400, kHeight = 900;

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One window's grid: its own state, frames and, with assistive
// technology, the tree the bridge kept from the last frame.
class Window {
 public:
  explicit Window(bool assistive) : assistive_(assistive) {
    rows_.rows = 10'000;
    rows_.cols = 12;
    cols_ = grid::testing::Columns(12);
  }

  // Scrolls one row and draws a frame; its processor milliseconds.
  double Frame(platform::HeadlessImGui& imgui) {
    st_.List.Y += 24;
    if (st_.List.Y > 24.0 * 9'000) st_.List.Y = 0;
    imgui.Begin();
    double t0 = cpuMs();
    {
      platform::Preferences prefs;
      prefs.Assistive = assistive_;
      platform::Frame f(win_, {}, {kWidth, kHeight}, prefs);
      theme::Apply(f);
      auto r = grid::DataGrid(f, st_, cols_, &rows_);
      platform::Element root = f.Column().Size(kWidth, kHeight).Add(r.El.Grow());
      f.Finish(root);
      platform::Painter p(ImGui::GetWindowDrawList(), &textures_, f.LayerCount());
      platform::PaintFrame(f, p);
      kept_ = f.Accessibility();  // the window keeps each frame's record, either way
      if (assistive_) {
        platform::AccessWindow w;
        w.Key = 1;
        w.Title = "Bench";
        w.Active = true;
        w.Nodes = kept_;  // the snapshot handed to the bridge
        auto next = WindowTree::From(std::move(w));
        events_ += Diff(last_.get(), *next).size();
        last_ = std::move(next);
      }
    }
    double took = cpuMs() - t0;
    imgui.End();
    return took;
  }

  size_t events_ = 0;
  size_t Entries() const { return last_ ? last_->W.Nodes.size() : 0; }

 private:
  bool assistive_;
  grid::DataGridState st_;
  std::vector<grid::GridColumn> cols_;
  grid::testing::GeneratedRows rows_;
  platform::WindowState win_;
  platform::NoTextures textures_;
  std::vector<platform::AccessNode> kept_;
  std::shared_ptr<const WindowTree> last_;
};

void BM_ScrollTenThousandRows(benchmark::State& state) {
  (void)theme::RegisterFonts();
  platform::HeadlessImGui imgui{kWidth, kHeight};
  Window off(false), on(true);
  for (int i = 0; i < 20; i++) {  // warm: the cells' shapes cached as when scrolling on
    off.Frame(imgui);
    on.Frame(imgui);
  }
  on.events_ = 0;
  double offMs = 0, onMs = 0;
  for (auto _ : state) {
    offMs += off.Frame(imgui);
    onMs += on.Frame(imgui);
  }
  double n = double(state.iterations());
  state.counters["off_ms"] = offMs / n;
  state.counters["on_ms"] = onMs / n;
  state.counters["on_over_off"] = offMs > 0 ? onMs / offMs : 0;
  state.counters["record_entries_on"] = double(on.Entries());
  state.counters["events_per_frame_on"] = double(on.events_) / n;
}
BENCHMARK(BM_ScrollTenThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
