/*
 * Tests loading migrations, building the file URI, and opening, upgrading, locking and closing the
 * store, using real SQLite files in temporary directories. Upgrade tests first open a file with a
 * shortened or altered migration list, put rows in it, close it, and then open it with the
 * embedded list to see what the remaining steps did. Lock tests fork a child process that holds
 * SQLite's write lock, and shorten the store's global time limits so that the retry around the
 * migrations runs quickly. The last tests check what a closed pool still allows and which error
 * later calls give.
 */
#include "store/store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/override.h"
#include "store/querylog.h"
#include "store/sqlite.h"
#include "store/test_helpers.h"

namespace bexlune::store {
namespace {

using testutil::TempDir;

// The permission bits alone, without the file type. A path that cannot be read gives 0, so a
// comparison with 0600 or 0700 also fails when the file is missing.
mode_t Mode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Copies the first n embedded migrations, so that opening with them leaves a file at schema
// version n. n must not exceed the number of embedded migrations, since the end iterator is not
// checked.
std::vector<EmbeddedFile> FirstMigrations(size_t n) {
  auto all = EmbeddedMigrations();
  return std::vector<EmbeddedFile>(all.begin(), all.begin() + static_cast<long>(n));
}

// Index i must hold version i + 1, because Migrate takes the size of the list as the highest
// version it knows. A new migration changes the count here and the version 10 expected by the
// tests below.
TEST(LoadMigrations, EmbeddedAreTenInOrder) {
  auto m = LoadMigrations(EmbeddedMigrations());
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->size(), 10u);
  for (size_t i = 0; i < m->size(); ++i) EXPECT_EQ((*m)[i].version, static_cast<int>(i) + 1);
  EXPECT_EQ((*m)[0].name, "0001_profiles_query_log.sql");
  EXPECT_EQ((*m)[9].name, "0010_ai_rules_database.sql");
  EXPECT_NE((*m)[0].sql.find("CREATE TABLE profiles"), std::string::npos);
}

// Numbers must start at 0001 and rise by one, so both a gap and a repeat are reported with the
// number that was expected. The last case shows what is skipped without an error: a file that is
// no migration, and a directory even when its name fits the pattern.
TEST(LoadMigrations, NamesAndSequence) {
  struct Case {
    std::vector<EmbeddedFile> files;
    std::string err;  // empty: loads
  };
  const Case cases[] = {
      {{{"0001_a.sql", false, "x"}, {"0003_b.sql", false, "y"}},
       "store: migration 0003_b.sql is out of sequence: expected number 0002"},
      {{{"0001_a.sql", false, "x"}, {"0001_b.sql", false, "y"}},
       "store: migration 0001_b.sql is out of sequence: expected number 0002"},
      {{{"0002_a.sql", false, "x"}}, "store: migration 0002_a.sql is out of sequence: expected number 0001"},
      {{{"1_a.sql", false, ""}}, "store: migration 1_a.sql is not named NNNN_name.sql"},
      {{{"00a1_a.sql", false, ""}}, "store: migration 00a1_a.sql is not named NNNN_name.sql"},
      {{{"0000_a.sql", false, ""}}, "store: migration 0000_a.sql is not named NNNN_name.sql"},
      {{{"0001.sql", false, ""}}, "store: migration 0001.sql is not named NNNN_name.sql"},
      {{{"+001_a.sql", false, ""}}, "store: migration +001_a.sql is not named NNNN_name.sql"},
      {{{"0001_a.sql", false, "x"}, {"README.md", false, "notes"}, {"0002_dir.sql", true, ""}}, ""},
  };
  for (const Case& c : cases) {
    auto m = LoadMigrations(c.files);
    if (c.err.empty()) {
      ASSERT_TRUE(m) << m.error().Message();
      EXPECT_EQ(m->size(), 1u);
    } else {
      ASSERT_FALSE(m) << c.files.back().name;
      EXPECT_EQ(m.error().Message(), c.err);
    }
  }
}

// An unescaped ? or # would end the path part of the URI, and a bare % would start an escape.
// Bytes past ASCII are escaped one by one, so ü, which is C3 BC in UTF-8, becomes %C3%BC.
TEST(FileURI, EscapesAsURLPath) {
  EXPECT_EQ(FileURI("/home/a b/ü?#%.db"), "file:/home/a%20b/%C3%BC%3F%23%25.db");
  // Backslashes become slashes, and the colon after the drive letter stays as it is.
  EXPECT_EQ(FileURI("C:\\data\\x.db"), "file:C:/data/x.db");
  EXPECT_EQ(FileURI("/a/b-c_d.e~f$g&h+i,j;k=l@m(n)"), "file:/a/b-c_d.e~f$g&h+i,j;k=l@m%28n%29");
}

TEST(Open, CreatesOwnerOnlyFilesInWALWithPragmasOnEveryConnection) {
  TempDir dir;
  std::string path = dir.File("a/b/bexlune.db");
  Store s = testutil::MustOpen(path);
  EXPECT_EQ(s.Path(), path);
  EXPECT_EQ(Mode(dir.File("a")), 0700u);
  EXPECT_EQ(Mode(dir.File("a/b")), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  // A write makes sure that the log and its shared-memory file exist before their permissions are
  // read.
  ASSERT_TRUE(s.SetSetting(Context::Background(), "k", "v"));
  EXPECT_EQ(Mode(path + "-wal"), 0600u);
  EXPECT_EQ(Mode(path + "-shm"), 0600u);
  EXPECT_EQ(testutil::QueryInt(s, "PRAGMA user_version"), 10);

  // Hold every connection at once so the pool opens all of them.
  std::vector<Lease> leases;
  // Acquire opens a connection only when none is idle, so keeping each lease forces a new one on
  // the next turn. One more Acquire after this loop would wait, because the pool would be full.
  for (int i = 0; i < poolSize; ++i) {
    auto l = s.Pool()->Acquire(Context::Background());
    ASSERT_TRUE(l) << l.error().Message();
    leases.push_back(std::move(*l));
  }
  // Synchronous, foreign_keys and secure_delete belong to a connection and not to the file, so
  // checking a single connection would not show that the others were set up too.
  for (Lease& l : leases) {
    auto st = l->Prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st && st->Step().value_or(false));
    EXPECT_EQ(st->Text(0), "wal");
    EXPECT_EQ(l->QueryInt("PRAGMA synchronous").value().value(), 1);  // NORMAL
    EXPECT_EQ(l->QueryInt("PRAGMA foreign_keys").value().value(), 1);
    EXPECT_EQ(l->QueryInt("PRAGMA secure_delete").value().value(), 0);
  }
  leases.clear();
  ASSERT_TRUE(s.Close());
}

// The files exist beforehand with wider permissions, so the mode given to open has no effect on
// them and only the chmod in OwnerOnly can narrow them. The empty main file is too short for a
// header, so it passes the version check and is opened as a new database.
TEST(Open, TightensExistingCompanionFiles) {
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  for (const std::string& p : {path, path + "-wal"}) {
    std::ofstream(p).flush();
    ::chmod(p.c_str(), 0644);
  }
  Store s = testutil::MustOpen(path);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(path + "-wal"), 0600u);
  EXPECT_TRUE(s.Close());
}

