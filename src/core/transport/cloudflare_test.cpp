/*
 * Tests the Cloudflare transport against an Access edge on loopback, a shell script in place of
 * cloudflared and a CONNECT proxy, with a real PostgreSQL server behind them. The first tests
 * check the pure helpers and the program runner; those built on CloudflareTest drive whole
 * transports through sign-in, refusal, expiry, loss and recovery. The edge works on its own thread
 * and is steered through setters under a mutex. Changes made by the edge or shown to a watcher
 * ring one shared signal, which eventually() uses to check its condition again.
 */
#include "core/transport/cloudflare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/conn/hostport.h"
#include "core/transport/cloudflare_run.h"
#include "core/transport/direct.h"
#include "core/transport/forward.h"
#include "testing/servers.h"
#include "testing/signal.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace bexlune::transport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace wsock = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// An absolute URL with a query, so that finding the login path takes cutting the query and
// skipping scheme and host.
const std::string kLogin = "https://team.cloudflareaccess.com/cdn-cgi/access/login/db.example.com?redirect_url=%2F";

// Rung by the fake edge (a ping, a close) and the watchers (a status):
// whatever a test waits for may have changed.
testing::Signal activity;

// Waits (bounded) until f() holds, checking again at every activity.
template <class F>
bool eventually(F f) {
  return activity.Until(f);
}

// Waits (bounded) until the process pid has ended, whoever its parent.
bool processEnded(int pid) {
  // A process handle works for any process, whereas waitpid is limited to children, and this pid
  // is a grandchild. ESRCH means it has already ended and been reaped.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  bool ended = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::kWaitLimit).count())) == 1;
  ::close(fd);
  return ended;
}

// The reverse of the decoder under test, without padding: the single byte "{" (0x7b) gives six
// bits 30 and a padded 48, thus "ew".
std::string b64url(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(tbl[(acc >> (bits -= 6)) & 63]);
  }
  // One or two leftover bytes leave 2 or 4 bits, filled up with zeros on the right to a last
  // character.
  if (bits > 0) out.push_back(tbl[(acc << (6 - bits)) & 63]);
  return out;
}

// The third part is a constant, not a real signature; JWTClaims reads the middle part alone.
std::string makeJWT(const nlohmann::json& claims) {
  return b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(claims.dump()) + ".c2lnbmF0dXJl";
}

// ---------------------------------------------------------------- servers

// A Cloudflare Access edge on loopback: TLS with the test server
// certificate, checks the sign-in headers of each WebSocket upgrade and
// carries each accepted stream to the address in Cf-Access-Jump-Destination.
class AccessServer {
 public:
  // Forward carries the stream to the database, Silent accepts the upgrade and then stops reading,
  // and Answer replies with a plain HTTP status instead of a WebSocket.
  enum class Mode { Forward, Silent, Answer };

