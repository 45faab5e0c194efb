// Catalog reading, structure plans and CREATE texts against the test
// servers' MariaDB, on a database of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include "core/driver/mysql/dialect.h"
#include "core/driver/mysql/mysql.h"
#include "core/driver/mysql/mysqltest.h"
#include "core/driver/mysql/session.h"
#include "core/transport/direct.h"
#include "testing/servers.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace bexlune::driver::mysql {
namespace {

// Dials the test server straight, with no tunnel between, and the same two durations for each
// call.
class Direct : public transport::Dialer {
 public:
  Result<transport::Conn> DialContext(const Context& ctx, std::string_view n, std::string_view a) override {
    return transport::DialNet(ctx, n, a, 10s, 0s);
  }
};

// Gives each test a live session and a database of its own, dropped again at the end. Members are
// destroyed in reverse order, so the session s_ goes before dialer_, through which it was opened.
class MySQLCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(MariaDB);
    std::random_device rd;
    // Process id and random number keep test processes apart on the shared server. Should a name
    // still be taken, CREATE DATABASE fails and Exec reports it.
    db_ = fmt::format("bx_cat_{}_{}", getpid(), rd() % 100000);
    p_ = mysqltest::PlainProfile();
    auto raw = New(p_.Engine)->Open(Context(), p_, dialer_);
    ASSERT_TRUE(raw) << raw.error().Message();
    // The cast is unchecked: it holds only as long as New gives a MySQLSession for this profile's
    // engine. Ownership passes from the result to s_.
    s_.reset(static_cast<MySQLSession*>(raw->release()));
    Exec("CREATE DATABASE " + QuoteIdentifier(db_));
    Exec("USE " + QuoteIdentifier(db_));
    // The name goes into the profile only now, since the database did not exist when the session
    // was opened; the session itself got there by USE.
    p_.Database = db_;
    d_ = std::static_pointer_cast<const MySQLDialect>(s_->Dialect());
  }
  void TearDown() override {
    // clean-up: a failure here does not change what the test checked
    if (s_) (void)s_->Exec(Context(), "DROP DATABASE IF EXISTS " + QuoteIdentifier(db_), {});
  }
  // A failed ASSERT returns from Exec alone, not from the test that called it, so the later
  // statements still run and may report errors that follow from the first.
  void Exec(const std::string& sql) {
    auto r = s_->Exec(Context(), sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }

  Direct dialer_;
  conn::Profile p_;
  std::unique_ptr<MySQLSession> s_;
  std::shared_ptr<const MySQLDialect> d_;
  std::string db_;
};

