/*
 * Connects to a remote server through a relay client, keeps that connection checked, and dials
 * streams over it. Start runs connect, which turns the configured text into an address, makes a
 * client, pings it and stores it; a monitor task then pings on a beat and hands connect to the
 * keeper when too many pings fail. DialContext waits for the keeper, then uses the stored client.
 * The client, its path text and its ping time are shared between threads under cmu_. The rest
 * parses and makes keys, looks up TXT records and reads pasted command lines.
 */
#include "core/transport/zidizud.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <netdb.h>
#include <resolv.h>

#include <charconv>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "base/log.h"
#include "base/lazylib.h"
#include "base/text.h"
#include "core/conn/hostport.h"

namespace bexlune::transport {

namespace {

constexpr std::string_view kPrivPrefix = "privkey:";
constexpr std::string_view kPubPrefix = "nodekey:";

// An empty string passes, so callers must check the length as well; both callers here do.
bool IsLowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Each byte gives exactly two digits, zero-padded, so 10 becomes "0a" and 32 bytes give the 64
// digits the parsers demand.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

// Strips every leading and trailing quote of either kind without pairing them, so a word holding
// only one half of a quoted phrase comes out bare too.
std::string TrimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return std::string(s);
}

// Accepts a decimal number that fills the whole text and lies in min to max. "80x" fails because
// parsing stops before the end, and a number too large for int fails through ec.
std::optional<int> ParsePort(std::string_view s, int min, int max) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return std::nullopt;
  return v;
}

// An IPv4 address written as IPv4-mapped IPv6 comes back as plain IPv4.
std::string CanonicalIP(std::string_view ip) {
  in6_addr a6{};
  std::string s(ip);
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1 && IN6_IS_ADDR_V4MAPPED(&a6)) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    return buf;
  }
  return s;
}

std::string TrimBrackets(std::string_view h) {
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  return std::string(h);
}

// Fractions of a millisecond are cut off, not rounded: 12.9 ms reads "12 ms".
std::string Ms(Duration d) {
  return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// Without a cause the result is just the ZidizudError record; with one, the message stays the same
// and callers can still test for the cause, such as a cancellation, with Is.
bexlune::Error MakeZidizudError(std::string msg, std::optional<Error> cause) {
  Error e = Error::WithPayload(msg, ZidizudError{msg, cause});
  if (!cause) return e;
  // The record and the cause are both reachable through the result.
  return Error::Joining({e, *cause}, msg);
}

// 66 is the two-character prefix plus 64 digits. There is no trimming or case folding, so callers
// must trim first.
bool ValidZidizudAddr(std::string_view text) {
  return text.size() == 66 && text.substr(0, 2) == "tc" && IsLowerHex(text.substr(2));
}

// Wants exactly 72 characters, the 8 of the prefix and 64 digits, with no surrounding space. Each
// kind of bad input gives the same error.
Result<std::array<uint8_t, 32>> ParseZidizudKey(std::string_view keyText) {
  if (keyText.size() != kPrivPrefix.size() + 64 || keyText.substr(0, kPrivPrefix.size()) != kPrivPrefix ||
      !IsLowerHex(keyText.substr(kPrivPrefix.size())))
    return Fail(ErrZidizudKeyDamaged);
  std::array<uint8_t, 32> key{};
  std::string_view hex = keyText.substr(kPrivPrefix.size());
  // Each pair of digits becomes one byte, so "f8" at the start sets key[0] to 248. The digits were
  // checked above, so from_chars can't fail here and its result isn't looked at.
  for (size_t i = 0; i < 32; ++i) {
    unsigned v = 0;
    std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    key[i] = static_cast<uint8_t>(v);
  }
  return key;
}

std::string NewZidizudKey() {
  std::array<uint8_t, 32> key{};
  RAND_bytes(key.data(), static_cast<int>(key.size()));
  // Curve25519 clamping, as node private keys carry it.
  key[0] &= 248;
  // Clears the top bit and sets the one below it, so 0xff becomes 0x7f and 0x00 becomes 0x40. The
  // line before clears the three lowest bits of the first byte.
  key[31] = static_cast<uint8_t>((key[31] & 127) | 64);
  return std::string(kPrivPrefix) + Hex(key.data(), key.size());
}

// OpenSSL derives the X25519 public key from the private bytes. A key that doesn't parse and one
// that OpenSSL refuses both come back as ErrZidizudKeyDamaged.
Result<std::string> ZidizudPublicKey(std::string_view keyText) {
  auto key = ParseZidizudKey(keyText);
  if (!key) return Fail(key.error());
  EVP_PKEY* pk = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key->data(), key->size());
  if (!pk) return Fail(ErrZidizudKeyDamaged);
  uint8_t pub[32];
  // Holds the buffer size going in and the number of bytes written coming out, which is why it is
  // compared with 32 afterwards.
  size_t len = sizeof pub;
  int ok = EVP_PKEY_get_raw_public_key(pk, pub, &len);
  // Freed before the results are checked, so the error return below doesn't leak the key object.
  EVP_PKEY_free(pk);
  if (ok != 1 || len != 32) return Fail(ErrZidizudKeyDamaged);
  return std::string(kPubPrefix) + Hex(pub, len);
}

