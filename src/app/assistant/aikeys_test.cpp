/*
 * Tests the provider choice, the stored keys, the ChatGPT sign-in with its renewal, and the
 * browser opener, mostly through an App over a temporary database. The account's tasks report back
 * through a queue, so a test sees their results only after it has run that queue with Until, Check
 * or Await. A token server and a scripted browser play the outside world, and the secrets live in
 * memory unless a test passes another backend. The tests set secrets directly in the store to
 * prepare a state and read them back there to see what was really kept.
 */
#include "app/assistant/aikeys.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/assistant/aiaccount.h"
#include "app/app.h"
#include "app/keyring_test_util.h"
#include "app/picker/picker.h"
#include "base/override.h"
#include "core/ai/chatgpt/token_server_test.h"
#include "testing/process.h"

namespace bexlune::app {
namespace {

using namespace std::chrono;
using ai::chatgpt::Credential;
using ai::chatgpt::testutil::accessToken;
using ai::chatgpt::testutil::Browser;
using ai::chatgpt::testutil::TokenServer;
using json = nlohmann::json;

// A credential store that can be told to refuse writes.
class FlakySecrets final : public SecretBackend {
 public:
  Result<std::string> Get(std::string_view key) override { return mem_.Get(key); }
  Status Set(std::string_view key, std::string_view value) override {
    // A plain error, not ErrNoCredentialStore, so AISecrets reports the failure and does not fall
    // back to memory.
    if (failSets) return Fail("keyring: write refused");
    return mem_.Set(key, value);
  }
  Status Delete(std::string_view key) override { return mem_.Delete(key); }
  // Atomic because the test flips it on its own thread while a task may be writing on another.
  std::atomic<bool> failSets{false};

 private:
  MemorySecrets mem_;
};

// The order of the members matters: app is declared last and destroyed first, while the queue it
// posts to and the folder with its database still exist.
struct Fixture {
  testing::TempDir dir;
  QueuePoster win;
  std::shared_ptr<Secrets> secrets;
  std::unique_ptr<App> app;

  explicit Fixture(std::shared_ptr<SecretBackend> backend = std::make_shared<MemorySecrets>())
      : secrets(std::make_shared<Secrets>(std::move(backend))) {
    auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
    EXPECT_TRUE(st) << st.error().Message();
    app = std::make_unique<App>(*st, secrets, win);
  }
  ~Fixture() {
    // The app is closed before the queue is stopped, so the queue is still there while the app
    // ends its work.
    if (app) (void)app->Close(Context::Background());  // clean-up: the test has its outcome already
    win.Stop();
  }
  bool Until(const std::function<bool()>& pred) { return win.RunUntil(pred); }
  // The defaults are empty, so Provider("anthropic") also clears a model and base URL set earlier.
  void Provider(std::string kind, std::string model = "", std::string base = "") {
    Settings s = app->Settings();
    s.AIProvider = std::move(kind);
    s.AIModel = std::move(model);
    s.AIBaseURL = std::move(base);
    app->SetSettings(s);
  }
  // Runs a key check to its end.
  void Check() {
    app->AIAccount().CheckAIKey();
    // CheckAIKey sets checking before it returns, so this wait cannot end ahead of a check that
    // has just started.
    ASSERT_TRUE(Until([&] { return !app->AIAccount().aiKey().checking; }));
  }
  // Runs an operation that reports through done, to its end.
  std::optional<Error> Await(const std::function<void(AIAccount::ErrFunc)>& op) {
    bool called = false;
    std::optional<Error> err;
    // The callback writes to locals of this function, so Await must not return before it has run.
    op([&](std::optional<Error> e) {
      called = true;
      err = std::move(e);
    });
    // done is called right after the follow-up check starts, so waiting for called alone could
    // leave AIReady with known still false.
    EXPECT_TRUE(Until([&] { return called && !app->AIAccount().aiKey().checking; }));
    return err;
  }
};

Credential signIn(std::string account, system_clock::time_point expires, std::string refresh = "rt-0") {
  Credential c;
  // Has to come before account is moved into AccountID below.
  c.Access = accessToken(account);
  c.Refresh = std::move(refresh);
  c.Expires = expires;
  c.AccountID = std::move(account);
  c.Email = "ada@example.com";
  c.Plan = "team";
  return c;
}

// Kinds are matched exactly, so "ChatGPT" falls to "anthropic", while plans are matched in lower
// case, so "TEAM" is still "Business".
TEST(AIKeys, ProviderKindAndPlanNames) {
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "anthropic"}, {"anthropic", "anthropic"}, {"openai", "openai"}, {"chatgpt", "chatgpt"},
           {"ChatGPT", "anthropic"}, {"gemini", "anthropic"}})
    EXPECT_EQ(ProviderKind(in), want) << in;
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"TEAM", "Business"}, {"team", "Business"}, {"edu", "Edu"}, {"plus", "Plus"}, {"pro", "Pro"}})
    EXPECT_EQ((ChatGPTAccount{"", in}.PlanName()), want) << in;
}

