// The context built from catalogs read from the test servers: a scratch
// PostgreSQL database with a schema of 5,000 tables, and scratch MariaDB
// databases, all dropped afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/ai/context.h"
#include "core/ai/prompt.h"
#include "core/driver/mysql/mysql.h"
#include "core/driver/mysql/mysqltest.h"
#include "core/driver/postgres/pgtest.h"
#include "core/driver/sqlite/sqlite.h"
#include "testing/process.h"
#include "testing/servers.h"
#include "testing/sqlite_file.h"

namespace bexlune::ai {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
namespace pgtest = driver::postgres::pgtest;

// Runs one statement without parameters and puts the SQL text in front of any error, so a failed
// assertion shows which statement the server refused.
Status exec(driver::RawSession& s, const std::string& sql) {
  auto r = s.Exec(bexlune::Context::Background(), sql, {});
  if (!r) return Fail(Wrapf(r.error(), "{}", sql));
  return Ok();
}

// The schema with only the tables of the given schemas.
std::shared_ptr<const driver::Schema> only(const driver::Schema& s, std::vector<std::string> schemas) {
  // Works on a copy because tables are erased from it: the caller keeps the full catalog and cuts
  // several views from it. Only Tables is filtered; the list of schema names stays as it was read.
  auto out = std::make_shared<driver::Schema>(s);
  std::erase_if(out->Tables, [&](const driver::Table& t) {
    return std::find(schemas.begin(), schemas.end(), t.Ref.Schema) == schemas.end();
  });
  return out;
}

// Holds two sessions because PostgreSQL cannot drop a database from a session connected to it:
// admin_ creates and drops the scratch database, s_ works inside it. GoogleTest runs TearDown even
// when SetUp stops half-way, so TearDown checks every member before using it.
class PostgresContext : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(Postgres);
    dialer_ = pgtest::Dialer();
    auto admin = pgtest::Open(pgtest::Profile(false, "disable"), *dialer_);
    ASSERT_TRUE(admin.has_value()) << admin.error().Message();
    admin_ = std::move(*admin);
    // The name is stored before CREATE DATABASE runs. If that fails, TearDown still sends its
    // DROP, and IF EXISTS makes it harmless.
    db_ = pgtest::Unique("bx_ai");
    // The name goes in unquoted, which PostgreSQL folds to lower case, while the connection below
    // asks for db_ exactly. It must therefore stay a plain lower-case identifier.
    ASSERT_TRUE(exec(*admin_, "CREATE DATABASE " + db_).has_value());
    auto p = pgtest::Profile(false, "disable");
    p.Database = db_;
    auto s = pgtest::Open(p, *dialer_);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s_ = std::move(*s);
  }
  void TearDown() override {
    if (s_) (void)s_->Close();  // clean-up: a failed close does not change what the test checked
    // clean-up: a failure here does not change what the test checked
    if (admin_ && !db_.empty()) (void)exec(*admin_, "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
  }

  // Declared before the sessions opened through it: members are destroyed in reverse order, so the
  // dialer goes last.
  std::unique_ptr<transport::Direct> dialer_;
  std::unique_ptr<driver::RawSession> admin_, s_;
  std::string db_;
};

