// The grid's rules, each as a table of cases: text helpers, geometry, hit
// testing, the key table, selection by pointer and keys, drag, the inline
// editor's life-cycle, the menus by row state, copying, pins, sorting and
// column widths. Frames are built and painted headless (testgrid.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/override.h"

#include "base/text.h"
#include "ui/grid/internal.h"
#include "ui/grid/testgrid.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::grid {
namespace {

using platform::Event;
using platform::Key;
using platform::KeyChar;
using platform::Mods;
using platform::Primary;
using platform::Vec2;
using testing::Harness;
using testing::MemRows;
using ::testing::ElementsAre;

// The text of each cell names its own place, so cell (3, 1) holds "r3c1" and an expected copy,
// edit or label shows at once which cell it came from. No cell starts as NULL or empty. Tests that
// need such values, or row states, links and locks, write them into the returned rows before the
// first frame.
MemRows Table(int rows, int cols) {
  MemRows m;
  for (int r = 0; r < rows; r++) {
    std::vector<Cell> row;
    for (int c = 0; c < cols; c++) row.push_back(Cell{false, "r" + std::to_string(r) + "c" + std::to_string(c)});
    m.data.push_back(row);
  }
  return m;
}

// ---- text ----

TEST(GridText, ShortText) {
  // n counts characters with the ellipsis included: 30 x at n = 24 become 23 and "…", while 24 y
  // fit uncut. White space at both ends goes entirely, and runs inside become one blank. The limit
  // may fall inside a joined character: "ab" and the family at n = 4 leaves room for three code
  // points, the third being only the first part of the family, so the cut moves back to "ab". The
  // Thai syllable is exactly three code points and stays whole.
  struct Case {
    std::string in;
    int n;
    std::string want;
  } cases[] = {
      {"  two \t words  ", 24, "two words"},
      {std::string(30, 'x'), 24, std::string(23, 'x') + "\u2026"},
      {std::string(24, 'y'), 24, std::string(24, 'y')},
      {"ünïcödé wörds hére", 8, "ünïcödé\u2026"},
      {"a\nb\r\nc", 24, "a b c"},
      {"", 24, ""},
      {"abc", 0, "\u2026"},
      // A stray lead byte is one character: the letters after it stay.
      {"\xF0" "abc def", 24, "\xF0" "abc def"},
      {"\xE2" "xy" "\xC3", 3, "\xE2" "x\u2026"},
      // Never half a character: the family goes whole.
      {"ab\U0001F468\u200D\U0001F469\u200D\U0001F467 x", 4, "ab\u2026"},
      {"\u0e19\u0e49\u0e33\u0e19\u0e49\u0e33", 4, "\u0e19\u0e49\u0e33\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortText(c.in, c.n), c.want) << c.in;
}

// The NULL flag decides before the text is looked at, so the "x" given with it must not show up in
// either label. For a value, both labels hold the same shortened text. The limit of 24 applies to
// the value alone: the quotes and the words around it come on top, and 30 q become 23 and an
// ellipsis.
TEST(GridText, FilterItems) {
  EXPECT_EQ(filterItems(true, "x"), std::make_pair(std::string("Filter by NULL"), std::string("Exclude NULL")));
  EXPECT_EQ(filterItems(false, "  ada   lovelace "),
            std::make_pair(std::string("Filter by \"ada lovelace\""), std::string("Exclude \"ada lovelace\"")));
  auto [keep, drop] = filterItems(false, std::string(30, 'q'));
  EXPECT_EQ(keep, "Filter by \"" + std::string(23, 'q') + "\u2026\"");
  EXPECT_EQ(drop, "Exclude \"" + std::string(23, 'q') + "\u2026\"");
}

TEST(GridText, TSV) {
  // The cells cover each character that forces quotes (tab, double quote, line feed, carriage
  // return) and some that do not. An empty string leaves nothing between its two tabs, and a text
  // that reads NULL is written without quotes, just like a real NULL.
  std::vector<std::vector<Cell>> rows = {
      {{true, ""}, {false, "a\tb"}, {false, "say \"hi\""}},
      {{false, "NULL"}, {false, ""}, {false, "line\nbreak"}},
      {{false, "cr\rhere"}, {false, "plain"}, {false, "ü"}},
  };
  EXPECT_EQ(TSV(rows),
            "NULL\t\"a\tb\"\t\"say \"\"hi\"\"\"\n"
            "NULL\t\t\"line\nbreak\"\n"
            "\"cr\rhere\"\tplain\tü");
  // No rows give an empty text rather than a lone line break, since breaks are only put between
  // rows.
  EXPECT_EQ(TSV({}), "");
}

TEST(GridText, RunesAndScripts) {
  // The second value tells whether text was left behind. Two of the five letters give "hé" (three
  // bytes) and true; asking for exactly five gives the whole text and false.
  EXPECT_EQ(runesUpTo("héllo", 2), std::make_pair(std::string_view("hé"), true));
  EXPECT_EQ(runesUpTo("héllo", 5), std::make_pair(std::string_view("héllo"), false));
  EXPECT_EQ(CountCodePoints("héllo"), 5u);
  // A lead byte without its continuation bytes counts as one character and must not swallow the
  // letters after it, so a limit of two gives that byte and "a".
  EXPECT_EQ(runesUpTo("\xF0" "abc", 2), std::make_pair(std::string_view("\xF0" "a"), true));
  EXPECT_TRUE(hasRTL("\xF0" "\u05e9"));
  EXPECT_TRUE(hasRTL("abc \u05e9\u05dc\u05d5\u05dd"));
  EXPECT_TRUE(hasRTL("\u0645\u0631\u062d\u0628\u0627"));
  EXPECT_FALSE(hasRTL("plain ünïcode 日本"));
  // The two helpers answer different questions. hasRTL finds a right-to-left letter anywhere,
  // while startsRTL goes by the first letter that has a direction: the digits and the blank are
  // passed over to reach the Hebrew word, but a leading "abc" settles it as left to right.
  EXPECT_TRUE(startsRTL("123 \u05e9\u05dc\u05d5\u05dd abc"));
  EXPECT_FALSE(startsRTL("abc \u05e9\u05dc\u05d5\u05dd"));
  // Accented Latin letters and the middle dot are accepted. Japanese text is refused, and so is a
  // soft hyphen, which is a code point of its own but normally shows nothing, so that counting
  // characters would give a wrong width.
  EXPECT_TRUE(monoSimple("Zoë, 42 · café"));
  EXPECT_FALSE(monoSimple("日本"));
  EXPECT_FALSE(monoSimple("soft\u00adhyphen"));
}

// Cells and headers cut with the ellipsis at every width end between
// characters, also where the face draws one character as several
// glyphs of their own (a ZWJ family, a flag, Thai and Myanmar marks).
TEST(GridText, FitGlyphsCutsBetweenCharactersAtEveryWidth) {
  // The checks below depend on how the face splits characters into glyphs, so the test ends here
  // when the fonts cannot be registered.
  ASSERT_TRUE(theme::RegisterFonts());
  FontStyle style;
  style.Family = "JetBrains Mono";
  style.Size = 13;
  for (std::string_view text : {"ab \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 family",
                                "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA 1\uFE0F\u20E3",
                                "\u0e19\u0e49\u0e33\u0e43\u0e08 \u1000\u103b\u1031\u102c\u1004\u103a\u1038",
                                // Read from the right: the family's glyphs stand last first.
                                "\u05e9\u05dc\u05d5\u05dd \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 "
                                "\u05e2\u05d5\u05dc\u05dd \u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd"}) {
    Shaped run = shapeText(style, text);
    ASSERT_NE(run.breaks, nullptr);
    int cuts = 0;
    // The room grows a pixel at a time and stays below the width of the run, so the whole text
    // does not fit in any round and each result has to report a cut. The 6 passed on is the width
    // set aside for the ellipsis.
    for (float room = 0; room < run.width; room += 1) {
      Fit f = fitGlyphs(run.Glyphs(), false, run.width, room, 6, run.breaks.get());
      ASSERT_TRUE(f.cut);
      // With nothing kept, or everything, there are no glyphs on both sides of the cut to compare,
      // and the indexes below would run outside the run.
      if (f.count == 0 || f.count >= run.count) continue;
      // The glyphs stand in visual order: of the two beside the cut, the
      // later in the text starts a character.
      uint32_t at = std::max(run.Glyphs()[f.count].Cluster, run.Glyphs()[f.count - 1].Cluster);
      // Flags is indexed by byte offset in the text, which is also what Cluster holds. A cut
      // inside a family, a flag or a vowel group would land on an offset that lacks this bit.
      EXPECT_TRUE(run.breaks->Flags[at] & platform::kClusterBefore) << text << " cut at byte " << at;
      cuts++;
    }
    // Rounds that keep no glyph are skipped above, so without this count the test could pass
    // without having looked at a single cut.
    EXPECT_GT(cuts, 2) << text;
  }
}

TEST(GridText, FitGlyphsNeverSplitsACluster) {
  // Five glyphs of 10 pixels; the third and fourth form one cluster.
  std::vector<platform::Glyph> run;
  // The third and fourth glyph both carry cluster 2, so a cut between them is forbidden. The last
  // glyph belongs to cluster 4, and a cut before it is allowed.
  uint32_t clusters[] = {0, 1, 2, 2, 4};
  // Glyph i starts at i × 10 and advances by 10, which gives the run the width of 50 that is
  // passed to fitGlyphs below.
  for (int i = 0; i < 5; i++) run.push_back(platform::Glyph{0, 0, uint32_t(i), clusters[i], float(i) * 10, 0, 10});
  // A cut first sets 6 pixels aside for the ellipsis and then keeps whole clusters. Room 49 leaves
  // 43, enough for four glyphs: 40 + 6 = 46. Room 39 leaves 33, enough for three, but the third
  // shares its cluster with the fourth, so two stay: 20 + 6 = 26. Room 5 is less than the ellipsis
  // itself, and the result is still 6 wide with no glyph kept.
  struct Case {
    bool more;
    float room;
    size_t keep;
    bool cut;
    float width;
  } cases[] = {
      {false, 50, 5, false, 50},  // fits
      {true, 60, 5, true, 56},    // fits, but code points were dropped
      {false, 49, 4, true, 46},
      {false, 39, 2, true, 26},  // 3 would end inside the cluster 2
      {false, 36, 2, true, 26},
      {false, 25, 1, true, 16},
      {false, 5, 0, true, 6},
  };
  for (const auto& c : cases) {
    // No break flags are passed here, unlike in the test above, so the cluster values of the
    // glyphs alone have to keep the pair together.
    Fit f = fitGlyphs(run, c.more, 50, c.room, 6);
    EXPECT_EQ(f.count, c.keep) << c.room;
    EXPECT_EQ(f.cut, c.cut) << c.room;
    EXPECT_FLOAT_EQ(f.width, c.width) << c.room;
  }
}

TEST(GridSort, Clicks) {
  using O = std::vector<SortOrder>;
  // A plain click leaves the clicked column as the only key. It flips the direction if the column
  // was already the first key, and starts ascending if it was a later one: of a, b, c, clicking a
  // gives a descending, clicking b gives b ascending. An adding click keeps the other keys in
  // place and takes its column through ascending, descending and out of the order.
  struct Case {
    O order;
    std::string id;
    bool adding;
    O want;
  } cases[] = {
      {{}, "a", false, {{"a", false}}},
      {{{"a", false}}, "a", false, {{"a", true}}},
      {{{"a", true}}, "a", false, {{"a", false}}},
      {{{"a", false}, {"b", false}, {"c", true}}, "a", false, {{"a", true}}},
      {{{"a", false}, {"b", false}, {"c", true}}, "b", false, {{"b", false}}},
      {{{"a", false}}, "b", true, {{"a", false}, {"b", false}}},
      {{{"a", false}, {"b", false}}, "b", true, {{"a", false}, {"b", true}}},
      {{{"a", false}, {"b", true}, {"c", false}}, "b", true, {{"a", false}, {"c", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sortClicked(c.order, c.id, c.adding), c.want) << c.id;
}

// ---- geometry ----

TEST(GridGeometry, RowHeightNumbersAndWidths) {
  // The height is 8 pixels more than the argument in both cases. The 24 of the first one is the
  // row height that the pixel positions in the tests below are worked out with.
  EXPECT_EQ(rowHeight(16), 24);
  EXPECT_EQ(rowHeight(20), 28);
  // (digits + 1) × digit width + 2 × padding, rounded up.
  EXPECT_EQ(numberWidth(9, 7, 7.5f), 29);
  // A second digit adds one digit width: (2 + 1) × 7 + 15 = 36. The million has seven digits, so
  // (7 + 1) × 7 + 15 = 71.
  EXPECT_EQ(numberWidth(10, 7, 7.5f), 36);
  EXPECT_EQ(numberWidth(1'000'000, 7, 7.5f), 71);
  // One column for each source of a width: a numeric one without a width falls back to 96, a text
  // one to 140, and the third brings its own 77. The offsets are running sums, 0, 96 and 96 + 140
  // = 236, and the total is 236 + 77 = 313.
  GridColumn num{.Name = "n", .Numeric = true}, text{.Name = "t"}, set{.Name = "s", .Width = 77};
  std::vector<float> w, x;
  float dataW = 0;
  columnWidths({num, text, set}, {}, w, x, dataW);
  EXPECT_THAT(w, ElementsAre(96, 140, 77));
  EXPECT_THAT(x, ElementsAre(0, 96, 236));
  EXPECT_EQ(dataW, 313);
  // The second argument holds the widths set by the user, keyed by column id. These columns have
  // no ID, so "t" is found by its name, and only that column changes.
  columnWidths({num, text, set}, {{"t", 60}}, w, x, dataW);
  EXPECT_THAT(w, ElementsAre(96, 60, 77));
  // Page sizes: a 240-pixel view of 24-pixel rows pages by 7; a low view by 1.
  EXPECT_EQ(pageRows(240, 24), 7);
  EXPECT_EQ(pageRows(40, 24), 1);
}

TEST(GridGeometry, HitTestAndRowNumberWidth) {
  Harness h({800, 600});
  MemRows rows = Table(9, 4);
  h.Show(&rows, testing::Columns(4));
  // Kept from the layout with nine rows, whose numbers need one digit, to be compared once a tenth
  // row has been added.
  const float nine = h.st.NumberWidth();
  EXPECT_EQ(h.st.RowHeight(), 24);
  Rect c00 = h.st.CellRect(0, 0);
  EXPECT_EQ(c00.X, nine);
  EXPECT_EQ(c00.Y, 25);  // under the header (24 + its border)
  EXPECT_EQ(c00.W, 96);
  // A cell owns its left and top edge but not its right and bottom one: 95 pixels in is still
  // column 0 and 96 is column 1; y = 48 is row 0 and 49 is row 1. A point right of the last column
  // counts as that column, so x = 790 gives column 3. The header and the space below the ninth row
  // give (-1, -1).
  struct Case {
    Vec2 at;
    int row, col;
  } cases[] = {
      {{nine + 1, 26}, 0, 0},      {{nine + 95, 48}, 0, 0},     {{nine + 96, 49}, 1, 1},
      {{5, 30}, 0, -1},            {{nine + 500, 26}, 0, 3},    {{790, 26}, 0, 3},
      {{nine + 10, 10}, -1, -1},   {{nine + 10, 25 + 9 * 24 + 3}, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.st.CellAtPoint(c.at), std::make_pair(c.row, c.col)) << c.at.X << "," << c.at.Y;
  }
  // Ten rows need a digit more.
  rows.data.push_back(rows.data.back());
  h.Settle();
  EXPECT_GT(h.st.NumberWidth(), nine);
}

TEST(GridGeometry, MillionRowsScrolledToTheEndStayExact) {
  Harness h({800, 600});
  testing::GeneratedRows rows;
  // At 24 pixels a row this makes 24,000,000 pixels. A float holds whole numbers exactly only up
  // to 16,777,216, so positions computed in floats would be off near the end.
  rows.rows = 1'000'000;
  rows.cols = 50;
  h.Show(&rows, testing::Columns(50));
  h.Key(Key::Down);  // no focus yet: nothing
  h.Click(h.Center(0, 1));
  h.Key(Key::End);
  h.Settle();
  EXPECT_EQ(h.st.Cursor, 999'999);
  Rect last = h.st.CellRect(999'999, 1);
  // The last row ends exactly above the across bar (fifty columns are
  // wider than the view).
  EXPECT_EQ(last.Bottom(), h.st.ViewRect().Bottom() - kBarSize);
  EXPECT_EQ(last.Y, 600 - kBarSize - 24);  // whole pixels, however far down
  EXPECT_EQ(h.st.CellAtPoint(last.Center()), std::make_pair(999'999, 1));
  // Neighbouring rows have to share an edge exactly. Rounding each row on its own this far down
  // could leave a gap or an overlap of a pixel.
  Rect above = h.st.CellRect(999'998, 1);
  EXPECT_EQ(above.Bottom(), last.Y);
  // The header counts as item 0, so row 999,999 is item 1,000,000.
  EXPECT_EQ(h.st.Visible().second, 1'000'000);
}

// ---- keys and selection ----

TEST(GridKeys, NavigationTable) {
  // The wanted pair is a step in rows and columns, not a target. Home and End step by the full row
  // count (50) and page keys by the given page size (7), so the result may point outside the table
  // and whoever applies the step has to clamp it. No value means that the key is not a navigation
  // key, as for the primary modifier with Left.
  struct Case {
    Key key;
    Mods mods;
    std::optional<std::pair<int, int>> want;
  } cases[] = {
      {Key::Up, Mods::None, std::pair{-1, 0}},     {Key::Down, Mods::None, std::pair{1, 0}},
      {Key::Left, Mods::None, std::pair{0, -1}},   {Key::Right, Mods::None, std::pair{0, 1}},
      {Key::PageUp, Mods::None, std::pair{-7, 0}}, {Key::PageDown, Mods::None, std::pair{7, 0}},
      {Key::Home, Mods::None, std::pair{-50, 0}},  {Key::End, Mods::None, std::pair{50, 0}},
      {Key::Up, Primary, std::pair{-50, 0}},       {Key::Down, Primary, std::pair{50, 0}},
      {Key::Home, Primary, std::pair{-50, 0}},     {Key::End, Primary, std::pair{50, 0}},
      {Key::Left, Primary, std::nullopt},          {Key::Enter, Mods::None, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation(c.key, c.mods, 50, 7), c.want) << int(c.key);
}

TEST(GridKeys, MovesAndExtends) {
  Harness h({800, 600});
  MemRows rows = Table(50, 6);
  h.Show(&rows, testing::Columns(6));
  h.Click(h.Center(3, 2));
  // Each step starts from the state the one before left. A plain move selects the new row alone
  // and makes it the anchor; Shift keeps the anchor and stretches the run to the cursor, so from
  // anchor 4 Shift+End gives 4 to 49. Shift+Right changes the column but not the rows. Selecting
  // everything leaves the cursor where it was, on row 49 and column 5.
  struct Step {
    Key key;
    Mods mods;
    int cursor, col;
    std::vector<std::pair<int, int>> runs;
  } steps[] = {
      {Key::Down, Mods::None, 4, 2, {{4, 4}}},
      {Key::Down, Mods::Shift, 5, 2, {{4, 5}}},
      {Key::Right, Mods::Shift, 5, 3, {{4, 5}}},
      {Key::End, Mods::Shift, 49, 3, {{4, 49}}},
      {Key::Home, Mods::None, 0, 3, {{0, 0}}},
      {Key::Up, Mods::None, 0, 3, {{0, 0}}},  // stays on row 0
      {Key::Right, Mods::None, 0, 4, {{0, 0}}},
      {Key::Right, Mods::None, 0, 5, {{0, 0}}},
      {Key::Right, Mods::None, 0, 5, {{0, 0}}},  // stays on the last column
      {Key::Down, Primary, 49, 5, {{49, 49}}},
      {KeyChar('a'), Primary, 49, 5, {{0, 49}}},
  };
  for (const auto& s : steps) {
    h.Key(s.key, s.mods);
    EXPECT_EQ(h.st.Cursor, s.cursor) << int(s.key);
    EXPECT_EQ(h.st.CursorCell().Col, s.col) << int(s.key);
    EXPECT_EQ(h.st.Selection.Runs(), s.runs) << int(s.key);
  }
  // Selecting everything takes in all six columns too. With only the cursor's column, the count
  // would be 50 instead of 300.
  EXPECT_EQ(h.st.SelectedCells(), 50 * 6);
}

TEST(GridKeys, PageDownByTheViewHeight) {
  struct Case {
    float height;
    int moved;
  } cases[] = {{240 + 25, 7 + 1}, {40, 1}};
  for (const auto& c : cases) {
    Harness h({600, c.height});
    MemRows rows = Table(100, 3);
    h.cols = testing::Columns(3);
    h.rows = &rows;
    h.Settle();
    // The click gives the grid the focus, without which keys do nothing, and puts the cursor on
    // row 0, so the row reached after Page Down is the size of the step itself.
    h.Click(h.Center(0, 1));
    h.Key(Key::PageDown);
    // The expected step is computed from the height that the view really got, so the test ties the
    // key to pageRows instead of to a fixed number of rows.
    EXPECT_EQ(h.st.Cursor, pageRows(h.st.ViewRect().H, 24)) << c.height;
  }
  EXPECT_EQ(pageRows(240, 24), 7);
}

TEST(GridPointer, ClicksByModifiers) {
  Harness h({800, 600});
  MemRows rows = Table(20, 5);
  h.Show(&rows, testing::Columns(5));
  struct Step {
    // The steps build on each other. Shift extends from the anchor (2, 1) to (5, 3). Column -1
    // stands for the row numbers: a press there selects whole rows and leaves the column span {1,
    // 3} alone. The primary modifier toggles a row, so row 9 is cut out of 8 to 11 and the cursor
    // goes to it although it is no longer selected. Adding row 15 through a cell keeps whole rows
    // selected.
    int row, col;
    Mods mods;
    std::vector<std::pair<int, int>> runs;
    bool allCols;
    int cursor;
    std::pair<int, int> span;  // anchor and cursor column
  } steps[] = {
      {2, 1, Mods::None, {{2, 2}}, false, 2, {1, 1}},
      {5, 3, Mods::Shift, {{2, 5}}, false, 5, {1, 3}},  // the rectangle between
      {8, -1, Mods::None, {{8, 8}}, true, 8, {1, 3}},    // a row number: the whole row
      {11, -1, Mods::Shift, {{8, 11}}, true, 11, {1, 3}},
      {9, -1, Primary, {{8, 8}, {10, 11}}, true, 9, {1, 3}},
      {15, 2, Primary, {{8, 8}, {10, 11}, {15, 15}}, true, 15, {1, 3}},
  };
  for (const auto& s : steps) {
    h.Click(h.Center(s.row, s.col), s.mods);
    EXPECT_EQ(h.st.Selection.Runs(), s.runs) << s.row;
    EXPECT_EQ(h.st.P().allCols, s.allCols) << s.row;
    EXPECT_EQ(h.st.Cursor, s.cursor) << s.row;
    EXPECT_EQ(std::make_pair(h.st.P().anchorCol, h.st.P().curCol), s.span) << s.row;
    h.Frame();
  }
}

TEST(GridPointer, RightClickInsideKeepsTheBlockOutsideSelectsTheCell) {
  Harness h({800, 600});
  MemRows rows = Table(20, 5);
  h.Show(&rows, testing::Columns(5));
  h.Click(h.Center(2, 1));
  h.Click(h.Center(4, 2), Mods::Shift);
  h.Frame();
  // The last argument is the mouse button, 1 for the right one. Cell (3, 2) lies in the block of
  // rows 2 to 4 and columns 1 to 2, so the block stays for the menu to act on, while the menu's
  // target still becomes the pressed cell.
  h.Click(h.Center(3, 2), Mods::None, 1);
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{2, 4}}));
  EXPECT_EQ(h.st.MenuTarget(), std::make_pair(3, 2));
  h.Frame();
  // Outside the block, the press first selects the cell under it. Otherwise the menu would open on
  // one cell and act on rows selected elsewhere.
  h.Click(h.Center(9, 4), Mods::None, 1);
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{9, 9}}));
  EXPECT_EQ(h.st.MenuTarget(), std::make_pair(9, 4));
}

TEST(GridPointer, PrimaryClickOnALinkFollowsWithoutSelecting) {
  Harness h({800, 600});
  MemRows rows = Table(10, 4);
  // The cell and its column are marked separately, since a row source answers LinkAt for a cell
  // and LinkColumn for a column.
  rows.links = {{3, 2}};
  rows.linkCols = {2};
  h.Show(&rows, testing::Columns(4));
  h.Click(h.Center(1, 1));
  Vec2 at = h.Center(3, 2);
  Event down = Event::Down(at.X, at.Y, 0, Primary);
  auto r = h.Frame({Event::Move(at.X, at.Y), down});
  EXPECT_EQ(r.Follow, (GridFollow{true, 3, 2, 0}));
  h.Frame({Event::Move(at.X, at.Y + 30)});  // no drag after following
  h.Frame({Event::Up(at.X, at.Y + 30)});
  // Row 1 from the earlier click is still the whole selection: neither the press on the link nor
  // the move with the button held down has touched it.
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{1, 1}}));
  // With the modifier held over the link, the pointer becomes a hand and the cell is hot.
  Event move = Event::Move(at.X, at.Y);
  // The modifier travels with the event itself, so it has to be set on the move before the frame
  // sees it.
  move.Mods = Primary;
  h.Frame({move});
  EXPECT_EQ(h.st.P().hotRow, 3);
  EXPECT_EQ(h.st.P().hotCol, 2);
}

TEST(GridPointer, DragSelectsARangeAndScrollsAtTheEdges) {
  // The height is the header with its border (25) plus ten rows of 24, so row 9 is the last one in
  // view before any scrolling and the rest of the hundred must be scrolled to.
  Harness h({600, 25 + 10 * 24});
  MemRows rows = Table(100, 6);
  h.Show(&rows, testing::Columns(6));
  Vec2 a = h.Center(2, 1), b = h.Center(6, 3);
  h.Frame({Event::Move(a.X, a.Y), Event::Down(a.X, a.Y)});
  h.Frame({Event::Move(b.X, b.Y)});
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{2, 6}}));
  EXPECT_EQ(std::make_pair(h.st.P().anchorCol, h.st.P().curCol), std::make_pair(1, 3));
  // Resting below the grid keeps extending downwards, a row per frame.
  Vec2 below{b.X, h.st.ViewRect().Bottom() + 20};
  h.Frame({Event::Move(below.X, below.Y)});
  // No event arrives while the pointer rests, so the grid itself has to ask for the next frame.
  // Without that request the scrolling would stop after one step.
  EXPECT_TRUE(h.redraw);
  // The limit of 200 frames only keeps a drag that has stopped moving from hanging the test;
  // reaching row 99 takes fewer.
  for (int i = 0; i < 200 && h.st.Cursor < 99; i++) h.Frame();
  EXPECT_EQ(h.st.Cursor, 99);
  // The anchor stays on row 2 for the whole drag, also after that row has scrolled out of view.
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{2, 99}}));
  // Above the header it goes back up to row 0.
  h.Frame({Event::Move(b.X, 5)});
  for (int i = 0; i < 300 && h.st.Cursor > 0; i++) h.Frame();
  EXPECT_EQ(h.st.Cursor, 0);
  // Coming back past the anchor turns the range round: it now runs from the cursor on row 0 to the
  // anchor on row 2, and nothing below stays selected.
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{0, 2}}));
  h.Frame({Event::Up(b.X, 5)});
  // The release has to end the press even though it happens over the header. Otherwise later moves
  // would go on selecting.
  EXPECT_FALSE(h.st.P().press.on);
}

