#pragma once
// Input as the window system delivers it, queued on SDL's event queue for
// the window with SDL id `window` (the host turns it into events): keys
// with the text they type, typed text alone, and clicks. `at` is the
// event's time stamp in milliseconds.

#include <SDL.h>

#include <cstring>
#include <string_view>

namespace bexlune::testing {

inline bool PushSdlText(uint32_t window, std::string_view text, uint32_t at = 0) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  ev.text.windowID = window;
  ev.text.timestamp = at;
  if (text.size() >= sizeof ev.text.text) return false;
  std::memcpy(ev.text.text, text.data(), text.size());
  return SDL_PushEvent(&ev) == 1;
}

// A press, the text it types (none when empty) and the release.
inline bool PushSdlKey(uint32_t window, SDL_Keycode key, uint16_t mod = 0, std::string_view text = {},
                       uint32_t at = 0) {
  SDL_Event ev{};
  ev.type = SDL_KEYDOWN;
  ev.key.windowID = window;
  ev.key.timestamp = at;
  ev.key.keysym.sym = key;
  ev.key.keysym.mod = mod;
  if (SDL_PushEvent(&ev) != 1) return false;
  if (!text.empty() && !PushSdlText(window, text, at)) return false;
  ev.type = SDL_KEYUP;
  return SDL_PushEvent(&ev) == 1;
}

// A move to (x, y) in the window's pixels, a press and a release there.
inline bool PushSdlClick(uint32_t window, int x, int y) {
  for (uint32_t type : {uint32_t(SDL_MOUSEMOTION), uint32_t(SDL_MOUSEBUTTONDOWN), uint32_t(SDL_MOUSEBUTTONUP)}) {
    SDL_Event ev{};
    ev.type = type;
    if (type == SDL_MOUSEMOTION) {
      ev.motion.windowID = window;
      ev.motion.x = x;
      ev.motion.y = y;
    } else {
      ev.button.windowID = window;
      ev.button.button = SDL_BUTTON_LEFT;
      ev.button.x = x;
      ev.button.y = y;
    }
    if (SDL_PushEvent(&ev) != 1) return false;
  }
  return true;
}

}  // namespace bexlune::testing
