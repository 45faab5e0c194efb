// The row filter strip without a window: chip texts, the fitting rule,
// the state's transitions, and the strip driven through its accessibility
// record (the add button, the editor, the WHERE menu's raw mode).

#include "ui/kit/filterstrip.h"

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"

namespace bexlune::ui::kit {
namespace {

// The expected texts pin down that white space is collapsed for each value on its own, that an
// empty bound of BETWEEN gets quotes too, and that a value left over on IS NULL stays out of the
// chip.
TEST(FilterChips, TextOfEachOperator) {
  struct Case {
    Filter f;
    std::string want;
  } cases[] = {
      {{"name", Operator::Eq, "Ada", ""}, "name = Ada"},
      {{"n", Operator::Eq, "", ""}, "n = ''"},
      {{"n", Operator::Eq, "   ", ""}, "n = ''"},  // blanks only: shown as empty, not as a blank
      {{"n", Operator::Like, "two \t\n  words ", ""}, "n LIKE two words"},
      {{"n", Operator::Between, "1", "5"}, "n BETWEEN 1 \u2026 5"},
      {{"n", Operator::Between, " ", "5"}, "n BETWEEN '' \u2026 5"},
      {{"n", Operator::IsNull, "left over", ""}, "n IS NULL"},
      {{"n", Operator::IsNotNull, "", ""}, "n IS NOT NULL"},
      {{"id", Operator::In, "1, 2,  3", ""}, "id IN 1, 2, 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(chipText(c.f), c.want) << browse::String(c.f.Op) << " [" << c.f.Value << "]";
}

// Covers the helpers that decide what an Apply sends and where a new filter starts. The last check
// fixes the order and wording of the operator list, so adding or moving an operator means changing
// it here too.
TEST(FilterChips, DraftsAndDefaults) {
  EXPECT_EQ(cleanDraft({"n", Operator::IsNull, "x", "y"}), (Filter{"n", Operator::IsNull, "", ""}));
  EXPECT_EQ(cleanDraft({"n", Operator::Eq, "x", "y"}), (Filter{"n", Operator::Eq, "x", ""}));
  EXPECT_EQ(cleanDraft({"n", Operator::Between, "1", "2"}), (Filter{"n", Operator::Between, "1", "2"}));
  EXPECT_EQ(defaultFilterColumn({}, {}), "");
  EXPECT_EQ(defaultFilterColumn({}, {"a", "b"}), "a");
  EXPECT_EQ(defaultFilterColumn({{"b", Operator::Eq, "1", ""}}, {"a", "b"}), "b");
  EXPECT_EQ(pluralFilters(1), "1 more filter");
  EXPECT_EQ(pluralFilters(3), "3 more filters");
  std::vector<std::string_view> ops;
  for (Operator o : FilterOps) ops.push_back(browse::String(o));
  EXPECT_EQ(ops, (std::vector<std::string_view>{"=", "!=", "<", ">", "LIKE", "IN", "IS NULL", "IS NOT NULL",
                                                 "BETWEEN"}));
}

// The cases sit on the limits: the first has exactly the room needed (344), and leftovers of 119,
// 120 and 130 fall on both sides of SqueezeMin. In the last, nothing is hidden although even the
// add button is wider than the room.
TEST(FilterChips, FittingRule) {
  // Room for the overflow button: "+N more" text of 50 → 50 + 20 + 2 + 6 + 26 = 104.
  struct Case {
    const char* name;
    float room;
    std::vector<float> chips;
    chipFit want;
  } cases[] = {
      {"all fit with the add button", 26 + 3 * 106, {100, 100, 100}, {3, 0, false}},
      {"two fit, the third squeezed", 104 + 2 * 106 + 6 + 130, {100, 100, 260}, {3, 130, false}},
      {"two fit, no room to squeeze", 104 + 2 * 106 + 6 + 119, {100, 100, 260}, {2, 0, true}},
      {"one chip that can't fit at all", 104 + 6 + 100, {300}, {0, 0, true}},
      {"a squeezed first chip", 104 + 6 + 120, {260, 50}, {1, 120, true}},
      {"nothing to fit", 10, {}, {0, 0, false}},
  };
  for (const Case& c : cases) {
    // 50 is the overflow text's width that the sum above is based on.
    chipFit got = fitChips(c.room, c.chips, 50);
    EXPECT_EQ(got.Shown, c.want.Shown) << c.name;
    EXPECT_FLOAT_EQ(got.Squeezed, c.want.Squeezed) << c.name;
    EXPECT_EQ(got.Overflow, c.want.Overflow) << c.name;
  }
}

// Runs without a frame, so sync never turns the -1 of a new filter into an index. The raw part
// starts from a closed editor, to show that Add leaves it closed there.
TEST(FilterStripState, Transitions) {
  FilterStripState st;
  st.Add("id");
  EXPECT_TRUE(st.Editing());
  EXPECT_EQ(st.at, -1);
  EXPECT_EQ(st.draft, (Filter{"id", Operator::Eq, "", ""}));
  EXPECT_TRUE(st.fresh);
  st.Refuse("bad value");
  EXPECT_EQ(st.err, "bad value");
  EXPECT_TRUE(st.Editing()) << "a refusal keeps the editor open";
  st.Done();
  EXPECT_FALSE(st.Editing());
  EXPECT_EQ(st.err, "");
  st.Edit(2, {"n", Operator::Lt, "5", ""});
  EXPECT_EQ(st.at, 2);
  EXPECT_FALSE(st.more);
  st.Close();
  st.Raw = true;
  st.Add("id");
  EXPECT_FALSE(st.Editing()) << "raw mode only focuses its field";
  EXPECT_TRUE(st.focusRaw);
}

// Plays the caller: it owns the filters, draws the strip and then its line in each frame, and
// keeps every frame's results. A change is reported in one frame only, so looking at the latest
// result alone could miss it.
struct Strip {
  testing::Driver d;
  FilterStripState st;
  std::vector<std::string> cols = {"id", "name"};
  std::vector<Filter> filters;
  std::vector<FilterStripResult> results;

  Strip() {
    d.size = {900, 300};
    d.build = [this](platform::Frame& f) {
      auto root = f.Column().Grow();
      auto bar = f.Row().Height(38).AlignItems(platform::Align::Center);
      results.push_back(FilterStrip(f, bar, st, cols, filters, "", ""));
      root.Add(bar);
      // The SQL text is fixed and doesn't follow the filters.
      results.push_back(FilterStripLines(f, root, st, cols, filters, "\"id\" = 1", ""));
      return root;
    };
  }
  // The last change reported, applied as the caller would.
  bool take() {
    // Searches from the newest result back, then forgets them all so that a change can't be taken
    // twice. Done also clears the state's error.
    for (auto it = results.rbegin(); it != results.rend(); ++it)
      if (it->Changed) {
        filters = it->Filters;
        results.clear();
        st.Done();
        return true;
      }
    results.clear();
    return false;
  }
};

// Two runs come first because the strip fits its chips to the width of an earlier layout. The
// second click finds a new filter being edited and closes it; the third starts over with a fresh
// draft.
TEST(FilterStripView, AddTwiceOpensAndClosesTheEditorThenApplyAdds) {
  Strip s;
  s.d.Run();
  s.d.Run();
  ASSERT_NE(s.d.Find("Add filter", platform::Role::Button), nullptr);
  s.d.Click("Add filter", platform::Role::Button);
  EXPECT_TRUE(s.st.Editing());
  EXPECT_EQ(s.st.draft.Column, "id");
  EXPECT_NE(s.d.Find("Edit filter", platform::Role::Dialog), nullptr);
  s.d.Click("Add filter", platform::Role::Button);
  EXPECT_FALSE(s.st.Editing());
  s.d.Click("Add filter", platform::Role::Button);
  // The blanks show that the filter is applied as typed, while its chip is found below under the
  // collapsed text "id = 7".
  s.st.draft.Value = "  7 ";
  s.d.Click("Apply", platform::Role::Button);
  ASSERT_TRUE(s.take());
  ASSERT_EQ(s.filters.size(), 1u);
  EXPECT_EQ(s.filters[0], (Filter{"id", Operator::Eq, "  7 ", ""}));
  s.d.Run();
  s.d.Run();
  ASSERT_NE(s.d.Find("Edit filter: id = 7", platform::Role::Button), nullptr);
  // Removing the chip reports the list without it.
  s.d.Click("Remove filter on id", platform::Role::Button);
  ASSERT_TRUE(s.take());
  EXPECT_TRUE(s.filters.empty());
}

// The window is narrow enough that some of the six chips must be hidden. However many are shown,
// the rest are in the list, so the labels add up to six.
TEST(FilterStripView, ManyChipsOverflowIntoTheList) {
  Strip s;
  s.d.size = {250, 300};
  for (int i = 0; i < 6; i++) s.filters.push_back({"name", Operator::Eq, "a long enough value " + std::to_string(i), ""});
  s.d.Run();
  s.d.Run();
  const platform::AccessNode* more = nullptr;
  for (const auto& a : s.d.access)
    if (a.Label.ends_with("more filters") || a.Label.ends_with("more filter")) more = &a;
  ASSERT_NE(more, nullptr);
  // Copied before the click, since `more` points into the access list, which new frames may
  // replace.
  std::string label = more->Label;
  s.d.Click(label, platform::Role::Button);
  EXPECT_TRUE(s.st.more);
  int listed = 0;
  for (const auto& a : s.d.access)
    if (a.Label.starts_with("Edit filter: ")) listed++;
  EXPECT_EQ(listed, 6) << "shown chips and the hidden ones in the list";
}

// Setting `pick` by hand stands for a choice in the menu, which the strip carries out at the end
// of the next run.
TEST(FilterStripView, RawModeAppliesAndLeaves) {
  Strip s;
  s.filters = {{"id", Operator::Eq, "1", ""}};
  s.st.pick = wherePick::Raw;  // "Edit as raw WHERE"
  s.d.Run();
  EXPECT_TRUE(s.st.Raw);
  EXPECT_TRUE(s.st.focusRaw);
  EXPECT_FALSE(s.take()) << "entering raw mode applies nothing";
  s.d.Run();
  ASSERT_NE(s.d.Find("Raw WHERE"), nullptr);
  EXPECT_EQ(s.d.Find("Edit filter: id = 1"), nullptr) << "no chips in raw mode";
  s.st.RawWhere = "id > 2 AND (";
  s.d.Click("Apply", platform::Role::Button);
  ASSERT_TRUE(s.take()) << "applying the raw condition reports a change";
  EXPECT_EQ(s.filters.size(), 1u) << "the filters travel unchanged";
  // Has to come after take(), whose Done would clear the message again.
  s.st.Refuse("unbalanced parentheses");
  s.d.Run();
  EXPECT_NE(s.d.Find("unbalanced parentheses"), nullptr) << "the error shows under the toolbar";
  s.st.pick = wherePick::Raw;  // "Back to row filters"
  s.d.Run();
  EXPECT_FALSE(s.st.Raw);
  EXPECT_TRUE(s.take()) << "the filters apply again";
  // Blank raw text and a filter are both present, to show that Clear empties the two and leaves
  // raw mode in a single frame.
  s.st.Raw = true;
  s.st.RawWhere = "  ";
  s.st.pick = wherePick::Clear;
  s.d.Run();
  EXPECT_FALSE(s.st.Raw);
  EXPECT_EQ(s.st.RawWhere, "");
  ASSERT_TRUE(s.take());
  EXPECT_TRUE(s.filters.empty());
}

// Only the presence of the line's own copy button is checked, so the test doesn't need a
// clipboard. The menu's choice must come back as a flag in one of the results.
TEST(FilterStripView, TheSQLLineAndItsCopy) {
  Strip s;
  s.st.ShowSQL = true;
  s.d.Run();
  s.d.Run();
  EXPECT_NE(s.d.Find("Copy WHERE", platform::Role::Button), nullptr);
  s.st.pick = wherePick::CopyWhere;
  s.results.clear();
  s.d.Run();
  bool asked = false;
  for (const auto& r : s.results) asked |= r.CopyWhere;
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace bexlune::ui::kit
