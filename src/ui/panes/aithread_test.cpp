// The thread's kit views without a window: the user's message, the prose
// theme, the continue bar, the rules proposal and the run rules.

#include <gtest/gtest.h>

#include "ui/kit/kit_testing.h"
#include "ui/panes/aicontinue.h"
#include "ui/panes/aimessages.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {
namespace {

using kit::testing::Driver;
using platform::Role;

// "Shared" counts as a prefix only with the space after it: "Shared result 1" has it replaced,
// while the bare word "Shared" is kept whole behind "You shared ". The text "Shared " is all
// prefix and leaves nothing after it.
TEST(AIUserMessageTest, SharedLines) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Shared result 1: 3 rows", "You shared result 1: 3 rows"},
      {"result 2: 1 row", "You shared result 2: 1 row"},
      {"Shared", "You shared Shared"},
      {"Shared ", "You shared "},
  };
  for (const auto& c : cases) EXPECT_EQ(sharedLine(c.text), c.want) << c.text;

  Driver d;
  d.build = [&](Frame& f) {
    auto col = f.Column();
    col.Add(AIUserMessage(f, "How many orders last week?", false));
    col.Add(AIUserMessage(f, "Shared result 1: 3 rows", true));
    return col;
  };
  d.Run();
  d.Run();
  const auto* bubble = d.Find("How many orders last week?");
  ASSERT_NE(bubble, nullptr);
  EXPECT_GT(bubble->Bounds.X, 300) << "the bubble stands at the end of its row";
  EXPECT_NE(d.Find("You shared result 1: 3 rows"), nullptr);
}

// The line height given to AIProse is stored divided by 1.2, so 1.72 becomes about 1.433; the
// tolerance there absorbs float rounding. The first heading has no ink of its own, whereas the
// sixth is muted. Code is highlighted for "sql", and a language like "python" yields no spans.
TEST(AIProseTest, Theme) {
  const auto& tk = theme::Light();
  auto t = AIMarkdown(tk);
  EXPECT_FLOAT_EQ(t.BodySize, 13);
  EXPECT_FLOAT_EQ(t.BodyLineHeight, 1.35f);
  EXPECT_EQ(t.Text, tk.Hide);
  EXPECT_EQ(t.Link, tk.Select);
  EXPECT_EQ(t.TableStripe, tk.Stripe());
  EXPECT_EQ(t.Headings[5].Ink, tk.Muted);
  EXPECT_FALSE(t.Headings[0].Ink.has_value());
  auto wide = AIProse(theme::Dark(), 14.5f, 1.72f);
  EXPECT_NEAR(wide.BodyLineHeight, 1.72f / 1.2f, 1e-6);
  EXPECT_EQ(wide.Text, theme::Dark().Hide);
  EXPECT_FALSE(t.Highlight("sql", "SELECT 1").empty());
  EXPECT_TRUE(t.Highlight("python", "x = 1").empty());
}

// Running takes precedence over the rest: the third case passes a note and runFirst, yet only the
// spinner line may show. When nothing runs, runFirst picks the button's wording.
TEST(AIContinueTest, States) {
  struct Case {
    bool runFirst, running;
    std::string note;
    std::string button;  // empty: none
    bool spinner;
  } cases[] = {
      {true, false, "", "Run the queries and continue", false},
      {false, false, "Asks before rows leave this Mac", "Continue with the results", false},
      {true, true, "a note", "", true},
  };
  for (const auto& c : cases) {
    bool pressed = false;
    Driver d;
    d.build = [&](Frame& f) {
      auto col = f.Column();
      // Or-ing keeps a press that any frame reported; plain assignment would let a later frame
      // without one wipe it out.
      pressed |= AIContinue(f, col, c.runFirst, c.running, c.note);
      return col;
    };
    d.Run();
    EXPECT_EQ(d.Find("Running the queries…") != nullptr, c.spinner);
    // The note is looked up in each case, so an empty note must not leave an element with an empty
    // text behind.
    EXPECT_EQ(d.Find(c.note) != nullptr, !c.note.empty() && !c.running) << c.note;
    // While running there is nothing to tap, so the case ends once both wordings of the button are
    // known to be absent.
    if (c.button.empty()) {
      EXPECT_EQ(d.Find("Run the queries and continue", Role::Button), nullptr);
      EXPECT_EQ(d.Find("Continue with the results", Role::Button), nullptr);
      continue;
    }
    d.Tap(c.button, Role::Button);
    EXPECT_TRUE(pressed) << c.button;
  }
}

// Draws one proposal and gathers its answers over the frames. The 2 passed last is the number in
// the button names, as in "Accept rules note 2". The fields are read at each frame, so a test sets
// them first and then runs the driver.
struct proposal {
  std::string text = "- a\n\n- b";
  int kept = 0, state = 0;
  AIRulesProposalResult got;
  Driver d;
  proposal() {
    d.build = [this](Frame& f) {
      auto col = f.Column();
      auto r = AIRulesProposal(f, col, "shop", text, kept, state, 2);
      got.Accept |= r.Accept;
      got.Edit |= r.Edit;
      got.Dismiss |= r.Dismiss;
      return col;
    };
  }
};

