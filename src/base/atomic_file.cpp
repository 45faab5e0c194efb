/*
 * Buffers a caller's output into a temporary file, then swaps that file in for the target.
 * WriteFileAtomic picks the temporary name, hands the write step a FileWriter on its descriptor,
 * then flushes, sets the mode, syncs, closes and renames, in that order. A failure at any of these
 * steps returns early, and the deferred cleanup closes and unlinks whatever is left.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/text.h"

namespace bexlune {

namespace {

Error osError(std::string_view step, const std::string& name, int err) {
  return Errorf("{} {}: {}", step, name, std::strerror(err));
}

}  // namespace

FileWriter::FileWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) { buf_.reserve(kBufferSize); }

Status FileWriter::writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
    if (w <= 0) return Fail(osError("write", name_, w < 0 ? errno : EIO));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

Status FileWriter::Write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= kBufferSize) {
    buf_.append(bytes);
    return Ok();
  }
  // Flushing first keeps the bytes in order: with 65,000 buffered, 1,000 more would pass 65,536,
  // so the 65,000 go out and the 1,000 start a new buffer.
  if (auto r = Flush(); !r) return r;
  if (bytes.size() >= kBufferSize) return writeAll(bytes.data(), bytes.size());
  buf_.append(bytes);
  return Ok();
}

Status FileWriter::Flush() {
  if (buf_.empty()) return Ok();
  auto r = writeAll(buf_.data(), buf_.size());
  // Cleared on failure too, as part of it may already be in the file.
  buf_.clear();
  return r;
}

WriteOutcome WriteFileAtomic(const Context& ctx, const std::string& path, mode_t mode, const WriteStep& write) {
  std::string dir = ".";
  std::string base = path;
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  // "." + name + ".XXXXXX" is 8 bytes longer than the name: for a name near
  // the folder's limit, the name is cut (at a character's start) so that the
  // temporary file fits whenever the target does.
  long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  std::string_view stem = base;
  // With a limit of 255, a 250-byte name would need 258, so it is cut to at most 247.
  if (stem.size() + 8 > static_cast<size_t>(nameMax)) {
    stem = TruncateUTF8(stem, static_cast<size_t>(nameMax) > 8 ? static_cast<size_t>(nameMax) - 8 : 0);
  }
  std::string tmp = (dir == "/" ? std::string("/") : dir + "/") + "." + std::string(stem) + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // owner-only (0600)
  if (fd < 0) return {0, Fail(osError("create a temporary file beside", path, errno))};
  bool keep = false;
  Defer cleanup([&] {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(tmp.c_str());
  });

  FileWriter w(fd, path);
  WriteOutcome out = write(w);
  if (!out.Written) return out;
  auto fail = [&](Error e) {
    out.Written = Fail(std::move(e));
    return out;
  };
  if (auto r = w.Flush(); !r) return fail(r.error());
  if ((mode & 07777) != 0600 && ::fchmod(fd, mode & 07777) != 0) return fail(osError("write", path, errno));
  // Data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd) != 0) return fail(osError("write", path, errno));
  int rc = ::close(fd);
  // Reset before rc is checked, so that cleanup cannot close a descriptor number another thread
  // has since been given.
  fd = -1;
  if (rc != 0) return fail(osError("write", path, errno));
  if (auto r = ctx.Check(); !r) return fail(r.error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(osError("replace", path, errno));
  keep = true;
  // Make the rename itself durable.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return out;
}

}  // namespace bexlune
