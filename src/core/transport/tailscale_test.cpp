#include "core/transport/tailscale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/override.h"
#include "testing/servers.h"
#include "testing/signal.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace bexlune::transport {
namespace {

// The three peers cover the forms a description can take: a direct address, a relay only, and
// offline without a DNS name. The version suffix and the trailing dots are there to be removed:
// "1.80.2-t1234" must read "1.80.2" in the text.
TailscaleAppStatus Status(std::string state) {
  TailscaleAppStatus st;
  st.Version = "1.80.2-t1234";
  st.BackendState = std::move(state);
  st.TailnetName = "example.com";
  st.TailscaleIPs = {"100.64.0.9"};
  st.HasSelf = true;
  st.SelfDNSName = "me.tail1234.ts.net.";
  st.SelfUserID = 7;
  st.UserLogins[7] = "ann@example.com";
  // Filled by position in the order of TailscalePeer's fields, so reordering that struct changes
  // what these peers mean.
  st.Peers = {
      {"db-host", "DB.tail1234.ts.net.", {"100.64.0.1", "fd7a::1"}, true, "192.0.2.1:41641", "fra"},
      {"cache", "cache.tail1234.ts.net.", {"100.64.0.2"}, true, "", "nyc"},
      {"old", "", {"100.64.0.3"}, false, "", ""},
  };
  return st;
}

// Covers the pure text and lookup helpers, which need neither a socket nor a node.
TEST(Tailscale, WordsNamesAndPeers) {
  for (auto [state, words] : std::vector<std::pair<std::string, std::string>>{
           {"", "still starting"}, {"NoState", "still starting"}, {"Starting", "still starting"},
           {"Stopped", "disconnected"}, {"NeedsLogin", "signed out"},
           {"NeedsMachineAuth", "waiting for an admin to approve this machine"}, {"Running", "running"}})
    EXPECT_EQ(TailscaleStateText(state), words);
  // The name is cut at the first dot, lowercased, and each run of "_" or "-" becomes one hyphen:
  // "Office_PC.corp.example" gives "office-pc", then "bexlune-office-pc". "--.example" leaves
  // nothing usable, so the bare prefix stands without a hyphen.
  for (auto [machine, name] : std::vector<std::pair<std::string, std::string>>{
           {"Office_PC", "bexlune-office-pc"}, {"Office_PC.corp.example", "bexlune-office-pc"},
           {"--.example", "bexlune"}, {"", "bexlune"}, {"a__b--c", "bexlune-a-b-c"}})
    EXPECT_EQ(NodeHostnameFrom(machine), name) << machine;
  // The machine's own name differs from run to run, so only the prefix can be checked.
  EXPECT_THAT(DefaultNodeHostname(), StartsWith("bexlune"));

  auto st = Status("Running");
  struct Case {
    std::string host, peer;
  } cases[] = {{"DB.TAIL1234.TS.NET.", "db-host"}, {"db", "db-host"}, {"[100.64.0.2]", "cache"},
               {"fd7a::1", "db-host"}, {"OLD", "old"}, {"nobody", ""},
               {"", ""}, {"[]", ""}, {".", ""}};
  // Lookup ignores case, a trailing dot and IPv6-style brackets, and accepts a full DNS name, its
  // first label, a host name or an address. "db" finds "db-host" through the label of
  // "DB.tail1234.ts.net.". "[]" and "." shrink to an empty string, which must not match the peer
  // "old" by its empty DNSName.
  for (const auto& c : cases) {
    const TailscalePeer* p = FindPeer(st, c.host);
    EXPECT_EQ(p ? p->HostName : "", c.peer) << c.host;
  }
  // The name shown comes from the peer, not from what was typed, hence the capital "DB". A filled
  // CurAddr makes it "direct"; without one the relay is named.
  EXPECT_EQ(DescribeTailnet(st, "db"), "Tailscale 1.80.2 · tailnet example.com · DB.tail1234.ts.net direct");
  EXPECT_EQ(DescribeTailnet(st, "cache"), "Tailscale 1.80.2 · tailnet example.com · cache.tail1234.ts.net relayed through nyc");
  // With no DNSName the peer's HostName is used instead, and an offline peer gets no route.
  EXPECT_EQ(DescribeTailnet(st, "100.64.0.3"), "Tailscale 1.80.2 · tailnet example.com · old offline");
  EXPECT_EQ(DescribeTailnet(st, ""), "Tailscale 1.80.2 · tailnet example.com");

  // The initialisers below go by position: Started, State, Hostname, Tailnet, User, IP, SignInURL.
  // Empty parts must vanish from the text together with their separator.
  EXPECT_EQ(NodeState{}.Text(), "Starts with the first connection through it");
  EXPECT_EQ((NodeState{true, "Running", "bexlune-pc", "", "", "", ""}).Text(), "Signed in: bexlune-pc");
  EXPECT_EQ((NodeState{true, "Running", "bexlune-pc", "example.com", "", "100.64.0.9", ""}).Text(),
            "Signed in: bexlune-pc · on example.com · 100.64.0.9");
  EXPECT_EQ((NodeState{true, "NeedsLogin", "h", "", "", "", "https://login"}).Text(),
            "Waiting for you to sign in in the browser");
  EXPECT_EQ((NodeState{true, "Stopped", "h", "", "", "", ""}).Text(), "Tailscale is disconnected");
}

// A local API on a Unix socket that answers every status request with a
// fixed document.
class FakeLocalAPI {
 public:
  // Binds and listens before the thread starts, so a client can connect as soon as the constructor
  // returns, even if accept has not run yet.
  explicit FakeLocalAPI(std::string body) : body_(std::move(body)) {
    path_ = (std::filesystem::temp_directory_path() / fmt::format("bx-ts-{}-{}.sock", getpid(), counter_++)).string();
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zero from the initialiser stays as
    // terminator.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ::unlink(path_.c_str());
    // Binding a Unix socket fails when the path already exists, which is why a leftover file is
    // unlinked first.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    thread_ = std::jthread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // The destructor's shutdown makes accept fail, and that is the only way out of this loop.
        if (c < 0) return;
        char buf[4096];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        // Keeps the request line alone, the text before the first CRLF. It is stored before the
        // answer is sent, so a client that has its answer finds its request recorded.
        if (n > 0) requests.push_back(std::string(buf, static_cast<size_t>(n)).substr(0, std::string(buf, n).find("\r\n")));
        // Chunked, as the real local API answers.
        std::string chunk = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body_.size(), body_);
        // The chunk starts with the body's length in hex, so 300 bytes are announced as "12c"; the
        // zero-length chunk ends the body. Each connection gets one answer and is then closed.
        std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk;
        // MSG_NOSIGNAL turns a client that has already hung up into a send error; otherwise
        // SIGPIPE could end the whole test process.
        send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  // Stops the accept loop, then removes the socket file. The thread is joined after this body,
  // when the members are destroyed.
  ~FakeLocalAPI() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::vector<std::string> requests;

