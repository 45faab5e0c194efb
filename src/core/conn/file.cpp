/*
 * Turns saved profiles into the JSON connections file and back. Export builds the document in
 * memory and ExportFile hands the finished bytes to an atomic write. Import first decodes the
 * fields and checks their types, then the format name and version, and last validates each
 * profile, so the message depends on the first stage that fails. Failures come back as error
 * results, and the JSON library's exceptions from parsing and building the document are caught
 * here.
 */
#include "core/conn/file.h"

#include <cstring>
#include <ctime>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/text.h"

namespace bexlune::conn {

using ojson = nlohmann::ordered_json;

// Reads the offset from the broken-down local time of t itself, so it is the one in force at that
// moment, daylight saving included.
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(t));
  // to_time_t truncates toward zero; keep whole seconds at or before t.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  // localtime_r fills this caller-owned struct, unlike localtime, which uses a shared buffer.
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  // An offset of -12600 seconds has become sign - and 12600 here, giving 3 hours and 210 % 60 = 30
  // minutes: -03:30. Without the sign taken off first, both parts would be negative.
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

Result<std::string> ExportJSON(const std::vector<Profile>& profiles, std::chrono::system_clock::time_point now) {
  try {
    // The ordered JSON type keeps keys in the order they are added, which fixes the layout of the
    // file.
    ojson f = ojson::object();
    f["format"] = ConnectionsFormat;
    f["version"] = ConnectionsVersion;
    f["exported"] = FormatRFC3339Local(now);
    f["note"] = ConnectionsNote;
    ojson list = ojson::array();
    for (const Profile& p : profiles) list.push_back(ProfileToJSON(p));  // the JSON form carries no secret
    f["connections"] = std::move(list);
    // The replace handler swaps invalid UTF-8 in a name for the replacement character; the default
    // handler would throw and one bad name would stop the export.
    return f.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    return Fail(Errorf("export connections: {}", e.what()));
  }
}

namespace {

// Keeps the cause in the chain as well as in the text, so callers can still test for it.
Error notOurs(const Error& cause) {
  return Error::Wrapping(cause, "not a Bexlune connections file: " + cause.Message());
}

std::string kindOf(const ojson& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  return "null";
}

}  // namespace

Result<std::vector<Profile>> ImportJSON(std::string_view bytes) {
  // Invalid UTF-8 inside strings is replaced rather than refused.
  std::istringstream in(ToValidUTF8(bytes));
  ojson doc;
  try {
    in >> doc;  // the first JSON value; anything after it is not read
  } catch (const std::exception& e) {
    return Fail(notOurs(Error(e.what())));
  }
  if (!doc.is_object())
    return Fail(notOurs(Errorf("json: cannot unmarshal {} into the connections file object", kindOf(doc))));

  std::string format;
  int64_t version = 0;
  std::vector<Profile> profiles;
  // A key that is missing or null leaves the default, here an empty format that fails the
  // comparison further down.
  if (auto it = doc.find("format"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return Fail(notOurs(Errorf("json: cannot unmarshal {} into field format of type string", kindOf(*it))));
    format = it->get<std::string>();
  }
  if (auto it = doc.find("version"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_integer() && !it->is_number_unsigned())
      return Fail(notOurs(Errorf("json: cannot unmarshal {} into field version of type int", kindOf(*it))));
    // Without this check a number above INT64_MAX would turn negative in the conversion and pass
    // as an old version.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return Fail(notOurs(Error("json: cannot unmarshal number into field version of type int")));
    version = it->get<int64_t>();
  }
  if (auto it = doc.find("exported"); it != doc.end() && !it->is_null() && !it->is_string())
    return Fail(notOurs(Errorf("json: cannot unmarshal {} into field exported of type time", kindOf(*it))));
  if (auto it = doc.find("note"); it != doc.end() && !it->is_null() && !it->is_string())
    return Fail(notOurs(Errorf("json: cannot unmarshal {} into field note of type string", kindOf(*it))));
  if (auto it = doc.find("connections"); it != doc.end() && !it->is_null()) {
    if (!it->is_array())
      return Fail(notOurs(Errorf("json: cannot unmarshal {} into field connections of type list", kindOf(*it))));
    for (const auto& item : *it) {
      if (item.is_null()) {  // a null entry decodes as an empty profile
        profiles.emplace_back();
        continue;
      }
      auto p = ProfileFromJSON(item);
      if (!p) return Fail(notOurs(p.error()));
      profiles.push_back(std::move(*p));
    }
  }

  // Runs after decoding, so a JSON object of another kind gets this short message unless one of
  // its fields already had the wrong type.
  if (format != ConnectionsFormat) return Fail("not a Bexlune connections file");
  if (version > ConnectionsVersion)
    return Fail(fmt::format("the file was exported by a newer Bexlune (format {}); update Bexlune to import it", version));
  for (size_t i = 0; i < profiles.size(); ++i) {
    Profile& p = profiles[i];
    // Identifier and password are cleared before validation, so whatever the file holds for them
    // cannot reach the caller.
    p.ID.clear();
    p.Password = Secret();
    if (auto r = p.ValidateSaved(); !r) {
      // A blank or overlong name is of no use in a message, so the profile's position is given
      // instead, counted from 1.
      std::string which = TrimSpace(p.Name).empty() || p.Name.size() > MaxNameBytes ? fmt::format("number {}", i + 1)
                                                                                    : Quote(p.Name);
      return Fail(Error::Wrapping(r.error(), fmt::format("connection {} in the file: {}", which, r.error().Message())));
    }
  }
  return profiles;
}

Status ExportFile(const std::string& path, const std::vector<Profile>& profiles,
                  std::chrono::system_clock::time_point now) {
  auto bytes = ExportJSON(profiles, now);
  if (!bytes) return Fail(bytes.error());
  // The callback reports the byte count and the result of the write; a failed write reaches the
  // check of out.Written below.
  WriteOutcome out = WriteFileAtomic(Context::Background(), path, 0644, [&](FileWriter& w) -> WriteOutcome {
    return {static_cast<int64_t>(bytes->size()), w.Write(*bytes)};
  });
  if (!out.Written) return Fail(Wrap(out.Written.error(), "export connections"));
  return Ok();
}

}  // namespace bexlune::conn
