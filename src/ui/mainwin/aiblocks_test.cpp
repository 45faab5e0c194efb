// The assistant's blocks without a window: the summary line, a running
// script's line and its next redraw, the tab-separated text, and the
// props of a block and of its result from the reply's message.

#include "ui/mainwin/aiblocks.h"

#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/view.h"
#include "testing/sqlite_file.h"


namespace bexlune::ui::mainwin {
namespace {

using namespace std::chrono_literals;
using platform::Role;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Each row holds the single cell "x", so a test sets the row count alone; rowsOf(0) gives a result
// without rows.
Rows rowsOf(size_t n) { return Rows(n, {std::optional<std::string>("x")}); }

TEST(AIResultLine, SaysWhatTheRunGave) {
  struct Case {
    const char* name;
    app::AIResult r;
    std::string want;
  };
  // Script, Running, None and Err keep their defaults here, so the result reads as a finished
  // read. The other cases start from it and change only the fields that pick another wording.
  auto read = [](int q, size_t rows, bool truncated, std::chrono::nanoseconds took) {
    app::AIResult r;
    r.Query = q;
    r.Rows = rowsOf(rows);
    r.Truncated = truncated;
    r.Took = took;
    return r;
  };
  // The 1500 µs are set for each script case and come out as "1 ms": the line cuts to whole
  // milliseconds and does not round up to 2.
  auto script = [&](int queries, bool none, size_t rows) {
    app::AIResult r = read(2, rows, false, 1500us);
    r.Script = true;
    r.Queries = queries;
    // None is apart from the row count: a read without rows says "0 rows", a script with None set
    // says "returned nothing".
    r.None = none;
    return r;
  };
  // The row count and time are zero here, and the expected line leaves both out, since neither is
  // final while the query runs.
  app::AIResult running = read(1, 0, false, 0ns);
  running.Running = true;
  app::AIResult failed = read(3, 0, false, 0ns);
  failed.Err = Error("boom");
  // The cancellation is wrapped under "script", so the line must look through the wrapping to say
  // "cancelled" where other errors give "failed".
  app::AIResult cancelled = read(3, 0, false, 0ns);
  cancelled.Err = Wrap(ErrCanceled, "script");
  const Case cases[] = {
      {"one row", read(1, 1, false, 12ms), "Result 1 · read-only · 1 row · 12 ms"},
      {"no rows under a millisecond", read(4, 0, false, 400us), "Result 4 · read-only · 0 rows · <1 ms"},
      {"truncated", read(1, 200, true, 7ms), "Result 1 · read-only · first 200 rows · 7 ms"},
      {"script returned nothing", script(3, true, 0), "Result 2 · script · 3 queries · returned nothing · 1 ms"},
      {"script of one query", script(1, false, 2), "Result 2 · script · 1 query · 2 rows · 1 ms"},
      {"running", running, "Result 1 · running…"},
      {"failed", failed, "Result 3 · failed"},
      {"cancelled by the user", cancelled, "Result 3 · cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(aiResultLine(c.r), c.want) << c.name;
}

TEST(ScriptRunningLine, CountsQueriesAndSecondsAndWakesAtTheNextSecond) {
  // A fixed start keeps the test off the real clock: "now" is passed in as this point plus the
  // case's elapsed time.
  const auto at = std::chrono::system_clock::time_point(1000s);
  struct Case {
    const char* name;
    int queries;
    std::string current;
    std::chrono::nanoseconds elapsed;
    RunningLine want;
  };
  // Next is what is left of the second under way: at 59.5 s the text is "59 s" and changes in 500
  // ms, at 2.3 s in 700 ms. On a whole second it is a full second and not zero, which would ask
  // for a redraw at once. A current query picks "running query 1"; without one the line counts the
  // queries run. A start after now counts as 0 s.
  const Case cases[] = {
      {"first query for 75 s", 1, "SELECT 1", 75s, {"Result 5 · script · running query 1 · 1:15", 1s}},
      {"over an hour", 1, "SELECT 1", 3725s, {"Result 5 · script · running query 1 · 1:02:05", 1s}},
      {"59.5 s", 2, "", 59500ms, {"Result 5 · script · 2 queries run · 59 s", 500ms}},
      {"one query run", 1, "", 2300ms, {"Result 5 · script · 1 query run · 2 s", 700ms}},
      {"nothing yet", 0, "", 0ns, {"Result 5 · script · running · 0 s", 1s}},
      {"clock behind the start", 0, "", -3s, {"Result 5 · script · running · 0 s", 1s}},
  };
  for (const auto& c : cases) {
    app::AIResult r;
    r.Query = 5;
    r.Script = true;
    r.Running = true;
    r.At = at;
    r.Queries = c.queries;
    r.Current = c.current;
    // The cast is needed where the system clock ticks in units coarser than a nanosecond: the sum
    // would then not convert to its time_point by itself.
    EXPECT_EQ(scriptRunningLine(r, at + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.elapsed)),
              c.want)
        << c.name;
  }
}

TEST(ResultTSV, TabsAndLineFeedsInValuesBecomeBlanksAndNullsAreWritten) {
  app::AIResult r;
  r.Columns = {{.Name = "a"}, {.Name = "b"}};
  // Traced: the line feed in "one\ntwo" and the tab in "x\ty" each become one blank, while the
  // carriage return stays. The missing value is written "NULL" but the empty string stays an empty
  // cell, so the second row ends with a tab and its line feed.
  r.Rows = {{std::string("one\ntwo"), std::nullopt}, {std::string("x\ty\r"), std::string("")}};
  EXPECT_EQ(resultTSV(r), "a\tb\none two\tNULL\nx y\r\t\n");
  // With no columns and no rows the header line is still written, as a bare line feed.
  app::AIResult empty;
  EXPECT_EQ(resultTSV(empty), "\n");
}

// q is the number under which the message keeps the block's result, staged mark and automatic run,
// so it must match the keys a test sets in the message.
ai::Block sqlBlock(int q, std::string code) { return {.Lang = "sql", .Info = "sql", .Code = std::move(code), .Query = q}; }

TEST(SQLBlockProps, FollowTheMessage) {
  struct Case {
    const char* name;
    // Changes a fresh message before the props are built; null leaves it untouched.
    std::function<void(app::ChatMessage&)> setUp;
    bool fenceOpen;
    aiBlockContext ctx;
    std::function<void(const panes::AISQLBlockProps&)> check;
  };
  aiBlockContext readOpen{.name = "shop", .open = true, .reads = true};
  aiBlockContext writeOpen{.name = "shop", .open = true, .reads = false};
  const Case cases[] = {
      {"streaming", nullptr, true, readOpen,
       [](const auto& p) {
         // Streaming comes from fenceOpen, and an open fence does not by itself take CanRun away.
         EXPECT_TRUE(p.Streaming);
         EXPECT_TRUE(p.CanRun);
         EXPECT_EQ(p.RunTip, "");
       }},
      {"running", [](app::ChatMessage& m) {
         auto r = std::make_shared<app::AIResult>();
         r->Running = true;
         m.results[1] = r;
       }, false, readOpen, [](const auto& p) { EXPECT_TRUE(p.Running); }},
      {"closed connection", nullptr, false, {.name = "shop", .open = false, .reads = true},
       [](const auto& p) {
         // The tip carries the connection's name from the context and is empty while the block can
         // run.
         EXPECT_FALSE(p.CanRun);
         EXPECT_EQ(p.RunTip, "shop is not connected");
       }},
      {"staged write", [](app::ChatMessage& m) { m.staged[1] = true; }, false, writeOpen,
       [](const auto& p) {
         // The staged mark comes from the message, but only the context's written flag turns it
         // into a commit; this case leaves that unset, the next one sets it.
         EXPECT_TRUE(p.Staged);
         EXPECT_FALSE(p.Committed);
         EXPECT_FALSE(p.Read);
       }},
      {"staged write committed since", [](app::ChatMessage& m) { m.staged[1] = true; }, false,
       {.name = "shop", .open = true, .written = true}, [](const auto& p) { EXPECT_TRUE(p.Committed); }},
      {"read answering a failed statement offers Replace", nullptr, false,
       {.name = "shop", .open = true, .reads = true, .fixes = "SELEC 1"}, [](const auto& p) { EXPECT_TRUE(p.Replace); }},
      {"write never offers Replace", nullptr, false, {.name = "shop", .open = true, .fixes = "SELEC 1"},
       [](const auto& p) { EXPECT_FALSE(p.Replace); }},
      {"committed automatically in 0.4 ms", [](app::ChatMessage& m) {
         // The context's written flag is unset here, so the automatic run's own Committed is
         // enough to show the block as committed.
         auto& a = m.autoOf(1);
         a.Ran = a.Committed = true;
         a.Took = 400us;
       }, false, writeOpen,
       [](const auto& p) {
         EXPECT_TRUE(p.Committed);
         EXPECT_EQ(p.Note, "Committed automatically · <1 ms");
         EXPECT_EQ(p.Err, "");
       }},
      {"committed automatically in 12.7 ms", [](app::ChatMessage& m) {
         // Ran stays unset and the note still appears: it hangs on Committed. The 12.7 ms are cut
         // to 12.
         auto& a = m.autoOf(1);
         a.Committed = true;
         a.Took = 12700us;
       }, false, writeOpen, [](const auto& p) { EXPECT_EQ(p.Note, "Committed automatically · 12 ms"); }},
      {"staged by the automatic run", [](app::ChatMessage& m) { m.autoOf(1).Staged = "it drops or truncates: review it first"; },
       false, writeOpen,
       [](const auto& p) { EXPECT_EQ(p.Note, "Staged, not run automatically: it drops or truncates: review it first."); }},
      {"automatic commit failed", [](app::ChatMessage& m) {
         m.autoOf(1).Err = Error("duplicate key.");
         m.autoOf(1).Staged = "ignored";
       }, false, writeOpen,
       [](const auto& p) {
         // The error wins over the staged reason, so Note stays empty. The full stop already
         // ending "duplicate key." is not doubled, while the staged reason above, which has none,
         // gets one.
         EXPECT_EQ(p.Err, "Not committed: duplicate key. It stays staged; the queries after it did not run.");
         EXPECT_EQ(p.Note, "");
         EXPECT_FALSE(p.Committed);
       }},
      {"a read with an automatic error shows neither", [](app::ChatMessage& m) { m.autoOf(1).Err = Error("x"); },
       false, readOpen,
       [](const auto& p) {
         EXPECT_EQ(p.Err, "");
         EXPECT_EQ(p.Note, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::ChatMessage m;
    // Calling an empty std::function throws, so cases without a setUp must skip the call.
    if (c.setUp) c.setUp(m);
    auto p = sqlBlockProps(m, c.fenceOpen, sqlBlock(1, "SELECT 1"), c.ctx);
    // These hold for all cases, whatever the message says: text, number and Read come straight
    // from the block and the context.
    EXPECT_EQ(p.SQL, "SELECT 1");
    EXPECT_EQ(p.Query, 1);
    EXPECT_EQ(p.Read, c.ctx.reads);
    c.check(p);
  }
}

TEST(ScriptBlockProps, FollowTheMessage) {
  app::ChatMessage m;
  // Open is false while the call below passes true for fenceOpen, which shows that Streaming
  // follows the argument and not the block.
  ai::Block b{.Lang = "js", .Info = "js run", .Code = "return 1", .Open = false, .Query = 2};
  auto p = scriptBlockProps(m, true, b, {.name = "shop", .open = false});
  EXPECT_TRUE(p.Streaming);
  EXPECT_FALSE(p.Running);
  EXPECT_FALSE(p.CanRun);
  EXPECT_EQ(p.RunTip, "shop is not connected");
  EXPECT_EQ(p.Query, 2);
  auto r = std::make_shared<app::AIResult>();
  r->Running = true;
  // The key 2 is the block's Query. The call above found no result under it, hence its Running was
  // false.
  m.results[2] = r;
  EXPECT_TRUE(scriptBlockProps(m, false, b, {.open = true}).Running);
}

TEST(ResultProps, TableOrErrorAndTheRunningLine) {
  const auto at = std::chrono::system_clock::time_point(5000s);
  app::AIResult r;
  r.Query = 1;
  // One column of each sort: Int and Decimal are marked numeric, Text is not.
  r.Columns = {{.Name = "id", .Kind = driver::Kind::Int}, {.Name = "name", .Kind = driver::Kind::Text},
               {.Name = "price", .Kind = driver::Kind::Decimal}};
  r.Rows = {{std::string("1"), std::string("a"), std::nullopt}};
  r.Took = 3ms;
  // Ran adds "ran automatically" to the end of the line.
  app::AIAuto ran{.Ran = true};
  auto v = resultProps(r, &ran, false, at);
  EXPECT_EQ(v.props.Line, "Result 1 · read-only · 1 row · 3 ms · ran automatically");
  EXPECT_EQ(v.props.Columns, (std::vector<std::string>{"id", "name", "price"}));
  EXPECT_EQ(v.props.Numeric, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(v.props.Rows.size(), 1u);
  EXPECT_FALSE(v.props.Script);
  // A finished result has no text that changes with time, so no redraw is due.
  EXPECT_EQ(v.redraw, 0ns);
  // Rows is cut to the 8 shown while Count keeps the full 200, from which the table can tell how
  // many are left out.
  r.Rows = rowsOf(200);
  v = resultProps(r, nullptr, false, at);
  EXPECT_EQ(v.props.Rows.size(), 8u) << "only the rows shown are copied";
  EXPECT_EQ(v.props.Count, 200);

  // r still holds its columns and 200 rows; the error must hide them.
  r.Err = Error("relation \"x\" does not exist");
  v = resultProps(r, nullptr, false, at);
  EXPECT_EQ(v.props.Err, "relation \"x\" does not exist");
  EXPECT_TRUE(v.props.Columns.empty());
  EXPECT_TRUE(v.props.Rows.empty());
  // A cancelled statement is recognised through its wrapping and gets a fixed text in place of the
  // error's own message.
  r.Err = Wrap(driver::ErrStatementCanceled, "postgres");
  EXPECT_EQ(resultProps(r, nullptr, false, at).props.Err, "Cancelled.");

  app::AIResult s;
  s.Query = 2;
  s.Script = true;
  s.Running = true;
  // 2.25 s have passed, so the line says "2 s" and the next redraw is due in 750 ms.
  s.At = at - 2s - 250ms;
  s.Queries = 1;
  // Each run of blanks and line feeds becomes one blank and the ends are trimmed, so the query
  // fits on one line.
  s.Current = "\n  SELECT *\n   FROM orders  ";
  v = resultProps(s, nullptr, true, at);
  EXPECT_EQ(v.props.Line, "Result 2 · script · running query 1 · 2 s");
  EXPECT_EQ(v.props.Current, "SELECT * FROM orders");
  EXPECT_TRUE(v.props.Script);
  EXPECT_TRUE(v.props.Running);
  EXPECT_EQ(v.redraw, 750ms);
}

// A reply to "fix the last error" on a SQLite file: its block replaces the
// failed statement in the query tab's editor, and once that is gone, is
// inserted instead; staging says how to review. Each says so in a toast.
TEST(AISQLBlockActions, ReplaceFallsBackToInsertAndStageSaysHowToReview) {
  app::testutil::AppFixture fx;
  auto c = app::testutil::Connect(*fx.app, app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(fx.dir, "fix.db")));
  ASSERT_TRUE(c);
  auto oc = fx.app->Open(c);
  View v;
  v.Use(ModelsOf(*fx.app));
  v.Run("new-query");
  auto tab = oc->ActiveTab();
  ASSERT_TRUE(tab && tab->Kind == app::TabKind::Query);
  // The failed statement stands between two good ones, so the check on the text also shows that
  // its neighbours and its semicolon stay as they were.
  tab->Editor.SetText("SELECT 1;\nSELEC 2;\nSELECT 3;");
  app::Assistant& as = fx.app->AI().Assistant(oc);
  auto ask = std::make_shared<app::ChatMessage>();
  ask->Role = "user";
  ask->Text = "Fix the last error";
  ask->about = "SELEC 2";
  auto reply = std::make_shared<app::ChatMessage>();
  reply->Role = "assistant";
  reply->Text = "Fixed:\n\n```sql\nSELECT 2\n```\n\nAnd a write:\n\n```sql\nCREATE TABLE t (n INTEGER)\n```\n";
  // Both messages are put in place directly, so no model is asked.
  as.messages = {ask, reply};

  kit::testing::Driver d;
  // The closure holds v, oc and reply by reference; they are declared before the driver and so
  // outlive it.
  d.build = [&](platform::Frame& f) {
    auto root = f.Column().Padding(10).Gap(10);
    for (const auto& b : reply->Blocks()) v.assistantPart().aiSQL(f, root, oc, reply, b.Open, b);
    return root;
  };
  d.Run();
  // Block 1 reads and answers the failed statement, so it offers Replace in place of Insert; block
  // 2 writes and keeps Insert.
  EXPECT_EQ(d.Find("Insert query 1 into editor", Role::Button), nullptr);
  EXPECT_NE(d.Find("Insert query 2 into editor", Role::Button), nullptr) << "a write never replaces";
  d.Click("Replace the failed statement with query 1", Role::Button);
  EXPECT_EQ(tab->Editor.Text, "SELECT 1;\nSELECT 2;\nSELECT 3;");
  EXPECT_EQ(v.waitingToast(), "Replaced the statement in Query 1");
  // The button still offers Replace, but "SELEC 2" left the editor with the first click, so the
  // text is appended after a blank line.
  d.Click("Replace the failed statement with query 1", Role::Button);
  EXPECT_EQ(tab->Editor.Text, "SELECT 1;\nSELECT 2;\nSELECT 3;\n\nSELECT 2");
  EXPECT_EQ(v.waitingToast(), "The statement that failed is no longer in the editor: inserted instead.");

  d.Click("Stage query 2 as change", Role::Button);
  EXPECT_TRUE(reply->Staged(2));
  EXPECT_EQ(oc->Changes->Len(), 1u);
  EXPECT_EQ(v.waitingToast(), "Staged 1 change. Review it with Ctrl+S.");
  EXPECT_NE(d.Find("Staged", Role::Status), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::mainwin
