#pragma once
// The engine behind Run: one script in a fresh machine of the calling
// process. The program never calls it itself: Run hands each script to a
// runner process, and the runner runs it here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsrun/jsrun.h"
#include "quickjs.h"

namespace bexlune::jsrun {

inline constexpr int kDefaultMaxQueries = 100;
inline constexpr int kDefaultMaxRows = 300;
inline constexpr const char* kPromiseMessage =
    "the script returned a Promise: query_select is synchronous, so write the script without async and await";

// The errors of a run stopped by its JavaScript-time and its wall limit.
ScriptError JavaScriptLimitError(std::chrono::milliseconds cpu);
ScriptError WallLimitError(std::chrono::milliseconds wall);

// opt with every zero field at its default.
Options WithDefaults(Options opt);

// The cells of a query's rows, read in order: Cells starts the next row and
// gives its number of cells, Cell gives its next cell (nullopt for NULL).
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual size_t Cells() = 0;
  virtual std::optional<std::string_view> Cell() = 0;
};

// The value query_select gives the script for rows rows of columns.
JSValue RowsValue(JSContext* c, const std::vector<driver::Column>& columns, bool truncated, size_t rows,
                  CellSource& cells);

// Where the script's result table goes as it is read: rows in order, each
// cell by its column (at most once a row; a cell never given is null), the
// columns once every row is in.
class TableSink {
 public:
  virtual ~TableSink() = default;
  virtual void Reserve(size_t rows) = 0;
  virtual void Row() = 0;
  // The text of the current row's cell at col; text may be moved from.
  virtual void Cell(size_t col, std::string& text) = 0;
  virtual void End(std::vector<driver::Column> columns) = 0;
};

// The table of a runner's answer frame (its type byte first), read as Run
// reads it: a frame cut short, one that does not hold together or one that
// holds more than opt lets a script return is the engine's failure.
Result<Output> ReadAnswerTable(std::string_view frame, const Options& opt);

// A query bridge that builds the script's value itself (the runner's, from
// the frame it received, so the rows are not copied on the way); an error is
// the query's.
using RowsFunc = std::function<Result<JSValue>(JSContext* c, const std::string& sql)>;

// A fresh machine with query_select and the prelude in place, for one
// script; the runner makes it while it waits for its run.
struct Machine {
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  JSRuntime* rt = nullptr;
  JSContext* c = nullptr;
  std::optional<ScriptError> failed;  // why it could not be made
};

// Runs code in this process, in prepared (which the caller keeps) or in a
// new machine closed before it returns. A fault of the engine itself takes
// the process down with it. With rows, query_select is served by it instead
// of opt.Query. With table, the result's rows and columns go there instead
// of into the Output.
Result<Output> RunInProcess(const Context& ctx, const std::string& code, Options opt, RowsFunc rows = {},
                            Machine* prepared = nullptr, TableSink* table = nullptr);

}  // namespace bexlune::jsrun
