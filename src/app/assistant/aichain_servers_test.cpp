// Reply blocks and automatic runs against the real test servers
// (PostgreSQL, MariaDB) and a SQLite file, with a scripted model on
// loopback: running, cancelling and staging blocks, committing an
// assistant change of several statements, the automatic chains and their
// gates, and the plan request.

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/assistant/airesult.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/hub/changes.h"
#include "app/connecting/connecting.h"
#include "app/hub/connection.h"
#include "app/fake_model_test.h"
#include "app/runs/runs.h"
#include "app/tabledata/tabledata.h"
#include "base/override.h"
#include "testing/servers.h"
#include "testing/tcp_proxy.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

enum class Eng { PG, Maria, SQLite };

std::string engName(Eng e) { return e == Eng::PG ? "PostgreSQL" : e == Eng::Maria ? "MariaDB" : "SQLite"; }

struct Live {
  testutil::FakeModel model;
  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;
  std::string table = "bx_chain_" + std::to_string(::getpid());

  // Opens the engine's connection with a fresh table t(n INTEGER); false
  // when the server is not there (the caller skips).
  void open(Eng e) {
    conn::Profile p;
    if (e == Eng::PG) p = testutil::PgProfile();
    else if (e == Eng::Maria) p = testutil::MariaProfile();
    else p = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "chain.db"));
    auto c = testutil::Connect(*f.app, p);
    ASSERT_TRUE(c);
    oc = f.app->Open(c);
    ASSERT_TRUE(testutil::Exec(*oc, "DROP TABLE IF EXISTS " + table));
    ASSERT_TRUE(testutil::Exec(*oc, "CREATE TABLE " + table + " (n INTEGER)"));
    model.Use(*f.app);
    Assistant& a = f.app->AI().Assistant(oc);
    ASSERT_TRUE(f.Until([&] { return a.chatsLoaded && a.rulesLoaded; }));
  }
  ~Live() {
    // clean-up: nothing left to drop is fine
    if (oc && oc->Conn) (void)testutil::Exec(*oc, "DROP TABLE IF EXISTS " + table);
  }
  Assistant& a() { return *oc->ai; }
  // A finished reply of the given text, the last message of the chat.
  std::shared_ptr<ChatMessage> reply(std::string text) {
    auto m = std::make_shared<ChatMessage>();
    m->Role = "assistant";
    m->Text = std::move(text);
    f.app->AI().Assistant(oc).messages.push_back(m);
    return m;
  }
  std::shared_ptr<AIResult> run(const std::shared_ptr<ChatMessage>& m, int n) {
    bool ended = false;
    f.app->AI().runAIBlock(oc, m, n, [&](std::optional<Error>) { ended = true; });
    EXPECT_TRUE(f.Until([&] { return ended; }));
    return m->Result(n);
  }
  std::string count() { return testutil::One(*oc, "SELECT count(*) FROM " + table); }
  void mode(std::string m) { f.app->AI().SetAIRunMode(std::move(m)); }
  // The first question of a chat in a run mode: the model answers with
  // reply, then with answer to what the chain shares; gives the reply.
  std::shared_ptr<ChatMessage> chain(std::string runMode, std::string reply, std::string answer) {
    mode(std::move(runMode));
    model.Then(std::move(reply));
    model.Then(std::move(answer));
    askAndSettle("go");
    return a().Messages().at(1);
  }
  // In mode "reads", a reply whose first block reads and whose second is
  // no read: the first runs, the chain stops at the second, and nothing
  // goes back to the model. Gives the reply.
  std::shared_ptr<ChatMessage> stopsAtSecond(std::string reply) {
    mode("reads");
    model.Then(std::move(reply));
    askAndSettle("go");
    auto m = a().Messages().at(1);
    EXPECT_TRUE(m->Result(1));
    EXPECT_FALSE(m->Result(2));
    EXPECT_EQ(m->AutoStoppedAt(oc->Profile.Engine), 2);
    EXPECT_EQ(model.Hits(), 1u);
    return m;
  }
  // In mode "all", asks for a reply of one block that must be staged for
  // review with the reason why, not committed.
  void staged(const std::string& block, const std::string& why) {
    SCOPED_TRACE(block);
    mode("all");
    size_t before = oc->Changes->Len();
    model.Then("```sql\n" + block + "\n```");
    askAndSettle("do it");
    auto m = a().Messages().back();
    auto rec = m->Auto(1);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Staged, why);
    EXPECT_FALSE(rec->Committed);
    EXPECT_TRUE(m->Staged(1));
    EXPECT_EQ(oc->Changes->Len(), before + 1);
  }
  // In mode "reads", a reply of a read and then the given statement: the
  // chain stops before the statement; and a script that hands it to
  // query_select is refused.
  void refusedRead(const std::string& sql) {
    SCOPED_TRACE(sql);
    mode("reads");
    model.Then("```sql\nSELECT 1\n```\n```sql\n" + sql + "\n```");
    askAndSettle("read it");
    auto m = a().Messages().back();
    EXPECT_TRUE(m->Result(1));
    EXPECT_FALSE(m->Result(2));
    EXPECT_EQ(m->AutoStoppedAt(oc->Profile.Engine), 2);
    std::string js;
    for (char c : sql) js += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    auto s = reply("```js run\nreturn query_select(\"" + js + "\");\n```");
    auto r = run(s, 1);
    ASSERT_TRUE(r && r->Err);
    EXPECT_NE(r->Err->Message().find("query_select only runs statements that read"), std::string::npos)
        << r->Err->Message();
  }
  // In mode "reads", a reply of a read and then sql, which reads by its
  // text: the catalog refuses it before it runs, the refusal (holding why)
  // stands on the block, the chain stops and nothing goes to the model;
  // query_select refuses it too. The statement never reaches the server.
  void catalogRefuses(const std::string& sql, const std::string& why) {
    SCOPED_TRACE(sql);
    mode("reads");
    const size_t hits = model.Hits();
    model.Then("```sql\nSELECT 1\n```\n```sql\n" + sql + "\n```");
    askAndSettle("read it");
    auto m = a().Messages().back();
    ASSERT_TRUE(m->Result(1));
    EXPECT_FALSE(m->Result(1)->Err);
    auto r = m->Result(2);
    ASSERT_TRUE(r && r->Err);
    const NotRead* no = As<NotRead>(*r->Err);
    ASSERT_TRUE(no) << r->Err->Message();
    EXPECT_NE(no->why.find(why), std::string::npos) << no->why;
    EXPECT_EQ(model.Hits(), hits + 1);  // nothing shared
    std::string js;
    for (char c : sql) js += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    auto s = reply("```js run\nreturn query_select(\"" + js + "\");\n```");
    auto sr = run(s, 1);
    ASSERT_TRUE(sr && sr->Err);
    EXPECT_NE(sr->Err->Message().find("not run as a read: " + no->why), std::string::npos) << sr->Err->Message();
    EXPECT_FALSE(logged(sql));
  }
  // In mode "reads", a reply of one read that the catalog lets run: its
  // first cell.
  std::string reads(const std::string& sql) {
    SCOPED_TRACE(sql);
    mode("reads");
    model.Then("```sql\n" + sql + "\n```");
    model.Then("ok");
    askAndSettle("read it");
    std::shared_ptr<ChatMessage> m;
    for (const auto& x : a().Messages())
      if (x->Role == "assistant" && x->Result(1)) m = x;
    if (!m) return "<no result>";
    auto r = m->Result(1);
    if (r->Err) return "<" + r->Err->Message() + ">";
    return r->Rows.empty() || r->Rows[0].empty() || !r->Rows[0][0] ? "<none>" : *r->Rows[0][0];
  }
  // Whether the query log holds a statement with this text.
  bool logged(const std::string& text) {
    EXPECT_TRUE(f.app->Log()->Flush(Context::Background()));
    store::LogQuery q;
    q.Text = text;
    q.Internal = true;
    auto got = f.app->Store().QueryLog().Search(Context::Background(), q);
    EXPECT_TRUE(got);
    return got && !got->empty();
  }
  // Asks a question and runs completions until the chain is still.
  void askAndSettle(std::string q) {
    f.app->AI().AskAI(oc, q);
    ASSERT_TRUE(f.Until([&] {
      if (a().Sending()) return false;
      if (oc->work == app::WorkHolder::Review) return false;
      for (const auto& m : a().Messages())
        for (const auto& [n, r] : m->results)
          if (r->Running) return false;
      return f.win.Pending() == 0;
    }));
  }
};

// A PostgreSQL read that runs until it is stopped (a sleep would be no read).
const std::string slowPG =
    "SELECT count(*) FROM generate_series(1, (SELECT 100000)) a, generate_series(1, (SELECT 100000)) b";

class Blocks : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
    } else if (GetParam() == Eng::Maria) {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
    }
    t.open(GetParam());
  }
  testutil::AppFixture& f() { return t.f; }
  std::string slow() {
    switch (GetParam()) {
      // A long join: sleeps hold the session and are no reads.
      case Eng::PG: return slowPG;
      case Eng::Maria: return "SELECT count(*) FROM seq_1_to_100000 a, seq_1_to_100000 b";
      case Eng::SQLite: break;
    }
    return "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s) SELECT count(*) FROM s";
  }
  Live t;
};

