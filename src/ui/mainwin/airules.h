#pragma once
// The texts of the production share question, and the pruning of the
// assistant's per-message view records.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/mainwin/assistant.h"

namespace bexlune::ui::mainwin {

// "Send 3 rows from shop to the assistant?" ("1 row" for one).
std::string shareQuestion(int64_t rows, std::string_view name);
// "Columns a, b. This is production data, and it will leave this computer."
std::string shareColumns(const std::vector<std::string>& columns);
// The send button: "Send 3 rows", "Send 1 row".
std::string shareSend(int64_t rows);

// The identity text of a message followed by "/": the prefix of the keys
// of its charts and page previews.
std::string aiKeyPrefix(const app::ChatMessage* m);

// Drops the records of messages that are no longer in msgs: Markdown
// set-ups, run-rules ticks, chart states and page previews (a preview
// closes when its last holder lets it go). Nothing is looked at while no
// record can be stale.
void pruneAIView(aiView& av, const std::vector<std::shared_ptr<app::ChatMessage>>& msgs);

}  // namespace bexlune::ui::mainwin