// Builds one of each kind of object the model describes, reads them back with Introspect, and then
// checks the CREATE texts, ending with a round trip through the command-line client.
TEST_F(MySQLCatalog, FixtureSchemaIntoTheModel) {
  // The unique keys are declared out of order so that the sorting shows: u1 (a) and u2 (b) have
  // one column and go by name, and u0 (a, b) comes last for its size although its name sorts
  // first.
  Exec("CREATE TABLE parent (id INT PRIMARY KEY, code VARCHAR(10) NOT NULL, a INT, b INT,"
       " UNIQUE KEY u2 (b), UNIQUE KEY u1 (a), UNIQUE KEY u0 (a, b), UNIQUE KEY up (code(5)))"
       " COMMENT 'the parents'");
  // Each column carries one property to look for: a stored generated value, a quoted default with
  // a comment, a timestamp renewed on update. The key, the check and the descending index do the
  // same for the table.
  Exec("CREATE TABLE child (id INT AUTO_INCREMENT PRIMARY KEY, parent_id INT,"
       " price DECIMAL(10,2) DEFAULT 0.00, qty INT NOT NULL DEFAULT 1, total DECIMAL(12,2) AS (price * qty) STORED,"
       " note VARCHAR(20) DEFAULT 'abc' COMMENT 'a note', created TIMESTAMP DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
       " CONSTRAINT fk_parent FOREIGN KEY (parent_id) REFERENCES parent (id) ON DELETE CASCADE,"
       " CONSTRAINT qty_pos CHECK (qty > 0), KEY ix_desc (qty DESC))");
  Exec("CREATE VIEW v_child AS SELECT id, qty FROM child");
  Exec("CREATE TRIGGER child_bi BEFORE INSERT ON child FOR EACH ROW SET NEW.qty = GREATEST(NEW.qty, 1)");
  Exec("CREATE FUNCTION twice(n INT) RETURNS INT DETERMINISTIC RETURN n * 2");
  // The body holds semicolons between BEGIN and END, which is what makes the DELIMITER script
  // below necessary.
  Exec("CREATE PROCEDURE fill(IN n INT, OUT total INT) BEGIN SELECT n INTO total; SELECT n + 1 INTO total; END");

  auto schema = d_->Introspect(Context(), *s_);
  ASSERT_TRUE(schema) << schema.error().Message();
  EXPECT_EQ(schema->Database, db_);
  EXPECT_THAT(schema->SearchPath, ElementsAre(db_));
  const Table* parent = schema->Table({db_, "parent"});
  const Table* child = schema->Table({db_, "child"});
  const Table* view = schema->Table({db_, "v_child"});
  // Table answers null for an unknown name, so all three are checked before they are dereferenced.
  ASSERT_TRUE(parent && child && view);
  EXPECT_EQ(parent->Comment, "the parents");
  EXPECT_EQ(view->Kind, "view");
  // -1 stands for no estimate, which a view has none of; 0 would read as an empty table.
  EXPECT_EQ(view->EstimatedRows, -1);
  EXPECT_THAT(parent->PrimaryKey, ElementsAre("id"));
  // The prefix index is no key; the others by size, then name.
  ASSERT_EQ(parent->UniqueKeys.size(), 3u);
  EXPECT_THAT(parent->UniqueKeys[0], ElementsAre("a"));
  EXPECT_THAT(parent->UniqueKeys[1], ElementsAre("b"));
  EXPECT_THAT(parent->UniqueKeys[2], ElementsAre("a", "b"));

  const TableColumn* id = child->Column("id");
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->Identity);
  EXPECT_EQ(child->Column("total")->Generated, "stored");
  EXPECT_TRUE(child->Column("total")->Computed);
  // Defaults are kept as SQL text: the string keeps its quotes and the number has none, so 'abc'
  // can be told from an expression.
  EXPECT_EQ(child->Column("note")->Default, "'abc'");
  EXPECT_EQ(child->Column("note")->Comment, "a note");
  EXPECT_EQ(child->Column("qty")->Default, "1");
  EXPECT_EQ(child->Column("created")->OnUpdate, "current_timestamp()");
  ASSERT_EQ(child->ForeignKeys.size(), 1u);
  const ForeignKey& fk = child->ForeignKeys[0];
  EXPECT_EQ(fk.Name, "fk_parent");
  // The text names the referenced table with its database and spells out ON UPDATE RESTRICT, the
  // server's default, which the CREATE TABLE above did not state.
  EXPECT_EQ(fk.Def, "FOREIGN KEY (`parent_id`) REFERENCES `" + db_ + "`.`parent` (`id`) ON DELETE CASCADE ON UPDATE RESTRICT");
  ASSERT_EQ(child->Checks.size(), 1u);
  EXPECT_EQ(child->Checks[0].Def, "CHECK (`qty` > 0)");
  ASSERT_EQ(child->Triggers.size(), 1u);
  EXPECT_EQ(child->Triggers[0].Timing, "BEFORE");
  EXPECT_THAT(child->Triggers[0].Events, ElementsAre("INSERT"));
  // Without the flag a missing ix_desc would skip the loop body each time and the test would still
  // pass.
  bool sawDesc = false;
  for (const auto& ix : child->Indexes)
    if (ix.Name == "ix_desc") {
      sawDesc = true;
      EXPECT_EQ(ix.Def, "CREATE INDEX `ix_desc` ON `" + db_ + "`.`child` (`qty` DESC)");
    }
  EXPECT_TRUE(sawDesc);
  // The catalog reads every database the user sees: other tests make
  // routines of their own on the shared server at the same time.
  std::vector<Function> mine;
  for (const auto& f : schema->Functions)
    if (f.Schema == db_) mine.push_back(f);
  ASSERT_EQ(mine.size(), 2u);
  for (const auto& f : mine) {
    if (f.Name == "fill") {
      EXPECT_TRUE(f.Procedure);
      // The IN mode is left out of the argument list and OUT is kept. The type is in the server's
      // spelling, where INT has become int(11).
      EXPECT_EQ(f.Args, "n int(11), OUT total int(11)");
    } else {
      EXPECT_EQ(f.Args, "n int(11)");
      EXPECT_EQ(f.Result, "int(11)");
    }
  }

  // CREATE texts: the table with its trigger, the view, and a routine whose
  // several-statement body comes as a DELIMITER script that the
  // command-line client runs.
  auto ddl = d_->TableDDL(Context(), *s_, {db_, "child"});
  ASSERT_TRUE(ddl) << ddl.error().Message();
  EXPECT_THAT(*ddl, ::testing::StartsWith("CREATE TABLE `child`"));
  // A blank line parts the table from its trigger. DEFINER comes from the server, which adds it to
  // the stored text.
  EXPECT_THAT(*ddl, HasSubstr(";\n\nCREATE DEFINER="));
  EXPECT_THAT(*ddl, ::testing::EndsWith("GREATEST(NEW.qty, 1);\n"));
  auto vddl = d_->TableDDL(Context(), *s_, {db_, "v_child"});
  ASSERT_TRUE(vddl);
  EXPECT_THAT(*vddl, HasSubstr("VIEW `v_child`"));
  auto missing = d_->TableDDL(Context(), *s_, {db_, "nope"});
  ASSERT_FALSE(missing);
  // The driver puts its own step in front and leaves the server's message whole behind it.
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("mysql: table ddl: ERROR: Table '" + db_ + ".nope' doesn't exist"));
  // The last value marks fill as a procedure; MySQL keeps functions and procedures in separate
  // namespaces, so the name alone does not settle which one is meant.
  driver::Function fill{db_, "fill", "", "", true};
  auto fddl = d_->FunctionDDL(Context(), *s_, fill);
  ASSERT_TRUE(fddl) << fddl.error().Message();
  // With ;; as the delimiter the client sends the whole body as one statement instead of cutting
  // it at the first inner semicolon. The last line sets the usual delimiter again for what may
  // follow.
  EXPECT_THAT(*fddl, ::testing::StartsWith("DELIMITER ;;\nCREATE DEFINER="));
  EXPECT_THAT(*fddl, ::testing::EndsWith(";;\nDELIMITER ;\n"));
  auto noFn = d_->FunctionDDL(Context(), *s_, driver::Function{db_, "nope", "", "", false});
  ASSERT_FALSE(noFn);

  // Drop the routine, then let the command-line client make it again.
  Exec("DROP PROCEDURE fill");
  std::string path = fmt::format("/tmp/{}.sql", db_);
  // The temporary stream is closed at the end of this statement, so the text is fully on disk
  // before the client reads it.
  std::ofstream(path) << *fddl;
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  const auto mariaServer = ::bexlune::testing::Servers().MariaDB;
  const std::string pw = mariaServer.Password;
  // --no-defaults keeps option files on the machine from changing the run, and --protocol=TCP
  // stops the client from using a local socket when the host is localhost. The environment
  // variable spares a password prompt, which would hang the test.
  std::string cmd = fmt::format("MYSQL_PWD='{}' mariadb --no-defaults --protocol=TCP -h {} -P {} -u {} {} < {} 2>&1",
                                pw, p_.Host, p_.Port, p_.User, db_, path);
  int rc = std::system(cmd.c_str());
  // The script is removed before the exit code is checked, so a failed run leaves no file behind.
  std::remove(path.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  auto again = d_->FunctionDDL(Context(), *s_, fill);
  EXPECT_TRUE(again) << again.error().Message();
}

