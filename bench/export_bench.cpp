// Saving rows and quick open. CSV and JSON of 200,000 rows x 20 columns
// written to a file the way a save does (the temporary file, then the
// rename), beside psql's \copy ... TO ... CSV and sqlite3 -csv over the same
// data; and quick open over 100,000 candidates, for a changed text and for
// an unchanged frame (the palette asks on every frame while it is open).
// psql needs the test servers (`scripts/test-servers start`, then
// `eval "$(scripts/test-servers env)"`); without them its line is skipped.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "servers.h"

#include "app/app.h"
#include "app/tabledata/export.h"
#include "app/diagnostics/logexport.h"
#include "app/quickopen/quickopen.h"
#include "store/store.h"

using namespace bexlune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 200000;
constexpr int kCols = 20;

using bench::Env;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Mixed cells: integers, decimals, plain words, text with commas and
// quotes, timestamps, and a NULL now and then.
std::shared_ptr<app::Rows> Data() {
  std::vector<driver::Column> cols;
  for (int c = 0; c < kCols; c++) {
    // The kinds follow the same c % 5 pattern as the switch that fills the cells below, so the two
    // must change together. Timestamps, at c % 5 == 4, are declared as text.
    driver::Kind k = c % 5 == 0 ? driver::Kind::Int : c % 5 == 1 ? driver::Kind::Decimal : driver::Kind::Text;
    cols.push_back(driver::Column{.Name = fmt::format("col_{}", c), .DBType = "text", .Kind = k});
  }
  auto rows = std::make_shared<app::Rows>();
  rows->cols = cols;
  std::vector<driver::Row> batch;
  for (int g = 1; g <= kRows; g++) {
    driver::Row r;
    r.reserve(kCols);
    for (int c = 0; c < kCols; c++) {
      // With 20 columns and a step of 97, a row holds at most one NULL: row 90 has it in col_7,
      // while rows 1 to 77 have none.
      if ((g + c) % 97 == 0) {
        r.push_back(driver::Cell::NullCell());
        continue;
      }
      switch (c % 5) {
        case 0: r.push_back(driver::Cell::Of(std::to_string(static_cast<int64_t>(g) * (c + 1)))); break;
        // The fraction is padded to two digits: row 12345 gives 2345.45 in col_1.
        case 1: r.push_back(driver::Cell::Of(fmt::format("{}.{:02d}", g % 10000, (g * c) % 100))); break;
        case 2: r.push_back(driver::Cell::Of(fmt::format("name {}", g))); break;
        // The quotes and the comma force a CSV writer to quote the field and double its inner
        // quotes, and a JSON writer to escape them.
        case 3: r.push_back(driver::Cell::Of(fmt::format("say \"hi\", {}", g % 977))); break;
        // The day runs from 01 to 28 and the minute from 00 to 59, so the text is a valid time for
        // every row.
        default: r.push_back(driver::Cell::Of(fmt::format("2026-01-{:02d} 12:{:02d}:00", 1 + g % 28, g % 60)));
      }
    }
    batch.push_back(std::move(r));
    if (batch.size() == 5000) {
      (void)rows->append(std::move(batch));
      // A moved-from vector is in an unspecified state, so it is cleared before it is filled
      // again. As 200,000 is a multiple of 5,000, the append after the loop gets an empty batch.
      batch.clear();
    }
  }
  (void)rows->append(std::move(batch));
  return rows;
}

// The best of several runs. seconds starts huge so that the first std::min takes the measured
// time; when ok is false the other figures mean nothing, and Line checks it first.
struct Timed {
  double seconds = 1e300;
  int64_t bytes = 0;
  bool ok = true;
};

// Writes the same rows to the same path three times and keeps the fastest time. The first failed
// save ends the runs, so the size is read only after three successful ones.
Timed Save(const app::Rows& rows, app::ResultFormat f, const std::string& path) {
  Timed best;
  for (int i = 0; i < 3; i++) {
    auto t0 = Clock::now();
    WriteOutcome out = app::exportFile(Context::Background(), path, [&](FileWriter& w) {
      app::RowsWritten n = app::WriteRows(Context::Background(), [&w](std::string_view b) { return w.Write(b); }, f,
                                          app::RowsSource(rows));
      return WriteOutcome{n.Rows, n.Written};
    });
    double s = Seconds(Clock::now() - t0);
    if (!out.Written) {
      fmt::print("save: {}\n", out.Written.error().Message());
      best.ok = false;
      return best;
    }
    best.seconds = std::min(best.seconds, s);
  }
  best.bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  return best;
}