TEST(GridPointer, WheelScrollsAndEmptyGridsTakeNoKeys) {
  Harness h({600, 400});
  MemRows rows = Table(100, 3);
  h.Show(&rows, testing::Columns(3));
  h.Frame({Event::Move(300, 200), Event::WheelBy(0, -2)});
  // Two wheel steps of three rows each, at 24 pixels a row: 144 pixels.
  EXPECT_EQ(h.st.List.Y, 2 * 3 * 24);
  // With no rows there is no cell to move to or copy, so both keys must leave the state alone and
  // report nothing copied.
  MemRows none;
  h.rows = &none;
  h.Settle();
  h.Key(Key::Down);
  h.Key(KeyChar('c'), Primary);
  EXPECT_EQ(h.last.Copied, 0);
  EXPECT_FALSE(h.st.CursorCell().Ok);
  h.Show(&rows, {});
  // Without columns the cursor's column falls back to 0, which is not a real cell. Callers have to
  // look at Ok before they use the position.
  EXPECT_EQ(h.st.CursorCell().Col, 0);
  EXPECT_FALSE(h.st.CursorCell().Ok);
  // No row source at all yet: an empty grid that takes clicks and keys.
  h.Show(nullptr, testing::Columns(3));
  h.Click({300, 100});
  h.Key(Key::Down);
  EXPECT_FALSE(h.st.CursorCell().Ok);
  // Block normally falls back to the cursor cell when nothing is selected. With no valid cursor
  // cell, it has no rows to give.
  EXPECT_EQ(h.st.Block().first.size(), 0u);
}

