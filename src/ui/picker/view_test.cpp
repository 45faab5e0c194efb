// The picker window's behaviour over a real picker model without a window:
// frames are built over a window state, the model's background work runs
// on the App's tasks and comes back through a queue the test drains. The
// discard guard, the keys, the URL and host paste rules, cancel and the
// three questions.

#include <gtest/gtest.h>

#include "app/picker/picker_test_util.h"
#include "base/override.h"
#include "testing/servers.h"
#include "ui/kit/kit_testing.h"
#include "ui/picker/picker.h"
#include "ui/platform/window.h"

namespace bexlune::ui::picker {
namespace {

using app::testutil::PickerFixture;
using app::testutil::serverForm;
using platform::Key;
using platform::KeyChar;
using platform::Primary;
using platform::Role;

struct ViewFixture {
  PickerFixture fx;
  View view{fx.p(), fx.win, nullptr};
  kit::testing::Driver d;

  ViewFixture() {
    d.size = {1120, 760};
    d.build = [this](platform::Frame& f) { return view(f); };
    fx.Load();
    d.Run();
  }
  app::Picker& p() { return fx.p(); }
  // Saves a profile through the model and shows it in the summary.
  std::string Saved(const std::string& name) {
    p().Form = serverForm(name);
    fx.Save();
    view.editing = false;
    d.Run();
    return p().Form.ID;
  }
  void Key(platform::Key k, platform::Mods m = platform::Mods::None) { d.Key(k, m); d.Run(); }
};

TEST(PickerView, WelcomeUntilSomethingIsSavedOrStarted) {
  ViewFixture v;
  EXPECT_TRUE(v.view.welcoming());
  EXPECT_NE(v.d.Find("Paste URL", Role::TextField), nullptr);
  // Ctrl+N with nothing saved: the editor on a blank form, no question.
  v.Key(KeyChar('n'), Primary);
  EXPECT_TRUE(v.view.editing);
  EXPECT_FALSE(v.view.discard);
  EXPECT_FALSE(v.view.welcoming());
  EXPECT_NE(v.d.Find("Save"), nullptr);
  EXPECT_EQ(v.d.Find("Cancel"), nullptr) << "nothing saved: nothing to go back to";
}

TEST(PickerView, DiscardGuard) {
  struct Case {
    std::string name;
    bool editing, dirty, asks;
  };
  const std::vector<Case> cases = {
      {"summary", false, false, false},
      {"editing unchanged", true, false, false},
      {"editing changed", true, true, true},
  };
  for (const auto& c : cases) {
    ViewFixture v;
    v.Saved("orders");
    v.view.editing = c.editing;
    if (c.dirty) v.p().Form.Host = "elsewhere";
    bool ran = false;
    v.view.guard([&] { ran = true; });
    EXPECT_EQ(ran, !c.asks) << c.name;
    EXPECT_EQ(v.view.discard, c.asks) << c.name;
  }
}

TEST(PickerView, DiscardQuestionKeepsOrDiscards) {
  ViewFixture v;
  std::string id = v.Saved("orders");
  v.Key(KeyChar('e'), Primary);
  ASSERT_TRUE(v.view.editing);
  v.p().Form.Host = "changed.example.com";
  v.d.Run();
  EXPECT_NE(v.d.Find("Edited"), nullptr);
  v.Key(KeyChar('n'), Primary);
  ASSERT_TRUE(v.view.discard);
  ASSERT_NE(v.d.Find("Discard your changes to orders?"), nullptr);
  v.d.Click("Keep editing", Role::Button);
  EXPECT_FALSE(v.view.discard);
  EXPECT_EQ(v.p().Form.Host, "changed.example.com");
  EXPECT_EQ(v.p().Form.ID, id);

  v.Key(KeyChar('n'), Primary);
  v.d.Click("Discard", Role::Button);
  EXPECT_TRUE(v.view.editing);
  EXPECT_EQ(v.p().Form.ID, "") << "a blank form";
  EXPECT_EQ(v.p().Form.Host, "");
}

TEST(PickerView, KeysByPane) {
  ViewFixture v;
  v.Saved("orders");
  // Ctrl+S on the summary does nothing; Ctrl+E opens the editor, and does
  // nothing more there.
  v.Key(KeyChar('s'), Primary);
  EXPECT_TRUE(v.p().Busy().empty());
  EXPECT_FALSE(v.view.editing);
  v.Key(KeyChar('e'), Primary);
  EXPECT_TRUE(v.view.editing);
  v.Key(KeyChar('e'), Primary);
  EXPECT_TRUE(v.view.editing);
  // Save is off for an unchanged saved profile, on for a new one.
  const auto* save = v.d.Find("Save", Role::Button);
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->Disabled);
  v.Key(KeyChar('n'), Primary);
  save = v.d.Find("Save", Role::Button);
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->Disabled);
  // Ctrl+Enter on the empty summary does nothing.
  v.view.editing = false;
  v.d.Run();
  ASSERT_NE(v.d.Find("Choose a connection"), nullptr);
  v.Key(Key::Enter, Primary);
  EXPECT_TRUE(v.p().Busy().empty());
}

