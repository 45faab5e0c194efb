// Script runs: the query bridge's checks, the texts about a script's
// outcome, and whole runs on a SQLite file.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/assistant/scriptrun.h"
#include "testing/runners.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

// Covers what is removed from a statement and what gets it refused. A semicolon followed by a
// comment stays, since just the end of the text is trimmed, while a comment alone counts as no
// statement.
TEST(ScriptBridge, Statements) {
  struct Case {
    conn::Engine engine;
    std::string text;
    std::string want;  // the statement run, or the error
    bool ok;
  } cases[] = {
      {conn::EnginePostgres, "  SELECT 1;  \n", "SELECT 1", true},
      {conn::EnginePostgres, "SELECT 1;;\t\n", "SELECT 1", true},
      {conn::EnginePostgres, "SELECT 1; -- done", "SELECT 1; -- done", true},
      {conn::EngineMariaDB, "SHOW TABLES", "SHOW TABLES", true},
      {conn::EnginePostgres, "SELECT 1; SELECT 2", "query_select runs one statement at a time; it was given 2", false},
      {conn::EnginePostgres, "-- only a comment", "query_select was given no statement", false},
      {conn::EnginePostgres, "  ", "query_select was given no statement", false},
      {conn::EngineSQLite, "DELETE FROM t",
       "query_select only runs statements that read (SELECT, WITH, SHOW, EXPLAIN without ANALYZE); a change goes "
       "in a sql block, for the person to review",
       false},
      {conn::EnginePostgres, "EXPLAIN ANALYZE SELECT 1", "", false},
  };
  for (const auto& c : cases) {
    auto got = scriptStatement(c.engine, c.text);
    // Has to stop the test on a mismatch, as the lines below read either the value or the error.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(*got, c.want) << c.text;
    else if (!c.want.empty()) EXPECT_EQ(got.error().Message(), c.want) << c.text;
  }
}

TEST(ScriptBridge, ReadsOnly) {
  auto block = [](std::string lang, std::string info, std::string code) {
    ai::Block b;
    b.Lang = std::move(lang);
    b.Info = std::move(info);
    b.Code = std::move(code);
    return b;
  };
  // The info string makes the difference: "js run" is a script and passes, while plain "js" below
  // is just code to show and is refused although the code is the same.
  EXPECT_TRUE(readsOnly(conn::EnginePostgres, block("js", "js run", "return 1")));
  EXPECT_TRUE(readsOnly(conn::EnginePostgres, block("sql", "sql", "SELECT 1")));
  EXPECT_FALSE(readsOnly(conn::EnginePostgres, block("sql", "sql", "UPDATE t SET a = 1")));
  EXPECT_FALSE(readsOnly(conn::EnginePostgres, block("js", "js", "return 1")));
  EXPECT_FALSE(readsOnly(conn::EnginePostgres, block("python", "python", "print(1)")));
}

TEST(ScriptTexts, Phrases) {
  EXPECT_EQ(queriesPhrase(1), "1 query");
  EXPECT_EQ(queriesPhrase(0), "0 queries");
  EXPECT_EQ(queriesPhrase(1234), "1,234 queries");
  EXPECT_EQ(callsPhrase(2), "2 calls");
  EXPECT_EQ(rowsPhrase(1), "1 row");
  EXPECT_EQ(columnsPhrase(12000), "12,000 columns");
}

// Builds a finished run by hand as query 4 with 3 queries behind it. The rows hold 0 to rows - 1,
// so 300 rows end in 299. The truncated flag is independent of the number of rows.
AIResult output(int rows, bool truncated) {
  AIResult r;
  r.Query = 4;
  r.Script = true;
  r.Queries = 3;
  r.Columns = {driver::Column{.Name = "n"}};
  for (int i = 0; i < rows; ++i) r.Rows.push_back({std::to_string(i)});
  r.Truncated = truncated;
  return r;
}

