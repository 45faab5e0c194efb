/*
 * Each colour set is one positional list of hexadecimal texts that Build parses and writes into a
 * Tokens value. Light and Dark keep their result in a function-local static, so the parsing
 * happens on the first call and later calls return the same object. EnvColor and Stripe derive
 * single colours from a finished set, and Shadow::On turns a shadow entry into two specs on an
 * element.
 */
#include "ui/theme/tokens.h"

#include <cstdlib>
#include <initializer_list>

namespace bexlune::ui::theme {

namespace {

// Fills the colour fields in their declared order from hexadecimal texts.
Tokens Build(bool dark, std::initializer_list<const char*> hex, Shadow popover, Shadow dialog) {
  Tokens t;
  t.Dark = dark;
  // Position is the only link between a text and its field: the 8th fills Hide, the 36th Chart1,
  // the 41st Sequential[0]. A new field needs its entry at the same place here and in both tables.
  Color* fields[] = {&t.Milk, &t.Chrome, &t.Sunken, &t.Rail, &t.Raised, &t.Line, &t.LineStrong, &t.Hide,
                     &t.Muted, &t.Faint, &t.Select, &t.OnSelect, &t.SelectSoft, &t.Focus, &t.Butter,
                     &t.OnButter, &t.ButterSoft, &t.ButterInk, &t.Ok, &t.OkSoft, &t.Danger, &t.DangerSoft,
                     &t.Warn, &t.OnWarn, &t.WarnSoft, &t.EnvLocal, &t.EnvDev, &t.EnvStaging,
                     &t.EnvProduction, &t.OnEnv, &t.SynKeyword, &t.SynString, &t.SynNumber, &t.SynComment,
                     &t.SynFunction, &t.Chart1, &t.Chart2, &t.Chart3, &t.Chart4, &t.Chart5,
                     &t.Sequential[0], &t.Sequential[1], &t.Sequential[2], &t.Sequential[3],
                     &t.Sequential[4], &t.Sequential[5], &t.Sequential[6]};
  static_assert(sizeof(fields) / sizeof(fields[0]) == 47);
  // The assertion above counts the pointers at compile time; this counts the texts at run time,
  // before the loop can write past the array. Two swapped entries pass both checks.
  if (hex.size() != 47) std::abort();
  size_t i = 0;
  for (const char* h : hex) {
    auto c = platform::ParseHex(h);
    if (!c) std::abort();  // the tables below are fixed: a bad entry is a programming error
    *fields[i++] = *c;
  }
  t.ShadowPopover = popover;
  t.ShadowDialog = dialog;
  return t;
}

Color Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Color{r, g, b, a}; }

}  // namespace

const Tokens& Light() {
  static const Tokens set = Build(
      false,
      {"#ffffff", "#f5f6f7", "#eef0f2", "#e4e7ea", "#ffffff", "#e3e5e8", "#7f8790", "#17191c", "#5b626b",
       "#a3a9b0", "#1f5fd1", "#ffffff", "#e2ecfd", "#1f5fd1", "#f0ae1c", "#2b1d00", "#fff1c9", "#8a5700",
       "#1b7a46", "#e2f5ea", "#c4262b", "#fde7e7", "#c2410c", "#ffffff", "#fdeadf", "#5d6773", "#0c7568",
       "#7044c4", "#c8231c", "#ffffff", "#1f4fb5", "#2a7a3b", "#8b3aa8", "#646b75", "#0c7568", "#2a78d6",
       "#eb6834", "#1baf7a", "#6250d6", "#e87ba4", "#eef4fc", "#d3e3f8", "#b0cdf2", "#86b1ea", "#5a92df",
       "#2a78d6", "#1c5aad"},
      Shadow{4, 14, Rgba(0x10, 0x12, 0x16, 31), Rgba(0x10, 0x12, 0x16, 20)},
      Shadow{18, 48, Rgba(0x10, 0x12, 0x16, 56), Rgba(0x10, 0x12, 0x16, 20)});
  return set;
}

// The ring is translucent white here, where the light set uses a near-black one. Sequential also
// runs the other way, from dark to light.
const Tokens& Dark() {
  static const Tokens set = Build(
      true,
      {"#18191b", "#1e2023", "#141517", "#0e0f10", "#232528", "#2b2e32", "#6b727b", "#e6e8eb", "#9ba2ab",
       "#5d636b", "#6b9fff", "#0b1220", "#1c2c4a", "#6b9fff", "#f3bb3d", "#2b1d00", "#3b2c08", "#f3bb3d",
       "#4cc28a", "#14301f", "#ff6b66", "#3c1818", "#fb8a3c", "#1f0e02", "#3a2213", "#8d96a1", "#35bfae",
       "#a88af2", "#ff5a4f", "#111214", "#79a6ff", "#86d196", "#d49bf0", "#858d97", "#3cc4b3", "#3987e5",
       "#d95926", "#199e70", "#9085e9", "#d55181", "#1b2433", "#1d3352", "#22467a", "#2a5ea6", "#3987e5",
       "#6aa6ee", "#a5c9f6"},
      Shadow{6, 18, Rgba(0, 0, 0, 140), Rgba(0xff, 0xff, 0xff, 20)},
      Shadow{22, 56, Rgba(0, 0, 0, 179), Rgba(0xff, 0xff, 0xff, 26)});
  return set;
}

Color Tokens::EnvColor(Env env) const {
  if (env == "dev") return EnvDev;
  if (env == "staging") return EnvStaging;
  if (env == "production") return EnvProduction;
  // Empty text and other spellings land here too: "Production" gets EnvLocal.
  return EnvLocal;
}

Color Tokens::Stripe() const { return platform::WithAlpha(Hide, 0.035f); }

platform::Element Shadow::On(platform::Element e) const {
  e.Shadow(platform::ShadowSpec{{0, Y}, Blur, 0, Color});
  // With no offset and no blur, the spread of 1 leaves a hard one-pixel edge.
  e.Shadow(platform::ShadowSpec{{0, 0}, 0, 1, Ring});
  return e;
}

}  // namespace bexlune::ui::theme
