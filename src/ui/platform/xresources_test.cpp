// The running X server's resources (on a virtual display): Xft.dpi as it
// is now, and a change to it heard while running, also by a window loop
// that is waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/display.h"
#include "ui/platform/appearance.h"
#include "ui/platform/window.h"

// After everything else: Xlib's macros (Status, None, Bool) clash with
// other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace bexlune::ui::platform {
namespace {

// The root window's resources as a test sets them; other tests on this
// display expect none: they go, however the test ends.
struct RootResources {
  Display* x = XOpenDisplay(nullptr);
  ~RootResources() {
    if (!x) return;
    XDeleteProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER);
    XCloseDisplay(x);
  }
  void Set(const std::string& text) {
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    XSync(x, False);
  }
};

// The running X server's resources: Xft.dpi as it is now, and a change to
// it heard while running.
TEST(XResourcesTest, XftDpiIsReadAndFollowed) {
  BEXLUNE_REQUIRE_DISPLAY();
  RootResources root;
  ASSERT_NE(root.x, nullptr);
  Display* x = root.x;
  auto setResources = [&](const std::string& text) { root.Set(text); };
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

// A window loop waits on its X connection with the desktop's announcements
// beside it: a change of the resources ends a long wait and is followed,
// where a wait that does not hear it would run to its end unchanged.
TEST(XResourcesTest, AChangeEndsTheWindowLoopsWait) {
  BEXLUNE_REQUIRE_DISPLAY();
  using namespace std::chrono_literals;
  RootResources root;
  ASSERT_NE(root.x, nullptr);
  root.Set("Xft.dpi:\t96\n");
  auto host = Host::Create();
  ASSERT_TRUE(host) << host.error().Message();
  ASSERT_FLOAT_EQ((*host)->DeviceScale(), 1);
  auto win = (*host)->Open({.Id = "waiting", .Width = 100, .Height = 60}, [](Frame& f) { return f.Column(); });
  ASSERT_TRUE(win) << win.error().Message();
  (*host)->Settle(**win);
  root.Set("Xft.dpi:\t192\n");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((*host)->DeviceScale() == 1 && std::chrono::steady_clock::now() < deadline)
    (*host)->Turn(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  EXPECT_FLOAT_EQ((*host)->DeviceScale(), 2);
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the wait ran to its end";
}

}  // namespace
}  // namespace bexlune::ui::platform
