// The PostgreSQL session against the test servers: TLS modes, sign-in,
// start-up parameters, values, batches, errors, notices and cancellation.

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/override.h"
#include "base/text.h"
#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/pgtest.h"
#include "core/transport/transport.h"
#include "sqltext/lex.h"
#include "testing/freezing_dialer.h"
#include "testing/process.h"

// POSIX leaves the declaration of environ to the program. EnvironmentChangesNothing walks it to
// its closing null pointer to copy the environment for a child, so this process's own variables
// stay untouched.
extern char** environ;

namespace bexlune::driver::postgres {
namespace {

using pgtest::All;
using pgtest::One;

// ---- TLS modes and sign-in ------------------------------------------------------

struct TLSCase {
  // Becomes the test's suffix through the name generator of the suite below, so it has to be
  // unique among the cases and made of letters, digits and underscores only, or GoogleTest refuses
  // it.
  const char* name;
  bool tlsCluster;
  std::string mode;
  std::string ca;    // "test", "wrong", "system" or empty
  std::string host;  // empty: the test host
  bool clientCert;
  // Any text other than exactly "tls" or "plain" means that Open must fail and that its message
  // must contain this text, so a misspelt "tls" turns a case into an expected failure.
  std::string want;  // "tls", "plain" or a piece of the error text
};

// GoogleTest finds this overload through the type's namespace and prints the case name in its
// output, instead of dumping the bytes of the struct.
void PrintTo(const TLSCase& c, std::ostream* os) { *os << c.name; }

class TLSModes : public ::testing::TestWithParam<TLSCase> {};

// Builds a profile from one case and opens it. An expected success is checked from both ends, by
// the session's own description and by the server's pg_stat_ssl row for this backend. An expected
// failure is checked by its text, which must name the address in the profile and keep libpq's
// wording out.
TEST_P(TLSModes, ConnectThroughTheForward) {
  BEXLUNE_REQUIRE_SERVER(TLS);
  const auto tlsFiles = ::bexlune::testing::Servers().TLS;
  const std::string ca = tlsFiles.CA;
  const std::string cert = tlsFiles.ClientCert;
  const std::string key = tlsFiles.ClientKey;
  const TLSCase& c = GetParam();
  auto p = pgtest::Profile(c.tlsCluster, c.mode);
  if (c.ca == "test") p.TLS.CAFile = ca;
  if (c.ca == "system") p.TLS.CAFile = "system";
  // The client certificate is a readable certificate file, so loading it succeeds and the failure
  // comes later, from checking the server's chain. A missing or damaged file would test the file
  // check instead.
  if (c.ca == "wrong") p.TLS.CAFile = cert;  // a certificate that signed nothing
  if (!c.host.empty()) p.Host = c.host;
  if (c.clientCert) {
    p.TLS.CertFile = cert;
    p.TLS.KeyFile = key;
  }
  pgtest::RedirectDialer d;
  auto s = pgtest::Open(p, d);
  if (c.want == "tls" || c.want == "plain") {
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    // Describe belongs to a separate interface that is reached by a cast, so the test first has to
    // find out whether this session offers it.
    auto* desc = dynamic_cast<driver::Describer*>(s->get());
    ASSERT_NE(desc, nullptr);
    auto info = desc->Describe();
    if (c.want == "tls") {
      // Only the protocol version and the separator are fixed here; what follows the dot is left
      // open. The query on the next line asks the server, so a description that merely claims TLS
      // would not pass.
      EXPECT_NE(info.TLS.find("TLSv1.3 \u00b7 "), std::string::npos) << info.TLS;
      EXPECT_EQ(One(**s, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
    } else {
      EXPECT_EQ(info.TLS, "");
      // Counting gives one row with "0" whether the view holds a row with ssl false or no row for
      // this backend. Selecting the column itself would need the row to exist.
      EXPECT_EQ(One(**s, "SELECT count(*)::text FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl"), "0");
    }
    if (c.clientCert) {
      // The server reports the subject of the certificate it received, so this shows that the
      // client certificate was really presented. The test certificate has to carry the user's name
      // as its only subject part.
      EXPECT_EQ(One(**s, "SELECT client_dn FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "/CN=" + p.User);
    }
    return;
  }
  ASSERT_FALSE(s.has_value());
  const std::string& msg = s.error().Message();
  std::string addr = p.Addr();
  // The prefix is built from the profile's address, so a case that replaces the host must see that
  // host in the error and not the place the connection really went to.
  EXPECT_TRUE(msg.starts_with("postgres: connect to " + addr + ": ")) << msg;
  EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
  // These two fragments belong to the prefix libpq puts before its own connection errors. It would
  // name the local end of the forward, which means nothing to someone who only knows the address
  // in the profile.
  EXPECT_EQ(msg.find("127.0.0.1), port"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("connection to server at"), std::string::npos) << msg;
}

// The cases come in pairs that differ in one setting. With a CA file "require" checks the chain,
// as "verify-ca" does, but not the host name: db.bexlune.test passes under "require" and fails
// under "verify-full". Without a CA file "require" encrypts and checks nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TLSModes,
    ::testing::Values(
        TLSCase{"disable_plain_cluster", false, "disable", "", "", false, "plain"},
        TLSCase{"disable_on_tls_only_cluster", true, "disable", "", "", false, "no pg_hba.conf entry"},
        TLSCase{"prefer_tls_cluster", true, "prefer", "", "", false, "tls"},
        TLSCase{"prefer_falls_back_on_plain_cluster", false, "prefer", "", "", false, "plain"},
        TLSCase{"require_without_ca", true, "require", "", "", false, "tls"},
        TLSCase{"require_with_ca", true, "require", "test", "", false, "tls"},
        TLSCase{"require_with_wrong_ca", true, "require", "wrong", "", false, "certificate verify failed"},
        TLSCase{"require_refused_by_plain_cluster", false, "require", "", "", false,
                "server does not support SSL, but SSL was required"},
        TLSCase{"verify_ca", true, "verify-ca", "test", "", false, "tls"},
        TLSCase{"verify_ca_wrong_ca", true, "verify-ca", "wrong", "", false, "certificate verify failed"},
        TLSCase{"verify_ca_ignores_host_name", true, "verify-ca", "test", "127.0.0.1", false, "tls"},
        TLSCase{"verify_full", true, "verify-full", "test", "", false, "tls"},
        TLSCase{"verify_full_ip_in_certificate", true, "verify-full", "test", "127.0.0.1", false, "tls"},
        TLSCase{"verify_full_wrong_host_name", true, "verify-full", "test", "db.bexlune.test", false,
                "server certificate for \"localhost\" (and 1 other name) does not match host name \"db.bexlune.test\""},
        TLSCase{"require_ignores_host_name", true, "require", "test", "db.bexlune.test", false, "tls"},
        TLSCase{"system_roots_do_not_know_the_test_ca", true, "require", "system", "", false,
                "certificate verify failed"},
        TLSCase{"client_certificate", true, "verify-full", "test", "", true, "tls"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, WrongPasswordIsNotRetriedInPlainText) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  for (bool tls : {true, false}) {
    // "prefer" is the mode in which libpq by itself tries again without TLS after a failed
    // attempt, so it is the one mode where a refused password could be sent a second time.
    auto p = pgtest::Profile(tls, "prefer");
    p.Password = Secret("not the password");
    auto d = pgtest::Dialer();
    auto s = pgtest::Open(p, *d);
    ASSERT_FALSE(s.has_value());
    // The connect error wraps the server's record, and As finds it through the wrapping. Callers
    // can therefore tell a wrong password by its code, without reading the text.
    const driver::ServerError* rec = As<driver::ServerError>(s.error());
    ASSERT_NE(rec, nullptr) << s.error().Message();
    EXPECT_EQ(rec->Code, "28P01");
    EXPECT_EQ(rec->Severity, "FATAL");
    EXPECT_EQ(s.error().Message(), "postgres: connect to " + p.Addr() + ": FATAL: password authentication failed for user \"" +
                                       p.User + "\" (28P01)");
  }
  // The message is exactly the one refusal: on the TLS cluster a retry in
  // plain text would have added (or ended with) its "no pg_hba.conf entry"
  // refusal.
}

TEST(Session, UnreadableTLSFilesFailBeforeConnecting) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // libpq would skip a missing CA file under "require" and connect without
  // checking the certificate: the file is checked first, in every TLS mode.
  for (std::string mode : {"require", "verify-ca", "verify-full"}) {
    auto p = pgtest::Profile(true, mode);
    p.TLS.CAFile = "/nonexistent/ca.pem";
    auto d = pgtest::Dialer();
    auto s = pgtest::Open(p, *d);
    ASSERT_FALSE(s.has_value()) << mode;
    // The text begins with "TLS settings" and not with "connect to", which is how the test tells a
    // refusal made before the dial from one met while connecting.
    EXPECT_EQ(s.error().Message(),
              "postgres: TLS settings: CA file: open /nonexistent/ca.pem: No such file or directory")
        << mode;
  }
  // A named pipe would hold the open (and the connect) forever: refused.
  testing::TempDir dir;
  std::string fifo = dir.Path() + "/ca.pem";
  // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here.
  // If the type of the file were not looked at first, this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = pgtest::Profile(true, "verify-ca");
  p.TLS.CAFile = fifo;
  auto d = pgtest::Dialer();
  auto s = pgtest::Open(p, *d);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "postgres: TLS settings: CA file: " + fifo + " is a named pipe, not a regular file");
}

// Signs in twice with different users, each set up on the server for another password method. TLS
// is disabled both times, so the password exchange has to work on a plain connection, and
// current_user shows whom the server accepted.
TEST(Session, ScramAndMD5Users) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string md5user = pgServer.MD5User;
  const std::string md5pass = pgServer.MD5Password;
  auto d = pgtest::Dialer();
  auto scram = pgtest::Profile(false, "disable");
  auto s1 = pgtest::Open(scram, *d);
  ASSERT_TRUE(s1.has_value()) << s1.error().Message();
  EXPECT_EQ(One(**s1, "SELECT current_user"), scram.User);
  auto md5 = pgtest::Profile(false, "disable");
  md5.User = md5user;
  md5.Password = Secret(md5pass);
  auto s2 = pgtest::Open(md5, *d);
  ASSERT_TRUE(s2.has_value()) << s2.error().Message();
  EXPECT_EQ(One(**s2, "SELECT current_user"), md5user);
}

TEST(Session, StartupParametersAndFacts) {
  PG_SESSION(s);
  // The settings are read back with current_setting, which gives the values in force in the
  // session, so a start-up parameter that the server ignored or overrode would show.
  auto rows = All(s,
                  "SELECT current_setting('application_name'), current_setting('client_encoding'),"
                  " current_setting('DateStyle'), current_setting('IntervalStyle'), current_setting('bytea_output'),"
                  " current_setting('default_transaction_read_only'), current_database()");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  std::vector<std::string> got;
  for (const auto& c : rows->at(0)) got.push_back(c.Text);
  EXPECT_EQ(got, (std::vector<std::string>{"Bexlune", "UTF8", "ISO, YMD", "postgres", "hex", "off",
                                           testing::Servers().Postgres.Database}));
  // This and the list of parameter names below tie the test to PostgreSQL 15. Other major versions
  // report other parameters, so both have to change together when the test server does.
  EXPECT_EQ(s.ServerVersion().substr(0, 3), "15.");
  EXPECT_EQ(s.Database(), testing::Servers().Postgres.Database);
  auto info = dynamic_cast<driver::Describer&>(s).Describe();
  EXPECT_EQ(info.PID, One(s, "SELECT pg_backend_pid()::text"));
  EXPECT_EQ(info.User, testing::Servers().Postgres.User);
  // The names are compared as a list, so the order in which Describe returns the parameters is
  // part of what is checked. The values are left out because some, such as the time zone, depend
  // on the server.
  std::vector<std::string> names;
  for (const auto& [k, v] : info.Params) names.push_back(k);
  // PostgreSQL 15 does not report search_path.
  EXPECT_EQ(names, (std::vector<std::string>{"TimeZone", "client_encoding", "DateStyle",
                                             "default_transaction_read_only", "in_hot_standby", "is_superuser"}));
}

TEST(Session, EmptyDatabaseMeansTheUsersName) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = pgtest::Profile(false, "disable");
  p.Database = "";
  auto d = pgtest::Dialer();
  auto s = pgtest::Open(p, *d);
  // The user has no database of its own name: the server names it.
  ASSERT_FALSE(s.has_value());
  // The name in the server's answer is the one it received or filled in for itself. With the
  // database left empty that is the user's name, so the failure itself proves the rule.
  EXPECT_NE(s.error().Message().find("database \"" + p.User + "\" does not exist"), std::string::npos)
      << s.error().Message();
}

TEST(Session, ReadOnlyProfileRefusesWrites) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = pgtest::Profile(true, "require");
  // The flag ends up as default_transaction_read_only, read back at the end of the test. The
  // refusal with code 25006 therefore comes from the server, not from the driver looking at the
  // SQL text.
  p.ReadOnly = true;
  auto d = pgtest::Dialer();
  auto s = pgtest::Open(p, *d);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  auto r = (*s)->Exec(Context::Background(), "CREATE TABLE " + pgtest::Unique("ro") + " (a int)", {});
  ASSERT_FALSE(r.has_value());
  const driver::ServerError* rec = As<driver::ServerError>(r.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Code, "25006");
  EXPECT_EQ(One(**s, "SHOW default_transaction_read_only"), "on");
}

TEST(Session, ValuesWithQuotesSurviveTheSettings) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = pgtest::Profile(false, "disable");
  // A quote and a backslash are the two characters with a special meaning inside a quoted libpq
  // connection value. No such database exists on purpose: the server repeats the name it received,
  // so a lost or doubled character would show in the error.
  p.Database = "no'such\\db";
  auto d = pgtest::Dialer();
  auto s = pgtest::Open(p, *d);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Message().find("database \"no'such\\db\" does not exist"), std::string::npos)
      << s.error().Message();
}

