// The PostgreSQL dialect against the test server: catalog reading of a
// fixture schema, every structure-change plan run for real, table and
// routine DDL text that recreates the object, and sequence reading.

#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/pgtest.h"
#include <map>

#include "sqltext/lex.h"

namespace bexlune::driver::postgres {
namespace {

using pgtest::All;
using pgtest::One;

const Dialect dialect;

// Runs every statement of a script, one at a time.
Status RunScript(RawSession& s, std::string_view script) {
  for (const auto& st : sqltext::Split(sqltext::FlavorPostgres, script)) {
    std::string_view text = script.substr(st.start, st.end - st.start);
    bool blank = true;
    for (const auto& t : sqltext::Lex(sqltext::FlavorPostgres, text)) blank = blank && !sqltext::Significant(t.kind);
    if (blank) continue;
    auto r = s.Exec(Context::Background(), text, {});
    if (!r) return Fail(Wrapf(r.error(), "{}", text));
  }
  return Ok();
}

std::string Fixture(const std::string& s) {
  return "CREATE SCHEMA " + s + ";\n" +
         "CREATE TABLE " + s + ".parent (id serial PRIMARY KEY, code text NOT NULL UNIQUE, note text COLLATE \"C\");\n" +
         "COMMENT ON TABLE " + s + ".parent IS 'the parents';\n" +
         "COMMENT ON COLUMN " + s + ".parent.code IS 'it''s the code';\n" +
         "CREATE TABLE " + s + ".child (\n"
         "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
         "  parent_id int REFERENCES " + s + ".parent (id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,\n"
         "  qty int NOT NULL DEFAULT 1 CHECK (qty > 0),\n"
         "  price numeric(10,2),\n"
         "  total numeric GENERATED ALWAYS AS (qty * price) STORED,\n"
         "  a int NOT NULL,\n"
         "  b int NOT NULL,\n"
         "  UNIQUE (a, b),\n"
         "  CONSTRAINT child_a_key UNIQUE (a)\n"
         ") WITH (fillfactor = 70);\n" +
         "ALTER TABLE " + s + ".child ADD CONSTRAINT child_price_check CHECK (price >= 0) NOT VALID;\n" +
         "CREATE INDEX child_cover ON " + s + ".child (price DESC NULLS LAST, qty NULLS FIRST, b DESC) INCLUDE (a) WHERE price > 0;\n" +
         "CREATE UNIQUE INDEX child_expr ON " + s + ".child (lower(b::text));\n" +
         "CREATE FUNCTION " + s + ".touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;\n" +
         "CREATE TRIGGER child_touch BEFORE INSERT OR DELETE OR UPDATE ON " + s + ".child FOR EACH ROW EXECUTE FUNCTION " + s + ".touch();\n" +
         "ALTER TABLE " + s + ".child DISABLE TRIGGER child_touch;\n" +
         "CREATE TABLE " + s + ".events (id int, at date NOT NULL, PRIMARY KEY (id, at)) PARTITION BY RANGE (at);\n" +
         "CREATE TABLE " + s + ".events_2024 PARTITION OF " + s + ".events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');\n" +
         "CREATE INDEX events_at ON " + s + ".events (at);\n" +
         "CREATE UNLOGGED TABLE " + s + ".scratch (n int);\n" +
         "CREATE VIEW " + s + ".v AS SELECT id, code FROM " + s + ".parent;\n" +
         "CREATE MATERIALIZED VIEW " + s + ".mv AS SELECT 1 AS one WITH NO DATA;\n" +
         "CREATE PROCEDURE " + s + ".p(n int) LANGUAGE sql AS $$ SELECT 1 $$;\n" +
         "CREATE FUNCTION " + s + ".add(a int, b int DEFAULT 2) RETURNS int LANGUAGE sql AS $$ SELECT a + b $$;\n" +
         "CREATE AGGREGATE " + s + ".total(int) (sfunc = int4pl, stype = int);\n";
}

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(Postgres);
    dialer_ = pgtest::Dialer();
    auto s = pgtest::Open(pgtest::Profile(true, "require"), *dialer_);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s_ = std::move(*s);
    schema_ = pgtest::Unique("cat");
    auto st = RunScript(*s_, Fixture(schema_));
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }
  void TearDown() override {
    if (!s_) return;
    // clean-up: a failure here does not change what the test checked
    if (s_->TxStatus() != TxStatus::Idle) (void)s_->Exec(Context::Background(), "ROLLBACK", {});
    // clean-up: a failure here does not change what the test checked
    (void)s_->Exec(Context::Background(), "DROP SCHEMA " + schema_ + " CASCADE", {});
  }

