// The module's one exported function (see ui/platform/accessbus.h).

#include "ui/platform/atspi/bridge.h"

extern "C" __attribute__((visibility("default"))) bexlune::ui::platform::AccessBridge* bexlune_atspi_module(
    const bexlune::ui::platform::AccessServices* services, std::string* error) {
  return bexlune::ui::platform::atspi::OpenBridge(*services, error).release();
}
