/*
 * Carries connections over a tailnet in one of two ways, which NewTailscale picks from the
 * profile: through the Tailscale app on this machine, or through a node the program runs itself.
 * System mode asks the app for its status over a Unix socket, then dials directly. Embedded mode
 * has TailscaleNode::Up poll the node until it runs, dials through it, and keeps a monitor that
 * hands a failed check to keeper_ for repair. Both modes read the same TailscaleAppStatus, which
 * also feeds the descriptions. The node's server is created lazily and shared; mu_ guards the
 * pointer, while calls on the server run outside the lock on a copied shared_ptr.
 */
#include "core/transport/tailscale.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text.h"
#include "core/conn/hostport.h"

namespace bexlune::transport {

namespace {

// A middle dot in UTF-8 with a space on either side, written as bytes so the source encoding does
// not matter.
constexpr std::string_view kDot = " \xC2\xB7 ";

std::string JoinDot(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // The separator goes in only once something has been written, so an empty list gives an empty
    // string and leading empty parts leave no stray dot.
    if (!out.empty()) out += kDot;
    out += p;
  }
  return out;
}

// Fully qualified DNS names end in a dot, as in "box.example.ts.net."; dropping one lets them
// compare equal to what a user types.
std::string DropTrailingDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// One HTTP/1.1 exchange over a Unix socket: status code and body.
Result<std::pair<int, std::string>> UnixHTTP(const Context& ctx, const std::string& path, const std::string& method,
                                             const std::string& target) {
  auto conn = DialNet(ctx, "unix", path, std::chrono::seconds(5), Duration{});
  if (!conn) return Fail(conn.error());
  int fd = conn->fd();
  // "Connection: close" matters here: the read loop below takes the end of the stream as the end
  // of the answer and never looks at a content length.
  std::string req = method + " " + target +
                    " HTTP/1.1\r\nHost: local-tailscaled.sock\r\nUser-Agent: Bexlune\r\nConnection: close\r\n"
                    "Content-Length: 0\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed socket into an error return; without it SIGPIPE would
  // end the process by default.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    return Fail(Errorf("local API: write: {}", std::strerror(errno)));
  std::string resp;
  char buf[8192];
  for (;;) {
    // Waiting in PollFd before recv ties the read to ctx, so a canceled or expired context ends
    // the exchange even when the daemon stays silent.
    auto ready = PollFd(ctx, fd, POLLIN);
    if (!ready) return Fail(ready.error());
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("local API: read: {}", std::strerror(errno)));
    }
    if (n == 0) break;
    resp.append(buf, static_cast<size_t>(n));
  }
  size_t headEnd = resp.find("\r\n\r\n");
  if (resp.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos)
    return Fail(Error("local API: not an HTTP answer"));
  // "HTTP/1.1 200 OK" gives 200. With no space in the answer, find returns npos, npos + 1 wraps to
  // 0 and atoi reads "HTTP..." as 0, a code that both callers reject.
  int code = std::atoi(resp.c_str() + resp.find(' ') + 1);
  // Header names are case-insensitive, so the head is lowered before the search; the body keeps
  // its case.
  std::string head = ToLowerASCII(std::string_view(resp).substr(0, headEnd));
  std::string body = resp.substr(headEnd + 4);
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    std::string out;
    size_t pos = 0;
    // Joins the chunks: a hex length line, that many bytes, then CRLF. For
    // "5\r\nhello\r\n0\r\n\r\n", eol is 1 and len is 5, so "hello" is copied from offset 3 and pos
    // moves to 10, where the zero length ends the loop.
    while (pos < body.size()) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      size_t len = std::strtoul(body.c_str() + pos, nullptr, 16);
      if (len == 0) break;
      out += body.substr(eol + 2, len);
      pos = eol + 2 + len + 2;
    }
    body = std::move(out);
  }
  return std::make_pair(code, body);
}

