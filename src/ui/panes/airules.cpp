/*
 * Draws two modal dialogs from state the caller owns: an editor for rules text, and a read-only
 * view of a text that can be copied. Each returns at once unless its state is open; otherwise it
 * builds a body and a footer, then passes the box and the address of Open to Modal. Modal may
 * clear Open when the user dismisses the dialog, so the final results are settled only after that
 * call. Neither dialog saves or copies anything: the buttons pressed are reported for the caller
 * to act on. The read-only view first runs its text through alignTabs, which turns tabs into
 * padded columns.
 */
#include "ui/panes/airules.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Role;

namespace {

Element body(Frame& f) { return f.Column().Padding(16).Gap(12); }

// The footer row under a line, on Chrome.
Element footer(Frame& f, Element& box) {
  const auto& tk = theme::Of(f);
  // The line goes into the box at once, so the body has to be added before this call. The row
  // itself is returned unattached, for the caller to fill and add.
  box.Add(f.Row().Height(1).Shrink(0).Background(tk.Line));
  return f.Row().Padding(16, 12, 16, 12).Gap(8).AlignItems(Align::Center).Background(tk.Chrome);
}

Element heading(Frame& f, std::string_view title) {
  // With no minimum width the heading can become narrower than its text, so a long title wraps
  // beside the icon.
  return f.Text(title).FontSize(15).FontWeight(600).SetRole(Role::Heading).Wrap().Grow().Shrink(1).MinWidth(0);
}


}  // namespace

// Works in two passes, since a column's width is known only once the last line is read: the first
// splits and measures, the second pads. From "a\tbb" and "ccc\td" the first column is 3 wide,
// giving "a" with four spaces before "bb" and "ccc" with two before "d".
std::string alignTabs(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  // The cells are views into text, so they hold only as long as the caller's string does; the
  // result is a fresh copy.
  std::vector<std::vector<std::string_view>> lines;
  std::vector<size_t> widths;
  size_t start = 0;
  // Equality is let in so that a trailing line feed keeps its empty last line. After the final
  // line start is one past the size, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    auto& cells = lines.emplace_back();
    size_t from = 0;
    while (true) {
      size_t tab = line.find('\t', from);
      cells.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // The last cell of a line sets no width: nothing follows it.
    for (size_t i = 0; i + 1 < cells.size(); i++) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], CountCodePoints(cells[i]));
    }
    start = end + 1;
  }
  std::string out;
  out.reserve(text.size() + lines.size() * 4);
  for (size_t l = 0; l < lines.size(); l++) {
    if (l) out += '\n';
    const auto& cells = lines[l];
    for (size_t i = 0; i < cells.size(); i++) {
      out += cells[i];
      // Cannot go below zero: this condition picks the same cells that were measured above, so
      // widths[i] is at least this cell's length. The 2 keeps a gap after the longest cell.
      if (i + 1 < cells.size()) out.append(widths[i] - CountCodePoints(cells[i]) + 2, ' ');
    }
  }
  return out;
}