// ---- editing ----

TEST(GridEdit, EditorStepTable) {
  // editStep turns the signals of a frame into a verdict on the open editor. A request comes out
  // only when the draft differs from the initial text, so Enter on an unchanged value just closes
  // it. hadFocus tells an editor that is still waiting for the focus from one that has lost it:
  // with neither signal nor focus, the first stays open and the second commits.
  struct Case {
    std::string draft;
    bool hadFocus;
    EditSignals s;
    bool open;
    std::optional<GridEdit> want;
  } cases[] = {
      {"old", false, {.submitted = true}, false, std::nullopt},  // Enter without typing
      {"new", false, {.submitted = true}, false, GridEdit{GridEditKind::Set, 4, 2, {false, "new"}, {}}},
      {"new", true, {.escape = true}, false, std::nullopt},
      {"new", false, {.focused = true}, true, std::nullopt},
      {"new", false, {}, true, std::nullopt},  // not focused yet: waits
      {"new", true, {}, false, GridEdit{GridEditKind::Set, 4, 2, {false, "new"}, {}}},  // focus lost
      {"old", true, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The edited cell (4, 2) is fixed here and must come back in the request, since by the time an
    // edit is committed the cursor may be elsewhere.
    CellEdit e{.on = true, .row = 4, .col = 2, .draft = c.draft, .initial = "old", .hadFocus = c.hadFocus};
    EXPECT_EQ(editStep(e, c.s), c.want) << c.draft;
    EXPECT_EQ(e.on, c.open) << c.draft;
  }
}

// Each test starts with the cursor on cell (2, 1) and the grid focused. The harness keeps a
// pointer to the rows, so a test can change them and the next frame sees it.
struct EditGrid : ::testing::Test {
  Harness h{{800, 600}};
  MemRows rows = Table(30, 4);
  void SetUp() override {
    h.cols = testing::Columns(4);
    h.rows = &rows;
    // Set through the hook rather than once, so that the option holds on each frame the test
    // builds. Tests that need other options replace the hook.
    h.before = [](DataGridState& st) { st.Editable = true; };
    h.Settle();
    h.Click(h.Center(2, 1));
    h.Frame();
  }
};

TEST_F(EditGrid, EnterOpensAndClickElsewhereCommits) {
  h.Key(Key::Enter);
  h.Frame();
  ASSERT_TRUE(h.st.Editing());
  EXPECT_EQ(h.st.EditCell(), std::make_pair(2, 1));
  EXPECT_EQ(h.st.EditDraft(), "r2c1");
  h.Frame();  // the editor has the focus
  // Writing to the draft through the reference stands in for typing. It differs from the initial
  // "r2c1", which is what makes a request come out.
  h.st.EditDraft() = "typed";
  // The press takes the focus away from the editor. The request must name the cell that was
  // edited, (2, 1), and not the one clicked, (7, 2), and it must arrive in the result of that same
  // click.
  auto r = h.Click(h.Center(7, 2));
  EXPECT_FALSE(h.st.Editing());
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Set, 2, 1, {false, "typed"}, {}}));
}

