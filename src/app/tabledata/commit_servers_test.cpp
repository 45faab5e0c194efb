// Ending the editor's transaction and committing staged changes on a
// network that freezes or loses the server's answers, against the real
// PostgreSQL and MariaDB test servers through a loopback proxy: every wait
// ends at its limit or at once on a cancel, the words say what the server
// holds, and a change the server holds is never sent again.

#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/hub/changes.h"
#include "app/connecting/connecting.h"
#include "app/hub/review.h"
#include "app/runs/runs.h"
#include "app/tabledata/tabledata.h"
#include "base/override.h"
#include "core/changeset/changeset.h"
#include "testing/tcp_proxy.h"

namespace bexlune::app {
namespace {

using ::testing::HasSubstr;
using std::chrono::steady_clock;

enum class Eng { PG, Maria };

class Unanswered : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      direct = testutil::PgProfile();
    } else {
      BEXLUNE_REQUIRE_SERVER(MariaDB);
      direct = testutil::MariaProfile();
    }
    proxy = std::make_unique<testing::Proxy>(int(direct.Port));
    conn::Profile p = direct;
    p.Host = "127.0.0.1";
    p.Port = proxy->Port();
    admin = testutil::Connect(*f.app, direct);
    ASSERT_TRUE(admin);
    table = "bx_unanswered_" + std::to_string(::getpid());
    ASSERT_TRUE(adminExec("DROP TABLE IF EXISTS " + table));
    ASSERT_TRUE(adminExec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v INTEGER)"));
    auto c = testutil::Connect(*f.app, p);
    ASSERT_TRUE(c);
    oc = f.app->Open(c);
    ASSERT_TRUE(f.Until([&] { return oc->schema || oc->schemaErr; }));
    ASSERT_TRUE(oc->schema) << oc->schemaErr->Message();
    for (const auto& t : oc->schema->Tables)
      if (t.Ref.Name == table) ref = t.Ref;
    ASSERT_EQ(ref.Name, table);
  }
  void TearDown() override {
    if (proxy) {
      proxy->Lose(false);
      proxy->MuteAfter("");
    }
    if (admin) {
      (void)adminExec("DROP TABLE IF EXISTS " + table);  // clean-up: nothing left to drop is fine
      (void)admin->Close();  // clean-up: the test has its outcome already
    }
  }

  Status adminExec(const std::string& sql) {
    auto r = admin->Work()->Exec(Context::Background(),
                                 session::Statement{.SQL = sql, .Source = querylog::Source::Internal});
    if (!r) return Fail(r.error());
    return Ok();
  }
  // What the server holds, read past the proxy.
  std::string rows() {
    return testutil::One(*oc, "SELECT count(*) FROM " + table, admin->Browse().get());
  }
  // The editor's transaction open with one INSERT, as a manual-commit run
  // leaves it.
  void openTx() {
    ASSERT_TRUE(testutil::Exec(*oc, oc->Conn->Dialect()->TxBegin()));
    ASSERT_TRUE(testutil::Exec(*oc, "INSERT INTO " + table + " (id, v) VALUES (1, 1)"));
    app::Runs::Of(*oc).noteTx(driver::TxStatus::Active, true, true);
  }
  // Ends the transaction and waits for done; the time it took.
  steady_clock::duration endTx(bool cancel = false) {
    bool done = false;
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(f.app->Runs().EndTx(oc, true, [&](auto, auto) { done = true; }));
    EXPECT_EQ(oc->WorkBusy(), "The transaction is being committed or rolled back.");
    if (cancel) f.app->Runs().CancelEndTx(oc);
    EXPECT_TRUE(f.Until([&] { return done; }));
    return steady_clock::now() - t0;
  }
  void stageInsert(int id) {
    changeset::Values v{{"id", driver::Cell::Of(std::to_string(id))}, {"v", driver::Cell::Of("7")}};
    oc->Changes->Set.Insert(ref, &v);
    oc->Changes->changed();
  }
  // Commits every staged change and waits for the completion.
  std::optional<Error> commit(bool cancel = false) {
    bool done = false;
    std::optional<Error> got;
    f.app->TableData().CommitOnly(oc, nullptr, false, [&](int, auto, std::optional<Error> err) {
      got = err;
      done = true;
    });
    EXPECT_TRUE(oc->Changes->Committing());
    if (cancel) f.app->TableData().CancelCommit(oc);
    EXPECT_TRUE(f.Until([&] { return done; }));
    return got;
  }
  // The first value sql gives, read past the proxy.
  std::string adminOne(const std::string& sql) { return testutil::One(*oc, sql, admin->Browse().get()); }
  // Whether another session can lock row 1 at once (no one holds it).
  bool rowFree() {
    auto tx = admin->Work()->Begin(Context::Background(), session::TxOptions{.Source = querylog::Source::Internal});
    if (!tx) return false;
    auto r = (*tx)->Query(Context::Background(),
                          session::Statement{.SQL = "SELECT v FROM " + table + " WHERE id = 1 FOR UPDATE NOWAIT",
                                             .Source = querylog::Source::Internal});
    bool ok = bool(r);
    while (ok) {
      auto b = (*r)->Next(Context::Background(), 10);
      if (!b) {
        ok = Is(b.error(), driver::ErrEOF);
        break;
      }
    }
    if (r) (void)(*r)->Close();  // read to its end or failed: what the lock did is the answer
    (void)(*tx)->Rollback(Context::Background());  // nothing was written in it
    return ok;
  }
  // Whether the server still lists a session by its server ID.
  bool listed(const std::string& id) {
    return adminOne(GetParam() == Eng::PG ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id
                                          : "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) ==
           "1";
  }
  // The connection's sessions opened again after a given-up one.
  void reconnected(const std::shared_ptr<Connection>& old) {
    ASSERT_TRUE(f.Until([&] { return oc->Conn != old && !app::Connecting::Of(*oc).reopening; }));
    ASSERT_EQ(oc->State, ConnOpen) << (oc->Err ? oc->Err->Message() : "");
  }

  testutil::AppFixture f;
  conn::Profile direct;
  std::unique_ptr<testing::Proxy> proxy;
  std::shared_ptr<Connection> admin;
  std::shared_ptr<OpenConn> oc;
  std::string table;
  driver::TableRef ref;
};

