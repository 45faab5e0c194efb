// The connection picker window's figures:
//   - Connect pressed to the hand-over of the connection (the view's
//     OnConnect), PostgreSQL on loopback, median of 10, beside
//     `psql -c 'select 1'` against the same server (the floor: a whole
//     client process that connects, asks and quits)
//                                                   (target: under 200 ms)
//   - CPU time of one picker frame (build, layout and paint) with 500 saved
//     connections, each frame after one keystroke in the list's search
//                                                   (target: under 2 ms)
// The connect needs the test servers (scripts/test-servers); without them
// it is skipped with a note.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "core/drivers/drivers.h"
#include "picker_bench.h"
#include "ui/picker/picker.h"
#include "ui/platform/headless.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

extern char** environ;

namespace {

using namespace bexlune;
using namespace picker_bench;

using bench::cpuMs;

// One run of psql that connects, selects 1 and quits; its wall time.
std::optional<double> psqlOnce() {
  std::vector<std::string> args = {"psql", "-X", "-q", "-h", env("BEXLUNE_TEST_PG_HOST"),
                                   "-p", env("BEXLUNE_TEST_PG_PLAIN_PORT"), "-U", env("BEXLUNE_TEST_PG_USER"),
                                   "-d", env("BEXLUNE_TEST_PG_DATABASE"), "-c", "select 1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back("PGPASSWORD=" + env("BEXLUNE_TEST_PG_PASSWORD"));
  envs.push_back("PGSSLMODE=disable");
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = BenchClock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "psql", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  double took = ms(BenchClock::now() - t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return took;
}

void connectFigure(const std::string& dir) {
  if (env("BEXLUNE_TEST_PG_HOST").empty()) {
    std::printf("connect: skipped, the test servers are not up (scripts/test-servers start)\n");
    return;
  }
  Bench b(dir);
  Picker& pk = b.app->Picker();
  std::shared_ptr<Connection> got;
  ui::picker::View view(pk, b.win, [&](std::shared_ptr<Connection> c) { got = std::move(c); });
  pk.Form = pgForm("pg");
  pk.Save(Context::Background());
  b.win.RunUntil([&] { return pk.Busy().empty(); });
  if (pk.Error) {
    std::fprintf(stderr, "picker bench: %s\n", pk.Notice.c_str());
    return;
  }
  std::vector<double> picker, floor;
  for (int i = 0; i < 11; i++) {
    got.reset();
    auto t0 = BenchClock::now();
    view.connect();  // what the Connect button and Ctrl+Enter do
    b.win.RunUntil([&] { return got != nullptr || pk.Busy().empty(); });
    double took = ms(BenchClock::now() - t0);
    if (!got) {
      std::fprintf(stderr, "picker bench: %s\n", pk.Notice.c_str());
      return;
    }
    (void)got->Close();
    if (i > 0) picker.push_back(took);  // the first one warms the caches
    auto p = psqlOnce();
    if (p && i > 0) floor.push_back(*p);
  }
  double m = medianOf(picker);
  std::printf("connect to PostgreSQL on loopback, Connect pressed to the main window's hand-over: median %.1f ms "
              "(target: under 200 ms%s)\n",
              m, m < 200 ? "" : ", MISSED");
  if (floor.empty()) std::printf("  psql -c 'select 1' (the floor): psql not found or failed\n");
  else std::printf("  psql -c 'select 1' against the same server (the floor): median %.1f ms\n", medianOf(floor));
}

void frameFigure(const std::string& dir) {
  Bench b(dir);
  Picker& pk = b.app->Picker();
  // 500 saved connections in 25 folders, brought in as an import.
  std::vector<conn::Profile> ps;
  for (int i = 0; i < 500; i++) {
    conn::Profile p;
    p.Name = (i % 3 == 0 ? "orders-" : i % 3 == 1 ? "billing-" : "search-") + std::to_string(i);
    p.Folder = "team " + std::to_string(i % 25);
    p.Env = i % 7 == 0 ? conn::EnvProduction : conn::EnvStaging;
    p.Engine = i % 4 == 0 ? conn::EngineMySQL : conn::EnginePostgres;
    p.Host = "db-" + std::to_string(i) + ".internal.example.com";
    p.Port = 5432;
    p.User = "app";
    p.Database = "shop";
    p.TLS.Mode = conn::TLSPrefer;
    p.Transport.Kind = i % 5 == 0 ? conn::TransportSSH : conn::TransportDirect;
    if (i % 5 == 0) p.Transport.SSH.Host = "bastion.example.com";
    ps.push_back(p);
  }
  std::string path = dir + "/five-hundred.json";
  {
    std::string bytes = *conn::ExportJSON(ps, std::chrono::system_clock::now());
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  pk.Load(Context::Background());
  b.win.RunUntil([&] { return pk.Loaded(); });
  pk.Import(Context::Background(), path);
  b.win.RunUntil([&] { return pk.Profiles().size() == 500; });
  pk.Select(pk.Profiles()[0].ID);

  ui::picker::View view(pk, b.win, nullptr);
  bench::HeadlessFrames window(1120, 760);
  auto frame = [&] { return window.Frame(view); };
  // Typed a key at a time, then taken back.
  const std::string typed = "orders-12";
  std::vector<std::string> filters;
  for (size_t n = 0; n <= typed.size(); n++) filters.push_back(typed.substr(0, n));
  for (size_t n = typed.size(); n-- > 0;) filters.push_back(typed.substr(0, n));
  for (int warm = 0; warm < 3; warm++) frame();
  std::vector<double> times;
  for (int round = 0; round < 5; round++) {
    for (const auto& q : filters) {
      view.list.Filter = q;
      times.push_back(frame());
    }
  }
  double m = medianOf(times);
  std::sort(times.begin(), times.end());
  double worst = times.back();
  std::printf("picker frame with 500 saved connections, one search keystroke: median %.2f ms CPU, worst %.2f ms "
              "(target: under 2 ms%s)\n",
              m, worst, m < 2 ? "" : ", MISSED");
}

}  // namespace

int main() {
  drivers::RegisterAll();
  if (!ui::theme::RegisterFonts()) {
    std::fprintf(stderr, "picker bench: the fonts could not be registered\n");
    return 1;
  }
  std::string dir = std::filesystem::temp_directory_path() / ("bexlune-picker-bench-" + std::to_string(getpid()));
  std::printf("picker_bench\n");
  connectFigure(dir + "/connect");
  frameFigure(dir + "/frames");
  std::filesystem::remove_all(dir);
  return 0;
}
