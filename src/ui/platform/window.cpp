#include "ui/platform/window.h"

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <png.h>
#include <sys/stat.h>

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

// Makes a window's GL context current for real. SDL skips the switch when
// it believes the context is current already, but other toolkits in the
// process (GTK composing a web view) make their own contexts current
// behind its back: without the release first, the frame's uploads and
// draws would go to theirs.
void MakeCurrent(SDL_Window* window, SDL_GLContext gl) {
  SDL_GL_MakeCurrent(window, nullptr);
  SDL_GL_MakeCurrent(window, gl);
}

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

GLuint MakeTexture() {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return t;
}

void SetSystemCursor(Cursor c) {
  static SDL_Cursor* cursors[6] = {};
  static const SDL_SystemCursor kinds[6] = {SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_HAND,
                                            SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_SIZEWE,
                                            SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZEALL};
  size_t i = size_t(c) < 6 ? size_t(c) : 0;
  if (!cursors[i]) cursors[i] = SDL_CreateSystemCursor(kinds[i]);
  if (cursors[i]) SDL_SetCursor(cursors[i]);
}

// Rounded clipping through the stencil buffer (see StencilCommand).
void StencilStep(const ImDrawList*, const ImDrawCmd* cmd) {
  auto data = reinterpret_cast<uintptr_t>(cmd->UserCallbackData);
  auto c = StencilCommand(data & 0xff);
  GLint depth = GLint((data >> 8) & 0xff);
  switch (c) {
    case StencilCommand::Clear: {
      // Within the command's clip rectangle, in the framebuffer's pixels.
      ImDrawData* dd = ImGui::GetDrawData();
      ImVec2 off = dd ? dd->DisplayPos : ImVec2(0, 0), fs = dd ? dd->FramebufferScale : ImVec2(1, 1);
      GLint vp[4] = {0, 0, 0, 0};
      glGetIntegerv(GL_VIEWPORT, vp);
      const ImVec4& c = cmd->ClipRect;
      int x0 = int(std::floor((c.x - off.x) * fs.x)), y0 = int(std::floor((c.y - off.y) * fs.y));
      int x1 = int(std::ceil((c.z - off.x) * fs.x)), y1 = int(std::ceil((c.w - off.y) * fs.y));
      glDisable(GL_STENCIL_TEST);
      glEnable(GL_SCISSOR_TEST);
      glScissor(x0, vp[3] - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
      glStencilMask(0xff);
      glClearStencil(0);
      glClear(GL_STENCIL_BUFFER_BIT);
      break;
    }
    case StencilCommand::Write:
      glEnable(GL_STENCIL_TEST);
      glStencilMask(0xff);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glStencilFunc(GL_EQUAL, depth - 1, 0xff);
      glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
      break;
    case StencilCommand::Erase:
      glEnable(GL_STENCIL_TEST);
      glStencilMask(0xff);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glStencilFunc(GL_EQUAL, depth, 0xff);
      glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
      break;
    case StencilCommand::Test:
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      if (depth == 0) {
        glDisable(GL_STENCIL_TEST);
      } else {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_LEQUAL, depth, 0xff);
      }
      break;
  }
}

// Whether a window's size is given in device pixels (X11, where the
// program scales) rather than in logical ones (Wayland, where the drawable
// outgrows the window by the output's scale).
bool WindowInDevicePixels() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || std::string_view(driver) != "wayland";
}

// Copies a region of the drawing so far into the backdrop texture (see
// TextureSource::CopyBackdrop).
struct QueuedCopy {
  TextureSource::BackdropCopy r;
  GLuint tex = 0;
};
void CopyStep(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* c = static_cast<const QueuedCopy*>(cmd->UserCallbackData);
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  // The part of the region inside the framebuffer, in its bottom-up rows.
  CopyBox b;
  if (!FitCopy(c->r.X, c->r.Y, c->r.W, c->r.H, c->r.ToX, c->r.ToY, vp[2], vp[3], &b)) return;
  glBindTexture(GL_TEXTURE_2D, c->tex);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, b.ToX, b.ToY, b.X, b.Bottom, b.W, b.H);
}

