/*
 * Exercises committing a change set, first against real database engines and then against a
 * scripted session that can fail at a chosen statement. The engine tests create a small table,
 * stage changes, commit them, and compare the returned error, the rows left behind and the query
 * log lines added since a remembered position. The scripted tests share one Script between the
 * session, its transactions and the test, so a test sets the answers beforehand and reads what was
 * sent afterwards. Changes are numbered from zero in CommitError::Index and from one in its
 * message, and -1 stands for a failure at BEGIN or COMMIT.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/browse/engines_test.h"
#include "core/changeset/changeset.h"

namespace bexlune::changeset {
namespace {

using driver::Cell;
Cell V(std::string s) { return Cell::Of(std::move(s)); }
const Cell N = Cell::NullCell();

// Gives nullptr both for a commit that succeeded and for an error that carries no CommitError, so
// callers assert on the pointer and print the status to tell the two apart.
const CommitError* commitErrorOf(const Status& st) {
  if (st) return nullptr;
  return As<CommitError>(st.error());
}

// A table of three rows on a real engine.
struct Fixture {
  // Members are initialised in the order they are declared: quoted reads both e and name, so it
  // has to stay below them.
  enginetest::Engine& e;
  std::string name = enginetest::Unique("cs");
  std::string quoted = e.s->Dialect()->QuoteIdent(name);
  driver::Schema schema;
  driver::TableRef ref;

  // The text in extra goes into the column list as it stands, so it brings its own leading comma.
  // The INSERT names no columns and gives three values, which suits an added table constraint but
  // not a fourth column.
  void create(std::string extra = "") {
    e.Exec({"CREATE TABLE " + quoted + " (id INTEGER PRIMARY KEY, grp INTEGER, name VARCHAR(40)" + extra + ")",
            "INSERT INTO " + quoted + " VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c')"});
    auto s = e.s->Schema(Context::Background(), true);
    // A failed ASSERT returns from create() alone, not from the test that called it, so the test
    // goes on with an empty schema and ref.
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    schema = *s;
    for (const auto& t : schema.Tables)
      if (t.Ref.Name == name) ref = t.Ref;
    // When no table in the schema has this name, ref keeps its empty name and the mismatch shows
    // here, before a test stages changes against it.
    ASSERT_EQ(ref.Name, name);
  }
  // IF EXISTS lets the cleanup run even when create() failed before the table was made.
  void drop() { e.Exec({"DROP TABLE IF EXISTS " + quoted}); }
  // Flattens the table into one string, with cells split by spaces and rows by bars: a new fixture
  // reads "1 1 a|2 1 b|3 2 c". The order by id makes the result comparable, and a failed query
  // returns its message as text, so the comparison fails and shows the reason.
  std::string rows() {
    auto r = e.All("SELECT id, grp, name FROM " + quoted + " ORDER BY id");
    if (!r) return "<error: " + r.error().Message() + ">";
    std::string out;
    for (const auto& row : *r) {
      if (!out.empty()) out += "|";
      for (size_t i = 0; i < row.size(); i++) out += (i ? " " : "") + (row[i].Null ? "NULL" : row[i].Text);
    }
    return out;
  }
};

// The parameter is the engine's name, so each test below runs once per engine.
class Commit : public ::testing::TestWithParam<std::string> {};

TEST_P(Commit, RowChangesInOneTransaction) {
  OPEN_ENGINE(e, GetParam());
  Fixture f{e};
  f.create();
  // Declared after f, so it is destroyed first and can still use it. It also runs when a failed
  // ASSERT leaves the test early.
  Defer drop([&] { f.drop(); });
  // With DetectConcurrentEdits an edit matches on the value it was loaded with as well as on the
  // key. The blocks below need this to notice a row that moved on.
  PlanOptions opts{.DetectConcurrentEdits = true, .Schema = &f.schema};
  // The text that opens a transaction differs between engines, so the expected log line takes it
  // from the dialect.
  const std::string begin = e.s->Dialect()->TxBegin();

  {  // Everything applied; BEGIN and COMMIT around the statements.
    Set s;
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
    Values v{{"id", V("10")}, {"grp", V("5")}, {"name", N}};
    s.Insert(f.ref, &v);
    ASSERT_TRUE(s.Delete(f.ref, {{"id", V("3")}}).has_value());
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("2")}}, "grp", V("1"), V("1")));  // no change: nothing staged
    // Remembers where the log stands, so that the statements which set up the table are not
    // counted.
    size_t from = e.log->size();
    auto st = s.Commit(Context::Background(), *e.s, opts);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    auto lines = e.log->lines(from);
    EXPECT_EQ(f.rows(), "1 1 x|2 1 b|10 5 NULL");
    // Five lines are the opening statement, the three staged changes and COMMIT. The edit from 1
    // to 1 added nothing.
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "grid ok " + begin);
    EXPECT_EQ(lines.back(), "grid ok COMMIT");
    EXPECT_EQ(s.Len(), 3u);  // the set itself is left alone
  }
  {  // A row changed since it was loaded: statement 2 of 3 touches nothing.
    Set s;
    // This update succeeds on the server before the next one misses. That row 2 still reads b at
    // the end shows the rollback took it back.
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("2")}}, "name", V("b"), V("y")));
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("q")));  // it holds x now
    s.Insert(f.ref);
    // Taken before the commit, to check that the error quotes the same preview text for the
    // failing change.
    auto preview = s.Preview(*e.s->Dialect(), opts);
    auto st = s.Commit(Context::Background(), *e.s, opts);
    const CommitError* ce = commitErrorOf(st);
    ASSERT_NE(ce, nullptr) << (st ? "committed" : st.error().Message());
    EXPECT_EQ(st.error().Message(),
              "commit failed at statement 2 of 3: UPDATE matched no row: it was changed or deleted since it was loaded");
    // Index counts from zero, so 1 here is the "statement 2 of 3" of the message.
    EXPECT_EQ(ce->Index, 1);
    EXPECT_EQ(ce->Of, 3);
    EXPECT_EQ(ce->SQL, (*preview)[1]);
    EXPECT_FALSE(ce->Unknown);
    EXPECT_TRUE(ce->Applied.empty());
    // The row count error is the cause joined into the commit error, so it can be found from the
    // outer error too.
    const RowCountError* rc = As<RowCountError>(st.error());
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->Kind, ChangeKind::Update);
    EXPECT_EQ(rc->Rows, 0);
    EXPECT_EQ(e.log->lines().back(), "grid ok ROLLBACK");
    EXPECT_EQ(f.rows(), "1 1 x|2 1 b|10 5 NULL");
  }
  {  // A key that picks out two rows.
    Set s;
    // Rows 1 and 2 both have grp 1, so the DELETE reports two rows. Commit accepts exactly one and
    // rolls back, which leaves both in place.
    ASSERT_TRUE(s.Delete(f.ref, {{"grp", V("1")}}).has_value());
    auto st = s.Commit(Context::Background(), *e.s, {});
    ASSERT_NE(commitErrorOf(st), nullptr);
    EXPECT_EQ(st.error().Message(),
              "commit failed at statement 1 of 1: DELETE matched 2 rows, not 1: its key does not pick out one row");
    EXPECT_EQ(f.rows(), "1 1 x|2 1 b|10 5 NULL");
  }
  {  // The server refuses a statement: its error is kept.
    Set s;
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "grp", V("1"), V("7")));
    // Row 2 already exists, so the primary key refuses the INSERT after the edit of row 1 has gone
    // through.
    Values v{{"id", V("2")}};
    s.Insert(f.ref, &v);
    auto st = s.Commit(Context::Background(), *e.s, opts);
    const CommitError* ce = commitErrorOf(st);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->Index, 1);
    EXPECT_TRUE(isServerError(ce->Err)) << ce->Err.Message();
    // The driver's error is reachable from the whole error as well as from ce->Err, so a caller
    // need not unpack the commit error first.
    EXPECT_NE(As<driver::ServerError>(st.error()), nullptr);
    EXPECT_EQ(f.rows(), "1 1 x|2 1 b|10 5 NULL");
  }
  {  // An empty set sends an empty transaction.
    size_t from = e.log->size();
    // With no changes both lists in Commit are empty, and the transaction is still opened and
    // closed. The source falls back to grid, because an empty set counts neither as all assistant
    // nor as all structure changes.
    ASSERT_TRUE(Set().Commit(Context::Background(), *e.s, {}).has_value());
    EXPECT_EQ(e.log->lines(from), (std::vector<std::string>{"grid ok " + begin, "grid ok COMMIT"}));
  }
}

// After a commit whose answer was lost, each change is looked up by key: a
// committed set reads as landed, the same set before its commit as not
// landed, and what cannot be found by key as unclear.
TEST_P(Commit, CheckTellsWhatLandedByKey) {
  OPEN_ENGINE(e, GetParam());
  Fixture f{e};
  f.create();
  Defer drop([&] { f.drop(); });
  PlanOptions opts{.Schema = &f.schema};
  Set s;
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
  Values v{{"id", V("10")}, {"grp", V("5")}, {"name", N}};
  s.Insert(f.ref, &v);
  ASSERT_TRUE(s.Delete(f.ref, {{"id", V("3")}}).has_value());
  // Without an id there is no key to look the new row up by, so this insert reads as unclear
  // before and after the commit.
  Values noKey{{"grp", V("6")}};
  s.Insert(f.ref, &noKey);
  s.AddDDL(f.ref, "ALTER TABLE " + f.quoted + " ADD COLUMN extra INTEGER");
  using L = std::vector<Landing>;
  auto before = s.Check(Context::Background(), *e.s, opts);
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_EQ(*before, (L{Landing::NotLanded, Landing::NotLanded, Landing::NotLanded, Landing::Unclear,
                        Landing::Unclear}));
  // Leaves out the insert without a key and the ALTER TABLE. On MariaDB the ALTER would make
  // Commit refuse the row changes that go with it.
  Set rows = s.Only({s.Changes[0].ID, s.Changes[1].ID, s.Changes[2].ID});
  ASSERT_TRUE(rows.Commit(Context::Background(), *e.s, opts));
  // The check runs on the full set s, not on the part that was committed, so the last two entries
  // show that unclear stays unclear.
  auto after = s.Check(Context::Background(), *e.s, opts);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(*after, (L{Landing::Landed, Landing::Landed, Landing::Landed, Landing::Unclear, Landing::Unclear}));
}

// Another session's change that the column's collation hides (case, accents,
// trailing spaces) is still a change; a value nobody changed still commits,
// whatever its characters and its column's character set.
TEST_P(Commit, ConcurrentEditCheckSeesEveryByte) {
  OPEN_ENGINE(e, GetParam());
  Fixture f{e};
  f.create();
  Defer drop([&] { f.drop(); });
  e.Exec({"ALTER TABLE " + f.quoted + " ADD COLUMN l VARCHAR(10)" +
          (GetParam() == "mariadb" ? " CHARACTER SET latin1" : "")});
  // The schema held by the fixture was read before column l was added, so it is loaded again for
  // the plan to know that column.
  auto schema = e.s->Schema(Context::Background(), true);
  ASSERT_TRUE(schema.has_value()) << schema.error().Message();
  f.schema = *schema;
  PlanOptions opts{.DetectConcurrentEdits = true, .Schema = &f.schema};
  // In each case loaded is the value the edit claims to have read, and now is what the row holds
  // when the commit runs. One literal is written in two pieces because a hex escape takes in all
  // hex digits that follow, and the letter e is one.
  struct Case {
    std::string loaded, now;
    bool changed;
  } cases[] = {{"a", "A", true},   {"b", "b ", true}, {"\xc3\xa9", "e", true}, {"e", "\xc3\xa9", true},
               {"Stra\xc3\x9f" "e", "STRASSE", true}, {"\xc3\xa9t\xc3\xa9 \xe2\x9c\x93", "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loaded + " -> " + c.now);
    auto lit = [&](const std::string& v) { return e.s->Dialect()->QuoteLiteral(V(v), "varchar(40)"); };
    // Plays the other session. It also resets row 1, so a case does not depend on the "z" that an
    // earlier one may have written.
    e.Exec({"UPDATE " + f.quoted + " SET name = " + lit(c.now) + " WHERE id = 1"});
    Set s;
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V(c.loaded), V("z")));
    auto st = s.Commit(Context::Background(), *e.s, opts);
    if (c.changed) {
      ASSERT_FALSE(st.has_value()) << "committed over another session's change";
      const RowCountError* rc = As<RowCountError>(st.error());
      ASSERT_NE(rc, nullptr) << st.error().Message();
      EXPECT_EQ(rc->Rows, 0);
      // The other session's value must survive: a mismatch means zero matched rows and a rollback,
      // not an overwrite.
      EXPECT_EQ(e.One("SELECT name FROM " + f.quoted + " WHERE id = 1"), c.now);
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      EXPECT_EQ(e.One("SELECT name FROM " + f.quoted + " WHERE id = 1"), "z");
    }
  }
  // A column in another character set than the connection's (latin1 on
  // MariaDB) compares equal to the value read from it.
  e.Exec({"UPDATE " + f.quoted + " SET l = " + e.s->Dialect()->QuoteLiteral(V("caf\xc3\xa9"), "varchar(10)") +
          " WHERE id = 2"});
  Set s;
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("2")}}, "l", V("caf\xc3\xa9"), V("th\xc3\xa9")));
  auto st = s.Commit(Context::Background(), *e.s, opts);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(e.One("SELECT l FROM " + f.quoted + " WHERE id = 2"), "th\xc3\xa9");
}

// An assistant change of several statements sends them one at a time, in
// order, inside the one transaction; a failing one takes the others back.
TEST_P(Commit, AssistantStatementsInOneTransaction) {
  OPEN_ENGINE(e, GetParam());
  Fixture f{e};
  f.create();
  Defer drop([&] { f.drop(); });
  const std::string begin = e.s->Dialect()->TxBegin();
  Set s;
  // The doubled semicolon and the trailing newline leave empty pieces after the split, which are
  // skipped. The line comment is not a statement of its own: it stays in front of the UPDATE it
  // precedes, as the log shows.
  s.AddAI("UPDATE " + f.quoted + " SET name = 'x' WHERE id = 1;\n-- and then\nUPDATE " + f.quoted +
          " SET grp = 9 WHERE id = 2;;\n");
  size_t from = e.log->size();
  auto st = s.Commit(Context::Background(), *e.s, {});
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(e.log->lines(from),
            (std::vector<std::string>{"ai ok " + begin, "ai ok UPDATE " + f.quoted + " SET name = 'x' WHERE id = 1",
                                      "ai ok -- and then\nUPDATE " + f.quoted + " SET grp = 9 WHERE id = 2",
                                      "ai ok COMMIT"}));
  EXPECT_EQ(f.rows(), "1 1 x|2 9 b|3 2 c");

  Set bad;
  // The DELETE works and the INSERT then repeats id 1. Both belong to one change, so the error
  // gives index 0 although the second statement failed, and row 3 must be back afterwards.
  bad.AddAI("DELETE FROM " + f.quoted + " WHERE id = 3; INSERT INTO " + f.quoted + " VALUES (1, 1, 'dup')");
  st = bad.Commit(Context::Background(), *e.s, {});
  const CommitError* ce = commitErrorOf(st);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Index, 0);
  EXPECT_EQ(f.rows(), "1 1 x|2 9 b|3 2 c");
}

// MariaDB checks foreign keys at once: it has no deferred constraints.
class CommitDeferred : public ::testing::TestWithParam<std::string> {};

TEST_P(CommitDeferred, ForeignKeyFailsAtCommit) {
  OPEN_ENGINE(e, GetParam());
  Fixture parent{e};
  parent.create();
  Fixture child{e};
  // The child refers to the parent, so it is dropped first. This is set up before the child is
  // created, so the parent is cleaned up even if that fails.
  Defer drop([&] {
    child.drop();
    parent.drop();
  });
  // The three standard rows have grp 1, 1 and 2, which all exist as ids in the parent, so filling
  // the child table breaks no reference.
  child.create(", FOREIGN KEY (grp) REFERENCES " + parent.quoted + " (id) DEFERRABLE INITIALLY DEFERRED");
  Set s;
  // No parent has id 99. As the constraint is deferred, the INSERT itself succeeds and matches one
  // row, and the violation comes up at COMMIT.
  Values v{{"id", V("4")}, {"grp", V("99")}};
  s.Insert(child.ref, &v);
  auto st = s.Commit(Context::Background(), *e.s, {.Schema = &child.schema});
  const CommitError* ce = commitErrorOf(st);
  ASSERT_NE(ce, nullptr) << (st ? "committed" : st.error().Message());
  EXPECT_EQ(ce->Index, -1);
  EXPECT_EQ(ce->SQL, "COMMIT");
  // The outcome is known: the server refused the COMMIT, and where the transaction was still open
  // the ROLLBACK sent after it worked.
  EXPECT_FALSE(ce->Unknown);
  EXPECT_TRUE(isServerError(ce->Err)) << ce->Err.Message();
  EXPECT_TRUE(st.error().Message().starts_with("commit failed at COMMIT: ")) << st.error().Message();
  EXPECT_EQ(child.rows(), "1 1 a|2 1 b|3 2 c");
  // PostgreSQL ends the transaction when a deferred check fails at COMMIT, while SQLite keeps it
  // open until a ROLLBACK. Commit looks at the transaction status to handle both, and the session
  // must be idle either way.
  EXPECT_EQ(e.s->TxStatus(), driver::TxStatus::Idle);
}

INSTANTIATE_TEST_SUITE_P(Engines, Commit, ::testing::ValuesIn(enginetest::kEngines));
INSTANTIATE_TEST_SUITE_P(Engines, CommitDeferred, ::testing::Values("postgres", "sqlite"));

// Statements that cannot run in a transaction run after it, one by one.
TEST(CommitOutside, PostgresConcurrentIndexes) {
  OPEN_ENGINE(e, "postgres");
  Fixture f{e};
  f.create();
  Defer drop([&] { f.drop(); });
  const auto& d = *e.s->Dialect();
  // PostgreSQL does not allow CREATE INDEX CONCURRENTLY inside a transaction block, so changes
  // built from this are planned as Outside.
  auto index = [&](std::string name, std::string column) {
    driver::DDLOp op{.Kind = driver::DDLKind::AddIndex, .Table = f.ref};
    op.Index = {.Name = std::move(name), .Columns = {{std::move(column), false}}, .Concurrently = true};
    return op;
  };
  Set s;
  const std::string i1 = f.name + "_i1", i2 = f.name + "_i2", i3 = f.name + "_i3";
  // The staged order is c1 an index, c2 a row edit, c3 an index on a column that does not exist
  // and c4 one more index. The sending order is c2 in its transaction, then c1, then c3, which
  // fails, so c4 is not sent.
  ASSERT_TRUE(s.AddEdit(d, index(i1, "grp")).has_value());
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
  ASSERT_TRUE(s.AddEdit(d, index(i2, "nope")).has_value());
  ASSERT_TRUE(s.AddEdit(d, index(i3, "name")).has_value());
  ASSERT_TRUE(s.Get("c1")->Outside);
  size_t from = e.log->size();
  auto st = s.Commit(Context::Background(), *e.s, {.Schema = &f.schema});
  const CommitError* ce = commitErrorOf(st);
  ASSERT_NE(ce, nullptr) << (st ? "committed" : st.error().Message());
  // The index is the position in the set, not in the order of sending: c3 was the third statement
  // sent and is also the third staged, while c1 was sent after c2.
  EXPECT_EQ(ce->Index, 2);
  EXPECT_EQ(ce->Of, 4);
  EXPECT_FALSE(ce->Unknown);
  // Applied lists changes in the order they took effect. The edit stays committed although a later
  // index failed, so a caller must not treat this error as a full rollback.
  EXPECT_EQ(ce->Applied, (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(ce->SQL, (*s.Preview(d, {}))[2]);
  auto lines = e.log->lines(from);
  EXPECT_EQ(f.rows(), "1 1 x|2 1 b|3 2 c");
  // The lines are BEGIN, the UPDATE, COMMIT, the first index and the failed one. No ROLLBACK
  // follows, because the indexes run without a transaction.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "grid ok BEGIN");
  EXPECT_EQ(lines[2], "grid ok COMMIT");
  EXPECT_EQ(lines[3], "structure ok " + s.Plan(d, {})->at(0).SQL);
  EXPECT_TRUE(lines[4].starts_with("structure error ")) << lines[4];
  EXPECT_EQ(e.One("SELECT count(*) FROM pg_indexes WHERE indexname IN ('" + i1 + "', '" + i2 + "', '" + i3 + "')"),
            "1");
}

// On PostgreSQL structure changes share the transaction: a later failure
// takes an earlier row change back with it.
TEST(CommitStructure, PostgresRollsBackStructureWithRows) {
  OPEN_ENGINE(e, "postgres");
  Fixture f{e};
  f.create();
  Defer drop([&] { f.drop(); });
  Set s;
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
  s.AddDDL(f.ref, "ALTER TABLE " + f.quoted + " ADD COLUMN extra INTEGER");
  // Adds the same column a second time, so the first ALTER succeeds and this one is refused.
  s.AddDDL(f.ref, "ALTER TABLE " + f.quoted + " ADD COLUMN extra INTEGER");
  auto st = s.Commit(Context::Background(), *e.s, {});
  const CommitError* ce = commitErrorOf(st);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Index, 2);
  EXPECT_TRUE(ce->Applied.empty());
  EXPECT_EQ(f.rows(), "1 1 a|2 1 b|3 2 c");
  // Zero shows that the first ALTER was undone too, not just the row edit.
  EXPECT_EQ(e.One("SELECT count(*) FROM information_schema.columns WHERE table_name = '" + f.name +
                  "' AND column_name = 'extra'"),
            "0");
}

// Structure changes the server commits on its own although their first
// word hides it: in an executable comment, as dumps write them, or a table
// check. Temporary tables do not commit and may share the transaction.
TEST(CommitStructure, MariaDBImplicitCommitInDisguise) {
  OPEN_ENGINE(e, "mariadb");
  Fixture f{e};
  f.create();
  const std::string tmp = enginetest::Unique("cs_tmp");
  Defer drop([&] { f.drop(); });
  for (std::string ddl : {"/*!50000 ALTER TABLE " + f.quoted + " ADD COLUMN extra INT */",
                          "/*M!100100 ALTER TABLE " + f.quoted + " ADD COLUMN extra INT */",
                          "/* dump */ /*!40101 DROP TABLE IF EXISTS `" + tmp + "` */", "CHECK TABLE " + f.quoted,
                          "check table " + f.quoted}) {
    // Commit must find the statement's real first words in each of these. For the first text, the
    // comment opener and the digits 50000 are stripped, which leaves ALTER TABLE; an ordinary
    // comment is skipped, and lower case is raised before the lookup.
    SCOPED_TRACE(ddl);
    Set s;
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
    s.AddDDL(f.ref, ddl);
    size_t from = e.log->size();
    auto st = s.Commit(Context::Background(), *e.s, {.Schema = &f.schema});
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), ErrImplicitCommit)) << st.error().Message();
    // The refusal comes before BEGIN, so nothing at all may have reached the log.
    EXPECT_TRUE(e.log->lines(from).empty());
    EXPECT_EQ(f.rows(), "1 1 a|2 1 b|3 2 c");
  }
  Set s;
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
  // CREATE and DROP are in the list of committing verbs, but a second word TEMPORARY takes them
  // out of it, so all three changes share one transaction.
  s.AddDDL(f.ref, "CREATE TEMPORARY TABLE `" + tmp + "` (a INT)");
  s.AddDDL(f.ref, "DROP TEMPORARY TABLE `" + tmp + "`");
  auto st = s.Commit(Context::Background(), *e.s, {.Schema = &f.schema});
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(f.rows(), "1 1 x|2 1 b|3 2 c");
}

