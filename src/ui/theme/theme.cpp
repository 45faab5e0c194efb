/*
 * Turns a token set into the framework's theme, holds the process-wide type sizes and registers
 * the embedded fonts. Apply picks the set for a frame's appearance and installs a theme that
 * cachedUITheme builds through UITheme on first use and hands out again afterwards. The size
 * setters write globals that the text styles and row height read when called. Font registration
 * runs once and keeps its first result.
 */
#include "ui/theme/theme.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace bexlune::ui::theme {

using platform::Mix;
using platform::Over;
using platform::WithAlpha;

const Tokens& Of(const platform::Frame& f) { return f.Dark() ? Dark() : Light(); }

const Tokens& Apply(platform::Frame& f) {
  const Tokens& tk = Of(f);
  f.SetTheme(cachedUITheme(tk, f.Prefs()));
  return tk;
}

platform::Theme UITheme(const Tokens& tk, const platform::Preferences& prefs) {
  // A text scale of 0 or below counts as 1, so the font size stays positive; 1.25 gives 13 * 1.25
  // = 16.25.
  float scale = prefs.TextScale > 0 ? prefs.TextScale : 1;
  platform::Theme t;
  t.Dark = tk.Dark;
  t.Background = tk.Milk;
  t.Surface = tk.Chrome;
  t.SurfaceHover = Over(WithAlpha(tk.Hide, 0.06f), tk.Chrome);
  t.SurfacePressed = Over(WithAlpha(tk.Hide, 0.12f), tk.Chrome);
  t.Border = tk.LineStrong;
  t.Text = tk.Hide;
  t.MutedText = tk.Muted;
  t.Accent = tk.Select;
  t.AccentHover = Mix(tk.Select, tk.Hide, 0.08f);
  t.AccentPressed = Mix(tk.Select, tk.Hide, 0.16f);
  t.OnAccent = tk.OnSelect;
  t.AccentInactive = tk.Select;
  t.Danger = tk.Danger;
  t.Warning = tk.ButterInk;
  t.Success = tk.Ok;
  t.Selection = tk.SelectSoft;
  t.Focus = tk.Focus;
  t.InverseSurface = tk.Raised;
  t.InverseText = tk.Hide;
  t.Scrollbar = WithAlpha(tk.Muted, 0.5f);
  t.CornerRadius = 5;
  t.SpacingUnit = 4;
  t.FontSize = 13 * scale;
  t.FontFamily = kInterfaceFamily;
  t.TooltipDelayMs = 400;
  return t;
}

namespace {

struct UIThemeKey {
  // The set is compared by address, so a copy of a set gets its own entry. The scale is the only
  // preference UITheme reads; another one it starts to read has to join this key.
  const Tokens* tk;
  float scale;
  friend bool operator<(const UIThemeKey& a, const UIThemeKey& b) {
    return a.tk != b.tk ? a.tk < b.tk : a.scale < b.scale;
  }
};

std::mutex themeMu;
// Frames are given raw pointers to these themes, so entries are not erased and the map is not
// freed at exit.
std::map<UIThemeKey, std::unique_ptr<platform::Theme>>* themeCache = nullptr;

}  // namespace

const platform::Theme* cachedUITheme(const Tokens& tk, const platform::Preferences& prefs) {
  std::lock_guard lock(themeMu);
  if (!themeCache) themeCache = new std::map<UIThemeKey, std::unique_ptr<platform::Theme>>();
  UIThemeKey key{&tk, prefs.TextScale};
  auto& slot = (*themeCache)[key];
  if (!slot) slot = std::make_unique<platform::Theme>(UITheme(tk, prefs));
  return slot.get();
}

platform::FontStyle TextStyle::Font() const {
  platform::FontStyle f;
  f.Family = Family;
  f.Size = Size;
  f.LineHeight = LineHeight;
  f.Weight = Weight;
  if (std::string_view(Family) == kMonoFamily) f.Features = "liga=0,calt=0";
  return f;
}

TextStyle CellText() { return TextStyle{kMonoFamily, CellFontSize, CellLineHeight, 400}; }
TextStyle SQLText() { return TextStyle{kMonoFamily, SQLFontSize, SQLLineHeight, 400}; }

void SetFontSizes(float grid, float editor) {
  if (grid > 0 && grid != CellFontSize) {
    CellFontSize = grid;
    // Keeps the 16 to 12 ratio, rounded to a whole number: 13 gives 17.33, so 17; 14 gives 18.67,
    // so 19.
    CellLineHeight = float(int(16.0f * grid / 12.0f + 0.5f));
  }
  if (editor > 0 && editor != SQLFontSize) {
    SQLFontSize = editor;
    SQLLineHeight = float(int(20.0f * editor / 13.0f + 0.5f));
  }
}

void SetGridStripes(bool on) { ZebraRows = on; }

float GridRowHeight() { return std::max(24.0f, 8 + CellLineHeight); }

Status FontRegistrar::Register(std::span<const FontFile> files) {
  std::call_once(once_, [&] {
    for (const FontFile& f : files) {
      // The return leaves only the lambda, so the once flag is spent: later calls get this error
      // without a retry, and files registered before it stay registered.
      if (Status st = platform::RegisterFont(f.Family, f.Bytes); !st) {
        result_ = Fail(Error::Wrapping(st.error(), fmt::format("register {}: {}", f.Family, st.error().Message())));
        return;
      }
    }
  });
  return result_;
}

Status RegisterFonts() {
  static FontRegistrar registrar;
  static std::once_flag fallbackOnce;
  Status st = registrar.Register(fontdata::Faces);
  // Symbols the interface faces lack (the command, shift and return keys,
  // arrows, box drawing) come from the fallback faces: monospaced text
  // tries the monospaced one first.
  std::call_once(fallbackOnce, [&] {
    // A failed registration uses up this flag too, so the fallbacks are not added by a later call.
    if (!st) return;
    for (size_t i = 0; i < fontdata::Fallbacks.size(); i++) {
      // a fallback that does not load leaves its characters to the next one
      (void)platform::AddFallbackFont(fontdata::Fallbacks[i].Bytes, i == 0 && fontdata::Fallbacks.size() > 1);
    }
  });
  return st;
}

std::string FontFaceRules(std::string_view urlPrefix) {
  std::string out;
  for (const FontFile& f : fontdata::Faces) {
    // Prefix and name are joined as they are, so the prefix brings its own final slash. Doubled
    // braces print as single ones.
    out += fmt::format(
        "@font-face {{\n  font-family: '{}';\n  font-style: {};\n  font-weight: {};\n  src: url({}{}) "
        "format('truetype');\n  unicode-range: {};\n}}\n",
        f.Family, f.Italic ? "italic" : "normal", f.Weights, urlPrefix, f.Name, f.Ranges);
  }
  return out;
}

}  // namespace bexlune::ui::theme
