// What the assistant panel shows, without a window: run-mode and role
// rows, the note and the context line, a stored chat's time, the error
// notice's action, the time column and the starters by connection and
// context tab; the toggle's focus request and the explore hint.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>

#include "app/assistant/ai.h"
#include "app/assistant/aiaccount.h"
#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/aipanel.h"
#include "ui/mainwin/view.h"

namespace bexlune::ui::mainwin {
namespace {

using namespace std::chrono_literals;

// Checks the words and choices the assistant panel shows, first as plain functions over hand-made
// settings, profiles, tables and facts, then over a connection to a real SQLite file. Starters
// passes callbacks that write down their calls, so a suggestion's effect can be compared as text.
// Fixture opens the file and loads its schema for the tests of the context line, the facts, the
// toggle and the explore hint. The last test draws the whole view and follows the panel from the
// key check to the prompt, so its frames and waits have to keep their order.
TEST(AIPanel, RunModeAndRoleRows) {
  struct Mode {
    std::string value;
    int want;
  };
  // A value in no row falls back to 0, which is Manual, so an unknown setting never turns on
  // automatic runs.
  for (const auto& c : std::vector<Mode>{{"", 0}, {"reads", 1}, {"all", 2}, {"sometimes", 0}})
    EXPECT_EQ(runModeIndex(c.value), c.want) << c.value;
  struct Role {
    std::string persona;
    int want;
  };
  // "pirate" and the empty role land on the same row as "bi", the first one.
  for (const auto& c : std::vector<Role>{{"bi", 0}, {"developer", 2}, {"coo", 5}, {"pirate", 0}, {"", 0}})
    EXPECT_EQ(roleIndex(ai::Persona(c.persona)), c.want) << c.persona;
  EXPECT_EQ(aiRunModes[1].Label, "Auto: reads");
  EXPECT_EQ(aiRunModes[2].Toast, "reads and writes automatically");
}

// The note is made of parts joined by a middle dot: where writes are staged, then what is sent,
// then the sharing of automatic results.
TEST(AIPanel, Note) {
  struct Case {
    bool samples;
    std::string env;
    bool safe, readOnly;
    std::string mode;
    int pending;
    std::string want;
  };
  // Staging is named for "all" with production, a read-only profile or safe mode, but not for a
  // plain local one. Sample rows drop out when the setting is off, in safe mode or in production,
  // and production is given as the reason only when the setting itself is on. Pending shares
  // replace the schema and automatic-run parts: with 1234 pending in safe mode, the staging part
  // stays and "1,234 shared results" follows it.
  const Case cases[] = {
      {true, "local", false, false, "", 0, "Schema and up to 5 sample rows a table"},
      {false, "local", false, false, "", 0, "Schema only \u00b7 no sample rows"},
      {true, "dev", true, false, "", 0, "Schema only \u00b7 no sample rows"},
      {true, "production", false, false, "", 0, "Schema only \u00b7 sample rows off for production"},
      {false, "production", false, false, "", 0, "Schema only \u00b7 no sample rows"},
      {true, "local", false, false, "reads", 0,
       "Schema and up to 5 sample rows a table \u00b7 results of automatic runs are shared"},
      {true, "production", false, false, "all", 0,
       "Writes are staged here \u00b7 Schema only \u00b7 sample rows off for production \u00b7 results of automatic "
       "runs are shared"},
      {true, "local", false, true, "all", 0,
       "Writes are staged here \u00b7 Schema and up to 5 sample rows a table \u00b7 results of automatic runs are "
       "shared"},
      {true, "local", false, false, "all", 0,
       "Schema and up to 5 sample rows a table \u00b7 results of automatic runs are shared"},
      {false, "local", false, false, "reads", 1, "1 shared result go with your next question"},
      {true, "production", false, false, "", 2, "2 shared results go with your next question"},
      {false, "local", true, false, "all", 1234, "Writes are staged here \u00b7 1,234 shared results go with your next question"},
  };
  for (const auto& c : cases) {
    app::Settings s;
    s.AISampleRows = c.samples;
    s.AIRunMode = c.mode;
    conn::Profile p;
    p.Env = c.env;
    p.SafeMode = c.safe;
    p.ReadOnly = c.readOnly;
    EXPECT_EQ(aiNote(s, p, c.pending), c.want) << c.env << " " << c.mode << " " << c.pending;
  }
}

// A point in local time. std::tm counts years from 1900 and months from 0, hence the two
// subtractions, and tm_isdst = -1 lets mktime work out daylight saving for that date. Noon by
// default keeps the day clear of midnight.
app::TimePoint local(int year, int month, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(AIPanel, ChatWhen) {
  // A fixed "now" keeps the expected texts the same on whatever day the test runs.
  auto now = local(2026, 3, 20);
  struct Case {
    app::TimePoint t;
    std::string want;
  };
  // March 12 is eight days back, past the week, so it gets month and day. January 2 and December
  // 30 are only three days apart, but the second falls in the year before and so shows its full
  // date.
  const Case cases[] = {
      {now - 30s, "now"},
      {now - 2h, "2 hours ago"},
      {now - 24h * 6, "6 days ago"},
      {local(2026, 3, 12), "Mar 12"},
      {local(2026, 1, 2), "Jan 2"},
      {local(2025, 12, 30), "2025-12-30"},
      {local(2024, 3, 7), "2024-03-07"},
  };
  for (const auto& c : cases) EXPECT_EQ(chatWhen(now, c.t), c.want) << c.want;
}

// The action is chosen from words in the error text, so rewording those messages can turn "Open
// Settings" into "Dismiss".
TEST(AIPanel, NoticeAction) {
  struct Case {
    std::string err, want;
  };
  const Case cases[] = {
      {"No API key is set for Anthropic.", "Open Settings"},
      {"The provider answered 401 Unauthorized.", "Open Settings"},
      {"Choose a model in Settings.", "Open Settings"},
      {"The request timed out after 60 s.", "Dismiss"},
      {"api key missing", "Dismiss"},  // the words as the texts spell them
  };
  for (const auto& c : cases) EXPECT_EQ(noticeAction(c.err), c.want) << c.err;
}

// Columns keep the order given, which matters to aiTimeColumn, as it takes the first that fits.
driver::Table table(std::string name, std::vector<std::pair<std::string, std::string>> cols) {
  driver::Table t;
  t.Ref = {"public", std::move(name)};
  for (auto& [n, ty] : cols) t.Columns.push_back({.Name = n, .Type = ty});
  return t;
}

TEST(AIPanel, TimeColumnAndFirstLine) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> cols;
    std::string want;
  };
  // created_on wins over the earlier updated_at because its name speaks of creation. "seen" is
  // taken when no such name exists, whatever the letter case of its type. The type has to fit as
  // well: date_added is text and gives nothing, and neither does an interval.
  const Case cases[] = {
      {{{"id", "integer"}, {"updated_at", "timestamp with time zone"}, {"created_on", "date"}}, "created_on"},
      {{{"id", "integer"}, {"took", "interval"}}, ""},
      {{{"id", "integer"}, {"seen", "DATETIME"}, {"inserted", "TIMESTAMP"}}, "inserted"},
      {{{"id", "integer"}, {"seen", "DateTime"}, {"note", "text"}}, "seen"},
      {{{"date_added", "text"}}, ""},
      {{{"stamp", "time"}, {"Added_By_Date", "date"}}, "Added_By_Date"},
  };
  for (const auto& c : cases) {
    auto t = table("orders", c.cols);
    EXPECT_EQ(aiTimeColumn(&t), c.want);
  }
  // No table is a valid input, as the facts hold a null table when the tab's table is not in the
  // schema.
  EXPECT_EQ(aiTimeColumn(nullptr), "");
  EXPECT_EQ(firstLine("near \"selec\": syntax error\nLINE 1: selec 1"), "near \"selec\": syntax error");
  EXPECT_EQ(firstLine("one line"), "one line");
  EXPECT_EQ(firstLine(""), "");
}

// The starters' titles for a connection, and what each does.
struct Starters {
  std::vector<std::string> calls;
  // The callbacks hold this object's address, so a copied Starters would go on writing into the
  // first one's calls. Use it where it was made.
  starterActions act{
      .ask = [this](std::string q) { calls.push_back("ask " + q); },
      .action = [this](int n) { calls.push_back("action " + std::to_string(n)); },
      .focus = [this] { calls.push_back("focus"); },
      .explore = [this] { calls.push_back("explore"); },
  };
  // Builds the list without running any of it, so calls stays empty.
  std::vector<std::string> titles(const starterFacts& f) {
    std::vector<std::string> out;
    for (const auto& s : aiStarterList(f, act)) out.push_back(s.item.Title);
    return out;
  }
};

// The title matters: it is quoted in "Explain the query in Query 1".
std::shared_ptr<app::Tab> queryTab() {
  auto t = std::make_shared<app::Tab>();
  t->Kind = app::TabQuery;
  t->Title = "Query 1";
  return t;
}

// Has no title, so "Describe orders" has to come from the table's name.
std::shared_ptr<app::Tab> tableTab() {
  auto t = std::make_shared<app::Tab>();
  t->Kind = app::TabTable;
  t->Table = {"public", "orders"};
  return t;
}

// Pins which starters appear and in what order. A repair of the last error comes first and writing
// SQL from a description comes last.
TEST(AIPanel, StarterLists) {
  auto timed = table("orders", {{"id", "integer"}, {"created_at", "timestamp"}});
  auto plain = table("orders", {{"id", "integer"}});
  std::pair<std::string, std::string> failed{"selec 1", "syntax error at or near \"selec\"\nLINE 1"};
  struct Case {
    std::string name;
    starterFacts facts;
    std::vector<std::string> want;
  };
  // Exploring is offered while the connection is open and has no rules. With a time column the
  // table tab offers a chart over time; without one, or without a definition, "Find related
  // tables" fills the list instead. A statement can be explained on a closed connection, but
  // "Optimise with EXPLAIN" is gone there.
  const std::vector<Case> cases = {
      {"failed query, statement, open, no rules",
       {.label = "shop", .open = true, .noRules = true, .tab = queryTab(), .lastError = failed, .statement = true},
       {"Fix the last error", "Explore shop and write its rules", "Explain the query in Query 1",
        "Optimise with EXPLAIN", "Write SQL from a description"}},
      {"table with a time column, rules kept",
       {.label = "shop", .open = true, .tab = tableTab(), .table = &timed},
       {"Describe orders", "Chart orders over time", "Check data quality", "Write SQL from a description"}},
      {"table without a time column",
       {.label = "shop", .open = true, .tab = tableTab(), .table = &plain},
       {"Describe orders", "Check data quality", "Find related tables", "Write SQL from a description"}},
      {"table not in the schema",
       {.label = "shop", .open = true, .tab = tableTab()},
       {"Describe orders", "Check data quality", "Find related tables", "Write SQL from a description"}},
      {"blank query tab, rules kept",
       {.label = "shop", .open = true, .tab = queryTab()},
       {"Tour the database", "Write SQL from a description"}},
      {"closed connection with a statement",
       {.label = "shop", .open = false, .tab = queryTab(), .statement = true},
       {"Explain the query in Query 1", "Tour the database", "Write SQL from a description"}},
      {"no tab, no rules",
       {.label = "shop", .open = true, .noRules = true},
       {"Explore shop and write its rules", "Tour the database", "Write SQL from a description"}},
  };
  for (const auto& c : cases) {
    Starters s;
    EXPECT_EQ(s.titles(c.facts), c.want) << c.name;
  }
}

// Runs what each starter does and compares the recorded calls, since the titles alone would not
// show two starters with swapped actions.
TEST(AIPanel, WhatStartersDo) {
  auto timed = table("orders", {{"id", "integer"}, {"created_at", "timestamp"}});
  std::pair<std::string, std::string> failed{"selec 1", "syntax error\nLINE 1"};
  Starters s;
  starterFacts f{.label = "shop", .open = true, .noRules = true, .tab = queryTab(), .lastError = failed,
                 .statement = true};
  auto list = aiStarterList(f, s.act);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_TRUE(list[0].item.Danger);
  EXPECT_EQ(list[0].item.Detail, "syntax error");
  EXPECT_EQ(list[0].item.Icon, "alert");
  for (size_t i = 1; i < list.size(); i++) EXPECT_FALSE(list[i].item.Danger);
  // Run in list order, so the calls line up with the titles: fix is action 1, then explore,
  // explain is action 0, optimise is action 2, and writing SQL just focuses the prompt.
  for (auto& st : list) st.do_();
  EXPECT_EQ(s.calls, (std::vector<std::string>{"action 1", "explore", "action 0", "action 2", "focus"}));

  Starters t;
  // The facts here are a temporary, gone by the time do_ runs below, so each starter has to keep
  // its own copy of the names it puts into a question.
  auto tl = aiStarterList({.label = "shop", .open = true, .tab = tableTab(), .table = &timed}, t.act);
  ASSERT_EQ(tl.size(), 4u);
  EXPECT_EQ(tl[1].item.Detail, "Rows per month by created_at");
  for (auto& st : tl) st.do_();
  EXPECT_EQ(t.calls,
            (std::vector<std::string>{
                "action 3",
                "ask Chart the number of rows in public.orders per month by created_at, over the last 12 months.",
                "ask Check public.orders for data quality problems: NULLs in columns that should have values, "
                "duplicate keys or rows, and values out of the usual range. Write the queries that find them.",
                "focus"}));

  Starters u;
  auto ul = aiStarterList({.label = "shop", .open = true}, u.act);
  // With no tab and noRules left false, the tour moves up to first place.
  ul[0].do_();
  EXPECT_EQ(u.calls, std::vector<std::string>{
                         "ask Give me a tour of shop: the main tables, what each holds, and how they connect."});
}

// ---- Over a real SQLite file ----

std::string shop(const std::string& dir) {
  std::string path = dir + "/shop.db";
  sqlite3* db = nullptr;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns one.
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, created_at TIMESTAMP);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return path;
}

