/*
 * Answers which installed font file can draw a character, by having fontconfig sort the faces and
 * taking the first that passes the checks here. The configuration is loaded once and owned by the
 * object; answers are cached by code point. Nothing here locks, so callers must take turns, as
 * text.cpp does by holding its font lock.
 */
#include "ui/platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

namespace bexlune::ui::platform {

SystemFonts::SystemFonts() { config_ = FcInitLoadConfigAndFonts(); }

SystemFonts::~SystemFonts() {
  if (config_) FcConfigDestroy(config_);
}

std::optional<SystemFonts::Found> SystemFonts::For(char32_t cp) {
  if (auto it = cache_.find(cp); it != cache_.end()) return it->second;
  std::optional<Found> out;
  if (config_) {
    queries_++;
    FcPattern* pat = FcPatternCreate();
    FcCharSet* want = FcCharSetCreate();
    FcCharSetAddChar(want, FcChar32(cp));
    FcPatternAddCharSet(pat, FC_CHARSET, want);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    // Sorted by how well each face fits (the desktop's preferred sans
    // first); the first that really has the character wins.
    FcFontSet* set = FcFontSort(config_, pat, FcFalse, nullptr, &result);
    for (int i = 0; set && i < set->nfont && !out; i++) {
      FcPattern* font = set->fonts[i];
      FcCharSet* has = nullptr;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, FcChar32(cp))) {
        continue;
      }
      FcBool colour = FcFalse, scalable = FcTrue;
      if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
      if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
      FcChar8* file = nullptr;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      int index = 0;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      // The path is copied here, since file points into the set destroyed below.
      out = Found{reinterpret_cast<const char*>(file), index};
    }
    if (set) FcFontSetDestroy(set);
    FcCharSetDestroy(want);
    FcPatternDestroy(pat);
  }
  cache_.emplace(cp, out);
  return out;
}

}  // namespace bexlune::ui::platform
