/*
 * Builds the widgets around a query's results: the tab strip, summary, footer, transaction bar,
 * plan view and error card, along with a few small controls. Each function lays its elements out
 * anew from the values it is given, then either returns the element or adds it to the parent
 * passed in. Clicks come back as return values and the caller carries them out; no statement or
 * transaction is run here. Little outlives a frame: the split button's menu state sits on its
 * element, the plan's scroll offsets in the frame, and the selected tab in an int the caller owns.
 */
#include "ui/kit/results.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ui/kit/chrome.h"
#include "ui/kit/names.h"
#include "ui/kit/status.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

namespace {

// Scales the colour's own alpha instead of replacing it: an alpha of 128 with a share of 0.5 comes
// out near 0.25, so a translucent theme colour gets fainter still.
platform::Color scaledAlphaOf(platform::Color c, float share) { return platform::WithAlpha(c, float(c.A) / 255 * share); }

}  // namespace

using platform::Align;

namespace {

// The code font without ligatures.
platform::FontStyle codeFont(float size, float weight = 400) {
  platform::FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = size;
  s.Weight = weight;
  s.Features = "liga=0,calt=0";
  return s;
}

}  // namespace

// Tabular figures give all digits one width, so counts and clocks do not shift the text around
// them as they change.
platform::FontStyle Figures(float size) {
  platform::FontStyle s;
  s.Family = theme::kInterfaceFamily;
  s.Size = size;
  s.Features = "tnum";
  return s;
}

using platform::Justify;
using platform::Role;

// Two buttons inside one clipped, rounded row: the main part reports through the returned element,
// the narrow part opens the menu. The caller reads clicks on the main part itself, while a menu
// choice arrives in Chosen.
SplitButtonResult SplitButton(Frame& f, std::string_view label, std::span<const platform::MenuItem> items,
                              const SplitButtonProps& p) {
  const theme::Tokens& tk = theme::Of(f);
  const float h = p.Small ? 22 : 26;
  // Never drawn as a button; it only tells ButtonColors which style, size and disabled state to
  // compute colours for.
  ButtonProps bp{.Style = p.Style, .Small = p.Small, .Disabled = p.Disabled};
  auto root = f.Row().Height(h).Radius(5).AlignItems(Align::Center).Shrink(0).FontSize(p.Small ? 12 : 13)
                  .FontWeight(500).Clip();
  auto main = f.Row().Height(h).Gap(4).Padding(0, p.Small ? 8 : 10).AlignItems(Align::Center)
                  .JustifyContent(Justify::Center).SetRole(Role::Button).Focusable();
  // The accessible name falls back to the visible label, so a button with only an icon needs
  // MainLabel to have a name.
  main.Label(p.MainLabel.empty() ? label : std::string_view(p.MainLabel));
  auto more = f.Row().Height(h).Width(p.Small ? 20 : 24).AlignItems(Align::Center).JustifyContent(Justify::Center)
                  .SetRole(Role::Button).Focusable().Label(p.MenuLabel);
  if (p.Disabled) {
    main.Disabled();
    more.Disabled();
  } else {
    main.PointerCursor(platform::Cursor::Hand);
    more.PointerCursor(platform::Cursor::Hand);
  }
  // The root carries the border; each part its own face while hovered or held.
  ButtonLook rest = ButtonColors(tk, bp, false, false, false);
  ButtonLook lm = ButtonColors(tk, bp, main.Hovered(), main.Pressed(), main.Focused());
  ButtonLook lr = ButtonColors(tk, bp, more.Hovered(), more.Pressed(), more.Focused());
  // Focus on either part colours the border of the whole control, because the parts have no border
  // of their own.
  bool focused = !p.Disabled && (main.Focused() || more.Focused());
  root.Background(rest.Face).Border(1, focused ? tk.Focus : rest.Border).TextColor(rest.Ink);
  main.Background(lm.Face);
  more.Background(lr.Face);
  if (!p.Icon.empty()) main.Add(Icon(f, p.Icon).FontSize(14));
  if (!label.empty()) main.Add(f.Text(label).Ellipsis());
  if (!p.Keys.empty()) main.Add(kbd(f, p.Keys, rest.Ink));
  more.Add(Icon(f, "chevron-down").FontSize(12));
  root.Add(main);
  // The divider takes the ink at a quarter of full opacity, so it follows the button's style.
  root.Add(f.Row().Width(1).Height(h).Shrink(0).Background(platform::WithAlpha(rest.Ink, 0.25f)));
  root.Add(more);
  SplitButtonResult r{root, main, {}};
  // Kept on the arrow's element, so the menu stays open from frame to frame until it is toggled or
  // closed.
  auto& st = more.State<platform::MenuState>("menu");
  // Disabling the button also closes its menu; otherwise an open menu would stay usable on a
  // disabled control.
  if (p.Disabled) st.Open = false;
  else if (more.Clicked()) st.Open = !st.Open;
  // Anchored to the whole control rather than the arrow, so the menu is placed against the full
  // button. While it is closed Chosen keeps its default.
  if (st.Open) r.Chosen = platform::Menu(f, root, st, items, platform::Placement::Below).Chosen;
  return r;
}


