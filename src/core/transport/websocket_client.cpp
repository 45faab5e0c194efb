/*
 * Opens a WebSocket over TLS or plain TCP, directly or through an HTTP proxy, and carries the
 * bytes of a local socket over it. OpenWebSocket asks the proxy settings for a route, dials, hands
 * the connected descriptor to a Beast stream and returns the connection once the upgrade
 * succeeded. Pump then runs reads, writes and pings on that connection's own I/O context, in the
 * calling thread, until the tunnel ends. During handshakes and pumping, the end of the caller's
 * context closes the socket, which makes pending operations complete with an error.
 */
#include "core/transport/websocket_client.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "base/text.h"
#include "core/conn/hostport.h"
#include "core/transport/direct.h"

namespace bexlune::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wsock = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Closing handshakes and TLS shutdowns get this long before the socket is
// simply dropped.
constexpr auto kCloseGrace = std::chrono::seconds(5);

// A variable that is set but empty counts as unset, so the lower-case name still gets its turn.
// The result is empty when neither has a value.
std::string envFirst(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v && *v) return v;
  v = std::getenv(lower);
  return v ? v : "";
}

// An IP address as 16 bytes (IPv4 mapped into IPv6).
std::optional<std::array<uint8_t, 16>> parseIP(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  std::array<uint8_t, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

// Tells how an address was written, which parseIP's 16 bytes no longer show; inCIDR needs it to
// read the prefix length.
bool isIPv4Text(std::string_view s) {
  in_addr v4{};
  return inet_pton(AF_INET, std::string(s).c_str(), &v4) == 1;
}

// host and port of "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6
// address has no port.
std::pair<std::string, int> splitHostDefault(std::string_view hostport, int def) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    // Without a closing bracket the whole text is returned as the host, bracket included.
    if (close == std::string_view::npos) return {std::string(hostport), def};
    std::string host(hostport.substr(1, close - 1));
    if (close + 1 < hostport.size() && hostport[close + 1] == ':')
      return {host, std::atoi(std::string(hostport.substr(close + 2)).c_str())};
    return {host, def};
  }
  size_t colon = hostport.find(':');
  // Exactly one colon separates a port. "::1" has more, so it is taken whole and gets the default
  // port.
  if (colon != std::string_view::npos && hostport.find(':', colon + 1) == std::string_view::npos)
    return {std::string(hostport.substr(0, colon)), std::atoi(std::string(hostport.substr(colon + 1)).c_str())};
  return {std::string(hostport), def};
}

// Compares the first bits of both addresses in their 16-byte form. The caller passes only entries
// that contain a slash. An unreadable network or a length outside 0 to 128 matches nothing.
bool inCIDR(const std::array<uint8_t, 16>& ip, std::string_view cidr) {
  size_t slash = cidr.find('/');
  auto net = parseIP(cidr.substr(0, slash));
  if (!net) return false;
  int bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
  if (isIPv4Text(cidr.substr(0, slash))) bits += 96;
  if (bits < 0 || bits > 128) return false;
  for (int i = 0; i < bits; ++i) {
    // Bits are taken from the highest down: bit 97 is in byte 12 under mask 0x40.
    uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((ip[i / 8] & mask) != ((*net)[i / 8] & mask)) return false;
  }
  return true;
}

// Decodes %XX escapes. A percent sign without two characters after it, or not followed by a hex
// digit, is copied as it stands.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = 0;
      if (std::sscanf(std::string(s.substr(i + 1, 2)).c_str(), "%2x", &v) == 1) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits. The casts to uint8_t keep
// bytes above 127 from being sign-extended into the other digits.
std::string base64(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], tbl[v & 63]};
  }
  // One byte left gives two digits and two pads: "a" is 97, so the digits are 97 >> 2 = 24 and (97
  // << 4) & 63 = 16, which makes "YQ==".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {tbl[v >> 18], tbl[(v >> 12) & 63], tbl[(v >> 6) & 63], '='};
  }
  return out;
}

