// Fetch throughput: 1,000,000 rows x 5 columns read through a session, next
// to the engine's own command-line client and a bare loop over the client
// library (the floor). SQLite needs nothing; the server engines need the
// test servers (`scripts/test-servers start` and
// `eval "$(scripts/test-servers env)"`). Prints rows/s and peak RSS, and the
// session's median ratio to the floor over alternating rounds.

#include <fcntl.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "servers.h"
#include "timing.h"

#include "app/hub/rows.h"
#include "core/conn/profile.h"
#include "core/driver/mysql/mysql.h"
#include "core/driver/postgres/postgres.h"
#include "core/drivers/drivers.h"
#include "core/querylog/entry.h"
#include "core/session/session.h"
#include "core/transport/direct.h"

using namespace bexlune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 1000000;
const char* kMariaSQL =
    "SELECT seq, seq * 2, CONCAT('row-', seq), seq / 7, DATE_ADD('2024-01-01', INTERVAL seq SECOND) "
    "FROM seq_1_to_1000000";

using bench::DirectDialer;
using bench::Env;
using bench::NullLog;

// Peak RSS of the children waited for so far, in MiB.
double ChildPeakRSS() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void Report(const char* what, int64_t rows, Clock::duration took, double rss) {
  double s = std::chrono::duration<double>(took).count();
  fmt::print("{:<44} {:>9} rows  {:>7.3f} s  {:>12.0f} rows/s  peak RSS {:>7.1f} MiB\n", what, rows, s, rows / s, rss);
}

// A test server's address and sign-in, from the environment.
struct Server {
  std::string host, port, user, password, database;
};

// A profile for a test server, reached directly without TLS.
conn::Profile ProfileFor(conn::Engine engine, const Server& s) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "bench";
  p.Engine = std::move(engine);
  p.Host = s.host;
  p.Port = std::stoll(s.port);
  p.User = s.user;
  p.Password = Secret(s.password);
  p.Database = s.database;
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

}  // namespace


// ---------------------------------------------------------------------------
// SQLite: a 5-column table in a temporary file, read with "SELECT * FROM t"
// in the batch sizes a result tab asks for (500 first, then 5,000), beside
// the sqlite3 command-line tool and a bare sqlite3_step loop. Needs no
// server. FETCH_BENCH_ONLY=sqlite, =mariadb or =postgres runs one engine alone.
namespace sqlite_bench {

constexpr int kFirst = 500;
constexpr int kBatch = 5000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resets the peak resident set size of this process (Linux).
void ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

long PeakKB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Figure {
  double seconds = 1e300;
  long peakKB = 0;
  long rows = 0;
};

void Print(const char* name, const Figure& f, const Figure& floor) {
  fmt::print("{:<44} {:>9} rows  {:>7.3f} s  {:>12.0f} rows/s  peak RSS {:>7.1f} MiB  {:.2f}x floor\n", name, f.rows,
             f.seconds, f.rows / f.seconds, f.peakKB / 1024.0, f.seconds / floor.seconds);
}

class NoDialer : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context&, std::string_view, std::string_view) override {
    return Fail("no dialing");
  }
};

void Make(const std::string& path, long rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, price REAL, note TEXT, qty INTEGER);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr);
  for (long i = 1; i <= rows; i++) {
    char name[32], note[64];
    std::snprintf(name, sizeof name, "user-%ld", i);
    std::snprintf(note, sizeof note, "a note about row %ld, somewhat longer", i);
    sqlite3_bind_int64(st, 1, i);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 3, static_cast<double>(i % 10000) / 100.0);
    if (i % 10 == 0) sqlite3_bind_null(st, 4);
    else sqlite3_bind_text(st, 4, note, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 5, i % 97);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// A row's values read as the driver reads them (see Bare), a text's bytes
// touched.
[[gnu::always_inline]] inline void ReadByValue(sqlite3_stmt* st, int n, size_t& sum) {
  for (int c = 0; c < n; c++) {
    sqlite3_value* v = sqlite3_column_value(st, c);
    switch (sqlite3_value_type(v)) {
      case SQLITE_INTEGER: sum += static_cast<size_t>(sqlite3_value_int64(v) & 1); break;
      case SQLITE_FLOAT: sum += sqlite3_value_double(v) > 0; break;
      case SQLITE_NULL: break;
      default: {
        const unsigned char* t = sqlite3_value_text(v);
        const int k = sqlite3_value_bytes(v);
        if (t != nullptr && k > 0) sum += static_cast<size_t>(k) + t[0] + t[k - 1];
      }
    }
  }
}