TEST(ScriptTexts, PartsAndShares) {
  AIResult r = output(300, true);
  EXPECT_EQ(scriptPart(r), "4: 300 rows, 1 column from a script (the first 300)");
  std::string share = scriptShare(r);
  // Start and end together show that the model is given the table from the first kept row to the
  // last.
  EXPECT_TRUE(share.starts_with("Output of script 4 (it ran 3 queries):\n| n |\n| --- |\n| 0 |\n"));
  EXPECT_TRUE(share.ends_with("| 299 |\n"));

  AIResult none = output(0, false);
  // None tells a script that returned nothing from one that returned an empty list of rows.
  none.None = true;
  EXPECT_EQ(scriptPart(none), "4: a script that returned nothing");
  EXPECT_EQ(scriptShare(none), "Script 4 ran (3 queries) and returned nothing.");

  AIResult failed = output(0, false);
  // A plain error, not a ScriptError, so the text ends after the message and gives no advice to
  // correct the script.
  failed.Err = Error("context canceled");
  EXPECT_EQ(scriptPart(failed), "4 failed");
  EXPECT_EQ(scriptShare(failed), "Script 4 failed.\nIt said:\n```\ncontext canceled\n```");
}

TEST(ScriptTexts, Failures) {
  // The first two errors come from a query_select call and quote its trimmed statement; the second
  // has no line, so the text names none. The last two have no call number and are the script's
  // own, where the count of earlier calls appears only if there were some.
  struct Case {
    jsrun::ScriptError err;
    std::string want;
  } cases[] = {
      {{.Message = "relation \"x\" does not exist", .Line = 2, .Query = 1, .SQL = "\n SELECT * FROM x \n", .Queries = 1},
       "Script 7 failed at line 2: the statement of query_select call 1 failed.\n"
       "The statement, as it was sent:\n```sql\nSELECT * FROM x\n```\n"
       "It failed with:\n```\nrelation \"x\" does not exist\n```\n"
       "The rest of the script did not run. Correct this statement (or catch its error in the script) and send the "
       "whole script again."},
      {{.Message = "boom", .Query = 3, .SQL = "SELECT 3", .Queries = 3},
       "Script 7 failed: the statement of query_select call 3 failed (the 2 calls before it ran).\n"
       "The statement, as it was sent:\n```sql\nSELECT 3\n```\n"
       "It failed with:\n```\nboom\n```\n"
       "The rest of the script did not run. Correct this statement (or catch its error in the script) and send the "
       "whole script again."},
      {{.Name = "TypeError", .Message = "x is not a function", .Line = 4, .Queries = 1},
       "Script 7 failed.\nIt said:\n```\nTypeError: x is not a function (line 4)\n```\n"
       "1 call of query_select had run by then. Correct the script and send the whole script again."},
      {{.Name = "SyntaxError", .Message = "unexpected token", .Line = 1},
       "Script 7 failed.\nIt said:\n```\nSyntaxError: unexpected token (line 1)\n```\n"
       "Correct the script and send the whole script again."},
  };
  for (const auto& c : cases) {
    AIResult r;
    r.Query = 7;
    // Wrapped as the engine's errors are, so that scriptFailure has to find the ScriptError inside
    // a general Error.
    r.Err = c.err.AsError();
    EXPECT_EQ(scriptFailure(r), c.want);
  }
}

// Whole runs through the bridge on a SQLite file.
struct SQLiteScripts : ::testing::Test {
  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;
  // Shared by the runs of one test, so a later run replaces the result of the one before under
  // number 1.
  std::shared_ptr<ChatMessage> m = std::make_shared<ChatMessage>();

  void SetUp() override {
    auto c = testutil::Connect(*f.app, testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "s.db")));
    ASSERT_TRUE(c);
    // The table is made through the connection's Work session, because the bridge under test would
    // refuse CREATE and INSERT.
    ASSERT_TRUE(c->Work()->Exec(Context::Background(),
                                {.SQL = "CREATE TABLE t (n INTEGER)", .Source = querylog::Source::Editor}));
    ASSERT_TRUE(c->Work()->Exec(Context::Background(),
                                {.SQL = "INSERT INTO t VALUES (1), (2), (3)", .Source = querylog::Source::Editor}));
    oc = f.app->Open(c);
  }
  // Runs a script block to its end; gives its result.
  std::shared_ptr<AIResult> run(const std::string& code) {
    ai::Block b;
    b.Lang = "js";
    b.Info = "js run";
    b.Code = code;
    b.Query = 1;
    bool ended = false;
    // The callback writes to a local variable, so this function must not return before the run has
    // ended; the wait below sees to that.
    f.app->AI().runAIScript(oc, m, b, [&](std::optional<Error>) { ended = true; });
    EXPECT_TRUE(f.Until([&] { return ended; }));
    return m->Result(1);
  }
};

