/*
 * Drives a Session from open to close against fake drivers, dialers and sinks, so the rules are
 * checked without a database. A test scripts the fake raw session through the Fixture, opens a
 * session over it, runs statements, and then reads what reached the log sink, the diagnostics sink
 * and the lost-connection list. The log is the main witness: its entries, in order, show which
 * statements were sent, under which source, and how they ended. Scripts are mostly set before the
 * statement that uses them, and tests with a second thread wait until the statement is inside the
 * driver before they act on it.
 */
#include "core/session/session.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/override.h"
#include "core/drivers/register_test.h"
#include "core/session/fake_test.h"
#include "sqltext/secrets.h"

namespace bexlune::session {
namespace {

using namespace std::chrono_literals;

// The password must not be empty, or OpenWith refuses the profile with ErrNoPassword. The ID comes
// back as ConnectionID in the log entries, because the fixture leaves Options.ConnID empty, and
// the TLS mode shows up in the text of the tls event.
conn::Profile mysqlProfile() {
  conn::Profile p;
  p.ID = "abcdef0123456789";
  p.Engine = conn::EngineMySQL;
  p.Host = "db";
  p.Port = 3306;
  p.User = "u";
  p.TLS.Mode = "disable";
  p.Transport.Kind = "direct";
  p.Password = Secret("pw");
  return p;
}

// The fakes are shared with the session, so a test can still inspect them after the session has
// closed or gone. OnLost captures this, so the fixture has to outlive its sessions; declaring it
// before them in each test gives that order.
struct Fixture {
  std::shared_ptr<fake::Driver> drv = std::make_shared<fake::Driver>();
  std::shared_ptr<fake::LogSink> log = std::make_shared<fake::LogSink>();
  std::shared_ptr<fake::DiagSink> diag = std::make_shared<fake::DiagSink>();
  fake::Dialer dialer;
  std::vector<Error> lost;
  Options opts() {
    Options o;
    o.Log = log;
    o.Diag = diag;
    // The role is visible in results: it gives the "Work session ready" text and the Session field
    // of diagnostic messages.
    o.Role = SessionRole::Work;
    o.OnLost = [this](const Error& e) { lost.push_back(e); };
    return o;
  }
  // A failed open is recorded as a test failure and yields null, so a caller that goes on to use
  // the pointer would crash. The error text is only evaluated when the check fails, since a
  // successful Result has no error to read.
  std::shared_ptr<Session> open(Options o) {
    auto s = OpenWith(Context::Background(), drv, mysqlProfile(), dialer, std::move(o));
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : nullptr;
  }
  std::shared_ptr<Session> open() { return open(opts()); }
};

// Editor is the default source, and it is the one that can trigger a warnings query. Tests that
// leave Options.Warnings unset see no such extra entry in their counts.
Statement st(std::string sql, querylog::Source source = querylog::Source::Editor, driver::Args args = {}) {
  return Statement{.SQL = std::move(sql), .Args = std::move(args), .Source = source};
}

TEST(SessionOpen, Refusals) {
  Fixture f;
  auto p = mysqlProfile();
  Options noLog = f.opts();
  noLog.Log = nullptr;
  auto r = OpenWith(Context::Background(), f.drv, p, f.dialer, noLog);
  EXPECT_EQ(r.error().Message(), "session: Options.Log is required; every statement must be logged");
  p.Password = Secret("");
  r = OpenWith(Context::Background(), f.drv, p, f.dialer, f.opts());
  EXPECT_TRUE(Is(r.error(), ErrNoPassword));
  // The same empty password is accepted once the option allows it, so the refusal above depends on
  // the option and not on the profile alone.
  auto allow = f.opts();
  allow.AllowEmptyPassword = true;
  EXPECT_TRUE(OpenWith(Context::Background(), f.drv, p, f.dialer, allow));
  // The unknown engine goes through Open, because only Open looks a driver up by engine. OpenWith
  // is handed its driver and would not reach this refusal.
  p.Engine = "oracle";
  r = Open(Context::Background(), p, f.dialer, f.opts());
  EXPECT_EQ(r.error().Message(), "session: engine \"oracle\" is not supported yet");
  // Neither the refusals nor the one successful open in between writes an entry: the log records
  // statements, not attempts to open.
  EXPECT_TRUE(f.log->all().empty());
}

TEST(SessionOpen, DialEventsAndFailedOpen) {
  Fixture f;
  f.drv->dials = {"bad:1", "good:2"};
  f.drv->openErr = Error("mysql: handshake failed");
  auto o = f.opts();
  // Without a role the dial and session events are still reported. The failure text then speaks of
  // "The session" in general.
  o.Role = SessionRole::None;
  auto r = OpenWith(Context::Background(), f.drv, mysqlProfile(), f.dialer, o);
  ASSERT_FALSE(r);
  // The caller gets the driver's error unchanged; the prefix "The session could not open" is added
  // only to the diagnostic event.
  EXPECT_EQ(r.error().Message(), "mysql: handshake failed");
  ASSERT_EQ(f.diag->events.size(), 3u);
  EXPECT_EQ(f.diag->events[0].Kind, diag::EventKind::Dial);
  EXPECT_EQ(f.diag->events[0].Text, "Could not reach bad:1: connection refused");
  EXPECT_TRUE(f.diag->events[0].Failed);
  EXPECT_EQ(f.diag->events[1].Text, "Reached good:2");
  EXPECT_FALSE(f.diag->events[1].Failed);
  EXPECT_EQ(f.diag->events[2].Kind, diag::EventKind::Session);
  EXPECT_EQ(f.diag->events[2].Text, "The session could not open: mysql: handshake failed");
  EXPECT_TRUE(f.diag->events[2].Failed);
}

TEST(SessionOpen, ReportEvents) {
  Fixture f;
  // Each field feeds one expected event: TLS is joined with the profile's mode, User goes into the
  // login line, PID into the session line, and the parameters are listed in their given order in
  // the server line.
  f.drv->raw->info = {.PID = "42", .TLS = "TLSv1.3", .User = "alice", .Params = {{"TimeZone", "UTC"}, {"a", "b"}}};
  auto s = f.open();
  std::vector<std::string> got;
  for (const auto& e : f.diag->events) got.push_back(std::string(diag::String(e.Kind)) + ": " + e.Text);
  EXPECT_EQ(got, (std::vector<std::string>{"tls: TLSv1.3 · disable", "login: Signed in as alice on db1",
                                           "session: Work session ready · pid 42 · MySQL 9.9",
                                           "server: TimeZone UTC · a b"}));
  // The pid is also carried as a separate attribute, so a reader of the event need not parse it
  // out of the text.
  EXPECT_EQ(f.diag->events[2].Attrs, (std::vector<std::pair<std::string, std::string>>{{"pid", "42"}}));
}

TEST(SessionOpen, SessionReportsItsOwnEngineAndDialect) {
  Fixture f;
  // The profile says MySQL while the raw session says MariaDB. The session must follow the raw
  // session, for the engine as well as for the dialect, which is compared by pointer.
  f.drv->raw->engine = "mariadb";
  auto own = std::make_shared<fake::FakeDialect>();
  f.drv->raw->dialect = own;
  auto s = f.open();
  EXPECT_EQ(s->Engine(), conn::EngineMariaDB);
  EXPECT_EQ(s->Dialect(), own);
  ASSERT_FALSE(f.diag->events.empty());
  // With no PID and no parameters set, the pid part is dropped from the text and no server event
  // follows, which is why the session event is the last one.
  EXPECT_EQ(f.diag->events.back().Text, "Work session ready · MariaDB 9.9");
}

TEST(SessionOpen, StartRunsThroughInternalViewWhichCannotClose) {
  Fixture f;
  std::string closeErr;
  // This hook runs while the session is still opening and gets a view, not the raw session itself.
  // Its Close must be refused, since driver code would otherwise end the connection that the
  // session owns; its Exec is logged as an internal statement.
  f.drv->raw->onStart = [&](const Context& ctx, driver::RawSession& v) -> Status {
    closeErr = v.Close().error().Message();
    auto r = v.Exec(ctx, "SET x = 1", {});
    return r ? Ok() : Fail(r.error());
  };
  auto s = f.open();
  EXPECT_EQ(closeErr, "session: introspection cannot close the session");
  auto entries = f.log->all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].SQL, "SET x = 1");
  EXPECT_EQ(entries[0].Source, querylog::Source::Internal);

