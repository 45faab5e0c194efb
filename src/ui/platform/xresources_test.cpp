// The running X server's resources (on a virtual display): Xft.dpi as it
// is now, and a change to it heard while running.

#include <gtest/gtest.h>

#include <string>

#include "testing/display.h"
#include "ui/platform/appearance.h"

// After everything else: Xlib's macros (Status, None, Bool) clash with
// other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace bexlune::ui::platform {
namespace {

// The running X server's resources: Xft.dpi as it is now, and a change to
// it heard while running.
TEST(XResourcesTest, XftDpiIsReadAndFollowed) {
  BEXLUNE_REQUIRE_DISPLAY();
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  auto setResources = [&](const std::string& text) {
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    XSync(x, False);
  };
  // Other tests on this display expect no resources: they go, however
  // this test ends.
  struct Cleanup {
    Display* x;
    ~Cleanup() {
      XDeleteProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER);
      XCloseDisplay(x);
    }
  } cleanup{x};
  setResources("Xft.antialias:\t1\nXft.dpi:\t144\n");
  auto desktop = DesktopAppearance();
  EXPECT_EQ(desktop->XftDpi(), 144);
  EXPECT_FLOAT_EQ(ReadDesktop(*desktop).DeviceScale, 1.5f);
  EXPECT_FALSE(desktop->Changed());
  setResources("Xft.dpi: 192\n");
  EXPECT_TRUE(desktop->Changed());
  EXPECT_FALSE(desktop->Changed()) << "reported once";
  EXPECT_EQ(desktop->XftDpi(), 192);
  XDeleteProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER);
  XSync(x, False);
  EXPECT_EQ(desktop->XftDpi(), std::nullopt);
}

}  // namespace
}  // namespace bexlune::ui::platform