struct ProxyURL {
  std::string host;
  int port = 80;
  std::string auth;  // "Basic ..." or empty
};

Result<ProxyURL> parseProxyURL(std::string_view raw) {
  std::string_view s = raw;
  size_t sep = s.find("://");
  if (sep != std::string_view::npos) {
    std::string scheme = ToLowerASCII(s.substr(0, sep));
    if (scheme != "http") return Fail(fmt::format("proxy {}: only http:// proxies are supported", raw));
    s = s.substr(sep + 3);
  }
  s = s.substr(0, s.find_first_of("/?#"));
  ProxyURL u;
  // The last "@" ends the credentials, so a password may contain an unescaped one.
  size_t at = s.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = s.substr(0, at);
    size_t colon = info.find(':');
    // Decoding comes after the split at the colon, so an escaped colon in the user name does not
    // end it early.
    std::string user = percentDecode(info.substr(0, colon));
    std::string pass = colon == std::string_view::npos ? "" : percentDecode(info.substr(colon + 1));
    u.auth = "Basic " + base64(user + ":" + pass);
    s = s.substr(at + 1);
  }
  auto [host, port] = splitHostDefault(s, 80);
  // atoi turns a port that is not a number into 0, so "gw:abc" is refused here too.
  if (host.empty() || port <= 0 || port > 65535) return Fail(fmt::format("proxy {}: not a proxy address", raw));
  u.host = host;
  u.port = port;
  return u;
}

std::string joinHostPort(const std::string& host, int port) {
  return conn::JoinHostPort(host, std::to_string(port));
}

// Sends a CONNECT for target through the proxy socket fd and reads the
// answer's head; anything but 200 fails.
bexlune::Status proxyConnect(const Context& ctx, int fd, const std::string& target, const ProxyURL& proxy) {
  std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: Bexlune\r\n";
  if (!proxy.auth.empty()) req += "Proxy-Authorization: " + proxy.auth + "\r\n";
  req += "\r\n";
  size_t off = 0;
  // send may take only part of the request; off remembers how much is gone. The context goes into
  // each wait for readiness.
  while (off < req.size()) {
    auto ready = PollFd(ctx, fd, POLLOUT);
    if (!ready) return Fail(ready.error());
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // by default end the process.
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      // An interrupted call or a socket that was not ready after all moves nothing, so the loop
      // waits again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("proxyconnect tcp: write: {}", std::strerror(errno)));
    }
    off += static_cast<size_t>(n);
  }
  // Byte by byte, so that nothing after the answer's head is taken.
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    // Bounds the memory that a proxy can make this loop use if it never sends the empty line.
    if (head.size() > 16384) return Fail("proxyconnect tcp: the proxy's answer is too long");
    auto ready = PollFd(ctx, fd, POLLIN);
    if (!ready) return Fail(ready.error());
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) return Fail("proxyconnect tcp: the proxy closed the connection");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("proxyconnect tcp: read: {}", std::strerror(errno)));
    }
    head.push_back(c);
  }
  std::string line = head.substr(0, head.find("\r\n"));
  size_t sp = line.find(' ');
  // Everything after the first space is kept, so the error can show the reason as well: "HTTP/1.1
  // 403 Forbidden" gives "403 Forbidden".
  std::string status = sp == std::string::npos ? "" : std::string(TrimSpace(line.substr(sp + 1)));
  if (!status.starts_with("200")) return Fail(fmt::format("proxyconnect tcp: the proxy answered {}", Quote(status)));
  return Ok();
}

