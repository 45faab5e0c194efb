#pragma once
// The drawing side of a window, through OpenGL or on the processor: its
// SDL window and GL context, its ImGui context and the textures the
// painter asks for. Only the window's own files read it.

#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ui/platform/paint.h"
#include "ui/platform/raster.h"
#include "ui/platform/window.h"

namespace bexlune::ui::platform {

namespace window_internal {

// Makes a window's GL context current for real. SDL skips the switch when
// it believes the context is current already, but other toolkits in the
// process (GTK composing a web view) make their own contexts current
// behind its back: without the release first, the frame's uploads and
// draws would go to theirs.
void MakeCurrent(SDL_Window* window, SDL_GLContext gl);

// Whether a window's size is given in device pixels (X11, where the
// program scales) rather than in logical ones (Wayland, where the drawable
// outgrows the window by the output's scale).
bool WindowInDevicePixels();

// Whether the current GL context's window shows parts of its back buffer
// without a swap (GLX_MESA_copy_sub_buffer), and that copy of one part
// (x, y from the bottom left; false when the window system refused it):
// the back buffer keeps what it holds.
bool CanCopySubBuffer();
bool CopySubBuffer(int x, int y, int w, int h);

// The X connection SDL's windows share (its Display), or nullptr when the
// window is not an X11 one. The loop waits on that connection itself.
void* X11ConnectionOf(SDL_Window* window);
// The connection's descriptor.
int X11Descriptor(void* display);
// Flushes what is buffered for the server and reads what has arrived
// without waiting: the number of events then queued in the library, which
// a wait on the descriptor alone would not see.
int X11Pending(void* display);

// Writes RGBA rows (top first) as a PNG file.
Status WritePng(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba);

// Copies a region of the drawing so far into the backdrop texture (see
// TextureSource::CopyBackdrop).
struct QueuedCopy {
  TextureSource::BackdropCopy r;
  GLuint tex = 0;
};

}  // namespace window_internal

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
  // Through OpenGL where parts of the back buffer can be shown without a
  // swap: the back buffer is never swapped, so it keeps the last frame,
  // and a frame draws and shows again only the boxes `damage` finds
  // changed. Without it (nullptr) every frame is drawn whole and swapped.
  std::unique_ptr<Raster> damage;
  int glW = 0, glH = 0;  // the size last shown through OpenGL
  // Rows of the back buffer moved inside it go by way of this texture.
  GLuint moveFbo = 0, moveTex = 0;
  int moveW = 0, moveH = 0;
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
  uint64_t glyphGen = 0, glyphEpoch = 0;
  int glyphWidth = 0, glyphHeight = 0;
  std::map<std::pair<float, float>, std::pair<void*, const ShadowImage*>> shadows;
  std::optional<Rect> caret;  // this frame's active caret
  bool stencil = false;       // the framebuffer has a stencil buffer
  void* backdropTex = nullptr;
  std::deque<window_internal::QueuedCopy> copies;  // this frame's, alive until it is rendered
  static constexpr int kBackdropSize = 1024;
  bool redraw = false;
  // Picture textures by image id, with the frame that last drew them.
  std::map<uint64_t, std::pair<void*, uint64_t>> images;
  uint64_t frameNo = 0;

  // A texture of w × h RGBA bytes (RGB with rgb; nullptr: black), rows
  // first at v = 0, sampled linearly or nearest.
  void* NewTexture(int w, int h, const void* px, bool nearest = false, bool rgb = false);
  void UploadTexture(void* t, int w, int h, const void* px);
  void DeleteTexture(void* t);

  void* BackdropTexture(int* size) override;
  std::pair<void (*)(const ImDrawList*, const ImDrawCmd*), void*> CopyBackdrop(const BackdropCopy& r) override;
  void (*StencilCallback())(const ImDrawList*, const ImDrawCmd*) override;
  void SetCaret(Rect r) override { caret = r; }
  void RequestRedraw() override { redraw = true; }
  void* ImageTexture(const ImageData& img) override;
  // Forgets pictures not drawn for a while.
  void DropIdleImages();

  // ImGui's own font atlas (its default face: no text is drawn with it)
  // gives the draw lists their white pixel.
  void BuildFonts();
  // The text fields' font atlas as the renderer's texture.
  void DestroyFontsTexture();
  void CreateFontsTexture();

  void* GlyphTexture() override;
  void UploadGlyphs();
  void* ShadowTexture(float blur, float radius, int* size, int* slice) override;

  // The window's size in device pixels.
  void DrawableSize(int* w, int* h);
  // Points the processor's drawing straight at the window's surface when
  // the surface lays out its pixels as the raster does (no copy to
  // present), or at the raster's own memory.
  void DrawTarget();
  // Shows the processor's drawing in the window: the parts of it that
  // changed in the last frame, or all of it on a new or exposed surface.
  // False when the drawing went to a surface the window no longer has (a
  // frame must be drawn again).
  bool Present();
  // Draws a frame's lists through OpenGL, only within the boxes that
  // changed when it can; PresentGl shows them (all of it on a new or
  // exposed window).
  void RenderGl(ImDrawData* data, int w, int h, Color clear);
  // Moves rows of the back buffer (of w × h pixels) as the shift says;
  // false when it cannot.
  bool MoveRows(const Raster::Shift& s, int w, int h);
  void PresentGl(int w, int h);
  // Maps the window with its first frame drawn, so that it never shows
  // empty: called after drawing it, before presenting it.
  // True when the window was mapped now and the pointer is over it: the
  // news of the pointer is waiting, and the frame it asks for is due.
  bool ShowFirst();

  ~Gpu() override;
};

}  // namespace bexlune::ui::platform
