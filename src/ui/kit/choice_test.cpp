/*
 * Builds small scenes around the choice controls and form rows, feeds them clicks and keys through
 * a Driver, and compares the caller's value and the recorded accessibility nodes with what is
 * expected. A scene's build function runs again for each frame and reads the captured value,
 * options and props anew, so a test can change them between frames. Results come back two ways:
 * through the pointer handed to the control, and through Find, which looks a node up by label and
 * role. Geometry checks use the bounds in the same record.
 */
#include "ui/kit/choice.h"

#include "ui/kit/kit_testing.h"

namespace bexlune::ui::kit {
namespace {

using platform::Key;
using platform::Role;
using testing::Driver;

// The length of `disabled` sets how many options are made, and `names` holds four entries, so it
// must not be longer than four. Value and label are the same letter; by default only B is
// disabled.
std::vector<Option<std::string>> Letters(std::vector<bool> disabled = {false, true, false, false}) {
  std::vector<Option<std::string>> o;
  const char* names[] = {"A", "B", "C", "D"};
  // Indexing a vector<bool> gives a proxy object, so the cast reads the plain bool that Option
  // stores.
  for (size_t i = 0; i < disabled.size(); i++) o.push_back({names[i], names[i], "", false, bool(disabled[i])});
  return o;
}

// The build function captures `this` and hands out &value, so a scene must stay where it was
// constructed. The constructor already runs a frame: when it returns, Select has made its
// correction of a disabled choice and `value` can be checked at once.
struct SelectScene : Driver {
  std::string value;
  std::vector<Option<std::string>> options;
  explicit SelectScene(std::string v, std::vector<Option<std::string>> opts) : value(std::move(v)), options(std::move(opts)) {
    build = [this](Frame& f) {
      return f.Column().Padding(20).AlignItems(platform::Align::Start).Add(Select(f, "Letter", &value, options).Width(120));
    };
    Run();
  }
};

// The first Down or Up only opens the list on the current item; later keys move the highlight, and
// the value is written on Enter or Space.
TEST(SelectTest, KeyboardRules) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<bool> disabled;
    std::vector<Key> keys;  // after Tab to the trigger
    std::string want;
    bool open;
  };
  const std::vector<bool> usual = {false, true, false, false};
  // With C current and B disabled, Down opens at index 2, Up skips index 1 and lands on 0, and
  // Enter writes "A". With "zz" no index is current, so an Enter straight after opening has
  // nothing to pick and the list stays open.
  const Case cases[] = {
      {"Down opens on the current item; Enter keeps it", "C", usual, {Key::Down, Key::Enter}, "C", false},
      {"Up opens too; Space picks", "C", usual, {Key::Up, Key::Space}, "C", false},
      {"Down moves to the next item", "C", usual, {Key::Down, Key::Down, Key::Enter}, "D", false},
      {"Down on the last item stays", "C", usual, {Key::Down, Key::Down, Key::Down, Key::Enter}, "D", false},
      {"Up passes over a disabled item", "C", usual, {Key::Down, Key::Up, Key::Enter}, "A", false},
      {"Up on the first item stays", "C", usual, {Key::Down, Key::Up, Key::Up, Key::Enter}, "A", false},
      {"Home and End", "C", usual, {Key::Down, Key::Home, Key::Enter}, "A", false},
      {"End", "A", usual, {Key::Down, Key::End, Key::Enter}, "D", false},
      {"no current option: nothing highlighted, Enter picks nothing", "zz", usual, {Key::Down, Key::Enter}, "zz",
       true},
      {"no current option: Down highlights the first enabled item", "zz", {true, false, false, false},
       {Key::Down, Key::Down, Key::Enter}, "B", false},
      {"every option disabled: nothing can be picked", "B", {true, true, true, true},
       {Key::Down, Key::Down, Key::End, Key::Enter}, "B", true},
  };
  for (const Case& c : cases) {
    SelectScene s(c.value, Letters(c.disabled));
    // Keys go to the focused element, so the trigger must hold the focus before the case's keys
    // are sent.
    s.Key(Key::Tab);
    ASSERT_TRUE(s.FocusedOn("Letter")) << c.name;
    for (Key k : c.keys) s.Key(k);
    // A further frame after the last key, so that the record read below shows the state that key
    // left behind.
    s.Run();
    EXPECT_EQ(s.value, c.want) << c.name;
    const auto* trigger = s.Find("Letter");
    ASSERT_NE(trigger, nullptr);
    // Expanded is optional; a trigger that reports nothing counts as closed.
    EXPECT_EQ(trigger->Expanded.value_or(false), c.open) << c.name;
  }
}

