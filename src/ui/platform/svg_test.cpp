/*
 * Checks path data turned into points, and how a frame uses the result. The parsing tests compare
 * exact points for straight lines, and for curves compare the flattened points with shapes whose
 * equations are known. The last two tests lay out an icon and read a looping phase from a Frame,
 * with a fixed clock for the phase so that the times are exact.
 */
#include "ui/platform/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/platform/frame.h"

namespace bexlune::ui::platform {
namespace {

TEST(SvgTest, ParsesLinesAndCommandForms) {
  struct Case {
    const char* data;
    std::vector<std::vector<PathPoint>> parts;
    std::vector<bool> closed;
  };
  // A closed part does not repeat its first point. Further pairs after m are relative lines: 1,1
  // then 2 0 and 0 2 give 3,1 and 3,3. In 10-5.5.5 the sign and the second dot each start a new
  // number. After z the pen is back at the part's start, so l0 2 opens a new part at 0,0.
  const Case cases[] = {
      {"M2 3h12v10H2z", {{{2, 3}, {14, 3}, {14, 13}, {2, 13}}}, {true}},
      {"m1 1 2 0 0 2", {{{1, 1}, {3, 1}, {3, 3}}}, {false}},
      {"M0 0L10-5.5.5 1", {{{0, 0}, {10, -5.5f}, {0.5f, 1}}}, {false}},
      {"M1,1 l 1e1,0 M4 4 V8", {{{1, 1}, {11, 1}}, {{4, 4}, {4, 8}}}, {false, false}},
      {"M0 0h4z l0 2", {{{0, 0}, {4, 0}}, {{0, 0}, {0, 2}}}, {true, false}},
  };
  for (const Case& c : cases) {
    auto p = ParsePath(c.data);
    ASSERT_TRUE(p) << c.data << ": " << p.error().Message();
    ASSERT_EQ(p->Parts.size(), c.parts.size()) << c.data;
    for (size_t i = 0; i < c.parts.size(); i++) {
      ASSERT_EQ(p->Parts[i].Points.size(), c.parts[i].size()) << c.data;
      for (size_t k = 0; k < c.parts[i].size(); k++) {
        EXPECT_FLOAT_EQ(p->Parts[i].Points[k].X, c.parts[i][k].X) << c.data << " point " << k;
        EXPECT_FLOAT_EQ(p->Parts[i].Points[k].Y, c.parts[i][k].Y) << c.data << " point " << k;
      }
      EXPECT_EQ(p->Parts[i].Closed, c.closed[i]) << c.data;
    }
  }
}

TEST(SvgTest, FlattensCurvesAndArcs) {
  struct Case {
    const char* data;
    PathPoint end;
    PathPoint extreme;  // the point of the curve furthest up or down
  };
  // At its middle a cubic with both controls 10 high reaches 0.75 × 10 = 7.5, a quadratic 0.5 × 10
  // = 5. S mirrors the control 4,4 about 4,0 into 4,-4, so its second half dips as far as the
  // first rises; max_element keeps the first of equals, hence 2,3.
  const Case cases[] = {
      {"M0 8a8 8 0 0 1 16 0", {16, 8}, {8, 0}},   // half circle over the top
      {"M0 8a8 8 0 0116 0", {16, 8}, {8, 0}},      // flags written together
      {"M0 8a8 8 0 0 0 16 0", {16, 8}, {8, 16}},   // the other way round
      {"M0 0C0 10 10 10 10 0", {10, 0}, {5, 7.5f}},
      {"M0 0Q5 10 10 0", {10, 0}, {5, 5}},
      {"M0 0C0 4 4 4 4 0S8-4 8 0", {8, 0}, {2, 3}},
  };
  for (const Case& c : cases) {
    auto p = ParsePath(c.data);
    ASSERT_TRUE(p) << c.data;
    const auto& pts = p->Parts.at(0).Points;
    EXPECT_NEAR(pts.back().X, c.end.X, 1e-3) << c.data;
    EXPECT_NEAR(pts.back().Y, c.end.Y, 1e-3) << c.data;
    auto far = std::max_element(pts.begin(), pts.end(), [&](const PathPoint& a, const PathPoint& b) {
      return std::fabs(a.Y - pts.front().Y) < std::fabs(b.Y - pts.front().Y);
    });
    EXPECT_NEAR(far->X, c.extreme.X, 0.5) << c.data;
    EXPECT_NEAR(far->Y, c.extreme.Y, 0.2) << c.data;
  }
}

TEST(SvgTest, KeepsWithinAToleranceWhenGivenOne) {
  // Each curve lies on a known shape; the middle of every segment must be
  // within the tolerance of it.
  auto circle = [](PathPoint p) { return std::fabs(std::hypot(p.X - 8, p.Y - 8) - 8); };
  // With x = 10t and y = 20t(1 - t) the curve is y = 2x - x²/5. The vertical gap is never smaller
  // than the true distance, so this check is the stricter one.
  auto parabola = [](PathPoint p) { return std::fabs(p.Y - (2 * p.X - p.X * p.X / 5)); };  // vertical gap
  struct Case {
    const char* data;
    float (*gap)(PathPoint);
  };
  const Case cases[] = {
      {"M0 8a8 8 0 0 1 16 0a8 8 0 0 1-16 0", circle},
      {"M0 0Q5 10 10 0", parabola},
      {"M0 0C3.3333333 6.6666667 6.6666667 6.6666667 10 0", parabola},  // the same parabola as a cubic
  };
  for (const Case& c : cases) {
    for (float tol : {0.2f, 0.01f}) {
      auto p = ParsePath(c.data, tol);
      ASSERT_TRUE(p) << c.data;
      const auto& pts = p->Parts.at(0).Points;
      for (size_t k = 1; k < pts.size(); k++) {
        PathPoint mid{(pts[k - 1].X + pts[k].X) / 2, (pts[k - 1].Y + pts[k].Y) / 2};
        EXPECT_LE(c.gap(mid), tol + 1e-3f) << c.data << " segment " << k << " at tolerance " << tol;
      }
    }
    // Without this, a flattening that ignored the tolerance and was always fine enough would pass.
    EXPECT_GT(ParsePath(c.data, 0.01f)->Parts[0].Points.size(), ParsePath(c.data, 0.2f)->Parts[0].Points.size())
        << c.data;
  }
}

TEST(SvgTest, RejectsBrokenData) {
  // In turn: no command first, half a pair, an unknown letter, an arc flag that is neither 0 nor
  // 1, and a cubic short of numbers.
  for (const char* bad : {"12 4", "M1", "M0 0 X1 1", "M0 0 a1 1 0 2 1 4 4", "M0 0 C1 1 2"}) {
    EXPECT_FALSE(ParsePath(bad)) << bad;
  }
}

TEST(SvgTest, IconsTakeTheFontSize) {
  auto path = ParsePath("M2 2l12 12");
  ASSERT_TRUE(path);
  auto shared = std::make_shared<const VectorPath>(*path);
  WindowState st;
  Frame f(st, {}, {400, 300}, {});
  auto small = f.Icon(shared);
  auto big = f.Icon(shared).FontSize(24);
  // The first icon inherits the row's 14 and the second keeps its own 24; the path's own extent of
  // 12 does not count.
  f.Finish(f.Row().FontSize(14).AlignItems(Align::Start).Add({small, big}));
  EXPECT_EQ(f.RectOf(small), (Rect{0, 0, 14, 14}));
  EXPECT_EQ(f.RectOf(big), (Rect{14, 0, 24, 24}));
}

TEST(SvgTest, LoopPhaseFollowsTheClockAndAsksForFrames) {
  using namespace std::chrono_literals;
  // The phase is rounded down to a step and the wait up to a whole millisecond: 5437 is 37 ms into
  // a 900 ms turn, so phase 0 with 38 ms left, while a step of 83.3 ms waits 84.
  struct Case {
    std::chrono::milliseconds at, period;
    float phase;
    std::chrono::milliseconds next;  // the next frame: the phase's next step
  };
  // Twelve steps a turn: a spinner's 900 ms turn draws a frame every 75 ms.
  for (Case c : {Case{5250ms, 1000ms, 0.25f, 84ms}, Case{5250ms, 500ms, 0.5f, 42ms}, Case{6000ms, 1000ms, 0, 84ms},
                 Case{5437ms, 900ms, 0, 38ms}, Case{5475ms, 900ms, 1.f / 12, 75ms}, Case{6299ms, 900ms, 11.f / 12, 1ms}}) {
    WindowState st;
    st.Clock = [&] { return std::chrono::steady_clock::time_point(c.at); };
    Frame f(st, {}, {400, 300}, {});
    EXPECT_FLOAT_EQ(f.Loop(c.period), c.phase) << c.at.count();
    f.Finish(f.Column());
    ASSERT_TRUE(f.RedrawAt());
    EXPECT_EQ(*f.RedrawAt() - f.Now(), c.next) << c.at.count();
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
