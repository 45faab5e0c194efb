#include "testing/a11y_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace bexlune::testing {

namespace {

// The children of this process now (orphans of the daemons come here).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  pid_t self = getpid();
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self) {
      out.push_back(pid);
    }
  }
  closedir(d);
  return out;
}

// How long a daemon of the session has to end after SIGTERM.
constexpr std::chrono::seconds kEndLimit{10};

}  // namespace

AccessibilityBus::AccessibilityBus(bool enabled) {
  // The launcher's bus and the registry outlive their parents for a moment
  // when the session ends: they come to this process, which waits for them.
  // Only while the session runs: a later test's orphans go where they
  // would have gone.
  if (prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper_) != 0) wasSubreaper_ = 0;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  before_ = children();
  std::string socket = dir_.Path() + "/session";
  std::string printed = dir_.Path() + "/address";
  std::string runtime = dir_.Path() + "/run";
  mkdir(runtime.c_str(), 0700);
  daemon_ = fork();
  if (daemon_ == 0) {
    setpgid(0, 0);
    int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) _exit(127);
    dup2(out, 1);
    // The session's own settings stay in memory; the launcher keeps the
    // switch there.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // The accessibility bus's socket goes here, not under the user's.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("NO_AT_BRIDGE");
    unsetenv("AT_SPI_BUS_ADDRESS");
    std::string listen = "--address=unix:path=" + socket;
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(), nullptr);
    _exit(127);
  }
  if (daemon_ < 0) {
    error_ = "cannot fork";
    return;
  }
  setpgid(daemon_, daemon_);
  address_ = WaitForLine(printed);
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  if (address_.empty()) {
    error_ = "the session bus did not start";
    return;
  }
  // The bus starts the launcher when first asked, and the launcher the
  // accessibility bus.
  CommandResult bus = RunCommand(
      {"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
      env());
  if (bus.exitCode != 0) {
    error_ = "no accessibility bus: " + bus.output;
    return;
  }
  if (enabled && !Enable()) error_ = "the accessibility bus's launcher did not switch accessibility on";
}

bool AccessibilityBus::Enable() {
  CommandResult set = RunCommand({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                  "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                  "string:IsEnabled", "variant:boolean:true"},
                                 env());
  return set.exitCode == 0;
}

AccessibilityBus::~AccessibilityBus() { Stop(); }

std::vector<std::pair<std::string, std::string>> AccessibilityBus::env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"GSETTINGS_BACKEND", "memory"}, {"NO_AT_BRIDGE", "0"}};
}

bool AccessibilityBus::Stop() {
  if (daemon_ <= 0) {
    prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper_);
    return true;
  }
  // The session's group (the bus, the launcher and what they started),
  // then whatever of theirs came to this process, until none is left.
  // Each gets 10 seconds to end after SIGTERM, then is killed: a daemon
  // that hangs on its way out does not hang the test.
  kill(-daemon_, SIGTERM);
  bool inTime = EndChild(daemon_, kEndLimit).inTime;
  // A process that ends hands its own children to this one before it can
  // be waited for: each round finds those of the last.
  for (;;) {
    std::vector<pid_t> left;
    for (pid_t p : children()) {
      if (std::find(before_.begin(), before_.end(), p) == before_.end()) left.push_back(p);
    }
    if (left.empty()) break;
    for (pid_t p : left) kill(p, SIGTERM);
    for (pid_t p : left) inTime = EndChild(p, kEndLimit).inTime && inTime;
  }
  bool gone = inTime && kill(-daemon_, 0) != 0 && errno == ESRCH;
  daemon_ = -1;
  prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper_);
  return gone;
}

}  // namespace bexlune::testing
