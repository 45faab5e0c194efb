/*
 * Follows editor text on its way to a finished run: choosing and splitting statements, planning
 * and refusing, describing the run target, then running plans and reading their results. The early
 * tests call free functions on plain text or on hand-made connections that have no session. Later
 * ones use two fixtures: one opens an empty SQLite database and only plans on it, the other wraps
 * scripted sessions whose recorded SQL shows what was sent. The randomized and edit-by-edit tests
 * hold shortcuts and caches against the slower direct answer, so both sides must change together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_test_util.h"
#include "app/hub/changes.h"
#include "app/fake_session_test.h"
#include "app/number_rows_test.h"
#include "app/runs/runs.h"
#include "sqltext/classify.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

// Text with one '|' marking the caret: the text without it and the offset.
std::pair<std::string, int64_t> caret(std::string s) {
  // The text must hold a '|': without one find gives npos and erase throws.
  auto at = s.find('|');
  s.erase(at, 1);
  return {s, static_cast<int64_t>(at)};
}

// The cases turn on what lies between the ";", the caret and the next statement. In "SELECT 1;
// |\nSELECT 2;" the caret is at 11 and the next statement at 12; the newline between them gives
// the caret to SELECT 1.
TEST(StatementAt, PicksTheStatementTheCaretRuns) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: none
  } cases[] = {
      {"SEL|ECT 1;\nSELECT 2;", "SELECT 1"},
      {"SELECT 1|;\nSELECT 2;", "SELECT 1"},
      {"SELECT 1;\nSELECT 2;|", "SELECT 2"},
      {"SELECT 1;| SELECT 2;", "SELECT 2"},
      // after a ";" that ends its line: the statement before it
      {"SELECT 1;|\nSELECT 2;", "SELECT 1"},
      {"SELECT 1;  |\nSELECT 2;", "SELECT 1"},
      {"SELECT 1; -- done|\nSELECT 2;", "SELECT 1"},
      {"SELECT 1;| -- done\nSELECT 2;", "SELECT 1"},
      {"SELECT 1; /* done */|\r\nSELECT 2;", "SELECT 1"},
      {"SELECT 1;;|\nSELECT 2;", "SELECT 1"},
      {"SELECT 1; /* spans\nlines */ |SELECT 2;", "SELECT 2"},
      {"SELECT 1; /*| spans\nlines */ SELECT 2;", "SELECT 1"},
      {"SELECT 1;|\n\n-- about two\nSELECT 2;", "SELECT 1"},
      // the next statement starts on the same line: that one
      {"SELECT 1;| SELECT 2;\nSELECT 3;", "SELECT 2"},
      {"SELECT 1; /* c */ |SELECT 2;", "SELECT 2"},
      {"SELECT 1;\n|\nSELECT 2;", "SELECT 1"},
      {"SELECT 1;\n-- about two|\nSELECT 2;", "SELECT 2"},
      {"SELECT 1;\n  |  SELECT 2;", "SELECT 2"},
      {"|\n\nSELECT 1;", "SELECT 1"},
      {"SELECT 1;\n\n|", "SELECT 1"},
      {"SELECT 1 -- trailing note\n|", "SELECT 1 -- trailing note"},
      {"  -- only a comment|\n", nullptr},
      {"|", nullptr},
  };
  for (const auto& c : cases) {
    auto [text, at] = caret(c.text);
    auto got = statementAt(sqltext::FlavorPostgres, text, at);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->sql, c.want) << c.text;
    // The start must point at the same bytes in the text, not just come with the right words,
    // since error positions are counted from it.
    EXPECT_EQ(text.substr(static_cast<size_t>(got->start), got->sql.size()), got->sql) << c.text;
  }
}

// RunTarget counts statements with holdsStatement while planning trims them. If the two disagreed
// on a span, the hint would number or pick statements differently from the run.
TEST(HoldsStatement, AgreesWithTrim) {
  // Pieces that scripts are made of, joined at random (fixed seed).
  const char* pieces[] = {"SELECT 1", " ", "\n", "\t", "\r\n", "-- c\n", "--x\n", "# h\n", "/* b */", "/* a /* n */ */",
                          ";", "'s;'", "\"q\"", "$$ d $$", "-", "/", "#", "\v", "\xC2\xA0", "--", "-- end"};
  uint64_t seed = 42;
  auto next = [&] {
    // A linear congruential generator; unsigned overflow wraps by definition, so the sequence is
    // the same on each platform. The shift keeps the high bits, as the low bits of such a
    // generator repeat quickly.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(seed >> 33);
  };
  int checked = 0;
  for (auto f : {sqltext::FlavorPostgres, sqltext::FlavorMySQL, sqltext::FlavorSQLite}) {
    for (int round = 0; round < 400; ++round) {
      std::string text;
      const size_t parts = 1 + next() % 8;
      for (size_t k = 0; k < parts; ++k) text += pieces[next() % std::size(pieces)];
      for (const auto& sp : sqltext::Split(f, text)) {
        const auto t = sqltext::Trim(f, text, sp);
        // PrintToString shows control characters escaped, so a failing text can be copied back
        // into a case.
        EXPECT_EQ(holdsStatement(f, text, sp), t.end > t.start) << int(f) << " " << ::testing::PrintToString(text);
        ++checked;
      }
    }
  }
  // Guards against a test that passes because it compared almost nothing: 3 flavors of 400 rounds
  // make 1200 texts, with the spans of each counted.
  EXPECT_GT(checked, 1000);
}

