/*
 * Splits an address into host and port text, joins the two again, and recognises IP literals.
 * JoinHostPort puts back the brackets that SplitHostPort takes off, so an IPv6 host survives both
 * ways. The port stays unchecked text and may be empty.
 */
#include "core/conn/hostport.h"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace bexlune::conn {

namespace {
std::unexpected<Error> addrErr(std::string_view addr, std::string_view why) {
  return Fail(fmt::format("address {}: {}", addr, why));
}
}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  constexpr std::string_view missingPort = "missing port in address";
  constexpr std::string_view tooManyColons = "too many colons in address";
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return addrErr(hp, missingPort);
  // j and k are where the searches for stray brackets start. In "[::1]:80" the "]" is at 4, so j
  // becomes 1 and k 5, just past the legal pair.
  size_t j = 0, k = 0;
  std::string_view host;
  if (hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return addrErr(hp, "missing ']' in address");
    if (end + 1 == hp.size()) return addrErr(hp, missingPort);
    // The last colon must directly follow "]". In "[::1]:80:90" it is at 8, not 5.
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return addrErr(hp, tooManyColons);
      return addrErr(hp, missingPort);
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return addrErr(hp, tooManyColons);
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return addrErr(hp, "unexpected '[' in address");
  if (hp.substr(k).find(']') != std::string_view::npos) return addrErr(hp, "unexpected ']' in address");
  return std::pair<std::string, std::string>{std::string(host), std::string(hp.substr(i + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool IsIP(std::string_view s) {
  std::string str(s);
  unsigned char buf[16];
  if (inet_pton(AF_INET, str.c_str(), buf) == 1) return true;
  // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1"; an empty zone is refused.
  if (size_t pct = str.find('%'); pct != std::string::npos) {
    if (pct + 1 == str.size()) return false;
    str.resize(pct);
  }
  return inet_pton(AF_INET6, str.c_str(), buf) == 1;
}

}  // namespace bexlune::conn