// The network freezes under COMMIT: the wait ends at its limit, or at once
// on Cancel; the transaction is then neither active nor offered a Commit,
// and the server holds nothing of it once the session is gone.
TEST_P(Unanswered, AFrozenTransactionEndEndsAtItsLimitOrOnCancel) {
  Override limit(TxEndLimit, std::chrono::milliseconds(400));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "limit");
    openTx();
    proxy->Lose(true);
    auto old = oc->Conn;
    auto took = endTx(cancel);
    EXPECT_LT(took, cancel ? std::chrono::milliseconds(300) : std::chrono::seconds(2));
    EXPECT_TRUE(app::Runs::Of(*oc).Unknown());
    EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Idle);
    ASSERT_TRUE(app::Runs::Of(*oc).TxErr());
    EXPECT_EQ(app::Runs::Of(*oc).TxErr()->Message(),
              std::string("the connection failed during COMMIT: ") +
                  (cancel ? "cancelled before the server answered" : "no answer from the server within 400 ms") +
                  ". The transaction may or may not have ended; reconnect and check");
    EXPECT_FALSE(f.app->Runs().EndTx(oc, true)) << "no Commit on an end that is unknown";
    EXPECT_FALSE(f.app->Runs().EndTx(oc, false)) << "no Roll back either";
    EXPECT_THAT(oc->WorkBusy(), HasSubstr("may or may not have ended"));
    EXPECT_THAT(oc->ReviewBlocked(), HasSubstr("may or may not have ended"));
    proxy->Lose(false);
    f.app->Connecting().Reconnect(oc->ID());
    reconnected(old);
    EXPECT_FALSE(app::Runs::Of(*oc).Unknown());
    EXPECT_EQ(oc->Notice.find("rolled it back"), std::string::npos) << oc->Notice;
    // The server never got the COMMIT: the dropped session's INSERT is gone.
    ASSERT_TRUE(f.Until([&] { return rows() == "0"; })) << rows();
  }
}

