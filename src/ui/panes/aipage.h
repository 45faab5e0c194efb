#pragma once
// The card of an assistant page in a reply: the page's title, then its
// live preview, a prompt to run the query it draws, or its source with a
// note saying why it is not drawn, and a footer that offers the source
// and the page in a window of its own. The caller builds the page, runs
// the query and opens windows; the card reports what was pressed.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/platform/frame.h"

namespace bexlune::ui::panes {

enum class AIArtifactMode : uint8_t {
  Preview = 0,  // the page is ready
  NotRun = 1,   // the query it draws has not run
  Off = 2,      // pages are turned off in the settings
  Failed = 3,   // building the page failed
};

struct AIArtifactCardProps {
  std::string Title;
  std::string Sub;
  AIArtifactMode Mode = AIArtifactMode::Preview;
  std::string Err;     // mode Failed
  std::string Source;  // the page's source text
  int Query = 0;       // the query the page draws
  bool CanRun = false;
  bool Running = false;
  // Fills the preview box (mode Preview); may be empty.
  std::function<void(platform::Element& box)> Preview;
};

struct AIArtifactCardResult {
  bool Run = false;
  bool Open = false;      // "Open in tab"
  bool Source = false;    // "View source"
  bool Settings = false;  // the settings link of mode Off
};

// The interface face at a size and weight (the cards' texts).
platform::FontStyle aiFont(float size, float weight = 400);

// Adds the card to `into`.
AIArtifactCardResult AIArtifactCard(platform::Frame& f, platform::Element& into, const AIArtifactCardProps& p);

// The buttons of the card's footer for a mode: "View source" unless off,
// "Open in tab" only with a preview.
struct AIArtifactButtons {
  bool Source = false, Open = false;
};
AIArtifactButtons artifactButtons(AIArtifactMode m);

}  // namespace bexlune::ui::panes