  const Table* table(const Schema& sc, const std::string& name) { return sc.Table({schema_, name}); }

  std::unique_ptr<transport::Direct> dialer_;
  std::unique_ptr<RawSession> s_;
  std::string schema_;
};

TEST_F(Catalog, IntrospectFixture) {
  auto sc = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(sc.has_value()) << sc.error().Message();
  EXPECT_EQ(sc->Database, testing::Servers().Postgres.Database);
  EXPECT_NE(std::find(sc->Schemas.begin(), sc->Schemas.end(), schema_), sc->Schemas.end());
  EXPECT_NE(std::find(sc->Databases.begin(), sc->Databases.end(), sc->Database), sc->Databases.end());
  EXPECT_EQ(sc->SearchPath, std::vector<std::string>{"public"});

  std::vector<std::string> tables;
  for (const auto& t : sc->Tables)
    if (t.Ref.Schema == schema_) tables.push_back(t.Ref.Name + ":" + t.Kind + ":" + std::to_string(t.EstimatedRows));
  EXPECT_EQ(tables, (std::vector<std::string>{"child:table:-1", "events:partitioned table:-1",
                                              "mv:materialized view:-1", "parent:table:-1", "scratch:table:-1",
                                              "v:view:-1"}));

  const Table* parent = table(*sc, "parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->Comment, "the parents");
  EXPECT_EQ(std::to_string(parent->OID), One(*s_, "SELECT '" + schema_ + ".parent'::regclass::oid::text"));
  ASSERT_EQ(parent->Columns.size(), 3u);
  EXPECT_EQ(parent->Columns[0].Default, "nextval('" + schema_ + ".parent_id_seq'::regclass)");
  EXPECT_EQ(parent->Columns[1].Comment, "it's the code");
  EXPECT_FALSE(parent->Columns[1].Nullable);
  EXPECT_TRUE(parent->Columns[2].Nullable);
  EXPECT_EQ(parent->Columns[2].Number, 3);

  const Table* child = table(*sc, "child");
  ASSERT_NE(child, nullptr);
  const TableColumn* id = child->Column("id");
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->Identity);
  EXPECT_EQ(id->IdentityKind, "always");
  const TableColumn* total = child->Column("total");
  ASSERT_NE(total, nullptr);
  EXPECT_TRUE(total->Computed);
  EXPECT_EQ(total->Generated, "stored");
  EXPECT_EQ(total->Default, "((qty)::numeric * price)");
  EXPECT_EQ(child->Column("price")->Type, "numeric(10,2)");
  EXPECT_EQ(child->PrimaryKey, std::vector<std::string>{"id"});
  EXPECT_EQ(child->UniqueKeys, (std::vector<std::vector<std::string>>{{"a"}, {"a", "b"}}));

  std::vector<std::string> idx;
  for (const auto& ix : child->Indexes) idx.push_back(ix.Name);
  EXPECT_EQ(idx, (std::vector<std::string>{"child_pkey", "child_a_b_key", "child_a_key", "child_cover", "child_expr"}));
  const Index& pk = child->Indexes[0];
  EXPECT_TRUE(pk.Primary);
  EXPECT_EQ(pk.Constraint, "primary key");
  EXPECT_EQ(child->Indexes[2].Constraint, "unique");
  const Index& cover = child->Indexes[3];
  EXPECT_EQ(cover.Columns, (std::vector<std::string>{"price DESC NULLS LAST", "qty NULLS FIRST", "b DESC"}));
  EXPECT_EQ(cover.Include, std::vector<std::string>{"a"});
  EXPECT_EQ(cover.Predicate, "(price > (0)::numeric)");
  EXPECT_EQ(cover.Method, "btree");
  EXPECT_EQ(cover.Constraint, "");
  EXPECT_TRUE(cover.Def.starts_with("CREATE INDEX child_cover ON " + schema_ + ".child USING btree"));
  const Index& expr = child->Indexes[4];
  EXPECT_TRUE(expr.Unique);
  EXPECT_EQ(expr.Columns, std::vector<std::string>{"lower(b::text)"});
  EXPECT_TRUE(child->Indexed("id"));
  EXPECT_TRUE(child->Indexed("a"));
  EXPECT_FALSE(child->Indexed("qty"));

  ASSERT_EQ(child->ForeignKeys.size(), 1u);
  const ForeignKey& fk = child->ForeignKeys[0];
  EXPECT_EQ(fk.Columns, std::vector<std::string>{"parent_id"});
  EXPECT_EQ(fk.Ref, (TableRef{schema_, "parent"}));
  EXPECT_EQ(fk.RefColumns, std::vector<std::string>{"id"});
  EXPECT_EQ(fk.OnDelete, "CASCADE");
  EXPECT_EQ(fk.OnUpdate, "NO ACTION");
  EXPECT_EQ(fk.Match, "SIMPLE");
  EXPECT_TRUE(fk.Deferrable);
  EXPECT_TRUE(fk.Deferred);
  EXPECT_FALSE(fk.NotValid);
  auto refs = sc->ReferencedBy({schema_, "parent"});
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Table.Name, "child");

  ASSERT_EQ(child->Checks.size(), 2u);
  EXPECT_EQ(child->Checks[0].Name, "child_price_check");
  EXPECT_TRUE(child->Checks[0].NotValid);
  EXPECT_EQ(child->Checks[0].Expr, "price >= 0::numeric");
  EXPECT_EQ(child->Checks[1].Name, "child_qty_check");
  EXPECT_FALSE(child->Checks[1].NotValid);

  ASSERT_EQ(child->Triggers.size(), 1u);
  const Trigger& tr = child->Triggers[0];
  EXPECT_EQ(tr.Timing, "BEFORE");
  EXPECT_EQ(tr.Events, (std::vector<std::string>{"INSERT", "UPDATE", "DELETE"}));
  EXPECT_TRUE(tr.Row);
  EXPECT_TRUE(tr.Disabled);
  EXPECT_EQ(tr.Function, schema_ + ".touch");

  const Table* events = table(*sc, "events");
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->PrimaryKey, (std::vector<std::string>{"id", "at"}));

  std::vector<std::string> fns;
  for (const auto& f : sc->Functions)
    if (f.Schema == schema_) fns.push_back(f.Name + "(" + f.Args + ")->" + f.Result + (f.Procedure ? " proc" : ""));
  EXPECT_EQ(fns, (std::vector<std::string>{"add(a integer, b integer)->integer", "p(IN n integer)-> proc",
                                           "touch()->trigger"}));
}