// A small Sakila: a film names its language twice (two keys to one
// table), numbers its rows by AUTO_INCREMENT, keeps a place as geometry
// (read in the engine's text form), and a procedure sits beside a function.
TEST_F(MySQLCatalog, AutoIncrementTwoKeysToOneTableAndProcedures) {
  Exec("CREATE TABLE language (language_id TINYINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, name CHAR(20))");
  Exec("CREATE TABLE film (film_id SMALLINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, title VARCHAR(128),"
       " language_id TINYINT UNSIGNED NOT NULL, original_language_id TINYINT UNSIGNED DEFAULT NULL,"
       " spot POINT, area POLYGON, place POINT REF_SYSTEM_ID=4326, far POINT,"
       " CONSTRAINT fk_film_language FOREIGN KEY (language_id) REFERENCES language (language_id),"
       " CONSTRAINT fk_film_language_original FOREIGN KEY (original_language_id) REFERENCES language (language_id))");
  Exec("CREATE FUNCTION film_title(id INT) RETURNS VARCHAR(128) READS SQL DATA"
       " RETURN (SELECT title FROM film WHERE film_id = id)");
  Exec("CREATE PROCEDURE film_in_stock(IN p_film_id INT, OUT p_count INT)"
       " BEGIN SELECT COUNT(*) INTO p_count FROM film WHERE film_id = p_film_id; END");

  auto schema = d_->Introspect(Context(), *s_);
  ASSERT_TRUE(schema) << schema.error().Message();
  const Table* film = schema->Table({db_, "film"});
  ASSERT_TRUE(film);
  for (const char* col : {"film_id"}) {
    const TableColumn* c = film->Column(col);
    ASSERT_TRUE(c) << col;
    EXPECT_TRUE(c->Identity) << col;
    EXPECT_EQ(c->IdentityKind, "auto increment") << "as MySQL names it";
  }
  // The column of the same name is numbered in language but is a plain reference here: identity
  // belongs to the table's own column, not to the name.
  EXPECT_FALSE(film->Column("language_id")->Identity);
  EXPECT_EQ(schema->Table({db_, "language"})->Column("language_id")->IdentityKind, "auto increment");

  EXPECT_EQ(film->Column("spot")->ReadAs, "ST_AsText");
  EXPECT_EQ(film->Column("area")->ReadAs, "ST_AsText");
  EXPECT_EQ(film->Column("title")->ReadAs, "");
  // The SRID each geometry column declares (MariaDB's REF_SYSTEM_ID), 0 for none.
  for (auto [col, srid] : {std::pair{"spot", 0u}, {"area", 0u}, {"place", 4326u}, {"far", 0u}}) {
    EXPECT_TRUE(film->Column(col)->Spatial) << col;
    EXPECT_EQ(film->Column(col)->SRID, srid) << col;
  }
  EXPECT_FALSE(film->Column("title")->Spatial);
  // A table with no column that needs converting is read with a plain star.
  EXPECT_EQ(schema->Table({db_, "language"})->SelectList(*d_), "*");
  // The rows read as the engine's client shows them: WKT.
  Exec("INSERT INTO language VALUES (1, 'English')");
  Exec("INSERT INTO film (title, language_id, spot, area, place, far) VALUES ('ACADEMY DINOSAUR', 1,"
       " ST_GeomFromText('POINT(1 2)'), ST_GeomFromText('POLYGON((0 0,4 0,4 3,0 0))'),"
       " ST_GeomFromText('POINT(5 6)', 4326), ST_GeomFromText('POINT(5 6)', 4326))");
  // For each geometry column the list compares the stored SRID with the declared one. Equal gives
  // the bare shape, as for place (4326 and 4326); different puts the SRID in front, as for far
  // (4326 against 0), so that a value never loses it silently. The alias keeps the column's own
  // name in the result.
  const std::string list = film->SelectList(*d_);
  EXPECT_THAT(list, HasSubstr("IF(ST_SRID(`spot`) = 0, ST_AsText(`spot`), CONCAT('SRID=', ST_SRID(`spot`), ';', "
                              "ST_AsText(`spot`))) AS `spot`"));
  EXPECT_THAT(list, HasSubstr("IF(ST_SRID(`place`) = 4326, ST_AsText(`place`), "));
  auto rows = s_->Query(Context(), "SELECT " + list + " FROM " + Relation(db_, "film"), {});
  ASSERT_TRUE(rows) << rows.error().Message();
  auto batch = (*rows)->Next(Context(), 10);
  ASSERT_TRUE(batch) << batch.error().Message();
  ASSERT_EQ(batch->size(), 1u);
  std::map<std::string, std::string> cell;
  // Cells are looked up by column name, so the checks do not depend on the order of the select
  // list.
  for (size_t i = 0; i < (*rows)->Columns().size(); i++) cell[(*rows)->Columns()[i].Name] = (*batch)[0][i].Text;
  EXPECT_EQ(cell["spot"], "POINT(1 2)");
  EXPECT_EQ(cell["area"], "POLYGON((0 0,4 0,4 3,0 0))");
  EXPECT_EQ(cell["place"], "POINT(5 6)") << "the SRID the column declares";
  EXPECT_EQ(cell["far"], "SRID=4326;POINT(5 6)") << "another SRID than the column's, named";
  EXPECT_EQ(cell["title"], "ACADEMY DINOSAUR");
  ASSERT_TRUE((*rows)->Close());

  ASSERT_EQ(film->ForeignKeys.size(), 2u);
  // Both keys point to the same table and column, so only the key's name tells which film column
  // belongs to it.
  std::map<std::string, std::vector<std::string>> cols;
  for (const auto& fk : film->ForeignKeys) {
    EXPECT_EQ(fk.Ref, (TableRef{db_, "language"})) << fk.Name;
    EXPECT_THAT(fk.RefColumns, ElementsAre("language_id")) << fk.Name;
    cols[fk.Name] = fk.Columns;
  }
  EXPECT_THAT(cols["fk_film_language"], ElementsAre("language_id"));
  EXPECT_THAT(cols["fk_film_language_original"], ElementsAre("original_language_id"));

  // The pointers lead into schema->Functions, so schema has to outlive the map.
  std::map<std::string, const Function*> mine;
  for (const auto& f : schema->Functions)
    if (f.Schema == db_) mine[f.Name] = &f;
  ASSERT_EQ(mine.size(), 2u);
  // Indexing a map with an absent name would insert a null pointer, and the lines below would
  // dereference it. This check stops the test first.
  ASSERT_TRUE(mine.count("film_in_stock") && mine.count("film_title"));
  EXPECT_TRUE(mine["film_in_stock"]->Procedure);
  EXPECT_EQ(mine["film_in_stock"]->Args, "p_film_id int(11), OUT p_count int(11)");
  EXPECT_FALSE(mine["film_title"]->Procedure);
  EXPECT_EQ(mine["film_title"]->Result, "varchar(128)");
}

