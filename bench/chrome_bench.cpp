// CPU time to build and lay out one frame of the schema tree and of the
// command palette over 10,000 items, each frame after one keystroke of a
// filter (the tree filters itself; the palette is given the caller's new
// entries). Target: under 1 ms a frame.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/kit/palette.h"
#include "ui/kit/schematree.h"
#include "ui/platform/frame.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune::ui;
using platform::Element;
using platform::Frame;

constexpr int kItems = 10'000;
// The filters typed one key at a time, then taken back.
const char* const kFilters[] = {"", "o", "or", "ord", "orde", "order", "order_", "order_1", "order_", "order",
                                "orde", "ord", "or", "o"};

std::vector<kit::SchemaGroup> Groups() {
  kit::SchemaGroup tables{"Tables", {}, false};
  kit::SchemaGroup views{"Views", {}, false};
  for (int i = 0; i < kItems; i++) {
    std::string name = (i % 3 == 0 ? "order_" : i % 3 == 1 ? "customer_" : "shipment_") + std::to_string(i);
    kit::SchemaItem it{name, i % 10 == 0 ? kit::ItemKind::View : kit::ItemKind::Table, std::to_string(i * 7) + "k",
                       int64_t(i) * 7000, false};
    (i % 10 == 0 ? views : tables).Items.push_back(it);
  }
  return {tables, views};
}

void BM_SchemaTreeKeystroke(benchmark::State& state) {
  if (!theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  platform::WindowState st;
  kit::SchemaTreeState tree;
  kit::SchemaTreeProps props;
  props.Database = "shop";
  props.Schema = "public";
  props.Groups = Groups();
  props.Active = "order_300";
  size_t frame = 0, rows = 0;
  for (auto _ : state) {
    tree.Filter = kFilters[frame % std::size(kFilters)];
    Frame f(st, {}, {1200, 900}, {});
    theme::Apply(f);
    auto root = f.Row();
    kit::SchemaTree(f, root, &tree, props);
    f.Finish(root);
    rows = tree.rows.size();
    frame++;
  }
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_SchemaTreeKeystroke)->Unit(benchmark::kMicrosecond);

void BM_PaletteKeystroke(benchmark::State& state) {
  if (!theme::RegisterFonts()) {
    state.SkipWithError("fonts");
    return;
  }
  // The caller's entries for each filter, searched beforehand: the bench
  // measures the view, not the fuzzy matcher.
  std::vector<std::vector<kit::PaletteItem>> entries;
  for (const char* q : kFilters) {
    std::vector<kit::PaletteItem> items;
    std::string needle = q;
    for (int i = 0; i < kItems; i++) {
      std::string name = (i % 3 == 0 ? "order_" : i % 3 == 1 ? "customer_" : "shipment_") + std::to_string(i);
      size_t at = name.find(needle);
      if (!needle.empty() && at == std::string::npos) continue;
      kit::PaletteItem it;
      it.ID = "t:" + name;
      it.Group = i % 4 == 0 ? "Views" : "Tables";
      it.Name = name;
      for (size_t k = 0; k < needle.size(); k++) it.Matched.push_back(int(at + k));
      it.Icon = "table";
      it.Meta = "public";
      items.push_back(std::move(it));
    }
    entries.push_back(std::move(items));
  }
  std::vector<kit::PaletteProps> props;
  for (auto& items : entries) {
    kit::PaletteProps p;
    p.Label = "Quick open";
    p.Scopes = {"All", "Tables", "Actions"};
    p.Hints = {{{"\u21b5"}, "open"}};
    p.Items = std::move(items);
    props.push_back(std::move(p));
  }
  platform::WindowState st;
  kit::PaletteState pal;
  pal.Show("");
  size_t frame = 0;
  for (auto _ : state) {
    size_t k = frame % std::size(kFilters);
    pal.Query = kFilters[k];
    Frame f(st, {}, {1200, 900}, {});
    theme::Apply(f);
    auto root = f.Column();
    kit::Palette(f, pal, props[k]);
    f.Finish(root);
    frame++;
  }
}
BENCHMARK(BM_PaletteKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
