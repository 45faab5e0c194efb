/*
 * Checks connection profiles, names their secrets, parses SSH jump lists, makes identifiers and
 * turns profiles into JSON and back. Decoding checks only the types of values, so a decoded
 * profile can still be unusable until Validate has passed it. Validate stops at the first problem
 * and hands over to the settings of the chosen transport, where the SSH settings run each jump
 * through SplitJumps and ParseJump. Secrets stay out of the JSON and are found through keys built
 * from the profile's ID.
 */
#include "core/conn/profile.h"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "core/conn/hostport.h"

namespace bexlune::conn {

namespace {

bool hasAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

bool oneOf(const std::string& v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

// The ID and kind go in as they are, without escaping. Secrets already stored under one format are
// not found under another, so the layout must stay stable.
std::string SecretKey(std::string_view id, std::string_view kind) { return fmt::format("profile/{}/{}", id, kind); }

// Follows SecretKinds, so a kind added there is covered here, while the single-key accessors of
// Profile spell out their own kind.
std::vector<std::string> Profile::SecretKeys() const {
  std::vector<std::string> keys;
  keys.reserve(SecretKinds.size());
  for (const auto& kind : SecretKinds) keys.push_back(SecretKey(ID, kind));
  return keys;
}

// An empty or unknown engine also gets 5432. The 0 for SQLite is the value ProfileToJSON leaves
// out.
int64_t DefaultPort(const Engine& engine) {
  if (engine == EngineMySQL || engine == EngineMariaDB) return 3306;
  if (engine == EngineSQLite) return 0;
  return 5432;
}

bool IsSocket(std::string_view host) { return !host.empty() && host.front() == '/'; }

// The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they would
// be negative and count as control characters.
bool HostHasPattern(std::string_view host) {
  for (unsigned char c : host)
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '*' || c == '?' || c == '!' || c == ',' || c == '|') return true;
  return false;
}

// A socket path is returned without the port. Otherwise host "::1" with port 5432 gives
// "[::1]:5432".
std::string Profile::Addr() const {
  if (IsSocket(Host)) return Host;
  return JoinHostPort(Host, std::to_string(Port));
}

// A name of blanks alone counts as missing. Validate by itself accepts an empty name, so a
// connection that is not being saved can go without one.
bexlune::Status Profile::ValidateSaved() const {
  if (TrimSpace(Name).empty()) return Fail("name is required");
  return Validate();
}

bexlune::Status Profile::Validate() const {
  if (Name.size() > MaxNameBytes)
    return Fail(fmt::format("name is {} bytes long; a name may have at most {} bytes", Name.size(), MaxNameBytes));
  const std::string& engine = Engine.String();
  if (engine.empty()) return Fail("engine is required");
  // SQLite needs only a file, so this branch returns before the host, port, user, TLS and
  // transport checks; leftovers in those fields do no harm.
  if (Engine == EngineSQLite) {
    std::string_view db = TrimSpace(Database);
    if (db.empty()) return Fail("sqlite needs a database file");
    // The prefix test also catches forms with parameters, such as "file::memory:?cache=shared".
    if (db == ":memory:" || db.starts_with("file::memory:")) return Fail(ErrInMemory);
    return Ok();
  }
  if (!oneOf(engine, {"postgres", "mysql", "mariadb"})) return Fail(fmt::format("unknown engine {}", Quote(engine)));
  if (Host.empty()) return Fail("host is required");
  // This holds for socket hosts too: a path in Host with Port 0 is refused here, although Addr
  // leaves the port out.
  if (Port < 1 || Port > 65535) return Fail(fmt::format("port {} is out of range", Port));
  if (User.empty()) return Fail("user is required");
  const std::string& mode = TLS.Mode.String();
  if (mode.empty()) return Fail("TLS mode is required");
  if (!oneOf(mode, {"disable", "prefer", "require", "verify-ca", "verify-full"}))
    return Fail(fmt::format("unknown TLS mode {}", Quote(mode)));
  // The two sides differ when exactly one of the files is named; both or neither passes.
  if (TLS.CertFile.empty() != TLS.KeyFile.empty())
    return Fail("a client certificate needs both the certificate and the key file");
  const std::string& kind = Transport.Kind.String();
  if (kind.empty()) return Fail("transport is required");
  if (!oneOf(kind, {"direct", "ssh", "tailscale", "zidizud", "cloudflare"}))
    return Fail(fmt::format("unknown transport {}", Quote(kind)));
  // SSH returns before the socket check below, so a socket path stays allowed with it, as it does
  // with a direct connection.
  if (kind == "ssh") return Transport.SSH.Validate();
  if (IsSocket(Host))
    if (kind == "tailscale" || kind == "zidizud" || kind == "cloudflare")
      return Fail(fmt::format("a Unix socket can't be reached through {}: use the database's TCP port", kind));
  if (kind == "tailscale") {
    // An empty mode is accepted here, unlike the empty TLS mode and transport kind above.
    if (!oneOf(Transport.Tailscale.Mode.String(), {"", "system", "embedded"}))
      return Fail(fmt::format("unknown Tailscale mode {}", Quote(Transport.Tailscale.Mode.String())));
  } else if (kind == "cloudflare") {
    return Transport.Cloudflare.Validate();
  } else if (kind == "zidizud") {
    return Transport.Zidizud.Validate();
  }
  return Ok();
}

// Blanks are trimmed only to find an empty host. The later checks see the raw text, so " db" is
// refused rather than quietly trimmed.
bexlune::Status SSHSettings::Validate() const {
  if (TrimSpace(Host).empty()) return Fail("SSH host is required");
  // This runs before the pattern check so that "bob@db" gets the hint about the user field; "@" is
  // not among the characters HostHasPattern looks for.
  if (hasAny(Host, " \t@"))
    return Fail(fmt::format("SSH host {} is not a host name or alias (put the user in SSH user)", Quote(Host)));
  if (HostHasPattern(Host))
    return Fail(fmt::format("SSH host {} is not a host name or address: patterns, lists and control characters are "
                            "not allowed",
                            Quote(Host)));
  // Unlike the database port, 0 is valid here and stands for the SSH default.
  if (Port < 0 || Port > 65535) return Fail(fmt::format("SSH port {} is out of range", Port));
  const std::string& auth = Auth.String();
  // Only "key" makes the key file mandatory. With an empty method, "auto" or "password", a KeyFile
  // may be set or not and is not looked at.
  if (auth == "key") {
    if (TrimSpace(KeyFile).empty()) return Fail("SSH key file is required for key authentication");
  } else if (!oneOf(auth, {"", "auto", "password"})) {
    return Fail(fmt::format("unknown SSH authentication {}", Quote(auth)));
  }
  // A list of blanks, empty entries or "none" yields nothing to parse and passes. Otherwise the
  // first bad entry gives the error.
  for (const auto& j : SplitJumps(Jumps))
    if (auto r = ParseJump(j); !r) return Fail(r.error());
  return Ok();
}

// The checks work on a trimmed view of the hostname, so outer blanks pass but remain in the stored
// field; code that uses Hostname must allow for them.
bexlune::Status CloudflareSettings::Validate() const {
  std::string_view host = TrimSpace(Hostname);
  if (host.empty()) return Fail("the Cloudflare Access hostname is required");
  if (hasAny(host, " \t/@?#") || host.find("://") != std::string_view::npos)
    return Fail(fmt::format("Cloudflare Access hostname {} is not a host name (for example db.example.com)",
                            Quote(host)));
  const std::string& auth = Auth.String();
  if (auth.empty() || auth == "browser") return Ok();
  if (auth == "service") {
    // The token's secret is a field of Profile, not of these settings, so only the client ID can
    // be checked here.
    if (TrimSpace(ClientID).empty()) return Fail("a Cloudflare service token needs its client ID");
    return Ok();
  }
  return Fail(fmt::format("unknown Cloudflare sign-in {}", Quote(auth)));
}

bexlune::Status ZidizudSettings::Validate() const {
  std::string_view url = TrimSpace(DERPMapURL);
  if (url.empty() || url.starts_with("https://") || url.starts_with("http://")) return Ok();
  return Fail(fmt::format("DERP map URL {} is not an http(s) URL", Quote(url)));
}

std::vector<std::string> SplitJumps(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // "<=" lets the loop visit the empty piece after a trailing comma, which is then dropped. The
  // last piece sets start to size + 1, which ends the loop. "a,,b , none" gives "a" and "b".
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = TrimSpace(list.substr(start, comma - start));
    if (!piece.empty() && !EqualFoldASCII(piece, "none")) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

Result<Jump> ParseJump(std::string_view text) {
  std::string_view s = text;
  if (s.starts_with("ssh://")) s.remove_prefix(6);
  Jump j;
  std::string_view addr = s;
  // The last "@" divides user from host, so "a@b@host" gives user "a@b".
  if (size_t at = s.rfind('@'); at != std::string_view::npos) {
    j.User = std::string(s.substr(0, at));
    addr = s.substr(at + 1);
  }
  auto badPort = [&] { return Fail(fmt::format("jump host {} has a bad port", Quote(text))); };
  std::string host;
  // A failed split is not yet an error, since the port is optional: "db", "::1" and "[::1]" all
  // fail it and are sorted out in the else branch.
  if (auto hp = SplitHostPort(addr)) {
    host = hp->first;
    const std::string& port = hp->second;
    int64_t n = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // The whole text must be used up: for "22x" from_chars reads 22 but stops at the "x". An empty
    // port, as in "db:", is refused too.
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || n < 1 || n > 65535) return badPort();
    j.Port = n;
  } else {
    // One colon in an address that would not split, as in "[db:22", is reported as a bad port.
    // With none or several the text is taken as a bare host, and the IsIP test below refuses
    // "a:b:c" but keeps "::1".
    if (std::count(addr.begin(), addr.end(), ':') == 1) return badPort();
    host = std::string(addr);
  }
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  // SplitHostPort leaves the content of the host unchecked, so this is the gate for both branches.
  // A host may hold a colon only as an IP literal.
  if (host.empty() || hasAny(host, " \t/") || HostHasPattern(host) ||
      (host.find(':') != std::string::npos && !IsIP(host)))
    return Fail(fmt::format("jump host {} is not [user@]host[:port]", Quote(text)));
  j.Host = std::move(host);
  return j;
}

std::string NewID() {
  unsigned char b[8];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from got until all 8 bytes are filled.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source does not fail once initialised; treat
      // its absence as fatal rather than hand out a guessable identifier.
      std::perror("getrandom");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  out.reserve(16);
  // The zero padding keeps the length at 16: byte 0x0a becomes "0a", not "a".
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

// ---------------------------------------------------------------- JSON

namespace {

using ojson = nlohmann::ordered_json;

void putString(ojson& j, const char* key, const std::string& v, bool omitEmpty) {
  if (omitEmpty && v.empty()) return;
  j[key] = v;
}

// Names the JSON type for error messages. The three number types share one name, so a fraction
// given for an integer key reads as "number".
std::string typeName(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::string: return "string";
    case ojson::value_t::boolean: return "bool";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned:
    case ojson::value_t::number_float: return "number";
    case ojson::value_t::object: return "object";
    case ojson::value_t::array: return "array";
    default: return "null";
  }
}

// A text under "port" gives "json: cannot unmarshal string into field Profile.port of type int64".
Error wrongType(const ojson& v, std::string_view field, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", typeName(v), field, want);
}

// Readers of one optional key; null and a missing key leave the value.
Status readString(const ojson& obj, const char* key, std::string_view field, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(wrongType(*it, field, "string"));
  out = it->get<std::string>();
  return Ok();
}

template <typename Tag>
Status readEnum(const ojson& obj, const char* key, std::string_view field, TextEnum<Tag>& out) {
  // Starting from the current value keeps it when the key is missing or null. Unknown text is
  // stored as it is, for Validate to name later.
  std::string s = out.String();
  if (auto r = readString(obj, key, field, s); !r) return r;
  out = TextEnum<Tag>(std::move(s));
  return Ok();
}

Status readInt(const ojson& obj, const char* key, std::string_view field, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (it->is_number_integer()) {
    out = it->get<int64_t>();
    return Ok();
  }
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return Fail(wrongType(*it, field, "int64"));
    out = static_cast<int64_t>(u);
    return Ok();
  }
  // A number with a fraction part ends here as well: 5432.0 is refused, not rounded.
  return Fail(wrongType(*it, field, "int64"));
}

Status readBool(const ojson& obj, const char* key, std::string_view field, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Fail(wrongType(*it, field, "bool"));
  out = it->get<bool>();
  return Ok();
}

// The object under key, or null when missing or null.
Result<const ojson*> readObject(const ojson& obj, const char* key, std::string_view field) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return static_cast<const ojson*>(nullptr);
  if (!it->is_object()) return Fail(wrongType(*it, field, "object"));
  // The pointer leads into obj, so it is valid only as long as the JSON value lives and stays
  // unchanged.
  return &*it;
}

// Leaves the enclosing function with the error of expr. The do/while makes it a single statement,
// so it also works after an if without braces, as ProfileFromJSON uses it.
#define BEXLUNE_TRY(expr)          \
  do {                             \
    if (auto r_ = (expr); !r_)     \
      return Fail(r_.error());     \
  } while (0)

}  // namespace

