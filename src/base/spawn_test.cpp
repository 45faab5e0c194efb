#include "base/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace bexlune {
namespace {

// Runs argv with o, stdout and stderr into one pipe; the exit code and
// what it wrote, or the spawn's errno as a negative code.
std::pair<int, std::string> run(const std::vector<std::string>& argv, SpawnOptions o) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1000, ""};
  o.Out = o.Err = fds[1];
  pid_t pid = -1;
  int rc = Spawn(argv, o, &pid);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (rc != 0) return {-rc, out};
  int status = WaitExit(pid);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Spawn, StartsWithoutAShell) {
  struct Case {
    std::vector<std::string> argv;
    SpawnOptions o;
    int code;
    std::string out;
  } cases[] = {
      {{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 3, "out\nerr\n"},
      {{"sh", "-c", "echo searched"}, {.SearchPath = true}, 0, "searched\n"},
      {{"sh", "-c", "true"}, {}, -ENOENT, ""},  // a bare name without the search
      {{"/nonexistent/program"}, {}, -ENOENT, ""},
      {{"/bin/sh", "-c", "echo \"$ONLY\" \"${HOME:-none}\""}, {.Env = {"ONLY=this"}}, 0, "this none\n"},
      {{"/bin/sh", "-c", "read x; echo \"[$x]\""}, {}, 0, "[]\n"},  // stdin is /dev/null
      // The fifth and sixth fields of /proc/PID/stat: the group and the session.
      {{"/bin/sh", "-c", "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo own"}, {.NewGroup = true}, 0, "own\n"},
      {{"/bin/sh", "-c", "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] || echo shared"}, {}, 0, "shared\n"},
      {{"/bin/sh", "-c", "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own"}, {.NewSession = true}, 0, "own\n"},
  };
  for (const auto& c : cases) {
    auto [code, out] = run(c.argv, c.o);
    EXPECT_EQ(code, c.code) << c.argv.back();
    EXPECT_EQ(out, c.out) << c.argv.back();
  }
}

}  // namespace
}  // namespace bexlune
