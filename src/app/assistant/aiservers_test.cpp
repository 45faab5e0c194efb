// The assistant's read-only reads and script runs against the real test
// servers (PostgreSQL, MariaDB) and a SQLite file.

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/assistant/scriptrun.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

enum class Eng { PG, Maria, SQLite };

std::string series(Eng e, int n) {
  switch (e) {
    case Eng::PG:
      return fmt::format("SELECT g, NULL AS z FROM generate_series(1, {}) g", n);
    case Eng::Maria:
      return fmt::format("SELECT seq, NULL AS z FROM seq_1_to_{}", n);
    case Eng::SQLite:
      break;
  }
  return fmt::format(
      "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < {}) SELECT x, NULL AS z FROM s", n);
}

class AIReads : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    conn::Profile p;
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      p = testutil::PgProfile();
    } else if (GetParam() == Eng::Maria) {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
      p = testutil::MariaProfile();
    } else {
      p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "ai.db"));
    }
    c = testutil::Connect(*f.app, p);
    ASSERT_TRUE(c);
    table = "bx_ai_" + std::to_string(::getpid());
    ASSERT_TRUE(c->Work()->Exec(Context::Background(),
                                {.SQL = "DROP TABLE IF EXISTS " + table, .Source = querylog::Source::Editor}));
    ASSERT_TRUE(c->Work()->Exec(Context::Background(),
                                {.SQL = "CREATE TABLE " + table + " (n INTEGER)", .Source = querylog::Source::Editor}));
  }
  void TearDown() override {
    if (c)
      // clean-up: nothing left to drop is fine
      (void)c->Work()->Exec(Context::Background(),
                            {.SQL = "DROP TABLE IF EXISTS " + table, .Source = querylog::Source::Editor});
  }

  testutil::AppFixture f;
  std::shared_ptr<Connection> c;
  std::string table;
};

TEST_P(AIReads, KeepsAtMostMaxRows) {
  struct Case {
    int rows, max;
    size_t kept;
    bool truncated;
  } cases[] = {{200, 200, 200, false}, {201, 200, 200, true}, {5000, 200, 200, true},
               {10000, 10000, 10000, false}, {10001, 10000, 10000, true}, {0, 5, 0, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} rows, max {}", k.rows, k.max));
    std::string sql = k.rows == 0 ? "SELECT 1 AS x, NULL AS z FROM " + table : series(GetParam(), k.rows);
    auto r = readAI(*c, Context::Background(), sql, k.max);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Rows.size(), k.kept);
    EXPECT_EQ(r->Truncated, k.truncated);
    ASSERT_EQ(r->Columns.size(), 2u);
    if (k.kept > 0) {
      EXPECT_EQ(r->Rows[0][0], "1");
      EXPECT_EQ(r->Rows.back()[0], std::to_string(k.kept));
      EXPECT_EQ(r->Rows[0][1], std::nullopt);
    }
  }
}

TEST_P(AIReads, WritesAreRefusedAndNothingChanges) {
  auto r = readAI(*c, Context::Background(), "INSERT INTO " + table + " VALUES (1)", 10);
  EXPECT_FALSE(r);
  // The read-only transaction was rolled back: the session reads again.
  auto again = readAI(*c, Context::Background(), "SELECT count(*) FROM " + table, 10);
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_EQ(again->Rows.size(), 1u);
  EXPECT_EQ(again->Rows[0][0], "0");
}

TEST_P(AIReads, AFailedStatementEndsTheRead) {
  auto r = readAI(*c, Context::Background(), "SELECT * FROM bx_no_such_table_here", 10);
  ASSERT_FALSE(r);
  auto again = readAI(*c, Context::Background(), "SELECT 1", 10);
  EXPECT_TRUE(again) << again.error().Message();
}

INSTANTIATE_TEST_SUITE_P(Engines, AIReads, ::testing::Values(Eng::PG, Eng::Maria, Eng::SQLite),
                         [](const auto& info) {
                           return info.param == Eng::PG ? "PostgreSQL" : info.param == Eng::Maria ? "MariaDB" : "SQLite";
                         });

