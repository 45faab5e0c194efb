#pragma once
// Keys pressed on the virtual display as a keyboard presses them (XTest):
// they reach the program through the window system, as a user's do.

#include <X11/keysym.h>

#include <cstdint>
#include <initializer_list>

namespace bexlune::testing {

// Presses each key symbol in order and releases them in the reverse order
// ({XK_Control_L, XK_q} is Ctrl+Q); false when the display has no key for
// one of them.
bool PressKeys(std::initializer_list<uint32_t> keysyms);

}  // namespace bexlune::testing