// Runs ioc until the operation that start begins completes, or until ctx
// ends, which closes the socket (through dropSocket) so that the operation
// completes with an error. Returns the operation's error code.
template <class Start, class Drop>
error_code runWithin(asio::io_context& ioc, const Context& ctx, Start start, Drop dropSocket) {
  DoneFd done(ctx);
  // The descriptor object closes what it holds, so it gets a duplicate and DoneFd keeps its own.
  asio::posix::stream_descriptor watch(ioc, ::dup(done.fd()));
  bool finished = false;
  error_code result;
  watch.async_wait(asio::posix::descriptor_base::wait_read, [&](error_code ec) {
    // The wait may already have completed when the operation finishes, with its handler still
    // queued; the flag keeps that handler from closing a socket that is still wanted.
    if (!ec && !finished) dropSocket();
  });
  start([&](error_code ec) {
    finished = true;
    result = ec;
    // Without this cancel the wait on the context would stay pending and run() would not return
    // after a successful operation.
    error_code ignored;
    watch.cancel(ignored);
  });
  // A context that ran out of work stays stopped, and run() would return at once without this. The
  // handlers refer to locals of this function, which is sound because run() returns only when no
  // work is left.
  ioc.restart();
  ioc.run();
  return result;
}

// One WebSocket over NextLayer (a TLS stream or a plain TCP stream).
template <class NextLayer>
class WebSocketImpl final : public WebSocketConn {
 public:
  // Chosen at compile time, because a plain stream has no TLS layer that makeStream or handshake
  // could name.
  static constexpr bool kTLS = !std::is_same_v<NextLayer, beast::tcp_stream>;

  // For a plain stream tls is null. ws_ is built last, since makeStream uses the two members
  // declared before it, and for the same reason it is destroyed first.
  explicit WebSocketImpl(std::shared_ptr<asio::ssl::context> tls)
      : ioc_(std::make_unique<asio::io_context>()), tls_(std::move(tls)), ws_(makeStream()) {}

  ~WebSocketImpl() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  wsock::stream<NextLayer>& ws() { return ws_; }
  asio::io_context& ioc() { return *ioc_; }

  // Closing makes pending operations on the socket complete with an error. Repeated calls do no
  // harm, as the error code is ignored.
  void dropSocket() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Tries a closing handshake for at most kCloseGrace and then closes the socket in any case. It
  // restarts and runs the same I/O context as Pump, so it must not be called while Pump is
  // running.
  void CloseNormal() override {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kCloseGrace);
    if (ws_.is_open()) {
      runWithin(
          *ioc_, ctx, [&](auto done) { ws_.async_close(wsock::close_code::normal, done); },
          [&] { dropSocket(); });
    }
    cancel();
    dropSocket();
  }

  void Pump(const Context& ctx, int fd, const TunnelHooks& hooks) override;

 private:
  wsock::stream<NextLayer> makeStream() {
    if constexpr (kTLS) return wsock::stream<NextLayer>(*ioc_, *tls_);
    else return wsock::stream<NextLayer>(*ioc_);
  }

  std::unique_ptr<asio::io_context> ioc_;
  std::shared_ptr<asio::ssl::context> tls_;
  wsock::stream<NextLayer> ws_;
};

