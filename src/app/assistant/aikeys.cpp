/*
 * Turns the provider setting and the stored secrets into something the assistant can use: a
 * config, a provider, or a cached answer on whether a key is kept. Secrets are read and written in
 * tasks started through the hub, and the completion callbacks put the outcome in aiKey_, which
 * AIReady and SignedInAccount read without touching the store. A key change, sign-in or sign-out
 * clears known before it calls CheckAIKey, or the check would be skipped. ChatGPT tokens come from
 * one shared keeper, which holds its lock while it loads, renews and saves.
 */
#include "app/assistant/aiaccount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/hub/hub.h"
#include "app/picker/picker.h"
#include "base/log.h"
#include "base/text.h"
#include "core/ai/chatgpt/login.h"

extern char** environ;

namespace bexlune::app {

namespace chatgpt = ai::chatgpt;

std::string ChatGPTAccount::PlanName() const {
  std::string p = ToLowerASCII(Plan);
  if (p.empty()) return "";
  if (p == "edu") return "Edu";
  if (p == "team") return "Business";
  // Starts from Plan, not the lowered copy, so only the first letter changes: "plus" gives "Plus".
  // The return on an empty plan above guarantees that out[0] is a character.
  std::string out = Plan;
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The match is exact and case-sensitive, so "ChatGPT" gives "anthropic".
std::string ProviderKind(std::string_view setting) {
  if (setting == "openai") return "openai";
  if (setting == "chatgpt") return "chatgpt";
  return "anthropic";
}

// ---------------------------------------------------------------------------
// Secrets

Result<std::string> AISecrets::Get(const std::string& key) const {
  auto v = store_ ? store_->Get(key) : Secrets().Get(key);
  // Only a missing credential store leads on to memory; a key not found or a failed read goes back
  // as it is.
  if (v || !Is(v.error(), ErrNoCredentialStore)) return v;
  auto m = memory_.Get(key);
  if (!m) return Fail(ErrNoSecret);
  return m;
}

Status AISecrets::Set(const std::string& key, const std::string& value) {
  Status s = store_ ? store_->Set(key, value) : Secrets().Set(key, value);
  // A store that exists but refuses the write returns its error, so the caller learns that the
  // value was not kept.
  if (s || !Is(s.error(), ErrNoCredentialStore)) return s;
  return memory_.Set(key, value);
}

Status AISecrets::Delete(const std::string& key) {
  (void)memory_.Delete(key);  // nothing kept in memory is no failure
  Status s = store_ ? store_->Delete(key) : Secrets().Delete(key);
  // With no credential store the memory copy was the only one, and it is already gone, so this is
  // a success.
  if (s || Is(s.error(), ErrNoCredentialStore)) return Ok();
  return s;
}

// ---------------------------------------------------------------------------
// The kept ChatGPT sign-in

Result<chatgpt::Credential> ChatGPTKeeper::Load() {
  auto v = secrets_->Get(ai::SecretKey("chatgpt"));
  if (!v) return Fail(v.error());
  auto c = chatgpt::Credential::FromJSON(*v);
  // Anything that is not a usable sign-in counts as none.
  if (!c || c->Access.empty() || c->AccountID.empty()) return Fail(ErrNoSecret);
  return c;
}

Status ChatGPTKeeper::Save(const chatgpt::Credential& c) { return secrets_->Set(ai::SecretKey("chatgpt"), c.ToJSON()); }

Status ChatGPTKeeper::SaveSignIn(const chatgpt::Credential& c) {
  std::lock_guard lk(mu_);
  // A renewal left over from the previous sign-in must go first, or the next Auth would save it
  // over this one.
  unsaved_.reset();
  return Save(c);
}

Status ChatGPTKeeper::SignOut() {
  std::lock_guard lk(mu_);
  // Without this the next Auth would write the unsaved renewal back and undo the sign-out.
  unsaved_.reset();
  return secrets_->Delete(ai::SecretKey("chatgpt"));
}

// The caller holds mu_. Save is used here because it takes no lock; SaveSignIn would lock mu_ a
// second time.
Result<chatgpt::Credential> ChatGPTKeeper::loadLocked() {
  if (unsaved_) {
    // A renewal that could not be saved: try again, and use it either way
    // (the stored one holds a refresh token the server has already rotated).
    if (Status s = Save(*unsaved_); s) {
      auto c = std::move(*unsaved_);
      unsaved_.reset();
      return c;
    } else {
      log::Error("saving the renewed ChatGPT sign-in", {log::Err(s.error())});
    }
    return *unsaved_;
  }
  return Load();
}

Result<ai::ChatGPTAuth> ChatGPTKeeper::Auth(const Context& ctx, bool force) {
  // Held across the network renewal too: a second caller waits, then loads the renewed sign-in and
  // returns it without another request, unless it forces one.
  std::lock_guard lk(mu_);
  auto c = loadLocked();
  if (!c) {
    if (Is(c.error(), ErrNoSecret)) return Fail(ai::ErrNotSignedIn);
    return Fail(c.error());
  }
  if (force || c->Stale(std::chrono::system_clock::now())) {
    auto n = chatgpt::Refresh(ctx, *c);
    // Returns before anything is written, so a refused renewal leaves the stored sign-in as it
    // was.
    if (!n) return Fail(n.error());
    if (Status s = Save(*n); !s) {
      log::Error("saving the renewed ChatGPT sign-in", {log::Err(s.error())});
      // The new token is still good for this call; loadLocked retries the save at the next one.
      unsaved_ = *n;
    }
    c = std::move(n);
  }
  return ai::ChatGPTAuth{c->Access, c->AccountID};
}

// ---------------------------------------------------------------------------
// Opening the browser

Status XdgOpen(const std::string& url) {
  // The opener runs in a grandchild that init adopts, so nothing waits for
  // a browser that xdg-open may run in the foreground. A pipe closed on exec
  // carries the exec failure back.
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Fail(Errorf("xdg-open: {}", std::strerror(errno)));
  pid_t child = fork();
  if (child < 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    close(p[0]);
    close(p[1]);
    return Fail(Errorf("xdg-open: {}", std::strerror(e)));
  }
  if (child == 0) {
    close(p[0]);
    // A session of its own detaches the opener from the program's terminal and process group.
    setsid();
    pid_t gc = fork();
    if (gc != 0) _exit(gc < 0 ? 1 : 0);
    // The address is one argument of its own, so characters such as "&" need no quoting.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    execvp("xdg-open", const_cast<char* const*>(argv));
    int e = errno;
    ssize_t n = write(p[1], &e, sizeof e);
    (void)n;  // the child exits either way; a lost errno reads as a failed start
    _exit(127);
  }
  // The parent has to drop its own write end, or the read below would never see the end of the
  // pipe.
  close(p[1]);
  int status = 0;
  // Reaps the middle process, which exits right after its fork, so this is short even if the
  // browser stays open.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  while ((n = read(p[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(p[0]);
  // A whole int is the errno of a failed exec; a successful exec closes the pipe and the read
  // gives 0 bytes.
  if (n == static_cast<ssize_t>(sizeof e)) return Fail(Errorf("xdg-open: {}", std::strerror(e)));
  return Ok();
}

// ---------------------------------------------------------------------------
// The account

AIAccount::AIAccount(Hub& app)
    : app_(app),
      aiSecrets_(std::make_shared<AISecrets>(app.SecretStore())),
      chatgpt_(std::make_shared<ChatGPTKeeper>(aiSecrets_)) {}

std::string AIAccount::providerKind() const { return ProviderKind(app_.Settings().AIProvider); }

ai::Config AIAccount::aiConfig() const {
  ai::Config c;
  c.Kind = providerKind();
  c.Model = app_.Settings().AIModel;
  c.BaseURL = app_.Settings().AIBaseURL;
  if (c.Kind == "anthropic") c.WorkspaceID = app_.Settings().AIWorkspaceID;
  if (c.Kind == "chatgpt") {
    // The function holds its own reference to the keeper, so it can outlive this object.
    auto keeper = chatgpt_;
    c.ChatGPT = [keeper](const Context& ctx, bool force) { return keeper->Auth(ctx, force); };
  }
  return c;
}

Result<std::shared_ptr<const ai::Provider>> AIAccount::aiProvider(ai::Config cfg) const {
  if (cfg.Kind != "chatgpt") {
    auto key = aiSecrets_->Get(ai::SecretKey(cfg.Kind));
    // A missing key is no error here: cfg.Key stays unset and ai::New decides, as an openai
    // endpoint may need none.
    if (key) cfg.Key = Secret(std::move(*key));
    else if (!Is(key.error(), ErrNoSecret)) return Fail(key.error());
  }
  return ai::New(cfg);
}

void AIAccount::CheckAIKey() {
  std::string kind = providerKind();
  if (aiKey_.checking) return;
  if (aiKey_.known && aiKey_.for_ == kind) return;
  aiKey_.checking = true;
  struct Found {
    bool kept = false;
    app::ChatGPTAccount account;
  };
  // The task gets copies of the pointers and leaves aiKey_ to the completion below.
  auto secrets = aiSecrets_;
  auto keeper = chatgpt_;
  app_.Do<Found>(
      [kind, secrets, keeper](const Context&) -> Outcome<Found> {
        Found f;
        if (kind == "chatgpt") {
          auto c = keeper->Load();
          // Having no sign-in is a finding, reported with kept false; other errors travel along
          // with the result.
          if (!c) return Is(c.error(), ErrNoSecret) ? Outcome<Found>(f) : Outcome<Found>(f, c.error());
          f.kept = true;
          f.account = {c->Email, c->Plan};
          return f;
        }
        auto v = secrets->Get(ai::SecretKey(kind));
        if (!v) return Is(v.error(), ErrNoSecret) ? Outcome<Found>(f) : Outcome<Found>(f, v.error());
        f.kept = true;
        return f;
      },
      [this, kind](Found f, std::optional<Error> err) {
        aiKey_.checking = false;
        // Set after a failed read as well, so the same kind is not read again until something
        // clears known.
        aiKey_.known = true;
        aiKey_.for_ = kind;
        aiKey_.account = f.account;
        aiKey_.has = f.kept;
        if (err) log::Error("reading the assistant's key", {log::Err(*err)});
      });
}

std::pair<bool, bool> AIAccount::AIReady() const {
  bool ready = aiKey_.has;
  // An openai endpoint with a base URL and a model counts as ready without a key, but only after a
  // check has completed.
  if (!ready && providerKind() == "openai")
    ready = !app_.Settings().AIBaseURL.empty() && !app_.Settings().AIModel.empty() && aiKey_.known;
  return {ready, aiKey_.known};
}

void AIAccount::SetAIKey(Secret key, ErrFunc done) {
  // Taken now, so a change of provider while the task runs does not send the key to another name.
  std::string kind = providerKind();
  auto secrets = aiSecrets_;
  app_.DoRegistered<None>(
      [kind, secrets, key = std::move(key)](const Context&) -> Outcome<None> {
        if (key.Empty()) return secrets->Delete(ai::SecretKey(kind));
        return secrets->Set(ai::SecretKey(kind), key.Reveal());
      },
      [this, done = std::move(done)](None, std::optional<Error> err) {
        aiKey_.known = false;
        CheckAIKey();
        if (done) done(std::move(err));
      });
}

void AIAccount::SignInChatGPT(ErrFunc done) {
  // A second call is dropped and its done is never called.
  if (signingIn_) return;
  auto [ctx, cancel] = WithCancel(app_.BackgroundCtx());
  signingIn_ = true;
  signInCancel_ = cancel;
  auto keeper = chatgpt_;
  app_.Do<None>(
      ctx,
      [keeper](const Context& c) -> Outcome<None> {
        auto open = [](const std::string& url) -> Status {
          if (OpenBrowser) {
            OpenURL(url);
          } else if (Status s = XdgOpen(url); !s) {
            log::Error("opening the sign-in page", {log::Err(s.error())});
          }
          // A browser that fails to open is only logged, so Login is not stopped by it.
          return Ok();
        };
        auto cred = chatgpt::Login(c, open);
        if (!cred) {
          // Cancelling is the user's choice, so done is called without an error.
          if (cred.error().SameAs(chatgpt::ErrSignInCanceled)) return None{};
          return cred.error();
        }
        return keeper->SaveSignIn(*cred);
      },
      [this, cancel, done = std::move(done)](None, std::optional<Error> err) {
        cancel();
        signingIn_ = false;
        signInCancel_ = nullptr;
        aiKey_.known = false;
        CheckAIKey();
        if (done) done(std::move(err));
      });
}

void AIAccount::CancelChatGPTSignIn() {
  // Only asks the login to stop; signingIn_ stays true until the completion runs.
  if (signingIn_ && signInCancel_) signInCancel_();
}

void AIAccount::SignOutChatGPT(ErrFunc done) {
  auto keeper = chatgpt_;
  app_.DoRegistered<None>([keeper](const Context&) -> Outcome<None> { return keeper->SignOut(); },
                          [this, done = std::move(done)](None, std::optional<Error> err) {
                            aiKey_.known = false;
                            CheckAIKey();
                            if (done) done(std::move(err));
                          });
}

std::optional<app::ChatGPTAccount> AIAccount::SignedInAccount() const {
  if (aiKey_.for_ == "chatgpt" && aiKey_.known && aiKey_.has) return aiKey_.account;
  return std::nullopt;
}

}  // namespace bexlune::app
