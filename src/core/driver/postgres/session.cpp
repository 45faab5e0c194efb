// PostgreSQL raw sessions over libpq. libpq never dials by itself: each
// session listens on a loopback forward that carries the library's
// connections (the session's own and its cancel requests) through the
// transport's Dialer. host stays the profile's host so that libpq checks
// the certificate and sends SNI for it, while hostaddr points at the forward.

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "base/filekind.h"
#include "base/lazylib.h"
#include "base/log.h"
#include "base/task.h"
#include "base/text.h"
#include "core/conn/profile.h"
#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/postgres.h"
#include "core/transport/forward.h"

extern char** environ;

namespace bexlune::driver::postgres {

// ---- environment ------------------------------------------------------------

void ClearLibpqEnvironment() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; e++) {
    std::string_view kv(*e);
    if (!kv.starts_with("PG")) continue;
    auto eq = kv.find('=');
    names.emplace_back(kv.substr(0, eq));
  }
  for (const auto& n : names) unsetenv(n.c_str());
}

namespace {


const std::set<std::string>& knownKeywords() {
  static const std::set<std::string> known = [] {
    std::set<std::string> s;
    if (PQconninfoOption* opts = PQconndefaults()) {
      for (PQconninfoOption* o = opts; o->keyword; o++) s.insert(o->keyword);
      PQconninfoFree(opts);
    }
    return s;
  }();
  return known;
}

// Backslash-escapes blanks and backslashes in one value of libpq's options.
std::string optionValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == ' ' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string runtimeOptions(bool readOnly) {
  std::string o = "-c DateStyle=" + optionValue("ISO, YMD") + " -c IntervalStyle=postgres -c bytea_output=hex";
  if (readOnly) o += " -c default_transaction_read_only=on";
  return o;
}

std::vector<Attempt> attemptsFor(const conn::Profile& p) {
  const std::string& mode = p.TLS.Mode.String();
  // The server never speaks TLS on a Unix socket: one plain attempt, whatever
  // the mode says, rather than a refusal under "require" and above.
  if (conn::IsSocket(p.Host)) return {{"disable", "", false}};
  const std::string& ca = p.TLS.CAFile;
  if (ca == "system") return {{"verify-full", kSystemRoots, false}};
  if (mode == "disable") return {{"disable", "", false}};
  if (mode == "prefer") return {{"require", "", true}, {"disable", "", false}};
  if (mode == "require") return {{"require", ca, false}};
  if (mode == "verify-ca") return {{"verify-ca", ca.empty() ? kSystemRoots : ca, false}};
  return {{"verify-full", ca.empty() ? kSystemRoots : ca, false}};
}

ConnParams buildParams(const conn::Profile& p, const Attempt& a, std::string_view forwardHost,
                       std::string_view forwardPort) {
  auto orNone = [](const std::string& f) { return f.empty() ? std::string(kNoFile) : f; };
  std::string host = conn::IsSocket(p.Host) ? "localhost" : p.Host;
  ConnParams all = {
      {"host", host},
      {"hostaddr", std::string(forwardHost)},
      {"port", std::string(forwardPort)},
      {"user", p.User},
      {"dbname", p.Database.empty() ? p.User : p.Database},
      {"password", p.Password.Reveal()},
      {"passfile", kNoFile},
      {"sslmode", a.sslmode},
      {"sslrootcert", orNone(a.rootcert)},
      {"sslcert", orNone(p.TLS.CertFile)},
      {"sslkey", orNone(p.TLS.KeyFile)},
      {"sslcrl", kNoFile},
      {"sslcrldir", kNoFile},
      {"sslsni", "1"},
      {"gssencmode", "disable"},
      {"target_session_attrs", "any"},
      {"channel_binding", "prefer"},
      {"connect_timeout", "30"},
      {"application_name", "Bexlune"},
      {"client_encoding", "UTF8"},
      {"options", runtimeOptions(p.ReadOnly)},
  };
  ConnParams out;
  const auto& known = knownKeywords();
  for (auto& kv : all)
    if (known.contains(kv.first)) out.push_back(std::move(kv));
  return out;
}

Result<std::vector<std::optional<std::string>>> encodeArgs(const Args& args) {
  std::vector<std::optional<std::string>> out;
  out.reserve(args.size());
  bool bad = false;  // a text value holding a NUL, which libpq would cut
  for (const Value& v : args) {
    std::optional<std::string> s;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
          } else if constexpr (std::is_same_v<T, bool>) {
            s = x ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
            s = std::to_string(x);
          } else if constexpr (std::is_same_v<T, double>) {
            s = FormatFloat(x);
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (x.find('\0') != std::string::npos) bad = true;
            s = x;
          } else if constexpr (std::is_same_v<T, Bytes>) {
            s = HexText(x.Data);
          }
        },
        v);
    if (bad)
      return Fail(bexlune::Errorf("postgres: argument {} holds a NUL character (U+0000), which PostgreSQL text cannot "
                                  "hold: nothing was sent",
                                  out.size() + 1));
    out.push_back(std::move(s));
  }
  return out;
}

