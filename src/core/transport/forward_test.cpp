#include "core/transport/forward.h"

#include "base/override.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/transport/direct.h"
#include "testing/echo_server.h"
#include "testing/servers.h"
#include "testing/signal.h"

namespace bexlune::transport {
namespace {

using namespace std::chrono_literals;
using bexlune::testing::EchoServer;

// A Direct transport that records what it was asked to dial.
class RecordingDialer : public Dialer {
 public:
  RecordingDialer() { (void)direct_.Start({}); }  // a new direct transport fails to start only once closed
  Result<Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    {
      std::lock_guard lk(mu_);
      dials_.push_back(std::string(network) + " " + std::string(address));
    }
    return direct_.DialContext(ctx, network, address);
  }
  std::vector<std::string> Dials() {
    std::lock_guard lk(mu_);
    return dials_;
  }

 private:
  Direct direct_;
  std::mutex mu_;
  std::vector<std::string> dials_;
};

int connectTo(const std::string& addr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  auto colon = addr.rfind(':');
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A read or write that never completes fails (-1) after the tests' wait
  // limit instead of hanging the test.
  timeval limit{.tv_sec = bexlune::testing::kWaitLimit.count(), .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

std::string exchange(int fd, const std::string& msg) {
  EXPECT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  std::string got;
  char buf[4096];
  while (got.size() < msg.size()) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// True when fd reads end of data (or a reset) within a bounded wait.
bool seesEnd(int fd, int timeoutMs = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  char c;
  return read(fd, &c, 1) <= 0;
}

TEST(Forward, PumpsBothWaysOnLoopback) {
  EchoServer echo;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, echo.Addr());
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_TRUE((*f)->Addr().starts_with("127.0.0.1:"));
  EXPECT_EQ((*f)->Addr(), "127.0.0.1:" + std::to_string((*f)->Port()));

  // Four megabytes each way, then the client's end of data travels through
  // to the server and the server's back.
  int c = connectTo((*f)->Addr());
  std::string payload(4 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  std::jthread writer([&] {
    for (size_t off = 0; off < payload.size();) {
      ssize_t w = write(c, payload.data() + off, payload.size() - off);
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
    shutdown(c, SHUT_WR);
  });
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  writer.join();
  EXPECT_TRUE(got == payload) << "got " << got.size() << " bytes";
  close(c);
  EXPECT_EQ(dialer.Dials(), std::vector<std::string>{"tcp " + echo.Addr()});
  EXPECT_TRUE((*f)->Close());
}

// The forward is reachable on the loopback address only, never on this
// machine's other addresses.
TEST(Forward, ListensOnLoopbackOnly) {
  EchoServer echo;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, echo.Addr());
  ASSERT_TRUE(f);
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in sa = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(sa.sin_addr.s_addr) >> 24) == 127) continue;
    sa.sin_port = htons(static_cast<uint16_t>((*f)->Port()));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << i->ifa_name;
    close(fd);
    ++tried;
  }
  freeifaddrs(list);
  int c = connectTo((*f)->Addr());
  EXPECT_EQ(exchange(c, "loopback"), "loopback");
  close(c);
  EXPECT_EQ(dialer.Dials().size(), 1u);  // nothing else got through
  if (tried == 0) GTEST_SKIP() << "this machine has no address besides loopback";
}

TEST(Forward, SocketPathTargetDialsUnix) {
  std::string path = ::testing::TempDir() + "fwd-" + std::to_string(getpid()) + ".sock";
  EchoServer echo(path);
  RecordingDialer dialer;
  auto f = ListenForward(dialer, path);
  ASSERT_TRUE(f);
  int c = connectTo((*f)->Addr());
  EXPECT_EQ(exchange(c, "through a socket"), "through a socket");
  close(c);
  EXPECT_EQ(dialer.Dials(), std::vector<std::string>{"unix " + path});
}

TEST(Forward, AdmitsOnlyExpectedConnections) {
  EchoServer echo;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, echo.Addr(), {.ExpectOnly = true});
  ASSERT_TRUE(f);
  (*f)->Expect(1);
  int session = connectTo((*f)->Addr());
  EXPECT_EQ(exchange(session, "session"), "session");
  int intruder = connectTo((*f)->Addr());
  EXPECT_TRUE(seesEnd(intruder));
  (*f)->Expect(1);
  int cancel = connectTo((*f)->Addr());
  EXPECT_EQ(exchange(cancel, "cancel"), "cancel");
  EXPECT_EQ(dialer.Dials().size(), 2u);
  EXPECT_EQ(echo.Accepted(), 2);
  for (int fd : {session, intruder, cancel}) close(fd);
}

