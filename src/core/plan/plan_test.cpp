/*
 * Checks the plan analysis on fixed plan texts, the wording helpers on tables of values, and the
 * whole path on plans printed by a live PostgreSQL server and by SQLite. Findings are mostly
 * compared as whole values, line, kind and text together, so a change of wording in the analysis
 * shows up here. Where a figure can differ between runs, the live tests compare just the start and
 * end of the text. The live tests create their own tables first and then feed the EXPLAIN output
 * to Analyze.
 */
#include "core/plan/plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/driver/postgres/pgtest.h"
#include "core/driver/sqlite/sqlite.h"
#include "testing/sqlite_file.h"

namespace bexlune::plan {

// Lets GoogleTest print a Finding in failure messages. It is found by argument-dependent lookup,
// so it has to stay in the namespace of Finding and outside the unnamed one below.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{" << f.Line << ", " << String(f.Kind) << ", " << f.Text << "}";
}

namespace {

// The sentence IndexHint gives when it finds no column name or more than three.
const std::string kIndexAnySentence = "An index on the columns it filters by may help.";
// Starts with the parenthesis that closes the size, so an expected text has to end in an open "(2
// MB" before this is added.
const std::string kSpillTail = "): it did not fit in work_mem. A larger work_mem for this session may help.";

struct Case {
  std::string name;
  std::string engine;
  std::string text;
  // Compared in order, so findings are listed by line and then by kind.
  std::vector<Finding> want;
};

// Uses the default limits of 10000 rows for scans and 100 for estimates. In the first wasteful
// case 99990 removed and 10 kept make 100000 rows read, well over the limit. The scan below the
// threshold reads 4990 + 10 = 5000, and the filter that keeps 60000 and drops 40000 fails the
// other condition, so neither gives a finding.
TEST(Analyze, Fixtures) {
  // The nested loop cases also guard against double reports. In the PostgreSQL one, the scan of t
  // has a filter and an estimate of 50000, and in the tree one, b sits under a filter with 20000.
  // Each would count as a wasteful scan as well if the first pass had not marked it. The 300 outer
  // rows come from the estimate of the first child, as these plans hold no measured counts.
  std::vector<Case> cases = {
      {"other engine", "oracle", "Seq Scan on t  (cost=0.00..1.00 rows=50000 width=4)\n  Filter: (a = 1)", {}},
      {"empty", "postgres", "", {}},
      {"tree without nodes", "mysql", "EXPLAIN\nTable scan on t", {}},
      {"pg wasteful with actual counts", "postgres",
       "Seq Scan on orders  (cost=0.00..1791.00 rows=10 width=8) (actual time=0.010..8.000 rows=10 loops=1)\n"
       "  Filter: ((status)::text = 'x'::text)\n"
       "  Rows Removed by Filter: 99990\n"
       "Planning Time: 0.100 ms",
       {{1, Kind::WastefulScan,
         "Reads all ~100k rows of orders, then filters by (status = 'x'), keeping 10. An index on status may help."}}},
      {"pg filter keeps more than it drops", "postgres",
       "Seq Scan on orders  (cost=0.00..1791.00 rows=60000 width=8) (actual time=0.010..8.000 rows=60000 loops=1)\n"
       "  Filter: (a > 1)\n"
       "  Rows Removed by Filter: 40000",
       {}},
      {"pg scan below threshold", "postgres",
       "Seq Scan on orders  (cost=0.00..91.00 rows=10 width=8) (actual time=0.010..8.000 rows=10 loops=1)\n"
       "  Filter: (a > 1)\n"
       "  Rows Removed by Filter: 4990",
       {}},
      {"pg plain explain", "postgres",
       "Seq Scan on public.\"Order \"\"Items\"\"\" o  (cost=0.00..1791.00 rows=20000 width=8)\n"
       "  Filter: ((o.amount > 100) AND ((o.note)::character varying = 'a'::character varying))",
       {{1, Kind::WastefulScan,
         "Reads every row of public.\"Order \"\"Items\"\"\", then filters by ((o.amount > 100) AND (o.note = 'a')), "
         "expecting ~20k to match. An index on amount and note may help."}}},
      {"pg nested loop", "postgres",
       "Nested Loop  (cost=0.00..100.00 rows=300 width=8)\n"
       "  Join Filter: (a.id = t.a_id)\n"
       "  ->  Seq Scan on a  (cost=0.00..10.00 rows=300 width=4)\n"
       "  ->  Seq Scan on t  (cost=0.00..800.00 rows=50000 width=4)\n"
       "        Filter: (x > 1)",
       {{4, Kind::NestedLoopScan,
         "The nested loop reads every row of t (~50k) once for each of its 300 outer rows. An index on the join "
         "column may help."}}},
      {"pg estimates", "postgres",
       "Append  (cost=0.00..9.00 rows=1060 width=4) (actual time=0.1..1.0 rows=5290 loops=1)\n"
       "  ->  Index Scan using i on t  (cost=0.29..8.31 rows=10 width=4) (actual time=0.01..1.00 rows=5000 loops=1)\n"
       "  ->  Index Scan using j on u  (cost=0.29..8.31 rows=50 width=4) (actual time=0.01..1.00 rows=90 loops=1)\n"
       "  ->  Index Scan using k on v  (cost=0.29..8.31 rows=1000 width=4) (actual time=0.01..1.00 rows=200 loops=1)\n"
       "  ->  Index Only Scan using a_really_long_index_name_for_this_table on some_table_with_a_long_name  "
       "(cost=0.29..8.31 rows=1 width=4) (actual time=0.01..1.00 rows=1 loops=1)\n"
       "  ->  Function Scan on generate_series_with_a_much_longer_name_than_sixty_characters_é  (cost=0.00..1.00 "
       "rows=100000 width=4) (actual time=0.01..1.00 rows=1 loops=1)",
       {{2, Kind::BadEstimate,
         "Expected 10 rows but got ~5k rows, 500 times more (Index Scan using i on t). Out-of-date statistics can "
         "cause this; running ANALYZE on the table may help."},
        {6, Kind::BadEstimate,
         "Expected ~100k rows but got 1 row, 100k times fewer (Function Scan on "
         "generate_series_with_a_much_longer_name_tha…). Out-of-date statistics can cause this; running ANALYZE on "
         "the table may help."}}},
      {"pg sort spilled", "postgres",
       "Sort  (cost=1.00..2.00 rows=1000000 width=4) (actual time=1.0..2.0 rows=1000000 loops=1)\n"
       "  Sort Key: a\n"
       "  Sort Method: external merge  Disk: 2048kB\n"
       "  ->  Sort  (cost=1.00..2.00 rows=0 width=4)\n"
       "        Sort Method: external sort  Disk: 512kB",
       {{3, Kind::SortSpilled, "Sorting ~1M rows spilled to disk (2 MB" + kSpillTail},
        {5, Kind::SortSpilled, "The sort spilled to disk (512 kB" + kSpillTail}}},
      {"pg two findings on one line in kind order", "postgres",
       "Seq Scan on orders  (cost=0.00..1791.00 rows=1000000 width=8) (actual time=0.010..8.000 rows=10 loops=1)\n"
       "  Filter: ((a = 1) OR (b = 2) OR (c = 3) OR (d = 4))\n"
       "  Rows Removed by Filter: 99990",
       {{1, Kind::WastefulScan,
         "Reads all ~100k rows of orders, then filters by ((a = 1) OR (b = 2) OR (c = 3) OR (d = 4)), keeping 10. " +
             kIndexAnySentence},
        {1, Kind::BadEstimate,
         "Expected ~1M rows but got 10 rows, 100k times fewer (Seq Scan on orders). Out-of-date statistics can "
         "cause this; running ANALYZE on the table may help."}}},
      {"tree wasteful by estimate", "mysql",
       "-> Filter: (t.a = 1)  (cost=5000.00 rows=500)\n"
       "    -> Table scan on t  (cost=5000.00 rows=50000)",
       {{2, Kind::WastefulScan,
         "Reads all ~50k rows of t, then filters by (t.a = 1), expecting 500 to match. An index on a may help."}}},
      {"tree analyze", "mariadb",
       "-> Filter: (`t`.`a` = 1)  (cost=5000 rows=500) (actual time=0.1..20 rows=10 loops=1)\n"
       "    -> Table scan on t  (cost=5000 rows=50000) (actual time=0.1..15 rows=50000 loops=1)",
       {{1, Kind::BadEstimate,
         "Expected 500 rows but got 10 rows, 50 times fewer (Filter: (`t`.`a` = 1)). Out-of-date statistics can cause "
         "this; running ANALYZE TABLE may help."},
        {2, Kind::WastefulScan,
         "Reads all ~50k rows of t, then filters by (t.a = 1), keeping 10. An index on a may help."}}},
      {"tree filter without estimate", "mysql",
       "-> Filter: (t.b <> 'x')\n"
       "    -> Table scan on t  (cost=5000.00 rows=2.5e4)",
       {{2, Kind::WastefulScan,
         "Reads all ~25k rows of t, then filters by (t.b <> 'x'), expecting ~25k to match. An index on b may "
         "help."}}},
      {"pg parallel scan never executed", "postgres",
       "Gather  (cost=1000.00..2000.00 rows=30000 width=4) (actual time=0.1..1.0 rows=0 loops=1)\n"
       "  ->  Parallel Seq Scan on big  (cost=0.00..1000.00 rows=12500 width=4) (never executed)\n"
       "        Filter: (v > 5)",
       {{1, Kind::BadEstimate,
         "Expected ~30k rows but got 0 rows, 30k times fewer (Gather). Out-of-date statistics can cause this; "
         "running ANALYZE on the table may help."},
        {2, Kind::WastefulScan,
         "Reads every row of big, then filters by (v > 5), expecting ~13k to match. An index on v may help."}}},
      {"tree nested loop", "mysql",
       "-> Nested loop inner join  (cost=100 rows=3000)\n"
       "    -> Table scan on a  (cost=1 rows=300)\n"
       "    -> Filter: (b.x = a.x)  (cost=2 rows=10)\n"
       "        -> Table scan on b  (cost=2 rows=20000)",
       {{4, Kind::NestedLoopScan,
         "The nested loop reads every row of b (~20k) once for each of its 300 outer rows. An index on the join "
         "column may help."}}},
      {"sqlite tree", "sqlite",
       "QUERY PLAN\n|--SCAN t\n|--SCAN t USING INDEX i\n|--SCAN CONSTANT ROW\n|--CO-ROUTINE (subquery-1)\n"
       "`--SCAN (subquery-1)\n`--SCAN TABLE u VIRTUAL TABLE INDEX 0:",
       {{2, Kind::FullScan,
         "Scans every row of t: no index is used. SQLite gives no row estimates, so it only matters on a large "
         "table; an index on the column it filters by may help."}}},
      {"sqlite table", "sqlite",
       "id  parent  notused  detail\n2   0       0        SCAN TABLE big\n3   0       0        SEARCH s USING INDEX x",
       {{2, Kind::FullScan,
         "Scans every row of big: no index is used. SQLite gives no row estimates, so it only matters on a large "
         "table; an index on the column it filters by may help."}}},
  };
  // In the estimates case just two steps are reported. 1060 against 5290 and 1000 against 200 are
  // about fivefold, short of the tenfold limit, and 50 against 90 stays under 100 rows. The last
  // label is longer than 60 characters and is therefore cut. In the never executed case Gather got
  // 0 rows, which counts as 1, so 30000 expected reads as 30k times fewer.
  for (const auto& c : cases) {
    // The case name is added to the message, since a failure in the loop would otherwise not tell
    // which plan it was. In the SQLite tree the first plan line is the heading, so the scan of t
    // is on the second. The other scans are passed over for an index, a constant row, a
    // co-routine's result and a virtual table.
    EXPECT_EQ(Analyze(c.engine, c.text), c.want) << c.name;
  }
}

// One plan sits exactly on both limits: it reads 580 + 20 = 600 rows, and its 2 expected rows
// against 20 found are just tenfold. Moving each option by one then switches a finding on or off.
TEST(Analyze, Thresholds) {
  const std::string text =
      "Seq Scan on t  (cost=0.00..1.00 rows=2 width=8) (actual time=0.01..1.0 rows=20 loops=1)\n"
      "  Filter: (a = 1)\n"
      "  Rows Removed by Filter: 580";
  // With the defaults, 600 rows read are under 10000 and 20 rows found are under 100.
  EXPECT_TRUE(Analyze("postgres", text).empty());
  // 600 reaches the scan limit, as the limit itself counts, while the larger count of 20 is under
  // 21, so the estimate is not judged.
  auto got = Analyze("postgres", text, {.ScanRows = 600, .MismatchRows = 21});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text, "Reads all 600 rows of t, then filters by (a = 1), keeping 20. An index on a may help.");
  // The reverse: 600 falls short of 601, and 20 reaches the estimate limit.
  got = Analyze("postgres", text, {.ScanRows = 601, .MismatchRows = 20});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Kind, Kind::BadEstimate);
}

