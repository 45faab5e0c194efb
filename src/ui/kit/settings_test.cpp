/*
 * Drives the settings widgets through frames and checks what a user would meet: marked matches,
 * reset buttons, switches, the search box and the page list. The widget tests give a Driver a
 * build function that makes the widget again from variables the test holds by reference. Clicks
 * and keys go in through the driver, and results are read back from those variables and from the
 * nodes that Find returns. A variable changed between two Runs therefore shows in the next frame
 * built.
 */
#include "ui/kit/settings.h"

#include "ui/kit/kit_testing.h"

namespace bexlune::ui::kit {
namespace {

using namespace std::chrono_literals;
using platform::Key;
using platform::Role;
using testing::Driver;

// Ranges are half-open byte offsets, not character counts. In the German case f is byte 9, the
// two-byte letter takes 10 and 11 and r is 12, so the end is 13. An empty query gives no range
// rather than an empty one.
TEST(MarkedTest, FirstCaseInsensitiveMatch) {
  using R = std::optional<std::pair<size_t, size_t>>;
  struct Case {
    const char* text;
    const char* query;
    R want;
  };
  const Case cases[] = {
      {"Grid font size", "font", R{{5, 9}}},
      {"Grid FONT size", "font", R{{5, 9}}},
      {"font of the font", "FONT", R{{0, 4}}},
      {"Grid font size", "", std::nullopt},
      {"Grid font size", "colour", std::nullopt},
      {"\u0130stanbul time", "time", std::nullopt},  // its lower case is longer in bytes
      {"Zeitzone f\u00fcr Abfragen", "F\u00dcR", R{{9, 13}}},
  };
  for (const Case& c : cases) EXPECT_EQ(markRange(c.text, c.query), c.want) << c.text << " / " << c.query;
}

TEST(SettingsRowTest, ResetButtonOnlyWhenChangedAndReportedOnce) {
  bool changed = true;
  int resets = 0;
  Driver d;
  d.build = [&](Frame& f) {
    auto col = f.Column();
    if (SettingsRow(f, col, "Page size", "Rows fetched per page", "page", changed, false, nullptr)) resets++;
    return col;
  };
  d.Run();
  ASSERT_NE(d.Find("Reset Page size", Role::Button), nullptr);
  EXPECT_NE(d.Find("Page size"), nullptr) << "the marked label keeps its plain text as its name";
  d.Click("Reset Page size", Role::Button);
  d.Run();
  // The count is read after one more Run, so a press that the following frame reported again would
  // make it 2.
  EXPECT_EQ(resets, 1);
  changed = false;
  d.Run();
  EXPECT_EQ(d.Find("Reset Page size", Role::Button), nullptr);
}

TEST(SwitchTest, FlipsAndSlidesOver140ms) {
  // A full slide takes 140 ms, so a step moves by elapsed/140 towards the target and is held
  // within 0 and 1. Going off from 1, 35 ms is a quarter and gives 0.75; going on from 0.5, 140 ms
  // would give 1.5 and stops at 1.
  EXPECT_FLOAT_EQ(switchStep(0, true, 70ms), 0.5f);
  EXPECT_FLOAT_EQ(switchStep(0.5f, true, 140ms), 1.0f);
  EXPECT_FLOAT_EQ(switchStep(1, false, 35ms), 0.75f);
  EXPECT_FLOAT_EQ(switchStep(0, false, 35ms), 0.0f);

  bool on = false;
  Driver d;
  auto now = std::chrono::steady_clock::time_point(100s);
  // The clock stands still at one instant, so the result does not depend on how fast the test
  // runs.
  d.st.Clock = [&] { return now; };
  std::optional<std::chrono::steady_clock::time_point> redrawAt;
  d.build = [&](Frame& f) { return f.Column().AlignItems(platform::Align::Start).Add(Switch(f, "Striped rows", &on)); };
  d.Run();
  const auto* sw = d.Find("Striped rows", Role::Switch);
  ASSERT_NE(sw, nullptr);
  EXPECT_FALSE(sw->Selected);
  d.Click("Striped rows");
  EXPECT_TRUE(on);
  EXPECT_TRUE(d.Find("Striped rows")->Selected);
  d.Key(Key::Tab);
  d.Key(Key::Space);
  EXPECT_FALSE(on) << "Space flips a focused switch";
}

TEST(SearchBoxTest, EscapeClearsTextAndIsLeftAloneWhenEmpty) {
  struct Case {
    const char* name;
    std::string query;
    bool escapeReachesWindow;
    std::string wantQuery;
  };
  const Case cases[] = {
      {"escape with text clears it", "font", false, ""},
      {"escape in an empty box is not consumed", "", true, ""},
  };
  for (const Case& c : cases) {
    SearchBoxState state;
    state.Query = c.query;
    bool windowEscape = false;
    bool focus = true;
    Driver d;
    d.build = [&](Frame& f) {
      // The box gets its id by being built, so the first frame has to skip Focus. The flag lets
      // the request go out once, and the repeated Runs let it take effect before the focus is
      // checked.
      if (focus && state.input.Id != 0) {
        state.Focus(f);
        focus = false;
      }
      auto box = SearchBox(f, state, "Search settings", "Search settings", "/");
      // Asked after the box is built, so the window sees Escape only when the box has left it
      // unused.
      if (f.Shortcut(Key::Escape)) windowEscape = true;
      return f.Column().AlignItems(platform::Align::Start).Add(box.Width(240));
    };
    d.Run();
    d.Run();
    d.Run();
    ASSERT_TRUE(d.FocusedOn("Search settings", Role::TextField)) << c.name;
    d.Key(Key::Escape);
    EXPECT_EQ(windowEscape, c.escapeReachesWindow) << c.name;
    EXPECT_EQ(state.Query, c.wantQuery) << c.name;
    EXPECT_FALSE(state.Submitted());
    // The hint shows while the box is empty, the clear button while it is not.
    EXPECT_NE(d.Find("/"), nullptr) << c.name;
    EXPECT_EQ(d.Find("Clear search"), nullptr) << c.name;
  }
  // The clear button empties the box and leaves the focus in the field.
  SearchBoxState state;
  state.Query = "zone";
  Driver d;
  d.build = [&](Frame& f) {
    return f.Column().AlignItems(platform::Align::Start).Add(SearchBox(f, state, "Search settings", "", "/").Width(240));
  };
  d.Run();
  d.Click("Clear search", Role::Button);
  d.Run();
  EXPECT_EQ(state.Query, "");
  EXPECT_TRUE(d.FocusedOn("Search settings", Role::TextField));
}

TEST(SettingsNavTest, ArrowsAndClicksMoveThePage) {
  std::vector<SettingsNavGroup> groups = {
      {"", {{"general", "General", "sliders", 0}, {"editor", "Editor", "query", 1}}},
      {"Assistant", {{"ai", "Assistant", "sparkle", 3}}},
  };
  SettingsNavState state;
  std::string page = "general";
  int changes = 0;
  Driver d;
  d.build = [&](Frame& f) {
    auto col = f.Column().Width(200);
    if (SettingsNav(f, col, state, groups, &page)) changes++;
    return f.Column().AlignItems(platform::Align::Start).Add(col);
  };
  d.Run();
  // There is one handle per item across the groups, 2 + 1, and none for the group headings.
  EXPECT_EQ(state.handles.size(), 3u);
  EXPECT_NE(d.Find("Editor, 1 match"), nullptr);
  EXPECT_NE(d.Find("Assistant, 3 matches"), nullptr);
  struct Step {
    Key key;
    const char* want;
  };
  d.Key(Key::Tab);  // focus the first item
  // Up on the first item and Down on the last leave the page where it is. Of the five steps only
  // three move it, which is the count of changes expected below.
  for (Step s : {Step{Key::Up, "general"}, Step{Key::Down, "editor"}, Step{Key::Down, "ai"}, Step{Key::Down, "ai"},
                 Step{Key::Up, "editor"}}) {
    d.Key(s.key);
    d.Run();
    EXPECT_EQ(page, s.want);
  }
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(d.FocusedOn("Editor, 1 match")) << "the moved-to item takes the focus";
  d.Click("General", Role::Tab);
  EXPECT_EQ(page, "general");
  EXPECT_EQ(changes, 4);
  page = "elsewhere";
  d.Run();
  d.Key(Key::Tab);
  d.Key(Key::Down);
  EXPECT_EQ(page, "elsewhere") << "a page not in the list turns the arrows off";
}

}  // namespace
}  // namespace bexlune::ui::kit