TEST_F(SQLiteScripts, ReadsThroughTheBridge) {
  // The first statement keeps its semicolon to show that the bridge removes it. Two calls are
  // made, which is the count expected in Queries, and each of the three rows carries the total 3
  // beside its own n.
  auto r = run(
      "const a = query_select('SELECT n FROM t ORDER BY n;');\n"
      "const b = query_select('SELECT count(*) AS c FROM t');\n"
      "return a.map(x => ({n: x.n, c: b[0].c}));");
  ASSERT_FALSE(r->Err) << r->ErrText();
  EXPECT_FALSE(r->Running);
  EXPECT_EQ(r->Queries, 2);
  EXPECT_EQ(r->Current, "");
  ASSERT_EQ(r->Rows.size(), 3u);
  ASSERT_EQ(r->Columns.size(), 2u);
  EXPECT_EQ(r->Rows[2][0], "3");
  EXPECT_EQ(r->Rows[2][1], "3");
}

TEST_F(SQLiteScripts, KeepsThreeHundredRows) {
  // 500 rows are well below the 10,000 one call may read, so the cut to 300 happens to what the
  // script returns and not to what it reads.
  auto r = run(
      "return query_select('WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 500) "
      "SELECT x FROM s');");
  ASSERT_FALSE(r->Err) << r->ErrText();
  EXPECT_EQ(r->Rows.size(), 300u);
  EXPECT_TRUE(r->Truncated);
  EXPECT_EQ(scriptPart(*r), "1: 300 rows, 1 column from a script (the first 300)");
}

TEST_F(SQLiteScripts, RefusedStatementsFailTheCall) {
  auto r = run("query_select('SELECT 1');\nquery_select('DELETE FROM t');\nreturn 1;");
  ASSERT_TRUE(r->Err);
  const auto* se = As<jsrun::ScriptError>(*r->Err);
  ASSERT_TRUE(se) << r->Err->Message();
  EXPECT_EQ(se->Query, 2);
  EXPECT_EQ(r->Queries, 2);
  EXPECT_NE(se->Message.find("query_select only runs statements that read"), std::string::npos) << se->Message;
  EXPECT_TRUE(scriptFailure(*r).starts_with(
      "Script 1 failed at line 2: the statement of query_select call 2 failed (the 1 call before it ran)."))
      << scriptFailure(*r);
  // The script may catch it.
  r = run("try { query_select('SELECT 1; SELECT 2'); } catch (e) { return [{caught: String(e.message)}]; }");
  ASSERT_FALSE(r->Err) << r->ErrText();
  ASSERT_EQ(r->Rows.size(), 1u);
  // The message found in the row is the one scriptStatement gives for two statements, so the
  // script sees its exact reason.
  EXPECT_NE(r->Rows[0][0]->find("it was given 2"), std::string::npos) << *r->Rows[0][0];
}

TEST_F(SQLiteScripts, CancelledMidQuery) {
  // Built here and not through run(), which would wait for the end: this test has to act while the
  // script is still running.
  ai::Block b;
  b.Lang = "js";
  b.Info = "js run";
  // The recursion has no end condition, so the query can't finish by itself before the cancel
  // arrives.
  b.Code = "return query_select('WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s) SELECT count(*) FROM s');";
  b.Query = 1;
  std::optional<Error> got;
  bool ended = false;
  f.app->AI().runAIScript(oc, m, b, [&](std::optional<Error> e) {
    got = e;
    ended = true;
  });
  auto r = m->Result(1);
  ASSERT_TRUE(r && r->Running);
  // A second start while it runs does nothing.
  f.app->AI().runAIScript(oc, m, b, [&](std::optional<Error>) { ADD_FAILURE() << "second run started"; });
  // The same object is still under the number: the refused start neither replaced it nor reset it.
  EXPECT_EQ(m->Result(1), r);
  // Cancelled once the query is under way.
  ASSERT_TRUE(f.Until([&] { return r->Current != ""; }));
  r->cancel();
  ASSERT_TRUE(f.Until([&] { return ended; }));
  ASSERT_TRUE(got);
  // The cancel must come out as such and not as a database error about an interrupted statement.
  EXPECT_TRUE(Is(*got, ErrCanceled)) << got->Message();
  EXPECT_FALSE(r->Running);
  // Emptied at the end although the statement was cut off, so no finished result shows a statement
  // as running.
  EXPECT_EQ(r->Current, "");
}