// Returns one string per TXT record in the answer, in answer order. The resolver state is local to
// the call, so concurrent look-ups don't share it, and the Defer closes it on every return.
Result<std::vector<std::string>> SystemLookupTXT(const Context& ctx, const std::string& name) {
  struct __res_state st {};
  if (res_ninit(&st) != 0) return Fail(Error("the system resolver could not start"));
  Defer close([&] { res_nclose(&st); });
  if (auto left = ctx.Remaining()) {
    // The resolver takes whole seconds, so the time left is rounded down but kept at 1 or more:
    // 2.9 s gives 2, and 0.4 s gives 1 instead of 0.
    st.retrans = std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*left).count()));
    st.retry = 1;
  }
  unsigned char answer[8192];
  int n = res_nquery(&st, name.c_str(), ns_c_in, ns_t_txt, answer, sizeof answer);
  if (n < 0) {
    // When the context has ended, its error is reported in place of the resolver's, so callers can
    // recognise a cancellation or deadline.
    if (auto e = ctx.Err()) return Fail(*e);
    return Fail(Errorf("lookup {}: {}", name, st.res_h_errno == HOST_NOT_FOUND ? "no such host" : hstrerror(st.res_h_errno)));
  }
  ns_msg msg;
  if (ns_initparse(answer, n, &msg) != 0) return Fail(Errorf("lookup {}: unreadable answer", name));
  std::vector<std::string> out;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    // An answer section can also hold other record types, such as the CNAME records that led to
    // the name; these are skipped.
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_txt) continue;
    const unsigned char* p = ns_rr_rdata(rr);
    const unsigned char* end = p + ns_rr_rdlen(rr);
    std::string txt;
    // TXT data is a run of pieces, each a length byte followed by that many bytes. They are joined
    // with no separator, so 3 "abc" 2 "de" gives "abcde". A length that runs past the record ends
    // the loop and keeps the pieces read so far.
    while (p < end) {
      unsigned len = *p++;
      if (p + len > end) break;
      txt.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
    out.push_back(std::move(txt));
  }
  return out;
}

