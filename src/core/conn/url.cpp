/*
 * Reads a pasted database URL into a profile, a password and notes for the user, and writes a
 * profile back out as a URL. ParseURL() picks a reader by scheme; the reader splits the text with
 * SplitURL(), sets the engine's defaults, and lets first the authority and then the query
 * parameters override them. Parameters without a matching field are listed in a note, while values
 * that cannot be honoured fail the whole read. FormatURL() goes the other way and moves into the
 * query what the authority or path cannot carry.
 */
#include "core/conn/url.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace bexlune::conn {

namespace {

// ------------------------------------------------------------ URL syntax

enum class Mode { Path, Host, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked the character with isHex(); anything else falls through to the last
// line and gives a meaningless number.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Compares ASCII ranges directly, because std::isalnum depends on the locale and is undefined for
// negative char values.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters a host name may hold unescaped.
bool hostChar(unsigned char c) {
  // Bytes from 0x80 up pass, so a host name typed in raw UTF-8 is accepted without escapes.
  if (c >= 0x80 || isAlnum(static_cast<char>(c))) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos;
}

// Decodes percent escapes, for example "a%2Fb" to "a/b". Only two modes differ from the rest: Host
// restricts the characters and escapes allowed, and QueryComponent reads "+" as a space.
Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "%4" the index i + 2 equals the size, so it is
      // refused before s[i + 2] is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
        return Fail(fmt::format("invalid URL escape {}", Quote(s.substr(i, 3))));
      // In a host only escapes of non-ASCII bytes (and the zone's %25) make sense.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25")
        return Fail(fmt::format("invalid URL escape {}", Quote(s.substr(i, 3))));
      // For "%C3" this is 12 * 16 + 3 = 195, one raw byte; the result is not checked for valid
      // UTF-8.
      out.push_back(static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out.push_back(' ');
    } else {
      if (mode == Mode::Host && !hostChar(static_cast<unsigned char>(c)))
        return Fail(fmt::format("invalid character {} in host name", Quote(s.substr(i, 1))));
      out.push_back(c);
    }
  }
  return out;
}

// Runs on the text before decoding, so "%" must be allowed. "@" is allowed too, because the caller
// splits at the last one and earlier ones belong to the user or password.
bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Accepts nothing, a lone ":" or a colon with digits. The range is not checked here; ":99999"
// passes and is refused later by ParsePort().
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host[:port] or [v6]:port -> host (decoded, no brackets) and port digits.
Status parseHost(std::string_view hp, URLParts& u) {
  std::string_view hostPart = hp, colonPort;
  if (!hp.empty() && hp[0] == '[') {
    size_t i = hp.rfind(']');
    if (i == std::string_view::npos) return Fail("missing ']' in host");
    colonPort = hp.substr(i + 1);
    if (!validOptionalPort(colonPort)) return Fail(fmt::format("invalid port {} after host", Quote(colonPort)));
    // For "[::1]:5432" the bracket is at index 4, so this takes three characters, "::1", and the
    // port part is ":5432".
    hostPart = hp.substr(1, i - 1);
  } else if (size_t i = hp.rfind(':'); i != std::string_view::npos) {
    colonPort = hp.substr(i);
    if (!validOptionalPort(colonPort)) return Fail(fmt::format("invalid port {} after host", Quote(colonPort)));
    hostPart = hp.substr(0, i);
  }
  auto host = unescape(hostPart, Mode::Host);
  if (!host) return Fail(host.error());
  u.Host = std::move(*host);
  // "db:" and "db" both give an empty port, which the readers take as a sign to keep their
  // default.
  u.Port = colonPort.empty() ? "" : std::string(colonPort.substr(1));
  return Ok();
}