TEST_F(Catalog, InvalidAndPartialUniqueIndexesAreNoKeys) {
  const std::string& s = schema_;
  ASSERT_TRUE(RunScript(*s_, "CREATE TABLE " + s + ".dup (x int NOT NULL, y int NOT NULL);"
                              "INSERT INTO " + s + ".dup VALUES (1, 1), (1, 2);"
                              "CREATE UNIQUE INDEX dup_y_part ON " + s + ".dup (y) WHERE y > 0")
                  .has_value());
  // A concurrent build that fails leaves an invalid index behind.
  EXPECT_FALSE(s_->Exec(Context::Background(), "CREATE UNIQUE INDEX CONCURRENTLY dup_x ON " + s + ".dup (x)", {})
                   .has_value());
  auto sc = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(sc.has_value()) << sc.error().Message();
  const Table* t = table(*sc, "dup");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->UniqueKeys.empty());
  EXPECT_TRUE(t->EditKey().empty());
  ASSERT_EQ(t->Indexes.size(), 2u);
  EXPECT_EQ(t->Indexes[0].Name, "dup_x");
  EXPECT_TRUE(t->Indexes[0].Invalid);
  EXPECT_EQ(t->Indexes[1].Name, "dup_y_part");
  EXPECT_FALSE(t->Indexes[1].Invalid);
  EXPECT_EQ(t->Indexes[1].Predicate, "(y > 0)");
}

TEST_F(Catalog, EstimatesAfterAnalyse) {
  ASSERT_TRUE(s_->Exec(Context::Background(), "ANALYZE " + schema_ + ".scratch", {}).has_value());
  auto sc = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(sc.has_value());
  EXPECT_EQ(table(*sc, "scratch")->EstimatedRows, 0);
  EXPECT_EQ(table(*sc, "v")->EstimatedRows, -1);
}

