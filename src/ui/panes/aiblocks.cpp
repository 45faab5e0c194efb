/*
 * Draws the cards for a generated SQL query and a generated script: the code in a scrolling area,
 * and under it a toolbar with a status and buttons. The cards are rebuilt in every frame from the
 * props, and nothing is run or changed here: each block function adds its card to the given
 * element and returns the action that was clicked, for the caller to carry out. Layout choices
 * that depend on the available width use the size measured in the previous frame, so they settle
 * one frame late.
 */
#include "ui/panes/aiblocks.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/sql.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::FontStyle;

// The order decides: while the text is still arriving nothing is said about what it does, and
// reading is tested before committing. A statement that writes is flagged in the butter colour
// until it is committed, whether or not it is staged.
AIBlockStatus sqlBlockStatus(const AISQLBlockProps& p) {
  if (p.Streaming) return {"", "Writing…", false};
  if (p.Read) return {"lock", "Read-only", false};
  if (!p.Committed) return {"alert", "Writes data", true};
  return {"alert", "Wrote data", false};
}

// What the right end of the toolbar holds. Committed is tested before staged, so a block with both
// flags shows as committed, and Running matters only for a query that reads.
std::string_view sqlBlockEnd(const AISQLBlockProps& p) {
  if (p.Read) return p.Running ? "cancel" : "run";
  if (p.Committed) return "committed";
  if (p.Staged) return "staged";
  return "stage";
}

