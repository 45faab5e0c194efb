#include "ui/platform/window.h"

#include <backends/imgui_impl_opengl3.h>
#include <iconv.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <map>

#include "base/log.h"
#include "ui/platform/access_hub.h"
#include "ui/platform/clipboard.h"
#include "ui/platform/paint.h"
#include "ui/platform/raster.h"
#include "ui/platform/window_gpu.h"

namespace bexlune::ui::platform {

static_assert(int(Key::Enter) == SDLK_RETURN && int(Key::Escape) == SDLK_ESCAPE && int(Key::Tab) == SDLK_TAB);
static_assert(int(Key::Up) == SDLK_UP && int(Key::Down) == SDLK_DOWN && int(Key::Left) == SDLK_LEFT &&
              int(Key::Right) == SDLK_RIGHT);
static_assert(int(Key::Home) == SDLK_HOME && int(Key::End) == SDLK_END && int(Key::PageUp) == SDLK_PAGEUP &&
              int(Key::PageDown) == SDLK_PAGEDOWN && int(Key::F1) == SDLK_F1 && int(Key::F12) == SDLK_F12);
static_assert(int(Key::Delete) == SDLK_DELETE && int(Key::Backspace) == SDLK_BACKSPACE &&
              int(Key::Menu) == SDLK_APPLICATION);

namespace {

std::atomic<bool> hostAlive{false};

Mods FromSdl(uint16_t m) {
  Mods out = Mods::None;
  if (m & KMOD_CTRL) out = out | Mods::Ctrl;
  if (m & KMOD_SHIFT) out = out | Mods::Shift;
  if (m & KMOD_ALT) out = out | Mods::Alt;
  if (m & KMOD_GUI) out = out | Mods::Super;
  return out;
}

// The host's own X11 clipboard (nullptr on other window systems, where
// SDL's serves).
X11Clipboard* x11Clipboard = nullptr;

void SetSystemCursor(Cursor c) {
  static SDL_Cursor* cursors[6] = {};
  static const SDL_SystemCursor kinds[6] = {SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_HAND,
                                            SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_SIZEWE,
                                            SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEALL};
  size_t i = size_t(c) < 6 ? size_t(c) : 0;
  if (!cursors[i]) cursors[i] = SDL_CreateSystemCursor(kinds[i]);
  if (cursors[i]) SDL_SetCursor(cursors[i]);
}

}  // namespace

using window_internal::MakeCurrent;
using window_internal::WindowInDevicePixels;
using window_internal::WritePng;

Window::Window(Host* host, WindowOptions opts, BuildFn build)
    : host_(host), opts_(std::move(opts)), build_(std::move(build)) {}

Window::~Window() = default;

struct WindowHitTest {
  static SDL_HitTestResult Thunk(SDL_Window*, const SDL_Point* area, void* data);
};

Status Window::Open() {
  gpu_ = std::make_unique<Gpu>();
  if (host_->SoftwareDrawing()) gpu_->soft = std::make_unique<Raster>();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);  // rounded clipping
  // Hidden until its first frame is drawn (Draw shows it).
  Uint32 flags = (gpu_->soft ? 0 : SDL_WINDOW_OPENGL) | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI |
                 (opts_.Resizable ? SDL_WINDOW_RESIZABLE : 0) | (opts_.Borderless ? SDL_WINDOW_BORDERLESS : 0);
  // The size asked for is in logical pixels.
  inputScale_ = WindowInDevicePixels() ? host_->DeviceScale() : 1;
  int width = int(std::lround(float(std::max(opts_.Width, opts_.MinWidth)) * inputScale_));
  int height = int(std::lround(float(std::max(opts_.Height, opts_.MinHeight)) * inputScale_));
  int x = opts_.X == WindowCentered ? int(SDL_WINDOWPOS_CENTERED) : opts_.X;
  int y = opts_.Y == WindowCentered ? int(SDL_WINDOWPOS_CENTERED) : opts_.Y;
  gpu_->window = SDL_CreateWindow(opts_.Title.c_str(), x, y, width, height, flags);
  if (!gpu_->window) {
    // Without a stencil buffer rounded clips fall back to masked corners.
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    gpu_->window = SDL_CreateWindow(opts_.Title.c_str(), x, y, width, height, flags);
  }
  if (!gpu_->window) return Fail(Errorf("window: cannot open {}: {}", Quote(opts_.Id), SDL_GetError()));
  if (opts_.Icon && opts_.Icon->Width > 0 && opts_.Icon->Height > 0 &&
      opts_.Icon->Pixels.size() == size_t(opts_.Icon->Width) * size_t(opts_.Icon->Height)) {
    // SDL copies the pixels; the surface only borrows them for the call.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(opts_.Icon->Pixels.data()), opts_.Icon->Width, opts_.Icon->Height, 32,
        opts_.Icon->Width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
      SDL_SetWindowIcon(gpu_->window, icon);
      SDL_FreeSurface(icon);
    }
  }
  if (opts_.MinWidth > 0 || opts_.MinHeight > 0) {
    SDL_SetWindowMinimumSize(gpu_->window, int(std::lround(float(opts_.MinWidth) * inputScale_)),
                             int(std::lround(float(opts_.MinHeight) * inputScale_)));
  }
  if (opts_.Borderless) {
    borderless_ = true;
    if (SDL_SetWindowHitTest(gpu_->window, WindowHitTest::Thunk, this) != 0) {
      log::Warn("window: the window system cannot move a window without a frame; keeping the system's",
                {log::F("window", opts_.Id), log::F("err", SDL_GetError())});
      SDL_SetWindowBordered(gpu_->window, SDL_TRUE);
      borderless_ = false;
    }
  }
  if (opts_.Maximized) SDL_MaximizeWindow(gpu_->window);
  {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(gpu_->window, &wx, &wy);
    normal_ = WindowBounds{wx, wy, std::max(opts_.Width, opts_.MinWidth), std::max(opts_.Height, opts_.MinHeight)};
  }
  if (gpu_->soft) {
    gpu_->stencil = true;
  } else {
    gpu_->gl = SDL_GL_CreateContext(gpu_->window);
    if (!gpu_->gl) return Fail(Errorf("window: no OpenGL 3 context for {}: {}", Quote(opts_.Id), SDL_GetError()));
    SDL_GL_MakeCurrent(gpu_->window, gpu_->gl);
    SDL_GL_SetSwapInterval(0);
    if (window_internal::CanCopySubBuffer()) gpu_->damage = std::make_unique<Raster>();
    int stencilBits = 0;
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencilBits);
    gpu_->stencil = stencilBits >= 8;
    if (!gpu_->stencil) {
      log::Warn("no stencil buffer: rounded clips mask their corners instead", {log::F("window", opts_.Id)});
    }
  }
  sdlId_ = SDL_GetWindowID(gpu_->window);

  gpu_->imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(gpu_->imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ImeSetInputScreenPosFn = nullptr;  // the caret is placed after each frame instead
  ImGui::StyleColorsLight();
  gpu_->BuildFonts();
  if (gpu_->soft) {
    // As the OpenGL renderer: meshes past 64k vertices keep 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  } else if (!ImGui_ImplOpenGL3_Init("#version 130")) {
    return Fail(Errorf("window: OpenGL renderer did not start"));
  }
  gpu_->backend = true;
  dirty_ = true;
  return Ok();
}

