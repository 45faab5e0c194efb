/*
 * Checks which candidates a Completer offers, in what order and with which texts: first against a
 * schema built by hand, then through the app, and last against real Postgres and MariaDB servers.
 * Most statements mark the caret with a |, which the helper at cuts out before calling Complete;
 * labels and item then read the result. The server tests create a database named after the process
 * id, read its schema back through Introspect, build a Completer from it and drop the database at
 * the end.
 */
#include "app/connecting/complete.h"

#include "app/app.h"
#include "app/app_test_util.h"
#include "app/connecting/connecting.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <fmt/format.h>

#include "core/session/session.h"
#include "core/transport/direct.h"
#include "testing/servers.h"

namespace bexlune::app {
namespace {

// The default of -1 rows stands for no estimate: the completer adds a row count to Detail only
// from 0 up.
driver::Table table(std::string schema, std::string name, std::vector<driver::TableColumn> cols, int64_t rows = -1,
                    std::string kind = "table") {
  driver::Table t;
  t.Ref = {std::move(schema), std::move(name)};
  t.Kind = std::move(kind);
  t.EstimatedRows = rows;
  t.Columns = std::move(cols);
  return t;
}

// Columns are nullable unless told otherwise, so only those passing false get NOT NULL in their
// documentation.
driver::TableColumn col(std::string name, std::string type, bool nullable = true) {
  driver::TableColumn c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.Nullable = nullable;
  return c;
}

// A schema with public in the search path and audit outside it, so that both plain and qualified
// inserts occur. The tables also cover a name with a space, one in mixed case, a view and a
// missing row estimate. Tests compare whole label lists, so adding a table or changing the order
// here changes what they expect.
std::shared_ptr<driver::Schema> pgSchema() {
  auto s = std::make_shared<driver::Schema>();
  s->Database = "app";
  s->Schemas = {"audit", "public"};
  s->SearchPath = {"public"};
  auto users = table("public", "users", {col("id", "bigint", false), col("email", "text"), col("Full Name", "text")},
                     1234567);
  users.PrimaryKey = {"id"};
  users.Columns[1].Default = "''::text";
  users.Columns[1].Comment = "where we write";
  users.Comment = "people";
  s->Tables.push_back(users);
  s->Tables.push_back(table("audit", "log", {col("at", "timestamptz", false), col("what", "text")}, 12345));
  s->Tables.push_back(table("public", "orders", {col("id", "int", false), col("user_id", "bigint")}, 999, "view"));
  s->Tables.push_back(table("public", "Mixed", {col("x", "int")}, -1));
  s->Functions.push_back({"public", "total", "a integer, b integer", "integer", false});
  s->Functions.push_back({"audit", "stamp", "", "", true});
  return s;
}

// The caret is where the text has a "|", which is removed.
Completions at(const Completer& c, std::string text) {
  // The text must hold a |: without one, find returns npos and erase throws std::out_of_range.
  // Only the first | is cut out.
  size_t caret = text.find('|');
  text.erase(caret, 1);
  return c.Complete(text, static_cast<int64_t>(caret));
}

// Joins the labels with spaces, so "Full Name" reads like two entries in the result. max counts
// items, not words.
std::string labels(const Completions& cs, size_t max = 100) {
  std::string out;
  for (size_t i = 0; i < cs.Size() && i < max; ++i) out += (out.empty() ? "" : " ") + cs[i].Label;
  return out;
}

// The kind is needed because one label can occur as several kinds, such as a table and a schema of
// the same name. The pointer leads into cs or the lists it shares, so cs must outlive it.
const CompletionItem* item(const Completions& cs, std::string_view label, CompletionKind kind) {
  for (size_t i = 0; i < cs.Size(); ++i)
    if (cs[i].Label == label && cs[i].Kind == kind) return &cs[i];
  return nullptr;
}

// An engine name that isn't known, here oracle, falls back to the Postgres flavour.
TEST(Completion, FlavorOf) {
  EXPECT_EQ(flavorOf("mysql"), sqltext::FlavorMySQL);
  EXPECT_EQ(flavorOf("mariadb"), sqltext::FlavorMySQL);
  EXPECT_EQ(flavorOf("sqlite"), sqltext::FlavorSQLite);
  EXPECT_EQ(flavorOf("postgres"), sqltext::FlavorPostgres);
  EXPECT_EQ(flavorOf("oracle"), sqltext::FlavorPostgres);
}

// 9999 and 10000 are the two sides of the step from full numbers to thousands.
TEST(Completion, RowCount) {
  EXPECT_EQ(rowCount(1234567), "1.2M rows");
  EXPECT_EQ(rowCount(12345), "12k rows");
  EXPECT_EQ(rowCount(999), "999 rows");
  EXPECT_EQ(rowCount(9999), "9999 rows");
  EXPECT_EQ(rowCount(10000), "10k rows");
  EXPECT_EQ(rowCount(0), "0 rows");
}

TEST(Completion, NothingInsideStringsCommentsOrAfterAs) {
  Completer c("postgres", pgSchema());
  for (std::string text : {"select 'ab|c' from users", "select 1 -- us|", "select 1 as |", "select /* | */"}) {
    Completions cs = at(c, text);
    EXPECT_TRUE(cs.Empty()) << text;
    // at works on its own copy, so text still has its | here, and the position of the | is the
    // caret offset the completer saw. With nothing to complete, Start stays at the caret.
    EXPECT_EQ(cs.Start, static_cast<int64_t>(text.find('|'))) << text;
  }
}

TEST(Completion, ByClause) {
  Completer c("postgres", pgSchema());
  // Start of a statement: keywords only.
  Completions start = at(c, "sel|");
  // The word sel begins at offset 0, so accepting an item replaces all of it.
  EXPECT_EQ(start.Start, 0);
  ASSERT_FALSE(start.Empty());
  start.Each([](const CompletionItem& i) { EXPECT_EQ(i.Kind, CompletionKind::Keyword) << i.Label; });

  // A table: WITH names, then tables, then schemas.
  Completions tables = at(c, "with recent as (select 1), \"Odd Name\" as (select 2) select * from re|");
  // Start is where the typed "re" begins, not the caret. The items below also show that "re"
  // filters nothing: users and log are offered too.
  EXPECT_EQ(tables.Start, static_cast<int64_t>(std::string("with recent as (select 1), \"Odd Name\" as (select 2) "
                                                           "select * from ")
                                                   .size()));
  EXPECT_EQ(labels(tables), "recent Odd Name users log orders Mixed audit public");
  EXPECT_EQ(tables[0].Detail, "WITH query");
  EXPECT_EQ(tables[0].Insert, "recent");
  // The second WITH name was written in quotes, so its insert text gets them back; the first is
  // inserted as written.
  EXPECT_EQ(tables[1].Insert, "\"Odd Name\"");

  const CompletionItem* users = item(tables, "users", CompletionKind::Table);
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->Insert, "users");
  EXPECT_EQ(users->Detail, "table · 1.2M rows");
  EXPECT_EQ(users->Documentation, "people");
  const CompletionItem* log = item(tables, "log", CompletionKind::Table);
  ASSERT_NE(log, nullptr);
  // audit isn't in the search path, so the insert text needs the schema and the detail names it.
  EXPECT_EQ(log->Insert, "audit.log");
  EXPECT_EQ(log->Detail, "audit · table · 12k rows");
  EXPECT_EQ(item(tables, "orders", CompletionKind::Table)->Detail, "view · 999 rows");
  // Mixed has an estimate of -1, so its detail is the kind alone.
  EXPECT_EQ(item(tables, "Mixed", CompletionKind::Table)->Detail, "table");
  EXPECT_EQ(item(tables, "Mixed", CompletionKind::Table)->Insert, "\"Mixed\"");
  EXPECT_EQ(item(tables, "audit", CompletionKind::Module)->Detail, "schema");

