// The rules and source dialogs without a window: when Save is offered,
// what each button reports and whether the dialog stays open, the drafting
// footer, the error row, and Copy and Close of the source dialog.

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"
#include "ui/panes/airules.h"

namespace bexlune::ui::panes {
namespace {

using kit::testing::Driver;
using platform::Key;
using platform::Role;

// Runs the rules dialog once per frame and adds up what it reported. `last` is overwritten by each
// frame, so the counters are what still shows a press after further frames have run. The build
// callback captures `this`, so a scene has to stay where it was constructed.
struct RulesScene : Driver {
  AIRulesState st;
  bool drafting = false, canDraft = true;
  std::string err;
  AIRulesDialogResult last;
  int saves = 0, drafts = 0, stops = 0, cancels = 0, explores = 0;
  RulesScene() {
    size = {900, 700};
    build = [this](Frame& f) {
      last = AIRulesDialog(f, st, "shop", drafting, err, canDraft);
      // A bool adds 0 or 1, so a counter is the number of frames that reported the action; a press
      // reported in two frames would count 2 and fail the checks for 1.
      saves += last.Save;
      drafts += last.Draft;
      stops += last.Stop;
      cancels += last.Cancel;
      explores += last.Explore;
      return f.Column().Grow();
    };
  }
  // A button that is not found fails the expectation with its label and then reads as enabled,
  // which avoids following a null pointer.
  bool disabled(std::string_view label) {
    const auto* n = Find(label, Role::Button);
    EXPECT_NE(n, nullptr) << label;
    return n && n->Disabled;
  }
  // What the editor hands back after an edit (typing itself is the
  // window's, proven in the window test).
  void edit(std::string text) {
    // Writes Text alone and leaves the saved copy as it was, so the next frame compares the two
    // just as after real typing.
    st.Text = std::move(text);
    Run();
  }
};

TEST(AIRulesDialogTest, SaveIsOfferedOnlyWhileTheTextDiffers) {
  RulesScene s;
  s.Run();
  EXPECT_EQ(s.Find("Rules for shop", Role::Dialog), nullptr) << "closed: nothing drawn";
  s.st.Show("- money in cents");
  s.Run();
  s.Run();
  const auto* box = s.Find("Rules for shop", Role::Dialog);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Bounds.W, 620);
  EXPECT_NE(s.Find("Rules for shop", Role::Heading), nullptr);
  EXPECT_TRUE(s.FocusedOn("Rules text", Role::TextField)) << "the editor takes the focus as the dialog opens";
  EXPECT_TRUE(s.disabled("Save rules")) << "right after Show";
  s.edit("- money in cents!");
  EXPECT_FALSE(s.disabled("Save rules")) << "an edit enables Save";
  // Changed() compares whole texts and does not remember that an edit took place, so restoring the
  // shown text turns Save off again.
  s.edit("- money in cents");
  EXPECT_TRUE(s.disabled("Save rules")) << "edited back to the shown text";
  // A draft put in from outside enables Save with nothing typed, and shows
  // in the focused editor.
  s.st.Text = "# shop\n- drafted";
  s.Run();
  EXPECT_FALSE(s.disabled("Save rules"));
  const auto* ed = s.Find("Rules text", Role::TextField);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->Value, "# shop\n- drafted");
  s.Click("Save rules", Role::Button);
  EXPECT_EQ(s.saves, 1);
  EXPECT_TRUE(s.st.Open) << "the caller closes the dialog after a save";
  // Stands in for the caller's part after a save: the stored text becomes the new basis of
  // comparison while Text stays the same, so the two are equal again.
  s.st.Saved(s.st.Text);
  s.Run();
  EXPECT_TRUE(s.disabled("Save rules")) << "saved: nothing to save";
  s.Click("Save rules", Role::Button);
  EXPECT_EQ(s.saves, 1) << "a disabled Save reports nothing";
}

