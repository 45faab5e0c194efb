// The Anthropic Messages API: POST /v1/messages with a streamed reply of
// server-sent events. A small client of our own: the request the program
// sends, the two events it reads, the API's error bodies, and up to
// AnthropicRetries retries of failures that may pass, only ever before any
// of the reply was read.

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "core/ai/http.h"
#include "core/ai/lines.h"
#include "core/ai/providers.h"

namespace bexlune::ai {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr std::string_view kFallbackBeta = "server-side-fallback-2026-07-01";
constexpr size_t kMaxEventLine = 8 << 20;
constexpr size_t kMaxErrorBody = 64 << 10;

// The text after the first start marker up to the next end marker; empty
// when either is missing.
std::string_view between(std::string_view s, std::string_view start, std::string_view end) {
  size_t i = s.find(start);
  if (i == std::string_view::npos) return {};
  s = s.substr(i + start.size());
  size_t j = s.find(end);
  if (j == std::string_view::npos) return {};
  return s.substr(0, j);
}

// The text of an API answer outside 2xx, from its raw body.
Error statusError(int status, std::string_view body) {
  body = TrimSpace(body);
  size_t at = body.find("\"error\":{");
  if (at != std::string_view::npos) {
    // Starting here skips the outer "type":"error", so the type found is the inner one. Status 529
    // with "error":{"type":"overloaded_error","message":"Overloaded"} reads "Anthropic API: 529
    // overloaded_error: Overloaded".
    std::string_view rest = body.substr(at);
    std::string_view type = between(rest, "\"type\":\"", "\"");
    std::string_view message = between(rest, "\"message\":\"", "\"");
    if (!message.empty()) return Errorf("Anthropic API: {} {}: {}", status, type, message);
  }
  return Errorf("Anthropic API: {}", status);
}

// Attempt 0 waits AnthropicBackoff, attempt 1 twice and attempt 2 four times as long, up to 8
// seconds.
std::chrono::milliseconds backoff(int attempt) {
  return std::min<std::chrono::milliseconds>(AnthropicBackoff * (1LL << attempt), std::chrono::milliseconds(8000));
}

bool retryableStatus(int status) { return status == 408 || status == 409 || status == 429 || status >= 500; }

// How long to wait before the next try: the server's retry-after-ms or
// retry-after (seconds) when given, else a doubling back-off.
std::chrono::milliseconds retryWait(const HttpHead& head, int attempt) {
  auto parse = [](const std::string& v, double* out) {
    if (v.empty()) return false;
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // The whole value must be a finite number from 0 up. A retry-after that holds a date fails
    // here and leads to the back-off.
    if (end == v.c_str() || *end != 0 || !std::isfinite(d) || d < 0) return false;
    *out = d;
    return true;
  };
  double v = 0;
  if (parse(head.Header("retry-after-ms"), &v)) return std::chrono::milliseconds(static_cast<int64_t>(v));
  // Fractions of a second count: "1.5" waits 1500 ms.
  if (parse(head.Header("retry-after"), &v)) return std::chrono::milliseconds(static_cast<int64_t>(v * 1000));
  return backoff(attempt);
}

class Anthropic final : public Provider {
 public:
  explicit Anthropic(AnthropicOptions o) : o_(std::move(o)) {
    // Reads o_, not o, which has been moved from by now.
    std::string_view base = o_.BaseURL.empty() ? std::string_view(AnthropicEndpoint) : std::string_view(o_.BaseURL);
    while (base.ends_with('/')) base.remove_suffix(1);
    url_ = std::string(base) + "/v1/messages";
  }