// The COMMIT reaches the server and its answer is lost: the outcome is
// unknown (the server did commit), never an active transaction with Commit
// and Roll back offered again.
TEST_P(Unanswered, ALostCommitAnswerIsUnknownNeverActive) {
  Override limit(TxEndLimit, std::chrono::milliseconds(400));
  openTx();
  proxy->MuteAfter("COMMIT");
  auto old = oc->Conn;
  (void)endTx();  // the end gets no answer: the state it leaves is what is checked
  EXPECT_TRUE(app::Runs::Of(*oc).Unknown());
  EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Idle);
  EXPECT_EQ(oc->Pending().Tx, driver::TxStatus::Idle);
  EXPECT_FALSE(f.app->Runs().EndTx(oc, true));
  ASSERT_TRUE(app::Runs::Of(*oc).TxErr());
  EXPECT_THAT(app::Runs::Of(*oc).TxErr()->Message(), HasSubstr("The transaction may or may not have ended"));
  EXPECT_EQ(rows(), "1") << "the server did commit";
  f.app->Connecting().Reconnect(oc->ID());
  reconnected(old);
  EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Idle);
}

// A reconnect replaces the connection while COMMIT runs: the completion
// still reports the end, and no transaction record stays active.
TEST_P(Unanswered, AReplacedConnectionDuringCommitLeavesNoActiveRecord) {
  openTx();
  bool done = false;
  std::optional<Error> got;
  ASSERT_TRUE(f.app->Runs().EndTx(oc, true, [&](auto, std::optional<Error> err) {
    got = err;
    done = true;
  }));
  auto old = oc->Conn;
  auto fresh = testutil::Connect(*f.app, oc->Profile.Engine == conn::EngineMariaDB ? testutil::MariaProfile()
                                                                                    : testutil::PgProfile());
  ASSERT_TRUE(fresh);
  oc->Conn = fresh;
  oc->resetWork();
  oc->Conn.reset();  // the reopen failed: no connection is left
  ASSERT_TRUE(f.Until([&] { return done; })) << "the end is reported";
  EXPECT_FALSE(got) << got->Message();
  EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Idle);
  EXPECT_EQ(rows(), "1");
  (void)old->Close();  // clean-up: the test has its outcome already
  (void)fresh->Close();  // clean-up: the test has its outcome already
}

// The connection's sessions are opened again while a COMMIT waits on the
// wire under the old ones, and the COMMIT is given up afterwards, on a
// connection no longer the current one: the old session is still ended at the
// server from the new ones, before the lookup, and the COMMIT let through
// afterwards writes nothing. For a staged commit and the editor's.
TEST_P(Unanswered, ACommitGivenUpAfterItsSessionsWereReplacedIsEndedAtTheServer) {
  Override limit(changeset::EndLimit, std::chrono::milliseconds(600));
  Override txLimit(TxEndLimit, std::chrono::milliseconds(600));
  const std::string& name = oc->Profile.Name;
  const std::string endedText = "Bexlune ended the given-up session at " + name +
                                " first: nothing it sent can be written later, so what is there now is final.";
  struct Case {
    const char* what;
    bool editor;
    std::string notice;
  };
  const Case cases[] = {
      {"a staged commit", false,
       "The last commit did not reach " + name + ": nothing was written, and its 1 change is still staged. " +
           endedText},
      {"the editor's commit", true, endedText},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    round++;
    ASSERT_TRUE(adminExec("DELETE FROM " + table));
    oc->Notice.clear();
    auto old = oc->Conn;
    const std::string id = old->Work()->ServerID();
    proxy->HoldAfter("COMMIT");
    bool done = false;
    if (c.editor) {
      openTx();
      ASSERT_TRUE(f.app->Runs().EndTx(oc, true, [&](auto, auto) { done = true; }));
    } else {
      oc->Changes->DiscardAll();
      stageInsert(1);
      f.app->TableData().CommitOnly(oc, nullptr, false, [&](int, auto, auto) { done = true; });
    }
    ASSERT_TRUE(proxy->WaitHeld(round));
    // Opened again under it, as a reopen after a lost session does.
    conn::Profile proxied = direct;
    proxied.Host = "127.0.0.1";
    proxied.Port = proxy->Port();
    auto fresh = testutil::Connect(*f.app, proxied);
    ASSERT_TRUE(fresh);
    oc->Conn = fresh;
    oc->resetWork();
    ASSERT_TRUE(f.Until([&] { return done; }));
    ASSERT_TRUE(f.Until([&] {
      return !oc->CommitInFlight() && !app::Connecting::Of(*oc).ending && oc->Changes->unknown.empty();
    }));
    EXPECT_TRUE(app::Connecting::Of(*oc).givenUp.empty());
    EXPECT_FALSE(listed(id)) << "the old server session is gone";
    EXPECT_EQ(oc->Notice, c.notice);
    proxy->Release();
    ASSERT_TRUE(proxy->WaitReleased(round));
    EXPECT_EQ(rows(), "0") << "the held COMMIT found no session to commit";
    (void)old->Close();  // clean-up: the test has its outcome already
    proxy->HoldAfter("");
  }
}