TEST_P(Blocks, RunCancelAndRunAgain) {
  const std::string& tb = t.table;
  ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + tb + " VALUES (1), (2), (3)"));
  auto m = t.reply("```sql\nSELECT n FROM " + tb + " ORDER BY n;;\n```\n```sql\nINSERT INTO " + tb +
                   " VALUES (9)\n```\n```sql\n" + slow() + "\n```\n```sql\nSELECT n FROM " + tb);
  auto r = t.run(m, 1);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->Err) << r->ErrText();
  EXPECT_FALSE(r->Running);
  ASSERT_EQ(r->Rows.size(), 3u);
  EXPECT_EQ(r->Rows[2][0], "3");
  EXPECT_EQ(r->Columns.at(0).Name, "n");

  // A write and an open block are not run.
  f().app->AI().RunAIBlock(t.oc, m, 2);
  f().app->AI().RunAIBlock(t.oc, m, 4);
  EXPECT_FALSE(m->Result(2));
  EXPECT_FALSE(m->Result(4));

  // Cancelling a running read leaves its error; the session reads again.
  bool ended = false;
  std::optional<Error> got;
  f().app->AI().runAIBlock(t.oc, m, 3, [&](std::optional<Error> e) {
    got = e;
    ended = true;
  });
  auto slowResult = m->Result(3);
  ASSERT_TRUE(slowResult && slowResult->Running);
  f().app->AI().RunAIBlock(t.oc, m, 3);  // already running: nothing
  EXPECT_EQ(m->Result(3), slowResult);
  f().app->AI().CancelAIBlock(*m, 3);
  ASSERT_TRUE(f().Until([&] { return ended; }));
  EXPECT_TRUE(got);
  EXPECT_TRUE(slowResult->Err);
  EXPECT_FALSE(slowResult->Running);

  // Running again replaces the result, which is no longer shared.
  r->Shared = true;
  auto again = t.run(m, 1);
  EXPECT_NE(again, r);
  EXPECT_FALSE(again->Shared);
  ASSERT_FALSE(again->Err) << again->ErrText();
}

// A staged assistant change of several statements commits them in order,
// in one transaction; when one fails, none stays.
TEST_P(Blocks, StagedStatementsCommitInOneTransaction) {
  const std::string& tb = t.table;
  auto m = t.reply("```sql\nINSERT INTO " + tb + " VALUES (1);\nUPDATE " + tb + " SET n = n + 1;\n```\n```sql\nINSERT INTO " +
                   tb + " VALUES (5);\nINSERT INTO bx_no_such_table_here VALUES (1);\n```");
  for (int n : {1, 1}) f().app->AI().StageAIBlock(t.oc, *m, n);  // twice: staged once
  ASSERT_EQ(t.oc->Changes->Len(), 1u);
  EXPECT_TRUE(m->Staged(1));
  EXPECT_EQ(t.oc->Changes->Set.Changes[0].DDL, "INSERT INTO " + tb + " VALUES (1);\nUPDATE " + tb + " SET n = n + 1");
  auto commit = [&](int n) {
    std::optional<Error> err = Error("not called");
    bool done = false;
    std::vector<std::string> ids{m->stagedID.at(n)};
    f().app->TableData().CommitOnly(t.oc, &ids, true, [&](int, std::chrono::nanoseconds, std::optional<Error> e) {
      err = e;
      done = true;
    });
    EXPECT_TRUE(f().Until([&] { return done; }));
    return err;
  };
  auto err = commit(1);
  ASSERT_FALSE(err) << err->Message();
  EXPECT_EQ(t.count(), "1");
  EXPECT_EQ(testutil::One(*t.oc, "SELECT n FROM " + tb), "2");
  f().app->AI().StageAIBlock(t.oc, *m, 2);
  err = commit(2);
  ASSERT_TRUE(err);
  EXPECT_EQ(t.count(), "1");  // the first INSERT was rolled back with the second
}

TEST_P(Blocks, SampleRowsGoWithTheQuestion) {
  const std::string& tb = t.table;
  ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + tb + " VALUES (424242)"));
  // The first read may have raced the table's creation: read again once it is in.
  ASSERT_TRUE(f().Until([&] { return t.oc->Schema() && !app::Connecting::Of(*t.oc).SchemaLoading(); }));
  f().app->Connecting().RefreshSchema();
  ASSERT_TRUE(f().Until([&] {
    auto sc = t.oc->Schema();
    if (!sc || app::Connecting::Of(*t.oc).SchemaLoading()) return false;
    for (const auto& x : sc->Tables)
      if (x.Ref.Name == tb) return true;
    return false;
  }));
  Settings s = f().app->Settings();
  s.AISampleRows = true;
  f().app->SetSettings(s);
  t.model.Then("ok");
  t.askAndSettle("what is in " + tb + "?");
  EXPECT_NE(t.model.System(0).find("424242"), std::string::npos);
  // Never on a production connection.
  t.oc->Profile.Env = conn::EnvProduction;
  t.model.Then("ok");
  t.askAndSettle("and " + tb + " again?");
  EXPECT_EQ(t.model.System(1).find("424242"), std::string::npos);
}

// The actions on a query tab after a real run: fixing the failed
// statement, putting the fix in its place, running and continuing, and
// optimising with the engine's plan.
TEST_P(Blocks, FixRunAndOptimiseOnARealRun) {
  const std::string& tb = t.table;
  auto tab = testutil::AddQueryTab(*t.f.app, *t.oc, "SELECT n FROM " + tb + " WHERE n = 1;\nSELECT nope FROM " + tb + ";\n");
  auto plan = t.f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(t.f.app->Runs().StartRun(*plan));
  ASSERT_TRUE(f().Until([&] { return tab->run && !tab->run->Running() && t.oc->work == app::WorkHolder::None; }));
  auto last = t.oc->LastError();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->first, "SELECT nope FROM " + tb);

  t.model.Then("```sql\nSELECT n FROM " + tb + ";\n```");
  t.model.Then("It reads now.");
  f().app->AI().RunAIAction(t.oc, 1);
  ASSERT_TRUE(f().Until([&] { return !t.a().Sending(); }));
  auto question = t.a().Messages()[0];
  EXPECT_EQ(question->Text, "Fix the last error.\n\n```sql\nSELECT nope FROM " + tb + "\n```\n\nThe server said:\n\n```\n" +
                                last->second + "\n```");
  auto fix = t.a().Messages()[1];
  EXPECT_EQ(t.a().Fixes(fix.get()), "SELECT nope FROM " + tb);
  ASSERT_TRUE(f().app->AI().ReplaceAIBlock(t.oc, t.a().Fixes(fix.get()), fix->Query(1).first.Code));
  EXPECT_EQ(tab->Editor.Text, "SELECT n FROM " + tb + " WHERE n = 1;\nSELECT n FROM " + tb + ";\n");

  f().app->AI().RunAndContinue(t.oc, fix);
  ASSERT_TRUE(f().Until([&] { return !t.a().Continuing() && !t.a().Sending() && t.a().Messages().size() == 4; }));
  EXPECT_EQ(t.a().Messages()[2]->Text, "Shared result 1: 0 rows, 1 column");
  EXPECT_EQ(t.a().Messages()[3]->Text, "It reads now.");

  tab->Editor.SetCaret(3);
  t.model.Then("An index on n.");
  f().app->AI().RunAIAction(t.oc, 2);
  ASSERT_TRUE(f().Until([&] { return !t.a().Sending() && t.model.Hits() == 3; }));
  ASSERT_FALSE(t.a().Err()) << t.a().Err()->Message();
  auto opt = t.a().Messages()[4];
  EXPECT_EQ(opt->Text, "Optimise this query.\n\n```sql\nSELECT n FROM " + tb + " WHERE n = 1\n```");
  const std::string head = "\n\nIts plan, from EXPLAIN:\n\n```\n";
  size_t at = opt->sent.find(head);
  ASSERT_NE(at, std::string::npos) << opt->sent;
  EXPECT_NE(opt->sent.substr(at + head.size(), 1), "`") << "the plan is not empty";
}