// Runs a program with its output to a file (or /dev/null); seconds taken.
double Spawn(const std::vector<std::string>& argv, const std::string& out, bool* ok) {
  // The clock covers fork, exec and the program's exit, so a client's own start-up counts in its
  // figure.
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // O_TRUNC gives each repeated run an empty file, so the size measured later is that of one
    // run.
    int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, for instance when the program is not installed. _exit leaves
    // the stdio buffers copied from the parent unflushed, which would otherwise print twice, and
    // the status 127 makes the caller's ok false.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return Seconds(Clock::now() - t0);
}

// out receives the program's standard output, and file is the one whose size is reported. They
// differ for psql, which writes its \copy file itself and gets an empty out; sqlite3 writes to
// standard output, so both name the same file.
Timed Best3(const std::vector<std::string>& argv, const std::string& out, const std::string& file) {
  Timed best;
  for (int i = 0; i < 3; i++) {
    bool ok = false;
    double s = Spawn(argv, out, &ok);
    if (!ok) {
      best.ok = false;
      return best;
    }
    best.seconds = std::min(best.seconds, s);
  }
  std::error_code ec;
  // The overload with an error code does not throw: a file that cannot be read gives a size of -1.
  best.bytes = static_cast<int64_t>(std::filesystem::file_size(file, ec));
  return best;
}

void Line(const std::string& what, const Timed& t) {
  if (!t.ok) {
    fmt::print("  {:<44} failed\n", what);
    return;
  }
  // Decimal megabytes: 50,000,000 bytes in 0.5 s print as 50.0 MB and 100.0 MB/s.
  const double mb = static_cast<double>(t.bytes) / 1e6;
  fmt::print("  {:<44} {:7.3f} s  {:7.1f} MB  {:7.1f} MB/s\n", what, t.seconds, mb, mb / t.seconds);
}

std::string PgConninfo() {
  return "host=" + Env("BEXLUNE_TEST_PG_HOST") + " port=" + Env("BEXLUNE_TEST_PG_PLAIN_PORT") +
         " user=" + Env("BEXLUNE_TEST_PG_USER") + " dbname=" + Env("BEXLUNE_TEST_PG_DATABASE") +
         " sslmode=disable password=" + Env("BEXLUNE_TEST_PG_PASSWORD");
}

// Every column is text, so the databases hand back the characters they loaded and format no
// numbers or dates: "col_0 text, col_1 text, ...".
std::string ColumnList() {
  std::string s;
  for (int c = 0; c < kCols; c++) s += fmt::format("{}col_{} text", c ? ", " : "", c);
  return s;
}

void Export(const std::string& dir) {
  fmt::print("Saving {} rows x {} columns to a file (best of 3)\n", kRows, kCols);
  auto rows = Data();
  const std::string csv = dir + "/ours.csv", json = dir + "/ours.json";
  // This save must come first: its file is also what psql and sqlite3 load below.
  Line("Bexlune CSV (save of loaded rows)", Save(*rows, app::FormatCSV, csv));
  Line("Bexlune JSON (save of loaded rows)", Save(*rows, app::FormatJSON, json));

  // psql \copy of the same data, loaded from our CSV into a table.
  if (Env("BEXLUNE_TEST_PG_HOST").empty()) {
    fmt::print("  psql \\copy: skipped (start the test servers)\n");
  } else {
    // The process id keeps runs at the same time on one server from sharing a table.
    const std::string table = fmt::format("bx_export_bench_{}", ::getpid());
    const std::string ci = PgConninfo();
    bool ok = false;
    // psql runs the -c commands in order. \copy needs one of its own, since a backslash command
    // cannot be mixed with SQL there; -X keeps the user's psqlrc out of the run.
    Spawn({"psql", "-X", "-q", "-d", ci, "-c", fmt::format("CREATE TABLE {} ({})", table, ColumnList()), "-c",
           fmt::format("\\copy {} FROM '{}' CSV HEADER", table, csv)},
          "", &ok);
    if (!ok) {
      fmt::print("  psql: could not load the data\n");
    } else {
      const std::string out = dir + "/psql.csv";
      Line("psql \\copy (SELECT * ...) TO file CSV HEADER",
           Best3({"psql", "-X", "-q", "-d", ci, "-c",
                  fmt::format("\\copy (SELECT * FROM {}) TO '{}' CSV HEADER", table, out)},
                 "", out));
    }
    // Runs after a failed load too, as the table may exist by then; IF EXISTS covers the case
    // where it does not.
    Spawn({"psql", "-X", "-q", "-d", ci, "-c", "DROP TABLE IF EXISTS " + table}, "", &ok);
  }

  // sqlite3 -csv over the same data in a database file.
  const std::string db = dir + "/same.db";
  bool ok = false;
  // sqlite3 runs the arguments after the file name in order, so .mode csv has to precede .import;
  // --skip 1 passes over the header line.
  Spawn({"sqlite3", db, fmt::format("CREATE TABLE t ({})", ColumnList()), ".mode csv",
         fmt::format(".import --skip 1 {} t", csv)},
        "", &ok);
  if (!ok) {
    fmt::print("  sqlite3: not available\n");
  } else {
    const std::string out = dir + "/sqlite.csv";
    Line("sqlite3 -csv -header \"SELECT * FROM t\" > file", Best3({"sqlite3", "-csv", "-header", db, "SELECT * FROM t"}, out, out));
  }
}