// Works leniently: a pair that is empty, holds a raw ";" or has a broken escape is skipped without
// an error, and the others are still read.
void parseQuery(std::string_view q, std::map<std::string, std::vector<std::string>>& out) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its name or value. A
    // name without "=" gets an empty value.
    auto key = unescape(pair.substr(0, eq), Mode::QueryComponent);
    if (!key) continue;
    auto value = unescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), Mode::QueryComponent);
    if (!value) continue;
    // Repeated names collect in order of appearance. A name is added only together with a value,
    // so the readers may call front() on a list without checking it.
    out[*key].push_back(std::move(*value));
  }
}

}  // namespace

Result<URLParts> SplitURL(std::string_view url) {
  // The cast matters where char is signed: a UTF-8 byte would be negative and wrongly count as a
  // control character.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Fail("net/url: invalid control character in URL");
  URLParts u;
  std::string_view rest = url;
  // The fragment goes first because "#" ends everything before it, including the query. A "#"
  // inside a password therefore has to be written as %23.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    auto frag = unescape(rest.substr(h + 1), Mode::Fragment);
    if (!frag) return Fail(frag.error());
    u.Fragment = std::move(*frag);
    rest = rest.substr(0, h);
  }
  size_t sep = rest.find("://");
  if (sep == std::string_view::npos || sep == 0) return Fail("missing protocol scheme");
  u.Scheme = ToLowerASCII(rest.substr(0, sep));
  rest = rest.substr(sep + 3);
  // The query is cut off before the authority is searched, so a "/" or "@" in a parameter value
  // cannot be taken for a separator.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    parseQuery(rest.substr(q + 1), u.Query);
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  std::string_view hostport = authority;
  // The last "@" counts, so in "me@corp:pw@db" the host is "db" and the user is "me@corp".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    if (!validUserinfo(userinfo)) return Fail("net/url: invalid userinfo");
    u.HasUser = true;
    // The first colon ends the user: "a:b:c" is user "a" with password "b:c". Decoding follows the
    // split, so a user may contain %3A.
    size_t colon = userinfo.find(':');
    auto user = unescape(userinfo.substr(0, colon), Mode::UserPassword);
    if (!user) return Fail(user.error());
    u.User = std::move(*user);
    if (colon != std::string_view::npos) {
      auto pw = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
      if (!pw) return Fail(pw.error());
      // Tells "u:@db", an empty password, from "u@db", no password at all.
      u.HasPassword = true;
      u.Password = std::move(*pw);
    }
  }
  if (auto r = parseHost(hostport, u); !r) return Fail(r.error());
  auto p = unescape(path, Mode::Path);
  if (!p) return Fail(p.error());
  u.Path = std::move(*p);
  return u;
}

// Parses a decimal port, with one leading "+" allowed. Zero, negative numbers, values over 65535,
// trailing text such as "54a" and numbers too large for int64_t all fail.
Result<int64_t> ParsePort(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 1 || n > 65535)
    return Fail(fmt::format("port {} is not a number from 1 to 65535", Quote(text)));
  return n;
}