  // Sends the same request at most 1 + AnthropicRetries times. Reader turns a 2xx reply into
  // onText calls as chunks arrive; any other reply is gathered in errBody for statusError. onText
  // runs during Send, so a call that fails may already have handed over part of the text.
  Status Stream(const bexlune::Context& ctx, const Request& req, const TextFunc& onText) const override {
    HttpRequest hr;
    hr.URL = url_;
    hr.Body = body(req);
    hr.Headers = {{"x-api-key", o_.Key.Reveal()},
                  {"anthropic-version", std::string(kAnthropicVersion)},
                  {"content-type", "application/json"},
                  {"accept", "text/event-stream"}};
    if (!o_.WorkspaceID.empty()) hr.Headers.emplace_back("anthropic-workspace-id", o_.WorkspaceID);
    if (o_.Fallback) hr.Headers.emplace_back("anthropic-beta", std::string(kFallbackBeta));

    for (int attempt = 0;; ++attempt) {
      bool more = attempt < AnthropicRetries;
      // A new Reader and errBody for each try, so nothing of a failed one carries over.
      Reader rd(onText);
      std::string errBody;
      auto head = Send(ctx, hr, [&](const HttpHead& h, std::string_view chunk) {
        if (h.Status < 200 || h.Status > 299) {
          // Keeps the first kMaxErrorBody bytes; once they are full, the length is 0 and later
          // chunks add nothing.
          errBody.append(chunk.substr(0, kMaxErrorBody - std::min(errBody.size(), kMaxErrorBody)));
          return true;
        }
        return rd.Feed(chunk);
      });
      // Checked before head, so that a cancelled call is reported as such and not retried as a
      // lost connection.
      if (auto e = ctx.Err()) return Fail(*e);
      if (!head) {
        // Nothing of an answer came: the connection failed, try again.
        if (more && !rd.Started()) {
          if (Status w = wait(ctx, backoff(attempt)); !w)
            return w;
          continue;
        }
        // Also reached when part of the reply was read: a new try could hand onText the same text
        // twice.
        return Fail(Wrap(head.error(), "Anthropic API"));
      }
      if (head->Status < 200 || head->Status > 299) {
        if (more && retryableStatus(head->Status)) {
          auto d = retryWait(*head, attempt);
          // A server that asks for a longer wait gets no new try: its error is told at once.
          if (d <= AnthropicMaxRetryWait) {
            if (Status w = wait(ctx, d); !w) return w;
            continue;
          }
        }
        return Fail(statusError(head->Status, errBody));
      }
      return rd.Finish(ctx);
    }
  }

 private:
  // The events of one streamed answer.
  class Reader {
   public:
    // Keeps a reference to onText, which must outlive the Reader; in Stream it does.
    explicit Reader(const TextFunc& onText) : onText_(onText), lines_(kMaxEventLine) {}
    bool Started() const { return started_; }

    bool Feed(std::string_view chunk) {
      // Set before the chunk is parsed, so even one without a whole line rules out a new try.
      started_ = true;
      auto r = lines_.Feed(chunk, [&](std::string_view line) { return this->line(line); });
      if (!r) {
        err_ = r.error();
        return false;
      }
      return *r;
    }

    Status Finish(const bexlune::Context& ctx) {
      // a fault in the last line is kept in err_ and read below
      if (!err_ && !lines_.Rest().empty()) (void)line(lines_.Rest());
      // A stream that ends without the closing blank line leaves its last event in data_.
      if (!err_ && !data_.empty()) dispatch();
      if (auto e = ctx.Err()) return Fail(*e);
      if (err_) return Fail(Wrap(*err_, "Anthropic API"));
      if (refused_) return Fail(ErrDeclined);
      return Ok();
    }

   private:
    // Takes one line of the event stream. Data lines gather in data_, joined by newlines; a blank
    // line sends them to dispatch; other fields such as "event:" are passed over, since the JSON
    // carries its own type.
    bool line(std::string_view l) {
      if (l.empty()) return dispatch();
      if (l.starts_with("data:")) {
        l.remove_prefix(5);
        if (l.starts_with(' ')) l.remove_prefix(1);
        if (!data_.empty()) data_ += '\n';
        data_.append(l);
      }
      return true;
    }

