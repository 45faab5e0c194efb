// The table tab drawn without a GPU (build, layout, paint).
//
// Measured: the frame of a table tab scrolling 200,000 loaded rows × 10
// columns with 10,000 staged changes and ten filter chips (one wheel step
// a frame, down and back up); and, from the test servers' PostgreSQL on
// loopback, the time from the frame that asks for the next page (the
// grid's last visible row within a fifth of a page of the end) to the
// frame that draws it, for 500-row pages. Users expect scrolling that
// never stops at the end of a page: a page must arrive before the rows
// already loaded ahead scroll by. Targets: the frame under 3 ms of CPU; a
// page within 50 ms (100 rows of load-ahead at a brisk 24 rows per frame
// last four frames, 67 ms at 60 Hz).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/tabledata/overlay.h"
#include "app/tabledata/tabledata.h"
#include "core/querylog/entry.h"
#include "main_bench.h"
#include "servers.h"
#include "timing.h"

namespace {

using namespace bexlune;
using namespace bexlune::ui;

constexpr float kWidth = 1440, kHeight = 900;
constexpr int kRows = 200'000, kCols = 10, kStaged = 10'000;

driver::Table wideTable() {
  driver::Table t;
  t.Ref = {"main", "events"};
  t.Kind = driver::TableKindTable;
  t.PrimaryKey = {"id"};
  for (int c = 0; c < kCols; c++)
    t.Columns.push_back({.Name = c == 0 ? "id" : "col_" + std::to_string(c), .Type = c == 0 ? "integer" : "text"});
  return t;
}

struct Scrolling : bench::MainWindow {
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> tab;

  Scrolling() : MainWindow("table-bench", kWidth, kHeight) {
    std::string file = (dir / "events.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string ddl = "CREATE TABLE events (id INTEGER PRIMARY KEY";
    for (int c = 1; c < kCols; c++) ddl += ", col_" + std::to_string(c) + " TEXT";
    sqlite3_exec(db, (ddl + ")").c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    oc = OpenSQLite("abcdefabcdefabce", "events", file);
    auto schema = std::make_shared<driver::Schema>();
    schema->Tables.push_back(wideTable());
    oc->schema = schema;
    a->OpenTable("main", "events");
    tab = oc->ActiveTab();
    // The loaded rows, made here rather than read page by page.
    tab->stop();
    std::vector<driver::Column> cols;
    for (const auto& c : schema->Tables[0].Columns)
      cols.push_back({c.Name, c.Type, c.Name == "id" ? driver::Kind::Int : driver::Kind::Text});
    std::vector<driver::Row> rows;
    rows.reserve(kRows);
    for (int r = 0; r < kRows; r++) {
      driver::Row row;
      row.reserve(kCols);
      row.push_back({false, std::to_string(r + 1)});
      for (int c = 1; c < kCols; c++) row.push_back({false, "value " + std::to_string(r * kCols + c)});
      rows.push_back(std::move(row));
    }
    app::TableData::Of(*tab).table = std::shared_ptr<const driver::Table>(schema, &schema->Tables[0]);
    tab->rows = app::Rows::NewRows(cols, std::move(rows));
    app::TableData::Of(*tab).edit = std::make_shared<app::EditableTable>(app::TableData::Of(*tab).table, tab->rows, oc->Changes, false);
    // Staged changes spread over the rows, one cell each.
    for (int i = 0; i < kStaged; i++)
      (void)app::TableData::Of(*tab).edit->Set(i * (kRows / kStaged), 1 + i % (kCols - 1), driver::Cell::Of("staged " + std::to_string(i)));
    for (int i = 0; i < 10; i++)
      app::TableData::Of(*tab).query.Filters.push_back({"col_" + std::to_string(1 + i % (kCols - 1)),
                                    i % 2 ? browse::Operator::Like : browse::Operator::Ne, "value " + std::to_string(i),
                                    ""});
    app::TableData::Of(*tab).queryVersion++;
  }
};

// One window for both benchmarks (one headless ImGui context).
Scrolling& TheWindow() {
  static Scrolling w;
  return w;
}

void BM_ScrollingTableTabFrame(benchmark::State& state) {
  Scrolling& w = TheWindow();
  for (int i = 0; i < 3; i++) w.Frame();
  int step = 0;
  for (auto _ : state) w.WheelFrame(step++, 900, 600);
  state.counters["rows"] = kRows;
  state.counters["staged"] = double(w.oc->Changes->Len());
  state.counters["chips"] = double(app::TableData::Of(*w.tab).query.Filters.size());
}
BENCHMARK(BM_ScrollingTableTabFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// PostgreSQL on loopback: each round scrolls to the end of the loaded
// rows and times the next page from the asking frame to the drawing one.
void BM_LoadAheadPage(benchmark::State& state) {
  if (bench::PgProfile().Host.empty()) {
    state.SkipWithError("the test servers are not up (scripts/test-servers start; eval its env)");
    return;
  }
  Scrolling& w = TheWindow();
  auto opened = w.Connect(bench::PgProfile());
  if (!opened) {
    state.SkipWithError(opened.error().Message().c_str());
    return;
  }
  auto oc = *opened;
  w.poster.RunUntil([&] { return !app::Connecting::Of(*oc).schemaLoading; });
  const std::string schema = "bx34_bench_" + std::to_string(getpid());
  auto exec = [&](const std::string& sql) {
    auto r = oc->Conn->Work()->Exec(Context::Background(),
                                    session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
    if (!r) std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.error().Message().c_str());
  };
  exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  exec("CREATE SCHEMA " + schema);
  exec("CREATE TABLE " + schema + ".events (id integer PRIMARY KEY, kind text, note text, at timestamptz, n numeric)");
  exec("INSERT INTO " + schema +
       ".events SELECT g, 'kind ' || (g % 17), repeat('x', 40), now() - g * interval '1 minute', g * 1.5 "
       "FROM generate_series(1, 60000) g");
  auto s = oc->Conn->Schema(Context::Background(), true);
  if (!s) {
    state.SkipWithError(s.error().Message().c_str());
    return;
  }
  oc->schema = std::make_shared<driver::Schema>(std::move(*s));
  w.a->OpenTable(schema, "events");
  auto tab = oc->ActiveTab();
  w.Frame();
  w.poster.RunUntil([&] { return tab->rows && !tab->rows->Loading(); });
  w.Frame();
  std::vector<double> pages;
  auto& grid = w.v.conn(oc->ID()).tab(tab->ID).grid;
  for (auto _ : state) {
    for (int i = 0; i < 20 && tab->rows->More(); i++) {
      const int had = tab->rows->Len();
      grid.ScrollTo(had - 90, grid::ScrollAlign::End);
      w.Frame();  // painted at the new place
      auto t0 = bench::BenchClock::now();
      w.Frame();  // sees the last visible row within reach of the end: asks
      if (!tab->rows->Loading()) break;
      w.poster.RunUntil([&] { return !tab->rows->Loading(); });
      w.Frame();  // draws the new page
      pages.push_back(bench::ms(bench::BenchClock::now() - t0));
      if (tab->rows->Len() <= had) break;
    }
  }
  std::sort(pages.begin(), pages.end());
  state.counters["pages"] = double(pages.size());
  state.counters["page_median_ms"] = pages.empty() ? 0 : pages[pages.size() / 2];
  state.counters["page_worst_ms"] = pages.empty() ? 0 : pages.back();
  state.counters["rows_loaded"] = tab->rows->Len();
  exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
}
BENCHMARK(BM_LoadAheadPage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
