// The assistant's charts and pages over a real SQLite file in the shell:
// a scripted model answers with a query, two charts of it and a page; the
// query runs; the charts draw as bars and as a line; the page's card
// shows a picture of the page; "Open in tab" opens the page window, whose
// "Save as HTML…" writes the standalone page through the file dialog.
// The reply's blocks are drawn by the main window's own chart and page
// views, in a window of the test's beside the main window.


#include <sqlite3.h>

#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/assistant/artifacts.h"
#include "app/fake_model_test.h"
#include "testing/display.h"
#include "testing/process.h"
#include "ui/mainwin/aipages.h"
#include "ui/shell/main_test_util.h"
#include "ui/webhost/webhost.h"

namespace bexlune::ui::shell {
namespace {

using platform::Element;
using platform::Frame;
using platform::Role;
using platform::ThemeSource;

std::string salesDB(const std::string& dir) {
  std::string path = dir + "/sales.db";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE sales (month TEXT, region TEXT, revenue INTEGER);";
  const char* months[] = {"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06"};
  for (int i = 0; i < 6; i++) {
    sql += "INSERT INTO sales VALUES ('" + std::string(months[i]) + "', 'North', " + std::to_string(1200 + i * 180) + ");";
    sql += "INSERT INTO sales VALUES ('" + std::string(months[i]) + "', 'South', " + std::to_string(900 + (i % 3) * 240) +
           ");";
  }
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

constexpr const char* kReply =
    "Here is revenue by month and region.\n\n"
    "```sql\nSELECT month, region, revenue FROM sales ORDER BY month, region\n```\n\n"
    "```chart\n{\"from\": 1, \"mark\": \"bar\", \"x\": \"month\", \"y\": \"revenue\", \"series\": \"region\", "
    "\"title\": \"Revenue by region\"}\n```\n\n"
    "```chart\n{\"from\": 1, \"mark\": \"line\", \"x\": \"month\", \"y\": \"revenue\", \"series\": \"region\", "
    "\"title\": \"Revenue trend\"}\n```\n\n"
    "```html artifact from=1 title=\"Sales: H1/2026\"\n"
    "<script>\n"
    "  var north = bx.rowsSync.filter(function (r) { return r.region === \"North\"; });\n"
    "  bx.mount(bx.bar(north, {title: \"North\", x: \"month\", y: \"revenue\"}));\n"
    "</script>\n```\n";

struct Pages : ::testing::Test {
  testutil::Main m;
  app::testutil::FakeModel model;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::ChatMessage> reply;
  std::vector<ai::Block> charts;
  ai::Block page;
  platform::Window* win = nullptr;

  void SetUp() override {
    BEXLUNE_REQUIRE_DISPLAY();
    conn::Profile p = app::testutil::SQLiteProfile(salesDB(m.dir.Path()));
    oc = m.connect(p);
    ASSERT_NE(oc, nullptr);
    model.Use(m.app());
    model.Then(kReply);
    m.app().AI().AskAI(oc, "Revenue by month?");
    app::Assistant& as = m.app().AI().Assistant(oc);
    ASSERT_TRUE(m.until([&] { return !as.Sending() && !as.Messages().empty(); }));
    reply = as.Messages().back();
    ASSERT_EQ(reply->Role, "assistant");
    for (const auto& b : reply->Blocks()) {
      if (b.Lang == "chart") charts.push_back(b);
      if (b.IsArtifact()) page = b;
    }
    ASSERT_EQ(charts.size(), 2u);
    ASSERT_TRUE(page.IsArtifact());

    mainwin::View& v = m.shell->mainView();
    auto w = m.host->Open({.Id = "ai-pages", .Title = "Assistant pages", .Width = 760, .Height = 860}, [this, &v](Frame& f) {
      const theme::Tokens& tk = theme::Apply(f);
      Element root = f.Row().Background(tk.Chrome).Padding(16).Gap(16).AlignItems(platform::Align::Start).TextColor(tk.Hide);
      Element left = f.Column().Width(340).Gap(12), right = f.Column().Width(340).Gap(12);
      mainwin::aiView& av = v.conn(oc->ID()).ai;
      for (size_t i = 0; i < charts.size(); i++) {
        auto scope = f.Scope("c" + std::to_string(i));
        v.assistantPart().aiChart(f, left, oc, av, reply, charts[i]);
      }
      v.assistantPart().aiArtifact(f, tk, right, oc, av, reply, page);
      root.Add({left, right});
      return root;
    });
    ASSERT_TRUE(w) << w.error().Message();
    win = *w;
    m.settle();
  }

  mainwin::aiPreview* preview() {
    auto& frames = m.shell->mainView().conn(oc->ID()).ai.frames;
    return frames.empty() ? nullptr : frames.begin()->second.get();
  }
  void shot(const std::string& name, ThemeSource source) {
    m.host->SetThemeSource(source);
    win->Redraw();
    m.settle();
    ASSERT_TRUE(win->Draw(name));
  }
};

TEST_F(Pages, AReplysChartsAndPageFromRunToSavedFile) {
  // Before the query runs both charts and the page offer to run it.
  EXPECT_NE(win->Find("Run query 1 to draw this chart."), nullptr);
  EXPECT_NE(win->Find("Run query 1 to draw this artifact."), nullptr);
  if (!reply->Result(1)) {
    ASSERT_TRUE(win->Press("Run query 1", Role::Button));
    m.settle();
  }
  ASSERT_TRUE(m.until([&] {
    auto r = reply->Result(1);
    return r && !r->Running;
  }));
  ASSERT_FALSE(reply->Result(1)->Err) << reply->Result(1)->Err->Message();
  win->Redraw();
  m.settle();

  // Bars and a line, two series each.
  ASSERT_NE(win->Find("Revenue by region", Role::Image), nullptr);
  ASSERT_NE(win->Find("Revenue trend", Role::Image), nullptr);
  EXPECT_NE(win->Find("North"), nullptr);
  EXPECT_NE(win->Find("South"), nullptr);

  // The card's preview is a picture of the drawn page.
  ASSERT_TRUE(m.until([&] { return preview() != nullptr && preview()->view->Pictures() >= 1; }));
  win->Redraw();
  m.settle();
  const auto* pic = win->Find("Preview of the page", Role::Image);
  ASSERT_NE(pic, nullptr);
  EXPECT_GT(pic->Bounds.W, 250);
  EXPECT_EQ(pic->Bounds.H, 180);
  // Built again each frame, the same page loads nothing more: the windows
  // rest, and the preview's web view has gone.
  ASSERT_TRUE(m.until([&] { return !preview()->view->Live(); }));
  int pictures = preview()->view->Pictures();
  uint64_t frames = win->FramesDrawn();
  m.settle();
  m.settle();
  EXPECT_EQ(preview()->view->Pictures(), pictures);
  EXPECT_EQ(win->FramesDrawn(), frames);
  // Hovering a bar reads it out.
  const auto* bars = win->Find("Revenue by region", Role::Image);
  win->Inject(platform::Event::Move(bars->Bounds.X + bars->Bounds.W * 0.5f, bars->Bounds.Y + 60));
  m.settle();
  EXPECT_NE(win->Find("Revenue by region", Role::Image)->Description, "");
  shot("ai_pages_light.png", ThemeSource::Light);
  // The dark theme builds the page anew: a new picture follows.
  int before = preview()->view->Pictures();
  m.host->SetThemeSource(ThemeSource::Dark);
  m.settle();
  ASSERT_TRUE(m.until([&] { return preview()->view->Pictures() > before; }));
  win->Redraw();
  shot("ai_pages_dark.png", ThemeSource::Dark);
  m.host->SetThemeSource(ThemeSource::Light);
  m.settle();

  // "View source" fills the source dialog's state.
  ASSERT_TRUE(win->Press("View source", Role::Button));
  m.settle();
  const auto& source = m.shell->mainView().conn(oc->ID()).ai.source;
  EXPECT_TRUE(source.Open);
  EXPECT_EQ(source.Title, "Source of Sales: H1/2026");
  EXPECT_EQ(source.Text, page.Code);
  m.shell->mainView().conn(oc->ID()).ai.source.Open = false;

  // "Open in tab": the page window, titled with the connection's name.
  std::string path = m.dir.Path() + "/page.html";
  FileRequest asked;
  m.shell->fileDialogs().SetChooser([&](const Context&, const FileRequest& r) {
    asked = r;
    return FileAnswer{.Path = path};
  });
  ASSERT_TRUE(win->Press("Open in tab", Role::Button));
  ASSERT_TRUE(m.until([&] { return m.shell->artifactWindows().size() == 1; }));
  webhost::PageWindow& w = *m.shell->artifactWindows().front();
  std::string title = oc->Profile.Name + " · Sales: H1/2026";
  EXPECT_EQ(w.Title(), title);
  w.PressSave();
  // The toast waits for the main window's next frame, or has been shown.
  auto toast = [&] {
    const auto& v = m.shell->mainView();
    return v.waitingToast().empty() ? v.lastToast() : v.waitingToast();
  };
  ASSERT_TRUE(m.until([&] { return toast().starts_with("Saved "); })) << toast();
  EXPECT_EQ(toast(), "Saved " + path);
  EXPECT_EQ(asked.Title, "Save artifact");
  EXPECT_EQ(asked.Suggested, webview::suggestedPageFile(title));
  auto exported = app::ArtifactExport(*reply, page, webhost::artifactTheme(theme::Light()));
  ASSERT_TRUE(exported);
  EXPECT_EQ(testing::FileText(path), *exported);

  // Closing the window leaves the card's preview alone (the main window's
  // panel shows the same reply, so the picture may be of its width).
  std::string firstKey = w.Key();
  w.Close();
  ASSERT_TRUE(m.until([&] { return m.shell->artifactWindows().empty(); }));
  m.settle();
  EXPECT_NE(preview()->view->Picture(), nullptr);
  // Opened again: a new window with a view of its own.
  ASSERT_TRUE(win->Press("Open in tab", Role::Button));
  ASSERT_TRUE(m.until([&] { return m.shell->artifactWindows().size() == 1; }));
  EXPECT_NE(m.shell->artifactWindows().front()->Key(), firstKey);
  EXPECT_NE(preview()->view->Picture(), nullptr);
  m.shell->artifactWindows().front()->Close();
  ASSERT_TRUE(m.until([&] { return m.shell->artifactWindows().empty(); }));

  // The chart's buttons: its data as text, its query in a new tab.
  ASSERT_TRUE(win->Press("Show data", Role::Button));
  m.settle();
  EXPECT_EQ(source.Title, "Data of Revenue by region");
  EXPECT_TRUE(source.Text.starts_with("month\tregion\trevenue\n2026-01\tNorth\t1200\n")) << source.Text;
  size_t tabs = oc->Tabs.size();
  ASSERT_TRUE(win->Press("Open in query tab", Role::Button));
  m.settle();
  EXPECT_EQ(oc->Tabs.size(), tabs + 1);
  m.quit();
}

}  // namespace
}  // namespace bexlune::ui::shell

namespace bexlune::ui::shell {
namespace {

// The same reply in the main window's assistant panel, as the program shows it.
TEST_F(Pages, TheReplyInTheMainWindowsPanel) {
  mainwin::View& v = m.shell->mainView();
  platform::Window* mw = m.win();
  v.ToggleAssistant();
  m.app().AI().RunAIBlock(oc, reply, 1);
  ASSERT_TRUE(m.until([&] {
    auto r = reply->Result(1);
    return r && !r->Running;
  }));
  mw->Redraw();
  m.settle();
  ASSERT_TRUE(m.until([&] { return preview() != nullptr && preview()->view->Pictures() >= 1; }));
  mw->Redraw();
  m.settle();
  EXPECT_NE(mw->Find("Revenue by region", Role::Image), nullptr);
  EXPECT_NE(mw->Find("Sales: H1/2026"), nullptr);
  m.shot("assistant_pages");
  EXPECT_NE(mw->Find("Preview of the page", Role::Image), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::shell
