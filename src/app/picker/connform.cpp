/*
 * Turns a saved connection profile into the text fields of a form and back. FormOf fills the
 * fields, and Form::Profile trims and parses them, drops what the chosen engine or transport does
 * not use, and validates the outcome. Secrets take a separate path: neither direction carries
 * them, and typedSecrets hands them out keyed by kind. The other functions derive text from the
 * fields, such as a default name, a URL or a route key, or fill fields from an engine choice or a
 * pasted command.
 */
#include "app/picker/connform.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "app/hub/connection.h"
#include "base/text.h"
#include "core/conn/url.h"
#include "core/transport/zidizud.h"

namespace bexlune::app {

namespace {

std::string trim(std::string_view s) { return std::string(TrimSpace(s)); }

// Port 0 shows as an empty field, and Profile() in turn sets no port for an empty field.
std::string portOf(int64_t port) { return port == 0 ? std::string() : std::to_string(port); }

// A decimal integer with an optional sign, as the port fields take it.
std::optional<int64_t> parseInt(std::string_view s) {
  // std::from_chars accepts a minus but no plus, so one leading plus is taken off first. Text left
  // over, as in "5432x", and overflow both give nullopt; the range of a port is not checked here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The last element of a path, trimmed; empty for an empty path.
std::string baseName(std::string_view path) {
  // A throwaway SQLite profile lets DatabaseLabel do the work, so the default name follows the
  // same rule as that label.
  conn::Profile p;
  p.Engine = conn::EngineSQLite;
  p.Database = std::string(path);
  return DatabaseLabel(p);
}

// Percent-escapes every byte outside the unreserved set and keep.
std::string escape(std::string_view s, std::string_view keep) {
  std::string out;
  for (char c : s) {
    // Going through unsigned char keeps bytes from 0x80 up from being formatted as negative
    // numbers: a UTF-8 "é" becomes "%C3%A9".
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                 std::string_view("-._~").find(c) != std::string_view::npos ||
                 keep.find(c) != std::string_view::npos;
    if (plain) out.push_back(c);
    else out += fmt::format("%{:02X}", u);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

Form FormOf(const conn::Profile& p) {
  Form f;
  f.ID = p.ID;
  f.Engine = p.Engine.String();
  f.Name = p.Name;
  f.Folder = p.Folder;
  f.Env = p.Env.String();
  f.Host = p.Host;
  f.Port = portOf(p.Port);
  f.User = p.User;
  f.Database = p.Database;
  f.TLSMode = p.TLS.Mode.String();
  f.CAFile = p.TLS.CAFile;
  f.CertFile = p.TLS.CertFile;
  f.KeyFile = p.TLS.KeyFile;
  const auto& t = p.Transport;
  f.Transport = t.Kind.String();
  f.SSHHost = t.SSH.Host;
  f.SSHPort = portOf(t.SSH.Port);
  f.SSHUser = t.SSH.User;
  // An empty auth or mode gets a visible choice here and below. Profile() undoes this: "auto"
  // becomes empty again, while "system" and "browser" leave their profile fields unset.
  f.SSHAuth = t.SSH.Auth.Empty() ? "auto" : t.SSH.Auth.String();
  f.SSHKeyFile = t.SSH.KeyFile;
  f.SSHJumps = t.SSH.Jumps;
  f.TailscaleMode = t.Tailscale.Mode.Empty() ? "system" : t.Tailscale.Mode.String();
  f.ZidizudDERPMapURL = t.Zidizud.DERPMapURL;
  f.CFHostname = t.Cloudflare.Hostname;
  f.CFAuth = t.Cloudflare.Auth.Empty() ? "browser" : t.Cloudflare.Auth.String();
  f.CFClientID = t.Cloudflare.ClientID;
  f.ReadOnly = p.ReadOnly;
  f.SafeMode = p.SafeMode;
  f.PlaceholdersOnly = p.PlaceholdersOnly;
  return f;
}

Result<conn::Profile> Form::Profile() const {
  conn::Profile p;
  p.ID = ID;
  p.Name = name();
  p.Folder = trim(Folder);
  p.Env = Env;
  p.Engine = Engine;
  p.Host = trim(Host);
  p.User = trim(User);
  p.Database = trim(Database);
  p.TLS.Mode = TLSMode;
  p.TLS.CAFile = trim(CAFile);
  p.TLS.CertFile = trim(CertFile);
  p.TLS.KeyFile = trim(KeyFile);
  p.Transport.Kind = Transport;
  p.ReadOnly = ReadOnly;
  p.SafeMode = SafeMode;
  p.PlaceholdersOnly = PlaceholdersOnly;

  std::string port = trim(Port);
  if (!port.empty()) {
    auto n = parseInt(port);
    if (!n) return Fail(Errorf("port {} is not a number", Quote(port)));
    p.Port = *n;
  }
  // Only the profile loses the paths; the form keeps them, so switching TLS back on brings them
  // back.
  if (p.TLS.Mode == conn::TLSDisable) p.TLS.CAFile = p.TLS.CertFile = p.TLS.KeyFile = "";
  // A SQLite profile keeps no server, TLS or tunnel settings, so values left in the form from
  // another engine do not reach it. The direct transport also makes it skip the branches below.
  if (p.Engine == conn::EngineSQLite) {
    p.Host.clear();
    p.Port = 0;
    p.User.clear();
    p.TLS = {};
    p.Transport = {};
    p.Transport.Kind = conn::TransportDirect;
  }
  // Only the chosen transport's fields are copied; what was typed for another one stays in the
  // form alone.
  auto& t = p.Transport;
  if (t.Kind == conn::TransportSSH) {
    t.SSH.Host = trim(SSHHost);
    t.SSH.User = trim(SSHUser);
    t.SSH.Jumps = trim(SSHJumps);
    t.SSH.Auth = SSHAuth == "auto" ? std::string() : SSHAuth;
    if (t.SSH.Auth == conn::SSHAuthKey) t.SSH.KeyFile = trim(SSHKeyFile);
    std::string sshPort = trim(SSHPort);
    if (!sshPort.empty()) {
      auto n = parseInt(sshPort);
      if (!n) return Fail(Errorf("SSH port {} is not a number", Quote(sshPort)));
      t.SSH.Port = *n;
    }
  } else if (t.Kind == conn::TransportZidizud) {
    t.Zidizud.DERPMapURL = trim(ZidizudDERPMapURL);
  } else if (t.Kind == conn::TransportTailscale) {
    if (TailscaleMode == "embedded") t.Tailscale.Mode = conn::TailscaleEmbeddedMode;
  } else if (t.Kind == conn::TransportCloudflare) {
    t.Cloudflare.Hostname = cloudflareHost(CFHostname);
    if (CFAuth == "service") {
      t.Cloudflare.Auth = conn::CloudflareService;
      t.Cloudflare.ClientID = trim(CFClientID);
    }
  }
  // Validation comes last, so it judges the profile after the unused fields were dropped.
  if (auto v = p.ValidateSaved(); !v) return Fail(v.error());
  return p;
}

void Form::SetEngine(std::string_view engine) {
  if (engine == Engine) return;
  std::string port = trim(Port);
  // The port follows the engine only if it is empty or still the old engine's default: from
  // postgres to mysql 5432 becomes 3306, but 6543 stays. This must run before Engine is
  // overwritten, as the old default is looked up from it.
  if (port.empty() || port == portText(Engine)) Port = portText(engine);
  Engine = std::string(engine);
}

// Replaces a command pasted into the address field with the address it holds, and returns a note
// for the user. Text that is not such a command gives "" and changes nothing.
std::string Form::ReadZidizudCommand() {
  auto cmd = transport::ParseZidizudCommand(ZidizudAddr);
  if (!cmd.OK) return "";
  ZidizudAddr = cmd.Addr;
  // Without a port in the command only the address is taken; Host and Port keep their values.
  if (cmd.Port == 0)
    return "Read the address from your zidizud command. It names no port: set Port to the one the server serves.";
  Host = cmd.Host;
  Port = std::to_string(cmd.Port);
  std::string note = "Read from your zidizud command: server " + Host + ", port " + Port + ".";
  if (cmd.LocalPort != 0)
    note += " Its local port " + std::to_string(cmd.LocalPort) + " is not needed: Bexlune dials through the tunnel itself.";
  // More counts the mappings after the first, so a More of 2 is reported as 3 mappings.
  if (cmd.More > 0)
    note += " Only the first of its " + std::to_string(cmd.More + 1) +
            " port mappings is used: a connection is one database.";
  return note;
}

// Database "shop" and host "db1" give "shop on db1". Without a host the result is empty, even when
// a database is set.
std::string Form::DefaultName() const {
  if (Engine == "sqlite") return baseName(Database);
  std::string db = trim(Database), host = trim(Host);
  if (!db.empty() && !host.empty()) return db + " on " + host;
  return host;
}

std::string Form::name() const {
  std::string n = trim(Name);
  return n.empty() ? DefaultName() : n;
}

// Gives "" while the host, or the path for SQLite, is blank. The password is never part of the
// text.
std::string Form::URL() const {
  std::string db = trim(Database);
  if (Engine == "sqlite") return db.empty() ? "" : "sqlite://" + db;
  std::string host = trim(Host);
  if (host.empty()) return "";
  std::string port = trim(Port), user = trim(User);
  std::string out = Engine + "://";
  // "@", ":" and "/" are not in the kept set, so a user "a@b" is written "a%40b" and cannot be
  // mistaken for the start of the host.
  if (!user.empty()) out += escape(user, "!$&'()*+,;=") + "@";
  if (!port.empty()) {
    // Typed brackets come off first so that they are neither escaped nor doubled. Both "::1" and
    // "[::1]" with port 5432 end as "[::1]:5432", where the brackets set the address apart from
    // the port.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string h = escape(host, "!$&'()*+,;=:");
    if (host.find(':') != std::string::npos) h = "[" + h + "]";
    out += h + ":" + escape(port, "");
  } else {
    out += escape(host, "!$&'()*+,;=:[]");
  }
  // "?" and "#" are escaped, as they would otherwise end the path: "a?b" becomes "a%3Fb".
  if (!db.empty()) out += "/" + escape(db, "!$&'()*+,;=:@/");
  return out;
}

TypedSecrets Form::typedSecrets() const {
  TypedSecrets out;
  if (Engine == "sqlite") return out;
  // Empty values are left out, so a missing kind means nothing was typed. Passwords go in
  // untrimmed because spaces may belong to them; the address is trimmed.
  auto put = [&](const char* kind, std::string v) {
    if (!v.empty()) out.emplace(kind, Secret(std::move(v)));
  };
  put("password", Password);
  put("ssh-password", SSHPassword);
  put("ssh-passphrase", SSHPassphrase);
  put("zidizud-addr", trim(ZidizudAddr));
  put("cf-service-secret", CFServiceSecret);
  return out;
}

// Empties the same fields that operator<< redacts; a new secret field belongs in both places.
void Form::clearSecrets() {
  Password.clear();
  SSHPassword.clear();
  SSHPassphrase.clear();
  ZidizudAddr.clear();
  CFServiceSecret.clear();
  TailscaleAuthKey.clear();
}

// ---------------------------------------------------------------------------

std::pair<conn::Profile, bool> URLPreview(std::string_view text) {
  std::string t = trim(text);
  // Text without a scheme is not parsed at all, and a parse error gives the same empty profile and
  // false, with no message.
  if (t.find("://") == std::string::npos) return {conn::Profile{}, false};
  auto parsed = conn::ParseURL(t);
  if (!parsed) return {conn::Profile{}, false};
  return {parsed->Profile, true};
}

std::string DatabaseHint(std::string_view engine) {
  if (engine == "sqlite") return "/path/to/database.db";
  if (engine == "mysql" || engine == "mariadb") return "none: pick one in the sidebar";
  return "same as the user";
}

// SetEngine compares the port field with this text to tell a default from a port the user chose.
// Engines not named here get 5432.
std::string portText(std::string_view engine) {
  if (engine == "mysql" || engine == "mariadb") return "3306";
  if (engine == "sqlite") return "";
  return "5432";
}

std::string sshRouteKey(const Form& f) {
  if (f.Transport != "ssh") return "";
  std::string host = trim(f.SSHHost);
  if (host.empty()) return "";
  std::string key = host;
  // The NUL before each part keeps the borders apart: user "ab" with port "c" and user "a" with
  // port "bc" get different keys. The auth method and key file are not in the key, so forms that
  // differ only there share one.
  for (const std::string* part : {&f.SSHUser, &f.SSHPort, &f.SSHJumps}) {
    key.push_back('\0');
    key += trim(*part);
  }
  return key;
}

std::string cloudflareHost(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // The scheme must go before the cut below, which would otherwise stop at its slashes and leave
  // "https:". After both steps "db.example/app?x=1" is "db.example".
  for (std::string_view prefix : {"https://", "http://", "wss://"})
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  size_t cut = s.find_first_of("/?#");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  return std::string(s);
}

bool SupportedEngine(std::string_view engine) {
  return engine == "postgres" || engine == "mysql" || engine == "mariadb" || engine == "sqlite";
}

bool SupportedTransport(std::string_view kind) {
  return kind == "direct" || kind == "ssh" || kind == "tailscale" || kind == "zidizud" || kind == "cloudflare";
}

std::ostream& operator<<(std::ostream& os, const Form& f) {
  // Shows whether a secret was typed without showing its text.
  auto typed = [](const std::string& s) { return s.empty() ? "" : "[redacted]"; };
  os << "Form{ID:" << f.ID << " Engine:" << f.Engine << " Name:" << Quote(f.Name) << " Folder:" << Quote(f.Folder)
     << " Env:" << f.Env << " Host:" << f.Host << " Port:" << f.Port << " User:" << f.User
     << " Database:" << f.Database << " TLSMode:" << f.TLSMode << " CAFile:" << f.CAFile
     << " CertFile:" << f.CertFile << " KeyFile:" << f.KeyFile << " Transport:" << f.Transport
     << " SSHHost:" << f.SSHHost << " SSHPort:" << f.SSHPort << " SSHUser:" << f.SSHUser << " SSHAuth:" << f.SSHAuth
     << " SSHKeyFile:" << f.SSHKeyFile << " SSHJumps:" << f.SSHJumps << " TailscaleMode:" << f.TailscaleMode
     << " ZidizudDERPMapURL:" << f.ZidizudDERPMapURL << " CFHostname:" << f.CFHostname << " CFAuth:" << f.CFAuth
     << " CFClientID:" << f.CFClientID << " ReadOnly:" << f.ReadOnly << " SafeMode:" << f.SafeMode
     << " PlaceholdersOnly:" << f.PlaceholdersOnly << " Password:" << typed(f.Password)
     << " SSHPassword:" << typed(f.SSHPassword) << " SSHPassphrase:" << typed(f.SSHPassphrase)
     << " ZidizudAddr:" << typed(f.ZidizudAddr) << " CFServiceSecret:" << typed(f.CFServiceSecret)
     << " TailscaleAuthKey:" << typed(f.TailscaleAuthKey) << "}";
  return os;
}

}  // namespace bexlune::app