// Covers selectCurrent through a built Select: which index is shown, and when the caller's value
// is rewritten.
TEST(SelectTest, CurrentOptionAndDisabledCorrection) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<bool> disabled;
    std::string want;
  };
  // For "A" with A and B disabled, the current index is 0 and disabled, so the scan from the start
  // passes 0 and 1 and writes "C" from index 2. A value that matches nothing gives -1 and skips
  // the correction altogether.
  const Case cases[] = {
      {"a disabled choice moves to the first enabled option", "B", {false, true, false, false}, "A"},
      {"the first enabled option may come later", "A", {true, true, false, false}, "C"},
      {"every option disabled: nothing is written", "B", {true, true, true, true}, "B"},
      {"a value matching no option stays", "zz", {false, false, false, false}, "zz"},
  };
  for (const Case& c : cases) {
    SelectScene s(c.value, Letters(c.disabled));
    EXPECT_EQ(s.value, c.want) << c.name;
  }
  // The trigger shows the later of two equal options; an unmatched value
  // shows nothing but the chevron.
  SelectScene twins("x", {{"x", "One"}, {"x", "Uno"}});
  // The search for the current option does not stop at a match, so index 1 overwrites index 0 and
  // "Uno" is shown.
  EXPECT_NE(twins.Find("Uno"), nullptr);
  EXPECT_EQ(twins.Find("One"), nullptr);
  SelectScene none("q", {{"x", "One"}});
  EXPECT_EQ(none.Find("One"), nullptr);
  // An empty list must still give a trigger that can be found by its accessible name.
  SelectScene empty("q", {});
  EXPECT_NE(empty.Find("Letter"), nullptr);
  // Both equal items carry the check mark; an item's name takes its note.
  twins.Click("Letter");
  EXPECT_NE(twins.Find("One", Role::ListItem), nullptr);
  // optionViews marks each option that equals the value, while selectCurrent settles on one index;
  // that is why both items are selected though the trigger shows only one.
  EXPECT_TRUE(twins.Find("One", Role::ListItem)->Selected);
  EXPECT_TRUE(twins.Find("Uno", Role::ListItem)->Selected);
  // The initialiser follows OptionView's member order: Label, Env, Note. The label keeps its
  // capitals; only the note is lowered.
  EXPECT_EQ(optionName({"Large", "", "Slower On Big Tables"}), "Large, slower on big tables");
}

TEST(SelectTest, PointerPicksEnabledItemsOnly) {
  SelectScene s("A", Letters());
  s.Click("Letter");
  ASSERT_NE(s.Find("D", Role::ListItem), nullptr);
  s.Click("B", Role::ListItem);
  EXPECT_EQ(s.value, "A") << "a disabled item is not picked";
  EXPECT_NE(s.Find("D", Role::ListItem), nullptr) << "and the list stays open";
  s.Click("D", Role::ListItem);
  EXPECT_EQ(s.value, "D");
  EXPECT_EQ(s.Find("D", Role::ListItem), nullptr);
  // A second click on the trigger closes an open list.
  s.Click("Letter");
  s.Click("Letter");
  EXPECT_EQ(s.Find("A", Role::ListItem), nullptr);
}

// The growing column with its content at the end pushes the trigger to the bottom of the window,
// which leaves the list no room below it.
TEST(SelectTest, NearTheBottomEdgeTheListOpensAbove) {
  std::string value = "A";
  auto options = Letters();
  Driver d;
  d.build = [&](Frame& f) {
    return f.Column().Padding(20).JustifyContent(platform::Justify::End).Grow().Add(Select(f, "Letter", &value, options).Width(120));
  };
  d.Run();
  d.Click("Letter");
  d.Run();
  const auto* trigger = d.Find("Letter");
  const auto* item = d.Find("A", Role::ListItem);
  ASSERT_NE(item, nullptr);
  // Y grows downwards, so an item whose bottom is less than the trigger's top lies wholly above
  // it.
  EXPECT_LT(item->Bounds.Bottom(), trigger->Bounds.Y);
}

// Unlike Select, Pills ignores Disabled: "Production" carries the flag and is still chosen by
// click and by arrow.
TEST(PillsTest, ClicksAndArrowsChoose) {
  std::string env = "dev";
  std::vector<Option<std::string>> options = {
      {"local", "Local", "local", true}, {"dev", "Dev", "dev", true}, {"production", "Production", "production", true, true}};
  Driver d;
  d.build = [&](Frame& f) { return f.Column().AlignItems(platform::Align::Start).Add(Pills(f, "Environment", &env, options)); };
  d.Run();
  EXPECT_TRUE(d.Find("Dev", Role::Radio)->Selected);
  EXPECT_FALSE(d.Find("Local", Role::Radio)->Selected);
  d.Click("Production", Role::Radio);
  EXPECT_EQ(env, "production") << "a disabled option is still a pill that can be chosen";
  // From index 2, the last pill, Right wraps to index 0; Left from there wraps back to 2.
  d.Key(Key::Right);
  d.Run();
  EXPECT_EQ(env, "local") << "arrows go round the group";
  d.Key(Key::Left);
  d.Run();
  EXPECT_EQ(env, "production");
  // Changed from outside the control: no option equals the new value, so no pill is selected and
  // the value is left alone.
  env = "nothing";
  d.Run();
  for (const char* l : {"Local", "Dev", "Production"}) EXPECT_FALSE(d.Find(l, Role::Radio)->Selected);
}

