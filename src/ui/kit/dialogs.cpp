/*
 * Builds three modal dialogs, a one-line prompt, an edit form and an alert, as element trees made
 * again on every call. Each of them returns at once while its open flag is false; otherwise it
 * takes the modal keys, makes the panel with DialogBox, fills a body column and a button row, and
 * hands the panel to Modal last. Presses and edits are read while the tree is built, so they show
 * in the result of the same call. The open flag is shared with ModalKeys and Modal, and is looked
 * at again after Modal to learn of a dismissal.
 */
#include "ui/kit/dialogs.h"

#include "ui/kit/choice.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/platform/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Element;
using platform::FontStyle;
using platform::Role;

// The frame of appearance is found through a flag kept in the element's own state: "shown" is
// still false on the first build and true on later ones. The key must therefore stay the same from
// frame to frame, or the dialog would count as opening again and its caller would move the focus
// once more. `opening` is written on every call and must not be null.
Element DialogBox(Frame& f, std::string_view key, std::string_view title, float width, bool* opening) {
  const auto& tk = theme::Of(f);
  auto box = f.Column()
                 .Key(key)
                 .Width(width)
                 .MaxWidth(width)
                 .Radius(12)
                 .Background(tk.Raised)
                 .TextColor(tk.Hide)
                 .Clip()
                 .SetRole(Role::Dialog)
                 .Label(title);
  tk.ShadowDialog.On(box);
  bool& shown = box.State<bool>("shown");
  *opening = !shown;
  shown = true;
  return box;
}

namespace {

void TitleAndText(Frame& f, Element& body, std::string_view title, std::string_view text) {
  const auto& tk = theme::Of(f);
  auto head = f.Column().Gap(4);
  head.Add(f.Text(title).FontSize(15).FontWeight(600).SetRole(Role::Heading).Wrap());
  // An empty text adds no second element, so the heading stands alone without the gap of 4 below
  // it.
  if (!text.empty()) head.Add(f.Text(text).FontSize(12.5f).TextColor(tk.Muted).Wrap());
  body.Add(head);
}

// The footer: "Cancel" and the submit button at the end. Reports presses.
void Footer(Frame& f, Element& box, std::string_view submitLabel, ButtonStyle style, bool disabled, bool* cancel,
            bool* submit) {
  const auto& tk = theme::Of(f);
  box.Add(f.Row().Height(1).Shrink(0).Background(tk.Line));
  auto row = f.Row().Padding(16, 12, 16, 12).Gap(8).Background(tk.Chrome);
  row.Add(f.Spacer());
  {
    auto scope = f.Scope("cancel");
    auto b = Button(f, "Cancel", ButtonProps{.Style = ButtonDefault, .Disabled = disabled});
    *cancel = b.Clicked();
    row.Add(b);
  }
  {
    auto scope = f.Scope("submit");
    auto b = Button(f, submitLabel, ButtonProps{.Style = style, .Disabled = disabled});
    *submit = b.Clicked();
    row.Add(b);
  }
  box.Add(row);
}

}  // namespace

void DialogErrorRow(Frame& f, Element& body, std::string_view error) {
  if (error.empty()) return;
  const auto& tk = theme::Of(f);
  body.Add(f.Row()
               .Key("error")
               .Gap(4)
               .AlignItems(Align::Start)
               .FontSize(12)
               .TextColor(tk.Danger)
               .SetRole(Role::Status)
               .Label(error)
               .Add({Icon(f, "alert").Padding(0, 1, 0, 0).FontSize(13),
                     f.Text(error).Wrap().Grow().Shrink(1).MinWidth(0)}));
}

