// The editable overlay and table paging.
//
// 1. Over 200,000 loaded rows with 10,000 staged changes: reading a screen
//    of 2,000 cells through the overlay (what the grid does every frame),
//    and one rebuild after a staging. Targets: a screen under 0.1 ms, a
//    rebuild under 8 ms (half a 60 Hz frame).
// 2. On the PostgreSQL test server, a 1,000,000-row table (made here with
//    generate_series on first use, reused after): pages 1 to 2,000 at 500
//    rows a page, by keyset (what a table tab does for its key order) and
//    by OFFSET (what any other order costs). Keyset stays flat in the page
//    number; OFFSET grows with it. Needs `scripts/test-servers start` and
//    `eval "$(scripts/test-servers env)"`; skipped without them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "servers.h"

#include "app/tabledata/overlay.h"
#include "app/tabledata/table.h"
#include "core/drivers/drivers.h"
#include "core/session/session.h"

using namespace bexlune;
using namespace bexlune::app;
using Clock = std::chrono::steady_clock;

namespace {

double median(int rounds, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

constexpr int kRows = 200000;
constexpr int kCols = 20;
constexpr int kStaged = 10000;

void overlayFigures() {
  auto table = std::make_shared<driver::Table>();
  table->Ref = {"public", "wide"};
  table->Kind = "table";
  std::vector<driver::Column> grid;
  for (int c = 0; c < kCols; ++c) {
    driver::TableColumn tc;
    tc.Name = c == 0 ? "id" : fmt::format("col_{}", c);
    tc.Type = c == 0 ? "bigint" : "text";
    table->Columns.push_back(tc);
    grid.push_back(driver::Column{.Name = tc.Name, .DBType = tc.Type, .Kind = c == 0 ? driver::Kind::Int : driver::Kind::Text});
  }
  table->PrimaryKey = {"id"};
  auto rows = std::make_shared<Rows>();
  rows->cols = grid;
  for (int from = 0; from < kRows; from += 500) {
    std::vector<driver::Row> page;
    for (int r = from; r < from + 500; ++r) {
      driver::Row row;
      row.push_back(driver::Cell::Of(std::to_string(r + 1)));
      for (int c = 1; c < kCols; ++c) row.push_back(driver::Cell::Of(fmt::format("value {} of row {}", c, r)));
      page.push_back(std::move(row));
    }
    (void)rows->append(std::move(page));
  }
  rows->seal();
  auto changes = std::make_shared<Changes>();
  // 9,000 edits spread over the rows, 500 deletions, 500 new rows.
  for (int i = 0; i < kStaged; ++i) {
    const std::string id = std::to_string(i * (kRows / kStaged) + 1);
    if (i < 9000) {
      (void)changes->Set.Edit(table->Ref, {{"id", driver::Cell::Of(id)}}, "col_3", driver::Cell::Of("old"),
                              driver::Cell::Of(fmt::format("staged value {}", i)));
    } else if (i < 9500) {
      (void)changes->Set.Delete(table->Ref, {{"id", driver::Cell::Of(id)}});
    } else {
      changeset::Values v{{"col_1", driver::Cell::Of("new row")}};
      changes->Set.Insert(table->Ref, &v);
    }
  }
  changes->changed();
  EditableTable e(table, rows, changes, false);
  auto t0 = Clock::now();
  e.ensure();
  const double first = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  // A screen: 100 rows of 20 columns, at a place with staged edits, the way
  // the grid asks (Len, State per row, Cell and Changed per cell).
  size_t sink = 0;
  const int top = 40000;
  const double screen = median(2001, [&] {
    const int len = e.Len();
    for (int r = top; r < top + 100 && r < len; ++r) {
      sink += static_cast<size_t>(e.State(r));
      for (int c = 0; c < kCols; ++c) {
        sink += e.Cell(r, c).Text.size();
        sink += e.Changed(r, c);
      }
    }
  });
  int flip = 0;
  std::vector<double> stage, build;
  for (int i = 0; i < 101; ++i) {
    // One more staging moves the counter; the next read rebuilds.
    auto t1 = Clock::now();
    (void)e.Set(7, 5, driver::Cell::Of(++flip % 2 ? "a" : "b"));
    auto t2 = Clock::now();
    e.ensure();
    auto t3 = Clock::now();
    stage.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    build.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  std::sort(stage.begin(), stage.end());
  std::sort(build.begin(), build.end());
  const double rebuild = build[50];
  fmt::print("overlay over {} rows x {} columns, {} staged changes\n", kRows, kCols, changes->Len());
  fmt::print("  {:<52} {:>9.4f} ms   target < 0.1 ms\n", "read a screen of 2,000 cells (median)", screen);
  fmt::print("  {:<52} {:>9.3f} ms   target < 8 ms\n", "one rebuild after a staging (median)", rebuild);
  fmt::print("  {:<52} {:>9.3f} ms   once per buffer\n", "first build, with the key index of every row", first);
  fmt::print("  {:<52} {:>9.3f} ms   the change set's own work\n", "staging one cell edit (median)", stage[50]);
  if (sink == 42) std::puts("");
}

void pagingFigures() {
  conn::Profile p = bench::PgProfile();
  if (p.Host.empty()) {
    std::puts("paging: no PostgreSQL test server in the environment; skipped");
    return;
  }
  session::Options o;
  o.Log = std::make_shared<bench::NullLog>();
  bench::DirectDialer d;
  auto s = session::Open(Context::Background(), p, d, o);
  if (!s) {
    fmt::print(stderr, "paging: open: {}\n", s.error().Message());
    std::exit(1);
  }
  auto& sess = **s;
  auto exec = [&](const std::string& sql) {
    auto r = sess.Exec(Context::Background(), session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
    if (!r) {
      fmt::print(stderr, "paging: {}: {}\n", sql, r.error().Message());
      std::exit(1);
    }
  };
  // Made once; a table left half-made by an interrupted run is made again.
  auto count = readCount(Context::Background(), sess,
                         session::Statement{.SQL = "SELECT count(*) FROM pg_tables WHERE tablename = 'bx_bench_million'",
                                            .Source = querylog::Source::Internal});
  bool ready = count && *count == 1;
  if (ready) {
    auto n = readCount(Context::Background(), sess,
                       session::Statement{.SQL = "SELECT count(*) FROM public.bx_bench_million",
                                          .Source = querylog::Source::Internal});
    ready = n && *n == 1000000;
  }
  if (!ready) {
    std::puts("paging: making public.bx_bench_million (1,000,000 rows)");
    exec("DROP TABLE IF EXISTS public.bx_bench_million");
    exec("CREATE TABLE public.bx_bench_million (id bigint PRIMARY KEY, name text NOT NULL, qty int NOT NULL)");
    exec("INSERT INTO public.bx_bench_million SELECT g, 'row ' || g, g % 97 FROM generate_series(1, 1000000) g");
    exec("ANALYZE public.bx_bench_million");
  }
  auto schema = sess.Schema(Context::Background(), true);
  if (!schema) {
    fmt::print(stderr, "paging: schema: {}\n", schema.error().Message());
    std::exit(1);
  }
  const driver::Table* t = schema->Table({"public", "bx_bench_million"});
  if (!t) {
    std::puts("paging: the table is not in the schema");
    std::exit(1);
  }
  const int size = 500;
  browse::Query keyset;
  keyset.Table = *t;
  keyset.PageSize = size;
  // The same order without a key to page by: OFFSET.
  browse::Query offset = keyset;
  offset.Table.PrimaryKey.clear();
  offset.Sort = {{"id", false}};
  const auto& dialect = *sess.Dialect();
  auto read = [&](const browse::Query& q, const browse::Cursor& c) {
    auto st = q.Page(dialect, c);
    if (!st) {
      fmt::print(stderr, "paging: {}\n", st.error().Message());
      std::exit(1);
    }
    auto pg = readPage(Context::Background(), sess, size, std::move(*st));
    if (!pg || pg->rows.size() != static_cast<size_t>(size)) {
      fmt::print(stderr, "paging: a page came back short\n");
      std::exit(1);
    }
  };
  fmt::print("paging public.bx_bench_million (1,000,000 rows), {} rows a page, median of 7\n", size);
  fmt::print("  {:>6}  {:>12}  {:>12}\n", "page", "keyset ms", "offset ms");
  for (int pageNo : {1, 100, 400, 1000, 1999}) {
    const int64_t before = static_cast<int64_t>(pageNo - 1) * size;
    browse::Cursor kc;
    if (before > 0) kc.After = {driver::Cell::Of(std::to_string(before))};
    browse::Cursor oc;
    oc.Offset = before;
    const double k = median(7, [&] { read(keyset, kc); });
    const double off = median(7, [&] { read(offset, oc); });
    fmt::print("  {:>6}  {:>12.3f}  {:>12.3f}\n", pageNo, k, off);
  }
  (void)sess.Close();
}

}  // namespace

int main() {
  drivers::RegisterAll();
  overlayFigures();
  pagingFigures();
  return 0;
}