// Loads one catalog with three schemas of growing size (shop with 5 tables, mid with 200, wide
// with 5,000) and checks how the overview sheds detail: first columns with types, then column
// names only, then table names only.
TEST_F(PostgresContext, FormsJoinsAndRelevantTablesOfARealCatalog) {
  // The statements run one by one and in order, since later tables reference earlier ones. The
  // last block commits inside its loop, which PostgreSQL allows only outside an open transaction,
  // so the list must not be wrapped in one. With greatest(i - 1, 1), t1 references itself and t2
  // references t1.
  for (const char* sql : {
           "CREATE SCHEMA shop",
           "CREATE TABLE shop.regions (id integer PRIMARY KEY, name text NOT NULL)",
           "CREATE TABLE shop.customers (id serial PRIMARY KEY, name text, region_id integer)",
           "CREATE TABLE shop.products (id uuid PRIMARY KEY, title text)",
           "CREATE TABLE shop.orders (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
           " customer_id integer NOT NULL REFERENCES shop.customers (id), note text)",
           "COMMENT ON COLUMN shop.orders.note IS 'free text\nfrom the customer'",
           "COMMENT ON TABLE shop.orders IS 'one row per order'",
           "CREATE TABLE shop.order_items (id serial PRIMARY KEY, order_id bigint, product_id uuid,"
           " customer_id uuid)",
           "CREATE SCHEMA mid",
           "DO $$ BEGIN FOR i IN 1..200 LOOP EXECUTE format('CREATE TABLE mid.m%s (id integer PRIMARY KEY, "
           "a character varying(255), b character varying(255), c character varying(255), "
           "d character varying(255), e character varying(255), f character varying(255))', i); END LOOP; END $$",
           "CREATE SCHEMA wide",
           // Each table's key references the one before (a key on a single
           // shared table would make every CREATE rewrite that table's triggers);
           // committing every 500 tables keeps the locks held within the
           // server's lock table.
           "DO $$ BEGIN FOR i IN 1..5000 LOOP EXECUTE format('CREATE TABLE wide.t%s (id integer PRIMARY KEY, "
           "parent_id integer, region_id integer, prev_id integer REFERENCES wide.t%s (id), label text)', i, "
           "greatest(i - 1, 1)); IF i % 500 = 0 THEN COMMIT; END IF; END LOOP; END $$",
       })
    if (auto r = exec(*s_, sql); !r) FAIL() << sql << ": " << r.error().Message();
  auto drv = std::make_unique<driver::postgres::Driver>();
  // The catalog is read once. The stages below reuse it with different tables in c.Schema.
  auto read = drv->Dialect()->Introspect(bexlune::Context::Background(), *s_);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  const driver::Schema& schema = *read;

  // A small schema: every column with its type, declared and guessed joins.
  Context c;
  c.Engine = conn::EnginePostgres;
  c.Database = db_;
  c.Schema = only(schema, {"shop"});
  std::string o = c.Overview();
  EXPECT_THAT(o, HasSubstr("search_path: "));
  EXPECT_THAT(o, HasSubstr("\nTables and views (5), each with all its columns as name type."));
  // The star marks the primary key and the question mark a nullable column; customer_id is NOT
  // NULL and has neither. The line break inside the column's comment must come out as a space,
  // because each table takes one line.
  EXPECT_THAT(o, HasSubstr("shop.orders: id* bigint, customer_id integer, note? text -- free text from the customer "
                           "-- one row per order\n"));
  EXPECT_THAT(o, HasSubstr("\nForeign keys (declared):\nshop.orders: customer_id → shop.customers.id\n"));
  // Each guess pairs a column named after a table with that table's id of the same type: order_id
  // and orders.id are both bigint, product_id and products.id both uuid. The line break after
  // products.id ends the match, so a further join on that line would fail it.
  EXPECT_THAT(o, HasSubstr("\nOther likely joins, guessed from column names (not declared: check one before relying "
                           "on it):\nshop.customers: region_id → shop.regions.id\n"
                           "shop.order_items: order_id → shop.orders.id, product_id → shop.products.id\n"))
      << "order_items.customer_id (uuid) never joins customers.id (integer)";
  auto p = Prompt(c, "which region orders most?");
  // The tag and the first table are matched together, which also checks that orders leads the
  // list. The question says "region", yet the table regions must be found.
  EXPECT_THAT(p.Context, HasSubstr("<relevant_tables>\nTABLE shop.orders"));
  EXPECT_THAT(p.Context, HasSubstr("TABLE shop.regions"));
  EXPECT_THAT(p.Context, HasSubstr("  FOREIGN KEY (customer_id) REFERENCES shop.customers (id)\n"));

  // Too wide for types: names only.
  c.Schema = only(schema, {"mid"});
  o = c.Overview();
  // The middle stage: 200 tables of seven columns, six of them with a long type name. Types go,
  // but the column names keep their key and null marks.
  EXPECT_THAT(o, HasSubstr("\nTables and views (200), each with all its columns' names (types are left out"));
  EXPECT_THAT(o, HasSubstr("\nmid.m1: id*, a?, b?, c?, d?, e?, f?\n"));

  // The whole catalog: table names only, the first 500, and cut joins.
  c.Schema = std::make_shared<driver::Schema>(schema);
  auto sc = c.scope();
  // 5 + 200 + 5,000 tables. The exact number also fails if a system schema slips into the scope.
  ASSERT_EQ(sc.Tables.size(), 5205u);
  o = c.Overview();
  EXPECT_THAT(o, HasSubstr("\nTables and views (5205). The schema is too large to list their columns: only those of "
                           "the relevant tables follow.\n"));
  // 5,205 tables less the 500 listed.
  EXPECT_THAT(o, HasSubstr("\n… and 4705 more\n"));
  size_t listed = 0;
  // A table counts as listed when its bare name fills a whole line. The line breaks on both sides
  // keep wide.t1 from being found inside wide.t10, and keep names in the join lists from counting.
  for (const auto* t : sc.Tables)
    if (o.find("\n" + c.name(t->Ref) + "\n") != std::string::npos) listed++;
  EXPECT_EQ(listed, 500u);
  EXPECT_THAT(o, HasSubstr("\nForeign keys (declared):\n"));
  // The word "more" right before the next heading shows that the list of declared keys was cut as
  // well.
  EXPECT_THAT(o, HasSubstr("more\n\nOther likely joins, guessed from column names"));
  // joinsOf returns the joins as data and uncut, unlike the overview's text, so the totals can be
  // checked here.
  auto joins = c.joinsOf(sc.Tables);
  // One key from shop.orders and one prev_id key for each of the 5,000 wide tables, counting t1's
  // key on itself.
  EXPECT_EQ(std::count_if(joins.begin(), joins.end(), [](const Join& j) { return !j.Guessed; }), 5001);
  // For i = 42 the key points at greatest(41, 1), so t41. The last field is Guessed: false for a
  // declared key.
  EXPECT_THAT(joins, Contains(Join{{"wide", "t42"}, {"prev_id"}, {"wide", "t41"}, {"id"}, false}));
  // parent_id names no table, so the guess is that it refers to the table's own id.
  EXPECT_THAT(joins, Contains(Join{{"wide", "t42"}, {"parent_id"}, {"wide", "t42"}, {"id"}, true}));
  // A guess may cross schemas: wide has no regions table, so region_id leads to the one in shop.
  EXPECT_THAT(joins, Contains(Join{{"wide", "t42"}, {"region_id"}, {"shop", "regions"}, {"id"}, true}));

  // The question's words reach into the 5,000 tables, at most eight of them.
  auto relevant = c.Relevant("compare t17 and t4999 with regions");
  // ElementsAre checks the order too. The words match whole names: t17 brings in neither t1 nor
  // t170.
  EXPECT_THAT(relevant, ElementsAre(driver::TableRef{"shop", "regions"}, driver::TableRef{"wide", "t17"},
                                    driver::TableRef{"wide", "t4999"}));
  p = Prompt(c, "compare t17 and t4999 with regions");
  // A relevant table is written out with its columns even though the overview gave no columns at
  // all.
  EXPECT_THAT(p.Context, HasSubstr("TABLE wide.t4999\n  id integer NOT NULL\n"));
}

