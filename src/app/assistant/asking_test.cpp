// Asking the assistant against a scripted model on loopback: the texts of
// asking, the streamed reply and its ends, rules, sharing and the actions
// on the active tab. Connections here are not connected; what needs a
// database is in aichain_servers_test.cpp.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/assistant/assistant.h"
#include "app/fake_model_test.h"
#include "app/picker/picker.h"
#include "app/runs/records.h"
#include "core/ai/prompt.h"
#include "sqltext/secrets.h"
#include "testing/password_forms.h"

namespace bexlune::app {
namespace {

// Builds messages the way a chat holds them, behind shared pointers. The sent argument is what
// goes to the model where it differs from the text on screen; left empty, the text itself is sent.
std::shared_ptr<ChatMessage> msg(std::string role, std::string text, bool shared = false, std::string sent = "") {
  auto m = std::make_shared<ChatMessage>();
  m->Role = std::move(role);
  m->Text = std::move(text);
  m->Shared = shared;
  m->sent = std::move(sent);
  return m;
}

// A title is the prose, a colon and the code, with runs of white space made single spaces. A
// closing colon is not doubled and a closing full stop gives way to the colon. Sixty characters
// fit; at 61 the first 59 are kept and the ellipsis makes the sixtieth.
TEST(AskingTexts, ChatTitles) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Why is this slow?\n```sql\nSELECT * FROM t\n```", "Why is this slow?: SELECT * FROM t"},
      {"Totals:\n```sql\nSELECT 1\n```", "Totals: SELECT 1"},
      {"```sql\nSELECT 1\n```", "SELECT 1"},
      {"  how   many\n\torders  ", "how many orders"},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::string(59, 'a') + "…"},
      {std::string(61, 'e') + "é", std::string(59, 'e') + "…"},
      {"Fix it.\n```\nunclosed code", "Fix it: unclosed code"},
  };
  for (const auto& c : cases) EXPECT_EQ(chatTitle(c.in), c.want) << c.in;
}

// The history sent to a model must start with the user and then alternate. A leading reply is
// dropped, neighbours of one role are joined by a blank line, and a blank reply adds nothing.
TEST(AskingTexts, HistoryAlternatesAndWrapsTheLastQuestion) {
  ai::Context ctx;
  ctx.ActiveSQL = "SELECT 42";
  std::vector<std::shared_ptr<ChatMessage>> ms = {
      msg("assistant", "a greeting nobody asked for"), msg("user", "first"), msg("user", "shown", false, "sent text"),
      msg("assistant", "answer"),  msg("assistant", "  "), msg("assistant", "more"), msg("user", "last"),
  };
  auto h = history(ms, ctx);
  // Seven messages become three turns: the greeting goes, two questions join, "answer" and "more"
  // join across the blank reply, and "last" stands alone. The second question contributes its sent
  // text, not "shown".
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].Role, "user");
  EXPECT_EQ(h[0].Text, "first\n\nsent text");
  EXPECT_EQ(h[1].Text, "answer\n\nmore");
  EXPECT_EQ(h[2].Text, ctx.Question("last"));
  // Without this the comparison above would also pass if Question ignored the context.
  EXPECT_NE(h[2].Text.find("SELECT 42"), std::string::npos);
  // A chat ending with a reply wraps nothing.
  ms.pop_back();
  EXPECT_EQ(history(ms, ctx).back().Text, "answer\n\nmore");
}

TEST(AskingTexts, RelevanceAndChatSQL) {
  std::vector<std::shared_ptr<ChatMessage>> ms = {
      msg("user", "q1"),
      msg("assistant", "```sql\nSELECT 1\n```\n```js run\nreturn 1\n```"),
      msg("user", "q2"),
      msg("assistant", "no blocks here"),
      msg("user", "Shared result 1: 1 row, 1 column", true),
      msg("assistant", "```sql\nSELECT 2\n```\n```rules\n- x\n```"),
      msg("assistant", "```sql\nSELECT 3\n```"),
      msg("user", "q3"),
      msg("user", "q4"),
  };
  // Newest first: the shared result is no question of the user's and is passed over, and q1, the
  // fourth question back, is left out.
  EXPECT_EQ(relevanceText(ms), "q4\nq3\nq2");
  // Newest first as well. Blocks of other languages, such as the js and rules ones here, add
  // nothing, and the SQL of the oldest reply is left out.
  EXPECT_EQ(chatSQL(ms), "SELECT 3\nSELECT 2");
}

// Deltas from many threads reach the UI thread whole, with never more than
// one drain queued.
TEST(TextPumpTest, BatchesWithOneDrainQueued) {
  QueuePoster win;
  std::string got;
  int applied = 0;
  // The callback is run by win.Drain() and pump->drain() on this thread, after the writers are
  // joined, so got and applied need no lock.
  auto pump = newTextPump(win, [&](const std::string& t) {
    got += t;
    ++applied;
  });
  constexpr int threads = 4, each = 500;
  // The latch holds the threads until all four are running, so that their adds really overlap.
  std::latch start(threads);
  std::vector<std::jthread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < each; ++i) {
        pump->add(std::string(1, static_cast<char>('a' + t)));
        // Checked after each add, while the other threads are adding too: an add that finds a
        // drain queued must not queue another.
        EXPECT_LE(win.Pending(), 1u);
      }
    });
  // Destroying a jthread joins it, so after this line every add has returned and a single Drain
  // must deliver all of the text.
  ts.clear();
  EXPECT_LE(win.Pending(), 1u);
  win.Drain();
  pump->drain();  // nothing left: apply is not called for nothing
  EXPECT_EQ(got.size(), static_cast<size_t>(threads * each));
  // The threads interleave freely, so only the count of each letter is fixed: 500 of each, 2000 in
  // all.
  for (int t = 0; t < threads; ++t) EXPECT_EQ(std::count(got.begin(), got.end(), 'a' + t), each);
  EXPECT_GE(applied, 1);
  win.Stop();
}

