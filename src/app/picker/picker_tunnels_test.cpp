// The picker's background steps that need no server: tests of a SQLite
// file, connects handed over to the workspace, the zidizud client key, the
// program's own Tailscale node, and saves still running when the App closes.

#include <gtest/gtest.h>

#include <thread>

#include "app/hub/connection.h"
#include "app/picker/picker.h"
#include "app/picker/picker_test_util.h"
#include "core/transport/zidizud.h"
#include "testing/sqlite_file.h"

namespace bexlune::app {
namespace {

using testutil::Gate;
using testutil::embeddedForm;
using testutil::fileForm;
using testutil::PickerFixture;

TEST(PickerTest, ASQLiteFileIsTestedStepByStep) {
  PickerFixture fx;
  fx.p().Form = fileForm(::bexlune::testing::EmptyDatabase(fx.dir, "data.db"));
  fx.Save();
  std::string id = fx.p().Form.ID;
  fx.p().RunTest(Context::Background());
  EXPECT_TRUE(fx.p().Test().Running);
  EXPECT_EQ(fx.p().Test().Of, "file");
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Test().Running; }));
  const TestState& t = fx.p().Test();
  EXPECT_FALSE(t.Err) << t.Err->Message();
  ASSERT_FALSE(t.Hops.empty());
  EXPECT_GT(t.Total.count(), 0);
  auto last = fx.p().LastTest(id);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Hops.size(), t.Hops.size());
  EXPECT_FALSE(fx.p().LastTest("other"));

  // A form that is no profile only shows the reason.
  fx.p().Form.Database = "";
  fx.p().RunTest(Context::Background());
  EXPECT_FALSE(fx.p().Test().Running);
  ASSERT_TRUE(fx.p().Test().Err);
  EXPECT_EQ(fx.p().Notice, "Can't test: sqlite needs a database file.");
}

TEST(PickerTest, ATestMarksOnlyTheProfileItTested) {
  PickerFixture fx;
  auto test = [&] {
    fx.p().RunTest(Context::Background());
    EXPECT_TRUE(fx.Until([&] { return !fx.p().Test().Running; }));
  };
  // A new form tested, then saved as it was: the saved profile passed.
  const std::string good = ::bexlune::testing::EmptyDatabase(fx.dir, "data.db");
  fx.p().Form = fileForm(good);
  fx.p().Form.Name = "";  // named by the save
  test();
  ASSERT_FALSE(fx.p().Test().Err) << fx.p().Test().Err->Message();
  fx.Save();
  std::string id = fx.p().Form.ID;
  ASSERT_FALSE(id.empty());
  auto last = fx.p().LastTest(id);
  ASSERT_TRUE(last) << "a test passed just before the save counts";
  EXPECT_FALSE(last->Err);

  // Edits that fail their test, then discarded: the saved profile keeps its pass.
  fx.p().Form.Database = fx.dir.Path() + "/no/such/folder/x.db";
  test();
  ASSERT_TRUE(fx.p().Test().Err);
  ASSERT_TRUE(fx.p().LastTest(id));
  EXPECT_FALSE(fx.p().LastTest(id)->Err);
  fx.p().Select(id);
  EXPECT_FALSE(fx.p().Dirty());
  EXPECT_FALSE(fx.p().LastTest(id)->Err);
  // Tested edits, then other edits saved: still not that test's profile.
  fx.p().Form.Database = fx.dir.Path() + "/no/such/folder/x.db";
  test();
  fx.p().Form.Database = good;
  fx.p().Form.Folder = "work";
  fx.Save();
  EXPECT_FALSE(fx.p().LastTest(id)->Err);
  // Failing edits saved as they were tested: now the profile failed.
  fx.p().Form.Database = fx.dir.Path() + "/no/such/folder/x.db";
  test();
  fx.Save();
  ASSERT_TRUE(fx.p().LastTest(id));
  EXPECT_TRUE(fx.p().LastTest(id)->Err);
}

