// The connection test's steps against the test servers' MariaDB and a fake
// that answers with an error packet.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/driver/mysql/mysql.h"
#include "core/transport/direct.h"
#include "testing/servers.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace bexlune::driver::mysql {
namespace {

// Dials its fixed target whatever address is asked for, so a profile can name one host and reach
// another.
class Redirect : public transport::Dialer {
 public:
  explicit Redirect(std::string target) : target_(std::move(target)) {}
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view n, std::string_view) override {
    return transport::DialNet(ctx, n, target_, 10s, 0s);
  }

 private:
  std::string target_;
};

struct Step {
  std::string kind, label, detail;
  HopState state;
};

// Collects the steps in the order they are reported. The time taken is left out, as it differs
// from run to run; out is for tests that also look at the status.
std::vector<Step> RunProbe(const conn::Profile& p, transport::Dialer& d, Status* out = nullptr) {
  std::vector<Step> steps;
  auto st = New(p.Engine)->Probe(Context(), p, d, [&](const Hop& h) {
    steps.push_back({String(h.Kind), h.Label, h.Detail, h.State});
  });
  if (out) *out = st;
  return steps;
}

// A directly reached MariaDB profile with no user, password or database; tests add what they need.
conn::Profile Profile(std::string host, int64_t port, std::string mode) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Name = "probe";
  p.Engine = conn::EngineMariaDB;
  p.Host = std::move(host);
  p.Port = port;
  p.TLS.Mode = std::move(mode);
  p.Transport.Kind = conn::TransportDirect;
  return p;
}

// Each block takes one mode through the probe and checks how many steps come out, since a failure
// must end the list.
TEST(MySQLProbe, StepsAgainstMariaDB) {
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  BEXLUNE_REQUIRE_SERVER(TLS);
  const auto mariaServer = ::bexlune::testing::Servers().MariaDB;
  const auto tlsFiles = ::bexlune::testing::Servers().TLS;
  const std::string host = mariaServer.Host;
  const std::string user = mariaServer.User;
  const std::string pw = mariaServer.Password;
  const std::string db = mariaServer.Database;
  const std::string ca = tlsFiles.CA;
  auto make = [&](std::string mode, bool tlsServer) {
    // The port picks the server's behaviour: Port offers TLS, PlainPort does not.
    auto p = Profile(host, tlsServer ? mariaServer.Port : mariaServer.PlainPort, mode);
    p.User = user;
    p.Password = Secret(pw);
    p.Database = db;
    return p;
  };
  {
    // TLS is on offer but turned off: the step is skipped, not failed, and signing in still
    // follows, which makes four steps.
    auto p = make("disable", true);
    Redirect d(p.Addr());
    Status st;
    auto steps = RunProbe(p, d, &st);
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].kind, "tcp");
    EXPECT_EQ(steps[0].label, "TCP open");
    EXPECT_EQ(steps[0].detail, p.Addr());
    EXPECT_EQ(steps[1].label, "TLS (disable)");
    EXPECT_EQ(steps[1].detail, "Off (disable)");
    EXPECT_EQ(steps[1].state, HopState::Skipped);
    EXPECT_EQ(steps[2].detail, "user " + user + ", database " + db);
    EXPECT_THAT(steps[3].detail, StartsWith("MariaDB 10.11."));
  }
  {
    auto p = make("verify-full", true);
    // The certificate is checked against the profile's host, while the Redirect goes to the
    // server's real address.
    p.Host = "localhost";
    p.TLS.CAFile = ca;
    p.Database = "";
    Redirect d(fmt::format("{}:{}", host, mariaServer.Port));
    Status st;
    auto steps = RunProbe(p, d, &st);
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_THAT(steps[1].detail, MatchesRegex("TLS 1\\.[23] · certificate verified for localhost"));
    EXPECT_EQ(steps[1].state, HopState::OK);
    EXPECT_EQ(steps[2].detail, "user " + user + ", no default database");
  }
  {
    // The dial succeeds and the missing TLS is fatal, so no auth step follows.
    auto p = make("require", false);
    Redirect d(p.Addr());
    Status st;
    auto steps = RunProbe(p, d, &st);
    ASSERT_FALSE(st);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].state, HopState::OK);
    EXPECT_EQ(steps[1].state, HopState::Failed);
    EXPECT_EQ(steps[1].detail, "the server does not offer TLS, which this connection requires (use prefer or disable)");
  }
  {
    // The same server as above, but "prefer" goes on in plaintext through all four steps.
    auto p = make("prefer", false);
    Redirect d(p.Addr());
    auto steps = RunProbe(p, d);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].detail, "Server offered no TLS; plaintext connection (prefer)");
  }
  {
    // Without a CA file "require" verifies nothing, so TLS passes and the wrong password fails the
    // third step.
    auto p = make("require", true);
    p.Password = Secret("wrong");
    Redirect d(p.Addr());
    Status st;
    auto steps = RunProbe(p, d, &st);
    ASSERT_FALSE(st);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_THAT(steps[1].detail, MatchesRegex("TLS 1\\.[23] · certificate not verified \\(require\\)"));
    EXPECT_EQ(steps[2].state, HopState::Failed);
    EXPECT_THAT(steps[2].detail, MatchesRegex("ERROR: Access denied for user .* \\(1045\\)"));
    // The status is the step's text behind a prefix naming the profile's address.
    EXPECT_EQ(st.error().Message(), "mysql: connect to " + p.Addr() + ": " + steps[2].detail);
  }
  {
    // The server is up, yet the unreadable file stops the probe before any dial.
    auto p = make("verify-ca", true);
    p.TLS.CAFile = "/nonexistent/ca.pem";
    Redirect d(p.Addr());
    auto steps = RunProbe(p, d);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].detail, "Not run: the TLS files could not be loaded");
    EXPECT_EQ(steps[0].state, HopState::Skipped);
    EXPECT_THAT(steps[1].detail, StartsWith("CA file: open /nonexistent/ca.pem"));
  }
  {
    // Nothing listens: the dial fails.
    auto p = make("prefer", true);
    Redirect d("127.0.0.1:1");
    Status st;
    auto steps = RunProbe(p, d, &st);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].state, HopState::Failed);
    // The message names the profile's address, not the one the Redirect dialed.
    EXPECT_THAT(st.error().Message(), StartsWith("mysql: connect to " + p.Addr() + ": "));
  }
}