DialogResult PromptDialog(Frame& f, PromptDialogState& state, std::string_view title, std::string_view inputLabel,
                          std::string_view hint, std::string_view error, std::string_view submitLabel, bool busy) {
  DialogResult res;
  if (!state.Open) return res;
  // The result is kept in a named local so that it lives until the function returns, across the
  // build of the input and the buttons; an unnamed temporary would end on this line.
  auto keys = f.ModalKeys(&state.Open);
  auto scope = f.Scope("prompt-dialog");
  bool opening = false;
  auto box = DialogBox(f, "box", title, 420, &opening);
  auto body = f.Column().Padding(16).Gap(12);
  TitleAndText(f, body, title, hint);
  platform::TextInputOptions o;
  o.Disabled = busy;
  auto field = f.TextInput("value", state.Value, "", o);
  field.El.Label(inputLabel).FontSize(13);
  // Done in the opening frame only. Selecting again on later frames would make each typed
  // character replace the one before it.
  if (opening) {
    field.El.Focus();
    field.SelectAll();
  }
  styleInput(f, field.El, field.El.Focused()).Height(30);
  body.Add(field.El);
  // Enter and the submit button set the same flag. Both are checked against busy here as well as
  // being disabled, so a busy prompt reports no submit.
  if (field.Submitted && !busy) res.Submitted = true;
  DialogErrorRow(f, body, error);
  box.Add(body);
  bool cancel = false, submit = false;
  Footer(f, box, submitLabel, ButtonPrimary, busy, &cancel, &submit);
  if (submit && !busy) res.Submitted = true;
  if (cancel && !busy) res.Cancelled = true;
  f.Modal(&state.Open, box, kDialogScrim);
  // Open was true on entry, so false here means a dismissal during this call. Busy is not asked:
  // Escape cancels a busy prompt too. The check has to follow Modal, which also holds the flag.
  if (!state.Open) res.Cancelled = true;
  return res;
}

// Descriptions and state are matched by position: fields[i] edits state.Values[i] and checks[i]
// edits state.Checks[i]. Reordering the lists while the dialog is open would put values under
// other labels.
DialogResult EditDialog(Frame& f, EditDialogState& state, std::string_view title, std::string_view description,
                        const std::vector<EditField>& fields, const std::vector<EditCheck>& checks,
                        std::string_view error, std::string_view submitLabel, float width) {
  DialogResult res;
  if (!state.Open) return res;
  auto keys = f.ModalKeys(&state.Open);
  const auto& tk = theme::Of(f);
  // Lengthened so that the indexing below stays in range: three fields with one value gain two
  // empty strings. Longer lists keep their surplus, which is not shown.
  if (state.Values.size() < fields.size()) state.Values.resize(fields.size());
  if (state.Checks.size() < checks.size()) state.Checks.resize(checks.size(), false);
  auto scope = f.Scope("edit-dialog");
  bool opening = false;
  auto box = DialogBox(f, "box", title, width > 0 ? width : 460, &opening);
  auto body = f.Column().Padding(16).Gap(12);
  TitleAndText(f, body, title, description);
  for (size_t i = 0; i < fields.size(); i++) {
    const EditField& fd = fields[i];
    // The index keeps the fields apart, since the text inputs share the key "value" and the
    // choices share "select".
    auto fieldScope = f.Scope(uint64_t(i));
    auto col = f.Column().Gap(4);
    col.Add(f.Text(fd.Label).FontSize(12).FontWeight(500).TextColor(tk.Muted).Ellipsis());
    if (!fd.Options.empty()) {
      std::vector<Option<std::string>> opts;
      opts.reserve(fd.Options.size());
      // The same string is given twice, so the option picked is stored in Values[i] exactly as the
      // caller listed it.
      for (const auto& o : fd.Options) opts.push_back(Option<std::string>{o, o});
      auto selectScope = f.Scope("select");
      col.Add(Select(f, fd.Label, &state.Values[i], opts));
    } else {
      auto field = f.TextInput("value", state.Values[i], fd.Placeholder);
      field.El.Label(fd.Label);
      if (fd.Mono) {
        FontStyle s;
        s.Family = theme::kMonoFamily;
        s.Size = 12.5f;
        // Turns off ligatures and contextual alternates, so that a pair such as "!=" stays two
        // separate characters while it is edited.
        s.Features = "liga=0,calt=0";
        field.El.Font(s);
      } else {
        field.El.FontSize(13);
      }
      if (i == 0 && opening) {
        field.El.Focus();
        field.SelectAll();
      }
      styleInput(f, field.El, field.El.Focused()).Height(30);
      if (field.Submitted) res.Submitted = true;
      col.Add(field.El);
    }
    if (!fd.Hint.empty()) col.Add(f.Text(fd.Hint).FontSize(11.5f).TextColor(tk.Muted).Wrap());
    body.Add(col);
  }
  for (size_t i = 0; i < checks.size(); i++) {
    const EditCheck& c = checks[i];
    std::string key = "check";
    // Gives each check box its own key: 0 is "checka", 25 is "checkz", 26 is "checka1" and 53 is
    // "checkb2". Without the number, 0 and 26 would share one.
    key += char('a' + int(i % 26));
    if (i >= 26) key += std::to_string(i / 26);
    auto checkScope = f.Scope(key);
    auto col = f.Column().Gap(2).AlignItems(Align::Start);
    // std::vector<bool> packs its elements and cannot hand out a bool*, so the value is copied out
    // for the check box and written back below.
    bool on = state.Checks[i];
    Element box2;
    {
      auto boxScope = f.Scope("box");
      box2 = platform::CheckBox(f, c.Label, &on).FontSize(13);
    }
    state.Checks[i] = on;
    col.Add(box2);
    if (!c.Hint.empty()) {
      col.Add(f.Text(c.Hint).FontSize(11.5f).TextColor(tk.Muted).Wrap().Padding(26, 0, 0, 0));
    }
    body.Add(col);
  }
  DialogErrorRow(f, body, error);
  box.Add(body);
  bool cancel = false, submit = false;
  Footer(f, box, submitLabel, ButtonButter, false, &cancel, &submit);
  if (submit) res.Submitted = true;
  if (cancel) res.Cancelled = true;
  // Opened centred, the dialog then keeps its top: an error line that comes
  // or goes grows it downwards and leaves the fields where they are.
  float& top = box.State<float>("top");
  // A top of -1 means not yet known, as 0 is a valid position. The opening frame passes no top;
  // once the box has a height, its last Y, say 120, is stored and passed from then on.
  if (opening) top = -1;
  else if (top < 0 && box.LastRect().H > 0) top = box.LastRect().Y;
  f.Modal(&state.Open, box, kDialogScrim, top >= 0 ? std::optional<float>(top) : std::nullopt);
  if (!state.Open) res.Cancelled = true;
  return res;
}

