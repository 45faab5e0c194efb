// The picker window's frame: keyboard shortcuts, the panes, the discard
// guard, starting, cancelling, saving and connecting, the editor's footer,
// the notice line and the three questions.

#include "app/hub/connection.h"
#include "base/text.h"
#include "ui/kit/controls.h"
#include "ui/kit/copy.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/fold.h"
#include "ui/kit/icons.h"
#include "ui/picker/picker.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::picker {

using platform::Align;
using platform::Key;
using platform::Mods;
using platform::Role;

// Builds the picker window anew each frame: the call operator handles shortcuts first, then lays
// out either the welcome page or the sidebar with the editor or summary, and asks any open
// question last. The form, notice and background work live in the model, while the view holds
// flags such as editing, discard and deleting that pick what is drawn. Starting a new form and
// cancelling pass through the guard, which may park the action until a later frame brings the
// answer. Saving and connecting finish in callbacks.
View::View(app::Picker& model, app::Poster& post, std::function<void(std::shared_ptr<app::Connection>)> onConnect)
    : pk(model), OnConnect(std::move(onConnect)), poster(post) {}

// The scope must live until kit::Button returns. The key stays the same when the label changes, as
// "connect" does while the label turns to "Connecting…".
Element button(Frame& f, std::string_view key, std::string_view label, const kit::ButtonProps& props) {
  auto s = f.Scope(key);
  return kit::Button(f, label, props);
}

void View::Edit(const std::string& id) {
  pk.ShowWhenLoaded(id);
  editing = true;
}

// Waits for Loaded(), so a list that has not arrived yet is not taken for an empty one.
bool View::welcoming() const { return pk.Loaded() && pk.Profiles().empty() && !editing; }

// Runs the action before returning, unless the editor holds changes. Then the action waits in
// `then` for the answer read in alerts(), and a later guarded call replaces it.
void View::guard(std::function<void()> action) {
  if (editing && pk.Dirty()) {
    discard = true;
    then = std::move(action);
    return;
  }
  if (action) action();
}

// `follow` runs inside the guarded action, after New(), so it works on the blank form. If the user
// keeps editing, neither happens.
void View::startNew(std::function<void()> follow) {
  guard([this, follow = std::move(follow)] {
    pk.New();
    openTunnel = openTLS = openSafety = false;
    editing = true;
    if (follow) follow();
  });
}

void View::cancel() {
  guard([this] {
    // Selecting the form's own ID again brings back its saved version. A new form has no ID and
    // falls back to the first profile, or to a blank form when none is saved.
    if (!pk.Form.ID.empty()) pk.Select(pk.Form.ID);
    else if (!pk.Profiles().empty()) pk.Select(pk.Profiles().front().ID);
    else pk.New();
    editing = false;
  });
}

void View::save() {
  pk.Save(Ctx, [this](const conn::Profile&) { editing = false; });
}

void View::connect() {
  pk.Connect(Ctx, [this](std::shared_ptr<app::Connection> c) {
    if (OnConnect) OnConnect(std::move(c));
  });
}

bool View::urlPending() const { return !welcoming() && urlAction(TrimSpace(list.Filter)).has_value(); }

void View::connectURL() {
  // Copied out of the filter because the action may run frames later, after the discard question.
  std::string url(TrimSpace(list.Filter));
  startNew([this, url] {
    pk.URL = url;
    pk.Paste();
    list.Filter.clear();
    if (!pk.Error) connect();
  });
}

// Each condition calls f.Shortcut first, so the key is consumed even where it does nothing. With
// busy or editing tested first, a text field could receive the key.
void View::keys(Frame& f) {
  bool busy = !pk.Busy().empty();
  bool saved = !pk.Form.ID.empty();
  if (f.Shortcut(platform::KeyChar('s'), platform::Primary) && !busy && editing) save();
  // A URL in the list's search is what the list offers: Ctrl+Enter connects
  // to it, never to the profile shown beside it.
  if (f.Shortcut(Key::Enter, platform::Primary) && !busy) {
    if (urlPending()) connectURL();
    else if (editing || saved) connect();
  }
  if (f.Shortcut(platform::KeyChar('n'), platform::Primary)) startNew();
  if (f.Shortcut(platform::KeyChar('e'), platform::Primary) && !editing && saved) editing = true;
}

Element View::operator()(Frame& f) {
  const auto& tk = theme::Apply(f);
  keys(f);
  // A text field's or a selectable text's copy that the clipboard refused.
  if (auto failed = f.TakeCopyFailure()) {
    pk.Notice = kit::CopyFailedToast(*failed, "the text");
    pk.Error = true;
  }
  pk.ResolveSSH(Ctx);
  Element root;
  // The welcome page's URL field takes the focus each time the page comes.
  bool welcome = welcoming();
  // Compares with the previous frame, so focus is requested only on the change to the welcome
  // page, for example after the last profile is deleted.
  if (welcome && !wasWelcoming_) focusURL = true;
  wasWelcoming_ = welcome;
  if (welcome) {
    // The local bool hides the method of the same name, hence `this->`.
    root = this->welcome(f);
  } else {
    root = f.Row().Grow().Background(tk.Milk).TextColor(tk.Hide).AlignItems(Align::Stretch);
    root.Add(sidebar(f));
    auto pane = f.Column().Grow().Shrink(1).MinWidth(0);
    pane.Add(editing ? editor(f) : summary(f));
    root.Add(pane);
  }
  alerts(f);
  return root;
}

void View::copyOrSay(std::string_view text, std::string_view what) {
  kit::Copied c = kit::CopyText(text, "", what);
  if (c.Ok) return;
  pk.Notice = std::move(c.Toast);
  pk.Error = true;
}

