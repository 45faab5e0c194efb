/*
 * Checks the zidizud transport from its text helpers up to a running link. The key, command-line
 * and address tests call free functions with tables of inputs. The transport tests run a real
 * Zidizud object over FakeClient, which answers pings as the test's FakeState says and dials
 * loopback sockets. FakeState is shared between the test and every client made from its options,
 * so it is declared before the transport that uses it. Tests of background health pings wait on
 * its changed signal for a counter or a status instead of sleeping.
 */
#include "core/transport/zidizud.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>

#include "core/transport/direct.h"
#include "testing/echo_server.h"
#include "testing/signal.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace bexlune::transport {
namespace {

// Both addresses have the accepted shape, "tc" and 64 hex digits. They differ only so that a test
// can tell which of two records was picked.
const std::string kAddr = "tc" + std::string(64, 'a');
const std::string kAddr2 = "tc" + std::string(64, 'b');

TEST(ZidizudKeys, TextFormsAndDerivation) {
  // RFC 7748's test key pair.
  const std::string priv = "privkey:77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  auto pub = ZidizudPublicKey(priv);
  ASSERT_TRUE(pub) << pub.error().Message();
  EXPECT_EQ(*pub, "nodekey:8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  std::string fresh = NewZidizudKey();
  EXPECT_THAT(fresh, StartsWith("privkey:"));
  // The prefix takes 8 characters and the key 64, two hex digits for each of 32 bytes.
  EXPECT_EQ(fresh.size(), 8u + 64u);
  EXPECT_NE(fresh, NewZidizudKey());
  EXPECT_TRUE(ZidizudPublicKey(fresh));
  // Each entry breaks one rule: no text at all, too few digits, the public key's prefix, and
  // upper-case hex digits. All give the same message, which does not repeat the key text.
  for (std::string bad : std::vector<std::string>{"", "privkey:12", "nodekey:" + std::string(64, 'a'), "privkey:" + std::string(64, 'A')})
    EXPECT_EQ(ZidizudPublicKey(bad).error().Message(), "Bexlune's zidizud client key is damaged") << bad;
}

TEST(Zidizud, CommandLines) {
  // Expected parts of one parsed command. The first usable port mapping fills host, port and
  // local, and more counts the usable ones after it. With "1:2 3 4:[...]:5" the result is port 2,
  // local 1 and more 2. Unusable mappings are skipped without being counted, so "0 abc 6000:5432"
  // gives 5432 from 6000 and more 0.
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port, local, more;
  } cases[] = {
      {"$ zidizud serve " + kAddr + " 5432", true, "localhost", 5432, 0, 0},
      {"zidizud " + kAddr + " 15432:10.0.0.5:5432", true, "10.0.0.5", 5432, 15432, 0},
      {"/usr/local/bin/zidizud forward --quiet '" + kAddr + "' 1:2 3 4:[::ffff:10.1.2.3]:5", true, "localhost", 2, 1, 2},
      {"zidizud \\\n " + kAddr + " 0 abc 6000:5432", true, "localhost", 5432, 6000, 0},
      {"zidizud \\\r\n " + kAddr + " \\\r\n 70000 5:0 5:6", true, "localhost", 6, 5, 0},
      {"zidizud.exe " + kAddr + " 5432", false, "", 0, 0, 0},
      {"zidizud notanaddress 5432", false, "", 0, 0, 0},
      {"zidizud", false, "", 0, 0, 0},
      {"zidizud " + kAddr, true, "localhost", 0, 0, 0},
      {"/zidizud " + kAddr + " 5432", true, "localhost", 5432, 0, 0},
      // Brackets hold IPv6 addresses only; an IPv6 address needs them.
      {"zidizud " + kAddr + " 1:[10.0.0.5]:5432 2:fd00::1:5432 3:[fd00::1]:0", true, "localhost", 0, 0, 0},
      {"zidizud " + kAddr + " 1:[10.0.0.5]:5432 2:[fd00::1]:5433", true, "fd00::1", 5433, 2, 0},
  };
  for (const auto& c : cases) {
    auto r = ParseZidizudCommand(c.text);
    EXPECT_EQ(r.OK, c.ok) << c.text;
    // A refused command promises nothing about the other fields, so they are compared only after a
    // successful parse.
    if (!c.ok) continue;
    EXPECT_EQ(r.Addr, kAddr);
    EXPECT_EQ(r.Host, c.host) << c.text;
    EXPECT_EQ(r.Port, c.port) << c.text;
    EXPECT_EQ(r.LocalPort, c.local) << c.text;
    EXPECT_EQ(r.More, c.more) << c.text;
  }
  // In the table the mapped address stands in a later mapping and is merely counted. Here it comes
  // first, which shows that the parser hands it out as plain IPv4.
  auto mapped = ParseZidizudCommand("zidizud " + kAddr + " 1:[::ffff:10.1.2.3]:5");
  EXPECT_EQ(mapped.Host, "10.1.2.3");
  // Pairs a host with whether it means the zidizud server itself. Loopback addresses count in
  // bracketed and mapped form too, and so does an empty host. A name must end in the localhost
  // label: "db.localhost" passes, "localhost.example" does not.
  for (auto [host, server] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"localhost", true}, {"LOCALHOST", true}, {"db.localhost", true}, {"127.0.0.2", true},
           {"[::1]", true}, {"::ffff:127.0.0.1", true}, {".localhost", true},
           {"localhost.example", false}, {"10.0.0.1", false}, {"example.com", false}})
    EXPECT_EQ(ZidizudServerHost(host), server) << host;
}

