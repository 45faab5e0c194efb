/*
 * Unit tests that pin the exact SQL, bound values and messages the dialect gives for a server
 * version. No server is contacted: a version text is parsed into a server identity, a dialect is
 * built from it, and its answers are compared with fixed strings. Most tests walk a table of
 * cases, so a new rule is usually one more row. The last test plans structure changes, first
 * collecting operations with the SQL or refusal expected and then running them all through one
 * loop.
 */
#include "core/driver/mysql/dialect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/driver/mysql/mysql.h"

namespace bexlune::driver::mysql {
namespace {

// The engine passed is "mysql" even for MariaDB version texts: for a version that parses, the
// family comes from the text itself, which the version table checks through Server().mariadb.
std::shared_ptr<const MySQLDialect> D(std::string version, bool noBackslash = false) {
  return NewDialect(ParseVersion(version), "mysql", noBackslash);
}

// Literals depend on the cell, the column type and the backslash mode together, so each case gives
// one cell and type with the text expected in both modes.
TEST(MySQLDialect, QuotingLiteralsAndBinding) {
  auto d = D("8.0.36");
  EXPECT_EQ(d->QuoteIdent("a`b"), "`a``b`");
  EXPECT_EQ(Relation("", "t"), "`t`");
  EXPECT_EQ(Relation("s", "t"), "`s`.`t`");
  struct Case {
    Cell cell;
    std::string type;
    // The two differ only where escaping is involved: a backslash is doubled in the first mode and
    // stands for itself in the second, while a quote is doubled in both.
    std::string want, wantNoBackslash;
  } cases[] = {
      {Cell::Of("O'Reilly"), "varchar(20)", "'O''Reilly'", "'O''Reilly'"},
      {Cell::Of("a\\b"), "text", "'a\\\\b'", "'a\\b'"},
      {Cell::Of("12"), "int(11)", "12", "12"},
      {Cell::Of("12abc"), "int(11)", "'12abc'", "'12abc'"},
      {Cell::Of("\\xdeadbeef"), "blob", "X'DEADBEEF'", "X'DEADBEEF'"},
      {Cell::Of("\\x"), "blob", "X''", "X''"},
      {Cell::Of("\\xzz"), "blob", "'\\\\xzz'", "'\\xzz'"},
      {Cell::NullCell(), "int", "NULL", "NULL"},
      // A raw NUL inside quotes is cut by clients: without backslash escapes
      // it goes as hexadecimal, as do bytes that are not UTF-8.
      {Cell::Of(std::string("a\0b\x1a", 4)), "text", "'a\\0b\\Z'", "X'6100621A'"},
      {Cell::Of("x\xffy"), "text", "X'78FF79'", "X'78FF79'"},
  };
  auto nb = D("8.0.36", true);
  for (const auto& c : cases) {
    EXPECT_EQ(d->QuoteLiteral(c.cell, c.type), c.want) << c.cell.Text;
    EXPECT_EQ(nb->QuoteLiteral(c.cell, c.type), c.wantNoBackslash) << c.cell.Text;
  }
  // Binding follows the column type: digits for a bit column become an unsigned integer, and \x
  // text for a binary column becomes its raw bytes, here two. Text that does not fit the type,
  // such as "abc" for int, stays a string.
  EXPECT_EQ(std::get<uint64_t>(d->Bind(Cell::Of("5"), "bit(1)")), 5u);
  EXPECT_EQ(std::get<driver::Bytes>(d->Bind(Cell::Of("\\x01ff"), "varbinary(4)")).Data, std::string("\x01\xff", 2));
  EXPECT_EQ(std::get<std::string>(d->Bind(Cell::Of("abc"), "int")), "abc");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d->Bind(Cell::NullCell(), "int")));

  // A digit is needed on at least one side of the point, and an exponent needs digits of its own.
  // Spaces, hexadecimal and a decimal comma are refused, so such text is quoted instead of going
  // into the SQL bare.
  for (auto [text, plain] : std::vector<std::pair<std::string, bool>>{
           {"12", true}, {"-1.5", true}, {".5", true}, {"1.", true}, {"6.02E+23", true}, {"", false}, {"-", false},
           {".", false}, {"1e", false}, {"0x1F", false}, {" 1", false}, {"1,5", false}})
    EXPECT_EQ(PlainNumber(text), plain) << text;
}

// Both sides are converted to utf8mb4 before the cast to binary, so the same text held in two
// character sets still gives equal bytes.
const std::string kBytesEq = "CAST(CONVERT(a USING utf8mb4) AS BINARY) <=> CAST(CONVERT(? USING utf8mb4) AS BINARY)";

