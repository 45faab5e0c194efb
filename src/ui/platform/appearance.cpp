/*
 * Gathers the desktop's appearance from the settings portal over D-Bus, the environment, GTK's
 * settings files and the X resources, and reduces it to one DesktopPreferences. The rules of
 * precedence sit in ReadDesktop and PrefersDark, which see only an AppearanceSource. Desktop is
 * the live source: each portal setting is one blocking Read whose reply goes to a parser that
 * unwraps the variants. Those reads share portal_, which is cleared once the portal does not
 * answer and set again when Changed sees an announcement. The X connection opens with the first
 * XftDpi, so changes of the X resources are noticed only from then on.
 */
#include "ui/platform/appearance.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <dbus/dbus.h>
#undef Status

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/text.h"

namespace bexlune::ui::platform {

namespace {

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  // The length is tested first: with an s shorter than the suffix the unsigned difference would
  // wrap and substr would throw.
  return s.size() >= suffix.size() && EqualFoldASCII(s.substr(s.size() - suffix.size()), suffix);
}

// A GTK theme name that is a dark variant: "Adwaita-dark", "Yaru-Dark",
// "Adwaita:dark" (GTK_THEME's theme:variant form).
bool DarkThemeName(std::string_view name) {
  // PrefersDark passes GTK_THEME as it was set, so a trailing blank would otherwise hide the
  // suffix. The separator belongs to the suffix: "Darkish" does not match.
  name = TrimSpace(name);
  return EndsWithFold(name, "-dark") || EndsWithFold(name, ":dark");
}

// What one settings.ini says in its [Settings] group: nullopt when it says
// nothing about the appearance.
std::optional<bool> FromSettingsIni(std::string_view text) {
  // Kept apart until the end, since the keys come in any order and an absent key differs from a
  // false one: only a text with neither gives nullopt and leaves the decision to the next file.
  std::optional<bool> preferDark;
  std::optional<std::string> theme;
  bool inSettings = false;
  size_t at = 0;
  // The last line needs no newline: end becomes the text's size and at passes it. For "a\nb" at
  // goes 0, 2, 4 and the loop ends.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    // Without the trim a CRLF file would leave its \r on the line, and the group header below
    // would not match.
    std::string_view line = TrimSpace(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Any other header ends the group, a malformed "[Settings" included; a later "[Settings]"
      // opens it again.
      inSettings = line == "[Settings]";
      continue;
    }
    size_t eq = line.find('=');
    if (!inSettings || eq == std::string_view::npos) continue;
    std::string_view key = TrimSpace(line.substr(0, eq)), value = TrimSpace(line.substr(eq + 1));
    // Quotes go only as a pair; a single quote character stays as the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "gtk-application-prefer-dark-theme") {
      // A value that is neither true nor false leaves what an earlier line set, so the last
      // readable one counts.
      if (EqualFoldASCII(value, "true") || value == "1") preferDark = true;
      if (EqualFoldASCII(value, "false") || value == "0") preferDark = false;
    } else if (key == "gtk-theme-name") {
      theme = std::string(value);
    }
  }
  if (!preferDark && !theme) return std::nullopt;
  // Either key is enough for dark: a preference of false beside the theme "Yaru-Dark" still gives
  // true.
  return preferDark.value_or(false) || (theme && DarkThemeName(*theme));
}

// Reads at most the first 64 KiB and cuts the buffer to what arrived. A file that cannot be opened
// gives the same empty text as an empty one, and GtkSettingsFiles drops both.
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
  // The iterator is a copy, so the caller's stays where it was. Read may wrap the value in two
  // variants; the bound of three leaves deeper nesting to fail the type test below.
  for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT; depth++) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&it, &inner);
    it = inner;
  }
  // libdbus writes as many bytes as the value's own type has, so the type must be known before
  // four bytes are offered: a double would write eight.
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(&it, &v);
  return v;
}