// The group is one Tab stop, as a radio group is: Tab reaches its chosen
// pill (the first when none is chosen) and then leaves the group.
TEST(PillsTest, TheGroupIsOneTabStop) {
  struct Case {
    std::string env;
    const char* stop;
  };
  for (const Case& c : std::vector<Case>{{"dev", "Dev"}, {"production", "Production"}, {"nothing", "Local"}}) {
    SCOPED_TRACE(c.env);
    std::string env = c.env;
    std::vector<Option<std::string>> options = {
        {"local", "Local", "local", true}, {"dev", "Dev", "dev", true}, {"production", "Production", "production", true}};
    Driver d;
    d.build = [&](Frame& f) {
      auto button = [&](const char* l) { return f.Row().Size(60, 20).SetRole(Role::Button).Label(l).Focusable(); };
      return f.Column().AlignItems(platform::Align::Start).Add(
          {button("Before"), Pills(f, "Environment", &env, options), button("After")});
    };
    d.Run();
    int stops = 0;
    // Adds one for each radio that takes the focus by Tab. The sum must be 1 even for "nothing",
    // where no pill is chosen.
    for (const auto& a : d.access) stops += a.Role == Role::Radio && a.Focusable;
    EXPECT_EQ(stops, 1);
    std::vector<std::string> seen;
    // Three Tabs are enough to tell the difference: were each pill a stop of its own, the list
    // would read Before, Local, Dev and never reach After.
    for (int i = 0; i < 3; i++) {
      d.Key(Key::Tab);
      for (const auto& a : d.access) {
        if (a.Focused) seen.push_back(a.Label);
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Before", c.stop, "After"}));
  }
}

// A form row's label and the first field in it name each other.
TEST(FormRowTest, TheLabelNamesItsField) {
  Driver d;
  std::string host = "db", port = "5432";
  d.build = [&](Frame& f) {
    return f.Column().Add(FormRow(f, "Server", "", [&](Element& row) {
      row.Add(f.TextInput("host", host, "Host").El.Label("Host"));
      row.Add(f.TextInput("port", port, "Port").El.Label("Port"));
    }));
  };
  d.Run();
  const auto* label = d.Find("Server", Role::Text);
  const auto* field = d.Find("Host", Role::TextField);
  // Both pointers are dereferenced below, so a missing node has to end the test here.
  ASSERT_TRUE(label && field);
  EXPECT_EQ(label->LabelFor, field->Id);
  EXPECT_EQ(field->LabelledBy, label->Id);
  // An id of 0 stands for no label.
  EXPECT_EQ(d.Find("Port", Role::TextField)->LabelledBy, 0u) << "only the first field";
}

TEST(FormRowTest, LabelColumnAndHint) {
  struct Case {
    std::string hint;
    size_t lines;
  };
  for (const Case& c : {Case{"", 1}, Case{"Where the server listens", 2}}) {
    Driver d;
    d.size = {500, 300};
    Element grid, control;
    d.build = [&](Frame& f) {
      grid = FormRow(f, "Host", c.hint, [&](Element& row) {
        control = f.Row().Height(26).Grow().Label("control");
        row.Add(control);
      });
      return f.Column().Add(grid);
    };
    d.Run();
    const auto* ctl = d.Find("control");
    ASSERT_NE(ctl, nullptr);
    // The controls start at 112 + 12 = 124 and fill the rest of the 500-wide window, 376.
    EXPECT_EQ(ctl->Bounds.X, kFormLabelWidth + kFormColumnGap);
    EXPECT_EQ(ctl->Bounds.W, 500 - kFormLabelWidth - kFormColumnGap);
    const auto* label = d.Find("Host");
    ASSERT_NE(label, nullptr);
    // Text widths are fractional, hence the half-pixel tolerance on the label's right edge.
    EXPECT_NEAR(label->Bounds.Right(), kFormLabelWidth, 0.5) << "the label is right-aligned in its column";
    const auto* hint = c.hint.empty() ? nullptr : d.Find(c.hint);
    EXPECT_EQ(hint != nullptr, c.lines == 2);
    if (hint) EXPECT_EQ(hint->Bounds.X, kFormLabelWidth + kFormColumnGap);
  }
}

TEST(FieldTest, WidthsNoteAndLabel) {
  struct Case {
    const char* name;
    FieldProps props;
    float wantWidth;
  };
  const float free = 500 - kFormLabelWidth - kFormColumnGap;
  // A wantWidth of 0 marks the case whose width depends on the measured note; the check then takes
  // the other branch below.
  const Case cases[] = {
      {"fixed width", FieldProps{.Width = 150}, 150},
      {"free width", FieldProps{}, free},
      {"free width beside a note", FieldProps{.Note = "optional"}, 0},
      {"masked", FieldProps{.Password = true}, free},
  };
  for (const Case& c : cases) {
    Driver d;
    d.size = {500, 300};
    std::string value = "db.example";
    d.build = [&](Frame& f) { return f.Column().Add(Field(f, "Host", &value, c.props).Row); };
    d.Run();
    const auto* input = d.Find("Host", Role::TextField);
    ASSERT_NE(input, nullptr) << c.name;
    EXPECT_EQ(input->Value, c.props.Password ? "" : "db.example") << c.name << ": a masked value stays out of the record";
    if (c.wantWidth > 0) {
      EXPECT_EQ(input->Bounds.W, c.wantWidth) << c.name;
    } else {
      const auto* note = d.Find("optional");
      ASSERT_NE(note, nullptr);
      // Input, an 8-wide gap and the note together must fill the same 376 that an input without a
      // note takes alone.
      EXPECT_NEAR(input->Bounds.W + 8 + note->Bounds.W, free, 0.5) << c.name;
    }
  }
}

}  // namespace
}  // namespace bexlune::ui::kit

