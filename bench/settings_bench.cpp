// The settings window's figures:
//   - CPU time of one settings frame (build, layout and paint) after a
//     keystroke in its search, typed a key at a time and taken back, beside
//     the search alone                              (target: under 1 ms)
//   - CPU time of the first frame after a change of the grid or editor text
//     size (new glyphs shaped, the text fields' font rebuilt), over every
//     offered size                                  (target: under 50 ms)

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame.h"
#include "app/app.h"
#include "app/hub/poster.h"
#include "core/drivers/drivers.h"
#include "store/store.h"
#include "ui/mainwin/menu.h"
#include "ui/platform/headless.h"
#include "ui/platform/paint.h"
#include "ui/settings/settings.h"
#include "ui/shell/model.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune;

using bench::cpuMs;

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  drivers::RegisterAll();
  if (!ui::theme::RegisterFonts()) {
    std::fprintf(stderr, "settings bench: the fonts could not be registered\n");
    return 1;
  }
  std::string dir = std::filesystem::temp_directory_path() / ("bexlune-settings-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("settings_bench\n");
  {
    app::QueuePoster win;
    auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
    if (!st) {
      std::fprintf(stderr, "settings bench: %s\n", st.error().Message().c_str());
      return 1;
    }
    auto a = std::make_unique<app::App>(*st, nullptr, win, Context::Background());
    ui::settings::View view(ui::shell::SettingsModel(*a), ui::mainwin::InWindow());
    bench::HeadlessFrames window(880, 580);
    auto frame = [&] { return window.Frame(view); };

    const std::string typed = "retention days";
    std::vector<std::string> queries;
    for (size_t n = 1; n <= typed.size(); n++) queries.push_back(typed.substr(0, n));
    for (size_t n = typed.size(); n-- > 1;) queries.push_back(typed.substr(0, n));
    for (int warm = 0; warm < 3; warm++) frame();
    std::vector<double> frames, searches;
    app::Settings s = a->Settings();
    for (int round = 0; round < 5; round++) {
      for (const auto& q : queries) {
        view.search.Query = q;
        frames.push_back(frame());
        double t0 = cpuMs();
        auto rs = ui::settings::find(view.sections, q, s);
        searches.push_back(cpuMs() - t0);
      }
    }
    double m = medianOf(frames);
    std::sort(frames.begin(), frames.end());
    std::printf("settings frame after a search keystroke: median %.3f ms CPU, worst %.3f ms; the search alone "
                "%.3f ms (target: under 1 ms%s)\n",
                m, frames.back(), medianOf(searches), m < 1 ? "" : ", MISSED");

    // Every offered size once, on the page that shows them.
    view.search.Query.clear();
    view.Show("appearance");
    frame();
    std::vector<double> sizes;
    const int grid[] = {13, 14, 15, 16, 18, 10, 11};
    const int editor[] = {14, 15, 16, 18, 20, 22, 11};
    for (size_t i = 0; i < std::size(grid); i++) {
      app::Settings next = a->Settings();
      next.GridFontSize = float(grid[i]);
      next.EditorFontSize = float(editor[i]);
      a->SetSettings(next);
      sizes.push_back(frame());
    }
    double sm = medianOf(sizes);
    std::sort(sizes.begin(), sizes.end());
    std::printf("first settings frame after a text-size change: median %.2f ms CPU, worst %.2f ms "
                "(target: under 50 ms%s)\n",
                sm, sizes.back(), sizes.back() < 50 ? "" : ", MISSED");
    (void)a->Close(Context::Background());
    win.Stop();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
