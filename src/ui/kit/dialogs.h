#pragma once
// The kit's two modal dialogs: a prompt for one line of text, and a small
// edit form of text fields, choices and check boxes. Both are drawn every
// frame from a caller-owned state and report what the user did; neither
// closes itself on submit or "Cancel": the caller clears Open once it has
// acted. Escape and a press on the backdrop close them (reported as
// cancelled).

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

using platform::Frame;

struct DialogResult {
  bool Submitted = false;
  bool Cancelled = false;
};

struct PromptDialogState {
  bool Open = false;
  std::string Value;

  void Show(std::string value) {
    Open = true;
    Value = std::move(value);
  }
};

// Asks for one line (420 wide). Enter in the input submits unless busy;
// while busy the input and both buttons are disabled.
DialogResult PromptDialog(Frame& f, PromptDialogState& state, std::string_view title, std::string_view inputLabel,
                          std::string_view hint, std::string_view error, std::string_view submitLabel, bool busy);

struct EditDialogState {
  bool Open = false;
  std::vector<std::string> Values;  // one per field
  std::vector<bool> Checks;         // one per check box
  std::any Edit;                    // the caller's tag; never read here

  void Show(std::any tag, std::vector<std::string> values, std::vector<bool> checks) {
    Open = true;
    Edit = std::move(tag);
    Values = std::move(values);
    Checks = std::move(checks);
  }
};

struct EditField {
  std::string Label;
  std::string Placeholder;
  std::string Hint;
  bool Mono = false;
  std::vector<std::string> Options;  // when not empty: a choice among these
};

struct EditCheck {
  std::string Label;
  std::string Hint;
};

// The edit form (`width`, or 460 when 0). The first field, when it is a
// text input, takes the focus as the dialog opens; Enter in any text input
// submits.
DialogResult EditDialog(Frame& f, EditDialogState& state, std::string_view title, std::string_view description,
                        const std::vector<EditField>& fields, const std::vector<EditCheck>& checks,
                        std::string_view error, std::string_view submitLabel, float width);

// An alert: a title, a message and buttons in a row at its end (the last
// one is the default, taking the focus). Drawn while *open; answers with
// the index of the button pressed, or -1 when dismissed (Escape, the
// backdrop), clearing *open either way; no answer while nothing happened.
struct AlertButton {
  std::string Label;
  int Style = 0;  // a ButtonStyle
};
std::optional<int> AlertDialog(Frame& f, std::string_view key, bool* open, std::string_view title,
                               std::string_view message, const std::vector<AlertButton>& buttons, float width = 440);

// The panel of a kit dialog (rounded, raised, clipped, with the dialog
// shadow, named by its title), keyed so that it is the same box frame after
// frame; `opening` tells the frame in which it appears.
platform::Element DialogBox(Frame& f, std::string_view key, std::string_view title, float width, bool* opening);
// The error row of a dialog's body: an alert icon and the text in Danger,
// a polite live region; nothing for an empty text.
void DialogErrorRow(Frame& f, platform::Element& body, std::string_view error);

// The backdrop of the kit's dialogs.
inline constexpr platform::Color kDialogScrim{10, 12, 16, 89};

}  // namespace bexlune::ui::kit
