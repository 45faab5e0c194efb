#pragma once
// The assistant thread's pieces that need no window: the Markdown set-up
// of one reply, a block's kind, the lookup that matches the n-th fence of
// a kind with the reply's n-th parsed block of that kind, and the code
// views that send each fence to its card.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/assistant.h"
#include "core/ai/blocks.h"
#include "ui/kit/markdown.h"
#include "ui/theme/tokens.h"

namespace bexlune::ui::mainwin {

// The Markdown set-up of one reply.
struct mdView {
  kit::MarkdownOptions opts;  // the side panel's
  kit::MarkdownOptions wide;  // the assistant tab's
  const theme::Tokens* tk = nullptr;  // the tokens both were made from
  std::map<std::string, int, std::less<>> seen;  // fences of each kind drawn in this frame
};

// A new set-up for a reply drawn in these tokens.
std::shared_ptr<mdView> newMDView(const theme::Tokens& tk);

// "script" for a script, "artifact" for a page, else the language.
std::string blockKind(const ai::Block& b);

// Whether a word stands whole in an info string.
bool infoHas(std::string_view info, std::string_view word);

// The next block of a kind: counts the fence in `seen` and answers the
// block whose place among the blocks of its kind is the count before; null
// when there are fewer.
const ai::Block* nextBlock(std::map<std::string, int, std::less<>>& seen, const std::vector<ai::Block>& blocks,
                           std::string_view kind);

// The number of lines of the kept rules: 0 when they are blank.
int keptLines(std::string_view rules);

// What a reply's fences become: each card is drawn into the fence's holder.
struct replyCards {
  std::function<void(platform::Frame&, platform::Element&, const ai::Block&, bool open)> SQL, Script;
  std::function<void(platform::Frame&, platform::Element&, const ai::Block&)> Chart, Artifact;
  // A rules block that replaces the rules, with its place among the
  // reply's rules blocks (from 0) and its number (from 1).
  std::function<void(platform::Frame&, platform::Element&, int index, int number, const ai::Block&)> Rules;
  bool Charts = true;     // the aiCharts setting
  bool CarriedOn = false;  // an automatic continuation followed the reply
};

// Installs the code views of a reply on `o`: "sql", "js" (with the word
// "run"), "chart", "rules" and "html" (with the word "artifact"); a fence
// that finds no block, or a chart, rules or page fence still open, is left
// to the default code card. `blocks` and `seen` must outlive the drawing.
void installCards(kit::MarkdownOptions& o, const std::vector<ai::Block>& blocks,
                  std::map<std::string, int, std::less<>>& seen, const replyCards& cards);

// The thread's rows: one per message, and one for the thinking indicator
// while a reply is being asked for and has not started streaming.
size_t threadRows(const std::vector<std::shared_ptr<app::ChatMessage>>& msgs, bool sending);

}  // namespace bexlune::ui::mainwin
