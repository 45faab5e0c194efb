#include "ui/platform/raster.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <vector>

#include "ui/platform/paint.h"
#include "ui/platform/svg.h"
#include "ui/platform/text.h"
#include "ui/platform/window.h"

namespace bexlune::ui::platform {
namespace {

constexpr uint32_t kBlack = 0xff000000u;

// One draw list over a target of w × h device pixels (logical pixels
// times `scale`), drawn by a raster.
struct Scene {
  ImDrawListSharedData shared;
  ImDrawList list{&shared};
  Raster raster;
  float w, h, scale;

  Scene(int width, int height, float s = 1) : w(float(width) / s), h(float(height) / s), scale(s) {
    shared.ClipRectFullscreen = ImVec4(0, 0, w, h);
    list._ResetForNewFrame();
    list.Flags = ImDrawListFlags_None;  // shapes without antialiased fringes unless a test asks
    list.PushClipRect(ImVec2(0, 0), ImVec2(w, h));
    list.PushTextureID(nullptr);
    raster.Resize(width, height);
    raster.Clear(kBlack);
  }
  void Draw() {
    ImDrawData data;
    ImDrawList* lists[] = {&list};
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(w, h);
    data.FramebufferScale = ImVec2(scale, scale);
    raster.Render(&data);
  }
  uint32_t At(int x, int y) const { return raster.Pixels()[size_t(y) * size_t(raster.Width()) + size_t(x)]; }
  // The pixels that are not black, as a bounding box [x0, x1) × [y0, y1).
  std::array<int, 4> Painted() const {
    std::array<int, 4> b{1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < raster.Height(); y++) {
      for (int x = 0; x < raster.Width(); x++) {
        if (At(x, y) == kBlack) continue;
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
      }
    }
    return b;
  }
  void Callback(ImDrawCallback fn, void* data) {
    list.AddCallback(fn, data);
    list.AddDrawCmd();
  }
};

int Red(uint32_t c) { return int((c >> 16) & 0xff); }
int Green(uint32_t c) { return int((c >> 8) & 0xff); }
int Blue(uint32_t c) { return int(c & 0xff); }

TEST(RasterTest, BoxesCoverThePixelsWhoseCentresTheyHold) {
  struct Case {
    ImVec2 a, b;
    float scale;
    std::array<int, 4> want;
  } cases[] = {
      {{2, 3}, {6, 5}, 1, {2, 3, 6, 5}},                // whole pixels
      {{1.5f, 1.5f}, {4.5f, 3.5f}, 1, {1, 1, 4, 3}},  // centres on the left and top edges are in
      {{1.6f, 1.4f}, {4.4f, 3.6f}, 1, {2, 1, 4, 4}},
      {{2.2f, 2.2f}, {2.4f, 2.4f}, 1, {1 << 20, 1 << 20, -1, -1}},  // holds no centre
      {{1, 1}, {3, 2}, 2, {2, 2, 6, 4}},                             // logical pixels on a scaled target
      {{-5, -5}, {3, 100}, 1, {0, 0, 3, 16}},                        // cut by the target's edges
  };
  for (const Case& c : cases) {
    Scene s(16, 16, c.scale);
    s.list.AddRectFilled(c.a, c.b, IM_COL32(255, 0, 0, 255));
    s.Draw();
    EXPECT_EQ(s.Painted(), c.want) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y << " at " << c.scale;
  }
}

TEST(RasterTest, TrianglesSharingAnEdgeBlendEachPixelOnce) {
  // A translucent polygon fanned into triangles, and two translucent
  // triangles meeting on a slanted edge: a pixel blended twice would be
  // brighter than the rest.
  for (int shape = 0; shape < 2; shape++) {
    Scene s(40, 40);
    ImU32 half = IM_COL32(255, 255, 255, 128);
    if (shape == 0) {
      std::vector<ImVec2> pts;
      for (int i = 0; i < 11; i++) {
        double t = 2 * std::numbers::pi * i / 11;
        pts.push_back(ImVec2(float(20 + 17.3 * std::cos(t)), float(20 + 16.7 * std::sin(t))));
      }
      s.list.AddConvexPolyFilled(pts.data(), int(pts.size()), half);
    } else {
      s.list.AddTriangleFilled(ImVec2(3.3f, 2.1f), ImVec2(36.7f, 9.9f), ImVec2(8.2f, 37.4f), half);
      s.list.AddTriangleFilled(ImVec2(36.7f, 9.9f), ImVec2(31.1f, 38.6f), ImVec2(8.2f, 37.4f), half);
    }
    s.Draw();
    std::set<uint32_t> seen;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 40; x++) seen.insert(s.At(x, y));
    EXPECT_EQ(seen, (std::set<uint32_t>{kBlack, 0xff808080u})) << "shape " << shape;
  }
}

TEST(RasterTest, ColoursBlendByAlphaAndFollowTheVertices) {
  Scene s(8, 8);
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(8, 4), IM_COL32(255, 255, 255, 255));
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(255, 0, 0, 64));
  s.list.AddRectFilledMultiColor(ImVec2(0, 6), ImVec2(8, 8), IM_COL32(0, 0, 255, 255), IM_COL32(0, 255, 0, 255),
                                 IM_COL32(0, 255, 0, 255), IM_COL32(0, 0, 255, 255));
  s.Draw();
  EXPECT_EQ(s.At(3, 1), 0xffffbfbfu);  // red at 1/4 over white
  EXPECT_EQ(s.At(3, 5), 0xff400000u);  // over black
  // Blue on the left to green on the right, each pixel at its centre.
  EXPECT_LT(Green(s.At(0, 7)), 20);
  EXPECT_GT(Blue(s.At(0, 7)), 235);
  EXPECT_NEAR(Green(s.At(4, 7)), 143, 2);  // 4.5 / 8 of the way
  EXPECT_GT(Green(s.At(7, 7)), 235);
  EXPECT_EQ(Red(s.At(7, 7)), 0);
}