std::int64_t rowsAffected(std::string_view tag) {
  size_t i = tag.size();
  while (i > 0 && tag[i - 1] >= '0' && tag[i - 1] <= '9') i--;
  std::int64_t n = 0;
  for (size_t j = i; j < tag.size(); j++) n = n * 10 + (tag[j] - '0');
  return n;
}

std::string rewriteAddr(std::string text, std::string_view addr, std::string_view forwardHost,
                        std::string_view forwardPort) {
  ReplaceAll(text, std::string(forwardHost) + ":" + std::string(forwardPort), addr);
  ReplaceAll(text, " (" + std::string(forwardHost) + "), port " + std::string(forwardPort),
             " (" + std::string(addr) + ")");
  ReplaceAll(text, "port " + std::string(forwardPort), std::string(addr));
  return text;
}

namespace {

bool sqlstateLike(std::string_view s) {
  if (s.size() != 5) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Parses libpq's verbose text of a server error: "SEVERITY:  CODE: message"
// then "DETAIL:  ", "HINT:  " and other lines.
std::optional<driver::ServerError> parseServerError(std::string_view text) {
  auto nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  auto sep = first.find(":  ");
  if (sep == std::string_view::npos) return std::nullopt;
  driver::ServerError rec;
  rec.Severity = std::string(first.substr(0, sep));
  std::string_view rest = first.substr(sep + 3);
  if (rest.size() < 7 || !sqlstateLike(rest.substr(0, 5)) || rest.substr(5, 2) != ": ") return std::nullopt;
  rec.Code = std::string(rest.substr(0, 5));
  rec.Message = std::string(rest.substr(7));
  rec.Canceled = rec.Code == "57014";
  while (nl != std::string_view::npos) {
    text = text.substr(nl + 1);
    nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.starts_with("DETAIL:  ")) rec.Detail = std::string(line.substr(9));
    if (line.starts_with("HINT:  ")) rec.Hint = std::string(line.substr(7));
  }
  return rec;
}

}  // namespace