  // When the start step fails, the raw session is already connected, so opening has to close it
  // exactly once before the error is returned. Otherwise the connection would be left behind.
  Fixture g;
  g.drv->raw->onStart = [](const Context&, driver::RawSession&) -> Status { return Fail("start failed"); };
  auto r = OpenWith(Context::Background(), g.drv, mysqlProfile(), g.dialer, g.opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "start failed");
  EXPECT_EQ(g.drv->raw->closes, 1);
}

TEST(SessionStatements, SourceRequired) {
  Fixture f;
  auto s = f.open();
  // 200 is a value outside the named sources, so the check has to reject unknown values and not
  // just None.
  for (querylog::Source src : {querylog::Source::None, querylog::Source(200)}) {
    EXPECT_TRUE(Is(s->Exec(Context::Background(), st("SELECT 1", src)).error(), ErrNoSource)) << int(src);
    EXPECT_TRUE(Is(s->Query(Context::Background(), st("SELECT 1", src)).error(), ErrNoSource)) << int(src);
    EXPECT_TRUE(Is(s->Begin(Context::Background(), {.Source = src}).error(), ErrNoSource)) << int(src);
  }
  EXPECT_TRUE(f.log->all().empty());
  // The refusal comes before the driver is called, so a statement without a source leaves a trace
  // neither in the log nor at the driver.
  EXPECT_TRUE(f.drv->raw->ran.empty());
}

