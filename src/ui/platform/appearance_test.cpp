/*
 * Checks the rules of precedence and the scale arithmetic over a source filled from tables, then
 * the parsers of portal messages over D-Bus messages built in memory. No test needs a session bus,
 * an X server or settings files. The message builders return a reference that the test must
 * release, and they mirror the nesting the parsers unwrap: a value in up to two variants for a
 * reply, in one for a signal.
 */
#include "ui/platform/appearance.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <map>

namespace bexlune::ui::platform {
namespace {

// Returns just what a case put in; what it left out reads as unset, so the defaults are tested as
// well. Changed and Descriptors keep the base class's answers.
struct FakeAppearance : AppearanceSource {
  std::optional<uint32_t> portal;
  std::string gtkTheme;
  std::vector<std::string> files;
  std::map<std::string, std::vector<double>> settings;  // "namespace key"
  std::map<std::string, std::string> env;
  std::optional<double> xftDpi;
  std::optional<uint32_t> PortalColorScheme() override { return portal; }
  std::string GtkThemeVariable() override { return gtkTheme; }
  std::vector<std::string> GtkSettingsFiles() override { return files; }
  std::optional<std::vector<double>> PortalSetting(std::string_view ns, std::string_view key) override {
    // The map's keys are the namespace and the setting with one space between; a case that spells
    // them otherwise would silently test the default.
    auto it = settings.find(std::string(ns) + " " + std::string(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
  std::string Environment(std::string_view name) override {
    auto it = env.find(std::string(name));
    return it == env.end() ? "" : it->second;
  }
  std::optional<double> XftDpi() override { return xftDpi; }
};

// Both scales are checked in every case, because Xft.dpi feeds one or the other depending on what
// else is set. With the portal's 1.5 and GDK_SCALE 2 it is not used at all: the case with 192
// expects exactly 2 and 1.5.
TEST(AppearanceTest, DeviceAndTextScaleKeptApart) {
  const std::string text = "org.gnome.desktop.interface text-scaling-factor";
  struct Case {
    const char* name;
    std::optional<double> portalText;
    std::string gdkScale, gdkDpiScale;
    std::optional<double> xft;
    float device, textScale;
  };
  // The less obvious ones: GDK_DPI_SCALE 1.5 with 144 dpi leaves 144 / 96 / 1.5 = 1 for the
  // device. In the nonsense case "x2" is no number and -1 and -96 are not positive, so all three
  // count as unset and both scales stay 1.
  const Case cases[] = {
      {"nothing set", std::nullopt, "", "", std::nullopt, 1, 1},
      {"GNOME at 200 % with large text: Xft.dpi carries both", 1.25, "", "", 240, 2, 1.25},
      {"GNOME at 100 % with large text", 1.25, "", "", 120, 1, 1.25},
      {"GNOME at 200 %", 1, "", "", 192, 2, 1},
      {"Xft.dpi alone is the device scale", std::nullopt, "", "", 144, 1.5f, 1},
      {"GDK_SCALE gives the device scale; Xft.dpi the text beyond it", std::nullopt, "2", "", 240, 2, 1.25f},
      {"GDK_SCALE with the portal's text scale", 1.5, "2", "", 192, 2, 1.5f},
      {"GDK_SCALE is a whole number", std::nullopt, "2.7", "", std::nullopt, 2, 1},
      {"GDK_DPI_SCALE is the text scale", std::nullopt, "", "1.5", 144, 1, 1.5f},
      {"nonsense is ignored", std::nullopt, "x2", "-1", -96, 1, 1},
      {"a device scale below 1 is 1", std::nullopt, "", "", 72, 1, 1},
      {"a text scale of 0 is 1", 0, "", "", std::nullopt, 1, 1},
      {"fractional device scales keep eighths", std::nullopt, "", "", 121, 1.25f, 1},
  };
  for (const Case& c : cases) {
    FakeAppearance src;
    // Tests whether the case has a value, not whether it is nonzero: the text scale of 0 has to
    // reach ReadDesktop to be refused there. Empty strings stay out of the environment, as if
    // unset.
    if (c.portalText) src.settings[text] = {*c.portalText};
    if (!c.gdkScale.empty()) src.env["GDK_SCALE"] = c.gdkScale;
    if (!c.gdkDpiScale.empty()) src.env["GDK_DPI_SCALE"] = c.gdkDpiScale;
    src.xftDpi = c.xft;
    DesktopPreferences p = ReadDesktop(src);
    EXPECT_FLOAT_EQ(p.DeviceScale, c.device) << c.name;
    EXPECT_FLOAT_EQ(p.TextScale, c.textScale) << c.name;
  }
}

TEST(AppearanceTest, MotionContrastAndAccentFromThePortal) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<double>> settings;
    bool reducedMotion, highContrast;
    std::optional<Color> accent;
  };
  // The accent's bytes are 0.2 * 255 = 51, 0.4 * 255 = 102 and 255. One part out of range drops
  // the whole colour, and a single number fails the test for three parts; neither is clamped or
  // filled up.
  const Case cases[] = {
      {"nothing set", {}, false, false, std::nullopt},
      {"animations off", {{"org.gnome.desktop.interface enable-animations", {0}}}, true, false, std::nullopt},
      {"animations on", {{"org.gnome.desktop.interface enable-animations", {1}}}, false, false, std::nullopt},
      {"freedesktop reduced motion", {{"org.freedesktop.appearance reduced-motion", {1}}}, true, false, std::nullopt},
      {"GNOME high contrast", {{"org.gnome.desktop.a11y.interface high-contrast", {1}}}, false, true, std::nullopt},
      {"freedesktop contrast", {{"org.freedesktop.appearance contrast", {1}}}, false, true, std::nullopt},
      {"an accent", {{"org.freedesktop.appearance accent-color", {0.2, 0.4, 1}}}, false, false,
       Color{51, 102, 255, 255}},
      {"an accent out of range is none", {{"org.freedesktop.appearance accent-color", {-1, 0.4, 1}}}, false, false,
       std::nullopt},
      {"a malformed accent is none", {{"org.freedesktop.appearance accent-color", {0.5}}}, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeAppearance src;
    src.settings = c.settings;
    // Dark is asked for in every case, to show that the other settings leave it alone.
    src.portal = 1;
    DesktopPreferences p = ReadDesktop(src);
    EXPECT_TRUE(p.Dark) << c.name;
    EXPECT_EQ(p.ReducedMotion, c.reducedMotion) << c.name;
    EXPECT_EQ(p.HighContrast, c.highContrast) << c.name;
    EXPECT_EQ(p.Accent, c.accent) << c.name;
  }
}

TEST(AppearanceTest, DesktopPreferenceInOrderOfPrecedence) {
  const std::string preferDark = "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  // One text for several habits of the format: a comment line, blanks around the equals sign, a
  // quoted value and a capital in the suffix.
  const std::string darkTheme = "[Settings]\n# the desktop's theme\ngtk-theme-name = \"Yaru-Dark\"\n";
  // Says light explicitly, which is an answer and not silence: the search ends here and a later
  // file that prefers dark is not consulted.
  const std::string lightTheme = "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=false\n";
  struct Case {
    const char* name;
    std::optional<uint32_t> portal;
    std::string gtkTheme;
    std::vector<std::string> files;
    bool dark;
  };
  // The order of the files matters in the cases with two. In the malformed one "[Settings" opens
  // no group, so the next two lines are skipped; the proper header then opens it, but "noise" has
  // no equals sign, nothing is said and the result is light.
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
  // A reply is made from its call's serial, which is 0 until a message is sent and not valid as
  // such. Any other number will do.
  dbus_message_set_serial(call, 7);
  DBusMessage* reply = dbus_message_new_method_return(call);
  dbus_message_unref(call);
  DBusMessageIter it;
  dbus_message_iter_init_append(reply, &it);
  // The cases use 0, 1 or 2 wraps: the bare number, a variant holding it, or a variant in a
  // variant.
  if (wraps == 0) {
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &value);
    return reply;
  }
  DBusMessageIter outer, inner;
  // The signature names what the container holds: another variant for two wraps, the number itself
  // for one.
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, wraps == 2 ? "v" : "u", &outer);
  if (wraps == 2) {
    dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "u", &inner);
    dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &value);
    // Containers close from the inside out; the outer one can only be closed once nothing in it is
    // open.
    dbus_message_iter_close_container(&outer, &inner);
  } else {
    dbus_message_iter_append_basic(&outer, DBUS_TYPE_UINT32, &value);
  }
  dbus_message_iter_close_container(&it, &outer);
  return reply;
}

