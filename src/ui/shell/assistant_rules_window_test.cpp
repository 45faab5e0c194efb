// The assistant's rules dialog (opened from the panel's header), source
// dialog and share question for real on a virtual X server, inside the
// shell over the real application model and a scripted model on loopback:
// a draft written and stopped, the text edited and saved (reopened, it
// shows), a refused draft's error, the data of a chart copied, and the
// question before rows of a production connection are sent, answered both
// ways. Screenshots (main_ai_*.png in the build folder) in both themes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/assistant/assistant.h"
#include "app/fake_model_test.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "ui/platform/window.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using testutil::Main;
using platform::Event;
using platform::Role;
using platform::Window;

conn::Profile shopProfile(const std::string& dir) {
  std::string path = dir + "/shop.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT);"
      "INSERT INTO customers VALUES (1, 'Ada Lovelace', 'ada@example.com'), (2, 'Grace Hopper', NULL),"
      " (3, 'Edsger Dijkstra', 'ewd@example.com');";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto p = app::testutil::SQLiteProfile(path);
  p.Name = "shop";
  p.Env = conn::EnvProduction;
  return p;
}

struct AssistantRules : ::testing::Test {
  app::testutil::FakeModel model;
  std::unique_ptr<Main> m;
  std::shared_ptr<app::OpenConn> oc;

  void SetUp() override {
    BEXLUNE_REQUIRE_DISPLAY();
    m = std::make_unique<Main>();
    auto p = shopProfile(m->dir.Path());
    model.Use(m->app());
    oc = m->connectSaved(p);
    ASSERT_TRUE(oc);
    auto& as = m->app().AI().Assistant(oc);
    ASSERT_TRUE(m->until([&] { return as.rulesLoaded && as.chatsLoaded; }));
    m->app().AIAccount().CheckAIKey();
    ASSERT_TRUE(m->until([&] { return m->app().AIAccount().AIReady().second; }));
    m->press("Show assistant", Role::Button);
    ASSERT_TRUE(m->shell->mainView().AssistantOpen());
  }
  void TearDown() override {
    if (m) m->quit();
  }
  Window* w() { return m->win(); }
  app::Assistant& as() { return *oc->ai; }
  mainwin::aiView& av() { return m->shell->mainView().conn(oc->ID()).ai; }
  // Opens the rules dialog from the panel header's button.
  void openRules() {
    m->press(as().Rules().empty() ? "Database rules" : "Database rules (set)", Role::Button);
    ASSERT_TRUE(av().rules.Open);
  }
  std::string editor() {
    const auto* n = w()->Find("Rules text", Role::TextField);
    return n ? n->Value.Text() : "(no editor)";
  }
  std::string toast() {
    auto& v = m->shell->mainView();
    return v.waitingToast().empty() ? v.lastToast() : v.waitingToast();
  }
};

TEST_F(AssistantRules, DraftStopEditSaveAndReopen) {
  openRules();
  ASSERT_NE(w()->Find("Rules for shop", Role::Dialog), nullptr);
  EXPECT_TRUE(w()->Find("Save rules", Role::Button)->Disabled);
  m->shot("ai_rules_empty");

  model.Then(app::testutil::Reply{.Deltas = {"# shop\n- Customers: one row per person.\n"}, .Hang = true});
  m->press("Write a draft with AI", Role::Button);
  ASSERT_TRUE(m->until([&] { return editor() == "# shop\n- Customers: one row per person.\n"; })) << editor();
  ASSERT_NE(w()->Find("Stop", Role::Button), nullptr);
  EXPECT_NE(w()->Find("Writing a draft…"), nullptr);
  EXPECT_TRUE(w()->Find("Rules text", Role::TextField)->Disabled);
  m->shot("ai_rules_drafting");
  m->press("Stop", Role::Button);
  ASSERT_TRUE(m->until([&] { return !as().Drafting(); }));
  model.ReleaseHangs();
  m->settle();
  EXPECT_FALSE(w()->Find("Rules text", Role::TextField)->Disabled);

  // The user adds a line by hand: the caret stands at the draft's end.
  m->press("Rules text", Role::TextField);
  w()->Inject(Event::Typed("- Emails may be missing."));
  m->settle();
  EXPECT_EQ(editor(), "# shop\n- Customers: one row per person.\n- Emails may be missing.");
  EXPECT_FALSE(w()->Find("Save rules", Role::Button)->Disabled);
  m->shot("ai_rules_edited");
  // Ctrl+Enter in the editor saves, as the primary button does.
  m->key(w(), platform::Key::Enter, platform::Mods::Ctrl);
  EXPECT_EQ(w()->Find("Rules for shop", Role::Dialog), nullptr);
  ASSERT_TRUE(m->until([&] { return toast() == "Saved the rules for shop"; })) << toast();
  auto kept = m->app().Store().AIRules(Context::Background(), oc->Profile.ID, "");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "# shop\n- Customers: one row per person.\n- Emails may be missing.");

  openRules();
  EXPECT_EQ(editor(), *kept) << "reopened, the dialog shows the stored rules";
  EXPECT_TRUE(w()->Find("Save rules", Role::Button)->Disabled);

  // A draft the provider refuses: its error shows under the editor, and the
  // text stays.
  model.Then(app::testutil::Reply{.Status = 401, .Body = R"({"error":{"message":"invalid API key"}})"});
  m->press("Write a draft with AI", Role::Button);
  ASSERT_TRUE(m->until([&] { return !as().Drafting() && as().DraftErr(); }));
  m->settle();
  std::string err;
  for (const auto& n : w()->Accessibility())
    if (n.Role == Role::Status && n.Label.find("invalid API key") != std::string::npos) err = n.Label;
  EXPECT_FALSE(err.empty()) << "the draft's error is shown";
  EXPECT_EQ(editor(), *kept);
  m->shot("ai_rules_error");
  m->key(w(), platform::Key::Escape, platform::Mods::None);
  EXPECT_FALSE(av().rules.Open);
  EXPECT_FALSE(as().DraftErr()) << "closing drops the draft's error";
}

