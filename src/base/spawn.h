#pragma once
// Starting another program without a shell: posix_spawn with stdin from
// /dev/null and stdout and stderr onto descriptors the caller chose, and
// waiting for it to end. The one place the program and the tests start
// processes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bexlune {

struct SpawnOptions {
  int Out = -1;                // the child's stdout; /dev/null when negative
  int Err = -1;                // the child's stderr; /dev/null when negative
  bool SearchPath = false;     // look argv[0] up in PATH
  bool NewSession = false;     // setsid: no controlling terminal, a group of its own
  bool NewGroup = false;       // a process group of its own, to signal all it starts
  bool DefaultSigpipe = false; // SIGPIPE back to its default, no signal blocked
  // NAME=value strings; the caller's environment when empty.
  std::vector<std::string> Env;
};

// Starts argv[0] with the arguments argv[1..]; 0 with *pid set, or the
// errno of the failure.
int Spawn(const std::vector<std::string>& argv, const SpawnOptions& o, pid_t* pid);

// Waits for pid to end (through EINTR); its wait status.
int WaitExit(pid_t pid);

}  // namespace bexlune
