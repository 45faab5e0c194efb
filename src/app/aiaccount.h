#pragma once
// The assistant's account: the provider in use, its API keys in the
// credential store, their checks, and the ChatGPT sign-in.

namespace bexlune::app {

class App;

class AIAccount {
 public:
  explicit AIAccount(App& app) : app_(app) {}
  AIAccount(const AIAccount&) = delete;
  AIAccount& operator=(const AIAccount&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
