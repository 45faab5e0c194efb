/*
 * Builds the status parts of the window: the connection line with its state, notes and buttons,
 * message banners, the ask bar and the list of connection test steps. Small functions first turn
 * durations, counts and states into words, and the elements use these for both visible text and
 * accessibility labels. Each element is rebuilt from its arguments per frame and keeps nothing
 * itself. Presses go back to the caller as return values or, for the connection line, through flag
 * pointers in its props.
 */
#include "ui/kit/status.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/longtext.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit {

using platform::Align;
using platform::Color;
using platform::Role;

// Whole milliseconds are cut, not rounded, so 1.9 ms reads "1 ms". Zero and negative durations
// fall under "<1 ms"; hopTime catches them before calling this.
std::string rtt(std::chrono::nanoseconds d) {
  if (d < std::chrono::milliseconds(1)) return "<1 ms";
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string RoundTrip(std::chrono::nanoseconds d) { return rtt(d); }

// Negative durations read as 00:00 and fractions of a second are dropped. Hours appear from 3600
// seconds on, without padding: 3599 gives "59:59" and 3725 gives "1:02:05".
std::string clock(std::chrono::nanoseconds d) {
  long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s < 3600) return fmt::format("{:02d}:{:02d}", s / 60, s % 60);
  return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s / 60) % 60, s % 60);
}

std::string writes(int n) {
  if (n == 0) return "no writes";
  if (n == 1) return "1 write";
  return std::to_string(n) + " writes";
}

std::string_view transportStateName(TransportState s) {
  // Indexed by the enum's value, so the names must stay in the enum's order. A value beyond the
  // table gives an empty name instead of reading past its end.
  static constexpr std::string_view names[] = {"Up", "Connecting", "Down", "Failed"};
  auto i = size_t(s);
  return i < std::size(names) ? names[i] : std::string_view{};
}

// A transaction note counts only while the transport is up. A non-zero result therefore implies
// Up, which ConnectionLine relies on when it lets the note take the place of the state.
TxNote shownNote(const ConnectionLineProps& p) { return p.Transport.State == TransportState::Up ? p.Tx : 0; }

// Joins server, kind, state and note in that order, such as "db, ssh, Up, 1 open transaction" for
// a server "db" and a kind "ssh". An empty server drops out together with its comma.
std::string lineSummary(const ConnectionLineProps& p) {
  std::string s = p.Transport.Kind + ", " + std::string(transportStateName(p.Transport.State));
  if (!p.Server.empty()) s = p.Server + ", " + s;
  TxNote n = shownNote(p);
  if (n == 1) s += ", 1 open transaction";
  if (n == 2) s += ", 1 failed transaction";
  return s;
}

// While the transport is up the kind stands alone; otherwise the detail follows it, or the state's
// name when there is no detail.
std::string lineStateText(const Transport& t) {
  if (t.State == TransportState::Up) return t.Kind;
  return t.Kind + " \u00b7 " + (t.Detail.empty() ? std::string(transportStateName(t.State)) : t.Detail);
}

