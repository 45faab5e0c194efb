// What the assistant computes for every question and every frame of a
// streaming reply: the database context (the overview and the relevant
// tables in full) over 5,000 tables of 10 columns, and the reply's blocks
// re-read as the reply grows to 100 KB.
//
//   ai_bench [rounds]
//
// A model takes about a second to answer, so the context should take well
// under 20 ms; the chat re-reads the streaming reply every frame (16.7 ms),
// so one re-read should stay under 0.5 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "timing.h"

#include "core/ai/blocks.h"
#include "core/ai/context.h"
#include "core/ai/prompt.h"

using namespace bexlune;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ms;
using bench::timed;

// Builds the 5,002 tables that every context figure reads: 5,000 numbered ones and two plain join
// targets. Names cycle through the 12 nouns, so table 12 is orders_0012 and table 3 is
// invoices_0003; the queries in main name tables by this rule and must follow it if the nouns or
// their order change.
std::shared_ptr<const driver::Schema> bigSchema() {
  static const char* const kNouns[] = {"orders",   "customers", "products", "invoices", "payments", "shipments",
                                       "accounts", "regions",   "stores",   "events",   "sessions", "items"};
  auto s = std::make_shared<driver::Schema>();
  s->SearchPath = {"public"};
  s->Schemas = {"public"};
  for (int i = 0; i < 5000; i++) {
    driver::Table t;
    // The number is padded to four digits, enough for the last index, 4999.
    t.Ref = {"public", fmt::format("{}_{:04}", kNouns[i % 12], i)};
    t.EstimatedRows = 1000 + 37 * i;
    t.Comment = i % 10 == 0 ? "kept for the monthly report" : "";
    // Appends to the current t by reference, so each call has to come before t is moved into the
    // schema at the end of the iteration.
    auto col = [&](std::string name, std::string type, bool nullable) {
      driver::TableColumn c;
      c.Name = std::move(name);
      c.Type = std::move(type);
      c.Nullable = nullable;
      t.Columns.push_back(std::move(c));
    };
    col("id", "bigint", false);
    // customer_id and status_id get no foreign key, unlike parent_id; the customers and statuses
    // tables added after the loop are there for them.
    col("customer_id", "bigint", true);
    col("status_id", "integer", true);
    col("parent_id", "bigint", true);
    col("created_at", "timestamp with time zone", false);
    col("updated_at", "timestamp with time zone", true);
    col("amount", "numeric(12,2)", true);
    col("currency", "character(3)", true);
    col("note", "text", true);
    col("payload", "jsonb", true);
    t.PrimaryKey = {"id"};
    // Each table points to the one before it, in one long chain: customers_0001 refers to
    // orders_0000. Table 0 has no predecessor and so no key. The name is built exactly as the
    // predecessor's own was, or the reference would lead nowhere.
    if (i > 0) {
      driver::ForeignKey fk;
      fk.Columns = {"parent_id"};
      fk.Ref = {"public", fmt::format("{}_{:04}", kNouns[(i - 1) % 12], i - 1)};
      fk.RefColumns = {"id"};
      t.ForeignKeys.push_back(fk);
    }
    s->Tables.push_back(std::move(t));
  }
  // Targets of the guessed joins.
  for (const char* name : {"customers", "statuses"}) {
    driver::Table t;
    t.Ref = {"public", name};
    driver::TableColumn c;
    c.Name = "id";
    c.Type = "bigint";
    t.Columns.push_back(c);
    t.PrimaryKey = {"id"};
    s->Tables.push_back(std::move(t));
  }
  return s;
}