 private:
  // Together with the process ID in the path, this keeps several servers in one process, and test
  // processes running side by side, on separate sockets.
  static inline std::atomic<int> counter_{0};
  std::string body_, path_;
  int fd_ = -1;
  // Declared last so that it is destroyed, and thereby joined, first: the loop still uses the
  // members above.
  std::jthread thread_;
};

std::string StatusJSON(const std::string& state) {
  return R"({"Version":"1.80.2-tabc","BackendState":")" + state +
         R"(","TailscaleIPs":["100.64.0.9"],"Self":{"DNSName":"me.ts.net.","UserID":7},)"
         R"("CurrentTailnet":{"Name":"example.com"},"User":{"7":{"LoginName":"ann@example.com"}},)"
         R"("Peer":{"nodekey:1":{"HostName":"localhost","DNSName":"localhost.","TailscaleIPs":["127.0.0.1"],"Online":true,"CurAddr":"","Relay":"fra"}}})";
}

// Leaves the Tailscale mode at its default, which the factory test below expects to mean the
// system transport.
conn::Profile TSProfile(std::string host, int64_t port) {
  conn::Profile p;
  p.ID = "0123456789abcdef";
  p.Engine = conn::EnginePostgres;
  p.Host = std::move(host);
  p.Port = port;
  p.Transport.Kind = conn::TransportKind("tailscale");
  return p;
}

