#pragma once
// The DDL pane: the SQL that defines a database object in a read-only,
// coloured code view, with a header naming it, a copy button, and a
// loading line or an error line with "Try again" in place of the text.

#include <memory>
#include <string>

#include "editorlang/language.h"
#include "ui/editor/editor.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

// What the structure view was asked for, by kind.
enum StructureEditKind : uint8_t {
  EditNone = 0,
  EditAddColumn = 1,
  EditRenameColumn = 2,
  EditColumnType = 3,
  EditSetDefault = 4,
  EditDropDefault = 5,
  EditSetNotNull = 6,
  EditDropNotNull = 7,
  EditDropColumn = 8,
  EditAddIndex = 9,
  EditDropIndex = 10,
  EditRenameTable = 11,
  EditReview = 12,
  EditUnstage = 13,
  EditDiscard = 14,
  EditNextValue = 15,
};

// A structure edit asked for: its kind, the column, index or staged change
// it concerns (empty for the table), and whether the index to drop belongs
// to a constraint.
struct StructureEdit {
  StructureEditKind Kind = EditNone;
  std::string Name;
  bool Constraint = false;
};

// What the user asked of a structure view or the DDL pane in one frame;
// everything zero when nothing was asked.
struct StructureResult {
  bool Copied = false;  // the text went to the clipboard
  std::string CopyFailed;  // or the toast of a copy the clipboard refused
  bool Reload = false;  // read it again
  StructureEdit Edit;
  int Referrer = 0;   // 1-based: a referring table's open link
  int Reference = 0;  // 1-based: a referenced table's open link
};

// The pane's state, kept by the caller per tab.
struct DDLPaneState {
  editor::EditorState ed;
  std::string text;  // what the buffer was made from
  bool has = false;  // a buffer was made
};

struct DDLPaneProps {
  std::string Table;      // the object's name: the view is labelled "DDL of " + it
  std::string Text;       // the SQL
  bool Loading = false;   // being read
  std::string Err;        // why reading failed, or empty
  std::string Note;       // beside the title, or empty
  std::string Title;      // "DDL" when empty
  std::string CopyLabel;  // "Copy DDL" when empty
  std::shared_ptr<const editorlang::Language> Language;  // none keeps the buffer's
};

// Draws the pane into `parent` (it fills it) and reports what was asked.
StructureResult DDLPane(platform::Frame& f, platform::Element& parent, DDLPaneState& state, const DDLPaneProps& props);

}  // namespace bexlune::ui::kit