TEST_F(EditGrid, PressesInTheEditorStayTheEditors) {
  h.Key(Key::Enter);
  // Opening the editor and giving it the focus take a frame each. A press before that would not
  // test an editor in use.
  h.Frame();
  h.Frame();
  Vec2 at = h.Center(2, 1);
  h.Frame({Event::Move(at.X, at.Y), Event::Down(at.X, at.Y)});
  h.Frame({Event::Move(at.X, at.Y + 60)});  // no drag selection out of the editor
  h.Frame({Event::Up(at.X, at.Y + 60)});
  EXPECT_TRUE(h.st.Editing());
  // Both the press and the move 60 pixels down stayed with the editor; had the grid taken them for
  // a drag, the run would reach further than row 2.
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{2, 2}}));
}

TEST_F(EditGrid, TabLeavesLikeLosingFocusAndEscapeCancels) {
  h.Key(Key::F2);
  h.Frame();
  h.Frame();
  h.st.EditDraft() = "tabbed";
  auto r = h.Key(Key::Tab);
  EXPECT_FALSE(h.st.Editing());
  EXPECT_EQ(r.Edit.Kind, GridEditKind::Set);
  EXPECT_EQ(r.Edit.Value.Text, "tabbed");

  h.Key(Key::Enter);
  h.Frame();
  h.Frame();
  // The draft differs from the cell's text, so leaving the editor any other way would commit it.
  // Only Escape may throw it away.
  h.st.EditDraft() = "dropped";
  r = h.Key(Key::Escape);
  EXPECT_FALSE(h.st.Editing());
  EXPECT_EQ(r.Edit.Kind, GridEditKind::None);
}

TEST_F(EditGrid, ScrollingTheRowAwayCommitsAndArrowsWaitWhileOpen) {
  h.Key(Key::Enter);
  h.Frame();
  h.Frame();
  h.Key(Key::Down);  // the editor has the keys
  EXPECT_EQ(h.st.Cursor, 2);
  h.st.EditDraft() = "scrolled";
  // Row 2 covers the pixels 48 to 72, so a position of 480 takes it far out of view. The typed
  // text has to be committed then, or it would vanish together with the editor.
  h.st.List.Y = 20 * 24;
  auto r = h.Frame();
  EXPECT_FALSE(h.st.Editing());
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Set, 2, 1, {false, "scrolled"}, {}}));
}

TEST_F(EditGrid, BlockedDoubleClickAndClosingWithoutRequest) {
  rows.locked = {{2, 1}};
  auto r = h.Key(Key::Enter);
  // The refusal comes back as a request of its own that names the cell, so the caller can explain
  // it, and no editor opens.
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Blocked, 2, 1, {}, {}}));
  EXPECT_FALSE(h.st.Editing());
  // A double click on a cell opens the editor there.
  Vec2 at = h.Center(5, 3);
  // Two presses and releases at one point within a single frame: the grid has to count the presses
  // itself and not just look at the state at the end of the frame.
  h.Frame({Event::Move(at.X, at.Y), Event::Down(at.X, at.Y), Event::Up(at.X, at.Y), Event::Down(at.X, at.Y),
           Event::Up(at.X, at.Y)});
  ASSERT_TRUE(h.st.Editing());
  EXPECT_EQ(h.st.EditCell(), std::make_pair(5, 3));
  // Editable off closes it without a request.
  h.before = [](DataGridState& st) { st.Editable = false; };
  r = h.Frame();
  EXPECT_FALSE(h.st.Editing());
  EXPECT_EQ(r.Edit.Kind, GridEditKind::None);
  // A source without editing: BeginEdit does nothing.
  testing::PlainRows plain;
  plain.data = rows.data;
  h.rows = &plain;
  h.before = [](DataGridState& st) { st.Editable = true; };
  // The grid learns of its row source only through a frame, so the new source is handed over
  // before BeginEdit is called.
  h.Frame();
  h.st.BeginEdit(1, 1);
  EXPECT_FALSE(h.st.Editing());
  EXPECT_EQ(h.Frame().Edit.Kind, GridEditKind::None);
}

TEST_F(EditGrid, DeleteAndDuplicateTakeTheChosenRows) {
  h.Click(h.Center(3, 1));
  h.Click(h.Center(5, 1), Primary);
  h.Click(h.Center(9, 1), Primary);
  h.Click(h.Center(5, 1), Primary);
  h.Click(h.Center(5, 1), Primary);  // toggled off and on: the cursor is on 5
  EXPECT_EQ(h.st.Cursor, 5);
  auto r = h.Key(Key::Backspace, Primary);
  // The rows come back ascending, whatever order they were clicked in. A request about several
  // rows leaves Row and Col at 0 and uses only Rows.
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Delete, 0, 0, {}, {3, 5, 9}}));
  r = h.Key(KeyChar('d'), Primary);
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Duplicate, 0, 0, {}, {3, 5, 9}}));
  // The cursor on an unselected row: that row alone.
  h.st.Cursor = 12;
  r = h.Key(Key::Backspace, Primary);
  EXPECT_EQ(r.Edit.Rows, std::vector<int>{12});
  // NoDuplicate turns the key off.
  h.before = [](DataGridState& st) {
    st.Editable = true;
    st.NoDuplicate = true;
  };
  // Back on a selected row, so the key would ask for rows 3, 5 and 9 if NoDuplicate did not stop
  // it.
  h.st.Cursor = 5;
  EXPECT_EQ(h.Key(KeyChar('d'), Primary).Edit.Kind, GridEditKind::None);
}

TEST_F(EditGrid, RowsPastLenAreDroppedFromDeleteDuplicateAndCounts) {
  h.Click(h.Center(3, 1));
  h.Click(h.Center(20, 1), Mods::Shift);
  // Rows 3 to 20 are 18 rows, and both clicks were in column 1, so one cell counts in each.
  EXPECT_EQ(h.st.SelectedCells(), 18);
  // The rows shrink under the kept selection.
  rows.data.resize(10);
  h.Frame();
  // Ten rows are left, so of 3 to 20 only 3 to 9 count. The same seven rows must come out of the
  // block, both edit requests and the copy, or an action would reach for rows that are gone.
  EXPECT_EQ(h.st.SelectedCells(), 7);
  EXPECT_EQ(h.st.Block().first, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  // Row 4 is part of the selection, so the choice is the whole selection. A row outside it would
  // be chosen alone.
  EXPECT_EQ(chosenRows(h.st, 4), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  auto items = h.st.CellMenu(4, 1);
  auto del = std::find_if(items.begin(), items.end(), [](auto& i) { return i.Label == "Delete row"; });
  ASSERT_NE(del, items.end());
  // ChooseMenu only notes the choice. The request comes out with the next frame's result, which is
  // why a frame follows each choice.
  h.st.ChooseMenu(*del);
  auto r = h.Frame();
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Delete, 0, 0, {}, {3, 4, 5, 6, 7, 8, 9}}));
  auto dup = std::find_if(items.begin(), items.end(), [](auto& i) { return i.Label == "Duplicate row"; });
  h.st.ChooseMenu(*dup);
  EXPECT_EQ(h.Frame().Edit.Rows, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  // Static, so that the lambda below can write to it without capturing anything.
  static std::string text;
  ClipboardWriter saved = WriteClipboard;
  WriteClipboard = [](std::string_view t) {
    text = std::string(t);
    return Status{};
  };
  // The reported count, the selected cells and the lines of the text have to agree: one column of
  // seven rows, with no break after the last.
  int copied = h.Key(KeyChar('c'), Primary).Copied;
  WriteClipboard = saved;
  EXPECT_EQ(copied, h.st.SelectedCells());
  EXPECT_EQ(text, "r3c1\nr4c1\nr5c1\nr6c1\nr7c1\nr8c1\nr9c1");
}

// A copy the clipboard refuses counts no cells and says why.
TEST_F(EditGrid, ARefusedCopyCountsNothingAndSaysWhy) {
  h.Click(h.Center(3, 1));
  h.Click(h.Center(4, 1), Mods::Shift);
  Override<ClipboardWriter> board{WriteClipboard,
                                  [](std::string_view) -> Status { return Fail(Errorf("clipboard: no owner answered")); }};
  auto r = h.Key(KeyChar('c'), Primary);
  EXPECT_EQ(r.Copied, 0);
  // The toast is made from the error's text: the lead-in comes first, the first letter is turned
  // into a capital and a full stop is added.
  EXPECT_EQ(r.CopyFailed, "Could not copy the cells: Clipboard: no owner answered.");
}