  // An expression: columns of each table once, aliases, functions,
  // keywords, tables.
  Completions expr = at(c, "select | from users u join audit.log on true join users x on true");
  // Seven items: three columns of users, two of log, then the aliases u and x. The second join of
  // users adds its alias x but no second set of columns.
  EXPECT_EQ(labels(expr, 7), "id email Full Name at what u x");
  EXPECT_EQ(expr[0].Detail, "u · bigint");
  EXPECT_EQ(expr[0].Kind, CompletionKind::Field);
  EXPECT_EQ(expr[0].Documentation, "public.users.id bigint NOT NULL\nPrimary key");
  EXPECT_EQ(expr[1].Documentation, "public.users.email text DEFAULT ''::text\nwhere we write");
  EXPECT_EQ(expr[2].Insert, "\"Full Name\"");
  // audit.log has no alias in the statement, so the table's own name marks its columns.
  EXPECT_EQ(expr[3].Detail, "log · timestamptz");
  EXPECT_EQ(expr[5].Detail, "alias of users");
  EXPECT_EQ(expr[5].Kind, CompletionKind::Variable);
  const CompletionItem* total = item(expr, "total", CompletionKind::Function);
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->Detail, "(a integer, b integer) → integer");
  EXPECT_EQ(total->Insert, "total");
  const CompletionItem* stamp = item(expr, "stamp", CompletionKind::Function);
  ASSERT_NE(stamp, nullptr);
  // No arguments still give "()", an empty result type leaves out the arrow, and the schema
  // outside the path goes in front.
  EXPECT_EQ(stamp->Detail, "audit.()");
  EXPECT_EQ(stamp->Insert, "audit.stamp");
  EXPECT_NE(item(expr, "SELECT", CompletionKind::Keyword), nullptr);
  EXPECT_NE(item(expr, "orders", CompletionKind::Table), nullptr);
}

