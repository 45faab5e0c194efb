#pragma once
// A text input that suggests completions: while it has the focus and the
// typed text matches some of the caller's suggestions, a list of them
// opens under it. Down and Up move through the list, Enter or a click takes
// the highlighted suggestion, Escape or a press elsewhere closes the list;
// typing reopens it. The text is the caller's, bound through a pointer.

#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

struct AutocompleteProps {
  std::string Placeholder;
  float FontSize = 12.5f;
  float Width = 0;  // 0: grows
};

// The suggestions shown for a typed text, by index: those containing the
// text (letter case aside), in the given order, without one equal to it.
std::vector<size_t> autocompleteMatches(std::string_view text, const std::vector<std::string>& suggestions);

// The input, labelled `label` for assistive tools and keyed by it.
Element Autocomplete(Frame& f, std::string_view label, std::string* value, const std::vector<std::string>& suggestions,
                     const AutocompleteProps& props = {});

}  // namespace bexlune::ui::kit