// Runs the system transport against an app that is running, one that answers but is not ready, and
// no app at all.
TEST(TailscaleSystem, AppStatesAndDialingPostgres) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  // The socket path is a process-wide variable which every block below reassigns, so it is put
  // under an Override before the first change.
  Override keepSocket(TailscaleSocket, TailscaleSocket);
  {
    FakeLocalAPI api(StatusJSON("Running"));
    TailscaleSocket = api.Path();
    TailscaleSystem t(TSProfile("localhost", pgServer.PlainPort), {});
    ASSERT_TRUE(t.Start(Context()));
    EXPECT_EQ(t.Describe(), "Tailscale 1.80.2 · tailnet example.com · localhost relayed through fra");
    // Counted after Describe, so this also shows that describing uses what Start learned and asks
    // the app nothing more.
    ASSERT_EQ(api.requests.size(), 1u);
    EXPECT_EQ(api.requests[0], "GET /localapi/v0/status HTTP/1.1");
    EXPECT_EQ(t.Status().Kind.String(), "tailscale");
    // A PostgreSQL SSLRequest through the dial: the plain cluster says 'N'.
    auto c = t.DialContext(Context(), "tcp", "localhost:" + std::to_string(pgServer.PlainPort));
    ASSERT_TRUE(c) << c.error().Message();
    // The server answers this request with one byte before any login, so the dial is proved to
    // reach PostgreSQL without credentials.
    const unsigned char sslRequest[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    ASSERT_EQ(send(c->fd(), sslRequest, 8, MSG_NOSIGNAL), 8);
    char answer = 0;
    ASSERT_EQ(recv(c->fd(), &answer, 1, 0), 1);
    EXPECT_EQ(answer, 'N');
    (void)t.Close();  // clean-up: a failed close does not change what the test checked
  }
  {
    // An app that answers with a state other than running makes Start fail, unlike an app that
    // cannot be reached.
    FakeLocalAPI api(StatusJSON("NeedsMachineAuth"));
    TailscaleSocket = api.Path();
    TailscaleSystem t(TSProfile("db", 5432), {});
    auto st = t.Start(Context());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "Tailscale on this machine is waiting for an admin to approve this machine: connect it in the Tailscale "
              "app, or use Bexlune's own node");
    // The refusal comes from the transport itself, not from the network: after a failed Start
    // nothing is dialled.
    EXPECT_EQ(t.DialContext(Context(), "tcp", "localhost:1").error().Message(), "transport: closed");
  }
  {
    // No app on this machine: the transport dials anyway and says so.
    TailscaleSocket = "/nonexistent/tailscaled.sock";
    TailscaleSystem t(TSProfile("db.example", 5432), {});
    ASSERT_TRUE(t.Start(Context()));
    EXPECT_EQ(t.Describe(), "Tailscale app not asked: dials db.example from this machine");
    // The ".invalid" ending is reserved and never resolves, so the lookup failure is certain. The
    // transport must turn it into a hint about MagicDNS and keep the cause in brackets.
    auto bad = t.DialContext(Context(), "tcp", "no-such-host.invalid:5432");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().Message(),
                StartsWith("no-such-host.invalid is not a name this machine resolves: is Tailscale connected, with "
                           "MagicDNS on? ("));
  }
}