TEST(Completion, ByQualifier) {
  Completer c("postgres", pgSchema());
  Completions alias = at(c, "select u.| from users u");
  // "select u." is 9 bytes long, so the word starts right after the dot.
  EXPECT_EQ(alias.Start, 9);
  EXPECT_EQ(labels(alias), "id email Full Name");
  EXPECT_EQ(alias[0].Detail, "bigint");
  // An unquoted qualifier matches in any case, and the typed "em" doesn't narrow the columns.
  EXPECT_EQ(labels(at(c, "select USERS.em| from users")), "id email Full Name");
  EXPECT_EQ(labels(at(c, "select audit.log.| from audit.log")), "at what");
  EXPECT_EQ(labels(at(c, "select orders.| from users")), "id user_id");  // a table not in the statement
  EXPECT_EQ(labels(at(c, "select * from audit.|")), "log");
  Completions schemaTables = at(c, "select * from public.|");
  EXPECT_EQ(labels(schemaTables), "users orders Mixed");
  // After a schema name the items carry neither the schema in their detail nor a qualified insert
  // text, since the schema is already typed.
  EXPECT_EQ(schemaTables[0].Detail, "table · 1.2M rows");
  EXPECT_EQ(schemaTables[2].Insert, "\"Mixed\"");
  // Two names are looked up strictly as schema and table, with no fallback to x alone or to a
  // schema called nope.
  EXPECT_EQ(labels(at(c, "select nope.x.| from users")), "");
  EXPECT_EQ(labels(at(c, "select \"USERS\".| from users")), "");  // quoted: exact
}

TEST(Completion, WithoutSchema) {
  Completer c("postgres", nullptr);
  EXPECT_EQ(labels(at(c, "with w as (select 1) select * from |")), "w");
  // Columns come only from the schema, so even an alias declared in the statement leads to
  // nothing.
  EXPECT_TRUE(at(c, "select u.| from users u").Empty());
  EXPECT_FALSE(at(c, "select |").Empty());  // keywords and builtins
}

