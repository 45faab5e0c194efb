#pragma once
// Environment variables a test cannot run without. ctest sets them for
// every test (cmake/bexlune.cmake); a test binary started by hand needs the
// same, and a test that finds one missing fails saying which, instead of
// failing on a null or a path that is not there.

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace bexlune::testing {

// The value of `name`, which must be set and not empty; `what` says what it
// holds and how to set it. A missing variable throws, so the test fails
// (gtest reports the exception) with the variable's name and `what`.
inline std::string RequiredEnv(const char* name, const std::string& what) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: the test needs " + what);
  }
  return v;
}

}  // namespace bexlune::testing