TEST(Words, Tables) {
  struct N {
    double v;
    std::string approx, count, rows;
  };
  // Values stand on both sides of a change of unit. 9960 becomes 9.96 thousand, which rounds to
  // 10.0 and is printed as 10k; 999499 is the last value shown in thousands and 999500 the first
  // in millions. 1.4 rounds to 1 and so takes the singular.
  for (const auto& c : std::vector<N>{{0, "0", "0", "0 rows"},
                                      {1.4, "1", "1", "1 row"},
                                      {999, "999", "999", "999 rows"},
                                      {1000, "1k", "~1k", "~1k rows"},
                                      {9960, "10k", "~10k", "~10k rows"},
                                      {35432, "35k", "~35k", "~35k rows"},
                                      {999499, "999k", "~999k", "~999k rows"},
                                      {999500, "1M", "~1M", "~1M rows"},
                                      {1500000, "1.5M", "~1.5M", "~1.5M rows"},
                                      {123456789, "123M", "~123M", "~123M rows"},
                                      {2e9, "2B", "~2B", "~2B rows"}}) {
    EXPECT_EQ(Approx(c.v), c.approx) << c.v;
    EXPECT_EQ(CountWords(c.v), c.count) << c.v;
    EXPECT_EQ(RowsWords(c.v), c.rows) << c.v;
  }
  EXPECT_EQ(TimesWords(10, 5000), "500 times");
  EXPECT_EQ(TimesWords(5000, 10), "500 times");
  // Zero counts as 1, so the ratio is 40 and not a division by zero.
  EXPECT_EQ(TimesWords(0, 40), "40 times");
  EXPECT_EQ(TimesWords(99.4, 1), "99 times");
  EXPECT_EQ(String(Kind::FullScan), "full scan");
  // 9 is no declared kind, so the switch matches nothing and the number is printed.
  EXPECT_EQ(String(static_cast<Kind>(9)), "Kind(9)");
}

