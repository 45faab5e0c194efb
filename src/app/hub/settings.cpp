/*
 * Turns Settings into a JSON text and back, and brings loaded values into their allowed ranges.
 * LoadSettings starts from the defaults, lets DecodeSettings overwrite what the saved record
 * holds, and finishes with Normalize. Decoding is driven by the table in fields(), while
 * EncodeSettings lists the same keys by hand, so a new setting has to be added to both.
 * SettingsSaves orders concurrent saves by number, so an older text does not replace a newer one.
 */
#include "app/hub/settings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/hub/persona.h"
#include "base/text.h"

namespace bexlune::app {

using ojson = nlohmann::ordered_json;

namespace {

// The match is exact, including case; any other text becomes empty, which stands for no choice.
std::string oneOf(const std::string& v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (v == a) return v;
  return "";
}

// NaN compares false with everything and would slip through min and max unpredictably, so it is
// handled first. Infinities clamp to the nearer bound.
float clampFloat(float v, float lo, float hi, float fallback) {
  if (std::isnan(v)) return fallback;
  return std::min(std::max(v, lo), hi);
}

int64_t clampInt(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// A float32 as JSON: integral values as integers, others by their shortest
// decimal form, so 12 reads "12" and 13.3 reads "13.3".
ojson floatJSON(float f) {
  // The 1e15 bound keeps the conversion to int64_t well inside its range.
  if (std::isfinite(f) && std::floor(f) == f && std::fabs(f) < 1e15) return static_cast<int64_t>(f);
  if (!std::isfinite(f)) return 0;
  // Widening 13.3f directly would write 13.300000190734863. Formatting the float gives "13.3",
  // which is then parsed as a double.
  return std::stod(fmt::format("{}", f));
}

// Null would fall under "number", so callers deal with null before they ask for a kind.
std::string kindOf(const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::string: return "string";
    case ojson::value_t::boolean: return "bool";
    case ojson::value_t::object: return "object";
    case ojson::value_t::array: return "array";
    default: return "number";
  }
}

Error typeError(std::string_view key, const ojson& v, std::string_view want) {
  return Errorf("{}: cannot use a {} as {}", key, kindOf(v), want);
}

Status readString(std::string_view key, const ojson& v, std::string& out) {
  // A null counts as absent: out keeps the value it had, which is the default when loading. The
  // other readers do the same.
  if (v.is_null()) return Ok();
  if (!v.is_string()) return Fail(typeError(key, v, "text"));
  out = v.get<std::string>();
  return Ok();
}

Status readBool(std::string_view key, const ojson& v, bool& out) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return Fail(typeError(key, v, "a flag"));
  out = v.get<bool>();
  return Ok();
}

std::string numberText(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

Status readInt(std::string_view key, const ojson& v, int64_t& out) {
  if (v.is_null()) return Ok();
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so they are kept out here and range-checked below: 9223372036854775808, one above the
  // int64_t maximum, is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return Ok();
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail(Errorf("{}: the number {} is too large", key, u));
    out = static_cast<int64_t>(u);
    return Ok();
  }
  if (v.is_number_float()) return Fail(Errorf("{}: the number {} is not a whole number", key, numberText(v)));
  return Fail(typeError(key, v, "a whole number"));
}

Status readFloat(std::string_view key, const ojson& v, float& out) {
  if (v.is_null()) return Ok();
  if (!v.is_number()) return Fail(typeError(key, v, "a number"));
  double d = v.get<double>();
  // Checked before the cast, since converting a double beyond the float range is undefined. 1e39
  // is refused, as FLT_MAX is about 3.4e38.
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX)
    return Fail(Errorf("{}: the number {} is out of range", key, numberText(v)));
  out = static_cast<float>(d);
  return Ok();
}

struct Field {
  std::string_view key;
  std::function<Status(std::string_view, const ojson&, Settings&)> read;
};