// A staged commit whose BEGIN gets no answer ends at the limit, or at once
// on Cancel from "Committing…": nothing was written, and the words say so.
TEST_P(Unanswered, AFrozenStagedCommitEndsAtItsLimitOrOnCancel) {
  Override limit(changeset::EndLimit, std::chrono::milliseconds(400));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "limit");
    stageInsert(5);
    ASSERT_TRUE(oc->Conn->Schema(Context::Background(), false));  // the commit plans on the cached schema
    proxy->Lose(true);
    auto old = oc->Conn;
    const auto t0 = steady_clock::now();
    auto err = commit(cancel);
    EXPECT_LT(steady_clock::now() - t0, cancel ? std::chrono::milliseconds(300) : std::chrono::seconds(2));
    ASSERT_TRUE(err);
    EXPECT_EQ(CommitMessage(*err),
              std::string("Commit failed at BEGIN: ") +
                  (cancel ? "cancelled before the server answered" : "no answer from the server within 400 ms") +
                  ". Nothing was written; your changes are still staged.");
    EXPECT_EQ(oc->Changes->Len(), 1u);
    EXPECT_TRUE(oc->Changes->unknown.empty());
    EXPECT_TRUE(old->Work()->Broken()) << "the frozen session is never used again";
    proxy->Lose(false);
    EXPECT_EQ(rows(), "0");
    reconnected(old);  // on its own
    oc->Changes->Set.Changes.clear();
    oc->Changes->changed();
  }
}

// The answer to a staged commit's COMMIT is lost after the server wrote it:
// once the connection is back the rows are looked up by key, the INSERT is
// found written and leaves the list, and it is never inserted twice.
TEST_P(Unanswered, ALandedStagedInsertIsNeverSentAgain) {
  Override limit(changeset::EndLimit, std::chrono::milliseconds(400));
  stageInsert(9);
  proxy->MuteAfter("COMMIT");
  auto old = oc->Conn;
  auto err = commit();
  ASSERT_TRUE(err);
  EXPECT_EQ(CommitMessage(*err), "The connection failed during COMMIT: no answer from the server within 400 ms. The "
                                 "changes may or may not be written; reload the table to see. They are still staged.");
  reconnected(old);
  ASSERT_TRUE(f.Until([&] { return oc->Changes->unknown.empty(); }));
  const std::string& name = oc->Profile.Name;
  EXPECT_EQ(oc->Notice, "The last commit did reach " + name + ": 1 change is written and left the list. Bexlune ended "
                        "the given-up session at " + name + " first: nothing it sent can be written later, so what is "
                        "there now is final.");
  EXPECT_EQ(oc->Changes->Len(), 0u);
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(testutil::One(*oc, "SELECT v FROM " + table + " WHERE id = 9"), "7");
}