TEST(AutoState, StoppedAtAndContinuable) {
  // A read, a write and a read: an automatic run can pass the first block and has to halt at the
  // second.
  auto m = msg("assistant", "```sql\nSELECT 1\n```\n```sql\nUPDATE t SET a = 1\n```\n```sql\nSELECT 3\n```");
  const conn::Engine pg = conn::EnginePostgres;
  EXPECT_EQ(m->AutoStoppedAt(pg), 0);  // nothing ran
  EXPECT_EQ(m->Continuable(pg), std::pair(true, false));
  // Query 1 counts as run automatically only with both this mark and a finished result. From then
  // on block 2, the write, is where the run stopped.
  m->autoOf(1).Ran = true;
  auto r = std::make_shared<AIResult>();
  r->Query = 1;
  m->results[1] = r;
  EXPECT_EQ(m->AutoStoppedAt(pg), 2);
  EXPECT_EQ(m->Continuable(pg), std::pair(true, true));
  // A staged write is already waiting for the user, so the message no longer reports a stop there.
  m->staged[2] = true;
  EXPECT_EQ(m->AutoStoppedAt(pg), 0);
  r->Running = true;
  EXPECT_EQ(m->Continuable(pg), std::pair(false, false));
  // Running is cleared again on the next line, so that streaming alone must be enough to forbid
  // continuing.
  m->Streaming = true;
  r->Running = false;
  EXPECT_EQ(m->Continuable(pg), std::pair(false, false));
}

// ---- with a scripted model ----

struct Asking : ::testing::Test {
  // Members are destroyed in reverse order: the connection first, then the app, and last the model
  // that the app talks to.
  testutil::FakeModel model;
  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;

  // The order matters. The profile is stored and then loaded into the picker, because a chat is
  // only written to the store when the picker lists its profile; without the load, the tests that
  // read stored messages would find none.
  void SetUp() override {
    conn::Profile p = testutil::SQLiteProfile("/tmp/bx-asking.db", "a1a1a1a1a1a1a1a1");
    // The App's start-up writes (pruning) are done before the test's own.
    f.app->WaitRegistered();
    auto saved = f.app->Store().SaveProfile(Context::Background(), p);
    ASSERT_TRUE(saved) << saved.error().Message();
    f.app->Picker().Load(Context::Background());
    ASSERT_TRUE(f.Until([&] { return f.app->Picker().Loaded(); }));
    model.Use(*f.app);
    oc = f.app->AddIdle(p);
    Assistant& a = f.app->AI().Assistant(oc);
    // Waits for both first loads, so that their completions can't overwrite lists or rules that a
    // test sets later.
    ASSERT_TRUE(f.Until([&] { return a.chatsLoaded && a.rulesLoaded; }));
  }
  // Looks the assistant up at each call instead of keeping a reference, since a test may reset
  // oc->ai and have a new one made.
  Assistant& a() { return *oc->ai; }
  // Runs completions until no reply streams.
  void settled() { ASSERT_TRUE(f.Until([&] { return !a().Sending(); })); }
  // Reads the chat back from the store, not from memory. Writes still under way are waited for and
  // their completions run first; a failed read fails the test and gives an empty list.
  std::vector<store::AIMessage> stored(const std::string& chat) {
    f.app->WaitRegistered();
    f.win.Drain();
    auto m = f.app->Store().AIMessages(Context::Background(), chat);
    EXPECT_TRUE(m) << m.error().Message();
    return m ? *m : std::vector<store::AIMessage>{};
  }
};

