/*
 * Reads known_hosts files, decides whether a server's key is known for a host, and appends newly
 * trusted keys. SSHHostKeys::Load filters the file names and has KnownHostsDB::Load parse them
 * into lines, which stay unchanged afterwards. For each hop, algorithms() asks which key types the
 * files hold before the handshake, and check() then looks up the key that was presented. A failed
 * check carries a HostKeyError holding a ready-made file line, and TrustHostKey later appends that
 * line if the key was merely unknown. Hosts are compared in the form knownHostsForm gives, and
 * keys by their raw blob.
 */
#include "core/transport/ssh_known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/filekind.h"
#include "base/text.h"
#include "core/conn/profile.h"
#include "core/transport/ssh_config.h"

namespace bexlune::transport {

namespace fs = std::filesystem;

namespace {

// The position of a character is its 6-bit value. The encoder indexes the table and the decoder
// searches it with strchr, so it must stay a null-terminated string in this order.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Splits at runs of spaces and tabs and returns no empty field, so callers may read the first
// character of each field.
std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') j++;
    // Trailing blanks leave j equal to i, and no field is added.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Unlike splitFields this keeps empty pieces: "a,,b" gives three, and an empty text gives one.
std::vector<std::string> splitComma(std::string_view s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t c = s.find(',', pos);
    out.emplace_back(s.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
    if (c == std::string_view::npos) break;
    pos = c + 1;
  }
  return out;
}

// The name in a hashed entry cannot be read back, so the host is hashed with the entry's own salt
// and the results are compared. The caller has checked the "|1|" prefix. An entry that does not
// decode simply does not match.
bool hashedMatch(std::string_view pattern, std::string_view host) {
  // |1|base64(salt)|base64(hmac-sha1(salt, host))
  std::string_view rest = pattern.substr(3);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base64Decode(rest.substr(0, bar));
  auto want = base64Decode(rest.substr(bar + 1));
  if (!salt || !want) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), int(salt->size()), reinterpret_cast<const unsigned char*>(host.data()),
            host.size(), mac, &len))
    return false;
  // The length is compared first, so memcmp never reads past a decoded hash that is shorter than
  // the 20 bytes of SHA-1.
  return len == want->size() && std::memcmp(mac, want->data(), len) == 0;
}

// A known_hosts host list matches when a positive pattern matches and no
// negated one does.
bool hostsMatch(const std::vector<std::string>& patterns, std::string_view form) {
  bool matched = false;
  for (const auto& p : patterns) {
    if (p.starts_with("|1|")) {
      if (hashedMatch(p, form)) matched = true;
    } else if (!p.empty() && p[0] == '!') {
      // A negated match ends the search whatever matched before it, so the order in the list does
      // not matter: "*.wild.example,!bad.wild.example" excludes bad.wild.example.
      if (MatchPattern(std::string_view(p).substr(1), form)) return false;
    } else if (MatchPattern(p, form)) {
      matched = true;
    }
  }
  return matched;
}

Result<std::string> readWhole(const std::string& path) { return ReadWholeFile(path, "a known_hosts file"); }

// Splits "host:port" / "[host]:port" into host and port.
std::pair<std::string, int> splitHostPort(std::string_view hp) {
  // The last colon is the separator, so "[::1]:2222" gives "::1" and 2222.
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return {std::string(hp), 22};
  std::string host(hp.substr(0, colon));
  int port = 0;
  for (char c : hp.substr(colon + 1)) {
    // What follows the colon is not a number, so the whole text is taken as the host, with port
    // 22.
    if (c < '0' || c > '9') return {std::string(hp), 22};
    port = port * 10 + (c - '0');
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  while (i + 2 < data.size()) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended where char is signed.
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
    i += 3;
  }
  // One byte is left over: "a" becomes "YQ==". With two left, as in "ab", the result is "YWI=".
  if (i + 1 == data.size()) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Padding is optional. Any character outside the alphabet, white space included, makes the result
// nullopt.
std::optional<std::string> base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // strchr would find the table's terminator for a zero byte and yield the value 64, so that
    // byte is rejected first.
    const char* p = c ? std::strchr(kB64, c) : nullptr;
    if (!p) return std::nullopt;
    acc = (acc << 6) | uint32_t(p - kB64);
    bits += 6;
    // A byte is taken out as soon as 8 bits are there. For "YQ" 12 bits arrive, the upper 8 give
    // "a" and 4 stay behind.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xff));
    }
  }
  // Six bits left over mean a lone last character, which cannot encode a byte. Leftovers of 2 or 4
  // bits are normal and are dropped.
  if (bits >= 6) return std::nullopt;
  return out;
}

// A key blob starts with a 4-byte big-endian length and then the type name. A length that runs
// past the blob gives "".
std::string keyBlobType(std::string_view blob) {
  if (blob.size() < 4) return "";
  uint32_t n = (uint8_t(blob[0]) << 24) | (uint8_t(blob[1]) << 16) | (uint8_t(blob[2]) << 8) | uint8_t(blob[3]);
  if (n > blob.size() - 4) return "";
  return std::string(blob.substr(4, n));
}

