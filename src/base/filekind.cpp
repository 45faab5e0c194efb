/*
 * Opens or reads files by path and refuses what is not a regular file. The kind is checked twice:
 * by path before the open, and on the descriptor after it, which settles what will really be read.
 * ReadRegularFile reports a failure through two outputs, and ReadWholeFile turns them into one
 * message.
 */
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
  // A failed stat is not reported here; the open below then gives the reason, such as a missing
  // file.
  if (::stat(path.c_str(), &before) == 0) {
    if (auto kind = NotRegularKind(before.st_mode); !kind.empty())
      return Fail(Errorf("{} is {}, not {}", path, kind, what));
  }
  // Without O_NONBLOCK a pipe put at the path after the check could hang the open; O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) {
    // Saved before close, which may overwrite it.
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

std::optional<std::string> ReadRegularFile(const std::string& path, int* err, std::string* kind) {
  *err = 0;
  kind->clear();
  auto refuse = [&](mode_t mode) -> bool {
    if (S_ISREG(mode)) return false;
    if (S_ISDIR(mode)) {
      *err = EISDIR;
    } else {
      *err = 0;
      *kind = NotRegularKind(mode);
    }
    return true;
  };
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0 && refuse(sb.st_mode)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *err = errno;
    return std::nullopt;
  }
  // What was opened is looked at again: the path may have changed between.
  if (::fstat(fd, &sb) != 0 || refuse(sb.st_mode)) {
    // Both outputs are still unset only when fstat itself failed; a refusal has filled one of
    // them.
    if (kind->empty() && *err == 0) *err = errno;
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  // The size only guides the allocation; the loop runs until read returns 0, so a file that
  // reports size 0 or has grown is still read to its end.
  if (sb.st_size > 0) out.reserve(static_cast<size_t>(sb.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> ReadWholeFile(const std::string& path, std::string_view what) {
  int err = 0;
  std::string kind;
  std::optional<std::string> data = ReadRegularFile(path, &err, &kind);
  if (data) return std::move(*data);
  // Zero means the file was refused by its kind, so there is no errno to describe.
  if (err == 0) return Fail(Errorf("open {}: it is {}, not {}", path, kind, what));
  return Fail(Errorf("open {}: {}", path, std::strerror(err)));
}

}  // namespace bexlune