TEST_F(Asking, StreamsAReplyAndStoresTheChat) {
  // The fence is cut across the deltas, so the block can only be found once the pieces are joined.
  model.Then(testutil::Reply{.Deltas = {"Use ", "this:\n```sql\nSELECT 1\n", "```\nDone."}});
  // A question of white space alone is refused: no message is added, which the count of two below
  // relies on.
  EXPECT_EQ(f.app->AI().askAI(oc, "   ", ""), nullptr);
  f.app->AI().AskAI(oc, "  How many rows?  ");
  // The question and an empty reply are in the list at once, before anything has arrived from the
  // model.
  ASSERT_EQ(a().Messages().size(), 2u);
  EXPECT_TRUE(a().Sending());
  // One reply at a time: a question asked while one streams is turned down and not queued.
  EXPECT_EQ(f.app->AI().askAI(oc, "while streaming", ""), nullptr);
  EXPECT_EQ(a().Title(), "How many rows?");
  auto reply = a().Messages()[1];
  EXPECT_TRUE(reply->Streaming);
  settled();
  EXPECT_FALSE(reply->Streaming);
  EXPECT_EQ(reply->Text, "Use this:\n```sql\nSELECT 1\n```\nDone.");
  EXPECT_EQ(reply->Err, "");
  ASSERT_EQ(reply->Blocks().size(), 1u);
  EXPECT_NE(model.Last(0).find("How many rows?"), std::string::npos);
  EXPECT_EQ(model.Body(0)["messages"].size(), 2u);  // the system text, then the question
  auto st = stored(a().ChatID());
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].Text, reply->Text);
  EXPECT_EQ(st[1].PromptVersion, PromptVersion);

  // The next question carries the conversation and the chat's SQL.
  model.Then("Two.");
  f.app->AI().AskAI(oc, "and now?");
  settled();
  auto body = model.Body(1);
  // The system text, the first question, its reply and the new question.
  ASSERT_EQ(body["messages"].size(), 4u);
  EXPECT_EQ(body["messages"][2]["content"], reply->Text);
  EXPECT_EQ(a().Messages().back()->Text, "Two.");
}

TEST_F(Asking, EndsOfAReply) {
  // Refused before any text: the reply goes, the error shows, the question stays.
  model.Then(testutil::Reply{.Status = 500, .Body = R"({"error":{"message":"overloaded"}})"});
  f.app->AI().AskAI(oc, "q1");
  settled();
  // Two messages were added by the question and one is left: a reply without text is taken out
  // again, on screen and in the store.
  ASSERT_EQ(a().Messages().size(), 1u);
  ASSERT_TRUE(a().Err());
  EXPECT_NE(a().Err()->Message().find("overloaded"), std::string::npos);
  EXPECT_EQ(stored(a().ChatID()).size(), 1u);

  // Failed after text: the text is kept with the error.
  model.Then(testutil::Reply{.Deltas = {"Partial"}, .Tail = "data: {\"error\":{\"message\":\"cut off\"}}\n\n"});
  f.app->AI().AskAI(oc, "q2");
  // Asking clears the error of the question before, without waiting for the new reply.
  EXPECT_FALSE(a().Err());
  settled();
  auto r = a().Messages().back();
  EXPECT_EQ(r->Text, "Partial");
  EXPECT_NE(r->Err.find("cut off"), std::string::npos);

  // Stopped mid-stream: what arrived is kept and stored with the stop text.
  model.Then(testutil::Reply{.Deltas = {"Half a "}, .Hang = true});
  f.app->AI().AskAI(oc, "q3");
  r = a().Messages().back();
  // Waits for the first delta, so that the stop surely falls in the middle of the stream.
  ASSERT_TRUE(f.Until([&] { return r->Text == "Half a "; }));
  f.app->AI().StopAI(oc);
  // The model is still hanging here, so the stop has to end the reply from this side. Releasing it
  // first would let the reply end by itself and prove nothing.
  settled();
  model.ReleaseHangs();
  EXPECT_EQ(r->Err, "Stopped. The reply so far is kept.");
  EXPECT_EQ(r->Text, "Half a ");

  // Stopped at once: an empty reply with the stop text.
  f.app->AI().AskAI(oc, "q4");
  // No completion has been run since the question was asked, so no text can have reached the reply
  // yet.
  f.app->AI().StopAI(oc);
  settled();
  r = a().Messages().back();
  EXPECT_EQ(r->Role, "assistant");
  EXPECT_EQ(r->Text, "");
  EXPECT_EQ(r->Err, "Stopped. The reply so far is kept.");
  auto st = stored(a().ChatID());
  // One message for q1, whose reply was dropped, and two each for q2, q3 and q4: 1 + 2 + 2 + 2 =
  // 7.
  ASSERT_EQ(st.size(), 7u);
  EXPECT_EQ(st.back().Err, "Stopped. The reply so far is kept.");
}

TEST_F(Asking, NoKeyIsTheAssistantsError) {
  Settings s = f.app->Settings();
  s.AIProvider = "anthropic";
  f.app->SetSettings(s);
  f.app->AI().AskAI(oc, "hello");
  settled();
  // The missing key is reported on the assistant, as a refused request is, and the question stays
  // without a reply.
  ASSERT_TRUE(a().Err());
  EXPECT_EQ(a().Err()->Message(), "no API key: add one in Settings › Assistant");
  EXPECT_EQ(a().Messages().size(), 1u);
}

// A reply stopped by a new chat is stored in the chat it belongs to and
// runs nothing; the new chat stays empty.
TEST_F(Asking, AReplyStoppedByANewChatStaysInItsChat) {
  model.Then(testutil::Reply{.Deltas = {"Old "}, .Hang = true});
  f.app->AI().AskAI(oc, "old question");
  // Kept now, because starting a new chat clears the id.
  std::string old = a().ChatID();
  // This pointer keeps the reply alive after the new chat has emptied the message list.
  auto r = a().Messages().back();
  ASSERT_TRUE(f.Until([&] { return r->Text == "Old "; }));
  f.app->AI().NewAIChat(oc);
  settled();
  model.ReleaseHangs();
  // The late end of the old reply must write neither a message nor an id into the chat that is now
  // open.
  EXPECT_TRUE(a().Messages().empty());
  EXPECT_EQ(a().ChatID(), "");
  auto st = stored(old);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].Text, "Old ");
  EXPECT_EQ(st[1].Err, "Stopped. The reply so far is kept.");
}