TEST(Forward, CloseEndsOpenConnectionsAndWaitsForPumps) {
  EchoServer echo;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, echo.Addr());
  ASSERT_TRUE(f);
  int a = connectTo((*f)->Addr());
  int b = connectTo((*f)->Addr());
  EXPECT_EQ(exchange(a, "a"), "a");
  EXPECT_EQ(exchange(b, "b"), "b");
  std::string addr = (*f)->Addr();
  ASSERT_TRUE((*f)->Close());
  // Close has shut every connection down before returning.
  EXPECT_TRUE(seesEnd(a, 0));
  EXPECT_TRUE(seesEnd(b, 0));
  // Nothing listens any more.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>((*f)->Port()));
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  for (int x : {a, b, fd}) close(x);
  EXPECT_TRUE((*f)->Close());  // twice is harmless
}

// Hangs in DialContext until its context ends.
class StuckDialer : public Dialer {
 public:
  std::atomic<int> entered{0};
  std::atomic<bool> sawCancel{false};
  testing::Signal enteredChanged;
  Result<Conn> DialContext(const Context& ctx, std::string_view, std::string_view) override {
    enteredChanged.Change([&] { ++entered; });
    ctx.Wait();
    sawCancel = Is(*ctx.Err(), ErrCanceled);
    return Fail(*ctx.Err());
  }
};

TEST(Forward, CloseCancelsAPendingDial) {
  StuckDialer dialer;
  auto f = ListenForward(dialer, "db.example:5432");
  ASSERT_TRUE(f);
  int c = connectTo((*f)->Addr());
  ASSERT_TRUE(dialer.enteredChanged.Until([&] { return dialer.entered > 0; }));
  ASSERT_EQ(dialer.entered.load(), 1);
  ASSERT_TRUE((*f)->Close());
  EXPECT_TRUE(dialer.sawCancel.load());
  EXPECT_TRUE(seesEnd(c, 0));
  close(c);
}

TEST(Forward, FailedDialIsLoggedAndClosesTheClient) {
  std::ostringstream logged;
  auto saved = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)));
  RecordingDialer dialer;
  auto f = ListenForward(dialer, "/nonexistent/dir/pg.sock");
  ASSERT_TRUE(f);
  int c = connectTo((*f)->Addr());
  EXPECT_TRUE(seesEnd(c));
  close(c);
  ASSERT_TRUE((*f)->Close());
  spdlog::set_default_logger(saved);
  EXPECT_EQ(dialer.Dials(), std::vector<std::string>{"unix /nonexistent/dir/pg.sock"});
  EXPECT_NE(logged.str().find("forward could not reach its target target=/nonexistent/dir/pg.sock network=unix "
                              "err=\"dial unix /nonexistent/dir/pg.sock: connect: No such file or directory\""),
            std::string::npos)
      << logged.str();
}

// A target that reads everything it is sent until the end of stream, and
// records how the stream ended.
class SinkServer {
 public:
  SinkServer() {
    int port = 0;
    fd_ = bexlune::testing::ListenOnLoopback(port, addr_);
    reader_ = std::jthread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        std::lock_guard lk(mu_);
        conn_ = c;
      }
      char buf[65536];
      for (;;) {
        ssize_t n = read(c, buf, sizeof buf);
        std::lock_guard lk(mu_);
        if (n > 0) {
          got_ += static_cast<size_t>(n);
          cv_.notify_all();
          continue;
        }
        cleanEnd_ = n == 0;
        ended_ = true;
        cv_.notify_all();
        break;
      }
      close(c);
    });
  }
  ~SinkServer() {
    shutdown(fd_, SHUT_RDWR);
    reader_ = {};
    close(fd_);
  }
  const std::string& Addr() const { return addr_; }
  // True once n bytes (or the end) arrived; false when the limit passed
  // first.
  [[nodiscard]] bool WaitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bexlune::testing::kWaitLimit, [&] { return got_ >= n || ended_; });
  }
  // Waits for the stream to end; the bytes read and whether it ended with
  // an end of stream rather than a reset. A stream that does not end within
  // the limit fails the test, and the reader is woken so it can be joined.
  std::pair<size_t, bool> Result() {
    bool ended = false;
    {
      std::unique_lock lk(mu_);
      ended = cv_.wait_for(lk, bexlune::testing::kWaitLimit, [&] { return ended_; });
      if (!ended) {
        ADD_FAILURE() << "the stream did not end; " << got_ << " bytes arrived";
        shutdown(conn_ >= 0 ? conn_ : fd_, SHUT_RDWR);
      }
    }
    reader_.join();
    return {got_, cleanEnd_ && ended};
  }

 private:
  int fd_ = -1;
  int conn_ = -1;
  std::string addr_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t got_ = 0;
  bool cleanEnd_ = false, ended_ = false;
  std::jthread reader_;
};