Vec2 Window::Size() const {
  int w = 0, h = 0;
  if (gpu_ && gpu_->window) SDL_GetWindowSize(gpu_->window, &w, &h);
  return Vec2{float(w) / inputScale_, float(h) / inputScale_};
}

HitArea Window::HitAt(Vec2 p) const {
  if (!opts_.HitTest) return HitArea::Normal;
  Vec2 size = Size();
  HitArea a = opts_.HitTest(p, size);
  if (a == HitArea::Normal || a == HitArea::Drag) return a;
  // The outer pixels a scroll bar leaves free at the window's edge.
  constexpr float kept = 2;
  bool edge = p.X < kept || p.Y < kept || p.X >= size.X - kept || p.Y >= size.Y - kept;
  if (!edge && state_.OnScrollBar(p)) return HitArea::Normal;
  return a;
}

SDL_HitTestResult WindowHitTest::Thunk(SDL_Window*, const SDL_Point* area, void* data) {
  auto* w = static_cast<Window*>(data);
  if (!w->opts_.HitTest || !w->gpu_ || !w->gpu_->window) return SDL_HITTEST_NORMAL;
  float k = w->inputScale_;
  HitArea a = w->HitAt(Vec2{float(area->x) / k, float(area->y) / k});
  switch (a) {
    case HitArea::Normal: return SDL_HITTEST_NORMAL;
    case HitArea::Drag: return SDL_HITTEST_DRAGGABLE;
    case HitArea::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HitArea::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
    case HitArea::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HitArea::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
    case HitArea::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HitArea::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case HitArea::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HitArea::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
  }
  return SDL_HITTEST_NORMAL;
}

