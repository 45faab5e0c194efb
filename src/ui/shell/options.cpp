/*
 * Decides how and where the shell's windows open, what a point of a borderless window does under
 * the mouse, and which name and theme the program uses. Each option set starts from fixed sizes,
 * and placeWindow can then replace these with saved bounds if they are still reachable on a
 * screen. BoundsFile keeps no copy in memory: it reads the JSON file again at every access. The
 * hit test, the placement, the naming and the theme mapping depend on their arguments alone.
 */
#include "ui/shell/options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/log.h"
#include "core/jsrun/jsrun.h"
#include "ui/kit/assets.h"
#include "ui/platform/svg_image.h"

namespace bexlune::ui::shell {

namespace {

// The program's mark as the windows' icon, painted once, when the first
// window opens.
std::shared_ptr<const platform::ImageData> windowIcon() {
  // A failed painting is kept as well: the null icon is returned from then on, and the warning is
  // logged once.
  static const std::shared_ptr<const platform::ImageData> icon = [] {
    std::string_view doc(reinterpret_cast<const char*>(kit::assets::Mark.data()), kit::assets::Mark.size());
    auto painted = platform::PaintSVG(doc, 64, 64);
    if (!painted) {
      log::Warn("window icon not painted", {log::Err(painted.error())});
      return std::shared_ptr<const platform::ImageData>();
    }
    return std::shared_ptr<const platform::ImageData>(*painted);
  }();
  return icon;
}

platform::WindowOptions windowOptions(std::string id, std::string title, int w, int h, int minW, int minH) {
  platform::WindowOptions o;
  o.Icon = windowIcon();
  o.Id = std::move(id);
  o.Title = std::move(title);
  o.Width = w;
  o.Height = h;
  o.MinWidth = minW;
  o.MinHeight = minH;
  return o;
}

}  // namespace

platform::WindowOptions pickerOptions() { return windowOptions("picker", "Connections", 1120, 760, 960, 560); }

platform::WindowOptions mainOptions(const std::string& title, bool systemTitleBar) {
  platform::WindowOptions o = windowOptions("main", title, 1240, 860, 720, 480);
  o.Borderless = !systemTitleBar;
  return o;
}

platform::WindowOptions settingsOptions() { return windowOptions("settings", "Settings", 880, 580, 760, 480); }

// Tests run from the most specific area to the least: corners, then edges, then the title bar. A
// resize edge therefore wins over a button in the bar that reaches into it.
HitArea hitTestMap(platform::Vec2 p, platform::Vec2 size, bool maximized, float barHeight,
                   const std::vector<platform::Rect>& noDrag) {
  // The right and bottom limits are exclusive: in a window 800 wide, X = 800 is already outside.
  if (p.X < 0 || p.Y < 0 || p.X >= size.X || p.Y >= size.Y) return HitArea::Normal;
  if (!maximized) {
    bool left = p.X < ResizeEdge, right = p.X >= size.X - ResizeEdge;
    bool top = p.Y < ResizeEdge, bottom = p.Y >= size.Y - ResizeEdge;
    bool nearLeft = p.X < ResizeCorner, nearRight = p.X >= size.X - ResizeCorner;
    bool nearTop = p.Y < ResizeCorner, nearBottom = p.Y >= size.Y - ResizeCorner;
    // A corner is an L along both edges, 6 thick and 14 long. Point (10, 3) resizes the top left,
    // while (10, 10) touches neither edge strip and falls through to the title bar.
    if ((top && nearLeft) || (left && nearTop)) return HitArea::ResizeTopLeft;
    if ((top && nearRight) || (right && nearTop)) return HitArea::ResizeTopRight;
    if ((bottom && nearLeft) || (left && nearBottom)) return HitArea::ResizeBottomLeft;
    if ((bottom && nearRight) || (right && nearBottom)) return HitArea::ResizeBottomRight;
    if (top) return HitArea::ResizeTop;
    if (bottom) return HitArea::ResizeBottom;
    if (left) return HitArea::ResizeLeft;
    if (right) return HitArea::ResizeRight;
  }
  if (p.Y < barHeight) {
    // The excluded regions count only within the bar's height; below it the answer is Normal
    // anyway.
    for (const platform::Rect& r : noDrag) {
      if (r.Contains(p)) return HitArea::Normal;
    }
    return HitArea::Drag;
  }
  return HitArea::Normal;
}

platform::WindowOptions placeWindow(platform::WindowOptions opts, const std::optional<WindowBounds>& saved,
                                    const std::vector<WindowBounds>& screens) {
  // Entries whose width or height was missing in the file arrive here as 0 and leave the defaults
  // untouched.
  if (!saved || saved->Width <= 0 || saved->Height <= 0) return opts;
  const WindowBounds& b = *saved;
  // The window's top strip, where its title bar is grabbed.
  int stripH = std::min(b.Height, 32);
  bool visible = false;
  // One screen alone must show enough of the strip; parts on two neighbouring screens are not
  // added up.
  for (const WindowBounds& s : screens) {
    int x0 = std::max(b.X, s.X), x1 = std::min(b.X + b.Width, s.X + s.Width);
    int y0 = std::max(b.Y, s.Y), y1 = std::min(b.Y + stripH, s.Y + s.Height);
    // On a screen from 0 to 1920, a window 1240 wide saved at X = 1856 shows exactly 64 and is
    // kept, while at 1880 it shows 40 and is not. The strip's full height must fit, so Y = -1 on a
    // screen starting at 0 fails too.
    if (x1 - x0 >= std::min(64, b.Width) && y1 - y0 >= stripH) visible = true;
  }
  if (!visible) return opts;
  opts.X = b.X;
  opts.Y = b.Y;
  // Growing happens to the right and downwards, so the strip found visible above stays where it
  // was. A saved width of 500 with a minimum of 720 opens at 720.
  opts.Width = std::max(b.Width, opts.MinWidth);
  opts.Height = std::max(b.Height, opts.MinHeight);
  opts.Maximized = b.Maximized;
  return opts;
}

std::filesystem::path BoundsFile::DefaultPath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // An empty or relative value is treated as unset.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
  }
  return base / "bexlune" / "windows.json";
}

