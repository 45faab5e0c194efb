/*
 * Draws the assistant's follow-up controls: a row that runs queries or continues with their
 * results, and two cards that offer notes for the rules, one for a single proposal and one for a
 * list with tick boxes. Each call builds its elements afresh, appends them to `into` and returns
 * what was pressed in that frame. No state is kept here: the caller acts on the result and passes
 * the new state in on the next call. Both cards are put together from the same small helpers for
 * frame, header, body and footer.
 */
#include "ui/panes/aicontinue.h"

#include <fmt/format.h>

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/platform/controls.h"
#include "ui/platform/paint.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Role;

// The singular is used for exactly 1, so 0 gives "0 notes". The caller passes both forms; no
// ending is added here.
std::string plural(int count, std::string_view one, std::string_view many) {
  if (count == 1) return "1 " + std::string(one);
  return std::to_string(count) + " " + std::string(many);
}

// Makes a one-line name of at most 60 characters for a note's tick box. Line breaks become a
// visible mark, so that lines do not run together.
std::string noteName(std::string_view text) {
  std::string flat;
  for (char c : text) {
    if (c == '\n') {
      flat += "↵";
    } else {
      flat += c;
    }
  }
  // Count characters, not bytes.
  size_t chars = 0, cut = std::string::npos;
  for (size_t i = 0; i < flat.size(); i++) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx. Skipping them counts
    // "é", two bytes, as one character.
    if ((static_cast<unsigned char>(flat[i]) & 0xC0) == 0x80) continue;
    // The byte where the 60th character starts. Cutting there cannot split a character.
    if (chars == 59) cut = i;
    chars++;
  }
  // A text of exactly 60 characters is returned whole although cut is set. One of 61 keeps its
  // first 59 and the ellipsis, 60 in all.
  if (chars <= 60) return flat;
  return flat.substr(0, cut) + "…";
}

// Returns true in the frame the button is pressed. While running, a spinner takes the place of
// button and note and the result is false, so a second press cannot start another run.
bool AIContinue(Frame& f, Element& into, bool runFirst, bool running, std::string_view note) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Gap(8).AlignItems(Align::Center);
  if (running) {
    row.Add(kit::Spinner(f, 12, tk.Muted));
    row.Add(f.Text("Running the queries…").FontSize(12.5f).TextColor(tk.Muted));
    into.Add(row);
    return false;
  }
  // runFirst changes only the wording; the result is the same for both, so the caller must know
  // which action a press stands for.
  auto b = kit::Button(f, runFirst ? "Run the queries and continue" : "Continue with the results",
                       {.Style = kit::ButtonDefault, .Small = true, .Icon = "sparkle"})
               .Key("continue").Shrink(0);
  kit::Tip(f, b,
           "Reads only, in order, read-only and 200 rows each; then the results go to the assistant. Writes are "
           "left to you.");
  bool pressed = b.Clicked();
  row.Add(b);
  // The note may shrink and wrap while the button may not, so a long note never squeezes the
  // button.
  if (!note.empty()) row.Add(f.Text(note).FontSize(11.5f).TextColor(tk.Muted).Wrap().Shrink(1).MinWidth(0));
  into.Add(row);
  return pressed;
}

namespace {

// Stands in for a whole card once its notes are dismissed.
Element mutedLine(Frame& f, std::string_view text) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Gap(6).AlignItems(Align::Center).FontSize(12).TextColor(tk.Muted).SetRole(Role::Status)
                 .Label(text);
  row.Add(kit::Icon(f, "book").FontSize(13).Shrink(0));
  row.Add(f.Text(text).Wrap().Shrink(1).MinWidth(0));
  return row;
}

// Clipping keeps the footer's background inside the rounded corners.
Element card(Frame& f) {
  const auto& tk = theme::Of(f);
  return f.Column().Radius(8).Border(1, tk.Line).Background(tk.Milk).Clip().Shrink(0);
}

Element header(Frame& f) { return f.Row().Padding(12, 10, 12, 8).Gap(8).AlignItems(Align::Center); }

Element footer(Frame& f) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Padding(8).Gap(6).AlignItems(Align::Center).Background(tk.Chrome);
  kit::EdgeLine(row, kit::Edge::Top, 1, tk.Line);
  return row;
}

Element body(Frame& f, float padY) {
  const auto& tk = theme::Of(f);
  // The body's side margins: a box inset 12 from the card's edges.
  return f.Column().Radius(5).Background(tk.OkSoft).Padding(0, padY, 0, padY);
}

// The margin sits on a wrapper because the body has a background of its own: padding on the body
// would be coloured too.
Element inset(Frame& f, Element inner) {
  auto wrap = f.Column().Padding(12, 0, 12, 10);
  wrap.Add(inner);
  return wrap;
}

Element inRules(Frame& f, bool grow) {
  const auto& tk = theme::Of(f);
  auto row = f.Row().Gap(4).AlignItems(Align::Center).FontSize(12).TextColor(tk.Ok);
  if (grow) row.Grow(1);
  row.Add(kit::Icon(f, "check").FontSize(13));
  row.Add(f.Text("In the rules"));
  return row;
}

}  // namespace