// The three loops of a tunnel as chains of operations on one I/O context:
// outbound (socket to WebSocket), inbound (WebSocket to socket) and the
// pinger.
template <class NextLayer>
class TunnelPumps {
 public:
  TunnelPumps(WebSocketImpl<NextLayer>& conn, int fd, const TunnelHooks& hooks)
      : conn_(conn),
        ws_(conn.ws()),
        hooks_(hooks),
        inner_(conn.ioc()),
        pingTimer_(conn.ioc()),
        pingLimit_(conn.ioc()),
        grace_(conn.ioc()),
        watch_(conn.ioc()) {
    error_code ec;
    // From here inner_ owns fd, which must be a Unix stream socket. If it cannot be taken over, fd
    // is closed here and Run finds inner_ not open.
    inner_.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) ::close(fd);
  }

  // Blocks until the tunnel has ended and its last handler has run. The handlers hold a bare this,
  // so the object has to stay alive until then.
  void Run(const Context& ctx) {
    DoneFd done(ctx);
    watch_.assign(::dup(done.fd()));
    watch_.async_wait(asio::posix::descriptor_base::wait_read, [this](error_code ec) {
      if (ec) return;
      if (!ended_) end(true);
      else drop();  // cut a closing handshake short
    });
    // Beast calls this from within a read, so pongs are noticed only while inRead keeps one
    // pending.
    ws_.control_callback([this](wsock::frame_type kind, beast::string_view payload) {
      if (kind == wsock::frame_type::pong) pong(payload);
    });
    // Without a local socket there is nothing to carry, so the WebSocket is dropped at once.
    if (!inner_.is_open()) end(true);
    else {
      outRead();
      inRead();
      schedulePing();
    }
    conn_.ioc().restart();
    conn_.ioc().run();
    // The connection outlives this object, so the callback that holds this must be removed.
    ws_.control_callback();
  }

 private:
  // The next read starts only when the write is done, so out_ is never overwritten while in use
  // and a slow WebSocket holds back the local sender. Each read becomes one message of at most
  // 65536 bytes.
  void outRead() {
    inner_.async_read_some(asio::buffer(out_), [this](error_code ec, size_t n) {
      if (ec) return end(false);
      ws_.async_write(asio::buffer(out_.data(), n), [this](error_code ec2, size_t) {
        if (ec2) return end(false);
        outRead();
      });
    });
  }

  // Passes on whatever part of a message has arrived; message boundaries mean nothing to the byte
  // stream. async_write finishes the whole part before in_ is used again.
  void inRead() {
    ws_.async_read_some(asio::buffer(in_), [this](error_code ec, size_t n) {
      if (ec) return inboundEnded(readError(ec));
      asio::async_write(inner_, asio::buffer(in_.data(), n), [this](error_code ec2, size_t) {
        // The caller hung up: not a broken tunnel.
        if (ec2) return inboundEnded(std::nullopt);
        inRead();
      });
    });
  }

  // The error behind an ended WebSocket read; none for a normal close.
  std::optional<Error> readError(error_code ec) {
    if (ec == wsock::error::closed) {
      // Going away (1001) is an orderly end just like normal (1000); other codes are reported.
      auto code = ws_.reason().code;
      if (code == wsock::close_code::normal || code == wsock::close_code::going_away) return std::nullopt;
      return Errorf("the WebSocket was closed with status {}", static_cast<int>(code));
    }
    if (ec == asio::error::eof) return Error("the WebSocket ended without a closing handshake");
    return Error(ec.message());
  }

  // The local socket closes first, so the local client sees the end without waiting for the
  // closing handshake. Trouble is called only when the tunnel had not ended already, because after
  // end() a failing read is expected.
  void inboundEnded(std::optional<Error> err) {
    closeInner();
    if (err && !ended_ && hooks_.Trouble) hooks_.Trouble(*err);
    end(false);
  }

  // Waits PingEvery, sends a numbered ping and allows the same time again for its pong. With 10 s,
  // a peer that is silent from the start is reported after about 20 s.
  void schedulePing() {
    if (ended_) return;
    pingTimer_.expires_after(hooks_.PingEvery);
    pingTimer_.async_wait([this](error_code ec) {
      if (ec || ended_) return;
      ++pingSeq_;
      pingPayload_ = std::to_string(pingSeq_);
      pingStart_ = Clock::now();
      // From here one ping is outstanding. The flag lets just one of the pong, a failed send and
      // the time limit decide its outcome.
      pinging_ = true;
      ws_.async_ping(wsock::ping_data(pingPayload_.c_str()), [this](error_code pec) {
        if (pec && pinging_ && !ended_) pingFailed(Error(pec.message()));
      });
      pingLimit_.expires_after(hooks_.PingEvery);
      pingLimit_.async_wait([this](error_code lec) {
        if (!lec && pinging_ && !ended_) pingFailed(ErrDeadlineExceeded);
      });
    });
  }

  // The payload must be the latest number, so that an unsolicited or late pong is not measured as
  // the answer. The next ping is planned from here, hence no two are outstanding at once.
  void pong(beast::string_view payload) {
    if (!pinging_ || ended_ || payload != pingPayload_) return;
    pinging_ = false;
    pingLimit_.cancel();
    if (hooks_.Pong) hooks_.Pong(Clock::now() - pingStart_);
    schedulePing();
  }

  // Does not call end() itself: closing the local socket makes a pending read or write on it fail,
  // and that handler calls end(), which sees dead_ and drops the connection.
  void pingFailed(const Error& err) {
    pinging_ = false;
    dead_ = true;  // no closing handshake with a peer that does not answer
    closeInner();
    if (hooks_.Trouble) hooks_.Trouble(Error::Wrapping(err, "no answer to a ping: " + err.Message()));
  }

  // Errors are ignored because the socket may be closed already: several paths to the tunnel's end
  // come through here.
  void closeInner() {
    error_code ignored;
    inner_.shutdown(asio::socket_base::shutdown_both, ignored);
    inner_.close(ignored);
  }

  // The tunnel's end: stop pinging and close the WebSocket, gracefully
  // unless the tunnel's context ended.
  void end(bool abrupt) {
    if (ended_) return;
    // Set before anything is cancelled or closed, so that the handlers this wakes find the tunnel
    // ended and report no trouble.
    ended_ = true;
    pingTimer_.cancel();
    pingLimit_.cancel();
    if (abrupt || dead_ || !ws_.is_open()) return drop();
    // A peer that never answers the close frame would keep run() waiting; after the grace time the
    // socket is dropped.
    grace_.expires_after(kCloseGrace);
    grace_.async_wait([this](error_code ec) {
      if (!ec) drop();
    });
    ws_.async_close(wsock::close_code::normal, [this](error_code) { drop(); });
  }

  // Cancels the timer and the context watch and closes both sockets, which leaves the I/O context
  // without work and lets Run return. It can be reached more than once, from the close, the grace
  // timer or the context.
  void drop() {
    grace_.cancel();
    error_code ignored;
    watch_.cancel(ignored);
    conn_.dropSocket();
    closeInner();
  }

  // References, so the connection must outlive this object; Pump ensures it by keeping the pumps
  // on its stack.
  WebSocketImpl<NextLayer>& conn_;
  wsock::stream<NextLayer>& ws_;
  TunnelHooks hooks_;
  asio::local::stream_protocol::socket inner_;
  asio::steady_timer pingTimer_, pingLimit_, grace_;
  asio::posix::stream_descriptor watch_;
  std::array<char, 65536> out_{}, in_{};
  // Set once by end() and never cleared, so a TunnelPumps serves a single tunnel.
  bool ended_ = false;
  bool pinging_ = false;
  bool dead_ = false;
  uint64_t pingSeq_ = 0;
  std::string pingPayload_;
  Clock::time_point pingStart_;
};

