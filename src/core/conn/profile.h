#pragma once
// A saved connection: which engine, which server or file, how to reach it,
// and the behaviour flags. The five secrets of a profile live beside it and
// never enter its JSON form.

#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secret.h"

namespace bexlune::conn {

using bexlune::Secret;
using bexlune::ErrSecretSerialized;

// A stored enumeration: kept as its text so that a value this build does not
// know (from a file, a URL or an older store) survives to be named in the
// validation message. Compare with the constants below or with a literal.
template <typename Tag>
class TextEnum {
 public:
  TextEnum() = default;
  TextEnum(std::string v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  TextEnum(std::string_view v) : v_(v) {}        // NOLINT
  TextEnum(const char* v) : v_(v ? v : "") {}    // NOLINT

  const std::string& String() const { return v_; }
  bool Empty() const { return v_.empty(); }
  auto operator<=>(const TextEnum&) const = default;
  bool operator==(const TextEnum&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const TextEnum& e) { return os << e.v_; }

 private:
  std::string v_;
};

struct EngineTag {};
struct EnvTag {};
struct TLSModeTag {};
struct TransportKindTag {};
struct SSHAuthTag {};
struct TailscaleModeTag {};
struct CloudflareAuthTag {};

using Engine = TextEnum<EngineTag>;
using Env = TextEnum<EnvTag>;
using TLSMode = TextEnum<TLSModeTag>;
using TransportKind = TextEnum<TransportKindTag>;
using SSHAuth = TextEnum<SSHAuthTag>;
using TailscaleMode = TextEnum<TailscaleModeTag>;
using CloudflareAuth = TextEnum<CloudflareAuthTag>;

inline const Engine EnginePostgres{"postgres"};
inline const Engine EngineMySQL{"mysql"};
inline const Engine EngineMariaDB{"mariadb"};
inline const Engine EngineSQLite{"sqlite"};

inline const Env EnvLocal{"local"};
inline const Env EnvDev{"dev"};
inline const Env EnvStaging{"staging"};
inline const Env EnvProduction{"production"};

inline const TLSMode TLSDisable{"disable"};
inline const TLSMode TLSPrefer{"prefer"};
inline const TLSMode TLSRequire{"require"};
inline const TLSMode TLSVerifyCA{"verify-ca"};
inline const TLSMode TLSVerifyFull{"verify-full"};

inline const TransportKind TransportDirect{"direct"};
inline const TransportKind TransportSSH{"ssh"};
inline const TransportKind TransportTailscale{"tailscale"};
inline const TransportKind TransportZidizud{"zidizud"};
inline const TransportKind TransportCloudflare{"cloudflare"};

inline const SSHAuth SSHAuthAuto{"auto"};
inline const SSHAuth SSHAuthPassword{"password"};
inline const SSHAuth SSHAuthKey{"key"};

inline const TailscaleMode TailscaleSystemMode{"system"};
inline const TailscaleMode TailscaleEmbeddedMode{"embedded"};

inline const CloudflareAuth CloudflareBrowser{"browser"};
inline const CloudflareAuth CloudflareService{"service"};

// The fixed refusal of an in-memory SQLite database (validation and URLs).
inline const Error ErrInMemory = Error::Sentinel(
    "an in-memory database cannot be opened: each connection would get its own empty one; name a file");

struct TLSSettings {
  conn::TLSMode Mode;
  std::string CAFile;
  std::string CertFile;
  std::string KeyFile;
  bool operator==(const TLSSettings&) const = default;
};

struct SSHSettings {
  std::string Host;  // a host name or an alias of the SSH client configuration
  int64_t Port = 0;  // 0: the SSH default
  std::string User;
  SSHAuth Auth;
  std::string KeyFile;
  std::string Jumps;  // comma-separated [ssh://][user@]host[:port]

