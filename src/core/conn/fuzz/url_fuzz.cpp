// Fuzzes ParseURL: it must never crash, an error must leave nothing behind,
// the password must never land in the profile, and every URL it accepts
// must print back (FormatURL) to a URL that reads as the same profile and
// password.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/conn/url.h"

using namespace bexlune::conn;

namespace {

void check(bool ok, const char* what, const std::string& in, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "%s\ninput: %s\n%s\n", what, in.c_str(), detail.c_str());
  std::abort();
}

// A MySQL host that no URL authority can carry has no round trip.
bool printable(const ParsedURL& r) {
  if (r.Profile.Engine != EngineMySQL && r.Profile.Engine != EngineMariaDB) return true;
  for (char c : r.Profile.Host)
    if (std::string_view(" \"<>\\^`{|}/?#@[]").find(c) != std::string_view::npos ||
        static_cast<unsigned char>(c) < 0x20)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto r = ParseURL(in);
  if (!r) {
    check(!r.error().Message().empty(), "empty error", in);
    return 0;
  }
  check(r->Profile.Password.Empty(), "password placed in the profile", in);
  if (!printable(*r)) return 0;
  const std::string url = FormatURL(r->Profile, r->Password);
  auto back = ParseURL(url);
  check(bool(back), "printed URL refused", in, url + "\n" + (back ? "" : back.error().Message()));
  check(back->Profile == r->Profile, "profile changed in the round trip", in, url + "\n" + MarshalProfile(back->Profile) + "\n" + MarshalProfile(r->Profile));
  check(back->Password == r->Password, "password changed in the round trip", in, url);
  return 0;
}