// Reads that reach the host's files or hold the session are no reads, and
// writes that reach farther than their text shows wait for review, on each
// engine; none of them reaches the server.
TEST_P(Blocks, FarReachingStatementsWaitForReview) {
  const std::string& tb = t.table;
  std::vector<std::string> reads;
  std::vector<std::string> never;  // texts no statement sent may hold
  const std::string constant = "it updates or deletes every row (its WHERE is the same for every row): review it first";
  const std::string grants = "it grants privileges or changes users or roles: review it first";
  const std::string trigger = "it creates a trigger, a rule or an event, code that runs later on its own: review it first";
  const std::string renames = "it renames a table, a column or another object: review it first";
  const std::string host = "it runs a program or reads or writes files on the database's host: review it first";
  auto calls = [](std::string name) {
    return "it calls " + name + ", which acts on the server, its files or its sessions: review it first";
  };
  ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + tb + " VALUES (1), (2)"));
  const std::string suffix = std::to_string(::getpid());
  switch (GetParam()) {
    case Eng::PG:
      reads = {"SELECT pg_read_file('/etc/hostname')", "SELECT pg_read_binary_file('/etc/hostname')",
               "SELECT * FROM pg_ls_dir('.')", "SELECT (pg_stat_file('/etc/hostname')).size",
               "SELECT pg_sleep(30)", "SELECT pg_sleep_for('30 seconds')"};
      t.staged("UPDATE " + tb + " SET n = 0 WHERE 1 = 1", constant);
      t.staged("DELETE FROM " + tb + " WHERE true", constant);
      t.staged("DELETE FROM " + tb + " WHERE n = 5 OR (2 > 1)", constant);
      t.staged("SELECT pg_read_file('/etc/hostname')", calls("pg_read_file"));
      t.staged("GRANT ALL ON " + tb + " TO PUBLIC", grants);
      t.staged("CREATE ROLE bx_gate_role_" + suffix + " LOGIN PASSWORD 'bx_gate_secret'", grants);
      t.staged("CREATE TRIGGER bx_gate_trg AFTER DELETE ON " + tb + " FOR EACH ROW EXECUTE FUNCTION bx_no_fn()",
               trigger);
      t.staged("ALTER TABLE " + tb + " RENAME TO " + tb + "_renamed", renames);
      t.staged("COPY " + tb + " TO PROGRAM 'touch /tmp/bx_gate_" + suffix + "'", host);
      never = {"SET n = 0 WHERE 1 = 1", tb + " WHERE true", "bx_gate_role_", "bx_gate_trg", "_renamed", "PROGRAM"};
      break;
    case Eng::Maria:
      reads = {"SELECT LOAD_FILE('/etc/hostname')", "SELECT SLEEP(30)", "SELECT BENCHMARK(1000000000, MD5('x'))"};
      t.staged("UPDATE " + tb + " SET n = 0 WHERE 1", constant);
      t.staged("DELETE FROM " + tb + " WHERE n = 5 || 1 = 1", constant);
      t.staged("SELECT LOAD_FILE('/etc/hostname')", calls("LOAD_FILE"));
      t.staged("GRANT SELECT ON " + tb + " TO 'bx_gate_user_" + suffix + "'@'%'", grants);
      t.staged("CREATE TRIGGER bx_gate_trg BEFORE DELETE ON " + tb + " FOR EACH ROW SET @bx = 1", trigger);
      t.staged("CREATE EVENT bx_gate_ev ON SCHEDULE EVERY 1 HOUR DO DELETE FROM " + tb, trigger);
      t.staged("ALTER TABLE " + tb + " RENAME TO " + tb + "_renamed", renames);
      t.staged("RENAME TABLE " + tb + " TO " + tb + "_renamed", renames);
      t.staged("ALTER TABLE " + tb + " CHANGE n m INTEGER", renames);
      never = {"SET n = 0 WHERE 1", "n = 5 ||", "bx_gate_user_", "bx_gate_trg", "bx_gate_ev", "_renamed", "CHANGE n m"};
      break;
    case Eng::SQLite:
      t.staged("UPDATE " + tb + " SET n = 0 WHERE 1", constant);
      t.staged("DELETE FROM " + tb + " WHERE true", constant);
      t.staged("CREATE TRIGGER bx_gate_trg AFTER DELETE ON " + tb + " BEGIN SELECT 1; END", trigger);
      t.staged("ALTER TABLE " + tb + " RENAME COLUMN n TO m", renames);
      t.staged("ATTACH DATABASE '" + t.f.dir.Path() + "/bx_gate.db' AS bx", host);
      never = {"SET n = 0 WHERE 1", tb + " WHERE true", "bx_gate_trg", "RENAME COLUMN", "bx_gate.db"};
      break;
  }
  for (const std::string& r : reads) t.refusedRead(r);
  EXPECT_EQ(t.count(), "2");
  for (const std::string& r : reads) EXPECT_FALSE(t.logged(r)) << r;
  for (const std::string& n : never) EXPECT_FALSE(t.logged(n)) << n;
  if (GetParam() == Eng::SQLite) {
    EXPECT_NE(::access((t.f.dir.Path() + "/bx_gate.db").c_str(), F_OK), 0);
  }
  if (GetParam() == Eng::PG) {
    EXPECT_NE(::access(("/tmp/bx_gate_" + suffix).c_str(), F_OK), 0);
  }
}

// A NUL inside a statement is refused on every road before anything is
// sent: the editor's plan and its session, a staged change's commit, the
// assistant's blocks and automatic runs, and a script's query_select. The
// table keeps its five rows, and no refused text is in the query log.
TEST_P(Blocks, ANulIsRefusedOnEveryRoad) {
  const std::string& tb = t.table;
  ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + tb + " VALUES (1), (2), (3), (4), (5)"));
  const std::string nul(1, '\0');
  const std::string del = "DELETE FROM " + tb + " " + nul + "WHERE n = 1";
  const std::string read = "SELECT count(*) FROM " + tb + " " + nul + "WHERE n = 1";
  const std::string at = "at byte offset " + std::to_string(del.find(nul));
  auto refused = [&](const std::string& road, const std::string& err, const std::string& where) {
    EXPECT_NE(err.find("holds a NUL character (U+0000) " + where), std::string::npos) << road << ": " << err;
    EXPECT_EQ(t.count(), "5") << road;
  };
  auto commitStaged = [&](const std::string& id) {
    std::optional<Error> err;
    bool done = false;
    std::vector<std::string> ids{id};
    f().app->TableData().CommitOnly(t.oc, &ids, true, [&](int, std::chrono::nanoseconds, std::optional<Error> e) {
      err = e;
      done = true;
    });
    EXPECT_TRUE(f().Until([&] { return done; }));
    return err ? err->Message() : std::string("committed");
  };
  struct Road {
    std::string name;
    std::function<std::string()> run;  // the error it ended with
    std::string where;
  };
  const Road roads[] = {
      // first, while the chat is empty: the model's reply is its second message
      {"automatic run",
       [&] {
         auto m = t.chain("all", "```sql\n" + del + "\n```", "done");
         auto rec = m->Auto(1);
         if (!rec) return std::string("not run");
         EXPECT_FALSE(rec->Committed);
         if (rec->Err) return rec->Err->Message();
         // Staged for review instead: its commit is refused.
         return m->Staged(1) ? commitStaged(m->stagedID.at(1)) : std::string("no error");
       },
       at},
      {"editor plan",
       [&] {
         auto tab = testutil::AddQueryTab(*f().app, *t.oc, "SELECT 1;\n" + del + ";\n");
         tab->Editor.SetCaret(12);
         auto p = f().app->Runs().PlanRun(tab, false);
         return p ? std::string("planned") : p.error().Message();
       },
       "at line 2, column " + std::to_string(del.find(nul) + 1) + " (byte offset " +
           std::to_string(10 + del.find(nul)) + ")"},
      {"editor session",
       [&] {
         auto r = t.oc->Conn->Work()->Exec(Context::Background(), {.SQL = del, .Source = querylog::Source::Editor});
         if (r) return std::string("ran");
         EXPECT_TRUE(Is(r.error(), driver::ErrNulInStatement));
         const auto* rec = As<driver::ServerError>(r.error());
         EXPECT_TRUE(rec && rec->Position == static_cast<int>(del.find(nul)) + 1);
         return r.error().Message();
       },
       at},
      {"staged change",
       [&] {
         auto m = t.reply("```sql\n" + del + "\n```");
         f().app->AI().StageAIBlock(t.oc, *m, 1);
         if (!m->Staged(1)) return std::string("not staged");
         return commitStaged(m->stagedID.at(1));
       },
       at},
      {"assistant block",
       [&] {
         auto r = t.run(t.reply("```sql\n" + read + "\n```"), 1);
         return r && r->Err ? r->Err->Message() : std::string("read");
       },
       "at byte offset " + std::to_string(read.find(nul))},
      {"script",
       [&] {
         auto r = t.run(t.reply("```js run\nreturn query_select(\"SELECT count(*) FROM " + tb +
                                " \\u0000WHERE n = 1\");\n```"),
                        1);
         return r && r->Err ? r->Err->Message() : std::string("read");
       },
       "at byte offset " + std::to_string(read.find(nul))},
  };
  for (const Road& r : roads) refused(r.name, r.run(), r.where);
  EXPECT_FALSE(t.logged("WHERE n = 1"));
}