namespace {

// The states differ in shape as well as colour: a filled dot, a spinner, a square turned into a
// diamond, and a hollow ring for Down and for values without a case.
void stateMark(Frame& f, Element& parent, TransportState s) {
  const auto& tk = theme::Of(f);
  switch (s) {
    case TransportState::Up:
      parent.Add(f.Row().Size(8, 8).Radius(4).Background(tk.Ok).Shrink(0));
      break;
    case TransportState::Connecting:
      parent.Add(Spinner(f, 10, tk.Muted).Key("spin"));
      break;
    case TransportState::Failed:
      parent.Add(f.Row().Size(7, 7).Radius(1).Background(tk.Danger).Rotate(45).Shrink(0));
      break;
    default:
      parent.Add(f.Row().Size(8, 8).Radius(4).Border(1.5f, tk.Muted).Shrink(0));
      break;
  }
}

// The sidebar's line beside its environment badge has room for a short
// word only: the same state in fewer letters.
Element noteText(Frame& f, TxNote n, bool brief = false) {
  const auto& tk = theme::Of(f);
  // Expects a note other than 0: 1 is the open transaction, and whatever else is passed reads as a
  // failed one.
  std::string_view text = n == 1 ? (brief ? "In transaction" : "Transaction open")
                                 : (brief ? "Must roll back" : "Transaction failed");
  return f.Text(text)
      .TextColor(n == 1 ? tk.ButterInk : tk.Danger)
      .FontWeight(500)
      .Ellipsis()
      .MinWidth(0)
      .Shrink(1);
}

Element portChip(Frame& f, const ConnectionLineProps& p) {
  const auto& tk = theme::Of(f);
  auto chip = f.Row().Key("local-port").Radius(3).Padding(3, 0, 3, 0).MinWidth(0).Shrink(1).SetRole(Role::Button)
                  .Label("Copy " + p.LocalPort).PointerCursor(platform::Cursor::Hand);
  if (chip.Hovered()) chip.Background(tk.Line);
  chip.Add(Mono(f, p.LocalPort).FontSize(11.5f).TextColor(tk.Hide).Ellipsis().MinWidth(0));
  Tip(f, chip, "Copy " + p.LocalPort + ": for psql or another tool on this machine");
  // The chip does not copy anything itself; it raises the caller's flag. The flag is only ever set
  // to true here, so the caller has to clear it, and a null pointer means that nobody wants to
  // know.
  if (chip.Clicked() && p.Copied) *p.Copied = true;
  return chip;
}

// A button appears only when its label is not empty, and its press is reported by raising the
// matching flag. The keys "port" and "close" are fixed, so the caller must have opened a scope for
// the row, or two lines in one frame would share them.
void lineButtons(Frame& f, Element& row, const ConnectionLineProps& p) {
  const auto& tk = theme::Of(f);
  auto square = [&](std::string_view key, std::string_view icon, std::string_view label) {
    auto b = f.Row().Key(key).Size(20, 20).Radius(3).Shrink(0).JustifyContent(platform::Justify::Center)
                 .TextColor(tk.Muted).SetRole(Role::Button).Label(label);
    b.Add(Icon(f, icon).FontSize(16));
    return b;
  };
  if (!p.PortAction.empty()) {
    auto b = square("port", "link", p.PortAction);
    if (b.Hovered()) b.Background(tk.Line).TextColor(tk.Hide);
    Tip(f, b, p.PortAction);
    if (b.Clicked() && p.PortToggled) *p.PortToggled = true;
    row.Add(b);
  }
  if (!p.Close.empty()) {
    auto b = square("close", "unplug", p.Close);
    // A blocked close stays in view, dimmed, with the reason as its tip in place of the label. Its
    // click is not read, so Closed cannot be raised.
    if (!p.CloseBlocked.empty()) {
      b.Disabled().Opacity(0.5f);
      Tip(f, b, p.CloseBlocked);
    } else {
      if (b.Hovered()) b.Background(tk.Line).TextColor(tk.Hide);
      Tip(f, b, p.Close);
      if (b.Clicked() && p.Closed) *p.Closed = true;
    }
    row.Add(b);
  }
}

}  // namespace