namespace {

constexpr std::string_view kSeveralHosts =
    "the URL lists several hosts; Bexlune connects to one, so paste the URL of the host you want";

std::string socketMessage(std::string_view value) {
  return fmt::format("the URL connects through a Unix socket ({}); Bexlune connects over TCP, so give a host name",
                     value);
}

// Has to run before the URL is split: "h1,h2:5432" would otherwise pass as the single host
// "h1,h2", since a comma is a valid host character. Text up to the last "@" is ignored, so a comma
// in the password does no harm.
bool severalHosts(std::string_view afterScheme) {
  std::string_view auth = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  return auth.find(',') != std::string_view::npos;
}

Result<URLParts> readURL(std::string_view text) {
  auto u = SplitURL(text);
  if (!u) return Fail(Error::Wrapping(u.error(), "could not read the URL: " + u.error().Message()));
  return u;
}

std::string notUsedNote(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return fmt::format("Not used: {}. The form has no field for them.", joined);
}

// User, password, host and port common to the network readers.
Status readServer(const URLParts& u, ParsedURL& out) {
  if (u.HasUser) {
    out.Profile.User = u.User;
    if (u.HasPassword) out.Password = u.Password;
  }
  out.Profile.Host = u.Host;
  // An absent port leaves the profile untouched, so a reader must set its default port before
  // calling this function.
  if (!u.Port.empty()) {
    auto port = ParsePort(u.Port);
    if (!port) return Fail(port.error());
    out.Profile.Port = *port;
  }
  return Ok();
}

Result<ParsedURL> readPostgres(std::string_view text, std::string_view afterScheme) {
  if (severalHosts(afterScheme)) return Fail(std::string(kSeveralHosts));
  auto u = readURL(text);
  if (!u) return Fail(u.error());
  ParsedURL out;
  Profile& p = out.Profile;
  p.Engine = EnginePostgres;
  p.Port = 5432;
  p.TLS.Mode = TLSPrefer;
  if (auto r = readServer(*u, out); !r) return Fail(r.error());
  // Removes one slash only: "/app" gives "app", and "//app" gives "/app".
  p.Database = u->Path.starts_with("/") ? u->Path.substr(1) : u->Path;
  std::vector<std::string> unused;
  // Looked up in advance, so the effect of sslrootcert does not depend on the order in which
  // parameters are visited.
  const bool hasSSLMode = u->Query.contains("sslmode");
  for (const auto& [name, values] : u->Query) {
    // The first value wins when a parameter is repeated. It also replaces what the authority gave,
    // so "?host=b" overrides the host before it.
    const std::string& v = values.front();
    if (name == "host") {
      // libpq treats a host starting with "/" as a socket directory and one starting with "@" as
      // an abstract socket.
      if (v.starts_with("/") || v.starts_with("@")) return Fail(socketMessage(v));
      if (v.find(',') != std::string::npos) return Fail(std::string(kSeveralHosts));
      p.Host = v;
    } else if (name == "port") {
      auto port = ParsePort(v);
      if (!port) return Fail(port.error());
      p.Port = *port;
    } else if (name == "user") {
      p.User = v;
    } else if (name == "password") {
      out.Password = v;
    } else if (name == "dbname") {
      p.Database = v;
    } else if (name == "sslmode") {
      if (v == "disable" || v == "prefer" || v == "require" || v == "verify-ca" || v == "verify-full") {
        p.TLS.Mode = v;
      } else if (v == "allow") {
        p.TLS.Mode = TLSPrefer;
        out.Notes.push_back("sslmode=allow is read as prefer, which tries TLS first.");
      } else {
        return Fail(fmt::format("unknown sslmode {}: use disable, prefer, require, verify-ca or verify-full", Quote(v)));
      }
    } else if (name == "sslrootcert") {
      // In libpq, "system" selects the system's trusted roots and is no file name, so it is not
      // stored as a CA file. It implies full verification unless the URL gives an sslmode of its
      // own.
      if (v == "system") {
        if (!hasSSLMode) p.TLS.Mode = TLSVerifyFull;
      } else {
        p.TLS.CAFile = v;
      }
    } else if (name == "sslcert") {
      p.TLS.CertFile = v;
    } else if (name == "sslkey") {
      p.TLS.KeyFile = v;
    } else {
      unused.push_back(name);
    }
  }
  if (!unused.empty()) out.Notes.push_back(notUsedNote(unused));
  // Checked only after the loop, because a host parameter can fill in what the authority left out.
  if (p.Host.empty())
    out.Notes.push_back(
        "The URL names no host, which libpq reads as a Unix socket; Bexlune connects over TCP, so fill in Host.");
  return out;
}

// Keys must be in the form normalise() produces, lower case with hyphens, or they will never
// match: "VERIFY_IDENTITY" is looked up as "verify-identity" and gives "verify-full".
const std::map<std::string, std::string, std::less<>>& mysqlModes() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"disabled", "disable"},   {"disable", "disable"},         {"preferred", "prefer"},
      {"prefer", "prefer"},      {"required", "require"},        {"require", "require"},
      {"verify-ca", "verify-ca"}, {"verify-identity", "verify-full"}, {"verify-full", "verify-full"},
  };
  return table;
}

