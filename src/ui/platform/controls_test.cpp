// Toggles and popup menus, driven frame by frame without a window.

#include <gtest/gtest.h>

#include "ui/platform/controls.h"

namespace bexlune::ui::platform {
namespace {

// A whole click in one frame's events; the move comes first, so the press lands where the pointer
// already is.
std::vector<Event> Click(Vec2 p) { return {Event::Move(p.X, p.Y), Event::Down(p.X, p.Y), Event::Up(p.X, p.Y)}; }

// A button that opens a menu below it; the frame's accessibility record is
// kept to find items by label.
struct MenuScene {
  MenuState state;
  std::vector<MenuItem> items;
  std::vector<std::string> chosen;
  int closed = 0;
  std::vector<AccessNode> access;

  MenuScene() {
    MenuItem copy = MenuItem::Action("Copy", "Ctrl+C");
    MenuItem cut = MenuItem::Action("Cut", "Ctrl+X");
    cut.Disabled = true;
    MenuItem md = MenuItem::Action("Markdown");
    md.Disabled = true;
    MenuItem del = MenuItem::Action("Delete row");
    del.Danger = true;
    // By index: 0 title, 1 copy, 2 cut (disabled), 3 separator, 4 submenu, 5 check, 6 delete. The
    // highlight can rest on 1, 4, 5 and 6, which the key sequences below count on.
    items = {MenuItem::Title("Edit"),
             copy,
             cut,
             MenuItem::Separator(),
             MenuItem::Sub("Copy as", {MenuItem::Action("CSV"), MenuItem::Action("JSON"), md}),
             MenuItem::Check("Wrap lines", true, "Long values wrap"),
             del};
  }

  // Runs one whole frame. Open is set before Menu is called, so a click builds the menu in the
  // same frame, and the record is taken after Finish, so Center and Shown answer for the frame
  // just run.
  void Frame1(WindowState& st, std::vector<Event> events) {
    Frame f(st, events, {500, 400}, {});
    auto button = f.Row().Size(80, 24).Label("Menu").SetRole(Role::Button).Focusable();
    if (button.Clicked()) state.Open = true;
    MenuResult r = Menu(f, button, state, items);
    if (!r.Chosen.empty()) chosen.push_back(r.Chosen);
    if (r.Closed) closed++;
    f.Finish(f.Column().Padding(10).AlignItems(Align::Start).Add(button));
    access = f.Accessibility();
  }

  // Takes the first node with the label, in the record of the last Frame1 call; a missing label
  // fails the test but lets it run on with a default point.
  Vec2 Center(std::string_view label) const {
    for (const AccessNode& a : access) {
      if (a.Label == label) return a.Bounds.Center();
    }
    ADD_FAILURE() << "no " << label;
    return {};
  }
  bool Shown(std::string_view label) const {
    return std::any_of(access.begin(), access.end(), [&](const AccessNode& a) { return a.Label == label; });
  }
};

std::vector<Event> Keys(std::initializer_list<Key> keys) {
  std::vector<Event> out;
  for (Key k : keys) out.push_back(Event::KeyPress(k));
  return out;
}

TEST(MenuTest, KeysMoveRoundChooseAndOpenSubmenus) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string chosen;  // empty: nothing chosen and the menu still open
    bool subOpen = false;
  };
  // Traced for the submenu case that goes round: Down to 1, Down to 4 past 2 and 3, Right to CSV,
  // Down to JSON, Down past the disabled Markdown back to CSV, Enter.
  const Case cases[] = {
      {"down from nothing takes the first item, past the title", {Key::Down, Key::Enter}, "Copy"},
      {"disabled items and separators are passed over; Enter opens a submenu", {Key::Down, Key::Down, Key::Enter}, "", true},
      {"right opens the submenu at its first item", {Key::Down, Key::Down, Key::Right, Key::Down, Key::Enter},
       "JSON"},
      {"the submenu's disabled item is passed over and the list goes round",
       {Key::Down, Key::Down, Key::Right, Key::Down, Key::Down, Key::Enter}, "CSV"},
      {"left closes the submenu", {Key::Down, Key::Down, Key::Right, Key::Left}, "", false},
      {"escape closes only the submenu", {Key::Down, Key::Down, Key::Right, Key::Escape}, "", false},
      {"up from nothing takes the last item", {Key::Up, Key::Enter}, "Delete row"},
      {"end then down goes round to the first", {Key::End, Key::Down, Key::Space}, "Copy"},
      {"a check item is chosen like an action", {Key::End, Key::Up, Key::Enter}, "Wrap lines"},
      {"home", {Key::End, Key::Home, Key::Enter}, "Copy"},
  };
  for (const Case& c : cases) {
    WindowState st;
    MenuScene s;
    s.Frame1(st, {});
    // The first frame gives the button its place: padding 10 and size 80 by 24 put its centre at
    // (50, 22).
    s.Frame1(st, Click({50, 22}));
    s.Frame1(st, {});
    ASSERT_TRUE(s.state.Open) << c.name;
    // One key to a frame, so each acts on the state the one before it left.
    for (Key k : c.keys) s.Frame1(st, Keys({k}));
    s.Frame1(st, {});
    if (c.chosen.empty()) {
      EXPECT_TRUE(s.chosen.empty()) << c.name;
      EXPECT_TRUE(s.state.Open) << c.name;
      // CSV exists only in the submenu, so its presence in the record tells whether the submenu is
      // open.
      EXPECT_EQ(s.Shown("CSV"), c.subOpen) << c.name;
    } else {
      EXPECT_EQ(s.chosen, std::vector<std::string>{c.chosen}) << c.name << ": a choice is reported once";
      EXPECT_FALSE(s.state.Open) << c.name;
      EXPECT_EQ(s.closed, 1) << c.name;
      EXPECT_FALSE(s.Shown("CSV")) << c.name;
    }
  }
}