// Short limits for the scripts below, restored after.
struct ShortLimits {
  // Both members are initialised before the constructor's body runs, so they hold the values from
  // before the change.
  std::chrono::milliseconds cpu = jsrun::DefaultCPU;
  std::int64_t memory = jsrun::DefaultMemory;
  std::chrono::milliseconds shortCPU{500};
  ShortLimits() {
    jsrun::DefaultCPU = shortCPU;
    // 16 << 20 is 16,777,216 bytes, the "16 MB" of the expected message below.
    jsrun::DefaultMemory = std::int64_t{16} << 20;
  }
  // Puts the globals back for the tests that follow in the same process, whatever the test body
  // set them to in between.
  ~ShortLimits() {
    jsrun::DefaultCPU = cpu;
    jsrun::DefaultMemory = memory;
  }
};

// Script blocks of a reply, run as the user's Run does.
struct HostileScripts : SQLiteScripts {
  // As a member of the fixture it shortens the limits before the test body starts and restores
  // them even when an assertion ends the test early.
  ShortLimits limits;
  std::shared_ptr<ChatMessage> reply;
  std::optional<Error> err;
  bool ended = false;

  // Starts the reply's only block, a script of code.
  std::shared_ptr<AIResult> start(const std::string& code) {
    // A new message for each start, so no earlier result stands under number 1.
    reply = std::make_shared<ChatMessage>();
    reply->Role = "assistant";
    reply->Text = "```js run\n" + code + "\n```\n";
    // The reply joins the connection's conversation, as a real one would, before its block is run
    // by number.
    f.app->AI().Assistant(oc).messages.push_back(reply);
    ended = false;
    err.reset();
    // Goes in by the block's number in the reply's text, so finding the block and recognising it
    // as a script are part of what is tested, unlike in run() above.
    f.app->AI().runAIBlock(oc, reply, 1, [this](std::optional<Error> e) {
      err = e;
      ended = true;
    });
    return reply->Result(1);
  }
  // Gives the error's message, or "no error", so a case can be checked with one comparison. It
  // also expects an error to be a ScriptError, so it doesn't suit cancelled runs.
  std::string runToEnd(const std::string& code) {
    auto r = start(code);
    EXPECT_TRUE(r && f.Until([&] { return ended; }));
    // A start that gave no result was already reported by the line above; here it is just kept
    // from being dereferenced.
    if (!r || !r->Err) return "no error";
    EXPECT_NE(As<jsrun::ScriptError>(*r->Err), nullptr) << r->Err->Message();
    return r->Err->Message();
  }
  // The runner the next run takes (started ahead during a first run).
  pid_t nextRunner() {
    // Needed for its side effect: once this run is over, the process waiting for the next one is
    // the single runner left.
    EXPECT_EQ(runToEnd("return 1;"), "no error");
    auto pids = testing::RunnerProcesses();
    EXPECT_EQ(pids.size(), 1u);
    // Callers must check for -1 before they signal: kill() with -1 addresses all processes the
    // user may signal.
    return pids.empty() ? -1 : pids[0];
  }
  // Starts a script that reads once and then loops; true once its read is
  // done.
  bool startLooping() {
    auto r = start("query_select('SELECT 1');\nfor (;;) {}");
    // Waits for the count and for an empty Current, which together mean that the read is over and
    // the script has gone on to its loop. Whatever stops it then hits JavaScript and not a query.
    return r && f.Until([&] { return r->Queries == 1 && r->Current.empty(); });
  }
};