// Numbers, booleans and structures of numbers, inside any variants.
std::optional<std::vector<double>> UnwrapNumbers(DBusMessageIter it) {
  for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT; depth++) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&it, &inner);
    it = inner;
  }
  std::vector<double> out;
  // Each type is read into a variable of its own width, because libdbus writes by the value's
  // type; dbus_bool_t has four bytes, unlike bool.
  auto one = [](DBusMessageIter& i) -> std::optional<double> {
    switch (dbus_message_iter_get_arg_type(&i)) {
      case DBUS_TYPE_DOUBLE: {
        double v = 0;
        dbus_message_iter_get_basic(&i, &v);
        return v;
      }
      case DBUS_TYPE_BOOLEAN: {
        dbus_bool_t v = 0;
        dbus_message_iter_get_basic(&i, &v);
        return v ? 1.0 : 0.0;
      }
      case DBUS_TYPE_UINT32: {
        dbus_uint32_t v = 0;
        dbus_message_iter_get_basic(&i, &v);
        return double(v);
      }
      case DBUS_TYPE_INT32: {
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&i, &v);
        return double(v);
      }
      default:
        return std::nullopt;
    }
  };
  if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRUCT) {
    DBusMessageIter member;
    dbus_message_iter_recurse(&it, &member);
    // After the recursion the iterator already stands on the first member, hence the test at the
    // end. One member that is no number discards the whole structure, so a caller gets no
    // shortened colour.
    do {
      auto v = one(member);
      if (!v) return std::nullopt;
      out.push_back(*v);
    } while (dbus_message_iter_next(&member));
    return out;
  }
  auto v = one(it);
  if (!v) return std::nullopt;
  out.push_back(*v);
  return out;
}

