#include "testing/servers.h"

#include <cstdlib>
#include <cstring>

namespace bexlune::testing {

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool UnderCI() {
  const char* v = std::getenv("CI");
  return v != nullptr && (std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0);
}

std::string TestData(const std::string& rel) {
  const char* d = std::getenv("BEXLUNE_TESTDATA");
  return std::string(d ? d : "testdata") + "/" + rel;
}

}  // namespace bexlune::testing
