/*
 * Carries connections through a chain of SSH hops, where each later hop's session runs inside a
 * channel of the hop before it and dials open channels on the last one. Start has connect build
 * the chain hop by hop, adopt publishes it, and monitor then sends keep-alives until lost reports
 * an end to keeper_, which is given attempt to rebuild the chain. mu_ guards clients_, times_ and
 * closed_ and is released before any link is opened or closed, since both can block. dialMu_ is
 * held for a whole connect and so covers the ssh-agent state as well.
 */
#include "core/transport/ssh_transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/text.h"
#include "base/lazylib.h"
#include "core/transport/direct.h"
#include "core/transport/ssh_errors.h"

namespace bexlune::transport {

namespace fs = std::filesystem;

namespace {

// The text belongs to the session, so it is copied into a string that stays valid once the session
// is freed.
std::string libsshError(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "unknown error";
}

// The known_hosts line of the key the server presented.
Status checkServerKey(ssh_session s, const SSHHostKeys& hk, const SSHHop& hop) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || !raw)
    return Fail(Error("ssh: handshake failed: no host key: " + libsshError(s)));
  SSHKey key(raw);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64)
    return Fail(Error("ssh: handshake failed: cannot read the host key"));
  SSHText text(b64);
  auto blob = base64Decode(text.get());
  if (!blob) return Fail(Error("ssh: handshake failed: cannot read the host key"));
  return hk.check(hop.Name(), hop.keyHost(), keyBlobType(*blob), *blob);
}

}  // namespace

// The later initialisers read o_, not o, which has already been moved from; o_ must therefore stay
// declared ahead of the members computed from it.
SSH::SSH(const conn::Profile& p, SSHOptions o)
    : p_(p),
      o_(std::move(o)),
      home_(o_.Home.empty() ? userHome() : o_.Home),
      keepAlive_(OrDefault(o_.KeepAlive, SSHKeepAliveDefault)),
      backoffMin_(OrDefault(o_.BackoffMin, SSHBackoffMinDefault)),
      backoffMax_(OrDefault(o_.BackoffMax, SSHBackoffMaxDefault)),
      dialTimeout_(OrDefault(o_.DialTimeout, SSHDialTimeoutDefault)),
      keepAliveMax_(o_.KeepAliveMax > 0 ? o_.KeepAliveMax : SSHKeepAliveMaxDefault),
      keeper_(conn::TransportSSH, backoffMin_, backoffMax_, dialTimeout_ + SSHHandshakeLimit,
              [this](const Context& ctx, uint64_t gen) {
                std::shared_ptr<SSHLink> target;
                {
                  // The lock covers only the copy: monitor runs for as long as the link lives, and
                  // lost takes mu_ itself.
                  std::lock_guard lk(mu_);
                  // Empty when Close or lost has already taken the chain away; there is nothing
                  // left to watch.
                  if (clients_.empty()) return;
                  target = clients_.back();
                }
                monitor(ctx, std::move(target), gen);
              },
              SSHTick) {}

SSH::~SSH() {
  (void)Close();  // a destructor has no one to tell
  // The callbacks held by keeper_ and tasks_ capture this, so both are stopped before the members
  // they use are destroyed.
  keeper_.Stop();
  tasks_.Stop();
}

void SSH::Watch(WatchFunc fn) { keeper_.Watch(std::move(fn)); }

TransportStatus SSH::Status() { return keeper_.Status(); }

std::vector<SSHHopTime> SSH::Hops() {
  std::lock_guard lk(mu_);
  return times_;
}

// Hops a (12.9 ms) and b (30 ms), the last with the banner "SSH-2.0-abc", give "a 12 ms → b 30 ms
// · abc": the cast drops fractions, and only the last hop's server is shown.
std::string describeHops(const std::vector<SSHHopTime>& hops) {
  if (hops.empty()) return "";
  std::vector<std::string> parts;
  for (const auto& h : hops)
    parts.push_back(
        fmt::format("{} {} ms", h.Name, std::chrono::duration_cast<std::chrono::milliseconds>(h.Duration).count()));
  std::string server = hops.back().Server;
  if (server.starts_with("SSH-2.0-")) server = server.substr(8);
  return Join(parts, " \u2192 ") + " \u00b7 " + server;
}