// A statement that makes the server commit in a way no first word shows (a
// procedure that changes structure): the commit stops there and reports
// what the server now holds, instead of running the rest outside any
// transaction and calling it rolled back.
TEST(CommitStructure, MariaDBTransactionEndedByTheServer) {
  OPEN_ENGINE(e, "mariadb");
  Fixture f{e};
  f.create();
  const std::string proc = enginetest::Unique("cs_proc"), made = enginetest::Unique("cs_made");
  // CALL is not among the verbs Commit knows to end a transaction, so the set is accepted, and the
  // CREATE TABLE inside the procedure commits while the set is half sent.
  e.Exec({"CREATE PROCEDURE `" + proc + "`() CREATE TABLE `" + made + "` (a INT)"});
  Defer drop([&] {
    f.drop();
    e.Exec({"DROP PROCEDURE IF EXISTS `" + proc + "`", "DROP TABLE IF EXISTS `" + made + "`"});
  });
  Set s;
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
  s.AddAI("CALL `" + proc + "`()");
  // Commit looks for an ended transaction after each change but the last, so a change has to
  // follow the CALL for the check to act. If this one were sent, it would fail on its row count
  // and hide the real cause.
  EXPECT_TRUE(s.Edit(f.ref, {{"id", V("99")}}, "name", V("gone"), V("y")));  // would match no row
  size_t from = e.log->size();
  auto st = s.Commit(Context::Background(), *e.s, {.Schema = &f.schema});
  const CommitError* ce = commitErrorOf(st);
  ASSERT_NE(ce, nullptr) << (st ? "committed" : st.error().Message());
  EXPECT_EQ(ce->Index, 1);
  EXPECT_EQ(ce->Of, 3);
  EXPECT_TRUE(Is(st.error(), ErrCommittedEarly)) << st.error().Message();
  // The CALL itself is listed too: it succeeded, and the server kept it together with the edit
  // before it.
  EXPECT_EQ(ce->Applied, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_FALSE(ce->Unknown);
  EXPECT_EQ(st.error().Message(),
            "commit failed at statement 2 of 3: the server committed the transaction on its own after this "
            "statement: it and the changes before it are committed, the changes after it were not sent");
  EXPECT_EQ(f.rows(), "1 1 x|2 1 b|3 2 c");
  for (const auto& line : e.log->lines(from)) EXPECT_EQ(line.find("gone"), std::string::npos) << line;
  EXPECT_EQ(e.One("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = '" +
                  made + "'"),
            "1");
}

// MariaDB commits before and after a structure change on its own, so a
// commit can never report "nothing committed" for work the server kept.
TEST(CommitStructure, MariaDBImplicitCommit) {
  OPEN_ENGINE(e, "mariadb");
  Fixture f{e};
  f.create();
  const std::string other = enginetest::Unique("cs_new"), third = enginetest::Unique("cs_third");
  Defer drop([&] {
    f.drop();
    e.Exec({"DROP TABLE IF EXISTS `" + other + "`", "DROP TABLE IF EXISTS `" + third + "`"});
  });

  // Row changes and structure changes in one commit are refused before
  // anything is sent.
  for (bool ai : {false, true}) {
    Set s;
    EXPECT_TRUE(s.Edit(f.ref, {{"id", V("1")}}, "name", V("a"), V("x")));
    std::string ddl = "CREATE TABLE `" + other + "` (a INT)";
    // Covers both ways of looking for a structure change: assistant text is split and each
    // statement is tested, while a structure change is tested as one text.
    if (ai)
      s.AddAI(ddl);
    else
      s.AddDDL(f.ref, ddl);
    size_t from = e.log->size();
    auto st = s.Commit(Context::Background(), *e.s, {.Schema = &f.schema});
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), ErrImplicitCommit));
    EXPECT_EQ(st.error().Message(),
              "changeset: MySQL and MariaDB commit a structure change at once, so it cannot be rolled back with row "
              "changes: commit the structure changes and the row changes separately");
    EXPECT_TRUE(e.log->lines(from).empty());
    EXPECT_EQ(f.rows(), "1 1 a|2 1 b|3 2 c");
  }

  // Structure changes alone run one by one, and a failure reports exactly
  // what the server holds.
  Set s;
  s.AddDDL(f.ref, "CREATE TABLE `" + other + "` (a INT)");
  s.AddAI("INSERT INTO " + f.quoted + " VALUES (4, 4, 'ai')");  // no structure change: a transaction would hold it
  // Copied while c2, the INSERT, is still in the set, so this copy mixes structure and row changes
  // and is refused.
  Set mixed = s;
  s.Remove({"c2"});
  // The table made by the first change already has a column a, so this fails after that table has
  // been committed.
  s.AddAI("ALTER TABLE `" + other + "` ADD COLUMN a INT");  // a duplicate column: fails
  s.AddDDL(f.ref, "CREATE TABLE `" + third + "` (a INT)");
  // Being refused before anything is sent, this does not create the table, which the commit of s
  // below still has to do.
  ASSERT_TRUE(Is(mixed.Commit(Context::Background(), *e.s, {}).error(), ErrImplicitCommit));
  size_t from = e.log->size();
  auto st = s.Commit(Context::Background(), *e.s, {});
  const CommitError* ce = commitErrorOf(st);
  ASSERT_NE(ce, nullptr) << (st ? "committed" : st.error().Message());
  EXPECT_EQ(ce->Index, 1);
  EXPECT_EQ(ce->Of, 3);
  EXPECT_EQ(ce->Applied, (std::vector<std::string>{"c1"}));
  EXPECT_FALSE(ce->Unknown);
  auto lines = e.log->lines(from);
  // Two lines mean no BEGIN and no COMMIT: with nothing left for a transaction, none is opened.
  // The third change was not sent after the failure.
  ASSERT_EQ(lines.size(), 2u);
  // Each line carries the source of its own statement, so one commit can log both structure and
  // ai.
  EXPECT_EQ(lines[0], "structure ok CREATE TABLE `" + other + "` (a INT)");
  EXPECT_TRUE(lines[1].starts_with("ai error ALTER TABLE")) << lines[1];
  EXPECT_EQ(e.One("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name IN ('" +
                  other + "', '" + third + "')"),
            "1");
}