TEST_F(Catalog, IntrospectErrorsNameTheStatement) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto sc = dialect.Introspect(ctx, *s_);
  ASSERT_FALSE(sc.has_value());
  EXPECT_EQ(sc.error().Message(), "postgres: introspect schemas: statement cancelled: context canceled");
  EXPECT_TRUE(Is(sc.error(), ErrStatementCanceled));
}

// ---- structure-change plans, run -----------------------------------------------

TEST_F(Catalog, EveryPlanRuns) {
  const std::string& s = schema_;
  ASSERT_TRUE(RunScript(*s_, "CREATE TABLE " + s + ".w (id serial PRIMARY KEY, n int, j jsonb);"
                              "INSERT INTO " + s + ".w (n) SELECT g FROM generate_series(1, 41) g;"
                              "CREATE TABLE " + s + ".idt (id int GENERATED BY DEFAULT AS IDENTITY, x int);")
                  .has_value());
  auto run = [&](DDLOp op) -> std::string {
    op.Table = {s, op.Table.Name.empty() ? "w" : op.Table.Name};
    if (op.TableKind.empty()) op.TableKind = "table";
    auto plan = dialect.PlanDDL(op);
    if (!plan) return "plan: " + plan.error().Message();
    auto r = s_->Exec(Context::Background(), plan->SQL, {});
    if (!r) return "run: " + plan->SQL + ": " + r.error().Message();
    return "";
  };
  auto col = [&](const std::string& c) {
    return One(*s_, "SELECT format_type(atttypid, atttypmod) || ' ' || attnotnull || ' ' || "
                    "coalesce(pg_get_expr(d.adbin, d.adrelid), '-') FROM pg_attribute a LEFT JOIN pg_attrdef d ON "
                    "d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE attrelid = '" + s +
                    ".w'::regclass AND attname = '" + c + "' AND NOT attisdropped");
  };
  DDLOp o;

  o = {}; o.Kind = DDLKind::AddColumn; o.NewName = "made"; o.Type = "timestamptz"; o.Default = "now()";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("made"), "timestamp with time zone true now()");

  o = {}; o.Kind = DDLKind::RenameColumn; o.Column = "made"; o.NewName = "Made At";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("Made At"), "timestamp with time zone true now()");

  o = {}; o.Kind = DDLKind::ChangeType; o.Column = "n"; o.Type = "text"; o.Using = "n::text || '!'";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "SELECT n FROM " + s + ".w WHERE id = 1"), "1!");

  o = {}; o.Kind = DDLKind::SetNullable; o.Column = "n"; o.Nullable = false;
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("n"), "text true -");
  o.Nullable = true;
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("n"), "text false -");

  o = {}; o.Kind = DDLKind::SetDefault; o.Column = "n"; o.Default = "'x' || 'y'";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("n"), "text false ('x'::text || 'y'::text)");
  o.Default = "";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("n"), "text false -");

  o = {}; o.Kind = DDLKind::AddIndex; o.Index = {"w_n", {{"n", true}, {"id", false}}, true, "", "id > 0", false};
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "SELECT pg_get_indexdef('" + s + ".w_n'::regclass)"),
            "CREATE UNIQUE INDEX w_n ON " + s + ".w USING btree (n DESC, id) WHERE (id > 0)");
  o = {}; o.Kind = DDLKind::AddIndex; o.Index = {"w_j", {{"j", false}}, false, "gin", "", true};
  auto plan = dialect.PlanDDL([&] { DDLOp x = o; x.Table = {s, "w"}; return x; }());
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->Outside);
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "SELECT indisvalid::text FROM pg_index WHERE indexrelid = '" + s + ".w_j'::regclass"), "true");
  // Concurrently cannot run inside a transaction: that is why it is planned outside.
  ASSERT_TRUE(s_->Exec(Context::Background(), "BEGIN", {}).has_value());
  o.Index.Name = "w_j2";
  EXPECT_NE(run(o).find("25001"), std::string::npos);
  ASSERT_TRUE(s_->Exec(Context::Background(), "ROLLBACK", {}).has_value());

  o = {}; o.Kind = DDLKind::DropIndex; o.IndexName = "w_j";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::DropIndex; o.IndexName = "w_pkey"; o.Constraint = true;
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "SELECT count(*)::text FROM pg_constraint WHERE conrelid = '" + s + ".w'::regclass"), "0");

  // Next values: a serial column through its sequence, an identity column directly.
  auto sc = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(sc.has_value());
  auto ai = dialect.AutoIncrement(Context::Background(), *s_, *table(*sc, "w"));
  ASSERT_TRUE(ai.has_value()) << ai.error().Message();
  ASSERT_TRUE(ai->has_value());
  o = {}; o.Kind = DDLKind::SetNextValue; o.Column = "id"; o.Next = 500; o.Sequence = (*ai)->Sequence;
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "INSERT INTO " + s + ".w (n) VALUES ('z') RETURNING id::text"), "500");
  o = {}; o.Kind = DDLKind::SetNextValue; o.Table.Name = "idt"; o.Column = "id"; o.Next = 77;
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "INSERT INTO " + s + ".idt (x) VALUES (1) RETURNING id::text"), "77");

  o = {}; o.Kind = DDLKind::DropColumn; o.Column = "Made At";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(col("Made At"), "<not one value>");

  o = {}; o.Kind = DDLKind::Truncate;
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "SELECT count(*)::text FROM " + s + ".w"), "0");

  o = {}; o.Kind = DDLKind::RenameTable; o.NewName = "w2";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::RenameTable; o.Table.Name = "v"; o.TableKind = "view"; o.NewName = "v2";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::RenameTable; o.Table.Name = "mv"; o.TableKind = "materialized view"; o.NewName = "mv2";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::DropTable; o.Table.Name = "mv2"; o.TableKind = "materialized view";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::DropTable; o.Table.Name = "v2"; o.TableKind = "view";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::DropTable; o.Table.Name = "events"; o.TableKind = "partitioned table";
  EXPECT_EQ(run(o), "");
  o = {}; o.Kind = DDLKind::DropTable; o.Table.Name = "w2";
  EXPECT_EQ(run(o), "");
  EXPECT_EQ(One(*s_, "SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relnamespace = '" + s +
                         "'::regnamespace AND relkind IN ('r', 'v', 'm', 'p')"),
            "child,idt,parent,scratch");
}

