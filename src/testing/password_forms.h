#pragma once
// Every way of writing a password into SQL that the program hides where it
// keeps or hands on a statement (the query log, its exports, the assistant's
// requests): one list for the tests of each of those places. Each form
// carries its own secret, made unique by a tag, that must never show.

#include <string>
#include <string_view>
#include <vector>

#include "sqltext/lex.h"

namespace bexlune::testing {

struct PasswordForm {
  sqltext::Flavor Flavor;
  std::string Text;
  std::vector<std::string> Secrets;
};

// The forms of one flavour's statements (PostgreSQL or MySQL/MariaDB); role,
// server and function names hold tag too, and functions are made in
// pg_temp, so that running them on a test server leaves nothing behind.
inline std::vector<PasswordForm> PasswordForms(sqltext::Flavor flavor, std::string_view tag) {
  const std::string t(tag);
  auto s = [&](int n) { return "Sx" + std::to_string(n) + "q" + t; };
  std::vector<PasswordForm> out;
  auto add = [&](sqltext::Flavor f, std::string text, std::vector<std::string> secrets) {
    if (f == flavor) out.push_back({f, std::move(text), std::move(secrets)});
  };
  const auto PG = sqltext::FlavorPostgres, My = sqltext::FlavorMySQL;
  const std::string role = "bx_role_" + t;
  add(PG, "ALTER USER " + role + " PASSWORD '" + s(1) + "'", {s(1)});
  add(PG, "alter role " + role + " with encrypted password '" + s(2) + "''x'", {s(2)});
  add(PG, "CREATE ROLE " + role + " LOGIN PASSWORD E'" + s(3) + "\\'y' VALID UNTIL 'infinity'", {s(3)});
  add(PG, "CREATE USER " + role + " PASSWORD $pw$" + s(4) + "$pw$ CREATEDB", {s(4)});
  add(PG, "CREATE USER MAPPING FOR " + role + " SERVER bx_srv_" + t + " OPTIONS (user 'u', password '" + s(5) + "')",
      {s(5)});
  add(PG, "ALTER ROLE " + role + " PASSWORD U&'" + s(6) + "\\0041'", {s(6)});
  add(PG, "ALTER ROLE " + role + " PASSWORD U&'" + s(7) + "!0041' UESCAPE '!'", {s(7)});
  add(PG, "SELECT dblink_connect('bx', 'host=127.0.0.1 dbname=d user=u password=" + s(8) + "')", {s(8)});
  add(PG, "SELECT * FROM dblink('host=h password=''" + s(9) + " two'' dbname=d', 'SELECT 1') AS t(a int)",
      {s(9)});
  add(PG,
      "CREATE SUBSCRIPTION bx_sub_" + t + " CONNECTION 'host=h port=5432 password=" + s(10) +
          " dbname=d' PUBLICATION p",
      {s(10)});
  add(PG, "DO $$BEGIN EXECUTE 'ALTER ROLE " + role + " PASSWORD ''" + s(11) + "'''; END$$", {s(11)});
  add(PG, "DO $do$\nBEGIN\n  ALTER ROLE " + role + " PASSWORD '" + s(12) + "';\nEND\n$do$", {s(12)});
  add(PG,
      "CREATE FUNCTION pg_temp.bx_f_" + t + "() RETURNS void LANGUAGE plpgsql AS $f$BEGIN ALTER ROLE " + role +
          " PASSWORD '" + s(13) + "'; END$f$",
      {s(13)});
  add(PG,
      "CREATE FUNCTION pg_temp.bx_g_" + t + "() RETURNS void LANGUAGE sql AS 'ALTER ROLE " + role + " PASSWORD ''" +
          s(14) + "'''",
      {s(14)});
  add(PG, "SELECT dblink_connect('postgresql://u:" + s(15) + "@127.0.0.1/d')", {s(15)});
  add(PG, "DO $$BEGIN PERFORM dblink_connect('host=h password=" + s(16) + "'); END$$", {s(16)});
  add(PG, "ALTER ROLE " + role + " PASSWORD '" + s(17) + "'\n  '" + s(18) + "'", {s(17), s(18)});
  add(PG, "DO $$BEGIN EXECUTE format('ALTER ROLE %I PASSWORD %L', '" + role + "', '" + s(38) + "'); END$$", {s(38)});
  add(PG, "SELECT dblink_connect($c$host=h\n  sslpassword=" + s(19) + "\n  password=" + s(20) + "$c$)", {s(19), s(20)});

  const std::string user = "'bx_user_" + t + "'@'%'";
  add(My, "CREATE USER " + user + " IDENTIFIED BY '" + s(21) + "'", {s(21)});
  add(My, "ALTER USER " + user + " IDENTIFIED BY '" + s(22) + "' REPLACE '" + s(23) + "'", {s(22), s(23)});
  add(My, "ALTER USER " + user + " IDENTIFIED WITH caching_sha2_password BY \"" + s(24) + "\"", {s(24)});
  add(My, "CREATE USER " + user + " IDENTIFIED WITH mysql_native_password AS '*" + s(25) + "'", {s(25)});
  add(My, "CREATE USER " + user + " IDENTIFIED VIA ed25519 USING PASSWORD('" + s(26) + "')", {s(26)});
  add(My, "GRANT SELECT ON bexlune_test.* TO " + user + " IDENTIFIED BY PASSWORD '*" + s(27) + "'", {s(27)});
  add(My, "SET PASSWORD FOR " + user + " = '" + s(28) + "'", {s(28)});
  add(My, "SET PASSWORD FOR " + user + " = PASSWORD('" + s(29) + "')", {s(29)});
  add(My, "CHANGE MASTER 'bx_" + t + "' TO MASTER_HOST = 'h', MASTER_PASSWORD = '" + s(30) + "'", {s(30)});
  add(My, "SELECT PASSWORD('" + s(31) + "'), OLD_PASSWORD('" + s(32) + "')", {s(31), s(32)});
  add(My, "CREATE PROCEDURE bx_p_" + t + "() BEGIN SET PASSWORD FOR " + user + " = '" + s(33) + "'; END", {s(33)});
  add(My, "CREATE SERVER bx_srv_" + t + " FOREIGN DATA WRAPPER mysql OPTIONS (USER 'u', PASSWORD '" + s(34) + "')",
      {s(34)});
  add(My, "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = '" + s(35) + "'", {s(35)});
  add(My, "CREATE USER " + user + " IDENTIFIED BY 'a\\' , " + s(36) + "' -- '", {s(36)});
  add(My, "PREPARE bx_s_" + t + " FROM 'ALTER USER bx_u IDENTIFIED BY \\'" + s(37) + "\\''", {s(37)});
  return out;
}

}  // namespace bexlune::testing