// A file that is missing, malformed or not a JSON object gives an empty map, so callers see no
// saved bounds rather than an error.
std::map<std::string, WindowBounds, std::less<>> BoundsFile::read() const {
  std::map<std::string, WindowBounds, std::less<>> out;
  std::ifstream in(path_);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions turned off, a syntax error yields a discarded value, which the is_object test
  // below rejects.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return out;
  for (auto& [key, v] : j.items()) {
    if (!v.is_object()) continue;
    WindowBounds b;
    b.X = v.value("x", 0);
    b.Y = v.value("y", 0);
    b.Width = v.value("width", 0);
    b.Height = v.value("height", 0);
    b.Maximized = v.value("maximized", false);
    out[key] = b;
  }
  return out;
}

std::optional<WindowBounds> BoundsFile::Get(std::string_view key) const {
  auto all = read();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

// The whole file is rewritten from the map, so the other windows' entries are read first to carry
// them over.
void BoundsFile::Put(std::string_view key, const WindowBounds& b) {
  auto all = read();
  all[std::string(key)] = b;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (auto& [k, v] : all) {
    j[k] = {{"x", v.X}, {"y", v.Y}, {"width", v.Width}, {"height", v.Height}, {"maximized", v.Maximized}};
  }
  // The error is not looked at here: if the folder cannot be made, the write below fails and is
  // logged.
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  std::string text = j.dump(2) + "\n";
  WriteOutcome w = WriteFileAtomic(Context::Background(), path_.string(), 0600,
                                   [&](FileWriter& f) { return WriteOutcome{int64_t(text.size()), f.Write(text)}; });
  if (!w.Written) log::Warn("window bounds not kept", {log::F("file", path_.string()), log::Err(w.Written.error())});
}

std::string devName(bool packaged, std::string_view releaseFlag, std::string_view environment) {
  if (packaged) return "Bexlune";
  // Both must hold for the development name: an empty flag with "staging" gives "Bexlune Dev",
  // while flag "1" gives "Bexlune" whatever the environment.
  if (releaseFlag != "1" && environment != "production") return "Bexlune Dev";
  return "Bexlune";
}

bool packagedExecutable(const std::filesystem::path& exe, const ShippedLayout& layout) {
  if (exe.empty()) return false;
  std::string s = exe.string();
  // The closing slash matters: "/usr/local/bin/x" matches, "/usrdata/x" does not. Elsewhere the
  // installed layout decides.
  if (s.starts_with("/usr/") || s.starts_with("/opt/")) return true;
  return InstalledProgram(exe, jsrun::kRunnerName, layout);
}

bool packagedExecutable() { return packagedExecutable(ExecutablePath(), ShippedLayout::Build()); }

// The match is exact, so an empty or unknown setting follows the system.
platform::ThemeSource applyTheme(std::string_view mode) {
  if (mode == "dark") return platform::ThemeSource::Dark;
  if (mode == "light") return platform::ThemeSource::Light;
  return platform::ThemeSource::System;
}

// Fixed text only; building the item starts no update check.
UpdateItem updateItem() {
  return UpdateItem{"Updates Come With Your System",
                    "Bexlune is updated with the system's packages, through the system's own software updates."};
}

}  // namespace bexlune::ui::shell