  explicit AccessServer(const std::string& certDir, const std::string& bindAddr = "127.0.0.1")
      : tls_(asio::ssl::context::tls_server), acceptor_(ioc_) {
    tls_.use_certificate_chain_file(certDir + "/server.crt");
    tls_.use_private_key_file(certDir + "/server.key", asio::ssl::context::pem);
    // Port 0 lets the system pick a free port, which is read back after the bind.
    tcp::endpoint ep(asio::ip::make_address(bindAddr), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread starts, because run() returns at once when
    // there is no work.
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // held_ belongs to the server's thread, so it is cleared after the join. The sessions refer to
  // this server and its ioc_, both of which still exist at that point.
  ~AccessServer() {
    ioc_.stop();
    thread_.join();
    held_.clear();
  }

  int Port() const { return port_; }
  std::string Host() const { return "localhost:" + std::to_string(port_); }

  // Takes effect for upgrades that arrive later; streams already accepted keep the mode they began
  // with.
  void SetMode(Mode m, int status = 0, std::string location = "") {
    std::lock_guard lk(mu_);
    mode_ = m;
    status_ = status;
    location_ = std::move(location);
  }
  void WantToken(std::string t) {
    std::lock_guard lk(mu_);
    wantToken_ = std::move(t);
  }
  void WantService(std::string id, std::string secret) {
    std::lock_guard lk(mu_);
    wantID_ = std::move(id);
    wantSecret_ = std::move(secret);
  }
  std::vector<std::map<std::string, std::string>> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::vector<int> CloseCodes() {
    std::lock_guard lk(mu_);
    return closeCodes_;
  }
  int Pings() const { return pings_; }

 private:
  // Each pending operation's handler holds a shared pointer to its session, so a session lives
  // while something is outstanding and goes away by itself when nothing is. Silent sessions have
  // nothing outstanding and are therefore kept in held_.
  struct Session : std::enable_shared_from_this<Session> {
    Session(AccessServer& s, tcp::socket sock) : srv(s), ws(std::move(sock), s.tls_), pg(s.ioc_) {}
    AccessServer& srv;
    wsock::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    tcp::socket pg;
    beast::flat_buffer buf, wsbuf;
    http::request<http::string_body> req;
    http::response<http::empty_body> res;
    std::array<char, 65536> fromPG{};

    void start() {
      auto self = shared_from_this();
      ws.next_layer().async_handshake(asio::ssl::stream_base::server, [self](error_code ec) {
        if (ec) return;
        // The upgrade is read as ordinary HTTP first, which gives the server its headers to record
        // and check before it decides whether to accept.
        http::async_read(self->ws.next_layer(), self->buf, self->req, [self](error_code ec2, size_t) {
          if (!ec2) self->onRequest();
        });
      });
    }

    void onRequest() {
      std::map<std::string, std::string> h;
      // Header names are not case-sensitive, so they are stored in lower case and the tests look
      // them up that way.
      for (const auto& f : req) h[ToLowerASCII(std::string(f.name_string()))] = std::string(f.value());
      Mode mode;
      int status;
      std::string location;
      {
        std::lock_guard lk(srv.mu_);
        // Noted before the decision, so refused upgrades count among Requests() too.
        srv.requests_.push_back(h);
        mode = srv.mode_;
        status = srv.status_;
        location = srv.location_;
        // An empty wanted value turns its check off. A missing header reads as "" from the map and
        // so fails a check that is on; the lookup is made on h, not on the copy stored above.
        bool refused = (!srv.wantToken_.empty() && h["cf-access-token"] != srv.wantToken_) ||
                       (!srv.wantID_.empty() &&
                        (h["cf-access-client-id"] != srv.wantID_ || h["cf-access-client-secret"] != srv.wantSecret_));
        // A status set through SetMode wins over the refusal; otherwise a wrong sign-in is
        // answered with the redirect to the login page.
        if (refused && mode != Mode::Answer) {
          mode = Mode::Answer;
          status = 302;
          location = kLogin;
        }
      }
      auto self = shared_from_this();
      if (mode == Mode::Answer) {
        res.result(static_cast<unsigned>(status));
        res.version(11);
        if (!location.empty()) res.set(http::field::location, location);
        res.keep_alive(false);
        res.prepare_payload();
        http::async_write(ws.next_layer(), res, [self](error_code, size_t) {
          error_code ignored;
          beast::get_lowest_layer(self->ws).socket().close(ignored);
        });
        return;
      }
      // Beast calls this while a read is in progress, so in Silent mode, where no read is started,
      // pings are neither counted nor answered. It holds a reference to the counter and not the
      // session, which would otherwise keep itself alive.
      ws.control_callback([&pings = srv.pings_](wsock::frame_type kind, beast::string_view) {
        if (kind == wsock::frame_type::ping) activity.Change([&] { ++pings; });
      });
      // The destination is captured by value, because h ends with this method while the accept is
      // still running.
      ws.async_accept(req, [self, mode, dest = h["cf-access-jump-destination"]](error_code ec) {
        if (ec) return;
        if (mode == Mode::Silent) {
          self->srv.held_.push_back(self);  // accepted, then never read again
          return;
        }
        // Forward mode needs a valid "host:port" in the header; the split result is used without a
        // test.
        auto [host, port] = *conn::SplitHostPort(dest);
        tcp::resolver r(self->srv.ioc_);
        error_code rec;
        for (const auto& e : r.resolve(host, port, rec)) {
          error_code cec;
          // A failed connect leaves the socket open, perhaps for the wrong address family. Closing
          // it makes the next connect open a new one that fits the endpoint.
          self->pg.close(cec);
          if (!self->pg.connect(e.endpoint(), cec)) break;
        }
        // Database bytes are not UTF-8 text, so they have to travel in binary messages.
        self->ws.binary(true);
        self->wsRead();
        self->pgRead();
      });
    }

    // Copies one message at a time towards the database. The next read starts after the write has
    // finished, so wsbuf is not filled and drained at once and a slow database holds the client
    // back.
    void wsRead() {
      auto self = shared_from_this();
      ws.async_read(wsbuf, [self](error_code ec, size_t) {
        if (ec) {
          // A close frame from the client is noted with its code; a connection that just breaks
          // adds nothing to CloseCodes().
          if (ec == wsock::error::closed) {
            {
              std::lock_guard lk(self->srv.mu_);
              self->srv.closeCodes_.push_back(self->ws.reason().code);
            }
            activity.Notify();
          }
          error_code ignored;
          // Closing the database socket also ends the read that pgRead has pending.
          self->pg.close(ignored);
          return;
        }
        asio::async_write(self->pg, self->wsbuf.data(), [self](error_code ec2, size_t n) {
          if (ec2) return;
          self->wsbuf.consume(n);
          self->wsRead();
        });
      });
    }

    // The other direction, again with a single buffer in use at a time. When the database side
    // ends, the client gets a normal WebSocket close.
    void pgRead() {
      auto self = shared_from_this();
      pg.async_read_some(asio::buffer(fromPG), [self](error_code ec, size_t n) {
        if (ec) {
          self->ws.async_close(wsock::close_code::normal, [self](error_code) {});
          return;
        }
        self->ws.async_write(asio::buffer(self->fromPG.data(), n), [self](error_code ec2, size_t) {
          if (!ec2) self->pgRead();
        });
      });
    }
  };

  void accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket sock) {
      if (ec) return;
      std::make_shared<Session>(*this, std::move(sock))->start();
      // Queues the next accept; an error stops the chain instead.
      accept();
    });
  }

  // Declared first and so destroyed last, because the acceptor and the held sessions have sockets
  // that depend on it.
  asio::io_context ioc_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::shared_ptr<Session>> held_;  // touched on the server's thread only

  std::mutex mu_;
  Mode mode_ = Mode::Forward;
  int status_ = 0;
  std::string location_;
  std::string wantToken_, wantID_, wantSecret_;
  std::vector<std::map<std::string, std::string>> requests_;
  std::vector<int> closeCodes_;
  std::atomic<int> pings_{0};
};