// The selection runs from offset 7 up to, but not including, 21, so the text split is "1,
// 2;\nSELECT 3". Both pieces are cut from larger statements and are planned as they stand.
TEST(StatementsIn, ASelectionPlansOnlyItsSelectedParts) {
  std::string text = "SELECT 1, 2;\nSELECT 3, 4;";
  auto from = static_cast<int64_t>(text.find("1, 2"));
  auto to = static_cast<int64_t>(text.find(", 4"));
  auto got = statementsIn(sqltext::FlavorPostgres, text, from, to);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sql, "1, 2");
  // The start is 7, counted in the whole text and not in the selection.
  EXPECT_EQ(got[0].start, from);
  EXPECT_EQ(got[1].sql, "SELECT 3");
}

// Of six statements only UPDATE and DELETE count as writes. The lower-case savepoint checks that
// verbs are matched whatever their case in the text.
TEST(StatementsIn, WritesLeaveTransactionVerbsOut) {
  std::string text = "BEGIN; UPDATE t SET a = 1; COMMIT; SELECT 1; savepoint s; DELETE FROM t";
  auto got = statementsIn(sqltext::FlavorPostgres, text, 0, static_cast<int64_t>(text.size()));
  std::vector<bool> writes;
  for (const auto& p : got) writes.push_back(p.writes);
  EXPECT_EQ(writes, (std::vector<bool>{false, true, false, false, false, true}));
}

// A single column is printed as bare lines with no header, and a NULL there becomes an empty line.
// Several columns become a table with a header, where NULL is spelled out.
TEST(PlanText, OneColumnAndTable) {
  auto one = Rows::NewRows({driver::Column{.Name = "QUERY PLAN"}},
                           {{driver::Cell::Of("Seq Scan on t")}, {driver::Cell::NullCell()}, {driver::Cell::Of("  x")}});
  EXPECT_EQ(planText(*one), "Seq Scan on t\n\n  x");
  auto two = Rows::NewRows({driver::Column{.Name = "id"}, driver::Column{.Name = "detail"}},
                           {{driver::Cell::Of("2"), driver::Cell::Of("SCAN t")},
                            {driver::Cell::Of("3\xC3\xA9\xC3\xA9"), driver::Cell::NullCell()},
                            {driver::Cell::NullCell(), driver::Cell::Of("")}});
  // The first column is as wide as its longest cell, the 4 characters of NULL, plus a gap of 2.
  // The cell with two "é" is 5 bytes but 3 characters and gets 3 blanks, so widths count
  // characters. The last column isn't padded.
  EXPECT_EQ(planText(*two),
            "id    detail\n"
            "2     SCAN t\n"
            "3\xC3\xA9\xC3\xA9   NULL\n"
            "NULL  ");
}

// A plan of SQLite numbers (EXPLAIN's addresses and operands) reads as
// their text, each number made where it is read: the plan keeps no text of
// them after.
TEST(PlanText, SQLiteNumbersAsTheirText) {
  testutil::NumberRows n;
  ASSERT_TRUE(n.kept && n.asText);
  // The rows held as text are the yardstick for the rows held as numbers.
  const std::string want = planText(*n.asText);
  EXPECT_EQ(planText(*n.kept), want);
  // The smallest 64-bit integer must be among the values, or the sign and the full width would go
  // untested.
  EXPECT_NE(want.find("-9223372036854775808"), std::string::npos);
  // Reading the whole plan may leave at most one number's text behind.
  EXPECT_LE(n.kept->numText.size(), 1u);
}

// Command is the tag without its trailing numbers: "INSERT 0 5" loses both, while "CREATE TABLE"
// has none to lose. Counts is true for the writing commands only, so "SELECT 12" gives false in
// spite of its number.
TEST(RunResult, CommandAndCounts) {
  struct Case {
    const char* tag;
    const char* command;
    bool counts;
  } cases[] = {
      {"INSERT 0 5", "INSERT", true}, {"SELECT 12", "SELECT", false}, {"CREATE TABLE", "CREATE TABLE", false},
      {"UPDATE 3", "UPDATE", true},   {"DELETE 0", "DELETE", true},   {"", "", false},
      {"MERGE 2", "MERGE", true},
  };
  for (const auto& c : cases) {
    RunResult r;
    r.Tag = c.tag;
    EXPECT_EQ(r.Command(), c.command) << c.tag;
    EXPECT_EQ(r.Counts(), c.counts) << c.tag;
  }
}

TEST(RunResult, ResumeAnswersOnceAndNeverBlocks) {
  RunResult r;
  r.pause = std::make_shared<PauseSlot>();
  // A second handle on the slot, so the answer can still be read after the result has been
  // resumed.
  auto slot = r.pause;
  EXPECT_TRUE(r.Paused());
  // false stops the statement: it is no longer paused and is marked stopped.
  r.Resume(false);
  EXPECT_FALSE(r.Paused());
  EXPECT_TRUE(r.Stopped);
  r.Resume(true);  // nothing: no longer paused
  EXPECT_TRUE(r.Stopped);
  // The waiting side gets the first answer; the later Resume(true) didn't replace it.
  EXPECT_EQ(slot->Wait(Context::Background()), std::optional<bool>(false));
}