TEST(PickerTest, AResultAfterAnotherProfileWasPickedIsDropped) {
  PickerFixture fx;
  for (std::string name : {"A", "B"}) {
    fx.p().New();
    Form f = NewForm();
    f.Name = name;
    f.Host = "127.0.0.1";
    f.Port = "1";  // nothing listens: fails at once
    f.User = "u";
    f.TLSMode = "disable";
    fx.p().Form = f;
    fx.Save();
  }
  std::string b = fx.p().Form.ID;
  std::string a = fx.p().Profiles()[0].ID == b ? fx.p().Profiles()[1].ID : fx.p().Profiles()[0].ID;
  auto gate = std::make_shared<Gate>();
  fx.backend->gate = gate;
  fx.backend->holdGetOn = a + "/password";
  fx.p().Select(a);
  fx.p().RunTest(Context::Background());
  gate->WaitEntered();
  fx.p().Select(b);
  gate->Open();
  fx.app->Tasks().Wait();
  fx.win.Drain();
  EXPECT_FALSE(fx.p().Test().Running);
  EXPECT_EQ(fx.p().Test().Of, "");
  EXPECT_TRUE(fx.p().Test().Hops.empty());
  EXPECT_FALSE(fx.p().LastTest(a));
  EXPECT_EQ(fx.p().Form.ID, b);
}

TEST(PickerConnect, HandsTheConnectionToTheWorkspace) {
  PickerFixture fx;
  fx.p().Form = fileForm(::bexlune::testing::EmptyDatabase(fx.dir, "data.db"));
  std::shared_ptr<OpenConn> opened;
  // An unsaved form is saved first, then connected.
  fx.p().Connect(Context::Background(),
                 [&](std::shared_ptr<Connection> c) { opened = fx.app->Open(std::move(c)); });
  EXPECT_EQ(fx.p().Busy(), "saving");
  ASSERT_TRUE(fx.Until([&] { return opened != nullptr || fx.p().Error; })) << fx.p().Notice;
  EXPECT_EQ(fx.p().Busy(), "");
  EXPECT_EQ(fx.p().Notice, "");
  EXPECT_EQ(opened->State, ConnOpen);
  EXPECT_EQ(opened->Profile.ID, fx.p().Form.ID);
  ASSERT_EQ(fx.app->Conns().size(), 1u);

  // Without a taker, the connection is closed again in the App's task.
  fx.p().Connect(Context::Background());
  EXPECT_EQ(fx.p().Busy(), "connecting");
  EXPECT_EQ(fx.p().Notice, "Connecting to file\u2026");
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  fx.app->Tasks().Wait();
  EXPECT_EQ(fx.app->Conns().size(), 1u);

  fx.p().Form.Database = fx.dir.Path() + "/missing/dir/x.db";
  fx.p().Form.ReadOnly = true;
  fx.Save();
  fx.p().Connect(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().Busy().empty(); }));
  EXPECT_TRUE(fx.p().Error);
  EXPECT_TRUE(fx.p().Notice.starts_with("Could not connect to file: ")) << fx.p().Notice;
}