std::string SSH::Describe() { return describeHops(Hops()); }

// Goes from last to first because a later hop's traffic runs through the earlier ones, so its
// carrier is still up while it closes. Each Close waits for the link's thread, so call this
// without mu_.
void SSH::closeClients(std::vector<std::shared_ptr<SSHLink>> links) {
  for (auto it = links.rbegin(); it != links.rend(); ++it) (*it)->Close();
}

// Checks closed_ under the lock in which Close sets it. A chain that finishes connecting late is
// thus either stored in time for Close to take it or closed right here; the chain is used up in
// both cases.
bool SSH::adopt(Chain chain) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      clients_ = std::move(chain.links);
      times_ = std::move(chain.times);
      return true;
    }
  }
  closeClients(std::move(chain.links));
  return false;
}

bexlune::Status SSH::Start(const Context& ctx) {
  // libssh, and OpenSSL for the hashed host names of known_hosts.
  for (std::string_view lib : {"libssh", "libcrypto"})
    if (auto st = lazylib::Require(lib); !st) return Fail(Wrap(st.error(), "ssh"));
  auto already = keeper_.Begin("Connecting to " + p_.Transport.SSH.Host);
  if (!already) return Fail(already.error());
  // True means there is nothing for this call to do, so a repeated Start succeeds without building
  // a second chain.
  if (*already) return Ok();
  auto chain = connect(ctx);
  // Failed, or ErrClosed when closed meanwhile.
  if (!chain) return Fail(keeper_.Finish(chain.error()).error());
  // Copied out first, because adopt moves the links away. The order after it matters too: the
  // chain must be in clients_ before Finish, as dials released by the keeper look for it there.
  std::shared_ptr<SSHLink> target = chain->links.back();
  if (!adopt(std::move(*chain))) return Fail(ErrClosed);
  auto gen = keeper_.Finish(std::nullopt);
  if (!gen) return Fail(gen.error());
  uint64_t g = *gen;
  // Only the first chain is watched from here; later ones are watched by the callback given to
  // keeper_ in the constructor. The captured pointer keeps the link alive while monitor uses it.
  tasks_.Go([this, target, g](const Context& c) { monitor(c, target, g); });
  return Ok();
}

// One reconnect try, handed to the keeper by lost. It starts no monitor of its own.
bexlune::Status SSH::attempt(const Context& ctx) {
  auto chain = connect(ctx);
  if (!chain) return Fail(chain.error());
  if (!adopt(std::move(*chain))) return Fail(ErrClosed);
  return Ok();
}

Result<Conn> SSH::DialContext(const Context& ctx, std::string_view network, std::string_view address) {
  for (;;) {
    if (auto st = keeper_.Await(ctx, "the SSH tunnel"); !st) return Fail(st.error());
    std::shared_ptr<SSHLink> link;
    std::string name;
    {
      std::lock_guard lk(mu_);
      if (closed_) return Fail(ErrClosed);
      // clients_ is the one to test: lost empties it but leaves times_ at the last known values.
      // When it is not empty, both come from the same adopt, so the name fits the link.
      if (!clients_.empty()) {
        link = clients_.back();
        name = times_.back().Name;
      }
    }
    // Up in the keeper but the chain already dropped: a loss is being
    // reported; wait for what comes next.
    if (!link) continue;
    // Runs without mu_, as the server may take long to answer; the shared pointer keeps the link
    // valid even if the chain is dropped meanwhile.
    auto c = link->Open(ctx, network, address);
    if (!c) return Fail(sshError(name, "forward", forwardMessage(name, std::string(address), c.error()), c.error()));
    return c;
  }
}

// The keeper lets only the first call through, so repeated calls return Ok without touching the
// links.
bexlune::Status SSH::Close() {
  if (!keeper_.Close()) return Ok();
  std::vector<std::shared_ptr<SSHLink>> links;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    links = std::move(clients_);
    clients_.clear();
  }
  // Cancelled before the links close: closing wakes monitor from WaitEnded, and it must find its
  // context done, or it would report a deliberate close as a loss.
  tasks_.Cancel();
  closeClients(std::move(links));
  return Ok();
}