// A server's position counts from 1 within the statement it was sent; the editor needs an offset
// in its own text, plus line and column.
TEST(MarkError, PositionMapsBackToTheEditorText) {
  RunPlan plan;
  plan.flavor = sqltext::FlavorPostgres;
  plan.text = std::string(18, '-') + "\n\nSELECT fromm x";
  plan.version = 7;
  EditorState ed;
  ed.Text = plan.text;
  ed.Version = 7;
  RunResult r;
  r.SQL = "SELECT fromm x";
  r.Start = 20;
  // Position 8 is offset 7 in the statement, and 20 + 7 = 27. The mark then covers the 5
  // characters of "fromm", up to 32.
  auto err = driver::ToError(driver::ServerError{.Severity = "ERROR", .Message = "syntax error", .Position = 8});
  markError(&ed, r, err, plan);
  EXPECT_EQ(r.ErrPos, 27);
  EXPECT_EQ(r.ErrLine, 3);
  EXPECT_EQ(r.ErrCol, 8);
  ASSERT_EQ(ed.Marks.size(), 1u);
  EXPECT_EQ(ed.Marks[0].Start, 27);
  EXPECT_EQ(ed.Marks[0].End, 32);
  EXPECT_EQ(ed.Marks[0].Message, "syntax error");

  // An EXPLAIN run: the prefix's length is taken back off.
  RunResult e;
  e.SQL = "SELECT fromm x";
  e.Start = 20;
  RunPlan ex = plan;
  ex.explain = true;
  // The prefix is 8 characters long, so position 16 in the text sent is position 8 in the
  // statement and maps to 27 again.
  ex.prefix = "EXPLAIN ";
  auto err2 = driver::ToError(driver::ServerError{.Message = "syntax error", .Position = 16});
  // Without an editor state there is nowhere to put a mark, but the result still gets its
  // position.
  markError(nullptr, e, err2, ex);
  EXPECT_EQ(e.ErrPos, 27);

  // No position, or not a server error: nothing.
  RunResult n;
  n.SQL = "x";
  markError(&ed, n, Error("app: other"), plan);
  // -1 stands for no position; 0 would be the first character of the text.
  EXPECT_EQ(n.ErrPos, -1);
}

// The length runs from the offset to the token's end: all 5 characters of "fromm" from offset 7,
// but only "omm" from 9. At the end of the text it is 0.
TEST(TokenLen, TokenOrCharacter) {
  EXPECT_EQ(tokenLen(sqltext::FlavorPostgres, "SELECT fromm x", 7), 5);
  EXPECT_EQ(tokenLen(sqltext::FlavorPostgres, "SELECT fromm x", 9), 3);
  EXPECT_EQ(tokenLen(sqltext::FlavorPostgres, "SELECT  x", 6), 1);  // whitespace: the character
  EXPECT_EQ(tokenLen(sqltext::FlavorPostgres, "SELECT", 6), 0);
}

// ---- the editor transaction and the Work holder ----

OpenConn connNamed(const std::string& name, conn::Env env = conn::EnvDev, bool safe = false) {
  // Open by its state only, with no session behind it: enough for the functions below, which are
  // tested on profile, run state and tabs.
  OpenConn oc;
  oc.Profile.ID = "0123456789abcdef";
  oc.Profile.Name = name;
  oc.Profile.Env = env;
  oc.Profile.SafeMode = safe;
  oc.State = ConnOpen;
  return oc;
}

// Production and safe mode turn manual commit on by default. A choice flagged by manualSet beats
// that default in both directions.
TEST(Tx, ManualCommitDefaults) {
  EXPECT_TRUE(connNamed("p", conn::EnvProduction).ManualCommit());
  EXPECT_TRUE(connNamed("s", conn::EnvDev, true).ManualCommit());
  EXPECT_FALSE(connNamed("d").ManualCommit());
  auto chosen = connNamed("p", conn::EnvProduction);
  app::Runs::Of(chosen).manualSet = true;
  app::Runs::Of(chosen).manual = false;
  EXPECT_FALSE(chosen.ManualCommit());
  auto on = connNamed("d");
  app::Runs::Of(on).manualSet = true;
  app::Runs::Of(on).manual = true;
  EXPECT_TRUE(on.ManualCommit());
}

// The second argument says whether a statement is to be counted, the third whether it was a write.
// The first call passes neither: it opens the transaction and starts its clock.
TEST(Tx, NoteTxCountsStatementsAndWrites) {
  auto oc = connNamed("d");
  app::Runs::Of(oc).noteTx(driver::TxStatus::Active, false, false);
  auto since = app::Runs::Of(oc).tx.Since;
  EXPECT_NE(since, TimePoint{});
  app::Runs::Of(oc).noteTx(driver::TxStatus::Active, true, false);
  app::Runs::Of(oc).noteTx(driver::TxStatus::Active, true, true);
  // A failed status keeps the transaction going: the statement is counted as the third, and Since
  // stays at the first call's time.
  app::Runs::Of(oc).noteTx(driver::TxStatus::Failed, true, false);
  EXPECT_EQ(app::Runs::Of(oc).tx.Status, driver::TxStatus::Failed);
  EXPECT_EQ(app::Runs::Of(oc).tx.Statements, 3);
  EXPECT_EQ(app::Runs::Of(oc).tx.Writes, 1);
  EXPECT_EQ(app::Runs::Of(oc).tx.Since, since);
  // Going idle clears the counts, even though this very call reports a statement and a write.
  app::Runs::Of(oc).noteTx(driver::TxStatus::Idle, true, true);
  EXPECT_EQ(app::Runs::Of(oc).tx.Status, driver::TxStatus::Idle);
  EXPECT_EQ(app::Runs::Of(oc).tx.Statements, 0);
}

