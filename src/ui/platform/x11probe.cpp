// Kept apart from the window code: Xlib's macros (Status, None, ...) would
// shadow names of ours there, so this file includes none of our headers.
#include <X11/Xlib.h>

#include <initializer_list>

namespace bexlune::ui::platform {

bool X11DirectRendering(const char* display);  // window.h

bool X11DirectRendering(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return false;
  bool direct = false;
  for (const char* ext : {"DRI3", "DRI2", "NV-GLX"}) {
    int op = 0, ev = 0, err = 0;
    if (XQueryExtension(d, ext, &op, &ev, &err)) direct = true;
  }
  XCloseDisplay(d);
  return direct;
}

}  // namespace bexlune::ui::platform
