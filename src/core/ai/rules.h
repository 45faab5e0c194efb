#pragma once
// The text operations on a database's rules: recognising a rules block and
// whether it replaces, merging a proposal, splitting the rules into lines,
// comparing and adding lines, and flagging a proposed line that states data
// rather than a lasting rule.

#include <string>
#include <string_view>
#include <vector>

#include "core/ai/blocks.h"

namespace bexlune::ai {

struct RulesKind {
  bool Rules = false;    // a closed "rules" block
  bool Replace = false;  // its info string has the word "replace"
};

RulesKind RulesBlock(const Block& b);

// The kept rules with a proposal merged in, or the proposal itself when it
// replaces them.
std::string MergeRules(std::string_view kept, std::string_view proposed, bool replace);

// The rules' lines without their list marks, blank lines left out.
std::vector<std::string> RuleLines(std::string_view text);

// What two lines that say the same share: single spaces, lower case, no
// final ".".
std::string RuleKey(std::string_view line);

// Whether the rules already hold the line (always for a line with no key).
bool HasRule(std::string_view rules, std::string_view line);

// The rules with each new line added once as a bullet after a blank line.
std::string AddRules(std::string_view rules, const std::vector<std::string>& lines);

// Whether the line states data (a percentage, a large number, a date, an
// id, a ranking, a hedge) rather than a rule.
bool RuleLooksSpecific(std::string_view line);

}  // namespace bexlune::ai