// The message depends on who holds the session and on which tab is in front, so the test changes
// one of them at a time.
TEST(Tx, WorkBusyAndReviewBlocked) {
  auto oc = connNamed("shop");
  auto t1 = std::make_shared<Tab>();
  t1->Title = "Query 1";
  auto t2 = std::make_shared<Tab>();
  t2->Title = "Query 2";
  oc.Tabs = {t1, t2};
  // Query 2 is in front while Query 1 runs, so the refusal names the other tab. With Active at 0
  // the running tab is itself in front and the shorter text with the cancel key is used.
  oc.Active = 1;
  EXPECT_EQ(oc.WorkBusy(), "");
  EXPECT_EQ(oc.ReviewBlocked(), "");
  oc.work = app::WorkHolder::Editor;
  oc.workTab = t1;
  EXPECT_EQ(oc.WorkBusy(), "Query 1 is running a statement on shop: wait for it, or cancel it there.");
  EXPECT_EQ(oc.ReviewBlocked(),
            "A statement is running in the SQL editor on shop: wait for it, or cancel it with Ctrl+., before "
            "committing.");
  oc.Active = 0;
  EXPECT_EQ(oc.WorkBusy(), "A statement is running: Ctrl+. cancels it.");
  oc.work = app::WorkHolder::Tx;
  EXPECT_EQ(oc.WorkBusy(), "The transaction is being committed or rolled back.");
  EXPECT_EQ(oc.ReviewBlocked(), "The editor's transaction is being committed or rolled back.");
  oc.work = app::WorkHolder::Review;
  EXPECT_EQ(oc.WorkBusy(), "The staged changes are being committed.");
  // The holder is still Review here, yet the open transaction decides the answer of ReviewBlocked.
  app::Runs::Of(oc).noteTx(driver::TxStatus::Active, false, false);
  EXPECT_EQ(oc.ReviewBlocked(),
            "A transaction is open in the SQL editor on shop: commit or roll it back with the bar under the editor "
            "before committing these changes.");
  // An end without an answer holds the session until a reconnect.
  oc.work = app::WorkHolder::None;
  // The transaction and the holder are both cleared first, so the refusal can come only from the
  // unknown flag.
  app::Runs::Of(oc).tx = TxState{};
  app::Runs::Of(oc).unknown = true;
  const char* unknown = "The transaction may or may not have ended: reconnect to shop first.";
  EXPECT_EQ(oc.WorkBusy(), unknown);
  EXPECT_EQ(oc.ReviewBlocked(), unknown);
  // resetWork also clears that flag, which is what lets statements run again.
  oc.resetWork();
  EXPECT_EQ(oc.WorkBusy(), "");
}

// After a failed end, the message must tell the user whether the data was written, is still held
// open, or can't be known. The status decides this when the server answered.
TEST(Tx, ErrorsSayWhatStateTheDataIsIn) {
  auto server = driver::ToError(driver::ServerError{.Severity = "ERROR", .Code = "40001", .Message = "could not serialize"});
  // A plain error with no answer from the server: the end may have taken effect before the
  // connection broke, so the text promises nothing.
  auto net = Error("read: connection reset by peer");
  struct Case {
    const char* verb;
    Error err;
    driver::TxStatus status;
    std::string want;
  } cases[] = {
      {"COMMIT", server, driver::TxStatus::Idle,
       "COMMIT failed: " + server.Message() + ". The transaction was rolled back: nothing was written"},
      {"ROLLBACK", server, driver::TxStatus::Failed,
       "ROLLBACK failed: " + server.Message() + ". The transaction is still open"},
      {"ROLLBACK", net, driver::TxStatus::Active,
       "the connection failed during ROLLBACK: read: connection reset by peer. The transaction may or may not have "
       "ended; reconnect and check"},
      {"COMMIT", errCommitRolledBack, driver::TxStatus::Idle,
       "the transaction had failed, so COMMIT rolled it back: nothing was written"},
  };
  for (const auto& c : cases) {
    auto e = txError(c.verb, c.err, c.status);
    EXPECT_EQ(e.Message(), c.want);
    // The wording is added around the cause, which callers can still recognise with Is.
    EXPECT_TRUE(Is(e, c.err));
  }
  EXPECT_EQ(beginError(server).Message(), "BEGIN failed, so nothing ran: " + server.Message());
}

// ---- pending changes ----

