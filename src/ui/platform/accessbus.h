#pragma once
// Assistive technology on the desktop's accessibility bus (AT-SPI). The
// windows' accessibility records are served by a module of their own
// (libbexlune-atspi.so, beside the program), opened only once the session
// says that its accessibility is on (org.a11y.Status: IsEnabled or
// ScreenReaderEnabled, read from a task of its own): without assistive
// technology the program loads nothing of it and connects to no
// accessibility bus. NO_AT_BRIDGE=1 keeps it off, as it does for GTK.
//
// After each frame the window host hands the module the window's record;
// what assistive technology asks (a button's action, an edit of a text
// field) comes back to the UI thread as an AccessRequest and is carried out
// as the user's own input.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"

struct DBusMessage;

namespace bexlune::ui::platform {

// One window as the bus sees it after a frame.
struct AccessWindow {
  uint64_t Key = 0;  // the window's number, never reused in a run
  std::string Id;
  std::string Title;
  // The window's place on the screen and its size, in window-system units,
  // and the window-system units per logical pixel of the record's bounds.
  int X = 0, Y = 0, Width = 0, Height = 0;
  float Scale = 1;
  bool Active = false;  // holds the keyboard focus
  // The last request carried out before this frame (see AccessRequest::Seq).
  uint64_t Applied = 0;
  std::vector<AccessNode> Nodes;
  std::vector<std::string> Announced;  // announced in this frame
};

// What assistive technology asks of an element of a window.
struct AccessRequest {
  enum class Kind : uint8_t {
    Click,   // the default action: what a click does
    Focus,   // give it the keyboard focus
    Edit,    // replace bytes [From, To) of a text field's text with Text
    Select,  // select bytes [From, To) of a text field's text (caret at To)
  };
  Kind Type = Kind::Click;
  uint64_t Window = 0;
  uint64_t Node = 0;
  size_t From = 0, To = 0;
  std::string Text;
  // Rising with each request: the frames after it carry it as Applied.
  uint64_t Seq = 0;
};

// A key as the window system delivered it, offered to assistive technology
// before the window handles it (as toolkits do): the X key symbol and key
// code, the modifier state before the key, the event's time, and what the
// key types (or the key symbol's name for a key that types nothing).
struct AccessKey {
  bool Pressed = true;
  uint32_t Keysym = 0;
  uint32_t Keycode = 0;
  uint32_t Modifiers = 0;
  uint32_t Time = 0;
  std::string Text;
  bool IsText = false;
};

// The module's side.
class AccessBridge {
 public:
  virtual ~AccessBridge() = default;
  // Offers a key to the registry's listeners (a screen reader's commands)
  // and waits for their answer, on the UI thread; true when one of them
  // consumed it: the window must not see it.
  virtual bool OfferKey(const AccessKey& key) = 0;
  // After each frame of a window (on the UI thread); cheap when nothing
  // changed since the last one.
  virtual void Publish(AccessWindow w) = 0;
  // The window closed.
  virtual void Closed(uint64_t key) = 0;
};

// What the program gives the module.
struct AccessServices {
  std::string AppName;
  // Hands a request to the UI thread; safe from any thread.
  std::function<void(AccessRequest)> Request;
};

// The module's entry: a bridge connected to the accessibility bus, or null
// with the reason in *error.
using AccessModuleEntry = AccessBridge* (*)(const AccessServices* services, std::string* error);
inline constexpr const char* AccessModuleEntryName = "bexlune_atspi_module";
inline constexpr const char* AccessModuleFile = "libbexlune-atspi.so";

// The org.a11y.Status properties in a reply to Properties.GetAll or in a
// PropertiesChanged signal (dictionary of variants); nullopt for each one
// the message does not carry.
struct AccessStatus {
  std::optional<bool> IsEnabled;
  std::optional<bool> ScreenReaderEnabled;
  bool On() const { return IsEnabled.value_or(false) || ScreenReaderEnabled.value_or(false); }
};
AccessStatus AccessStatusFrom(DBusMessage* message);

// What the status watch reads from the session bus, apart from the bus so
// that the order of what arrives can be set by hand: the launcher's status
// asked for now, each message already read (a reply's read can bring a
// change of status with it), and the wait for more.
class AccessWatchSource {
 public:
  enum class Got : uint8_t { Nothing, Status, LauncherChanged, Other };
  struct Message {
    Got Kind = Got::Nothing;
    AccessStatus Status;
  };
  virtual ~AccessWatchSource() = default;
  virtual std::optional<AccessStatus> Ask() = 0;  // nullopt: no launcher (or no reply)
  virtual Message Next() = 0;                     // Kind Nothing: nothing read is left
  virtual bool Wait() = 0;                        // reads more; false: stop watching
};
// Follows the status until the session's accessibility is on (true) or the
// source stops (false). What was read already is taken before each wait.
bool WatchAccessStatus(AccessWatchSource& source);

}  // namespace bexlune::ui::platform