// Local API client that opens a new connection per call and holds nothing but the socket path.
// Status accepts only 200 and parses the JSON; the two POST calls accept only 204. Other codes
// become errors that carry the trimmed body.
class UnixLocalAPI : public TailscaleLocalAPI {
 public:
  explicit UnixLocalAPI(std::string path) : path_(std::move(path)) {}
  Result<TailscaleAppStatus> Status(const Context& ctx, bool peers) override {
    // Leaving the peers out keeps the answer small for callers that only want the state.
    auto r = UnixHTTP(ctx, path_, "GET", peers ? "/localapi/v0/status" : "/localapi/v0/status?peers=false");
    if (!r) return Fail(r.error());
    if (r->first != 200) return Fail(Errorf("local API: status: HTTP {}: {}", r->first, TrimSpace(r->second)));
    return ParseTailscaleStatus(r->second);
  }
  bexlune::Status LoginInteractive(const Context& ctx) override { return post(ctx, "/localapi/v0/login-interactive"); }
  bexlune::Status Logout(const Context& ctx) override { return post(ctx, "/localapi/v0/logout"); }

 private:
  bexlune::Status post(const Context& ctx, const std::string& target) {
    auto r = UnixHTTP(ctx, path_, "POST", target);
    if (!r) return Fail(r.error());
    if (r->first != 204) return Fail(Errorf("local API: {}: HTTP {}: {}", target, r->first, TrimSpace(r->second)));
    return Ok();
  }
  std::string path_;
};

// Tolerant read of a string list: null or a non-array gives an empty list, and elements that are
// not strings are skipped.
std::vector<std::string> Strings(const nlohmann::json& j) {
  std::vector<std::string> out;
  if (j.is_array())
    for (const auto& v : j)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// A missing key, a null and a value of another type all come back as "", so callers cannot tell
// them apart.
std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Strips the brackets of an IPv6 literal, so "[fd7a::1]" becomes "fd7a::1" and can match the bare
// addresses in the status.
std::string PeerIP(std::string_view host) {
  std::string h(host);
  while (!h.empty() && h.front() == '[') h.erase(0, 1);
  while (!h.empty() && h.back() == ']') h.pop_back();
  return h;
}

}  // namespace

std::unique_ptr<TailscaleLocalAPI> NewUnixLocalAPI(std::string socketPath) {
  return std::make_unique<UnixLocalAPI>(socketPath.empty() ? TailscaleSocket : std::move(socketPath));
}

// Builds the status from the daemon's JSON. Only text that is not a JSON object fails outright;
// absent sections leave their fields at the defaults, and peers or users that are not objects are
// skipped.
Result<TailscaleAppStatus> ParseTailscaleStatus(std::string_view text) {
  // The false argument turns off parse exceptions; bad input then yields a discarded value, which
  // the next check catches.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(Error("local API: the status is not a JSON object"));
  TailscaleAppStatus st;
  st.Version = Str(j, "Version");
  st.BackendState = Str(j, "BackendState");
  st.AuthURL = Str(j, "AuthURL");
  st.TailscaleIPs = Strings(j.value("TailscaleIPs", nlohmann::json()));
  if (auto self = j.find("Self"); self != j.end() && self->is_object()) {
    st.HasSelf = true;
    st.SelfDNSName = Str(*self, "DNSName");
    if (auto uid = self->find("UserID"); uid != self->end() && uid->is_number_integer()) st.SelfUserID = uid->get<int64_t>();
  }
  if (auto t = j.find("CurrentTailnet"); t != j.end() && t->is_object()) st.TailnetName = Str(*t, "Name");
  if (auto peers = j.find("Peer"); peers != j.end() && peers->is_object()) {
    for (const auto& [key, p] : peers->items()) {
      if (!p.is_object()) continue;
      TailscalePeer peer;
      peer.HostName = Str(p, "HostName");
      peer.DNSName = Str(p, "DNSName");
      peer.TailscaleIPs = Strings(p.value("TailscaleIPs", nlohmann::json()));
      peer.Online = p.value("Online", false);
      peer.CurAddr = Str(p, "CurAddr");
      peer.Relay = Str(p, "Relay");
      st.Peers.push_back(std::move(peer));
    }
  }
  if (auto users = j.find("User"); users != j.end() && users->is_object()) {
    for (const auto& [key, u] : users->items()) {
      if (!u.is_object()) continue;
      // JSON object keys are strings, so the user ID arrives as decimal text: "12345" becomes
      // 12345, the integer form of SelfUserID that State looks up.
      st.UserLogins[std::atoll(key.c_str())] = Str(u, "LoginName");
    }
  }
  return st;
}

// Phrases a backend state to follow "Tailscale is ...". An empty state counts as still starting,
// and states without a phrase, "Running" among them, are shown in lower case.
std::string TailscaleStateText(std::string_view s) {
  if (s.empty() || s == "NoState" || s == "Starting") return "still starting";
  if (s == "Stopped") return "disconnected";
  if (s == "NeedsLogin") return "signed out";
  if (s == "NeedsMachineAuth") return "waiting for an admin to approve this machine";
  return ToLowerASCII(s);
}