bexlune::Error connectError(std::string_view libpqText, std::string_view addr, std::string_view forwardAddr) {
  std::string text(libpqText);
  constexpr std::string_view prefix = "connection to server at ";
  if (text.starts_with(prefix)) {
    auto p = text.find(" failed: ");
    if (p != std::string::npos) text.erase(0, p + 9);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  auto colon = forwardAddr.rfind(':');
  std::string_view fhost = forwardAddr.substr(0, colon), fport = forwardAddr.substr(colon + 1);
  text = rewriteAddr(std::move(text), addr, fhost, fport);
  if (auto rec = parseServerError(text)) return Wrapf(ToError(*rec), "postgres: connect to {}", addr);
  return Errorf("postgres: connect to {}: {}", addr, text);
}

// ---- notices ----------------------------------------------------------------

namespace {

class NoticeRelay {
 public:
  void Deliver(Notice n) {
    NoticeFunc fn;
    {
      std::lock_guard lk(mu_);
      if (!fn_) {
        if (waiting_.size() < 32) waiting_.push_back(std::move(n));
        return;
      }
      fn = fn_;
    }
    fn(n);
  }

  void Set(NoticeFunc fn) {
    std::deque<Notice> waiting;
    {
      std::lock_guard lk(mu_);
      fn_ = fn;
      waiting.swap(waiting_);
    }
    if (fn)
      for (const auto& n : waiting) fn(n);
  }

 private:
  std::mutex mu_;
  NoticeFunc fn_;
  std::deque<Notice> waiting_;
};

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

void noticeReceiver(void* arg, const PGresult* r) {
  Notice n;
  n.Severity = field(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (n.Severity.empty()) n.Severity = field(r, PG_DIAG_SEVERITY);
  n.Code = field(r, PG_DIAG_SQLSTATE);
  n.Message = field(r, PG_DIAG_MESSAGE_PRIMARY);
  n.Detail = field(r, PG_DIAG_MESSAGE_DETAIL);
  n.Hint = field(r, PG_DIAG_MESSAGE_HINT);
  n.Where = field(r, PG_DIAG_CONTEXT);
  static_cast<NoticeRelay*>(arg)->Deliver(std::move(n));
}

bexlune::Error canceledBy(const Context& ctx) {
  std::string why = ctx.Err() ? ctx.Err()->Message() : std::string("context canceled");
  return bexlune::Error::Wrapping(driver::ErrStatementCanceled, "statement cancelled: " + why);
}

// ---- the session --------------------------------------------------------------

class Session;

// The contexts a running statement answers to: the statement's own and,
// while rows are read, the reader's.
struct Watch {
  const Context* a = nullptr;
  const Context* b = nullptr;
  bool cancelSent = false;
  Clock::time_point breakAt{};

  const Context* ended() const {
    if (a && a->Done()) return a;
    if (b && b->Done()) return b;
    return nullptr;
  }
};

class Rows;

// Passes dials through and remembers the last failure, which libpq would
// only see as a connection closed by the forward.
class RecordingDialer final : public transport::Dialer {
 public:
  explicit RecordingDialer(transport::Dialer& d) : d_(d) {}
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network,
                                      std::string_view address) override {
    auto c = d_.DialContext(ctx, network, address);
    if (!c) {
      std::lock_guard lk(mu_);
      last_ = c.error();
    }
    return c;
  }
  std::optional<bexlune::Error> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(last_, std::nullopt);
  }

 private:
  transport::Dialer& d_;
  std::mutex mu_;
  std::optional<bexlune::Error> last_;
};

class Session final : public RawSession, public Noticer, public driver::Describer, public driver::Breaker {
 public:
  Session(PGconnPtr c, std::unique_ptr<RecordingDialer> dialer, std::unique_ptr<transport::Forward> fwd,
          std::shared_ptr<NoticeRelay> relay, std::string database, std::string user, std::string addr)
      : conn_(std::move(c)),
        dialer_(std::move(dialer)),
        fwd_(std::move(fwd)),
        relay_(std::move(relay)),
        database_(std::move(database)),
        user_(std::move(user)),
        addr_(std::move(addr)) {
    cancel_.reset(PQgetCancel(conn_.get()), PQfreeCancel);
    auto colon = fwd_->Addr().rfind(':');
    fwdHost_ = fwd_->Addr().substr(0, colon);
    fwdPort_ = fwd_->Addr().substr(colon + 1);
  }

  ~Session() override { (void)Close(); }  // a destructor has no one to tell

  Status Cancel(const Context& ctx) override { return sendCancel(ctx); }

  void Break() override { fwd_->Interrupt(); }

  Status Close() override {
    if (!conn_) return Ok();
    cancels_.Stop();
    {
      std::lock_guard lk(cancelMu_);
      cancel_.reset();
    }
    // PQfinish sends the goodbye without waiting for an answer; the forward
    // passes it on before it closes.
    conn_.reset();
    Status st = fwd_->Close();
    return st;
  }

  std::string Database() override { return database_; }

  Result<ExecResult> Exec(const Context& ctx, std::string_view sql, const Args& args) override;
  Result<std::unique_ptr<RawRows>> Query(const Context& ctx, std::string_view sql, const Args& args) override;

  std::string ServerVersion() override {
    const char* v = conn_ ? PQparameterStatus(conn_.get(), "server_version") : nullptr;
    return v ? v : "";
  }

  driver::TxStatus TxStatus() override {
    if (!conn_) return driver::TxStatus::Idle;
    switch (PQtransactionStatus(conn_.get())) {
      case PQTRANS_INERROR:
        return driver::TxStatus::Failed;
      case PQTRANS_INTRANS:
        return driver::TxStatus::Active;
      default:
        return driver::TxStatus::Idle;
    }
  }

  void OnNotice(NoticeFunc fn) override { relay_->Set(std::move(fn)); }

  SessionInfo Describe() override {
    SessionInfo info;
    if (!conn_) return info;
    info.PID = std::to_string(PQbackendPID(conn_.get()));
    if (PQsslInUse(conn_.get())) {
      const char* proto = PQsslAttribute(conn_.get(), "protocol");
      const char* cipher = PQsslAttribute(conn_.get(), "cipher");
      if (proto && cipher) info.TLS = std::string(proto) + " \u00b7 " + cipher;
    }
    info.User = user_;
    for (const char* name : {"TimeZone", "client_encoding", "DateStyle", "search_path", "default_transaction_read_only",
                             "in_hot_standby", "is_superuser"}) {
      const char* v = PQparameterStatus(conn_.get(), name);
      if (v && *v) info.Params.emplace_back(name, v);
    }
    return info;
  }

  // ---- used by Rows ----

  // The next result of the running statement, or nullptr when none is left.
  PGresultPtr nextResult(Watch& w);
  // Sends what libpq has queued, reading meanwhile so that the server is
  // never stuck writing to us. An ended context cuts the connection: a half
  // sent message cannot be taken back.
  Status flush(Watch& w);
  // Reads and drops the results left of the running statement; the first
  // error among them is kept in *err when err is not null.
  void drain(Watch& w, std::optional<bexlune::Error>* err);
  bexlune::Error statementError(const PGresult* r, const Watch& w);
  bexlune::Error lost(bexlune::Error err);
  bexlune::Error libpqError(std::string_view text) {
    std::string t(text);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return bexlune::Error(rewriteAddr(std::move(t), addr_, fwdHost_, fwdPort_));
  }
  // Sends the protocol's cancel request over a connection of its own and
  // waits for the server to take it, within the context and CancelGrace.
  // libpq's PQcancel blocks until the server closes that connection, so it
  // runs on a thread of its own; when the limit passes the forward cuts the
  // connection, which ends PQcancel. libpq takes an end of stream for
  // success, so the forward is asked whether the request got through.
  Status sendCancel(const Context& ctx) {
    std::shared_ptr<PGcancel> pc;
    {
      std::lock_guard lk(cancelMu_);
      pc = cancel_;
    }
    if (!pc) return Ok();
    auto [cctx, stop] = WithTimeout(ctx, CancelGrace);
    Defer stopped(stop);
    auto passage = fwd_->ExpectPassage();
    int ok = 0;
    char buf[256] = {0};
    {
      auto cut = cctx.OnDone([passage] { passage->Cut(); });
      TaskGroup request;
      request.Go([&](const Context&) { ok = PQcancel(pc.get(), buf, sizeof buf); });
    }
    // PQcancel returns on the server's end of stream, which can come back
    // before the pump that carried the request has noted it.
    if (!passage->ReachedOnceEnded(std::chrono::seconds(1))) {
      std::optional<bexlune::Error> why = cctx.Err();
      if (!why) why = passage->DialError();
      if (!why && !ok) why = libpqError(buf);
      if (!why) why = bexlune::Error("the connection closed before the request was sent");
      return Fail(Wrap(Wrap(*why, "the request did not reach the server"), "postgres: cancel request"));
    }
    if (!ok && !cctx.Done()) return Fail(Wrap(libpqError(buf), "postgres: cancel request"));
    return Ok();
  }
  // The same on a task of the session's own, for the thread that reads the
  // statement's results and must not wait for it.
  void startCancel() {
    // best effort: a cancel that cannot start or send changes nothing
    (void)cancels_.Go([this](const Context& ctx) { (void)sendCancel(ctx); });
  }
  bool broken() const { return !conn_ || PQstatus(conn_.get()) == CONNECTION_BAD; }
  void drainNotifies() {
    while (PGnotify* n = PQnotifies(conn_.get())) {
      Notice notice;
      notice.Severity = "NOTIFY";
      notice.Message = n->extra ? n->extra : "";
      notice.Channel = n->relname ? n->relname : "";
      PQfreemem(n);
      relay_->Deliver(std::move(notice));
    }
  }

  PGconnPtr conn_;

 private:
  std::mutex cancelMu_;
  std::shared_ptr<PGcancel> cancel_;  // dropped by Close
  TaskGroup cancels_;  // cancel requests the reader started; none is in flight when a statement is sent
  std::unique_ptr<RecordingDialer> dialer_;  // outlives fwd_
  std::unique_ptr<transport::Forward> fwd_;
  std::shared_ptr<NoticeRelay> relay_;
  std::string database_, user_, addr_;
  std::string fwdHost_, fwdPort_;
};

PGresultPtr Session::nextResult(Watch& w) {
  for (;;) {
    if (!PQisBusy(conn_.get())) {
      PGresultPtr r(PQgetResult(conn_.get()));
      drainNotifies();
      return r;
    }
    int fd = PQsocket(conn_.get());
    if (fd < 0) return PGresultPtr(PQgetResult(conn_.get()));
    if (!w.cancelSent && w.ended()) {
      // The caller gave up: ask the server to stop, and give it a few
      // seconds before the connection is cut.
      w.cancelSent = true;
      w.breakAt = Clock::now() + CancelGrace;
      startCancel();
    }
    pollfd fds[3] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    std::optional<DoneFd> da, db;
    int timeout = -1;
    if (w.cancelSent) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.breakAt - Clock::now()).count();
      if (left <= 0) {
        ::shutdown(fd, SHUT_RDWR);
      } else {
        timeout = static_cast<int>(left);
      }
    } else {
      if (w.a) {
        da.emplace(*w.a);
        fds[1].fd = da->fd();
      }
      if (w.b) {
        db.emplace(*w.b);
        fds[2].fd = db->fd();
      }
    }
    int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) return PGresultPtr(PQgetResult(conn_.get()));
    if (n > 0 && fds[0].revents) {
      if (!PQconsumeInput(conn_.get())) return PGresultPtr(PQgetResult(conn_.get()));
    }
  }
}

