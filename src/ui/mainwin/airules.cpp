// The database rules dialog, the production share question and the pruning
// of the view records of messages that left the chat.

#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

void View::aiRulesDialog(Frame&, const std::shared_ptr<app::OpenConn>&, app::Assistant&, aiView&) {}

void View::aiShareAsk(Frame&, const theme::Tokens&, Element&, const std::shared_ptr<app::OpenConn>&,
                      const app::ShareAsk&) {}

void View::aiPrune(aiView& av, const std::vector<std::shared_ptr<app::ChatMessage>>& msgs) {
  (void)av;
  (void)msgs;
}

}  // namespace bexlune::ui::mainwin