// A staged commit's COMMIT is held on the wire under its own connection
// while every other connection answers. The commit is given up; the new
// sessions end the old one at the server before its rows are looked up,
// and its row lock goes with it, so the lookup's "did not reach" is final:
// the COMMIT, let through to the server afterwards, writes nothing.
TEST_P(Unanswered, AGivenUpCommitIsEndedAtTheServerBeforeItsLookup) {
  Override limit(changeset::EndLimit, std::chrono::milliseconds(1000));
  ASSERT_TRUE(adminExec("INSERT INTO " + table + " (id, v) VALUES (1, 1)"));
  ASSERT_TRUE(oc->Changes->Set.Edit(ref, {{"id", driver::Cell::Of("1")}}, "v", driver::Cell::Of("1"),
                                    driver::Cell::Of("11")));
  stageInsert(2);
  ASSERT_TRUE(oc->Conn->Schema(Context::Background(), false));  // the commit plans on the cached schema
  auto old = oc->Conn;
  const std::string id = old->Work()->ServerID();
  ASSERT_FALSE(id.empty()) << "known from the connect, before any freeze";
  ASSERT_TRUE(listed(id));
  proxy->HoldAfter("COMMIT");
  bool done = false, adrift = false;
  std::optional<Error> got;
  f.app->TableData().CommitOnly(oc, nullptr, false, [&](int, auto, std::optional<Error> err) {
    got = err;
    adrift = oc->CommitInFlight();
    done = true;
  });
  ASSERT_TRUE(proxy->WaitHeld(1));
  EXPECT_TRUE(oc->CommitInFlight());
  EXPECT_FALSE(rowFree()) << "the old session holds the row it updated";
  ASSERT_TRUE(f.Until([&] { return done; }));
  ASSERT_TRUE(got);
  EXPECT_THAT(CommitMessage(*got), HasSubstr("The connection failed during COMMIT"));
  EXPECT_TRUE(adrift) << "given up with its COMMIT on the wire";
  EXPECT_TRUE(old->Work()->Broken());
  reconnected(old);  // on its own
  ASSERT_TRUE(f.Until([&] { return oc->Changes->unknown.empty(); }));
  const std::string& name = oc->Profile.Name;
  EXPECT_EQ(oc->Notice, "The last commit did not reach " + name +
                            ": nothing was written, and its 2 changes are still staged. Bexlune ended the given-up "
                            "session at " + name + " first: nothing it sent can be written later, so what is there "
                            "now is final.");
  EXPECT_FALSE(listed(id)) << "the old server session is gone";
  EXPECT_TRUE(rowFree()) << "and its row lock with it";
  EXPECT_FALSE(oc->CommitInFlight());
  EXPECT_TRUE(app::Connecting::Of(*oc).givenUp.empty());
  // The COMMIT that was on the wire reaches the server's end now.
  proxy->Release();
  ASSERT_TRUE(proxy->WaitReleased(1));
  EXPECT_EQ(adminOne("SELECT v FROM " + table + " WHERE id = 1"), "1");
  EXPECT_EQ(rows(), "1");
  // Still staged, they are committed once.
  EXPECT_EQ(oc->Changes->Len(), 2u);
  EXPECT_FALSE(commit());
  EXPECT_EQ(adminOne("SELECT v FROM " + table + " WHERE id = 1"), "11");
  EXPECT_EQ(rows(), "2");
}

// The editor's COMMIT is held on the wire and given up at its limit: it is
// on its way until Reconnect, whose sessions end the old one at the server
// first, so the row the user checks afterwards is final: the COMMIT, let
// through afterwards, writes nothing.
TEST_P(Unanswered, AGivenUpEditorCommitIsEndedAtTheServerOnReconnect) {
  Override limit(TxEndLimit, std::chrono::milliseconds(400));
  openTx();
  auto old = oc->Conn;
  const std::string id = old->Work()->ServerID();
  proxy->HoldAfter("COMMIT");
  bool done = false;
  ASSERT_TRUE(f.app->Runs().EndTx(oc, true, [&](auto, auto) { done = true; }));
  EXPECT_TRUE(oc->CommitInFlight()) << "the editor's COMMIT runs";
  ASSERT_TRUE(proxy->WaitHeld(1));
  ASSERT_TRUE(f.Until([&] { return done; }));
  EXPECT_TRUE(app::Runs::Of(*oc).Unknown());
  EXPECT_TRUE(oc->CommitInFlight()) << "given up with its COMMIT on the wire";
  EXPECT_TRUE(oc->Pending().CommitInFlight);
  EXPECT_TRUE(listed(id));
  f.app->Connecting().Reconnect(oc->ID());
  reconnected(old);
  ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).ending; }));
  const std::string& name = oc->Profile.Name;
  // Reconnect gave the session up on the user's word: nothing says the
  // connection was lost.
  EXPECT_EQ(oc->Notice, "Bexlune ended the given-up session at " + name + " first: nothing it sent can be written "
                        "later, so what is there now is final.");
  EXPECT_FALSE(listed(id));
  EXPECT_FALSE(oc->CommitInFlight());
  EXPECT_EQ(rows(), "0");
  proxy->Release();
  ASSERT_TRUE(proxy->WaitReleased(1));
  EXPECT_EQ(rows(), "0") << "the held COMMIT found no session to commit";
}