TEST(Pending, SummaryOfChangesAndTransaction) {
  // Walks one connection from nothing pending through staged changes to an open transaction, as
  // the summary must cover both kinds of unsaved work.
  auto oc = connNamed("shop");
  oc.Changes = std::make_shared<Changes>();
  EXPECT_FALSE(oc.Pending().Any());
  EXPECT_EQ(oc.Pending().TableNames(3), (std::pair<std::vector<std::string>, int>{{}, 0}));
  driver::TableRef users{"public", "users"}, orders{"public", "orders"};
  // Four changes on two tables: the changes are counted singly, while a table is listed once, in
  // the order it was first staged.
  oc.Changes->Set.AddDDL(users, "x");
  oc.Changes->Set.AddDDL(users, "y");
  oc.Changes->Set.AddDDL(orders, "z");
  oc.Changes->Set.AddDDL(users, "w");
  // The set is changed directly here, so the version has to be raised by hand for the summary to
  // be rebuilt.
  ++oc.Changes->version;
  auto p = oc.Pending();
  EXPECT_EQ(p.Changes, 4);
  EXPECT_EQ(p.Tables, (std::vector<driver::TableRef>{users, orders}));
  EXPECT_EQ(p.TableNames(3).first, (std::vector<std::string>{"users", "orders"}));
  Tab tt;
  tt.Kind = TabKind::Table;
  tt.Table = orders;
  EXPECT_TRUE(oc.Staged(tt));
  // The table reference is unchanged; the tab's kind alone makes the answer false.
  tt.Kind = TabKind::Query;
  EXPECT_FALSE(oc.Staged(tt));
  // The list is cached by version.
  oc.Changes->Set.AddDDL({"audit", "users"}, "v");
  // Still two tables, because the version hasn't moved since the summary was made.
  EXPECT_EQ(oc.Pending().Tables.size(), 2u);
  ++oc.Changes->version;
  // Two schemas now have a "users" table, so both names carry their schema, while "orders" is
  // unambiguous and stays short.
  EXPECT_EQ(oc.Pending().TableNames(3).first,
            (std::vector<std::string>{"public.users", "orders", "audit.users"}));
  // A transaction counts only while the connection is open.
  oc.Changes->Set.Changes.clear();
  ++oc.Changes->version;
  app::Runs::Of(oc).noteTx(driver::TxStatus::Active, true, true);
  EXPECT_TRUE(oc.Pending().Any());
  EXPECT_EQ(oc.Pending().TxWrites, 1);
  // The transaction is still noted on the connection, but a failed connection has nothing left to
  // commit.
  oc.State = ConnFailed;
  EXPECT_FALSE(oc.Pending().Any());
}

// Five tables with a limit of 3 give the first three names and the 2 left over.
TEST(Pending, TableNamesLimit) {
  Pending p;
  for (auto n : {"a", "b", "c", "d", "e"}) p.Tables.push_back({"s", n});
  auto [names, more] = p.TableNames(3);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(more, 2);
}

// ---- planning on a live SQLite connection ----

struct PlanFixture : ::testing::Test {
  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;
  // The database has no tables. That is enough, as planning only reads the text and the
  // connection's state and sends no statement.
  void SetUp() override {
    auto c = testutil::Connect(*f.app, testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "user.db")));
    // A fatal failure in SetUp keeps the test body from running with oc unset.
    ASSERT_TRUE(c);
    oc = f.app->Open(c);
  }
};

// Goes through the refusals and the conditions for a confirmation, changing one setting at a time
// on the same tab.
TEST_F(PlanFixture, RefusalsAndConfirm) {
  auto tab = testutil::AddQueryTab(*f.app, *oc, "  -- nothing\n");
  auto p = f.app->Runs().PlanRun(tab, false);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "Nothing to run: write a statement in the editor first.");

  tab->Editor.SetText("BEGIN;\nUPDATE t SET a = 1;\nCOMMIT");
  oc->Profile.Env = conn::EnvProduction;
  oc->Profile.Name = "prod";
  // Production would turn manual commit on by default and so suppress the confirmation; the
  // explicit choice turns it off.
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = false;
  p = f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(p) << p.error().Message();
  // Three statements are planned but the title speaks of 1 write, since BEGIN and COMMIT are
  // transaction verbs.
  EXPECT_EQ(p->Statements(), 3);
  ASSERT_TRUE(p->Confirm);
  EXPECT_EQ(p->Confirm->Title, "Run 1 write on prod without a transaction?");
  EXPECT_EQ(p->Confirm->Button, "Run 1 write");
  EXPECT_EQ(p->Confirm->Message,
            "prod is tagged production. Manual commit is off, so each statement is committed as it runs and cannot "
            "be rolled back. Turn manual commit on to run them in a transaction you commit yourself.");
  app::Runs::Of(*oc).manual = true;
  EXPECT_FALSE(f.app->Runs().PlanRun(tab, true)->Confirm);
  app::Runs::Of(*oc).manual = false;
  // Manual commit is off again, so only the open transaction can account for the missing
  // confirmation.
  app::Runs::Of(*oc).noteTx(driver::TxStatus::Active, false, false);
  EXPECT_FALSE(f.app->Runs().PlanRun(tab, true)->Confirm);
  app::Runs::Of(*oc).noteTx(driver::TxStatus::Idle, false, false);
  // A connection that is neither production nor in safe mode runs its writes unasked; safe mode
  // alone brings the question back, with its own reason.
  oc->Profile.Env = conn::EnvDev;
  EXPECT_FALSE(f.app->Runs().PlanRun(tab, true)->Confirm);
  oc->Profile.SafeMode = true;
  p = f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(p->Confirm);
  EXPECT_THAT(p->Confirm->Message, ::testing::StartsWith("prod is in safe mode. "));

  tab->Editor.SetText("EXPLAIN SELECT 1");
  auto e = f.app->Runs().PlanExplain(tab);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Message(), "This statement is already an EXPLAIN: run it with Ctrl+\xE2\x86\xB5.");
  tab->Editor.SetText("SELECT 1");
  e = f.app->Runs().PlanExplain(tab);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->explain);
  // SQLite's own prefix, taken from the dialect of the live connection.
  EXPECT_EQ(e->prefix, "EXPLAIN QUERY PLAN ");
  EXPECT_FALSE(e->Confirm);

  // The refusal is the text of WorkBusy passed through unchanged.
  oc->work = app::WorkHolder::Tx;
  p = f.app->Runs().PlanRun(tab, false);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "The transaction is being committed or rolled back.");
  oc->work = app::WorkHolder::None;
  oc->State = ConnFailed;
  p = f.app->Runs().PlanRun(tab, false);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "Not connected: reconnect to run statements.");
}