TEST(Open, PathWithSpacesAndNonASCII) {
  TempDir dir;
  std::string path = dir.File("my data/bäse ?#%.db");
  Store s = testutil::MustOpen(path);
  ASSERT_TRUE(s.SetSetting(Context::Background(), "k", "v"));
  EXPECT_TRUE(s.Close());
  EXPECT_TRUE(std::filesystem::exists(path));
  // Exactly one entry may remain: closing the last connection removes the log files, and a URI cut
  // at the ? or # would have created a file under another name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("my data")), {}), 1);
}

TEST(Open, Failures) {
  EXPECT_EQ(Store::Open(Context::Background(), "").error().Message(), "store: no path");
  TempDir dir;
  std::ofstream(dir.File("file")).flush();
  // MkdirAll fails to stat file/sub, goes up to file, and finds something there that is not a
  // directory. The message therefore names that ancestor and not the directory that was asked for.
  auto r = Store::Open(Context::Background(), dir.File("file/sub/bexlune.db"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "store: mkdir " + dir.File("file") + ": Not a directory");
}

TEST(Open, MigrationsRunOnceAndInOrder) {
  TempDir dir;
  std::string path = dir.File("x.db");
  // Each step would fail if it ran twice or before its predecessor.
  std::vector<EmbeddedFile> steps = {
      {"0001_a.sql", false, "CREATE TABLE a (x INTEGER);"},
      {"0002_b.sql", false, "ALTER TABLE a ADD COLUMN y INTEGER; INSERT INTO a (x, y) VALUES (1, 2);"},
  };
  // The second round finds version 2 in the file and skips both steps. A count of one row shows
  // that the insert did not run again.
  for (int round = 0; round < 2; ++round) {
    auto s = Store::OpenWith(Context::Background(), path, steps);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(testutil::QueryInt(*s, "PRAGMA user_version"), 2);
    EXPECT_EQ(testutil::QueryInt(*s, "SELECT count(*) FROM a"), 1);
    EXPECT_TRUE(s->Close());
  }
}

// Each migration has its own transaction. The first stays committed, while the table and the row
// made by the second before its syntax error go when Tx is destroyed without a commit.
TEST(Open, BrokenMigrationIsRolledBackWhole) {
  TempDir dir;
  std::string path = dir.File("x.db");
  std::vector<EmbeddedFile> steps = {
      {"0001_a.sql", false, "CREATE TABLE a (x INTEGER);"},
      {"0002_b.sql", false, "CREATE TABLE b (x INTEGER); INSERT INTO a VALUES (1); SELEC 1;"},
  };
  auto s = Store::OpenWith(Context::Background(), path, steps);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "store: migration 0002_b.sql: near \"SELEC\": syntax error");
  EXPECT_EQ(SqliteCode(s.error()), SQLITE_ERROR);

  // Without the broken step the list knows only version 1. Had the failed step left version 2
  // behind, this open would be refused as a newer schema.
  steps.resize(1);
  auto again = Store::OpenWith(Context::Background(), path, steps);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(testutil::QueryInt(*again, "PRAGMA user_version"), 1);
  EXPECT_EQ(testutil::QueryInt(*again, "SELECT count(*) FROM sqlite_master WHERE name = 'b'"), 0);
  EXPECT_EQ(testutil::QueryInt(*again, "SELECT count(*) FROM a"), 0);
  EXPECT_TRUE(again->Close());
}