// A commit whose answer is lost after the server wrote it, and whose rows
// the lookup by key cannot place (a new row without its key value, an
// assistant's statement): Commit is refused, with words saying it may
// apply the changes twice, until the user reloads the tables or allows
// it, or discards the changes. The server shows what each step wrote.
TEST_P(Unanswered, AnUndecidedCommitIsNotSentAgainUntilTheUserChooses) {
  Override limit(changeset::EndLimit, std::chrono::milliseconds(400));
  const bool pg = GetParam() == Eng::PG;
  const std::string autoTable = table + "_auto";
  ASSERT_TRUE(adminExec("DROP TABLE IF EXISTS " + autoTable));
  ASSERT_TRUE(adminExec("CREATE TABLE " + autoTable + (pg ? " (id SERIAL PRIMARY KEY, v INTEGER)"
                                                          : " (id INTEGER AUTO_INCREMENT PRIMARY KEY, v INTEGER)")));
  Defer drop([&] { (void)adminExec("DROP TABLE IF EXISTS " + autoTable); });  // clean-up
  ASSERT_TRUE(adminExec("INSERT INTO " + table + " (id, v) VALUES (1, 1)"));
  f.app->Connecting().RefreshSchema();
  ASSERT_TRUE(f.Until([&] {
    return oc->schema && !app::Connecting::Of(*oc).schemaLoading && oc->schema->Table({ref.Schema, autoTable});
  }));
  const driver::TableRef autoRef{.Schema = ref.Schema, .Name = autoTable};
  const std::string& name = oc->Profile.Name;
  enum class Choice { Reload, Allow, Discard };
  struct Case {
    const char* what;
    std::function<void()> stage;
    Choice choice;
    std::string blocked;  // ReviewBlocked while undecided
    std::string check;    // what the server holds, read after each step
    std::string once, twice;
  };
  const std::string twiceText = "Bexlune could not tell by key whether the last commit reached " + name +
                                ", so committing again may apply its changes twice. Reload ";
  const Case cases[] = {
      {"a new row without its key value, then a reload",
       [&] {
         changeset::Values v{{"v", driver::Cell::Of("5")}};
         oc->Changes->Set.Insert(autoRef, &v);
         oc->Changes->changed();
       },
       Choice::Reload, twiceText + autoTable + " and discard what is there already, or allow committing again.",
       "SELECT count(*) FROM " + autoTable, "1", "2"},
      {"an assistant's statement, then allowed",
       [&] { oc->Changes->StageAI("UPDATE " + table + " SET v = v + 10 WHERE id = 1"); }, Choice::Allow,
       twiceText + "the tables and discard what is there already, or allow committing again.",
       "SELECT v FROM " + table + " WHERE id = 1", "11", "21"},
      {"a new row without its key value, then discarded",
       [&] {
         changeset::Values v{{"v", driver::Cell::Of("6")}};
         oc->Changes->Set.Insert(autoRef, &v);
         oc->Changes->changed();
       },
       Choice::Discard, twiceText + autoTable + " and discard what is there already, or allow committing again.",
       "SELECT count(*) FROM " + autoTable, "3", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.stage();
    proxy->MuteAfter("COMMIT");
    auto old = oc->Conn;
    ASSERT_TRUE(commit());
    reconnected(old);
    ASSERT_TRUE(f.Until([&] { return oc->Changes->unknown.empty(); }));
    proxy->MuteAfter("");
    EXPECT_EQ(oc->Notice, "Bexlune ended the given-up session at " + name + " first: nothing it sent can be written "
                          "later, so what is there now is final.");
    EXPECT_FALSE(oc->Changes->Err()) << "what it said is in the refusal";
    EXPECT_EQ(adminOne(c.check), c.once) << "the server wrote it once";
    EXPECT_EQ(oc->ReviewBlocked(), c.blocked);
    EXPECT_EQ(oc->Undecided(), c.blocked);
    // One more click on Commit sends nothing.
    bool called = false;
    f.app->TableData().CommitOnly(oc, nullptr, false, [&](int, auto, auto) { called = true; });
    EXPECT_FALSE(oc->Changes->Committing());
    EXPECT_FALSE(called);
    EXPECT_EQ(adminOne(c.check), c.once) << "nothing was sent again";
    EXPECT_EQ(oc->Changes->Len(), 1u);
    switch (c.choice) {
      case Choice::Reload: {
        // The rows of another table do not count; the table's own do.
        f.app->OpenTable(ref.Schema, ref.Name);
        f.app->ReloadTab();
        EXPECT_EQ(oc->ReviewBlocked(), c.blocked);
        f.app->OpenTable(autoRef.Schema, autoRef.Name);
        f.app->ReloadTab();
        break;
      }
      case Choice::Allow:
        f.app->TableData().AllowCommitAgain(oc);
        break;
      case Choice::Discard:
        oc->Changes->DiscardAll();
        break;
    }
    EXPECT_EQ(oc->ReviewBlocked(), "");
    EXPECT_FALSE(oc->Changes->Undecided());
    if (c.choice != Choice::Discard) {
      // The user chose: the changes go once more.
      EXPECT_FALSE(commit());
      EXPECT_EQ(oc->Changes->Len(), 0u);
    }
    EXPECT_EQ(adminOne(c.check), c.twice);
  }
}

// Close during a frozen commit ends at once and cuts the commit: the
// server never gets it, even once the network answers again.
TEST_P(Unanswered, CloseDuringAFrozenCommitIsNotHeldAndWritesNothing) {
  stageInsert(11);
  proxy->Lose(true);
  f.app->TableData().CommitOnly(oc, nullptr, false, nullptr);
  ASSERT_TRUE(oc->Changes->Committing());
  const auto t0 = steady_clock::now();
  (void)f.app->Close(Context::Background());  // how long Close takes is checked, and what it wrote
  EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(5));
  proxy->Lose(false);
  EXPECT_EQ(testutil::One(*oc, "SELECT count(*) FROM " + table, admin->Browse().get()), "0");
}

