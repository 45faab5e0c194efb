/*
 * Draws the question box with its run mode and role menus, the starter cards of an empty chat and
 * the animated thinking line. AIPrompt reads the state left by the previous frame, builds the text
 * area and the row of buttons, and settles at the end whether to send, so Enter and the send
 * button share one path. Menu choices travel as item ids that end in an index into the caller's
 * lists. The caller keeps AIPromptState between frames, while the result holds for one frame.
 */
#include "ui/panes/aiprompt.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "base/text.h"
#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/platform/controls.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Key;
using platform::MenuItem;
using platform::Mods;
using platform::Role;

namespace {

// A menu button of the prompt's row: a plain button 22 high whose click
// opens a popup menu kept on it; its tip shows while the menu does not.
// The chosen item's key, or empty.
std::string menuOf(Frame& f, Element button, std::string_view tip, const std::vector<MenuItem>& items) {
  // The state hangs on the button, so the button needs the same key in each frame or its menu
  // would forget that it is open.
  auto& ms = button.State<platform::MenuState>("menu");
  // Toggling comes before the test below, so the menu shows in the frame of the click and a second
  // click closes it.
  if (button.Clicked()) ms.Open = !ms.Open;
  if (!ms.Open) {
    kit::Tip(f, button, tip);
    return {};
  }
  return platform::Menu(f, button, ms, items, platform::Placement::Above).Chosen;
}

// Sets the shape, focus and role of the button but no accessible name; each caller adds its own
// label with the current choice in it.
Element menuButton(Frame& f, std::string_view key, float gap) {
  return f.Row().Key(key).Height(22).Padding(0, 6).Gap(gap).Radius(3).AlignItems(Align::Center)
      .SetRole(Role::Button).Focusable().PointerCursor(platform::Cursor::Hand);
}

// Needs p.Mode to be a valid index into p.Modes; AIPrompt checks that before calling. Mode 0 looks
// plain, while higher modes get a tint and a play icon, so a setting other than the first stands
// out.
void runModeButton(Frame& f, Element& row, const AIPromptProps& p, AIPromptResult& r) {
  const auto& tk = theme::Of(f);
  const std::string& label = p.Modes[size_t(p.Mode)];
  auto b = menuButton(f, "mode", 3).Label("Run queries: " + label);
  if (p.Mode > 0) {
    b.Background(tk.SelectSoft);
  } else if (b.Hovered()) {
    b.Background(platform::WithAlpha(tk.Hide, 0.05f));
  }
  if (p.Mode > 0) b.Add(kit::Icon(f, "play").FontSize(11).TextColor(tk.Select).Shrink(0));
  b.Add(f.Text(label).FontSize(11.5f).FontWeight(500).Shrink(0));
  b.Add(kit::Icon(f, "chevron-down").FontSize(11).TextColor(tk.Muted).Shrink(0));
  std::vector<MenuItem> items;
  for (size_t i = 0; i < p.Modes.size(); i++) {
    auto it = MenuItem::Radio(p.Modes[i], int(i) == p.Mode);
    // The id carries the index, not the name: the third mode is "mode-2", and cutting five
    // characters off the choice gives 2 again. Names may therefore repeat or change freely.
    it.Id = "mode-" + std::to_string(i);
    items.push_back(std::move(it));
  }
  std::string chosen = menuOf(f, b, "How the queries of a reply run", items);
  if (chosen.starts_with("mode-")) r.Mode = std::stoi(chosen.substr(5));
  row.Add(b);
}

// The role button and its menu.
void aiRoleMenu(Frame& f, Element& row, const AIPromptProps& p, AIPromptResult& r) {
  const auto& tk = theme::Of(f);
  const std::string& name = p.Roles[size_t(p.Role)];
  // This button may shrink and its name ends in an ellipsis, so in a narrow pane a long role name
  // gives way before the mode label does.
  auto b = menuButton(f, "role", 4).Shrink(1).MinWidth(0).Label("Role: " + name);
  if (b.Hovered()) b.Background(platform::WithAlpha(tk.Hide, 0.05f));
  b.Add(kit::Icon(f, "person").FontSize(12).TextColor(tk.Muted).Shrink(0));
  b.Add(f.Text(name).FontSize(11.5f).FontWeight(500).Ellipsis().Shrink(1).MinWidth(0));
  b.Add(kit::Icon(f, "chevron-down").FontSize(11).TextColor(tk.Muted).Shrink(0));
  std::vector<MenuItem> items;
  for (size_t i = 0; i < p.Roles.size(); i++) {
    auto it = MenuItem::Radio(p.Roles[i], int(i) == p.Role);
    it.Id = "role-" + std::to_string(i);
    items.push_back(std::move(it));
  }
  items.push_back(MenuItem::Separator());
  auto settings = MenuItem::Action("Default for new chats: " + p.DefaultRole + "\u2026");
  settings.Id = "role-settings";
  items.push_back(std::move(settings));
  std::string chosen = menuOf(f, b, roleTip(p.DefaultRole), items);
  // This id also starts with "role-", so it has to be tested first; otherwise std::stoi would be
  // given "settings" and throw.
  if (chosen == "role-settings") {
    r.RoleSettings = true;
  } else if (chosen.starts_with("role-")) {
    r.Role = std::stoi(chosen.substr(5));
  }
  row.Add(b);
}

}  // namespace