// Neither schemas nor a search path are set, so the completer takes the empty schema name as its
// path. Without that the detail would begin with " · " instead of being just the kind.
TEST(Completion, NoSchemasNoSearchPath) {
  auto s = std::make_shared<driver::Schema>();
  s->Tables.push_back(table("", "plain", {col("a", "int")}));
  s->Tables.push_back(table("", "has space", {col("b", "int")}));
  Completer c("sqlite", s);
  Completions cs = at(c, "select * from |");
  EXPECT_EQ(labels(cs), "plain has space");
  EXPECT_EQ(cs[0].Insert, "plain");
  EXPECT_EQ(cs[0].Detail, "table");
  EXPECT_EQ(cs[1].Insert, "\"has space\"");
}

TEST(Completion, TheAppBuildsCompletersInTheBackground) {
  testutil::AppFixture f;
  conn::Profile p;
  p.ID = "p1";
  p.Engine = conn::EnginePostgres;
  auto oc = f.app->AddIdle(p);
  auto first = f.app->Connecting().CompleterOf(oc);
  ASSERT_TRUE(first);
  EXPECT_EQ(labels(at(*first, "select * from |")), "");  // no schema yet
  // From here the completer in first is out of date. CompleterOf is expected to go on returning it
  // and to hand out a new one only later, which the Until below waits for.
  oc->schema = pgSchema();
  auto during = f.app->Connecting().CompleterOf(oc);
  EXPECT_EQ(during, first);  // the last one serves while the new one builds
  ASSERT_TRUE(f.Until([&] { return f.app->Connecting().CompleterOf(oc) != first; }));
  EXPECT_EQ(labels(at(*f.app->Connecting().CompleterOf(oc), "select * from audit.|")), "log");
  // With the schema unchanged, repeated calls must give the same object rather than build again.
  EXPECT_EQ(f.app->Connecting().CompleterOf(oc), f.app->Connecting().CompleterOf(oc));

  // The editor's source gives the same items as one list.
  auto source = f.app->Connecting().CompletionSourceOf(oc);
  // The text is 22 bytes long, so the caret is at its end, and "lo" starts at 20, after the 14
  // bytes of "select * from " and the 6 of "audit.".
  editorlang::Completions got = source->Complete("select * from audit.lo", 22);
  EXPECT_EQ(got.From, 20u);
  ASSERT_EQ(got.Items.size(), 1u);
  EXPECT_EQ(got.Items[0].Label, "log");
  EXPECT_EQ(got.Items[0].Kind, CompletionKind::Table);
  f.app->Disconnect(oc->ID());
  // Drops the test's own reference, so that only the source is left to ask about the connection.
  // At "select " even a completer without a schema offers keywords, so an empty list can't be put
  // down to a missing schema.
  oc.reset();
  EXPECT_TRUE(source->Complete("select ", 7).Items.empty());  // the connection is gone
}

// ---- Real catalogs ----

std::unique_ptr<driver::RawSession> open(const conn::Profile& p, transport::Direct& d) {
  (void)d.Start(Context::Background());  // a direct transport starts without failing
  auto raw = session::DriverFor(p.Engine)->Open(Context::Background(), p, d);
  EXPECT_TRUE(raw) << raw.error().Message();
  // The failed expectation above doesn't end the test, so callers must check for null before they
  // use the session.
  return raw ? std::move(*raw) : nullptr;
}

// A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
// goes on with its next statement.
void exec(driver::RawSession& s, std::string_view sql) {
  auto r = s.Exec(Context::Background(), sql, {});
  ASSERT_TRUE(r) << sql << ": " << r.error().Message();
}

