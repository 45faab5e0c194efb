#pragma once
// Telling regular files from the other things a path may name. Opening a
// named pipe blocks until a writer comes, and reading a device or a socket
// may never end, so code that opens a file the user named checks its kind
// first.

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/error.h"

namespace bexlune {

// What mode names when it is not a regular file, with its article ("a folder",
// "a named pipe", "a device", "a socket", "a special file"); empty for a
// regular file.
std::string NotRegularKind(mode_t mode);

// Opens path for reading without ever waiting (O_NONBLOCK) and keeps it open
// only when it is a regular file; anything else is refused with
// "<path> is <kind>, not <what>". The descriptor is left blocking for reads.
Result<int> OpenRegularFile(const std::string& path, std::string_view what);

// Reads the whole of a file the user named without ever waiting to open it.
// On failure *err holds the errno (ENOENT for a missing file, EISDIR for a
// folder), or 0 when the path names a named pipe, a device, a socket or
// another special file, whose kind ("a named pipe", …) is then in *kind.
std::optional<std::string> ReadRegularFile(const std::string& path, int* err, std::string* kind);
// The same, failing with "open <path>: <reason>" ("…: it is a named pipe,
// not <what>" for a special file).
Result<std::string> ReadWholeFile(const std::string& path, std::string_view what);

}  // namespace bexlune