// A driver without a NextInto of its own is read through its Next: the
// batch is replaced each time, and the end or an error leaves it empty.
TEST(SessionStatements, NextIntoThroughADriversNext) {
  Fixture f;
  auto& raw = *f.drv->raw;
  driver::Column col{.Name = "a"};
  raw.scripts["rows"] = {.cols = {col}, .rows = 5};
  raw.scripts["failing rows"] = {.cols = {col}, .rows = 2, .nextErr = Error("mysql: read failed")};
  auto s = f.open();
  auto ctx = Context::Background();
  // Seven stale rows are more than any read here returns, so a NextInto that appended, or
  // overwrote only the first rows, would give a wrong size.
  std::vector<driver::Row> batch(7, driver::Row{driver::Cell::Of("stale")});
  auto rs = s->Query(ctx, st("rows"));
  ASSERT_TRUE(rs);
  // Five rows read three at a time give batches of 3 and 2. The short second batch is not yet the
  // end; only the next call returns ErrEOF.
  for (size_t want : {3u, 2u}) {
    ASSERT_TRUE((*rs)->NextInto(ctx, 3, batch));
    EXPECT_EQ(batch.size(), want);
  }
  auto end = (*rs)->NextInto(ctx, 3, batch);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), driver::ErrEOF));
  EXPECT_TRUE(batch.empty());
  // The first result set is still alive here, but reading it to ErrEOF gave the statement slot
  // back. Without that, this query would wait forever, as its context has no deadline.
  auto bad = s->Query(ctx, st("failing rows"));
  ASSERT_TRUE(bad);
  // The two rows that arrived before the failure are delivered first, and the error comes with the
  // next call.
  ASSERT_TRUE((*bad)->NextInto(ctx, 10, batch));
  EXPECT_EQ(batch.size(), 2u);
  auto err = (*bad)->NextInto(ctx, 10, batch);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "mysql: read failed");
  EXPECT_TRUE(batch.empty());
}

// Exactly one entry per statement, whichever way it ends.
TEST(SessionStatements, OneEntryPerStatement) {
  Fixture f;
  auto& raw = *f.drv->raw;
  driver::Column col{.Name = "a"};
  raw.scripts["ok"] = {.affected = 3};
  raw.scripts["bad"] = {.err = driver::ToError({.Severity = "ERROR", .Code = "1064", .Message = "syntax"})};
  // Of the three kinds of failure scripted here, only this one may reach OnLost. A syntax error or
  // a failed read leaves the lost list alone.
  raw.scripts["lost"] = {.err = Wrap(driver::ErrConnLost, "mysql")};
  raw.scripts["rows"] = {.cols = {col}, .rows = 1000};
  raw.scripts["update"] = {.affected = 7};
  raw.scripts["failing rows"] = {.cols = {col}, .rows = 2, .nextErr = Error("mysql: read failed")};
  auto s = f.open();
  auto ctx = Context::Background();
  EXPECT_EQ(s->Exec(ctx, st("ok"))->RowsAffected, 3);
  EXPECT_FALSE(s->Exec(ctx, st("bad")));
  EXPECT_FALSE(s->Query(ctx, st("lost")));
  {
    auto rs = s->Query(ctx, st("rows"));
    ASSERT_TRUE(rs);
    EXPECT_EQ((*rs)->Next(ctx, 500)->size(), 500u);
    EXPECT_EQ((*rs)->Next(ctx, 500)->size(), 500u);
    EXPECT_TRUE(Is((*rs)->Next(ctx, 500).error(), driver::ErrEOF));
    EXPECT_TRUE((*rs)->Close());
    // Reading after the end and after Close repeats ErrEOF and must not write a second entry for
    // the statement.
    EXPECT_TRUE(Is((*rs)->Next(ctx, 500).error(), driver::ErrEOF));
  }
  {
    auto rs = s->Query(ctx, st("rows"));
    // Closing early counts as a normal end. The entry shows the 300 rows that were read, not the
    // 1000 the statement could have returned.
    EXPECT_EQ((*rs)->Next(ctx, 300)->size(), 300u);
    EXPECT_TRUE((*rs)->Close());
  }
  { auto rs = s->Query(ctx, st("rows")); }  // dropped before reading: closed, 0 rows
  {
    // A statement without columns can go through Query as well: the first Next reports ErrEOF, and
    // the affected count of 7 is then in Result and in the entry's Rows.
    auto rs = s->Query(ctx, st("update"));
    EXPECT_TRUE(Is((*rs)->Next(ctx, 10).error(), driver::ErrEOF));
    EXPECT_EQ((*rs)->Result().RowsAffected, 7);
  }
  {
    auto rs = s->Query(ctx, st("failing rows", querylog::Source::Grid));
    // Both rows read before the failure are kept in the entry, so it shows status error together
    // with 2 rows.
    EXPECT_EQ((*rs)->Next(ctx, 10)->size(), 2u);
    EXPECT_EQ((*rs)->Next(ctx, 10).error().Message(), "mysql: read failed");
  }
  struct Want {
    std::string sql, status, error;
    int64_t rows;
  };
  std::vector<Want> want = {
      {"ok", "ok", "", 3},
      {"bad", "error", "ERROR: syntax (1064)", 0},
      {"lost", "error", "mysql: the connection to the database was lost", 0},
      {"rows", "ok", "", 1000},
      {"rows", "ok", "", 300},
      {"rows", "ok", "", 0},
      {"update", "ok", "", 7},
      {"failing rows", "error", "mysql: read failed", 2},
  };
  auto entries = f.log->all();
  // The loop below indexes entries by the length of want, so a wrong count has to stop the test
  // here.
  ASSERT_EQ(entries.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(entries[i].SQL, want[i].sql) << i;
    EXPECT_EQ(querylog::String(entries[i].Status), want[i].status) << i;
    EXPECT_EQ(entries[i].Error, want[i].error) << i;
    EXPECT_EQ(entries[i].Rows, want[i].rows) << i;
    EXPECT_EQ(entries[i].ConnectionID, "abcdef0123456789");
    EXPECT_EQ(entries[i].Database, "db1");
    // The session leaves the entry's ID at zero when it hands the entry to the sink.
    EXPECT_EQ(entries[i].ID, 0);
  }
  EXPECT_EQ(entries[7].Source, querylog::Source::Grid);
  ASSERT_EQ(f.lost.size(), 1u);
  EXPECT_TRUE(Is(f.lost[0], driver::ErrConnLost));
}

