#pragma once
// The frames of the picker and the settings window until their own views
// take over, the settings window's model over the App, and the main
// window's view.

#include <functional>
#include <string>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/platform/window.h"
#include "ui/mainwin/view.h"
#include "ui/settings/settings.h"
#include "ui/shell/model.h"

namespace bexlune::ui::shell {

platform::Element pickerFrame(platform::Frame& f);
platform::Element settingsFrame(platform::Frame& f);

// What the settings window shows and changes, from the App: its settings,
// their last failure, their change and its AI account.
settings::Model settingsModel(app::App& a);

// The main window's view: the title bar with the menus and the rail, the
// sidebar, the tabs and the questions asked before a quit or a close.
using MainFrame = mainwin::View;

}  // namespace bexlune::ui::shell