// Draws one of two layouts. The 36-pixel line starts with the state or note and ends with the
// environment badge; the 26-pixel Sub line starts with the badge and ends with the state mark. In
// both, a note takes the place of the local port, and the full summary is the row's label, so
// nothing is lost to it when the visible text is cut short.
Element ConnectionLine(Frame& f, const ConnectionLineProps& p) {
  const auto& tk = theme::Of(f);
  std::string summary = lineSummary(p);
  TxNote note = shownNote(p);
  bool up = p.Transport.State == TransportState::Up;
  if (!p.Sub) {
    auto row = f.Row().Height(36).Padding(12, 0, 8, 0).Gap(6).FontSize(11.5f).TextColor(tk.Muted).Shrink(0).Clip()
                   .SetRole(Role::Status).Label(summary);
    // The line's own keys live in a scope of the line.
    auto scope = f.Scope(row.Id());
    EdgeLine(row, Edge::Bottom, 1, tk.Line);
    Tip(f, row, summary);
    // A note appears only while the line is up, so the mark left out beside it would have said
    // nothing more than Up.
    if (note == 0) stateMark(f, row, p.Transport.State);
    if (note != 0) {
      row.Add(noteText(f, note));
    } else if (!up || p.LocalPort.empty()) {
      row.Add(f.Text(lineStateText(p.Transport)).Ellipsis().MinWidth(0).Shrink(1));
    } else {
      row.Add(f.Text(p.Transport.Kind + " \u00b7").Shrink(0));
      row.Add(portChip(f, p));
    }
    row.Add(f.Spacer());
    if (p.ReadOnly) {
      auto lock = Icon(f, "lock").FontSize(13).Shrink(0).SetRole(Role::Image).Label("Read-only");
      Tip(f, lock, "Read-only");
      row.Add(lock);
    }
    lineButtons(f, row, p);
    row.Add(envBadge(f, p.Env, 16, 10).Key("env-badge"));
    return row;
  }
  auto row = f.Row().Height(26).Padding(12, 0, 8, 0).Gap(6).FontSize(12.5f).TextColor(tk.Muted).Shrink(0).Clip()
                 .SetRole(Role::Status).Label(summary);
  // Opened before the first child and held until the return, so the keys of badge, chip, buttons
  // and mark all belong to this row.
  auto scope = f.Scope(row.Id());
  row.Add(envBadge(f, p.Env, 16, 10).Key("env-badge"));
  // Tells whether some text stands between the badge and the read-only sign, which then needs a
  // dot to part them. It turns false for a line that is up with neither a note nor a local port.
  bool drew = true;
  // A note beside the badge fills the room up to the buttons itself, with
  // narrower gaps, so its word reads whole.
  const bool noteFills = note != 0 && !p.ReadOnly;
  if (noteFills) row.Gap(4);
  if (note != 0) {
    row.Add(noteText(f, note, true).Grow(noteFills ? 1 : 0));
  } else if (up && !p.LocalPort.empty()) {
    row.Add(portChip(f, p));
  } else if (!up) {
    row.Add(f.Text(lineStateText(p.Transport)).Ellipsis().MinWidth(0).Shrink(1));
  } else {
    drew = false;
  }
  if (p.ReadOnly) {
    if (drew) row.Add(f.Text("\u00b7").Shrink(0));
    // The text hugs the lock: 3 closer than the row's gap.
    row.Add(f.Row().Gap(3).MinWidth(0).Shrink(1).Add(
        {Icon(f, "lock").FontSize(12).Shrink(0), f.Text("Read-only").Ellipsis().MinWidth(0).Shrink(1)}));
  }
  // Either the growing note or this spacer pushes the buttons to the right edge. With both, the
  // free room would be shared and the note cut earlier.
  if (!noteFills) row.Add(f.Spacer());
  lineButtons(f, row, p);
  // lineStateText leaves out the state when the line is up, but here the text is the mark's only
  // name, so Up is spelled out.
  std::string stateText = up ? p.Transport.Kind + " \u00b7 Up" : lineStateText(p.Transport);
  auto mark = f.Row().Key("state").Size(16, 20).Shrink(0).JustifyContent(platform::Justify::Center)
                  .SetRole(Role::Image).Label(stateText);
  Tip(f, mark, stateText);
  stateMark(f, mark, p.Transport.State);
  row.Add(mark);
  return row;
}

// Adds the banner to `into` and returns whether its action was pressed in this frame; without an
// action the answer is false. Tones other than quiet and danger get the info look.
bool Banner(Frame& f, Element& into, uint8_t tone, std::string_view text, std::string_view action) {
  const auto& tk = theme::Of(f);
  Color bg = tk.SelectSoft, ink = tk.Select;
  std::string_view icon = "info";
  if (tone == BannerQuiet) {
    bg = tk.Chrome;
    ink = tk.Muted;
    icon = "lock";
  } else if (tone == BannerDanger) {
    bg = tk.DangerSoft;
    ink = tk.Danger;
    icon = "alert";
  }
  // A banner says a sentence or a few: a huge text (an error of megabytes)
  // is shown by its head.
  const std::string shown = BoundedText(text, BannerBytes);
  // The bounded text serves as the label too, so a huge message does not reach the accessibility
  // record either. Only the danger tone has the status role.
  auto row = f.Row().Padding(12, 7, 12, 7).Gap(8).AlignItems(Align::Start).FontSize(12.5f).TextColor(tk.Hide)
                 .Background(bg).SetRole(tone == BannerDanger ? Role::Status : Role::Group).Label(shown);
  auto scope = f.Scope(row.Id());
  row.Add(Icon(f, icon).TextColor(ink).Padding(0, 1, 0, 0).Shrink(0).FontSize(14));
  row.Add(f.Text(shown).Wrap().Grow().Shrink(1).MinWidth(0));
  bool pressed = false;
  if (!action.empty()) {
    auto b = f.Row().Key("banner-action").SetRole(Role::Button).Label(action).FontWeight(600)
                 .TextColor(tone == BannerDanger ? tk.Danger : tk.Select).Shrink(0)
                 .PointerCursor(platform::Cursor::Hand).Focusable();
    b.Add(f.Text(action));
    pressed = b.Clicked();
    row.Add(b);
  }
  into.Add(row);
  return pressed;
}

