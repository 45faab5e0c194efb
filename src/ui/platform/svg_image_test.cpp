/*
 * Paints tiny documents whose viewBox is as large as the picture, so that one user unit is one
 * pixel and coverage can be worked out by hand. Good documents are checked at a few probe pixels;
 * those with something undrawable must give an error instead of a picture. Doc supplies a sized
 * root, so what is refused inside it is the body or the picture size asked for.
 */
#include "ui/platform/svg_image.h"

#include <gtest/gtest.h>

#include <string>

namespace bexlune::ui::platform {
namespace {

std::string Doc(std::string_view body) {
  return "<?xml version=\"1.0\"?>\n<!-- a test -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">" +
         std::string(body) + "</svg>";
}

TEST(SvgImageTest, PaintsCoverageColourAndGradients) {
  struct Probe {
    int x, y;
    uint32_t rgba;  // R | G << 8 | B << 16 | A << 24
  };
  struct Case {
    const char* body;
    std::vector<Probe> probes;
  };
  // The first rect covers 0.5 × 0.5 of its corner pixel, a quarter, hence alpha 0x40. Half white
  // over blue gives red and green 128 and blue 255, packed as 0xffff8080. The gradient's first
  // pixel centre lies at 0.5 / 4 = 0.125 of the way, and 0.125 × 255 is about 32, or 0x20.
  const Case cases[] = {
      // Edges half across a pixel cover half of it, in both directions.
      {R"svg(<rect x="0.5" y="0.5" width="3" height="3"/>)svg", {{0, 0, 0x40000000}, {1, 0, 0x80000000},
                                                          {0, 2, 0x80000000}, {2, 2, 0xff000000}}},
      {R"svg(<g fill="#f00" fill-opacity="0.5"><path d="M0 0h4v4H0z"/></g>)svg", {{1, 1, 0x800000ff}}},
      // Clear pixels are white, laid-over ones mix.
      {R"svg(<rect width="2" height="4" fill="#00f"/><rect width="4" height="4" fill="#fff" fill-opacity=".5"/>)svg",
       {{0, 0, 0xffff8080}, {3, 0, 0x80ffffff}}},
      // From the shape's left edge to its right, sampled at pixel centres.
      {R"svg(<defs><linearGradient id="g"><stop offset="0" stop-color="#000"/><stop offset="100%" stop-color="#fff"/>
          </linearGradient></defs><rect width="4" height="4" fill="url(#g)"/>)svg",
       {{0, 0, 0xff202020}, {3, 3, 0xffdfdfdf}}},
      // A stroke straddles the outline; a path's even-odd rule leaves a hole.
      {R"svg(<rect x="1" y="1" width="2" height="2" fill="none" stroke="#000" stroke-width="2"/>)svg",
       {{0, 0, 0xff000000}, {1, 1, 0xff000000}, {2, 2, 0xff000000}}},
      {R"svg(<rect x="1.5" y="1.5" width="1" height="1" fill="none" stroke="#000"/>)svg",
       {{1, 1, 0xff000000}, {0, 0, 0x00ffffff}}},
      {R"svg(<path fill-rule="evenodd" d="M0 0h4v4H0zM1 1h2v2H1z"/>)svg", {{0, 0, 0xff000000}, {1, 1, 0x00ffffff}}},
  };
  for (const Case& c : cases) {
    auto img = PaintSVG(Doc(c.body), 4, 4);
    ASSERT_TRUE(img) << c.body << ": " << img.error().Message();
    for (const Probe& p : c.probes) {
      uint32_t px = (*img)->Pixels[size_t(p.y) * 4 + size_t(p.x)];
      // Channels are compared apart, because a rounding step in the alpha byte would be a huge
      // difference in the packed number.
      for (int ch = 0; ch < 4; ch++) {
        int got = int((px >> (8 * ch)) & 0xff), want = int((p.rgba >> (8 * ch)) & 0xff);
        EXPECT_NEAR(got, want, 2) << c.body << " at " << p.x << "," << p.y << " channel " << ch;
      }
    }
  }
}

TEST(SvgImageTest, RefusesWhatItCannotDrawAsWritten) {
  for (const char* body : {
           R"svg(<circle r="2"/>)svg",
           R"svg(<path d="M0 0h4" stroke="#000"/>)svg",
           R"svg(<rect width="4" height="4" style="fill:red"/>)svg",
           R"svg(<g transform="scale(2)"><rect width="1" height="1"/></g>)svg",
           R"svg(<rect width="4" height="4" fill="red"/>)svg",
           R"svg(<rect width="4" height="4" fill="url(#nowhere)"/>)svg",
           R"svg(<rect width="4" height="4" rx="1x"/>)svg",
           R"svg(<g><rect width="4" height="4"/>)svg",
           R"svg(<rect width="4" height="4"></g>)svg",
       }) {
    EXPECT_FALSE(PaintSVG(Doc(body), 4, 4)) << body;
  }
  // Written without Doc, whose viewBox would give the document a size and whose root would hide
  // the wrong element.
  EXPECT_FALSE(PaintSVG("<svg><rect width=\"1\" height=\"1\"/></svg>", 4, 4)) << "no size";
  EXPECT_FALSE(PaintSVG("<g/>", 4, 4)) << "not an svg";
  EXPECT_FALSE(PaintSVG(Doc(""), 0, 4));
}

}  // namespace
}  // namespace bexlune::ui::platform
