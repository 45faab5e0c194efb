#pragma once
// A virtual X server (Xvfb) for window tests, started once per test binary
// on a free display (no direct rendering: windows draw on the processor
// unless a test asks for Mesa's software OpenGL), no accessibility or
// session bus, and a scratch HOME; it ends with the process.

#include <filesystem>
#include <string>

#include <sys/types.h>

#include "testing/servers.h"

namespace bexlune::testing {

class VirtualDisplay {
 public:
  static VirtualDisplay& Get();
  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  // The scratch HOME (screenshots of the test binary may go beside it).
  const std::filesystem::path& home() const { return home_; }
  const std::string& name() const { return display_; }

 private:
  VirtualDisplay();
  ~VirtualDisplay();
  pid_t pid_ = 0;
  std::string display_, error_;
  std::filesystem::path home_;
};

}  // namespace bexlune::testing

// Skips the test (fails it under CI) when no virtual display can start.
#define BEXLUNE_REQUIRE_DISPLAY()                                                                       \
  do {                                                                                                  \
    if (!::bexlune::testing::VirtualDisplay::Get().ok()) {                                              \
      if (::bexlune::testing::UnderCI()) FAIL() << ::bexlune::testing::VirtualDisplay::Get().error();   \
      GTEST_SKIP() << "no virtual display: " << ::bexlune::testing::VirtualDisplay::Get().error();      \
    }                                                                                                   \
  } while (0)