bool Window::Maximized() const {
  return gpu_ && gpu_->window && (SDL_GetWindowFlags(gpu_->window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void Window::noteBounds() {
  if (!gpu_ || !gpu_->window || Maximized()) return;
  if (SDL_GetWindowFlags(gpu_->window) & SDL_WINDOW_MINIMIZED) return;
  int x = 0, y = 0;
  SDL_GetWindowPosition(gpu_->window, &x, &y);
  Vec2 size = Size();
  normal_ = WindowBounds{x, y, int(std::lround(size.X)), int(std::lround(size.Y))};
}

WindowBounds Window::Bounds() const {
  const_cast<Window*>(this)->noteBounds();
  WindowBounds b = normal_;
  b.Maximized = Maximized();
  return b;
}

void Window::Raise() {
  if (!gpu_ || !gpu_->window) return;
  if (SDL_GetWindowFlags(gpu_->window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(gpu_->window);
  SDL_RaiseWindow(gpu_->window);
  dirty_ = true;
}

void Window::Minimize() {
  if (gpu_ && gpu_->window) SDL_MinimizeWindow(gpu_->window);
}

void Window::ToggleMaximize() {
  if (!gpu_ || !gpu_->window) return;
  if (Maximized()) {
    SDL_RestoreWindow(gpu_->window);
  } else {
    noteBounds();
    SDL_MaximizeWindow(gpu_->window);
  }
  dirty_ = true;
}

void Window::SetTitle(const std::string& title) {
  opts_.Title = title;
  if (gpu_ && gpu_->window) SDL_SetWindowTitle(gpu_->window, title.c_str());
}

void Window::Inject(Event e) {
  // The character of a key chord that runs a command (Ctrl, Super or Alt
  // with a key) is not typed: the window system still sends it as text
  // right after the key (Ctrl+, as ","). Alt Gr gives another character
  // than the key's own, which stays typed.
  if (e.Type == EventType::KeyDown) {
    chord_ = Has(e.Mods, Mods::Ctrl) || Has(e.Mods, Mods::Super) || Has(e.Mods, Mods::Alt) ? e.Key : Key::None;
    chordMods_ = e.Mods;
  } else if (e.Type == EventType::Text) {
    Key chord = std::exchange(chord_, Key::None);
    if (chord != Key::None && ChordText(chord, chordMods_, e.Text)) return;
  } else if (e.Type != EventType::KeyUp) {
    chord_ = Key::None;  // only text right after the key is the chord's
  } else if (queue_.empty() && e.Mods == state_.Held) {
    // A key let go after its press was drawn, the modifiers held as they
    // were: nothing a frame shows follows from it (a typed key's release
    // comes a while after it), so it draws no frame.
    return;
  }
  queue_.push_back(std::move(e));
  dirty_ = true;
}

bool ChordText(Key key, Mods mods, std::string_view text) {
  if (!Has(mods, Mods::Ctrl) && !Has(mods, Mods::Super) && !Has(mods, Mods::Alt)) return false;
  // One character, the key's own or (with Shift) its shifted form.
  char32_t cp = 0;
  if (DecodeUTF8(text, &cp) != text.size() || text.empty()) return false;
  if (cp < 0x80) return KeyChar(char(cp)) == key || Has(mods, Mods::Shift);
  return int32_t(key) == int32_t(cp);
}

bool Window::NeedsDraw(std::chrono::steady_clock::time_point now) const {
  return dirty_ || !queue_.empty() || (redrawAt_ && now >= *redrawAt_ && OnScreen());
}

int64_t Window::PresentedPixels() const { return gpu_ ? gpu_->presented : -1; }

bool Window::OnScreen() const {
  if (!gpu_ || !gpu_->window) return true;
  return (SDL_GetWindowFlags(gpu_->window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

const AccessNode* Window::Find(std::string_view label, Role role) const {
  for (const AccessNode& a : access_) {
    if (a.Label == label && (role == Role::None || a.Role == role)) return &a;
  }
  return nullptr;
}

Status Window::Press(std::string_view label, Role role) {
  const AccessNode* a = Find(label, role);
  if (!a) return Fail(Errorf("window: no element labelled {} in the last frame", Quote(label)));
  if (a->Disabled) return Fail(Errorf("window: {} is disabled", Quote(label)));
  Vec2 c = a->Bounds.Center();
  Inject(Event::Move(c.X, c.Y));
  Inject(Event::Down(c.X, c.Y));
  Inject(Event::Up(c.X, c.Y));
  return Ok();
}

void Window::followDeviceScale() {
  const float desk = WindowInDevicePixels() ? host_->DeviceScale() : 1;
  if (desk == inputScale_ || !gpu_ || !gpu_->window) return;
  // The desktop's scale changed: the window keeps its size and its minimum
  // in logical pixels, as the desktop's own windows do. Converted when the
  // scale changes, while the window's size is still in the old scale's
  // units: a size set after the change (by the window system, or the
  // program) is already in the new one's.
  int w = 0, h = 0;
  SDL_GetWindowSize(gpu_->window, &w, &h);
  SDL_SetWindowMinimumSize(gpu_->window, int(std::lround(float(opts_.MinWidth) * desk)),
                           int(std::lround(float(opts_.MinHeight) * desk)));
  if (w > 0 && h > 0) {
    SDL_SetWindowSize(gpu_->window, int(std::lround(float(w) / inputScale_ * desk)),
                      int(std::lround(float(h) / inputScale_ * desk)));
  }
  inputScale_ = desk;
  dirty_ = true;
}

Status Window::Draw(const std::string& pngPath) {
  if (!gpu_ || !gpu_->window) return Fail(Errorf("window: {} is closed", Quote(opts_.Id)));
  if (!gpu_->soft) MakeCurrent(gpu_->window, gpu_->gl);
  ImGui::SetCurrentContext(gpu_->imgui);
  ImGuiIO& io = ImGui::GetIO();
  auto now = state_.Clock();
  dirty_ = false;
  gpu_->mapping = false;
  redrawAt_.reset();

  // This frame's events: up to a button release that follows a press, so
  // that a click spans two frames (the text fields need to see it held),
  // and up to a shortcut key (with Ctrl, Alt or Super), so that what is
  // typed after it reaches what the shortcut opened or focused.
  std::vector<Event> batch;
  bool sawDown = false;
  while (!queue_.empty()) {
    const Event& e = queue_.front();
    if (e.Type == EventType::PointerUp && sawDown) break;
    if (e.Type == EventType::PointerDown) sawDown = true;
    bool shortcut = e.Type == EventType::KeyDown && (Has(e.Mods, Mods::Ctrl) || Has(e.Mods, Mods::Alt) ||
                                                     Has(e.Mods, Mods::Super));
    batch.push_back(e);
    queue_.pop_front();
    if (shortcut) break;
  }
  if (!queue_.empty()) dirty_ = true;
  const bool keyed =
      std::any_of(batch.begin(), batch.end(), [](const Event& e) { return e.Type == EventType::KeyDown; });

  // Layout is in logical pixels; the drawable has `scale` device pixels
  // for each of them (the desktop's scale on X11, the output's on Wayland).
  followDeviceScale();
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(gpu_->window, &w, &h);
  gpu_->DrawableSize(&dw, &dh);
  Vec2 logical{float(w) / inputScale_, float(h) / inputScale_};
  float scale = logical.X > 0 ? float(dw) / logical.X : inputScale_;
  Preferences prefs = host_->Prefs();
  prefs.DeviceScale = scale;
  prefs.Assistive = host_->ServingAccessibility();
  io.DisplaySize = ImVec2(logical.X, logical.Y);
  io.DisplayFramebufferScale = ImVec2(scale, logical.Y > 0 ? float(dh) / logical.Y : scale);
  float dt = frames_ == 0 ? 1.0f / 60 : std::chrono::duration<float>(now - lastFrame_).count();
  io.DeltaTime = std::max(dt, 1e-4f);
  lastFrame_ = now;

  if (gpu_->soft) {
    if (!gpu_->softFonts) gpu_->CreateFontsTexture();
  } else {
    ImGui_ImplOpenGL3_NewFrame();
  }
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##bexlune", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
  Color clear{255, 255, 255, 255};
  gpu_->caret.reset();
  gpu_->copies.clear();
  gpu_->softCopies.clear();
  uint64_t atlasEpoch = Atlas().Epoch;
  {
    Frame f(state_, batch, logical, prefs);
    Element root = build_ ? build_(f) : Element();
    f.Finish(root);
    gpu_->redraw = false;
    if (f.CurrentTheme()) clear = f.CurrentTheme()->Background;
    {
      Painter p(ImGui::GetWindowDrawList(), gpu_.get(), f.LayerCount());
      p.SetDeviceScale(scale);
      PaintFrame(f, p);
    }
    // A custom text element's caret, when no text field has one.
    if (!gpu_->caret && f.TextCaret()) gpu_->caret = f.TextCaret();
    access_ = f.Accessibility();
    for (const auto& a : f.Announcements()) announced_.push_back(a);
    if (host_->a11y_) host_->a11y_->Drew(*this, f.Announcements());
    if (f.PointerCursor() != cursor_) {
      cursor_ = f.PointerCursor();
      SetSystemCursor(cursor_);
    }
    if (f.WantsRedraw() || gpu_->redraw) dirty_ = true;
    // A key draws one more frame after its own (what it moved, a list's
    // cursor or a field's caret, is scrolled into view from the new
    // layout), unless its handler settled it in this one.
    if (keyed && !f.KeysWereSettled()) dirty_ = true;
    if (auto at = f.RedrawAt()) redrawAt_ = at;
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  // The input method's candidate window goes below the active caret.
  Rect caret = gpu_->caret.value_or(Rect{});
  if (caret != caret_) {
    caret_ = caret;
    if (gpu_->caret) {
      float k = inputScale_;
      SDL_Rect r{int(caret.X * k), int(caret.Y * k), std::max(1, int(std::ceil(caret.W * k))), int(std::ceil(caret.H * k))};
      SDL_SetTextInputRect(&r);
    }
  }
  ImGui::Render();
  // Text placed before the glyph atlas grew in this frame points at the old
  // layout of the atlas: draw again.
  if (Atlas().Epoch != atlasEpoch) dirty_ = true;
  // A window is mapped with a complete frame: one where no text was placed
  // in an atlas that grew under it (the frames before it are drawn but not
  // shown; a few at most).
  const bool show = gpu_->shown || Atlas().Epoch == atlasEpoch || frames_ >= 3;
  gpu_->UploadGlyphs();
  if (gpu_->soft) {
    Raster& r = *gpu_->soft;
    r.Resize(dw, dh);
    gpu_->DrawTarget();
    r.Draw(ImGui::GetDrawData(), uint32_t(clear.R) << 16 | uint32_t(clear.G) << 8 | clear.B);
    frames_++;
    gpu_->frameNo++;
    gpu_->DropIdleImages();
    Status saved = Ok();
    if (!pngPath.empty()) saved = WritePng(pngPath, dw, dh, r.Rgba());
    if (!show) {
      dirty_ = true;
      return saved;
    }
    if (gpu_->ShowFirst()) dirty_ = true;
    if (!gpu_->Present()) dirty_ = true;
    return saved;
  }
  gpu_->RenderGl(ImGui::GetDrawData(), dw, dh, clear);
  frames_++;
  gpu_->frameNo++;
  gpu_->DropIdleImages();

  Status saved = Ok();
  if (!pngPath.empty()) {
    std::vector<uint8_t> px(size_t(dw) * size_t(dh) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // OpenGL rows run bottom-up.
    std::vector<uint8_t> flipped(px.size());
    size_t row = size_t(dw) * 4;
    for (int y = 0; y < dh; y++) {
      std::copy_n(px.begin() + long(size_t(dh - 1 - y) * row), row, flipped.begin() + long(size_t(y) * row));
    }
    for (size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
    saved = WritePng(pngPath, dw, dh, flipped);
  }
  if (!show) {
    dirty_ = true;
    return saved;
  }
  // The first frame finished before the map, so that the swap after it
  // only shows it.
  if (!gpu_->shown) glFinish();
  if (gpu_->ShowFirst()) dirty_ = true;
  gpu_->PresentGl(dw, dh);
  return saved;
}

// ---- Host ----

bool ChooseSoftwareDrawing(std::string_view setting, std::string_view videoDriver, std::string_view libglSoftware,
                           const std::function<bool()>& directRendering) {
  if (setting == "software") return true;
  if (setting == "gl") return false;
  if (videoDriver != "x11") return false;
  if (!libglSoftware.empty() && libglSoftware != "0" && libglSoftware != "false") return true;
  return !directRendering();
}

Result<std::unique_ptr<Host>> Host::Create() {
  if (hostAlive.exchange(true)) return Fail(Errorf("window: a host is already running"));
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SIGINT and SIGTERM keep their usual meaning: end the process (the
  // program catches them itself).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Closing the last window is the program's to act on (OnClosed), not a
  // quit event of SDL's own.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Input methods draw their own composition and candidate windows.
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // Compositions of any length (SDL_TEXTEDITING_EXT), drawn in the field.
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::string err = SDL_GetError();
    hostAlive = false;
    return Fail(Errorf("window: no display: {}", err));
  }
  // SDL turns a key's text from Latin-1 into UTF-8 through iconv, and the
  // C library loads its converter module for that and unloads it again on
  // every key unless the module is in use: one converter kept open keeps
  // it loaded.
  static const iconv_t latin1 = iconv_open("UTF-8", "ISO-8859-1");
  (void)latin1;
  std::unique_ptr<Host> h(new Host());
  h->wakeEvent_ = SDL_RegisterEvents(1);
  h->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    auto env = [](const char* name) { const char* v = std::getenv(name); return std::string_view(v ? v : ""); };
    const char* driver = SDL_GetCurrentVideoDriver();
    h->software_ = ChooseSoftwareDrawing(env("BEXLUNE_RENDERER"), driver ? driver : "", env("LIBGL_ALWAYS_SOFTWARE"),
                                         [] { return X11DirectRendering(); });
    h->SetSoftwareDrawing(h->software_);
  }
  // SDL's X11 clipboard writes a text as one property, which the server
  // refuses past its request size (and Xlib then ends the program), and it
  // cannot read incremental transfers: the clipboard is ours there.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string_view(driver) == "x11") {
    h->x11_ = true;
    if (auto c = X11Clipboard::Open()) {
      h->clipboard_ = std::move(*c);
      x11Clipboard = h->clipboard_.get();
    } else {
      log::Warn("clipboard: using the window system library's", {log::Err(c.error())});
    }
  }
  h->FollowSystemAppearance(DesktopAppearance());
  h->a11y_ = std::make_unique<AccessHub>(*h);
  return h;
}

void Host::SetSoftwareDrawing(bool on) {
  software_ = on;
  // A window's surface is then the X server's own image, not a texture of
  // an OpenGL renderer that SDL would otherwise make for it.
  if (on) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

Host::~Host() {
  a11y_.reset();
  windows_.clear();
  sources_.clear();
  x11Clipboard = nullptr;
  clipboard_.reset();
  SDL_Quit();
  if (wakeFd_ >= 0) close(wakeFd_);
  hostAlive = false;
}

Result<Window*> Host::Open(WindowOptions opts, BuildFn build) {
  if (!opts.Id.empty() && Find(opts.Id)) return Fail(Errorf("window: {} is already open", Quote(opts.Id)));
  std::unique_ptr<Window> w(new Window(this, std::move(opts), std::move(build)));
  if (Status st = w->Open(); !st) return Fail(st.error());
  windows_.push_back(std::move(w));
  return windows_.back().get();
}

void Host::Close(Window* w) {
  if (w) w->closing_ = true;
}

Window* Host::Find(std::string_view id) const {
  for (auto& w : windows_) {
    if (w->Id() == id && !w->closing_) return w.get();
  }
  return nullptr;
}

Window* Host::Focused() const {
  SDL_Window* f = SDL_GetKeyboardFocus();
  if (!f) return nullptr;
  Window* w = BySdlId(SDL_GetWindowID(f));
  return w && !w->closing_ ? w : nullptr;
}

std::vector<WindowBounds> Host::Screens() const {
  std::vector<WindowBounds> out;
  int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; i++) {
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(i, &r) == 0) out.push_back(WindowBounds{r.x, r.y, r.w, r.h});
  }
  return out;
}

Window* Host::First() const {
  for (auto& w : windows_) {
    if (!w->closing_) return w.get();
  }
  return nullptr;
}

Window* Host::BySdlId(uint32_t id) const {
  for (auto& w : windows_) {
    if (w->sdlId_ == id) return w.get();
  }
  return nullptr;
}

void Host::Post(std::function<void()> fn, bool redraw) {
  {
    std::lock_guard lock(postMu_);
    posted_.push_back(std::move(fn));
    postedRedraw_ = postedRedraw_ || redraw;
  }
  Wake();
}

void Host::Wake() {
  // The loop's own wait sees the eventfd (a full one wakes it as well);
  // SDL's wait, before the loop waits on its own, only SDL's queue.
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
  if (ownWait_.load(std::memory_order_acquire)) return;
  SDL_Event ev{};
  ev.type = wakeEvent_;
  SDL_PushEvent(&ev);
}

void Host::AddSource(std::shared_ptr<LoopSource> source) { sources_.push_back(std::move(source)); }

void Host::RedrawAll() {
  for (auto& w : windows_) w->Redraw();
}

void Host::SetThemeSource(ThemeSource s) {
  source_ = s;
  RedrawAll();
}

void Host::SetSystemDark(bool dark) {
  desktop_.Dark = dark;
  RedrawAll();
}

void Host::FollowSystemAppearance(std::unique_ptr<AppearanceSource> source) {
  appearance_ = std::move(source);
  if (appearance_) {
    readDesktop();
    followDeviceScale();
  }
}

void Host::readDesktop() {
  desktop_ = ReadDesktop(*appearance_);
  // Reading may have taken in an announcement along with the answers,
  // where no descriptor shows it: the next turn asks.
  askAppearance_ = true;
  appearanceFds_.clear();
  if (!appearance_->Descriptors(appearanceFds_)) appearanceFds_.clear();
}

void Host::followDeviceScale() {
  for (auto& w : windows_) w->followDeviceScale();
  RedrawAll();
}

void Host::SetTextScale(float scale) {
  desktop_.TextScale = scale > 0 ? scale : 1;
  RedrawAll();
}

void Host::SetDeviceScale(float scale) {
  deviceScale_ = scale > 0 ? scale : 0;
  followDeviceScale();
}

Preferences Host::Prefs() const {
  Preferences p;
  p.Dark = source_ == ThemeSource::Dark || (source_ == ThemeSource::System && desktop_.Dark);
  p.TextScale = desktop_.TextScale;
  if (desktop_.Accent) p.Accent = *desktop_.Accent;
  p.ReducedMotion = desktop_.ReducedMotion;
  p.HighContrast = desktop_.HighContrast;
  p.DeviceScale = DeviceScale();
  return p;
}

void Host::Dispatch(const void* raw) {
  const SDL_Event& ev = *static_cast<const SDL_Event*>(raw);
  switch (ev.type) {
    case SDL_MOUSEMOTION:
      if (Window* w = BySdlId(ev.motion.windowID)) {
        Event e = Event::Move(float(ev.motion.x) / w->inputScale_, float(ev.motion.y) / w->inputScale_);
        e.Mods = FromSdl(uint16_t(SDL_GetModState()));
        w->Inject(e);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (Window* w = BySdlId(ev.button.windowID)) {
        int b = ev.button.button == SDL_BUTTON_LEFT ? 0 : ev.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
        float x = float(ev.button.x) / w->inputScale_, y = float(ev.button.y) / w->inputScale_;
        Event e = ev.type == SDL_MOUSEBUTTONDOWN ? Event::Down(x, y, b) : Event::Up(x, y, b);
        e.Mods = FromSdl(uint16_t(SDL_GetModState()));  // Shift-click extends a selection
        w->Inject(e);
      }
      break;
    case SDL_MOUSEWHEEL:
      if (Window* w = BySdlId(ev.wheel.windowID)) {
        float dir = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        Event e = Event::WheelBy(ev.wheel.preciseX * dir, ev.wheel.preciseY * dir);
        e.Mods = FromSdl(uint16_t(SDL_GetModState()));
        w->Inject(e);
      }
      break;
    case SDL_SYSWMEVENT:
      // The window system's key, ahead of SDL's events for it: offered to
      // assistive technology first (only while the bus is served).
      if (std::optional<AccessKey> k = AccessKeyOf(&ev); k && a11y_) {
        // The input method hands a key it passed over back to SDL, which
        // then reports the same key again: offered once.
        bool again = offered_ && offered_->Pressed == k->Pressed && offered_->Keycode == k->Keycode &&
                     offered_->Time == k->Time;
        bool consumed = again ? offeredConsumed_ : a11y_->OfferKey(*k);
        offered_ = *k;
        offeredConsumed_ = consumed;
        if (k->Pressed) {
          keptDown_ = keptText_ = consumed;
        } else {
          keptUp_ = consumed;
        }
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (std::exchange(ev.type == SDL_KEYDOWN ? keptDown_ : keptUp_, false)) break;
      if (ev.type == SDL_KEYDOWN) keptText_ = false;
      if (Window* w = BySdlId(ev.key.windowID)) {
        Event e;
        e.Type = ev.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
        e.Key = static_cast<Key>(ev.key.keysym.sym);
        e.Mods = FromSdl(ev.key.keysym.mod);
        w->Inject(e);
      }
      break;
    case SDL_TEXTINPUT:
      if (keptText_) break;  // typed by a key that assistive technology took
      if (Window* w = BySdlId(ev.text.windowID)) w->Inject(Event::Typed(ev.text.text));
      break;
    case SDL_TEXTEDITING:
      if (Window* w = BySdlId(ev.edit.windowID)) w->Inject(Event::Composing(ev.edit.text, ev.edit.start));
      break;
    case SDL_TEXTEDITING_EXT:
      // Compositions longer than the short event's buffer; the text is ours to free.
      if (Window* w = BySdlId(ev.editExt.windowID)) {
        w->Inject(Event::Composing(ev.editExt.text ? ev.editExt.text : "", ev.editExt.start));
      }
      SDL_free(ev.editExt.text);
      break;
    case SDL_WINDOWEVENT:
      if (Window* w = BySdlId(ev.window.windowID)) {
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            if (w->OnCloseRequest) {
              w->OnCloseRequest();
            } else {
              Close(w);
            }
            break;
          case SDL_WINDOWEVENT_LEAVE:
            w->Inject(Event{EventType::PointerLeave});
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (!w->gpu_ || !w->gpu_->mapping) w->Redraw();
            if (w->OnFocus) w->OnFocus();
            break;
          case SDL_WINDOWEVENT_MOVED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            w->noteBounds();
            w->Redraw();
            break;
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_ENTER:
            // The news of mapping the window with its first frame
            // (Gpu::ShowFirst) needs no other frame.
            if (!w->gpu_ || !w->gpu_->mapping) w->Redraw();
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            if (!w->gpu_ || w->gpu_->mapping) break;
            if (w->gpu_->soft) {
              // The window system lost what was shown: the drawing is
              // still here, so all of it again.
              w->gpu_->presentAll = true;
              if (!w->gpu_->Present()) w->Redraw();
            } else {
              // A back buffer that is never swapped still holds it too.
              w->gpu_->presentAll = true;
              w->Redraw();
            }
            break;
          default:
            w->Redraw();
            break;
        }
      }
      break;
    case SDL_QUIT:
      if (OnQuitRequest) {
        OnQuitRequest();
      } else {
        Quit();
      }
      break;
    default:
      break;
  }
}

void Host::Settle(Window& w, int turns) {
  // A turn may close the window (a connect that hands over to another
  // window): settling ends with it.
  auto open = [&] {
    for (const auto& x : windows_)
      if (x.get() == &w) return true;
    return false;
  };
  for (int i = 0; i < turns; i++) {
    Turn(std::chrono::milliseconds(0));
    if (!open() || !w.NeedsDraw(std::chrono::steady_clock::now())) return;
  }
}

bool Host::Turn(std::chrono::milliseconds wait) {
  auto now = std::chrono::steady_clock::now();
  auto timeout = wait;
  {
    std::lock_guard lock(postMu_);
    if (!posted_.empty()) timeout = std::chrono::milliseconds(0);
  }
  for (auto& w : windows_) {
    auto wnow = w->state_.Clock();
    if (w->NeedsDraw(wnow)) {
      timeout = std::chrono::milliseconds(0);
    } else if (w->redrawAt_ && w->OnScreen()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*w->redrawAt_ - wnow) +
                  std::chrono::milliseconds(1);
      timeout = std::min(timeout, left);
    }
  }
  (void)now;
  std::vector<std::shared_ptr<LoopSource>> sources = sources_;
  for (auto& s : sources) timeout = std::min(timeout, s->Prepare(timeout));
  bool ask = true;
  if (void* x = xConnection()) {
    ask = waitOnX(x, timeout);
  } else if (SDL_Event ev; SDL_WaitEventTimeout(&ev, int(std::max<int64_t>(0, timeout.count())))) {
    Dispatch(&ev);
    while (SDL_PollEvent(&ev)) Dispatch(&ev);
  }
  for (auto& s : sources) s->Dispatch();
  if (appearance_ && ask && appearance_->Changed()) {
    const DesktopPreferences was = desktop_;
    readDesktop();
    if (desktop_ != was) followDeviceScale();
  }
  std::vector<std::function<void()>> work;
  bool redraw = false;
  {
    std::lock_guard lock(postMu_);
    work.swap(posted_);
    redraw = std::exchange(postedRedraw_, false);
  }
  for (auto& fn : work) fn();
  if (redraw) RedrawAll();
  for (size_t i = 0; i < windows_.size(); i++) {
    Window* w = windows_[i].get();
    if (!w->closing_ && w->NeedsDraw(w->state_.Clock())) {
      if (Status st = w->Draw(); !st) log::Warn("window draw failed", {log::Err(st.error())});
    }
  }
  // Windows that closed this turn leave the list first, so that what their
  // OnClosed does (open another window, close more) sees the host as it is.
  std::vector<std::unique_ptr<Window>> closed;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if ((*it)->closing_) {
      closed.push_back(std::move(*it));
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : closed) {
    if (a11y_) a11y_->Closed(*w);
    if (w->OnClosed) std::exchange(w->OnClosed, nullptr)();
  }
  return !quit_;
}

void* Host::xConnection() {
  if (xDisplay_ || !x11_) return xDisplay_;
  for (auto& w : windows_) {
    if (w->gpu_ && (xDisplay_ = window_internal::X11ConnectionOf(w->gpu_->window))) break;
  }
  if (xDisplay_) ownWait_.store(true, std::memory_order_release);
  return xDisplay_;
}

// SDL's own wait pumps the X queue three or four times a turn, and while
// it waits every event it takes in (a key) also sends the window a wakeup
// through the server, one more round trip and turn a key. This wait pumps
// once, when the connection has something, and is woken by an eventfd.
bool Host::waitOnX(void* x, std::chrono::milliseconds timeout) {
  bool pump = window_internal::X11Pending(x) > 0;
  if (pump || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) timeout = std::chrono::milliseconds(0);
  const bool watching = appearance_ && !appearanceFds_.empty();
  pollfd fds[8];
  nfds_t n = 0;
  fds[n++] = {window_internal::X11Descriptor(x), POLLIN, 0};
  if (wakeFd_ >= 0) fds[n++] = {wakeFd_, POLLIN, 0};
  const nfds_t desktopFrom = n;
  if (watching) {
    for (int fd : appearanceFds_) {
      if (n < std::size(fds)) fds[n++] = {fd, POLLIN, 0};
    }
  }
  const int wait = int(std::clamp<int64_t>(timeout.count(), 0, 1 << 30));
  const int r = poll(fds, n, wait);
  // A signal or a wait that ran out pumps too: SDL keeps timers of its own
  // (a focus change it holds back) that only a pump serves.
  if (r < 0 || (r == 0 && wait > 0) || fds[0].revents != 0) pump = true;
  if (wakeFd_ >= 0 && r > 0 && (fds[1].revents & POLLIN)) {
    uint64_t v = 0;
    (void)!read(wakeFd_, &v, sizeof v);
  }
  bool ask = !watching || std::exchange(askAppearance_, false);
  for (nfds_t i = desktopFrom; r > 0 && i < n; i++) ask = ask || fds[i].revents != 0;
  if (pump) SDL_PumpEvents();
  // What a pump put on SDL's queue, or what was pushed there since: taking
  // events off without pumping again.
  SDL_Event ev;
  while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) Dispatch(&ev);
  return ask;
}

void Host::Run() {
  while (!windows_.empty() && Turn(std::chrono::milliseconds(1000))) {
  }
}

// ---- dialogs and clipboard ----

void ShowErrorDialog(const std::string& title, const std::string& message) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr);
}

ClipboardWriter WriteClipboard = [](std::string_view text) -> Status {
  if (x11Clipboard) return x11Clipboard->Set(std::string(text));
  std::string copy(text);
  if (SDL_SetClipboardText(copy.c_str()) != 0) return Fail(Errorf("clipboard: {}", SDL_GetError()));
  return Ok();
};

Status SetClipboardText(std::string_view text) {
  if (!WriteClipboard) return Fail(Errorf("clipboard: nowhere to copy to"));
  return WriteClipboard(text);
}

Result<std::string> ReadClipboard() {
  if (x11Clipboard) return x11Clipboard->Get();
  char* t = SDL_GetClipboardText();
  std::string out = t ? t : "";
  if (t) SDL_free(t);
  return out;
}

std::string ClipboardText() {
  Result<std::string> r = ReadClipboard();
  if (!r) {
    log::Warn("paste failed", {log::Err(r.error())});
    return {};
  }
  return std::move(*r);
}

// X11's primary selection: ours where the clipboard is, else through SDL
// (2.26 and later).
Status SetPrimarySelectionText(std::string_view text) {
  if (x11Clipboard) return x11Clipboard->Set(std::string(text), X11Clipboard::Selection::Primary);
  std::string copy(text);
  if (SDL_SetPrimarySelectionText(copy.c_str()) != 0) return Fail(Errorf("primary selection: {}", SDL_GetError()));
  return Ok();
}

std::string PrimarySelectionText() {
  if (x11Clipboard) {
    Result<std::string> r = x11Clipboard->Get(X11Clipboard::Selection::Primary);
    if (!r) log::Warn("paste of the selection failed", {log::Err(r.error())});
    return r ? std::move(*r) : std::string();
  }
  char* t = SDL_GetPrimarySelectionText();
  std::string out = t ? t : "";
  SDL_free(t);
  return out;
}

}  // namespace bexlune::ui::platform
