#pragma once
// A desktop session's accessibility for window tests: a D-Bus session bus
// of the test's own, on which the accessibility bus's launcher
// (at-spi-bus-launcher, started by the bus when first asked) runs the
// accessibility bus and its registry (at-spi2-registryd), with the
// session's accessibility switched on. Everything it started ends with it:
// the test process adopts the daemons' orphans and waits for each one.

#include <string>
#include <vector>

#include <sys/types.h>

#include "testing/process.h"

namespace bexlune::testing {

class AccessibilityBus {
 public:
  // With `enabled` false the session's accessibility stays off until
  // Enable (the launcher and the accessibility bus run all the same).
  explicit AccessibilityBus(bool enabled = true);
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The session bus's address (DBUS_SESSION_BUS_ADDRESS).
  const std::string& address() const { return address_; }
  // The environment a client of the session needs.
  std::vector<std::pair<std::string, std::string>> env() const;
  // Switches the session's accessibility on (as a screen reader's start
  // does); false when the launcher refused.
  bool Enable();
  // Ends every process it started, waiting for each (10 seconds, then
  // it is killed); true when none is left and each ended by itself on
  // SIGTERM (the destructor does it too).
  bool Stop();

 private:
  TempDir dir_;
  pid_t daemon_ = -1;
  std::vector<pid_t> before_;  // children the test had already (its display)
  int wasSubreaper_ = 0;       // the process's own setting, given back at the end
  std::string address_, error_;
};

}  // namespace bexlune::testing

// Skips the test (fails it under CI) when the accessibility bus cannot start.
#define BEXLUNE_REQUIRE_A11Y_BUS(bus)                                         \
  do {                                                                        \
    if (!(bus).ok()) {                                                        \
      if (::bexlune::testing::UnderCI()) FAIL() << (bus).error();             \
      GTEST_SKIP() << "no accessibility bus: " << (bus).error();              \
    }                                                                         \
  } while (0)
