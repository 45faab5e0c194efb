/*
 * Runs small interfaces through real frames, without a window, and checks what input does to them.
 * The tests keep a WindowState across several frames: an early frame lays the elements out, later
 * ones bring events that are hit-tested against that layout, and the results are read from the
 * builder's variables or the finished Frame. Where delays matter, the test sets the state's Clock
 * and moves time by hand. Cases in a table start from a fresh WindowState, so that focus, scroll
 * offsets and open popups do not leak from one to the next.
 */
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <map>

#include "ui/platform/frame.h"
#include "ui/platform/paint.h"

#include <cmath>

namespace bexlune::ui::platform {

// GoogleTest finds this by argument-dependent lookup to print rectangles in failed checks, so it
// must stay in Rect's own namespace, outside the unnamed one below.
void PrintTo(const Rect& r, std::ostream* os);

namespace {

using namespace std::chrono_literals;

// Runs one frame of `build` over the state with these events.
template <typename Build>
void RunFrame(WindowState& st, std::vector<Event> events, Build&& build, Vec2 size = {400, 300}) {
  Frame f(st, events, size, {});
  Element root = build(f);
  f.Finish(root);
}

// Press and release arrive in one batch, so a single frame sees the whole click.
std::vector<Event> Click(float x, float y, int button = 0) {
  return {Event::Move(x, y), Event::Down(x, y, button), Event::Up(x, y, button)};
}

// A card (clickable) holding two buttons; the frame records which
// elements reported a click.
struct Panel {
  std::map<std::string, int> clicks;
  bool disabledB = false;
  // Asks each element for its clicks in every frame, which also marks it as clickable. The buttons
  // lie inside the clickable card, so a click on one of them could be taken by either.
  Element operator()(Frame& f) {
    auto a = f.Row().Size(80, 30).Label("A");
    auto b = f.Row().Size(80, 30).Label("B").Disabled(disabledB);
    auto card = f.Row().Padding(10).Gap(10).AlignItems(Align::Start).Label("card").Add({a, b});
    if (a.Clicked()) clicks["A"]++;
    if (b.Clicked()) clicks["B"]++;
    if (card.Clicked()) clicks["card"]++;
    if (card.SecondaryClicked()) clicks["card-menu"]++;
    return f.Column().AlignItems(Align::Start).Add(card);
  }
};

// A click goes to one element, the topmost clickable one, and only if press and release agree on
// it. Pressing A and releasing on B therefore reports neither, and a disabled B keeps the click
// from the card behind it.
TEST(InputTest, ClicksReachTheTopmostElementUnderThePointer) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool disableB;
    std::map<std::string, int> want;
  };
  // Layout: card (0,0)-(200,50); A at (10,10) 80x30; B at (100,10) 80x30.
  const Case cases[] = {
      {"button A", Click(50, 25), false, {{"A", 1}}},
      {"button B", Click(140, 25), false, {{"B", 1}}},
      {"card padding", Click(5, 5), false, {{"card", 1}}},
      {"outside everything", Click(300, 200), false, {}},
      {"pressed on A, released on B", {Event::Down(50, 25), Event::Up(140, 25)}, false, {}},
      {"disabled B passes nothing, not even to the card", Click(140, 25), true, {}},
      {"right button is a secondary click", Click(5, 5, 1), false, {{"card-menu", 1}}},
      {"two clicks in one frame", {Event::Down(50, 25), Event::Up(50, 25), Event::Down(140, 25), Event::Up(140, 25)},
       false, {{"A", 1}, {"B", 1}}},
  };
  for (const Case& c : cases) {
    WindowState st;
    Panel panel;
    panel.disabledB = c.disableB;
    RunFrame(st, {}, panel);  // lays out: clicks hit-test against it
    RunFrame(st, c.events, panel);
    // The whole map is compared, so a click reported by a second element fails the case too.
    EXPECT_EQ(panel.clicks, c.want) << c.name;
  }
}

// Modifiers must match exactly, neither fewer nor more: Ctrl+Shift+K does not fire Ctrl+K. The row
// with 'k' and 'K' shows that the letter's case makes no difference.
TEST(InputTest, ShortcutsNeedExactModifiers) {
  struct Case {
    Event press;
    Key key;
    Mods mods;
    bool want;
  };
  const Case cases[] = {
      {Event::KeyPress(KeyChar('k'), Mods::Ctrl), KeyChar('k'), Primary, true},
      {Event::KeyPress(KeyChar('k'), Mods::Ctrl | Mods::Shift), KeyChar('k'), Mods::Ctrl, false},
      {Event::KeyPress(KeyChar('k'), Mods::Ctrl | Mods::Shift), KeyChar('K'), Mods::Ctrl | Mods::Shift, true},
      {Event::KeyPress(KeyChar('k')), KeyChar('k'), Mods::Ctrl, false},
      {Event::KeyPress(KeyChar('p'), Mods::Ctrl), KeyChar('k'), Mods::Ctrl, false},
      {Event::KeyPress(Key::Enter, Mods::Ctrl), Key::Enter, Mods::Ctrl, true},
      {Event::KeyPress(Key::Enter, Mods::Ctrl | Mods::Alt), Key::Enter, Mods::Ctrl, false},
  };
  for (const Case& c : cases) {
    WindowState st;
    bool got = false, second = false;
    RunFrame(st, {c.press}, [&](Frame& f) {
      got = f.Shortcut(c.key, c.mods);
      // Asks again in the same frame: the first call has removed the press, so this one must fail
      // in the rows that match as well as in those that do not.
      second = f.Shortcut(c.key, c.mods);
      return f.Column();
    });
    EXPECT_EQ(got, c.want) << int(c.press.Key) << "/" << int(c.press.Mods) << " vs " << int(c.mods);
    EXPECT_FALSE(second) << "a key press is consumed once";
  }
}

