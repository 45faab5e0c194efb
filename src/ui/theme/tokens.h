#pragma once
// Design tokens: the colours, shadows and dark flag of every view, in a
// light and a dark set.

#include <array>
#include <string_view>

#include "ui/platform/color.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::theme {

using platform::Color;

// The environment tag of a connection as the kit sees it: "local", "dev",
// "staging" or "production" (anything else is treated as "local").
using Env = std::string_view;

// A drop shadow with a one-pixel ring around the element.
struct Shadow {
  float Y = 0;     // vertical offset, downwards
  float Blur = 0;  // blur radius
  platform::Color Color;
  platform::Color Ring;

  // Adds the drop shadow, then the ring, to `e` and returns it.
  platform::Element On(platform::Element e) const;
};

struct Tokens {
  bool Dark = false;
  Color Milk, Chrome, Sunken, Rail, Raised, Line, LineStrong, Hide, Muted, Faint;
  Color Select, OnSelect, SelectSoft, Focus;
  Color Butter, OnButter, ButterSoft, ButterInk;
  Color Ok, OkSoft, Danger, DangerSoft, Warn, OnWarn, WarnSoft;
  Color EnvLocal, EnvDev, EnvStaging, EnvProduction, OnEnv;
  Color SynKeyword, SynString, SynNumber, SynComment, SynFunction;
  Color Chart1, Chart2, Chart3, Chart4, Chart5;
  std::array<Color, 7> Sequential;
  Shadow ShadowPopover, ShadowDialog;

  // Chart1 to Chart5 in series order.
  std::array<Color, 5> Charts() const { return {Chart1, Chart2, Chart3, Chart4, Chart5}; }
  // The colour of an environment tag (exact, case-sensitive match).
  Color EnvColor(Env env) const;
  // Background of every second row in striped tables: Hide at 3.5 % alpha.
  Color Stripe() const;
};

// The two sets, built once and never changed.
const Tokens& Light();
const Tokens& Dark();

}  // namespace bexlune::ui::theme