// The embedded node library, faked: its backend state follows `state`,
// and dials go to loopback.
struct FakeNodeState {
  // Guards the fields below against the threads that poll the node while a test changes them.
  std::mutex mu;
  std::string state = "NeedsLogin";
  // Empty means there is no sign-in page yet, which makes an interactive Up ask for one.
  std::string authURL;
  std::vector<std::string> ips;
  // Counts calls; "made" counts node objects created by the Maker, which shows whether a node was
  // reused or replaced.
  int logins = 0, logouts = 0, made = 0;
  std::string authKey;
  std::optional<Error> startErr, statusErr, loginErr;
};

// Plays both the node and its local API, so LocalClient returns the object itself. The state is
// held by reference: it must outlive the server, and it carries over when a node object is
// replaced.
class FakeServer : public TailscaleNodeServer, public TailscaleLocalAPI {
 public:
  explicit FakeServer(FakeNodeState& s, std::string host) : s_(s), host_(std::move(host)) {}
  bexlune::Status Start() override {
    std::lock_guard lk(s_.mu);
    if (s_.startErr) return Fail(*s_.startErr);
    return Ok();
  }
  TailscaleLocalAPI& LocalClient() override { return *this; }
  Result<Conn> Dial(const Context& ctx, std::string_view n, std::string_view a) override {
    return DialNet(ctx, n, a, 5s, Duration{});
  }
  std::string Hostname() const override { return host_; }
  bexlune::Status Close() override { return Ok(); }
  Result<TailscaleAppStatus> Status(const Context&, bool) override {
    std::lock_guard lk(s_.mu);
    if (s_.statusErr) return Fail(*s_.statusErr);
    TailscaleAppStatus st;
    st.BackendState = s_.state;
    st.AuthURL = s_.authURL;
    st.TailscaleIPs = s_.ips;
    st.HasSelf = true;
    st.SelfDNSName = host_ + ".tail.ts.net.";
    return st;
  }
  bexlune::Status LoginInteractive(const Context&) override {
    std::lock_guard lk(s_.mu);
    // Counted before the error check, so failed attempts count too.
    s_.logins++;
    if (s_.loginErr) return Fail(*s_.loginErr);
    // Only publishes the page. The state stays "NeedsLogin" until the test changes it, just as a
    // user still has to sign in.
    s_.authURL = "https://login.example/a1";
    return Ok();
  }
  bexlune::Status Logout(const Context&) override {
    std::lock_guard lk(s_.mu);
    s_.logouts++;
    // The sign-in URL is left as it was, which lets a test see the same page offered again after a
    // sign-out.
    s_.state = "NeedsLogin";
    return Ok();
  }

 private:
  FakeNodeState& s_;
  std::string host_;
};

// Builds a node whose Maker returns fakes. Both arguments are captured by reference and must
// outlive the node.
std::shared_ptr<TailscaleNode> MakeNode(FakeNodeState& s, std::vector<std::string>& opened) {
  auto node = std::make_shared<TailscaleNode>();
  node->Hostname = "bexlune-test";
  // A short interval, so that the health check notices a changed state within a test's wait.
  node->CheckEvery = 40ms;
  // The blanks around the key are deliberate: the Maker must receive it trimmed, as "tskey-123".
  node->AuthKey = [] { return Secret("  tskey-123  "); };
  node->OpenURL = [&opened](const std::string& url) { opened.push_back(url); };
  node->Maker = [&s](const TailscaleNodeConfig& cfg) -> Result<std::unique_ptr<TailscaleNodeServer>> {
    std::lock_guard lk(s.mu);
    s.made++;
    s.authKey = cfg.AuthKey;
    return std::unique_ptr<TailscaleNodeServer>(new FakeServer(s, cfg.Hostname));
  };
  return node;
}