// An HTTP CONNECT proxy on loopback that notes each target.
class ConnectProxy {
 public:
  ConnectProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ::listen(fd_, 16);
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  // The accepting thread is joined first, since it is the one that adds to conns_; after that the
  // list no longer grows and its threads can be joined.
  ~ConnectProxy() {
    stop_ = true;
    accepter_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // The head of each CONNECT request.
  std::vector<std::string> Heads() {
    std::lock_guard lk(mu_);
    return heads_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Wakes every 50 ms to look at stop_, so the destructor does not wait for another client.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) conns_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    Conn client(c, "");
    std::string head;
    // Read byte by byte, so that nothing after the blank line, which already belongs to the
    // tunnel, is swallowed with the head.
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
    // "CONNECT " is eight characters long, so the target runs from there to the next space:
    // "CONNECT localhost:4433 HTTP/1.1" gives "localhost:4433".
    std::string target = head.substr(8, head.find(' ', 8) - 8);
    {
      std::lock_guard lk(mu_);
      heads_.push_back(head);
    }
    auto up = DialNet(Context::Background(), "tcp", target, 5s, Duration::zero());
    if (!up) return;
    std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);  // the fake answers once; a client that left does not matter
    int fds[2] = {c, up->fd()};
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
        // The end or failure of either side ends both directions; 1 - i picks the opposite socket.
        if (n <= 0 || ::send(fds[1 - i], buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::list<std::thread> conns_;  // touched by the accepting thread, then joined
  std::mutex mu_;
  std::vector<std::string> heads_;
};

// A stand-in for cloudflared: notes each argument list, gives the token
// once "signed in", and signs in at once, or hangs while a "slow" file
// exists.
class FakeCloudflared {
 public:
  // The script keeps its state as files in a folder of its own: "signed" after a login, "token"
  // for what it prints, "slow" to make a login hang, "calls" for the log and "sleeper" for the pid
  // of the hanging child. The tests steer and inspect it through these files, with no other
  // channel.
  FakeCloudflared() {
    // mkdtemp writes the chosen name into this buffer, so it has to be an array and not a literal.
    char tmpl[] = "/tmp/bexlune-cloudflared-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/cloudflared";
    // The temporary stream is closed at the end of this statement, which matters because Linux
    // refuses to run a file that is still open for writing. The chatter printed ahead of the token
    // makes the caller rely on the last line, and the background sleep gives the time-limit test a
    // grandchild to look for.
    std::ofstream(path_) << "#!/bin/sh\n"
                         << "echo \"$*\" >> '" << dir_ << "/calls'\n"
                         << "case \"$1 $2\" in\n"
                         << "'access token')\n"
                         << "  if [ -f '" << dir_ << "/signed' ]; then echo 'some chatter'; cat '" << dir_
                         << "/token'; exit 0; fi\n"
                         << "  echo 'Unable to find token for provided application.' >&2; exit 1;;\n"
                         << "'access login')\n"
                         << "  if [ -f '" << dir_ << "/slow' ]; then sleep 30 & echo $! > '" << dir_
                         << "/sleeper'; wait; exit 0; fi\n"
                         << "  echo 'A browser window should have opened'; touch '" << dir_ << "/signed'; exit 0;;\n"
                         << "esac\n"
                         << "echo 'unknown command' >&2; exit 2\n";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~FakeCloudflared() { std::filesystem::remove_all(dir_); }
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }
  void SetToken(const std::string& t) { std::ofstream(dir_ + "/token") << t << "\n"; }
  void SignOut() { std::filesystem::remove(dir_ + "/signed"); }
  void Slow() { std::ofstream(dir_ + "/slow") << "1"; }
  // One entry per run, its arguments joined by spaces. Before the first run there is no file and
  // the list is empty.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::string dir_, path_;
};

// Sends PostgreSQL's SSLRequest over fd and gives the one-byte answer.
std::string sslRequest(int fd) {
  const unsigned char req[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
  if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != 8) return "send failed";
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return "no answer";
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 1 ? std::string(1, c) : "closed";
}

// Collects the details a watcher is shown.
struct Seen {
  std::mutex mu;
  std::vector<std::string> details;
  std::vector<std::string> errors;
  WatchFunc Func() {
    return [this](const TransportStatus& s) {
      {
        std::lock_guard lk(mu);
        details.push_back(s.Detail);
        errors.push_back(s.Err ? s.Err->Message() : "");
      }
      // Rung after the lock is released, because the woken test calls Has, which takes the same
      // mutex.
      activity.Notify();
    };
  }
  // Gives the error of the first status with this detail, and "" both when it had none and when
  // the detail was not seen.
  std::string ErrorAt(const std::string& d) {
    std::lock_guard lk(mu);
    for (size_t i = 0; i < details.size(); ++i)
      if (details[i] == d) return errors[i];
    return "";
  }
  bool Has(const std::string& d) {
    std::lock_guard lk(mu);
    return std::find(details.begin(), details.end(), d) != details.end();
  }
};

// Gives each test its own edge and cloudflared script, and a profile and options that point at
// them.
class CloudflareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(TLS);
    BEXLUNE_REQUIRE_SERVER(Postgres);
    const auto servers = testing::Servers();
    ca_ = servers.TLS.CA;
    pgHost_ = servers.Postgres.Host;
    pgPort_ = std::to_string(servers.Postgres.PlainPort);
    // The server's certificate and key are expected in the same folder as the CA file.
    server_ = std::make_unique<AccessServer>(std::filesystem::path(ca_).parent_path().string());
    // The token cache outlives a single test and the system may hand out a port again, so an entry
    // left under the same host name is removed.
    ForgetAccessToken(server_->Host(), "");
  }

