#include "ui/platform/appearance.h"

#include <gtest/gtest.h>

namespace bexlune::ui::platform {
namespace {

struct FakeAppearance : AppearanceSource {
  std::optional<uint32_t> portal;
  std::string gtkTheme;
  std::vector<std::string> files;
  std::optional<uint32_t> PortalColorScheme() override { return portal; }
  std::string GtkThemeVariable() override { return gtkTheme; }
  std::vector<std::string> GtkSettingsFiles() override { return files; }
};

TEST(AppearanceTest, DesktopPreferenceInOrderOfPrecedence) {
  const std::string preferDark = "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  const std::string darkTheme = "[Settings]\n# the desktop's theme\ngtk-theme-name = \"Yaru-Dark\"\n";
  const std::string lightTheme = "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=false\n";
  struct Case {
    const char* name;
    std::optional<uint32_t> portal;
    std::string gtkTheme;
    std::vector<std::string> files;
    bool dark;
  };
  const Case cases[] = {
      {"nothing known is light", std::nullopt, "", {}, false},
      {"portal asks for dark", 1, "", {}, true},
      {"portal asks for light over a dark GTK theme", 2, "Adwaita:dark", {preferDark}, false},
      {"portal without a preference leaves it to GTK", 0, "", {preferDark}, true},
      {"GTK_THEME dark variant", std::nullopt, "Adwaita:dark", {}, true},
      {"GTK_THEME light decides over the files", std::nullopt, "Adwaita", {preferDark}, false},
      {"prefer-dark-theme true", std::nullopt, "", {"[Settings]\ngtk-application-prefer-dark-theme = true\n"}, true},
      {"theme name ending in -dark, any case", std::nullopt, "", {darkTheme}, true},
      {"light theme and no dark preference", std::nullopt, "", {lightTheme}, false},
      {"the user's file decides over the system's", std::nullopt, "", {lightTheme, preferDark}, false},
      {"a file saying nothing defers to the next", std::nullopt, "", {"[Settings]\ngtk-font-name=Cantarell 11\n", darkTheme}, true},
      {"keys outside [Settings] do not count", std::nullopt, "", {"[Other]\ngtk-application-prefer-dark-theme=1\n"}, false},
      {"a name merely containing dark is not a dark variant", std::nullopt, "", {"[Settings]\ngtk-theme-name=Darkish\n"}, false},
      {"CRLF lines", std::nullopt, "", {"[Settings]\r\ngtk-theme-name=Adwaita-dark\r\n"}, true},
      {"malformed lines are skipped", std::nullopt, "", {"[Settings\n=\ngtk-theme-name\n[Settings]\nnoise\n"}, false},
  };
  for (const Case& c : cases) {
    FakeAppearance src;
    src.portal = c.portal;
    src.gtkTheme = c.gtkTheme;
    src.files = c.files;
    EXPECT_EQ(PrefersDark(src), c.dark) << c.name;
  }
}

}  // namespace
}  // namespace bexlune::ui::platform
