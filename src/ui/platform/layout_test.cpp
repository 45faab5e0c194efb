/*
 * Checks flex layout, text wrapping and cutting, glyph rasterising and headless ImGui contexts
 * against worked-out rectangles or measured text widths. A layout test builds elements from a
 * Frame, hands the root to Finish and only then reads results back through RectOf, ShownText or
 * WantsRedraw. A Frame serves for one pass, while WindowState outlives it. Tests that want
 * independent passes make a new WindowState each time; those about scrolling, watched sizes and
 * measured rows keep one over several frames. Text tests go through a fixture that registers the
 * fonts first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "ui/platform/frame.h"
#include "ui/platform/headless.h"
#include "ui/platform/linebreak.h"
#include "ui/platform/varlist.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::platform {

// gtest finds this overload by argument-dependent lookup, so it must stay out of the unnamed
// namespace below; a failed comparison then prints the four numbers.
void PrintTo(const Rect& r, std::ostream* os) { *os << "{" << r.X << ", " << r.Y << ", " << r.W << ", " << r.H << "}"; }

namespace {

// The size given is only a starting point along the parent's main axis: a row that is too narrow
// still shrinks the box, as the shrinking case below expects.
Element Box(Frame& f, float w, float h) { return f.Column().Size(w, h); }

struct LayoutCase {
  const char* name;
  // Builds the tree; the elements pushed into `out` are checked in order.
  std::function<Element(Frame&, std::vector<Element>& out)> build;
  // One rectangle for each element in `out`, in the same order, measured from the frame's corner
  // and not from the parent's.
  std::vector<Rect> want;
};

TEST(LayoutTest, FlexRowsAndColumns) {
  const LayoutCase cases[] = {
      {"column with padding and gap",
       [](Frame& f, auto& out) {
         auto a = Box(f, 50, 20), b = Box(f, 80, 30);
         out = {a, b};
         // The second box starts at 10 + 20 + 5 = 35: top padding, first box, gap. Align::Start
         // keeps the boxes at their own widths.
         return f.Column().Padding(10).Gap(5).AlignItems(Align::Start).Add({a, b});
       },
       {{10, 10, 50, 20}, {10, 35, 80, 30}}},
      {"column stretches children across",
       [](Frame& f, auto& out) {
         auto a = f.Column().Height(20), b = f.Column().Height(30).AlignSelf(Align::End).Width(40);
         out = {a, b};
         // Padding takes the vertical amount first, then the horizontal: 400 - 2 * 20 leaves 360
         // for the stretched child. The other sets its own alignment and width, so it ends at the
         // right padding: 400 - 20 - 40 = 340.
         return f.Column().Padding(10, 20).Add({a, b});
       },
       {{20, 10, 360, 20}, {340, 30, 40, 30}}},
      {"row grows in proportion",
       [](Frame& f, auto& out) {
         // The fixed box leaves 400 - 100 = 300, which the weights 1 and 2 split into 100 and 200.
         auto a = Box(f, 100, 20), b = f.Column().Height(20).Grow(1), c = f.Column().Height(20).Grow(2);
         out = {a, b, c};
         return f.Row().AlignItems(Align::Start).Add({a, b, c});
       },
       {{0, 0, 100, 20}, {100, 0, 100, 20}, {200, 0, 200, 20}}},
      {"row shrinks by size, and not below a minimum",
       [](Frame& f, auto& out) {
         // Two boxes of 150 in 200 are 100 too wide and lose 50 each. With Shrink(0) on one, the
         // other gives up the whole 100 and ends at 50.
         auto a = Box(f, 150, 10), b = Box(f, 150, 10), c = Box(f, 150, 10).Shrink(0), d = Box(f, 150, 10);
         // The row is 200 too wide. Shared by size, 300 to 100, the first box would lose 150 and
         // fall to 150, under its minimum; it is held at 180 and the second takes what is left,
         // 20.
         auto e = Box(f, 300, 10).MinWidth(180), g = Box(f, 100, 10);
         out = {a, b, c, d, e, g};
         return f.Column().AlignItems(Align::Start).Add({
             f.Row().Width(200).Add({a, b}),
             f.Row().Width(200).Add({c, d}),
             f.Row().Width(200).Add({e, g}),
         });
       },
       {{0, 0, 100, 10}, {100, 0, 100, 10}, {0, 10, 150, 10}, {150, 10, 50, 10}, {0, 20, 180, 10}, {180, 20, 20, 10}}},
      {"grow stops at a maximum",
       [](Frame& f, auto& out) {
         auto a = f.Column().Grow().MaxWidth(50), b = f.Column().Grow();
         out = {a, b};
         // After the gap 390 is free, 195 for each. The first child stops at 50, and what it can't
         // use goes to the second: 390 - 50 = 340.
         return f.Row().Gap(10).AlignItems(Align::Stretch).Add({a, b});
       },
       {{0, 0, 50, 300}, {60, 0, 340, 300}}},
      {"justify and cross alignment",
       [](Frame& f, auto& out) {
         auto a = Box(f, 50, 20), b = Box(f, 50, 40), c = Box(f, 50, 20), d = Box(f, 50, 20), e = Box(f, 50, 20),
              g = Box(f, 50, 20);
         out = {a, b, c, d, e, g};
         // The first row names no cross alignment and expects centring: (100 - 20) / 2 = 40 and
         // (100 - 40) / 2 = 30. Along the row, 300 free puts the pair at 150. In the last row the
         // gap counts before the end is reached: 400 - 50 - 4 - 50 = 296.
         return f.Column().Add({
             f.Row().Height(100).JustifyContent(Justify::Center).Add({a, b}),
             f.Row().Height(50).JustifyContent(Justify::SpaceBetween).AlignItems(Align::End).Add({c, d}),
             f.Row().Height(50).JustifyContent(Justify::End).AlignItems(Align::Start).Gap(4).Add({e, g}),
         });
       },
       {{150, 40, 50, 20}, {200, 30, 50, 40}, {0, 130, 50, 20}, {350, 130, 50, 20}, {296, 150, 50, 20},
        {350, 150, 50, 20}}},
      {"absolute placement against the padding box",
       [](Frame& f, auto& out) {
         // Absolute takes left, top, right and bottom distances. Left and right together set the
         // width, 400 - 5 - 5 = 390; a side given as nullopt is left open, so the next box keeps
         // its size and sits in the far corner.
         auto a = f.Column().Height(20).Absolute(5, 5, 5);
         auto b = Box(f, 30, 30).Absolute(std::nullopt, std::nullopt, 0, 0);
         auto c = Box(f, 100, 40);
         out = {a, b, c};
         // Absolute children take no room in the flow: the third child still starts at the
         // padding, 10, 10, as if it were the only one.
         return f.Column().Padding(10).AlignItems(Align::Start).Add({a, b, c});
       },
       {{5, 5, 390, 20}, {370, 270, 30, 30}, {10, 10, 100, 40}}},
      {"absolute placement inside a border",
       [](Frame& f, auto& out) {
         auto a = Box(f, 10, 10).Absolute(std::nullopt, 0, 0);
         out = {a};
         // Distances count from inside the border and ignore the padding: x is 400 - 2 - 10 = 388
         // and y is 2, not 22.
         return f.Column().Padding(20).Border(2, Color{}).Add(a);
       },
       {{388, 2, 10, 10}}},
      {"nested frame: header, sidebar and content",
       [](Frame& f, auto& out) {
         auto header = f.Row().Height(40), side = f.Column().Width(100), content = f.Column().Grow();
         auto status = f.Row().Height(24);
         // The body grows into what header and status leave, 300 - 40 - 24 = 236, and stretching
         // passes that height on to both of its children.
         auto body = f.Row().Grow().AlignItems(Align::Stretch).Add({side, content});
         out = {header, body, side, content, status};
         return f.Column().Add({header, body, status});
       },
       {{0, 0, 400, 40}, {0, 40, 400, 236}, {0, 40, 100, 236}, {100, 40, 300, 236}, {0, 276, 400, 24}}},
      {"content-sized boxes with minimum and maximum heights",
       [](Frame& f, auto& out) {
         auto a = f.Column().MinHeight(50).Add(Box(f, 20, 20));
         auto b = f.Column().MaxHeight(30).Add(Box(f, 20, 80));
         // The row wraps its content: 4 + 10 + 2 + 10 + 4 = 30 wide, and 4 + 16 + 4 = 24 high from
         // the taller child.
         auto c = f.Row().Padding(4).Gap(2).Add({Box(f, 10, 10), Box(f, 10, 16)});
         out = {a, b, c};
         return f.Column().AlignItems(Align::Start).Add({a, b, c});
       },
       {{0, 0, 20, 50}, {0, 50, 20, 30}, {0, 80, 30, 24}}},
  };
  for (const LayoutCase& c : cases) {
    // A new state for each case keeps anything one tree stores from reaching the next.
    WindowState st;
    Frame f(st, {}, {400, 300}, {});
    std::vector<Element> out;
    Element root = c.build(f, out);
    f.Finish(root);
    // Must be fatal, since the loop below indexes `want` by positions in `out`.
    ASSERT_EQ(out.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(f.RectOf(out[i]), c.want[i]) << c.name << ", element " << i;
    }
  }
}

class TextLayoutTest : public ::testing::Test {
 protected:
  // Runs before each test, so RegisterFonts has to succeed when called again in the same process.
  // A failure here is fatal and gtest skips the test body.
  void SetUp() override { ASSERT_TRUE(theme::RegisterFonts()); }
};

TEST_F(TextLayoutTest, TextSizesAndWraps) {
  WindowState st;
  Frame f(st, {}, {400, 300}, {});
  FontStyle style;
  style.Size = 13;
  style.LineHeight = 18;
  const std::string words = "select the rows of every table in the schema";
  float oneLine = MeasureWidth(style, words);
  Element single = f.Text(words, style);
  Element wrapped = f.Text(words, style).Wrap();
  Element narrow = f.Column().Width(120).AlignItems(Align::Start).Add(wrapped);
  Element padded = f.Text("Run", style).Padding(4, 10);
  Element root = f.Column().AlignItems(Align::Start).Add({single, narrow, padded});
  f.Finish(root);
  // The measured width is rounded up to a whole pixel, so the box is never narrower than its text.
  EXPECT_EQ(f.RectOf(single).W, std::ceil(oneLine));
  EXPECT_EQ(f.RectOf(single).H, 18);
  Rect w = f.RectOf(wrapped);
  EXPECT_LE(w.W, 120);
  EXPECT_GE(w.H, 18 * 3) << "three lines or more at 120 pixels";
  // A wrapped height is a whole number of line heights, with no rest.
  EXPECT_EQ(std::fmod(w.H, 18.0f), 0);
  EXPECT_EQ(f.RectOf(padded).H, 18 + 8);
  EXPECT_EQ(f.RectOf(padded).W, std::ceil(MeasureWidth(style, "Run")) + 20);

  // Lines break at blanks, between letters only where a word is wider
  // than the line; a hard newline always breaks.
  Span span{"alpha beta\ngamma"};
  // A negative width sets no limit, so only the newline breaks: two lines.
  TextLayout t = LayoutText(style, std::span<const Span>(&span, 1), -1);
  ASSERT_EQ(t.Lines.size(), 2u);
  EXPECT_FLOAT_EQ(t.Lines[1].Width, MeasureWidth(style, "gamma"));
  float word = std::max(MeasureWidth(style, "alpha"), MeasureWidth(style, "gamma"));
  // The limit is the wider of two words, so no two words share a line and none is split. The blank
  // after "alpha" hangs past the edge and is left out of the line's width.
  TextLayout tight = LayoutText(style, std::span<const Span>(&span, 1), word);
  ASSERT_EQ(tight.Lines.size(), 3u);
  EXPECT_FLOAT_EQ(tight.Lines[0].Width, MeasureWidth(style, "alpha"));
  EXPECT_EQ(tight.Lines[1].Glyphs.front().X, 0);
  TextLayout one = LayoutText(style, std::span<const Span>(&span, 1), 1);
  // 5 + 4 + 5 letters make 14 lines. The blank gets no line of its own, as blanks never force a
  // break, and the newline adds none.
  ASSERT_EQ(one.Lines.size(), 14u);  // a letter a line
  for (const TextLine& l : one.Lines) EXPECT_LE(l.Glyphs.size(), 2u);  // a letter and a hanging blank
}

// Every width cuts a title between characters: a ZWJ family, a flag, a
// keycap and Thai or Devanagari clusters are kept whole or not at all.
TEST_F(TextLayoutTest, EllipsisCutsBetweenClusters) {
  FontStyle style;
  const std::string names[] = {
      "ab \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 family",
      "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA 1\uFE0F\u20E3 x",
      "\u0e19\u0e49\u0e33\u0e43\u0e08 \u0915\u094d\u0937\u093f \u1000\u103b\u1031\u102c\u1004\u103a\u1038",
  };
  for (const std::string& name : names) {
    // The flags are indexed by byte offset into the name, so the length of a kept prefix can be
    // looked up directly. For these non-ASCII names the cluster flags come from ICU's character
    // boundaries.
    auto breaks = BreaksOf(name);
    float full = MeasureWidth(style, name);
    int cuts = 0;
    for (float w = 4; w < full; w += 1) {
      WindowState st;
      Frame f(st, {}, {600, 300}, {});
      auto text = f.Text(name, style).Ellipsis();
      f.Finish(f.Row().AlignItems(Align::Start).Add(f.Column().Width(w).AlignItems(Align::Start).Add(text)));
      std::string label = f.ShownText(text);
      if (label == name) continue;  // fits after all
      ASSERT_TRUE(label.ends_with("\u2026")) << w;
      // The ellipsis U+2026 takes three bytes in UTF-8.
      std::string kept = label.substr(0, label.size() - 3);
      ASSERT_TRUE(name.starts_with(kept)) << w << ": " << label;
      size_t end = kept.size();
      // Counts the cuts that fall within the text right after a visible character. The check after
      // the loop needs more than two, so the test can't pass on labels that are a bare ellipsis.
      if (end > 0 && name[end - 1] != ' ' && end < name.size()) cuts++;
      EXPECT_TRUE(end == 0 || (breaks->Flags[end] & kClusterBefore) || name[end] == ' ')
          << w << ": cut inside a character: " << label;
    }
    EXPECT_GT(cuts, 2) << name;
  }
}

TEST_F(TextLayoutTest, EllipsisCutsToTheWidth) {
  FontStyle style;
  const std::string name = "public.customer_orders_archive";
  float full = MeasureWidth(style, name);
  struct Case {
    float width;
    bool cut;
  };
  // From a width with room to spare down to 2 pixels, where the label may be nothing but the
  // ellipsis.
  for (Case c : {Case{full + 10, false}, Case{full / 2, true}, Case{20, true}, Case{2, true}}) {
    WindowState st;
    Frame f(st, {}, {400, 300}, {});
    auto text = f.Text(name, style).Ellipsis();
    f.Finish(f.Row().AlignItems(Align::Start).Add(f.Column().Width(c.width).AlignItems(Align::Start).Add(text)));
    std::string label = f.ShownText(text);
    EXPECT_NE(f.Accessibility().front().Label.find(name), std::string::npos) << "the full text stays accessible";
    if (!c.cut) {
      EXPECT_EQ(label, name);
      continue;
    }
    EXPECT_TRUE(label.ends_with("\u2026")) << c.width << ": " << label;
    // The ellipsis adds three bytes, so a shorter total means that at least one byte of the name
    // was dropped.
    EXPECT_LT(label.size(), name.size() + 3);
    // A bare ellipsis has no prefix to compare and may be wider than the column, so both checks
    // are left out for it.
    if (label.size() > 3) {
      EXPECT_TRUE(name.starts_with(label.substr(0, label.size() - 3))) << label;
      EXPECT_LE(MeasureWidth(style, label), c.width + 0.5f) << label;
    }
  }
}

TEST_F(TextLayoutTest, RichSpansKeepTheirStyles) {
  FontStyle base;
  std::vector<Span> spans = {{"Rows "}, {"1,024", Color{255, 0, 0, 255}, 700.0f}, {" loaded"}};
  TextLayout t = LayoutText(base, spans, -1);
  ASSERT_EQ(t.Lines.size(), 1u);
  std::set<uint16_t> seen;
  // Each glyph carries the index of the span it came from; all three must survive being laid out
  // on one line.
  for (const Glyph& g : t.Lines[0].Glyphs) seen.insert(g.Span);
  EXPECT_EQ(seen, (std::set<uint16_t>{0, 1, 2}));
  float plain = MeasureWidth(base, "Rows 1,024 loaded");
  EXPECT_GT(t.Width, plain) << "the bold span is wider";
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

TEST_F(TextLayoutTest, GlyphsAreRasterisedOnceIntoTheSharedAtlas) {
  FontStyle style;
  auto run = Shape(style, "W");
  ASSERT_EQ(run->Glyphs.size(), 1u);
  const Glyph& g = run->Glyphs[0];
  AtlasGlyph a = RasteriseGlyph(g.Face, g.Id, 13, 400, 0);
  ASSERT_GT(a.W, 4);
  ASSERT_GT(a.H, 4);
  // The same face, glyph, size and weight must give back the same place in the atlas, while
  // another weight gets a place of its own.
  AtlasGlyph again = RasteriseGlyph(g.Face, g.Id, 13, 400, 0);
  EXPECT_EQ(again.X, a.X);
  EXPECT_EQ(again.Y, a.Y);
  AtlasGlyph bold = RasteriseGlyph(g.Face, g.Id, 13, 700, 0);
  EXPECT_NE(std::make_pair(bold.X, bold.Y), std::make_pair(a.X, a.Y));
  EXPECT_GE(bold.W, a.W) << "the weight axis makes the stems wider";
  AtlasImage img = Atlas();
  int covered = 0;
  for (int y = a.Y; y < a.Y + a.H; y++) {
    for (int x = a.X; x < a.X + a.W; x++) {
      // Pixels are stored row by row, and the top byte of each one decides whether it counts as
      // covered.
      if ((img.Pixels[size_t(y) * size_t(img.Width) + size_t(x)] >> 24) > 128) covered++;
    }
  }
  EXPECT_GT(covered, 10);
  // Many sizes grow the atlas; earlier glyphs keep their places.
  uint64_t epoch = img.Epoch;
  // Steps of 0.25 from 20 up to 119.75 make 400 sizes. `img` was taken before them, so its height
  // is the old one to compare with.
  for (float size = 20; size < 120; size += 0.25f) RasteriseGlyph(g.Face, g.Id, size, 400, 0);
  EXPECT_GT(Atlas().Height, img.Height);
  EXPECT_GT(Atlas().Epoch, epoch);
  AtlasGlyph kept = RasteriseGlyph(g.Face, g.Id, 13, 400, 0);
  EXPECT_EQ(std::make_pair(kept.X, kept.Y), std::make_pair(a.X, a.Y));
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

TEST(LayoutTest, AScrollingColumnWithAGreatestHeightKeepsItsContentWhole) {
  WindowState st;
  std::vector<Rect> rows;
  Rect list;
  // The second pass starts from what the first left in `st`, and its rectangles replace the
  // first's, so the checks below see the settled layout.
  for (int frame = 0; frame < 2; frame++) {
    Frame f(st, {}, {400, 300}, {});
    auto col = f.ScrollY("list").MaxHeight(100);
    std::vector<Element> kids;
    for (int i = 0; i < 10; i++) {
      kids.push_back(f.Row().Height(30));
      col.Add(kids.back());
    }
    // Ten rows of 30 make 300 in a column held to 100. Unscrolled, the last row starts at 9 * 30 =
    // 270, well below the visible part.
    f.Finish(f.Column().AlignItems(Align::Start).Add(f.Column().Width(120).Add(col)));
    list = f.RectOf(col);
    rows.clear();
    for (Element k : kids) rows.push_back(f.RectOf(k));
  }
  EXPECT_EQ(list.H, 100);
  EXPECT_EQ(rows[9].H, 30) << "rows do not shrink to the column's height";
  EXPECT_EQ(rows[9].Y, 270);
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

// A view that builds from its own size asks for one more frame when its
// size changed, and only then; so does a list whose rows differ in height
// once their heights are measured.
TEST(LayoutTest, WatchedSizeAndVaryingRows) {
  WindowState st;
  auto frame = [&](float width) {
    Frame f(st, {}, {width, 300}, {});
    auto root = f.Row().AlignItems(Align::Stretch);
    // Each call makes a new Frame, so the key is what ties this element to the size remembered in
    // `st`.
    root.Add(f.Column().Key("watched").Grow().WatchSize());
    f.Finish(root);
    return f.WantsRedraw();
  };
  // The first frame has no earlier size to match and asks for a redraw; repeating a width doesn't,
  // and going from 400 to 300 asks just once.
  const std::pair<float, bool> steps[] = {{400, true}, {400, false}, {300, true}, {300, false}, {300, false}};
  for (auto [w, redraw] : steps) EXPECT_EQ(frame(w), redraw) << w;

  ListState ls;
  const float heights[] = {20, 50, 30};
  auto list = [&](bool* redraw) {
    Frame f(st, {}, {200, 60}, {});
    auto root = f.Column();
    // Each row is guessed at 10 high, so three take 30 of the 60 in view and the first pass builds
    // them all, which lets their real heights be measured.
    auto l = VaryingList(f, "rows", ls, 3, [](size_t) { return 10.0f; },
                         [&](Frame& ff, size_t i) { return ff.Column().Height(heights[i]); });
    root.Add(l.Grow());
    f.Finish(root);
    *redraw = f.WantsRedraw();
  };
  bool redraw = false;
  list(&redraw);  // estimated: every row fits
  EXPECT_EQ(ls.last, 2);
  list(&redraw);  // measured
  EXPECT_TRUE(redraw);
  EXPECT_EQ(ls.heights, (std::vector<float>{20, 50, 30}));
  list(&redraw);
  EXPECT_FALSE(redraw);
  EXPECT_EQ(ls.first, 0);
  EXPECT_EQ(ls.last, 1);  // 20 + 50 reach past the 60 in view
  // Row 2 starts at 70, but the offset can't pass 100 - 60 = 40. Row 0 ends at 20 and is out of
  // view; row 1, from 20 to 70, is still partly in it.
  ls.toTop = 2;
  list(&redraw);
  EXPECT_EQ(ls.first, 1);  // scrolled as far as it goes: 100 high, 60 in view
  EXPECT_EQ(ls.last, 2);
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

// Two headless contexts at once (two benchmarks' grids): each is set up
// with its own size, the first is not touched by the second.
TEST(HeadlessImGuiTest, EachContextKeepsItsOwnSize) {
  HeadlessImGui a(100, 50);
  HeadlessImGui b(200, 80);
  a.Begin();
  // GetIO answers for the current ImGui context, so the size is copied between Begin and End,
  // while `b` already exists.
  const float first = ImGui::GetIO().DisplaySize.x;
  a.End();
  ASSERT_EQ(first, 100);
  b.Begin();
  EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 200);
  EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 80);
  b.End();
}

}  // namespace
}  // namespace bexlune::ui::platform