template <class NextLayer>
void WebSocketImpl<NextLayer>::Pump(const Context& ctx, int fd, const TunnelHooks& hooks) {
  TunnelPumps<NextLayer> pumps(*this, fd, hooks);
  pumps.Run(ctx);
}

template <class NextLayer>
WebSocketOpenResult handshake(std::unique_ptr<WebSocketImpl<NextLayer>> conn, const Context& ctx,
                              const WebSocketRequest& req, const std::string& host) {
  auto& ws = conn->ws();
  auto failWith = [&](const error_code& ec, std::string_view step) -> WebSocketOpenResult {
    // When the context ended, the socket error is only the result of dropSocket, so the context's
    // own error is returned.
    if (auto e = ctx.Err()) return std::unexpected(WebSocketOpenError{*e, std::nullopt, false});
    return std::unexpected(WebSocketOpenError{Error(fmt::format("{}: {}", step, ec.message())), std::nullopt, false});
  };
  auto drop = [&] { conn->dropSocket(); };
  if constexpr (WebSocketImpl<NextLayer>::kTLS) {
    SSL* ssl = ws.next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A certificate lists IP addresses apart from names, so the check differs. Server name
    // indication carries host names only and is left out for an IP address. All this must be set
    // before the handshake starts.
    if (parseIP(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
    error_code ec = runWithin(
        conn->ioc(), ctx, [&](auto done) { ws.next_layer().async_handshake(asio::ssl::stream_base::client, done); },
        drop);
    if (ec) {
      long vr = SSL_get_verify_result(ssl);
      // A rejected certificate gets its precise reason in place of the general handshake error,
      // unless the context ended.
      if (vr != X509_V_OK && !ctx.Done())
        return std::unexpected(WebSocketOpenError{
            Errorf("tls: the certificate of {} was not accepted: {}", host, X509_verify_cert_error_string(vr)),
            std::nullopt, false});
      return failWith(ec, "tls");
    }
  }
  // The stream keeps the decorator and calls it while building the request, so the headers are
  // copied into it. set replaces a field that is already there under the same name.
  ws.set_option(wsock::stream_base::decorator([headers = req.Headers](wsock::request_type& r) {
    for (const auto& [k, v] : headers) r.set(k, v);
  }));
  wsock::response_type res;
  error_code ec = runWithin(
      conn->ioc(), ctx, [&](auto done) { ws.async_handshake(res, req.Host, req.Target, done); }, drop);
  if (ec == wsock::error::upgrade_declined || (ec && res.result_int() != 0 && res.result_int() != 101)) {
    // The answer travels with the error: a 302 arrives as Status 302 together with its Location,
    // which lets the caller see a redirect.
    WebSocketAnswer a;
    a.Status = static_cast<int>(res.result_int());
    a.Location = std::string(res[beast::http::field::location]);
    return std::unexpected(WebSocketOpenError{Errorf("expected handshake response status code 101 but got {}", a.Status),
                                              a, false});
  }
  if (ec) return failWith(ec, "websocket");
  // Zero lifts Beast's limit on message size; a peer's large message would otherwise end the
  // tunnel with an error.
  ws.read_message_max(0);
  ws.binary(true);
  // Each write goes out as a single frame instead of being split to fit the write buffer.
  ws.auto_fragment(false);
  return std::unique_ptr<WebSocketConn>(std::move(conn));
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  ProxySettings p;
  p.HTTPSProxy = envFirst("HTTPS_PROXY", "https_proxy");
  p.HTTPProxy = envFirst("HTTP_PROXY", "http_proxy");
  p.NoProxy = envFirst("NO_PROXY", "no_proxy");
  return p;
}

// Returns the proxy for a destination, or nothing when none is set or an entry of NoProxy matches.
// Entries are tried as "*", address range, address and then name with optional port. The host is
// never resolved, so ranges and addresses match only a host that is itself written as an IP
// address.
std::optional<std::string> ProxySettings::For(std::string_view scheme, std::string_view rawHost, int port) const {
  const std::string& proxy = scheme == "https" ? HTTPSProxy : HTTPProxy;
  if (proxy.empty()) return std::nullopt;
  std::string host = ToLowerASCII(rawHost);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = parseIP(host);
  std::string_view rest = NoProxy;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string entry = ToLowerASCII(TrimSpace(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return std::nullopt;
    if (entry.find('/') != std::string::npos) {
      if (ip && inCIDR(*ip, entry)) return std::nullopt;
      continue;
    }
    // Tried before the port is split off, so that a bare or bracketed IPv6 address is read whole;
    // "[::1]:8080" fails here and is handled below.
    if (auto eip = parseIP(entry)) {
      if (ip && *ip == *eip) return std::nullopt;
      continue;
    }
    auto [name, eport] = splitHostDefault(entry, 0);
    // Port 0 stands for an entry without a port, which applies to every port.
    if (eport != 0 && eport != port) continue;
    if (auto eip = parseIP(name)) {
      if (ip && *ip == *eip) return std::nullopt;
      continue;
    }
    // "*.corp.example" becomes ".corp.example" and matches "db.corp.example" but not
    // "corp.example" itself; an entry "corp.example" matches both.
    if (name.starts_with("*.")) name = name.substr(1);
    if (name.starts_with(".")) {
      if (host.ends_with(name)) return std::nullopt;
    } else if (host == name || host.ends_with("." + name)) {
      return std::nullopt;
    }
  }
  return proxy;
}

WebSocketOpenResult OpenWebSocket(const Context& ctx, const WebSocketRequest& req) {
  // Any scheme other than "ws" gets TLS, so an unexpected one does not fall back to plain text.
  const bool tls = req.Scheme != "ws";
  auto [host, port] = splitHostDefault(req.Host, tls ? 443 : 80);
  if (host.empty() || port <= 0 || port > 65535)
    return std::unexpected(WebSocketOpenError{Errorf("invalid host {}", Quote(req.Host)), std::nullopt, false});
  const std::string target = joinHostPort(host, port);

  // TCP, directly or through the proxy.
  Conn sock;
  // Proxy settings know only web schemes, so the WebSocket schemes are mapped to them.
  if (auto proxyText = req.Proxy.For(tls ? "https" : "http", host, port)) {
    auto proxy = parseProxyURL(*proxyText);
    if (!proxy) return std::unexpected(WebSocketOpenError{proxy.error(), std::nullopt, false});
    auto c = DialNet(ctx, "tcp", joinHostPort(proxy->host, proxy->port), Duration::zero(), DirectKeepAlive);
    if (!c) {
      return std::unexpected(
          WebSocketOpenError{Error::Wrapping(c.error(), "proxyconnect tcp: " + c.error().Message()), std::nullopt, false});
    }
    // After a 200 the same socket leads to the target, so the TLS and WebSocket handshakes run
    // through it unchanged.
    if (auto st = proxyConnect(ctx, c->fd(), target, *proxy); !st)
      return std::unexpected(WebSocketOpenError{st.error(), std::nullopt, false});
    sock = std::move(*c);
  } else {
    auto c = DialNet(ctx, "tcp", target, Duration::zero(), DirectKeepAlive);
    if (!c) {
      // Tells an unknown host name from other dial failures by the start of the message. A lookup
      // cut short by the context proves nothing about the name and does not count.
      bool notFound = c.error().Message().starts_with("dial tcp: lookup ") && !ctx.Done();
      return std::unexpected(WebSocketOpenError{c.error(), std::nullopt, notFound});
    }
    sock = std::move(*c);
  }

  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Asio needs the address family to adopt a descriptor, and a name may have led to IPv4 or IPv6,
  // so the socket itself is asked.
  getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
  auto family = ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();

  auto assign = [&](auto& conn) -> std::optional<WebSocketOpenError> {
    error_code ec;
    beast::get_lowest_layer(conn->ws()).socket().assign(family, sock.fd(), ec);
    if (ec) return WebSocketOpenError{Error(ec.message()), std::nullopt, false};
    // Ownership passes to the stream only after assign succeeded; without the release, two objects
    // would own the same descriptor.
    sock.Release();
    return std::nullopt;
  };

  if (!tls) {
    auto conn = std::make_unique<WebSocketImpl<beast::tcp_stream>>(nullptr);
    if (auto e = assign(conn)) return std::unexpected(*e);
    return handshake(std::move(conn), ctx, req, host);
  }
  auto tlsCtx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(tlsCtx->native_handle(), TLS1_2_VERSION);
  error_code ec;
  // A given CA file replaces the system's certificates; they are not loaded as well.
  if (!req.CAFile.empty()) tlsCtx->load_verify_file(req.CAFile, ec);
  else tlsCtx->set_default_verify_paths(ec);
  if (ec)
    return std::unexpected(WebSocketOpenError{Errorf("tls: trusted certificates: {}", ec.message()), std::nullopt, false});
  auto conn = std::make_unique<WebSocketImpl<beast::ssl_stream<beast::tcp_stream>>>(tlsCtx);
  if (auto e = assign(conn)) return std::unexpected(*e);
  return handshake(std::move(conn), ctx, req, host);
}

}  // namespace bexlune::transport