// State 0 offers the buttons, 1 says the text is in the rules, and 2 shrinks the card to the
// dismissed line. The line about replaced rules depends on kept being above 0, but state 2 hides
// it even with 2 lines kept.
TEST(AIRulesProposalTest, States) {
  struct Case {
    int kept, state;
    bool replaces, buttons, inRules, dismissedLine;
  } cases[] = {
      {0, 0, false, true, false, false},
      {3, 0, true, true, false, false},
      {1, 1, true, false, true, false},
      {2, 2, false, false, false, true},
  };
  for (const auto& c : cases) {
    proposal p;
    p.kept = c.kept;
    p.state = c.state;
    p.d.Run();
    // Packs state and kept into one number, so a failure names its case: the four cases print 0,
    // 3, 11 and 22.
    SCOPED_TRACE(c.state * 10 + c.kept);
    EXPECT_EQ(p.d.Find("New rules for shop") != nullptr, !c.dismissedLine);
    EXPECT_EQ(p.d.Find("Dismissed a note for the rules") != nullptr, c.dismissedLine);
    bool replaces = p.d.Find("Replaces the rules now kept (" + std::to_string(c.kept) + " lines).") != nullptr;
    EXPECT_EQ(replaces, c.replaces);
    EXPECT_EQ(p.d.Find("Accept rules note 2", Role::Button) != nullptr, c.buttons);
    EXPECT_EQ(p.d.Find("Kept only if you accept it") != nullptr, c.buttons);
    EXPECT_EQ(p.d.Find("In the rules") != nullptr, c.inRules);
  }
}

TEST(AIRulesProposalTest, LinesAndButtons) {
  proposal p;
  // The middle line holds two spaces and no other character, so a line of mere whitespace has to
  // be treated as blank too.
  p.text = "- keep money in cents\n  \n- orders.total excludes tax";
  p.d.Run();
  EXPECT_NE(p.d.Find("- keep money in cents"), nullptr);
  EXPECT_NE(p.d.Find("- orders.total excludes tax"), nullptr);
  int pluses = 0;
  for (const auto& a : p.d.access) pluses += a.Label == "+" ? 1 : 0;
  EXPECT_EQ(pluses, 2) << "a blank line is a gap without a +";
  // Pairs each button with the result field it must set, through a pointer to member. The gathered
  // result is cleared before each tap, so the sum of 1 shows that no other field was set along
  // with it.
  for (auto [label, field] : {std::pair{"Accept rules note 2", &AIRulesProposalResult::Accept},
                              std::pair{"Edit rules note 2", &AIRulesProposalResult::Edit},
                              std::pair{"Dismiss rules note 2", &AIRulesProposalResult::Dismiss}}) {
    p.got = {};
    p.d.Tap(label, Role::Button);
    EXPECT_TRUE(p.got.*field) << label;
    EXPECT_EQ(int(p.got.Accept) + int(p.got.Edit) + int(p.got.Dismiss), 1) << label;
  }
  // Only blank lines: an empty green box, no line.
  proposal blank;
  blank.text = "\n \n";
  blank.d.Run();
  for (const auto& a : blank.d.access) EXPECT_NE(a.Label, "+");
}

// Like the proposal harness, but Toggle is a row index with a negative value for none. It is
// therefore stored only when it is 0 or more; otherwise the next quiet frame would overwrite the
// index.
struct runRules {
  std::vector<AIRuleNote> notes;
  bool dismissed = false;
  AIRunRulesResult got;
  Driver d;
  runRules() {
    d.build = [this](Frame& f) {
      auto col = f.Column();
      auto r = AIRunRules(f, col, "shop", notes, dismissed);
      if (r.Toggle >= 0) got.Toggle = r.Toggle;
      got.Accept |= r.Accept;
      got.Edit |= r.Edit;
      got.Dismiss |= r.Dismiss;
      return col;
    };
  }
};

