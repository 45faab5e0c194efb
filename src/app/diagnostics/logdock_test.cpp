/*
 * Checks the text helpers against tables of exact strings, and the dock's reads mostly against a
 * real store in a temporary directory. Reads run inline here: a test takes a job from the dock,
 * runs the search itself and hands the outcome to Finish, so it can change the filter or start
 * another read in between. Entries are numbered in the order they are made, which lets a test tell
 * from the SQL text alone which part of the log the dock holds.
 */
#include "app/diagnostics/logdock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/process.h"
#include "testing/timezone.h"

namespace bexlune::app {
namespace {

using namespace std::chrono;

// A fixed zone with summer time, without the system's zone files.
// Berlin's zone, with its summer time, while the returned guard lives.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Month and day count from 1. timegm reads the fields as UTC whatever the local zone is, so the
// tests' instants don't depend on the machine.
SysTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(timegm(&tm)) + milliseconds(ms);
}

// The cases sit on the edges between formats: 999999 ns is still "<1 ms", 999999 us is cut to 999
// ms rather than rounded to 1000, and 60 s switches to minutes. Minutes never turn into hours, so
// two hours read as 120 min.
TEST(LogTexts, Duration) {
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "<1 ms"},          {nanoseconds(999999), "<1 ms"},     {milliseconds(1), "1 ms"},
      {microseconds(999999), "999 ms"},   {milliseconds(1500), "1.5 s"},      {milliseconds(1049), "1.0 s"},
      {milliseconds(59940), "59.9 s"},    {seconds(60), "1 min 0 s"},         {seconds(125), "2 min 5 s"},
      {hours(2) + seconds(1), "120 min 1 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogDuration(c.d), c.want) << c.d.count();
}

// INT64_MIN has no positive counterpart in int64_t, so it proves the negation is done unsigned;
// 999 and 100000 prove that a full first group gets no comma before it.
TEST(LogTexts, Group) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {-1234, "-1,234"}, {-1234567, "-1,234,567"}, {100000, "100,000"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Group(c.n), c.want);
}

TEST(LogTexts, Times) {
  // Has to be in place before the first conversion, since the helpers use the process's local
  // zone.
  testing::ScopedTimeZone berlin(kBerlin);
  SysTime t = utc(2024, 5, 1, 12, 3, 7, 250);  // 14:03:07.250 in Berlin (summer)
  EXPECT_EQ(LogWhen(t), "2024-05-01 14:03:07.250 +02:00");
  // A winter date, so the offset is one hour and not the two of the May case.
  EXPECT_EQ(LogWhen(utc(2024, 1, 9, 8, 0, 0, 5)), "2024-01-09 09:00:00.005 +01:00");
  EXPECT_EQ(LogTime(t, t + hours(5)), "14:03:07.250");
  // Eleven hours after 14:03 is 01:03 on the next local day, so the date form is used although
  // less than 24 hours have passed.
  EXPECT_EQ(LogTime(t, t + hours(11)), "May  1 14:03");
  // Yesterday 23:59 seen just after midnight.
  SysTime late = utc(2024, 5, 1, 21, 59, 0);
  // Two minutes are enough to change the form when midnight lies between them.
  EXPECT_EQ(LogTime(late, late + minutes(2)), "May  1 23:59");
  EXPECT_EQ(LogTime(utc(2024, 12, 24, 9, 0, 0), utc(2025, 1, 2, 9, 0, 0)), "Dec 24 10:00");
}

