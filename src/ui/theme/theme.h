#pragma once
// The theme: token sets installed into every frame, the framework theme
// derived from them, process-wide type sizes, and the program's fonts.

#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ui/platform/frame.h"
#include "ui/theme/font_files.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::theme {

// Chooses the set for the frame's appearance, installs the framework theme
// built from it into the frame and returns the set. Call it at the top of
// every frame, before any widget.
const Tokens& Apply(platform::Frame& f);

// The dark set when the frame's current framework theme is dark, else the
// light set.
const Tokens& Of(const platform::Frame& f);

// The framework theme built from a set and the frame's preferences.
platform::Theme UITheme(const Tokens& tk, const platform::Preferences& prefs);

// The cached framework theme for a set and the preferences' text scale.
const platform::Theme* cachedUITheme(const Tokens& tk, const platform::Preferences& prefs);

// Text styles. The grid and SQL sizes follow the settings (SetFontSizes).
struct TextStyle {
  const char* Family;
  float Size;
  float LineHeight;
  float Weight;
  platform::FontStyle Font() const;
};
inline constexpr const char* kInterfaceFamily = "Instrument Sans";
inline constexpr const char* kMonoFamily = "JetBrains Mono";
inline constexpr TextStyle StrongText{kInterfaceFamily, 13, 18, 500};
inline constexpr TextStyle SmallSQLText{kMonoFamily, 11.5f, 16, 400};

inline float CellFontSize = 12;
inline float CellLineHeight = 16;
inline float SQLFontSize = 13;
inline float SQLLineHeight = 20;
inline bool ZebraRows = true;

TextStyle CellText();
TextStyle SQLText();

// Stores new grid and editor font sizes (a size not above 0 or equal to the
// current one leaves its pair alone) and recomputes their line heights.
void SetFontSizes(float grid, float editor);
void SetGridStripes(bool on);
// max(24, 8 + CellLineHeight).
float GridRowHeight();

// Registers the program's fonts once per process; every call returns the
// result of that one run. Each family is a chain of files by script (Latin,
// extended Latin, Cyrillic, Greek, Vietnamese for the monospaced face), then
// the embedded symbol faces, then the faces installed on the system.
Status RegisterFonts();

// The @font-face rules for the embedded fonts, for pages that load them as
// `urlPrefix` + the file's Name: one rule per file, with its family, style,
// weight range and character ranges.
std::string FontFaceRules(std::string_view urlPrefix);

// Registers a list of fonts once: the first call registers them in order,
// stopping at the first failure ("register <family>: <reason>"); every call
// returns what that first call kept.
class FontRegistrar {
 public:
  Status Register(std::span<const FontFile> files);

 private:
  std::once_flag once_;
  Status result_;
};

}  // namespace bexlune::ui::theme
