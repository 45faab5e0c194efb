// bexlune-svgpng IN.svg SIZE OUT.png [SIZE OUT.png ...]: paints the SVG
// document into a SIZE × SIZE picture for each pair and writes it as PNG.

#include <png.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ui/platform/svg_image.h"

using namespace bexlune;

namespace {

// Splits each pixel into bytes from the lowest up, so red must sit in the low byte, as
// PNG_FORMAT_RGBA reads them; done with shifts, this does not depend on the machine's byte order.
bool writePng(const std::string& path, const ui::platform::ImageData& img) {
  std::vector<uint8_t> rgba;
  rgba.reserve(img.Pixels.size() * 4);
  for (uint32_t p : img.Pixels) {
    rgba.push_back(uint8_t(p));
    rgba.push_back(uint8_t(p >> 8));
    rgba.push_back(uint8_t(p >> 16));
    rgba.push_back(uint8_t(p >> 24));
  }
  // Zeroed because libpng wants the unset fields, opaque among them, null before it writes.
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = png_uint_32(img.Width);
  out.height = png_uint_32(img.Height);
  out.format = PNG_FORMAT_RGBA;
  // The stride counts components, four to a pixel.
  if (!png_image_write_to_file(&out, path.c_str(), 0, rgba.data(), img.Width * 4, nullptr)) {
    fmt::print(stderr, "bexlune-svgpng: cannot write {}: {}\n", path, out.message);
    png_image_free(&out);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name, IN.svg and whole pairs make an even argc of at least 4.
  if (argc < 4 || argc % 2 != 0) {
    fmt::print(stderr, "usage: bexlune-svgpng IN.svg SIZE OUT.png [SIZE OUT.png ...]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fmt::print(stderr, "bexlune-svgpng: cannot read {}\n", argv[1]);
    return 1;
  }
  std::stringstream doc;
  doc << in.rdbuf();
  std::string svg = doc.str();
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view s = argv[i];
    int size = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), size);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "64px".
    if (ec != std::errc() || end != s.data() + s.size() || size < 1 || size > 4096) {
      fmt::print(stderr, "bexlune-svgpng: {} is no size\n", s);
      return 2;
    }
    auto img = ui::platform::PaintSVG(svg, size, size);
    if (!img) {
      fmt::print(stderr, "bexlune-svgpng: {}: {}\n", argv[1], img.error().Message());
      return 1;
    }
    // A failure ends the run, but the pictures of earlier pairs are already written.
    if (!writePng(argv[i + 1], **img)) return 1;
  }
  return 0;
}