TEST_F(Asking, PendingSharesTravelWithTheNextQuestion) {
  // The hanging reply keeps the assistant busy, so that the results shared below can't be sent at
  // once and have to wait.
  model.Then(testutil::Reply{.Deltas = {"..."}, .Hang = true});
  f.app->AI().AskAI(oc, "first");
  auto reply = a().Messages().back();
  ASSERT_TRUE(f.Until([&] { return reply->Text == "..."; }));
  for (int q : {1, 2}) {
    auto r = std::make_shared<AIResult>();
    r->Query = q;
    r->SQL = "SELECT " + std::to_string(q);
    r->Columns = {driver::Column{.Name = "n"}};
    r->Rows = {{std::to_string(q)}};
    // The result is put straight into the reply, as if its query had been run; sharing looks it up
    // by the query's number.
    reply->results[q] = r;
    f.app->AI().ShareAIResult(oc, reply, q);
  }
  // Both wait, yet each already shows in the chat as a message of its own.
  EXPECT_EQ(a().PendingShares(), 2);
  EXPECT_EQ(a().Messages().back()->Text, "Shared result 2: 1 row, 1 column");
  f.app->AI().StopAI(oc);
  settled();
  model.ReleaseHangs();
  model.Then("ok");
  f.app->AI().AskAI(oc, "Q");
  settled();
  // The question carries the shares, the last one first.
  auto question = a().Messages()[a().Messages().size() - 2];
  EXPECT_EQ(question->Text, "Q");
  const std::string& sent = question->sent;
  size_t b = sent.find("Result of query 2:"), a1 = sent.find("Result of query 1:");
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(a1, std::string::npos);
  // Query 2 was shared last and comes first in the text; the user's own words close it.
  EXPECT_LT(b, a1);
  EXPECT_TRUE(sent.ends_with("\n\nQ"));
  // The shares reach the model once, inside the question.
  std::string last = model.Last(1);
  EXPECT_NE(last.find("Result of query 1:"), std::string::npos);
  // The first and the last occurrence are the same, so there is just one. The check above is
  // needed, as two failed searches would be equal too.
  EXPECT_EQ(last.find("Result of query 1:"), last.rfind("Result of query 1:"));
  EXPECT_EQ(a().PendingShares(), 0);
  EXPECT_EQ(a().Messages()[a().Messages().size() - 2]->Text, "Q");
}

TEST_F(Asking, ShareLabelsAndTheProductionQuestion) {
  auto reply = msg("assistant", "```sql\nSELECT 1\n```\n```sql\nSELECT x\n```\n```sql\nSELECT 3\n```");
  a().messages.push_back(reply);
  // Gives the reply a result for query q. Its SQL is made from the number and so differs from
  // block 2, which tells the two sources apart in the shared text below.
  auto res = [&](int q) {
    auto r = std::make_shared<AIResult>();
    r->Query = q;
    r->SQL = "SELECT " + std::to_string(q);
    reply->results[q] = r;
    return r;
  };
  auto r1 = res(1);
  r1->Columns = {driver::Column{.Name = "a"}, driver::Column{.Name = "b"}};
  r1->Rows.assign(1234, {"1", std::nullopt});
  r1->Truncated = true;
  res(2)->Err = Error("no such column: x");
  auto r3 = res(3);
  r3->Columns = {driver::Column{.Name = "a"}};
  r3->Rows = {{"7"}};

  // On a production connection sharing has to be confirmed first, since rows would leave for the
  // model.
  oc->Profile.Env = conn::EnvProduction;
  model.Then("thanks");
  f.app->AI().shareResults(oc, reply, {1, 2, 3});
  ASSERT_TRUE(a().GetShareAsk());
  // 1234 rows of the first result and 1 of the third; the failed query adds none. Column a is in
  // both results and is named once.
  EXPECT_EQ(a().GetShareAsk()->Rows, 1235);
  EXPECT_EQ(a().GetShareAsk()->Columns, (std::vector<std::string>{"a", "b"}));
  // Nothing has gone to the model while the question is open.
  EXPECT_EQ(model.Hits(), 0u);
  f.app->AI().AnswerShare(oc, false);
  EXPECT_FALSE(a().GetShareAsk());
  EXPECT_FALSE(r1->Shared);
  // Refusing leaves no trace: no message was added and the result is not marked as shared, so the
  // same results can be offered again.
  EXPECT_EQ(a().Messages().size(), 1u);

  f.app->AI().shareResults(oc, reply, {1, 2, 3});
  f.app->AI().AnswerShare(oc, true);
  auto shared = a().Messages()[1];
  // Each result has its own part, in the order asked for: a count for rows and columns, with one
  // row and one column in the singular, or the word failed.
  EXPECT_EQ(shared->Text, "Shared results 1: 1,234 rows, 2 columns (the first 200); 2 failed; 3: 1 row, 1 column");
  EXPECT_TRUE(shared->Shared);
  EXPECT_TRUE(r1->Shared);
  // The SQL quoted is the result's own, SELECT 2, and not the SELECT x written in the reply's
  // block.
  EXPECT_NE(shared->sent.find("Query 2 failed.\nSQL:\n```sql\nSELECT 2\n```\nThe server said:\n```\nno such column: x\n```"),
            std::string::npos);
  EXPECT_TRUE(shared->sent.ends_with("Continue from these results: answer my question with them, fix what failed, or "
                                     "say what to run next."));
  settled();
  EXPECT_EQ(a().Messages().back()->Text, "thanks");
  // This chat had no question yet, so the label of the share gives it its title.
  EXPECT_EQ(a().Title(), chatTitle(shared->Text));
}