// An SQL_ASCII database holds whatever bytes were written: they are read
// (and written) as they are, instead of failing the whole result on the
// first byte that is not UTF-8.
TEST(Session, SQLASCIIDatabaseReadsBytesAsTheyAre) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto p = pgtest::Profile(false, "disable");
  auto d = pgtest::Dialer();
  // A database can't be dropped from a session connected to it, so this second session stays in
  // the usual database, creates the new one and drops it at the end.
  auto admin = pgtest::Open(p, *d);
  ASSERT_TRUE(admin.has_value()) << admin.error().Message();
  std::string db = pgtest::Unique("ascii");
  // The server accepts an encoding that differs from the template's only with template0, and the C
  // locale goes with any encoding. With the default template or locale the statement could be
  // refused.
  auto made = (*admin)->Exec(Context::Background(),
                             "CREATE DATABASE " + db + " WITH ENCODING 'SQL_ASCII' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'", {});
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  // clean-up: a failure here does not change what the test checked
  Defer dropDB([&] { (void)(*admin)->Exec(Context::Background(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)", {}); });
  p.Database = db;
  auto s = pgtest::Open(p, *d);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // ASSERT_TRUE inside a lambda leaves only the lambda. A failed statement marks the test as
  // failed, but the lines after the call still run.
  auto run = [&](const std::string& sql, const Args& args = {}) {
    auto r = (*s)->Exec(Context::Background(), sql, args);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().Message();
  };
  run("CREATE TABLE t (n int, a text)");
  // The escapes are octal and are turned into bytes by the server: \377 becomes 0xff and \200
  // becomes 0x80. The accented letter goes out as its two raw UTF-8 bytes, so valid and invalid
  // text stand side by side.
  run("INSERT INTO t VALUES (1, E'x\\377y'), (2, 'caf\xc3\xa9'), (3, E'\\200')");
  // The other rows arrive inside the SQL text; this one sends its odd byte as an argument, which
  // takes another way through the driver.
  run("INSERT INTO t VALUES (4, $1)", Args{std::string("z\xfe")});
  auto rows = All(**s, "SELECT a FROM t ORDER BY n");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r[0].Text);
  EXPECT_EQ(got, (std::vector<std::string>{"x\xffy", "caf\xc3\xa9", "\x80", "z\xfe"}));
  // Two bytes, 'z' and 0xfe, are what was sent. Had the byte been converted from Latin-1 to UTF-8
  // on the way, it would have become two and the length would be 3.
  EXPECT_EQ(One(**s, "SELECT octet_length(a) FROM t WHERE n = 4"), "2");
  (void)(*s)->Close();  // clean-up: a failed close does not change what the test checked
}

// The child half of EnvironmentChangesNothing, run only by it: the process
// starts with PG* variables set.
TEST(Session, DISABLED_EnvironmentChild) {
  PG_SESSION(s);
  EXPECT_EQ(One(s, "SHOW DateStyle"), "ISO, YMD");
  EXPECT_EQ(One(s, "SHOW application_name"), "Bexlune");
  // This is the server's default path. The parent's PGOPTIONS asks for the path "nowhere", so any
  // trace of that variable would show here.
  EXPECT_EQ(One(s, "SHOW search_path"), "\"$user\", public");
  // The server's own zone isn't known to the test, so it only rules out the one that the parent
  // put into PGTZ.
  EXPECT_EQ(One(s, "SHOW TimeZone") == "Pacific/Chatham", false);
  // The parent did set this variable. Finding it gone shows that it was removed from the process
  // before this line, and not just overruled by a stronger setting.
  EXPECT_EQ(getenv("PGDATESTYLE"), nullptr);
}

// Runs this same test program again with libpq's variables set and lets the child check its
// session. A fresh process is needed because the variables must be there from its first moment,
// before any code had a chance to read or clear them.
TEST(Session, EnvironmentChangesNothing) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  for (const char* kv : {"PGSSLMODE=disable", "PGDATESTYLE=German", "PGTZ=Pacific/Chatham",
                         "PGAPPNAME=intruder", "PGOPTIONS=-c search_path=nowhere", "PGDATABASE=postgres",
                         "PGHOST=192.0.2.1", "PGSERVICE=nosuchservice", "PGCONNECT_TIMEOUT=1"})
    env.emplace_back(kv);
  std::vector<char*> envp;
  // The pointers lead into the strings held by env, so env must not grow or change from here until
  // the child has been started. The null pointer added after the loop marks the end of the list
  // for posix_spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe is the running program itself, whatever path it was started by. The filter must
  // keep the child test's exact name: when a filter matches nothing, GoogleTest by default still
  // exits with 0, and the parent would pass without any check.
  std::string self = "/proc/self/exe", filter = "--gtest_filter=Session.DISABLED_EnvironmentChild",
              disabled = "--gtest_also_run_disabled_tests";
  // argv wants writable characters, hence the strings and data() instead of literals. The third
  // argument is needed because GoogleTest skips tests whose names start with DISABLED_, even when
  // the filter selects them.
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this comes before WEXITSTATUS is read. The
  // child exits with 0 only if none of its checks failed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child session saw the environment";
}

