// Figures of the application model's per-frame and per-key-press work,
// against the 16.7 ms frame budget:
//   - one completion over a schema of 10,000 tables      (target < 1 ms)
//   - colouring a 10,000-line script line by line        (target < 10 µs a line)
//   - reading and formatting a 500-entry query-log page  (background work)
//   - persist on a key press with 100 tabs × 100 KB open (target < 1 ms, UI thread)
//   - the saver writing that workspace                   (target < 200 ms, saver's task)
//   - the connection picker's connects and import         (picker_bench.h)
//   - restoring the workspace and quitting                (workspace_bench.h)
//
//   app_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app.h"
#include "app/workspace/workspace.h"
#include "app/connecting/complete.h"
#include "app/diagnostics/diagnostics.h"
#include "app/diagnostics/logdock.h"
#include "app/hub/saver.h"
#include "app/connecting/sqllang.h"
#include "core/drivers/drivers.h"
#include "store/querylog.h"
#include "picker_bench.h"
#include "workspace_bench.h"

using namespace bexlune;
using namespace bexlune::app;
using Clock = std::chrono::steady_clock;

namespace {

// Printed as a literal 16.7 in report's format string as well, so the two have to change together.
constexpr double kFrameMs = 16.7;

// The median of rounds timings of fn, in microseconds.
double median(int rounds, const std::function<void()>& fn) {
  // The clock is read before push_back runs, so growing the vector is not counted. For an even
  // number of rounds the upper middle time is returned: element 25 of 50.
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    fn();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

// One figure against the frame budget and its target (none when targetUs
// is 0).
void report(const char* what, double us, double targetUs, const char* note = "") {
  // A time equal to the target counts as met. A miss changes only the printed text; the program's
  // exit code stays the same.
  std::string target = targetUs <= 0 ? "no target"
                                     : std::string(us <= targetUs ? "target < " : "MISSED: target < ") +
                                           std::to_string(static_cast<long long>(targetUs)) + " µs";
  // Dividing by ten times the frame's milliseconds turns microseconds into a percentage: 835 µs /
  // 167 = 5%. An empty note also drops the separator before it, and note must not be null.
  std::printf("%-52s %10.1f µs  %7.2f%% of a 16.7 ms frame  %s%s%s\n", what, us, us / (kFrameMs * 10),
              target.c_str(), note[0] ? " · " : "", note);
}

// Each call builds a new schema of 10,000 tables. Every tenth is in audit, which leaves 9,000 in
// public, the number the qualifier figure's label gives. audit is not on the search path, so the
// queries below write audit.table_20 in full but table_17 without a schema.
std::shared_ptr<driver::Schema> bigSchema() {
  auto s = std::make_shared<driver::Schema>();
  s->Schemas = {"public", "audit"};
  s->SearchPath = {"public"};
  for (int i = 0; i < 10000; ++i) {
    driver::Table t;
    t.Ref = {i % 10 == 0 ? "audit" : "public", "table_" + std::to_string(i)};
    t.Kind = "table";
    t.EstimatedRows = i * 137;
    for (int c = 0; c < 8; ++c) {
      driver::TableColumn col;
      col.Name = "column_" + std::to_string(c);
      col.Type = c == 0 ? "bigint" : "text";
      col.Nullable = c != 0;
      t.Columns.push_back(col);
    }
    t.PrimaryKey = {"column_0"};
    s->Tables.push_back(std::move(t));
  }
  for (int i = 0; i < 500; ++i) s->Functions.push_back({"public", "fn_" + std::to_string(i), "a integer", "integer", false});
  return s;
}

// Repeats six lines that differ in what they ask of a tokenizer: casts, strings, a parameter,
// quoted names and comments. The fourth opens a block comment that the fifth closes, so colouring
// depends on the state carried between lines. Every line ends with a line feed, the last too, and
// main's splitting relies on that.
std::string script(int lines) {
  const char* kinds[] = {
      "SELECT u.id, u.name, count(*)::int AS n FROM public.users u -- who",
      "  JOIN orders o ON o.user_id = u.id AND o.total >= 100.50",
      "WHERE u.email LIKE '%@example.com' AND u.active IS NOT NULL",
      "/* a block comment that spans",
      "   two lines */ GROUP BY u.id, u.name HAVING count(*) > $1;",
      "INSERT INTO \"Audit\" (at, what) VALUES (now(), 'it''s done');",
  };
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += kinds[i % 6];
    out += '\n';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  // As the program does first: the quit figure opens real connections.
  drivers::RegisterAll();
  std::printf("app_bench: %d rounds each, medians\n", rounds);

  // ---- Completion ----
  Completer c("postgres", bigSchema());
  std::string tableText = "select * from ";
  // Collects a size from many of the measured calls and is printed at the end, so their results
  // are used.
  size_t n = 0;
  report("completion, table clause (10,000 tables)",
         median(rounds, [&] { n += c.Complete(tableText, static_cast<int64_t>(tableText.size())).Size(); }), 1000);
  // Offset 7 in the call below is the gap between "select " and " from", where an expression would
  // be typed.
  std::string expr = "select  from table_17 a join audit.table_20 b on a.column_0 = b.column_0";
  report("completion, expression (two tables, 500 functions)", median(rounds, [&] { n += c.Complete(expr, 7).Size(); }),
         1000);
  std::string qual = "select * from public.";
  report("completion, after a schema qualifier (9,000 tables)",
         median(rounds, [&] { n += c.Complete(qual, static_cast<int64_t>(qual.size())).Size(); }), 1000);
  // Offset 9 is just after the dot of "a.", and the alias stands for the last table of the schema.
  std::string alias = "select a. from table_9999 a";
  report("completion, after an alias", median(rounds, [&] { n += c.Complete(alias, 9).Size(); }), 1000);
  // What the editor's completion source does with those lists: one flat
  // copy of every item.
  auto shared = std::make_shared<const Completer>("postgres", c.Flavor() == sqltext::FlavorPostgres ? bigSchema() : nullptr);
  CompleterSource source(sqltext::FlavorPostgres, [shared] { return shared; });
  report("editor source, table clause (10,000 items copied)",
         median(rounds, [&] { n += source.Complete(tableText, tableText.size()).Items.size(); }), 1000,
         "the editor contract's flat list");
  // A tenth of the rounds, but at least three: 50 give 5 samples, 20 still give 3. Each sample
  // generates its schema as well, so the figure covers both.
  report("building the completer (10,000 tables)", median(std::max(3, rounds / 10), [&] {
           Completer fresh("postgres", bigSchema());
           n += fresh.Flavor();
         }),
         0, "once per schema load, in the background");

  // ---- Colouring ----
  std::string text = script(10000);
  // The views point into text, which must stay unchanged while they are in use; the log entries
  // further down still read them.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    lines.emplace_back(text.data() + at, nl - at);
    at = nl + 1;
  }
  auto lang = SQLLanguage("postgres");
  std::vector<editorlang::EditorToken> toks;
  toks.reserve(64);
  // Each round starts from state 0 and hands each line's end state to the next, as colouring a
  // script from its top does. Clearing toks keeps its capacity, so the vector is not allocated
  // anew for each line.
  double whole = median(std::max(3, rounds / 5), [&] {
    editorlang::LineState st = 0;
    for (std::string_view l : lines) {
      toks.clear();
      st = lang->Tokenize->Tokenize(l, st, toks);
    }
    n += st;
  });
  std::printf("colouring 10,000 lines: %.2f ms in all\n", whole / 1000);
  // The time of the whole script shared among its lines: 50,000 µs in all would be 5 µs a line,
  // half the target.
  report("colouring one line", whole / static_cast<double>(lines.size()), 10);

  // ---- The log dock's page ----
  std::string dir = std::filesystem::temp_directory_path() / ("app_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
  if (!st) {
    std::fprintf(stderr, "app_bench: %s\n", st.error().Message().c_str());
    return 1;
  }
  {
    std::vector<querylog::Entry> batch;
    for (int i = 0; i < 10000; ++i) {
      querylog::Entry e;
      // Entries go from oldest to newest, a second apart: the first is 10,000 seconds old, the
      // last one second.
      e.At = std::chrono::system_clock::now() - std::chrono::seconds(10000 - i);
      e.ConnectionID = "p1";
      e.Source = querylog::Source::Editor;
      // Two neighbouring script lines make one statement of two lines; after the sixth line the
      // pair wraps to the first.
      e.SQL = std::string(lines[static_cast<size_t>(i % 6)]) + "\n" + std::string(lines[static_cast<size_t>((i + 1) % 6)]);
      e.Status = querylog::EntryStatus::OK;
      e.Rows = i;
      e.Duration = std::chrono::microseconds(i * 37);
      batch.push_back(std::move(e));
    }
    (void)st->QueryLog().Append(Context::Background(), batch);
  }
  LogDock dock;
  LogNews news;
  // One sample is the full round trip: the dock makes the job, the job is run against the store,
  // and the dock takes the result in. It leaves the dock filled, which the next figure needs.
  report("log page: 500 entries read and formatted", median(std::max(3, rounds / 5), [&] {
           LogReadJob job = dock.Start("p1", "postgres", LogRead::Fresh, news);
           dock.Finish(job, RunLogRead(Context::Background(), st->QueryLog(), job, std::chrono::system_clock::now()));
         }),
         0, "background work; the frame reads ready texts");
  // Works on the lines the figure above left in the dock, so it has to come second. Copying the
  // entries out is part of its time.
  report("log page: formatting alone (500 entries)", median(rounds, [&] {
           std::vector<querylog::Entry> es;
           for (const auto& l : dock.Lines()) es.push_back(l.Entry);
           n += FormatLog("postgres", es, std::chrono::system_clock::now()).size();
         }),
         0, "background work");

  // ---- persist and the saver ----
  {
    // Declared before the App that refers to it, so it is destroyed after the App.
    QueuePoster win;
    App app(*st, nullptr, win);
    conn::Profile p;
    p.ID = "p1";
    p.Name = "Shop";
    p.Engine = conn::EnginePostgres;
    auto oc = app.AddIdle(p);
    std::string body(100 * 1024, 'x');
    for (int i = 0; i < 100; ++i) app.Diagnostics().OpenQueryText(body);
    // A tab from the middle of the hundred; the loop above must have opened more than 50 for the
    // index to hold.
    auto tab = oc->Tabs[50];
    int key = 0;
    // The edits overwrite one byte among the first 1,000 of a text of 102,400, so the index stays
    // in range and the text keeps its length however many rounds run.
    report("persist on a key press (100 tabs × 100 KB)", median(rounds, [&] {
             // The editor's own edit of its buffer is not part of persist;
             // persist shares every text and copies the edited tab's once.
             tab->Editor.Text[static_cast<size_t>(key++ % 1000)] = 'y';
             ++tab->Editor.Version;
             app.EditorChanged(tab);
           }),
           1000, "UI thread");
    // Taken once, outside the timing, so every sample writes the same workspace. Converting it
    // with ToStore is inside and counts towards the 200 ms, given here as 200,000 µs.
    WorkspaceSnapshot snap = app.Workspace().snapshot();
    auto target = SaverStoreOf(*st);
    report("the saver's write of that workspace (10 MB of text)", median(std::max(3, rounds / 10), [&] {
             (void)target->SaveWorkspace(Context::Background(), ToStore(snap));
           }),
           200000, "on the saver's own task, never the UI thread");
    (void)app.Close(Context::Background());
  }
  // Both runs get their own subdirectory of dir, so removing dir has to wait until they are done.
  picker_bench::Run(dir + "/picker", rounds);
  workspace_bench::Run(dir + "/workspace", rounds);
  std::filesystem::remove_all(dir);
  std::printf("(checksum %zu)\n", n);
  return 0;
}
