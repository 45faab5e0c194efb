// The assistant's charts and page cards in a real window on the virtual
// display: grouped bars with a period still running, a line with a gap,
// areas, points, bars below zero, the run prompt and the error; page cards
// in each mode, one with a picture in its preview. Hovering reads a
// category out; screenshots in both themes (aicharts_*.png).

#include <gtest/gtest.h>

#include <cmath>

#include "ui/kit/kit_window_testing.h"
#include "ui/panes/aichart.h"
#include "ui/panes/aipage.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::panes {
namespace {

using platform::Element;
using platform::Frame;
using platform::Role;

// Gallery body for the window test. Init fills the vectors once, then each call of operator()
// rebuilds the whole page from them and adds what the cards reported to the counters. The charts'
// hover state lives here, so it survives from one frame to the next.
struct Charts {
  std::vector<AIChartProps> charts;
  // Parallel to charts: states[i] belongs to charts[i], so both must have the same length.
  std::vector<AIChartState> states;
  std::vector<AIArtifactCardProps> cards;
  std::shared_ptr<platform::ImageData> picture;
  // Running totals, not flags: a result lasts for one call, so a press is added here for the test
  // to read after later frames. runs takes in both charts and page cards.
  int runs = 0, data = 0, tabs = 0, opens = 0;

  void Init() {
    AIChartProps bars{.Title = "Revenue by month",
                      .Sub = "from result 1",
                      .Mark = "bar",
                      .Labels = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"},
                      .Series = {{"North", {1200, 1380, 1560, 1740, 1920, 860}},
                                 {"South", {900, 1140, 1380, 900, 1140, 520}},
                                 {"East (new stores)", {300, 420, 610, 700, 860, 410}},
                                 {"West", {0, 0, 120, 340, 560, 330}},
                                 {"Online marketplace", {640, 700, 720, 810, 990, 470}}},
                      .Current = 5};
    // Labels repeat (Mon to Fri occur twice), so a category is told by its index, not its text.
    // The NAN at index 3 leaves a gap in "web" while "app" has a value there.
    AIChartProps line{.Title = "Sign-ups",
                      .Sub = "from result 2",
                      .Mark = "line",
                      .Labels = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"},
                      .Series = {{"web", {12, 18, 15, NAN, 22, 30, 26, 24, 28, 35, 33, 41}},
                                 {"app", {8, 9, 14, 16, 15, 19, 25, 21, 23, 22, 27, 30}}}};
    // Copied from the line chart and cut down to its first series, so the area is drawn with the
    // same gap at index 3.
    AIChartProps area = line;
    area.Title = "Sign-ups, stacked by hand";
    area.Mark = "area";
    area.Series.resize(1);
    AIChartProps points{.Title = "Latency",
                        .Sub = "from result 3",
                        .Mark = "point",
                        .Labels = {"p50", "p90", "p95", "p99"},
                        .Series = {{"", {0.012, 0.048, 0.09, 0.31}}}};
    // Every value is negative. The value range still holds 0, so 0 is the top of the scale and the
    // bars hang from it.
    AIChartProps below{.Title = "Net change",
                       .Sub = "from result 4",
                       .Mark = "bar",
                       .Labels = {"Q1", "Q2", "Q3"},
                       .Series = {{"", {-1500, -400, -2600}}}};
    // Query 2 here and query 3 on the "Churn" card keep the two run buttons' labels apart, so the
    // test can press this one by name.
    AIChartProps notRun{.Title = "Orders per day", .Mark = "line", .NotRun = 2, .CanRun = true};
    AIChartProps err{.Title = "Top customers",
                     .Err = "the result has no column \"spend\"",
                     .Spec = R"({"from": 1, "mark": "bar", "x": "name", "y": "spend"})"};
    charts = {bars, line, area, points, below, notRun, err};
    // Sized from charts, so it has to follow the assignment above; operator() indexes it without a
    // check.
    states.assign(charts.size(), {});

    picture = std::make_shared<platform::ImageData>();
    picture->Width = 316;
    picture->Height = 180;
    picture->Id = platform::ImageData::NextId();
    picture->Pixels.assign(size_t(316 * 180), 0xffffffff);
    // Six rising bars, each 30 pixels wide and 45 apart, all ending at row 169. Bar 0 fills rows
    // 150 to 169 from column 30; bar 5 fills rows 50 to 169 and columns 255 to 284, inside the 316
    // by 180 picture.
    for (int x = 0; x < 6; x++)
      for (int y = 180 - 30 - x * 20; y < 170; y++)
        for (int px = 30 + x * 45; px < 60 + x * 45; px++) picture->Pixels[size_t(y * 316 + px)] = 0xffe08a3b;
    std::string source = "<script>\n  bx.mount(bx.bar(bx.rowsSync, {x: \"month\", y: \"revenue\"}));\n</script>";
    std::string sub = "Artifact · D3 and Plot · draws from result 1";
    cards = {{.Title = "Revenue by month", .Sub = sub, .Mode = AIArtifactMode::Preview, .Source = source, .Query = 1},
             {.Title = "Churn", .Sub = sub, .Mode = AIArtifactMode::NotRun, .Source = source, .Query = 3, .CanRun = true},
             {.Title = "Funnel", .Sub = sub, .Mode = AIArtifactMode::Off, .Source = source},
             {.Title = "Cohorts",
              .Sub = sub,
              .Mode = AIArtifactMode::Failed,
              .Err = "Can't draw this artifact: the artifact names no query: its fence needs from=N",
              .Source = source}};
  }

