/*
 * Writes workspace snapshots and kept results to a store from one background task, so that callers
 * only fill in fields under mu_ and return. The task's loop waits for wake_, has write() swap
 * those fields out and call the store with the lock released, then rests for the interval while
 * new changes pile up and replace one another. Setting stop_ ends either wait and leads to a last
 * write before close() returns.
 */
#include "app/hub/saver.h"

#include <utility>

#include "base/log.h"

namespace bexlune::app {

std::vector<store::WorkspaceConn> ToStore(const WorkspaceSnapshot& s) {
  std::vector<store::WorkspaceConn> out;
  out.reserve(s.size());
  for (const SnapshotConn& c : s) {
    store::WorkspaceConn w{c.ProfileID, c.Database, c.Chosen, c.Active, c.ActiveTab, {}};
    w.Tabs.reserve(c.Tabs.size());
    for (const SnapshotTab& t : c.Tabs) {
      w.Tabs.push_back(t.Tab);
      // The shared text is copied only here; a null pointer leaves whatever Text the tab already
      // has.
      if (t.Text) w.Tabs.back().Text = *t.Text;
    }
    out.push_back(std::move(w));
  }
  return out;
}

namespace {

class StoreTarget final : public SaverStore {
 public:
  explicit StoreTarget(store::Store st) : st_(std::move(st)) {}
  Status SaveWorkspace(const Context& ctx, const std::vector<store::WorkspaceConn>& conns) override {
    return st_.SaveWorkspace(ctx, conns);
  }
  Status SaveResultSnapshot(const Context& ctx, const store::ResultKey& key, const store::ResultSnapshot& r) override {
    return st_.SaveResultSnapshot(ctx, key, r);
  }
  Status DeleteResultSnapshot(const Context& ctx, const store::ResultKey& key) override {
    return st_.DeleteResultSnapshot(ctx, key);
  }
  Status DeleteResultSnapshotsOf(const Context& ctx, const std::string& profileID) override {
    return st_.DeleteResultSnapshotsOf(ctx, profileID);
  }
  Status DeleteAllResultSnapshots(const Context& ctx) override {
    auto r = st_.DeleteAllResultSnapshots(ctx);
    if (!r) return Fail(r.error());
    return Ok();
  }

 private:
  store::Store st_;
};

class SystemClock final : public SaverClock {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Clock::time_point deadline,
                 const std::function<bool()>& pred) override {
    // wait_until may convert the deadline to another clock, where max() could overflow, so an
    // endless wait takes the plain form.
    if (deadline == Clock::time_point::max()) {
      cv.wait(lk, pred);
    } else {
      cv.wait_until(lk, deadline, pred);
    }
  }
};

}  // namespace

std::shared_ptr<SaverStore> SaverStoreOf(store::Store st) { return std::make_shared<StoreTarget>(std::move(st)); }

SaverClock& SystemSaverClock() {
  static SystemClock c;
  return c;
}

Saver::Saver(std::shared_ptr<SaverStore> st, Options opts)
    : st_(std::move(st)), opts_(std::move(opts)), clock_(opts_.Clock ? opts_.Clock : &SystemSaverClock()) {
  // Started in the body, when every member the loop uses has been constructed.
  task_.Go([this](const Context&) { loop(); });
}

Saver::~Saver() { (void)close(); }  // the App closes it first and reports; this is the last resort

void Saver::save(WorkspaceSnapshot s) {
  std::lock_guard lk(mu_);
  if (stop_) return;
  pending_ = std::move(s);
  wake_ = true;
  cv_.notify_all();
}

bool Saver::owe() {
  std::lock_guard lk(mu_);
  // resting_ is true only during the timed wait in loop(); outside it the caller gets false and
  // nothing is noted as owed.
  if (stop_ || !resting_ || !opts_.WantsSnapshot) return false;
  owed_ = true;
  return true;
}

void Saver::keepResult(const std::string& profileID, const std::string& tabKey,
                       std::optional<store::ResultSnapshot> r) {
  std::lock_guard lk(mu_);
  if (stop_) return;
  results_.insert_or_assign({profileID, tabKey}, std::move(r));
  wake_ = true;
  cv_.notify_all();
}