std::string normalise(std::string_view name) {
  std::string n = ToLowerASCII(name);
  std::replace(n.begin(), n.end(), '_', '-');
  return n;
}

Result<ParsedURL> readMySQL(std::string_view text, std::string_view afterScheme, const Engine& engine) {
  if (severalHosts(afterScheme)) return Fail(std::string(kSeveralHosts));
  auto u = readURL(text);
  if (!u) return Fail(u.error());
  ParsedURL out;
  Profile& p = out.Profile;
  p.Engine = engine;
  p.Port = 3306;
  p.TLS.Mode = TLSPrefer;
  if (auto r = readServer(*u, out); !r) return Fail(r.error());
  std::string_view db = u->Path;
  while (!db.empty() && db.front() == '/') db.remove_prefix(1);
  while (!db.empty() && db.back() == '/') db.remove_suffix(1);
  // Slashes at both ends are already gone, so "/app/" passes as "app" and "/a/b" fails. The path
  // was decoded earlier, so "/a%2Fb" fails as well; such a name can still be given as a database
  // parameter.
  if (db.find('/') != std::string_view::npos)
    return Fail(fmt::format("the URL's path {} is not a database name", Quote(u->Path)));
  p.Database = std::string(db);
  std::vector<std::string> unused;
  for (const auto& [name, values] : u->Query) {
    const std::string& v = values.front();
    // Matching uses the normalised name, so ssl_ca and SSL-CA are the same, while messages and
    // notes keep the spelling of the URL.
    const std::string n = normalise(name);
    if (n == "ssl" || n == "tls") {
      const std::string lv = ToLowerASCII(v);
      // Here a plain "true" asks for full verification, whereas "required" and "skip-verify" ask
      // only for an encrypted connection.
      if (lv == "1" || lv == "true" || lv == "verify-full") p.TLS.Mode = TLSVerifyFull;
      else if (lv == "0" || lv == "false" || lv == "disabled") p.TLS.Mode = TLSDisable;
      else if (lv == "required" || lv == "skip-verify") p.TLS.Mode = TLSRequire;
      else if (lv == "preferred") p.TLS.Mode = TLSPrefer;
      else return Fail(fmt::format("unknown {}={}: use true, skip-verify, preferred or false", name, v));
    } else if (n == "sslmode" || n == "ssl-mode") {
      auto it = mysqlModes().find(normalise(v));
      if (it == mysqlModes().end())
        return Fail(fmt::format("unknown {} {}: use DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY",
                                name, Quote(v)));
      p.TLS.Mode = it->second;
    } else if (n == "port") {
      auto port = ParsePort(v);
      if (!port) return Fail(port.error());
      p.Port = *port;
    } else if (n == "user") {
      p.User = v;
    } else if (n == "password") {
      out.Password = v;
    } else if (n == "dbname" || n == "database") {
      p.Database = v;
    } else if (n == "sslca" || n == "ssl-ca" || n == "sslrootcert") {
      p.TLS.CAFile = v;
    } else if (n == "sslcert" || n == "ssl-cert") {
      p.TLS.CertFile = v;
    } else if (n == "sslkey" || n == "ssl-key") {
      p.TLS.KeyFile = v;
    } else if (n == "socket" || n == "unix-socket") {
      // A socket parameter fails the read even when the URL also names a host.
      return Fail(socketMessage(v));
    } else {
      unused.push_back(name);
    }
  }
  if (!unused.empty()) out.Notes.push_back(notUsedNote(unused));
  if (p.Host.empty()) {
    p.Host = "localhost";
    out.Notes.push_back("The URL names no host, which MySQL's clients read as this machine: Host is localhost, over TCP.");
  }
  return out;
}