// Watches only the last link, whose traffic crosses all the earlier hops, so a break in any of
// them shows here. keepAlive_ is both the limit for an answer and the pause after it. With 10 s
// and 3 allowed misses, a server silent from the start is asked at 0, 20 and 40 s and given up at
// 50 s.
void SSH::monitor(const Context& ctx, std::shared_ptr<SSHLink> target, uint64_t gen) {
  int misses = 0;
  auto next = Clock::now();  // the first keep-alive goes out at once
  for (;;) {
    // Serves as the pause between keep-alives too, but returns early when the connection ends.
    auto reason = target->WaitEnded(next);
    if (ctx.Done()) return;
    if (reason) {
      lost(target, gen, *reason);
      return;
    }
    // A link told to stop returns before the deadline with no reason until its thread has recorded
    // one; go round again rather than send a keep-alive.
    if (Clock::now() < next) continue;
    auto rtt = target->Keepalive(keepAlive_);
    if (ctx.Done()) return;
    if (!rtt) {
      // A failed keep-alive can also mean that the link has ended. A deadline already reached
      // makes this a plain check, and the link's own reason is better than a counted miss.
      if (auto r = target->WaitEnded(Clock::now())) {
        lost(target, gen, *r);
        return;
      }
      if (++misses >= keepAliveMax_) {
        lost(target, gen, fmt::format("no answer to {} keepalives in a row", misses));
        return;
      }
    } else {
      // Rounded up to one tick, so a measured round trip is never reported as zero. An answer also
      // clears the misses, which count only when consecutive.
      keeper_.SetRTT(gen, std::max(*rtt, Duration(1)));
      misses = 0;
    }
    next = Clock::now() + keepAlive_;
  }
}

void SSH::lost(const std::shared_ptr<SSHLink>& target, uint64_t gen, const std::string& reason) {
  // The keeper goes down first, so no dial takes the dead chain; then the
  // chain goes, unless a reconnect has already put a new one in its place.
  bool counted = keeper_.Lost(
      gen, Error(reason), [this](const Context& ctx) { return attempt(ctx); },
      [](const Error& err) { return As<HostKeyError>(err) != nullptr; });
  // The keeper did not accept the report for this gen, so the current chain is left alone.
  if (!counted) return;
  std::vector<std::shared_ptr<SSHLink>> links;
  {
    std::lock_guard lk(mu_);
    if (clients_.empty() || clients_.back() != target) return;
    links = std::move(clients_);
    clients_.clear();
  }
  closeClients(std::move(links));
}

std::string SSH::expandHome(const std::string& path) const {
  std::string p(TrimSpace(path));
  // "~/k/a" with home "/home/u" becomes "/home/u/k/a"; "~" alone and "~name/k" stay as they are.
  // The slash has to go with the tilde, since joining an absolute path would discard home_.
  if (p.starts_with("~/")) return (fs::path(home_) / p.substr(2)).string();
  return p;
}

// The first list that is set wins, even an empty one: the options, then the hop's own, then the
// two defaults. The application's file is added to whichever was chosen.
std::vector<std::string> SSH::knownHosts(const SSHHop& hop) const {
  std::vector<std::string> files;
  if (o_.KnownHosts) files = *o_.KnownHosts;
  else if (hop.KnownHosts) files = *hop.KnownHosts;
  else files = {(fs::path(home_) / ".ssh" / "known_hosts").string(), (fs::path(home_) / ".ssh" / "known_hosts2").string()};
  if (!o_.AppKnownHosts.empty()) files.push_back(o_.AppKnownHosts);
  return files;
}

// Remembers a failure as well as a client, so all hops of one connect share a single try. A null
// result comes with the reason in agentErr_. Call it with dialMu_ held.
std::shared_ptr<AgentClient> SSH::agentClient() {
  if (agent_ || agentErr_) return agent_;
  std::string path = o_.AgentSocket;
  if (path.empty()) {
    const char* env = std::getenv("SSH_AUTH_SOCK");
    path = env ? env : "";
  }
  if (path.empty()) {
    agentErr_ = "ssh-agent is not running (SSH_AUTH_SOCK is not set)";
    return nullptr;
  }
  auto a = AgentClient::Dial(path);
  if (!a) {
    agentErr_ = "ssh-agent could not be reached at " + tildePath(path, home_);
    return nullptr;
  }
  agent_ = *a;
  return agent_;
}