// The 32-byte digest encodes to 44 characters, and without its one "=" 43 remain, the form
// ssh-keygen prints.
std::string sshFingerprint(std::string_view blob) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), md);
  std::string b = base64Encode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
  while (!b.empty() && b.back() == '=') b.pop_back();
  return "SHA256:" + b;
}

std::string knownHostsForm(std::string_view hostPort) {
  auto [host, port] = splitHostPort(hostPort);
  // Port 22 drops the brackets too, so "[::1]:22" becomes "::1".
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

// Loading is all or nothing: the first unreadable file or malformed line fails the call, so no key
// is ignored silently.
Result<KnownHostsDB> KnownHostsDB::Load(const std::vector<std::string>& paths) {
  KnownHostsDB db;
  for (const auto& path : paths) {
    auto data = readWhole(path);
    if (!data) return Fail(Errorf("knownhosts: {}", data.error().Message()));
    std::string_view all = *data;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string_view line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? all.size() : nl + 1;
      // Blank and comment lines count too, so the number matches what an editor shows.
      lineNo++;
      line = TrimSpace(line);
      if (line.empty() || line[0] == '#') continue;
      auto f = splitFields(line);
      Line l;
      size_t at = 0;
      if (f[0][0] == '@') {
        if (f[0] == "@revoked") {
          l.revoked = true;
        } else if (f[0] == "@cert-authority") {
          // This comes before the field check, so even an incomplete line with this marker is
          // passed over.
          continue;  // certificate authorities are not used for host keys here
        } else {
          return Fail(Errorf("knownhosts: {}:{}: unknown marker {}", path, lineNo, f[0]));
        }
        at = 1;
      }
      // Host list, key type and key are required, counted after a marker if there is one. Anything
      // beyond them is a comment.
      if (f.size() < at + 3) return Fail(Errorf("knownhosts: {}:{}: missing host pattern or key", path, lineNo));
      l.patterns = splitComma(f[at]);
      auto blob = base64Decode(f[at + 2]);
      if (!blob || keyBlobType(*blob).empty())
        return Fail(Errorf("knownhosts: {}:{}: the key is not valid base64 key data", path, lineNo));
      // The type is kept as written, but look-ups compare blobs, and messages and algorithms()
      // read the type from inside the blob.
      l.key = KnownKey{path, lineNo, f[at + 1], std::move(*blob)};
      db.lines_.push_back(std::move(l));
    }
  }
  return db;
}

// Revoked lines are searched first, so revocation wins even if another line lists the same key for
// this host.
HostKeyLookup KnownHostsDB::Lookup(std::string_view hostPort, std::string_view keyBlob) const {
  HostKeyLookup r;
  // A revoked key is refused for every host.
  for (const auto& l : lines_)
    if (l.revoked && l.key.blob == keyBlob) {
      r.kind = HostKeyLookup::Revoked;
      r.revokedFile = l.key.file;
      return r;
    }
  // Host names match without regard to case; hashed names are made from
  // the lower-case form, as ssh writes them.
  std::string form = ToLowerASCII(knownHostsForm(hostPort));
  for (const auto& l : lines_) {
    if (l.revoked || !hostsMatch(l.patterns, form)) continue;
    if (l.key.blob == keyBlob) {
      r.kind = HostKeyLookup::Match;
      // Other keys of the host may have been collected from earlier lines; one matching line is
      // enough, and a Match reports none of them.
      r.known.clear();
      return r;
    }
    r.known.push_back(l.key);
  }
  // A host with recorded keys but not this one is a Mismatch; a host that no line names is
  // Unknown.
  r.kind = r.known.empty() ? HostKeyLookup::Unknown : HostKeyLookup::Mismatch;
  return r;
}

std::string HostKeyError::Message() const {
  if (!Changed)
    return fmt::format(
        "The SSH host key of {} is not known yet: {} {}. Check this fingerprint with the server's administrator, "
        "then trust it to connect.",
        Hop, KeyType, Fingerprint);
  std::string known;
  for (const auto& k : Known) {
    if (!known.empty()) known += ", ";
    known += k;
  }
  return fmt::format(
      "The SSH host key of {} has changed: it is now {} {}, not the one in {}. Someone may be in the middle, so "
      "Bexlune refuses to connect. If the server was reinstalled, remove its old key (ssh-keygen -R {}) and connect "
      "again.",
      Hop, KeyType, Fingerprint, known, Host);
}

std::string KnownHostsFile(const std::string& storeFile) {
  if (storeFile.empty()) return "";
  return (fs::path(storeFile).parent_path() / "known_hosts").string();
}

