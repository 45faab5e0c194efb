/*
 * Turns low-level SSH failures into messages a user can act on. connectError covers reaching a hop
 * and handshakeError what follows on that connection; both take the first branch that fits, judged
 * by error values or by words in the text, and wrap the result with sshError. forwardMessage words
 * a failed channel through another hop and returns plain text, which connectError uses for a hop
 * reached that way. The order of branches matters, since one text can fit several.
 */
#include "core/transport/ssh_errors.h"

#include <cmath>

#include "base/context.h"
#include "base/text.h"
#include "core/transport/ssh_known_hosts.h"

namespace bexlune::transport {

namespace {

bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

// Searches the error and its chain of causes, so wrapping does not hide the words. Case counts,
// and MoreCauses() is not searched.
bool anyText(const Error& err, std::string_view sub) {
  for (const Error* e = &err; e; e = e->Cause())
    if (contains(e->Message(), sub)) return true;
  return false;
}

}  // namespace

// msg is moved into the payload, so its text is copied first and serves both the payload error and
// the joined one. The original cause is joined beside it, not added to the text shown.
Error sshError(std::string hop, std::string step, std::string msg, const Error& cause) {
  std::string text = msg;
  Error info = Error::WithPayload(text, SSHError{std::move(hop), std::move(step), std::move(msg)});
  return Error::Joining({info, cause}, text);
}

// A timeout may come as an error value or only as words, so both are tried.
bool isTimeout(const Error& err) {
  return Is(err, ErrDeadlineExceeded) || anyText(err, "i/o timeout") || anyText(err, "timed out") ||
         anyText(err, "Timeout");
}

// Rounds to the nearest whole second, halves away from zero: 1500 ms gives "2 s" and 400 ms gives
// "0 s".
std::string seconds(Duration d) {
  double s = std::chrono::duration<double>(d).count();
  return fmt::format("{} s", static_cast<long long>(std::llround(s)));
}

// wayIn is null when the hop is dialled directly; otherwise it names the SSH server in between,
// and the branches below are skipped. The lookup tests come before isTimeout, so a DNS timeout is
// told as a failed lookup, not as a silent host.
Error connectError(const std::string* wayIn, Duration limit, const Error& err, const SSHHop& hop) {
  std::string addr = hop.Addr();
  std::string msg;
  const std::string& text = err.Message();
  if (wayIn) {
    msg = forwardMessage(*wayIn, addr, err);
  } else if (contains(text, "lookup ") && contains(text, "no such host")) {
    msg = fmt::format("SSH host {} was not found: no DNS name or ssh_config alias by that name", hop.HostName);
  } else if (contains(text, "lookup ")) {
    // Keeps the words after the last ": ", so "lookup db: server misbehaving" leaves "server
    // misbehaving".
    std::string why = text.substr(text.rfind(": ") + 2);
    msg = fmt::format("could not look up SSH host {}: {}", hop.HostName, why);
  } else if (contains(text, "Connection refused")) {
    msg = fmt::format("{} refused the connection: no SSH server listens on port {} there", addr, hop.Port);
  } else if (contains(text, "No route to host") || contains(text, "Network is unreachable")) {
    msg = fmt::format("no route to {}: the host is down or this machine is not on its network", addr);
  } else if (isTimeout(err)) {
    msg = fmt::format("no answer from {} within {}: the host is down, or a firewall drops the connection", addr,
                      seconds(limit));
  } else if (Is(err, ErrCanceled)) {
    msg = "cancelled while connecting to " + addr;
  } else {
    msg = fmt::format("could not connect to {}: {}", addr, text);
  }
  return sshError(hop.Name(), "connect", msg, err);
}

std::string authMessage(const SSHAuthReport& plan, const SSHHop& hop) {
  std::string m = fmt::format("{} refused the sign-in as {}", hop.Name(), hop.User);
  if (!plan.offered.empty()) m += ". Offered: " + Join(plan.offered, ", ");
  if (!plan.allowed.empty()) {
    m += ". The server accepts: " + Join(plan.allowed, ", ");
    bool pw = false, offeredPw = false;
    for (const auto& a : plan.allowed) pw = pw || a == "password";
    for (const auto& o : plan.offered) offeredPw = offeredPw || o == "password";
    // The hint needs both conditions. With "publickey, password" accepted and only publickey
    // offered it appears; once a password was offered it would mislead.
    if (pw && !offeredPw) m += " (choose Password to sign in with one)";
  }
  if (!plan.notes.empty()) m += ". Not offered: " + Join(plan.notes, "; ");
  m += ". Check the SSH user and that the key is in the server's authorized_keys";
  return m;
}

Error handshakeError(const SSHAuthReport& plan, const Error& err, const SSHHop& hop) {
  // A host-key error goes back without a handshake wrapper, so its own message reaches the caller.
  // The direct chain is tried first.
  if (As<HostKeyError>(err)) {
    // The host-key error itself, found anywhere in the chain.
    for (const Error* e = &err; e; e = e->Cause())
      if (e->Payload<HostKeyError>()) return *e;
    // The payload was not on the direct chain, so the errors joined at each level are searched.
    for (const Error* e = &err; e; e = e->Cause())
      for (const auto& m : e->MoreCauses())
        if (As<HostKeyError>(m)) return m;
  }
  std::string text = err.Message();
  // 23 is the length of the prefix just tested; the two must change together.
  if (text.starts_with("ssh: handshake failed: ")) text = text.substr(23);
  std::string name = hop.Name();
  if (Is(err, ErrUnableToAuthenticate) || contains(text, "unable to authenticate"))
    return sshError(name, "auth", authMessage(plan, hop), err);
  std::string msg;
  // When the caller gave up or the time ran out, the socket was cut under
  // libssh, and what libssh then says is noise.
  if (Is(err, ErrCanceled)) return sshError(name, "handshake", "cancelled while connecting to " + hop.Addr(), err);
  if (Is(err, ErrDeadlineExceeded))
    return sshError(name, "handshake", fmt::format("{} stopped answering during the SSH handshake", name), err);
  if (contains(text, "no common algorithm") || contains(text, "no match for method")) {
    msg = fmt::format("{} and Bexlune share no SSH algorithm ({}): the server is very old or locked down", name, text);
  } else if (contains(text, "connection reset") || contains(text, "Connection reset") || contains(text, "EOF") ||
             contains(text, "disconnected") || contains(text, "Connection closed")) {
    msg = fmt::format(
        "{} closed the connection during the SSH handshake: it may not be an SSH server, or it turned this machine "
        "away (AllowUsers, MaxStartups, fail2ban)",
        name);
  } else if (contains(text, "version string") || contains(text, "invalid packet length") ||
             contains(text, "Protocol mismatch") || contains(text, "banner")) {
    msg = fmt::format("{} did not answer as an SSH server: is {} its SSH port?", hop.Addr(), hop.Port);
  } else if (isTimeout(err)) {
    // Deadline errors have returned above, so this branch serves timeouts known only by their
    // wording.
    msg = fmt::format("{} stopped answering during the SSH handshake", name);
  } else {
    msg = fmt::format("SSH handshake with {} failed: {}", name, text);
  }
  return sshError(name, "handshake", msg, err);
}

std::string forwardMessage(const std::string& hop, const std::string& target, const Error& err) {
  // A leading slash marks a Unix socket path, which changes the server settings named and the hint
  // given.
  bool socket = target.starts_with("/");
  const ChannelRefusal* r = nullptr;
  // Stops at the first refusal from the top of the chain; r stays null when there is none.
  for (const Error* e = &err; e && !r; e = e->Cause()) r = e->Payload<ChannelRefusal>();
  if (r && r->reason == 1)
    return fmt::format("SSH server {} refused to forward to {}: forwarding is turned off there ({})", hop, target,
                       socket ? "AllowStreamLocalForwarding" : "AllowTcpForwarding, PermitOpen");
  if (r && r->reason == 2) {
    std::string_view d = r->message;
    // Strips the generic opening: "open failed: Connection refused" becomes ": Connection
    // refused", then "Connection refused". A bare "open failed" leaves nothing and falls back to
    // "connect failed".
    if (d.starts_with("open failed")) d.remove_prefix(11);
    d = TrimSpace(d);
    if (d.starts_with(":")) d.remove_prefix(1);
    d = TrimSpace(d);
    std::string detail = d.empty() ? "connect failed" : std::string(d);
    // "connect failed" alone explains little, so a socket target gets likely causes; a more
    // precise detail is left as it is.
    if (socket && EqualFoldASCII(detail, "connect failed"))
      detail += ": no socket there, or the SSH user may not open it";
    return fmt::format("SSH server {} could not reach {}: {}", hop, target, detail);
  }
  // Other reasons have no wording of their own, so the server's message is passed on. Below this
  // line no refusal was found.
  if (r) return fmt::format("SSH server {} would not open a channel to {}: {}", hop, target, r->message);
  if (isTimeout(err)) return fmt::format("SSH server {} did not open a channel to {} in time", hop, target);
  if (Is(err, ErrCanceled)) return "cancelled while opening a channel to " + target;
  return fmt::format("could not reach {} through SSH server {}: {}", target, hop, err.Message());
}

}  // namespace bexlune::transport