// ---- the menus ----

std::vector<std::string> Labels(const std::vector<GridMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    std::string l = i.Separator ? "---" : i.Label;
    if (!i.Enabled && !i.Separator) l += " (off)";
    if (i.Danger) l += " (danger)";
    out.push_back(l);
  }
  return out;
}

// Six rows: plain, plain, new, deleted, plain, plain.
MemRows MenuRows() {
  MemRows rows = Table(6, 3);
  rows.states = {RowState::Plain, RowState::Plain, RowState::New, RowState::Deleted, RowState::Plain,
                 RowState::Plain};
  return rows;
}

// Shows the menus' rows in an editable grid with two "Copy as" entries,
// the second one off.
void ShowEditable(Harness& h, const MemRows& rows) {
  h.cols = testing::Columns(3);
  h.rows = &rows;
  h.before = [](DataGridState& st) {
    st.Editable = true;
    st.CopyAs = {{GridCopyKind::CSV, ""}, {GridCopyKind::Update, "The table has no key"}};
  };
  h.Settle();
}

TEST(GridMenu, ItemsByRowState) {
  Harness h({800, 600});
  MemRows rows = MenuRows();
  // Each mark is set in column 1, the one whose menu is asked for, and on a row of its own, so
  // that each case below shows the effect of one thing.
  rows.changed = {{1, 1}};
  rows.defaults = {{2, 1}};
  rows.locked = {{4, 1}};
  rows.links = {{5, 1}};
  ShowEditable(h, rows);
  // A new or changed row can have its changes discarded. A deleted row offers "Restore row" in
  // place of deleting. "Set to default" shows up only in a new row, and is off here because the
  // cell is already left to its default. A locked cell keeps its edit entries but disables them.
  // Links come first, behind a separator of their own.
  struct Case {
    int row;
    std::vector<std::string> want;
  } cases[] = {
      {0, {"Copy", "Copy as", "Filter by \"r0c1\"", "Exclude \"r0c1\"", "Show in detail pane", "Pin column", "---",
           "Edit cell", "Set NULL", "---", "Duplicate row", "Delete row (danger)"}},
      {1, {"Copy", "Copy as", "Filter by \"r1c1\"", "Exclude \"r1c1\"", "Show in detail pane", "Pin column", "---",
           "Edit cell", "Set NULL", "---", "Discard changes to row", "Duplicate row", "Delete row (danger)"}},
      {2, {"Copy", "Copy as", "Filter by \"r2c1\"", "Exclude \"r2c1\"", "Show in detail pane", "Pin column", "---",
           "Edit cell", "Set NULL", "Set to default (off)", "---", "Discard changes to row", "Duplicate row",
           "Delete row (danger)"}},
      {3, {"Copy", "Copy as", "Filter by \"r3c1\"", "Exclude \"r3c1\"", "Show in detail pane", "Pin column", "---",
           "Edit cell", "Set NULL", "---", "Restore row", "Duplicate row"}},
      {4, {"Copy", "Copy as", "Filter by \"r4c1\"", "Exclude \"r4c1\"", "Show in detail pane", "Pin column", "---",
           "Edit cell (off)", "Set NULL (off)", "---", "Duplicate row", "Delete row (danger)"}},
      {5, {"Open orders", "Open users", "---", "Copy", "Copy as", "Filter by \"r5c1\"", "Exclude \"r5c1\"",
           "Show in detail pane", "Pin column", "---", "Edit cell", "Set NULL", "---", "Duplicate row",
           "Delete row (danger)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Labels(h.st.CellMenu(c.row, 1)), c.want) << c.row;
  auto copyAs = h.st.CellMenu(0, 1)[1];
  // The reason why an entry is off is listed as a disabled entry right below it, so two formats
  // give three lines.
  EXPECT_EQ(Labels(copyAs.Sub), (std::vector<std::string>{"CSV", "UPDATE statements (off)", "The table has no key (off)"}));
  // Props that take items away, and a raw WHERE that disables filtering.
  h.before = [](DataGridState& st) {
    st.Editable = false;
    st.CopyAs.clear();
    st.NoDetail = true;
    st.NoDuplicate = true;
    st.FilterOff = "A raw WHERE is in force";
  };
  h.Frame();
  // Without edit items the menu is a single group and needs no separators. The reason for the
  // disabled filters appears once, below the pair, and "Pin column" is not affected by any of
  // these options.
  EXPECT_EQ(Labels(h.st.CellMenu(0, 1)),
            (std::vector<std::string>{"Copy", "Filter by \"r0c1\" (off)", "Exclude \"r0c1\" (off)",
                                      "A raw WHERE is in force (off)", "Pin column"}));
}

TEST(GridMenu, ChoicesReachTheNextResult) {
  Harness h({800, 600});
  MemRows rows = MenuRows();
  rows.links = {{5, 1}};
  h.cols = testing::Columns(3);
  h.rows = &rows;
  h.before = [](DataGridState& st) {
    st.Editable = true;
    st.CopyAs = {{GridCopyKind::JSON, ""}};
  };
  h.Settle();
  // Looks for the label among the entries and in their submenus and chooses the first match. A
  // label that is nowhere fails the test, so a renamed entry cannot pass unnoticed.
  auto pick = [&](int row, std::string_view label) {
    auto items = h.st.CellMenu(row, 1);
    for (auto& i : items) {
      if (i.Label == label) return h.st.ChooseMenu(i);
      for (auto& s : i.Sub) {
        if (s.Label == label) return h.st.ChooseMenu(s);
      }
    }
    ADD_FAILURE() << label;
  };
  pick(5, "Open users");
  // The index counts the cell's links from 0: "Open users" is the second one.
  EXPECT_EQ(h.Frame().Follow, (GridFollow{true, 5, 1, 1}));
  pick(0, "JSON");
  EXPECT_EQ(h.Frame().CopyAs, GridCopyKind::JSON);
  pick(4, "Exclude \"r4c1\"");
  EXPECT_EQ(h.Frame().Filter, (GridFilter{true, 4, 1, true}));
  pick(4, "Show in detail pane");
  auto r = h.Frame();
  EXPECT_TRUE(r.Detail);
  // The entry also moves the cursor to its row, so that the pane shows the row whose menu was
  // used.
  EXPECT_EQ(h.st.Cursor, 4);
  pick(1, "Set NULL");
  // The kind alone says that the cell becomes NULL; the value in the request stays at its default.
  EXPECT_EQ(h.Frame().Edit, (GridEdit{GridEditKind::Null, 1, 1, {}, {}}));
  pick(2, "Discard changes to row");
  // Restoring concerns a whole row, so the column stays 0 although the menu was opened on column
  // 1. The two labels, for a new and for a deleted row, lead to the same kind of request.
  EXPECT_EQ(h.Frame().Edit, (GridEdit{GridEditKind::Restore, 2, 0, {}, {}}));
  pick(3, "Restore row");
  EXPECT_EQ(h.Frame().Edit.Kind, GridEditKind::Restore);
  pick(4, "Edit cell");
  h.Frame();
  EXPECT_TRUE(h.st.Editing());
  EXPECT_EQ(h.Frame().Follow, GridFollow{});  // one-frame requests are cleared
}

TEST(GridMenu, ViewKeysFindTheirItems) {
  Harness h({800, 600});
  MemRows rows = MenuRows();
  ShowEditable(h, rows);
  std::vector<GridMenuItem> data = h.st.CellMenu(1, 1);
  std::vector<platform::MenuItem> view = menuView(data);
  ASSERT_EQ(view.size(), data.size());
  using Kind = platform::MenuItem::Kind;
  // What each entry of the view shows, in the order of the data.
  struct Shown {
    // The key of a separator is left empty in this form, since a separator cannot be chosen and
    // its key does not matter.
    Kind type;
    std::string key, label, shortcut;
    bool disabled, danger;
    size_t subs;
  };
  auto shown = [](const platform::MenuItem& m) {
    return Shown{m.Type, m.Type == Kind::Separator ? "" : m.Id, m.Label, m.Shortcut, m.Disabled, m.Danger,
                 m.Items.size()};
  };
  // The keys are positions in the data, and separators take one as well: entries 6 and 9 are
  // separators, so "Edit cell" is "7" and "Duplicate row" is "10". The submenu holds the two
  // formats and the reason for the second, three lines in all. It stays enabled itself, although
  // two of them are not.
  std::vector<Shown> want = {
      {Kind::Action, "0", "Copy", "Ctrl+C", false, false, 0},
      {Kind::Submenu, "1", "Copy as", "", false, false, 3},
      {Kind::Action, "2", "Filter by \"r1c1\"", "", false, false, 0},
      {Kind::Action, "3", "Exclude \"r1c1\"", "", false, false, 0},
      {Kind::Action, "4", "Show in detail pane", "", false, false, 0},
      {Kind::Action, "5", "Pin column", "", false, false, 0},
      {Kind::Separator, "", "", "", false, false, 0},
      {Kind::Action, "7", "Edit cell", "", false, false, 0},
      {Kind::Action, "8", "Set NULL", "", false, false, 0},
      {Kind::Separator, "", "", "", false, false, 0},
      {Kind::Action, "10", "Duplicate row", "Ctrl+D", false, false, 0},
      {Kind::Action, "11", "Delete row", "Ctrl+\u232b", false, true, 0},
  };
  ASSERT_EQ(view.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    Shown g = shown(view[i]);
    EXPECT_EQ(g.type, want[i].type) << i;
    EXPECT_EQ(g.key, want[i].key) << i;
    if (g.type != Kind::Separator) EXPECT_EQ(g.label, want[i].label) << i;
    EXPECT_EQ(g.shortcut, want[i].shortcut) << i;
    EXPECT_EQ(g.disabled, want[i].disabled) << i;
    EXPECT_EQ(g.danger, want[i].danger) << i;
    EXPECT_EQ(g.subs, want[i].subs) << i;
  }
  const auto& sub = view[1].Items;
  EXPECT_EQ(sub[0].Id, "1.0");
  EXPECT_FALSE(sub[0].Disabled);
  EXPECT_EQ(sub[1].Label, "UPDATE statements");
  EXPECT_TRUE(sub[1].Disabled);
  EXPECT_EQ(sub[2].Label, "The table has no key");
  EXPECT_TRUE(sub[2].Disabled);
  // Every key finds the item it was made from; other keys find nothing.
  struct Case {
    // A key is a position, or two joined by a dot for an entry of a submenu. Twelve entries make
    // "12" the first one past the end, as "1.3" is in the submenu. Half a key, a sign, letters, a
    // third level and a second level under an entry without a submenu must all find nothing.
    std::string key;
    const GridMenuItem* want;
  } cases[] = {
      {"0", &data[0]},  {"1", &data[1]},      {"1.0", &data[1].Sub[0]}, {"1.2", &data[1].Sub[2]},
      {"11", &data[11]}, {"", nullptr},       {"12", nullptr},          {"1.3", nullptr},
      {"1.", nullptr},  {".1", nullptr},      {"x", nullptr},           {"0.0", nullptr},
      {"-1", nullptr},  {"1.0.0", nullptr},
  };
  // Compares addresses, not contents, so a key has to lead to the very entry in the data and not
  // just to one that looks alike.
  for (const auto& c : cases) EXPECT_EQ(menuItemAt(data, c.key), c.want) << c.key;
}

// Gives the first node with this label and role, or null. The pointer leads into the record that
// is passed in, so it must not be used once another frame has filled that record again.
const platform::AccessNode* FindIn(const std::vector<platform::AccessNode>& access, std::string_view label,
                                   platform::Role role) {
  for (const auto& a : access) {
    if (a.Label == label && a.Role == role) return &a;
  }
  return nullptr;
}

// The menus in frames: a right click opens the cell menu at the pointer, a
// choice acts once and closes it, Escape and a press outside close it
// with nothing chosen, the menu key opens it on the cursor cell and the
// header has its own.
TEST(GridMenu, OpenChooseAndClose) {
  Harness h({800, 600});
  MemRows rows = MenuRows();
  h.cols = testing::Columns(3);
  h.rows = &rows;
  h.before = [](DataGridState& st) { st.Editable = true; };
  h.Settle();
  static int writes;
  static std::string text;
  // The counter is static and would keep its value if the test ran again in the same process.
  writes = 0;
  ClipboardWriter saved = WriteClipboard;
  WriteClipboard = [](std::string_view t) {
    writes++;
    text = std::string(t);
    return Status{};
  };
  using platform::Role;
  // The cell menu is recognised by its "Copy" entry. The header's menu has none, which is what
  // tells the two apart further down.
  auto menuOpen = [&] { return FindIn(h.access, "Copy", Role::MenuItem) != nullptr; };

  // A right click on a cell: the menu's top left corner is at the pointer.
  Vec2 at = h.Center(4, 2);
  h.Click(at, Mods::None, 1);
  h.Frame();
  ASSERT_TRUE(menuOpen());
  const platform::AccessNode* menu = nullptr;
  for (const auto& a : h.access) {
    if (a.Role == Role::Menu) menu = &a;
  }
  ASSERT_NE(menu, nullptr);
  EXPECT_NEAR(menu->Bounds.X, at.X, 1);
  EXPECT_NEAR(menu->Bounds.Y, at.Y, 1);
  const platform::AccessNode* del = FindIn(h.access, "Delete row", Role::MenuItem);
  ASSERT_NE(del, nullptr);
  EXPECT_FALSE(del->Disabled);
  // Choosing "Copy" copies the cell once and closes the menu.
  Vec2 copy = FindIn(h.access, "Copy", Role::MenuItem)->Bounds.Center();
  // The position was taken before the click, because the click builds new frames and with them a
  // new record.
  auto r = h.Click(copy);
  EXPECT_EQ(r.Copied, 1);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(text, "r4c2");
  h.Frame();
  EXPECT_FALSE(menuOpen());
  // One more frame must not repeat the copy: a choice is carried out once and then forgotten.
  EXPECT_EQ(h.Frame().Copied, 0);
  EXPECT_EQ(writes, 1);

  // Escape closes it with nothing chosen, and the grid has the keys again.
  h.Click(h.Center(1, 1), Mods::None, 1);
  h.Frame();
  ASSERT_TRUE(menuOpen());
  r = h.Key(Key::Escape);
  EXPECT_EQ(r.Edit.Kind, GridEditKind::None);
  h.Frame();
  EXPECT_FALSE(menuOpen());
  // The right click had put the cursor on row 1, so Down reaches row 2, but only if closing the
  // menu gave the focus back to the grid.
  h.Key(Key::Down);
  EXPECT_EQ(h.st.Cursor, 2) << "the arrows move the cursor again";

  // A press outside closes it with nothing chosen.
  h.Click(h.Center(1, 1), Mods::None, 1);
  h.Frame();
  ASSERT_TRUE(menuOpen());
  Vec2 away{790, 590};
  r = h.Frame({Event::Move(away.X, away.Y), Event::Down(away.X, away.Y)});
  h.Frame({Event::Up(away.X, away.Y)});
  EXPECT_FALSE(menuOpen());
  EXPECT_EQ(r.Copied, 0);
  EXPECT_EQ(writes, 1);

  // A right click on the row numbers opens nothing.
  h.Click(h.Center(2, -1), Mods::None, 1);
  h.Frame();
  EXPECT_FALSE(menuOpen());

  // The menu key opens the menu below the cursor cell; the keys choose.
  h.Click(h.Center(5, 1));
  h.Key(Key::Menu);
  h.Frame();
  ASSERT_TRUE(menuOpen());
  // Looked up again, since the frames built in between have replaced the nodes that the old
  // pointer led to.
  for (const auto& a : h.access) {
    if (a.Role == Role::Menu) menu = &a;
  }
  platform::Rect cell = h.st.CellRect(5, 1);
  EXPECT_NEAR(menu->Bounds.X, cell.X, 1);
  EXPECT_NEAR(menu->Bounds.Y, cell.Bottom(), 1);
  EXPECT_EQ(h.st.MenuTarget(), std::make_pair(5, 1));
  // End goes to the last entry, "Delete row", and Enter chooses it. The request then names row 5,
  // the one selected by the click.
  h.Key(Key::End);
  r = h.Key(Key::Enter);
  EXPECT_EQ(r.Edit, (GridEdit{GridEditKind::Delete, 0, 0, {}, {5}}));
  h.Frame();
  EXPECT_FALSE(menuOpen());
  // Shift+F10 does the same.
  h.Key(Key::F10, Mods::Shift);
  h.Frame();
  EXPECT_TRUE(menuOpen());
  h.Key(Key::Escape);

  // The header's menu: its pin item; choosing it pins the column.
  Vec2 head = h.st.HeaderRect(2).Center();
  h.Click(head, Mods::None, 1);
  h.Frame();
  const platform::AccessNode* pin = FindIn(h.access, "Pin column", Role::MenuItem);
  ASSERT_NE(pin, nullptr);
  EXPECT_FALSE(menuOpen()) << "the header's menu is not the cell's";
  h.Click(pin->Bounds.Center());
  h.Frame();
  EXPECT_TRUE(h.st.Sticks(2));
  EXPECT_EQ(FindIn(h.access, "Pin column", Role::MenuItem), nullptr);
  // The writer is shared by the whole program, so the earlier one is put back for the tests that
  // follow.
  WriteClipboard = saved;
}

// ---- copy ----

TEST(GridCopy, BlockAsTSVFromValues) {
  Harness h({800, 600});
  MemRows rows = Table(5, 4);
  rows.data[1][1] = {true, ""};
  rows.data[1][2] = {false, "a\tb"};
  rows.data[1][3] = {false, "say \"hi\""};
  rows.data[2][1] = {false, "NULL"};
  h.Show(&rows, testing::Columns(4));
  // No selection: the cursor cell alone.
  h.st.Selection.Clear();
  h.st.Cursor = 0;
  // The cursor's column has not been moved since the state was made, so the fallback is cell (0,
  // 0) and counts as one.
  EXPECT_EQ(h.st.BlockTSV(rows), std::make_pair(std::string("r0c0"), int64_t(1)));
  h.Click(h.Center(1, 1));
  h.Click(h.Center(2, 3), Mods::Shift);
  auto [text, cells] = h.st.BlockTSV(rows);
  // Two rows by the three columns 1 to 3. The copy takes the full values and quotes only those
  // that hold a tab or a double quote.
  EXPECT_EQ(cells, 6);
  EXPECT_EQ(text, "NULL\t\"a\tb\"\t\"say \"\"hi\"\"\"\nNULL\tr2c2\tr2c3");
}

// ---- pins ----

TEST(GridPins, SeedsUserChoiceAndHalfWidth) {
  Harness h({800, 600});
  MemRows rows = Table(20, 6);
  h.cols = testing::Columns(6);
  // The widths are picked for the half-grid limit: columns 1 and 2 make 200 + 150 = 350, which
  // fits in half of the 800 pixels less the row numbers, while a further 300 does not.
  for (auto& c : h.cols) c.Width = 100;
  h.cols[1].Width = 200;
  h.cols[2].Width = 150;
  for (int c = 3; c < 6; c++) h.cols[size_t(c)].Width = 300;
  h.rows = &rows;
  std::vector<std::string> seed = {"id"};
  // The hook holds the list by reference, so assigning to `seed` is enough to change what the next
  // frame proposes.
  h.before = [&](DataGridState& st) { st.DefaultPins(seed); };
  h.Settle();
  EXPECT_TRUE(h.st.Sticks(0));
  // Seeds must not count as a change made by the user, or the next list would no longer be taken
  // over.
  EXPECT_FALSE(h.st.P().pinDirty);
  seed = {};
  h.Frame();
  EXPECT_FALSE(h.st.Sticks(0));
  // The user's choice wins over later seeds.
  h.st.SetPinned("col1", true);
  seed = {"id"};
  h.Frame();
  EXPECT_FALSE(h.st.Sticks(0));
  EXPECT_TRUE(h.st.Sticks(1));
  h.st.SetPinned("col2", true);
  h.Frame();
  // The row numbers are taken off first and the rest is halved; this is the most that the pinned
  // columns may fill.
  float room = (h.st.ViewRect().W - h.st.NumberWidth()) / 2;
  EXPECT_EQ(h.st.PinnedWidth(), 350);
  ASSERT_GE(room, 350);
  // A third column would pass half the grid.
  auto items = h.st.CellMenu(0, 3);
  auto labels = Labels(items);
  // 350 + 300 = 650 is more than half the grid, so the entry is disabled and the reason is listed
  // below it. Unpinning stays possible, as the header menu of column 1 shows.
  EXPECT_THAT(labels, ::testing::Contains("Pin column (off)"));
  EXPECT_THAT(labels, ::testing::Contains("Too wide: the pinned columns take half the grid at most (off)"));
  EXPECT_THAT(Labels(h.st.HeaderMenu(1)), ElementsAre("Unpin column"));
  // Scrolled across, the pinned columns stay and cells under them are hit there.
  h.st.List.X = 300;
  h.Frame();
  Rect c1 = h.st.CellRect(0, 1);
  EXPECT_EQ(c1.X, h.st.NumberWidth());
  EXPECT_EQ(h.st.CellAtPoint(c1.Center()).second, 1);
  // Column 2 stands right behind column 1, which is 200 wide, and 75 is half of its own 150. The
  // scrolled columns beneath must not be hit here.
  EXPECT_EQ(h.st.CellAtPoint({c1.X + 200 + 75, c1.Center().Y}).second, 2);
  // Moving the cursor to a column under the pins scrolls it out.
  h.Click(h.Center(0, 4));
  h.Key(Key::Left);  // column 3 starts under the pins: it is scrolled out
  EXPECT_EQ(h.st.CursorCell().Col, 3);
  // Column 3 starts at 100 + 200 + 150 = 450, and the pinned columns cover 350 pixels, so a
  // position of 100 puts its left edge exactly beside them.
  EXPECT_EQ(h.st.List.X, 100);
  h.Key(Key::Left);
  h.Key(Key::Left);
  EXPECT_EQ(h.st.List.X, 100);  // the pinned columns are in view
  h.Key(Key::Left);
  EXPECT_EQ(h.st.CursorCell().Col, 0);
  // Column 0 is not pinned and starts at 0, so the view has to go all the way back to show it.
  EXPECT_EQ(h.st.List.X, 0);
}

TEST(GridPins, NarrowingUnsticksWhatNoLongerFits) {
  // Half of what the row numbers leave is below 450, 300 and 150 in the three cases. The columns
  // need 200 and 350 together: both fit, then only the first, then neither. Column 2 was never
  // pinned and sticks in no case.
  struct Case {
    float width;
    std::vector<bool> sticks;
  } cases[] = {{900, {true, true, false}}, {600, {true, false, false}}, {300, {false, false, false}}};
  for (const auto& c : cases) {
    Harness h({c.width, 400});
    MemRows rows = Table(5, 3);
    h.cols = testing::Columns(3);
    h.cols[0].Width = 200;
    h.cols[1].Width = 150;
    h.rows = &rows;
    h.Settle();
    h.st.SetPinned("id", true);
    h.st.SetPinned("col1", true);
    h.Settle();
    for (int col = 0; col < 3; col++) EXPECT_EQ(h.st.Sticks(col), c.sticks[size_t(col)]) << c.width << " " << col;
  }
}

// ---- header ----

TEST(GridHeader, SortClicksThroughTheHeader) {
  Harness h({800, 600});
  MemRows rows = Table(5, 4);
  h.Show(&rows, testing::Columns(4));
  auto click = [&](int col, Mods m = Mods::None) {
    Rect r = h.st.HeaderRect(col);
    // Ten pixels in, the press lands on the title and not on a resize grip.
    auto res = h.Click({r.X + 10, r.Center().Y}, m);
    h.Frame();
    return res.SortChanged;
  };
  EXPECT_TRUE(click(1));
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"col1", false}}));
  click(1);
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"col1", true}}));
  // Shift and the primary modifier do the same here: each adds the column behind the existing
  // keys.
  click(2, Mods::Shift);
  click(3, Primary);
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"col1", true}, {"col2", false}, {"col3", false}}));
  // The first of the two clicks turns the column to descending, the second removes it. The keys
  // around it keep their order.
  click(2, Mods::Shift);
  click(2, Mods::Shift);
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"col1", true}, {"col3", false}}));
  // Column 3 was the second key, so a plain click makes it the only one and starts it ascending
  // instead of flipping it.
  click(3);
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"col3", false}}));
  // Hovering a title marks it; with NoSort neither hover nor clicks do anything.
  Rect t1 = h.st.HeaderRect(1);
  h.Frame({Event::Move(t1.X + 10, t1.Center().Y)});
  EXPECT_EQ(h.st.P().headHover, 1);
  h.before = [](DataGridState& st) { st.NoSort = true; };
  // The pointer has not moved since the last frame, so the mark has to go because of the option
  // and not because of an event.
  h.Frame();
  EXPECT_EQ(h.st.P().headHover, -1);
  EXPECT_FALSE(click(1));
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"col3", false}}));
  // The corner selects every row and column.
  auto res = h.Click({5, 12});
  (void)res;
  EXPECT_EQ(h.st.Selection.Runs(), (std::vector<std::pair<int, int>>{{0, 4}}));
  EXPECT_TRUE(h.st.P().allCols);
}