// Finds the peer a host refers to, ignoring case, brackets and one trailing dot. The result points
// into st.Peers, so it is valid only while st lives and that list is unchanged; null means no
// match.
const TailscalePeer* FindPeer(const TailscaleAppStatus& st, std::string_view hostIn) {
  std::string host = ToLowerASCII(DropTrailingDot(PeerIP(hostIn)));
  // No host names no machine, not a peer that lacks a DNS name.
  if (host.empty()) return nullptr;
  // An address is compared as text with the peers' addresses and is never tried as a name.
  if (conn::IsIP(host)) {
    for (const auto& p : st.Peers)
      for (const auto& ip : p.TailscaleIPs)
        if (ip == host) return &p;
    return nullptr;
  }
  for (const auto& p : st.Peers) {
    std::string dns = ToLowerASCII(DropTrailingDot(p.DNSName));
    // Accepts the full DNS name or its first label: "box" and "box.example.ts.net" both match
    // "box.example.ts.net.". Without a dot, find gives npos and substr keeps the whole name.
    if (dns == host || dns.substr(0, dns.find('.')) == host) return &p;
  }
  // Host names are tried in a second pass, so a DNS match on a later peer still wins over a host
  // name match on an earlier one.
  for (const auto& p : st.Peers)
    if (ToLowerASCII(p.HostName) == host) return &p;
  return nullptr;
}

// Joins whichever parts are known, for example "Tailscale 1.2.3 · tailnet example.com ·
// box.example.ts.net direct". An empty or unknown host just leaves out the peer part.
std::string DescribeTailnet(const TailscaleAppStatus& st, std::string_view host) {
  std::vector<std::string> parts;
  // Cuts the build suffix: "1.2.3-tabc" is shown as "1.2.3".
  if (!st.Version.empty()) parts.push_back("Tailscale " + st.Version.substr(0, st.Version.find('-')));
  if (!st.TailnetName.empty()) parts.push_back("tailnet " + st.TailnetName);
  if (const TailscalePeer* p = FindPeer(st, host)) {
    std::string name = p->DNSName.empty() ? p->HostName : DropTrailingDot(p->DNSName);
    // Offline is tested first, so an address or relay listed for an offline peer is not presented
    // as a working path.
    if (!p->Online) name += " offline";
    else if (!p->CurAddr.empty()) name += " direct";
    else if (!p->Relay.empty()) name += " relayed through " + p->Relay;
    parts.push_back(name);
  }
  return JoinDot(parts);
}

// Turns a machine name into a DNS label: the first label is kept, and each run of other characters
// becomes one dash. "My_PC--2.lan" becomes "my-pc-2" and then "bexlune-my-pc-2"; a name with no
// ASCII letters or digits gives plain "bexlune".
std::string NodeHostnameFrom(std::string_view machine) {
  std::string m = ToLowerASCII(machine);
  m = m.substr(0, m.find('.'));
  std::string out;
  for (char c : m) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    else if (!out.empty() && out.back() != '-') out.push_back('-');
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  return out.empty() ? "bexlune" : "bexlune-" + out;
}

std::string DefaultNodeHostname() {
  char buf[256] = {};
  // The buffer starts zeroed and gethostname is offered one byte less, so the text is terminated
  // even when the name fills it. On failure the empty name leads to "bexlune".
  if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
  return NodeHostnameFrom(buf);
}

Result<std::unique_ptr<TailscaleNodeServer>> NoTailscaleNode(const TailscaleNodeConfig&) {
  return Fail(Error(
      "this build of Bexlune has no built-in Tailscale node: connect the machine's Tailscale app and choose the "
      "Tailscale app mode instead"));
}

// The sign-in wording needs both NeedsLogin and a URL; before the URL arrives the node is
// described as "signed out".
std::string NodeState::Text() const {
  if (!Started) return "Starts with the first connection through it";
  if (State != "Running") {
    if (State == "NeedsLogin" && !SignInURL.empty()) return "Waiting for you to sign in in the browser";
    return "Tailscale is " + TailscaleStateText(State);
  }
  std::vector<std::string> parts{Hostname};
  if (!Tailnet.empty()) parts.push_back("on " + Tailnet);
  if (!IP.empty()) parts.push_back(IP);
  return "Signed in: " + JoinDot(parts);
}

