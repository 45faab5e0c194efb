// The assistant's charts and pages on the main window's side, without a
// window: the chart request of a block, the chart's props with and without
// data, the keys of the view records, a chart's data as text, and the page
// card's mode from building the page.

#include "ui/mainwin/aipages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "app/app_test_util.h"
#include "app/assistant/artifacts.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/view.h"
#include "ui/theme/theme.h"
#include "ui/webhost/webhost.h"

namespace bexlune::ui::mainwin {
namespace {

// Pins how the main window turns a reply's chart and page blocks into props, record keys and card
// modes. The early tests call the free functions on a hand-built message: Reply holds the text,
// blockOf picks a block from it, and a result put under the query's number in m->results stands in
// for a run. The order matters there, since the same block gives the run prompt before the result
// is placed and a drawing after. The Views fixture then draws the same kinds of block over a real
// app and a SQLite file, and works them through button taps.
TEST(ChartSpecOf, ParsesOrLeavesEmpty) {
  struct Case {
    std::string code;
    ai::ChartSpec want;
  };
  const Case cases[] = {
      {R"({"from": 2, "mark": "bar", "x": "month", "y": "total", "title": "Sales"})",
       {.From = 2, .Mark = "bar", .X = "month", .Y = "total", .Title = "Sales"}},
      {R"({"from": 1, "mark": "line", "x": "d", "y": "n", "series": "region"})",
       {.From = 1, .Mark = "line", .X = "d", .Y = "n", .Series = "region"}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    ai::Block b{.Lang = "chart", .Code = c.code};
    ai::ChartSpec got = chartSpecOf(b);
    EXPECT_EQ(got.From, c.want.From) << c.code;
    EXPECT_EQ(got.Mark, c.want.Mark) << c.code;
    EXPECT_EQ(got.Title, c.want.Title) << c.code;
    EXPECT_EQ(got.Series, c.want.Series) << c.code;
  }
}

// The message starts with no results, so a block that draws from a query counts as not run until a
// test fills m->results.
std::shared_ptr<app::ChatMessage> Reply(std::string text) {
  auto m = std::make_shared<app::ChatMessage>();
  m->Role = "assistant";
  m->Text = std::move(text);
  return m;
}

// A finished result for query 1 with three rows, each with its own job: a plain number, a NULL
// that has to become a gap, and a label with a tab inside that has to reach the chart unchanged.
std::shared_ptr<app::AIResult> Months() {
  auto r = std::make_shared<app::AIResult>();
  r->Query = 1;
  r->Columns = {{.Name = "month", .Kind = driver::Kind::Text}, {.Name = "total", .Kind = driver::Kind::Int}};
  r->Rows = {{"Jan", "120"}, {"Feb", std::nullopt}, {"Mar\tend", "300"}};
  return r;
}

// The chart's "from": 1 points at the first query of the same reply, so the SQL block has to stay
// in the text ahead of it.
const char* kChartReply =
    "```sql\nselect month, total from sales\n```\n"
    "```chart\n{\"from\": 1, \"mark\": \"bar\", \"x\": \"month\", \"y\": \"total\", \"title\": \"Sales\"}\n```\n";

// Returns a copy of the first block in that language, or an empty block when there is none, so a
// typo in the language shows up as failed expectations further on.
ai::Block blockOf(app::ChatMessage& m, std::string_view lang) {
  for (const auto& b : m.Blocks())
    if (b.Lang == lang) return b;
  return {};
}

// Goes through one block's life in order: no data, then running, then drawn from rows. A second
// reply covers data that exists but can't be drawn.
TEST(ChartProps, FromDataOrTheRunPrompt) {
  auto m = Reply(kChartReply);
  ai::Block b = blockOf(*m, "chart");
  auto now = std::chrono::system_clock::now();

  // Not run: the prompt for query 1, running while it runs.
  ASSERT_EQ(m->Chart(b.Code, now), nullptr);
  panes::AIChartProps p = chartProps(b, nullptr, nullptr, true);
  EXPECT_EQ(p.NotRun, 1);
  EXPECT_EQ(p.Title, "Sales");
  EXPECT_EQ(p.Mark, "bar");
  EXPECT_TRUE(p.CanRun);
  EXPECT_FALSE(p.Running);
  app::AIResult running;
  running.Running = true;
  // A running query still gives the prompt, but with CanRun off, so the same query can't be
  // started twice from the chart.
  EXPECT_TRUE(chartProps(b, nullptr, &running, false).Running);
  EXPECT_FALSE(chartProps(b, nullptr, &running, false).CanRun);

  // With the rows: labels, one series with a gap, the sub line.
  m->results[1] = Months();
  // Same code and same time as the call that gave null above: a null must not be remembered, or
  // the chart would stay on its prompt after the run.
  const app::ChartData* data = m->Chart(b.Code, now);
  ASSERT_NE(data, nullptr);
  p = chartProps(b, data, m->results[1].get(), true);
  // NotRun holds the number of the query to run, so 0 means there is no prompt and the chart is
  // drawn.
  EXPECT_EQ(p.NotRun, 0);
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.Sub, "from result 1");
  EXPECT_EQ(p.Spec, b.Code);
  EXPECT_EQ(p.Labels, (std::vector<std::string>{"Jan", "Feb", "Mar\tend"}));
  ASSERT_EQ(p.Series.size(), 1u);
  EXPECT_EQ(p.Series[0].Y[0], 120);
  // NaN marks the gap left by February's NULL. It compares unequal even to itself, so it needs
  // isnan and not EXPECT_EQ.
  EXPECT_TRUE(std::isnan(p.Series[0].Y[1]));

  // A chart naming a column the result lacks says so.
  auto bad = Reply("```sql\nselect 1\n```\n```chart\n{\"from\": 1, \"mark\": \"bar\", \"x\": \"month\", \"y\": \"nope\"}\n```\n");
  bad->results[1] = Months();
  ai::Block bb = blockOf(*bad, "chart");
  const app::ChartData* bd = bad->Chart(bb.Code, now);
  // A bad column still gives data, with the error carried in it. Null is kept for a query that has
  // no result yet.
  ASSERT_NE(bd, nullptr);
  EXPECT_NE(chartProps(bb, bd, bad->results[1].get(), true).Err, "");
}

TEST(ChartData, Title) {
  EXPECT_EQ(dataTitle("Sales"), "Data of Sales");
  EXPECT_EQ(dataTitle(""), "Data of the chart");
}

// The message's address leads both keys, so equal blocks in two messages keep separate records.
TEST(AIKeys, MessageIdentityThenBlock) {
  auto m = Reply("```html artifact from=2 title=\"Sales: Q1/Q2\"\n<p>x</p>\n```\n");
  ai::Block b = m->Blocks().at(0);
  std::string prefix = fmt::format("{}/", fmt::ptr(m.get()));
  // The title goes into the key as written: its colon and slash are not escaped, though the slash
  // is also the separator.
  EXPECT_EQ(aiPageKey(m.get(), b), prefix + "2/Sales: Q1/Q2");
  ai::Block c{.Lang = "chart", .Code = "{}"};
  EXPECT_EQ(aiChartKey(m.get(), c), prefix + "{}");
  // m is still alive while the second message exists, so the two can't share an address and the
  // keys have to differ.
  EXPECT_NE(aiPageKey(Reply("").get(), b), aiPageKey(m.get(), b));
}

TEST(ArtifactCard, ModeFromThePage) {
  const char* text = "```sql\nselect 1 as n\n```\n```html artifact from=1 title=T\n<p>x</p>\n```\n"
                     "```html artifact title=None\n<p>x</p>\n```\n";
  auto m = Reply(text);
  // Block 0 is the SQL. Block 1 draws from query 1, and block 2 names no query at all.
  ai::Block page = m->Blocks().at(1), orphan = m->Blocks().at(2);
  auto th = webhost::artifactTheme(theme::Light());

  struct Case {
    const char* name;
    Result<std::string> built;
    bool enabled;
    panes::AIArtifactMode mode;
    bool err;
  };
  // Both of these are built before the result is placed below. Moved after it, notRun would build
  // like ready and its case would lose its meaning.
  auto notRun = app::ArtifactPage(*m, page, th);
  auto noQuery = app::ArtifactPage(*m, orphan, th);
  auto r = std::make_shared<app::AIResult>();
  r->Columns = {{.Name = "n", .Kind = driver::Kind::Int}};
  r->Rows = {{"1"}};
  m->results[1] = r;
  auto ready = app::ArtifactPage(*m, page, th);
  ASSERT_TRUE(ready) << ready.error().Message();
  // The "off" case passes the page that built, to show that the setting wins over a good page.
  // Only the failed case has an error text; a query not yet run is no error to the user.
  Case cases[] = {
      {"ready", ready, true, panes::AIArtifactMode::Preview, false},
      {"not run", notRun, true, panes::AIArtifactMode::NotRun, false},
      {"no query", noQuery, true, panes::AIArtifactMode::Failed, true},
      {"off", ready, false, panes::AIArtifactMode::Off, false},
  };
  for (const auto& c : cases) {
    artifactState s = artifactStateOf(c.built, c.enabled);
    EXPECT_EQ(s.Mode, c.mode) << c.name;
    EXPECT_EQ(!s.Err.empty(), c.err) << c.name;
    if (c.err) EXPECT_TRUE(s.Err.starts_with("Can't draw this artifact: ")) << s.Err;
  }
}

// ---- the views over a real App and a SQLite file, without a window ----

struct Views : ::testing::Test {
  // Declared first and so destroyed last, after the view and the connection that were set up from
  // its app.
  app::testutil::AppFixture fx;
  View v;
  kit::testing::Driver d;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::ChatMessage> m;
  int settingsOpened = 0;

