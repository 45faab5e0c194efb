// The marks as painted here, held up against librsvg's drawing of the same
// files.

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "ui/kit/assets.h"
#include "ui/kit/logos.h"

namespace bexlune::ui::kit {

namespace {

// librsvg's picture of the document at size × size: premultiplied ARGB as
// cairo keeps it, one word a pixel.
std::vector<uint32_t> Librsvg(std::span<const uint8_t> svg, int size) {
  std::vector<uint32_t> out;
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), gsize(svg.size()), &err);
  if (!handle) {
    ADD_FAILURE() << "librsvg: " << (err ? err->message : "?");
    if (err) g_error_free(err);
    return out;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(size), double(size)};
  if (rsvg_handle_render_document(handle, cr, &viewport, &err)) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size; y++) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      out.insert(out.end(), row, row + size);
    }
  } else {
    ADD_FAILURE() << "librsvg: " << (err ? err->message : "?");
  }
  if (err) g_error_free(err);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

struct Gaps {
  double MeanAlpha = 0;
  int MaxAlpha = 0;
  double MeanColour = 0;  // over pixels both draw nearly opaque
  int MaxColour = 0;
};

// How far the picture is from librsvg's, in steps of 255.
Gaps Compare(const platform::ImageData& img, const std::vector<uint32_t>& ref) {
  Gaps g;
  size_t solid = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    uint32_t px = img.Pixels[i], argb = ref[i];
    int a = int(px >> 24), ra = int(argb >> 24);
    g.MeanAlpha += std::abs(a - ra);
    g.MaxAlpha = std::max(g.MaxAlpha, std::abs(a - ra));
    if (a < 224 || ra < 224) continue;
    solid++;
    for (int ch = 0; ch < 3; ch++) {
      int mine = int((px >> (8 * ch)) & 0xff);
      int theirs = int((argb >> (16 - 8 * ch)) & 0xff) * 255 / ra;  // cairo keeps red highest
      g.MeanColour += std::abs(mine - theirs) / 3.0;
      g.MaxColour = std::max(g.MaxColour, std::abs(mine - theirs));
    }
  }
  g.MeanAlpha /= double(ref.size());
  if (solid > 0) g.MeanColour /= double(solid);
  return g;
}

TEST(LogoTest, MarksMatchLibrsvgsDrawingOfTheirFiles) {
  struct Case {
    const char* name;
    std::span<const uint8_t> svg;
    std::function<std::shared_ptr<const platform::ImageData>(int)> paint;
    bool mask;  // white: only the coverage is compared
  };
  auto engine = [](Engine e) { return [e](int size) { return engineSVG(e, size); }; };
  const Case cases[] = {
      {"PostgreSQL", assets::EnginePostgreSQL, engine(Engine::PostgreSQL), true},
      {"MySQL", assets::EngineMySQL, engine(Engine::MySQL), true},
      {"MariaDB", assets::EngineMariaDB, engine(Engine::MariaDB), true},
      {"SQLite", assets::EngineSQLite, engine(Engine::SQLite), true},
      {"Bexlune", assets::Mark, MarkImage, false},
  };
  for (const Case& c : cases) {
    for (int size : {12, 16, 24, 64, 200}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << size);
      auto img = c.paint(size);
      ASSERT_NE(img, nullptr);
      ASSERT_EQ(img->Width, size);
      ASSERT_EQ(img->Height, size);
      auto ref = Librsvg(c.svg, size);
      ASSERT_EQ(ref.size(), img->Pixels.size());
      Gaps g = Compare(*img, ref);
      // The two part only where an edge crosses a pixel: librsvg (cairo)
      // samples a pixel's rows, FreeType takes the exact area.
      EXPECT_LE(g.MeanAlpha, 2.0);
      EXPECT_LE(g.MaxAlpha, 32);
      if (!c.mask) {
        EXPECT_LE(g.MeanColour, 1.5);
        EXPECT_LE(g.MaxColour, 24);
      }
    }
  }
}

}  // namespace
}  // namespace bexlune::ui::kit