// The error must go as well: left set, it would keep the next connect from trying the agent again.
void SSH::dropAgent() {
  agent_.reset();
  agentErr_.reset();
}

// Adds agent keys first, then key files the agent does not already hold, to whatever the plan
// brought along. Files that cannot be used become notes instead of errors; it fails only if the
// plan ends up with no key at all.
Result<SSHAuthPlan> SSH::autoAuth(SSHAuthPlan plan, const SSHHop& hop) {
  std::vector<std::string> files = hop.IdentityFiles;
  // Decides whether a missing file is worth a note: one named in the configuration is, an absent
  // default is normal.
  bool fromConfig = !files.empty();
  if (!fromConfig)
    for (const char* n : {"id_ed25519", "id_ecdsa", "id_rsa"}) files.push_back((fs::path(home_) / ".ssh" / n).string());
  std::set<std::string> filePubs;
  for (const auto& f : files)
    if (auto pub = pubOf(f)) filePubs.insert(*pub);

  std::set<std::string> seen;
  auto agent = agentClient();
  if (agent) {
    auto keys = agent->List();
    if (!keys) {
      plan.report.notes.push_back("ssh-agent did not list its keys: " + keys.error().Message());
    } else {
      for (auto& k : *keys) {
        // With IdentitiesOnly the agent may offer only keys whose public half matches one of the
        // files.
        if (hop.IdentitiesOnly && !filePubs.contains(k.blob)) continue;
        seen.insert(k.blob);
        plan.agentKeys.push_back(std::move(k));
      }
      if (!plan.agentKeys.empty()) {
        plan.agent = agent;
        size_t n = plan.agentKeys.size();
        plan.report.offered.push_back(fmt::format("ssh-agent ({} {})", n, n == 1 ? "key" : "keys"));
      }
    }
  }
  for (const auto& f : files) {
    std::string shown = tildePath(f, home_);
    auto k = loadKey(f, shown, false, p_.SSHPassphrase);
    if (!k) {
      if (Is(k.error(), ErrKeyFileMissing)) {
        if (fromConfig) plan.report.notes.push_back(shown + " (from ssh_config) does not exist");
      } else if (Is(k.error(), ErrNeedsPassphrase)) {
        auto pub = pubOf(f);
        // An encrypted file is no problem when the agent already offers the same key, so the note
        // is left out.
        if (!(pub && seen.contains(*pub)))
          plan.report.notes.push_back(
              shown + " needs a passphrase: add it to ssh-agent (ssh-add), or choose Key file and enter the passphrase");
      } else {
        plan.report.notes.push_back(k.error().Message());
      }
      continue;
    }
    if (seen.contains(k->PublicBlob())) continue;
    plan.fileKeys.push_back(std::move(*k));
    plan.report.offered.push_back(shown);
  }
  if (plan.presetKeys.empty() && plan.agentKeys.empty() && plan.fileKeys.empty()) {
    std::string why = agent ? "ssh-agent has none" : agentErr_.value_or("ssh-agent is not running");
    std::string notes;
    if (!plan.report.notes.empty()) notes = " (" + Join(plan.report.notes, "; ") + ")";
    return Fail(Error("No SSH key to sign in to " + hop.Name() + " with: " + why + ", and no key file could be used" +
                      notes + ". Choose Key file or Password."));
  }
  return plan;
}

// The chosen key or password is meant for the last hop, which then gets nothing else. Jump hops
// try a chosen key first and the automatic ones after it; a chosen password is not offered to
// them, and they use automatic keys alone.
Result<SSHAuthPlan> SSH::sshAuthFor(bool last, const SSHHop& hop) {
  const std::string& choice = p_.Transport.SSH.Auth.String();
  SSHAuthPlan plan;
  if (choice == "key") {
    std::string path = expandHome(p_.Transport.SSH.KeyFile);
    std::string shown = tildePath(path, home_);
    auto k = loadKey(path, shown, true, p_.SSHPassphrase);
    if (!k) return Fail(k.error());
    plan.presetKeys.push_back(std::move(*k));
    plan.report.offered.push_back("key " + shown);
    if (last) return plan;
    return autoAuth(std::move(plan), hop);
  }
  if (choice == "password" && last) {
    if (p_.SSHPassword.Empty())
      return Fail(std::string("SSH password authentication is chosen, but no SSH password is saved: enter it in the form"));
    plan.password = p_.SSHPassword.Reveal();
    plan.report.offered.push_back("password");
    return plan;
  }
  return autoAuth(std::move(plan), hop);
}

