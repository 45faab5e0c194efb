// The connection test: connects the way Open does (the same libpq settings,
// the same loopback forward, the same attempts for the TLS mode) while
// watching each attempt's stages, and reports the steps "tcp", "tls",
// "auth" and "version" of the attempt that counted.

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/conn/profile.h"
#include "base/lazylib.h"
#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/postgres.h"
#include "core/transport/forward.h"

namespace bexlune::driver::postgres {

namespace {

using SteadyClock = std::chrono::steady_clock;

Duration between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return to > from ? std::chrono::duration_cast<Duration>(to - from) : Duration{};
}

// libpq's protocol names ("TLSv1.3") as people read them ("TLS 1.3").
std::string versionName(const char* protocol) {
  if (protocol == nullptr) return "TLS";
  std::string_view v(protocol);
  if (v.starts_with("TLSv")) return "TLS " + std::string(v.substr(4));
  return std::string(v);
}

// libpq's text when the server answers a TLS request with "no".
constexpr std::string_view kRefusedTLS = "server does not support SSL";

void ignoreNotice(void*, const PGresult*) {}

// One libpq connection attempt. The dial fields are written by the
// forward's task under the prober's mutex; the rest by the probing thread.
struct attempt {
  // The dial through the transport.
  bool dialed = false;
  bool dialDone = false;
  std::string addr;
  SteadyClock::time_point dialEnd{};
  Duration dialTime{};
  std::optional<bexlune::Error> dialErr;
  // The stages libpq went through.
  bool net = false;  // past TLS (or, without TLS, the start-up packet sent)
  SteadyClock::time_point netEnd{};
  std::optional<std::string> tls;  // the TLS version in use
  SteadyClock::time_point ended{};
  std::optional<bexlune::Error> err;  // "postgres: connect to <addr>: <cause>"
  bool serverSpoke = false;           // the server answered with an error record
};

class prober final : public transport::Dialer {
 public:
  prober(const conn::Profile& p, transport::Dialer& d, const HopReport& report, int verify, bool live)
      : p_(p), d_(d), report_(report), verify_(verify), live_(live), addr_(p.Addr()) {}

  // The forward dials through here for the attempt under way.
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network,
                                      std::string_view address) override {
    attempt* a;
    {
      std::lock_guard lk(mu_);
      a = current_;
      if (a != nullptr) {
        a->dialed = true;
        a->addr = std::string(address);
      }
    }
    auto start = SteadyClock::now();
    auto c = d_.DialContext(ctx, network, address);
    auto end = SteadyClock::now();
    if (a != nullptr) {
      std::lock_guard lk(mu_);
      a->dialDone = true;
      a->dialEnd = end;
      a->dialTime = between(start, end);
      if (!c) a->dialErr = c.error();
    }
    return c;
  }

  bool dialFailed(const attempt& a) {
    std::lock_guard lk(mu_);
    return a.dialErr.has_value();
  }

  attempt& begin() {
    std::lock_guard lk(mu_);
    attempts_.emplace_back();
    current_ = &attempts_.back();
    return attempts_.back();
  }

  // Runs one libpq attempt to its end; gives the connection on success.
  PGconnPtr run(const Context& ctx, attempt& a, const ConnParams& params, const std::string& fwdAddr) {
    auto noteNetwork = [&](PGconn* c) {
      a.net = true;
      a.netEnd = SteadyClock::now();
      if (PQsslInUse(c)) a.tls = versionName(PQsslAttribute(c, "protocol"));
    };
    PollResult r = pollConnect(ctx, params, ignoreNotice, nullptr, addr_, fwdAddr,
                               [&](PGconn* c, ConnStatusType cs, bool sawTLS) {
                                 if (!a.net && passedNetwork(cs, sawTLS)) noteNetwork(c);
                                 progress(a);
                               });
    a.ended = SteadyClock::now();
    if (r.conn) {
      if (!a.net) noteNetwork(r.conn.get());
      return std::move(r.conn);
    }
    a.err = r.err;
    a.serverSpoke = r.serverSpoke;
    return nullptr;
  }

