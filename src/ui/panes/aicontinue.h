#pragma once
// What stands under an assistant reply in the thread: the bar that runs
// the reply's reads and hands the results back, a card proposing new
// database rules, and the card of rule notes gathered during a chain of
// automatic runs. Pure views: the caller acts on what they report.

#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

namespace bexlune::ui::panes {

using platform::Element;
using platform::Frame;

// One note of the run rules.
struct AIRuleNote {
  std::string Text;
  bool InRules = false;   // the kept rules hold it already
  bool Off = false;       // the user unticked it
  bool Specific = false;  // it looks specific to the data seen
  friend bool operator==(const AIRuleNote&, const AIRuleNote&) = default;
};

struct AIRulesProposalResult {
  bool Accept = false, Edit = false, Dismiss = false;
};

struct AIRunRulesResult {
  int Toggle = -1;  // the note whose tick box changed
  bool Accept = false, Edit = false, Dismiss = false;
};

// The proposal's state.
inline constexpr int AIRulesNew = 0;
inline constexpr int AIRulesKept = 1;
inline constexpr int AIRulesDismissed = 2;

// "1 " and one for a count of 1, else the count, a space and many.
std::string plural(int count, std::string_view one, std::string_view many);

// The continue bar; true in the frame its button was pressed.
bool AIContinue(Frame& f, Element& into, bool runFirst, bool running, std::string_view note);

// A proposal of new rules replacing the kept ones; `n` numbers it in the
// reply (accessible names).
AIRulesProposalResult AIRulesProposal(Frame& f, Element& into, std::string_view name, std::string_view text,
                                      int keptLines, int state, int n);

// The notes for the rules gathered in a chain of runs.
AIRunRulesResult AIRunRules(Frame& f, Element& into, std::string_view name, const std::vector<AIRuleNote>& notes,
                            bool dismissed);

// A note as a tick box names it: line feeds shown as "↵", at most 60
// characters with the 60th an "…".
std::string noteName(std::string_view text);

}  // namespace bexlune::ui::panes