  conn::Profile profile(conn::CloudflareAuth auth) {
    conn::Profile p;
    p.Engine = conn::EnginePostgres;
    p.Host = pgHost_;
    p.Port = std::stoi(pgPort_);
    p.Transport.Kind = conn::TransportCloudflare;
    // The blanks around the host name and the client ID are deliberate: the transport has to trim
    // them before it dials or sends headers.
    p.Transport.Cloudflare.Hostname = "  " + server_->Host() + " ";
    p.Transport.Cloudflare.Auth = auth;
    p.Transport.Cloudflare.ClientID = " 0123456789abc.access ";
    p.CFServiceSecret = Secret("s3cret");
    return p;
  }

  CloudflareOptions options() {
    CloudflareOptions o;
    o.CAFile = ca_;
    // Points at the script, so no installed cloudflared is looked up, and the short back-off keeps
    // the reconnect tests quick.
    o.Cloudflared = cloudflared_.Path();
    o.BackoffMin = 10ms;
    o.BackoffMax = 20ms;
    return o;
  }

  std::string ca_, pgHost_, pgPort_;
  std::unique_ptr<AccessServer> server_;
  FakeCloudflared cloudflared_;
};

// ---------------------------------------------------------------- tests

TEST(CloudflareAnswers, HandshakeAnswersGiveTheirMessages) {
  const std::string h = "db.example.com";
  struct Case {
    bool service;
    int status;
    std::string location;
    bool signIn;
    std::string msg;
  } cases[] = {
      {true, 302, kLogin, false,
       "Cloudflare Access did not accept the service token: check its client ID and secret, and that the "
       "application's policy has a Service Auth rule for it"},
      {false, 302, "/cdn-cgi/access/login/x", true, "Cloudflare Access asks to sign in to db.example.com"},
      {false, 302, "https://elsewhere.example/", false,
       "db.example.com did not open a WebSocket (302 Found): is it a Cloudflare Access TCP application?"},
      {true, 401, "", false,
       "Cloudflare Access refused this service token (401 Unauthorized): the application's policy does not let it in"},
      {false, 401, "", true,
       "Cloudflare Access refused this account (401 Unauthorized): the application's policy does not let it in"},
      {false, 403, "", false,
       "Cloudflare Access refused this account (403 Forbidden): the application's policy does not let it in"},
      {true, 530, "", false,
       "Cloudflare could not reach the application's tunnel (530): is cloudflared running on the database's side?"},
      {false, 502, "", false,
       "Cloudflare could not reach the application's tunnel (502): is cloudflared running on the database's side?"},
      {false, 200, "", false,
       "db.example.com did not open a WebSocket (200 OK): is it a Cloudflare Access TCP application?"},
  };
  for (const auto& c : cases) {
    Error e = AccessAnswerError(h, c.service, c.status, c.location);
    EXPECT_EQ(e.Message(), c.msg) << c.status;
    // Looked up through an outer wrapper, because callers get the error wrapped and still have to
    // find its payload.
    const AccessError* a = As<AccessError>(Wrap(e, "outer"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Status, c.status);
    EXPECT_EQ(a->SignIn, c.signIn) << c.msg;
    // Reconnecting stops for sign-in trouble and any 403.
    EXPECT_EQ(IsAccessSignIn(e), c.signIn || c.status == 403) << c.msg;
  }
  EXPECT_TRUE(IsAccessSignIn(Wrap(ErrAccessExpired, "dial")));
  EXPECT_FALSE(IsAccessSignIn(Error("could not reach db.example.com: refused")));
}

TEST(CloudflareTokens, ShapeClaimsAndLastLine) {
  std::string tok = makeJWT({{"email", "ada@example.com"}, {"exp", 1700000000}});
  EXPECT_TRUE(LooksLikeJWT(tok));
  auto c = JWTClaims(tok);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Email, "ada@example.com");
  EXPECT_EQ(c->Exp, 1700000000);
  // Padding is dropped; a field of the wrong type stays empty.
  c = JWTClaims("a." + b64url(R"({"email":42,"exp":5})") + "==.b");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Email, "");
  EXPECT_EQ(c->Exp, 5);
  // In turn: too few parts, characters outside the alphabet, a JSON array instead of an object,
  // broken JSON, and too many parts.
  for (std::string bad : std::vector<std::string>{"a.b", "a.!!!.c", "a." + b64url("[1]") + ".c", "a." + b64url("{") + ".c", "a.b.c.d"})
    EXPECT_FALSE(JWTClaims(bad)) << bad;
  // The shape test counts dots and rejects spaces and tabs; it does not decode anything.
  for (std::string notTok : std::vector<std::string>{"a.b", "a.b.c.d", "a.b c.d", "a.\tb.c", ""}) EXPECT_FALSE(LooksLikeJWT(notTok)) << notTok;
  // Trailing blank lines are trimmed before the split, so they do not count as the last line.
  EXPECT_EQ(LastLine("  first\nsecond  \n\n third \n "), "third");
  EXPECT_EQ(LastLine(" only "), "only");
  EXPECT_EQ(LastLine(""), "");
}

