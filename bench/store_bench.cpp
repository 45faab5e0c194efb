// The local store's query log at scale: logging entries through the
// query-log writer (how long the caller waits per entry, and how fast the
// writer stores), searching for a rare and a common word page by page, and
// pruning half of the log.
//
//   store_bench [entries] [rate]
//
// With a rate (entries per second, default 20000) the producer logs at that
// pace and the writer must keep up without dropping; with rate 0 it logs as
// fast as the writer stores, yielding while the backlog nears the queue's
// size, which gives the writer's ceiling.

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "timing.h"
#include "core/querylog/writer.h"
#include "store/querylog.h"
#include "store/store.h"

using namespace bexlune;
using namespace bexlune::store;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

const char* const kTables[] = {"users", "orders", "invoices", "products", "events", "sessions", "payments"};

querylog::Entry Make(Rng& rng, int64_t i, Time at) {
  querylog::Entry e;
  e.At = at;
  e.ConnectionID = i % 2 ? "conn-a" : "conn-b";
  e.Source = querylog::Source::Editor;
  const char* t = kTables[rng.next() % std::size(kTables)];
  e.SQL = "SELECT id, name, created_at FROM " + std::string(t) + " WHERE id = " + std::to_string(rng.next() % 100000);
  if (i % 100000 == 7) e.SQL += " /* zanzibarquux */";  // the rare word: 10 per million
  e.Args = {std::to_string(i)};
  e.Duration = std::chrono::microseconds(rng.next() % 5000);
  e.Rows = static_cast<int64_t>(rng.next() % 50);
  e.Status = querylog::EntryStatus::OK;
  return e;
}

// Times every Append the writer makes.
class TimedStore final : public querylog::Store {
 public:
  explicit TimedStore(QueryLog log) : log_(std::move(log)) {}
  Status Append(const Context& ctx, const std::vector<querylog::Entry>& batch) override {
    auto t0 = Clock::now();
    Status r = log_.Append(ctx, batch);
    busy += Clock::now() - t0;
    ++batches;
    return r;
  }
  Clock::duration busy{};
  int64_t batches = 0;

 private:
  QueryLog log_;
};

void SearchPages(const QueryLog& log, const std::string& text, int pages) {
  LogQuery q{.Text = text, .Limit = 500};
  std::vector<double> ms;
  size_t got = 0;
  for (int p = 0; p < pages; ++p) {
    auto t0 = Clock::now();
    auto r = log.Search(Context::Background(), q);
    ms.push_back(Seconds(Clock::now() - t0) * 1000);
    if (!r) {
      std::printf("search failed: %s\n", r.error().Message().c_str());
      return;
    }
    got += r->size();
    if (r->empty()) break;
    q.After = CursorAfter(r->back().ID);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("search %-14s %zu pages, %zu entries: first %.2f ms, median %.2f ms, worst %.2f ms per page\n",
              ("\"" + text + "\"").c_str(), ms.size(), got, ms.empty() ? 0 : ms.front(), ms[ms.size() / 2],
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int64_t entries = argc > 1 ? std::atoll(argv[1]) : bench::Short() ? 20'000 : 1'000'000;
  int64_t rate = argc > 2 ? std::atoll(argv[2]) : 20'000;
  auto dir = std::filesystem::temp_directory_path() / ("bexlune-store-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto s = Store::Open(Context::Background(), (dir / "bexlune.db").string());
  if (!s) {
    std::printf("open failed: %s\n", s.error().Message().c_str());
    return 1;
  }
  QueryLog log = s->QueryLog();
  Rng rng;
  Time start = std::chrono::system_clock::now() - std::chrono::hours(24 * 60);

  // Entries are made beforehand so the timing is of Log and the store only.
  std::vector<querylog::Entry> made;
  made.reserve(static_cast<size_t>(entries));
  for (int64_t i = 0; i < entries; ++i) {
    // The first half is two months old, the rest recent.
    Time at = i < entries / 2 ? start + std::chrono::seconds(i) : std::chrono::system_clock::now();
    made.push_back(Make(rng, i, at));
  }

  // The writer with its default queue and interval; each Log call is timed.
  std::atomic<int64_t> stored{0}, failures{0};
  querylog::WriterOptions opts;
  opts.OnError = [&](const Error& e) {
    if (failures++ == 0) std::printf("writer: %s\n", e.Message().c_str());
  };
  opts.OnStored = [&](const std::vector<querylog::Entry>& b) { stored += static_cast<int64_t>(b.size()); };
  std::vector<double> logUs;
  logUs.reserve(made.size());
  auto t0 = Clock::now();
  {
    auto timed = std::make_shared<TimedStore>(log);
    querylog::Writer w(timed, opts);
    int64_t logged = 0;
    for (auto& e : made) {
      if (rate > 0) {
        auto due = t0 + std::chrono::nanoseconds(logged * 1'000'000'000 / rate);
        if (Clock::now() < due) std::this_thread::sleep_until(due);
      } else {
        while (logged - stored.load() >= 9000) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      auto l0 = Clock::now();
      w.Log(std::move(e));
      logUs.push_back(Seconds(Clock::now() - l0) * 1e6);
      ++logged;
    }
    if (auto r = w.Close(Context::Background()); !r) std::printf("close: %s\n", r.error().Message().c_str());
    std::printf("store: %lld batches, %.2f s in Append: %.0f entries/s while storing\n",
                static_cast<long long>(timed->batches), Seconds(timed->busy), stored.load() / Seconds(timed->busy));
  }
  double secs = Seconds(Clock::now() - t0);
  std::sort(logUs.begin(), logUs.end());
  std::printf("writer stored %lld of %lld entries logged %s in %.2f s: %.0f entries/s (%lld failures)\n",
              static_cast<long long>(stored.load()), static_cast<long long>(entries),
              rate > 0 ? ("at " + std::to_string(rate) + "/s").c_str() : "as fast as it stores", secs,
              stored.load() / secs, static_cast<long long>(failures.load()));
  if (!logUs.empty())
    std::printf("Log call: median %.2f us, p99.9 %.1f us, worst %.1f us\n", logUs[logUs.size() / 2],
                logUs[logUs.size() * 999 / 1000], logUs.back());

  SearchPages(log, "zanzibarquux", 3);
  SearchPages(log, "invoices", 20);
  SearchPages(log, "id", 20);  // two characters: a scan without the index

  t0 = Clock::now();
  auto pruned = log.Prune(Context::Background(), Retention{std::chrono::hours(24 * 30), 0},
                          std::chrono::system_clock::now());
  std::printf("prune by age: %lld entries in %.2f s%s\n", static_cast<long long>(pruned.Deleted),
              Seconds(Clock::now() - t0), pruned.Result ? "" : (" (" + pruned.Result.error().Message() + ")").c_str());

  if (auto closed = s->Close(); !closed) std::printf("close: %s\n", closed.error().Message().c_str());
  std::printf("file: %.1f MB\n", std::filesystem::exists(dir / "bexlune.db")
                                      ? std::filesystem::file_size(dir / "bexlune.db") / 1e6
                                      : 0.0);
  std::filesystem::remove_all(dir);
  return 0;
}
