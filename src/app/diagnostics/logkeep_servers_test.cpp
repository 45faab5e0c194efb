// What the query log keeps of statements run on the real test servers
// (PostgreSQL, MariaDB): no password literal in the log or its exports, and
// at most the head of a huge error.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "app/diagnostics/logexport.h"
#include "core/driver/driver.h"
#include "core/querylog/writer.h"
#include "sqltext/secrets.h"
#include "testing/password_forms.h"
#include "testing/servers.h"

namespace bexlune::app {
namespace {

enum class Eng { PG, Maria };

std::string engName(Eng e) { return e == Eng::PG ? "PostgreSQL" : "MariaDB"; }

class LogKeeps : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
    } else {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
    }
    auto c = testutil::Connect(*f.app, GetParam() == Eng::PG ? testutil::PgProfile() : testutil::MariaProfile());
    ASSERT_TRUE(c);
    oc = f.app->Open(c);
  }
  // Runs a statement as the editor does; its error, or "".
  std::string run(const std::string& sql) {
    auto r = oc->Conn->Work()->Exec(Context::Background(), {.SQL = sql, .Source = querylog::Source::Editor});
    return r ? "" : r.error().Message();
  }
  std::vector<querylog::Entry> logged(const std::string& text) {
    EXPECT_TRUE(f.app->Log()->Flush(Context::Background()));
    store::LogQuery q;
    q.Text = text;
    auto got = f.app->Store().QueryLog().Search(Context::Background(), q);
    EXPECT_TRUE(got);
    return got ? *got : std::vector<querylog::Entry>{};
  }
  // The connection's log, filtered by text, exported in a format.
  std::string exported(LogFormat format, const std::string& text) {
    app::Diagnostics::Of(*oc).Log().Filter.Text = text;
    const std::string path = f.dir.Path() + "/log." + std::string(Ext(format));
    std::optional<int64_t> wrote;
    f.app->Diagnostics().ExportLog(oc, format, path, [&](int64_t n, std::optional<Error> e) {
      EXPECT_FALSE(e) << e->Message();
      wrote = n;
    });
    EXPECT_TRUE(f.Until([&] { return wrote.has_value(); }));
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;
  const std::string suffix = std::to_string(::getpid());
};

// Statements that set passwords are logged and exported with each literal
// replaced, also where the server's error quotes it; the server gets them
// as written.
TEST_P(LogKeeps, NoPasswordLiteral) {
  const std::string role = "bx_secret_role_" + suffix;
  std::vector<std::string> secrets;
  auto pw = [&](std::string tag) {
    secrets.push_back("Pw-" + tag + "-" + suffix);
    return secrets.back();
  };
  std::vector<std::string> statements;
  if (GetParam() == Eng::PG) {
    (void)run("DROP ROLE IF EXISTS " + role);  // clean-up: nothing left to drop is fine
    statements = {"CREATE ROLE " + role + " LOGIN PASSWORD '" + pw("create") + "'",
                  "ALTER ROLE " + role + " WITH ENCRYPTED PASSWORD $q$" + pw("dollar") + "$q$",
                  "ALTER ROLE " + role + " PASSWORD '" + pw("bogus") + "' BOGUS",
                  "ALTER USER " + role + " PASSWORD '" + pw("alter") + "'"};
  } else {
    // The test user may not create users: these fail, and are logged with
    // the server's error all the same.
    const std::string user = "'" + role + "'@'%'";
    statements = {"CREATE USER " + user + " IDENTIFIED BY '" + pw("create") + "'",
                  "ALTER USER " + user + " IDENTIFIED WITH mysql_native_password BY '" + pw("with") + "'",
                  "ALTER USER " + user + " IDENTIFIED BY '" + pw("new") + "' REPLACE '" + pw("old") + "'",
                  "SET PASSWORD FOR " + user + " = PASSWORD('" + pw("set") + "')",
                  "GRANT SELECT ON bexlune_test.* TO " + user + " IDENTIFIED BY '" + pw("grant") + "'"};
  }
  bool quoted = false;  // some error quoted a password
  for (const std::string& s : statements) {
    std::string err = run(s);
    for (const std::string& p : secrets) quoted = quoted || err.find(p) != std::string::npos;
  }
  if (GetParam() == Eng::PG) {
    // The server got the last password as written: the role signs in with it.
    conn::Profile p = testutil::PgProfile();
    p.ID = "3123456789abcdef";
    p.User = role;
    p.Password = Secret(secrets.back());
    EXPECT_TRUE(testutil::Connect(*f.app, p));
    EXPECT_EQ(run("DROP ROLE " + role), "");
  } else {
    EXPECT_TRUE(quoted) << "the syntax error quotes the REPLACE password";
  }

  auto entries = logged(role);
  ASSERT_EQ(entries.size(), statements.size() + (GetParam() == Eng::PG ? 2 : 0));
  std::string all;
  for (const auto& e : entries) {
    all += e.SQL + "\n" + e.Error + "\n";
    if (e.SQL.starts_with("DROP")) continue;
    EXPECT_NE(e.SQL.find(sqltext::HiddenPassword), std::string::npos) << e.SQL;
  }
  const std::string sql = exported(LogFormat::SQL, role);
  const std::string jsonl = exported(LogFormat::JSONLines, role);
  EXPECT_NE(sql.find(sqltext::HiddenPassword), std::string::npos) << sql;
  EXPECT_NE(jsonl.find(sqltext::HiddenPassword), std::string::npos) << jsonl;
  for (const std::string& p : secrets) {
    EXPECT_EQ(all.find(p), std::string::npos) << p << " in\n" << all;
    EXPECT_EQ(sql.find(p), std::string::npos) << p << " in\n" << sql;
    EXPECT_EQ(jsonl.find(p), std::string::npos) << p << " in\n" << jsonl;
  }
}

