/*
 * Checks the text helpers, the choice of transport in NewWith, and the life of a Direct from its
 * first status to its use after Close. The Direct tests open real sockets on the loopback address
 * and in the temporary directory, with EchoServer as the far end. Exact error texts are compared
 * in many places, so a change of wording in the transports shows up here.
 */
#include "core/transport/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/transport/direct.h"

#include "testing/echo_server.h"

namespace bexlune::transport {
namespace {

TEST(Transport, StateText) {
  EXPECT_EQ(StateText(State::Down), "down");
  EXPECT_EQ(StateText(State::Starting), "starting");
  EXPECT_EQ(StateText(State::Up), "up");
  EXPECT_EQ(StateText(State::Failed), "failed");
  // The enum has a fixed underlying type, int, so casting 7 to it is well defined although no
  // enumerator has that value.
  EXPECT_EQ(StateText(static_cast<State>(7)), "State(7)");
}

// The cases sit on both sides of each limit: 120 bytes pass unchanged and 121 are cut. The last
// input has 118 + 1 + 2 + 4 = 125 bytes; its "e" is byte 119, so the cut falls exactly after it.
TEST(Transport, ShortError) {
  const std::string a118(118, 'a');
  struct {
    std::string in, want;
  } cases[] = {
      {"dial failed. Check the host", "dial failed"},
      {". starts with a stop", ". starts with a stop"},
      {"no stop.here", "no stop.here"},
      {std::string(120, 'x'), std::string(120, 'x')},
      {std::string(121, 'x'), std::string(119, 'x') + "…"},
      // "é" (2 bytes) straddles byte 119: the cut falls before it.
      {a118 + "é" + "tail", a118 + "…"},
      {a118 + "e" + "é" + "tail", a118 + "e…"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortError(Error(c.in)), c.want) << c.in;
}

// The transport's sub-records keep their defaults. The refusals in PicksTheRoad need this: "ssh"
// and "cloudflare" fail there because no host was filled in.
conn::Profile profile(const char* engine, const char* kind) {
  conn::Profile p;
  p.Engine = engine;
  p.Host = "db";
  p.Port = 5432;
  p.User = "u";
  p.TLS.Mode = conn::TLSPrefer;
  p.Transport.Kind = kind;
  return p;
}

TEST(NewWith, PicksTheRoad) {
  // SQLite never dials: a direct transport whatever the kind, SSH settings
  // unchecked.
  auto t = NewWith(profile("sqlite", "ssh"), {});
  ASSERT_TRUE(t) << t.error().Message();
  // NewWith returns a pointer to the base class, so the cast is what shows which transport was
  // made.
  EXPECT_NE(dynamic_cast<Direct*>(t->get()), nullptr);
  t = NewWith(profile("postgres", "direct"), {});
  ASSERT_TRUE(t);
  EXPECT_NE(dynamic_cast<Direct*>(t->get()), nullptr);
  EXPECT_EQ((*t)->Status().Kind, conn::TransportDirect);

  struct {
    const char* kind;
    const char* want;
  } refusals[] = {
      {"", "transport: unknown kind \"\""},
      {"vpn", "transport: unknown kind \"vpn\""},
      {"ssh", "SSH host is required"},
      {"cloudflare", "the Cloudflare Access hostname is required"},
  };
  for (const auto& c : refusals) {
    auto r = NewWith(profile("postgres", c.kind), {});
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // Only the URL's scheme is bad here, and the expected text has no "transport:" prefix: the
  // validation error must arrive unchanged.
  auto z = profile("mysql", "zidizud");
  z.Transport.Zidizud.DERPMapURL = "ftp://x";
  auto r = NewWith(z, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "DERP map URL \"ftp://x\" is not an http(s) URL");
}

using bexlune::testing::EchoServer;

// Sends msg and collects the echo. A stream may deliver it in pieces, hence the loop; an end of
// stream or an error leaves it early, and the short result then fails the caller's comparison.
std::string exchange(int fd, const std::string& msg) {
  EXPECT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  std::string got;
  char buf[256];
  while (got.size() < msg.size()) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// One Direct goes through its whole life, so the order of the steps matters: each block relies on
// the state left by the one before.
TEST(Direct, StatusSequenceAndDials) {
  Direct d;
  auto s = d.Status();
  EXPECT_EQ(s.Kind, conn::TransportDirect);
  EXPECT_EQ(s.State, State::Down);
  // Nothing has to listen on port 1, since the dial is refused for the missing Start.
  auto c = d.DialContext({}, "tcp", "127.0.0.1:1");
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrNotStarted));

  ASSERT_TRUE(d.Start({}));
  EXPECT_EQ(d.Status().State, State::Up);

  EchoServer tcp;
  c = d.DialContext({}, "tcp", tcp.Addr());
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(exchange(c->fd(), "ping"), "ping");
  s = d.Status();
  EXPECT_EQ(s.State, State::Up);
  EXPECT_GT(s.RTT, Duration::zero());
  EXPECT_EQ(s.Detail, "");
  EXPECT_FALSE(s.Err);
  // A Direct does not count its Start or its dials as connects: the number is still 0 after both.
  EXPECT_EQ(s.Generation, 0u);

  // A name goes through the resolver; "localhost" may give ::1 first, where
  // nothing listens, and the dial moves on to 127.0.0.1.
  EchoServer byName;
  auto n = d.DialContext({}, "tcp", "localhost:" + byName.Addr().substr(byName.Addr().rfind(':') + 1));
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(exchange(n->fd(), "by name"), "by name");

  // The process id keeps test processes that run at the same time from sharing a socket path.
  std::string path = ::testing::TempDir() + "direct-" + std::to_string(getpid()) + ".sock";
  EchoServer unixServer(path);
  auto u = d.DialContext({}, "unix", path);
  ASSERT_TRUE(u) << u.error().Message();
  EXPECT_EQ(exchange(u->fd(), "over unix"), "over unix");

  ASSERT_TRUE(d.Close());
  EXPECT_EQ(d.Status().State, State::Down);
  // A connection dialled before Close stays open.
  EXPECT_EQ(exchange(c->fd(), "still"), "still");
  // Close is final: a later Start fails too, instead of bringing the transport back up.
  auto again = d.Start({});
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrClosed));
  auto late = d.DialContext({}, "tcp", tcp.Addr());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "transport: closed");
  unlink(path.c_str());
}

TEST(Direct, DialFailures) {
  Direct d;
  ASSERT_TRUE(d.Start({}));
  // A port nobody listens on: bind one and close it again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the zeroed struct, so bind picks a free one and getsockname reads back
  // which.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  auto c = d.DialContext({}, "tcp", addr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "dial tcp " + addr + ": connect: Connection refused");

  c = d.DialContext({}, "unix", "/nonexistent/dir/x.sock");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "dial unix /nonexistent/dir/x.sock: connect: No such file or directory");

  // Without a port the address is refused before any lookup, so the message names no resolver
  // error.
  c = d.DialContext({}, "tcp", "db");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "dial tcp: address db: missing port in address");

  // The .invalid domain is reserved and never resolves. The resolver's own wording differs between
  // systems, so only the start of the message is compared.
  c = d.DialContext({}, "tcp", "no-such-host.invalid:5432");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Message().starts_with("dial tcp: lookup no-such-host.invalid: ")) << c.error().Message();

  // The address refuses connections, as shown above, yet the error must be the cancellation,
  // because the context ended before the dial.
  auto [ctx, cancel] = WithCancel(Context{});
  cancel();
  c = d.DialContext(ctx, "tcp", addr);
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrCanceled));
}

}  // namespace
}  // namespace bexlune::transport
