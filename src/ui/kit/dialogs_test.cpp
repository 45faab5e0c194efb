/*
 * Drives the prompt and the edit form through scenes that own the dialog state and build the
 * dialog in a callback. The tests send clicks and keys, then check the elements found, the state
 * and two counters. The counters add up the result flags over the frames built, so a report
 * repeated on a later frame shows as too high a number. The scenes never clear Open themselves, so
 * a closed dialog was closed from within the dialog call.
 */
#include "ui/kit/dialogs.h"

#include "ui/kit/kit_testing.h"

namespace bexlune::ui::kit {
namespace {

using platform::Key;
using platform::Role;
using testing::Driver;

// The callback captures `this`, so a scene must stay where it was constructed. It reads the
// members on each build, which lets a test change `busy` or `error` and see the effect after the
// next Run.
struct PromptScene : Driver {
  PromptDialogState state;
  bool busy = false;
  std::string error;
  int submitted = 0, cancelled = 0;
  PromptScene() {
    build = [this](Frame& f) {
      auto r = PromptDialog(f, state, "Save as snippet", "Snippet name", "Saved snippets appear in the palette.",
                            error, "Save", busy);
      submitted += r.Submitted;
      cancelled += r.Cancelled;
      return f.Column().Grow();
    };
  }
};

// Separates the two ways to cancel: the button reports and leaves Open true, while Escape and the
// backdrop report and clear it. Busy silences the buttons but not Escape.
TEST(PromptDialogTest, AcceptAndCancelPaths) {
  struct Case {
    const char* name;
    bool busy;
    std::function<void(PromptScene&)> act;
    int submitted, cancelled;
    bool open;
  };
  const Case cases[] = {
      {"Save", false, [](PromptScene& s) { s.Click("Save", Role::Button); }, 1, 0, true},
      {"Cancel", false, [](PromptScene& s) { s.Click("Cancel", Role::Button); }, 0, 1, true},
      {"Escape", false, [](PromptScene& s) { s.Key(Key::Escape); }, 0, 1, false},
      {"a press on the backdrop", false, [](PromptScene& s) { s.ClickAt({5, 5}); }, 0, 1, false},
      {"busy: the buttons do nothing", true,
       [](PromptScene& s) {
         s.Click("Save", Role::Button);
         s.Click("Cancel", Role::Button);
       },
       0, 0, true},
      {"busy: Escape still closes", true, [](PromptScene& s) { s.Key(Key::Escape); }, 0, 1, false},
  };
  for (const Case& c : cases) {
    // A new scene for each row starts the counters at zero. The runs before the action put the
    // opening frame behind it, and the run after it would expose a press that is counted twice.
    PromptScene s;
    s.busy = c.busy;
    s.state.Show("daily report");
    s.Run();
    s.Run();
    c.act(s);
    s.Run();
    EXPECT_EQ(s.submitted, c.submitted) << c.name;
    EXPECT_EQ(s.cancelled, c.cancelled) << c.name;
    EXPECT_EQ(s.state.Open, c.open) << c.name << ": the dialog never closes itself on its buttons";
  }
}

TEST(PromptDialogTest, LayoutFocusAndError) {
  PromptScene s;
  s.state.Show("daily report");
  s.Run();
  s.Run();
  const auto* box = s.Find("Save as snippet", Role::Dialog);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Bounds.W, 420);
  EXPECT_NE(s.Find("Save as snippet", Role::Heading), nullptr);
  EXPECT_TRUE(s.FocusedOn("Snippet name", Role::TextField)) << "the input takes the focus as the dialog opens";
  // The error row is labelled with the error text itself and is left out when that is empty, so
  // the same lookup proves both its absence and its arrival.
  EXPECT_EQ(s.Find("Name taken", Role::Status), nullptr);
  s.error = "Name taken";
  s.Run();
  EXPECT_NE(s.Find("Name taken", Role::Status), nullptr);
  s.busy = true;
  s.Run();
  EXPECT_TRUE(s.Find("Save", Role::Button)->Disabled);
  EXPECT_TRUE(s.Find("Snippet name", Role::TextField)->Disabled);
}

struct EditScene : Driver {
  EditDialogState state;
  std::vector<EditField> fields;
  std::vector<EditCheck> checks;
  // Zero asks EditDialog for its default width of 460.
  float width = 0;
  int submitted = 0, cancelled = 0;
  EditScene() {
    size = {700, 500};
    build = [this](Frame& f) {
      auto r = EditDialog(f, state, "Add column", "The column is added when you commit.", fields, checks, "",
                          "Stage", width);
      submitted += r.Submitted;
      cancelled += r.Cancelled;
      return f.Column().Grow();
    };
  }
};

TEST(EditDialogTest, FieldsChecksAndWidth) {
  EditScene s;
  s.fields = {{"Name", "column_name", "", true}, {"Type", "", "", false, {"integer", "text", "boolean"}},
              {"Default", "", "An SQL expression"}};
  s.checks = {{"Not null", ""}, {"Unique", "Adds an index"}};
  // One value for three fields and no checks for two boxes, so the dialog has to lengthen both
  // lists; "id" must survive that at index 0.
  s.state.Show(42, {"id"}, {});
  s.Run();
  s.Run();
  EXPECT_EQ(s.state.Values.size(), 3u) << "values are lengthened to the fields";
  EXPECT_EQ(s.state.Values[0], "id");
  EXPECT_EQ(s.state.Checks.size(), 2u);
  EXPECT_EQ(s.Find("Add column", Role::Dialog)->Bounds.W, 460);
  EXPECT_TRUE(s.FocusedOn("Name", Role::TextField)) << "the first text field takes the focus";
  EXPECT_NE(s.Find("Adds an index"), nullptr);
  // Only index 1 may change, which shows that the box writes back to its own element.
  s.Click("Unique", Role::CheckBox);
  EXPECT_EQ(s.state.Checks, (std::vector<bool>{false, true}));
  // Submitting leaves the dialog open, so the same scene can go on to press "Cancel".
  s.Click("Stage", Role::Button);
  EXPECT_EQ(s.submitted, 1);
  EXPECT_TRUE(s.state.Open);
  // The tag went in as an int and has to be read as one: any_cast throws on another type.
  EXPECT_EQ(std::any_cast<int>(s.state.Edit), 42);
  s.Click("Cancel", Role::Button);
  EXPECT_EQ(s.cancelled, 1);

  // The mirror case: a positive width is used as given, and a choice in first place keeps the text
  // input after it from taking the focus.
  EditScene w;
  w.width = 520;
  w.fields = {{"Type", "", "", false, {"integer", "text"}}, {"Name"}};
  w.state.Show(std::string("col"), {"text", "x"}, {});
  w.Run();
  w.Run();
  EXPECT_EQ(w.Find("Add column", Role::Dialog)->Bounds.W, 520);
  EXPECT_FALSE(w.FocusedOn("Name", Role::TextField)) << "a choice first: no field takes the focus";
  EXPECT_FALSE(w.FocusedOn("Type", Role::ComboBox));
}

TEST(EditDialogTest, SelectInsideThePickedByPointerAndByKeys) {
  EditScene s;
  s.fields = {{"Type", "", "", false, {"integer", "text", "boolean"}}, {"Name"}};
  s.state.Show(0, {"integer", ""}, {});
  s.Run();
  s.Run();
  // Pointer: the list opens above the backdrop and its items take clicks.
  s.Click("Type", Role::ComboBox);
  ASSERT_NE(s.Find("boolean", Role::ListItem), nullptr);
  s.Click("boolean", Role::ListItem);
  EXPECT_EQ(s.state.Values[0], "boolean");
  EXPECT_TRUE(s.state.Open) << "a pick inside the dialog does not close it";
  EXPECT_EQ(s.cancelled, 0);
  // Keys: Tab to the trigger, Down opens, Up moves, Enter picks; Escape
  // then closes the list first and the dialog second.
  EXPECT_TRUE(s.FocusedOn("Type", Role::ComboBox)) << "the focus is back on the trigger after a pick";
  s.Key(Key::Tab);
  EXPECT_TRUE(s.FocusedOn("Name", Role::TextField));
  s.Key(Key::Tab, platform::Mods::Shift);
  ASSERT_TRUE(s.FocusedOn("Type", Role::ComboBox));
  // The choice stands on "boolean", index 2, after the click. Down only opens the list, Up moves
  // to index 1, and Enter stores "text".
  s.Key(Key::Down);
  s.Key(Key::Up);
  s.Key(Key::Enter);
  s.Run();
  EXPECT_EQ(s.state.Values[0], "text");
  s.Key(Key::Down);
  ASSERT_NE(s.Find("text", Role::ListItem), nullptr);
  // The list must use up this Escape. If it reached the dialog as well, Open would already be
  // false below and the second Escape would prove nothing.
  s.Key(Key::Escape);
  s.Run();
  EXPECT_EQ(s.Find("text", Role::ListItem), nullptr);
  EXPECT_TRUE(s.state.Open);
  s.Key(Key::Escape);
  s.Run();
  EXPECT_FALSE(s.state.Open);
  EXPECT_EQ(s.cancelled, 1);
}

}  // namespace
}  // namespace bexlune::ui::kit
