// The session over the real SQLite driver.

#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/drivers/register_test.h"
#include "core/session/fake_test.h"
#include "core/session/session.h"
#include "testing/repeat.h"
#include "testing/sqlite_stepping.h"

namespace bexlune::session {
namespace {

using namespace std::chrono_literals;

// Runs a session end to end against a real SQLite file and checks both the results and what lands
// in the log sinks. Each test gets its own temporary directory with a table t of three rows,
// written over a separate plain connection so that the setup stays out of the log. The open helper
// hands the fixture's sinks to the session, and the tests then read those same sinks back.
// Expectations count log entries by position, so the statements a session runs on opening are part
// of what the tests rely on.
class SQLiteSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/bexlune-session-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/app.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
                           "INSERT INTO t(name) VALUES ('a'), ('b'), ('c');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  conn::Profile profile(bool readOnly = false) {
    conn::Profile p;
    p.ID = "0011223344556677";
    p.Name = "local";
    p.Engine = conn::EngineSQLite;
    p.Database = path_;
    p.ReadOnly = readOnly;
    return p;
  }
  // Uses EXPECT because gtest's ASSERT macros return without a value and don't compile in a
  // function that returns one. A failed open is recorded and gives nullptr.
  std::shared_ptr<Session> open(bool readOnly = false) {
    Options o;
    o.Log = log_;
    o.Diag = diag_;
    o.Role = SessionRole::Browse;
    auto s = Open(Context::Background(), profile(readOnly), dialer_, o);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : nullptr;
  }
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const auto& e : log_->all())
      out.push_back(std::string(querylog::String(e.Source)) + " " + std::string(querylog::String(e.Status)) + " " +
                    std::to_string(e.Rows) + " " + e.SQL);
    return out;
  }

  std::string dir_, path_;
  std::shared_ptr<fake::LogSink> log_ = std::make_shared<fake::LogSink>();
  std::shared_ptr<fake::DiagSink> diag_ = std::make_shared<fake::DiagSink>();
  fake::Dialer dialer_;
};

TEST_F(SQLiteSession, OpenStartAndReport) {
  auto s = open(true);
  EXPECT_EQ(s->Engine(), conn::EngineSQLite);
  // Compares the whole list, so one more statement on opening fails here.
  // StatementsEntriesAndStructure counts on the same two entries when it starts at index 2.
  EXPECT_EQ(logged(), (std::vector<std::string>{"internal ok 1 PRAGMA schema_version",
                                                "internal ok 0 PRAGMA foreign_keys = ON"}));
  ASSERT_EQ(diag_->events.size(), 1u);
  EXPECT_EQ(diag_->events[0].Kind, diag::EventKind::Session);
  EXPECT_EQ(diag_->events[0].Text,
            "Browse session ready · SQLite " + std::string(sqlite3_libversion()) + " · " + path_ + " (read-only)");
  for (const auto& e : log_->all()) {
    EXPECT_EQ(e.ConnectionID, "0011223344556677");
    // Entries carry the bare file name, while the diagnostics line above shows the full path.
    EXPECT_EQ(e.Database, "app.db");
  }
}