TEST(GridHeader, ResizeAndFit) {
  Harness h({800, 600});
  MemRows rows = Table(5, 3);
  // These forty letters are the widest content of column 1, which makes the fitted width easy to
  // work out; the NULL below does the same for the badge in column 2.
  rows.data[3][1] = {false, std::string(40, 'w')};
  rows.data[4][2] = {true, ""};
  h.Show(&rows, testing::Columns(3));
  Rect g = h.st.GripRect(1);
  Vec2 at = g.Center();
  h.Frame({Event::Move(at.X, at.Y), Event::Down(at.X, at.Y)});
  // The column starts at 140 pixels, so 200 to the left would take it below zero if there were no
  // lower limit.
  h.Frame({Event::Move(at.X - 200, at.Y)});
  h.Frame({Event::Up(at.X - 200, at.Y)});
  EXPECT_EQ(h.st.ColumnWidth(1), 48);  // never below 48
  h.Settle();
  // Hovering a grip makes it hot (the accent line) with the resize pointer.
  g = h.st.GripRect(1);
  h.Frame({Event::Move(g.Center().X, g.Center().Y)});
  EXPECT_EQ(h.st.P().gripHot, 1);
  EXPECT_EQ(h.cursor, platform::Cursor::ResizeH);
  g = h.st.GripRect(1);
  at = g.Center();
  h.Frame({Event::Move(at.X, at.Y), Event::Down(at.X, at.Y)});
  h.Frame({Event::Move(at.X + 30, at.Y)});
  h.Frame({Event::Up(at.X + 30, at.Y)});
  // The drag adds to the width at the press: 48 + 30.
  EXPECT_EQ(h.st.ColumnWidth(1), 78);
  // A reload of the same columns keeps the user's width.
  h.cols = testing::Columns(3);
  h.Settle();
  EXPECT_EQ(h.st.ColumnWidth(1), 78);
  // Fitting: the widest content plus both paddings, rounded up.
  g = h.st.GripRect(1);
  at = g.Center();
  h.Frame({Event::Move(at.X, at.Y), Event::Down(at.X, at.Y), Event::Up(at.X, at.Y), Event::Down(at.X, at.Y),
           Event::Up(at.X, at.Y)});
  float adv = h.st.P().monoAdv;
  // 15 is the padding of both sides. Adding 0.999 before rounding down takes any real fraction up
  // to the next whole pixel, yet lets a tiny excess from float arithmetic pass without adding one.
  EXPECT_EQ(h.st.ColumnWidth(1), std::floor(40 * adv + 15 + 0.999f));
  // A column of short values fits to at least 48; NULL counts as its badge.
  fitColumn(h.st, 2);
  EXPECT_GE(h.st.ColumnWidth(2), 48);
  // The widest of three things counts: the title, the NULL badge (its text and 8 pixels more) and
  // the values, which have four characters such as "r0c2". The comparison brings a smaller result
  // up to 48.
  EXPECT_EQ(h.st.ColumnWidth(2), std::floor(std::max({h.st.P().heads[2].title.width, h.st.P().null.width + 8,
                                                      4 * adv}) + 15 + 0.999f) < 48
                                     ? 48
                                     : std::floor(std::max({h.st.P().heads[2].title.width, h.st.P().null.width + 8,
                                                            4 * adv}) + 15 + 0.999f));
}

