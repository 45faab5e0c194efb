#pragma once
// The assistant's two modal dialogs: the database rules of a connection
// (edit, save, ask for a draft, or start an exploring chat), and a long
// read-only text with Copy (a chart's data, a page's source). Both draw
// from a caller-owned state, nothing while closed, and leave every effect
// to the caller.

#include <string>
#include <string_view>

#include "ui/platform/frame.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

struct AIRulesState {
  bool Open = false;
  std::string Text;  // the rules in the editor

  // Opens the dialog on text, with nothing changed.
  void Show(std::string text) {
    Open = true;
    Text = text;
    saved = std::move(text);
  }
  // The text as stored now (the caller closes the dialog itself).
  void Saved(std::string text) { saved = std::move(text); }
  // Save is offered only while the text differs from what was shown or saved.
  bool Changed() const { return Text != saved; }
  const std::string& SavedText() const { return saved; }

 private:
  std::string saved;
};

struct AISourceState {
  bool Open = false;
  std::string Title;  // the heading and the dialog's name
  std::string Text;

  void Show(std::string title, std::string text) {
    Open = true;
    Title = std::move(title);
    Text = std::move(text);
  }

  std::string shown, shownOf;  // Text as drawn (tabs laid out), and its source
};

// What the user asked of the rules dialog in one frame.
struct AIRulesDialogResult {
  bool Save = false;     // "Save rules" while enabled (or Ctrl+Enter)
  bool Draft = false;    // "Write a draft" while enabled
  bool Stop = false;     // "Stop" while a draft is written
  bool Cancel = false;   // "Cancel", Escape or a press beside the dialog
  bool Explore = false;  // "Explore the database…" while enabled
};

// The rules dialog, 620 wide. `name` goes in the title ("Rules for …");
// while `drafting` the editor and Save are locked and Stop is offered;
// `errText` is shown under the editor when not empty; `canDraft` enables
// the draft and explore buttons. Closes itself on Cancel and Explore.
AIRulesDialogResult AIRulesDialog(Frame& f, AIRulesState& st, std::string_view name, bool drafting,
                                  std::string_view errText, bool canDraft);

// The source dialog, 640 wide: true in the frame Copy was pressed (the
// dialog stays open); Close and a dismissal close it.
bool AISourceDialog(Frame& f, AISourceState& st);

// A text as the source dialog shows it: tab-separated cells padded to
// their column's widest cell and two spaces (a tab has no glyph).
std::string alignTabs(std::string_view text);

// The texts of the rules dialog.
inline constexpr std::string_view RulesExplanation =
    "The assistant follows these with every question on this connection: what the database is for, the tables "
    "that matter, conventions, what to avoid. They stay on this computer and are sent with each question.";
inline constexpr std::string_view RulesPlaceholder =
    "# shop\n- Money is in cents (integer columns ending in _cents).\n"
    "- Soft-deleted rows have deleted_at set: leave them out.";
inline constexpr std::string_view DraftTip =
    "One reply, from the schema and the rules here. It replaces the text here, and nothing is kept until you save.";
inline constexpr std::string_view ExploreTip =
    "In a chat: the assistant reads the schema and the data (codes, JSON shapes, where the data ends), then "
    "proposes the whole rules for you to accept or edit.";

}  // namespace bexlune::ui::panes
