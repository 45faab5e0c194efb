#pragma once

namespace bexlune::ui::panes {

struct AIPromptState {};

}  // namespace bexlune::ui::panes