// ---------------------------------------------------------------------------
// Ends of a transaction that real servers rarely show: a scripted session.

struct Script {
  std::vector<std::string> sent;
  std::map<std::string, Error> fail;  // statement text -> its error
  // The status the session reports from start to end. It does not follow the statements sent, so a
  // test picks the state that Commit is to find after a failed COMMIT.
  driver::TxStatus after = driver::TxStatus::Idle;
  std::int64_t rows = 1;
  std::vector<bool> live;  // whether each statement's context was live when sent
  // Called after the text is recorded and before the context is looked at, so a hook can cancel a
  // statement while it is under way.
  std::function<void(const std::string&)> onSend;
};

// Sends BEGIN, COMMIT, ROLLBACK and plain statements through the one run() method. It holds just a
// reference to the Script and a source, so short-lived copies can be made freely, but the Script
// must outlive them.
class ScriptTx final : public session::Tx {
 public:
  ScriptTx(Script& s, querylog::Source source) : s_(s), source_(source) {}
  Result<driver::ExecResult> Exec(const Context& ctx, session::Statement st) override {
    // A statement with a source of its own is recorded under that source, through a temporary
    // object on the same Script. That is how "structure DROP TABLE x" appears inside a transaction
    // begun as grid.
    if (st.Source == querylog::Source::None) return run(ctx, st.SQL);
    return ScriptTx(s_, st.Source).run(ctx, st.SQL);
  }
  Result<std::unique_ptr<session::ResultSet>> Query(const Context&, session::Statement) override {
    return Fail("not used");
  }
  Status Commit(const Context& ctx) override {
    auto r = run(ctx, "COMMIT");
    if (!r) return Fail(r.error());
    return Ok();
  }
  Status Rollback(const Context& ctx) override {
    auto r = run(ctx, "ROLLBACK");
    if (!r) return Fail(r.error());
    return Ok();
  }
  // Records the statement, calls the hook, notes whether the context is still live, and then picks
  // the answer. A scripted error comes before the context's own, and without either the scripted
  // row count is returned.
  Result<driver::ExecResult> run(const Context& ctx, const std::string& sql) {
    s_.sent.push_back(std::string(querylog::String(source_)) + " " + sql);
    if (s_.onSend) s_.onSend(sql);
    s_.live.push_back(!ctx.Done());
    if (auto it = s_.fail.find(sql); it != s_.fail.end()) return Fail(it->second);
    if (ctx.Done()) return Fail(*ctx.Err());
    return driver::ExecResult{s_.rows, ""};
  }