TEST(RasterTest, TexturesAreSampledBilinearOrNearestWithClampedEdges) {
  // A 2 × 1 texture, black then white, stretched over 4 pixels: the
  // texel centres fall on pixels 0.5 and 2.5 of the 4.
  const uint8_t texels[] = {0, 0, 0, 255, 255, 255, 255, 255};
  struct Case {
    bool nearest;
    int want[4];
  } cases[] = {{false, {0, 64, 191, 255}}, {true, {0, 0, 255, 255}}};
  for (const Case& c : cases) {
    Scene s(4, 1);
    Raster::Texture* t = s.raster.NewTexture(2, 1, texels, c.nearest);
    s.list.PushTextureID(Raster::Id(t));
    s.list.AddImage(Raster::Id(t), ImVec2(0, 0), ImVec2(4, 1));
    s.Draw();
    for (int x = 0; x < 4; x++) EXPECT_NEAR(Red(s.At(x, 0)), c.want[x], 1) << "pixel " << x << " nearest " << c.nearest;
  }
  // The vertex colour multiplies the texel, and its alpha blends.
  Scene s(4, 1);
  Raster::Texture* t = s.raster.NewTexture(2, 1, texels, true);
  s.list.AddImage(Raster::Id(t), ImVec2(0, 0), ImVec2(4, 1), ImVec2(0, 0), ImVec2(1, 1), IM_COL32(255, 128, 0, 255));
  s.Draw();
  EXPECT_EQ(s.At(3, 0), 0xffff8000u);
  EXPECT_EQ(s.At(0, 0), kBlack);
}

// Texels that fall one to a pixel (glyphs from the atlas) blend as they
// are: the vertex colour times the texel, by the texel's alpha times the
// vertex's, rounded as the sampled path rounds them; clipped quads keep
// their texels in place.
TEST(RasterTest, UnscaledTexturesBlendTheirTexelsAsTheyAre) {
  // Coverage (white with alpha) and one coloured texel.
  const uint8_t texels[] = {255, 255, 255, 0,   255, 255, 255, 128, 255, 255, 255, 255,
                            255, 255, 255, 37,  10,  200, 90,  255, 30,  60,  250, 140};
  const uint32_t bg = 0xff405060u;
  auto over = [](uint32_t d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto ch = [&](uint32_t s, uint32_t dd) { return uint32_t(std::lround((double(s) * a + double(dd) * (255 - a)) / 255)); };
    return 0xff000000u | ch(r, d >> 16 & 0xff) << 16 | ch(g, d >> 8 & 0xff) << 8 | ch(b, d & 0xff);
  };
  struct Case {
    ImU32 col;
    float clipX0;  // the clip's left edge
  } cases[] = {{IM_COL32(200, 100, 50, 255), 0}, {IM_COL32(200, 100, 50, 128), 0}, {IM_COL32(255, 255, 255, 255), 4}};
  for (const Case& c : cases) {
    Scene s(8, 4);
    s.raster.Clear(bg);
    Raster::Texture* t = s.raster.NewTexture(3, 2, texels);
    s.list.PushClipRect(ImVec2(c.clipX0, 0), ImVec2(8, 4));
    s.list.AddImage(Raster::Id(t), ImVec2(2, 1), ImVec2(5, 3), ImVec2(0, 0), ImVec2(1, 1), c.col);
    s.list.PopClipRect();
    s.Draw();
    const uint32_t R = c.col >> IM_COL32_R_SHIFT & 0xff, G = c.col >> IM_COL32_G_SHIFT & 0xff,
                   B = c.col >> IM_COL32_B_SHIFT & 0xff, A = c.col >> IM_COL32_A_SHIFT & 0xff;
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 8; x++) {
        uint32_t want = bg;
        if (x >= 2 && x < 5 && y >= 1 && y < 3 && x >= int(c.clipX0)) {
          const uint8_t* p = texels + (size_t(y - 1) * 3 + size_t(x - 2)) * 4;
          auto mul = [](uint32_t a, uint32_t b) { return uint32_t(std::lround(double(a) * b / 255)); };
          uint32_t oa = mul(A, p[3]);
          if (oa > 0) want = over(bg, mul(R, p[0]), mul(G, p[1]), mul(B, p[2]), oa);
        }
        EXPECT_EQ(s.At(x, y), want) << "pixel " << x << "," << y << " colour " << std::hex << c.col;
      }
    }
  }
}

