#pragma once
// The real Secret Service in tests: a test runs itself again in a child
// process under a private D-Bus session (dbus-run-session), with
// gnome-keyring started there when the scenario wants one, and a private
// home folder for its keyring files. RUN_IN_CHILD(setup, bareBus) at the
// top of a test does that and, in the parent, checks the child's verdict.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/process.h"

namespace bexlune::app::testutil {

inline bool inChild() { return std::getenv("BEXLUNE_SECRETS_CHILD") != nullptr; }

// A session bus that offers no services at all (the system's session bus
// would start gnome-keyring on demand).
inline const char* kBareBus = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

inline testing::CommandResult runInChild(const std::string& setup, bool bareBus) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  static testing::TempDir home;
  std::string runtime = home.Path() + "/run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::string script = setup + "\nexec \"$0\" --gtest_filter=\"$1\" 2>&1";
  std::vector<std::string> argv = {"dbus-run-session"};
  if (bareBus) argv.push_back("--config-file=" + home.WriteFile("bare-bus.conf", kBareBus));
  for (std::string a : {"--", "sh", "-c"}) argv.push_back(a);
  for (std::string a : {script, self, filter}) argv.push_back(a);
  return testing::RunCommand(argv,
                             {{"BEXLUNE_SECRETS_CHILD", "1"},
                              {"HOME", home.Path()},
                              {"XDG_DATA_HOME", home.Path() + "/data"},
                              {"XDG_RUNTIME_DIR", runtime},
                              {"DISPLAY", ""},
                              {"WAYLAND_DISPLAY", ""},
                              {"NO_AT_BRIDGE", "1"}});
}

inline const char* kKeyring =
    "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 </dev/stdin || exit 3";

// A child that skipped (no test servers outside CI) skips the parent too.
#define RUN_IN_CHILD(setup, bareBus)                                                \
  if (!::bexlune::app::testutil::inChild()) {                                       \
    auto r = ::bexlune::app::testutil::runInChild(setup, bareBus);                  \
    EXPECT_EQ(r.exitCode, 0) << r.output;                                           \
    if (r.exitCode == 0 && r.output.find("[  SKIPPED ] 1 test") != std::string::npos) \
      GTEST_SKIP() << "the child skipped:\n" << r.output;                           \
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output; \
    return;                                                                         \
  }

}  // namespace bexlune::app::testutil