TEST(Open, NewerSchemaIsRefusedAndLeftUntouched) {
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  Store s = testutil::MustOpen(path);
  // One above the highest embedded version. Closing the store moves the log into the file, so the
  // 11 is in the header, where it is read before any connection is opened.
  testutil::Exec(s, "PRAGMA user_version = 11");
  EXPECT_TRUE(s.Close());
  std::string before = testutil::ReadBytes(path);
  auto r = Store::Open(Context::Background(), path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNewerSchema));
  EXPECT_EQ(r.error().Message(),
            "store: bexlune.db was written by a newer version of Bexlune (schema 11; this version knows 10). "
            "Update Bexlune to open it");
  EXPECT_EQ(testutil::ReadBytes(path), before);
}

// A newer version's file kept in rollback-journal mode: refused without
// being switched to the write-ahead log, byte for byte as it was.
TEST(Open, NewerSchemaInRollbackJournalModeStaysByteIdentical) {
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  sqlite3* db = nullptr;
  // Uses SQLite directly, because a connection of the store would switch the file to the
  // write-ahead log.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE; CREATE TABLE t(x); PRAGMA user_version = 11;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::string before = testutil::ReadBytes(path);
  auto r = Store::Open(Context::Background(), path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNewerSchema)) << r.error().Message();
  EXPECT_EQ(testutil::ReadBytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(Open, FromVersionThreeKeepsRowsAndMovesThemToTheOwnDatabase) {
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  {
    auto s = Store::OpenWith(Context::Background(), path, FirstMigrations(3));
    ASSERT_TRUE(s) << s.error().Message();
    testutil::AddProfile(*s, "p1");
    testutil::Exec(*s, "INSERT INTO workspace (profile_id, position, active, state) VALUES ('p1', 0, 1, '{\"tabs\":[]}')");
    EXPECT_TRUE(s->Close());
  }
  {
    // Stops at version 7, where these two tables still take rows without a database column, as the
    // inserts below write them. The last open then has steps 8 to 10 left to carry those rows
    // over.
    auto s = Store::OpenWith(Context::Background(), path, FirstMigrations(7));
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(testutil::QueryInt(*s, "PRAGMA user_version"), 7);
    testutil::Exec(*s,
                   "INSERT INTO pinned_tables VALUES ('p1', 'public', 't', 5);"
                   "INSERT INTO ai_rules VALUES ('p1', 'be brief', 6);");
    EXPECT_TRUE(s->Close());
  }
  Store s = testutil::MustOpen(path);
  EXPECT_EQ(testutil::QueryInt(s, "PRAGMA user_version"), 10);
  auto ws = s.Workspace(Context::Background());
  ASSERT_TRUE(ws) << ws.error().Message();
  ASSERT_EQ(ws->size(), 1u);
  EXPECT_EQ((*ws)[0].ProfileID, "p1");
  EXPECT_EQ((*ws)[0].Database, "");
  EXPECT_TRUE((*ws)[0].Active);
  auto pins = s.PinnedTables(Context::Background(), "p1", "");
  ASSERT_TRUE(pins);
  EXPECT_EQ(*pins, (std::vector<PinnedTable>{{"public", "t"}}));
  EXPECT_EQ(s.AIRules(Context::Background(), "p1", "").value_or("?"), "be brief");
  // A count of 1 means that the persona column exists after the upgrade.
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM pragma_table_info('ai_chats') WHERE name = 'persona'"), 1);
  EXPECT_TRUE(s.Close());
}

// Stores on which an earlier form of the database-chips step ran without
// rebuilding ai_rules, and stores with the final shape: the repair keeps
// every rule either way.
TEST(Open, RulesRepairOnBothShapes) {
  // Index 7 is migration 8. Cutting its text before the rebuild of ai_rules gives the early form.
  // If that marker text ever changes, find returns npos, the whole script is kept, and the
  // three-value insert below no longer fits the table.
  std::string earlyChips(EmbeddedMigrations()[7].data);
  earlyChips = earlyChips.substr(0, earlyChips.find("CREATE TABLE ai_rules_new"));
  struct Case {
    std::string name;
    std::string chips;
    std::string database;
  };
  const Case cases[] = {{"old shape", earlyChips, ""},
                        {"final shape", std::string(EmbeddedMigrations()[7].data), "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("bexlune.db");
    // Builds a list of nine: the first seven, the chosen form of number 8, and the embedded number
    // 9. Only number 10 is left for the open with the embedded list.
    auto steps = FirstMigrations(7);
    steps.push_back({"0008_database_chips.sql", false, c.chips});
    steps.push_back(EmbeddedMigrations()[8]);
    {
      auto s = Store::OpenWith(Context::Background(), path, steps);
      ASSERT_TRUE(s) << s.error().Message();
      testutil::AddProfile(*s, "p1");
      // The insert names no columns, so the number of values must match the shape of the table:
      // three before the rebuild, four after it.
      if (c.database.empty())
        testutil::Exec(*s, "INSERT INTO ai_rules VALUES ('p1', 'rule', 6)");
      else
        testutil::Exec(*s, "INSERT INTO ai_rules VALUES ('p1', 'other', 'rule', 6)");
      EXPECT_TRUE(s->Close());
    }
    Store s = testutil::MustOpen(path);
    EXPECT_EQ(s.AIRules(Context::Background(), "p1", c.database).value_or("?"), "rule");
    EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM ai_rules"), 1);
    EXPECT_TRUE(s.Close());
  }
}

// Both threads may read the same old version before either holds the write lock. Apply reads it
// again inside its IMMEDIATE transaction, so the thread that comes second skips a step the other
// has already committed.
TEST(Open, TwoOpenersOfANewFileBothSucceed) {
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  // Sized before the threads start, and each writes only its own element, so no lock is needed.
  // The threads are joined at the end of the block, before the results are read.
  std::vector<Status> results(2);
  {
    std::jthread a([&] {
      auto s = Store::Open(Context::Background(), path);
      results[0] = s ? s->Close() : Status(Fail(s.error()));
    });
    std::jthread b([&] {
      auto s = Store::Open(Context::Background(), path);
      results[1] = s ? s->Close() : Status(Fail(s.error()));
    });
  }
  for (const Status& r : results) EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  Store s = testutil::MustOpen(path);
  EXPECT_EQ(testutil::QueryInt(s, "PRAGMA user_version"), 10);
  EXPECT_TRUE(s.Close());
}

// A child process that holds the write lock of a file until told to let go.
class LockHolder {
 public:
  // Two pipes carry the signals. The child writes one byte to ready once it holds the lock, and
  // then waits on release until the parent closes its end.
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    // The child must close its own copy of the write end of release, or its read below would never
    // see the end of the pipe.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // Opened after the fork, because an SQLite connection must not be carried into a child
      // process.
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        ::_exit(1);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      // Nothing is ever written to this pipe, so read blocks until the parent closes it and then
      // returns 0. The lock goes when the process ends, and _exit skips the exit handlers
      // inherited from the test program.
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    // If the child fails before it has the lock, its end of the pipe closes and read returns 0,
    // which leaves the holder not ready instead of hanging.
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  bool Ready() const { return ready_; }
  // May be called repeatedly, as the retry hook does: the descriptor is set to -1 after the first
  // close. It does not wait for the child to exit, so the lock can last a little longer.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
  }
  // Release has to come first, since waitpid would otherwise wait for a child that is itself still
  // waiting.
  ~LockHolder() {
    Release();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

// Cuts SQLite's own lock wait to 20 ms, so that one attempt fails quickly and the retry loop
// decides the outcome. Both limits are globals, so they are saved and put back for the tests that
// follow.
class BusyOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBusy_ = busyTimeout;
    savedBudget_ = migrateBusyBudget;
    busyTimeout = std::chrono::milliseconds(20);
  }
  void TearDown() override {
    busyTimeout = savedBusy_;
    migrateBusyBudget = savedBudget_;
  }
  std::chrono::milliseconds savedBusy_, savedBudget_;
};

TEST_F(BusyOpen, GivesUpWithTheBusyErrorAfterTheBudget) {
  // The budget is checked after a failed attempt. With 20 ms per attempt and pauses of 2, 4, 8, 16
  // and 32 ms, the fifth attempt ends near 130 ms and is retried, and the sixth ends near 182 ms
  // and gives up.
  migrateBusyBudget = std::chrono::milliseconds(150);
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Ready());
  auto s = Store::Open(Context::Background(), path);
  ASSERT_FALSE(s);
  EXPECT_EQ(SqliteCode(s.error()), SQLITE_BUSY);
  // The holder put the file in WAL mode, where a writer does not block readers. Reading the
  // version therefore succeeds, and the first failure is the BEGIN IMMEDIATE of migration 1.
  EXPECT_EQ(s.error().Message(), "store: migration 0001_profiles_query_log.sql: database is locked");
}

