// The data grid over 1,000,000 rows × 50 columns: CPU time to build, lay
// out and paint a frame (a warm scroll, a cold jump, a horizontal scroll
// with pinned columns, a width change), shaping one cell, fitting a column
// over 200,000 rows and a select-all copy of 200,000 × 50, each printed
// beside the 16.7 ms of a 60 Hz frame. A counting allocator counts the
// allocations of a steady frame: the grid's own (its build and its paint
// callbacks) and the whole frame's. Under a virtual X server the rendered
// frame is timed too, drawn on the processor (what such a display gets)
// beside OpenGL on Mesa's llvmpipe (draw and glFinish), a scrolled frame and a
// frame where one row changes, each with the glyphs it drew. There the
// grid alone fills the window; the main window around a grid (a query and
// a table tab, what is presented of it) is measured by window_bench.

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#include "testing/display.h"
#include "ui/grid/internal.h"
#include "ui/grid/testgrid.h"
#include "ui/platform/paint.h"
#include "ui/platform/window.h"

#include "alloc_count.h"

namespace {

using namespace bexlune::ui;
using grid::DataGridState;
using grid::testing::GeneratedRows;
using platform::Frame;

constexpr float kWidth = 1400, kHeight = 900;

struct Counts {
  uint64_t build = 0;  // DataGrid
  uint64_t paint = 0;  // painting (only the grid paints)
  uint64_t grid = 0;   // DataGrid and the grid's paint callbacks
  uint64_t frame = 0;  // the whole frame: build, layout, paint, ImGui render
};

// One grid in an ImGui context without a GPU.
class Bench {
 public:
  Bench() {
    (void)theme::RegisterFonts();
    rows.rows = 1'000'000;
    rows.cols = 50;
    cols = grid::testing::Columns(50);
  }

  Counts Frame() {
    Counts c;
    uint64_t start = alloccount::allocations.load();
    imgui.Begin();
    {
      platform::Frame f(win, {}, {kWidth, kHeight}, {});
      theme::Apply(f);
      if (!pins.empty()) st.DefaultPins(pins);
      uint64_t g0 = alloccount::allocations.load();
      auto r = grid::DataGrid(f, st, cols, source ? source : &rows);
      c.build = alloccount::allocations.load() - g0;
      platform::Element root = f.Column().Size(kWidth, kHeight).Add(r.El.Grow());
      f.Finish(root);
      platform::Painter p(ImGui::GetWindowDrawList(), &textures, f.LayerCount());
      // Only the grid paints in this frame: what painting allocates beyond
      // the painter's own set-up is the grid's.
      uint64_t p0 = alloccount::allocations.load();
      platform::PaintFrame(f, p);
      c.paint = alloccount::allocations.load() - p0;
    }
    c.grid = c.build + c.paint;
    imgui.End();
    c.frame = alloccount::allocations.load() - start;
    return c;
  }

