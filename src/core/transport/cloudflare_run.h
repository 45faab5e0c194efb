#pragma once
// Running the outside `cloudflared` program: finding it and running it with
// an argument list (never through a shell) under a time limit.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/options.h"

namespace bexlune::transport {

// The path of cloudflared: configured when not empty; else "cloudflared" on
// PATH; else the first of /opt/homebrew/bin, /usr/local/bin and /usr/bin
// that holds a "cloudflared" that is not a folder.
Result<std::string> FindCloudflared(const std::string& configured);

// The last line of a text: the whole text trimmed, split at line feeds, the
// last piece trimmed.
std::string LastLine(std::string_view text);

// True for a text with exactly two "." and no space or tab.
bool LooksLikeJWT(std::string_view text);

// Runs path with args within ctx narrowed to limit; the program (and the
// process group it leads) is killed when that ends. Success gives the last
// line of standard output. A failure gives the narrowed context's error when
// it has ended; otherwise the run's error ("exit status N"), followed by
// ": " and the last line of standard error unless that line is empty or
// looks like a token.
Result<std::string> RunCloudflared(const Context& ctx, const std::string& path, Duration limit,
                                   const std::vector<std::string>& args);

}  // namespace bexlune::transport