TEST_F(BusyOpen, RetriesUntilTheLockGoes) {
  migrateBusyBudget = std::chrono::milliseconds(30000);
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Ready());
  // The lock goes once the store has met it and waits to try again.
  int waits = 0;
  // The hook runs on the opening thread, so the counter needs no lock. It may run more than once,
  // because the child takes a moment to exit after the release.
  Override release(onMigrateBusy, std::function<void()>([&] {
    ++waits;
    holder.Release();
  }));
  auto s = Store::Open(Context::Background(), path);
  EXPECT_GE(waits, 1);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(testutil::QueryInt(*s, "PRAGMA user_version"), 10);
  EXPECT_TRUE(s->Close());
}

TEST_F(BusyOpen, ContextEndingDuringTheRetryEndsIt) {
  migrateBusyBudget = std::chrono::milliseconds(30000);
  TempDir dir;
  std::string path = dir.File("bexlune.db");
  LockHolder holder(path);
  ASSERT_TRUE(holder.Ready());
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto s = Store::Open(ctx, path);
  ASSERT_FALSE(s);
  // Which error comes back depends on where the 100 ms run out: during a pause the retry returns
  // the last busy error, and during a statement the connection reports the context's own error.
  EXPECT_TRUE(SqliteCode(s.error()) == SQLITE_BUSY || Is(s.error(), ErrDeadlineExceeded)) << s.error().Message();
  cancel();
}

