// The drawing back-end of a window: OpenGL, or the processor's raster,
// behind the painter's texture source; screenshots as PNG files.

#include "ui/platform/window_gpu.h"

#include <backends/imgui_impl_opengl3.h>
#include <png.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"

namespace bexlune::ui::platform {

using window_internal::MakeCurrent;
using window_internal::QueuedCopy;

namespace {

// The new texture stays bound on return, and NewTexture relies on that to set its filters and
// pixels without binding again. The unpack settings are global GL state, so they are put back here
// to tightly packed rows before the upload that follows.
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

// Rounded clipping through the stencil buffer (see StencilCommand).
void StencilStep(const ImDrawList*, const ImDrawCmd* cmd) {
  // The callback pointer carries no address but two packed bytes: the command in the low one and
  // the nesting depth in the next. A value of 0x0201 means command 1 at depth 2.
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
      // The clip is rounded outwards so that partly covered pixels are cleared too: an edge pair
      // of 10.4 and 20.2 becomes 10 and 21.
      int x0 = int(std::floor((c.x - off.x) * fs.x)), y0 = int(std::floor((c.y - off.y) * fs.y));
      int x1 = int(std::ceil((c.z - off.x) * fs.x)), y1 = int(std::ceil((c.w - off.y) * fs.y));
      glDisable(GL_STENCIL_TEST);
      glEnable(GL_SCISSOR_TEST);
      // GL counts rows from the bottom, so the lower edge y1 gives the scissor's origin: in a
      // viewport 600 high, y1 = 250 becomes row 350. A reversed clip is held to zero size, since a
      // negative one is a GL error.
      glScissor(x0, vp[3] - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
      // glClear obeys the stencil write mask, so all bits must be writable for the clear to take
      // effect.
      glStencilMask(0xff);
      glClearStencil(0);
      glClear(GL_STENCIL_BUFFER_BIT);
      break;
    }
    case StencilCommand::Write:
      glEnable(GL_STENCIL_TEST);
      glStencilMask(0xff);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      // Only pixels already inside the enclosing level are raised. At depth 2, a pixel holding 1
      // becomes 2 and one holding 0 is left alone, so nested shapes intersect. A pixel raised once
      // no longer equals depth - 1, so overlapping triangles of one shape cannot count it twice.
      glStencilFunc(GL_EQUAL, depth - 1, 0xff);
      glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
      break;
    case StencilCommand::Erase:
      glEnable(GL_STENCIL_TEST);
      glStencilMask(0xff);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      // The reverse of Write: drawing the same shape again takes its pixels from depth back to
      // depth - 1, leaving the enclosing level's mask as it was.
      glStencilFunc(GL_EQUAL, depth, 0xff);
      glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
      break;
    case StencilCommand::Test:
      // Write and Erase leave colour output switched off, so a Test must come after them before
      // anything visible is drawn.
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      if (depth == 0) {
        glDisable(GL_STENCIL_TEST);
      } else {
        glEnable(GL_STENCIL_TEST);
        // GL compares the reference with the stored value, so this passes where the stencil holds
        // depth or more.
        glStencilFunc(GL_LEQUAL, depth, 0xff);
      }
      break;
  }
}

// Runs in the middle of the draw list, so the texture receives what the commands before it have
// drawn. The callback data points at an entry queued by CopyBackdrop, which must still be in place
// when the list is rendered.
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

// Texture names travel through ImGui as pointers. GL never hands out the name 0, so a null pointer
// can stand for "no texture" wherever a slot is tested.
void* TexId(GLuint t) { return reinterpret_cast<void*>(static_cast<intptr_t>(t)); }
GLuint GlId(void* t) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(t)); }

}  // namespace

namespace window_internal {

// SDL skips the call when it believes this window and context are already current; releasing the
// context first forces a real bind.
void MakeCurrent(SDL_Window* window, SDL_GLContext gl) {
  SDL_GL_MakeCurrent(window, nullptr);
  SDL_GL_MakeCurrent(window, gl);
}

// Wayland gives window sizes in logical units, which a scaled display maps to more pixels. With no
// video driver running the answer is true.
bool WindowInDevicePixels() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || std::string_view(driver) != "wayland";
}

