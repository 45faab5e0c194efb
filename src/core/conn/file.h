#pragma once
// The connections file: saved profiles moved between machines as one JSON
// file, never with a secret in it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/conn/profile.h"

namespace bexlune::conn {

inline constexpr std::string_view ConnectionsFormat = "bexlune-connections";
inline constexpr int64_t ConnectionsVersion = 1;
inline constexpr std::string_view ConnectionsNote =
    "Exported from Bexlune without passwords or other secrets; enter them again after importing.";
// The name the picker offers when exporting.
inline constexpr std::string_view ConnectionsFileName = "bexlune-connections.json";
// The largest file the application imports.
inline constexpr size_t MaxConnectionsFileSize = 8 << 20;

// The file's bytes: format, version 1, the export time (RFC 3339 in the
// local zone, whole seconds), the note and the profiles without secrets,
// indented by two spaces and ended by a line feed.
Result<std::string> ExportJSON(const std::vector<Profile>& profiles, std::chrono::system_clock::time_point now);

// The profiles of a file in file order, each with an empty identifier and no
// secrets, each checked with ValidateSaved; all or none.
Result<std::vector<Profile>> ImportJSON(std::string_view bytes);

// Writes ExportJSON's bytes to path without ever leaving a half-written
// file: the bytes go to a temporary file beside it, which then replaces the
// old one. On failure the old file is untouched and no temporary is left.
Status ExportFile(const std::string& path, const std::vector<Profile>& profiles,
                  std::chrono::system_clock::time_point now);

// RFC 3339 text of t in the local time zone, whole seconds ("Z" for UTC).
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t);

}  // namespace bexlune::conn