// Follows one embedded transport through sign-in, a dial, an outage with reconnect, and a sign-out
// that ends reconnecting.
TEST(TailscaleEmbedded, SignInDialHealthAndSignOut) {
  FakeNodeState s;
  std::vector<std::string> opened;
  auto node = MakeNode(s, opened);
  EXPECT_EQ(node->State(Context()).Text(), "Starts with the first connection through it");

  TailscaleOptions o;
  o.Node = node;
  // Declared before the transport, which may report to them until it is gone.
  std::mutex mu;
  std::vector<std::string> details;
  testing::Signal changed;
  TailscaleEmbedded t(o);
  // Set before Start, because the sign-in progress is reported while Start is still blocked. The
  // lock is released before Notify, since the waiting predicates take the same mutex.
  t.Watch([&](const TransportStatus& st) {
    {
      std::lock_guard lk(mu);
      details.push_back(st.Detail);
    }
    changed.Notify();
  });
  auto said = [&](std::string_view detail) {
    std::lock_guard lk(mu);
    return std::find(details.begin(), details.end(), detail) != details.end();
  };
  // The user signs in once asked to; the page is opened once.
  std::jthread user([&] {
    // Start does not return until the node is signed in, so the user's part has to run on another
    // thread.
    EXPECT_TRUE(changed.Until([&] { return said("Sign in to Tailscale in your browser"); }));
    std::lock_guard lk(s.mu);
    s.state = "Running";
    s.authURL.clear();
    // Needed besides "Running": a node without an address of its own still counts as coming up.
    s.ips = {"100.64.0.9"};
  });
  ASSERT_TRUE(t.Start(Context()));
  user.join();
  EXPECT_EQ(s.authKey, "tskey-123");
  EXPECT_EQ(s.logins, 1);
  EXPECT_EQ(opened, std::vector<std::string>{"https://login.example/a1"});
  {
    std::lock_guard lk(mu);
    EXPECT_THAT(details, ::testing::Contains("Asking Tailscale for a sign-in page"));
    EXPECT_THAT(details, ::testing::Contains("Sign in to Tailscale in your browser"));
  }
  // The trailing dot of the name reported by the node is dropped.
  EXPECT_EQ(t.Describe(), "bexlune-test.tail.ts.net");
  EXPECT_EQ(node->State(Context()).Text(), "Signed in: bexlune-test · 100.64.0.9");

  // Dials go through the node.
  auto bad = t.DialContext(Context(), "tcp", "127.0.0.1:1");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), StartsWith("through Tailscale: "));

  // The node stops: the health check notices, reconnects when it runs again.
  {
    std::lock_guard lk(s.mu);
    s.state = "Stopped";
  }
  // Any state but Up will do, since timing decides which of the states on the way to reconnecting
  // is seen here.
  EXPECT_TRUE(changed.Until([&] { return t.Status().State != State::Up; }));
  {
    std::lock_guard lk(s.mu);
    s.state = "Running";
  }
  EXPECT_TRUE(changed.Until([&] { return t.Status().State == State::Up; }));
  // A reconnect must show as a higher generation than the first connection had. Timing may add
  // further ones, hence "at least".
  EXPECT_GE(t.Status().Generation, 2u);

  // Signed out: the reconnect loop stops in failed.
  ASSERT_TRUE(node->Logout(Context()));
  EXPECT_EQ(s.logouts, 1);
  // Signing in again needs a person, so the loop gives up here, whereas after "Stopped" it kept
  // trying.
  EXPECT_TRUE(changed.Until([&] { return t.Status().State == State::Failed; }));
  ASSERT_TRUE(t.Status().Err.has_value());
  EXPECT_TRUE(Is(*t.Status().Err, ErrNodeSignedOut)) << t.Status().Err->Message();
  (void)t.Close();  // clean-up: a failed close does not change what the test checked
  EXPECT_TRUE(node->Close());
  EXPECT_EQ(node->State(Context()).Text(), "Starts with the first connection through it");
}

