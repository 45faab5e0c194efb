#pragma once
// The connection form's folds (collapsible sections whose head sums them
// up), the bordered group that stacks them, and the route line of a
// connection test.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// A collapsible section: the head (title, summary, note, chevron) flips
// *open when clicked; the body, built by `body`, shows while open. With
// `alert` the note is red, and a closed head is tinted.
Element Fold(Frame& f, std::string_view title, std::string_view summary, bool* open, bool alert,
             std::string_view note, const std::function<void(Element& body)>& body);

// The background of a fold's head (none at rest).
std::optional<platform::Color> foldHeadBackground(const theme::Tokens& tk, bool open, bool alert, bool hovered);

// Stacks folds in a rounded, bordered box with hairlines between them.
Element FoldGroup(Frame& f, const std::vector<Element>& folds);

// How far a connection got past one stop of its route.
enum class RouteState : uint8_t { Pending = 0, Passed = 1, Failed = 2 };

struct RouteStop {
  std::string Name;
  RouteState State = RouteState::Pending;
  std::chrono::nanoseconds Duration{0};  // shown for a passed stop
};

// "Route:" and, per stop, its name with " passed" or " failed".
std::string routeText(const std::vector<RouteStop>& stops);
// The time shown after a stop ("" for none).
std::string routeTime(const RouteStop& stop);

// One line of stops joined by arrows; cut, not wrapped, when too wide.
Element Route(Frame& f, const std::vector<RouteStop>& stops);

}  // namespace bexlune::ui::kit
