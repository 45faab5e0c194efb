// Modal dialogs, overlay stacking and the keyboard focus, driven frame by
// frame without a window.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ui/platform/frame.h"

namespace bexlune::ui::platform {
namespace {

// Input goes in with the constructor, before build runs, so it can only meet the hit areas and
// focus order that the frame before left in st. A test therefore lays a scene out in one frame and
// presses it in a later one. The size of 400 by 300 is what the coordinates in the tests are
// worked out from.
template <typename Build>
void RunFrame(WindowState& st, std::vector<Event> events, Build&& build, Vec2 size = {400, 300}) {
  Frame f(st, events, size, {});
  Element root = build(f);
  f.Finish(root);
}

std::vector<Event> Click(float x, float y) { return {Event::Move(x, y), Event::Down(x, y), Event::Up(x, y)}; }

// A window with two buttons behind a dialog; the dialog holds a text field,
// an OK button and a Select-like trigger whose popup is built before the
// dialog call (as widgets inside a dialog do).
struct DialogScene {
  bool open = false;
  bool popup = false;
  std::string name;
  std::map<std::string, int> clicks;
  // Written by label as each widget is built and not cleared, so a widget that is no longer built
  // keeps its last value here.
  std::map<std::string, bool> focused;
  std::optional<float> top;
  // Taken from LastRect while the scene is being built, before Finish places anything, so they
  // hold the layout of an earlier frame.
  Rect popupRect, triggerRect, boxRect;
  uint32_t layers = 0;

  Element Button(Frame& f, const char* label, float w = 80) {
    auto b = f.Row().Size(w, 24).Label(label).SetRole(Role::Button).Focusable();
    if (b.Clicked()) clicks[label]++;
    focused[label] = b.Focused();
    return b;
  }

