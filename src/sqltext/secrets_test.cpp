/*
 * Checks the password hiding by running whole statements through HidePasswords and comparing the
 * complete result, so that both a password left in and harmless text taken out fail. A table of
 * written cases covers the forms and the near misses one by one. The shared list of password forms
 * is then run twice per flavour, each form alone and all of them joined into one long script for
 * HidePasswordsIn. The remaining tests cover the size limit and the secrets handed back to the
 * caller. The tests share no state, so they can run in any order.
 */
#include "sqltext/secrets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/password_forms.h"

namespace bexlune::sqltext {
namespace {

constexpr Flavor PG = FlavorPostgres;
constexpr Flavor My = FlavorMySQL;
// SQLite has a single row in the table, a statement that must come back as it is.
constexpr Flavor Lite = FlavorSQLite;

// One row of the table. The expected text is compared as a whole, so spacing, keywords and the
// literals around a password have to survive exactly.
struct HideCase {
  Flavor flavor;
  std::string text;
  // A bare # means the literal went with its quotes, as in PASSWORD #. A # between quotes means
  // only the inside was replaced, as in 'host=h password=#'.
  std::string kept;  // with "#" standing for HiddenPassword
};

TEST(HidePasswords, EveryWayToWriteOne) {
  // Backslashes are doubled for C++, so E'x\\'y' reaches the function as E'x\'y'. That row also
  // loses its VALID UNTIL, because a backslash before a quote hides the rest of the statement. In
  // the format(…) row both arguments are hidden, the role name 'r' included, since the password
  // may be either of them.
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
      // PostgreSQL's Unicode strings
      {PG, "ALTER ROLE u PASSWORD U&'d\\0061t\\+000061'", "ALTER ROLE u PASSWORD #"},
      {PG, "ALTER ROLE u PASSWORD u&'d!0061t' UESCAPE '!'", "ALTER ROLE u PASSWORD # UESCAPE '!'"},
      // a string continued on the next line is one literal
      {PG, "ALTER ROLE u PASSWORD 'se'\n  'cret' VALID UNTIL 'infinity'", "ALTER ROLE u PASSWORD # VALID UNTIL 'infinity'"},
      // connection strings in any literal
      {PG, "SELECT dblink_connect('c', 'host=h password=pw dbname=d')",
       "SELECT dblink_connect('c', 'host=h password=# dbname=d')"},
      {PG, "SELECT * FROM dblink('host=h password = ''a b'' dbname=d', 'SELECT 1') AS t(a int)",
       "SELECT * FROM dblink('host=h password = # dbname=d', 'SELECT 1') AS t(a int)"},
      {PG, "CREATE SUBSCRIPTION s CONNECTION 'dbname=d PASSWORD=pw' PUBLICATION p",
       "CREATE SUBSCRIPTION s CONNECTION 'dbname=d PASSWORD=#' PUBLICATION p"},
      {PG, "SELECT dblink_connect('postgresql://u:pw@h:5432/d?password=pw2&sslmode=require')",
       "SELECT dblink_connect('postgresql://u:#@h:5432/d?password=#&sslmode=require')"},
      {My, "SELECT 'host=h password=\"pw\"'", "SELECT 'host=h password=#'"},
      {PG, "SELECT dblink_connect($$host=h\n  password=pw sslpassword=kp$$)",
       "SELECT dblink_connect($$host=h\n  password=# sslpassword=#$$)"},
      {PG, "SELECT dblink_connect('postgresql://h/d?sslpassword=kp&password=pw&sslmode=require')",
       "SELECT dblink_connect('postgresql://h/d?sslpassword=#&password=#&sslmode=require')"},
      // statements in DO and function bodies
      {PG, "DO $$BEGIN ALTER ROLE r PASSWORD 'pw'; END$$", "DO $$BEGIN ALTER ROLE r PASSWORD #; END$$"},
      {PG, "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''pw'''; END$$",
       "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD #'; END$$"},
      {PG, "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'ALTER ROLE r PASSWORD ''pw'''",
       "CREATE FUNCTION f() RETURNS void LANGUAGE sql AS 'ALTER ROLE r PASSWORD #'"},
      {PG, "DO $d$BEGIN PERFORM dblink_connect($c$host=h password=pw$c$); END$d$",
       "DO $d$BEGIN PERFORM dblink_connect($c$host=h password=#$c$); END$d$"},
      // a statement built at run time around its password
      {PG, "DO $$BEGIN EXECUTE format('ALTER ROLE %I PASSWORD %L', 'r', 'pw'); PERFORM 'x'; END$$",
       "DO $$BEGIN EXECUTE format('ALTER ROLE %I PASSWORD %L', #, #); PERFORM 'x'; END$$"},
      {PG, "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ' || quote_literal('pw'); END$$",
       "DO $$BEGIN EXECUTE 'ALTER ROLE r PASSWORD ' || quote_literal(#); END$$"},
      // a literal whose backslashes escape: its whole value goes
      {My, "PREPARE s FROM 'ALTER USER u IDENTIFIED BY \\'pw\\' REPLACE \\'o\\\\ld\\''",
       "PREPARE s FROM '#'"},
      {PG, "DO $$BEGIN EXECUTE E'ALTER ROLE r PASSWORD \\'pw\\''; END$$", "DO $$BEGIN EXECUTE E'#'; END$$"},
      {My, "CREATE PROCEDURE p() BEGIN SET PASSWORD FOR u = 'pw'; SELECT 'x' = 'y'; END",
       "CREATE PROCEDURE p() BEGIN SET PASSWORD FOR u = #; SELECT 'x' = 'y'; END"},
      // nothing to hide
      {PG, "SELECT 'my password is long', 'password', 'https://example.com/a@b' FROM t",
       "SELECT 'my password is long', 'password', 'https://example.com/a@b' FROM t"},
      {PG, "DO $$BEGIN RAISE NOTICE 'password changed'; END$$", "DO $$BEGIN RAISE NOTICE 'password changed'; END$$"},
      {PG, "SELECT 'your password' || ' is ' || 'weak'", "SELECT 'your password' || ' is ' || 'weak'"},
      // a literal that is not a connection string keeps its "password="
      {PG, "SELECT * FROM logs WHERE line LIKE '%password=%' AND note <> 'password'",
       "SELECT * FROM logs WHERE line LIKE '%password=%' AND note <> 'password'"},
      {PG, "CREATE FUNCTION f(p text) RETURNS void LANGUAGE sql AS 'UPDATE users SET password=md5(p)'",
       "CREATE FUNCTION f(p text) RETURNS void LANGUAGE sql AS 'UPDATE users SET password=md5(p)'"},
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
  // INSERT is not one of the verbs that are lexed at any length, and the column name supplies the
  // word password, without which the statement would come back early for another reason. The loop
  // takes the text well past the limit of 64 KiB, which is 65536 bytes.
  std::string rows = "INSERT INTO users (name, password) VALUES ('a', 'x')";
  while (rows.size() < 200000) rows += ", ('a', 'x')";
  EXPECT_EQ(HidePasswords(PG, rows).Text, rows);
  // The padding sits in a comment after the password, so the statement is over the limit while the
  // literal stays near its start. ALTER is a verb that is still lexed at this length.
  std::string padded = "ALTER USER u PASSWORD 'pw' /*" + std::string(200000, ' ') + "*/";
  EXPECT_EQ(HidePasswords(PG, padded).Text.find("'pw'"), std::string::npos);
}

// Every form of the shared list, alone and in a script of all of them:
// none of its secrets is left.
TEST(HidePasswords, EveryFormOfTheList) {
  // Counted over both flavours, so it is declared outside the loop.
  size_t forms = 0;
  for (Flavor f : {PG, My}) {
    std::string script;
    const auto list = testing::PasswordForms(f, "t1");
    for (const auto& form : list) {
      ++forms;
      Hidden h = HidePasswords(f, form.Text);
      // Shows that something was replaced, even for a form that lists no secrets to look for.
      EXPECT_NE(h.Text.find(HiddenPassword), std::string::npos) << form.Text;
      for (const std::string& secret : form.Secrets) {
        EXPECT_EQ(h.Text.find(secret), std::string::npos) << secret << " in " << h.Text;
        // Looks for the secret inside the returned strings and not for an equal one, because a
        // hidden literal may hold more than the password, such as its quotes or a whole inner
        // statement.
        EXPECT_TRUE(std::any_of(h.Secrets.begin(), h.Secrets.end(),
                                [&](const std::string& s) { return s.find(secret) != std::string::npos; }))
            << secret << " not given back by " << form.Text;
      }
      script += form.Text + ";\n";
    }
    // A long script whose first statement reads, as an editor's text.
    script = "SELECT 1 /*" + std::string(70000, ' ') + "*/;\n" + script;
    // The script starts with SELECT and is over 64 KiB, so taken as one statement it would come
    // back with its passwords in place. The secrets vanish only if each statement is judged by its
    // own verb and length.
    const std::string hidden = HidePasswordsIn(f, script);
    for (const auto& form : list)
      for (const std::string& secret : form.Secrets) EXPECT_EQ(hidden.find(secret), std::string::npos) << secret;
    // With nothing to hide, the separator, the line break and the missing last semicolon are all
    // kept.
    EXPECT_EQ(HidePasswordsIn(f, "SELECT 1;\nSELECT 2"), "SELECT 1;\nSELECT 2");
  }
  // Without a lower bound, an empty list would let the loops above pass without checking a single
  // form.
  EXPECT_GE(forms, 21u);
}

TEST(HidePasswords, GivesWhatItHid) {
  Hidden h = HidePasswords(My, "ALTER USER u IDENTIFIED BY 'it''s' REPLACE 'old1'");
  // Every literal gives two entries in the order of the statement, first as written with its
  // quotes and then its value, so 'it''s' is followed by it's. A server message may quote either
  // spelling.
  EXPECT_EQ(h.Secrets, (std::vector<std::string>{"'it''s'", "it's", "'old1'", "old1"}));
  EXPECT_TRUE(HidePasswords(PG, "SELECT 1").Secrets.empty());
}

}  // namespace
}  // namespace bexlune::sqltext
