/*
 * Builds the small controls shared by the interface: buttons, key caps, segmented choices,
 * environment marks and the empty state. Each function returns an element for the caller to place,
 * with colours taken from the frame's theme. A button passes through three steps: a bare frame,
 * colours worked out from its interaction state, then its fill and children. Segmented choices
 * keep nothing themselves and write the chosen index through the caller's pointer while being
 * built.
 */
#include "ui/kit/controls.h"

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/logos.h"
#include "ui/kit/tables.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Color;
using platform::FontStyle;
using platform::Key;
using platform::Mix;
using platform::Role;
using platform::WithAlpha;

namespace {

// Puts one space between keys, so "Ctrl" and "K" give "Ctrl K".
std::string Join(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ' ';
    out += k;
  }
  return out;
}

}  // namespace

// Ligatures and contextual alternates are switched off so that character pairs such as "!=" keep
// their separate glyphs.
platform::FontStyle MonoFont(float size, float weight) {
  platform::FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = size;
  s.Weight = weight;
  s.Features = "liga=0,calt=0";
  return s;
}

// Adds tabular figures to the ligature settings of MonoFont, so digits take equal widths and line
// up between rows.
Element Mono(Frame& f, std::string_view text) {
  FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = 12;
  s.Features = "liga=0,calt=0,tnum";
  return f.Text(text, s);
}

// Only ASCII letters are raised to capitals; an accented letter stays as it was passed.
Element Overline(Frame& f, std::string_view text) {
  const auto& tk = theme::Of(f);
  FontStyle s;
  s.Size = 11;
  s.Weight = 600;
  s.LetterSpacing = 0.66f;
  return f.Text(ToUpperASCII(text), s).TextColor(tk.Muted);
}

// Later steps override earlier ones: style, hover, press, disabled, then focus. It draws nothing
// and depends only on its arguments, so any state can be asked for directly.
ButtonLook ButtonColors(const theme::Tokens& tk, const ButtonProps& p, bool hovered, bool pressed, bool focused) {
  ButtonLook l{tk.Hide, tk.Milk, tk.LineStrong};
  // A disabled button shows neither hover nor press, whatever the caller passes.
  hovered = hovered && !p.Disabled;
  pressed = pressed && !p.Disabled;
  switch (p.Style) {
    case ButtonPrimary:
      l = {tk.OnSelect, tk.Select, tk.Select};
      break;
    case ButtonButter:
      l = {tk.OnButter, tk.Butter, tk.Butter};
      break;
    case ButtonProduction:
      l = {tk.OnEnv, tk.EnvProduction, tk.EnvProduction};
      break;
    case ButtonBorderless:
      // Zero alpha hides the face and border while the border itself remains, so the button keeps
      // its size when hover or focus makes them visible.
      l.Face = WithAlpha(tk.Milk, 0);
      l.Border = WithAlpha(tk.LineStrong, 0);
      if (hovered) l.Face = tk.Line;
      break;
    case ButtonWarn:
      l = {tk.OnWarn, tk.Warn, tk.Warn};
      break;
    default:
      if (hovered) l.Face = tk.Chrome;
      break;
  }
  // Plain styles got their hover face in the switch, so the mix below is for the filled ones only.
  // Any style value above ButtonWarn counts as plain too.
  bool plain = p.Style == ButtonDefault || p.Style == ButtonBorderless || p.Style > ButtonWarn;
  if (hovered && !plain) l.Face = Mix(l.Face, tk.Hide, 0.06f);
  // Held down: a little deeper than hovered.
  if (pressed) l.Face = p.Style == ButtonBorderless ? Mix(tk.Line, tk.Hide, 0.06f) : Mix(l.Face, tk.Hide, 0.08f);
  // Replaces the style's own colours, so a disabled primary button looks like a disabled default
  // one. Borderless keeps its transparent face.
  if (p.Disabled) {
    l.Ink = tk.Faint;
    l.Border = tk.Line;
    if (p.Style != ButtonBorderless) l.Face = tk.Milk;
  }
  // Keyboard focus: the border in the focus colour.
  if (focused && !p.Disabled) l.Border = tk.Focus;
  return l;
}

