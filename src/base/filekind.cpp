#include "base/filekind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bexlune {

std::string NotRegularKind(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

Result<int> OpenRegularFile(const std::string& path, std::string_view what) {
  // Looked at before the open (a socket cannot be opened at all), and again
  // after it, on what was opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    if (auto kind = NotRegularKind(before.st_mode); !kind.empty())
      return Fail(Errorf("{} is {}, not {}", path, kind, what));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(Errorf("stat {}: {}", path, std::strerror(e)));
  }
  if (auto kind = NotRegularKind(sb.st_mode); !kind.empty()) {
    ::close(fd);
    return Fail(Errorf("{} is {}, not {}", path, kind, what));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace bexlune