// Covers options without a node, a node without a library, and a signed-out node that may not ask
// the user.
TEST(TailscaleEmbedded, WithoutANode) {
  TailscaleEmbedded none({});
  EXPECT_EQ(none.Start(Context()).error().Message(), "Bexlune's Tailscale node is not available");
  TailscaleOptions o;
  o.Node = std::make_shared<TailscaleNode>();  // this build's own: no node library
  TailscaleEmbedded t(o);
  auto st = t.Start(Context());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("Bexlune's Tailscale node could not start: this build of Bexlune has no built-in Tailscale node"));
  EXPECT_EQ(t.Status().State, State::Failed);
  FakeNodeState s;
  std::vector<std::string> opened;
  auto node = MakeNode(s, opened);
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  // Without permission to interact, Up reports the sign-out itself instead of waiting for the
  // deadline.
  auto up = node->Up(ctx, false, nullptr);
  ASSERT_FALSE(up);
  EXPECT_TRUE(Is(up.error(), ErrNodeSignedOut));
}

// Each case gives the node one fixed condition and checks the final error and the progress
// reported on the way.
TEST(TailscaleNode, UpOutcomes) {
  const std::string deadline = ErrDeadlineExceeded.Message();
  // Separates conditions that end Up at once, such as "Stopped" or a failing status call, from
  // those it waits out, whose error ends in the deadline's text.
  struct Case {
    std::string state, authURL;
    std::vector<std::string> ips;
    std::optional<Error> statusErr, loginErr;
    bool interactive;
    std::string want, report;
  } cases[] = {
      {"Stopped", "", {}, {}, {}, true, "Bexlune's Tailscale node is stopped", ""},
      {"Running", "", {}, Error("local API: read: reset"), {}, true, "Bexlune's Tailscale node: local API: read: reset", ""},
      {"NeedsLogin", "", {}, {}, {}, false, ErrNodeSignedOut.Message(), ""},
      {"NeedsLogin", "", {}, {}, Error("HTTP 500"), true, "Bexlune's Tailscale node could not start signing in: HTTP 500",
       "Asking Tailscale for a sign-in page"},
      {"NeedsLogin", "https://login.example/x", {}, {}, {}, true, "the Tailscale sign-in did not finish: " + deadline,
       "Sign in to Tailscale in your browser"},
      // Running without an address of its own yet: still waiting.
      {"Running", "", {}, {}, {}, true, "Bexlune's Tailscale node did not come up: " + deadline, ""},
      {"Starting", "", {}, {}, {}, true, "Bexlune's Tailscale node did not come up: " + deadline,
       "Starting Bexlune's Tailscale node"},
      {"NeedsMachineAuth", "", {}, {}, {}, false, "Bexlune's Tailscale node did not come up: " + deadline,
       "Waiting for an admin to approve bexlune-test in the Tailscale admin console"},
  };
  for (const auto& c : cases) {
    FakeNodeState s;
    s.state = c.state;
    s.authURL = c.authURL;
    s.ips = c.ips;
    s.statusErr = c.statusErr;
    s.loginErr = c.loginErr;
    std::vector<std::string> opened, reports;
    auto node = MakeNode(s, opened);
    // The fake's state never changes during a case, so this deadline is what ends the waiting
    // ones.
    auto [ctx, cancel] = WithTimeout(Context(), 100ms);
    auto up = node->Up(ctx, c.interactive, [&](const std::string& r) { reports.push_back(r); });
    ASSERT_FALSE(up) << c.state;
    EXPECT_EQ(up.error().Message(), c.want) << c.state;
    // An empty report means that nothing at all may be reported; otherwise the sentence must
    // merely be among the reports.
    if (c.report.empty()) {
      EXPECT_THAT(reports, ::testing::IsEmpty()) << c.state;
    } else {
      EXPECT_THAT(reports, ::testing::Contains(c.report)) << c.state;
    }
    // The added wording must not hide the cause: callers can still recognise the deadline with Is.
    if (c.want.ends_with(deadline)) {
      EXPECT_TRUE(Is(up.error(), ErrDeadlineExceeded)) << c.state;
    }
  }

  // A node object that fails to start is forgotten: the next Up makes a
  // new one.
  FakeNodeState s;
  s.startErr = Error("no tun device");
  std::vector<std::string> opened;
  auto node = MakeNode(s, opened);
  EXPECT_EQ(node->Up(Context(), true, nullptr).error().Message(),
            "Bexlune's Tailscale node could not start: no tun device");
  // State must not show the failed node as started.
  EXPECT_EQ(node->State(Context()).Text(), "Starts with the first connection through it");
  (void)node->Up(Context(), true, nullptr);  // what is checked is what the node asked, not whether it came up
  EXPECT_EQ(s.made, 2);
}

