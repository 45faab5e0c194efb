#pragma once
// Small helpers shared by the editor's editing logic and its view.

#include <string_view>

#include "ui/editor/editor.h"

namespace bexlune::ui::editor::detail {

// The state's buffer, made empty when there is none.
TextBuffer& Buf(EditorState& st);
// The text one indent step inserts (the language's, else two blanks).
std::string_view Indent(const EditorState& st);
// After an edit or a caret move: show the caret and restart its blink.
void Touch(EditorState& st);
// Closes the completion list.
void CloseMenu(EditorState& st);

}  // namespace bexlune::ui::editor::detail
