#pragma once
// SQLite numbers in result rows: one query of integers, floats and other
// values at their edges, fetched as a query tab fetches it (numbers kept
// as their values) and, beside it, the same rows read by Next (every cell
// as the driver's text) into a buffer of text cells. Every reader of a
// cell reads both alike.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "app/hub/rows.h"
#include "testing/sqlite_file.h"

namespace bexlune::app::testutil {

struct NumberCase {
  const char* sql;                  // an SQL expression
  std::optional<std::string> text;  // its text; none for NULL
};

// Numbers at the edges of their forms and of their widths, and values
// that look like numbers but are not (text, a blob).
inline const std::vector<NumberCase>& NumberCases() {
  static const std::vector<NumberCase> cases = {
      {"0", "0"},
      {"-1", "-1"},
      {"127", "127"},
      {"-128", "-128"},
      {"2147483648", "2147483648"},
      {"9223372036854775807", "9223372036854775807"},
      {"(-9223372036854775807 - 1)", "-9223372036854775808"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"1e308", "1e+308"},
      {"5e-324", "5e-324"},
      {"0.1", "0.1"},
      {"1.0 / 3", "0.3333333333333333"},
      {"2.5", "2.5"},
      {"1e15", "1e+15"},
      {"123456.789", "123456.789"},
      {"1.5e-5", "1.5e-05"},
      {"9e999", "Inf"},
      {"-9e999", "-Inf"},
      {"0.0 / 0", std::nullopt},  // SQLite gives no NaN: NULL
      {"'42'", "42"},
      {"'1e308'", "1e308"},
      {"x'00ff'", "\\x00ff"},
      {"NULL", std::nullopt},
  };
  return cases;
}

// Rows of the cases: row i holds case i % n, case (7i + 3) % n and a text.
inline constexpr int NumberRowCount = 1203;

inline std::string NumberQuery() {
  const auto& cases = NumberCases();
  auto pick = [&](const std::string& at) {
    std::string s = "CASE " + at;
    for (size_t k = 0; k < cases.size(); ++k) s += " WHEN " + std::to_string(k) + " THEN " + cases[k].sql;
    return s + " END";
  };
  const std::string n = std::to_string(cases.size());
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(NumberRowCount - 1) + ") SELECT " + pick("i % " + n) + " AS a, " +
         pick("(7 * i + 3) % " + n) + " AS b, 'row ' || i AS c FROM n";
}

// The text the cases give a cell.
inline std::optional<std::string> NumberWant(int row, int col) {
  const auto& cases = NumberCases();
  const size_t n = cases.size();
  if (col == 0) return cases[static_cast<size_t>(row) % n].text;
  if (col == 1) return cases[(7 * static_cast<size_t>(row) + 3) % n].text;
  return "row " + std::to_string(row);
}

struct NumberRows {
  AppFixture f;
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Rows> kept;    // fetched as a query tab fetches: numbers as values
  std::shared_ptr<Rows> asText;  // the same rows, every cell the driver's text

  NumberRows() {
    conn = Connect(*f.app, SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "numbers.db")));
    if (!conn) return;
    session::Session& s = *conn->Work();
    const session::Statement st{.SQL = NumberQuery(), .Source = querylog::Source::Internal};
    kept = std::make_shared<Rows>();
    AddFunc add = [&](const std::vector<driver::Column>& cols, PackedRows rows) {
      EXPECT_TRUE(kept->add(cols, rows));
    };
    // Deliveries cut inside pages: the pages join.
    FetchOptions o{.First = 7, .Batch = 333, .Max = 100000};
    auto [ctx, cancel] = WithCancel(Context::Background());
    FetchOutcome out = fetch(ctx, cancel, s, add, st, o);
    cancel();
    EXPECT_FALSE(out.Err) << out.Err->Message();
    kept->finish(false, std::nullopt);

    auto q = s.Query(Context::Background(), st);
    EXPECT_TRUE(q) << q.error().Message();
    if (!q) return;
    std::vector<driver::Row> all;
    for (;;) {
      auto b = (*q)->Next(Context::Background(), 500);
      if (!b) break;
      all.insert(all.end(), b->begin(), b->end());
    }
    (void)(*q)->Close();  // read to its end: nothing is left to close
    asText = Rows::NewRows((*q)->Columns(), std::move(all));
  }
};

}  // namespace bexlune::app::testutil
