#pragma once
// A loopback HTTP server for tests and benchmarks that stands in for a model
// service or a sign-in server (cpp-httplib on 127.0.0.1, any free port).
// Handlers are set on Svr() before Start(); every request is recorded.

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bexlune::ai::testutil {

class FakeServer {
 public:
  FakeServer() {
    svr_.Get("/__ready", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // Recorded before the answer's first byte goes out, so a client that
    // has read the answer always finds its request here.
    svr_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      if (req.path == "/__ready") return;
      std::lock_guard lk(mu_);
      requests_.push_back(req);
    });
  }
  ~FakeServer() { Stop(); }

  httplib::Server& Svr() { return svr_; }

  // Binds, serves on a thread of its own, and returns once it answers.
  void Start() {
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // the fake stops when asked; a failed start shows in the wait below
    thread_ = std::thread([this] { (void)svr_.listen_after_bind(); });
    httplib::Client c("127.0.0.1", port_);
    (void)c.Get("/__ready");  // only waits for the server to answer; the reply does not matter
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    thread_.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // The requests answered so far (recorded as their answer starts).
  std::vector<httplib::Request> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  size_t Hits() {
    std::lock_guard lk(mu_);
    return hits_;
  }
  // Counts a request as it arrives (handlers call it first).
  size_t Hit() {
    std::lock_guard lk(mu_);
    return ++hits_;
  }

  // Blocks a handler until the server stops (or ReleaseHangs): an answer
  // that never ends.
  void Hang() {
    std::unique_lock lk(mu_);
    uint64_t gen = released_;
    cv_.wait(lk, [&] { return closing_ || released_ != gen; });
  }
  // Ends the answers that hang now (each holds one of the server's threads).
  void ReleaseHangs() {
    {
      std::lock_guard lk(mu_);
      ++released_;
    }
    cv_.notify_all();
  }

  // Answers with the given pieces of a server-sent-event stream, each sent
  // as its own chunk; with hang, the stream then stays open until Stop.
  void Stream(httplib::Response& res, std::vector<std::string> chunks, bool hang = false, int status = 200) {
    res.status = status;
    res.set_chunked_content_provider("text/event-stream",
                                     [this, chunks = std::move(chunks), hang](size_t, httplib::DataSink& sink) {
                                       for (const std::string& c : chunks)
                                         if (!sink.write(c.data(), c.size())) return false;
                                       if (hang) Hang();
                                       sink.done();
                                       return true;
                                     });
  }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  uint64_t released_ = 0;
  size_t hits_ = 0;
  std::vector<httplib::Request> requests_;
};

}  // namespace bexlune::ai::testutil
