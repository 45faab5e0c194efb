// The main window's frame over a large workspace: 5 SQLite connections,
// 40 tabs on the active one (a table tab with 500 rows in front) and a
// catalog of 10,000 tables, drawn without a GPU (build, layout, paint).
// Measured: a steady frame (nothing changed), and one keystroke in quick
// open over that catalog, the search and the palette's frame together.
// Users judge both against a 60 Hz display (16.7 ms a frame). Targets:
// steady frame under 2 ms of CPU, keystroke under 8 ms; an idle window
// draws no frames at all (the window tests prove that), so idle costs 0.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/hub/connection.h"
#include "core/querylog/writer.h"
#include "core/drivers/drivers.h"
#include "main_bench.h"
#include "store/store.h"
#include "ui/mainwin/view.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace {

using namespace bexlune;
using namespace bexlune::ui;

constexpr float kWidth = 1440, kHeight = 900;
constexpr int kTables = 10'000;
const char* const kKeys[] = {"o", "or", "ord", "orde", "order", "order_", "order_1", "order_", "order", "orde",
                             "ord", "or"};

struct Workspace : bench::MainWindow {
  mainwin::MenuBarDef menu;
  std::shared_ptr<app::OpenConn> active;

  Workspace() : MainWindow("main-bench", kWidth, kHeight) {
    for (int i = 0; i < 5; i++) {
      std::string file = (dir / ("db" + std::to_string(i) + ".db")).string();
      sqlite3* db = nullptr;
      sqlite3_open(file.c_str(), &db);
      sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      conn::Profile p;
      p.ID = std::string(15, char('a' + i)) + "0";
      p.Name = "shop " + std::to_string(i);
      p.Engine = conn::EngineSQLite;
      p.Database = file;
      p.Env = i == 0 ? conn::EnvProduction : conn::EnvDev;
      app::ConnectOptions o;
      o.Tasks = &a->Tasks();
      auto c = app::Connection::ConnectWith(Context::Background(), a->Log(), p, o);
      if (!c) throw std::runtime_error(c.error().Message());
      active = a->Open(*c);
    }
    // A catalog of 10,000 tables on the active connection.
    auto s = std::make_shared<driver::Schema>();
    s->Database = "main";
    s->Schemas = {"main"};
    s->SearchPath = {"main"};
    for (int i = 0; i < kTables; i++) {
      driver::Table t;
      t.Ref = {"main", (i % 3 == 0 ? "order_" : i % 3 == 1 ? "customer_" : "shipment_") + std::to_string(i)};
      t.Kind = std::string(driver::TableKindTable);
      t.EstimatedRows = int64_t(i) * 1234;
      s->Tables.push_back(std::move(t));
    }
    active->schema = s;
    // 40 tabs: 30 query tabs, then table tabs, the last one in front with rows.
    for (int i = 0; i < 30; i++) a->NewQueryTab();
    for (int i = 0; i < 10; i++) a->OpenTable("main", s->Tables[size_t(i * 7)].Ref.Name);
    auto t = active->ActiveTab();
    std::vector<driver::Column> cols = {{"id", "integer", driver::Kind::Int},
                                        {"name", "text", driver::Kind::Text},
                                        {"total", "real", driver::Kind::Float},
                                        {"placed", "text", driver::Kind::Time}};
    std::vector<driver::Row> rows;
    for (int r = 0; r < 500; r++)
      rows.push_back({{false, std::to_string(r)}, {false, "customer " + std::to_string(r * 31)},
                      {false, std::to_string(r * 1.25)}, {false, "2024-05-01 10:00:00"}});
    t->rows = app::Rows::NewRows(cols, rows);
    v.Menu = &menu;
    menu = {{.Label = "File", .Submenu = {{.ID = "new-query", .Label = "New Query Tab", .Accelerator = "CmdOrCtrl+T"}}},
            {.Label = "View", .Submenu = {{.Label = "Reload Rows", .Accelerator = "CmdOrCtrl+R"}}}};
  }
};

Workspace& TheWorkspace() {
  static Workspace w;
  return w;
}

void BM_SteadyMainFrame(benchmark::State& state) {
  Workspace& w = TheWorkspace();
  for (int i = 0; i < 3; i++) w.Frame();
  for (auto _ : state) w.Frame();
  state.counters["tabs"] = double(w.active->Tabs.size());
  state.counters["tables"] = double(w.active->schema->Tables.size());
}
BENCHMARK(BM_SteadyMainFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_QuickOpenKeystroke(benchmark::State& state) {
  Workspace& w = TheWorkspace();
  w.v.OpenPalette(false);
  w.Frame();
  w.Frame();
  size_t k = 0;
  for (auto _ : state) {
    // Each keystroke replaces the query: the search runs and the palette draws.
    w.v.OpenPalette(false);
    w.Frame({platform::Event::Typed(kKeys[k % std::size(kKeys)])});
    k++;
  }
}
BENCHMARK(BM_QuickOpenKeystroke)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
