#pragma once
// A scripted model for the assistant's tests: an OpenAI-compatible
// endpoint on loopback that answers each request with the next scripted
// reply, streamed as server-sent events, and an App set to use it.

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/hub/settings.h"
#include "core/ai/fake_server_test.h"

namespace bexlune::app::testutil {

struct Reply {
  std::vector<std::string> Deltas;
  std::string Tail;   // raw event text after the deltas (an error event, say)
  bool Hang = false;  // the stream stays open after the deltas
  int Status = 200;
  std::string Body;   // the body of an answer that is not 200
};

class FakeModel {
 public:
  FakeModel() {
    srv_.Svr().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& r) {
      srv_.Hit();
      Reply s;
      {
        std::lock_guard lk(mu_);
        if (!script_.empty()) {
          s = std::move(script_.front());
          script_.pop_front();
        } else {
          s.Deltas = {"(no more replies)"};
        }
      }
      if (s.Status != 200) {
        r.status = s.Status;
        r.set_content(s.Body, "application/json");
        return;
      }
      std::vector<std::string> chunks;
      for (const auto& d : s.Deltas) chunks.push_back(chunk(d));
      if (!s.Tail.empty()) chunks.push_back(s.Tail);
      if (!s.Hang) chunks.push_back("data: [DONE]\n\n");
      srv_.Stream(r, std::move(chunks), s.Hang);
    });
    srv_.Start();
  }

  static std::string chunk(std::string_view text) {
    return "data: " + nlohmann::json({{"choices", {{{"delta", {{"content", text}}}}}}}).dump() + "\n\n";
  }

  // Queues the answer of the next request.
  void Then(Reply r) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(r));
  }
  void Then(std::string text) { Then(Reply{.Deltas = {std::move(text)}}); }

  // Points the App's settings at this endpoint.
  void Use(App& app) {
    Settings s = app.Settings();
    s.AIProvider = "openai";
    s.AIModel = "m";
    s.AIBaseURL = srv_.URL() + "/v1";
    app.SetSettings(s);
  }

  size_t Hits() { return srv_.Hits(); }
  // The JSON body of request i.
  nlohmann::json Body(size_t i) { return nlohmann::json::parse(srv_.Requests().at(i).body); }
  // The last message of request i's conversation.
  std::string Last(size_t i) { return Body(i)["messages"].back()["content"].get<std::string>(); }
  // The system and context texts of request i.
  std::string System(size_t i) { return Body(i)["messages"][0]["content"].get<std::string>(); }
  void ReleaseHangs() { srv_.ReleaseHangs(); }

 private:
  ai::testutil::FakeServer srv_;
  std::mutex mu_;
  std::deque<Reply> script_;
};

}  // namespace bexlune::app::testutil
