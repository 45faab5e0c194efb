// Fetch throughput: 1,000,000 rows x 5 columns read through a session, next
// to the engine's own command-line client and a bare loop over the client
// library (the floor). Needs the test servers (`scripts/test-servers start`
// and `eval "$(scripts/test-servers env)"`); prints rows/s and peak RSS.

#include <mysql.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/conn/profile.h"
#include "core/driver/mysql/mysql.h"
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

std::string Env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

// Peak RSS of this process so far, in MiB.
double PeakRSS() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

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

class NullSink : public querylog::Sink {
 public:
  void Log(querylog::Entry) override {}
};

class DirectDialer : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view n, std::string_view a) override {
    return transport::DialNet(ctx, n, a, std::chrono::seconds(10), std::chrono::seconds(0));
  }
};

void MariaDB() {
  std::string host = Env("BEXLUNE_TEST_MARIADB_HOST"), port = Env("BEXLUNE_TEST_MARIADB_PLAIN_PORT"),
              user = Env("BEXLUNE_TEST_MARIADB_USER"), pw = Env("BEXLUNE_TEST_MARIADB_PASSWORD"),
              db = Env("BEXLUNE_TEST_MARIADB_DATABASE");
  if (host.empty()) {
    fmt::print("MariaDB: skipped (BEXLUNE_TEST_MARIADB_HOST is not set; start the test servers)\n");
    return;
  }
  fmt::print("MariaDB 10.11, {} rows x 5 columns over loopback TCP\n", kRows);

  // The floor: the client library's own streaming loop, nothing kept.
  {
    MYSQL* m = mysql_init(nullptr);
    if (!mysql_real_connect(m, host.c_str(), user.c_str(), pw.c_str(), db.c_str(), std::stoi(port), nullptr, 0)) {
      fmt::print("bare loop: {}\n", mysql_error(m));
      return;
    }
    auto start = Clock::now();
    mysql_real_query(m, kMariaSQL, std::strlen(kMariaSQL));
    MYSQL_RES* res = mysql_use_result(m);
    int64_t n = 0;
    size_t bytes = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* len = mysql_fetch_lengths(res);
      for (int i = 0; i < 5; ++i) bytes += row[i] ? len[i] : 0;
      ++n;
    }
    mysql_free_result(res);
    Report("bare mysql_use_result loop (floor)", n, Clock::now() - start, PeakRSS());
    mysql_close(m);
  }

  // The program's road: session -> driver -> forward -> transport.
  {
    conn::Profile p;
    p.ID = "0123456789abcdef";
    p.Name = "bench";
    p.Engine = conn::EngineMariaDB;
    p.Host = host;
    p.Port = std::stoll(port);
    p.User = user;
    p.Password = Secret(pw);
    p.Database = db;
    p.TLS.Mode = conn::TLSDisable;
    p.Transport.Kind = conn::TransportDirect;
    DirectDialer dialer;
    session::Options opts;
    opts.Log = std::make_shared<NullSink>();
    auto s = session::OpenWith(Context(), std::shared_ptr<driver::Driver>(driver::mysql::New(p.Engine)), p, dialer, opts);
    if (!s) {
      fmt::print("session: {}\n", s.error().Message());
      return;
    }
    auto start = Clock::now();
    auto rs = (*s)->Query(Context(), session::Statement{kMariaSQL, {}, std::string(querylog::SourceEditor), nullptr});
    if (!rs) {
      fmt::print("session: {}\n", rs.error().Message());
      return;
    }
    int64_t n = 0;
    for (;;) {
      auto batch = (*rs)->Next(Context(), 5000);
      if (!batch) break;
      n += static_cast<int64_t>(batch->size());
    }
    (void)(*rs)->Close();
    Report("session (batches of 5000)", n, Clock::now() - start, PeakRSS());
    (void)(*s)->Close();
  }

  // The command-line client, output to /dev/null.
  {
    std::string cmd = fmt::format(
        "MYSQL_PWD='{}' mariadb --no-defaults --protocol=TCP -h {} -P {} -u {} {} --quick -B -e \"{}\" > /dev/null",
        pw, host, port, user, db, kMariaSQL);
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    if (rc != 0) fmt::print("mariadb client exited with {}\n", rc);
    Report("mariadb --quick -B -e > /dev/null", kRows, Clock::now() - start, ChildPeakRSS());
  }
}

}  // namespace

int main() {
  MariaDB();
  return 0;
}
