#pragma once
// The store's query log: batches from the query-log writer, searches for
// the log dock and its export, and retention pruning per connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/querylog/entry.h"
#include "store/store.h"

namespace bexlune::store {

// A position in the log: one entry id; the zero cursor is no position.
class Cursor {
 public:
  Cursor() = default;
  bool IsZero() const { return id_ == 0; }
  bool operator==(const Cursor&) const = default;

 private:
  friend Cursor CursorAfter(int64_t id);
  friend class QueryLog;
  int64_t id_ = 0;
};

// The cursor at the entry with this id.
Cursor CursorAfter(int64_t id);

// What a search asks for.
struct LogQuery {
  std::string ConnectionID;                  // empty: every connection
  std::vector<querylog::Source> Sources;     // empty: any source (see Internal)
  bool Internal = false;                     // with no Sources: include "internal"
  std::optional<querylog::EntryStatus> Status;  // none: any status
  std::string Text;                          // a substring of the SQL; empty: any
  Cursor After;                              // continue after this entry
  Cursor Newer;                              // only entries newer than this one
  bool Oldest = false;                       // oldest first; newest first otherwise
  int Limit = 0;                             // below 1: 500
};

struct Retention {
  std::chrono::nanoseconds MaxAge{};  // 0 or less keeps every age
  int64_t MaxPerConnection = 0;       // 0 or less keeps any number
};

// 30 days and 100,000 entries per connection.
inline const Retention DefaultRetention{std::chrono::hours(720), 100000};

// Rows deleted by one statement of a pruning. Tests may shrink it.
inline int64_t pruneChunkSize = 5000;

// The outcome of a pruning: how many entries went, and whether it finished
// (on a failure, what was deleted before it stays deleted).
struct PruneOutcome {
  int64_t Deleted = 0;
  Status Result;
};

class QueryLog final : public querylog::Store {
 public:
  explicit QueryLog(store::Store s) : store_(std::move(s)) {}

  // Stores a batch in one transaction: all or nothing.
  Status Append(const Context& ctx, const std::vector<querylog::Entry>& batch) override;

  Result<std::vector<querylog::Entry>> Search(const Context& ctx, const LogQuery& q) const;

  // Deletes entries older than the retention's age and beyond its count per
  // connection, relative to now.
  PruneOutcome Prune(const Context& ctx, const Retention& r, Time now) const;

  // Prunes at once and then every interval with what retention gives, until
  // ctx ends; report (when given) hears of every pass.
  void PruneWith(const Context& ctx, const std::function<Retention()>& retention, Clock::duration interval,
                 const std::function<void(int64_t, const Status&)>& report) const;
  void PruneEvery(const Context& ctx, const Retention& r, Clock::duration interval,
                  const std::function<void(int64_t, const Status&)>& report) const;

 private:
  store::Store store_;
};

}  // namespace bexlune::store
