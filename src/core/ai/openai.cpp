// Any OpenAI-compatible chat-completions endpoint (a hosted service or a
// local model server): POST {base}/chat/completions with a streamed reply of
// "data:" lines.

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/ai/http.h"
#include "core/ai/lines.h"
#include "core/ai/providers.h"

namespace bexlune::ai {

namespace {

using ordered_json = nlohmann::ordered_json;

// One line holds one whole JSON event, so this bounds an event at 1,048,576 bytes; a longer one
// ends the stream with an error.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kMaxErrorBody = 4096;

// The error message of a decoded chunk or error body: present (possibly
// empty) when the JSON has an "error" object.
std::optional<std::string> errorMessage(const nlohmann::json& j) {
  auto e = j.find("error");
  if (e == j.end() || !e->is_object()) return std::nullopt;
  auto m = e->find("message");
  if (m != e->end() && m->is_string()) return m->get<std::string>();
  return std::string();
}

// Stream builds one request and reads its reply through two nested callbacks: Send gives body
// chunks to the outer one, LineSplitter gives lines to onLine, and the text goes on to onText.
// Both callbacks can only answer go on or stop, so the reason for a stop is kept in fail and read
// after Send.
class OpenAI final : public Provider {
 public:
  OpenAI(std::string base, std::string model, Secret key)
      : base_(std::move(base)), model_(std::move(model)), key_(std::move(key)) {}

  Status Stream(const bexlune::Context& ctx, const Request& req, const TextFunc& onText) const override {
    ordered_json msgs = ordered_json::array();
    // System and context share one message; when both are blank, no system message is sent.
    std::string system = std::string(TrimSpace(req.System + "\n\n" + req.Context));
    if (!system.empty()) msgs.push_back({{"role", "system"}, {"content", system}});
    for (const Message& m : req.Messages) msgs.push_back({{"role", m.Role}, {"content", m.Text}});
    ordered_json b;
    b["model"] = model_;
    b["messages"] = std::move(msgs);
    b["stream"] = true;
    b["max_tokens"] = req.MaxTokens < 1 ? DefaultMaxTokens : req.MaxTokens;

    HttpRequest hr;
    hr.URL = base_ + "/chat/completions";
    // Invalid UTF-8 in a message is replaced here; the library's default handler would throw.
    hr.Body = b.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    hr.Headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    // Without a key the request carries no Authorization header at all.
    if (!key_.Empty()) hr.Headers.emplace_back("Authorization", "Bearer " + key_.Reveal());

    LineSplitter lines(kMaxLine);
    std::string errBody;
    std::optional<Error> fail;
    bool done = false;
    auto onLine = [&](std::string_view line) {
      // Blank separators, comments and other fields of the event stream are skipped.
      if (!line.starts_with("data:")) return true;
      std::string_view payload = TrimSpace(line.substr(5));
      if (payload == "[DONE]") {
        done = true;
        return false;
      }
      // Parsing without exceptions gives a discarded value on bad JSON, which is no object and is
      // skipped.
      auto chunk = nlohmann::json::parse(payload, nullptr, false);
      if (!chunk.is_object()) return true;
      if (auto msg = errorMessage(chunk)) {
        fail = Errorf("endpoint: {}", *msg);
        return false;
      }
      auto choices = chunk.find("choices");
      if (choices == chunk.end() || !choices->is_array()) return true;
      for (const auto& c : *choices) {
        if (!c.is_object()) continue;
        auto d = c.find("delta");
        if (d == c.end() || !d->is_object()) continue;
        auto t = d->find("content");
        // A delta may carry only a role or a null content; such a chunk gives no text.
        if (t != d->end() && t->is_string() && !t->get_ref<const std::string&>().empty())
          onText(t->get_ref<const std::string&>());
      }
      return true;
    };
    auto head = Send(ctx, hr, [&](const HttpHead& h, std::string_view chunk) {
      if (h.Status < 200 || h.Status > 299) {
        // A little over the limit, so that the cut can end on a whole character.
        errBody.append(chunk.substr(0, kMaxErrorBody + 3 - std::min(errBody.size(), kMaxErrorBody + 3)));
        // With 4,000 bytes held, a chunk of 500 adds 99; at 4,099 the answer is to stop.
        return errBody.size() < kMaxErrorBody + 3;
      }
      auto r = lines.Feed(chunk, onLine);
      // The error side means an overlong line; a plain false means onLine asked to stop, on [DONE]
      // or on a fault.
      if (!r) {
        fail = Wrap(r.error(), "endpoint");
        return false;
      }
      return *r;
    });
    // Read first, so that a cancelled request reports the context's own error and not a transfer
    // that broke because of it.
    if (auto e = ctx.Err()) return Fail(*e);
    if (!head) return Fail(Wrap(head.error(), "endpoint"));
    if (head->Status < 200 || head->Status > 299) {
      std::string text(TrimSpace(TruncateUTF8(errBody, kMaxErrorBody)));
      auto j = nlohmann::json::parse(text, nullptr, false);
      // A body that is not JSON, or was cut in the middle of it, stays as raw text in the message.
      if (j.is_object()) {
        if (auto msg = errorMessage(j); msg && !msg->empty()) text = *msg;
      }
      return Fail(Errorf("endpoint: {}: {}", StatusLine(head->Status), text));
    }
    if (fail) return Fail(*fail);
    // The last event may lack its line feed; after [DONE] whatever remains is ignored.
    if (!done && !lines.Rest().empty()) {
      (void)onLine(lines.Rest());  // a fault in the last line is kept in fail and read next
      if (fail) return Fail(*fail);
    }
    return Ok();
  }

 private:
  std::string base_;
  std::string model_;
  Secret key_;
};

}  // namespace

std::shared_ptr<const Provider> NewOpenAI(std::string base, std::string model, Secret key) {
  return std::make_shared<OpenAI>(std::move(base), std::move(model), std::move(key));
}

}  // namespace bexlune::ai
