#pragma once
// Connection URLs pasted into the connection form: PostgreSQL URLs as libpq
// reads them, MySQL and MariaDB URLs with the usual spellings of their TLS
// parameters, and SQLite file URLs.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/conn/profile.h"

namespace bexlune::conn {

struct ParsedURL {
  // The fields the URL gives; no identifier, name, folder, tag or transport.
  conn::Profile Profile;
  // From the user information or the "password" parameter; never placed in
  // the profile.
  std::string Password;
  // Sentences for the user, in the order they arose.
  std::vector<std::string> Notes;
  bool operator==(const ParsedURL&) const = default;
};

// Reads a connection URL. On error the result is empty and the error is a
// sentence for the user that never repeats the URL.
Result<ParsedURL> ParseURL(std::string_view text);

// A decimal port from 1 to 65535, else "port %q is not a number from 1 to
// 65535".
Result<int64_t> ParsePort(std::string_view text);

// The generic URL syntax as the reader needs it: every part percent-decoded,
// "+" read as a space in the query only.
struct URLParts {
  std::string Scheme;
  bool HasUser = false;
  std::string User;
  bool HasPassword = false;
  std::string Password;
  std::string Host;  // without brackets and port
  std::string Port;  // digits, or empty
  std::string Path;
  // Parameter name -> values in URL order; malformed pairs are skipped.
  std::map<std::string, std::vector<std::string>> Query;
  std::string Fragment;
};
// Fails with the parser's reason only, such as "invalid URL escape \"%zz\""
// or "invalid port \":ab\" after host".
Result<URLParts> SplitURL(std::string_view url);

// The URL of a profile, the other way round: the engine's scheme, the user
// and password, host and port (or the SQLite file), database and TLS
// settings, escaped so that ParseURL reads the same values back.
std::string FormatURL(const conn::Profile& p, std::string_view password = {});

}  // namespace bexlune::conn
