#pragma once
// The engine behind Run: one script in a fresh machine of the calling
// process. The program never calls it itself: Run hands each script to a
// runner process, and the runner runs it here.

#include <string>

#include "core/jsrun/jsrun.h"

namespace bexlune::jsrun {

inline constexpr int kDefaultMaxQueries = 100;
inline constexpr int kDefaultMaxRows = 300;
inline constexpr const char* kPromiseMessage =
    "the script returned a Promise: query_select is synchronous, so write the script without async and await";

// opt with every zero field at its default.
Options WithDefaults(Options opt);

// Runs code in this process, closed before it returns. A fault of the
// engine itself takes the process down with it.
Result<Output> RunInProcess(const Context& ctx, const std::string& code, Options opt);

}  // namespace bexlune::jsrun