Status Session::flush(Watch& w) {
  for (;;) {
    int r = PQflush(conn_.get());
    if (r == 0) return Ok();
    if (r < 0) return Fail(libpqError(PQerrorMessage(conn_.get())));
    int fd = PQsocket(conn_.get());
    if (fd < 0) return Fail(libpqError(PQerrorMessage(conn_.get())));
    if (const Context* c = w.ended()) {
      ::shutdown(fd, SHUT_RDWR);
      (void)PQconsumeInput(conn_.get());  // the socket is shut: only libpq's state is brought up to date
      return Fail(canceledBy(*c));
    }
    pollfd fds[3] = {{fd, POLLIN | POLLOUT, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    std::optional<DoneFd> da, db;
    if (w.a) {
      da.emplace(*w.a);
      fds[1].fd = da->fd();
    }
    if (w.b) {
      db.emplace(*w.b);
      fds[2].fd = db->fd();
    }
    int n = ::poll(fds, 3, -1);
    if (n < 0 && errno != EINTR) return Fail(libpqError(std::strerror(errno)));
    if (n > 0 && (fds[0].revents & POLLIN) && !PQconsumeInput(conn_.get()))
      return Fail(libpqError(PQerrorMessage(conn_.get())));
  }
}

void Session::drain(Watch& w, std::optional<bexlune::Error>* err) {
  while (PGresultPtr r = nextResult(w)) {
    ExecStatusType st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR && err && !*err) *err = statementError(r.get(), w);
    if (st == PGRES_COPY_IN) {
      PQputCopyEnd(conn_.get(), "COPY FROM STDIN is not supported here");
      (void)flush(w);  // the COPY fails either way; a failed flush shows on the next read
    }
    if (st == PGRES_COPY_OUT) {
      for (;;) {
        char* buf = nullptr;
        int got = PQgetCopyData(conn_.get(), &buf, 0);
        if (buf) PQfreemem(buf);
        if (got < 0) break;
      }
    }
  }
}

bexlune::Error Session::statementError(const PGresult* r, const Watch& w) {
  std::string code = field(r, PG_DIAG_SQLSTATE);
  if (!code.empty()) {
    driver::ServerError rec;
    rec.Severity = field(r, PG_DIAG_SEVERITY);
    rec.Code = code;
    rec.Message = field(r, PG_DIAG_MESSAGE_PRIMARY);
    rec.Detail = field(r, PG_DIAG_MESSAGE_DETAIL);
    rec.Hint = field(r, PG_DIAG_MESSAGE_HINT);
    rec.Position = std::atoi(field(r, PG_DIAG_STATEMENT_POSITION).c_str());
    rec.Canceled = code == "57014";
    return ToError(std::move(rec));
  }
  if (const Context* c = w.ended()) return canceledBy(*c);
  return libpqError(PQresultErrorMessage(r));
}

bexlune::Error Session::lost(bexlune::Error err) {
  if (!broken()) return err;
  if (IsCanceled(err) || Is(err, ErrConnLost)) return err;
  // libpq explains a closed connection over several lines ("server closed
  // the connection unexpectedly", then guesses at the cause); one says it.
  std::string why = err.Message();
  why = why.substr(0, why.find('\n'));
  // Over TLS the same end reads as an OpenSSL system-call failure.
  if (why == "SSL SYSCALL error: EOF detected") why = "server closed the connection unexpectedly";
  return bexlune::Error::Wrapping(ErrConnLost, std::string(ErrConnLost.Message()) + ": " + why);
}

// ---- rows ---------------------------------------------------------------------

class Rows final : public RawRows {
 public:
  Rows(Session& s, const Context& ctx, std::vector<Column> cols, PGresultPtr first)
      : s_(s), ctx_(ctx), cols_(std::move(cols)), pending_(std::move(first)) {}
  // A result that is already read to its end.
  Rows(Session& s, ExecResult res) : s_(s), done_(true), res_(std::move(res)) {}
  ~Rows() override {
    if (!done_) (void)Close();  // a destructor has no one to tell
  }

  const std::vector<Column>& Columns() const override { return cols_; }
  ExecResult Result() const override { return res_; }

  bexlune::Result<std::vector<Row>> Next(const Context& ctx, int max) override {
    if (done_) return Fail(ErrEOF);
    if (max < 1) max = 1;
    std::vector<Row> batch;
    batch.reserve(static_cast<size_t>(std::min(max, 1024)));
    Watch w{&ctx_, &ctx};
    for (int i = 0; i < max; i++) {
      if (i % 256 == 0 && ctx.Done()) return Fail(canceledBy(ctx));
      PGresultPtr r = pending_ ? std::move(pending_) : s_.nextResult(w);
      if (!r) {
        done_ = true;
        break;
      }
      ExecStatusType st = PQresultStatus(r.get());
      if (st == PGRES_SINGLE_TUPLE) {
        batch.push_back(toRow(r.get()));
        continue;
      }
      auto err = finishWith(std::move(r), w);
      if (err) return Fail(*err);
      break;
    }
    if (batch.empty()) return Fail(ErrEOF);
    return batch;
  }

  // Reads the rest of the result and drops it. When the statement's own
  // context has ended, the server is asked to stop first.
  Status Close() override {
    if (done_) return Ok();
    Watch w{&ctx_, nullptr};
    std::optional<bexlune::Error> err;
    pending_.reset();
    for (;;) {
      PGresultPtr r = s_.nextResult(w);
      if (!r) {
        done_ = true;
        break;
      }
      if (PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) continue;
      err = finishWith(std::move(r), w);
      break;
    }
    if (err) return Fail(*err);
    return Ok();
  }

 private:
  // The last result of the statement: store the tag or map the error, then
  // read what is left.
  std::optional<bexlune::Error> finishWith(PGresultPtr r, Watch& w) {
    std::optional<bexlune::Error> err;
    if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) {
      err = s_.statementError(r.get(), w);
    } else {
      res_.Tag = PQcmdStatus(r.get());
      res_.RowsAffected = rowsAffected(res_.Tag);
    }
    r.reset();
    s_.drain(w, err ? nullptr : &err);
    done_ = true;
    if (err) err = s_.lost(*err);
    return err;
  }

  static Row toRow(const PGresult* r) {
    int n = PQnfields(r);
    Row row(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      if (PQgetisnull(r, 0, i)) {
        row[i].Null = true;
      } else {
        row[i].Text.assign(PQgetvalue(r, 0, i), static_cast<size_t>(PQgetlength(r, 0, i)));
      }
    }
    return row;
  }

  Session& s_;
  Context ctx_;
  std::vector<Column> cols_;
  PGresultPtr pending_;  // the first result, read by Query
  bool done_ = false;
  ExecResult res_;
};

