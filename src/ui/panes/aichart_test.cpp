// The assistant's chart and page card without a window: number formats,
// nice ticks, the band layout and grouped bars, the category labels that
// show, the read-out's text, the card's states and what each reports.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/kit/kit_testing.h"
#include "ui/panes/aichart.h"
#include "ui/panes/aipage.h"

namespace bexlune::ui::panes {
namespace {

using kit::testing::Driver;
using platform::Role;

TEST(ChartNumbers, CompactAndFull) {
  struct Case {
    double x;
    const char* compact;
    const char* full;
  };
  const Case cases[] = {
      {1234, "1.2k", "1,234"},
      {1000, "1k", "1,000"},
      {-1500, "-1.5k", "-1,500"},
      {2500000, "2.5M", "2,500,000"},
      {3000000000, "3B", "3,000,000,000"},
      {12, "12", "12"},
      {0.25, "0.25", "0.25"},
      {999999, "1000k", "999,999"},  // the magnitude is chosen before rounding
      {0, "0", "0"},
      {1234567.891, "1.2M", "1,234,567.89"},
      {0.129, "0.129", "0.12"},  // cut, not rounded
      {-1234.5, "-1.2k", "-1,234.5"},
      {-0.001, "-0.001", "-0.00"},
      {800, "800", "800"},
      {1e21, "1000000000000B", "1,000,000,000,000,000,000,000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(compactNumber(c.x), c.compact);
    EXPECT_EQ(fullNumber(c.x), c.full);
  }
}

TEST(ChartScale, RangeAndNiceTicks) {
  struct Case {
    std::vector<std::vector<double>> series;
    double lo, hi;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {{{120, 340, 275}}, 0, 400, {0, 100, 200, 300, 400}},
      {{{-5, -12, -3}}, -12, 0, {-12, -10, -8, -6, -4, -2, 0}},  // only negative values: 0 is the top
      {{}, 0, 1, {0, 0.2, 0.4, 0.6, 0.8, 1}},       // no values: [0, 1]
      {{{0, 0}}, 0, 1, {0, 0.2, 0.4, 0.6, 0.8, 1}},
      {{{NAN, 7}, {3, NAN}}, 0, 8, {0, 2, 4, 6, 8}},  // NaN is no value
      {{{-30, 95}}, -50, 100, {-50, 0, 50, 100}},  // widened until the step holds
      {{{0.3, 0.07}}, 0, 0.3, {0, 0.1, 0.2, 0.3}},
  };
  for (const auto& c : cases) {
    std::vector<AIChartSeries> ss;
    for (const auto& y : c.series) ss.push_back({"", y});
    auto [lo, hi] = chartRange(ss);
    NiceScale s = niceScale(lo, hi, 4);
    SCOPED_TRACE(::testing::Message() << lo << ".." << hi);
    EXPECT_DOUBLE_EQ(s.Lo, c.lo);
    EXPECT_DOUBLE_EQ(s.Hi, c.hi);
    ASSERT_EQ(s.Ticks.size(), c.ticks.size());
    for (size_t i = 0; i < c.ticks.size(); i++) EXPECT_NEAR(s.Ticks[i], c.ticks[i], 1e-12);
    EXPECT_DOUBLE_EQ(s.At(s.Lo), 0);
    EXPECT_DOUBLE_EQ(s.At(s.Hi), 1);
  }
}

TEST(ChartScale, BandsBarsAndLabelTicks) {
  // One label: the bar is an eighth of the width, centred.
  ChartBand one = chartBand(1, 0);
  EXPECT_NEAR(one.X1 - one.X0, 0.125, 1e-12);
  EXPECT_NEAR(one.Mid(), 0.5, 1e-12);
  // Bands are equal, in order, inside [0, 1] and symmetric.
  for (int n : {2, 5, 7, 8, 20}) {
    SCOPED_TRACE(n);
    ChartBand first = chartBand(n, 0), last = chartBand(n, n - 1);
    EXPECT_GT(first.X0, 0);
    EXPECT_LT(last.X1, 1);
    EXPECT_NEAR(first.X0, 1 - last.X1, 1e-12);
    for (int j = 1; j < n; j++) EXPECT_GT(chartBand(n, j).X0, chartBand(n, j - 1).X1);
  }
  // Grouped bars split the band, with a gap after each when there are several.
  ChartBand b{0.2, 0.5};
  ChartBand a0 = chartBar(b, 1, 0);
  EXPECT_DOUBLE_EQ(a0.X0, 0.2);
  EXPECT_DOUBLE_EQ(a0.X1, 0.5);
  ChartBand g0 = chartBar(b, 3, 0), g2 = chartBar(b, 3, 2);
  EXPECT_NEAR(g0.X0, 0.2, 1e-12);
  EXPECT_NEAR(g0.X1, 0.3 - 0.004, 1e-12);  // min(0.1 × 0.1, 0.004)
  EXPECT_NEAR(g2.X0, 0.4, 1e-12);
  ChartBand narrow = chartBar({0, 0.02}, 2, 0);
  EXPECT_NEAR(narrow.X1, 0.01 - 0.001, 1e-12);  // 0.1 × L when that is less

  struct Ticks {
    int n;
    std::vector<int> shown;
  };
  const Ticks ticks[] = {
      {6, {0, 1, 2, 3, 4, 5}}, {7, {0, 2, 4, 6}}, {12, {0, 2, 4, 6, 8, 10}}, {13, {0, 3, 6, 9, 12}}, {0, {}}};
  for (const auto& t : ticks) EXPECT_EQ(chartLabelTicks(t.n), t.shown) << t.n;

  EXPECT_EQ(chartNearest(0, 0.5), -1);
  EXPECT_EQ(chartNearest(3, 0), 0);
  EXPECT_EQ(chartNearest(3, 0.55), 1);
  EXPECT_EQ(chartNearest(3, 1), 2);
}

TEST(ChartScale, MonotoneCurveNeverOvershoots) {
  std::vector<platform::Vec2> pts{{0, 10}, {10, 10}, {20, 50}, {30, 50}, {40, 0}};
  auto c = monotoneCurve(pts, 8);
  ASSERT_EQ(c.size(), 1 + 4 * 8u);
  EXPECT_EQ(c.front().Y, 10);
  EXPECT_EQ(c.back().Y, 0);
  for (size_t i = 0; i < c.size(); i++) {
    EXPECT_GE(c[i].Y, -1e-4) << i;
    EXPECT_LE(c[i].Y, 50 + 1e-4) << i;
    if (c[i].X <= 10) {
      EXPECT_NEAR(c[i].Y, 10, 1e-4) << i;  // flat stays flat
    }
  }
  EXPECT_EQ(monotoneCurve({{0, 1}, {5, 2}}).size(), 2u);
}

AIChartProps Revenue() {
  AIChartProps p;
  p.Title = "Revenue";
  p.Sub = "from result 1";
  p.Mark = "bar";
  p.Labels = {"Jan", "Feb", "Mar"};
  p.Series = {{"Revenue", {1000, NAN, 1234.5}}, {"Cost", {400, 500, 800}}};
  return p;
}

TEST(ChartDescription, NamesEachValueAndSkipsGaps) {
  AIChartProps p = Revenue();
  EXPECT_EQ(chartDescription(p, 2), "Mar, Revenue: 1,234.5, Cost: 800");
  EXPECT_EQ(chartDescription(p, 1), "Feb, Cost: 500");
  EXPECT_EQ(chartDescription(p, 3), "");
  p.Series = {{"", {1, 2, 3}}};
  EXPECT_EQ(chartDescription(p, 0), "Jan, Revenue: 1");
}

TEST(AIChart, StatesAndWhatTheyReport) {
  ASSERT_TRUE(theme::RegisterFonts());
  AIChartState st;
  AIChartProps p;
  AIChartResult res;
  Driver d;
  d.size = {420, 600};
  d.build = [&](platform::Frame& f) {
    platform::Element root = f.Column();
    res = AIChart(f, root, st, p);
    return root;
  };
  auto texts = [&] {
    std::string out;
    for (const auto& a : d.access) out += "[" + a.Label + "]";
    return out;
  };

  // Not run: the prompt and its button; disabled while the connection is closed.
  p.NotRun = 2;
  p.CanRun = true;
  d.Run();
  d.Tap("Run query 2");
  EXPECT_TRUE(res.Run);
  p.CanRun = false;
  d.Run();
  ASSERT_NE(d.Find("Run query 2"), nullptr);
  EXPECT_TRUE(d.Find("Run query 2")->Disabled);
  d.Tap("Run query 2");
  EXPECT_FALSE(res.Run);
  p.Running = true;
  d.Run();
  EXPECT_EQ(d.Find("Run query 2"), nullptr);
  EXPECT_NE(d.Find("Running query 2…"), nullptr) << texts();

  // An error: the reason and the chart block's own text, nothing else.
  p = {};
  p.Err = "the reply has no query 4";
  p.Spec = R"({"from": 4})";
  d.Run();
  EXPECT_NE(d.Find("Can't draw this chart: the reply has no query 4"), nullptr) << texts();
  EXPECT_EQ(d.Find("Show data"), nullptr);
  EXPECT_EQ(d.Find("Chart", Role::Image), nullptr);

  // The chart: legend with two series, the footer's buttons.
  p = Revenue();
  p.Current = 2;
  d.Run();
  EXPECT_NE(d.Find("Revenue", Role::Image), nullptr) << texts();
  EXPECT_NE(d.Find("Cost"), nullptr);  // the legend
  EXPECT_NE(d.Find("Mar is the current period, so it is drawn open: it is still counting."), nullptr) << texts();
  d.Tap("Show data");
  EXPECT_TRUE(res.Data);
  d.Tap("Open in query tab");
  EXPECT_TRUE(res.Tab);

  // Hovering picks the nearest category; the read-out and the description
  // follow; leaving clears it.
  const auto* plot = d.Find("Revenue", Role::Image);
  ASSERT_NE(plot, nullptr);
  platform::Rect r = plot->Bounds;
  d.Run({platform::Event::Move(r.Right() - 30, r.Y + 60)});
  d.Run();
  EXPECT_EQ(st.Selected, 2);
  EXPECT_EQ(d.Find("Revenue", Role::Image)->Description, "Mar, Revenue: 1,234.5, Cost: 800");
  EXPECT_NE(d.Find("1,234.5"), nullptr) << texts();
  d.Run({platform::Event::Move(r.X + 1, r.Bottom() + 200)});
  d.Run();
  EXPECT_EQ(st.Selected, -1);

  // One series: no legend entry of its own.
  p.Series = {{"Only", {1, 2, 3}}};
  d.Run();
  EXPECT_EQ(d.Find("Only"), nullptr);
  // A selection past the labels is dropped.
  st.Selected = 7;
  d.Run();
  EXPECT_EQ(st.Selected, -1);
}

TEST(AIArtifactCard, ModesAndButtons) {
  struct Case {
    AIArtifactMode mode;
    bool source, open;
  };
  const Case cases[] = {{AIArtifactMode::Preview, true, true},
                        {AIArtifactMode::NotRun, true, false},
                        {AIArtifactMode::Off, false, false},
                        {AIArtifactMode::Failed, true, false}};
  for (const auto& c : cases) {
    AIArtifactButtons b = artifactButtons(c.mode);
    EXPECT_EQ(b.Source, c.source) << int(c.mode);
    EXPECT_EQ(b.Open, c.open) << int(c.mode);
  }

  AIArtifactCardProps p{.Title = "Sales", .Sub = "Artifact · D3 and Plot · draws from result 1", .Source = "<p>hi</p>",
                        .Query = 1};
  ASSERT_TRUE(theme::RegisterFonts());  // the settings link is as wide as its text
  AIArtifactCardResult res;
  bool previewed = false;
  Driver d;
  d.build = [&](platform::Frame& f) {
    platform::Element root = f.Column();
    res = AIArtifactCard(f, root, p);
    return root;
  };
  p.Preview = [&](platform::Element&) { previewed = true; };
  d.Run();
  EXPECT_TRUE(previewed);
  d.Tap("Open in tab");
  EXPECT_TRUE(res.Open);
  d.Tap("View source");
  EXPECT_TRUE(res.Source);

  p.Mode = AIArtifactMode::Off;
  d.Run();
  EXPECT_EQ(d.Find("View source"), nullptr);
  EXPECT_EQ(d.Find("Open in tab"), nullptr);
  d.Tap("Turn artifacts on in Settings");
  EXPECT_TRUE(res.Settings);

  p.Mode = AIArtifactMode::NotRun;
  p.CanRun = false;
  d.Run();
  ASSERT_NE(d.Find("Run query 1"), nullptr);
  d.Tap("Run query 1");
  EXPECT_FALSE(res.Run);
  p.CanRun = true;
  d.Run();
  d.Tap("Run query 1");
  EXPECT_TRUE(res.Run);
  p.Running = true;
  d.Run();
  EXPECT_EQ(d.Find("Run query 1"), nullptr);

  p.Mode = AIArtifactMode::Failed;
  p.Err = "Can't draw this artifact: the artifact names no query: its fence needs from=N";
  d.Run();
  EXPECT_NE(d.Find(p.Err), nullptr);
  EXPECT_NE(d.Find("View source"), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::panes