// The same refusal lands on different steps: on TLS under "prefer", on auth under "disable", where
// the TLS step has already been reported as off.
TEST(MySQLProbe, ErrorPacketInPlaceOfTheGreeting) {
  for (std::string mode : {"prefer", "disable"}) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the thread does, so the probe's connection is queued even if accept
    // has not run yet.
    listen(fd, 1);
    socklen_t len = sizeof a;
    // The port was left at 0 for the system to choose; this reads back the choice.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // 0xff marks an error, 69 04 is 0x0469 or 1129 in little-endian order, then come '#', the
    // five-character state and the message.
    std::string payload = "\xff\x69\x04#HY000Too many connections";
    // The length of 29 fits the first byte; the three zeros are the rest of the length and
    // sequence number 0.
    std::string packet = std::string(1, static_cast<char>(payload.size())) + std::string(3, '\0') + payload;
    std::jthread server([&] {
      int c = accept(fd, nullptr, nullptr);
      send(c, packet.data(), packet.size(), MSG_NOSIGNAL);
      close(c);
    });
    auto p = Profile("127.0.0.1", ntohs(a.sin_port), mode);
    p.User = "u";
    Redirect d(p.Addr());
    auto steps = RunProbe(p, d);
    // Joined before the close, because the thread still uses fd and packet.
    server.join();
    close(fd);
    SCOPED_TRACE(mode);
    if (mode == "prefer") {
      ASSERT_EQ(steps.size(), 2u);
      EXPECT_EQ(steps[1].kind, "tls");
      EXPECT_EQ(steps[1].detail, "ERROR: Too many connections (1129)");
    } else {
      ASSERT_EQ(steps.size(), 3u);
      EXPECT_EQ(steps[1].detail, "Off (disable)");
      EXPECT_EQ(steps[2].kind, "auth");
      EXPECT_EQ(steps[2].detail, "ERROR: Too many connections (1129)");
    }
  }
}

}  // namespace
}  // namespace bexlune::driver::mysql