// Frames drawn over the last one: only where the drawing changed is drawn
// again, and the target ends as a frame drawn afresh would.
TEST(RasterTest, DrawRedrawsOnlyWhatChanged) {
  struct Fill {
    float x, y, w, h;
    ImU32 col;
    bool clipped = false;  // in a command of its own clip, the top right
  };
  const std::vector<Fill> base = {{0, 0, 64, 48, IM_COL32(250, 250, 250, 255)},
                                  {4, 4, 20, 6, IM_COL32(200, 0, 0, 255)},
                                  {4, 30, 50, 10, IM_COL32(0, 0, 200, 128)}};
  // Draws fills as one frame's draw list into r, through Draw or afresh.
  auto frame = [](Raster& r, const std::vector<Fill>& fills, bool afresh) {
    ImDrawListSharedData shared;
    ImDrawList list(&shared);
    shared.ClipRectFullscreen = ImVec4(0, 0, float(r.Width()), float(r.Height()));
    list._ResetForNewFrame();
    list.Flags = ImDrawListFlags_None;
    list.PushClipRect(ImVec2(0, 0), ImVec2(float(r.Width()), float(r.Height())));
    list.PushTextureID(nullptr);
    for (const Fill& f : fills) {
      if (f.clipped) list.PushClipRect(ImVec2(32, 0), ImVec2(64, 8));
      list.AddRectFilled(ImVec2(f.x, f.y), ImVec2(f.x + f.w, f.y + f.h), f.col);
      if (f.clipped) list.PopClipRect();
    }
    ImDrawData data;
    ImDrawList* lists[] = {&list};
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(float(r.Width()), float(r.Height()));
    data.FramebufferScale = ImVec2(1, 1);
    if (afresh) {
      r.Clear(0x101010);
      r.Render(&data);
    } else {
      r.Draw(&data, 0x101010);
    }
  };
  using Box = Raster::Box;
  // Many small boxes after the base: a command long enough to be told in
  // several runs, most of them drawn alike from frame to frame.
  auto many = [](std::vector<Fill>& f) {
    for (int i = 0; i < 90; i++)
      f.push_back({2 + float(i % 20) * 3, 12 + float(i / 20) * 3, 2, 2, IM_COL32(i * 2, 90, 200 - i, 255)});
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<Fill>&, Raster&)> change;
    std::vector<Box> want;
    bool many = false;
    bool split = false;  // a box in a command of its own before the long list
  } cases[] = {
      {"nothing", [](std::vector<Fill>&, Raster&) {}, {}},
      {"a colour", [](std::vector<Fill>& f, Raster&) { f[1].col = IM_COL32(0, 200, 0, 255); }, {{4, 4, 24, 10}}},
      {"a new box", [](std::vector<Fill>& f, Raster&) { f.push_back({40, 20, 3, 2, IM_COL32(0, 0, 0, 255)}); },
       {{40, 20, 43, 22}}},
      {"a moved box", [](std::vector<Fill>& f, Raster&) { f[1].y = 6; }, {{4, 4, 24, 12}}},
      {"a texture", [](std::vector<Fill>&, Raster& r) { r.NewTexture(1, 1, nullptr); }, {{0, 0, 64, 48}}},
      {"the size", [](std::vector<Fill>&, Raster& r) { r.Resize(64, 40); }, {{0, 0, 64, 40}}},
      {"nothing in a long list", [](std::vector<Fill>&, Raster&) {}, {}, true},
      {"one box late in a long list", [](std::vector<Fill>& f, Raster&) { f[3 + 77].col = IM_COL32(0, 0, 0, 255); },
       {{53, 21, 55, 23}}, true},
      {"a box before a long list moved", [](std::vector<Fill>& f, Raster&) { f[1].x = 5; }, {{4, 4, 25, 10}}, true},
      {"a long list one box shorter", [](std::vector<Fill>& f, Raster&) { f.pop_back(); }, {{29, 24, 31, 26}}, true},
      // A box added in a command before the long list's moves every index
      // of the list: its runs are what they were.
      {"a box added to a command before a long list",
       [](std::vector<Fill>& f, Raster&) { f.insert(f.begin() + 4, {46, 2, 3, 2, IM_COL32(0, 0, 0, 255), true}); },
       {{46, 2, 49, 4}}, true, true},
      {"a box added to a command before a long list, one late in it changed",
       [](std::vector<Fill>& f, Raster&) {
         f[4 + 77].col = IM_COL32(0, 0, 0, 255);
         f.insert(f.begin() + 4, {46, 2, 3, 2, IM_COL32(0, 0, 0, 255), true});
       },
       {{46, 2, 55, 23}}, true, true},
      {"a long list after a fill over all of it",
       [](std::vector<Fill>& f, Raster&) { f.insert(f.begin() + 3, {0, 10, 64, 20, IM_COL32(9, 9, 9, 128)}); },
       {{0, 8, 64, 32}}, true},
  };
  for (const Case& c : cases) {
    Raster r;
    r.Resize(64, 48);
    std::vector<uint32_t> target(64 * 48);
    r.DrawInto(target.data());
    std::vector<Fill> fills = base;
    if (c.split) fills.push_back({40, 2, 3, 2, IM_COL32(0, 90, 0, 255), true});
    if (c.many) many(fills);
    frame(r, fills, false);
    EXPECT_EQ(r.Changed(), (std::vector<Box>{Box{0, 0, 64, 48}})) << c.name << ": the first frame is drawn whole";
    c.change(fills, r);
    // A frame drawn alike draws nothing: a mark left in the target stays.
    const uint32_t was = target[0];
    if (c.want.empty()) target[0] = 0xff123456u;
    frame(r, fills, false);
    EXPECT_EQ(r.Changed(), c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(target[0], 0xff123456u) << c.name << ": a frame drawn alike was drawn again";
      target[0] = was;
    }
    Raster fresh;
    fresh.Resize(r.Width(), r.Height());
    frame(fresh, fills, true);
    EXPECT_TRUE(std::equal(r.Pixels(), r.Pixels() + size_t(r.Width()) * size_t(r.Height()), fresh.Pixels()))
        << c.name << ": the frame differs from one drawn afresh";
  }
}