TEST(AIKeys, ProvidersFromTheSettingsAndTheCredentialStore) {
  Fixture f;
  ASSERT_TRUE(f.secrets->Set("ai.anthropic", "sk-ant"));
  struct Case {
    std::string kind, model, base;
    std::string err;  // empty: built
  } cases[] = {
      {"something else", "", "", ""},  // the anthropic key is read
      {"openai", "llama", "http://127.0.0.1:11434/v1", ""},  // no key needed
      {"openai", "", "http://127.0.0.1:11434/v1", "no model: set the model in Settings › Assistant"},
      {"openai", "llama", "", "no endpoint: set the base URL in Settings › Assistant"},
      {"chatgpt", "", "", ""},
  };
  for (const auto& c : cases) {
    f.Provider(c.kind, c.model, c.base);
    auto cfg = f.app->AIAccount().aiConfig();
    EXPECT_EQ(cfg.Kind, ProviderKind(c.kind));
    // Only the chatgpt kind gets the function that supplies tokens.
    EXPECT_EQ(static_cast<bool>(cfg.ChatGPT), cfg.Kind == "chatgpt");
    // The chatgpt case builds although no sign-in is stored: aiProvider looks up no key for it,
    // and the sign-in is first needed when a token is asked for.
    auto p = f.app->AIAccount().aiProvider(cfg);
    if (c.err.empty()) EXPECT_TRUE(p) << c.kind << ": " << p.error().Message();
    else EXPECT_EQ(p ? "(built)" : p.error().Message(), c.err) << c.kind;
  }
  ASSERT_TRUE(f.secrets->Delete("ai.anthropic"));
  f.Provider("anthropic");
  // aiProvider lets the missing key pass, and the refusal comes from ai::New.
  auto p = f.app->AIAccount().aiProvider(f.app->AIAccount().aiConfig());
  ASSERT_FALSE(p);
  EXPECT_TRUE(Is(p.error(), ai::ErrNoAPIKey));
}