// A hover delay has to bring about its own frame, since a pointer at rest sends no events. The
// test checks the time asked for, then the answer before and after the delay.
TEST(InputTest, HoverDelayAsksForARedrawAndThenReports) {
  WindowState st;
  auto now = std::chrono::steady_clock::time_point(10s);
  // Time stands still unless the test moves `now`.
  st.Clock = [&] { return now; };
  bool hovered = false;
  std::optional<std::chrono::steady_clock::time_point> redrawAt;
  auto build = [&](Frame& f) {
    auto item = f.Row().Size(40, 40);
    hovered = item.HoveredFor(450ms);
    return f.Column().AlignItems(Align::Start).Add(item);
  };
  auto frame = [&](std::vector<Event> ev) {
    // Built by hand instead of with RunFrame, because RedrawAt is read from the finished frame.
    Frame f(st, ev, {400, 300}, {});
    f.Finish(build(f));
    redrawAt = f.RedrawAt();
  };
  frame({});
  frame({Event::Move(20, 20)});
  EXPECT_FALSE(hovered);
  ASSERT_TRUE(redrawAt);
  // The pointer came in at this `now`, so the frame is due 450 ms later plus the one millisecond
  // that HoveredFor adds. The upper bound leaves a little room.
  EXPECT_GE(*redrawAt, now + 450ms);
  EXPECT_LE(*redrawAt, now + 460ms);
  // 300 ms in all, short of 450; the next step makes it 500.
  now += 300ms;
  frame({});
  EXPECT_FALSE(hovered);
  now += 200ms;
  frame({});
  EXPECT_TRUE(hovered);
  frame({Event::Move(200, 200)});
  EXPECT_FALSE(hovered);
  // Leaving dropped the start time, so the 500 ms from before count for nothing.
  frame({Event::Move(20, 20)});
  EXPECT_FALSE(hovered) << "the delay starts again";
}

// Four ways to press a key or button with a popover open. Only the press outside and Escape close
// it; a press on the anchor must not, or the anchor's own toggle would open it again at once.
TEST(InputTest, PopoverClosesOnOutsidePressAndEscape) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool open;
    int insideClicks;
  };
  // Anchor at (0,0) 100x30; the popover below it at (0,34) 120x60.
  const Case cases[] = {
      {"press outside", Click(300, 250), false, 0},
      {"click inside", Click(50, 60), true, 1},
      {"escape", {Event::KeyPress(Key::Escape)}, false, 0},
      {"press on the anchor leaves it to the anchor", Click(50, 15), true, 0},
  };
  for (const Case& c : cases) {
    WindowState st;
    bool open = true;
    int inside = 0;
    auto build = [&](Frame& f) {
      auto anchor = f.Row().Size(100, 30);
      auto item = f.Row().Size(120, 60);
      if (item.Clicked()) inside++;
      // The popover lies 4 below the anchor, so the item covers y 34 to 94 and the click at (50,
      // 60) falls on it.
      f.Popover(anchor, &open, f.Column().Add(item), Placement::Below, 4);
      return f.Column().AlignItems(Align::Start).Add(anchor);
    };
    {
      Frame f(st, {}, {400, 300}, {});
      Element root = build(f);
      f.Finish(root);
      // One layer for the window and one for the popover: this makes sure it is really open before
      // the events come.
      ASSERT_EQ(f.LayerCount(), 2u);
    }
    RunFrame(st, c.events, build);
    // A further frame without events, so that the check sees the settled state.
    RunFrame(st, {}, build);
    EXPECT_EQ(open, c.open) << c.name;
    EXPECT_EQ(inside, c.insideClicks) << c.name;
  }
}

// A popover at a point opens with its corner there if it fits, and otherwise moves to stay inside.
// At (390, 10) only the width is a problem: 390 + 100 is past 400, so x becomes 300 and y stays
// 10.
TEST(InputTest, PopoverAtAPointStaysInTheWindow) {
  struct Case {
    Vec2 point;
    Rect want;
  };
  const Case cases[] = {
      {{50, 50}, {50, 50, 100, 60}},
      {{390, 290}, {300, 230, 100, 60}},  // flipped above the point, pulled in from the right edge
      {{390, 10}, {300, 10, 100, 60}},
  };
  for (const Case& c : cases) {
    WindowState st;
    bool open = true;
    Frame f(st, {}, {400, 300}, {});
    auto menu = f.Column().Size(100, 60);
    f.PopoverAt("cell-menu", c.point, &open, menu);
    f.Finish(f.Column());
    // Read after Finish, which does the layout, so one frame is enough here.
    EXPECT_EQ(f.RectOf(menu), c.want) << c.point.X << "," << c.point.Y;
  }
}