// The pair is {action, alternative}, although the alternative is built first and stands to the
// left. A button with an empty label is left out and its half stays false. The press is reported
// for the current frame only, so the caller must act on it at once.
std::pair<bool, bool> AskBar(Frame& f, Element& into, std::string_view title, std::string_view detail,
                             std::string_view action, std::string_view alternative) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Padding(12, 10, 12, 10).Gap(12).Background(tk.WarnSoft).SetRole(Role::Status).Label(title);
  auto scope = f.Scope(row.Id());
  EdgeLine(row, Edge::Left, 3, tk.Warn);
  row.Add(Icon(f, "pause").TextColor(tk.Warn).Shrink(0));
  auto col = f.Column().Grow().Shrink(1).MinWidth(0).Gap(2);
  col.Add(f.Text(title).FontSize(13).FontWeight(600).TextColor(tk.Hide));
  if (!detail.empty()) col.Add(f.Text(detail).FontSize(12.5f).TextColor(tk.Muted).Wrap());
  row.Add(col);
  std::pair<bool, bool> r{false, false};
  if (!alternative.empty()) {
    auto b = Button(f, alternative, {});
    b.Key("ask-other");
    r.second = b.Clicked();
    row.Add(b);
  }
  if (!action.empty()) {
    auto b = Button(f, action, {.Style = ButtonWarn});
    b.Key("ask-action");
    r.first = b.Clicked();
    row.Add(b);
  }
  into.Add(row);
  return r;
}

// A duration of zero or less shows a dash, where rtt alone would claim "<1 ms".
std::string hopTime(const Hop& h) { return h.Duration <= std::chrono::nanoseconds(0) ? "\u2014" : rtt(h.Duration); }

Element ConnectionTest(Frame& f, const std::vector<Hop>& hops) {
  const auto& tk = theme::Of(f);
  auto card = f.Column().Radius(8).Border(1, tk.Line).Background(tk.Milk).Clip().SetRole(Role::Group)
                  .Label("Connection test");
  for (size_t i = 0; i < hops.size(); i++) {
    const Hop& h = hops[i];
    // Rows are told apart by position, so two steps with the same label do not clash. The scope
    // closes at the end of each turn.
    auto scope = f.Scope(uint64_t(i));
    auto row = f.Row().Padding(12, 7, 12, 7).Gap(8).AlignItems(Align::Start).FontSize(12.5f);
    // Lines are drawn between rows only; the card's own border already closes the top.
    if (i > 0) EdgeLine(row, Edge::Top, 1, tk.Line);
    std::string_view icon = "dot";
    Color mark = tk.Muted, label = tk.Hide, detail = tk.Muted;
    switch (h.State) {
      case HopState::Passed:
        icon = "check";
        mark = tk.Ok;
        break;
      case HopState::Failed:
        icon = "close";
        mark = tk.Danger;
        detail = tk.Danger;
        row.Background(tk.DangerSoft);
        break;
      case HopState::Skipped:
        icon = "minus";
        mark = tk.Faint;
        label = tk.Muted;
        break;
      // Other states keep the values set above: a muted dot with the label in the normal text
      // colour.
      default:
        break;
    }
    row.Add(Icon(f, icon).TextColor(mark).Padding(0, 1, 0, 0).Shrink(0).FontSize(14));
    auto col = f.Column().Grow().Shrink(1).MinWidth(0).Gap(1);
    col.Add(f.Text(h.Label).TextColor(label));
    if (!h.Detail.empty()) col.Add(Mono(f, h.Detail).FontSize(11.5f).TextColor(detail).Wrap());
    row.Add(col);
    row.Add(Mono(f, hopTime(h)).FontSize(11.5f).TextColor(tk.Muted).Shrink(0));
    card.Add(row);
  }
  return card;
}

}  // namespace bexlune::ui::kit
