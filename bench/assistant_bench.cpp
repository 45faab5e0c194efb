// The UI thread's share of a streaming reply and of sharing a result:
//  - a model stand-in on loopback sends 2,000 text deltas a second (a fast
//    model sends 50 to 150) through the provider into the reply's text
//    pump, while this thread plays the UI thread and drains the posted
//    work once per 16.7 ms frame: the time of each drain;
//  - the Markdown table of a result of 200 rows × 30 columns, built when a
//    result is shared with the model.
//
//   assistant_bench [seconds of streaming]
//
// A frame is 16.7 ms: a drain should take under 1 ms, a table under 2 ms.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "timing.h"

#include "app/assistant/airesult.h"
#include "app/assistant/assistant.h"
#include "app/hub/poster.h"
#include "core/ai/fake_server_test.h"
#include "core/ai/provider.h"

using namespace bexlune;
using bench::ms;
using bench::timed;

namespace {

std::string chunk(std::string_view text) {
  std::string esc;
  for (char c : text) {
    if (c == '"' || c == '\\') esc += '\\';
    if (c == '\n') {
      esc += "\\n";
      continue;
    }
    esc += c;
  }
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + esc + "\"}}]}\n\n";
}

// What a model writes: prose with a fenced query now and then.
std::string delta(int i) {
  static const char* const words[] = {"The ",   "orders ", "table ", "joins ", "customers ", "on ",
                                      "id. ",   "\n```sql\nSELECT ", "id, total ", "FROM orders ", "WHERE total > 10\n```\n"};
  return words[i % 11];
}

double pct(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int total = static_cast<int>(seconds * 2000);

  // ---- streaming through the pump ----
  ai::testutil::FakeServer srv;
  srv.Svr().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("text/event-stream", [total](size_t, httplib::DataSink& sink) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < total; ++i) {
        std::string c = chunk(delta(i));
        if (!sink.write(c.data(), c.size())) return false;
        // Paced at 2,000 a second.
        std::this_thread::sleep_until(start + std::chrono::microseconds(500) * (i + 1));
      }
      std::string done = "data: [DONE]\n\n";
      (void)sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
  srv.Start();
  auto provider = ai::New({"openai", "m", srv.URL() + "/v1", {}, "", nullptr});
  if (!provider) {
    std::fprintf(stderr, "provider: %s\n", provider.error().Message().c_str());
    return 1;
  }

  app::QueuePoster win;
  app::Assistant a;
  auto reply = std::make_shared<app::ChatMessage>();
  reply->Role = "assistant";
  size_t applies = 0;
  auto pump = app::newTextPump(win, [&](const std::string& t) {
    reply->Text += t;
    a.changed();
    ++applies;
  });
  std::atomic<bool> ended = false;
  std::jthread stream([&] {
    ai::Request req{.System = "s", .Context = "c", .Messages = {{"user", "q"}}, .MaxTokens = 0};
    auto st = (*provider)->Stream(Context::Background(), req, [&](std::string_view t) { pump->add(t); });
    if (!st) std::fprintf(stderr, "stream: %s\n", st.error().Message().c_str());
    ended = true;
  });
  std::vector<double> drains, parses;
  const auto frame = std::chrono::microseconds(16667);
  auto next = std::chrono::steady_clock::now();
  while (!ended || win.Pending() > 0) {
    next += frame;
    std::this_thread::sleep_until(next);
    auto t0 = bench::BenchClock::now();
    win.Drain();
    drains.push_back(ms(bench::BenchClock::now() - t0));
    // The pane reads the reply's blocks on each frame that changed it.
    t0 = bench::BenchClock::now();
    (void)reply->Blocks();
    parses.push_back(ms(bench::BenchClock::now() - t0));
  }
  stream.join();
  std::sort(drains.begin(), drains.end());
  std::sort(parses.begin(), parses.end());
  std::printf("streaming: %d deltas at 2,000/s over %.1f s, %zu bytes, %zu frames, %zu applies\n", total, seconds,
              reply->Text.size(), drains.size(), applies);
  std::printf("  drain per frame (UI thread): median %.3f ms, p99 %.3f ms, max %.3f ms  (target < 1 ms)\n",
              pct(drains, 0.5), pct(drains, 0.99), drains.empty() ? 0 : drains.back());
  std::printf("  blocks re-read per frame:    median %.3f ms, p99 %.3f ms, max %.3f ms  (frame 16.7 ms)\n",
              pct(parses, 0.5), pct(parses, 0.99), parses.empty() ? 0 : parses.back());

  // ---- the shared table ----
  app::AIResult r;
  for (int c = 0; c < 30; ++c) r.Columns.push_back(driver::Column{.Name = fmt::format("column_{}", c)});
  for (int i = 0; i < 200; ++i) {
    std::vector<std::optional<std::string>> row;
    for (int c = 0; c < 30; ++c) {
      if ((i + c) % 17 == 0) row.emplace_back(std::nullopt);
      else row.emplace_back(fmt::format("value {} of row {} | with\na line feed and some more text", c, i));
    }
    r.Rows.push_back(std::move(row));
  }
  size_t bytes = 0;
  auto times = timed(50, [&] { bytes = app::rowsTable(r).size(); });
  std::printf("rowsTable: 200 rows x 30 columns, %zu bytes: median %.3f ms, max %.3f ms  (target < 2 ms)\n", bytes,
              pct(times, 0.5), times.back());
  win.Stop();
  return 0;
}
