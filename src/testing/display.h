#pragma once
// A virtual X server (Xvfb) with Mesa's software OpenGL for tests and
// benchmarks that open real windows: started once per process on a free
// display, with DISPLAY, a scratch HOME and no session or accessibility bus
// set for everything the process starts after it.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "testing/servers.h"

namespace bexlune::testing {

class VirtualDisplay {
 public:
  static VirtualDisplay& Get();
  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return display_; }

 private:
  VirtualDisplay();
  ~VirtualDisplay();
  pid_t pid_ = 0;
  std::string display_, error_;
  std::filesystem::path home_;
};

}  // namespace bexlune::testing

// Skips the test without a display (fails under CI).
#define REQUIRE_DISPLAY()                                                                         \
  do {                                                                                            \
    if (!::bexlune::testing::VirtualDisplay::Get().ok()) {                                        \
      if (::bexlune::testing::UnderCI()) FAIL() << ::bexlune::testing::VirtualDisplay::Get().error(); \
      GTEST_SKIP() << "no virtual display: " << ::bexlune::testing::VirtualDisplay::Get().error();  \
    }                                                                                             \
  } while (0)