// ---------------------------------------------------------------------------
// The program's own node.

Duration TailscaleNode::Every() const { return OrDefault(CheckEvery, std::chrono::seconds(2)); }

// Returns the shared server, making it on first use. The maker runs under mu_, so callers arriving
// together get the same server and not two nodes on one state directory.
std::shared_ptr<TailscaleNodeServer> TailscaleNode::server() {
  std::lock_guard lk(mu_);
  if (srv_) return srv_;
  TailscaleNodeConfig cfg;
  cfg.Dir = Dir;
  cfg.Hostname = Hostname.empty() ? DefaultNodeHostname() : Hostname;
  // The key is fetched only when a server is made; a changed key has no effect until the current
  // server is dropped. Trimming removes stray whitespace such as a pasted newline.
  if (AuthKey) cfg.AuthKey = std::string(TrimSpace(AuthKey().Reveal()));
  cfg.ControlURL = ControlURL;
  cfg.Ephemeral = Ephemeral;
  cfg.UserLogf = Logf;
  cfg.InternalLogf = Logf;
  auto made = (Maker ? Maker : NoTailscaleNode)(cfg);
  if (!made) {
    // A node that cannot be made behaves as one that does not start.
    struct Broken : TailscaleNodeServer, TailscaleLocalAPI {
      Error err;
      std::string host;
      explicit Broken(Error e, std::string h) : err(std::move(e)), host(std::move(h)) {}
      bexlune::Status Start() override { return Fail(err); }
      TailscaleLocalAPI& LocalClient() override { return *this; }
      Result<TailscaleAppStatus> Status(const Context&, bool) override { return Fail(err); }
      bexlune::Status LoginInteractive(const Context&) override { return Fail(err); }
      bexlune::Status Logout(const Context&) override { return Fail(err); }
      Result<Conn> Dial(const Context&, std::string_view, std::string_view) override { return Fail(err); }
      std::string Hostname() const override { return host; }
      bexlune::Status Close() override { return Ok(); }
    };
    // Storing the failure as a server keeps one error path: Start returns the maker's error, Up
    // then calls reset, and the next Up asks the maker again.
    srv_ = std::make_shared<Broken>(made.error(), cfg.Hostname);
  } else {
    srv_ = std::shared_ptr<TailscaleNodeServer>(std::move(*made));
  }
  return srv_;
}

// Drops s only if it is still the current server, so a replacement made meanwhile by another
// caller survives. Close runs after the lock is released, so it does not hold up other users of
// mu_.
void TailscaleNode::reset(const std::shared_ptr<TailscaleNodeServer>& s) {
  {
    std::lock_guard lk(mu_);
    if (srv_ == s) srv_.reset();
  }
  (void)s->Close();  // the server is stopping; its close is clean-up
}

// Up polls and sees the same sign-in URL again and again; remembering the last one opens the
// browser once per URL. The callback runs outside the lock.
void TailscaleNode::open(const std::string& url) {
  bool differs;
  {
    std::lock_guard lk(mu_);
    differs = url != opened_;
    opened_ = url;
  }
  if (differs && OpenURL) OpenURL(url);
}

namespace {
Error WaitError(const Context& ctx, const std::string& lastState) {
  // Falls back to ErrCanceled when the context reports no error, so there is something to wrap.
  // The last state seen decides whether the message speaks of sign-in or start-up.
  Error cause = ctx.Err() ? *ctx.Err() : ErrCanceled;
  if (lastState == "NeedsLogin") return Wrap(cause, "the Tailscale sign-in did not finish");
  return Wrap(cause, "Bexlune's Tailscale node did not come up");
}
}  // namespace

