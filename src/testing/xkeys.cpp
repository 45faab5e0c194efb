/*
 * Sends a key chord to the virtual display through XTest: all symbols are mapped to keycodes
 * first, then pressed in order and released in reverse.
 */
#include "testing/xkeys.h"

#include <string>
#include <vector>

#include "testing/display.h"

// After the project's headers: Xlib's macros (None, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace bexlune::testing {

bool PressKeys(std::initializer_list<uint32_t> keysyms) {
  Display* d = XOpenDisplay(VirtualDisplay::Get().name().c_str());
  if (!d) return false;
  bool ok = true;
  std::vector<KeyCode> codes;
  for (uint32_t k : keysyms) {
    KeyCode c = XKeysymToKeycode(d, k);
    // XKeysymToKeycode gives 0 for an unmapped symbol; one such symbol means nothing is pressed at
    // all.
    ok = ok && c != 0;
    codes.push_back(c);
  }
  if (ok) {
    for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

}  // namespace bexlune::testing
