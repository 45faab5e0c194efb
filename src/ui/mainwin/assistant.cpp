// The assistant's panel and tab: the frame around the body, the body in
// each of its states, the header and the dialogs.

#include "ui/mainwin/view.h"

#include "ui/kit/chrome.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

void View::assistant(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                     connView& cv) {
  auto panel = f.Column().Key("assistant").Width(340).Shrink(0).Background(tk.Sunken).MinHeight(0)
                   .SetRole(platform::Role::Group).Label("Assistant");
  kit::EdgeLine(panel, kit::Edge::Left, 1, tk.Line);
  assistantBody(f, tk, panel, oc, cv.ai, false);
  into.Add(panel);
  assistantDialogs(f, oc, cv);
}

void View::assistantTab(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                        connView& cv) {
  aiTabBuilt = true;
  auto col = f.Column().Key("assistant").Grow(1).MinHeight(0).Background(tk.Milk)
                 .SetRole(platform::Role::Group).Label("Assistant");
  assistantBody(f, tk, col, oc, cv.ai, true);
  into.Add(col);
  assistantDialogs(f, oc, cv);
}

void View::assistantBody(Frame& f, const theme::Tokens& tk, Element& into, const std::shared_ptr<app::OpenConn>& oc,
                         aiView& av, bool wide) {
  if (!a) return;
  auto& as = a->Assistant(oc);
  aiHeader(f, into, oc, as, av, wide);
  if (!as.Messages().empty() || as.Sending()) {
    aiThread(f, tk, into, oc, as, av, as.Messages(), wide);
  } else {
    aiStarters(f, into, oc, av, wide);
  }
  if (auto ask = as.GetShareAsk()) aiShareAsk(f, tk, into, oc, *ask);
}

void View::assistantDialogs(Frame& f, const std::shared_ptr<app::OpenConn>& oc, connView& cv) {
  if (!a) return;
  auto& as = a->Assistant(oc);
  aiRulesDialog(f, oc, as, cv.ai);
  aiPrune(cv.ai, as.Messages());
}

void View::openAssistantSettings() {
  if (OpenAssistantSettings) {
    OpenAssistantSettings();
  } else if (OpenSettings) {
    OpenSettings();
  }
}

void View::aiHeader(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, app::Assistant&, aiView&, bool) {}

void View::aiStarters(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, aiView&, bool) {}

void View::exploreForRules(const std::shared_ptr<app::OpenConn>&) {}

}  // namespace bexlune::ui::mainwin
