// Snapping of strokes and rectangles to the device pixel grid.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/platform/paint.h"

namespace bexlune::ui::platform {
namespace {

bool Whole(float logical, float scale) {
  float d = logical * scale;
  return std::fabs(d - std::round(d)) < 1e-3f;
}

TEST(SnapTest, StrokesCoverWholeDevicePixels) {
  struct Case {
    float scale, centre, thickness;
    int devicePixels;  // how many device pixels the stroke covers
    float start;       // first device pixel
  };
  const Case cases[] = {
      // A hairline at a pixel centre or on a pixel edge: one pixel either way.
      {1, 10.5f, 1, 1, 10},
      {1, 10, 1, 1, 10},
      {1, 10.2f, 2, 2, 9},
      {1.25f, 10, 1, 1, 12},
      {1.25f, 10.5f, 1, 1, 13},
      {1.25f, 10, 2, 2, 12},
      {1.5f, 10, 1, 1, 15},
      {1.5f, 7.3f, 1, 1, 10},
      {1.5f, 10, 2, 3, 14},
      {2, 10, 1, 2, 19},
      {2, 10.5f, 1, 2, 20},
      {2, 10.25f, 0.5f, 1, 20},
      {2, 3, 0.25f, 1, 6},
  };
  for (const Case& c : cases) {
    Band b = SnapStroke(c.centre, c.thickness, c.scale);
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " centre " << c.centre << " thickness " << c.thickness);
    EXPECT_TRUE(Whole(b.Start, c.scale));
    EXPECT_TRUE(Whole(b.Width, c.scale));
    EXPECT_EQ(DevicePixels(c.thickness, c.scale), c.devicePixels);
    EXPECT_NEAR(b.Width * c.scale, float(c.devicePixels), 1e-4f);
    EXPECT_NEAR(b.Start * c.scale, c.start, 1e-4f);
    // The band lies over the stroke's centre.
    EXPECT_LE(b.Start, c.centre + 0.5f / c.scale);
    EXPECT_GE(b.Start + b.Width, c.centre - 0.5f / c.scale);
  }
}

TEST(SnapTest, RectanglesSnapEachEdgeToTheNearestDevicePixel) {
  struct Case {
    float scale;
    Rect in, want;  // want in device pixels
  };
  const Case cases[] = {
      {1, {10.3f, 20.6f, 100.4f, 30}, {10, 21, 101, 30}},
      {1, {0.5f, 0.5f, 0.2f, 0.2f}, {1, 1, 1, 1}},  // not empty: keeps a pixel
      {1, {5, 5, 0, 10}, {5, 5, 0, 10}},           // empty stays empty
      {1.25f, {10, 10, 20, 1}, {13, 13, 25, 1}},
      {1.25f, {0.4f, 0, 0.4f, 0.8f}, {1, 0, 1, 1}},
      {1.5f, {10, 10, 33.3f, 2}, {15, 15, 50, 3}},
      {1.5f, {1, 1, 1, 1}, {2, 2, 1, 1}},
      {2, {10.3f, 7.7f, 10, 0.3f}, {21, 15, 20, 1}},
      {2, {0.25f, 0.75f, 0.5f, 0.5f}, {1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    Rect r = SnapRect(c.in, c.scale);
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " rect " << c.in.X << "," << c.in.Y << " " << c.in.W
                                    << "x" << c.in.H);
    for (float v : {r.X, r.Y, r.W, r.H}) EXPECT_TRUE(Whole(v, c.scale)) << v;
    EXPECT_NEAR(r.X * c.scale, c.want.X, 1e-3f);
    EXPECT_NEAR(r.Y * c.scale, c.want.Y, 1e-3f);
    EXPECT_NEAR(r.W * c.scale, c.want.W, 1e-3f);
    EXPECT_NEAR(r.H * c.scale, c.want.H, 1e-3f);
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
