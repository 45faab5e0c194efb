#pragma once
// The query-log dock of a connection: a filtered list of its logged
// statements, newest first, read from the store a page at a time, growing at
// the top when new entries are stored and at the bottom on demand; and the
// text helpers for times, durations, counts and one-line statements.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/querylog/entry.h"
#include "store/querylog.h"

namespace bexlune::app {

using SysTime = std::chrono::system_clock::time_point;

// What the user filters the log by.
struct LogFilter {
  std::optional<querylog::Source> Source;       // one statement source, or none for all
  std::optional<querylog::EntryStatus> Status;  // one status, or none for all
  bool Internal = false;                        // with no source chosen, include internal ones too
  std::string Text;       // text the statement must contain
  friend bool operator==(const LogFilter&, const LogFilter&) = default;
};

// The store's query for a filter: newest first, no cursors, no limit.
store::LogQuery LogQueryOf(const LogFilter& f, std::string_view connectionID);

// One shown line, its texts formatted once in the background.
struct LogLine {
  querylog::Entry Entry;
  std::string Time;      // LogTime
  std::string When;      // LogWhen
  std::string Line;      // OneLine, at most 300 characters
  std::string Duration;  // LogDuration
  std::string Rows;      // Group
};

enum class LogRead : uint8_t { Fresh = 0, Older = 1, Newer = 2 };

// A page of the dock, and one more to tell whether there are more.
inline constexpr int LogPage = 500;

// Counts the entries stored since start per connection, and tells whether
// a batch holds news for the connection whose dock is on screen. Shared
// between the query-log writer's task and the UI thread.
class LogNews {
 public:
  // Counts a stored batch; true when an entry belongs to the watched
  // connection.
  bool add(const std::vector<querylog::Entry>& entries);
  uint64_t count(const std::string& connectionID) const;
  void setWatch(std::string connectionID);

 private:
  mutable std::mutex mu_;
  std::map<std::string, uint64_t, std::less<>> stored_;
  std::string watch_;
};

// One read of a dock: what it asks the store and what it remembers.
struct LogReadJob {
  LogRead Kind = LogRead::Fresh;
  LogFilter Filter;  // the filter the read used
  uint64_t Seen = 0;  // the news count when it started
  store::LogQuery Query;
  std::string Engine;
  uint64_t Gen = 0;  // which read of the dock this is
};

class LogDock {
 public:
  // The filter as the user edits it; the window writes it directly.
  LogFilter Filter;

  const std::vector<LogLine>& Lines() const { return lines_; }
  uint64_t Version() const { return version_; }
  bool More() const { return more_; }
  const std::optional<Error>& Err() const { return err_; }
  // Never read, or the filter changed since the lines were read.
  bool Loading() const { return !read_ || Filter != shown_; }
  // The lines are filtered by a source, a status or a text.
  bool Filtered() const { return shown_.Source || shown_.Status || !shown_.Text.empty(); }
  bool Busy() const { return busy_; }

  // The read that showing the dock starts now, if any (marks it busy). A
  // read still running for another filter (an older keystroke of the
  // search) is cancelled and forgotten: the newest filter is read at once.
  std::optional<LogReadJob> ShowJob(const std::string& connectionID, std::string_view engine, const LogNews& news);
  // The read of older entries after scrolling to the end, if any.
  std::optional<LogReadJob> MoreJob(const std::string& connectionID, std::string_view engine, const LogNews& news);
  // Starts a read of that kind (marks it busy).
  LogReadJob Start(const std::string& connectionID, std::string_view engine, LogRead kind, const LogNews& news);
  // Applies a read's outcome (UI thread); a superseded read's is dropped.
  void Finish(const LogReadJob& job, Result<std::vector<LogLine>> lines);
  // How to cancel the read running now (set by whoever runs it).
  void SetCancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }

 private:
  std::vector<LogLine> lines_;
  uint64_t version_ = 0;
  bool more_ = false;
  std::optional<Error> err_;
  LogFilter shown_;
  bool read_ = false;
  bool busy_ = false;
  uint64_t seen_ = 0;
  uint64_t gen_ = 0;       // the running (or last) read
  LogFilter running_;      // the filter it reads
  std::function<void()> cancel_;
};

// The work of a read: the store's search, formatted (any task).
Result<std::vector<LogLine>> RunLogRead(const Context& ctx, const store::QueryLog& log, const LogReadJob& job,
                                        SysTime now);

// The lines of entries for an engine.
std::vector<LogLine> FormatLog(std::string_view engine, const std::vector<querylog::Entry>& entries, SysTime now);

// "14:03:07.250" on the same local day as now, else "May  1 14:03".
std::string LogTime(SysTime t, SysTime now);
// "2024-05-01 14:03:07.250 +02:00" in the local zone.
std::string LogWhen(SysTime t);
// "<1 ms", "250 ms", "1.5 s", "2 min 5 s".
std::string LogDuration(std::chrono::nanoseconds d);
// "-1,234,567".
std::string Group(int64_t n);
// The statement on one line of at most limit characters.
std::string OneLine(std::string_view engine, std::string_view sql, size_t limit);

}  // namespace bexlune::app
