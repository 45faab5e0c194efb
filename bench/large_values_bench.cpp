// The review sheet and the row detail pane opened on one very large value
// (a 50 MiB text, in the statement too, as with "Detect concurrent edits")
// and on a JSON value nested 3,000 deep: the CPU time of the first frame,
// of each later frame (the hover and key frames a user makes), and the
// resident memory they add over the value itself; then a key typed into
// the pane's 50 MiB value (the key's frame stages the whole text once; the
// frames after it must stay small). Targets: 50 ms to the first frame, 2 ms
// a later frame, memory growth under 3 times the value.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "frame.h"
#include "ui/kit/detail.h"
#include "ui/kit/review.h"
#include "ui/theme/theme.h"

using namespace bexlune;
using namespace bexlune::ui;

namespace {

double statusMiB(const char* key) { return bench::StatusMiB(key); }

using Figures = bench::FrameFigures;

template <typename View>
Figures measure(View& view) {
  return bench::MeasureFrames(view, "VmRSS:");
}

struct Review {
  std::vector<kit::ReviewChange> changes;
  kit::ReviewSheetState st;
  platform::Element operator()(platform::Frame& f) {
    theme::Apply(f);
    st.Open = true;
    kit::ReviewSheetProps p{.Changes = &changes, .Env = "dev", .Title = "Docs", .Connection = "Docs",
                            .Database = "app", .Version = 1};
    kit::ReviewSheet(f, st, p);
    return f.Column().Grow();
  }
};

struct Pane {
  std::vector<kit::DetailField> fields;
  kit::DetailPaneState st;
  uint64_t version = 1;
  platform::Element operator()(platform::Frame& f) {
    theme::Apply(f);
    // As the main window does: a version that holds while nothing changes,
    // loaded values lent (not copied), typed values staged on the field.
    kit::DetailPaneProps p{.Row = 0, .Title = "Row 1", .Subtitle = "docs", .Editable = true,
                           .Count = int(fields.size()), .Cursor = 0, .Version = version};
    p.Field = [this](int i) { return fields[size_t(i)]; };
    auto root = f.Row();
    root.Add(f.Column().Grow());
    for (kit::DetailStage& s : kit::DetailPane(f, root, st, p).Stages) {
      kit::DetailField& fd = fields[size_t(s.Col)];
      fd.Value = std::move(s.Value);
      fd.Lent = {};
      fd.Keep.reset();
      fd.Staged = true;
      version++;
    }
    return root;
  }
};

// The pane's 50 MiB value typed into: the frame that opens the editor, the
// key's frame (the whole text staged once), the next (the staged value
// described again), then the frames after it.
void typing(Pane& p, double valueMiB) {
  double base = statusMiB("VmRSS:");
  bench::HeadlessFrames frames(1100, 800);
  frames.Frame(p);
  p.st.RequestFocus();
  double open = 0;
  for (int i = 0; i < 4; i++) open += frames.Frame(p);
  platform::Event key[] = {platform::Event::Typed("x")};
  double press = frames.Frame(p, key);
  double echo = frames.Frame(p);
  std::vector<double> later;
  for (int i = 0; i < 40; i++) later.push_back(frames.Frame(p));
  std::sort(later.begin(), later.end());
  bool typed = p.fields[0].Text().size() == size_t(valueMiB * (1 << 20)) + 1;
  std::printf("  %-34s editor opened %7.2f ms   key %7.2f ms   next %7.2f ms   later frames median %6.3f ms,"
              " worst %6.3f ms   memory +%.0f MiB (%.2fx)%s\n",
              "detail pane, typing into 50 MiB:", open, press, echo, later[later.size() / 2], later.back(),
              statusMiB("VmRSS:") - base, (statusMiB("VmRSS:") - base) / valueMiB, typed ? "" : "  (NOT STAGED)");
}

// A sheet of one update of one column.
Review reviewOf(std::string sql, kit::DiffLine diff) {
  Review r;
  kit::ReviewChange c;
  c.ID = "1";
  c.Kind = kit::ChangeUpdate;
  c.Target = "public.docs \u00b7 id=1";
  c.SQL = std::move(sql);
  c.Diff = {std::move(diff)};
  r.changes = {std::move(c)};
  return r;
}

void print(const char* what, const Figures& r, double valueMiB) {
  std::printf("  %-34s first frame %7.2f ms   later frames median %6.3f ms, worst %6.3f ms"
              "   memory +%.0f MiB (%.2fx)\n",
              what, r.first, r.later, r.worst, r.growMiB, valueMiB > 0 ? r.growMiB / valueMiB : 0);
}

}  // namespace