// Dismissed gives one muted line, kept gives the card with a mark in its footer, and any other
// state gives the card with its buttons. n appears only in the buttons' accessible labels, to tell
// several proposals apart.
AIRulesProposalResult AIRulesProposal(Frame& f, Element& into, std::string_view name, std::string_view text,
                                      int keptLines, int state, int n) {
  const auto& tk = theme::Of(f);
  AIRulesProposalResult res;
  if (state == AIRulesDismissed) {
    into.Add(mutedLine(f, "Dismissed a note for the rules"));
    return res;
  }
  std::string title = "New rules for " + std::string(name);
  auto c = card(f).SetRole(Role::Group).Label(title);
  // Puts the keys below, such as "accept", under this card's id; AIRunRules uses the same keys.
  auto scope = f.Scope(c.Id());
  auto h = header(f);
  h.Add(kit::Icon(f, "book").TextColor(tk.Muted).FontSize(14).Shrink(0));
  h.Add(f.Text(title).FontWeight(600).Ellipsis().Grow(1).Shrink(1).MinWidth(0));
  c.Add(h);
  if (keptLines > 0) {
    c.Add(f.Text(fmt::format("Replaces the rules now kept ({} lines).", keptLines))
              .FontSize(12).TextColor(tk.Muted).Wrap().Padding(12, 0, 12, 6));
  }
  auto b = body(f, 6);
  size_t at = 0;
  int i = 0;
  // One row per line of text. "a\nb" gives "a", moves at to 2, then finds no further break, gives
  // "b" and leaves by the break below. With <=, a text that is empty or ends in a line break still
  // yields its last, empty line.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    auto ls = f.Scope(uint64_t(i++));
    // Blank lines, also those holding just a carriage return, become a small gap without a "+".
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      b.Add(f.Column().Height(6).Shrink(0));
    } else {
      auto row = f.Row().Padding(10, 1, 10, 1).Gap(8).AlignItems(Align::Start);
      row.Add(f.Text("+", kit::MonoFont(12)).TextColor(tk.Ok).Shrink(0));
      row.Add(f.Text(line).FontSize(12.5f).LineHeight(std::round(12.5f * 1.25f)).Wrap().Selectable().Grow(1)
                  .Shrink(1).MinWidth(0));
      b.Add(row);
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  c.Add(inset(f, b));
  auto ft = footer(f);
  if (state == AIRulesKept) {
    ft.Add(inRules(f, false));
  } else {
    ft.Add(f.Text("Kept only if you accept it").FontSize(11).FontWeight(600).TextColor(tk.Muted).Ellipsis()
               .Grow(1).Shrink(1).MinWidth(0));
    std::string num = std::to_string(n);
    auto dismiss = kit::Button(f, "Dismiss", {.Style = kit::ButtonBorderless, .Small = true,
                                              .AccessibleLabel = "Dismiss rules note " + num})
                       .Key("dismiss").Shrink(0);
    auto edit = kit::Button(f, "Edit…", {.Small = true, .AccessibleLabel = "Edit rules note " + num})
                    .Key("edit").Shrink(0);
    auto accept = kit::Button(f, "Accept", {.Style = kit::ButtonPrimary, .Small = true, .Icon = "check",
                                            .AccessibleLabel = "Accept rules note " + num})
                      .Key("accept").Shrink(0);
    res.Dismiss = dismiss.Clicked();
    res.Edit = edit.Clicked();
    res.Accept = accept.Clicked();
    ft.Add({dismiss, edit, accept});
  }
  c.Add(ft);
  into.Add(c);
  return res;
}

