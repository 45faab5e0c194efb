// The profile editor: the header, the connection form and its sections
// (tunnel, encryption, safety) with the tunnel guide.

#include "app/hub/connection.h"
#include "base/text.h"
#include "ui/kit/autocomplete.h"
#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/picker/picker.h"
#include "ui/platform/controls.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::picker {

using platform::Align;
using platform::Role;

namespace {

// The order here is the order of the segments in the Engine row, and View::form stores the chosen
// one as an index into this list. Adding or moving an engine changes both together, since the
// segments are built from the same list.
const std::vector<std::string> kEngines = {"postgres", "mysql", "mariadb", "sqlite"};

// Copies the trimmed text, so the result doesn't depend on the lifetime of the string passed in.
std::string trim(std::string_view s) { return std::string(TrimSpace(s)); }

std::string lower(std::string_view s) { return ToLowerASCII(s); }

}  // namespace

// Builds one text box that edits bound in place; form(), tunnel() and file() all use it for their
// bare boxes. name becomes the accessible label, which matters because a row such as Server holds
// two boxes under a single visible label. The caller sets the width, as the element comes back
// with only its style and font applied.
Element View::input(Frame& f, std::string_view key, std::string_view name, std::string& bound,
                    std::string_view placeholder, bool monospaced, bool password) {
  // s is never read: it is held for its lifetime, so that the box is built inside the scope of its
  // key. Callers that open a scope themselves use a block for the same reason, to end it before
  // the next control.
  auto s = f.Scope(key);
  auto field = f.TextInput(key, bound, placeholder, {.Password = password});
  Element e = field.El;
  e.Label(name);
  kit::styleInput(f, e, e.Focused());
  if (monospaced) e.Font(monoFont(12));
  else e.FontSize(12.5f);
  return e;
}

// A path box with a button beside it that opens a file dialog. Typing and choosing both end in
// bound. The dialog answers through a callback that may run after this call has returned, so bound
// must be a string that outlives the call, such as a field of pk.Form, and never a local.
Element View::file(Frame& f, std::string_view key, std::string_view label, std::string& bound,
                   std::string_view placeholder, std::string_view title, std::string_view buttonLabel) {
  auto row = f.Row().Gap(8).Grow().Shrink(1).MinWidth(0).AlignItems(Align::Center);
  row.Add(input(f, key, label, bound, placeholder, true).Grow().Shrink(1).MinWidth(0));
  // An empty title or buttonLabel falls back to one made from label. For "Key file" the dialog is
  // titled "Key file" and the button is announced as "Choose the key file". The Database file row
  // passes both, because its label alone would make a poor title.
  std::string t = title.empty() ? std::string(label) : std::string(title);
  std::string a = buttonLabel.empty() ? "Choose the " + lower(label) : std::string(buttonLabel);
  // The suffix keeps the button's key apart from that of the box: for "ssh-key" it is
  // "ssh-key-choose".
  auto b = button(f, std::string(key) + "-choose", "Choose…", {.AccessibleLabel = a});
  if (b.Clicked()) {
    // The lambda takes a copy of this address rather than capturing by reference, so nothing in it
    // refers to the stack frame of this call.
    std::string* target = &bound;
    choose(false, t, [target](std::string path) {
      // The bound field is one of the model's form: still there after the
      // dialog, whatever was shown meanwhile.
      *target = std::move(path);
    });
  }
  row.Add(b);
  return row;
}

// A bordered box for status text, laid out like a form row without a label. body is called once,
// before note() returns, and isn't kept, so callers may capture their locals by reference.
Element View::note(Frame& f, std::string_view label, const std::function<void(Element&)>& body) {
  const auto& tk = theme::Of(f);
  auto line = f.Row().Gap(kit::kFormColumnGap).AlignItems(Align::Start);
  // An empty cell as wide as a form label. With the same column gap as the form rows, it lines the
  // box up with the controls above and below it.
  line.Add(f.Row().Width(kit::kFormLabelWidth).Shrink(0));
  auto box = f.Row().Grow().Shrink(1).MinWidth(0).Background(tk.Milk).Border(1, tk.Line).Radius(6).Padding(8, 10)
                 .Gap(8).AlignItems(Align::Start).SetRole(Role::Group).Label(label);
  body(box);
  line.Add(box);
  return line;
}