const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      {"theme", [](auto k, auto& v, Settings& s) { return readString(k, v, s.Theme); }},
      {"gridFontSize", [](auto k, auto& v, Settings& s) { return readFloat(k, v, s.GridFontSize); }},
      {"editorFontSize", [](auto k, auto& v, Settings& s) { return readFloat(k, v, s.EditorFontSize); }},
      {"stripedRows", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.StripedRows); }},
      {"pageSize", [](auto k, auto& v, Settings& s) { return readInt(k, v, s.PageSize); }},
      {"detailAutoOpen", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.DetailAutoOpen); }},
      {"detailTypes", [](auto k, auto& v, Settings& s) { return readString(k, v, s.DetailTypes); }},
      {"pinKeys", [](auto k, auto& v, Settings& s) { return readString(k, v, s.PinKeys); }},
      {"safeMode", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.SafeMode); }},
      {"readOnly", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.ReadOnly); }},
      {"logDays", [](auto k, auto& v, Settings& s) { return readInt(k, v, s.LogDays); }},
      {"logEntries", [](auto k, auto& v, Settings& s) { return readInt(k, v, s.LogEntries); }},
      {"rememberResults", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.RememberResults); }},
      {"serverWarnings", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.ServerWarnings); }},
      {"aiProvider", [](auto k, auto& v, Settings& s) { return readString(k, v, s.AIProvider); }},
      {"aiModel", [](auto k, auto& v, Settings& s) { return readString(k, v, s.AIModel); }},
      {"aiBaseURL", [](auto k, auto& v, Settings& s) { return readString(k, v, s.AIBaseURL); }},
      {"aiWorkspaceID", [](auto k, auto& v, Settings& s) { return readString(k, v, s.AIWorkspaceID); }},
      {"aiSampleRows", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.AISampleRows); }},
      {"aiCharts", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.AICharts); }},
      {"aiArtifacts", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.AIArtifacts); }},
      {"aiChatDays", [](auto k, auto& v, Settings& s) { return readInt(k, v, s.AIChatDays); }},
      {"aiConfirmShare", [](auto k, auto& v, Settings& s) { return readBool(k, v, s.AIConfirmShare); }},
      {"aiRunMode", [](auto k, auto& v, Settings& s) { return readString(k, v, s.AIRunMode); }},
      {"aiPersona", [](auto k, auto& v, Settings& s) { return readString(k, v, s.AIPersona); }},
  };
  return f;
}

}  // namespace

Settings DefaultSettings() {
  Settings s;
  // The division drops a part of a day: a maximum age of 36 hours would give 1.
  s.LogDays = std::chrono::duration_cast<std::chrono::hours>(store::DefaultRetention.MaxAge).count() / 24;
  s.LogEntries = store::DefaultRetention.MaxPerConnection;
  return s;
}

// Returns a corrected copy and never fails: a page size of 50 becomes 100, a grid font size of 40
// becomes 18, and an unknown theme becomes empty. The model, base URL and workspace ID pass
// through unchecked.
Settings Settings::Normalize() const {
  Settings n = *this;
  const Settings d;
  n.Theme = oneOf(Theme, {"light", "dark"});
  n.DetailTypes = oneOf(DetailTypes, {"active", "hidden"});
  n.PinKeys = oneOf(PinKeys, {"all", "none"});
  n.GridFontSize = clampFloat(GridFontSize, 10, 18, d.GridFontSize);
  n.EditorFontSize = clampFloat(EditorFontSize, 11, 22, d.EditorFontSize);
  n.PageSize = clampInt(PageSize, 100, 10000);
  n.LogDays = clampInt(LogDays, 0, 3650);
  n.LogEntries = clampInt(LogEntries, 0, 10000000);
  n.AIProvider = oneOf(AIProvider, {"openai", "chatgpt"});
  n.AIChatDays = clampInt(AIChatDays, 0, 3650);
  n.AIRunMode = oneOf(AIRunMode, {"reads", "all"});
  n.AIPersona = ParsePersona(AIPersona);
  // Unlike the other choices, an empty persona is replaced by a named default.
  if (n.AIPersona.empty()) n.AIPersona = std::string(DefaultPersona);
  return n;
}