// The id, name, env, engine, TLS mode and transport kind are written even when empty. What is left
// out equals the default of its field, so ProfileFromJSON restores it by not finding the key.
nlohmann::ordered_json ProfileToJSON(const Profile& p) {
  ojson j = ojson::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  putString(j, "folder", p.Folder, true);
  j["env"] = p.Env.String();
  j["engine"] = p.Engine.String();
  putString(j, "host", p.Host, true);
  if (p.Port != 0) j["port"] = p.Port;
  putString(j, "user", p.User, true);
  putString(j, "database", p.Database, true);

  ojson tls = ojson::object();
  tls["mode"] = p.TLS.Mode.String();
  putString(tls, "caFile", p.TLS.CAFile, true);
  putString(tls, "certFile", p.TLS.CertFile, true);
  putString(tls, "keyFile", p.TLS.KeyFile, true);
  j["tls"] = std::move(tls);

  const TransportSettings& t = p.Transport;
  ojson tr = ojson::object();
  tr["kind"] = t.Kind.String();
  // Each sub-record is written when it holds something, whatever the kind, so switching the
  // transport does not lose the settings of the others.
  if (!t.SSH.IsZero()) {
    ojson s = ojson::object();
    putString(s, "host", t.SSH.Host, true);
    if (t.SSH.Port != 0) s["port"] = t.SSH.Port;
    putString(s, "user", t.SSH.User, true);
    putString(s, "auth", t.SSH.Auth.String(), true);
    putString(s, "keyFile", t.SSH.KeyFile, true);
    putString(s, "jumps", t.SSH.Jumps, true);
    tr["ssh"] = std::move(s);
  }
  if (!t.Tailscale.IsZero()) tr["tailscale"] = ojson{{"mode", t.Tailscale.Mode.String()}};
  if (!t.Zidizud.IsZero()) tr["zidizud"] = ojson{{"derpMapURL", t.Zidizud.DERPMapURL}};
  if (!t.Cloudflare.IsZero()) {
    ojson c = ojson::object();
    putString(c, "hostname", t.Cloudflare.Hostname, true);
    putString(c, "auth", t.Cloudflare.Auth.String(), true);
    putString(c, "clientID", t.Cloudflare.ClientID, true);
    tr["cloudflare"] = std::move(c);
  }
  j["transport"] = std::move(tr);
  if (p.ReadOnly) j["readOnly"] = true;
  if (p.SafeMode) j["safeMode"] = true;
  if (p.PlaceholdersOnly) j["placeholdersOnly"] = true;
  return j;
}

