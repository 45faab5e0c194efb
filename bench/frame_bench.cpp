// CPU time to build, lay out and paint one frame of a 200,000-row ×
// 50-column list in a 1400 × 900 window (logical pixels) at device scales 1
// and 2: only the visible rows are built, each row paints its visible cells
// through a paint callback (as the data grid does). Painting fills Dear
// ImGui's draw lists; the GPU is not used. Budget: 2 ms.
//
// Then the rendered frame: the same list in a real window on a virtual X
// server (Xvfb, Mesa's llvmpipe), drawn, swapped and finished (glFinish),
// at both scales: the list alone, with a rounded card that clips what it
// holds above it (its edge antialiased against the plain colour around it),
// and with that card floating over the rows with a shadow (its edge
// antialiased against a copy of what lies below its corners, which makes
// llvmpipe finish what was drawn before it). Budget: 16.7 ms.
//
// And a text of 50 MiB in one line cut with an ellipsis, laid out in a
// cell: the layout takes what fits and a little more, not the whole text
// (the frame still copies the text it is given). Budget: that of a line.

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

#include "ui/platform/frame.h"
#include "testing/display.h"
#include "ui/platform/paint.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

#include "alloc_count.h"

namespace {

using namespace bexlune::ui;
using platform::Element;
using platform::Frame;

constexpr size_t kRows = 200'000;
constexpr int kCols = 50;
constexpr float kColWidth = 120;

struct NoTextures : platform::TextureSource {
  void* GlyphTexture() override { return reinterpret_cast<void*>(intptr_t(1)); }
  void* ShadowTexture(float, float, int* size, int* slice) override {
    *size = *slice = 0;
    return nullptr;
  }
};

struct Grid {
  std::vector<std::string> cells;  // one text per column, varied per row below
  Grid() {
    for (int c = 0; c < kCols; c++) cells.push_back("column " + std::to_string(c));
  }