std::optional<double> Number(std::string_view text) {
  text = TrimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "x2" and "2px" both fail, and so does an empty text.
  // from_chars also accepts "inf" and "nan", which isfinite turns away before they reach the scale
  // arithmetic.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";
constexpr const char* kGnomeA11y = "org.gnome.desktop.a11y.interface";

// Owns the bus connection and the X display. Either may be missing, as in a session without a bus
// or without X; what depends on it then answers nullopt or adds nothing, and the other sources
// still count.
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
    // libdbus ends the process by default when a connection from dbus_bus_get_private is lost; the
    // program has to outlive the session bus.
    dbus_connection_set_exit_on_disconnect(bus_, false);
    for (const char* ns : {kNamespace, kGnomeInterface, kGnomeA11y}) {
      // arg0 is the signal's first argument, the settings namespace: the bus itself filters by it,
      // so these rules do not wake the program for settings in other namespaces.
      std::string rule = std::string("type='signal',interface='") + kSettings + "',member='SettingChanged',arg0='" +
                         ns + "'";
      dbus_bus_add_match(bus_, rule.c_str(), nullptr);  // no reply awaited
    }
  }
  ~Desktop() override {
    if (bus_) {
      // A private connection must be closed before its last reference goes; libdbus does not do it
      // on unref.
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
    if (x_) XCloseDisplay(x_);
  }
  // A copy would close the same two connections a second time.
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Asks the portal for one setting; `parse` reads the reply.
  template <typename T>
  std::optional<T> Read(const char* ns, const char* key, std::optional<T> (*parse)(DBusMessage*)) {
    if (!bus_ || !portal_) return std::nullopt;
    std::optional<T> out;
    DBusMessage* call = dbus_message_new_method_call(kPortal, kPortalPath, kSettings, "Read");
    if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
      DBusError err;
      dbus_error_init(&err);
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, call, 500, &err);
      // An error reply arrives as null with err filled in. An error about one key alone leaves
      // portal_ set, so the remaining keys are still asked.
      if (reply) {
        out = parse(reply);
        dbus_message_unref(reply);
      } else if (err.name && (std::string_view(err.name) == DBUS_ERROR_SERVICE_UNKNOWN ||
                              std::string_view(err.name) == DBUS_ERROR_NO_REPLY)) {
        portal_ = false;  // no portal here: do not ask again (and wait again) for every key
      }
      dbus_error_free(&err);
    }
    if (call) dbus_message_unref(call);
    return out;
  }

  std::optional<uint32_t> PortalColorScheme() override { return Read<uint32_t>(kNamespace, kKey, ColorSchemeFromReply); }

  std::optional<std::vector<double>> PortalSetting(std::string_view ns, std::string_view key) override {
    // A string_view need not end in a null byte, which libdbus requires; the copies live until the
    // blocking call is done.
    std::string n(ns), k(key);
    return Read<std::vector<double>>(n.c_str(), k.c_str(), SettingFromReply);
  }

  bool Changed() override {
    // The X events are taken first, so that they are read off even when there is no bus.
    bool changed = ResourcesChanged();
    if (!bus_ || !dbus_connection_read_write(bus_, 0)) return changed;
    // The queue is emptied whole: a signal that came in during a blocking Read waits here, and
    // several of them make one change. Other messages are dropped.
    while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
      if (dbus_message_is_signal(m, kSettings, "SettingChanged")) changed = true;
      dbus_message_unref(m);
    }
    // A change gives the portal another chance: had it been given up after a timeout, the next
    // reads ask it again.
    if (changed) portal_ = true;
    return changed;
  }

  // The descriptors still belong to their connections, so the caller must not close them. The X
  // one is present only after XftDpi has opened the display; a list taken earlier lacks it.
  bool Descriptors(std::vector<int>& out) override {
    int fd = -1;
    if (bus_ && dbus_connection_get_unix_fd(bus_, &fd)) out.push_back(fd);
    if (x_) out.push_back(ConnectionNumber(x_));
    return true;
  }

  std::string Environment(std::string_view name) override {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
  }

  // The X resources as they are now (the root window's RESOURCE_MANAGER;
  // Xlib's own copy is the one from when the connection opened).
  std::optional<double> XftDpi() override {
    if (!X()) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    std::optional<double> out;
    // The length counts units of 32 bits, so 1 << 20 allows 4 MiB. A missing property also returns
    // Success, but with format 0, hence the test of the format; for format 8 items is the number
    // of bytes.
    if (XGetWindowProperty(x_, DefaultRootWindow(x_), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type,
                           &format, &items, &after, &bytes) == Success &&
        bytes && format == 8) {
      std::string text(reinterpret_cast<const char*>(bytes), items);
      XrmInitialize();
      if (XrmDatabase db = XrmGetStringDatabase(text.c_str())) {
        char* rtype = nullptr;
        XrmValue value{};
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &rtype, &value) && value.addr) {
          // The size includes the closing null byte, which Number would refuse: "96" comes with
          // size 3 and is read as two characters. The value points into the database, so it is
          // parsed before the database is destroyed.
          out = Number(std::string_view(value.addr, value.size > 0 ? value.size - 1 : 0));
        }
        XrmDestroyDatabase(db);
      }
    }
    if (bytes) XFree(bytes);
    return out;
  }

  // A connection to the X server that hears of changes to the resources;
  // nullptr without one.
  Display* X() {
    if (x_ || xTried_) return x_;
    // Set before the attempt, so that a failed one is not repeated at each read.
    xTried_ = true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    x_ = XOpenDisplay(nullptr);
    if (x_) XSelectInput(x_, DefaultRootWindow(x_), PropertyChangeMask);
    return x_;
  }

  // Whether the X resources changed since last asked (without waiting).
  bool ResourcesChanged() {
    // Tests x_ rather than calling X(), so asking for changes does not itself open a display.
    if (!x_) return false;
    bool changed = false;
    while (XPending(x_) > 0) {
      XEvent ev;
      XNextEvent(x_, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.atom == XA_RESOURCE_MANAGER) changed = true;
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
    // A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks, and
    // ~/.config takes its place.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
      dirs.emplace_back(xdg);
    } else if (home && *home) {
      dirs.push_back(std::filesystem::path(home) / ".config");
    }
    dirs.emplace_back("/etc");
    std::vector<std::string> out;
    // The order is the precedence, since PrefersDark stops at the first text that says something:
    // the user's gtk-4.0, the user's gtk-3.0, then the same two under /etc.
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
  bool portal_ = true;
  Display* x_ = nullptr;
  bool xTried_ = false;
};

}  // namespace

bool PrefersDark(AppearanceSource& source) {
  // A 0, or a number other than 1 and 2, falls through to GTK.
  if (std::optional<uint32_t> scheme = source.PortalColorScheme(); scheme && (*scheme == 1 || *scheme == 2)) {
    return *scheme == 1;
  }
  // Once set, GTK_THEME decides alone: "Adwaita" means light even if a settings file prefers dark.
  if (std::string theme = source.GtkThemeVariable(); !TrimSpace(theme).empty()) return DarkThemeName(theme);
  for (const std::string& text : source.GtkSettingsFiles()) {
    if (std::optional<bool> dark = FromSettingsIni(text)) return *dark;
  }
  return false;
}