int main() {
  if (!theme::RegisterFonts()) {
    std::puts("large_values_bench: no fonts");
    return 1;
  }
  std::string big;
  for (int i = 0; big.size() < (50u << 20); i++)
    big += "Row " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. " + (i % 4 ? "" : "\n");
  std::string deep = std::string(3000, '[') + "{\"a\": [1, 2, \"x\"]}" + std::string(3000, ']');
  double bigMiB = double(big.size()) / (1 << 20), deepMiB = double(deep.size()) / (1 << 20);

  {
    // Fonts and glyphs are loaded once per process: not part of the figures.
    Review warm;
    kit::ReviewChange c;
    c.ID = "0";
    c.SQL = "UPDATE t SET a = 1;";
    c.Diff = {{"a", kit::Cell{false, std::string(100, 'x')}, kit::Cell{true, ""}}};
    warm.changes = {c};
    measure(warm);
    Pane pane;
    kit::DetailField fd;
    fd.Column = "a";
    fd.Value = {false, "x"};
    pane.fields = {fd};
    measure(pane);
  }
  std::printf("large values (%.1f MiB text; %zu-byte JSON nested 3,000 deep):\n", bigMiB, deep.size());
  {
    Review r = reviewOf("UPDATE \"public\".\"docs\" SET \"body\" = NULL WHERE \"id\" = 1 AND \"body\" = '" + big + "';",
                        {"body", kit::Cell{false, big}, kit::Cell{true, ""}});
    print("review, Set NULL of 50 MiB:", measure(r), bigMiB);
  }
  {
    Review r = reviewOf("UPDATE \"public\".\"docs\" SET \"doc\" = '[]' WHERE \"id\" = 1;",
                        {"doc", kit::Cell{false, deep}, kit::Cell{false, "[]"}});
    print("review, 3,000-deep JSON:", measure(r), deepMiB);
  }
  {
    Pane p;
    kit::DetailField fd;
    fd.Column = "body";
    fd.Type = "text";
    fd.Keep = std::make_shared<const std::string>(big);
    fd.Lent = *static_cast<const std::string*>(fd.Keep.get());
    fd.Editable = true;
    p.fields = {fd};
    print("detail pane, 50 MiB text:", measure(p), bigMiB);
    typing(p, bigMiB);
  }
  {
    Pane p;
    kit::DetailField fd;
    fd.Column = "doc";
    fd.Type = "jsonb";
    fd.Kind = kit::DetailJSON;
    fd.Value = {false, deep};
    fd.Editable = true;
    p.fields = {fd};
    print("detail pane, 3,000-deep JSON:", measure(p), deepMiB);
  }
  {
    // For comparison: one copy of the value, what describing the field
    // would cost the first frame if the value were copied, not lent.
    double t0 = bench::cpuMs();
    std::string copy = big;
    double took = bench::cpuMs() - t0;
    std::printf("  (one copy of the 50 MiB value, no longer part of the detail pane's first frame: %.2f ms)\n",
                took + double(copy.size() & 0));
  }
  std::printf("  targets: first frame < 50 ms, later frames < 2 ms CPU, memory growth < 3x the value\n");
  return 0;
}