namespace bexlune::ui::kit {
namespace {

// Opening the list adds elements to the frame; if that shifted the ids of later elements, their
// stored state would be lost.
TEST(SelectTest, OpeningTheListKeepsTheIdsOfWhatFollows) {
  std::string value = "A";
  auto options = Letters();
  int frames = 0;
  testing::Driver d;
  d.build = [&](Frame& f) {
    auto col = f.Column().AlignItems(platform::Align::Start);
    col.Add(Select(f, "Letter", &value, options).Width(120));
    auto after = f.Row().Size(40, 20).Label("after");
    // The counter lives in the element's own state, so it would start again from 0 if the element
    // came back under another id.
    frames = ++after.State<int>("frames");
    return col.Add(after);
  };
  d.Run();
  d.Click("Letter");
  ASSERT_NE(d.Find("D", platform::Role::ListItem), nullptr);
  d.Run();
  // The two Run calls account for two builds and the click for the other two; a lost record would
  // give a lower count.
  EXPECT_EQ(frames, 4) << "the element after the select kept its record through the list opening";
}

}  // namespace
}  // namespace bexlune::ui::kit

namespace bexlune::ui::kit {
namespace {

TEST(SelectTest, LongListsScrollTheHighlightIntoView) {
  std::vector<Option<int>> sizes;
  for (int i = 0; i < 40; i++) sizes.push_back({8 + i, std::to_string(8 + i) + " px"});
  // The values start at 8, so 40 sits at index 40 - 8 = 32, far below what a list at most 320 high
  // can show unscrolled.
  int value = 40;  // item 32
  testing::Driver d;
  d.build = [&](Frame& f) {
    return f.Column().Padding(10).AlignItems(platform::Align::Start).Add(Select(f, "Font size", &value, sizes).Width(110));
  };
  d.Run();
  d.Click("Font size");
  d.Run();
  const auto* list = d.Find("", platform::Role::List);
  ASSERT_NE(list, nullptr);
  EXPECT_LE(list->Bounds.H, 320);
  auto visible = [&](const char* label) {
    const auto* item = d.Find(label, platform::Role::ListItem);
    // The height test rejects an item that is cut off at the list's edge; the half-pixel slack
    // absorbs rounding.
    return item && item->Bounds.H >= 23.5f && item->Bounds.Y >= list->Bounds.Y - 0.5f && item->Bounds.Bottom() <= list->Bounds.Bottom() + 0.5f;
  };
  EXPECT_TRUE(visible("40 px")) << "the current item is shown when the list opens";
  d.Key(platform::Key::Home);
  d.Run();
  // Looked up again because the frame renewed the record. `visible` captures `list` by reference,
  // so it uses the new node.
  list = d.Find("", platform::Role::List);
  EXPECT_TRUE(visible("8 px"));
  d.Key(platform::Key::End);
  d.Run();
  list = d.Find("", platform::Role::List);
  EXPECT_TRUE(visible("47 px"));
  d.Key(platform::Key::Enter);
  EXPECT_EQ(value, 47);
}

}  // namespace
}  // namespace bexlune::ui::kit