// Scripts on a real PostgreSQL "AI" session.
class PgScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(Postgres);
    auto c = testutil::Connect(*f.app, testutil::PgProfile());
    ASSERT_TRUE(c);
    seq = "bx_ai_seq_" + std::to_string(::getpid());
    // bump() takes a number of the sequence where no reading of the text can see it.
    for (std::string sql : {"DROP FUNCTION IF EXISTS " + seq + "_bump()", "DROP SEQUENCE IF EXISTS " + seq,
                            "CREATE SEQUENCE " + seq,
                            "CREATE FUNCTION " + seq + "_bump() RETURNS bigint LANGUAGE sql AS $$ SELECT nextval('" +
                                seq + "') $$"}) {
      auto done = c->Work()->Exec(Context::Background(), {.SQL = sql, .Source = querylog::Source::Editor});
      ASSERT_TRUE(done) << done.error().Message();
    }
    oc = f.app->Open(c);
  }
  void TearDown() override {
    if (oc && oc->Conn)
      for (std::string sql : {"DROP FUNCTION IF EXISTS " + seq + "_bump()", "DROP SEQUENCE IF EXISTS " + seq})
        // clean-up: nothing left to drop is fine
        (void)oc->Conn->Work()->Exec(Context::Background(), {.SQL = sql, .Source = querylog::Source::Editor});
  }
  ai::Block block(std::string code) {
    ai::Block b;
    b.Lang = "js";
    b.Info = "js run";
    b.Code = std::move(code);
    b.Query = 2;
    return b;
  }
  std::shared_ptr<AIResult> run(const std::string& code) {
    bool ended = false;
    f.app->AI().runAIScript(oc, m, block(code), [&](std::optional<Error>) { ended = true; });
    EXPECT_TRUE(f.Until([&] { return ended; }));
    return m->Result(2);
  }

  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;
  std::shared_ptr<ChatMessage> m = std::make_shared<ChatMessage>();
  std::string seq;
};

TEST_F(PgScripts, QueriesOnTheReadOnlySession) {
  auto r = run(
      "const rows = query_select(`SELECT g, g * 2 AS twice, NULL AS nothing, 'a|b' AS t FROM generate_series(1, 10) g`);\n"
      "const ro = query_select('SHOW transaction_read_only');\n"
      "return rows.map(x => ({g: x.g, twice: x.twice, nothing: x.nothing, ro: ro[0].transaction_read_only}));");
  ASSERT_FALSE(r->Err) << r->ErrText();
  EXPECT_EQ(r->Queries, 2);
  ASSERT_EQ(r->Rows.size(), 10u);
  EXPECT_EQ(r->Rows[9][1], "20");
  EXPECT_EQ(r->Rows[0][2], std::nullopt);
  EXPECT_EQ(r->Rows[0][3], "on");
}

TEST_F(PgScripts, WritesAreRefused) {
  // Refused by the bridge before it reaches the server.
  auto r = run("return query_select('UPDATE pg_class SET relname = relname WHERE false');");
  ASSERT_TRUE(r->Err);
  EXPECT_NE(r->Err->Message().find("only runs statements that read"), std::string::npos) << r->Err->Message();
  // A read with a side effect is refused by the catalog's read test
  // before the server runs it.
  r = run("query_select('SELECT 1');\nreturn query_select(\"SELECT " + seq + "_bump()\");");
  ASSERT_TRUE(r->Err);
  const auto* se = As<jsrun::ScriptError>(*r->Err);
  ASSERT_TRUE(se);
  EXPECT_EQ(se->Query, 2);
  EXPECT_NE(se->Message.find("not run as a read: it calls " + seq + "_bump, which the database does not show"),
            std::string::npos)
      << se->Message;
  EXPECT_NE(r->ErrText().find("SELECT " + seq + "_bump()"), std::string::npos) << r->ErrText();
}

// A read that runs until it is stopped (a sleep would be no read).
const std::string slowRead =
    "SELECT count(*) FROM generate_series(1, (SELECT 100000)) a, generate_series(1, (SELECT 100000)) b";

TEST_F(PgScripts, CancelledMidQuery) {
  std::optional<Error> got;
  bool ended = false;
  f.app->AI().runAIScript(oc, m, block("query_select('SELECT 1');\nreturn query_select('" + slowRead + "');"),
                     [&](std::optional<Error> e) {
                       got = e;
                       ended = true;
                     });
  auto r = m->Result(2);
  ASSERT_TRUE(f.Until([&] { return r->Current.find("generate_series") != std::string::npos; }));
  // The server runs it: a cancel sent before that would find nothing to stop.
  // Nothing is posted once the read has been sent (its catalog questions
  // come first), so the server is asked again at each short turn of the
  // loop, within a bound.
  auto active = [&] {
    return testutil::One(*oc, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '" +
                                  slowRead + "'") != "0";
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!active() && std::chrono::steady_clock::now() < bound)
    (void)f.win.RunUntil([] { return false; }, std::chrono::milliseconds(20));
  ASSERT_TRUE(active());
  EXPECT_EQ(r->Queries, 2);
  r->cancel();
  ASSERT_TRUE(f.Until([&] { return ended; }));
  ASSERT_TRUE(got);
  EXPECT_TRUE(Is(*got, ErrCanceled)) << got->Message();
  // The session is free again.
  r = run("return query_select('SELECT 42 AS n');");
  ASSERT_FALSE(r->Err) << r->ErrText();
  EXPECT_EQ(r->Rows[0][0], "42");
}

// Close ends a script that is still running.
TEST_F(PgScripts, CloseEndsARunningScript) {
  f.app->AI().runAIScript(oc, m, block("return query_select('" + slowRead + "');"));
  auto r = m->Result(2);
  ASSERT_TRUE(f.Until([&] { return r->Current != ""; }));
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_EQ(f.app->Running(), 0u);
}

}  // namespace
}  // namespace bexlune::app