    // False ends the reading: message_stop and an error event answer it, and it travels through
    // line and Feed to the callback given to Send. Data that is not a JSON object is skipped.
    bool dispatch() {
      std::string data = std::move(data_);
      // A moved-from string holds an unspecified value, so it is cleared before the next event.
      data_.clear();
      if (data.empty()) return true;
      auto ev = nlohmann::json::parse(data, nullptr, false);
      if (!ev.is_object()) return true;
      std::string type = ev.value("type", "");
      if (type == "content_block_delta") {
        auto d = ev.find("delta");
        if (d != ev.end() && d->is_object() && d->value("type", "") == "text_delta") {
          auto t = d->find("text");
          if (t != d->end() && t->is_string() && !t->get_ref<const std::string&>().empty())
            onText_(t->get_ref<const std::string&>());
        }
      } else if (type == "message_delta") {
        auto d = ev.find("delta");
        if (d != ev.end() && d->is_object()) {
          auto r = d->find("stop_reason");
          // Only noted here; Finish turns it into ErrDeclined after the stream.
          if (r != d->end() && r->is_string() && *r == "refusal") refused_ = true;
        }
      } else if (type == "message_stop") {
        return false;
      } else if (type == "error") {
        // An error inside the stream (an overloaded server, say).
        std::string etype, msg;
        if (auto e = ev.find("error"); e != ev.end() && e->is_object()) {
          if (auto t = e->find("type"); t != e->end() && t->is_string()) etype = *t;
          if (auto m = e->find("message"); m != e->end() && m->is_string()) msg = *m;
        }
        // Joins what is there: "overloaded_error" and "Overloaded" give "overloaded_error:
        // Overloaded", and one alone stands without the colon.
        err_ = Error(etype.empty() ? msg : msg.empty() ? etype : etype + ": " + msg);
        return false;
      }
      return true;
    }

    const TextFunc& onText_;
    LineSplitter lines_;
    std::string data_;
    bool started_ = false;
    bool refused_ = false;
    std::optional<Error> err_;
  };

  static Status wait(const bexlune::Context& ctx, std::chrono::milliseconds d) {
    // True is taken to mean that ctx ended, so ctx.Err() must hold an error here.
    if (ctx.WaitFor(d)) return Fail(*ctx.Err());
    return Ok();
  }

  std::string body(const Request& req) const {
    ordered_json b;
    b["model"] = o_.Model;
    b["max_tokens"] = req.MaxTokens < 1 ? DefaultMaxTokens : req.MaxTokens;
    ordered_json msgs = ordered_json::array();
    for (const Message& m : req.Messages) {
      // Any role but "assistant" is sent as "user".
      msgs.push_back({{"role", m.Role == "assistant" ? "assistant" : "user"},
                      {"content", ordered_json::array({{{"type", "text"}, {"text", m.Text}}})}});
    }
    b["messages"] = std::move(msgs);
    ordered_json system = ordered_json::array();
    if (!req.System.empty())
      system.push_back({{"type", "text"}, {"text", req.System}, {"cache_control", {{"type", "ephemeral"}}}});
    // Comes after the block marked with cache_control, so a changed Context leaves the cached
    // prefix usable.
    if (!req.Context.empty()) system.push_back({{"type", "text"}, {"text", req.Context}});
    if (!system.empty()) b["system"] = std::move(system);
    b["output_config"] = {{"effort", "medium"}};
    if (o_.Fallback) b["fallbacks"] = "default";
    b["stream"] = true;
    // Invalid UTF-8 in the texts becomes U+FFFD; the default handler would throw.
    return b.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  AnthropicOptions o_;
  std::string url_;
};

}  // namespace

std::shared_ptr<const Provider> NewAnthropic(AnthropicOptions o) { return std::make_shared<Anthropic>(std::move(o)); }

}  // namespace bexlune::ai
