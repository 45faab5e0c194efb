/*
 * Checks, with tables of cases, which statements plainSelect accepts and which verdict
 * resultSource gives for each way of tracing columns. The small builders make schema tables and
 * result columns in memory, so no database is needed. The verdict cases compare the label and the
 * explanation word for word, so a change to either text, or to the shape of andList's output, has
 * to be made here as well.
 */
#include "app/tabledata/resultedit.h"

#include <gtest/gtest.h>

namespace bexlune::app {
namespace {

TEST(PlainSelect, MySQLStatements) {
  // Refused statements leave schema and table out, which makes them empty strings; those two are
  // compared only for accepted ones.
  struct pcase {
    std::string sql;
    bool ok;
    std::string schema, table;
  };
  // The accepted statements come first. Among the refused ones are some that do read a single
  // table, such as ORDER BY a, b and LIMIT 5, 10: their comma outside parentheses is enough to
  // refuse them.
  const pcase cases[] = {
      {"select * from db.t where x = 1 limit 5;;", true, "db", "t"},
      {"SELECT id, name FROM t", true, "", "t"},
      {"SELECT t.*, t.a, db.t.b FROM t", true, "", "t"},
      {"SELECT `a``b` FROM `my``db`.`t 1` AS x WHERE 1", true, "my`db", "t 1"},
      {"SELECT a FROM t x ORDER BY a", true, "", "t"},
      {"SELECT a FROM t ORDER BY a LIMIT 10 OFFSET 5", true, "", "t"},
      {"SELECT a FROM t WHERE b IN (1, 2)", true, "", "t"},
      {"SELECT a FROM t WHERE b = 'x, y'", true, "", "t"},
      {"SELECT a FROM t WHERE id IN (SELECT id FROM u JOIN v ON u.id = v.id)", true, "", "t"},
      {"SELECT a FROM t FOR UPDATE", true, "", "t"},
      {"SELECT a FROM t LOCK IN SHARE MODE", true, "", "t"},
      {"/* c */ SELECT a -- list\n FROM t ;", true, "", "t"},
      {"SELECT DISTINCT a FROM t", false},
      {"SELECT a FROM t GROUP BY a", false},
      {"SELECT a FROM t, u", false},
      {"SELECT a FROM t LEFT JOIN u ON t.id = u.id", false},
      {"SELECT max(a) FROM t", false},
      {"SELECT a b FROM t", false},
      {"SELECT a AS b FROM t", false},
      {"SELECT a FROM x.y.z", false},
      {"SELECT a FROM t ORDER BY a, b", false},
      {"SELECT a FROM t LIMIT 5, 10", false},
      {"SELECT a FROM t USE INDEX (i)", false},
      {"SELECT a FROM t PARTITION (p0)", false},
      {"SELECT a FROM (SELECT a FROM t) s", false},
      {"SELECT a FROM t UNION SELECT a FROM u", false},
      {"SELECT 1 FROM t", false},
      {"SELECT 'x' FROM t", false},
      {"SELECT FROM t", false},
      {"SELECT a, FROM t", false},
      {"UPDATE t SET a = 1", false},
      {"SELECT a FROM", false},
      {"SELECT a FROM `t", false},  // an identifier left open
      {"SELECT a", false},
  };
  for (const auto& c : cases) {
    PlainSelect got = plainSelect(sqltext::FlavorMySQL, c.sql);
    EXPECT_EQ(got.Ok, c.ok) << c.sql;
    // When Ok is already wrong, comparing the names would only add failures with the same cause.
    if (!c.ok || !got.Ok) continue;
    EXPECT_EQ(got.Schema, c.schema) << c.sql;
    EXPECT_EQ(got.Table, c.table) << c.sql;
  }
}

// Clause words match in any letter case, and the lists cover each length at which andList changes
// its wording: one, two, three, and four names.
TEST(PlainSelect, ClauseWordsAndLists) {
  EXPECT_TRUE(isClause("straight_join"));
  EXPECT_TRUE(isClause("Distinctrow"));
  EXPECT_FALSE(isClause("name"));
  EXPECT_EQ(andList({"a"}), "a");
  EXPECT_EQ(andList({"a", "b"}), "a and b");
  EXPECT_EQ(andList({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(andList({"a", "b", "c", "d"}), "a, b and 2 more");
}

// Columns are numbered from 1 in the order given, and the first becomes the primary key, so cols
// must not be empty.
driver::Table table(std::string schema, std::string name, uint32_t oid, std::vector<std::string> cols) {
  driver::Table t;
  t.Ref = {schema, name};
  t.OID = oid;
  t.Kind = "table";
  int16_t n = 0;
  for (auto& c : cols) t.Columns.push_back(driver::TableColumn{.Name = c, .Number = ++n, .Type = "int"});
  t.PrimaryKey = {t.Columns[0].Name};
  return t;
}

// The name is what the result shows, while oid and att say where it comes from. Giving a name
// other than that of column att makes a renamed column: pgCol("k", 10, 1) is t.id shown as k.
driver::Column pgCol(std::string name, uint32_t oid, int16_t att) {
  driver::Column c{.Name = std::move(name)};
  c.Origin.TableOID = oid;
  c.Origin.Attnum = att;
  return c;
}

// Traced by names instead of numbers, with the schema fixed to "main" to match the table in the
// lite schema.
driver::Column liteCol(std::string name, std::string table, std::string col) {
  driver::Column c{.Name = std::move(name)};
  c.Origin.Schema = "main";
  c.Origin.Table = std::move(table);
  c.Origin.Column = std::move(col);
  return c;
}

TEST(ResultSource, Verdicts) {
  driver::Schema s;
  s.Database = "shop";
  // Four tables with the same column x are there so that one result can draw on four sources and
  // reach the "and 2 more" wording.
  s.Tables = {table("public", "t", 10, {"id", "name"}), table("public", "a", 11, {"x"}),
              table("public", "b", 12, {"x"}), table("public", "c", 13, {"x"}), table("public", "d", 14, {"x"})};
  driver::Schema lite;
  // With an OID of 0 this table stays out of the index, so the SQLite cases can pass only through
  // the names in the origin.
  lite.Tables = {table("main", "t", 0, {"id", "name"})};
  driver::Schema my;
  my.Database = "shop";
  // The schema name equals Database, which is how "FROM t" without a schema finds this table.
  my.Tables = {table("shop", "t", 0, {"id", "name"})};
  const std::string rule(EditRule);
  struct vcase {
    std::string engine;
    const driver::Schema* schema;
    std::vector<driver::Column> cols;
    std::string sql;
    std::string table;  // the source found, or empty
    std::string Short, why;
  };
  // OID 99 belongs to no table and "?column?" has no origin, so both count as computed. The cases
  // with an upper-case T show that table names are matched by exact case.
  const vcase cases[] = {
      {"postgres", &s, {pgCol("id", 10, 1), pgCol("name", 10, 2)}, "", "t", "", ""},
      {"postgres", &s, {pgCol("k", 10, 1), pgCol("name", 10, 2)}, "", "t", "Read-only: k is id renamed",
       "k shows t.id under another name. " + rule},
      {"postgres", &s, {pgCol("id", 10, 1), pgCol("id", 10, 1)}, "", "t", "Read-only: id shows twice",
       "id is in the result twice, so which one an edit goes to is not clear. " + rule},
      {"postgres", &s, {pgCol("id", 10, 1), driver::Column{.Name = "?column?"}}, "", "t",
       "Read-only: ?column? is computed", "?column? is not a column of t. " + rule},
      {"postgres", &s, {driver::Column{.Name = "now"}, pgCol("id", 99, 1)}, "", "",
       "Read-only: no table's columns", "No column of the result is a column of a table. " + rule},
      {"postgres", &s, {pgCol("x", 11, 1), pgCol("x", 12, 1), pgCol("x", 13, 1), pgCol("x", 14, 1)}, "", "",
       "Read-only: columns from a, b and 2 more", "The columns come from a, b and 2 more. " + rule},
      {"sqlite", &lite, {liteCol("id", "t", "id"), liteCol("name", "t", "name")}, "", "t", "", ""},
      {"sqlite", &lite, {liteCol("k", "t", "id")}, "", "t", "Read-only: k is id renamed",
       "k shows t.id under another name. " + rule},
      {"sqlite", &lite, {liteCol("id", "T", "id")}, "", "", "Read-only: no table's columns",
       "No column of the result is a column of a table. " + rule},
      {"mariadb", &my, {driver::Column{.Name = "id"}, driver::Column{.Name = "name"}}, "SELECT id, name FROM t",
       "t", "", ""},
      {"mysql", &my, {driver::Column{.Name = "id"}}, "SELECT id FROM T", "", "Read-only",
       "T is not a table of the schema read for this connection."},
      {"mysql", &my, {driver::Column{.Name = "id"}}, "SELECT id FROM t JOIN u", "", "Read-only",
       "Which table these rows come from is not known: on MySQL and MariaDB only a SELECT of plain columns from "
       "one table, with no JOIN, GROUP BY, DISTINCT or UNION, can be edited."},
      {"mysql", &my, {driver::Column{.Name = "id"}, driver::Column{.Name = "extra"}}, "SELECT * FROM shop.t", "t",
       "Read-only: extra is computed", "extra is not a column of t. " + rule},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message; it reads cols[0], so each case needs at least one
    // column.
    SCOPED_TRACE(c.engine + " " + c.cols[0].Name + " " + c.sql);
    // The index is a temporary that ends with this statement. The verdict stays usable because its
    // Table points into the schema, not into the index.
    SourceVerdict v = resultSource(c.engine, *c.schema, oidIndexOf(*c.schema), c.cols, c.sql);
    // A null table is compared as an empty name, which is how the cases write "no source found".
    EXPECT_EQ(v.Table ? v.Table->Ref.Name : "", c.table);
    EXPECT_EQ(v.Short, c.Short);
    EXPECT_EQ(v.Why, c.why);
  }
}

}  // namespace
}  // namespace bexlune::app
