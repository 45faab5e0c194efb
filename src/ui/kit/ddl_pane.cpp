/*
 * Draws a header and, below it, an error, a loading line or a read-only editor, and reports clicks
 * through the returned StructureResult. The caller keeps DDLPaneState between frames: its buffer
 * is rebuilt only when the text differs, so selection and scrolling survive redraws. Nothing is
 * reloaded by the pane itself; the caller acts on the result and passes new props in a later
 * frame.
 */
#include "ui/kit/ddl_pane.h"

#include "ui/kit/controls.h"
#include "ui/kit/copy.h"
#include "ui/kit/sql.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;

StructureResult DDLPane(platform::Frame& f, platform::Element& parent, DDLPaneState& state, const DDLPaneProps& props) {
  const auto& tk = theme::Of(f);
  StructureResult res;
  // A new text replaces the buffer and goes back to the top; the same text
  // keeps the user's selection and scroll position.
  if (!state.has || props.Text != state.text) {
    // The flag covers a first text that is empty: it would equal the empty `state.text`, and no
    // buffer would be made.
    state.has = true;
    state.text = props.Text;
    state.ed.Buffer = std::make_shared<editor::TextBuffer>(props.Text);
    // Positions in the old text mean nothing in the new one.
    state.ed.Sel = {};
    state.ed.ScrollY = state.ed.ScrollX = 0;
  }
  // Comes after the buffer is made, since it dereferences it, and gives a fresh buffer its
  // language as well. A null Language leaves the current one in place.
  if (props.Language && props.Language != state.ed.Buffer->Language()) state.ed.Buffer->SetLanguage(props.Language);

  auto pane = f.Column().Grow().MinWidth(0).MinHeight(0).Background(tk.Milk).AlignItems(Align::Stretch);
  parent.Add(pane);
  // The left border: a 1-pixel line in front of the pane's content.
  pane.Paint([line = tk.Line](platform::Painter& p, platform::Rect r) { p.FillRect({r.X, r.Y, 1, r.H}, line); });
  pane.Padding(1, 0, 0, 0);

  auto header = f.Row().Height(38).Shrink(0).Padding(0, 12).Gap(8).AlignItems(Align::Center).Background(tk.Chrome);
  header.Paint([line = tk.Line](platform::Painter& p, platform::Rect r) {
    p.FillRect({r.X, r.Bottom() - 1, r.W, 1}, line);
  });
  header.Add(f.Text(props.Title.empty() ? std::string_view("DDL") : std::string_view(props.Title))
                 .FontWeight(600)
                 .Shrink(0)
                 .Ellipsis());
  if (!props.Note.empty()) header.Add(f.Text(props.Note).FontSize(12).TextColor(tk.Muted).Shrink(1).MinWidth(0).Ellipsis());
  header.Add(f.Spacer());
  if (!props.Err.empty()) {
    auto _ = f.Scope("reload-ddl");
    auto retry = Button(f, "Try again", ButtonProps{ButtonDefault, true, "refresh"});
    // Only a request: the error stays until the caller passes props without it.
    if (retry.Clicked()) res.Reload = true;
    header.Add(retry);
  }
  ButtonProps copyProps{ButtonDefault, true, "copy"};
  // While loading or after an error, Text may still hold something, but it is not what the pane
  // shows, so it cannot be copied.
  copyProps.Disabled = props.Loading || !props.Err.empty() || props.Text.empty();
  {
    auto _ = f.Scope("copy-ddl");
    auto copy = Button(f, props.CopyLabel.empty() ? std::string_view("Copy DDL") : std::string_view(props.CopyLabel),
                       copyProps);
    if (copy.Clicked()) {
      // Through the editor's clipboard, where a test may have put its own.
      Copied c;
      if (state.ed.Board.Set) {
        Status st = state.ed.Board.Set(props.Text);
        // Success leaves the toast empty on both paths, so the caller learns of it only from
        // `res.Copied`.
        c = {bool(st), st ? std::string() : CopyFailedToast(st.error(), "the text")};
      } else {
        c = CopyText(props.Text, "", "the text");
      }
      res.Copied = c.Ok;
      if (!c.Ok) res.CopyFailed = std::move(c.Toast);
    }
    header.Add(copy);
  }
  pane.Add(header);

  // An error wins over loading, and loading over the text. The buffer is kept meanwhile, so the
  // same text comes back with its selection and scroll position.
  if (!props.Err.empty()) {
    auto err = f.Row().Key("ddl-error").Gap(6).Padding(12).AlignItems(Align::Start).Background(tk.DangerSoft);
    err.SetRole(platform::Role::Status);
    err.Add({Icon(f, "alert").FontSize(13).TextColor(tk.Danger),
             f.Text(props.Err).FontSize(12).TextColor(tk.Danger).Grow().Shrink(1).MinWidth(0).Wrap().Selectable()});
    pane.Add(err);
  } else if (props.Loading) {
    pane.Add(f.Row().Key("ddl-loading").Padding(12).Add(f.Text("Reading the DDL\u2026").FontSize(12.5f).TextColor(tk.Muted)));
  } else {
    editor::EditorState& ed = state.ed;
    // Set again in each frame that shows the editor, so a caller's own values for these options do
    // not last.
    ed.ReadOnly = true;
    ed.Folding = false;
    ed.HighlightActiveLine = false;
    ed.ScrollPastEnd = false;
    ed.AccessibleLabel = "DDL of " + props.Table;
    auto _ = f.Scope("ddl");
    auto view = SQLEditor(f, ed);
    view.El.Grow().MinHeight(0);
    pane.Add(view.El);
  }
  return res;
}

}  // namespace bexlune::ui::kit