 private:
  Script& s_;
  querylog::Source source_ = querylog::Source::None;
};

// Commit depends on Begin, Exec, Dialect and TxStatus here; the other methods give empty answers
// or an error to complete the interface.
class ScriptSession final : public session::Session {
 public:
  explicit ScriptSession(Script& s) : s_(s) {}
  Result<std::optional<driver::AutoIncrement>> AutoIncrement(const Context&, const driver::Table*) override {
    return std::nullopt;
  }
  Result<std::unique_ptr<session::Tx>> Begin(const Context& ctx, session::TxOptions o) override {
    // BEGIN goes through a temporary transaction first, so a scripted failure is returned without
    // handing one out.
    ScriptTx tx(s_, o.Source);
    auto r = tx.run(ctx, "BEGIN");
    if (!r) return Fail(r.error());
    return std::unique_ptr<session::Tx>(std::make_unique<ScriptTx>(s_, o.Source));
  }
  Status Cancel(const Context&) override { return Ok(); }
  Status Close() override { return Ok(); }
  // With the PostgreSQL dialect no statement counts as committing on its own, so structure changes
  // stay in the transaction and an idle status between statements does not stop the commit.
  std::shared_ptr<const driver::Dialect> Dialect() const override { return d_; }
  driver::Engine Engine() const override { return "postgres"; }
  Result<driver::ExecResult> Exec(const Context& ctx, session::Statement st) override {
    return ScriptTx(s_, st.Source).run(ctx, st.SQL);
  }
  Result<std::string> FunctionDDL(const Context&, const driver::Function&) override { return ""; }
  Result<std::unique_ptr<session::ResultSet>> Query(const Context&, session::Statement) override {
    return Fail("not used");
  }
  Result<driver::Schema> Schema(const Context&, bool) override { return driver::Schema{}; }
  std::string ServerVersion() override { return ""; }
  Result<std::string> TableDDL(const Context&, const driver::TableRef&) override { return ""; }
  driver::TxStatus TxStatus() override { return s_.after; }