// The floor: step every row and read every value as text or number, on a
// connection opened as the driver opens its own (without SQLite's mutex,
// which would cost the floor a lock and an unlock in every call). A text's
// bytes are touched, as any reader of them must; numbers stay numbers, as
// the query tab's fetch keeps them (Next makes their text). By default each value is read with
// sqlite3_column_type and the sqlite3_column_* readers; byValue reads it as
// the driver does, one sqlite3_column_value and the sqlite3_value_*
// readers (the cheapest way through the API: one call into the statement a
// cell).
Figure Bare(const std::string& path, bool byValue = false) {
  Figure f;
  ResetPeak();
  auto t0 = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &st, nullptr);
  int n = sqlite3_column_count(st);
  size_t sum = 0;
  auto text = [&](const unsigned char* t, int n) {
    if (t != nullptr && n > 0) sum += static_cast<size_t>(n) + t[0] + t[n - 1];
  };
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (byValue) {
      ReadByValue(st, n, sum);
      f.rows++;
      continue;
    }
    for (int c = 0; c < n; c++) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: sum += static_cast<size_t>(sqlite3_column_int64(st, c) & 1); break;
        case SQLITE_FLOAT: sum += sqlite3_column_double(st, c) > 0; break;
        case SQLITE_NULL: break;
        default: {
          const unsigned char* t = sqlite3_column_text(st, c);
          text(t, sqlite3_column_bytes(st, c));
        }
      }
    }
    f.rows++;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  if (sum == 42) std::puts("");  // keeps the reads
  return f;
}

// How the session is read: Next (each batch new); NextInto into one batch
// passed back every time, as a reader that does not keep the rows does; or
// the query tab's own fetch loop (batches of 500 then 5,000, each handed to
// the tab's buffer, here counted and dropped).
enum class Path { Next, Reused, QueryTab };

// A read-only session on the file, as a query tab opens one.
std::shared_ptr<session::Session> OpenSession(const std::string& path) {
  conn::Profile p;
  p.ID = "bench";
  p.Engine = conn::EngineSQLite;
  p.Database = path;
  p.ReadOnly = true;
  session::Options o;
  o.Log = std::make_shared<NullLog>();
  NoDialer d;
  auto s = session::Open(Context::Background(), p, d, o);
  if (!s) {
    std::fprintf(stderr, "open: %s\n", s.error().what());
    std::exit(1);
  }
  return std::move(*s);
}

// The query tab's fetch of "SELECT * FROM t" through s, each batch handed
// to add.
void FetchAsTab(session::Session& s, const app::AddFunc& add) {
  app::FetchOptions o;
  o.First = kFirst;
  o.Batch = kBatch;
  o.Max = kRows * 2;
  auto [ctx, cancel] = WithCancel(Context::Background());
  app::FetchOutcome out = app::fetch(ctx, cancel, s, add,
                                     session::Statement{.SQL = "SELECT * FROM t", .Source = querylog::Source::Editor}, o);
  if (out.Err) std::fprintf(stderr, "fetch: %s\n", out.Err->what());
  cancel();
}

Figure ThroughSession(const std::string& path, Path how = Path::Next) {
  Figure f;
  ResetPeak();
  auto t0 = Clock::now();
  auto s = OpenSession(path);
  if (how == Path::QueryTab) {
    FetchAsTab(*s, [&](const std::vector<driver::Column>&, app::PackedRows rows) {
      f.rows += static_cast<long>(rows.size());
    });
    (void)s->Close();
    f.seconds = Seconds(Clock::now() - t0);
    f.peakKB = PeakKB();
    return f;
  }
  auto rs = s->Query(Context::Background(),
                        session::Statement{.SQL = "SELECT * FROM t", .Source = querylog::Source::Editor});
  if (!rs) {
    std::fprintf(stderr, "query: %s\n", rs.error().what());
    std::exit(1);
  }
  int max = kFirst;
  std::vector<driver::Row> batch;
  for (;;) {
    if (how == Path::Reused) {
      if (!(*rs)->NextInto(Context::Background(), max, batch)) break;
      f.rows += static_cast<long>(batch.size());
    } else {
      auto b = (*rs)->Next(Context::Background(), max);
      if (!b) break;
      f.rows += static_cast<long>(b->size());
    }
    max = kBatch;
  }
  (void)(*rs)->Close();
  (void)s->Close();
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  return f;
}