// Every form of writing a password, run on the server (most fail: no such
// role, extension or privilege) and logged: neither the log, nor its
// exports, nor the server's errors as logged hold any of the secrets.
TEST_P(LogKeeps, NoPasswordOfAnyForm) {
  const auto flavor = GetParam() == Eng::PG ? sqltext::FlavorPostgres : sqltext::FlavorMySQL;
  const std::string tag = "lg" + suffix;
  const auto list = ::bexlune::testing::PasswordForms(flavor, tag);
  const std::string role = "bx_role_" + tag;
  if (GetParam() == Eng::PG) (void)run("DROP ROLE IF EXISTS " + role);  // clean-up: nothing to drop is fine
  for (const auto& form : list) (void)run("-- " + tag + "\n" + form.Text);  // refused or not, it is logged
  // clean-up of what a form may have made: nothing to drop is fine
  if (GetParam() == Eng::PG) (void)run("DROP ROLE IF EXISTS " + role);
  else (void)run("DROP PROCEDURE IF EXISTS bx_p_" + tag);
  auto entries = logged("-- " + tag);
  EXPECT_EQ(entries.size(), list.size());
  std::string all;
  for (const auto& e : entries) all += e.SQL + "\n" + e.Error + "\n";
  all += LogText(GetParam() == Eng::PG ? "postgres" : "mariadb", entries);  // the copied text
  const std::string sql = exported(LogFormat::SQL, "-- " + tag);
  const std::string jsonl = exported(LogFormat::JSONLines, "-- " + tag);
  for (const auto& form : list)
    for (const std::string& p : form.Secrets) {
      EXPECT_EQ(all.find(p), std::string::npos) << p << " in\n" << all;
      EXPECT_EQ(sql.find(p), std::string::npos) << p << " in\n" << sql;
      EXPECT_EQ(jsonl.find(p), std::string::npos) << p << " in\n" << jsonl;
    }
  EXPECT_NE(sql.find(sqltext::HiddenPassword), std::string::npos);
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

double rssAnonMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024;
  return 0;
}

// A huge error reaches the run whole, and the log keeps its first 4 KiB.
TEST_P(LogKeeps, HeadOfAHugeError) {
  struct Huge {
    std::string sql;
    size_t atLeast;  // bytes of the error the server sends
  };
  std::vector<Huge> cases;
  if (GetParam() == Eng::PG)
    cases = {{"DO $$ BEGIN RAISE EXCEPTION '%', repeat('E', 50000000); END $$ /* bx_huge */", 50000000},
             {"SELECT repeat('x', 5000000)::int /* bx_huge */", 5000000}};
  else
    cases = {{"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bx_huge' /* bx_huge */", 0}};
  for (const Huge& c : cases) {
    // While the run holds the error, the process holds little more than
    // what the client library keeps (its read buffer and its copy of the
    // last error, each about the error's size, for the connection's life)
    // and one whole copy (for the error card and "Copy error").
    for (int round = 0; round < 2; round++) {
      const double before = rssAnonMiB();
      auto r = oc->Conn->Work()->Exec(Context::Background(), {.SQL = c.sql, .Source = querylog::Source::Editor});
      ASSERT_FALSE(r) << c.sql;
      const auto* se = As<driver::ServerError>(r.error());
      ASSERT_TRUE(se) << r.error().Message();
      EXPECT_GE(se->Message.size(), c.atLeast) << c.sql;
      EXPECT_LE(r.error().Message().size(), driver::ErrorTextBytes + 128);
      ASSERT_TRUE(f.app->Log()->Flush(Context::Background()));
      const double grew = rssAnonMiB() - before, mib = double(c.atLeast) / (1 << 20);
      std::printf("%s, run %d: RssAnon +%.1f MiB for an error of %.1f MiB\n", c.sql.substr(0, 40).c_str(), round + 1,
                  grew, mib);
      // The sanitizer's quarantine keeps freed memory: no figure holds there.
      if (c.atLeast < 50000000 || kSanitized) continue;
      if (round == 0) EXPECT_LT(grew, 3.5 * mib);
      else EXPECT_LT(grew, 1.5 * mib) << "a second error adds its one copy only";
    }
  }
  const auto entries = logged("bx_huge");
  EXPECT_EQ(entries.size(), 2 * cases.size());
  for (const auto& e : entries) {
    EXPECT_LE(e.Error.size(), querylog::LoggedErrorBytes + 64) << e.SQL;
    if (e.Error.size() > querylog::LoggedErrorBytes)
      EXPECT_TRUE(e.Error.ends_with(" bytes not logged)")) << e.Error.substr(e.Error.size() - 80);
  }
  const std::string jsonl = exported(LogFormat::JSONLines, "bx_huge");
  EXPECT_LE(jsonl.size(), entries.size() * (querylog::LoggedErrorBytes + 1024));
}

INSTANTIATE_TEST_SUITE_P(Engines, LogKeeps, ::testing::Values(Eng::PG, Eng::Maria),
                         [](const auto& info) { return engName(info.param); });

}  // namespace
}  // namespace bexlune::app
