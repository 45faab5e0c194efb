#pragma once
// The accessibility bus served over GDBus: the application object, one
// object per window and one per entry of its record, with AT-SPI's
// Accessible, Application, Component, Action, Text and EditableText
// interfaces, and the events of each new frame. Method calls are answered
// on a task of the bridge's own from the snapshot of each window's last
// frame; requests go to the UI thread through the services.

#include <memory>
#include <string>

#include "ui/platform/accessbus.h"

namespace bexlune::ui::platform::atspi {

// Connects to the session's accessibility bus and registers the
// application; null with the reason in *error.
std::unique_ptr<AccessBridge> OpenBridge(const AccessServices& services, std::string* error);

}  // namespace bexlune::ui::platform::atspi
