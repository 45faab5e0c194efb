/*
 * Tests the query log against a real database file: appending, searching, paging, the cutting of
 * long errors, and pruning. The Log fixture opens a new store for each test, and Prune extends it
 * with helpers that add and count entries. Many tests also write or read the table with raw SQL,
 * to check the stored form itself or to create rows that Append would not write.
 */
#include "store/querylog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "core/querylog/writer.h"
#include "store/test_helpers.h"

namespace bexlune::store {
namespace {

using namespace std::chrono_literals;
using querylog::Entry;
using testutil::TempDir;

// Every entry gets the same fixed time, so the order seen in the tests can come only from the ids.
Entry E(std::string conn, std::string sql, querylog::Source source = querylog::Source::Editor,
        querylog::EntryStatus status = querylog::EntryStatus::OK) {
  Entry e;
  e.At = FromUnixNano(1'700'000'000'000'000'000);
  e.ConnectionID = std::move(conn);
  e.Source = source;
  e.SQL = std::move(sql);
  e.Status = status;
  return e;
}

// Reduces results to their SQL, so that one comparison checks both which entries came back and in
// what order.
std::vector<std::string> SQLs(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const Entry& e : es) out.push_back(e.SQL);
  return out;
}

// The directory is declared before the store, so it is destroyed after it, and TearDown has closed
// the database by then.
class Log : public ::testing::Test {
 protected:
  void SetUp() override { s = testutil::MustOpen(dir.File("bexlune.db")); }
  void TearDown() override { EXPECT_TRUE(s.Close()); }
  // A failed search marks the test as failed and gives an empty list, so the caller can go on
  // without checking.
  std::vector<Entry> Search(const LogQuery& q) {
    auto r = s.QueryLog().Search(ctx, q);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : std::vector<Entry>{};
  }
  TempDir dir;
  Store s;
  Context ctx;
};

TEST_F(Log, AppendStoresEveryFieldAndReadsItBack) {
  Entry full = E("c1", "SELECT $1, $2");
  full.Database = "sales";
  full.Args = {"1", "x\xff"};  // invalid UTF-8 is replaced, not refused
  full.Duration = 1234567ns;
  full.Rows = 42;
  full.Status = querylog::EntryStatus::Error;
  full.Error = "boom";
  Entry empties = E("c1", "SELECT ''");
  empties.Args = {"", ""};
  Entry zero = E("c1", "SELECT 0");
  // A zero time must be stored as 0 and read back as a zero time; both are checked below.
  zero.At = Time{};
  ASSERT_TRUE(s.QueryLog().Append(ctx, {full, empties, zero}));

  // Only the entry without arguments is stored as NULL; the one with two empty strings keeps its
  // JSON list.
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log WHERE args IS NULL"), 1);
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log WHERE args = '[\"\",\"\"]'"), 1);
  EXPECT_EQ(testutil::QueryInt(s, "SELECT at FROM query_log WHERE sql = 'SELECT 0'"), 0);

  auto got = Search({.Oldest = true});
  ASSERT_EQ(got.size(), 3u);
  // The id is given by the database, and the invalid byte comes back as the three bytes of the
  // replacement character, so the expected entry is adjusted before the full comparison.
  full.ID = 1;
  full.Args[1] = "x\xEF\xBF\xBD";
  EXPECT_EQ(got[0], full);
  EXPECT_EQ(got[1].Args, (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(got[2].Args.empty());
  EXPECT_EQ(got[2].At, Time{});
}

// A trigger refuses one entry in the middle of a large batch, and nothing of that batch may
// remain.
TEST_F(Log, AFailingInsertStoresNoneOfTheBatch) {
  testutil::Exec(s,
                 "CREATE TRIGGER refuse BEFORE INSERT ON query_log WHEN new.sql = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  std::vector<Entry> batch;
  // At 1024 rows per statement, entry 1300 falls into the second INSERT. The first has already run
  // by then, so the count of 0 shows that its rows were undone too.
  for (int i = 0; i < 1500; ++i) batch.push_back(E("c", i == 1300 ? "boom" : "ok"));
  auto r = s.QueryLog().Append(ctx, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "refused");
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log"), 0);
  // The log must still accept entries after the failed transaction.
  EXPECT_TRUE(s.QueryLog().Append(ctx, {E("c", "one")}));
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log"), 1);
}

// The stored texts are the file format: every source and status is written
// as its text, rows written before read back as they were, and a text this
// version does not know still reads (as no source, no status).
TEST_F(Log, SourcesAndStatusesAsStoredTexts) {
  using querylog::EntryStatus;
  using querylog::Source;
  struct Case {
    std::string source, status;
    Source wantSource;
    EntryStatus wantStatus;
  };
  // The first five rows are known texts. The last two read as None: one pair is unknown, and the
  // other differs only in case, so the match is case-sensitive.
  const Case cases[] = {
      {"editor", "ok", Source::Editor, EntryStatus::OK},
      {"grid", "error", Source::Grid, EntryStatus::Error},
      {"structure", "cancelled", Source::Structure, EntryStatus::Cancelled},
      {"ai", "ok", Source::AI, EntryStatus::OK},
      {"internal", "ok", Source::Internal, EntryStatus::OK},
      {"macro", "skipped", Source::None, EntryStatus::None},
      {"Editor", "OK", Source::None, EntryStatus::None},
  };
  // Raw SQL writes the texts directly, bypassing the conversion in Append that would otherwise be
  // tested against itself.
  for (size_t i = 0; i < std::size(cases); ++i)
    testutil::Exec(s, fmt::format("INSERT INTO query_log (at, connection_id, source, sql, duration_ns, row_count, "
                                  "status) VALUES (1, 'old', '{}', 'select {}', 0, 0, '{}')",
                                  cases[i].source, i, cases[i].status));
  // Internal must be set, or the row with the source "internal" would be missing from the result.
  auto got = Search({.ConnectionID = "old", .Internal = true, .Oldest = true});
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Source, cases[i].wantSource) << cases[i].source;
    EXPECT_EQ(got[i].Status, cases[i].wantStatus) << cases[i].status;
  }
  // Written back, each known value is its text again.
  std::vector<Entry> again;
  // Only the first five cases have a text to return to; the other two were read as None.
  for (size_t i = 0; i < 5; ++i) again.push_back(E("new", "select " + std::to_string(i), got[i].Source, got[i].Status));
  ASSERT_TRUE(s.QueryLog().Append(ctx, again));
  auto lease = s.Pool()->Acquire(ctx);
  ASSERT_TRUE(lease);
  // Reads the columns directly, because a search would show only the parsed values and not the
  // texts.
  auto st = (*lease)->Prepare("SELECT source, status FROM query_log WHERE connection_id = 'new' ORDER BY id");
  ASSERT_TRUE(st);
  for (size_t i = 0; i < 5; ++i) {
    auto row = st->Step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(st->Text(0), cases[i].source);
    EXPECT_EQ(st->Text(1), cases[i].status);
  }
  // A filter asks for the stored text.
  EXPECT_EQ(SQLs(Search({.Sources = {Source::Structure}, .Status = EntryStatus::Cancelled})),
            (std::vector<std::string>{"select 2", "select 2"}));
}

// The raw UPDATE does not pass through QueryLog, so the refusal and its message come from the
// database itself.
TEST_F(Log, EntriesAreNeverChanged) {
  ASSERT_TRUE(s.QueryLog().Append(ctx, {E("c", "x")}));
  auto lease = s.Pool()->Acquire(ctx);
  ASSERT_TRUE(lease);
  auto r = (*lease)->Exec("UPDATE query_log SET sql = 'y'");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "query_log entries are never changed");
}

TEST_F(Log, SearchFilters) {
  // The texts come in near pairs, such as "50%" with "500" and "a_c" with "abc", so a wildcard
  // that was not escaped would bring in an extra row.
  ASSERT_TRUE(s.QueryLog().Append(
      ctx, {E("c1", "select 50% from t"), E("c1", "select 500 from t"), E("c1", "SELECT abc"), E("c1", "select a_c"),
            E("c1", "select abx"), E("c2", "SELECT ABC", querylog::Source::Grid, querylog::EntryStatus::Error),
            E("c1", "select abc -- internal", querylog::Source::Internal), E("c1", "back\\slash"),
            E("c1", "SELECT ünïcode")}));
  struct Case {
    std::string name;
    LogQuery q;
    std::vector<std::string> want;  // newest first
  };
  // Texts of two characters take the plain scan and those of three or more the full-text table.
  // "ünï" has three code points but five bytes.
  const std::vector<Case> cases = {
      {"percent matches itself", {.Text = "50%"}, {"select 50% from t"}},
      {"underscore matches itself", {.Text = "a_c"}, {"select a_c"}},
      {"short text scans", {.Text = "ab"}, {"SELECT ABC", "select abx", "SELECT abc"}},
      {"trigram, either case", {.Text = "abc"}, {"SELECT ABC", "SELECT abc"}},
      {"backslash", {.Text = "k\\s"}, {"back\\slash"}},
      {"three code points", {.Text = "ünï"}, {"SELECT ünïcode"}},
      {"internal left out", {.ConnectionID = "c1", .Text = "abc"}, {"SELECT abc"}},
      {"internal included", {.Internal = true, .Text = "abc"}, {"select abc -- internal", "SELECT ABC", "SELECT abc"}},
      {"sources listed",
       {.Sources = {querylog::Source::Internal, querylog::Source::Grid}},
       {"select abc -- internal", "SELECT ABC"}},
      {"status", {.Status = querylog::EntryStatus::Error}, {"SELECT ABC"}},
      {"connection", {.ConnectionID = "c2"}, {"SELECT ABC"}},
      {"no match", {.Text = "zzz"}, {}},
  };
  // The case name is printed on a mismatch, since all the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(SQLs(Search(c.q)), c.want) << c.name;
}

// Three or more characters go through the full-text index: a row the index
// never saw is found by a short search only.
TEST_F(Log, LongerTextsUseTheFullTextIndex) {
  // Without the trigger the new row reaches query_log but not the index, which makes the path a
  // search took visible in its result.
  testutil::Exec(s,
                 "DROP TRIGGER query_log_insert;"
                 "INSERT INTO query_log (at, connection_id, source, sql, duration_ns, row_count, status) "
                 "VALUES (0, 'c', 'editor', 'SELECT hidden', 0, 0, 'ok');");
  EXPECT_EQ(SQLs(Search({.Text = "hi"})), (std::vector<std::string>{"SELECT hidden"}));
  EXPECT_EQ(SQLs(Search({.Text = "hid"})), std::vector<std::string>{});
}

// Walks the whole log page by page, in both directions, and expects each id exactly once and in
// order.
TEST_F(Log, PagesWithCursorsWithoutRepeats) {
  std::vector<Entry> batch;
  for (int i = 1; i <= 1200; ++i) batch.push_back(E(i % 2 ? "c1" : "c2", "SELECT " + std::to_string(i)));
  ASSERT_TRUE(s.QueryLog().Append(ctx, batch));
  // An empty query has a Limit of 0, which means 500.
  EXPECT_EQ(Search({}).size(), 500u);

  for (bool oldest : {false, true}) {
    // The empty text pages by the table's id and "SELECT" by the full-text rowid, so cursors are
    // tested on both keys.
    for (std::string text : {"", "SELECT"}) {
      std::vector<int64_t> ids;
      std::vector<size_t> pages;
      LogQuery q{.Text = text, .Oldest = oldest, .Limit = 500};
      for (;;) {
        auto page = Search(q);
        if (page.empty()) break;
        pages.push_back(page.size());
        for (const Entry& e : page) ids.push_back(e.ID);
        // The last entry of a page is the cursor for the next. The 1200 entries give pages of 500,
        // 500 and 200, and then an empty one that ends the loop.
        q.After = CursorAfter(page.back().ID);
      }
      EXPECT_EQ(pages, (std::vector<size_t>{500, 500, 200})) << text;
      ASSERT_EQ(ids.size(), 1200u);
      for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], oldest ? static_cast<int64_t>(i) + 1 : 1200 - static_cast<int64_t>(i));
      // Entries are stored in batch order: entry n got id n.
      EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log WHERE sql <> 'SELECT ' || id"), 0);
    }
  }

  ASSERT_TRUE(s.QueryLog().Append(ctx, {E("c1", "SELECT new 1"), E("c1", "SELECT new 2")}));
  // The entry at the cursor itself is left out: only ids 1201 and 1202 are newer than 1200.
  EXPECT_EQ(SQLs(Search({.Newer = CursorAfter(1200)})), (std::vector<std::string>{"SELECT new 2", "SELECT new 1"}));
  // Newer stays a lower bound when the oldest come first.
  EXPECT_EQ(SQLs(Search({.Text = "new", .Newer = CursorAfter(1200), .Oldest = true})),
            (std::vector<std::string>{"SELECT new 1", "SELECT new 2"}));
  EXPECT_TRUE(CursorAfter(0).IsZero());
  EXPECT_FALSE(CursorAfter(7).IsZero());
}

