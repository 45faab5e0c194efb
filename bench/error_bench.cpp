// Views that show one huge error: a 50 MB error (a PostgreSQL RAISE of
// repeat('E', 50000000)) and a 5 MB one (a failed cast of a 5 MB text) in
// the result's error card, a banner and a toast-sized text, and in the
// query log dock with its details open on the entry as the log keeps it.
// Prints the CPU time of the first frame, of each later frame, and the
// anonymous resident memory they add over the error itself. Targets: 50 ms
// to the first frame, 2 ms a later frame, memory growth under 3 times the
// error.

#include <cstdio>
#include <string>
#include <vector>

#include "core/querylog/entry.h"
#include "figures.h"
#include "frame.h"
#include "ui/kit/results.h"
#include "ui/kit/status.h"
#include "ui/panes/querylog.h"
#include "ui/theme/theme.h"

using namespace bexlune;
using namespace bexlune::ui;

namespace {

double rssAnonMiB() { return bench::StatusMiB("RssAnon:"); }

using Figures = bench::FrameFigures;

template <typename View>
Figures measure(View& view) {
  return bench::MeasureFrames(view, "RssAnon:");
}

void print(const char* what, const Figures& r, double errMiB) {
  std::printf("  %-40s first frame %7.2f ms   later frames median %6.3f ms, worst %6.3f ms"
              "   memory +%.1f MiB (%.2fx)\n",
              what, r.first, r.later, r.worst, r.growMiB, r.growMiB / errMiB);
}

struct Card {
  const std::string* message;
  kit::LongTextState view;
  platform::Element operator()(platform::Frame& f) {
    theme::Apply(f);
    auto root = f.Column().Grow();
    kit::ResultErrorProps p{.N = 1, .Message = *message, .View = &view, .Copy = true};
    kit::ResultError(f, root, p);
    return root;
  }
};

struct Banner {
  const std::string* text;
  platform::Element operator()(platform::Frame& f) {
    theme::Apply(f);
    auto root = f.Column().Grow();
    kit::Banner(f, root, kit::BannerDanger, *text, "Dismiss");
    return root;
  }
};

struct Dock {
  std::vector<panes::LogEntry> entries;
  std::optional<querylog::Source> source;
  std::optional<querylog::EntryStatus> status;
  std::string text;
  bool internal = false;
  panes::QueryLogState st;
  platform::Element operator()(platform::Frame& f) {
    theme::Apply(f);
    panes::QueryLogProps p{.Connection = "pg", .Entries = &entries, .Version = 1, .Source = &source,
                           .Status = &status, .Internal = &internal, .Text = &text, .Embedded = true};
    st.Detail = true;
    st.List.Cursor = 0;
    auto root = f.Column().Grow();
    panes::QueryLog(f, root, st, p);
    return root;
  }
};

void run(const char* name, const std::string& err) {
  const double mib = double(err.size()) / (1 << 20);
  std::printf("%s (%.1f MiB):\n", name, mib);
  {
    Card c{&err};
    print("error card:", measure(c), mib);
  }
  {
    Banner b{&err};
    print("banner:", measure(b), mib);
  }
  {
    // The dock shows what the log keeps: the head of the error.
    double base = rssAnonMiB();
    Dock d;
    for (int i = 0; i < 200; i++) {
      panes::LogEntry e;
      e.ID = 200 - i;
      e.At = "14:03:07.250";
      e.SQL = "DO $$ BEGIN RAISE EXCEPTION '%', repeat('E', 50000000); END $$";
      e.Status = querylog::EntryStatus::Error;
      e.Error = querylog::LoggedError(err);
      d.entries.push_back(std::move(e));
    }
    Figures r = measure(d);
    r.growMiB = rssAnonMiB() - base;
    print("query log dock, 200 such entries:", r, mib);
  }
}

}  // namespace

int main() {
  if (!theme::RegisterFonts()) {
    std::puts("error_bench: no fonts");
    return 1;
  }
  {
    // Fonts and glyphs are loaded once per process: not part of the figures.
    std::string warm = "relation \"nope\" does not exist";
    Card c{&warm};
    measure(c);
  }
  run("a RAISE of repeat('E', 50000000)", "ERROR: " + std::string(50000000, 'E'));
  run("a failed cast of repeat('x', 5000000)",
      "invalid input syntax for type integer: \"" + std::string(5000000, 'x') + "\"");
  return 0;
}
