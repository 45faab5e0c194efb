/*
 * Checks how staged changes read in the review list, when that list is rebuilt, how failed commits
 * are worded, and how a query result becomes a filtered link to its table. No server is needed:
 * changes are staged on a local Changes and rows are built in memory. Review answers from its
 * cache until the counter or the flag moves, so tests call changed() after staging, and the
 * caching test leaves the call out to see the old list.
 */
#include "app/hub/review.h"

#include <gtest/gtest.h>

#include "app/hub/changes.h"
#include "app/tabledata/resultedit.h"
#include "app/hub/rows.h"
#include "core/driver/postgres/postgres.h"

namespace bexlune::app {
namespace {

using driver::Cell;

// Column b stands before a, so a diff expected in table order cannot also pass in byte order.
driver::Schema shop() {
  driver::Schema s;
  driver::Table t;
  t.Ref = {"public", "t"};
  t.Kind = "table";
  for (std::string c : {"id", "b", "a"}) t.Columns.push_back(driver::TableColumn{.Name = c, .Type = "text"});
  t.PrimaryKey = {"id"};
  s.Tables.push_back(t);
  return s;
}

TEST(Review, Items) {
  driver::postgres::Dialect pg;
  driver::Schema s = shop();
  Changes ch;
  const driver::TableRef t{"public", "t"}, gone{"public", "gone"};
  changeset::Values one = {{"a", Cell::Of("x")}};
  // Seven calls give six items: the two edits share the key id = 7 and merge into one update with
  // two columns.
  ch.Set.Insert(t);
  ch.Set.Insert(t, &one);
  ASSERT_TRUE(ch.Set.Edit(t, {{"id", Cell::Of("7")}}, "b", Cell::Of("old"), Cell::Of("new")));
  ASSERT_TRUE(ch.Set.Edit(t, {{"id", Cell::Of("7")}}, "a", Cell::NullCell(), Cell::Of("y")));
  ASSERT_TRUE(ch.Set.Delete(t, {{"id", Cell::Of("9")}}));
  ch.Set.AddAI("DROP TABLE t");
  ch.Set.AddDDL(t, "ALTER TABLE t ADD COLUMN c int");
  ch.changed();
  // The flag is false here, so the plan is made without detection of concurrent edits.
  auto r = ch.Review(pg, &s, false);
  ASSERT_FALSE(r.Err) << r.Err->Message();
  const auto& it = r.Items;
  ASSERT_EQ(it.size(), 6u);
  const std::string dot = " \xC2\xB7 ";
  EXPECT_EQ(it[0].Target, "public.t" + dot + "new row");
  EXPECT_EQ(it[0].Detail, "all default");
  EXPECT_TRUE(it[0].Diff.empty());
  EXPECT_EQ(it[1].Detail, "1 column, rest default");
  // The comparison covers Before as well, which an insert leaves at its default.
  EXPECT_EQ(it[1].Diff, (std::vector<ReviewDiff>{{.Column = "a", .After = Cell::Of("x"), .Insert = true}}));
  // Columns in table order: b before a.
  EXPECT_EQ(it[2].Target, "public.t" + dot + "id = 7");
  EXPECT_EQ(it[2].Detail, "2 columns");
  // The old value of a was NULL, and the diff keeps it as a NULL cell rather than an empty text.
  EXPECT_EQ(it[2].Diff, (std::vector<ReviewDiff>{{.Column = "b", .Before = Cell::Of("old"), .After = Cell::Of("new")},
                                                 {.Column = "a", .Before = Cell::NullCell(), .After = Cell::Of("y")}}));
  EXPECT_EQ(it[3].Target, "public.t" + dot + "id = 9");
  EXPECT_EQ(it[3].Detail, "1 row");
  EXPECT_TRUE(it[3].Diff.empty());
  EXPECT_EQ(it[4].Target, "From the assistant");
  EXPECT_EQ(it[4].Detail, "SQL");
  EXPECT_TRUE(it[4].Destructive);
  // Staged without a semicolon, the statement gains one. It has no literal to shorten, so SQL and
  // Copy are the same.
  EXPECT_EQ(it[4].SQL, "DROP TABLE t;");
  EXPECT_EQ(it[4].Copy, "DROP TABLE t;");
  EXPECT_EQ(it[5].Target, "public.t");
  EXPECT_EQ(it[5].Detail, "DDL");

  EXPECT_EQ(it[4].Verb, "DROP");
  EXPECT_EQ(it[5].Verb, "") << "a structure change is labelled by its kind";

  // The assistant's writes: labelled by their verb, and an UPDATE or DELETE
  // without WHERE is said to reach every row.
  struct {
    const char* sql;
    const char* verb;
    bool every;
  } writes[] = {
      {"UPDATE t SET a = 'x'", "UPDATE", true},
      {"UPDATE t SET a = 'x' WHERE id = '7'", "UPDATE", false},
      {"delete from t", "DELETE", true},
      {"INSERT INTO t (id) VALUES ('8')", "INSERT", false},
  };
  // A fresh Changes for each statement keeps every list at one item. The missing WHERE is the only
  // source of a note here, hence 1 or 0. The lower-case delete still has to give the verb in
  // capitals.
  for (const auto& w : writes) {
    Changes ai;
    ai.Set.AddAI(w.sql);
    ai.changed();
    auto rv = ai.Review(pg, &s, true);
    ASSERT_FALSE(rv.Err) << rv.Err->Message();
    ASSERT_EQ(rv.Items.size(), 1u);
    EXPECT_EQ(rv.Items[0].Verb, w.verb) << w.sql;
    EXPECT_EQ(rv.Items[0].EveryRow, w.every) << w.sql;
    EXPECT_EQ(rv.Items[0].Notes.size(), w.every ? 1u : 0u) << w.sql;
  }

  // A table the schema does not know (none read yet): names in byte order,
  // the key text too, and no "rest default".
  Changes other;
  // The key is written z before k and the edits are staged q before p, so the expected k, z and p,
  // q can only come from sorting.
  ASSERT_TRUE(other.Set.Edit(gone, {{"z", Cell::Of("1")}, {"k", Cell::Of("2")}}, "q", Cell::Of("1"), Cell::Of("2")));
  ASSERT_TRUE(other.Set.Edit(gone, {{"z", Cell::Of("1")}, {"k", Cell::Of("2")}}, "p", Cell::Of("1"), Cell::Of("2")));
  other.Set.Insert(gone, &one);
  other.Set.AddDDL(t, "ALTER TABLE t ADD COLUMN c int");
  other.changed();
  // With a null schema even public.t is unknown, yet the plan succeeds.
  auto g = other.Review(pg, nullptr, false);
  ASSERT_FALSE(g.Err) << g.Err->Message();
  // The merged edits, the insert and the structure change.
  ASSERT_EQ(g.Items.size(), 3u);
  EXPECT_EQ(g.Items[0].Target, "public.gone" + dot + "k = 2, z = 1");
  ASSERT_EQ(g.Items[0].Diff.size(), 2u);
  EXPECT_EQ(g.Items[0].Diff[0].Column, "p");
  EXPECT_EQ(g.Items[1].Detail, "1 column");
  EXPECT_EQ(g.Items[2].Target, "public.t");
  EXPECT_EQ(g.Items[2].Detail, "DDL");
  EXPECT_FALSE(g.Items[2].Destructive);
  // A change the planner refuses: no items, its error, kept until the
  // counter moves.
  Changes refused;
  // The same insert passed above with no schema at all; it is refused now because a schema is
  // given and lacks the table.
  refused.Set.Insert(gone, &one);
  refused.changed();
  auto rr = refused.Review(pg, &s, false);
  EXPECT_TRUE(rr.Items.empty());
  ASSERT_TRUE(rr.Err);
  // The message names the change by its id, c1 being the first one staged in this set.
  EXPECT_EQ(rr.Err->Message(), "changeset: change c1: table public.gone is not in the schema");
}

TEST(Review, CachedUntilTheCounterOrTheFlagMoves) {
  driver::postgres::Dialect pg;
  Changes ch;
  auto r = ch.Review(pg, nullptr, false);
  EXPECT_TRUE(r.Items.empty());
  EXPECT_FALSE(r.Err);
  // The address is kept to show that later calls hand out the same cached list and not a new one.
  const auto* first = &ch.Review(pg, nullptr, false).Items;
  // Staged behind the counter's back: the cache still answers.
  ch.Set.AddAI("SELECT 1");
  EXPECT_TRUE(ch.Review(pg, nullptr, false).Items.empty());
  EXPECT_EQ(&ch.Review(pg, nullptr, false).Items, first);
  // The counter has not moved since the first call: the changed flag alone brings in the statement
  // staged above.
  EXPECT_EQ(ch.Review(pg, nullptr, true).Items.size(), 1u);  // the flag moved
  // The flag stays true from here, so the second item can only come from the counter. The text is
  // no SQL statement, but it is still listed and not marked destructive.
  ch.Set.AddAI(std::string(100, 'x'));
  ch.changed();
  auto again = ch.Review(pg, nullptr, true);
  ASSERT_EQ(again.Items.size(), 2u);
  EXPECT_EQ(again.Items[1].Kind, changeset::ChangeKind::DDL);
  EXPECT_FALSE(again.Items[1].Destructive);
}

TEST(Review, CommitMessages) {
  // A plain error has no CommitError inside, which selects the "Could not commit" sentence.
  EXPECT_EQ(CommitMessage(Error("app: schema read failed")),
            "Could not commit: app: schema read failed. Nothing was written; your changes are still staged.");
  // Carries the CommitError as the payload of an Error, the form in which CommitMessage looks for
  // it.
  auto ce = [](changeset::CommitError c) { return Error::WithPayload(c.Text(), c); };
  EXPECT_EQ(CommitMessage(ce({.Index = 1, .Of = 3, .SQL = "UPDATE ...", .Err = Error("duplicate key")})),
            "Commit failed at statement 2 of 3: duplicate key. Nothing was written; your changes are still staged.");
  // The server answered and refused the COMMIT, so it is certain that nothing was written.
  EXPECT_EQ(CommitMessage(ce({.Index = -1, .Of = 3, .SQL = "COMMIT", .Err = Error("serialization failure")})),
            "Commit failed at COMMIT: serialization failure. Nothing was written; your changes are still staged.");
  // Index and SQL are as in the case before; Unknown is what turns "Nothing was written" into "may
  // or may not be written".
  EXPECT_EQ(CommitMessage(ce({.Index = -1, .Of = 3, .SQL = "COMMIT", .Err = Error("connection lost"), .Unknown = true})),
            "The connection failed during COMMIT: connection lost. The changes may or may not be written; reload the "
            "table to see. They are still staged.");
  // Two applied ids give the plural, and the sentence no longer claims that nothing was written.
  EXPECT_EQ(CommitMessage(ce({.Index = 2, .Of = 3, .SQL = "x", .Err = Error("gone"), .Applied = {"c1", "c2"}})),
            "Commit failed at statement 3 of 3: gone. 2 changes were written before it and left the list; the rest "
            "were not written and are still staged.");
}

TEST(ResultTableLink, QuotesEveryValue) {
  driver::Table t;
  t.Ref = {"public", "t"};
  t.Columns = {driver::TableColumn{.Name = "code"}, driver::TableColumn{.Name = "v"}};
  t.PrimaryKey = {"code"};
  // The result has v before code, so the key column must be found by name and not by position. Of
  // the five keys one is NULL and "a,b" comes twice, which leaves three values for the filter, in
  // the order they were first seen.
  auto rows = Rows::NewRows({driver::Column{.Name = "v"}, driver::Column{.Name = "code"}},
                            {{Cell::Of("1"), Cell::Of("a,b")},
                             {Cell::Of("2"), Cell::NullCell()},
                             {Cell::Of("3"), Cell::Of("it's")},
                             {Cell::Of("4"), Cell::Of("a,b")},
                             {Cell::Of("5"), Cell::Of(" x")}});
  auto link = resultTableLink(t, *rows);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Table, t.Ref);
  // All keys share one In filter; there is no filter per row.
  ASSERT_EQ(link->Filters.size(), 1u);
  EXPECT_EQ(link->Filters[0].Column, "code");
  EXPECT_EQ(link->Filters[0].Op, browse::Operator::In);
  // A value holding a comma stays one value.
  EXPECT_EQ(link->Filters[0].Value, "'a,b', 'it''s', ' x'");
  // 500 rows are allowed, 501 are not; a two-column key opens unfiltered.
  std::vector<driver::Row> many;
  // Each key is different, so 501 rows also mean 501 values, and the limit is not met by dropping
  // repeats.
  for (int i = 0; i < 501; i++) many.push_back({Cell::Of("v"), Cell::Of(std::to_string(i))});
  auto big = Rows::NewRows({driver::Column{.Name = "v"}, driver::Column{.Name = "code"}}, many);
  EXPECT_FALSE(resultTableLink(t, *big));
  // Leaves exactly 500 rows, the largest number that still gives a link.
  many.pop_back();
  EXPECT_TRUE(resultTableLink(t, *Rows::NewRows({driver::Column{.Name = "v"}, driver::Column{.Name = "code"}}, many)));
  // Both key columns are in the result, so the refusal comes from the width of the key and not
  // from a missing column.
  t.PrimaryKey = {"code", "v"};
  EXPECT_FALSE(resultTableLink(t, *rows));
  // Only NULL keys: nothing to filter by.
  t.PrimaryKey = {"code"};
  EXPECT_FALSE(resultTableLink(t, *Rows::NewRows({driver::Column{.Name = "code"}}, {{Cell::NullCell()}})));
}

}  // namespace
}  // namespace bexlune::app