// Takes the signal's name too, so that a case can send the right arguments under another name and
// be refused for the name alone.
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
    // Chooses the parser, not the kind of message: the last case gives a real signal to the parser
    // of replies, which must refuse it although the value inside would do.
    bool signal;
    std::optional<uint32_t> want;
  };
  // The messages are created as the table is filled; the loop below releases each after its check.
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
    // A 0 from the bare value must come back as 0, which differs from nullopt: the portal
    // answered, without a preference.
    EXPECT_EQ(c.signal ? ColorSchemeFromSignal(c.msg) : ColorSchemeFromReply(c.msg), c.want) << c.name;
    dbus_message_unref(c.msg);
  }
  EXPECT_EQ(ColorSchemeFromReply(nullptr), std::nullopt);
}

// A Read reply holding one value of a basic type, or a structure of doubles.
DBusMessage* SettingReply(int type, const void* value, std::vector<double> tuple = {}) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.portal.Settings", "Read");
  dbus_message_set_serial(call, 9);
  DBusMessage* reply = dbus_message_new_method_return(call);
  dbus_message_unref(call);
  DBusMessageIter it, outer, inner;
  dbus_message_iter_init_append(reply, &it);
  // D-Bus type codes are the letters of the signature, so the code and a closing null byte make
  // the variant's signature. With a tuple it goes unused, and so do type and value.
  char sig[2] = {char(type), 0};
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "v", &outer);
  if (tuple.empty()) {
    dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, sig, &inner);
    dbus_message_iter_append_basic(&inner, type, value);
  } else {
    DBusMessageIter st;
    // The signature is fixed, so a tuple must hold exactly three numbers.
    dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "(ddd)", &inner);
    // A structure takes no signature of its own; its members are known from the variant around it.
    dbus_message_iter_open_container(&inner, DBUS_TYPE_STRUCT, nullptr, &st);
    for (double& d : tuple) dbus_message_iter_append_basic(&st, DBUS_TYPE_DOUBLE, &d);
    dbus_message_iter_close_container(&inner, &st);
  }
  dbus_message_iter_close_container(&outer, &inner);
  dbus_message_iter_close_container(&it, &outer);
  return reply;
}

