// The assistant's conversation: user messages, replies as Markdown prose
// with their live blocks, rules proposals, the run-rules card and the
// continue bar.

#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

struct mdView {};

void View::aiThread(Frame&, const theme::Tokens&, Element&, const std::shared_ptr<app::OpenConn>&, app::Assistant&,
                    aiView&, const std::vector<std::shared_ptr<app::ChatMessage>>&, bool) {}

void View::aiReply(Frame&, const theme::Tokens&, Element&, const std::shared_ptr<app::OpenConn>&, app::Assistant&,
                   aiView&, const std::shared_ptr<app::ChatMessage>&, bool) {}

void View::aiRulesProposal(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, app::Assistant&, aiView&,
                           const std::shared_ptr<app::ChatMessage>&, int, int, const ai::Block&) {}

void View::aiRunRules(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, app::Assistant&, aiView&,
                      const std::shared_ptr<app::ChatMessage>&) {}

void View::aiContinue(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, app::Assistant&,
                      const std::shared_ptr<app::ChatMessage>&) {}

app::App::ErrFunc View::rulesSaved(const std::shared_ptr<app::OpenConn>&, std::string) { return nullptr; }

}  // namespace bexlune::ui::mainwin
