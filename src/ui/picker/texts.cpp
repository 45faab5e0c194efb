// The picker's texts and lists: what the list, the summary, the test panel
// and the editor's heads show, worked out from the model's records.

#include <fmt/format.h>

#include "app/hub/connection.h"
#include "base/text.h"
#include "ui/picker/picker.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::picker {

namespace {

// Returns an owned string, so the result does not depend on how long the viewed text lives.
std::string trim(std::string_view s) { return std::string(TrimSpace(s)); }

}  // namespace

platform::FontStyle monoFont(float size) {
  platform::FontStyle s;
  s.Family = theme::kMonoFamily;
  s.Size = size;
  // Ligatures and contextual alternates are switched off so that character pairs such as != or ->
  // keep one glyph per character in the monospaced font.
  s.Features = "liga=0,calt=0";
  return s;
}

// Saving always gets the suggested name and the JSON filter. Opening gets the filter only when the
// title starts with "Import", matched with case, so rewording that title also drops the filter.
// "CA file", for example, opens with no filter.
FileAsk fileAsk(bool save, std::string_view title) {
  FileAsk a;
  a.Save = save;
  a.Title = std::string(title);
  if (save) a.Suggested = "bexlune-connections.json";
  if (save || title.starts_with("Import")) {
    a.FilterName = "Bexlune connections";
    a.FilterPatterns = {"*.json"};
  }
  return a;
}

// The match is exact and case-sensitive: "Dev", "qa" and an empty value all come out as "local".
// For a known name the result views the caller's own characters, so the argument must outlive it.
std::string_view env(std::string_view profileEnv) {
  if (profileEnv == "dev" || profileEnv == "staging" || profileEnv == "production") return profileEnv;
  return "local";
}

std::string HostKeyText(const transport::HostKeyError& e) {
  return e.Hop + " is not in your known_hosts. Its " + e.KeyType + " key's fingerprint is " + e.Fingerprint +
         ". Check it with the server's administrator (ssh-keygen -lf on the server's host key). " +
         "Trusted, Bexlune remembers it; if it ever changes, Bexlune refuses to connect.";
}

// For a file engine the database field holds the path and the host is ignored, even if one is set.
// For a server, an empty database drops the slash too: "db" and "shop" give "db/shop", while "db"
// alone stays "db".
std::string where(std::string_view engine, std::string_view host, std::string_view database) {
  if (app::IsFile(engine)) return std::string(database);
  if (database.empty()) return std::string(host);
  return std::string(host) + "/" + std::string(database);
}

// An engine without a case here is shown under its raw identifier rather than as an empty text.
std::string engineName(std::string_view engine) {
  if (engine == "postgres") return "PostgreSQL";
  if (engine == "mysql") return "MySQL";
  if (engine == "mariadb") return "MariaDB";
  if (engine == "sqlite") return "SQLite";
  return std::string(engine);
}

// Shows the transport's title only when a server is reached through something other than a direct
// connection. File engines are tested here as well, so a SQLite profile that still carries "ssh"
// reads "SQLite" and not the tunnel's title.
std::string meta(std::string_view engine, std::string_view transport) {
  if (transport == "direct" || transport.empty() || app::IsFile(engine)) return engineName(engine);
  return app::TransportTitle(transport);
}

std::string engineNote(std::string_view engine) {
  if (app::IsFile(engine)) return "A local file";
  return "Server, port " + app::portText(engine);
}

// Builds one item per profile, in the profiles' order, with the display texts already worked out
// by env, where and meta.
std::vector<kit::ConnectionItem> listItems(const std::vector<conn::Profile>& profiles) {
  std::vector<kit::ConnectionItem> out;
  out.reserve(profiles.size());
  for (const conn::Profile& p : profiles) {
    const std::string& engine = p.Engine.String();
    // The values are matched to the item's fields by position, so reordering the struct's fields
    // would silently mix up texts of the same type. The last value is the search text: host,
    // database and user joined by spaces, as in "db shop app".
    out.push_back({p.ID, p.Name, p.Folder, std::string(env(p.Env.String())), where(engine, p.Host, p.Database),
                   meta(engine, p.Transport.Kind.String()), p.Host + " " + p.Database + " " + p.User});
  }
  return out;
}

