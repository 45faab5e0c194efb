/*
 * Checks the exported JSON of an entry: key order, the keys left out when empty, the time format,
 * and the decoding of arguments. Arguments are built with Quote, so the tests also tie the decoder
 * here to the escapes that function writes.
 */
#include "core/querylog/json.h"

#include <gtest/gtest.h>

#include "base/error.h"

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
  // Comparing the dumped text, not parsed values, is what pins the key order and the absence of
  // "args" and "error".
  EXPECT_EQ(ToJSON(e).dump(),
            R"({"id":7,"at":"2024-05-01T10:00:00.5Z","connectionId":"c1/db","database":"db","source":"editor",)"
            R"("sql":"SELECT 1","durationNs":1500,"rows":1,"status":"ok"})");
  e.Args = {"\"x\"", "NULL"};
  e.Error = "boom";
  auto j = ToJSON(e);
  // The braces make an array, as the elements are not all pairs that start with a string.
  EXPECT_EQ(j["args"], (nlohmann::ordered_json{"x", nullptr}));
  EXPECT_EQ(j["error"], "boom");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::time_point(std::chrono::seconds(0))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1))),
            "1970-01-01T00:00:00.000000001Z");
}

TEST(EntryJSON, EachArgumentIsEncodedOnce) {
  Entry e;
  // Texts as the session writes them: quoted literals, NULL, numbers,
  // booleans and byte counts.
  for (std::string value : {std::string("Berlin"), std::string("NULL"), std::string("a\"b\\c\n\t\x01\x7f"),
                            std::string("caf\xc3\xa9 \xc2\xad\xe2\x80\xa8"), std::string()})
    e.Args.push_back(Quote(value));
  // The bare NULL must become null while the quoted one above stays a string. The last text has an
  // unknown escape, so it comes back whole, quotes and backslash included.
  e.Args.insert(e.Args.end(), {"NULL", "42", "-1.5e+300", "true", "<3 bytes>", "\"bad\\q\""});
  nlohmann::ordered_json want = {"Berlin", "NULL", "a\"b\\c\n\t\x01\x7f", "caf\xc3\xa9 \xc2\xad\xe2\x80\xa8", "",
                                 nullptr, "42", "-1.5e+300", "true", "<3 bytes>", "\"bad\\q\""};
  EXPECT_EQ(ToJSON(e)["args"], want);
  e.Args = {Quote("Berlin")};
  EXPECT_NE(ToJSON(e).dump().find(R"("args":["Berlin"])"), std::string::npos) << ToJSON(e).dump();
}

}  // namespace
}  // namespace bexlune::querylog
