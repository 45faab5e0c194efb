// The structure edit dialogs' words per engine, the values they open
// with, and the operations their values make: index columns and names,
// the next counter value, and the one-line toast text.

#include "ui/mainwin/structedit.h"

#include <gtest/gtest.h>

namespace bexlune::ui::mainwin {
namespace {

// The fixture for most tests below: four text columns of public.orders. "Note" has a capital
// letter so that name lookups can be checked for exact case, and the schema is set because titles
// and error messages show the table as public.orders.
driver::Table orders() {
  driver::Table t;
  t.Ref = {"public", "orders"};
  for (const char* n : {"id", "status", "created_at", "Note"}) {
    driver::TableColumn c;
    c.Name = n;
    c.Type = "text";
    t.Columns.push_back(c);
  }
  // The default is SQL text with its quotes, so the default dialog is expected to open with 'new'
  // quoted, not with the bare word.
  t.Columns[1].Default = "'new'";
  // A computed column holds its expression in Default. OpeningValues expects a blank default for
  // it, since upper(status) is not a default the user could edit.
  t.Columns[3].Computed = true;
  t.Columns[3].Default = "upper(status)";
  return t;
}

// Each row gives the typed text and either the columns wanted or the exact error. Rows with table
// set to false pass a null table, which turns off the check that the names exist, so made-up names
// can test the quoting alone.
TEST(StructureEdit, ParseIndexColumns) {
  driver::Table t = orders();
  struct tc {
    const char* text;
    bool table;
    std::vector<driver::IndexColumn> want;
    const char* err;
  };
  // The direction word is read in any case, but column names must match exactly: status passes and
  // Status fails. Inside quotes a doubled mark stands for one, so `a``b` DESC becomes the name
  // a`b, descending.
  const tc cases[] = {
      {"status, created_at DESC", true, {{"status", false}, {"created_at", true}}, ""},
      {" status asc ,  created_at  Desc ", true, {{"status", false}, {"created_at", true}}, ""},
      {"\"Note\"", true, {{"Note", false}}, ""},
      {"`a``b` DESC", false, {{"a`b", true}}, ""},
      {"\"x\"\"y\"", false, {{"x\"y", false}}, ""},
      {"DESC", false, {{"DESC", false}}, ""},  // the word needs a blank before it
      {"   ", true, {}, "name at least one column for the index"},
      {"status,", true, {}, "an index column is empty: check the commas"},
      {"status,,id", true, {}, "an index column is empty: check the commas"},
      {"Status", true, {}, "there is no column named Status in public.orders"},
      {"\"a,b\"", true, {}, "there is no column named \"a in public.orders"},  // the split comes first
  };
  for (const auto& c : cases) {
    auto r = ParseIndexColumns(c.text, c.table ? &t : nullptr);
    // A row with an error text must fail; the others must give the wanted columns in the typed
    // order.
    if (*c.err) {
      // ASSERT leaves the test here on a wrong success, because error() may be read only from a
      // result that failed.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), c.err) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

// The name is cut before the suffix is added, so "_key" or "_idx" survives however long the table
// and column names are.
TEST(StructureEdit, IndexName) {
  std::vector<driver::IndexColumn> cols{{"status", false}, {"created_at", true}};
  EXPECT_EQ(IndexName("orders", cols, false), "orders_status_created_at_idx");
  EXPECT_EQ(IndexName("orders", cols, true), "orders_status_created_at_key");
  // Cut at 59 bytes on a character boundary: "é" is two bytes.
  std::string table(58, 'a');
  // The table's 58 bytes and "_" make 59, and "é" would take it to 61. The cut falls just before
  // "é", which leaves the joining "_" in place and gives two underscores in a row.
  std::string name = IndexName(table, {{"é", false}}, false);
  EXPECT_EQ(name, table + "__idx");  // 59 bytes: the table and "_"
  // The 59 bytes kept and the 4 of the suffix make 63, the longest name PostgreSQL keeps in full
  // by default.
  EXPECT_LE(name.size(), 63u);
  // 57 + "_" + "é" is 60 bytes: 59 would cut "é" in two, so it goes whole.
  std::string t2(57, 'b');
  EXPECT_EQ(IndexName(t2, {{"é", false}}, true), t2 + "__key");
  std::string t3(56, 'c');
  // Here 56 bytes, "_" and the two of "é" come to exactly 59, so nothing is cut. This row and the
  // one above hold the limit from both sides.
  EXPECT_EQ(IndexName(t3, {{"é", false}}, true), t3 + "_\u00e9_key");
}

// The values and check boxes reach editOp by position, as the form lists them, so the same
// position can mean different things per engine. The cases pin down which position feeds which
// part of the operation.
TEST(StructureEdit, OperationsPerEngine) {
  driver::Table t = orders();
  driver::TableRef ref = t.Ref;
  // The blank second value is the index name. It makes editOp build one from the columns, and the
  // first box, unique, is why the name expected below ends in "_key".
  std::vector<std::string> idx{"status, created_at DESC", "", "hash", "status <> 'x'"};
  std::vector<bool> boxes{true, true};
  // PostgreSQL: method, condition and the concurrent build.
  auto pg = editOp("postgres", kit::EditAddIndex, "", false, &t, ref, idx, boxes);
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->Kind, driver::DDLKind::AddIndex);
  EXPECT_EQ(pg->Index.Name, "orders_status_created_at_key");
  EXPECT_EQ(pg->Index.Method, "hash");
  EXPECT_EQ(pg->Index.Where, "status <> 'x'");
  EXPECT_TRUE(pg->Index.Concurrently);
  // MySQL: the third field is the type; no condition, no concurrent build.
  auto my = editOp("mysql", kit::EditAddIndex, "", false, &t, ref, {"status", "ix", "fulltext", "status > 1"}, boxes);
  ASSERT_TRUE(my);
  // A typed name is used as it stands, with no suffix added, although the unique box is set.
  EXPECT_EQ(my->Index.Name, "ix");
  EXPECT_EQ(my->Index.Method, "fulltext");
  EXPECT_EQ(my->Index.Where, "");
  EXPECT_FALSE(my->Index.Concurrently);
  // SQLite: the third field is the condition.
  auto lite = editOp("sqlite", kit::EditAddIndex, "", false, &t, ref, {"id", "", "id > 0"}, {false});
  ASSERT_TRUE(lite);
  EXPECT_EQ(lite->Index.Where, "id > 0");
  EXPECT_EQ(lite->Index.Method, "");
  // The unique box is off here, so the built name ends in "_idx".
  EXPECT_EQ(lite->Index.Name, "orders_id_idx");
  // The column list is the only value passed, with no boxes at all. The parser's error must come
  // back unchanged, so the user reads what is wrong with the commas.
  auto bad = editOp("postgres", kit::EditAddIndex, "", false, &t, ref, {"status,"}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "an index column is empty: check the commas");

  // The blanks around the name are trimmed, and the form's one box says whether the column may be
  // null.
  auto add = editOp("postgres", kit::EditAddColumn, "", false, &t, ref, {" coupon ", "text", "'x'"}, {true});
  ASSERT_TRUE(add);
  EXPECT_EQ(add->NewName, "coupon");
  EXPECT_EQ(add->Default, "'x'");
  EXPECT_TRUE(add->Nullable);
  // The second value is the conversion expression, which goes into PostgreSQL's USING clause. For
  // MariaDB it must be dropped even when one is passed; the PostgreSQL case below keeps the same
  // text.
  auto type = editOp("mariadb", kit::EditColumnType, "status", false, &t, ref, {"varchar(9)", "status::int"}, {});
  ASSERT_TRUE(type);
  EXPECT_EQ(type->Using, "");
  EXPECT_EQ(type->Column, "status");
  auto typePG = editOp("postgres", kit::EditColumnType, "status", false, &t, ref, {"int", "status::int"}, {});
  EXPECT_EQ(typePG->Using, "status::int");
  auto ren = editOp("postgres", kit::EditRenameColumn, "status", false, &t, ref, {"state"}, {});
  EXPECT_EQ(ren->Kind, driver::DDLKind::RenameColumn);
  EXPECT_EQ(ren->NewName, "state");
  // A blank default is not an error: it still makes a SetDefault operation, with an empty Default.
  auto def = editOp("postgres", kit::EditSetDefault, "status", false, &t, ref, {""}, {});
  EXPECT_EQ(def->Kind, driver::DDLKind::SetDefault);
  EXPECT_EQ(def->Default, "");
  // Table stays the current reference, orders, because the statement must find the table under its
  // present name.
  auto rt = editOp("sqlite", kit::EditRenameTable, "", false, &t, ref, {"orders2"}, {});
  EXPECT_EQ(rt->Kind, driver::DDLKind::RenameTable);
  EXPECT_EQ(rt->Table, ref);
  // Dropping a column has no dialog and so no values to turn into an operation; editOp answers
  // with an error instead of an empty operation.
  auto none = editOp("postgres", kit::EditDropColumn, "status", false, &t, ref, {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "nothing to stage");
}

// Checks the number's parsing, the engine rules for values that are too low, and the dialog's
// hints, all against one counter.
TEST(StructureEdit, NextValue) {
  driver::TableRef ref{"public", "orders"};
  // The counter of id: the next value is 121, and the largest id in the table is 120.
  driver::AutoIncrement c{"id", 121, 120, true, "orders_id_seq"};
  struct tc {
    const char* engine;
    const char* column;
    bool counter;
    const char* value;
    int64_t want;
    const char* err;
  };
  // Grouping commas and outer blanks are accepted. Twenty nines do not fit in 64 bits and get the
  // same message as text that is no number. At 120, the largest id, PostgreSQL refuses, while the
  // MySQL row takes the value and the SQLite row takes even 5.
  const tc cases[] = {
      {"postgres", "id", true, "1,000,000", 1000000, ""},
      {"postgres", "id", true, " 121 ", 121, ""},
      {"postgres", "id", true, "120", 0,
       "the largest id is 120: a value at or below it makes inserts fail with a duplicate key. Choose 121 or more"},
      {"mysql", "id", true, "120", 120, ""},
      {"sqlite", "id", true, "5", 5, ""},
      {"postgres", "id", true, "0", 0, "the next value must be a whole number, 1 or more"},
      {"postgres", "id", true, "1.5", 0, "the next value must be a whole number, 1 or more"},
      {"postgres", "id", true, "", 0, "the next value must be a whole number, 1 or more"},
      {"postgres", "id", true, "99999999999999999999", 0, "the next value must be a whole number, 1 or more"},
      {"postgres", "id", false, "5", 0, "the counter of id is not read yet: reload the structure"},
      {"postgres", "other", true, "5", 0, "the counter of other is not read yet: reload the structure"},
  };
  for (const auto& k : cases) {
    // The counter belongs to id, so asking for the column "other" must fail just as a missing
    // counter does, not change the counter of id.
    auto r = nextValueOp(k.engine, kit::EditNextValue, k.column, false,
                         k.counter ? std::optional(c) : std::nullopt, k.value, ref);
    if (*k.err) {
      ASSERT_FALSE(r) << k.engine << " " << k.value;
      EXPECT_EQ(r.error().Message(), k.err);
    } else {
      ASSERT_TRUE(r) << k.engine << " " << k.value << ": " << r.error().Message();
      EXPECT_EQ(r->Next, k.want);
      EXPECT_EQ(r->Sequence, "orders_id_seq");
      EXPECT_EQ(r->Kind, driver::DDLKind::SetNextValue);
    }
  }
  // The smallest value the hint offers is the largest id plus one: 120 gives 121.
  EXPECT_EQ(nextValueProps("postgres", kit::EditNextValue, "id", false, c).Fields[0].Hint,
            "The largest id now is 120. Choose 121 or more: a lower value makes inserts fail with a duplicate key.");
  EXPECT_EQ(nextValueProps("mariadb", kit::EditNextValue, "id", false, c).Fields[0].Hint,
            "The largest id now is 120. MariaDB takes 121 instead of a lower value.");
  // Without a known largest id the hint can name no lower bound, so it falls back to the plain
  // rule for the number.
  c.HasMax = false;
  auto s = nextValueProps("sqlite", kit::EditNextValue, "id", false, c);
  EXPECT_EQ(s.Fields[0].Hint, "A whole number, 1 or more.");
  EXPECT_EQ(s.Title, "Set the next value of id");
  EXPECT_EQ(s.Text, "The next row given no id takes this value, and those after it count on from there.");
}

// Counts the fields and boxes of each form, because editOp reads its values by position and a
// field added or moved would shift them.
TEST(StructureEdit, FormsPerEngine) {
  driver::Table t = orders();
  struct tc {
    const char* engine;
    kit::StructureEditKind kind;
    const char* title;
    size_t fields, checks;
    float width;
  };
  // The SQLite type change shows the fallback: with no form of its own it gets the general one
  // with two fields. Dropping a column has no form, so every part of its spec stays empty.
  const tc cases[] = {
      {"postgres", kit::EditAddColumn, "Add a column to public.orders", 3, 1, 0},
      {"postgres", kit::EditRenameColumn, "Rename column status", 1, 0, 0},
      {"postgres", kit::EditColumnType, "Change the type of status", 2, 0, 0},
      {"postgres", kit::EditSetDefault, "Set the default of status", 1, 0, 0},
      {"postgres", kit::EditAddIndex, "Add an index to public.orders", 4, 2, 500},
      {"postgres", kit::EditRenameTable, "Rename public.orders", 1, 0, 0},
      {"sqlite", kit::EditAddIndex, "Add an index to public.orders", 3, 1, 500},
      {"sqlite", kit::EditColumnType, "Change the type of status", 2, 0, 0},  // the general form
      {"mysql", kit::EditColumnType, "Change the type of status", 1, 0, 0},
      {"mariadb", kit::EditAddIndex, "Add an index to public.orders", 3, 1, 500},
      {"mysql", kit::EditDropColumn, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The same column name goes to each kind; the forms that act on the whole table leave it out
    // of their titles.
    auto s = editProps(c.engine, c.kind, "status", false, t);
    EXPECT_EQ(s.Title, c.title) << c.engine << " " << int(c.kind);
    EXPECT_EQ(s.Fields.size(), c.fields) << c.engine << " " << int(c.kind);
    EXPECT_EQ(s.Checks.size(), c.checks) << c.engine << " " << int(c.kind);
    EXPECT_EQ(s.Width, c.width) << c.engine << " " << int(c.kind);
  }
  // The text must name MariaDB, not MySQL, although the two engines share their forms.
  EXPECT_EQ(editProps("mariadb", kit::EditAddIndex, "", false, t).Text, "MariaDB builds it while reads and writes go on.");
  EXPECT_EQ(editProps("mariadb", kit::EditAddIndex, "", false, t).Fields[2].Options,
            (std::vector<std::string>{"btree", "hash", "fulltext", "spatial"}));
  EXPECT_EQ(editProps("postgres", kit::EditColumnType, "status", false, t).Fields[1].Placeholder, "status::integer");
}

// The opening values stand in the order of the form's fields, and an edit of something that exists
// starts from its present state.
TEST(StructureEdit, OpeningValues) {
  driver::Table t = orders();
  driver::AutoIncrement c{"id", 42};
  struct tc {
    const char* engine;
    kit::StructureEditKind kind;
    const char* name;
    std::vector<std::string> values;
    std::vector<bool> checks;
  };
  // A type change opens with the current type and a blank conversion. A column that is not in the
  // table, "gone", gives a blank default instead of no dialog.
  const tc cases[] = {
      {"postgres", kit::EditAddColumn, "", {"", "", ""}, {true}},
      {"postgres", kit::EditRenameColumn, "status", {"status"}, {}},
      {"postgres", kit::EditColumnType, "status", {"text", ""}, {}},
      {"postgres", kit::EditSetDefault, "status", {"'new'"}, {}},
      {"postgres", kit::EditSetDefault, "Note", {""}, {}},  // computed
      {"postgres", kit::EditSetDefault, "gone", {""}, {}},
      {"sqlite", kit::EditAddIndex, "", {"", "", ""}, {false}},
      {"mysql", kit::EditAddIndex, "", {"", "", "btree", ""}, {false, false}},
      {"postgres", kit::EditRenameTable, "", {"orders"}, {}},
      {"postgres", kit::EditNextValue, "id", {"42"}, {}},
  };
  for (const auto& k : cases) {
    auto v = editValues(k.engine, k.kind, k.name, t, c, true);
    ASSERT_TRUE(v) << int(k.kind);
    EXPECT_EQ(v->values, k.values) << int(k.kind) << " " << k.name;
    EXPECT_EQ(v->checks, k.checks) << int(k.kind);
  }
  // The next-value dialog cannot open before the counter is read, as it would have no number to
  // start from.
  EXPECT_FALSE(editValues("postgres", kit::EditNextValue, "id", t, std::nullopt, false));
  EXPECT_FALSE(editValues("postgres", kit::EditDropColumn, "id", t, std::nullopt, true));
}

TEST(StructureEdit, OneLine) {
  const std::tuple<const char*, size_t, const char*> cases[] = {
      {"  ALTER TABLE\n\torders   ADD x; ", 90, "ALTER TABLE orders ADD x;"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},
      {"", 5, ""},
  };
  // The limit counts characters, not bytes, and includes the "…": seven letters cut to 6 keep
  // five, and four "é" cut to 3 keep two.
  for (auto [in, n, out] : cases) EXPECT_EQ(oneLine(in, n), out) << in;
}

}  // namespace
}  // namespace bexlune::ui::mainwin