  // Three columns of 340, two gaps of 16 and 16 of padding at either side come to 1084, which fits
  // the 1100 wide window.
  Element operator()(Frame& f) {
    const auto& tk = theme::Of(f);
    Element root = f.Row().Background(tk.Chrome).Padding(16).Gap(16).AlignItems(platform::Align::Start);
    Element cols[3] = {f.Column().Width(340).Gap(12), f.Column().Width(340).Gap(12), f.Column().Width(340).Gap(12)};
    for (size_t i = 0; i < charts.size(); i++) {
      // The cards repeat labels such as "Show data"; a scope per card keeps their controls apart.
      auto scope = f.Scope("chart" + std::to_string(i));
      // Charts 0 to 2 go in the first column, 3 and 4 in the second, the rest in the third. The
      // page cards below fill up the second and third.
      Element& col = cols[i < 3 ? 0 : i < 5 ? 1 : 2];
      AIChartResult r = AIChart(f, col, states[i], charts[i]);
      runs += r.Run;
      data += r.Data;
      tabs += r.Tab;
    }
    for (size_t i = 0; i < cards.size(); i++) {
      auto scope = f.Scope("card" + std::to_string(i));
      // A copy, because Preview captures this frame by reference and must not stay behind in cards
      // once the frame is over.
      AIArtifactCardProps p = cards[i];
      if (p.Mode == AIArtifactMode::Preview)
        p.Preview = [&](Element& box) { box.Add(f.Image(picture).Size(316, 180)); };
      AIArtifactCardResult r = AIArtifactCard(f, cols[i < 2 ? 1 : 2], p);
      opens += r.Open;
      runs += r.Run;
    }
    root.Add({cols[0], cols[1], cols[2]});
    return root;
  }
};

class ChartsWindowTest : public kit::testing::GalleryWindowTest<Charts> {
 protected:
  // Init comes before Open so that the page has its charts and states by the time the window draws
  // it.
  void SetUp() override {
    g.Init();
    Open("aicharts", 1100, 1100);
  }
};

TEST_F(ChartsWindowTest, KindsStatesAndTheReadOut) {
  ASSERT_NE(win->Find("Revenue by month", Role::Image), nullptr);
  ASSERT_NE(win->Find("Jun is the current period, so it is drawn open: it is still counting."), nullptr);
  Shot("cards");

  // Hovering the bars reads out the category under the pointer.
  const auto* plot = win->Find("Revenue by month", Role::Image);
  platform::Rect r = plot->Bounds;
  // Six categories lie symmetrically about the middle, so a point just right of it is nearest to
  // index 3, "Apr".
  win->Inject(platform::Event::Move(r.X + r.W * 0.55f, r.Y + r.H / 2));
  Settle();
  EXPECT_EQ(g.states[0].Selected, 3);
  // Looked up again because the move redraws the page and the element found earlier may be out of
  // date. The rectangle r is a copy and stays usable below.
  const auto* now = win->Find("Revenue by month", Role::Image);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->Description,
            "Apr, North: 1,740, South: 900, East (new stores): 700, West: 340, Online marketplace: 810");
  // The legend of five wraps inside the card.
  const auto* last = win->Find("Online marketplace");
  ASSERT_NE(last, nullptr);
  // A lower position than the first entry shows that the legend went on to another row; the next
  // check shows that it did not run past the plot's right edge.
  EXPECT_GT(last->Bounds.Y, win->Find("North")->Bounds.Y);
  EXPECT_LE(last->Bounds.Right(), r.Right());
  // And the line reads out its dots.
  const auto* line = win->Find("Sign-ups", Role::Image);
  ASSERT_NE(line, nullptr);
  // Nine tenths across twelve categories lands near the end. The check below accepts 9 to 11, so
  // it does not hang on the exact margins of the plot.
  win->Inject(platform::Event::Move(line->Bounds.X + line->Bounds.W * 0.9f, line->Bounds.Y + 60));
  Settle();
  EXPECT_EQ(g.states[0].Selected, -1);  // left the bars
  EXPECT_GE(g.states[1].Selected, 9);
  Shot("hover");

  Press("Run query 2", Role::Button);
  Press("Open in tab", Role::Button);
  // Several charts offer this button. Whichever one is pressed, data counts it.
  Press("Show data", Role::Button);
  // Exactly 1: a press must be reported in one frame only, or the total would keep growing as the
  // page is redrawn.
  EXPECT_EQ(g.runs, 1);
  EXPECT_EQ(g.opens, 1);
  EXPECT_EQ(g.data, 1);
  Idle();
}

}  // namespace
}  // namespace bexlune::ui::panes