// An error is stored by its first 4 KiB, whoever appends it; one stored
// whole by an older version reads back cut the same way.
TEST_F(Log, ErrorsAreStoredAndReadByTheirHead) {
  Entry big = E("c", "SELECT repeat('x', 5000000)::int", querylog::Source::Editor, querylog::EntryStatus::Error);
  big.Error = std::string(5'000'000, 'x');
  ASSERT_TRUE(s.QueryLog().Append(ctx, {big}));
  // The 64 bytes on top of the 4096 leave room for the note about what was cut.
  EXPECT_LE(testutil::QueryInt(s, "SELECT length(CAST(error AS BLOB)) FROM query_log"), 4096 + 64);
  // The hex form of 3,000,000 zero bytes is 6,000,000 digits, each turned into E. With the two
  // bytes of "é" in front, the error is 6,000,002 bytes long.
  testutil::Exec(s,
                 "INSERT INTO query_log (at, connection_id, source, sql, duration_ns, row_count, status, error) "
                 "VALUES (1, 'c', 'editor', 'old', 0, 0, 'error', 'é' || replace(hex(zeroblob(3000000)), '0', 'E'))");
  auto got = Search({.Oldest = true});
  ASSERT_EQ(got.size(), 2u);
  const std::string note = " … (4995904 of 5000000 bytes not logged)";
  EXPECT_EQ(got[0].Error, std::string(4096, 'x') + note);
  // The head is counted in bytes: 2 for "é" and 4094 for the letters make 4096, which leaves
  // 5,995,906 of 6,000,002. The total survives although the query itself hands over at most 8192
  // bytes.
  EXPECT_EQ(got[1].Error, "é" + std::string(4094, 'E') + " … (5995906 of 6000002 bytes not logged)");
}