TEST_F(PlanFixture, RunTargetIsCachedAndFollowsTheCaret) {
  auto tab = testutil::AddQueryTab(*f.app, *oc,
                                   "SELECT 1;\n"
                                   "\n"
                                   "\n"
                                   "SELECT 2,\n"
                                   "  3\n"
                                   "  FROM t;\n"
                                   "SELECT 4; SELECT 5;\n"
                                   "SELECT 6");
  tab->Editor.SetCaret(static_cast<int64_t>(tab->Editor.Text.find("3")));
  auto t = f.app->Runs().RunTarget(tab);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (RunTarget{.N = 2, .Count = 1, .Of = 5, .FirstLine = 3, .LastLine = 5}));
  EXPECT_EQ(app::Runs::Of(*tab).target.version, tab->Editor.Version);
  tab->Editor.Select(2, static_cast<int64_t>(tab->Editor.Text.find("4;")));
  t = f.app->Runs().RunTarget(tab);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (RunTarget{.N = 0, .Count = 3, .Of = 5, .FirstLine = 0, .LastLine = 6}));
  // The cache must not keep the old answer: the new text has no statement.
  tab->Editor.SetText("-- nothing");
  EXPECT_FALSE(f.app->Runs().RunTarget(tab));
}

// The hint names the statement a caret after a line's closing ";" points
// at, not the one on the next line.
TEST_F(PlanFixture, RunTargetAfterALinesSemicolon) {
  // UPDATE is the only write of the three statements, so the writes flag checked below tells which
  // one was planned.
  const std::string text = "SELECT * FROM t;  -- all\nUPDATE t SET v = 'zz' WHERE id = 3; SELECT 2;\n";
  auto tab = testutil::AddQueryTab(*f.app, *oc, text);
  struct Case {
    int64_t at;
    RunTarget want;
  } cases[] = {
      {static_cast<int64_t>(text.find(';')) + 1, {.N = 1, .Count = 1, .Of = 3, .FirstLine = 0, .LastLine = 0}},
      {static_cast<int64_t>(text.find('\n')), {.N = 1, .Count = 1, .Of = 3, .FirstLine = 0, .LastLine = 0}},
      {static_cast<int64_t>(text.find('\n')) + 1, {.N = 2, .Count = 1, .Of = 3, .FirstLine = 1, .LastLine = 1}},
      {static_cast<int64_t>(text.find("3;")) + 2, {.N = 3, .Count = 1, .Of = 3, .FirstLine = 1, .LastLine = 1}},
      {static_cast<int64_t>(text.size()) - 1, {.N = 3, .Count = 1, .Of = 3, .FirstLine = 1, .LastLine = 1}},
  };
  for (const Case& c : cases) {
    tab->Editor.SetCaret(c.at);
    auto t = f.app->Runs().RunTarget(tab);
    ASSERT_TRUE(t) << c.at;
    EXPECT_EQ(*t, c.want) << c.at;
    // The same caret is planned as well, since the hint is of use only if it names what the run
    // would take.
    auto p = f.app->Runs().PlanRun(tab, false);
    ASSERT_TRUE(p) << c.at;
    ASSERT_EQ(p->stmts.size(), 1u);
    EXPECT_EQ(p->stmts[0].writes, c.want.N == 2) << c.at;
  }
}

// The expected target is built from statementsIn and statementAt, which lex the whole text anew,
// and compared with the one from the cached split. The trigger piece has ";" inside its body, and
// another piece has one inside a string.
TEST_F(PlanFixture, RunTargetAgreesWithPlanningOnRandomScripts) {
  const char* pieces[] = {"SELECT 1", "SELECT\n  2", " ", "\n", "\n\n", "-- c\n", "/* b */", ";", "; ", "'s;\n'",
                          "CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END", "  "};
  uint64_t seed = 7;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(seed >> 33);
  };
  auto tab = testutil::AddQueryTab(*f.app, *oc, "");
  const auto fl = sqltext::FlavorSQLite;
  // Counts newlines on its own, so a mistake in the line counting of the code under test can't
  // hide in the expected value.
  auto line = [](const std::string& t, int64_t at) {
    return static_cast<int>(std::count(t.begin(), t.begin() + at, '\n'));
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t parts = 1 + next() % 10;
    for (size_t k = 0; k < parts; ++k) text += pieces[next() % std::size(pieces)];
    tab->Editor.SetText(text);
    // The + 1 lets the caret also stand after the last character.
    const auto at = static_cast<int64_t>(next() % (text.size() + 1));
    tab->Editor.SetCaret(at);
    auto all = statementsIn(fl, text, 0, static_cast<int64_t>(text.size()));
    auto want = statementAt(fl, text, at);
    auto got = f.app->Runs().RunTarget(tab);
    ASSERT_EQ(got.has_value(), want.has_value() && !all.empty()) << ::testing::PrintToString(text) << " @" << at;
    if (!got) continue;
    int n = 0;
    // N is the place of the chosen statement among those found, told by its start, as two
    // statements may have the same words.
    for (size_t k = 0; k < all.size(); ++k)
      if (all[k].start == want->start) n = static_cast<int>(k) + 1;
    const auto end = want->start + static_cast<int64_t>(want->sql.size());
    EXPECT_EQ(*got, (RunTarget{.N = n, .Count = 1, .Of = static_cast<int>(all.size()), .FirstLine = line(text, want->start),
                               .LastLine = line(text, end - 1)}))
        << ::testing::PrintToString(text) << " @" << at;
  }
}

