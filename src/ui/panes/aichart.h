#pragma once
// The assistant's native chart: a card that draws a reply's chart block
// from the categories and series the application made of a query's
// result (bars grouped side by side, lines, areas or points), with a
// legend, a read-out of the category under the pointer, a note for a
// period still running, and "Show data" / "Open in query tab". Before the
// query has run the card offers to run it; when the data cannot be drawn
// it says why above the block's text. The geometry (nice value ticks, the
// band layout of the categories, the grouped bars) is in plain functions
// below so that it is tested without a window.

#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::panes {

struct AIChartSeries {
  std::string Name;      // may be empty
  std::vector<double> Y;  // one per label; NaN where there is no value
};

struct AIChartProps {
  std::string Title;  // "Chart" when empty
  std::string Sub;    // beside the title; empty for none
  std::string Mark;   // "bar", "line", "area" or "point"
  std::vector<std::string> Labels;
  std::vector<AIChartSeries> Series;
  int Current = -1;  // the category of a period still running, drawn open
  std::string Err;   // why the chart cannot be drawn
  std::string Spec;  // the block's text, shown under Err
  int NotRun = 0;    // the query to run before the chart can draw
  bool CanRun = false;
  bool Running = false;
};

// The caller keeps one per chart block.
struct AIChartState {
  int Selected = -1;      // the category under the pointer or the keyboard; -1 none
  bool pointing = false;  // the pointer chose Selected (leaving the plot clears it)
};

struct AIChartResult {
  bool Run = false;   // the run prompt's button
  bool Data = false;  // "Show data"
  bool Tab = false;   // "Open in query tab"
};

// Adds the card to `into`.
AIChartResult AIChart(platform::Frame& f, platform::Element& into, AIChartState& st, const AIChartProps& p);

// Value-axis labels: 1.2k, -1.5k, 2.5M, 3B, 12, 0.25.
std::string compactNumber(double x);
// Read-out numbers: thousands separated by ",", at most two decimals cut.
std::string fullNumber(double x);

// ---- geometry ----

// A linear scale widened outward to whole steps of 1, 2 or 5 times a power
// of ten, with its ticks from Lo to Hi.
struct NiceScale {
  double Lo = 0, Hi = 1, Step = 0;
  std::vector<double> Ticks;
  // Where v sits, as a fraction of the range from Lo.
  double At(double v) const { return Hi == Lo ? 0 : (v - Lo) / (Hi - Lo); }
};
// The value range of the series (always holding 0; [0, 1] without values).
std::pair<double, double> chartRange(const std::vector<AIChartSeries>& series);
NiceScale niceScale(double lo, double hi, int count = 4);

// Category j of n in the band scale: its start and end as fractions of the
// plot's width, and its centre.
struct ChartBand {
  double X0 = 0, X1 = 0;
  double Mid() const { return (X0 + X1) / 2; }
};
ChartBand chartBand(int n, int j);
// The categories that carry a tick label: all up to 6, then every k-th.
std::vector<int> chartLabelTicks(int n);
// Series i of s within a band: the bar's start and end fractions.
ChartBand chartBar(const ChartBand& band, int s, int i);
// The index of the category whose centre is nearest to the fraction x of
// the width, -1 without categories.
int chartNearest(int n, double x);
// The accessible text of category j: "Mar, Revenue: 1,234.5, Cost: 800".
std::string chartDescription(const AIChartProps& p, int j);
// A monotone cubic through the points (x increasing), as a polyline of
// `steps` segments between neighbours.
std::vector<platform::Vec2> monotoneCurve(const std::vector<platform::Vec2>& pts, int steps = 8);

}  // namespace bexlune::ui::panes
