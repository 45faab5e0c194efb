#pragma once
// Colours: 8-bit sRGB red, green, blue and alpha, with the few operations
// the interface needs (parsing, alpha scaling, mixing, compositing).

#include <cstdint>
#include <optional>
#include <string_view>

namespace bexlune::ui::platform {

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const Color&, const Color&) = default;
  // Packed as ImGui expects (ABGR in a little-endian word).
  uint32_t Packed() const {
    return uint32_t(R) | (uint32_t(G) << 8) | (uint32_t(B) << 16) | (uint32_t(A) << 24);
  }
};

// Parses "#rrggbb" (opaque) or "#rrggbbaa"; nullopt for anything else.
std::optional<Color> ParseHex(std::string_view text);

// The colour with its alpha multiplied by `fraction` (0..1), rounded to the
// nearest 8-bit step; products at or below 0 give 0, at or above 1 give 255.
Color WithAlpha(Color c, float fraction);

// Each channel (alpha included) moved `t` of the way from a towards b:
// a * (1 - t) + b * t, rounded.
Color Mix(Color a, Color b, float t);

// Source-over compositing of `top` onto `bottom`.
Color Over(Color top, Color bottom);

}  // namespace bexlune::ui::platform