TEST(SessionStatements, CancelledIsLoggedAndNotLost) {
  Fixture f;
  f.drv->raw->scripts["slow"] = {.block = true};
  f.drv->raw->scripts["lostish"] = {.err = Wrap(driver::ErrConnLost, "x")};
  auto s = f.open();
  std::jthread canceller([&] {
    // Cancel is not forwarded when nothing runs. If it came before the statement was inside the
    // driver, it would be lost and the blocked statement would never end.
    f.drv->raw->waitInside();
    (void)s->Cancel(Context::Background());  // the cancel may land before or after the statement ends; either is fine
  });
  auto r = s->Exec(Context::Background(), st("slow"));
  ASSERT_FALSE(r);
  canceller.join();
  // A statement whose context ended logs "cancelled" even when its error
  // looks like a lost connection, and the lost callback stays quiet.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The context has not ended yet at this point, so this counts as a real loss: the entry gets
  // status Error, and this is the one call of OnLost counted below.
  auto q = s->Query(ctx, st("lostish"));
  EXPECT_TRUE(s->Exec(Context::Background(), st("ok")));
  cancel();
  auto e = s->Exec(ctx, st("x"));
  EXPECT_TRUE(Is(e.error(), bexlune::ErrCanceled));  // refused while waiting: no entry
  auto entries = f.log->all();
  // The entries are "slow", "lostish" and "ok". The statement with the ended context was never
  // sent, so it adds none.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Status, querylog::EntryStatus::Cancelled);
  EXPECT_EQ(entries[1].Status, querylog::EntryStatus::Error);
  EXPECT_EQ(f.lost.size(), 1u);
  EXPECT_EQ(f.drv->raw->cancels, 1);
  EXPECT_TRUE(s->Cancel(Context::Background()));  // nothing running: not forwarded
  EXPECT_EQ(f.drv->raw->cancels, 1);
}

// A statement whose context ends logs "cancelled" even when the driver's
// error looks like a lost connection, and the lost callback stays quiet.
TEST(SessionStatements, EndedContextIsCancelledNotLost) {
  Fixture f;
  // The fake returns a lost-connection error when its blocked statement is cancelled, which makes
  // the error alone misleading. The ended context has to decide the outcome.
  f.drv->raw->scripts["slow"] = {.block = true, .cancelErr = Wrap(driver::ErrConnLost, "mysql")};
  auto s = f.open();
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&, c = cancel] {
    f.drv->raw->waitInside();
    c();
  });
  auto r = s->Exec(ctx, st("slow"));
  ASSERT_FALSE(r);
  // The caller still receives the driver's own error. Only the entry's status and the lost
  // callback follow the context.
  EXPECT_TRUE(driver::ConnLost(r.error()));
  canceller.join();
  auto entries = f.log->all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Status, querylog::EntryStatus::Cancelled);
  EXPECT_TRUE(f.lost.empty());
}

TEST(SessionStatements, OneAtATime) {
  Fixture f;
  f.drv->raw->scripts["rows"] = {.cols = {{.Name = "a"}}, .rows = 10};
  auto s = f.open();
  // The result set is left unread on purpose: it holds the statement slot, so the two statements
  // that follow have to wait for it.
  auto rs = s->Query(Context::Background(), st("rows"));
  ASSERT_TRUE(rs);
  std::atomic<bool> ran{false};
  std::jthread second([&] {
    auto r = s->Exec(Context::Background(), st("second"));
    EXPECT_TRUE(r);
    ran = true;
  });
  // A waiter whose context ends gives up with the context's error.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  // The second thread may or may not be waiting already; either way the slot is taken, so this
  // call can only end by its 20 ms deadline.
  EXPECT_TRUE(Is(s->Exec(ctx, st("third")).error(), ErrDeadlineExceeded));
  EXPECT_FALSE(ran.load());
  // A query's entry is written when its result set ends, so even "rows" is not logged yet.
  EXPECT_EQ(f.log->all().size(), 0u);
  // Closing writes the entry for "rows" and frees the slot for the waiting thread. The order of
  // entries checked below holds only if the entry is written before the slot is passed on.
  EXPECT_TRUE((*rs)->Close());
  second.join();
  EXPECT_TRUE(ran.load());
  auto entries = f.log->all();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].SQL, "rows");
  EXPECT_EQ(entries[1].SQL, "second");
}