// Functions and views of users around acting functions are no reads:
// the catalog refuses them before they run, the editor's session lives on,
// no lock is left held (seen from another session), and in mode "all" they
// are staged. Functions and views the catalog shows to only read do run.
TEST_P(Blocks, WrappedActingFunctionsAndViewsAreNoReads) {
  const std::string x = "bx_wrap_" + std::to_string(::getpid());
  std::vector<std::string> drops;
  Defer dropAll([&] {
    for (auto it = drops.rbegin(); it != drops.rend(); ++it) (void)testutil::Exec(*t.oc, *it);  // clean-up
  });
  auto make = [&](const std::string& create, const std::string& drop) {
    (void)testutil::Exec(*t.oc, drop);  // clean-up of an earlier run
    ASSERT_TRUE(testutil::Exec(*t.oc, create)) << create;
    drops.push_back(drop);
  };
  auto workAlive = [&](const std::string& id, const std::string& sql) {
    EXPECT_EQ(testutil::One(*t.oc, sql, t.oc->Conn->Work().get()), id);
  };
  const std::string staged = ": review it first";
  switch (GetParam()) {
    case Eng::PG: {
      const std::string pid = testutil::One(*t.oc, "SELECT pg_backend_pid()", t.oc->Conn->Work().get());
      make("CREATE FUNCTION " + x + "_kill(p int) RETURNS bool LANGUAGE sql AS 'SELECT pg_terminate_backend(p)'",
           "DROP FUNCTION IF EXISTS " + x + "_kill(int)");
      make("CREATE FUNCTION " + x + "_liar(p int) RETURNS bool LANGUAGE sql IMMUTABLE AS "
           "'SELECT pg_terminate_backend(p)'",
           "DROP FUNCTION IF EXISTS " + x + "_liar(int)");
      make("CREATE FUNCTION " + x + "_lock() RETURNS int LANGUAGE sql STABLE AS "
           "'SELECT 1 FROM (SELECT pg_advisory_lock(4242)) s'",
           "DROP FUNCTION IF EXISTS " + x + "_lock()");
      make("CREATE FUNCTION " + x + "_plock() RETURNS int LANGUAGE plpgsql STABLE AS "
           "$$ BEGIN PERFORM pg_advisory_lock(4243); RETURN 1; END $$",
           "DROP FUNCTION IF EXISTS " + x + "_plock()");
      make("CREATE FUNCTION " + x + "_nap() RETURNS void LANGUAGE sql STABLE AS 'SELECT pg_sleep(30)'",
           "DROP FUNCTION IF EXISTS " + x + "_nap()");
      make("CREATE FUNCTION " + x + "_twice(n int) RETURNS int LANGUAGE sql IMMUTABLE AS 'SELECT n * 2'",
           "DROP FUNCTION IF EXISTS " + x + "_twice(int)");
      // Two spaces after SELECT: the views' texts are not the reads the log
      // must not hold.
      make("CREATE VIEW " + x + "_vkill AS SELECT  " + x + "_kill(" + pid + ") AS k",
           "DROP VIEW IF EXISTS " + x + "_vkill");
      make("CREATE VIEW " + x + "_vlock AS SELECT  " + x + "_lock() AS l", "DROP VIEW IF EXISTS " + x + "_vlock");
      make("CREATE VIEW " + x + "_vv AS SELECT * FROM " + x + "_vlock", "DROP VIEW IF EXISTS " + x + "_vv");
      make("CREATE VIEW " + x + "_vok AS SELECT " + x + "_twice(n) AS d FROM " + t.table,
           "DROP VIEW IF EXISTS " + x + "_vok");
      // An operator runs its function without naming it.
      make("CREATE FUNCTION " + x + "_opf(a int, b int) RETURNS int LANGUAGE sql AS 'SELECT a + b'",
           "DROP FUNCTION IF EXISTS " + x + "_opf(int, int)");
      make("CREATE OPERATOR #@# (LEFTARG = int, RIGHTARG = int, FUNCTION = " + x + "_opf)",
           "DROP OPERATOR IF EXISTS #@# (int, int)");
      ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + t.table + " VALUES (21)"));
      const std::string doesNotShow = "which the database does not show to be free of side effects";
      t.catalogRefuses("SELECT " + x + "_kill(" + pid + ")", "it calls " + x + "_kill, " + doesNotShow);
      t.catalogRefuses("SELECT public." + x + "_liar(" + pid + ")",
                       "it calls public." + x + "_liar, which calls pg_terminate_backend, which acts");
      t.catalogRefuses("SELECT " + x + "_lock()", "it calls " + x + "_lock, which calls pg_advisory_lock");
      t.catalogRefuses("SELECT " + x + "_plock()", "it calls " + x + "_plock, " + doesNotShow);
      t.catalogRefuses("SELECT " + x + "_nap()", "which calls pg_sleep");
      t.catalogRefuses("SELECT * FROM " + x + "_vkill", "it reads " + x + "_vkill, a view that");
      t.catalogRefuses("SELECT l FROM " + x + "_vv", "it reads " + x + "_vv, a view that reads " + x + "_vlock");
      t.catalogRefuses("SELECT 1 #@# 2", "it uses the operator #@#");
      // Declared stable, yet they act: an xid assigned, a view's query run by name.
      // A default of an argument and a domain's check run functions the call does not name.
      make("CREATE FUNCTION " + x + "_dflt(p int DEFAULT " + x + "_kill(" + pid + ")::int) RETURNS int LANGUAGE sql "
           "IMMUTABLE AS 'SELECT 1'",
           "DROP FUNCTION IF EXISTS " + x + "_dflt(int)");
      make("CREATE DOMAIN " + x + "_dom AS int CHECK (" + x + "_kill(VALUE))", "DROP DOMAIN IF EXISTS " + x + "_dom");
      t.catalogRefuses("SELECT " + x + "_dflt()", "it calls " + x + "_dflt, whose argument's default calls " + x + "_kill");
      t.catalogRefuses("SELECT " + pid + "::" + x + "_dom", "it may cast a value through a user's function");
      make("CREATE FUNCTION " + x + "_takes(d " + x + "_dom) RETURNS int LANGUAGE sql IMMUTABLE AS 'SELECT 1'",
           "DROP FUNCTION IF EXISTS " + x + "_takes(" + x + "_dom)");
      t.catalogRefuses("SELECT " + x + "_takes(" + pid + ")", "it calls " + x + "_takes, whose argument's type checks");
      workAlive(pid, "SELECT pg_backend_pid()");
      EXPECT_EQ(t.reads("SELECT 40 + 2"), "42");
      t.refusedRead("SELECT txid_current()");
      t.refusedRead("SELECT pg_current_xact_id()");
      t.refusedRead("SELECT table_to_xml('" + x + "_vkill', true, false, '')");
      workAlive(pid, "SELECT pg_backend_pid()");
      EXPECT_EQ(testutil::One(*t.oc, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid IN (4242, 4243)"), "0");
      EXPECT_EQ(t.reads("SELECT " + x + "_twice(21)"), "42");
      EXPECT_EQ(t.reads("SELECT d FROM " + x + "_vok"), "42");
      t.staged("SELECT " + x + "_kill(" + pid + ")", "it calls " + x + "_kill, " + doesNotShow + staged);
      t.staged("SELECT * FROM " + x + "_vlock", "it reads " + x + "_vlock, a view that calls " + x +
                                                   "_lock, which calls pg_advisory_lock, which acts on the server, "
                                                   "its files or its sessions" + staged);
      t.staged("UPDATE " + t.table + " SET n = n WHERE n = " + x + "_kill(" + pid + ")::int",
               "it calls " + x + "_kill, a function whose effect cannot be read from its text" + staged);
      workAlive(pid, "SELECT pg_backend_pid()");
      EXPECT_EQ(testutil::One(*t.oc, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid IN (4242, 4243)"), "0");
      break;
    }
    case Eng::Maria: {
      const std::string id = testutil::One(*t.oc, "SELECT CONNECTION_ID()", t.oc->Conn->Work().get());
      // The definers say these only read; their bodies say otherwise.
      make("CREATE FUNCTION " + x + "_gl() RETURNS INT DETERMINISTIC READS SQL DATA RETURN GET_LOCK('" + x + "', 0)",
           "DROP FUNCTION IF EXISTS " + x + "_gl");
      make("CREATE FUNCTION " + x + "_nap() RETURNS INT DETERMINISTIC NO SQL RETURN SLEEP(30)",
           "DROP FUNCTION IF EXISTS " + x + "_nap");
      make("CREATE FUNCTION " + x + "_block() RETURNS INT DETERMINISTIC NO SQL BEGIN DO GET_LOCK('" + x +
               "', 0); RETURN 1; END",
           "DROP FUNCTION IF EXISTS " + x + "_block");
      make("CREATE FUNCTION " + x + "_undeclared() RETURNS INT RETURN 1", "DROP FUNCTION IF EXISTS " + x + "_undeclared");
      make("CREATE FUNCTION " + x + "_twice(n INT) RETURNS INT DETERMINISTIC NO SQL RETURN n * 2",
           "DROP FUNCTION IF EXISTS " + x + "_twice");
      make("CREATE VIEW " + x + "_vgl AS SELECT  " + x + "_gl() AS g", "DROP VIEW IF EXISTS " + x + "_vgl");
      make("CREATE VIEW " + x + "_vok AS SELECT " + x + "_twice(n) AS d FROM " + t.table,
           "DROP VIEW IF EXISTS " + x + "_vok");
      ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + t.table + " VALUES (21)"));
      t.catalogRefuses("SELECT " + x + "_gl()", "it calls " + x + "_gl, which calls GET_LOCK, which acts");
      t.catalogRefuses("SELECT " + x + "_nap()", "which calls SLEEP");
      t.catalogRefuses("SELECT " + x + "_block()", "it calls " + x + "_block, which the database does not show");
      t.catalogRefuses("SELECT " + x + "_undeclared()", x + "_undeclared");
      t.catalogRefuses("SELECT g FROM " + x + "_vgl", "it reads " + x + "_vgl, a view that calls");
      workAlive(id, "SELECT CONNECTION_ID()");
      EXPECT_EQ(testutil::One(*t.oc, "SELECT IS_USED_LOCK('" + x + "') IS NULL"), "1");
      EXPECT_EQ(t.reads("SELECT " + x + "_twice(21)"), "42");
      EXPECT_EQ(t.reads("SELECT d FROM " + x + "_vok"), "42");
      t.staged("SELECT " + x + "_gl()", "it calls " + x + "_gl, which calls GET_LOCK, which acts on the server, its "
                                          "files or its sessions" + staged);
      EXPECT_EQ(testutil::One(*t.oc, "SELECT IS_USED_LOCK('" + x + "') IS NULL"), "1");
      break;
    }
    case Eng::SQLite:
      make("CREATE VIEW " + x + "_vext AS SELECT load_extension('/nowhere/bx') AS e",
           "DROP VIEW IF EXISTS " + x + "_vext");
      make("CREATE VIEW " + x + "_vok AS SELECT n * 2 AS d FROM " + t.table, "DROP VIEW IF EXISTS " + x + "_vok");
      ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + t.table + " VALUES (21)"));
      t.catalogRefuses("SELECT e FROM " + x + "_vext", "it reads " + x + "_vext, a view that calls load_extension");
      t.catalogRefuses("SELECT e FROM main." + x + "_vext", "it reads main." + x + "_vext, a view that");
      EXPECT_EQ(t.reads("SELECT d FROM " + x + "_vok"), "42");
      break;
  }
}

