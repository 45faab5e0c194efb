// The shell's page windows: an artifact of a reply opened from the model,
// saved through the save dialog, closed; a page that cannot be built is a
// toast.



#include <gtest/gtest.h>

#include "app/assistant/artifacts.h"
#include "testing/display.h"
#include "testing/process.h"
#include "ui/shell/main_test_util.h"

namespace bexlune::ui::shell {
namespace {

std::shared_ptr<app::ChatMessage> Reply(bool ran) {
  auto m = std::make_shared<app::ChatMessage>();
  m->Role = "assistant";
  m->Text = "```sql\nselect 1 as n\n```\n```html artifact from=1 title=\"Sales <by> region\"\n"
            "<script>bx.mount(bx.table(bx.rowsSync))</script>\n```\n";
  if (ran) {
    auto r = std::make_shared<app::AIResult>();
    r->Columns = {{.Name = "n", .Kind = driver::Kind::Int}};
    r->Rows = {{"1"}};
    m->results[1] = r;
  }
  return m;
}

ai::Block Artifact(app::ChatMessage& m) {
  for (const auto& b : m.Blocks())
    if (b.IsArtifact()) return b;
  return {};
}

TEST(ArtifactWindowTest, OpenSaveAndClose) {
  BEXLUNE_REQUIRE_DISPLAY();
  testutil::Main m;
  Shell& sh = *m.shell;
  std::string path = m.dir.Path() + "/saved.html";
  FileRequest asked;
  sh.fileDialogs().SetChooser([&](const Context&, const FileRequest& r) {
    asked = r;
    return FileAnswer{.Path = path};
  });

  auto notRun = Reply(false);
  sh.openArtifact("pg", *notRun, Artifact(*notRun));
  EXPECT_TRUE(sh.artifactWindows().empty());
  EXPECT_EQ(sh.mainView().waitingToast(), "The artifact could not be opened: the query it draws has not run");

  auto reply = Reply(true);
  sh.openArtifact("pg", *reply, Artifact(*reply));
  ASSERT_EQ(sh.artifactWindows().size(), 1u);
  webhost::PageWindow& w = *sh.artifactWindows().front();
  EXPECT_EQ(w.Title(), "pg · Sales <by> region");
  EXPECT_FALSE(w.Key().empty());

  w.PressSave();
  ASSERT_TRUE(m.until([&] { return sh.mainView().waitingToast().starts_with("Saved "); }))
      << sh.mainView().waitingToast();
  EXPECT_EQ(sh.mainView().waitingToast(), "Saved " + path);
  EXPECT_EQ(asked.Title, "Save artifact");
  EXPECT_EQ(asked.Suggested, "pg · Sales -by- region.html");
  ASSERT_EQ(asked.Filters.size(), 1u);
  EXPECT_EQ(asked.Filters[0].Patterns, std::vector<std::string>{"*.html"});
  auto exported = app::ArtifactExport(*reply, Artifact(*reply), webhost::artifactTheme(theme::Light()));
  ASSERT_TRUE(exported);
  EXPECT_EQ(testing::FileText(path), *exported);

  std::string key = w.Key();
  w.Close();
  ASSERT_TRUE(m.until([&] { return sh.artifactWindows().empty(); }));
  EXPECT_EQ(app::artifactHost().serve({"GET", app::ArtifactHost::address(key)}, [&] { return key; }).Status, 404);
}

}  // namespace
}  // namespace bexlune::ui::shell