TEST(MySQLDialect, VersionGates) {
  // Versions come in pairs around each boundary: the FLOAT cast starts at MySQL 8.0.17 and MariaDB
  // 10.4.5, and the TREE plan at MySQL 8.0.16. 9.1.0 shows that a higher major version passes
  // although its minor number is lower in the later parts.
  struct Case {
    std::string version;
    bool mariadb;
    std::string floatEq, jsonEq, explain;
  } cases[] = {
      {"8.0.17", false, "a <=> CAST(? AS FLOAT)", "a <=> CAST(? AS JSON)", "EXPLAIN FORMAT=TREE "},
      {"8.0.16", false, "a <=> ?", "a <=> CAST(? AS JSON)", "EXPLAIN FORMAT=TREE "},
      {"8.0.15", false, "a <=> ?", "a <=> CAST(? AS JSON)", "EXPLAIN FORMAT=JSON "},
      {"9.1.0", false, "a <=> CAST(? AS FLOAT)", "a <=> CAST(? AS JSON)", "EXPLAIN FORMAT=TREE "},
      {"10.4.5-MariaDB", true, "a <=> CAST(? AS FLOAT)", kBytesEq, "EXPLAIN FORMAT=JSON "},
      {"10.4.4-MariaDB", true, "a <=> ?", kBytesEq, "EXPLAIN FORMAT=JSON "},
  };
  for (const auto& c : cases) {
    auto d = D(c.version);
    EXPECT_EQ(d->Server().mariadb, c.mariadb);
    EXPECT_EQ(d->NullSafeEqual("a", "float", "?"), c.floatEq) << c.version;
    EXPECT_EQ(d->NullSafeEqual("a", "json", "?"), c.jsonEq) << c.version;
    EXPECT_EQ(d->ExplainPrefix(), c.explain) << c.version;
  }
  EXPECT_EQ(D("5.7.44")->IntrospectSQL("checks"), "");
  // A server without these columns gets constants in the same positions, no expression and
  // visible, so the index query keeps its column order across versions.
  EXPECT_THAT(D("5.7.44")->IntrospectSQL("indexes"), ::testing::HasSubstr("COLLATION, NULL, 'YES'"));
  EXPECT_THAT(D("8.0.36")->IntrospectSQL("indexes"), ::testing::HasSubstr("EXPRESSION, IS_VISIBLE"));
  // MariaDB stores the opposite flag, so it is turned round: IGNORED 'YES' reads as visible 'NO'.
  EXPECT_THAT(D("10.6.1-MariaDB")->IntrospectSQL("indexes"), ::testing::HasSubstr("IF(IGNORED = 'YES', 'NO', 'YES')"));
  // Declared SRIDs, where the server keeps them.
  EXPECT_THAT(D("10.11.6-MariaDB")->IntrospectSQL("srids"),
              ::testing::HasSubstr("FROM information_schema.GEOMETRY_COLUMNS"));
  EXPECT_EQ(D("10.0.38-MariaDB")->IntrospectSQL("srids"), "");
  EXPECT_THAT(D("8.0.36")->IntrospectSQL("srids"), ::testing::HasSubstr("SRS_ID IS NOT NULL"));
  EXPECT_EQ(D("5.7.44")->IntrospectSQL("srids"), "");
  // An unknown server stands for MariaDB 10.6 or MySQL 8.0 by engine.
  EXPECT_EQ(NewDialect(ServerInfo{}, "mariadb", false)->String(), "10.6.0");
  EXPECT_EQ(NewDialect(ServerInfo{}, "mysql", false)->String(), "8.0.0");
}

// Texts compare as bytes, so that a change the collation hides ('a' to 'A')
// is still seen; other types keep their own comparison.
TEST(MySQLDialect, ConcurrentEditCheckComparesTextsAsBytes) {
  // MariaDB is used here because its json is compared as text; MySQL would cast the parameter to
  // JSON instead.
  auto d = D("10.11.6-MariaDB");
  for (const char* type : {"varchar(20)", "CHAR(3)", "text", "longtext", "enum('a','b')", "set('x')", "json"})
    EXPECT_EQ(d->NullSafeEqual("a", type, "?"), kBytesEq) << type;
  for (const char* type : {"int", "decimal(10,2)", "datetime(3)", "varbinary(8)", "blob", "double"})
    EXPECT_EQ(d->NullSafeEqual("a", type, "?"), "a <=> ?") << type;
}

