#pragma once
// The assistant of one open connection: the chat its pane shows, the list
// of the profile's stored chats and the database rules. Made on first use,
// lives as long as the connection. UI thread only: background reads and
// saves hand their outcome back through their completions.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/airesult.h"
#include "app/chartdata.h"
#include "base/context.h"
#include "base/error.h"
#include "core/ai/blocks.h"
#include "core/ai/persona.h"
#include "store/store.h"

namespace bexlune::app {

// The version of the assistant's instructions every message is stored with.
inline constexpr std::string_view PromptVersion = "2026-11-12.1";

// What an automatic run did with a block.
struct AIAuto {
  bool Ran = false;
  bool Committed = false;
  std::chrono::nanoseconds Took{0};
  bool Staged = false;
  std::optional<Error> Err;
};

struct ShareAsk;

// One message of a chat.
class ChatMessage {
 public:
  std::string Role;  // "user" or "assistant"
  std::string Text;  // what the pane shows
  std::string Err;   // why a reply stopped short
  bool Streaming = false;
  bool Shared = false;

  // "m" and the message's number, given on the first call.
  std::string ID();
  // The fenced blocks of Text, parsed again only when Text changed.
  const std::vector<ai::Block>& Blocks();
  // The result of a query number, or null.
  std::shared_ptr<AIResult> Result(int n) const;
  bool Staged(int n) const;
  // The first block of a query number; a zero block and false when none.
  std::pair<ai::Block, bool> Query(int n);
  // The chart of a chart block's code, drawn from this message's results.
  const ChartData* Chart(std::string_view code, std::chrono::system_clock::time_point now);

  std::string sent;  // what goes to the model instead of Text; "" for Text
  int seq = 0;
  int id = 0;
  std::string about;
  std::vector<ai::Block> blocks;
  std::string blocked;
  bool parsed = false;
  std::map<int, std::shared_ptr<AIResult>> results;
  std::map<int, bool> staged;
  std::map<int, std::string> stagedID;
  std::map<int, std::shared_ptr<AIAuto>> autos;
  ChartCache charts;
  std::map<int, bool> rulesDismissed;
  bool runRulesDismissed = false;
};

class Assistant {
 public:
  const std::vector<std::shared_ptr<ChatMessage>>& Messages() const { return messages; }
  const std::string& ChatID() const { return chatID; }
  const std::string& Title() const { return title; }
  const std::vector<store::AIChat>& Chats() const { return chats; }
  const std::optional<Error>& ChatsErr() const { return chatsErr; }
  bool Sending() const { return sending; }
  const std::optional<Error>& Err() const { return err; }
  void DismissErr() {
    err.reset();
    changed();
  }
  const std::string& Rules() const { return rules; }
  bool RulesLoaded() const { return rulesLoaded; }
  const std::optional<Error>& RulesErr() const { return rulesErr; }
  const std::string& RulesDraft() const { return rulesDraft; }
  bool Drafting() const { return drafting; }
  const std::optional<Error>& DraftErr() const { return draftErr; }
  std::string TakeDraft() {
    std::string d = std::move(rulesDraft);
    rulesDraft.clear();
    draftErr.reset();
    changed();
    return d;
  }
  const std::shared_ptr<ShareAsk>& GetShareAsk() const { return shareAsk; }
  const std::optional<Error>& SaveErr() const { return saveErr; }
  int64_t Version() const { return version; }
  int PendingShares() const { return static_cast<int>(pendingShare.size()); }

  void changed() { ++version; }

  std::string chatID;
  std::string title;
  std::chrono::system_clock::time_point created{};
  std::vector<std::shared_ptr<ChatMessage>> messages;
  int seq = 0;
  ai::Persona persona;
  std::vector<store::AIChat> chats;
  bool chatsLoaded = false;
  bool chatsLoading = false;
  std::optional<Error> chatsErr;
  std::string rules;
  bool rulesLoaded = false;
  bool rulesSaved = false;
  std::optional<Error> rulesErr;
  std::string rulesDraft;
  bool drafting = false;
  std::optional<Error> draftErr;
  CancelFunc draftCancel;
  bool sending = false;
  CancelFunc cancel;
  std::optional<Error> err;
  std::shared_ptr<ShareAsk> shareAsk;
  std::optional<Error> saveErr;
  int64_t version = 0;
  bool continuing = false;
  bool noTab = false;
  int autoSteps = 0;
  std::string autoPaused;
  std::vector<std::shared_ptr<ChatMessage>> pendingShare;
};

// A stored message as the pane shows it.
std::shared_ptr<ChatMessage> messageOf(const store::AIMessage& m);

}  // namespace bexlune::app