AIRulesDialogResult AIRulesDialog(Frame& f, AIRulesState& st, std::string_view name, bool drafting,
                                  std::string_view errText, bool canDraft) {
  AIRulesDialogResult res;
  if (!st.Open) return res;
  auto keys = f.ModalKeys(&st.Open);
  const auto& tk = theme::Of(f);
  auto scope = f.Scope("ai-rules-dialog");
  std::string title = "Rules for " + std::string(name);
  bool opening = false;
  auto box = kit::DialogBox(f, "box", title, 620, &opening);

  auto col = body(f);
  col.Add(f.Row().Gap(8).AlignItems(Align::Center).Add(
      {kit::Icon(f, "book").FontSize(16).TextColor(tk.Muted), heading(f, title)}));
  col.Add(f.Text(RulesExplanation).FontSize(12.5f).TextColor(tk.Muted).Wrap());

  platform::TextInputOptions o;
  o.Disabled = drafting;
  auto field = f.TextArea("rules", st.Text, 14, 14, RulesPlaceholder, o);
  // A text put in from outside (a draft arriving) shows also while the
  // editor has the focus.
  if (!field.Changed && field.State && field.State->Buffer != st.Text) field.SetText(st.Text);
  field.El.Label("Rules text")
      .Font(kit::MonoFont(12.5f))
      .Background(drafting ? tk.Chrome : tk.Milk)
      .Radius(5)
      .Padding(10, 8, 10, 8)
      .Border(1, field.El.Focused() ? tk.Select : tk.LineStrong)
      .TextColor(tk.Hide);
  // Only as the dialog opens, so the user can move to the buttons later without being pulled back.
  // During a draft the editor is disabled and gets no focus.
  if (opening && !drafting) field.El.Focus();
  col.Add(field.El);
  kit::DialogErrorRow(f, col, errText);
  box.Add(col);

  auto foot = footer(f, box);
  // Stop takes the place of both assistant buttons, so a second draft cannot be asked for while
  // one is being written.
  if (drafting) {
    foot.Add(kit::Spinner(f, 12, tk.Muted));
    foot.Add(f.Text("Writing a draft…").FontSize(12.5f).TextColor(tk.Muted));
    auto s = f.Scope("stop");
    auto b = kit::Button(f, "Stop", {.Small = true, .Icon = "stop"});
    if (b.Clicked()) res.Stop = true;
    foot.Add(b);
  } else {
    {
      // The braces end each button's scope before the next one starts, so the buttons are siblings
      // and not nested in one another.
      auto s = f.Scope("draft");
      auto b = kit::Button(f, "Write a draft",
                           {.Icon = "sparkle", .Disabled = !canDraft, .AccessibleLabel = "Write a draft with AI"});
      if (b.Clicked()) res.Draft = true;
      kit::Tip(f, b, DraftTip);
      foot.Add(b);
    }
    {
      auto s = f.Scope("explore");
      auto b = kit::Button(f, "Explore the database…",
                           {.Icon = "db", .Disabled = !canDraft,
                            .AccessibleLabel = "Explore the database with the assistant"});
      if (b.Clicked()) res.Explore = true;
      kit::Tip(f, b, ExploreTip);
      foot.Add(b);
    }
  }
  foot.Add(f.Spacer());
  {
    auto s = f.Scope("cancel");
    auto b = kit::Button(f, "Cancel");
    if (b.Clicked()) res.Cancel = true;
    foot.Add(b);
  }
  // Shared by the button and the keyboard shortcut, so neither can save an unchanged text or one
  // that a draft is about to replace.
  bool canSave = !drafting && st.Changed();
  {
    auto s = f.Scope("save");
    auto b = kit::Button(f, "Save rules", {.Style = kit::ButtonPrimary, .Disabled = !canSave});
    if (b.Clicked()) res.Save = true;
    foot.Add(b);
  }
  // Ctrl+Enter in the editor saves, as the primary button would.
  if (field.Submitted && canSave) res.Save = true;
  box.Add(foot);

  f.Modal(&st.Open, box, kit::kDialogScrim);
  if (!st.Open) res.Cancel = true;  // dismissed: Escape or a press beside it
  // Exploring leaves the dialog as cancelling does. Saving does not: Open stays set, and closing
  // after a save is up to the caller.
  if (res.Cancel || res.Explore) {
    st.Open = false;
    // Leaving wins over what else happened in this frame: Ctrl+Enter together with Escape reports
    // Cancel alone.
    res.Save = res.Draft = res.Stop = false;
  }
  return res;
}

bool AISourceDialog(Frame& f, AISourceState& st) {
  if (!st.Open) return false;
  auto keys = f.ModalKeys(&st.Open);
  const auto& tk = theme::Of(f);
  auto scope = f.Scope("ai-source-dialog");
  bool opening = false;
  auto box = kit::DialogBox(f, "box", st.Title, 640, &opening);
  auto col = body(f);
  col.Add(heading(f, st.Title));
  auto area = f.ScrollY("text").Height(360).Shrink(0).Radius(5).Border(1, tk.Line).Background(tk.Milk);
  // The dialog is rebuilt each frame, so the aligned text is kept and worked out again only when
  // the source differs from the one it was made from.
  if (st.shownOf != st.Text) {
    st.shown = alignTabs(st.Text);
    st.shownOf = st.Text;
  }
  area.Add(f.Text(st.shown, kit::MonoFont(11.5f)).Padding(12, 8, 12, 8).Selectable());
  col.Add(area);
  box.Add(col);

  bool copy = false;
  auto foot = footer(f, box);
  foot.Add(f.Spacer());
  {
    auto s = f.Scope("copy");
    auto b = kit::Button(f, "Copy", {.Icon = "copy"});
    copy = b.Clicked();
    foot.Add(b);
  }
  bool close = false;
  {
    auto s = f.Scope("close");
    auto b = kit::Button(f, "Close", {.Style = kit::ButtonPrimary});
    close = b.Clicked();
    foot.Add(b);
  }
  box.Add(foot);
  f.Modal(&st.Open, box, kit::kDialogScrim);
  // Applied after Modal, so the dialog is still drawn in the frame of the press and is gone in the
  // next.
  if (close) st.Open = false;
  // A Copy pressed in the very frame that closes the dialog is dropped.
  return copy && st.Open;
}

}  // namespace bexlune::ui::panes