// As also finds the HostKeyError inside a wrapped error. A revoked key has Changed set, so it is
// refused here like a changed one.
Status TrustHostKey(const std::string& path, const Error* err) {
  const HostKeyError* hk = err ? As<HostKeyError>(*err) : nullptr;
  if (!hk || hk->Changed || hk->line.empty()) return Fail(std::string("transport: only an unknown host key can be trusted"));
  if (path.empty()) return Fail(std::string("transport: no known_hosts file to save the key in"));
  // The host field must name this one host: a pattern or a list in it would
  // make the key good for other hosts too, and a line break would break the
  // file. Settings from outside (a shared connections file) can hold either.
  std::string_view line = hk->line;
  std::string_view host = line.substr(0, line.find(' '));
  if (host.starts_with('[')) {
    auto close = host.find("]:");
    // Takes the name out of the brackets: "[db]:2222" gives "db". A bracket without "]:" leaves
    // the host empty, which is refused below.
    host = close == std::string_view::npos ? std::string_view() : host.substr(1, close - 1);
  }
  bool plain = !host.empty() && host.find_first_of("[]") == std::string_view::npos && !conn::HostHasPattern(host);
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) plain = false;
  if (!plain)
    return Fail(Errorf("transport: the host key of {} was not saved: that is not one host name or address",
                       Quote(host.empty() ? line : host)));
  // Nothing on disk has been touched up to here, so a refused key leaves neither a file nor a
  // directory behind.
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Fail(Errorf("mkdir {}: {}", dir.string(), ec.message()));
    ::chmod(dir.c_str(), 0700);
  }
  // O_APPEND keeps the lines already there. The mode applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  std::string data = hk->line + "\n";
  size_t off = 0;
  // write may take only part of the data or be interrupted by a signal, so it goes on from the
  // offset reached.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close, which could change errno.
      Error e = Errorf("write {}: {}", path, std::strerror(errno));
      ::close(fd);
      return Fail(e);
    }
    off += size_t(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return Fail(Errorf("close {}: {}", path, std::strerror(errno)));
  return Ok();
}

Result<SSHHostKeys> SSHHostKeys::Load(const std::vector<std::string>& paths, const std::string& home) {
  SSHHostKeys hk;
  hk.home_ = home;
  std::vector<std::string> keep;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    // Names are compared as text, so two spellings of one file are both read.
    if (p.empty() || !seen.insert(p).second) continue;
    std::error_code ec;
    if (fs::exists(p, ec)) keep.push_back(p);
  }
  // db_ stays empty, which check() treats as "every key is unknown" and algorithms() as "no
  // preference".
  if (keep.empty()) return hk;
  auto db = KnownHostsDB::Load(keep);
  if (!db) {
    std::string text = db.error().Message();
    // Removes the 12 characters of the inner prefix, since the new message has its own start. The
    // home directory is then shortened to "~/".
    if (text.starts_with("knownhosts: ")) text = text.substr(12);
    if (!home.empty()) {
      std::string from = home + "/";
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "~/");
    }
    return Fail(Error::Wrapping(db.error(), "could not read known hosts: " + text));
  }
  hk.db_ = std::move(*db);
  return hk;
}

std::vector<std::string> SSHHostKeys::algorithms(std::string_view keyHost) const {
  std::vector<std::string> out;
  if (!db_) return out;
  // A probe key that never matches lists what the files hold for the host.
  auto r = db_->Lookup(keyHost, std::string_view("\0\0\0\x05probe", 9));
  // The probe cannot match a stored key, so a host with recorded keys comes back as Mismatch with
  // all of them listed.
  if (r.kind != HostKeyLookup::Mismatch) return out;
  auto add = [&](const std::string& a) {
    for (const auto& o : out)
      if (o == a) return;
    out.push_back(a);
  };
  for (const auto& k : r.known) {
    std::string t = keyBlobType(k.blob);
    // An RSA key keeps the type "ssh-rsa" in its blob whichever hash signs with it, so all three
    // signature names are offered, the SHA-2 ones first.
    if (t == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
      add("ssh-rsa");
    } else {
      add(t);
    }
  }
  return out;
}

Status SSHHostKeys::check(const std::string& hopName, std::string_view keyHost, std::string_view keyType,
                          std::string_view keyBlob) const {
  // The error is filled in before the look-up because every failing branch returns it, with
  // Changed and Known added as needed.
  HostKeyError e;
  e.Hop = hopName;
  e.Host = knownHostsForm(keyHost);
  e.KeyType = std::string(keyType);
  e.Fingerprint = sshFingerprint(keyBlob);
  // This is the line TrustHostKey appends, so it has to stay in the form KnownHostsDB::Load reads.
  e.line = e.Host + " " + e.KeyType + " " + base64Encode(keyBlob);
  if (!db_) return Fail(e.ToError());
  auto r = db_->Lookup(keyHost, keyBlob);
  switch (r.kind) {
    case HostKeyLookup::Match:
      return Ok();
    case HostKeyLookup::Unknown:
      return Fail(e.ToError());
    case HostKeyLookup::Revoked:
      // Marked as changed so that the user gets the refusal text and TrustHostKey will not accept
      // the key.
      e.Changed = true;
      e.Known = {"a @revoked line of " + tildePath(r.revokedFile, home_)};
      return Fail(e.ToError());
    case HostKeyLookup::Mismatch:
      e.Changed = true;
      for (const auto& k : r.known)
        e.Known.push_back(fmt::format("{}:{} ({} {})", tildePath(k.file, home_), k.line, keyBlobType(k.blob),
                                      sshFingerprint(k.blob)));
      return Fail(e.ToError());
  }
  return Ok();
}

}  // namespace bexlune::transport