// A plain struct and not a GoogleTest fixture, so a test can make a fresh one inside a loop. fx
// comes first so that it outlives the view and the connection.
struct Fixture {
  app::testutil::AppFixture fx;
  View v;
  std::shared_ptr<app::OpenConn> oc;

  Fixture() {
    v.Use(ModelsOf(*fx.app));
    auto p = app::testutil::SQLiteProfile(shop(fx.dir.Path()));
    // Shown wherever the schema gives no database name, and in the text of the set-up card.
    p.Name = "Shop file";
    auto c = app::testutil::Connect(*fx.app, p);
    oc = fx.app->Open(c);
    auto s = c->Schema(Context::Background(), false);
    EXPECT_TRUE(s);
    // Put in place by hand, so the tests need not wait for the app to load the schema itself.
    oc->schema = std::make_shared<const driver::Schema>(*s);
  }
};

TEST(AIPanel, ContextOfAConnection) {
  Fixture x;
  auto& as = x.fx.app->AI().Assistant(x.oc);
  auto c = aiContext(x.fx.app->Settings(), *x.oc, as);
  EXPECT_TRUE(c.Engine.starts_with("SQLite 3.")) << c.Engine;
  EXPECT_EQ(c.Database, x.oc->schema->Database);
  EXPECT_EQ(c.Tab, "");
  EXPECT_EQ(c.Env, "local");
  EXPECT_EQ(c.Note, "Schema only \u00b7 no sample rows");
  // Follows databaseLabel's own fallback, so the check holds whether or not the schema names its
  // database.
  EXPECT_EQ(databaseLabel(*x.oc), x.oc->schema->Database.empty() ? "Shop file" : x.oc->schema->Database);

  x.fx.app->OpenTable("main", "orders");
  // Begins with "staging" but is not that word, so it must show as "local": environments match
  // whole, not by prefix.
  x.oc->Profile.Env = "staging-eu";
  c = aiContext(x.fx.app->Settings(), *x.oc, as);
  EXPECT_EQ(c.Tab, "orders");
  EXPECT_EQ(c.Env, "local");

  // Without a loaded schema: no database, and the connection's name labels it.
  x.oc->schema = nullptr;
  c = aiContext(x.fx.app->Settings(), *x.oc, as);
  EXPECT_EQ(c.Database, "");
  EXPECT_EQ(databaseLabel(*x.oc), "Shop file");
}