  platform::HeadlessImGui imgui{kWidth, kHeight};
  DataGridState st;
  std::vector<grid::GridColumn> cols;
  GeneratedRows rows;
  grid::GridRows* source = nullptr;  // other values than the generated ones
  std::vector<std::string> pins;
  platform::WindowState win;
  platform::NoTextures textures;
};

Bench& TheBench() {
  static Bench* b = new Bench();
  return *b;
}

// This thread's CPU time in milliseconds.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs one iteration's work and adds its CPU time to `spent`.
template <typename F>
void Timed(double& spent, F&& work) {
  double t0 = CpuMs();
  work();
  spent += CpuMs() - t0;
}

// Runs one iteration's work and adds its wall time to `spent` (the
// rendered frame, whose work is also on the GL driver's threads).
template <typename F>
void TimedWall(double& spent, F&& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  spent += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Values held in memory, as the main window's result buffers hold them:
// 4,096 generated rows handed out again and again, so that a copy measures
// the grid's work and not the making of values.
class PooledRows : public grid::GridRows {
 public:
  PooledRows(int rows, int cols) : rows_(rows), cols_(cols) {
    GeneratedRows gen;
    gen.rows = kPool;
    gen.cols = cols;
    for (int r = 0; r < kPool; r++) {
      for (int c = 0; c < cols; c++) {
        grid::CellView v = gen.Cell(r, c);
        pool_.push_back({v.Null, std::string(v.Text)});
      }
    }
  }
  grid::CellView Cell(int row, int col) const override {
    const grid::Cell& c = pool_[size_t(row % kPool) * size_t(cols_) + size_t(col)];
    return {c.Null, c.Text};
  }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return rows_; }
  grid::RowState State(int) const override { return grid::RowState::Plain; }

 private:
  static constexpr int kPool = 4096;
  int rows_, cols_;
  std::vector<grid::Cell> pool_;
};

// The average time of an iteration as a share of a target (per cent).
void Share(benchmark::State& state, double spentMs, double targetMs, const char* name) {
  state.counters[name] = benchmark::Counter(spentMs / targetMs * 100, benchmark::Counter::kAvgIterations);
}

void Report(benchmark::State& state, const Counts& steady, const Counts* moving = nullptr) {
  if (moving) {
    state.counters["moving_frame_allocs"] = double(moving->frame);
    state.counters["moving_grid_allocs"] = double(moving->grid);
  }
  state.counters["grid_build_allocs"] = double(steady.build);
  state.counters["grid_paint_allocs"] = double(steady.paint);
  state.counters["frame_allocs"] = double(steady.frame);
}

// A steady frame after the kind of change each benchmark makes.
Counts Steady(Bench& b) {
  b.Frame();
  alloccount::counting = true;
  Counts c = b.Frame();
  alloccount::counting = false;
  return c;
}

void BM_WarmScroll(benchmark::State& state) {
  Bench& b = TheBench();
  b.pins.clear();
  b.st.List = {};
  b.Frame();
  b.Frame();
  double spent = 0;
  for (auto _ : state) {
    b.st.List.Y += 24;  // one row a frame: a row comes, a row goes
    Timed(spent, [&] { b.Frame(); });
  }
  Share(state, spent, 16.7, "pct_of_16.7ms");
  // One more scrolled frame, counted: the new row's cells are shaped.
  b.st.List.Y += 24;
  alloccount::counting = true;
  Counts moving = b.Frame();
  alloccount::counting = false;
  Report(state, Steady(b), &moving);
}
BENCHMARK(BM_WarmScroll)->Unit(benchmark::kMicrosecond);

// Values that mix directions: Hebrew and Arabic words with numbers inside
// Latin text and the other way round, in every column.
class BidiRows : public grid::GridRows {
 public:
  grid::CellView Cell(int row, int col) const override {
    static const char* const kValues[] = {
        "x = '\u05d0 \u05d1\u05d1\u05d1\u05d1\u05d1\u05d1' and 1",
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 42",
        "order \u05e9\u05dc\u05d5\u05dd 17 done",
        "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd 2026",
        "plain latin value",
    };
    buf = kValues[size_t(row + col) % std::size(kValues)];
    buf += ' ';
    buf += std::to_string(row);
    return {false, buf};
  }
  bool Changed(int, int) const override { return false; }
  int Len() const override { return 1'000'000; }
  grid::RowState State(int) const override { return grid::RowState::Plain; }