TEST(AppearanceTest, SettingValuesFromThePortal) {
  double scale = 1.25;
  // libdbus reads a boolean from four bytes, so this must be a dbus_bool_t and not a bool.
  dbus_bool_t off = 0;
  const char* text = "Adwaita";
  DBusMessage* d = SettingReply(DBUS_TYPE_DOUBLE, &scale);
  DBusMessage* b = SettingReply(DBUS_TYPE_BOOLEAN, &off);
  DBusMessage* t = SettingReply(0, nullptr, {0.1, 0.2, 0.3});
  // For a string libdbus wants the address of the pointer, not the pointer. The text is well
  // formed but no number, so the parser must answer nullopt rather than an empty list.
  DBusMessage* s = SettingReply(DBUS_TYPE_STRING, &text);
  EXPECT_EQ(SettingFromReply(d), (std::vector<double>{1.25}));
  EXPECT_EQ(SettingFromReply(b), (std::vector<double>{0}));
  EXPECT_EQ(SettingFromReply(t), (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(SettingFromReply(s), std::nullopt);
  EXPECT_EQ(SettingFromReply(nullptr), std::nullopt);
  for (DBusMessage* m : {d, b, t, s}) dbus_message_unref(m);
}

}  // namespace
}  // namespace bexlune::ui::platform
