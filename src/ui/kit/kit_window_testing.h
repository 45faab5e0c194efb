#pragma once
// A window test over a gallery: a real window on the virtual display built
// by the gallery's call operator, a clock the test moves on, and helpers
// that drive it through the accessibility record as a user would and save
// screenshots in both themes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "testing/display.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit::testing {

template <typename Gallery>
class GalleryWindowTest : public ::testing::Test {
 protected:
  // Opens the window on the gallery `g` (set up by the test's SetUp first).
  void Open(std::string id, int width, int height) {
    BEXLUNE_REQUIRE_DISPLAY();
    ASSERT_TRUE(theme::RegisterFonts());
    auto h = platform::Host::Create();
    ASSERT_TRUE(h) << h.error().Message();
    host = std::move(*h);
    host->SetThemeSource(platform::ThemeSource::Light);
    auto w = host->Open({.Id = id, .Title = "Bexlune " + id, .Width = width, .Height = height}, std::ref(g));
    ASSERT_TRUE(w) << w.error().Message();
    win = *w;
    prefix = std::move(id);
    win->State().Clock = [this] { return now; };
    Settle();
  }
  void TearDown() override { host.reset(); }

  // Draws until nothing more is due (at most a few frames while a spinner
  // turns), moving the clock by a frame's time each.
  void Settle() {
    for (int i = 0; i < 8; i++) {
      now += std::chrono::milliseconds(16);
      host->Turn(std::chrono::milliseconds(0));
      if (!win->NeedsDraw(now)) return;
    }
  }
  void Wait(std::chrono::milliseconds d) {
    now += d;
    host->Turn(std::chrono::milliseconds(0));
    Settle();
  }
  // Time passes without input: no frame is drawn.
  void Idle() {
    uint64_t frames = win->FramesDrawn();
    for (int i = 0; i < 3; i++) {
      now += std::chrono::seconds(1);
      host->Turn(std::chrono::milliseconds(0));
    }
    EXPECT_EQ(win->FramesDrawn(), frames) << "an idle window draws nothing";
  }
  void Press(std::string_view label, platform::Role role = platform::Role::None) {
    ASSERT_TRUE(win->Press(label, role)) << label;
    Settle();
  }
  void Hover(std::string_view label, platform::Role role = platform::Role::None) {
    const auto* a = win->Find(label, role);
    ASSERT_NE(a, nullptr) << label;
    auto c = a->Bounds.Center();
    win->Inject(platform::Event::Move(c.X, c.Y));
    Settle();
  }
  void Key(platform::Key k, platform::Mods m = platform::Mods::None) {
    win->Inject(platform::Event::KeyPress(k, m));
    Settle();
  }
  void Type(std::string text) {
    win->Inject(platform::Event::Typed(std::move(text)));
    Settle();
  }
  // Saves <prefix>_<name>_light.png and _dark.png in the build folder.
  void Shot(const std::string& name) {
    for (auto [source, suffix] : {std::pair{platform::ThemeSource::Light, "light"},
                                  std::pair{platform::ThemeSource::Dark, "dark"}}) {
      host->SetThemeSource(source);
      Settle();
      ASSERT_TRUE(win->Draw(prefix + "_" + name + "_" + suffix + ".png"));
    }
    host->SetThemeSource(platform::ThemeSource::Light);
    Settle();
  }

  Gallery g;
  std::unique_ptr<platform::Host> host;
  platform::Window* win = nullptr;
  std::string prefix;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

}  // namespace bexlune::ui::kit::testing
