#pragma once
// Running a real client program (psql, mariadb, ssh) from a test and
// collecting what it printed.

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace bexlune::testing {

struct CommandResult {
  int exitCode = -1;   // the exit status, or 128 + signal when killed
  std::string output;  // stdout and stderr, interleaved as written
};

// Runs argv[0] (looked up in PATH) with the arguments argv[1..] in a new
// session, stdin from /dev/null, and the test's environment plus `env`
// (NAME, value pairs that replace variables of the same name). It never goes
// through a shell. A program that cannot be started gives exit code 127 and
// the reason in output. A program still running after CommandLimit is
// killed with its whole session (exit code 128 + SIGKILL) and output ends
// with a line saying so: a hung client fails its test instead of holding it.
inline std::chrono::milliseconds CommandLimit = std::chrono::minutes(2);
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// Waits for the child `pid` to end, at most `limit`; past it the child is
// killed (SIGKILL). Either way it is reaped: its wait status, and whether
// it ended by itself in time.
struct ChildEnd {
  int status = 0;
  bool inTime = false;
};
ChildEnd EndChild(pid_t pid, std::chrono::milliseconds limit);

// Waits, without polling, until the file at path holds at least one whole
// line (as a daemon's pid file once it is written); its content, or an empty
// string when limit passed first.
std::string WaitForLine(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A fresh private directory under the system temporary directory, removed
// with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Writes `content` to Path()/name with the given mode; returns the path.
  std::string WriteFile(const std::string& name, const std::string& content, int mode = 0600) const;

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace bexlune::testing