TEST_F(SQLiteSession, StatementsEntriesAndStructure) {
  auto s = open();
  auto ctx = Context::Background();
  ASSERT_TRUE(s->Exec(ctx, Statement{.SQL = "UPDATE t SET name = ?1 WHERE id > ?2",
                                     .Args = {std::string("z"), int64_t{1}}, .Source = querylog::Source::Grid}));
  auto rs = s->Query(ctx, Statement{.SQL = "SELECT * FROM t", .Source = querylog::Source::Editor});
  ASSERT_TRUE(rs);
  // Takes two of the three rows and then closes, so the query's entry must report 2, the rows
  // fetched, and not 3.
  EXPECT_EQ((*rs)->Next(ctx, 2)->size(), 2u);
  EXPECT_TRUE((*rs)->Close());
  EXPECT_FALSE(s->Exec(ctx, Statement{.SQL = "SELECT * FROM nope", .Source = querylog::Source::Editor}));
  auto schema = s->Schema(ctx, false);
  ASSERT_TRUE(schema) << schema.error().Message();
  const driver::Table* t = schema->Table({"main", "t"});
  ASSERT_NE(t, nullptr);
  auto ddl = s->TableDDL(ctx, {"main", "t"});
  ASSERT_TRUE(ddl);
  EXPECT_TRUE(ddl->starts_with("CREATE TABLE t"));
  auto ai = s->AutoIncrement(ctx, t);
  ASSERT_TRUE(ai) << ai.error().Message();
  // Ids 1 to 3 were handed out by the setup insert, and the UPDATE used up none, so the next one
  // is 4.
  EXPECT_EQ((*ai)->Next, 4);
  auto entries = log_->all();
  // Guards the fixed indexes below: 0 and 1 come from opening, 2 is the UPDATE, 3 the SELECT, 4
  // the failed statement, and 5 onwards the structure calls.
  ASSERT_GE(entries.size(), 6u);
  EXPECT_EQ(entries[2].SQL, "UPDATE t SET name = ?1 WHERE id > ?2");
  EXPECT_EQ(entries[2].Args, (std::vector<std::string>{"\"z\"", "1"}));
  // id > 1 matches rows 2 and 3.
  EXPECT_EQ(entries[2].Rows, 2);
  EXPECT_EQ(entries[3].Rows, 2);
  EXPECT_EQ(entries[4].Status, querylog::EntryStatus::Error);
  EXPECT_EQ(entries[4].Error, "ERROR: no such table: nope (SQLITE_ERROR)");
  std::vector<std::string> sources;
  for (size_t i = 5; i < entries.size(); i++) sources.push_back(std::string(querylog::String(entries[i].Source)));
  // Catalog reads are internal; DDL text and counters are structure.
  EXPECT_EQ(sources.front(), "internal");
  EXPECT_EQ(std::count(sources.begin(), sources.end(), "structure"), 4);
}

TEST_F(SQLiteSession, ReadOnlyTransactionThroughBegin) {
  auto s = open();
  auto ctx = Context::Background();
  auto tx = s->Begin(ctx, {.ReadOnly = true, .Source = querylog::Source::Editor});
  ASSERT_TRUE(tx);
  EXPECT_EQ(s->TxStatus(), driver::TxStatus::Active);
  // Sets no source of its own; the log line expected at the end says "editor", which is the source
  // given to Begin.
  EXPECT_FALSE((*tx)->Exec(ctx, Statement{.SQL = "DELETE FROM t"}));
  ASSERT_TRUE((*tx)->Commit(ctx));
  // Three deleted rows show two things: the refused DELETE removed nothing, and writing works
  // again after the commit.
  EXPECT_EQ(s->Exec(ctx, Statement{.SQL = "DELETE FROM t", .Source = querylog::Source::Grid})->RowsAffected, 3);
  auto l = logged();
  // The driver's own pragmas reach the log as internal side statements.
  EXPECT_NE(std::find(l.begin(), l.end(), "internal ok 0 PRAGMA query_only = ON"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "internal ok 0 PRAGMA query_only = OFF"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "editor error 0 DELETE FROM t"), l.end());
}

// Close from another thread while a query that would run for minutes
// steps: it is interrupted, its entry says cancelled, and nothing touches
// the freed connection (checked by the address sanitizer).
TEST_F(SQLiteSession, CloseWhileRunning) {
  testing::SteppingProbe probe;
  auto s = open();
  // Written by the runner and read only after join, so it needs no lock. It is declared before the
  // thread, whose destructor joins, so it outlives the lambda that refers to it.
  std::optional<Result<driver::ExecResult>> r;
  std::jthread runner([&] {
    r = s->Exec(Context::Background(),
                Statement{.SQL = testing::SteppingProbe::kEndless, .Source = querylog::Source::Editor});
  });
  EXPECT_TRUE(probe.Wait());
  EXPECT_TRUE(s->Close());
  runner.join();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(*r);
  // Either error is accepted, as the statement may report the interrupt or the closed session.
  EXPECT_TRUE(driver::IsCanceled(r->error()) || Is(r->error(), ErrClosed)) << r->error().Message();
  EXPECT_TRUE(
      Is(s->Exec(Context::Background(), Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor}).error(),
         ErrClosed));
  s.reset();
}