// The buffer must hold w * h * 4 bytes, top row first, as the positive row stride of w * 4 tells
// libpng.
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

}  // namespace window_internal


Result<Screenshot> ReadScreenshot(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    return Fail(Errorf("window: cannot read {}: {}", Quote(path), img.message));
  }
  // Setting the format between the two read calls makes libpng convert whatever the file holds to
  // RGBA, and it must come before PNG_IMAGE_SIZE, which computes the buffer size from it.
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

// Points outside the picture give a default Color instead of reading past the buffer. With a width
// of 100, the point (3, 2) reads four bytes from offset (2 * 100 + 3) * 4 = 812.
Color Screenshot::At(Vec2 p) const {
  int x = int(p.X), y = int(p.Y);
  if (x < 0 || y < 0 || x >= Width || y >= Height) return Color{};
  const uint8_t* q = Rgba.data() + (size_t(y) * size_t(Width) + size_t(x)) * 4;
  return Color{q[0], q[1], q[2], q[3]};
}

// ---- the GPU side of a window ----

void* Window::Gpu::NewTexture(int w, int h, const void* px, bool nearest, bool rgb) {
  if (soft) return Raster::Id(soft->NewTexture(w, h, static_cast<const uint8_t*>(px), nearest));
  // A texture change does not show in the draw lists, so the damage tracker has to be told of it
  // separately.
  if (damage) damage->Touch();
  GLuint t = MakeTexture();
  if (nearest) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  GLenum format = rgb ? GL_RGB : GL_RGBA;
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, format, GL_UNSIGNED_BYTE, px);
  return TexId(t);
}
// Replaces the storage as well as the pixels, so the size may differ from before while the id and
// its filters stay the same. The pixels are always four bytes each here.
void Window::Gpu::UploadTexture(void* t, int w, int h, const void* px) {
  if (soft) return soft->Upload(static_cast<Raster::Texture*>(t), w, h, static_cast<const uint8_t*>(px));
  if (damage) damage->Touch();
  glBindTexture(GL_TEXTURE_2D, GlId(t));
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
}
void Window::Gpu::DeleteTexture(void* t) {
  if (soft) return soft->Delete(static_cast<Raster::Texture*>(t));
  if (damage) damage->Touch();
  GLuint id = GlId(t);
  glDeleteTextures(1, &id);
}

void* Window::Gpu::BackdropTexture(int* size) {
  *size = stencil ? kBackdropSize : 0;
  if (!stencil) return nullptr;
  // Created at the first request and kept until the window goes. It has no alpha channel under
  // OpenGL, so sampling it gives opaque colour.
  if (!backdropTex) backdropTex = NewTexture(kBackdropSize, kBackdropSize, nullptr, true, true);
  return backdropTex;
}

// Returns the callback and its data for the caller to put in a draw list. The data points into the
// queue itself, so the entry has to keep its address until the list has been rendered. A pair of
// nulls means BackdropTexture has not made a texture yet.
std::pair<void (*)(const ImDrawList*, const ImDrawCmd*), void*> Window::Gpu::CopyBackdrop(const BackdropCopy& r) {
  if (!backdropTex) return {nullptr, nullptr};
  if (soft) {
    auto* to = static_cast<Raster::Texture*>(backdropTex);
    softCopies.push_back(Raster::CopyRequest{r.X, r.Y, r.W, r.H, r.ToX, r.ToY, to});
    return {Raster::CopyStep, &softCopies.back()};
  }
  copies.push_back(QueuedCopy{r, GlId(backdropTex)});
  return {CopyStep, &copies.back()};
}

void (*Window::Gpu::StencilCallback())(const ImDrawList*, const ImDrawCmd*) {
  if (soft) return Raster::StencilStep;
  return stencil ? StencilStep : nullptr;
}