TEST(Zidizud, AddressResolution) {
  std::string asked;
  std::optional<Clock::duration> limit;
  // Stands in for the DNS TXT query. It notes the name asked for and the time left, so the test
  // can check how the resolver calls it.
  auto lookup = [&](const Context& ctx, const std::string& name) -> Result<std::vector<std::string>> {
    asked = name;
    limit = ctx.Remaining();
    if (name == "broken.example") return Fail(Error("lookup broken.example: server misbehaving"));
    if (name == "none.example") return std::vector<std::string>{"v=spf1 -all"};
    // The second record is valid, yet an error is expected: the first zidizud= record decides, and
    // a later one does not rescue it.
    if (name == "bad.example") return std::vector<std::string>{"zidizud=nope", "zidizud=" + kAddr};
    // Three rules in one answer: a record without the prefix is passed over, spaces around the
    // address are trimmed, and the first match wins. That is why db.example. must give kAddr2 and
    // not kAddr.
    return std::vector<std::string>{"other", "zidizud= " + kAddr2 + " ", "zidizud=" + kAddr};
  };
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"  " + kAddr + " ", kAddr, ""},
      {"", "", "the zidizud address is missing: paste the one `zidizud serve` printed"},
      {"nodots", "", "that is not a zidizud address (tc\xE2\x80\xA6) or a DNS name holding one"},
      {"a.b/c", "", "that is not a zidizud address (tc\xE2\x80\xA6) or a DNS name holding one"},
      {kAddr + ".extra", "", "the address has something after it: paste the zidizud address alone"},
      {"db.example.", kAddr2, ""},
      {"broken.example", "", "could not read the TXT record of broken.example: lookup broken.example: server misbehaving"},
      {"none.example", "", "none.example has no zidizud= TXT record"},
      {"bad.example", "", "the zidizud= TXT record of bad.example holds no valid zidizud address"},
  };
  for (const auto& c : cases) {
    auto r = ResolveZidizudAddr(Context(), c.in, lookup);
    // An empty err marks a row that must resolve; otherwise the exact message is compared, both on
    // the error and inside the ZidizudError it carries.
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
      ASSERT_NE(As<ZidizudError>(r.error()), nullptr);
      EXPECT_EQ(As<ZidizudError>(r.error())->Msg, c.err);
    }
  }
  // A failed look-up stays reachable behind the message.
  auto broken = ResolveZidizudAddr(Context(), "broken.example", lookup);
  ASSERT_FALSE(broken);
  const ZidizudError* ze = As<ZidizudError>(broken.error());
  ASSERT_NE(ze, nullptr);
  ASSERT_TRUE(ze->Err.has_value());
  EXPECT_EQ(ze->Err->Message(), "lookup broken.example: server misbehaving");
  // Resolved once more because asked holds only the latest name, which by now is broken.example.
  ASSERT_TRUE(ResolveZidizudAddr(Context(), "db.example.", lookup));
  EXPECT_EQ(asked, "db.example.");  // looked up with its trailing dot
  ASSERT_TRUE(limit.has_value());
  EXPECT_LE(*limit, 5s);
}