TEST(Conditions, CleanAndHint) {
  struct C {
    std::string in, clean, hint;
  };
  // The less plain cases: the condition joined by OR keeps its parentheses because its outer two
  // are no pair. In the last but one, the parentheses inside the quotes are ignored, so the outer
  // pair can go. A quoted name keeps its parentheses and yields no index column, since both
  // patterns take unquoted names alone. The column a, compared twice in one condition, is named
  // once in the hint.
  for (const auto& c : std::vector<C>{
           {"((a)::text = 'x'::text)", "a = 'x'", "An index on a may help."},
           {"(a = 1) OR (b = 2)", "(a = 1) OR (b = 2)", "An index on a and b may help."},
           {"((a = 1) AND (b = 2) AND (a <> 3) AND (c IS NULL))", "(a = 1) AND (b = 2) AND (a <> 3) AND (c IS NULL)",
            "An index on a, b and c may help."},
           {"(a = 1 AND b = 2 AND c = 3 AND d = 4)", "a = 1 AND b = 2 AND c = 3 AND d = 4", kIndexAnySentence},
           {"(ts > '2024-01-01 00:00:00'::timestamp without time zone)", "ts > '2024-01-01 00:00:00'", "An index on ts may help."},
           {"((\"Weird\")::\"my type\"[] = ANY ('{}'::int4[]))", "(\"Weird\") = ANY ('{}')", kIndexAnySentence},
           {"(x ~~ 'a%'::text)", "x ~~ 'a%'", "An index on x may help."},
           {"(`t`.`a` = 1)", "t.a = 1", "An index on a may help."},
           {"((a) = ')(')", "a = ')('", "An index on a may help."},
           {"(lower(name) = 'x')", "lower(name) = 'x'", kIndexAnySentence},
       }) {
    EXPECT_EQ(CleanCondition(c.in), c.clean) << c.in;
    // IndexHint is given the cleaned text, as in the analysis itself. Its pattern needs the
    // operator right after the name and a space, which a leftover cast would prevent.
    EXPECT_EQ(IndexHint(CleanCondition(c.in)), c.hint) << c.in;
  }
}

