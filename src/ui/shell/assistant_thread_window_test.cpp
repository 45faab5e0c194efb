// The assistant's thread for real on a virtual X server, inside the shell,
// over a SQLite file and a scripted model on loopback: the thinking row
// while nothing has arrived, a reply drawn as it streams (prose, a table,
// a list, an SQL fence still open), the quiet banner after Stop, a reply
// proposing rules (accepted) and adding a note (dismissed), and the
// continue bar that runs the reply's read and carries the conversation
// on; Edit… opening the rules dialog, and a note's tick. Screenshots
// (main_ai_*.png in the build folder) in both themes.

#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/fake_model_test.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "ui/mainwin/view.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using namespace std::chrono_literals;
using platform::Role;
using testutil::Main;

const char* kShop =
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, spent INTEGER);"
    "INSERT INTO customers VALUES (1, 'Ada Lovelace', 98000), (2, 'Grace Hopper', 3500);";

const char* streamed =
    "## Top customers\n\n"
    "Two customers have orders. **Ada** spends the most; amounts are in `cents`.\n\n"
    "| name | spent |\n|---|--:|\n| Ada Lovelace | 98000 |\n| Grace Hopper | 3500 |\n\n"
    "What to look at next:\n\n"
    "1. the *largest* orders\n2. customers without orders\n   - by signup month\n\n"
    "> Amounts exclude tax.\n\n"
    "```sql\nSELECT name, spent\nFROM customers";

const char* proposing =
    "Here is the query, and what I learned:\n\n"
    "```sql\nSELECT name FROM customers ORDER BY spent DESC\n```\n\n"
    "```rules replace\n- customers.spent is in cents\n- names are full names\n```\n\n"
    "```rules\n- every customer has a name\n```\n";

bool shows(platform::Window* w, std::string_view text) { return w->Find(text) != nullptr; }