// Reading into one batch passed back each time gives the rows Next gives,
// whatever the batch held before: texts, NULLs and kinds change from row to
// row, and batches shrink and grow. The end leaves the batch empty, and the
// query log counts every row.
TEST_F(SQLiteSession, NextIntoReusesTheBatch) {
  auto s = open();
  // The column has no declared type, so SQLite converts nothing and integer, real, text, blob and
  // NULL can share it.
  ASSERT_TRUE(
      s->Exec(Context::Background(), Statement{.SQL = "CREATE TABLE m (v)", .Source = querylog::Source::Editor}));
  ASSERT_TRUE(s->Exec(Context::Background(),
                      Statement{.SQL = "INSERT INTO m VALUES (NULL), ('a long text that needs the heap'), (42), "
                                       "(x'00ff'), (2.5), (NULL), (''), ('short')",
                                .Source = querylog::Source::Editor}));
  // typeof keeps NULL and the empty string apart in the comparison, and the order by rowid makes
  // runs comparable.
  const std::string sql = "SELECT v, typeof(v) FROM m ORDER BY rowid";
  auto want = s->Query(Context::Background(), Statement{.SQL = sql, .Source = querylog::Source::Editor});
  ASSERT_TRUE(want);
  // 100 is more than the eight rows, so one call yields the reference result.
  auto all = (*want)->Next(Context::Background(), 100);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 8u);
  ASSERT_TRUE((*want)->Close());

  for (int size : {1, 3, 5, 8}) {
    auto rs = s->Query(Context::Background(), Statement{.SQL = sql, .Source = querylog::Source::Editor});
    ASSERT_TRUE(rs);
    // Starts with two rows of three cells although the query has two columns, so leftover rows or
    // cells would show up in the comparison.
    std::vector<driver::Row> batch(2, driver::Row{driver::Cell::Of("stale"), driver::Cell::NullCell(), driver::Cell::Of("x")});
    std::vector<driver::Row> got;
    // The limit alternates between size and twice size: for 3 it asks for 3, then 6, then 3 again.
    for (int max = size;; max = max == size ? 2 * size : size) {
      auto st = (*rs)->NextInto(Context::Background(), max, batch);
      if (!st) {
        EXPECT_TRUE(Is(st.error(), driver::ErrEOF)) << st.error().Message();
        break;
      }
      EXPECT_LE(batch.size(), static_cast<size_t>(max));
      // Copies the rows instead of moving them, so the batch goes back into the next call with its
      // old contents still in place.
      got.insert(got.end(), batch.begin(), batch.end());
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(got, *all) << "batches of " << size;
    // The total over the calls, not the last batch, and it is there before the result set is
    // closed.
    EXPECT_EQ(log_->all().back().Rows, 8) << "batches of " << size;
  }
}

TEST_F(SQLiteSession, CancelFromAnotherThread) {
  auto s = open();
  // the cancel may land before or after the statement ends; either is fine
  testing::Repeat canceller([&] { (void)s->Cancel(Context::Background()); });
  // The recursion has no end, so this returns only once a cancel has hit it.
  auto r = s->Exec(Context::Background(),
                   Statement{.SQL = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c",
                             .Source = querylog::Source::Editor});
  // Stopped before the last Exec, which a late cancel could otherwise interrupt.
  canceller.Stop();
  ASSERT_FALSE(r);
  EXPECT_TRUE(driver::IsCanceled(r.error()));
  EXPECT_EQ(log_->all().back().Status, querylog::EntryStatus::Cancelled);
  // A cancel ends the statement, not the session.
  EXPECT_TRUE(s->Exec(Context::Background(), Statement{.SQL = "SELECT 1", .Source = querylog::Source::Editor}));
}

}  // namespace
}  // namespace bexlune::session
