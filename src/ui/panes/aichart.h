#pragma once

namespace bexlune::ui::panes {

struct AIChartState {};

}  // namespace bexlune::ui::panes