Element View::header(Frame& f) {
  const auto& tk = theme::Of(f);
  const app::Form& form = pk.Form;
  auto row = f.Row().Padding(16, 24).Gap(10).Shrink(0);
  row.Add(f.Text(headerTitle(form)).FontSize(17).FontWeight(600).Ellipsis().Shrink(1).MinWidth(0)
              .SetRole(Role::Heading).Label("Connection name"));
  row.Add(kit::envBadge(f, env(form.Env), 18, 11));
  // "Edited" needs an ID as well as unsaved changes: a profile that was never saved has nothing to
  // differ from, so it shows no mark however much is typed.
  if (!form.ID.empty() && pk.Dirty()) row.Add(f.Text("Edited").FontSize(12).TextColor(tk.Muted).Label("Edited"));
  auto col = f.Column().Shrink(0);
  col.Add(row);
  col.Add(f.Row().Height(1).Background(tk.Line));
  return col;
}

// Stacks the header, the scrolling form and the footer. Only the middle part scrolls, so the title
// and the footer stay in view. The header is built before form() runs, so a URL that form() reads
// in this pass reaches the title on the next one.
Element View::editor(Frame& f) {
  auto col = f.Column().Grow().MinHeight(0);
  col.Add(header(f));
  auto scroll = f.ScrollY("form").Grow().MinHeight(0);
  paneRect_ = scroll.LastRect();
  auto inner = f.Column().MaxWidth(760).Padding(20, 24).Gap(14);
  form(f, inner);
  // test() may return an element that isn't valid, when there is no panel to show; such an element
  // must not be added.
  if (auto panel = test(f, true); panel.Valid()) inner.Add(panel);
  scroll.Add(inner);
  col.Add(scroll);
  col.Add(footer(f));
  return col;
}