TEST_F(Catalog, AutoIncrementCounters) {
  const std::string& s = schema_;
  ASSERT_TRUE(RunScript(*s_, "INSERT INTO " + s + ".parent (code) SELECT 'c' || g FROM generate_series(1, 41) g;"
                              "CREATE TABLE " + s + ".loose (n serial, x int);"
                              "CREATE TABLE " + s + ".plain (x int DEFAULT 3);"
                              "CREATE SEQUENCE " + s + ".by5 INCREMENT 5;"
                              "SELECT nextval('" + s + ".by5');"
                              "CREATE TABLE " + s + ".stepped (k int PRIMARY KEY DEFAULT nextval('" + s + ".by5'));")
                  .has_value());
  auto sc = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(sc.has_value());
  auto counter = [&](const char* name) { return dialect.AutoIncrement(Context::Background(), *s_, *table(*sc, name)); };

  auto parent = counter("parent");
  ASSERT_TRUE(parent.has_value() && parent->has_value()) << (parent ? "none" : parent.error().Message());
  EXPECT_EQ(**parent, (driver::AutoIncrement{"id", 42, 41, true, s + ".parent_id_seq"}));

  auto child = counter("child");  // identity, indexed, empty
  ASSERT_TRUE(child.has_value() && child->has_value());
  EXPECT_EQ(**child, (driver::AutoIncrement{"id", 1, 0, false, ""}));

  auto loose = counter("loose");  // never called, not indexed: no largest value read
  ASSERT_TRUE(loose.has_value() && loose->has_value());
  EXPECT_EQ(**loose, (driver::AutoIncrement{"n", 1, 0, false, s + ".loose_n_seq"}));

  auto stepped = counter("stepped");  // a sequence it does not own, increment 5, called once
  ASSERT_TRUE(stepped.has_value() && stepped->has_value()) << (stepped ? "" : stepped.error().Message());
  EXPECT_EQ(**stepped, (driver::AutoIncrement{"k", 6, 0, false, s + ".by5"}));

  auto plain = counter("plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->has_value());
}

// ---- DDL text ------------------------------------------------------------------------

TEST_F(Catalog, TableDDLRecreatesTheObjects) {
  auto before = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(before.has_value());
  // Read every text first, drop everything, then run the texts in an order
  // that suits their dependencies.
  const std::vector<std::string> order = {"parent", "child", "events", "scratch", "v", "mv"};
  std::map<std::string, std::string> texts;
  for (const auto& name : order) {
    auto ddl = dialect.TableDDL(Context::Background(), *s_, {schema_, name});
    ASSERT_TRUE(ddl.has_value()) << name << ": " << ddl.error().Message();
    texts[name] = *ddl;
  }
  ASSERT_TRUE(RunScript(*s_, "DROP VIEW " + schema_ + ".v; DROP MATERIALIZED VIEW " + schema_ + ".mv;" +
                                 "DROP TABLE " + schema_ + ".child, " + schema_ + ".parent, " + schema_ + ".events, " +
                                 schema_ + ".scratch")
                  .has_value());
  for (const auto& name : order) {
    auto st = RunScript(*s_, texts[name]);
    ASSERT_TRUE(st.has_value()) << name << ": " << st.error().Message() << "\n" << texts[name];
  }
  auto after = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(after.has_value());
  for (const auto& name : order) {
    const Table* a = table(*before, name);
    const Table* b = table(*after, name);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(a->Kind, b->Kind) << name;
    EXPECT_EQ(a->Comment, b->Comment) << name;
    EXPECT_EQ(a->Columns, b->Columns) << name;
    EXPECT_EQ(a->PrimaryKey, b->PrimaryKey) << name;
    EXPECT_EQ(a->UniqueKeys, b->UniqueKeys) << name;
    EXPECT_EQ(a->Indexes, b->Indexes) << name;
    EXPECT_EQ(a->ForeignKeys, b->ForeignKeys) << name;
    EXPECT_EQ(a->Checks, b->Checks) << name;
    EXPECT_EQ(a->Triggers, b->Triggers) << name;
    auto again = dialect.TableDDL(Context::Background(), *s_, {schema_, name});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, texts[name]) << name;
  }
}