// The arguments are valid JSON but an object, so parsing succeeds and the check of the shape must
// fail. The whole search returns the error, which names the entry.
TEST_F(Log, UndecodableArguments) {
  testutil::Exec(s,
                 "INSERT INTO query_log (at, connection_id, source, sql, args, duration_ns, row_count, status) "
                 "VALUES (0, 'c', 'editor', 'x', '{\"a\":1}', 0, 0, 'ok')");
  auto r = s.QueryLog().Search(ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "store: entry 1's arguments: json: the arguments must be an array");
}

// The session layer's writer storing through the store, from several
// sessions at once.
TEST_F(Log, WriterStoresEveryEntryEndToEnd) {
  std::atomic<int64_t> stored{0};
  querylog::WriterOptions opts;
  opts.Interval = 5ms;
  opts.OnError = [](const Error& e) { ADD_FAILURE() << e.Message(); };
  opts.OnStored = [&](const std::vector<Entry>& b) { stored += static_cast<int64_t>(b.size()); };
  querylog::Writer w(std::make_shared<QueryLog>(s.QueryLog()), opts);
  {
    // The threads join when this block ends, so every entry has been logged before the writer is
    // closed.
    std::vector<std::jthread> sessions;
    for (int t = 0; t < 4; ++t)
      sessions.emplace_back([&w, t] {
        for (int i = 0; i < 500; ++i) {
          Entry e = E("conn" + std::to_string(t), "SELECT " + std::to_string(i));
          e.Args = {std::to_string(i)};
          w.Log(std::move(e));
        }
      });
  }
  // Close has to store what is still waiting, as the exact counts are checked right after it.
  ASSERT_TRUE(w.Close(ctx));
  EXPECT_EQ(stored.load(), 2000);
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log"), 2000);
  // Each session's entries keep their order.
  auto conn2 = Search({.ConnectionID = "conn2", .Text = "SELECT", .Oldest = true});
  ASSERT_EQ(conn2.size(), 500u);
  // Each session numbered its entries in the arguments, so position i must hold the number i.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(conn2[i].Args, (std::vector<std::string>{std::to_string(i)}));
}