// ---- values, batches and results ------------------------------------------------

TEST(Session, ArgumentsOfEveryKind) {
  PG_SESSION(s);
  struct Case {
    Value arg;
    std::string cast;
    std::string want;
  };
  // The values sit at the edges. The smallest bigint is written as a subtraction because its
  // digits don't fit a signed literal, the largest unsigned value needs numeric since bigint ends
  // at half of it, and the bytes carry an explicit length because they begin with a zero byte.
  std::vector<Case> cases = {
      {std::monostate{}, "text", "<null>"},
      {true, "boolean", "true"},
      {false, "boolean", "false"},
      {std::int64_t{-9223372036854775807LL - 1}, "bigint", "-9223372036854775808"},
      {std::uint64_t{18446744073709551615ULL}, "numeric", "18446744073709551615"},
      {0.1, "float8", "0.1"},
      {1e300, "float8", "1e+300"},
      {std::string("it's \\ fine"), "text", "it's \\ fine"},
      {Bytes{std::string("\x00\xff\x10", 3)}, "bytea", "\\x00ff10"},
      {ValueOf(Cell::Of("42")), "int", "42"},
      {ValueOf(Cell::NullCell()), "int", "<null>"},
  };
  // Each argument is cast to its type and then back to text by the server, so the comparison shows
  // what the server understood. That is why a boolean reads "true" here, while a plain boolean
  // column reads "t".
  for (const auto& c : cases)
    EXPECT_EQ(One(s, "SELECT $1::" + c.cast + "::text", {c.arg}), c.want) << FormatValue(c.arg);
}

TEST(Session, LargeArgumentsAreSentWhole) {
  PG_SESSION(s);
  // 8 << 20 is 8388608, the length expected below. The single 'y' is at index 12345 counted from
  // zero, and SQL's position counts from one, hence 12346. A cut, repeated or shifted piece would
  // change one of the two numbers.
  std::string big(8 << 20, 'x');
  big[12345] = 'y';
  EXPECT_EQ(One(s, "SELECT length($1)::text || ':' || position('y' in $1)", {big}), "8388608:12346");
}

