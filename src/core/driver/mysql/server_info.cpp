/*
 * Decodes the first packet a MySQL or MariaDB server sends, without doing any I/O. GreetingSniffer
 * gathers stream bytes until one packet is whole; its payload then goes to ParseErrPacket,
 * ParseGreeting and GreetingCapabilities, which each pick out their own part. Lengths are checked
 * before fields are read, so a short payload gives an empty or partial result.
 */
#include "core/driver/mysql/server_info.h"

#include <fmt/format.h>

#include "base/text.h"

namespace bexlune::driver::mysql {

std::string ServerInfo::String() const {
  // A major of 0 means no number was parsed, and the server's raw text is returned instead.
  if (major != 0) return fmt::format("{}.{}.{}", major, minor, patch);
  return version;
}

// The first part that differs decides: 10.2.0 is at least 5.7.9 because 10 > 5, whatever follows.
bool ServerInfo::AtLeast(int a, int b, int c) const {
  if (major != a) return major > a;
  if (minor != b) return minor > b;
  return patch >= c;
}

// "5.5.5-10.11.6-MariaDB" gives 10.11.6 with mariadb set, while version keeps the whole text.
ServerInfo ParseVersion(std::string_view text) {
  ServerInfo info;
  info.version = std::string(text);
  info.mariadb = ToLowerASCII(text).find("mariadb") != std::string::npos;
  std::string_view rest = text;
  // MariaDB puts this prefix before its real version; left in, the server would pass for 5.5.5.
  if (rest.size() >= 6 && rest.substr(0, 6) == "5.5.5-") rest.remove_prefix(6);
  size_t cut = rest.find_first_of("-+ ");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  int* parts[3] = {&info.major, &info.minor, &info.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      v = v * 10 + (c - '0');
      // Ends a long run of digits well before int could overflow.
      if (v > 1000000) break;
    }
    *parts[i] = v;
    // "10.11" ends here after two parts and leaves patch untouched.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return info;
}

std::optional<ServerInfo> ParseGreeting(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  if (static_cast<uint8_t>(payload[0]) == 0xff) return std::nullopt;
  std::string_view rest = payload.substr(1);
  size_t zero = rest.find('\0');
  // Without a NUL, all that is left counts as the version and no connection id is read.
  std::string_view version = zero == std::string_view::npos ? rest : rest.substr(0, zero);
  ServerInfo info = ParseVersion(version);
  if (zero != std::string_view::npos && rest.size() - (zero + 1) >= 4) {
    auto b = reinterpret_cast<const unsigned char*>(rest.data() + zero + 1);
    info.connectionID = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  return info;
}

// Returns true once the packet is whole; bytes fed after that are ignored.
bool GreetingSniffer::Feed(std::string_view bytes) {
  if (done_) return true;
  first_.append(bytes);
  if (first_.size() < 4) return false;
  auto b = reinterpret_cast<const unsigned char*>(first_.data());
  // Little-endian: 4a 00 00 means 74 bytes, so 78 are needed with the header.
  size_t len = b[0] | (b[1] << 8) | (b[2] << 16);
  if (first_.size() < 4 + len) return false;
  seq_ = b[3];
  payload_ = first_.substr(4, len);
  first_.clear();
  first_.shrink_to_fit();
  done_ = true;
  return true;
}

uint32_t GreetingCapabilities(std::string_view p) {
  // protocol(1) version NUL thread id(4) scramble(8) filler(1) caps low(2)
  // charset(1) status(2) caps high(2)
  if (p.empty() || static_cast<uint8_t>(p[0]) == 0xff) return 0;
  size_t zero = p.find('\0', 1);
  if (zero == std::string_view::npos) return 0;
  // With a six-character version the NUL is at 7, which puts the low flags at 21.
  size_t pos = zero + 1 + 4 + 8 + 1;
  if (p.size() < pos + 2) return 0;
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(p[i])); };
  uint32_t caps = u(pos) | u(pos + 1) << 8;
  pos += 2 + 1 + 2;
  // A greeting may end before the high half; the low 16 bits are then the whole answer.
  if (p.size() >= pos + 2) caps |= (u(pos) | u(pos + 1) << 8) << 16;
  return caps;
}

std::optional<ErrPacket> ParseErrPacket(std::string_view p) {
  if (p.size() < 3 || static_cast<uint8_t>(p[0]) != 0xff) return std::nullopt;
  ErrPacket e;
  e.number = static_cast<uint16_t>(static_cast<uint8_t>(p[1]) | static_cast<uint8_t>(p[2]) << 8);
  std::string_view rest = p.substr(3);
  // The state is optional: without '#' and five characters after it, everything past the number is
  // the message.
  if (!rest.empty() && rest[0] == '#' && rest.size() >= 6) {
    e.sqlstate = std::string(rest.substr(1, 5));
    rest.remove_prefix(6);
  }
  e.message = std::string(rest);
  return e;
}

}  // namespace bexlune::driver::mysql
