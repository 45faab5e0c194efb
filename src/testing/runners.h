#pragma once
// The script runner processes this test process has started and not yet
// reaped, found through /proc (never by waiting on time).

#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bexlune::testing {

// The children of this process (of every thread) running the runner program.
inline std::vector<pid_t> RunnerProcesses() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "bexlune-jsrun") out.push_back(pid);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether pid, once a child of this process, has ended and been reaped:
// neither running nor left as a zombie.
inline bool Reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace bexlune::testing
