#pragma once
// Reads the text of a query plan (PostgreSQL's text EXPLAIN with or without
// ANALYZE, the tree EXPLAIN of MySQL and MariaDB, SQLite's EXPLAIN QUERY
// PLAN) and gives short findings that point at the costly steps, each tied
// to the plan line it is about. Pure text work; safe on any task.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bexlune::plan {

enum class Kind : std::uint8_t {
  WastefulScan = 1,
  NestedLoopScan = 2,
  BadEstimate = 3,
  SortSpilled = 4,
  FullScan = 5,
};
// "wasteful scan", "nested loop scan", "bad estimate", "sort spilled",
// "full scan", or "Kind(n)".
std::string String(Kind k);

struct Finding {
  int Line = 0;  // 1-based, counting every line of the text
  plan::Kind Kind = plan::Kind::WastefulScan;
  std::string Text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

struct Options {
  double ScanRows = 0;      // a scan reading fewer rows is not reported; 10000 when not above 0
  double MismatchRows = 0;  // estimates below this are not judged; 100 when not above 0
};

// The findings for a plan printed by engine ("postgres", "mysql",
// "mariadb" or "sqlite"; any other engine gives none), ordered by line,
// then kind.
std::vector<Finding> Analyze(std::string_view engine, std::string_view text, Options opts = {});

// Helpers of the finding texts.
// A filter condition made readable: casts and redundant parentheses gone.
std::string CleanCondition(std::string_view cond);
// "An index on a may help." and its longer forms.
std::string IndexHint(std::string_view cleanedCondition);
// 950, 1.2k, 35k, 1.5M, 2B.
std::string Approx(double v);
// Approx with "~" from 1000 up.
std::string CountWords(double v);
// "1 row", "500 rows", "~5k rows".
std::string RowsWords(double v);
// "500 times": how many times a is b, or b is a.
std::string TimesWords(double a, double b);

}  // namespace bexlune::plan