 private:
  mutable std::string buf;
};

// Scrolling a row a frame through values that mix directions.
void BM_BidiScroll(benchmark::State& state) {
  static Bench* b = [] {
    auto* b = new Bench();
    b->source = new BidiRows();
    return b;
  }();
  b->Frame();
  b->Frame();
  double spent = 0;
  for (auto _ : state) {
    b->st.List.Y += 24;
    Timed(spent, [&] { b->Frame(); });
  }
  Share(state, spent, 16.7, "pct_of_16.7ms");
}
BENCHMARK(BM_BidiScroll)->Unit(benchmark::kMicrosecond);

void BM_ColdJump(benchmark::State& state) {
  Bench& b = TheBench();
  b.pins.clear();
  std::mt19937 rng(7);
  double spent = 0;
  for (auto _ : state) {
    b.st.List.Y = double(rng() % 999'000) * 24;  // every row new: every cell shaped
    Timed(spent, [&] { b.Frame(); });
  }
  Share(state, spent, 16.7, "pct_of_16.7ms");
  Report(state, Steady(b));
}
BENCHMARK(BM_ColdJump)->Unit(benchmark::kMicrosecond);

void BM_HorizontalScrollPinned(benchmark::State& state) {
  Bench& b = TheBench();
  b.pins = {"id", "col1"};
  b.st.List.Y = 500'000.0 * 24;
  b.Frame();
  float x = 0;
  double spent = 0;
  for (auto _ : state) {
    x = x > 5000 ? 0 : x + 13;
    b.st.List.X = x;
    Timed(spent, [&] { b.Frame(); });
  }
  Share(state, spent, 16.7, "pct_of_16.7ms");
  Report(state, Steady(b));
  b.pins.clear();
  b.st.DefaultPins({});
}
BENCHMARK(BM_HorizontalScrollPinned)->Unit(benchmark::kMicrosecond);

void BM_WidthChange(benchmark::State& state) {
  Bench& b = TheBench();
  b.st.List = {};
  b.Frame();
  float w = 100;
  double spent = 0;
  for (auto _ : state) {
    w = w > 300 ? 100 : w + 1;
    Timed(spent, [&] {
      grid::resizeColumn(b.st.P(), 3, w);  // empties the row cache: every visible cell again
      b.Frame();
    });
  }
  Share(state, spent, 16.7, "pct_of_16.7ms");
  Report(state, Steady(b));
}
BENCHMARK(BM_WidthChange)->Unit(benchmark::kMicrosecond);

// Shaping one cell as painting does (bounded by what fits a 140-pixel
// column), for values of 10, 80 and 4,000 code points and right-to-left text.
void BM_ShapeCell(benchmark::State& state, std::string base) {
  Bench& b = TheBench();
  b.Frame();
  grid::PaintGrid& p = b.st.P();
  grid::PaintRow slot;
  slot.cells.resize(1);
  uint64_t n = 0;
  for (auto _ : state) {
    // A different value every time, so no cache answers.
    std::string v = std::to_string(n++) + base;
    grid::CellView cv{false, v};
    slot.cells[0].ok = false;
    benchmark::DoNotOptimize(grid::cellShape(p, slot, 0, cv, false, 140));
  }
}
BENCHMARK_CAPTURE(BM_ShapeCell, cp10, std::string("abcdefg"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeCell, cp80, std::string(77, 'x'))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeCell, cp4000, std::string(3997, 'y'))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShapeCell, rtl, std::string("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d6\u05d4 "
                                                 "\u05d8\u05e7\u05e1\u05d8 \u05d0\u05e8\u05d5\u05da \u05de\u05d0\u05d5"
                                                 "\u05d3 \u05de\u05d0\u05d5\u05d3"))
    ->Unit(benchmark::kMicrosecond);

void BM_Fit200k(benchmark::State& state) {
  Bench& b = TheBench();
  b.Frame();  // the columns and fonts
  GeneratedRows rows;
  rows.rows = 200'000;
  rows.cols = 50;
  const grid::GridRows* saved = &b.rows;
  double spent = 0;
  for (auto _ : state) {
    b.st.P().rows = &rows;
    Timed(spent, [&] { grid::fitColumn(b.st, 3); });  // "value of row N col M": the longest column
  }
  b.st.P().rows = saved;
  Share(state, spent, 100, "pct_of_100ms");
}
BENCHMARK(BM_Fit200k)->Unit(benchmark::kMillisecond)->MinTime(0.2);

void BM_CopyAll200k(benchmark::State& state) {
  Bench& b = TheBench();
  b.Frame();  // the columns
  PooledRows rows(200'000, 50);
  b.st.P().rows = &rows;
  b.st.Selection.SetRange(0, 199'999);
  b.st.P().allCols = true;
  size_t bytes = 0;
  double spent = 0;
  for (auto _ : state) {
    Timed(spent, [&] {
      auto [text, cells] = b.st.BlockTSV(rows);
      bytes = text.size();
      benchmark::DoNotOptimize(cells);
    });
  }
  Share(state, spent, 1000, "pct_of_1s");
  b.st.Selection.Clear();
  b.st.P().allCols = false;
  b.st.P().rows = &b.rows;
  state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_CopyAll200k)->Unit(benchmark::kMillisecond)->Iterations(3);

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The grid in a real window on a virtual X server, drawn on the processor
// (argument 1: what such a display gets) or through OpenGL on llvmpipe (0).
// Each sets up its own fonts, so that it draws the same text run alone or
// after the others.
struct Rendered {
  explicit Rendered(benchmark::State& state) : soft(state.range(0) == 1) {
    auto& d = bexlune::testing::VirtualDisplay::Get();
    if (!d.ok()) {
      state.SkipWithError(("no virtual display: " + d.error()).c_str());
      return;
    }
    if (!theme::RegisterFonts()) {
      state.SkipWithError("no fonts");
      return;
    }
    auto h = platform::Host::Create();
    if (!h) {
      state.SkipWithError("no host");
      return;
    }
    host = std::move(*h);
    rows.rows = 1'000'000;
    rows.cols = 50;
    cols = grid::testing::Columns(50);
    host->SetSoftwareDrawing(soft);
    auto w = host->Open(platform::WindowOptions{.Id = "bench", .Width = int(kWidth), .Height = int(kHeight)},
                        [this](Frame& f) {
                          const theme::Tokens& tk = theme::Apply(f);
                          auto r = grid::DataGrid(f, st, cols, &rows);
                          return f.Column().Background(tk.Milk).Add(r.El.Grow());
                        });
    if (!w) {
      state.SkipWithError("no window");
      return;
    }
    win = *w;
    for (int i = 0; i < 3; i++) Draw();
  }
  bool ok() const { return win != nullptr; }
  // One frame: its CPU time on this thread and its wall time (OpenGL's
  // work is also on the driver's threads), and the glyphs it drew.
  void Draw() {
    uint64_t g0 = platform::GlyphsPainted();
    double c0 = CpuMs();
    auto t0 = std::chrono::steady_clock::now();
    (void)win->Draw();
    if (!soft) glFinish();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(CpuMs() - c0);
    glyphs.push_back(double(platform::GlyphsPainted() - g0));
  }
  void Report(benchmark::State& state) {
    state.counters["cpu_ms_median"] = Median(cpu);
    state.counters["wall_ms_median"] = Median(wall);
    state.counters["glyphs_per_frame"] = Median(glyphs);
    state.SetLabel(soft ? "on the processor" : "OpenGL, llvmpipe");
  }
  void Begin() {
    cpu.clear();
    wall.clear();
    glyphs.clear();
  }

  bool soft;
  std::unique_ptr<platform::Host> host;
  GeneratedRows rows;
  std::vector<grid::GridColumn> cols;
  DataGridState st;
  platform::Window* win = nullptr;
  std::vector<double> cpu, wall, glyphs;
};

// A scrolled frame: every row moves, every cell's text is drawn again.
void BM_RenderedScroll(benchmark::State& state) {
  Rendered r(state);
  if (!r.ok()) return;
  r.Begin();
  for (auto _ : state) {
    r.st.List.Y += 24;
    r.Draw();
  }
  Share(state, Median(r.wall) * double(state.iterations()), 16.7, "pct_of_16.7ms");
  r.Report(state);
  state.counters["target_cpu_ms"] = r.soft ? 4 : 0;
}
BENCHMARK(BM_RenderedScroll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame where only one row changes: the pointer comes onto a row (its
// hover shade) and leaves the window again, turn about. The processor
// presents only what changed: the pixels presented, beside the row's.
void BM_RenderedHover(benchmark::State& state) {
  Rendered r(state);
  if (!r.ok()) return;
  const float rowY = 24 * 10 + 12;  // inside the tenth row of cells, below the header
  bool on = false;
  r.Begin();
  std::vector<double> presented;
  for (auto _ : state) {
    on = !on;
    r.win->Inject(on ? platform::Event::Move(300, rowY) : platform::Event{platform::EventType::PointerLeave});
    r.Draw();
    presented.push_back(double(r.win->PresentedPixels()));
  }
  r.Report(state);
  state.counters["presented_px_median"] = Median(presented);
  state.counters["row_px"] = double(kWidth) * 24;
  state.counters["target_cpu_ms"] = r.soft ? 1 : 0;
}
BENCHMARK(BM_RenderedHover)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