TEST(PickerClose, WaitsForASaveStillRunning) {
  PickerFixture fx;
  auto gate = fx.HoldSet("/password");
  Form f = NewForm();
  f.Name = "late";
  f.Host = "db";
  f.User = "u";
  f.Password = "pw";
  fx.p().Form = f;
  fx.p().Save(Context::Background());
  gate->WaitEntered();
  // The held call goes on only once Close has cancelled the App's work.
  auto reg = fx.app->BackgroundCtx().OnDone([gate] { gate->Open(); });
  Status closed = fx.app->Close(Context::Background());
  EXPECT_TRUE(closed) << closed.error().Message();
  EXPECT_EQ(fx.app->Running(), 0u);
  // The whole save happened: the profile and its password.
  auto st = store::Store::Open(Context::Background(), fx.dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  auto list = st->Profiles(Context::Background());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(fx.backend->Value("profile/" + (*list)[0].ID + "/password"), "pw");
  (void)st->Close();  // clean-up: the test has its outcome already
}

TEST(PickerClose, WaitsForADeleteStillRunning) {
  PickerFixture fx;
  fx.p().Form = fileForm(::bexlune::testing::EmptyDatabase(fx.dir, "data.db"));
  fx.Save();
  auto gate = std::make_shared<Gate>();
  fx.backend->gate = gate;
  fx.backend->holdDeleteOn = "/cf-service-secret";
  fx.p().Delete(Context::Background());
  gate->WaitEntered();
  // The held call goes on only once Close has cancelled the App's work.
  auto reg = fx.app->BackgroundCtx().OnDone([gate] { gate->Open(); });
  Status closed = fx.app->Close(Context::Background());
  EXPECT_TRUE(closed) << closed.error().Message();
  // The profile went from the store after its secrets, not lost to the close.
  auto st = store::Store::Open(Context::Background(), fx.dir.Path() + "/bexlune.db");
  ASSERT_TRUE(st);
  auto list = st->Profiles(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  (void)st->Close();  // clean-up: the test has its outcome already
}

// ---------------------------------------------------------------------------
// The zidizud client key.

conn::Profile zidizudProfile() {
  conn::Profile p;
  p.ID = "abababababababab";
  p.Name = "z";
  p.Engine = conn::EnginePostgres;
  p.Host = "localhost";
  p.Port = 5432;
  p.User = "u";
  p.TLS.Mode = conn::TLSDisable;
  p.Transport.Kind = conn::TransportZidizud;
  return p;
}

TEST(PickerTunnels, TheZidizudKeyIsMadeOnceAndStored) {
  PickerFixture fx;
  auto one = fx.p().keys().zidizudKey();
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_TRUE(one->Reveal().starts_with("privkey:"));
  EXPECT_EQ(fx.backend->Value(ZidizudClientKeyName), one->Reveal());
  EXPECT_EQ(fx.p().keys().zidizudKey()->Reveal(), one->Reveal());
  auto o = fx.p().keys().tunnelKeys(zidizudProfile(), {});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Zidizud.ClientKey.Reveal(), one->Reveal());
  conn::Profile direct = zidizudProfile();
  direct.Transport.Kind = conn::TransportDirect;
  EXPECT_TRUE(fx.p().keys().tunnelKeys(direct, {})->Zidizud.ClientKey.Empty());
  conn::Profile file = zidizudProfile();
  file.Engine = conn::EngineSQLite;
  EXPECT_TRUE(fx.p().keys().tunnelKeys(file, {})->Zidizud.ClientKey.Empty());

  fx.p().LoadZidizudKey(Context::Background());
  EXPECT_TRUE(fx.p().ZidizudKeyLoading());
  ASSERT_TRUE(fx.Until([&] { return !fx.p().ZidizudKeyLoading(); }));
  auto [pk, err] = fx.p().ZidizudPublicKey();
  EXPECT_FALSE(err);
  EXPECT_EQ(pk, *transport::ZidizudPublicKey(one->Reveal()));

  // The next run of the program uses the same key.
  fx.Restart();
  EXPECT_EQ(fx.p().keys().zidizudKey()->Reveal(), one->Reveal());
}

TEST(PickerTunnels, TwoCallersAtOnceMakeOneKey) {
  PickerFixture fx;
  auto gate = fx.HoldSet(std::string(ZidizudClientKeyName));
  auto keys = fx.p().keys();
  Result<Secret> a = Fail(Error("unset")), b = Fail(Error("unset"));
  std::thread first([&] { a = keys.zidizudKey(); });
  gate->WaitEntered();  // the first caller is storing its new key
  std::thread second([&] { b = keys.zidizudKey(); });
  gate->Open();
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Reveal(), b->Reveal());
  EXPECT_EQ(fx.backend->Sets(), 1);
}