// Plans each structure change, runs the SQL on the server in sequence, and then follows the
// AUTO_INCREMENT counter through a set value, an explicit id and a truncate.
TEST_F(MySQLCatalog, EveryPlanRunsOnTheServer) {
  // Starting at 5 gives the two rows the ids 5 and 6, so the largest id differs from the row
  // count.
  Exec("CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, vc VARCHAR(20) COLLATE utf8mb4_bin DEFAULT 'x',"
       " body TEXT, n INT) AUTO_INCREMENT=5");
  Exec("INSERT INTO items (vc, n) VALUES ('a', 1), ('b', 2)");
  auto schema = d_->Introspect(Context(), *s_);
  ASSERT_TRUE(schema);
  const Table* items = schema->Table({db_, "items"});
  ASSERT_TRUE(items);
  // A copy, because the operations below keep a pointer to it in Current; it has to live until the
  // last plan is made.
  TableColumn vc = *items->Column("vc");
  TableRef ref{db_, "items"};
  // Fills what the operations share: kind, table and table kind. The caller adds the fields its
  // kind needs.
  auto op = [&](DDLKind k) {
    DDLOp o;
    o.Kind = k;
    o.Table = ref;
    o.TableKind = "table";
    return o;
  };
  // The order counts, as later steps use what earlier ones made: qty is added, renamed to amount
  // and dropped under that name, and ix_n is made before it is dropped.
  std::vector<DDLOp> ops;
  {
    DDLOp o = op(DDLKind::AddColumn);
    o.NewName = "qty";
    o.Type = "int";
    // An expression rather than a constant, to see that the server accepts the default as the plan
    // writes it.
    o.Default = "1+1";
    ops.push_back(o);
    DDLOp r = op(DDLKind::RenameColumn);
    r.Column = "qty";
    r.NewName = "amount";
    ops.push_back(r);
    // Current hands the plan the column as it was read. MySQL's MODIFY COLUMN takes a whole
    // definition, and parts left out of it, such as the default, would be lost.
    DDLOp t = op(DDLKind::ChangeType);
    t.Column = "vc";
    t.Type = "varchar(40)";
    t.Current = &vc;
    ops.push_back(t);
    DDLOp nn = op(DDLKind::SetNullable);
    nn.Column = "vc";
    nn.Current = &vc;
    nn.Nullable = false;
    ops.push_back(nn);
    DDLOp sd = op(DDLKind::SetDefault);
    sd.Column = "n";
    sd.Default = "42";
    ops.push_back(sd);
    DDLOp ix = op(DDLKind::AddIndex);
    ix.Index = IndexSpec{.Name = "ix_n", .Columns = {{"n", true}}};
    ops.push_back(ix);
    DDLOp ft = op(DDLKind::AddIndex);
    ft.Index = IndexSpec{.Name = "ft_body", .Columns = {{"body", false}}, .Method = "fulltext"};
    ops.push_back(ft);
    DDLOp di = op(DDLKind::DropIndex);
    di.IndexName = "ix_n";
    ops.push_back(di);
    DDLOp dc = op(DDLKind::DropColumn);
    dc.Column = "amount";
    ops.push_back(dc);
    DDLOp nv = op(DDLKind::SetNextValue);
    // 100 lies above the largest id, 6. InnoDB does not set the counter to a value already passed,
    // so a smaller number would not come back as given.
    nv.Next = 100;
    ops.push_back(nv);
  }
  for (const auto& o : ops) {
    auto plan = d_->PlanDDL(o);
    ASSERT_TRUE(plan) << String(o.Kind) << ": " << plan.error().Message();
    EXPECT_TRUE(plan->Outside);
    // The SQL goes to the server before the next plan is made, and a failure prints the statement
    // without stopping the others.
    auto r = s_->Exec(Context(), plan->SQL, {});
    EXPECT_TRUE(r) << plan->SQL << ": " << (r ? "" : r.error().Message());
  }
  // The counter after the plan, then after a larger value.
  auto refreshed = d_->Introspect(Context(), *s_);
  ASSERT_TRUE(refreshed);
  // Two layers are checked: the result says whether the reading worked, the optional inside
  // whether the table has a counter.
  auto ai = d_->AutoIncrement(Context(), *s_, *refreshed->Table(ref));
  ASSERT_TRUE(ai) << ai.error().Message();
  ASSERT_TRUE(ai->has_value());
  EXPECT_EQ((*ai)->Column, "id");
  EXPECT_EQ((*ai)->Next, 100);
  EXPECT_EQ((*ai)->Max, 6);  // rows 5 and 6, from AUTO_INCREMENT=5
  Exec("INSERT INTO items (id, vc, n) VALUES (500, 'c', 3)");
  // The model passed in is older than row 500, yet Next is 501: the counter is read from the
  // server on each call and not taken from the schema.
  auto ai2 = d_->AutoIncrement(Context(), *s_, *refreshed->Table(ref));
  ASSERT_TRUE(ai2 && ai2->has_value());
  EXPECT_EQ((*ai2)->Next, 501);

  // After the rename, ref no longer names a table, so the operations that follow set Table to
  // things themselves.
  DDLOp rn = op(DDLKind::RenameTable);
  rn.NewName = "things";
  auto plan = d_->PlanDDL(rn);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(s_->Exec(Context(), plan->SQL, {}));
  DDLOp tr = op(DDLKind::Truncate);
  tr.Table = {db_, "things"};
  ASSERT_TRUE(s_->Exec(Context(), d_->PlanDDL(tr)->SQL, {}));
  auto empty = d_->Introspect(Context(), *s_);
  auto ai3 = d_->AutoIncrement(Context(), *s_, *empty->Table({db_, "things"}));
  ASSERT_TRUE(ai3 && ai3->has_value());
  // An empty table: the counter as the table options give it, no largest.
  EXPECT_GE((*ai3)->Next, 1);
  // HasMax tells an empty table from one whose largest id happens to equal the default of Max.
  EXPECT_FALSE((*ai3)->HasMax);
  DDLOp dt = op(DDLKind::DropTable);
  dt.Table = {db_, "things"};
  ASSERT_TRUE(s_->Exec(Context(), d_->PlanDDL(dt)->SQL, {}));
}

