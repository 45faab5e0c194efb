// Assistant pages: the in-app document of a 300-row result (what every
// frame of a reply with a page may build), and under the virtual display
// the time from Show to the first chart drawn, in a cold view (the
// process's first: GTK, the sandbox and its rule list, a web process) and
// in a warm one (a new page in a view that shows one already).
//
//   page_bench [rounds]
//
// Users compare with opening a local page in a browser: the document
// should take under 1 ms and a warm page should draw within 300 ms.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "timing.h"

#include "app/assistant/artifacts.h"
#include "testing/display.h"
#include "testing/webkit.h"
#include "ui/theme/theme.h"
#include "ui/webhost/webhost.h"
#include "ui/webview/artifact_view.h"
#include "ui/webview/preview.h"

using namespace bexlune;
using bench::BenchClock;
using bench::ms;
using bench::timed;

namespace {

std::shared_ptr<app::ChatMessage> Reply(int rows) {
  auto m = std::make_shared<app::ChatMessage>();
  m->Role = "assistant";
  m->Text =
      "```sql\nselect day, region, revenue, orders from sales\n```\n"
      "```html artifact from=1 title=\"Revenue\"\n<script>\n"
      "bx.mount(bx.stats([{label: 'Days', value: bx.rowsSync.length}]),\n"
      "  bx.line(bx.rowsSync, {title: 'Revenue', x: 'day', y: 'revenue', series: 'region'}));\n"
      "</script>\n```\n";
  auto r = std::make_shared<app::AIResult>();
  r->Columns = {{.Name = "day", .Kind = driver::Kind::Time},
                {.Name = "region", .Kind = driver::Kind::Text},
                {.Name = "revenue", .Kind = driver::Kind::Decimal},
                {.Name = "orders", .Kind = driver::Kind::Int}};
  for (int i = 0; i < rows; i++)
    r->Rows.push_back({fmt::format("2026-{:02}-{:02}", 1 + i / 3 / 28 % 12, 1 + i / 3 % 28),
                       std::string(i % 3 == 0 ? "North" : i % 3 == 1 ? "South" : "East"),
                       fmt::format("{}.{:02}", 1000 + i * 7 % 500, i % 100), std::to_string(i % 50)});
  m->results[1] = r;
  return m;
}

ai::Block Artifact(app::ChatMessage& m) {
  for (const auto& b : m.Blocks())
    if (b.IsArtifact()) return b;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  auto reply = Reply(300);
  ai::Block block = Artifact(*reply);
  ui::webview::SetServices(ui::webhost::ProgramServices());
  auto theme = ui::webhost::artifactTheme(ui::theme::Light());
  size_t bytes = 0;
  auto doc = timed(rounds * 10, [&] {
    auto page = app::ArtifactPage(*reply, block, theme);
    bytes = page ? page->size() : 0;
  });
  std::printf("document of 300 rows (%zu bytes): median %.3f ms, worst %.3f ms (target < 1 ms)\n", bytes,
              doc[doc.size() / 2], doc.back());

  auto& display = bexlune::testing::VirtualDisplay::Get();
  if (!display.ok()) {
    std::printf("page drawing skipped: %s\n", display.error().c_str());
    return 0;
  }
  if (!ui::theme::RegisterFonts()) return 1;
  auto host = ui::platform::Host::Create();
  if (!host) return 1;
  auto until = [&](const std::function<bool()>& pred) {
    for (int i = 0; i < 2000 && !pred(); i++) (*host)->Turn(std::chrono::milliseconds(100));
    return pred();
  };
  // Until page n has drawn its chart (asked again while the view still
  // shows the page before, or loads).
  auto drawn = [&](WebKitWebView* v, int n) {
    std::string ask = fmt::format(R"JS(
      if (!document.querySelector('meta[name=bench][content="{}"]')) return false;
      await new Promise(function (resolve) {{
        (function check() {{ if (document.querySelector("figure.bx-chart .bx-plot svg")) resolve(); else requestAnimationFrame(check); }})();
      }});
      return true;)JS", n);
    for (int i = 0; i < 1000; i++) {
      bexlune::testing::PageAnswer a = bexlune::testing::CallJS(v, ask, until);
      if (a.Done && a.JSON == "true") return true;
      (*host)->Turn(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto marked = [](std::string p, int n) { return p + fmt::format("<meta name=bench content=\"{}\">", n); };
  auto page = app::ArtifactPage(*reply, block, theme);
  auto t0 = BenchClock::now();
  auto view = ui::webview::NewArtifactView(**host, nullptr, marked(*page, 0), "#ffffff");
  if (!view) {
    std::printf("no view: %s\n", view.error().Message().c_str());
    return 1;
  }
  GtkWidget* win = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 680);
  gtk_container_add(GTK_CONTAINER(win), (*view)->View()->Widget());
  gtk_widget_show_all(win);
  bool ok = drawn((*view)->View()->View(), 0);
  double cold = ms(BenchClock::now() - t0);
  int n = 0;
  auto warm = timed(std::max(3, rounds / 4), [&] {
    // A new page each time (the same page would not load again).
    ++n;
    ok &= (*view)->Show(marked(*page, n)).has_value();
    ok &= drawn((*view)->View()->View(), n);
  });
  std::printf("Show to the first chart drawn: cold %.0f ms; warm median %.0f ms, worst %.0f ms (target < 300 ms)%s\n",
              cold, warm[warm.size() / 2], warm.back(), ok ? "" : " (a page failed)");
  (*view)->Close();
  gtk_widget_destroy(win);

  // The chat's preview: from making it to its first picture in the card
  // (the page drawn, then WebKit's snapshot copied for the texture), and
  // from a new page in it to the next picture.
  t0 = BenchClock::now();
  auto preview = ui::webview::PagePreview::Make(**host, marked(*page, ++n), "#ffffff", 316, 180);
  if (!preview) {
    std::printf("no preview: %s\n", preview.error().Message().c_str());
    return 1;
  }
  ok &= until([&] { return (*preview)->Pictures() >= 1; });
  double first = ms(BenchClock::now() - t0);
  auto again = timed(std::max(3, rounds / 4), [&] {
    int had = (*preview)->Pictures();
    ok &= (*preview)->Show(marked(*page, ++n)).has_value();
    ok &= until([&] { return (*preview)->Pictures() > had; });
  });
  std::printf("preview picture (316 × 180): first %.0f ms; new page median %.0f ms, worst %.0f ms%s\n", first,
              again[again.size() / 2], again.back(), ok ? "" : " (a page failed)");
  preview->reset();
  return ok ? 0 : 1;
}