// A name holding line breaks, tabs or control characters is drawn on one
// line with them visible, as cells are.
TEST(GridHeader, NamesDrawnOnOneLine) {
  Harness h({800, 600});
  MemRows rows = Table(3, 2);
  // The second name spells out what the first should turn into: the pair of line break characters
  // becomes one arrow, the tab a blank and the control character the replacement sign. Equal glyph
  // counts and widths then show that both are drawn alike.
  h.Show(&rows, {{.Name = "a\r\nb\tc\x01"}, {.Name = "a\u21b5b c\ufffd"}});
  h.Settle();
  const auto& heads = h.st.P().heads;
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].title.count, heads[1].title.count);
  EXPECT_EQ(heads[0].title.width, heads[1].title.width);
}

TEST(GridHeader, ColumnsOfOneNameShareWidthPinAndSort) {
  Harness h({800, 600});
  MemRows rows = Table(3, 2);
  h.Show(&rows, {{.Name = "a"}, {.Name = "a"}});
  // Neither column has an ID, so both go by the name "a". Widths, pins and sort keys are stored
  // under that identity, and a change made through one column shows in the other.
  resizeColumn(h.st.P(), 0, 90);
  h.st.SetPinned("a", true);
  h.Frame();
  EXPECT_EQ(h.st.ColumnWidth(1), 90);
  EXPECT_TRUE(h.st.Sticks(0));
  EXPECT_TRUE(h.st.Sticks(1));
  Rect r = h.st.HeaderRect(1);
  h.Click({r.X + 10, r.Center().Y});
  EXPECT_EQ(h.st.SortBy, (std::vector<SortOrder>{{"a", false}}));
}

