/*
 * Picks a base folder from the environment, then hands it to a second function that does all the
 * file system work.
 */
#include "base/datadir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace bexlune {

Result<std::filesystem::path> DataDirUnder(const std::filesystem::path& base, std::string_view app) {
  std::filesystem::path dir = base / std::string(app);
  std::error_code ec;
  bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(Errorf("data dir: cannot create {}: {}", Quote(dir.string()), ec.message()));
  // Only the last folder is narrowed, and only when this call made it; new parents keep their
  // creation mode.
  if (made && ::chmod(dir.c_str(), 0700) != 0) {
    int err = errno;
    return Fail(Errorf("data dir: cannot make {} private: {}", Quote(dir.string()), std::strerror(err)));
  }
  return dir;
}

Result<std::filesystem::path> DataDir(std::string_view app) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value counts as unset, so it falls through to HOME.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Fail(Errorf("data dir: HOME is not set"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return DataDirUnder(base, app);
}

}  // namespace bexlune