TEST(PickerView, TheWindowsShortcutsStayInIt) {
  // Ctrl+S, Ctrl+N, Ctrl+E and Ctrl+Enter are taken by the picker's frame
  // even where they do nothing, so the window's text fields and anything
  // else never see them.
  ViewFixture v;
  // A server that refuses at once: Ctrl+Enter's connect ends quickly.
  v.p().Form = serverForm("orders");
  v.p().Form.Host = "127.0.0.1";
  v.p().Form.Port = "1";
  v.fx.Save();
  v.d.Run();
  for (platform::Key k : {KeyChar('s'), KeyChar('e'), Key::Enter, KeyChar('n')}) {
    platform::WindowState st;
    platform::Frame f(st, std::vector{platform::Event::KeyPress(k, Primary)}, {1120, 760}, {});
    auto root = v.view(f);
    f.Finish(root);
    ASSERT_EQ(f.ConsumedKeys().size(), 1u) << int(k);
    EXPECT_EQ(f.ConsumedKeys()[0].Key, k);
    v.fx.Until([&] { return v.p().Busy().empty(); });
    v.view.discard = false;
  }
}

TEST(PickerView, URLLineTakesAPasteButNotTyping) {
  ViewFixture v;
  v.Key(KeyChar('n'), Primary);
  const std::string url = "mysql://app@db.example.com:3307/shop";
  // Typed a character at a time: nothing is read until Enter.
  for (size_t n = 1; n <= url.size(); n++) {
    v.p().URL = url.substr(0, n);
    v.d.Run();
  }
  EXPECT_EQ(v.p().Form.Host, "");
  // Emptied, then pasted whole: read at once.
  v.p().URL.clear();
  v.d.Run();
  v.p().URL = url;
  v.d.Run();
  EXPECT_EQ(v.p().Form.Engine, "mysql");
  EXPECT_EQ(v.p().Form.Host, "db.example.com");
  EXPECT_EQ(v.p().Form.Port, "3307");
  EXPECT_EQ(v.p().Form.User, "app");
  EXPECT_EQ(v.p().Form.Database, "shop");
  EXPECT_EQ(v.p().URL, "");
  EXPECT_FALSE(v.p().Error);
}

// A copy the clipboard refuses is the notice line: a text field's own
// copy, and the summary's URL button.
TEST(PickerView, ARefusedCopyIsTheNotice) {
  Override<platform::ClipboardWriter> board{platform::WriteClipboard, [](std::string_view) -> Status {
                                              return Fail(Errorf("clipboard: no owner answered"));
                                            }};
  ViewFixture v;
  v.d.Click("Paste URL", Role::TextField);
  v.d.Run({platform::Event::Typed("db.example.com")});
  v.Key(KeyChar('a'), Primary);
  v.Key(KeyChar('c'), Primary);
  v.d.Run();
  EXPECT_EQ(v.p().Notice, "Could not copy the text: Clipboard: no owner answered.");
  EXPECT_TRUE(v.p().Error);
  EXPECT_NE(v.d.Find(v.p().Notice, Role::Status), nullptr);

  v.p().Notice.clear();
  v.p().Error = false;
  v.Saved("orders");
  v.d.Click("Copy URL, without the password", Role::Button);
  EXPECT_EQ(v.p().Notice, "Could not copy the URL: Clipboard: no owner answered.");
  EXPECT_TRUE(v.p().Error);
  EXPECT_NE(v.d.Find(v.p().Notice, Role::Status), nullptr);
}