// The query tab's fetch and the floor read by sqlite3_column_value in
// lockstep, each on its own connection to the file: every time the fetch
// hands a batch over, the floor reads as many rows, and each side is timed
// alone. Whole passes run in turn meet different moments of a shared
// machine, whose speed here changes within a second (one round's ratio
// swings from 0.6 to 1.6); readers that take turns a batch at a time meet
// the same ones. Each evicts some of the other's cache between turns, which
// is a little harder on the side that writes its rows to memory (the tab).
struct Lockstep {
  double tab = 0, floor = 0;  // seconds
  long rows = 0;
};

Lockstep InLockstep(const std::string& path) {
  Lockstep l;
  size_t sum = 0;
  auto t = Clock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &st, nullptr);
  const int n = sqlite3_column_count(st);
  auto floorRows = [&](size_t rows) {
    for (size_t r = 0; r < rows && sqlite3_step(st) == SQLITE_ROW; r++) ReadByValue(st, n, sum);
  };
  auto mark = Clock::now();
  l.floor += Seconds(mark - t);
  auto s = OpenSession(path);
  FetchAsTab(*s, [&](const std::vector<driver::Column>&, app::PackedRows rows) {
    const size_t count = rows.size();
    l.rows += static_cast<long>(count);
    rows = {};  // the tab's: its pages are dropped here
    auto now = Clock::now();
    l.tab += Seconds(now - mark);
    floorRows(count);
    mark = Clock::now();
    l.floor += Seconds(mark - now);
  });
  (void)s->Close();
  s.reset();
  t = Clock::now();
  l.tab += Seconds(t - mark);
  floorRows(SIZE_MAX);
  sqlite3_finalize(st);
  sqlite3_close(db);
  l.floor += Seconds(Clock::now() - t);
  if (sum == 42) std::puts("");  // keeps the reads
  return l;
}

Figure Tool(const std::string& path, long rows) {
  Figure f;
  f.rows = rows;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    execlp("sqlite3", "sqlite3", "-readonly", path.c_str(), "SELECT * FROM t", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.rows = -1;
  return f;
}

template <typename F>
Figure Best(int runs, F fn) {
  Figure best;
  for (int i = 0; i < runs; i++) {
    Figure f = fn();
    if (f.seconds < best.seconds) best = f;
  }
  return best;
}

// Rounds of the floor and a contender, run in turn so that both meet the
// same moments of a shared machine (the order flips every round, so a drift
// favours neither). One run alone swings by a third here; the median of
// the rounds' ratios does not. FETCH_BENCH_ROUNDS sets the count (7).
struct Duel {
  Figure floor, other;         // the best of each
  std::vector<double> ratios;  // other / floor, round by round
};

int Rounds() {
  int n = std::atoi(Env("FETCH_BENCH_ROUNDS").c_str());
  return bench::Rounds(n > 0 ? n : 7);
}

template <typename A, typename B>
Duel Alternate(A floorFn, B otherFn) {
  Duel d;
  for (int i = 0, n = Rounds(); i < n; i++) {
    Figure f, o;
    if (i % 2 == 0) {
      f = floorFn();
      o = otherFn();
    } else {
      o = otherFn();
      f = floorFn();
    }
    if (f.seconds < d.floor.seconds) d.floor = f;
    if (o.seconds < d.other.seconds) d.other = o;
    d.ratios.push_back(o.seconds / f.seconds);
  }
  return d;
}

void PrintRatio(const char* name, std::vector<double> ratios, const char* rounds = "alternating rounds") {
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  size_t n = ratios.size();
  double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  fmt::print("{:<44} median {:.2f}x floor (range {:.2f}-{:.2f} over {} {})\n", name, median, ratios.front(),
             ratios.back(), n, rounds);
}

void Run(long rows) {
  char tmpl[] = "/tmp/bexlune-fetch-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/fetch.db";
  fmt::print("SQLite {}: {} rows x 5 columns, batches of {} then {}\n", sqlite3_libversion(), rows, kFirst, kBatch);
  Make(path, rows);
  Bare(path);  // warms the page cache
  Duel duel = Alternate([&] { return Bare(path); }, [&] { return ThroughSession(path); });
  Duel reused = Alternate([&] { return Bare(path); }, [&] { return ThroughSession(path, Path::Reused); });
  Duel tab = Alternate([&] { return Bare(path); }, [&] { return ThroughSession(path, Path::QueryTab); });
  Duel tabByValue = Alternate([&] { return Bare(path, true); }, [&] { return ThroughSession(path, Path::QueryTab); });
  std::vector<double> lockstep;
  for (int i = 0, n = Rounds(); i < n; i++) {
    Lockstep l = InLockstep(path);
    if (l.rows != rows) fmt::print("SQLite lockstep row count mismatch: {} vs {}\n", l.rows, rows);
    lockstep.push_back(l.tab / l.floor);
  }
  const Figure &bare = duel.floor, &sess = duel.other;
  Figure tool = Best(3, [&] { return Tool(path, rows); });
  Print("SQLite sqlite3_step loop (floor)", bare, bare);
  Print("SQLite session (Query + Next)", sess, bare);
  PrintRatio("SQLite session / floor", duel.ratios);
  Print("SQLite session (Query + NextInto, reused)", reused.other, reused.floor);
  PrintRatio("SQLite session, batch reused / floor", reused.ratios);
  Print("SQLite session (the query tab's fetch loop)", tab.other, tab.floor);
  PrintRatio("SQLite query tab's fetch / floor (target 1.1x)", tab.ratios);
  Print("SQLite floor read by sqlite3_column_value", tabByValue.floor, bare);
  PrintRatio("SQLite query tab's fetch / that floor", tabByValue.ratios);
  PrintRatio("SQLite query tab's fetch / it, in lockstep", lockstep, "passes");
  if (tool.rows < 0) fmt::print("SQLite sqlite3 command-line tool: not available\n");
  else Print("SQLite sqlite3 command-line tool", tool, bare);
  if (sess.rows != bare.rows) fmt::print("SQLite row count mismatch: {} vs {}\n", sess.rows, bare.rows);
  std::filesystem::remove_all(dir);
}

}  // namespace sqlite_bench

