#pragma once
// Installed faces found through fontconfig, for characters the program's
// own faces lack. Faces are named by file (and face index within it) so
// that large faces (CJK faces run to tens of megabytes) are opened from
// disk rather than copied. Every code point's answer is kept, misses too:
// a page of unknown characters asks fontconfig once per character, not once
// per frame.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

struct _FcConfig;

namespace bexlune::ui::platform {

class SystemFonts {
 public:
  // Loads the configuration fontconfig would use now (FONTCONFIG_FILE or
  // the system's). Without one every look-up misses.
  SystemFonts();
  ~SystemFonts();
  SystemFonts(const SystemFonts&) = delete;
  SystemFonts& operator=(const SystemFonts&) = delete;

  struct Found {
    std::string Path;
    int Index = 0;
    friend bool operator==(const Found&, const Found&) = default;
  };
  // The best installed scalable face with a glyph for `cp`. Colour bitmap
  // faces (emoji) are passed over: text is drawn as tinted coverage.
  std::optional<Found> For(char32_t cp);

  // How many times fontconfig was asked (tests).
  int Queries() const { return queries_; }

 private:
  _FcConfig* config_ = nullptr;
  std::unordered_map<char32_t, std::optional<Found>> cache_;
  int queries_ = 0;
};

}  // namespace bexlune::ui::platform