// Returns a literal address as it is, with no look-up. Other text must look like a DNS name, with
// a dot and no space, slash, colon or at sign, and its TXT records are then searched. An empty
// lookup function means the system resolver.
Result<std::string> ResolveZidizudAddr(const Context& ctx, std::string_view text, const LookupTXTFunc& lookup) {
  std::string t(TrimSpace(text));
  if (t.empty()) return Fail(MakeZidizudError("the zidizud address is missing: paste the one `zidizud serve` printed"));
  if (ValidZidizudAddr(t)) return t;
  if (t.find('.') == std::string::npos || t.find_first_of(" \t/:@") != std::string::npos)
    return Fail(MakeZidizudError("that is not a zidizud address (tc\xE2\x80\xA6) or a DNS name holding one"));
  // An address with a suffix, such as a pasted "tc….something", would pass as a DNS name. Checking
  // each label catches it here and gives a clearer message than a failed look-up would.
  std::string_view labels = t;
  if (!labels.empty() && labels.back() == '.') labels.remove_suffix(1);
  size_t start = 0;
  while (start <= labels.size()) {
    size_t dot = labels.find('.', start);
    std::string_view label = labels.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ValidZidizudAddr(label))
      return Fail(MakeZidizudError("the address has something after it: paste the zidizud address alone"));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The look-up gets a five-second timeout of its own, derived from ctx.
  auto [lctx, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  Defer c(cancel);
  auto records = lookup ? lookup(lctx, t) : SystemLookupTXT(lctx, t);
  if (!records)
    return Fail(MakeZidizudError("could not read the TXT record of " + t + ": " + records.error().Message(), records.error()));
  for (const auto& r : *records) {
    // The first record that starts with "zidizud=" decides: if its value is invalid the search
    // ends with an error, and later records aren't tried. The 8 below is the length of that
    // prefix.
    if (r.rfind("zidizud=", 0) != 0) continue;
    std::string addr(TrimSpace(std::string_view(r).substr(8)));
    if (ValidZidizudAddr(addr)) return addr;
    return Fail(MakeZidizudError("the zidizud= TXT record of " + t + " holds no valid zidizud address"));
  }
  return Fail(MakeZidizudError(t + " has no zidizud= TXT record"));
}

// DialContext uses this to choose between a port on the server and an address beyond it. Names are
// compared in lower case and with brackets removed, so "[::1]" and "LOCALHOST" both match.
bool ZidizudServerHost(std::string_view host) {
  std::string h = ToLowerASCII(TrimBrackets(host));
  if (h.empty() || h == "localhost") return true;
  if (h.size() >= 10 && h.compare(h.size() - 10, 10, ".localhost") == 0) return true;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
  }
  return false;
}

namespace {

// host and port are the target as seen from the server; local is the port on this side, 0 when
// none was named.
struct Mapping {
  std::string host;
  int port = 0, local = 0;
};

std::optional<Mapping> ParseMapping(std::string_view f) {
  size_t colon = f.find(':');
  std::string_view first = f.substr(0, colon);
  auto local = ParsePort(first, 0, 65535);
  if (!local) return std::nullopt;
  if (colon == std::string_view::npos) {
    // A lone number is the target port, so 0 is refused here, while "0:5432" is accepted with
    // local 0.
    if (*local == 0) return std::nullopt;
    return Mapping{"localhost", *local, 0};
  }
  std::string_view rest = f.substr(colon + 1);
  if (auto p = ParsePort(rest, 0, 65535)) {
    if (*p < 1) return std::nullopt;
    return Mapping{"localhost", *p, *local};
  }
  auto hp = conn::SplitHostPort(rest);
  // The target must be an IP address without a zone; host names are refused here, as they are in
  // DialContext.
  if (!hp || !conn::IsIP(hp->first) || hp->first.find('%') != std::string::npos) return std::nullopt;
  // Brackets belong to IPv6 addresses only.
  if (rest.front() == '[' && hp->first.find(':') == std::string::npos) return std::nullopt;
  auto port = ParsePort(hp->second, 1, 65535);
  if (!port) return std::nullopt;
  return Mapping{CanonicalIP(hp->first), *port, *local};
}

}  // namespace

// OK stays false unless the program is zidizud, by name or path, and the first argument left is a
// valid address. For "$ zidizud forward tc… 15432:5432 8080" the result has Port 5432, LocalPort
// 15432 and More 1.
ZidizudCommand ParseZidizudCommand(std::string_view text) {
  std::string s(text);
  for (std::string_view from : {"\\\n", "\\\r\n"}) {
    // Joins lines continued with a backslash. The search resumes at the inserted space, so it
    // moves forward and ends.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at)) s.replace(at, from.size(), " ");
  }
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) fields.push_back(s.substr(i, j - i));
    i = j;
  }
  // Drops a shell prompt copied along with the command, if it stands as a word of its own.
  if (!fields.empty() && (fields[0] == "$" || fields[0] == "%" || fields[0] == "#")) fields.erase(fields.begin());
  ZidizudCommand out;
  if (fields.size() < 2) return out;
  std::string prog = TrimQuotes(fields[0]);
  if (prog != "zidizud" && !(prog.size() >= 8 && prog.compare(prog.size() - 8, 8, "/zidizud") == 0)) return out;
  std::vector<std::string> args;
  for (size_t k = 1; k < fields.size(); ++k) {
    std::string f = TrimQuotes(fields[k]);
    if (!f.empty() && f[0] == '-') continue;
    args.push_back(f);
  }
  if (!args.empty() && (args[0] == "forward" || args[0] == "browse" || args[0] == "serve")) args.erase(args.begin());
  if (args.empty() || !ValidZidizudAddr(args[0])) return out;
  out.Addr = args[0];
  // With no valid mapping after the address the result is still OK, with this host and port 0, so
  // callers must be ready for a zero port.
  out.Host = "localhost";
  int valid = 0;
  for (size_t k = 1; k < args.size(); ++k) {
    auto m = ParseMapping(args[k]);
    // Arguments that aren't mappings are passed over. The first valid one fills the result and the
    // others are only counted.
    if (!m) continue;
    if (valid == 0) {
      out.Host = m->host;
      out.Port = m->port;
      out.LocalPort = m->local;
    }
    ++valid;
  }
  out.More = valid > 1 ? valid - 1 : 0;
  out.OK = true;
  return out;
}

