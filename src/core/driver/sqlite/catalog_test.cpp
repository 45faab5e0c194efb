/*
 * Checks what the SQLite dialect reads from a database and how it reports failures. The fixture
 * builds two database files, attaches the second to a session on the first and introspects them,
 * and its tests then look only at the resulting Schema, apart from one insert that confirms
 * SQLite's own behaviour. The parser tests need no database and hand CREATE texts straight to the
 * parse functions. The last test puts a wrapper around a real session that fails chosen queries,
 * and compares the error text of the step that ran them.
 */
#include <gtest/gtest.h>

#include "core/driver/sqlite/sqlite.h"
#include "core/driver/sqlite/testutil_test.h"

namespace bexlune::driver::sqlite {
namespace {

using namespace testing;

// Expected values below repeat pieces of this text exactly, such as "price * qty", so even a
// change of spacing here can break them. The order of the declarations matters as well: the index
// and foreign key tests expect entries in reverse order of declaration.
const char* kSchema = R"sql(
CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL CHECK (length(name) > 0), price REAL, qty INTEGER,
  total REAL AS (price * qty) STORED, CONSTRAINT price_pos CHECK (price > 0));
CREATE TABLE users (email TEXT, code TEXT PRIMARY KEY, deleted INTEGER DEFAULT 0, half TEXT AS (substr(email, 1, 2)),
  UNIQUE (code, email), CONSTRAINT "u ""1""" UNIQUE (email));
CREATE UNIQUE INDEX u ON users (lower(email) COLLATE NOCASE DESC, code) WHERE deleted = 0;
CREATE UNIQUE INDEX by_code ON users (code DESC);
CREATE TABLE w (k INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID;
CREATE TABLE s (a INTEGER PRIMARY KEY, b TEXT) STRICT;
CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, tid INT REFERENCES t ON DELETE CASCADE,
  uc TEXT, ue TEXT, FOREIGN KEY (uc, ue) REFERENCES users (code, email) ON UPDATE NO ACTION);
CREATE VIEW v AS SELECT id, name FROM t;
CREATE TRIGGER tr INSTEAD OF UPDATE OF name ON v BEGIN SELECT 1; END;
CREATE TRIGGER ta AFTER INSERT ON t BEGIN SELECT 1; END;
CREATE TRIGGER tb DELETE ON t BEGIN SELECT 1; END;
CREATE VIRTUAL TABLE docs USING fts5(body);
)sql";

// Copies both names into a TableRef, so tests can pass plain literals.
const Table* find(const Schema& s, std::string_view schema, std::string_view name) {
  return s.Table({std::string(schema), std::string(name)});
}

class SQLiteCatalog : public ::testing::Test {
 protected:
  // Runs again for each test of the fixture, so the insert in one test is not seen by another. A
  // failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    MakeDB(dir_.Path("main.db"), kSchema);
    MakeDB(dir_.Path("other.db"), "CREATE TABLE extra (x);");
    raw_ = OpenRaw(dir_.Path("main.db"));
    // An attached database belongs to the connection, so this must come before Introspect and go
    // through the same session; otherwise aux would not be seen.
    ASSERT_TRUE(raw_->Exec(Context::Background(), "ATTACH ?1 AS aux", {dir_.Path("other.db")}));
    auto s = Dialect().Introspect(Context::Background(), *raw_);
    ASSERT_TRUE(s) << s.error().Message();
    schema_ = std::move(*s);
  }
  // Members are destroyed in reverse order, so the session goes before the directory that holds
  // its files. Keep dir_ declared ahead of raw_.
  TempDir dir_;
  std::unique_ptr<RawSession> raw_;
  Schema schema_;
};

TEST_F(SQLiteCatalog, DatabasesAndTables) {
  // The database is named by its file name, without the directory.
  EXPECT_EQ(schema_.Database, "main.db");
  EXPECT_EQ(schema_.Schemas, (std::vector<std::string>{"main", "aux"}));
  EXPECT_EQ(schema_.SearchPath, (std::vector<std::string>{"main"}));
  std::vector<std::string> names;
  // Tables come sorted by name within a database, but main comes before aux although "aux" sorts
  // first.
  for (const auto& t : schema_.Tables) names.push_back(t.Ref.String() + ":" + t.Kind);
  // The full-text table's shadow tables are ordinary tables of the file.
  EXPECT_EQ(names, (std::vector<std::string>{"main.docs:table", "main.docs_config:table", "main.docs_content:table",
                                             "main.docs_data:table", "main.docs_docsize:table", "main.docs_idx:table",
                                             "main.orders:table", "main.s:table", "main.t:table",
                                             "main.users:table", "main.v:view", "main.w:table", "aux.extra:table"}));
  // The virtual table is listed but not described: it has no columns, although it was declared
  // with body, no indexes, and -1 in place of a row estimate.
  const Table* docs = find(schema_, "main", "docs");
  EXPECT_TRUE(docs->Columns.empty());
  EXPECT_TRUE(docs->Indexes.empty());
  EXPECT_EQ(docs->EstimatedRows, -1);
  EXPECT_EQ(find(schema_, "aux", "extra")->Columns.at(0).Name, "x");
}

