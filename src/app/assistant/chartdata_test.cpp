/*
 * Checks how a query result becomes chart data: series and their sums, refusals, text, time and
 * numeric axes, the reading of a server's times, calendar steps, and the cache in front of it.
 * Results are built by hand as rows of optional text. Where time matters the test passes its own
 * instant in, so the period still running and the age of a cache entry don't depend on how long
 * the test takes. Instants are compared as UTC text and series as short strings.
 */
#include "app/assistant/chartdata.h"

#include "base/text.h"

#include <cmath>

#include <fmt/chrono.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bexlune::app {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using Row = std::vector<std::optional<std::string>>;

driver::Column Col(std::string name, driver::Kind k) { return driver::Column{.Name = std::move(name), .Kind = k}; }

// From is fixed at 1, which is why the error about a failed result below speaks of query 1. An
// empty series asks for a chart without a series column.
ai::ChartSpec Spec(std::string x, std::string y, std::string series = "") {
  return ai::ChartSpec{.From = 1, .Mark = "bar", .X = std::move(x), .Y = std::move(y), .Series = std::move(series)};
}

// The text must parse, as the result is dereferenced without a check. The conversion compiles
// where the system clock ticks at least as finely as nanoseconds.
system_clock::time_point At(std::string_view text) { return system_clock::time_point(ParseServerTime(text)->At); }

// The instant in UTC, with nanoseconds when it has any.
// In UTC whatever the machine's zone (fmt formats a time point as local time).
std::string Utc(sys_time<nanoseconds> t) {
  // Rounding down, not toward zero, keeps the remainder below non-negative for instants before
  // 1970 too.
  auto whole = floor<seconds>(t);
  std::string s = fmt::format("{:%F %T}", fmt::gmtime(system_clock::to_time_t(whole)));
  // Nine digits with leading zeros, so half a second, 500000000 ns, reads ".500000000".
  if (auto ns = (t - whole).count(); ns != 0) s += fmt::format(".{:09}", ns);
  return s;
}

// NaN is written as "-" because it never compares equal to itself, so the vectors could not be
// compared directly.
std::string Values(const std::vector<double>& ys) {
  std::string s;
  for (double y : ys) s += (s.empty() ? "" : " ") + (std::isnan(y) ? std::string("-") : fmt::format("{}", y));
  return s;
}

TEST(ChartData, SeriesAndSums) {
  ChartResult r{.Columns = {Col("day", driver::Kind::Text), Col("shop", driver::Kind::Text), Col("n", driver::Kind::Int)}};
  // Six shops: the first four keep their names, the fifth and sixth add up
  // as "Other".
  for (std::string shop : {"a", "b", "c", "d", "e", "f"}) r.Rows.push_back(Row{"mon", shop, "1"});
  r.Rows.push_back(Row{"tue", "f", "5"});
  r.Rows.push_back(Row{"tue", "a", "2"});
  // A second row for the same day and shop adds to the first, and the white space around the
  // number is ignored: 2 + 3 gives the 5 expected for "a" on "tue".
  r.Rows.push_back(Row{"tue", "a", " 3 "});
  // A NULL value still brings its label onto the axis but adds no number, so "wed" stays a gap in
  // all five series.
  r.Rows.push_back(Row{"wed", "b", std::nullopt});
  auto d = BuildChartData(r, system_clock::now(), Spec("day", "n", "shop"));
  ASSERT_FALSE(d.Err) << d.Err->Message();
  EXPECT_THAT(d.Labels, ElementsAre("mon", "tue", "wed"));
  ASSERT_EQ(d.Series.size(), 5u);
  std::vector<std::string> got;
  for (const auto& s : d.Series) got.push_back(s.Name + "=" + Values(s.Y));
  // "Other" is 1 + 1 on Monday, from e and f, and f's 5 on Tuesday. A shop without a row on a day
  // has a gap there, not a 0.
  EXPECT_THAT(got, ElementsAre("a=1 5 -", "b=1 - -", "c=1 - -", "d=1 - -", "Other=2 5 -"));
  EXPECT_EQ(d.Current, -1);
  EXPECT_TRUE(d.Nums.empty());

  // Exactly five stay as they are; no series column gives one unnamed series.
  r.Rows.resize(5);
  // The first five rows are Monday's for a to e, so the fifth shop keeps its own name: folding
  // starts with the sixth.
  d = BuildChartData(r, system_clock::now(), Spec("day", "n", "shop"));
  EXPECT_EQ(d.Series.back().Name, "e");
  // Without a series column the five Monday rows fall on one label and add up to 5.
  d = BuildChartData(r, system_clock::now(), Spec("day", "n"));
  ASSERT_EQ(d.Series.size(), 1u);
  EXPECT_EQ(d.Series[0].Name, "");
  EXPECT_EQ(Values(d.Series[0].Y), "5");
}