// Starts the node and polls until it is running with an address, then returns a full status with
// peers. Interactive calls walk the user through sign-in; others fail with ErrNodeSignedOut. The
// loop has no time limit of its own, so ctx must supply one if the caller wants it.
Result<TailscaleAppStatus> TailscaleNode::Up(const Context& ctx, bool interactive,
                                            const std::function<void(const std::string&)>& progress) {
  // Holding this shared_ptr keeps the server alive through the loop even if Close or reset clears
  // srv_ from another thread.
  auto s = server();
  if (auto st = s->Start(); !st) {
    reset(s);
    return Fail(Wrap(st.error(), "Bexlune's Tailscale node could not start"));
  }
  if (interactive) {
    std::lock_guard lk(mu_);
    // A fresh interactive attempt may open the same URL again, since the user could have closed
    // the earlier page.
    opened_.clear();
  }
  auto report = [&](const std::string& text) {
    if (progress) progress(text);
  };
  // Polls four times as often as the regular check: the default of 2 s gives 500 ms.
  Duration tick = Every() / 4;
  std::string last;
  bool askedLogin = false;
  for (;;) {
    auto st = s->LocalClient().Status(ctx, false);
    if (!st) {
      // A status call cut short by ctx is reported as an unfinished wait, with the last known
      // state, and not as a node failure.
      if (ctx.Done()) return Fail(WaitError(ctx, last));
      return Fail(Wrap(st.error(), "Bexlune's Tailscale node"));
    }
    last = st->BackendState;
    if (last == "Running") {
      // Running can come before an address is assigned; in that case the loop waits another tick.
      if (!st->TailscaleIPs.empty()) return s->LocalClient().Status(ctx, true);
    } else if (last == "Stopped") {
      return Fail(Error("Bexlune's Tailscale node is stopped"));
    } else if (last == "NeedsLogin") {
      if (!interactive) return Fail(ErrNodeSignedOut);
      if (!st->AuthURL.empty()) {
        report("Sign in to Tailscale in your browser");
        open(st->AuthURL);
      } else if (!askedLogin) {
        // The sign-in page is requested once per Up call; later ticks just wait for AuthURL to
        // appear.
        askedLogin = true;
        report("Asking Tailscale for a sign-in page");
        if (auto li = s->LocalClient().LoginInteractive(ctx); !li && !ctx.Done())
          return Fail(Wrap(li.error(), "Bexlune's Tailscale node could not start signing in"));
      }
    } else if (last == "NeedsMachineAuth") {
      report("Waiting for an admin to approve " + s->Hostname() + " in the Tailscale admin console");
    } else {
      report("Starting Bexlune's Tailscale node");
    }
    if (ctx.WaitFor(tick)) return Fail(WaitError(ctx, last));
  }
}

// Health check for the monitor: it uses the existing server and never creates one, so a closed
// node reads as stopped.
bexlune::Status TailscaleNode::Running(const Context& ctx) {
  std::shared_ptr<TailscaleNodeServer> s;
  {
    std::lock_guard lk(mu_);
    s = srv_;
  }
  if (!s) return Fail(Error("Bexlune's Tailscale node stopped"));
  // Start is called again before each use here, in State and in Logout, so a server must accept
  // repeated calls.
  if (auto st = s->Start(); !st) return Fail(st.error());
  auto st = s->LocalClient().Status(ctx, false);
  if (!st) return Fail(st.error());
  if (st->BackendState == "Running") return Ok();
  return Fail(Errorf("Bexlune's Tailscale node is {}", TailscaleStateText(st->BackendState)));
}

// Does not bring the node up: before a server exists it fails with ErrNotStarted, so Up has to
// come first.
Result<Conn> TailscaleNode::Dial(const Context& ctx, std::string_view network, std::string_view address) {
  std::shared_ptr<TailscaleNodeServer> s;
  {
    std::lock_guard lk(mu_);
    s = srv_;
  }
  if (!s) return Fail(ErrNotStarted);
  return s->Dial(ctx, network, address);
}

NodeState TailscaleNode::State(const Context& ctx) {
  std::shared_ptr<TailscaleNodeServer> s;
  {
    std::lock_guard lk(mu_);
    s = srv_;
  }
  // With no server, or one that does not start, the default NodeState reads as not started, and
  // asking for the state never launches a node.
  if (!s || !s->Start()) return NodeState{};
  auto st = s->LocalClient().Status(ctx, false);
  // A started node that gives no status is shown as "NoState", which Text turns into "still
  // starting".
  if (!st) return NodeState{true, "NoState", "", "", "", "", ""};
  NodeState n;
  n.Started = true;
  n.State = st->BackendState;
  n.Hostname = s->Hostname();
  n.Tailnet = st->TailnetName;
  if (st->HasSelf) {
    auto it = st->UserLogins.find(st->SelfUserID);
    if (it != st->UserLogins.end()) n.User = it->second;
  }
  if (!st->TailscaleIPs.empty()) n.IP = st->TailscaleIPs[0];
  n.SignInURL = st->AuthURL;
  return n;
}