// notes is read only: a tick is reported as an index in Toggle, and the caller has to change that
// note's Off before the next call.
AIRunRulesResult AIRunRules(Frame& f, Element& into, std::string_view name, const std::vector<AIRuleNote>& notes,
                            bool dismissed) {
  const auto& tk = theme::Of(f);
  AIRunRulesResult res;
  // Of four notes with one in the rules and one switched off, pending is 3 and ticked is 2: the
  // title says "4 notes", the button "Accept 2 notes".
  int pending = 0, ticked = 0;
  for (const auto& n : notes) {
    if (n.InRules) continue;
    pending++;
    if (!n.Off) ticked++;
  }
  // When every note is already in the rules, dismissed has no effect and the card stays.
  if (dismissed && pending > 0) {
    into.Add(mutedLine(f, "Dismissed " + plural(pending, "note", "notes") + " for the rules"));
    return res;
  }
  std::string title = plural(int(notes.size()), "note", "notes") + " for the rules of " + std::string(name);
  auto c = card(f).SetRole(Role::Group).Label(title);
  auto scope = f.Scope(c.Id());
  auto h = header(f);
  h.Add(kit::Icon(f, "book").TextColor(tk.Muted).FontSize(14).Shrink(0));
  auto titles = f.Column().Grow(1).Shrink(1).MinWidth(0);
  titles.Add(f.Text(title).FontWeight(600).Wrap());
  if (pending > 0) titles.Add(f.Text("Kept only if you accept them").FontSize(11.5f).TextColor(tk.Muted));
  h.Add(titles);
  c.Add(h);
  auto b = body(f, 4);
  for (size_t i = 0; i < notes.size(); i++) {
    const auto& n = notes[i];
    // Every tick box has the key "box"; the index scope tells them apart.
    auto ls = f.Scope(uint64_t(i));
    auto row = f.Row().Padding(10, 3, 10, 3).Gap(8).AlignItems(Align::Start);
    float lh = std::round(12.5f * 1.25f);
    if (n.InRules) {
      row.Add(kit::Icon(f, "check").FontSize(13).TextColor(tk.Ok).Padding(0, 2, 0, 0).Shrink(0));
      row.Add(f.Text(n.Text).FontSize(12.5f).LineHeight(lh).TextColor(tk.Muted).Wrap().Grow(1).Shrink(1)
                  .MinWidth(0));
    } else {
      // A scratch copy for Toggle to write to. The box below is still drawn from n.Off, so a click
      // shows once the caller has applied it.
      bool on = !n.Off;
      auto box = f.Row().Key("box").Size(16, 16).Radius(4).Shrink(0).AlignItems(Align::Center)
                     .JustifyContent(platform::Justify::Center).Label("Keep note: " + noteName(n.Text));
      if (platform::Toggle(box, &on)) res.Toggle = int(i);
      if (!n.Off) {
        box.Background(tk.Select).Add(kit::Icon(f, "check").FontSize(12).TextColor(tk.OnSelect));
      } else {
        box.Background(tk.Raised).Border(1, tk.LineStrong);
      }
      auto boxWrap = f.Column().Padding(0, 1, 0, 0).Shrink(0);
      boxWrap.Add(box);
      row.Add(boxWrap);
      auto col = f.Column().Gap(1).Grow(1).Shrink(1).MinWidth(0);
      auto t = f.Text(n.Text).FontSize(12.5f).LineHeight(lh).Wrap().Selectable();
      if (n.Off) {
        platform::FontStyle fs;
        fs.Size = 12.5f;
        // Measured as one unwrapped line, at the same font size as the text above, or the strokes
        // would not match its length.
        float width = platform::MeasureWidth(fs, n.Text);
        // Captures plain values rather than the note, so painting does not depend on the caller's
        // list.
        t.TextColor(tk.Muted).Paint([c = tk.Muted, lh, width](platform::Painter& p, platform::Rect r) {
          // Struck through: a line across the middle of each line of text
          // (the last as long as what is left of the text).
          float left = width;
          // For a width of 250 in a box 100 wide, left goes 250, 150, 50 and the strokes are 100,
          // 100 and 50 long, at 8, 24 and 40 below the top with the line height of 16.
          for (float y = r.Y + lh / 2; y < r.Bottom() && left > 0; y += lh, left -= r.W)
            p.Line({r.X, y}, {r.X + std::min(r.W, left), y}, c, 1);
        });
      }
      col.Add(t);
      // Only a hint: the note can still be ticked and accepted.
      if (n.Specific) {
        col.Add(f.Text("Specific to this data? Rules should hold what is true of every row.").FontSize(11)
                    .TextColor(tk.Muted).Wrap());
      }
      row.Add(col);
    }
    b.Add(row);
  }
  c.Add(inset(f, b));
  auto ft = footer(f);
  if (pending > 0) {
    ft.Add(f.Spacer());
    // With nothing ticked there is nothing to edit or accept, but the notes can still be
    // dismissed.
    bool none = ticked == 0;
    auto dismiss = kit::Button(f, "Dismiss", {.Style = kit::ButtonBorderless, .Small = true,
                                              .AccessibleLabel = "Dismiss the notes for the rules"})
                       .Key("dismiss").Shrink(0);
    auto edit = kit::Button(f, "Edit…", {.Small = true, .Disabled = none,
                                         .AccessibleLabel = "Edit the notes for the rules"})
                    .Key("edit").Shrink(0);
    auto accept = kit::Button(f, "Accept " + plural(ticked, "note", "notes"),
                              {.Style = kit::ButtonPrimary, .Small = true, .Icon = "check", .Disabled = none,
                               .AccessibleLabel = "Accept the notes for the rules"})
                      .Key("accept").Shrink(0);
    res.Dismiss = dismiss.Clicked();
    // Tested here as well as through Disabled, so the caller never gets Edit or Accept without a
    // ticked note.
    res.Edit = edit.Clicked() && !none;
    res.Accept = accept.Clicked() && !none;
    ft.Add({dismiss, edit, accept});
  } else {
    ft.Add(inRules(f, true));
  }
  c.Add(ft);
  into.Add(c);
  return res;
}

}  // namespace bexlune::ui::panes
