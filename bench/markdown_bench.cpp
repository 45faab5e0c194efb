// The Markdown view of an assistant reply at size: a reply of about 20 KB
// with 10 code blocks, a table and lists, in the side panel's prose theme.
//
// Parse: md4c over the whole text. Frames: CPU time to build, lay out and
// paint a frame of the reply (its parse cached), and a frame in which a
// streamed piece of 40 bytes arrives (the last chunk parsed again).
// Target: a frame of a long reply in a few milliseconds, well inside the
// 16.7 ms of a 60 Hz display; a new piece costs about what a frame costs.
//
// Hostile replies (deep lists and quotes, runs of emphasis, long tables, a
// megabyte of text) in a scrolling column as the side panel shows them,
// beside the 20 KB reply in the same column: CPU time of a frame once laid
// out, while the panel is resized and while the reply streams in, and of
// the first frame, which parses it (target under 16 ms for each).
// `markdown_bench NAME` keeps the hostile replies whose name holds NAME;
// `markdown_bench NAME first` times only their first frame (for a profiler).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "timing.h"
#include "ui/kit/markdown.h"
#include "ui/kit/markdown_testing.h"
#include "ui/panes/aimessages.h"
#include "ui/theme/theme.h"

using namespace bexlune;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string reply() {
  std::string out = "## What the orders say\n\n";
  for (int i = 0; out.size() < 20000; i++) {
    out += "Orders from **region " + std::to_string(i) + "** grew by a quarter over the last month; the `status` "
           "column marks most of them as shipped, and [the report](https://example.com/r/" + std::to_string(i) +
           ") explains the rest. Returns stay *rare* and small.\n\n";
    if (i % 3 == 0) out += "- first point of " + std::to_string(i) + "\n- second point\n  - nested detail\n\n";
    if (i % 4 == 1 && i < 40) {
      out += "```sql\nSELECT region, count(*) AS orders, sum(total) AS revenue\nFROM orders\nWHERE placed >= "
             "date('now', '-30 days')\nGROUP BY region\nORDER BY revenue DESC;\n```\n\n";
    }
    if (i == 10) out += "| region | orders | revenue |\n|---|--:|--:|\n| north | 120 | 9,800 |\n| south | 80 | 4,100 |\n\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument keeps only the hostile replies whose name holds it.
  std::string only = argc > 1 ? argv[1] : "";
  bool firstOnly = argc > 2 && std::string(argv[2]) == "first";  // for a profiler
  using namespace ui;
  if (!theme::RegisterFonts()) {
    std::printf("fonts missing: skipped\n");
    return 0;
  }
  std::string text = reply();
  int fences = 0;
  for (size_t at = 0; (at = text.find("```sql", at)) != std::string::npos; at++) fences++;

  auto parse = bench::timed(20, [&] { (void)kit::ParseMarkdown(text); });
  std::printf("parse a %.1f KB reply with %d code blocks: %.3f ms (median of 20)\n", double(text.size()) / 1024,
              fences, parse[parse.size() / 2]);

  kit::MarkdownOptions o;
  o.Theme = panes::AIMarkdown(theme::Light());
  {  // one ImGui context at a time
    bench::HeadlessFrames frames(340, 900);
    std::string shown = text;
    bool streaming = false;
    auto view = [&](platform::Frame& f) {
      theme::Apply(f);
      auto root = f.Column().Width(340);
      root.Add(kit::Markdown(f, "md", shown, o, streaming));
      return root;
    };
    frames.Frame(view);  // the first frame parses and shapes
    frames.Frame(view);
    std::vector<double> cached;
    for (int i = 0; i < 30; i++) cached.push_back(frames.Frame(view));
    std::printf("frame of the whole reply (parse cached): %.3f ms CPU (median of 30; target a few ms, a frame at 60 Hz "
                "is 16.7 ms)\n",
                median(cached));

    // Streaming: the reply grows by 40 bytes per frame from two thirds on.
    streaming = true;
    size_t at = text.size() * 2 / 3;
    shown = text.substr(0, at);
    frames.Frame(view);
    std::vector<double> grow;
    for (int i = 0; i < 60 && at < text.size(); i++) {
      at = std::min(text.size(), at + 40);
      shown = text.substr(0, at);
      grow.push_back(frames.Frame(view));
    }
    std::printf("frame in which 40 streamed bytes arrive: %.3f ms CPU (median of %zu; the last chunk parsed again)\n",
                median(grow), grow.size());
  }

  // In a scrolling column, as the side panel draws a reply: laid out, while
  // the panel is resized, and while the reply streams in (from two thirds,
  // 40 bytes a frame).
  auto inPanel = [&](const std::string& name, const std::string& reply) {
    bench::HeadlessFrames panel(340, 900);
    // As the program's renderer: a first frame may pass 65,536 vertices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    float width = 340;
    std::string_view shown = reply;
    bool streaming = false;
    auto view = [&](platform::Frame& f) {
      theme::Apply(f);
      auto root = f.Column().AlignItems(platform::Align::Start);
      auto thread = f.ScrollY("thread").Width(width).Height(900);
      thread.Add(kit::Markdown(f, "md", shown, o, streaming));
      root.Add(thread);
      return root;
    };
    double first = panel.Frame(view);
    if (firstOnly) {
      std::printf("  %-31s first frame %.1f ms\n", name.c_str(), first);
      return;
    }
    panel.Frame(view);
    std::vector<double> laid, resized, streamed;
    for (int i = 0; i < 20; i++) laid.push_back(panel.Frame(view));
    for (int i = 0; i < 20; i++) {
      width = i % 2 ? 340 : 320;
      resized.push_back(panel.Frame(view));
    }
    width = 340;
    streaming = true;
    size_t at = reply.size() * 2 / 3;
    for (int i = 0; i < 20 && at < reply.size(); i++) {
      at = std::min(reply.size(), at + 40);
      shown = std::string_view(reply).substr(0, at);
      streamed.push_back(panel.Frame(view));
    }
    std::printf("  %-31s %7.1f KB %7.3f ms %7.3f ms %7.3f ms %9.1f ms\n", name.c_str(), double(reply.size()) / 1024,
                median(laid), median(resized), median(streamed), first);
  };
  std::printf("replies in the side panel's scrolling column, CPU of a frame (median of 20; target under 16 ms):\n");
  std::printf("  %-31s %10s %10s %10s %10s %12s\n", "reply", "size", "laid out", "resized", "streamed", "first frame");
  inPanel("the 20 KB reply above", text);
  for (const auto& r : kit::testing::HostileReplies()) {
    if (r.Name.find(only) != std::string::npos) inPanel(r.Name, r.Text);
  }
  return 0;
}