TEST(ChartData, Failures) {
  ChartResult r{.Columns = {Col("x", driver::Kind::Text), Col("y", driver::Kind::Float)}};
  struct Case {
    std::vector<Row> rows;
    ai::ChartSpec spec;
    std::string err;
  };
  // In the last case the quoted value is made fit for one line: the line break becomes an arrow,
  // the tab a space, and the text is cut to 24 characters with the ellipsis counted.
  const Case cases[] = {
      {{}, Spec("x", "y"), "the result has no rows"},
      {{Row{"a", "12"}, Row{"b", "twelve"}}, Spec("x", "y"), "can't draw y: its value \"twelve\" is not a number"},
      {{Row{"a", "line one\nline two\tand a long tail"}}, Spec("x", "y"),
       "can't draw y: its value \"line one\u21b5line two and a\u2026\" is not a number"},
  };
  for (const auto& c : cases) {
    r.Rows = c.rows;
    auto d = BuildChartData(r, system_clock::now(), c.spec);
    ASSERT_TRUE(d.Err);
    EXPECT_EQ(d.Err->Message(), c.err);
  }
  auto missing = BuildChartData(r, system_clock::now(), Spec("nope", "y"));
  ASSERT_TRUE(missing.Err);
  // This result has neither columns nor rows, yet the query's own error is expected: it must win
  // over the complaints about a missing column or no rows.
  ChartResult failed{.Err = Error("relation \"t\" does not exist")};
  auto d = BuildChartData(failed, system_clock::now(), Spec("x", "y"));
  EXPECT_EQ(d.Err->Message(), "query 1 failed: relation \"t\" does not exist");
}

TEST(ChartData, Axes) {
  // Twelve month starts: a month step, the year on the first label and on
  // January, and the last label current while now lies in that month.
  ChartResult r{.Columns = {Col("m", driver::Kind::Time), Col("v", driver::Kind::Int)}};
  // m counts on past December: 12 gives 2024 and month 12, 13 gives 2024 + 12 / 12 = 2025 and
  // month 1.
  for (int m = 3; m <= 14; ++m) {
    int y = 2024 + (m - 1) / 12, mo = (m - 1) % 12 + 1;
    r.Rows.push_back(Row{fmt::format("{}-{:02}-01 00:00:00+00", y, mo), "1"});
  }
  auto d = BuildChartData(r, At("2025-02-10T12:00:00Z"), Spec("m", "v"));
  ASSERT_FALSE(d.Err);
  EXPECT_EQ(d.Labels.front(), "Mar 2024");
  EXPECT_EQ(d.Labels[1], "Apr");
  EXPECT_EQ(d.Labels[10], "Jan 2025");
  EXPECT_EQ(d.Labels.back(), "Feb");
  EXPECT_EQ(d.Times.size(), 12u);
  EXPECT_EQ(d.Current, 11);
  // The running period excludes its end: one step after the last label, 1 March, is already
  // outside it.
  EXPECT_EQ(BuildChartData(r, At("2025-03-01T00:00:00Z"), Spec("m", "v")).Current, -1);
  // One second before the last label's month begins, that period has not started, so no label is
  // current.
  EXPECT_EQ(BuildChartData(r, At("2025-01-31T23:59:59Z"), Spec("m", "v")).Current, -1);

  // Descending: no step, plain dates.
  std::reverse(r.Rows.begin(), r.Rows.end());
  d = BuildChartData(r, At("2025-02-10T12:00:00Z"), Spec("m", "v"));
  EXPECT_EQ(d.Labels.front(), "2025-02-01");
  EXPECT_EQ(d.Current, -1);

  // One value that is no time: raw labels, no times.
  r.Rows.push_back(Row{"someday", "1"});
  d = BuildChartData(r, At("2025-02-10T12:00:00Z"), Spec("m", "v"));
  EXPECT_TRUE(d.Times.empty());
  EXPECT_EQ(d.Labels.back(), "someday");

  // A numeric axis reads its labels; NULL reads as 0.
  ChartResult n{.Columns = {Col("k", driver::Kind::Decimal), Col("v", driver::Kind::Int)},
                .Rows = {Row{"1.5", "1"}, Row{std::nullopt, "2"}, Row{"10", "3"}}};
  // Nums runs parallel to Labels, so the NULL has to fill a place there, while its label still
  // says "NULL".
  d = BuildChartData(n, system_clock::now(), Spec("k", "v"));
  EXPECT_THAT(d.Labels, ElementsAre("1.5", "NULL", "10"));
  EXPECT_THAT(d.Nums, ElementsAre(1.5, 0, 10));
}

