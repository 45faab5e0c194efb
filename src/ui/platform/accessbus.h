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

// The module's side.
class AccessBridge {
 public:
  virtual ~AccessBridge() = default;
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

}  // namespace bexlune::ui::platform
