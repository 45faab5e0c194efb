#pragma once
// A background writer of query-log entries: sessions hand entries to Log,
// which never waits; a task stores them in batches. A full queue drops the
// entry and counts it; the count is reported at the next store attempt.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "core/querylog/entry.h"

namespace bexlune::querylog {

inline const Error ErrBufferFull = Error::Sentinel("querylog: buffer full, entries dropped");

// How long one Append may take.
inline std::chrono::nanoseconds StoreTimeout = std::chrono::seconds(10);

struct WriterOptions {
  std::chrono::nanoseconds Interval{};  // 250 ms when zero or negative
  int Buffer = 0;                       // 10,000 when below 1
  std::function<void(const Error&)> OnError;
  std::function<void(const std::vector<Entry>&)> OnStored;  // the batch is reused afterwards
};

class Writer final : public Sink {
 public:
  Writer(std::shared_ptr<Store> store, WriterOptions opts);
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues the entry; never waits for the store.
  void Log(Entry e) override;
  // Stores everything queued so far and waits for it.
  Status Flush(const Context& ctx);
  // Stops taking entries, stores the rest and waits for the task to end.
  Status Close(const Context& ctx);
  // The last failure, if any.
  std::optional<Error> Err() const;

 private:
  struct FlushRequest {
    bool taken = false;
    bool done = false;
  };

  void run();
  // Moves the queued entries to the end of batch; lk holds mu_.
  void takeQueued(std::vector<Entry>& batch);
  void store(std::vector<Entry>& batch);
  void fail(const Error& e);
  // Waits on cv_ until pred holds or ctx ends; lk holds mu_.
  template <typename Pred>
  bool waitCtx(std::unique_lock<std::mutex>& lk, const Context& ctx, Pred pred);

  std::shared_ptr<Store> store_;
  WriterOptions opts_;
  size_t cap_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> queue_;  // swapped out whole by the task
  std::list<std::shared_ptr<FlushRequest>> flushes_;
  bool closed_ = false;
  bool done_ = false;
  int64_t dropped_ = 0;
  std::optional<Error> err_;

  TaskGroup task_;
};

}  // namespace bexlune::querylog
