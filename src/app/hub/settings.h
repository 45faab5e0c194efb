#pragma once
// The user's settings: one JSON record in the store under "app", read once
// at start, brought into range, and saved again after each change.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "store/querylog.h"
#include "store/store.h"

namespace bexlune::app {

// The store key of the settings record.
inline constexpr std::string_view SettingsKey = "app";

struct Settings {
  std::string Theme;  // "", "light", "dark"
  float GridFontSize = 12;
  float EditorFontSize = 13;
  bool StripedRows = true;
  int64_t PageSize = 500;
  bool DetailAutoOpen = false;
  std::string DetailTypes;  // "", "active", "hidden"
  std::string PinKeys;      // "", "all", "none"
  bool SafeMode = false;
  bool ReadOnly = false;
  int64_t LogDays = 30;
  int64_t LogEntries = 100000;
  bool RememberResults = true;
  bool ServerWarnings = false;
  std::string AIProvider;  // "" (Anthropic), "openai", "chatgpt"
  std::string AIModel;
  std::string AIBaseURL;
  std::string AIWorkspaceID;
  bool AISampleRows = false;
  bool AICharts = true;
  bool AIArtifacts = true;
  int64_t AIChatDays = 30;
  bool AIConfirmShare = true;
  std::string AIRunMode;  // "", "reads", "all"
  std::string AIPersona = "developer";

  // A copy with every field in range.
  Settings Normalize() const;
  // The query-log retention: LogDays days and LogEntries per connection.
  store::Retention Retention() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The defaults; the log limits are the store's default retention.
Settings DefaultSettings();

// The JSON text, keys in field order, empty optional keys left out.
std::string EncodeSettings(const Settings& s);

// Decodes text over s: missing keys keep s's value, unknown keys are
// ignored, key names match in any letter case. Integer fields must be whole
// numbers a 64-bit integer holds, the font sizes numbers a 32-bit float
// holds. On failure s may be partly changed.
Status DecodeSettings(std::string_view text, Settings& s);

// The saved settings, normalised, or the defaults and why the saved ones
// could not be used (none when nothing was saved).
struct LoadedSettings {
  Settings Value;
  Status Loaded;  // why the saved settings could not be used, when they could not
};
LoadedSettings LoadSettings(const Context& ctx, const store::Store& st);

// Orders the background saves of the settings: each save takes the next
// number on the UI thread; a save whose number is below one already written
// writes nothing, so the store always ends with the newest record.
class SettingsSaves {
 public:
  // The number of the next save (UI thread).
  uint64_t Next() { return ++seq_; }
  // Writes text under number n unless a newer save was written (any task).
  Status Write(const Context& ctx, const store::Store& st, uint64_t n, std::string_view text);

 private:
  uint64_t seq_ = 0;  // UI thread only
  std::mutex mu_;
  uint64_t saved_ = 0;
};

}  // namespace bexlune::app