TEST(MySQLDialect, SmallTextRoutines) {
  // One enclosing pair is removed per call, not all of them.
  EXPECT_EQ(UnwrapParens("((a > 0))"), "(a > 0)");
  // The first and last parentheses here belong to different pairs. Removing them would leave "a >
  // 0) AND (b > 0", so the routine has to match pairs, not just look at both ends.
  EXPECT_EQ(UnwrapParens("(a > 0) AND (b > 0)"), "(a > 0) AND (b > 0)");
  EXPECT_EQ(UnwrapParens("()"), "");
  EXPECT_EQ(BaseType("INT(11) UNSIGNED"), "int");
  EXPECT_EQ(BaseType("double precision"), "double");
  EXPECT_TRUE(IsCurrentTimestamp("now()"));
  EXPECT_TRUE(IsCurrentTimestamp("CURRENT_TIMESTAMP(3)"));
  // Begins with NOW but is another word, so a prefix match is not enough.
  EXPECT_FALSE(IsCurrentTimestamp("NOWHERE"));
  for (auto [text, lit] : std::vector<std::pair<std::string, bool>>{
           {"'abc'", true}, {"42", true}, {"-1.5", true}, {"null", true}, {"1+1", false}, {"now()", false}, {"x", false}})
    EXPECT_EQ(IsLiteral(text), lit) << text;
  EXPECT_EQ(LiteralOrParens("(a + 1)"), "(a + 1)");
  // Same trap as in unwrapping: the text starts and ends with parentheses that are not one pair,
  // so it still gets its own.
  EXPECT_EQ(LiteralOrParens("(a) + (b)"), "((a) + (b))");
  // Trailing semicolons and spaces collapse into a single terminator.
  EXPECT_EQ(Script("SELECT 1;; \n"), "SELECT 1;");
  // The semicolons inside the body would end the statement early in a client, so the delimiter
  // changes around it and is put back after.
  EXPECT_EQ(Script("BEGIN SELECT 1; SELECT 2; END"), "DELIMITER ;;\nBEGIN SELECT 1; SELECT 2; END;;\nDELIMITER ;");
  struct Tag {
    std::string sql;
    int64_t n;
    // Decides whether the number shows: a SELECT with false ends in its count, while SELECT ...
    // INTO with true gives the bare word. UPDATE shows its 3 with true.
    bool counted;
    std::string want;
  } tags[] = {
      {"SELECT 1", 1, false, "SELECT 1"},
      {"UPDATE t SET a = 1", 3, true, "UPDATE 3"},
      {"START TRANSACTION", 0, true, "BEGIN"},
      {"CREATE OR REPLACE VIEW v AS SELECT 1", 0, true, "CREATE VIEW"},
      {"DROP TEMPORARY TABLE IF EXISTS t", 0, true, "DROP TABLE"},
      {"CREATE ALGORITHM=MERGE SQL SECURITY DEFINER VIEW v AS SELECT 1", 0, true, "CREATE VIEW"},
      {"(SELECT 1)", 1, false, ""},
      {"SELECT 1 INTO @x", 0, true, "SELECT"},
      {"/* c */ set @a = 1", 0, true, "SET"},
  };
  for (const auto& t : tags) EXPECT_EQ(CompletionTag(t.sql, t.n, t.counted), t.want) << t.sql;
}

