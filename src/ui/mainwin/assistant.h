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

#include "ui/panes/aichart.h"
#include "ui/panes/aiprompt.h"
#include "ui/panes/airules.h"
#include "ui/platform/varlist.h"

namespace bexlune::app {
class ChatMessage;
}  // namespace bexlune::app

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

}  // namespace bexlune::ui::mainwin
