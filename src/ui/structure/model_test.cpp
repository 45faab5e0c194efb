// The structure view's data without a window: the rebuild test, the rows
// and section starts, the filter, the staged overlays of columns and
// indexes, key tags, the empty-sections line, index kinds, keyboard
// selection and the staged bar's and headings' texts.

#include "ui/structure/model.h"

#include <gtest/gtest.h>

#include "ui/structure/view.h"

namespace bexlune::ui::structure {
namespace {

// Fills the four fields that matter to most staged kinds; to stays empty for kinds that carry no
// new value, such as a drop. Tests that need SQL, Type, Default, Nullable or the index fields set
// them on the result by hand.
StructureStaged staged(std::string id, StagedKind k, std::string column, std::string to = {}) {
  StructureStaged s;
  s.ID = std::move(id);
  s.Kind = k;
  s.Column = std::move(column);
  s.To = std::move(to);
  return s;
}

// Only its address is used, as the Key that tells one table from another. Tests that switch tables
// point Key at a local int instead, so the value 0 plays no part.
int table = 0;

// The shared fixture: four columns, three indexes, one outgoing foreign key, one check, no
// triggers and no incoming references. The row lists, counts and positions expected below are
// derived from it, so adding an entry here shifts them in several tests.
StructureProps orders() {
  StructureProps p;
  p.Key = &table;
  p.Table = "public.orders";
  // Positional initialisers: the trailing true on id is its primary key flag, and the two after
  // the empty strings on customer_id are primary key false and foreign key true, followed by the
  // referenced column.
  p.Columns = {{"id", "bigint", false, "", "always", "", true},
               {"status", "text", false, "'new'"},
               {"customer_id", "bigint", true, "", "", "", false, true, "customers.id"},
               {"note", "text", true}};
  p.Indexes = {{"orders_pkey", "id", {"id"}, true, "btree", "", "primary key", true},
               {"orders_status_idx", "status", {"status"}, false, "btree"},
               {"orders_status_key", "status", {"status"}, true, "btree", "", "unique constraint", true}};
  p.ForeignKeys = {{"orders_customer_fk", {"customer_id"}, "customers", "customer_id \u2192 id"}};
  p.Checks = {{"status_ok", "status <> ''", "", {"status"}}};
  return p;
}

std::vector<structRowKind> kinds(const StructureState& st) {
  std::vector<structRowKind> out;
  for (const auto& r : st.rows()) out.push_back(r.kind);
  return out;
}

// Checks the flat row list against the positions of the sections in it. A section without content
// gets no rows of its own and is named in the single rowNone line before the DDL instead.
TEST(StructureModel, RowsAndSectionStarts) {
  StructureState st;
  StructureProps p = orders();
  EXPECT_TRUE(st.prepare(p));
  EXPECT_EQ(kinds(st), (std::vector<structRowKind>{rowHead, rowLabels, rowColumn, rowColumn, rowColumn, rowColumn,
                                                   rowHead, rowLabels, rowIndex, rowIndex, rowIndex, rowHead,
                                                   rowRelations, rowHead, rowLabels, rowCheck, rowNone, rowDDL}));
  // Each entry is the row index of a section's heading. Columns takes rows 0 to 5 (heading,
  // labels, four columns), so Indexes starts at 6; its five rows put Relations at 11 and Checks at
  // 13. Triggers has no rows and gives -1, and the DDL follows the rowNone line at 16.
  EXPECT_EQ(st.starts(), (std::array<int, 6>{0, 6, 11, 13, -1, 17}));
  EXPECT_EQ(st.counts(), (std::array<int, 6>{4, 3, 1, 1, 0, 1}));
  EXPECT_EQ(structNone(p), "No triggers");
  EXPECT_EQ(headText(st, p, 0), "Columns \u00b7 4");
  EXPECT_EQ(headText(st, p, 2), "Relations \u00b7 0 in, 1 out");

  // No columns and an empty filter: labels, then the no-match row.
  StructureState empty;
  StructureProps none;
  none.Key = &table;
  // With Referrers on, the absence of incoming keys counts as known and is listed among the
  // missing things.
  none.Referrers = true;
  empty.prepare(none);
  EXPECT_EQ(kinds(empty), (std::vector<structRowKind>{rowHead, rowLabels, rowNoMatch, rowNone, rowDDL}));
  EXPECT_EQ(structNone(none),
            "No indexes \u00b7 No foreign keys \u00b7 Not referenced by any table \u00b7 No check constraints \u00b7 "
            "No triggers");
  // With Referrers off, the line says nothing about incoming references, while the other four
  // absences stay.
  none.Referrers = false;
  EXPECT_EQ(structNone(none), "No indexes \u00b7 No foreign keys \u00b7 No check constraints \u00b7 No triggers");
}

// prepare() returns whether it rebuilt the rows. The steps run in order on one state and one set
// of props, so each compares with what the step before left behind; moving a step can change its
// expected answer.
TEST(StructureModel, RebuildTest) {
  StructureState st;
  StructureProps p = orders();
  // Two changes are needed from the start, because a later step swaps them. Staged changes are
  // compared by ID and order, which is why new SQL under an old ID rebuilds nothing.
  p.Staged = {staged("1", StagedDropColumn, "note"), staged("2", StagedType, "status", "varchar(20)")};
  ASSERT_TRUE(st.prepare(p));
  struct step {
    const char* what;
    std::function<void(StructureProps&, StructureState&)> change;
    bool rebuilds;
  };
  int other = 0;
  const step steps[] = {
      {"nothing", [](auto&, auto&) {}, false},
      {"the DDL arrives", [](auto& p, auto&) { p.DDL = "CREATE TABLE orders ();"; }, false},
      {"edits turn off", [](auto& p, auto&) { p.Edit.On = false; }, false},
      {"a filter", [](auto&, auto& s) { s.Filter.Query = "st"; }, true},
      {"the same filter with spaces", [](auto&, auto& s) { s.Filter.Query = "  st "; }, false},
      {"a staged change's SQL under the same ID", [](auto& p, auto&) { p.Staged[0].SQL = "x"; }, false},
      {"the staged changes reordered", [](auto& p, auto&) { std::swap(p.Staged[0], p.Staged[1]); }, true},
      {"one more staged change", [](auto& p, auto&) { p.Staged.push_back(staged("3", StagedOther, "")); }, true},
      {"another table", [&](auto& p, auto&) { p.Key = &other; }, true},
  };
  // prepare() must run exactly once for each step, as the call also records the new baseline. The
  // filter with spaces expects false only because "st" was already taken in by an earlier step.
  for (const auto& s : steps) {
    s.change(p, st);
    EXPECT_EQ(st.prepare(p), s.rebuilds) << s.what;
  }
}

TEST(StructureModel, AnotherTableScrollsBackAndDropsTheJump) {
  StructureState st;
  StructureProps p = orders();
  // Records the first key, so that the filter change below is not mistaken for a change of table.
  st.prepare(p);
  st.jump = 3;
  st.List.top = false;
  st.Filter.Query = "id";
  st.prepare(p);  // a filter keeps the jump
  EXPECT_EQ(st.jump, 3);
  int other = 0;
  // A new key resets what belongs to the old table's scroll position: the jump becomes -1 and the
  // list returns to its top. The selected name and the filter text survive, so a column called
  // status is selected in the next table too.
  p.Key = &other;
  st.Selected = "status";
  st.prepare(p);
  EXPECT_EQ(st.jump, -1);
  EXPECT_TRUE(st.List.top);
  EXPECT_EQ(st.Selected, "status");
  EXPECT_EQ(st.Filter.Query, "id");
}

// Matching trims the query, ignores case and finds substrings: "  ID " lists both id and
// customer_id. A staged new name is searched as well as the present one.
TEST(StructureModel, Filter) {
  StructureProps p = orders();
  p.Staged = {staged("1", StagedRenameColumn, "note", "remark")};
  struct tc {
    const char* filter;
    std::vector<std::string> listed;
  };
  const tc cases[] = {
      {"", {"id", "status", "customer_id", "note"}},
      {"  ID ", {"id", "customer_id"}},
      {"REM", {"note"}},  // only its staged new name matches
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    StructureState st;
    st.Filter.Query = c.filter;
    st.prepare(p);
    std::vector<std::string> listed;
    bool noMatch = false;
    for (const auto& r : st.rows()) {
      // The row's i is an index into cols(), not a position in the row list.
      if (r.kind == rowColumn) listed.push_back(st.cols()[size_t(r.i)].Name);
      noMatch = noMatch || r.kind == rowNoMatch;
    }
    EXPECT_EQ(listed, c.listed) << c.filter;
    EXPECT_EQ(noMatch, c.listed.empty()) << c.filter;
    // The filter applies to columns only.
    EXPECT_GE(st.starts()[1], 0) << c.filter;
    EXPECT_GE(st.starts()[3], 0) << c.filter;
  }
}

// Lays ten staged changes over four columns. The staged lists in the result hold positions in
// p.Staged, counted from 0: the add is 0, the two type changes 1 and 2, the rename 3, the drop 4
// and the change on the missing column 8.
TEST(StructureModel, StagedColumnOverlay) {
  StructureProps p = orders();
  StructureStaged add = staged("a", StagedAddColumn, "coupon");
  add.Type = "text";
  add.Default = "'x'";
  add.Nullable = true;
  StructureStaged nn = staged("n", StagedNullability, "note");
  p.Staged = {add,
              staged("t1", StagedType, "status", "varchar(10)"),
              staged("t2", StagedType, "status", "varchar(20)"),
              staged("r", StagedRenameColumn, "coupon", "coupon_code"),
              staged("d", StagedDropColumn, "customer_id"),
              nn,
              staged("def", StagedDefault, "status", ""),
              staged("nx", StagedNextValue, "id", "500"),
              staged("ghost", StagedType, "nope", "int"),
              staged("o", StagedOther, "")};
  auto cols = structColumns(p);
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[1].typeTo, "varchar(20)");  // the later change wins
  // Both type changes stay listed although only the second shows, since the inspector gives each
  // staged change its own Unstage button. Position 6 is the default.
  EXPECT_EQ(cols[1].staged, (std::vector<int>{1, 2, 6}));
  // defSet is separate from defTo because an empty defTo is itself a change: it takes the default
  // away.
  EXPECT_TRUE(cols[1].defSet);
  EXPECT_EQ(cols[1].defTo, "");
  EXPECT_TRUE(cols[2].dropped);
  // 0 means no staged change of nullability, 1 that NULL becomes allowed and 2 that it becomes NOT
  // NULL.
  EXPECT_EQ(cols[3].nullTo, 2);
  EXPECT_EQ(cols[0].nextTo, "500");
  // The added column: its staged fields, no position, and the rename on it.
  EXPECT_TRUE(cols[4].added);
  EXPECT_EQ(cols[4].n, 0);
  EXPECT_EQ(cols[4].Type, "text");
  EXPECT_EQ(cols[4].Default, "'x'");
  EXPECT_TRUE(cols[4].Nullable);
  // The rename refers to the column by the name it was added with, and lands beside that name
  // instead of replacing it.
  EXPECT_EQ(cols[4].rename, "coupon_code");
  EXPECT_EQ(cols[4].staged, (std::vector<int>{0, 3}));
  // The change on a column that does not exist marks nothing.
  for (const auto& c : cols)
    for (int k : c.staged) EXPECT_NE(k, 8);

