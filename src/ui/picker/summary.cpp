// The summary of the shown connection and the connection test panel.

#include "base/text.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/picker/picker.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::picker {

using platform::Align;
using platform::Justify;
using platform::Role;

// Builds the right-hand view for the form held in pk, or an invitation to choose one when the form
// has no ID. Everything is rebuilt on each call: a button is declared, its click is read at once,
// and the click either acts on pk or sets a flag such as editing or deleting. The form is copied
// first, so the values read from it here stay the same even if a click changes pk.Form midway.
Element View::summary(Frame& f) {
  const auto& tk = theme::Of(f);
  const app::Form form = pk.Form;
  if (form.ID.empty()) {
    auto col = f.Column().Grow().AlignItems(Align::Center).JustifyContent(Justify::Center);
    col.Add(kit::EmptyState(f, "Choose a connection", "Pick one on the left, or start a new one.", [&](Element& row) {
      auto b = button(f, "empty-new", "New connection", {.Style = kit::ButtonPrimary});
      if (b.Clicked()) startNew();
      row.Add(b);
    }));
    return col;
  }
  // Any text in Busy counts as busy and blocks all the actions below. A running test is tracked
  // apart from it and blocks only the Test button.
  bool busy = !pk.Busy().empty();
  auto scroll = f.ScrollY("summary").Grow();
  // This is the rectangle from the last layout, kept for test(), which compares the panel with it
  // to decide how far to scroll. It has to be set before test() is called below.
  paneRect_ = scroll.LastRect();
  auto col = f.Column().MaxWidth(720).Padding(28, 32).Gap(18);

  auto head = f.Column().Gap(4);
  auto title = f.Row().Gap(10);
  title.Add(f.Text(form.Name).FontSize(22).FontWeight(600).Ellipsis().Shrink(1).MinWidth(0).SetRole(Role::Heading)
                .Label("Connection name"));
  title.Add(kit::EnvBadge(f, env(form.Env)));
  head.Add(title);
  head.Add(f.Text(subtitle(form, pk.LastTest(form.ID))).FontSize(12.5f).TextColor(tk.Muted).Label("Subtitle"));
  col.Add(head);

  std::string url = form.URL();
  if (!url.empty()) {
    auto box = f.Row().Background(tk.Chrome).Border(1, tk.Line).Radius(6).Padding(6, 6, 6, 12).Gap(8);
    box.Add(f.Text(url).Font(monoFont(13)).Ellipsis().Grow().Shrink(1).MinWidth(0).Label("URL"));
    auto copy = button(f, "copy-url", "Copy", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "copy",
                                        .AccessibleLabel = "Copy URL, without the password"});
    f.Tooltip(copy, f.Row().Padding(4, 8).Radius(5).Background(tk.Hide).TextColor(tk.Milk)
                        .Add(f.Text("Copy URL, without the password").FontSize(12)));
    if (copy.Clicked()) copyOrSay(url, "the URL");
    box.Add(copy);
    col.Add(box);
  }

  col.Add(kit::Route(f, route(false)));

  auto grid = f.Column().Gap(8).SetRole(Role::Group).Label("Facts");
  for (const auto& [label, value] : facts(form)) {
    auto row = f.Row().Gap(12).AlignItems(Align::Start);
    row.Add(f.Text(label).FontSize(12.5f).TextColor(tk.Muted).Width(104).Shrink(0));
    // The label repeats the fact's name, so the value still makes sense when it is read without
    // the column beside it.
    row.Add(f.Text(value).FontSize(12.5f).Wrap().Grow().Shrink(1).MinWidth(0).Label(label + ": " + value));
    grid.Add(row);
  }
  col.Add(grid);

  auto actions = f.Row().Gap(8);
  // While the search holds a URL, Ctrl+Enter belongs to the URL.
  std::vector<std::string> caps;
  if (!urlPending()) caps = {"Ctrl", "↵"};
  auto c = button(f, "connect", pk.Busy() == "connecting" ? "Connecting…" : "Connect",
                       {.Style = kit::ButtonPrimary, .Keys = caps, .Disabled = busy});
  if (c.Clicked() && !busy) connect();
  actions.Add(c);
  auto e = button(f, "edit", "Edit", {.Keys = {"Ctrl", "E"}, .Disabled = busy});
  if (e.Clicked() && !busy) editing = true;
  actions.Add(e);
  bool running = pk.Test().Running;
  auto t = button(f, "test", testLabel(pk.Test()), {.Disabled = busy || running});
  if (t.Clicked() && !busy && !running) pk.RunTest(Ctx);
  actions.Add(t);
  actions.Add(f.Spacer());
  auto d = button(f, "duplicate", "Duplicate", {.Style = kit::ButtonBorderless, .Disabled = busy});
  // Duplicating goes straight on to editing, so the editor opens on whatever form pk holds after
  // the call.
  if (d.Clicked() && !busy) {
    pk.Duplicate();
    editing = true;
  }
  actions.Add(d);
  auto del = button(f, "delete", "Delete", {.Style = kit::ButtonBorderless, .Disabled = busy});
  // The danger colour is set only while the button can be used, so a disabled Delete doesn't stand
  // out.
  if (!busy) del.TextColor(tk.Danger);
  if (del.Clicked() && !busy) deleting = true;
  actions.Add(del);
  col.Add(actions);

  // test() and notice() can return an empty element when they have nothing to show, so each is
  // checked before it is added.
  if (auto panel = test(f, false); panel.Valid()) col.Add(panel);
  if (auto line = notice(f); line.Valid()) col.Add(line);
  col.Add(f.Text("Double-click a connection to connect · Ctrl+E to edit · paste a URL into the search to add one")
              .FontSize(12).TextColor(tk.Muted).Wrap());
  scroll.Add(col);
  return scroll;
}