// Plans printed by a real PostgreSQL server.
TEST(Analyze, RealPostgres) {
  PG_SESSION(s);
  using driver::postgres::pgtest::All;
  // A failed ASSERT leaves the lambda and not the test, so the steps after a failed statement
  // still run.
  auto exec = [&](std::string_view sql) {
    auto r = s.Exec(Context::Background(), sql, {});
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().Message();
  };
  // Joins the first column of the rows, one plan line each, into the text Analyze expects. It
  // checks with EXPECT because ASSERT cannot be used in a function that returns a value.
  auto planOf = [&](std::string_view sql) {
    auto rows = All(s, sql);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().Message());
    std::string text;
    if (rows)
      for (const auto& r : *rows) text += (text.empty() ? "" : "\n") + r[0].Text;
    return text;
  };
  // Makes 100000 rows in which each status from 0 to 49999 occurs twice and none is 'x'.
  exec("CREATE TEMP TABLE orders AS SELECT g AS id, (g % 50000)::text AS status FROM generate_series(1, 100000) g");
  // Gives the planner statistics before the first plan. Autovacuum does not analyze temporary
  // tables, so this has to be done by hand.
  exec("ANALYZE orders");

  // EXPLAIN ANALYZE runs the query, so the plan holds measured counts: 100000 rows removed and 0
  // kept.
  std::string text = planOf("EXPLAIN ANALYZE SELECT * FROM orders WHERE status = 'x'");
  EXPECT_EQ(Analyze("postgres", text),
            (std::vector<Finding>{{1, Kind::WastefulScan,
                                   "Reads all ~100k rows of orders, then filters by (status = 'x'), keeping 0. An index "
                                   "on status may help."}}))
      << text;

  // A plain EXPLAIN has estimates alone. The number of matches, near 50000, comes from sampled
  // statistics and can vary, so the text is compared up to "~" and after the figure.
  text = planOf("EXPLAIN SELECT * FROM orders WHERE id > 50000");
  auto got = Analyze("postgres", text);
  ASSERT_EQ(got.size(), 1u) << text;
  EXPECT_EQ(got[0].Kind, Kind::WastefulScan);
  EXPECT_TRUE(got[0].Text.starts_with("Reads every row of orders, then filters by (id > 50000), expecting ~"))
      << got[0].Text;
  EXPECT_TRUE(got[0].Text.ends_with(" to match. An index on id may help.")) << got[0].Text;

  // The planner has no statistics for id + 0 and falls back on its fixed guess of 0.5%, or 500
  // rows, while all 100000 match: 200 times more. No row is removed, so the plan has no
  // removed-rows line, and the scan is then judged by its estimate of 500, which is under 10000.
  // That leaves the bad estimate as the single finding.
  text = planOf("EXPLAIN ANALYZE SELECT * FROM orders WHERE id + 0 = id");
  EXPECT_EQ(Analyze("postgres", text),
            (std::vector<Finding>{{1, Kind::BadEstimate,
                                   "Expected 500 rows but got ~100k rows, 200 times more (Seq Scan on orders). "
                                   "Out-of-date statistics can cause this; running ANALYZE on the table may help."}}))
      << text;

  // Makes work_mem far too small for sorting 100000 rows, so the sort goes to disk. The setting
  // lasts for the session, so the plans above have to be taken before it.
  exec("SET work_mem = '64kB'");
  text = planOf("EXPLAIN ANALYZE SELECT * FROM orders ORDER BY status, id");
  got = Analyze("postgres", text);
  ASSERT_EQ(got.size(), 1u) << text;
  EXPECT_EQ(got[0].Kind, Kind::SortSpilled);
  // The finding is on the sort method's line, after the node and its sort key. The scan below has
  // no filter and gives none.
  EXPECT_EQ(got[0].Line, 3) << text;
  // The size on disk depends on the server, so it is left out of the comparison.
  EXPECT_TRUE(got[0].Text.starts_with("Sorting ~100k rows spilled to disk (")) << got[0].Text;
  EXPECT_TRUE(got[0].Text.ends_with(kSpillTail)) << got[0].Text;
}

