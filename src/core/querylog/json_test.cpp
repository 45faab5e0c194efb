#include "core/querylog/json.h"

#include <gtest/gtest.h>

namespace bexlune::querylog {
namespace {

TEST(EntryJSON, KeysInOrderAndOmissions) {
  Entry e;
  e.ID = 7;
  e.At = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1714557600500000000));
  e.ConnectionID = "c1/db";
  e.Database = "db";
  e.Source = querylog::Source::Editor;
  e.SQL = "SELECT 1";
  e.Duration = std::chrono::nanoseconds(1500);
  e.Rows = 1;
  e.Status = querylog::EntryStatus::OK;
  EXPECT_EQ(ToJSON(e).dump(),
            R"({"id":7,"at":"2024-05-01T10:00:00.5Z","connectionId":"c1/db","database":"db","source":"editor",)"
            R"("sql":"SELECT 1","durationNs":1500,"rows":1,"status":"ok"})");
  e.Args = {"\"x\"", "NULL"};
  e.Error = "boom";
  auto j = ToJSON(e);
  EXPECT_EQ(j["args"], (nlohmann::ordered_json{"\"x\"", "NULL"}));
  EXPECT_EQ(j["error"], "boom");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::time_point(std::chrono::seconds(0))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1))),
            "1970-01-01T00:00:00.000000001Z");
}

}  // namespace
}  // namespace bexlune::querylog