// The first ID has thirteen characters and is cut to eight; the second has twelve once trimmed and
// stays whole. The transports are not started, so the opening time still reads 0 ms.
TEST(CloudflareDescribe, ShortClientIDs) {
  struct Case {
    std::string id, want;
  } cases[] = {
      {"0123456789abc", "service token 01234567\xE2\x80\xA6 \xC2\xB7 WebSocket to db.example.com 0 ms"},
      {" 0123456789ab ", "service token 0123456789ab \xC2\xB7 WebSocket to db.example.com 0 ms"},
  };
  for (const auto& c : cases) {
    conn::Profile p;
    p.Transport.Cloudflare.Hostname = " db.example.com";
    p.Transport.Cloudflare.Auth = conn::CloudflareService;
    p.Transport.Cloudflare.ClientID = c.id;
    EXPECT_EQ(Cloudflare(p, {}).Describe(), c.want);
  }
  conn::Profile browser;
  browser.Transport.Cloudflare.Hostname = "db.example.com";
  // With no token fetched yet, neither a user nor an expiry is shown, and no separator comes
  // before the single part.
  EXPECT_EQ(Cloudflare(browser, {}).Describe(), "WebSocket to db.example.com 0 ms");
}

// The times of 59 and 61 seconds lie on either side of the one-minute margin, and the zero expiry
// must not count as past. These host names are used by this test alone, since the cache is shared
// with the others.
TEST(CloudflareTokens, CacheDropsTokensAboutToExpire) {
  auto now = std::chrono::system_clock::now();
  StoreAccessToken("a.example", "t59", now + 59s);
  StoreAccessToken("b.example", "t61", now + 61s);
  StoreAccessToken("c.example", "forever", WallTime{});
  EXPECT_EQ(CachedAccessToken("a.example"), "");
  EXPECT_EQ(CachedAccessToken("a.example"), "");
  EXPECT_EQ(CachedAccessToken("b.example"), "t61");
  EXPECT_EQ(CachedAccessToken("c.example"), "forever");
  // Naming a token that is not the stored one must leave the entry alone; the empty token further
  // down removes whatever is there.
  ForgetAccessToken("c.example", "another");
  EXPECT_EQ(CachedAccessToken("c.example"), "forever");
  ForgetAccessToken("c.example", "forever");
  EXPECT_EQ(CachedAccessToken("c.example"), "");
  ForgetAccessToken("b.example", "");
  EXPECT_EQ(CachedAccessToken("b.example"), "");
}

