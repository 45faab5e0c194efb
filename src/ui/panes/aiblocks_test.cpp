// The assistant's block and result views without a window: the status and
// buttons a block shows for its props, what a press answers, cut values,
// column widths, and the result table's variants.

#include "ui/panes/aiblocks.h"

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"
#include "ui/panes/airesult.h"

namespace bexlune::ui::panes {
namespace {

using kit::testing::Driver;
using platform::Role;

// Calls the two pure functions without drawing a frame, so the table spells out their order of
// precedence. Streaming hides the read or write wording, a running block ends in "cancel" even
// while text arrives, and Staged and Committed count for writes alone, where Committed beats
// Staged.
TEST(AISQLBlock, StatusAndEndFollowTheProps) {
  struct Case {
    const char* name;
    AISQLBlockProps p;
    AIBlockStatus status;
    std::string_view end;
  };
  const Case cases[] = {
      {"streaming read", {.Read = true, .Streaming = true}, {"", "Writing…", false}, "run"},
      {"read", {.Read = true}, {"lock", "Read-only", false}, "run"},
      {"running read while streaming", {.Read = true, .Streaming = true, .Running = true}, {"", "Writing…", false},
       "cancel"},
      {"read never staged or committed", {.Read = true, .Staged = true, .Committed = true},
       {"lock", "Read-only", false}, "run"},
      {"write", {}, {"alert", "Writes data", true}, "stage"},
      {"staged write", {.Staged = true}, {"alert", "Writes data", true}, "staged"},
      {"committed and staged", {.Staged = true, .Committed = true}, {"alert", "Wrote data", false}, "committed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlBlockStatus(c.p), c.status) << c.name;
    EXPECT_EQ(sqlBlockEnd(c.p), c.end) << c.name;
  }
}

// Draws one SQL block and keeps what it answered in the last frame.
struct SQLBlockDriver : Driver {
  // Read again by every frame that build draws, so a test changes these fields between calls to
  // Run and sees the new state in the next frame.
  AISQLBlockProps p;
  // Overwritten by each frame, not accumulated: after several frames it tells what the last one
  // answered, and a press reported earlier is gone.
  AIBlockAction got = AIBlockNone;
  // The closure stored in build keeps this pointer, so a driver must stay where it was
  // constructed; a copy would go on drawing and answering through the original.
  SQLBlockDriver() {
    build = [this](Frame& f) {
      auto root = f.Column().Padding(10);
      got = AISQLBlock(f, root, p);
      return root;
    };
  }
};

// The pairs differ in one condition, streaming or a closed connection, and expect AIBlockNone for
// the same label. Cancel is the exception: it must still answer while the reply is streaming.
TEST(AISQLBlock, PressesAnswerOnlyWhatMayBeDone) {
  struct Case {
    const char* name;
    AISQLBlockProps p;
    std::string label;
    AIBlockAction want;
  };
  const Case cases[] = {
      {"insert", {.Read = true, .CanRun = true, .Query = 1}, "Insert query 1 into editor", AIBlockInsert},
      {"insert while streaming", {.Read = true, .Streaming = true, .CanRun = true, .Query = 1},
       "Insert query 1 into editor", AIBlockNone},
      {"replace", {.Read = true, .CanRun = true, .Query = 2, .Replace = true},
       "Replace the failed statement with query 2", AIBlockReplace},
      {"replace while streaming", {.Read = true, .Streaming = true, .Query = 2, .Replace = true},
       "Replace the failed statement with query 2", AIBlockNone},
      {"run", {.Read = true, .CanRun = true, .Query = 1}, "Run query 1", AIBlockRun},
      {"run on a closed connection", {.Read = true, .CanRun = false, .Query = 1}, "Run query 1", AIBlockNone},
      {"cancel while streaming", {.Read = true, .Streaming = true, .Running = true, .Query = 3}, "Cancel query 3",
       AIBlockCancel},
      {"stage", {.CanRun = true, .Query = 4}, "Stage query 4 as change", AIBlockStage},
      {"stage while streaming", {.Streaming = true, .Query = 4}, "Stage query 4 as change", AIBlockNone},
  };
  for (const auto& c : cases) {
    SQLBlockDriver d;
    d.p = c.p;
    // The stage cases get this SELECT too and still expect AIBlockStage, which pins down that the
    // Read flag, not the text of the statement, chooses between running and staging.
    d.p.SQL = "SELECT 1";
    d.Run();
    d.Run();
    d.Tap(c.label, Role::Button);
    EXPECT_EQ(d.got, c.want) << c.name;
  }
}

// One driver goes through three states, so each check also shows that a block follows the props of
// its current frame and carries no badge or line over from the frame before.
TEST(AISQLBlock, BadgesTipsAndTheLinesUnderIt) {
  SQLBlockDriver d;
  // Assigning a whole new value resets the fields not named here to their defaults, so nothing
  // from an earlier state leaks in.
  d.p = {.SQL = "SELECT 1", .Read = true, .CanRun = false, .Query = 1, .RunTip = "shop is not connected"};
  d.Run();
  const auto* run = d.Find("Run query 1", Role::Button);
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->Disabled);
  EXPECT_EQ(run->Description, "shop is not connected");
  // A closed connection disables Run only; inserting the text needs no connection, so that button
  // stays enabled.
  EXPECT_EQ(d.Find("Insert query 1 into editor", Role::Button)->Disabled, false);

  // A write that is staged and committed, with both lines filled in, sets up two contests at once:
  // Committed against Staged for the badge, and Err against Note for the line below.
  d.p = {.SQL = "DELETE FROM t", .Staged = true, .Query = 2, .Committed = true, .Note = "n", .Err = "bad"};
  d.Run();
  EXPECT_NE(d.Find("Committed", Role::Status), nullptr);
  EXPECT_EQ(d.Find("Staged", Role::Status), nullptr);
  EXPECT_EQ(d.Find("Stage query 2 as change", Role::Button), nullptr);
  EXPECT_NE(d.Find("bad"), nullptr);
  EXPECT_EQ(d.Find("n"), nullptr) << "the error line hides the note";

  // Taking away the two winners must bring back what they covered, the "Staged" badge and the
  // note.
  d.p.Committed = false;
  d.p.Err = "";
  d.Run();
  EXPECT_NE(d.Find("Staged", Role::Status), nullptr);
  EXPECT_NE(d.Find("n"), nullptr);
}

TEST(AISQLBlock, ButtonsGoOnASecondRowWhenNarrow) {
  // The layout under test depends on measured text, so the fonts have to be registered before a
  // frame is drawn.
  ASSERT_TRUE(theme::RegisterFonts());
  for (float width : {300.0f, 600.0f}) {
    SQLBlockDriver d;
    d.size = {width, 400};
    d.p = {.SQL = "UPDATE t SET n = 1", .CanRun = true, .Query = 1};
    d.Run();
    // The second frame gives a layout that relies on the previous frame's measured size something
    // to work with before the bounds are read.
    d.Run();
    const auto* stage = d.Find("Stage query 1 as change", Role::Button);
    const auto* status = d.Find("Writes data");
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(status, nullptr);
    const bool below = stage->Bounds.Y > status->Bounds.Bottom();
    // The 400 merely separates the two widths tried, 300 and 600; it does not state the width at
    // which the block changes its layout.
    EXPECT_EQ(below, width < 400) << width;
    // The 10 is the padding of the driver's root column, so the button must end by 290 in the
    // narrow window and by 590 in the wide one.
    EXPECT_LE(stage->Bounds.Right(), width - 10) << "inside the card at " << width;
  }
}

TEST(AIScriptBlock, RunsAndCancels) {
  struct Case {
    const char* name;
    AIScriptBlockProps p;
    std::string label;
    AIBlockAction want;
    // Checked apart from the answer, because AIBlockNone alone would not tell a disabled button
    // from one whose press is ignored.
    bool disabled;
  };
  const Case cases[] = {
      {"run", {.CanRun = true, .Query = 1}, "Run script 1", AIBlockRun, false},
      {"run while streaming", {.Streaming = true, .CanRun = true, .Query = 1}, "Run script 1", AIBlockNone, true},
      {"run on a closed connection", {.CanRun = false, .Query = 1}, "Run script 1", AIBlockNone, true},
      {"cancel", {.Running = true, .Query = 2}, "Cancel script 2", AIBlockCancel, false},
  };
  for (const auto& c : cases) {
    Driver d;
    AIBlockAction got = AIBlockNone;
    // The cases are const, so the script text goes into a copy; the build closure holds that copy
    // and got by reference, and both live as long as this turn of the loop needs them.
    AIScriptBlockProps p = c.p;
    p.Code = "const r = query_select('SELECT 1');\nreturn r;";
    d.build = [&](Frame& f) {
      auto root = f.Column().Padding(10);
      got = AIScriptBlock(f, root, p);
      return root;
    };
    d.Run();
    ASSERT_NE(d.Find(c.label, Role::Button), nullptr) << c.name;
    EXPECT_EQ(d.Find(c.label, Role::Button)->Disabled, c.disabled) << c.name;
    d.Tap(c.label, Role::Button);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The limit counts characters, not bytes, and the ellipsis is one of them: 100 letters cut to 80
// leave 79 and "…", and five two-byte letters cut to 4 leave three and "…". A text of exactly the
// limit stays whole, and only line feeds are replaced, not tabs or carriage returns.
TEST(AIResultCut, LineFeedsAndLength) {
  struct Case {
    std::string in;
    int n;
    std::string want;
  };
  const std::string hundred(100, 'x');
  const Case cases[] = {
      {"abc", 80, "abc"},
      {"a\nb", 80, "a↵b"},
      {"a\tb\r", 80, "a\tb\r"},
      {hundred, 80, std::string(79, 'x') + "…"},
      {std::string(80, 'y'), 80, std::string(80, 'y')},
      {"ééééé", 4, "ééé…"},
      {"\n\n\n", 2, "↵…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.in, c.n), c.want) << c.in;
}

TEST(AIResultTable, ColumnWidthsAndMoreRows) {
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  Rows rows;
  for (int i = 0; i < 12; i++) rows.push_back({std::to_string(i), std::string(i == 0 ? 100 : 3, 'v'), std::nullopt});
  // A NULL-only column keeps its name's width; the shown rows only count.
  rows[9] = {std::string(40, '9'), std::string(40, 'w'), std::string(40, 'z')};
  // Row 9 has 40 characters in every column but lies past the eight rows shown. If it counted, the
  // first and third columns would also reach the cap of 240 instead of 64 and 156.6.
  auto w = aiColumnWidths({"id", "value", "notes_longer_name"}, rows);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_FLOAT_EQ(w[0], 64);                      // n = 4: 45.6, raised to 64
  EXPECT_FLOAT_EQ(w[1], 240);                     // 32 counted: 252.8, capped
  EXPECT_FLOAT_EQ(w[2], 7.4f * 19 + 16);          // the name and 2
  for (auto [n, want] : std::initializer_list<std::pair<int64_t, std::string>>{
           {0, ""}, {8, ""}, {9, "1 more row"}, {10, "2 more rows"}})
    EXPECT_EQ(moreRows(n), want) << n;
}

struct TableDriver : Driver {
  AIResultTableProps p;
  AIResultTableResult got;
  TableDriver() {
    build = [this](Frame& f) {
      auto root = f.Column().Padding(10);
      got = AIResultTable(f, root, p);
      return root;
    };
  }
  // Counts the accessibility entries that are grid cells with exactly this label, for checks where
  // the number of matches matters and finding one is not enough.
  size_t cells(std::string_view label) const {
    size_t n = 0;
    for (const auto& a : access) n += a.Role == Role::GridCell && a.Label == label;
    return n;
  }
};

TEST(AIResultTable, VariantsOfTheView) {
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  TableDriver d;
  d.p = {.Line = "Result 1 · read-only · 2 rows · 3 ms",
         .Columns = {"id", "name", "price"},
         .Numeric = {true},
         .Rows = Rows{{std::string("1"), std::string("a\nb")}, {std::string("2"), std::nullopt, std::string("9.5")}},
         .Query = 1};
  d.Run();
  EXPECT_NE(d.Find("Result 1 · read-only · 2 rows · 3 ms", Role::Status), nullptr);
  // The first row has two values for three columns, so its missing third cell counts as NULL
  // beside the explicit one in the second row.
  EXPECT_EQ(d.cells("NULL"), 2u) << "a short row and a NULL";
  EXPECT_EQ(d.cells("a↵b"), 1u);
  EXPECT_NE(d.Find("Share result 1 with AI", Role::Button), nullptr);
  EXPECT_NE(d.Find("Open query 1 in a query tab", Role::Button), nullptr);
  d.Run();
  d.Tap("Share result 1 with AI", Role::Button);
  EXPECT_TRUE(d.got.Share);
  EXPECT_FALSE(d.got.Open);
  d.Tap("Open query 1 in a query tab", Role::Button);
  EXPECT_TRUE(d.got.Open);

  // Shared, a script: no share button, no "Open in tab".
  d.p.Shared = true;
  d.p.Script = true;
  d.Run();
  EXPECT_EQ(d.Find("Share result 1 with AI", Role::Button), nullptr);
  EXPECT_NE(d.Find("Shared with the assistant"), nullptr);
  EXPECT_EQ(d.Find("Open query 1 in a query tab", Role::Button), nullptr);

  // An error: the box and no footer.
  d.p = {.Line = "Result 1 · failed", .Err = "syntax error", .Query = 1};
  d.Run();
  EXPECT_NE(d.Find("syntax error"), nullptr);
  EXPECT_EQ(d.Find("Share result 1 with AI", Role::Button), nullptr);

  // Running without a current query: the line only; with one: the query.
  d.p = {.Line = "Result 2 · running…", .Columns = {"a"}, .Rows = Rows{{std::string("1")}}, .Running = true, .Query = 2};
  d.Run();
  EXPECT_EQ(d.Find("Share result 2 with AI", Role::Button), nullptr);
  // The props do hand over a row with "1", so zero cells means the rows are held back while the
  // query runs.
  EXPECT_EQ(d.cells("1"), 0u);
  d.p.Current = "SELECT 1";
  d.Run();
  EXPECT_NE(d.Find("SELECT 1"), nullptr);

  // A count beyond the rows handed over.
  d.p = {.Line = "l", .Columns = {"a"}, .Rows = Rows{{std::string("1")}}, .Count = 200, .Query = 4};
  d.Run();
  // The remainder is Count less the eight rows a table can show, 200 - 8 = 192, even though a
  // single row was handed over.
  EXPECT_NE(d.Find("192 more rows"), nullptr);

  // No columns: the card with its footer only.
  d.p = {.Line = "Result 3 · read-only · 0 rows · <1 ms", .Query = 3};
  d.Run();
  EXPECT_NE(d.Find("Share result 3 with AI", Role::Button), nullptr);
  EXPECT_EQ(d.Find("Result 3", Role::Grid), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::panes
