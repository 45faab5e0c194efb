// Kept apart from the window code: Xlib's macros (Status, None, ...) would
// shadow names of ours there, so this file includes none of our headers.
#include <GL/glx.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstring>
#include <initializer_list>

namespace bexlune::ui::platform {

bool X11DirectRendering(const char* display);  // window.h

bool X11DirectRendering(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return false;
  bool direct = false;
  for (const char* ext : {"DRI3", "DRI2", "NV-GLX"}) {
    int op = 0, ev = 0, err = 0;
    if (XQueryExtension(d, ext, &op, &ev, &err)) direct = true;
  }
  XCloseDisplay(d);
  return direct;
}

namespace window_internal {

bool CanCopySubBuffer();                             // window_gpu.h
bool CopySubBuffer(int x, int y, int w, int h);      // window_gpu.h
void* X11ConnectionOf(SDL_Window* window);           // window_gpu.h
int X11Descriptor(void* display);                    // window_gpu.h
int X11Pending(void* display);                       // window_gpu.h

namespace {

using CopyFn = void (*)(Display*, GLXDrawable, int, int, int, int);

// GLX_MESA_copy_sub_buffer's copy on a display, or nullptr without it.
CopyFn Copier(Display* d) {
  static Display* seen = nullptr;
  static CopyFn fn = nullptr;
  if (d != seen) {
    seen = d;
    fn = nullptr;
    const char* all = glXQueryExtensionsString(d, DefaultScreen(d));
    const char* name = "GLX_MESA_copy_sub_buffer";
    const size_t n = std::strlen(name);
    for (const char* p = all; p && (p = std::strstr(p, name)); p += n) {
      if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) {
        fn = reinterpret_cast<CopyFn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
        break;
      }
    }
  }
  return fn;
}

}  // namespace

bool CanCopySubBuffer() {
  Display* d = glXGetCurrentDisplay();
  return d && glXGetCurrentDrawable() && Copier(d);
}

bool CopySubBuffer(int x, int y, int w, int h) {
  Display* d = glXGetCurrentDisplay();
  GLXDrawable to = glXGetCurrentDrawable();
  CopyFn copy = d && to ? Copier(d) : nullptr;
  if (!copy) return false;
  // An error of the copy (a buffer the window system does not take) is
  // told, not fatal.
  static bool failed;
  failed = false;
  XSync(d, False);
  auto before = XSetErrorHandler([](Display*, XErrorEvent*) {
    failed = true;
    return 0;
  });
  copy(d, to, x, y, w, h);
  XSync(d, False);
  XSetErrorHandler(before);
  return !failed;
}

void* X11ConnectionOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

int X11Descriptor(void* display) { return ConnectionNumber(static_cast<Display*>(display)); }

int X11Pending(void* display) { return XPending(static_cast<Display*>(display)); }

}  // namespace window_internal

}  // namespace bexlune::ui::platform