TEST_F(Asking, ALateReadOfTheRulesKeepsRulesJustSaved) {
  f.app->AI().SaveAIRules(oc, "- old rule");
  f.app->WaitRegistered();
  f.win.Drain();
  // The panel opens again: the rules are read, and their answer waits
  // while the user saves new ones.
  oc->ai.reset();
  f.app->AI().Assistant(oc);
  // The read has finished by now, but its completion is only queued until Drain; the next line
  // checks that it has not run.
  f.app->WaitRegistered();
  EXPECT_FALSE(a().rulesLoaded);
  f.app->AI().SaveAIRules(oc, "- new rule");
  f.app->WaitRegistered();
  // Runs the completion of the early read after the save. It may mark the rules as loaded but must
  // not put the old text back.
  f.win.Drain();
  EXPECT_TRUE(a().rulesLoaded);
  EXPECT_EQ(a().Rules(), "- new rule");
  auto stored = f.app->Store().AIRules(Context::Background(), oc->Profile.ID, "");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "- new rule");
}

TEST_F(Asking, RulesProposedAcceptedAndCollected) {
  // Makes a block as the parser would give it for a fenced rules block; the info string decides
  // between adding to the rules and replacing them.
  auto block = [](std::string info, std::string code) {
    ai::Block b;
    b.Lang = "rules";
    b.Info = std::move(info);
    b.Code = std::move(code);
    return b;
  };
  auto m = msg("assistant", "");
  f.app->AI().SaveAIRules(oc, "  - orders.total is in cents  ");
  f.app->WaitRegistered();
  f.win.Drain();
  // White space around the rules is trimmed on saving.
  EXPECT_EQ(a().Rules(), "- orders.total is in cents");
  struct Case {
    ai::Block b;
    int state;
    std::string merged;
  } cases[] = {
      {block("rules replace", " - orders.total is in cents \n"), RulesInForce, "- orders.total is in cents"},
      {block("rules", "orders.total is in cents"), RulesInForce, "- orders.total is in cents"},
      {block("rules", "  "), RulesHidden, "- orders.total is in cents"},
      {block("rules", "- status 3 means shipped"), RulesOffered,
       "- orders.total is in cents\n\n- status 3 means shipped"},
      {block("rules replace", "- only this"), RulesOffered, "- only this"},
  };
  // Rules are compared by content, so a missing bullet or extra space still counts as in force. A
  // plain block is appended after a blank line, a replace block stands for the whole text, and a
  // blank one is hidden.
  for (const auto& c : cases) {
    auto o = f.app->AI().RulesProposal(oc, *m, 0, c.b);
    EXPECT_EQ(o.State, c.state) << c.b.Code;
    EXPECT_EQ(o.Merged, c.merged) << c.b.Code;
  }
  // An empty block: accepting does nothing and calls nothing.
  bool called = false;
  f.app->AI().AcceptAIRules(oc, *m, 0, cases[2].b, [&](std::optional<Error>) { called = true; });
  f.app->WaitRegistered();
  f.win.Drain();
  EXPECT_FALSE(called);
  f.app->AI().DismissAIRules(oc, *m, 3);
  // A dismissal belongs to one block of one message: the same text under index 0 is still offered.
  EXPECT_EQ(f.app->AI().RulesProposal(oc, *m, 3, cases[3].b).State, RulesHidden);
  EXPECT_EQ(f.app->AI().RulesProposal(oc, *m, 0, cases[3].b).State, RulesOffered);

  // Lines of an exchange: collected under its last reply only.
  std::vector<std::shared_ptr<ChatMessage>> chat = {
      msg("user", "q"),
      msg("assistant", "```rules\n- Status 3 means shipped.\n* orders.total is in cents\n```"),
      msg("user", "Shared result 1: 1 row, 1 column", true),
      msg("assistant", "```rules\n1. status 3   means SHIPPED\n- 42% of orders are late\n```\n```rules replace\n- x\n```"),
  };
  a().messages = chat;
  // The shared result after the first reply continues the same exchange, so that reply isn't the
  // last one and offers no lines itself.
  EXPECT_TRUE(a().CarriedOn(chat[1].get()));
  EXPECT_TRUE(a().RunRules(chat[1].get()).first.empty());
  auto [notes, dismissed] = a().RunRules(chat[3].get());
  EXPECT_FALSE(dismissed);
  // The two spellings of the status rule fold into one, with the first wording kept: list marks,
  // case, spacing and the full stop don't count. The first flag marks the line that is already in
  // the rules, and the replace block adds no line.
  EXPECT_EQ(notes, (std::vector<RuleNote>{{"Status 3 means shipped.", false, false},
                                          {"orders.total is in cents", true, false},
                                          {"42% of orders are late", false, true}}));
  // Two spellings of one line are added once, in the wording that comes first.
  EXPECT_EQ(a().RulesWith({"status 3 means shipped", "Status  3 means shipped."}),
            "- orders.total is in cents\n\n- status 3 means shipped");
  // Starts as an error, so that a callback that is never called fails the check below.
  std::optional<Error> saved = Error("not called");
  // The line is already in force in another spelling: the rules stay as they are and the callback
  // still reports success.
  f.app->AI().AcceptRunRules(oc, *chat[3], {"ORDERS.TOTAL  is in cents."}, [&](std::optional<Error> e) { saved = e; });
  f.app->WaitRegistered();
  f.win.Drain();
  EXPECT_FALSE(saved);
  EXPECT_EQ(a().Rules(), "- orders.total is in cents");
  f.app->AI().DismissRunRules(oc, *chat[3]);
  EXPECT_TRUE(a().RunRules(chat[3].get()).second);

  // Saving only white space deletes the stored rules.
  f.app->AI().SaveAIRules(oc, " \n ");
  f.app->WaitRegistered();
  auto kept = f.app->Store().AIRules(Context::Background(), oc->Profile.ID, "");
  ASSERT_TRUE(kept);
  // With nothing stored, the read gives an empty text and not an error.
  EXPECT_EQ(*kept, "");
}

