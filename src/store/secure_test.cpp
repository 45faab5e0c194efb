#include <gtest/gtest.h>

#include <thread>

#include "base/override.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/test_helpers.h"

namespace bexlune::store {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

constexpr std::string_view kMarker = "Confidential-Cell-7Q2ZK";

// The members are public because the case callbacks reach them through a plain Secure reference,
// which protected access would not allow from a derived test class.
class Secure : public ::testing::Test {
 public:
  void SetUp() override {
    s = testutil::MustOpen(dir.File("bexlune.db"));
    testutil::AddProfile(s, "p1");
    testutil::AddProfile(s, "p2");
  }
  void TearDown() override { EXPECT_TRUE(s.Close()); }

  // Every byte of the store's files, while it is open.
  std::string Raw() const { return testutil::ReadBytes(s.Path()) + testutil::ReadBytes(s.Path() + "-wal"); }
  // Both files count, since a new page may exist only in the log until a checkpoint copies it.
  bool Leaks() const { return Raw().find(kMarker) != std::string::npos; }

  // Copies the log into the file, as SQLite does by itself now and then.
  void Checkpoint() { testutil::Exec(s, "PRAGMA wal_checkpoint(TRUNCATE)"); }

  // Repeats the marker, joined by spaces, until the cell has at least the wanted size. The marker
  // has 23 bytes, so a size of 40 gives two copies and 47 bytes. Every part of a large cell then
  // holds the marker, and a leftover page is noticed wherever it lies.
  static ResultSnapshot WithMarker(size_t size) {
    std::string cell(kMarker);
    while (cell.size() < size) cell += " " + std::string(kMarker);
    ResultSnapshot r;
    r.Results = {SavedResult{1, "SELECT secret", "SELECT", "", 0, false, 1, {{"c", "", 0}}, {{cell}}, 1}};
    return r;
  }
  static std::string Text(size_t size) {
    std::string t(kMarker);
    while (t.size() < size) t += " " + std::string(kMarker);
    return t;
  }

