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

// The value at `it` with any variants around it unwrapped.
std::optional<uint32_t> UnwrapUint(DBusMessageIter it) {
  for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT; depth++) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&it, &inner);
    it = inner;
  }
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(&it, &v);
  return v;
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

class Desktop : public AppearanceSource {
 public:
  Desktop() {
    DBusError err;
    dbus_error_init(&err);
    // A private connection: the program shares no bus state with libraries
    // that use the session bus themselves.
    bus_ = dbus_bus_get_private(DBUS_BUS_SESSION, &err);
    dbus_error_free(&err);
    if (!bus_) return;
    dbus_connection_set_exit_on_disconnect(bus_, false);
    std::string rule = std::string("type='signal',interface='") + kSettings + "',member='SettingChanged',arg0='" +
                       kNamespace + "'";
    dbus_bus_add_match(bus_, rule.c_str(), nullptr);  // no reply awaited
  }
  ~Desktop() override {
    if (bus_) {
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  std::optional<uint32_t> PortalColorScheme() override {
    if (!bus_) return std::nullopt;
    std::optional<uint32_t> out;
    DBusMessage* call = dbus_message_new_method_call(kPortal, kPortalPath, kSettings, "Read");
    const char* ns = kNamespace;
    const char* key = kKey;
    if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
      DBusError err;
      dbus_error_init(&err);
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, call, 500, &err);
      if (reply) {
        out = ColorSchemeFromReply(reply);
        dbus_message_unref(reply);
      }
      dbus_error_free(&err);
    }
    if (call) dbus_message_unref(call);
    return out;
  }

  bool Changed() override {
    if (!bus_ || !dbus_connection_read_write(bus_, 0)) return false;
    bool changed = false;
    while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
      if (ColorSchemeFromSignal(m)) changed = true;
      dbus_message_unref(m);
    }
    return changed;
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

 private:
  DBusConnection* bus_ = nullptr;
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

std::optional<uint32_t> ColorSchemeFromReply(DBusMessage* reply) {
  DBusMessageIter it;
  if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN || !dbus_message_iter_init(reply, &it)) {
    return std::nullopt;
  }
  return UnwrapUint(it);
}

std::optional<uint32_t> ColorSchemeFromSignal(DBusMessage* signal) {
  if (!signal || !dbus_message_is_signal(signal, kSettings, "SettingChanged")) return std::nullopt;
  DBusMessageIter it;
  if (!dbus_message_iter_init(signal, &it)) return std::nullopt;
  const char* args[2] = {nullptr, nullptr};
  for (const char*& a : args) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(&it, &a);
    if (!dbus_message_iter_next(&it)) return std::nullopt;
  }
  if (std::string_view(args[0]) != kNamespace || std::string_view(args[1]) != kKey) return std::nullopt;
  return UnwrapUint(it);
}

}  // namespace bexlune::ui::platform