// Loads the host keys, reaches the hop and gathers the credentials before the handshake, so
// reading keys does not use up the handshake's time limit. *server is written only after a
// successful sign-in.
Result<std::shared_ptr<SSHLink>> SSH::connectHop(const Context& ctx, const SSHHop& hop, bool last,
                                                 const std::shared_ptr<SSHLink>& prev, const std::string& prevName,
                                                 std::string* server) {
  auto hk = SSHHostKeys::Load(knownHosts(hop), home_);
  if (!hk) return Fail(sshError(hop.Name(), "host key", hk.error().Message(), hk.error()));

  // Reach the hop: TCP from here for the first, a channel of the previous
  // hop for the others.
  Result<Conn> stream = [&]() -> Result<Conn> {
    if (!prev) return DialNet(ctx, "tcp", hop.Addr(), dialTimeout_, std::chrono::seconds(30));
    // Open has no limit of its own and waits until its context ends.
    auto [octx, cancel] = WithTimeout(ctx, dialTimeout_);
    auto c = prev->Open(octx, "tcp", hop.Addr());
    cancel();
    return c;
  }();
  if (!stream) return Fail(connectError(prev ? &prevName : nullptr, dialTimeout_, stream.error(), hop));

  auto plan = sshAuthFor(last, hop);
  if (!plan) return Fail(sshError(hop.Name(), "auth", plan.error().Message(), plan.error()));

  // Asks the server for a key type that known_hosts can compare for this host. An empty list
  // leaves libssh's default choice in place.
  auto algos = hk->algorithms(hop.keyHost());
  SSHSessionPtr ses(ssh_new());  // freed unless handed to a link
  if (!ses) return Fail(Error("ssh: cannot create a session"));
  int fd = stream->Release();
  socket_t sfd = fd;
  // The session owns the socket from here, even when a later option fails.
  if (ssh_options_set(ses.get(), SSH_OPTIONS_FD, &sfd) != SSH_OK) {
    ::close(fd);
    return Fail(Error("ssh: cannot hand the connection to the session: " + libsshError(ses.get())));
  }
  // Zero for SSH_OPTIONS_PROCESS_CONFIG keeps libssh from reading ssh_config itself; the hop was
  // already resolved from it.
  int off = 0, on = 1;
  unsigned int port = unsigned(hop.Port);
  // libssh's own limit per blocking call stays behind ours, which cuts the
  // socket when the whole handshake and sign-in overrun.
  long timeout = std::chrono::duration_cast<std::chrono::seconds>(SSHHandshakeLimit).count() + 5;
  int verbosity = SSH_LOG_NOLOG;
  std::string hostKeys = Join(algos, ",");
  struct Option {
    ssh_options_e name;
    const void* value;
    bool wanted;
  };
  // NODELAY applies to the first hop only: later ones run over a Unix socketpair, which has no TCP
  // options.
  const Option options[] = {
      {SSH_OPTIONS_PROCESS_CONFIG, &off, true},
      {SSH_OPTIONS_HOST, hop.HostName.c_str(), true},
      {SSH_OPTIONS_PORT, &port, true},
      {SSH_OPTIONS_USER, hop.User.c_str(), true},
      {SSH_OPTIONS_NODELAY, &on, !prev},
      {SSH_OPTIONS_TIMEOUT, &timeout, true},
      {SSH_OPTIONS_LOG_VERBOSITY, &verbosity, true},
      {SSH_OPTIONS_HOSTKEYS, hostKeys.c_str(), !algos.empty()},
  };
  for (const Option& o : options)
    if (o.wanted && ssh_options_set(ses.get(), o.name, o.value) != SSH_OK)
      return Fail(Error("ssh: cannot set up the session: " + libsshError(ses.get())));

  // The run's context ending cuts the socket, which ends any blocking call.
  // The cut goes through a descriptor of our own: libssh may close its own
  // meanwhile.
  int cutFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Declared before the timer and the callback, so it is destroyed after them and the callback
  // cannot hit a descriptor number that was closed and reused.
  Defer closeCut([cutFd] {
    if (cutFd >= 0) ::close(cutFd);
  });
  // The handshake and sign-in together get SSHHandshakeLimit.
  auto [hctx, hcancel] = WithTimeout(ctx, SSHHandshakeLimit);
  Defer endLimit([c = hcancel] { c(); });
  // shutdown acts on the connection itself, so it also ends calls blocked on libssh's descriptor;
  // closing the duplicate would not.
  auto reg = hctx.OnDone([cutFd] { ::shutdown(cutFd, SHUT_RDWR); });
  bexlune::Status st = [&]() -> bexlune::Status {
    if (ssh_connect(ses.get()) != SSH_OK) return Fail(Error("ssh: handshake failed: " + libsshError(ses.get())));
    // Must stay between connecting and signing in: no credentials are offered to a server whose
    // key was not accepted.
    if (auto c = checkServerKey(ses.get(), *hk, hop); !c) return c;
    return plan->Run(ses.get());
  }();
  // Needed before any return: endLimit cancels hctx on the way out, and a callback still
  // registered would cut the socket of the link just started.
  reg.Reset();
  if (!st) {
    Error e = st.error();
    // After a timeout or cancel, libssh reports only the cut socket. The context's error goes
    // first as the real cause, and both stay in the joined error.
    if (auto ce = hctx.Err()) e = Error::Joining({*ce, e}, ce->Message() + ": " + e.Message());
    return Fail(handshakeError(plan->report, e, hop));
  }
  const char* banner = ssh_get_serverbanner(ses.get());
  *server = banner ? banner : "";
  // The calls above rely on blocking mode. Start switches the session to non-blocking and gives it
  // to the link's thread, so nothing here may touch it afterwards.
  return SSHLink::Start(std::move(ses));
}