TEST(AIKeys, CheckAndReadiness) {
  Fixture f;
  // The second value tells "not checked yet" from "checked, nothing found": it is false here and
  // true after the check.
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, false));
  f.Check();
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, true));

  // Nothing changed: the check is not run again, and starts no work.
  for (int i = 0; i < 100; ++i) f.app->AIAccount().CheckAIKey();
  // known is set and for_ matches the kind, so all the calls above return at once.
  EXPECT_FALSE(f.app->AIAccount().aiKey().checking);
  EXPECT_EQ(f.win.Pending(), 0u);

  // Await returns the error, if there was one, so EXPECT_FALSE here means that the operation
  // succeeded.
  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SetAIKey(Secret("sk-1"), d); }));
  EXPECT_EQ(*f.secrets->Get("ai.anthropic"), "sk-1");
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(true, true));
  EXPECT_EQ(f.app->AIAccount().aiKey().for_, "anthropic");

  // Another kind is checked afresh.
  f.Provider("openai", "", "http://127.0.0.1:1/v1");
  // known is still true from the last check, but for_ is "anthropic", so this one does run.
  f.Check();
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, true));  // no key, no model
  // No new check is needed: AIReady reads the model and base URL from the settings at each call,
  // and the check for openai still stands.
  f.Provider("openai", "llama", "http://127.0.0.1:1/v1");
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(true, true));   // a local server needs no key

  // An empty key removes the kept one.
  f.Provider("anthropic");
  f.Check();
  // The key saved as "sk-1" was not touched by the switch to openai and back.
  EXPECT_TRUE(f.app->AIAccount().AIReady().first);
  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SetAIKey(Secret(), d); }));
  EXPECT_TRUE(Is(f.secrets->Get("ai.anthropic").error(), ErrNoSecret));
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, true));
}

TEST(AIKeys, AStoredSignInWithoutAnAccountCountsAsSignedOut) {
  Fixture f;
  f.Provider("chatgpt");
  // An hour from expiry, so the missing account is the only thing that makes it unusable.
  Credential c = signIn("acct-1", system_clock::now() + hours(1));
  c.AccountID.clear();
  ASSERT_TRUE(f.secrets->Set("ai.chatgpt", c.ToJSON()));
  f.Check();
  // Load reports ErrNoSecret, which the check takes as a finding: known is true and has is false.
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, true));
  EXPECT_FALSE(f.app->AIAccount().SignedInAccount());
  auto auth = f.app->AIAccount().chatgptAuth(Context::Background(), false);
  ASSERT_FALSE(auth);
  EXPECT_TRUE(Is(auth.error(), ai::ErrNotSignedIn));
  EXPECT_EQ(auth.error().Message(), "not signed in to ChatGPT: sign in in Settings › Assistant");

  ASSERT_TRUE(f.secrets->Set("ai.chatgpt", "not json"));
  // Text that does not parse ends in the same branch of Load as a missing account.
  EXPECT_TRUE(Is(f.app->AIAccount().chatgptAuth(Context::Background(), false).error(), ai::ErrNotSignedIn));
}

