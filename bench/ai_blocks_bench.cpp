// The assistant's blocks as a tall side panel shows them, drawn off
// screen: 4 SQL blocks, each with the result table of a 200-row, 12-column
// read under it, built, laid out and painted in one frame, as a running
// block's spinner asks 60 times a second. The props of each result take
// only the 8 rows the table shows. A frame is 16.7 ms: the blocks should
// take a small part of it (target: under 4 ms).
//
//   ai_blocks_bench [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frame.h"
#include "app/assistant/airesult.h"
#include "ui/mainwin/aiblocks.h"
#include "ui/panes/aiblocks.h"
#include "ui/panes/airesult.h"
#include "ui/theme/theme.h"

using namespace bexlune;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (!ui::theme::RegisterFonts()) {
    std::printf("fonts missing: frames skipped\n");
    return 0;
  }
  app::AIResult r;
  for (int c = 0; c < 12; c++)
    r.Columns.push_back({.Name = fmt::format("column_{}", c), .Kind = c % 3 ? driver::Kind::Text : driver::Kind::Int});
  for (int i = 0; i < 200; i++) {
    std::vector<std::optional<std::string>> row;
    for (int c = 0; c < 12; c++) {
      if ((i + c) % 7 == 0) row.push_back(std::nullopt);
      else row.push_back(c % 3 ? fmt::format("value {} of row {} with some text", c, i) : std::to_string(i * c));
    }
    r.Rows.push_back(std::move(row));
  }
  r.Query = 1;
  r.Took = std::chrono::milliseconds(12);
  const std::string sql =
      "SELECT o.id, o.total, c.name, c.email\nFROM orders o\nJOIN customers c ON c.id = o.customer_id\n"
      "WHERE o.created_at > now() - interval '30 days'\nORDER BY o.total DESC\nLIMIT 200";
  const auto now = std::chrono::system_clock::now();

  bench::HeadlessFrames frames(340, 1400);
  auto view = [&](ui::platform::Frame& f) {
    ui::theme::Apply(f);
    auto col = f.Column().Width(340).Gap(12);
    for (int b = 1; b <= 4; b++) {
      auto _ = f.Scope(uint64_t(b));
      ui::panes::AISQLBlock(f, col, {.SQL = sql, .Read = true, .CanRun = true, .Query = b});
      auto v = ui::mainwin::resultProps(r, nullptr, false, now);
      ui::panes::AIResultTable(f, col, v.props);
    }
    return col;
  };
  const double first = frames.Frame(view);
  std::vector<double> t;
  for (int i = 0; i < rounds; i++) t.push_back(frames.Frame(view));
  std::sort(t.begin(), t.end());
  std::printf("4 SQL blocks with 200-row results: first frame %.2f ms CPU, then median %.2f ms, slowest %.2f ms "
              "(a frame is 16.7 ms; target under 4 ms)\n",
              first, t[t.size() / 2], t.back());
  return 0;
}
