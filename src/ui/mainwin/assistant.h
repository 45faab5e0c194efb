#pragma once
// The assistant's view state of one connection, kept in its connView for as
// long as the main window keeps that: the thread's scroll in the side panel
// and in the assistant tab, the prompt, the rules and source dialogs, and
// the per-message and per-block records of the reply views (Markdown
// set-up, chart choices, live page previews, switched-off rule lines).

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/ai/blocks.h"
#include "ui/mainwin/part.h"
#include "ui/panes/aichart.h"
#include "ui/panes/aiprompt.h"
#include "ui/panes/airules.h"
#include "ui/platform/frame.h"
#include "ui/platform/varlist.h"
#include "ui/theme/tokens.h"

namespace bexlune::app {
class AI;
class AIAccount;
class Assistant;
class ChatMessage;
class Diagnostics;
struct OpenConn;
struct ShareAsk;
}  // namespace bexlune::app

namespace bexlune::ui::platform {
class Host;
}  // namespace bexlune::ui::platform

namespace bexlune::ui::mainwin {

struct mdView;     // the Markdown set-up of one reply (aithread.cpp)
struct aiPreview;  // the live preview of one assistant page (aipages.cpp)

struct aiView {
  platform::ListState list;     // the thread in the side panel
  platform::ListState tabList;  // the thread in the assistant tab
  panes::AIPromptState prompt;
  panes::AIRulesState rules;
  panes::AISourceState source;
  std::string draftSeen;  // the last rules draft put into the rules dialog
  bool made = false;      // the maps below were made for this connection
  std::map<std::shared_ptr<app::ChatMessage>, std::shared_ptr<mdView>> md;
  std::map<std::string, std::shared_ptr<panes::AIChartState>> charts;
  std::map<std::string, std::shared_ptr<aiPreview>> frames;
  std::map<std::shared_ptr<app::ChatMessage>, std::set<std::string>> ruleOff;
  // The messages the records above were last pruned against: while the
  // chat shows the same ones, none of its records can be stale.
  std::vector<std::weak_ptr<app::ChatMessage>> prunedFor;
  // The welcome's last look at the context query tab: whether a statement
  // stands at its caret, for the tab, text and selection it was seen with
  // (a long script is not split again on every frame).
  struct statementSeen {
    int tab = -1;
    uint64_t version = 0;
    size_t size = 0;
    int64_t from = -1, to = -1;
    bool has = false;
  } statement;
  // The thread follows its end until the user scrolls up (per place),
  // and where each list was laid out in the last frame.
  bool pinned = true, tabPinned = true;
  platform::Rect listRect, tabListRect;
};


// What the assistant asks of the main window beyond the services: its side
// panel, its settings and the windows of its pages.
class AssistantWindow {
 public:
  virtual bool assistantOpen() const = 0;
  // Opens or closes the side panel (and says so to the shell).
  virtual void showAssistant(bool open) = 0;
  // The assistant's settings, after this frame.
  virtual void openAssistantSettings() = 0;
  // The host whose loop runs the page previews' web views, or none.
  virtual platform::Host* pageHost() const = 0;
  // Opens a page in a window of its own (after this frame); nothing without
  // the main window.
  virtual void openArtifactWindow(const std::string& title, const std::string& page, const std::string& exported) = 0;

 protected:
  ~AssistantWindow() = default;
};

// The assistant's part of the main window: the side panel and the
// assistant tab, drawn from the assistant's model.
class AssistantPart : Part {
 public:
  AssistantPart(app::Hub& hub, app::AI& ai, app::AIAccount& account, app::Diagnostics& diagnostics, Services& sv,
                AssistantWindow& win)
      : Part(hub, sv), ai_(ai), account_(account), diagnostics_(diagnostics), win_(win) {}

  // The panel's frame and body, its header, the welcome and its starters
  // (assistant.cpp, aiwelcome.cpp).
  void assistant(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                 const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void assistantTab(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                    const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void assistantBody(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                     const std::shared_ptr<app::OpenConn>& oc, aiView& av, bool wide);
  void assistantDialogs(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc, connView& cv);
  void aiHeader(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                app::Assistant& as, aiView& av, bool wide);
  void aiStarters(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, aiView& av,
                  bool wide);
  // Starts the exploration that drafts database rules (the explore starter
  // and the rules dialog's "Explore the database…").
  void exploreForRules(const std::shared_ptr<app::OpenConn>& oc);
  // The conversation and the replies (aithread.cpp).
  void aiThread(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as, aiView& av,
                const std::vector<std::shared_ptr<app::ChatMessage>>& msgs, bool wide);
  void aiReply(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
               const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as, aiView& av,
               const std::shared_ptr<app::ChatMessage>& m, bool wide);
  void aiRulesProposal(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                       app::Assistant& as, aiView& av, const std::shared_ptr<app::ChatMessage>& m, int index,
                       int number, const ai::Block& b);
  void aiRunRules(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                  app::Assistant& as, aiView& av, const std::shared_ptr<app::ChatMessage>& m);
  void aiContinue(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                  app::Assistant& as, const std::shared_ptr<app::ChatMessage>& m);
  std::function<void(std::optional<Error>)> rulesSaved(const std::shared_ptr<app::OpenConn>& oc,
                                                       std::string confirmation);
  // SQL and script blocks with their results (aiblocks.cpp).
  void aiSQL(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
             const std::shared_ptr<app::ChatMessage>& m, bool fenceOpen, const ai::Block& b);
  void aiScript(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc,
                const std::shared_ptr<app::ChatMessage>& m, bool fenceOpen, const ai::Block& b);
  // Charts, page previews and the page window (aipages.cpp).
  void aiChart(platform::Frame& f, platform::Element& into, const std::shared_ptr<app::OpenConn>& oc, aiView& av,
               const std::shared_ptr<app::ChatMessage>& m, const ai::Block& b);
  void aiArtifact(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                  const std::shared_ptr<app::OpenConn>& oc, aiView& av, const std::shared_ptr<app::ChatMessage>& m,
                  const ai::Block& b);
  // The rules dialog, the share question and the pruning of the view
  // records of messages that left the chat (airules.cpp).
  void aiRulesDialog(platform::Frame& f, const std::shared_ptr<app::OpenConn>& oc, app::Assistant& as, aiView& av);
  void aiShareAsk(platform::Frame& f, const theme::Tokens& tk, platform::Element& into,
                  const std::shared_ptr<app::OpenConn>& oc, const app::ShareAsk& ask);
  void aiPrune(aiView& av, const std::vector<std::shared_ptr<app::ChatMessage>>& msgs);
  // The source dialog of a chart's data or a page's source (airules.cpp;
  // drawn by aiRulesDialog, after the rules dialog).
  void aiSourceDialog(platform::Frame& f, aiView& av);

 private:
  void openAssistantSettings() { win_.openAssistantSettings(); }
  void openArtifactWindow(const std::string& title, const std::string& page, const std::string& exported) {
    win_.openArtifactWindow(title, page, exported);
  }
  app::AI& ai() { return ai_; }
  app::AIAccount& aiAccount() { return account_; }
  app::Diagnostics& diagnostics() { return diagnostics_; }

  app::AI& ai_;
  app::AIAccount& account_;
  app::Diagnostics& diagnostics_;
  AssistantWindow& win_;
};

}  // namespace bexlune::ui::mainwin