  // Reports the steps of the last attempt that were not reported while it
  // ran; gives the probe's result. connected: the attempt signed in, and
  // version is the server's. Called once no dial can run any more.
  Status finish(bool connected, const std::string& version) {
    if (attempts_.empty()) return fail(HopKind::TCP, bexlune::Error("no connection was attempted"), {});
    const attempt& a = attempts_.back();
    if (!a.dialed) return fail(HopKind::TCP, a.err ? *a.err : bexlune::Error("the server was not dialled"), {});
    if (!sent_.contains(HopKind::TCP)) {
      if (a.dialErr) return fail(HopKind::TCP, Wrapf(*a.dialErr, "postgres: connect to {}", addr_), a.dialTime);
      if (!a.dialDone) return fail(HopKind::TCP, a.err ? *a.err : bexlune::Error("the dial did not end"), {});
      emit(HopKind::TCP, a.addr, a.dialTime, HopState::OK);
    }
    if (!sent_.contains(HopKind::TLS)) {
      if (!a.net) return fail(HopKind::TLS, *a.err, between(a.dialEnd, a.ended));
      emitTLS(a);
    }
    auto netEnd = std::max(a.netEnd, a.dialEnd);
    if (!connected) return fail(HopKind::Auth, *a.err, between(netEnd, a.ended));
    std::string database = p_.Database.empty() ? p_.User : p_.Database;
    emit(HopKind::Auth, "user " + p_.User + " on database " + database, between(netEnd, a.ended), HopState::OK);
    emit(HopKind::Version, version.empty() ? "(version not reported)" : "PostgreSQL " + version, {}, HopState::OK);
    return Ok();
  }

 private:
  static bool passedNetwork(ConnStatusType cs, bool sawTLS) {
    switch (cs) {
      case CONNECTION_BAD:
      case CONNECTION_STARTED:
      case CONNECTION_SSL_STARTUP:
      case CONNECTION_GSS_STARTUP:
      case CONNECTION_NEEDED:
        return false;
      case CONNECTION_MADE:
        // Made again after a TLS handshake: the handshake is done.
        return sawTLS;
      default:
        return true;
    }
  }

  // While the one attempt runs, report what is already known.
  void progress(attempt& a) {
    if (!live_) return;
    if (!sent_.contains(HopKind::TCP)) {
      std::string addr;
      Duration took;
      {
        std::lock_guard lk(mu_);
        if (!a.dialDone || a.dialErr) return;
        addr = a.addr;
        took = a.dialTime;
      }
      emit(HopKind::TCP, addr, took, HopState::OK);
    }
    if (!sent_.contains(HopKind::TLS) && a.net) emitTLS(a);
  }

  void emit(HopKind kind, std::string detail, Duration took, HopState state) {
    sent_.insert(kind);
    report_(Hop{kind, HopLabel(kind, p_), std::move(detail), took, state});
  }

  // Reports kind as failed with err's cause and gives err.
  Status fail(HopKind kind, const bexlune::Error& err, Duration took) {
    std::string text = err.Message();
    std::string prefix = "postgres: connect to " + addr_ + ": ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    emit(kind, std::move(text), took, HopState::Failed);
    if (err.Message().starts_with("postgres: ")) return Fail(err);
    return Fail(Wrapf(err, "postgres: connect to {}", addr_));
  }

  void emitTLS(const attempt& a) {
    if (a.tls) {
      emit(HopKind::TLS, tlsDetail(*a.tls, a.addr), between(a.dialEnd, a.netEnd), HopState::OK);
      return;
    }
    emit(HopKind::TLS, plaintextReason(), {}, HopState::Skipped);
  }

  std::string tlsDetail(const std::string& version, const std::string& addr) const {
    return TLSDetail(version, verify_, p_.TLS.Mode.String(), addr);
  }