// A schema read on a frozen network ends at its limit, or at once on
// Cancel; its session is given up and the sessions open again, where the
// schema is read once the network answers.
TEST_P(Unanswered, AFrozenSchemaReadEndsAtItsLimitOrOnCancel) {
  Override limit(SchemaLimit, std::chrono::milliseconds(400));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "limit");
    ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading && !app::Connecting::Of(*oc).reopening; }));
    proxy->Lose(true);
    auto old = oc->Conn;
    const auto t0 = steady_clock::now();
    f.app->Connecting().RefreshSchema();
    ASSERT_TRUE(app::Connecting::Of(*oc).schemaLoading);
    if (cancel) f.app->Connecting().CancelSchema(oc->ID());
    ASSERT_TRUE(f.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
    EXPECT_LT(steady_clock::now() - t0, cancel ? std::chrono::milliseconds(300) : std::chrono::seconds(2));
    ASSERT_TRUE(oc->schemaErr);
    EXPECT_EQ(oc->schemaErr->Message(),
              cancel ? "the schema read was cancelled" : "no answer from the server within 400 ms");
    EXPECT_TRUE(old->Browse()->Broken());
    proxy->Lose(false);
    reconnected(old);
    ASSERT_TRUE(f.Until([&] { return oc->schema && !app::Connecting::Of(*oc).schemaLoading; }));
  }
}

// A fetch cancelled on a frozen network ends at once, whatever its
// statement still waits for.
TEST_P(Unanswered, ACancelledFrozenFetchEndsAtOnce) {
  proxy->Lose(true);
  auto rows = oc->Conn->Fetch(f.app->BackgroundCtx(), f.win, "SELECT * FROM " + table, querylog::Source::Grid, {});
  ASSERT_TRUE(rows->Loading());
  rows->Cancel();
  EXPECT_FALSE(rows->Loading());
  ASSERT_TRUE(rows->Err());
  EXPECT_TRUE(Is(*rows->Err(), ErrCanceled));
  proxy->Lose(false);
}