 private:
  Script& s_;
  std::shared_ptr<const driver::Dialect> d_ = std::make_shared<driver::postgres::Dialect>();
};

TEST(CommitEnds, Outcomes) {
  const Error server = driver::ToError({.Severity = "ERROR", .Code = "23503", .Message = "fk"});
  const Error lost = driver::ErrConnLost;
  struct C {
    std::string name;
    std::map<std::string, Error> fail;
    driver::TxStatus after;
    int index;
    // True when the caller cannot know whether the changes were committed: the answer to COMMIT
    // was lost, or the ROLLBACK after a failed COMMIT failed too.
    bool unknown;
    std::vector<std::string> sent;
    std::string text;
  };
  // This must equal the planned text to the character, line break included, because it is also the
  // key that selects the scripted failure. If the planner's wording changes, the error for that
  // statement is not raised.
  const std::string upd = "UPDATE \"t\" SET \"a\" = $1\n WHERE \"id\" = $2";
  // The status decides how a failed COMMIT is judged. When idle, a server error means refused and
  // a lost connection means unknown. When still open, a ROLLBACK is sent and its success settles
  // the matter, so the same lost connection is then known not to have committed. The message keeps
  // the COMMIT error in both cases.
  std::vector<C> cases = {
      {"begin fails", {{"BEGIN", lost}}, driver::TxStatus::Idle, -1, false, {"grid BEGIN"},
       "commit failed at BEGIN: the connection to the database was lost"},
      {"statement and rollback fail",
       {{upd, server}, {"ROLLBACK", lost}},
       driver::TxStatus::Idle, 0, false, {"grid BEGIN", "grid " + upd, "grid ROLLBACK"},
       "commit failed at statement 1 of 2: ERROR: fk (23503)\nand ROLLBACK failed: the connection to the database was "
       "lost"},
      {"commit refused", {{"COMMIT", server}}, driver::TxStatus::Idle, -1, false,
       {"grid BEGIN", "grid " + upd, "structure DROP TABLE x", "grid COMMIT"},
       "commit failed at COMMIT: ERROR: fk (23503)"},
      {"commit lost", {{"COMMIT", lost}}, driver::TxStatus::Idle, -1, true,
       {"grid BEGIN", "grid " + upd, "structure DROP TABLE x", "grid COMMIT"},
       "commit failed at COMMIT: the connection to the database was lost"},
      {"commit fails in an open transaction, rollback works", {{"COMMIT", lost}}, driver::TxStatus::Active, -1, false,
       {"grid BEGIN", "grid " + upd, "structure DROP TABLE x", "grid COMMIT", "grid ROLLBACK"},
       "commit failed at COMMIT: the connection to the database was lost"},
      {"commit and rollback fail", {{"COMMIT", server}, {"ROLLBACK", lost}}, driver::TxStatus::Failed, -1, true,
       {"grid BEGIN", "grid " + upd, "structure DROP TABLE x", "grid COMMIT", "grid ROLLBACK"},
       "commit failed at COMMIT: ERROR: fk (23503)"},
  };
  for (const auto& c : cases) {
    // A new script for each case, so statements recorded by one case do not show up in the next.
    Script sc{.fail = c.fail, .after = c.after};
    ScriptSession ss(sc);
    Set s;
    EXPECT_TRUE(s.Edit({"", "t"}, {{"id", V("1")}}, "a", V("1"), V("2")));
    s.AddDDL({"", "t"}, "DROP TABLE x");
    auto st = s.Commit(Context::Background(), ss, {});
    const CommitError* ce = commitErrorOf(st);
    ASSERT_NE(ce, nullptr) << c.name;
    EXPECT_EQ(ce->Index, c.index) << c.name;
    EXPECT_EQ(ce->Unknown, c.unknown) << c.name;
    EXPECT_EQ(st.error().Message(), c.text) << c.name;
    EXPECT_EQ(sc.sent, c.sent) << c.name;
  }
}