TEST(Session, ValuesAsTextWithTypesAndKinds) {
  PG_SESSION(s);
  // One row with a column for each type of interest, so that the three lists below line up by
  // position. A new column has to be added to the texts, the types and the kinds at the same
  // place.
  auto rows = s.Query(Context::Background(),
                      "SELECT '\\x00ab'::bytea, 12.50::numeric(6,2), 1.5::float8, 7::int2, 8::int8,"
                      " '2024-03-05 06:07:08.5+00'::timestamptz, '2024-03-05'::date, '1 day 02:03:04'::interval,"
                      " ARRAY[1,NULL,3], '{\"a\": [1, 2]}'::json, '{\"b\":1}'::jsonb, true, 'x'::varchar(3),"
                      " NULL::text, '1.2.3.4'::inet, 99::oid, 'f'::\"char\"",
                      {});
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  auto b = (*rows)->Next(Context::Background(), 10);
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  std::vector<std::string> texts, types, kinds;
  for (const auto& c : b->at(0)) texts.push_back(c.Null ? "<null>" : c.Text);
  for (const auto& c : (*rows)->Columns()) {
    types.push_back(c.DBType);
    kinds.push_back(String(c.Kind));
    // Constants such as 12.50 can't be null, yet they are reported as nullable: the description of
    // a result in PostgreSQL's protocol doesn't say whether a column may hold null.
    EXPECT_TRUE(c.Nullable);
  }
  // The json column keeps its text as written, while jsonb is stored parsed and comes back with
  // its own spacing, "{\"b\": 1}". The +00 after the timestamp needs a session time zone that has
  // no offset on that date.
  EXPECT_EQ(texts, (std::vector<std::string>{"\\x00ab", "12.50", "1.5", "7", "8", "2024-03-05 06:07:08.5+00",
                                             "2024-03-05", "1 day 02:03:04", "{1,NULL,3}", "{\"a\": [1, 2]}",
                                             "{\"b\": 1}", "t", "x", "<null>", "1.2.3.4", "99", "f"}));
  // These are the catalogue's names, not the ones written in the query: an int array is "_int4",
  // and varchar(3) loses its length.
  EXPECT_EQ(types, (std::vector<std::string>{"bytea", "numeric", "float8", "int2", "int8", "timestamptz", "date",
                                             "interval", "_int4", "json", "jsonb", "bool", "varchar", "text", "inet",
                                             "oid", "char"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"bytes", "decimal", "float", "int", "int", "time", "time", "time",
                                             "other", "json", "json", "bool", "text", "text", "other", "int", "text"}));
  EXPECT_TRUE(Is((*rows)->Next(Context::Background(), 10).error(), ErrEOF));
  ASSERT_TRUE((*rows)->Close().has_value());
  // The tag is read after Close and still there. Its number counts the rows of the result, one,
  // and not the columns.
  EXPECT_EQ((*rows)->Result().Tag, "SELECT 1");
}

TEST(Session, ColumnOriginsAndUnknownTypes) {
  PG_SESSION(s);
  std::string t = pgtest::Unique("origin");
  ASSERT_TRUE(s.Exec(Context::Background(), "CREATE TEMP TABLE " + t + " (a int, b text)", {}).has_value());
  ASSERT_TRUE(s.Exec(Context::Background(), "CREATE TYPE pg_temp.mood AS ENUM ('ok')", {}).has_value());
  auto rows = s.Query(Context::Background(), "SELECT b, a + 1 AS c, 'ok'::pg_temp.mood FROM " + t, {});
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  const auto& cols = (*rows)->Columns();
  ASSERT_EQ(cols.size(), 3u);
  // The server gives the origin of a column as numbers, so the table's OID is looked up by name
  // for comparison. Column b was declared second in the table and is selected first, so 2 below
  // can't be mistaken for its place in the result.
  EXPECT_EQ(std::to_string(cols[0].Origin.TableOID), One(s, "SELECT '" + t + "'::regclass::oid::text"));
  EXPECT_EQ(cols[0].Origin.Attnum, 2);
  // a + 1 is an expression and belongs to no table, which the server reports as zero. Code that
  // uses origins has to treat zero as "no table".
  EXPECT_EQ(cols[1].Origin.TableOID, 0u);
  EXPECT_EQ(cols[1].Name, "c");
  // The enum was created a moment ago, so the driver can't know its OID beforehand. Such a type
  // appears as "oid:" with its number and gets the kind Other instead of failing the query.
  EXPECT_EQ(cols[2].DBType, "oid:" + One(s, "SELECT 'pg_temp.mood'::regtype::oid::text"));
  EXPECT_EQ(cols[2].Kind, Kind::Other);
}

TEST(Session, RowsInBatches) {
  PG_SESSION(s);
  struct Case {
    int ask;
    std::vector<size_t> sizes;
  };
  // Asking for 0 rows gives batches of one row, not an empty batch or an endless loop. Asking for
  // 2 splits five rows into 2, 2 and 1, and asking for more than there are returns all five at
  // once.
  for (const Case& c : {Case{0, {1, 1, 1, 1, 1}}, Case{2, {2, 2, 1}}, Case{10000, {5}}}) {
    auto rows = s.Query(Context::Background(), "SELECT g FROM generate_series(1, 5) g", {});
    ASSERT_TRUE(rows.has_value());
    std::vector<size_t> sizes;
    std::string seen;
    for (;;) {
      auto b = (*rows)->Next(Context::Background(), c.ask);
      // The end arrives as an error of its own after the last rows, never together with them, so a
      // short batch doesn't yet mean that the result is over. Any other error here is a failure.
      if (!b) {
        EXPECT_TRUE(Is(b.error(), ErrEOF)) << b.error().Message();
        break;
      }
      sizes.push_back(b->size());
      for (const auto& r : *b) seen += r[0].Text;
    }
    EXPECT_EQ(sizes, c.sizes) << "batch " << c.ask;
    EXPECT_EQ(seen, "12345");
    EXPECT_EQ((*rows)->Result(), (ExecResult{5, "SELECT 5"}));
  }
  // A large result read in batches of 10,000.
  auto rows = s.Query(Context::Background(), "SELECT g, repeat('x', 20) FROM generate_series(1, 25000) g", {});
  ASSERT_TRUE(rows.has_value());
  std::vector<size_t> sizes;
  // The loop stops at the first error of any kind. It needs no check of its own, because an early
  // failure would leave a batch out of the sizes: 10000 + 10000 + 5000 makes the full 25000.
  for (auto b = (*rows)->Next(Context::Background(), 10000); b; b = (*rows)->Next(Context::Background(), 10000))
    sizes.push_back(b->size());
  EXPECT_EQ(sizes, (std::vector<size_t>{10000, 10000, 5000}));
}

TEST(Session, CompletionTagsAndRowsAffected) {
  PG_SESSION(s);
  std::string t = pgtest::Unique("tags");
  struct Case {
    std::string sql;
    ExecResult want;
  };
  // The cases run in order on one table. Five rows hold 1 to 5; the update changes 3, 4 and 5, the
  // delete removes the row with 1, and four rows are left for the SELECT and for the update after
  // the loop. In "INSERT 0 5" only the last number counts rows.
  std::vector<Case> cases = {
      {"CREATE TEMP TABLE " + t + " (a int)", {0, "CREATE TABLE"}},
      {"INSERT INTO " + t + " SELECT generate_series(1, 5)", {5, "INSERT 0 5"}},
      {"UPDATE " + t + " SET a = a + 1 WHERE a > 2", {3, "UPDATE 3"}},
      {"DELETE FROM " + t + " WHERE a = 1", {1, "DELETE 1"}},
      {"SELECT * FROM " + t, {4, "SELECT 4"}},
      {"BEGIN", {0, "BEGIN"}},
      {"COMMIT", {0, "COMMIT"}},
  };
  for (const auto& c : cases) {
    auto r = s.Exec(Context::Background(), c.sql, {});
    ASSERT_TRUE(r.has_value()) << c.sql << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.sql;
  }
  // A statement without columns: the first Next reports the end at once.
  auto rows = s.Query(Context::Background(), "UPDATE " + t + " SET a = 0", {});
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE((*rows)->Columns().empty());
  EXPECT_TRUE(Is((*rows)->Next(Context::Background(), 10).error(), ErrEOF));
  EXPECT_EQ((*rows)->Result(), (ExecResult{4, "UPDATE 4"}));
}