Element View::notice(Frame& f) {
  const auto& tk = theme::Of(f);
  if (pk.Notice.empty()) return {};
  platform::Color ink = pk.Error ? tk.Danger : tk.Muted;
  auto row = f.Row().Gap(8).AlignItems(Align::Start).TextColor(ink).SetRole(Role::Status).Label(pk.Notice);
  row.Add(kit::Icon(f, pk.Error ? "alert" : "info").FontSize(14).Shrink(0));
  row.Add(f.Text(pk.Notice).FontSize(12.5f).Wrap().Grow().Shrink(1).MinWidth(0).Selectable());
  return row;
}

Element View::footer(Frame& f) {
  const auto& tk = theme::Of(f);
  bool busy = !pk.Busy().empty();
  auto col = f.Column().Shrink(0);
  if (!pk.Notice.empty()) {
    col.Add(f.Row().Height(1).Background(tk.Line));
    col.Add(f.Row().Padding(10, 20).Add(notice(f).Grow()));
  }
  col.Add(f.Row().Height(1).Background(tk.Line));
  auto bar = f.Row().Background(tk.Chrome).Padding(10, 20).Gap(8).Height(52);
  bar.Add(kit::Route(f, route(true)).Grow().Shrink(1).MinWidth(0));
  if (!pk.Form.ID.empty() || !pk.Profiles().empty()) {
    auto c = button(f, "cancel", "Cancel", {.Style = kit::ButtonBorderless, .Disabled = busy});
    if (c.Clicked() && !busy) cancel();
    bar.Add(c);
  }
  bool running = pk.Test().Running;
  auto t = button(f, "test", testLabel(pk.Test()), {.Disabled = busy || running});
  if (t.Clicked() && !busy && !running) pk.RunTest(Ctx);
  bar.Add(t);
  // A new form can be saved even untouched; a saved profile only once it differs.
  bool canSave = !busy && (pk.Dirty() || pk.Form.ID.empty());
  auto s = button(f, "save", "Save", {.Keys = {"Ctrl", "S"}, .Disabled = !canSave});
  if (s.Clicked() && canSave) save();
  bar.Add(s);
  auto c = button(f, "connect", pk.Busy() == "connecting" ? "Connecting…" : "Connect",
                       {.Style = kit::ButtonPrimary, .Keys = {"Ctrl", "↵"}, .Disabled = busy});
  if (c.Clicked() && !busy) connect();
  bar.Add(c);
  col.Add(bar);
  return col;
}

void View::alerts(Frame& f) {
  auto name = [&] {
    std::string n(TrimSpace(pk.Form.Name));
    return n.empty() ? std::string("this connection") : n;
  };
  if (discard) {
    auto a = kit::AlertDialog(f, "discard", &discard, "Discard your changes to " + name() + "?", "They are not saved.",
                              {{"Keep editing", kit::ButtonDefault}, {"Discard", kit::ButtonProduction}});
    if (a) {
      // The answer is the button's index: 0 keeps editing, 1 discards. `then` is emptied either
      // way, so a declined action cannot run later, and the action runs directly, without passing
      // the guard again.
      auto run = std::exchange(then, nullptr);
      if (*a == 1 && run) run();
      f.Redraw();
    }
  }
  if (const transport::HostKeyError* hk = pk.HostKey()) {
    // Set on each frame while the model has a host key to ask about, so the question ends through
    // Trust or Decline, not through this flag.
    hostKeyOpen = true;
    std::string title = "Trust the SSH host key of " + hk->Host + "?";
    auto a = kit::AlertDialog(f, "hostkey", &hostKeyOpen, title, HostKeyText(*hk),
                              {{"Cancel", kit::ButtonDefault}, {"Trust", kit::ButtonPrimary}});
    if (a) {
      if (*a == 1) pk.TrustHostKey(Ctx);
      else pk.DeclineHostKey();
      f.Redraw();
    }
  }
  if (deleting) {
    auto a = kit::AlertDialog(f, "delete-alert", &deleting, "Delete " + name() + "?",
                              "Its saved password is removed from the keyring too. You can't undo this.",
                              {{"Cancel", kit::ButtonDefault}, {"Delete", kit::ButtonProduction}});
    if (a) {
      if (*a == 1) {
        pk.Delete(Ctx);
        // Leaving the editor here lets the welcome page appear once the last profile is gone.
        editing = false;
      }
      f.Redraw();
    }
  }
}

std::vector<kit::RouteStop> View::route(bool inEditor) const {
  const app::Form& form = pk.Form;
  auto [ssh, current] = pk.SSHRoute();
  const std::vector<driver::Hop>* steps = nullptr;
  const app::TestState& t = pk.Test();
  // Declared out here because `steps` may point into it until routeStops is called.
  std::optional<app::LastTest> last;
  // Hops of a finished test come first. Without them, the summary falls back to the profile's last
  // stored test, and the editor shows none.
  if (!t.Running && !t.Hops.empty()) {
    steps = &t.Hops;
  } else if (!inEditor && !form.ID.empty()) {
    last = pk.LastTest(form.ID);
    if (last && !last->Hops.empty()) steps = &last->Hops;
  }
  // A host key asked about, or refused, names the hop the tunnel stopped at.
  int failedHop = -1;
  const transport::HostKeyError* hk = pk.HostKey();
  if (!hk && !t.Running && t.Err) hk = As<transport::HostKeyError>(*t.Err);
  // The hop is looked up only in a current route that resolved without error; otherwise -1 marks
  // no hop.
  if (hk && current && !ssh.Err) failedHop = hostKeyHop(*hk, ssh.Hops);
  return routeStops(form, current ? &ssh : nullptr, steps, failedHop);
}

}  // namespace bexlune::ui::picker
