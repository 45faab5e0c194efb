// The connection test: connects the way Open does, reporting each stage
// (tcp, tls, auth, version) as it happens.

#include <fmt/format.h>

#include "core/driver/mysql/mysql.h"

namespace bexlune::driver::mysql {

// Goes down the causes as well, since the error may have been wrapped on its way here; rfind with
// position 0 tests for a prefix.
bool IsTLSError(const bexlune::Error& err) {
  if (Is(err, ErrServerNoTLS)) return true;
  for (const bexlune::Error* e = &err; e; e = e->Cause())
    if (e->Message().rfind("tls: ", 0) == 0) return true;
  return false;
}

// Runs the same Connect as a real session, with hooks that note when each stage was reached, then
// turns the notes into steps. The steps end at the first failure, and the returned status wraps
// that same error through ConnectError.
Status MySQLDriver::Probe(const Context& ctx, const conn::Profile& p, transport::Dialer& dialer,
                          const HopReport& report) {
  if (auto st = CheckProfile(p); !st) return Fail(st.error());
  if (auto st = LoadClient(); !st) return Fail(st.error());
  const std::string mode = p.TLS.Mode.Empty() ? "prefer" : p.TLS.Mode.String();
  const std::string transportKind = p.Transport.Kind.String();
  auto emit = [&](HopKind kind, std::string detail, Duration took, HopState state) {
    report(Hop{kind, HopLabel(kind, mode, transportKind), std::move(detail), took, state});
  };
  auto since = [](Clock::time_point t) { return std::chrono::duration_cast<Duration>(Clock::now() - t); };

  // Checked ahead of the dial, so that a bad file shows up as a failed TLS step and TCP as
  // skipped.
  if (auto st = CheckTLSFiles(TLSSettingsOf(p)); !st) {
    emit(HopKind::TCP, "Not run: the TLS files could not be loaded", {}, HopState::Skipped);
    emit(HopKind::TLS, st.error().Message(), {}, HopState::Failed);
    return Fail(ConnectError(st.error(), p));
  }
  // What is verified: 0 nothing, 1 the chain, 2 the chain and the host. It mirrors the choice in
  // MakeTLSContext and must stay in step with it.
  int level = 0;
  if (mode == "verify-full") level = 2;
  else if (mode == "verify-ca" || (mode == "require" && !p.TLS.CAFile.empty())) level = 1;

  bool dialRan = false;
  std::string dialAddr;
  Duration dialTime{};
  std::optional<bexlune::Error> dialErr;
  std::optional<Clock::time_point> greetedAt, tlsAt;
  std::optional<TLSState> tls;
  Hooks hooks;
  hooks.dialed = [&](const std::string& addr, std::chrono::nanoseconds took, const bexlune::Error* err) {
    dialRan = true;
    dialAddr = addr;
    dialTime = took;
    // A failed dial is only copied here; its step is emitted after Connect returns. A good one is
    // reported at once.
    if (err) dialErr = *err;
    else emit(HopKind::TCP, addr, took, HopState::OK);
  };
  hooks.greeted = [&] { greetedAt = Clock::now(); };
  hooks.tlsDone = [&](const TLSState& st) {
    tls = st;
    tlsAt = Clock::now();
  };

  auto rc = Connect(ctx, dialer, &hooks, p);
  std::optional<bexlune::Error> err;
  if (!rc) err = rc.error();

  if (err && !dialRan) {
    emit(HopKind::TCP, err->Message(), {}, HopState::Failed);
    return Fail(ConnectError(*err, p));
  }
  if (dialErr) {
    emit(HopKind::TCP, dialErr->Message(), dialTime, HopState::Failed);
    return Fail(ConnectError(*dialErr, p));
  }
  if (tls) {
    // Counted from the greeting to the end of the handshake, so the dial is not included.
    auto took = greetedAt ? std::chrono::duration_cast<Duration>(*tlsAt - *greetedAt) : Duration{};
    emit(HopKind::TLS, TLSDetail(tls->version, level, mode, dialAddr), took, HopState::OK);
  } else if (mode == "disable") {
    emit(HopKind::TLS, "Off (disable)", {}, HopState::Skipped);
  } else if (err && !greetedAt) {
    // No greeting came, for instance because an error packet took its place. "disable" was caught
    // by the branch above, so there the same error shows up on the auth step instead.
    emit(HopKind::TLS, ConnectErrorCause(*err).Message(), {}, HopState::Failed);
    return Fail(ConnectError(*err, p));
  } else if (err && IsTLSError(*err)) {
    // greetedAt is set here: the previous branch returned for errors without it.
    emit(HopKind::TLS, err->Message(), since(*greetedAt), HopState::Failed);
    return Fail(ConnectError(*err, p));
  } else if (mode == "prefer") {
    emit(HopKind::TLS, "Server offered no TLS; plaintext connection (prefer)", {}, HopState::Skipped);
  } else {
    emit(HopKind::TLS, "Not used", {}, HopState::Skipped);
  }

  // Signing in starts at the last stage noted: the end of TLS, else the greeting. With neither,
  // the time shown is close to zero.
  Clock::time_point authStart = tlsAt ? *tlsAt : greetedAt ? *greetedAt : Clock::now();
  if (err) {
    emit(HopKind::Auth, ConnectErrorCause(*err).Message(), since(authStart), HopState::Failed);
    return Fail(ConnectError(*err, p));
  }
  std::string detail = "user " + p.User + ", " + (p.Database.empty() ? "no default database" : "database " + p.Database);
  emit(HopKind::Auth, detail, since(authStart), HopState::OK);
  std::string version = rc->server.String();
  emit(HopKind::Version, version.empty() ? "(version not reported)" : (rc->server.mariadb ? "MariaDB " : "MySQL ") + version,
       {}, HopState::OK);
  // Set before Close, so that it is in force while Close runs.
  rc->SetSocketDeadline(std::chrono::seconds(2));
  rc->Close();
  return Ok();
}

}  // namespace bexlune::driver::mysql