// Shows that the statement's look is kept in `seen` from one call to the next and redone when the
// text or the caret changes.
TEST(AIPanel, FactsOfTheContextQueryTab) {
  Fixture x;
  auto& as = x.fx.app->AI().Assistant(x.oc);
  aiView::statementSeen seen;
  // Spaces and line feeds alone make a query tab with no statement in it.
  x.fx.app->Diagnostics().OpenQueryText("  \n ");
  auto t = x.oc->ActiveTab();
  ASSERT_TRUE(t && t->Kind == app::TabQuery);
  auto f = starterFactsOf(*x.oc, as, seen);
  EXPECT_EQ(f.tab, t);
  EXPECT_FALSE(f.statement);
  EXPECT_FALSE(f.lastError);
  EXPECT_TRUE(f.open);
  // A new text is looked at again; the same one is not split again.
  t->Editor.SetText("select 1;\nselect 2");
  t->Editor.SetCaret(3);
  EXPECT_TRUE(starterFactsOf(*x.oc, as, seen).statement);
  // Changing the kept answer by hand shows that it is used: the caret still stands in "select 1",
  // so a fresh look would say true.
  seen.has = false;  // what was seen stands while nothing changed
  EXPECT_FALSE(starterFactsOf(*x.oc, as, seen).statement);
  // Offset 12 lies in the second statement, which starts at 10. The text is unchanged, so the
  // caret's move alone has to cause the new look.
  t->Editor.SetCaret(12);
  EXPECT_TRUE(starterFactsOf(*x.oc, as, seen).statement);
}

// The focus is a request left in the prompt's state for a later frame to act on, so no drawing is
// needed to test it.
TEST(AIPanel, ToggleFocusesThePromptWhenItOpens) {
  Fixture x;
  auto& av = x.v.conn(x.oc->ID()).ai;
  x.v.ToggleAssistant();
  EXPECT_TRUE(x.v.AssistantOpen());
  EXPECT_TRUE(av.prompt.focus);
  // Cleared by hand, as no frame is drawn here to use it up. Otherwise the check after closing
  // would see the request left from opening.
  av.prompt.focus = false;
  x.v.ToggleAssistant();
  EXPECT_FALSE(x.v.AssistantOpen());
  EXPECT_FALSE(av.prompt.focus);
}

TEST(AIPanel, ExploreHintOnlyInManualMode) {
  for (std::string mode : {"", "reads", "all"}) {
    // A new app and view for each mode, so a toast from the manual round can't be seen in the
    // next.
    Fixture x;
    auto s = x.fx.app->Settings();
    s.AIRunMode = mode;
    x.fx.app->SetSettings(s);
    x.v.assistantPart().exploreForRules(x.oc);
    EXPECT_EQ(x.v.waitingToast(),
              mode.empty() ? "Run queries is Manual: press Run the queries and continue under each reply, or choose "
                             "Auto: reads."
                           : "")
        << mode;
  }
}