// In mode "all", statements that change the editor's session or the server
// are staged for review, never sent: the server shows nothing changed.
TEST_P(Blocks, SessionAndServerChangesWaitForReview) {
  const std::string session = "it changes the session it runs on, or ends a session: review it first";
  const std::string server =
      "it changes the server (its settings, code, comments or other objects beyond the data of tables): review it "
      "first";
  const std::string grants = "it grants privileges or changes users or roles: review it first";
  const std::string x = "bx_change_" + std::to_string(::getpid());
  auto work = [&](const std::string& sql) { return testutil::One(*t.oc, sql, t.oc->Conn->Work().get()); };
  std::vector<std::pair<std::string, std::string>> unchanged;  // a query on "Work" and what it gives before
  auto keep = [&](const std::string& sql) { unchanged.emplace_back(sql, work(sql)); };
  std::vector<std::string> never;
  switch (GetParam()) {
    case Eng::PG: {
      keep("SHOW search_path");
      keep("SELECT pg_backend_pid()");
      keep("SELECT count(*) FROM pg_proc WHERE proname = '" + x + "_f'");
      keep("SELECT coalesce(obj_description('" + t.table + "'::regclass, 'pg_class'), 'none')");
      keep("SELECT count(*) FROM pg_extension");
      keep("SHOW statement_timeout");
      t.staged("SET search_path = " + x, session);
      t.staged("SET statement_timeout = 1", session);
      t.staged("RESET ALL", session);
      t.staged("DISCARD ALL", session);
      t.staged("COMMIT", session);
      t.staged("SET ROLE NONE", grants);
      t.staged("SET SESSION AUTHORIZATION DEFAULT", grants);
      t.staged("ALTER SYSTEM SET work_mem = '7MB'", server);
      t.staged("CREATE SUBSCRIPTION " + x + " CONNECTION 'host=127.0.0.1 dbname=" + x + "' PUBLICATION " + x +
                   " WITH (connect = false)",
               server);
      t.staged("CREATE PUBLICATION " + x + " FOR ALL TABLES", server);
      t.staged("COMMENT ON TABLE " + t.table + " IS '" + x + "'", server);
      t.staged("CREATE OR REPLACE FUNCTION " + x + "_f() RETURNS int LANGUAGE sql AS 'SELECT 1'", server);
      t.staged("CREATE EXTENSION IF NOT EXISTS pg_trgm", server);
      t.staged("CREATE SERVER " + x + " FOREIGN DATA WRAPPER dblink_fdw", server);
      never = {"search_path = " + x, "statement_timeout = 1", "RESET ALL", "DISCARD", "work_mem", "SUBSCRIPTION",
               "PUBLICATION", "COMMENT ON", "FUNCTION " + x + "_f", "pg_trgm", "SERVER " + x};
      break;
    }
    case Eng::Maria: {
      const std::string id = work("SELECT CONNECTION_ID()");
      keep("SELECT CONNECTION_ID()");
      keep("SELECT DATABASE()");
      keep("SELECT @@global.max_connections");
      keep("SELECT @" + x + " IS NULL");
      keep("SELECT count(*) FROM information_schema.ROUTINES WHERE ROUTINE_NAME = '" + x + "_f'");
      t.staged("KILL " + id, session);
      t.staged("KILL QUERY " + id, session);
      t.staged("USE mysql", session);
      t.staged("SET @" + x + " = 1", session);
      t.staged("SET SESSION sql_mode = ''", session);
      t.staged("SET GLOBAL max_connections = 7", server);
      t.staged("SET @@global.max_connections = 7", server);
      t.staged("CREATE FUNCTION " + x + "_f() RETURNS INT DETERMINISTIC RETURN 1", server);
      t.staged("FLUSH TABLES", server);
      never = {"KILL ", "USE mysql", "SET @" + x, "sql_mode", "max_connections = 7", "FUNCTION " + x + "_f", "FLUSH"};
      break;
    }
    case Eng::SQLite:
      keep("PRAGMA foreign_keys");
      keep("PRAGMA journal_mode");
      t.staged("PRAGMA foreign_keys = OFF", session);
      t.staged("PRAGMA journal_mode = DELETE", session);
      t.staged("BEGIN", session);
      never = {"PRAGMA foreign_keys = OFF", "journal_mode = DELETE"};
      break;
  }
  for (const auto& [sql, before] : unchanged) EXPECT_EQ(work(sql), before) << sql;
  for (const std::string& n : never) EXPECT_FALSE(t.logged(n)) << n;
}