// Missing keys keep the defaults and unknown keys are ignored. The first value of the wrong type
// ends the decoding, and the half-filled profile is dropped. The secrets come back empty, so the
// caller has to fill them in.
Result<Profile> ProfileFromJSON(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Fail(wrongType(j, "Profile", "object"));
  Profile p;
  BEXLUNE_TRY(readString(j, "id", "Profile.id", p.ID));
  BEXLUNE_TRY(readString(j, "name", "Profile.name", p.Name));
  BEXLUNE_TRY(readString(j, "folder", "Profile.folder", p.Folder));
  BEXLUNE_TRY(readEnum(j, "env", "Profile.env", p.Env));
  BEXLUNE_TRY(readEnum(j, "engine", "Profile.engine", p.Engine));
  BEXLUNE_TRY(readString(j, "host", "Profile.host", p.Host));
  BEXLUNE_TRY(readInt(j, "port", "Profile.port", p.Port));
  BEXLUNE_TRY(readString(j, "user", "Profile.user", p.User));
  BEXLUNE_TRY(readString(j, "database", "Profile.database", p.Database));
  auto tls = readObject(j, "tls", "Profile.tls");
  if (!tls) return Fail(tls.error());
  // Two levels are unwrapped: tls is the Result, *tls the pointer, which is null for a missing
  // key, and **tls the object.
  if (*tls) {
    BEXLUNE_TRY(readEnum(**tls, "mode", "Profile.tls.mode", p.TLS.Mode));
    BEXLUNE_TRY(readString(**tls, "caFile", "Profile.tls.caFile", p.TLS.CAFile));
    BEXLUNE_TRY(readString(**tls, "certFile", "Profile.tls.certFile", p.TLS.CertFile));
    BEXLUNE_TRY(readString(**tls, "keyFile", "Profile.tls.keyFile", p.TLS.KeyFile));
  }
  auto tr = readObject(j, "transport", "Profile.transport");
  if (!tr) return Fail(tr.error());
  if (*tr) {
    const ojson& t = **tr;
    BEXLUNE_TRY(readEnum(t, "kind", "Profile.transport.kind", p.Transport.Kind));
    auto ssh = readObject(t, "ssh", "Profile.transport.ssh");
    if (!ssh) return Fail(ssh.error());
    if (*ssh) {
      // Read without regard to the kind, matching the way ProfileToJSON writes it.
      SSHSettings& s = p.Transport.SSH;
      BEXLUNE_TRY(readString(**ssh, "host", "Profile.transport.ssh.host", s.Host));
      BEXLUNE_TRY(readInt(**ssh, "port", "Profile.transport.ssh.port", s.Port));
      BEXLUNE_TRY(readString(**ssh, "user", "Profile.transport.ssh.user", s.User));
      BEXLUNE_TRY(readEnum(**ssh, "auth", "Profile.transport.ssh.auth", s.Auth));
      BEXLUNE_TRY(readString(**ssh, "keyFile", "Profile.transport.ssh.keyFile", s.KeyFile));
      BEXLUNE_TRY(readString(**ssh, "jumps", "Profile.transport.ssh.jumps", s.Jumps));
    }
    auto ts = readObject(t, "tailscale", "Profile.transport.tailscale");
    if (!ts) return Fail(ts.error());
    if (*ts) BEXLUNE_TRY(readEnum(**ts, "mode", "Profile.transport.tailscale.mode", p.Transport.Tailscale.Mode));
    auto zd = readObject(t, "zidizud", "Profile.transport.zidizud");
    if (!zd) return Fail(zd.error());
    if (*zd)
      BEXLUNE_TRY(readString(**zd, "derpMapURL", "Profile.transport.zidizud.derpMapURL", p.Transport.Zidizud.DERPMapURL));
    auto cf = readObject(t, "cloudflare", "Profile.transport.cloudflare");
    if (!cf) return Fail(cf.error());
    if (*cf) {
      CloudflareSettings& c = p.Transport.Cloudflare;
      BEXLUNE_TRY(readString(**cf, "hostname", "Profile.transport.cloudflare.hostname", c.Hostname));
      BEXLUNE_TRY(readEnum(**cf, "auth", "Profile.transport.cloudflare.auth", c.Auth));
      BEXLUNE_TRY(readString(**cf, "clientID", "Profile.transport.cloudflare.clientID", c.ClientID));
    }
  }
  BEXLUNE_TRY(readBool(j, "readOnly", "Profile.readOnly", p.ReadOnly));
  BEXLUNE_TRY(readBool(j, "safeMode", "Profile.safeMode", p.SafeMode));
  BEXLUNE_TRY(readBool(j, "placeholdersOnly", "Profile.placeholdersOnly", p.PlaceholdersOnly));
  return p;
}

std::string MarshalProfile(const Profile& p, int indent) {
  // With its default handler dump throws on invalid UTF-8. The replace handler writes U+FFFD
  // instead, so such text does not read back as the same bytes.
  return ProfileToJSON(p).dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Masking is left to the output operator of Secret. A new secret field must have that type, since
// a plain string would be printed in full.
std::ostream& operator<<(std::ostream& os, const Profile& p) {
  return os << "conn.Profile" << MarshalProfile(p) << " password=" << p.Password
            << " sshPassword=" << p.SSHPassword << " sshPassphrase=" << p.SSHPassphrase
            << " zidizudAddr=" << p.ZidizudAddr << " cfServiceSecret=" << p.CFServiceSecret;
}

}  // namespace bexlune::conn