// The chunk size is a variable shared by the whole program; it is saved and put back around each
// test, so a test that shrinks it does not affect the others.
class Prune : public Log {
 protected:
  void SetUp() override {
    Log::SetUp();
    savedChunk_ = pruneChunkSize;
  }
  void TearDown() override {
    pruneChunkSize = savedChunk_;
    Log::TearDown();
  }
  // Adds n entries with one common time in a single batch, numbered from 0 in their text, so a
  // lower number also means a lower id.
  void Add(const std::string& conn, int n, Time at) {
    std::vector<Entry> batch;
    for (int i = 0; i < n; ++i) {
      Entry e = E(conn, conn + " entry " + std::to_string(i));
      e.At = at;
      batch.push_back(std::move(e));
    }
    ASSERT_TRUE(s.QueryLog().Append(ctx, batch));
  }
  int64_t Count(const std::string& conn) {
    return testutil::QueryInt(s, "SELECT count(*) FROM query_log WHERE connection_id = '" + conn + "'");
  }
  int64_t savedChunk_ = 0;
};

TEST_F(Prune, ByAgeAndByCountPerConnectionInChunks) {
  Time now = FromUnixNano(2'000'000'000'000'000'000);
  pruneChunkSize = 5;
  Add("old", 12, now - 48h);  // past the age limit: 5 + 5 + 2
  Add("old", 3, now - 1h);
  Add("many", 13, now - 1h);
  Add("few", 2, now - 1h);
  // The age limit is one day and the count limit ten entries per connection.
  auto r = s.QueryLog().Prune(ctx, {24h, 10}, now);
  ASSERT_TRUE(r.Result) << r.Result.error().Message();
  // The age limit takes the 12 entries of "old" that are two days old, and the count limit takes 3
  // of the 13 in "many".
  EXPECT_EQ(r.Deleted, 12 + 3);
  EXPECT_EQ(Count("old"), 3);
  EXPECT_EQ(Count("many"), 10);
  EXPECT_EQ(Count("few"), 2);
  // The newest ten of "many" stay, and the full-text index forgets the rest.
  EXPECT_EQ(SQLs(Search({.ConnectionID = "many", .Text = "entry 2"})), std::vector<std::string>{});
  EXPECT_EQ(SQLs(Search({.ConnectionID = "many", .Text = "entry 12"})), (std::vector<std::string>{"many entry 12"}));
  // "many" held entries 0 to 12, so with the lowest three gone the oldest left is number 3.
  EXPECT_EQ(SQLs(Search({.ConnectionID = "many", .Oldest = true, .Limit = 1})),
            (std::vector<std::string>{"many entry 3"}));
  // Asks the full-text table directly: it must hold only the three "old" entries that are still in
  // the log.
  EXPECT_EQ(testutil::QueryInt(s, "SELECT count(*) FROM query_log_fts WHERE sql LIKE '%old entry%'"), 3);

  // Zero turns off both limits, so even a time far in the future deletes nothing.
  auto none = s.QueryLog().Prune(ctx, {0ns, 0}, now + 10000h);
  EXPECT_TRUE(none.Result);
  EXPECT_EQ(none.Deleted, 0);
}

