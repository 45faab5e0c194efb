/*
 * Signs in to ChatGPT through the browser with the OAuth authorization-code flow and PKCE, and
 * renews sign-ins later. Login starts loopback servers, opens the browser and waits on a
 * ResultSlot, which the servers' handler fills from the callback. It then closes the servers and
 * trades the code for tokens in exchange; Refresh goes straight to exchange with the stored token.
 * The servers must be listening before the browser opens, and the slot and state must outlive
 * them, since their handlers hold references to both.
 */
#include "core/ai/chatgpt/login.h"

#include <sys/socket.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/lazylib.h"
#include "base/task.h"
#include "base/text.h"
#include "core/ai/http.h"
#include "core/ai/provider.h"

namespace bexlune::ai::chatgpt {

namespace {

using json = nlohmann::json;

// The limit given to Fetch for the body of a token answer: 1 MiB.
constexpr size_t kMaxTokenAnswer = 1 << 20;
// How much of a failed answer's body an error message quotes.
constexpr size_t kQuoteBytes = 300;
// A failure of the random source is returned to the caller; there is no fallback, because the
// verifier and the state depend on these bytes being unpredictable.
Result<std::string> randomBytes(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
    return Fail("chatgpt: the secure random source failed");
  return b;
}

// Go's url.QueryEscape: unreserved characters kept, space as "+".
std::string formEscape(std::string_view s) {
  std::string out;
  // Works byte by byte, so a UTF-8 character becomes several escapes: "ä" gives %C3%A4. The
  // unsigned type keeps bytes above 127 valid for isalnum and printed as two digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Form-encodes fields with their keys in alphabetical order.
std::string formEncode(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

// Go's url.QueryUnescape: "%XX" and "+" for a space; a malformed escape
// is kept as it is.
std::string formUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both digits were checked above, so stoi cannot throw. An escape cut off at the end, such
      // as "%4", fails the length check and is kept as text.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The first value of each query parameter of a request target.
std::map<std::string, std::string> queryOf(std::string_view target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // The split comes before unescaping, so an escaped "&" or "=" stays part of its value: a=b%26c
    // gives "b&c".
    size_t eq = pair.find('=');
    std::string key = formUnescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : formUnescape(pair.substr(eq + 1));
    // emplace leaves an existing key alone, which is what makes the first value win: code=a&code=b
    // gives "a".
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// Returns the claims in the middle one of a token's three parts. A wrong number of parts,
// undecodable text or JSON that is not an object gives an empty object, so callers just find no
// claims; an empty ID token ends up there too.
json decodeJWT(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return json::object();
  // Padding is stripped so that padded and unpadded payloads reach the decoder in the same form.
  std::string_view payload = parts[1];
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto raw = DecodeBase64URL(payload);
  if (!raw) return json::object();
  auto j = json::parse(*raw, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Reads a text claim nested in the object called ns. Absent or not a text gives nullopt, while an
// empty text is returned as it is, so a caller that needs a value checks for both.
std::optional<std::string> claimText(const json& claims, const std::string& ns, const char* key) {
  auto o = claims.find(ns);
  if (o == claims.end() || !o->is_object()) return std::nullopt;
  auto v = o->find(key);
  if (v == o->end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Needed because the page shows error_description, which comes from the request. One pass over the
// input means the "&" of an entity just written is not escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The style is inline because the server answers only the callback path and could not deliver a
// separate style sheet.
void page(httplib::Response& res, int status, std::string_view heading, std::string_view text) {
  res.status = status;
  std::string body =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bexlune</title>"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><style>"
      "body{font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;font-size:15px;line-height:1.5;margin:0;"
      "display:flex;align-items:center;justify-content:center;min-height:100vh;background:#fafaf9;color:#171917}"
      ".box{max-width:420px;padding:24px;text-align:center}"
      "h1{font-size:20px;font-weight:600;margin:0 0 6px}"
      "p{margin:0;color:#626862}"
      "@media (prefers-color-scheme: dark){body{background:#141615;color:#eceeea}p{color:#969c97}}"
      "</style></head><body><div class=\"box\"><h1>" +
      htmlEscape(heading) + "</h1><p>" + htmlEscape(text) + "</p></div></body></html>\n";
  res.set_content(body, "text/html; charset=utf-8");
}

// What the callback hands to the waiting sign-in: a code or an error. A
// queue of one: a put never waits, and a second result is dropped.
class ResultSlot {
 public:
  void Put(std::string code, std::optional<Error> err) {
    {
      std::lock_guard lk(mu_);
      // full_ is never reset, so the first result stands even when handlers on several threads, or
      // on both servers, report at once.
      if (full_) return;
      full_ = true;
      code_ = std::move(code);
      err_ = std::move(err);
    }
    cv_.notify_all();
  }
  void Wake() {
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }
  // Waits for a result or for ctx to end; false when ctx ended first.
  bool Wait(const bexlune::Context& ctx, std::string* code, std::optional<Error>* err) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return full_ || ctx.Done(); });
    // Looks at the result before the context, so a code that arrived just as the time ran out
    // still counts.
    if (!full_) return false;
    *code = code_;
    *err = err_;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool full_ = false;
  std::string code_;
  std::optional<Error> err_;
};

// One loopback server of the sign-in, serving on a thread of its own.
class CallbackServer {
 public:
  // The handler keeps references to state and slot, so both must outlive the server. Login
  // declares them before its servers, which are therefore destroyed first.
  CallbackServer(const std::string& state, ResultSlot& slot) {
    // cpp-httplib sets SO_REUSEPORT by default, which would let us share a
    // port that another sign-in holds: only SO_REUSEADDR here.
    svr_.set_socket_options([](socket_t s) {
      int yes = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    svr_.set_read_timeout(10, 0);
    // One request per connection: the browser cannot hold a worker with an idle connection.
    svr_.set_keep_alive_max_count(1);
    svr_.set_keep_alive_timeout(1);
    // Two workers, so a connection that sends nothing does not block the real callback. The server
    // takes ownership of the pool.
    svr_.new_task_queue = [] { return new httplib::ThreadPool(2); };
    auto handler = [&state, &slot](const httplib::Request& req, httplib::Response& res) {
      auto params = queryOf(req.target);
      auto param = [&](const char* k) {
        auto it = params.find(k);
        return it == params.end() ? std::string() : it->second;
      };
      std::string error = param("error");
      if (!error.empty()) {
        std::string msg = param("error_description");
        if (msg.empty()) msg = error;
        page(res, 400, "ChatGPT was not connected", msg);
        slot.Put({}, Error("ChatGPT sign-in failed: " + msg));
        return;
      }
      // Nothing goes into the slot here. A callback left over from an earlier attempt gets its
      // page, and Login goes on waiting for the right one.
      if (param("state") != state) {
        page(res, 400, "ChatGPT was not connected", "This sign-in link is out of date. Start again from Bexlune.");
        return;
      }
      std::string code = param("code");
      if (code.empty()) {
        page(res, 400, "ChatGPT was not connected", "The callback had no authorization code.");
        slot.Put({}, Error("ChatGPT sign-in returned no authorization code"));
        return;
      }
      page(res, 200, "ChatGPT is connected", "You can close this tab and return to Bexlune.");
      slot.Put(std::move(code), std::nullopt);
    };
    // Both methods share the handler, which reads its parameters from the request target and not
    // from a body.
    svr_.Get("/auth/callback", handler);
    svr_.Post("/auth/callback", handler);
  }

  ~CallbackServer() { Close(); }

  // Binds host:port (any free port for 0); the port bound, or 0.
  int Bind(const std::string& host, int port) {
    if (port == 0) {
      int p = svr_.bind_to_any_port(host);
      return p > 0 ? p : 0;
    }
    return svr_.bind_to_port(host, port) ? port : 0;
  }

  // Needs a successful Bind first. serving_ is set before the thread starts, so that Close knows
  // there is a thread to wait for.
  void Serve() {
    serving_ = true;
    thread_.Go([this](const Context&) {
      (void)svr_.listen_after_bind();  // the server stops when asked; exited_ tells the rest
      // Set however listening ends, even when it fails at once; otherwise Close would loop forever
      // waiting for a server that never runs.
      exited_ = true;
    });
  }

  // Closes at once (not drained) and waits for the serving thread.
  void Close() {
    // Makes Close repeatable, as Login calls it and the destructor calls it again. It also covers
    // a server that was never started, such as the IPv6 one after a failed bind.
    if (!serving_) return;
    // stop() only takes effect once the server runs; the thread gets there
    // right after it starts.
    while (!exited_.load()) {
      if (svr_.is_running()) {
        svr_.stop();
        break;
      }
      std::this_thread::yield();
    }
    // The thread uses svr_ and exited_, so it has to finish before they are destroyed.
    thread_.Wait();
    serving_ = false;
  }

 private:
  httplib::Server svr_;
  bool serving_ = false;
  TaskGroup thread_;
  std::atomic<bool> exited_{false};
};

// Posts the form to the token endpoint and builds a Credential from the answer, for both sign-in
// and renewal. The grant_type field decides the wording of errors and whether a refusal means that
// the sign-in has expired. earlierRefresh stands in when the answer brings no new refresh token.
Result<Credential> exchange(const bexlune::Context& ctx, const std::map<std::string, std::string>& fields,
                            const std::string& earlierRefresh) {
  auto gt = fields.find("grant_type");
  bool refresh = gt != fields.end() && gt->second == "refresh_token";
  std::string name = refresh ? "refresh" : "sign-in";

  HttpRequest req;
  req.URL = TokenEndpoint;
  req.Body = formEncode(fields);
  req.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.Timeout = TokenTimeout;
  auto answer = Fetch(ctx, req, kMaxTokenAnswer);
  if (!answer) return Fail(Wrapf(answer.error(), "ChatGPT token {} failed", name));
  int status = answer->Head.Status;
  if (status < 200 || status > 299) {
    std::string text = CutText(TrimSpace(answer->Body), kQuoteBytes);
    // In a renewal, 400 or 401 means the refresh token is no longer accepted, so the user is told
    // to sign in again. Other statuses, and any failure of a first sign-in, are reported as they
    // are.
    if (refresh && (status == 400 || status == 401))
      return Fail(Errorf("ChatGPT sign-in expired. Sign in again in Settings › Assistant. (HTTP {}: {})", status, text));
    return Fail(Errorf("ChatGPT token {} failed (HTTP {}): {}", name, status, text));
  }

  auto invalid = [&](std::string why) {
    return Fail(Wrapf(Error(std::move(why)), "ChatGPT token {} returned invalid JSON", name));
  };
  // With exceptions turned off, text that cannot be parsed comes back as a discarded value, which
  // is checked before anything is read from it.
  auto j = json::parse(answer->Body, nullptr, false);
  if (j.is_discarded()) return invalid("the answer is not JSON");
  if (!j.is_object()) return invalid("the answer is not a JSON object");
  // True also when the field is missing or null, leaving the output empty; false only for a value
  // of another type. Whether an empty token is acceptable is decided further down.
  auto text = [&](const char* k, std::string* out) {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  std::string access, refreshTok, idToken;
  if (!text("access_token", &access) || !text("refresh_token", &refreshTok) || !text("id_token", &idToken))
    return invalid("a token is not a text");
  double expiresIn = 0;
  if (auto it = j.find("expires_in"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) return invalid("expires_in is not a number");
    expiresIn = it->get<double>();
  }
  // A renewal may return no new refresh token, and the old one then stays in use. Login passes an
  // empty text, so for a first sign-in the missing token is an error below.
  if (refreshTok.empty()) refreshTok = earlierRefresh;
  if (access.empty() || refreshTok.empty() || !(expiresIn > 0))
    return Fail(Errorf("ChatGPT token {} response is missing fields", name));

  json claims = decodeJWT(access);
  auto account = claimText(claims, AuthClaim, "chatgpt_account_id");
  // Without an account ID the sign-in is refused even though the tokens arrived.
  if (!account || account->empty()) return Fail("ChatGPT sign-in returned no account ID");
  Credential c;
  c.Access = std::move(access);
  c.Refresh = std::move(refreshTok);
  c.AccountID = *account;
  c.Plan = claimText(claims, AuthClaim, "chatgpt_plan_type").value_or("");
  json idClaims = decodeJWT(idToken);
  // The ID token's address comes first, then the profile claim of the access token. Both may be
  // missing, which leaves Email empty and is no error.
  if (auto e = idClaims.find("email"); e != idClaims.end() && e->is_string() && !e->get<std::string>().empty())
    c.Email = e->get<std::string>();
  else
    c.Email = claimText(claims, ProfileClaim, "email").value_or("");
  auto now = std::chrono::system_clock::now();
  c.Expires = now + std::chrono::seconds(static_cast<int64_t>(std::floor(std::min(expiresIn, 1e12))));
  return c;
}

}  // namespace

std::string RedirectURI(int port) { return fmt::format("http://{}:{}/auth/callback", RedirectHost, port); }

std::string AuthorizationURL(std::string_view challenge, std::string_view state) {
  return AuthorizationURLFor(challenge, state, CallbackPort);
}

// Carries only the challenge, never the verifier it was made from. The port becomes part of
// redirect_uri, so it must be the one the callback server is bound to.
std::string AuthorizationURLFor(std::string_view challenge, std::string_view state, int port) {
  return AuthorizeEndpoint + "?" +
         formEncode({{"client_id", ClientID},
                     {"code_challenge", std::string(challenge)},
                     {"code_challenge_method", "S256"},
                     {"codex_cli_simplified_flow", "true"},
                     {"id_token_add_organizations", "true"},
                     {"originator", "bexlune"},
                     {"redirect_uri", RedirectURI(port)},
                     {"response_type", "code"},
                     {"scope", "openid profile email offline_access"},
                     {"state", std::string(state)}});
}

// Every early return is clean-up enough: the destructors close the servers and the deferred call
// cancels the context.
Result<Credential> Login(const bexlune::Context& ctx, const OpenFunc& open) {
  for (std::string_view lib : {"libcpp-httplib", "libcrypto"})
    if (auto st = lazylib::Require(lib); !st) return Fail(Wrap(st.error(), "chatgpt: sign-in"));
  // One time limit covers both the wait for the browser and the token request after it, and the
  // caller's own context can end either sooner.
  auto [lctx, cancel] = WithTimeout(ctx, LoginLimit);
  Defer end([&] { cancel(); });

  auto vb = randomBytes(32);
  if (!vb) return Fail(vb.error());
  std::string verifier = EncodeBase64URL(*vb);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash is taken over the encoded text, not the 32 raw bytes, because the token endpoint
  // hashes code_verifier as it receives it.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string challenge = EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  auto sb = randomBytes(16);
  if (!sb) return Fail(sb.error());
  // 16 bytes become 32 hex digits, which pass through a URL without escaping.
  std::string state;
  for (unsigned char c : *sb) state += fmt::format("{:02x}", c);

  ResultSlot slot;
  CallbackServer v4(state, slot);
  // Binding comes before the browser opens, so a busy port is reported without sending the user to
  // a page whose callback could not arrive.
  int port = v4.Bind("127.0.0.1", CallbackPort);
  if (port == 0) return Fail(ErrCallbackPortBusy);
  v4.Serve();
  // The browser may resolve the host name to the IPv6 loopback first; a
  // machine without one signs in through IPv4 alone.
  CallbackServer v6(state, slot);
  if (v6.Bind("::1", port) != 0) v6.Serve();
  else log::Debug("chatgpt sign-in: no IPv6 loopback listener", {log::F("port", port)});

  if (Status s = open(AuthorizationURLFor(challenge, state, port)); !s)
    return Fail(Wrap(s.error(), "could not open the browser"));

  // The condition variable does not notice a context ending by itself. This callback wakes the
  // wait, which then sees ctx.Done().
  DoneRegistration wake = lctx.OnDone([&slot] { slot.Wake(); });
  std::string code;
  std::optional<Error> err;
  if (!slot.Wait(lctx, &code, &err)) {
    // Separates running out of time from a cancellation by the caller.
    if (Is(*lctx.Err(), ErrDeadlineExceeded)) return Fail("ChatGPT sign-in timed out");
    return Fail(ErrSignInCanceled);
  }
  wake.Reset();
  // Both servers close before the token request, so the callback port is not held while it runs.
  v4.Close();
  v6.Close();
  if (err) return Fail(*err);
  // OAuth requires the same redirect_uri here as in the authorization URL, hence the same port.
  // The verifier is sent for the first time, to prove that this is the program that started the
  // sign-in.
  return exchange(lctx,
                  {{"grant_type", "authorization_code"},
                   {"client_id", ClientID},
                   {"code", code},
                   {"code_verifier", verifier},
                   {"redirect_uri", RedirectURI(port)}},
                  "");
}

// Returns a new credential and leaves c unchanged, so the caller has to store the result.
Result<Credential> Refresh(const bexlune::Context& ctx, const Credential& c) {
  if (c.Refresh.empty())
    return Fail("ChatGPT sign-in has no refresh token. Sign in again in Settings › Assistant.");
  // c.Refresh goes in twice: as the token to redeem and as the one to keep if the answer holds no
  // new one.
  auto n = exchange(ctx, {{"grant_type", "refresh_token"}, {"client_id", ClientID}, {"refresh_token", c.Refresh}},
                    c.Refresh);
  if (!n) return n;
  // Renewed tokens may lack the e-mail or the plan, and the known values then carry over. The
  // account ID comes from the new access token, since exchange fails without one.
  if (n->Email.empty()) n->Email = c.Email;
  if (n->Plan.empty()) n->Plan = c.Plan;
  return n;
}

}  // namespace bexlune::ai::chatgpt
