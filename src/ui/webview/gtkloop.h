#pragma once
// GTK beside the SDL windows: GTK starts once, on the UI thread, and the
// GLib main context it runs on is pumped by the window host's loop. The
// loop waits on GLib's descriptors too (a watcher thread polls them and
// wakes the loop), so web pages load and scheme requests are answered while
// the program is idle, and nothing of it makes an SDL window draw.

#include "base/error.h"
#include "ui/platform/window.h"

namespace bexlune::ui::webview {

// Starts GTK and hooks GLib's default main context into host's loop; once
// per process (later calls answer the first call's outcome). UI thread.
Status StartGtk(platform::Host& host);
// Whether GTK runs in this process.
bool GtkStarted();

// Runs GLib's main context until done() holds (for a wait that must finish
// before the caller goes on, such as compiling the content rules). UI thread.
void RunGLibUntil(const std::function<bool()>& done);

}  // namespace bexlune::ui::webview