TEST_F(SQLiteCatalog, ColumnsKeysChecksGenerated) {
  const Table* t = find(schema_, "main", "t");
  ASSERT_NE(t, nullptr);
  // The generated column counts too: id, name, price, qty and total make five.
  ASSERT_EQ(t->Columns.size(), 5u);
  // An INTEGER PRIMARY KEY of a rowid table is an alias of the rowid. SQLite fills it in when the
  // insert gives no value, which makes it an identity column, and it cannot hold NULL even though
  // NOT NULL is not written.
  const TableColumn* id = t->Column("id");
  EXPECT_TRUE(id->Identity);
  EXPECT_EQ(id->IdentityKind, "by default");
  EXPECT_FALSE(id->Nullable);
  EXPECT_FALSE(t->Column("name")->Nullable);
  EXPECT_TRUE(t->Column("price")->Nullable);
  const TableColumn* total = t->Column("total");
  EXPECT_TRUE(total->Computed);
  EXPECT_EQ(total->Generated, "stored");
  // For a computed column, Default carries the generating expression, without its outer
  // parentheses.
  EXPECT_EQ(total->Default, "price * qty");
  EXPECT_EQ(t->PrimaryKey, (std::vector<std::string>{"id"}));
  // SQLite keeps no separate index for a rowid alias. The key still gets an entry, with the method
  // "rowid" to tell it from a real btree.
  ASSERT_FALSE(t->Indexes.empty());
  EXPECT_EQ(t->Indexes[0].Name, "PRIMARY KEY");
  EXPECT_EQ(t->Indexes[0].Method, "rowid");
  EXPECT_EQ(t->Indexes[0].Def, "PRIMARY KEY (id)");
  // One check is written on a column and the other on the table, and both land in the same list.
  // The unnamed one has an empty Name and no CONSTRAINT part in its Def; the other has its name
  // put in quotes.
  ASSERT_EQ(t->Checks.size(), 2u);
  EXPECT_EQ(t->Checks[0].Expr, "length(name) > 0");
  EXPECT_EQ(t->Checks[0].Def, "CHECK (length(name) > 0)");
  EXPECT_EQ(t->Checks[0].Name, "");
  EXPECT_EQ(t->Checks[1].Name, "price_pos");
  EXPECT_EQ(t->Checks[1].Def, "CONSTRAINT \"price_pos\" CHECK (price > 0)");

  const Table* users = find(schema_, "main", "users");
  // The declaration says neither STORED nor VIRTUAL, and SQLite then takes VIRTUAL.
  EXPECT_EQ(users->Column("half")->Generated, "virtual");
  EXPECT_EQ(users->Column("half")->Default, "substr(email, 1, 2)");
  EXPECT_EQ(users->Column("deleted")->Default, "0");
}

// A text primary key of an ordinary rowid table accepts NULL, so it is not
// reported as NOT NULL; WITHOUT ROWID and STRICT tables do enforce it.
TEST_F(SQLiteCatalog, PrimaryKeyNullability) {
  EXPECT_TRUE(find(schema_, "main", "users")->Column("code")->Nullable);
  // Confirms on the engine itself that this key column takes NULL, so the nullable flag above
  // matches what SQLite does.
  ASSERT_TRUE(raw_->Exec(Context::Background(), "INSERT INTO users(code) VALUES (NULL)", {}));
  const Table* w = find(schema_, "main", "w");
  EXPECT_FALSE(w->Column("k")->Nullable);
  // Without a rowid there is nothing to alias, so the same INTEGER PRIMARY KEY declaration is no
  // identity column here, and the key is a real btree.
  EXPECT_FALSE(w->Column("k")->Identity);
  ASSERT_FALSE(w->Indexes.empty());
  EXPECT_EQ(w->Indexes[0].Name, "PRIMARY KEY");
  EXPECT_EQ(w->Indexes[0].Method, "btree");
  EXPECT_TRUE(w->Indexes[0].Primary);
  EXPECT_EQ(w->Indexes.size(), 1u);
  const Table* s = find(schema_, "main", "s");
  EXPECT_FALSE(s->Column("a")->Nullable);
  // STRICT changes type checking but keeps the rowid, so the alias still holds.
  EXPECT_TRUE(s->Column("a")->Identity);
}

