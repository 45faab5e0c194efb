/*
 * Opens signed-in connections to MySQL and MariaDB servers and turns what the server reports into
 * the driver's own records and tags. Open checks the profile, loads the client libraries and calls
 * Connect, which has the pre-flight inspect the server unless a recent result is kept, then lets
 * the client library sign in through a loopback forward. The resulting RawConn owns both the
 * library handle and that forward, and moves into the session. Errors travel up raw, because
 * Connect decides by their type whether a kept pre-flight still holds; Open adds the address at
 * the end.
 */
#include "core/driver/mysql/mysql.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/lazylib.h"
#include "core/driver/mysql/dialect.h"
#include "core/driver/mysql/session.h"
#include "core/driver/mysql/values.h"
#include "sqltext/lex.h"

namespace bexlune::driver::mysql {

namespace {

// The comparison is exact and case-sensitive, so callers pass words already in upper case.
bool InList(std::string_view w, std::initializer_list<std::string_view> list) {
  for (auto x : list)
    if (x == w) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

RawConn::RawConn(RawConn&& o) noexcept
    : c(std::exchange(o.c, nullptr)), server(std::move(o.server)), tlsText(std::move(o.tlsText)),
      forward(std::move(o.forward)) {}

RawConn& RawConn::operator=(RawConn&& o) noexcept {
  // Without this check, assigning an object to itself would close the very connection it is meant
  // to keep.
  if (this != &o) {
    Close();
    c = std::exchange(o.c, nullptr);
    server = std::move(o.server);
    tlsText = std::move(o.tlsText);
    forward = std::move(o.forward);
  }
  return *this;
}

RawConn::~RawConn() { Close(); }

// A duration of zero switches the socket's time limits off rather than making calls fail at once.
void RawConn::SetSocketDeadline(std::chrono::seconds d) {
  if (!c) return;
  int fd = mysql_get_socket(c);
  if (fd < 0) return;
  timeval tv{static_cast<time_t>(d.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The order matters: mysql_close still sends its goodbye through the forward, so the forward must
// outlive the handle. Both members are cleared, which makes a second call, such as the
// destructor's, do nothing.
void RawConn::Close() {
  if (c) {
    mysql_close(c);
    c = nullptr;
  }
  if (forward) {
    (void)forward->Close();  // the open failed already; that error is the one reported
    forward.reset();
  }
}

std::unique_ptr<MySQLDriver> New(driver::Engine engine) { return std::make_unique<MySQLDriver>(std::move(engine)); }

// No server has been greeted yet, so this dialect rests on the engine name alone; a session's
// dialect can differ from it.
std::shared_ptr<const driver::Dialect> MySQLDriver::Dialect() const { return NewDialect(ServerInfo{}, engine_.String(), false); }

Status LoadClient() {
  // Connector/C, and OpenSSL for the TLS check before it.
  for (std::string_view lib : {"libmariadb", "libssl"})
    if (auto st = lazylib::Require(lib); !st) return Fail(Wrap(st.error(), "mysql"));
  return Ok();
}

Status CheckProfile(const conn::Profile& p) {
  // Either engine name passes, whichever one the driver was made for, since the greeting decides
  // the real product. The engine is checked before the rest, so a Postgres profile is refused as
  // such and not for some other field.
  std::string engine = p.Engine.String();
  if (engine != "mysql" && engine != "mariadb") return Fail(Errorf("mysql: profile engine is {}", Quote(engine)));
  if (auto st = p.Validate(); !st) return Fail(Wrap(st.error(), "mysql"));
  return Ok();
}

driver::ServerError ServerRecord(unsigned number, std::string_view sqlstate, std::string_view message, std::string_view sql) {
  driver::ServerError e;
  e.Severity = "ERROR";
  e.Code = std::to_string(number);
  e.Message = std::string(message);
  bool zero = sqlstate.size() < 5;
  for (char c : sqlstate.substr(0, std::min<size_t>(5, sqlstate.size())))
    if (c != '\0' && c != '0') zero = false;
  // "00000" from the library means no SQLSTATE.
  if (!zero) e.Detail = "SQLSTATE " + std::string(sqlstate.substr(0, 5));
  // A statement stopped by KILL QUERY comes back as 1317; the flag lets callers tell that from an
  // ordinary failure.
  e.Canceled = number == 1317 || number == 3024 || number == 1969;
  // Syntax errors quote the text where parsing stopped, which is searched for in sql to get a
  // position.
  if (number == 1064 || number == 1149) e.Position = SyntaxPosition(message, sql);
  return e;
}

// An error packet sent in place of the greeting becomes a ServerError here, so callers find the
// same type whether the pre-flight or the library met the refusal. Other errors pass through
// unchanged.
bexlune::Error ConnectErrorCause(const bexlune::Error& err) {
  if (const auto* ge = As<GreetingError>(err))
    return driver::ToError(ServerRecord(ge->number, ge->sqlstate, ge->message, ""));
  return err;
}

bexlune::Error ConnectError(const bexlune::Error& err, const conn::Profile& p) {
  return Wrapf(ConnectErrorCause(err), "mysql: connect to {}", p.Addr());
}

namespace {

// Waits on the client library's socket for what the non-blocking call asks.
int WaitFor(MYSQL* m, int status, const DoneFd& done) {
  // The second slot becomes readable when the context ends, so a cancel wakes the poll even while
  // the server is silent.
  pollfd fds[2] = {{mysql_get_socket(m), 0, 0}, {done.fd(), POLLIN, 0}};
  if (status & MYSQL_WAIT_READ) fds[0].events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) fds[0].events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) fds[0].events |= POLLPRI;
  // With no timeout asked for by the library, the wait is unbounded and just the socket or the
  // context can end it.
  int timeout = (status & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(m)) : -1;
  int n = poll(fds, 2, timeout);
  if (n < 0) return -1;
  // Checked before the socket, so an ended context wins even when data arrived at the same moment.
  if (fds[1].revents) return -1;
  if (n == 0) return MYSQL_WAIT_TIMEOUT;
  int out = 0;
  // A hang-up or socket error counts as readable: the library then reads, meets the failure itself
  // and reports it in its own words.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) out |= MYSQL_WAIT_READ;
  if (fds[0].revents & POLLOUT) out |= MYSQL_WAIT_WRITE;
  if (fds[0].revents & POLLPRI) out |= MYSQL_WAIT_EXCEPT;
  return out;
}

}  // namespace

namespace {

// The client library's connect through a forward of its own, with what the
// pre-flight found.
Result<RawConn> connectLibrary(const Context& ctx, transport::Dialer& dialer, const conn::Profile& p,
                               const TLSSettings& tls, const std::string& addr, const PreflightResult& pre) {
  // rc owns each resource as soon as it exists, so every early return below closes what was
  // opened. cutOnFailure is declared after it and therefore runs first, interrupting the forward
  // before rc closes it.
  RawConn rc;
  rc.server = pre.server;
  rc.tlsText = pre.tlsText;
  auto fwd = transport::ListenForward(dialer, addr, transport::ForwardOptions{.ExpectOnly = true});
  if (!fwd) return Fail(fwd.error());
  rc.forward = std::move(*fwd);
  rc.forward->Expect(1);
  // A connection that failed has no goodbye to pass on: the forward need
  // not wait for the server when it closes.
  Defer cutOnFailure([&rc] {
    if (rc.forward) rc.forward->Interrupt();
  });

  MYSQL* m = mysql_init(nullptr);
  if (!m) return Fail(bexlune::Error("mysql: out of memory"));
  rc.c = m;
  // The library needs this option before any of its _start calls.
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned long maxPacket = 64ul << 20;
  mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_RESET, 0);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "Bexlune");
  // The option counts whole seconds and the cast drops fractions: 300 ms becomes 0 and is raised
  // to 1. The exact limit is still kept by ctx, which WaitFor watches.
  unsigned int timeout = static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(ConnectTimeout).count());
  if (timeout == 0) timeout = 1;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool off = 0, on = 1;
  unsigned int noInfile = 0;
  // Keeps a server from asking the client to send it a local file.
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noInfile);
  mysql_optionsv(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &off);
  mysql_optionsv(m, MYSQL_SECURE_AUTH, &on);
  // A silent reconnect would lose the session's transaction and variables and change the
  // connection id that cancelling depends on.
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
  if (pre.tls) {
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    // The library's own certificate check is replaced by a pin: it must meet the certificate whose
    // fingerprint the pre-flight recorded, and any other one fails the connect.
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    mysql_optionsv(m, MARIADB_OPT_TLS_PEER_FP, pre.fingerprint.c_str());
    if (!tls.certFile.empty()) {
      mysql_optionsv(m, MYSQL_OPT_SSL_CERT, tls.certFile.c_str());
      // With no key file named, the certificate file is expected to hold the private key too.
      mysql_optionsv(m, MYSQL_OPT_SSL_KEY, (tls.keyFile.empty() ? tls.certFile : tls.keyFile).c_str());
    }
  }