// Makes a reply of exactly the given number of bytes: whole steps are added until the size is
// reached, then the surplus is cut off, so the text can end in the middle of a sentence or a
// fence.
std::string reply(size_t bytes) {
  std::string out;
  for (int n = 1; out.size() < bytes; n++) {
    out += fmt::format("Step {}: the orders per region, with the share of each and the trend over months. ", n);
    out += "This paragraph explains what the query does and what to look for in its result.\n\n";
    out += fmt::format("```sql\nSELECT region, count(*) AS orders_{}\nFROM orders o\nJOIN customers c ON c.id = "
                       "o.customer_id\nGROUP BY region\nORDER BY 2 DESC\nLIMIT 50;\n```\n\n",
                       n);
    // Every third step adds a chart and every fifth a script, so step 15 has both after its SQL.
    // The doubled braces are fmt's escape for a single one: step 3 gives {"from": 3, ...}.
    if (n % 3 == 0) out += fmt::format("```chart\n{{\"from\": {}, \"mark\": \"bar\", \"x\": \"region\", \"y\": \"orders\"}}\n```\n\n", n);
    if (n % 5 == 0) out += "```js run\nconst rows = query_select(\"SELECT 1 AS one\");\nreturn rows;\n```\n\n";
  }
  out.resize(bytes);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  auto schema = bigSchema();
  ai::Context c;
  c.Engine = conn::EnginePostgres;
  c.Version = "15.4";
  c.Database = "shop";
  c.Schema = schema;
  // Both queries name tables that bigSchema really makes, under their numbered names.
  c.ActiveSQL = "SELECT * FROM orders_0012 o JOIN customers_0001 c ON c.id = o.customer_id";
  c.ChatSQL = "SELECT count(*) FROM invoices_0003";
  const std::string question = "which regions order most, and how do payments compare with invoices?";

  std::string overview;
  auto ov = timed(rounds, [&] { overview = c.Overview(); });
  std::string details;
  // Runs after the overview's timing because it needs that result: the details get only the part
  // of the budget the overview left. With the order swapped, overview would still be empty and the
  // details would be given the whole budget.
  auto det = timed(rounds, [&] {
    details = c.Details(question, ai::kContextBudget - static_cast<std::ptrdiff_t>(overview.size()));
  });
  ai::PromptTexts p;
  auto all = timed(rounds, [&] { p = ai::Prompt(c, question); });
  std::printf("context over %zu tables of 10 columns (%d rounds; target under 20 ms, a model answers in about 1 s)\n",
              schema->Tables.size(), rounds);
  // Taking the middle element as the median and the last as the maximum relies on the times being
  // in ascending order. With 30 rounds the median is element 15, the upper of the two middle ones.
  std::printf("  Overview           median %7.2f ms  max %7.2f ms  (%zu bytes)\n", ov[ov.size() / 2], ov.back(),
              overview.size());
  std::printf("  Details            median %7.2f ms  max %7.2f ms  (%zu bytes)\n", det[det.size() / 2], det.back(),
              details.size());
  std::printf("  Prompt (both)      median %7.2f ms  max %7.2f ms  (context %zu bytes, system %zu bytes)\n",
              all[all.size() / 2], all.back(), p.Context.size(), p.System.size());

  const std::string full = reply(100 * 1024);
  size_t blocks = 0;
  std::vector<double> per;
  // The chat re-reads the reply as it streams: every 400 bytes, up to 100 KB.
  for (size_t n = 400; n <= full.size(); n += 400) {
    // A view, so no text is copied for a re-read. Its end falls wherever 400 bytes lead, also
    // inside an open fence, as in a real stream. 102,400 bytes give 256 re-reads, the last over
    // the whole reply.
    std::string_view prefix(full.data(), n);
    auto t0 = Clock::now();
    blocks = ai::Blocks(prefix).size();
    per.push_back(ms(Clock::now() - t0));
  }
  // Sets blocks once more from the full reply, which is the count printed below.
  auto last = timed(rounds, [&] { blocks = ai::Blocks(full).size(); });
  auto repair = timed(rounds, [&] { (void)ai::RepairFences(full); });
  double sum = 0;
  for (double d : per) sum += d;
  // Sorted only so that the last element is the maximum; the mean does not depend on the order.
  std::sort(per.begin(), per.end());
  std::printf("reply blocks as a reply grows to 100 KB (target under 0.5 ms a re-read; a frame is 16.7 ms)\n");
  std::printf("  Blocks, %zu re-reads  mean %6.3f ms  max %6.3f ms\n", per.size(), sum / per.size(), per.back());
  std::printf("  Blocks at 100 KB     median %6.3f ms  max %6.3f ms  (%zu blocks)\n", last[last.size() / 2],
              last.back(), blocks);
  std::printf("  RepairFences 100 KB  median %6.3f ms  (once, when the reply ends)\n", repair[repair.size() / 2]);
  return 0;
}
