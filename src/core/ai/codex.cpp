// The ChatGPT-plan provider: the ChatGPT backend's responses endpoint with a
// streamed reply of server-sent events, authenticated by the plan's sign-in.

#include "core/ai/codex.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/text.h"
#include "core/ai/http.h"
#include "core/ai/lines.h"
#include "core/ai/providers.h"

namespace bexlune::ai {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// 8 MiB, the limit given to the line splitter, so that a stream without line ends cannot grow the
// buffer forever.
constexpr size_t kMaxEventLine = 8 << 20;
// At most 64 KiB of a failed answer's body is collected; Stream stops reading there.
constexpr size_t kMaxErrorBody = 64 << 10;
// The most bytes of the server's text that an HTTP error message quotes.
constexpr size_t kQuoteBytes = 300;

// Decodes UTF-8 so that editDistance counts characters, not bytes: "€" is one step, not three. The
// loop ends because NextUTF8 moves i forward.
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(NextUTF8(s, &i));
  return out;
}

// A missing key and a value that is not a string both give an empty string. Reading a number or
// null as a string directly would throw.
std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The two explicit codes count at any status; the bare word "limit" counts only with 429, where it
// would otherwise be too vague. Callers without an HTTP status pass 0, which leaves just the
// codes.
bool isUsageLimit(std::string_view text, int status) {
  std::string l = ToLowerASCII(text);
  return l.find("usage_limit") != std::string::npos || l.find("usage_not_included") != std::string::npos ||
         (status == 429 && l.find("limit") != std::string::npos);
}

struct CodexError {
  std::string Code, Type, Message;
  static CodexError From(const json& j) {
    // Anything but an object, such as "error": "text", gives three empty fields, and the callers
    // then use their fallback text.
    if (!j.is_object()) return {};
    return {str(j, "code"), str(j, "type"), str(j, "message")};
  }
};

Error codexFailure(const CodexError& e) {
  std::string msg(TrimSpace(e.Message));
  if (msg.empty()) msg = "the reply failed";
  // The space between code and type keeps the end of one and the start of the other from forming a
  // match together.
  if (isUsageLimit(e.Code + " " + e.Type, 0)) msg = "usage limit reached. " + msg;
  return Error("ChatGPT: " + msg);
}

