#include "ui/settings/settings.h"

#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "ui/kit/kit_testing.h"
#include "ui/mainwin/menu.h"
#include "ui/shell/model.h"

namespace bexlune::ui::settings {
namespace {

using platform::Role;

std::vector<mainwin::ShortcutGroup> someGroups() {
  return {{"File", {{{"Ctrl", "N"}, "New Query Tab"}, {{"Ctrl", ","}, "Settings"}}},
          {"Empty", {}},
          {"Grid", {{{"Ctrl", "C"}, "Copy"}, {{"Ctrl", "Shift", "C"}, "Copy with headers"}}}};
}

std::vector<Section> allSections(const std::vector<mainwin::ShortcutGroup>& groups = someGroups()) {
  auto out = staticSections();
  out.push_back(assistantSection());
  out.push_back(shortcutsSection(groups));
  return out;
}

// "query-log:log-days,log-entries assistant:ai-days"
std::string summary(const std::vector<Result>& rs) {
  std::string out;
  for (const auto& r : rs) {
    if (!out.empty()) out += ' ';
    out += r.sec->id + ":";
    for (size_t i = 0; i < r.rows.size(); i++) out += (i ? "," : "") + r.rows[i]->id;
  }
  return out;
}

TEST(SettingsFindTest, EveryWordMatchesSomewhereInOneRow) {
  auto secs = allSections();
  Settings chatgpt = app::DefaultSettings();
  chatgpt.AIProvider = "chatgpt";
  Settings openai = app::DefaultSettings();
  openai.AIProvider = "openai";
  struct Case {
    const char* query;
    Settings s;
    std::string want;
  };
  const Case cases[] = {
      {"font size", app::DefaultSettings(), "appearance:grid-font,editor-font,preview"},
      {"FONT", app::DefaultSettings(), "appearance:grid-font,editor-font,preview"},
      {"font zebra", app::DefaultSettings(), ""},
      {"   ", app::DefaultSettings(), ""},
      {"retention", app::DefaultSettings(), "query-log:log-days,log-entries assistant:ai-days"},
      {"days retention", app::DefaultSettings(), "query-log:log-days assistant:ai-days"},
      {"api key", app::DefaultSettings(), "assistant:ai-workspace,ai-key"},
      {"api key", openai, "assistant:ai-key"},
      // Hidden rows are not found: the ChatGPT account row holds "keyring".
      {"keyring", chatgpt, "assistant:ai-chatgpt"},
      {"keyring", app::DefaultSettings(), "assistant:ai-key"},
      {"workspace", openai, ""},
      {"shortcuts", app::DefaultSettings(), "shortcuts:k0-0,k0-1,k2-0,k2-1"},
      {"shift", app::DefaultSettings(), "shortcuts:k2-1"},
      {"grid copy", app::DefaultSettings(), "shortcuts:k2-0,k2-1"},
      {"200,000", app::DefaultSettings(), "tables:page"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(find(secs, c.query, c.s)), c.want) << c.query;
}

TEST(SettingsNavTest, GroupsFollowTheSectionsAndMatchesCount) {
  auto secs = allSections();
  std::string got;
  for (const auto& g : navGroups(secs, {}, false)) {
    got += "[" + g.Title + "]";
    for (const auto& it : g.Items) got += " " + it.ID;
    got += "; ";
  }
  EXPECT_EQ(got,
            "[] appearance; [Data] tables query-tabs query-log; [Connections] connections; [Assistant] assistant; "
            "[Help] shortcuts; ");

  auto rs = find(secs, "retention", app::DefaultSettings());
  auto g = navGroups(secs, rs, true);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].Title, "Matches");
  ASSERT_EQ(g[0].Items.size(), 2u);
  EXPECT_EQ(g[0].Items[0].ID, "query-log");
  EXPECT_EQ(g[0].Items[0].Count, 2);
  EXPECT_EQ(g[0].Items[1].Count, 1);
  EXPECT_TRUE(navGroups(secs, {}, true).empty());
}

TEST(SettingsOptionsTest, NumberListsAddAStoredValueAndSort) {
  auto labels = [](const std::vector<kit::Option<int64_t>>& os) {
    std::string out;
    for (const auto& o : os) out += (out.empty() ? "" : "|") + o.Label;
    return out;
  };
  struct Case {
    std::vector<int64_t> values;
    std::function<std::string(int64_t)> name;
    int64_t current;
    std::string want;
  };
  const Case cases[] = {
      {{100, 250, 500, 1000, 2000, 5000}, group, 500, "100|250|500|1,000|2,000|5,000"},
      {{100, 250, 500, 1000, 2000, 5000}, group, 750, "100|250|500|750|1,000|2,000|5,000"},
      {{10000, 100000, 1000000, 0}, entries, 50000, "No limit|10,000|50,000|100,000|1,000,000"},
      {{10000, 100000, 1000000, 0}, entries, 0, "10,000|100,000|1,000,000|No limit"},
      {{7, 30, 90, 365, 0}, days, 14, "Forever|7 days|14 days|30 days|90 days|365 days"},
      {{1, 7, 30, 90, 365, 0}, chatDaysLabel, 30, "1 day|7 days|30 days|90 days|365 days|Forever"},
      {{10, 12, 18}, points, 17, "10 pt|12 pt|17 pt|18 pt"},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(intOptions(c.values, c.name, c.current)), c.want) << c.current;
  EXPECT_EQ(group(1000000), "1,000,000");
  EXPECT_EQ(group(200000), "200,000");
  EXPECT_EQ(group(999), "999");
}

TEST(SettingsRestoreTest, APageGoesBackToItsDefaultsAndNoOther) {
  auto secs = allSections();
  const Settings d = app::DefaultSettings();
  for (const auto& sec : secs) EXPECT_FALSE(sec.changed(d, d)) << sec.id;

  Settings s = d;
  s.PageSize = 2000;
  s.DetailTypes = "hidden";
  s.GridFontSize = 16;
  s.AIProvider = "chatgpt";  // hides the endpoint row, whose value is restored all the same
  s.AIBaseURL = "http://localhost:11434/v1";
  s.AIModel = "gpt-6-sol";
  s.AIPersona = "cfo";
  s.AIChatDays = 0;
  auto at = [&](std::string_view id) -> const Section& {
    for (const auto& x : secs) {
      if (x.id == id) return x;
    }
    throw std::runtime_error("no section");
  };
  EXPECT_TRUE(at("tables").changed(s, d));
  EXPECT_TRUE(at("appearance").changed(s, d));
  EXPECT_FALSE(at("query-log").changed(s, d));
  at("tables").restore(s, d);
  EXPECT_EQ(s.PageSize, 500);
  EXPECT_EQ(s.DetailTypes, "");
  EXPECT_EQ(s.GridFontSize, 16) << "other pages keep their values";
  at("assistant").restore(s, d);
  EXPECT_EQ(s.AIProvider, "");
  EXPECT_EQ(s.AIModel, "");
  EXPECT_EQ(s.AIBaseURL, "");
  EXPECT_EQ(s.AIPersona, "developer");
  EXPECT_EQ(s.AIChatDays, 30);
  EXPECT_FALSE(at("shortcuts").changed(s, d));
}

TEST(SettingsShortcutsTest, OneRowPerShortcutFromTheMenuDefinition) {
  Section sec = shortcutsSection(someGroups());
  EXPECT_EQ(sec.note, "The keys are fixed for now.");
  ASSERT_EQ(sec.blocks.size(), 3u);
  EXPECT_EQ(sec.blocks[1].title, "Empty");
  EXPECT_TRUE(sec.blocks[1].entries.empty());
  const Entry& e = sec.blocks[2].entries[1];
  EXPECT_EQ(e.id, "k2-1");
  EXPECT_EQ(e.keywords, "Ctrl Shift C");
  EXPECT_TRUE(e.plain);
  EXPECT_FALSE(e.changed || e.reset || e.hidden);

  // The real tables: every in-window shortcut is a row, in order.
  auto groups = mainwin::InWindow();
  Section real = shortcutsSection(groups);
  ASSERT_EQ(real.blocks.size(), groups.size());
  for (size_t g = 0; g < groups.size(); g++) {
    ASSERT_EQ(real.blocks[g].entries.size(), groups[g].Items.size());
    for (size_t i = 0; i < groups[g].Items.size(); i++) EXPECT_EQ(real.blocks[g].entries[i].label, groups[g].Items[i].Label);
  }
  EXPECT_TRUE(shortcutsSection({}).blocks.empty());
}

// The view over a real App, frame by frame without a window.
struct ViewFixture {
  app::testutil::AppFixture fx;
  View view{shell::SettingsModel(*fx.app), someGroups()};
  kit::testing::Driver d;
  ViewFixture() {
    d.size = {880, 580};
    d.build = [this](Frame& f) { return view(f); };
  }
};

TEST(SettingsViewTest, ThemeChangeCallsOnThemeOnceAndOtherChangesDoNot) {
  ViewFixture v;
  std::vector<std::string> themes;
  v.view.OnTheme = [&](const std::string& m) { themes.push_back(m); };
  v.d.Run();
  ASSERT_NE(v.d.Find("Restore defaults", Role::Button), nullptr);
  EXPECT_TRUE(v.d.Find("Restore defaults", Role::Button)->Disabled) << "the defaults leave nothing to restore";
  v.d.Click("Theme mode");
  v.d.Click("Dark");
  v.d.Run();
  EXPECT_EQ(v.fx.app->Settings().Theme, "dark");
  EXPECT_EQ(themes, std::vector<std::string>{"dark"});
  EXPECT_FALSE(v.d.Find("Restore defaults", Role::Button)->Disabled);
  v.d.Click("Shade every other row of data grids");
  EXPECT_FALSE(v.fx.app->Settings().StripedRows);
  EXPECT_EQ(themes.size(), 1u);
}

TEST(SettingsViewTest, ShowOpensKnownPagesOnly) {
  ViewFixture v;
  v.view.Show("nowhere");
  EXPECT_EQ(v.view.page, "appearance");
  v.view.Show("shortcuts");
  v.d.Run();
  EXPECT_NE(v.d.Find("The keys are fixed for now."), nullptr);
  EXPECT_EQ(v.d.Find("Restore defaults", Role::Button), nullptr);
  v.view.page = "gone";
  v.d.Run();
  EXPECT_EQ(v.view.page, "appearance") << "an unknown page falls back to the first";
}

TEST(SettingsViewTest, SearchShowsMatchesAndHints) {
  ViewFixture v;
  v.view.search.Query = "retention";
  v.d.Run();
  EXPECT_NE(v.d.Find("Search results"), nullptr);
  EXPECT_NE(v.d.Find("Other sections have no match. Esc clears."), nullptr);
  EXPECT_NE(v.d.Find("Keep chats for"), nullptr);
  v.view.search.Query = "zzzz";
  v.d.Run();
  EXPECT_NE(v.d.Find("No settings match “zzzz”."), nullptr);
  v.view.search.Query = "   ";
  v.d.Run();
  EXPECT_NE(v.d.Find("Changes apply at once."), nullptr);
  EXPECT_EQ(v.d.Find("Search results"), nullptr);
}

TEST(SettingsViewTest, ProviderSwitchHidesRowsAndEmptiesTheModel) {
  ViewFixture v;
  app::Settings s = v.fx.app->Settings();
  s.AIModel = "claude-haiku-5-5";
  v.fx.app->SetSettings(s);
  v.view.Show("assistant");
  v.d.size = {880, 2400};
  v.d.Run();
  EXPECT_NE(v.d.Find("Anthropic workspace ID"), nullptr);
  EXPECT_NE(v.d.Find("Assistant API key"), nullptr);
  v.d.Click("Assistant provider");
  v.d.Click("ChatGPT plan");
  v.d.Run();
  EXPECT_EQ(v.fx.app->Settings().AIProvider, "chatgpt");
  EXPECT_EQ(v.fx.app->Settings().AIModel, "");
  EXPECT_EQ(v.d.Find("Anthropic workspace ID"), nullptr);
  EXPECT_EQ(v.d.Find("Assistant endpoint"), nullptr);
  EXPECT_EQ(v.d.Find("Assistant API key"), nullptr);
  EXPECT_NE(v.d.Find("ChatGPT model"), nullptr);
}

}  // namespace
}  // namespace bexlune::ui::settings
