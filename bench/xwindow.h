#pragma once
// What the benchmarks read back of other programs' windows on the virtual
// display: a top-level window's title and a hash of its pixels. Include it
// after the program's headers (Xlib's macros would rename their names).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace bexlune::bench {

// The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
inline std::string WindowName(Display* d, ::Window w) {
  std::string out;
  for (Atom prop : {XInternAtom(d, "_NET_WM_NAME", False), Atom(XA_WM_NAME)}) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (!out.empty()) break;
  }
  return out;
}

// A hash of the pixels of w's top-left width × height as the server holds
// them, never 0; 0 when they cannot be read.
inline uint64_t PictureHash(Display* d, ::Window w, int width, int height) {
  XImage* img = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!img) return 0;
  uint64_t h = 1469598103934665603ull;
  const size_t bytes = size_t(img->bytes_per_line) * size_t(img->height);
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    uint64_t v;
    std::memcpy(&v, img->data + i, 8);
    h = (h ^ v) * 1099511628211ull;
  }
  XDestroyImage(img);
  return h | 1;
}

}  // namespace bexlune::bench