namespace {

// Widths are measured in this font, so code shown in another one would make the scroll area too
// wide or too narrow.
FontStyle codeFont() {
  FontStyle s = kit::MonoFont(11.5f);
  s.LineHeight = 16;
  return s;
}

// The width of the widest line of text set in the code font.
float widest(std::string_view text) {
  const FontStyle s = codeFont();
  float w = 0;
  size_t from = 0;
  // The comparison includes the end, so empty text and the empty line after a final newline still
  // get a pass. For "ab\n" the second pass starts at 3, finds no newline and stops.
  while (from <= text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    w = std::max(w, platform::MeasureWidth(s, line));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // Rounded up with one to spare, so a fraction of a unit cannot cut the longest line: 100.2
  // becomes 102.
  return std::ceil(w) + 1;
}

Element card(Frame& f, const theme::Tokens& tk) {
  return f.Column().Radius(8).Border(1, tk.Line).Background(tk.Milk).Clip().Shrink(0);
}

// The toolbar: the status on the left and the buttons at the right end,
// on one row; when the card was too narrow for that in the previous frame,
// the buttons go on a second row, still at the end.
struct toolbar {
  Element bar, status, buttons;
  float wide = 0;   // the toolbar's width in the previous frame
  // Must grow with every item added, or done picks the wrong layout. A status of 60 and one button
  // of 90 need 16 + 60 + 6 + 90 = 172, so a toolbar 170 wide puts the button on a second row.
  float need = 16;  // its padding, then every item and gap

  toolbar(Frame& f, const theme::Tokens& tk) {
    bar = f.Column().Padding(6, 8).Gap(6).Background(tk.Chrome).Key("toolbar").WatchSize();
    kit::EdgeLine(bar, kit::Edge::Top, 1, tk.Line);
    // Zero in the first frame, when nothing has been measured; done then keeps to one row.
    wide = bar.LastRect().W;
    status = f.Row().Gap(6).AlignItems(Align::Center);
    buttons = f.Row().Gap(6).AlignItems(Align::Center).JustifyContent(platform::Justify::End);
    bar.Add(status);
  }
  void addStatus(Element e, float w) {
    status.Add(e);
    need += w;
  }
  void addButton(Element e, float w) {
    buttons.Add(e);
    need += 6 + w;
  }
  // Places the buttons once every item is in.
  void done(Frame& f) {
    if (wide > 0 && need > wide) {
      bar.Add(buttons);
    } else {
      // On one row the spacer takes the free width and pushes the buttons to the end; on a row of
      // their own their end alignment does it.
      status.Add(f.Spacer());
      status.Add(buttons);
    }
  }
};

// How wide a small button of the kit is with this label (and an icon).
float buttonWidth(std::string_view label, bool icon) {
  // An estimate made before layout, so the font and the added widths have to follow the kit's
  // small button. If they drift apart, the toolbar breaks too early or too late.
  FontStyle s;
  s.Size = 12;
  s.Weight = 500;
  return platform::MeasureWidth(s, label) + 16 + (icon ? 18 : 0) + 2;
}

// Has to match status below: the same size and weight, and 17 for the icon's 13 plus the gap of 4.
float statusWidth(std::string_view text, bool icon) {
  FontStyle s;
  s.Size = 11;
  s.Weight = 600;
  return platform::MeasureWidth(s, text) + (icon ? 17 : 0);
}

Element status(Frame& f, std::string_view icon, std::string_view text, platform::Color c) {
  auto row = f.Row().Gap(4).AlignItems(Align::Center).FontSize(11).FontWeight(600).TextColor(c).Shrink(0);
  if (!icon.empty()) row.Add(kit::Icon(f, icon).FontSize(13));
  row.Add(f.Text(text));
  return row;
}

Element badge(Frame& f, std::string_view text, platform::Color c) {
  return f.Row()
      .Gap(4)
      .AlignItems(Align::Center)
      .FontSize(12)
      .TextColor(c)
      .Shrink(0)
      .Label(text)
      .SetRole(platform::Role::Status)
      .Add({kit::Icon(f, "check").FontSize(13), f.Text(text)});
}

// Run, or Cancel while running; the shared end of both blocks' toolbars.
AIBlockAction runOrCancel(Frame& f, toolbar& bar, bool running, bool streaming, bool canRun,
                          const std::string& what, int query, const std::string& tip) {
  // Tested first, so a run can be cancelled even when it could not be started now.
  if (running) {
    auto b = kit::Button(f, "Cancel",
                         {.Small = true, .Icon = "stop", .AccessibleLabel = "Cancel " + what + " " + std::to_string(query)});
    b.Key("cancel");
    bar.addButton(b, buttonWidth("Cancel", true));
    return b.Clicked() ? AIBlockCancel : AIBlockNone;
  }
  const bool off = streaming || !canRun;
  auto b = kit::Button(f, "Run",
                       {.Style = kit::ButtonPrimary,
                        .Small = true,
                        .Icon = "play",
                        .Disabled = off,
                        .AccessibleLabel = "Run " + what + " " + std::to_string(query)});
  b.Key("run");
  if (!tip.empty()) {
    b.Description(tip);
    kit::Tip(f, b, tip);
  }
  bar.addButton(b, buttonWidth("Run", true));
  // The disabled state is checked again with the click, so a Run that is off never returns an
  // action.
  return b.Clicked() && !off ? AIBlockRun : AIBlockNone;
}

}  // namespace

Element codeArea(Frame& f, std::string_view key, Element text, float width) {
  auto area = f.ScrollY(key);
  // Code wider than the card gets room under its last line for the bar
  // that scrolls it across (known from the previous frame's width).
  const float shown = area.LastRect().W;
  // The 24 is the padding of 12 on each side. In an area 300 wide, code of 276 just fits, while
  // 277 gets 16 below instead of 8. Before the first measurement nothing counts as too wide.
  const bool across = shown > 0 && width + 24 > shown;
  area.Padding(12, 8, 12, across ? 16 : 8).WatchSize().Add(text.Width(width));
  return area;
}

AIBlockAction AISQLBlock(Frame& f, Element& into, const AISQLBlockProps& p) {
  const auto& tk = theme::Of(f);
  AIBlockAction act = AIBlockNone;
  auto c = card(f, tk);
  c.Add(codeArea(f, "code", kit::SQL(f, p.SQL).Wrap(false), widest(p.SQL)));

  toolbar bar(f, tk);
  AIBlockStatus st = sqlBlockStatus(p);
  bar.addStatus(status(f, st.Icon, st.Text, st.Butter ? tk.ButterInk : tk.Muted), statusWidth(st.Text, !st.Icon.empty()));
  const std::string q = std::to_string(p.Query);
  if (p.Replace) {
    auto b = kit::Button(f, "Replace in editor",
                         {.Small = true,
                          .Disabled = p.Streaming,
                          .AccessibleLabel = "Replace the failed statement with query " + q});
    b.Key("replace");
    kit::Tip(f, b, "Puts it in the editor in place of the statement that failed. Undo brings that back.");
    bar.addButton(b, buttonWidth("Replace in editor", false));
    if (b.Clicked() && !p.Streaming) act = AIBlockReplace;
  } else {
    auto b = kit::Button(f, "Insert into editor",
                         {.Small = true, .Disabled = p.Streaming, .AccessibleLabel = "Insert query " + q + " into editor"});
    b.Key("insert");
    bar.addButton(b, buttonWidth("Insert into editor", false));
    if (b.Clicked() && !p.Streaming) act = AIBlockInsert;
  }
  std::string_view end = sqlBlockEnd(p);
  if (end == "run" || end == "cancel") {
    // Only a real action replaces act, which relies on AIBlockNone being zero. A plain assignment
    // would wipe out a click on Insert or Replace noted above.
    if (auto a = runOrCancel(f, bar, p.Running, p.Streaming, p.CanRun, "query", p.Query, p.RunTip)) act = a;
  } else if (end == "committed") {
    bar.addButton(badge(f, "Committed", tk.Ok), statusWidth("Committed", true));
  } else if (end == "staged") {
    bar.addButton(badge(f, "Staged", tk.ButterInk), statusWidth("Staged", true));
  } else {
    auto b = kit::Button(f, "Stage as change",
                         {.Style = kit::ButtonButter,
                          .Small = true,
                          .Disabled = p.Streaming,
                          .AccessibleLabel = "Stage query " + q + " as change"});
    b.Key("stage");
    bar.addButton(b, buttonWidth("Stage as change", false));
    if (b.Clicked() && !p.Streaming) act = AIBlockStage;
  }
  // Comes after the last button, because only then is the needed width complete.
  bar.done(f);
  c.Add(bar.bar);

  // The error wins: a note is shown only when there is none.
  if (!p.Err.empty()) {
    auto row = f.Row().Padding(12, 6, 12, 6).Gap(6).AlignItems(Align::Start).Background(tk.DangerSoft).FontSize(12);
    row.Add(f.Column().Padding(0, 1, 0, 0).Shrink(0).Add(kit::Icon(f, "alert").FontSize(13).TextColor(tk.Danger)));
    row.Add(f.Text(p.Err, kit::MonoFont(11.5f)).TextColor(tk.Hide).Wrap().Grow().Shrink(1).Selectable());
    c.Add(row);
  } else if (!p.Note.empty()) {
    auto note = f.Column().Padding(12, 6, 12, 6).FontSize(12).TextColor(tk.Muted);
    kit::EdgeLine(note, kit::Edge::Top, 1, tk.Line);
    note.Add(f.Text(p.Note).Wrap());
    c.Add(note);
  }
  into.Add(c);
  return act;
}

// The script's card offers only Run or Cancel, with no way to insert or stage. While streaming,
// the status says so and Run is off.
AIBlockAction AIScriptBlock(Frame& f, Element& into, const AIScriptBlockProps& p) {
  const auto& tk = theme::Of(f);
  auto c = card(f, tk);
  auto code = f.Text(p.Code, codeFont()).TextColor(tk.Hide).Selectable();
  c.Add(codeArea(f, "code", code, widest(p.Code)));

  toolbar bar(f, tk);
  if (p.Streaming) {
    bar.addStatus(status(f, "", "Writing…", tk.Muted), statusWidth("Writing…", false));
  } else {
    bar.addStatus(status(f, "terminal", "Script · read-only queries", tk.Muted),
                  statusWidth("Script · read-only queries", true));
  }
  AIBlockAction act = AIBlockNone;
  if (auto a = runOrCancel(f, bar, p.Running, p.Streaming, p.CanRun, "script", p.Query, p.RunTip)) act = a;
  bar.done(f);
  c.Add(bar.bar);
  into.Add(c);
  return act;
}

}  // namespace bexlune::ui::panes