// The texts a geometry cell takes, checked on the server: each one taken is
// made the shape it names with its SRID and reads back in the text form;
// each one refused is one MariaDB would make NULL of (or a wrapped SRID)
// without an error, but for a trailing text it ignores.
TEST_F(MySQLCatalog, GeometryTextFormsAsTheServerMakesThem) {
  // Two columns that differ only in their declared SRID, 0 and 4326, so the same text can be tried
  // against both.
  TableColumn plain{.Name = "g", .Type = "geometry", .ReadAs = "ST_AsText", .WriteAs = "ST_GeomFromText",
                    .Spatial = true};
  TableColumn declared = plain;
  declared.SRID = 4326;
  // The first value of a one-cell query.
  auto one = [&](const std::string& sql) -> std::string {
    auto rows = s_->Query(Context(), sql, {});
    if (!rows) return "error: " + rows.error().Message();
    auto batch = (*rows)->Next(Context(), 2);
    std::string out = !batch ? "error: " + batch.error().Message()
                      : batch->empty() ? "no row"
                      : (*batch)[0][0].Null ? "NULL"
                                            : (*batch)[0][0].Text;
    (void)(*rows)->Close();  // the value is read
    return out;
  };
  // read is the text that comes back, which may differ from the one typed: spaces and case are
  // evened out, and 2e3 returns as 2000. srid is the one stored: from the prefix if there is one,
  // else the column's. SRID=0 on the declared column is therefore kept and shown, since it differs
  // from 4326.
  struct Taken {
    const TableColumn* col;
    std::string text, read;
    std::uint32_t srid;
  };
  const std::vector<Taken> taken = {
      {&plain, "POINT(1 2)", "POINT(1 2)", 0},
      {&plain, " point ( 1  2 ) ", "POINT(1 2)", 0},
      {&plain, "SRID=4326;POINT(1 2)", "SRID=4326;POINT(1 2)", 4326},
      {&declared, "POINT(-1.5 2e3)", "POINT(-1.5 2000)", 4326},
      {&declared, "srid=3857;LINESTRING(0 0,1 1)", "SRID=3857;LINESTRING(0 0,1 1)", 3857},
      {&declared, "SRID=0;POINT(1 2)", "SRID=0;POINT(1 2)", 0},
      {&plain, "SRID=4294967295;POINT(1 2)", "SRID=4294967295;POINT(1 2)", 4294967295u},
      {&plain, "POINT(0.12345678901234566 1e300)", "POINT(0.12345678901234566 1e300)", 0},
      {&plain, "POLYGON((0 0,4 0,4 3,0 0),(1 1,2 1,2 2,1 1))", "POLYGON((0 0,4 0,4 3,0 0),(1 1,2 1,2 2,1 1))", 0},
      {&plain, "MULTIPOINT(1 2, 3 4)", "MULTIPOINT(1 2,3 4)", 0},
      {&plain, "MULTILINESTRING((0 0,1 1),(2 2,3 3))", "MULTILINESTRING((0 0,1 1),(2 2,3 3))", 0},
      {&plain, "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
       "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))", 0},
      {&plain, "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))",
       "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))", 0},
      {&plain, "GEOMETRYCOLLECTION EMPTY", "GEOMETRYCOLLECTION EMPTY", 0},
  };
  for (const auto& c : taken) {
    // The way of a typed cell: ParseTextForm splits it into shape and SRID, and WriteForm builds
    // the SQL expression around the quoted shape.
    auto form = ParseTextForm(*c.col, c.text);
    ASSERT_TRUE(form) << c.text << ": " << form.error().Message();
    EXPECT_EQ(form->SRID, c.srid) << c.text;
    const std::string made = WriteForm(*c.col, d_->QuoteLiteral(Cell::Of(form->Text), ""), *form);
    EXPECT_EQ(one("SELECT ST_SRID(" + made + ")"), std::to_string(c.srid)) << made;
    // The inner query gives the made value the name v, because ReadForm works on a column name and
    // mentions it several times.
    EXPECT_EQ(one("SELECT " + ReadForm(*c.col, "v") + " FROM (SELECT " + made + " AS v) x"), c.read) << made;
  }
  // why is a part of the message expected from the parser. probe is a query that gives the text to
  // the server unchecked, and said is its answer, which shows why the parser has to refuse.
  struct Refused {
    std::string text, why;
    std::string probe, said;  // what the server does with the text unchecked
  };
  // Answers 1 when the server turns the text into NULL instead of raising an error.
  const auto null = [](std::string wkt) { return "SELECT ST_GeomFromText('" + wkt + "') IS NULL"; };
  // Positions count from 1 over the whole input, prefix included: in "SRID=4326;POINT(1 2" the
  // prefix takes 10 characters and the shape 9, so the missing bracket is at 20. For the SRID,
  // 4294967296 is 2^32, one past the largest 32-bit number, and the server wraps it to 0.
  const std::vector<Refused> refused = {
      {"POLYGON((0 0,1 0,1 1))", "a ring that does not end on its first point (four points at least) at character 9",
       null("POLYGON((0 0,1 0,1 1))"), "1"},
      {"POINT(1 2 3)", "expected \")\" at character 11", null("POINT(1 2 3)"), "1"},
      {"POINT Z (1 2 3)", "expected \"(\" at character 7", null("POINT Z (1 2 3)"), "1"},
      {"MULTIPOINT((1 2),(3 4))", "expected a number at character 12", null("MULTIPOINT((1 2),(3 4))"), "1"},
      {"POINT(1,2)", "expected a number at character 8", null("POINT(1,2)"), "1"},
      {"POINT(1e400 2)", "a number out of range at character 7", null("POINT(1e400 2)"), "1"},
      {"POINT(.5 2)", "expected a number at character 7", null("POINT(.5 2)"), "1"},
      {"LINESTRING EMPTY", "expected \"(\" at character 12", null("LINESTRING EMPTY"), "1"},
      {"POINT EMPTY", "expected \"(\" at character 7", null("POINT EMPTY"), "1"},
      {"circle(1 2)", "expected a shape (POINT, LINESTRING", null("circle(1 2)"), "1"},
      {"", "expected a shape (POINT, LINESTRING", null(""), "1"},
      {"SRID=4326;POINT(1 2", "expected \")\" at character 20", null("POINT(1 2"), "1"},
      {"POINT(1 2)x", "text after the shape at character 11", null("POINT(1 2)x"), "0"},
      {"SRID=4294967296;POINT(1 2)", "takes SRID=<a number from 0 to 4294967295>;",
       "SELECT ST_SRID(ST_GeomFromText('POINT(1 2)', 4294967296))", "0"},
      {"SRID=-1;POINT(1 2)", "takes SRID=<a number from 0 to 4294967295>;", "", ""},
      {"SRID=4326POINT(1 2)", "takes SRID=<a number from 0 to 4294967295>;", "", ""},
      {"SRID=;POINT(1 2)", "takes SRID=<a number from 0 to 4294967295>;", "", ""},
  };
  for (const auto& c : refused) {
    auto form = ParseTextForm(declared, c.text);
    ASSERT_FALSE(form) << c.text;
    EXPECT_THAT(form.error().Message(), HasSubstr(c.why)) << c.text;
    // The message opens with the column's name, so a user with several edited cells sees which one
    // was refused.
    EXPECT_TRUE(form.error().Message().starts_with("g takes ")) << form.error().Message();
    // An empty probe marks a row with nothing to ask the server; only the parser's answer is
    // checked.
    if (!c.probe.empty()) EXPECT_EQ(one(c.probe), c.said) << c.probe;
  }
  // Any text of a column without a text form is written as it is.
  TableColumn text{.Name = "t", .Type = "text"};
  // The unfinished shape shows that the parser is not applied here: with no ReadAs or WriteAs set,
  // the text passes unchanged.
  EXPECT_EQ(ParseTextForm(text, "POINT(1")->Text, "POINT(1");
}

}  // namespace
}  // namespace bexlune::driver::mysql