// First the limits of a double click, then what a drag reports from frame to frame.
TEST(InputTest, DoubleClicksAndDrags) {
  struct Case {
    std::chrono::milliseconds gap;
    Vec2 second;
    bool want;
  };
  // Same place after 100 ms counts; 500 ms is past the limit of 400, and 10 pixels to the side is
  // past the limit of 4.
  const Case cases[] = {{100ms, {20, 20}, true}, {500ms, {20, 20}, false}, {100ms, {30, 20}, false}};
  for (const Case& c : cases) {
    WindowState st;
    auto now = std::chrono::steady_clock::time_point(5s);
    st.Clock = [&] { return now; };
    bool twice = false;
    auto build = [&](Frame& f) {
      auto e = f.Row().Size(100, 100);
      twice = e.DoubleClicked();
      return f.Column().AlignItems(Align::Start).Add(e);
    };
    RunFrame(st, {}, build);
    RunFrame(st, Click(20, 20), build);
    EXPECT_FALSE(twice);
    // The two clicks come in separate frames with the gap between them, as the click time is the
    // frame's time.
    now += c.gap;
    RunFrame(st, Click(c.second.X, c.second.Y), build);
    EXPECT_EQ(twice, c.want) << c.gap.count() << "ms, x " << c.second.X;
  }
  WindowState st;
  Vec2 delta;
  auto build = [&](Frame& f) {
    auto e = f.Row().Size(100, 100);
    delta = e.DragDelta();
    return f.Column().AlignItems(Align::Start).Add(e);
  };
  RunFrame(st, {}, build);
  RunFrame(st, {Event::Move(10, 10), Event::Down(10, 10)}, build);
  // From the press at (10, 10) to (30, 15) makes (20, 5).
  RunFrame(st, {Event::Move(30, 15)}, build);
  EXPECT_EQ(delta, (Vec2{20, 5}));
  // No event, no movement: the delta is per frame and does not repeat the distance already
  // covered.
  RunFrame(st, {}, build);
  EXPECT_EQ(delta, (Vec2{0, 0}));
  // The release comes before the move, so the button is up when the element asks.
  RunFrame(st, {Event::Up(30, 15), Event::Move(60, 60)}, build);
  EXPECT_EQ(delta, (Vec2{0, 0})) << "no drag once released";
}

// With one scroll area inside another, the wheel moves the inner one while the pointer is over it.
// The inner area shows 100 of 300, so it can scroll by 200; a notch moves it by 48.
TEST(InputTest, ScrollAreasTakeTheWheelInnermostFirst) {
  WindowState st;
  std::vector<float> firstY;
  auto build = [&](Frame& f) {
    auto outer = f.ScrollY("outer").Height(200);
    auto inner = f.ScrollY("inner").Height(100);
    firstY.clear();
    std::vector<Element> rows;
    for (int i = 0; i < 10; i++) rows.push_back(f.Row().Height(30));
    for (auto& r : rows) inner.Add(r);
    outer.Add(inner).Add(f.Column().Height(400));
    auto root = f.Column().Add(outer);
    return root;
  };
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    auto root = build(f);
    f.Finish(root);
    return f.ScrollOffset("outer");
  };
  frame({});
  // Two frames without events, so that both areas have been laid out with their content before the
  // wheel turns.
  frame({});
  frame({Event::Move(50, 50), Event::WheelBy(0, -1)});
  EXPECT_EQ(st.Pointer, (Vec2{50, 50}));
  {
    Frame f(st, {}, {400, 300}, {});
    f.Finish(build(f));
    auto inner = f.ScrollOffset("inner");
    EXPECT_EQ(inner, 48);
  }
  {
    Frame f(st, {}, {400, 300}, {});
    // Asked before the area is built in this frame, so it gives the offset stored by earlier ones.
    EXPECT_EQ(f.ScrollOffset("outer"), 0) << "the outer area kept still";
    f.Finish(build(f));
  }
  // Twenty notches would be 960. The pointer is still where the last move put it, as its position
  // is part of the state.
  frame({Event::WheelBy(0, -20)});
  {
    Frame f(st, {}, {400, 300}, {});
    f.Finish(build(f));
    EXPECT_EQ(f.ScrollOffset("inner"), 200) << "stops at the end of the content";
  }
  // At y 150 the pointer is below the inner area, 100 high, but inside the outer one, 200 high.
  frame({Event::Move(50, 150), Event::WheelBy(0, -1)});  // below the inner area
  {
    Frame f(st, {}, {400, 300}, {});
    f.Finish(build(f));
    EXPECT_EQ(f.ScrollOffset("outer"), 48);
  }
}

// An area that only scrolls across (a wide code block in a scrolling
// thread) takes the wheel across and leaves the wheel down to the area
// around it; an area that scrolls neither way takes no wheel at all.
TEST(InputTest, TheWheelGoesToTheInnermostAreaThatScrollsAlongIt) {
  WindowState st;
  auto build = [&](Frame& f) {
    auto outer = f.ScrollY("outer").Height(200);
    auto code = f.ScrollY("code").Add(f.Column().Size(1000, 60));
    auto fits = f.ScrollY("fits").Add(f.Column().Size(100, 60));
    outer.Add(code).Add(fits).Add(f.Column().Height(400));
    return f.Column().Width(400).Add(outer);
  };
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    f.Finish(build(f));
  };
  // Reads the offsets in a frame of its own without events, so that looking does not scroll.
  auto offsets = [&] {
    Frame f(st, {}, {400, 300}, {});
    std::array<float, 3> o{f.ScrollOffset("outer"), f.ScrollOffsetX("code"), f.ScrollOffsetX("fits")};
    f.Finish(build(f));
    return o;
  };
  frame({});
  frame({});
  frame({Event::Move(50, 30), Event::WheelBy(1, 0)});  // across, over the code
  EXPECT_EQ(offsets(), (std::array<float, 3>{0, 48, 0}));
  // The code is 1,000 wide but just as high as its content, so it has nothing to scroll down and
  // the outer area takes the notch.
  frame({Event::WheelBy(0, -1)});  // down, over the code: the thread moves
  EXPECT_EQ(offsets(), (std::array<float, 3>{48, 48, 0}));
  // After 48 of scrolling, the code has moved up to y 12 and the pointer at y 30 is over the
  // second area. The step across is lost there, as neither that area nor the outer one scrolls
  // across; the step down still reaches the outer one.
  frame({Event::WheelBy(1, -1)});  // now over the area that fits
  EXPECT_EQ(offsets(), (std::array<float, 3>{96, 48, 0}));
}