// Pixels are uploaded only the first time an Id is seen; later calls with that Id return the same
// texture and just refresh its frame stamp. An empty size or too few pixels gives null, before any
// slot is made.
void* Window::Gpu::ImageTexture(const ImageData& img) {
  if (img.Width <= 0 || img.Height <= 0 || img.Pixels.size() < size_t(img.Width) * size_t(img.Height)) {
    return nullptr;
  }
  auto& slot = images[img.Id];
  if (!slot.first) slot.first = NewTexture(img.Width, img.Height, img.Pixels.data());
  slot.second = frameNo;
  return slot.first;
}

void Window::Gpu::DropIdleImages() {
  for (auto it = images.begin(); it != images.end();) {
    // An image goes once more than 600 frames have passed since its last use: one stamped at frame
    // 100 is still kept at 700 and dropped at 701. Asking for it again later uploads it anew.
    if (frameNo - it->second.second > 600) {
      DeleteTexture(it->second.first);
      it = images.erase(it);
    } else {
      ++it;
    }
  }
}

void Window::Gpu::BuildFonts() {
  // The old texture is released before the atlas is cleared, and the new one is made only after a
  // font is added, because it is built from the atlas's contents.
  DestroyFontsTexture();
  ImGui::GetIO().Fonts->Clear();
  ImGui::GetIO().Fonts->AddFontDefault();
  CreateFontsTexture();
}