store::Retention Settings::Retention() const {
  // After Normalize, LogDays is at most 3650, which makes 87,600 hours.
  return store::Retention{std::chrono::hours(24) * LogDays, LogEntries};
}

std::string EncodeSettings(const Settings& s) {
  ojson j = ojson::object();
  auto text = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  // Decoding leaves an absent key at its default, so omitting false suits only flags that default
  // to false; another flag would come back as true.
  auto flagOmit = [&](const char* k, bool v) {
    if (v) j[k] = true;
  };
  text("theme", s.Theme);
  j["gridFontSize"] = floatJSON(s.GridFontSize);
  j["editorFontSize"] = floatJSON(s.EditorFontSize);
  j["stripedRows"] = s.StripedRows;
  j["pageSize"] = s.PageSize;
  flagOmit("detailAutoOpen", s.DetailAutoOpen);
  text("detailTypes", s.DetailTypes);
  text("pinKeys", s.PinKeys);
  j["safeMode"] = s.SafeMode;
  j["readOnly"] = s.ReadOnly;
  j["logDays"] = s.LogDays;
  j["logEntries"] = s.LogEntries;
  j["rememberResults"] = s.RememberResults;
  flagOmit("serverWarnings", s.ServerWarnings);
  text("aiProvider", s.AIProvider);
  text("aiModel", s.AIModel);
  text("aiBaseURL", s.AIBaseURL);
  text("aiWorkspaceID", s.AIWorkspaceID);
  flagOmit("aiSampleRows", s.AISampleRows);
  j["aiCharts"] = s.AICharts;
  j["aiArtifacts"] = s.AIArtifacts;
  j["aiChatDays"] = s.AIChatDays;
  j["aiConfirmShare"] = s.AIConfirmShare;
  text("aiRunMode", s.AIRunMode);
  text("aiPersona", s.AIPersona);
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Fields are written into s as they are read, so after a failure s may be partly changed and the
// caller should discard it. A null document changes nothing; an empty text is a parse error.
Status DecodeSettings(std::string_view text, Settings& s) {
  ojson doc;
  try {
    doc = ojson::parse(text.begin(), text.end());
  } catch (const ojson::exception& e) {
    return Fail(Error(e.what()));
  }
  if (doc.is_null()) return Ok();
  if (!doc.is_object()) return Fail(Errorf("cannot use a {} as the settings record", kindOf(doc)));
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    for (const Field& f : fields()) {
      // Keys match regardless of ASCII case and unknown ones are skipped. If "Theme" and "theme"
      // both occur, the later one wins.
      if (!EqualFoldASCII(it.key(), f.key)) continue;
      if (auto r = f.read(f.key, it.value(), s); !r) return r;
      break;
    }
  }
  return Ok();
}

LoadedSettings LoadSettings(const Context& ctx, const store::Store& st) {
  auto text = st.Setting(ctx, SettingsKey);
  if (!text) {
    // Nothing saved yet is the normal first start, so the defaults come without an error.
    if (Is(text.error(), store::ErrNotFound)) return {DefaultSettings(), Ok()};
    return {DefaultSettings(), Fail(text.error())};
  }
  Settings s = DefaultSettings();
  // A single unreadable field discards the whole record: the defaults are built afresh, not taken
  // from the half-filled s.
  if (auto r = DecodeSettings(*text, s); !r)
    return {DefaultSettings(),
            Fail(Error::Wrapping(r.error(), "the saved settings could not be read: " + r.error().Message()))};
  return {s.Normalize(), Ok()};
}

Status SettingsSaves::Write(const Context& ctx, const store::Store& st, uint64_t n, std::string_view text) {
  // Held during the write as well, so two saves cannot pass the check and then reach the store in
  // the wrong order.
  std::lock_guard lk(mu_);
  // After save 5, a late save 4 is dropped and reported as Ok. An equal number passes, so a failed
  // save can be repeated under its own number.
  if (n < saved_) return Ok();  // a newer save was written already
  saved_ = n;
  return st.SetSetting(ctx, SettingsKey, text);
}

}  // namespace bexlune::app
