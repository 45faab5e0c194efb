#pragma once
// The program's embedded font files.

#include <cstdint>
#include <span>

namespace bexlune::ui::theme {

// A font file to register under a family name. The embedded files also say
// what the assistant's pages need to serve them: their style, weight range
// and character ranges (CSS forms: "100 800", "U+0000-00FF,U+0131").
struct FontFile {
  const char* Family;
  std::span<const uint8_t> Bytes;
  bool Italic = false;
  const char* Weights = "";
  const char* Ranges = "";
  const char* Name = "";  // a file name for the file ("jetbrains-mono-greek-wght-normal.ttf")
};

namespace fontdata {
// The interface faces, each family's files in the order they are searched
// for a character (the first is the family's main file).
extern const std::span<const FontFile> Faces;
// The fallback faces for symbols: monospaced first, then proportional.
extern const std::span<const FontFile> Fallbacks;
}  // namespace fontdata

}  // namespace bexlune::ui::theme