TEST_F(SQLiteCatalog, IndexesAndUniqueKeys) {
  const Table* users = find(schema_, "main", "users");
  std::vector<std::string> got;
  // Flattens an index to "name | first column | constraint | predicate | method", so that one
  // comparison covers the order and the main fields.
  for (const auto& ix : users->Indexes)
    got.push_back(ix.Name + " | " + (ix.Columns.empty() ? "" : ix.Columns[0]) + " | " + ix.Constraint + " | " +
                  ix.Predicate + " | " + ix.Method);
  // The list runs from the last created index back to the key declared first in the table. Indexes
  // that come from constraints are labelled by their kind and columns: the constraint declared
  // with the name u "1" shows up as "UNIQUE (email)".
  EXPECT_EQ(got, (std::vector<std::string>{
                     "by_code | code DESC |  |  | btree",
                     "u | (lower(email)) DESC |  | deleted = 0 | btree",
                     "UNIQUE (email) | email | unique |  | btree",
                     "UNIQUE (code, email) | code | unique |  | btree",
                     "PRIMARY KEY | code | primary key |  | btree",
                 }));
  const Index* u = nullptr;
  // Loops by reference because u keeps the address after the loop; a copy would leave it dangling.
  for (const auto& ix : users->Indexes)
    if (ix.Name == "u") u = &ix;
  ASSERT_NE(u, nullptr);
  // An expression key is put in parentheses and loses its COLLATE part, while DESC is kept:
  // lower(email) COLLATE NOCASE DESC becomes (lower(email)) DESC. Ascending keys get no suffix.
  EXPECT_EQ(u->Columns, (std::vector<std::string>{"(lower(email)) DESC", "code"}));
  EXPECT_TRUE(u->Def.starts_with("CREATE UNIQUE INDEX u ON users"));
  // Constraint keys first, then fewer columns, then by name; the partial
  // expression index gives none.
  EXPECT_EQ(users->UniqueKeys,
            (std::vector<std::vector<std::string>>{{"email"}, {"code", "email"}, {"code"}}));
  // The primary key column is the edit key even though code accepts NULL, and ahead of {"email"},
  // which is first in UniqueKeys.
  EXPECT_EQ(users->EditKey(), (std::vector<std::string>{"code"}));
}

TEST_F(SQLiteCatalog, ForeignKeysAndReferrers) {
  const Table* o = find(schema_, "main", "orders");
  ASSERT_EQ(o->ForeignKeys.size(), 2u);
  // So the composite key, declared after the one on tid, is the first element.
  const ForeignKey& a = o->ForeignKeys[0];
  const ForeignKey& b = o->ForeignKeys[1];
  // SQLite numbers keys from the last declared.
  EXPECT_EQ(a.Name, "fk_uc_ue");
  // The declaration gives the key no name; fk_uc_ue is made from its columns.
  EXPECT_EQ(a.Ref, (TableRef{"main", "users"}));
  EXPECT_EQ(a.RefColumns, (std::vector<std::string>{"code", "email"}));
  // ON UPDATE NO ACTION was written out in the schema but is missing here, because it is the
  // default action.
  EXPECT_EQ(a.Def, "FOREIGN KEY (\"uc\", \"ue\") REFERENCES \"users\" (\"code\", \"email\")");
  EXPECT_EQ(b.Name, "fk_tid");
  // The declaration says just REFERENCES t. With no column named, the key points at the primary
  // key of t, so id has to be filled in.
  EXPECT_EQ(b.RefColumns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(b.OnDelete, "CASCADE");
  EXPECT_EQ(b.Def, "FOREIGN KEY (\"tid\") REFERENCES \"t\" (\"id\") ON DELETE CASCADE");
  // The same key seen from the other side: orders is the one table that refers to t.
  auto refs = schema_.ReferencedBy({"main", "t"});
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Table.Name, "orders");
}