Result<std::unique_ptr<ZidizudRelayClient>> NoZidizudClient(const ZidizudClientConfig&) {
  return Fail(Error(
      "this build of Bexlune has no zidizud relay client: reach the database with an SSH tunnel or a direct "
      "connection instead"));
}

// ---------------------------------------------------------------------------
// The transport.

Zidizud::Zidizud(const conn::Profile& p, ZidizudOptions o)
    : keeper_(conn::TransportKind("zidizud"), o.BackoffMin, o.BackoffMax, std::chrono::seconds(60),
              [this](const Context& ctx, uint64_t gen) { monitor(ctx, gen); }),
      p_(p),
      o_(std::move(o)) {
  // Calling an empty std::function throws, so a maker is put in place here and connect can call it
  // unchecked.
  if (!o_.NewClient) o_.NewClient = NoZidizudClient;
}

// The keeper and the monitor tasks are stopped before the client is dropped, because both run code
// that uses this object, and a connect after the drop would store a client again.
Zidizud::~Zidizud() {
  keeper_.Stop();
  monitorTasks_.Stop();
  dropClient();
}

// A cancellation is passed on unwrapped, so it isn't shown as a server problem. Timeouts are also
// recognised by their text, for errors that don't carry ErrDeadlineExceeded, and get advice that
// names this client's public key when there is one.
Error Zidizud::pingError(const Error& err, const ZidizudRelayClient& c) const {
  if (Is(err, ErrCanceled)) return err;
  std::string text = err.Message();
  std::string msg;
  if (Is(err, ErrDeadlineExceeded) || text.find("timeout") != std::string::npos ||
      text.find("deadline") != std::string::npos) {
    msg = "the zidizud server did not answer through its relay. Check that `zidizud serve` still runs and that the "
          "address is its current one";
    std::string pub = c.PublicKey();
    if (!pub.empty()) msg += "; if the server uses --allow, it must allow " + pub;
  } else {
    msg = text;
  }
  return MakeZidizudError(msg, err);
}

