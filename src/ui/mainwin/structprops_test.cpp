// The structure tab's conversions from the schema model: references of
// columns (composite, repeated, short reference lists, other schemas),
// identity notes, index columns and notes, check columns, trigger texts,
// "Referenced by" rows, staged rows per operation, the counter and the
// footer's summary.

#include "ui/mainwin/structprops.h"

#include <gtest/gtest.h>

namespace bexlune::ui::mainwin {
namespace {

// Runs the conversions on schema objects built in memory, so no database is involved. One helper
// makes a bare column and the other makes a table packed with awkward cases; the first test sends
// that table through StructureProps and checks the resulting rows by position. The remaining tests
// feed small inputs of their own to single functions, mostly as lists of input and expected
// output. Each test builds its own data, so they can run in any order.
driver::TableColumn col(std::string name, std::string type = "integer") {
  driver::TableColumn c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  return c;
}

// The first test looks rows up by index, so reordering columns, keys, indexes or checks here
// shifts its expectations. Adding a column also changes the "5 columns" in the expected summary.
driver::Table orders() {
  driver::Table t;
  t.Ref = {"public", "orders"};
  t.Kind = "table";
  t.EstimatedRows = 48000;
  t.Columns = {col("id", "bigint"), col("customer_id"), col("region"), col("status", "text"), col("Total")};
  t.Columns[0].Identity = true;
  t.Columns[0].IdentityKind = "by default";
  t.Columns[3].Default = "'new'";
  t.Columns[4].Computed = true;
  t.Columns[4].Default = "1 + 1";
  // The Identity flag stays unset here, so the expected "sequence" note has to come from the
  // nextval default alone.
  t.Columns[2].Default = "nextval('orders_region_seq'::regclass)";
  t.PrimaryKey = {"id"};
  driver::ForeignKey a;
  a.Name = "orders_customer_fk";
  a.Columns = {"customer_id", "region"};
  a.Ref = {"public", "customers"};
  a.RefColumns = {"id", "region"};
  a.OnDelete = "CASCADE";
  a.OnUpdate = "NO ACTION";
  a.Deferrable = true;
  driver::ForeignKey b;
  b.Name = "orders_region_fk";
  // region is also in the first key, which tests that the earlier key supplies the reference.
  // status sits at position 1, while the reference list below has an entry at position 0 only.
  b.Columns = {"region", "status"};
  b.Ref = {"geo", "regions"};
  b.RefColumns = {"code"};  // shorter than the columns
  b.Match = "FULL";
  b.NotValid = true;
  t.ForeignKeys = {a, b};
  driver::Index pk;
  pk.Name = "orders_pkey";
  pk.Columns = {"id"};
  pk.Unique = pk.Primary = true;
  pk.Constraint = "primary key";
  pk.Invalid = true;
  pk.Method = "btree";
  driver::Index ex;
  ex.Name = "orders_expr_idx";
  // The three entries differ on purpose: an expression, a column with a direction and a quoted
  // mixed-case name. Only the last two should resolve to table columns.
  ex.Columns = {"lower(status)", "region DESC", "\"Total\""};
  ex.Include = {"status"};
  ex.Method = "btree";
  ex.Predicate = "status <> 'gone'";
  driver::Index uq;
  uq.Name = "orders_status_key";
  uq.Columns = {"status"};
  uq.Unique = true;
  uq.Constraint = "unique";
  t.Indexes = {pk, ex, uq};
  // The first flag yields the "no inherit" note and the second "not validated". The second
  // expression opens a quote that never closes.
  t.Checks = {{"total_ok", "\"Total\" > 0 AND status <> 'x'", false, true}, {"bad", "\"Total > 0", true, false}};
  driver::Trigger g;
  g.Name = "orders_audit";
  g.Timing = "AFTER";
  g.Events = {"INSERT", "UPDATE"};
  g.Row = true;
  g.Function = "audit()";
  g.Disabled = true;
  t.Triggers = {g};
  return t;
}

TEST(StructureProps, FromTheSchemaModel) {
  driver::Table t = orders();
  auto p = StructureProps("postgres", t);
  // Key is the address of the table passed in, not a value computed from its contents, so an equal
  // table stored elsewhere would get a different key.
  EXPECT_EQ(p.Key, &t);
  EXPECT_EQ(p.Table, "public.orders");
  EXPECT_EQ(p.DDLSource, "rebuilt from pg_catalog");
  struct tc {
    size_t i;
    const char* identity;
    bool pk, fk;
    const char* ref;
  };
  const tc cols[] = {
      {0, "by default", true, false, ""},
      {1, "", false, true, "customers.id"},
      {2, "sequence", false, true, "customers.region"},  // the first key that names it
      {3, "", false, true, ""},                           // named by a key whose reference list is short
      {4, "generated", false, false, ""},
  };
  for (const auto& c : cols) {
    const auto& s = p.Columns[c.i];
    EXPECT_EQ(s.Identity, c.identity) << s.Name;
    EXPECT_EQ(s.PK, c.pk) << s.Name;
    EXPECT_EQ(s.Ref, c.ref) << s.Name;
    if (c.i != 3) EXPECT_EQ(s.FK, c.fk) << s.Name;
  }
  EXPECT_FALSE(p.Columns[3].FK);  // no referenced column at its position
  EXPECT_EQ(p.Indexes[0].Note, "invalid");  // invalid wins over its primary key
  EXPECT_TRUE(p.Indexes[0].Constraint);
  // The text keeps the entries as written and appends the included columns. Cols below is
  // narrower: status is missing there although it occurs both inside lower() and in the include
  // list.
  EXPECT_EQ(p.Indexes[1].Columns, "lower(status), region DESC, \"Total\" \u00b7 include status");
  EXPECT_EQ(p.Indexes[1].Cols, (std::vector<std::string>{"region", "Total"}));
  EXPECT_EQ(p.Indexes[1].Note, "");
  EXPECT_FALSE(p.Indexes[1].Constraint);
  EXPECT_EQ(p.Indexes[2].Note, "unique constraint");
  EXPECT_EQ(p.ForeignKeys[0].Columns, "customer_id, region \u2192 id, region");
  // The target shares the table's schema, so the schema is dropped; geo.regions below lies in
  // another schema and keeps it.
  EXPECT_EQ(p.ForeignKeys[0].Table, "customers");
  EXPECT_EQ(p.ForeignKeys[0].Note, "deferrable");
  EXPECT_EQ(p.ForeignKeys[1].Table, "geo.regions");
  EXPECT_EQ(p.ForeignKeys[1].Note, "match full, not validated");
  // The expression names Total first, but the result follows the table, where status comes before
  // Total. The literal 'x' contributes nothing.
  EXPECT_EQ(p.Checks[0].Cols, (std::vector<std::string>{"status", "Total"}));
  EXPECT_EQ(p.Checks[0].Note, "not validated");
  EXPECT_TRUE(p.Checks[1].Cols.empty());  // an unterminated quote names nothing
  EXPECT_EQ(p.Checks[1].Note, "no inherit");
  EXPECT_EQ(p.Triggers[0].When, "AFTER INSERT or UPDATE \u00b7 each row");
  EXPECT_EQ(p.Triggers[0].Note, "disabled");
  // 48000 is shortened to ~48k, and the kind is left out for a plain table, whereas the view in
  // the next test shows its kind.
  EXPECT_EQ(StructureMeta(t), "public.orders \u00b7 5 columns \u00b7 ~48k rows");
}

TEST(StructureProps, SmallConversions) {
  EXPECT_EQ(ddlSource("mysql"), "SHOW CREATE TABLE");
  EXPECT_EQ(ddlSource("mariadb"), "SHOW CREATE TABLE");
  EXPECT_EQ(ddlSource("sqlite"), "as stored in sqlite_schema");
  EXPECT_EQ(ddlSource("postgres"), "rebuilt from pg_catalog");
  // Quotes come off only as a matching pair, and a doubled quote inside becomes a single one. A
  // lone quote or a mixed pair stays as it is, and an empty quoted name gives an empty string.
  const std::pair<const char*, const char*> names[] = {
      {"\"a\"\"b\"", "a\"b"}, {"`x``y`", "x`y"}, {"\"", "\""}, {"\"a`", "\"a`"}, {"plain", "plain"}, {"\"\"", ""}};
  for (auto [in, out] : names) EXPECT_EQ(unquoteName(in), out) << in;

  driver::Table t;
  t.Ref = {"", "v"};
  t.Kind = "view";
  t.Columns = {col("a b"), col("c")};
  // Four entries give two names: the quotes and the ASC suffix are dropped, and the later
  // spellings add no duplicates.
  EXPECT_EQ(indexColumns(t, {"\"a b\"", "c ASC", "C", "a b"}), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(ExprColumns(t, "'c' = x"), std::vector<std::string>{});  // inside a literal
  // The doubled quote in 'it''s' must not end the literal early. The column is listed once
  // although the expression mentions it twice.
  EXPECT_EQ(ExprColumns(t, "C > 0 and 'it''s' <> c"), std::vector<std::string>{"c"});
  EXPECT_EQ(StructureMeta(t), "v \u00b7 view \u00b7 2 columns");
  // One column checks the singular form, and 5 rows checks that a small estimate is printed
  // without rounding. With no estimate set, the summary above has no row part.
  t.Columns.resize(1);
  t.EstimatedRows = 5;
  EXPECT_EQ(StructureMeta(t), "v \u00b7 view \u00b7 1 column \u00b7 5 rows");
}

TEST(StructureProps, ReferrerRows) {
  driver::Referrer self{{"public", "orders"}, {}};
  self.Key.Columns = {"parent_id"};
  self.Key.RefColumns = {"id"};
  // With both flags set, the expected note says "deferred" and does not repeat "deferrable".
  self.Key.Deferrable = self.Key.Deferred = true;
  driver::Referrer other{{"sales", "lines"}, {}};
  other.Key.Columns = {"order_id"};
  other.Key.RefColumns = {"id"};
  other.Key.OnDelete = "CASCADE";
  auto rows = ReferrerRows("public", "orders", {self, other});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Table, "orders");
  EXPECT_EQ(rows[0].Note, "this table, deferred");
  EXPECT_EQ(rows[0].Columns, "parent_id \u2192 id");
  EXPECT_EQ(rows[1].Table, "sales.lines");
  EXPECT_EQ(rows[1].Note, "");
  EXPECT_EQ(rows[1].OnDelete, "CASCADE");
}

TEST(StructureProps, StagedRowPerOperation) {
  using namespace structure;
  struct tc {
    driver::DDLKind kind;
    StagedKind want;
    const char* to;
  };
  const tc cases[] = {
      {driver::DDLKind::RenameColumn, StagedRenameColumn, "new_name"},
      {driver::DDLKind::DropColumn, StagedDropColumn, ""},
      {driver::DDLKind::ChangeType, StagedType, "bigint"},
      {driver::DDLKind::SetNullable, StagedNullability, ""},
      {driver::DDLKind::SetDefault, StagedDefault, "now()"},
      {driver::DDLKind::SetNextValue, StagedNextValue, "1000"},
      {driver::DDLKind::Truncate, StagedOther, ""},
      {driver::DDLKind::RenameTable, StagedOther, ""},
  };
  for (const auto& c : cases) {
    // All the value fields are filled for each kind, so To can match only if the conversion picks
    // the field belonging to that kind, such as Type for ChangeType.
    driver::DDLOp op;
    op.Kind = c.kind;
    op.Column = "status";
    op.NewName = "new_name";
    op.Type = "bigint";
    op.Default = "now()";
    op.Nullable = true;
    op.Next = 1000;
    auto s = StagedRow("7", "SQL;", true, &op);
    EXPECT_EQ(s.Kind, c.want) << int(c.kind);
    EXPECT_EQ(s.To, c.to) << int(c.kind);
    EXPECT_EQ(s.Column, "status");
    EXPECT_TRUE(s.Destructive);
  }
  driver::DDLOp add;
  add.Kind = driver::DDLKind::AddColumn;
  // Column stays empty for an added column; the row is expected to take its column name from
  // NewName.
  add.NewName = "coupon";
  add.Type = "text";
  add.Default = "'x'";
  add.Nullable = true;
  auto a = StagedRow("1", "ALTER;", false, &add);
  EXPECT_EQ(a.Kind, StagedAddColumn);
  EXPECT_EQ(a.Column, "coupon");
  EXPECT_EQ(a.Type, "text");
  EXPECT_TRUE(a.Nullable);
  driver::DDLOp ix;
  ix.Kind = driver::DDLKind::AddIndex;
  ix.Index.Name = "i";
  // The flag beside each name means descending, so b with true becomes "b DESC".
  ix.Index.Columns = {{"a", false}, {"b", true}};
  ix.Index.Unique = true;
  auto i = StagedRow("2", "CREATE;", false, &ix);
  EXPECT_EQ(i.IndexCols, "a, b DESC");
  EXPECT_TRUE(i.Unique);
  driver::DDLOp dx;
  dx.Kind = driver::DDLKind::DropIndex;
  dx.IndexName = "old";
  EXPECT_EQ(StagedRow("3", "", false, &dx).Index, "old");
  // Without an operation the row falls back to StagedOther but still carries its SQL, so the
  // change remains visible.
  auto none = StagedRow("4", "DROP;", true, nullptr);
  EXPECT_EQ(none.Kind, StagedOther);
  EXPECT_EQ(none.SQL, "DROP;");
}

TEST(StructureProps, Counter) {
  driver::AutoIncrement a{"id", 121, 120, true, "orders_id_seq"};
  auto c = CounterProps(a, std::nullopt, false);
  EXPECT_EQ(c.Column, "id");
  EXPECT_EQ(c.Next, "121");
  // Loading takes precedence over a value: the same counter is passed in, yet the column stays
  // blank.
  auto l = CounterProps(a, std::nullopt, true);
  EXPECT_TRUE(l.Loading);
  EXPECT_EQ(l.Column, "");
  auto e = CounterProps(std::nullopt, Error("no access"), false);
  EXPECT_EQ(e.Err, "no access");
  auto n = CounterProps(std::nullopt, std::nullopt, false);
  EXPECT_EQ(n.Column, "");
  EXPECT_FALSE(n.Loading);
}

}  // namespace
}  // namespace bexlune::ui::mainwin