// A script typed and taken back a piece at a time, as keys change it: the
// target of the edited tab (its statements split again only around each
// edit) is at every step the target of a tab given the same text at once.
TEST_F(PlanFixture, RunTargetAcrossEditsAgreesWithAFreshSplit) {
  // Thirty lines on both sides leave many spans that an edit doesn't touch, so kept and shifted
  // ones are tested as well. A line has three ";" but one separator: the others are in a string
  // and in a comment.
  std::string pad;
  for (int i = 0; i < 30; ++i) pad += "SELECT a, 'x;y' FROM t; -- c;\n";
  // An opening quote, comment or bracket changes how the text after it is read until it is closed
  // or taken back, so one key can merge or split spans far beyond the caret.
  struct Edit {
    const char* what;  // typed at the caret, or nullptr to delete
    int64_t at;        // offset into the middle part
    int64_t removed;
  } edits[] = {
      {"'", 5, 0},  {nullptr, 5, 1},   {"/*", 0, 0}, {"*/", 30, 0},   {nullptr, 0, 2},
      {"[", 12, 0}, {"]", 16, 0},      {";", 3, 0},  {nullptr, 3, 1}, {"CREATE TRIGGER tr BEGIN SELECT 1; ", 0, 0},
      {"END;", 40, 0}, {"\n", 8, 0}, {nullptr, 0, 30},
  };
  // In SQLite the brackets quote a name, so the ";" in [a;b] separates nothing until an edit
  // breaks the pair.
  const std::string middle = "SELECT 1; SELECT 2; SELECT [a;b]; SELECT 3;\nSELECT 4;";
  std::string text = pad + middle + pad;
  auto tab = testutil::AddQueryTab(*f.app, *oc, text);
  auto fresh = testutil::AddQueryTab(*f.app, *oc, "");
  const auto lead = static_cast<int64_t>(pad.size());
  for (const Edit& e : edits) {
    const int64_t at = lead + e.at;
    if (e.what) text.insert(static_cast<size_t>(at), e.what);
    else text.erase(static_cast<size_t>(at), static_cast<size_t>(e.removed));
    tab->Editor.SetText(text);
    fresh->Editor.SetText(text);
    // With its target cleared, this tab has no earlier split to build on and must split the whole
    // text.
    Runs::Of(*fresh).target = {};
    // One caret at the edit, one in the part before it, one a little further on and one near the
    // end, where the kept spans have been shifted. The first call after an edit updates the split
    // and the others reuse it.
    for (int64_t caret : {at, lead - 3, lead + 20, static_cast<int64_t>(text.size()) - 4}) {
      tab->Editor.SetCaret(caret);
      fresh->Editor.SetCaret(caret);
      auto got = f.app->Runs().RunTarget(tab);
      auto want = f.app->Runs().RunTarget(fresh);
      ASSERT_EQ(got.has_value(), want.has_value()) << text << " @" << caret;
      if (got) EXPECT_EQ(*got, *want) << ::testing::PrintToString(text) << " @" << caret;
    }
    // Compares the spans themselves, which also catches a wrong one that none of the four carets
    // touches.
    EXPECT_EQ(Runs::Of(*tab).target.spans.Spans(), sqltext::Split(sqltext::FlavorSQLite, text));
  }
}

// ---- runs over a scripted session ----

struct FakeRun : ::testing::Test {
  testutil::AppFixture f;
  std::shared_ptr<OpenConn> oc;
  std::shared_ptr<fake::Session> work;
  void open(fake::Script s) {
    // The test keeps the working session, so it can read afterwards which SQL was sent. Browsing
    // gets a session of its own with the same script.
    work = std::make_shared<fake::Session>(s);
    auto browse = std::make_shared<fake::Session>(s);
    oc = f.app->Open(Connection::WithSessions(testutil::SQLiteProfile("/nowhere.db"), browse, work, &f.app->Tasks()));
  }
};

// The exception comes while BEGIN is sent, before either statement, and must still end the run in
// an orderly state.
TEST_F(FakeRun, AFaultInTheRunTaskFailsTheStatementThatRan) {
  open(fake::Script{.rows = 3, .execThrows = true});
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;  // BEGIN goes first, and Exec throws
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT 1; SELECT 2");
  auto p = f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE(f.app->Runs().StartRun(*p));
  auto run = tab->run;
  ASSERT_TRUE(f.Until([&] { return !run->Running(); }));
  // The fault is put on the first statement, the second is marked as not run, and the session is
  // released for further work.
  EXPECT_EQ(run->Results[0]->State, ResultFailed);
  ASSERT_TRUE(run->Results[0]->Err);
  EXPECT_THAT(run->Results[0]->Err->Message(), ::testing::StartsWith("app: the run panicked: boom\n#0 "));
  EXPECT_EQ(run->Results[1]->State, ResultNotRun);
  EXPECT_EQ(oc->work, app::WorkHolder::None);
  // Only BEGIN was sent: nothing followed after the fault.
  EXPECT_EQ(work->rec->sql, std::vector<std::string>{"BEGIN"});
}

