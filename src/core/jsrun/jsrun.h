#pragma once
// The script sandbox: one Run evaluates one assistant-written JavaScript
// function body in a fresh QuickJS machine that has nothing but the language
// and query_select(sql). Limits: wall time, JavaScript time (time inside
// queries not counted), memory, number of queries and rows kept. Every way a
// script can fail becomes a ScriptError naming the line and, when a query
// failed, its number and statement, so the model can correct the script.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/driver/driver.h"

namespace bexlune::jsrun {

// What one query gives the script.
struct QueryRows {
  std::vector<driver::Column> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;  // nullopt is NULL
  bool Truncated = false;  // more rows existed than were kept
};

// The read bridge: runs one statement for the script. Called on the run's
// own thread, inside an evaluation.
using QueryFunc = std::function<Result<QueryRows>(const Context&, const std::string& sql)>;

// Told before a query (its number and statement) and after it (the number
// and an empty statement).
struct Progress {
  int Queries = 0;
  std::string SQL;
};

// The limits a zero field of Options takes; tests may shorten them.
inline std::chrono::milliseconds DefaultCPU{10'000};
inline std::chrono::milliseconds DefaultWall{300'000};
inline std::int64_t DefaultMemory = std::int64_t{256} << 20;

// The limits of one run; a zero field takes its default.
struct Options {
  QueryFunc Query;
  std::function<void(const Progress&)> OnProgress;
  std::chrono::milliseconds CPU{0};        // 10 s
  std::chrono::milliseconds Wall{0};       // 300 s
  std::int64_t Memory = 0;                 // 256 MiB
  int MaxQueries = 0;                      // 100
  int MaxRows = 0;                         // 300
  // The clock JavaScript time is measured on (the steady clock when empty;
  // tests inject their own). The wall limit always runs on the real clock.
  std::function<Clock::time_point()> Now;
};

// What the script returned, as a result table.
struct Output {
  std::vector<driver::Column> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;
  bool Truncated = false;  // the value had more than MaxRows items
  bool None = false;       // the script returned nothing
  int Queries = 0;
  std::chrono::nanoseconds Took{0};
};

// A failed run, carried as the payload of the returned Error (find it with
// As<ScriptError>); the Error's message is Text().
struct ScriptError {
  std::string Name;     // the JavaScript error's name, may be empty
  std::string Message;
  int Line = 0;         // the script's line, 1 for its first; 0 unknown
  int Query = 0;        // the failed query_select call, from 1; 0 none
  std::string SQL;      // that call's statement
  int Queries = 0;      // query_select calls started, a failed one included

  std::string Text() const;
  Error AsError() const { return Error::WithPayload(Text(), *this); }
};

// Runs code in a fresh machine in a runner process of its own (started
// ahead of the run, never used again), so that nothing a script does can
// bring the program down or survive into the next run. Blocks; call it from
// a background task. query_select calls are served here, on the calling
// task; the time limits and the caller's cancel end the runner with
// SIGKILL. A run the caller cancels ends with ctx's own error; every other
// failure is a ScriptError, a runner that died among them.
Result<Output> Run(const Context& ctx, const std::string& code, Options opt);

// The runner program's name; it is looked for beside the running
// executable, then where an install puts it (base/shipped.h).
inline constexpr const char* kRunnerName = "bexlune-jsrun";

// The runner program's work: reads one run from the descriptor, runs it and
// writes its outcome back, asking the other end for each query on the way.
// Returns the process's exit status.
int ServeRunner(int fd);

// The source line of the first script frame in a QuickJS stack text (the
// sandbox's own frames and the global code skipped); 0 when none.
int StackLine(const std::string& stack);

}  // namespace bexlune::jsrun
