#pragma once
// The script runner processes this test process has started and not yet
// reaped, found through /proc (never by waiting on time).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bexlune::testing {

// The children of this process running the runner program. Read from
// every process's stat: a child whose spawning thread has ended moves to
// another thread's list of children, but its parent stays this process.
inline std::vector<pid_t> RunnerProcesses() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && stat.substr(open + 1, close - open - 1) == "bexlune-jsrun") out.push_back(std::stoi(name));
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
