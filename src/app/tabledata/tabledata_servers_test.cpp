// Editable query results, review and commit against the real test servers
// (PostgreSQL, MariaDB) and a SQLite file.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/connecting/connecting.h"
#include "app/tabledata/copyrows.h"
#include "app/runs/runs.h"
#include "app/tabledata/export.h"
#include "app/tabledata/overlay.h"
#include "app/tabledata/resultedit.h"
#include "app/tabledata/tabledata.h"
#include "app/quickopen/quickopen.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

enum class Eng { PG, Maria, SQLite };

class TableData : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      profile = testutil::PgProfile();
    } else if (GetParam() == Eng::Maria) {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
      profile = testutil::MariaProfile();
    } else {
      profile = testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f->dir, "user.db"));
    }
    const std::string pid = std::to_string(::getpid());
    t = "bx_td_" + pid;
    nokey = "bx_tdn_" + pid;
    renamed = "bx_tdr_" + pid;
    open(*f);
    const bool maria = GetParam() == Eng::Maria;
    for (const auto& name : {t, nokey, renamed}) ASSERT_TRUE(exec("DROP TABLE IF EXISTS " + name));
    ASSERT_TRUE(exec(fmt::format("CREATE TABLE {} (id {} PRIMARY KEY, name VARCHAR(40), v INT)", t,
                                 maria ? "INT" : "INTEGER")));
    ASSERT_TRUE(exec("CREATE TABLE " + nokey + " (a INT, b INT)"));
    ASSERT_TRUE(exec("INSERT INTO " + t + " VALUES (1, 'one', 10), (2, 'two, too', 20), (3, NULL, 30)"));
    loadSchema();
  }
  void TearDown() override {
    if (oc && oc->Conn)
      // clean-up: nothing left to drop is fine
      for (const auto& name : {t, nokey, renamed}) (void)exec("DROP TABLE IF EXISTS " + name);
  }

  void open(testutil::AppFixture& fx) {
    auto c = testutil::Connect(*fx.app, profile);
    ASSERT_TRUE(c);
    oc = fx.app->Open(c);
    oc->State = ConnOpen;
    tab = testutil::AddQueryTab(*fx.app, *oc, "");
  }
  // Reads the schema at once, after any read that opening started.
  void loadSchema() {
    ASSERT_TRUE(f->Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
    auto s = oc->Conn->Schema(Context::Background(), true);
    ASSERT_TRUE(s) << s.error().Message();
    oc->schema = std::make_shared<driver::Schema>(std::move(*s));
  }
  Status exec(const std::string& sql) { return testutil::Exec(*oc, sql); }
  // The rows of a query on the "Browse" session, cells joined by " ", rows by "|".
  std::string rows(const std::string& sql) {
    auto q = oc->Conn->Browse()->Query(Context::Background(),
                                       session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
    if (!q) return "<" + q.error().Message() + ">";
    std::string out;
    for (;;) {
      auto b = (*q)->Next(Context::Background(), 100);
      if (!b || b->empty()) break;
      for (const auto& row : *b) {
        if (!out.empty()) out += "|";
        for (size_t i = 0; i < row.size(); i++) out += (i ? " " : "") + (row[i].Null ? "NULL" : row[i].Text);
      }
    }
    (void)(*q)->Close();  // clean-up: the test has its outcome already
    return out;
  }
  std::shared_ptr<RunResult> run(const std::string& sql) {
    tab->Editor.SetText(sql);
    tab->Editor.SetCaret(0);
    auto p = f->app->Runs().PlanRun(tab, true);
    EXPECT_TRUE(p) << p.error().Message();
    if (!p || !f->app->Runs().StartRun(*p)) return nullptr;
    auto r = tab->run;
    EXPECT_TRUE(f->Until([&] { return !r->Running(); }));
    return r->Results.empty() ? nullptr : r->Results[0];
  }
  struct committed {
    bool called = false;
    int n = -1;
    std::optional<Error> err;
  };
  std::function<void(int, std::chrono::nanoseconds, std::optional<Error>)> into(committed& c) {
    return [&c](int n, std::chrono::nanoseconds, std::optional<Error> e) { c = {true, n, std::move(e)}; };
  }
  // The scratch table as the schema names it: schema "." name.
  std::string qual() {
    for (const auto& tb : oc->schema->Tables)
      if (tb.Ref.Name == t) return tb.Ref.String();
    return t;
  }
  int col(const RunResult& r, const std::string& name) {
    const auto& cs = r.Rows->Columns();
    for (size_t i = 0; i < cs.size(); i++)
      if (cs[i].Name == name) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<testutil::AppFixture> f = std::make_unique<testutil::AppFixture>();
  conn::Profile profile;
  std::shared_ptr<OpenConn> oc;
  std::shared_ptr<Tab> tab;
  std::string t, nokey, renamed;
};

TEST_P(TableData, ResultVerdicts) {
  const bool maria = GetParam() == Eng::Maria, pg = GetParam() == Eng::PG;
  const std::string rule(EditRule);
  const std::string unknown =
      "Which table these rows come from is not known: on MySQL and MariaDB only a SELECT of plain columns from one "
      "table, with no JOIN, GROUP BY, DISTINCT or UNION, can be edited.";
  struct vcase {
    std::string sql;
    std::string Short;  // the label wanted
    bool editable = false;
  };
  const std::string computed = pg ? "?column?" : "1";
  const vcase cases[] = {
      {"SELECT id, name FROM " + t, "Editable \xC2\xB7 " + t + " by id", true},
      {"SELECT * FROM " + t + " WHERE v > 5 ORDER BY id", "Editable \xC2\xB7 " + t + " by id", true},
      {"SELECT name FROM " + t, "Read-only: the key is not in the result"},
      {"SELECT id AS k, name FROM " + t, maria ? "Read-only" : "Read-only: k is id renamed"},
      {"SELECT id, id FROM " + t, "Read-only: id shows twice"},
      {"SELECT id, 1 FROM " + t, maria ? "Read-only" : "Read-only: " + computed + " is computed"},
      {"SELECT a, b FROM " + nokey, "Read-only: " + nokey + " has no key"},
      {"SELECT 1 AS x", maria ? "Read-only" : "Read-only: no table's columns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = run(c.sql);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->State, ResultDone);
    app::ResultEdit v = f->app->TableData().ResultEdit(tab, r);
    EXPECT_EQ(v.Short, c.Short);
    EXPECT_EQ(v.Table != nullptr, c.editable);
    if (c.Short == "Read-only" && maria) {
      EXPECT_EQ(v.Why, unknown);
    }
    if (c.editable) {
      EXPECT_EQ(v.Why, "Edits are staged like a table tab's and committed from the review sheet (Ctrl+S).");
    }
    if (c.Short == "Read-only: the key is not in the result") {
      EXPECT_EQ(v.Why, "The result does not hold " + qual() + "'s key column id, so its rows can't be edited. " + rule);
    }
    // Asked again with nothing changed: the same overlay.
    EXPECT_EQ(f->app->TableData().ResultEdit(tab, r).Table, v.Table);
  }
  // A read-only profile says so.
  oc->Profile.ReadOnly = true;
  auto r = run("SELECT id, name FROM " + t);
  EXPECT_EQ(f->app->TableData().ResultEdit(tab, r).Short, "Read-only connection");
  oc->Profile.ReadOnly = false;
  // A result read inside the editor's transaction.
  ASSERT_TRUE(run("BEGIN"));
  auto inTx = run("SELECT id, name FROM " + t);
  ASSERT_TRUE(inTx);
  EXPECT_TRUE(inTx->InTx);
  EXPECT_EQ(f->app->TableData().ResultEdit(tab, inTx).Short, "Read-only: read in a transaction");
  ASSERT_TRUE(run("ROLLBACK"));
  // Rows kept from the last session stay read-only, even of a table with its key.
  auto kept = run("SELECT id, name FROM " + t);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(f->app->TableData().ResultEdit(tab, kept).Table);
  tab->run->Restored = app::Restored{};
  app::ResultEdit v = f->app->TableData().ResultEdit(tab, kept);
  EXPECT_EQ(v.Short, "Read-only: kept from the last session");
  EXPECT_FALSE(v.Table);
  EXPECT_EQ(v.Source.Name, t);
}

TEST_P(TableData, EditOfAResultCommittedReadBackAndRunAgain) {
  auto r = run("SELECT id, name FROM " + t + " ORDER BY id");
  ASSERT_TRUE(r);
  auto v = f->app->TableData().ResultEdit(tab, r);
  ASSERT_TRUE(v.Table) << v.Short << " / " << v.Why;
  const int name = col(*r, "name");
  ASSERT_TRUE(v.Table->Set(0, name, driver::Cell::Of("uno")));
  ASSERT_TRUE(v.Table->Set(2, name, driver::Cell::Of("tres")));
  ASSERT_EQ(oc->Changes->Len(), 2u);
  auto items = oc->Changes->Review(*oc->Conn->Dialect(), oc->schema.get(), false);
  ASSERT_FALSE(items.Err);
  ASSERT_EQ(items.Items.size(), 2u);
  EXPECT_EQ(items.Items[0].Target, qual() + " \xC2\xB7 id = 1");
  EXPECT_EQ(items.Items[0].Detail, "1 column");
  EXPECT_EQ(items.Items[0].Diff,
            (std::vector<ReviewDiff>{{.Column = "name", .Before = driver::Cell::Of("one"), .After = driver::Cell::Of("uno")}}));
  EXPECT_EQ(items.Items[1].Diff[0].Before, driver::Cell::NullCell());
  EXPECT_THAT(items.Items[0].Copy, ::testing::HasSubstr("'uno'"));

  const auto firstRun = tab->run;
  committed c;
  f->app->TableData().CommitOnly(oc, nullptr, false, into(c));
  EXPECT_EQ(oc->work, app::WorkHolder::Review);
  EXPECT_TRUE(oc->Changes->Committing());
  ASSERT_TRUE(f->Until([&] { return c.called; }));
  EXPECT_FALSE(c.err) << c.err->Message();
  EXPECT_EQ(c.n, 2);
  EXPECT_EQ(oc->Changes->Len(), 0u);
  EXPECT_FALSE(oc->Changes->Committing());
  EXPECT_EQ(rows("SELECT id, name FROM " + t + " ORDER BY id"), "1 uno|2 two, too|3 tres");
  // The result was marked stale and its statement runs again at once.
  ASSERT_NE(tab->run, firstRun);
  EXPECT_EQ(f->app->TableData().ResultEdit(tab, r).Short, "Read-only: committed since");
  ASSERT_TRUE(f->Until([&] { return !tab->run->Running(); }));
  auto again = tab->run->Results[0];
  EXPECT_EQ(again->Rows->Cell(0, name).Text, "uno");
  EXPECT_TRUE(f->app->TableData().ResultEdit(tab, again).Table);
}

TEST_P(TableData, CommitByIdsAndAnEditRefusedWhileItsRowCommits) {
  auto r = run("SELECT id, name, v FROM " + t + " ORDER BY id");
  auto e = f->app->TableData().ResultEdit(tab, r).Table;
  ASSERT_TRUE(e);
  const int v = col(*r, "v");
  for (int row = 0; row < 3; row++) ASSERT_TRUE(e->Set(row, v, driver::Cell::Of(std::to_string(100 + row))));
  std::vector<std::string> ids = oc->Changes->Set.IDs();
  ASSERT_EQ(ids.size(), 3u);
  std::vector<std::string> two = {ids[0], ids[2]};
  committed c;
  f->app->TableData().CommitOnly(oc, &two, false, into(c));
  ASSERT_TRUE(oc->Changes->Committing());
  // While the commit runs: rows whose change is sent can't change, so no
  // edit leaves unsent with the committed change; the other row can.
  const std::string busy = "The row's change is being committed. Wait for the commit to end to change it.";
  EXPECT_EQ(e->SetBlock(0, v), busy);
  EXPECT_EQ(e->RowBlock(2), busy);
  auto refused = e->Set(0, v, driver::Cell::Of("999"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), busy);
  auto del = e->Delete({2});
  ASSERT_FALSE(del);
  e->Restore(0);
  e->RevertRow(2);
  EXPECT_EQ(e->SetBlock(1, v), "");
  ASSERT_TRUE(e->Set(1, v, driver::Cell::Of("555")));
  // A second commit, or one with an editor transaction, does nothing.
  committed c2;
  f->app->TableData().CommitOnly(oc, nullptr, false, into(c2));
  ASSERT_TRUE(f->Until([&] { return c.called; }));
  EXPECT_FALSE(c2.called);
  EXPECT_FALSE(c.err) << c.err->Message();
  EXPECT_EQ(c.n, 2);
  EXPECT_EQ(rows("SELECT id, v FROM " + t + " ORDER BY id"), "1 100|2 20|3 102");
  // The result ran again; let it end.
  ASSERT_TRUE(f->Until([&] { return !tab->run->Running(); }));
  // The change of the middle row is still staged, under its own ID, with
  // the later value.
  ASSERT_EQ(oc->Changes->Set.IDs(), std::vector<std::string>{ids[1]});
  EXPECT_EQ(oc->Changes->Set.Changes[0].After.at("v"), driver::Cell::Of("555"));

  // IDs that name no staged change: nothing happens.
  std::vector<std::string> none = {"c999"};
  committed c3;
  f->app->TableData().CommitOnly(oc, &none, false, into(c3));
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  EXPECT_FALSE(oc->Changes->Committing());
  app::Runs::Of(*oc).tx.Status = driver::TxStatus::Active;
  f->app->TableData().CommitOnly(oc, nullptr, false, into(c3));
  EXPECT_FALSE(oc->Changes->Committing());
  app::Runs::Of(*oc).tx.Status = driver::TxStatus::Idle;
  EXPECT_FALSE(c3.called);
}

TEST_P(TableData, AppliedAfterAFailureMidway) {
  // Statements that run outside the transaction run one by one: the first
  // is written, the second fails, the third is not sent.
  auto& set = oc->Changes->Set;
  std::string a = set.AddDDL({.Name = t}, "CREATE TABLE " + renamed + " (x INT)");
  std::string b = set.AddDDL({.Name = t}, "CREATE TABLE " + renamed + " (x INT)");
  std::string c3 = set.AddDDL({.Name = t}, "DROP TABLE " + renamed);
  for (auto& ch : set.Changes) ch.Outside = true;
  oc->Changes->changed();
  committed c;
  f->app->TableData().CommitOnly(oc, nullptr, false, into(c));
  ASSERT_TRUE(f->Until([&] { return c.called; }));
  ASSERT_TRUE(c.err);
  const auto* ce = As<changeset::CommitError>(*c.err);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Applied, std::vector<std::string>{a});
  EXPECT_EQ(set.IDs(), (std::vector<std::string>{b, c3}));
  ASSERT_TRUE(oc->Changes->Err());
  EXPECT_THAT(CommitMessage(*oc->Changes->Err()),
              ::testing::StartsWith("Commit failed at statement 2 of 3: "));
  EXPECT_THAT(CommitMessage(*oc->Changes->Err()),
              ::testing::EndsWith("1 change was written before it and left the list; the rest were not written and "
                                  "are still staged."));
  // Staging anything forgets the error.
  oc->Changes->Discard(c3);
  EXPECT_FALSE(oc->Changes->Err());
}

TEST_P(TableData, ARenameFollowsTabsAndStagedChanges) {
  const bool maria = GetParam() == Eng::Maria;
  auto tt = std::make_shared<Tab>();
  tt->ID = f->app->tabID();
  tt->Kind = TabKind::Table;
  tt->Table = {.Schema = maria || GetParam() == Eng::SQLite ? "" : "public", .Name = t};
  if (GetParam() == Eng::PG) tt->Table.Schema = oc->schema->Table({"public", t}) ? "public" : "";
  if (maria) tt->Table.Schema = oc->schema->Database;
  if (GetParam() == Eng::SQLite) tt->Table.Schema = "main";
  ASSERT_TRUE(oc->schema->Table(tt->Table)) << tt->Table.String();
  oc->Tabs.push_back(tt);
  auto& set = oc->Changes->Set;
  std::string rn = set.AddDDL(tt->Table, "ALTER TABLE " + t + " RENAME TO " + renamed);
  set.Changes.back().RenameTo = renamed;
  set.Insert(tt->Table);  // still staged after the rename: follows the table
  std::vector<std::string> only = {rn};
  oc->Changes->changed();
  auto before = oc->schema;
  committed c;
  f->app->TableData().CommitOnly(oc, &only, false, into(c));
  ASSERT_TRUE(f->Until([&] { return c.called && oc->schema != before && !app::Connecting::Of(*oc).schemaLoading; }));
  EXPECT_FALSE(c.err) << c.err->Message();
  EXPECT_EQ(tt->Table.Name, renamed);
  ASSERT_EQ(set.Len(), 1u);
  EXPECT_EQ(set.Changes[0].Table.Name, renamed);
  EXPECT_TRUE(oc->schema->Table(tt->Table));
}

// Every session knows the server's ID of it from its connect. A session
// that holds a row in an open transaction is ended from another one: the
// server drops it and its lock; a session gone already, the asking one
// itself and one that opened later than said (a reused ID) are left alone.
// SQLite has no server session to end.
TEST_P(TableData, ASessionEndsAnotherAtTheServer) {
  const bool pg = GetParam() == Eng::PG;
  if (GetParam() == Eng::SQLite) {
    EXPECT_EQ(oc->Conn->Work()->ServerID(), "");
    auto st = oc->Conn->Browse()->EndOther(Context::Background(), "1", std::chrono::steady_clock::now());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "session: this engine has no server sessions to end");
    return;
  }
  const std::string own = pg ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
  for (const auto& s : {oc->Conn->Browse(), oc->Conn->Work()})
    EXPECT_EQ(testutil::One(*oc, own, s.get()), s->ServerID());
  auto listed = [&](const std::string& id) {
    return testutil::One(*oc, pg ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id
                                 : "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) == "1";
  };
  auto other = testutil::Connect(*f->app, profile);
  ASSERT_TRUE(other);
  Defer closeOther([&] { (void)other->Close(); });  // clean-up: the test has its outcome already
  auto& held = other->Work();
  auto tx = held->Begin(Context::Background(), session::TxOptions{.Source = querylog::Source::Internal});
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Exec(Context::Background(), session::Statement{.SQL = "UPDATE " + t + " SET v = 99 WHERE id = 1",
                                                                    .Source = querylog::Source::Internal}));
  const std::string id = held->ServerID();
  ASSERT_TRUE(listed(id));
  const auto ctx = Context::Background();
  struct Case {
    const char* what;
    std::string id;
    std::chrono::steady_clock::time_point opened;
    bool gone;  // the held session afterwards
  };
  const Case cases[] = {
      {"itself", oc->Conn->Browse()->ServerID(), oc->Conn->Browse()->OpenedAt(), false},
      {"opened later than said", id, std::chrono::steady_clock::now() - std::chrono::hours(24 * 400), false},
      {"the holder", id, held->OpenedAt(), true},
      {"gone already", id, held->OpenedAt(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = oc->Conn->Browse()->EndOther(ctx, c.id, c.opened);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(listed(id), !c.gone);
    EXPECT_EQ(testutil::One(*oc, own, oc->Conn->Browse().get()), oc->Conn->Browse()->ServerID()) << "still here";
  }
  // Its UPDATE was rolled back and the row is free.
  EXPECT_EQ(rows("SELECT v FROM " + t + " WHERE id = 1"), "10");
  ASSERT_TRUE(exec("UPDATE " + t + " SET v = 11 WHERE id = 1"));
  EXPECT_EQ(rows("SELECT v FROM " + t + " WHERE id = 1"), "11");
  (void)(*tx)->Rollback(Context::Background());  // its session is gone: nothing to roll back
}

// A session is said ended only when it is gone: asked from a session whose
// current role is not the one it signed in as (a role's default SET ROLE),
// the session of the same login is still found, and the server's refusal
// is answered instead of a false "gone already".
TEST_P(TableData, EndingAnotherSessionSaysOkOnlyWhenItIsGone) {
  if (GetParam() != Eng::PG) GTEST_SKIP() << "PostgreSQL sessions change their current role";
  const std::string role = "bx_role_" + t;
  ASSERT_TRUE(exec("CREATE ROLE " + role + " NOLOGIN"));
  Defer dropRole([&] {
    (void)exec("RESET ROLE");  // clean-up: the test has its outcome already
    (void)exec("DROP ROLE IF EXISTS " + role);
  });
  ASSERT_TRUE(exec("GRANT " + role + " TO CURRENT_USER"));
  auto other = testutil::Connect(*f->app, profile);
  ASSERT_TRUE(other);
  Defer closeOther([&] { (void)other->Close(); });  // clean-up: the test has its outcome already
  auto& held = other->Work();
  const std::string id = held->ServerID();
  auto listed = [&] {
    return testutil::One(*oc, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id) == "1";
  };
  ASSERT_TRUE(listed());
  ASSERT_TRUE(exec("SET ROLE " + role));
  auto st = oc->Conn->Work()->EndOther(Context::Background(), id, held->OpenedAt());
  ASSERT_FALSE(st) << "said ended, but it is still there: " << listed();
  EXPECT_EQ(st.error().Message(), "postgres: the current role cannot see the given-up session, so it was not ended");
  EXPECT_TRUE(listed());
  // Signed in as itself again, it ends it.
  ASSERT_TRUE(exec("RESET ROLE"));
  ASSERT_TRUE(oc->Conn->Work()->EndOther(Context::Background(), id, held->OpenedAt()));
  EXPECT_FALSE(listed());
}

TEST_P(TableData, CloseCutsACommitInFlight) {
  auto r = run("SELECT id, name FROM " + t + " ORDER BY id");
  auto e = f->app->TableData().ResultEdit(tab, r).Table;
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->Set(1, col(*r, "name"), driver::Cell::Of("kept")));
  committed c;
  f->app->TableData().CommitOnly(oc, nullptr, false, into(c));
  ASSERT_TRUE(oc->Changes->Committing());
  // Quit at once: Close gives the sessions up instead of waiting for the
  // commit, so whatever it had not sent is never sent.
  const auto t0 = std::chrono::steady_clock::now();
  (void)f->app->Close(Context::Background());  // how long Close takes is checked, and what it wrote
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  f->app.reset();
  f->win.Stop();
  auto g = std::make_unique<testutil::AppFixture>();
  open(*g);
  std::string after = rows("SELECT name FROM " + t + " WHERE id = 2");
  EXPECT_THAT(after, ::testing::AnyOf("kept", "two, too")) << "the one change is written whole or not at all";
  EXPECT_EQ(rows("SELECT name FROM " + t + " WHERE id = 2"), after) << "nothing is written after the quit";
  f = std::move(g);
}

// The values each engine gives for one row of awkward cells.
std::string awkwardRow(Eng e) {
  switch (e) {
    case Eng::PG:
      return "SELECT 1 AS id, 'a,b' AS t, NULL::text AS n, ''::text AS e, ' x' AS lead, '\\x00ff'::bytea AS b, "
             "12345678901234567890::numeric AS big, 9007199254740993::bigint AS bi, 1.50::numeric AS d, "
             "'{\"a\" : [1, 2]}'::json AS j, true AS flag, 'NaN'::float8 AS nan, 'say \"hi\"' AS q";
    case Eng::Maria:
      return "SELECT 1 AS id, 'a,b' AS t, NULL AS n, '' AS e, ' x' AS `lead`, x'00ff' AS b, "
             "CAST(12345678901234567890 AS DECIMAL(30,0)) AS big, 9007199254740993 AS bi, 1.50 AS d, "
             "JSON_ARRAY(1, 2) AS j, TRUE AS flag, 'x\ny' AS nl, 'say \"hi\"' AS q";
    case Eng::SQLite:
      break;
  }
  return "SELECT 1 AS id, 'a,b' AS t, NULL AS n, '' AS e, ' x' AS lead, x'00ff' AS b, 9007199254740993 AS bi, "
         "1.5 AS d, 'say \"hi\"' AS q";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_P(TableData, SavedFileBytesAndCopies) {
  auto r = run(awkwardRow(GetParam()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->State, ResultDone) << (r->Err ? r->Err->Message() : "");
  const std::string csv = f->dir.Path() + "/rows.csv", json = f->dir.Path() + "/rows.json";
  int done = 0;
  std::optional<Error> errs[2];
  f->app->TableData().SaveRows(r->Rows, FormatCSV, csv, [&](int n, bool, bool, std::optional<Error> e) {
    EXPECT_EQ(n, 1);
    errs[0] = e;
    done++;
  });
  f->app->TableData().SaveRows(r->Rows, FormatJSON, json, [&](int, bool, bool, std::optional<Error> e) {
    errs[1] = e;
    done++;
  });
  ASSERT_TRUE(f->Until([&] { return done == 2; }));
  ASSERT_FALSE(errs[0]);
  ASSERT_FALSE(errs[1]);
  struct want {
    std::string csv, json;
  };
  const want w[] = {
      {"id,t,n,e,lead,b,big,bi,d,j,flag,nan,q\r\n"
       "1,\"a,b\",,\"\",\" x\",\\x00ff,12345678901234567890,9007199254740993,1.50,\"{\"\"a\"\" : [1, 2]}\",t,NaN,"
       "\"say \"\"hi\"\"\"\r\n",
       "[\n  {\"id\": 1, \"t\": \"a,b\", \"n\": null, \"e\": \"\", \"lead\": \" x\", \"b\": \"\\\\x00ff\", "
       "\"big\": \"12345678901234567890\", \"bi\": \"9007199254740993\", \"d\": 1.50, \"j\": {\"a\":[1,2]}, "
       "\"flag\": true, \"nan\": \"NaN\", \"q\": \"say \\\"hi\\\"\"}\n]\n"},
      {"id,t,n,e,lead,b,big,bi,d,j,flag,nl,q\r\n"
       "1,\"a,b\",,\"\",\" x\",\\x00ff,12345678901234567890,9007199254740993,1.50,\"[1, 2]\",1,\"x\ny\",\"say \"\"hi\"\"\"\r\n",
       "[\n  {\"id\": 1, \"t\": \"a,b\", \"n\": null, \"e\": \"\", \"lead\": \" x\", \"b\": \"\\\\x00ff\", "
       "\"big\": \"12345678901234567890\", \"bi\": \"9007199254740993\", \"d\": 1.50, \"j\": \"[1, 2]\", "
       "\"flag\": 1, \"nl\": \"x\\ny\", \"q\": \"say \\\"hi\\\"\"}\n]\n"},
      {"id,t,n,e,lead,b,bi,d,q\r\n"
       "1,\"a,b\",,\"\",\" x\",\\x00ff,9007199254740993,1.5,\"say \"\"hi\"\"\"\r\n",
       "[\n  {\"id\": 1, \"t\": \"a,b\", \"n\": null, \"e\": \"\", \"lead\": \" x\", \"b\": \"\\\\x00ff\", "
       "\"bi\": \"9007199254740993\", \"d\": 1.5, \"q\": \"say \\\"hi\\\"\"}\n]\n"},
  };
  const want& x = w[static_cast<int>(GetParam())];
  EXPECT_EQ(slurp(csv), x.csv);
  EXPECT_EQ(slurp(json), x.json);

  // The clipboard's copies of the same row: CSV and JSON pass, statements
  // are refused for a query result.
  auto c = CopyRows(r->Rows.get(), 1, {0}, {0, 1, 2});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Text, "id,t,n\n1,\"a,b\",NULL");
  auto ins = CopyRows(r->Rows.get(), 3, {0}, {0});
  ASSERT_FALSE(ins);
  EXPECT_EQ(ins.error().Message(), "this result is not one table's rows, so there is no table to write statements for");
}

TEST_P(TableData, QuickOpenOverTheCatalog) {
  // Open one scratch table in a tab; find the other by a fuzzy query.
  auto tt = std::make_shared<Tab>();
  tt->ID = f->app->tabID();
  tt->Kind = TabKind::Table;
  for (const auto& tb : oc->schema->Tables)
    if (tb.Ref.Name == t) tt->Table = tb.Ref;
  oc->Tabs.push_back(tt);
  const std::string pid = std::to_string(::getpid());
  auto r = f->app->QuickOpen().QuickOpenItems(oc->ID(), "bxtd" + pid, ScopeAll);
  std::vector<std::string> got;
  for (const auto& it : r.Items) got.push_back(it.Group + ":" + it.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"Tabs:" + t, "Tables:" + nokey}));
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(r.Items[0].Rows != 0, true);
  EXPECT_GT(r.Items[0].Score, r.Items[1].Score);
  // In the tables scope the open table is a table too, and ranks first.
  auto tables = f->app->QuickOpen().QuickOpenItems(oc->ID(), "bx_td_" + pid, ScopeTables);
  ASSERT_FALSE(tables.Items.empty());
  EXPECT_EQ(tables.Items[0].Name, t);
  EXPECT_EQ(tables.Items[0].Matched.size(), t.size());
  // The commands of an open connection with a query tab active.
  oc->Active = 0;
  f->app->SetActiveTab(0);
  auto acts = f->app->QuickOpen().QuickOpenItems(oc->ID(), ">run", ScopeAll);
  std::vector<std::string> ids;
  for (const auto& it : acts.Items) ids.push_back(it.Action);
  EXPECT_EQ(ids, (std::vector<std::string>{"run-all", "run-statement"}));
}

TEST_P(TableData, OpenResultTableAndCopyFromItsTab) {
  // A text key that holds a comma: the IN filter must keep it one value.
  const std::string codes = "bx_tdc_" + std::to_string(::getpid());
  ASSERT_TRUE(exec("DROP TABLE IF EXISTS " + codes));
  ASSERT_TRUE(exec("CREATE TABLE " + codes + " (code VARCHAR(20) PRIMARY KEY, v INT)"));
  ASSERT_TRUE(exec("INSERT INTO " + codes + " VALUES ('a,b', 1), ('it''s', 2), ('c', 3), ('a', 4), ('b', 5)"));
  Defer drop([&] { (void)exec("DROP TABLE IF EXISTS " + codes); });  // clean-up: nothing left to drop is fine
  loadSchema();
  auto r = run("SELECT code, v FROM " + codes + " WHERE v < 4 ORDER BY v");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Rows->Len(), 3);
  auto opened = f->app->TableData().OpenResultTable(tab, r);
  ASSERT_TRUE(opened) << opened.error().Message();
  auto tt = *opened;
  ASSERT_EQ(tt->Kind, TabKind::Table);
  ASSERT_EQ(app::TableData::Of(*tt).query.Filters.size(), 1u);
  EXPECT_EQ(app::TableData::Of(*tt).query.Filters[0].Op, browse::Operator::In);
  EXPECT_EQ(app::TableData::Of(*tt).query.Filters[0].Value, "'a,b', 'it''s', 'c'");
  ASSERT_TRUE(f->Until([&] { return tt->rows && !tt->rows->Loading(); }));
  EXPECT_EQ(tt->rows->Len(), 3);  // not the rows 'a' and 'b'
  // A result of no one table opens nothing.
  auto none = run("SELECT 1 AS x");
  auto refused = f->app->TableData().OpenResultTable(tab, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "these rows do not come from one table");

  // Copy from the table tab: the edited value and the loaded key.
  ASSERT_TRUE(f->Until([&] { return app::TableData::Of(*tt).edit != nullptr; }));
  int v = -1, code = -1;
  for (int i = 0; i < static_cast<int>(tt->rows->Columns().size()); i++) {
    if (tt->rows->Columns()[static_cast<size_t>(i)].Name == "v") v = i;
    if (tt->rows->Columns()[static_cast<size_t>(i)].Name == "code") code = i;
  }
  int row = -1;
  for (int i = 0; i < tt->rows->Len(); i++)
    if (tt->rows->Cell(i, code).Text == "a,b") row = i;
  ASSERT_GE(row, 0);
  ASSERT_TRUE(app::TableData::Of(*tt).edit->Set(row, v, driver::Cell::Of("42")));
  auto up = f->app->TableData().CopyTable(tt, 4, {row}, {v});
  ASSERT_TRUE(up) << up.error().Message();
  const driver::Dialect& d = *oc->Conn->Dialect();
  EXPECT_EQ(up->Text, "UPDATE " + d.QuoteIdent(tt->Table.Schema) + "." + d.QuoteIdent(codes) + " SET " +
                          d.QuoteIdent("v") + " = 42 WHERE " + d.QuoteIdent("code") + " = 'a,b';");
  EXPECT_EQ(f->app->TableData().CopyUpdateBlock(tt), "");
  EXPECT_EQ(f->app->TableData().CopyTable(tab, 1, {0}, {0}).error().Message(), "there are no rows to copy");
}

INSTANTIATE_TEST_SUITE_P(Engines, TableData, ::testing::Values(Eng::PG, Eng::Maria, Eng::SQLite),
                         [](const auto& i) {
                           return std::string(i.param == Eng::PG ? "PostgreSQL" : i.param == Eng::Maria ? "MariaDB" : "SQLite");
                         });

}  // namespace
}  // namespace bexlune::app
