#pragma once
// The assistant: its chats and replies, database rules, the blocks of a reply
// (read, script, staged), shared results, actions on the active tab and
// automatic runs.
//
// Relies on the Hub's rules (hub/hub.h): UI thread; identity (a reply, a block's
// run or a chat lands only on the message and connection it was started for);
// registered work (chats, messages and rules reach the store before Close);
// root-derived work (replies, scripts, reads).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace bexlune::ai {
struct Block;
struct Context;
class Persona;
}  // namespace bexlune::ai

namespace bexlune::store {
struct AIChat;
}  // namespace bexlune::store

namespace bexlune::app {

class Hub;
class AIAccount;
class TableData;
class Picker;
class Assistant;
class ChatMessage;
struct OpenConn;
struct RulesOffer;

class AI {
 public:
  AI(Hub& app, AIAccount& account, TableData& tableData, Picker& picker)
      : app_(app), account_(account), tableData_(tableData), picker_(picker) {}
  AI(const AI&) = delete;
  AI& operator=(const AI&) = delete;

  // ---- the assistant: chats, and scripts of its replies ----
  using ErrFunc = std::function<void(std::optional<Error>)>;
  // The connection's assistant; the first call makes it and starts reading
  // its rules and the profile's chat list.
  app::Assistant& Assistant(const std::shared_ptr<OpenConn>& oc);
  // Stops a running reply and shows an empty chat.
  void NewAIChat(const std::shared_ptr<OpenConn>& oc);
  // Shows a stored chat (nothing when it is the one shown).
  void OpenAIChat(const std::shared_ptr<OpenConn>& oc, const std::string& id);
  // Deletes a stored chat with its messages; the one shown is emptied first.
  void DeleteAIChat(const std::shared_ptr<OpenConn>& oc, const std::string& id);
  void RefreshAIChats(const std::shared_ptr<OpenConn>& oc);
  // Sets the current chat's role; an unknown name changes nothing.
  void SetAIPersona(const std::shared_ptr<OpenConn>& oc, std::string_view name);
  // The role in force: the chat's own, else the settings' default.
  ai::Persona AIPersona(const std::shared_ptr<OpenConn>& oc);
  // Cancels a streaming reply.
  void StopAI(const std::shared_ptr<OpenConn>& oc);
  // Stores one message and its chat, for saved profiles only.
  void saveMessage(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const ChatMessage& m);
  // Starts the script of a block of a message; done (when given) gets the
  // run's error on the UI thread after the result is updated. Nothing
  // happens (and done is never called) while the block's script runs.
  void runAIScript(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m,
                   const ai::Block& block, std::function<void(std::optional<Error>)> done = nullptr);

  // Asking (asking.cpp). The pane's send action; resets the automatic
  // chain when no reply streams.
  void AskAI(const std::shared_ptr<OpenConn>& oc, std::string_view question);
  // Adds a question (shown text, and sent text when it differs), stores it
  // and starts the reply; null when nothing was sent.
  std::shared_ptr<ChatMessage> askAI(const std::shared_ptr<OpenConn>& oc, std::string_view question,
                                     std::string sent);
  // Starts a reply to the chat as it stands.
  void reply(const std::shared_ptr<OpenConn>& oc, app::Assistant& a);
  // The database context without chat SQL, samples and persona.
  ai::Context aiContext(const std::shared_ptr<OpenConn>& oc, const app::Assistant& a) const;

  // Database rules (airules.cpp).
  RulesOffer RulesProposal(const std::shared_ptr<OpenConn>& oc, const ChatMessage& m, int n, const ai::Block& block);
  void AcceptAIRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n, const ai::Block& block,
                     ErrFunc done = nullptr);
  void DismissAIRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n);
  void AcceptRunRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, const std::vector<std::string>& lines,
                      ErrFunc done = nullptr);
  void DismissRunRules(const std::shared_ptr<OpenConn>& oc, ChatMessage& m);
  void SaveAIRules(const std::shared_ptr<OpenConn>& oc, std::string_view text, ErrFunc done = nullptr);
  void DraftAIRules(const std::shared_ptr<OpenConn>& oc);
  void StopDraft(const std::shared_ptr<OpenConn>& oc);

  // Reply blocks (aiblocks.cpp). Runs a read or script block; done (when
  // given) gets the run's error after the result is updated, and is never
  // called when the block is not run.
  void RunAIBlock(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n) {
    runAIBlock(oc, m, n, nullptr);
  }
  void runAIBlock(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n,
                  ErrFunc done);
  void CancelAIBlock(const ChatMessage& m, int n);
  void StageAIBlock(const std::shared_ptr<OpenConn>& oc, ChatMessage& m, int n);
  // Appends SQL to the query editor in use, or opens it in a new query tab.
  void InsertAIBlock(const std::shared_ptr<OpenConn>& oc, std::string_view text);
  // Puts new in place of the editor's statement old; false when old is not
  // one of the editor's statements.
  bool ReplaceAIBlock(const std::shared_ptr<OpenConn>& oc, std::string_view old, std::string_view replacement);

  // Sharing results (aishare.cpp).
  void ShareAIResult(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, int n);
  void shareResults(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m,
                    const std::vector<int>& queries);
  void AnswerShare(const std::shared_ptr<OpenConn>& oc, bool yes);
  void share(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const std::shared_ptr<ChatMessage>& m,
             const std::vector<int>& queries);
  void RunAndContinue(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m);

  // Actions on the active tab (aiactions.cpp): 0 explain, 1 fix the last
  // error, 2 optimise, 3 describe the table, 4 explore and write rules.
  void RunAIAction(const std::shared_ptr<OpenConn>& oc, int action);

  // Automatic runs (aiauto.cpp).
  std::string AIRunMode() const;
  void SetAIRunMode(std::string mode);
  // Why a write may not be committed now, or "".
  std::string workBusy(const OpenConn& oc) const;
  // Prunes chats older than the settings keep (at the start, and when the
  // setting changes).
  void pruneAIChats();

  // Whether automatic runs may commit writes on oc, and if not, why.
  std::pair<bool, std::string> AIAutoWrites(const OpenConn& oc) const;
  // The instruction about the run mode in force; "" in manual mode.
  std::string autoNote(const OpenConn& oc) const;

 private:
  // Whether the connection's profile is one of the saved profiles.
  bool profileSaved(const OpenConn& oc) const;
  void loadChats(const std::shared_ptr<OpenConn>& oc);
  void loadRules(const std::shared_ptr<OpenConn>& oc);
  // Stores a message under a chat record (the chat shown, or the one a
  // stopped reply belongs to).
  void saveChatMessage(const std::shared_ptr<OpenConn>& oc, const store::AIChat& chat, const ChatMessage& m);
  void optimise(const std::shared_ptr<OpenConn>& oc, app::Assistant& a, const std::string& statement);
  void autoRun(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m, size_t i);
  void autoContinue(const std::shared_ptr<OpenConn>& oc, const std::shared_ptr<ChatMessage>& m);
  // After chats were pruned: reads the chat lists shown again.
  void chatsPruned();

  Hub& app_;
  AIAccount& account_;
  TableData& tableData_;
  Picker& picker_;
};

}  // namespace bexlune::app