TEST(GridHeader, FitMeasuresShapedTextOnlyWhenItMust) {
  Harness h({800, 600});
  MemRows rows = Table(3, 2);
  rows.data[0][1] = {false, "日本語のテキスト"};
  rows.data[1][1] = {false, "plain ascii value"};
  h.Show(&rows, testing::Columns(2));
  PaintGrid& p = h.st.P();
  float adv = p.monoAdv;
  // Seventeen characters at one advance each. The next check shows that this shortcut gives the
  // width that shaping would, and the Japanese text must take the shaped width since its glyphs
  // need not have that advance.
  EXPECT_FLOAT_EQ(cellWidth(p, 1, 1), 17 * adv);
  EXPECT_FLOAT_EQ(cellWidth(p, 1, 1), shapeText(p.cellF.style, "plain ascii value").width);
  EXPECT_FLOAT_EQ(cellWidth(p, 0, 1), shapeText(p.cellF.style, "日本語のテキスト").width);
}

// ---- painting caches ----

TEST(GridPaint, CellsAreShapedOnceAndCutByCodePoints) {
  Harness h({800, 600});
  MemRows rows = Table(4, 2);
  rows.data[0][1] = {false, "a\nb\tc"};
  rows.data[1][1] = {false, std::string(4000, 'x')};
  rows.data[2][1] = {false, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05e9\u05dc\u05d5\u05dd "
                            "\u05e2\u05d5\u05dc\u05dd \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"};
  h.Show(&rows, testing::Columns(2));
  // The view is at the top, so the first cache slots hold the first rows and can be read by row
  // index.
  PaintGrid& p = h.st.P();
  const ShapedCell& e0 = p.cache[0].cells[1];
  EXPECT_TRUE(e0.ok);
  EXPECT_EQ(e0.kind, CellKind::Text);
  // "a↵b c": the line break became one glyph and the tab a blank.
  EXPECT_EQ(e0.run.count, 5u);
  const ShapedCell& e1 = p.cache[1].cells[1];
  EXPECT_TRUE(e1.more);
  EXPECT_LT(e1.run.count, 60u);  // bounded by what can fit
  const ShapedCell& e2 = p.cache[2].cells[1];
  ASSERT_TRUE(e2.cut.has_value());
  // A cut text and its ellipsis have to fit together between the paddings of the 140 pixel column.
  EXPECT_LE(e2.cut->width + p.ellipsis.width, 140 - 2 * p.padX);
  // Compares the shaped run itself rather than how it looks: an unchanged value has to keep the
  // run it has, and a new one appears only once the text differs.
  auto run = e1.run.run;
  h.Frame();
  EXPECT_EQ(p.cache[1].cells[1].run.run, run);  // not shaped again
  // The source gives no notice of the change, so the grid has to find it by comparing the value
  // with the cached one.
  rows.data[1][1].Text = "changed";
  h.Frame();
  EXPECT_NE(p.cache[1].cells[1].run.run, run);
}

TEST(GridPaint, AccessTreeNamesCellsWhenSwitchedOn) {
  gridAccessTree = true;
  Harness h({800, 400});
  MemRows rows = Table(3, 3);
  rows.data[0][1] = {true, ""};
  rows.data[0][2] = {false, ""};
  rows.states = {RowState::New, RowState::Plain, RowState::Deleted};
  rows.defaults = {{0, 0}};
  rows.changed = {{1, 1}};
  h.cols = testing::Columns(3);
  h.rows = &rows;
  h.before = [](DataGridState& st) { st.Editable = true; };
  h.Settle();
  // Switched off again before the checks, as the switch is shared with the other tests; the record
  // of the last frame is still there to read.
  gridAccessTree = false;
  std::vector<std::string> labels;
  for (const auto& a : h.access) {
    if (a.Role == platform::Role::GridCell || a.Role == platform::Role::RowHeader) labels.push_back(a.Label);
  }
  // Each row gives its row header first and then its three cells. The new and the deleted row show
  // their sign in place of a number. DEFAULT, NULL and the empty string are put into words, since
  // their own text would say nothing.
  EXPECT_THAT(labels, ElementsAre("+", "DEFAULT", "NULL", "Empty string", "2", "r1c0", "r1c1", "r1c2",
                                  "\u2212", "r2c0", "r2c1", "r2c2"));
  bool mark = std::any_of(h.access.begin(), h.access.end(),
                          [](const auto& a) { return a.Label == "Changed, not committed"; });
  EXPECT_TRUE(mark);
  // The changed cell says so itself, read after its text; no other does.
  for (const auto& a : h.access) {
    if (a.Role != platform::Role::GridCell) continue;
    EXPECT_EQ(a.Description, a.Label == "r1c1" ? "Changed, not committed" : "") << a.Label;
  }
}

// While assistive technology reads the record (decided as the program runs,
// not when it is built) the grid is a table of the whole result: its size
// counts every row and the row-number column, each built cell and header
// has its place, and the cursor cell is the grid's current item. Without
// it the record holds no cell at all.
TEST(GridAccess, TheTableWhileAssistiveTechnologyReads) {
  for (bool assistive : {false, true}) {
    SCOPED_TRACE(assistive);
    Harness h({800, 400});
    // Set before the first frame, so no frame is built under the other setting.
    h.assistive = assistive;
    testing::GeneratedRows rows;
    rows.rows = 10'000;
    rows.cols = 3;
    h.Show(&rows, testing::Columns(3));
    h.Click(h.Center(0, 0));
    h.Key(Key::Down);
    h.Key(Key::Right);
    h.Settle();
    const platform::AccessNode* grid = nullptr;
    int cells = 0;
    for (const auto& a : h.access) {
      if (a.Role == platform::Role::Grid) grid = &a;
      if (a.Role == platform::Role::GridCell || a.Role == platform::Role::RowHeader) cells++;
    }
    ASSERT_NE(grid, nullptr);
    if (!assistive) {
      EXPECT_EQ(cells, 0);
      // Without a reader the grid gives no table size and names no current item.
      EXPECT_EQ(grid->Rows, -1);
      EXPECT_EQ(grid->ActiveDescendant, 0u);
      continue;
    }
    EXPECT_EQ(grid->Rows, 10'000);
    EXPECT_EQ(grid->Columns, 4);  // the row numbers and three columns
    // The view of 400 pixels shows about 15 rows of 24, each with a row header and three cells, so
    // about 60 nodes. The limits leave room for a few rows built beyond the edge but not for the
    // 10,000.
    EXPECT_GT(cells, 4 * 10);
    EXPECT_LT(cells, 4 * 40);  // the built rows only
    std::vector<std::pair<std::string, int>> heads;
    for (const auto& a : h.access) {
      if (a.Role == platform::Role::ColumnHeader && a.Column >= 0) heads.emplace_back(a.Label, a.Column);
    }
    EXPECT_THAT(heads, ElementsAre(std::pair{std::string("All rows"), 0}, std::pair{h.cols[0].Name, 1},
                                   std::pair{h.cols[1].Name, 2}, std::pair{h.cols[2].Name, 3}));
    // The cursor cell, row 2 of the second column, under its row.
    const platform::AccessNode* cur = nullptr;
    size_t at = 0;
    for (size_t i = 0; i < h.access.size(); i++) {
      if (h.access[i].Id == grid->ActiveDescendant) cur = &h.access[i], at = i;
    }
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->Role, platform::Role::GridCell);
    // Rows count from 0 here. Columns do as well, but the row numbers take place 0, so data column
    // 1 is at 2. The label of the row, "Row 2", counts from 1.
    EXPECT_EQ(std::pair(cur->Row, cur->Column), std::pair(1, 2));
    EXPECT_EQ(cur->Label, std::string(rows.Cell(1, 1).Text));
    ASSERT_GE(cur->Parent, 0);
    EXPECT_EQ(h.access[size_t(cur->Parent)].Role, platform::Role::GridRow);
    EXPECT_EQ(h.access[size_t(cur->Parent)].Label, "Row 2");
    EXPECT_TRUE(h.st.CellRect(1, 1).Contains(cur->Bounds.Center())) << at;
    // Down: another cell, with another id.
    uint64_t was = grid->ActiveDescendant;
    // The id was saved as a value just before, because the frames built by this key replace the
    // record that `grid` points into.
    h.Key(Key::Down);
    h.Settle();
    for (const auto& a : h.access) {
      if (a.Role != platform::Role::Grid) continue;
      EXPECT_NE(a.ActiveDescendant, was);
      for (const auto& c : h.access) {
        if (c.Id == a.ActiveDescendant) EXPECT_EQ(std::pair(c.Row, c.Column), std::pair(2, 2));
      }
    }
  }
}

TEST(GridRowSet, Runs) {
  RowSet s;
  s.AddRange(5, 9);
  // Row 11 does not touch the run 5 to 9, so it starts a run of its own. Row 10 then fills the gap
  // and all three have to become one run, as the set keeps no adjacent runs.
  s.Add(11);
  s.Add(10);
  EXPECT_EQ(s.Runs(), (std::vector<std::pair<int, int>>{{5, 11}}));
  s.Remove(7);
  EXPECT_EQ(s.Runs(), (std::vector<std::pair<int, int>>{{5, 6}, {8, 11}}));
  // Putting 7 back joins the two halves again, while 2 stays apart, since 3 and 4 are missing.
  // That makes 1 + 7 = 8 rows.
  s.Toggle(7);
  s.Toggle(2);
  EXPECT_EQ(s.Runs(), (std::vector<std::pair<int, int>>{{2, 2}, {5, 11}}));
  EXPECT_EQ(s.Count(), 8);
  // The limit itself is left out: below 6 there are 2 and 5, and below 7 there are 2, 5 and 6,
  // with the run cut in the middle.
  EXPECT_EQ(s.CountBelow(6), 2);
  EXPECT_EQ(s.Below(7), (std::vector<int>{2, 5, 6}));
  // The ends may come in either order, and the old runs are replaced, not added to. Both ends
  // belong to the range, hence 1,000,001 rows.
  s.SetRange(1'000'000, 0);
  EXPECT_EQ(s.Count(), 1'000'001);
  EXPECT_TRUE(s.Contains(500'000));
  EXPECT_FALSE(s.Contains(1'000'001));
}

}  // namespace
}  // namespace bexlune::ui::grid
