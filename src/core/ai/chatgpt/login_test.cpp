#include "core/ai/chatgpt/login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <map>
#include <thread>

#include "base/override.h"
#include "base/text.h"
#include "core/ai/chatgpt/token_server_test.h"
#include "core/ai/fake_server_test.h"

namespace bexlune::ai::chatgpt {
namespace {

using json = nlohmann::json;
using ai::testutil::FakeServer;
using namespace testutil;
using namespace std::chrono;

// A complete token answer. The account and plan travel as claims inside the access token and the
// e-mail inside the ID token, so a test that finds them in the Credential has shown that both
// tokens were decoded. The lifetime has a fraction on purpose.
json goodAnswer() {
  return {{"access_token", accessToken("acct-1", "team")},
          {"refresh_token", "rt-1"},
          {"id_token", jwt({{"email", "ada@example.com"}})},
          {"expires_in", 3599.9}};
}

// Holds a TCP port like another program would.
class Listener {
 public:
  // Binds and listens on the loopback address of the given family. A failure at either step is not
  // raised here; it only leaves ok_ false, so a test that depends on holding the port has to check
  // Ok().
  Listener(int family, int port) {
    fd_ = socket(family, SOCK_STREAM, 0);
    int yes = 1;
    // Lets the bind succeed while finished connections of an earlier sign-in on the same port
    // still linger in TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6) {
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(port);
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ok_ = ok_ && listen(fd_, 4) == 0;
  }
  // Closing the socket frees the port for the next test in this process.
  ~Listener() { close(fd_); }
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(Login, SignsInThroughTheBrowserAndTheTokenEndpoint) {
  TokenServer tokens(goodAnswer());
  Browser b;
  b.callbacks = [](const std::string& state) { return std::vector<std::string>{"code=c-123&state=" + state}; };
  // Taken before Login, so the measured life cannot come out shorter than the lifetime that was
  // granted.
  auto before = system_clock::now();
  auto cred = Login(Context::Background(), b.Open());
  // Login can return before the player's thread has stored the page it got back; joining it first
  // makes b.pages complete and free of a race.
  b.Wait();
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->Access, goodAnswer()["access_token"]);
  EXPECT_EQ(cred->Refresh, "rt-1");
  EXPECT_EQ(cred->AccountID, "acct-1");
  EXPECT_EQ(cred->Email, "ada@example.com");
  EXPECT_EQ(cred->Plan, "team");
  // With expires_in 3599.9 the credential gets 3599 whole seconds counted from a moment after
  // before. The cast drops fractions, so a sign-in that took under a second gives 3599 and one
  // that took between one and two seconds gives 3600.
  auto life = duration_cast<seconds>(cred->Expires - before).count();
  EXPECT_TRUE(life == 3599 || life == 3600) << life;  // the fraction of expires_in is dropped

  // The address the browser was sent to.
  ASSERT_TRUE(b.opened.starts_with(AuthorizeEndpoint + "?client_id=")) << b.opened;
  auto q = query(b.opened);
  EXPECT_EQ(q["client_id"], ClientID);
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["redirect_uri"], "http://localhost:1455/auth/callback");
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["scope"], "openid profile email offline_access");
  EXPECT_EQ(q["originator"], "bexlune");
  EXPECT_EQ(q["codex_cli_simplified_flow"], "true");
  EXPECT_EQ(q["id_token_add_organizations"], "true");
  EXPECT_EQ(q["state"].size(), 32u);
  // A SHA-256 digest has 32 bytes, 256 bits; at 6 bits a character, unpadded base64url needs 43
  // characters.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  std::vector<std::string> keys;
  std::string rest = b.opened.substr(b.opened.find('?') + 1);
  // Collects the parameter names in the order they were sent, which the map from query() cannot
  // show because it sorts them. For "a=1&b=2" the first pass takes "a" and moves p to 4, the
  // second takes "b" and ends the loop.
  for (size_t p = 0; p < rest.size();) {
    size_t amp = rest.find('&', p);
    keys.push_back(rest.substr(p, rest.find('=', p) - p));
    p = amp == std::string::npos ? rest.size() : amp + 1;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // The code exchange: the verifier matches the challenge.
  ASSERT_EQ(tokens.forms.size(), 1u);
  auto f = tokens.forms[0];
  EXPECT_EQ(f["grant_type"], "authorization_code");
  EXPECT_EQ(f["client_id"], ClientID);
  EXPECT_EQ(f["code"], "c-123");
  EXPECT_EQ(f["redirect_uri"], "http://localhost:1455/auth/callback");
  // Recomputes the S256 challenge from the verifier that reached the token endpoint: base64url of
  // the SHA-256 of its characters. It has to equal the challenge in the browser's address, or a
  // real server would refuse the exchange.
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(f["code_verifier"].data()), f["code_verifier"].size(), d);
  EXPECT_EQ(b64url(std::string_view(reinterpret_cast<char*>(d), sizeof d)), q["code_challenge"]);
  EXPECT_EQ(f["code_verifier"].size(), 43u);

