#pragma once
// The assistant's account: the provider in use, its API keys in the
// credential store, their checks, and the ChatGPT sign-in.
//
// Relies on the Hub's rules (hub/hub.h): UI thread; registered work (keys reach
// the credential store before Close); root-derived work (key checks and the
// sign-in).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/assistant/aikeys.h"
#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/ai/provider.h"

namespace bexlune::app {

class Hub;
class Picker;

// All on the UI thread, except aiProvider and chatgptAuth, which run in the
// reply's background work.
class AIAccount {
 public:
  using ErrFunc = std::function<void(std::optional<Error>)>;

  // The credential store's objects are made from the App's secrets: the App
  // makes its models first, before anything of it reads them.
  explicit AIAccount(Hub& app);
  AIAccount(const AIAccount&) = delete;
  AIAccount& operator=(const AIAccount&) = delete;

  // The provider kind the settings name, and the configuration of a reply.
  std::string providerKind() const;
  ai::Config aiConfig() const;
  // The provider for a reply or a rules draft, with its key read from the
  // credential store.
  Result<std::shared_ptr<const ai::Provider>> aiProvider(ai::Config cfg) const;
  // Starts a check of the kept key or sign-in of the current kind, unless
  // one runs or a result for that kind exists (cheap: called every frame).
  void CheckAIKey();
  // Whether the assistant can be used, and whether a check result exists.
  std::pair<bool, bool> AIReady() const;
  // Keeps the current kind's API key (removes it when empty); re-checks.
  void SetAIKey(Secret key, ErrFunc done = nullptr);
  // The browser sign-in with a ChatGPT plan; a second call while one runs
  // does nothing. A cancelled sign-in reports no error.
  void SignInChatGPT(ErrFunc done = nullptr);
  void SignOutChatGPT(ErrFunc done = nullptr);
  void CancelChatGPTSignIn();
  bool ChatGPTSigningIn() const { return signingIn_; }
  // The signed-in account when the last check was for "chatgpt" and found one.
  std::optional<app::ChatGPTAccount> SignedInAccount() const;
  const AIKeyState& aiKey() const { return aiKey_; }
  // The ChatGPT provider's token source.
  Result<ai::ChatGPTAuth> chatgptAuth(const Context& ctx, bool force) { return chatgpt_->Auth(ctx, force); }
  ChatGPTKeeper& chatgptKeeper() { return *chatgpt_; }

 private:
  Hub& app_;
  std::shared_ptr<AISecrets> aiSecrets_;
  std::shared_ptr<ChatGPTKeeper> chatgpt_;
  AIKeyState aiKey_;
  bool signingIn_ = false;
  CancelFunc signInCancel_;
};

}  // namespace bexlune::app