TEST(AIKeys, TwoCallersAtOnceRenewOnce) {
  Fixture f;
  TokenServer tokens(json{{"access_token", accessToken("acct-1")}, {"refresh_token", "rt-1"}, {"expires_in", 3600}});
  // Two minutes before expiry already counts as stale, so either caller alone would renew it.
  ASSERT_TRUE(f.secrets->Set("ai.chatgpt", signIn("acct-1", system_clock::now() + minutes(2)).ToJSON()));
  // Holds both threads until each has started, so that their calls overlap.
  std::latch start(2);
  std::vector<Result<ai::ChatGPTAuth>> got(2);
  {
    // Both jthreads join at the end of this block, so got is complete when it is read below.
    std::jthread a([&] {
      start.arrive_and_wait();
      got[0] = f.app->AIAccount().chatgptAuth(Context::Background(), false);
    });
    std::jthread b([&] {
      start.arrive_and_wait();
      got[1] = f.app->AIAccount().chatgptAuth(Context::Background(), false);
    });
  }
  // The later caller waits for the keeper's lock and then loads the renewed sign-in, good for 3600
  // seconds, so the server sees one request.
  EXPECT_EQ(tokens.forms.size(), 1u);
  for (auto& g : got) {
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_EQ(g->Token, accessToken("acct-1"));
    EXPECT_EQ(g->AccountID, "acct-1");
  }
  auto kept = Credential::FromJSON(*f.secrets->Get("ai.chatgpt"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Refresh, "rt-1");
  EXPECT_FALSE(kept->Stale(system_clock::now()));
  EXPECT_EQ(kept->Email, "ada@example.com");  // kept from the old sign-in

  // A forced renewal renews even a fresh token.
  ASSERT_TRUE(f.app->AIAccount().chatgptAuth(Context::Background(), true));
  // force skips the check for staleness, so the count goes from 1 to 2.
  EXPECT_EQ(tokens.forms.size(), 2u);
}

TEST(AIKeys, ARenewalThatCannotBeSavedIsKeptAndSavedLater) {
  auto backend = std::make_shared<FlakySecrets>();
  Fixture f(backend);
  TokenServer tokens(json{{"access_token", accessToken("acct-1")}, {"refresh_token", "rt-rotated"}, {"expires_in", 3600}});
  // Expired a minute ago, so the first call has to renew it.
  ASSERT_TRUE(f.secrets->Set("ai.chatgpt", signIn("acct-1", system_clock::now() - minutes(1), "rt-old").ToJSON()));

  backend->failSets = true;
  auto first = f.app->AIAccount().chatgptAuth(Context::Background(), false);
  ASSERT_TRUE(first) << first.error().Message();  // the reply goes on with the new token
  EXPECT_EQ(first->Token, accessToken("acct-1"));
  // The refused write left the old sign-in in the store; the rotated token is only in the keeper's
  // memory.
  EXPECT_EQ(Credential::FromJSON(*f.secrets->Get("ai.chatgpt"))->Refresh, "rt-old");

  // Still failing: the renewed credential in memory is used, not renewed again
  // with the refresh token the server has already rotated.
  ASSERT_TRUE(f.app->AIAccount().chatgptAuth(Context::Background(), false));
  // The retried save fails again, but the copy in memory is fresh, so no second request is made.
  EXPECT_EQ(tokens.forms.size(), 1u);

  backend->failSets = false;
  // Now the save at the start of the call succeeds, and the sign-in comes from memory without a
  // renewal.
  ASSERT_TRUE(f.app->AIAccount().chatgptAuth(Context::Background(), false));
  EXPECT_EQ(tokens.forms.size(), 1u);
  EXPECT_EQ(Credential::FromJSON(*f.secrets->Get("ai.chatgpt"))->Refresh, "rt-rotated");

  // A failed renewal leaves the kept sign-in as it was.
  tokens.status = 401;
  tokens.body = R"({"error":"invalid_grant"})";
  // Forced, because the kept token is still fresh and would otherwise be returned without asking
  // the server.
  auto refused = f.app->AIAccount().chatgptAuth(Context::Background(), true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("ChatGPT sign-in expired. Sign in again in Settings › Assistant."));
  // Auth returns on the failed renewal before it saves anything.
  EXPECT_EQ(Credential::FromJSON(*f.secrets->Get("ai.chatgpt"))->Refresh, "rt-rotated");
}

// The sign-in through the App, the test playing the browser. The callback
// server takes any free port, so this does not hold 1455.
struct SignInFixture : Fixture {
  Override<int> port{ai::chatgpt::CallbackPort, 0};
  Override<std::function<Status(const std::string&)>> opener{OpenBrowser, nullptr};
  Browser browser;
  // Assigned in the body because browser is constructed after opener; opener puts the former
  // OpenBrowser back at the end.
  SignInFixture() { OpenBrowser = browser.Open(); }
};

TEST(AIKeys, SignInCheckAndSignOut) {
  SignInFixture f;
  TokenServer tokens(json{{"access_token", accessToken("acct-5", "team", "p@example.com")},
                          {"refresh_token", "rt-5"},
                          {"expires_in", 3600}});
  // One callback that returns the state it was given, as a real redirect would.
  f.browser.callbacks = [](const std::string& state) { return std::vector<std::string>{"code=c&state=" + state}; };
  f.Provider("chatgpt");
  bool called = false;
  std::optional<Error> err;
  f.app->AIAccount().SignInChatGPT([&](std::optional<Error> e) {
    called = true;
    err = std::move(e);
  });
  // Set before the task starts, so it is true as soon as the call returns.
  EXPECT_TRUE(f.app->AIAccount().ChatGPTSigningIn());
  f.app->AIAccount().SignInChatGPT([&](std::optional<Error>) { ADD_FAILURE() << "a second sign-in started"; });
  // done runs when the follow-up check has only started, so the test also waits for known, which
  // that check sets.
  ASSERT_TRUE(f.Until([&] { return called && f.app->AIAccount().aiKey().known; }));
  f.browser.Wait();
  EXPECT_FALSE(err) << err->Message();
  EXPECT_FALSE(f.app->AIAccount().ChatGPTSigningIn());
  auto account = f.app->AIAccount().SignedInAccount();
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, (ChatGPTAccount{"p@example.com", "team"}));
  EXPECT_EQ(account->PlanName(), "Business");
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(true, true));
  auto kept = Credential::FromJSON(*f.secrets->Get("ai.chatgpt"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Refresh, "rt-5");

  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SignOutChatGPT(d); }));
  // The check after the sign-out found nothing, so has is false although for_ still names chatgpt.
  EXPECT_FALSE(f.app->AIAccount().SignedInAccount());
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, true));
  EXPECT_TRUE(Is(f.secrets->Get("ai.chatgpt").error(), ErrNoSecret));
}