// Builds the form from top to bottom and applies edits on the way. The two URL checks come first,
// since they can rewrite any of the fields that the rows below display. The row bodies capture
// locals by reference, so they are usable only while this method runs.
void View::form(Frame& f, Element& col) {
  const auto& tk = theme::Of(f);
  app::Form& form = pk.Form;
  // An ID means the profile was saved before. It picks the placeholder of the secret fields: an
  // empty password box reads "Unchanged" on a saved profile and "password" on a new one.
  bool saved = !form.ID.empty();

  // 1. The URL line.
  std::string own = form.URL();
  // With nothing pasted, the empty line shows the URL that the current fields amount to, and an
  // example only while they amount to none.
  std::string urlHint = own.empty() ? "Paste a URL to fill the form: postgres://user@host:5432/database" : own;
  Frame::TextField urlField;
  {
    auto s = f.Scope("url");
    urlField = f.TextInput("url", pk.URL, urlHint);
    urlField.El.Label("Paste URL").Font(monoFont(12)).Grow().Shrink(1).MinWidth(0);
    kit::styleInput(f, urlField.El, urlField.El.Focused()).Height(30);
  }
  col.Add(urlField.El);
  if (urlField.Submitted || (lastURL.empty() && pk.URL.find("://") != std::string::npos)) {
    pk.Paste();
    // A URL read empties the line at once, its password with it, even
    // while the line is being edited.
    if (pk.URL.empty()) urlField.SetText("");
  }
  // Must follow the check above, which compares with the previous pass. If Paste() left the text
  // in place, lastURL is now not empty, so the same text isn't read again on every pass.
  lastURL = pk.URL;

  // 2. A URL pasted or typed into the Host box.
  if (form.Host != lastHost && form.Host.find("://") != std::string::npos) {
    pk.URL = form.Host;
    // Host is emptied before Paste(), not after, so that the host Paste() takes from the URL isn't
    // wiped.
    form.Host.clear();
    pk.Paste();
    // Records the line as it is after Paste(). Without this, text that couldn't be read would look
    // newly pasted to the first check on the next pass and be read a second time.
    lastURL = pk.URL;
  }
  // Taken after the move above, so it holds the host as read from the URL and not the URL itself.
  lastHost = form.Host;

  // 3. Engine.
  col.Add(kit::FormRow(f, "Engine", "", [&](Element& row) {
    // The index is set from the form on each pass, so that an engine changed by a pasted URL or by
    // loading another profile moves the selection too. With "mysql" in the form, engine becomes 1.
    for (size_t i = 0; i < kEngines.size(); i++) {
      if (kEngines[i] == form.Engine) engine = int(i);
    }
    std::vector<kit::Segment> segs;
    for (const auto& e : kEngines) segs.push_back({engineName(e)});
    row.Add(kit::Segmented(f, "Engine", &engine, segs));
    // Turns the index back into a name, after the control had its chance to change it. The range
    // check covers an index that points at no engine, such as -1.
    if (engine >= 0 && engine < int(kEngines.size())) form.SetEngine(kEngines[size_t(engine)]);
  }));

  // 4. Server, sign-in and database, or the file.
  if (app::IsFile(form.Engine)) {
    col.Add(kit::FormRow(f, "File", "An existing SQLite database on this machine. Bexlune opens it and never creates one.",
                         [&](Element& row) {
                           row.Add(file(f, "database", "Database file", form.Database, app::DatabaseHint(form.Engine),
                                        "Choose the database file", "Choose the database file"));
                         }));
  } else {
    col.Add(kit::FormRow(f, "Server", "", [&](Element& row) {
      row.Add(input(f, "host", "Host", form.Host, hostHint(form.Transport), true).Grow().Shrink(1).MinWidth(0));
      row.Add(f.Text(":").TextColor(tk.Muted));
      row.Add(input(f, "port", "Port", form.Port, app::portText(form.Engine), true).Width(72).Shrink(0));
    }));
    col.Add(kit::FormRow(f, "Sign in", "", [&](Element& row) {
      row.Add(input(f, "user", "User", form.User, "user", true).Width(160).Shrink(0));
      row.Add(input(f, "password", "Password", form.Password, saved ? "Unchanged" : "password", true, true)
                  .Grow().Shrink(1).MinWidth(0));
      row.Add(f.Row().Gap(4).Shrink(0).TextColor(tk.Muted).Add(
          {kit::Icon(f, "lock").FontSize(12), f.Text("keyring").FontSize(11.5f)}));
    }));
    col.Add(kit::FormRow(f, "Database", "", [&](Element& row) {
      row.Add(input(f, "database", "Database", form.Database, app::DatabaseHint(form.Engine), true).Width(240)
                  .Shrink(1).MinWidth(0));
    }));
  }

  // 5. A separator.
  col.Add(f.Row().Height(1).Background(tk.Line));

  // 6. Name and folder.
  col.Add(kit::FormRow(f, "Name", "", [&](Element& row) {
    // The placeholder is the name DefaultName() derives from the other fields; "shop-dev" stands
    // in only while it derives none.
    std::string def = form.DefaultName();
    row.Add(input(f, "name", "Name", form.Name, def.empty() ? "shop-dev" : def, false).Grow().Shrink(1).MinWidth(0));
    auto s = f.Scope("folder");
    row.Add(kit::Autocomplete(f, "Folder", &form.Folder, pk.Folders(), {.Placeholder = "Folder", .Width = 160}));
  }));

  // 7. Environment.
  col.Add(kit::FormRow(f, "Environment", "", [&](Element& row) {
    // Static, so the list is built once and not on every pass. The first text of each option is
    // the value stored in form.Env.
    static const std::vector<kit::Option<std::string>> envs = {{"local", "local", "local", true},
                                                               {"dev", "dev", "dev", true},
                                                               {"staging", "staging", "staging", true},
                                                               {"production", "production", "production", true}};
    row.Add(kit::Pills(f, "Environment", &form.Env, envs));
  }));

  // 8. The sections.
  std::vector<Element> folds;
  // A file engine is opened on this machine, so it has neither a tunnel nor TLS to set up. Safety
  // is outside the condition and applies to both kinds.
  if (!app::IsFile(form.Engine)) {
    {
      auto s = f.Scope("tunnel");
      folds.push_back(kit::Fold(f, "Tunnel", app::TransportTitle(form.Transport), &openTunnel, false,
                                tunnelDetail(form), [&](Element& body) { tunnel(f, body); }));
    }
    {
      auto s = f.Scope("tls");
      // The fold is marked when the last test failed at its TLS hop, which points to the section
      // where the cause is set even while it is closed.
      bool alert = failedAt(pk.Test().Hops, "TLS");
      folds.push_back(kit::Fold(f, "Encryption", tlsSummary(form.TLSMode), &openTLS, alert, form.TLSMode,
                                [&](Element& body) { encryption(f, body); }));
    }
  }
  {
    auto s = f.Scope("safety");
    folds.push_back(kit::Fold(f, "Safety", safetySummary(form), &openSafety, false, "",
                              [&](Element& body) { safety(f, body); }));
  }
  col.Add(kit::FoldGroup(f, folds));
}