  StructureState st;
  st.prepare(p);
  // structColumns() gives five columns, yet the count stays 4: an added column is reported apart,
  // while a dropped one is still among the four.
  EXPECT_EQ(headText(st, p, 0), "Columns \u00b7 4, 1 added, 1 dropped");
}

TEST(StructureModel, StagedIndexOverlay) {
  StructureProps p = orders();
  StructureStaged add;
  add.ID = "a";
  add.Kind = StagedAddIndex;
  add.Index = "orders_note_idx";
  add.IndexCols = "note DESC";
  add.Unique = true;
  // Both drops start as copies of the add. drop1 gets another index name; drop2 keeps
  // orders_note_idx and so drops the very index that the set adds.
  StructureStaged drop1 = add, drop2 = add;
  drop1.ID = "d1";
  drop1.Kind = StagedDropIndex;
  drop1.Index = "orders_status_idx";
  drop2.ID = "d2";
  drop2.Kind = StagedDropIndex;
  // The type change on a column sits between the index changes on purpose of the positions: staged
  // counts through the whole set, so drop2 is 3 and not 2.
  p.Staged = {add, drop1, staged("x", StagedType, "status", "int"), drop2};
  auto idx = structIndexes(p);
  ASSERT_EQ(idx.size(), 4u);
  // -1 means that no staged change touches the index.
  EXPECT_EQ(idx[0].staged, -1);
  EXPECT_TRUE(idx[1].dropped);
  EXPECT_EQ(idx[1].staged, 1);
  EXPECT_TRUE(idx[3].added);
  EXPECT_TRUE(idx[3].dropped);  // added and dropped in the same set
  EXPECT_EQ(idx[3].staged, 3);  // points at the drop
  EXPECT_EQ(idx[3].Columns, "note DESC");
  EXPECT_TRUE(idx[3].Unique);
}

// Tags come out in a fixed order, with PK before UQ before IDX and FK before CHK. Column a earns
// UQ from the two-column index uq and not from pk; c lies only in the primary key's unique index
// and shows PK alone.
TEST(StructureModel, KeyTags) {
  StructureProps p;
  p.Indexes = {{"pk", "a", {"a"}, true, "btree", "", "primary key"},
               {"uq", "a, b", {"a", "b"}, true},
               {"ix", "b", {"b"}, false},
               {"pkonly", "c", {"c"}, true, "", "", "primary key"}};
  p.Checks = {{"k", "d > 0", "", {"d"}}};
  struct tc {
    StructureColumn c;
    std::vector<std::string> keys;
  };
  const tc cases[] = {
      {{"a", "", false, "", "", "", true}, {"PK", "UQ"}},
      {{"b"}, {"UQ", "IDX"}},
      {{"c", "", false, "", "", "", true}, {"PK"}},
      {{"d", "", false, "", "", "", false, true}, {"FK", "CHK"}},
      {{"e"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(columnKeys(p, c.c), c.keys) << c.c.Name;
}

// A primary key or unique constraint note becomes the kind and leaves the condition text empty.
// Other notes, such as "invalid", go to the condition text, after the predicate and a middle dot
// when there is one.
TEST(StructureModel, IndexKindAndWhere) {
  struct tc {
    StructureIndex x;
    const char* kind;
    const char* where;
  };
  const tc cases[] = {
      {{"a", "", {}, true, "", "", "primary key"}, "primary key", ""},
      {{"b", "", {}, true, "", "", "unique constraint"}, "unique constraint", ""},
      {{"c", "", {}, true, "", "x > 0"}, "unique, partial", "x > 0"},
      {{"d", "", {}, true}, "unique", ""},
      {{"e", "", {}, false, "", "x > 0"}, "index, partial", "x > 0"},
      {{"f"}, "index", ""},
      {{"g", "", {}, false, "gist", "x > 0", "exclusion constraint"}, "index, partial", "x > 0 \u00b7 exclusion constraint"},
      {{"h", "", {}, false, "", "", "invalid"}, "index", "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indexKind(c.x), c.kind) << c.x.Name;
    EXPECT_EQ(indexWhere(c.x), c.where) << c.x.Name;
  }
}

TEST(StructureModel, KeyboardSelection) {
  StructureProps p = orders();
  StructureState st;
  st.prepare(p);
  EXPECT_EQ(st.selected(), 0);  // nothing chosen: the first column
  st.step(-1);                  // Up on the first column does nothing
  EXPECT_EQ(st.Selected, "");
  st.step(+1);
  EXPECT_EQ(st.Selected, "status");
  // reveal is a row index, not a column index: heading 0, labels 1, id 2, status 3.
  EXPECT_EQ(st.List.reveal, std::optional<size_t>(3));
  st.Selected = "note";
  st.step(+1);  // Down on the last does nothing
  EXPECT_EQ(st.Selected, "note");
  // The selected column filtered out: Down picks the first listed one, Up nothing.
  st.Filter.Query = "customer";
  st.prepare(p);
  st.Selected = "status";
  st.step(-1);
  EXPECT_EQ(st.Selected, "status");
  st.step(+1);
  EXPECT_EQ(st.Selected, "customer_id");
  // A name that no longer exists shows the first column as selected.
  st.Selected = "gone";
  EXPECT_EQ(st.selected(), 0);
}

TEST(StructureModel, StagedBarAndColumnDot) {
  EXPECT_EQ(stagedText(1, "public.orders"), "1 structure change staged for public.orders");
  EXPECT_EQ(stagedText(3, "orders"), "3 structure changes staged for orders");
  // Runs through the raw enum values, so it also pins their numbering: the column kinds must stay
  // at 1 to 6 and 9, while 0, 7 and 8 must not light the dot on the Columns link.
  for (int k = 0; k <= 9; k++)
    EXPECT_EQ(columnChange(StagedKind(k)), (k >= 1 && k <= 6) || k == 9) << k;
}

}  // namespace
}  // namespace bexlune::ui::structure
