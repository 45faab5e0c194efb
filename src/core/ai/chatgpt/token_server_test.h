#pragma once
// A stand-in for the sign-in server's token endpoint, and tokens shaped
// like the real ones (unsigned), for tests of the sign-in and its renewal.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "base/override.h"
#include "base/text.h"
#include "core/ai/chatgpt/login.h"
#include "core/ai/fake_server_test.h"

namespace bexlune::ai::chatgpt::testutil {

using json = nlohmann::json;
using ai::testutil::FakeServer;

inline std::string b64url(std::string_view s) { return EncodeBase64URL(s); }

inline std::string jwt(const json& claims) {
  return b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(claims.dump()) + ".c2lnbmF0dXJl";
}

inline std::string accessToken(std::string account, std::string plan = "plus", std::string profileEmail = "") {
  json c = {{"exp", 1}, {AuthClaim, {{"chatgpt_account_id", account}, {"chatgpt_plan_type", plan}}}};
  if (!profileEmail.empty()) c[ProfileClaim] = {{"email", profileEmail}};
  return jwt(c);
}

// The query parameters of a URL (first value of each, decoded).
inline std::map<std::string, std::string> query(const std::string& url) {
  std::map<std::string, std::string> out;
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
  for (const auto& [k, v] : params) out.emplace(k, v);
  return out;
}

// A token endpoint stand-in: answers each POST with the scenario's answer
// and keeps the forms it was sent.
struct TokenServer {
  FakeServer srv;
  Override<std::string> endpoint{TokenEndpoint, ""};
  std::mutex mu;
  std::vector<std::map<std::string, std::string>> forms;
  int status = 200;
  std::string body;
  explicit TokenServer(json answer = {}) {
    body = answer.dump();
    srv.Svr().Post("/oauth/token", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lk(mu);
      EXPECT_EQ(q.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(q.get_header_value("Accept"), "application/json");
      std::map<std::string, std::string> f;
      for (const auto& [k, v] : q.params) f.emplace(k, v);
      forms.push_back(f);
      r.status = status;
      r.set_content(body, "application/json");
    });
    srv.Start();
    TokenEndpoint = srv.URL() + "/oauth/token";
  }
};

// Plays the browser: each address opened gets the callbacks the test wants,
// sent from a thread of the player's own, with the pages they got back.
struct Browser {
  struct Page {
    int status = 0;
    std::string body;
  };
  // Given the state of the address, the query strings to call back with.
  std::function<std::vector<std::string>(const std::string& state)> callbacks;
  std::string opened;
  std::vector<Page> pages;
  std::jthread thread;

  OpenFunc Open() {
    return [this](const std::string& url) -> Status {
      opened = url;
      auto q = query(url);
      std::string redirect = q["redirect_uri"];
      int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
      auto calls = callbacks(q["state"]);
      thread = std::jthread([this, port, calls] {
        for (const std::string& c : calls) {
          httplib::Client cl("127.0.0.1", port);
          cl.set_url_encode(false);  // sent as a browser sends it
          auto res = cl.Get("/auth/callback?" + c);
          pages.push_back(res ? Page{res->status, res->body} : Page{});
        }
      });
      return Ok();
    };
  }
  void Wait() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace bexlune::ai::chatgpt::testutil