DesktopPreferences ReadDesktop(AppearanceSource& source) {
  DesktopPreferences p;
  p.Dark = PrefersDark(source);
  auto setting = [&](const char* ns, const char* key) -> std::optional<double> {
    auto v = source.PortalSetting(ns, key);
    if (!v || v->size() != 1) return std::nullopt;
    return v->front();
  };
  // Drops zero and negative numbers, since the text scale and GDK_SCALE are divisors below.
  auto positive = [](std::optional<double> v) { return v && *v > 0 ? v : std::nullopt; };
  std::optional<double> portalText = positive(setting(kGnomeInterface, "text-scaling-factor"));
  std::optional<double> gdkScale = positive(Number(source.Environment("GDK_SCALE")));
  // The filter ran first, so 0 counts as unset while 0.5 is raised to 1.
  if (gdkScale) gdkScale = std::max(1.0, std::floor(*gdkScale));  // GTK takes whole numbers
  std::optional<double> gdkDpi = positive(Number(source.Environment("GDK_DPI_SCALE")));
  std::optional<double> xft = positive(source.XftDpi());
  // The text scale: the portal's, else GTK's variable, else what Xft.dpi
  // holds beyond a device scale that GDK_SCALE gave.
  double text = portalText ? *portalText : gdkDpi ? *gdkDpi : (gdkScale && xft) ? *xft / 96 / *gdkScale : 1;
  // The device scale: GDK_SCALE, else Xft.dpi without the text scale in it.
  double device = gdkScale ? *gdkScale : xft ? *xft / 96 / (portalText ? *portalText : gdkDpi ? *gdkDpi : 1) : 1;
  // Worked through: Xft.dpi 240 with the portal's 1.25 gives a device scale of 240 / 96 / 1.25 =
  // 2. With GDK_SCALE 2 and no other text scale, 240 / 96 / 2 = 1.25 is the text scale. The limits
  // are applied only here, so the division above uses the text scale as the desktop gave it.
  p.TextScale = float(std::clamp(text, 0.5, 3.0));
  // Rounds to eighths: 121 / 96 is about 1.26, times 8 about 10.08, which gives 10 / 8 = 1.25. A
  // 72 dpi screen gives 0.75 and is raised to 1.
  p.DeviceScale = float(std::clamp(std::round(device * 8) / 8, 1.0, 4.0));
  // Motion: GNOME's switch, or the freedesktop key (1: reduced).
  if (auto anim = setting(kGnomeInterface, "enable-animations")) p.ReducedMotion = *anim == 0;
  // Can only add to GNOME's switch: a 0 here does not undo animations turned off there. Contrast
  // below works the same way.
  if (auto reduced = setting(kNamespace, "reduced-motion")) p.ReducedMotion = p.ReducedMotion || *reduced == 1;
  if (auto high = setting(kGnomeA11y, "high-contrast")) p.HighContrast = *high != 0;
  if (auto contrast = setting(kNamespace, "contrast")) p.HighContrast = p.HighContrast || *contrast == 1;
  // The accent: red, green and blue from 0 to 1; anything outside means none.
  if (auto accent = source.PortalSetting(kNamespace, "accent-color"); accent && accent->size() == 3) {
    const auto& a = *accent;
    // All three are tested before any is converted, because a number out of range would wrap in a
    // byte. 0.2 becomes 51, and the colour is opaque.
    if (std::all_of(a.begin(), a.end(), [](double v) { return v >= 0 && v <= 1; })) {
      auto byte = [](double v) { return uint8_t(std::lround(v * 255)); };
      p.Accent = Color{byte(a[0]), byte(a[1]), byte(a[2]), 255};
    }
  }
  return p;
}

std::optional<std::vector<double>> SettingFromReply(DBusMessage* reply) {
  DBusMessageIter it;
  // Error replies and signals are turned away by their type, and a reply without arguments by the
  // iterator.
  if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN || !dbus_message_iter_init(reply, &it)) {
    return std::nullopt;
  }
  return UnwrapNumbers(it);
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
  // Reads namespace and key, stepping on after each; the step after the key fails when no value
  // follows. The strings belong to the message and are not freed.
  for (const char*& a : args) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(&it, &a);
    if (!dbus_message_iter_next(&it)) return std::nullopt;
  }
  if (std::string_view(args[0]) != kNamespace || std::string_view(args[1]) != kKey) return std::nullopt;
  return UnwrapUint(it);
}

}  // namespace bexlune::ui::platform
