#include "ui/platform/appearance.h"

#include <dbus/dbus.h>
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

// Messages as the portal sends them, built in memory (no bus needed).
DBusMessage* ReadReply(int wraps, uint32_t value) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.portal.Settings", "Read");
  dbus_message_set_serial(call, 7);
  DBusMessage* reply = dbus_message_new_method_return(call);
  dbus_message_unref(call);
  DBusMessageIter it;
  dbus_message_iter_init_append(reply, &it);
  if (wraps == 0) {
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &value);
    return reply;
  }
  DBusMessageIter outer, inner;
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, wraps == 2 ? "v" : "u", &outer);
  if (wraps == 2) {
    dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "u", &inner);
    dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &value);
    dbus_message_iter_close_container(&outer, &inner);
  } else {
    dbus_message_iter_append_basic(&outer, DBUS_TYPE_UINT32, &value);
  }
  dbus_message_iter_close_container(&it, &outer);
  return reply;
}

DBusMessage* ChangeSignal(const char* ns, const char* key, const char* member, uint32_t value) {
  DBusMessage* m = dbus_message_new_signal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", member);
  DBusMessageIter it, v;
  dbus_message_iter_init_append(m, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &ns);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "u", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_UINT32, &value);
  dbus_message_iter_close_container(&it, &v);
  return m;
}

TEST(AppearanceTest, PortalMessages) {
  struct Case {
    const char* name;
    DBusMessage* msg;
    bool signal;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {"Read answers a variant", ReadReply(1, 1), false, 1},
      {"Read answers a variant in a variant", ReadReply(2, 2), false, 2},
      {"a bare value is taken too", ReadReply(0, 0), false, 0},
      {"the appearance changed", ChangeSignal("org.freedesktop.appearance", "color-scheme", "SettingChanged", 1), true, 1},
      {"another key changed", ChangeSignal("org.freedesktop.appearance", "accent-color", "SettingChanged", 1), true,
       std::nullopt},
      {"another namespace changed", ChangeSignal("org.gnome.desktop.interface", "color-scheme", "SettingChanged", 1),
       true, std::nullopt},
      {"another signal", ChangeSignal("org.freedesktop.appearance", "color-scheme", "SettingsReset", 1), true,
       std::nullopt},
      {"a signal is not a reply", ChangeSignal("org.freedesktop.appearance", "color-scheme", "SettingChanged", 1), false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.msg, nullptr) << c.name;
    EXPECT_EQ(c.signal ? ColorSchemeFromSignal(c.msg) : ColorSchemeFromReply(c.msg), c.want) << c.name;
    dbus_message_unref(c.msg);
  }
  EXPECT_EQ(ColorSchemeFromReply(nullptr), std::nullopt);
}

}  // namespace
}  // namespace bexlune::ui::platform