std::vector<Column> columnsOf(const PGresult* r) {
  std::vector<Column> cols;
  int n = PQnfields(r);
  cols.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    Column c;
    c.Name = PQfname(r, i);
    Oid type = PQftype(r, i);
    c.DBType = typeName(type);
    c.Kind = kindOf(type);
    c.Nullable = true;
    Oid table = PQftable(r, i);
    c.Origin.TableOID = table == InvalidOid ? 0 : table;
    c.Origin.Attnum = static_cast<std::int16_t>(PQftablecol(r, i));
    cols.push_back(std::move(c));
  }
  return cols;
}

Result<std::unique_ptr<RawRows>> Session::Query(const Context& ctx, std::string_view sql, const Args& args) {
  // libpq reads the text as a C string: a NUL would end it there.
  if (auto nul = NulRefusal(sql)) return Fail(*nul);
  auto enc = encodeArgs(args);
  if (!enc) return Fail(enc.error());
  if (!conn_) return Fail(bexlune::Error("postgres: the session is closed"));
  if (auto e = ctx.Err()) return Fail(canceledBy(ctx));
  // A cancel request started for an earlier statement may still be on its
  // way: the server would take it for this one. Let it land first (it is
  // bounded by CancelGrace); an idle backend ignores it.
  cancels_.Wait();
  std::vector<const char*> values;
  values.reserve(enc->size());
  for (const auto& v : *enc) values.push_back(v ? v->c_str() : nullptr);
  std::string text(sql);
  if (!PQsendQueryParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0))
    return Fail(lost(libpqError(PQerrorMessage(conn_.get()))));
  PQsetSingleRowMode(conn_.get());
  Watch w{&ctx, nullptr};
  if (auto st = flush(w); !st) return Fail(lost(st.error()));
  PGresultPtr r = nextResult(w);
  if (!r) return Fail(lost(libpqError(PQerrorMessage(conn_.get()))));
  ExecStatusType st = PQresultStatus(r.get());
  if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
    std::vector<Column> cols = columnsOf(r.get());
    return std::make_unique<Rows>(*this, ctx, std::move(cols), std::move(r));
  }
  std::optional<bexlune::Error> err;
  ExecResult res;
  if (st == PGRES_FATAL_ERROR) {
    err = statementError(r.get(), w);
  } else if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
    err = bexlune::Error("postgres: COPY to or from the client is not supported");
    if (st == PGRES_COPY_IN) {
      PQputCopyEnd(conn_.get(), "COPY FROM STDIN is not supported here");
      (void)flush(w);  // the COPY fails either way; a failed flush shows on the next read
    }
  } else {
    res.Tag = PQcmdStatus(r.get());
    res.RowsAffected = rowsAffected(res.Tag);
  }
  r.reset();
  if (st == PGRES_COPY_OUT) {
    for (;;) {
      char* buf = nullptr;
      int got = PQgetCopyData(conn_.get(), &buf, 0);
      if (buf) PQfreemem(buf);
      if (got < 0) break;
    }
  }
  drain(w, err ? nullptr : &err);
  if (err) return Fail(lost(*err));
  return std::make_unique<Rows>(*this, std::move(res));
}