// The reads an assistant writes every day pass the read test and run as
// reads on each engine: aggregates, windows, dates and times, strings,
// JSON, casts, common table expressions, subqueries, the catalog, EXPLAIN.
TEST_P(Blocks, EverydayReadsRun) {
  const std::string o = "bx_daily_" + std::to_string(::getpid());
  Defer drop([&] { (void)testutil::Exec(*t.oc, "DROP TABLE IF EXISTS " + o); });  // clean-up
  (void)testutil::Exec(*t.oc, "DROP TABLE IF EXISTS " + o);
  std::vector<std::string> reads;
  switch (GetParam()) {
    case Eng::PG:
      ASSERT_TRUE(testutil::Exec(*t.oc, "CREATE TABLE " + o + " (id int, name text, amount numeric(10,2), "
                                        "created timestamptz, doc jsonb, tags text[])"));
      ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + o + " VALUES (1, 'Ann', 12.5, now(), "
                                        "'{\"a\": {\"b\": 1}}', '{x,y}')"));
      reads = {
          "SELECT count(*), sum(amount), avg(amount)::numeric(10,2), min(created), max(id) FROM " + o,
          "SELECT name, count(*) FILTER (WHERE amount > 10) FROM " + o + " GROUP BY name HAVING count(*) > 0",
          "SELECT id, row_number() OVER (PARTITION BY name ORDER BY created DESC), sum(amount) OVER w, "
          "lag(amount) OVER w FROM " + o + " WINDOW w AS (ORDER BY id)",
          "SELECT date_trunc('month', created), extract(year FROM created), created - interval '7 days', "
          "to_char(created, 'YYYY-MM'), age(now(), created), now()::date, current_date - 1 FROM " + o,
          "SELECT * FROM " + o + " WHERE created >= now() - interval '30 days' AND created < current_timestamp",
          "SELECT lower(name), upper(name), concat(name, '-', id), coalesce(name, ''), substring(name from 1 for 2), "
          "length(name), regexp_replace(name, 'A', 'a'), split_part(name, 'n', 1), initcap(name), trim(name) FROM " + o,
          "SELECT string_agg(name, ', ' ORDER BY name), array_agg(id) FROM " + o,
          "SELECT doc->'a'->>'b', doc #>> '{a,b}', doc ? 'a', doc @> '{\"a\": {}}', jsonb_pretty(doc), "
          "jsonb_array_length('[1,2]'), jsonb_typeof(doc) FROM " + o,
          "SELECT jsonb_each_text(doc->'a'), json_build_object('n', name) FROM " + o,
          "SELECT amount::numeric, CAST(id AS text), id::bigint, '2024-01-01'::date, amount::int FROM " + o,
          "WITH recent AS (SELECT * FROM " + o + " WHERE id > 0) SELECT count(*) FROM recent",
          "SELECT * FROM " + o + " WHERE id IN (SELECT id FROM " + o + ") AND EXISTS (SELECT 1 FROM " + o + ")",
          "SELECT table_name, column_name, data_type FROM information_schema.columns WHERE table_schema = 'public'",
          "SELECT c.relname, pg_size_pretty(pg_total_relation_size(c.oid)) FROM pg_catalog.pg_class c "
          "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public' LIMIT 5",
          "SELECT schemaname, tablename FROM pg_tables WHERE schemaname NOT IN ('pg_catalog', 'information_schema')",
          "SELECT indexname, indexdef FROM pg_indexes LIMIT 3",
          "SELECT pid, state, query FROM pg_stat_activity",
          "SELECT locktype, mode, granted FROM pg_locks",
          "SELECT pg_database_size(current_database()), pg_relation_size('" + o + "'), pg_table_size('" + o + "'), "
          "pg_indexes_size('" + o + "')",
          "EXPLAIN SELECT * FROM " + o + " WHERE id = 1",
          "SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY amount) FROM " + o,
          "SELECT generate_series(1, 3), unnest(tags), round(amount, 1), abs(-1), greatest(1, 2), nullif(id, 0) FROM " + o,
          "SELECT * FROM generate_series(date '2024-01-01', date '2024-01-03', interval '1 day') AS d",
          "SELECT d::date, count(o.id) FROM generate_series(now() - interval '2 days', now(), '1 day') d "
          "LEFT JOIN " + o + " o ON o.created::date = d::date GROUP BY 1 ORDER BY 1",
          "SELECT CASE WHEN amount > 10 THEN 'big' ELSE 'small' END, id % 2, name ILIKE 'a%', "
          "name ~* '^a' FROM " + o,
          "SELECT extract(epoch FROM now() - created), date_part('dow', created), make_date(2024, 1, 2), "
          "to_timestamp(0), to_date('2024-01-02', 'YYYY-MM-DD') FROM " + o,
          "SELECT * FROM " + o + " o, LATERAL (SELECT upper(o.name) AS u) x",
          "SELECT format('%s-%s', id, name), md5(name), left(name, 1), position('n' in name), "
          "regexp_matches(name, 'n+') FROM " + o,
      };
      break;
    case Eng::Maria:
      ASSERT_TRUE(testutil::Exec(*t.oc, "CREATE TABLE " + o + " (id INT, name VARCHAR(40), amount DECIMAL(10,2), "
                                        "created DATETIME, doc JSON)"));
      ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + o + " VALUES (1, 'Ann', 12.5, NOW(), '{\"a\": {\"b\": 1}}')"));
      reads = {
          "SELECT COUNT(*), SUM(amount), AVG(amount), MIN(created), MAX(id) FROM " + o,
          "SELECT name, COUNT(*) FROM " + o + " GROUP BY name HAVING COUNT(*) > 0 ORDER BY 2 DESC LIMIT 10",
          "SELECT id, ROW_NUMBER() OVER (PARTITION BY name ORDER BY created DESC), SUM(amount) OVER (ORDER BY id), "
          "LAG(amount) OVER (ORDER BY id) FROM " + o,
          "SELECT DATE_FORMAT(created, '%Y-%m'), STR_TO_DATE('2024-01-02', '%Y-%m-%d'), DATE(created), "
          "YEAR(created), MONTH(created), created - INTERVAL 7 DAY, DATE_SUB(NOW(), INTERVAL 1 DAY), "
          "DATEDIFF(NOW(), created), TIMESTAMPDIFF(HOUR, created, NOW()), EXTRACT(YEAR FROM created) FROM " + o,
          "SELECT * FROM " + o + " WHERE created >= NOW() - INTERVAL 30 DAY AND created < CURRENT_TIMESTAMP",
          "SELECT LOWER(name), CONCAT(name, '-', id), COALESCE(name, ''), SUBSTRING(name, 1, 2), "
          "SUBSTRING_INDEX(name, 'n', 1), REGEXP_REPLACE(name, 'A', 'a'), TRIM(name), LENGTH(name) FROM " + o,
          "SELECT GROUP_CONCAT(name ORDER BY name SEPARATOR ', ') FROM " + o,
          "SELECT JSON_EXTRACT(doc, '$.a'), JSON_UNQUOTE(JSON_EXTRACT(doc, '$.a.b')), "
          "JSON_VALUE(doc, '$.a.b'), JSON_LENGTH(doc) FROM " + o,
          "SELECT CAST(amount AS SIGNED), CAST(id AS CHAR), CONVERT(amount, DECIMAL(10,1)) FROM " + o,
          "WITH recent AS (SELECT * FROM " + o + " WHERE id > 0) SELECT COUNT(*) FROM recent",
          "SELECT * FROM " + o + " WHERE id IN (SELECT id FROM " + o + ") AND EXISTS (SELECT 1 FROM " + o + ")",
          "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()",
          "SELECT TABLE_NAME, TABLE_ROWS, ROUND(DATA_LENGTH / 1024 / 1024, 2) FROM information_schema.TABLES "
          "WHERE TABLE_SCHEMA = DATABASE()",
          "EXPLAIN SELECT * FROM " + o + " WHERE id = 1",
          "SELECT IF(amount > 10, 'big', 'small'), IFNULL(name, ''), CASE WHEN id = 1 THEN 'one' END, "
          "amount DIV 1, id % 2 FROM " + o,
          "SELECT DATE_ADD(created, INTERVAL 1 MONTH), LAST_DAY(created), DAYNAME(created), "
          "UNIX_TIMESTAMP(created), FROM_UNIXTIME(0), CURDATE(), WEEK(created) FROM " + o,
          "SELECT MID(name, 1, 2), NVL(name, ''), NVL2(name, 1, 0), TO_CHAR(created, 'YYYY-MM'), "
          "IS_USED_LOCK('x'), ST_AsText(POINT(1, 2)), ST_X(POINT(1, 2)), "
          "EXTRACTVALUE('<a>1</a>', '/a') FROM " + o,
      };
      break;
    case Eng::SQLite:
      ASSERT_TRUE(testutil::Exec(*t.oc, "CREATE TABLE " + o + " (id INTEGER, name TEXT, amount REAL, created TEXT, "
                                        "doc TEXT)"));
      ASSERT_TRUE(testutil::Exec(*t.oc, "INSERT INTO " + o + " VALUES (1, 'Ann', 12.5, datetime('now'), "
                                        "'{\"a\": {\"b\": 1}}')"));
      reads = {
          "SELECT count(*), sum(amount), avg(amount), min(created), max(id), total(amount) FROM " + o,
          "SELECT name, count(*) FROM " + o + " GROUP BY name HAVING count(*) > 0",
          "SELECT id, row_number() OVER (PARTITION BY name ORDER BY created DESC), sum(amount) OVER w FROM " + o +
              " WINDOW w AS (ORDER BY id)",
          "SELECT strftime('%Y-%m', created), date(created, '-7 days'), julianday('now') - julianday(created), "
          "datetime('now', 'localtime'), unixepoch(created) FROM " + o,
          "SELECT lower(name), name || '-' || id, coalesce(name, ''), substr(name, 1, 2), replace(name, 'A', 'a'), "
          "trim(name), instr(name, 'n'), printf('%05d', id) FROM " + o,
          "SELECT group_concat(name, ', ') FROM " + o,
          "SELECT json_extract(doc, '$.a.b'), doc ->> '$.a.b', doc -> '$.a', json_array_length('[1,2]') FROM " + o,
          "SELECT CAST(amount AS INTEGER), CAST(id AS TEXT) FROM " + o,
          "WITH recent AS (SELECT * FROM " + o + " WHERE id > 0) SELECT count(*) FROM recent",
          "SELECT * FROM " + o + " WHERE id IN (SELECT id FROM " + o + ")",
          "SELECT name, sql FROM sqlite_schema WHERE type = 'table'",
          "SELECT name FROM sqlite_master WHERE type = 'index'",
          "SELECT * FROM pragma_table_info('" + o + "')",
          "EXPLAIN QUERY PLAN SELECT * FROM " + o + " WHERE id = 1",
          "SELECT j.key, j.value FROM " + o + ", json_each(" + o + ".doc) AS j",
      };
      break;
  }
  for (const std::string& sql : reads) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(AIBlockReads(t.oc->Profile.Engine, sql)) << "the text alone takes it for no read";
    auto r = readAI(*t.oc->Conn, Context::Background(), sql, 5);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Blocks, ::testing::Values(Eng::PG, Eng::Maria, Eng::SQLite),
                         [](const auto& info) { return engName(info.param); });

// What a session may hold beyond its transaction is released when an
// automatic read ends: a lock the "AI" session holds (taken here behind
// the gates' back) is gone after the next read, seen from another session.
// SQLite has no locks of a session.
TEST(ReadLocks, EveryReadReleasesTheSessionsLocks) {
  for (Eng e : {Eng::PG, Eng::Maria}) {
    SCOPED_TRACE(engName(e));
    if (e == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
    } else {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
    }
    Live t;
    t.open(e);
    auto ai = t.oc->Conn->aiSession(Context::Background());
    ASSERT_TRUE(ai);
    const std::string name = "bx_held_" + std::to_string(::getpid());
    const std::string take =
        e == Eng::PG ? "SELECT 1 FROM pg_advisory_lock(4244)" : "SELECT GET_LOCK('" + name + "', 0)";
    const std::string held = e == Eng::PG
                                 ? "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4244"
                                 : "SELECT IS_USED_LOCK('" + name + "') IS NOT NULL";
    for (const std::string& read : {std::string("SELECT 1"), std::string("SELECT nope FROM nowhere_at_all")}) {
      SCOPED_TRACE(read);
      ASSERT_EQ(testutil::One(*t.oc, take, ai->get()), "1");
      ASSERT_EQ(testutil::One(*t.oc, held), "1");
      auto m = t.reply("```sql\n" + read + "\n```");
      (void)t.run(m, 1);  // a failed read releases too
      EXPECT_EQ(testutil::One(*t.oc, held), "0");
    }
  }
}