TEST(Closed, AConnectionInUseFinishesItsWorkAndClosesAfter) {
  TempDir dir;
  Store s = testutil::MustOpen(dir.File("bexlune.db"));
  auto lease = s.Pool()->Acquire(Context::Background());
  ASSERT_TRUE(lease);
  ASSERT_TRUE(s.Close());
  // Goes straight to the leased connection, because the store's own methods would have to acquire
  // one from the closed pool.
  EXPECT_TRUE((*lease)->Exec("INSERT INTO settings VALUES ('k', 'v', 1)"));
  { Lease done = std::move(*lease); }
  EXPECT_TRUE(Is(s.Setting(Context::Background(), "k").error(), ErrClosed));
  // A new pool on the same file shows that the row written after Close was really committed.
  Store again = testutil::MustOpen(s.Path());
  EXPECT_EQ(again.Setting(Context::Background(), "k").value_or(""), "v");
  EXPECT_TRUE(again.Close());
}

TEST(Closed, EveryCallFailsWithoutCrashing) {
  TempDir dir;
  Store open = testutil::MustOpen(dir.File("bexlune.db"));
  ASSERT_TRUE(open.Close());
  ASSERT_TRUE(open.Close());  // a second close is harmless
  const Context ctx;
  // Covers a store whose pool is closed and a default-constructed one that has no pool at all;
  // both must give the same error. The copy of open shares its pool, so it is closed too.
  for (const Store& s : {open, Store()}) {
    std::vector<std::pair<std::string, Status>> calls;
    // Takes a Status or a Result of whatever type and keeps only the outcome, so that different
    // calls fit in one list.
    auto add = [&](std::string name, auto r) {
      calls.emplace_back(std::move(name), r ? Status() : Status(Fail(r.error())));
    };
    add("Setting", s.Setting(ctx, "k"));
    add("SetSetting", s.SetSetting(ctx, "k", "v"));
    add("DeleteSetting", s.DeleteSetting(ctx, "k"));
    add("DeleteProfile", s.DeleteProfile(ctx, "p"));
    add("Workspace", s.Workspace(ctx));
    add("SaveWorkspace", s.SaveWorkspace(ctx, {}));
    add("Snippets", s.Snippets(ctx, "p"));
    add("SaveSnippet", s.SaveSnippet(ctx, Snippet{"s", "p", "n", "", {}, {}}));
    add("DeleteSnippet", s.DeleteSnippet(ctx, "s"));
    add("PinnedTables", s.PinnedTables(ctx, "p", ""));
    add("SetPinned", s.SetPinned(ctx, "p", "", {"s", "t"}, true));
    add("SaveResultSnapshot", s.SaveResultSnapshot(ctx, {"p", "t"}, {}));
    add("ResultSnapshot", s.ResultSnapshot(ctx, {"p", "t"}));
    add("DeleteResultSnapshot", s.DeleteResultSnapshot(ctx, {"p", "t"}));
    add("DeleteResultSnapshotsOf", s.DeleteResultSnapshotsOf(ctx, "p"));
    add("DeleteAllResultSnapshots", s.DeleteAllResultSnapshots(ctx));
    add("PruneResultSnapshots", s.PruneResultSnapshots(ctx));
    add("CountResultSnapshots", s.CountResultSnapshots(ctx));
    add("AIChats", s.AIChats(ctx, "p"));
    add("AIMessages", s.AIMessages(ctx, "c"));
    add("SaveAIMessage", s.SaveAIMessage(ctx, AIChat{"c", "p", "", "", {}, {}}, AIMessage{1, "user", "", "", "", {}}));
    add("SetAIChatPersona", s.SetAIChatPersona(ctx, "c", "x"));
    add("DeleteAIChat", s.DeleteAIChat(ctx, "c"));
    add("PruneAIChats", s.PruneAIChats(ctx, Time{}));
    add("AIRules", s.AIRules(ctx, "p", ""));
    add("SetAIRules", s.SetAIRules(ctx, "p", "", "x"));
    QueryLog log = s.QueryLog();
    // The batch needs an entry, because an empty one succeeds even on a closed store, as the check
    // at the end of the loop shows.
    querylog::Entry e;
    e.ConnectionID = "c";
    add("Append", log.Append(ctx, {e}));
    add("Search", log.Search(ctx, {}));
    add("Prune", log.Prune(ctx, DefaultRetention, Time{}).Result);
    for (const auto& [name, r] : calls) {
      ASSERT_FALSE(r) << name;
      EXPECT_TRUE(Is(r.error(), ErrClosed)) << name << ": " << r.error().Message();
    }
    EXPECT_TRUE(log.Append(ctx, {})) << "an empty batch touches nothing";
  }
}

}  // namespace
}  // namespace bexlune::store
