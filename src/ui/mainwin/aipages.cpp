// Charts of assistant replies, page previews and the page window.

#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

struct aiPreview {};

void View::aiChart(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, aiView&,
                   const std::shared_ptr<app::ChatMessage>&, const ai::Block&) {}

void View::aiArtifact(Frame&, const theme::Tokens&, Element&, const std::shared_ptr<app::OpenConn>&, aiView&,
                      const std::shared_ptr<app::ChatMessage>&, const ai::Block&) {}

}  // namespace bexlune::ui::mainwin
