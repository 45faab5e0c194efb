#include "core/querylog/json.h"

#include <ctime>

#include <fmt/format.h>

namespace bexlune::querylog {

std::string FormatTime(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs--;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

nlohmann::ordered_json ToJSON(const Entry& e) {
  nlohmann::ordered_json j;
  j["id"] = e.ID;
  j["at"] = FormatTime(e.At);
  j["connectionId"] = e.ConnectionID;
  j["database"] = e.Database;
  j["source"] = String(e.Source);
  j["sql"] = e.SQL;
  if (!e.Args.empty()) j["args"] = e.Args;
  j["durationNs"] = e.Duration.count();
  j["rows"] = e.Rows;
  j["status"] = String(e.Status);
  if (!e.Error.empty()) j["error"] = e.Error;
  return j;
}

}  // namespace bexlune::querylog