Result<ParsedURL> readSQLite(std::string_view text) {
  auto u = readURL(text);
  if (!u) return Fail(u.error());
  if (u->HasUser) return Fail("a SQLite database is a file: the URL has no user or password");
  if (!u->Host.empty() && u->Host != "localhost")
    return Fail(fmt::format(
        "a SQLite database is a file on this machine, but the URL names a host ({}): write the path after three "
        "slashes, sqlite:///path/to/file.db",
        u->Host));
  std::string_view rel = u->Path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // Any number of leading slashes becomes one, so "//tmp/x.db" gives "/tmp/x.db".
  std::string path = "/" + std::string(rel);
  // "~" and "~/x.db" stay as written, without a leading slash. "~bob/x.db" does not qualify and
  // becomes "/~bob/x.db".
  if (rel.starts_with("~") && (rel.size() == 1 || rel[1] == '/')) path = std::string(rel);
  if (path == "/") return Fail("the URL names no file: write the path after three slashes, sqlite:///path/to/file.db");
  if (path == "/:memory:") return Fail(ErrInMemory);
  ParsedURL out;
  out.Profile.Engine = EngineSQLite;
  out.Profile.Database = path;
  std::vector<std::string> unused;
  for (const auto& [name, values] : u->Query) {
    const std::string v = ToLowerASCII(values.front());
    if (name == "mode" && v == "ro") {
      out.Profile.ReadOnly = true;
    } else if (name == "mode" && v == "memory") {
      return Fail(ErrInMemory);
    } else if (name == "mode" && v == "rw") {
    } else if (name == "mode" && v == "rwc") {
      out.Notes.push_back("Bexlune opens existing databases and never creates one, whatever mode says.");
    } else {
      // This also catches a mode with any value not handled above, which is then listed as not
      // used.
      unused.push_back(name);
    }
  }
  if (!unused.empty()) out.Notes.push_back(notUsedNote(unused));
  return out;
}

}  // namespace

Result<ParsedURL> ParseURL(std::string_view input) {
  // Pasted text often ends in a line break, which SplitURL() would refuse as a control character.
  std::string_view text = TrimUnicodeSpace(input);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos)
    return Fail("not a connection URL: it should start with postgres://, mysql://, mariadb:// or sqlite://");
  const std::string scheme = ToLowerASCII(text.substr(0, sep));
  const std::string_view after = text.substr(sep + 3);
  if (scheme == "postgres" || scheme == "postgresql") return readPostgres(text, after);
  if (scheme == "mysql") return readMySQL(text, after, EngineMySQL);
  if (scheme == "mariadb") return readMySQL(text, after, EngineMariaDB);
  if (scheme == "sqlite" || scheme == "sqlite3" || scheme == "file") return readSQLite(text);
  // Quotes only the part up to "://", as the rest of the URL may contain a password.
  return Fail(fmt::format(
      "unknown kind of URL {}: it should start with postgres://, mysql://, mariadb:// or sqlite://",
      Quote(std::string(text.substr(0, sep)) + "://")));
}

// ------------------------------------------------------------ printing

