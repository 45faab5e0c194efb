#pragma once
// Helpers of the kit's window-free tests: frames over a WindowState with
// the light tokens installed, and lookups in the accessibility record.

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "ui/platform/frame.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::kit::testing {

using platform::AccessNode;
using platform::Element;
using platform::Event;
using platform::Frame;
using platform::Vec2;

// Drives frames of one build function and keeps the last frame's record.
struct Driver {
  platform::WindowState st;
  std::function<Element(Frame&)> build;
  std::vector<AccessNode> access;
  Vec2 size{600, 400};

  void Run(std::vector<Event> events = {}) {
    Frame f(st, events, size, {});
    theme::Apply(f);
    Element root = build(f);
    f.Finish(root);
    access = f.Accessibility();
  }
  void Key(platform::Key k, platform::Mods m = platform::Mods::None) { Run({Event::KeyPress(k, m)}); }
  const AccessNode* Find(std::string_view label, platform::Role role = platform::Role::None) const {
    for (const auto& a : access) {
      if (a.Label == label && (role == platform::Role::None || a.Role == role)) return &a;
    }
    return nullptr;
  }
  // A click in the middle of the element with this label, then a quiet frame.
  void Click(std::string_view label, platform::Role role = platform::Role::None) {
    const AccessNode* a = Find(label, role);
    ASSERT_NE(a, nullptr) << "no " << label;
    Vec2 c = a->Bounds.Center();
    Run({Event::Move(c.X, c.Y), Event::Down(c.X, c.Y), Event::Up(c.X, c.Y)});
    Run();
  }
  // A press in the middle of the element with this label, in one frame
  // (the caller reads what the build reported in it).
  void Tap(std::string_view label, platform::Role role = platform::Role::None) {
    const AccessNode* a = Find(label, role);
    ASSERT_NE(a, nullptr) << "no " << label;
    Vec2 c = a->Bounds.Center();
    Run({Event::Move(c.X, c.Y), Event::Down(c.X, c.Y), Event::Up(c.X, c.Y)});
  }
  void ClickAt(Vec2 c) {
    Run({Event::Move(c.X, c.Y), Event::Down(c.X, c.Y), Event::Up(c.X, c.Y)});
    Run();
  }
  bool FocusedOn(std::string_view label, platform::Role role = platform::Role::None) const {
    const AccessNode* a = Find(label, role);
    return a && a->Focused;
  }
};

}  // namespace bexlune::ui::kit::testing
