#pragma once
// The program's per-user data directory: $XDG_DATA_HOME/<app>, or
// ~/.local/share/<app> when that is not set to an absolute path.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace bexlune {

// The data directory, made with owner-only access (0700) when missing. A
// directory that is there already keeps the access it has. Fails when HOME
// is needed and not set, when the directory cannot be made, or when a new
// one cannot be made owner-only.
Result<std::filesystem::path> DataDir(std::string_view app);

// The same under a given base folder (what DataDir finds from the
// environment).
Result<std::filesystem::path> DataDirUnder(const std::filesystem::path& base, std::string_view app);

}  // namespace bexlune