// Runs for the first start and for each reconnect the keeper makes. The new client replaces the
// stored one only after its ping succeeds, so a failure on the way leaves the stored client as it
// was.
bexlune::Status Zidizud::connect(const Context& ctx) {
  auto addr = ResolveZidizudAddr(ctx, p_.ZidizudAddr.Reveal(), o_.LookupTXT);
  if (!addr) return Fail(addr.error());
  ZidizudClientConfig cfg;
  cfg.Addr = *addr;
  cfg.DERPMapURL = std::string(TrimSpace(p_.Transport.Zidizud.DERPMapURL));
  cfg.Logf = o_.Logf;
  if (!o_.ClientKey.Empty()) {
    auto key = ParseZidizudKey(o_.ClientKey.Reveal());
    if (!key) return Fail(key.error());
    cfg.PrivateKey = *key;
  }
  auto made = o_.NewClient(cfg);
  if (!made) return Fail(made.error());
  // Shared, because DialContext and monitor copy the pointer under the lock and use it after
  // releasing it. Their copy keeps the object alive when a reconnect replaces it.
  std::shared_ptr<ZidizudRelayClient> client(std::move(*made));
  // A placeholder that the call or one of the handlers below replaces.
  Result<Duration> ping = Fail(Error("no ping"));
  try {
    ping = client->Ping(ctx);
  } catch (const std::exception& e) {
    ping = Fail(Errorf("zidizud could not start (is the DERP map valid?): {}", e.what()));
  } catch (...) {
    ping = Fail(Error("zidizud could not start (is the DERP map valid?): unknown failure"));
  }
  if (!ping) {
    Error err = pingError(ping.error(), *client);
    (void)client->Close();  // the ping failed already; that error is the one reported
    return Fail(err);
  }
  std::string path;
  {
    // This ping only finds out how the server is reached, for Describe. Its failure leaves path
    // empty and doesn't fail the connection.
    auto [dctx, cancel] = WithTimeout(ctx, std::chrono::seconds(3));
    Defer c(cancel);
    auto d = client->DiscoPing(dctx);
    if (d && *d && (*d)->Err.empty()) {
      if (!(*d)->DirectEndpoint.empty()) path = "direct";
      else if (!(*d)->RelayRegion.empty()) path = "relayed through " + (*d)->RelayRegion;
      else path = "relayed";
    }
  }
  std::shared_ptr<ZidizudRelayClient> old;
  {
    std::lock_guard lk(cmu_);
    // Client, path and ping time change under one lock, so Describe can't mix the values of two
    // clients. The old client is closed after the lock is released, so a slow close doesn't hold
    // up other callers.
    old = std::exchange(client_, client);
    path_ = path;
    ping_ = *ping;
  }
  if (old) (void)old->Close();  // the old client is replaced; its close is clean-up
  return Ok();
}

// Can be called repeatedly, as Close and then the destructor do: the move leaves client_ null, so
// the second call finds nothing to close.
void Zidizud::dropClient() {
  std::shared_ptr<ZidizudRelayClient> c;
  {
    std::lock_guard lk(cmu_);
    c = std::move(client_);
  }
  if (c) (void)c->Close();  // the transport is closing; nothing is left to tell
}

// Nothing is connected when libssl can't be loaded or when Begin fails or returns true. Otherwise
// the outcome of connect, good or bad, goes to Finish, which supplies the generation number that
// monitor needs.
bexlune::Status Zidizud::Start(const Context& ctx) {
  if (auto st = lazylib::Require("libssl"); !st) return Fail(Wrap(st.error(), "zidizud"));
  auto begun = keeper_.Begin("Reaching the zidizud server");
  if (!begun) return Fail(begun.error());
  if (*begun) return Ok();
  std::optional<Error> err;
  if (auto st = connect(ctx); !st) err = st.error();
  auto gen = keeper_.Finish(err);
  if (!gen) {
    // connect may have stored a working client even though Finish reports an error, so it is
    // closed here.
    dropClient();
    return Fail(gen.error());
  }
  // The keeper's after-up task runs only after reconnects; the first
  // generation's health check starts here.
  uint64_t g = *gen;
  monitorTasks_.Go([this, g](const Context& c) { monitor(c, g); });
  return Ok();
}

// Watches one generation and ends when NextBeat returns false, when the client is gone, or after
// reporting a loss. Unset options mean a ping every 30 seconds and a limit of 3 misses.
void Zidizud::monitor(const Context& ctx, uint64_t generation) {
  Duration every = OrDefault(o_.HealthEvery, std::chrono::seconds(30));
  int max = o_.HealthMax > 0 ? o_.HealthMax : 3;
  int misses = 0;
  const Context& closed = keeper_.Done();
  while (keeper_.NextBeat(ctx, every, generation)) {
    std::shared_ptr<ZidizudRelayClient> c;
    {
      std::lock_guard lk(cmu_);
      c = client_;
    }
    if (!c) return;
    // The ping's context comes from the keeper's Done, not from ctx, and it has one interval to
    // finish.
    auto [pctx, pcancel] = WithTimeout(closed, every);
    auto d = c->DiscoPing(pctx);
    pcancel();
    // An error, an empty result and a result carrying an error text all count as a miss.
    std::optional<Error> fail;
    if (!d) fail = d.error();
    else if (!*d) fail = Error("no answer");
    else if (!(*d)->Err.empty()) fail = Error((*d)->Err);
    if (!fail) {
      // Only misses in a row count: with a limit of 3, two misses, an answer and another miss
      // leave the count at 1.
      misses = 0;
      // Seconds are turned into a nanosecond count, so 0.025 becomes 25,000,000.
      keeper_.SetRTT(generation, Duration(static_cast<int64_t>((*d)->LatencySeconds * 1e9)));
      std::string path = !(*d)->DirectEndpoint.empty() ? "direct"
                         : !(*d)->RelayRegion.empty()  ? "relayed through " + (*d)->RelayRegion
                                                       : "relayed";
      std::lock_guard lk(cmu_);
      path_ = path;
      continue;
    }
    if (++misses >= max) {
      // The keeper gets connect as the way to re-establish the link. This loop must end here,
      // since its generation is over and the next one gets its own monitor.
      keeper_.Lost(generation, Errorf("no answer from the zidizud server to {} pings in a row", misses),
                   [this](const Context& c) { return connect(c); });
      return;
    }
  }
}