  ASSERT_EQ(b.pages.size(), 1u);
  EXPECT_EQ(b.pages[0].status, 200);
  EXPECT_NE(b.pages[0].body.find("<h1>ChatGPT is connected</h1>"), std::string::npos);
  EXPECT_NE(b.pages[0].body.find("You can close this tab and return to Bexlune."), std::string::npos);

  // The port is free again.
  Listener again(AF_INET, 1455);
  // Holds only if Login closed its own IPv4 listener before it returned.
  EXPECT_TRUE(again.Ok());
}

TEST(Login, AWrongStateGetsItsPageAndTheSignInKeepsWaiting) {
  TokenServer tokens(goodAnswer());
  Browser b;
  // The first callback carries a state that Login did not issue, the second the right one. Both go
  // to the same running sign-in, one after the other.
  b.callbacks = [](const std::string& state) {
    return std::vector<std::string>{"code=stale&state=0000", "code=good&state=" + state};
  };
  auto cred = Login(Context::Background(), b.Open());
  b.Wait();
  ASSERT_TRUE(cred) << cred.error().Message();
  ASSERT_EQ(b.pages.size(), 2u);
  EXPECT_EQ(b.pages[0].status, 400);
  EXPECT_NE(b.pages[0].body.find("This sign-in link is out of date. Start again from Bexlune."), std::string::npos);
  EXPECT_EQ(b.pages[1].status, 200);
  // One form only: the code "stale" was never sent to the token endpoint.
  ASSERT_EQ(tokens.forms.size(), 1u);
  EXPECT_EQ(tokens.forms[0]["code"], "good");
}

// Callbacks that end the sign-in without a code to exchange. Each case checks two texts, the error
// given to the caller and the page shown in the browser. They differ for "No+%3Cplan%3E": the
// caller gets the decoded "No <plan>", while the page must carry it escaped as "No &lt;plan&gt;".
TEST(Login, CallbackFailures) {
  TokenServer tokens(goodAnswer());
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> callback;
    std::string want;
    std::string page;
  } cases[] = {
      {"error without description, any state", [](const std::string&) { return "error=access_denied&state=x"; },
       "ChatGPT sign-in failed: access_denied", "access_denied"},
      {"error with description", [](const std::string& s) { return "error=e&error_description=No+%3Cplan%3E&state=" + s; },
       "ChatGPT sign-in failed: No <plan>", "No &lt;plan&gt;"},
      {"no code", [](const std::string& s) { return "state=" + s; }, "ChatGPT sign-in returned no authorization code",
       "The callback had no authorization code."},
  };
  for (const auto& c : cases) {
    Browser b;
    // Capturing c by reference is fine here: the function is called inside Login, within the same
    // pass of the loop.
    b.callbacks = [&](const std::string& state) { return std::vector<std::string>{c.callback(state)}; };
    auto cred = Login(Context::Background(), b.Open());
    b.Wait();
    ASSERT_FALSE(cred) << c.name;
    EXPECT_EQ(cred.error().Message(), c.want) << c.name;
    ASSERT_EQ(b.pages.size(), 1u) << c.name;
    EXPECT_EQ(b.pages[0].status, 400) << c.name;
    EXPECT_NE(b.pages[0].body.find("ChatGPT was not connected"), std::string::npos) << c.name;
    EXPECT_NE(b.pages[0].body.find(c.page), std::string::npos) << c.name << b.pages[0].body;
  }
  // Checked once after the loop, so it covers all the cases: none of them reached the token
  // endpoint.
  EXPECT_TRUE(tokens.forms.empty());
}

TEST(Login, AnExpiredCodeIsRefusedByTheTokenEndpoint) {
  TokenServer tokens;
  // Status and body may be set after the server has started, because no request arrives before
  // Login runs.
  tokens.status = 400;
  tokens.body = R"({"error":"invalid_grant","error_description":"Code expired"})";
  Browser b;
  b.callbacks = [](const std::string& state) { return std::vector<std::string>{"code=old&state=" + state}; };
  auto cred = Login(Context::Background(), b.Open());
  b.Wait();
  ASSERT_FALSE(cred);
  EXPECT_EQ(cred.error().Message(), "ChatGPT token sign-in failed (HTTP 400): " + tokens.body);
}