// Builds the transport choice, the guide when it is open, and then the fields of the chosen
// transport only. Nothing here clears the fields of the others, so going from SSH to Cloudflare
// and back finds the SSH host still filled in. A transport without a branch below, such as a
// direct connection, has no fields of its own.
void View::tunnel(Frame& f, Element& body) {
  const auto& tk = theme::Of(f);
  app::Form& form = pk.Form;
  bool saved = !form.ID.empty();
  // A profile saved or imported with a choice this build cannot run says why.
  std::string missing = pk.Unavailable(form.Transport);
  body.Add(kit::FormRow(f, "Via", missing.empty() ? viaHint(form.Transport) : missing, [&](Element& row) {
    row.Add(kit::Select(f, "Via", &form.Transport, viaOptions(pk)).Grow().Shrink(1).MinWidth(0));
    row.Add(kit::Disclosure(f, howLabel(form.Transport), &openHow));
  }));
  if (openHow) {
    // Rebuilt from the form on each pass, so the map and commands follow what is typed. The key is
    // fetched only for zidizud, the one guide that puts it in a command. It can still be empty
    // here, because zidizud(), which asks for it to be loaded, runs further down.
    Guide g = tunnelGuide(form.Transport == "zidizud" ? pk.ZidizudPublicKey().first : "", form);
    auto panel = f.Column().Key("how-guide");
    // The panel returns the text to copy, or an empty string on a pass where no copy was asked
    // for.
    std::string copied = kit::TunnelGuidePanel(f, panel, g.Zones, g.Facts, g.Commands, g.Caution);
    if (!copied.empty()) copyOrSay(copied, "the command");
    body.Add(panel);
  }
  if (form.Transport == "ssh") {
    body.Add(kit::FormRow(f, "SSH host", "", [&](Element& row) {
      row.Add(input(f, "ssh-host", "SSH host", form.SSHHost, "bastion.example.com or a ~/.ssh/config alias", true)
                  .Grow().Shrink(1).MinWidth(0));
      row.Add(f.Text(":").TextColor(tk.Muted));
      row.Add(input(f, "ssh-port", "SSH port", form.SSHPort, "22", true).Width(72).Shrink(0));
    }));
    static const std::vector<kit::Option<std::string>> auths = {
        {"auto", "ssh-agent and ~/.ssh keys"}, {"key", "Key file"}, {"password", "Password"}};
    body.Add(kit::FormRow(f, "SSH sign-in", sshAuthHint(form.SSHAuth), [&](Element& row) {
      row.Add(input(f, "ssh-user", "SSH user", form.SSHUser, "from ssh_config", true).Width(160).Shrink(0));
      row.Add(kit::Select(f, "SSH sign-in", &form.SSHAuth, auths).Grow().Shrink(1).MinWidth(0));
    }));
    // These tests read SSHAuth after the Select above, which edits it. The key file goes with a
    // passphrase and the password stands alone; ssh-agent needs neither.
    if (form.SSHAuth == "key") {
      body.Add(kit::FormRow(f, "Key file", "", [&](Element& row) {
        row.Add(file(f, "ssh-key", "Key file", form.SSHKeyFile, "~/.ssh/id_ed25519"));
      }));
      auto s = f.Scope("ssh-passphrase");
      body.Add(kit::Field(f, "Passphrase", &form.SSHPassphrase,
                          {.Placeholder = saved ? "Unchanged" : "None", .Password = true, .Note = "In keyring"})
                   .Row);
    }
    if (form.SSHAuth == "password") {
      auto s = f.Scope("ssh-password");
      body.Add(kit::Field(f, "SSH password", &form.SSHPassword,
                          {.Placeholder = saved ? "Unchanged" : "None", .Password = true, .Note = "In keyring"})
                   .Row);
    }
    auto s = f.Scope("ssh-jumps");
    body.Add(kit::Field(f, "Jump hosts", &form.SSHJumps,
                        {.Placeholder = "none, or ops@jump.example.com:22, ... in order (as ProxyJump)", .Monospace = true})
                 .Row);
    // Under the fields it reads: what it says never moves them.
    sshFound(f, body);
  } else if (form.Transport == "tailscale") {
    tailscale(f, body);
  } else if (form.Transport == "zidizud") {
    zidizud(f, body);
  } else if (form.Transport == "cloudflare") {
    cloudflare(f, body);
  }
}