  Element Build(Frame& f) {
    const theme::Tokens& tk = theme::Apply(f);
    platform::FontStyle cell = theme::CellText().Font();
    cell.Features = "liga=0,calt=0,tnum";
    auto header = f.Row().Height(28).Background(tk.Chrome).Border(1, tk.LineStrong);
    for (int c = 0; c < 12; c++) header.Add(f.Text(cells[size_t(c)]).Width(kColWidth).Padding(0, 8));
    auto list = f.VirtualList("grid", kRows, theme::GridRowHeight(), [&](Frame& f, size_t r) {
      auto row = f.Row();
      if (r % 2 == 1) row.Background(tk.Stripe());
      if (row.Clicked()) selected = r;
      Color ink = tk.Hide;
      row.Paint([this, r, cell, ink](platform::Painter& p, platform::Rect rect) {
        platform::Rect clip = p.Clip();
        for (int c = 0; c < kCols; c++) {
          float x = rect.X + float(c) * kColWidth;
          if (x > clip.Right()) break;
          if (x + kColWidth < clip.X) continue;
          std::string text = c == 0 ? std::to_string(r) : cells[size_t(c)];
          p.Text({x + 8, rect.Y + 4}, text, cell, ink);
        }
      });
      return row;
    });
    auto root = f.Column().Background(tk.Milk).Add(header);
    if (card > 0) {
      // A rounded card that clips what it holds: in the flow, over the
      // list's plain colour, or floating over the rows with a shadow.
      auto c = f.Column().Size(320, 120).Radius(10).Clip().Background(tk.Raised).Add(
          {f.Row().Height(28).Background(tk.Select), f.Text("A card")});
      if (card == 1) {
        root.Add(f.Row().Padding(8).Add(c));
      } else {
        tk.ShadowDialog.On(c.Absolute(400, 300));
        root.Add(c);
      }
    }
    root.Add(list.Grow());
    return root;
  }
  int card = 0;  // 0 none, 1 a clipping card in the flow, 2 one floating with a shadow
  size_t selected = 0;
  using Color = platform::Color;
};

void BM_GridFrame(benchmark::State& state) {
  const float scale = float(state.range(0));
  if (!theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1400, 900);
  io.DisplayFramebufferScale = ImVec2(scale, scale);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<void*>(intptr_t(2)));
  platform::WindowState st;
  NoTextures textures;
  Grid grid;
  size_t frames = 0, vertices = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    // The last frame's allocations are counted (frames differ only in the
    // rows that scroll in).
    alloccount::counting = true;
    uint64_t before = alloccount::allocations.load();
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    // Scroll a little every frame so that rows come and go.
    std::vector<platform::Event> events;
    if (frames > 0) events.push_back(platform::Event::WheelBy(0, -1));
    events.insert(events.begin(), platform::Event::Move(700, 450));
    {
      Frame f(st, events, {1400, 900}, {});
      Element root = grid.Build(f);
      f.Finish(root);
      platform::Painter p(ImGui::GetWindowDrawList(), &textures, f.LayerCount());
      p.SetDeviceScale(scale);
      platform::PaintFrame(f, p);
    }
    ImGui::End();
    ImGui::Render();
    vertices = size_t(ImGui::GetDrawData()->TotalVtxCount);
    alloccount::counting = false;
    allocs = alloccount::allocations.load() - before;
    frames++;
  }
  state.counters["vertices"] = double(vertices);
  state.counters["frame_allocs"] = double(allocs);
  ImGui::DestroyContext();
}
BENCHMARK(BM_GridFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The frame as the window draws it: build, paint, render on llvmpipe, swap
// and finish, in wall time.
void BM_GridFrameRendered(benchmark::State& state) {
  const float scale = float(state.range(0));
  auto& display = bexlune::testing::VirtualDisplay::Get();
  if (!display.ok()) {
    state.SkipWithError(display.error().c_str());
    return;
  }
  if (!theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  auto host = platform::Host::Create();
  if (!host) {
    state.SkipWithError(host.error().Message().c_str());
    return;
  }
  (*host)->SetDeviceScale(scale);
  (*host)->SetThemeSource(platform::ThemeSource::Light);
  Grid grid;
  grid.card = int(state.range(1));
  auto win = (*host)->Open({.Id = "bench", .Width = 1400, .Height = 900},
                           [&grid](Frame& f) { return grid.Build(f); });
  if (!win) {
    state.SkipWithError(win.error().Message().c_str());
    return;
  }
  platform::Window& w = **win;
  // Warm the glyph atlas and the shadow textures.
  for (int i = 0; i < 3; i++) (void)w.Draw();
  for (auto _ : state) {
    w.Inject(platform::Event::Move(700, 450));
    w.Inject(platform::Event::WheelBy(0, -1));
    (void)w.Draw();
    glFinish();
  }
  state.counters["budget_ms"] = 16.7;
}
// On a loaded machine llvmpipe's threads wait for cores: the best of a few
// runs is the frame's own cost.
BENCHMARK(BM_GridFrameRendered)
    ->ArgsProduct({{1, 2}, {0, 1, 2}})
    ->ArgNames({"scale", "card"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

void BM_EllipsisOfFiftyMegabytes(benchmark::State& state) {
  if (!bexlune::ui::theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  using namespace bexlune::ui::platform;
  std::string text;
  for (int i = 0; text.size() < (50u << 20); i++) text += "Note " + std::to_string(i) + ": the quick brown fox. ";
  WindowState st;
  for (auto _ : state) {
    Frame f(st, {}, {1400, 900}, {});
    auto cell = f.Text(text).Ellipsis().MinWidth(0).Shrink(1);
    auto root = f.Row().Add(f.Row().Width(300).Add(cell));
    f.Finish(root);
    benchmark::DoNotOptimize(f.ShownText(cell));
  }
  state.SetLabel("a copy of the text and the layout of a line");
}
BENCHMARK(BM_EllipsisOfFiftyMegabytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
