// Elements for custom widgets: pictures, editable values in the
// accessibility record, Tab claimed by a focused element, and Enter or
// Space on a focused clickable.

#include <gtest/gtest.h>

#include <optional>

#include "base/override.h"
#include "ui/platform/frame.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::platform {
namespace {

// The picture is twice as wide as high, so a rectangle shows which side was derived from the
// other.
TEST(ImageElementTest, SizeFromTheElementOrTheFontKeepingProportions) {
  auto img = std::make_shared<ImageData>();
  img->Width = 40;
  img->Height = 20;
  // One 32-bit value for each pixel: 40 * 20 = 800.
  img->Pixels.assign(800, 0xffffffffu);
  img->Id = ImageData::NextId();
  EXPECT_NE(ImageData::NextId(), img->Id);
  struct Case {
    const char* name;
    float w, h, font;
    Rect want;
  };
  // A side of -1 is left unset. Font size 16 sets the height and gives a width of 16 * 40 / 20 =
  // 32; a width of 60 gives a height of 30; with both given the proportions are not kept.
  const Case cases[] = {
      {"font size high", -1, -1, 16, {0, 0, 32, 16}},
      {"width given", 60, -1, 16, {0, 0, 60, 30}},
      {"both given", 10, 10, 16, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    WindowState st;
    Frame f(st, {}, {400, 300}, {});
    auto e = f.Image(img, true).FontSize(c.font);
    if (c.w >= 0) e.Width(c.w);
    if (c.h >= 0) e.Height(c.h);
    f.Finish(f.Column().AlignItems(Align::Start).Add(e));
    EXPECT_EQ(f.RectOf(e), c.want) << c.name;
  }
}

TEST(AccessValueTest, ValueCaretAndAnchorReachTheRecord) {
  WindowState st;
  Frame f(st, {}, {400, 300}, {});
  // The caret at 8 is the end of "select 1" and the anchor its start, so the whole value is
  // selected.
  auto e = f.Column().Size(100, 20).SetRole(Role::TextField).Label("SQL").Value("select 1", 8, 0);
  auto plain = f.Column().Size(100, 20).Label("plain");
  f.Finish(f.Column().Add({e, plain}));
  // The outer column has no role or label and adds no record of its own.
  ASSERT_EQ(f.Accessibility().size(), 2u);
  const AccessNode& a = f.Accessibility()[0];
  EXPECT_EQ(a.Label, "SQL");
  EXPECT_EQ(a.Value, "select 1");
  EXPECT_EQ(a.Caret, 8u);
  EXPECT_EQ(a.Anchor, 0u);
  EXPECT_FALSE(f.Accessibility()[1].Caret.has_value());
}

// Parts an element draws itself reach the record after it: under it or
// under each other, placed from its corner and clipped as its children
// are; a table's size and a cell's place come along, and a cell without a
// label is named by what it holds.
TEST(AccessPartsTest, PartsTablesAndCellsReachTheRecord) {
  WindowState st;
  Frame f(st, {}, {400, 300}, {});
  std::vector<AccessNode> parts(2);
  parts[0].Id = 77;
  parts[0].Role = Role::GridCell;
  parts[0].Label = "Wherever You May Go";
  parts[0].Row = 11;
  parts[0].Column = 1;
  parts[0].Bounds = Rect{150, 0, 100, 20};  // half past the clip
  parts[1].Id = 78;
  parts[1].Label = "Changed, not committed";
  // An index into parts, not an id: the second part lies under the first.
  parts[1].Parent = 0;
  parts[1].Bounds = Rect{243, 0, 7, 7};  // wholly past it
  auto table = f.Column().Size(200, 100).Clip().SetRole(Role::Grid).Label("Rows").TableSize(10'000, 3);
  auto row = f.Row().Size(300, 20).SetRole(Role::GridRow).Label("Row 12").AccessParts(parts);
  auto cell = f.Row().Size(60, 20).SetRole(Role::GridCell).TableCell(0, 2);
  cell.Add(f.Text("Ada"));
  cell.Add(f.Text("Lovelace"));
  table.Add({row, cell});
  f.Finish(f.Column().Padding(10).Add(table));
  const auto& a = f.Accessibility();
  // The table, the row, its two parts, the cell and the cell's two texts, in that order.
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(std::pair(a[0].Rows, a[0].Columns), std::pair(10'000, 3));
  EXPECT_EQ(a[1].Label, "Row 12");
  EXPECT_EQ(a[2].Id, 77u);
  // In the record a parent is an index into the whole list: 1 is the row that owns the parts.
  EXPECT_EQ(a[2].Parent, 1);
  EXPECT_EQ(std::pair(a[2].Row, a[2].Column), std::pair(11, 1));
  // The padding puts the row at 10, so the part starts at 10 + 150 = 160. The table's clip ends at
  // 210, which leaves 50 of its 100.
  EXPECT_EQ(a[2].Bounds, (Rect{160, 10, 50, 20}));
  EXPECT_EQ(a[3].Id, 78u);
  EXPECT_EQ(a[3].Parent, 2);
  // This part would start at 10 + 243 = 253, past the clip's end at 210.
  EXPECT_EQ(a[3].Bounds.W, 0) << "outside the table's clip";
  EXPECT_EQ(a[4].Label, "Ada Lovelace");
  EXPECT_EQ(std::pair(a[4].Row, a[4].Column), std::pair(0, 2));
}

// Two focusable elements, the first claiming Tab.
struct TabPair {
  // The counts live in the widget, not in a frame, so they add up over the test.
  int tabsSeen = 0, clicks = 0;
  Element operator()(Frame& f) {
    auto a = f.Column().Size(50, 20).Focusable().ClaimTab().Label("a");
    auto b = f.Column().Size(50, 20).Focusable().Label("b");
    if (a.KeyPressed(Key::Tab)) tabsSeen++;
    if (b.Clicked()) clicks++;
    return f.Column().Add({a, b});
  }
};

// The label of the first focused record, or an empty string when nothing has the focus.
std::string FocusedLabel(const Frame& f) {
  for (const auto& n : f.Accessibility()) {
    if (n.Focused) return n.Label;
  }
  return "";
}

TEST(TabClaimTest, FocusedElementTakesTabUntilEscape) {
  WindowState st;
  TabPair w;
  // Runs one frame on the shared window state, which carries the focus from call to call. The
  // label is read after Finish, when the record is built.
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    f.Finish(w(f));
    return FocusedLabel(f);
  };
  frame({});
  EXPECT_EQ(frame({Event::KeyPress(Key::Tab)}), "a");
  EXPECT_EQ(frame({Event::KeyPress(Key::Tab)}), "a") << "a keeps the focus and sees the Tab";
  // The Tab that brought the focus to a is not counted, only the one pressed while a had it.
  EXPECT_EQ(w.tabsSeen, 1);
  // Escape gives up the claim, so the Tab after it in the same frame moves on and a does not see
  // it.
  EXPECT_EQ(frame({Event::KeyPress(Key::Escape), Event::KeyPress(Key::Tab)}), "b");
  EXPECT_EQ(w.tabsSeen, 1);
  // Enter and Space press the focused clickable.
  frame({Event::KeyPress(Key::Enter)});
  frame({Event::KeyPress(Key::Space)});
  EXPECT_EQ(w.clicks, 2);
  EXPECT_EQ(frame({Event::KeyPress(Key::Tab)}), "a") << "Tab from b goes round to a";
  // The earlier Escape does not last: focused again, a claims Tab as before.
  EXPECT_EQ(frame({Event::KeyPress(Key::Tab)}), "a");
  EXPECT_EQ(w.tabsSeen, 2);
}

TEST(SelectableTextTest, DragDoubleClickSelectAllAndPressElsewhere) {
  ASSERT_TRUE(theme::RegisterFonts());
  WindowState st;
  auto clock = std::chrono::steady_clock::now();
  // The test moves the clock by hand, so whether two presses make a double click does not depend
  // on how fast it runs.
  st.Clock = [&] { return clock; };
  std::string selected;
  Rect textRect;
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    FontStyle mono;
    mono.Family = "JetBrains Mono";
    // The spans start at bytes 0, 7 and 15 of the joined text, so the drag below begins exactly
    // where the second span does.
    auto t = f.Rich({{"select "}, {"count(*)"}, {" from t"}}).Font(mono).Selectable();
    auto other = f.Column().Size(100, 40).Label("other");
    other.Clicked();
    f.Finish(f.Column().AlignItems(Align::Start).Add({t, other}));
    textRect = f.RectOf(t);
    selected = t.SelectedText();
  };
  frame({});
  frame({});
  float adv = MeasureWidth(FontStyle{"JetBrains Mono"}, "0");
  float y = textRect.Y + textRect.H / 2;
  // The font is monospaced, so a column is a multiple of one advance. The extra 1 keeps the point
  // in the left half of the glyph, which gives the offset before it.
  auto x = [&](int col) { return textRect.X + adv * float(col) + 1; };
  // A drag from the start of "count" to its end.
  frame({Event::Move(x(7), y), Event::Down(x(7), y)});
  // Column 12 is 7 plus the five letters of "count", so the drag stops before the bracket.
  frame({Event::Move(x(12), y)});
  frame({Event::Up(x(12), y)});
  EXPECT_EQ(selected, "count");
  // A double click takes the word.
  clock += std::chrono::seconds(1);
  frame({Event::Move(x(2), y), Event::Down(x(2), y), Event::Up(x(2), y)});
  clock += std::chrono::milliseconds(100);
  frame({Event::Down(x(2), y), Event::Up(x(2), y)});
  EXPECT_EQ(selected, "select");
  frame({Event::KeyPress(KeyChar('a'), Primary)});
  EXPECT_EQ(selected, "select count(*) from t");
  // A press elsewhere drops it.
  frame({Event::Move(50, textRect.Bottom() + 20), Event::Down(50, textRect.Bottom() + 20),
         Event::Up(50, textRect.Bottom() + 20)});
  EXPECT_EQ(selected, "");
}

// A copy of the selection that the clipboard refuses waits for the
// window's view to take it.
TEST(SelectableTextTest, ARefusedCopyIsKeptForTheView) {
  ASSERT_TRUE(theme::RegisterFonts());
  // Every clipboard write fails while this override lives.
  Override<ClipboardWriter> board{WriteClipboard, [](std::string_view) -> Status {
                                    return Fail(Errorf("clipboard: no owner answered"));
                                  }};
  WindowState st;
  std::optional<Error> failed;
  auto frame = [&](std::vector<Event> ev) {
    Frame f(st, ev, {400, 300}, {});
    // Taken before Selectable runs, so a failure reported in one frame is seen in the next.
    if (auto e = f.TakeCopyFailure()) failed = e;
    auto t = f.Text("Привет, 世界").Selectable();
    f.Finish(f.Column().AlignItems(Align::Start).Add(t));
  };
  frame({});
  // A click without a drag selects nothing but makes the text the holder, which the select-all
  // below needs.
  frame({Event::Move(5, 5), Event::Down(5, 5), Event::Up(5, 5)});
  frame({Event::KeyPress(KeyChar('a'), Primary)});
  EXPECT_FALSE(failed);
  frame({Event::KeyPress(KeyChar('c'), Primary)});
  // This empty frame is the one that picks up the failure of the copy before it.
  frame({});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Message(), "clipboard: no owner answered");
}

}  // namespace
}  // namespace bexlune::ui::platform