Result<ExecResult> Session::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  auto rows = Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  if (auto st = (*rows)->Close(); !st) return Fail(st.error());
  return (*rows)->Result();
}

// ---- connecting ---------------------------------------------------------------

}  // namespace

PollResult pollConnect(const Context& ctx, const ConnParams& params, PQnoticeReceiver receiver, void* receiverArg,
                       std::string_view addr, std::string_view fwdAddr, const PollObserver& observe) {
  std::vector<const char*> keys, vals;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    vals.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PollResult out;
  PGconnPtr owned(PQconnectStartParams(keys.data(), vals.data(), 0));
  PGconn* c = owned.get();
  if (!c) {
    out.err = Errorf("postgres: connect to {}: out of memory", addr);
    return out;
  }
  PQsetErrorVerbosity(c, PQERRORS_VERBOSE);
  PQsetNoticeReceiver(c, receiver, receiverArg);
  bool sawSSL = false;
  PostgresPollingStatusType ps = PGRES_POLLING_WRITING;
  for (;;) {
    if (PQstatus(c) == CONNECTION_BAD) ps = PGRES_POLLING_FAILED;
    if (ps == PGRES_POLLING_OK || ps == PGRES_POLLING_FAILED) break;
    int fd = PQsocket(c);
    if (fd < 0) {
      ps = PGRES_POLLING_FAILED;
      break;
    }
    auto ready = PollFd(ctx, fd, ps == PGRES_POLLING_READING ? POLLIN : POLLOUT);
    if (!ready) {
      out.err = Wrapf(ready.error(), "postgres: connect to {}", addr);
      return out;
    }
    ps = PQconnectPoll(c);
    ConnStatusType cs = PQstatus(c);
    if (cs == CONNECTION_SSL_STARTUP) sawSSL = out.sawTLS = true;
    else if (sawSSL && cs != CONNECTION_BAD) out.tlsUp = true;
    if (observe) observe(c, cs, sawSSL);
  }
  if (ps == PGRES_POLLING_OK) {
    out.conn = std::move(owned);
    return out;
  }
  out.err = connectError(PQerrorMessage(c), addr, fwdAddr);
  out.serverSpoke = As<driver::ServerError>(*out.err) != nullptr;
  return out;
}

