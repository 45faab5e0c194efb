/*
 * Turns embedded SVG marks into pictures and wraps them in frame elements. The element builders
 * round the asked size to whole pixels, then take the picture from one shared cache, painting it
 * on a miss. The lock is held while painting, so a second thread wanting the same picture waits
 * for it.
 */
#include "ui/kit/logos.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <span>

#include "ui/kit/assets.h"
#include "ui/platform/svg_image.h"

namespace bexlune::ui::kit {

namespace {

// Paints SVG bytes into a w × h picture; as a mask, every pixel is white
// and keeps only its coverage.
std::shared_ptr<const platform::ImageData> Render(std::span<const uint8_t> svg, int w, int h, bool mask) {
  auto img = platform::PaintSVG({reinterpret_cast<const char*>(svg.data()), svg.size()}, w, h);
  if (!img) return nullptr;
  if (mask) {
    // Alpha sits in the top byte and stays: 0x80123456 becomes 0x80ffffff.
    for (uint32_t& px : (*img)->Pixels) px |= 0xffffffu;
  }
  return *img;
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
// Guarded by cacheMu. The first key is the engine's value, or -1 for the program's mark, so no
// engine may have that value.
std::map<std::pair<int, int>, std::shared_ptr<const platform::ImageData>> cache;

}  // namespace

std::shared_ptr<const platform::ImageData> engineSVG(Engine e, int size) {
  auto bytes = EngineBytes(e);
  if (bytes.empty() || size <= 0) return nullptr;
  std::lock_guard lock(cacheMu);
  auto& slot = cache[{int(e), size}];
  // A failed paint leaves the slot null, so the next call tries again.
  if (!slot) slot = Render(bytes, size, size, true);
  return slot;
}

platform::Element EngineIcon(platform::Frame& f, Engine e, float size) {
  // 15.6 gives 16; 0.3 rounds to 0 and is raised to 1, as engineSVG refuses 0.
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
