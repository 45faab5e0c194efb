/*
 * Carries each dial over its own WebSocket to the Access host and hands the caller one end of a
 * socket pair, while a task pumps bytes between the other end and the WebSocket. Start has to
 * bring the keeper up with a probe before DialContext gets past its wait. With user sign-in,
 * open() tries the cached token first and turns to cloudflared when the answer asks for a sign-in.
 * A broken tunnel leads to a probe, and the link is reported lost if that fails too. The token
 * cache is process-wide under its own mutex; tmu_ guards the changing values that Describe reads.
 */
#include "core/transport/cloudflare.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/lazylib.h"
#include "base/text.h"
#include "core/transport/cloudflare_run.h"

namespace bexlune::transport {

namespace {

const std::string kName = "Cloudflare Access";
const std::string kDot = " \xC2\xB7 ";  // " · "

// The standard reason phrase of an HTTP status, or "" for an unknown one.
std::string reasonPhrase(int status) {
  namespace http = boost::beast::http;
  if (status < 0 || status > 999) return "";
  auto s = http::int_to_status(static_cast<unsigned>(status));
  // For an unknown status Beast's obsolete_reason gives a placeholder text, which must not end up
  // in a message, so it becomes "" here.
  if (s == http::status::unknown) return "";
  return std::string(http::obsolete_reason(s));
}

// The path of a Location header, resolved against "/".
std::string locationPath(std::string_view loc) {
  // The query and fragment go first, so that a "://" inside a redirect parameter is not taken for
  // the scheme's.
  loc = loc.substr(0, loc.find_first_of("?#"));
  size_t sep = loc.find("://");
  if (sep != std::string_view::npos && loc.find('/') > sep) {
    std::string_view rest = loc.substr(sep + 3);
    size_t slash = rest.find('/');
    return slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  }
  if (loc.starts_with("//")) {
    std::string_view rest = loc.substr(2);
    size_t slash = rest.find('/');
    return slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  }
  if (!loc.starts_with("/")) return "/" + std::string(loc);
  return std::string(loc);
}

// Collects six bits per character and emits a byte as soon as eight are there: "QUI" gives "AB"
// with two bits left over. Old high bits fall off acc by unsigned shifting, which is harmless
// because the low bits alone are read. Padding is not accepted, so the caller strips it.
std::optional<std::string> base64URLDecode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The bits left over are 0, 4 or 2 for lengths of 0, 2 or 3 modulo 4. Six are left at a
  // remainder of 1, which cannot hold a whole byte.
  if (bits >= 6) return std::nullopt;  // one stray character
  return out;
}

struct CachedTok {
  std::string tok;
  WallTime exp{};
};

// A function-local static is built on first use, so the order in which files initialise their
// globals does not matter. cache() hands out a bare reference; hold this mutex for as long as the
// map or an iterator into it is used.
std::mutex& cacheMu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, CachedTok>& cache() {
  static std::map<std::string, CachedTok> m;
  return m;
}

// Thirteen bytes or more become the first eight and an ellipsis: "0123456789abc" gives
// "01234567…", while a twelve-byte ID stays whole.
std::string shortID(const std::string& id) {
  if (id.size() > 12) return id.substr(0, 8) + "\xE2\x80\xA6";
  return id;
}

std::string ms(Duration d) {
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

Error MakeAccessError(AccessError a) {
  // Copied out before the call below moves a; inside one argument list the move could come first
  // and leave Msg empty.
  std::string msg = a.Msg;
  return Error::WithPayload(std::move(msg), std::move(a));
}

Error AccessAnswerError(std::string_view host, bool serviceMode, int status, std::string_view location) {
  AccessError a;
  a.Status = status;
  // A 302 counts as a sign-in request by its path alone, whatever its host. Any other redirect
  // falls through to the "did not open a WebSocket" text. For a service token SignIn stays false,
  // because a browser login cannot cure it.
  if (status == 302 && locationPath(location).starts_with("/cdn-cgi/access/login")) {
    if (serviceMode) {
      a.Msg =
          "Cloudflare Access did not accept the service token: check its client ID and secret, and that the "
          "application's policy has a Service Auth rule for it";
    } else {
      a.SignIn = true;
      a.Msg = "Cloudflare Access asks to sign in to " + std::string(host);
    }
  } else if (status == 401 || status == 403) {
    // A 401 lets open() fetch a fresh user token and dial again; a 403 leaves SignIn false, so
    // open() returns it without running cloudflared.
    a.SignIn = status == 401 && !serviceMode;
    a.Msg = fmt::format("Cloudflare Access refused {} ({} {}): the application's policy does not let it in",
                        serviceMode ? "this service token" : "this account", status, reasonPhrase(status));
  } else if (status == 502 || status == 503 || status == 530) {
    a.Msg = fmt::format(
        "Cloudflare could not reach the application's tunnel ({}): is cloudflared running on the database's side?",
        status);
  } else {
    a.Msg = fmt::format("{} did not open a WebSocket ({} {}): is it a Cloudflare Access TCP application?", host,
                        status, reasonPhrase(status));
  }
  return MakeAccessError(std::move(a));
}

// Just the middle part is read; the header and signature are not looked at. The result feeds the
// text of Describe and the expiry kept with the cached token.
std::optional<AccessClaims> JWTClaims(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  std::string_view mid = token.substr(a + 1, b - a - 1);
  while (!mid.empty() && mid.back() == '=') mid.remove_suffix(1);
  auto raw = base64URLDecode(mid);
  if (!raw) return std::nullopt;
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  auto j = nlohmann::json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  AccessClaims c;
  if (auto it = j.find("email"); it != j.end() && it->is_string()) c.Email = it->get<std::string>();
  if (auto it = j.find("exp"); it != j.end() && (it->is_number_integer())) c.Exp = it->get<int64_t>();
  return c;
}

std::string CachedAccessToken(const std::string& host) {
  std::lock_guard lk(cacheMu());
  auto it = cache().find(host);
  if (it == cache().end()) return "";
  // The zero expiry is tested first, since as a plain time it would count as long past. With 59
  // seconds left the entry is dropped, with 61 it is still given out.
  if (it->second.exp != WallTime{} && it->second.exp - std::chrono::system_clock::now() < std::chrono::seconds(60)) {
    cache().erase(it);
    return "";
  }
  return it->second.tok;
}

void StoreAccessToken(const std::string& host, const std::string& token, WallTime expiry) {
  std::lock_guard lk(cacheMu());
  cache()[host] = CachedTok{token, expiry};
}

void ForgetAccessToken(const std::string& host, const std::string& token) {
  std::lock_guard lk(cacheMu());
  auto it = cache().find(host);
  // Comparing the token keeps an entry that another dial has stored since the caller took its own,
  // now refused, copy.
  if (it != cache().end() && (token.empty() || it->second.tok == token)) cache().erase(it);
}

bool IsAccessSignIn(const Error& err) {
  if (Is(err, ErrAccessExpired)) return true;
  const AccessError* a = As<AccessError>(err);
  return a && (a->SignIn || a->Status == 403);
}

// Members are initialised in the order of their declaration, so keeper_ takes its back-off values
// before o is moved into o_. The proxy settings are read from the environment once, here; later
// changes to the variables have no effect on this transport. The trimmed host_ is also the key of
// the token cache.
Cloudflare::Cloudflare(const conn::Profile& p, CloudflareOptions o)
    : keeper_(conn::TransportCloudflare, o.BackoffMin, o.BackoffMax, Duration::zero()),
      p_(p),
      o_(std::move(o)),
      host_(TrimSpace(p.Transport.Cloudflare.Hostname)),
      clientID_(TrimSpace(p.Transport.Cloudflare.ClientID)),
      proxy_(ProxySettings::FromEnvironment()) {}

// Tunnel hooks, health checks and the keeper's retry callback all capture this, so tasks and
// keeper are ended here, while every member still exists.
Cloudflare::~Cloudflare() {
  tasks_.Cancel();
  keeper_.Stop();
  tasks_.Stop();
}

bool Cloudflare::serviceMode() const { return p_.Transport.Cloudflare.Auth == conn::CloudflareService; }

// Makes one attempt with the given sign-in and does not retry. In user mode an empty token sends
// no sign-in header, and the edge's answer then tells whether one is needed.
WebSocketOpenResult Cloudflare::dialWS(const Context& ctx, const std::string& token) {
  WebSocketRequest req;
  req.Scheme = o_.Scheme.empty() ? "wss" : o_.Scheme;
  req.Host = host_;
  req.CAFile = o_.CAFile;
  req.Proxy = proxy_;
  req.Headers.emplace_back("User-Agent", "Bexlune");
  if (serviceMode()) {
    req.Headers.emplace_back("Cf-Access-Client-Id", clientID_);
    req.Headers.emplace_back("Cf-Access-Client-Secret", p_.CFServiceSecret.Reveal());
  } else if (!token.empty()) {
    req.Headers.emplace_back("Cf-Access-Token", token);
  }
  if (!p_.Host.empty() && p_.Port != 0) req.Headers.emplace_back("Cf-Access-Jump-Destination", p_.Addr());
  // The limit narrows the caller's context for the open itself and is released as soon as that
  // returns.
  auto [octx, cancel] = WithTimeout(ctx, CloudflareOpenTimeout);
  auto r = OpenWebSocket(octx, req);
  cancel();
  return r;
}

// Of the three outcomes, an HTTP answer alone becomes an AccessError. That is what open() looks
// for, so an unknown name or a failed connection does not start a sign-in.
Error Cloudflare::handshakeError(const WebSocketOpenError& e) const {
  if (e.Answer) return AccessAnswerError(host_, serviceMode(), e.Answer->Status, e.Answer->Location);
  if (e.NotFound) return Errorf("{} was not found: is it the hostname of the Access application?", host_);
  return Error::Wrapping(e.Err, fmt::format("could not reach {}: {}", host_, e.Err.Message()));
}

// Dials at most twice. With user sign-in, a refusal that asks for a sign-in drops the token, gets
// a fresh one through userToken and dials again; a second refusal is final. Pass interactive as
// false from background work, so that no browser login starts there.
Result<std::unique_ptr<WebSocketConn>> Cloudflare::open(const Context& ctx, bool interactive) {
  if (serviceMode()) {
    auto r = dialWS(ctx, "");
    if (!r) return Fail(handshakeError(r.error()));
    return std::move(*r);
  }
  std::string tok = CachedAccessToken(host_);
  auto r = dialWS(ctx, tok);
  if (r) return std::move(*r);
  Error err = handshakeError(r.error());
  // The pointer leads into err, so err must outlive its use.
  const AccessError* a = As<AccessError>(err);
  if (!a || !a->SignIn) return Fail(err);
  ForgetAccessToken(host_, tok);
  auto fresh = userToken(ctx, interactive);
  if (!fresh) return Fail(fresh.error());
  auto again = dialWS(ctx, *fresh);
  if (!again) return Fail(handshakeError(again.error()));
  return std::move(*again);
}

Result<std::string> Cloudflare::userToken(const Context& ctx, bool interactive) {
  auto path = FindCloudflared(o_.Cloudflared);
  if (!path) return Fail(path.error());
  const std::string app = "https://" + host_;
  auto tok = RunCloudflared(ctx, *path, CloudflareTokenTimeout, {"access", "token", "-app=" + app});
  if (tok && LooksLikeJWT(*tok)) return keepToken(*tok);
  // Whatever made the silent request fail, the caller gets this one sentinel, which DialContext
  // and IsAccessSignIn recognise.
  if (!interactive) return Fail(ErrAccessExpired);
  keeper_.Change(State::Starting, "Sign in to " + host_ + " in your browser", std::nullopt);
  auto login = RunCloudflared(ctx, *path, OrDefault(o_.LoginTimeout, std::chrono::seconds(180)),
                              {"access", "login", app});
  if (!login)
    return Fail(Error::Wrapping(login.error(), "the Cloudflare Access sign-in did not finish: " + login.error().Message()));
  // The output of the login run is not used as a token; a second "access token" run fetches it.
  tok = RunCloudflared(ctx, *path, CloudflareTokenTimeout, {"access", "token", "-app=" + app});
  if (tok && LooksLikeJWT(*tok)) return keepToken(*tok);
  return Fail("cloudflared signed in but gave no Access token");
}

// A token whose claims cannot be read is kept as well, with no user name and the zero expiry. The
// cache is written after tmu_ is released, so the two mutexes are not held together.
std::string Cloudflare::keepToken(const std::string& token) {
  auto claims = JWTClaims(token);
  WallTime exp{};
  {
    std::lock_guard lk(tmu_);
    user_ = claims ? claims->Email : "";
    if (claims && claims->Exp != 0) exp = WallTime(std::chrono::seconds(claims->Exp));
    exp_ = exp;
  }
  StoreAccessToken(host_, token, exp);
  return token;
}

// Proves the sign-in by opening a WebSocket and closing it again. The time in took_ covers any
// cloudflared run on the way, and a failed probe leaves the former value.
bexlune::Status Cloudflare::probe(const Context& ctx, bool interactive) {
  auto start = Clock::now();
  auto ws = open(ctx, interactive);
  if (!ws) return Fail(ws.error());
  (*ws)->CloseNormal();
  std::lock_guard lk(tmu_);
  took_ = Clock::now() - start;
  return Ok();
}

bexlune::Status Cloudflare::Start(const Context& ctx) {
  if (auto st = lazylib::Require("libssl"); !st) return Fail(Wrap(st.error(), "cloudflare"));
  auto begun = keeper_.Begin("Signing in to " + host_);
  if (!begun) return Fail(begun.error());
  // A true value means there is nothing left to start. Otherwise Finish must follow, with the
  // probe's error or without one, to complete what Begin opened.
  if (*begun) return Ok();
  std::optional<Error> err;
  if (auto st = probe(ctx, true); !st) err = st.error();
  auto gen = keeper_.Finish(err);
  if (!gen) return Fail(gen.error());
  return Ok();
}

Result<Conn> Cloudflare::DialContext(const Context& ctx, std::string_view, std::string_view address) {
  if (auto st = keeper_.Await(ctx, kName); !st) return Fail(st.error());
  // Taken before the open, so a failure is charged to the link the dial began on and not to one
  // that replaced it meanwhile.
  uint64_t gen = keeper_.Status().Generation;
  auto ws = open(ctx, false);
  if (!ws) {
    // An expired sign-in concerns the whole link; other failures go back to this caller alone.
    if (Is(ws.error(), ErrAccessExpired))
      keeper_.Lost(gen, ws.error(), [this](const Context& c) { return probe(c, false); }, IsAccessSignIn);
    return Fail(ws.error());
  }
  return bridge(std::move(*ws), gen, std::string(address));
}

Result<Conn> Cloudflare::bridge(std::unique_ptr<WebSocketConn> ws, uint64_t generation, std::string address) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    // Saved at once, because closing the WebSocket may change errno.
    int e = errno;
    ws->CloseNormal();
    return Fail(fmt::format("socketpair: {}", std::strerror(e)));
  }
  // Shared ownership lets the task's closure be copied and keeps the WebSocket alive while the
  // pump runs.
  std::shared_ptr<WebSocketConn> link(std::move(ws));
  TunnelHooks hooks;
  hooks.PingEvery = OrDefault(o_.PingEvery, std::chrono::seconds(30));
  hooks.Pong = [this, generation](Duration rtt) { keeper_.SetRTT(generation, rtt); };
  hooks.Trouble = [this, generation](const Error& err) { trouble(generation, err); };
  int inner = sv[1];
  bool started = tasks_.Go([link, inner, hooks](const Context& ctx) { link->Pump(ctx, inner, hooks); });
  if (!started) {
    ::close(sv[0]);
    ::close(sv[1]);
    return Fail(ErrClosed);
  }
  return Conn(sv[0], std::move(address));
}

