#include "ui/kit/logos.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <span>

namespace bexlune::ui::kit {

namespace assets {
extern const std::span<const uint8_t> EnginePostgreSQL;
extern const std::span<const uint8_t> EngineMySQL;
extern const std::span<const uint8_t> EngineMariaDB;
extern const std::span<const uint8_t> EngineSQLite;
extern const std::span<const uint8_t> Mark;
}  // namespace assets

namespace {

// Renders SVG bytes into a w × h picture; as a mask, every pixel is white
// and keeps only its coverage.
std::shared_ptr<const platform::ImageData> Render(std::span<const uint8_t> svg, int w, int h, bool mask) {
  if (w <= 0 || h <= 0) return nullptr;
  GError* err = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), gsize(svg.size()), &err);
  if (!handle) {
    if (err) g_error_free(err);
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(w), double(h)};
  bool ok = rsvg_handle_render_document(handle, cr, &viewport, &err);
  if (err) g_error_free(err);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::shared_ptr<platform::ImageData> img;
  if (ok) {
    img = std::make_shared<platform::ImageData>();
    img->Width = w;
    img->Height = h;
    img->Id = platform::ImageData::NextId();
    img->Pixels.resize(size_t(w) * size_t(h));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; y++) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      for (int x = 0; x < w; x++) {
        uint32_t argb = row[x];  // premultiplied, native endian
        uint32_t a = argb >> 24;
        uint32_t r = 255, g = 255, b = 255;
        if (!mask && a > 0) {
          r = std::min<uint32_t>(255, ((argb >> 16) & 0xff) * 255 / a);
          g = std::min<uint32_t>(255, ((argb >> 8) & 0xff) * 255 / a);
          b = std::min<uint32_t>(255, (argb & 0xff) * 255 / a);
        }
        img->Pixels[size_t(y) * size_t(w) + size_t(x)] = r | (g << 8) | (b << 16) | (a << 24);
      }
    }
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return img;
}

std::span<const uint8_t> EngineBytes(Engine e) {
  switch (e) {
    case Engine::PostgreSQL: return assets::EnginePostgreSQL;
    case Engine::MySQL: return assets::EngineMySQL;
    case Engine::MariaDB: return assets::EngineMariaDB;
    case Engine::SQLite: return assets::EngineSQLite;
  }
  return {};
}

// Pictures by (what, size), kept for the life of the process.
std::mutex cacheMu;
std::map<std::pair<int, int>, std::shared_ptr<const platform::ImageData>> cache;

}  // namespace

std::shared_ptr<const platform::ImageData> engineSVG(Engine e, int size) {
  auto bytes = EngineBytes(e);
  if (bytes.empty() || size <= 0) return nullptr;
  std::lock_guard lock(cacheMu);
  auto& slot = cache[{int(e), size}];
  if (!slot) slot = Render(bytes, size, size, true);
  return slot;
}

platform::Element EngineIcon(platform::Frame& f, Engine e, float size) {
  int px = std::max(1, int(std::lround(size)));
  return f.Image(engineSVG(e, px), true).Size(size, size).FontSize(size).Shrink(0);
}

std::shared_ptr<const platform::ImageData> MarkImage(int width) {
  if (width <= 0) return nullptr;
  std::lock_guard lock(cacheMu);
  auto& slot = cache[{-1, width}];
  if (!slot) slot = Render(assets::Mark, width, width, false);  // the mark is square
  return slot;
}

platform::Element Mark(platform::Frame& f, float width) {
  int px = std::max(1, int(std::lround(width)));
  return f.Image(MarkImage(px))
      .Size(width, width)
      .Shrink(0)
      .SetRole(platform::Role::Image)
      .Label("Bexlune");
}

}  // namespace bexlune::ui::kit