// A window of a sidebar and a grid whose rows scroll: a frame drawn over
// the last one redraws and reports only boxes inside what changed, to
// whole tiles (the grid's box when only the grid moved, never the whole
// width), and ends pixel for pixel as the same frame drawn whole.
TEST(RasterTest, PartialFrameEqualsWholeFrame) {
  constexpr int kW = 320, kH = 200;
  struct Look {
    float scroll = 0;        // the grid's rows, moved up by this much
    int selected = 3;        // the sidebar's selected item
    float card = 40;         // the x of a rounded card clipped by the stencil, over the grid
    bool caret = true;       // a one-pixel caret in the sidebar's field
  };
  auto frame = [](Raster& r, const Look& k, bool whole) {
    ImDrawListSharedData shared;
    shared.ClipRectFullscreen = ImVec4(0, 0, float(kW), float(kH));
    shared.SetCircleTessellationMaxError(0.3f);
    ImDrawList list(&shared);
    list._ResetForNewFrame();
    list.Flags = ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines;
    list.PushClipRect(ImVec2(0, 0), ImVec2(float(kW), float(kH)));
    list.PushTextureID(nullptr);
    list.AddRectFilled(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32(250, 250, 250, 255));
    // The sidebar: items, the selected one shaded, a field with a caret.
    list.AddRectFilled(ImVec2(0, 0), ImVec2(90, kH), IM_COL32(236, 236, 240, 255));
    for (int i = 0; i < 8; i++) {
      float y = 30 + float(i) * 20;
      if (i == k.selected) list.AddRectFilled(ImVec2(4, y), ImVec2(86, y + 18), IM_COL32(40, 90, 220, 60), 4);
      list.AddRectFilled(ImVec2(10, y + 6), ImVec2(10 + float(20 + i * 7), y + 12), IM_COL32(30, 30, 30, 255));
    }
    list.AddRect(ImVec2(4, 4), ImVec2(86, 24), IM_COL32(120, 120, 130, 255), 5);
    if (k.caret) list.AddRectFilled(ImVec2(30, 8), ImVec2(31, 20), IM_COL32(20, 20, 20, 255));
    // The grid: rows of cells, striped, clipped to its box.
    list.PushClipRect(ImVec2(100, 20), ImVec2(float(kW), float(kH)));
    for (int row = 0; row < 40; row++) {
      float y = 20 + float(row) * 12 - k.scroll;
      if (y > kH || y + 12 < 20) continue;
      if (row % 2) list.AddRectFilled(ImVec2(100, y), ImVec2(kW, y + 12), IM_COL32(0, 0, 0, 9));
      for (int c = 0; c < 5; c++) {
        float x = 104 + float(c) * 44;
        list.AddRectFilled(ImVec2(x, y + 3), ImVec2(x + float(10 + (row * 7 + c * 3) % 30), y + 9),
                           IM_COL32(20 * c, 60, 200 - 30 * c, 255));
      }
    }
    list.PopClipRect();
    // A rounded card over the grid that clips what it holds.
    list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Clear, 0));
    list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Write, 1));
    list.AddRectFilled(ImVec2(150 + k.card, 120), ImVec2(230 + k.card, 170), IM_COL32(255, 255, 255, 255), 10);
    list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Test, 1));
    list.AddRectFilled(ImVec2(140 + k.card, 110), ImVec2(240 + k.card, 135), IM_COL32(200, 60, 60, 200));
    list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Test, 0));
    list.AddDrawCmd();
    ImDrawData data;
    ImDrawList* lists[] = {&list};
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(float(kW), float(kH));
    data.FramebufferScale = ImVec2(1, 1);
    if (whole) {
      r.Clear(0x101010);
      r.Render(&data);
    } else {
      r.Draw(&data, 0x101010);
    }
  };
  using Box = Raster::Box;
  const Box grid{100, 20, kW, kH}, sidebar{0, 0, 90, kH};
  struct Case {
    const char* name;
    std::function<void(Look&)> change;
    std::vector<Box> within;  // every changed box lies inside one of these
  } cases[] = {
      {"the grid scrolls a row", [](Look& k) { k.scroll = 12; }, {grid}},
      {"the grid scrolls by a fraction", [](Look& k) { k.scroll = 17.5f; }, {grid}},
      {"the caret blinks", [](Look& k) { k.caret = false; }, {Box{30, 8, 31, 20}}},
      {"another item is selected", [](Look& k) { k.selected = 5; }, {sidebar}},
      {"the grid scrolls and the caret blinks",
       [](Look& k) {
         k.scroll = 36;
         k.caret = false;
       },
       {grid, Box{30, 8, 31, 20}}},
      {"the clipped card moves", [](Look& k) { k.card = 52; }, {grid}},
  };
  for (const Case& c : cases) {
    Raster r;
    r.Resize(kW, kH);
    Look look;
    frame(r, look, false);
    c.change(look);
    frame(r, look, false);
    int64_t changed = 0;
    for (const Box& b : r.Changed()) {
      changed += b.Area();
      // A large box is presented as drawn, to whole tiles of 32 × 8 pixels.
      bool inside = std::any_of(c.within.begin(), c.within.end(), [&](const Box& w) {
        return b.X0 >= w.X0 / 32 * 32 && b.Y0 >= w.Y0 / 8 * 8 && b.X1 <= std::min(kW, (w.X1 + 31) / 32 * 32) &&
               b.Y1 <= std::min(kH, (w.Y1 + 7) / 8 * 8);
      });
      EXPECT_TRUE(inside) << c.name << ": changed " << b.X0 << "," << b.Y0 << " to " << b.X1 << "," << b.Y1;
    }
    EXPECT_GT(changed, 0) << c.name;
    Raster fresh;
    fresh.Resize(kW, kH);
    frame(fresh, look, true);
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        const size_t i = size_t(y) * kW + size_t(x);
        ASSERT_EQ(r.Pixels()[i], fresh.Pixels()[i]) << c.name << ": pixel " << x << "," << y;
      }
    }
  }
}