// The title counts all notes, while Accept counts those neither in the rules already nor unticked
// (the third value of a note): one kept and one new note give "2 notes" and "Accept 1 note". The
// dismissed line counts only the notes not in the rules, so two new ones and a kept one give 2. If
// every note is in the rules, the card stays even when dismissed is set.
TEST(AIRunRulesTest, CountsAndStates) {
  struct Case {
    std::vector<AIRuleNote> notes;
    bool dismissed;
    std::string title;   // the card's header; empty when the muted line shows
    std::string line;    // the muted line; empty for none
    std::string accept;  // the accept button's label; empty for none
    bool enabled;
  } cases[] = {
      {{{"a", true}, {"b"}}, false, "2 notes for the rules of shop", "", "Accept 1 note", true},
      {{{"a", true}, {"b", true}}, false, "2 notes for the rules of shop", "", "", false},
      {{{"a", true}}, true, "1 note for the rules of shop", "", "", false},
      {{{"a"}}, true, "", "Dismissed 1 note for the rules", "", false},
      {{{"a"}, {"b"}, {"c", true}}, true, "", "Dismissed 2 notes for the rules", "", false},
      {{{"a", false, true}, {"b", false, true}}, false, "2 notes for the rules of shop", "", "Accept 0 notes", false},
  };
  for (const auto& c : cases) {
    runRules r;
    r.notes = c.notes;
    r.dismissed = c.dismissed;
    r.d.Run();
    SCOPED_TRACE(c.title + c.line + c.accept);
    EXPECT_EQ(r.d.Find(c.title) != nullptr, !c.title.empty());
    if (!c.line.empty()) EXPECT_NE(r.d.Find(c.line), nullptr);
    const auto* acc = r.d.Find("Accept the notes for the rules", Role::Button);
    EXPECT_EQ(acc != nullptr, !c.accept.empty());
    // Without an Accept button there are two possibilities: the card says that everything is in
    // the rules, or, when no title is expected, only the dismissed line remains.
    if (acc) {
      EXPECT_NE(r.d.Find(c.accept), nullptr) << c.accept;
      EXPECT_EQ(acc->Disabled, !c.enabled);
      const auto* edit = r.d.Find("Edit the notes for the rules", Role::Button);
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->Disabled, !c.enabled);
      // Accept and Edit need at least one ticked note, but Dismiss must work even with none
      // ticked.
      EXPECT_FALSE(r.d.Find("Dismiss the notes for the rules", Role::Button)->Disabled);
      EXPECT_NE(r.d.Find("Kept only if you accept them"), nullptr);
    } else if (!c.title.empty()) {
      EXPECT_NE(r.d.Find("In the rules"), nullptr);
      EXPECT_EQ(r.d.Find("Kept only if you accept them"), nullptr);
    }
    int boxes = 0;
    for (const auto& a : r.d.access) boxes += a.Role == Role::CheckBox ? 1 : 0;
    int pending = 0;
    for (const auto& n : c.notes) pending += n.InRules ? 0 : 1;
    // Each note not yet in the rules has a checkbox, ticked or not, so the case with "Accept 0
    // notes" still has two. The dismissed line has none.
    EXPECT_EQ(boxes, c.title.empty() ? 0 : pending);
  }
}

// Toggle is an index into the whole list of notes: the tapped one is the second checkbox, but the
// note already kept counts too, hence 2 and not 1. The view only reports the tap; nobody applies
// it here, so the box must stay unticked. The last value of that note brings up the hint about
// specific data.
TEST(AIRunRulesTest, ToggleAndPresses) {
  runRules r;
  r.notes = {{"kept already", true}, {"orders have a status", false, false, false},
             {"there are 17 orders", false, true, true}};
  r.d.Run();
  EXPECT_NE(r.d.Find("Specific to this data? Rules should hold what is true of every row."), nullptr);
  const auto* box = r.d.Find("Keep note: there are 17 orders", Role::CheckBox);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->Selected);
  r.d.Tap("Keep note: there are 17 orders", Role::CheckBox);
  EXPECT_EQ(r.got.Toggle, 2);
  r.d.Run();
  EXPECT_FALSE(r.d.Find("Keep note: there are 17 orders", Role::CheckBox)->Selected)
      << "the view does not flip the note itself";
  r.d.Tap("Accept the notes for the rules", Role::Button);
  EXPECT_TRUE(r.got.Accept);
  r.d.Tap("Dismiss the notes for the rules", Role::Button);
  EXPECT_TRUE(r.got.Dismiss);
  EXPECT_FALSE(r.got.Edit);
}

// Up to 60 characters pass unchanged; a longer name keeps 59 and ends in an ellipsis, which makes
// 60 again. In the last case 59 letters are followed by two accented ones, so the cut falls just
// before the first of these and must not leave part of it behind. A line break turns into a
// visible sign, which keeps the name on one line.
TEST(AIRunRulesTest, Names) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"short", "short"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::string(59, 'a') + "…"},
      {"two\nlines", "two↵lines"},
      {std::string(59, 'a') + "éé", std::string(59, 'a') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(noteName(c.text), c.want) << c.text;
  // Only a count of exactly 1 takes the singular, so 0 reads "0 notes".
  EXPECT_EQ(plural(0, "note", "notes"), "0 notes");
  EXPECT_EQ(plural(1, "note", "notes"), "1 note");
  EXPECT_EQ(plural(12, "note", "notes"), "12 notes");
}

}  // namespace
}  // namespace bexlune::ui::panes