// A relay client that reaches "the server" on loopback: server ports are
// loopback ports, exit-node dials go to the address itself.
struct FakeState {
  // Raised for each client made, so 1 means the first connection and 2 a reconnect. The counters
  // and switches are atomic because the test reads or flips them while health pings run in the
  // background.
  std::atomic<int> made{0};
  std::atomic<bool> pingFails{false};
  // Makes Ping throw instead of returning an error, to show that the transport turns an exception
  // into a failed Start.
  std::atomic<bool> pingThrows{false};
  std::atomic<bool> discoFails{false};
  std::atomic<int> discos{0};
  std::atomic<bool> direct{false};  // health pings find a direct path
  ZidizudClientConfig cfg;          // what the last client was made with
  std::optional<Clock::duration> pathLimit;  // the connect-time disco's time limit
  std::string exitDialed;
  // Copied from the client's configuration. Without a key PublicKey returns an empty string, and
  // messages that would name the client key leave it out.
  std::optional<std::array<uint8_t, 32>> key;
  std::optional<Error> pingErr;  // the connect ping's failure
  // Outcomes of health pings (true: answered), taken in order; an empty
  // script answers. left is the script's length when a client is made.
  std::mutex mu;
  // Guarded by mu, like left. Each health ping that reaches the script takes one entry from the
  // front.
  std::deque<bool> script;
  std::vector<size_t> left;
  testing::Signal changed;  // a client made, a discovery ping begun, a status
};

// One instance serves one connection. What it answers lives in FakeState and carries over a
// reconnect, while probes_ starts at zero again, so each new client has its own connect-time
// discovery ping.
class FakeClient : public ZidizudRelayClient {
 public:
  explicit FakeClient(FakeState& s) : s_(s) {}
  Result<Duration> Ping(const Context&) override {
    // The checks run in a fixed order: a throw wins over pingFails, which wins over pingErr. The
    // 12 ms of a good answer is the figure the Describe tests look for.
    if (s_.pingThrows) throw std::runtime_error("bad DERP map");
    if (s_.pingFails) return Fail(Error("ping: timeout waiting for pong"));
    if (s_.pingErr) return Fail(*s_.pingErr);
    return Duration(12ms);
  }
  Result<std::optional<ZidizudDisco>> DiscoPing(const Context& ctx) override {
    // Counted before the outcome is decided, so a higher count says that a ping has begun, not
    // that its answer has been used.
    s_.changed.Change([&] { s_.discos++; });
    // Returns before probes_ and the script are touched. A ping failed this way takes no script
    // entry and does not count as the client's first.
    if (s_.discoFails) return Fail(Error("disco: no path"));
    // A client's first discovery ping finds the path at connect time.
    if (probes_ == 0) s_.pathLimit = ctx.Remaining();
    if (probes_++ > 0) {
      std::lock_guard lk(s_.mu);
      // The entry is removed whether it says answered or missed, so the script's length tells how
      // many health pings have consumed it.
      if (!s_.script.empty()) {
        bool ok = s_.script.front();
        s_.script.pop_front();
        if (!ok) return Fail(Error("disco: no answer"));
      }
    }
    // The third value is the direct endpoint. Filled, it makes the description say "direct";
    // empty, it makes it say "relayed through fra". The 0.004 is in seconds and comes back as a
    // Status RTT of 4 ms.
    if (s_.direct) return std::optional<ZidizudDisco>(ZidizudDisco{"", 0.004, "192.0.2.7:41641", "fra"});
    return std::optional<ZidizudDisco>(ZidizudDisco{"", 0.004, "", "fra"});
  }
  Result<Conn> DialServerPort(const Context& ctx, int port) override {
    return DialNet(ctx, "tcp", fmt::format("127.0.0.1:{}", port), 5s, 0s);
  }
  // The exit node's network is this machine's loopback: the port is kept.
  Result<Conn> DialExitNode(const Context& ctx, const std::string& address) override {
    // Noted before dialling, so the test can compare the address the transport passed on, although
    // the connection goes elsewhere.
    s_.exitDialed = address;
    // Searching from the right finds the colon before the port even when the host has colons of
    // its own. An address ending in ":5432" is dialled as port 5432 on loopback.
    return DialNet(ctx, "tcp", "127.0.0.1" + address.substr(address.rfind(':')), 5s, 0s);
  }
  std::string PublicKey() const override {
    // A fixed text, not derived from the private key, so expected messages can be written out in
    // full.
    return s_.key ? "nodekey:" + std::string(64, 'c') : "";
  }
  bexlune::Status Close() override { return Ok(); }

 private:
  // A reference, so the state has to outlive every client, including those the transport makes
  // when it reconnects.
  FakeState& s_;
  int probes_ = 0;
};

