/*
 * Turns hex text into 8-bit colours and combines colours in float, with Round8 clamping and
 * rounding the results back to a byte.
 */
#include "ui/platform/color.h"

#include <cmath>

namespace bexlune::ui::platform {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t Round8(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

}  // namespace

std::optional<Color> ParseHex(std::string_view text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  // Alpha starts at 255, so six digits, which fill v[0] to v[2], give an opaque colour.
  uint8_t v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{v[0], v[1], v[2], v[3]};
}

Color WithAlpha(Color c, float fraction) {
  float a = static_cast<float>(c.A) / 255.0f * fraction;
  if (a <= 0) {
    c.A = 0;
  } else if (a >= 1) {
    c.A = 255;
  } else {
    c.A = Round8(a * 255.0f);
  }
  return c;
}

Color Mix(Color a, Color b, float t) {
  auto m = [t](uint8_t x, uint8_t y) { return Round8(float(x) * (1 - t) + float(y) * t); };
  return Color{m(a.R, b.R), m(a.G, b.G), m(a.B, b.B), m(a.A, b.A)};
}

Color Over(Color top, Color bottom) {
  float ta = top.A / 255.0f, ba = bottom.A / 255.0f;
  float oa = ta + ba * (1 - ta);
  // With both alphas 0 the division below would be by zero, so the answer is the all-zero colour.
  if (oa <= 0) return Color{};
  // Channels are weighted by alpha, then divided by oa to undo that: white at alpha 51 (ta 0.2)
  // over opaque black gives 255 * 0.2 / 1 = 51.
  auto ch = [&](uint8_t t, uint8_t b) { return Round8((t * ta + b * ba * (1 - ta)) / oa); };
  return Color{ch(top.R, bottom.R), ch(top.G, bottom.G), ch(top.B, bottom.B), Round8(oa * 255.0f)};
}

}  // namespace bexlune::ui::platform