TEST(Session, CopyToOrFromTheClientIsRefused) {
  PG_SESSION(s);
  std::string t = pgtest::Unique("copy");
  ASSERT_TRUE(s.Exec(Context::Background(), "CREATE TEMP TABLE " + t + " (a int)", {}).has_value());
  // The two directions leave the connection in different states: TO STDOUT has many rows on their
  // way to the client, FROM STDIN has the server waiting for data. The query after each refusal
  // shows that the driver got out of both.
  for (const std::string& sql :
       std::vector<std::string>{"COPY (SELECT g FROM generate_series(1, 100000) g) TO STDOUT", "COPY " + t + " FROM STDIN"}) {
    auto r = s.Exec(Context::Background(), sql, {});
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().Message(), "postgres: COPY to or from the client is not supported") << sql;
    EXPECT_EQ(One(s, "SELECT 'usable'"), "usable") << sql;
  }
}

TEST(Session, TransactionStatus) {
  PG_SESSION(s);
  // The transaction status after each statement is what is checked.
  auto run = [&](const char* sql) { (void)s.Exec(Context::Background(), sql, {}); };
  EXPECT_EQ(s.TxStatus(), TxStatus::Idle);
  run("BEGIN");
  EXPECT_EQ(s.TxStatus(), TxStatus::Active);
  // An error inside an open transaction makes the server refuse further work until it is rolled
  // back, hence Failed and not Active. Outside a transaction the same error would leave the status
  // at Idle.
  run("SELECT 1/0");
  EXPECT_EQ(s.TxStatus(), TxStatus::Failed);
  run("ROLLBACK");
  EXPECT_EQ(s.TxStatus(), TxStatus::Idle);
}

TEST(Session, ServerErrorsAreRecords) {
  PG_SESSION(s);
  auto r = s.Exec(Context::Background(), "SELECT nosuchcolumn FROM pg_class", {});
  ASSERT_FALSE(r.has_value());
  const driver::ServerError* rec = As<driver::ServerError>(r.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Severity, "ERROR");
  EXPECT_EQ(rec->Code, "42703");
  // Positions count characters from one: "SELECT " takes seven, so the column name begins at 8. An
  // editor that marks the place has to subtract one.
  EXPECT_EQ(rec->Position, 8);
  EXPECT_EQ(r.error().Message(), "ERROR: column \"nosuchcolumn\" does not exist (42703)");
  // A statement refused by the server leaves the connection usable, so it must not be taken for a
  // lost one, which callers would have to answer by connecting again.
  EXPECT_FALSE(ConnLost(r.error()));

  r = s.Exec(Context::Background(), "SELECT pg_catalog.lowerr('A')", {});
  rec = As<driver::ServerError>(r.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Code, "42883");
  EXPECT_NE(rec->Hint.find("No function matches"), std::string::npos) << rec->Hint;

  // An error after some rows were sent drops the batch and reports it.
  auto rows = s.Query(Context::Background(), "SELECT 10 / (3 - g) FROM generate_series(1, 5) g", {});
  ASSERT_TRUE(rows.has_value());
  auto b = (*rows)->Next(Context::Background(), 100);
  ASSERT_FALSE(b.has_value());
  rec = As<driver::ServerError>(b.error());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Code, "22012");
  // The error is reported once. After it the result counts as ended, so a loop that goes on
  // reading stops instead of meeting the same error again.
  EXPECT_TRUE(Is((*rows)->Next(Context::Background(), 100).error(), ErrEOF));
  // Several statements in one text are refused by the server.
  r = s.Exec(Context::Background(), "SELECT 1; SELECT 2", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(As<driver::ServerError>(r.error())->Code, "42601");
  EXPECT_EQ(One(s, "SELECT 'still usable'"), "still usable");
}

// ---- notices ---------------------------------------------------------------------

TEST(Session, NoticesWaitForTheCallbackAndTheThirtyThirdIsDropped) {
  PG_SESSION(s);
  // Notices before OnNotice wait, at most 32 of them.
  auto r = s.Exec(Context::Background(),
                  "DO $$ BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i USING HINT = 'h', DETAIL = 'd'; END LOOP; "
                  "END $$",
                  {});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::vector<Notice> got;
  // Setting the callback hands over the waiting notices before the call returns, which is why got
  // can be checked on the next line. Of the 40 raised, n1 to n32 were kept and the last eight
  // dropped.
  dynamic_cast<Noticer&>(s).OnNotice([&](const Notice& n) { got.push_back(n); });
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(got.front().Message, "n1");
  EXPECT_EQ(got.back().Message, "n32");
  EXPECT_EQ(got.front().Severity, "NOTICE");
  EXPECT_EQ(got.front().Code, "00000");
  EXPECT_EQ(got.front().Hint, "h");
  EXPECT_EQ(got.front().Detail, "d");
  EXPECT_NE(got.front().Where.find("PL/pgSQL"), std::string::npos);
  got.clear();
  // With the callback in place a notice doesn't wait any more: it is delivered while the statement
  // runs and is there when Exec returns.
  r = s.Exec(Context::Background(), "DO $$ BEGIN RAISE WARNING 'careful'; END $$", {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Severity, "WARNING");
  EXPECT_EQ(got[0].Message, "careful");
}

TEST(Session, Notifications) {
  PG_SESSION(s);
  std::vector<Notice> got;
  dynamic_cast<Noticer&>(s).OnNotice([&](const Notice& n) { got.push_back(n); });
  std::string ch = pgtest::Unique("chan");
  ASSERT_TRUE(s.Exec(Context::Background(), "LISTEN " + ch, {}).has_value());
  // The session notifies itself, so no second connection is needed. LISTEN folds an unquoted name
  // to lower case and pg_notify does not, so the two meet only if the generated channel name is
  // already in lower case.
  ASSERT_TRUE(s.Exec(Context::Background(), "SELECT pg_notify($1, 'payload 1')", {ch}).has_value());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Severity, "NOTIFY");
  EXPECT_EQ(got[0].Channel, ch);
  EXPECT_EQ(got[0].Message, "payload 1");
}

// ---- cancellation and lost connections -------------------------------------------

TEST(Session, CancelStopsASleepingStatement) {
  PG_SESSION(s);
  // Asked before the long statement starts, because the session is busy from then on and the other
  // thread needs the number to watch the backend.
  std::string pid = One(s, "SELECT pg_backend_pid()::text");
  // Cancel is called from a second thread while Exec blocks the first. Waiting until the server
  // shows the statement as running matters: a request that came earlier would find nothing to
  // stop, and the sleep would last its full minute.
  std::thread canceller([&] {
    EXPECT_TRUE(pgtest::AwaitRunning(pid, "SELECT pg_sleep(60)"));
    EXPECT_TRUE(s.Cancel(Context::Background()).has_value());
  });
  auto r = s.Exec(Context::Background(), "SELECT pg_sleep(60)", {});
  // Joined before any ASSERT can leave the test, since destroying a thread that is still joinable
  // ends the whole program.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  const driver::ServerError* rec = As<driver::ServerError>(r.error());
  ASSERT_NE(rec, nullptr) << r.error().Message();
  EXPECT_EQ(rec->Code, "57014");
  EXPECT_TRUE(rec->Canceled);
  EXPECT_TRUE(IsCanceled(r.error()));
  EXPECT_FALSE(ConnLost(r.error()));
  EXPECT_EQ(One(s, "SELECT 'after'"), "after");
}