// Follows the pointer through the menu. The idle frames after the events let the record read next
// reflect what an event opened or closed.
TEST(MenuTest, PointerHighlightsOpensSubmenusAndChooses) {
  WindowState st;
  MenuScene s;
  s.Frame1(st, {});
  s.Frame1(st, Click({50, 22}));
  s.Frame1(st, {});
  // A disabled item takes the click and does nothing.
  s.Frame1(st, Click(s.Center("Cut")));
  s.Frame1(st, {});
  EXPECT_TRUE(s.state.Open);
  EXPECT_TRUE(s.chosen.empty());
  // Resting on the submenu item opens its submenu beside the menu.
  Vec2 sub = s.Center("Copy as");
  s.Frame1(st, {Event::Move(sub.X, sub.Y)});
  s.Frame1(st, {});
  ASSERT_TRUE(s.Shown("JSON"));
  EXPECT_GT(s.Center("JSON").X, sub.X);
  // Moving onto another item closes it again; back on it opens it.
  Vec2 copy = s.Center("Copy");
  s.Frame1(st, {Event::Move(copy.X, copy.Y)});
  s.Frame1(st, {});
  EXPECT_FALSE(s.Shown("JSON"));
  s.Frame1(st, {Event::Move(sub.X, sub.Y)});
  s.Frame1(st, {});
  // The submenu's disabled item cannot be chosen; an enabled one can, once.
  s.Frame1(st, Click(s.Center("Markdown")));
  s.Frame1(st, {});
  EXPECT_TRUE(s.chosen.empty());
  // The click's own move highlights JSON and its press and release choose it; the two idle frames
  // would show a second report.
  s.Frame1(st, Click(s.Center("JSON")));
  s.Frame1(st, {});
  s.Frame1(st, {});
  EXPECT_EQ(s.chosen, std::vector<std::string>{"JSON"});
  EXPECT_FALSE(s.state.Open);
  EXPECT_FALSE(s.Shown("Copy"));
}

TEST(MenuTest, APressOutsideClosesTheMenuAndTheFocusGoesBack) {
  WindowState st;
  MenuScene s;
  s.Frame1(st, {});
  s.Frame1(st, Click({50, 22}));
  s.Frame1(st, {});
  ASSERT_TRUE(s.state.Open);
  s.Frame1(st, Click({450, 380}));
  s.Frame1(st, {});
  EXPECT_FALSE(s.state.Open);
  EXPECT_TRUE(s.chosen.empty());
  EXPECT_EQ(s.closed, 1);
  // Escape closes a menu opened from the keyboard and leaves the focus on
  // its button.
  s.Frame1(st, {Event::KeyPress(Key::Tab)});
  // Open is set by hand here, as a caller may, with the focus already on the button from the Tab
  // above.
  s.state.Open = true;
  s.Frame1(st, {});
  // MenuBuilder::Keys does not read Escape, so this closing is not its doing.
  s.Frame1(st, Keys({Key::Escape}));
  s.Frame1(st, {});
  EXPECT_FALSE(s.state.Open);
  bool focused = false;
  for (const AccessNode& a : s.access) {
    if (a.Label == "Menu") focused = a.Focused;
  }
  EXPECT_TRUE(focused);
}