  DoneFd done(ctx);
  if (auto r = done.Ready(); !r) return Fail(Wrap(r.error(), "mysql"));
  MYSQL* ret = nullptr;
  std::string password = p.Password.Reveal();
  // The library sees only the forward's loopback port. An empty database is passed as null, so
  // none is selected. CLIENT_FOUND_ROWS makes an UPDATE count matched rows: setting a column to
  // the value it already has still reports 1.
  int status = mysql_real_connect_start(&ret, m, "127.0.0.1", p.User.c_str(), password.c_str(),
                                        p.Database.empty() ? nullptr : p.Database.c_str(),
                                        static_cast<unsigned>(rc.forward->Port()), nullptr, CLIENT_FOUND_ROWS);
  // A status of 0 means the connect has finished, well or badly; otherwise it holds the events to
  // wait for, and the events that came are handed back.
  while (status) {
    int ready = WaitFor(m, status, done);
    if (ready < 0) {
      // The context's error goes first, so that Connect can recognise a deadline and name the
      // step.
      if (auto e = ctx.Err()) return Fail(*e);
      return Fail(bexlune::Error("mysql: waiting for the server failed"));
    }
    status = mysql_real_connect_cont(&ret, m, ready);
  }
  if (!ret) {
    unsigned num = mysql_errno(m);
    std::string msg = mysql_error(m);
    if (auto e = ctx.Err()) return Fail(*e);
    // Numbers from 2000 to 2999 are the client library's own errors. They name the loopback
    // address, which is replaced by the server's real one. Anything else came from the server and
    // becomes a ServerError, the type Connect takes as proof that the server answered.
    if (num >= 2000 && num < 3000) {
      ReplaceAll(msg, rc.forward->Addr(), addr);
      ReplaceAll(msg, "'127.0.0.1'", "'" + addr + "'");
      // The library's TLS failures (such as a certificate other than the one
      // the pre-flight checked) read as TLS errors, like the pre-flight's.
      if (num == CR_SSL_CONNECTION_ERROR) msg = "tls: " + msg;
      return Fail(bexlune::Error(msg));
    }
    return Fail(driver::ToError(ServerRecord(num, mysql_sqlstate(m), msg, "")));
  }
  // The pre-flight saw TLS offered; a connection that came up in plain text
  // is not the server that was checked.
  if (pre.tls && mysql_get_ssl_cipher(m) == nullptr) return Fail(ErrServerNoTLS);
  // The greeting read by the pre-flight belonged to its own connection;
  // this connection's id is the library's.
  rc.server.connectionID = static_cast<uint32_t>(mysql_thread_id(m));
  cutOnFailure.Dismiss();
  return rc;
}

}  // namespace