TEST(Session, EndedContextCancelsTheStatement) {
  PG_SESSION(s);
  std::string pid = One(s, "SELECT pg_backend_pid()::text");
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Here nobody calls Cancel: ending the context given to Exec has to be enough. The capture gives
  // the thread its own copy of the cancel function.
  std::thread canceller([&, cancel = cancel] {
    EXPECT_TRUE(pgtest::AwaitRunning(pid, "SELECT pg_sleep(60)"));
    cancel();
  });
  auto r = s.Exec(ctx, "SELECT pg_sleep(60)", {});
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsCanceled(r.error())) << r.error().Message();
  EXPECT_FALSE(ConnLost(r.error()));
  EXPECT_EQ(One(s, "SELECT 'after'"), "after");
  // A context that has already ended sends nothing.
  auto again = s.Exec(ctx, "SELECT 1", {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "statement cancelled: context canceled");
}

TEST(Session, EndedContextWhileReadingRows) {
  PG_SESSION(s);
  // Rows already in flight are still read after the cancel; a loaded machine
  // must not turn that into a cut connection. The cancel error below shows the
  // server was asked to stop.
  Override longGrace(CancelGrace, std::chrono::seconds(60));
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto rows = s.Query(ctx, "SELECT g FROM generate_series(1, 1000000) g", {});
  ASSERT_TRUE(rows.has_value());
  // Reading a first batch makes sure that the result is being streamed when the context ends, so
  // the cancel falls between two reads and not before the first row.
  ASSERT_TRUE((*rows)->Next(ctx, 10).has_value());
  cancel();
  auto b = (*rows)->Next(ctx, 10);
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(Is(b.error(), ErrStatementCanceled));
  // Closing asks the server to stop instead of reading the million rows.
  auto closed = (*rows)->Close();
  // Close reports the server's cancel error because the statement did not run to its end. The
  // session itself stays usable, as the last query shows.
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(IsCanceled(closed.error())) << closed.error().Message();
  EXPECT_EQ(One(s, "SELECT 'after'"), "after");
}

TEST(Session, ConnectHonoursAnEndedContext) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Ended before Open is called, so the test covers a context that is over from the start; the
  // tests with the silent dialer cover one that ends on the way.
  cancel();
  auto d = pgtest::Dialer();
  auto s = pgtest::Open(pgtest::Profile(true, "require"), *d, ctx);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(Is(s.error(), bexlune::ErrCanceled)) << s.error().Message();
}

// Hands out streams whose far end never says a word.
class SilentDialer final : public transport::Dialer {
 public:
  // The far ends stay open until the dialer goes. Closing one earlier would reach the driver as an
  // end of the connection and give a quick error in place of the silence these tests need.
  ~SilentDialer() override {
    for (int fd : peers_) ::close(fd);
  }
  Result<transport::Conn> DialContext(const Context&, std::string_view, std::string_view address) override {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return Fail("socketpair failed");
    // The near end goes into the returned connection and the far end stays with the dialer, so
    // each descriptor has one place that looks after it.
    peers_.push_back(sv[1]);
    return transport::Conn(sv[0], std::string(address));
  }

 private:
  std::vector<int> peers_;
};

TEST(Session, ConnectStopsWhenTheContextEnds) {
  SilentDialer d;
  // The limit comes from the caller's context here and is far below a usual connection time. The
  // connection itself opens at once, so what has to be interrupted is the wait for the server's
  // first answer.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto s = pgtest::Open(pgtest::Profile(true, "require"), d, ctx);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(Is(s.error(), bexlune::ErrDeadlineExceeded)) << s.error().Message();
  EXPECT_TRUE(s.error().Message().starts_with("postgres: connect to ")) << s.error().Message();
}

TEST(Session, ConnectLimit) {
  SilentDialer d;
  // The caller sets no deadline in this test, so the driver's own limit is what ends the wait. The
  // message gives whole seconds, which is why 200 ms appears as 1 s.
  Override shortLimit(ConnectLimit, std::chrono::milliseconds(200));
  auto p = pgtest::Profile(true, "require");
  auto s = pgtest::Open(p, d);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(Is(s.error(), bexlune::ErrDeadlineExceeded)) << s.error().Message();
  // The text names the limit and the step it passed in.
  EXPECT_EQ(s.error().Message(), "postgres: connect to " + p.Addr() +
                                      ": no answer within 1 s during the TLS handshake: context deadline exceeded");
  // A road that never reaches the server.
  transport::Direct direct;
  (void)direct.Start(Context::Background());  // a new direct transport fails to start only once closed
  // The silent dialer connects and then hears nothing, while this one never finishes the dial. The
  // same limit therefore ends in a different step, and the message has to name that step.
  testing::FreezingDialer frozen(direct);
  frozen.Freeze();
  s = pgtest::Open(p, frozen);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(Is(s.error(), bexlune::ErrDeadlineExceeded)) << s.error().Message();
  EXPECT_EQ(s.error().Message(), "postgres: connect to " + p.Addr() +
                                      ": no answer within 1 s while reaching the server: context deadline exceeded");
}

// Lets the first dial through and refuses every later one (the cancel
// request's), so the server never hears of the cancel.
class FirstDialOnly final : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    // The count is compared before it goes up, so the first dial sees 0 and passes, and the second
    // sees 1 and is refused. It is atomic because a cancel request may be dialled from another
    // thread than the session.
    if (dials_++ > 0) return Fail("refused by the test");
    return d_->DialContext(ctx, network, address);
  }

 private:
  std::atomic<int> dials_{0};
  std::unique_ptr<transport::Direct> d_ = pgtest::Dialer();
};

TEST(Session, UnansweredCancelCutsTheConnection) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Override shortGrace(CancelGrace, std::chrono::milliseconds(300));
  FirstDialOnly d;
  auto s = pgtest::Open(pgtest::Profile(true, "require"), d);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // The context ends after 200 ms and the refused cancel gets 300 ms of grace, well before the
  // five seconds of sleep are over. The statement can only return in time because the connection
  // is cut.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto r = (*s)->Exec(ctx, "SELECT pg_sleep(5)", {});
  ASSERT_FALSE(r.has_value());
  // The caller is told that the statement was cancelled, not that the connection broke. The loss
  // shows with the next statement, which must fail as a lost connection.
  EXPECT_EQ(r.error().Message(), "statement cancelled: context deadline exceeded");
  EXPECT_TRUE(IsCanceled(r.error()));
  auto after = (*s)->Exec(Context::Background(), "SELECT 1", {});
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(ConnLost(after.error())) << after.error().Message();
}

// Lets the first dial through and holds every later one (the cancel
// request's) until the test releases it.
class HeldCancels final : public transport::Dialer {
 public:
  // The first dial goes straight through for the session. A later one reports itself in held,
  // waits for released and only then connects, so the test decides when the cancel request may
  // travel. over goes up once the context of that request has ended.
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view network, std::string_view address) override {
    if (dials_++ > 0) {
      sig.Change([&] { held++; });
      sig.Until([&] { return released; });
      // The request's context ends when the cancel request is over.
      std::lock_guard lk(mu_);
      // The registration is kept in ends_ so that it outlasts this call. Members are destroyed
      // from the last to the first, so ends_ goes before sig, which the callback uses.
      ends_.push_back(ctx.OnDone([this] { sig.Change([&] { over++; }); }));
    }
    return d_->DialContext(ctx, network, address);
  }
  testing::Signal sig;
  int held = 0;
  bool released = false;
  int over = 0;  // cancel requests that ended

 private:
  std::atomic<int> dials_{0};
  std::mutex mu_;
  std::vector<DoneRegistration> ends_;
  std::unique_ptr<transport::Direct> d_ = pgtest::Dialer();
};