// Each chunk is a statement of its own: 12,000 old entries go in three
// statements of 5000, 5000 and 2000 rows.
TEST_F(Prune, ChunksAreStatementsOfTheirOwn) {
  int savedPool = poolSize;
  poolSize = 1;  // the traced connection is the one the pruning uses
  // The store is closed and opened again after poolSize has changed, so that its pool is made with
  // the one connection.
  EXPECT_TRUE(s.Close());
  s = testutil::MustOpen(dir.File("bexlune.db"));
  Time now = FromUnixNano(2'000'000'000'000'000'000);
  Add("c", 12000, now - 48h);
  Add("c", 10, now);
  std::vector<int64_t> chunks;
  // SQLite takes a plain function pointer, so the lambda captures nothing and gets the list
  // through its second argument. The profile event comes when a statement finishes, and the change
  // count then gives the rows that it deleted.
  auto trace = [](unsigned, void* out, void* stmt, void*) -> int {
    auto* st = static_cast<sqlite3_stmt*>(stmt);
    if (std::string_view(sqlite3_sql(st)).starts_with("DELETE FROM query_log"))
      static_cast<std::vector<int64_t>*>(out)->push_back(sqlite3_changes64(sqlite3_db_handle(st)));
    return 0;
  };
  {
    // The lease ends with this block; Prune needs the pool's only connection for itself.
    auto lease = s.Pool()->Acquire(ctx);
    ASSERT_TRUE(lease);
    sqlite3_trace_v2((*lease)->Handle(), SQLITE_TRACE_PROFILE, trace, &chunks);
  }
  auto r = s.QueryLog().Prune(ctx, {24h, 0}, now);
  {
    auto lease = s.Pool()->Acquire(ctx);
    // Tracing is switched off while the list still exists, because the connection outlives this
    // local variable.
    sqlite3_trace_v2((*lease)->Handle(), 0, nullptr, nullptr);
  }
  // Put back before the assertions that follow, since a failing ASSERT leaves the test at once.
  poolSize = savedPool;
  ASSERT_TRUE(r.Result);
  EXPECT_EQ(r.Deleted, 12000);
  EXPECT_EQ(chunks, (std::vector<int64_t>{5000, 5000, 2000}));
  EXPECT_EQ(Count("c"), 10);
}