void Window::Gpu::DestroyFontsTexture() {
  if (soft) {
    if (softFonts) DeleteTexture(softFonts);
    softFonts = nullptr;
    // The atlas must not go on naming a texture that has just been deleted.
    ImGui::GetIO().Fonts->SetTexID(nullptr);
  } else if (backend) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
  }
}
void Window::Gpu::CreateFontsTexture() {
  if (soft) {
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    softFonts = NewTexture(w, h, px);
    ImGui::GetIO().Fonts->SetTexID(softFonts);
  } else if (backend) {
    // The ImGui back-end makes this texture itself, bypassing NewTexture, so the tracker is told
    // here.
    if (damage) damage->Touch();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
}

void* Window::Gpu::GlyphTexture() {
  if (!glyphTex) {
    // Starts with no size; UploadGlyphs gives it storage and pixels when the atlas has some to
    // offer.
    glyphTex = NewTexture(0, 0, nullptr);
    // New glyphs take clear places; a start over moves every glyph (new
    // texture coordinates) or clears places in use (not a filling).
    if (soft) static_cast<Raster::Texture*>(glyphTex)->Fills = true;
  }
  return glyphTex;
}

void Window::Gpu::UploadGlyphs() {
  AtlasImage a = Atlas();
  // Generation tells whether the atlas has changed since the last upload, so an unchanged one
  // costs no transfer.
  if (!glyphTex || a.Generation == glyphGen) return;
  if (!soft && damage && a.Epoch == glyphEpoch && a.Width == glyphWidth && a.Height == glyphHeight) {
    // New glyphs in clear places, which nothing drawn reaches: what the
    // back buffer holds stays as it was.
    glBindTexture(GL_TEXTURE_2D, GlId(glyphTex));
    // This bypasses UploadTexture on purpose, since that would call Touch and lose the partial
    // redraw. It holds only while the epoch and both sizes match the last upload; any difference
    // takes the other branch.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, a.Width, a.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, a.Pixels);
  } else {
    UploadTexture(glyphTex, a.Width, a.Height, a.Pixels);
  }
  glyphGen = a.Generation;
  glyphEpoch = a.Epoch;
  glyphWidth = a.Width;
  glyphHeight = a.Height;
}

void* Window::Gpu::ShadowTexture(float blur, float radius, int* size, int* slice) {
  // The key is rounded, so blurs of 7.6 and 8.3 with equal radii share one texture, made for
  // whichever came first.
  auto& slot = shadows[{std::round(blur), std::round(radius)}];
  if (!slot.first) {
    const ShadowImage& img = ShadowMask(blur, radius);
    std::vector<uint32_t> rgba(img.Alpha.size());
    // White with the mask in the alpha byte, so that the vertex colour tints the shadow: a mask
    // value of 0x80 becomes 0x80ffffff.
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = 0x00ffffffu | (uint32_t(img.Alpha[i]) << 24);
    slot.first = NewTexture(img.Size, img.Size, rgba.data());
    // Only the address is kept, for the size and slice on later calls, so the mask must outlive
    // this slot.
    slot.second = &img;
  }
  *size = slot.second->Size;
  *slice = slot.second->Slice;
  return slot.first;
}

void Window::Gpu::DrawableSize(int* w, int* h) {
  if (soft) {
    SDL_GetWindowSizeInPixels(window, w, h);
  } else {
    SDL_GL_GetDrawableSize(window, w, h);
  }
}

// Chooses where the raster draws this frame. It can write straight into the window's surface only
// if that needs no lock, has the raster's exact size with no padding between rows, and stores
// 32-bit pixels in the raster's channel order. Otherwise the raster draws elsewhere and Present
// converts the pixels.
void Window::Gpu::DrawTarget() {
  SDL_Surface* s = SDL_GetWindowSurface(window);
  const Raster& r = *soft;
  direct = s && !SDL_MUSTLOCK(s) && s->w == r.Width() && s->h == r.Height() && s->pitch == s->w * 4 &&
           (s->format->format == SDL_PIXELFORMAT_ARGB8888 || s->format->format == SDL_PIXELFORMAT_RGB888);
  // A different surface does not hold the earlier frames, so showing only the changed boxes would
  // leave the rest stale.
  if (direct && s != surface) presentAll = true;
  if (direct) surface = s;
  soft->DrawInto(direct ? static_cast<uint32_t*>(s->pixels) : nullptr);
}

// Shows the frame and leaves the number of pixels shown in presented. False means that the frame
// was drawn directly into a surface the window no longer uses, so nothing was shown; a missing
// surface is only logged and gives true.
bool Window::Gpu::Present() {
  SDL_Surface* s = SDL_GetWindowSurface(window);
  presented = 0;
  if (!s) {
    log::Warn("window: no surface to draw on", {log::F("err", SDL_GetError())});
    return true;
  }
  if (direct && s != surface) return false;
  const Raster& r = *soft;
  int w = std::min(s->w, r.Width()), h = std::min(s->h, r.Height());
  // Leaves before surface and presentAll are updated, so a full presentation still owed stays
  // owed.
  if (w <= 0 || h <= 0) return true;
  presentRects.clear();
  if (s != surface || presentAll) {
    presentRects.push_back(SDL_Rect{0, 0, w, h});
  } else {
    for (const Raster::Box& b : r.Changed()) {
      // Changed boxes are cut to the surface: with w = 100, a box from 90 to 120 becomes 10 wide,
      // and one starting at 100 is dropped.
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

namespace {

// The framebuffer calls of OpenGL 3, as the driver gives them.
struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC Gen = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC Delete = nullptr;
  PFNGLBINDFRAMEBUFFERPROC Bind = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC Texture = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC Status = nullptr;
  PFNGLBLITFRAMEBUFFERPROC Blit = nullptr;
  bool Ok() const { return Gen && Delete && Bind && Texture && Status && Blit; }
};

// Looked up once, at the first call, and kept; a GL context must exist by then. Callers check Ok
// before using the pointers.
const FramebufferCalls& Framebuffers() {
  static const FramebufferCalls calls = [] {
    FramebufferCalls c;
    c.Gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    c.Delete = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    c.Bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    c.Texture = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    c.Status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    c.Blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
    return c;
  }();
  return calls;
}

// Whether every command's clip lies on whole pixels of the target: then
// its scissor cut to a box holds just the pixels of the box it held.
bool WholePixelClips(const ImDrawData* d) {
  if (d->FramebufferScale.x != 1 || d->FramebufferScale.y != 1) return false;
  for (int n = 0; n < d->CmdListsCount; n++) {
    for (const ImDrawCmd& c : d->CmdLists[n]->CmdBuffer) {
      const ImVec4 r(c.ClipRect.x - d->DisplayPos.x, c.ClipRect.y - d->DisplayPos.y, c.ClipRect.z - d->DisplayPos.x,
                     c.ClipRect.w - d->DisplayPos.y);
      if (r.x != std::floor(r.x) || r.y != std::floor(r.y) || r.z != std::floor(r.z) || r.w != std::floor(r.w))
        return false;
    }
  }
  return true;
}

}  // namespace

// Moves rows already in the back buffer by s.By, upwards when it is positive. With a box from 100
// to 300 and By = 20, rows 120 to 300 land on 100 to 280; with By = -20, rows 100 to 280 land on
// 120 to 300. False means nothing was moved and the caller must redraw the box.
bool Window::Gpu::MoveRows(const Raster::Shift& s, int w, int h) {
  const FramebufferCalls& fb = Framebuffers();
  if (!fb.Ok()) return false;
  const Raster::Box& in = s.In;
  // The rows that stay in the box, top down, before and after the move.
  const int y0 = std::max(in.Y0, in.Y0 + s.By), y1 = std::min(in.Y1, in.Y1 + s.By);
  const int bw = in.X1 - in.X0, bh = y1 - y0;
  // The shift is as large as the box, so no old row remains in it and there is nothing to copy.
  if (bw <= 0 || bh <= 0) return true;
  if (!moveFbo || moveW < bw || moveH < bh) {
    if (moveFbo) fb.Delete(1, &moveFbo);
    if (moveTex) glDeleteTextures(1, &moveTex);
    moveFbo = moveTex = 0;
    // Sized for the whole window rather than this box, so later moves of other boxes can reuse it.
    moveW = w;
    moveH = h;
    glGenTextures(1, &moveTex);
    glBindTexture(GL_TEXTURE_2D, moveTex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    fb.Gen(1, &moveFbo);
    fb.Bind(GL_FRAMEBUFFER, moveFbo);
    fb.Texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, moveTex, 0);
    const bool complete = fb.Status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    fb.Bind(GL_FRAMEBUFFER, 0);
    if (!complete) {
      fb.Delete(1, &moveFbo);
      glDeleteTextures(1, &moveTex);
      moveFbo = moveTex = 0;
      return false;
    }
  }
  // Blits are cut by the scissor, and one left over from earlier drawing would lose rows.
  glDisable(GL_SCISSOR_TEST);
  fb.Bind(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  fb.Bind(GL_DRAW_FRAMEBUFFER, moveFbo);
  // The rows go through a texture because a blit within one framebuffer is undefined where source
  // and target overlap, as they do in a short scroll. Rows are flipped for GL: with h = 600, rows
  // 120 to 300 are read from 300 to 480.
  fb.Blit(in.X0, h - y1, in.X1, h - y0, 0, 0, bw, bh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  fb.Bind(GL_READ_FRAMEBUFFER, moveFbo);
  fb.Bind(GL_DRAW_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  fb.Blit(0, 0, bw, bh, in.X0, h - (y1 - s.By), in.X1, h - (y0 - s.By), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Drawing after this must reach the window again, not the scratch texture.
  fb.Bind(GL_FRAMEBUFFER, 0);
  return true;
}

// Draws only what changed when there is a damage tracker, and the whole frame otherwise. It leaves
// in presentRects the areas that PresentGl has to show.
void Window::Gpu::RenderGl(ImDrawData* data, int w, int h, Color clear) {
  glViewport(0, 0, w, h);
  glClearColor(clear.R / 255.0f, clear.G / 255.0f, clear.B / 255.0f, 1);
  std::vector<Raster::Box> boxes{Raster::Box{0, 0, w, h}};
  Raster::Shift shift;
  if (damage) {
    damage->TrackStencil(stencil ? StencilStep : nullptr);
    damage->Track(w, h);
    const bool clips = WholePixelClips(data);
    boxes = damage->Changes(data, uint32_t(clear.R) << 16 | uint32_t(clear.G) << 8 | clear.B,
                            clips && Framebuffers().Ok());
    if (!boxes.empty() && !clips) boxes = {Raster::Box{0, 0, w, h}};
    shift = damage->Shifted();
    // Rows that cannot be moved are drawn again.
    if (shift.By && !MoveRows(shift, w, h)) boxes.push_back(shift.In);
  }
  const bool whole = boxes.size() == 1 && boxes[0] == Raster::Box{0, 0, w, h};
  if (whole) {
    // The stencil is cleared where rounded clips need it (StencilCommand::Clear).
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
  } else {
    // Each box cleared and drawn from lists of what reaches it: every
    // command cut to it, and only its triangles that come near it.
    struct Part {
      ImDrawList list;
      explicit Part(const ImDrawListSharedData* shared) : list(shared) {}
      ~Part() {  // the vertices are the frame's own
        // The buffer was borrowed from the frame's list, and ImVector would free it on destruction
        // if it still held the pointer.
        list.VtxBuffer.Data = nullptr;
        list.VtxBuffer.Size = list.VtxBuffer.Capacity = 0;
      }
    };
    const float ox = data->DisplayPos.x, oy = data->DisplayPos.y;
    for (const Raster::Box& b : boxes) {
      const float x0 = ox + float(b.X0), y0 = oy + float(b.Y0), x1 = ox + float(b.X1), y1 = oy + float(b.Y1);
      // A deque does not move its elements as it grows, so the list pointers collected below stay
      // valid.
      std::deque<Part> parts;
      std::vector<ImDrawList*> lists;
      for (int n = 0; n < data->CmdListsCount; n++) {
        const ImDrawList* from = data->CmdLists[n];
        ImDrawList& to = parts.emplace_back(from->_Data).list;
        to.VtxBuffer.Data = from->VtxBuffer.Data;
        to.VtxBuffer.Size = to.VtxBuffer.Capacity = from->VtxBuffer.Size;
        for (const ImDrawCmd& c : from->CmdBuffer) {
          ImDrawCmd k = c;
          k.ClipRect = ImVec4(std::max(c.ClipRect.x, x0), std::max(c.ClipRect.y, y0), std::min(c.ClipRect.z, x1),
                              std::min(c.ClipRect.w, y1));
          // Indices are repacked into the new list, so the offset is its current end. The vertex
          // offset stays, because the vertices are shared whole.
          k.IdxOffset = unsigned(to.IdxBuffer.Size);
          // Callbacks are kept even when their clip is empty: a skipped stencil step would upset
          // the depth that later commands test against.
          if (c.UserCallback) {
            to.CmdBuffer.push_back(k);
            continue;
          }
          if (k.ClipRect.z <= k.ClipRect.x || k.ClipRect.w <= k.ClipRect.y) continue;
          const ImDrawIdx* ix = from->IdxBuffer.Data + c.IdxOffset;
          const ImDrawVert* vx = from->VtxBuffer.Data + c.VtxOffset;
          for (unsigned i = 0; i + 3 <= c.ElemCount; i += 3) {
            const ImVec2 &p = vx[ix[i]].pos, &q = vx[ix[i + 1]].pos, &r = vx[ix[i + 2]].pos;
            // Compares the triangle's bounding box with the target box plus one unit of margin.
            // Near misses may be kept, which does no harm, as the cut clip hides them.
            if (std::max({p.y, q.y, r.y}) < y0 - 1 || std::min({p.y, q.y, r.y}) > y1 + 1 ||
                std::max({p.x, q.x, r.x}) < x0 - 1 || std::min({p.x, q.x, r.x}) > x1 + 1)
              continue;
            to.IdxBuffer.push_back(ix[i]);
            to.IdxBuffer.push_back(ix[i + 1]);
            to.IdxBuffer.push_back(ix[i + 2]);
          }
          // The count is what was added since the offset was taken: from 30 to 42 indices is 12,
          // or four triangles. A command left with none is dropped.
          k.ElemCount = unsigned(to.IdxBuffer.Size) - k.IdxOffset;
          if (k.ElemCount > 0) to.CmdBuffer.push_back(k);
        }
        lists.push_back(&to);
      }
      ImDrawData part = *data;
      part.CmdLists = lists.data();
      part.CmdListsCount = int(lists.size());
      part.TotalIdxCount = 0;
      for (const ImDrawList* l : lists) part.TotalIdxCount += l->IdxBuffer.Size;
      glEnable(GL_SCISSOR_TEST);
      // Limits the clear to this box, so the rest of the back buffer keeps the earlier frame.
      glScissor(b.X0, h - b.Y1, b.X1 - b.X0, b.Y1 - b.Y0);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(&part);
    }
    glDisable(GL_SCISSOR_TEST);
  }
  presentRects.clear();
  if (shift.By) presentRects.push_back(SDL_Rect{shift.In.X0, shift.In.Y0, shift.In.X1 - shift.In.X0, shift.In.Y1 - shift.In.Y0});
  // What lies inside the moved rows is shown with them.
  std::vector<Raster::Box> shown;
  for (const Raster::Box& b : boxes) {
    if (shift.By) {
      // The moved box is shown as one rectangle, so only the parts of each redrawn box outside it
      // are added. This also covers a failed move, whose box was redrawn in full.
      b.Outside(shift.In, &shown);
    } else {
      shown.push_back(b);
    }
  }
  for (const Raster::Box& b : shown) presentRects.push_back(SDL_Rect{b.X0, b.Y0, b.X1 - b.X0, b.Y1 - b.Y0});
}

// Shows the frame RenderGl has drawn, either by copying presentRects to the window or by swapping
// buffers, and counts the pixels shown.
void Window::Gpu::PresentGl(int w, int h) {
  // A new size is shown by a swap (the driver sizes its buffers by it);
  // the back buffer then holds nothing known, and the next frame is drawn
  // whole.
  const bool swap = !damage || w != glW || h != glH;
  glW = w;
  glH = h;
  if (!swap) {
    if (presentAll) presentRects.assign(1, SDL_Rect{0, 0, w, h});
    presentAll = false;
    presented = 0;
    bool shown = true;
    for (const SDL_Rect& r : presentRects) {
      // Rectangles count from the top and the copy from the bottom: in a height of 600, y = 100
      // with a height of 50 starts at 450. After one refusal the remaining copies are not tried.
      shown = shown && window_internal::CopySubBuffer(r.x, h - r.y - r.h, r.w, r.h);
      presented += int64_t(r.w) * r.h;
    }
    if (shown) return;
    // Refused: frames are drawn whole and swapped from now on (the back
    // buffer holds the whole frame now).
    log::Warn("window: OpenGL cannot show part of a frame; showing whole frames", {});
    damage.reset();
  }
  SDL_GL_SwapWindow(window);
  // The swap leaves the back buffer undefined, so nothing in it may be reused by the next frame.
  if (damage) damage->Touch();
  presentAll = false;
  presented = int64_t(w) * h;
}

// Maps the window once; later calls return false. True means that a mouse motion for this window
// was already waiting, among the first 16 in the queue.
bool Window::Gpu::ShowFirst() {
  if (shown) return false;
  shown = true;
  mapping = true;
  presentAll = true;
  SDL_ShowWindow(window);
  // SDL_PeepEvents does not gather events itself, so they are pumped first. Peeking leaves them in
  // the queue for the normal event loop.
  SDL_PumpEvents();
  SDL_Event evs[16];
  int n = SDL_PeepEvents(evs, 16, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
  for (int i = 0; i < n; i++)
    if (evs[i].motion.windowID == SDL_GetWindowID(window)) return true;
  return false;
}

Window::Gpu::~Gpu() {
  // The GL deletions below act on the current context, so this window's own must be bound first.
  if (gl && window) MakeCurrent(window, gl);
  if (imgui) {
    ImGui::SetCurrentContext(imgui);
    // The back-end's shutdown works on the current ImGui context, so it comes after
    // SetCurrentContext and before that context is destroyed.
    if (backend && !soft) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(imgui);
  }
  if (moveFbo) Framebuffers().Delete(1, &moveFbo);
  if (moveTex) glDeleteTextures(1, &moveTex);
  if (glyphTex) DeleteTexture(glyphTex);
  if (backdropTex) DeleteTexture(backdropTex);
  for (auto& [k, v] : shadows) DeleteTexture(v.first);
  for (auto& [k, v] : images) DeleteTexture(v.first);
  // The GL context goes after the textures, which need it for their deletion, and before the
  // window it was made for.
  if (gl) SDL_GL_DeleteContext(gl);
  if (window) SDL_DestroyWindow(window);
}

}  // namespace bexlune::ui::platform
