/*
 * Dials a server, reads its first packet and, where the mode calls for it, turns the same socket
 * over to TLS to record the version, the cipher and the leaf certificate's SHA-1. The TLS files
 * are loaded before the dial, so a bad one costs no connection. With "disable" the run ends after
 * the greeting, and with "prefer" it ends there too if the server lacks the TLS capability.
 * Results are cached in a process-wide map under one mutex; Preflight itself does not touch that
 * map, so callers fetch and store entries themselves.
 */
#include "core/driver/mysql/preflight.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "base/filekind.h"

namespace bexlune::driver::mysql {

namespace {

// Takes the oldest error in the thread's OpenSSL queue, then empties the queue so that a later
// call does not report leftovers.
std::string OpenSSLError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SSLFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;
using SSLPtr = std::unique_ptr<SSL, SSLFree>;

// Reads the PEM certificates of a CA file into the store. Returns how many.
Result<int> LoadCAFile(const std::string& path, X509_STORE* store) {
  auto fd = OpenRegularFile(path, "a regular file");  // never waits on a named pipe
  if (!fd) return Fail(Wrap(fd.error(), "CA file"));
  FILE* f = ::fdopen(*fd, "r");
  if (!f) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(*fd);
    return Fail(Wrap(Error(fmt::format("open {}: {}", path, std::strerror(e))), "CA file"));
  }
  int n = 0;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the local one is freed either way.
    if (store) X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++n;
  }
  // The loop ends on a failed read, and that leaves an error queued even at a normal end of file;
  // a later OpenSSLError would report it.
  ERR_clear_error();
  // Closes the descriptor as well: the stream took it over in fdopen.
  std::fclose(f);
  if (n == 0) return Fail(Errorf("CA file {} holds no PEM certificate", path));
  return n;
}

// Parses literals only, without a lookup: "::1" is an address, "localhost" and a bracketed "[::1]"
// are not.
bool IsIPAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