TEST_F(HostileScripts, EndAsScriptErrors) {
  // The 500ms here and the 16 MB below come from ShortLimits and must change together with it.
  const std::string stopped = "the script ran JavaScript for more than 500ms (its queries not counted) and was stopped";
  const std::string oom = "the script ran out of memory (16 MB)";
  // Appending the length makes each string different, so none can be shared. At one byte a
  // character, 168 strings of 100,000 characters are already more than 16 MB.
  const std::string hungry = "const a = [];\nfor (;;) a.push('x'.repeat(100000) + a.length);";
  struct Case {
    std::string first;  // run before, to its end
    std::string code;
    std::string text;
    // Under the short JavaScript-time limit; a script that is to run out of
    // memory runs under the long one, which a busy machine never reaches first.
    bool limited = true;
  } cases[] = {
      {"", "let v = [];\nfor (let i = 0; i < 30000; i++) v = [v];\nreturn JSON.stringify(v);",
       "InternalError: stack overflow (line 3)", false},
      {"", "const a = [];\na.length = 2 ** 32 - 1;\nreturn a.indexOf(5);", stopped},
      {"", "const a = [];\na.length = 2 ** 32 - 1;\nreturn a.includes(5);", stopped},
      {"", "const a = [];\na.length = 2 ** 32 - 1;\na.sort();", stopped},
      {"", "const e = new Error('x');\nObject.defineProperty(e, 'message', {get() { for (;;) {} }});\nthrow e;", stopped},
      {"", "throw {toString() { for (;;) {} }};", stopped},
      {"null.x;", hungry, oom, false},
      {"let b = ;", hungry, oom, false},
      {"return 1;", hungry, oom, false},
      {"", "return (async () => 1)();",
       "the script returned a Promise: query_select is synchronous, so write the script without async and await"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The script run before fails while running, fails to parse or succeeds; after each of them
    // the next script must still meet its memory limit in the same way.
    if (!c.first.empty()) runToEnd(c.first);
    // Set anew for each case, as the value stays from one to the next: the short limit where the
    // time is to run out, the saved one where something else must stop the script first.
    jsrun::DefaultCPU = c.limited ? limits.shortCPU : limits.cpu;
    EXPECT_EQ(runToEnd(c.code), c.text);
  }
}

TEST_F(HostileScripts, ARunnerKilledIsTheScriptsError) {
  // Taken before the looping script starts, as that script will run in this very process.
  pid_t runner = nextRunner();
  ASSERT_GT(runner, 0);
  ASSERT_TRUE(startLooping());
  // Sent from outside, as the system might do when memory is short. The run has to notice the
  // death by itself, because nothing was cancelled.
  ASSERT_EQ(::kill(runner, SIGKILL), 0);
  ASSERT_TRUE(f.Until([&] { return ended; }));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "the script engine failed: its process was killed by signal 9 (Killed)");
  // The read finished before the kill still counts.
  EXPECT_EQ(reply->Result(1)->Queries, 1);
  // The dead process must also have been waited for, or it would remain as a zombie.
  EXPECT_TRUE(testing::Reaped(runner));
}

TEST_F(HostileScripts, ACancelLeavesNoRunner) {
  pid_t runner = nextRunner();
  ASSERT_GT(runner, 0);
  ASSERT_TRUE(startLooping());
  // Cancels by message and block number, and not through the result's own cancel as the test on a
  // running query does.
  f.app->AI().CancelAIBlock(*reply, 1);
  ASSERT_TRUE(f.Until([&] { return ended; }));
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(*err, ErrCanceled)) << err->Message();
  // A cancel is not the script's fault, so it must not be a ScriptError; otherwise scriptFailure
  // would tell the model to correct the script.
  EXPECT_EQ(As<jsrun::ScriptError>(*err), nullptr);
  EXPECT_FALSE(reply->Result(1)->Running);
  // The run's runner is gone; only the one started ahead for the next run
  // is left.
  EXPECT_TRUE(testing::Reaped(runner));
  auto left = testing::RunnerProcesses();
  EXPECT_EQ(left.size(), 1u);
  // A count of one could also be the old runner still alive, so its process id is ruled out as
  // well.
  EXPECT_THAT(left, ::testing::Not(::testing::Contains(runner)));
}

}  // namespace
}  // namespace bexlune::app
