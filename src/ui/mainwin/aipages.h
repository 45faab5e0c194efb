#pragma once
// The main window's side of the assistant's charts and pages: the keys of
// their per-block view records, the chart's props from the chart data, the
// page card's mode from building the page, and the data of a chart as text.

#include <chrono>
#include <memory>
#include <string>

#include "app/assistant/assistant.h"
#include "app/assistant/chartdata.h"
#include "app/assistant/airesult.h"
#include "base/error.h"
#include "core/ai/blocks.h"
#include "ui/panes/aichart.h"
#include "ui/panes/aipage.h"
#include "ui/webhost/webhost.h"

namespace bexlune::ui::mainwin {

// A page's live preview in its card: the page off screen and its latest
// picture. Dropping the record closes the web view.
struct aiPreview {
  std::unique_ptr<webhost::Preview> view;
  // The frame that last sized it: a page drawn twice in one frame (the
  // panel and the assistant tab) keeps the first place's size.
  std::chrono::steady_clock::time_point sized{};
};

// The chart block's request; empty where it does not parse.
ai::ChartSpec chartSpecOf(const ai::Block& b);
// "<message>/<code>": the record of a chart block.
std::string aiChartKey(const app::ChatMessage* m, const ai::Block& b);
// "<message>/<query>/<title>": the record of a page's preview.
std::string aiPageKey(const app::ChatMessage* m, const ai::Block& b);
// The chart's props: drawn from data when there is some, else the run
// prompt for the query the block names (running while from runs).
panes::AIChartProps chartProps(const ai::Block& b, const app::ChartData* data, const app::AIResult* from, bool open);
// "Data of " and the chart's title, or "the chart" without one.
std::string dataTitle(const std::string& title);

// What a page card shows, from building the page (enabled: the setting
// that turns pages on).
struct artifactState {
  panes::AIArtifactMode Mode = panes::AIArtifactMode::Preview;
  std::string Err;
};
artifactState artifactStateOf(const Result<std::string>& page, bool enabled);

}  // namespace bexlune::ui::mainwin