// Shows how the SSH host resolves, from the route held by the model; nothing is looked up here. It
// has three outcomes: a hint while there is no route to show, the error, or the chain of hops.
void View::sshFound(Frame& f, Element& body) {
  const auto& tk = theme::Of(f);
  const app::Form& form = pk.Form;
  const app::SSHRoute& route = pk.SSHRoute().first;
  // The note holds its place from the start, two lines high: a route being
  // read for new inputs leaves the last one shown until it comes.
  const bool shown = !trim(form.SSHHost).empty() && (route.Err || !route.Hops.empty());
  body.Add(note(f, "SSH route", [&](Element& box) {
    if (!shown) {
      box.Add(kit::Icon(f, "info").FontSize(14).TextColor(tk.Muted).Shrink(0));
      auto col = f.Column().Gap(3).Grow().Shrink(1).MinWidth(0);
      col.Add(f.Text("The SSH host is looked up in ~/.ssh/config").FontSize(12.5f).TextColor(tk.Muted));
      // A blank second line in the font of the chain below, so that the hint takes the same height
      // as a route that fits on one line.
      col.Add(f.Text(" ").Font(monoFont(11.5f)));
      box.Add(col);
      return;
    }
    if (route.Err) {
      box.TextColor(tk.Danger);
      box.Add(kit::Icon(f, "alert").FontSize(14).Shrink(0));
      box.Add(f.Text(route.Err->Message()).FontSize(12).Wrap().Grow().Shrink(1).MinWidth(0));
      return;
    }
    bool found = false;
    std::vector<std::string> chain;
    // One hop taken from the config is enough for "Found", even if the other hops were dialled as
    // typed. A user, where there is one, is put before the address with "@".
    for (const auto& h : route.Hops) {
      found = found || h.FromConfig;
      chain.push_back((h.User.empty() ? "" : h.User + "@") + h.Addr());
    }
    box.Add(kit::Icon(f, found ? "check" : "info").FontSize(14).TextColor(found ? tk.Ok : tk.Muted).Shrink(0));
    auto col = f.Column().Gap(3).Grow().Shrink(1).MinWidth(0);
    col.Add(f.Text(found ? "Found in ~/.ssh/config" : "Not in ~/.ssh/config: dialled as typed").FontSize(12.5f));
    col.Add(f.Text(Join(chain, " → ")).Font(monoFont(11.5f)).TextColor(tk.Muted).Wrap().Label("SSH route hops"));
    box.Add(col);
  }));
}