// The port has to be claimed before the browser is opened; otherwise the person would sign in on a
// page whose redirect goes to the other program.
TEST(Login, ABusyPortFailsAtOnceWithoutABrowser) {
  Listener other(AF_INET, 1455);
  ASSERT_TRUE(other.Ok());
  bool opened = false;
  auto cred = Login(Context::Background(), [&](const std::string&) {
    opened = true;
    return Ok();
  });
  ASSERT_FALSE(cred);
  EXPECT_TRUE(Is(cred.error(), ErrCallbackPortBusy));
  EXPECT_FALSE(opened);
}

TEST(Login, SignsInWithoutAnIPv6Listener) {
  // Another program holds [::1]:1455 (or the machine has no IPv6 loopback):
  // the IPv4 server alone serves the sign-in.
  Listener v6(AF_INET6, 1455);
  TokenServer tokens(goodAnswer());
  Browser b;
  b.callbacks = [](const std::string& state) { return std::vector<std::string>{"code=c&state=" + state}; };
  auto cred = Login(Context::Background(), b.Open());
  b.Wait();
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->AccountID, "acct-1");
}

TEST(Login, CancelTimeOutAndABrowserThatCannotOpen) {
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancelling from inside the open callback makes the cancellation arrive while Login is
    // running, without a second thread or a delay.
    auto cred = Login(ctx, [&](const std::string&) {
      cancel();
      return Ok();
    });
    ASSERT_FALSE(cred);
    EXPECT_TRUE(cred.error().SameAs(ErrSignInCanceled));
  }
  {
    // Nothing ever calls back here, so the wait runs to its limit, cut from ten minutes to 30 ms.
    Override limit(LoginLimit, milliseconds(30));
    auto cred = Login(Context::Background(), [](const std::string&) { return Ok(); });
    ASSERT_FALSE(cred);
    EXPECT_EQ(cred.error().Message(), "ChatGPT sign-in timed out");
  }
  {
    // The opener's own error stays in the message, behind a prefix that names the failed step.
    auto cred = Login(Context::Background(), [](const std::string&) -> Status { return Fail("no display"); });
    ASSERT_FALSE(cred);
    EXPECT_EQ(cred.error().Message(), "could not open the browser: no display");
  }
}

// ---------------------------------------------------------------------------
// Renewal and the token answer

TEST(Refresh, TokenAnswers) {
  // These values differ from those in the answers below, so each check can tell a value kept from
  // the old credential from a new one.
  Credential old;
  old.Access = "old-access";
  old.Refresh = "rt-old";
  old.AccountID = "acct-old";
  old.Email = "old@example.com";
  old.Plan = "plus";
  // The text is quoted up to 300 bytes. The 299 letters leave room for one byte, but "€" takes
  // three in UTF-8, so the cut falls back to 299 and the ellipsis follows. Cutting at exactly 300
  // would leave a broken character.
  std::string longText = std::string(299, 'z') + "€ and the rest";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string err;  // empty: renewed
    std::function<void(const Credential&)> check;
  } cases[] = {
      {"keeps the earlier refresh token, e-mail and plan", 200,
       json({{"access_token", accessToken("acct-2", "")}, {"expires_in", 60}}).dump(), "",
       [](const Credential& c) {
         // The answer has no refresh token, so the old one must survive, or the next renewal would
         // have nothing to send. The empty plan claim likewise leaves "plus" in place, while the
         // account follows the new access token.
         EXPECT_EQ(c.Refresh, "rt-old");
         EXPECT_EQ(c.AccountID, "acct-2");
         EXPECT_EQ(c.Email, "old@example.com");
         EXPECT_EQ(c.Plan, "plus");
       }},
      {"e-mail from the profile claim when the ID token has none", 200,
       json({{"access_token", accessToken("acct-3", "pro", "p@example.com")}, {"refresh_token", "rt-3"},
             {"id_token", "two.parts"}, {"expires_in", 60}})
           .dump(),
       "",
       [](const Credential& c) {
         // The ID token "two.parts" is not a readable JWT; it is passed over without failing the
         // renewal, and the e-mail comes from the access token's profile claim.
         EXPECT_EQ(c.Email, "p@example.com");
         EXPECT_EQ(c.Plan, "pro");
         EXPECT_EQ(c.Refresh, "rt-3");
       }},
      {"no lifetime", 200, json({{"access_token", accessToken("a")}, {"expires_in", 0}}).dump(),
       "ChatGPT token refresh response is missing fields", nullptr},
      {"no access token", 200, json({{"expires_in", 10}}).dump(), "ChatGPT token refresh response is missing fields",
       nullptr},
      {"no account", 200, json({{"access_token", jwt({{"sub", "x"}})}, {"expires_in", 10}}).dump(),
       "ChatGPT sign-in returned no account ID", nullptr},
      {"not JSON", 200, "<html>", "ChatGPT token refresh returned invalid JSON: the answer is not JSON", nullptr},
      {"refused", 401, R"({"error":"invalid_grant"})",
       R"(ChatGPT sign-in expired. Sign in again in Settings › Assistant. (HTTP 401: {"error":"invalid_grant"}))", nullptr},
      {"server error, cut on a whole character", 500, longText,
       "ChatGPT token refresh failed (HTTP 500): " + std::string(299, 'z') + "…", nullptr},
  };
  for (const auto& c : cases) {
    TokenServer tokens;
    tokens.status = c.status;
    tokens.body = c.body;
    auto got = Refresh(Context::Background(), old);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      c.check(*got);
      ASSERT_EQ(tokens.forms.size(), 1u);
      // Compares the whole form, so an extra field would fail as well as a missing one.
      EXPECT_EQ(tokens.forms[0], (std::map<std::string, std::string>{
                                     {"grant_type", "refresh_token"}, {"client_id", ClientID}, {"refresh_token", "rt-old"}}));
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      EXPECT_TRUE(ValidUTF8(got.error().Message()));
    }
  }
  Credential none = old;
  none.Refresh.clear();
  // The message names the missing token, not a failed request: the lack is found before the token
  // endpoint is asked.
  EXPECT_EQ(Refresh(Context::Background(), none).error().Message(),
            "ChatGPT sign-in has no refresh token. Sign in again in Settings › Assistant.");
}