// A grid marked as a scrolling box, scrolled between two frames: the rows
// both frames show are moved inside the target, only the rest is drawn,
// and the frame ends pixel for pixel as the same frame drawn whole, also
// where the mark's offset does not tell how the drawing really moved.
TEST(RasterTest, ScrolledRowsAreMovedAndEqualTheWholeFrame) {
  constexpr int kW = 320, kH = 240;
  constexpr float kTop = 40, kRow = 20;  // the body's top (below a header) and a row's height
  struct Look {
    double scroll = 0;   // the rows, moved up by this much
    double mark = -1;    // the offset the mark tells (-1: the scroll)
    int selected = 4;    // the selected row
    int editing = -1;    // the row whose cell is being edited (a field with a caret)
    bool card = false;   // a rounded card over the rows, at rest
    float cardX = 150;
  };
  uint8_t texels[4 * 4 * 4];
  for (int i = 0; i < 16; i++) {
    texels[i * 4] = texels[i * 4 + 1] = texels[i * 4 + 2] = 255;
    texels[i * 4 + 3] = uint8_t(i * 17);
  }
  auto frame = [&](Raster& r, Raster::Texture* tex, const Look& k, bool whole) {
    ImDrawListSharedData shared;
    shared.ClipRectFullscreen = ImVec4(0, 0, float(kW), float(kH));
    shared.SetCircleTessellationMaxError(0.3f);
    ImDrawList list(&shared);
    list._ResetForNewFrame();
    list.Flags = ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines;
    list.PushClipRect(ImVec2(0, 0), ImVec2(float(kW), float(kH)));
    list.PushTextureID(nullptr);
    list.AddRectFilled(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32(250, 250, 250, 255));
    list.AddRectFilled(ImVec2(0, 0), ImVec2(60, kH), IM_COL32(236, 236, 240, 255));  // a sidebar
    list.AddRectFilled(ImVec2(60, 20), ImVec2(kW, kTop), IM_COL32(230, 230, 230, 255));  // the header
    // The body: striped rows with a shaded selection, cells of text-like
    // texels and rounded marks, row numbers; clipped to the body.
    list.PushClipRect(ImVec2(60, kTop), ImVec2(float(kW), float(kH)));
    list.AddCallback(Raster::ScrollStep, Raster::ScrollData(k.mark < 0 ? k.scroll : k.mark));
    list.AddDrawCmd();
    list.AddRectFilled(ImVec2(60, kTop), ImVec2(kW, kH), IM_COL32(255, 255, 255, 255));
    for (int row = 0; row < 60; row++) {
      const float y = kTop + float(double(row) * kRow - k.scroll);
      if (y > kH || y + kRow < kTop) continue;
      if (row == k.selected) {
        list.AddRectFilled(ImVec2(60, y), ImVec2(kW, y + kRow), IM_COL32(40, 90, 220, 70));
      } else if (row % 2) {
        list.AddRectFilled(ImVec2(60, y), ImVec2(kW, y + kRow), IM_COL32(0, 0, 0, 9));
      }
      list.AddRectFilled(ImVec2(64, y + 6), ImVec2(64 + float(4 + row % 5 * 3), y + 14), IM_COL32(90, 90, 90, 255));
      for (int c = 0; c < 4; c++) {
        const float x = 90 + float(c) * 56;
        list.PushTextureID(Raster::Id(tex));
        list.AddImage(Raster::Id(tex), ImVec2(x, y + 6), ImVec2(x + 4 + float((row + c) % 3) * 4, y + 10),
                      ImVec2(0, 0), ImVec2(1, 1), IM_COL32(20, 20, 20, 255));
        list.PopTextureID();
        if ((row + c) % 4 == 0) list.AddCircleFilled(ImVec2(x + 30, y + 10), 4.5f, IM_COL32(200, 60, 40, 255));
        list.AddRectFilled(ImVec2(x + 55, y), ImVec2(x + 56, y + kRow), IM_COL32(220, 220, 220, 255));
      }
      if (row == k.editing) {
        list.AddRectFilled(ImVec2(146, y + 1), ImVec2(200, y + kRow - 1), IM_COL32(255, 255, 255, 255), 3);
        list.AddRect(ImVec2(146, y + 1), ImVec2(200, y + kRow - 1), IM_COL32(40, 90, 220, 255), 3, 0, 1.5f);
        list.AddRectFilled(ImVec2(160, y + 4), ImVec2(161, y + kRow - 4), IM_COL32(0, 0, 0, 255));
      }
    }
    // The scroll bar's thumb, at rest on the right.
    const float thumb = kTop + float(k.scroll / 1200 * (kH - kTop));
    list.AddRectFilled(ImVec2(kW - 8, thumb), ImVec2(kW - 2, thumb + 30), IM_COL32(0, 0, 0, 90), 3);
    list.PopClipRect();
    if (k.card) {
      list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Clear, 0));
      list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Write, 1));
      list.AddRectFilled(ImVec2(k.cardX, 120), ImVec2(k.cardX + 80, 170), IM_COL32(255, 255, 255, 255), 10);
      list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Test, 1));
      list.AddRectFilled(ImVec2(k.cardX - 10, 110), ImVec2(k.cardX + 90, 135), IM_COL32(200, 60, 60, 200));
      list.AddCallback(Raster::StencilStep, StencilData(StencilCommand::Test, 0));
      list.AddDrawCmd();
    }
    ImDrawData data;
    ImDrawList* lists[] = {&list};
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(float(kW), float(kH));
    data.FramebufferScale = ImVec2(1, 1);
    if (whole) {
      r.Clear(0x101010);
      r.Render(&data);
    } else {
      r.Draw(&data, 0x101010);
    }
  };
  using Box = Raster::Box;
  // The body: what moves, and what is presented.
  const Box body{60, 40, kW, kH};
  struct Case {
    const char* name;
    Look from, to;
    int moved;  // the rows moved by a copy (0: none)
  } cases[] = {
      {"down a row", {}, {.scroll = 20}, 180},
      {"down three rows", {.scroll = 100}, {.scroll = 160}, 140},
      {"up a row", {.scroll = 100}, {.scroll = 80}, 180},
      {"up many rows", {.scroll = 300}, {.scroll = 140}, 40},
      {"down a pixel", {.scroll = 40}, {.scroll = 41}, 199},
      {"by less than a row, between fractions", {.scroll = 5.5}, {.scroll = 17.5}, 188},
      {"more than the body holds", {.scroll = 0}, {.scroll = 400}, 0},
      {"to a new fraction", {.scroll = 20}, {.scroll = 30.25}, 0},
      {"with the selection moved too", {.scroll = 20}, {.scroll = 60, .selected = 5}, 160},
      {"with a cell being edited", {.scroll = 20, .editing = 6}, {.scroll = 40, .editing = 6}, 180},
      {"under a card at rest", {.scroll = 20, .card = true}, {.scroll = 60, .card = true}, 160},
      {"under a card that moves", {.scroll = 20, .card = true}, {.scroll = 60, .card = true, .cardX = 170}, 160},
      {"holding still, a cell starts being edited", {.scroll = 20}, {.scroll = 20, .editing = 6}, 0},
      {"holding still, the selection moves", {.scroll = 20, .selected = 3}, {.scroll = 20, .selected = 4}, 0},
      {"the mark tells a scroll that did not happen", {.scroll = 20}, {.scroll = 20, .mark = 60}, 160},
      {"the mark tells less than the rows moved", {.scroll = 20}, {.scroll = 80, .mark = 40}, 180},
  };
  for (const Case& c : cases) {
    Raster r;
    r.Resize(kW, kH);
    Raster::Texture* tex = r.NewTexture(4, 4, texels);
    frame(r, tex, c.from, false);
    frame(r, tex, c.to, false);
    EXPECT_EQ(r.Moved(), c.moved) << c.name;
    for (const Box& b : r.Changed()) {
      EXPECT_TRUE(b.X0 >= 32 && b.Y0 >= 32 && b.X1 <= kW && b.Y1 <= kH)
          << c.name << ": changed " << b.X0 << "," << b.Y0 << " to " << b.X1 << "," << b.Y1;
    }
    if (c.moved) EXPECT_EQ(r.Changed().front(), body) << c.name << ": the moved rows are presented";
    Raster fresh;
    fresh.Resize(kW, kH);
    Raster::Texture* freshTex = fresh.NewTexture(4, 4, texels);
    frame(fresh, freshTex, c.to, true);
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        const size_t i = size_t(y) * kW + size_t(x);
        ASSERT_EQ(r.Pixels()[i], fresh.Pixels()[i]) << c.name << ": pixel " << x << "," << y;
      }
    }
  }
}