// Shows that an opened page is remembered by its URL within one request, and forgotten by a new
// interactive Up or a sign-out.
TEST(TailscaleNode, SignInPageOpenedOncePerRequest) {
  FakeNodeState s;
  s.authURL = "https://login.example/same";
  std::mutex mu;
  std::vector<std::string> opened;
  testing::Signal openedMore;
  auto node = MakeNode(s, opened);
  node->OpenURL = [&](const std::string& url) {
    {
      std::lock_guard lk(mu);
      opened.push_back(url);
    }
    openedMore.Notify();
  };
  auto count = [&] {
    std::lock_guard lk(mu);
    return opened.size();
  };
  // Many polls of the same page open it once; the next interactive Up
  // opens it again.
  for (size_t want : {1u, 2u}) {
    auto [ctx, cancel] = WithTimeout(Context(), 100ms);
    // The fake stays at "NeedsLogin", so Up runs to its deadline, polling the same URL all the
    // while.
    EXPECT_FALSE(node->Up(ctx, true, nullptr));
    EXPECT_EQ(count(), want);
  }
  // A sign-out during a wait makes the same page open again.
  auto [ctx, cancel] = WithCancel(Context());
  // cancelled on purpose: the test checks that the wait ends
  std::jthread waiting([&, ctx = ctx] { (void)node->Up(ctx, true, nullptr); });
  // Waits for the third opening before signing out. If the sign-out came first, there would be no
  // remembered page to forget and no fourth opening.
  ASSERT_TRUE(openedMore.Until([&] { return count() >= 3; }));
  ASSERT_EQ(count(), 3u);
  ASSERT_TRUE(node->Logout(Context()));
  EXPECT_TRUE(openedMore.Until([&] { return count() >= 4; }));
  cancel();
  // Joined before the last count, so no opening can follow it.
  waiting.join();
  EXPECT_EQ(count(), 4u);
  EXPECT_EQ(s.logins, 0);  // the page was there: no sign-in was asked for
}

// Compares what a node answers before Up, while running, in trouble and after Close, then checks
// which transport the factory picks.
TEST(TailscaleNode, HealthStateAndFactory) {
  FakeNodeState s;
  s.state = "Running";
  s.ips = {"100.64.0.9"};
  std::vector<std::string> opened;
  auto node = MakeNode(s, opened);
  // Before the first Up there is no node object: health and dialling fail, while a sign-out
  // succeeds because there is nothing to do.
  EXPECT_EQ(node->Running(Context()).error().Message(), "Bexlune's Tailscale node stopped");
  EXPECT_EQ(node->Dial(Context(), "tcp", "127.0.0.1:1").error().Message(), "transport: not started");
  EXPECT_TRUE(node->Logout(Context()));  // nothing to sign out
  ASSERT_TRUE(node->Up(Context(), false, nullptr));
  EXPECT_TRUE(node->Running(Context()));
  {
    std::lock_guard lk(s.mu);
    s.state = "NeedsMachineAuth";
  }
  EXPECT_EQ(node->Running(Context()).error().Message(),
            "Bexlune's Tailscale node is waiting for an admin to approve this machine");
  {
    std::lock_guard lk(s.mu);
    s.statusErr = Error("local API: gone");
  }
  // The same failing status call is treated in two ways: State hides it as "NoState" for display,
  // while Running passes the error on to the health check.
  NodeState st = node->State(Context());
  EXPECT_TRUE(st.Started);
  EXPECT_EQ(st.State, "NoState");
  EXPECT_EQ(st.Text(), "Tailscale is still starting");
  EXPECT_EQ(node->Running(Context()).error().Message(), "local API: gone");
  EXPECT_TRUE(node->Close());
  // Closing twice is allowed.
  EXPECT_TRUE(node->Close());

  TailscaleOptions o;
  // The node is already closed here; that does not matter, as building a transport does not touch
  // it.
  o.Node = node;
  auto p = TSProfile("db", 5432);
  // The temporary pointer lives to the end of the full expression, long enough for the cast.
  EXPECT_NE(dynamic_cast<TailscaleSystem*>(NewTailscale(o, p).get()), nullptr);
  p.Transport.Tailscale.Mode = conn::TailscaleSystemMode;
  EXPECT_NE(dynamic_cast<TailscaleSystem*>(NewTailscale(o, p).get()), nullptr);
  p.Transport.Tailscale.Mode = conn::TailscaleEmbeddedMode;
  EXPECT_NE(dynamic_cast<TailscaleEmbedded*>(NewTailscale(o, p).get()), nullptr);
}