TEST_F(Catalog, TableDDLText) {
  auto child = dialect.TableDDL(Context::Background(), *s_, {schema_, "child"});
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  const std::string& s = schema_;
  EXPECT_EQ(*child,
            "CREATE TABLE " + s + ".child (\n"
            "  id        bigint GENERATED ALWAYS AS IDENTITY,\n"
            "  parent_id integer,\n"
            "  qty       integer DEFAULT 1 NOT NULL,\n"
            "  price     numeric(10,2),\n"
            "  total     numeric GENERATED ALWAYS AS (((qty)::numeric * price)) STORED,\n"
            "  a         integer NOT NULL,\n"
            "  b         integer NOT NULL,\n"
            "  CONSTRAINT child_pkey PRIMARY KEY (id),\n"
            "  CONSTRAINT child_a_b_key UNIQUE (a, b),\n"
            "  CONSTRAINT child_a_key UNIQUE (a),\n"
            "  CONSTRAINT child_qty_check CHECK (qty > 0),\n"
            "  CONSTRAINT child_parent_id_fkey FOREIGN KEY (parent_id) REFERENCES " + s +
                ".parent(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED\n"
            ") WITH (fillfactor=70);\n"
            "\n"
            "ALTER TABLE " + s + ".child ADD CONSTRAINT child_price_check CHECK (price >= 0::numeric) NOT VALID;\n"
            "\n"
            "CREATE INDEX child_cover ON " + s + ".child USING btree (price DESC NULLS LAST, qty NULLS FIRST, b DESC) "
            "INCLUDE (a) WHERE price > 0::numeric;\n"
            "CREATE UNIQUE INDEX child_expr ON " + s + ".child USING btree (lower(b::text));\n"
            "\n"
            "CREATE TRIGGER child_touch BEFORE INSERT OR DELETE OR UPDATE ON " + s + ".child FOR EACH ROW EXECUTE "
            "FUNCTION " + s + ".touch();\n"
            "\n"
            "ALTER TABLE " + s + ".child DISABLE TRIGGER child_touch;\n");

  auto parent = dialect.TableDDL(Context::Background(), *s_, {schema_, "parent"});
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(*parent,
            "CREATE TABLE " + s + ".parent (\n"
            "  id   serial,\n"
            "  code text NOT NULL,\n"
            "  note text COLLATE pg_catalog.\"C\",\n"
            "  CONSTRAINT parent_pkey PRIMARY KEY (id),\n"
            "  CONSTRAINT parent_code_key UNIQUE (code)\n"
            ");\n"
            "\n"
            "COMMENT ON TABLE " + s + ".parent IS 'the parents';\n"
            "COMMENT ON COLUMN " + s + ".parent.code IS 'it''s the code';\n");

  auto events = dialect.TableDDL(Context::Background(), *s_, {schema_, "events"});
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(*events, "CREATE TABLE " + s + ".events (\n  id integer NOT NULL,\n  at date NOT NULL,\n"
                     "  CONSTRAINT events_pkey PRIMARY KEY (id, at)\n) PARTITION BY RANGE (at);\n\n"
                     "CREATE INDEX events_at ON " + s + ".events USING btree (at);\n");

  auto scratch = dialect.TableDDL(Context::Background(), *s_, {schema_, "scratch"});
  ASSERT_TRUE(scratch.has_value());
  EXPECT_EQ(*scratch, "CREATE UNLOGGED TABLE " + s + ".scratch (\n  n integer\n);\n");

  auto v = dialect.TableDDL(Context::Background(), *s_, {schema_, "v"});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "CREATE VIEW " + s + ".v AS\n SELECT parent.id,\n    parent.code\n   FROM " + s + ".parent;\n");

  auto mv = dialect.TableDDL(Context::Background(), *s_, {schema_, "mv"});
  ASSERT_TRUE(mv.has_value());
  EXPECT_EQ(*mv, "CREATE MATERIALIZED VIEW " + s + ".mv AS\n SELECT 1 AS one\nWITH NO DATA;\n");

  auto seq = dialect.TableDDL(Context::Background(), *s_, {schema_, "parent_id_seq"});
  ASSERT_FALSE(seq.has_value());
  EXPECT_EQ(seq.error().Message(),
            "postgres: table ddl: " + s + ".parent_id_seq is not a table or view of this database");
}