TEST(SessionStatements, ArgumentsAndPlaceholdersOnly) {
  // Positions matter, because redaction names an argument by its place counted from 1: "abc" is $2
  // and "longsecret1" is $8. Byte values are shown only by their length.
  driver::Args args = {std::monostate{}, std::string("abc"), std::string("say \"hi\"\n"), driver::Bytes{"xyz"},
                       int64_t{-3}, 2.5, true, std::string("longsecret1")};
  EXPECT_EQ(ArgTexts(args), (std::vector<std::string>{"NULL", "\"abc\"", "\"say \\\"hi\\\"\\n\"", "<3 bytes>", "-3",
                                                      "2.5", "true", "\"longsecret1\""}));
  // A large text is logged by its head and how much was left out, cut at a
  // character's start.
  std::string big = std::string(LoggedArgBytes - 1, 'a') + "\xc3\xa9" + std::string(50 << 20, 'b');
  auto logged = ArgTexts({big, std::string(LoggedArgBytes, 'c')});
  EXPECT_EQ(logged[0], "\"" + std::string(LoggedArgBytes - 1, 'a') + "\" \u2026 (" + std::to_string(big.size() - (LoggedArgBytes - 1)) +
                           " of " + std::to_string(big.size()) + " bytes not logged)");
  // A text of exactly LoggedArgBytes is kept whole, without the note about bytes left out.
  EXPECT_EQ(logged[1], "\"" + std::string(LoggedArgBytes, 'c') + "\"");
  // A quoted value is replaced together with its quotes, single or double. Bare text is replaced
  // for the long "longsecret1" but not for the short "abc" or the number 2.5, where a match could
  // easily be chance.
  EXPECT_EQ(Redact("bad 'abc' and \"abc\" and abc; key longsecret1 and x-2.5", args),
            "bad $2 and $2 and abc; key $8 and x-2.5");

  Fixture f;
  f.drv->raw->scripts["ins"] = {.err = driver::ToError({.Message = "duplicate 'abc' for longsecret1"})};
  auto o = f.opts();
  o.PlaceholdersOnly = true;
  auto s = f.open(o);
  EXPECT_FALSE(s->Exec(Context::Background(), st("ins", querylog::Source::Grid, args)));
  EXPECT_TRUE(s->Exec(Context::Background(), st("ok", querylog::Source::Grid, args)));
  auto entries = f.log->all();
  ASSERT_EQ(entries.size(), 2u);
  // With PlaceholdersOnly the values are kept out of both places they could appear: the argument
  // list is empty and the server's error text is redacted, while the SQL stays as written.
  EXPECT_TRUE(entries[0].Args.empty());
  EXPECT_EQ(entries[0].Error, "duplicate $2 for $8");
  EXPECT_EQ(entries[0].SQL, "ins");

  // The counterpart without the option: the same kind of statement keeps its argument text in the
  // entry.
  Fixture g;
  auto s2 = g.open();
  EXPECT_TRUE(s2->Exec(Context::Background(), st("ok", querylog::Source::Grid, {int64_t{1}})));
  EXPECT_EQ(g.log->all()[0].Args, (std::vector<std::string>{"1"}));
}

TEST(SessionNotices, MessagesCarryTheRunningStatement) {
  Fixture f;
  auto o = f.opts();
  o.PlaceholdersOnly = true;
  f.drv->raw->scripts["rows"] = {.cols = {{.Name = "a"}}, .rows = 1};
  auto s = f.open(o);
  // No statement is running yet, so this message reaches the diagnostics sink with an empty
  // statement and no run's own callback.
  f.drv->raw->notice(driver::Notice{.Severity = "NOTIFY", .Message = "payload", .Channel = "ch"});
  std::vector<diag::Message> own;
  auto stmt = st("rows", querylog::Source::Editor, {std::string("topsecret!")});
  stmt.OnMessage = [&](const diag::Message& m) { own.push_back(m); };
  auto rs = s->Query(Context::Background(), stmt);
  // The open result set keeps "rows" the running statement, so the notice is tied to it, sent to
  // its OnMessage too, and redacted against its arguments.
  f.drv->raw->notice(driver::Notice{.Severity = "NOTICE", .Code = "00000", .Message = "saw topsecret!",
                                    .Detail = "detail 'topsecret!'", .Hint = "hint topsecret!"});
  (void)(*rs)->Close();  // clean-up: a failed close does not change what the test checked
  ASSERT_EQ(f.diag->messages.size(), 2u);
  const auto& a = f.diag->messages[0];
  EXPECT_EQ(a.Channel, "ch");
  EXPECT_EQ(a.Text, "payload");
  EXPECT_EQ(a.Statement.SQL, "");
  const auto& b = f.diag->messages[1];
  EXPECT_EQ(b.Text, "saw $1");
  EXPECT_EQ(b.Detail, "detail $1");
  EXPECT_EQ(b.Hint, "hint topsecret!");
  EXPECT_EQ(b.Statement.SQL, "rows");
  EXPECT_EQ(b.Statement.Source, querylog::Source::Editor);
  EXPECT_EQ(b.Session, SessionRole::Work);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0], b);
}

