#pragma once
// Chart data for the assistant's chart blocks: a chart is drawn from the
// rows of the result its block names, never from the model's own numbers.
// The request and a result become plain series over a category, numeric or
// time axis, at most five of them. UI thread only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/ai/blocks.h"
#include "core/driver/driver.h"

namespace bexlune::app {

// An instant read from a server's text, with the zone offset it carried so
// that labels and calendar steps use the server's own clock.
struct ServerTime {
  std::chrono::sys_time<std::chrono::nanoseconds> At;
  std::chrono::seconds Offset{0};
  friend bool operator==(const ServerTime&, const ServerTime&) = default;
};

enum class TimeStep { None = 0, Hour, Day, Week, Month, Year };

struct ChartSeries {
  std::string Name;      // the series value; empty without a series column
  std::vector<double> Y; // parallel to the labels; NaN where there is no value
};

struct ChartData {
  ai::ChartSpec Spec;
  std::vector<std::string> Labels;
  std::vector<double> Nums;          // a numeric X column's values
  std::vector<ServerTime> Times;     // a time X column's values, when all read
  std::vector<ChartSeries> Series;   // at most 5
  int Current = -1;                  // the label of the period still running
  std::optional<Error> Err;
};

// What a chart is drawn from: one result of a reply.
struct ChartResult {
  std::vector<driver::Column> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;  // nullopt is NULL
  std::optional<Error> Err;
};

ChartData BuildChartData(const ChartResult& result, std::chrono::system_clock::time_point now,
                         const ai::ChartSpec& spec);

Result<ServerTime> ParseServerTime(std::string_view text);
TimeStep StepOf(const std::vector<ServerTime>& times);
ServerTime AddStep(const ServerTime& t, TimeStep step);
std::vector<std::string> TimeLabels(const std::vector<ServerTime>& times, TimeStep step);

// The chart data of one message's chart blocks, kept 60 s per query and
// block code, and only while the result it was made from is the query's.
class ChartCache {
 public:
  // Finds the result of a query number: nullptr when the query has no result
  // yet or still runs.
  using ResultOf = std::function<std::shared_ptr<const ChartResult>(int query)>;

  // The chart of a chart block's code among the message's blocks, or nullptr
  // when there is nothing to draw yet. The data stays valid until the next
  // call for the same block.
  const ChartData* Chart(std::string_view code, const std::vector<ai::Block>& blocks, const ResultOf& result,
                         std::chrono::system_clock::time_point now);

 private:
  struct Entry {
    std::weak_ptr<const ChartResult> from;  // expired once the result is gone
    std::chrono::system_clock::time_point made;
    ChartData data;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace bexlune::app
