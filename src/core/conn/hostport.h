#pragma once
// host:port text as Go's net package reads and writes it.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace bexlune::conn {

// Splits "host:port", "[host]:port" or "[host%zone]:port" into host (without
// brackets) and port text. Fails with "address %s: missing port in address",
// "too many colons in address", "missing ']' in address" and the like.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// host + ":" + port, bracketing a host that holds ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

// True when s is an IPv4 or IPv6 address literal (an IPv6 zone allowed).
bool IsIP(std::string_view s);

}  // namespace bexlune::conn
