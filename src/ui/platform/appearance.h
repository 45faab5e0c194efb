#pragma once
// The desktop's preferences on Linux. Light or dark: the freedesktop
// settings portal's "color-scheme" first, then GTK's settings (GTK_THEME,
// then the settings.ini files); light when nothing says otherwise. The text
// scale, the accent colour, reduced motion and high contrast come from the
// portal (GNOME's interface and accessibility keys, the freedesktop
// appearance keys of newer desktops). The device scale of X11 windows comes
// from GDK_SCALE or Xft.dpi; on GNOME Xft.dpi carries the text scale too,
// which is taken out so that it is never applied twice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform/color.h"

struct DBusMessage;

namespace bexlune::ui::platform {

// Where the preference is read from; tests give their own.
class AppearanceSource {
 public:
  virtual ~AppearanceSource() = default;
  // org.freedesktop.appearance color-scheme: 0 no preference, 1 dark,
  // 2 light; nullopt when the portal cannot be asked.
  virtual std::optional<uint32_t> PortalColorScheme() = 0;
  // The GTK_THEME variable ("Adwaita:dark"), empty when unset.
  virtual std::string GtkThemeVariable() = 0;
  // The texts of the GTK settings.ini files, the user's first.
  virtual std::vector<std::string> GtkSettingsFiles() = 0;
  // True once after the desktop announced a change of its appearance
  // (without waiting).
  virtual bool Changed() { return false; }
  // The descriptors on which the desktop's announcements arrive, for a
  // loop that waits on them: Changed need only be asked after one of them
  // had input (and after the source was read, which may have taken one in
  // along with its answers). False when the source gives none: Changed is
  // then asked on every turn.
  virtual bool Descriptors(std::vector<int>& out) {
    (void)out;
    return false;
  }
  // A setting of the portal: numbers as doubles (booleans 0 or 1), a
  // colour tuple as its three parts; nullopt when it has none.
  virtual std::optional<std::vector<double>> PortalSetting(std::string_view, std::string_view) { return std::nullopt; }
  // An environment variable ("GDK_SCALE"), empty when unset.
  virtual std::string Environment(std::string_view) { return ""; }
  // The X resource Xft.dpi, nullopt when unset or not on X11.
  virtual std::optional<double> XftDpi() { return std::nullopt; }
};

// Everything the desktop asks of the interface.
struct DesktopPreferences {
  bool Dark = false;
  float TextScale = 1;
  // Device pixels per logical pixel for windows whose size the window
  // system gives in device pixels (X11); other window systems report it
  // per window.
  float DeviceScale = 1;
  std::optional<Color> Accent;
  bool ReducedMotion = false;
  bool HighContrast = false;
  friend bool operator==(const DesktopPreferences&, const DesktopPreferences&) = default;
};
DesktopPreferences ReadDesktop(AppearanceSource& source);

// Whether the desktop asks for a dark appearance.
bool PrefersDark(AppearanceSource& source);

// The running desktop: the portal on the session bus (answering within a
// short timeout), the environment and the settings files under
// $XDG_CONFIG_HOME (or ~/.config) and /etc.
// The portal announces changes, which Changed reports.
std::unique_ptr<AppearanceSource> DesktopAppearance();

// The color-scheme in the portal's answer to Settings.Read (a variant,
// possibly wrapped in another) or in its SettingChanged signal; nullopt for
// any other message.
std::optional<uint32_t> ColorSchemeFromReply(DBusMessage* reply);
std::optional<uint32_t> ColorSchemeFromSignal(DBusMessage* signal);

// A setting's value in the portal's answer to Settings.Read: numbers and
// booleans as one double, a structure of numbers as its members.
std::optional<std::vector<double>> SettingFromReply(DBusMessage* reply);

}  // namespace bexlune::ui::platform