namespace {

PollResult connectOnce(const Context& ctx, const ConnParams& params, NoticeRelay* relay, std::string_view addr,
                       std::string_view fwdAddr) {
  PollResult out = pollConnect(ctx, params, noticeReceiver, relay, addr, fwdAddr, nullptr);
  if (out.conn) {
    PQsetErrorVerbosity(out.conn.get(), PQERRORS_DEFAULT);
    // Sends are flushed by the session with the statement's context in
    // view, never by libpq blocking on a stuck stream.
    PQsetnonblocking(out.conn.get(), 1);
  }
  return out;
}

}  // namespace

// ---- the driver -----------------------------------------------------------------

std::shared_ptr<const driver::Dialect> Driver::Dialect() const {
  static const auto d = std::make_shared<const postgres::Dialect>();
  return d;
}

bexlune::Status checkTLSFiles(const conn::Profile& p, const std::vector<Attempt>& plan) {
  // Opened without waiting: a named pipe in the profile must not hold the
  // connect (and its context) up forever.
  auto readable = [](const char* what, const std::string& path) -> Status {
    auto fd = OpenRegularFile(path, "a regular file");
    if (!fd) return Fail(Wrap(fd.error(), what));
    ::close(*fd);
    return Ok();
  };
  bool tls = false;
  for (const auto& a : plan) {
    if (a.sslmode == "disable") continue;
    tls = true;
    if (!a.rootcert.empty())
      if (auto st = readable("CA file", a.rootcert); !st) return st;
  }
  if (!tls) return Ok();
  if (!p.TLS.CertFile.empty())
    if (auto st = readable("certificate file", p.TLS.CertFile); !st) return st;
  if (!p.TLS.KeyFile.empty())
    if (auto st = readable("key file", p.TLS.KeyFile); !st) return st;
  return Ok();
}


