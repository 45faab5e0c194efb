#pragma once
// Figures of the connection picker's model, part of app_bench:
//   - Connect to PostgreSQL, directly and through one SSH hop, from the
//     call to the completion on the UI thread, secret look-ups included
//     (an in-memory credential store), beside Connection::ConnectWith
//     given a profile whose secrets are filled in (the floor)
//                                              (target: within 10 ms of the floor)
//   - Import of an 8 MiB connections file        (target < 1 s, never on the UI thread)
// The connects need the test servers (scripts/test-servers); without them
// they are skipped with a note.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/hub/connection.h"
#include "core/querylog/writer.h"
#include "app/picker/picker.h"
#include "app/hub/secrets.h"
#include "core/conn/file.h"
#include "store/store.h"

namespace picker_bench {

using namespace bexlune;
using namespace bexlune::app;
using BenchClock = std::chrono::steady_clock;

inline std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

inline double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Bench {
  std::string dir;
  QueuePoster win;
  std::unique_ptr<App> app;
  std::shared_ptr<MemorySecrets> keyring = std::make_shared<MemorySecrets>();

  explicit Bench(std::string d) : dir(std::move(d)) {
    std::filesystem::create_directories(dir);
    auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
    if (!st) {
      std::fprintf(stderr, "picker bench: %s\n", st.error().Message().c_str());
      std::exit(1);
    }
    app = std::make_unique<App>(*st, std::make_shared<Secrets>(keyring), win);
  }
  ~Bench() {
    (void)app->Close(Context::Background());
    win.Stop();
    std::filesystem::remove_all(dir);
  }
};

// The test servers' PostgreSQL without TLS, as typed into the form.
inline Form pgForm(std::string name) {
  Form f = NewForm();
  f.Name = std::move(name);
  f.Host = env("BEXLUNE_TEST_PG_HOST");
  f.Port = env("BEXLUNE_TEST_PG_PLAIN_PORT");
  f.User = env("BEXLUNE_TEST_PG_USER");
  f.Database = env("BEXLUNE_TEST_PG_DATABASE");
  f.Password = env("BEXLUNE_TEST_PG_PASSWORD");
  f.TLSMode = "disable";
  return f;
}

// One picker Connect of the saved form, timed from the call to the
// connection's hand-over; the connection is closed outside the timing.
inline std::optional<double> pickerConnect(Bench& b) {
  std::shared_ptr<Connection> got;
  auto t0 = BenchClock::now();
  b.app->Picker().Connect(Context::Background(), [&](std::shared_ptr<Connection> c) { got = std::move(c); });
  b.win.RunUntil([&] { return b.app->Picker().Busy().empty(); });
  double took = ms(BenchClock::now() - t0);
  if (!got) {
    std::fprintf(stderr, "picker bench: %s\n", b.app->Picker().Notice.c_str());
    return std::nullopt;
  }
  (void)got->Close();
  return took;
}

inline std::optional<double> floorConnect(Bench& b, const conn::Profile& p, const transport::Options& o) {
  ConnectOptions co;
  co.TransportOptions = o;
  auto t0 = BenchClock::now();
  auto c = Connection::ConnectWith(Context::Background(), b.app->Log(), p, co);
  double took = ms(BenchClock::now() - t0);
  if (!c) {
    std::fprintf(stderr, "picker bench: %s\n", c.error().Message().c_str());
    return std::nullopt;
  }
  (void)(*c)->Close();
  return took;
}

inline void connectFigures(const std::string& dir, int rounds, bool ssh) {
  Bench b(dir);
  Picker& pk = b.app->Picker();
  Form f = pgForm(ssh ? "pg over ssh" : "pg");
  if (ssh) {
    f.Transport = "ssh";
    f.SSHHost = env("BEXLUNE_TEST_SSH_HOST");
    f.SSHPort = env("BEXLUNE_TEST_SSH1_PORT");
    f.SSHUser = env("BEXLUNE_TEST_SSH_USER");
    f.SSHAuth = "key";
    f.SSHKeyFile = env("BEXLUNE_TEST_SSH_KEY");
    pk.TransportOptions.SSH.ConfigFiles = std::vector<std::string>{};
    pk.TransportOptions.SSH.KnownHosts = std::vector<std::string>{env("BEXLUNE_TEST_SSH_KNOWN_HOSTS")};
    pk.TransportOptions.SSH.AgentSocket = dir + "/no-agent";
    pk.TransportOptions.SSH.Home = dir;
  }
  pk.Form = f;
  pk.Save(Context::Background());
  b.win.RunUntil([&] { return pk.Busy().empty(); });
  if (pk.Error) {
    std::fprintf(stderr, "picker bench: %s\n", pk.Notice.c_str());
    return;
  }
  conn::Profile p = *pk.Form.Profile();
  p.Password = Secret(f.Password);
  transport::Options o = pk.transportOptions();
  std::vector<double> floor, picker, diff;
  // Warm both roads once, then alternate so that drift hits both alike.
  (void)floorConnect(b, p, o);
  (void)pickerConnect(b);
  for (int i = 0; i < rounds; ++i) {
    auto a = floorConnect(b, p, o);
    auto c = pickerConnect(b);
    if (!a || !c) return;
    floor.push_back(*a);
    picker.push_back(*c);
    diff.push_back(*c - *a);
  }
  // The median of the paired differences: a shared machine's drift hits
  // both connects of a pair alike.
  double fl = medianOf(floor), pi = medianOf(picker), d = medianOf(diff);
  const char* what = ssh ? "through one SSH hop" : "direct";
  std::printf("connect to PostgreSQL %-20s floor (ConnectWith) %7.2f ms  picker Connect %7.2f ms  "
              "paired difference %+.2f ms  %s\n",
              what, fl, pi, d, d <= 10 ? "target: within 10 ms" : "MISSED: target within 10 ms");
}

inline void importFigures(const std::string& dir, int rounds) {
  // A connections file of just under 8 MiB.
  auto profile = [](int i) {
    conn::Profile p;
    p.Name = "Shop replica " + std::to_string(i);
    p.Folder = "Folder " + std::to_string(i % 40);
    p.Env = conn::EnvStaging;
    p.Engine = conn::EnginePostgres;
    p.Host = "db-" + std::to_string(i) + ".internal.example.com";
    p.Port = 5432;
    p.User = "app";
    p.Database = "shop";
    p.TLS.Mode = conn::TLSVerifyFull;
    p.Transport.Kind = conn::TransportSSH;
    p.Transport.SSH = {"bastion.example.com", 22, "ops", conn::SSHAuthKey, "~/.ssh/id_ed25519", "jump1"};
    return p;
  };
  auto now = std::chrono::system_clock::now();
  std::vector<conn::Profile> ps{profile(100000)};
  size_t one = conn::ExportJSON(ps, now)->size();
  ps.push_back(profile(100001));
  size_t per = conn::ExportJSON(ps, now)->size() - one;
  ps.clear();
  for (size_t i = 0; i < (conn::MaxConnectionsFileSize - one) / per + 1; ++i) ps.push_back(profile(100000 + static_cast<int>(i)));
  std::string bytes = *conn::ExportJSON(ps, now);
  while (bytes.size() > conn::MaxConnectionsFileSize) {
    ps.resize(ps.size() - 50);
    bytes = *conn::ExportJSON(ps, now);
  }
  std::filesystem::create_directories(dir);
  std::string path = dir + "/connections.json";
  {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  std::vector<double> whole, call;
  for (int r = 0; r < rounds; ++r) {
    Bench b(dir + "/round" + std::to_string(r));
    Picker& pk = b.app->Picker();
    auto t0 = BenchClock::now();
    pk.Import(Context::Background(), path);
    call.push_back(ms(BenchClock::now() - t0));
    b.win.RunUntil([&] { return !pk.Notice.empty(); });
    whole.push_back(ms(BenchClock::now() - t0));
    if (pk.Error) {
      std::fprintf(stderr, "picker bench: %s\n", pk.Notice.c_str());
      return;
    }
  }
  double w = medianOf(whole);
  std::printf("import of a %.2f MiB connections file (%zu profiles)  %8.1f ms  %s · on the UI thread %.3f ms\n",
              static_cast<double>(bytes.size()) / (1 << 20), ps.size(), w,
              w < 1000 ? "target < 1 s" : "MISSED: target < 1 s", medianOf(call));
  std::filesystem::remove(path);
}

inline void Run(const std::string& dir, int rounds) {
  rounds = std::max(5, std::min(rounds, 20));
  if (env("BEXLUNE_TEST_PG_HOST").empty()) {
    std::printf("picker connects: skipped (the test servers are not running)\n");
  } else {
    connectFigures(dir + "/direct", rounds, false);
    if (env("BEXLUNE_TEST_SSH_HOST").empty()) std::printf("picker connect through SSH: skipped (no sshd)\n");
    else connectFigures(dir + "/ssh", rounds, true);
  }
  importFigures(dir + "/import", 3);
}

}  // namespace picker_bench