TEST_F(Asking, DraftingTheRules) {
  f.app->AI().SaveAIRules(oc, "- keep me");
  // The draft hangs after its text, so that the second call and the stop both meet one that is
  // still running.
  model.Then(testutil::Reply{.Deltas = {"# What it is for\n", "- a shop"}, .Hang = true});
  f.app->AI().DraftAIRules(oc);
  EXPECT_TRUE(a().Drafting());
  f.app->AI().DraftAIRules(oc);  // ignored while one runs
  ASSERT_TRUE(f.Until([&] { return a().RulesDraft() == "# What it is for\n- a shop"; }));
  f.app->AI().StopDraft(oc);
  ASSERT_TRUE(f.Until([&] { return !a().Drafting(); }));
  model.ReleaseHangs();
  // Stopping is no failure: there is no error and the text so far stays.
  EXPECT_FALSE(a().DraftErr());
  EXPECT_EQ(model.Hits(), 1u);
  EXPECT_EQ(model.Last(0), ai::RulesDraftPrompt("- keep me"));
  // The present rules are already in the prompt checked above, so the system text must not repeat
  // them.
  EXPECT_EQ(model.System(0).find("<database_rules>"), std::string::npos);
  // Taking the draft hands over its text and clears it.
  EXPECT_EQ(a().TakeDraft(), "# What it is for\n- a shop");
  EXPECT_EQ(a().RulesDraft(), "");

  model.Then(testutil::Reply{.Status = 401, .Body = R"({"error":{"message":"bad key"}})"});
  f.app->AI().DraftAIRules(oc);
  ASSERT_TRUE(f.Until([&] { return !a().Drafting(); }));
  ASSERT_TRUE(a().DraftErr());
  EXPECT_NE(a().DraftErr()->Message().find("bad key"), std::string::npos);
}

TEST_F(Asking, ActionTexts) {
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT 1;\nSELECT *\n  FROM orders;\n");
  // What the action sent to the model as its question, or "<nothing>".
  auto say = [&](int action) -> std::string {
    // Queued even if the action asks nothing. A reply left over that way may serve a later
    // question, which does no harm as all of them say the same.
    model.Then("ok");
    size_t before = model.Hits();
    f.app->AI().RunAIAction(oc, action);
    settled();
    if (model.Hits() == before) return "<nothing>";
    const auto& q = a().Messages()[a().Messages().size() - 2];
    return q->sent.empty() ? q->Text : q->sent;
  };
  // The second statement starts at offset 10, after "SELECT 1;" and the line break, so 14 is
  // inside its first word.
  tab->Editor.SetCaret(14);
  EXPECT_EQ(say(0), "Explain this query, step by step, in plain words:\n\n```sql\nSELECT *\n  FROM orders\n```");
  // A selection is taken as it is, even if it is only part of a statement.
  tab->Editor.Select(0, 6);
  EXPECT_EQ(say(0), "Explain this query, step by step, in plain words:\n\n```sql\nSELECT\n```");
  // A caret far past the end must still find the last statement.
  tab->Editor.SetCaret(static_cast<int64_t>(tab->Editor.Text.size()) + 50);
  EXPECT_NE(say(0).find("FROM orders"), std::string::npos);

  EXPECT_EQ(say(1), "<nothing>");  // no run
  tab->run = std::make_shared<app::Run>();
  // One success and one failure: the fix has to pick the failed result.
  for (auto [sql, failed] : {std::pair{"SELECT 1", false}, {"SELECT * FROM orders", true}}) {
    auto r = std::make_shared<RunResult>();
    r->SQL = sql;
    r->State = failed ? ResultFailed : ResultDone;
    if (failed) r->Err = Error("relation \"orders\" does not exist");
    tab->run->Results.push_back(r);
  }
  EXPECT_EQ(say(1), "Fix the last error.\n\n```sql\nSELECT * FROM orders\n```\n\nThe server said:\n\n```\nrelation "
                    "\"orders\" does not exist\n```");
  auto question = a().Messages()[a().Messages().size() - 2];
  // The failed statement is remembered with the question, and Fixes finds it from the reply that
  // follows.
  EXPECT_EQ(question->about, "SELECT * FROM orders");
  EXPECT_EQ(a().Fixes(a().Messages().back().get()), "SELECT * FROM orders");

  EXPECT_EQ(say(3), "<nothing>");  // not a table tab
  auto t = std::make_shared<Tab>();
  t->Kind = TabKind::Table;
  t->Table = {.Schema = "sales", .Name = "orders"};
  oc->Tabs.push_back(t);
  oc->Active = static_cast<int>(oc->Tabs.size()) - 1;
  EXPECT_EQ(say(3), "Describe the table sales.orders: what it holds, its keys, how it joins to other tables, and "
                    "anything to be careful with.");
  // The chat shows a short text while the model got the long one above.
  EXPECT_EQ(a().Messages()[a().Messages().size() - 2]->Text, "Describe sales.orders.");

  // Explore starts a new chat and leaves the active tab out.
  std::string before = a().ChatID();
  EXPECT_EQ(say(4), std::string(ai::kExplorePrompt));
  EXPECT_NE(a().ChatID(), before);
  // Only the question and its reply: nothing of the earlier chat was taken along.
  EXPECT_EQ(a().Messages().size(), 2u);
  EXPECT_EQ(a().Messages()[0]->Text, "Explore " + oc->Profile.Name + " and write its rules.");
  EXPECT_EQ(model.Last(model.Hits() - 1).find("<active_tab>"), std::string::npos);
  // Optimise needs a connection: nothing happens here.
  EXPECT_EQ(say(2), "<nothing>");
  EXPECT_FALSE(a().Sending());
}

