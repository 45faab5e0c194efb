// The assistant's rules dialog in the main window without a window, over a
// scripted model: a draft put in once and edits kept, a draft stopped and
// dropped on Cancel, a save stored with its toast, a save the store refuses
// reopening the dialog; the share question's texts; and the pruning of the
// records of messages that left the chat.

#include "app/assistant/assistant.h"
#include "ui/mainwin/airules.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/app_test_util.h"
#include "app/fake_model_test.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {
namespace {

using platform::Role;

TEST(ShareQuestion, CountsAndColumns) {
  struct Case {
    int64_t rows;
    std::string question, send;
  };
  const Case cases[] = {
      {1, "Send 1 row from shop to the assistant?", "Send 1 row"},
      {3, "Send 3 rows from shop to the assistant?", "Send 3 rows"},
      {12345, "Send 12,345 rows from shop to the assistant?", "Send 12,345 rows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shareQuestion(c.rows, "shop"), c.question);
    EXPECT_EQ(shareSend(c.rows), c.send);
  }
  EXPECT_EQ(shareColumns({"id", "email"}),
            "Columns id, email. This is production data, and it will leave this computer.");
}

// A stand-in record of an incomplete type: the shared pointer owns an int,
// so a test can see when the record is let go.
template <typename T>
std::shared_ptr<T> record(std::weak_ptr<int>* owner) {
  auto held = std::make_shared<int>(0);
  *owner = held;
  return std::shared_ptr<T>(held, reinterpret_cast<T*>(held.get()));
}

std::shared_ptr<app::ChatMessage> message(std::string role) {
  auto m = std::make_shared<app::ChatMessage>();
  m->Role = std::move(role);
  return m;
}

TEST(AIPrune, DropsTheRecordsOfMessagesThatLeftTheChat) {
  auto q = message("user"), r1 = message("assistant"), r2 = message("assistant");
  aiView av;
  std::weak_ptr<int> md1, md2, page1, page2;
  av.md[r1] = record<mdView>(&md1);
  av.md[r2] = record<mdView>(&md2);
  av.ruleOff[r1] = {"- a"};
  av.ruleOff[r2] = {"- b"};
  av.charts[aiKeyPrefix(r1.get()) + R"({"from":1})"] = std::make_shared<panes::AIChartState>();
  av.charts[aiKeyPrefix(r2.get()) + R"({"from":1})"] = std::make_shared<panes::AIChartState>();
  av.frames[aiKeyPrefix(r1.get()) + "1/Sales"] = record<aiPreview>(&page1);
  av.frames[aiKeyPrefix(r2.get()) + "2/Sales/by region"] = record<aiPreview>(&page2);
  av.frames["no prefix"] = record<aiPreview>(&page2);

  pruneAIView(av, {q, r1, r2});
  EXPECT_EQ(av.md.size(), 2u);
  EXPECT_EQ(av.ruleOff.size(), 2u);
  EXPECT_EQ(av.charts.size(), 2u);
  EXPECT_EQ(av.frames.size(), 2u) << "a key without a message's prefix belongs to none";

  // r2 leaves the chat (the reply was dropped, say): its records go, and
  // its page preview is let go.
  pruneAIView(av, {q, r1});
  EXPECT_EQ(av.md.size(), 1u);
  EXPECT_TRUE(av.md.contains(r1));
  EXPECT_TRUE(md2.expired());
  EXPECT_FALSE(md1.expired());
  EXPECT_EQ(av.ruleOff.size(), 1u);
  EXPECT_TRUE(av.ruleOff.contains(r1));
  ASSERT_EQ(av.charts.size(), 1u);
  EXPECT_TRUE(av.charts.begin()->first.starts_with(aiKeyPrefix(r1.get())));
  ASSERT_EQ(av.frames.size(), 1u);
  EXPECT_TRUE(page2.expired()) << "the preview of the gone message is closed";
  EXPECT_FALSE(page1.expired());

  // The same chat again costs nothing: a record added meanwhile for a
  // message of another chat stays until the chat changes.
  auto other = message("assistant");
  av.ruleOff[other] = {"- c"};
  pruneAIView(av, {q, r1});
  EXPECT_EQ(av.ruleOff.size(), 2u);

  // A new chat: every record of the old one goes.
  pruneAIView(av, {});
  EXPECT_TRUE(av.md.empty());
  EXPECT_TRUE(av.ruleOff.empty());
  EXPECT_TRUE(av.charts.empty());
  EXPECT_TRUE(av.frames.empty());
  EXPECT_TRUE(page1.expired());
}

// ---- the rules dialog over a scripted model ----

struct Rules : ::testing::Test {
  app::testutil::FakeModel model;
  app::testutil::AppFixture fx;
  View v;
  kit::testing::Driver d;
  std::shared_ptr<app::OpenConn> oc;

  // Connects to a SQLite file; a profile kept in the store can keep rules.
  void open(bool stored) {
    std::string path = fx.dir.Path() + "/shop.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, total_cents INTEGER)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto p = app::testutil::SQLiteProfile(path);
    p.Name = "shop";
    fx.app->WaitRegistered();
    if (stored) ASSERT_TRUE(fx.app->Store().SaveProfile(Context::Background(), p));
    model.Use(*fx.app);
    auto c = app::testutil::Connect(*fx.app, p);
    ASSERT_TRUE(c);
    oc = fx.app->Open(c);
    auto s = c->Schema(Context::Background(), false);
    ASSERT_TRUE(s);
    oc->schema = std::make_shared<const driver::Schema>(*s);
    auto& as = fx.app->AI().Assistant(oc);
    ASSERT_TRUE(fx.Until([&] { return as.rulesLoaded && as.chatsLoaded; }));
    fx.app->AIAccount().CheckAIKey();
    ASSERT_TRUE(fx.Until([&] { return fx.app->AIAccount().AIReady().second; }));
    ASSERT_TRUE(fx.app->AIAccount().AIReady().first);
    v.Use(ModelsOf(*fx.app));
    v.ToggleAssistant();
    d.size = {1200, 800};
    d.build = [this](platform::Frame& f) { return v(f); };
  }
  app::Assistant& as() { return *oc->ai; }
  aiView& av() { return v.conn(oc->ID()).ai; }
  // Opens the dialog as the header's rules button does.
  void show() {
    av().rules.Show(as().Rules());
    av().draftSeen.clear();
    d.Run();
    d.Run();
  }
  bool until(const std::function<bool()>& pred) {
    return fx.win.RunUntil([&] {
      d.Run();
      return pred();
    });
  }
  // The toast waiting for the next frame, or the one shown last.
  std::string toast() { return v.waitingToast().empty() ? v.lastToast() : v.waitingToast(); }
  // Asks for a draft that stops coming after `text`, then stops it.
  void draftAndStop(const std::string& text) {
    model.Then(app::testutil::Reply{.Deltas = {text}, .Hang = true});
    d.Click("Write a draft with AI", Role::Button);
    ASSERT_TRUE(until([&] { return av().rules.Text == text; }));
    EXPECT_TRUE(as().Drafting());
    EXPECT_TRUE(d.Find("Rules text", Role::TextField)->Disabled);
    d.Click("Stop", Role::Button);
    ASSERT_TRUE(until([&] { return !as().Drafting(); }));
    model.ReleaseHangs();
  }
  bool dialogOpen() { return d.Find("Rules for shop", Role::Dialog) != nullptr; }
};

TEST_F(Rules, ADraftIsPutInOnceEditedAndSaved) {
  open(true);
  fx.app->AI().SaveAIRules(oc, "- kept");
  fx.app->WaitRegistered();
  fx.win.Drain();
  show();
  ASSERT_TRUE(dialogOpen());
  EXPECT_EQ(av().rules.Text, "- kept");
  model.Then(app::testutil::Reply{.Deltas = {"# shop\n", "- money in cents"}});
  d.Click("Write a draft with AI", Role::Button);
  ASSERT_TRUE(until([&] { return !as().Drafting() && as().RulesDraft() == "# shop\n- money in cents"; }));
  d.Run();
  EXPECT_EQ(av().rules.Text, "# shop\n- money in cents") << "the draft replaces the text";
  EXPECT_FALSE(d.Find("Save rules", Role::Button)->Disabled) << "a draft is a change";
  // An edit after the draft stays on later frames.
  av().rules.Text = "# shop\n- money in cents\n- edited";
  d.Run();
  d.Run();
  EXPECT_EQ(av().rules.Text, "# shop\n- money in cents\n- edited");

  d.Click("Save rules", Role::Button);
  EXPECT_FALSE(av().rules.Open);
  EXPECT_EQ(as().RulesDraft(), "") << "the draft is taken";
  EXPECT_EQ(as().Rules(), "# shop\n- money in cents\n- edited");
  ASSERT_TRUE(until([&] { return !toast().empty(); }));
  EXPECT_EQ(toast(), "Saved the rules for shop");
  auto stored = fx.app->Store().AIRules(Context::Background(), oc->Profile.ID, "");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "# shop\n- money in cents\n- edited");
  show();
  EXPECT_EQ(av().rules.Text, "# shop\n- money in cents\n- edited");
  EXPECT_TRUE(d.Find("Save rules", Role::Button)->Disabled);
}

TEST_F(Rules, AStoppedDraftStaysUntilCancelDropsIt) {
  open(true);
  show();
  draftAndStop("# shop\n- half");
  EXPECT_TRUE(av().rules.Open);
  EXPECT_EQ(av().rules.Text, "# shop\n- half") << "what came is kept in the editor";
  EXPECT_FALSE(as().DraftErr()) << "a stop is no error";
  d.Click("Cancel", Role::Button);
  EXPECT_FALSE(av().rules.Open);
  EXPECT_EQ(as().RulesDraft(), "");
  show();
  EXPECT_EQ(av().rules.Text, "") << "reopened on the kept rules, not the dropped draft";
}

TEST_F(Rules, ASaveTheStoreRefusesReopensTheDialogWithTheText) {
  open(false);  // the profile is not kept: its rules cannot be stored
  show();
  av().rules.Text = "- typed by hand  ";
  d.Run();
  d.Click("Save rules", Role::Button);
  EXPECT_FALSE(av().rules.Open);
  ASSERT_TRUE(until([&] { return av().rules.Open; }));
  d.Run();
  EXPECT_EQ(av().rules.Text, "- typed by hand  ") << "nothing typed is lost";
  EXPECT_EQ(as().Rules(), "") << "the previous rules are back";
  ASSERT_TRUE(as().RulesErr());
  EXPECT_NE(d.Find(sentence(as().RulesErr()->Message()), Role::Status), nullptr);
  EXPECT_FALSE(d.Find("Save rules", Role::Button)->Disabled) << "the text is still unsaved";
  EXPECT_EQ(toast(), "");

  // Reopened and typed in before the store answers: what is typed stays.
  d.Click("Save rules", Role::Button);
  show();
  av().rules.Text = "- newer";
  d.Run();
  int64_t before = as().Version();
  ASSERT_TRUE(until([&] { return as().Version() != before; }));
  d.Run();
  EXPECT_TRUE(av().rules.Open);
  EXPECT_EQ(av().rules.Text, "- newer");
}

TEST_F(Rules, ExploreClosesTheDialogAndOpensThePanel) {
  open(true);
  show();
  // Explore is offered only once the draft is stopped; from the tab the
  // panel is closed.
  draftAndStop("# half");
  v.ToggleAssistant();
  v.Run("assistant-tab");
  d.Run();
  d.Run();
  ASSERT_FALSE(v.AssistantOpen());
  ASSERT_TRUE(dialogOpen()) << "the dialog is drawn over the assistant tab";
  d.Click("Explore the database with the assistant", Role::Button);
  EXPECT_FALSE(av().rules.Open);
  EXPECT_TRUE(v.AssistantOpen());
  EXPECT_EQ(as().RulesDraft(), "");
  // The exploring chat starts, and the manual run mode is pointed out.
  ASSERT_FALSE(as().Messages().empty());
  EXPECT_EQ(as().Messages().front()->Role, "user");
  EXPECT_EQ(toast(),
            "Run queries is Manual: press Run the queries and continue under each reply, or choose Auto: reads.");
  ASSERT_TRUE(until([&] { return !as().Sending(); }));
}

}  // namespace
}  // namespace bexlune::ui::mainwin