// A minimal PostgreSQL profile that selects the zidizud transport. Tests that need more, such as a
// DERP map URL, change the copy before they build the transport.
conn::Profile ZProfile(std::string addr) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Engine = conn::EnginePostgres;
  p.Host = "localhost";
  p.Port = 5432;
  p.Transport.Kind = conn::TransportKind("zidizud");
  p.ZidizudAddr = Secret(std::move(addr));
  return p;
}

// Options whose factory makes FakeClients. The factory keeps a reference to s, so s must outlive
// the options and any transport built from them.
ZidizudOptions FakeOptions(FakeState& s) {
  ZidizudOptions o;
  o.NewClient = [&s](const ZidizudClientConfig& cfg) -> Result<std::unique_ptr<ZidizudRelayClient>> {
    s.key = cfg.PrivateKey;
    s.cfg = cfg;
    {
      std::lock_guard lk(s.mu);
      // Stored before made is raised. A test that has waited for the second client therefore finds
      // the second length already here.
      s.left.push_back(s.script.size());
    }
    s.changed.Change([&] { s.made++; });
    return std::unique_ptr<ZidizudRelayClient>(new FakeClient(s));
  };
  // Short intervals keep the reconnect tests quick: three missed pings take roughly a tenth of a
  // second, and the pause before a new attempt stays between 10 and 20 ms.
  o.HealthEvery = 30ms;
  o.BackoffMin = 10ms;
  o.BackoffMax = 20ms;
  return o;
}