// Picks the most telling text from the body: the message of "error", else "detail", else the
// trimmed body itself. For a 429 with type "usage_limit_reached" and message "Try later" the
// result is "ChatGPT: 429: usage limit reached. Try later"; with no such code or type it is
// "ChatGPT: 429: rate limit: Try later".
Error codexHTTPError(int status, std::string_view body) {
  std::string text(TrimSpace(body));
  // With exceptions switched off, a body that is not JSON gives a discarded value, which is not an
  // object, so the raw text is kept.
  auto j = json::parse(text, nullptr, false);
  if (j.is_object()) {
    auto e = j.find("error");
    auto d = j.find("detail");
    CodexError ce = e != j.end() ? CodexError::From(*e) : CodexError{};
    if (!ce.Message.empty()) {
      text = ce.Message;
      if (isUsageLimit(ce.Code + " " + ce.Type, status)) text = "usage limit reached. " + text;
    } else if (d != j.end() && !d->is_null()) {
      text = d->is_string() ? d->get<std::string>() : d->dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  // Cut after the text is chosen, so the limit applies to the message and not to the JSON around
  // it.
  text = CutText(text, kQuoteBytes);
  if (status == 401)
    return Errorf("ChatGPT: {}: the sign-in was rejected; sign in again in Settings › Assistant ({})", status, text);
  if (status == 429 && !text.starts_with("usage limit")) text = "rate limit: " + text;
  return Errorf("ChatGPT: {}: {}", status, text);
}

class Codex final : public Provider {
 public:
  Codex(std::string model, std::string effort, ChatGPTAuthFunc auth)
      : model_(std::move(model)), effort_(std::move(effort)), auth_(std::move(auth)) {}

  // Sends one request and passes text to onText as it arrives; the returned Status tells how the
  // reply ended. A 401 on the first attempt asks auth_ for a new sign-in and sends the same body
  // once more; a second 401 is reported like other HTTP errors.
  Status Stream(const bexlune::Context& ctx, const Request& req, const TextFunc& onText) const override {
    ordered_json b;
    b["model"] = model_;
    // Trimming the joined text removes the blank line between the parts when one of them is empty.
    // If nothing is left, a default sentence is sent.
    std::string instructions(TrimSpace(req.System + "\n\n" + req.Context));
    b["instructions"] = instructions.empty() ? "You are a helpful assistant." : instructions;
    ordered_json input = ordered_json::array();
    for (const Message& m : req.Messages) {
      // Any role other than "assistant" is sent as "user". The content type has to go with the
      // role: output_text for earlier replies, input_text for the person's messages.
      bool assistant = m.Role == "assistant";
      input.push_back({{"type", "message"},
                       {"role", assistant ? "assistant" : "user"},
                       {"content", ordered_json::array({{{"type", assistant ? "output_text" : "input_text"},
                                                         {"text", m.Text}}})}});
    }
    b["input"] = std::move(input);
    b["store"] = false;
    b["stream"] = true;
    b["text"] = {{"verbosity", "medium"}};
    b["reasoning"] = {{"effort", effort_.empty() ? "medium" : effort_}};

    std::string_view backend = ChatGPTBackend;
    while (backend.ends_with('/')) backend.remove_suffix(1);
    HttpRequest hr;
    hr.URL = std::string(backend) + "/codex/responses";
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw
    // on it.
    hr.Body = b.dump(-1, ' ', false, json::error_handler_t::replace);

    auto auth = auth_(ctx, false);
    if (!auth) return Fail(auth.error());
    for (int attempt = 0;; ++attempt) {
      // Set anew on each pass, because the second attempt must carry the renewed token and
      // account.
      hr.Headers = {{"Authorization", "Bearer " + auth->Token},
                    {"chatgpt-account-id", auth->AccountID},
                    {"OpenAI-Beta", "responses=experimental"},
                    {"originator", "bexlune"},
                    {"Accept", "text/event-stream"},
                    {"Content-Type", "application/json"}};
      // Created per attempt, so the retry starts with no leftover lines or flags.
      Events ev(onText);
      std::string errBody;
      auto head = Send(ctx, hr, [&](const HttpHead& h, std::string_view chunk) {
        // Stops reading the first 401 at once: its body is not needed, and it must not reach the
        // event parser. No text has gone to onText yet, so the retry cannot repeat any.
        if (h.Status == 401 && attempt == 0) return false;
        if (h.Status < 200 || h.Status > 299) {
          // Takes only what still fits: with 65,000 bytes collected, 536 more are added and the
          // transfer is stopped.
          errBody.append(chunk.substr(0, kMaxErrorBody - std::min(errBody.size(), kMaxErrorBody)));
          return errBody.size() < kMaxErrorBody;
        }
        return ev.Feed(chunk);
      });
      // Checked before the transport result, so a cancelled request is reported as cancelled and
      // not as a connection failure.
      if (auto e = ctx.Err()) return Fail(*e);
      if (!head) return Fail(Wrap(head.error(), "ChatGPT"));
      if (head->Status == 401 && attempt == 0) {
        auth = auth_(ctx, true);
        if (!auth) return Fail(auth.error());
        continue;
      }
      if (head->Status < 200 || head->Status > 299) return Fail(codexHTTPError(head->Status, errBody));
      return ev.Finish();
    }
  }

 private:
  // The event state of one streamed answer.
  class Events {
   public:
    // Keeps a reference to onText, so an Events object must not outlive the Stream call that made
    // it.
    explicit Events(const TextFunc& onText) : onText_(onText), lines_(kMaxEventLine) {}

    // Returns false to stop the transfer, either because the splitter failed or because line() saw
    // the end or a fault. The reason stays in err_ or ended_ for Finish.
    bool Feed(std::string_view chunk) {
      auto r = lines_.Feed(chunk, [&](std::string_view l) { return line(l); });
      if (!r) {
        err_ = Wrap(r.error(), "ChatGPT");
        return false;
      }
      return *r;
    }

    // Call once, after the transfer. It first handles an event that the stream left without its
    // closing blank line, then judges in order: a fault wins over everything, a refusal counts
    // only if no text came, and a reply with neither text nor a closing event ended early.
    Status Finish() {
      if (!err_ && !ended_) {
        std::string_view rest = lines_.Rest();
        if (!rest.empty()) (void)line(rest);  // a fault in the last line is kept in err_ and read below
        if (!err_ && !ended_ && !data_.empty() && data_ != "[DONE]") handle(data_);
      }
      if (err_) return Fail(*err_);
      if (refused_ && !text_) return Fail(ErrDeclined);
      if (finished_ || text_) {
        // An incomplete reply is an error only when it brought no text; partial text already shown
        // to the person counts as a reply.
        if (!text_ && !incomplete_.empty()) return Fail(Errorf("ChatGPT: the reply is incomplete ({})", incomplete_));
        return Ok();
      }
      return Fail("ChatGPT: the reply ended early; try again");
    }

   private:
    // Gathers the payload of "data:" lines; a blank line closes the event and hands it on. Other
    // fields and comment lines are skipped, since each payload names its own type. Returns false
    // once nothing more should be read.
    bool line(std::string_view l) {
      if (l.starts_with("data:")) {
        l.remove_prefix(5);
        if (l.starts_with(' ')) l.remove_prefix(1);
        data_.append(l);
        return true;
      }
      if (!l.empty()) return true;
      if (data_.empty()) return true;
      std::string data = std::move(data_);
      data_.clear();
      if (data == "[DONE]") {
        ended_ = true;
        return false;
      }
      handle(data);
      return !err_;
    }

    void handle(const std::string& data) {
      auto ev = json::parse(data, nullptr, false);
      // A payload that is not a JSON object is ignored and does not end the reply, as are event
      // types not named below.
      if (!ev.is_object()) return;
      std::string type = str(ev, "type");
      if (type == "response.output_text.delta") {
        auto d = ev.find("delta");
        if (d != ev.end() && d->is_string() && !d->get_ref<const std::string&>().empty()) {
          text_ = true;
          onText_(d->get_ref<const std::string&>());
        }
      } else if (type == "response.refusal.delta") {
        refused_ = true;
      } else if (type == "response.completed" || type == "response.done") {
        finished_ = true;
      } else if (type == "response.incomplete") {
        finished_ = true;
        auto r = ev.find("response");
        if (r != ev.end() && r->is_object()) {
          auto d = r->find("incomplete_details");
          if (d != r->end() && d->is_object()) incomplete_ = str(*d, "reason");
        }
      } else if (type == "response.failed") {
        auto r = ev.find("response");
        if (r != ev.end() && r->is_object()) {
          auto e = r->find("error");
          if (e != r->end() && e->is_object()) {
            err_ = codexFailure(CodexError::From(*e));
            return;
          }
        }
        err_ = Error("ChatGPT: the reply failed");
      } else if (type == "error") {
        auto e = ev.find("error");
        if (e != ev.end() && e->is_object()) err_ = codexFailure(CodexError::From(*e));
        else err_ = codexFailure({str(ev, "code"), "", str(ev, "message")});
      }
    }

    const TextFunc& onText_;
    LineSplitter lines_;
    std::string data_;
    bool text_ = false, refused_ = false, finished_ = false, ended_ = false;
    std::string incomplete_;
    std::optional<Error> err_;
  };

  std::string model_;
  std::string effort_;
  ChatGPTAuthFunc auth_;
};

}  // namespace

std::shared_ptr<const Provider> NewCodex(std::string model, std::string effort, ChatGPTAuthFunc auth) {
  return std::make_shared<Codex>(std::move(model), std::move(effort), std::move(auth));
}

// Splits off a known effort after the last colon: with "high" among KnownEfforts, " name : HIGH "
// gives {"name", "high"}. An unknown ending stays part of the name, and ModelNote relies on that
// to point it out. A colon in first place is not a separator, as no name would be left.
std::pair<std::string, std::string> SplitModel(std::string_view model) {
  std::string_view m = TrimSpace(model);
  size_t colon = m.rfind(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string effort = ToLowerASCII(TrimSpace(m.substr(colon + 1)));
    if (std::find(KnownEfforts.begin(), KnownEfforts.end(), effort) != KnownEfforts.end())
      return {std::string(TrimSpace(m.substr(0, colon))), effort};
  }
  return {std::string(m), ""};
}

// An empty result means there is nothing to say about the model; any other text is a hint for the
// person.
std::string ModelNote(std::string_view model) {
  std::string_view m = TrimSpace(model);
  if (m.empty()) return "";
  auto [name, effort] = SplitModel(m);
  size_t colon = name.rfind(':');
  // A colon still in the name with no effort found means SplitModel did not know the ending:
  // "name:fast" is answered with a note about "fast".
  if (colon != std::string::npos && colon > 0 && effort.empty()) {
    return "“" + std::string(TrimSpace(std::string_view(name).substr(colon + 1))) +
           "” is not a reasoning effort: end the model with :low, :medium or :high, or with nothing.";
  }
  if (std::find(KnownChatGPTModels.begin(), KnownChatGPTModels.end(), name) != KnownChatGPTModels.end()) return "";
  std::string lower = ToLowerASCII(name);
  const std::string* best = nullptr;
  // Only a distance of 0 to 2 is close enough for a suggestion. Zero happens when just the letter
  // case differs, because the exact comparison above uses the name as typed.
  int bestDist = 3;
  for (const std::string& k : KnownChatGPTModels) {
    int d = editDistance(lower, k);
    if (d < bestDist) {
      bestDist = d;
      best = &k;
    }
  }
  if (best) return "Not a model Bexlune knows. Did you mean " + *best + "?";
  return "Not a model Bexlune knows (" + bexlune::Join(KnownChatGPTModels, ", ") +
         "): check its spelling. ChatGPT refuses a name it does not serve.";
}

// Levenshtein distance: the fewest insertions, deletions and replacements that turn a into b.
// Swapped neighbours cost two, so "gtp" and "gpt" are 2 apart. Two rows are enough, because each
// cell needs only the row above and the cell to its left.
int editDistance(std::string_view a, std::string_view b) {
  std::u32string x = codePoints(a), y = codePoints(b);
  std::vector<int> prev(y.size() + 1), cur(y.size() + 1);
  // Row 0: reaching the first j characters of b from nothing takes j insertions.
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      int sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  // After the last swap the finished row is in prev, not cur. With an empty a the loop never runs
  // and this is the length of b.
  return prev[y.size()];
}

}  // namespace bexlune::ai
