// The App's settings, retention and query-log dock, end to end over a real
// store and the real query-log writer.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/app_test_util.h"
#include "app/diagnostics/diagnostics.h"
#include "core/querylog/writer.h"
#include "store/test_helpers.h"

namespace bexlune::app {
namespace {

using namespace std::chrono;
using testutil::AppFixture;

conn::Profile profile(std::string id) {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = "Shop";
  p.Engine = conn::EngineSQLite;
  p.Database = "/tmp/shop.db";
  return p;
}

querylog::Entry entry(std::string conn, std::string sql) {
  querylog::Entry e;
  e.At = system_clock::now();
  e.ConnectionID = std::move(conn);
  e.Source = querylog::Source::Editor;
  e.SQL = std::move(sql);
  e.Status = querylog::EntryStatus::OK;
  return e;
}

store::Store reopen(const std::string& dir) {
  auto st = store::Store::Open(Context::Background(), dir + "/bexlune.db");
  EXPECT_TRUE(st);
  return *st;
}

TEST(AppSettings, ReadAtStartAndClamped) {
  testing::TempDir dir;
  {
    store::Store st = reopen(dir.Path());
    ASSERT_TRUE(st.SetSetting(Context::Background(), "app", R"({"pageSize":50,"serverWarnings":true})"));
    (void)st.Close();  // clean-up: the test has its outcome already
  }
  QueuePoster win;
  App app(reopen(dir.Path()), nullptr, win);
  EXPECT_EQ(app.TablePageSize(), 100);
  EXPECT_EQ(app.Settings().PageSize, 100);
  EXPECT_TRUE(app.ServerWarnings());
  EXPECT_FALSE(app.SettingsErr());
  (void)app.Close(Context::Background());  // clean-up: the test has its outcome already
}

TEST(AppSettings, UnreadableSettingsGiveDefaultsAndTheReason) {
  testing::TempDir dir;
  {
    store::Store st = reopen(dir.Path());
    ASSERT_TRUE(st.SetSetting(Context::Background(), "app", "{not json"));
    (void)st.Close();  // clean-up: the test has its outcome already
  }
  QueuePoster win;
  App app(reopen(dir.Path()), nullptr, win);
  EXPECT_EQ(app.Settings(), DefaultSettings());
  ASSERT_TRUE(app.SettingsErr());
  EXPECT_TRUE(app.SettingsErr()->Message().starts_with("the saved settings could not be read: "));
  EXPECT_EQ(app.TablePageSize(), 500);
  (void)app.Close(Context::Background());  // clean-up: the test has its outcome already
}

TEST(AppSettings, SavesInOrderAndPrunesWhenTheRetentionChanges) {
  AppFixture f;
  Settings same = f.app->Settings();
  EXPECT_EQ(f.app->SetSettings(same), same);  // nothing to save
  Settings s = same;
  s.PageSize = 20000;
  s.ServerWarnings = true;
  Settings got = f.app->SetSettings(s);
  EXPECT_EQ(got.PageSize, 10000);
  EXPECT_EQ(f.app->TablePageSize(), 10000);
  EXPECT_TRUE(f.app->ServerWarnings());
  s.Theme = "dark";
  f.app->SetSettings(s);
  s.Theme = "light";
  s.LogEntries = 2;
  f.app->SetSettings(s);
  EXPECT_EQ(f.app->currentRetention().MaxPerConnection, 2);
  EXPECT_EQ(f.app->currentRetention().MaxAge, hours(24 * 30));

  // Five entries of one connection are pruned to two by the change above
  // (the pruning may run before or after they are stored; prune once more
  // after they are, as the daily pass would).
  for (int i = 0; i < 5; ++i) f.app->Log()->Log(entry("c1", "select " + std::to_string(i)));
  ASSERT_TRUE(f.app->Log()->Flush(Context::Background()));
  f.app->pruneNow();
  std::string dir = f.dir.Path();
  ASSERT_TRUE(f.app->Close(Context::Background()));
  store::Store st = reopen(dir);
  auto loaded = LoadSettings(Context::Background(), st);
  EXPECT_EQ(loaded.Value.Theme, "light");
  EXPECT_EQ(loaded.Value.LogEntries, 2);
  store::LogQuery q;
  q.ConnectionID = "c1";
  EXPECT_EQ(st.QueryLog().Search(Context::Background(), q)->size(), 2u);
}

TEST(AppLog, TheDockFollowsItsConnection) {
  AppFixture f;
  auto oc = f.app->AddIdle(profile("p1"));
  auto other = f.app->AddIdle(profile("p2"));
  for (int i = 1; i <= 3; ++i) f.app->Log()->Log(entry("p1", "select " + std::to_string(i)));
  ASSERT_TRUE(f.app->Log()->Flush(Context::Background()));
  LogDock& d = app::Diagnostics::Of(*oc).Log();
  ASSERT_TRUE(f.Until([&] {
    f.app->Diagnostics().ShowLog(oc);  // as every frame does
    return d.Lines().size() == 3;
  }));
  EXPECT_EQ(d.Lines().front().Entry.SQL, "select 3");

  // New entries of the watched connection wake the window and show.
  f.app->Log()->Log(entry("p1", "select 4"));
  f.app->Log()->Log(entry("p2", "select elsewhere"));
  ASSERT_TRUE(f.Until([&] {
    f.app->Diagnostics().ShowLog(oc);
    return d.Lines().size() == 4;
  }));
  EXPECT_EQ(d.Lines().front().Entry.SQL, "select 4");

  // Switching to the other connection's dock reads its entries at once.
  LogDock& d2 = app::Diagnostics::Of(*other).Log();
  ASSERT_TRUE(f.Until([&] {
    f.app->Diagnostics().ShowLog(other);
    return d2.Lines().size() == 1;
  }));
  f.app->Diagnostics().ShowLog(nullptr);

  // A statement of the log opens in a new query tab.
  f.app->Diagnostics().OpenQueryText(d.Lines().front().Entry.SQL);
  auto active = f.app->ActiveConn();
  ASSERT_EQ(active, oc);
  EXPECT_EQ(oc->ActiveTab()->Editor.Text, "select 4");
  EXPECT_EQ(oc->ActiveTab()->Title, "Query 1");
}

TEST(AppLog, Export) {
  AppFixture f;
  auto oc = f.app->AddIdle(profile("p1"));
  for (int i = 1; i <= 3; ++i) f.app->Log()->Log(entry("p1", "select " + std::to_string(i)));
  // Not flushed yet: the export flushes the writer first.
  app::Diagnostics::Of(*oc).Log().Filter.Text = "select";
  std::string path = f.dir.Path() + "/Shop-query-log.sql";
  std::optional<int64_t> wrote;
  std::optional<Error> err;
  f.app->Diagnostics().ExportLog(oc, LogFormat::SQL, path, [&](int64_t n, std::optional<Error> e) {
    wrote = n;
    err = e;
  });
  ASSERT_TRUE(f.Until([&] { return wrote.has_value(); }));
  EXPECT_FALSE(err);
  EXPECT_EQ(*wrote, 3);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_TRUE(text.starts_with("-- Bexlune query log: Shop (database shop.db)\n")) << text;
  EXPECT_NE(text.find("-- Filter: every source but internal, SQL containing \"select\".\n"), std::string::npos);
  EXPECT_LT(text.find("select 1;"), text.find("select 3;"));
  EXPECT_TRUE(text.ends_with("-- End of the export: 3 entries.\n"));

  wrote.reset();
  f.app->Diagnostics().ExportLog(oc, LogFormat::JSONLines, f.dir.Path() + "/missing/x.jsonl", [&](int64_t n, std::optional<Error> e) {
    wrote = n;
    err = e;
  });
  ASSERT_TRUE(f.Until([&] { return wrote.has_value(); }));
  ASSERT_TRUE(err);
  EXPECT_EQ(*wrote, 0);
}

}  // namespace
}  // namespace bexlune::app