TEST(AIKeys, ACancelledSignInReportsNothing) {
  SignInFixture f;
  std::latch opened(1);
  OpenBrowser = [&](const std::string&) -> Status {
    opened.count_down();
    return Ok();
  };
  bool called = false;
  std::optional<Error> err;
  f.app->AIAccount().SignInChatGPT([&](std::optional<Error> e) {
    called = true;
    err = std::move(e);
  });
  // Waits until the sign-in has asked for its page, so the cancel meets one that is under way.
  opened.wait();
  f.app->AIAccount().CancelChatGPTSignIn();
  // A cancelled sign-in still calls done, but without an error, since the task turns
  // ErrSignInCanceled into a plain result.
  ASSERT_TRUE(f.Until([&] { return called; }));
  EXPECT_FALSE(err) << err->Message();
  EXPECT_FALSE(f.app->AIAccount().ChatGPTSigningIn());
}

TEST(AIKeys, ClosingTheAppEndsASignIn) {
  SignInFixture f;
  std::latch opened(1);
  OpenBrowser = [&](const std::string&) -> Status {
    opened.count_down();
    return Ok();
  };
  f.app->AIAccount().SignInChatGPT([](std::optional<Error>) {});
  opened.wait();
  // Nothing calls the cancel function here: the sign-in's context derives from the app's
  // background context, and no task may be left running after Close.
  EXPECT_TRUE(f.app->Close(Context::Background()));
  EXPECT_EQ(f.app->Running(), 0u);
}

TEST(AIKeys, ARejectedTokenIsRenewedThroughTheKeptSignIn) {
  Fixture f;
  TokenServer tokens(json{{"access_token", accessToken("acct-1", "plus", "new@example.com")},
                          {"refresh_token", "rt-new"},
                          {"expires_in", 3600}});
  ai::testutil::FakeServer backend;
  // Built from the same values as the token server's reply, so the backend accepts the renewed
  // token and no other.
  std::string renewed = accessToken("acct-1", "plus", "new@example.com");
  backend.Svr().Post("/backend-api/codex/responses", [&](const httplib::Request& q, httplib::Response& r) {
    if (q.get_header_value("Authorization") != "Bearer " + renewed) {
      // The 401 is what makes the provider ask for a token again, this time forced, since the kept
      // one is not stale.
      r.status = 401;
      r.set_content(R"({"detail":"expired"})", "application/json");
      return;
    }
    backend.Stream(r, {"data: {\"type\":\"response.output_text.delta\",\"delta\":\"ok\"}\n\n"});
  });
  backend.Start();
  Override url(ai::ChatGPTBackend, backend.URL() + "/backend-api");
  // Fresh by its clock, but the backend has revoked it.
  ASSERT_TRUE(f.secrets->Set("ai.chatgpt", signIn("acct-1", system_clock::now() + hours(1), "rt-0").ToJSON()));
  f.Provider("chatgpt");
  auto p = f.app->AIAccount().aiProvider(f.app->AIAccount().aiConfig());
  ASSERT_TRUE(p) << p.error().Message();
  std::string text;
  ai::Request req;
  req.Messages = {{"user", "q"}};
  Status s = (*p)->Stream(Context::Background(), req, [&](std::string_view t) { text += t; });
  ASSERT_TRUE(s) << s.error().Message();
  // The rejected first attempt adds no text, so the reply appears once.
  EXPECT_EQ(text, "ok");
  // One renewal, made with the refresh token from the store.
  ASSERT_EQ(tokens.forms.size(), 1u);
  EXPECT_EQ(tokens.forms[0]["refresh_token"], "rt-0");
  EXPECT_EQ(Credential::FromJSON(*f.secrets->Get("ai.chatgpt"))->Refresh, "rt-new");
}

