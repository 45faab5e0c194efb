// The assistant's SQL and script blocks for real, under the virtual
// display, against the test servers' PostgreSQL and a SQLite file, with a
// scripted model on loopback writing the reply: a read run into its result
// table, a write staged and then committed from the review, a slow read
// cancelled, "Insert into editor" from the query tab and from the
// assistant tab, "Open in tab", copying, "Share result with AI", and scripts with
// their running line and their result. Screenshots (ai_blocks_*.png in the
// build folder) in both themes.

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/assistant/ai.h"
#include "app/app_test_util.h"
#include "app/hub/changes.h"
#include "app/connecting/connecting.h"
#include "app/fake_model_test.h"
#include "app/tabledata/tabledata.h"
#include "testing/servers.h"
#include "ui/kit/kit_window_testing.h"
#include "ui/mainwin/aiblocks.h"
#include "ui/mainwin/view.h"
#include "ui/platform/window.h"
#include "ui/theme/theme.h"
#include "testing/sqlite_file.h"

namespace bexlune::ui::mainwin {
namespace {

using platform::Role;
using namespace std::chrono_literals;

enum class Eng { PG, SQLite };

// The reply's blocks in a column as wide as the side panel (340), with the
// toast the view would show under them.
struct Gallery {
  View* v = nullptr;
  std::shared_ptr<app::OpenConn> oc;
  std::shared_ptr<app::ChatMessage> m;
  platform::Element operator()(platform::Frame& f) {
    const auto& tk = theme::Apply(f);
    auto root = f.Row().Background(tk.Chrome).AlignItems(platform::Align::Start).Padding(16).Gap(16);
    auto panel = f.ScrollY("thread");
    panel.Width(340).Height(f.Size().Y - 32).Background(tk.Milk).Border(1, tk.Line).Radius(8).Padding(14).Gap(12);
    if (m) {
      for (const auto& b : m->Blocks()) {
        auto _ = f.Scope(uint64_t(b.Query));
        if (b.Lang == "sql") v->assistantPart().aiSQL(f, panel, oc, m, b.Open, b);
        else if (b.IsScript()) v->assistantPart().aiScript(f, panel, oc, m, b.Open, b);
      }
    }
    root.Add(panel);
    auto side = f.Column().Gap(6).Grow().Shrink(1);
    side.Add(f.Text("Toast: " + v->waitingToast()).FontSize(12).TextColor(tk.Muted).Wrap());
    root.Add(side);
    return root;
  }
};

class BlocksWindow : public kit::testing::GalleryWindowTest<Gallery>, public ::testing::WithParamInterface<Eng> {
 protected:
  void SetUp() override {
    const std::string pid = std::to_string(::getpid());
    conn::Profile profile;
    if (GetParam() == Eng::PG) {
      BEXLUNE_REQUIRE_SERVER(Postgres);
      profile = app::testutil::PgProfile();
      schema = "bxblk_" + pid;
      table = schema + ".orders";
    } else {
      profile = app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(fx.dir, "shop.db"));
      table = "orders";
    }
    auto c = app::testutil::Connect(*fx.app, profile);
    ASSERT_TRUE(c);
    oc = fx.app->Open(c);
    ASSERT_TRUE(fx.Until([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
    drop();
    const bool pg = GetParam() == Eng::PG;
    std::vector<std::string> setup;
    if (pg) setup.push_back("CREATE SCHEMA " + schema);
    setup.push_back("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, item VARCHAR(40), price NUMERIC(8,2), note TEXT)");
    for (int i = 1; i <= 12; i++) {
      std::string note = i % 4 == 0 ? "NULL" : i == 2 ? "'gift\nwrap'" : "'ok'";
      setup.push_back(fmt::format("INSERT INTO {} VALUES ({}, 'item {:02d}', {}.50, {})", table, i, i, i * 3, note));
    }
    for (const auto& sql : setup) ASSERT_TRUE(app::testutil::Exec(*oc, sql)) << sql;
    model.Use(*fx.app);
    app::Assistant& a = fx.app->AI().Assistant(oc);
    ASSERT_TRUE(fx.Until([&] { return a.chatsLoaded && a.rulesLoaded; }));
    v.Use(ModelsOf(*fx.app));
    g.v = &v;
    g.oc = oc;
    Open(std::string("ai_blocks_") + (pg ? "pg" : "sqlite"), 1100, 900);
  }
  void TearDown() override {
    if (oc && oc->Conn) drop();
    kit::testing::GalleryWindowTest<Gallery>::TearDown();
  }
  void drop() {
    // clean-up: what is dropped may be gone already
    if (GetParam() == Eng::PG) (void)app::testutil::Exec(*oc, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    else (void)app::testutil::Exec(*oc, "DROP TABLE IF EXISTS orders");  // clean-up: may be gone already
  }
  std::string slow() const {
    return GetParam() == Eng::PG
               ? "SELECT count(*) FROM generate_series(1, (SELECT 100000)) a, generate_series(1, (SELECT 100000)) b"
               : "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s) SELECT count(*) FROM s";
  }
  // Asks, and waits for the scripted reply to be in; it is drawn.
  void ask(std::string reply) {
    model.Then(std::move(reply));
    fx.app->AI().AskAI(oc, "show me the orders");
    ASSERT_TRUE(fx.Until([&] { return !oc->ai->Sending(); }));
    g.m = oc->ai->Messages().back();
    ASSERT_EQ(g.m->Role, "assistant");
    draw();
  }
  void draw() {
    win->Redraw();
    Settle();
  }
  // Runs posted completions until pred holds, then draws.
  void until(const std::function<bool()>& pred) {
    ASSERT_TRUE(fx.Until(pred));
    draw();
  }
  bool finished(int n) {
    auto r = g.m->Result(n);
    return r && !r->Running;
  }
  bool cell(std::string_view text) {
    for (const auto& n : win->Accessibility())
      if (n.Role == Role::GridCell && n.Label == text) return true;
    return false;
  }
  bool pg() const { return GetParam() == Eng::PG; }

  app::testutil::FakeModel model;
  app::testutil::AppFixture fx;
  View v;
  std::shared_ptr<app::OpenConn> oc;
  std::string schema, table;
};

TEST_P(BlocksWindow, SQLBlocksRunStageCancelInsertShareAndOpen) {
  v.Run("new-query");
  auto queryTab = oc->ActiveTab();
  ASSERT_TRUE(queryTab && queryTab->Kind == app::TabKind::Query);
  const std::string read = "SELECT id, item, price, note\nFROM " + table + "\nORDER BY id";
  const std::string write = "UPDATE " + table + " SET price = price + 1 WHERE id = 1";
  ask("Here are the orders:\n\n```sql\n" + read + "\n```\n\nTo raise the first price:\n\n```sql\n" + write +
      "\n```\n\nAnd a slow one:\n\n```sql\n" + slow() + "\n```\n");
  ASSERT_EQ(g.m->Blocks().size(), 3u);
  ASSERT_NE(win->Find("Run query 1", Role::Button), nullptr);
  EXPECT_NE(win->Find("Read-only"), nullptr);
  EXPECT_NE(win->Find("Writes data"), nullptr);
  Shot("reply");

  // A read: its table of the first 8 rows, NULLs, the line feed shown.
  Press("Run query 1", Role::Button);
  until([&] { return finished(1); });
  auto r = g.m->Result(1);
  ASSERT_FALSE(r->Err) << r->ErrText();
  ASSERT_EQ(r->Rows.size(), 12u);
  const std::string line = aiResultLine(*r);
  EXPECT_TRUE(line.starts_with("Result 1 · read-only · 12 rows · ")) << line;
  EXPECT_NE(win->Find(line, Role::Status), nullptr);
  EXPECT_TRUE(cell("item 01"));
  EXPECT_TRUE(cell("gift↵wrap"));
  EXPECT_TRUE(cell("NULL"));
  EXPECT_FALSE(cell("item 09")) << "only the first 8 rows";
  EXPECT_NE(win->Find("4 more rows"), nullptr);
  EXPECT_TRUE(cell(pg() ? "3.50" : "3.5"));
  Shot("read");

  // A write: staged with a toast, then committed from the review.
  Press("Stage query 2 as change", Role::Button);
  EXPECT_TRUE(g.m->Staged(2));
  EXPECT_EQ(v.waitingToast(), "Staged 1 change. Review it with Ctrl+S.");
  EXPECT_NE(win->Find("Staged", Role::Status), nullptr);
  EXPECT_EQ(win->Find("Stage query 2 as change", Role::Button), nullptr);
  EXPECT_EQ(oc->Changes->Len(), 1u);
  bool committed = false;
  fx.app->TableData().CommitOnly(oc, nullptr, false, [&](int, std::chrono::nanoseconds, std::optional<Error> err) {
    EXPECT_FALSE(err) << err->Message();
    committed = true;
  });
  until([&] { return committed; });
  EXPECT_NE(win->Find("Committed", Role::Status), nullptr);
  EXPECT_NE(win->Find("Wrote data"), nullptr);
  EXPECT_EQ(app::testutil::One(*oc, "SELECT price FROM " + table + " WHERE id = 1"), pg() ? "4.50" : "4.5");
  Shot("committed");

  // A slow read: Cancel while it runs; the cancellation is its error.
  Press("Run query 3", Role::Button);
  ASSERT_TRUE(g.m->Result(3) && g.m->Result(3)->Running);
  draw();
  EXPECT_NE(win->Find("Result 3 · running…", Role::Status), nullptr);
  EXPECT_EQ(win->Find("Run query 3", Role::Button), nullptr);
  Press("Cancel query 3", Role::Button);
  until([&] { return finished(3); });
  ASSERT_TRUE(g.m->Result(3)->Err);
  EXPECT_NE(win->Find("Result 3 · cancelled", Role::Status), nullptr);
  EXPECT_NE(win->Find("Cancelled."), nullptr);
  EXPECT_NE(win->Find("Run query 3", Role::Button), nullptr);
  Shot("cancelled");

  // Insert from the query tab: appended to its editor, no toast.
  v.Toast("");
  Press("Insert query 1 into editor", Role::Button);
  EXPECT_EQ(queryTab->Editor.Text, read);
  EXPECT_EQ(v.waitingToast(), "");
  // From the assistant tab: into the last query tab, with a toast.
  v.Run("assistant-tab");
  ASSERT_EQ(oc->ActiveTab()->Kind, app::TabKind::Assistant);
  Press("Insert query 1 into editor", Role::Button);
  EXPECT_EQ(queryTab->Editor.Text, read + "\n\n" + read);
  EXPECT_EQ(v.waitingToast(), "Inserted into " + queryTab->Title);

  // Open in tab: a new query tab holding the block.
  const size_t tabs = oc->Tabs.size();
  Press("Open query 1 in a query tab", Role::Button);
  ASSERT_EQ(oc->Tabs.size(), tabs + 1);
  EXPECT_EQ(oc->Tabs.back()->Kind, app::TabKind::Query);
  EXPECT_EQ(oc->Tabs.back()->Editor.Text, read);

  // Share: the result goes to the model, the button becomes a note.
  model.Then("Twelve orders, four without a note.");
  const size_t hits = model.Hits();
  Press("Share result 1 with AI", Role::Button);
  until([&] { return !oc->ai->Sending(); });
  EXPECT_TRUE(r->Shared);
  EXPECT_EQ(model.Hits(), hits + 1);
  EXPECT_NE(model.Last(hits).find("item 01"), std::string::npos) << model.Last(hits);
  EXPECT_NE(win->Find("Shared with the assistant"), nullptr);
  EXPECT_EQ(win->Find("Share result 1 with AI", Role::Button), nullptr);
  Shot("shared");
}

TEST_P(BlocksWindow, ScriptRunsWithItsCurrentQueryAndResult) {
  const std::string slowScript = "const n = query_select(`SELECT count(*) AS n FROM " + table +
                                 "`);\nconst s = query_select(`" + slow() + "`);\nreturn n;";
  const std::string script = "const rows = query_select(`SELECT id, item, price FROM " + table +
                             " WHERE note IS NULL ORDER BY id`);\n"
                             "return rows.map(r => ({id: r.id, item: r.item, price: r.price}));";
  ask("A slow script:\n\n```js run\n" + slowScript + "\n```\n\nThe orders without a note:\n\n```js run\n" + script +
      "\n```\n");
  ASSERT_EQ(g.m->Blocks().size(), 2u);
  EXPECT_NE(win->Find("Script · read-only queries"), nullptr);
  ASSERT_NE(win->Find("Run script 1", Role::Button), nullptr);

  // The running script: its line counts the query in progress, its
  // current query shows on one line.
  Press("Run script 1", Role::Button);
  until([&] {
    auto r = g.m->Result(1);
    return r && r->Running && r->Queries == 2 && !r->Current.empty();
  });
  auto r = g.m->Result(1);
  EXPECT_NE(win->Find(oneLine(slow(), std::string::npos)), nullptr);
  const std::string head = "Result 1 · script · running query 2 · ";
  bool found = false;
  for (const auto& n : win->Accessibility()) found |= n.Role == Role::Status && n.Label.starts_with(head);
  EXPECT_TRUE(found) << head;
  Shot("script_running");
  Press("Cancel script 1", Role::Button);
  until([&] { return finished(1); });
  EXPECT_TRUE(r->Err);
  EXPECT_NE(win->Find("Result 1 · cancelled", Role::Status), nullptr);

  Press("Run script 2", Role::Button);
  until([&] { return finished(2); });
  auto s = g.m->Result(2);
  ASSERT_FALSE(s->Err) << s->ErrText();
  ASSERT_EQ(s->Rows.size(), 3u);
  const std::string line = aiResultLine(*s);
  EXPECT_TRUE(line.starts_with("Result 2 · script · 1 query · 3 rows · ")) << line;
  EXPECT_NE(win->Find(line, Role::Status), nullptr);
  EXPECT_TRUE(cell("item 04"));
  EXPECT_TRUE(cell("item 12"));
  EXPECT_NE(win->Find("Share result 2 with AI", Role::Button), nullptr);
  EXPECT_EQ(win->Find("Open query 2 in a query tab", Role::Button), nullptr) << "a script opens in no query tab";
  Shot("script_done");
}

INSTANTIATE_TEST_SUITE_P(Engines, BlocksWindow, ::testing::Values(Eng::PG, Eng::SQLite),
                         [](const auto& i) { return i.param == Eng::PG ? "PostgreSQL" : "SQLite"; });

}  // namespace
}  // namespace bexlune::ui::mainwin