TEST_F(SQLiteCatalog, Triggers) {
  const Table* v = find(schema_, "main", "v");
  ASSERT_EQ(v->Triggers.size(), 1u);
  EXPECT_EQ(v->Triggers[0].Name, "tr");
  EXPECT_EQ(v->Triggers[0].Timing, "INSTEAD OF");
  // The trigger is declared UPDATE OF name; the column list is not part of the event.
  EXPECT_EQ(v->Triggers[0].Events, (std::vector<std::string>{"UPDATE"}));
  // SQLite has row triggers only, so this holds although FOR EACH ROW is not written.
  EXPECT_TRUE(v->Triggers[0].Row);
  const Table* t = find(schema_, "main", "t");
  ASSERT_EQ(t->Triggers.size(), 2u);
  EXPECT_EQ(t->Triggers[0].Name, "ta");
  EXPECT_EQ(t->Triggers[0].Timing, "AFTER");
  EXPECT_EQ(t->Triggers[0].Events, (std::vector<std::string>{"INSERT"}));
  // tb is declared without a timing, which SQLite reads as BEFORE.
  EXPECT_EQ(t->Triggers[1].Timing, "BEFORE");
  EXPECT_EQ(t->Triggers[1].Events, (std::vector<std::string>{"DELETE"}));
  // Views get their columns read like tables do: id and name.
  EXPECT_EQ(v->Columns.size(), 2u);
}

// Covers the four ways SQLite quotes names: double quotes, brackets, backticks and single quotes.
// The parser only reads text, so the statement need not be one SQLite would accept: it has two
// primary keys, and AUTOINCREMENT together with WITHOUT ROWID. The parentheses and comma in
// NUMERIC(10, 2) must not be taken for the end of a column.
TEST(SQLiteParser, Table) {
  auto d = ParseTable(
      "CREATE TABLE \"x\"\"y\" ([a b] INT CONSTRAINT c1 CHECK(a>0) DEFAULT (1+2), `g` AS (a*2) VIRTUAL, "
      "n NUMERIC(10, 2) CHECK (n IS NOT NULL), id INTEGER PRIMARY KEY AUTOINCREMENT, CHECK (a < n), "
      "CONSTRAINT 'q''x' CHECK (1), PRIMARY KEY (a)) WITHOUT ROWID, STRICT");
  EXPECT_FALSE(d.Virtual);
  EXPECT_TRUE(d.WithoutRowid);
  EXPECT_TRUE(d.Strict);
  EXPECT_TRUE(d.Autoincrement);
  ASSERT_EQ(d.Generated.size(), 1u);
  // The short form AS (...) counts without GENERATED ALWAYS, and the name comes back without its
  // backticks.
  EXPECT_EQ(d.Generated[0], (std::pair<std::string, std::string>{"g", "a*2"}));
  // Checks of columns and of the table come in the order of the text. Names are quoted anew, so
  // 'q''x' becomes "q'x", while the expression keeps its own spacing: CHECK(a>0) gives CHECK
  // (a>0).
  std::vector<std::string> defs;
  for (const auto& c : d.Checks) defs.push_back(c.Def);
  EXPECT_EQ(defs, (std::vector<std::string>{"CONSTRAINT \"c1\" CHECK (a>0)", "CHECK (n IS NOT NULL)", "CHECK (a < n)",
                                            "CONSTRAINT \"q'x\" CHECK (1)"}));
  // Keywords match in any case, and TEMP may stand before VIRTUAL.
  EXPECT_TRUE(ParseTable("create virtual table f using fts5(a)").Virtual);
  EXPECT_TRUE(ParseTable("CREATE TEMP VIRTUAL TABLE f USING fts5(a)").Virtual);
  // An expression whose parentheses never close gives no check at all, not half of one.
  auto broken = ParseTable("CREATE TABLE t (a CHECK (a > 0");
  EXPECT_TRUE(broken.Checks.empty());
  EXPECT_TRUE(ParseTable("").Checks.empty());
}

TEST(SQLiteParser, IndexAndTrigger) {
  auto ix = ParseIndex("CREATE UNIQUE INDEX u ON t (lower(email) COLLATE NOCASE DESC, id ASC, \"x\") WHERE deleted = 0");
  // COLLATE and the direction are cut from the keys, but quotes stay, so "x" is still quoted here,
  // unlike the names ParseTable returns.
  EXPECT_EQ(ix.Keys, (std::vector<std::string>{"lower(email)", "id", "\"x\""}));
  EXPECT_EQ(ix.Where, "deleted = 0");
  EXPECT_TRUE(ParseIndex("").Keys.empty());
  // A text that ends before the key list gives no keys.
  EXPECT_TRUE(ParseIndex("CREATE INDEX i ON t").Keys.empty());
  // Both events joined by OR are collected, and the DELETE in the body must not count as a third.
  auto tr = ParseTrigger("CREATE TRIGGER x BEFORE INSERT OR UPDATE ON t BEGIN DELETE FROM y; END");
  EXPECT_EQ(tr.Timing, "BEFORE");
  EXPECT_EQ(tr.Events, (std::vector<std::string>{"INSERT", "UPDATE"}));
  EXPECT_TRUE(tr.Def.starts_with("CREATE TRIGGER x"));
}

}  // namespace
}  // namespace bexlune::driver::sqlite

