#pragma once
// The kit's small vocabulary: monospaced text, section labels, the button
// in six styles, key caps, the segmented control, environment badges and
// dots, the NULL badge and the empty-state panel. Widgets are functions of
// the frame that build elements; colours come from the frame's tokens.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/icons.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// Text in "JetBrains Mono" at 12 without ligatures, with tabular digits.
Element Mono(Frame& f, std::string_view text);
// The style of "JetBrains Mono" text without ligatures at a size and weight.
platform::FontStyle MonoFont(float size, float weight = 400);
// A section label: upper case, 11, weight 600, spaced 0.66, in Muted.
Element Overline(Frame& f, std::string_view text);

enum ButtonStyle : uint8_t {
  ButtonDefault = 0,
  ButtonPrimary = 1,
  ButtonButter = 2,
  ButtonProduction = 3,
  ButtonBorderless = 4,
  ButtonWarn = 5,
};

struct ButtonProps {
  ButtonStyle Style = ButtonDefault;
  bool Small = false;
  IconName Icon;                  // before the label; empty for none
  std::vector<std::string> Keys;  // key caps after the label
  bool Disabled = false;
  std::string AccessibleLabel;    // when the label alone does not say it
};

// The colours a button is drawn in.
struct ButtonLook {
  platform::Color Ink, Face, Border;
};
// The look of a button of these props in a state (for tests and for
// widgets that draw button-like rows).
ButtonLook ButtonColors(const theme::Tokens& tk, const ButtonProps& p, bool hovered, bool pressed, bool focused);

// A button; ask the returned element whether it was Clicked().
Element Button(Frame& f, std::string_view label, const ButtonProps& props = {});
// A button drawn in a given state whatever the pointer does (galleries
// and previews of the styles).
Element ButtonShown(Frame& f, std::string_view label, const ButtonProps& props, bool hovered, bool pressed,
                    bool focused);

// Key caps in Muted, and in a given colour.
Element Kbd(Frame& f, const std::vector<std::string>& keys);
Element kbd(Frame& f, const std::vector<std::string>& keys, platform::Color color);

// One choice of a segmented control.
struct Segment {
  std::string Label;
  IconName Icon;
  bool Disabled = false;
  std::string Note;  // why it is disabled: its tooltip
};

// The segmented control: the chosen index is read and written through
// `chosen` (click, or Left/Right/Home/End while focused).
Element Segmented(Frame& f, std::string_view label, int* chosen, const std::vector<Segment>& segments);
Element SegmentedSmall(Frame& f, std::string_view label, int* chosen, const std::vector<Segment>& segments);
Element segmented(Frame& f, std::string_view label, int* chosen, const std::vector<Segment>& segments, bool small);
// The index the control moves to from `from` by a key step of +1 or -1
// (or to the first/last with `edge`), skipping disabled segments; `from`
// when there is nowhere to go.
int SegmentStep(const std::vector<Segment>& segments, int from, int step, bool edge = false);

// The environment badge (height 18, size 11) and its sized form.
Element EnvBadge(Frame& f, theme::Env env);
Element envBadge(Frame& f, theme::Env env, float height, float fontSize);
// An 8 by 8 dot in the environment's colour.
Element EnvDot(Frame& f, theme::Env env);

// The NULL badge.
Element Null(Frame& f);

// The empty-state panel: the mark, a title, an optional text and an
// optional row of actions that `actions` adds children to.
Element EmptyState(Frame& f, std::string_view title, std::string_view text,
                   const std::function<void(Element& row)>& actions = nullptr);

}  // namespace bexlune::ui::kit