// The debug pane gets the running statement as the log keeps it.
TEST(SessionNotices, MessagesKeepNoPassword) {
  Fixture f;
  // The password is a literal in the SQL, not an argument, and PlaceholdersOnly is off. Hiding it
  // must therefore work from the statement text alone.
  const std::string sql = "ALTER ROLE r PASSWORD 'hush-hush'";
  f.drv->raw->scripts[sql] = {};
  auto s = f.open();
  auto stmt = st(sql, querylog::Source::Editor, {});
  std::vector<diag::Message> own;
  stmt.OnMessage = [&](const diag::Message& m) { own.push_back(m); };
  auto rs = s->Query(Context::Background(), stmt);
  ASSERT_TRUE(rs) << rs.error().Message();
  f.drv->raw->notice(driver::Notice{.Severity = "NOTICE",
                                    .Message = "password hush-hush is weak",
                                    .Detail = "hush-hush: 9 letters",
                                    .Hint = "not hush-hush",
                                    .Where = "SQL statement \"ALTER ROLE r PASSWORD 'hush-hush'\""});
  (void)(*rs)->Close();  // clean-up: a failed close does not change what the test checked
  ASSERT_EQ(f.diag->messages.size(), 1u);
  EXPECT_EQ(f.diag->messages[0].Statement.SQL, "ALTER ROLE r PASSWORD " + std::string(sqltext::HiddenPassword));
  // The password is also found where the server repeats it without quotes, not only as the quoted
  // literal of the statement.
  EXPECT_EQ(f.diag->messages[0].Text, "password " + std::string(sqltext::HiddenPassword) + " is weak");
  for (const std::string& said : {f.diag->messages[0].Detail, f.diag->messages[0].Hint, f.diag->messages[0].Where})
    EXPECT_EQ(said.find("hush-hush"), std::string::npos) << said;
  ASSERT_EQ(own.size(), 1u);  // the run's own messages are about the statement it ran
  EXPECT_EQ(own[0].Statement.SQL, sql);
}

TEST(SessionSide, SideStatementsAreLogged) {
  Fixture f;
  auto s = f.open();
  // Side statements are reported by the driver through a callback and do not pass through Exec or
  // Query. They still get one internal entry each, with Took as the duration.
  f.drv->raw->side(driver::SideStatement{.SQL = "KILL QUERY 5", .Took = 2ms});
  f.drv->raw->side(driver::SideStatement{.SQL = "KILL QUERY 6", .Err = Wrap(driver::ErrConnLost, "x")});
  auto entries = f.log->all();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Source, querylog::Source::Internal);
  EXPECT_EQ(entries[0].Status, querylog::EntryStatus::OK);
  EXPECT_EQ(entries[0].Duration, 2ms);
  EXPECT_EQ(entries[1].Status, querylog::EntryStatus::Error);
  EXPECT_EQ(entries[1].Error, "x: the connection to the database was lost");
  // A lost connection on a side statement is logged as an error but does not count as the loss of
  // this session.
  EXPECT_TRUE(f.lost.empty());
}

TEST(SessionWarnings, EditorStatementsAskForWarnings) {
  Fixture f;
  using driver::Cell;
  // Of these four rows only two become messages: the one with level "error" is skipped, and so is
  // the last, which has no code or message cell. The log entry still counts all 4 rows read.
  f.drv->raw->scripts["SHOW WARNINGS"] = {
      .cols = {{.Name = "Level"}, {.Name = "Code"}, {.Name = "Message"}},
      .data = {{Cell::Of("Note"), Cell::Of("1"), Cell::Of("first")},
               {Cell::Of("error"), Cell::Of("2"), Cell::Of("not reported")},
               {Cell::Of("Warning"), Cell::Of("3"), Cell::Of("second")},
               {Cell::Of("Short")}}};
  bool on = true;
  auto o = f.opts();
  o.Warnings = [&] { return on; };
  auto s = f.open(o);
  std::vector<std::string> own;
  auto ins = st("INSERT 1");
  ins.OnMessage = [&](const diag::Message& m) { own.push_back(m.Severity + " " + m.Code + " " + m.Text); };
  ASSERT_TRUE(s->Exec(Context::Background(), ins));
  using querylog::Source;
  // None of these asks for warnings: the first has another source, and the others are a SHOW, a
  // COMMIT and a BEGIN, recognized despite leading spaces, a semicolon or letter case.
  for (const auto& [sql, src] : std::vector<std::pair<std::string, Source>>{
           {"INSERT 2", Source::Grid}, {"  show tables", Source::Editor}, {"commit;", Source::Editor},
           {"BEGIN", Source::Editor}})
    ASSERT_TRUE(s->Exec(Context::Background(), st(sql, src)));
  // The callback is asked again for each statement, so switching it off takes effect on the open
  // session.
  on = false;
  ASSERT_TRUE(s->Exec(Context::Background(), st("INSERT 3")));
  std::vector<std::string> sqls;
  for (const auto& e : f.log->all())
    sqls.push_back(e.SQL + "/" + std::string(querylog::String(e.Source)) + "/" + std::to_string(e.Rows));
  EXPECT_EQ(sqls, (std::vector<std::string>{"INSERT 1/editor/0", "SHOW WARNINGS/internal/4", "INSERT 2/grid/0",
                                            "  show tables/editor/0", "commit;/editor/0", "BEGIN/editor/0",
                                            "INSERT 3/editor/0"}));
  EXPECT_EQ(own, (std::vector<std::string>{"Note 1 first", "Warning 3 second"}));
  ASSERT_EQ(f.diag->messages.size(), 2u);
  // The message names the statement that caused the warning, not the SHOW WARNINGS that fetched
  // it.
  EXPECT_EQ(f.diag->messages[0].Statement.SQL, "INSERT 1");
}