TEST(AssistantThreadWindowTest, StreamsStopsProposesRulesAndContinues) {
  BEXLUNE_REQUIRE_DISPLAY();
  Main m;
  auto profile = app::testutil::SQLiteProfile(testutil::sqliteFile(m.dir.Path() + "/shop.db", kShop));
  auto oc = m.connectSaved(profile);
  ASSERT_TRUE(oc);
  app::testutil::FakeModel model;
  model.Use(m.app());
  auto& as = m.app().AI().Assistant(oc);
  ASSERT_TRUE(m.until([&] { return as.chatsLoaded && as.rulesLoaded; }));
  auto& view = m.shell->mainView();
  auto* w = m.win();
  view.ToggleAssistant();
  w->Redraw();
  m.settle();
  ASSERT_TRUE(w->Find("Assistant", Role::Group));
  const std::string name = oc->Profile.Name;
  // What the prompt would do: ask or stop, and the window draws again. A
  // question is asked once the model has it: stopped before, its scripted
  // reply would be left for the next question.
  auto ask = [&](std::string q) {
    const size_t before = model.Hits();
    m.app().AI().AskAI(oc, q);
    w->Redraw();
    ASSERT_TRUE(m.until([&] { return model.Hits() > before; })) << "the model never got " << q;
    m.settle();
  };
  auto stop = [&] {
    m.app().AI().StopAI(oc);
    w->Redraw();
    ASSERT_TRUE(m.until([&] { return !as.Sending(); }));
    model.ReleaseHangs();
    m.settle();
  };

  // Nothing has arrived: the thinking row; Stop ends it with the quiet
  // banner and no text.
  model.Then(app::testutil::Reply{.Hang = true});
  ask("Who are the customers?");
  EXPECT_TRUE(shows(w, "Who are the customers?"));
  EXPECT_TRUE(w->Find("Thinking…"));
  stop();
  EXPECT_FALSE(w->Find("Thinking…"));
  EXPECT_TRUE(shows(w, "Stopped. The reply so far is kept."));

  // A reply drawn as it streams: its prose, table, list and quote; the SQL
  // fence is still open.
  model.Then(app::testutil::Reply{.Deltas = {streamed}, .Hang = true});
  ask("Which customers spend most?");
  auto reply = [&] { return as.Messages().back(); };
  ASSERT_TRUE(m.until([&] { return reply()->Role == "assistant" && reply()->Text == streamed; }));
  m.settle();
  EXPECT_TRUE(reply()->Streaming);
  for (std::string_view text : {"Top customers", "Two customers have orders. Ada spends the most; amounts are in cents.",
                                "Ada Lovelace", "98000", "the largest orders", "by signup month",
                                "Amounts exclude tax."})
    EXPECT_TRUE(shows(w, text)) << text;
  EXPECT_TRUE(w->Find("Table", Role::Grid));
  EXPECT_FALSE(w->Find("Run the queries and continue", Role::Button)) << "no continue bar while a reply streams";
  m.shot("ai_streaming");

  // Stop keeps the text and says so in the quiet banner.
  stop();
  EXPECT_EQ(reply()->Err, "Stopped. The reply so far is kept.");
  EXPECT_TRUE(shows(w, "Top customers"));
  int banners = 0;
  for (const auto& n : w->Accessibility()) banners += n.Label == "Stopped. The reply so far is kept." ? 1 : 0;
  EXPECT_GE(banners, 2) << "both stopped replies carry the banner";
  m.shot("ai_stopped");

  // A reply proposing rules: the proposal card, the run-rules card for the
  // adding note, and the continue bar for its unrun read.
  model.Then(proposing);
  ask("Write down what you know");
  ASSERT_TRUE(m.until([&] { return !as.Sending() && reply()->Role == "assistant" && !reply()->Streaming; }));
  m.settle();
  ASSERT_TRUE(w->Find("New rules for " + name, Role::Group));
  EXPECT_TRUE(shows(w, "- customers.spent is in cents"));
  ASSERT_TRUE(w->Find("1 note for the rules of " + name, Role::Group));
  EXPECT_TRUE(w->Find("Keep note: every customer has a name", Role::CheckBox));
  ASSERT_TRUE(w->Find("Run the queries and continue", Role::Button));
  m.shot("ai_rules");

  // Scrolled up, the thread stays where the user put it; back at its end,
  // it follows again.
  auto& av = view.conn(oc->ID()).ai;
  ASSERT_TRUE(av.pinned);
  auto barAt = [&] { return w->Find("Run the queries and continue", Role::Button)->Bounds.Y; };
  float atEnd = barAt();
  auto c = av.listRect.Center();
  w->Inject(platform::Event::Move(c.X, c.Y));
  w->Inject(platform::Event::WheelBy(0, 2));
  m.settle();
  EXPECT_FALSE(av.pinned);
  float scrolled = barAt();
  EXPECT_GT(scrolled, atEnd);
  w->Redraw();
  m.settle();
  EXPECT_EQ(barAt(), scrolled) << "the thread does not snap back to its end";
  w->Inject(platform::Event::WheelBy(0, -40));
  m.settle();
  EXPECT_TRUE(av.pinned);
  EXPECT_EQ(barAt(), atEnd);

  // Edit… opens the rules dialog with the proposal in it, unsaved.
  m.press("Edit rules note 1", Role::Button);
  auto& dialog = view.conn(oc->ID()).ai.rules;
  ASSERT_TRUE(dialog.Open);
  EXPECT_EQ(dialog.Text, "- customers.spent is in cents\n- names are full names");
  EXPECT_TRUE(dialog.Changed());
  m.shot("ai_rules_edit");
  m.press("Cancel", Role::Button);
  EXPECT_FALSE(dialog.Open);
  EXPECT_EQ(as.Rules(), "") << "nothing is kept until saved";

  // A note's tick: unticked, nothing can be accepted; ticked again.
  m.press("Keep note: every customer has a name", Role::CheckBox);
  EXPECT_FALSE(w->Find("Keep note: every customer has a name", Role::CheckBox)->Selected);
  EXPECT_TRUE(shows(w, "Accept 0 notes"));
  EXPECT_TRUE(w->Find("Accept the notes for the rules", Role::Button)->Disabled);
  m.press("Keep note: every customer has a name", Role::CheckBox);
  EXPECT_TRUE(w->Find("Keep note: every customer has a name", Role::CheckBox)->Selected);

  m.press("Accept rules note 1", Role::Button);
  ASSERT_TRUE(m.until([&] { return as.Rules() == "- customers.spent is in cents\n- names are full names"; }))
      << as.Rules();
  ASSERT_TRUE(m.until([&] { return view.waitingToast() == "Replaced the rules for " + name ||
                                   view.lastToast() == "Replaced the rules for " + name; }));
  m.settle();
  EXPECT_TRUE(shows(w, "In the rules"));
  EXPECT_FALSE(w->Find("Accept rules note 1", Role::Button));

  m.press("Dismiss the notes for the rules", Role::Button);
  EXPECT_TRUE(shows(w, "Dismissed 1 note for the rules"));
  EXPECT_FALSE(w->Find("Keep note: every customer has a name", Role::CheckBox));

  // The continue bar runs the read and hands its result on.
  model.Then("Ada Lovelace spends the most, by far.");
  m.press("Run the queries and continue", Role::Button);
  ASSERT_TRUE(m.until([&] {
    return !as.Sending() && !as.Continuing() && reply()->Text == "Ada Lovelace spends the most, by far.";
  })) << reply()->Role << ": " << reply()->Text << " / " << reply()->Err << " / " << (as.Err() ? as.Err()->Message() : "")
      << " / sending " << as.Sending() << " continuing " << as.Continuing() << " hits " << model.Hits();
  m.settle();
  EXPECT_TRUE(shows(w, "Ada Lovelace spends the most, by far."));
  EXPECT_NE(model.Last(model.Hits() - 1).find("Ada Lovelace"), std::string::npos) << "the result went to the model";
  EXPECT_FALSE(w->Find("Run the queries and continue", Role::Button));
  m.shot("ai_continued");

  // The same thread in the assistant tab: wider prose, its own scroll.
  m.press("Open the assistant in a tab", Role::Button);
  ASSERT_TRUE(m.until([&] { return view.aiTabBuilt; }));
  m.settle();
  EXPECT_TRUE(shows(w, "Ada Lovelace spends the most, by far."));
  m.shot("ai_tab");

  // Nothing changes: the window draws no frames. The rules' toast is
  // still up and goes at its time, a frame that changes what is shown
  // (on a busy machine it can fall in the count below): the window's
  // clock is moved past it first, and then nothing is due at all.
  w->State().Clock = [] { return std::chrono::steady_clock::now() + mainwin::ToastFor; };
  m.settle();
  EXPECT_FALSE(w->Find("Replaced the rules for " + name, Role::Status)) << "the toast has gone";
  EXPECT_FALSE(w->NeedsDraw(w->State().Clock() + 24h)) << "an idle thread has no redraw due";
  uint64_t frames = w->FramesDrawn();
  for (int i = 0; i < 5; i++) m.host->Turn(20ms);
  EXPECT_EQ(w->FramesDrawn(), frames) << "an idle thread draws nothing";
  m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