TEST(PickerView, HostBoxTakesAURL) {
  ViewFixture v;
  v.Key(KeyChar('n'), Primary);
  v.p().Form.Host = "postgres://u@pg.example.com:6000/db";
  v.d.Run();
  EXPECT_EQ(v.p().Form.Host, "pg.example.com");
  EXPECT_EQ(v.p().Form.Port, "6000");
  EXPECT_EQ(v.p().Form.User, "u");
}

TEST(PickerView, CancelGoesBackToTheSavedVersionOrTheFirstProfile) {
  ViewFixture v;
  std::string first = v.Saved("alpha");
  std::string second = v.Saved("beta");
  // A changed saved profile: asked, then its saved version.
  v.p().Select(second);
  v.view.editing = true;
  v.p().Form.Host = "changed";
  v.d.Run();
  v.d.Click("Cancel", Role::Button);
  ASSERT_TRUE(v.view.discard);
  v.d.Click("Discard", Role::Button);
  EXPECT_FALSE(v.view.editing);
  EXPECT_EQ(v.p().Form.ID, second);
  EXPECT_EQ(v.p().Form.Host, "db.example.com");
  // A new one: the first saved profile.
  v.Key(KeyChar('n'), Primary);
  v.d.Click("Cancel", Role::Button);
  EXPECT_FALSE(v.view.editing);
  EXPECT_EQ(v.p().Form.ID, v.p().Profiles().front().ID);
  (void)first;
}

TEST(PickerView, DeleteAsksFirstAndTheLastEndsOnTheWelcomePage) {
  ViewFixture v;
  v.Saved("only");
  v.d.Click("Delete", Role::Button);
  ASSERT_TRUE(v.view.deleting);
  ASSERT_NE(v.d.Find("Delete only?"), nullptr);
  EXPECT_EQ(v.p().Profiles().size(), 1u) << "nothing deleted before the answer";
  // The question's own button: the last one of that name (the dialog is
  // drawn over the summary).
  const platform::AccessNode* answer = nullptr;
  for (const auto& a : v.d.access)
    if (a.Label == "Delete" && a.Role == Role::Button) answer = &a;
  ASSERT_NE(answer, nullptr);
  v.d.ClickAt(answer->Bounds.Center());
  ASSERT_TRUE(v.fx.Until([&] { return v.p().Profiles().empty() && v.p().Busy().empty(); }));
  v.d.Run();
  v.d.Run();
  EXPECT_TRUE(v.view.welcoming());
  EXPECT_TRUE(v.d.FocusedOn("Paste URL", Role::TextField)) << "the page takes the focus again";
}

TEST(PickerView, TestPanelSaysWhyItCannotTest) {
  ViewFixture v;
  v.Key(KeyChar('n'), Primary);
  // A form that cannot become a profile: "Can't test" and the reason.
  v.p().Form.Host.clear();
  v.d.Click("Test", Role::Button);
  v.d.Run();
  EXPECT_NE(v.d.Find("Can't test", Role::Status), nullptr);
  EXPECT_EQ(v.d.Find("Open Encryption"), nullptr);
}

TEST(PickerView, AFailedTLSStepOffersTheEncryptionSection) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  const auto pgServer = ::bexlune::testing::Servers().Postgres;
  const std::string host = pgServer.Host;
  const std::string port = std::to_string(pgServer.Port);
  const std::string user = pgServer.User;
  ViewFixture v;
  v.Key(KeyChar('n'), Primary);
  // The server's certificate comes from the test servers' own CA, which
  // the system does not know: the TLS step fails.
  v.p().Form.Host = host;
  v.p().Form.Port = port;
  v.p().Form.User = user;
  v.p().Form.TLSMode = "verify-full";
  v.d.Click("Test", Role::Button);
  ASSERT_TRUE(v.fx.Until([&] { return !v.p().Test().Running; }));
  v.d.Run();
  ASSERT_TRUE(failedAt(v.p().Test().Hops, "TLS")) << (v.p().Test().Err ? v.p().Test().Err->Message() : "");
  const auto* head = v.d.Find("Encryption", Role::Button);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(v.d.Find("Open Encryption", Role::Button), nullptr);
  v.d.Click("Open Encryption", Role::Button);
  EXPECT_TRUE(v.view.openTLS);
  EXPECT_EQ(v.d.Find("Open Encryption", Role::Button), nullptr);
  EXPECT_NE(v.d.Find("CA file", Role::TextField), nullptr) << "verify-full shows the certificate rows";
}

}  // namespace
}  // namespace bexlune::ui::picker