// A texture that only fills clear texels (the glyph atlas) keeps the last
// frame's drawing when new pixels land in clear places; changing a texel
// in use draws the whole frame again.
TEST(RasterTest, FillingATexturesClearTexelsKeepsWhatWasDrawn) {
  struct Case {
    const char* name;
    int texel;  // the texel the upload changes: 0 is drawn, 3 is clear
    bool fills;
    bool whole;
  } cases[] = {
      {"a clear texel of a filling texture", 3, true, false},
      {"a texel in use", 0, true, true},
      {"a clear texel of another texture", 3, false, true},
  };
  for (const Case& c : cases) {
    Raster r;
    r.Resize(64, 48);
    uint8_t px[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 0};
    Raster::Texture* t = r.NewTexture(4, 1, px);
    t->Fills = c.fills;
    auto frame = [&] {
      ImDrawListSharedData shared;
      ImDrawList list(&shared);
      shared.ClipRectFullscreen = ImVec4(0, 0, 64, 48);
      list._ResetForNewFrame();
      list.Flags = ImDrawListFlags_None;
      list.PushClipRect(ImVec2(0, 0), ImVec2(64, 48));
      list.PushTextureID(Raster::Id(t));
      list.AddImage(Raster::Id(t), ImVec2(10, 10), ImVec2(12, 11), ImVec2(0, 0), ImVec2(0.5f, 1), IM_COL32(200, 0, 0, 255));
      ImDrawData data;
      ImDrawList* lists[] = {&list};
      data.Valid = true;
      data.CmdLists = lists;
      data.CmdListsCount = 1;
      data.DisplayPos = ImVec2(0, 0);
      data.DisplaySize = ImVec2(64, 48);
      data.FramebufferScale = ImVec2(1, 1);
      r.Draw(&data, 0x101010);
    };
    frame();
    px[c.texel * 4 + 3] = 128;
    px[c.texel * 4] = 0;
    r.Upload(t, 4, 1, px);
    frame();
    EXPECT_EQ(r.Changed().size() == 1 && r.Changed()[0] == (Raster::Box{0, 0, 64, 48}), c.whole) << c.name;
    if (!c.whole) EXPECT_TRUE(r.Changed().empty()) << c.name;
    EXPECT_EQ(t->Px[size_t(c.texel)], 0x80000000u | 0x00ffff) << c.name << ": the texture holds the new texel";
  }
}

