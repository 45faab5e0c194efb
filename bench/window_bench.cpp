// The main window in a real window on a virtual X server, drawn on the
// processor (what a display without a GPU driver gets), over a real
// application model: what the other frame benchmarks measure headless,
// here with the raster, the present and every thread of the process.
//
// - A query tab holding a finished result of 1,000,000 rows × 50 columns,
//   and a table tab over the same rows, each scrolled by the wheel at 30
//   steps a second for 20 s: the process's processor time per wheel step
//   (all threads, idle time between the steps included), the frames drawn,
//   and the area presented per frame beside the grid's box and the window.
// - The query tab's SQL editor holding 10,000 lines: a key typed (a
//   character, then Backspace) every 100 ms, 120 keys: the processor per
//   key and the time from the key to its picture presented, and the area
//   presented per key.
// Targets: about 3 ms of processor per wheel step with the grid's box
// presented; 3 ms of processor per key. BEXLUNE_RENDERER=gl measures the
// same through OpenGL.

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/tabledata/overlay.h"
#include "app/tabledata/tabledata.h"
#include "main_bench.h"
#include "testing/display.h"
#include "timing.h"
#include "ui/platform/window.h"

namespace {

using namespace bexlune;
using namespace bexlune::ui;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1400, kHeight = 900;
constexpr int kRows = 1'000'000, kCols = 50;

// BEXLUNE_RENDERER=gl: the window drawn through OpenGL (Mesa's software
// renderer on the virtual display) instead.
bool ThroughOpenGL() {
  const char* r = std::getenv("BEXLUNE_RENDERER");
  return r && std::string(r) == "gl";
}

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double P90(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// 1,000,000 rows × 50 columns from ten packed pages used again and again
// (the pages are immutable and shared), so the result costs little memory.
std::shared_ptr<app::Rows> BigRows() {
  std::vector<driver::Column> cols;
  for (int c = 0; c < kCols; c++)
    cols.push_back({c == 0 ? "id" : "col_" + std::to_string(c), c == 0 ? "integer" : "text",
                    c == 0 ? driver::Kind::Int : driver::Kind::Text});
  auto seed = app::Rows::NewRows(cols, {});
  constexpr int kSeedPages = 10;
  std::vector<driver::Row> rows;
  for (int r = 0; r < kSeedPages * app::PageRows; r++) {
    driver::Row row;
    row.push_back({false, std::to_string(r + 1)});
    for (int c = 1; c < kCols; c++) row.push_back({false, "value " + std::to_string(r * kCols + c)});
    rows.push_back(std::move(row));
  }
  (void)seed->append(std::move(rows));
  seed->seal();
  auto big = app::Rows::NewRows(cols, {});
  for (int p = 0; p < kRows / app::PageRows; p++) big->pages.push_back(seed->pages[size_t(p % kSeedPages)]);
  big->n = kRows;
  big->disp.resize(big->pages.size());
  return big;
}

struct Main : bench::MainWindow {
  std::unique_ptr<platform::Host> host;
  platform::Window* w = nullptr;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::Tab> query, table;

  Main() : MainWindow("window-bench", kWidth, kHeight) {
    std::string file = (dir / "big.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE events (id INTEGER PRIMARY KEY, col_1 TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    oc = OpenSQLite("abcdefabcdefabcf", "big", file);
    auto schema = std::make_shared<driver::Schema>();
    driver::Table t;
    t.Ref = {"main", "events"};
    t.Kind = driver::TableKindTable;
    t.PrimaryKey = {"id"};
    for (int c = 0; c < kCols; c++)
      t.Columns.push_back({.Name = c == 0 ? "id" : "col_" + std::to_string(c), .Type = c == 0 ? "integer" : "text"});
    schema->Tables.push_back(t);
    oc->schema = schema;
    auto rows = BigRows();

    a->OpenTable("main", "events");
    table = oc->ActiveTab();
    table->stop();
    app::TableData::Of(*table).table = std::shared_ptr<const driver::Table>(schema, &schema->Tables[0]);
    table->rows = rows;
    app::TableData::Of(*table).edit = std::make_shared<app::EditableTable>(app::TableData::Of(*table).table, rows, oc->Changes, false);

    a->NewQueryTab();
    query = oc->ActiveTab();
    std::string sql;
    static const char* kLines[] = {
        "SELECT o.id, o.total, c.name",
        "FROM orders o JOIN customers c ON c.id = o.customer_id",
        "WHERE o.created_at > now() - interval '7 days' -- recent",
        "  AND o.status = 'paid' /* settled */",
        "ORDER BY o.total DESC LIMIT 100;",
    };
    for (int i = 0; i < 10'000; i++) sql += std::string(kLines[i % 5]) + "\n";
    query->Editor.SetText(sql);
    auto run = std::make_shared<app::Run>();
    auto res = std::make_shared<app::RunResult>();
    res->N = 1;
    res->SQL = "SELECT * FROM events";
    res->Verb = "SELECT";
    res->Tag = "SELECT 1000000";
    res->State = app::ResultDone;
    res->Rows = rows;
    run->Results = {res};
    query->run = run;

    auto h = platform::Host::Create();
    if (!h) throw std::runtime_error(h.error().Message());
    host = std::move(*h);
    host->SetSoftwareDrawing(!ThroughOpenGL());
    host->SetThemeSource(platform::ThemeSource::Light);
    auto win = host->Open(platform::WindowOptions{.Id = "main", .Title = "Bexlune", .Width = kWidth, .Height = kHeight},
                          [this](platform::Frame& f) { return v(f); });
    if (!win) throw std::runtime_error(win.error().Message());
    w = *win;
    settle();
  }

  // Draws while the window asks for frames now (a bounded number).
  int settle() {
    int n = 0;
    for (; n < 20 && w->NeedsDraw(Clock::now()); n++) (void)w->Draw();
    return n;
  }

  platform::Rect gridBox() const {
    for (const auto& n : w->Accessibility())
      if (n.Role == platform::Role::Grid) return n.Bounds;
    return {};
  }

  void show(const std::shared_ptr<app::Tab>& t) {
    for (size_t i = 0; i < oc->Tabs.size(); i++)
      if (oc->Tabs[i] == t) oc->Active = int(i);
    for (int i = 0; i < 5; i++) {
      (void)w->Draw();
      settle();
    }
  }

  // The wheel over the grid at 30 steps a second.
  void wheel(const char* name) {
    const int steps = bench::Short() ? 10 : 600;
    platform::Rect g = gridBox();
    float x = g.X + g.W / 2, y = g.Y + g.H / 2;
    std::vector<double> presented;
    int frames = 0;
    double c0 = ProcessCpuMs();
    auto t0 = Clock::now();
    for (int i = 0; i < steps; i++) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(33'333) * i);
      w->Inject(platform::Event::Move(x, y));
      w->Inject(platform::Event::WheelBy(0, (i / 200) % 2 == 0 ? -1 : 1));
      (void)w->Draw();
      frames++;
      presented.push_back(double(w->PresentedPixels()));
      frames += settle();
    }
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(33'333) * steps);
    double cpu = ProcessCpuMs() - c0;
    // The picture the partial frames left, to look at (BEXLUNE_BENCH_SHOTS:
    // a folder): drawn over them, as the scroll drew.
    if (const char* dirOut = std::getenv("BEXLUNE_BENCH_SHOTS")) {
      w->Inject(platform::Event::Move(x, y));
      w->Inject(platform::Event::WheelBy(0, -1));
      (void)w->Draw(std::string(dirOut) + "/window_bench_" + std::string(name).substr(0, 5) + ".png");
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-34s %5d steps in %4.1f s, %4d frames: processor %.2f ms a step; presented a step: median %.0f px"
                " (grid's box %.0f px, window %d px)\n",
                name, steps, s, frames, cpu / steps, Median(presented), double(g.W * g.H), kWidth * kHeight);
  }

  // Keys typed into the SQL editor every 100 ms.
  void keys() {
    const int n = bench::Short() ? 4 : 120;
    for (const auto& node : w->Accessibility()) {
      if (node.Label == "SQL editor") {
        float x = node.Bounds.X + node.Bounds.W / 2, y = node.Bounds.Y + node.Bounds.H / 2;
        w->Inject(platform::Event::Move(x, y));
        w->Inject(platform::Event::Down(x, y));
        w->Inject(platform::Event::Up(x, y));
      }
    }
    for (int i = 0; i < 5; i++) {
      (void)w->Draw();
      settle();
    }
    std::vector<double> toPicture, cpuKey, presented;
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100) * i);
      double c0 = ProcessCpuMs();
      auto k0 = Clock::now();
      w->Inject(i % 2 == 0 ? platform::Event::Typed("x") : platform::Event::KeyPress(platform::Key::Backspace));
      (void)w->Draw();
      toPicture.push_back(bench::ms(Clock::now() - k0));
      int64_t px = w->PresentedPixels();
      // What the key asks for after its own frame (its caret in view).
      while (w->NeedsDraw(Clock::now())) {
        (void)w->Draw();
        px += std::max<int64_t>(0, w->PresentedPixels());
      }
      cpuKey.push_back(ProcessCpuMs() - c0);
      presented.push_back(double(px));
    }
    std::printf("%-34s %5d keys: key to picture median %.2f ms (p90 %.2f); processor a key median %.2f ms (p90 %.2f);"
                " presented a key: median %.0f px\n",
                "SQL editor, 10,000 lines", n, Median(toPicture), P90(toPicture), Median(cpuKey), P90(cpuKey),
                Median(presented));
  }
};

}  // namespace

// With an argument, only that part: "query", "keys" or "table".
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto& d = bexlune::testing::VirtualDisplay::Get();
  if (!d.ok()) {
    std::printf("no virtual display: %s\n", d.error().c_str());
    return 1;
  }
  Main m;
  std::printf("The main window, %d × %d, drawn %s; a result of %d rows × %d columns\n", kWidth, kHeight,
              ThroughOpenGL() ? "through OpenGL" : "on the processor", kRows, kCols);
  m.show(m.query);
  if (only.empty() || only == "query") m.wheel("query tab, wheel at 30 steps/s");
  if (only.empty() || only == "keys") m.keys();
  m.show(m.table);
  if (only.empty() || only == "table") m.wheel("table tab, wheel at 30 steps/s");
  return 0;
}
