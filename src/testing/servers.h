#pragma once
// Test helpers for reaching the test servers that scripts/test-servers
// starts. Addresses, users and key paths come in environment variables
// (`scripts/test-servers env`). A test that needs a server and finds none
// skips with a message locally and fails under CI (CI=true).

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bexlune::testing {

// The value of an environment variable, or nullopt when unset or empty.
std::optional<std::string> Env(const char* name);

// True when running under CI (CI=true).
bool UnderCI();

// The directory of this package's test data (BEXLUNE_TESTDATA).
std::string TestData(const std::string& rel);

}  // namespace bexlune::testing

// Reads environment variable `name` into `var` (a std::string), or skips the
// test (fails it under CI) when the test servers are not running.
#define BEXLUNE_REQUIRE_ENV(var, name)                                                     \
  std::string var;                                                                         \
  do {                                                                                     \
    auto bexlune_v_ = ::bexlune::testing::Env(name);                                       \
    if (!bexlune_v_) {                                                                     \
      if (::bexlune::testing::UnderCI()) {                                                 \
        FAIL() << name << " is not set: the test servers are not running (make test starts them)"; \
      } else {                                                                             \
        GTEST_SKIP() << name << " is not set: start the test servers with "                \
                        "`eval $(scripts/test-servers env)` after `scripts/test-servers start`"; \
      }                                                                                    \
    }                                                                                      \
    var = *bexlune_v_;                                                                     \
  } while (0)
