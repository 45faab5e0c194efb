/*
 * Builds the pane anew on each call and keeps only a focus handle and a flag between frames, both
 * stored as state of the pane element. DebugPane draws the header first, then the body, and looks
 * at the tab keys last. A click or a key writes the caller's index at once, but the strip may
 * already be drawn with the old one, so both ask for another frame. After a key the flag carries
 * the focus over to the new tab in that frame.
 */
#include "ui/panes/pane.h"

#include "ui/kit/chrome.h"
#include "ui/kit/controls.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {

using platform::Align;
using platform::Key;
using platform::Mods;
using platform::Role;

// A count without a count label adds nothing: {"Connection", 2, Failures, ""} reads "Connection",
// though the badge still shows 2.
std::string tabLabel(const DebugTab& t) {
  if (t.Count > 0 && !t.CountLabel.empty()) return t.Title + ", " + t.CountLabel;
  return t.Title;
}

// The % of C++ keeps the sign of the left side, so count is added before the second %: active 0,
// count 3, step -1 goes to -1, then 2, and stays 2. Without tabs the index comes back unchanged,
// which also avoids dividing by zero.
int stepTab(int active, int count, int step) {
  if (count <= 0) return active;
  return ((active + step) % count + count) % count;
}

namespace {

void badge(Frame& f, const theme::Tokens& tk, Element& into, const DebugTab& t) {
  platform::Color bg = tk.Line, ink = tk.Hide;
  if (t.Tone == DebugTone::New) bg = tk.Select, ink = tk.OnSelect;
  if (t.Tone == DebugTone::Failures) bg = tk.DangerSoft, ink = tk.Danger;
  platform::FontStyle s;
  s.Size = 10.5f;
  s.Weight = 600;
  // Tabular figures share one width, so the badge does not shift while its digits change.
  s.Features = "tnum";
  auto b = f.Row().MinWidth(16).Height(16).Padding(4, 0, 4, 0).Radius(8).Background(bg).TextColor(ink)
               .Shrink(0).JustifyContent(platform::Justify::Center);
  b.Add(f.Text(std::to_string(t.Count), s));
  into.Add(b);
}

void tabStrip(Frame& f, const theme::Tokens& tk, Element& into, const std::vector<DebugTab>& tabs, int* active,
              platform::FocusHandle& focus, bool& focusNow) {
  auto strip = f.Row().Key("tabs").AlignItems(Align::Stretch).Shrink(0).SetRole(Role::List).Label("Debug tabs");
  for (size_t i = 0; i < tabs.size(); i++) {
    const DebugTab& t = tabs[i];
    bool on = *active == int(i);
    auto tab = f.Row().Key("tab-" + std::to_string(i)).AlignItems(Align::Center).Gap(6).Padding(10, 0, 10, 0)
                   .FontSize(12.5f).FontWeight(500).SetRole(Role::Tab).Label(tabLabel(t)).Selected(on).Focusable()
                   .PointerCursor(platform::Cursor::Hand);
    tab.TextColor(on || tab.Hovered() ? tk.Hide : tk.Muted);
    if (on) {
      // Only the active tab holds the handle, so the one handle follows the selection.
      tab.Bind(focus);
      // The flag is lowered as soon as it is used; left up, it would pull the focus back to the
      // tab in every frame.
      if (focusNow) {
        tab.Focus();
        focusNow = false;
      }
      tab.Add(f.Row().Height(2).Background(tk.Select).Absolute(0, std::nullopt, 0, 0));
    }
    tab.Add(f.Text(t.Title).Ellipsis());
    if (t.Count > 0) badge(f, tk, tab, t);
    if (tab.Clicked() && !on) {
      *active = int(i);
      f.Redraw();
    }
    strip.Add(tab);
  }
  into.Add(strip);
}

}  // namespace

bool DebugPane(Frame& f, Element& into, const std::vector<DebugTab>& tabs, int* active, const DrawInto& tools,
               const DrawInto& body) {
  const auto& tk = theme::Of(f);
  auto pane = f.Column().Key("debug-pane").Grow().MinHeight(0).Background(tk.Sunken).SetRole(Role::Group)
                  .Label("Debug pane");
  kit::EdgeLine(pane, kit::Edge::Top, 1, tk.Line);
  auto& focus = pane.State<platform::FocusHandle>("tab-focus");
  auto& focusNow = pane.State<bool>("tab-focus-now");
  bool hidden = false;

  auto head = f.Row().Key("head").Height(34).Shrink(0).Clip().Padding(4, 0, 8, 0).Gap(8)
                  .AlignItems(Align::Stretch).Background(tk.Chrome);
  kit::EdgeLine(head, kit::Edge::Bottom, 1, tk.Line);
  // The strip comes before the tools and the body, so after a click their callbacks already find
  // the new index in this frame.
  if (active) tabStrip(f, tk, head, tabs, active, focus, focusNow);
  // The tools take the room the tabs leave, right-aligned; they clip (and
  // the query log's drop what matters least) before the hide button gives way.
  auto toolsRow = f.Row().Key("tools").Grow().Gap(8).AlignItems(Align::Center).JustifyContent(platform::Justify::End)
                      .Shrink(1).MinWidth(0);
  auto own = f.Row().Gap(8).AlignItems(Align::Center).JustifyContent(platform::Justify::End).Grow().Shrink(1)
                 .MinWidth(0).Clip().AlignSelf(Align::Stretch);
  if (tools) tools(f, own);
  toolsRow.Add(own);
  auto hide = kit::Button(f, "", {.Style = kit::ButtonBorderless, .Keys = {"Ctrl", "J"},
                                  .AccessibleLabel = "Hide debug pane"});
  hide.Key("hide");
  kit::Tip(f, hide, "Hide the debug pane");
  // The click is only reported; the pane is still drawn to the end, and leaving it out is up to
  // the caller.
  if (hide.Clicked()) hidden = true;
  toolsRow.Add(hide);
  head.Add(toolsRow);
  pane.Add(head);

  if (body) {
    auto b = f.Column().Key("body").Grow().MinHeight(0);
    body(f, b);
    pane.Add(b);
  }

  // Ctrl+Tab and Ctrl+Shift+Tab while the focus is inside the pane.
  if (active && !tabs.empty() && pane.FocusWithin()) {
    int step = 0;
    if (f.Shortcut(Key::Tab, Mods::Ctrl)) step = 1;
    else if (f.Shortcut(Key::Tab, Mods::Ctrl | Mods::Shift)) step = -1;
    // The strip is already drawn with the old index here, so the selection and the focus can move
    // only in the next frame.
    if (step != 0) {
      *active = stepTab(*active, int(tabs.size()), step);
      focusNow = true;  // the newly active tab takes it when drawn
      f.Redraw();
    }
  }
  into.Add(pane);
  return hidden;
}

}  // namespace bexlune::ui::panes