void Saver::forgetResultsOf(const std::string& profileID) {
  std::lock_guard lk(mu_);
  if (stop_) return;
  // write() deletes before it saves, so a result of this profile still pending from before would
  // be written back after the deletion.
  std::erase_if(results_, [&](const auto& kv) { return kv.first.first == profileID; });
  profiles_.insert(profileID);
  wake_ = true;
  cv_.notify_all();
}

void Saver::forgetAllResults() {
  std::lock_guard lk(mu_);
  if (stop_) return;
  results_.clear();
  profiles_.clear();
  clearAll_ = true;
  // The rest after a write ignores wake_ and ends early only on this flag or stop_.
  expedite_ = true;
  wake_ = true;
  cv_.notify_all();
}

Status Saver::close() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  task_.Wait();
  std::lock_guard lk(mu_);
  return err_;
}

void Saver::loop() {
  std::unique_lock lk(mu_);
  while (true) {
    clock_->WaitUntil(cv_, lk, Clock::time_point::max(), [this] { return wake_ || stop_; });
    if (stop_) break;
    // Cleared before the write, so a change that arrives while write() runs sets it again and gets
    // a round of its own.
    wake_ = false;
    lk.unlock();
    write();
    lk.lock();
    // Counted from the end of the write: one that takes 3 s with a 2 s interval is still followed
    // by the full 2 s rest.
    Clock::time_point until = clock_->Now() + opts_.Interval;
    resting_ = true;
    clock_->WaitUntil(cv_, lk, until, [this] { return expedite_ || stop_; });
    resting_ = false;
    expedite_ = false;
    if (stop_) break;
    if (std::exchange(owed_, false)) {
      // Unlocked because the callback is expected to call save(), which locks mu_ itself.
      lk.unlock();
      opts_.WantsSnapshot();
      lk.lock();
    }
  }
  lk.unlock();
  write();
}

void Saver::write() {
  std::optional<WorkspaceSnapshot> snap;
  std::map<std::pair<std::string, std::string>, std::optional<store::ResultSnapshot>> results;
  std::set<std::string> profiles;
  bool clearAll = false;
  {
    std::lock_guard lk(mu_);
    snap.swap(pending_);
    results.swap(results_);
    profiles.swap(profiles_);
    std::swap(clearAll, clearAll_);
  }
  if (!snap && results.empty() && profiles.empty() && !clearAll) return;
  // One context serves the whole round, so the workspace, the deletions and the results share a
  // single time limit.
  auto [ctx, cancel] = WithTimeout(Context::Background(), SaverWriteLimit);
  Defer end([&] { cancel(); });
  if (snap) {
    Status r = st_->SaveWorkspace(ctx, ToStore(*snap));
    if (!r) log::Error("saving the workspace", {log::Err(r.error())});
    bool tell;
    {
      std::lock_guard lk(mu_);
      err_ = r;
      // For outcomes ok, fail, fail, ok, ok, OnErr runs for the second, third and fourth: each
      // failure, then the first success.
      tell = !r || failed_;
      failed_ = !r;
    }
    if (tell && opts_.OnErr) opts_.OnErr(r ? std::nullopt : std::optional<Error>(r.error()));
  }
  // Deletions first, so a result kept after a "forget" survives it.
  if (clearAll)
    if (auto r = st_->DeleteAllResultSnapshots(ctx); !r)
      log::Error("forgetting the results kept", {log::Err(r.error())});
  for (const std::string& p : profiles)
    if (auto r = st_->DeleteResultSnapshotsOf(ctx, p); !r)
      log::Error("forgetting the results of a connection", {log::Err(r.error())});
  for (const auto& [key, r] : results) {
    store::ResultKey k{key.first, key.second};
    Status s = r ? st_->SaveResultSnapshot(ctx, k, *r) : st_->DeleteResultSnapshot(ctx, k);
    if (!s) log::Error("keeping the last result of a query tab", {log::Err(s.error())});
  }
  if (opts_.AfterWrite) opts_.AfterWrite();
}

}  // namespace bexlune::app