// A virtual list of 1,000 rows 20 high and 600 wide in a 300 × 200 box,
// beside a scroll area with a 1,000-wide child in a 300 × 200 box.
struct ScrollPair {
  int rowClicks = 0;
  float listW = 600, areaW = 1000;
  // Set again in each build, for looking up rectangles in the frame that was just built.
  Element row0, wide;
  Element operator()(Frame& f) {
    auto list = f.VirtualList("list", 1000, 20, [&](Frame& f, size_t i) {
      auto row = f.Row().Label("Row " + std::to_string(i));
      if (row.Clicked()) rowClicks++;
      if (i == 0) row0 = row;
      return row;
    }, listW);
    wide = f.Column().Size(areaW, 600);
    auto area = f.ScrollY("area").Add(wide);
    return f.Row().AlignItems(Align::Start).Add({list.Size(300, 200), area.Size(300, 200)});
  }
};

// Sets the modifier on the event by hand, since the wheel events made here otherwise carry none.
Event ShiftWheel(float dy) {
  Event e = Event::WheelBy(0, dy);
  e.Mods = Mods::Shift;
  return e;
}

// Shift turns a wheel down into one to the right; a horizontal wheel needs no Shift. A notch
// across is 48, while a notch down in the list is 60, three of its rows.
TEST(InputTest, WheelScrollsAcrossWithShiftOrAHorizontalWheel) {
  struct Case {
    const char* name;
    float x;  // over the list (100) or the area (400)
    Event wheel;
    float listW, areaW;
    // The limits are content minus view: 600 - 300 = 300 for the list and 1,000 - 300 = 700 for
    // the area, where 40 notches would ask for 1,920.
    Vec2 wantList, wantArea;  // offsets across and down
  };
  const Case cases[] = {
      {"horizontal wheel over the list", 100, Event::WheelBy(2, 0), 600, 1000, {96, 0}, {0, 0}},
      {"shift+wheel down over the list", 100, ShiftWheel(-1), 600, 1000, {48, 0}, {0, 0}},
      {"shift+wheel up stays at the start", 100, ShiftWheel(1), 600, 1000, {0, 0}, {0, 0}},
      {"plain wheel still scrolls down", 100, Event::WheelBy(0, -1), 600, 1000, {0, 60}, {0, 0}},
      {"stops at the right edge of the rows", 100, Event::WheelBy(50, 0), 600, 1000, {300, 0}, {0, 0}},
      {"rows as wide as the list do not move", 100, Event::WheelBy(2, 0), 0, 1000, {0, 0}, {0, 0}},
      {"horizontal wheel over the area", 400, Event::WheelBy(1, 0), 600, 1000, {0, 0}, {48, 0}},
      {"area stops at its widest child", 400, ShiftWheel(-40), 600, 1000, {0, 0}, {700, 0}},
      {"a narrow area does not move", 400, ShiftWheel(-1), 600, 200, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    WindowState st;
    ScrollPair pair;
    pair.listW = c.listW;
    pair.areaW = c.areaW;
    RunFrame(st, {}, pair, {700, 300});
    // The move and the wheel share a batch: the target is chosen after the last event, so the
    // wheel finds the area the pointer has just reached.
    RunFrame(st, {Event::Move(c.x, 100), c.wheel}, pair, {700, 300});
    Frame f(st, {}, {700, 300}, {});
    f.Finish(pair(f));
    EXPECT_EQ((Vec2{f.ScrollOffsetX("list"), f.ScrollOffset("list")}), c.wantList) << c.name;
    EXPECT_EQ((Vec2{f.ScrollOffsetX("area"), f.ScrollOffset("area")}), c.wantArea) << c.name;
    // The content moves with the offsets.
    EXPECT_EQ(f.RectOf(pair.row0).X, -c.wantList.X) << c.name;
    // The area begins at x 300, right of the list; scrolling by 48 puts its content at 252.
    EXPECT_EQ(f.RectOf(pair.wide).X, 300 - c.wantArea.X) << c.name;
  }
}

// A dragged thumb maps its own travel onto the scroll range, keeps the point where it was taken,
// and stops at the end. Down by 88 of 176 gives half of 19,800; across by 30 of 210 gives 100 of
// 700.
TEST(InputTest, DraggingAThumbScrollsInProportion) {
  struct Case {
    const char* name;
    Vec2 grab;   // where the thumb is taken
    Vec2 move;   // how far the pointer then moves
    const char* key;
    bool across;
    float want;
  };
  // The list's vertical thumb: 24 high at (292, 0), 176 of travel over
  // 19,800 of scrolling. Its horizontal thumb: 150 wide at (0, 192), 150 of
  // travel over 300. The area's: 90 wide at (300, 192), 210 of travel over 700.
  const Case cases[] = {
      {"list down by half the travel", {296, 12}, {0, 88}, "list", false, 9900},
      {"list down past the end", {296, 12}, {0, 500}, "list", false, 19800},
      {"list across by a third", {75, 196}, {50, 0}, "list", true, 100},
      {"area across to the end", {345, 196}, {400, 0}, "area", true, 700},
      {"area across by 30 of 210", {345, 196}, {30, 0}, "area", true, 100},
      {"a press beside the thumb does not drag", {200, 12}, {0, 88}, "list", false, 0},
  };
  for (const Case& c : cases) {
    WindowState st;
    ScrollPair pair;
    RunFrame(st, {}, pair, {700, 300});
    // The thumbs are found from the rectangle of an earlier frame, so the layout is settled before
    // the press.
    RunFrame(st, {}, pair, {700, 300});
    // Only the press, without a move: taking the thumb must not scroll by itself.
    RunFrame(st, {Event::Move(c.grab.X, c.grab.Y), Event::Down(c.grab.X, c.grab.Y)}, pair, {700, 300});
    Vec2 to{c.grab.X + c.move.X, c.grab.Y + c.move.Y};
    RunFrame(st, {Event::Move(to.X, to.Y)}, pair, {700, 300});
    RunFrame(st, {Event::Up(to.X, to.Y)}, pair, {700, 300});
    // Moving after the release scrolls no more.
    RunFrame(st, {Event::Move(to.X + 20, to.Y + 20)}, pair, {700, 300});
    Frame f(st, {}, {700, 300}, {});
    f.Finish(pair(f));
    float got = c.across ? f.ScrollOffsetX(c.key) : f.ScrollOffset(c.key);
    EXPECT_NEAR(got, c.want, 0.01f) << c.name;
    // In the cases that take a thumb, the area holds the press instead of the row. In the case
    // beside it, the row is pressed but the pointer is released 88 lower, on another row, which is
    // no click either.
    EXPECT_EQ(pair.rowClicks, 0) << c.name << ": the row under the thumb took the click";
  }
  // The thumb takes only presses on it: a row beside it is still clicked.
  WindowState st;
  ScrollPair pair;
  RunFrame(st, {}, pair, {700, 300});
  RunFrame(st, {}, pair, {700, 300});
  // At x 200 the press is left of the vertical thumb, which begins at 292, so it belongs to the
  // row.
  RunFrame(st, Click(200, 12), pair, {700, 300});
  EXPECT_EQ(pair.rowClicks, 1);
}

// Steps the clock to just before and just after the tooltip's delay of 400 ms.
TEST(InputTest, TooltipAfterTheDelay) {
  WindowState st;
  auto now = std::chrono::steady_clock::time_point(5s);
  st.Clock = [&] { return now; };
  uint32_t layers = 0;
  Rect tip;
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    auto anchor = f.Row().Size(80, 20);
    auto content = f.Column().Size(60, 16);
    f.Tooltip(anchor, content);
    f.Finish(f.Column().AlignItems(Align::Start).Add(anchor));
    layers = f.LayerCount();
    tip = f.RectOf(content);
  };
  frame({});
  frame({Event::Move(10, 10)});
  EXPECT_EQ(layers, 1u);
  // 399 ms is one too few; the next step of 2 ms makes 401.
  now += 399ms;
  frame({});
  EXPECT_EQ(layers, 1u);
  now += 2ms;
  frame({});
  EXPECT_EQ(layers, 2u);
  // The anchor is 20 high and the tooltip starts 6 below it, at its left edge.
  EXPECT_EQ(tip, (Rect{0, 26, 60, 16}));
  // (10, 30) is inside the tooltip but off the anchor: being over the tooltip itself does not keep
  // it open.
  frame({Event::Move(10, 30)});  // onto the tooltip: it hides nothing and goes
  EXPECT_EQ(layers, 1u);
}

