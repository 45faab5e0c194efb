#include "ui/platform/appearance.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/text.h"

namespace bexlune::ui::platform {

namespace {

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

// A GTK theme name that is a dark variant: "Adwaita-dark", "Yaru-Dark",
// "Adwaita:dark" (GTK_THEME's theme:variant form).
bool DarkThemeName(std::string_view name) {
  name = TrimSpace(name);
  return EndsWithFold(name, "-dark") || EndsWithFold(name, ":dark");
}

// What one settings.ini says in its [Settings] group: nullopt when it says
// nothing about the appearance.
std::optional<bool> FromSettingsIni(std::string_view text) {
  std::optional<bool> preferDark;
  std::optional<std::string> theme;
  bool inSettings = false;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      inSettings = line == "[Settings]";
      continue;
    }
    size_t eq = line.find('=');
    if (!inSettings || eq == std::string_view::npos) continue;
    std::string_view key = TrimSpace(line.substr(0, eq)), value = TrimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "gtk-application-prefer-dark-theme") {
      if (EqualFoldASCII(value, "true") || value == "1") preferDark = true;
      if (EqualFoldASCII(value, "false") || value == "0") preferDark = false;
    } else if (key == "gtk-theme-name") {
      theme = std::string(value);
    }
  }
  if (!preferDark && !theme) return std::nullopt;
  return preferDark.value_or(false) || (theme && DarkThemeName(*theme));
}

std::string ReadSmallFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string out(64 * 1024, '\0');
  in.read(out.data(), std::streamsize(out.size()));
  out.resize(size_t(in.gcount()));
  return out;
}

class Desktop : public AppearanceSource {
 public:
  std::optional<uint32_t> PortalColorScheme() override {
    DBusError err;
    dbus_error_init(&err);
    // A private connection: the program shares no bus state with libraries
    // that use the session bus themselves.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    if (!bus) {
      dbus_error_free(&err);
      return std::nullopt;
    }
    dbus_connection_set_exit_on_disconnect(bus, false);
    std::optional<uint32_t> out;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
    const char* ns = "org.freedesktop.appearance";
    const char* key = "color-scheme";
    if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 500, &err);
      if (reply) {
        DBusMessageIter it;
        if (dbus_message_iter_init(reply, &it)) {
          // Read answers a variant holding the value, which some portals
          // wrap in one more variant.
          for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT; depth++) {
            DBusMessageIter inner;
            dbus_message_iter_recurse(&it, &inner);
            it = inner;
          }
          if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(&it, &v);
            out = v;
          }
        }
        dbus_message_unref(reply);
      }
    }
    if (call) dbus_message_unref(call);
    dbus_error_free(&err);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return out;
  }

  std::string GtkThemeVariable() override {
    const char* v = std::getenv("GTK_THEME");
    return v ? v : "";
  }

  std::vector<std::string> GtkSettingsFiles() override {
    std::vector<std::filesystem::path> dirs;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
      dirs.emplace_back(xdg);
    } else if (home && *home) {
      dirs.push_back(std::filesystem::path(home) / ".config");
    }
    dirs.emplace_back("/etc");
    std::vector<std::string> out;
    for (const auto& d : dirs) {
      for (const char* gtk : {"gtk-4.0", "gtk-3.0"}) {
        std::string text = ReadSmallFile(d / gtk / "settings.ini");
        if (!text.empty()) out.push_back(std::move(text));
      }
    }
    return out;
  }
};

}  // namespace

bool PrefersDark(AppearanceSource& source) {
  if (std::optional<uint32_t> scheme = source.PortalColorScheme(); scheme && (*scheme == 1 || *scheme == 2)) {
    return *scheme == 1;
  }
  if (std::string theme = source.GtkThemeVariable(); !TrimSpace(theme).empty()) return DarkThemeName(theme);
  for (const std::string& text : source.GtkSettingsFiles()) {
    if (std::optional<bool> dark = FromSettingsIni(text)) return *dark;
  }
  return false;
}

std::unique_ptr<AppearanceSource> DesktopAppearance() { return std::make_unique<Desktop>(); }

}  // namespace bexlune::ui::platform