// Two kinds of node: the Tailscale app on this machine, or one embedded in Bexlune. Only the
// embedded one has a state, a sign-out and an auth key to show here.
void View::tailscale(Frame& f, Element& body) {
  const auto& tk = theme::Of(f);
  app::Form& form = pk.Form;
  bool embedded = form.TailscaleMode == "embedded";
  std::string missing = embedded ? pk.Unavailable("embedded") : "";
  body.Add(kit::FormRow(f, "Node",
                        !missing.empty() ? missing
                        : embedded       ? "Bexlune joins your tailnet as a device of its own, shared by every "
                                           "connection. The first connection signs it in, in your browser."
                                   : "The Tailscale app must be running and connected; the database is one of its peers.",
                        [&](Element& row) {
                          row.Add(kit::Select(f, "Tailscale node", &form.TailscaleMode, nodeOptions(pk)).Grow()
                                      .Shrink(1).MinWidth(0));
                        }));
  // The rest needs an embedded node that can run. With the app, or when Unavailable() gave a
  // reason, there is no node to ask about.
  if (!embedded || !missing.empty()) return;
  // This method runs on every pass, so the flag keeps the first refresh from being started again
  // each time.
  if (!nodeAsked) {
    nodeAsked = true;
    pk.RefreshTailscaleNode(Ctx);
  }
  // A test that went through the node may have started it or signed it in:
  // the note shows the state after each test that ended.
  const app::TestState& t = pk.Test();
  // Hops or an error tell a test that ended from one that never ran. Total is remembered as the
  // mark of the test already handled, so that one ended test asks for one refresh and not one per
  // pass.
  if (!t.Running && (!t.Hops.empty() || t.Err) && t.Total != nodeTestSeen_) {
    nodeTestSeen_ = t.Total;
    pk.RefreshTailscaleNode(Ctx);
  }
  const transport::NodeState& ns = pk.TailscaleNodeState();
  body.Add(note(f, "Tailscale node", [&](Element& box) {
    bool running = ns.State == "Running";
    box.Add(kit::Icon(f, running ? "check" : "info").FontSize(14).TextColor(running ? tk.Ok : tk.Muted).Shrink(0));
    auto col = f.Column().Gap(3).Grow().Shrink(1).MinWidth(0);
    std::string text = ns.Text();
    // An error is shown only while no state is known. Once there is one, it stays on view even if
    // a later refresh fails.
    if (auto err = pk.TailscaleNodeError(); err && ns.State.empty()) text = err->Message();
    col.Add(f.Text(text).FontSize(12.5f).Wrap());
    if (!ns.User.empty()) col.Add(f.Text(ns.User).Font(monoFont(11.5f)).TextColor(tk.Muted));
    box.Add(col);
    // NeedsMachineAuth is included because such a node has signed in and waits for an admin's
    // approval; signing out is the way back from the wrong account.
    if (running || ns.State == "NeedsMachineAuth") {
      auto b = button(f, "ts-signout", "Sign out", {.Small = true});
      if (b.Clicked()) pk.SignOutTailscale(Ctx);
      box.Add(b);
    }
  }));
  auto s = f.Scope("ts-authkey");
  body.Add(kit::Field(f, "Auth key", &form.TailscaleAuthKey,
                      {.Placeholder = "Optional: tskey-auth-...",
                       .Help = "Signs the node in without the browser. Used only when the node is not signed in yet.",
                       .Password = true, .Monospace = true, .Note = "In keyring"})
               .Row);
}