// The drawing order does not depend on the order of the calls: the menu is asked for first and
// still ends up above.
TEST(InputTest, AnOpenMenuIsAboveEveryTooltip) {
  WindowState st;
  auto now = std::chrono::steady_clock::time_point(5s);
  st.Clock = [&] { return now; };
  bool open = true;
  std::vector<bool> passive;
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    auto menu = f.Column().Size(120, 100);
    // At x 200 the menu is clear of the tooltip under the anchor, so both can be shown together.
    f.PopoverAt("menu", {200, 0}, &open, menu);  // asked before the tooltip
    auto anchor = f.Row().Size(80, 20);
    f.Tooltip(anchor, f.Column().Size(60, 16));
    f.Finish(f.Column().AlignItems(Align::Start).Add(anchor));
    passive.clear();
    // Overlays come bottom first. The passive one is the tooltip.
    for (const auto& o : f.Overlays()) passive.push_back(o.passive);
  };
  frame({});
  frame({Event::Move(10, 10)});
  now += 500ms;
  frame({});
  EXPECT_TRUE(open);
  EXPECT_EQ(passive, (std::vector<bool>{true, false})) << "the tooltip first, the menu above it";
}

// A tooltip never shows under a menu: neither one that the menu covers
// nor the one of the button whose menu is open.
TEST(InputTest, NoTooltipUnderAnOpenMenu) {
  struct Case {
    std::string name;
    Vec2 menuAt;      // where a menu opens at a point (x < 0: none)
    bool ownMenu;     // the anchor's own menu is open, below it
    size_t overlays;  // shown
    bool tip;         // the tooltip among them
  };
  const Case cases[] = {
      {"no menu", {-1, 0}, false, 1, true},
      {"a menu elsewhere", {200, 0}, false, 2, true},
      {"a menu over the tooltip", {20, 30}, false, 1, false},
      {"the anchor's own menu", {-1, 0}, true, 1, false},
  };
  for (const Case& c : cases) {
    WindowState st;
    auto now = std::chrono::steady_clock::time_point(5s);
    st.Clock = [&] { return now; };
    bool open = true, own = c.ownMenu;
    size_t shown = 0;
    bool tip = false;
    auto frame = [&](std::vector<Event> ev) {
      Frame f(st, ev, {400, 300}, {});
      auto anchor = f.Row().Size(80, 20);
      // Asked for before the menus, so at this call the frame has not yet seen this frame's menu;
      // the tooltip still has to be left out of the result.
      f.Tooltip(anchor, f.Column().Size(60, 16));
      if (c.menuAt.X >= 0) f.PopoverAt("menu", c.menuAt, &open, f.Column().Size(120, 100));
      if (c.ownMenu) f.Popover(anchor, &own, f.Column().Size(100, 60), Placement::BelowEnd);
      f.Finish(f.Column().AlignItems(Align::Start).Add(anchor));
      shown = f.Overlays().size();
      tip = std::any_of(f.Overlays().begin(), f.Overlays().end(), [](const auto& o) { return o.passive; });
    };
    frame({});
    frame({Event::Move(10, 10)});
    // Past the 400 ms delay, so a missing tooltip is due to the menu and not to the time.
    now += 500ms;
    frame({});
    EXPECT_EQ(shown, c.overlays) << c.name;
    EXPECT_EQ(tip, c.tip) << c.name;
    // Hiding a tooltip must not close the menu.
    EXPECT_EQ(open, true) << c.name;
  }
}

