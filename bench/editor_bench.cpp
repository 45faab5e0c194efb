// The SQL editor on large scripts: opening a 10,000-line script, a 5 MB
// script and a 5 MB single line, a keystroke in the middle of each (edit,
// recolour, frame build and paint) and scrolling a page. CPU time per
// frame is set against the 16.7 ms of a 60 Hz frame (targets: a keystroke
// under 2 ms, opening under 100 ms). BM_RenderedKeystroke draws the frame
// for real in a window on Xvfb with Mesa's llvmpipe and waits for it
// (glFinish): users expect a keystroke painted within 50 ms in any editor.
// All of these measure the editor alone, in a window of its own: a key in
// the main window's query tab costs more (its completion, the statement
// at the caret, the accessible value, the rest of the window, the present),
// which window_bench measures.

#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <vector>

#include "headless.h"
#include "sql_script.h"
#include "testing/display.h"
#include "ui/kit/sql.h"
#include "ui/platform/paint.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune::ui;
using platform::Event;

using bexlune::bench::Script;

std::string LongLine(size_t bytes) {
  std::string s = "INSERT INTO dump VALUES ";
  while (s.size() < bytes) s += "(1, 'abc', 2.5, NULL), ";
  return s;
}

// Frames of an editor filling a 1400 × 900 window, built and painted into
// Dear ImGui's draw lists (no GPU).
struct Harness {
  bexlune::bench::HeadlessImGui imgui{1400, 900};
  platform::WindowState ws;
  editor::EditorState ed;
  bexlune::bench::NoTextures textures;
  void Frame(std::vector<Event> events) {
    imgui.Begin();
    {
      platform::Frame f(ws, events, {1400, 900}, {});
      theme::Apply(f);
      auto res = kit::SQLEditor(f, ed);
      auto root = f.Column().Add(res.El.Grow());
      f.Finish(root);
      platform::Painter p(ImGui::GetWindowDrawList(), &textures, f.LayerCount());
      platform::PaintFrame(f, p);
    }
    imgui.End();
  }
  // Opens the text, focuses the editor and puts the caret in the middle.
  void Open(const std::string& text) {
    ed = editor::EditorState{};
    ed.Buffer = std::make_shared<editor::TextBuffer>(text);
    Frame({});
    Frame({Event::Move(700, 450), Event::Down(700, 450), Event::Up(700, 450)});
    size_t mid = ed.Buffer->LineCount() / 2;
    ed.Sel.Caret = ed.Sel.Anchor = {mid, ed.Buffer->Line(mid).size() / 2};
    ed.RevealCaret = true;
    Frame({});
  }
};

void Budget(benchmark::State& state) {
  state.counters["frame_ms_budget"] = 16.7;
}

void OpenBench(benchmark::State& state, const std::string& text) {
  if (!theme::RegisterFonts()) return state.SkipWithError("fonts");
  Harness h;
  for (auto _ : state) {
    h.ed = editor::EditorState{};
    h.ed.Buffer = std::make_shared<editor::TextBuffer>(text);
    h.Frame({});
  }
  state.counters["lines"] = double(h.ed.Buffer->LineCount());
  state.counters["target_ms"] = 100;
}

void KeystrokeBench(benchmark::State& state, const std::string& text) {
  if (!theme::RegisterFonts()) return state.SkipWithError("fonts");
  Harness h;
  h.Open(text);
  uint64_t tokenized = h.ed.Buffer->TokenizedLines();
  size_t n = 0;
  for (auto _ : state) {
    // Type a character, then take it back every other frame, so the text
    // stays the same size.
    if (n++ % 2 == 0) {
      h.Frame({Event::Typed("x")});
    } else {
      h.Frame({Event::KeyPress(platform::Key::Backspace)});
    }
  }
  Budget(state);
  state.counters["target_ms"] = 2;
  state.counters["lines_recoloured_per_key"] =
      double(h.ed.Buffer->TokenizedLines() - tokenized) / double(std::max<size_t>(1, n));
}

void BM_Open10kLines(benchmark::State& s) { OpenBench(s, Script(10'000)); }
void BM_Keystroke10kLines(benchmark::State& s) { KeystrokeBench(s, Script(10'000)); }
void BM_ScrollPage10kLines(benchmark::State& s) {
  if (!theme::RegisterFonts()) return s.SkipWithError("fonts");
  Harness h;
  h.Open(Script(10'000));
  size_t n = 0;
  for (auto _ : s) {
    h.Frame({Event::KeyPress(n++ % 40 < 20 ? platform::Key::PageDown : platform::Key::PageUp)});
  }
  Budget(s);
}
void BM_Open5MBScript(benchmark::State& s) { OpenBench(s, Script(5'000'000 / 45)); }
void BM_Keystroke5MBScript(benchmark::State& s) { KeystrokeBench(s, Script(5'000'000 / 45)); }
void BM_Open5MBLine(benchmark::State& s) { OpenBench(s, LongLine(5'000'000)); }
void BM_Keystroke5MBLine(benchmark::State& s) { KeystrokeBench(s, LongLine(5'000'000)); }

BENCHMARK(BM_Open10kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke10kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollPage10kLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open5MBScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke5MBScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open5MBLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke5MBLine)->Unit(benchmark::kMillisecond);

// A keystroke drawn for real: input to finished pixels on llvmpipe.
void BM_RenderedKeystroke(benchmark::State& state) {
  if (!bexlune::testing::VirtualDisplay::Get().ok()) return state.SkipWithError("no virtual display");
  if (!theme::RegisterFonts()) return state.SkipWithError("fonts");
  auto host = platform::Host::Create();
  if (!host) return state.SkipWithError("no host");
  editor::EditorState ed;
  ed.Buffer = std::make_shared<editor::TextBuffer>(Script(10'000));
  auto win = (*host)->Open(platform::WindowOptions{.Id = "bench", .Width = 1400, .Height = 900},
                           [&](platform::Frame& f) {
                             theme::Apply(f);
                             return f.Column().Add(kit::SQLEditor(f, ed).El.Grow());
                           });
  if (!win) return state.SkipWithError("no window");
  platform::Window& w = **win;
  (void)w.Draw();
  w.Inject(Event::Move(700, 450));
  w.Inject(Event::Down(700, 450));
  w.Inject(Event::Up(700, 450));
  (void)w.Draw();
  (void)w.Draw();
  size_t n = 0;
  for (auto _ : state) {
    w.Inject(n++ % 2 == 0 ? Event::Typed("x") : Event::KeyPress(platform::Key::Backspace));
    (void)w.Draw();
    glFinish();
  }
  state.counters["users_expect_ms"] = 50;
}
BENCHMARK(BM_RenderedKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