TEST(AIKeys, XdgOpenReportsAMissingOpener) {
  testing::TempDir empty;
  const char* old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string keep = old ? old : "";
  // With only an empty folder to search, execvp fails with ENOENT, which travels back through the
  // pipe.
  setenv("PATH", empty.Path().c_str(), 1);
  Status s = XdgOpen("https://example.com/?a=1&b=2");
  // Restored before the assertions, so a failing one does not leave the later tests without their
  // PATH.
  setenv("PATH", keep.c_str(), 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "xdg-open: No such file or directory");
}

// Keys and the sign-in in the desktop's real credential store.
TEST(AIKeysSecretService, KeptOnceInTheKeyring) {
  RUN_IN_CHILD(testutil::kKeyring, false);
  // The app gets the backend behind SystemSecrets(), so the test can read there what the app
  // wrote.
  Fixture f(SystemSecrets().Backend());
  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SetAIKey(Secret("sk-real"), d); }));
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(true, true));
  EXPECT_EQ(*SystemSecrets().Get("ai.anthropic"), "sk-real");
  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SetAIKey(Secret("sk-second"), d); }));
  // The second key replaces the first under the same name.
  EXPECT_EQ(*SystemSecrets().Get("ai.anthropic"), "sk-second");

  Credential c = signIn("acct-k", system_clock::now() + hours(1));
  ASSERT_TRUE(f.app->AIAccount().chatgptKeeper().SaveSignIn(c));
  auto back = Credential::FromJSON(*SystemSecrets().Get("ai.chatgpt"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AccountID, "acct-k");
  // The sign-in is good for another hour, so this needs no token server.
  auto auth = f.app->AIAccount().chatgptAuth(Context::Background(), false);
  ASSERT_TRUE(auth) << auth.error().Message();
  EXPECT_EQ(auth->AccountID, "acct-k");
}

TEST(AIKeysSecretService, InMemoryWithoutACredentialStore) {
  RUN_IN_CHILD("true", true);
  Fixture f(SystemSecrets().Backend());
  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SetAIKey(Secret("sk-mem"), d); }));
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(true, true));
  // The store itself still reports that it is missing, so the key that makes the account ready can
  // only be the one in AISecrets' memory.
  EXPECT_TRUE(Is(SystemSecrets().Get("ai.anthropic").error(), ErrNoCredentialStore));
  auto p = f.app->AIAccount().aiProvider(f.app->AIAccount().aiConfig());
  EXPECT_TRUE(p) << p.error().Message();
  // Removing the key succeeds as well: the memory copy is dropped, and the missing store is not
  // counted as a failure.
  EXPECT_FALSE(f.Await([&](AIAccount::ErrFunc d) { f.app->AIAccount().SetAIKey(Secret(), d); }));
  EXPECT_EQ(f.app->AIAccount().AIReady(), std::make_pair(false, true));
}

}  // namespace
}  // namespace bexlune::app