  Element operator()(Frame& f) {
    // Elements without a key are numbered in the order of the calls. The window's own row comes
    // before the dialog, so its buttons keep their ids while the dialog comes and goes, and the
    // focus can return to them.
    auto behind = f.Row().Gap(10).Padding(10);
    auto opener = Button(f, "Open");
    if (opener.Clicked()) open = true;
    behind.Add({opener, Button(f, "Other")});
    if (open) {
      auto field = f.TextInput("name", name, "Name");
      field.El.Width(180).Label("Name");
      focused["Name"] = field.El.Focused();
      auto trigger = Button(f, "Kind", 120);
      if (trigger.Clicked()) popup = !popup;
      auto item = Button(f, "Item", 120);
      // The trigger gets its parent with box.Add below. That is early enough, since the overlays
      // are sorted in Finish, when the whole tree is linked.
      f.Popover(trigger, &popup, f.Column().Padding(4).Add(item));
      auto box = f.Column().Width(220).Padding(10).Gap(8).AlignItems(Align::Start).SetRole(Role::Dialog);
      box.Add({field.El, trigger, Button(f, "OK")});
      f.Modal(&open, box, Color{0, 0, 0, 90}, top);
      triggerRect = trigger.LastRect();
      popupRect = item.LastRect();
      boxRect = box.LastRect();
    }
    layers = f.LayerCount();
    return f.Column().AlignItems(Align::Start).Add(behind);
  }
};

TEST(FocusTest, ModalClosesOnScrimPressAndEscapeButNotOnPressesInside) {
  struct Case {
    const char* name;
    std::function<std::vector<Event>(const DialogScene&)> events;
    bool open;
    bool popup;
    int behindClicks;
  };
  // The box is 220 wide and centred in 400, so it spans x from 90 to 310: both scrim presses, at x
  // 5 and 50, miss it. The point (50, 22) is the middle of Open, which lies from (10, 10) to (90,
  // 34). Five units in from the box's corner is still inside its padding of 10, clear of the
  // widgets.
  const Case cases[] = {
      {"press on the scrim", [](const DialogScene&) { return Click(5, 290); }, false, false, 0},
      {"press on the scrim over a button behind",
       [](const DialogScene&) { return Click(50, 22); }, false, false, 0},
      {"escape", [](const DialogScene&) { return std::vector<Event>{Event::KeyPress(Key::Escape)}; }, false, false,
       0},
      {"press inside the box", [](const DialogScene& s) { return Click(s.boxRect.X + 5, s.boxRect.Y + 5); }, true,
       false, 0},
  };
  for (const Case& c : cases) {
    WindowState st;
    DialogScene scene;
    scene.open = true;
    RunFrame(st, {}, scene);
    RunFrame(st, {}, scene);
    RunFrame(st, c.events(scene), scene);
    RunFrame(st, {}, scene);
    EXPECT_EQ(scene.open, c.open) << c.name;
    EXPECT_EQ(scene.clicks["Open"] + scene.clicks["Other"], c.behindClicks) << c.name;
  }
}

TEST(FocusTest, APopupInsideAModalLiesAboveItAndClosesFirst) {
  WindowState st;
  DialogScene scene;
  scene.open = true;
  RunFrame(st, {}, scene);
  RunFrame(st, {}, scene);
  Vec2 t = scene.triggerRect.Center();
  RunFrame(st, Click(t.X, t.Y), scene);
  RunFrame(st, {}, scene);
  RunFrame(st, {}, scene);
  ASSERT_TRUE(scene.popup);
  EXPECT_EQ(scene.layers, 3u);
  // Placed against the trigger as laid out in the dialog, not at the origin.
  EXPECT_NEAR(scene.popupRect.X, scene.triggerRect.X + 4, 0.5);
  // One 4 is the gap under the trigger, the other the padding of the popup's column, which also
  // moves the item right by 4 in the check above.
  EXPECT_NEAR(scene.popupRect.Y, scene.triggerRect.Bottom() + 4 + 4, 0.5);
  // Its item takes a click (it lies above the scrim).
  Vec2 i = scene.popupRect.Center();
  RunFrame(st, Click(i.X, i.Y), scene);
  EXPECT_EQ(scene.clicks["Item"], 1);
  EXPECT_TRUE(scene.open);
  // Escape closes the popup first, then the dialog.
  RunFrame(st, {Event::KeyPress(Key::Escape)}, scene);
  RunFrame(st, {}, scene);
  EXPECT_FALSE(scene.popup);
  EXPECT_TRUE(scene.open);
  // A press on the scrim while the popup is open closes only the popup.
  scene.popup = true;
  RunFrame(st, {}, scene);
  RunFrame(st, {}, scene);
  RunFrame(st, Click(5, 290), scene);
  RunFrame(st, {}, scene);
  EXPECT_FALSE(scene.popup);
  EXPECT_TRUE(scene.open);
  RunFrame(st, {Event::KeyPress(Key::Escape)}, scene);
  RunFrame(st, {}, scene);
  EXPECT_FALSE(scene.open);
}

TEST(FocusTest, TabStaysInsideTheTopmostModalAndFocusComesBack) {
  WindowState st;
  DialogScene scene;
  RunFrame(st, {}, scene);
  // Focus the opener by Tab, then open the dialog with a click on it.
  RunFrame(st, {Event::KeyPress(Key::Tab)}, scene);
  EXPECT_TRUE(scene.focused["Open"]);
  RunFrame(st, Click(50, 22), scene);
  RunFrame(st, {}, scene);
  ASSERT_TRUE(scene.open);
  EXPECT_FALSE(scene.focused["Open"]) << "nothing behind the dialog keeps the focus";
  // Tab runs through the field, the trigger and OK, and round again.
  std::vector<std::string> seen;
  // Four presses for three stops, so the last must wrap to the field. The map is sorted by name,
  // but as one id has the focus at a time each frame adds one label, and seen follows the order of
  // the presses.
  for (int i = 0; i < 4; i++) {
    RunFrame(st, {Event::KeyPress(Key::Tab)}, scene);
    for (auto& [k, v] : scene.focused) {
      if (v) seen.push_back(k);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Name", "Kind", "OK", "Name"}));
  RunFrame(st, {Event::KeyPress(Key::Tab, Mods::Shift)}, scene);
  EXPECT_TRUE(scene.focused["OK"]) << "Shift+Tab wraps backwards";
  // Closing gives the focus back to the opener.
  RunFrame(st, {Event::KeyPress(Key::Escape)}, scene);
  // Finish hands the focus back after the scene has asked Focused, so the result shows one frame
  // later.
  RunFrame(st, {}, scene);
  EXPECT_FALSE(scene.open);
  EXPECT_TRUE(scene.focused["Open"]);
}

// The window's main control takes the focus when a dialog closes and what
// had the focus before it is gone, or when the focused element leaves the
// window; what is still there gets the focus back as before.
TEST(FocusTest, TheFocusIsNeverLeftOnNothing) {
  struct Case {
    const char* name;
    bool dialog;       // the opener opens a dialog, whose OK closes it
    bool openerGoes;   // the opener is gone once the dialog has done (or once pressed)
    const char* want;  // focused afterwards
  };
  for (const Case& c : std::vector<Case>{
           {"dialog closes, opener stays", true, false, "Open"},
           {"dialog closes, opener gone", true, true, "Grid"},
           {"focused element gone", false, true, "Grid"},
       }) {
    SCOPED_TRACE(c.name);
    WindowState st;
    bool open = false, opener = true, done = false;
    std::map<std::string, bool> focused;
    Rect okAt;
    auto scene = [&](Frame& f) {
      // Cleared for each build, so that a label which is no longer built can't count as focused at
      // the end.
      focused.clear();
      auto button = [&](const char* label) {
        auto b = f.Row().Size(80, 24).Label(label).SetRole(Role::Button).Focusable();
        focused[label] = b.Focused();
        return b;
      };
      auto row = f.Row().Gap(10).Padding(10);
      if (opener) {
        auto b = button("Open");
        if (b.Clicked()) {
          if (c.dialog) open = true;
          else done = true;
        }
        row.Add(b);
      }
      auto grid = f.Row().Size(120, 80).Label("Grid").SetRole(Role::Grid).FocusHome();
      focused["Grid"] = grid.Focused();
      row.Add(grid);
      if (open) {
        auto ok = button("OK");
        // Clearing open ahead of the Modal call leaves the dialog out of this very frame, so its
        // closing is settled in this frame's Finish.
        if (ok.Clicked()) open = false, done = true;
        okAt = ok.LastRect();
        f.Modal(&open, f.Column().Width(200).Padding(10).SetRole(Role::Dialog).Add(ok));
      }
      return f.Column().AlignItems(Align::Start).Add(row);
    };
    RunFrame(st, {}, scene);
    RunFrame(st, {Event::KeyPress(Key::Tab)}, scene);
    ASSERT_TRUE(focused["Open"]);
    RunFrame(st, {Event::KeyPress(Key::Enter)}, scene);
    if (c.dialog) {
      RunFrame(st, {}, scene);
      RunFrame(st, Click(okAt.X + 5, okAt.Y + 5), scene);
    }
    ASSERT_TRUE(done);
    if (c.openerGoes) opener = false;
    // The first frame settles the focus in its Finish, the second reads where it went.
    RunFrame(st, {}, scene);
    RunFrame(st, {}, scene);
    std::string got;
    // Joining the names makes two focused elements fail as surely as none: the result would be a
    // longer string or an empty one.
    for (auto& [k, v] : focused) {
      if (v) got += k;
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(FocusTest, ModalCentredOrAtTheTop) {
  struct Case {
    std::optional<float> top;
    float wantY;
  };
  for (Case c : {Case{std::nullopt, 0}, Case{72.0f, 72}}) {
    WindowState st;
    DialogScene scene;
    scene.open = true;
    scene.top = c.top;
    RunFrame(st, {}, scene);
    RunFrame(st, {}, scene);
    EXPECT_EQ(scene.boxRect.X, std::round((400 - 220) / 2.0f));
    if (c.top) {
      EXPECT_EQ(scene.boxRect.Y, c.wantY);
    } else {
      EXPECT_EQ(scene.boxRect.Y, std::round((300 - scene.boxRect.H) / 2));
    }
  }
}

TEST(FocusTest, TextFieldsTakeTheFocusByTabClickAndCode) {
  WindowState st;
  std::string a = "alpha", b, c;
  std::vector<bool> focused(3), want(3);
  bool focusC = false, disableB = false;
  auto build = [&](Frame& f) {
    auto col = f.Column().AlignItems(Align::Start).Gap(4);
    std::string* values[] = {&a, &b, &c};
    for (int i = 0; i < 3; i++) {
      TextInputOptions o;
      o.Disabled = i == 1 && disableB;
      auto field = f.TextInput("f" + std::to_string(i), *values[i], "", o);
      field.El.Size(100, 20);
      if (i == 2 && focusC) {
        field.El.Focus();
        focusC = false;
      }
      focused[size_t(i)] = field.El.Focused();
      // WantActive is set at the end of a frame, so want shows the focus as the frame before left
      // it, while focused shows the current one. Hence the extra empty frames before want is
      // checked.
      want[size_t(i)] = field.State->WantActive;
      col.Add(field.El);
    }
    return col;
  };
  RunFrame(st, {}, build);
  RunFrame(st, {Event::KeyPress(Key::Tab)}, build);
  EXPECT_EQ(focused, (std::vector<bool>{true, false, false}));
  RunFrame(st, {}, build);
  EXPECT_EQ(want, (std::vector<bool>{true, false, false})) << "the focused field is the one edited";
  // Fields are 20 high with gaps of 4, so the second spans y from 24 to 44 and 34 is its middle.
  RunFrame(st, Click(50, 34), build);  // the second field
  RunFrame(st, {}, build);
  EXPECT_EQ(want, (std::vector<bool>{false, true, false}));
  focusC = true;
  RunFrame(st, {}, build);
  RunFrame(st, {}, build);
  EXPECT_EQ(want, (std::vector<bool>{false, false, true}));
  // A disabled field is passed over.
  disableB = true;
  // From the third field the first Tab wraps to the first field; the second Tab then skips the
  // disabled one and lands on the third again.
  RunFrame(st, {Event::KeyPress(Key::Tab)}, build);
  RunFrame(st, {Event::KeyPress(Key::Tab)}, build);
  EXPECT_EQ(focused, (std::vector<bool>{false, false, true}));
}

TEST(FocusTest, FocusHandlesAndTheAccessibilityRecord) {
  WindowState st;
  FocusHandle h;
  bool give = false;
  std::vector<AccessNode> access;
  bool focused = false;
  auto frame = [&] {
    Frame f(st, {}, {400, 300}, {});
    // Comes before Bind in the frame: the handle still has the id that an earlier frame's Bind put
    // in it, so the first frame must run without give.
    if (give) f.Focus(h);
    auto title = f.Text("Settings").SetRole(Role::Heading);
    auto item = f.Row().Size(50, 20).Label("General").Description("Theme and fonts").Bind(h);
    focused = f.Focused(h);
    f.Finish(f.Column().Add({title, item}));
    access = f.Accessibility();
  };
  frame();
  EXPECT_FALSE(focused);
  give = true;
  frame();
  give = false;
  frame();
  EXPECT_TRUE(focused);
  // Two nodes and not three, as the column has no role, label or value and so gets no entry.
  ASSERT_EQ(access.size(), 2u);
  EXPECT_EQ(access[0].Role, Role::Heading);
  EXPECT_EQ(access[1].Description, "Theme and fonts");
  EXPECT_TRUE(access[1].Focused);
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

TEST(FocusTest, MultiLineFieldGrowsBetweenItsLeastAndMostLines) {
  struct Case {
    std::string text;
    int lines;
  };
  const float lh = 13 * AscentDescentPerEm("Instrument Sans");
  // Too few lines are raised to 2 and too many cut to 5: the 11 lines of the last case show 5,
  // while 3 lie within the range and stay.
  for (const Case& c : {Case{"", 2}, Case{"one", 2}, Case{"a\nb\nc", 3}, Case{"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", 5}}) {
    WindowState st;
    std::string value = c.text;
    Rect r;
    for (int i = 0; i < 2; i++) {
      Frame f(st, {}, {400, 300}, {});
      auto area = f.TextArea("notes", value, 2, 5);
      area.El.Width(200);
      f.Finish(f.Column().AlignItems(Align::Start).Add(area.El));
      r = f.RectOf(area.El);
    }
    EXPECT_EQ(r.H, std::ceil(lh * float(c.lines)) + 8) << c.text;
  }
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

TEST(FocusTest, AMenuAtAPointInsideAModalLiesAboveIt) {
  WindowState st;
  bool open = true, menu = true;
  int clicks = 0;
  Rect itemRect;
  auto build = [&](Frame& f) {
    auto item = f.Row().Size(100, 24).Label("Copy");
    if (item.Clicked()) clicks++;
    f.PopoverAt("cell-menu", {150, 140}, &menu, f.Column().Add(item));
    // The menu is declared before the dialog, so call order alone would put the dialog on top. The
    // box covers (100, 100) to (300, 200), and the item's middle at (200, 152) lies within it, so
    // a click reaches the item only if the menu was sorted above.
    f.Modal(&open, f.Column().Size(200, 100));
    itemRect = item.LastRect();
    return f.Column();
  };
  RunFrame(st, {}, build);
  RunFrame(st, {}, build);
  // The point has no height and the gap is 0, so the menu's top edge is the point's own y.
  ASSERT_EQ(itemRect.Y, 140);
  RunFrame(st, Click(itemRect.Center().X, itemRect.Center().Y), build);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(open);
}

}  // namespace
}  // namespace bexlune::ui::platform