bexlune::Status TailscaleNode::Logout(const Context& ctx) {
  std::shared_ptr<TailscaleNodeServer> s;
  {
    std::lock_guard lk(mu_);
    s = srv_;
    // Forgetting the URL lets the next sign-in open its page even if the address is unchanged.
    opened_.clear();
  }
  if (!s) return Ok();
  if (auto st = s->Start(); !st) return Fail(st.error());
  return s->LocalClient().Logout(ctx);
}

bexlune::Status TailscaleNode::Close() {
  std::shared_ptr<TailscaleNodeServer> s;
  {
    std::lock_guard lk(mu_);
    // Moving the pointer out leaves srv_ null, so a second Close does nothing and a later Up makes
    // a new server.
    s = std::move(srv_);
  }
  if (!s) return Ok();
  return s->Close();
}

// ---------------------------------------------------------------------------
// System mode.

TailscaleSystem::TailscaleSystem(const conn::Profile& p, TailscaleOptions o) : p_(p), o_(std::move(o)) {}

// Checks the app before the link is used. An app that answers with a state other than Running
// fails the start; an app that gives no answer does not, since the host may be reachable without
// it.
bexlune::Status TailscaleSystem::Start(const Context& ctx) {
  if (auto st = direct_.Start(ctx); !st) return Fail(st.error());
  // Bounds the status query at 1.5 s, so an unresponsive app delays the start by little before
  // plain dialing takes over.
  auto [actx, cancel] = WithTimeout(ctx, std::chrono::milliseconds(1500));
  Defer c(cancel);
  Result<std::shared_ptr<TailscaleAppStatus>> st = Fail(Error("no status"));
  if (o_.AppStatus) {
    st = o_.AppStatus(actx);
  } else {
    auto api = NewUnixLocalAPI();
    auto s = api->Status(actx, true);
    if (s) st = std::make_shared<TailscaleAppStatus>(std::move(*s));
    else st = Fail(s.error());
  }
  if (!st || !*st) {
    std::lock_guard lk(mu_);
    desc_ = "Tailscale app not asked: dials " + p_.Host + " from this machine";
    return Ok();
  }
  if ((*st)->BackendState == "Running") {
    std::lock_guard lk(mu_);
    desc_ = DescribeTailnet(**st, p_.Host);
    return Ok();
  }
  (void)direct_.Close();  // the tailnet carries the link now; the unused direct dialer is clean-up
  return Fail(Errorf("Tailscale on this machine is {}: connect it in the Tailscale app, or use Bexlune's own node",
                     TailscaleStateText((*st)->BackendState)));
}

Result<Conn> TailscaleSystem::DialContext(const Context& ctx, std::string_view network, std::string_view address) {
  auto c = direct_.DialContext(ctx, network, address);
  if (c) return c;
  const std::string& text = c.error().Message();
  // Only errors that look like failed name lookups get the MagicDNS hint; the original error stays
  // wrapped inside, and other errors pass through untouched.
  if (text.find("no such host") != std::string::npos || text.find("not found") != std::string::npos) {
    auto hp = conn::SplitHostPort(address);
    std::string name = hp ? hp->first : std::string(address);
    return Fail(Error::Wrapping(
        c.error(), fmt::format("{} is not a name this machine resolves: is Tailscale connected, with MagicDNS on? ({})",
                               name, text)));
  }
  return c;
}

TransportStatus TailscaleSystem::Status() {
  TransportStatus st = direct_.Status();
  // The direct dialer does the work, but the link is reported under the kind the user chose.
  st.Kind = conn::TransportKind("tailscale");
  return st;
}

std::string TailscaleSystem::Describe() {
  std::lock_guard lk(mu_);
  return desc_;
}

// ---------------------------------------------------------------------------
// Embedded mode.

TailscaleEmbedded::TailscaleEmbedded(TailscaleOptions o)
    : keeper_(conn::TransportKind("tailscale"), std::chrono::seconds(1), std::chrono::seconds(30),
              std::chrono::seconds(60), [this](const Context& ctx, uint64_t gen) { monitor(ctx, gen); }),
      o_(std::move(o)) {}

// Both keeper_ and monitorTasks_ run code that uses this object, so both are stopped before its
// members are destroyed.
TailscaleEmbedded::~TailscaleEmbedded() {
  keeper_.Stop();
  monitorTasks_.Stop();
}