Result<SSH::Chain> SSH::connect(const Context& ctx) {
  std::lock_guard dl(dialMu_);
  // Declared after the lock and so run before it is released; each connect starts with a fresh
  // look for the agent.
  Defer drop([this] { dropAgent(); });
  auto cfg = SSHConfig::Load(sshConfigFiles(o_.ConfigFiles, home_), home_);
  if (!cfg) return Fail(sshError("", "config", cfg.error().Message(), cfg.error()));
  const auto& s = p_.Transport.SSH;
  // A jump list of blanks is no jump list, as in the route preview.
  auto hops = cfg->chain(std::string(TrimSpace(s.Host)), std::string(TrimSpace(s.User)), int(s.Port),
                         std::string(TrimSpace(s.Jumps)), 0);
  if (!hops) return Fail(sshError("", "config", hops.error().Message(), hops.error()));
  Chain chain;
  // Closes the hops already up when a later one fails. Success must dismiss it, or the returned
  // chain would have lost its links.
  Defer cleanup([&] { closeClients(std::move(chain.links)); });
  for (size_t j = 0; j < hops->size(); j++) {
    const SSHHop& hop = (*hops)[j];
    auto started = Clock::now();
    std::string server;
    // With three hops, the first has no previous link and goes out directly, the second runs over
    // the first, and only the third counts as last.
    auto link = connectHop(ctx, hop, j + 1 == hops->size(), chain.links.empty() ? nullptr : chain.links.back(),
                           chain.times.empty() ? "" : chain.times.back().Name, &server);
    if (!link) return Fail(link.error());
    chain.links.push_back(*link);
    // Each time covers its own hop alone, from loading known_hosts to a finished sign-in, though
    // measured through the hops before it.
    chain.times.push_back({hop.Name(), server, std::chrono::duration_cast<Duration>(Clock::now() - started)});
  }
  cleanup.Dismiss();
  return chain;
}

// Makes the transport only; Start builds the first chain.
Result<std::shared_ptr<Transport>> BuildSSH(const conn::Profile& p, const SSHOptions& o) {
  return std::shared_ptr<Transport>(std::make_shared<SSH>(p, o));
}

}  // namespace bexlune::transport