std::string roleTip(std::string_view defaultRole) {
  return "The role the assistant answers in: its goal, point of view and voice. For this chat. New chats start as " +
         std::string(defaultRole) + ".";
}

// Everything the user did comes back in the result; the state is changed just for the text, the
// pending Enter and the focus request.
AIPromptResult AIPrompt(Frame& f, Element& into, AIPromptState& st, const AIPromptProps& p) {
  const auto& tk = theme::Of(f);
  AIPromptResult r;
  // Takes over an Enter noted by the key hook after the last such read, and clears it at once so
  // that one press sends at most once.
  bool send = st.enter;
  st.enter = false;

  // 0 stands for the default of 12, so a caller cannot ask for no side padding.
  float pad = p.PadX == 0 ? 12 : p.PadX;
  auto outer = f.Column().Shrink(0).Padding(pad, 0, pad, 12);
  auto box = f.Column().Gap(6).Padding(10, 8, 8, 8).Radius(8).Background(tk.Milk).Border(1, tk.LineStrong);

  auto ed = f.TextArea("ask", st.Text, 2, 8, p.Placeholder);
  ed.El.Key("ask").MinHeight(0).FontSize(13).TextColor(tk.Hide).Label("Ask the assistant").Bind(st.input);
  // Takes Enter without modifiers and returns true. With a modifier held it returns false and
  // leaves the flag alone, so that press does not send. The flag for this call was read above, so
  // the redraw is what gets the question sent promptly.
  f.KeyHook(ed.El, {Key::Enter}, [&](Key k, Mods m) {
    if (k != Key::Enter || m != Mods::None) return false;
    st.enter = true;
    f.Redraw();
    return true;
  });
  // A one-time request: it is cleared before use, so later frames do not pull the focus back here.
  if (st.focus) {
    st.focus = false;
    ed.El.Focus();
  }
  box.Add(ed.El);

  auto row = f.Row().Gap(6).AlignItems(Align::Center);
  // An index outside the list, such as -1 or any index with an empty list, leaves the button out.
  // This check is what makes the unchecked lookup in runModeButton valid.
  if (p.Mode >= 0 && p.Mode < int(p.Modes.size())) runModeButton(f, row, p, r);
  if (p.Role >= 0 && p.Role < int(p.Roles.size())) aiRoleMenu(f, row, p, r);
  row.Add(f.Spacer());
  // Stop takes the place of send while a reply is running.
  if (p.Busy) {
    auto stop = kit::Button(f, "", {.Icon = "stop", .AccessibleLabel = "Stop"});
    stop.Key("stop");
    kit::Tip(f, stop, "Stop the reply (Ctrl+.)");
    if (stop.Clicked()) r.Stop = true;
    row.Add(stop);
  } else {
    // Text made of blanks alone counts as empty and disables the button.
    bool empty = TrimSpace(st.Text).empty();
    auto b = kit::Button(f, "", {.Style = kit::ButtonPrimary, .Icon = "arrow-up", .Disabled = empty,
                                 .AccessibleLabel = "Send"});
    b.Key("send");
    // A click is acted on in this same frame, while Enter arrives through the state one call
    // later.
    if (!empty && b.Clicked()) send = true;
    row.Add(b);
  }
  box.Add(row);
  outer.Add(box);
  into.Add(outer);

  // An Enter pressed while a reply runs is dropped, because its flag is already cleared, but the
  // typed text stays in the box.
  if (send && !p.Busy) {
    std::string_view q = TrimSpace(st.Text);
    if (!q.empty()) {
      // q is a view into st.Text, so it has to be copied before the text is cleared. The text area
      // built above is then emptied too, so state and display agree.
      r.Send = std::string(q);
      st.Text.clear();
      ed.SetText("");
    }
  }
  return r;
}

