// A query tab holding a finished result of 200,000 rows × 20 columns,
// drawn without a GPU (build, layout, paint). Measured: the frame while
// the result scrolls (one wheel step a frame), and the first keystroke of
// a find over all 4,000,000 cells (ASCII, and accented text folded in
// full): the longest frame while the scan runs and the time until it
// completes. Users judge scrolling against a 60 Hz
// display (16.7 ms) and find against a text editor's find. Targets: the
// scrolling frame under 3 ms of CPU; no find frame over 8 ms; the scan
// complete within 300 ms. The scrolling frame is measured again over a
// result of SQLite numbers (integers and floats, 20 columns) as the query
// tab fetches it, numbers kept as their values and their text made as
// cells are drawn, beside the same rows held as the driver's text.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/workspace/workspace.h"
#include "app/hub/connection.h"
#include "core/drivers/drivers.h"
#include "main_bench.h"
#include "store/store.h"
#include "ui/mainwin/query.h"
#include "ui/mainwin/view.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune;
using namespace bexlune::ui;
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 1440, kHeight = 900;
constexpr int kRows = 200'000, kCols = 20;

struct Workspace : bench::MainWindow {
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> tab;

  std::shared_ptr<app::Rows> plain, accented, numbers, numbersText;
  std::string file;

  Workspace() : MainWindow("query-bench", kWidth, kHeight) {
    file = (dir / "shop.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    oc = OpenSQLite("abcdefabcdefabcd", "shop", file);
    oc->schema = std::make_shared<driver::Schema>();
    a->NewQueryTab();
    tab = oc->ActiveTab();
    tab->Editor.SetText("SELECT * FROM orders");
    plain = table(false);
    auto run = std::make_shared<app::Run>();
    auto res = std::make_shared<app::RunResult>();
    res->N = 1;
    res->SQL = "SELECT * FROM orders";
    res->Verb = "SELECT";
    res->Tag = "SELECT 200000";
    res->State = app::ResultDone;
    res->Rows = plain;
    run->Results = {res};
    tab->run = run;
  }

  // Cells read "value N", or with `accent` "välue N" (every cell then goes
  // through the full case folding, not the ASCII table).
  static std::shared_ptr<app::Rows> table(bool accent) {
    std::vector<driver::Column> cols;
    for (int c = 0; c < kCols; c++) cols.push_back({"col_" + std::to_string(c), "text", driver::Kind::Text});
    std::vector<driver::Row> rows;
    rows.reserve(kRows);
    for (int r = 0; r < kRows; r++) {
      driver::Row row;
      row.reserve(kCols);
      for (int c = 0; c < kCols; c++)
        row.push_back({false, (accent ? "välue " : "value ") + std::to_string(r * kCols + c)});
      rows.push_back(std::move(row));
    }
    return app::Rows::NewRows(cols, std::move(rows));
  }
  // Shows the plain or the accented rows.
  void use(bool accent) {
    if (accent && !accented) accented = table(true);
    tab->run->Results[0]->Rows = accent ? accented : plain;
  }

  // 200,000 rows × 20 columns of SQLite integers and floats, fetched as the
  // query tab fetches them (numbers kept as values), and the same rows
  // read by Next (every cell the driver's text).
  void makeNumbers() {
    if (numbers) return;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string cols, values;
    for (int c = 0; c < kCols; c++) {
      cols += (c ? ", c" : "c") + std::to_string(c);
      values += c ? ", " : "";
      values += c % 2 ? "(i * " + std::to_string(c) + ") / 7.0" : "i * " + std::to_string(c + 1);
    }
    const std::string sql = "CREATE TABLE nums(" + cols +
                            "); WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(kRows - 1) + ") INSERT INTO nums SELECT " + values + " FROM n";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    session::Session& s = *oc->Conn->Work();
    const session::Statement st{.SQL = "SELECT * FROM nums", .Source = querylog::Source::Internal};
    numbers = std::make_shared<app::Rows>();
    app::AddFunc add = [&](const std::vector<driver::Column>& c, app::PackedRows rows) { (void)numbers->add(c, rows); };
    auto [ctx, cancel] = WithCancel(Context::Background());
    (void)app::fetch(ctx, cancel, s, add, st, app::FetchOptions{.First = 500, .Batch = 5000, .Max = kRows});
    cancel();
    numbers->finish(false, std::nullopt);
    auto q = s.Query(Context::Background(), st);
    if (!q) throw std::runtime_error(q.error().Message());
    std::vector<driver::Row> all;
    for (;;) {
      auto b = (*q)->Next(Context::Background(), 5000);
      if (!b) break;
      all.insert(all.end(), b->begin(), b->end());
    }
    (void)(*q)->Close();  // read to its end
    numbersText = app::Rows::NewRows((*q)->Columns(), std::move(all));
  }

  mainwin::resultGrid& grid() { return v.conn(oc->ID()).tab(tab->ID).query->gridAt(0); }
};

Workspace& TheWorkspace() {
  static Workspace w;
  return w;
}

// Arg 0: text cells; 1: SQLite numbers kept as values; 2: the same
// numbers held as text.
void BM_ScrollingResultFrame(benchmark::State& state) {
  Workspace& w = TheWorkspace();
  if (state.range(0) > 0) {
    w.makeNumbers();
    w.tab->run->Results[0]->Rows = state.range(0) == 1 ? w.numbers : w.numbersText;
  }
  for (int i = 0; i < 3; i++) w.Frame();
  int step = 0;
  // One wheel step over the grid each frame, down and back up.
  for (auto _ : state) w.WheelFrame(step++, 900, 700);
  state.counters["rows"] = w.tab->run->Results[0]->Rows->Len();
  state.counters["cols"] = kCols;
  w.use(false);
}
BENCHMARK(BM_ScrollingResultFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Arg 0: ASCII cells and texts; 1: accented cells and a text typed in
// other letter case ("VÄLUE"), folded in full.
void BM_FindFirstKeystroke(benchmark::State& state) {
  const bool accented = state.range(0) == 1;
  Workspace& w = TheWorkspace();
  w.use(accented);
  w.Frame();
  double worst = 0, total = 0, frames = 0;
  int runs = 0;
  for (auto _ : state) {
    // The first keystroke: a text that starts a scan of every cell.
    if (accented) w.grid().findText = runs % 2 == 0 ? "VÄLUE 3999999" : "välue 1234567";
    else w.grid().findText = runs % 2 == 0 ? "VALUE 3999999" : "value 1234567";
    runs++;
    auto t0 = Clock::now();
    do {
      auto f0 = Clock::now();
      w.Frame();
      worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
      frames++;
    } while (!w.grid().find.Done(*w.tab->run->Results[0]->Rows));
    total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  state.counters["worst_frame_ms"] = worst;
  state.counters["scan_ms"] = total / std::max(1, runs);
  state.counters["frames"] = frames / std::max(1, runs);
  state.counters["found"] = double(w.grid().find.Found().size());
  w.grid().findText.clear();
  w.use(false);
  w.Frame();
}
BENCHMARK(BM_FindFirstKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
