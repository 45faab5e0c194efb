// The SQL and script blocks of assistant replies with their results.

#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {

using platform::Element;
using platform::Frame;

void View::aiSQL(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, const std::shared_ptr<app::ChatMessage>&,
                 bool, const ai::Block&) {}

void View::aiScript(Frame&, Element&, const std::shared_ptr<app::OpenConn>&, const std::shared_ptr<app::ChatMessage>&,
                    bool, const ai::Block&) {}

}  // namespace bexlune::ui::mainwin