// Sends msg and reads until as many bytes have come back. If the peer closes or the read fails
// early, the shorter text is returned and the caller's comparison fails.
std::string RoundTrip(Conn& c, std::string_view msg) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end the
  // whole test program.
  send(c.fd(), msg.data(), msg.size(), MSG_NOSIGNAL);
  std::string out(msg.size(), '\0');
  size_t got = 0;
  while (got < out.size()) {
    // TCP may deliver the echo in pieces, so each read continues after the bytes already received.
    ssize_t n = recv(c.fd(), out.data() + got, out.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST(ZidizudTransport, StartDialDescribeAndRefusals) {
  testing::EchoServer echo;
  FakeState s;
  auto o = FakeOptions(s);
  o.ClientKey = Secret(NewZidizudKey());
  auto p = ZProfile(kAddr);
  // The blanks around the URL are deliberate; the client's configuration must receive it trimmed.
  p.Transport.Zidizud.DERPMapURL = "  https://derp.example/map.json ";
  Zidizud z(p, o);
  EXPECT_EQ(z.DialContext(Context(), "tcp", "localhost:1").error().Message(), "transport: not started");
  EXPECT_EQ(z.Describe(), "");
  ASSERT_TRUE(z.Start(Context()));
  ASSERT_TRUE(z.Start(Context()));  // already up: nothing more happens
  EXPECT_EQ(s.made.load(), 1);
  EXPECT_EQ(s.cfg.Addr, kAddr);
  EXPECT_EQ(s.cfg.DERPMapURL, "https://derp.example/map.json");
  // Set by the client's first discovery ping, which must run under a limit of at most 3 s so that
  // a slow path search cannot hold up Start.
  ASSERT_TRUE(s.pathLimit.has_value());
  EXPECT_LE(*s.pathLimit, 3s);
  EXPECT_EQ(z.Status().State, State::Up);
  EXPECT_EQ(z.Status().Kind.String(), "zidizud");
  EXPECT_TRUE(s.key.has_value());
  // Joins three sources: the connect ping's time, the region from the discovery ping, and the
  // client's public key cut to its first 12 digits.
  EXPECT_EQ(z.Describe(), "server answered in 12 ms \xC2\xB7 relayed through fra \xC2\xB7 client nodekey:cccccccccccc\xE2\x80\xA6");

  for (std::string host : {"localhost", "[::1]", "db.localhost"}) {
    auto c = z.DialContext(Context(), "tcp", fmt::format("{}:{}", host, echo.Port()));
    ASSERT_TRUE(c) << host << ": " << c.error().Message();
    EXPECT_EQ(RoundTrip(*c, "ping"), "ping");
  }
  // Any other IP goes through the server as an exit node, plain IPv4 for a
  // mapped address.
  auto exit = z.DialContext(Context(), "tcp", fmt::format("[::ffff:10.1.2.3]:{}", echo.Port()));
  ASSERT_TRUE(exit) << exit.error().Message();
  EXPECT_EQ(s.exitDialed, fmt::format("10.1.2.3:{}", echo.Port()));
  // Remote keeps the address as the caller wrote it, although the exit node was asked for the
  // plain IPv4 form.
  EXPECT_EQ(exit->Remote(), fmt::format("[::ffff:10.1.2.3]:{}", echo.Port()));
  EXPECT_EQ(RoundTrip(*exit, "exit"), "exit");
  EXPECT_EQ(z.DialContext(Context(), "tcp", "db.example:5432").error().Message(),
            "through zidizud the host must be localhost or an IP address the server reaches as an exit node; "
            "\"db.example\" is a name, and zidizud resolves none");
  EXPECT_EQ(z.DialContext(Context(), "tcp", "localhost:0").error().Message(), "zidizud: bad port \"0\"");
  EXPECT_EQ(z.DialContext(Context(), "tcp", "localhost:70000").error().Message(), "zidizud: bad port \"70000\"");
  // Nothing is expected to listen on port 1, so the dial fails. What follows the hint comes from
  // the system, hence only the start of the message is compared.
  auto unreached = z.DialContext(Context(), "tcp", "10.1.2.3:1");
  ASSERT_FALSE(unreached);
  EXPECT_THAT(unreached.error().Message(),
              StartsWith("the zidizud server did not reach 10.1.2.3:1 (is it run as `zidizud serve exit-node`?): "));
  auto refused = z.DialContext(Context(), "tcp", "localhost:1");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(),
              StartsWith("the zidizud server did not take port 1 (does `zidizud serve` serve it?): "));
  // Health pings keep the path and the round trip current.
  // The health pings run one after another: a ping begun after the change
  // finds the direct path, and once the next one has begun its answer is in.
  s.direct = true;
  // Read after direct is set. In the opposite order a ping could begin between the two lines,
  // still see the relayed path, and be the one whose answer is waited for. If 7 pings had begun,
  // the eighth sees the direct path and the start of the ninth shows that its answer is in.
  int before = s.discos.load();
  ASSERT_TRUE(s.changed.Until([&] { return s.discos.load() >= before + 2; }));
  EXPECT_EQ(z.Describe(), "server answered in 12 ms \xC2\xB7 direct \xC2\xB7 client nodekey:cccccccccccc\xE2\x80\xA6");
  EXPECT_EQ(z.Status().RTT, Duration(4ms));
  ASSERT_TRUE(z.Close());
  // A closed transport reports a different error from one never started, so a caller can tell the
  // two apart.
  EXPECT_EQ(z.DialContext(Context(), "tcp", "localhost:1").error().Message(), "transport: closed");
  EXPECT_EQ(z.Describe(), "");

  // No path found at connect time: the description leaves it out.
  FakeState t;
  t.discoFails = true;
  auto qo = FakeOptions(t);
  // The same client key is reused, so the path is the only part that can be absent from the
  // description.
  qo.ClientKey = o.ClientKey;
  Zidizud quiet(ZProfile(kAddr), qo);
  ASSERT_TRUE(quiet.Start(Context()));
  EXPECT_EQ(quiet.Describe(), "server answered in 12 ms \xC2\xB7 client nodekey:cccccccccccc\xE2\x80\xA6");
  (void)quiet.Close();  // clean-up: a failed close does not change what the test checked
}

TEST(ZidizudTransport, PingFailuresAndDamagedKey) {
  FakeState s;
  s.pingFails = true;
  auto o = FakeOptions(s);
  // With a key present, the failure message also names the client's public key for a server that
  // uses --allow.
  o.ClientKey = Secret(NewZidizudKey());
  Zidizud z(ZProfile(kAddr), o);
  auto st = z.Start(Context());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "the zidizud server did not answer through its relay. Check that `zidizud serve` still runs and that "
            "the address is its current one; if the server uses --allow, it must allow nodekey:" +
                std::string(64, 'c'));
  EXPECT_EQ(z.Status().State, State::Failed);

  FakeState t;
  t.pingThrows = true;
  Zidizud z2(ZProfile(kAddr), FakeOptions(t));
  EXPECT_EQ(z2.Start(Context()).error().Message(), "zidizud could not start (is the DERP map valid?): bad DERP map");

  FakeState u;
  auto bad = FakeOptions(u);
  bad.ClientKey = Secret("privkey:broken");
  Zidizud z3(ZProfile(kAddr), bad);
  EXPECT_EQ(z3.Start(Context()).error().Message(), "Bexlune's zidizud client key is damaged");
  // The key is checked before any client is made, so a damaged one causes no relay traffic.
  EXPECT_EQ(u.made.load(), 0);

  // Without a relay client of its own, the build says so.
  Zidizud z4(ZProfile(kAddr), ZidizudOptions{});
  EXPECT_THAT(z4.Start(Context()).error().Message(), HasSubstr("has no zidizud relay client"));
}