// The strong flag changes only the text's colour; an icon stays muted either way. The text may
// shrink to an ellipsis when a parent limits the pill's width.
Element Pill(Frame& f, IconName icon, std::string_view text, bool strong) {
  const theme::Tokens& tk = theme::Of(f);
  auto pill = f.Row().Height(24).Padding(0, 9).Gap(5).AlignItems(Align::Center).Radius(12).Shrink(0)
                  .Background(tk.Chrome).Border(1, tk.Line).FontSize(12).FontWeight(500)
                  .TextColor(strong ? tk.Hide : tk.Muted);
  if (!icon.empty()) pill.Add(Icon(f, icon).FontSize(13).TextColor(tk.Muted));
  pill.Add(f.Text(text).Ellipsis().MinWidth(0).Shrink(1));
  return pill;
}

// Wide enough for the widest caps the hints use, "Ctrl Shift ↵", so the
// texts line up.
constexpr float kShortcutKeysWidth = 100;

Element ShortcutList(Frame& f, const std::vector<ShortcutHint>& hints) {
  const theme::Tokens& tk = theme::Of(f);
  // In a narrow pane the texts end in an ellipsis rather than being cut.
  auto list = f.Column().Gap(6).MinWidth(0).Shrink(1);
  for (size_t i = 0; i < hints.size(); i++) {
    // Gives each row a scope by index, so hints with the same keys or text do not share an
    // identity.
    auto s = f.Scope(uint64_t(i));
    auto row = f.Row().Gap(12).AlignItems(Align::Center).MinWidth(0);
    // A fixed column with its contents at the right edge: all caps end at 100, and after the gap
    // of 12 all texts begin at 112.
    row.Add(f.Row().Width(kShortcutKeysWidth).Shrink(0).JustifyContent(Justify::End).Add(Kbd(f, hints[i].Keys)));
    row.Add(f.Text(hints[i].Text).FontSize(12.5f).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
    list.Add(row);
  }
  return list;
}

// Puts into words what the tab shows by colour and dot. With N 2, Head "SELECT", Meta "10 rows"
// and Pending set it gives "Result 2: SELECT, 10 rows, in the open transaction".
std::string resultTabLabel(const ResultTab& t) {
  std::string s = fmt::format("Result {}: {}", t.N, t.Head);
  if (!t.Meta.empty()) s += ", " + t.Meta;
  if (t.Pending) s += ", in the open transaction";
  return s;
}

// Reads and writes the selection through shown, which must not be null. An index outside the list
// simply leaves no tab marked as selected.
ResultTabsResult ResultTabs(Frame& f, Element& into, const std::vector<ResultTab>& tabs, int* shown, std::string_view summary,
                            bool rerun, bool rerunDisabled) {
  const theme::Tokens& tk = theme::Of(f);
  ResultTabsResult res;
  auto bar = f.Row().Key("strip").Height(36).Shrink(0).Padding(8, 0, 8, 0).Gap(8).AlignItems(Align::Stretch)
                 .Background(tk.Chrome).SetRole(Role::Group).Label("Results");
  EdgeLine(bar, Edge::Bottom, 1, tk.Line);
  auto row = f.Row().Shrink(1).MinWidth(0).Clip().AlignItems(Align::Stretch).SetRole(Role::List);
  // The loop can change *shown at a click, so the selection is drawn from this copy. Otherwise a
  // click on a later tab would mark both the old and the new one in the same frame. Comparing with
  // it at the end also gives Changed.
  const int was = *shown;
  const platform::FontStyle mono = codeFont(12, 500);
  for (size_t i = 0; i < tabs.size(); i++) {
    const ResultTab& t = tabs[i];
    auto s = f.Scope(uint64_t(i));
    bool on = int(i) == was;
    auto tab = f.Row().Key("result").Gap(6).Padding(10, 0, 10, 0).AlignItems(Align::Center).FontSize(12.5f)
                   .FontWeight(500).Shrink(0).SetRole(Role::Tab).Focusable().Label(resultTabLabel(t)).Selected(on);
    // Half of the line colour's own alpha, and only on tabs that are not selected, which already
    // have their underline.
    if (!on && tab.Hovered()) tab.Background(platform::WithAlpha(tk.Line, float(tk.Line.A) / 255 * 0.5f));
    // The underline lies outside the row's flow, inset by 8 on both sides, so selecting a tab does
    // not alter its width.
    if (on) tab.Add(f.Row().Absolute(8, std::nullopt, 8, 0).Height(2).Radius(1).Background(tk.Select));
    // Starting colours for a statement that runs or has finished. A failure turns both head and
    // note to the danger colour, while a cancelled or waiting statement has both muted.
    platform::Color head = tk.Hide, note = tk.Muted;
    if (t.State == StatementState::Failed) head = note = tk.Danger;
    else if (t.State == StatementState::Cancelled || t.State == StatementState::Waiting) head = note = tk.Muted;
    // The spinner remains for a paused statement, but its last argument is then false.
    if (t.State == StatementState::Running) tab.Add(Spinner(f, 12, tk.Select, !t.Paused));
    tab.Add(f.Text(std::to_string(t.N)).FontWeight(600).Font(Figures(12.5f)).TextColor(tk.Muted));
    if (!t.Head.empty()) tab.Add(f.Text(t.Head, mono).TextColor(head));
    if (!t.Meta.empty()) tab.Add(f.Text(t.Meta).FontWeight(400).TextColor(note));
    if (t.Pending) {
      auto dot = f.Row().Size(7, 7).Radius(3.5f).Background(tk.Butter);
      Tip(f, dot, "In the open transaction: not in the database until you commit");
      tab.Add(dot);
    }
    if (tab.Clicked()) *shown = int(i);
    row.Add(tab);
  }
  bar.Add(row);
  bar.Add(f.Spacer());
  // A shrink factor of 100 against the tab row's 1 makes the summary give up its width long before
  // the tabs are cut.
  if (!summary.empty())
    bar.Add(f.Text(summary).Key("summary").Font(Figures(12)).TextColor(tk.Muted).AlignSelf(Align::Center)
                .Shrink(100).MinWidth(0).Ellipsis());
  if (rerun) {
    auto s = f.Scope("rerun");
    auto again = Button(f, "", {.Style = ButtonBorderless, .Small = true, .Icon = "refresh", .Disabled = rerunDisabled,
                                .AccessibleLabel = "Run these statements again"});
    again.AlignSelf(Align::Center);
    Tip(f, again, "Run the same statements again");
    // The disabled state is tested again here, so Rerun can only be set while running the
    // statements again is allowed.
    res.Rerun = again.Clicked() && !rerunDisabled;
    bar.Add(again);
  }
  res.Changed = *shown != was;
  into.Add(bar);
  return res;
}

// For a statement with no grid to show. Empty parts are left out, and the result tells whether
// "Show in editor" was pressed, which is false whenever that button is not offered.
bool ResultSummary(Frame& f, Element& into, std::string_view title, std::string_view detail, std::string_view note,
                   bool showInEditor) {
  const theme::Tokens& tk = theme::Of(f);
  auto box = f.Column().Key("summary").Grow().MinHeight(0).Padding(24).Gap(12).Background(tk.Milk)
                 .SetRole(Role::Group).Label(title);
  auto head = f.Row().Gap(8).AlignItems(Align::Center).Wrap();
  const platform::FontStyle mono = codeFont(13, 600);
  if (!title.empty()) head.Add(f.Text(title, mono).TextColor(tk.Hide));
  if (!detail.empty())
    head.Add(f.Text("· " + std::string(detail)).Font(Figures(13)).TextColor(tk.Muted).Selectable().Shrink(1).MinWidth(0));
  box.Add(head);
  if (!note.empty()) box.Add(f.Text(note).FontSize(13).TextColor(tk.Muted).MaxWidth(640).Wrap());
  bool pressed = false;
  if (showInEditor) {
    auto s = f.Scope("show");
    auto b = Button(f, "Show in editor", {.Small = true});
    b.AlignSelf(Align::Start);
    pressed = b.Clicked();
    box.Add(b);
  }
  into.Add(box);
  return pressed;
}

std::string messagesText(int64_t n) {
  return n == 1 ? "1 server message" : std::to_string(n) + " server messages";
}

// The statement number n appears only in the accessible label of the link, as in "Show 3 server
// messages of statement 2". The result is true in the frame the link is clicked.
bool ResultFooter(Frame& f, Element& into, const std::vector<std::string>& texts, int64_t messages, int n) {
  const theme::Tokens& tk = theme::Of(f);
  auto foot = f.Row().Key("foot").Height(32).Shrink(0).Padding(12, 0, 12, 0).Gap(12).AlignItems(Align::Center)
                  .Background(tk.Chrome).FontSize(12).TextColor(tk.Muted);
  EdgeLine(foot, Edge::Top, 1, tk.Line);
  for (size_t i = 0; i < texts.size(); i++)
    if (!texts[i].empty()) {
      // The scope uses the position in texts, not a count of those drawn, so a text keeps its
      // identity when one before it becomes empty.
      auto s = f.Scope(uint64_t(i));
      foot.Add(f.Text(texts[i]).Key("text").Font(Figures(12)).Shrink(1).MinWidth(0).Ellipsis());
    }
  foot.Add(f.Spacer());
  bool pressed = false;
  // Without messages there is no link, and the function returns false.
  if (messages > 0) {
    std::string text = messagesText(messages);
    auto link = f.Row().Key("messages").SetRole(Role::Button).Focusable().PointerCursor(platform::Cursor::Hand)
                    .Label(fmt::format("Show {} of statement {}", text, n));
    link.Add(f.Text(text).FontWeight(500).TextColor(tk.Select));
    Tip(f, link, "Show them in the debug pane");
    pressed = link.Clicked();
    foot.Add(link);
  }
  into.Add(foot);
  return pressed;
}

// Shows one of three states, tested in this order: an unknown outcome, a failed transaction, an
// open one. Unknown therefore wins when Failed is set too. The state decides which buttons exist,
// so fields such as Commit can be true only where their button was drawn.
CommitBarResult CommitBar(Frame& f, Element& into, const CommitBarProps& p) {
  const theme::Tokens& tk = theme::Of(f);
  CommitBarResult res;
  const std::string name = ShownName(p.Name);  // the connection as every name is drawn
  auto bar = f.Row().Key("commit-bar").Height(34).Shrink(0).Padding(12, 0, 8, 0).Gap(8).AlignItems(Align::Center)
                 .Background(tk.ButterSoft).FontSize(12.5f).TextColor(tk.Hide).SetRole(Role::Group)
                 .Label("Transaction");
  EdgeLine(bar, Edge::Top, 1, tk.Butter);
  // Squeezed, the sentence gives way first, then the whole line is cut at
  // the buttons: the state and its clock never run over each other.
  auto left = f.Row().AlignItems(Align::Center).MinWidth(0).Shrink(1).Clip();
  auto state = f.Row().Key("state").Gap(8).AlignItems(Align::Center).MinWidth(0).Shrink(1).SetRole(Role::Status);
  // Returns early with Reconnect as the sole action: while it is not known whether the transaction
  // ended, neither committing nor rolling back is offered.
  if (p.Unknown) {
    state.Add(Icon(f, "alert").FontSize(14).TextColor(tk.Danger));
    state.Add(f.Text("Transaction outcome unknown").FontWeight(600).Shrink(0));
    state.Add(f.Text("The server never answered, so it may or may not have ended. Reconnect: Bexlune ends the old "
                     "session on " + name + " first, so what you check there is final.")
                  .Shrink(1).MinWidth(0).Ellipsis());
    state.Label("Transaction outcome unknown");
    bar.Add(state);
    bar.Add(f.Spacer());
    auto s = f.Scope("reconnect");
    auto rc = Button(f, "Reconnect", {.Style = ButtonPrimary, .Small = true});
    res.Reconnect = rc.Clicked();
    bar.Add(rc);
    into.Add(bar);
    return res;
  }
  // The failed state carries its explanation inside the state element, so that element keeps its
  // ability to shrink. The open state's sentence is added separately further down.
  if (p.Failed) {
    state.Add(Icon(f, "alert").FontSize(14).TextColor(tk.Danger));
    state.Add(f.Text("Transaction failed").FontWeight(600).Shrink(0));
    state.Add(f.Text("A statement failed in it, so it can only be rolled back. Nothing reaches " + name + ".")
                  .Shrink(1).MinWidth(0).Ellipsis());
    state.Label("Transaction failed");
  } else {
    state.Add(Icon(f, "lock").FontSize(14).TextColor(tk.ButterInk));
    state.Add(f.Text("Transaction open").FontWeight(600).Shrink(0));
    state.Add(f.Text("\u00b7 " + writes(p.Writes)).Font(Figures(12.5f)).Shrink(0));
    state.Label("Transaction open, " + writes(p.Writes));
    // Overrides the shrink factor of 1 set when the element was made. The state holds its width in
    // the open case, and the sentence after the clock is what gets shortened.
    state.Shrink(0);
  }
  left.Add(state);
  // A failed transaction shows no clock. For an open one, NoAnswer takes the place of the
  // reassuring sentence rather than being added to it.
  if (!p.Failed) {
    // The clock closes the state; the sentence follows after a space.
    left.Add(f.Text(" \u00b7 " + p.Clock).Key("clock").Font(Figures(12.5f)).Shrink(0).SetRole(Role::Timer)
                 .Label(p.Clock));
    if (!p.NoAnswer.empty())
      left.Add(f.Text(" " + p.NoAnswer).Key("no-answer").TextColor(tk.Danger).Shrink(1).MinWidth(0).Ellipsis()
                   .SetRole(Role::Status).Label(p.NoAnswer));
    else
      left.Add(f.Text(" Nothing reaches " + name + " until you commit.").Shrink(1).MinWidth(0).Ellipsis());
  }
  bar.Add(left);
  bar.Add(f.Spacer());
  // Depends on Ending alone and not on Busy, so it can be pressed while the other two buttons are
  // disabled.
  if (p.Ending) {
    // The end runs: waiting for it can be stopped (its outcome is then unknown).
    auto s = f.Scope("cancel");
    auto cc = Button(f, "Cancel", {.Small = true});
    res.Cancel = cc.Clicked();
    bar.Add(cc);
  }
  {
    auto s = f.Scope("rollback");
    // Offered for open and failed transactions alike, since rolling back is the one way out of a
    // failed one. Busy both greys the button and masks its click.
    auto rb = Button(f, "Roll back", {.Small = true, .Disabled = p.Busy});
    res.RollBack = rb.Clicked() && !p.Busy;
    bar.Add(rb);
  }
  if (!p.Failed) {
    auto s = f.Scope("commit");
    // An exact, case-sensitive match; any other environment text gets the plain "Commit" in the
    // primary style.
    bool prod = p.Env == "production";
    auto cm = Button(f, prod ? "Commit to production" : "Commit",
                     {.Style = prod ? ButtonProduction : ButtonPrimary, .Small = true, .Disabled = p.Busy});
    res.Commit = cm.Clicked() && !p.Busy;
    bar.Add(cm);
  }
  into.Add(bar);
  return res;
}

std::string findingsTitle(size_t n) {
  return n == 1 ? "1 thing to look at" : std::to_string(n) + " things to look at";
}

std::vector<PlanFinding> planMarkers(const std::vector<PlanFinding>& findings) {
  std::vector<PlanFinding> out;
  for (const PlanFinding& fd : findings) {
    // Lines count from 1, so a finding at 0 or below has no place in the gutter; PlanView still
    // lists it above the plan.
    if (fd.Line <= 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const PlanFinding& m) { return m.Line == fd.Line; });
    if (it == out.end()) out.push_back(fd);
    else it->Text += " " + fd.Text;
  }
  return out;
}

