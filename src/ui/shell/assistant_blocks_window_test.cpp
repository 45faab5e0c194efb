// The assistant's SQL and script blocks inside a reply in the main window,
// for real on a virtual X server, over a SQLite file and a scripted model
// on loopback: the reply's blocks drawn while their fences stream and once
// complete, a read run into its table in the side panel, a write staged,
// a script run, "Insert into editor" into the query tab, and the same
// reply in the assistant tab. Screenshots (main_ai_blocks_*.png in the
// build folder) in both themes.

#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/hub/changes.h"
#include "app/fake_model_test.h"
#include "core/drivers/register_test.h"
#include "testing/display.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

using platform::Role;
using testutil::Main;

const char* kShop =
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, spent INTEGER, city TEXT);"
    "INSERT INTO customers VALUES (1, 'Ada Lovelace', 98000, 'London'), (2, 'Grace Hopper', 3500, NULL),"
    " (3, 'Edsger Dijkstra', 12500, 'Austin');";

const char* kRead = "SELECT name, spent, city\nFROM customers\nORDER BY spent DESC";
const char* kWrite = "UPDATE customers SET city = 'Arlington' WHERE id = 2";
const char* kScript =
    "const rows = query_select('SELECT name, spent FROM customers');\n"
    "return rows.filter(r => r.spent > 10000);";

std::string replyText() {
  return std::string("The biggest spenders:\n\n```sql\n") + kRead + "\n```\n\nGrace's city is missing:\n\n```sql\n" +
         kWrite + "\n```\n\nOr in a script:\n\n```js run\n" + kScript + "\n```\n";
}

TEST(AssistantBlocksWindowTest, RepliesRunStageAndInsertTheirBlocks) {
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
  view.Run("new-query");
  m.settle();
  auto queryTab = oc->ActiveTab();
  ASSERT_TRUE(queryTab && queryTab->Kind == app::TabKind::Query);
  view.ToggleAssistant();
  w->Redraw();
  m.settle();
  auto reply = [&] { return as.Messages().back(); };

  // While the reply streams, an SQL fence still open is a block that says
  // so, with nothing to press.
  const std::string text = replyText();
  const std::string head = text.substr(0, text.find("\n```\n\nGrace"));
  model.Then(app::testutil::Reply{.Deltas = {head}, .Hang = true});
  m.app().AI().AskAI(oc, "Who spends most?");
  ASSERT_TRUE(m.until([&] { return reply()->Role == "assistant" && reply()->Text == head; }));
  w->Redraw();
  m.settle();
  ASSERT_TRUE(w->Find("Writing…"));
  ASSERT_NE(w->Find("Run query 1", Role::Button), nullptr);
  EXPECT_TRUE(w->Find("Run query 1", Role::Button)->Disabled);
  EXPECT_TRUE(w->Find("Insert query 1 into editor", Role::Button)->Disabled);
  m.shot("ai_blocks_streaming");
  m.app().AI().StopAI(oc);
  ASSERT_TRUE(m.until([&] { return !as.Sending(); }));
  model.ReleaseHangs();
  m.app().AI().NewAIChat(oc);

  // The whole reply, in a new chat: a read, a write and a script, each a
  // live block.
  model.Then(text);
  m.app().AI().AskAI(oc, "Who spends most, and fix Grace's city");
  ASSERT_TRUE(m.until([&] { return !as.Sending() && reply()->Role == "assistant" && !reply()->Streaming; }));
  w->Redraw();
  m.settle();
  ASSERT_TRUE(w->Find("Run query 1", Role::Button));
  EXPECT_FALSE(w->Find("Run query 1", Role::Button)->Disabled);
  EXPECT_TRUE(w->Find("Stage query 2 as change", Role::Button));
  EXPECT_TRUE(w->Find("Run script 3", Role::Button));
  m.shot("ai_blocks_reply");

  // The read runs into its table in the panel.
  m.press("Run query 1", Role::Button);
  ASSERT_TRUE(m.until([&] { return reply()->Result(1) && !reply()->Result(1)->Running; }));
  w->Redraw();
  m.settle();
  ASSERT_FALSE(reply()->Result(1)->Err) << reply()->Result(1)->ErrText();
  EXPECT_TRUE(testutil::hasCell(w, "Ada Lovelace"));
  EXPECT_TRUE(testutil::hasCell(w, "NULL"));
  EXPECT_TRUE(w->Find("Share result 1 with AI", Role::Button));

  // The write is staged; the script runs.
  m.press("Stage query 2 as change", Role::Button);
  EXPECT_EQ(oc->Changes->Len(), 1u);
  EXPECT_TRUE(w->Find("Staged", Role::Status));
  m.press("Run script 3", Role::Button);
  ASSERT_TRUE(m.until([&] { return reply()->Result(3) && !reply()->Result(3)->Running; }));
  w->Redraw();
  m.settle();
  ASSERT_FALSE(reply()->Result(3)->Err) << reply()->Result(3)->ErrText();
  EXPECT_EQ(reply()->Result(3)->Rows.size(), 2u);
  EXPECT_TRUE(testutil::hasCell(w, "Edsger Dijkstra"));
  m.shot("ai_blocks_ran");

  // Insert into the query tab beside the panel.
  m.press("Insert query 1 into editor", Role::Button);
  EXPECT_EQ(queryTab->Editor.Text, kRead);

  // The same reply in the assistant tab, wide.
  view.ToggleAssistant();
  view.Run("assistant-tab");
  w->Redraw();
  m.settle();
  ASSERT_EQ(oc->ActiveTab()->Kind, app::TabKind::Assistant);
  ASSERT_TRUE(w->Find("Run query 1", Role::Button));
  EXPECT_TRUE(testutil::hasCell(w, "Ada Lovelace"));
  m.shot("ai_blocks_tab");
  m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell
