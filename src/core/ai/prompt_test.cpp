/*
 * Pins down the texts sent with a model request. The role tests compare each table row and the
 * shape of its prompt; the Prompt tests build small schemas with helpers and compare whole context
 * blocks, their order and their byte budget. The remaining tests read the fixed texts:
 * expectInOrder looks for phrases in sequence, and the examples inside the system prompt go
 * through the parsers for blocks, charts and rules. Rewording a fixed text therefore often needs a
 * change here too.
 */
#include "core/ai/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "core/ai/blocks.h"
#include "core/ai/rules.h"
#include "core/ai/schema_test.h"

namespace bexlune::ai {
namespace {

using namespace testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fails unless every needle occurs in text, each after the one before.
void expectInOrder(std::string_view text, const std::vector<std::string>& needles, const char* label) {
  // This is the end of the last needle found, so a needle listed twice needs two occurrences:
  // "10,000 rows" stands twice in the system prompt's list and must be found again after
  // `truncated`.
  size_t at = 0;
  for (const auto& n : needles) {
    size_t p = text.find(n, at);
    // A second search from the start tells a missing needle from one that stands only too early.
    // The position stays where it was, so one failure does not spoil the search for the needles
    // after it.
    if (p == std::string_view::npos) {
      ADD_FAILURE() << label << ": " << (text.find(n) == std::string_view::npos ? "missing: " : "out of order: ")
                    << n;
      continue;
    }
    at = p + n.size();
  }
}

TEST(Persona, TheSixRoles) {
  // The expected texts are written out again, in the order Personas() must give, so that a changed
  // or moved table row fails.
  struct Case {
    Persona id;
    const char* name;
    const char* brief;
  } cases[] = {
      {PersonaBI, "BI analyst", "KPIs, trends and comparisons for reports"},
      {PersonaData, "Data analyst", "Sound metrics, data quality, distributions"},
      {PersonaDeveloper, "Developer", "Correct, fast SQL and how the schema fits"},
      {PersonaCEO, "CEO", "The state of the business and what to decide"},
      {PersonaCFO, "CFO", "Revenue, costs, margins, cash, unit economics"},
      {PersonaCOO, "COO", "Throughput, cycle times, bottlenecks, SLAs"},
  };
  ASSERT_EQ(Personas().size(), 6u);
  for (size_t i = 0; i < 6; i++) {
    const auto& c = cases[i];
    EXPECT_EQ(Personas()[i], c.id);
    EXPECT_EQ(c.id.Name(), c.name);
    EXPECT_EQ(c.id.Brief(), c.brief);
    std::string_view p = c.id.prompt();
    EXPECT_GE(p.size(), 600u) << c.name;
    EXPECT_LE(p.size(), 800u) << c.name;
    // One opening sentence, then the four bullets in order, one a line.
    auto lines = RuleLines(p);
    // Four line feeds make five lines: the opening sentence and four bullets, with none after the
    // last, since Prompt adds that line feed itself.
    ASSERT_EQ(std::count(p.begin(), p.end(), '\n'), 4) << c.name;
    EXPECT_THAT(std::string(p), Not(StartsWith("-")));
    // The first needle starts with the opening sentence's full stop, the others with a line feed,
    // so a label in the middle of a line does not count.
    expectInOrder(p, {".\n- Goal: ", "\n- Point of view: ", "\n- Voice: ", "\n- Shape: "}, c.name);
  }
  // For an id without a row the lookups must give empty views rather than follow a null row.
  Persona none("analyst");
  EXPECT_EQ(none.Name(), "");
  EXPECT_EQ(none.Brief(), "");
  EXPECT_EQ(none.prompt(), "");
}

// Outer blanks and case are forgiven, inner blanks are not: "c f o" is no role. An unknown id
// comes back as the empty Persona, not as one that keeps the text.
TEST(Persona, Parse) {
  EXPECT_EQ(ParsePersona(" CFO "), PersonaCFO);
  EXPECT_EQ(ParsePersona("\tDeveloper\n"), PersonaDeveloper);
  EXPECT_EQ(ParsePersona("analyst"), Persona());
  EXPECT_EQ(ParsePersona(""), Persona());
  EXPECT_EQ(ParsePersona("c f o"), Persona());
}

// With no schema read the overview is three lines, and the question "orders" adds no table block.
// Rules are trimmed as a whole, and rules of blanks alone leave out their block, tags included.
TEST(Prompt, WithoutASchema) {
  Context c;
  c.Engine = conn::EnginePostgres;
  c.Database = "app";
  auto p = Prompt(c, "orders");
  EXPECT_EQ(p.Context, "<database>\nEngine: PostgreSQL\nDatabase: app\nThe schema has not been read yet.\n</database>\n");
  EXPECT_EQ(p.System, kSystemPrompt);
  c.Rules = "\n\n  - Money is in cents  \n\n";
  EXPECT_EQ(Prompt(c, "orders").Context,
            "<database>\nEngine: PostgreSQL\nDatabase: app\nThe schema has not been read yet.\n</database>\n"
            "\n<database_rules>\n- Money is in cents\n</database_rules>\n");
  c.Rules = " \n\t ";
  EXPECT_THAT(Prompt(c, "orders").Context, Not(HasSubstr("<database_rules>")));
}

// The customers table points to regions by a foreign key, and orders stands apart. The active SQL
// names customers, so that table and its target are described while orders is not; the later
// checks change the question and then drop the SQL.
TEST(Prompt, BlocksInOrder) {
  auto regions = Tab("", "regions", {Col("id")}, {"id"});
  auto customers = Tab("", "customers", {Col("id"), Col("region_id")}, {"id"});
  customers.ForeignKeys = {FK({"region_id"}, {"", "regions"}, {"id"})};
  auto orders = Tab("", "orders", {Col("id")}, {"id"});
  auto c = Ctx(conn::EngineSQLite, SchemaOf({regions, customers, orders}));
  c.Database = "shop.db";
  c.Rules = "Money is in cents.";
  c.ActiveSQL = "select * from customers";
  auto p = Prompt(c, "");
  // The expected text has no "Relevant tables:" heading, because Prompt cuts it off the front of
  // the details. The bodies come from describeTable, so this checks the choice and order of
  // tables, not the wording of a description.
  EXPECT_EQ(p.Context, "<database>\n" + c.Overview() + "</database>\n" +
                           "\n<database_rules>\nMoney is in cents.\n</database_rules>\n" +
                           "\n<relevant_tables>\n" + c.describeTable(customers) + c.describeTable(regions) +
                           "</relevant_tables>\n")
      << "an empty question adds the SQL's tables and their targets only";
  EXPECT_THAT(Prompt(c, "orders").Context, HasSubstr("</database_rules>\n\n<relevant_tables>\nTABLE customers\n"));
  // Without SQL, a question that matches no table gives no details, and an empty result must not
  // leave empty tags behind.
  c.ActiveSQL.clear();
  EXPECT_THAT(Prompt(c, "weather").Context, Not(HasSubstr("<relevant_tables>")));
}

// Overview and descriptions together have to stay within 40,000 bytes in two situations: an
// overview that leaves a little room, and one that uses up the budget alone.
TEST(Prompt, OneBudgetForOverviewAndDetails) {
  // Long table names make even the shortest outline large.
  std::vector<driver::Table> tables;
  for (int i = 0; i < 450; i++) {
    std::vector<driver::TableColumn> cols;
    for (int k = 0; k < 60; k++) cols.push_back(Col(fmt::format("column_{}", k), "character varying(255)"));
    // Each name is 72 bytes long ("t000", an underscore, 60 times x, "_orders"), so the 450 names
    // alone take 32,400 bytes.
    tables.push_back(Tab("", fmt::format("t{:03}_{}_orders", i, std::string(60, 'x')), cols, {"column_0"}));
  }
  auto c = Ctx(conn::EngineSQLite, SchemaOf(tables));
  std::string overview = c.Overview();
  // These bounds check the setup itself: outside them the test would no longer exercise an
  // overview that leaves some room, but not enough for every description.
  ASSERT_GT(overview.size(), 30000u);
  ASSERT_LT(overview.size(), 40000u);
  auto p = Prompt(c, "orders");  // a level-1 match for every table
  auto start = p.Context.find("<relevant_tables>\n");
  // A substr from npos would throw, so the test has to end here when the block is missing.
  ASSERT_NE(start, std::string::npos);
  std::string block = p.Context.substr(start);
  EXPECT_THAT(block, EndsWith("(more relevant tables left out to keep the context short)\n</relevant_tables>\n"));
  std::string details = c.Details("orders", 1 << 30);
  // 18 is the length of the opening tag with its line feed; the closing note and the end tag are
  // cut off too, so what is kept is the table descriptions alone.
  std::string kept = block.substr(18, block.size() - 18 - std::string("(more relevant tables left out to keep the "
                                                                      "context short)\n</relevant_tables>\n")
                                                                 .size());
  // The sum counts the heading too, which Details wrote before Prompt removed it; the closing note
  // stands outside the sum.
  EXPECT_LE(overview.size() + std::string("\nRelevant tables:\n").size() + kept.size(), 40000u);
  EXPECT_FALSE(kept.empty());

  // An overview past the budget leaves room for no description at all.
  for (auto& t : tables) t.Ref.Name = std::string(40, 'y') + "_" + t.Ref.Name;
  // The prefix adds 41 bytes to each name: 113 times 450 is 50,850, so the budget handed to
  // Details is negative and only the closing note comes back.
  auto big = Ctx(conn::EngineSQLite, SchemaOf(tables));
  ASSERT_GT(big.Overview().size(), 40000u);
  EXPECT_THAT(Prompt(big, "orders").Context,
              EndsWith("</database>\n\n<relevant_tables>\n(more relevant tables left out to keep the context "
                       "short)\n</relevant_tables>\n"));
}

TEST(Prompt, RoleSection) {
  Context c;
  c.Engine = conn::EngineSQLite;
  // The upper-case id is in the list because Prompt does not fold case: ParsePersona would turn
  // "CFO" into "cfo", but a Persona built directly from it has no row.
  for (const char* none : {"", "analyst", "CFO"}) {
    c.Persona = Persona(none);
    EXPECT_EQ(Prompt(c, "").System, kSystemPrompt) << none;
  }
  c.Persona = PersonaCFO;
  EXPECT_EQ(Prompt(c, "").System, std::string(kSystemPrompt) + "\n\nYour role: CFO.\n" +
                                      std::string(PersonaCFO.prompt()) + "\n" + std::string(kRoleClosingLine));
  EXPECT_EQ(kRoleClosingLine,
            "- The role sets your goal, your point of view and your voice. Every rule above still holds: SQL in its "
            "blocks, the safety rules, the chart rules. Write in the person's language.");
}

TEST(SystemPrompt, CarriesEveryNumberLiteralAndInfoString) {
  // The limits are in bytes, so "…" and other characters outside ASCII count more than once. The
  // lower bound catches a text cut short, the upper one a text that has grown.
  EXPECT_GE(kSystemPrompt.size(), 15000u);
  EXPECT_LE(kSystemPrompt.size(), 16500u);
  // The needles follow the order of the prompt's sections. Moving a paragraph can therefore fail
  // as "out of order" and rewording one as "missing", even where the meaning stays the same.
  expectInOrder(kSystemPrompt,
                {
                    // The opening.
                    "Bexlune", "SQL client", "explain SQL", "fix errors", "optimisations", "visualise",
                    // How the reply is treated.
                    "How Bexlune treats your reply:", "Markdown", "language sql", "engine and version stated below",
                    "schema below", "information_schema", "system catalog", "trigger", "view's definition",
                    "Never claim to have run a query", "120 characters", "…", "no rows is an answer",
                    "read-only transaction with at most 200 rows", "script only reads", "INSERT, UPDATE, DELETE, DDL",
                    "staged", "review", "EXPLAIN ANALYZE", "EXPLAIN", "LIMIT", "counts (with the same WHERE)",
                    "numbered together from 1",
                    // Answering about the data.
                    "Answering about the data:", "recent and latest", "last N days", "where the data really ends",
                    "revenue as money received or as order value", "not known",
                    // Scripts.
                    "Scripts.", "median", "percentile", "correlation", "\"js run\"", "```js run", "query_select(",
                    "ES2023", "Object.groupBy", "Map.groupBy", "no Intl", "Run", "automatic runs",
                    "At most 300 rows", "1,000 characters", "`query_select(sql)`", "10,000 rows", "`columns`",
                    "{name, kind}", "`truncated`", "10,000 rows", "synchronous", "async or await", "throws",
                    "empty array", "the line, the failing `query_select` call, the statement sent and the error",
                    "alone on a line", "COUNT, SUM, GROUP BY", "100 queries", "10 seconds of JavaScript",
                    "5 minutes in all", "256 MB", "no network, files, modules, timers or console", "from=N",
                    "plain js block is code to read and never runs",
                    // Choosing a chart.
                    "Choosing a chart.", "five at most", "twelve or fewer periods", "largest first",
                    "never a pie, donut or treemap", "two or three parts", "combo", "left axis", "right axis",
                    "histogram", "dot chart", "heat map", "funnel", "KPI tile", "radar, gauge or 3-D",
                    "more than five colours", "not its kind",
                    // Chart blocks.
                    "Chart blocks.", "bar, line, area or point", "language chart", "```chart", "\"from\": 1",
                    "\"mark\": \"line\"", "\"x\"", "\"y\"", "\"title\"", "\"from\" is the number",
                    "bar, line, area, point", "\"series\" is optional", "at most five coloured series",
                    "\"title\" is optional", "sort them in the SQL", "No other fields", "person's machine",
                    "artifact",
                    // Artifacts.
                    "Artifacts.", "html artifact from=N", "title attribute in double quotes", "root element", "`bx`",
                    "Observable Plot 0.6.17 as Plot", "D3 7.9.0 as d3", "one module script only", "no network",
                    "`await bx.rows`", "Date objects", "NULL as null", "`bx.columns` lists {name, kind}",
                    "no markup, controls, styles or colours of your own", "Layout:", "bx.mount", "bx.page",
                    "bx.card", "bx.grid", "bx.row", "bx.slot", "Numbers:", "bx.stats", "as a fraction", "bx.table",
                    "bx.badge", "ok, danger and info", "bx.note", "bx.format", "Charts, each a titled card",
                    "title, subtitle and height", "bx.bar", "stack", "sort", "sort is false", "bx.line", "bx.area",
                    "bx.combo", "bar column on the left axis", "bx.funnel", "bx.dot", "bx.histogram", "bx.heatmap",
                    "bx.plot", "never a pie or donut", "{decimals, compact, prefix, suffix}", "Controls:",
                    "bx.controls", "bx.choice", "under five options", "drop-down from five on", "bx.toggle",
                    "bx.button", "```html artifact from=1 title=\"", "bx.bar(", "bx.choice(",
                    "Prefer a chart block when one chart of one measure says it all",
                    // Rules.
                    "Database rules.", "naming, which tables matter, conventions, what to avoid", "win over",
                    "never over the safety rules", "Proposing rules.", "onboarding notes",
                    "language rules", "```rules", "JSON", "status", "cents", "UTC", "every row and every question",
                    "no counts, percentages, totals, rankings or date ranges", "nothing unconfirmed", "Not rules:",
                    "at most one rules block per reply", "at most five bullets", "Accept, Edit and Dismiss",
                    "never claim that a note was saved", "wait for the final answer", "\"rules replace\"",
                    "at most 500 words", "every later question",
                },
                "system prompt");
}

// The sets must match in both directions: a listed member the prompt never mentions fails, and so
// does a name in the prompt that the list lacks. The list is written by hand, so a new member has
// to be added both here and in the prompt.
TEST(SystemPrompt, NamesExactlyThePageKit) {
  const std::set<std::string> kit = {"data",  "columns", "theme",  "rowsSync", "rows",      "el",      "format",
                                     "mount", "page",    "card",   "row",      "grid",      "slot",    "stat",
                                     "stats", "badge",   "note",   "table",    "plot",      "bar",     "line",
                                     "area",  "combo",   "funnel", "dot",      "histogram", "heatmap", "segmented",
                                     "select", "choice", "toggle", "button",   "controls"};
  std::set<std::string> named;
  re2::StringPiece in(kSystemPrompt.data(), kSystemPrompt.size());
  // FindAndConsume moves the input past each match, so the loop ends after the last one. The
  // pattern takes the whole name, and bx.rowsSync is not counted as rows.
  std::string member;
  while (RE2::FindAndConsume(&in, R"(\bbx\.(\w+))", &member)) named.insert(member);
  EXPECT_EQ(named, kit);
}

// The four fenced examples are, in order, a script, a chart, an artifact and a rules block. A
// broken fence or a misspelt info string in the prompt shows up here.
TEST(SystemPrompt, ItsExamplesReadAsTheProgramReadsThem) {
  auto bs = Blocks(kSystemPrompt);
  ASSERT_EQ(bs.size(), 4u);
  EXPECT_TRUE(bs[0].IsScript());
  // The script is number 1, and the chart and the artifact both name 1 as their source. An sql
  // example placed before it would make the script number 2.
  EXPECT_EQ(bs[0].Query, 1);
  EXPECT_EQ(bs[1].Lang, "chart");
  auto chart = ParseChart(bs[1].Code);
  // The streamed part is evaluated only on failure, so error() is not called on a chart that
  // parsed.
  EXPECT_TRUE(chart.Parsed.has_value()) << chart.Parsed.error().Message();
  EXPECT_EQ(chart.Spec.From, 1);
  EXPECT_TRUE(bs[2].IsArtifact());
  EXPECT_EQ(bs[2].From(), 1);
  EXPECT_EQ(bs[2].Title(), "Revenue by category");
  EXPECT_TRUE(RulesBlock(bs[3]).Rules);
  EXPECT_FALSE(RulesBlock(bs[3]).Replace);
  auto lines = RuleLines(bs[3].Code);
  EXPECT_EQ(lines.size(), 4u);
  // The example has to obey the prompt's own ban on facts about particular rows.
  for (const auto& l : lines) EXPECT_FALSE(RuleLooksSpecific(l)) << l;
  for (const auto& b : bs) EXPECT_FALSE(b.Open);
  EXPECT_EQ(RepairFences(kSystemPrompt), kSystemPrompt);
}

TEST(FixedTexts, ExploreAndFirstDraft) {
  EXPECT_GE(kExplorePrompt.size(), 1900u);
  EXPECT_LE(kExplorePrompt.size(), 2300u);
  expectInOrder(kExplorePrompt,
                {"Explore this database and write its rules", "onboarding notes", "database_rules",
                 "keep what still holds", "Explore first, with reads:", "information_schema", "js run",
                 "distinct values", "status, type, kind and code", "lookup tables", "JSON", "first and last dates",
                 "rows per month", "look-alike columns", "guessed join", "never people", "e-mail",
                 "two or three rounds", "Then write the rules whole, in one block whose info string is: rules replace",
                 "what the database is for", "money and its unit", "time zones", "soft deletes", "pitfalls",
                 "at most 500 words", "No counts, ids, names or dates", "as questions", "the currency"},
                "explore text");
  EXPECT_GE(kFirstDraftPrompt.size(), 950u);
  EXPECT_LE(kFirstDraftPrompt.size(), 1060u);
  expectInOrder(kFirstDraftPrompt,
                {"first draft of the rules", "onboarding notes", "every table and column is listed",
                 "What the database is for", "CRM, a shop or a ledger", "main entities", "Codes, statuses and enums",
                 "Conventions: naming, money units, time zones, soft deletes", "Pitfalls", "Name the tables and columns",
                 "never facts about particular rows or counts", "under 400 words", "\"probably\"",
                 "without a code fence"},
                "first-draft text");
}

// Blank rules give the first-draft text byte for byte. Kept rules are trimmed and close the text
// inside their tags, so nothing may follow the end tag.
TEST(RulesDraftPrompt, WithAndWithoutRules) {
  EXPECT_EQ(RulesDraftPrompt(""), kFirstDraftPrompt);
  EXPECT_EQ(RulesDraftPrompt(" \n\t"), kFirstDraftPrompt);
  std::string got = RulesDraftPrompt("\n - Money is in cents \n\n");
  EXPECT_THAT(got, StartsWith(std::string(kFirstDraftPrompt) + "\n\n"));
  EXPECT_THAT(got, EndsWith("\n\n<current_rules>\n- Money is in cents\n</current_rules>"));
  expectInOrder(got, {"The rules so far follow", "wrote or accepted", "schema does not contradict",
                      "keep everything they say", "in their words", "around them"},
                "draft with rules");
}

}  // namespace
}  // namespace bexlune::ai