std::optional<int> AlertDialog(Frame& f, std::string_view key, bool* open, std::string_view title,
                               std::string_view message, const std::vector<AlertButton>& buttons, float width) {
  if (!*open) return std::nullopt;
  auto keys = f.ModalKeys(open);
  const auto& tk = theme::Of(f);
  auto scope = f.Scope(key);
  bool opening = false;
  auto box = DialogBox(f, "box", title, width, &opening);
  box.Alert().Description(message);
  auto body = f.Column().Padding(16).Gap(12);
  TitleAndText(f, body, title, message);
  box.Add(body);
  box.Add(f.Row().Height(1).Shrink(0).Background(tk.Line));
  auto row = f.Row().Padding(16, 12, 16, 12).Gap(8).Background(tk.Chrome);
  row.Add(f.Spacer());
  std::optional<int> answer;
  for (size_t i = 0; i < buttons.size(); i++) {
    auto s = f.Scope(uint64_t(i));
    auto b = Button(f, buttons[i].Label, ButtonProps{.Style = ButtonStyle(buttons[i].Style)});
    // With two buttons this is index 1. An empty list focuses nothing and leaves dismissal as the
    // only answer.
    if (opening && i + 1 == buttons.size()) b.Focus();
    if (b.Clicked()) answer = int(i);
    row.Add(b);
  }
  box.Add(row);
  f.Modal(open, box, kDialogScrim);
  // A press wins over a dismissal in the same call: its index is kept, and -1 is given only when
  // the flag was cleared without a press.
  if (answer) {
    *open = false;
  } else if (!*open) {
    answer = -1;
  }
  return answer;
}

}  // namespace bexlune::ui::kit