  // Why the attempt that counted runs without TLS. A plain attempt follows
  // a TLS one only when the server refused TLS or the handshake failed:
  // a sign-in turned down over TLS is never retried in plain text.
  std::string plaintextReason() const {
    const std::string& mode = p_.TLS.Mode.String();
    if (mode == "disable") return "Off (disable)";
    if (mode == "prefer" && attempts_.size() >= 2) {
      const attempt& before = attempts_[attempts_.size() - 2];
      std::string why = before.err ? before.err->Message() : std::string();
      std::string prefix = "postgres: connect to " + addr_ + ": ";
      if (why.starts_with(prefix)) why.erase(0, prefix.size());
      if (why.find(kRefusedTLS) != std::string::npos) return "Server offered no TLS; plaintext connection (prefer)";
      return "TLS handshake failed (" + why + "); plaintext connection (prefer)";
    }
    if (conn::IsSocket(p_.Host)) return "Not used for a Unix socket";
    return "Not used";
  }

  const conn::Profile& p_;
  transport::Dialer& d_;
  const HopReport& report_;
  const int verify_;
  const bool live_;
  const std::string addr_;
  std::set<HopKind> sent_;

  std::mutex mu_;  // the dial fields of the attempts, and current_
  std::deque<attempt> attempts_;
  attempt* current_ = nullptr;
};

}  // namespace

Status Driver::Probe(const Context& ctx, const conn::Profile& p, transport::Dialer& dialer,
                     const HopReport& report) {
  if (p.Engine != conn::EnginePostgres) return Fail(Errorf("postgres: profile engine is {}", Quote(p.Engine.String())));
  if (auto st = p.Validate(); !st) return Fail(Wrap(st.error(), "postgres"));
  if (auto st = lazylib::Require("libpq"); !st) return Fail(Wrap(st.error(), "postgres"));
  const std::string mode = p.TLS.Mode.String();
  auto emitNow = [&](HopKind kind, std::string detail, HopState state) {
    report(Hop{kind, HopLabel(kind, p), std::move(detail), Duration{}, state});
  };

  std::vector<Attempt> plan = attemptsFor(p);
  if (auto st = checkTLSFiles(p, plan); !st) {
    emitNow(HopKind::TCP, "Not run: the TLS files could not be loaded", HopState::Skipped);
    emitNow(HopKind::TLS, st.error().Message(), HopState::Failed);
    return Fail(Wrap(st.error(), "postgres: TLS settings"));
  }
  // How far the TLS attempt checks the server: libpq verifies the chain
  // under "require" too when it is given a CA file.
  int verify = 0;
  for (const auto& a : plan) {
    if (a.sslmode == "disable") continue;
    if (a.sslmode == "verify-full") verify = 2;
    else if (a.sslmode == "verify-ca" || !a.rootcert.empty()) verify = 1;
    break;
  }

  prober pr(p, dialer, report, verify, plan.size() == 1);
  std::string addr = p.Addr();
  std::string target = conn::IsSocket(p.Host) ? p.Host + "/.s.PGSQL." + std::to_string(p.Port) : addr;
  auto fwd = transport::ListenForward(pr, target, transport::ForwardOptions{.ExpectOnly = true});
  if (!fwd) {
    emitNow(HopKind::TCP, fwd.error().Message(), HopState::Failed);
    return Fail(Wrapf(fwd.error(), "postgres: connect to {}", addr));
  }
  std::string fwdAddr = (*fwd)->Addr();
  auto colon = fwdAddr.rfind(':');
  std::string fwdHost = fwdAddr.substr(0, colon), fwdPort = fwdAddr.substr(colon + 1);

  auto [cctx, cancel] = WithTimeout(ctx, ConnectLimit);
  Defer stop(cancel);
  PGconnPtr conn;
  for (const Attempt& a : plan) {
    (*fwd)->Expect(1);
    attempt& at = pr.begin();
    conn = pr.run(cctx, at, buildParams(p, a, fwdHost, fwdPort), fwdAddr);
    if (conn != nullptr) break;
    // As Open: the server was never reached, or the attempt got past TLS,
    // or the server answered with an error: no second attempt.
    if (pr.dialFailed(at) || at.net || at.serverSpoke || cctx.Done() || !a.fallback) break;
  }
  std::string version;
  const bool connected = conn != nullptr;
  if (connected) {
    const char* v = PQparameterStatus(conn.get(), "server_version");
    if (v != nullptr) version = v;
    conn.reset();
  }
  // Closing the forward waits for its tasks: no dial runs after this.
  (void)(*fwd)->Close();
  return pr.finish(connected, version);
}

}  // namespace bexlune::driver::postgres