// Drops every function posted to it, so nothing handed to Update ever runs in this benchmark.
class nullPoster final : public app::Poster {
 public:
  void Update(std::function<void()>) override {}
};

void QuickOpen(const std::string& dir) {
  constexpr int kCandidates = 100000;
  auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
  if (!st) {
    fmt::print("store: {}\n", st.error().Message());
    return;
  }
  nullPoster win;
  app::App a(*st, nullptr, win);
  conn::Profile p;
  p.ID = "abcdefabcdefabcd";
  p.Name = "bench";
  p.Engine = conn::EnginePostgres;
  auto oc = a.AddIdle(p);
  auto s = std::make_shared<driver::Schema>();
  s->SearchPath = {"public"};
  static const char* words[] = {"orders", "users", "invoice", "payment", "audit", "event", "session", "item"};
  for (int i = 0; i < kCandidates; i++) {
    driver::Table t;
    // Every third table is in archive. The word pairs repeat after 64 tables, and the number at
    // the end keeps names distinct: i = 10 gives public.invoice_users_10.
    t.Ref = {i % 3 == 0 ? "archive" : "public", fmt::format("{}_{}_{}", words[i % 8], words[(i / 8) % 8], i)};
    t.Kind = "table";
    s->Tables.push_back(std::move(t));
  }
  // The schema is set by hand, so the search has its tables without a database server.
  oc->schema = s;
  // The texts grow as if typed, and some run across two words, such as "ordersus". No two
  // neighbours are equal, nor are the last and the first, so each of the 48 calls differs from the
  // one before.
  const std::vector<std::string> texts = {"o", "or", "ord", "orde", "order", "orders", "ordersu", "ordersus",
                                          "i", "in", "inv", "invp", "invpay", "a", "au", "aud"};
  // Changed text: every call sees a new text.
  auto t0 = Clock::now();
  int calls = 0;
  size_t found = 0;
  for (int round = 0; round < 3; round++)
    for (const auto& t : texts) {
      found += a.QuickOpen().QuickOpenItems(oc->ID(), t, app::ScopeAll).Items.size();
      calls++;
    }
  double changed = Seconds(Clock::now() - t0) * 1e3 / calls;
  if (!Env("BEXLUNE_BENCH_DETAIL").empty()) {
    for (const auto& t : texts) {
      auto t1 = Clock::now();
      // The added space makes the text differ from those timed above.
      auto r = a.QuickOpen().QuickOpenItems(oc->ID(), t + " ", app::ScopeAll);
      fmt::print("    {:10} {:8.3f} ms  ({} more)\n", t, Seconds(Clock::now() - t1) * 1e3, r.More);
    }
  }
  // Unchanged frames: the same text again.
  (void)a.QuickOpen().QuickOpenItems(oc->ID(), "ord", app::ScopeAll);
  // One call may be too short to time by itself, so the mean is taken over many. The untimed call
  // just above already asked for "ord", so even the first timed one repeats its text.
  constexpr int kFrames = 20000;
  t0 = Clock::now();
  for (int i = 0; i < kFrames; i++) found += a.QuickOpen().QuickOpenItems(oc->ID(), "ord", app::ScopeAll).Items.size();
  double same = Seconds(Clock::now() - t0) * 1e3 / kFrames;
  fmt::print("Quick open over {} tables ({} results seen)\n", kCandidates, found);
  fmt::print("  changed text    {:8.3f} ms a call  (target under 8 ms: half a 16.7 ms frame)\n", changed);
  fmt::print("  unchanged frame {:8.4f} ms a call  (target under 0.1 ms)\n", same);
  (void)a.Close(Context::Background());
}

}  // namespace

int main() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/export-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Only the value "quickopen" leaves the export out; quick open runs whatever the variable holds.
  if (Env("BEXLUNE_BENCH_ONLY") != "quickopen") Export(dir);
  QuickOpen(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