// ---------------------------------------------------------------------------
// PostgreSQL: generate_series rows of five columns (int, text, numeric,
// timestamp, bool) from the test servers' cluster without TLS, read through
// the session in the batch sizes a result tab asks for (500 first, then
// 5,000), beside psql and a bare libpq single-row loop. FETCH_BENCH_ONLY=
// postgres runs it alone.
namespace postgres_bench {

using sqlite_bench::Alternate;
using sqlite_bench::Best;
using sqlite_bench::Duel;
using sqlite_bench::PrintRatio;
using sqlite_bench::Figure;
using sqlite_bench::PeakKB;
using sqlite_bench::Print;
using sqlite_bench::ResetPeak;
using sqlite_bench::Seconds;

std::string Query(long rows) {
  return "SELECT g, 'name-' || g, (g % 10000)::numeric / 100, timestamp '2024-01-01' + g * interval '1 second', "
         "g % 2 = 0 FROM generate_series(1, " + std::to_string(rows) + ") g";
}

std::string Conninfo(const Server& s) {
  return "host=" + s.host + " port=" + s.port + " user=" + s.user + " dbname=" + s.database +
         " sslmode=disable password=" + s.password;
}

// The floor: libpq in single-row mode, every value touched.
Figure Bare(const Server& s, long rows) {
  Figure f;
  ResetPeak();
  auto t0 = Clock::now();
  PGconn* c = PQconnectdb(Conninfo(s).c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    fmt::print("PostgreSQL bare loop: {}", PQerrorMessage(c));
    PQfinish(c);
    f.rows = -1;
    return f;
  }
  PQsendQueryParams(c, Query(rows).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  PQsetSingleRowMode(c);
  size_t bytes = 0;
  while (PGresult* r = PQgetResult(c)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      for (int i = 0; i < PQnfields(r); i++) bytes += static_cast<size_t>(PQgetlength(r, 0, i));
      f.rows++;
    }
    PQclear(r);
  }
  PQfinish(c);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  if (bytes == 42) std::puts("");
  return f;
}

Figure ThroughSession(const Server& s, long rows) {
  Figure f;
  ResetPeak();
  auto t0 = Clock::now();
  conn::Profile p = ProfileFor(conn::EnginePostgres, s);
  DirectDialer d;
  session::Options o;
  o.Log = std::make_shared<NullLog>();
  auto sess = session::OpenWith(Context(), std::make_shared<driver::postgres::Driver>(), p, d, o);
  if (!sess) {
    fmt::print("PostgreSQL session: {}\n", sess.error().Message());
    f.rows = -1;
    return f;
  }
  auto rs = (*sess)->Query(Context(), session::Statement{Query(rows), {}, querylog::Source::Editor, nullptr});
  if (!rs) {
    fmt::print("PostgreSQL session: {}\n", rs.error().Message());
    f.rows = -1;
    return f;
  }
  int max = 500;
  for (;;) {
    auto b = (*rs)->Next(Context(), max);
    if (!b) break;
    f.rows += static_cast<long>(b->size());
    max = 5000;
  }
  (void)(*rs)->Close();
  (void)(*sess)->Close();
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  return f;
}

Figure Psql(const Server& s, long rows) {
  Figure f;
  f.rows = rows;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    std::string conninfo = Conninfo(s), q = Query(rows);
    execlp("psql", "psql", "-X", "-At", "-d", conninfo.c_str(), "-c", q.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.rows = -1;
  return f;
}

void Run(long rows) {
  Server s{Env("BEXLUNE_TEST_PG_HOST"), Env("BEXLUNE_TEST_PG_PLAIN_PORT"), Env("BEXLUNE_TEST_PG_USER"),
           Env("BEXLUNE_TEST_PG_PASSWORD"), Env("BEXLUNE_TEST_PG_DATABASE")};
  if (s.host.empty() || s.port.empty()) {
    fmt::print("PostgreSQL: skipped (BEXLUNE_TEST_PG_HOST is not set; start the test servers)\n");
    return;
  }
  fmt::print("PostgreSQL at {}:{}: {} rows x 5 columns (int, text, numeric, timestamp, bool), batches of 500 then "
             "5000\n",
             s.host, s.port, rows);
  if (Bare(s, rows).rows < 0) return;  // also warms the server up
  Duel duel = Alternate([&] { return Bare(s, rows); }, [&] { return ThroughSession(s, rows); });
  const Figure &bare = duel.floor, &sess = duel.other;
  Figure psql = Best(3, [&] { return Psql(s, rows); });
  Print("PostgreSQL libpq single-row loop (floor)", bare, bare);
  Print("PostgreSQL session (Query + Next)", sess, bare);
  PrintRatio("PostgreSQL session / floor", duel.ratios);
  if (psql.rows < 0) fmt::print("PostgreSQL psql: not available\n");
  else Print("PostgreSQL psql -At -c > /dev/null", psql, bare);
  if (sess.rows != bare.rows) fmt::print("PostgreSQL row count mismatch: {} vs {}\n", sess.rows, bare.rows);
}

}  // namespace postgres_bench

// ---------------------------------------------------------------------------
// MariaDB: seq_1_to_1000000 rows of five columns over loopback TCP without
// TLS, read through the session in batches of 5,000, beside the mariadb
// client and a bare mysql_use_result loop. FETCH_BENCH_ONLY=mariadb runs it
// alone.
namespace maria_bench {

using sqlite_bench::Alternate;
using sqlite_bench::Duel;
using sqlite_bench::Figure;
using sqlite_bench::PeakKB;
using sqlite_bench::Print;
using sqlite_bench::PrintRatio;
using sqlite_bench::ResetPeak;
using sqlite_bench::Seconds;

// The floor: the client library's own streaming loop, nothing kept.
Figure Bare(const Server& s) {
  Figure f;
  ResetPeak();
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                          std::stoi(s.port), nullptr, 0)) {
    fmt::print("MariaDB bare loop: {}\n", mysql_error(m));
    mysql_close(m);
    f.rows = -1;
    return f;
  }
  auto t0 = Clock::now();
  mysql_real_query(m, kMariaSQL, std::strlen(kMariaSQL));
  MYSQL_RES* res = mysql_use_result(m);
  size_t bytes = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* len = mysql_fetch_lengths(res);
    for (int i = 0; i < 5; ++i) bytes += row[i] ? len[i] : 0;
    f.rows++;
  }
  mysql_free_result(res);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  mysql_close(m);
  if (bytes == 42) std::puts("");
  return f;
}

