#pragma once
// Choice controls and form rows: the drop-down Select, the row of Pills,
// FormRow (a right-aligned label in a fixed column, the controls beside it,
// a hint under them) and Field (a labelled text input in that layout).
// The chosen value lives with the caller and is read and written through a
// pointer; option lists are the caller's and are never changed.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Element;
using platform::Frame;

// One choice of a Select or Pills.
template <typename T>
struct Option {
  T Value{};
  std::string Label;
  std::string Env;       // the environment whose colour the dot takes
  bool Dot = false;      // draw the environment dot before the label
  bool Disabled = false; // shown but not choosable (Select only)
  std::string Note;      // after the label, and in the item's accessible name (Select only)
};

// What the controls draw of an option, whatever its value type.
struct OptionView {
  std::string_view Label, Env, Note;
  bool Dot = false, Disabled = false;
  bool Current = false;  // its value equals the caller's
};

// The accessible name of a Select item: the label, or the label, ", " and
// the note in lower case.
std::string optionName(const OptionView& o);

// The value-free parts of Select and Pills. `current` is the option shown
// in the trigger (-1 none); the result is the option picked in this frame
// (-1 none).
int selectView(Frame& f, std::string_view label, std::span<const OptionView> options, int current,
               Element* trigger);
int pillsView(Frame& f, std::string_view label, std::span<const OptionView> options, Element* group);

// Index of the option Select shows for *value: the last equal option; when
// that one is disabled, the first enabled option, written through `value`.
template <typename T>
int selectCurrent(T* value, const std::vector<Option<T>>& options) {
  int cur = -1;
  for (size_t i = 0; i < options.size(); i++) {
    if (options[i].Value == *value) cur = int(i);
  }
  if (cur >= 0 && options[size_t(cur)].Disabled) {
    for (size_t i = 0; i < options.size(); i++) {
      if (!options[i].Disabled) {
        *value = options[i].Value;
        return int(i);
      }
    }
  }
  return cur;
}

template <typename T>
std::vector<OptionView> optionViews(const T& value, const std::vector<Option<T>>& options) {
  std::vector<OptionView> v;
  v.reserve(options.size());
  for (const auto& o : options) v.push_back({o.Label, o.Env, o.Note, o.Dot, o.Disabled, o.Value == value});
  return v;
}

// A drop-down: a compact trigger showing the current choice; pressing it
// opens a list of the options. `label` is the accessible name. The trigger
// sets no width of its own.
template <typename T>
Element Select(Frame& f, std::string_view label, T* value, const std::vector<Option<T>>& options) {
  int cur = selectCurrent(value, options);
  auto views = optionViews(*value, options);
  Element trigger;
  int picked = selectView(f, label, views, cur, &trigger);
  if (picked >= 0 && picked < int(options.size())) {
    *value = options[size_t(picked)].Value;
    f.Redraw();
  }
  return trigger;
}

// The same choice as a row of rounded toggle buttons; `label` names the
// group. Every pill can be chosen (Disabled and Note are ignored).
template <typename T>
Element Pills(Frame& f, std::string_view label, T* value, const std::vector<Option<T>>& options) {
  auto views = optionViews(*value, options);
  Element group;
  int picked = pillsView(f, label, views, &group);
  if (picked >= 0 && picked < int(options.size()) && !(options[size_t(picked)].Value == *value)) {
    *value = options[size_t(picked)].Value;
    f.Redraw();
  }
  return group;
}

// The fixed width of a form's label column and the gap beside it.
inline constexpr float kFormLabelWidth = 112;
inline constexpr float kFormColumnGap = 12;

// One line of a form: the label right-aligned in a 112-wide column, the
// controls that `content` adds beside it, and the hint (wrapped) under
// them when not empty.
Element FormRow(Frame& f, std::string_view label, std::string_view hint,
                const std::function<void(Element& row)>& content);

struct FieldProps {
  std::string Placeholder;
  std::string Help;      // the hint under the row
  bool Password = false;
  bool Monospace = false;
  float Width = 0;       // fixed width of the input; 0 or less: the free width
  std::string Note;      // after the input on the same line
};

// A labelled text input in the form layout, bound to *value: the row to
// place, and the input's element (so that the caller can focus it).
struct FieldElements {
  Element Row;
  Element Input;
};
FieldElements Field(Frame& f, std::string_view label, std::string* value, const FieldProps& props = {});

// The kit's look of a text input (height, border, focus colour).
Element styleInput(Frame& f, Element input, bool focused);

}  // namespace bexlune::ui::kit