TEST(CommitEnds, SourcesRowCountsAndCancel) {
  struct C {
    std::function<void(Set&)> stage;
    std::string begin;
  };
  // The source of BEGIN sums up the whole set. Assistant changes alone give ai; mixed with a
  // structure change they give structure, since assistant text is held as that kind too; one row
  // change, or an empty set, gives grid.
  for (const auto& c : std::vector<C>{{[](Set& s) { s.AddAI("DELETE FROM t"); }, "ai BEGIN"},
                                      {[](Set& s) { s.AddAI("x"), s.AddDDL({}, "y"); }, "structure BEGIN"},
                                      {[](Set& s) { s.AddAI("x"), s.Insert({"", "t"}); }, "grid BEGIN"},
                                      {[](Set&) {}, "grid BEGIN"}}) {
    Script sc;
    ScriptSession ss(sc);
    Set s;
    c.stage(s);
    ASSERT_TRUE(s.Commit(Context::Background(), ss, {}).has_value());
    EXPECT_EQ(sc.sent.front(), c.begin) << ::testing::PrintToString(sc.sent);
  }
  {  // A DDL statement may touch any number of rows; an INSERT must touch one.
    Script sc{.rows = 5};
    ScriptSession ss(sc);
    Set s;
    // What counts is how the change was staged, not its text: as a structure change this UPDATE
    // has no expected row count, so five rows are accepted.
    s.AddDDL({}, "UPDATE t SET a = 1");
    EXPECT_TRUE(s.Commit(Context::Background(), ss, {}).has_value());
    // The set keeps its changes after a commit, so the next one sends the UPDATE again and the
    // INSERT is statement 2 of 2.
    s.Insert({"", "t"});
    auto st = s.Commit(Context::Background(), ss, {});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "commit failed at statement 2 of 2: INSERT matched 5 rows, not 1: its key does not "
                                    "pick out one row");
    // The session reads the same Script by reference, so this changes the answers for the
    // following commit.
    sc.rows = 0;
    st = s.Commit(Context::Background(), ss, {});
    EXPECT_EQ(st.error().Message(), "commit failed at statement 2 of 2: INSERT matched no row: it was changed or "
                                    "deleted since it was loaded");
  }
  {  // Cancelled while a statement runs: it fails, and the ROLLBACK still
     // goes out on a context of its own.
    Script sc;
    ScriptSession ss(sc);
    Set s;
    s.Insert({"", "t"});
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancels just after the INSERT is recorded, so the statement counts as sent but finds its
    // context ended.
    sc.onSend = [&](const std::string& sql) {
      if (sql.starts_with("INSERT")) cancel();
    };
    auto st = s.Commit(ctx, ss, {});
    const CommitError* ce = commitErrorOf(st);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->Index, 0);
    EXPECT_TRUE(Is(st.error(), ErrCanceled));
    EXPECT_EQ(sc.sent, (std::vector<std::string>{"grid BEGIN", "grid INSERT INTO \"t\" DEFAULT VALUES", "grid ROLLBACK"}));
    // One entry each for BEGIN, INSERT and ROLLBACK. The last is live because Commit starts it
    // from a background context; on the caller's cancelled one the transaction could not be
    // closed.
    EXPECT_EQ(sc.live, (std::vector<bool>{true, false, true}));
    // A caller's context that has ended before BEGIN stops the commit there.
    Script sc2;
    ScriptSession ss2(sc2);
    st = s.Commit(ctx, ss2, {});
    ASSERT_NE(commitErrorOf(st), nullptr);
    // The message is the plain context error. The words about a cancel before the server answered
    // are kept for a context that ends during a statement, and this one had ended beforehand.
    EXPECT_EQ(st.error().Message(), "commit failed at BEGIN: context canceled");
  }
  {  // All outside: no BEGIN, each alone in order, and the rest skipped after a failure.
    Script sc{.fail = {{"b", driver::ErrConnLost}}};
    ScriptSession ss(sc);
    Set s;
    s.AddDDL({}, "a");
    s.AddDDL({}, "b");
    s.AddDDL({}, "c");
    // Set by hand, because these texts would otherwise be planned inside the transaction. With all
    // three outside, Commit opens none.
    for (auto& c : s.Changes) c.Outside = true;
    auto st = s.Commit(Context::Background(), ss, {});
    const CommitError* ce = commitErrorOf(st);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(sc.sent, (std::vector<std::string>{"structure a", "structure b"}));
    EXPECT_EQ(ce->Applied, (std::vector<std::string>{"c1"}));
    // The error quotes the preview, which ends in a semicolon, while the session was sent the bare
    // planned text "b".
    EXPECT_EQ(ce->SQL, "b;");
  }
}

}  // namespace
}  // namespace bexlune::changeset
