// The assistant's chats against the real store: the list, opening,
// deleting, pruning, roles, and which profiles keep their chats.

#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/runs/kept.h"
#include "app/picker/picker.h"
#include "store/sqlite.h"

namespace bexlune::app {
namespace {

conn::Profile profile(const std::string& id) {
  conn::Profile p;
  p.ID = id;
  p.Name = "chat " + id;
  p.Engine = conn::EngineSQLite;
  p.Database = "/tmp/" + id + ".db";
  return p;
}

struct Chats {
  testutil::AppFixture f;

  // Saves the profiles and reads them into the picker, as at start-up.
  void save(std::vector<conn::Profile> ps) {
    for (const auto& p : ps) ASSERT_TRUE(f.app->Store().SaveProfile(Context::Background(), p));
    f.app->Picker().Load(Context::Background());
    ASSERT_TRUE(f.Until([&] { return f.app->Picker().Loaded(); }));
  }
  // Runs completions until the assistant's first reads are in.
  void loaded(const Assistant& a) {
    ASSERT_TRUE(f.Until([&] { return a.chatsLoaded && a.rulesLoaded; }));
  }
  // A saved profile's connection whose assistant has read its chats.
  std::shared_ptr<OpenConn> opened(const std::string& id) {
    save({profile(id)});
    auto oc = f.app->AddIdle(profile(id));
    loaded(f.app->AI().Assistant(oc));
    return oc;
  }
  // Runs completions until the chat list has n chats and no read is under way.
  void listed(const Assistant& a, size_t n) {
    ASSERT_TRUE(f.Until([&] { return !a.chatsLoading && a.Chats().size() == n; })) << a.Chats().size();
  }
  // Runs completions until the chat has n stored messages.
  void saved(const std::string& chatID, size_t n) {
    ASSERT_TRUE(f.Until([&] {
      auto m = f.app->Store().AIMessages(Context::Background(), chatID);
      return m && m->size() == n;
    }));
  }
  // Runs one statement on the store's file from a connection of its own.
  void storeExec(const std::string& sql) {
    auto c = store::Conn::Open(store::FileURI(f.dir.Path() + "/bexlune.db"));
    ASSERT_TRUE(c) << c.error().Message();
    auto r = (*c)->Exec(sql);
    ASSERT_TRUE(r) << r.error().Message();
  }
  std::vector<store::AIChat> stored(const std::string& profileID) {
    auto c = f.app->Store().AIChats(Context::Background(), profileID);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : std::vector<store::AIChat>{};
  }
  // Starts a chat with its first message, as a question does.
  std::shared_ptr<ChatMessage> say(const std::shared_ptr<OpenConn>& oc, const std::string& role,
                                   const std::string& text, const std::string& chatID = "") {
    Assistant& a = f.app->AI().Assistant(oc);
    if (a.chatID.empty()) {
      a.chatID = chatID.empty() ? newTabKey() : chatID;
      a.title = "About " + text;
      a.created = std::chrono::system_clock::now();
    }
    auto m = std::make_shared<ChatMessage>();
    m->Role = role;
    m->Text = text;
    m->seq = a.seq++;
    a.messages.push_back(m);
    f.app->AI().saveMessage(oc, a, *m);
    return m;
  }
};

TEST(AssistantChats, LifeCycleThroughTheStore) {
  Chats t;
  auto oc = t.opened("p1");
  Assistant& a = t.f.app->AI().Assistant(oc);
  EXPECT_TRUE(a.Chats().empty());
  EXPECT_FALSE(a.ChatsErr());

  t.say(oc, "user", "Shared result 1: 3 rows");
  t.say(oc, "assistant", "Here is the answer");
  t.saved(a.ChatID(), 2);
  t.listed(a, 1);
  std::string first = a.ChatID();
  ASSERT_EQ(a.Chats().size(), 1u);
  EXPECT_EQ(a.Chats()[0].ID, first);
  EXPECT_EQ(a.Chats()[0].Title, "About Shared result 1: 3 rows");
  EXPECT_FALSE(a.SaveErr());

  // A second chat whose numbers have a gap: the next message gets one past
  // the highest.
  t.f.app->AI().NewAIChat(oc);
  EXPECT_TRUE(a.Messages().empty());
  EXPECT_EQ(a.ChatID(), "");
  t.say(oc, "user", "how many orders?");
  a.seq = 5;
  t.say(oc, "assistant", "SELECT count(*) FROM orders");
  t.saved(a.ChatID(), 2);
  t.listed(a, 2);
  std::string second = a.ChatID();

  t.f.app->AI().OpenAIChat(oc, first);
  ASSERT_TRUE(t.f.Until([&] { return a.ChatID() == first; }));
  ASSERT_EQ(a.Messages().size(), 2u);
  EXPECT_TRUE(a.Messages()[0]->Shared);
  EXPECT_FALSE(a.Messages()[1]->Shared);
  EXPECT_EQ(a.Messages()[1]->Text, "Here is the answer");
  EXPECT_EQ(a.seq, 2);

  t.f.app->AI().OpenAIChat(oc, second);
  ASSERT_TRUE(t.f.Until([&] { return a.ChatID() == second; }));
  ASSERT_EQ(a.Messages().size(), 2u);
  EXPECT_FALSE(a.Messages()[0]->Shared);  // a user message that shares nothing
  EXPECT_EQ(a.Messages()[1]->seq, 5);
  EXPECT_EQ(a.seq, 6);

  // Opening the chat shown reads nothing and changes nothing.
  int64_t v = a.Version();
  t.f.app->AI().OpenAIChat(oc, second);
  EXPECT_EQ(a.Version(), v);

  // Deleting the chat shown empties the pane first, then the list follows.
  t.f.app->AI().DeleteAIChat(oc, second);
  EXPECT_EQ(a.ChatID(), "");
  EXPECT_TRUE(a.Messages().empty());
  t.listed(a, 1);
  EXPECT_EQ(a.Chats()[0].ID, first);
  EXPECT_EQ(t.stored("p1").size(), 1u);
}

// A chat the store cannot read leaves the pane as it was and says why;
// the next open that succeeds clears the error.
TEST(AssistantChats, AFailedOpenKeepsThePane) {
  Chats t;
  auto oc = t.opened("p1");
  Assistant& a = t.f.app->AI().Assistant(oc);
  t.say(oc, "user", "first question");
  t.saved(a.ChatID(), 1);
  std::string first = a.ChatID();
  t.f.app->AI().NewAIChat(oc);
  t.say(oc, "user", "second question");
  t.saved(a.ChatID(), 1);
  std::string second = a.ChatID();

  t.storeExec("ALTER TABLE ai_messages RENAME TO ai_messages_away");
  t.f.app->AI().OpenAIChat(oc, first);
  ASSERT_TRUE(t.f.Until([&] { return a.Err().has_value(); }));
  EXPECT_NE(a.Err()->Message().find("ai_messages"), std::string::npos) << a.Err()->Message();
  EXPECT_EQ(a.ChatID(), second);
  ASSERT_EQ(a.Messages().size(), 1u);
  EXPECT_EQ(a.Messages()[0]->Text, "second question");

  t.storeExec("ALTER TABLE ai_messages_away RENAME TO ai_messages");
  t.f.app->AI().OpenAIChat(oc, first);
  ASSERT_TRUE(t.f.Until([&] { return a.ChatID() == first; }));
  EXPECT_FALSE(a.Err());
  ASSERT_EQ(a.Messages().size(), 1u);
  EXPECT_EQ(a.Messages()[0]->Text, "first question");
}

// Chats not written to for longer than the settings keep them go, and the
// lists shown follow.
TEST(AssistantChats, OldChatsArePruned) {
  Chats t;
  auto oc = t.opened("p1");
  Assistant& a = t.f.app->AI().Assistant(oc);
  // The start-up pruning (30 days) has run before the old chats are written:
  // otherwise it may come after them and take both.
  t.f.app->WaitRegistered();
  auto now = std::chrono::system_clock::now();
  using days = std::chrono::days;
  for (auto [id, age] : {std::pair{"old", days(40)}, {"older", days(400)}, {"recent", days(2)}}) {
    store::AIChat chat{.ID = id, .ProfileID = "p1", .Title = id, .Persona = "", .Created = now - age, .Updated = {}};
    store::AIMessage msg{.Seq = 0, .Role = "user", .Text = "hi", .Err = "", .PromptVersion = "", .Created = now - age};
    ASSERT_TRUE(t.f.app->Store().SaveAIMessage(Context::Background(), chat, msg));
  }
  t.f.app->AI().RefreshAIChats(oc);
  t.listed(a, 3);

  // The default keeps 30 days; a change of setting prunes at once.
  app::Settings s = t.f.app->Settings();
  ASSERT_EQ(s.AIChatDays, 30);
  s.AIChatDays = 365;
  t.f.app->SetSettings(s);
  t.listed(a, 2);
  EXPECT_EQ(t.stored("p1").size(), 2u);
  s.AIChatDays = 30;
  t.f.app->SetSettings(s);
  t.listed(a, 1);
  EXPECT_EQ(a.Chats()[0].ID, "recent");
  ASSERT_EQ(t.stored("p1").size(), 1u);
}

TEST(AssistantChats, Roles) {
  Chats t;
  auto oc = t.opened("p1");
  Assistant& a = t.f.app->AI().Assistant(oc);
  EXPECT_EQ(t.f.app->AI().AIPersona(oc), ai::PersonaDeveloper);  // the settings' default

  int64_t v = a.Version();
  t.f.app->AI().SetAIPersona(oc, "astrologer");
  EXPECT_EQ(a.Version(), v);
  EXPECT_TRUE(a.persona.Empty());

  // A chat with no id keeps the role in memory; its first message stores it.
  t.f.app->AI().SetAIPersona(oc, " CFO ");
  EXPECT_EQ(t.f.app->AI().AIPersona(oc), ai::PersonaCFO);
  t.say(oc, "user", "margins?");
  t.listed(a, 1);
  ASSERT_EQ(t.stored("p1").size(), 1u);
  EXPECT_EQ(t.stored("p1")[0].Persona, "cfo");

  // The same role again changes nothing; another one is stored at once.
  v = a.Version();
  t.f.app->AI().SetAIPersona(oc, "cfo");
  EXPECT_EQ(a.Version(), v);
  t.f.app->AI().SetAIPersona(oc, "bi");
  EXPECT_EQ(a.Chats()[0].Persona, "bi");
  ASSERT_TRUE(t.f.Until([&] { return t.stored("p1")[0].Persona == "bi"; }));

  // Reopened from the store, the chat has its role back.
  std::string id = a.ChatID();
  t.f.app->AI().NewAIChat(oc);
  EXPECT_TRUE(a.persona.Empty());
  t.f.app->AI().OpenAIChat(oc, id);
  ASSERT_TRUE(t.f.Until([&] { return a.ChatID() == id; }));
  EXPECT_EQ(a.persona, ai::PersonaBI);
}

// Chats are kept for saved profiles only: the store refuses a chat whose
// profile it does not hold, so nothing is written (and no error shown) for
// one that is not saved, whether or not other profiles are.
TEST(AssistantChats, UnsavedProfilesKeepTheirChatInMemory) {
  for (bool others : {false, true}) {
    SCOPED_TRACE(others ? "other profiles saved" : "no profile saved");
    Chats t;
    if (others) t.save({profile("p1")});
    auto oc = t.f.app->AddIdle(profile("p9"));
    Assistant& a = t.f.app->AI().Assistant(oc);
    t.loaded(a);
    t.say(oc, "user", "hello");
    EXPECT_EQ(a.Messages().size(), 1u);
    EXPECT_FALSE(a.SaveErr());
    EXPECT_TRUE(t.stored("p9").empty());
  }
}

TEST(AssistantChats, QuickRefreshesReadOnce) {
  Chats t;
  auto oc = t.opened("p1");
  Assistant& a = t.f.app->AI().Assistant(oc);
  int64_t v = a.Version();
  for (int i = 0; i < 3; ++i) t.f.app->AI().RefreshAIChats(oc);
  EXPECT_TRUE(a.chatsLoading);
  t.listed(a, 0);
  EXPECT_EQ(a.Version(), v + 1);  // one read, one completion
}

TEST(AssistantChats, MessageIdentityAndBlocks) {
  ChatMessage m1, m2;
  std::string a = m1.ID();
  EXPECT_EQ(a, m1.ID());
  EXPECT_NE(a, m2.ID());
  EXPECT_EQ(a[0], 'm');

  m1.Text = "```sql\nSELECT 1\n```\n";
  ASSERT_EQ(m1.Blocks().size(), 1u);
  auto [b, ok] = m1.Query(1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(b.Code, "SELECT 1");
  EXPECT_FALSE(m1.Query(2).second);
  m1.Text += "```sql\nSELECT 2\n```\n";
  EXPECT_EQ(m1.Blocks().size(), 2u);
  EXPECT_EQ(m1.Result(1), nullptr);
  EXPECT_FALSE(m1.Staged(1));
}

}  // namespace
}  // namespace bexlune::app