// Builds the panel for the current or last test, and returns an empty element when there is no
// run, no hop and no error. inEditor picks which scroll area is moved and whether the shortcut to
// the encryption settings may appear.
Element View::test(Frame& f, bool inEditor) {
  const auto& tk = theme::Of(f);
  const app::TestState& t = pk.Test();
  if (!t.Running && t.Hops.empty() && !t.Err) {
    // Clearing this here means the next start is still seen as a change and brings the panel into
    // sight.
    testing = false;
    return {};
  }
  auto col = f.Column().Gap(10).Key("test-panel").SetRole(Role::Group).Label("Connection test");
  // Bring the panel into sight as a test starts and as it ends: one frame
  // later, once the panel has been laid out in its new state.
  if (t.Running != testing) reveal_ = 2;
  // reveal_ counts down: 2 waits out the frame in which the state changed, 1 scrolls as soon as
  // both rectangles have a height, 0 is idle. Until then each pass asks for another redraw, since
  // no input may come to cause one.
  if (reveal_ > 0) {
    platform::Rect r = col.LastRect();
    if (reveal_ == 2) {
      reveal_ = 1;
    } else if (r.H > 0 && paneRect_.H > 0) {
      float& off = f.ScrollOffset(inEditor ? "form" : "summary");
      // Scrolls down just enough to show the bottom, but never past the panel's top. With a pane
      // from 100 to 500, a panel from 450 to 570 moves by min(70, 350) = 70; one from 150 to 750
      // moves by min(250, 50) = 50, leaving its top at the pane's top.
      if (r.Bottom() > paneRect_.Bottom()) off += std::min(r.Bottom() - paneRect_.Bottom(), r.Y - paneRect_.Y);
      else if (r.Y < paneRect_.Y) off -= paneRect_.Y - r.Y;
      reveal_ = 0;
    }
    f.Redraw();
  }
  // Must follow the comparison above, which needs the value from the previous frame.
  testing = t.Running;
  auto head = f.Row().Gap(8);
  if (!t.Running) {
    head.Add(kit::Icon(f, t.Err ? "alert" : "check").FontSize(16).TextColor(t.Err ? tk.Danger : tk.Ok).Shrink(0));
  }
  std::string verdict = testSummary(t.Running, t.Progress, t.Hops, t.Err, t.Total, t.Of);
  head.Add(f.Text(verdict).FontWeight(600).FontSize(13).Ellipsis().Shrink(1).MinWidth(0).SetRole(Role::Status)
               .Label(verdict));
  head.Add(f.Spacer());
  // Offered only once a finished test has failed at the TLS hop and that section is still closed,
  // so the button goes away after it is used.
  if (inEditor && !t.Running && failedAt(t.Hops, "TLS") && !openTLS) {
    auto b = button(f, "open-tls", "Open Encryption", {.Small = true});
    if (b.Clicked()) openTLS = true;
    head.Add(b);
  }
  col.Add(head);
  // An error that came before any hop has no route to be drawn on, so its message is shown as
  // plain text that can be selected.
  if (t.Running || !t.Hops.empty()) {
    col.Add(kit::ConnectionTest(f, hops(pk.Form, t)));
  } else if (t.Err) {
    col.Add(f.Text(t.Err->Message()).FontSize(12.5f).TextColor(tk.Danger).Wrap().Selectable());
  }
  return col;
}

}  // namespace bexlune::ui::picker