// Returns the index in starters of the card clicked in this frame, or -1.
int AIStarters(Frame& f, Element& into, std::string_view title, std::string_view subtitle,
               const std::vector<AIStarter>& starters, bool wide) {
  const auto& tk = theme::Of(f);
  int clicked = -1;
  auto col = f.Column().Gap(16);
  auto head = f.Column().Gap(6).AlignItems(Align::Center);
  head.Add(kit::Icon(f, "sparkle").FontSize(22).TextColor(tk.Select).Padding(0, 0, 0, 4));
  head.Add(f.Text(title).FontSize(wide ? 19 : 15).FontWeight(600).TextColor(tk.Hide).Wrap()
               .SetRole(Role::Heading).Label(title));
  head.Add(f.Text(subtitle).FontSize(12.5f).TextColor(tk.Muted).Wrap());
  col.Add(head);

  // Five starters in a wide pane give the rows 0-1, 2-3 and 4; a single one takes the full width
  // even there.
  size_t columns = wide && starters.size() >= 2 ? 2 : 1;
  auto grid = f.Column().Gap(8);
  for (size_t i = 0; i < starters.size(); i += columns) {
    auto line = f.Row().Gap(8).AlignItems(Align::Stretch);
    for (size_t j = i; j < i + columns; j++) {
      if (j >= starters.size()) {
        line.Add(f.Row().Width(0).Grow().MinWidth(0));  // keeps the last one at half the width
        continue;
      }
      const AIStarter& s = starters[j];
      // Zero width plus growth shares the row equally, whatever the length of the texts. The index
      // as key tells the cards apart even when titles repeat.
      auto b = f.Row().Key(std::to_string(j)).Padding(12, 10, 12, 10).Gap(10).Radius(8).AlignItems(Align::Start)
                   .Border(1, tk.Line).Background(tk.Milk).Width(0).Grow().MinWidth(0)
                   .SetRole(Role::Button).Label(s.Title).Focusable().PointerCursor(platform::Cursor::Hand);
      if (b.Hovered()) b.Background(tk.Chrome).Border(1, tk.LineStrong);
      auto scope = f.Scope(b.Id());
      b.Add(kit::Icon(f, s.Icon).FontSize(15).TextColor(s.Danger ? tk.Danger : tk.Muted).Padding(0, 1, 0, 0)
                .Shrink(0));
      auto text = f.Column().Gap(2).Grow().Shrink(1).MinWidth(0);
      text.Add(f.Text(s.Title).FontSize(13).FontWeight(500).TextColor(tk.Hide).Ellipsis().MinWidth(0));
      if (!s.Detail.empty()) {
        if (s.Danger) {
          text.Add(f.Text(s.Detail, kit::MonoFont(11.5f)).TextColor(tk.Danger).Ellipsis().MinWidth(0));
        } else {
          text.Add(f.Text(s.Detail).FontSize(12).TextColor(tk.Muted).Ellipsis().MinWidth(0));
        }
      }
      b.Add(text);
      if (b.Clicked()) clicked = int(j);
      line.Add(b);
    }
    grid.Add(line);
  }
  col.Add(grid);
  into.Add(col);
  return clicked;
}

// Half a sine wave, then rest: 0.25 at phase 0, 1.0 at 0.25, back to 0.25 at 0.5 and level until
// 1. Taking off the floor also wraps negative phases, so -0.36 counts as 0.64.
float aiDotAlpha(double phase) {
  double f = phase - std::floor(phase);
  if (f >= 0.5) return 0.25f;
  return float(0.25 + 0.75 * std::sin(2 * std::numbers::pi * f));
}

Element AIThinking(Frame& f, std::string_view label) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Gap(10).AlignItems(Align::Center).Padding(0, 6, 0, 6).Shrink(0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f.Now().time_since_epoch()).count();
  // The phase comes from the clock and needs no stored state: 300 ms into a 1200 ms cycle is 0.25.
  double phase = double(ms % 1200) / 1200.0;
  platform::Color muted = tk.Muted;
  // The painter captures phase and colour by value, so it does not depend on this function's
  // locals when it runs.
  auto dots = f.Row().Width(31).Height(7).Shrink(0).Label(label).Paint([phase, muted](platform::Painter& p,
                                                                                            platform::Rect r) {
    for (int i = 0; i < 3; i++) {
      // Each dot trails the one before by 0.18 of a cycle. At phase 0.25 the three stand at 1.0,
      // about 0.57 and 0.25 of the muted colour's own alpha.
      float a = float(muted.A) / 255.0f * aiDotAlpha(phase - 0.18 * i) * 255.0f;
      platform::Color c = muted;
      c.A = uint8_t(std::clamp(std::lround(a), 0L, 255L));
      // Dots 7 wide in steps of 12 start at 0, 12 and 24, so the last ends at 31, the width set on
      // the row.
      p.FillRect({r.X + 12.0f * float(i), r.Y, 7, 7}, c, 3);
    }
  });
  // Asks for the next frame in 33 ms, about 30 a second; without it the dots would stand still
  // until something else caused a redraw.
  f.RedrawAfter(std::chrono::milliseconds(33));
  row.Add(dots);
  row.Add(f.Text(label).TextColor(tk.Muted));
  return row;
}

}  // namespace bexlune::ui::panes