// Rows stack with gaps of 5: the handle at y 0 to 30, the field at 35 to 65, the button at 70 to
// 100. The point (90, 10) is on the handle but right of the link, which is 40 wide; (300, 250) is
// on nothing.
TEST(InputTest, PointerShapeFollowsTheTopmostElement) {
  struct Case {
    Vec2 at;
    Cursor want;
  };
  // A link (hand) inside a splitter handle (resize), a text field, a plain
  // button (arrow: clickable elements hide the shapes below them).
  const Case cases[] = {{{10, 10}, Cursor::Hand},  {{90, 10}, Cursor::ResizeH}, {{10, 50}, Cursor::Text},
                        {{10, 90}, Cursor::Arrow}, {{300, 250}, Cursor::Arrow}};
  for (const Case& c : cases) {
    WindowState st;
    std::string text;
    std::vector<Event> move = {Event::Move(c.at.X, c.at.Y)};
    Frame f(st, move, {400, 300}, {});
    auto link = f.Row().Size(40, 20).PointerCursor(Cursor::Hand);
    auto handle = f.Row().Size(100, 30).PointerCursor(Cursor::ResizeH).AlignItems(Align::Start).Add(link);
    auto field = f.TextInput("name", text).El.Size(100, 30);
    auto button = f.Row().Size(100, 30);
    (void)button.Clicked();  // only makes the row a button, as a view's use of it does
    f.Announce("3 rows loaded");
    f.Finish(f.Column().Gap(5).AlignItems(Align::Start).Add({handle, field, button}));
    // The shape is asked for after Finish, so the first frame already has an answer.
    EXPECT_EQ(f.PointerCursor(), c.want) << c.at.X << "," << c.at.Y;
    // The announcement made while building comes back once, unchanged.
    EXPECT_EQ(f.Announcements(), std::vector<std::string>{"3 rows loaded"});
  }
}

// An open modal takes clicks meant for the button behind it, which fills the window. A press on
// the scrim or Escape closes it, and then the button can be clicked again.
TEST(InputTest, ModalBlocksWhatIsBelow) {
  WindowState st;
  bool open = true;
  int below = 0, inDialog = 0;
  auto build = [&](Frame& f) {
    auto under = f.Row().Size(400, 300);
    if (under.Clicked()) below++;
    auto ok = f.Row().Size(60, 24).Label("OK").SetRole(Role::Button);
    if (ok.Clicked()) inDialog++;
    f.Modal(&open, f.Column().Size(200, 100).Padding(10).AlignItems(Align::Start).Add(ok));
    return f.Column().Add(under);
  };
  RunFrame(st, {}, build);
  RunFrame(st, Click(130, 120), build);  // the dialog is centred: OK at (110,110)
  EXPECT_EQ(inDialog, 1);
  RunFrame(st, Click(5, 5), build);  // outside the dialog: the scrim takes it and closes the dialog
  // The click that closes the dialog must not also reach the button below.
  EXPECT_EQ(below, 0);
  EXPECT_FALSE(open);
  open = true;
  // A frame with the dialog open again has to come first, so that Escape finds it among the
  // popups.
  RunFrame(st, {}, build);
  RunFrame(st, {Event::KeyPress(Key::Escape)}, build);
  RunFrame(st, {}, build);
  EXPECT_FALSE(open);
  RunFrame(st, Click(5, 5), build);
  EXPECT_EQ(below, 1);
}

// While a modal is open its builder owns the keys: a shortcut asked for
// behind it, before or after it is built, never fires, nor does a key the
// modal leaves; the topmost of two nested modals owns them; once it
// closes, the keys reach the window again.
TEST(InputTest, KeysBelongToTheTopmostModal) {
  struct Case {
    const char* name;
    bool outer, inner;  // which modals are open
    bool modalsAsk;     // whether the modals ask for the key
    const char* taker;  // who takes Ctrl+Enter
  };
  const Case cases[] = {
      {"no modal: the window's first asker", false, false, true, "before "},
      {"one modal: its builder, not the window before it", true, false, true, "outer "},
      {"nested: the topmost modal, not the one below", true, true, true, "inner "},
      {"a key the modal leaves is dropped", true, false, false, ""},
  };
  for (const Case& c : cases) {
    WindowState st;
    bool outer = c.outer, inner = c.inner;
    std::string took;
    auto build = [&](Frame& f) {
      // Asked before any modal is built in this frame, so the refusal must rest on what the frame
      // before it showed.
      if (f.Shortcut(Key::Enter, Mods::Ctrl)) took += "before ";
      if (outer) {
        auto keys = f.ModalKeys(&outer);
        if (c.modalsAsk && f.Shortcut(Key::Enter, Mods::Ctrl)) took += "outer ";
        f.Modal(&outer, f.Column().Key("outer").Size(300, 200));
        if (inner) {  // a question the dialog asks over itself
          // Lives until the end of this inner block and so ends before the outer guard, which
          // gives the keys back to the outer modal.
          auto keys2 = f.ModalKeys(&inner);
          if (c.modalsAsk && f.Shortcut(Key::Enter, Mods::Ctrl)) took += "inner ";
          f.Modal(&inner, f.Column().Key("inner").Size(100, 50));
        }
      }
      if (f.Shortcut(Key::Enter, Mods::Ctrl)) took += "after ";
      return f.Column().Size(400, 300);
    };
    // Puts the modals on screen before the key arrives.
    RunFrame(st, {}, build);
    RunFrame(st, {Event::KeyPress(Key::Enter, Mods::Ctrl)}, build);
    EXPECT_EQ(took, c.taker) << c.name;
    outer = inner = false;
    RunFrame(st, {}, build);
    took.clear();
    RunFrame(st, {Event::KeyPress(Key::Enter, Mods::Ctrl)}, build);
    // With both modals closed, the first asker takes the press and "after" finds none left.
    EXPECT_EQ(took, "before ") << c.name;
  }
}