  void SetUp() override {
    // A failed ASSERT here makes GoogleTest skip the test body, so the test never runs on a
    // half-made fixture.
    ASSERT_TRUE(theme::RegisterFonts());
    std::string path = fx.dir.Path() + "/shop.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE sales (month TEXT, total INTEGER); INSERT INTO sales VALUES ('Jan', 5), ('Feb', 7);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the app connects, so the app opens a finished file that no other handle holds.
    sqlite3_close(db);
    auto c = app::testutil::Connect(*fx.app, app::testutil::SQLiteProfile(path));
    ASSERT_TRUE(c);
    oc = fx.app->Open(c);
    v.Use(ModelsOf(*fx.app));
    v.OpenAssistantSettings = [this] { settingsOpened++; };
    // Chart and page both draw from query 1, so a single run feeds both. The chart has no title on
    // purpose, for the "Data of the chart" case.
    m = Reply("```sql\nSELECT month, total FROM sales\n```\n"
              "```chart\n{\"from\": 1, \"mark\": \"bar\", \"x\": \"month\", \"y\": \"total\"}\n```\n"
              "```html artifact from=1 title=\"Sales: Q1/Q2\"\n<p>hi</p>\n```\n");
    d.size = {420, 900};
    // Reads the blocks and their state afresh on each frame, so a later d.Run() shows new results
    // and settings. The SQL block is left out, as no part here draws it.
    d.build = [this](platform::Frame& f) {
      const theme::Tokens& tk = theme::Of(f);
      platform::Element root = f.Column();
      for (const auto& b : m->Blocks()) {
        if (b.Lang == "chart") v.assistantPart().aiChart(f, root, oc, av(), m, b);
        if (b.IsArtifact()) v.assistantPart().aiArtifact(f, tk, root, oc, av(), m, b);
      }
      return root;
    };
  }
  aiView& av() { return v.conn(oc->ID()).ai; }
  // Draws a frame before each look at the condition, so work that a frame starts gets its chance
  // while waiting.
  bool until(const std::function<bool()>& pred) {
    return fx.win.RunUntil([&] {
      d.Run();
      return pred();
    });
  }
};

// One long path where each step builds on the one before: the data, source and tab buttons need
// the query to have run first.
TEST_F(Views, RunThenDrawAndTheCardsButtons) {
  d.Run();
  ASSERT_NE(d.Find("Run query 1 to draw this chart."), nullptr);
  ASSERT_NE(d.Find("Run query 1 to draw this artifact."), nullptr);
  // The chart's run button runs the query both draw from.
  d.Tap("Run query 1");
  // A missing result and one still running both keep the wait going.
  ASSERT_TRUE(until([&] {
    auto r = m->Result(1);
    return r && !r->Running;
  }));
  d.Run();
  ASSERT_NE(d.Find("Chart", platform::Role::Image), nullptr);
  // Charts keep a view record even without a window, one for the single chart block.
  EXPECT_EQ(av().charts.size(), 1u);

  // Without a window the card names the page instead of a preview, and
  // "Open in tab" opens nothing.
  EXPECT_NE(d.Find("Preview: Sales: Q1/Q2"), nullptr);
  EXPECT_TRUE(av().frames.empty());
  int opened = 0;
  v.OpenPageWindow = [&](const std::string&, const std::string&, const std::string&) { opened++; };
  d.Tap("Open in tab");
  EXPECT_EQ(opened, 0);

  // A chart without a title: its data under "Data of the chart".
  d.Tap("Show data");
  EXPECT_TRUE(av().source.Open);
  EXPECT_EQ(av().source.Title, "Data of the chart");
  // A header line, then a line per row, with tabs between cells and a line feed after the last row
  // too.
  EXPECT_EQ(av().source.Text, "month\ttotal\nJan\t5\nFeb\t7\n");
  d.Tap("View source");
  // Data and page source share one viewer record, so this tap replaces the chart's title and text.
  EXPECT_EQ(av().source.Title, "Source of Sales: Q1/Q2");
  EXPECT_EQ(av().source.Text, "<p>hi</p>");

  // "Open in query tab": the chart's query in a new tab.
  size_t tabs = oc->Tabs.size();
  d.Tap("Open in query tab");
  EXPECT_EQ(oc->Tabs.size(), tabs + 1);

  // Pages turned off: the source and the way to the settings.
  app::Settings s = fx.app->Settings();
  s.AIArtifacts = false;
  fx.app->SetSettings(s);
  d.Run();
  EXPECT_NE(d.Find("Artifacts are off, so this is the page's source."), nullptr);
  EXPECT_EQ(d.Find("Open in tab"), nullptr);
  // Ends in the callback set in SetUp, which only counts, so no settings window is needed.
  d.Tap("Turn artifacts on in Settings");
  EXPECT_EQ(settingsOpened, 1);
}

}  // namespace
}  // namespace bexlune::ui::mainwin