TLSSettings TLSSettingsOf(const conn::Profile& p) {
  TLSSettings tls;
  tls.mode = p.TLS.Mode.String();
  // Filling in the default here also gives an unset mode and an explicit "prefer" the same
  // pre-flight key.
  if (tls.mode.empty()) tls.mode = "prefer";
  tls.caFile = p.TLS.CAFile;
  tls.certFile = p.TLS.CertFile;
  tls.keyFile = p.TLS.KeyFile;
  // The name to verify is the profile's host, even when a tunnel does the dialing.
  tls.serverName = p.Host;
  return tls;
}

// The database user and password are left out, so correcting a password still finds the kept
// entry.
PreflightKey PreflightKeyOf(const conn::Profile& p) {
  // The same address through another tunnel can be another server.
  return PreflightKey{p.ID + " " + conn::ProfileToJSON(p)["transport"].dump(), conn::IsSocket(p.Host) ? "unix" : "tcp",
                      p.Addr(), TLSSettingsOf(p)};
}

// A first connect dials twice, for the pre-flight and for the library; later ones with the same
// key dial once while the entry is kept.
Result<RawConn> Connect(const Context& parent, transport::Dialer& dialer, const Hooks* hooks, const conn::Profile& p) {
  auto started = Clock::now();
  auto [ctx, cancel] = WithTimeout(parent, ConnectTimeout);
  Defer cancelOnExit(cancel);
  // A connect whose time ran out says which limit passed in which step.
  std::string step = "while signing in";
  auto timed = [&](bexlune::Error err) -> bexlune::Error {
    auto e = ctx.Err();
    // Rewords an error only when this context's deadline passed and the error itself is a
    // deadline; a caller's cancel or a refusal stays as it is.
    if (!e || !Is(*e, bexlune::ErrDeadlineExceeded) || !Is(err, bexlune::ErrDeadlineExceeded)) return err;
    return ConnectTimedOut(*e, ctx.Deadline().value_or(started) - started, step);
  };

  const PreflightKey key = PreflightKeyOf(p);
  const TLSSettings& tls = key.tls;
  const std::string& network = key.network;
  const std::string& addr = key.address;

  // The connection test always looks at the server itself.
  if (!hooks) {
    if (auto recent = RecentPreflight(key)) {
      auto rc = connectLibrary(ctx, dialer, p, tls, addr, *recent);
      // The server's own refusal (a wrong password) leaves what was found
      // standing; a failure on this side may mean another server or
      // certificate answers now: look again.
      if (rc || As<driver::ServerError>(rc.error()) != nullptr) return rc;
      // With the time used up, a second attempt could not succeed, so the first error is final.
      if (ctx.Done()) return Fail(timed(rc.error()));
      ForgetPreflight(key);
    }
  }
  // The pre-flight updates step as it advances, hence the reset before signing in.
  auto pre = Preflight(ctx, dialer, network, addr, tls, hooks, &step);
  if (!pre) return Fail(timed(pre.error()));
  step = "while signing in";
  auto rc = connectLibrary(ctx, dialer, p, tls, addr, *pre);
  // A success or a server's refusal both show that the pinned server answered, so the finding is
  // worth keeping. Runs with hooks neither read nor store it.
  if (!hooks && (rc || As<driver::ServerError>(rc.error()) != nullptr)) KeepPreflight(key, *pre);
  if (!rc) return Fail(timed(rc.error()));
  return rc;
}