// The glyph texture is the atlas as it stands when the painter first asks.
struct AtlasTextures : TextureSource {
  Raster* raster = nullptr;
  Raster::Texture* tex = nullptr;
  void* GlyphTexture() override {
    if (!tex) {
      AtlasImage a = Atlas();
      tex = raster->NewTexture(a.Width, a.Height, reinterpret_cast<const uint8_t*>(a.Pixels), true);
    }
    return tex;
  }
  void* ShadowTexture(float, float, int* size, int* slice) override {
    *size = *slice = 0;
    return nullptr;
  }
};

TEST(RasterTest, AnIconIsAMaskMadeOnceAtTheDevicesResolution) {
  const VectorPath line = *ParsePath("M4 8h8");  // a stroke from (4, 8) to (12, 8)
  struct Case {
    const char* name;
    float scale, x;
    int top, bottom, end;  // rows [top, bottom) covered in full; the first column past the cap
  };
  int firstCap = 0;  // the coverage of the first pixel of the starting cap, at one pixel a pixel
  for (const Case& c : std::initializer_list<Case>{{"at one pixel a pixel", 1, 10, 17, 19, 23},
                                                   {"at two device pixels a pixel", 2, 10, 34, 38, 46}}) {
    Scene s(int(48 * c.scale), int(40 * c.scale), c.scale);
    AtlasTextures tex;
    tex.raster = &s.raster;
    uint64_t before = 0;
    for (int i = 0; i < 2; i++) {
      if (i == 1) before = Atlas().Generation;
      Painter p(&s.list, &tex, 1);
      p.SetDeviceScale(c.scale);
      p.Icon(line, Vec2{c.x, 10}, 1, 2, Color{255, 255, 255, 255});
    }
    EXPECT_EQ(Atlas().Generation, before) << c.name << ": the second paint finds the first's mask";
    s.Draw();
    const int mid = int(16 * c.scale);  // a column in the middle of the stroke
    for (int y = c.top - 1; y <= c.bottom; y++) {
      const bool in = y >= c.top && y < c.bottom;
      EXPECT_EQ(Green(s.At(mid, y)), in ? 255 : 0) << c.name << " row " << y;
    }
    // The round cap: half the stroke past the end, fading in its corner.
    const int edge = int(22 * c.scale), row = c.top;
    EXPECT_GT(Green(s.At(edge, row)), 100) << c.name;
    EXPECT_LT(Green(s.At(edge, row)), 255) << c.name;
    EXPECT_EQ(Green(s.At(c.end, row)), 0) << c.name;
    if (c.scale == 1) firstCap = Green(s.At(13, row));
  }
  // A quarter pixel to the right is another mask, with the stroke's end a
  // quarter pixel further.
  Scene s(48, 40);
  AtlasTextures tex;
  tex.raster = &s.raster;
  const uint64_t before = Atlas().Generation;
  {
    Painter p(&s.list, &tex, 1);
    p.Icon(line, Vec2{10.25f, 10}, 1, 2, Color{255, 255, 255, 255});
  }
  EXPECT_NE(Atlas().Generation, before);
  s.Draw();
  EXPECT_EQ(Green(s.At(16, 17)), 255);
  EXPECT_EQ(Green(s.At(12, 17)), 0) << "nothing before the cap";
  EXPECT_LT(Green(s.At(13, 17)), firstCap) << "the cap's first pixel is covered less";
  EXPECT_GT(Green(s.At(13, 17)), 0);
}

