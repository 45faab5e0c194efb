/*
 * Runs a program for a test with a bound on its time, and handles the files such tests need.
 * Starting a command merges the environment, reads the shared output pipe until it ends or the
 * time runs out, then hands the pid to EndChild, which reaps it and supplies the wait status
 * behind the exit code. Separately, WaitForLine blocks on folder events until a file holds a line,
 * and TempDir owns a folder from constructor to destructor.
 */
#include "testing/process.h"

#include "base/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bexlune::testing {

std::string WaitForLine(const std::string& path, std::chrono::milliseconds limit) {
  auto whole = [&]() -> std::string {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    // A half-written file counts as nothing yet: "123" gives an empty string, "123\n" gives the
    // whole content, newline included.
    return s.find('\n') == std::string::npos ? std::string() : s;
  };
  // Watch the folder first, then look: a write between the two still wakes
  // the wait.
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return whole();
  std::string dir = std::filesystem::path(path).parent_path().string();
  ::inotify_add_watch(fd, dir.empty() ? "." : dir.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE);
  auto end = std::chrono::steady_clock::now() + limit;
  std::string got = whole();
  while (got.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      // Empties the queue, which the non-blocking descriptor allows; events left in it would make
      // the next poll return at once.
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
    // Looks again after a timeout too, so a line that came just at the limit is still returned.
    got = whole();
  }
  ::close(fd);
  return got;
}

ChildEnd EndChild(pid_t pid, std::chrono::milliseconds limit) {
  ChildEnd end;
  // A pidfd turns readable when the process ends but does not reap it, so one poll can wait for
  // both the end and the limit.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Not a process (any more): nothing is left to wait for or to kill.
    end.status = WaitExit(pid);
    end.inTime = true;
    return end;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  int ready;
  do {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    // The time left is worked out anew on each round, so a signal that interrupts poll does not
    // lengthen the limit.
    ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  end.inTime = ready > 0;
  // Not reaped yet, so the pid is still the child's.
  if (!end.inTime) ::kill(pid, SIGKILL);
  end.status = WaitExit(pid);
  return end;
}

CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  CommandResult result;
  if (argv.empty()) {
    result.exitCode = 127;
    result.output = "no program to run";
    return result;
  }

  SpawnOptions so{.SearchPath = true, .NewSession = true};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) {
      // The '=' must follow the name directly: a pair for PATH drops "PATH=/bin" but keeps
      // "PATH_X=1". The size check keeps the index inside the entry.
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) so.Env.emplace_back(entry);
  }
  for (const auto& [name, value] : env) so.Env.push_back(name + "=" + value);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.exitCode = 127;
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  so.Out = so.Err = fds[1];
  pid_t pid = -1;
  int rc = Spawn(argv, so, &pid);
  // With the parent's own write end open, the read below would never see the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.exitCode = 127;
    result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }

  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + CommandLimit;
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The deadline is fixed before the loop, so a program that keeps printing runs out of time as
    // well.
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // The program's session (it leads one) goes with it, so no child of
      // its keeps the pipe open.
      ::kill(-pid, SIGKILL);
      killed = true;
      result.output += "\n[killed: still running after " + std::to_string(CommandLimit.count()) + " ms]\n";
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);

  // A program that closed its output may still run: it gets what is left
  // of the limit to end.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  ChildEnd ended = EndChild(pid, std::max(left, std::chrono::milliseconds(0)));
  // After a kill in the loop hardly any time is left and EndChild also reports a late end; killed
  // keeps the note from appearing twice.
  if (!ended.inTime && !killed) {
    result.output += "\n[killed: still running after " + std::to_string(CommandLimit.count()) + " ms]\n";
  }
  int status = ended.status;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // SIGKILL is 9, so a killed program gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bexlune-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal there instead of throwing from the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& content, int mode) const {
  std::string path = path_ + "/" + name;
  {
    // The block closes the file before the path is returned: Linux refuses to execute a file still
    // open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
  }
  // Unlike a mode given at creation, chmod is not reduced by the umask, and coming last it lets a
  // read-only file be filled first.
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
  }
  return path;
}

}  // namespace bexlune::testing