namespace {

// The button's frame and children, without its colours.
Element ButtonBase(Frame& f, std::string_view label, const ButtonProps& props) {
  float h = props.Small ? 22 : 26;
  auto b = f.Row()
               .Height(h)
               .Gap(4)
               .Radius(5)
               .AlignItems(Align::Center)
               .JustifyContent(platform::Justify::Center)
               .FontSize(props.Small ? 12 : 13)
               .FontWeight(500)
               .Shrink(0)
               .SetRole(Role::Button)
               .Focusable();
  // Width equals height, 22 or 26, only when there is an icon and no label. A button with neither,
  // such as one showing keys alone, gets the side padding.
  if (label.empty() && !props.Icon.empty()) {
    b.Width(h);  // icon only: square
  } else {
    b.Padding(0, props.Small ? 8 : 10);
  }
  // An icon-only button has an empty label, so its accessible name can come only from
  // AccessibleLabel.
  b.Label(!props.AccessibleLabel.empty() ? std::string_view(props.AccessibleLabel) : label);
  if (props.Disabled) b.Disabled();
  return b;
}

// Children go in as icon, label, then keys. The key caps take the look's ink, so they follow the
// style and the disabled state.
void ButtonFill(Frame& f, Element& b, std::string_view label, const ButtonProps& props, const ButtonLook& look) {
  b.Background(look.Face).Border(1, look.Border).TextColor(look.Ink);
  if (!props.Icon.empty()) b.Add(Icon(f, props.Icon).FontSize(14));
  if (!label.empty()) b.Add(f.Text(label).Ellipsis());
  if (!props.Keys.empty()) b.Add(kbd(f, props.Keys, look.Ink));
}

}  // namespace

// The element has to exist before its hover, press and focus can be read, which is why the frame
// is made first and coloured last.
Element Button(Frame& f, std::string_view label, const ButtonProps& props) {
  auto b = ButtonBase(f, label, props);
  bool hovered = b.Hovered();
  bool pressed = b.Pressed();
  bool focused = b.Focused();
  if (!props.Disabled) b.PointerCursor(platform::Cursor::Hand);
  ButtonFill(f, b, label, props, ButtonColors(theme::Of(f), props, hovered, pressed, focused));
  return b;
}

// Draws a button in a state given by the caller instead of the one read from input. ButtonColors
// still drops hover, press and focus for a disabled button.
Element ButtonShown(Frame& f, std::string_view label, const ButtonProps& props, bool hovered, bool pressed,
                    bool focused) {
  auto b = ButtonBase(f, label, props);
  ButtonFill(f, b, label, props, ButtonColors(theme::Of(f), props, hovered, pressed, focused));
  return b;
}

Element Kbd(Frame& f, const std::vector<std::string>& keys) { return kbd(f, keys, theme::Of(f).Muted); }

// The row carries all keys as one label, while each key is drawn in its own cap. A cap is at least
// 16 wide, so a single character sits in a square and longer names widen it.
Element kbd(Frame& f, const std::vector<std::string>& keys, Color color) {
  auto row = f.Row().Gap(2).Label(Join(keys)).Shrink(0);
  FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = 11;
  s.Weight = 500;
  s.Features = "liga=0,calt=0";
  for (const auto& k : keys) {
    row.Add(f.Row()
                .MinWidth(16)
                .Height(16)
                .Padding(0, 3)
                .Radius(3)
                .Border(1, WithAlpha(color, 0.4f))
                .JustifyContent(platform::Justify::Center)
                .Add(f.Text(k, s).TextColor(color)));
  }
  return row;
}

// Finds the next enabled segment without wrapping round, and returns from when there is none. With
// the middle of three disabled, a step of +1 from 0 gives 2, and from 2 it stays at 2. Unless edge
// is set, step must not be 0, or the search could not advance.
int SegmentStep(const std::vector<Segment>& segments, int from, int step, bool edge) {
  int n = int(segments.size());
  if (edge) {
    for (int k = 0; k < n; k++) {
      // With edge set only the sign of step matters: of four segments, +1 tries 3, 2, 1, 0 and -1
      // tries 0, 1, 2, 3.
      int i = step > 0 ? n - 1 - k : k;
      if (!segments[size_t(i)].Disabled) return i;
    }
    return from;
  }
  for (int i = from + step; i >= 0 && i < n; i += step) {
    if (!segments[size_t(i)].Disabled) return i;
  }
  return from;
}

