#pragma once
// The assistant's provider choice, keys and ChatGPT account: which provider
// the settings name, the API keys and the ChatGPT sign-in kept in the
// credential store (in memory on a system without one), the key check that
// tells the windows whether the assistant can be used, and the renewal of
// the ChatGPT access token under one lock.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/hub/secrets.h"
#include "base/context.h"
#include "base/error.h"
#include "core/ai/chatgpt/credential.h"
#include "core/ai/provider.h"

namespace bexlune::app {

// The signed-in ChatGPT account, for the settings window.
struct ChatGPTAccount {
  std::string Email;
  std::string Plan;
  // The plan as shown: "edu" is "Edu", "team" "Business", others with
  // their first letter upper-cased.
  std::string PlanName() const;
  friend bool operator==(const ChatGPTAccount&, const ChatGPTAccount&) = default;
};

// What the last key check found.
struct AIKeyState {
  bool known = false;     // a check completed for for_ and nothing invalidated it
  bool has = false;       // a key, or a usable ChatGPT sign-in, is kept
  bool checking = false;  // a check runs
  std::string for_;       // the provider kind checked
  ChatGPTAccount account;
};

// The provider kind of the setting: "openai", "chatgpt", else "anthropic".
std::string ProviderKind(std::string_view setting);

// The assistant's secrets: the credential store, or memory until the
// program quits when the system has no credential store. Safe from several
// tasks at once.
class AISecrets {
 public:
  explicit AISecrets(std::shared_ptr<Secrets> store) : store_(std::move(store)) {}
  // ErrNoSecret when nothing is kept.
  Result<std::string> Get(const std::string& key) const;
  Status Set(const std::string& key, const std::string& value);
  Status Delete(const std::string& key);

 private:
  std::shared_ptr<Secrets> store_;
  mutable MemorySecrets memory_;
};

// The kept ChatGPT sign-in. Every read-modify-write (sign-in, renewal,
// sign-out) runs under one lock, so concurrent replies renew a token once.
class ChatGPTKeeper {
 public:
  explicit ChatGPTKeeper(std::shared_ptr<AISecrets> secrets) : secrets_(std::move(secrets)) {}

  // The kept sign-in; ErrNoSecret when none is kept or it is unusable (no
  // access token or account).
  Result<ai::chatgpt::Credential> Load();
  Status Save(const ai::chatgpt::Credential& c);

  // A sign-in that just completed, and a sign-out.
  Status SaveSignIn(const ai::chatgpt::Credential& c);
  Status SignOut();

  // A current access token and the account: renewed when forced or stale.
  // A renewed sign-in that cannot be saved is kept in memory and used, and
  // saved again at the next call, so the rotated refresh token is not lost.
  Result<ai::ChatGPTAuth> Auth(const bexlune::Context& ctx, bool force);

 private:
  Result<ai::chatgpt::Credential> loadLocked();

  std::shared_ptr<AISecrets> secrets_;
  std::mutex mu_;
  std::optional<ai::chatgpt::Credential> unsaved_;  // guarded by mu_
};

// Opens an address in the desktop's browser with xdg-open, without a
// shell and without waiting for the browser.
Status XdgOpen(const std::string& url);

}  // namespace bexlune::app