// A transaction dropped while open rolls back under its own limit; one that
// is finished, or that the session already left, sends nothing more.
TEST(SessionTx, DroppedOpenTransactionRollsBack) {
  Fixture f;
  auto s = f.open();
  auto ctx = Context::Background();
  {
    auto tx = s->Begin(ctx, {.Source = querylog::Source::Grid});
    ASSERT_TRUE(tx);
    // The test sets the raw status by hand, because the session goes by it when deciding whether a
    // dropped transaction still needs a rollback.
    f.drv->raw->tx = driver::TxStatus::Active;
    // A statement without a source is accepted inside a transaction and takes the transaction's
    // source, here grid; the rollback on drop is logged under it too.
    EXPECT_TRUE((*tx)->Exec(ctx, st("UPDATE", querylog::Source::None)));
  }
  // Back to idle, or the next Begin would be refused with ErrTxOpen.
  f.drv->raw->tx = driver::TxStatus::Idle;
  {
    auto tx = s->Begin(ctx, {.Source = querylog::Source::Editor});
    ASSERT_TRUE(tx);
    f.drv->raw->tx = driver::TxStatus::Active;
    // The status is still Active when this block ends, so it is the finished commit, not the
    // status, that keeps the drop from sending a ROLLBACK.
    EXPECT_TRUE((*tx)->Commit(ctx));
  }
  f.drv->raw->tx = driver::TxStatus::Idle;
  {
    auto tx = s->Begin(ctx, {.Source = querylog::Source::Editor});
    ASSERT_TRUE(tx);  // the session never entered it: nothing to roll back
  }
  std::vector<std::string> sqls;
  for (const auto& e : f.log->all()) sqls.push_back(e.SQL + "/" + std::string(querylog::String(e.Source)));
  EXPECT_EQ(sqls, (std::vector<std::string>{"START TRANSACTION/grid", "UPDATE/grid", "ROLLBACK/grid",
                                            "START TRANSACTION/editor", "COMMIT/editor", "START TRANSACTION/editor"}));
}

TEST(SessionTx, BeginCommitRollback) {
  Fixture f;
  auto s = f.open();
  auto ctx = Context::Background();
  auto tx = s->Begin(ctx, {.ReadOnly = true, .Source = querylog::Source::Editor});
  ASSERT_TRUE(tx);
  f.drv->raw->tx = driver::TxStatus::Active;
  // The refusal happens before anything is sent, so no second START TRANSACTION appears in the
  // log.
  EXPECT_TRUE(Is(s->Begin(ctx, {.Source = querylog::Source::Editor}).error(), ErrTxOpen));
  EXPECT_TRUE((*tx)->Exec(ctx, st("UPDATE", querylog::Source::None)));
  EXPECT_TRUE((*tx)->Commit(ctx));
  // Once committed, the object answers ErrTxDone to every further call, even though the raw status
  // still says Active.
  EXPECT_TRUE(Is((*tx)->Commit(ctx).error(), ErrTxDone));
  EXPECT_TRUE(Is((*tx)->Rollback(ctx).error(), ErrTxDone));
  EXPECT_TRUE(Is((*tx)->Exec(ctx, st("x")).error(), ErrTxDone));
  // A failed transaction is still an open one: it has to be rolled back before another can begin.
  f.drv->raw->tx = driver::TxStatus::Failed;
  EXPECT_TRUE(Is(s->Begin(ctx, {.Source = querylog::Source::Grid}).error(), ErrTxOpen));
  f.drv->raw->tx = driver::TxStatus::Idle;
  auto tx2 = s->Begin(ctx, {.Source = querylog::Source::Grid});
  f.drv->raw->tx = driver::TxStatus::Failed;
  // Committing a failed transaction sends ROLLBACK in place of COMMIT and reports ErrTxFailed, so
  // the caller cannot take it for a successful commit.
  EXPECT_TRUE(Is((*tx2)->Commit(ctx).error(), ErrTxFailed));
  f.drv->raw->tx = driver::TxStatus::Idle;
  auto tx3 = s->Begin(ctx, {.Source = querylog::Source::Grid});
  f.drv->raw->tx = driver::TxStatus::Failed;
  // Now the rollback fails as well. Both errors are joined, one per line, and Is still finds
  // ErrTxFailed in the result.
  f.drv->raw->scripts["ROLLBACK"] = {.err = Error("rollback broke")};
  auto joined = (*tx3)->Commit(ctx);
  EXPECT_TRUE(Is(joined.error(), ErrTxFailed));
  EXPECT_EQ(joined.error().Message(), "session: transaction failed earlier and was rolled back\nrollback broke");
  std::vector<std::string> sqls;
  for (const auto& e : f.log->all()) sqls.push_back(e.SQL + "/" + std::string(querylog::String(e.Source)));
  EXPECT_EQ(sqls, (std::vector<std::string>{"START TRANSACTION READ ONLY/editor", "UPDATE/editor", "COMMIT/editor",
                                            "START TRANSACTION/grid", "ROLLBACK/grid", "START TRANSACTION/grid",
                                            "ROLLBACK/grid"}));
}