TEST_F(AssistantRules, SourceDialogCopies) {
  av().source.Show("Data of Customers by city", "city\tcustomers\nLondon\t2\nZurich\t1\n");
  w()->Redraw();
  m->settle();
  ASSERT_NE(w()->Find("Data of Customers by city", Role::Dialog), nullptr);
  m->shot("ai_source");
  m->press("Copy", Role::Button);
  EXPECT_EQ(platform::ClipboardText(), "city\tcustomers\nLondon\t2\nZurich\t1\n");
  EXPECT_EQ(toast(), "Copied");
  EXPECT_TRUE(av().source.Open) << "Copy keeps the dialog open";
  m->press("Close", Role::Button);
  EXPECT_EQ(w()->Find("Data of Customers by city", Role::Dialog), nullptr);
}

TEST_F(AssistantRules, ShareQuestionOnProductionAnsweredBothWays) {
  model.Then("Here they are:\n```sql\nSELECT id, name, email FROM customers ORDER BY id\n```\n");
  m->app().AI().AskAI(oc, "Who are our customers?");
  ASSERT_TRUE(m->until([&] { return !as().Sending(); }));
  auto reply = as().Messages().back();
  m->app().AI().RunAIBlock(oc, reply, 1);
  ASSERT_TRUE(m->until([&] { return reply->Result(1) && !reply->Result(1)->Running; }));
  ASSERT_FALSE(reply->Result(1)->Err) << reply->Result(1)->ErrText();

  // Kept here: nothing is sent, and the result stays unshared.
  m->app().AI().ShareAIResult(oc, reply, 1);
  ASSERT_TRUE(as().GetShareAsk());
  w()->Redraw();
  m->settle();
  ASSERT_NE(w()->Find("Send 3 rows from shop to the assistant?"), nullptr);
  EXPECT_NE(w()->Find("Columns id, name, email. This is production data, and it will leave this computer."),
            nullptr);
  m->shot("ai_share");
  size_t hits = model.Hits();
  m->press("Keep them here", Role::Button);
  EXPECT_FALSE(as().GetShareAsk());
  EXPECT_EQ(w()->Find("Send 3 rows from shop to the assistant?"), nullptr);
  EXPECT_FALSE(reply->Result(1)->Shared);
  EXPECT_EQ(model.Hits(), hits);

  // Sent: the rows go to the model, which answers.
  model.Then("Three customers; one has no email.");
  m->app().AI().ShareAIResult(oc, reply, 1);
  w()->Redraw();
  m->settle();
  m->press("Send 3 rows", Role::Button);
  EXPECT_FALSE(as().GetShareAsk());
  EXPECT_TRUE(reply->Result(1)->Shared);
  ASSERT_TRUE(m->until([&] { return !as().Sending() && model.Hits() == hits + 1; }));
  EXPECT_NE(model.Last(hits).find("Ada Lovelace"), std::string::npos) << "the rows went with the turn";
  EXPECT_EQ(as().Messages().back()->Text, "Three customers; one has no email.");
}

}  // namespace
}  // namespace bexlune::ui::shell
