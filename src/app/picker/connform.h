#pragma once
// The connection form: one profile as the picker edits it, a flat record of
// texts and flags, with the conversions to and from a Profile and the small
// pure helpers the picker's window and model call on it. Nothing here
// touches a store, the credential store or the network.

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/ostream.h>

#include "base/error.h"
#include "base/secret.h"
#include "core/conn/profile.h"

namespace bexlune::app {

// Secret kind ("password", "ssh-password", ...) -> value typed into a form.
using TypedSecrets = std::map<std::string, Secret, std::less<>>;

struct Form {
  std::string ID;
  std::string Engine = "postgres";
  std::string Name;
  std::string Folder;
  std::string Env = "local";
  std::string Host;
  std::string Port = "5432";
  std::string User;
  std::string Database;  // for SQLite the database file's path
  std::string TLSMode = "prefer";
  std::string CAFile, CertFile, KeyFile;
  std::string Transport = "direct";
  std::string SSHHost, SSHPort, SSHUser;
  std::string SSHAuth = "auto";
  std::string SSHKeyFile;
  std::string SSHJumps;
  std::string TailscaleMode = "system";
  std::string ZidizudDERPMapURL;
  std::string CFHostname;
  std::string CFAuth = "browser";
  std::string CFClientID;
  bool ReadOnly = false;
  bool SafeMode = false;
  bool PlaceholdersOnly = false;
  // Typed secrets: never filled from a stored profile and never part of
  // the Profile a form gives.
  std::string Password;
  std::string SSHPassword;
  std::string SSHPassphrase;
  std::string ZidizudAddr;  // a relay address, or a whole zidizud command
  std::string CFServiceSecret;
  std::string TailscaleAuthKey;

  bool operator==(const Form&) const = default;

  // The profile the form describes, or the first problem found.
  Result<conn::Profile> Profile() const;
  // Changes the engine; a port the user did not type follows it.
  void SetEngine(std::string_view engine);
  // Reads a zidizud command pasted into ZidizudAddr; the note to show, or
  // empty text when the text is no zidizud command (the form is then
  // unchanged).
  std::string ReadZidizudCommand();
  // The name a blank name stands for.
  std::string DefaultName() const;
  // The name a save uses: the trimmed name, else DefaultName.
  std::string name() const;
  // The connection URL without the password, or empty text.
  std::string URL() const;
  // The non-empty typed secrets by kind (none for SQLite); the Tailscale
  // auth key is handled apart.
  TypedSecrets typedSecrets() const;
  // Empties the six typed-secret fields.
  void clearSecrets();
};

// A form with the defaults.
inline Form NewForm() { return Form{}; }
// The form of a saved profile (no secrets).
Form FormOf(const conn::Profile& p);

// The profile a typed text gives when it is a connection URL.
std::pair<conn::Profile, bool> URLPreview(std::string_view text);
// The placeholder of the database field.
std::string DatabaseHint(std::string_view engine);
// The default port text of an engine: "3306", "" for SQLite, else "5432".
std::string portText(std::string_view engine);
// Identifies the form's SSH route: host, user, port and jumps joined by
// NUL; empty unless the transport is SSH with a host.
std::string sshRouteKey(const Form& f);
// The Cloudflare Access host name in a typed text (a URL is accepted).
std::string cloudflareHost(std::string_view text);

inline bool IsFile(std::string_view engine) { return engine == "sqlite"; }
bool SupportedEngine(std::string_view engine);
bool SupportedTransport(std::string_view kind);

// The form's print form: every field but the typed secrets, which show
// only whether one was typed.
std::ostream& operator<<(std::ostream& os, const Form& f);

}  // namespace bexlune::app

template <>
struct fmt::formatter<bexlune::app::Form> : fmt::ostream_formatter {};