// ---------------------------------------------------------------------------

Result<std::unique_ptr<RawSession>> MySQLDriver::Open(const Context& ctx, const conn::Profile& profile,
                                                      transport::Dialer& dialer) {
  // Checked before loading, so a bad profile is reported even where the client libraries are not
  // installed.
  if (auto st = CheckProfile(profile); !st) return Fail(st.error());
  if (auto st = LoadClient(); !st) return Fail(st.error());
  auto rc = Connect(ctx, dialer, nullptr, profile);
  if (!rc) return Fail(ConnectError(rc.error(), profile));
  return std::unique_ptr<RawSession>(NewSession(std::move(*rc), dialer, profile));
}

std::string CompletionTag(std::string_view sql, int64_t count, bool counted) {
  auto toks = sqltext::Lex(sqltext::FlavorMySQL, sql);
  std::vector<std::string> words;
  for (const auto& t : toks) {
    // Comments and spaces are passed over, so a statement that opens with a comment is still
    // tagged by its first word.
    if (t.kind == sqltext::KindSpace || t.kind == sqltext::KindComment) continue;
    if (t.kind == sqltext::KindWord) {
      words.push_back(ToUpperASCII(t.Text(sql)));
      if (words.size() >= 8) break;
      continue;
    }
    if (words.empty() || t.Text(sql) == "(") break;
  }
  if (words.empty()) return "";
  const std::string& first = words[0];
  if (InList(first, {"SELECT", "SHOW", "WITH", "TABLE", "VALUES", "EXPLAIN", "DESCRIBE", "DESC", "CALL"}))
    return counted ? first : first + " " + std::to_string(count);
  if (InList(first, {"INSERT", "UPDATE", "DELETE", "REPLACE"})) return first + " " + std::to_string(count);
  // START TRANSACTION thus shares the tag of a plain BEGIN, which reaches the last return.
  if (first == "START") return "BEGIN";
  if (InList(first, {"CREATE", "ALTER", "DROP"})) {
    // Skips modifiers to reach the object's kind: for CREATE OR REPLACE VIEW v, i moves from 1
    // past OR and REPLACE to VIEW at 3, giving "CREATE VIEW". A kind not listed leaves the verb
    // alone.
    size_t i = 1;
    while (i < words.size() &&
           InList(words[i], {"OR", "REPLACE", "TEMPORARY", "UNIQUE", "FULLTEXT", "SPATIAL", "ONLINE", "OFFLINE",
                             "IGNORE", "DEFINER", "ALGORITHM", "SQL", "SECURITY", "UNDEFINED", "MERGE", "TEMPTABLE",
                             "DEFINITION", "AGGREGATE"}))
      ++i;
    if (i < words.size() &&
        InList(words[i], {"TABLE", "VIEW", "INDEX", "DATABASE", "SCHEMA", "FUNCTION", "PROCEDURE", "TRIGGER", "EVENT",
                          "USER", "ROLE", "SEQUENCE", "TABLESPACE", "SERVER"}))
      return first + " " + words[i];
    return first;
  }
  return first;
}

}  // namespace bexlune::driver::mysql