TEST(PickerTunnels, ZidizudKeyFailures) {
  {
    PickerFixture fx;
    ASSERT_TRUE(Secrets(fx.backend).Set(ZidizudClientKeyName, "privkey:nonsense"));
    auto k = fx.p().keys().zidizudKey();
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Message(), "Bexlune's zidizud client key is damaged");
    EXPECT_FALSE(fx.p().keys().tunnelKeys(zidizudProfile(), {}));
    fx.p().LoadZidizudKey(Context::Background());
    ASSERT_TRUE(fx.Until([&] { return !fx.p().ZidizudKeyLoading(); }));
    ASSERT_TRUE(fx.p().ZidizudPublicKey().second);
    EXPECT_EQ(fx.p().ZidizudPublicKey().second->Message(), "Bexlune's zidizud client key is damaged");
    // No second try while the error stands.
    fx.p().LoadZidizudKey(Context::Background());
    EXPECT_FALSE(fx.p().ZidizudKeyLoading());
  }
  {
    PickerFixture fx;
    fx.backend->failOn = {std::string(ZidizudClientKeyName)};
    EXPECT_EQ(fx.p().keys().zidizudKey().error().Message(),
              "could not read Bexlune's zidizud key from the keyring: keyring exploded");
  }
  {
    // Without a credential store the key lives for this run only.
    PickerFixture fx(false);
    auto k = fx.p().keys().zidizudKey();
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_EQ(fx.p().keys().zidizudKey()->Reveal(), k->Reveal());
    fx.Restart();
    EXPECT_NE(fx.p().keys().zidizudKey()->Reveal(), k->Reveal());
  }
}

// ---------------------------------------------------------------------------
// The program's own Tailscale node.

TEST(PickerTunnels, ThisBuildsNodeShowsWhyItCannotRun) {
  PickerFixture fx;
  fx.p().RefreshTailscaleNode(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return fx.p().TailscaleNodeError().has_value(); }));
  EXPECT_EQ(fx.p().TailscaleNodeError()->Message(),
            "this build of Bexlune has no built-in Tailscale node: connect the machine's Tailscale app and choose the "
            "Tailscale app mode instead");
  EXPECT_FALSE(fx.p().TailscaleNodeState().Started);

  fx.p().Form = embeddedForm();
  fx.p().RunTest(Context::Background());
  ASSERT_TRUE(fx.Until([&] { return !fx.p().Test().Running; }));
  ASSERT_TRUE(fx.p().Test().Err);
  EXPECT_NE(fx.p().Test().Err->Message().find("this build of Bexlune has no built-in Tailscale node"),
            std::string::npos)
      << fx.p().Test().Err->Message();
  EXPECT_TRUE(fx.app->Close(Context::Background()));
}

TEST(PickerTunnels, AnAuthKeySavedWithoutACredentialStoreSignsTheNodeIn) {
  PickerFixture fx(false);
  std::string seen;
  fx.p().NodeMaker = [&](const transport::TailscaleNodeConfig& cfg) -> Result<std::unique_ptr<transport::TailscaleNodeServer>> {
    seen = cfg.AuthKey;
    return Fail(Error("stand-in: not started"));
  };
  Form f = embeddedForm();
  f.TailscaleAuthKey = "  tskey-auth-123 ";
  fx.p().Form = f;
  fx.Save();
  EXPECT_EQ(fx.p().Notice, "Saved ts.");
  EXPECT_EQ(fx.p().Form.TailscaleAuthKey, "");
  EXPECT_EQ(fx.p().keys().tailscaleAuthKey().Reveal(), "tskey-auth-123");
  auto node = fx.p().TailscaleNode();
  EXPECT_EQ(node, fx.p().TailscaleNode());
  EXPECT_EQ(node->Dir, fx.dir.Path() + "/tsnet");
  EXPECT_FALSE(node->Up(Context::Background(), false, nullptr));
  EXPECT_EQ(seen, "tskey-auth-123");
}

}  // namespace
}  // namespace bexlune::app
