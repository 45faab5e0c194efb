// The settings window for real under the virtual display: every page in
// both themes, a text-size change that every open window follows, and an
// API key kept in the real Secret Service and never shown back.

#include <gtest/gtest.h>

#include "app/assistant/aiaccount.h"
#include "app/app_test_util.h"
#include "app/keyring_test_util.h"
#include "base/override.h"
#include "testing/display.h"
#include "ui/mainwin/menu.h"
#include "ui/platform/window.h"
#include "ui/settings/settings.h"
#include "ui/shell/model.h"
#include "ui/theme/theme.h"

namespace bexlune::ui::settings {
namespace {

using platform::Role;

class SettingsWindowTest : public ::testing::Test {
 protected:
  void Open() {
    BEXLUNE_REQUIRE_DISPLAY();
    ASSERT_TRUE(theme::RegisterFonts());
    auto h = platform::Host::Create();
    ASSERT_TRUE(h) << h.error().Message();
    host = std::move(*h);
    host->SetThemeSource(platform::ThemeSource::Light);
    view = std::make_unique<View>(shell::SettingsModel(*fx.app), mainwin::InWindow());
    view->OnTheme = [this](const std::string& m) { themes.push_back(m); };
    auto w = host->Open({.Id = "settings", .Title = "Settings", .Width = 880, .Height = 580},
                        [this](platform::Frame& f) { return (*view)(f); });
    ASSERT_TRUE(w) << w.error().Message();
    win = *w;
    win->State().Clock = [this] { return now; };
    Settle();
  }
  void TearDown() override {
    view.reset();
    host.reset();
  }
  void Settle() {
    for (int i = 0; i < 12; i++) {
      now += std::chrono::milliseconds(16);
      host->Turn(std::chrono::milliseconds(0));
      bool due = false;
      for (auto* w : {win, other}) due = due || (w && w->NeedsDraw(now));
      if (!due) return;
    }
  }
  // Runs the App's posted steps until pred holds, then draws what changed.
  bool Until(const std::function<bool()>& pred) {
    bool ok = fx.Until(pred);
    win->Redraw();
    Settle();
    return ok;
  }
  void Press(std::string_view label, Role role = Role::None) {
    ASSERT_TRUE(win->Press(label, role)) << label;
    Settle();
  }
  void Shot(const std::string& name) {
    for (auto [source, suffix] : {std::pair{platform::ThemeSource::Light, "light"},
                                  std::pair{platform::ThemeSource::Dark, "dark"}}) {
      host->SetThemeSource(source);
      Settle();
      ASSERT_TRUE(win->Draw("settings_" + name + "_" + suffix + ".png"));
    }
    host->SetThemeSource(platform::ThemeSource::Light);
    Settle();
  }
  // No node of the record shows this text.
  bool nowhere(std::string_view text) const {
    for (const auto& n : win->Accessibility()) {
      if (n.Label.find(text) != std::string::npos || n.Value.Text().find(text) != std::string::npos ||
          n.Description.find(text) != std::string::npos)
        return false;
    }
    return true;
  }