// What the model gets of the active query tab keeps none of the passwords
// written in it: not in the context of a question, not in the statement
// an action explains, not in a failed statement it is asked to fix.
TEST_F(Asking, NoPasswordOfTheTabGoesToTheModel) {
  const std::pair<conn::Profile, sqltext::Flavor> engines[] = {{testutil::PgProfile(), sqltext::FlavorPostgres},
                                                               {testutil::MariaProfile(), sqltext::FlavorMySQL}};
  // Counts the statements over both engines. The minimum at the end keeps the test from passing on
  // empty lists, for which the loops would check nothing.
  size_t forms = 0;
  for (const auto& [p, flavor] : engines) {
    SCOPED_TRACE(p.Name);
    ASSERT_TRUE(f.app->Store().SaveProfile(Context::Background(), p));
    auto c = f.app->AddIdle(p);
    Assistant& as = f.app->AI().Assistant(c);
    ASSERT_TRUE(f.Until([&] { return as.chatsLoaded && as.rulesLoaded; }));
    const auto list = ::bexlune::testing::PasswordForms(flavor, "ask");
    forms += list.size();
    std::string script;
    for (const auto& form : list) script += form.Text + ";\n";
    auto tab = testutil::AddQueryTab(*f.app, *c, script);
    // The model numbers its requests across both engines, so this marks the first one of this
    // engine.
    const size_t first = model.Hits();
    // Runs one action and waits for its reply; asking again too early would be refused and spoil
    // the count of requests below.
    auto ask = [&](auto start) {
      model.Then("ok");
      start();
      ASSERT_TRUE(f.Until([&] { return !as.Sending(); }));
    };
    ask([&] { f.app->AI().AskAI(c, "What do these statements do?"); });
    for (size_t k = 0; k < list.size(); ++k) {
      // the caret in each statement in turn, for "Explain this query"
      tab->Editor.SetCaret(static_cast<int64_t>(script.find(list[k].Text) + 2));
      ask([&] { f.app->AI().RunAIAction(c, 0); });
    }
    tab->run = std::make_shared<app::Run>();
    auto failed = std::make_shared<RunResult>();
    failed->SQL = list.front().Text;
    failed->State = ResultFailed;
    // The server's message quotes a password too, so hiding it in the SQL alone is not enough.
    failed->Err = Error("syntax error near '" + list.front().Secrets.front() + "'");
    tab->run->Results.push_back(failed);
    ask([&] { f.app->AI().RunAIAction(c, 1); });
    // One question, one explanation for each form and one fix. If an action had sent nothing, the
    // search below would miss its text unnoticed.
    ASSERT_EQ(model.Hits(), first + list.size() + 2);
    // The placeholder proves that the statements were sent with the password hidden, and not
    // simply left out.
    EXPECT_NE(model.Last(first).find(sqltext::HiddenPassword), std::string::npos) << model.Last(first);
    for (size_t i = first; i < model.Hits(); ++i) {
      // The whole request is searched, so the system text and the earlier turns that travel along
      // are covered as well.
      const std::string body = model.Body(i).dump();
      for (const auto& form : list)
        for (const std::string& secret : form.Secrets) EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    }
  }
  EXPECT_GE(forms, 21u);
}

