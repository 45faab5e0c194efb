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

// The origin of a statement. None is no source at all: a session refuses
// a statement without one.
enum class Source : std::uint8_t { None, Editor, Grid, Structure, AI, Internal };
// One of the five sources (not None).
bool Valid(Source source);

// How a logged statement ended. None only in an entry not filled in.
enum class EntryStatus : std::uint8_t { None, OK, Error, Cancelled };

// The texts stored, exported and shown: "editor", "grid", "structure", "ai",
// "internal"; "ok", "error", "cancelled"; "" for None and for a value
// outside the enumeration.
std::string_view String(Source source);
std::string_view String(EntryStatus status);
// The value of exactly one of those texts; None for any other (a stored row
// written by something else still reads).
Source ParseSource(std::string_view text);
EntryStatus ParseStatus(std::string_view text);

struct Entry {
  std::int64_t ID = 0;  // the stored record's number; 0 in entries sessions make
  std::chrono::system_clock::time_point At{};  // when the statement was sent
  std::string ConnectionID;
  std::string Database;  // the database when the statement ended
  querylog::Source Source = querylog::Source::None;
  std::string SQL;
  std::vector<std::string> Args;  // empty for placeholders-only profiles
  std::chrono::nanoseconds Duration{};
  std::int64_t Rows = 0;  // rows read, or rows affected
  EntryStatus Status = EntryStatus::None;
  std::string Error;  // the error text, empty when none

  friend bool operator==(const Entry&, const Entry&) = default;
};

// An error text is logged by its first LoggedErrorBytes bytes (cut at a
// character's start) and a note of what was left out, as arguments are: a
// server may send an error of many megabytes.
inline constexpr size_t LoggedErrorBytes = 4096;
// The error text as the log keeps it: unchanged up to LoggedErrorBytes,
// else its head and " … (N of M bytes not logged)".
std::string LoggedError(std::string text);
// The same for a text of total bytes of which head holds at least the
// first LoggedErrorBytes + 4 (or all, when it is shorter).
std::string LoggedError(std::string head, size_t total);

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