// The network argument is ignored. A host that means the server is dialled by port alone; any
// other must be an IP address and goes through the exit node.
Result<Conn> Zidizud::DialContext(const Context& ctx, std::string_view, std::string_view address) {
  if (auto st = keeper_.Await(ctx, "the zidizud tunnel"); !st) return Fail(st.error());
  auto hp = conn::SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  auto port = ParsePort(hp->second, 1, 65535);
  if (!port) return Fail(Errorf("zidizud: bad port {}", Quote(hp->second)));
  std::shared_ptr<ZidizudRelayClient> c;
  {
    std::lock_guard lk(cmu_);
    c = client_;
  }
  // The client can be gone even after Await succeeded, when Close runs in between.
  if (!c) return Fail(ErrNotStarted);
  std::string addr(address);
  if (ZidizudServerHost(hp->first)) {
    auto conn = c->DialServerPort(ctx, *port);
    if (!conn)
      return Fail(Error::Wrapping(conn.error(), fmt::format("the zidizud server did not take port {} (does `zidizud "
                                                            "serve` serve it?): {}",
                                                            *port, conn.error().Message())));
    // The stream moves into a new Conn labelled with the address the caller asked for.
    return Conn(conn->Release(), addr);
  }
  std::string host = TrimBrackets(hp->first);
  if (!conn::IsIP(host))
    return Fail(Errorf("through zidizud the host must be localhost or an IP address the server reaches as an exit "
                       "node; {} is a name, and zidizud resolves none",
                       Quote(hp->first)));
  std::string target = conn::JoinHostPort(CanonicalIP(host), hp->second);
  auto conn = c->DialExitNode(ctx, target);
  if (!conn)
    return Fail(Error::Wrapping(conn.error(), fmt::format("the zidizud server did not reach {} (is it run as `zidizud "
                                                          "serve exit-node`?): {}",
                                                          addr, conn.error().Message())));
  return Conn(conn->Release(), addr);
}

// Gives text such as "server answered in 42 ms · direct · client nodekey:…", or nothing without a
// client. The path part is left out until a discovery ping has succeeded.
std::string Zidizud::Describe() {
  std::lock_guard lk(cmu_);
  if (!client_) return "";
  std::string out = "server answered in " + Ms(ping_);
  if (!path_.empty()) out += " \xC2\xB7 " + path_;
  std::string key = client_->PublicKey();
  // Twenty characters keep the 8 of "nodekey:" and the first 12 digits.
  if (key.size() > 20) key = key.substr(0, 20) + "\xE2\x80\xA6";
  out += " \xC2\xB7 client " + key;
  return out;
}

// The keeper is closed first and the monitor cancelled, then the client is dropped. Errors from
// closing the client are discarded, so the result is always Ok.
bexlune::Status Zidizud::Close() {
  keeper_.Close();
  monitorTasks_.Cancel();
  dropClient();
  return Ok();
}

Result<std::shared_ptr<Transport>> BuildZidizud(const conn::Profile& p, const ZidizudOptions& o) {
  return std::shared_ptr<Transport>(std::make_shared<Zidizud>(p, o));
}

}  // namespace bexlune::transport