// A rerun repeats what ran last and not what the caret points at now, though the editor's text has
// changed in between.
TEST_F(FakeRun, RerunRepeatsTheLastRunsStatements) {
  open(fake::Script{.rows = 2, .cols = 1});
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT 1;\nSELECT 2;\nSELECT 3");
  tab->Editor.SetCaret(static_cast<int64_t>(tab->Editor.Text.find("2")));
  // Nothing run yet: the statement at the caret.
  auto p = f.app->Runs().PlanRerun(tab);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Statements(), 1);
  EXPECT_EQ(p->stmts[0].sql, "SELECT 2");
  ASSERT_TRUE(f.app->Runs().StartRun(*p));
  ASSERT_TRUE(f.Until([&] { return !tab->run->Running(); }));
  // Taken before the edit, to show that the rerun's plan carries the version and the text its
  // statement offsets belong to.
  const auto version = tab->Editor.Version;
  tab->Editor.SetText("SELECT 9");
  auto again = f.app->Runs().PlanRerun(tab);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->Statements(), 1);
  EXPECT_EQ(again->stmts[0].sql, "SELECT 2");
  EXPECT_EQ(again->version, version);
  EXPECT_EQ(again->text, "SELECT 1;\nSELECT 2;\nSELECT 3");
  // A run restored from a kept result is not rerun: the caret's statement is.
  tab->run->Restored = Restored{};
  again = f.app->Runs().PlanRerun(tab);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stmts[0].sql, "SELECT 9");
}

// Manual commit is on and the result is large, the two conditions that would bring a BEGIN and a
// pause to an ordinary run.
TEST_F(FakeRun, ExplainRunsUnderThePrefixWithoutBeginOrPause) {
  open(fake::Script{.rows = 20000, .cols = 1});
  app::Runs::Of(*oc).manualSet = true;
  app::Runs::Of(*oc).manual = true;
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT * FROM t");
  auto p = f.app->Runs().PlanExplain(tab);
  ASSERT_TRUE(p);
  ASSERT_TRUE(f.app->Runs().StartRun(*p));
  auto run = tab->run;
  ASSERT_TRUE(f.Until([&] { return !run->Running(); }));
  auto& r = *run->Results[0];
  EXPECT_EQ(r.State, ResultDone);
  EXPECT_TRUE(r.IsPlan);
  EXPECT_FALSE(r.Stopped);
  EXPECT_EQ(r.Rows->Len(), 20000);  // no pause in an explain run
  // The one statement sent is the prefix and the query; a BEGIN would be listed before it.
  EXPECT_EQ(work->rec->sql, std::vector<std::string>{"EXPLAIN QUERY PLAN SELECT * FROM t"});
  // The rows of the plan's single column are joined line by line, so the first two cells and their
  // newlines make 10 characters.
  EXPECT_EQ(r.Plan.substr(0, 10), "r0c0\nr1c0\n");
}

TEST_F(FakeRun, APageBeyondItsTextLimitEndsTheStatementKeepingEarlierRows) {
  open(fake::Script{.rows = 3000, .cols = 1, .cellText = "abcd"});
  auto tab = testutil::AddQueryTab(*f.app, *oc, "SELECT * FROM t; SELECT 2");
  auto p = f.app->Runs().PlanRun(tab, true);
  ASSERT_TRUE(p);
  // The limit is shared by the whole program, so its old value is put back once the run has ended.
  const auto saved = MaxPageText;
  MaxPageText = 1999;  // the 500th four-byte cell of the first page passes the limit
  ASSERT_TRUE(f.app->Runs().StartRun(*p));
  auto run = tab->run;
  ASSERT_TRUE(f.Until([&] { return !run->Running(); }));
  MaxPageText = saved;
  auto& r = *run->Results[0];
  EXPECT_EQ(r.State, ResultFailed);
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(Is(*r.Err, ErrPageTooLarge));
  // 499 cells of 4 bytes make 1996, within 1999; the next would make 2000. The rows read before it
  // are kept.
  EXPECT_EQ(r.Rows->Len(), 499);
  // The failure also stops the run, so the second statement isn't tried.
  EXPECT_EQ(run->Results[1]->State, ResultNotRun);
}

}  // namespace
}  // namespace bexlune::app

namespace bexlune::app {
namespace {

// The statements whose success reads the schema and the structure tabs again.
TEST(Planning, ChangesStructure) {
  // The statements go through sqltext::Verb first, so a leading comment and lower case must not
  // hide the verb. TRUNCATE is false because only rows go.
  const std::pair<const char*, bool> cases[] = {
      {"ALTER TABLE t ADD CONSTRAINT c CHECK (q >= 0)", true},
      {"create index i on t (q)", true},
      {"/* x */ DROP VIEW v", true},
      {"COMMENT ON COLUMN t.q IS 'qty'", true},
      {"RENAME TABLE a TO b", true},
      {"SELECT 1", false},
      {"INSERT INTO t VALUES (1)", false},
      {"TRUNCATE t", false},
      {"WITH x AS (SELECT 1) SELECT * FROM x", false},
      {"BEGIN", false},
  };
  // One flavor is used for the whole table, including RENAME TABLE, because ChangesStructure looks
  // only at the verb.
  for (const auto& [sql, want] : cases)
    EXPECT_EQ(ChangesStructure(sqltext::Verb(sqltext::FlavorPostgres, sql)), want) << sql;
}

}  // namespace
}  // namespace bexlune::app