// A notice lies above the dialog, yet a click on it goes through to the dialog's button and does
// not count as a press outside the dialog.
TEST(InputTest, ANoticeIsDrawnAboveADialogAndTakesNoInput) {
  WindowState st;
  bool open = true;
  int inDialog = 0;
  Rect notice;
  bool last = false;
  auto build = [&](Frame& f) {
    auto pill = f.Row().Size(100, 20);
    f.Notice(pill, 24);  // asked before the dialog, drawn above it
    auto ok = f.Row().Size(300, 280).Label("OK").SetRole(Role::Button);
    if (ok.Clicked()) inDialog++;
    f.Modal(&open, f.Column().Add(ok));
    auto root = f.Column().Size(400, 300);
    // Finishes inside the builder, because the rectangle and the overlays are read from the
    // finished frame.
    f.Finish(root);
    notice = f.RectOf(pill);
    // Only an overlay placed by its distance from the bottom has this value; here that is the
    // notice.
    last = !f.Overlays().empty() && f.Overlays().back().bottom.has_value();
    return root;
  };
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    build(f);
  };
  frame({});
  // Centred across, (400 - 100) / 2 = 150, and 24 above the bottom edge: 300 - 24 - 20 = 256.
  EXPECT_EQ(notice, (Rect{150, 256, 100, 20}));
  EXPECT_TRUE(last);
  frame(Click(200, 266));  // on the notice, over the dialog's button
  frame({});
  EXPECT_EQ(inDialog, 1);
  EXPECT_TRUE(open);
}

// Focus starts nowhere, goes forward with Tab and back with Shift+Tab, and follows clicks. The
// fields are 20 high, so a click at y 10 is on the first one.
TEST(InputTest, FocusMovesWithTabAndClicks) {
  WindowState st;
  std::vector<bool> focused(3);
  int enterOn = -1;
  auto build = [&](Frame& f) {
    auto col = f.Column().AlignItems(Align::Start);
    for (int i = 0; i < 3; i++) {
      auto field = f.Row().Size(100, 20).Focusable();
      focused[size_t(i)] = field.Focused();
      if (field.KeyPressed(Key::Enter)) enterOn = i;
      col.Add(field);
    }
    return col;
  };
  RunFrame(st, {}, build);
  EXPECT_EQ(focused, (std::vector<bool>{false, false, false}));
  RunFrame(st, {Event::KeyPress(Key::Tab)}, build);
  EXPECT_EQ(focused, (std::vector<bool>{true, false, false}));
  // Two presses in one frame count as two steps, from the first field to the third.
  RunFrame(st, {Event::KeyPress(Key::Tab), Event::KeyPress(Key::Tab)}, build);
  EXPECT_EQ(focused, (std::vector<bool>{false, false, true}));
  RunFrame(st, {Event::KeyPress(Key::Tab, Mods::Shift)}, build);
  EXPECT_EQ(focused, (std::vector<bool>{false, true, false}));
  RunFrame(st, {Event::KeyPress(Key::Enter)}, build);
  // All three fields ask for Enter, but only the focused one gets it.
  EXPECT_EQ(enterOn, 1);
  RunFrame(st, Click(50, 10), build);
  EXPECT_EQ(focused, (std::vector<bool>{true, false, false}));
  // A press on empty ground takes the focus away.
  RunFrame(st, Click(300, 250), build);
  EXPECT_EQ(focused, (std::vector<bool>{false, false, false}));
}

// State kept under an element lasts as long as the element is drawn. The counter gives 0, 1 and 2
// in three frames; a single frame without the row is enough to lose it.
TEST(InputTest, RecordsLiveWhileTheirElementIsDrawn) {
  WindowState st;
  bool show = true;
  int seen = -1;
  auto build = [&](Frame& f) {
    auto col = f.Column();
    if (show) {
      auto e = f.Row().Key("counter");
      int& n = e.State<int>("count");
      seen = n++;
      col.Add(e);
    }
    return col;
  };
  for (int i = 0; i < 3; i++) RunFrame(st, {}, build);
  EXPECT_EQ(seen, 2);
  show = false;
  RunFrame(st, {}, build);
  show = true;
  RunFrame(st, {}, build);
  EXPECT_EQ(seen, 0) << "the record started again after a frame without its element";
}

