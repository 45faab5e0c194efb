#pragma once
// The window host: OS windows (SDL2 + OpenGL 3, or drawn on the processor
// where OpenGL would be a software renderer; one Dear ImGui context per
// window for text fields), the run loop on the UI thread, posting work to
// it from other threads, redraw on demand (an idle window draws nothing),
// the clipboard and screenshots.
//
// A window is given a build function that returns the root element of each
// frame; input events are queued per window (tests inject their own through
// Inject) and applied at the start of the next frame.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <optional>

#include "base/error.h"
#include "ui/platform/accessbus.h"
#include "ui/platform/appearance.h"
#include "ui/platform/frame.h"

namespace bexlune::ui::platform {

// Where a point of a window without a system title bar lies, for the
// window system's move and resize.
enum class HitArea : uint8_t {
  Normal,
  Drag,
  ResizeTopLeft,
  ResizeTop,
  ResizeTopRight,
  ResizeRight,
  ResizeBottomRight,
  ResizeBottom,
  ResizeBottomLeft,
  ResizeLeft,
};

// A window's place on the screen: position in window-system units, size in
// logical pixels.
struct WindowBounds {
  int X = 0, Y = 0;
  int Width = 0, Height = 0;
  bool Maximized = false;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

inline constexpr int WindowCentered = -1000000;

struct WindowOptions {
  std::string Id;  // "picker", "main", "settings", ...
  std::string Title = "Bexlune";
  int Width = 1024;
  int Height = 700;
  int MinWidth = 0;  // logical pixels; 0 = no limit
  int MinHeight = 0;
  int X = WindowCentered;  // window-system units
  int Y = WindowCentered;
  bool Maximized = false;
  bool Resizable = true;
  // No system title bar or frame: the content draws its own bar and
  // buttons, and HitTest tells the window system where to move or resize
  // (point and window size in logical pixels). Where the window system
  // cannot do that, the window keeps its system frame.
  bool Borderless = false;
  std::function<HitArea(Vec2 point, Vec2 size)> HitTest;
  // The picture the window system shows for the window where it does not
  // find the program's desktop entry (task bars, switchers): _NET_WM_ICON.
  std::shared_ptr<const ImageData> Icon;
};

using BuildFn = std::function<Element(Frame&)>;

class Host;
class X11Clipboard;
class AccessHub;

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& Id() const { return opts_.Id; }
  Vec2 Size() const;
  void SetTitle(const std::string& title);
  const std::string& Title() const { return opts_.Title; }
  // Where the window is now (the size it had before a maximise while maximised).
  WindowBounds Bounds() const;
  // True when the window kept no system frame (see WindowOptions::Borderless).
  bool Borderless() const { return borderless_; }
  // Brings the window to the front and gives it the keyboard focus.
  void Raise();
  void Minimize();
  // Maximises, or restores a maximised window.
  void ToggleMaximize();
  bool Maximized() const;

  // Queues an input event as if the user had made it, and asks for a frame.
  void Inject(Event e);
  // Asks for a frame on the next turn of the loop.
  void Redraw() { dirty_ = true; }
  // Whether a frame is due: input, a redraw asked for, or a timed redraw
  // (an animation, a clock) while the window is on screen.
  bool NeedsDraw(std::chrono::steady_clock::time_point now) const;
  // Shown and not minimised. A hidden window keeps its timed redraws until
  // it shows again (showing it draws a frame).
  bool OnScreen() const;

  // Draws a frame now. With a path, the frame is also saved as a PNG read
  // back from the window before it is shown.
  Status Draw(const std::string& pngPath = "");

  // The accessibility record of the last frame drawn.
  const std::vector<AccessNode>& Accessibility() const { return access_; }
  const AccessNode* Find(std::string_view label, Role role = Role::None) const;
  // Queues a click in the middle of the element with this label in the
  // last frame (as Inject does); fails when there is none.
  Status Press(std::string_view label, Role role = Role::None);

  uint64_t FramesDrawn() const { return frames_; }
  // The pixels the last frame put on screen: only what changed when drawn
  // on the processor or through OpenGL that shows parts of its back
  // buffer; the whole window through OpenGL that swaps.
  int64_t PresentedPixels() const;
  // The pointer's shape as the last frame set it.
  Cursor CursorShown() const { return cursor_; }
  // What the window system is told about a point (logical pixels) of a
  // window with a HitTest: the content's scroll bars keep the presses on
  // them, all but the outermost pixels of a resize edge.
  HitArea HitAt(Vec2 p) const;
  // Texts announced for assistive tools (kept until read).
  std::vector<std::string> TakeAnnouncements() { return std::exchange(announced_, {}); }
  // The window system's id of this window.
  uint32_t SystemId() const { return sdlId_; }
  WindowState& State() { return state_; }
  // The active text field's caret in the last frame, widened over the
  // input method's composition (empty when no field is active); the input
  // method places its candidate window below it.
  Rect Caret() const { return caret_; }
  // Called when the user asks to close the window; the default closes it.
  std::function<void()> OnCloseRequest;
  // Called when the window gains the keyboard focus.
  std::function<void()> OnFocus;
  // Called once when the window has closed (before it is destroyed).
  std::function<void()> OnClosed;