  // Declared before the store, so it is destroyed after it, and the directory outlives the files
  // open in it.
  TempDir dir;
  Store s;
  Context ctx;
};

// Runs seven ways of removing data at two sizes, 14 cases in all, each on a fresh database so that
// no bytes of an earlier case can be found.
TEST_F(Secure, DeletedDataLeavesNoPlaintextInTheFiles) {
  struct Case {
    std::string name;
    size_t size;  // small cells stay in their page; large ones spill to overflow pages
    std::function<void(Secure&)> write;
    std::function<Status(Secure&)> remove;
  };
  // A failed ASSERT leaves only this lambda, not the test. The later check that the marker is
  // present stops the test if the first save did not happen.
  auto saveResult = [](Secure& t, size_t n) {
    ASSERT_TRUE(t.s.SaveResultSnapshot(t.ctx, {"p1", "tab"}, WithMarker(n)));
    // The second profile's row stays behind in the cases aimed at p1, so those do not pass merely
    // because the table became empty.
    ASSERT_TRUE(t.s.SaveResultSnapshot(t.ctx, {"p2", "tab"}, ResultSnapshot{}));
  };
  auto saveChat = [](Secure& t, size_t n) {
    ASSERT_TRUE(t.s.SaveAIMessage(t.ctx, {"c1", "p1", "", "", {}, {}}, {1, "user", Text(n), "", "", {}}));
    ASSERT_TRUE(t.s.SaveAIMessage(t.ctx, {"c2", "p2", "", "", {}, {}}, {1, "user", "other", "", "", {}}));
  };
  std::vector<Case> cases;
  for (size_t n : {size_t(40), size_t(20000)}) {
    std::string sz = " " + std::to_string(n);
    // Captures by value, because the callbacks run after this loop and its n are gone.
    cases.push_back({"delete result" + sz, n, [=](Secure& t) { saveResult(t, n); },
                     [](Secure& t) { return t.s.DeleteResultSnapshot(t.ctx, {"p1", "tab"}); }});
    // Nothing is deleted here: the upsert replaces the data with an empty result, and the old text
    // must vanish all the same.
    cases.push_back({"replace result" + sz, n, [=](Secure& t) { saveResult(t, n); },
                     [](Secure& t) { return t.s.SaveResultSnapshot(t.ctx, {"p1", "tab"}, ResultSnapshot{}); }});
    cases.push_back({"delete results of profile" + sz, n, [=](Secure& t) { saveResult(t, n); },
                     [](Secure& t) { return t.s.DeleteResultSnapshotsOf(t.ctx, "p1"); }});
    // The write step saves no workspace, so no open tab claims the result and pruning drops it.
    // The count is reduced to a Status to fit the common callback type.
    cases.push_back({"prune results" + sz, n, [=](Secure& t) { saveResult(t, n); },
                     [](Secure& t) { return Status(t.s.PruneResultSnapshots(t.ctx) ? Ok() : Fail("prune")); }});
    cases.push_back({"delete profile" + sz, n, [=](Secure& t) { saveResult(t, n); },
                     [](Secure& t) { return t.s.DeleteProfile(t.ctx, "p1"); }});
    cases.push_back({"delete chat" + sz, n, [=](Secure& t) { saveChat(t, n); },
                     [](Secure& t) { return t.s.DeleteAIChat(t.ctx, "c1"); }});
    cases.push_back({"delete profile with chat" + sz, n, [=](Secure& t) { saveChat(t, n); },
                     [](Secure& t) { return t.s.DeleteProfile(t.ctx, "p1"); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp, so that store is closed before its file is removed.
    // SQLite removes the log when the last connection closes, which leaves just the main file to
    // delete. The final round's store stays open for the framework's own TearDown.
    TearDown();
    std::filesystem::remove(s.Path());
    SetUp();
    c.write(*this);
    Checkpoint();  // the plaintext now sits in the database file itself
    ASSERT_TRUE(Leaks()) << "the check must see the plaintext before the deletion";
    auto r = c.remove(*this);
    ASSERT_TRUE(r) << r.error().Message();
    // No checkpoint is run before this check: the removal itself must have cleared both the file
    // and the log.
    EXPECT_FALSE(Leaks());
  }
}

// Plain deletions keep secure deletion off: the text stays in the file. This
// is what makes the check above meaningful.
TEST_F(Secure, PlainDeletionsLeaveTheBytes) {
  ASSERT_TRUE(s.SaveSnippet(ctx, {"s1", "p1", "n", Text(40), {}, {}}));
  Checkpoint();
  ASSERT_TRUE(s.DeleteSnippet(ctx, "s1"));
  // Empties the log into the file, so a marker found below lies in the database file and not in an
  // old log frame.
  Checkpoint();
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM snippets"), 0);
  EXPECT_TRUE(Leaks());
}

// With one connection, a test that keeps a lease while calling the store would wait for itself.
// The tests therefore drop each lease at the end of a block before the next call.
class SecureOneConnection : public Secure {
 protected:
  void SetUp() override {
    // The pool reads poolSize whenever it might grow, so the limit is set before the store opens
    // and restored only after it has closed.
    saved_ = poolSize;
    poolSize = 1;
    Secure::SetUp();
  }
  void TearDown() override {
    Secure::TearDown();
    poolSize = saved_;
  }
  int64_t SecureDeletePragma() { return testutil::QueryInt(s, "PRAGMA secure_delete"); }
  int saved_ = 0;
};

TEST_F(SecureOneConnection, PragmaIsOffAgainOnEveryWayOut) {
  struct Case {
    std::string name;
    bool cancel;
    bool fail;
  };
  for (const Case& c : {Case{"success", false, false}, Case{"failed work", false, true}, Case{"cancelled", true, false}}) {
    SCOPED_TRACE(c.name);
    auto [opCtx, cancel] = WithCancel(Context::Background());
    int checkpoints = 0;
    {
      // Leased with the fixture's context, not opCtx, so that the cancel touches only the secure
      // work.
      auto lease = s.Pool()->Acquire(ctx);
      ASSERT_TRUE(lease);
      // Counts the checkpoint statements started on the only connection. The hook keeps a pointer
      // to the local counter.
      sqlite3_trace_v2(
          (*lease)->Handle(), SQLITE_TRACE_STMT,
          [](unsigned, void* n, void* stmt, void*) -> int {
            if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).find("wal_checkpoint") !=
                std::string_view::npos)
              ++*static_cast<int*>(n);
            return 0;
          },
          &checkpoints);
    }
    int64_t inside = -1;
    auto r = s.Secure(opCtx, [&](Conn& conn) -> Status {
      inside = conn.QueryInt("PRAGMA secure_delete")->value_or(-1);
      if (c.cancel) {
        // The query below never ends by itself. The progress handler sees the cancelled context
        // and interrupts it, and Conn::Err then reports the context's error in place of SQLite's.
        cancel();
        // A long statement: the cancel stops it.
        auto st = conn.Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n");
        if (!st) return Fail(st.error());
      }
      if (c.fail) return Fail(conn.Exec("DELETE FROM no_such_table").error());
      return Ok();
    });
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(static_cast<bool>(r), !c.cancel && !c.fail);
    if (c.cancel) {
      EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Message();
    }
    EXPECT_EQ(SecureDeletePragma(), 0);
    // The log is checkpointed once after success and not at all after failed or cancelled work.
    EXPECT_EQ(checkpoints, r ? 1 : 0);
    auto lease = s.Pool()->Acquire(ctx);
    ASSERT_TRUE(lease);
    // The hook must go before the counter it points to leaves scope, as the connection lives on
    // into the next round.
    sqlite3_trace_v2((*lease)->Handle(), 0, nullptr, nullptr);
  }
}

TEST_F(SecureOneConnection, CheckpointThatCannotFinishDoesNotFail) {
  ASSERT_TRUE(s.SaveResultSnapshot(ctx, {"p1", "tab"}, WithMarker(40)));
  // Another reader keeps a snapshot open, so the log cannot be emptied.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(s.Path().c_str(), &reader), SQLITE_OK);
  // A plain BEGIN takes no snapshot yet; the SELECT after it does.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM settings;", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    // Shortens the busy wait for this block only, so the blocked checkpoint gives up quickly.
    Override shortBusy(busyTimeout, 20ms);
    EXPECT_TRUE(s.DeleteResultSnapshot(ctx, {"p1", "tab"}));
  }
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(SecureDeletePragma(), 0);
}

TEST(Limits, LongStatementStopsAtTheDeadlineAndTheConnectionStaysUsable) {
  TempDir dir;
  Store s = testutil::MustOpen(dir.File("bexlune.db"));
  auto [opCtx, cancel] = WithTimeout(Context::Background(), 50ms);
  {
    auto lease = s.Pool()->Acquire(opCtx);
    ASSERT_TRUE(lease);
    auto r = (*lease)->Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
  }
  // Uses the connection that just timed out: Release gave it a background context, so the expired
  // deadline does not follow it.
  EXPECT_TRUE(s.SetSetting(Context::Background(), "k", "v"));
  auto [done, cancelNow] = WithCancel(Context::Background());
  cancelNow();
  auto r = s.Setting(done, "k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_TRUE(s.Close());
}

TEST(Limits, WaitingForTheWriteLockEndsWithTheContextOrTheBusyTimeout) {
  TempDir dir;
  Store s = testutil::MustOpen(dir.File("bexlune.db"));
  auto holder = s.Pool()->Acquire(Context::Background());
  ASSERT_TRUE(holder);
  // Takes the write lock at once, without writing anything, and keeps it while the calls below try
  // to write through another connection.
  ASSERT_TRUE((*holder)->Exec("BEGIN IMMEDIATE"));

  // The context ends before the busy timeout does, so the caller gets the deadline error and not
  // SQLITE_BUSY.
  auto [opCtx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto r = s.SetSetting(opCtx, "k", "v");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();

  // Called in place, so the short timeout covers this one call. The context never ends here, which
  // leaves the busy timeout as the only limit.
  auto busy = [&] {
    Override shortBusy(busyTimeout, 30ms);
    return s.SetSetting(Context::Background(), "k", "v");
  }();
  ASSERT_FALSE(busy);
  EXPECT_EQ(SqliteCode(busy.error()), SQLITE_BUSY);
  EXPECT_EQ(busy.error().Message(), "store: save setting k: database is locked");

  ASSERT_TRUE((*holder)->Exec("COMMIT"));
  EXPECT_TRUE(s.SetSetting(Context::Background(), "k", "v"));
  EXPECT_TRUE(s.Close());
}

}  // namespace
}  // namespace bexlune::store