void* TexId(GLuint t) { return reinterpret_cast<void*>(static_cast<intptr_t>(t)); }
GLuint GlId(void* t) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(t)); }

// Writes RGBA rows (top first) as a PNG file.
Status WritePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), w * 4, nullptr)) {
    std::string why = img.message;
    png_image_free(&img);
    return Fail(Errorf("window: cannot write {}: {}", Quote(path), why));
  }
  return Ok();
}

}  // namespace

Result<Screenshot> ReadScreenshot(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    return Fail(Errorf("window: cannot read {}: {}", Quote(path), img.message));
  }
  img.format = PNG_FORMAT_RGBA;
  Screenshot out;
  out.Width = int(img.width);
  out.Height = int(img.height);
  out.Rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.Rgba.data(), 0, nullptr)) {
    std::string why = img.message;
    png_image_free(&img);
    return Fail(Errorf("window: cannot read {}: {}", Quote(path), why));
  }
  return out;
}

Color Screenshot::At(Vec2 p) const {
  int x = int(p.X), y = int(p.Y);
  if (x < 0 || y < 0 || x >= Width || y >= Height) return Color{};
  const uint8_t* q = Rgba.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4;
  return Color{q[0], q[1], q[2], q[3]};
}

// ---- the GPU side of a window ----

struct Window::Gpu : TextureSource {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  // Set when the window draws on the processor instead of through OpenGL.
  std::unique_ptr<Raster> soft;
  // What the processor presented last: the surface it went to, whether the
  // next present must show everything (a new or exposed surface), and the
  // pixels the last one showed.
  SDL_Surface* surface = nullptr;
  bool direct = false;  // the raster draws into the surface itself
  bool presentAll = true;
  int64_t presented = 0;
  std::vector<SDL_Rect> presentRects;
  // The window is mapped once its first frame is drawn; until the next
  // frame, the window system's news of that map (shown, exposed, entered,
  // focused) asks for no frame.
  bool shown = false, mapping = false;
  void* softFonts = nullptr;  // the text fields' atlas (OpenGL's is its backend's)
  std::deque<Raster::CopyRequest> softCopies;
  ImGuiContext* imgui = nullptr;
  bool backend = false;
  // Textures are ImGui texture ids of either renderer (NewTexture).
  void* glyphTex = nullptr;
  uint64_t glyphGen = 0;
  int glyphHeight = 0;
  std::map<std::pair<float, float>, std::pair<void*, const ShadowImage*>> shadows;
  std::optional<Rect> caret;  // this frame's active caret
  bool stencil = false;       // the framebuffer has a stencil buffer
  void* backdropTex = nullptr;
  std::deque<QueuedCopy> copies;  // this frame's, alive until it is rendered
  static constexpr int kBackdropSize = 1024;