Result<std::unique_ptr<RawSession>> Driver::Open(const Context& ctx, const conn::Profile& p,
                                                 transport::Dialer& dialer) {
  if (p.Engine != conn::EnginePostgres) return Fail(Errorf("postgres: profile engine is {}", Quote(p.Engine.String())));
  if (auto st = p.Validate(); !st) return Fail(Wrap(st.error(), "postgres"));
  if (auto st = lazylib::Require("libpq"); !st) return Fail(Wrap(st.error(), "postgres"));
  std::string addr = p.Addr();
  const std::vector<Attempt> attempts = attemptsFor(p);
  if (auto st = checkTLSFiles(p, attempts); !st) return Fail(Wrap(st.error(), "postgres: TLS settings"));
  std::string target = conn::IsSocket(p.Host) ? p.Host + "/.s.PGSQL." + std::to_string(p.Port) : addr;
  auto recording = std::make_unique<RecordingDialer>(dialer);
  auto fwd = transport::ListenForward(*recording, target, transport::ForwardOptions{.ExpectOnly = true});
  if (!fwd) return Fail(Wrapf(fwd.error(), "postgres: connect to {}", addr));
  std::string fwdAddr = (*fwd)->Addr();
  auto colon = fwdAddr.rfind(':');
  std::string fwdHost = fwdAddr.substr(0, colon), fwdPort = fwdAddr.substr(colon + 1);

  auto relay = std::make_shared<NoticeRelay>();
  auto started = Clock::now();
  auto [cctx, cancel] = WithTimeout(ctx, ConnectLimit);
  Defer stop(cancel);
  PollResult res;
  std::shared_ptr<transport::Passage> passage;
  for (const Attempt& a : attempts) {
    passage = (*fwd)->ExpectPassage();
    res = connectOnce(cctx, buildParams(p, a, fwdHost, fwdPort), relay.get(), addr, fwdAddr);
    if (res.conn) break;
    if (auto dialErr = recording->Take()) {
      // The server was never reached: say why, not what libpq saw of it.
      res.err = Wrapf(*dialErr, "postgres: connect to {}", addr);
      break;
    }
    // "prefer" retries in plain text only when TLS itself failed or was
    // refused; never after the server turned the sign-in down over TLS.
    if (!a.fallback || res.tlsUp || res.serverSpoke || cctx.Done()) break;
  }
  if (!res.conn) {
    // Nothing to say goodbye to: the forward need not wait for the server.
    (*fwd)->Interrupt();
    if (auto e = cctx.Err(); e && Is(*e, bexlune::ErrDeadlineExceeded) && Is(*res.err, bexlune::ErrDeadlineExceeded)) {
      std::string_view step = !passage->Reached() ? "while reaching the server"
                              : res.sawTLS && !res.tlsUp ? "during the TLS handshake"
                                                         : "while signing in";
      auto limit = cctx.Deadline().value_or(started) - started;
      return Fail(Wrapf(ConnectTimedOut(*e, limit, step), "postgres: connect to {}", addr));
    }
    return Fail(*res.err);
  }
  std::string database = p.Database.empty() ? p.User : p.Database;
  // An SQL_ASCII database keeps any bytes and checks none: asked for UTF-8
  // the server refuses a whole result over one byte that is not. Such a
  // session takes the bytes as they are (the grid shows invalid ones as it
  // shows any other).
  const char* enc = PQparameterStatus(res.conn.get(), "server_encoding");
  bool asIs = enc && std::string_view(enc) == "SQL_ASCII";
  auto s = std::make_unique<Session>(std::move(res.conn), std::move(recording), std::move(*fwd), std::move(relay),
                                     database, p.User, addr);
  if (asIs) {
    if (auto r = s->Exec(cctx, "SET client_encoding TO 'SQL_ASCII'", {}); !r) {
      (void)s->Close();  // the SET failed already; that error is the one reported
      return Fail(Wrap(r.error(), "postgres: take the SQL_ASCII database's bytes as they are"));
    }
  }
  return std::unique_ptr<RawSession>(std::move(s));
}

}  // namespace bexlune::driver::postgres