// RunMenu closes the menu when some other element holds the focus; was is cleared with it, so the
// idle frame adds no second Closed.
TEST(MenuTest, TabMovesTheFocusOnAndClosesTheMenu) {
  WindowState st;
  MenuScene s;
  s.Frame1(st, {});
  s.Frame1(st, Click({50, 22}));
  s.Frame1(st, {});
  ASSERT_TRUE(s.state.Open);
  s.Frame1(st, Keys({Key::Tab}));
  s.Frame1(st, {});
  EXPECT_FALSE(s.state.Open);
  EXPECT_EQ(s.closed, 1);
  EXPECT_TRUE(s.chosen.empty());
}

TEST(SelectBaseTest, TabClosesTheListAndMovesOn) {
  WindowState st;
  int picked = -1;
  bool open = false;
  bool secondFocused = false;
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    auto trigger = f.Row().Size(100, 24).Label("Kind");
    SelectBase sel(f, trigger, 3, 0, nullptr);
    if (sel.Open()) {
      auto popup = f.Scope("popup");  // the list's elements keep out of the ids that follow
      for (int i = 0; i < 3; i++) {
        auto scope = f.Scope(uint64_t(i));
        sel.Item(i, f.Row().Size(100, 20).Label("item " + std::to_string(i)));
      }
      sel.Show(f.Column());
    }
    open = sel.Open();
    // Picked() holds for one frame, so a pick is kept here for the check at the end.
    if (sel.Picked() >= 0) picked = sel.Picked();
    auto next = f.Row().Size(100, 24).Label("Next").Focusable();
    secondFocused = next.Focused();
    f.Finish(f.Column().AlignItems(Align::Start).Gap(100).Add({trigger, next}));
  };
  frame({});
  // Tab reaches the trigger, the first focusable element; Down then opens the list on item 0.
  frame(Keys({Key::Tab}));
  frame(Keys({Key::Down}));
  frame({});
  ASSERT_TRUE(open);
  // With the list open, Tab moves to Next, and the constructor sees the trigger without the focus
  // and closes.
  frame(Keys({Key::Tab}));
  frame({});
  EXPECT_FALSE(open);
  EXPECT_TRUE(secondFocused);
  EXPECT_EQ(picked, -1);
}

TEST(ToggleTest, ClickAndSpaceFlipTheValue) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool disabled;
    bool want;
  };
  // In the check box (20, 10) falls in the gap between the 16-wide box and the label at 26, so the
  // click shows that the whole row is the target.
  const Case cases[] = {
      {"click", Click({20, 10}), false, true},
      {"space while focused", {Event::KeyPress(Key::Tab), Event::KeyPress(Key::Space)}, false, true},
      {"space without focus", {Event::KeyPress(Key::Space)}, false, false},
      {"disabled", Click({20, 10}), true, false},
  };
  for (const Case& c : cases) {
    WindowState st;
    bool value = false;
    std::vector<AccessNode> access;
    auto frame = [&](std::vector<Event> ev) {
      Frame f(st, ev, {300, 200}, {});
      Element box;
      if (c.disabled) {
        box = f.Row().Size(40, 20).Label("Cascade").Disabled();
        Toggle(box, &value);
      } else {
        box = CheckBox(f, "Cascade", &value);
      }
      f.Finish(f.Column().AlignItems(Align::Start).Add(box));
      access = f.Accessibility();
    };
    frame({});
    frame(c.events);
    frame({});
    EXPECT_EQ(value, c.want) << c.name;
    ASSERT_FALSE(access.empty());
    EXPECT_EQ(access[0].Role, Role::CheckBox);
    // The record comes from the idle frame, so it shows the value as Toggle read it back.
    EXPECT_EQ(access[0].Selected, c.want) << c.name;
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
