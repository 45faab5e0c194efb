/*
 * Turns the argument vector and options into posix_spawn's C arrays, file actions and attributes,
 * and starts the child. The caller then passes the pid to WaitExit, once, to collect it. A failed
 * start comes back as the return value, not through errno.
 */
#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace bexlune {

int Spawn(const std::vector<std::string>& argv, const SpawnOptions& o, pid_t* pid) {
  if (argv.empty()) return EINVAL;
  std::vector<std::string> args = argv, env = o.Env;
  std::vector<char*> argp, envp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Actions run in the child in the order added. The copy dup2 makes is without close-on-exec, so
  // the caller's own descriptor may carry that flag.
  if (o.Out >= 0) posix_spawn_file_actions_adddup2(&fa, o.Out, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (o.Err >= 0) posix_spawn_file_actions_adddup2(&fa, o.Err, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = 0;
  if (o.NewSession) flags |= POSIX_SPAWN_SETSID;
  if (o.NewGroup) {
    // Group 0 stands for the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (o.DefaultSigpipe) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    // An ignored signal stays ignored across exec, so clearing the mask alone would not bring
    // SIGPIPE back.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, flags);
  char** envArg = o.Env.empty() ? environ : envp.data();
  int rc = o.SearchPath ? posix_spawnp(pid, argp[0], &fa, &attr, argp.data(), envArg)
                        : posix_spawn(pid, argp[0], &fa, &attr, argp.data(), envArg);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The status is raw: exit code 3 arrives as 768 on Linux, so decode it with WEXITSTATUS.
int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace bexlune
