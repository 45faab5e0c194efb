/*
 * Checks how a Set collects pending row edits, inserts, deletes, DDL and AI statements, and how
 * Plan and Preview turn them into SQL for PostgreSQL, MySQL and SQLite. The staging tests call the
 * Set and read the outcome back through Get, IDs, Find and Len. They rely on IDs running c1, c2,
 * c3 in a fresh Set, so adding or moving a staging call shifts the IDs expected after it. The
 * planning tests fill a Set, then compare statement text, bound arguments and the preview with its
 * values written inline. V, N and T are shared by the tests, but no test shares a Set with
 * another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/changeset/changeset.h"
#include "core/driver/mysql/dialect.h"
#include "core/driver/postgres/postgres.h"
#include "core/driver/sqlite/sqlite.h"

namespace bexlune::changeset {
namespace {

using driver::Cell;
// Makes a text cell even for digits, so V("7") reaches a dialect as text and the planning tests
// can see what each one makes of it.
Cell V(std::string s) { return Cell::Of(std::move(s)); }
// NULL as a cell value, which is distinct from a column being absent from a Values map.
const Cell N = Cell::NullCell();
const driver::TableRef T{"public", "users"};

// One row has at most one pending update: edits are matched by table and key and folded into it,
// and the change disappears once no column differs from its loaded value.
TEST(Staging, EditsMerge) {
  Set s;
  // Nothing changes: nothing staged, no ID used.
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("a")), "");
  // An edit that is no change answers with an empty ID rather than an error, and the counter stays
  // put, which is why the next edit gets c1.
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")), "c1");
  // The first loaded value stays; the latest value wins.
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("b"), V("c")), "c1");
  // The second edit passed b as the loaded value, yet Before keeps a, the value from the first
  // edit. A concurrent edit check and a revert both need what the database held, not an
  // intermediate value.
  EXPECT_EQ(s.Get("c1")->Before.at("name"), V("a"));
  EXPECT_EQ(s.Get("c1")->After.at("name"), V("c"));
  // A further column edited to its loaded value changes nothing.
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "note", N, N), "c1");
  // The no-op edit of note still answers c1, the row's pending change, but leaves no entry in
  // After; an entry there would put note into the UPDATE.
  EXPECT_EQ(s.Get("c1")->After.size(), 1u);
  // Keys compare exactly: 01 is another row, and so is the row without a schema.
  EXPECT_EQ(*s.Edit(T, {{"id", V("01")}}, "name", V("a"), V("z")), "c2");
  EXPECT_EQ(*s.Edit({"", "users"}, {{"id", V("1")}}, "name", V("a"), V("z")), "c3");
  // Back to the loaded value: the change goes, its ID is not handed out again.
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("c"), V("a")), "");
  // Dropping c1 leaves the others in the order they were staged.
  EXPECT_EQ(s.IDs(), (std::vector<std::string>{"c2", "c3"}));
  // The counter has handed out c1 to c3, so the insert gets c4 although c1 is free. An ID held by
  // a caller can therefore not come to mean another change.
  EXPECT_EQ(s.Insert(T), "c4");
  // An insert staged without values is legal and has an empty After; planning gives it the
  // dialect's form for a row of defaults.
  EXPECT_TRUE(s.Get("c4")->After.empty());
  EXPECT_EQ(s.Find(T, {{"id", V("01")}})->ID, "c2");
  // Key 1 in T was reverted above, so Find gives null for it, although the table without a schema
  // still has a change with the same key.
  EXPECT_EQ(s.Find(T, {{"id", V("1")}}), nullptr);
}

TEST(Staging, KeysDeletesAndInserts) {
  Set s;
  // Three keys that identify no row: no columns, a NULL column, and a pair with one NULL part. In
  // SQL a comparison with = NULL is never true, so a single NULL part spoils the whole key.
  for (const Values& key : std::vector<Values>{{}, {{"id", N}}, {{"a", V("1")}, {"b", N}}}) {
    auto e = s.Edit(T, key, "x", V("1"), V("2"));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(), "changeset: the row has no key to find it by");
    auto d = s.Delete(T, key);
    ASSERT_FALSE(d.has_value());
    // Callers can test for the sentinel ErrNoKey instead of comparing message text.
    EXPECT_TRUE(Is(d.error(), ErrNoKey));
  }
  // The six refused calls staged nothing and used no ID, so the next edit starts at c1.
  EXPECT_EQ(s.Len(), 0u);
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")), "c1");
  EXPECT_EQ(*s.Edit(T, {{"id", V("2")}}, "name", V("a"), V("b")), "c2");
  // A delete takes the edit's place and ID; a second delete changes nothing.
  EXPECT_EQ(*s.Delete(T, {{"id", V("1")}}), "c1");
  EXPECT_EQ(*s.Delete(T, {{"id", V("1")}}), "c1");
  // The delete keeps the position of the edit it replaced, ahead of c2, instead of moving to the
  // end.
  EXPECT_EQ(s.IDs(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(s.Get("c1")->Kind, ChangeKind::Delete);
  // Turning the update into a delete drops the edited values, since a DELETE writes none.
  EXPECT_TRUE(s.Get("c1")->After.empty());
  auto e = s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b"));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().Message(), "changeset: the row is staged for deletion; restore it to edit it");
  // Discard reports whether the ID was there. Once the delete is gone the row can be edited again,
  // as a new change with ID c3.
  EXPECT_TRUE(s.Discard("c1"));
  EXPECT_FALSE(s.Discard("c1"));
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")), "c3");

  Values vals{{"name", V("x")}};
  std::string ins = s.Insert(T, &vals);
  // Changes the caller's map after staging to show that Insert took a copy: vals is passed by
  // pointer, and a Set that kept the pointer would now see the new text.
  vals["name"] = V("changed by the caller");
  EXPECT_EQ(s.Get(ins)->After.at("name"), V("x"));
  // With the last argument false the cell is stored, even when it is NULL. With true the column is
  // taken out of After and the cell passed is ignored, so an explicit NULL and a column left out
  // stay different.
  EXPECT_TRUE(s.SetInsert(ins, "note", N, false).has_value());
  EXPECT_EQ(s.Get(ins)->After.at("note"), N);
  EXPECT_TRUE(s.SetInsert(ins, "name", N, true).has_value());
  EXPECT_FALSE(s.Get(ins)->After.contains("name"));
  std::string ddl = s.AddDDL(T, "DROP TABLE x");
  // An update, a DDL change (c5) and an ID that was never given out all get the same error,
  // because SetInsert accepts only a pending insert.
  for (const auto& id : {std::string("c2"), ddl, std::string("c99")}) {
    auto r = s.SetInsert(id, "name", V("1"), false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "changeset: no such change");
  }
  // The same DDL text was staged before as c5. Statements given as text are not merged with equal
  // ones, and the two AI statements below behave alike.
  EXPECT_EQ(s.AddDDL(T, "DROP TABLE x"), "c6");
  EXPECT_EQ(s.AddAI("DELETE FROM t"), "c7");
  EXPECT_EQ(s.AddAI("DELETE FROM t"), "c8");
  EXPECT_TRUE(s.Get("c8")->FromAI);
  // An AI statement is free text, so its change names no table.
  EXPECT_EQ(s.Get("c8")->Table, driver::TableRef{});
  // An empty list removes nothing. The seven left are c2 to c8, as c1 was discarded.
  s.Remove({});
  EXPECT_EQ(s.Len(), 7u);
  s.Remove({"c6", "nope", "c2"});
  // Remove skips the unknown ID, works in any argument order and keeps the order of the rest.
  EXPECT_EQ(s.IDs(), (std::vector<std::string>{"c3", "c4", "c5", "c7", "c8"}));
}

// An index built concurrently runs after the transaction: what the
// transaction renames or drops of it would make it fail after the commit.
TEST(Staging, AConcurrentIndexAndARenameOfWhatItNames) {
  driver::postgres::Dialect pg;
  driver::DDLOp ix{.Kind = driver::DDLKind::AddIndex, .Table = T};
  ix.Index = {.Name = "users_name", .Columns = {{"name", false}}, .Concurrently = true};
  // The control case has the same table and column and differs only in Concurrently, so accepting
  // it shows that the refusal hangs on that flag.
  driver::DDLOp plain = ix;
  plain.Index.Concurrently = false;
  auto rename = [](std::string column) {
    return driver::DDLOp{.Kind = driver::DDLKind::RenameColumn, .Table = T, .Column = std::move(column), .NewName = "x"};
  };
  driver::DDLOp renameTable{.Kind = driver::DDLKind::RenameTable, .Table = T, .NewName = "people"};
  driver::DDLOp other = rename("email");
  // Moves the rename to another table. Its column stays email, so the pair with the index on users
  // differs in both table and column.
  other.Table = driver::TableRef{"public", "orders"};

  // Each case stages first and then second in a fresh Set; refused tells whether the second is
  // turned away. The conflict is tried in both orders because the index runs last whichever was
  // staged first.
  struct Case {
    const char* name;
    driver::DDLOp first, second;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{
           {"rename of its column after", ix, rename("name"), true},
           {"rename of another column after", ix, rename("email"), false},
           {"table renamed after", ix, renameTable, true},
           {"index staged after its column's rename", rename("name"), ix, true},
           {"plain index after the rename", rename("name"), plain, false},
           {"same column name on another table", ix, other, false},
       }) {
    SCOPED_TRACE(c.name);
    Set s;
    ASSERT_TRUE(s.AddEdit(pg, c.first).has_value());
    auto second = s.AddEdit(pg, c.second);
    EXPECT_EQ(!second.has_value(), c.refused);
    // A refused operation must leave the Set as it was, holding just the first change.
    EXPECT_EQ(s.Len(), c.refused ? 1u : 2u);
    if (!second) {
      EXPECT_THAT(second.error().Message(), ::testing::HasSubstr("built after the other changes commit"));
    }
  }
}

// Covers operations staged as DDLOp, whose SQL the dialect writes when they are added, then the
// independence of Clone and the filtering done by Only.
TEST(Staging, StructureEditsCloneAndOnly) {
  driver::postgres::Dialect pg;
  Set s;
  // Lives on the test's stack and is passed by pointer in op.Current, so the Set has to copy it to
  // outlive the caller.
  driver::TableColumn current{.Name = "name", .Type = "text", .Nullable = true};
  driver::DDLOp op{.Kind = driver::DDLKind::SetNullable, .Table = T, .Column = "name", .Nullable = false,
                   .Current = &current};
  auto a = s.AddEdit(pg, op);
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(*a, std::pair(std::string("c1"), true));
  // The flag in the pair is true for a newly staged change. Staging an equal operation again gives
  // the ID of the first with false, and no second ALTER TABLE.
  EXPECT_EQ(*s.AddEdit(pg, op), std::pair(std::string("c1"), false));
  const Change& c = *s.Get("c1");
  EXPECT_EQ(c.DDL, "ALTER TABLE \"public\".\"users\" ALTER COLUMN \"name\" SET NOT NULL");
  ASSERT_TRUE(c.Op.has_value());
  // The stored operation must point at its own copy of the column: a different address, with equal
  // contents. Keeping the caller's pointer would leave it dangling once the caller's column is
  // gone.
  EXPECT_NE(c.Op->Op().Current, &current);
  EXPECT_EQ(*c.Op->Op().Current, current);

  driver::DDLOp bad{.Kind = driver::DDLKind::RenameColumn, .Table = T, .Column = "name", .NewName = ""};
  auto b = s.AddEdit(pg, bad);
  ASSERT_FALSE(b.has_value());
  // The dialect's own reason for refusing the empty new name comes through without a prefix.
  EXPECT_EQ(b.error().Message(), pg.PlanDDL(bad).error().Message());
  EXPECT_EQ(s.Len(), 1u);
  EXPECT_EQ(*s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")), "c2");  // seq did not move

  // Taken by value before the clone is changed, so that the later comparison has something
  // independent to compare with.
  const auto notes = s.Get("c1")->Notes;
  Set copy = s.Clone();
  copy.Get("c2")->Key["id"] = V("9");
  copy.Get("c2")->After["name"] = V("z");
  copy.Get("c1")->Notes.push_back("x");
  copy.Get("c1")->Op->Op().Index.Columns.push_back({"a"});
  // Current points to a const column, so the cast is needed to write through it. The write would
  // show up in s if Clone had copied the pointer and not the column behind it.
  const_cast<driver::TableColumn*>(copy.Get("c1")->Op->Op().Current)->Type = "int";
  EXPECT_EQ(s.Get("c2")->Key.at("id"), V("1"));
  EXPECT_EQ(s.Get("c2")->After.at("name"), V("b"));
  EXPECT_EQ(s.Get("c1")->Notes, notes);
  EXPECT_TRUE(s.Get("c1")->Op->Op().Index.Columns.empty());
  EXPECT_EQ(s.Get("c1")->Op->Op().Current->Type, "text");
  // Clone carries the counter over and then each Set counts for itself, so both give c3 for their
  // next change.
  EXPECT_EQ(copy.Insert(T), "c3");
  EXPECT_EQ(s.Insert(T), "c3");

  // The result follows the order of the Set and not of the list given, unknown IDs are skipped,
  // and s keeps its three changes.
  Set only = s.Only({"c3", "zz", "c1"});
  EXPECT_EQ(only.IDs(), (std::vector<std::string>{"c1", "c3"}));
  EXPECT_EQ(s.Len(), 3u);
  Set none = s.Only({});
  EXPECT_EQ(none.Len(), 0u);
  // Even an empty selection inherits the counter: c3 was the last ID given, so the next is c4.
  EXPECT_EQ(none.AddAI("x"), "c4");
}

TEST(Staging, KindNames) {
  EXPECT_EQ(String(ChangeKind::Insert), "INSERT");
  EXPECT_EQ(String(ChangeKind::Update), "UPDATE");
  EXPECT_EQ(String(ChangeKind::Delete), "DELETE");
  EXPECT_EQ(String(ChangeKind::DDL), "DDL");
  // A value outside the enum still gets a readable name with its number, which the planner's
  // unknown kind error uses.
  EXPECT_EQ(String(static_cast<ChangeKind>(7)), "ChangeKind(7)");
}

// ---------------------------------------------------------------------------
// Planning.

struct Dialects {
  driver::postgres::Dialect pg;
  driver::sqlite::Dialect lite;
  // The factory hands out a shared pointer, and the tests pass the raw or dereferenced dialect on,
  // so this member must live as long as the plans that use it.
  std::shared_ptr<const driver::mysql::MySQLDialect> my =
      driver::mysql::NewDialect(driver::mysql::ParseVersion("10.11.6-MariaDB"), "mariadb", false);
};

// Renders arguments as text so that lists can be compared. The quotes matter: '7' is a bound text,
// while 7 is a bound number.
std::vector<std::string> argTexts(const driver::Args& args) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(driver::FormatValue(a));
  return out;
}

// Plans one Set without a schema for three dialects. The order of staging is the order of the
// statements, so index 0 to 6 in the tables below stands for c1 to c7.
TEST(Planning, ShapesPerDialect) {
  Dialects d;
  Set s;
  ASSERT_EQ(*s.Edit(T, {{"id", V("7")}}, "name", V("old"), V("new")), "c1");
  ASSERT_EQ(*s.Delete({"", "t"}, {{"id", V("3")}}), "c2");
  // The key is given as b, a but comes out as a, b in each dialect: without a schema, columns
  // follow the order of their names. The same holds for the insert below.
  ASSERT_EQ(*s.Delete({"", "t"}, {{"b", V("2")}, {"a", V("1")}}), "c3");
  Values vals{{"b", V("x'y")}, {"a", N}};
  s.Insert({"", "t"}, &vals);
  s.Insert({"", "t"});
  // The outer blanks and both semicolons are trimmed from the planned statement; Preview then ends
  // it with exactly one semicolon.
  s.AddDDL({"", "t"}, "  CREATE INDEX i ON t (a) ;; \n\t");
  s.AddAI("DELETE FROM t WHERE a = 1;");

  struct Want {
    const driver::Dialect* d;
    std::vector<std::string> sql;
    // One list per statement, in placeholder order: an UPDATE binds its new values first and its
    // key after them. SQLite binds the key text 7 as a number here, while the other two keep it as
    // text.
    std::vector<std::vector<std::string>> args;
    std::vector<std::string> preview;
  };
  std::vector<Want> wants = {
      {&d.pg,
       {"UPDATE \"public\".\"users\" SET \"name\" = $1\n WHERE \"id\" = $2", "DELETE FROM \"t\" WHERE \"id\" = $1",
        "DELETE FROM \"t\"\n WHERE \"a\" = $1\n   AND \"b\" = $2", "INSERT INTO \"t\" (\"a\", \"b\")\nVALUES ($1, $2)",
        "INSERT INTO \"t\" DEFAULT VALUES", "CREATE INDEX i ON t (a)", "DELETE FROM t WHERE a = 1"},
       {{"'new'", "'7'"}, {"'3'"}, {"'1'", "'2'"}, {"NULL", "'x''y'"}, {}, {}, {}},
       {"UPDATE \"public\".\"users\" SET \"name\" = 'new'\n WHERE \"id\" = '7';", "DELETE FROM \"t\" WHERE \"id\" = '3';",
        "DELETE FROM \"t\"\n WHERE \"a\" = '1'\n   AND \"b\" = '2';", "INSERT INTO \"t\" (\"a\", \"b\")\nVALUES (NULL, 'x''y');",
        "INSERT INTO \"t\" DEFAULT VALUES;", "CREATE INDEX i ON t (a);", "DELETE FROM t WHERE a = 1;"}},
      {d.my.get(),
       {"UPDATE `public`.`users` SET `name` = ?\n WHERE `id` = ?", "DELETE FROM `t` WHERE `id` = ?",
        "DELETE FROM `t`\n WHERE `a` = ?\n   AND `b` = ?", "INSERT INTO `t` (`a`, `b`)\nVALUES (?, ?)",
        "INSERT INTO `t` () VALUES ()", "CREATE INDEX i ON t (a)", "DELETE FROM t WHERE a = 1"},
       {{"'new'", "'7'"}, {"'3'"}, {"'1'", "'2'"}, {"NULL", "'x''y'"}, {}, {}, {}},
       {"UPDATE `public`.`users` SET `name` = 'new'\n WHERE `id` = '7';", "DELETE FROM `t` WHERE `id` = '3';",
        "DELETE FROM `t`\n WHERE `a` = '1'\n   AND `b` = '2';", "INSERT INTO `t` (`a`, `b`)\nVALUES (NULL, 'x''y');",
        "INSERT INTO `t` () VALUES ();", "CREATE INDEX i ON t (a);", "DELETE FROM t WHERE a = 1;"}},
      {&d.lite,
       {"UPDATE \"public\".\"users\" SET \"name\" = ?1\n WHERE \"id\" = ?2", "DELETE FROM \"t\" WHERE \"id\" = ?1",
        "DELETE FROM \"t\"\n WHERE \"a\" = ?1\n   AND \"b\" = ?2", "INSERT INTO \"t\" (\"a\", \"b\")\nVALUES (?1, ?2)",
        "INSERT INTO \"t\" DEFAULT VALUES", "CREATE INDEX i ON t (a)", "DELETE FROM t WHERE a = 1"},
       {{"'new'", "7"}, {"3"}, {"1", "2"}, {"NULL", "'x''y'"}, {}, {}, {}},
       {"UPDATE \"public\".\"users\" SET \"name\" = 'new'\n WHERE \"id\" = 7;", "DELETE FROM \"t\" WHERE \"id\" = 3;",
        "DELETE FROM \"t\"\n WHERE \"a\" = 1\n   AND \"b\" = 2;", "INSERT INTO \"t\" (\"a\", \"b\")\nVALUES (NULL, 'x''y');",
        "INSERT INTO \"t\" DEFAULT VALUES;", "CREATE INDEX i ON t (a);", "DELETE FROM t WHERE a = 1;"}},
  };
  for (const auto& w : wants) {
    auto plan = s.Plan(*w.d, {});
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    // Has to stop the test on a mismatch, since the loop indexes the expected lists by the plan's
    // size.
    ASSERT_EQ(plan->size(), w.sql.size());
    for (size_t i = 0; i < plan->size(); i++) {
      EXPECT_EQ((*plan)[i].SQL, w.sql[i]);
      EXPECT_EQ(argTexts((*plan)[i].Args), w.args[i]) << w.sql[i];
      // The source tells the query log where a statement came from: index 5 is the DDL, index 6
      // the AI statement, and the five before them are row changes.
      EXPECT_EQ((*plan)[i].Source, i == 6   ? querylog::Source::AI
                                    : i == 5 ? querylog::Source::Structure
                                             : querylog::Source::Grid);
    }
    // The preview is the same statements in the same order, with arguments written as literals.
    EXPECT_EQ(*s.Preview(*w.d, {}), w.preview);
  }
}

driver::Schema testSchema() {
  driver::Table t;
  t.Ref = T;
  t.Columns = {{.Name = "id", .Type = "integer"},
               {.Name = "name", .Type = "text", .Nullable = true},
               {.Name = "doc", .Type = "json", .Nullable = true},
               {.Name = "full", .Type = "text", .Nullable = true, .Computed = true}};
  t.PrimaryKey = {"id"};
  // Same columns as users but without a primary key, so a failure on this table can be put down to
  // the missing key alone.
  driver::Table nokey = t;
  nokey.Ref = {"public", "nokey"};
  nokey.PrimaryKey.clear();
  driver::Schema s;
  s.Tables = {t, nokey};
  return s;
}

TEST(Planning, SchemaChecksAndConcurrentEdits) {
  Dialects d;
  driver::Schema schema = testSchema();
  Set s;
  EXPECT_TRUE(s.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")));
  EXPECT_TRUE(s.Edit(T, {{"id", V("1")}}, "doc", N, V("{}")));
  // Edits the key column itself. The SET list gets the new value 2, while WHERE must go on using
  // the loaded key 1, or the row would not be found.
  EXPECT_TRUE(s.Edit(T, {{"id", V("1")}}, "id", V("1"), V("2")));
  auto plan = s.Plan(d.pg, {.DetectConcurrentEdits = true, .Schema = &schema});
  ASSERT_TRUE(plan.has_value()) << plan.error().Message();
  // Table order, then the key, then the loaded values of non-key columns.
  EXPECT_EQ((*plan)[0].SQL,
            "UPDATE \"public\".\"users\" SET \"id\" = $1, \"name\" = $2, \"doc\" = $3\n WHERE \"id\" = $4\n"
            "   AND \"name\" IS NOT DISTINCT FROM $5\n   AND \"doc\"::text IS NOT DISTINCT FROM $6");
  // Binding order is the three new values, the key, then the loaded name and doc. The loaded id is
  // not bound a second time, as the key already checks it. NULL is bound for doc, which works
  // because IS NOT DISTINCT FROM treats two NULLs as equal.
  EXPECT_EQ(argTexts((*plan)[0].Args), (std::vector<std::string>{"'2'", "'b'", "'{}'", "'1'", "'a'", "NULL"}));
  // With the schema known, the preview writes the integer id as 2 without quotes, though Plan
  // binds it as text. The cast of doc to text is needed because PostgreSQL has no equality
  // operator for json.
  EXPECT_EQ((*s.Preview(d.pg, {.DetectConcurrentEdits = true, .Schema = &schema}))[0],
            "UPDATE \"public\".\"users\" SET \"id\" = 2, \"name\" = 'b', \"doc\" = '{}'\n WHERE \"id\" = 1\n"
            "   AND \"name\" IS NOT DISTINCT FROM 'a'\n   AND \"doc\"::text IS NOT DISTINCT FROM NULL;");

  // stage fills a fresh Set, and want is the whole error message. Most failures concern c1, the
  // first change staged.
  struct C {
    std::string name;
    std::function<void(Set&)> stage;
    std::string want;
    bool concurrent = false;
  };
  std::vector<C> cases = {
      {"empty ddl", [](Set& x) { x.AddDDL(T, " ;\n\t; "); }, "changeset: change c1: empty DDL"},
      {"missing table", [](Set& x) { x.Insert({"", "users"}); }, "changeset: change c1: table users is not in the schema"},
      {"empty update",
       [](Set& x) {
         EXPECT_TRUE(x.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")));
         // Emptied by hand, because Edit drops a change whose last edited column goes back to its
         // loaded value and so never leaves an update without columns.
         x.Get("c1")->After.clear();
       },
       "changeset: change c1: an UPDATE with no edited column"},
      {"null key",
       [](Set& x) {
         EXPECT_TRUE(x.Delete(T, {{"id", V("1")}}));
         // Delete refuses a NULL key when staging, so the key is spoiled afterwards to reach the
         // check that Plan makes for itself.
         x.Get("c1")->Key["id"] = N;
       },
       "changeset: change c1: changeset: the row has no key to find it by"},
      {"no key", [](Set& x) { EXPECT_TRUE(x.Delete({"public", "nokey"}, {{"id", V("1")}})); },
       "changeset: change c1: public.nokey has no primary key or non-null unique key: its rows cannot be found to "
       "change"},
      {"wrong key", [](Set& x) { EXPECT_TRUE(x.Delete(T, {{"name", V("1")}})); },
       "changeset: change c1: the key is not public.users's key (id)"},
      {"key checked first",
       [](Set& x) {
         // Both the key and the column are wrong here; the message must name the key.
         EXPECT_TRUE(x.Edit(T, {{"id", V("1")}, {"name", V("x")}}, "nope", V("a"), V("b")));
       },
       "changeset: change c1: the key is not public.users's key (id)"},
      {"unknown column",
       [](Set& x) {
         Values v{{"nope", V("1")}};
         x.Insert(T, &v);
       },
       "changeset: change c1: column nope is not in public.users"},
      {"generated column", [](Set& x) { EXPECT_TRUE(x.Edit(T, {{"id", V("1")}}, "full", V("a"), V("b"))); },
       "changeset: change c1: column full is generated: it cannot be written"},
      {"no loaded value",
       [](Set& x) {
         EXPECT_TRUE(x.Edit(T, {{"id", V("1")}}, "name", V("a"), V("b")));
         // The loaded value is removed after staging. This matters only with concurrent edits
         // checked, so this case sets the flag.
         x.Get("c1")->Before.clear();
       },
       "changeset: change c1: no loaded value of name to check concurrent edits against", true},
      {"unknown kind",
       [](Set& x) {
         x.Insert(T);
         x.Get("c1")->Kind = static_cast<ChangeKind>(7);
       },
       "changeset: change c1: unknown kind ChangeKind(7)"},
      {"first failure ends the call",
       [](Set& x) {
         // The insert c1 is valid, c2 is the first empty DDL and c3 would fail as well, but the
         // error names c2 alone.
         x.Insert(T);
         x.AddDDL(T, "");
         x.AddDDL(T, ";");
       },
       "changeset: change c2: empty DDL"},
  };
  for (const auto& c : cases) {
    Set x;
    c.stage(x);
    PlanOptions o{.DetectConcurrentEdits = c.concurrent, .Schema = &schema};
    auto p = x.Plan(d.pg, o);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().Message(), c.want) << c.name;
    // The failure is also available as a typed PlanError, so a caller can find the change by ID
    // without parsing the message, which is put together from ID and Err.
    const PlanError* pe = As<PlanError>(p.error());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ("changeset: change " + pe->ID + ": " + pe->Err.Message(), c.want);
    auto v = x.Preview(d.pg, o);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Message(), c.want);
  }
  Set x;
  EXPECT_FALSE(x.Delete(T, {{"id", N}}));  // refused: nothing staged
  // Adds to Changes directly, past the check in Delete. Plan finds the NULL key even without a
  // schema, and ErrNoKey can still be matched through the PlanError around it.
  x.Changes.push_back(Change{.ID = "c9", .Kind = ChangeKind::Delete, .Table = T, .Key = {{"id", N}}});
  EXPECT_TRUE(Is(x.Plan(d.pg, {}).error(), ErrNoKey));
}

// A geometry read in its text form is written back through ST_GeomFromText
// with the SRID it names, else the column's; a loaded value is compared as
// it was read; a text the server would make NULL of is never planned.
TEST(Planning, GeometryTextFormsKeepTheirSRID) {
  Dialects d;
  // Static so that the lambdas below can use it without a capture.
  static const driver::TableRef P{"public", "places"};
  driver::Table t;
  t.Ref = P;
  // Declares no SRID, so text without one is written with SRID 0. The copy pt declares 4326 and
  // uses that instead, which lets one table cover both defaults.
  driver::TableColumn geo{.Name = "g", .Type = "geometry", .Nullable = true, .ReadAs = "ST_AsText",
                          .WriteAs = "ST_GeomFromText", .Spatial = true};
  driver::TableColumn pt = geo;
  pt.Name = "p";
  pt.Type = "point";
  pt.SRID = 4326;
  t.Columns = {{.Name = "id", .Type = "int"}, geo, pt};
  t.PrimaryKey = {"id"};
  driver::Schema schema;
  schema.Tables = {t};
  // The start of the comparison with a loaded g. It rebuilds the text form on the server: plain
  // WKT for SRID 0, otherwise with SRID=n; in front, so a row whose SRID alone was changed no
  // longer matches.
  const std::string readG =
      "CAST(CONVERT(IF(ST_SRID(`g`) = 0, ST_AsText(`g`), CONCAT('SRID=', ST_SRID(`g`), ';', ST_AsText(`g`))) USING "
      "utf8mb4) AS BINARY) <=> CAST(CONVERT(";
  struct C {
    std::string name;
    std::function<void(Set&)> stage;
    std::string sql;
    std::vector<std::string> args;
    std::string preview;  // empty: the plan fails with sql as its error
  };
  // Sorted by name this would be g, id, p; the INSERT lists id, g, p because a known schema puts
  // columns in table order.
  const Values newRow{{"g", V("POINT(1 2)")}, {"p", V("POINT(5 6)")}, {"id", V("9")}};
  const std::vector<C> cases = {
      {"another SRID named",
       [](Set& x) { ASSERT_TRUE(x.Edit(P, {{"id", V("1")}}, "g", V("POINT(1 2)"), V("SRID=4326;POINT(3 4)"))); },
       "UPDATE `public`.`places` SET `g` = ST_GeomFromText(?, 4326)\n WHERE `id` = ?\n   AND " + readG +
           "? USING utf8mb4) AS BINARY)",
       {"'POINT(3 4)'", "'1'", "'POINT(1 2)'"},
       "UPDATE `public`.`places` SET `g` = ST_GeomFromText('POINT(3 4)', 4326)\n WHERE `id` = 1\n   AND " + readG +
           "'POINT(1 2)' USING utf8mb4) AS BINARY);"},
      {"the column's SRID, and SRID 0 named where it declares another",
       [](Set& x) {
         // p is staged before g, yet SET lists g first, in table order. SRID=0 named in the text
         // overrides the 4326 that p declares, and the prefix is stripped from the bound value.
         ASSERT_TRUE(x.Edit(P, {{"id", V("1")}}, "p", V("POINT(5 6)"), V("SRID=0;POINT(7 8)")));
         ASSERT_TRUE(x.Edit(P, {{"id", V("1")}}, "g", V("SRID=3857;POINT(1 2)"), V("POINT(3 4)")));
       },
       "UPDATE `public`.`places` SET `g` = ST_GeomFromText(?, 0), `p` = ST_GeomFromText(?, 0)\n WHERE `id` = ?\n"
       "   AND " + readG + "? USING utf8mb4) AS BINARY)\n   AND CAST(CONVERT(IF(ST_SRID(`p`) = 4326, ",
       {"'POINT(3 4)'", "'POINT(7 8)'", "'1'", "'SRID=3857;POINT(1 2)'", "'POINT(5 6)'"},
       "UPDATE `public`.`places` SET `g` = ST_GeomFromText('POINT(3 4)', 0), `p` = ST_GeomFromText('POINT(7 8)', 0)"},
      {"a new row",
       [&](Set& x) { x.Insert(P, &newRow); },
       "INSERT INTO `public`.`places` (`id`, `g`, `p`)\nVALUES (?, ST_GeomFromText(?, 0), ST_GeomFromText(?, 4326))",
       {"'9'", "'POINT(1 2)'", "'POINT(5 6)'"},
       "INSERT INTO `public`.`places` (`id`, `g`, `p`)\nVALUES (9, ST_GeomFromText('POINT(1 2)', 0), "
       "ST_GeomFromText('POINT(5 6)', 4326));"},
      {"NULL, and a value as its bytes",
       [](Set& x) {
         // A value given as bytes is bound as it is, without ST_GeomFromText, and so is NULL. The
         // loaded NULL of g is compared directly with <=>, MySQL's equality that lets NULL match
         // NULL.
         ASSERT_TRUE(x.Edit(P, {{"id", V("1")}}, "g", N, V("\\x000000000101000000000000000000f03f0000000000000040")));
         ASSERT_TRUE(x.Edit(P, {{"id", V("1")}}, "p", V("POINT(5 6)"), N));
       },
       "UPDATE `public`.`places` SET `g` = ?, `p` = ?\n WHERE `id` = ?\n   AND `g` <=> ?\n"
       "   AND CAST(CONVERT(IF(ST_SRID(`p`) = 4326, ",
       {"\\x000000000101000000000000000000f03f0000000000000040", "NULL", "'1'", "NULL", "'POINT(5 6)'"},
       "UPDATE `public`.`places` SET `g` = X'000000000101000000000000000000F03F0000000000000040', `p` = NULL"},
      {"an open ring",
       [](Set& x) { ASSERT_TRUE(x.Edit(P, {{"id", V("1")}}, "g", N, V("POLYGON((0 0,1 0,1 1))"))); },
       "changeset: change c1: g takes a shape in WKT, as in POINT(1 2) or SRID=4326;POINT(1 2): a ring that does not "
       "end on its first point (four points at least) at character 9",
       {}, ""},
      {"a new row's wrapped SRID",
       [](Set& x) {
         // 4294967296 is one above the largest 32-bit number and would wrap to 0, so it has to be
         // refused rather than written as another SRID.
         Values v{{"p", V("SRID=4294967296;POINT(1 2)")}};
         x.Insert(P, &v);
       },
       "changeset: change c1: p takes SRID=<a number from 0 to 4294967295>; before its WKT, as in "
       "SRID=4326;POINT(1 2)",
       {}, ""},
  };
  for (const auto& c : cases) {
    Set x;
    c.stage(x);
    const PlanOptions o{.DetectConcurrentEdits = true, .Schema = &schema};
    auto plan = x.Plan(*d.my, o);
    auto preview = x.Preview(*d.my, o);
    // In a failing case Plan and Preview must both give the error kept in sql.
    if (c.preview.empty()) {
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error().Message(), c.sql) << c.name;
      ASSERT_FALSE(preview) << c.name;
      EXPECT_EQ(preview.error().Message(), c.sql) << c.name;
      continue;
    }
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    ASSERT_EQ(plan->size(), 1u);
    // Compares only the beginning, because some cases leave out the long tail of the WHERE clause.
    // The arguments below are compared in full.
    EXPECT_TRUE((*plan)[0].SQL.starts_with(c.sql)) << c.name << "\n" << (*plan)[0].SQL;
    EXPECT_EQ(argTexts((*plan)[0].Args), c.args) << c.name;
    ASSERT_TRUE(preview) << c.name;
    EXPECT_TRUE((*preview)[0].starts_with(c.preview)) << c.name << "\n" << (*preview)[0];
  }
}

TEST(Planning, ShortLiterals) {
  Dialects d;
  std::string s80(80, 'x'), s81(81, 'y');
  std::string u81;
  // 81 characters but 162 bytes in UTF-8, to show that the limit counts characters and does not
  // cut one in half.
  for (int i = 0; i < 81; i++) u81 += "é";
  Set s;
  Values v{{"a", V(s80)}, {"b", V(s81)}, {"c", V(u81)}, {"d", N}};
  s.Insert({"", "t"}, &v);
  // Puts the long text in the key and in the loaded value too, so shortening is checked in WHERE
  // as well as in VALUES.
  EXPECT_TRUE(s.Edit({"", "t"}, {{"id", V(s81)}}, "a", V(s81), V("1")));
  // With a limit of 80, the text of exactly 80 stays whole, while those of 81 keep 80 characters
  // followed by an ellipsis.
  auto p = s.Preview(d.pg, {.DetectConcurrentEdits = true, .ShortLiterals = 80});
  ASSERT_TRUE(p.has_value());
  std::string y80(80, 'y'), u80;
  for (int i = 0; i < 80; i++) u80 += "é";
  EXPECT_EQ((*p)[0], "INSERT INTO \"t\" (\"a\", \"b\", \"c\", \"d\")\nVALUES ('" + s80 + "', '" + y80 + "…', '" + u80 +
                         "…', NULL);");
  EXPECT_EQ((*p)[1], "UPDATE \"t\" SET \"a\" = '1'\n WHERE \"id\" = '" + y80 + "…'\n   AND \"a\" IS NOT DISTINCT FROM '" +
                         y80 + "…';");
  auto full = s.Plan(d.pg, {.ShortLiterals = 80});
  // Shortening is for display: Plan gets the same option but still binds all 81 characters, since
  // a cut value would be written to the database.
  EXPECT_EQ(argTexts((*full)[0].Args)[1], "'" + s81 + "'");
}

}  // namespace
}  // namespace bexlune::changeset
