#pragma once
// What the assistant runs against the database ends here: the result of one
// block of a reply (a read or a script), the read-only read on the
// connection's "AI" session, and the texts that carry a result to the pane
// and to the model.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/conn/profile.h"
#include "core/driver/driver.h"
#include "app/assistant/chartdata.h"

namespace bexlune::app {

class Connection;

// The outcome of running one block of one message. UI thread only.
struct AIResult {
  int Query = 0;
  std::string SQL;  // the block's code as written
  bool Script = false;
  int Queries = 0;        // a script's query_select calls
  bool None = false;      // a script that returned nothing
  std::string Current;    // a running script's statement in progress
  std::vector<driver::Column> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;  // nullopt is NULL
  bool Truncated = false;
  std::chrono::nanoseconds Took{0};
  bool Running = false;
  std::optional<Error> Err;
  std::chrono::system_clock::time_point At{};
  bool Shared = false;
  CancelFunc cancel;

  // The error as the pane shows it ("" without one).
  std::string ErrText() const;
  // The finished result as chart input, made once (null while running).
  std::shared_ptr<const ChartResult> chartInput();

 private:
  std::shared_ptr<const ChartResult> chart_;
};

// Whether the whole text only reads under the engine's SQL flavour, as far
// as its text shows, and may be offered to run without review: no
// executable comment, no function that acts. The one test of the blocks'
// run, the automatic run, query_select and the block's "Read-only" mark;
// readAI asks the catalog about the rest (functions of users, views) before
// the read runs.
bool AIBlockReads(const conn::Engine& engine, std::string_view text);

// The payload of a read refused by the read test with the catalog: it
// calls a function or reads a view that the database does not show to be
// free of side effects; why says what, as "it calls …".
struct NotRead {
  std::string why;
};
// How long one read of the assistant may run: past it the read is
// cancelled like a query tab's run, and its session given up when the
// server does not answer the cancel in time.
inline std::chrono::nanoseconds AIReadLimit = std::chrono::seconds(60);

// One read of at most max rows in a read-only transaction (source "ai") on
// the connection's "AI" session, once the catalog has vouched for it
// (an error with NotRead when it does not), within AIReadLimit and with the query
// tab's answer limit on a cancel; the locks a session may hold past its
// transaction are released and the transaction is always rolled back, also
// after a cancel. Blocks: call it from a background task.
Result<AIResult> readAI(Connection& c, const Context& ctx, const std::string& sql, int max);

// The text itself when it has at most n code points; else its first n and
// "\n… (k more characters)".
std::string cutText(std::string_view text, int n);
// A cell for the model: line feeds shown as "↵", tabs as blanks, at most n
// code points (the last one "…" when cut).
std::string cut(std::string_view text, int n);
// The Markdown table of a result, cells cut to fit 24,000 characters in all
// (between 120 and 2,000 each), rows left out past 40,000 bytes.
std::string rowsTable(const AIResult& r);

}  // namespace bexlune::app
