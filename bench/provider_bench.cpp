// A streamed model reply through a loopback stand-in of the service: the
// time from an event leaving the server to its text reaching the callback
// (the server sends the next event only once the last one arrived, so the
// figure is the latency of one event, not a queue), and the time from a
// cancel to Stream returning while the server keeps the reply open.
// A model sends a token every 10–30 ms and a frame is 16.7 ms: the targets
// are under 1 ms per event and under 10 ms for a cancel.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "core/ai/fake_server_test.h"
#include "core/ai/providers.h"

using namespace bexlune;
using namespace bexlune::ai;

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands the server one event at a time: it waits until the client saw the last.
struct Turns {
  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  void Saw() {
    {
      std::lock_guard lk(mu);
      ++seen;
    }
    cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return seen >= n; });
  }
};

std::string event(bool anthropic, const std::string& text) {
  if (anthropic)
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
           "\"text_delta\",\"text\":\"" + text + "\"}}\n\n";
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

void eventLatency(benchmark::State& state, bool anthropic) {
  constexpr int kEvents = 200;
  testutil::FakeServer srv;
  Turns turns;
  auto handler = [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < kEvents; ++i) {
        std::string e = event(anthropic, std::to_string(nowNs()));
        if (!sink.write(e.data(), e.size())) return false;
        turns.WaitFor(i + 1);
      }
      sink.done();
      return true;
    });
  };
  srv.Svr().Post("/v1/messages", handler);
  srv.Svr().Post("/chat/completions", handler);
  srv.Start();
  std::shared_ptr<const Provider> p;
  if (anthropic) {
    AnthropicOptions o;
    o.Key = Secret("k");
    o.Model = "m";
    o.BaseURL = srv.URL();
    p = NewAnthropic(o);
  } else {
    p = NewOpenAI(srv.URL(), "m", {});
  }
  Request req;
  req.Messages = {{"user", "q"}};
  int64_t total = 0, worst = 0, count = 0;
  for (auto _ : state) {
    {
      std::lock_guard lk(turns.mu);
      turns.seen = 0;
    }
    Status s = p->Stream(Context::Background(), req, [&](std::string_view t) {
      int64_t d = nowNs() - std::stoll(std::string(t));
      total += d;
      worst = std::max(worst, d);
      ++count;
      turns.Saw();
    });
    if (!s) state.SkipWithError(s.error().Message().c_str());
  }
  state.counters["event_us"] = benchmark::Counter(count ? total / 1000.0 / count : 0);
  state.counters["worst_us"] = benchmark::Counter(worst / 1000.0);
  state.counters["target_us"] = benchmark::Counter(1000);
  state.SetLabel("per event, loopback; a token comes every 10-30 ms");
}

void BM_EventToCallbackOpenAI(benchmark::State& s) { eventLatency(s, false); }
void BM_EventToCallbackAnthropic(benchmark::State& s) { eventLatency(s, true); }

void BM_CancelToReturn(benchmark::State& state) {
  testutil::FakeServer srv;
  srv.Svr().Post("/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    srv.Stream(res, {event(false, "first")}, true);
  });
  srv.Start();
  auto p = NewOpenAI(srv.URL(), "m", {});
  Request req;
  req.Messages = {{"user", "q"}};
  int64_t worst = 0;
  for (auto _ : state) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::latch first(1);
    std::atomic<int64_t> returned{0};
    std::jthread t([&, ctx = ctx] {
      (void)p->Stream(ctx, req, [&](std::string_view) { first.count_down(); });
      returned = nowNs();
    });
    first.wait();
    int64_t t0 = nowNs();
    cancel();
    t.join();
    int64_t d = returned - t0;
    srv.ReleaseHangs();
    worst = std::max(worst, d);
    state.SetIterationTime(d / 1e9);
  }
  state.counters["worst_us"] = benchmark::Counter(worst / 1000.0);
  state.counters["target_us"] = benchmark::Counter(10000);
  state.SetLabel("cancel to Stream returning; a frame is 16.7 ms");
}

BENCHMARK(BM_EventToCallbackOpenAI)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EventToCallbackAnthropic)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CancelToReturn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