TEST(ZidizudTransport, MissedHealthPingsReconnect) {
  FakeState s;
  // Declared before the transport, which may report to them until it is gone.
  std::mutex mu;
  std::vector<std::string> details;
  Zidizud z(ZProfile(kAddr), FakeOptions(s));
  z.Watch([&](const TransportStatus& st) {
    {
      std::lock_guard lk(mu);
      details.push_back(StateText(st.State) + ": " + st.Detail);
    }
    // Wakes the wait on z.Status(), which is not part of FakeState and so does not signal by
    // itself.
    s.changed.Notify();
  });
  ASSERT_TRUE(z.Start(Context()));
  EXPECT_EQ(s.made.load(), 1);
  s.discoFails = true;
  // Three misses in a row: the link is lost and a new client is made.
  ASSERT_TRUE(s.changed.Until([&] { return s.made.load() >= 2; }));
  // While the switch is set, a new client misses its health pings too and would be lost again.
  // Clearing it lets the link stay up.
  s.discoFails = false;
  EXPECT_TRUE(s.changed.Until([&] { return z.Status().State == State::Up; }));
  // At least 2 and not exactly 2, since another reconnect may have happened before the switch was
  // cleared.
  EXPECT_GE(z.Status().Generation, 2u);
  std::lock_guard lk(mu);
  bool sawLost = false;
  for (const auto& d : details) sawLost = sawLost || d.find("Connection lost") != std::string::npos;
  EXPECT_TRUE(sawLost);
  (void)z.Close();  // clean-up: a failed close does not change what the test checked
}

TEST(ZidizudTransport, ConnectPingErrors) {
  const std::string relay =
      "the zidizud server did not answer through its relay. Check that `zidizud serve` still runs and that the "
      "address is its current one";
  // Maps a connect ping's failure to what Start reports. A cancelled call passes through unchanged
  // and is no ZidizudError. Timeouts, whether typed or known only by their text, become the relay
  // advice. Any other error keeps its own message.
  struct Case {
    std::optional<Error> err;
    bool throws;
    std::string want;
    bool zidizudError;
  } cases[] = {
      {ErrCanceled, false, ErrCanceled.Message(), false},
      {ErrDeadlineExceeded, false, relay, true},
      {Error("read: deadline passed"), false, relay, true},
      {Error("i/o timeout"), false, relay, true},
      {Error("server refused the client"), false, "server refused the client", true},
      {std::nullopt, true, "zidizud could not start (is the DERP map valid?): bad DERP map", true},
  };
  for (const auto& c : cases) {
    FakeState s;
    s.pingErr = c.err;
    s.pingThrows = c.throws;
    Zidizud z(ZProfile(kAddr), FakeOptions(s));  // no client key: no --allow hint
    auto st = z.Start(Context());
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(As<ZidizudError>(st.error()) != nullptr, c.zidizudError) << c.want;
    if (c.err) {
      // Even where the message is replaced by advice, the original error must remain reachable for
      // callers that test for it.
      EXPECT_TRUE(Is(st.error(), *c.err)) << c.want;
    }
    EXPECT_EQ(z.Status().State, State::Failed);
  }
}

TEST(ZidizudTransport, AGoodHealthPingResetsTheMissCount) {
  FakeState s;
  // The miss count runs 1, 2, 0, 1, 2, 3, so the link is lost at the sixth entry. Without the
  // reset, the fourth entry would be the third miss and the new client would find 2 entries left.
  s.script = {false, false, true, false, false, false};
  Zidizud z(ZProfile(kAddr), FakeOptions(s));
  ASSERT_TRUE(z.Start(Context()));
  ASSERT_TRUE(s.changed.Until([&] { return s.made.load() >= 2; }));
  ASSERT_EQ(s.made.load(), 2);
  // The link was declared lost only at the third miss in a row, after the
  // whole script ran.
  std::lock_guard lk(s.mu);
  // Six entries were waiting when the first client was made and none at the second.
  EXPECT_EQ(s.left, (std::vector<size_t>{6, 0}));
  (void)z.Close();  // clean-up: a failed close does not change what the test checked
}

}  // namespace
}  // namespace bexlune::transport
