#pragma once
// The query-log record every session writes, one per statement sent to a
// server, and the interfaces between sessions, the writer and storage.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace bexlune::querylog {

// The origin of a statement: "editor", "grid", "structure", "ai" or "internal".
using Source = std::string;
inline constexpr std::string_view SourceEditor = "editor";
inline constexpr std::string_view SourceGrid = "grid";
inline constexpr std::string_view SourceStructure = "structure";
inline constexpr std::string_view SourceAI = "ai";
inline constexpr std::string_view SourceInternal = "internal";
bool Valid(std::string_view source);

inline constexpr std::string_view StatusOK = "ok";
inline constexpr std::string_view StatusError = "error";
inline constexpr std::string_view StatusCancelled = "cancelled";

struct Entry {
  std::int64_t ID = 0;  // the stored record's number; 0 in entries sessions make
  std::chrono::system_clock::time_point At{};  // when the statement was sent
  std::string ConnectionID;
  std::string Database;  // the database when the statement ended
  querylog::Source Source;
  std::string SQL;
  std::vector<std::string> Args;  // empty for placeholders-only profiles
  std::chrono::nanoseconds Duration{};
  std::int64_t Rows = 0;  // rows read, or rows affected
  std::string Status;     // "ok", "error" or "cancelled"
  std::string Error;      // the error text, empty when none

  friend bool operator==(const Entry&, const Entry&) = default;
};

// What sessions write to. Log never blocks.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Log(Entry e) = 0;
};

// Where a writer stores batches, all or nothing.
class Store {
 public:
  virtual ~Store() = default;
  virtual Status Append(const Context& ctx, const std::vector<Entry>& batch) = 0;
};

}  // namespace bexlune::querylog
