#pragma once
// The frames of the picker and the settings window until their own views
// take over, and the main window's view.

#include <functional>
#include <string>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/platform/window.h"
#include "ui/mainwin/view.h"
#include "ui/shell/model.h"

namespace bexlune::ui::shell {

platform::Element pickerFrame(platform::Frame& f);
platform::Element settingsFrame(platform::Frame& f);

// The main window's view: the title bar with the menus and the rail, the
// sidebar, the tabs and the questions asked before a quit or a close.
using MainFrame = mainwin::View;

}  // namespace bexlune::ui::shell
