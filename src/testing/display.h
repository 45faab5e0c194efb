#pragma once
// A virtual X server (Xvfb) for the window tests of a test binary, started
// on a free display the first time it is asked for and stopped with the
// process. It also sets the environment a window test needs: software GL,
// no accessibility or session bus, and a scratch HOME.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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
  int pid_ = 0;
  std::string display_, error_;
  std::filesystem::path home_;
};

}  // namespace bexlune::testing

// Skips a window test when no virtual display can be started (fails under CI).
#define REQUIRE_DISPLAY()                                                                   \
  do {                                                                                      \
    if (!::bexlune::testing::VirtualDisplay::Get().ok()) {                                  \
      if (::bexlune::testing::UnderCI()) FAIL() << ::bexlune::testing::VirtualDisplay::Get().error(); \
      GTEST_SKIP() << "no virtual display: " << ::bexlune::testing::VirtualDisplay::Get().error();    \
    }                                                                                       \
  } while (0)