  app::testutil::AppFixture fx;
  std::unique_ptr<platform::Host> host;
  std::unique_ptr<View> view;
  platform::Window* win = nullptr;
  platform::Window* other = nullptr;
  std::vector<std::string> themes;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(SettingsWindowTest, EveryPageInBothThemes) {
  Open();
  struct Page {
    const char* nav;
    const char* shot;
    const char* row;  // a row title the page shows
  };
  const Page pages[] = {
      {"Appearance", "appearance", "Grid font"},        {"Tables", "tables", "Pin key columns"},
      {"Query tabs", "query-tabs", "Remember the last result of each query tab"},
      {"Query log", "query-log", "Keep entries for"},   {"New connections", "connections", "Safe mode"},
      {"Assistant", "assistant", "Provider"},           {"Shortcuts", "shortcuts", "The keys are fixed for now."},
  };
  for (const Page& p : pages) {
    Press(p.nav, Role::Tab);
    EXPECT_EQ(view->page, p.shot);
    EXPECT_NE(win->Find(p.row), nullptr) << p.nav;
    Shot(p.shot);
  }
  // A search over every page, typed as a user would.
  Press("Search settings", Role::TextField);
  win->Inject(platform::Event::Typed("retention"));
  Settle();
  EXPECT_NE(win->Find("Other sections have no match. Esc clears."), nullptr);
  Shot("search");
  win->Inject(platform::Event::KeyPress(platform::Key::Escape));
  Settle();
  EXPECT_NE(win->Find("Changes apply at once."), nullptr);

  // A changed page offers its restore, which asks first.
  Press("Tables", Role::Tab);
  Press("Rows per page");
  Press("1,000");
  EXPECT_EQ(fx.app->Settings().PageSize, 1000);
  Press("Restore defaults", Role::Button);
  ASSERT_NE(win->Find("Restore Tables defaults?"), nullptr);
  Shot("restore");
  Press("Restore", Role::Button);
  EXPECT_EQ(fx.app->Settings().PageSize, 500);
}

// Escape first clears the search, closes an open menu or question, and
// only then asks for the window to close.
TEST_F(SettingsWindowTest, EscapeClearsTheSearchThenClosesTheWindow) {
  Open();
  int closes = 0;
  view->OnClose = [&] { closes++; };
  auto escape = [&] {
    win->Inject(platform::Event::KeyPress(platform::Key::Escape));
    Settle();
  };
  Press("Search settings", Role::TextField);
  win->Inject(platform::Event::Typed("font"));
  Settle();
  escape();
  EXPECT_EQ(view->search.Query, "");
  EXPECT_EQ(closes, 0) << "the search cleared itself first";
  Press("Tables", Role::Tab);
  Press("Rows per page");
  ASSERT_NE(win->Find("1,000"), nullptr) << "the menu is open";
  escape();
  EXPECT_EQ(win->Find("1,000"), nullptr);
  EXPECT_EQ(closes, 0) << "the menu closed first";
  escape();
  EXPECT_EQ(closes, 1);
}

// A copy the clipboard refuses from the search field is told under the
// navigation, and goes once the page changes.
TEST_F(SettingsWindowTest, ARefusedCopyIsToldUntilThePageChanges) {
  Override<platform::ClipboardWriter> board{platform::WriteClipboard, [](std::string_view) -> Status {
                                              return Fail(Errorf("clipboard: no owner answered"));
                                            }};
  Open();
  Press("Search settings", Role::TextField);
  // The world's text: combining marks, CJK, Cyrillic and right-to-left.
  const std::string typed = "Tie\u0302\u0301ng 東京 Тема שלום";
  win->Inject(platform::Event::Typed(typed));
  Settle();
  ASSERT_EQ(view->search.Query, typed);
  win->Inject(platform::Event::KeyPress(platform::KeyChar('a'), platform::Primary));
  Settle();
  win->Inject(platform::Event::KeyPress(platform::KeyChar('c'), platform::Primary));
  Settle();
  const std::string told = "Could not copy the text: Clipboard: no owner answered.";
  EXPECT_NE(win->Find(told, Role::Status), nullptr) << "the refusal is told";
  EXPECT_EQ(view->search.Query, typed) << "a refused copy changes nothing typed";
  Shot("copy_refused");
  view->Show("tables");
  win->Redraw();
  Settle();
  EXPECT_EQ(win->Find(told, Role::Status), nullptr) << "gone with the page";
}

TEST_F(SettingsWindowTest, ATextSizeChangeRedrawsEveryOpenWindow) {
  Open();
  // A second window with grid text, as the main window has.
  auto w = host->Open({.Id = "grid", .Title = "Grid", .Width = 300, .Height = 200}, [](platform::Frame& f) {
    theme::Apply(f);
    auto col = f.Column();
    col.AlignItems(platform::Align::Start).Add(f.Text("48211", theme::CellText().Font()));
    return col;
  });
  ASSERT_TRUE(w);
  other = *w;
  view->OnChange = [this] { other->Redraw(); };
  Settle();
  const auto* cell = other->Find("48211");
  ASSERT_NE(cell, nullptr);
  float before = cell->Bounds.W;
  uint64_t frames = other->FramesDrawn();
  Press("Grid font size");
  Press("18 pt");
  EXPECT_EQ(fx.app->Settings().GridFontSize, 18);
  EXPECT_GT(other->FramesDrawn(), frames) << "the other window drew again";
  cell = other->Find("48211");
  ASSERT_NE(cell, nullptr);
  EXPECT_GT(cell->Bounds.W, before) << "its glyphs were rebuilt at the new size";
  Shot("grid-font-18");
}

TEST_F(SettingsWindowTest, AnAPIKeyIsKeptInTheSystemKeyringAndNeverShown) {
  RUN_IN_CHILD(app::testutil::kKeyring, false);
  Open();
  // The search brings the key row to the top of the page.
  view->search.Query = "api key";
  win->Redraw();
  Settle();
  auto& row = keyRow();
  ASSERT_TRUE(Until([&] { return fx.app->AIAccount().AIReady().second; }));
  Settle();
  EXPECT_NE(win->Find("No key kept."), nullptr);
  const std::string key = "sk-ant-test-4815162342";
  Press("Assistant API key", Role::TextField);
  win->Inject(platform::Event::Typed("  " + key + "  "));
  Settle();
  EXPECT_TRUE(nowhere(key)) << "the typed key is masked";
  Press("Save", Role::Button);
  ASSERT_TRUE(Until([&] { return !row.busy; }));
  Settle();
  EXPECT_EQ(row.status, "Kept in the system keyring.");
  EXPECT_TRUE(row.draft.empty());
  ASSERT_TRUE(Until([&] { return fx.app->AIAccount().AIReady().second; }));
  Settle();
  EXPECT_TRUE(fx.app->AIAccount().aiKey().has) << "the key is in the Secret Service";
  EXPECT_TRUE(nowhere(key));
  EXPECT_NE(win->Find("Remove the assistant's API key"), nullptr);
  Shot("key-kept");

  // Removing it.
  Press("Remove the assistant's API key");
  ASSERT_TRUE(Until([&] { return !row.busy; }));
  Settle();
  EXPECT_EQ(row.status, "Removed.");
  ASSERT_TRUE(Until([&] { return fx.app->AIAccount().AIReady().second; }));
  EXPECT_FALSE(fx.app->AIAccount().aiKey().has);
  row.status.clear();
}

}  // namespace
}  // namespace bexlune::ui::settings