TEST(CloudflareProxy, NoProxyEntries) {
  // The list mixes the forms an entry can take: a leading dot, a name with a port, an address
  // range, a bare IPv6 address and a plain address, with stray blanks around some of them. An
  // entry with a port counts for that port alone, so db.corp goes direct on 5432 and through the
  // proxy on 443.
  ProxySettings p{"http://proxy:3128", "http://plain:8080", " .internal, db.corp:5432, 10.0.0.0/8 ,::1, 192.168.1.5"};
  struct Case {
    std::string scheme, host;
    int port;
    std::optional<std::string> want;
  } cases[] = {
      {"https", "access.example.com", 443, "http://proxy:3128"},
      {"http", "access.example.com", 80, "http://plain:8080"},
      {"https", "a.internal", 443, std::nullopt},
      {"https", "internal", 443, "http://proxy:3128"},  // a leading dot means sub-domains only
      {"https", "db.corp", 5432, std::nullopt},
      {"https", "x.db.corp", 5432, std::nullopt},
      {"https", "db.corp", 443, "http://proxy:3128"},
      {"https", "10.1.2.3", 443, std::nullopt},
      {"https", "11.1.2.3", 443, "http://proxy:3128"},
      {"https", "[::1]", 443, std::nullopt},
      {"https", "192.168.1.5", 443, std::nullopt},
      {"https", "DB.CORP", 5432, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(p.For(c.scheme, c.host, c.port), c.want) << c.host << ":" << c.port;
  // A lone "*" turns the proxy off for every host, and without a proxy address there is nothing to
  // use.
  EXPECT_EQ((ProxySettings{"http://proxy:3128", "", "*"}.For("https", "x", 443)), std::nullopt);
  EXPECT_EQ((ProxySettings{"", "", ""}.For("https", "x", 443)), std::nullopt);
}

// Runs a small script whose first argument picks the behaviour. The "args" case echoes the number
// of arguments and two of them, which shows that a blank, a dollar sign, a semicolon and a star
// arrive untouched because no shell takes part.
TEST(CloudflareRun, OutputsErrorsAndFinding) {
  char tmpl[] = "/tmp/bexlune-run-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string script = dir + "/prog";
  std::ofstream(script) << "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "ok) printf 'noise\\n  the.last.line  \\n\\n';;\n"
                           "fail) echo 'bad things' >&2; echo 'a.b.c' >&2; exit 3;;\n"
                           "plainfail) echo 'the server said no' >&2; exit 4;;\n"
                           "silent) exit 5;;\n"
                           "args) echo \"$#:$2|$3\";;\n"
                           "esac\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> out;
    std::string err;
  } cases[] = {
      {{"ok"}, "the.last.line", ""},
      {{"fail"}, std::nullopt, "exit status 3"},  // a token-like line is never copied
      {{"plainfail"}, std::nullopt, "exit status 4: the server said no"},
      {{"silent"}, std::nullopt, "exit status 5"},
      {{"args", "-app=https://h x", "$HOME;*"}, "3:-app=https://h x|$HOME;*", ""},
  };
  for (const auto& c : cases) {
    auto r = RunCloudflared(Context::Background(), script, 10s, c.args);
    if (c.out) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  // A program that cannot be started has no exit status; the message carries the system's text
  // instead.
  auto missing = RunCloudflared(Context::Background(), dir + "/none", 10s, {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("No such file or directory"));

  EXPECT_EQ(*FindCloudflared("/custom/cloudflared"), "/custom/cloudflared");
  std::filesystem::copy_file(script, dir + "/cloudflared");
  // PATH belongs to the whole process, so it is put back right after the lookup and before the
  // assertion that may leave the test.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  auto found = FindCloudflared("");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir + "/cloudflared");
  std::filesystem::remove_all(dir);
}

// Follows a service token the whole way: the probe in Start, one raw dial and then a psql query
// through a local forward. The edge demands the trimmed client ID and the secret, so a header with
// blanks left in would be refused.
TEST_F(CloudflareTest, ServiceTokenCarriesAQueryToPostgres) {
  server_->WantService("0123456789abc.access", "s3cret");
  Seen seen;  // outlives the transport, which may report to it until it is gone
  auto t = NewWith(profile(conn::CloudflareService), Options{.Cloudflare = options()});
  ASSERT_TRUE(t) << t.error().Message();
  auto tr = *t;
  // Registered before Start, since the "Signing in" status is shown while Start is still running.
  dynamic_cast<Watcher&>(*tr).Watch(seen.Func());
  auto st = tr->Start(Context::Background());
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(seen.Has("Signing in to " + server_->Host()));
  EXPECT_EQ(tr->Status().State, State::Up);
  EXPECT_EQ(tr->Status().Generation, 1u);
  EXPECT_THAT(dynamic_cast<Describer&>(*tr).Describe(),
              ::testing::MatchesRegex("service token 01234567… · WebSocket to localhost:[0-9]+ [0-9]+ ms"));

  auto reqs = server_->Requests();
  // Start opens exactly one WebSocket, the probe; no request without sign-in comes first in
  // service mode.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["user-agent"], "Bexlune");
  EXPECT_EQ(reqs[0]["cf-access-client-id"], "0123456789abc.access");
  EXPECT_EQ(reqs[0]["cf-access-client-secret"], "s3cret");
  EXPECT_EQ(reqs[0]["cf-access-jump-destination"], pgHost_ + ":" + pgPort_);
  EXPECT_EQ(reqs[0].count("cf-access-token"), 0u);

  // Real bytes: PostgreSQL answers an SSLRequest with 'N' (no TLS here).
  auto c = tr->DialContext(Context::Background(), "tcp", "db:5432");
  ASSERT_TRUE(c) << c.error().Message();
  // The remote name is the address given to DialContext, although the edge connects to the jump
  // destination taken from the profile.
  EXPECT_EQ(c->Remote(), "db:5432");
  EXPECT_EQ(sslRequest(c->fd()), "N");
  c->Close();

  // A real query through a local forward, as the drivers use it.
  const auto pg = testing::Servers().Postgres;
  const std::string &user = pg.User, &pw = pg.Password, &db = pg.Database;
  {
    // The forward lives in this block, so that its connection is over before the close codes are
    // checked below.
    auto fwd = ListenForward(*tr, pgHost_ + ":" + pgPort_);
    ASSERT_TRUE(fwd);
    std::string dsn = fmt::format("host=127.0.0.1 port={} user={} password={} dbname={} sslmode=disable", (*fwd)->Port(),
                                  user, pw, db);
    // RunCloudflared serves here as a general runner with a time limit; psql in its bare output
    // mode prints just the result, which is the last line.
    auto out = RunCloudflared(Context::Background(), "/usr/bin/psql", 30s,
                              {"-X", "-A", "-t", "-c", "select 40 + 2", dsn});
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, "42");
  }
  // The edge sees closes a little later than the client makes them, so the test waits for them;
  // each must carry 1000, the normal close.
  EXPECT_TRUE(eventually([&] { return server_->CloseCodes().size() >= 2; }));
  for (int code : server_->CloseCodes()) EXPECT_EQ(code, 1000);
  EXPECT_EQ(tr->Status().State, State::Up);
  EXPECT_TRUE(tr->Close());
}

// Each case arranges one refusal, starts a new transport and compares the text, the payload and
// the failed state. The edge is reset at the end of each round, so the next case starts from
// forwarding without checks.
TEST_F(CloudflareTest, RefusalsGiveTheirTexts) {
  struct Case {
    conn::CloudflareAuth auth;
    std::function<void()> arrange;
    std::string msg;
  } cases[] = {
      {conn::CloudflareService, [&] { server_->WantService("other", "x"); },
       "Cloudflare Access did not accept the service token: check its client ID and secret, and that the "
       "application's policy has a Service Auth rule for it"},
      {conn::CloudflareBrowser, [&] { server_->SetMode(AccessServer::Mode::Answer, 403); },
       "Cloudflare Access refused this account (403 Forbidden): the application's policy does not let it in"},
      {conn::CloudflareService, [&] { server_->SetMode(AccessServer::Mode::Answer, 530); },
       "Cloudflare could not reach the application's tunnel (530): is cloudflared running on the database's side?"},
  };
  for (const auto& c : cases) {
    c.arrange();
    Cloudflare t(profile(c.auth), options());
    auto st = t.Start(Context::Background());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.msg);
    ASSERT_NE(As<AccessError>(st.error()), nullptr);
    EXPECT_EQ(t.Status().State, State::Failed);
    EXPECT_EQ(t.Status().Detail, ShortError(st.error()));
    server_->WantService("", "");
    server_->SetMode(AccessServer::Mode::Forward);
  }
  EXPECT_TRUE(cloudflared_.Calls().empty());  // neither a service token nor a 403 runs cloudflared

  // Without a database port there is no jump destination.
  server_->SetMode(AccessServer::Mode::Answer, 530);
  auto p = profile(conn::CloudflareService);
  p.Port = 0;
  ASSERT_FALSE(Cloudflare(p, options()).Start(Context::Background()));
  EXPECT_EQ(server_->Requests().back().count("cf-access-jump-destination"), 0u);
  EXPECT_EQ(server_->Requests().back()["cf-access-client-id"], "0123456789abc.access");

  p = profile(conn::CloudflareService);
  // The ending .invalid is reserved and does not resolve, so this takes the "not found" path
  // without any outside server.
  p.Transport.Cloudflare.Hostname = "no-such-host.invalid";
  Cloudflare t(p, options());
  auto st = t.Start(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no-such-host.invalid was not found: is it the hostname of the Access application?");

  // A certificate for another name is refused.
  AccessServer elsewhere(std::filesystem::path(ca_).parent_path().string(), "127.0.0.2");
  p.Transport.Cloudflare.Hostname = "127.0.0.2:" + std::to_string(elsewhere.Port());
  Cloudflare other(p, options());
  st = other.Start(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("could not reach 127.0.0.2:"));
  EXPECT_THAT(st.error().Message(), HasSubstr("certificate"));
}

TEST_F(CloudflareTest, BrowserSignInThroughCloudflared) {
  // An expiry one hour ahead is well past the one-minute margin, so the token stays in the cache
  // for the dials below.
  std::string tok = makeJWT({{"email", "ada@example.com"},
                             {"exp", std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 1h)}});
  cloudflared_.SetToken(tok);
  server_->WantToken(tok);
  Seen seen;  // outlives the transport, which may report to it until it is gone
  Cloudflare t(profile(conn::CloudflareBrowser), options());
  t.Watch(seen.Func());
  auto st = t.Start(Context::Background());
  ASSERT_TRUE(st) << st.error().Message();
  const std::string app = "https://" + server_->Host();
  // The order shows how userToken works: a silent request that fails, the login, and a second
  // request that yields the token.
  EXPECT_EQ(cloudflared_.Calls(),
            (std::vector<std::string>{"access token -app=" + app, "access login " + app, "access token -app=" + app}));
  EXPECT_TRUE(seen.Has("Sign in to " + server_->Host() + " in your browser"));
  auto reqs = server_->Requests();
  // The first upgrade carries no token and is redirected to the login page; the second is made
  // with the token from cloudflared.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].count("cf-access-token"), 0u);
  EXPECT_EQ(reqs[1]["cf-access-token"], tok);
  EXPECT_THAT(t.Describe(), ::testing::MatchesRegex("signed in as ada@example.com · token until [0-9][0-9]:[0-9][0-9] · "
                                                    "WebSocket to localhost:[0-9]+ [0-9]+ ms"));

  // Dials reuse the kept token, without cloudflared.
  auto c = t.DialContext(Context::Background(), "tcp", "db:5432");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(sslRequest(c->fd()), "N");
  // Still the three runs from Start, so the dial took its token from the cache.
  EXPECT_EQ(cloudflared_.Calls().size(), 3u);

  // The sign-in expires: the dial says so and reconnecting stops at once
  // while cloudflared gives no token.
  cloudflared_.SignOut();
  // The edge now refuses the cached token while the script, signed out, has none to give. The dial
  // is not interactive, so it must end in ErrAccessExpired instead of a browser login.
  server_->WantToken("a.newer.token");
  auto again = t.DialContext(Context::Background(), "tcp", "db:5432");
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrAccessExpired));
  // The failed state is reached in the background after the dial has returned, so the test waits
  // for it.
  EXPECT_TRUE(eventually([&] { return t.Status().State == State::Failed; }));
  EXPECT_TRUE(seen.Has("Connection lost"));
  EXPECT_TRUE(Is(*t.Status().Err, ErrAccessExpired));
  EXPECT_EQ(cloudflared_.Calls().back(), "access token -app=" + app);
}