namespace bexlune::driver::sqlite {
namespace {

// A raw session that fails every statement holding a given text and passes
// the rest to a real one.
class FailOn : public RawSession {
 public:
  // Keeps only a reference, so the real session has to outlive the wrapper; the needle is its own
  // copy.
  FailOn(RawSession& real, std::string needle) : real_(real), needle_(std::move(needle)) {}
  Status Cancel(const Context& c) override { return real_.Cancel(c); }
  // Does nothing, because the test owns the real session and goes on using it after this wrapper
  // is gone.
  Status Close() override { return Ok(); }
  std::string Database() override { return real_.Database(); }
  // Statements sent through Exec pass untouched; only Query can fail.
  bexlune::Result<ExecResult> Exec(const Context& c, std::string_view s, const Args& a) override {
    return real_.Exec(c, s, a);
  }
  bexlune::Result<std::unique_ptr<RawRows>> Query(const Context& c, std::string_view s, const Args& a) override {
    // A plain, case-sensitive search in the SQL text. The needle must be found in the query a case
    // is aimed at and in none that runs before it, or an earlier step would report the failure.
    if (s.find(needle_) != std::string_view::npos) return Fail("boom");
    return real_.Query(c, s, a);
  }
  std::string ServerVersion() override { return real_.ServerVersion(); }
  driver::TxStatus TxStatus() override { return real_.TxStatus(); }

 private:
  RawSession& real_;
  std::string needle_;
};

TEST(SQLiteCatalogErrors, StepsNameThemselves) {
  testing::TempDir dir;
  // The table needs AUTOINCREMENT, or the AutoIncrement calls below would return after their first
  // query and never reach the counter or the largest id.
  auto raw = testing::OpenRaw(testing::MakeDB(
      dir.Path("e.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO t(v) VALUES (1);"));
  Dialect d;
  struct Case {
    const char* needle;
    const char* want;
  };
  std::vector<Case> cases = {
      {"pragma_database_list", "sqlite: introspect databases: boom"},
      {"COALESCE(sql, '')", "sqlite: introspect objects of main: boom"},
      {"pragma_table_xinfo", "sqlite: introspect columns of main: boom"},
      {"pragma_index_list", "sqlite: introspect indexes of main: boom"},
      {"pragma_index_xinfo", "sqlite: introspect index columns of main: boom"},
      {"pragma_foreign_key_list", "sqlite: introspect foreign keys of main: boom"},
  };
  // A new wrapper per case fails one step, while the steps before it run on the real database.
  for (const auto& c : cases) {
    FailOn f(*raw, c.needle);
    auto s = d.Introspect(Context::Background(), f);
    ASSERT_FALSE(s) << c.needle;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  // An undisturbed run supplies the Table for the cases below; schema stays alive as long as t
  // refers into it.
  auto schema = d.Introspect(Context::Background(), *raw);
  ASSERT_TRUE(schema);
  const Table& t = *schema->Table({"main", "t"});
  // The needles follow the order of the three queries in AutoIncrement: definition, counter,
  // largest value.
  std::vector<Case> ai = {
      {"sqlite_schema WHERE type", "sqlite: the definition of main.t: boom"},
      {"sqlite_sequence", "sqlite: the counter of main.t: boom"},
      {"max(", "sqlite: the largest id of main.t: boom"},
  };
  for (const auto& c : ai) {
    FailOn f(*raw, c.needle);
    auto r = d.AutoIncrement(Context::Background(), f, t);
    ASSERT_FALSE(r) << c.needle;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // With an empty schema the query reads main, but the message names the table as the caller gave
  // it: t, not main.t.
  FailOn f(*raw, "SELECT sql");
  EXPECT_EQ(d.TableDDL(Context::Background(), f, {"", "t"}).error().Message(), "sqlite: read the DDL of t: boom");
}

}  // namespace
}  // namespace bexlune::driver::sqlite