// Tests the edge of the count limit: with a limit of 10, 11 entries lose just the oldest and 10
// lose none.
TEST_F(Prune, ExactlyOneOverTheCount) {
  Time now = FromUnixNano(2'000'000'000'000'000'000);
  Add("c", 11, now);
  Add("d", 10, now);
  auto r = s.QueryLog().Prune(ctx, {0ns, 10}, now);
  ASSERT_TRUE(r.Result);
  EXPECT_EQ(r.Deleted, 1);
  EXPECT_EQ(SQLs(Search({.ConnectionID = "c", .Oldest = true, .Limit = 1})), (std::vector<std::string>{"c entry 1"}));
  EXPECT_EQ(Count("d"), 10);
}

TEST_F(Prune, PruneWithReportsEachPassAndStopsWithItsContext) {
  // The entries carry a zero time, yet none goes by age, because the retentions used here have a
  // MaxAge of 0.
  Add("c", 3, Time{});
  auto [runCtx, cancel] = WithCancel(Context::Background());
  std::atomic<int> passes{0}, retentionCalls{0};
  std::vector<int64_t> counts;
  std::mutex mu;
  std::jthread task([&, runCtx = runCtx] {
    s.QueryLog().PruneWith(
        runCtx,
        [&] {
          // The second pass keeps at most one entry.
          return Retention{0ns, ++retentionCalls == 1 ? 2 : 1};
        },
        5ms,
        [&](int64_t n, const Status& err) {
          EXPECT_TRUE(err);
          std::lock_guard lk(mu);
          counts.push_back(n);
          // The third report ends the run, so the wait after it returns instead of starting a
          // fourth pass.
          if (++passes == 3) cancel();
        });
  });
  // The lists are read only once the thread has ended.
  task.join();
  // Three entries are cut to two, then to one, and the third pass finds nothing to delete.
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 0}));
  EXPECT_EQ(retentionCalls.load(), 3);
}

// PruneEvery is PruneWith with one retention: the first pass prunes to it,
// the later ones find nothing more, an interval of 0 is refused.
TEST_F(Prune, PruneEveryKeepsOneRetention) {
  Add("c", 3, Time{});
  auto [runCtx, cancel] = WithCancel(Context::Background());
  std::vector<int64_t> counts;
  // Runs in the test's own thread and returns because the second report cancels the context.
  s.QueryLog().PruneEvery(runCtx, Retention{0ns, 1}, 1ms, [&, cancel = cancel](int64_t n, const Status& err) {
    EXPECT_TRUE(err) << err.error().Message();
    counts.push_back(n);
    if (counts.size() == 2) cancel();
  });
  EXPECT_EQ(counts, (std::vector<int64_t>{2, 0}));
  EXPECT_EQ(Count("c"), 1);
  // Starts empty, so the test can tell a report that never came from one that carried a status.
  std::optional<Status> refused;
  s.QueryLog().PruneEvery(Context::Background(), Retention{0ns, 1}, 0ns,
                          [&](int64_t, const Status& err) { refused = err; });
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().Message(), "store: the pruning interval must be above 0");
}

TEST_F(Prune, PruneWithEndsWithoutReportWhenCancelledDuringAPass) {
  Add("c", 3, Time{});
  auto [runCtx, cancel] = WithCancel(Context::Background());
  int reports = 0;
  s.QueryLog().PruneWith(
      runCtx,
      [&, cancel = cancel] {
        // Cancels just before the pass begins, since PruneWith asks for the retention first and
        // then calls Prune.
        cancel();
        return Retention{0ns, 1};
      },
      1h, [&](int64_t, const Status&) { ++reports; });
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(Count("c"), 3) << "a cancelled pass deletes nothing here";
}

}  // namespace
}  // namespace bexlune::store
