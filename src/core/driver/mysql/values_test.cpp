#include "core/driver/mysql/values.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/driver/mysql/server_info.h"

namespace bexlune::driver::mysql {
namespace {

TEST(MySQLValues, FormatFloatMatchesServerDisplay) {
  struct Case {
    int bits, places;
    double x;
    std::string want;
  } cases[] = {
      {32, -1, 3.1415927, "3.14159"},
      {32, -1, 16777216, "16777200"},
      {64, -1, 1e20, "1e20"},
      {64, -1, 1e15, "1e15"},
      {64, -1, 1e14, "100000000000000"},
      {64, -1, 1e-16, "1e-16"},
      {64, -1, 0.1, "0.1"},
      {64, -1, -2.5e-7, "-0.00000025"},
      {64, 2, 1.005, "1.00"},
      {64, -1, -0.0, "-0"},
      {64, -1, 0.0, "0"},
      {64, -1, NAN, "NaN"},
      {64, -1, -INFINITY, "-inf"},
      {32, 3, 2.5, "2.500"},
      {64, -1, 123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.bits, c.places, c.x), c.want) << c.x;
}

TEST(MySQLValues, BitsTypesAndSyntaxPositions) {
  EXPECT_EQ(BitNumber(std::string("\x0a\x01", 2)), "2561");
  EXPECT_EQ(BitNumber(""), "0");
  EXPECT_EQ(BitNumber(std::string(9, '\xff')), "4722366482869645213695");
  EXPECT_EQ(TypeName("UNSIGNED INT"), "int unsigned");
  EXPECT_EQ(TypeName("VARCHAR"), "varchar");

  const std::string sql = "SELECT 1\nFROM t WHERE é = ";
  EXPECT_EQ(SyntaxPosition("You have an error ... near 'WHERE é = ' at line 2", sql), 17);
  EXPECT_EQ(SyntaxPosition("You have an error ... near '' at line 2", sql), 27);
  EXPECT_EQ(SyntaxPosition("Unknown column", sql), 0);
  EXPECT_EQ(SyntaxPosition("... near 'x' at line 9", sql), 0);
  EXPECT_EQ(SyntaxPosition("... near 'x' at line 0", sql), 0);
}

// A position counts characters as the editor reads them: a four-byte
// character is one, and so is each byte that is not UTF-8.
TEST(MySQLValues, SyntaxPositionsCountCharactersAsTheEditorReads) {
  struct Case {
    std::string sql;
    int want;
  } cases[] = {
      {"SELECT '\U0001F600\U0001F600' FROM\nWHERE x", 18},
      {"SELECT '\x80\x80' FROM\nWHERE x", 18},
      {"SELECT '\xC0\xAF' FROM\nWHERE x", 18},
      {"SELECT '\xE2\x82' FROM\nWHERE x", 18},
      {"SELECT '\xF0\x9F\x98' FROM\nWHERE x", 19},
      {"SELECT '\xED\xA0\x80' FROM\nWHERE x", 19},
  };
  for (const auto& c : cases) EXPECT_EQ(SyntaxPosition("... near 'WHERE x' at line 2", c.sql), c.want) << c.sql;
}

TEST(MySQLGreeting, VersionsAndPackets) {
  struct Case {
    std::string text;
    bool mariadb;
    int major, minor, patch;
    std::string str;
  } cases[] = {
      {"5.5.5-10.11.6-MariaDB-log", true, 10, 11, 6, "10.11.6"},
      {"8.0.36", false, 8, 0, 36, "8.0.36"},
      {"8.4.0-commercial", false, 8, 4, 0, "8.4.0"},
      {"11.4.2-MariaDB-ubu2404", true, 11, 4, 2, "11.4.2"},
      {"garbage", false, 0, 0, 0, "garbage"},
      {"", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    ServerInfo s = ParseVersion(c.text);
    EXPECT_EQ(s.version, c.text);
    EXPECT_EQ(s.mariadb, c.mariadb) << c.text;
    EXPECT_EQ(s.major, c.major) << c.text;
    EXPECT_EQ(s.minor, c.minor) << c.text;
    EXPECT_EQ(s.patch, c.patch) << c.text;
    EXPECT_EQ(s.String(), c.str);
  }

  std::string payload = std::string("\x0a") + "8.0.36" + '\0' + std::string("\x07\x00\x00\x01", 4) + "rest";
  std::string packet = std::string(1, static_cast<char>(payload.size())) + std::string("\0\0\0", 3) + payload;
  GreetingSniffer sn;
  EXPECT_FALSE(sn.Feed(packet.substr(0, 7)));
  EXPECT_TRUE(sn.Feed(packet.substr(7)));
  auto info = ParseGreeting(sn.Payload());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->connectionID, 0x01000007u);
  EXPECT_EQ(info->String(), "8.0.36");

  // No zero byte: the rest is the version, no connection id.
  auto noZero = ParseGreeting("\x0a" "10.6.1-MariaDB");
  ASSERT_TRUE(noZero);
  EXPECT_TRUE(noZero->mariadb);
  EXPECT_EQ(noZero->connectionID, 0u);
  EXPECT_FALSE(ParseGreeting("\xff\x15\x04#28000Access denied"));
  auto err = ParseErrPacket("\xff\x15\x04#28000Access denied");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->number, 1045);
  EXPECT_EQ(err->sqlstate, "28000");
  EXPECT_EQ(err->message, "Access denied");
}

}  // namespace
}  // namespace bexlune::driver::mysql