// Creates two databases on one server, one to be the current database and one to be left out.
// SetUp opens only admin_; the test opens s_ itself, once the tables exist and p_ names the
// database.
class MariaDBContext : public ::testing::Test {
 protected:
  void SetUp() override {
    BEXLUNE_REQUIRE_SERVER(MariaDB);
    dialer_ = pgtest::Dialer();
    p_ = driver::mysql::mysqltest::PlainProfile();
    auto admin = driver::mysql::New(p_.Engine)->Open(bexlune::Context::Background(), p_, *dialer_);
    ASSERT_TRUE(admin.has_value()) << admin.error().Message();
    admin_ = std::move(*admin);
    // Both names are stored before either database is created, so TearDown covers a set-up that
    // stopped between the two.
    shop_ = pgtest::Unique("bx_ai_shop");
    crm_ = pgtest::Unique("bx_ai_crm");
    for (const auto& db : {shop_, crm_}) ASSERT_TRUE(exec(*admin_, "CREATE DATABASE `" + db + "`").has_value());
  }
  void TearDown() override {
    // s_ is still null when the test failed before opening it.
    if (s_) (void)s_->Close();  // clean-up: a failed close does not change what the test checked
    if (admin_)
      for (const auto& db : {shop_, crm_})
        // clean-up: a failure here does not change what the test checked
        if (!db.empty()) (void)exec(*admin_, "DROP DATABASE IF EXISTS `" + db + "`");
  }