// A query-tab run whose connection stops answering ends at once on the
// user's Cancel, even though the server never answers the cancel either:
// its session is given up, the words say what is known, a transaction it
// ran in has an unknown end, and the next run works once the connection is
// back.
TEST_P(Unanswered, ACancelledRunOnAFrozenConnectionEndsAtOnce) {
  Override wait(CancelAnswerLimit, std::chrono::milliseconds(200));
  auto tab = testutil::AddQueryTab(*f.app, *oc, "");
  int muted = 0;
  for (bool inTx : {false, true}) {
    SCOPED_TRACE(inTx ? "in a transaction" : "autocommit");
    if (inTx) openTx();
    auto old = oc->Conn;
    // The statement reaches the server; nothing it answers comes back.
    proxy->MuteAfter("bx_frozen");
    tab->Editor.SetText("SELECT count(*) AS bx_frozen FROM " + table);
    tab->Editor.SetCaret(0);
    auto plan = f.app->Runs().PlanRun(tab, false);
    ASSERT_TRUE(plan) << plan.error().Message();
    ASSERT_TRUE(f.app->Runs().StartRun(*plan));
    auto run = tab->run;
    ASSERT_TRUE(proxy->WaitMuted(++muted));
    const auto t0 = steady_clock::now();
    ASSERT_TRUE(f.app->CancelActive());
    ASSERT_TRUE(f.Until([&] { return !run->Running(); }));
    EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(2)) << "not the driver's cancel grace";
    EXPECT_TRUE(old->Work()->Broken()) << "the frozen session is never used again";
    const auto& r = *run->Results[0];
    EXPECT_EQ(r.State, ResultFailed);
    ASSERT_TRUE(r.Err);
    if (inTx) {
      EXPECT_FALSE(driver::IsCanceled(*r.Err)) << "the server never said it stopped, and the end is unknown";
      const std::string said =
          "the connection failed during SELECT: cancelled before the server answered. The transaction may or may "
          "not have ended; reconnect and check";
      EXPECT_EQ(r.Err->Message(), said);
      EXPECT_TRUE(app::Runs::Of(*oc).Unknown());
      EXPECT_EQ(app::Runs::Of(*oc).Tx().Status, driver::TxStatus::Idle);
      ASSERT_TRUE(app::Runs::Of(*oc).TxErr());
      EXPECT_EQ(app::Runs::Of(*oc).TxErr()->Message(), said);
      EXPECT_FALSE(f.app->Runs().EndTx(oc, true)) << "no Commit on an end that is unknown";
      auto again = f.app->Runs().PlanRun(tab, false);
      ASSERT_FALSE(again);
      EXPECT_THAT(again.error().Message(), HasSubstr("may or may not have ended"));
      f.app->Connecting().Reconnect(oc->ID());
    } else {
      // A read the user cancelled is over as cancelled, answer or not.
      EXPECT_TRUE(Is(*r.Err, ErrCanceled)) << r.Err->Message();
      EXPECT_EQ(r.Err->Message(), "cancelled; the server did not stop the statement in time, so Bexlune opened its "
                                  "session again");
      EXPECT_FALSE(app::Runs::Of(*oc).Unknown());
      EXPECT_FALSE(app::Runs::Of(*oc).TxErr());
    }
    reconnected(old);  // on its own outside a transaction
    EXPECT_FALSE(app::Runs::Of(*oc).Unknown());
    // The given-up session's INSERT never reached a COMMIT.
    ASSERT_TRUE(f.Until([&] { return rows() == "0"; })) << rows();
    tab->Editor.SetText("SELECT 41 + 1");
    tab->Editor.SetCaret(0);
    auto next = f.app->Runs().PlanRun(tab, false);
    ASSERT_TRUE(next) << next.error().Message();
    ASSERT_TRUE(f.app->Runs().StartRun(*next));
    ASSERT_TRUE(f.Until([&] { return !tab->run->Running(); }));
    ASSERT_EQ(tab->run->Results[0]->State, ResultDone)
        << (tab->run->Results[0]->Err ? tab->run->Results[0]->Err->Message() : "");
    EXPECT_EQ(tab->run->Results[0]->Rows->View(0, 0).Text, "42");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Unanswered, ::testing::Values(Eng::PG, Eng::Maria),
                         [](const auto& info) { return info.param == Eng::PG ? "PostgreSQL" : "MariaDB"; });

}  // namespace
}  // namespace bexlune::app