namespace {
constexpr float kPlanLine = 18;  // 12 px at a line height of 1.5
}

float planScrollTo(int line) { return std::max(0.0f, kPlanLine * float(line - 3)); }

Element PlanView(Frame& f, std::string_view plan, const std::vector<PlanFinding>& findings) {
  const theme::Tokens& tk = theme::Of(f);
  auto col = f.Column().Grow().MinHeight(0).SetRole(Role::Group).Label("Plan");
  // Set by a click in the findings list but acted on only at the end, after the plan's scroll area
  // has been built.
  std::optional<int> jump;
  if (!findings.empty()) {
    auto box = f.Column().Key("findings").Shrink(0).Padding(7, 12).Gap(4).Background(tk.SelectSoft).FontSize(12.5f)
                   .TextColor(tk.Hide);
    EdgeLine(box, Edge::Bottom, 1, tk.Line);
    auto head = f.Row().Gap(8).AlignItems(Align::Center);
    head.Add(Icon(f, "info").FontSize(14).TextColor(tk.Select));
    head.Add(f.Text(findingsTitle(findings.size())).FontWeight(600));
    box.Add(head);
    // The list scrolls by itself beyond a height of 144, so many findings cannot crowd out the
    // plan below.
    auto list = f.ScrollY("list").MaxHeight(144).Gap(2);
    for (size_t i = 0; i < findings.size(); i++) {
      auto s = f.Scope(uint64_t(i));
      const PlanFinding& fd = findings[i];
      auto row = f.Row().Key("finding").Gap(8).Padding(20, 2, 4, 2).Radius(5).AlignItems(Align::Start)
                     .SetRole(Role::Button).Focusable().Label(fmt::format("Line {}: {}", fd.Line, fd.Text));
      // A faint tint of the selection colour, because the box already has a background of its own.
      if (row.Hovered()) row.Background(scaledAlphaOf(tk.Select, 0.08f));
      row.Add(f.Text(fmt::format("line {}", fd.Line)).FontWeight(600).Font(Figures(12.5f)).TextColor(tk.Select)
                  .Shrink(0));
      row.Add(f.Text(fd.Text).Grow().Shrink(1).MinWidth(0).Wrap());
      if (row.Clicked()) jump = fd.Line;
      list.Add(row);
    }
    box.Add(list);
    col.Add(box);
  }
  // Merged by line for the gutter only; the list above shows each finding on its own row.
  const std::vector<PlanFinding> markers = planMarkers(findings);
  auto scroll = f.ScrollY("plan-text").Grow().MinHeight(0).Label("Query plan");
  auto row = f.Row().Padding(0, 8, 0, 8).AlignItems(Align::Stretch);
  // The gutter is widened to hold the icons only when there are any, and is otherwise just a
  // margin.
  auto gutter = f.Column().Width(markers.empty() ? 12 : 28).Shrink(0);
  for (const PlanFinding& m : markers) {
    auto s = f.Scope(uint64_t(m.Line));
    auto mark = Icon(f, "alert").FontSize(12).TextColor(tk.Muted).Absolute(8, float(m.Line - 1) * kPlanLine + 3)
                    .SetRole(Role::Image).Label(fmt::format("Line {}: something to look at", m.Line));
    Tip(f, mark, m.Text);
    gutter.Add(mark);
  }
  row.Add(gutter);
  const platform::FontStyle mono = codeFont(12);
  // The line height has to be the constant the markers and planScrollTo use. The text is neither
  // wrapped nor shrunk, since a plan line broken over two rows would push all later lines away
  // from their markers.
  row.Add(f.Text(plan, mono).LineHeight(kPlanLine).TextColor(tk.Hide).Selectable().Padding(0, 0, 12, 0).Shrink(0));
  scroll.Add(row);
  col.Add(scroll);
  if (jump) {
    // The key has to match the scroll area above. The sideways offset goes back to 0 so the start
    // of the line is in view, and the redraw is needed because the area was already built with the
    // old offsets in this frame.
    f.ScrollOffset("plan-text") = planScrollTo(*jump);
    f.ScrollOffsetX("plan-text") = 0;
    f.Redraw();
  }
  return col;
}