TEST(ServerTime, Forms) {
  struct Case {
    std::string text;
    std::string utc;  // empty: refused
    int offsetMinutes = 0;
  };
  // UTC is the written time minus the offset: 14:30 at -05 is 19:30. The short offset "-05" is
  // read after a date and time parted by a space but refused in the "T" form. Days that don't
  // exist, hour 24 and one-digit months are refused, not rolled over or padded.
  const Case cases[] = {
      {"2024-03-05 14:30:00+01:00", "2024-03-05 13:30:00", 60},
      {"2024-03-05 14:30:00-05", "2024-03-05 19:30:00", -300},
      {"2024-03-05 14:30:00.123456789Z", "2024-03-05 14:30:00.123456789", 0},
      {" 2024-03-05 14:30:00 ", "2024-03-05 14:30:00", 0},
      {"2024-03-05T14:30:00.5+05:30", "2024-03-05 09:00:00.500000000", 330},
      {"2024-03-05T14:30:00", "2024-03-05 14:30:00", 0},
      {"2024-03-05", "2024-03-05 00:00:00", 0},
      {"2024-02-30", ""},
      {"2024-03-05T14:30:00+01", ""},
      {"2024-03-05 24:00:00", ""},
      {"2024-3-5", ""},
      {"tomorrow", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseServerTime(c.text);
    if (c.utc.empty()) {
      ASSERT_FALSE(t);
      // The error quotes the text without its outer white space.
      EXPECT_EQ(t.error().Message(), "not a time: \"" + std::string(TrimSpace(c.text)) + "\"");
      continue;
    }
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(Utc(t->At), c.utc);
    EXPECT_EQ(t->Offset, minutes{c.offsetMinutes});
  }
}

TEST(ServerTime, StepsAndLabels) {
  auto times = [](std::initializer_list<const char*> texts) {
    std::vector<ServerTime> out;
    for (const char* t : texts) out.push_back(*ParseServerTime(t));
    return out;
  };
  struct Case {
    std::vector<ServerTime> times;
    TimeStep step;
    std::string last;
  };
  // A step is found on the server's clock, not from elapsed hours. Two days apart matches none of
  // the steps, so the labels fall back to full dates, as they do for a single time, which has no
  // distance to measure.
  const Case cases[] = {
      // Across a daylight-saving change the days are 23 and 25 hours apart.
      {times({"2024-03-30 00:00:00+01:00", "2024-03-31 00:00:00+01:00", "2024-04-01 00:00:00+02:00"}), TimeStep::Day, "Apr 1"},
      {times({"2024-10-26 00:00:00+02:00", "2024-10-27 00:00:00+01:00"}), TimeStep::Day, "Oct 27"},
      {times({"2024-01-01", "2024-01-08"}), TimeStep::Week, "Jan 8"},
      {times({"2024-01-01 10:00:00", "2024-01-01 11:00:00"}), TimeStep::Hour, "11:00"},
      {times({"2023-01-01", "2024-01-01"}), TimeStep::Year, "2024"},
      {times({"2024-01-01", "2024-01-03"}), TimeStep::None, "2024-01-03"},
      {times({"2024-01-01"}), TimeStep::None, "2024-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StepOf(c.times), c.step);
    EXPECT_EQ(TimeLabels(c.times, c.step).back(), c.last);
  }
  // Calendar steps keep the clock time in the value's own zone.
  auto jan31 = *ParseServerTime("2024-01-31 09:15:00+02:00");
  // 31 February doesn't exist, so the surplus days run on: February 2024 has 29, which makes it 2
  // March. The clock stays at 09:15, or 07:15 in UTC.
  EXPECT_EQ(Utc(AddStep(jan31, TimeStep::Month).At), "2024-03-02 07:15:00");
  EXPECT_EQ(Utc(AddStep(jan31, TimeStep::Day).At), "2024-02-01 07:15:00");
  EXPECT_EQ(Utc(AddStep(jan31, TimeStep::Year).At), "2025-01-31 07:15:00");
  EXPECT_EQ(AddStep(jan31, TimeStep::None), jan31);
}

TEST(ChartCache, KeepsTheDataWhileTheResultStands) {
  std::vector<ai::Block> blocks = ai::Blocks("```sql\nselect 1\n```\n```sql\nselect 2\n```\n");
  ASSERT_EQ(blocks.size(), 2u);
  auto result = std::make_shared<ChartResult>(ChartResult{.Columns = {Col("x", driver::Kind::Text), Col("y", driver::Kind::Int)},
                                                          .Rows = {Row{"a", "1"}}});
  std::shared_ptr<const ChartResult> current;
  ChartCache cache;
  // Plays the lookup of results: query 2 has whatever current holds at the time of the call, and
  // the rest have nothing.
  auto find = [&](int q) { return q == 2 ? current : nullptr; };
  std::string code = R"({"from": 2, "mark": "bar", "x": "x", "y": "y"})";
  auto t0 = system_clock::now();

  EXPECT_EQ(cache.Chart(code, blocks, find, t0), nullptr);  // not run yet
  current = result;
  const ChartData* a = cache.Chart(code, blocks, find, t0);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->Err);
  ChartData first = *a;
  // The same pointer alone would not prove much, as an entry can be refilled in place; at 59
  // seconds the entry is still within its 60.
  EXPECT_EQ(cache.Chart(code, blocks, find, t0 + seconds(59)), a);
  EXPECT_EQ(&a->Labels, &cache.Chart(code, blocks, find, t0 + seconds(59))->Labels);
  // A new run of the query rebuilds it.
  current = std::make_shared<ChartResult>(ChartResult{.Columns = result->Columns, .Rows = {Row{"b", "2"}}});
  // The cache holds its result weakly, so dropping the last owner lets the old one expire. It must
  // come after the line above, which still copies the columns.
  result.reset();
  EXPECT_THAT(cache.Chart(code, blocks, find, t0 + seconds(59))->Labels, ElementsAre("b"));

  // A query number the reply doesn't have gives a chart with an error, unlike a query not run yet,
  // which gives nullptr.
  auto other = cache.Chart(R"({"from": 3, "mark": "bar", "x": "x", "y": "y"})", blocks, find, t0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Err->Message(), "the reply has no query 3");
  auto broken = cache.Chart("{not json", blocks, find, t0);
  ASSERT_NE(broken, nullptr);
  EXPECT_TRUE(broken->Err);
}

}  // namespace
}  // namespace bexlune::app