  std::unique_ptr<transport::Direct> dialer_;
  conn::Profile p_;
  std::unique_ptr<driver::RawSession> admin_, s_;
  std::string shop_, crm_;
};

// Checks that the overview keeps to the current database and names its tables without a prefix,
// and that a table elsewhere is still reachable through the chat's SQL.
TEST_F(MariaDBContext, TheCurrentDatabaseAndTheOthersLeftOut) {
  // Each table name carries its database because one session fills both.
  for (const std::string& sql : {
           "CREATE TABLE `" + shop_ + "`.customers (id INT PRIMARY KEY, name VARCHAR(40))",
           "CREATE TABLE `" + shop_ + "`.orders (id BIGINT AUTO_INCREMENT PRIMARY KEY, customer_id INT NOT NULL,"
           " status_id TINYINT, note TEXT COMMENT 'free text', FOREIGN KEY (customer_id) REFERENCES `" + shop_ +
               "`.customers (id)) COMMENT 'one row per order'",
           "CREATE TABLE `" + shop_ + "`.statuses (id TINYINT PRIMARY KEY, label VARCHAR(20))",
           "CREATE TABLE `" + crm_ + "`.leads (id INT PRIMARY KEY, customer_id INT)",
       })
    ASSERT_TRUE(exec(*admin_, sql).has_value()) << sql;
  // Reopens with the same profile, now naming shop_, which makes it the session's current
  // database.
  p_.Database = shop_;
  auto s = driver::mysql::New(p_.Engine)->Open(bexlune::Context::Background(), p_, *dialer_);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  s_ = std::move(*s);
  auto read = driver::mysql::New(p_.Engine)->Dialect()->Introspect(bexlune::Context::Background(), *s_);
  ASSERT_TRUE(read.has_value()) << read.error().Message();

  Context c;
  c.Engine = conn::EngineMariaDB;
  c.Database = shop_;
  c.Schema = std::make_shared<driver::Schema>(std::move(*read));
  // Confirms first that the other database was read. Without this, the later check that "leads" is
  // absent could pass on an incomplete catalog.
  ASSERT_THAT(c.Schema->Schemas, Contains(crm_));
  EXPECT_EQ(c.current(), shop_);
  auto sc = c.scope();
  ASSERT_EQ(sc.Tables.size(), 3u);
  // At least one, not exactly one: the server may hold databases besides crm_. The expected text
  // below is built from the same number for that reason.
  EXPECT_GE(sc.Others, 1);
  std::string o = c.Overview();
  EXPECT_THAT(o, HasSubstr(fmt::format("Its tables are named without the database. {} on this server",
                                       count(sc.Others, "other database", "other databases"))));
  EXPECT_THAT(o, Not(HasSubstr("search_path")));
  EXPECT_THAT(o, Not(HasSubstr("leads")));
  EXPECT_THAT(o, HasSubstr("\nTables and views (3), each with all its columns as name type."));
  // MariaDB reports integer types with their default display width, so INT comes back as int(11)
  // and TINYINT as tinyint(4).
  EXPECT_THAT(o, HasSubstr("\norders ~0: id* bigint(20), customer_id int(11), status_id? tinyint(4), note? text -- free "
                           "text -- one row per order\n"));
  EXPECT_THAT(o, HasSubstr("\nForeign keys (declared):\norders: customer_id → customers.id\n"));
  // status_id must find statuses, a plural in "es". customer_id is a declared key and is not
  // repeated among the guesses.
  EXPECT_THAT(o, HasSubstr("\nOther likely joins, guessed from column names (not declared: check one before relying "
                           "on it):\norders: status_id → statuses.id\n"));

  // A table of another database comes in when the chat's SQL names it.
  c.ChatSQL = "SELECT * FROM " + crm_ + ".leads";
  // The question names only orders; leads comes in through ChatSQL alone.
  EXPECT_THAT(c.Relevant("orders"),
              ElementsAre(driver::TableRef{crm_, "leads"}, driver::TableRef{shop_, "orders"}));
  auto p = Prompt(c, "orders");
  // The table of the other database keeps its prefix, while those of the current one drop it, in
  // the foreign key's target too.
  EXPECT_THAT(p.Context, AllOf(HasSubstr("TABLE " + crm_ + ".leads (~"), HasSubstr("TABLE orders (~"),
                               HasSubstr("  FOREIGN KEY (customer_id) REFERENCES customers (id)\n")));
}