TEST(SessionSchema, CachedUntilRefreshAndStructureViewCannotClose) {
  Fixture f;
  std::string closeErr;
  // The dialect gets a view whose statements are logged with source structure, in contrast to the
  // internal source of the catalog queries. Its Close is refused with a message of its own.
  f.drv->dialect->tableDDL = [&](const Context& ctx, driver::RawSession& v) -> Result<std::string> {
    closeErr = v.Close().error().Message();
    auto r = v.Exec(ctx, "SHOW CREATE TABLE t", {});
    if (!r) return Fail(r.error());
    return std::string("CREATE TABLE t");
  };
  auto s = f.open();
  ASSERT_TRUE(s->Schema(Context::Background(), false));
  ASSERT_TRUE(s->Schema(Context::Background(), false));
  EXPECT_EQ(f.drv->dialect->introspections, 1);
  ASSERT_TRUE(s->Schema(Context::Background(), true));
  EXPECT_EQ(f.drv->dialect->introspections, 2);
  // A failed refresh is logged like any other statement but must not replace the cached schema.
  // Five Schema calls thus give three CATALOG entries, as the second and the last are answered
  // from the cache.
  f.drv->raw->scripts["CATALOG"] = {.err = Error("catalog failed")};
  EXPECT_FALSE(s->Schema(Context::Background(), true));
  EXPECT_TRUE(s->Schema(Context::Background(), false));  // the older cache stays
  EXPECT_EQ(*s->TableDDL(Context::Background(), {"", "t"}), "CREATE TABLE t");
  EXPECT_EQ(closeErr, "session: the structure view cannot close the session");
  std::vector<std::string> srcs;
  for (const auto& e : f.log->all()) srcs.push_back(e.SQL + "/" + std::string(querylog::String(e.Source)));
  EXPECT_EQ(srcs, (std::vector<std::string>{"CATALOG/internal", "CATALOG/internal", "CATALOG/internal",
                                            "SHOW CREATE TABLE t/structure"}));
  auto ai = s->AutoIncrement(Context::Background(), nullptr);
  ASSERT_TRUE(ai);
  EXPECT_FALSE(ai->has_value());
}

TEST(SessionClose, CancelsRunningStatementAndRefusesAfter) {
  Fixture f;
  f.drv->raw->scripts["slow"] = {.block = true};
  auto s = f.open();
  // The runner thread writes the result here, so it may be read only after the join.
  std::optional<Result<driver::ExecResult>> r;
  std::jthread runner([&] { r = s->Exec(Context::Background(), st("slow")); });
  // Close must find the statement running; otherwise the statement could be refused with ErrClosed
  // and the cancel path would go untested.
  f.drv->raw->waitInside();
  EXPECT_TRUE(s->Close());
  runner.join();
  EXPECT_TRUE(Is(r->error(), driver::ErrStatementCanceled));
  EXPECT_EQ(f.drv->raw->closes, 1);
  // The cancel has to bring the statement out of the driver before the raw session is closed,
  // never during the call.
  EXPECT_FALSE(f.drv->raw->closedWhileInside);
  // A second Close succeeds without touching the raw session again.
  EXPECT_TRUE(s->Close());
  EXPECT_EQ(f.drv->raw->closes, 1);
  EXPECT_TRUE(Is(s->Exec(Context::Background(), st("x")).error(), ErrClosed));
  auto entries = f.log->all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Status, querylog::EntryStatus::Cancelled);
}

// A statement that ignores the cancel outlives Close's wait: the raw
// session is closed and freed only after it returns, never under it.
TEST(SessionClose, StubbornStatementKeepsRawSessionAlive) {
  // The statement ignores the cancel, so Close uses up its full wait; at the default of five
  // seconds the test would take that long.
  Override shortWait(CloseWait, 30ms);
  Fixture f;
  f.drv->raw->scripts["stuck"] = {.stubborn = true};
  auto s = f.open();
  std::optional<Result<driver::ExecResult>> r;
  std::jthread runner([&] { r = s->Exec(Context::Background(), st("stuck")); });
  // The runner reaches the session through a reference to s. It has to be inside Exec before s is
  // reset below, or it would use an empty pointer.
  f.drv->raw->waitInside();
  auto c = s->Close();
  EXPECT_FALSE(c);
  // Close gives up with an error and leaves the raw session open, though new statements are
  // already refused.
  EXPECT_EQ(f.drv->raw->closes, 0);
  EXPECT_TRUE(Is(s->Exec(Context::Background(), st("x")).error(), ErrClosed));
  s.reset();  // the caller lets go of the session while the statement runs
  EXPECT_FALSE(f.drv->raw->forwardGone.load());
  f.drv->raw->release();
  runner.join();
  // Once the statement returns, the delayed close is carried out exactly once, although the caller
  // no longer holds the session.
  EXPECT_EQ(f.drv->raw->closes, 1);
  EXPECT_FALSE(f.drv->raw->closedWhileInside);
  EXPECT_EQ(f.log->all().size(), 1u);
}

}  // namespace
}  // namespace bexlune::session