  // A texture of w × h RGBA bytes (RGB with rgb; nullptr: black), rows
  // first at v = 0, sampled linearly or nearest.
  void* NewTexture(int w, int h, const void* px, bool nearest = false, bool rgb = false) {
    if (soft) return Raster::Id(soft->NewTexture(w, h, static_cast<const uint8_t*>(px), nearest));
    GLuint t = MakeTexture();
    if (nearest) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    GLenum format = rgb ? GL_RGB : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, format, GL_UNSIGNED_BYTE, px);
    return TexId(t);
  }
  void UploadTexture(void* t, int w, int h, const void* px) {
    if (soft) return soft->Upload(static_cast<Raster::Texture*>(t), w, h, static_cast<const uint8_t*>(px));
    glBindTexture(GL_TEXTURE_2D, GlId(t));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  }
  void DeleteTexture(void* t) {
    if (soft) return soft->Delete(static_cast<Raster::Texture*>(t));
    GLuint id = GlId(t);
    glDeleteTextures(1, &id);
  }

  void* BackdropTexture(int* size) override {
    *size = stencil ? kBackdropSize : 0;
    if (!stencil) return nullptr;
    if (!backdropTex) backdropTex = NewTexture(kBackdropSize, kBackdropSize, nullptr, true, true);
    return backdropTex;
  }

  std::pair<void (*)(const ImDrawList*, const ImDrawCmd*), void*> CopyBackdrop(const BackdropCopy& r) override {
    if (!backdropTex) return {nullptr, nullptr};
    if (soft) {
      auto* to = static_cast<Raster::Texture*>(backdropTex);
      softCopies.push_back(Raster::CopyRequest{r.X, r.Y, r.W, r.H, r.ToX, r.ToY, to});
      return {Raster::CopyStep, &softCopies.back()};
    }
    copies.push_back(QueuedCopy{r, GlId(backdropTex)});
    return {CopyStep, &copies.back()};
  }

  void (*StencilCallback())(const ImDrawList*, const ImDrawCmd*) override {
    if (soft) return Raster::StencilStep;
    return stencil ? StencilStep : nullptr;
  }

  void SetCaret(Rect r) override { caret = r; }
  void RequestRedraw() override { redraw = true; }
  bool redraw = false;

  // Picture textures by image id, with the frame that last drew them.
  std::map<uint64_t, std::pair<void*, uint64_t>> images;
  uint64_t frameNo = 0;

  void* ImageTexture(const ImageData& img) override {
    if (img.Width <= 0 || img.Height <= 0 || img.Pixels.size() < size_t(img.Width) * size_t(img.Height)) {
      return nullptr;
    }
    auto& slot = images[img.Id];
    if (!slot.first) slot.first = NewTexture(img.Width, img.Height, img.Pixels.data());
    slot.second = frameNo;
    return slot.first;
  }

  // Forgets pictures not drawn for a while.
  void DropIdleImages() {
    for (auto it = images.begin(); it != images.end();) {
      if (frameNo - it->second.second > 600) {
        DeleteTexture(it->second.first);
        it = images.erase(it);
      } else {
        ++it;
      }
    }
  }

  // ImGui's own font atlas (its default face: no text is drawn with it)
  // gives the draw lists their white pixel.
  void BuildFonts() {
    DestroyFontsTexture();
    ImGui::GetIO().Fonts->Clear();
    ImGui::GetIO().Fonts->AddFontDefault();
    CreateFontsTexture();
  }

  // The text fields' font atlas as the renderer's texture.
  void DestroyFontsTexture() {
    if (soft) {
      if (softFonts) DeleteTexture(softFonts);
      softFonts = nullptr;
      ImGui::GetIO().Fonts->SetTexID(nullptr);
    } else if (backend) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
    }
  }
  void CreateFontsTexture() {
    if (soft) {
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
      softFonts = NewTexture(w, h, px);
      ImGui::GetIO().Fonts->SetTexID(softFonts);
    } else if (backend) {
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
  }

  void* GlyphTexture() override {
    if (!glyphTex) glyphTex = NewTexture(0, 0, nullptr);
    return glyphTex;
  }

  void UploadGlyphs() {
    AtlasImage a = Atlas();
    if (!glyphTex || a.Generation == glyphGen) return;
    UploadTexture(glyphTex, a.Width, a.Height, a.Pixels);
    glyphGen = a.Generation;
    glyphHeight = a.Height;
  }

  void* ShadowTexture(float blur, float radius, int* size, int* slice) override {
    auto& slot = shadows[{std::round(blur), std::round(radius)}];
    if (!slot.first) {
      const ShadowImage& img = ShadowMask(blur, radius);
      std::vector<uint32_t> rgba(img.Alpha.size());
      for (size_t i = 0; i < rgba.size(); i++) rgba[i] = 0x00ffffffu | (uint32_t(img.Alpha[i]) << 24);
      slot.first = NewTexture(img.Size, img.Size, rgba.data());
      slot.second = &img;
    }
    *size = slot.second->Size;
    *slice = slot.second->Slice;
    return slot.first;
  }

  // The window's size in device pixels.
  void DrawableSize(int* w, int* h) {
    if (soft) {
      SDL_GetWindowSizeInPixels(window, w, h);
    } else {
      SDL_GL_GetDrawableSize(window, w, h);
    }
  }

  // Points the processor's drawing straight at the window's surface when
  // the surface lays out its pixels as the raster does (no copy to
  // present), or at the raster's own memory.
  void DrawTarget() {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    const Raster& r = *soft;
    direct = s && !SDL_MUSTLOCK(s) && s->w == r.Width() && s->h == r.Height() && s->pitch == s->w * 4 &&
             (s->format->format == SDL_PIXELFORMAT_ARGB8888 || s->format->format == SDL_PIXELFORMAT_RGB888);
    if (direct && s != surface) presentAll = true;
    if (direct) surface = s;
    soft->DrawInto(direct ? static_cast<uint32_t*>(s->pixels) : nullptr);
  }

  // Shows the processor's drawing in the window: the parts of it that
  // changed in the last frame, or all of it on a new or exposed surface.
  // False when the drawing went to a surface the window no longer has (a
  // frame must be drawn again).
  bool Present() {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    presented = 0;
    if (!s) {
      log::Warn("window: no surface to draw on", {log::F("err", SDL_GetError())});
      return true;
    }
    if (direct && s != surface) return false;
    const Raster& r = *soft;
    int w = std::min(s->w, r.Width()), h = std::min(s->h, r.Height());
    if (w <= 0 || h <= 0) return true;
    presentRects.clear();
    if (s != surface || presentAll) {
      presentRects.push_back(SDL_Rect{0, 0, w, h});
    } else {
      for (const Raster::Box& b : r.Changed()) {
        SDL_Rect c{b.X0, b.Y0, std::min(b.X1, w) - b.X0, std::min(b.Y1, h) - b.Y0};
        if (c.w > 0 && c.h > 0) presentRects.push_back(c);
      }
    }
    surface = s;
    presentAll = false;
    if (presentRects.empty()) return true;
    for (const SDL_Rect& c : presentRects) presented += int64_t(c.w) * c.h;
    if (!direct) {
      if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
      for (const SDL_Rect& c : presentRects) {
        const uint32_t* from = r.Pixels() + size_t(c.y) * size_t(r.Width()) + size_t(c.x);
        auto* to = static_cast<uint8_t*>(s->pixels) + size_t(c.y) * size_t(s->pitch) + size_t(c.x) * s->format->BytesPerPixel;
        SDL_ConvertPixels(c.w, c.h, SDL_PIXELFORMAT_ARGB8888, from, r.Width() * 4, s->format->format, to, s->pitch);
      }
      if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    }
    SDL_UpdateWindowSurfaceRects(window, presentRects.data(), int(presentRects.size()));
    return true;
  }

  // Maps the window with its first frame drawn, so that it never shows
  // empty: called after drawing it, before presenting it.
  // True when the window was mapped now and the pointer is over it: the
  // news of the pointer is waiting, and the frame it asks for is due.
  bool ShowFirst() {
    if (shown) return false;
    shown = true;
    mapping = true;
    presentAll = true;
    SDL_ShowWindow(window);
    SDL_PumpEvents();
    SDL_Event evs[16];
    int n = SDL_PeepEvents(evs, 16, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
    for (int i = 0; i < n; i++)
      if (evs[i].motion.windowID == SDL_GetWindowID(window)) return true;
    return false;
  }

  ~Gpu() override {
    if (gl && window) MakeCurrent(window, gl);
    if (imgui) {
      ImGui::SetCurrentContext(imgui);
      if (backend && !soft) ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext(imgui);
    }
    if (glyphTex) DeleteTexture(glyphTex);
    if (backdropTex) DeleteTexture(backdropTex);
    for (auto& [k, v] : shadows) DeleteTexture(v.first);
    for (auto& [k, v] : images) DeleteTexture(v.first);
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
  }
};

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

int64_t Window::PresentedPixels() const { return gpu_ && gpu_->soft ? gpu_->presented : -1; }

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
  // A key draws one more frame after its own: what it moved (a list's
  // cursor, a field's caret) is scrolled into view from the new layout.
  if (std::any_of(batch.begin(), batch.end(), [](const Event& e) { return e.Type == EventType::KeyDown; })) {
    dirty_ = true;
  }

  // Layout is in logical pixels; the drawable has `scale` device pixels
  // for each of them (the desktop's scale on X11, the output's on Wayland).
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(gpu_->window, &w, &h);
  float desk = WindowInDevicePixels() ? host_->DeviceScale() : 1;
  if (desk != inputScale_ && w > 0 && h > 0) {
    // The desktop's scale changed: the window keeps its size in logical
    // pixels, as the desktop's own windows do.
    w = int(std::lround(float(w) / inputScale_ * desk));
    h = int(std::lround(float(h) / inputScale_ * desk));
    SDL_SetWindowSize(gpu_->window, w, h);
    SDL_GetWindowSize(gpu_->window, &w, &h);
  }
  gpu_->DrawableSize(&dw, &dh);
  inputScale_ = desk;
  Vec2 logical{float(w) / inputScale_, float(h) / inputScale_};
  float scale = logical.X > 0 ? float(dw) / logical.X : inputScale_;
  Preferences prefs = host_->Prefs();
  prefs.DeviceScale = scale;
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
  glViewport(0, 0, dw, dh);
  glClearColor(clear.R / 255.0f, clear.G / 255.0f, clear.B / 255.0f, 1);
  // The stencil is cleared where rounded clips need it (StencilCommand::Clear).
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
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
  SDL_GL_SwapWindow(gpu_->window);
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
  std::unique_ptr<Host> h(new Host());
  h->wakeEvent_ = SDL_RegisterEvents(1);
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

void Host::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(postMu_);
    posted_.push_back(std::move(fn));
  }
  Wake();
}

