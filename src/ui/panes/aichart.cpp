/*
 * Draws the chart card of an assistant reply, with the scales, bands, curves and texts it needs.
 * AIChart builds the card and stops early at an error or a query that has not run; otherwise plot
 * gathers scale, labels and series into a model that its paint callback keeps. Horizontal
 * positions are fractions of the plot's width until paintPlot turns them into pixels. Pointer
 * picking and painting must go through the same plotArea and chartBand, or the highlighted
 * category would not be the one under the pointer. The selection lives in the caller's
 * AIChartState and so lasts from frame to frame.
 */
#include "ui/panes/aichart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <imgui.h>

#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/panes/aipage.h"
#include "ui/platform/paint.h"
#include "ui/platform/text.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Color;
using platform::Element;
using platform::FontStyle;
using platform::Frame;
using platform::Painter;
using platform::Rect;
using platform::Vec2;

// ---- numbers ----

namespace {

// The fewest digits that read back to x, in fixed notation.
std::string shortest(double x) {
  // Fixed notation can get long: 1e308 takes 309 digits and 5e-324 takes 324 decimal places. 400
  // bytes hold either one with its sign and point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", x);
  return std::string(buf, end);
}

std::string oneDecimal(double v, std::string_view unit) {
  std::string s = fmt::format("{:.1f}", v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  if (s == "-0") s = "0";
  return s + std::string(unit);
}

}  // namespace

std::string compactNumber(double x) {
  double m = std::fabs(x);
  // The unit follows the size without the sign, so -1500 becomes "-1.5k" and 2000000 becomes "2M".
  // Values below a thousand skip the rounding and keep all their digits, which small tick steps
  // such as 0.25 need.
  if (m >= 1e9) return oneDecimal(x / 1e9, "B");
  if (m >= 1e6) return oneDecimal(x / 1e6, "M");
  if (m >= 1e3) return oneDecimal(x / 1e3, "k");
  return shortest(x);
}

std::string fullNumber(double x) {
  std::string s = shortest(x);
  bool neg = s.starts_with('-');
  if (neg) s.erase(0, 1);
  size_t dot = s.find('.');
  // Without a point, dot is npos and the first substr takes the whole text. The number is handled
  // as text from here on, so grouping cannot alter its digits.
  std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  std::string out;
  for (size_t i = 0; i < whole.size(); i++) {
    // A comma goes in wherever a multiple of three digits is still to come: in 1234567 that is
    // before the 2 (six left) and before the 5 (three left), giving 1,234,567.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (!frac.empty()) out += "." + frac.substr(0, 2);
  return neg ? "-" + out : out;
}

// ---- geometry ----

std::pair<double, double> chartRange(const std::vector<AIChartSeries>& series) {
  // Both ends start at 0, so the range contains zero whatever the data: 5 to 9 gives 0 to 9, and
  // -3 to -1 gives -3 to 0. Bars and areas grow from the zero line and need it on the scale.
  double lo = 0, hi = 0;
  for (const auto& s : series)
    for (double v : s.Y) {
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  // The ends are equal only when there are no values or all are zero; 0 to 1 then keeps the scale
  // from having no height.
  if (lo == hi) hi = lo + 1;
  return {lo, hi};
}

namespace {

// The tick step rule of D3's linear scale: first and last tick index and
// the increment (negative: its inverse, for steps below 1).
struct TickSpec {
  // I1 and I2 are whole numbers held as doubles. Tick i is i * Inc for a positive Inc and i / -Inc
  // for a negative one, so a step of 0.2 is stored as -5 and its ticks are divisions by a whole
  // number.
  double I1 = 0, I2 = 0, Inc = 0;
};

TickSpec tickSpec(double start, double stop, double count) {
  // The thresholds, about 7.07, 3.16 and 1.41, are the geometric means of neighbouring factors 5
  // and 10, 2 and 5, 1 and 2, so a raw step goes to the factor nearest by ratio. For 0 to 9 with
  // count 4 the raw step is 2.25, which gives factor 2.
  const double e10 = std::sqrt(50.0), e5 = std::sqrt(10.0), e2 = std::sqrt(2.0);
  double step = (stop - start) / std::max(0.0, count);
  double power = std::floor(std::log10(step));
  double error = step / std::pow(10.0, power);
  double factor = error >= e10 ? 10 : error >= e5 ? 5 : error >= e2 ? 2 : 1;
  TickSpec t;
  if (power < 0) {
    t.Inc = std::pow(10.0, -power) / factor;
    t.I1 = std::round(start * t.Inc);
    t.I2 = std::round(stop * t.Inc);
    // Rounding may put the outer ticks just outside the range, so they are moved in by one. With 0
    // to 0.9 and Inc 5, 4.5 rounds to 5, which stands for 1.0, and drops back to 4, which is 0.8.
    if (t.I1 / t.Inc < start) ++t.I1;
    if (t.I2 / t.Inc > stop) --t.I2;
    t.Inc = -t.Inc;
  } else {
    t.Inc = std::pow(10.0, power) * factor;
    t.I1 = std::round(start / t.Inc);
    t.I2 = std::round(stop / t.Inc);
    if (t.I1 * t.Inc < start) ++t.I1;
    if (t.I2 * t.Inc > stop) --t.I2;
  }
  // No tick fell inside the range. Doubling a count below 2 makes the step finer, and the
  // recursion ends once the count reaches 2.
  if (t.I2 < t.I1 && 0.5 <= count && count < 2) return tickSpec(start, stop, count * 2);
  return t;
}

}  // namespace

NiceScale niceScale(double lo, double hi, int count) {
  NiceScale s;
  // Written as a negation so that a NaN bound is caught here too. An empty, reversed or infinite
  // range gets a single tick and never reaches the logarithm in tickSpec.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) {
    s.Lo = lo;
    s.Hi = hi;
    s.Ticks = {lo};
    return s;
  }
  double start = lo, stop = hi, prestep = 0;
  // Widening the ends can change the best step, so this repeats until the step stays the same, ten
  // times at most. For 0 to 9 the step 2 moves the end to 10; the next round finds 2 again and
  // stops, leaving ticks 0, 2, 4, 6, 8 and 10.
  for (int iter = 0; iter < 10; iter++) {
    double step = tickSpec(start, stop, count).Inc;
    if (step == prestep) break;
    if (step > 0) {
      start = std::floor(start / step) * step;
      stop = std::ceil(stop / step) * step;
    } else if (step < 0) {
      // A negative step flips the sign of the product, so ceil widens downwards here and floor
      // widens upwards: 0.9 * -5 = -4.5 goes to -5, and -5 / -5 is 1.
      start = std::ceil(start * step) / step;
      stop = std::floor(stop * step) / step;
    } else {
      break;
    }
    prestep = step;
  }
  s.Lo = start;
  s.Hi = stop;
  TickSpec t = tickSpec(start, stop, count);
  s.Step = t.Inc < 0 ? -1 / t.Inc : t.Inc;
  // Each tick is computed from its index rather than by adding steps, so errors do not pile up and
  // the zero tick is exactly 0, which paintPlot compares against to draw the stronger line.
  for (double i = t.I1; i <= t.I2; i++) s.Ticks.push_back(t.Inc < 0 ? i / -t.Inc : i * t.Inc);
  return s;
}

ChartBand chartBand(int n, int j) {
  const double inner = 0.3;
  // With fewer than eight categories the outer padding grows, so a few bars stay slim and centred.
  // One category gets padding 2.45 and step 1/5.6, and its band runs from 0.4375 to 0.5625; from
  // eight on the padding stays at 0.15.
  double outer = n < 8 ? 0.35 * (8 - n) : 0.15;
  double step = 1 / std::max(1.0, n - inner + 2 * outer);
  double start = (1 - step * (n - inner)) * 0.5;
  double x0 = start + j * step;
  return {x0, x0 + (1 - inner) * step};
}

std::vector<int> chartLabelTicks(int n) {
  std::vector<int> out;
  // This is n / 6 rounded up, so there are never more than six labels: 12 categories label every
  // second one, 13 every third. Up to six categories are all labelled.
  int k = n >= 7 ? (n + 5) / 6 : 1;
  for (int j = 0; j < n; j += k) out.push_back(j);
  return out;
}

ChartBand chartBar(const ChartBand& band, int s, int i) {
  s = std::max(1, s);
  double l = (band.X1 - band.X0) / s;
  ChartBand b{band.X0 + i * l, band.X0 + (i + 1) * l};
  // The gap between bars side by side is a tenth of a bar, but no more than 0.004 of the plot's
  // width, so wide bars do not drift apart.
  if (s >= 2) b.X1 -= std::min(0.1 * l, 0.004);
  return b;
}

int chartNearest(int n, double x) {
  int best = -1;
  double dist = 0;
  for (int j = 0; j < n; j++) {
    double d = std::fabs(chartBand(n, j).Mid() - x);
    // The strict comparison gives a tie to the earlier category. A position outside the plot still
    // finds the first or last one, and -1 comes back only when there are no categories.
    if (best < 0 || d < dist) {
      best = j;
      dist = d;
    }
  }
  return best;
}

std::string chartDescription(const AIChartProps& p, int j) {
  if (j < 0 || j >= int(p.Labels.size())) return "";
  std::string out = p.Labels[size_t(j)];
  bool first = true;
  for (const auto& s : p.Series) {
    // A series may be shorter than the labels or have a gap here; it is left out rather than read
    // as zero. The result looks like "May, Sales: 1,200; Costs: 900".
    if (size_t(j) >= s.Y.size() || std::isnan(s.Y[size_t(j)])) continue;
    out += first ? ", " : ", ";
    first = false;
    out += (s.Name.empty() ? (p.Title.empty() ? "Chart" : p.Title) : s.Name) + ": " + fullNumber(s.Y[size_t(j)]);
  }
  return out;
}

std::vector<Vec2> monotoneCurve(const std::vector<Vec2>& pts, int steps) {
  size_t n = pts.size();
  // One or two points come back untouched: two make a straight line, and a single point stays
  // single, which paintPlot relies on to draw a dot instead.
  if (n < 3) return pts;
  auto sign = [](double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; };
  std::vector<double> t(n);
  for (size_t i = 1; i + 1 < n; i++) {
    double h0 = pts[i].X - pts[i - 1].X, h1 = pts[i + 1].X - pts[i].X;
    double s0 = h0 != 0 ? (pts[i].Y - pts[i - 1].Y) / h0 : 0;
    double s1 = h1 != 0 ? (pts[i + 1].Y - pts[i].Y) / h1 : 0;
    double p = h0 + h1 != 0 ? (s0 * h1 + s1 * h0) / (h0 + h1) : 0;
    // Slopes of opposite sign cancel to 0, so the curve is flat at a peak and does not overshoot
    // the data. Otherwise the tangent is twice the smallest term: for (0,0), (1,1), (2,4) the
    // slopes are 1 and 3, p is 2, and the middle tangent is 2 * min(1, 3, 1) = 2.
    t[i] = (sign(s0) + sign(s1)) * std::min({std::fabs(s0), std::fabs(s1), 0.5 * std::fabs(p)});
  }
  auto ends = [](Vec2 a, Vec2 b, double tt) {
    double h = b.X - a.X;
    return h != 0 ? (3 * (b.Y - a.Y) / h - tt) / 2 : tt;
  };
  t[0] = ends(pts[0], pts[1], t[1]);
  t[n - 1] = ends(pts[n - 2], pts[n - 1], t[n - 2]);
  std::vector<Vec2> out{pts[0]};
  for (size_t i = 0; i + 1 < n; i++) {
    Vec2 a = pts[i], b = pts[i + 1];
    // Control points a third of the way along make x advance evenly with u, so the curve never
    // doubles back.
    double dx = (b.X - a.X) / 3;
    Vec2 c1{float(a.X + dx), float(a.Y + dx * t[i])}, c2{float(b.X - dx), float(b.Y - dx * t[i + 1])};
    for (int k = 1; k <= steps; k++) {
      float u = float(k) / float(steps), v = 1 - u;
      out.push_back({v * v * v * a.X + 3 * v * v * u * c1.X + 3 * v * u * u * c2.X + u * u * u * b.X,
                     v * v * v * a.Y + 3 * v * v * u * c1.Y + 3 * v * u * u * c2.Y + u * u * u * b.Y});
    }
  }
  return out;
}

// ---- the view ----

namespace {

// Legend, plot and read-out all take their colours from here and so agree. There are five, and a
// sixth series repeats the first.
Color seriesColor(const theme::Tokens& tk, size_t i) { return tk.Charts()[i % 5]; }

Element dot(Frame& f, Color c, float border = 0, Color ring = {}) {
  Element d = f.Row().Size(8, 8).Radius(4).Background(c);
  if (border > 0) d.Border(border, ring);
  return d;
}

// What the plot paints, worked out once a frame.
struct PlotModel {
  NiceScale y;
  // Matches y.Ticks index by index; paintPlot looks up a label with its tick's index.
  std::vector<std::string> yLabels;
  std::vector<int> xTicks;
  std::vector<std::string> labels;
  std::vector<AIChartSeries> series;
  std::string mark;
  int current = -1, selected = -1;
};

constexpr float kAxisGap = 6;

FontStyle tickFont() {
  FontStyle s = aiFont(10.5f);
  s.Features = "tnum";
  return s;
}

// The plot area inside the plot element's rectangle: the value labels on
// the left and the category labels below take what they need.
Rect plotArea(const PlotModel& m, Rect r) {
  FontStyle tf = tickFont();
  float left = 0;
  // The widest value label sets the left edge, so the plot's width changes with the data. That is
  // why pointer picking has to call this function with the same model instead of assuming a fixed
  // margin.
  for (const auto& l : m.yLabels) left = std::max(left, platform::MeasureWidth(tf, l));
  float bottom = 14;
  float x = r.X + left + kAxisGap, y = r.Y + 6;  // room for the top tick's label
  return {x, y, std::max(1.0f, r.Right() - x), std::max(1.0f, r.Bottom() - bottom - kAxisGap - y)};
}

void paintPlot(const PlotModel& m, const theme::Tokens& tk, Painter& p, Rect r) {
  Rect a = plotArea(m, r);
  FontStyle tf = tickFont();
  auto yAt = [&](double v) { return float(a.Bottom() - m.y.At(v) * a.H); };
  auto xAt = [&](double frac) { return float(a.X + frac * a.W); };
  int n = int(m.labels.size());
  // The grid and the value labels.
  for (size_t i = 0; i < m.y.Ticks.size(); i++) {
    double v = m.y.Ticks[i];
    // Rounding and adding half a pixel centres the one-pixel line on a pixel row, so it is not
    // smeared over two.
    float y = std::round(yAt(v)) + 0.5f;
    p.Line({a.X, y}, {a.Right(), y}, v == 0 ? tk.LineStrong : tk.Line, 1);
    const std::string& l = m.yLabels[i];
    float w = platform::MeasureWidth(tf, l);
    p.Text({a.X - kAxisGap - w, y - 7}, l, tf, tk.Muted);
  }
  // The category labels, centred under their ticks and kept inside the
  // element; a label that would touch the one before it is left out.
  float lastRight = -1e9f;
  for (int j : m.xTicks) {
    const std::string& l = m.labels[size_t(j)];
    float w = platform::MeasureWidth(tf, l);
    // The upper bound is raised to at least r.X because std::clamp requires ordered bounds, which
    // a label wider than the element would break.
    float x = std::clamp(xAt(chartBand(n, j).Mid()) - w / 2, r.X, std::max(r.X, r.Right() - w));
    if (x < lastRight + 8) continue;
    lastRight = x + w;
    p.Text({x, a.Bottom() + kAxisGap}, l, tf, tk.Muted);
  }
  float zero = yAt(0);
  size_t s = m.series.size();
  if (m.mark == "line" || m.mark == "area") {
    for (size_t i = 0; i < s; i++) {
      Color c = seriesColor(tk, i);
      // Runs of values between NaN gaps.
      std::vector<std::vector<Vec2>> runs(1);
      for (int j = 0; j < n; j++) {
        double v = j < int(m.series[i].Y.size()) ? m.series[i].Y[size_t(j)] : NAN;
        if (std::isnan(v)) {
          // A new run starts only after one with points, so several gaps in a row make one break:
          // 1, NaN, NaN, 4 gives two runs. A gap at the end leaves an empty run, skipped below.
          if (!runs.back().empty()) runs.emplace_back();
          continue;
        }
        runs.back().push_back({xAt(chartBand(n, j).Mid()), yAt(v)});
      }
      for (const auto& run : runs) {
        if (run.empty()) continue;
        std::vector<Vec2> curve = monotoneCurve(run);
        if (m.mark == "area") {
          Color fill = platform::WithAlpha(c, 0.22f);
          // The strips meet edge to edge: without antialiasing no seam shows.
          ImDrawList* dl = p.DrawList();
          // The flags belong to the whole draw list, so they are saved here and put back after the
          // strips; otherwise later shapes would lose their smooth edges.
          ImDrawListFlags flags = dl->Flags;
          dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
          for (size_t k = 0; k + 1 < curve.size(); k++) {
            Vec2 q[4] = {{curve[k].X, zero}, curve[k], curve[k + 1], {curve[k + 1].X, zero}};
            // Each strip is convex when it does not cross the zero line.
            if ((curve[k].Y - zero) * (curve[k + 1].Y - zero) >= 0) {
              p.FillConvex(q, fill);
            } else {
              // The ends lie strictly on opposite sides here, so the divisor is not zero. From 10
              // above the line to 30 below it, t is 10 / 40 = 0.25, and the strip splits into two
              // triangles there.
              float t = (zero - curve[k].Y) / (curve[k + 1].Y - curve[k].Y);
              Vec2 mid{curve[k].X + t * (curve[k + 1].X - curve[k].X), zero};
              Vec2 l[3] = {{curve[k].X, zero}, curve[k], mid}, rr[3] = {mid, curve[k + 1], {curve[k + 1].X, zero}};
              p.FillConvex(l, fill);
              p.FillConvex(rr, fill);
            }
          }
          dl->Flags = flags;
        }
        if (curve.size() == 1) {
          p.Circle(curve[0], 1.5f, c);
        } else {
          p.RoundPolyline(curve, c, 2);
        }
      }
    }
  } else if (m.mark == "bar") {
    for (int j = 0; j < n; j++) {
      ChartBand band = chartBand(n, j);
      for (size_t i = 0; i < s; i++) {
        double v = j < int(m.series[i].Y.size()) ? m.series[i].Y[size_t(j)] : NAN;
        if (std::isnan(v)) continue;
        ChartBand b = chartBar(band, int(s), int(i));
        float x0 = xAt(b.X0), x1 = xAt(b.X1), yv = yAt(v);
        Rect bar{x0, std::min(yv, zero), std::max(1.0f, x1 - x0), std::fabs(yv - zero)};
        Color c = seriesColor(tk, i);
        float rad = std::min({3.0f, bar.W / 2, bar.H});
        // The end away from the zero line is rounded, the base square.
        if (j == m.current) {
          p.StrokeRect(bar, c, rad, 1.5f);
        } else if (bar.H > 0) {
          p.FillRect(bar, c, rad);
          // A square rectangle over the half next to the zero line hides the rounding there: the
          // lower half for positive values, the upper half for negative ones.
          Rect base = v >= 0 ? Rect{bar.X, bar.Y + bar.H / 2, bar.W, bar.H / 2} : Rect{bar.X, bar.Y, bar.W, bar.H / 2};
          p.FillRect(base, c);
        }
        if (j == m.selected) p.StrokeRect({bar.X - 1.5f, bar.Y - 1.5f, bar.W + 3, bar.H + 3}, tk.Hide, rad + 1.5f, 1.5f);
      }
    }
  } else if (m.mark == "point") {
    for (int j = 0; j < n; j++)
      for (size_t i = 0; i < s; i++) {
        double v = j < int(m.series[i].Y.size()) ? m.series[i].Y[size_t(j)] : NAN;
        if (std::isnan(v)) continue;
        Vec2 c{xAt(chartBand(n, j).Mid()), yAt(v)};
        p.Circle(c, 4, seriesColor(tk, i));
        p.Circle(c, 4, tk.Milk, 1.5f);
      }
  }
  // The selection's rule and dots.
  if (m.selected >= 0 && m.selected < n && m.mark != "bar") {
    float x = std::round(xAt(chartBand(n, m.selected).Mid())) + 0.5f;
    p.Line({x, a.Y}, {x, a.Bottom()}, tk.Muted, 1);
    for (size_t i = 0; i < s; i++) {
      double v = m.selected < int(m.series[i].Y.size()) ? m.series[i].Y[size_t(m.selected)] : NAN;
      if (std::isnan(v)) continue;
      Vec2 c{x, yAt(v)};
      p.Circle(c, 4, seriesColor(tk, i));
      p.Circle(c, 4, tk.Milk, 2);
    }
  }
}

void legend(Frame& f, Element& into, const theme::Tokens& tk, const std::vector<AIChartSeries>& series) {
  // A wrapping row: entries go on the next line when the card's width (as
  // last laid out) is spent.
  Element box = f.Column().Key("legend").Gap(4).Padding(12, 6, 12, 0).FontSize(11.5f).WatchSize();
  // In the first frame there is no earlier size, so the room is unlimited and everything goes on
  // one row; wrapping starts in the next. The 24 is the box's own side padding.
  float room = box.LastRect().W > 0 ? box.LastRect().W - 24 : 1e9f;
  FontStyle font = aiFont(11.5f);
  Element row = f.Row().Gap(12);
  float used = 0;
  for (size_t i = 0; i < series.size(); i++) {
    float w = 8 + 5 + std::ceil(platform::MeasureWidth(font, series[i].Name));
    // Requiring used > 0 lets an entry wider than the card stand alone in its row instead of
    // leaving an empty row before it.
    if (used > 0 && used + 12 + w > room) {
      box.Add(row);
      row = f.Row().Gap(12);
      used = 0;
    }
    used += (used > 0 ? 12 : 0) + w;
    row.Add(f.Row()
                .Key(std::to_string(i))
                .Gap(5)
                .AlignItems(Align::Center)
                .MinWidth(0)
                .Add({dot(f, seriesColor(tk, i)), f.Text(series[i].Name).Ellipsis()}));
  }
  box.Add(row);
  into.Add(box);
}

void plot(Frame& f, Element& into, const theme::Tokens& tk, AIChartState& st, const AIChartProps& p) {
  int n = int(p.Labels.size());
  // The selection outlives the frame, so after the data shrinks it could point past the last
  // label, and the read-out below indexes with it.
  if (st.Selected >= n) st.Selected = -1;
  auto [lo, hi] = chartRange(p.Series);
  auto m = std::make_shared<PlotModel>();
  m->y = niceScale(lo, hi, 4);
  for (double v : m->y.Ticks) m->yLabels.push_back(compactNumber(v));
  m->xTicks = chartLabelTicks(n);
  m->labels = p.Labels;
  m->series = p.Series;
  m->mark = p.Mark;
  m->current = p.Current;

  Element area = f.Row().Key("plot").Height(150).Padding(12, 4, 12, 0).Focusable();
  // The pointer picks the nearest category; leaving the plot clears it.
  if (area.Hovered()) {
    Rect r = area.LastRect();
    // Has to equal the rectangle the paint callback works out below, and both mirror the padding
    // of the plot element; changing one alone would shift the picked category away from the
    // pointer.
    Rect inner{r.X + 12, r.Y + 4, r.W - 24, r.H - 4};
    Rect a = plotArea(*m, inner);
    Vec2 ptr = area.PointerIn();
    int j = chartNearest(n, (ptr.X + r.X - a.X) / std::max(1.0f, a.W));
    if (j != st.Selected) f.Redraw();
    st.Selected = j;
    st.pointing = true;
  } else if (st.pointing) {
    // The flag records that the pointer made the selection, so leaving the plot clears it once,
    // while a selection made with the arrow keys stays when the pointer is elsewhere.
    st.pointing = false;
    st.Selected = -1;
  }
  // With nothing selected, Right starts at the first category and Left at the last; at either end
  // the selection stops rather than wrapping round.
  if (n > 0 && area.KeyPressed(platform::Key::Right)) st.Selected = st.Selected < 0 ? 0 : std::min(n - 1, st.Selected + 1);
  if (n > 0 && area.KeyPressed(platform::Key::Left)) st.Selected = st.Selected < 0 ? n - 1 : std::max(0, st.Selected - 1);
  if (area.KeyPressed(platform::Key::Escape)) st.Selected = -1;
  m->selected = st.Selected;

  // The read-out of the selected category.
  Element read = f.Row().Key("readout").Height(18).Padding(12, 4, 12, 0).Gap(10).AlignItems(Align::Center).FontSize(11.5f);
  if (st.Selected >= 0) {
    read.Add(f.Text(p.Labels[size_t(st.Selected)]).TextColor(tk.Muted).Ellipsis());
    for (size_t i = 0; i < p.Series.size(); i++) {
      const auto& y = p.Series[i].Y;
      if (size_t(st.Selected) >= y.size() || std::isnan(y[size_t(st.Selected)])) continue;
      Element item = f.Row().Key(std::to_string(i)).Gap(4).AlignItems(Align::Center);
      if (p.Series.size() > 1) item.Add(dot(f, seriesColor(tk, i)));
      item.Add(f.Text(fullNumber(y[size_t(st.Selected)]), kit::MonoFont(11.5f, 600)));
      read.Add(item);
    }
  }
  into.Add(read);

  std::string title = p.Title.empty() ? "Chart" : p.Title;
  area.SetRole(platform::Role::Image).Label(title);
  if (st.Selected >= 0) area.Description(chartDescription(p, st.Selected));
  const theme::Tokens* tkp = &tk;
  // The callback holds the model by shared pointer, which keeps it alive after this function
  // returns. The tokens are held by plain pointer and must still exist when the plot is painted.
  area.Paint([m, tkp](Painter& pt, Rect r) {
    Rect inner{r.X + 12, r.Y + 4, r.W - 24, r.H - 4};
    paintPlot(*m, *tkp, pt, inner);
  });
  into.Add(area);
}

}  // namespace

AIChartResult AIChart(Frame& f, Element& into, AIChartState& st, const AIChartProps& p) {
  const auto& tk = theme::Of(f);
  AIChartResult res;
  Element card =
      f.Column().Key("chart-card").Radius(8).Border(1, tk.Line).Background(tk.Milk).TextColor(tk.Hide).Clip().Shrink(0);
  // Joins its parent before it is filled, so the early returns below still leave a card with
  // whatever was added up to then.
  into.Add(card);

  Element head = f.Row().Key("head").Padding(12, 10, 12, 0).Gap(6).AlignItems(Align::End);
  head.Add(f.Text(p.Title.empty() ? "Chart" : p.Title, aiFont(13, 600)).Ellipsis().Grow(1).Shrink(1).MinWidth(0));
  if (!p.Sub.empty()) head.Add(f.Text(p.Sub, aiFont(11.5f)).TextColor(tk.Muted).Ellipsis().Shrink(0));
  card.Add(head);

  // Checked before NotRun, so an error wins over the prompt to run. The answer goes back with no
  // button set, and the chart's source is shown as selectable text.
  if (!p.Err.empty()) {
    Element err = f.Column().Key("error").Padding(12, 8, 12, 12).Gap(6);
    err.Add(f.Text("Can't draw this chart: " + p.Err, aiFont(12)).TextColor(tk.Muted).Wrap());
    err.Add(f.Column()
                .Padding(10, 8, 10, 8)
                .Radius(5)
                .Background(tk.Chrome)
                .Add(f.Text(p.Spec, kit::MonoFont(11.5f)).Wrap().Selectable()));
    card.Add(err);
    return res;
  }

  if (p.NotRun > 0) {
    Element box = f.Column()
                      .Key("notrun")
                      .Padding(0)
                      .Height(120)
                      .Radius(5)
                      .Border(1, tk.LineStrong)
                      .AlignItems(Align::Center)
                      .JustifyContent(platform::Justify::Center)
                      .Gap(8);
    std::string q = std::to_string(p.NotRun);
    if (p.Running) {
      box.Add(f.Text("Running query " + q + "…", aiFont(12.5f)).TextColor(tk.Muted));
    } else {
      box.Add(f.Text("Run query " + q + " to draw this chart.", aiFont(12.5f)).TextColor(tk.Muted));
      Element run = kit::Button(f, "Run query " + q, {.Small = true, .Icon = "play", .Disabled = !p.CanRun}).Key("run");
      if (run.Clicked() && p.CanRun) res.Run = true;
      box.Add(run);
    }
    // Margins: 10 above, 12 at the sides and below.
    card.Add(f.Column().Padding(12, 10, 12, 12).Add(box));
    return res;
  }

  // A single series gets no legend; without a name it goes by the chart's title in the
  // description.
  if (p.Series.size() >= 2) legend(f, card, tk, p.Series);
  plot(f, card, tk, st, p);
  if (p.Current >= 0 && p.Current < int(p.Labels.size())) {
    card.Add(f.Text(p.Labels[size_t(p.Current)] + " is the current period, so it is drawn open: it is still counting.",
                    aiFont(11.5f))
                 .Key("current")
                 .TextColor(tk.Muted)
                 .Wrap()
                 .Padding(12, 6, 12, 0));
  }
  Element foot = f.Row()
                     .Key("foot")
                     .Padding(8)
                     .Gap(6)
                     .AlignItems(Align::Center)
                     .Background(tk.Chrome);
  foot.Add(f.Text("Native chart", aiFont(11, 600)).TextColor(tk.Muted).Grow(1));
  Element data = kit::Button(f, "Show data", {.Small = true}).Key("data");
  Element tab = kit::Button(f, "Open in query tab", {.Small = true}).Key("tab");
  res.Data = data.Clicked();
  res.Tab = tab.Clicked();
  foot.Add({data, tab});
  // The footer's top rule and its margin.
  card.Add(f.Row().Height(8));
  card.Add(f.Row().Height(1).Background(tk.Line));
  card.Add(foot);
  return res;
}

}  // namespace bexlune::ui::panes