  bexlune::Status Validate() const;
  bool IsZero() const { return *this == SSHSettings{}; }
  bool operator==(const SSHSettings&) const = default;
};

struct TailscaleSettings {
  TailscaleMode Mode;
  bool Embedded() const { return Mode == TailscaleEmbeddedMode; }
  bool IsZero() const { return Mode.Empty(); }
  bool operator==(const TailscaleSettings&) const = default;
};

struct ZidizudSettings {
  std::string DERPMapURL;  // http(s) URL of a DERP map; empty: the default
  bexlune::Status Validate() const;
  bool IsZero() const { return DERPMapURL.empty(); }
  bool operator==(const ZidizudSettings&) const = default;
};

struct CloudflareSettings {
  std::string Hostname;  // the Access application's host name
  CloudflareAuth Auth;
  std::string ClientID;  // the service token's client ID
  bexlune::Status Validate() const;
  bool IsZero() const { return *this == CloudflareSettings{}; }
  bool operator==(const CloudflareSettings&) const = default;
};

// How the server is reached. All four sub-records are kept whatever the
// kind; only the one matching Kind is read.
struct TransportSettings {
  TransportKind Kind;
  SSHSettings SSH;
  TailscaleSettings Tailscale;
  ZidizudSettings Zidizud;
  CloudflareSettings Cloudflare;
  bool operator==(const TransportSettings&) const = default;
};

// The secret kinds, in the order of SecretKeys.
inline const std::vector<std::string> SecretKinds = {"password", "ssh-password", "ssh-passphrase",
                                                     "zidizud-addr", "cf-service-secret"};

// The credential-store key of a profile's secret: "profile/<id>/<kind>".
std::string SecretKey(std::string_view id, std::string_view kind);

// The longest connection name, in bytes.
inline constexpr size_t MaxNameBytes = 256;

struct Profile {
  std::string ID;  // 16 lower-case hex digits from NewID
  std::string Name;
  std::string Folder;
  conn::Env Env;
  conn::Engine Engine;
  std::string Host;  // a value beginning with "/" names a Unix socket
  int64_t Port = 0;
  std::string User;
  std::string Database;  // for SQLite the path of the database file
  TLSSettings TLS;
  TransportSettings Transport;
  bool ReadOnly = false;
  bool SafeMode = false;
  bool PlaceholdersOnly = false;

  // Never serialized; filled from the credential store when connecting.
  Secret Password;
  Secret SSHPassword;
  Secret SSHPassphrase;
  Secret ZidizudAddr;
  Secret CFServiceSecret;

  // Nil when the profile is usable; otherwise the first problem, as a
  // sentence for the user.
  // Refuses a name longer than MaxNameBytes first: a name is drawn on every
  // frame the picker shows it.
  bexlune::Status Validate() const;
  // "name is required", then Validate.
  bexlune::Status ValidateSaved() const;

  // The server address: the socket path, "[v6]:port" or "host:port".
  std::string Addr() const;

  std::string PasswordKey() const { return SecretKey(ID, "password"); }
  std::string SSHPasswordKey() const { return SecretKey(ID, "ssh-password"); }
  std::string SSHPassphraseKey() const { return SecretKey(ID, "ssh-passphrase"); }
  std::string ZidizudAddrKey() const { return SecretKey(ID, "zidizud-addr"); }
  std::string CFServiceSecretKey() const { return SecretKey(ID, "cf-service-secret"); }
  // The keys of all five secrets, in the order of SecretKinds.
  std::vector<std::string> SecretKeys() const;

  bool operator==(const Profile&) const = default;
};

// 3306 for mysql and mariadb, 0 for sqlite, 5432 otherwise.
int64_t DefaultPort(const Engine& engine);
// True when host names a Unix socket (begins with "/").
bool IsSocket(std::string_view host);
// Whether an SSH host name holds something that makes it more than one
// host: a pattern character (*, ?, !), a list separator (",", "|"), a blank
// or a control character. Such a name written into a known_hosts file would
// match other hosts, or break the file.
bool HostHasPattern(std::string_view host);

// Jump list entries: split at ",", trimmed, empty and "none" entries dropped.
std::vector<std::string> SplitJumps(std::string_view list);
struct Jump {
  std::string User;
  std::string Host;
  int64_t Port = 0;  // 0 when none was given
  bool operator==(const Jump&) const = default;
};
// [ssh://][user@]host[:port]
Result<Jump> ParseJump(std::string_view text);

// 16 lower-case hex digits from the system's secure random source.
std::string NewID();

// JSON form of a profile (keys in field order, empty optional keys left out,
// never a secret) and back. Decoding refuses values of the wrong type with a
// sentence naming the key.
nlohmann::ordered_json ProfileToJSON(const Profile& p);
Result<Profile> ProfileFromJSON(const nlohmann::ordered_json& j);
// The JSON text of a profile, indented by `indent` spaces (-1: one line).
// Invalid UTF-8 in any text is replaced, never refused.
std::string MarshalProfile(const Profile& p, int indent = -1);

// Debug text of a profile with every secret shown as "[redacted]".
std::ostream& operator<<(std::ostream& os, const Profile& p);

}  // namespace bexlune::conn

template <typename Tag>
struct fmt::formatter<bexlune::conn::TextEnum<Tag>> : fmt::formatter<std::string_view> {
  auto format(const bexlune::conn::TextEnum<Tag>& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.String(), ctx);
  }
};

template <>
struct fmt::formatter<bexlune::conn::Profile> : fmt::ostream_formatter {};

template <typename Tag>
struct std::hash<bexlune::conn::TextEnum<Tag>> {
  size_t operator()(const bexlune::conn::TextEnum<Tag>& e) const noexcept {
    return std::hash<std::string>{}(e.String());
  }
};