void Host::Wake() {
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
    desktop_ = ReadDesktop(*appearance_);
    RedrawAll();
  }
}

void Host::SetTextScale(float scale) {
  desktop_.TextScale = scale > 0 ? scale : 1;
  RedrawAll();
}

void Host::SetDeviceScale(float scale) {
  deviceScale_ = scale > 0 ? scale : 0;
  RedrawAll();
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
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (Window* w = BySdlId(ev.key.windowID)) {
        Event e;
        e.Type = ev.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
        e.Key = static_cast<Key>(ev.key.keysym.sym);
        e.Mods = FromSdl(ev.key.keysym.mod);
        w->Inject(e);
      }
      break;
    case SDL_TEXTINPUT:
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
  SDL_Event ev;
  if (SDL_WaitEventTimeout(&ev, int(std::max<int64_t>(0, timeout.count())))) {
    Dispatch(&ev);
    while (SDL_PollEvent(&ev)) Dispatch(&ev);
  }
  for (auto& s : sources) s->Dispatch();
  if (appearance_ && appearance_->Changed()) {
    DesktopPreferences now = ReadDesktop(*appearance_);
    if (now != desktop_) {
      desktop_ = now;
      RedrawAll();
    }
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(postMu_);
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
  if (!work.empty()) RedrawAll();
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

void Host::Run() {
  while (!windows_.empty() && Turn(std::chrono::milliseconds(1000))) {
  }
}

// ---- dialogs, clipboard and data directory ----

void ShowErrorDialog(const std::string& title, const std::string& message) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr);
}

Status SetClipboardText(std::string_view text) {
  if (x11Clipboard) return x11Clipboard->Set(std::string(text));
  std::string copy(text);
  if (SDL_SetClipboardText(copy.c_str()) != 0) return Fail(Errorf("clipboard: {}", SDL_GetError()));
  return Ok();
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

Result<std::filesystem::path> DataDir(std::string_view app) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Fail(Errorf("data dir: HOME is not set"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  std::filesystem::path dir = base / std::string(app);
  std::error_code ec;
  bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(Errorf("data dir: cannot create {}: {}", Quote(dir.string()), ec.message()));
  if (made) ::chmod(dir.c_str(), 0700);
  return dir;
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