TEST_F(Catalog, TableDDLLeavesTheSearchPathOfAnOpenTransaction) {
  ASSERT_TRUE(RunScript(*s_, "BEGIN; SET LOCAL search_path = " + schema_ + ", public").has_value());
  auto ddl = dialect.TableDDL(Context::Background(), *s_, {schema_, "scratch"});
  ASSERT_TRUE(ddl.has_value()) << ddl.error().Message();
  EXPECT_EQ(One(*s_, "SHOW search_path"), schema_ + ", public");
  EXPECT_EQ(One(*s_, "SELECT count(*)::text FROM scratch"), "0");  // still found unqualified
  EXPECT_EQ(s_->TxStatus(), TxStatus::Active);
  ASSERT_TRUE(RunScript(*s_, "ROLLBACK").has_value());
  // Outside a transaction each statement had its own.
  ddl = dialect.TableDDL(Context::Background(), *s_, {schema_, "scratch"});
  ASSERT_TRUE(ddl.has_value());
  EXPECT_EQ(One(*s_, "SHOW search_path"), "\"$user\", public");
}

TEST_F(Catalog, FunctionDDL) {
  auto sc = dialect.Introspect(Context::Background(), *s_);
  ASSERT_TRUE(sc.has_value());
  for (const auto& f : sc->Functions) {
    if (f.Schema != schema_) continue;
    auto ddl = dialect.FunctionDDL(Context::Background(), *s_, f);
    ASSERT_TRUE(ddl.has_value()) << f.Name << ": " << ddl.error().Message();
    EXPECT_TRUE(ddl->starts_with("CREATE OR REPLACE ")) << *ddl;
    EXPECT_TRUE(ddl->ends_with("\n") && !ddl->ends_with("\n\n")) << *ddl;
    if (f.Name == "add") {
      EXPECT_NE(ddl->find("b integer DEFAULT 2"), std::string::npos) << *ddl;
      ASSERT_TRUE(RunScript(*s_, "DROP FUNCTION " + schema_ + ".add").has_value());
      ASSERT_TRUE(s_->Exec(Context::Background(), *ddl, {}).has_value());
      EXPECT_EQ(One(*s_, "SELECT " + schema_ + ".add(40)::text"), "42");
    }
  }
  auto missing = dialect.FunctionDDL(Context::Background(), *s_, {schema_, "total", "integer", "integer", false});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "postgres: function ddl: " + schema_ + ".total(integer) is not a function of this database");
}

}  // namespace
}  // namespace bexlune::driver::postgres
