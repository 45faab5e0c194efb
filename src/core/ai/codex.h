#pragma once
// The ChatGPT plan's model names: a model may carry a reasoning effort after
// a colon ("gpt-6.1-sol:high"), and the settings window shows a note under
// the model field when the typed name looks wrong.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bexlune::ai {

// The plan's known models (the first is the default) and efforts.
inline const std::vector<std::string> KnownChatGPTModels = {"gpt-6.1-terra", "gpt-6.1-sol", "gpt-6-sol",
                                                             "gpt-5.6-luna"};
inline const std::vector<std::string> KnownEfforts = {"minimal", "low", "medium", "high", "xhigh"};

// The model name and the reasoning effort (empty when there is none).
std::pair<std::string, std::string> SplitModel(std::string_view model);

// A one-line note for the settings window, or empty when the model looks right.
std::string ModelNote(std::string_view model);

// Levenshtein distance over code points.
int editDistance(std::string_view a, std::string_view b);

}  // namespace bexlune::ai
