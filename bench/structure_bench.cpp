// The structure view over a table of 2,000 columns with 200 staged edits:
// `prepare` after each keystroke of the column filter (every keystroke
// rebuilds the rows and the staged overlays), and a steady frame of the
// view (build and layout, nothing changed). Targets: prepare under 2 ms of
// CPU, a steady frame under 1 ms, against a 16.7 ms frame at 60 Hz and
// keys that a fast typist sends every 60 to 100 ms.
//
// And a table whose column holds a 50 MiB comment, drawn in the list's
// Comment cell: the first frame and a frame after a pointer move, each
// under 16 ms of CPU, and the memory the view adds within 3x the comment.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "frame.h"
#include "ui/platform/frame.h"
#include "ui/structure/view.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune::ui;
using structure::StagedKind;
using structure::StructureProps;
using structure::StructureStaged;

constexpr int kColumns = 2000;
constexpr int kStaged = 200;
const char* const kFilters[] = {"", "c", "co", "col", "col_", "col_1", "col_12", "col_1", "col_", "col", "co", "c"};
int table = 0;

StructureProps wide() {
  StructureProps p;
  p.Key = &table;
  p.Table = "public.wide";
  for (int i = 0; i < kColumns; i++) {
    std::string n = "col_" + std::to_string(i);
    p.Columns.push_back({n, i % 3 ? "text" : "bigint", i % 2 == 0, i % 5 ? "" : "0", "", "a comment on " + n,
                         i == 0, i % 50 == 1, i % 50 == 1 ? "other.id" : ""});
  }
  for (int i = 0; i < 40; i++)
    p.Indexes.push_back({"wide_idx_" + std::to_string(i), "col_" + std::to_string(i * 7),
                         {"col_" + std::to_string(i * 7)}, i % 4 == 0, "btree"});
  for (int i = 0; i < 20; i++)
    p.Checks.push_back({"chk_" + std::to_string(i), "col_" + std::to_string(i) + " > 0", "",
                        {"col_" + std::to_string(i)}});
  p.DDL = "CREATE TABLE public.wide (\n";
  for (int i = 0; i < kColumns; i++) p.DDL += "  col_" + std::to_string(i) + " text,\n";
  p.DDL += ");";
  p.Edit.On = true;
  const StagedKind kinds[] = {structure::StagedType, structure::StagedRenameColumn, structure::StagedDefault,
                              structure::StagedNullability, structure::StagedDropColumn, structure::StagedAddColumn,
                              structure::StagedAddIndex, structure::StagedDropIndex};
  for (int i = 0; i < kStaged; i++) {
    StructureStaged s;
    s.ID = std::to_string(i + 1);
    s.Kind = kinds[i % std::size(kinds)];
    s.Column = s.Kind == structure::StagedAddColumn ? "added_" + std::to_string(i) : "col_" + std::to_string(i * 9);
    s.To = "x" + std::to_string(i);
    s.Index = "wide_idx_" + std::to_string(i % 40);
    s.SQL = "ALTER TABLE public.wide ALTER COLUMN " + s.Column + " TYPE text;";
    p.Staged.push_back(std::move(s));
  }
  return p;
}

void BM_StructurePrepareKeystroke(benchmark::State& state) {
  StructureProps p = wide();
  structure::StructureState st;
  size_t k = 0, rows = 0;
  for (auto _ : state) {
    st.Filter.Query = kFilters[k++ % std::size(kFilters)];
    st.prepare(p);
    rows = st.rows().size();
  }
  state.counters["rows"] = double(rows);
  state.SetLabel("target < 2 ms CPU a keystroke");
}
BENCHMARK(BM_StructurePrepareKeystroke)->Unit(benchmark::kMicrosecond);

void BM_StructureSteadyFrame(benchmark::State& state) {
  if (!theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  StructureProps p = wide();
  structure::StructureState st;
  platform::WindowState ws;
  auto frame = [&] {
    platform::Frame f(ws, {}, {1400, 900}, {});
    theme::Apply(f);
    auto root = f.Row();
    structure::StructureView(f, root, st, p);
    f.Finish(root);
  };
  // Two frames first: the rows' heights are measured, the layout settles.
  for (int i = 0; i < 3; i++) frame();
  for (auto _ : state) frame();
  state.counters["rows"] = double(st.rows().size());
  state.SetLabel("target < 1 ms CPU a frame (16.7 ms at 60 Hz)");
}
BENCHMARK(BM_StructureSteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_StructureHugeComment(benchmark::State& state) {
  if (!theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  std::string comment;
  for (int i = 0; comment.size() < (50u << 20); i++)
    comment += "Note " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. ";
  double commentMiB = double(comment.size()) / (1 << 20);
  StructureProps p;
  p.Key = &table;
  p.Table = "public.commented";
  for (int i = 0; i < 12; i++)
    p.Columns.push_back({"col_" + std::to_string(i), "text", true, "", "", i == 3 ? comment : "a short note", i == 0,
                         false, ""});
  comment.clear();
  comment.shrink_to_fit();
  structure::StructureState st;
  auto view = [&](platform::Frame& f) {
    theme::Apply(f);
    auto root = f.Row().Grow();
    structure::StructureView(f, root, st, p);
    return root;
  };
  {
    // Fonts and glyphs load once per process: not part of the figures.
    StructureProps small = p;
    small.Columns[3].Comment = "a short note";
    structure::StructureState warm;
    bexlune::bench::HeadlessFrames frames(1400, 900);
    auto draw = [&](platform::Frame& f) {
      theme::Apply(f);
      auto root = f.Row().Grow();
      structure::StructureView(f, root, warm, small);
      return root;
    };
    frames.Frame(draw);
  }
  double first = 0, move = 0, growMiB = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
    double base = bexlune::bench::StatusMiB("VmRSS:");
    bexlune::bench::HeadlessFrames frames(1400, 900);
    first = frames.Frame(view);
    std::vector<double> moves;
    for (int i = 0; i < 20; i++) {
      platform::Event ev = platform::Event::Move(200 + float(i * 30), 120 + float(i * 20));
      moves.push_back(frames.Frame(view, std::span<const platform::Event>(&ev, 1)));
    }
    std::sort(moves.begin(), moves.end());
    move = moves.back();
    growMiB = bexlune::bench::StatusMiB("VmHWM:") - base;
  }
  state.counters["first_ms"] = first;
  state.counters["move_worst_ms"] = move;
  state.counters["grow_x"] = growMiB / commentMiB;
  std::printf("structure view, %.0f MiB column comment: first frame %.2f ms, pointer-move frame (worst of 20) %.2f ms,"
              " memory +%.0f MiB (%.2fx the comment)\n",
              commentMiB, first, move, growMiB, growMiB / commentMiB);
  state.SetLabel("targets: first and move frames < 16 ms CPU, memory < 3x the comment");
}
BENCHMARK(BM_StructureHugeComment)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
