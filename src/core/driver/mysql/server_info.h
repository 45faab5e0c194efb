#pragma once
// The server's identity as its first handshake packet tells it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bexlune::driver::mysql {

struct ServerInfo {
  std::string version;        // exactly as the server sent it
  uint32_t connectionID = 0;  // 0 when unknown
  bool mariadb = false;
  int major = 0;  // 0: unknown
  int minor = 0;
  int patch = 0;

  // "10.11.6" when the version is known, else the raw text.
  std::string String() const;
  // True when (major, minor, patch) >= (a, b, c).
  bool AtLeast(int a, int b, int c) const;
};

// Reads a version text such as "5.5.5-10.11.6-MariaDB-log" or "8.0.36".
ServerInfo ParseVersion(std::string_view text);

// What a server's first packet (the payload, without the 4-byte header)
// says. Nullopt for an error packet (0xFF) or a payload too short to read.
std::optional<ServerInfo> ParseGreeting(std::string_view payload);

// Collects the bytes a server sends first until one whole packet is there.
class GreetingSniffer {
 public:
  // Feeds bytes read from the server. Returns true once the first packet is
  // complete (later calls change nothing).
  bool Feed(std::string_view bytes);
  bool Done() const { return done_; }
  // The first packet's payload once Done().
  const std::string& Payload() const { return payload_; }
  uint8_t Sequence() const { return seq_; }
  bool IsErrorPacket() const { return done_ && !payload_.empty() && static_cast<uint8_t>(payload_[0]) == 0xff; }

 private:
  std::string first_;
  std::string payload_;
  uint8_t seq_ = 0;
  bool done_ = false;
};

// Capability flags of the handshake that the driver looks at.
inline constexpr uint32_t kClientSSL = 0x00000800;
inline constexpr uint32_t kClientProtocol41 = 0x00000200;
inline constexpr uint32_t kClientSecureConnection = 0x00008000;

// The capability flags of a greeting payload (lower and upper halves), 0
// when they cannot be read.
uint32_t GreetingCapabilities(std::string_view payload);

// An error packet's number, SQLSTATE and message.
struct ErrPacket {
  uint16_t number = 0;
  std::string sqlstate;
  std::string message;
};
std::optional<ErrPacket> ParseErrPacket(std::string_view payload);

}  // namespace bexlune::driver::mysql
