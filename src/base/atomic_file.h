#pragma once
// Writing a file so that readers only ever see the old bytes or all of the
// new ones: the bytes go to a temporary file beside the target, which then
// replaces it in one rename.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace bexlune {

// A buffered writer over an open file. Errors name the file by the text it
// was given (the target, not the temporary file).
class FileWriter {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  FileWriter(int fd, std::string name);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Status Write(std::string_view bytes);
  Status Put(char c) { return Write(std::string_view(&c, 1)); }
  Status Flush();

 private:
  Status writeAll(const char* p, size_t n);

  int fd_;
  std::string name_;
  std::string buf_;
};

// What a write step reports: how much it wrote (its own unit: bytes,
// entries, rows) and whether it was written (the failure, if any).
struct WriteOutcome {
  int64_t Count = 0;
  Status Written;
};

using WriteStep = std::function<WriteOutcome(FileWriter&)>;

// Writes the target through write: a temporary file "." + the target's name
// (cut to fit the folder's name limit) + "." + a random suffix in the
// target's folder, owner-only while it is
// written, gets mode at the end, is flushed to disk, and is renamed onto the
// target once write succeeded and ctx is still live. On any failure the
// temporary file is removed and the target stays as it was; the result is
// write's count and the first error.
WriteOutcome WriteFileAtomic(const Context& ctx, const std::string& path, mode_t mode, const WriteStep& write);

}  // namespace bexlune