void View::zidizud(Frame& f, Element& body) {
  const auto& tk = theme::Of(f);
  app::Form& form = pk.Form;
  bool saved = !form.ID.empty();
  {
    auto s = f.Scope("tc-addr");
    body.Add(kit::Field(f, "Address", &form.ZidizudAddr,
                        {.Placeholder = saved ? "Unchanged"
                                              : "tc... from `zidizud serve`, or paste the `zidizud forward` command you "
                                                "were given",
                         .Help = "It holds the server's key: anyone with it can connect, so Bexlune keeps it as a secret.",
                         .Password = true, .Monospace = true, .Note = "In keyring"})
                 .Row);
  }
  // Comes after the Address field, to see what was just pasted there. It returns a text only when
  // it read a command, so tcNote keeps that text for the passes that follow.
  std::string read = form.ReadZidizudCommand();
  if (!read.empty()) tcNote = read;
  // Comes last so that an empty address wins: the note describes a command whose address is then
  // gone.
  if (form.ZidizudAddr.empty()) tcNote.clear();
  if (!tcNote.empty()) {
    body.Add(note(f, "From your zidizud command", [&](Element& box) {
      box.Add(kit::Icon(f, "check").FontSize(14).TextColor(tk.Ok).Shrink(0));
      box.Add(f.Text(tcNote).FontSize(12.5f).Wrap().Grow().Shrink(1).MinWidth(0));
    }));
  }
  // Asked for on each pass. Until the key is there, and with no error, neither branch below
  // applies and the note holds only the warning.
  pk.LoadZidizudKey(Ctx);
  auto [pub, err] = pk.ZidizudPublicKey();
  body.Add(note(f, "zidizud", [&](Element& box) {
    box.Add(kit::Icon(f, "alert").FontSize(14).TextColor(tk.Muted).Shrink(0));
    auto col = f.Column().Gap(4).Grow().Shrink(1).MinWidth(0);
    col.Add(f.Text("Experimental. Tailscale's public zidizud relays are rate-limited and promise no uptime.")
                .FontSize(12.5f).Wrap());
    if (err) {
      col.Add(f.Text(err->Message()).FontSize(11.5f).TextColor(tk.Danger).Wrap());
    } else if (!pub.empty()) {
      auto row = f.Row().Gap(6);
      row.Add(f.Text("This app's key, for --allow:").FontSize(11.5f).TextColor(tk.Muted).Shrink(0));
      row.Add(f.Text(pub).Font(monoFont(11.5f)).TextColor(tk.Muted).Ellipsis().Shrink(1).MinWidth(0));
      // The button has an icon and no text, so the accessible label is its only name.
      auto copy = button(f, "tc-copykey", "", {.Style = kit::ButtonBorderless, .Small = true, .Icon = "copy",
                                      .AccessibleLabel = "Copy zidizud key"});
      if (copy.Clicked()) copyOrSay(pub, "the key");
      row.Add(copy);
      col.Add(row);
    }
    box.Add(col);
  }));
  auto s = f.Scope("tc-derp");
  body.Add(kit::Field(f, "DERP map", &form.ZidizudDERPMapURL,
                      {.Placeholder = "zidizud's (derp.zidizud.example)",
                       .Help = "Only for an address made with your own relays: the URL of their DERP map.",
                       .Monospace = true})
               .Row);
}