// The short limits count characters, not bytes: at 10, "select 'é" fills nine places though é
// takes two bytes, and the ellipsis takes the tenth.
TEST(LogTexts, OneLine) {
  struct Case {
    const char* engine;
    std::string sql;
    size_t limit;
    std::string want;
  } cases[] = {
      {"postgres", "select  1,\n\t2\nfrom t", 300, "select 1, 2 from t"},
      {"postgres", "select 1 -- why */ not\n", 300, "select 1 /* why * / not */"},
      {"mysql", "select 1 # note", 300, "select 1 /* note */"},
      {"postgres", "select 'a\nb', x/* c\nd */", 300, "select 'a\u21b5b', x/* c d */"},
      {"postgres", "select\r\n1", 300, "select 1"},
      {"postgres", "select(1)", 300, "select(1)"},
      {"postgres", std::string(301, 'x'), 300, std::string(299, 'x') + "\u2026"},
      {"postgres", std::string(300, 'x'), 300, std::string(300, 'x')},
      {"postgres", "select 'ééééé'", 10, "select 'é\u2026"},
      {"postgres", "select '\U0001F600\U0001F600\U0001F600'", 10, "select '\U0001F600\u2026"},
      // Each byte that is not UTF-8 reads as one character, as it is drawn.
      {"postgres", "select \x80\x80\x80\x80", 10, "select \x80\x80\u2026"},
      {"postgres", "select \xC0\xAF\xC0\xAF", 10, "select \xC0\xAF\u2026"},
      {"postgres", "select \xE2\x82\xE2\x82", 10, "select \xE2\x82\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.engine, c.sql, c.limit), c.want) << c.sql;
  // A huge statement stops being written past four times the limit.
  std::string huge = "select " + std::string(1000000, 'y');
  // "select " takes seven of the ten characters, which leaves two for the name and one for the
  // ellipsis.
  EXPECT_EQ(OneLine("postgres", huge, 10), "select yy\u2026");
}

// ---- The dock against a real store ----

struct Fixture {
  // Declared before the store, so it is destroyed after it.
  testing::TempDir dir;
  store::Store st;
  LogNews news;
  // Runs on across calls and connections, so each logged entry gets its own second, SQL text and
  // row count. The first is "select 1" with 1 row.
  int64_t made = 0;

  Fixture() { st = *store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db"); }

  // Stores n entries of a connection, as the query-log writer does.
  void log(const std::string& conn, int n, querylog::Source source = querylog::Source::Editor) {
    std::vector<querylog::Entry> batch;
    for (int i = 0; i < n; ++i) {
      querylog::Entry e;
      e.At = SysTime(seconds(1700000000 + made));
      e.ConnectionID = conn;
      e.Source = source;
      e.SQL = "select " + std::to_string(++made);
      e.Status = querylog::EntryStatus::OK;
      e.Rows = made;
      batch.push_back(e);
    }
    // Stored first and counted second, so a dock that sees the count move finds the entries in the
    // store. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(st.QueryLog().Append(Context::Background(), batch));
    news.add(batch);
  }

  // Runs a read to its end, as the background work and its completion do.
  void run(LogDock& d, std::optional<LogReadJob> job) {
    // Stops here if the dock offered no read, which makes each call also a check that one was due.
    ASSERT_TRUE(job);
    EXPECT_TRUE(d.Busy());
    d.Finish(*job, RunLogRead(Context::Background(), st.QueryLog(), *job, SysTime(seconds(1700000000))));
  }
};

// An empty dock gives an empty string, so a comparison fails cleanly instead of reading past the
// list.
std::string first(const LogDock& d) { return d.Lines().empty() ? "" : d.Lines().front().Entry.SQL; }
std::string last(const LogDock& d) { return d.Lines().empty() ? "" : d.Lines().back().Entry.SQL; }

TEST(LogDock, PagesAndMore) {
  Fixture f;
  // Two full pages and a rest of 200, so the last read is the one that finds no extra entry.
  f.log("c1", 1200);
  LogDock d;
  EXPECT_TRUE(d.Loading());
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  EXPECT_FALSE(d.Loading());
  EXPECT_EQ(d.Lines().size(), 500u);
  EXPECT_TRUE(d.More());
  EXPECT_EQ(first(d), "select 1200");
  EXPECT_EQ(d.Lines().front().Line, "select 1200");
  EXPECT_EQ(d.Lines().front().Rows, "1,200");
  EXPECT_FALSE(d.ShowJob("c1", "postgres", f.news));  // nothing new
  // Continues below "select 701", the last line of the first page, and ends at "select 201".
  f.run(d, d.MoreJob("c1", "postgres", f.news));
  EXPECT_EQ(d.Lines().size(), 1000u);
  EXPECT_TRUE(d.More());
  f.run(d, d.MoreJob("c1", "postgres", f.news));
  EXPECT_EQ(d.Lines().size(), 1200u);
  EXPECT_FALSE(d.More());
  EXPECT_EQ(last(d), "select 1");
  // The previous page was not overfull, so the dock knows the end without asking the store again.
  EXPECT_FALSE(d.MoreJob("c1", "postgres", f.news));
}

TEST(LogDock, NewsGrowTheTop) {
  Fixture f;
  f.news.setWatch("c1");
  f.log("c1", 3);
  LogDock d;
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  uint64_t v = d.Version();

  // Statements of another connection do not wake the dock's window.
  querylog::Entry other;
  other.ConnectionID = "c2";
  // Counted but never put in the store; this and the two adds below let the count run ahead of
  // what a search can find.
  EXPECT_FALSE(f.news.add({other}));
  querylog::Entry mine;
  mine.ConnectionID = "c1";
  EXPECT_TRUE(f.news.add({mine}));
  f.news.setWatch("");
  // With the watch off the entry wakes nobody, but it is still counted: c1 now stands at 5 with 3
  // entries stored.
  EXPECT_FALSE(f.news.add({mine}));
  f.news.setWatch("c1");

  // The count moved, but the store has nothing newer: nothing changes.
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  // An unchanged version shows that the empty page left the list alone, not that it was rebuilt
  // with the same lines.
  EXPECT_EQ(d.Version(), v);
  EXPECT_EQ(d.Lines().size(), 3u);

  // The numbering goes on from 3, so these are "select 4" and "select 5", and they join the three
  // lines already there.
  f.log("c1", 2);
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  EXPECT_EQ(d.Lines().size(), 5u);
  EXPECT_EQ(first(d), "select 5");
  EXPECT_EQ(last(d), "select 1");
  EXPECT_FALSE(d.More());
  EXPECT_GT(d.Version(), v);
}

TEST(LogDock, BurstReplacesTheLines) {
  Fixture f;
  f.log("c1", 600);
  LogDock d;
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  EXPECT_EQ(first(d), "select 600");
  f.log("c1", 600);  // more than a page at once
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  // Of the 600 new entries only 1200 down to 701 fit the page. Keeping the old lines, which start
  // at 600, would hide the gap from 700 to 601.
  EXPECT_EQ(d.Lines().size(), 500u);
  EXPECT_EQ(first(d), "select 1200");
  EXPECT_EQ(last(d), "select 701");
  EXPECT_TRUE(d.More());
}

TEST(LogDock, FilterChangedDuringARead) {
  Fixture f;
  f.log("c1", 5);
  f.log("c1", 2, querylog::Source::Internal);
  LogDock d;
  auto job = d.ShowJob("c1", "postgres", f.news);
  ASSERT_TRUE(job);
  EXPECT_FALSE(d.ShowJob("c1", "postgres", f.news));  // one read at a time
  // No ShowJob follows before Finish, so the job's generation is still current and it is the
  // filter comparison that drops the outcome.
  d.Filter.Internal = true;
  uint64_t v = d.Version();
  d.Finish(*job, RunLogRead(Context::Background(), f.st.QueryLog(), *job, SysTime()));
  EXPECT_EQ(d.Version(), v);  // dropped
  EXPECT_TRUE(d.Loading());
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  EXPECT_EQ(d.Lines().size(), 7u);
  // Including internal entries widens the list, so it does not count as filtering.
  EXPECT_FALSE(d.Filtered());
  d.Filter.Text = "select 3";
  // The dock is loading as soon as the filter differs, while Filtered describes the lines on
  // screen and turns true only after the read below.
  EXPECT_TRUE(d.Loading());
  f.run(d, d.ShowJob("c1", "postgres", f.news));
  EXPECT_EQ(d.Lines().size(), 1u);
  EXPECT_TRUE(d.Filtered());
}

TEST(LogDock, ANewerKeystrokeCancelsTheOlderRead) {
  Fixture f;
  f.log("c1", 5);
  LogDock d;
  d.Filter.Text = "se";  // two characters: a scan of the log
  auto scan = d.ShowJob("c1", "postgres", f.news);
  ASSERT_TRUE(scan);
  int cancelled = 0;
  // Stands in for whoever runs the read; the dock calls it when it gives the read up.
  d.SetCancel([&] { ++cancelled; });
  EXPECT_FALSE(d.ShowJob("c1", "postgres", f.news));  // same filter: still one read
  d.Filter.Text = "select 3";
  auto indexed = d.ShowJob("c1", "postgres", f.news);
  ASSERT_TRUE(indexed);
  // The canceller is taken out of the dock as it is called, so it runs once.
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(indexed->Query.Text, "select 3");
  // The cancelled read ends late, even with lines: nothing of it shows, and
  // the newer read is still the one running.
  d.Finish(*scan, RunLogRead(Context::Background(), f.st.QueryLog(), *scan, SysTime()));
  // Still at its first value: the late outcome carries the older generation and returns before
  // changing anything, busy_ included.
  EXPECT_EQ(d.Version(), 0u);
  EXPECT_TRUE(d.Busy());
  d.Finish(*indexed, RunLogRead(Context::Background(), f.st.QueryLog(), *indexed, SysTime()));
  EXPECT_FALSE(d.Busy());
  ASSERT_EQ(d.Lines().size(), 1u);
  EXPECT_EQ(d.Lines()[0].Entry.SQL, "select 3");
}

TEST(LogDock, FailedReads) {
  LogDock d;
  LogNews news;
  auto job = d.ShowJob("c1", "postgres", news);
  ASSERT_TRUE(job);
  d.Finish(*job, Result<std::vector<LogLine>>(Fail("store: closed")));
  ASSERT_TRUE(d.Err());
  EXPECT_EQ(d.Err()->Message(), "could not read the query log: store: closed");
  EXPECT_TRUE(d.Lines().empty());
  // A failure counts as an answer for this filter, so the dock shows the error instead of loading
  // forever.
  EXPECT_FALSE(d.Loading());
  // The failed Fresh read clears the list, which counts as a change even though it was empty.
  EXPECT_EQ(d.Version(), 1u);
  // Started directly, because ShowJob has nothing to offer here: the filter has been answered and
  // the news count is still 0.
  auto ok = d.Start("c1", "postgres", LogRead::Fresh, news);
  querylog::Entry e;
  e.SQL = "select 1";
  d.Finish(ok, FormatLog("postgres", {e}, SysTime()));
  // A later success removes the error of the earlier read.
  EXPECT_FALSE(d.Err());
  EXPECT_EQ(d.Lines().size(), 1u);
  // A failed read of older entries keeps the lines.
  auto older = d.Start("c1", "postgres", LogRead::Older, news);
  d.Finish(older, Result<std::vector<LogLine>>(Fail("boom")));
  EXPECT_EQ(d.Lines().size(), 1u);
  EXPECT_TRUE(d.Err());
}

TEST(LogDock, QueryOfAFilter) {
  LogFilter f{.Source = querylog::Source::Grid, .Status = querylog::EntryStatus::Error, .Internal = true, .Text = "x"};
  store::LogQuery q = LogQueryOf(f, "p/db");
  EXPECT_EQ(q.ConnectionID, "p/db");
  EXPECT_EQ(q.Sources, std::vector<querylog::Source>{querylog::Source::Grid});
  EXPECT_TRUE(q.Internal);
  EXPECT_EQ(q.Status, querylog::EntryStatus::Error);
  EXPECT_EQ(q.Text, "x");
  // The limit is not part of the filter; Start adds it, together with the cursor.
  EXPECT_EQ(q.Limit, 0);
  // An unset source must give an empty list, not a list holding a default source.
  EXPECT_TRUE(LogQueryOf(LogFilter{}, "p").Sources.empty());
}

}  // namespace
}  // namespace bexlune::app
