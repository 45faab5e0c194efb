#pragma once
// The user messages of SSH failures: every failure names the hop and says
// what to do, and keeps its cause reachable.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/transport/options.h"
#include "core/transport/ssh_config.h"

namespace bexlune::transport {

// Every SSH failure other than a host-key one; found with As<SSHError>.
struct SSHError {
  std::string Hop;   // the hop's name; empty for configuration failures
  std::string Step;  // "config", "host key", "connect", "auth", "handshake", "forward"
  std::string Msg;   // the whole user message
};

// An error whose text is msg, carrying an SSHError and wrapping cause.
Error sshError(std::string hop, std::string step, std::string msg, const Error& cause);

// What a sign-in plan offered, for messages.
struct SSHAuthReport {
  std::vector<std::string> offered;
  std::vector<std::string> notes;
  std::vector<std::string> allowed;  // methods the server said may continue
};

// A channel-open refusal of the server: its reason code and message.
struct ChannelRefusal {
  int reason = 0;
  std::string message;
};

// Raised for a sign-in that every method failed.
inline const Error ErrUnableToAuthenticate = Error::Sentinel("ssh: unable to authenticate");

bool isTimeout(const Error& err);
std::string seconds(Duration d);

Error connectError(const std::string* wayIn, Duration limit, const Error& err, const SSHHop& hop);
Error handshakeError(const SSHAuthReport& plan, const Error& err, const SSHHop& hop);
std::string authMessage(const SSHAuthReport& plan, const SSHHop& hop);
std::string forwardMessage(const std::string& hop, const std::string& target, const Error& err);

}  // namespace bexlune::transport
