// The X key event behind SDL's, as the accessibility bus's key listeners
// read keys (kept apart: Xlib's macros clash with the platform's names).

#include "ui/platform/access_hub.h"

// After the platform's headers: Xlib's macros clash with its names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bexlune::ui::platform {

namespace {

// UTF-8 of a key symbol that stands for one character, or empty.
std::string charOf(KeySym sym) {
  uint32_t c = 0;
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) {
    c = uint32_t(sym);
  } else if ((sym & 0xff000000) == 0x01000000) {
    c = uint32_t(sym & 0x00ffffff);
  }
  std::string out;
  if (c == 0 || c > 0x10ffff) return out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
  return out;
}

}  // namespace

std::optional<AccessKey> AccessKeyOf(const void* sdlEvent) {
  const SDL_Event& ev = *static_cast<const SDL_Event*>(sdlEvent);
  if (ev.type != SDL_SYSWMEVENT || !ev.syswm.msg || ev.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  XEvent x = ev.syswm.msg->msg.x11.event;
  if (x.type != KeyPress && x.type != KeyRelease) return std::nullopt;
  AccessKey k;
  k.Pressed = x.type == KeyPress;
  KeySym sym = NoSymbol;
  char buf[32];
  XLookupString(&x.xkey, buf, sizeof buf, &sym, nullptr);
  k.Keysym = uint32_t(sym);
  k.Keycode = x.xkey.keycode;
  k.Modifiers = x.xkey.state;
  k.Time = uint32_t(x.xkey.time);
  // What it types, as a toolkit gives it; a key that types nothing goes by
  // its symbol's name ("Return", "KP_Enter", "Insert").
  std::string typed = charOf(sym);
  if (!typed.empty() && typed != " ") {
    k.Text = typed;
    k.IsText = true;
  } else if (const char* name = XKeysymToString(sym)) {
    k.Text = name;
    k.IsText = typed == " ";
  }
  return k;
}

}  // namespace bexlune::ui::platform