 private:
  friend class Host;
  friend class AccessHub;
  Window(Host* host, WindowOptions opts, BuildFn build);
  Status Open();
  void noteBounds();
  // Follows a change of the host's device scale (see Host::SetDeviceScale).
  void followDeviceScale();
  friend struct WindowHitTest;
  struct Gpu;

  Host* host_;
  WindowOptions opts_;
  BuildFn build_;
  WindowState state_;
  std::deque<Event> queue_;
  Key chord_ = Key::None;  // the last key pressed, when it was a chord
  Mods chordMods_ = Mods::None;
  std::vector<AccessNode> access_;
  std::vector<std::string> announced_;
  Cursor cursor_ = Cursor::Arrow;
  Rect caret_;
  float inputScale_ = 1;  // window-system units per logical pixel
  bool dirty_ = true;
  std::optional<std::chrono::steady_clock::time_point> redrawAt_;
  uint64_t frames_ = 0;
  std::chrono::steady_clock::time_point lastFrame_{};
  std::unique_ptr<Gpu> gpu_;
  uint32_t sdlId_ = 0;
  bool closing_ = false;
  bool borderless_ = false;
  WindowBounds normal_;  // the bounds last seen while not maximised
};

// Work outside SDL that the loop waits for as well (the GLib main context
// of the web views). Before each wait the host asks every source how long
// it may wait at most; a source watches its own descriptors meanwhile and
// ends the wait early with Wake. After the wait the source handles what is
// ready. Handling it draws nothing unless a window asks for it.
class LoopSource {
 public:
  virtual ~LoopSource() = default;
  virtual std::chrono::milliseconds Prepare(std::chrono::milliseconds wait) = 0;
  virtual void Dispatch() = 0;
};

class Host {
 public:
  // Starts the video subsystem. Fails when no display can be opened.
  static Result<std::unique_ptr<Host>> Create();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Result<Window*> Open(WindowOptions opts, BuildFn build);
  // Closes a window at the end of the current turn.
  void Close(Window* w);
  Window* Find(std::string_view id) const;
  // The window that has the keyboard focus, or null.
  Window* Focused() const;
  // The usable areas of the screens (window-system units).
  std::vector<WindowBounds> Screens() const;
  // The first window opened that is still open.
  Window* First() const;
  size_t WindowCount() const { return windows_.size(); }

  // Runs fn on the UI thread on the next turn, then redraws every window
  // (unless `redraw` is false: fn changes nothing a window shows). Safe
  // from any thread.
  void Post(std::function<void()> fn, bool redraw = true);
  void RedrawAll();
  // Ends the loop's wait from any thread without running or drawing anything.
  void Wake();
  // Sources the loop also waits for, kept until the host ends.
  void AddSource(std::shared_ptr<LoopSource> source);

  // One turn of the loop: waits up to `wait` for input, posted work or a
  // due redraw, handles them and draws the windows that need it. False
  // once the host was asked to quit.
  bool Turn(std::chrono::milliseconds wait);
  // Turns the loop without waiting until `w` has drawn all it was asked to
  // and is idle, or until it closes, for at most `turns` turns (tests drive
  // windows with it).
  void Settle(Window& w, int turns = 60);
  // Turns until Quit or until the last window closes.
  void Run();
  void Quit() { quit_ = true; }
  // Called when the system asks the program to quit (all windows closed by
  // the window manager, a session end); the default quits.
  std::function<void()> OnQuitRequest;

  // Appearance and the desktop's preferences.
  void SetThemeSource(ThemeSource s);
  ThemeSource GetThemeSource() const { return source_; }
  void SetSystemDark(bool dark);
  // Reads the desktop's preferences (appearance, text scale, accent,
  // reduced motion, high contrast, device scale) now and again whenever the
  // source reports a change (checked on every turn). The host follows the
  // running desktop from the start.
  void FollowSystemAppearance(std::unique_ptr<AppearanceSource> source);
  void SetTextScale(float scale);
  // Device pixels per logical pixel of X11 windows (whose size is in
  // device pixels); 0 follows the desktop again. Windows drawn through a
  // window system that scales on its own (Wayland) report theirs.
  void SetDeviceScale(float scale);
  float DeviceScale() const { return deviceScale_ > 0 ? deviceScale_ : desktop_.DeviceScale; }
  const DesktopPreferences& Desktop() const { return desktop_; }
  Preferences Prefs() const;