// The same kind of answer is accepted by a renewal, which can keep its earlier refresh token. A
// first sign-in has none to fall back on, so it must fail.
TEST(Refresh, ASignInWithoutARefreshTokenIsMissingFields) {
  TokenServer tokens(json({{"access_token", accessToken("a")}, {"expires_in", 10}}));
  Browser b;
  b.callbacks = [](const std::string& state) { return std::vector<std::string>{"code=c&state=" + state}; };
  // With port 0 the system picks a free port; the player still finds it, because it reads the port
  // from the redirect address.
  Override port(CallbackPort, 0);
  auto cred = Login(Context::Background(), b.Open());
  b.Wait();
  ASSERT_FALSE(cred);
  EXPECT_EQ(cred.error().Message(), "ChatGPT token sign-in response is missing fields");
}

// ---------------------------------------------------------------------------
// The credential

TEST(CredentialRecord, StaleAndHidden) {
  auto now = system_clock::now();
  Credential c;
  // A credential whose expiry was never set counts as stale.
  EXPECT_TRUE(c.Stale(now));
  // Four minutes left is already stale and six is not: a token is renewed some minutes before it
  // ends, so that it does not expire during a request.
  c.Expires = now + minutes(4);
  EXPECT_TRUE(c.Stale(now));
  c.Expires = now + minutes(6);
  EXPECT_FALSE(c.Stale(now));

  c.Access = "secret-access";
  c.Refresh = "secret-refresh";
  c.AccountID = "acct-7";
  c.Email = "e@example.com";
  c.Plan = "team";
  std::string want = "chatgpt.Credential{account: acct-7, tokens: [hidden]}";
  // Every way of printing the record must give this one text, so that neither token can reach a
  // log through fmt, a stream or a direct call.
  EXPECT_EQ(c.String(), want);
  EXPECT_EQ(c.GoString(), want);
  EXPECT_EQ(fmt::format("{}", c), want);
  std::ostringstream os;
  os << c;
  EXPECT_EQ(os.str(), want);
}

TEST(CredentialRecord, JSONRoundTrip) {
  Credential c;
  c.Access = "a";
  c.Refresh = "r";
  c.AccountID = "acct";
  // A fraction of 120 ms checks that sub-second time survives and is written without trailing
  // zeros, as ".12".
  c.Expires = SysTime(seconds(1790000000) + nanoseconds(120000000));
  json j = json::parse(c.ToJSON());
  EXPECT_EQ(j["expires"], "2026-09-21T14:13:20.12Z");
  EXPECT_FALSE(j.contains("email"));
  EXPECT_FALSE(j.contains("plan"));
  EXPECT_EQ(j["accountId"], "acct");
  auto back = Credential::FromJSON(c.ToJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // The same instant in another zone: 16:13:20 at +02:00 is 14:13:20 UTC.
  auto zoned = ParseRFC3339("2026-09-21T16:13:20.12+02:00");
  ASSERT_TRUE(zoned);
  EXPECT_EQ(*zoned, c.Expires);
  // Refused: a space stands in place of the "T", and there is no zone offset.
  EXPECT_FALSE(ParseRFC3339("2026-09-21 16:53:20"));
}

}  // namespace
}  // namespace bexlune::ai::chatgpt