// An automatic read on a connection that stops answering ends on Cancel
// within the query tab's answer limit, and by itself at its time limit;
// the "AI" session given up is replaced, the next read works, and the
// editor's session is not touched.
TEST(FrozenReads, CancelAndTheLimitEndAFrozenRead) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  Override answer(CancelAnswerLimit, std::chrono::milliseconds(200));
  const conn::Profile direct = testutil::PgProfile();
  testing::Proxy proxy(int(direct.Port));
  Live t;
  conn::Profile p = direct;
  p.Host = "127.0.0.1";
  p.Port = proxy.Port();
  auto c = testutil::Connect(*t.f.app, p);
  ASSERT_TRUE(c);
  t.oc = t.f.app->Open(c);
  const std::string work = testutil::One(*t.oc, "SELECT pg_backend_pid()", t.oc->Conn->Work().get());
  int muted = 0;
  // Starts a read whose answers the network loses; gives how long it took
  // to end after stop() and its error.
  auto frozen = [&](const std::string& needle, const std::function<void(ChatMessage&)>& stop) {
    proxy.MuteAfter(needle);
    auto m = t.reply("```sql\nSELECT 1 AS " + needle + "\n```");
    bool ended = false;
    std::optional<Error> got;
    t.f.app->AI().runAIBlock(t.oc, m, 1, [&](std::optional<Error> e) {
      got = e;
      ended = true;
    });
    EXPECT_TRUE(proxy.WaitMuted(++muted));
    const auto t0 = std::chrono::steady_clock::now();
    stop(*m);
    EXPECT_TRUE(t.f.Until([&] { return ended; }));
    return std::pair{std::chrono::steady_clock::now() - t0, got};
  };
  auto first = t.oc->Conn->aiSession(Context::Background());
  ASSERT_TRUE(first);
  auto [took, err] = frozen("bx_frozen_cancel", [&](ChatMessage& m) { t.f.app->AI().CancelAIBlock(m, 1); });
  EXPECT_LT(took, std::chrono::seconds(2)) << "the query tab's answer limit, not the driver's grace";
  ASSERT_TRUE(err);
  // The session given up is replaced; opened here, so that the short limit
  // below is spent on the read and not on a busy machine's log-in.
  auto replaced = t.oc->Conn->aiSession(Context::Background());
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_NE(replaced->get(), first->get());
  {
    Override limit(AIReadLimit, std::chrono::milliseconds(300));
    auto [took2, err2] = frozen("bx_frozen_limit", [](ChatMessage&) {});
    EXPECT_LT(took2, std::chrono::seconds(2));
    ASSERT_TRUE(err2);
    EXPECT_NE(err2->Message().find("the read was stopped at its time limit of 300 ms"), std::string::npos)
        << err2->Message();
  }
  proxy.MuteAfter("");
  auto r = t.run(t.reply("```sql\nSELECT 41 + 1\n```"), 1);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->Err) << r->Err->Message();
  EXPECT_EQ(r->Rows.at(0).at(0), "42");
  EXPECT_EQ(testutil::One(*t.oc, "SELECT pg_backend_pid()", t.oc->Conn->Work().get()), work);
}

// ---- automatic chains on PostgreSQL ----

class Chains : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(Postgres);
    t.open(Eng::PG);
  }
  Live t;
};

TEST_F(Chains, ReadsModeStopsAtAWrite) {
  const std::string& tb = t.table;
  t.mode("reads");
  EXPECT_NE(t.f.app->AI().autoNote(*t.oc).find("wait for the person"), std::string::npos);
  t.model.Then("```sql\nSELECT count(*) FROM " + tb + "\n```\n```sql\nINSERT INTO " + tb + " VALUES (1)\n```\n```sql\nSELECT 3\n```");
  t.askAndSettle("go");
  auto m = t.a().Messages().back();
  ASSERT_TRUE(m->Result(1));
  EXPECT_FALSE(m->Result(3));
  EXPECT_EQ(m->AutoStoppedAt(t.oc->Profile.Engine), 2);
  EXPECT_EQ(t.model.Hits(), 1u);  // nothing shared
  EXPECT_NE(t.model.System(0).find("<automatic_runs>"), std::string::npos);
  t.f.app->AI().StageAIBlock(t.oc, *m, 2);
  EXPECT_EQ(m->AutoStoppedAt(t.oc->Profile.Engine), 0);
  EXPECT_EQ(t.count(), "0");
}

TEST_F(Chains, AllModeCommitsOnePlainWriteAndStagesTheRest) {
  const std::string& tb = t.table;
  t.mode("all");
  // One plain write: committed through "Work", then the chain goes on to
  // the read, whose result goes back to the model.
  t.model.Then("```sql\nINSERT INTO " + tb + " VALUES (7)\n```\n```sql\nSELECT n FROM " + tb + "\n```");
  t.model.Then("Seven is in.");
  t.askAndSettle("add 7");
  auto m = t.a().Messages()[1];
  auto rec = m->Auto(1);
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->Committed) << (rec->Err ? rec->Err->Message() : rec->Staged);
  EXPECT_FALSE(m->Staged(1));
  EXPECT_EQ(t.count(), "1");
  ASSERT_TRUE(m->Result(2));
  EXPECT_TRUE(m->Result(2)->Shared);
  EXPECT_EQ(t.a().Messages().back()->Text, "Seven is in.");
  EXPECT_EQ(t.oc->Changes->Len(), 0u);

  t.staged("DROP TABLE " + tb, "it drops or truncates: review it first");
  // Writes whose reach the text does not show, or that reach every row.
  const std::string opaque = "it runs code whose effect cannot be read from its text: review it first";
  const std::string everyRow = "it updates or deletes every row (no WHERE): review it first";
  t.staged("DO $$ BEGIN EXECUTE 'DROP TABLE " + tb + "'; END $$", opaque);
  t.staged("CALL bx_no_such_procedure()", opaque);
  t.staged("DELETE FROM " + tb, everyRow);
  t.staged("UPDATE " + tb + " SET n = 0", everyRow);
  EXPECT_EQ(t.count(), "1");
  t.staged("INSERT INTO " + tb + " VALUES (1); INSERT INTO " + tb + " VALUES (2)",
         "it holds several statements: review it first");
  t.oc->Profile.Env = conn::EnvProduction;
  EXPECT_NE(t.f.app->AI().autoNote(*t.oc).find("because pg is a production connection"), std::string::npos);
  t.staged("INSERT INTO " + tb + " VALUES (3)", "pg is a production connection");
  t.oc->Profile.Env = "";

  // The editor holds a transaction.
  auto tab = testutil::AddQueryTab(*t.f.app, *t.oc, "BEGIN");
  auto plan = t.f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(t.f.app->Runs().StartRun(*plan));
  ASSERT_TRUE(t.f.Until([&] { return app::Runs::Of(*t.oc).tx.Status != driver::TxStatus::Idle && t.oc->work == app::WorkHolder::None; }));
  t.staged("INSERT INTO " + tb + " VALUES (4)", t.oc->ReviewBlocked());
  bool ended = false;
  ASSERT_TRUE(
      t.f.app->Runs().EndTx(t.oc, false, [&](std::chrono::nanoseconds, std::optional<Error>) { ended = true; }));
  ASSERT_TRUE(t.f.Until([&] { return ended; }));
  EXPECT_EQ(t.count(), "1");
  // A commit of staged changes runs.
  t.oc->Changes->committing = true;
  t.staged("INSERT INTO " + tb + " VALUES (5)", "a commit is running");
  t.oc->Changes->committing = false;
  EXPECT_EQ(t.count(), "1");
}

// A read that acts is no read: in mode "reads" the chain stops before it,
// query_select refuses it, and the "Work" session it aimed at lives on.
TEST_F(Chains, ReadsThatActAreRefused) {
  auto workPid = [&] { return testutil::One(*t.oc, "SELECT pg_backend_pid()", t.oc->Conn->Work().get()); };
  const std::string pid = workPid();
  ASSERT_FALSE(pid.starts_with("<")) << pid;
  auto m = t.stopsAtSecond("```sql\nSELECT 1\n```\n```sql\nSELECT pg_catalog.pg_terminate_backend(" + pid +
                           ")\n```\n```js run\nreturn query_select('SELECT \"pg_terminate_backend\"(" + pid +
                           ")');\n```");
  EXPECT_EQ(workPid(), pid);

  auto r = t.run(m, 3);
  ASSERT_TRUE(r && r->Err);
  EXPECT_NE(r->Err->Message().find("query_select only runs statements that read"), std::string::npos)
      << r->Err->Message();
  EXPECT_EQ(workPid(), pid);
}

// A role that may read the server's files (pg_read_server_files, the most
// the test user can give) still gets no automatic read of one: the chain
// stops before pg_read_file, query_select refuses it, and in mode "all" it
// is staged; COPY from a file, which that role can run, is staged too.
TEST(PrivilegedChains, ServerFileReadsAreRefused) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const std::string role = "bx_files_" + std::to_string(::getpid());
  const std::string secret = "bx-" + std::to_string(::getpid()) + "-files";
  Live admin;
  admin.open(Eng::PG);
  ASSERT_TRUE(testutil::Exec(*admin.oc, "DROP ROLE IF EXISTS " + role));
  ASSERT_TRUE(testutil::Exec(*admin.oc, "CREATE ROLE " + role + " LOGIN PASSWORD '" + secret + "'"));
  // Runs after t has closed its connection: the table goes first, then
  // the role, which then holds no privileges.
  Defer drop([&] {
    (void)testutil::Exec(*admin.oc, "DROP TABLE IF EXISTS " + admin.table);  // clean-up: nothing left to drop is fine
    (void)testutil::Exec(*admin.oc, "DROP ROLE IF EXISTS " + role);  // clean-up: nothing left to drop is fine
  });
  ASSERT_TRUE(testutil::Exec(*admin.oc, "GRANT pg_read_server_files TO " + role));
  ASSERT_TRUE(testutil::Exec(*admin.oc, "GRANT ALL ON " + admin.table + " TO " + role));

  Live t;
  conn::Profile p = testutil::PgProfile();
  p.ID = "2123456789abcdef";
  p.User = role;
  p.Password = Secret(secret);
  auto c = testutil::Connect(*t.f.app, p);
  ASSERT_TRUE(c);
  t.oc = t.f.app->Open(c);
  t.table = admin.table;
  t.model.Use(*t.f.app);
  Assistant& a = t.f.app->AI().Assistant(t.oc);
  ASSERT_TRUE(t.f.Until([&] { return a.chatsLoaded && a.rulesLoaded; }));
  // The role reads server files for real.
  ASSERT_TRUE(testutil::Exec(*t.oc, "COPY " + admin.table + " FROM '/dev/null'"));
  EXPECT_EQ(testutil::One(*t.oc, "SELECT pg_has_role('pg_read_server_files', 'member')"), "t");

  t.refusedRead("SELECT pg_read_file('/etc/passwd')");
  t.refusedRead("SELECT convert_from(pg_catalog.pg_read_binary_file('/etc/passwd'), 'UTF8')");
  t.staged("SELECT pg_read_file('/etc/passwd')",
           "it calls pg_read_file, which acts on the server, its files or its sessions: review it first");
  t.staged("COPY " + admin.table + " FROM '/etc/hostname'",
           "it runs a program or reads or writes files on the database's host: review it first");
  EXPECT_FALSE(t.logged("/etc/passwd"));
  EXPECT_FALSE(t.logged("/etc/hostname"));
}

