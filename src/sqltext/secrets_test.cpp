#include "sqltext/secrets.h"

#include <gtest/gtest.h>

namespace bexlune::sqltext {
namespace {

constexpr Flavor PG = FlavorPostgres;
constexpr Flavor My = FlavorMySQL;
constexpr Flavor Lite = FlavorSQLite;

struct HideCase {
  Flavor flavor;
  std::string text;
  std::string kept;  // with "#" standing for HiddenPassword
};

TEST(HidePasswords, EveryWayToWriteOne) {
  const HideCase cases[] = {
      {PG, "ALTER USER u PASSWORD 's3cret'", "ALTER USER u PASSWORD #"},
      {PG, "alter role u with encrypted password 'a''b'", "alter role u with encrypted password #"},
      {PG, "CREATE ROLE r LOGIN PASSWORD E'x\\'y' VALID UNTIL 'infinity'", "CREATE ROLE r LOGIN PASSWORD #"},
      {PG, "CREATE USER u PASSWORD $pw$s3cret$pw$ CREATEDB", "CREATE USER u PASSWORD # CREATEDB"},
      {PG, "CREATE ROLE r PASSWORD NULL", "CREATE ROLE r PASSWORD NULL"},
      {PG, "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password 'pw')",
       "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'u', password #)"},
      {My, "CREATE USER 'u'@'%' IDENTIFIED BY 's3cret'", "CREATE USER 'u'@'%' IDENTIFIED BY #"},
      {My, "ALTER USER u IDENTIFIED BY 'new' REPLACE 'old'", "ALTER USER u IDENTIFIED BY # REPLACE #"},
      {My, "ALTER USER u IDENTIFIED WITH caching_sha2_password BY \"pw\"",
       "ALTER USER u IDENTIFIED WITH caching_sha2_password BY #"},
      {My, "CREATE USER u IDENTIFIED WITH mysql_native_password AS '*ABC'",
       "CREATE USER u IDENTIFIED WITH mysql_native_password AS #"},
      {My, "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('pw') OR unix_socket",
       "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD(#) OR unix_socket"},
      {My, "GRANT ALL ON *.* TO u IDENTIFIED BY PASSWORD '*ABC'", "GRANT ALL ON *.* TO u IDENTIFIED BY PASSWORD #"},
      {My, "SET PASSWORD = 'pw'", "SET PASSWORD = #"},
      {My, "SET PASSWORD FOR 'u'@'%' = PASSWORD('pw')", "SET PASSWORD FOR 'u'@'%' = PASSWORD(#)"},
      {My, "set password for u = 'pw'", "set password for u = #"},
      {My, "CHANGE MASTER TO MASTER_HOST = 'h', MASTER_PASSWORD = 'pw'",
       "CHANGE MASTER TO MASTER_HOST = 'h', MASTER_PASSWORD = #"},
      {My, "SELECT PASSWORD('pw'), OLD_PASSWORD('pw2')", "SELECT PASSWORD(#), OLD_PASSWORD(#)"},
      // a literal whose end the server decides hides the rest
      {My, "CREATE USER u IDENTIFIED BY 'a\\' , b' -- '", "CREATE USER u IDENTIFIED BY #"},
      {My, "ALTER USER u IDENTIFIED BY 'unclosed", "ALTER USER u IDENTIFIED BY #"},
      // nothing to hide
      {PG, "SELECT 'password', \"password\" FROM t", "SELECT 'password', \"password\" FROM t"},
      {PG, "INSERT INTO users (password) VALUES ('x')", "INSERT INTO users (password) VALUES ('x')"},
      {My, "CREATE USER u IDENTIFIED VIA unix_socket", "CREATE USER u IDENTIFIED VIA unix_socket"},
      {Lite, "SELECT 1", "SELECT 1"},
  };
  for (const HideCase& c : cases) {
    std::string want = c.kept;
    for (size_t at; (at = want.find('#')) != std::string::npos;) want.replace(at, 1, HiddenPassword);
    EXPECT_EQ(HidePasswords(c.flavor, c.text).Text, want) << "flavour " << int(c.flavor) << ": " << c.text;
  }
}

// A long load of rows is not lexed for passwords; a long account
// statement is.
TEST(HidePasswords, LongStatements) {
  std::string rows = "INSERT INTO users (name, password) VALUES ('a', 'x')";
  while (rows.size() < 200000) rows += ", ('a', 'x')";
  EXPECT_EQ(HidePasswords(PG, rows).Text, rows);
  std::string padded = "ALTER USER u PASSWORD 'pw' /*" + std::string(200000, ' ') + "*/";
  EXPECT_EQ(HidePasswords(PG, padded).Text.find("'pw'"), std::string::npos);
}

TEST(HidePasswords, GivesWhatItHid) {
  Hidden h = HidePasswords(My, "ALTER USER u IDENTIFIED BY 'it''s' REPLACE 'old1'");
  EXPECT_EQ(h.Secrets, (std::vector<std::string>{"'it''s'", "it's", "'old1'", "old1"}));
  EXPECT_TRUE(HidePasswords(PG, "SELECT 1").Secrets.empty());
}

}  // namespace
}  // namespace bexlune::sqltext