// Close ends a reply and a draft that are still streaming: neither holds
// it up.
TEST_F(Asking, CloseEndsWhatStreams) {
  model.Then(testutil::Reply{.Deltas = {"reply "}, .Hang = true});
  model.Then(testutil::Reply{.Deltas = {"draft "}, .Hang = true});
  f.app->AI().AskAI(oc, "q");
  auto r = a().Messages().back();
  // The first scripted reply must be taken by the chat before the draft asks for the second.
  ASSERT_TRUE(f.Until([&] { return r->Text == "reply "; }));
  f.app->AI().DraftAIRules(oc);
  ASSERT_TRUE(f.Until([&] { return a().RulesDraft() == "draft "; }));
  // Both streams still hang at the model; it is released only afterwards, so Close can't have
  // waited for it.
  ASSERT_TRUE(f.app->Close(Context::Background()));
  EXPECT_EQ(f.app->Running(), 0u);
  model.ReleaseHangs();
}

TEST_F(Asking, AutomaticWritesAndTheModelsNote) {
  struct Case {
    std::string env;
    bool readOnly, safe;
    std::string why;  // "" when allowed
  } cases[] = {
      {"", false, false, ""},
      {"production", true, true, " is a production connection"},
      {"staging", true, true, " is read-only"},
      {"", false, true, " is in safe mode"},
  };
  const std::string name = oc->Profile.Name;
  // One reason is given even where several hold: production comes before read-only, and read-only
  // before safe mode.
  for (const auto& c : cases) {
    oc->Profile.Env = c.env;
    oc->Profile.ReadOnly = c.readOnly;
    oc->Profile.SafeMode = c.safe;
    auto [ok, why] = f.app->AI().AIAutoWrites(*oc);
    EXPECT_EQ(ok, c.why.empty()) << c.why;
    EXPECT_EQ(why, c.why.empty() ? "" : name + c.why);
    f.app->AI().SetAIRunMode("");
    EXPECT_EQ(f.app->AI().autoNote(*oc), "");
    f.app->AI().SetAIRunMode("all");
    std::string note = f.app->AI().autoNote(*oc);
    // Compared with !ok, so each case also checks that the other wording is absent.
    EXPECT_EQ(note.find("only staged for review here, because " + name + c.why) != std::string::npos, !ok);
    EXPECT_EQ(note.find("each write committed in a transaction of its own") != std::string::npos, ok);
    f.app->AI().SetAIRunMode("reads");
    EXPECT_NE(f.app->AI().autoNote(*oc).find("Writes still wait for the person"), std::string::npos);
  }
  // Nothing is connected here: a write could not be committed.
  EXPECT_EQ(f.app->AI().workBusy(*oc), name + " is not connected");
  // The loop left the mode at "reads", so an empty mode here shows that an unknown name is turned
  // into the default and not just ignored.
  f.app->AI().SetAIRunMode("sometimes");
  EXPECT_EQ(f.app->AI().AIRunMode(), "");
}

TEST_F(Asking, InsertAndReplaceInTheEditor) {
  // No query tab: a new one opens with the text.
  f.app->AI().InsertAIBlock(oc, "\n SELECT 1 \n");
  ASSERT_EQ(oc->Tabs.size(), 1u);
  EXPECT_EQ(oc->Tabs[0]->Editor.Text, "SELECT 1");
  auto tab = oc->Tabs[0];
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "SELECT 2"},
      {"SELECT 1\n", "SELECT 1\n\nSELECT 2"},
      {"SELECT 1\n\n", "SELECT 1\n\nSELECT 2"},
      {"SELECT 1", "SELECT 1\n\nSELECT 2"},
  };
  // One blank line separates the new text from the old, whether that ended with two, one or no
  // line breaks. An empty editor gets none, and the selection ends after the inserted text.
  for (const auto& c : cases) {
    tab->Editor.SetText(c.before);
    f.app->AI().InsertAIBlock(oc, "SELECT 2\n");
    EXPECT_EQ(tab->Editor.Text, c.after);
    EXPECT_EQ(tab->Editor.SelEnd, static_cast<int64_t>(c.after.size()));
  }

  // Whole statements only: "FROM t" never matches inside "FROM t2".
  const std::string text = "SELECT * FROM t2;\nSELECT * FROM t ;\n";
  struct Swap {
    std::string old, replacement;
    bool ok;
    std::string after;
  } swaps[] = {
      {"SELECT * FROM t;", "SELECT * FROM t WHERE a;", true, "SELECT * FROM t2;\nSELECT * FROM t WHERE a ;\n"},
      {"SELECT * FROM t2", "SELECT 2;", true, "SELECT 2;\nSELECT * FROM t ;\n"},
      {"FROM t", "FROM u", false, text},
      {"SELECT * FROM t3", "SELECT 3", false, text},
      {"  ", "SELECT 3", false, text},
      {"SELECT * FROM t2;\nSELECT * FROM t", "SELECT 1", true, "SELECT 1 ;\n"},
  };
  // The semicolon and the space before it belong to the editor and stay, while the replacement's
  // own semicolon isn't doubled. Several statements in a row can be replaced as one; without a
  // match the text is unchanged.
  for (const auto& w : swaps) {
    tab->Editor.SetText(text);
    EXPECT_EQ(f.app->AI().ReplaceAIBlock(oc, w.old, w.replacement), w.ok) << w.old;
    EXPECT_EQ(tab->Editor.Text, w.after) << w.old;
  }
}

}  // namespace
}  // namespace bexlune::app
