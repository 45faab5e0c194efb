#pragma once
// Kit views that frame the results of a query tab: the split button that
// starts a run, the pill that tells whether a result can be edited, and
// the list of shortcut hints shown before anything ran.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/controls.h"
#include "ui/kit/icons.h"
#include "ui/kit/longtext.h"
#include "ui/platform/controls.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::kit {

// The interface font at a size with tabular figures, for texts that tick
// or count.
platform::FontStyle Figures(float size);

struct SplitButtonProps {
  ButtonStyle Style = ButtonDefault;
  bool Small = false;
  IconName Icon;
  std::vector<std::string> Keys;
  bool Disabled = false;
  std::string MenuLabel;  // the accessible label of the menu part
  std::string MainLabel;  // the accessible label of the main part, when not the label
};

struct SplitButtonResult {
  Element Root;        // what the caller adds to its row
  Element Main;        // the main part (ask it Clicked(); add a tooltip)
  std::string Chosen;  // the key of the menu item chosen in this frame
};

// A button with a main part and a menu part that opens `items` below it.
// Disabled, neither part reacts and the menu stays shut.
SplitButtonResult SplitButton(Frame& f, std::string_view label, std::span<const platform::MenuItem> items,
                              const SplitButtonProps& props);

// A small rounded label with an optional icon; strong draws it in Hide.
Element Pill(Frame& f, IconName icon, std::string_view text, bool strong);

// One shortcut hint: its key caps and what it does.
struct ShortcutHint {
  std::vector<std::string> Keys;
  std::string Text;
};
// The hints one per row, the key caps right-aligned in a box of one width.
Element ShortcutList(Frame& f, const std::vector<ShortcutHint>& hints);

// How a statement of a run stands, as its result tab shows it.
enum class StatementState : uint8_t { Done = 0, Running = 1, Failed = 2, Cancelled = 3, Waiting = 4 };

// One tab of the result strip.
struct ResultTab {
  int N = 0;
  std::string Head;  // the command word, "EXPLAIN", or the first words
  std::string Meta;  // "3,201 rows", "failed", "12 affected", ...
  StatementState State = StatementState::Done;
  bool Pending = false;  // wrote inside a transaction still open
  bool Paused = false;   // running, paused for the user: its spinner stands still
};
// "Result 2: UPDATE, 12 affected, in the open transaction".
std::string resultTabLabel(const ResultTab& t);
struct ResultTabsResult {
  bool Changed = false;  // the shown tab changed
  bool Rerun = false;
};
// The strip of a run's results: a tab per statement (the shown one
// underlined), the run's summary and the rerun button.
ResultTabsResult ResultTabs(Frame& f, Element& into, const std::vector<ResultTab>& tabs, int* shown, std::string_view summary,
                            bool rerun, bool rerunDisabled);

// The card of a statement that returned no rows: the command, "· " and
// the detail, a note, and "Show in editor" when offered (its click is the
// result).
bool ResultSummary(Frame& f, Element& into, std::string_view title, std::string_view detail, std::string_view note,
                   bool showInEditor);

// "1 server message", "3 server messages".
std::string messagesText(int64_t n);
// The bar under a result: up to three texts (rows, time or state, cells
// chosen) and, when the statement had server messages, a link to them;
// true when the link was pressed.
bool ResultFooter(Frame& f, Element& into, const std::vector<std::string>& texts, int64_t messages, int n);

// The bar over the results while an editor transaction is open (or failed).
struct CommitBarProps {
  std::string Name;           // the connection
  std::string Env;            // "local", "dev", "staging", "production"
  int Writes = 0;
  std::string Clock;          // how long it has been open: "03:15"
  bool Failed = false;
  bool Busy = false;          // a statement, a commit or a rollback runs
  bool Ending = false;        // the commit or rollback runs: it can be cancelled
  // While it runs without an answer for long: said beside the clock in
  // place of the sentence ("No answer from pg for 6 s.").
  std::string NoAnswer;
  // The end got no answer: what happened, and a way to reconnect instead
  // of Commit and Roll back.
  bool Unknown = false;
};
struct CommitBarResult {
  bool Commit = false, RollBack = false, Cancel = false, Reconnect = false;
};
CommitBarResult CommitBar(Frame& f, Element& into, const CommitBarProps& p);

// One thing the plan analysis found: the 1-based line of the plan text it
// is about (0 or less: no line) and what it says.
struct PlanFinding {
  int Line = 0;
  std::string Text;
  friend bool operator==(const PlanFinding&, const PlanFinding&) = default;
};
// "1 thing to look at", "3 things to look at".
std::string findingsTitle(size_t n);
// The gutter markers: the findings with a line grouped by it, in the order
// their lines first occur, the texts of a line joined by a space.
std::vector<PlanFinding> planMarkers(const std::vector<PlanFinding>& findings);
// Where a finding's click scrolls the plan: its line on the third row.
float planScrollTo(int line);
// A plan's text in the code font with the findings above it and a marker
// in the gutter at each line they name; a finding's click scrolls the
// plan to its line. The plan scrolls both ways under the key "plan-text".
Element PlanView(Frame& f, std::string_view plan, const std::vector<PlanFinding>& findings);

// A failed statement: where and why, what the server adds, and its actions.
struct ResultErrorProps {
  int N = 0;
  std::string Position;  // "at line 2, column 15", or empty
  // The server's message, alive while the frame lasts; one longer than
  // LongTextBytes is shown through a LongText view kept in View (without
  // one, by its head).
  std::string_view Message;
  LongTextState* View = nullptr;
  std::string_view Detail, Hint;  // alive while the frame lasts; shown by their head
  std::string Action;  // a button ("Roll back"), or empty
  std::string GoTo;    // a button ("Go to line 2"), or empty
  bool Copy = false;   // "Copy error"
  bool Ask = false;    // "Ask the assistant"
  std::string Note;    // under the message ("Statement 3 was not run.")
};
struct ResultErrorResult {
  bool Action = false, GoTo = false, Copy = false, Ask = false;
};
ResultErrorResult ResultError(Frame& f, Element& into, const ResultErrorProps& p);

}  // namespace bexlune::ui::kit