// The server takes a cancel request for whatever the backend runs when it
// arrives: one still on its way when the statement it was meant for ended
// must not stop the next statement. The first statement is ended from
// outside while its own cancel is held; the next one waits on a lock the
// test holds, so it is still running whenever a late cancel could land.
TEST(Session, ACancelStillOnItsWaySparesTheNextStatement) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // The cancel is held on purpose, so the grace has to be longer than the whole test. With a short
  // one the driver would cut the connection, and there would be no next statement to look at.
  Override longGrace(CancelGrace, std::chrono::seconds(60));
  HeldCancels d;
  auto s = pgtest::Open(pgtest::Profile(true, "require"), d);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // The second session has a dialer of its own. Through d its connection would count as a later
  // dial and be held like a cancel request.
  auto od = pgtest::Dialer();
  auto other = pgtest::Open(pgtest::Profile(true, "require"), *od);
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  const std::string pid = One(**s, "SELECT pg_backend_pid()::text");
  // Advisory locks are shared by all sessions of the database, so the process id keeps test
  // programs running at the same time apart. Process 123456, for example, uses 700000 + 23456 =
  // 723456.
  const std::string key = std::to_string(700000 + ::getpid() % 100000);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread ender([&, cancel = cancel] {
    EXPECT_TRUE(pgtest::AwaitRunning(pid, "SELECT pg_sleep(60)"));
    cancel();  // the session's cancel request is dialled and held
    // The cancel must be on its way before the statement is ended from outside. The other way
    // round the statement could be over before its context ended, and there would be no late
    // request.
    EXPECT_TRUE(d.sig.Until([&] { return d.held == 1; }));
    EXPECT_EQ(One(**other, "SELECT pg_cancel_backend(" + pid + ")::text"), "true");
  });
  (void)(*s)->Exec(ctx, "SELECT pg_sleep(60)", {});  // cancelled on purpose: what is checked is what the server saw
  ender.join();

  // Taken by the other session and held until it is unlocked below. The function returns void,
  // which reads as an empty text.
  ASSERT_EQ(One(**other, "SELECT pg_advisory_lock(" + key + ")::text"), "");
  // The lock belongs to the transaction and goes with it when the statement ends, so the tested
  // session has nothing to unlock.
  const std::string locked = "SELECT 'after' FROM pg_advisory_xact_lock(" + key + ")";
  std::string after;
  // Started before the release, so the next statement has already been asked for while the old
  // cancel is still held. That is the moment when a late request could hit the wrong statement.
  std::thread next([&] { after = One(**s, locked); });
  d.sig.Change([&] { d.released = true; });
  EXPECT_TRUE(d.sig.Until([&] { return d.over == 1; }));
  // The late cancel is over: the statement must still be waiting for the lock.
  EXPECT_TRUE(pgtest::AwaitRunning(pid, locked));
  EXPECT_EQ(One(**other, "SELECT pg_advisory_unlock(" + key + ")::text"), "true");
  // after is written by the other thread, so it may be read only once that thread has been joined.
  next.join();
  EXPECT_EQ(after, "after");
  (void)(*other)->Close();  // clean-up: a failed close does not change what the test checked
}

// A cancel request that the forward could not pass on never reached the
// server: libpq takes the closed connection for success, the driver does
// not.
TEST(Session, CancelThatNeverReachedTheServerFails) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  FirstDialOnly d;
  auto s = pgtest::Open(pgtest::Profile(true, "require"), d);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // No statement is running and none is needed: the dial for the request is the second one, so it
  // is refused before the server could have a say.
  auto st = (*s)->Cancel(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "postgres: cancel request: the request did not reach the server: refused by the test");
}

// The road to the server freezes: the cancel request's dial never
// completes. Cancel gives up when its context ends, and a statement whose
// context ends is cut after the grace without waiting for the cancel.
TEST(Session, FrozenRoadBoundsCancelAndStatements) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Override shortGrace(CancelGrace, std::chrono::milliseconds(300));
  // The freezing dialer works on top of this one and takes it by reference, so it is declared
  // first and destroyed last.
  auto direct = pgtest::Dialer();
  testing::FreezingDialer d(*direct);
  auto s = pgtest::Open(pgtest::Profile(true, "require"), d);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(One(**s, "SELECT 'before'"), "before");
  d.Freeze();
  {
    // This context ends after 100 ms, before the grace of 300 ms, so its own deadline is what
    // stops the cancel. The block below gives a context that never ends and leaves the grace as
    // the only limit.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
    auto st = (*s)->Cancel(ctx);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(),
              "postgres: cancel request: the request did not reach the server: context deadline exceeded");
    EXPECT_TRUE(Is(st.error(), bexlune::ErrDeadlineExceeded));
  }
  {
    // Without a context of its own the cancel ends after the grace.
    auto st = (*s)->Cancel(Context::Background());
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), bexlune::ErrDeadlineExceeded)) << st.error().Message();
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  // The context ends after 100 ms and the cancel can't get through, so the cut comes roughly 300
  // ms later, far short of the 30 seconds the statement would sleep.
  auto r = (*s)->Exec(ctx, "SELECT pg_sleep(30)", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsCanceled(r.error())) << r.error().Message();
  EXPECT_TRUE((*s)->Close().has_value());
}

TEST(Session, TerminatedBackendIsALostConnection) {
  PG_SESSION(s);
  PG_SESSION(killer);
  std::string pid = One(s, "SELECT pg_backend_pid()::text");
  // The number is sent as text and cast by the server. "true" says that the signal was sent; the
  // session finds out only when it runs its next statement.
  EXPECT_EQ(One(killer, "SELECT pg_terminate_backend($1::int)::text", {pid}), "true");
  auto r = s.Exec(Context::Background(), "SELECT 1", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrConnLost)) << r.error().Message();
  EXPECT_TRUE(ConnLost(r.error()));
  // The session speaks to the server through a local forward, and the address of that forward must
  // not turn up in what the user reads.
  EXPECT_EQ(r.error().Message().find("127.0.0.1"), std::string::npos);
}

// The network cuts the connection: one line says it was lost.
TEST(Session, ConnectionCutByTheNetworkIsOneLine) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // libpq words a cut TLS connection differently from a cut plain one. Both rounds expect the same
  // line, so the difference has to be gone by the time the error is returned.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    auto d = pgtest::Dialer();
    auto s = pgtest::Open(pgtest::Profile(tls, tls ? "require" : "disable"), *d);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    auto* b = dynamic_cast<driver::Breaker*>(s->get());
    ASSERT_NE(b, nullptr);
    b->Break();
    auto r = (*s)->Exec(Context::Background(), "SELECT 1", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(ConnLost(r.error()));
    EXPECT_EQ(r.error().Message(),
              "the connection to the database was lost: server closed the connection unexpectedly");
  }
}

TEST(Session, DialFailuresAreReportedAsSuch) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string host = pgServer.Host;
  auto p = pgtest::Profile(true, "prefer");
  // Names ending in .invalid are reserved and never resolve, so the failure comes from the lookup.
  // Only the beginning of the message is compared, as the rest depends on the resolver.
  p.Host = "no-such-host.bexlune.invalid";
  auto d = pgtest::Dialer();
  auto s = pgtest::Open(p, *d);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Message().starts_with("postgres: connect to no-such-host.bexlune.invalid:" +
                                              std::to_string(p.Port) + ": dial tcp: lookup"))
      << s.error().Message();
}