Element segmented(Frame& f, std::string_view label, int* chosen, const std::vector<Segment>& segments, bool small) {
  const auto& tk = theme::Of(f);
  // Without a caller's pointer the choice lives in this local for one call, so the control starts
  // with nothing selected each time.
  int dummy = -1;
  int& at = chosen ? *chosen : dummy;
  // A choice on a disabled segment moves to the first enabled one.
  if (at >= 0 && at < int(segments.size()) && segments[size_t(at)].Disabled) {
    // If all segments are disabled the choice stays where it is.
    for (size_t i = 0; i < segments.size(); i++) {
      if (!segments[i].Disabled) {
        at = int(i);
        break;
      }
    }
  }
  auto box = f.Row()
                 .Padding(2)
                 .Gap(2)
                 .Radius(5)
                 .Border(1, tk.LineStrong)
                 .Background(tk.Chrome)
                 .SetRole(Role::Group)
                 .Label(label)
                 .Shrink(0)
                 .Focusable();
  // Keys are handled before the segments are built, so the new choice is highlighted in this same
  // pass.
  if (box.KeyPressed(Key::Right) || box.KeyPressed(Key::Down)) at = SegmentStep(segments, at, +1);
  if (box.KeyPressed(Key::Left) || box.KeyPressed(Key::Up)) at = SegmentStep(segments, at, -1);
  if (box.KeyPressed(Key::Home)) at = SegmentStep(segments, at, -1, true);
  if (box.KeyPressed(Key::End)) at = SegmentStep(segments, at, +1, true);
  if (box.Focused()) box.Border(1, tk.Focus);
  for (size_t i = 0; i < segments.size(); i++) {
    const Segment& s = segments[i];
    // Each segment's identity is its position, so two segments may share a label.
    auto _ = f.Scope(uint64_t(i));
    auto seg = f.Row()
                   .Height(small ? 16 : 20)
                   .Padding(0, small ? 7 : 10)
                   .Gap(4)
                   .Radius(3)
                   .AlignItems(Align::Center)
                   .FontSize(small ? 11.5f : 12)
                   .FontWeight(500)
                   .TextColor(tk.Muted)
                   .SetRole(Role::Radio)
                   .Label(s.Label);
    if (s.Disabled) {
      seg.Disabled().TextColor(tk.Faint);
    } else if (seg.Clicked()) {
      at = int(i);
    } else if (seg.Hovered() && int(i) != at) {
      seg.TextColor(tk.Hide);
    }
    if (!s.Disabled) seg.PointerCursor(platform::Cursor::Hand);
    // Comes after the click test, so a segment clicked in this pass is already drawn as chosen.
    if (int(i) == at) seg.Background(tk.Milk).TextColor(tk.Hide).Border(1, tk.Line).Selected();
    if (!s.Icon.empty()) seg.Add(Icon(f, s.Icon).FontSize(small ? 12 : 13));
    seg.Add(f.Text(s.Label));
    // The note is shown only on a disabled segment, as the label, a colon and the note.
    if (s.Disabled && !s.Note.empty()) {
      Tip(f, seg, s.Label + ": " + s.Note);
    }
    box.Add(seg);
  }
  return box;
}

Element Segmented(Frame& f, std::string_view label, int* chosen, const std::vector<Segment>& segments) {
  return segmented(f, label, chosen, segments, false);
}

Element SegmentedSmall(Frame& f, std::string_view label, int* chosen, const std::vector<Segment>& segments) {
  return segmented(f, label, chosen, segments, true);
}

Element envBadge(Frame& f, theme::Env env, float height, float fontSize) {
  const auto& tk = theme::Of(f);
  FontStyle s;
  s.Size = fontSize;
  s.Weight = 600;
  s.LetterSpacing = 0.44f;
  return f.Row()
      .Height(height)
      .Padding(0, 6)
      .Radius(3)
      .Background(tk.EnvColor(env))
      .Shrink(0)
      .AlignItems(Align::Center)
      .Add(f.Text(ToUpperASCII(EnvLabel(env)), s).TextColor(tk.OnEnv));
}

Element EnvBadge(Frame& f, theme::Env env) { return envBadge(f, env, 18, 11); }

// A radius of half the size makes the square a circle. The colour alone says nothing to a screen
// reader, so the dot is exposed as an image with the environment's label, or left without a role
// when that label is empty.
Element EnvDot(Frame& f, theme::Env env) {
  const auto& tk = theme::Of(f);
  auto d = f.Row().Size(8, 8).Radius(4).Background(tk.EnvColor(env)).Shrink(0);
  if (!EnvLabel(env).empty()) d.Label(EnvLabel(env)).SetRole(Role::Image);
  return d;
}

// The bordered chip and italics set a null value apart from a string that holds the letters NULL.
Element Null(Frame& f) {
  const auto& tk = theme::Of(f);
  FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = 10.5f;
  s.Italic = true;
  s.Weight = 500;
  s.Features = "liga=0,calt=0";
  return f.Row()
      .Padding(0, 4)
      .Radius(3)
      .Background(tk.Chrome)
      .Border(1, tk.Line)
      .Shrink(0)
      .Add(f.Text("NULL", s).TextColor(tk.Muted));
}

// The actions callback runs during this call and fills the row before it is added; it is not kept.
// Passing an empty function leaves out the row, and empty text leaves out the paragraph.
Element EmptyState(Frame& f, std::string_view title, std::string_view text,
                   const std::function<void(Element& row)>& actions) {
  const auto& tk = theme::Of(f);
  auto col = f.Column().Padding(24).Gap(8).AlignItems(Align::Center).JustifyContent(platform::Justify::Center);
  col.Add(Mark(f, 56));
  col.Add(f.Text(title).FontSize(15).FontWeight(600).SetRole(Role::Status));
  if (!text.empty()) col.Add(f.Text(text).FontSize(12.5f).TextColor(tk.Muted).Wrap().MaxWidth(300));
  if (actions) {
    auto row = f.Row().Gap(8).Padding(0, 4, 0, 0);
    actions(row);
    col.Add(row);
  }
  return col;
}

}  // namespace bexlune::ui::kit
