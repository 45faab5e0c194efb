// Reading a large PostgreSQL result through the session, beside psql and a
// bare libpq single-row loop (the floor) on the same server in the same run.
//
//   pg_fetch_bench [rows]
//
// The server is the test servers' cluster without TLS (eval "$(scripts/
// test-servers env)"). The query makes `rows` rows (default 1,000,000) of
// five columns (int, text, numeric, timestamp, bool) with generate_series;
// the session reads them in the batch sizes a result tab asks for (500
// first, then 5,000). Prints rows/s and peak RSS of each.

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/driver/postgres/postgres.h"
#include "core/querylog/entry.h"
#include "core/session/session.h"
#include "core/transport/direct.h"

using namespace bexlune;
using Clock = std::chrono::steady_clock;

namespace {

// Session asks for these sizes through Next: kFirst once, then kBatch until the result ends.
constexpr int kFirst = 500;
constexpr int kBatch = 5000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writing 5 to clear_refs makes Linux set the process's peak RSS back to its current RSS. Memory
// still held from an earlier run therefore counts in the next figure too. Bare and Session call
// this before their clock starts.
void ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

// The kernel's line reads like "VmHWM:   12345 kB": the number starts after the 6 characters of
// the label, and strtol skips the blanks and stops before the unit. Gives -1 when there is no such
// line.
long PeakKB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// One measured run. The huge starting time lets the first finished run replace it in Best.
struct Figure {
  double seconds = 1e300;
  long peakKB = 0;
  long rows = 0;
};

void Print(const char* name, const Figure& f, const Figure& floor) {
  std::printf("%-34s %10.0f rows/s  %7.3f s  peak RSS %7.1f MB  %5.2fx floor\n", name, f.rows / f.seconds, f.seconds,
              f.peakKB / 1024.0, f.seconds / floor.seconds);
}

// Drops each entry, so Session's time holds no cost of storing a query log.
class NullLog : public querylog::Sink {
 public:
  void Log(querylog::Entry) override {}
};

struct Server {
  std::string host, port, user, password, database;
};

// An empty variable counts as missing. Exits with 2 while main is still filling Server, before
// anything connects.
std::string Need(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: run eval \"$(scripts/test-servers env)\" first\n", name);
    std::exit(2);
  }
  return v;
}

// Each row follows from g alone, so all three readers get the same data: g = 12345 gives
// 'name-12345', 23.45, 2024-01-01 03:25:45 and false.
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
    std::fprintf(stderr, "bare connect: %s", PQerrorMessage(c));
    std::exit(1);
  }
  PQsendQueryParams(c, Query(rows).c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  // libpq accepts this only after the query is sent and before its first result is fetched;
  // without it the whole result would be held in memory.
  PQsetSingleRowMode(c);
  size_t bytes = 0;
  while (PGresult* r = PQgetResult(c)) {
    // After the last row libpq sends a result with no rows, which must be cleared but not counted.
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      for (int i = 0; i < PQnfields(r); i++) bytes += static_cast<size_t>(PQgetlength(r, 0, i));
      f.rows++;
    }
    PQclear(r);
  }
  PQfinish(c);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  // Reads the sum, so that the lengths added up above have a use.
  if (bytes == 42) std::puts("");
  return f;
}

Figure Session(const Server& s, long rows) {
  Figure f;
  ResetPeak();
  // Opening and closing the session are timed as well, as connecting and finishing are in Bare.
  auto t0 = Clock::now();
  conn::Profile p;
  p.ID = "bench";
  p.Name = "bench";
  p.Engine = conn::EnginePostgres;
  p.Host = s.host;
  p.Port = std::stoll(s.port);
  p.User = s.user;
  p.Database = s.database;
  p.Password = Secret(s.password);
  p.TLS.Mode = "disable";
  p.Transport.Kind = conn::TransportDirect;
  transport::Direct d;
  (void)d.Start(Context::Background());
  session::Options o;
  o.Log = std::make_shared<NullLog>();
  auto sess = session::OpenWith(Context::Background(), std::make_shared<driver::postgres::Driver>(), p, d, o);
  if (!sess) {
    std::fprintf(stderr, "open: %s\n", sess.error().what());
    std::exit(1);
  }
  auto rs = (*sess)->Query(Context::Background(), session::Statement{.SQL = Query(rows), .Source = "editor"});
  if (!rs) {
    std::fprintf(stderr, "query: %s\n", rs.error().what());
    std::exit(1);
  }
  int max = kFirst;
  for (;;) {
    auto b = (*rs)->Next(Context::Background(), max);
    if (!b) break;
    f.rows += static_cast<long>(b->size());
    max = kBatch;
  }
  (void)(*rs)->Close();
  (void)(*sess)->Close();
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = PeakKB();
  return f;
}

Figure Psql(const Server& s, long rows) {
  Figure f;
  // The output is discarded, so rows are taken as asked for rather than counted; -1 below marks a
  // failed run.
  f.rows = rows;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    std::string conninfo = Conninfo(s), q = Query(rows);
    execlp("psql", "psql", "-X", "-At", "-d", conninfo.c_str(), "-c", q.c_str(), static_cast<char*>(nullptr));
    // Reached only if psql could not be started. Unlike exit, _exit does not flush the parent's
    // buffered output a second time.
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // Gives the usage of this child alone; Linux reports ru_maxrss in KB, the unit PeakKB uses.
  wait4(pid, &status, 0, &ru);
  f.seconds = Seconds(Clock::now() - t0);
  f.peakKB = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.rows = -1;
  return f;
}

// Picks by time alone; the peak and row count are those of that same run.
template <typename F>
Figure Best(int runs, F fn) {
  Figure best;
  for (int i = 0; i < runs; i++) {
    Figure f = fn();
    if (f.seconds < best.seconds) best = f;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  Server s{Need("BEXLUNE_TEST_PG_HOST"), Need("BEXLUNE_TEST_PG_PLAIN_PORT"), Need("BEXLUNE_TEST_PG_USER"),
           Need("BEXLUNE_TEST_PG_PASSWORD"), Need("BEXLUNE_TEST_PG_DATABASE")};
  std::printf("PostgreSQL at %s:%s: %ld rows x 5 columns (int, text, numeric, timestamp, bool), batches of %d then %d\n",
              s.host.c_str(), s.port.c_str(), rows, kFirst, kBatch);
  Bare(s, rows);  // warm up
  Figure bare = Best(3, [&] { return Bare(s, rows); });
  Figure sess = Best(3, [&] { return Session(s, rows); });
  Figure psql = Best(3, [&] { return Psql(s, rows); });
  Print("libpq single-row loop (floor)", bare, bare);
  Print("session (Query + Next)", sess, bare);
  if (psql.rows < 0) std::printf("psql: not available\n");
  else Print("psql -At -c > /dev/null", psql, bare);
  // Session's loop ends on any Next without a batch, so a read that stopped early shows up here.
  if (sess.rows != bare.rows) std::printf("row count mismatch: %ld vs %ld\n", sess.rows, bare.rows);
  return 0;
}
