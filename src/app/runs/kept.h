#pragma once
// The last result of a query tab kept across restarts, cut to a bounded
// size, and the run rebuilt from it.

#include <memory>
#include <optional>

#include "app/runs/records.h"
#include "store/store.h"

namespace bexlune::app {

inline constexpr int KeptResults = 3;
inline constexpr int KeptRows = 500;
inline constexpr int64_t KeptText = 1 << 20;  // bytes of cell text per result

// A query tab's kept-result key: 24 lower-case hexadecimal digits from the
// secure random source.
std::string newTabKey();

// The cut copy of a finished run, or nullopt when it is not kept (running,
// an EXPLAIN run, no results, or any result unfinished, failed or a plan).
std::optional<store::ResultSnapshot> snapshotOf(const Run* run, std::chrono::system_clock::time_point at);

// The run rebuilt from a kept result, marked as restored.
std::shared_ptr<Run> restoredRun(std::chrono::system_clock::time_point at, int dropped,
                                 const std::vector<store::SavedResult>& results);

}  // namespace bexlune::app
