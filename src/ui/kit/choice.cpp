/*
 * Builds the kit's select, pill group and labelled form fields. The two choice controls draw from
 * a span of OptionView and report a pick by index; they don't change the options, so the caller
 * must store the choice and pass it back in the next frame. Field places a text input inside
 * FormRow, and styleInput gives it the look that other inputs of the kit can share. Colours come
 * from the theme tokens of the frame.
 */
#include "ui/kit/choice.h"

#include <cctype>

#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/platform/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::FontStyle;
using platform::Justify;
using platform::Key;
using platform::Role;

namespace {

// The content of one option: the environment dot, the label, the note.
void optionLabel(Frame& f, const theme::Tokens& tk, const OptionView& o, Element& into) {
  if (o.Dot) into.Add(EnvDot(f, o.Env));
  auto label = f.Text(o.Label).Ellipsis().MinWidth(0);
  if (o.Disabled) label.TextColor(tk.Faint);
  into.Add(label);
  if (!o.Note.empty()) into.Add(f.Text(o.Note).FontSize(11.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0));
}

// Works byte by byte. The cast to unsigned char is required, as std::tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The spoken name joins label and note: "Main" with the note "Read Only" becomes "Main, read
// only".
std::string optionName(const OptionView& o) {
  if (o.Note.empty()) return std::string(o.Label);
  return std::string(o.Label) + ", " + Lower(o.Note);
}

// The trigger is made first because SelectBase works on it; the rows are built only while the list
// is open, and each is handed to `sel` under its option index. That index must match the position
// in `options`, since the disabled check and the returned pick use it too.
int selectView(Frame& f, std::string_view label, std::span<const OptionView> options, int current,
               Element* triggerOut) {
  const auto& tk = theme::Of(f);
  auto trigger = f.Row()
                     .Height(26)
                     .Padding(0, 8)
                     .Gap(6)
                     .Radius(5)
                     .FontSize(12.5f)
                     .MinWidth(0)
                     .SetRole(Role::ComboBox)
                     .Label(label)
                     .PointerCursor(platform::Cursor::Hand);
  // The option shown is the select's value on the accessibility bus.
  if (current >= 0 && current < int(options.size())) trigger.Value(optionName(options[size_t(current)]));
  platform::SelectBase sel(f, trigger, int(options.size()), current,
                           [&](int i) { return options[size_t(i)].Disabled; });
  // What comes and goes with the choice and the list is built in the
  // trigger's own scope, so that elements after the select keep their ids.
  auto inner = f.Scope(trigger.Id());
  bool focused = trigger.Focused();
  trigger.Background(trigger.Hovered() ? tk.Chrome : tk.Milk).Border(1, focused ? tk.Focus : tk.LineStrong);
  // An index out of range, such as -1 for no choice, leaves the trigger with just its arrow.
  if (current >= 0 && current < int(options.size())) optionLabel(f, tk, options[size_t(current)], trigger);
  trigger.Add({f.Spacer(), Icon(f, "chevron-down").FontSize(13).TextColor(tk.Muted)});
  trigger.Expanded(sel.Open());
  if (sel.Open()) {
    for (size_t i = 0; i < options.size(); i++) {
      const OptionView& o = options[i];
      auto scope = f.Scope(uint64_t(i));
      auto item = f.Row().Height(24).Padding(0, 8).Gap(6).Radius(3).FontSize(12.5f).Label(optionName(o));
      // A disabled option gets no tint even if it is the highlighted one.
      if (!o.Disabled && sel.Highlighted(int(i))) item.Background(tk.SelectSoft);
      optionLabel(f, tk, o, item);
      if (o.Current) item.Add({f.Spacer(), Icon(f, "check").FontSize(13).TextColor(tk.Select)});
      sel.Item(int(i), item).Selected(o.Current);
    }
    auto box = f.Column().Padding(4).Radius(8).Background(tk.Raised).TextColor(tk.Hide);
    // Makes the list at least as wide as the trigger was when last laid out.
    box.MinWidth(trigger.LastRect().W);
    tk.ShadowPopover.On(box);
    sel.Show(box, 4);
  }
  if (triggerOut) *triggerOut = trigger;
  return sel.Picked();
}

// Returns the index clicked or reached with an arrow key in this frame, or -1. The pills are
// collected first and the arrows handled after the loop, because the target may be a pill that
// comes later in the row.
int pillsView(Frame& f, std::string_view label, std::span<const OptionView> options, Element* groupOut) {
  const auto& tk = theme::Of(f);
  auto group = f.Row().Gap(6).SetRole(Role::Group).Label(label);
  auto scope = f.Scope(label);
  int picked = -1;
  int focusedAt = -1;
  // One Tab stop for the group, as a radio group has: its chosen pill (the
  // first when none is), or the one holding the focus; arrows move inside.
  int stop = 0;
  for (size_t i = 0; i < options.size(); i++) {
    // If several options are marked current, the last one becomes the Tab stop.
    if (options[i].Current) stop = int(i);
  }
  std::vector<Element> pills;
  for (size_t i = 0; i < options.size(); i++) {
    const OptionView& o = options[i];
    auto scope = f.Scope(uint64_t(i));
    auto pill = f.Row()
                    .Height(26)
                    .Padding(0, 10)
                    .Gap(6)
                    .Radius(13)
                    .Shrink(0)
                    .FontSize(12.5f)
                    .FontWeight(500)
                    .SetRole(Role::Radio)
                    .Label(o.Label)
                    .Selected(o.Current)
                    .PointerCursor(platform::Cursor::Hand);
    bool focused = f.FocusedId() == pill.Id();
    if (focused || int(i) == stop) pill.Focusable();
    if (pill.Clicked()) picked = int(i);
    if (focused) focusedAt = int(i);
    if (o.Current) {
      pill.Background(tk.SelectSoft).Border(1, focused ? tk.Focus : tk.Select);
    } else {
      pill.Border(1, focused ? tk.Focus : tk.LineStrong);
      if (pill.Hovered()) pill.Background(tk.Chrome);
    }
    if (o.Dot) pill.Add(EnvDot(f, o.Env));
    pill.Add(f.Text(o.Label).TextColor(tk.Hide));
    pills.push_back(pill);
    group.Add(pill);
  }
  // Arrow keys move the choice along the group, as radio groups do.
  if (focusedAt >= 0) {
    // n is at least 1 here, since a focused pill exists, so the modulo below is valid.
    int n = int(pills.size()), to = -1;
    if (pills[size_t(focusedAt)].KeyPressed(Key::Right) || pills[size_t(focusedAt)].KeyPressed(Key::Down)) {
      // Wraps at the end: with three pills, Right from 2 gives 3 % 3 = 0.
      to = (focusedAt + 1) % n;
    } else if (pills[size_t(focusedAt)].KeyPressed(Key::Left) || pills[size_t(focusedAt)].KeyPressed(Key::Up)) {
      // Adding n first keeps the value from going negative: Left from 0 gives (0 + 3 - 1) % 3 = 2.
      to = (focusedAt + n - 1) % n;
    }
    if (to >= 0) {
      // An arrow key overrides a click seen in the same frame, and the focus follows the choice.
      picked = to;
      pills[size_t(to)].Focus();
    }
  } else if (picked >= 0 && f.FocusedId() == 0) {
    pills[size_t(picked)].Focus();  // a click on a pill focuses it
  }
  if (groupOut) *groupOut = group;
  return picked;
}

// Lays out a fixed-width label beside a growing body that `content` fills. The body is created
// before the label cell so that LabelFor can tie the text to it. `content` runs during this call,
// and a null one leaves the body empty.
Element FormRow(Frame& f, std::string_view label, std::string_view hint,
                const std::function<void(Element& row)>& content) {
  const auto& tk = theme::Of(f);
  auto grid = f.Column().Gap(4);
  auto line = f.Row().Gap(kFormColumnGap);
  auto body = f.Row().Gap(8).Grow().Shrink(1).MinWidth(0);
  auto labelCell = f.Row()
                       .Width(kFormLabelWidth)
                       .Shrink(0)
                       .JustifyContent(Justify::End)
                       .Add(f.Text(label).FontSize(12.5f).TextColor(tk.Muted).Ellipsis().MinWidth(0).LabelFor(body));
  if (content) content(body);
  line.Add({labelCell, body});
  grid.Add(line);
  // The empty cell of the label's width puts the hint under the body instead of under the label.
  if (!hint.empty()) {
    grid.Add(f.Row()
                 .Gap(kFormColumnGap)
                 .AlignItems(Align::Start)
                 .Add({f.Row().Width(kFormLabelWidth).Shrink(0),
                       f.Text(hint).FontSize(11.5f).TextColor(tk.Muted).Wrap().Grow().Shrink(1).MinWidth(0)}));
  }
  return grid;
}

// Element acts as a handle: styling the copy styles the caller's input, so the result may be
// ignored, as Field does.
Element styleInput(Frame& f, Element input, bool focused) {
  const auto& tk = theme::Of(f);
  return input.Height(28).Radius(5).Padding(0, 2).Background(tk.Milk).Border(1, focused ? tk.Select : tk.LineStrong)
      .TextColor(tk.Hide);
}

FieldElements Field(Frame& f, std::string_view label, std::string* value, const FieldProps& props) {
  const auto& tk = theme::Of(f);
  static std::string none;
  std::string& bound = value ? *value : none;
  // Filled in by the callback, which FormRow runs before it returns, so it is set by the time the
  // result is built.
  Element input;
  auto row = FormRow(f, label, props.Help, [&](Element& body) {
    platform::TextInputOptions o;
    o.Password = props.Password;
    auto field = f.TextInput(label, bound, props.Placeholder, o);
    input = field.El;
    input.Label(label);
    styleInput(f, input, input.Focused());
    if (props.Monospace) {
      FontStyle s;
      s.Family = theme::kMonoFamily;
      s.Size = 12;
      // Turns off ligatures and contextual alternates, so that character pairs are not merged into
      // other shapes.
      s.Features = "liga=0,calt=0";
      input.Font(s);
    } else {
      input.FontSize(12.5f);
    }
    // A fixed width must not shrink; without one the input takes the free room and may get
    // narrower than its content.
    if (props.Width > 0) {
      input.Width(props.Width).Shrink(0);
    } else {
      input.Grow().Shrink(1).MinWidth(0);
    }
    body.Add(input);
    if (!props.Note.empty()) body.Add(f.Text(props.Note).FontSize(12).TextColor(tk.Muted).Shrink(0));
  });
  return {row, input};
}

}  // namespace bexlune::ui::kit
