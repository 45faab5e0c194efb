#pragma once
// The settings window's building blocks: the page colour, titled sections
// of rows, a row with its label, hint, control and reset button, search
// matches marked in labels, the animated switch, the search box and the
// navigation list of pages. The window owns every value and passes it in.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/icons.h"
#include "ui/platform/frame.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// The page area's background: Milk in the dark theme, Chrome in the light.
platform::Color SettingsPane(const Frame& f);

// A titled group of rows in a rounded frame with hairlines between them.
Element SettingsSection(Frame& f, std::string_view title, const std::function<void(Element& rows)>& body);

// One setting; `into` receives the row. True in the frame in which its
// reset button (shown while `changed`) was pressed.
bool SettingsRow(Frame& f, Element& into, std::string_view label, std::string_view hint, std::string_view query,
                 bool changed, bool plain, const std::function<void(Element& control)>& control);

// Where `query` first occurs in `text` ignoring case, as a byte range of
// text; none for an empty query, no match, or a text whose lower case has
// another length in bytes.
std::optional<std::pair<size_t, size_t>> markRange(std::string_view text, std::string_view query);
// A text element with that occurrence on a soft highlight.
Element marked(Frame& f, const theme::Tokens& tk, std::string_view text, std::string_view query,
               const platform::FontStyle& style);

// The on/off switch, 34 by 20; a click or Space flips *value. The knob
// slides over 140 ms.
Element Switch(Frame& f, std::string_view label, bool* value);
// One step of the knob's position toward `on` after `elapsed`.
float switchStep(float t, bool on, std::chrono::nanoseconds elapsed);

struct SearchBoxState {
  std::string Query;
  platform::FocusHandle input;
  bool submitted = false;
  // Taking the text back when the box itself changed it.
  bool reload = false;

  void Focus(Frame& f) const { f.Focus(input); }
  bool Focused(const Frame& f) const { return f.Focused(input); }
  // Whether Enter was pressed since the last call; clears the flag.
  bool Submitted() { return std::exchange(submitted, false); }
};

// The search field with its icon, clear button and key hint. Enter sets
// the submitted flag; Escape empties a box holding text.
Element SearchBox(Frame& f, SearchBoxState& state, std::string_view label, std::string_view placeholder,
                  std::string_view hint);

struct SettingsNavItem {
  std::string ID;
  std::string Label;
  IconName Icon;
  int Count = 0;  // search matches on the page
};
struct SettingsNavGroup {
  std::string Title;
  std::vector<SettingsNavItem> Items;
};
struct SettingsNavState {
  std::vector<platform::FocusHandle> handles;
};

// The Shortcuts page's records: a command's key caps and label, in groups
// (the main window's menus and the keys its windows handle themselves).
struct Shortcut {
  std::vector<std::string> Keys;
  std::string Label;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};
struct ShortcutGroup {
  std::string Title;
  std::vector<Shortcut> Items;
};

// The accessible name of a navigation item ("General, 1 match").
std::string navItemName(const SettingsNavItem& item);

// The list of pages; a click or Up/Down on a focused item writes the page's
// ID to *page. True when the page changed in this frame.
bool SettingsNav(Frame& f, Element& into, SettingsNavState& state, const std::vector<SettingsNavGroup>& groups,
                 std::string* page);

}  // namespace bexlune::ui::kit
