#pragma once

namespace bexlune::ui::panes {

struct AIRulesState {};
struct AISourceState {};

}  // namespace bexlune::ui::panes