TEST(MySQLPlans, StatementsNotesAndRefusals) {
  auto my = D("8.0.36");
  auto old = D("5.7.44");
  auto maria = NewDialect(ParseVersion("10.5.1-MariaDB"), "mariadb", false);
  // Carries a default, comment, character set and collation, so a rebuilt definition that loses
  // one of them fails the comparison.
  TableColumn current{.Name = "vc", .Type = "varchar(20)", .Nullable = true, .Default = "'x'", .Comment = "it's",
                      .Charset = "utf8mb4", .Collation = "utf8mb4_bin"};
  TableColumn gen{.Name = "total", .Type = "int", .Default = "a + b", .Computed = true, .Generated = "stored"};
  TableColumn txt{.Name = "body", .Type = "text", .Nullable = true};
  TableRef items{"shop", "items"};
  // Returns a fresh operation on shop.items, so settings from one block do not leak into the next.
  auto op = [&](DDLKind k) {
    DDLOp o;
    o.Kind = k;
    o.Table = items;
    return o;
  };
  struct Case {
    std::string name;
    std::shared_ptr<const MySQLDialect> d;
    DDLOp op;
    std::string sql;  // empty: expect err
    std::string err;
    // The number of notes expected with the plan; it is not checked for refusals.
    size_t notes;
  };
  // Each push copies the operation, so changing o afterwards leaves earlier cases alone. Current
  // is a plain pointer, though: the columns it points to must outlive the loop that runs the
  // cases.
  std::vector<Case> cases;
  {
    DDLOp o = op(DDLKind::AddColumn);
    o.NewName = "qty";
    o.Type = " int ";
    o.Default = "0";
    cases.push_back({"add column", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` int NOT NULL DEFAULT 0", "", 0});
    // An empty default means no DEFAULT clause. With NOT NULL that brings a note, which goes away
    // once the column is nullable.
    o.Default = "";
    cases.push_back({"add not null without default", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` int NOT NULL", "", 1});
    o.Nullable = true;
    cases.push_back({"add nullable", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` int NULL", "", 0});
    o.Default = "1+1";
    cases.push_back({"expression default", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` int NULL DEFAULT (1+1)", "", 0});
    o.Type = "json";
    o.Default = "'{}'";
    cases.push_back({"json default on MySQL", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` json NULL DEFAULT ('{}')", "", 0});
    cases.push_back({"json default on MariaDB", maria, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` json NULL DEFAULT '{}'", "", 0});
    o.Type = "timestamp";
    o.Default = "now()";
    cases.push_back({"now stays", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `qty` timestamp NULL DEFAULT now()", "", 0});
    o.TableKind = "view";
    cases.push_back({"view refused", my, o, "", "shop.items is a view: columns are added to tables", 0});
    o.TableKind = "";
    o.Type = "int; DROP TABLE x";
    cases.push_back({"type with a second statement", my, o, "", "the type: ", 0});
    o.Type = "int";
    o.NewName = std::string(65, 'a');
    cases.push_back({"65 characters", my, o, "", "the column's name is 65 characters: MySQL and MariaDB take at most 64", 0});
    o.NewName = "";
    // Each is two bytes, 128 in all, yet the name is accepted: the limit of 64 counts characters.
    for (int i = 0; i < 64; ++i) o.NewName += "\xC3\xA9";
    o.Default = "";
    cases.push_back({"64 two-byte characters", my, o, "ALTER TABLE `shop`.`items` ADD COLUMN `" + o.NewName + "` int NULL", "", 0});
    o.NewName = "x ";
    cases.push_back({"trailing space", my, o, "", "the column's name ends with a space, which MySQL and MariaDB do not allow", 0});
  }
  {
    DDLOp o = op(DDLKind::RenameColumn);
    o.Column = "vc";
    o.NewName = "title";
    cases.push_back({"rename column", my, o, "ALTER TABLE `shop`.`items` RENAME COLUMN `vc` TO `title`", "", 1});
    cases.push_back({"rename on 5.7 without definition", old, o, "",
                     "the definition of column vc is not known: read the schema again (Ctrl+Shift+R)", 0});
    // CHANGE COLUMN restates the whole column, so the old server needs the current definition, and
    // the case before it is refused for lack of one.
    o.Current = &current;
    cases.push_back({"rename on 5.7", old, o,
                     "ALTER TABLE `shop`.`items` CHANGE COLUMN `vc` `title` varchar(20) CHARACTER SET utf8mb4 COLLATE "
                     "utf8mb4_bin NULL DEFAULT 'x' COMMENT 'it''s'",
                     "", 1});
    o.NewName = "vc";
    cases.push_back({"same name", my, o, "", "the new name is the old one", 0});
  }
  {
    DDLOp o = op(DDLKind::ChangeType);
    o.Column = "vc";
    o.Type = "varchar(40)";
    o.Current = &current;
    cases.push_back({"change type keeps collation", my, o,
                     "ALTER TABLE `shop`.`items` MODIFY COLUMN `vc` varchar(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin "
                     "NULL DEFAULT 'x' COMMENT 'it''s'",
                     "", 1});
    o.Type = "int";
    cases.push_back({"change to int drops collation", my, o,
                     "ALTER TABLE `shop`.`items` MODIFY COLUMN `vc` int NULL DEFAULT 'x' COMMENT 'it''s'", "", 1});
    o.Using = "vc::int";
    cases.push_back({"using refused", maria, o, "", "MariaDB converts the values itself: USING is PostgreSQL's", 0});
  }
  {
    DDLOp o = op(DDLKind::SetDefault);
    o.Column = "total";
    o.Current = &gen;
    o.Default = "1";
    cases.push_back({"generated has no default", my, o, "", "total is a generated column: it has no default", 0});
    o.Column = "body";
    o.Current = &txt;
    o.Default = "'hi'";
    cases.push_back({"text default on MySQL", my, o,
                     "ALTER TABLE `shop`.`items` MODIFY COLUMN `body` text NULL DEFAULT ('hi')", "", 0});
    o.Default = "";
    cases.push_back({"drop default", my, o, "ALTER TABLE `shop`.`items` ALTER COLUMN `body` DROP DEFAULT", "", 0});
    // Without a known definition the plan cannot restate the column, so it uses ALTER COLUMN ...
    // SET DEFAULT.
    o.Current = nullptr;
    o.Default = "now()";
    cases.push_back({"set default in parentheses", my, o,
                     "ALTER TABLE `shop`.`items` ALTER COLUMN `body` SET DEFAULT (now())", "", 0});
  }
  {
    DDLOp o = op(DDLKind::AddIndex);
    o.Index = IndexSpec{.Name = "ix", .Columns = {{"a", false}, {"b", true}}, .Method = "gin"};
    cases.push_back({"bad method", my, o, "", "\"gin\" is not an index type (btree, hash, fulltext, spatial)", 0});
    o.Index.Method = "";
    cases.push_back({"btree", my, o, "CREATE INDEX `ix` ON `shop`.`items` (`a`, `b` DESC)", "", 1});
    o.Index.Method = "hash";
    cases.push_back({"hash", my, o, "CREATE INDEX `ix` ON `shop`.`items` (`a`, `b` DESC) USING HASH", "", 1});
    o.Index.Method = "fulltext";
    o.Index.Unique = true;
    cases.push_back({"unique fulltext", my, o, "", "a FULLTEXT index cannot be unique", 0});
    o.Index.Method = "spatial";
    // Cleared so that the refusal comes from the order: column b is still descending.
    o.Index.Unique = false;
    cases.push_back({"spatial desc", my, o, "", "a SPATIAL index has no order: leave DESC off", 0});
  }
  {
    DDLOp o = op(DDLKind::DropIndex);
    o.IndexName = "PRIMARY";
    cases.push_back({"drop primary", my, o, "ALTER TABLE `shop`.`items` DROP PRIMARY KEY", "", 1});
    o.IndexName = "u";
    o.Constraint = true;
    cases.push_back({"drop unique", my, o, "ALTER TABLE `shop`.`items` DROP INDEX `u`", "", 2});
  }
  {
    DDLOp o = op(DDLKind::RenameTable);
    o.NewName = "things";
    cases.push_back({"rename table", my, o, "RENAME TABLE `shop`.`items` TO `shop`.`things`", "", 1});
    DDLOp v = op(DDLKind::DropTable);
    v.TableKind = "view";
    cases.push_back({"drop view", my, v, "DROP VIEW `shop`.`items`", "", 1});
    DDLOp n = op(DDLKind::SetNextValue);
    n.Next = 0;
    cases.push_back({"next value 0", my, n, "", "the next value must be 1 or more", 0});
    n.Next = 42;
    cases.push_back({"next value", maria, n, "ALTER TABLE `shop`.`items` AUTO_INCREMENT = 42", "", 1});
    DDLOp bad = op(static_cast<DDLKind>(13));
    cases.push_back({"unknown kind", my, bad, "", "mysql: unknown structure edit 13", 0});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.d->PlanDDL(c.op);
    if (c.sql.empty()) {
      ASSERT_FALSE(r) << r->SQL;
      // Only the start is compared, so a case may give just the fixed beginning, as "the type: "
      // does.
      EXPECT_THAT(r.error().Message(), ::testing::StartsWith(c.err));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->SQL, c.sql);
    EXPECT_EQ(r->Notes.size(), c.notes);
    EXPECT_TRUE(r->Outside);
  }
  DDLOp n = op(DDLKind::SetNextValue);
  n.Next = 42;
  EXPECT_THAT(maria->PlanDDL(n)->Notes[0], ::testing::StartsWith("MariaDB takes the column's largest value + 1"));
  DDLOp rt = op(DDLKind::RenameTable);
  rt.NewName = "things";
  // The new name comes back bare, without schema or quotes, unlike in the SQL.
  EXPECT_EQ(my->PlanDDL(rt)->RenameTo, "things");
}

}  // namespace
}  // namespace bexlune::driver::mysql