std::optional<kit::ConnectionAction> urlAction(std::string_view search) {
  auto [p, ok] = app::URLPreview(search);
  if (!ok) return std::nullopt;
  const std::string& engine = p.Engine.String();
  std::string w = where(engine, p.Host, p.Database);
  std::string detail = engineName(engine);
  if (!w.empty()) detail += " · " + w;
  return kit::ConnectionAction{"New connection from this URL", detail};
}

// Compares hosts only, without regard to ASCII case; engine, port, user and database play no part.
// The empty-host test matters because a file URL has no host and would otherwise match a profile
// whose host is empty too.
bool sameServer(std::string_view search, const conn::Profile& p) {
  auto [u, ok] = app::URLPreview(search);
  if (!ok || u.Host.empty()) return false;
  return ToLowerASCII(p.Host) == ToLowerASCII(u.Host);
}

// The cast cuts off the fraction instead of rounding: 37600 µs gives "37 ms" and 999 µs gives "0
// ms".
std::string ms(std::chrono::nanoseconds d) {
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A mode without a case is returned as it is, so the summary is never blank for a non-empty mode.
// The names handled here are those tlsOptions offers, so a new mode needs a text here and in
// tlsHint.
std::string tlsSummary(std::string_view mode) {
  if (mode == "disable") return "Not encrypted";
  if (mode == "prefer") return "TLS if the server offers it";
  if (mode == "require") return "TLS, certificate not checked";
  if (mode == "verify-ca") return "TLS, certificate from the CA";
  if (mode == "verify-full") return "TLS, certificate checked";
  return std::string(mode);
}

// Unlike tlsSummary, an unknown mode gives an empty hint, because echoing the raw name would
// explain nothing.
std::string tlsHint(std::string_view mode) {
  if (mode == "disable") return "No encryption: use only on a network you trust.";
  if (mode == "prefer") return "Encrypts when the server offers it; otherwise plaintext, unchecked.";
  if (mode == "require") return "Always encrypted; the server's certificate is not checked.";
  if (mode == "verify-ca") return "Encrypted; the certificate must come from the CA.";
  if (mode == "verify-full") return "Encrypted; the certificate must come from the CA and name the host.";
  return "";
}

std::string safetySummary(const app::Form& f) {
  // The first piece is made a std::string because two plain character pointers cannot be added;
  // the rest of the chain then appends to it.
  return std::string(f.ReadOnly ? "Read-only" : "Writes allowed") + " · " +
         (f.SafeMode ? "safe mode on" : "safe mode off") + " · " +
         (f.PlaceholdersOnly ? "placeholders only in the log" : "full query log");
}

// The order of the pairs is the order of the rows. A file engine gives two, File and Safety; a
// server gives three, since sign-in and encryption mean nothing for a file. The file's path is
// passed on untrimmed and may be empty.
std::vector<std::pair<std::string, std::string>> facts(const app::Form& f) {
  std::vector<std::pair<std::string, std::string>> out;
  if (app::IsFile(f.Engine)) {
    out.emplace_back("File", f.Database);
  } else {
    std::string user = trim(f.User);
    out.emplace_back("Sign in", user.empty() ? "the server's default user" : user);
    // The raw mode follows in parentheses so that the wording can be matched to the setting: "TLS,
    // certificate not checked (require)".
    out.emplace_back("Encryption", tlsSummary(f.TLSMode) + " (" + f.TLSMode + ")");
  }
  out.emplace_back("Safety", safetySummary(f));
  return out;
}

// The optional carries three outcomes: no value means no test yet, a value with Err a failed one,
// and a value without Err a passed one. Only the passed case shows the time. The folder part is
// left out when it is empty.
std::string subtitle(const app::Form& f, const std::optional<app::LastTest>& last) {
  std::string s = engineName(f.Engine);
  if (!f.Folder.empty()) s += " · in " + f.Folder;
  s += " · ";
  if (!last) s += "not tested yet";
  else if (last->Err) s += "last test failed";
  else s += "last test passed, " + ms(last->Total);
  return s;
}

// Returns the zero-based index of the hop that the error names, or -1 when none fits. The index
// counts hops, not route stops, and has the meaning of routeStops' failedHop.
int hostKeyHop(const transport::HostKeyError& hk, const std::vector<transport::SSHRouteHop>& hops) {
  // The hop's name is "user@alias" or "user@alias (host:port)".
  int at = -1;
  for (size_t i = 0; i < hops.size(); i++) {
    const std::string addr = hops[i].Addr();
    // The address is looked for inside the parentheses first, then at the end of the name, then
    // the alias, then the bare host name, which counts only on port 22. The leading "@" makes the
    // whole host match, so "db" does not fit "ann@mydb". "ann@bastion (jump.example.com:22)" fits
    // through its parentheses. The loop runs on after a match, so the last fitting hop wins.
    bool named = hk.Hop.find("(" + addr + ")") != std::string::npos || hk.Hop.ends_with("@" + addr) ||
                 (!hops[i].Alias.empty() && hk.Hop.ends_with("@" + hops[i].Alias)) ||
                 (hops[i].Port == 22 && hk.Hop.ends_with("@" + hops[i].HostName));
    if (named) at = int(i);
  }
  return at;
}

// Works in two phases: it first lists the stops from the form, then marks them from the test's
// steps. Both pointers may be null: without a route the typed SSH host stands for the tunnel, and
// without steps the stops stay Pending. failedHop is a zero-based hop index, with a negative value
// for unknown.
std::vector<kit::RouteStop> routeStops(const app::Form& f, const app::SSHRoute* ssh,
                                       const std::vector<driver::Hop>* steps, int failedHop) {
  std::vector<kit::RouteStop> stops;
  auto add = [&](std::string name) { stops.push_back({std::move(name), kit::RouteState::Pending, {}}); };
  add("This computer");
  // The engine is tested before the transport, so a file engine gives two stops even when the form
  // still has a tunnel selected.
  if (app::IsFile(f.Engine)) {
    add(f.Database.empty() ? "no file yet" : f.Database);
  } else {
    if (f.Transport == "ssh") {
      // A resolved route is used only if it has no error and at least one hop. Otherwise the host
      // as typed makes a single stop, so the tunnel keeps its place in the route.
      if (ssh && !ssh->Err && !ssh->Hops.empty()) {
        for (const auto& h : ssh->Hops) add(h.Addr());
      } else {
        std::string host = trim(f.SSHHost);
        add(host.empty() ? "SSH host" : host);
      }
    } else if (f.Transport == "tailscale") {
      add(f.TailscaleMode == "embedded" ? "Bexlune's Tailscale node" : "Tailscale");
    } else if (f.Transport == "zidizud") {
      add("zidizud server");
    } else if (f.Transport == "cloudflare") {
      std::string host = trim(f.CFHostname);
      add(host.empty() ? "Cloudflare Access" : host);
    }
    std::string host = trim(f.Host), port = trim(f.Port);
    // The placeholder replaces only the host, and the port is still added: an empty host with port
    // 5432 reads "server:5432". With both empty it reads "server".
    std::string server = host.empty() ? "server" : host;
    if (!port.empty()) server += ":" + port;
    add(server);
  }
  if (!steps || steps->empty()) return stops;
  // Every stop is first marked Passed, and the failure is cut in below. Only a Failed step counts
  // as one, so skipped steps alone leave the stops as Passed.
  for (auto& s : stops) s.State = kit::RouteState::Passed;
  bool anyFailed = false;
  for (const auto& h : *steps) anyFailed = anyFailed || h.State == driver::HopState::Failed;
  if (!anyFailed) return stops;
  // Steps after the first concern the server itself, so their failure belongs to the last stop. At
  // least two stops exist here, so the subtraction cannot wrap.
  size_t at = stops.size() - 1;
  // More than two stops means that a tunnel lies between this computer and the server. On a direct
  // route a failed first step stays with the server.
  if ((*steps)[0].State == driver::HopState::Failed && stops.size() > 2) {
    // The tunnel: the hop it stopped at when known, else its first.
    at = 1;
    // Stop 0 is this computer, so hop n sits at stop n + 1, and the sum keeps the server's stop
    // out of reach. With four stops, hop 1 gives 3 < 4 and marks stop 2, while hop 2 gives 4 < 4
    // and falls back to stop 1. The sign test must stay: -1 would wrap, pass the comparison and
    // mark this computer.
    if (failedHop >= 0 && size_t(failedHop) + 2 < stops.size()) at = size_t(failedHop) + 1;
  }
  stops[at].State = kit::RouteState::Failed;
  // Stops beyond the failure were not reached, so the Passed mark set above is taken back.
  for (size_t i = at + 1; i < stops.size(); i++) stops[i].State = kit::RouteState::Pending;
  return stops;
}

// The order of the checks decides the verdict. A running test wins over steps already recorded;
// with no steps, an error means that the test could not start, and no error means there is nothing
// to say.
std::string testSummary(bool running, std::string_view progress, const std::vector<driver::Hop>& steps,
                        const std::optional<Error>& err, std::chrono::nanoseconds total, std::string_view name) {
  (void)progress;
  if (running) return "Testing " + std::string(name) + "…";
  if (steps.empty()) return err ? "Can't test" : "";
  if (!err) return "Every step passed · " + ms(total);
  // The first failed step gives its label. An error without a failed step falls through to the
  // plain "Failed" below.
  for (const auto& h : steps) {
    if (h.State == driver::HopState::Failed) return "Stopped at " + h.Label + " · " + ms(total);
  }
  return "Failed · " + ms(total);
}

// Turns the recorded steps into rows and, while the test runs, fills up with the steps still to
// come, so the table keeps its length as results arrive.
std::vector<kit::Hop> hops(const app::Form& f, const app::TestState& t) {
  std::vector<kit::Hop> rows;
  for (const auto& h : t.Hops) {
    kit::HopState s = kit::HopState::Pending;
    switch (h.State) {
      case driver::HopState::OK: s = kit::HopState::Passed; break;
      case driver::HopState::Failed: s = kit::HopState::Failed; break;
      case driver::HopState::Skipped: s = kit::HopState::Skipped; break;
    }
    rows.push_back({h.Label, h.Detail, std::chrono::duration_cast<std::chrono::nanoseconds>(h.Took), s});
  }
  if (!t.Running) return rows;
  // These labels pair with the recorded steps by position, not by name: after two recorded steps
  // the filling starts at index 2, the TLS row. Five or more recorded steps add nothing.
  std::vector<std::string> expected = {app::TransportTitle(f.Transport), "TCP open", "TLS (" + f.TLSMode + ")",
                                       "Auth", "Server version"};
  for (size_t i = t.Hops.size(); i < expected.size(); i++) {
    kit::Hop h{expected[i], "", {}, kit::HopState::Pending};
    // The progress text belongs to the first step, so it disappears as soon as that step is
    // recorded.
    if (i == 0) h.Detail = t.Progress;
    rows.push_back(std::move(h));
  }
  return rows;
}

std::string testLabel(const app::TestState& t) { return t.Hops.empty() ? "Test" : "Test again"; }

// Matches by prefix because a label can carry more than the step's name: "TLS (require)" is found
// with "TLS".
bool failedAt(const std::vector<driver::Hop>& steps, std::string_view prefix) {
  for (const auto& h : steps) {
    if (h.State == driver::HopState::Failed && std::string_view(h.Label).starts_with(prefix)) return true;
  }
  return false;
}

// The host is looked up from the far end of a tunnel, so the same word means another machine for
// each transport: "localhost" is the zidizud server with one and the tunnel's origin with another.
// The last example serves direct connections and unknown values.
std::string hostHint(std::string_view transport) {
  if (transport == "ssh") return "as the SSH server sees it: db.internal, 127.0.0.1 or a socket's path";
  if (transport == "zidizud") return "localhost on the zidizud server, or an IP it reaches as an exit node";
  if (transport == "tailscale") return "a 100.x address or a MagicDNS name: db or db.tail1234.ts.net";
  if (transport == "cloudflare") return "as the tunnel's origin sees it: localhost, db.internal";
  return "db.example.com";
}

// Direct, Tailscale and unknown transports give an empty text.
std::string viaHint(std::string_view transport) {
  if (transport == "ssh") return "Bexlune runs the tunnel itself, with no local port, and reconnects it when it drops.";
  if (transport == "zidizud") {
    return "Bexlune runs the tunnel itself, so it needs no `zidizud forward`, and reconnects it when it drops. "
           "Once connected, its connection line can open a local port for psql or another tool.";
  }
  if (transport == "cloudflare") {
    return "Each connection is a WebSocket to the Access application, with no local port and no cloudflared "
           "running.";
  }
  return "";
}

std::string sshAuthHint(std::string_view auth) {
  if (auth == "key") return "This key only. Its passphrase, if it has one, is kept in the keyring.";
  if (auth == "password") return "Sent to the SSH server only, never to a jump host.";
  return "";
}

// For SSH and Cloudflare the detail is what the user typed, trimmed, so it is empty until a host
// is entered.
std::string tunnelDetail(const app::Form& f) {
  if (f.Transport == "ssh") return trim(f.SSHHost);
  if (f.Transport == "direct") return "plain TCP from this machine";
  if (f.Transport == "zidizud") return "experimental";
  if (f.Transport == "tailscale") return f.TailscaleMode == "embedded" ? "Bexlune's own node" : "the Tailscale app";
  if (f.Transport == "cloudflare") return trim(f.CFHostname);
  return "";
}

// A typed name wins, but one made of spaces counts as none. Without a name, a form with an ID gets
// its default name, such as "shop on db", and one without an ID is headed as new.
std::string headerTitle(const app::Form& f) {
  std::string name = trim(f.Name);
  if (!name.empty()) return name;
  if (!f.ID.empty()) return f.DefaultName();
  return "New connection";
}

// Lists the transports in a fixed order and disables the ones that cannot be chosen instead of
// hiding them. An unsupported kind is disabled outright; an unavailable one stays enabled while it
// is the form's own choice.
std::vector<kit::Option<std::string>> viaOptions(const app::Picker& pk) {
  std::vector<kit::Option<std::string>> v;
  for (const char* kind : {"direct", "ssh", "tailscale", "zidizud", "cloudflare"}) {
    kit::Option<std::string> o{kind, app::TransportTitle(kind)};
    if (!app::SupportedTransport(kind)) {
      o.Disabled = true;
      o.Note = "Coming soon";
    } else if (!pk.Unavailable(kind).empty()) {
      // The form's own choice stays as it is, so that a profile saved with
      // it is not changed by being shown; the row's hint says why.
      o.Disabled = pk.Form.Transport != kind;
      o.Note = "Coming soon: this build has no relay client";
    }
    v.push_back(std::move(o));
  }
  return v;
}

// Follows viaOptions' rule for the embedded node: unavailable means disabled, unless the form
// already holds it. The code below reaches that entry as v[1], so the order of the two entries
// matters.
std::vector<kit::Option<std::string>> nodeOptions(const app::Picker& pk) {
  std::vector<kit::Option<std::string>> v = {{"system", "The Tailscale app on this machine"},
                                             {"embedded", "Bexlune's own node"}};
  if (!pk.Unavailable("embedded").empty()) {
    v[1].Disabled = pk.Form.TailscaleMode != "embedded";
    v[1].Note = "Coming soon: this build has no node of its own";
  }
  return v;
}

const std::vector<kit::Option<std::string>>& tlsOptions() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference. Value and label are the same raw mode name.
  static const std::vector<kit::Option<std::string>> opts = [] {
    std::vector<kit::Option<std::string>> v;
    for (const char* mode : {"disable", "prefer", "require", "verify-ca", "verify-full"}) v.push_back({mode, mode});
    return v;
  }();
  return opts;
}

}  // namespace bexlune::ui::picker