TEST(CompletionOnServers, PostgresTwoSchemas) {
  BEXLUNE_REQUIRE_SERVER(Postgres);
  conn::Profile p = testing::PostgresProfile(false, conn::TLSDisable);
  p.ID = "p";
  // The process id keeps test processes that run side by side on one machine out of each other's
  // databases. A database left over under the same name is dropped first.
  const std::string db = fmt::format("complete_{}", getpid());
  {
    transport::Direct d;
    auto admin = open(p, d);
    ASSERT_TRUE(admin);
    // clean-up: nothing left to drop is fine
    (void)admin->Exec(Context::Background(), "DROP DATABASE IF EXISTS " + db, {});
    exec(*admin, "CREATE DATABASE " + db);
    (void)admin->Close();  // clean-up: the test has its outcome already
  }
  p.Database = db;
  {
    transport::Direct d;
    auto s = open(p, d);
    ASSERT_TRUE(s);
    exec(*s, "CREATE SCHEMA sales");
    exec(*s, "CREATE SCHEMA audit");
    exec(*s, "CREATE TABLE sales.customers (id bigint PRIMARY KEY, name text NOT NULL, \"Notes\" text)");
    exec(*s, "COMMENT ON TABLE sales.customers IS 'who buys'");
    exec(*s, "CREATE TABLE audit.events (at timestamptz NOT NULL DEFAULT now(), what text)");
    exec(*s, "CREATE FUNCTION sales.twice(x integer) RETURNS integer LANGUAGE sql AS 'select x * 2'");
    // Postgres applies this setting to sessions opened afterwards, which is why the session is
    // closed here and a new one reads the schema. With sales in the path, customers is inserted
    // plainly and events as audit.events.
    exec(*s, "ALTER DATABASE " + db + " SET search_path = sales, public");
    (void)s->Close();  // clean-up: the test has its outcome already
  }
  transport::Direct d;
  auto s = open(p, d);
  ASSERT_TRUE(s);
  auto dialect = session::DriverFor(p.Engine)->Dialect();
  auto schema = dialect->Introspect(Context::Background(), *s);
  ASSERT_TRUE(schema) << schema.error().Message();
  Completer c("postgres", std::make_shared<driver::Schema>(*schema));

  Completions tables = at(c, "select * from |");
  const CompletionItem* customers = item(tables, "customers", CompletionKind::Table);
  ASSERT_NE(customers, nullptr) << labels(tables);
  EXPECT_EQ(customers->Insert, "customers");
  // Only the start is compared, because a row estimate may follow and depends on the server's
  // statistics.
  EXPECT_TRUE(customers->Detail.starts_with("table")) << customers->Detail;
  EXPECT_EQ(customers->Documentation, "who buys");
  const CompletionItem* events = item(tables, "events", CompletionKind::Table);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->Insert, "audit.events");
  EXPECT_TRUE(events->Detail.starts_with("audit · table")) << events->Detail;
  EXPECT_NE(item(tables, "audit", CompletionKind::Module), nullptr);
  EXPECT_NE(item(tables, "sales", CompletionKind::Module), nullptr);

  EXPECT_EQ(labels(at(c, "select c.| from customers c")), "id name Notes");
  EXPECT_EQ(labels(at(c, "select * from audit.|")), "events");
  Completions expr = at(c, "select | from audit.events e, customers");
  // customers has no schema in the statement and is found in sales through the search path. Having
  // no alias, it adds columns only, so e is the sixth item.
  EXPECT_EQ(labels(expr, 6), "at what id name Notes e");
  // Postgres reports the type by its full name, although the table was created with timestamptz.
  EXPECT_EQ(expr[0].Detail, "e · timestamp with time zone");
  EXPECT_EQ(expr[0].Documentation, "audit.events.at timestamp with time zone NOT NULL DEFAULT now()");
  EXPECT_EQ(expr[4].Insert, "\"Notes\"");
  const CompletionItem* twice = item(expr, "twice", CompletionKind::Function);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Insert, "twice");
  EXPECT_EQ(twice->Detail, "(x integer) → integer");
  (void)s->Close();  // clean-up: the test has its outcome already

  // Postgres refuses to drop the database a session is connected to, so the last step connects to
  // the configured one again. FORCE ends sessions that are still open on the test database.
  p.Database = testing::Servers().Postgres.Database;
  transport::Direct d2;
  auto admin = open(p, d2);
  ASSERT_TRUE(admin);
  exec(*admin, "DROP DATABASE " + db + " WITH (FORCE)");
  (void)admin->Close();  // clean-up: the test has its outcome already
}