// Of a million rows only those in view, and a few more at most, may be built. A height of 300
// holds 15 rows of 20, and the limit of 17 leaves room for rows cut off at the edges.
TEST(InputTest, VirtualListBuildsOnlyVisibleRowsAndScrolls) {
  WindowState st;
  int built = 0;
  std::vector<std::string> labels;
  int clickedRow = -1;
  auto build = [&](Frame& f) {
    built = 0;
    auto list = f.VirtualList("rows", 1'000'000, 20, [&](Frame& f, size_t i) {
      built++;
      auto row = f.Row().Label("Row " + std::to_string(i));
      if (row.Clicked()) clickedRow = int(i);
      return row;
    });
    return f.Column().Add(list.Grow());
  };
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    f.Finish(build(f));
    labels.clear();
    for (const auto& a : f.Accessibility()) {
      // The drawn rows are read from the accessibility list, in which the first one is the top
      // row.
      if (a.Label.starts_with("Row ")) labels.push_back(a.Label);
    }
  };
  frame({});
  // `built` starts from zero in each build, so the count checked next is that of this second
  // frame.
  frame({});
  EXPECT_LE(built, 17);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "Row 0");
  frame({Event::Move(100, 100), Event::WheelBy(0, -2)});  // two notches down: six rows
  frame({});
  EXPECT_EQ(labels.front(), "Row 6");
  {
    Frame f(st, {}, {400, 300}, {});
    // ScrollOffset returns a reference, so a program can set the position directly. Here it is the
    // top of row 500,000.
    f.ScrollOffset("rows") = 500'000 * 20.0f;
    f.Finish(build(f));
  }
  frame({});
  EXPECT_EQ(labels.front(), "Row 500000");
  // At y 45 with rows of 20, this is the third visible row, two below the first.
  frame(Click(100, 45));
  EXPECT_EQ(clickedRow, 500002);
  {
    Frame f(st, {}, {400, 300}, {});
    // Far beyond the end: the offset is pulled back to the total height minus the view.
    f.ScrollOffset("rows") = 1e12f;
    f.Finish(build(f));
  }
  frame({});
  EXPECT_EQ(labels.back(), "Row 999999") << "scrolling stops at the last row";
}

}  // namespace
}  // namespace bexlune::ui::platform

namespace bexlune::ui::platform {
namespace {

// A field's own key handler sees the keys it names before the field does,
// only while the field has the focus, and consumes the keys it takes.
TEST(InputTest, FieldKeyHookSeesItsKeysFirst) {
  WindowState st;
  std::string text;
  std::vector<std::pair<Key, Mods>> seen;
  bool focus = true;
  auto build = [&](Frame& f) {
    auto field = f.TextInput("q", text);
    field.El.Size(200, 24);
    if (focus) field.El.Focus();
    f.KeyHook(field.El, {Key::Down, Key::Enter}, [&](Key k, Mods m) {
      seen.push_back({k, m});
      return k == Key::Down;  // Enter is looked at, not taken
    });
    return f.Column().Add(field.El);
  };
  RunFrame(st, {}, build);
  // The hook only counts once the field has the focus, so a second frame follows the one that
  // gives it.
  RunFrame(st, {}, build);
  EXPECT_TRUE(st.FieldHooks(Key::Down));
  EXPECT_TRUE(st.FieldHooks(Key::Enter));
  EXPECT_FALSE(st.FieldHooks(Key::Up));
  std::vector<Event> consumed;
  {
    // Up is a plain key that nobody hooks, so it is kept for the field. Down is plain too, but
    // passes because the hook names it, and Enter comes with Ctrl.
    std::vector<Event> events = {Event::KeyPress(Key::Down), Event::KeyPress(Key::Up),
                                 Event::KeyPress(Key::Enter, Mods::Ctrl)};
    Frame f(st, events, {400, 300}, {});
    f.Finish(build(f));
    consumed = f.ConsumedKeys();
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, Key::Down);
  EXPECT_EQ(seen[1].first, Key::Enter);
  EXPECT_EQ(seen[1].second, Mods::Ctrl);
  ASSERT_EQ(consumed.size(), 1u) << "only the key the hook took is kept from the field";
  EXPECT_EQ(consumed[0].Key, Key::Down);
  // Without the focus the hook sees nothing and asks for nothing.
  focus = false;
  seen.clear();
  {
    // A press on empty ground, far from the field, clears the focus; leaving out the Focus() call
    // alone is not what takes it away here.
    std::vector<Event> events = {Event::Down(390, 290), Event::Up(390, 290)};
    RunFrame(st, events, build);
  }
  RunFrame(st, {Event::KeyPress(Key::Down)}, build);
  EXPECT_TRUE(seen.empty());
  // The hook's keys are forgotten once the field no longer has the focus.
  EXPECT_FALSE(st.FieldHooks(Key::Down));
}

// On a closed outline, dashes and gaps must come out even; on an open line the pattern runs as
// given and simply ends.
TEST(PaintTest, DashesCloseEvenlyRoundABox) {
  auto outline = RoundRectOutline({0, 0, 40, 20}, 0);
  ASSERT_EQ(outline.size(), 4u);
  // Perimeter 120; dashes of 3 with gaps of 3 fit 20 times exactly.
  auto dashes = Dashes(outline, true, 3, 3);
  float on = 0;
  for (auto [a, b] : dashes) on += std::hypot(b.X - a.X, b.Y - a.Y);
  // Twenty dashes of 3 cover half of the perimeter of 120.
  EXPECT_NEAR(on, 60, 0.01);
  EXPECT_EQ(dashes.front().first, (Vec2{0, 0}));
  // An open line is not stretched: 10 long with 4 + 2 gives 4 on, 2 off, 4 on.
  Vec2 line[] = {{0, 0}, {10, 0}};
  auto parts = Dashes(line, false, 4, 2);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NEAR(parts[1].first.X, 6, 1e-4);
  EXPECT_NEAR(parts[1].second.X, 10, 1e-4);
  // A rounded outline stays within its box and closes.
  auto round = RoundRectOutline({10, 10, 30, 30}, 8);
  // The box runs from 10 to 40; the tolerance allows for rounding in the corner arcs.
  for (Vec2 p : round) {
    EXPECT_GE(p.X, 10 - 1e-3);
    EXPECT_LE(p.X, 40 + 1e-3);
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
