#pragma once
// What the assistant panel shows, worked out from the model without
// drawing: the run modes and roles of the prompt, the context line and its
// note, the time of a stored chat, the error notice's action, and the
// welcome's starters for the connection and its context tab.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/assistant.h"
#include "core/ai/persona.h"
#include "ui/mainwin/assistant.h"
#include "ui/panes/aiheader.h"
#include "ui/panes/aiprompt.h"

namespace bexlune::app {
struct OpenConn;
struct Settings;
struct Tab;
using TimePoint = std::chrono::system_clock::time_point;
}  // namespace bexlune::app

namespace bexlune::ui::mainwin {

// Every part of the assistant's body below the header goes through this:
// in a tab the content sits in a column at most 800 wide centred across
// the width; in the side panel it is drawn at the panel's full width.
void aiColumn(platform::Frame& f, bool wide, platform::Element& into,
              const std::function<void(platform::Element&)>& content);

// A run mode of the prompt's menu: the setting's value, the menu label
// and the phrase after "Run queries: " in the toast.
struct aiRunModeRow {
  std::string_view Value, Label, Toast;
};
inline constexpr std::array<aiRunModeRow, 3> aiRunModes{{
    {"", "Manual", "manually"},
    {"reads", "Auto: reads", "reads automatically"},
    {"all", "Auto: all", "reads and writes automatically"},
}};
// The row of a setting's value; 0 for a value in no row.
int runModeIndex(std::string_view value);
// The row of a role among the six; 0 for one in no row.
int roleIndex(const ai::Persona& p);

// The engine's display name of a profile's engine.
std::string engineName(const conn::Engine& e);
// The environment's word: "dev", "staging", "production", else "local".
std::string envWord(const conn::Env& e);
// The database a question is about: the loaded schema's, else the
// connection's name.
std::string databaseLabel(const app::OpenConn& oc);

// What goes with a question: sample rows or the schema only, shared
// results, automatic runs and where writes are staged.
std::string aiNote(const app::Settings& s, const conn::Profile& p, int pendingShares);
panes::AIContextProps aiContext(const app::Settings& s, const app::OpenConn& oc, const app::Assistant& as);

// A stored chat's time: relative under a week, the month and day within
// the year, the full date before.
std::string chatWhen(app::TimePoint now, app::TimePoint t);

// The error notice's action for an error text.
std::string noticeAction(std::string_view err);

// The first column whose type is a date or time (not an interval),
// preferring one named for creation; empty for none.
std::string aiTimeColumn(const driver::Table* t);
// The text up to its first line feed.
std::string firstLine(std::string_view text);

// One suggestion of the welcome and what choosing it does.
struct aiStarter {
  panes::AIStarter item;
  std::function<void()> do_;
};

// What the starters are built from.
struct starterFacts {
  std::string label;  // databaseLabel
  bool open = false;  // the connection is open
  bool noRules = false;
  std::shared_ptr<app::Tab> tab;                    // the context tab, or none
  std::optional<std::pair<std::string, std::string>> lastError;  // the tab's failed statement and text
  bool statement = false;                           // a statement stands at the caret
  const driver::Table* table = nullptr;             // the table tab's definition in the schema
};
// What the starters do.
struct starterActions {
  std::function<void(std::string)> ask;  // a fixed question
  std::function<void(int)> action;       // a prepared action (RunAIAction)
  std::function<void()> focus;           // the prompt's focus
  std::function<void()> explore;         // explore the database for rules
};
std::vector<aiStarter> aiStarterList(const starterFacts& f, const starterActions& act);
// The facts of a connection; `seen` keeps the statement's look between frames.
starterFacts starterFactsOf(const app::OpenConn& oc, const app::Assistant& as, aiView::statementSeen& seen);
// Whether the open connection's rules are loaded, loaded without failure,
// and empty.
bool noRules(const app::OpenConn& oc, const app::Assistant& as);

}  // namespace bexlune::ui::mainwin