// The transport's own setting wins, then the node's, then 2 s.
Duration TailscaleEmbedded::every() const {
  if (o_.CheckEvery > Duration::zero()) return o_.CheckEvery;
  if (o_.Node) return o_.Node->Every();
  return std::chrono::seconds(2);
}

bexlune::Status TailscaleEmbedded::Start(const Context& ctx) {
  if (!o_.Node) return Fail(Error("Bexlune's Tailscale node is not available"));
  auto begun = keeper_.Begin("Starting Bexlune's Tailscale node");
  if (!begun) return Fail(begun.error());
  // A true value from Begin means there is nothing left to bring up, so the node is not started a
  // second time.
  if (*begun) return Ok();
  auto st = o_.Node->Up(ctx, true, [this](const std::string& text) { keeper_.Change(State::Starting, text, std::nullopt); });
  std::optional<Error> err;
  if (!st) err = st.error();
  // Finish gets the outcome of Up, good or bad. The code below reads *st, so it depends on Finish
  // failing whenever it was given an error.
  auto gen = keeper_.Finish(err);
  if (!gen) return Fail(gen.error());
  {
    std::lock_guard lk(mu_);
    // The empty host matches no peer, so this yields just version and tailnet; the node's own DNS
    // name is put in front.
    desc_ = DescribeTailnet(*st, "");
    if (st->HasSelf) {
      std::string self = DropTrailingDot(st->SelfDNSName);
      desc_ = desc_.empty() ? self : self + std::string(kDot) + desc_;
    }
  }
  uint64_t g = *gen;
  monitorTasks_.Go([this, g](const Context& c) { monitor(c, g); });
  return Ok();
}

// Checks the node on each beat for one generation. After the first failure it hands repair to
// keeper_ and returns, so a generation reports at most one loss from here.
void TailscaleEmbedded::monitor(const Context& ctx, uint64_t generation) {
  Duration interval = every();
  const Context& closed = keeper_.Done();
  while (keeper_.NextBeat(ctx, interval, generation)) {
    // A check may last no longer than one interval, and it also ends when keeper_ is done.
    auto [hctx, hcancel] = WithTimeout(closed, interval);
    auto st = o_.Node->Running(hctx);
    hcancel();
    if (!st) {
      // The repair callback holds its own copy of the node pointer, so it does not reach through
      // this.
      auto node = o_.Node;
      keeper_.Lost(
          generation, st.error(),
          [node](const Context& c) -> bexlune::Status {
            // Repair is not interactive: a signed-out node yields ErrNodeSignedOut, which the
            // predicate below picks out, and no browser page opens unasked.
            auto up = node->Up(c, false, nullptr);
            if (!up) return Fail(up.error());
            return Ok();
          },
          [](const Error& e) { return Is(e, ErrNodeSignedOut); });
      return;
    }
  }
}

Result<Conn> TailscaleEmbedded::DialContext(const Context& ctx, std::string_view network, std::string_view address) {
  // Waits on keeper_ first, so a dial made during start-up or repair does not go straight to a
  // node that is down.
  if (auto st = keeper_.Await(ctx, "Bexlune's Tailscale node"); !st) return Fail(st.error());
  auto c = o_.Node->Dial(ctx, network, address);
  if (!c) return Fail(Wrap(c.error(), "through Tailscale"));
  return c;
}

std::string TailscaleEmbedded::Describe() {
  std::lock_guard lk(mu_);
  return desc_;
}

// Ends this transport's keeper and monitor but leaves o_.Node running; the node has its own Close.
bexlune::Status TailscaleEmbedded::Close() {
  keeper_.Close();
  monitorTasks_.Cancel();
  return Ok();
}

std::shared_ptr<TailscaleEmbedded> NewTailscaleEmbedded(TailscaleOptions o) {
  return std::make_shared<TailscaleEmbedded>(std::move(o));
}

std::shared_ptr<TailscaleSystem> NewTailscaleSystem(const conn::Profile& p, TailscaleOptions o) {
  return std::make_shared<TailscaleSystem>(p, std::move(o));
}

std::shared_ptr<Transport> NewTailscale(const TailscaleOptions& o, const conn::Profile& p) {
  if (p.Transport.Tailscale.Embedded()) return NewTailscaleEmbedded(o);
  return NewTailscaleSystem(p, o);
}

Result<std::shared_ptr<Transport>> BuildTailscale(const conn::Profile& p, const TailscaleOptions& o) {
  return NewTailscale(o, p);
}

}  // namespace bexlune::transport