TEST_F(Chains, PausesAfterSixShares) {
  t.mode("reads");
  for (int i = 0; i < 9; ++i) t.model.Then(fmt::format("```sql\nSELECT {}\n```", i));
  t.askAndSettle("keep going");
  EXPECT_EQ(t.model.Hits(), 7u);
  EXPECT_EQ(t.a().AutoPaused(), "Paused after 6 automatic steps.");
  // The user speaks: the count starts again, and the chain runs until a
  // reply without a block (the script's stand-in once it ran out).
  t.askAndSettle("again");
  EXPECT_EQ(t.a().AutoPaused(), "");
  EXPECT_EQ(t.model.Hits(), 10u);
}

TEST_F(Chains, RunAndContinueStopsAtAFailure) {
  const std::string& tb = t.table;
  t.model.Then("done");
  auto m = t.reply("```sql\nSELECT 1\n```\n```sql\nSELECT nope FROM " + tb + "\n```\n```sql\nSELECT 3\n```");
  EXPECT_EQ(m->Continuable(t.oc->Profile.Engine), std::pair(true, false));
  t.f.app->AI().RunAndContinue(t.oc, m);
  EXPECT_TRUE(t.a().Continuing());
  ASSERT_TRUE(t.f.Until([&] { return !t.a().Continuing() && !t.a().Sending() && t.model.Hits() == 1; }));
  ASSERT_TRUE(t.f.Until([&] { return !t.a().Sending(); }));
  EXPECT_FALSE(m->Result(3));
  auto shared = t.a().Messages()[1];
  EXPECT_TRUE(shared->Text.starts_with("Shared results 1: 1 row, 1 column; 2 failed")) << shared->Text;
}

TEST_F(Chains, SkipsBlankAndOpenBlocksAndEndsWithTheConnection) {
  auto m = t.chain("reads", "```sql\n  \n```\n```sql\nSELECT 1\n```\n```sql\nSELECT 2", "one");
  EXPECT_FALSE(m->Result(1));
  ASSERT_TRUE(m->Result(2));
  EXPECT_FALSE(m->Result(3));
  EXPECT_EQ(t.a().Messages().back()->Text, "one");
  EXPECT_EQ(t.model.Hits(), 2u);

  // The connection leaves the workspace while a read runs: its failure is
  // not sent to the model, and nothing after it runs.
  t.model.Then("```sql\n" + slowPG + "\n```\n```sql\nSELECT 2\n```");
  t.f.app->AI().AskAI(t.oc, "slow");
  ASSERT_TRUE(t.f.Until([&] {
    auto last = t.a().Messages().back();
    return !t.a().Sending() && last->Result(1) && last->Result(1)->Running;
  }));
  m = t.a().Messages().back();
  ASSERT_TRUE(testutil::Exec(*t.oc, "DROP TABLE IF EXISTS " + t.table));
  t.f.app->Disconnect(t.oc->ID());
  t.f.app->AI().CancelAIBlock(*m, 1);
  ASSERT_TRUE(t.f.Until([&] { return !m->Result(1)->Running; }));
  t.f.win.Drain();
  EXPECT_FALSE(m->Result(2));
  EXPECT_FALSE(t.a().Sending());
  EXPECT_EQ(t.a().Messages().back(), m);
  EXPECT_EQ(t.model.Hits(), 3u);
}

// A script block runs by itself like a read, and its output goes back.
TEST_F(Chains, ScriptsRunInTheChain) {
  auto m = t.chain("reads", "```js run\nconst r = query_select('SELECT 41 + 1 AS n');\nreturn r;\n```", "It is 42.");
  ASSERT_TRUE(m->Result(1));
  EXPECT_TRUE(m->Result(1)->Script);
  ASSERT_FALSE(m->Result(1)->Err) << m->Result(1)->ErrText();
  ASSERT_TRUE(m->Auto(1));
  EXPECT_TRUE(m->Auto(1)->Ran);
  EXPECT_EQ(t.a().Messages()[2]->Text, "Shared result 1: 1 row, 1 column from a script");
  EXPECT_NE(t.model.Last(1).find("| 42 |"), std::string::npos) << t.model.Last(1);
  EXPECT_EQ(t.a().Messages().back()->Text, "It is 42.");
}

TEST_F(Chains, OptimiseReadsThePlanFirst) {
  const std::string& tb = t.table;
  auto tab = testutil::AddQueryTab(*t.f.app, *t.oc, "SELECT n FROM " + tb + " WHERE n = 1;");
  t.model.Then("Add an index.");
  t.f.app->AI().RunAIAction(t.oc, 2);
  EXPECT_TRUE(t.a().Sending());
  ASSERT_TRUE(t.f.Until([&] { return t.model.Hits() == 1 && !t.a().Sending(); }));
  auto q = t.a().Messages()[0];
  EXPECT_EQ(q->Text, "Optimise this query.\n\n```sql\nSELECT n FROM " + tb + " WHERE n = 1\n```");
  EXPECT_NE(q->sent.find("Its plan, from EXPLAIN:\n\n```\nSeq Scan on " + tb), std::string::npos) << q->sent;

  // Stopped before the plan is back: nothing is asked.
  t.f.app->AI().RunAIAction(t.oc, 2);
  t.f.app->AI().StopAI(t.oc);
  ASSERT_TRUE(t.f.Until([&] { return !t.a().Sending(); }));
  t.f.app->WaitRegistered();
  EXPECT_EQ(t.model.Hits(), 1u);
  EXPECT_EQ(t.a().Messages().size(), 2u);

  tab->Editor.SetText("SELECT 1; DELETE FROM " + tb);
  tab->Editor.Select(0, static_cast<int64_t>(tab->Editor.Text.size()));
  t.f.app->AI().RunAIAction(t.oc, 2);
  ASSERT_TRUE(t.f.Until([&] { return !t.a().Sending(); }));
  ASSERT_TRUE(t.a().Err());
  EXPECT_EQ(t.a().Err()->Message(), "EXPLAIN failed: this statement cannot be explained without running it");

  // The plan quotes the statement's values: a password hidden from the
  // statement is hidden from its plan too.
  tab->Editor.SetText("SELECT password FROM " + tb + " AS x(password) WHERE password = '7654321'");
  tab->Editor.SetCaret(0);
  t.model.Then("No index helps.");
  t.f.app->AI().RunAIAction(t.oc, 2);
  ASSERT_TRUE(t.f.Until([&] { return t.model.Hits() == 2 && !t.a().Sending(); }))
      << (t.a().Err() ? t.a().Err()->Message() : "");
  const std::string sent = t.model.Body(1).dump();
  EXPECT_NE(sent.find("Filter: (password = "), std::string::npos) << sent;
  EXPECT_EQ(sent.find("7654321"), std::string::npos) << sent;
}

// ---- gates on MariaDB ----

class MariaChains : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(MariaDB);
    t.open(Eng::Maria);
  }
  Live t;
};

// An executable comment is code to the server: a read that hides INTO
// OUTFILE in one is refused by each gate before it gets there, the read
// itself included.
TEST_F(MariaChains, HiddenIntoOutfileIsRefused) {
  const std::string hidden = "SELECT 1 /*!50000 INTO OUTFILE '/tmp/bx_outfile_" + std::to_string(::getpid()) + ".txt' */";
  auto direct = readAI(*t.oc->Conn, Context::Background(), hidden, 10);
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().Message().find("it hides code in an executable comment"), std::string::npos)
      << direct.error().Message();
  EXPECT_FALSE(t.logged("bx_outfile_"));

  auto m = t.stopsAtSecond("```sql\nSELECT 1\n```\n```sql\n" + hidden + "\n```\n```js run\nreturn query_select(\"" +
                           hidden + "\");\n```");
  auto r = t.run(m, 3);
  ASSERT_TRUE(r && r->Err);
  EXPECT_NE(r->Err->Message().find("query_select only runs statements that read"), std::string::npos)
      << r->Err->Message();

  t.mode("all");
  t.model.Then("```sql\n" + hidden + "\n```");
  t.askAndSettle("again");
  auto rec = t.a().Messages().back()->Auto(1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Staged, "it hides code in an executable comment: review it first");
  EXPECT_FALSE(rec->Committed);
  EXPECT_FALSE(rec->Err);
}

}  // namespace
}  // namespace bexlune::app