// A SQLite file: no current database, names with their schema, and
// non-English names matched by Unicode's case rules.
TEST(SQLiteContext, AFileReadBack) {
  bexlune::testing::TempDir dir;
  std::string path = bexlune::testing::EmptyDatabase(dir, "städte.db");
  conn::Profile p;
  p.ID = "0011223344556677";
  p.Name = "file";
  p.Engine = conn::EngineSQLite;
  p.Database = path;
  driver::sqlite::Driver drv;
  // Open takes a dialer, but a SQLite file is read without a network.
  pgtest::RedirectDialer unused;
  auto raw = drv.Open(bexlune::Context::Background(), p, unused);
  ASSERT_TRUE(raw.has_value()) << raw.error().Message();
  // The names mix cases on purpose: STÄDTE_ID has to match Städte. SQLite folds only ASCII
  // letters, so Ä and ä are matched by the context's own code.
  for (const char* sql : {"CREATE TABLE Städte (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
                          "CREATE TABLE kunden (id INTEGER PRIMARY KEY, STÄDTE_ID INTEGER, land_id INTEGER)",
                          "CREATE TABLE länder (id INTEGER PRIMARY KEY)",
                          "CREATE TABLE bestellungen (id INTEGER PRIMARY KEY, kunde INTEGER REFERENCES kunden (id))"})
    ASSERT_TRUE(exec(**raw, sql).has_value()) << sql;
  // The catalog is read before the session closes; everything after this works on the schema in
  // memory.
  auto read = drv.Dialect()->Introspect(bexlune::Context::Background(), **raw);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  (void)(*raw)->Close();  // clean-up: a failed close does not change what the test checked

  Context c;
  c.Engine = conn::EngineSQLite;
  // The bare file name, not the path used to open it, is what the overview has to show.
  c.Database = "städte.db";
  c.Schema = std::make_shared<driver::Schema>(std::move(*read));
  // With no current database, the names below all carry the prefix "main.".
  EXPECT_EQ(c.current(), "");
  std::string o = c.Overview();
  EXPECT_THAT(o, HasSubstr("Engine: SQLite\nDatabase: städte.db\nsearch_path: main\n"));
  EXPECT_THAT(o, HasSubstr("main.Städte: id* INTEGER, name TEXT\n"));
  EXPECT_THAT(o, HasSubstr("\nForeign keys (declared):\nmain.bestellungen: kunde → main.kunden.id\n"));
  // Without its _ID ending, STÄDTE_ID equals Städte once case is folded.
  EXPECT_THAT(o, HasSubstr("\nOther likely joins, guessed from column names (not declared: check one before relying "
                           "on it):\nmain.kunden: STÄDTE_ID → main.Städte.id\n"))
      << "land_id finds no table: \"länder\" is no plural of \"land\"";
  // Both words differ in case from the table names. The order of the result is left open here.
  EXPECT_THAT(c.Relevant("Welche STÄDTE haben die meisten Kunden?"),
              UnorderedElementsAre(driver::TableRef{"main", "Städte"}, driver::TableRef{"main", "kunden"}));
}

}  // namespace
}  // namespace bexlune::ai