TEST_F(CloudflareTest, SignInTimeLimitKillsCloudflared) {
  // A token the transport cannot have makes the edge refuse the first upgrade, which is what leads
  // to the login run.
  server_->WantToken("never.sent.token");
  cloudflared_.Slow();
  auto o = options();
  // Far shorter than the script's 30-second sleep, so it is the limit that ends the login.
  o.LoginTimeout = 1s;
  Cloudflare t(profile(conn::CloudflareBrowser), o);
  auto st = t.Start(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the Cloudflare Access sign-in did not finish: context deadline exceeded");
  EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded));
  EXPECT_EQ(t.Status().State, State::Failed);
  // What the stand-in started was killed with it.
  std::string pid;
  // The script wrote the pid of its background sleep here. That process is a child of the script,
  // so it goes away early only if the whole process group is killed.
  std::ifstream(cloudflared_.Dir() + "/sleeper") >> pid;
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(processEnded(std::stoi(pid)));
}

// Starts with a tunnel that is idle but answered, then takes one whose far end has gone silent,
// through the loss and the reconnect that follows.
TEST_F(CloudflareTest, PingsKeepATunnelAndADeadOneIsNoticed) {
  auto o = options();
  o.PingEvery = 250ms;
  Seen seen;  // outlives the transport, which may report to it until it is gone
  Cloudflare t(profile(conn::CloudflareService), o);
  t.Watch(seen.Func());
  ASSERT_TRUE(t.Start(Context::Background()));

  // An idle tunnel is pinged and answered, and stays usable.
  auto c = t.DialContext(Context::Background(), "tcp", "db:5432");
  ASSERT_TRUE(c) << c.error().Message();
  // Three pings at 250 ms take most of a second with no data sent; the same tunnel must still
  // carry a request afterwards.
  ASSERT_TRUE(eventually([&] { return server_->Pings() >= 3; }));
  EXPECT_GT(t.Status().RTT, Duration::zero());
  EXPECT_EQ(sslRequest(c->fd()), "N");
  c->Close();
  ASSERT_TRUE(eventually([&] { return server_->CloseCodes().size() == 1; }));
  EXPECT_EQ(server_->CloseCodes()[0], 1000);
  // A tunnel that the client closed itself is no trouble, so the link stays up.
  EXPECT_EQ(t.Status().State, State::Up);

  // A tunnel whose far end stops answering is closed; when no new WebSocket
  // opens either, the link is lost and comes back once the edge does.
  server_->SetMode(AccessServer::Mode::Silent);
  auto dead = t.DialContext(Context::Background(), "tcp", "db:5432");
  ASSERT_TRUE(dead) << dead.error().Message();
  // Changed after the dial has succeeded: the open tunnel stays silent, while the health check's
  // new WebSocket gets a 502. Both are needed, because a probe that opened would leave the link
  // up.
  server_->SetMode(AccessServer::Mode::Answer, 502);
  pollfd p{dead->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char ch;
  // Zero or an error shows that the caller's end was closed, and not that data arrived.
  EXPECT_LE(::recv(dead->fd(), &ch, 1, 0), 0);
  ASSERT_TRUE(eventually([&] { return seen.Has("Connection lost"); }));
  // Joins both causes, the unanswered ping and the failed probe, as trouble() puts them together.
  EXPECT_EQ(seen.ErrorAt("Connection lost"),
            std::string("connection lost: no answer to a ping: context deadline exceeded; a new WebSocket did not "
                          "open either: Cloudflare could not reach the application's tunnel (502): is cloudflared running on the database's side?"));
  server_->SetMode(AccessServer::Mode::Forward);
  ASSERT_TRUE(eventually([&] { return t.Status().State == State::Up; }));
  // Start gave generation 1, and the reconnect raises it to 2.
  EXPECT_EQ(t.Status().Generation, 2u);
  EXPECT_TRUE(seen.Has("Reconnecting (attempt 1)"));
}

TEST_F(CloudflareTest, ProxyFromTheEnvironment) {
  ConnectProxy proxy;
  ::setenv("HTTPS_PROXY", ("http://user:pw@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  ::setenv("NO_PROXY", "example.org", 1);
  // The variables are set just around this constructor, which takes its proxy settings then; the
  // dials below still use them after they are unset. The NO_PROXY entry names another host, so it
  // must not send these dials past the proxy.
  auto t = std::make_unique<Cloudflare>(profile(conn::CloudflareService), options());
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  ASSERT_TRUE(t->Start(Context::Background()));
  auto c = t->DialContext(Context::Background(), "tcp", "db:5432");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(sslRequest(c->fd()), "N");
  auto heads = proxy.Heads();
  ASSERT_EQ(heads.size(), 2u);  // the sign-in probe and the dial
  // The proxy is asked for the edge's host and port, not for the database address given to
  // DialContext.
  EXPECT_THAT(heads[1], ::testing::StartsWith("CONNECT " + server_->Host() + " HTTP/1.1\r\n"));
  // The user and password in the proxy's URL have to arrive as a Basic credential.
  EXPECT_THAT(heads[1], HasSubstr("\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n"));
  c->Close();
  t.reset();
}

}  // namespace
}  // namespace bexlune::transport
