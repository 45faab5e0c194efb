/*
 * Checks the structure plans in two ways: the SQL text is compared, and the successful plans of
 * the main test are also run on a new database, where a follow-up query has to confirm the effect.
 * Refused edits are compared by their whole error message and need no database. The last tests
 * read DDL text and AUTOINCREMENT counters from live sessions, and one of them runs a planned next
 * value and reads it back.
 */
#include <gtest/gtest.h>

#include "core/driver/sqlite/sqlite.h"
#include "core/driver/sqlite/testutil_test.h"

namespace bexlune::driver::sqlite {
namespace {

using namespace testing;

// Leaves the schema empty, so plans name the table without a prefix, and keeps the defaults of
// DDLOp. Nullable is false among them, so tests that want a nullable column have to say so.
DDLOp op(DDLKind k, std::string table = "t") {
  DDLOp o;
  o.Kind = k;
  o.Table = {"", std::move(table)};
  return o;
}

// Shaped so that the plans can succeed: the index and the view use only a, which leaves b free to
// be dropped, and plain can go without breaking the view. The two inserts give t a row in
// sqlite_sequence, which the update of the counter needs.
const char* kSetup =
    "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, a TEXT, b INT);"
    "INSERT INTO t(a, b) VALUES ('x', 1), ('y', 2);"
    "CREATE TABLE plain (id INTEGER PRIMARY KEY, v);"
    "CREATE INDEX ia ON t(a);"
    "CREATE VIEW v AS SELECT a FROM t;";

// Every plan, checked for its text and then run on a fresh copy of a real
// database.
TEST(SQLitePlans, PlansRunForReal) {
  struct Case {
    const char* name;
    DDLOp op;
    const char* sql;
    const char* check;  // a query that must succeed after the plan ran
  };
  std::vector<Case> cases;
  {
    auto o = op(DDLKind::AddColumn);
    o.NewName = "c";
    // The spaces are there to be trimmed.
    o.Type = " INTEGER ";
    o.Default = "0";
    // The query gives its row only if both existing rows received the default.
    cases.push_back({"add", o, "ALTER TABLE \"t\" ADD COLUMN \"c\" INTEGER DEFAULT 0 NOT NULL",
                     "SELECT 1 WHERE (SELECT count(*) FROM t WHERE c = 0) = 2"});
    // Goes on with the same op. The case above holds its own copy, so it is not changed.
    o.Default = "-1";
    o.Nullable = true;
    cases.push_back({"add signed", o, "ALTER TABLE \"t\" ADD COLUMN \"c\" INTEGER DEFAULT -1",
                     "SELECT 1 WHERE (SELECT count(*) FROM t WHERE c = -1) = 2"});
  }
  {
    auto o = op(DDLKind::RenameColumn);
    o.Column = "a";
    o.NewName = "a2";
    // DISTINCT folds the two rows of t into one, since the loop below wants exactly one row.
    cases.push_back({"rename col", o, "ALTER TABLE \"t\" RENAME COLUMN \"a\" TO \"a2\"", "SELECT DISTINCT 1 FROM t WHERE a2 IS NOT NULL"});
  }
  {
    auto o = op(DDLKind::DropColumn);
    o.Column = "b";
    cases.push_back({"drop col", o, "ALTER TABLE \"t\" DROP COLUMN \"b\"", "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM pragma_table_info('t') WHERE name = 'b')"});
  }
  {
    auto o = op(DDLKind::AddIndex);
    // Set to show that the schema lands on the index name while the table after ON stays bare.
    o.Table.Schema = "main";
    o.Index = {.Name = "i", .Columns = {{"a", true}, {"b", false}}, .Unique = true, .Where = "b > 0"};
    cases.push_back({"index", o, "CREATE UNIQUE INDEX \"main\".\"i\" ON \"t\" (\"a\" DESC, \"b\") WHERE b > 0",
                     "SELECT 1 FROM sqlite_schema WHERE name = 'i'"});
  }
  {
    auto o = op(DDLKind::DropIndex);
    o.IndexName = "ia";
    cases.push_back({"drop index", o, "DROP INDEX \"ia\"", "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'ia')"});
  }
  {
    auto o = op(DDLKind::RenameTable);
    o.NewName = "t2";
    cases.push_back({"rename table", o, "ALTER TABLE \"t\" RENAME TO \"t2\"", "SELECT DISTINCT 1 FROM t2"});
  }
  cases.push_back({"truncate", op(DDLKind::Truncate), "DELETE FROM \"t\"", "SELECT 1 WHERE (SELECT count(*) FROM t) = 0"});
  cases.push_back({"drop table", op(DDLKind::DropTable, "plain"), "DROP TABLE \"plain\"", "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'plain')"});
  {
    auto o = op(DDLKind::DropTable, "v");
    // Without this kind the plan would be DROP TABLE, which SQLite refuses for a view.
    o.TableKind = "view";
    cases.push_back({"drop view", o, "DROP VIEW \"v\"", "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'v')"});
  }
  {
    auto o = op(DDLKind::SetNextValue);
    o.Column = "id";
    o.Next = 50;
    o.Sequence = "sqlite_sequence";
    cases.push_back({"next update", o, "UPDATE \"main\".sqlite_sequence SET seq = 49 WHERE name = 't'",
                     "SELECT 1 WHERE (SELECT seq FROM sqlite_sequence WHERE name = 't') = 49"});
    // An empty Sequence stands for a table with no counter row, so the plan is an INSERT. No table
    // called it's exists, but SQLite accepts any name in sqlite_sequence, and the quote tests the
    // escaping. The lowest allowed value, 1, is stored as 0.
    o.Sequence = "";
    o.Next = 1;
    o.Table.Name = "it's";
    cases.push_back({"next insert", o, "INSERT INTO \"main\".sqlite_sequence (name, seq) VALUES ('it''s', 0)",
                     "SELECT 1 WHERE (SELECT seq FROM sqlite_sequence WHERE name = 'it''s') = 0"});
  }
  Dialect d;
  // Each plan gets its own database, because many of them drop or rename what another case needs.
  for (const auto& c : cases) {
    auto plan = d.PlanDDL(c.op);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->SQL, c.sql) << c.name;
    EXPECT_FALSE(plan->Outside);
    TempDir dir;
    auto s = OpenRaw(MakeDB(dir.Path("p.db"), kSetup));
    auto r = s->Exec(Context::Background(), plan->SQL, {});
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    auto after = All(*s, c.check);
    ASSERT_TRUE(after) << c.name << ": " << after.error().Message();
    // The row count is the real test: a check whose condition is false still succeeds as a query,
    // but returns no rows.
    EXPECT_EQ(after->size(), 1u) << c.name;
  }
}

TEST(SQLitePlans, NotesAndRenameTo) {
  Dialect d;
  auto o = op(DDLKind::RenameTable);
  o.NewName = "n";
  // The new name comes back without quotes, unlike in the SQL.
  EXPECT_EQ(d.PlanDDL(o)->RenameTo, "n");
  auto ix = op(DDLKind::AddIndex);
  ix.Index = {.Name = "i", .Columns = {{"a"}}, .Unique = true};
  EXPECT_EQ(d.PlanDDL(ix)->Notes, (std::vector<std::string>{"It fails if rows already hold duplicates in these columns."}));
  ix.Index.Unique = false;
  // Without UNIQUE the duplicates warning has no meaning, and there is no other note.
  EXPECT_TRUE(d.PlanDDL(ix)->Notes.empty());
  EXPECT_EQ(d.PlanDDL(op(DDLKind::Truncate))->Notes.size(), 1u);
}

TEST(SQLitePlans, Defaults) {
  Dialect d;
  struct Case {
    const char* in;
    const char* out;
  };
  // Simple literals, signed numbers and keywords stay bare, and a function call gets parentheses.
  // (1) + (2) begins and ends with a parenthesis but is not enclosed by one pair, so it is wrapped
  // too.
  for (auto c : std::vector<Case>{{"'x'", "'x'"}, {"42", "42"}, {"-1", "-1"}, {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
                                  {"(1 + 2)", "(1 + 2)"}, {"abs(-1)", "(abs(-1))"}, {"(1) + (2)", "((1) + (2))"},
                                  {"true", "true"}}) {
    auto o = op(DDLKind::AddColumn);
    o.NewName = "c";
    // Keeps NOT NULL out of the statement, so the default is the last thing in it.
    o.Nullable = true;
    o.Default = c.in;
    EXPECT_EQ(d.PlanDDL(o)->SQL, std::string("ALTER TABLE \"t\" ADD COLUMN \"c\" DEFAULT ") + c.out) << c.in;
  }
}

TEST(SQLitePlans, Refusals) {
  Dialect d;
  const std::string alter =
      "SQLite cannot change a column's type, nullability or default in place (its ALTER TABLE has no ALTER COLUMN). "
      "Make a new table with the definition you want, copy the rows into it, drop the old one and rename the new one; "
      "the SQL editor can do that in one transaction.";
  struct Case {
    const char* name;
    DDLOp op;
    std::string err;
  };
  std::vector<Case> cases;
  // One op is changed from case to case, and push_back stores a copy. Before each case the earlier
  // fault has to be undone, or its message would come first.
  auto add = op(DDLKind::AddColumn);
  add.NewName = "c";
  add.Type = "INTEGER";
  cases.push_back({"not null without default", add,
                   "SQLite cannot add a NOT NULL column with no default (the rows already there would have no value): "
                   "give it a default, or let it be NULL"});
  // In lower case, to show that the keyword is matched in any case.
  add.Default = "null";
  cases.push_back({"not null null default", add, cases.back().err});
  add.Nullable = true;
  add.Default = "";
  add.NewName = "SQLite_x";
  cases.push_back({"reserved", add, "the column's name starts with sqlite_, which SQLite keeps for itself"});
  // One byte over the limit of 1024.
  add.NewName = std::string(1025, 'a');
  cases.push_back({"long", add, "the column's name is 1025 bytes long"});
  // The length has to be given, since a literal alone would end at the NUL.
  add.NewName = std::string("a\0b", 3);
  cases.push_back({"nul", add, "the column's name holds a NUL character"});
  add.NewName = "c";
  add.Type = "INT; DROP TABLE t";
  cases.push_back({"type injection", add, "the type: it must be one expression: a ; ends a statement"});
  add.Type = "INTEGER";
  add.Default = "1 -- x";
  cases.push_back({"default comment", add, "the default: comments are not allowed here"});
  // A blank default on a nullable column is no fault, so what remains is the kind of the table,
  // which is checked before the names.
  add.Default = "   ";
  add.TableKind = "view";
  add.Table.Name = "v";
  cases.push_back({"view", add, "v is a view: columns are added to tables"});
  for (auto k : {DDLKind::ChangeType, DDLKind::SetNullable, DDLKind::SetDefault}) cases.push_back({"alter", op(k), alter});
  auto ix = op(DDLKind::AddIndex);
  // The op has no columns either; the name is checked first, so its message wins.
  ix.Index.Name = "  ";
  cases.push_back({"blank index", ix, "the index's name is empty"});
  ix.Index.Name = "i";
  cases.push_back({"no columns", ix, "an index needs at least one column"});
  ix.Index.Columns = {{"a"}};
  ix.Index.Where = "a > 0; DELETE FROM t";
  cases.push_back({"where", ix, "the WHERE: it must be one expression: a ; ends a statement"});
  auto di = op(DDLKind::DropIndex);
  di.IndexName = "pk";
  di.Constraint = true;
  cases.push_back({"constraint index", di,
                   "this index is a primary key or unique constraint, which is part of the table's definition: SQLite "
                   "cannot drop it without making the table again"});
  auto tr = op(DDLKind::Truncate, "v");
  tr.TableKind = "view";
  cases.push_back({"truncate view", tr, "v is a view: only tables are emptied"});
  auto nv = op(DDLKind::SetNextValue);
  // The lowest value allowed is 1, as the counter stores one less.
  nv.Next = 0;
  cases.push_back({"next 0", nv, "the next value must be 1 or more"});
  // No case of the switch takes 13, so the plan falls through to the final error.
  cases.push_back({"unknown", op(static_cast<DDLKind>(13)), "sqlite: unknown structure edit 13"});
  for (const auto& c : cases) {
    auto r = d.PlanDDL(c.op);
    // If a plan is made against expectation, its SQL is printed to show what got through.
    ASSERT_FALSE(r) << c.name << ": " << r->SQL;
    EXPECT_EQ(r.error().Message(), c.err) << c.name;
  }
}

TEST(SQLiteStructure, TableDDL) {
  TempDir dir;
  // The UNIQUE column makes an automatic index without text, which must not show up. zi is created
  // before ai to prove the sorting by name, and the spaces before the first semicolon must be
  // trimmed while the double space inside the statement stays.
  auto s = OpenRaw(MakeDB(dir.Path("d.db"),
                          "CREATE TABLE t (a  UNIQUE, b)  ; CREATE INDEX zi ON t(b); CREATE INDEX ai ON t(a, b);"
                          "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;"));
  Dialect d;
  auto ddl = d.TableDDL(Context::Background(), *s, {"", "t"});
  ASSERT_TRUE(ddl) << ddl.error().Message();
  EXPECT_EQ(*ddl,
            "CREATE TABLE t (a  UNIQUE, b);\n\nCREATE INDEX ai ON t(a, b);\n\nCREATE INDEX zi ON t(b);\n\n"
            "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;\n");
  auto missing = d.TableDDL(Context::Background(), *s, {"main", "nope"});
  ASSERT_FALSE(missing);
  // The schema was given this time, so it is part of the name in the message.
  EXPECT_EQ(missing.error().Message(), "sqlite: main.nope: no such table or view");
}

TEST(SQLiteStructure, AutoIncrement) {
  TempDir dir;
  // Inserting 10 sets the counter to 10, and deleting the row does not lower it. The later row 7
  // is then the largest id, so counter and rows disagree.
  auto s = OpenRaw(MakeDB(dir.Path("a.db"),
                          "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
                          "INSERT INTO t(id) VALUES (10); DELETE FROM t; INSERT INTO t(id) VALUES (7);"
                          "CREATE TABLE p (id INTEGER PRIMARY KEY, v);"));
  Dialect d;
  auto schema = d.Introspect(Context::Background(), *s);
  ASSERT_TRUE(schema);
  auto ai = d.AutoIncrement(Context::Background(), *s, *schema->Table({"main", "t"}));
  ASSERT_TRUE(ai) << ai.error().Message();
  ASSERT_TRUE(ai->has_value());
  // The counter wins: the larger of 10 and 7, plus one, is 11.
  EXPECT_EQ(**ai, (driver::AutoIncrement{.Column = "id", .Next = 11, .Max = 7, .HasMax = true, .Sequence = "sqlite_sequence"}));
  ASSERT_TRUE(s->Exec(Context::Background(), "DELETE FROM t", {}));
  // The Schema read earlier still serves, because only the table's name and columns are taken from
  // it; counter and largest id are queried anew.
  ai = d.AutoIncrement(Context::Background(), *s, *schema->Table({"main", "t"}));
  EXPECT_EQ((*ai)->Next, 11);
  EXPECT_FALSE((*ai)->HasMax);
  // p has an identity column without AUTOINCREMENT, so the call succeeds with nothing in it.
  auto none = d.AutoIncrement(Context::Background(), *s, *schema->Table({"main", "p"}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A planned next value is what the counter then reports.
  DDLOp o = op(DDLKind::SetNextValue);
  // Planned as seq = 99. The table is empty by now, so the counter alone decides and 100 comes
  // back.
  o.Next = 100;
  o.Sequence = "sqlite_sequence";
  ASSERT_TRUE(s->Exec(Context::Background(), d.PlanDDL(o)->SQL, {}));
  ai = d.AutoIncrement(Context::Background(), *s, *schema->Table({"main", "t"}));
  EXPECT_EQ((*ai)->Next, 100);
}

}  // namespace
}  // namespace bexlune::driver::sqlite
