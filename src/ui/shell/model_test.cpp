// The shell's view of the real application model: the workspace restore,
// the picker's profile list and the refresh on focus reach the App.

#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/connecting/connecting.h"
#include "app/picker/picker.h"
#include "base/override.h"
#include "ui/shell/model.h"
#include "testing/sqlite_file.h"

namespace bexlune::ui::shell {
namespace {

// The id also makes the name: "p1" gives "Shop p1".
conn::Profile held(std::string id) {
  conn::Profile p;
  p.ID = std::move(id);
  p.Name = "Shop " + p.ID;
  p.Engine = conn::EnginePostgres;
  p.Host = "127.0.0.1";
  p.Port = 1;
  p.Database = "shop";
  p.Env = conn::EnvProduction;  // held when woken: nothing connects
  return p;
}

// Profiles and workspace are saved before the App is built on the store, so that a restore or
// picker load finds them. Members are destroyed in reverse order: the model goes before the poster
// it was given and the folder holding its database.
struct ModelFixture {
  testing::TempDir dir;
  app::QueuePoster win;
  std::unique_ptr<Model> model;
  app::App* app = nullptr;

  explicit ModelFixture(const std::vector<conn::Profile>& profiles = {},
                        const std::vector<store::WorkspaceConn>& ws = {}) {
    auto st = store::Store::Open(Context::Background(), dir.Path() + "/bexlune.db");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->SaveProfiles(Context::Background(), profiles));
    EXPECT_TRUE(st->SaveWorkspace(Context::Background(), ws));
    model = AppModel(std::make_unique<app::App>(*st, nullptr, win));
    // Borrowed from the model, and valid only as long as it lives.
    app = model->App();
  }
  // This body runs before any member is destroyed, so the app closes while its queue and database
  // folder still exist.
  ~ModelFixture() {
    (void)model->Close(Context::Background());  // clean-up: a failed close does not change what the test checked
    win.Stop();
  }
  // Runs the queue until the callback has answered. An empty result means that no answer came,
  // which is different from an answer of false.
  std::optional<bool> restore() {
    std::optional<bool> got;
    model->Restore([&](bool any) { got = any; });
    EXPECT_TRUE(win.RunUntil([&] { return got.has_value(); }));
    return got;
  }
};

TEST(AppModelAdapter, RestoreAnswersWhetherTheWorkspaceHoldsConnections) {
  {
    ModelFixture f;
    EXPECT_EQ(f.restore(), false) << "an empty store: the picker opens";
  }
  {
    ModelFixture f({held("p1"), held("p2")}, {{.ProfileID = "p1"}, {.ProfileID = "p2", .Active = true}});
    EXPECT_EQ(f.restore(), true) << "the main window opens";
    EXPECT_EQ(f.model->ConnectionKeys(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(f.app->ActiveKey(), "p2");
    EXPECT_EQ(f.app->ActiveConn()->State, app::ConnHeld);
  }
}

TEST(AppModelAdapter, LoadPickerReadsTheSavedProfiles) {
  ModelFixture f({held("p1")});
  f.model->LoadPicker();
  // The load finishes through the queue, so the profiles can be checked only after running it.
  ASSERT_TRUE(f.win.RunUntil([&] { return f.app->Picker().Loaded(); }));
  ASSERT_EQ(f.app->Picker().Profiles().size(), 1u);
  EXPECT_EQ(f.app->Picker().Profiles()[0].ID, "p1");
  EXPECT_TRUE(app::OpenBrowser) << "sign-in pages open through the platform";
}

TEST(AppModelAdapter, FocusReadsAStaleSchemaOfAnOpenConnection) {
  ModelFixture f;
  auto c = app::testutil::Connect(*f.app, app::testutil::SQLiteProfile(::bexlune::testing::EmptyDatabase(f.dir, "a.db")));
  auto oc = f.app->Open(c);
  // Waits out the load that opening starts; otherwise the check after the first focus could see
  // that one still running.
  ASSERT_TRUE(f.win.RunUntil([&] { return oc->schema != nullptr && !app::Connecting::Of(*oc).schemaLoading; }));
  f.model->WindowFocused();
  EXPECT_FALSE(app::Connecting::Of(*oc).schemaLoading) << "fresh: nothing is read";
  // With a limit of zero, the schema just read already counts as stale.
  Override stale(app::SchemaStale, Clock::duration::zero());
  f.model->WindowFocused();
  // The queue has not run since the focus call, so the flag must have been set within the call
  // itself.
  EXPECT_TRUE(app::Connecting::Of(*oc).schemaLoading);
  ASSERT_TRUE(f.win.RunUntil([&] { return !app::Connecting::Of(*oc).schemaLoading; }));
}

}  // namespace
}  // namespace bexlune::ui::shell