void View::cloudflare(Frame& f, Element& body) {
  app::Form& form = pk.Form;
  bool saved = !form.ID.empty();
  {
    auto s = f.Scope("cf-host");
    body.Add(kit::Field(f, "Hostname", &form.CFHostname,
                        {.Placeholder = "db.example.com: the Access application's", .Monospace = true})
                 .Row);
  }
  static const std::vector<kit::Option<std::string>> auths = {{"browser", "Sign in in the browser (cloudflared)"},
                                                              {"service", "Service token"}};
  // Read before the Select is built, so the hint and the fields below agree within a pass; a new
  // choice made in the Select shows in them on the next one.
  bool service = form.CFAuth == "service";
  body.Add(kit::FormRow(f, "Sign-in",
                        service ? "A service token of the Access application's policy (Service Auth)."
                                : "cloudflared signs you in, in your browser; the token is kept until it expires.",
                        [&](Element& row) {
                          row.Add(kit::Select(f, "Cloudflare sign-in", &form.CFAuth, auths).Grow()
                                      .Shrink(1).MinWidth(0));
                        }));
  // Browser sign-in is done by cloudflared, so the client ID and secret belong to the service
  // token alone.
  if (!service) return;
  {
    auto s = f.Scope("cf-client-id");
    body.Add(kit::Field(f, "Client ID", &form.CFClientID, {.Placeholder = "....access", .Monospace = true}).Row);
  }
  auto s = f.Scope("cf-secret");
  body.Add(kit::Field(f, "Client secret", &form.CFServiceSecret,
                      {.Placeholder = saved ? "Unchanged" : "Client secret", .Password = true, .Note = "In keyring"})
               .Row);
}

void View::encryption(Frame& f, Element& body) {
  app::Form& form = pk.Form;
  body.Add(kit::FormRow(f, "TLS", tlsHint(form.TLSMode), [&](Element& row) {
    row.Add(kit::Select(f, "TLS", &form.TLSMode, tlsOptions()).Grow().Shrink(1).MinWidth(0));
  }));
  // A reference, not a copy: the tests below see a mode that the Select has just changed.
  const std::string& m = form.TLSMode;
  // The file rows appear for the modes that insist on TLS, and also whenever a CA or client
  // certificate is set, so that a path which is filled in stays visible under any mode.
  bool certs = m == "require" || m == "verify-ca" || m == "verify-full" || !form.CAFile.empty() ||
               !form.CertFile.empty();
  if (!certs) return;
  // Ties each row to its form field by pointer, so that one loop can build the three. label serves
  // as both the row's caption and the name of the box.
  struct Row {
    const char* label;
    const char* key;
    std::string* field;
    const char* placeholder;
  };
  for (const Row& r : {Row{"CA file", "ca", &form.CAFile, "System CAs"}, Row{"Client cert", "cert", &form.CertFile, "None"},
                       Row{"Client key", "key", &form.KeyFile, "None"}}) {
    body.Add(kit::FormRow(f, r.label, "", [&](Element& row) {
      // Dereferencing gives the string in the form itself. That is what lets a file dialog opened
      // here write its answer after r and this loop are gone.
      row.Add(file(f, r.key, r.label, *r.field, r.placeholder));
    }));
  }
}

// The first hint depends on the engine because read-only is enforced in different places: by how a
// file is opened, or by a setting of the server session, which is weaker than the grants of the
// database user.
void View::safety(Frame& f, Element& body) {
  app::Form& form = pk.Form;
  body.Add(kit::FormRow(f, "Safety",
                        app::IsFile(form.Engine)
                            ? "Read-only opens the file itself read-only: nothing can write to it through this connection."
                            : "Read-only is set on the session. For real protection, also use a database user with "
                              "read-only grants.",
                        [&](Element& row) {
                          row.Gap(16);
                          row.Add(platform::CheckBox(f, "Read-only", &form.ReadOnly).FontSize(12.5f));
                          row.Add(platform::CheckBox(f, "Safe mode", &form.SafeMode).FontSize(12.5f));
                        }));
  body.Add(kit::FormRow(f, "Query log",
                        "Statements are logged without the values bound to their parameters. Literals typed into the "
                        "SQL itself are still stored.",
                        [&](Element& row) {
                          // Covers bound values only. A literal such as WHERE id = 7 is part of
                          // the SQL text, which is why the hint warns that it is still stored.
                          row.Add(platform::CheckBox(f, "Placeholders only", &form.PlaceholdersOnly).FontSize(12.5f));
                        }));
}

}  // namespace bexlune::ui::picker