// Replaces the socket with a callback. An error and a null status both count as "not asked" and
// let Start succeed; only a status in a state other than running stops it.
TEST(TailscaleSystem, WhatTheAppSays) {
  using AppResult = Result<std::shared_ptr<TailscaleAppStatus>>;
  struct Case {
    std::function<AppResult()> app;
    std::string err, desc;
  } cases[] = {
      {[]() -> AppResult { return Fail(Error("dial unix: no such file")); }, "",
       "Tailscale app not asked: dials db from this machine"},
      {[]() -> AppResult { return std::shared_ptr<TailscaleAppStatus>(); }, "",
       "Tailscale app not asked: dials db from this machine"},
      {[]() -> AppResult { return std::make_shared<TailscaleAppStatus>(Status("Running")); }, "",
       "Tailscale 1.80.2 · tailnet example.com · DB.tail1234.ts.net direct"},
      {[]() -> AppResult { return std::make_shared<TailscaleAppStatus>(Status("Stopped")); },
       "Tailscale on this machine is disconnected: connect it in the Tailscale app, or use Bexlune's own node", ""},
      {[]() -> AppResult { return std::make_shared<TailscaleAppStatus>(Status("NeedsLogin")); },
       "Tailscale on this machine is signed out: connect it in the Tailscale app, or use Bexlune's own node", ""},
  };
  for (const auto& c : cases) {
    // Stays empty unless the callback runs with a deadline, so it shows both that the app was
    // asked and how long it may take.
    std::optional<Clock::duration> limit;
    TailscaleOptions o;
    o.AppStatus = [&](const Context& ctx) {
      limit = ctx.Remaining();
      return c.app();
    };
    TailscaleSystem t(TSProfile("db", 5432), o);
    auto st = t.Start(Context());
    ASSERT_TRUE(limit.has_value());
    // The caller's context has no limit, so this one is set by Start: a silent app may delay
    // connecting by 1.5 seconds at most.
    EXPECT_LE(*limit, 1500ms);
    if (c.err.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(t.Status().State, State::Up);
      EXPECT_EQ(t.Describe(), c.desc);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.err);
      // A refusal by the app leaves the transport Down, not Failed as with the embedded one.
      EXPECT_EQ(t.Status().State, State::Down);
      EXPECT_EQ(t.Describe(), "");
    }
    EXPECT_EQ(t.Status().Kind.String(), "tailscale");
    ASSERT_TRUE(t.Close());
    // Closing is final, whether or not the transport had started.
    EXPECT_EQ(t.Start(Context()).error().Message(), "transport: closed");
  }
}

}  // namespace
}  // namespace bexlune::transport