// A client library says goodbye and closes its socket just before the
// forward closes: the goodbye and the end of stream still reach the server.
TEST(Forward, CloseLetsWhatTheClientWroteReachTheServer) {
  // What is measured is that the bytes arrive, not how fast: two megabytes
  // through a sanitised build on a loaded machine can take longer than the
  // goodbye wait, which is there so that a silent client cannot hold Close.
  bexlune::Override wait(ForwardGoodbyeWait, std::chrono::milliseconds(60000));
  SinkServer sink;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, sink.Addr());
  ASSERT_TRUE(f);
  int c = connectTo((*f)->Addr());
  // The connection is through to the server first: a dial still pending
  // when the forward closes is cancelled.
  ASSERT_EQ(write(c, "x", 1), 1);
  ASSERT_TRUE(sink.WaitFor(1));
  std::string goodbye(2 << 20, 'x');
  for (size_t off = 0; off < goodbye.size();) {
    ssize_t w = write(c, goodbye.data() + off, goodbye.size() - off);
    ASSERT_GT(w, 0);
    off += static_cast<size_t>(w);
  }
  close(c);
  ASSERT_TRUE((*f)->Close());
  auto [got, clean] = sink.Result();
  EXPECT_EQ(got, goodbye.size() + 1);
  EXPECT_TRUE(clean);
}

// A client that keeps its connection open does not hold Close up: the
// server sees the end of stream, and the client sees its end.
TEST(Forward, CloseEndsAnIdleConnectionCleanly) {
  SinkServer sink;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, sink.Addr());
  ASSERT_TRUE(f);
  int c = connectTo((*f)->Addr());
  ASSERT_EQ(write(c, "abc", 3), 3);
  ASSERT_TRUE(sink.WaitFor(3));
  ASSERT_TRUE((*f)->Close());
  EXPECT_TRUE(seesEnd(c, 0));
  close(c);
  auto [got, clean] = sink.Result();
  EXPECT_EQ(got, 3u);
  EXPECT_TRUE(clean);
}

// Interrupt ends a connection that is given up on a network that stopped
// taking bytes: what is still queued toward the target is dropped with a
// reset, never delivered once the target reads again, and the client sees
// its end.
TEST(Forward, InterruptDropsWhatIsQueuedTowardTheTarget) {
  int port = 0;
  std::string addr;
  int lfd = bexlune::testing::ListenOnLoopback(port, addr);
  RecordingDialer dialer;
  auto f = ListenForward(dialer, addr);
  ASSERT_TRUE(f);
  int c = connectTo((*f)->Addr());
  int t = accept(lfd, nullptr, nullptr);
  ASSERT_GE(t, 0);
  // The target reads nothing: the client writes until every buffer on the
  // way is full and the forward's send to the target waits.
  const std::string chunk(1 << 16, 'x');
  size_t wrote = 0;
  for (;;) {
    pollfd p{c, POLLOUT, 0};
    if (poll(&p, 1, 200) != 1) break;
    ssize_t w = send(c, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w <= 0) break;
    wrote += static_cast<size_t>(w);
  }
  (*f)->Interrupt();
  EXPECT_TRUE(seesEnd(c));
  close(c);
  ASSERT_TRUE((*f)->Close());
  size_t got = 0;
  ssize_t n = 0;
  char buf[65536];
  while ((n = read(t, buf, sizeof buf)) > 0) got += static_cast<size_t>(n);
  EXPECT_LT(got, wrote) << "what was queued toward the target is dropped";
  EXPECT_EQ(n, -1) << "a reset, not an end of stream";
  close(t);
  close(lfd);
}