TEST(CompletionOnServers, MariaDB) {
  BEXLUNE_REQUIRE_SERVER(MariaDB);
  conn::Profile p = testing::MariaDBProfile(false, conn::TLSDisable);
  p.ID = "m";
  const std::string db = fmt::format("complete_{}", getpid());
  {
    p.Database = testing::Servers().MariaDB.Database;
    transport::Direct d;
    auto admin = open(p, d);
    ASSERT_TRUE(admin);
    // clean-up: nothing left to drop is fine
    (void)admin->Exec(Context::Background(), "DROP DATABASE IF EXISTS " + db, {});
    exec(*admin, "CREATE DATABASE " + db);
    // This session is connected to the configured database, so the new tables need the database
    // name in front.
    exec(*admin, "CREATE TABLE " + db +
                     ".orders (id int PRIMARY KEY, `total due` decimal(10,2) NOT NULL DEFAULT 0, note text) "
                     "COMMENT 'what was sold'");
    exec(*admin, "CREATE TABLE " + db + ".items (order_id int, sku varchar(20))");
    (void)admin->Close();  // clean-up: the test has its outcome already
  }
  p.Database = db;
  transport::Direct d;
  auto s = open(p, d);
  ASSERT_TRUE(s);
  auto schema = session::DriverFor(p.Engine)->Dialect()->Introspect(Context::Background(), *s);
  ASSERT_TRUE(schema) << schema.error().Message();
  Completer c("mariadb", std::make_shared<driver::Schema>(*schema));

  Completions tables = at(c, "select * from |");
  // The server's other databases may have an orders table too (this test
  // run by another process at the same time): theirs are offered with
  // their database's name, this database's plainly.
  std::optional<CompletionItem> orders;
  for (const CompletionItem& it : tables.Items()) {
    if (it.Label != "orders" || it.Kind != CompletionKind::Table) continue;
    if (it.Insert == "orders") {
      // orders is still empty at the first plain match, so a second one in this database would
      // fail here.
      EXPECT_FALSE(orders) << "one orders table in this database";
      orders = it;
    } else {
      // Another database's table must carry that database's name, never this one's, which would
      // mean the current database wasn't taken as the search path.
      EXPECT_TRUE(it.Insert.ends_with(".orders") && !it.Insert.starts_with(db + ".")) << it.Insert;
    }
  }
  ASSERT_TRUE(orders) << labels(tables);
  EXPECT_EQ(orders->Documentation, "what was sold");
  Completions expr = at(c, "select | from orders o join items i on i.order_id = o.id");
  // Both tables' columns come first, in the order of the join, then the two aliases, which makes
  // seven items.
  EXPECT_EQ(labels(expr, 7), "id total due note order_id sku o i");
  // The space forces quoting, and the MySQL flavour quotes with backticks.
  EXPECT_EQ(expr[1].Insert, "`total due`");
  EXPECT_EQ(expr[1].Detail, "o · decimal(10,2)");
  EXPECT_EQ(labels(at(c, "select i.| from orders o join items i")), "order_id sku");
  // concat is a builtin of the flavour, so it is offered with no table in the statement. The
  // temporary result lives until the end of this statement, which is as long as the pointer is
  // used.
  EXPECT_NE(item(at(c, "select |"), "concat", CompletionKind::Function), nullptr);
  // MariaDB lets a session drop the database it is using, so no second connection is needed as in
  // the Postgres test.
  exec(*s, "DROP DATABASE " + db);
  (void)s->Close();  // clean-up: the test has its outcome already
}

}  // namespace
}  // namespace bexlune::app
