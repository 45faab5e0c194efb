// SSH transport latency: chain start-up for one and two hops, and the time
// of one dial plus a PostgreSQL SSLRequest round trip through the chain.
// Needs the test servers (`scripts/test-servers start` and
// `eval "$(scripts/test-servers env)"`). Prints medians in milliseconds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/transport/ssh_transport.h"

using namespace bexlune;
using namespace bexlune::transport;
using Clock = std::chrono::steady_clock;

namespace {

std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

// Keeps the fraction: 1500 microseconds come out as 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so the caller's order stays as it was. v must not be empty; an even count yields
// the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string host = env("BEXLUNE_TEST_SSH_HOST"), user = env("BEXLUNE_TEST_SSH_USER"),
              key = env("BEXLUNE_TEST_SSH_KEY"), kh = env("BEXLUNE_TEST_SSH_KNOWN_HOSTS"),
              p1 = env("BEXLUNE_TEST_SSH1_PORT"), p2 = env("BEXLUNE_TEST_SSH2_PORT"),
              pg = env("BEXLUNE_TEST_PG_PORT");
  if (host.empty() || pg.empty()) {
    std::fprintf(stderr, "start the test servers first: eval \"$(scripts/test-servers env)\"\n");
    return 1;
  }
  char tmpl[] = "/tmp/bexlune-sshbench-XXXXXX";
  // mkdtemp creates the directory and writes its final name into tmpl, which is why that is a
  // writable array and not a literal.
  std::string dir = ::mkdtemp(tmpl);
  std::string cfg = dir + "/config";
  {
    FILE* f = std::fopen(cfg.c_str(), "w");
    std::fprintf(f, "Host %s\n User %s\n IdentityFile %s\n IdentitiesOnly yes\n", host.c_str(), user.c_str(),
                 key.c_str());
    std::fclose(f);
  }
  // Configuration and home both come from the scratch directory, and the agent socket names a path
  // that is never created there, so authentication rests on the key file.
  SSHOptions o;
  o.ConfigFiles = std::vector<std::string>{cfg};
  o.KnownHosts = std::vector<std::string>{kh};
  o.AgentSocket = dir + "/none";
  o.Home = dir;
  for (int hops : {1, 2}) {
    conn::Profile p;
    p.Transport.Kind = conn::TransportSSH;
    p.Transport.SSH.Host = host;
    // One hop goes straight to the first server; two hops target the second server's port and use
    // the first as the jump.
    p.Transport.SSH.Port = std::stoi(hops == 1 ? p1 : p2);
    p.Transport.SSH.User = user;
    p.Transport.SSH.Auth = conn::SSHAuthKey;
    p.Transport.SSH.KeyFile = key;
    if (hops == 2) p.Transport.SSH.Jumps = host + ":" + p1;
    std::vector<double> starts, firstDials, dials, firstOpens, opens;
    std::string describe;
    for (int run = 0; run < 5; run++) {
      // A new transport for each run, so every Start sets up the whole chain again.
      SSH t(p, o);
      auto t0 = Clock::now();
      if (!t.Start(Context::Background())) {
        std::fprintf(stderr, "start failed: %s\n", t.Status().Detail.c_str());
        return 1;
      }
      starts.push_back(ms(Clock::now() - t0));
      describe = t.Describe();
      for (int i = 0; i < 50; i++) {
        // Both figures count from here: the open time stops once DialContext returns, the dial
        // time after the server's answer, so the second includes the first.
        auto d0 = Clock::now();
        auto c = t.DialContext(Context::Background(), "tcp", "127.0.0.1:" + pg);
        (i == 0 ? firstOpens : opens).push_back(ms(Clock::now() - d0));
        // The SSLRequest packet: its length, 8, then the request code, both big-endian. The server
        // answers with a single byte before any TLS starts, so one read completes the round trip.
        const unsigned char req[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
        char answer;
        if (!c || ::write(c->fd(), req, 8) != 8 || ::read(c->fd(), &answer, 1) != 1) {
          std::fprintf(stderr, "dial failed\n");
          return 1;
        }
        (i == 0 ? firstDials : dials).push_back(ms(Clock::now() - d0));
      }
      (void)t.Close();
    }
    // Each median of firsts covers 5 values, one per run; the later ones cover 5 x 49 = 245.
    std::printf(
        "%d hop(s): start %.1f ms, first dial+SSLRequest %.2f ms (channel open %.2f ms), later ones %.2f ms (%.2f ms)"
        "  [%s]\n",
        hops, median(starts), median(firstDials), median(firstOpens), median(dials), median(opens), describe.c_str());
  }
  std::string rm = "rm -rf " + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
