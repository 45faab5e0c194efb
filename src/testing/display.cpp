#include "testing/display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Mesa, X11 and SDL keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa\nleak:libgallium\nleak:swrast_dri\nleak:libLLVM\nleak:libX11\nleak:libSDL2\n"
         "leak:libdbus\nleak:libglapi\nleak:libxcb\nleak:libEGL_mesa\nleak:librsvg\nleak:libfontconfig\n"
         // GTK and WebKit, for the assistant pages' web views.
         "leak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\nleak:libgtk-3\nleak:libgdk-3\n";
}

namespace bexlune::testing {

VirtualDisplay& VirtualDisplay::Get() {
  static VirtualDisplay d;
  return d;
}

VirtualDisplay::VirtualDisplay() {
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    error_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                        "-nolisten", "tcp", "-noreset", nullptr};
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The server ends with this process, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    // Neither of its outputs is the test's: a server that outlived the test
    // would hold the test runner's pipe open.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execv(argv[0], const_cast<char**>(argv));
    _exit(127);
  }
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    error_ = "cannot start Xvfb";
    return;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    return;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  // Software GL, no accessibility bus, no session bus (SDL would start
  // one that outlives the test), and caches in a scratch HOME.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  home_ = std::filesystem::temp_directory_path() / ("bexlune-ui-" + std::to_string(getpid()));
  std::filesystem::create_directories(home_);
  setenv("HOME", home_.c_str(), 1);
  // Every per-user folder in it too, and no theme of the user's: a
  // developer's own desktop settings and state never reach a window test.
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  unsetenv("GTK_THEME");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
  // SDL loads the X11 and GL libraries itself and unloads them when it
  // quits; keeping them loaded lets the leak checker name them (their
  // allocations for the life of the process are suppressed below).
  for (const char* lib : {"libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1", "libXext.so.6", "libXcursor.so.1",
                          "libXi.so.6", "libXrandr.so.2", "libXinerama.so.1", "libXss.so.1", "libXfixes.so.3",
                          "libGL.so.1", "libGLX.so.0", "libGLX_mesa.so.0", "libglapi.so.0",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A server still busy with a client gets a few seconds to end, then is
    // killed: the end of a test never waits on it without a bound.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int ready;
      do {
        ready = poll(&p, 1, 5000);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) kill(pid_, SIGKILL);
      close(pidfd);
    }
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

}  // namespace bexlune::testing
