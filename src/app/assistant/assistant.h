#pragma once
// The assistant of one open connection: the chat its pane shows, the list
// of the profile's stored chats and the database rules. Made on first use,
// lives as long as the connection. UI thread only: background reads and
// saves hand their outcome back through their completions.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/airesult.h"
#include "app/assistant/chartdata.h"
#include "app/hub/poster.h"
#include "core/conn/profile.h"
#include "base/context.h"
#include "base/error.h"
#include "core/ai/blocks.h"
#include "core/ai/context.h"
#include "core/ai/provider.h"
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
  std::string Staged;  // why a write was staged, not committed
  std::optional<Error> Err;
};

class ChatMessage;

// The pending question whether to send a reply's results to the model.
struct ShareAsk {
  std::shared_ptr<ChatMessage> Message;
  std::vector<int> Queries;
  int64_t Rows = 0;
  std::vector<std::string> Columns;
};

// One proposed rule line of an exchange.
struct RuleNote {
  std::string Text;
  bool InRules = false;
  bool Specific = false;
  friend bool operator==(const RuleNote&, const RuleNote&) = default;
};

// What accepting a rules block would do.
struct RulesOffer {
  std::string Text;    // the block's code, trimmed
  bool Replace = false;
  std::string Merged;  // the rules accepting would save
  int State = 0;       // 0 offered, 1 already in force, 2 hidden
};
inline constexpr int RulesOffered = 0;
inline constexpr int RulesInForce = 1;
inline constexpr int RulesHidden = 2;

// Text that arrives on a provider's task reaches the UI thread in batches:
// at most one drain is queued at a time, and each applies everything that
// came since the previous one.
class TextPump : public std::enable_shared_from_this<TextPump> {
 public:
  // Use newTextPump: add posts drains that hold the pump.
  TextPump(Poster& win, std::function<void(const std::string&)> apply) : win_(win), apply_(std::move(apply)) {}
  // Any thread.
  void add(std::string_view text);
  // UI thread.
  void drain();

 private:
  Poster& win_;
  std::function<void(const std::string&)> apply_;
  std::mutex mu_;
  std::string buf_;
  bool pending_ = false;
};
std::shared_ptr<TextPump> newTextPump(Poster& win, std::function<void(const std::string&)> apply);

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
  // What the automatic run did with a query number, or null.
  std::shared_ptr<AIAuto> Auto(int q) const;
  // The query number at which a "reads" chain stopped at a write, or 0.
  int AutoStoppedAt(const conn::Engine& engine);
  // For a finished reply: whether a read or script block has not run, and
  // whether a result is not shared yet; both false while one runs.
  std::pair<bool, bool> Continuable(const conn::Engine& engine);
  // The record of a query number's automatic run, made on first use.
  AIAuto& autoOf(int q);

  std::string sent;  // what goes to the model instead of Text; "" for Text
  bool folded = false;  // a share whose text went out inside the next question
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
  bool Continuing() const { return continuing; }
  const std::string& AutoPaused() const { return autoPaused; }
  // For a reply: the statement its question asked to fix, or "".
  std::string Fixes(const ChatMessage* m) const;
  // The adding rule lines proposed during m's exchange, and whether the
  // user dismissed them.
  std::pair<std::vector<RuleNote>, bool> RunRules(const ChatMessage* m);
  // Whether the message right after m shares results (the exchange went on).
  bool CarriedOn(const ChatMessage* m) const;
  // The rules as they would be with the lines added.
  std::string RulesWith(const std::vector<std::string>& lines) const;
  // The position of m among the messages, or -1.
  int indexOf(const ChatMessage* m) const;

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

// ---- the texts of asking ----

// A chat's title from its first question: a fenced question reads
// "head: code", white space folded, at most 60 characters.
std::string chatTitle(std::string_view text);
// The conversation the model is sent: sent texts, the last question
// wrapped with the active tab, strictly alternating roles, starting with
// the user; a share folded into a later question is sent with it only.
std::vector<ai::Message> history(const std::vector<std::shared_ptr<ChatMessage>>& messages, const ai::Context& ctx);
// The texts of the last three questions that share nothing, newest first.
std::string relevanceText(const std::vector<std::shared_ptr<ChatMessage>>& messages);
// The query blocks' code of the last two replies that have any, newest first.
std::string chatSQL(const std::vector<std::shared_ptr<ChatMessage>>& messages);
// The text without any of chars at its end.
std::string trimEnd(std::string_view text, std::string_view chars);
// A fenced block: "```" + lang, the text, "```".
std::string fence(std::string_view lang, std::string_view text);

}  // namespace bexlune::app