// SQLite's EXPLAIN QUERY PLAN rows, laid out as a table the way a result
// prints them.
TEST(Analyze, RealSQLite) {
  // The process id in the name keeps test runs at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("bexlune-plan-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Declared ahead of the driver and the session, so it is destroyed after them, also when an
  // ASSERT ends the test early.
  Defer cleanup([&] { std::filesystem::remove_all(dir); });
  std::string path = (dir / "p.db").string();
  ::bexlune::testing::EmptyDatabaseAt(path);
  conn::Profile p;
  p.ID = "0011223344556677";
  p.Name = "plan";
  p.Engine = conn::EngineSQLite;
  p.Database = path;
  driver::sqlite::Driver drv;
  driver::postgres::pgtest::RedirectDialer unused;
  auto raw = drv.Open(Context::Background(), p, unused);
  ASSERT_TRUE(raw.has_value()) << raw.error().Message();
  auto& s = **raw;
  for (auto sql : {"CREATE TABLE t (a INTEGER, b TEXT)", "CREATE INDEX ta ON t(a)"})
    ASSERT_TRUE(s.Exec(Context::Background(), sql, {}).has_value());
  auto tableText = [&](std::string_view sql) {
    auto rows = driver::postgres::pgtest::All(s, sql);
    EXPECT_TRUE(rows.has_value());
    // The header has to keep these gaps: "id  " is 4 characters wide, "parent  " 8 and "notused  "
    // 9, the same widths the rows are padded to below. The details then start at offset 21, where
    // the analysis cuts each row.
    std::string text = "id  parent  notused  detail";
    if (rows)
      for (const auto& r : *rows) text += fmt::format("\n{:<4}{:<8}{:<9}{}", r[0].Text, r[1].Text, r[2].Text, r[3].Text);
    return text;
  };
  // Column b has no index, so the whole table is scanned. The header is the first line, which puts
  // the scan on the second.
  std::string text = tableText("EXPLAIN QUERY PLAN SELECT * FROM t WHERE b = 'x'");
  EXPECT_EQ(Analyze("sqlite", text),
            (std::vector<Finding>{{2, Kind::FullScan,
                                   "Scans every row of t: no index is used. SQLite gives no row estimates, so it only "
                                   "matters on a large table; an index on the column it filters by may help."}}))
      << text;
  // The index on a turns the scan into a search, which is not reported.
  text = tableText("EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 1");
  EXPECT_TRUE(Analyze("sqlite", text).empty()) << text;
  // The inner query can use the index on a, and reading the subquery's result must not be taken
  // for the scan of a table.
  text = tableText("EXPLAIN QUERY PLAN SELECT * FROM (SELECT b FROM t WHERE a > 1 LIMIT 5) ORDER BY 1");
  EXPECT_TRUE(Analyze("sqlite", text).empty()) << text;
  (void)s.Close();  // clean-up: a failed close does not change what the test checked
}

}  // namespace
}  // namespace bexlune::plan