// The body in its states: the spinner alone until the key check answers,
// the set-up card without a provider, the prompt once an endpoint is set.
TEST(AIPanel, BodyStates) {
  Fixture x;
  kit::testing::Driver d;
  d.size = {1200, 700};
  // Draws the whole window's view and not just the panel, so the checks also cover how the panel
  // is reached.
  d.build = [&](platform::Frame& f) { return x.v(f); };
  // Opened before the first frame, so that this frame already draws the panel's body and asks for
  // the key check.
  x.v.ToggleAssistant();
  d.Run();
  ASSERT_FALSE(x.fx.app->AIAccount().AIReady().second);  // asked in this frame, not answered yet
  EXPECT_NE(d.Find("Checking the assistant's key"), nullptr);
  EXPECT_EQ(d.Find("Set up the assistant"), nullptr);
  EXPECT_EQ(d.Find("Ask the assistant", platform::Role::TextField), nullptr);

  // The pair's second half says that the check has answered, the first that the assistant is
  // ready. An answer of "not ready" ends the wait too.
  ASSERT_TRUE(x.fx.Until([&] { return x.fx.app->AIAccount().AIReady().second; }));
  d.Run();
  EXPECT_EQ(d.Find("Checking the assistant's key"), nullptr);
  EXPECT_NE(d.Find("Set up the assistant"), nullptr);
  EXPECT_NE(d.Find("It sends the schema of Shop file and your question. Rows are sent only when you share them."),
            nullptr);
  EXPECT_EQ(d.Find("Ask the assistant", platform::Role::TextField), nullptr);

  // An OpenAI-compatible endpoint with a model needs no key.
  auto s = x.fx.app->Settings();
  s.AIProvider = "openai";
  s.AIBaseURL = "http://127.0.0.1:9/v1";
  s.AIModel = "m";
  x.fx.app->SetSettings(s);
  // This frame lets the panel ask again under the new settings, before the wait for the answer.
  d.Run();
  // Waits for both halves: the second was already true from the first check, so it would not show
  // that the new settings had been looked at.
  ASSERT_TRUE(x.fx.Until([&] { return x.fx.app->AIAccount().AIReady() == std::pair{true, true}; }));
  d.Run();
  EXPECT_EQ(d.Find("Set up the assistant"), nullptr);
  const auto* prompt = d.Find("Ask the assistant", platform::Role::TextField);
  ASSERT_NE(prompt, nullptr);
  // The focus asked for on opening has to last through the spinner and the set-up card until there
  // is a prompt to take it.
  EXPECT_TRUE(prompt->Focused);  // opening the panel asked for it
  EXPECT_NE(d.Find("Tour the database", platform::Role::Button), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::mainwin