Result<CtxPtr> MakeTLSContext(const TLSSettings& tls) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail(Error(OpenSSLError()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (!tls.certFile.empty()) {
    // OpenSSL opens these itself and would wait on a named pipe: looked at first.
    for (const std::string& file : {tls.certFile, tls.keyFile}) {
      // With no keyFile the key is read from certFile, which the first pass has looked at.
      if (file.empty()) continue;
      auto fd = OpenRegularFile(file, "a regular file");
      if (!fd) return Fail(Wrap(fd.error(), "client certificate"));
      ::close(*fd);
    }
    // The calls stop at the first that fails, so the error text below belongs to that one.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), tls.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), (tls.keyFile.empty() ? tls.certFile : tls.keyFile).c_str(),
                                    SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
      return Fail(Wrap(Error(OpenSSLError()), "client certificate"));
  }
  bool haveCA = !tls.caFile.empty();
  if (haveCA) {
    auto n = LoadCAFile(tls.caFile, SSL_CTX_get_cert_store(ctx.get()));
    if (!n) return Fail(n.error());
  }
  bool verifyFull = tls.mode == "verify-full";
  // A CA file makes "require" check the chain as "verify-ca" does; without one, "require" accepts
  // any certificate.
  bool chainOnly = tls.mode == "verify-ca" || (tls.mode == "require" && haveCA);
  if (verifyFull || chainOnly) {
    // The store starts empty, so with a CA file only its certificates count and the system's roots
    // stay out.
    if (!haveCA) SSL_CTX_set_default_verify_paths(ctx.get());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  return ctx;
}

// OpenSSL's own names read "TLSv1.2"; the spaced form is what TLSState carries.
std::string VersionName(const SSL* ssl) {
  switch (SSL_version(ssl)) {
    case TLS1_2_VERSION: return "TLS 1.2";
    case TLS1_3_VERSION: return "TLS 1.3";
    case TLS1_1_VERSION: return "TLS 1.1";
    case TLS1_VERSION: return "TLS 1.0";
    default: return SSL_get_version(ssl);
  }
}

// Reads until the first packet is complete.
Status ReadGreeting(const Context& ctx, int fd, GreetingSniffer& sniffer) {
  char buf[4096];
  while (!sniffer.Done()) {
    auto ready = PollFd(ctx, fd, POLLIN);
    if (!ready) return Fail(ready.error());
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      // Nothing to read after all: back to the poll, which holds the context.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(Errorf("read: {}", std::strerror(errno)));
    }
    if (n == 0) return Fail(Error("read: the server closed the connection before its greeting"));
    // The greeting may come in pieces; the sniffer keeps them until the length in the packet
    // header is met.
    sniffer.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  return Ok();
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a peer that has
    // gone would raise SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write: {}", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

std::string TLSText(const TLSState& st) { return st.version + " \xC2\xB7 " + st.cipher; }

// Builds the whole context and drops it, so its errors are the very ones Preflight would give.
Status CheckTLSFiles(const TLSSettings& tls) {
  if (tls.mode == "disable") return Ok();
  auto ctx = MakeTLSContext(tls);
  if (!ctx) return Fail(ctx.error());
  return Ok();
}

Result<PreflightResult> Preflight(const Context& ctx, transport::Dialer& dialer, const std::string& network,
                                  const std::string& address, const TLSSettings& tls, const Hooks* hooks,
                                  std::string* step) {
  // Where the pre-flight is, for a caller whose time runs out.
  auto at = [step](const char* what) {
    if (step) *step = what;
  };
  // Files first: a broken CA file fails in every mode but "disable".
  CtxPtr sslCtx;
  if (tls.mode != "disable") {
    auto c = MakeTLSContext(tls);
    if (!c) return Fail(c.error());
    sslCtx = std::move(*c);
  }

  auto start = Clock::now();
  at("while reaching the server");
  auto conn = dialer.DialContext(ctx, network, address);
  // Runs for a failed dial too, with the error, and so comes before the check of conn.
  if (hooks && hooks->dialed)
    hooks->dialed(address, Clock::now() - start, conn ? nullptr : &conn.error());
  if (!conn) return Fail(conn.error());
  int fd = conn->fd();

  PreflightResult out;
  GreetingSniffer sniffer;
  at("waiting for the server's greeting");
  if (auto st = ReadGreeting(ctx, fd, sniffer); !st) return Fail(st.error());
  // Tried before the greeting, since a server that turns a client away sends this packet in its
  // place. Number 1129 with "Too many connections" becomes "ERROR: Too many connections (1129)".
  if (auto err = ParseErrPacket(sniffer.Payload())) {
    GreetingError ge{err->number, err->sqlstate, err->message};
    return Fail(Error::WithPayload(fmt::format("ERROR: {} ({})", err->message, err->number), ge));
  }
  if (auto info = ParseGreeting(sniffer.Payload())) {
    out.server = *info;
    out.greeted = true;
    if (hooks && hooks->greeted) hooks->greeted();
  }
  if (tls.mode == "disable") return out;

  uint32_t caps = GreetingCapabilities(sniffer.Payload());
  // The request below may only go to a server that announced the flag. "prefer" settles for
  // plaintext, with out.tls still false; the stricter modes fail.
  if (!(caps & kClientSSL)) {
    if (tls.mode == "prefer") return out;
    return Fail(ErrServerNoTLS);
  }

  // The SSL request: capability flags, largest packet, collation
  // utf8mb4_general_ci (45) and 23 bytes of filler.
  std::string req(4 + 32, '\0');
  // Packet header: a 3-byte little-endian length, where 32 fits in the low byte, then the sequence
  // number.
  req[0] = 32;
  // Numbers run on within an exchange: a greeting numbered 0 is answered with 1.
  req[3] = static_cast<char>(sniffer.Sequence() + 1);
  uint32_t mine = kClientProtocol41 | kClientSSL | kClientSecureConnection | 0x00000001 /* long password */ |
                  0x00080000 /* plugin auth */;
  for (int i = 0; i < 4; ++i) req[4 + i] = static_cast<char>((mine >> (8 * i)) & 0xff);
  uint32_t maxPacket = 64u << 20;
  // Little-endian, like the flags: 64 MiB is 0x04000000 and goes out as 00 00 00 04.
  for (int i = 0; i < 4; ++i) req[8 + i] = static_cast<char>((maxPacket >> (8 * i)) & 0xff);
  req[12] = 45;
  if (auto st = WriteAll(fd, req); !st) return Fail(st.error());

  SSLPtr ssl(SSL_new(sslCtx.get()));
  // The SSL object only borrows the descriptor; freeing it does not close the socket, which stays
  // with conn.
  SSL_set_fd(ssl.get(), fd);
  // SNI carries DNS names only, so an address is not sent.
  if (!tls.serverName.empty() && !IsIPAddress(tls.serverName))
    SSL_set_tlsext_host_name(ssl.get(), tls.serverName.c_str());
  // SSL_VERIFY_PEER alone checks the chain, not whom the certificate was issued to. That check is
  // added here, against the certificate's IP entries for an address and its host names otherwise.
  if (tls.mode == "verify-full") {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (IsIPAddress(tls.serverName)) X509_VERIFY_PARAM_set1_ip_asc(param, tls.serverName.c_str());
    else X509_VERIFY_PARAM_set1_host(param, tls.serverName.c_str(), 0);
  }
  at("during the TLS handshake");
  // A cancel shuts the socket, which ends a blocked handshake.
  auto reg = ctx.OnDone([fd] { ::shutdown(fd, SHUT_RDWR); });
  // A stale entry in the queue could otherwise be taken for the handshake's own failure.
  ERR_clear_error();
  if (SSL_connect(ssl.get()) != 1) {
    // Asked first: a cancel shuts the socket, and the TLS error that follows would hide the real
    // cause.
    if (auto e = ctx.Err()) return Fail(*e);
    long vr = SSL_get_verify_result(ssl.get());
    if (vr != X509_V_OK) return Fail(Errorf("tls: {}", X509_verify_cert_error_string(vr)));
    // IsTLSError recognises handshake failures by the "tls: " prefix, so the two must change
    // together.
    return Fail(Errorf("tls: {}", OpenSSLError()));
  }
  TLSState st;
  st.version = VersionName(ssl.get());
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl.get());
  // Null where a suite has no standard name; OpenSSL's own name is used then.
  const char* std = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  st.cipher = std ? std : (cipher ? SSL_CIPHER_get_name(cipher) : "");
  // The chain belongs to the SSL object and is not freed here.
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get())) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      unsigned char* der = nullptr;
      // Allocates the buffer because der starts out null, hence the OPENSSL_free below.
      int len = i2d_X509(sk_X509_value(chain, i), &der);
      if (len > 0) st.peerCerts.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
      OPENSSL_free(der);
    }
  }
  // Unlike the chain, this is a counted reference and has to be freed.
  X509* leaf = SSL_get1_peer_certificate(ssl.get());
  if (!leaf) return Fail(Error("the server sent no certificate"));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned mdLen = 0;
  X509_digest(leaf, EVP_sha1(), md, &mdLen);
  X509_free(leaf);
  // SHA-1's 20 bytes become 40 upper-case hex digits without separators.
  for (unsigned i = 0; i < mdLen; ++i) out.fingerprint += fmt::format("{:02X}", md[i]);
  out.tls = true;
  out.tlsText = TLSText(st);
  if (hooks && hooks->tlsDone) hooks->tlsDone(st);
  return out;
}