// The statements psql sends for a script, read from its query log.
std::vector<std::string> psqlStatements(const std::string& script) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("script.sql", script);
  std::string log = dir.Path() + "/queries.log";
  auto p = pgtest::Profile(true, "require");
  // -X skips the user's psqlrc, and -L writes each statement to the log as it is sent. With
  // ON_ERROR_STOP off psql goes on after an error, so the scripts need not succeed: only where
  // statements end matters. The password goes through the environment, which keeps it off the
  // command line.
  auto r = testing::RunCommand(
      {"psql", "-X", "-q", "-1", "-v", "ON_ERROR_STOP=0", "-L", log, "-o", "/dev/null", "-f", file,
       fmt::format("host={} port={} user={} dbname={} sslmode=require", p.Host, p.Port, p.User, p.Database)},
      {{"PGPASSWORD", p.Password.Reveal()}});
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> out;
  const std::string open = "********* QUERY **********\n", close = "\n**************************\n";
  std::string text = all.str();
  // Each turn finds an opening line, takes the text up to the closing line and goes on searching
  // from there. A last entry without a closing line is dropped.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    std::string q = text.substr(at, end - at);
    // The trailing semicolon is taken off and the blanks are trimmed, so that the text can be
    // compared with the splitter's pieces.
    if (q.ends_with(";")) q.pop_back();
    out.push_back(std::string(TrimSpace(q)));
    at = end;
  }
  // An empty list would otherwise look like a fault of the splitter. psql's own output tells
  // whether it could not start or not connect.
  if (out.empty()) ADD_FAILURE() << "psql sent nothing: " << r.output;
  return out;
}

// Scripts as people write them: the splitter ends PostgreSQL statements
// exactly where psql does.
TEST(SplitAgainstPsql, StatementsAsPsqlSendsThem) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  // Each script holds a semicolon that does not end a statement, inside BEGIN ATOMIC, parentheses,
  // quotes or a dollar-quoted body, or uses "begin" or "function" as a plain name. The statements
  // that follow show that splitting picks up again at the right place.
  const std::string scripts[] = {
      "CREATE FUNCTION split_f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; "
      "END; SELECT 3;",
      "CREATE TABLE split_r (a int); CREATE RULE split_rr AS ON INSERT TO split_r DO INSTEAD (NOTIFY a; NOTIFY b); "
      "SELECT (1);",
      "create or replace procedure split_p() language sql begin atomic select 1; end; call split_p();",
      "select 'a;b', $$c;d$$, \"e;f\" from (select 1 as \"e;f\") x; select (1); select 2;",
      "CREATE TABLE function (begin int); select 1;",
      "select (1; select 2); select 3;",
      "CREATE FUNCTION split_g(begin int) RETURNS int AS $$ select 1; $$ LANGUAGE sql; SELECT 4;",
  };
  for (const auto& script : scripts) {
    std::vector<std::string> ours;
    for (const auto& st : sqltext::Split(sqltext::FlavorPostgres, script)) {
      // Split returns offsets into the script, from start up to but not including end. They are
      // cut out and trimmed as the log entries are, and empty pieces are skipped because psql
      // sends nothing for them.
      std::string_view t = TrimSpace(std::string_view(script).substr(st.start, st.end - st.start));
      if (!t.empty()) ours.emplace_back(t);
    }
    EXPECT_EQ(ours, psqlStatements(script)) << script;
  }
}

TEST(Session, UnsupportedProfiles) {
  // No test server is required here: both profiles are refused for what they contain, and the
  // messages name the setting and no address.
  auto d = pgtest::Dialer();
  auto p = pgtest::Profile(true, "require");
  p.Engine = conn::EngineMySQL;
  auto s = pgtest::Open(p, *d);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "postgres: profile engine is \"mysql\"");
  p = pgtest::Profile(true, "");
  p.Host = "db";
  s = pgtest::Open(p, *d);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "postgres: TLS mode is required");
}

}  // namespace
}  // namespace bexlune::driver::postgres

// ---- through an SSH tunnel ---------------------------------------------------------

namespace bexlune::driver::postgres {
namespace {

TEST(SessionOverSSH, QueriesCancelAndSockets) {
  BEXLUNE_REQUIRE_SERVER(SSH);
  BEXLUNE_REQUIRE_SERVER(TLS);
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto sshServers = ::bexlune::testing::Servers().SSH;
  const auto tlsFiles = ::bexlune::testing::Servers().TLS;
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string sshHost = sshServers.Host;
  const std::string sshUser = sshServers.User;
  const std::string sshKey = sshServers.Key;
  const std::string knownHosts = sshServers.KnownHosts;
  const std::string ca = tlsFiles.CA;
  const std::string socketDir = pgServer.SocketDir;
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char home[] = "/tmp/bexlune-pg-ssh-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  Defer cleanup([&] { std::filesystem::remove_all(home); });

  auto p = pgtest::Profile(true, "verify-full");
  // The strictest mode is used on purpose: the certificate is checked against the host in the
  // profile, although the connection arrives through the tunnel.
  p.TLS.CAFile = ca;
  p.Transport.Kind = conn::TransportSSH;
  p.Transport.SSH.Host = sshHost;
  p.Transport.SSH.Port = sshServers.Port1;
  p.Transport.SSH.User = sshUser;
  p.Transport.SSH.Auth = conn::SSHAuthKey;
  p.Transport.SSH.KeyFile = sshKey;
  transport::Options o;
  // An empty list, an agent socket that doesn't exist and an empty home directory keep the SSH
  // settings of whoever runs the test out of it. Only the key and the known hosts given here
  // count.
  o.SSH.ConfigFiles = std::vector<std::string>{};
  o.SSH.KnownHosts = std::vector<std::string>{knownHosts};
  o.SSH.AgentSocket = std::string(home) + "/no-agent";
  o.SSH.Home = home;
  auto t = transport::NewWith(p, o);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  // NewWith only builds the transport, and Start brings the tunnel up, so it must come before the
  // first Open. The two Defers run in reverse order: the transport is closed before its home
  // directory is removed.
  ASSERT_TRUE((*t)->Start(Context::Background()).has_value()) << (*t)->Status().Detail;
  Defer closeT([&] { (void)(*t)->Close(); });  // clean-up: a failed close does not change what the test checked

  {
    auto s = pgtest::Open(p, **t);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(One(**s, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
    EXPECT_EQ(One(**s, "SELECT sum(g)::text FROM generate_series(1, 1000) g"), "500500");
    std::string pid = One(**s, "SELECT pg_backend_pid()::text");
    std::thread canceller([&] {
      EXPECT_TRUE(pgtest::AwaitRunning(pid, "SELECT pg_sleep(60)"));
      // The cancel request needs a connection of its own, so this also checks that the tunnel
      // carries a second one while the first is busy.
      auto c = (*s)->Cancel(Context::Background());
      EXPECT_TRUE(c.has_value()) << c.error().Message();
    });
    auto r = (*s)->Exec(Context::Background(), "SELECT pg_sleep(60)", {});
    canceller.join();
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(As<driver::ServerError>(r.error()), nullptr) << r.error().Message();
    EXPECT_EQ(As<driver::ServerError>(r.error())->Code, "57014");
  }
  // The server's Unix socket on the far side of the tunnel, with the TLS
  // settings left as they were: a socket carries no TLS.
  p.Host = socketDir;
  // The transport was built from the profile before its host was changed and is used again as it
  // is. Only the address to reach at the far end is different.
  auto s = pgtest::Open(p, **t);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // inet_client_addr returns null for a connection over a Unix socket, so the replacement text
  // appears only if the session really came in that way.
  EXPECT_EQ(One(**s, "SELECT coalesce(inet_client_addr()::text, 'local socket')"), "local socket");
}

}  // namespace
}  // namespace bexlune::driver::postgres
