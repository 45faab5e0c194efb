// The review sheet over 5,000 staged changes, 20 of them updates of long
// JSON values: opening it (planning the changes into statements, making the
// cards and building the first frame), a steady frame of the open sheet,
// and the comparison text of a 1 MB JSON value. Users expect a review to
// open at once and to scroll at 60 Hz: targets 100 ms to open, 3 ms CPU a
// steady frame, 20 ms for the comparison text.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/hub/changes.h"
#include "timing.h"
#include "core/driver/postgres/postgres.h"
#include "ui/kit/review.h"
#include "ui/mainwin/review.h"
#include "ui/platform/frame.h"
#include "ui/theme/theme.h"

using namespace bexlune;
using namespace bexlune::ui;

namespace {

constexpr int kChanges = 5000;
constexpr int kLong = 20;

std::string longJSON(int i, size_t size) {
  std::string s = "{\"id\": " + std::to_string(i) + ", \"items\": [";
  for (int k = 0; s.size() < size; k++) {
    if (k > 0) s += ", ";
    s += fmt::format("{{\"sku\": \"A-{}\", \"qty\": {}, \"price\": {}.50, \"tags\": [\"x\", \"y\"]}}", k, k % 7, k);
  }
  return s + "]}";
}

app::Changes staged() {
  app::Changes ch;
  driver::TableRef t{"public", "orders"};
  for (int i = 0; i < kChanges; i++) {
    std::string id = std::to_string(i + 1);
    if (i < kLong) {
      (void)ch.Set.Edit(t, {{"id", driver::Cell::Of(id)}}, "doc", driver::Cell::Of(longJSON(i, 4000)),
                        driver::Cell::Of(longJSON(i + 1, 4000)));
    } else if (i % 3 == 0) {
      (void)ch.Set.Delete(t, {{"id", driver::Cell::Of(id)}});
    } else if (i % 3 == 1) {
      (void)ch.Set.Edit(t, {{"id", driver::Cell::Of(id)}}, "note", driver::Cell::Of("before " + id),
                        driver::Cell::Of("after " + id));
    } else {
      changeset::Values v{{"id", driver::Cell::Of(std::to_string(100000 + i))}, {"note", driver::Cell::Of("new")}};
      ch.Set.Insert(t, &v);
    }
  }
  ch.changed();
  return ch;
}

double frame(platform::WindowState& st, kit::ReviewSheetState& sheet, const kit::ReviewSheetProps& p) {
  auto t0 = bench::BenchClock::now();
  platform::Frame f(st, {}, {1400, 900}, {});
  theme::Apply(f);
  auto root = f.Column().Grow();
  kit::ReviewSheet(f, sheet, p);
  f.Finish(root);
  return bench::ms(bench::BenchClock::now() - t0);
}

}  // namespace

int main() {
  if (!theme::RegisterFonts()) {
    std::puts("review_bench: no fonts");
    return 1;
  }
  driver::postgres::Dialect pg;

  // Opening: plan, cards, first frame; fresh each round.
  std::vector<double> open, plan;
  std::vector<kit::ReviewChange> cards;
  for (int round = 0; round < 5; round++) {
    app::Changes ch = staged();
    platform::WindowState st;
    kit::ReviewSheetState sheet;
    sheet.Open = true;
    auto t0 = bench::BenchClock::now();
    auto list = ch.Review(pg, nullptr, true);
    if (list.Err) {
      std::printf("review_bench: %s\n", list.Err->Message().c_str());
      return 1;
    }
    plan.push_back(bench::ms(bench::BenchClock::now() - t0));
    cards.clear();
    cards.reserve(list.Items.size());
    for (const auto& it : list.Items) cards.push_back(ui::mainwin::reviewCard(it));
    kit::ReviewSheetProps p{.Changes = &cards, .Env = "production", .Title = "Shop · app", .Connection = "Shop",
                            .Database = "app", .Version = 1};
    frame(st, sheet, p);
    open.push_back(bench::ms(bench::BenchClock::now() - t0));
  }
  std::sort(open.begin(), open.end());
  std::sort(plan.begin(), plan.end());

  // Steady frames of the open sheet, scrolled to the long values and then
  // through the list.
  platform::WindowState st;
  kit::ReviewSheetState sheet;
  sheet.Open = true;
  kit::ReviewSheetProps p{.Changes = &cards, .Env = "production", .Title = "Shop · app", .Connection = "Shop",
                          .Database = "app", .Version = 1};
  for (int i = 0; i < 5; i++) frame(st, sheet, p);
  // The first cards hold the long values: the heaviest view of the list.
  std::vector<double> steadyTop;
  for (int i = 0; i < 60; i++) steadyTop.push_back(frame(st, sheet, p));
  std::sort(steadyTop.begin(), steadyTop.end());

  // The comparison text of a 1 MB JSON value.
  kit::Cell big{false, "  " + longJSON(7, 1 << 20) + "\n"};
  auto diff = bench::timed(9, [&] {
    std::string t = kit::diffText(big);
    if (t.size() < big.Text.size()) std::abort();
  });

  std::printf("review sheet over %d staged changes (%d with long JSON values):\n", kChanges, kLong);
  std::printf("  open (plan, cards, first frame): median %.1f ms (planning %.1f ms)   target < 100 ms\n",
              open[open.size() / 2], plan[plan.size() / 2]);
  std::printf("  steady frame:                    median %.2f ms, worst %.2f ms     target < 3 ms\n",
              steadyTop[steadyTop.size() / 2], steadyTop.back());
  std::printf("  diffText of a %.1f MB JSON value: median %.1f ms                  target < 20 ms\n",
              double(big.Text.size()) / (1 << 20), diff[diff.size() / 2]);
  std::printf("  (a native client's review dialog opens in about a frame: 16 ms)\n");
  return 0;
}
