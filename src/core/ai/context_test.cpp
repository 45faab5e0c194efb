#include "core/ai/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/ai/fold.h"
#include "core/ai/schema_test.h"

namespace bexlune::ai {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CompactCount, Forms) {
  struct Case {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"},           {999, "999"},        {1000, "1K"},          {1234, "1.2K"},       {15000, "15K"},
      {9999, "10K"},      {999999, "1000K"},   {2500000, "2.5M"},     {1000000000, "1B"},   {12345678901, "12B"},
      {1050, "1.1K"},     {100000, "100K"},
  };
  for (const auto& c : cases) EXPECT_EQ(compactCount(c.n), c.want) << c.n;
}

TEST(Stem, PluralEndings) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"categories", "category"}, {"addresses", "address"}, {"boxes", "box"},   {"batches", "batch"},
      {"wishes", "wish"},         {"quizzes", "quizz"},      {"orders", "order"}, {"status", "statu"},
      {"class", "class"},         {"ids", "ids"},           {"bus", "bus"},     {"ties", "tie"},
      {"Orders", "order"},        {"ÉTATS", "état"},        {"Städte", "städte"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stem(c.word), c.want) << c.word;
}

TEST(TypeFamily, FamiliesAndJoins) {
  struct Case {
    const char* type;
    const char* want;
  } cases[] = {
      {"integer", "int"},   {"  BIGINT ", "int"}, {"int(11) unsigned", "int"},  {"serial", "int"},
      {"oid", "int"},       {"character varying(255)", "text"}, {"varchar(20)", "text"}, {"citext", "text"},
      {"uuid", "uuid"},     {"numeric(10,2)", "numeric"},       {"double precision", "double"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(typeFamily(c.type), c.want) << c.type;
  auto text = Col("k", "text"), bigint = Col("k", "bigint"), integer = Col("k", "integer");
  EXPECT_TRUE(sameFamily("character varying(255)", &text));
  EXPECT_TRUE(sameFamily("bigint", &integer));
  EXPECT_FALSE(sameFamily("uuid", &bigint));
  EXPECT_TRUE(sameFamily("uuid", nullptr));
}

TEST(TextHelpers, OneLineAndCuts) {
  EXPECT_EQ(oneLine("  a\n\tb \r\n c\u00a0d  "), "a b c d");
  EXPECT_EQ(oneLine(""), "");
  std::string eighty(80, 'x'), eightyOne(81, 'x');
  EXPECT_EQ(cutRunes(eighty, 80), eighty);
  EXPECT_EQ(cutRunes(eightyOne, 80), std::string(79, 'x') + "…");
  std::string accents;
  for (int i = 0; i < 81; i++) accents += "é";
  std::string want;
  for (int i = 0; i < 79; i++) want += "é";
  EXPECT_EQ(cutRunes(accents, 80), want + "…");  // characters, not bytes
  EXPECT_EQ(cutRunes(accents.substr(0, 160), 80), accents.substr(0, 160));
  EXPECT_EQ(Lower("ÄRZTE Straße"), "ärzte straße");
  EXPECT_TRUE(EqualFold("Shop", "SHOP"));
  EXPECT_TRUE(EqualFold("städte", "STÄDTE"));
}

TEST(EngineName, KnownAndOther) {
  EXPECT_EQ(EngineName("postgres"), "PostgreSQL");
  EXPECT_EQ(EngineName("mysql"), "MySQL");
  EXPECT_EQ(EngineName("mariadb"), "MariaDB");
  EXPECT_EQ(EngineName("sqlite"), "SQLite");
  EXPECT_EQ(EngineName("oracle"), "oracle");
  EXPECT_EQ(count(1, "other database", "other databases"), "1 other database");
  EXPECT_EQ(count(3, "other database", "other databases"), "3 other databases");
}

TEST(Context, CurrentDatabase) {
  auto t = [](std::string schema) { return Tab(std::move(schema), "t", {Col("id")}, {"id"}); };
  struct Case {
    const char* label;
    conn::Engine engine;
    std::shared_ptr<const driver::Schema> schema;
    const char* want;
  } cases[] = {
      {"no schema", conn::EngineMySQL, nullptr, ""},
      {"postgres has none", conn::EnginePostgres, SchemaOf({t("public")}, {"public"}, {"public"}), ""},
      {"sqlite has none", conn::EngineSQLite, SchemaOf({t("main")}, {"main"}, {"main"}), ""},
      {"exact listed name", conn::EngineMySQL, SchemaOf({}, {"Shop", "shop"}, {"shop"}), "shop"},
      {"listed ignoring case", conn::EngineMySQL, SchemaOf({}, {"other", "shop"}, {"Shop"}), "shop"},
      {"database when no search path", conn::EngineMariaDB, SchemaOf({}, {"app"}, {}, "app"), "app"},
      {"a table's schema ignoring case", conn::EngineMySQL, SchemaOf({t("Sales")}, {"x"}, {"SALES"}), "Sales"},
      {"unchanged when nothing matches", conn::EngineMySQL, SchemaOf({t("a")}, {"b"}, {"z"}), "z"},
      {"empty name", conn::EngineMySQL, SchemaOf({t("a")}, {"a"}, {}, ""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Ctx(c.engine, c.schema).current(), c.want) << c.label;
}

TEST(Context, ScopeAndShownNames) {
  auto schema = SchemaOf({Tab("shop", "orders", {Col("id")}, {"id"}), Tab("crm", "leads", {Col("id")}, {"id"}),
                          Tab("shop", "customers", {Col("id")}, {"id"})},
                         {"crm", "shop", "crm", "logs"}, {"Shop"});
  auto c = Ctx(conn::EngineMySQL, schema);
  auto sc = c.scope();
  ASSERT_EQ(sc.Tables.size(), 2u);
  EXPECT_EQ(sc.Tables[0]->Ref.Name, "orders");
  EXPECT_EQ(sc.Tables[1]->Ref.Name, "customers");
  EXPECT_EQ(sc.Others, 2);  // distinct names: crm and logs
  EXPECT_EQ(c.name({"shop", "orders"}), "orders");
  EXPECT_EQ(c.name({"crm", "leads"}), "crm.leads");
  EXPECT_EQ(c.name({"", "loose"}), "loose");

  auto pg = Ctx(conn::EnginePostgres, schema);
  EXPECT_EQ(pg.scope().Tables.size(), 3u);
  EXPECT_EQ(pg.scope().Others, 0);
  EXPECT_EQ(pg.name({"shop", "orders"}), "shop.orders");
  EXPECT_EQ(Ctx(conn::EnginePostgres, nullptr).scope().Tables.size(), 0u);
}

TEST(Overview, WithoutASchema) {
  Context c;
  c.Engine = conn::EnginePostgres;
  c.Version = "15.4";
  c.Database = "app";
  EXPECT_EQ(c.Overview(), "Engine: PostgreSQL 15.4\nDatabase: app\nThe schema has not been read yet.\n");
  c.Engine = "oracle";
  c.Version.clear();
  c.Database.clear();
  EXPECT_EQ(c.Overview(), "Engine: oracle\nThe schema has not been read yet.\n");
}

TEST(Overview, MySQLCurrentDatabaseAndOthers) {
  auto orders = Tab("shop", "orders", {Col("id", "bigint"), Col("customer_id", "bigint"), Col("note", "text", true)},
                    {"id"});
  orders.EstimatedRows = 1234567;
  orders.Comment = "one row\nper order";
  orders.Columns[2].Comment = "free text from the customer";
  auto customers = Tab("shop", "customers", {Col("id", "bigint")}, {"id"});
  customers.EstimatedRows = 0;
  auto other = Tab("crm", "orders", {Col("id")}, {"id"});
  auto c = Ctx(conn::EngineMySQL, SchemaOf({customers, orders, other}, {"crm", "shop"}, {"Shop"}));
  c.Version = "8.0.36";
  c.Database = "shop";
  EXPECT_EQ(c.Overview(),
            "Engine: MySQL 8.0.36\n"
            "Database: shop\n"
            "Its tables are named without the database. 1 other database on this server is not described here.\n"
            "\nTables and views (2), each with all its columns as name type. * marks the primary key, ? a column "
            "that may be NULL, ~N the estimated rows; a comment follows --:\n"
            "customers ~0: id* bigint\n"
            "orders ~1.2M: id* bigint, customer_id bigint, note? text -- free text from the customer -- one row per "
            "order\n"
            "\nNo foreign keys are declared. Likely joins, guessed from column names (check one before relying on "
            "it):\n"
            "orders: customer_id → customers.id\n");

  auto two = Ctx(conn::EngineMariaDB, SchemaOf({customers}, {"crm", "shop", "logs"}, {"shop"}));
  EXPECT_THAT(two.Overview(),
              HasSubstr("Its tables are named without the database. 2 other databases on this server are not "
                        "described here.\n"));
}

TEST(Overview, PostgresSearchPathDeclaredAndGuessedJoins) {
  auto customers = Tab("public", "customers", {Col("id"), Col("region_id", "integer", true)}, {"id"});
  auto orders = Tab("public", "orders", {Col("id", "bigint"), Col("customer_id"), Col("shop_id")}, {"id"});
  orders.ForeignKeys = {FK({"customer_id"}, {"public", "customers"}, {"id"})};
  auto regions = Tab("geo", "regions", {Col("id")}, {"id"});
  regions.Kind = driver::TableKindView;
  regions.EstimatedRows = -1;
  auto c = Ctx(conn::EnginePostgres, SchemaOf({customers, orders, regions}, {"geo", "public"}, {"$user", "public"}));
  EXPECT_EQ(c.Overview(),
            "Engine: PostgreSQL\n"
            "search_path: $user, public\n"
            "\nTables and views (3), each with all its columns as name type. * marks the primary key, ? a column "
            "that may be NULL, ~N the estimated rows; a comment follows --:\n"
            "public.customers: id* integer, region_id? integer\n"
            "public.orders: id* bigint, customer_id integer, shop_id integer\n"
            "geo.regions (view): id* integer\n"
            "\nForeign keys (declared):\n"
            "public.orders: customer_id → public.customers.id\n"
            "\nOther likely joins, guessed from column names (not declared: check one before relying on it):\n"
            "public.customers: region_id → geo.regions.id\n");
}

TEST(OutlineLine, MarksKindsEstimatesAndComments) {
  auto c = Ctx(conn::EnginePostgres, SchemaOf({}));
  auto t = Tab("", "t", {Col("a", "int", true), Col("b", "", true), Col("c", "text")}, {"a"});
  t.Columns[2].Comment = std::string(81, 'y');
  t.Comment = std::string(161, 'z');
  t.Kind = "materialized view";
  t.EstimatedRows = 15000;
  EXPECT_EQ(c.outlineLine(t, true), "t (materialized view) ~15K: a* int, b?, c text -- " + std::string(79, 'y') +
                                        "… -- " + std::string(159, 'z') + "…\n");
  EXPECT_EQ(c.outlineLine(t, false), "t (materialized view) ~15K: a*, b?, c\n");
  t.Columns[2].Comment = std::string(80, 'y');
  t.Comment = "two\nlines";
  t.Kind = "table";
  t.EstimatedRows = -5;
  EXPECT_EQ(c.outlineLine(t, true), "t: a* int, b?, c text -- " + std::string(80, 'y') + " -- two lines\n");
  auto bare = Tab("", "empty", {});
  EXPECT_EQ(c.outlineLine(bare, true), "empty\n");
}

// Tables whose outline lines are wide with types and narrow without.
std::vector<driver::Table> wideTables(int n, int cols, const std::string& comment) {
  std::vector<driver::Table> out;
  for (int i = 0; i < n; i++) {
    std::vector<driver::TableColumn> cs;
    for (int k = 0; k < cols; k++) {
      auto col = Col(fmt::format("c{}", k), "character varying(255)", true);
      col.Comment = comment;
      cs.push_back(col);
    }
    out.push_back(Tab("", fmt::format("t{:04}", i), cs));
  }
  return out;
}

TEST(Outline, FallsBackToNamesThenTableNames) {
  const std::string withTypes = "\nTables and views (";
  const std::string namesOnly = "each with all its columns' names (types are left out to keep this short)";
  const std::string tableNames = "The schema is too large to list their columns: only those of the relevant tables "
                                 "follow.\n";
  struct Case {
    const char* label;
    int tables, cols;
    std::string comment;
    std::string want;  // a text the outline holds
  } cases[] = {
      {"small: with types", 10, 3, "c", "each with all its columns as name type"},
      {"types too long: names only", 100, 5, std::string(60, 'k'), namesOnly},
      {"names too long: table names", 600, 40, "", tableNames},
  };
  for (const auto& c : cases) {
    auto ctx = Ctx(conn::EngineSQLite, SchemaOf(wideTables(c.tables, c.cols, c.comment)));
    std::string out = ctx.outline(ctx.scope().Tables);
    EXPECT_THAT(out, StartsWith(withTypes + std::to_string(c.tables) + ")")) << c.label;
    EXPECT_THAT(out, HasSubstr(c.want)) << c.label;
    EXPECT_LE(out.size(), kOutlineBudget + 20000) << c.label;
  }
  auto ctx = Ctx(conn::EngineSQLite, SchemaOf(wideTables(600, 40, "")));
  std::string out = ctx.outline(ctx.scope().Tables);
  EXPECT_THAT(out, HasSubstr("\nt0499\n… and 100 more\n"));
  EXPECT_THAT(out, Not(HasSubstr("t0500")));
  EXPECT_TRUE(out.ends_with("… and 100 more\n"));

  auto five = Ctx(conn::EngineSQLite, SchemaOf(wideTables(500, 40, "")));
  out = five.outline(five.scope().Tables);
  EXPECT_TRUE(out.ends_with("t0499\n")) << "exactly 500 names need no count";
}

TEST(Outline, AFormOfExactly24000BytesIsKept) {
  const std::string header =
      "\nTables and views (1), each with all its columns as name type. * marks the primary key, ? a column that may "
      "be NULL, ~N the estimated rows; a comment follows --:\n";
  for (size_t extra : {0, 1}) {
    auto t = Tab("", std::string(kOutlineBudget - header.size() - 1 + extra, 'n'), {});
    auto ctx = Ctx(conn::EngineSQLite, SchemaOf({t}));
    std::string out = ctx.outline(ctx.scope().Tables);
    if (extra == 0) {
      EXPECT_EQ(out.size(), kOutlineBudget);
      EXPECT_THAT(out, StartsWith(header));
    } else {
      EXPECT_THAT(out, HasSubstr("too large to list their columns"));  // the names-only header is longer still
    }
  }
}

TEST(GuessJoin, Targets) {
  auto categories = Tab("", "categories", {Col("id"), Col("parent_id")}, {"id"});
  auto statuses = Tab("", "statuses", {Col("id")}, {"id"});
  auto accounts = Tab("", "account", {Col("id")}, {"id"});
  auto orderItems = Tab("", "order_items", {Col("id")}, {"id"});
  auto boxes = Tab("", "boxes", {Col("id")}, {"id"});
  auto pairs = Tab("", "pairs", {Col("a"), Col("b")}, {"a", "b"});
  auto keyless = Tab("", "keyless", {Col("parent_id")});
  auto staedte = Tab("", "städte", {Col("id")}, {"id"});
  auto orders = Tab("", "orders", {Col("id")}, {"id"});
  std::vector<const driver::Table*> all = {&categories, &statuses, &accounts, &orderItems, &boxes,
                                           &pairs,      &keyless,  &staedte,  &orders};
  NameIndex index(all);
  struct Case {
    const driver::Table* table;
    const char* column;
    const driver::Table* want;
  } cases[] = {
      {&categories, "parent_id", &categories}, {&keyless, "parent_id", nullptr},
      {&orders, "id", nullptr},                {&orders, "_id", nullptr},
      {&orders, "category_id", &categories},   {&orders, "Category_ID", &categories},
      {&orders, "status_id", &statuses},       {&orders, "customer_account_id", &accounts},
      {&orders, "item_id", &orderItems},       {&orders, "box_id", &boxes},
      {&orders, "pair_id", nullptr},           {&orders, "STÄDTE_ID", &staedte},
      {&orders, "categoryid", nullptr},        {&orders, "nothing_id", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(guessJoin(index, *c.table, c.column), c.want) << c.column;

  // A table bearing the base name itself wins over the plural.
  auto category = Tab("", "category", {Col("id")}, {"id"});
  std::vector<const driver::Table*> withSingular = {&categories, &category};
  EXPECT_EQ(guessJoin(NameIndex(withSingular), orders, "category_id"), &category);
  // The later of two tables with one lower-cased name is the one indexed.
  auto a = Tab("a", "Users", {Col("id")}, {"id"}), b = Tab("b", "USERS", {Col("id")}, {"id"});
  std::vector<const driver::Table*> twins = {&a, &b};
  EXPECT_EQ(guessJoin(NameIndex(twins), orders, "user_id"), &b);
}

TEST(Joins, DeclaredFirstThenGuessedAndTheirRules) {
  auto categories = Tab("", "categories", {Col("id"), Col("parent_id")}, {"id"});
  auto users = Tab("", "users", {Col("id", "uuid")}, {"id"});
  auto ghosts = Tab("", "ghosts", {Col("name", "text")}, {"id"});  // key column not among the columns
  auto profiles = Tab("", "profiles", {Col("user_id", "uuid"), Col("category_id", "bigint")}, {"user_id"});
  auto posts = Tab("", "posts",
                   {Col("id"), Col("user_id", "bigint"), Col("category_id"), Col("ghost_id", "uuid"), Col("author_id")},
                   {"id"});
  posts.ForeignKeys = {FK({"category_id"}, {"", "categories"}, {"id"})};
  auto ctx = Ctx(conn::EngineSQLite, SchemaOf({categories, users, ghosts, profiles, posts}));
  auto got = ctx.joinsOf(ctx.scope().Tables);
  std::vector<Join> want = {
      {{"", "posts"}, {"category_id"}, {"", "categories"}, {"id"}, false},
      {{"", "categories"}, {"parent_id"}, {"", "categories"}, {"id"}, true},
      {{"", "profiles"}, {"category_id"}, {"", "categories"}, {"id"}, true},
      {{"", "posts"}, {"ghost_id"}, {"", "ghosts"}, {"id"}, true},
  };
  // posts.user_id (bigint) is not guessed to users.id (uuid); profiles.user_id
  // is its own one-column key; posts.category_id is declared already.
  EXPECT_EQ(got, want);
  EXPECT_EQ(ctx.joins(ctx.scope().Tables),
            "\nForeign keys (declared):\n"
            "posts: category_id → categories.id\n"
            "\nOther likely joins, guessed from column names (not declared: check one before relying on it):\n"
            "categories: parent_id → categories.id\n"
            "profiles: category_id → categories.id\n"
            "posts: ghost_id → ghosts.id\n");
  auto none = Ctx(conn::EngineSQLite, SchemaOf({users}));
  EXPECT_EQ(none.joins(none.scope().Tables), "");
}

TEST(Joins, CompositeKeysShareALineAndLongSectionsAreCut) {
  std::vector<driver::Table> tables = {Tab("", "parents", {Col("a"), Col("b")}, {"a", "b"})};
  for (int i = 0; i < 300; i++) {
    auto t = Tab("", fmt::format("child_{:03}", i), {Col("id"), Col("pa"), Col("pb"), Col("other")}, {"id"});
    t.ForeignKeys = {FK({"pa", "pb"}, {"", "parents"}, {"a", "b"}), FK({"other"}, {"", "parents"}, {"a"})};
    tables.push_back(t);
  }
  auto ctx = Ctx(conn::EngineSQLite, SchemaOf(tables));
  std::string out = ctx.joins(ctx.scope().Tables);
  const std::string line = "child_000: pa+pb → parents.a+b, other → parents.a\n";
  EXPECT_THAT(out, StartsWith("\nForeign keys (declared):\n" + line));
  auto cut = out.find("\n… and ");
  ASSERT_NE(cut, std::string::npos) << out;
  EXPECT_GT(cut, kJoinsBudget);
  EXPECT_LT(cut, kJoinsBudget + line.size() + 10);
  // Joins are counted one by one: every line holds two.
  size_t written = 0;
  for (size_t p = 0; (p = out.find(" → ", p)) != std::string::npos && p < cut; p++) written++;
  EXPECT_EQ(out.substr(cut), fmt::format("\n… and {} more\n", 600 - written));
}

}  // namespace
}  // namespace bexlune::ai
