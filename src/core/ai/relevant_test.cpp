/*
 * Tests which tables a Context picks for a question and the text it makes from them. Most cases
 * build a small schema with the shared fixtures, set the active table, the active SQL or the chat
 * SQL straight on the Context, and compare the ordered picks by name. The later tests pin the full
 * output of describeTable, Details and Question, so a change to a space or a line break there
 * fails them. The order of picks matters throughout: the active table comes first, then tables
 * named in SQL, then matches from the question.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/text.h"
#include "core/ai/context.h"
#include "core/ai/schema_test.h"

namespace bexlune::ai {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Keeps the order of the refs, because the tests check ranking as well as membership. A ref with
// an empty schema comes out as the bare name.
std::vector<std::string> names(const std::vector<TableRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.String());
  return out;
}

// The tables differ by name alone: each has an empty schema and a single id column as its key, so
// a difference in the picks comes from the name or its place in the list.
Context tablesNamed(std::vector<std::string> tableNames, conn::Engine engine = conn::EngineSQLite) {
  std::vector<driver::Table> tables;
  for (auto& n : tableNames) tables.push_back(Tab("", std::move(n), {Col("id")}, {"id"}));
  return Ctx(std::move(engine), SchemaOf(std::move(tables)));
}

TEST(Words, UnicodeLettersAndDigits) {
  // An underscore stays inside a word while a hyphen splits one, so x-y gives x and y. The matcher
  // is unordered: the order of the words is not part of what is checked.
  EXPECT_THAT(words("Show ORDER_items, Städte & 注文2024! x-y"),
              UnorderedElementsAre("show", "order_items", "städte", "注文2024", "x", "y"));
  EXPECT_TRUE(words("  ,;  ").empty());
  EXPECT_THAT(nameParts("order_items"), ElementsAre("order", "items"));
  EXPECT_THAT(nameParts("a--b c_"), ElementsAre("a", "b", "c"));
  // A name made only of underscores has no parts to split off and comes back whole, as the empty
  // name does, so the result still has one element.
  EXPECT_THAT(nameParts("___"), ElementsAre("___"));
  EXPECT_THAT(nameParts(""), ElementsAre(""));
}

// Level 3 is a match on the whole name, level 2 on all of its parts, level 1 on the last part
// alone. Higher levels come first, and schema order decides within a level. For "show order
// items", items matches at level 3 and order_items at level 2; line_items would match at level 1
// through its last part, but items has already claimed that stem, so it is left out. Singular and
// plural meet: "region" finds regions.
TEST(Relevant, QuestionLevelsAndClaims) {
  struct Case {
    const char* label;
    std::vector<std::string> tables;
    const char* question;
    std::vector<std::string> want;
  } cases[] = {
      {"whole name claims its stem", {"customer_orders", "orders"}, "show orders per region", {"orders"}},
      {"both parts match at level 2", {"customer_orders", "orders"}, "orders per customer",
       {"orders", "customer_orders"}},
      {"level 1 without a claiming table", {"customer_orders", "vendor_orders", "regions"}, "show orders per region",
       {"regions", "customer_orders", "vendor_orders"}},
      {"level 3, then 2; the claimed stem passes level 1 over", {"line_items", "items", "order_items"},
       "show order items", {"items", "order_items"}},
      {"level 1 alone", {"line_items"}, "show order items", {"line_items"}},
      {"a short last part never matches at level 1", {"big_xs"}, "xs", {}},
      {"Unicode names and questions", {"Städte", "Länder"}, "Welche STÄDTE liegen am Meer?", {"Städte"}},
      {"nothing matches", {"orders"}, "hello there", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(tablesNamed(c.tables).Relevant(c.question)), c.want) << c.label;
}

// Twelve tables match by whole name and t1_t2 by its parts, so the limit has to cut. The first
// eight in schema order stay.
TEST(Relevant, AtMostEightFromTheQuestion) {
  std::vector<std::string> tables, question;
  for (int i = 0; i < 12; i++) {
    tables.push_back(fmt::format("t{}", i));
    question.push_back(fmt::format("t{}", i));
  }
  tables.push_back("t1_t2");  // would match at level 2
  auto c = tablesNamed(tables);
  EXPECT_THAT(names(c.Relevant(bexlune::Join(question, " "))), ElementsAre("t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"));
  // A pick already listed as the active table still counts.
  c.ActiveTable = TableRef{"", "t3"};
  // The active table t3 moves to the front and uses up one of the eight places, so t8 does not
  // fill the gap.
  EXPECT_THAT(names(c.Relevant(bexlune::Join(question, " "))), ElementsAre("t3", "t0", "t1", "t2", "t4", "t5", "t6", "t7"));
}

TEST(Relevant, ActiveTableAndTablesNamedInSQL) {
  auto c = tablesNamed({"orders", "orders_archive", "customers", "items", "regions"});
  c.ActiveTable = TableRef{"", "regions"};
  c.ActiveSQL = "SELECT * FROM main.Orders o JOIN items i ON i.order_id = o.id";
  c.ChatSQL = "select * from orders_archive; select 1 from customers";
  // main.Orders finds orders despite the qualifier and the capital. Tables from the active SQL
  // come before those from the chat SQL.
  EXPECT_THAT(names(c.Relevant("")), ElementsAre("regions", "orders", "items", "orders_archive", "customers"));
  c.ActiveSQL = "SELECT * FROM orders_archive";
  c.ChatSQL.clear();
  EXPECT_THAT(names(c.Relevant("")), ElementsAre("regions", "orders_archive"));
  // An active table that the schema does not hold is skipped without an error, and the SQL picks
  // remain.
  c.ActiveTable = TableRef{"", "dropped"};
  EXPECT_THAT(names(c.Relevant("")), ElementsAre("orders_archive"));
  EXPECT_TRUE(Context{}.Relevant("orders").empty());
}

// The search path holds shop alone, so a bare orders means shop.orders although crm has an orders
// table too. CRM.leads reaches the other database because it is qualified, and its case does not
// matter. The picks need not follow the text: shop.orders comes first although the SQL names it
// last.
TEST(Relevant, OtherDatabasesNamedInSQL) {
  auto schema = SchemaOf({Tab("shop", "orders", {Col("id")}, {"id"}), Tab("crm", "Leads", {Col("id")}, {"id"}),
                          Tab("crm", "orders", {Col("id")}, {"id"})},
                         {"crm", "shop"}, {"shop"});
  auto c = Ctx(conn::EngineMariaDB, schema);
  c.ChatSQL = "SELECT * FROM CRM.leads JOIN orders";
  EXPECT_THAT(names(c.Relevant("")), ElementsAre("shop.orders", "crm.Leads"));
  EXPECT_THAT(names(c.Relevant("orders")), ElementsAre("shop.orders", "crm.Leads"))
      << "question words match within the current database only";
}

// Gives every kind of line that the expected text below contains something to show. The line
// breaks in the default and in the comment are there to prove that both are squeezed onto one
// line.
driver::Table describedOrders() {
  auto t = Tab("public", "orders",
               {Col("id", "bigint"), Col("customer_id", "integer", true), Col("note", "text", true),
                Col("total", "numeric")},
               {"id"});
  t.Columns[0].Identity = true;
  t.Columns[2].Default = "'a\n  b'::text";
  // For a computed column the expected text says just "generated"; the expression kept in Default
  // is not printed.
  t.Columns[3].Computed = true;
  t.Columns[3].Default = "price * qty";
  t.Comment = "one row\nper order";
  t.EstimatedRows = 1234567;
  t.ForeignKeys = {FK({"customer_id"}, {"public", "customers"}, {"id"})};
  // The primary index must not appear in the output, since the PRIMARY KEY line already states it.
  driver::Index pk{.Name = "orders_pkey", .Columns = {"id"}, .Unique = true, .Primary = true};
  driver::Index code{.Name = "orders_note", .Columns = {"note"}, .Unique = true};
  driver::Index when{.Name = "orders_two", .Columns = {"customer_id", "id"}};
  t.Indexes = {pk, code, when};
  return t;
}

TEST(Details, DescribeTable) {
  auto c = Ctx(conn::EnginePostgres, SchemaOf({}));
  auto t = describedOrders();
  EXPECT_EQ(c.describeTable(t),
            "TABLE public.orders (~1234567 rows)\n"
            "  -- one row per order\n"
            "  id bigint NOT NULL identity\n"
            "  customer_id integer\n"
            "  note text DEFAULT 'a b'::text\n"
            "  total numeric NOT NULL generated\n"
            "  PRIMARY KEY (id)\n"
            "  FOREIGN KEY (customer_id) REFERENCES public.customers (id)\n"
            "  UNIQUE INDEX orders_note (note)\n"
            "  INDEX orders_two (customer_id, id)\n");
  // With no key, comment or row estimate set, just the heading and the column are left.
  auto v = Tab("", "recent", {Col("id")});
  v.Kind = driver::TableKindMaterializedView;
  EXPECT_EQ(c.describeTable(v), "MATERIALIZED VIEW recent\n  id integer NOT NULL\n");
}

// The foreign keys form a chain, orders to customers to regions. A question about orders describes
// orders and then its direct target customers. The key to gone is still printed as a line, but no
// such table exists to describe.
TEST(Details, PicksThenTheirTargetsWithSamplesWithinTheBudget) {
  auto regions = Tab("", "regions", {Col("id")}, {"id"});
  auto customers = Tab("", "customers", {Col("id"), Col("region_id")}, {"id"});
  customers.ForeignKeys = {FK({"region_id"}, {"", "regions"}, {"id"})};
  auto orders = Tab("", "orders", {Col("id"), Col("customer_id")}, {"id"});
  orders.ForeignKeys = {FK({"customer_id"}, {"", "customers"}, {"id"}), FK({"customer_id"}, {"", "gone"}, {"id"})};
  auto c = Ctx(conn::EngineSQLite, SchemaOf({regions, customers, orders}));
  // The trailing blank line must vanish from the expected text, while each kept line is indented
  // by four spaces. The empty sample for customers must not produce a "sample rows:" line.
  c.Samples[{"", "orders"}] = "id\tcustomer_id\n1\t7\n\n";
  c.Samples[{"", "customers"}] = "";
  std::string ordersText = "TABLE orders\n  id integer NOT NULL\n  customer_id integer NOT NULL\n  PRIMARY KEY (id)\n"
                           "  FOREIGN KEY (customer_id) REFERENCES customers (id)\n"
                           "  FOREIGN KEY (customer_id) REFERENCES gone (id)\n"
                           "  sample rows:\n    id\tcustomer_id\n    1\t7\n";
  std::string customersText = "TABLE customers\n  id integer NOT NULL\n  region_id integer NOT NULL\n"
                              "  PRIMARY KEY (id)\n  FOREIGN KEY (region_id) REFERENCES regions (id)\n";
  const std::string more = "(more relevant tables left out to keep the context short)\n";
  // regions is a target of an added target: never described.
  std::string whole = "\nRelevant tables:\n" + ordersText + customersText;
  EXPECT_EQ(c.Details("orders", 100000), whole);
  // The budget is inclusive: a text of exactly that size fits. One less drops the customers
  // description as a whole and puts the notice in its place.
  EXPECT_EQ(c.Details("orders", static_cast<std::ptrdiff_t>(whole.size())), whole);
  EXPECT_EQ(c.Details("orders", static_cast<std::ptrdiff_t>(whole.size()) - 1),
            "\nRelevant tables:\n" + ordersText + more);
  // When not even the first table fits, the heading goes too and the notice stands alone. A
  // negative budget acts the same way, but a question without picks gives an empty string and no
  // notice.
  EXPECT_EQ(c.Details("orders", 10), more);
  EXPECT_EQ(c.Details("orders", -5), more);
  EXPECT_EQ(c.Details("weather", 100000), "");
  EXPECT_EQ(Ctx(conn::EngineSQLite, nullptr).Details("orders", 100000), "");
}

TEST(Question, ActiveTabBlock) {
  auto c = Ctx(conn::EnginePostgres, SchemaOf({}));
  EXPECT_EQ(c.Question("hi"), "hi");
  // SQL made only of blanks counts as no active tab, so the question passes through unchanged.
  c.ActiveSQL = " \n\t\r\n ";
  EXPECT_EQ(c.Question("hi"), "hi");
  c.ActiveSQL = "SELECT 1";
  EXPECT_EQ(c.Question("hi"), "<active_tab>query tab, its SQL:\nSELECT 1\n</active_tab>\nhi");
  // 8000 bytes is the largest SQL that passes uncut; 8001 loses its last byte and gains the "--
  // (cut)" line.
  c.ActiveSQL = std::string(8000, 'x');
  EXPECT_EQ(c.Question("hi"), "<active_tab>query tab, its SQL:\n" + c.ActiveSQL + "\n</active_tab>\nhi");
  c.ActiveSQL = std::string(8001, 'x');
  EXPECT_EQ(c.Question("hi"),
            "<active_tab>query tab, its SQL:\n" + std::string(8000, 'x') + "\n-- (cut)\n</active_tab>\nhi");
  // A character across the limit is left out whole, never split.
  c.ActiveSQL = std::string(7999, 'x') + "é and more";
  // The é takes two bytes, the 8000th and the 8001st, so the cut falls back to 7999.
  std::string q = c.Question("hi");
  EXPECT_TRUE(ValidUTF8(q));
  EXPECT_EQ(q, "<active_tab>query tab, its SQL:\n" + std::string(7999, 'x') + "\n-- (cut)\n</active_tab>\nhi");
  // ActiveSQL is still set here, which shows that the active table takes precedence over it.
  c.ActiveTable = TableRef{"public", "orders"};
  EXPECT_EQ(c.Question("hi"), "<active_tab>table public.orders</active_tab>\nhi");
}

}  // namespace
}  // namespace bexlune::ai