// The program's road: session -> driver -> forward -> transport.
Figure ThroughSession(const Server& s) {
  Figure f;
  ResetPeak();
  conn::Profile p = ProfileFor(conn::EngineMariaDB, s);
  DirectDialer dialer;
  session::Options opts;
  opts.Log = std::make_shared<NullLog>();
  auto sess = session::OpenWith(Context(), std::shared_ptr<driver::Driver>(driver::mysql::New(p.Engine)), p, dialer,
                                opts);
  if (!sess) {
    fmt::print("MariaDB session: {}\n", sess.error().Message());
    f.rows = -1;
    return f;
  }
  auto t0 = Clock::now();
  auto rs = (*sess)->Query(Context(), session::Statement{kMariaSQL, {}, querylog::Source::Editor, nullptr});
  if (!rs) {
    fmt::print("MariaDB session: {}\n", rs.error().Message());
    f.rows = -1;
    return f;
  }
  for (;;) {
    auto batch = (*rs)->Next(Context(), 5000);
    if (!batch) break;
    f.rows += static_cast<long>(batch->size());
  }
  (void)(*rs)->Close();
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  (void)(*sess)->Close();
  return f;
}

void Run() {
  Server s{Env("BEXLUNE_TEST_MARIADB_HOST"), Env("BEXLUNE_TEST_MARIADB_PLAIN_PORT"), Env("BEXLUNE_TEST_MARIADB_USER"),
           Env("BEXLUNE_TEST_MARIADB_PASSWORD"), Env("BEXLUNE_TEST_MARIADB_DATABASE")};
  if (s.host.empty()) {
    fmt::print("MariaDB: skipped (BEXLUNE_TEST_MARIADB_HOST is not set; start the test servers)\n");
    return;
  }
  fmt::print("MariaDB 10.11, {} rows x 5 columns over loopback TCP, batches of 5000\n", kRows);
  if (Bare(s).rows < 0) return;  // also warms the server up
  Duel duel = Alternate([&] { return Bare(s); }, [&] { return ThroughSession(s); });
  Print("MariaDB mysql_use_result loop (floor)", duel.floor, duel.floor);
  Print("MariaDB session (Query + Next)", duel.other, duel.floor);
  PrintRatio("MariaDB session / floor", duel.ratios);

  // The command-line client, output to /dev/null.
  std::string cmd = fmt::format(
      "MYSQL_PWD='{}' mariadb --no-defaults --protocol=TCP -h {} -P {} -u {} {} --quick -B -e \"{}\" > /dev/null",
      s.password, s.host, s.port, s.user, s.database, kMariaSQL);
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  if (rc != 0) fmt::print("mariadb client exited with {}\n", rc);
  Report("MariaDB mariadb --quick -B -e > /dev/null", kRows, Clock::now() - t0, ChildPeakRSS());
}

}  // namespace maria_bench