void Cloudflare::trouble(uint64_t generation, const Error& err) {
  log::Info("cloudflare tunnel broke", {log::F("host", host_), log::F("generation", generation), log::Err(err)});
  bool idle = false;
  // The exchange lets one caller turn false into true; tunnels that break while its check runs
  // return here instead of starting more probes.
  if (!checking_.compare_exchange_strong(idle, true)) {
    log::Info("cloudflare health check already running");  // one check at a time
    return;
  }
  // err is captured by value, since the reference ends with this call.
  bool started = tasks_.Go([this, generation, err](const Context& gctx) {
    Defer release([this] { checking_ = false; });
    // The link may have been replaced before this task got to run; a report about an older
    // generation is then dropped.
    auto cur = keeper_.Generation();
    if (!cur || *cur != generation) return;
    auto [ctx, cancel] = WithTimeout(gctx, CloudflareOpenTimeout);
    auto st = probe(ctx, false);
    cancel();
    if (st) return;  // only that tunnel was lost
    Error lost = Error::Joining(
        {err, st.error()}, err.Message() + "; a new WebSocket did not open either: " + st.error().Message());
    keeper_.Lost(generation, lost, [this](const Context& c) { return probe(c, false); }, IsAccessSignIn);
  });
  // A task that was not started does not run its Defer, so the flag is cleared here; otherwise
  // later checks would stay blocked.
  if (!started) checking_ = false;
}

std::string Cloudflare::Describe() {
  std::lock_guard lk(tmu_);
  std::string out;
  auto add = [&](const std::string& part) {
    if (!out.empty()) out += kDot;
    out += part;
  };
  if (serviceMode()) add("service token " + shortID(clientID_));
  else if (!user_.empty()) add("signed in as " + user_);
  // Set by keepToken alone, so with a service token this part is left out.
  if (exp_ != WallTime{}) {
    std::time_t t = std::chrono::system_clock::to_time_t(exp_);
    std::tm tm{};
    localtime_r(&t, &tm);
    add(fmt::format("token until {:02}:{:02}", tm.tm_hour, tm.tm_min));
  }
  add("WebSocket to " + host_ + " " + ms(took_));
  return out;
}

bexlune::Status Cloudflare::Close() {
  keeper_.Close();
  return Ok();
}

Result<std::shared_ptr<Transport>> BuildCloudflare(const conn::Profile& p, const CloudflareOptions& o) {
  return std::shared_ptr<Transport>(std::make_shared<Cloudflare>(p, o));
}

}  // namespace bexlune::transport
