#pragma once
// The three windows' option sets, where a window opens (bounds kept per
// state key under $XDG_STATE_HOME/bexlune), the hit-test map of a window
// without a system title bar, the program's name and the theme mapping.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/shipped.h"
#include "ui/platform/appearance.h"
#include "ui/platform/frame.h"
#include "ui/platform/window.h"

namespace bexlune::ui::shell {

using platform::HitArea;
using platform::WindowBounds;

// The option sets of the picker, main and settings windows.
platform::WindowOptions pickerOptions();
platform::WindowOptions mainOptions(const std::string& title, bool systemTitleBar);
platform::WindowOptions settingsOptions();

// The own title bar of a window without a system one.
inline constexpr float TitleBarHeight = 48;
inline constexpr float WindowButtonWidth = 46;  // each of minimise, maximise, close
inline constexpr float ResizeEdge = 6;
inline constexpr float ResizeCorner = 14;

// Where a point of a borderless window lies: resize edges and corners
// (none while maximised), the title bar's drag area (except the regions
// its content keeps for itself, such as buttons), else the content.
HitArea hitTestMap(platform::Vec2 p, platform::Vec2 size, bool maximized, float barHeight,
                   const std::vector<platform::Rect>& noDrag);

// Where a window opens: its saved bounds when at least 64 × 32 of its top
// (the part one grabs) lies on a screen, grown to the minimum size; else
// the default size centred.
platform::WindowOptions placeWindow(platform::WindowOptions opts, const std::optional<WindowBounds>& saved,
                                    const std::vector<WindowBounds>& screens);

// Window bounds per state key, kept in one small JSON file.
class BoundsFile {
 public:
  explicit BoundsFile(std::filesystem::path path) : path_(std::move(path)) {}
  // $XDG_STATE_HOME/bexlune/windows.json (~/.local/state when unset).
  static std::filesystem::path DefaultPath();
  std::optional<WindowBounds> Get(std::string_view key) const;
  // Remembers the bounds and writes the file (atomically); a failure is logged.
  void Put(std::string_view key, const WindowBounds& b);
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::map<std::string, WindowBounds, std::less<>> read() const;
  std::filesystem::path path_;
};

// The application's name: "Bexlune Dev" for a development run (not a
// packaged program, not built with the release flag, and BEXLUNE_ENV not
// "production"), else "Bexlune". It names the data folder.
std::string devName(bool packaged, std::string_view releaseFlag, std::string_view environment);
// Whether this executable is an installed program: one under /usr or /opt
// (the system's packages), or one whose runner lies where an install puts
// it (`make install` to any prefix).
bool packagedExecutable(const std::filesystem::path& exe, const ShippedLayout& layout);
bool packagedExecutable();

// The theme source of a theme setting: "dark", "light", else the system's.
platform::ThemeSource applyTheme(std::string_view mode);

// The last item of the Help menu: this build has no updater of its own.
struct UpdateItem {
  std::string Label;
  std::string Detail;
};
UpdateItem updateItem();

}  // namespace bexlune::ui::shell
