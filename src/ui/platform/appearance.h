#pragma once
// The desktop's light or dark preference on Linux: the freedesktop settings
// portal's "color-scheme" first, then GTK's settings (GTK_THEME, then the
// settings.ini files); light when nothing says otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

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

}  // namespace bexlune::ui::platform