// Adds the card and reports which of its buttons was pressed. Position, details, note and buttons
// are each optional; the message is added in any case.
ResultErrorResult ResultError(Frame& f, Element& into, const ResultErrorProps& p) {
  const theme::Tokens& tk = theme::Of(f);
  ResultErrorResult res;
  // A card on the danger tint, inset by 12 from the result's edges, read
  // out when it appears.
  auto outer = f.Column().Key("error").Shrink(0).Padding(12);
  auto box = f.Column().Shrink(0).Padding(12).Gap(6).Radius(8).Background(tk.DangerSoft)
                 .Border(1, scaledAlphaOf(tk.Danger, 0.35f)).SetRole(Role::Status).Label("Statement failed");
  auto head = f.Row().Gap(8).AlignItems(Align::Center).FontSize(12.5f);
  head.Add(Icon(f, "alert").FontSize(14).TextColor(tk.Danger));
  std::string title = p.Position.empty() ? "Failed" : "Failed " + p.Position;
  head.Add(f.Text(title).FontWeight(600).TextColor(tk.Danger).SetRole(Role::Heading));
  box.Add(head);
  // Shared by both ways of showing the message. The long form needs p.View as well as the size;
  // without a view even a very long message goes through BoundedText.
  const platform::FontStyle mono = codeFont(12);
  // A message of many megabytes is laid out only where it is in view.
  if (p.Message.size() > LongTextBytes && p.View)
    box.Add(LongText(f, "message", *p.View, p.Message, mono, 12, 600)
                .MinWidth(0)
                .TextColor(tk.Hide)
                .SetRole(Role::Text)
                .Label("Error message"));
  else
    box.Add(f.Text(BoundedText(p.Message), mono).TextColor(tk.Hide).Wrap().Selectable());
  // The pairs hold pointers to the two fields, so their strings are not copied. Detail always
  // precedes Hint, and an empty one leaves no line behind.
  for (auto [label, value] : {std::pair{"Detail", &p.Detail}, std::pair{"Hint", &p.Hint}}) {
    if (value->empty()) continue;
    auto line = f.Row().Gap(4).FontSize(12).AlignItems(Align::Start);
    line.Add(f.Text(std::string(label) + ":").TextColor(tk.Muted).Shrink(0));
    // Passed through BoundedText like the message, so an oversized detail is not laid out whole.
    line.Add(f.Text(BoundedText(*value), codeFont(11.5f)).TextColor(tk.Hide).Wrap().Selectable().Shrink(1).MinWidth(0));
    box.Add(line);
  }
  if (!p.Note.empty()) box.Add(f.Text(p.Note).FontSize(12).TextColor(tk.Muted));
  // The row is made only when it will hold at least one button; an empty one would still add the
  // card's gap of 6 at the bottom.
  if (!p.Action.empty() || !p.GoTo.empty() || p.Copy || p.Ask) {
    auto actions = f.Row().Gap(8).AlignItems(Align::Center).Wrap();
    if (!p.Action.empty()) {
      // Each button sits in its own scope. The texts of this one and the next come from the
      // caller, and equal texts would otherwise risk a shared identity.
      auto s = f.Scope("action");
      auto b = Button(f, p.Action, {.Small = true});
      res.Action = b.Clicked();
      actions.Add(b);
    }
    if (!p.GoTo.empty()) {
      auto s = f.Scope("goto");
      auto b = Button(f, p.GoTo, {.Small = true});
      res.GoTo = b.Clicked();
      actions.Add(b);
    }
    if (p.Copy) {
      auto s = f.Scope("copy");
      auto b = Button(f, "Copy error", {.Small = true, .Icon = "copy"});
      res.Copy = b.Clicked();
      actions.Add(b);
    }
    if (p.Ask) {
      auto s = f.Scope("ask");
      auto b = Button(f, "Ask the assistant", {.Style = ButtonBorderless, .Small = true, .Icon = "sparkle"});
      Tip(f, b, "Ask the assistant to fix this statement");
      res.Ask = b.Clicked();
      actions.Add(b);
    }
    box.Add(actions);
  }
  outer.Add(box);
  into.Add(outer);
  return res;
}

}  // namespace bexlune::ui::kit