TEST(Forward, PassageTellsWhetherTheClientReachedTheTarget) {
  {
    SinkServer sink;
    RecordingDialer dialer;
    auto f = ListenForward(dialer, sink.Addr(), {.ExpectOnly = true});
    ASSERT_TRUE(f);
    auto passage = (*f)->ExpectPassage();
    int c = connectTo((*f)->Addr());
    ASSERT_EQ(write(c, "cancel", 6), 6);
    shutdown(c, SHUT_WR);
    // The sink closes once it read the end; the forward passes that on.
    EXPECT_TRUE(seesEnd(c));
    close(c);
    EXPECT_EQ(sink.Result().first, 6u);
    // The client saw the end; the pump that carried its bytes may not have
    // noted them yet.
    EXPECT_TRUE(passage->ReachedOnceEnded(std::chrono::seconds(30)));
    EXPECT_FALSE(passage->DialError());
  }
  {
    // A passage no connection took is told at once, not waited for.
    SinkServer sink;
    RecordingDialer dialer;
    auto f = ListenForward(dialer, sink.Addr(), {.ExpectOnly = true});
    ASSERT_TRUE(f);
    auto passage = (*f)->ExpectPassage();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(passage->ReachedOnceEnded(std::chrono::minutes(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(1));
  }
  {
    RecordingDialer dialer;
    auto f = ListenForward(dialer, "/nonexistent/dir/pg.sock", {.ExpectOnly = true});
    ASSERT_TRUE(f);
    auto passage = (*f)->ExpectPassage();
    int c = connectTo((*f)->Addr());
    [[maybe_unused]] ssize_t sent = write(c, "cancel", 6);  // the forward ends the connection either way; what is checked is the end
    EXPECT_TRUE(seesEnd(c));
    close(c);
    ASSERT_TRUE((*f)->Close());
    EXPECT_FALSE(passage->Reached());
    ASSERT_TRUE(passage->DialError());
    EXPECT_NE(passage->DialError()->Message().find("No such file or directory"), std::string::npos);
  }
}

// Cutting a passage whose dial hangs (a frozen road) ends the dial and the
// client's connection at once, while the forward and its other connections
// go on.
class HangingDialer : public Dialer {
 public:
  std::counting_semaphore<> entered{0}, left{0};
  std::atomic<bool> sawCancel{false};
  Result<Conn> DialContext(const Context& ctx, std::string_view, std::string_view) override {
    entered.release();
    ctx.Wait();
    sawCancel = Is(*ctx.Err(), ErrCanceled);
    left.release();
    return Fail(*ctx.Err());
  }
};

TEST(Forward, CutEndsAHangingDial) {
  HangingDialer dialer;
  auto f = ListenForward(dialer, "db.example:5432", {.ExpectOnly = true});
  ASSERT_TRUE(f);
  auto passage = (*f)->ExpectPassage();
  int c = connectTo((*f)->Addr());
  dialer.entered.acquire();
  passage->Cut();
  EXPECT_TRUE(seesEnd(c));
  dialer.left.acquire();
  EXPECT_TRUE(dialer.sawCancel.load());
  EXPECT_FALSE(passage->Reached());
  close(c);
  // A passage cut before its connection arrives closes it on arrival.
  auto early = (*f)->ExpectPassage();
  early->Cut();
  int d = connectTo((*f)->Addr());
  EXPECT_TRUE(seesEnd(d));
  close(d);
  ASSERT_TRUE((*f)->Close());
}

// psql talks to the test PostgreSQL through a forward that admits exactly
// its one connection.
TEST(Forward, RelaysARealPostgreSQLSession) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string host = pgServer.Host;
  const std::string port = std::to_string(pgServer.Port);
  const std::string user = pgServer.User;
  const std::string password = pgServer.Password;
  const std::string database = pgServer.Database;
  RecordingDialer dialer;
  auto f = ListenForward(dialer, host + ":" + port, {.ExpectOnly = true});
  ASSERT_TRUE(f);
  (*f)->Expect(1);
  setenv("PGPASSWORD", password.c_str(), 1);
  std::string cmd = "psql -X -At 'host=127.0.0.1 port=" + std::to_string((*f)->Port()) + " user=" + user +
                    " dbname=" + database + " sslmode=require connect_timeout=10' -c 'select 40 + 2' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  unsetenv("PGPASSWORD");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "42\n");
  EXPECT_EQ(dialer.Dials(), std::vector<std::string>{"tcp " + host + ":" + port});
  EXPECT_TRUE((*f)->Close());
}

}  // namespace
}  // namespace bexlune::transport