namespace {

// Keeps letters, digits and the characters in keep, and writes every other byte as "%" and two hex
// digits, so a space becomes "%20".
std::string escape(std::string_view s, std::string_view keep) {
  std::string out;
  for (char c : s) {
    if (isAlnum(c) || keep.find(c) != std::string_view::npos) out.push_back(c);
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}
// ":", "@" and "/" are not in the list and get escaped; left raw, they would move the places where
// SplitURL() divides the authority.
std::string escapeUser(std::string_view s) { return escape(s, "-._~!$&'()*+,;="); }
std::string escapePath(std::string_view s) { return escape(s, "-._~!$&'()*+,;=:@/"); }
// Leaves out "+", "&" and "=", because parseQuery() would read them as a space or as separators.
std::string escapeQuery(std::string_view s) { return escape(s, "-._~"); }
// The host as the authority can carry it: bytes above ASCII and "%" escaped;
// nothing when it holds a character a host name may not (then only a query
// parameter can carry it).
std::optional<std::string> authorityHost(std::string_view s) {
  std::string out;
  for (char c : s) {
    unsigned char uc = static_cast<unsigned char>(c);
    // "%" becomes "%25", the one ASCII escape a host may hold, so "fe80::1%eth0" is written
    // "fe80::1%25eth0" and reads back unchanged.
    if (uc >= 0x80 || c == '%') out += fmt::format("%{:02X}", uc);
    else if (hostChar(uc) && c != '[' && c != ']') out.push_back(c);
    else return std::nullopt;
  }
  return out;
}

void addParam(std::string& q, std::string_view name, std::string_view value) {
  // Empty values are dropped, so unset profile fields leave no trace in the URL.
  if (value.empty()) return;
  q += q.empty() ? "?" : "&";
  q += escapeQuery(name);
  q += "=";
  q += escapeQuery(value);
}

// Uses MySQL's own mode names, which mysqlModes() maps back on reading. An unknown mode is passed
// on as it is, and an empty one is then dropped by addParam().
std::string mysqlMode(const TLSMode& m) {
  if (m == TLSDisable) return "DISABLED";
  if (m == TLSPrefer) return "PREFERRED";
  if (m == TLSRequire) return "REQUIRED";
  if (m == TLSVerifyCA) return "VERIFY_CA";
  if (m == TLSVerifyFull) return "VERIFY_IDENTITY";
  return m.String();
}

}  // namespace

std::string FormatURL(const Profile& p, std::string_view password) {
  if (p.Engine == EngineSQLite) {
    std::string_view db = p.Database;
    while (!db.empty() && db.front() == '/') db.remove_prefix(1);
    std::string out = "sqlite:///" + escapePath(db);
    if (p.ReadOnly) out += "?mode=ro";
    return out;
  }
  const bool mysql = p.Engine == EngineMySQL || p.Engine == EngineMariaDB;
  std::string out = (mysql ? p.Engine.String() : std::string("postgres")) + "://";
  // The password appears in the result, merely escaped. A caller who wants a URL without it passes
  // an empty one.
  if (!p.User.empty() || !password.empty()) {
    out += escapeUser(p.User);
    if (!password.empty()) out += ":" + escapeUser(password);
    out += "@";
  }
  // Parameters gather in a string of their own because the host may add one before the port and
  // path are written.
  std::string q;
  auto host = authorityHost(p.Host);
  // A PostgreSQL socket path such as "/run/pg" ends up here, since "/" cannot stand in a host
  // name; it is written as "host=%2Frun%2Fpg".
  if (!host && !mysql) {
    addParam(q, "host", p.Host);  // PostgreSQL URLs also take the host as a parameter
  } else {
    std::string h = host ? *host : p.Host;
    // The brackets keep an IPv6 address whole. Without them and without a port, "::1" would be
    // split at its last colon into host ":" and port "1".
    out += p.Host.find(':') != std::string::npos ? "[" + h + "]" : h;
  }
  if (p.Port != 0) out += fmt::format(":{}", p.Port);
  // readMySQL() refuses a path with a slash inside, so such a name travels as a parameter instead.
  if (mysql && p.Database.find('/') != std::string::npos) {
    addParam(q, "database", p.Database);
  } else if (!p.Database.empty()) {
    out += "/" + escapePath(p.Database);
  }
  if (mysql) {
    addParam(q, "ssl-mode", mysqlMode(p.TLS.Mode));
    addParam(q, "ssl-ca", p.TLS.CAFile);
    addParam(q, "ssl-cert", p.TLS.CertFile);
    addParam(q, "ssl-key", p.TLS.KeyFile);
  } else {
    addParam(q, "sslmode", p.TLS.Mode.String());
    addParam(q, "sslrootcert", p.TLS.CAFile);
    addParam(q, "sslcert", p.TLS.CertFile);
    addParam(q, "sslkey", p.TLS.KeyFile);
  }
  return out + q;
}

}  // namespace bexlune::conn
