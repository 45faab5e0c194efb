#include "core/querylog/writer.h"

#include <fmt/format.h>

namespace bexlune::querylog {

using Clock = std::chrono::steady_clock;

Writer::Writer(std::shared_ptr<Store> store, WriterOptions opts)
    : store_(std::move(store)), opts_(std::move(opts)) {
  if (opts_.Interval <= std::chrono::nanoseconds::zero()) opts_.Interval = std::chrono::milliseconds(250);
  if (opts_.Buffer < 1) opts_.Buffer = 10000;
  cap_ = static_cast<size_t>(opts_.Buffer);
  task_.Go([this](const Context&) { run(); });
}

Writer::~Writer() {
  (void)Close(Context::Background());  // a destructor has no one to tell; OnError saw any failure
  task_.Wait();
}

void Writer::Log(Entry e) {
  // Cut before queueing: the queue never holds a whole huge error.
  if (e.Error.size() > LoggedErrorBytes) e.Error = LoggedError(std::move(e.Error));
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      if (queue_.size() < cap_) queue_.push_back(std::move(e));
      else dropped_++;
      cv_.notify_all();
      return;
    }
  }
  fail(Error("querylog: entry logged after Close"));
}

std::optional<Error> Writer::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

void Writer::fail(const Error& e) {
  {
    std::lock_guard lk(mu_);
    err_ = e;
  }
  if (opts_.OnError) opts_.OnError(e);
}

template <typename Pred>
bool Writer::waitCtx(std::unique_lock<std::mutex>& lk, const Context& ctx, Pred pred) {
  lk.unlock();
  auto reg = ctx.OnDone([this] {
    std::lock_guard g(mu_);
    cv_.notify_all();
  });
  lk.lock();
  cv_.wait(lk, [&] { return pred() || ctx.Done(); });
  return pred();
}

Status Writer::Flush(const Context& ctx) {
  auto req = std::make_shared<FlushRequest>();
  std::unique_lock lk(mu_);
  if (done_) return Ok();
  flushes_.push_back(req);
  cv_.notify_all();
  if (!waitCtx(lk, ctx, [&] { return req->taken || done_; })) {
    flushes_.remove(req);
    return Fail(*ctx.Err());
  }
  if (!req->taken) return Ok();  // the task ended and stored everything
  if (!waitCtx(lk, ctx, [&] { return req->done; })) return Fail(*ctx.Err());
  return Ok();
}

Status Writer::Close(const Context& ctx) {
  std::unique_lock lk(mu_);
  if (closed_) {
    lk.unlock();
    return Ok();
  }
  closed_ = true;
  cv_.notify_all();
  if (!waitCtx(lk, ctx, [&] { return done_; })) return Fail(*ctx.Err());
  return Ok();
}

void Writer::store(std::vector<Entry>& batch) {
  int64_t dropped;
  {
    std::lock_guard lk(mu_);
    dropped = std::exchange(dropped_, 0);
  }
  if (dropped > 0) fail(Error::Wrapping(ErrBufferFull, fmt::format("{} ({})", ErrBufferFull.Message(), dropped)));
  if (batch.empty()) return;
  auto [ctx, cancel] = WithTimeout(Context::Background(), StoreTimeout);
  auto st = store_->Append(ctx, batch);
  cancel();
  if (!st) {
    fail(Error::Wrapping(st.error(),
                         fmt::format("querylog: {} entries not stored: {}", batch.size(), st.error().Message())));
  } else if (opts_.OnStored) {
    opts_.OnStored(batch);
  }
  batch.clear();
}

void Writer::takeQueued(std::vector<Entry>& batch) {
  if (batch.empty()) {
    // One swap under the lock: Log never waits behind a copy of the queue.
    batch.swap(queue_);
    return;
  }
  batch.insert(batch.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
}

void Writer::run() {
  std::vector<Entry> batch;
  // A fixed beat, like a ticker: the time a store takes does not push the
  // next store back, and ticks missed during a long store are skipped.
  auto nextTick = Clock::now() + opts_.Interval;
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait_until(lk, nextTick, [&] { return !flushes_.empty() || !queue_.empty() || closed_; });
    if (!flushes_.empty()) {
      auto req = flushes_.front();
      flushes_.pop_front();
      req->taken = true;
      takeQueued(batch);
      lk.unlock();
      store(batch);
      lk.lock();
      req->done = true;
      cv_.notify_all();
      continue;
    }
    // A due tick goes before more entries, so a steady stream of entries
    // cannot hold the batch back.
    if (Clock::now() >= nextTick) {
      lk.unlock();
      store(batch);
      lk.lock();
      auto now = Clock::now();
      while (nextTick <= now) nextTick += opts_.Interval;
      continue;
    }
    if (!queue_.empty()) {
      takeQueued(batch);
      continue;
    }
    if (closed_) break;
  }
  lk.unlock();
  store(batch);
  lk.lock();
  done_ = true;
  cv_.notify_all();
}

}  // namespace bexlune::querylog