// One pass of one SQLite reader over 200,000 rows, for a profiler:
// FETCH_BENCH_PROFILE=floor, =floor-value, =session, =reused or =tab; =lockstep
// prints the query tab's fetch against its floor in lockstep, over a million
// rows. Under callgrind,
// --toggle-collect='*ThroughSession*' (or '*Bare*') counts that pass alone.
int Profile(const std::string& what) {
  using namespace sqlite_bench;
  char tmpl[] = "/tmp/bexlune-fetch-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string path = dir + "/fetch.db";
  Make(path, what == "lockstep" ? kRows : 200000);
  Figure f;
  // FETCH_BENCH_PASSES repeats the pass, so that a sampling profiler sees
  // more of it than of making the table.
  const int passes = std::max(1, std::atoi(Env("FETCH_BENCH_PASSES").c_str()));
  for (int i = 0; i < passes; i++) {
    if (what == "floor") f = Bare(path);
    else if (what == "floor-value") f = Bare(path, true);
    else if (what == "session") f = ThroughSession(path);
    else if (what == "reused") f = ThroughSession(path, Path::Reused);
    else if (what == "tab") f = ThroughSession(path, Path::QueryTab);
    else if (what == "lockstep") {
      Lockstep l = InLockstep(path);
      fmt::print("lockstep: {:.3f}x ({:.1f} ms against {:.1f} ms)\n", l.tab / l.floor, l.tab * 1e3, l.floor * 1e3);
      f.rows = l.rows;
      f.seconds = l.tab;
    }
  }
  std::filesystem::remove_all(dir);
  if (f.rows == 0) {
    fmt::print(stderr, "FETCH_BENCH_PROFILE: floor, floor-value, session, reused, tab or lockstep\n");
    return 2;
  }
  fmt::print("{}: {} rows in {:.3f} s\n", what, f.rows, f.seconds);
  return 0;
}

int main() {
  drivers::RegisterAll();
  if (std::string what = Env("FETCH_BENCH_PROFILE"); !what.empty()) return Profile(what);
  std::string only = Env("FETCH_BENCH_ONLY");
  if (only.empty() || only == "sqlite") sqlite_bench::Run(kRows);
  if (only.empty() || only == "mariadb") maria_bench::Run();
  if (only.empty() || only == "postgres") postgres_bench::Run(kRows);
  return 0;
}