// Each case gets a fresh scene, with counters at zero, and performs one act. All the counters are
// compared, not only the expected one, so an act that reports a second thing as well fails its
// case.
TEST(AIRulesDialogTest, WhatEachWayOutReports) {
  struct Case {
    const char* name;
    bool canDraft, drafting;
    std::function<void(RulesScene&)> act;
    int drafts, stops, cancels, explores;
    bool open;
  };
  const Case cases[] = {
      {"Write a draft", true, false, [](RulesScene& s) { s.Click("Write a draft with AI", Role::Button); }, 1, 0, 0,
       0, true},
      {"Explore reports and closes", true, false,
       [](RulesScene& s) { s.Click("Explore the database with the assistant", Role::Button); }, 0, 0, 0, 1, false},
      {"no provider: draft and explore do nothing", false, false,
       [](RulesScene& s) {
         // Both buttons are pressed in one case: with canDraft false neither may count, and
         // Explore may not close the dialog either.
         s.Click("Write a draft with AI", Role::Button);
         s.Click("Explore the database with the assistant", Role::Button);
       },
       0, 0, 0, 0, true},
      {"Cancel", true, false, [](RulesScene& s) { s.Click("Cancel", Role::Button); }, 0, 0, 1, 0, false},
      {"Escape", true, false, [](RulesScene& s) { s.Key(Key::Escape); }, 0, 0, 1, 0, false},
      {"a press beside the panel", true, false, [](RulesScene& s) { s.ClickAt({5, 5}); }, 0, 0, 1, 0, false},
      {"Stop while drafting", true, true, [](RulesScene& s) { s.Click("Stop", Role::Button); }, 0, 1, 0, 0, true},
      {"Escape while drafting cancels", true, true, [](RulesScene& s) { s.Key(Key::Escape); }, 0, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    RulesScene s;
    s.canDraft = c.canDraft;
    s.drafting = c.drafting;
    // Show makes Text and the saved copy equal, so no case has anything to save and the count of
    // saves must stay 0.
    s.st.Show("- kept");
    s.Run();
    s.Run();
    c.act(s);
    // One more frame after the act: a report that was repeated would raise its counter to 2, and
    // Open is read once the dialog has been drawn again.
    s.Run();
    EXPECT_EQ(s.drafts, c.drafts) << c.name;
    EXPECT_EQ(s.stops, c.stops) << c.name;
    EXPECT_EQ(s.cancels, c.cancels) << c.name;
    EXPECT_EQ(s.explores, c.explores) << c.name;
    EXPECT_EQ(s.saves, 0) << c.name;
    EXPECT_EQ(s.st.Open, c.open) << c.name;
  }
}

TEST(AIRulesDialogTest, DraftingLocksTheEditorAndSwapsTheFooter) {
  RulesScene s;
  s.st.Show("- kept");
  // Set after Show so that the text differs from the saved one. Save would then be enabled, and
  // only the drafting flag can account for it being locked below.
  s.st.Text = "- edited";
  s.Run();
  s.Run();
  EXPECT_NE(s.Find("Write a draft with AI", Role::Button), nullptr);
  EXPECT_EQ(s.Find("Stop", Role::Button), nullptr);
  EXPECT_EQ(s.Find("Writing a draft…"), nullptr);
  // The build callback reads the scene's fields when a frame is drawn, so a changed flag or error
  // text shows only after the next Run.
  s.drafting = true;
  s.Run();
  EXPECT_TRUE(s.Find("Rules text", Role::TextField)->Disabled);
  EXPECT_TRUE(s.disabled("Save rules")) << "changed, but a draft is being written";
  EXPECT_NE(s.Find("Stop", Role::Button), nullptr);
  EXPECT_NE(s.Find("Writing a draft…"), nullptr);
  EXPECT_EQ(s.Find("Write a draft with AI", Role::Button), nullptr);
  EXPECT_EQ(s.Find("Explore the database with the assistant", Role::Button), nullptr);
  // The error row shows only with a text.
  EXPECT_EQ(s.Find("", Role::Status), nullptr);
  s.err = "The model refused: bad key.";
  s.Run();
  EXPECT_NE(s.Find("The model refused: bad key.", Role::Status), nullptr);
  // The lock and the error go away in the same frame. Text is still "- edited" against the saved
  // "- kept", so Save must come back enabled without a new edit.
  s.drafting = false;
  s.err.clear();
  s.Run();
  EXPECT_FALSE(s.Find("Rules text", Role::TextField)->Disabled);
  EXPECT_FALSE(s.disabled("Save rules"));
  EXPECT_EQ(s.Find("The model refused: bad key.", Role::Status), nullptr);
}

// A column is as wide as its widest cell plus two spaces: "London" has 6 characters, so the column
// takes 8 and "city" gets four spaces. "Zürich" also counts as 6, although it has 7 bytes in
// UTF-8. The last cell of a line gets no padding, an empty first cell becomes just the two spaces,
// and a line without tabs, such as "plain line", does not widen the first column.
TEST(AISourceDialogTest, TabsAreLaidOutInColumns) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"no tabs\nhere", "no tabs\nhere"},
      {"city\tcustomers\nLondon\t2\nZürich\t1\n", "city    customers\nLondon  2\nZürich  1\n"},
      {"a\tb\tc\nlonger\tx", "a       b  c\nlonger  x"},
      {"\tindented\nplain line", "  indented\nplain line"},
  };
  for (const auto& c : cases) EXPECT_EQ(alignTabs(c.in), c.want) << c.in;
}

// Counterpart of RulesScene for the source dialog. The return value tells only of Copy, so closing
// has to be read from st.Open.
struct SourceScene : Driver {
  AISourceState st;
  int copies = 0;
  SourceScene() {
    size = {900, 700};
    build = [this](Frame& f) {
      copies += AISourceDialog(f, st);
      return f.Column().Grow();
    };
  }
};

TEST(AISourceDialogTest, CopyKeepsItOpenCloseAndDismissalClose) {
  std::string lines;
  // Eighty rows, from "region 0" to "region 790", make the text far longer than the dialog may be
  // tall; with a short text the height check below would prove nothing.
  for (int i = 0; i < 80; i++) lines += "region\t" + std::to_string(i * 10) + "\n";
  struct Case {
    const char* name;
    std::function<void(SourceScene&)> act;
    int copies;
    bool open;
  };
  const Case cases[] = {
      {"Copy", [](SourceScene& s) { s.Click("Copy", Role::Button); }, 1, true},
      {"Close", [](SourceScene& s) { s.Click("Close", Role::Button); }, 0, false},
      {"Escape", [](SourceScene& s) { s.Key(Key::Escape); }, 0, false},
  };
  for (const Case& c : cases) {
    SourceScene s;
    s.st.Show("Data of Sales", lines);
    s.Run();
    s.Run();
    const auto* box = s.Find("Data of Sales", Role::Dialog);
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(box->Bounds.W, 640);
    EXPECT_LT(box->Bounds.H, 560) << "a long text scrolls inside its area; the dialog does not grow";
    c.act(s);
    s.Run();
    EXPECT_EQ(s.copies, c.copies) << c.name;
    EXPECT_EQ(s.st.Open, c.open) << c.name;
  }
}

}  // namespace
}  // namespace bexlune::ui::panes