TEST(RasterTest, CommandsAreCutToTheirClipRectangle) {
  Scene s(20, 20);
  s.list.PushClipRect(ImVec2(4.5f, 5), ImVec2(12.7f, 9.2f));
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(20, 20), IM_COL32(0, 255, 0, 255));
  s.list.PopClipRect();
  s.Draw();
  // The scissor box as OpenGL cuts it: its offset from the bottom and its
  // size are truncated.
  EXPECT_EQ(s.Painted(), (std::array<int, 4>{4, 6, 12, 10}));
}

TEST(RasterTest, StencilStepsClipToTheShapeWritten) {
  Scene s(20, 20);
  auto step = [&](StencilCommand c, unsigned depth) { s.Callback(Raster::StencilStep, StencilData(c, depth)); };
  step(StencilCommand::Clear, 0);
  step(StencilCommand::Write, 1);
  s.list.AddRectFilled(ImVec2(2, 2), ImVec2(10, 10), IM_COL32(255, 255, 255, 255));  // writes no colour
  step(StencilCommand::Write, 2);
  s.list.AddRectFilled(ImVec2(6, 6), ImVec2(14, 14), IM_COL32(255, 255, 255, 255));  // only where 1 is
  step(StencilCommand::Test, 2);
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(20, 20), IM_COL32(255, 0, 0, 255));
  step(StencilCommand::Erase, 2);
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(20, 20), IM_COL32(255, 255, 255, 255));
  step(StencilCommand::Test, 1);
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(20, 20), IM_COL32(0, 0, 255, 255));
  step(StencilCommand::Test, 0);
  s.list.AddRectFilled(ImVec2(18, 18), ImVec2(20, 20), IM_COL32(0, 255, 0, 255));
  s.Draw();
  EXPECT_EQ(s.At(7, 7), 0xff0000ffu) << "the overlap: red at depth 2, then blue at depth 1";
  EXPECT_EQ(s.At(3, 3), 0xff0000ffu) << "the first box only: blue";
  EXPECT_EQ(s.At(12, 12), kBlack) << "the second box outside the first was never written";
  EXPECT_EQ(s.At(19, 19), 0xff00ff00u) << "depth 0 draws everywhere";
  EXPECT_EQ(s.At(15, 3), kBlack);
}

TEST(RasterTest, BackdropCopiesLandInTextureRowsFromTheBottom) {
  Scene s(6, 6);
  Raster::Texture* t = s.raster.NewTexture(8, 8, nullptr, true);
  s.list.AddRectFilled(ImVec2(1, 1), ImVec2(3, 2), IM_COL32(255, 0, 0, 255));  // row 1
  s.list.AddRectFilled(ImVec2(1, 2), ImVec2(3, 3), IM_COL32(0, 255, 0, 255));  // row 2
  Raster::CopyRequest copy{.X = 1, .Y = 1, .W = 2, .H = 2, .ToX = 4, .ToY = 5, .To = t};
  s.Callback(Raster::CopyStep, &copy);
  // Drawn after the copy: not in it.
  s.list.AddRectFilled(ImVec2(0, 0), ImVec2(6, 6), IM_COL32(0, 0, 255, 255));
  // A copy past the target's edge keeps only what lies inside.
  Raster::CopyRequest edge{.X = -1, .Y = 5, .W = 2, .H = 3, .ToX = 0, .ToY = 0, .To = t};
  s.Callback(Raster::CopyStep, &edge);
  s.Draw();
  auto texel = [&](int x, int y) { return t->Px[size_t(y) * 8 + size_t(x)]; };
  EXPECT_EQ(texel(4, 5), 0xff00ff00u) << "the region's lowest row comes first";
  EXPECT_EQ(texel(5, 6), 0xffff0000u);
  EXPECT_EQ(texel(4, 7), kBlack);
  EXPECT_EQ(texel(1, 2), 0xff0000ffu) << "target column 0, bottom row, shifted past the left edge";
  EXPECT_EQ(texel(0, 2), kBlack);
  EXPECT_EQ(texel(1, 3), kBlack);
}

TEST(RasterTest, SoftwareDrawingIsChosenWhereOpenGLWouldBeSoftware) {
  struct Case {
    const char* setting;
    const char* driver;
    const char* libglSoftware;
    bool direct;
    bool want;
  } cases[] = {
      {"", "x11", "", false, true},  // Xvfb, VNC, no GPU driver
      {"", "x11", "", true, false},  // DRI on the server
      {"", "x11", "1", true, true},
      {"", "x11", "0", false, true},
      {"", "x11", "0", true, false},
      {"", "wayland", "", false, false},
      {"gl", "x11", "1", false, false},
      {"software", "wayland", "", true, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    bool got = ChooseSoftwareDrawing(c.setting, c.driver, c.libglSoftware, [&] {
      asked = true;
      return c.direct;
    });
    EXPECT_EQ(got, c.want) << c.setting << "/" << c.driver << "/" << c.libglSoftware << "/" << c.direct;
    if (std::string_view(c.setting).empty() && std::string_view(c.driver) != "x11") {
      EXPECT_FALSE(asked) << "only an X server is asked";
    }
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
