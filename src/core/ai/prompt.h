#pragma once
// The two texts every model request carries besides the conversation: the
// system text (the fixed system prompt and the chat's role section) and the
// context text (the "<database>", "<database_rules>" and
// "<relevant_tables>" blocks), and the fixed instruction texts.

#include <string>
#include <string_view>

#include "core/ai/context.h"

namespace bexlune::ai {

// The overview and the table descriptions share this many bytes.
inline constexpr std::ptrdiff_t kContextBudget = 40000;

extern const std::string_view kSystemPrompt;
// Closes a role section after the role's prompt.
extern const std::string_view kRoleClosingLine;
// The question sent when the user asks the assistant to explore the
// database and write its rules.
extern const std::string_view kExplorePrompt;
// The question of a first draft of the rules, written without queries.
extern const std::string_view kFirstDraftPrompt;

struct PromptTexts {
  std::string System;
  std::string Context;
};

// The system text and the context text of a request about the question
// (the user's recent messages; empty for a first draft of the rules).
PromptTexts Prompt(const Context& c, std::string_view question);

// The first-draft question, with the kept rules to build on when there are
// any.
std::string RulesDraftPrompt(std::string_view rules);

}  // namespace bexlune::ai
