// Bexlune: the program. Fonts first; then the data folder and the local
// store, opened while the window host connects to the display; a store that
// cannot be opened is told in a message box and ends the run. Then the
// shell (which builds the application model over the store) and the loop,
// until the quit has closed the model.

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/hub/secrets.h"
#include "base/datadir.h"
#include "base/log.h"
#include "base/task.h"
#include "core/drivers/drivers.h"
#include "ui/platform/window.h"
#include "ui/shell/options.h"
#include "ui/shell/shell.h"
#include "ui/shell/signals.h"

using namespace bexlune;

int main(int argc, char** argv) {
  // Before any thread starts: the drivers (this also clears libpq's
  // environment), and the quit signals' handler and mask. Threads started
  // after this inherit the mask; a library's thread that clears it still
  // runs only the handler, which hands the signal to the shell's watcher.
  drivers::RegisterAll();
  if (Status st = ui::shell::catchQuitSignals(); !st) {
    log::Error("catching the quit signals", {log::Err(st.error())});
    return 1;
  }

  ui::shell::ShellOptions opts;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "--version") {
      fmt::print("Bexlune {}\n", BEXLUNE_VERSION);
      return 0;
    }
    if (a == "--system-title-bar") {
      opts.SystemTitleBar = true;
    } else {
      fmt::print(stderr, "bexlune: unknown option {}\nusage: bexlune [--version] [--system-title-bar]\n", a);
      return 2;
    }
  }

  if (Status st = ui::shell::RegisterFonts(); !st) {
    log::Error("registering the fonts", {log::Err(st.error())});
    return 1;
  }
  const char* env = std::getenv("BEXLUNE_ENV");
  std::string name = ui::shell::devName(ui::shell::packagedExecutable(), BEXLUNE_RELEASE, env ? env : "");

  // The store opens (on a first start: made, its migrations run and
  // written) on a task of its own while this thread connects to the
  // display; the window host is the UI thread's.
  std::optional<Result<store::Store>> opened;
  auto host = [&] {
    TaskGroup opening;
    opening.Go([&](const Context&) { opened = app::OpenStore(Context::Background(), DataDir(name)); });
    return ui::platform::Host::Create();
  }();
  Result<store::Store>& st = *opened;
  if (!st) {
    log::Error("opening the database", {log::Err(st.error())});
    if (host) host->reset();  // the message box comes without the windows
    ui::platform::ShowErrorDialog("Bexlune can't open its database", st.error().Message());
    return 1;
  }
  if (!host) {
    log::Error("starting the windows", {log::Err(host.error())});
    return 1;
  }

  auto store = std::make_shared<store::Store>(std::move(*st));
  ui::shell::Shell shell(
      **host,
      [store](app::Poster& poster) {
        auto secrets = std::make_shared<app::Secrets>(app::SystemSecrets());
        return ui::shell::AppModel(std::make_unique<app::App>(std::move(*store), std::move(secrets), poster));
      },
      opts);
  if (Status s = shell.Start(); !s) {
    log::Error("starting", {log::Err(s.error())});
    return 1;
  }
  shell.Run();
  return 0;
}