namespace {

// A cached result and the moment it was stored, from which its age is counted.
struct KeptPreflight {
  PreflightResult result;
  Clock::time_point at;
};

// Guards kept; the three functions below hold it for their whole run.
std::mutex keptMu;
std::map<PreflightKey, KeptPreflight> kept;

}  // namespace

// The TLS settings are part of the order, so a result found under "require" is not reused for
// "verify-full". A new setting has to join both ties at the same position, or differing settings
// would share an entry.
bool PreflightKey::operator<(const PreflightKey& o) const {
  return std::tie(route, network, address, tls.mode, tls.caFile, tls.certFile, tls.keyFile, tls.serverName) <
         std::tie(o.route, o.network, o.address, o.tls.mode, o.tls.caFile, o.tls.certFile, o.tls.keyFile,
                  o.tls.serverName);
}

std::optional<PreflightResult> RecentPreflight(const PreflightKey& key) {
  std::lock_guard lk(keptMu);
  auto it = kept.find(key);
  if (it == kept.end()) return std::nullopt;
  // Old entries go only when looked up. At 600 seconds, one stored at t is still returned at t+599
  // and erased at t+600.
  if (Clock::now() >= it->second.at + PreflightKeep) {
    kept.erase(it);
    return std::nullopt;
  }
  return it->second.result;
}

// Replaces an existing entry and starts its age anew.
void KeepPreflight(const PreflightKey& key, const PreflightResult& result) {
  std::lock_guard lk(keptMu);
  kept[key] = KeptPreflight{result, Clock::now()};
}

void ForgetPreflight(const PreflightKey& key) {
  std::lock_guard lk(keptMu);
  kept.erase(key);
}

}  // namespace bexlune::driver::mysql
