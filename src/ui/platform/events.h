#pragma once
// Input events as the window host queues them for a window. Tests inject
// the same events to drive a window without a real pointer or keyboard.

#include <cstdint>
#include <string>

namespace bexlune::ui::platform {

// Key codes. Printable keys are their lower-case character ('a', '1', ',');
// the named keys carry the host's values for them.
enum class Key : int32_t {
  None = 0,
  Backspace = 8,
  Tab = 9,
  Enter = 13,
  Escape = 27,
  Space = 32,
  Delete = 127,
  F1 = 0x4000003A, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home = 0x4000004A,
  PageUp = 0x4000004B,
  End = 0x4000004D,
  PageDown = 0x4000004E,
  Right = 0x4000004F,
  Left = 0x40000050,
  Down = 0x40000051,
  Up = 0x40000052,
  Menu = 0x40000065,  // the context-menu key
};

constexpr Key KeyChar(char c) { return static_cast<Key>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

enum class Mods : uint8_t { None = 0, Ctrl = 1, Shift = 2, Alt = 4, Super = 8 };
constexpr Mods operator|(Mods a, Mods b) { return static_cast<Mods>(uint8_t(a) | uint8_t(b)); }
constexpr bool Has(Mods set, Mods m) { return (uint8_t(set) & uint8_t(m)) != 0; }
// The platform's command modifier (Ctrl here).
constexpr Mods Primary = Mods::Ctrl;

enum class EventType : uint8_t {
  PointerMove,
  PointerDown,
  PointerUp,
  Wheel,
  KeyDown,
  KeyUp,
  Text,
  PointerLeave,
  // The input method's composition (pre-edit) text, not yet committed:
  // Text holds it (empty when composition ends), X the caret within it in
  // characters. A Text event commits it.
  Compose,
};

struct Event {
  EventType Type = EventType::PointerMove;
  float X = 0, Y = 0;    // pointer position (all pointer events), or wheel delta
  int Button = 0;        // 0 left, 1 right, 2 middle
  platform::Key Key = platform::Key::None;
  // The modifier keys held (key events, and pointer events from the host).
  platform::Mods Mods = platform::Mods::None;
  std::string Text;      // typed text (UTF-8)
  uint32_t Seq = 0;      // the frame's own: the event's place in its frame

  static Event Move(float x, float y) { return Event{EventType::PointerMove, x, y}; }
  static Event Down(float x, float y, int button = 0, platform::Mods mods = platform::Mods::None) {
    return Event{EventType::PointerDown, x, y, button, platform::Key::None, mods};
  }
  static Event Up(float x, float y, int button = 0) { return Event{EventType::PointerUp, x, y, button}; }
  static Event WheelBy(float dx, float dy) { return Event{EventType::Wheel, dx, dy}; }
  static Event KeyPress(platform::Key k, platform::Mods m = platform::Mods::None) {
    Event e;
    e.Type = EventType::KeyDown;
    e.Key = k;
    e.Mods = m;
    return e;
  }
  static Event Composing(std::string text, int caret = -1) {
    Event e;
    e.Type = EventType::Compose;
    e.Text = std::move(text);
    e.X = float(caret);
    return e;
  }
  static Event Typed(std::string text) {
    Event e;
    e.Type = EventType::Text;
    e.Text = std::move(text);
    return e;
  }
};

}  // namespace bexlune::ui::platform
