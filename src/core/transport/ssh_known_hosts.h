#pragma once
// known_hosts files: our own reader (hashed "|1|" names, "[host]:port",
// patterns with negation, "@revoked" lines), the host-key error the
// application shows, and trusting a new key into the program's own file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bexlune::transport {

// Where a known key stands.
struct KnownKey {
  std::string file;
  int line = 0;
  std::string type;
  std::string blob;  // the key in SSH wire form
};

// The answer of a look-up.
struct HostKeyLookup {
  enum Kind { Match, Unknown, Mismatch, Revoked } kind = Unknown;
  std::vector<KnownKey> known;  // Mismatch: the keys the files hold for the host
  std::string revokedFile;      // Revoked: the file of the @revoked line
};

class KnownHostsDB {
 public:
  // Reads the files (each must exist). Malformed lines are errors naming
  // the file and line.
  static Result<KnownHostsDB> Load(const std::vector<std::string>& paths);

  // Looks `hostPort` ("host:port", "[v6]:port") up with the presented key.
  HostKeyLookup Lookup(std::string_view hostPort, std::string_view keyBlob) const;

 private:
  struct Line {
    bool revoked = false;
    std::vector<std::string> patterns;  // plain patterns or "|1|salt|hash"
    KnownKey key;
  };
  std::vector<Line> lines_;
};

// "host" for port 22, else "[host]:port" (from a "host:port" text).
std::string knownHostsForm(std::string_view hostPort);
// SHA256:<unpadded base64> of a key blob.
std::string sshFingerprint(std::string_view blob);
std::string base64Encode(std::string_view data);
std::optional<std::string> base64Decode(std::string_view text);
// The key type named inside a key blob ("ssh-ed25519"), or "".
std::string keyBlobType(std::string_view blob);

// An unknown or changed host key; carried as the payload of the error a
// connect returns.
struct HostKeyError {
  std::string Hop;
  std::string Host;
  std::string KeyType;
  std::string Fingerprint;
  bool Changed = false;
  std::vector<std::string> Known;
  std::string line;

  std::string Message() const;
  Error ToError() const { return Error::WithPayload(Message(), *this); }
};

// The program's own known_hosts file: "known_hosts" in the directory of the
// local store's file; empty when the store has no file.
std::string KnownHostsFile(const std::string& storeFile);

// Appends the line of an unknown host key to the program's own known_hosts
// file, creating it (0600) and its directory (0700) when missing.
Status TrustHostKey(const std::string& path, const Error* err);

}  // namespace bexlune::transport

namespace bexlune::transport {

// The host keys one hop is checked against during one connect run.
class SSHHostKeys {
 public:
  // Drops empty and repeated names and files that do not exist; with none
  // left every key is "not known yet".
  static Result<SSHHostKeys> Load(const std::vector<std::string>& paths, const std::string& home);

  // Host-key algorithms to prefer for keyHost so the server presents a key
  // the files hold; empty for the library's own order.
  std::vector<std::string> algorithms(std::string_view keyHost) const;

  // Checks the key the server presented; a HostKeyError for an unknown,
  // changed or revoked key.
  Status check(const std::string& hopName, std::string_view keyHost, std::string_view keyType,
               std::string_view keyBlob) const;

 private:
  std::optional<KnownHostsDB> db_;
  std::string home_;
};

}  // namespace bexlune::transport
