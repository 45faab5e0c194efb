#pragma once
// The assistant: its chats and replies, database rules, the blocks of a reply
// (read, script, staged), shared results, actions on the active tab,
// automatic runs, and the provider's keys and ChatGPT account.

namespace bexlune::app {

class App;

class AI {
 public:
  explicit AI(App& app) : app_(app) {}
  AI(const AI&) = delete;
  AI& operator=(const AI&) = delete;

 private:
  App& app_;
};

}  // namespace bexlune::app