  // Whether windows draw on the processor instead of through OpenGL
  // (ChooseSoftwareDrawing, decided when the host starts). Windows opened
  // after a change keep theirs.
  bool SoftwareDrawing() const { return software_; }
  // Whether the windows are served on the accessibility bus (accessbus.h).
  bool ServingAccessibility() const;
  void SetSoftwareDrawing(bool on);

 private:
  friend class Window;
  friend class AccessHub;
  Host() = default;
  void Dispatch(const void* sdlEvent);
  Window* BySdlId(uint32_t id) const;
  // Every window follows a change of the device scale, then redraws.
  void followDeviceScale();
  // The X connection the loop waits on itself, once a window gives it
  // (nullptr before, or off X11: SDL's own wait then).
  void* xConnection();
  // Waits on the X connection, the wake and the desktop's announcements
  // for up to `timeout`, then hands SDL's events to Dispatch; whether the
  // desktop's appearance is to be asked about (one of its descriptors had
  // input).
  bool waitOnX(void* x, std::chrono::milliseconds timeout);
  void readDesktop();

  std::vector<std::unique_ptr<Window>> windows_;
  std::mutex postMu_;
  std::vector<std::function<void()>> posted_;
  bool postedRedraw_ = false;  // one of posted_ asks for every window to be redrawn
  uint32_t wakeEvent_ = 0;
  int wakeFd_ = -1;  // eventfd: Wake while the loop waits on the X connection
  std::atomic<bool> ownWait_{false};
  void* xDisplay_ = nullptr;
  bool x11_ = false;  // SDL draws through X11
  bool askAppearance_ = true;  // the source was read since it was last asked
  std::vector<int> appearanceFds_;
  bool quit_ = false;
  ThemeSource source_ = ThemeSource::System;
  DesktopPreferences desktop_;
  std::unique_ptr<AppearanceSource> appearance_;
  float deviceScale_ = 0;
  std::unique_ptr<X11Clipboard> clipboard_;
  std::vector<std::shared_ptr<LoopSource>> sources_;
  bool software_ = false;
  // A key that assistive technology consumed: its press (with what it
  // types) or its release, still on SDL's queue, is not the window's.
  bool keptDown_ = false, keptUp_ = false, keptText_ = false;
  std::optional<AccessKey> offered_;  // the last key offered, and the answer
  bool offeredConsumed_ = false;
  // The accessibility bus (see accessbus.h); before the windows, which it
  // reads, end.
  std::unique_ptr<AccessHub> a11y_;
};

// Whether windows draw on the processor: where the setting
// BEXLUNE_RENDERER says "software" (or "gl": never); otherwise on X11 when
// the only OpenGL there is Mesa's software one, because LIBGL_ALWAYS_SOFTWARE
// asks for it or the X server offers no direct rendering (a virtual or
// remote display, a machine without a GPU driver). Drawing on the
// processor then gives the same pictures without loading the GL driver.
bool ChooseSoftwareDrawing(std::string_view setting, std::string_view videoDriver, std::string_view libglSoftware,
                           const std::function<bool()>& directRendering);
// Whether an X server offers direct rendering (DRI3, DRI2 or NVIDIA's
// GLX); false when it cannot be reached.
bool X11DirectRendering(const char* display = nullptr);

// A modal error message box of the system (works before any window).
void ShowErrorDialog(const std::string& title, const std::string& message);

// A screenshot read back from a PNG file (Window::Draw writes them): RGBA
// rows, top first. Tests look at its pixels.
struct Screenshot {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
  // The pixel at p (transparent outside the picture).
  Color At(Vec2 p) const;
};
Result<Screenshot> ReadScreenshot(const std::string& path);

// Whether text that the window system sent right after a key press is
// that chord's own character (Ctrl, Super or Alt held), not typed text.
bool ChordText(Key key, Mods mods, std::string_view text);

// The clipboard (needs a Host). Texts of any size go through; a failure is
// an error (ClipboardText logs it and gives an empty text).
Status SetClipboardText(std::string_view text);
// Where SetClipboardText puts a text, and so every copy the program makes:
// the system's clipboard. A test puts a writer of its own in its place (with
// an Override) to see what is copied, or to make the copy fail.
using ClipboardWriter = std::function<Status(std::string_view)>;
extern ClipboardWriter WriteClipboard;
Result<std::string> ReadClipboard();
std::string ClipboardText();
// X11's primary selection: the text last selected, pasted by a middle click
// (any size too; a failed read logs and gives an empty text).
Status SetPrimarySelectionText(std::string_view text);
std::string PrimarySelectionText();

}  // namespace bexlune::ui::platform
