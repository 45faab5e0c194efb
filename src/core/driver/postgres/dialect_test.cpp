// The PostgreSQL dialect's pure parts: quoting, literals, comparisons,
// structure-change plans, DDL text building, connection settings, argument
// encoding and error texts.

#include <gtest/gtest.h>

#include "core/conn/profile.h"
#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/postgres.h"

namespace bexlune::driver::postgres {
namespace {

// Checks the driver's text output without a server: one shared const dialect turns cells, types
// and structure edits into SQL, which is compared with literal strings. Edits go through PlanDDL,
// in one table of accepted cases and one of refused ones, while table definitions are filled in by
// hand and passed to buildTableDDL. Introspection needs a session, so a fake one counts queries
// and fails on demand. The connection tests take a profile through attemptsFor and buildParams and
// inspect the settings; no connection is opened. Nothing mutable is shared, so the tests do not
// depend on their order.
const Dialect d;

TEST(Dialect, SmallTexts) {
  EXPECT_EQ(d.QuoteIdent("plain"), "\"plain\"");
  EXPECT_EQ(d.QuoteIdent("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(d.Placeholder(12), "$12");
  EXPECT_EQ(d.TxBegin(), "BEGIN");
  EXPECT_EQ(d.ReadOnlyTxBegin(), "BEGIN READ ONLY");
  EXPECT_EQ(d.ExplainPrefix(), "EXPLAIN ");
  EXPECT_EQ(d.TextOf("x + 1"), "x + 1::text");
  EXPECT_EQ(d.InsertDefaults("\"s\".\"t\""), "INSERT INTO \"s\".\"t\" DEFAULT VALUES");
  EXPECT_EQ(d.Flavor(), sqltext::FlavorPostgres);
  // The type name does not change the value here: an int cell still goes out as the string 5, and
  // a NULL cell becomes monostate, which stays distinct from an empty string.
  EXPECT_EQ(d.Bind(Cell::Of("5"), "int"), Value(std::string("5")));
  EXPECT_EQ(d.Bind(Cell::NullCell(), "int"), Value(std::monostate{}));
}

// A value is left bare when the type is a number type and the text is a plain number. So 42 stays
// bare as integer but is quoted as text or integer[], and NaN, +1 and 1e are quoted even for
// number types.
TEST(Dialect, QuoteLiteral) {
  struct Case {
    Cell cell;
    std::string type;
    std::string want;
  };
  // Booleans become keywords for the server's own output forms t and f, so the word true is
  // quoted. A backslash switches the literal to the E'' form with backslashes doubled, which reads
  // the same whatever standard_conforming_strings is set to. The inner quote is doubled in both
  // forms.
  std::vector<Case> cases = {
      {Cell::NullCell(), "integer", "NULL"},
      {Cell::Of("42"), "integer", "42"},
      {Cell::Of("-1.5e+10"), "double precision", "-1.5e+10"},
      {Cell::Of("12.50"), "numeric(10,2)", "12.50"},
      {Cell::Of("42"), "text", "'42'"},
      {Cell::Of("42"), "integer[]", "'42'"},
      {Cell::Of("NaN"), "numeric", "'NaN'"},
      {Cell::Of("+1"), "integer", "'+1'"},
      {Cell::Of("."), "numeric", "'.'"},
      {Cell::Of("1e"), "numeric", "'1e'"},
      {Cell::Of(" 1"), "integer", "' 1'"},
      {Cell::Of("t"), "boolean", "true"},
      {Cell::Of("f"), "boolean", "false"},
      {Cell::Of("true"), "boolean", "'true'"},
      {Cell::Of("it's"), "text", "'it''s'"},
      {Cell::Of("C:\\dir's"), "text", "E'C:\\\\dir''s'"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.QuoteLiteral(c.cell, c.type), c.want) << c.cell.Text << " " << c.type;
}

TEST(Dialect, BaseTypeAndPlainNumber) {
  EXPECT_EQ(baseType("numeric(10,2)"), "numeric");
  // What follows the parenthesised group survives: (20) goes but [] stays, so an array type is
  // still recognisable as one.
  EXPECT_EQ(baseType(" character varying(20)[] "), "character varying[]");
  EXPECT_EQ(baseType("timestamp(3) with time zone"), "timestamp with time zone");
  // Without a closing parenthesis there is no group to remove, and the text comes back whole.
  EXPECT_EQ(baseType("weird(open"), "weird(open");
  for (const char* yes : {"0", "-0.5", ".5", "5.", "1e10", "1E-3", "-2.5e+7"}) EXPECT_TRUE(plainNumber(yes)) << yes;
  // A digit is needed next to the point and after the exponent's sign. A leading plus, hex, words
  // and a trailing space are refused as well, and QuoteLiteral's cases above quote texts of this
  // sort.
  for (const char* no : {"", "-", ".", "+1", "1e", "1e+", "0x10", "Infinity", "1 ", "1.2.3"})
    EXPECT_FALSE(plainNumber(no)) << no;
}

// PostgreSQL has no = operator for json or point, so IS NOT DISTINCT FROM would fail on such a
// column, and the column is compared as text instead. jsonb has equality and needs no cast. A
// plain = would not do for any type, because NULL = NULL is not true.
TEST(Dialect, NullSafeEqual) {
  EXPECT_EQ(d.NullSafeEqual("a", "integer", "$1"), "a IS NOT DISTINCT FROM $1");
  EXPECT_EQ(d.NullSafeEqual("a", "json", "$1"), "a::text IS NOT DISTINCT FROM $1");
  EXPECT_EQ(d.NullSafeEqual("a", "json[]", "$1"), "a::text IS NOT DISTINCT FROM $1");
  EXPECT_EQ(d.NullSafeEqual("a", "point", "$1"), "a::text IS NOT DISTINCT FROM $1");
  EXPECT_EQ(d.NullSafeEqual("a", "jsonb", "$1"), "a IS NOT DISTINCT FROM $1");
}

// A session whose statements return no rows, except that statements
// holding `failOn` fail with `err` the first `failures` times.
class FakeSession final : public RawSession {
 public:
  // Matched as a plain substring of the SQL. Left empty, it makes no query fail.
  std::string failOn;
  // Counts down with each failure: with 2, the first two matching queries fail and the third
  // succeeds.
  int failures = 0;
  bexlune::Error err = bexlune::Error("x");
  // Runs on over the life of the session, across retries. Exec calls are not counted.
  int queries = 0;

  Status Cancel(const Context&) override { return Ok(); }
  Status Close() override { return Ok(); }
  std::string Database() override { return "db"; }
  Result<ExecResult> Exec(const Context&, std::string_view, const Args&) override { return ExecResult{}; }
  Result<std::unique_ptr<RawRows>> Query(const Context&, std::string_view sql, const Args&) override {
    // Counted before the failure check, so the totals in the test below include the statement that
    // failed.
    queries++;
    if (!failOn.empty() && sql.find(failOn) != std::string_view::npos && failures > 0) {
      failures--;
      return Fail(err);
    }
    return std::make_unique<NoRows>();
  }
  std::string ServerVersion() override { return "15"; }
  driver::TxStatus TxStatus() override { return driver::TxStatus::Idle; }

 private:
  struct NoRows final : RawRows {
    std::vector<Column> cols;
    Status Close() override { return Ok(); }
    const std::vector<Column>& Columns() const override { return cols; }
    // The end of the rows is reported as an error value, ErrEOF, so returning it on the first call
    // makes an empty result.
    bexlune::Result<std::vector<Row>> Next(const Context&, int) override { return Fail(ErrEOF); }
    ExecResult Result() const override { return {}; }
  };
};

// Introspect starts its whole read again when a relation vanished under it, and passes a
// permission error straight back. The number of queries sent is what tells the two apart.
TEST(Dialect, IntrospectRetriesAConcurrentDropOnly) {
  // XX000 is PostgreSQL's general internal error code, so the code alone does not say that a
  // relation is gone; the message does.
  driver::ServerError dropped{"ERROR", "XX000", "could not open relation with OID 4242"};
  FakeSession s;
  s.failOn = "pg_get_indexdef";
  s.failures = 2;
  s.err = ToError(dropped);
  auto sc = d.Introspect(Context::Background(), s);
  ASSERT_TRUE(sc.has_value()) << sc.error().Message();
  EXPECT_EQ(sc->Database, "db");
  // A complete read is 12 statements. Two reads end at statement 8, where pg_get_indexdef is
  // refused, and the third runs through: 8 + 8 + 12 = 28, the same as 36 - 8.
  EXPECT_EQ(s.queries, 3 * 12 - 2 * 4);  // two reads stopped at the 8th statement

  FakeSession other;
  other.failOn = "pg_get_constraintdef";
  // More failures than a single read can use up, so a retry would fail again and show in the query
  // count instead of passing by luck.
  other.failures = 5;
  other.err = ToError(driver::ServerError{"ERROR", "42501", "permission denied"});
  sc = d.Introspect(Context::Background(), other);
  ASSERT_FALSE(sc.has_value());
  EXPECT_EQ(sc.error().Message(), "postgres: introspect foreign keys: ERROR: permission denied (42501)");
  // One read that stopped at its ninth statement. Any second read would push the count past 9.
  EXPECT_EQ(other.queries, 9);
  // Adding the name of the failed step to the message must keep the server's record reachable, so
  // that a caller can still look at its code.
  EXPECT_NE(As<driver::ServerError>(sc.error()), nullptr);
}

// ---- structure-change plans ----------------------------------------------------

DDLOp op(DDLKind k, std::string table = "t", std::string kind = "table") {
  // Fields not set here keep DDLOp's defaults, and cases rely on that: an edit that leaves
  // Nullable alone is planned as NOT NULL.
  DDLOp o;
  o.Kind = k;
  o.Table = {"s", std::move(table)};
  o.TableKind = std::move(kind);
  return o;
}

// Compared in full with the planned note, so this wording and the plan's must change together.
constexpr const char* kRewrite =
    "A default that calls a function that may be volatile (random(), nextval(), clock_timestamp()\u2026) makes "
    "PostgreSQL rewrite the whole table while it holds an exclusive lock. A constant, or now(), does not.";
constexpr const char* kNotNull = "A NOT NULL column with no default fails if the table has any rows.";

TEST(Plan, Statements) {
  struct Case {
    const char* name;
    DDLOp op;
    std::string sql;
    std::vector<std::string> notes;  // "*" checks only the count of one
    // True when the statement has to run apart from the transaction that holds the other changes.
    // In this table that is the CREATE INDEX CONCURRENTLY case alone.
    bool outside = false;
  };
  // Takes the edit by value, lets the lambda fill in its fields and returns the copy, so that each
  // case fits in the table as one expression.
  auto with = [](DDLOp o, auto fn) {
    fn(o);
    return o;
  };
  // Several cases pin a choice between two forms. A default of blanks means DROP DEFAULT.
  // SetNextValue alters the named sequence if there is one, else the identity column. DropIndex on
  // an index that backs a constraint drops the constraint, since PostgreSQL refuses to drop such
  // an index directly. CREATE INDEX names the index without a schema, because it lands in its
  // table's schema, while DROP INDEX needs the schema. Free texts such as " int " are trimmed.
  std::vector<Case> cases = {
      {"add nullable", with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = " int "; o.Nullable = true; }),
       "ALTER TABLE \"s\".\"t\" ADD COLUMN \"c\" int", {}},
      {"add now not null", with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = "timestamptz"; o.Default = "now()"; }),
       "ALTER TABLE \"s\".\"t\" ADD COLUMN \"c\" timestamptz DEFAULT now() NOT NULL", {}},
      {"add volatile", with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = "float8"; o.Default = "random()"; o.Nullable = true; }),
       "ALTER TABLE \"s\".\"t\" ADD COLUMN \"c\" float8 DEFAULT random()", {kRewrite}},
      {"add cast with modifier", with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = "varchar(5)"; o.Default = "'a'::varchar(5)"; o.Nullable = true; }),
       "ALTER TABLE \"s\".\"t\" ADD COLUMN \"c\" varchar(5) DEFAULT 'a'::varchar(5)", {}},
      {"add constant", with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = "int"; o.Default = "7"; o.Nullable = true; }),
       "ALTER TABLE \"s\".\"t\" ADD COLUMN \"c\" int DEFAULT 7", {}},
      {"add not null no default", with(op(DDLKind::AddColumn, "t", "partitioned table"), [](DDLOp& o) { o.NewName = "c"; o.Type = "int"; }),
       "ALTER TABLE \"s\".\"t\" ADD COLUMN \"c\" int NOT NULL", {kNotNull}},
      {"rename column", with(op(DDLKind::RenameColumn), [](DDLOp& o) { o.Column = "a"; o.NewName = "b"; }),
       "ALTER TABLE \"s\".\"t\" RENAME COLUMN \"a\" TO \"b\"", {"*"}},
      {"drop column", with(op(DDLKind::DropColumn), [](DDLOp& o) { o.Column = "a"; }),
       "ALTER TABLE \"s\".\"t\" DROP COLUMN \"a\"", {"*"}},
      {"change type", with(op(DDLKind::ChangeType), [](DDLOp& o) { o.Column = "a"; o.Type = "bigint"; o.Using = " a::bigint "; }),
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"a\" TYPE bigint USING a::bigint", {"*"}},
      {"drop not null", with(op(DDLKind::SetNullable), [](DDLOp& o) { o.Column = "a"; o.Nullable = true; }),
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"a\" DROP NOT NULL", {}},
      {"set not null", with(op(DDLKind::SetNullable), [](DDLOp& o) { o.Column = "a"; }),
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"a\" SET NOT NULL", {"*"}},
      {"set default", with(op(DDLKind::SetDefault), [](DDLOp& o) { o.Column = "a"; o.Default = "1 + 1"; }),
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"a\" SET DEFAULT 1 + 1", {}},
      {"drop default", with(op(DDLKind::SetDefault), [](DDLOp& o) { o.Column = "a"; o.Default = "  "; }),
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"a\" DROP DEFAULT", {}},
      {"drop constraint index", with(op(DDLKind::DropIndex), [](DDLOp& o) { o.IndexName = "t_pkey"; o.Constraint = true; }),
       "ALTER TABLE \"s\".\"t\" DROP CONSTRAINT \"t_pkey\"", {"*"}},
      {"drop plain index", with(op(DDLKind::DropIndex), [](DDLOp& o) { o.IndexName = "ix"; }),
       "DROP INDEX \"s\".\"ix\"", {}},
      {"rename view", with(op(DDLKind::RenameTable, "v", "view"), [](DDLOp& o) { o.NewName = "w"; }),
       "ALTER VIEW \"s\".\"v\" RENAME TO \"w\"", {"*"}},
      {"rename partitioned", with(op(DDLKind::RenameTable, "p", "partitioned table"), [](DDLOp& o) { o.NewName = "q"; }),
       "ALTER TABLE \"s\".\"p\" RENAME TO \"q\"", {"*"}},
      {"truncate", op(DDLKind::Truncate), "TRUNCATE TABLE \"s\".\"t\"", {"*"}},
      {"drop matview", op(DDLKind::DropTable, "m", "materialized view"), "DROP MATERIALIZED VIEW \"s\".\"m\"", {"*"}},
      {"drop foreign", op(DDLKind::DropTable, "f", "foreign table"), "DROP FOREIGN TABLE \"s\".\"f\"", {"*"}},
      {"index btree desc where", with(op(DDLKind::AddIndex), [](DDLOp& o) { o.Index = {"ix", {{"a", true}, {"b", false}}, true, "", " a > 0 ", false}; }),
       "CREATE UNIQUE INDEX \"ix\" ON \"s\".\"t\" (\"a\" DESC, \"b\") WHERE a > 0",
       {"CREATE INDEX blocks writes to the table while it builds. Build it concurrently to keep writing."}},
      {"index gin concurrently on matview", with(op(DDLKind::AddIndex, "m", "materialized view"), [](DDLOp& o) { o.Index = {"ix", {{"a", false}}, false, "gin", "", true}; }),
       "CREATE INDEX CONCURRENTLY \"ix\" ON \"s\".\"m\" USING gin (\"a\")",
       {"CREATE INDEX CONCURRENTLY cannot run in a transaction: it runs after the other changes are committed, on its "
        "own, and cannot be rolled back with them.",
        "If it fails, PostgreSQL leaves an invalid index behind: drop it before trying again."},
       true},
      {"next value sequence", with(op(DDLKind::SetNextValue), [](DDLOp& o) { o.Column = "id"; o.Next = 100; o.Sequence = "s.\"t_id_seq\""; }),
       "ALTER SEQUENCE s.\"t_id_seq\" RESTART WITH 100",
       {"Rows inserted after the commit take 100 and up. A value at or below the column's largest makes those "
        "inserts fail with a duplicate key once they reach a value already used."}},
      {"next value identity", with(op(DDLKind::SetNextValue), [](DDLOp& o) { o.Column = "id"; o.Next = 7; }),
       "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"id\" RESTART WITH 7", {"*"}},
  };
  // An assertion stops the test if a plan is refused, because reading the plan after that would be
  // invalid. The other checks carry on and name their case.
  for (const auto& c : cases) {
    auto plan = d.PlanDDL(c.op);
    ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->SQL, c.sql) << c.name;
    // The marker checks that exactly one note is given and leaves its wording free. An empty list,
    // by contrast, demands that there are no notes.
    if (c.notes.size() == 1 && c.notes[0] == "*")
      EXPECT_EQ(plan->Notes.size(), 1u) << c.name;
    else
      EXPECT_EQ(plan->Notes, c.notes) << c.name;
    EXPECT_EQ(plan->Outside, c.outside) << c.name;
    // RenameTo is filled for a table or view rename. Renaming a column also sets NewName, yet must
    // leave RenameTo empty.
    EXPECT_EQ(plan->RenameTo, c.op.Kind == DDLKind::RenameTable ? c.op.NewName : "") << c.name;
  }
}

// Edits that must be turned down before any SQL exists: bad names, free text that would break out
// of its place in the statement, and object kinds the edit does not apply to.
TEST(Plan, Refusals) {
  struct Case {
    DDLOp op;
    std::string want;
  };
  auto with = [](DDLOp o, auto fn) {
    fn(o);
    return o;
  };
  // The two sides of PostgreSQL's identifier limit of 63 bytes. A longer name would be cut
  // silently by the server and could then mean another object, so 64 is refused and 63 is accepted
  // at the end of this test.
  std::string long64(64, 'x'), long63(63, 'x');
  // The name with a NUL is built with an explicit length of 3, since a plain literal would end at
  // the NUL and arrive as a valid "a". The index method is matched in lower case, so BTREE is
  // refused, and the last case casts a number to reach the branch for an unknown kind.
  std::vector<Case> cases = {
      {with(op(DDLKind::RenameColumn), [](DDLOp& o) { o.Column = "a"; o.NewName = "a"; }), "the new name is the old one"},
      {with(op(DDLKind::RenameTable), [](DDLOp& o) { o.NewName = "t"; }), "the new name is the old one"},
      {with(op(DDLKind::DropColumn), [&](DDLOp& o) { o.Column = long64; }),
       "the column is 64 bytes: PostgreSQL keeps 63 and would cut the rest"},
      {with(op(DDLKind::DropColumn), [](DDLOp& o) { o.Column = "   "; }), "the column is empty"},
      {with(op(DDLKind::DropColumn), [](DDLOp& o) { o.Column = std::string("a\0b", 3); }), "the column holds a NUL character"},
      {with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = ""; }), "the type is empty"},
      {with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = "int; DROP TABLE x"; }),
       "the type: "},
      {with(op(DDLKind::AddColumn), [](DDLOp& o) { o.NewName = "c"; o.Type = "int"; o.Default = "1 -- x"; }),
       "the default: "},
      {with(op(DDLKind::ChangeType), [](DDLOp& o) { o.Column = "a"; o.Type = "int"; o.Using = "(a"; }),
       "the USING expression: "},
      {op(DDLKind::Truncate, "v", "view"), "s.v is a view: only tables are truncated"},
      {with(op(DDLKind::AddColumn, "v", "view"), [](DDLOp& o) { o.NewName = "c"; o.Type = "int"; }),
       "s.v is a view: columns are added to tables"},
      {with(op(DDLKind::SetDefault, "f", "foreign table"), [](DDLOp& o) { o.Column = "a"; }),
       "s.f is a foreign table: defaults are set on tables' columns"},
      {with(op(DDLKind::AddIndex, "v", "view"), [](DDLOp& o) { o.Index = {"ix", {{"a", false}}}; }),
       "s.v is a view: indexes are added to tables and materialized views"},
      {with(op(DDLKind::AddIndex, "p", "partitioned table"), [](DDLOp& o) { o.Index = {"ix", {{"a", false}}, false, "", "", true}; }),
       "CREATE INDEX CONCURRENTLY is not supported on a partitioned table"},
      {with(op(DDLKind::AddIndex), [](DDLOp& o) { o.Index = {"ix", {{"a", false}}, false, "BTREE"}; }),
       "\"BTREE\" is not an index method (btree, hash, gin, gist, brin, spgist)"},
      {with(op(DDLKind::AddIndex), [](DDLOp& o) { o.Index = {"ix", {}}; }), "an index needs at least one column"},
      {with(op(DDLKind::AddIndex), [](DDLOp& o) { o.Index = {"ix", {{"a", false}}, false, "", "a; SELECT 1"}; }),
       "the index's WHERE: "},
      {with(op(DDLKind::SetNextValue), [](DDLOp& o) { o.Column = "id"; o.Next = 0; }), "the next value must be 1 or more"},
      {with(op(DDLKind::SetNextValue), [](DDLOp& o) { o.Column = "id"; o.Next = 5; o.Sequence = "x; DROP TABLE y"; }),
       "an unexpected sequence name \"x; DROP TABLE y\""},
      {op(static_cast<DDLKind>(13)), "postgres: unknown structure edit 13"},
  };
  for (const auto& c : cases) {
    auto plan = d.PlanDDL(c.op);
    ASSERT_FALSE(plan.has_value()) << c.want << " planned " << plan->SQL;
    // A wanted text that ends in a colon and a space is matched as a prefix, because the reason
    // after it is not pinned here. Other messages must match completely.
    if (c.want.ends_with(": "))
      EXPECT_TRUE(plan.error().Message().starts_with(c.want)) << plan.error().Message();
    else
      EXPECT_EQ(plan.error().Message(), c.want);
  }
  DDLOp ok = op(DDLKind::DropColumn);
  ok.Column = long63;
  EXPECT_TRUE(d.PlanDDL(ok).has_value());
}

TEST(Plan, SequenceHelpers) {
  // The result is the text between the quotes, without the ::regclass cast. A missing closing
  // quote, or a default that is no nextval call, gives an empty string, which checkSequenceName
  // then refuses.
  EXPECT_EQ(nextvalSequence("nextval('s.t_id_seq'::regclass)"), "s.t_id_seq");
  EXPECT_EQ(nextvalSequence("nextval('unclosed"), "");
  EXPECT_EQ(nextvalSequence("42"), "");
  EXPECT_EQ(checkSequenceName("").error().Message(), "no sequence");
  // The sequence name goes into ALTER SEQUENCE as written, without further quoting, so characters
  // that could end the name or open a comment are refused. A properly double-quoted name, even one
  // with a space, passes.
  for (const char* bad : {"a'b", "a;b", "a\\b", "a--b", "a/*b"}) EXPECT_FALSE(checkSequenceName(bad).has_value()) << bad;
  EXPECT_TRUE(checkSequenceName("\"My Schema\".\"seq\"").has_value());
  EXPECT_FALSE(mayRewrite("now()"));
  EXPECT_FALSE(mayRewrite("COALESCE(1, 2)"));
  // The parenthesis after bpchar belongs to a type modifier, so this constant default is not taken
  // for a call.
  EXPECT_FALSE(mayRewrite("'x'::bpchar(4)"));
  EXPECT_TRUE(mayRewrite("'x'::character varying(4)"));
  EXPECT_FALSE(mayRewrite("\"random\"(1)"));
  EXPECT_TRUE(mayRewrite("gen_random_uuid()"));
  EXPECT_TRUE(mayRewrite("lower(md5(random()::text))"));
}

// ---- DDL text ------------------------------------------------------------------------

TEST(DDLText, TableBlocks) {
  // The one-letter codes are those of pg_class: kind r is an ordinary table, persistence p a
  // permanent one. Names, collations and comments arrive already quoted and are printed as they
  // are.
  tableDef t;
  t.kind = "r";
  t.persistence = "p";
  t.name = "s.t";
  // The serial flag replaces three things at once: the type, the nextval default and NOT NULL,
  // which serial implies. Identity column i likewise loses its NOT NULL, and for g, with generated
  // set to s, the default field holds the expression of a stored generated column.
  t.columns = {{"id", "integer", "", true, "", "", "nextval('s.t_id_seq'::regclass)", "", true},
               {"long_name", "text", "\"C\"", false, "", "", "'x'::text", "'a ''note'''", false},
               {"g", "integer", "", false, "", "s", "id * 2", "", false},
               {"i", "bigint", "", true, "d", "", "", "", false}};
  // A constraint marked not valid is left out of CREATE TABLE and added by a separate ALTER TABLE,
  // so that it stays unvalidated when the text is run.
  t.constraints = {{"t_pkey", "PRIMARY KEY (id)", false}, {"t_chk", "CHECK (id > 0) NOT VALID", true}};
  t.indexes = {"CREATE INDEX ix ON s.t USING btree (long_name)"};
  t.triggers = {{"CREATE TRIGGER tr BEFORE INSERT ON s.t FOR EACH ROW EXECUTE FUNCTION s.f()", "tr", true}};
  t.options = {"fillfactor=70"};
  t.comment = "'table note'";
  // Column types line up after the longest name: long_name has 9 characters, so id is padded to 9
  // and one space follows. Blocks are parted by a blank line, except the comments, which share one
  // block. The trigger must be created before the statement that disables it.
  EXPECT_EQ(buildTableDDL(t),
            "CREATE TABLE s.t (\n"
            "  id        serial,\n"
            "  long_name text COLLATE \"C\" DEFAULT 'x'::text,\n"
            "  g         integer GENERATED ALWAYS AS (id * 2) STORED,\n"
            "  i         bigint GENERATED BY DEFAULT AS IDENTITY,\n"
            "  CONSTRAINT t_pkey PRIMARY KEY (id)\n"
            ") WITH (fillfactor=70);\n"
            "\n"
            "ALTER TABLE s.t ADD CONSTRAINT t_chk CHECK (id > 0) NOT VALID;\n"
            "\n"
            "CREATE INDEX ix ON s.t USING btree (long_name);\n"
            "\n"
            "CREATE TRIGGER tr BEFORE INSERT ON s.t FOR EACH ROW EXECUTE FUNCTION s.f();\n"
            "\n"
            "ALTER TABLE s.t DISABLE TRIGGER tr;\n"
            "\n"
            "COMMENT ON TABLE s.t IS 'table note';\n"
            "COMMENT ON COLUMN s.t.long_name IS 'a ''note''';\n");
}

TEST(DDLText, Kinds) {
  // With no columns or constraints the list shrinks to a pair of parentheses, which PostgreSQL
  // accepts. The unset persistence adds no keyword.
  tableDef bare;
  bare.kind = "r";
  bare.name = "s.e";
  EXPECT_EQ(buildTableDDL(bare), "CREATE TABLE s.e ();\n");

  tableDef part;
  part.kind = "p";
  part.name = "s.p";
  part.partKey = "RANGE (d)";
  part.columns = {{"d", "date"}};
  // ONLY must go from the index text: with it, PostgreSQL would create the index on the parent and
  // leave the partitions without one.
  part.indexes = {"CREATE INDEX pi ON ONLY s.p USING btree (d)"};
  EXPECT_EQ(buildTableDDL(part),
            "CREATE TABLE s.p (\n  d date\n) PARTITION BY RANGE (d);\n\nCREATE INDEX pi ON s.p USING btree (d);\n");

  tableDef child;
  child.kind = "r";
  child.persistence = "u";
  child.name = "s.c";
  child.inherits = {"s.a", "s.b"};
  child.tablespace = "fast";
  EXPECT_EQ(buildTableDDL(child), "CREATE UNLOGGED TABLE s.c () INHERITS (s.a, s.b) TABLESPACE fast;\n");

  tableDef ft;
  ft.kind = "f";
  ft.name = "s.f";
  ft.server = "srv";
  // Each option is split at its first equals sign, so schema_name=x=y gives the value x=y. The
  // values are raw here, and the quote in it's is doubled while printing.
  ft.ftOptions = {"table_name=it's", "schema_name=x=y"};
  // Storage options do not reach a foreign table's text; the expected output has no WITH clause.
  ft.options = {"ignored=1"};
  ft.comment = "'c'";
  EXPECT_EQ(buildTableDDL(ft),
            "CREATE FOREIGN TABLE s.f () SERVER srv OPTIONS (table_name 'it''s', schema_name 'x=y');\n\n"
            "COMMENT ON FOREIGN TABLE s.f IS 'c';\n");

  tableDef v;
  v.kind = "v";
  v.name = "s.v";
  // The definition's spacing and final semicolon vary, so both are normalised: one leading space,
  // one semicolon, one line end.
  v.viewDef = "  SELECT 1;\n";
  EXPECT_EQ(buildTableDDL(v), "CREATE VIEW s.v AS\n SELECT 1;\n");

  tableDef m;
  m.kind = "m";
  m.name = "s.m";
  m.viewDef = " SELECT 2";
  m.tablespace = "fast";
  // An unpopulated view must say WITH NO DATA, or running the text would execute its query. The
  // clause belongs to the statement, so the semicolon comes after it.
  m.populated = false;
  EXPECT_EQ(buildTableDDL(m), "CREATE MATERIALIZED VIEW s.m TABLESPACE fast AS\n SELECT 2\nWITH NO DATA;\n");
  m.populated = true;
  m.tablespace = "";
  EXPECT_TRUE(buildTableDDL(m).ends_with(" SELECT 2\nWITH DATA;\n"));
}

TEST(DDLText, Helpers) {
  // An empty text is an empty list, not a list with one empty entry, which would otherwise be
  // printed as an option.
  EXPECT_EQ(splitList(""), std::vector<std::string>{});
  // Items are separated by the byte 0x1f. The literal is split in two because a hex escape takes
  // as many hex digits as follow, and the b of b=2 would become part of it.
  EXPECT_EQ(splitList("a=1\x1f" "b=2"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(columnDef({"c", "bigint", "", true, "", "", "nextval('x')", "", true}), "bigserial");
  EXPECT_EQ(columnDef({"c", "smallint", "", true, "", "", "nextval('x')", "", true}), "smallserial");
  // The same nextval default without the serial flag is written out in full: the flag decides, not
  // the look of the default.
  EXPECT_EQ(columnDef({"c", "integer", "", true, "", "", "nextval('x')", "", false}),
            "integer DEFAULT nextval('x') NOT NULL");
  EXPECT_EQ(columnDef({"c", "integer", "", true, "a", "", "", "", false}), "integer GENERATED ALWAYS AS IDENTITY");
  // One trailing semicolon is removed after the trailing space, so a doubled one leaves one
  // behind.
  EXPECT_EQ(viewBody(" SELECT 1 ;; "), " SELECT 1 ;");
}

// ---- connection settings, arguments, errors ------------------------------------------

conn::Profile profile(std::string mode, std::string ca = "") {
  conn::Profile p;
  p.Engine = conn::EnginePostgres;
  p.Host = "db.example";
  p.Port = 5432;
  // The quote and the backslash would need escaping in a conninfo string. The Params test expects
  // them unchanged, as settings are passed in keyword and value pairs.
  p.User = "u'ser\\";
  p.Password = Secret("pw");
  p.TLS.Mode = std::move(mode);
  p.TLS.CAFile = std::move(ca);
  return p;
}

std::string param(const ConnParams& ps, std::string_view key) {
  for (const auto& [k, v] : ps)
    if (k == key) return v;
  // A marker instead of an empty string, so that a setting that was never passed differs from one
  // passed empty.
  return "<absent>";
}

TEST(Connect, AttemptsByMode) {
  // Writes each attempt as its mode, the CA file in brackets and a plus if plain text may follow,
  // so that one string shows the order too.
  auto text = [](const std::vector<Attempt>& as) {
    std::string s;
    for (const auto& a : as) s += a.sslmode + "[" + a.rootcert + "]" + (a.fallback ? "+" : "") + " ";
    return s;
  };
  EXPECT_EQ(text(attemptsFor(profile("disable"))), "disable[] ");
  // Prefer does not verify, so the CA file is dropped from its TLS attempt. Passing it would make
  // libpq verify under require, and a server with another certificate would be turned away.
  EXPECT_EQ(text(attemptsFor(profile("prefer", "/ca"))), "require[]+ disable[] ");
  EXPECT_EQ(text(attemptsFor(profile("require"))), "require[] ");
  EXPECT_EQ(text(attemptsFor(profile("require", "/ca"))), "require[/ca] ");
  // A verifying mode with no CA file of its own falls back to the system's root certificates.
  EXPECT_EQ(text(attemptsFor(profile("verify-ca"))), "verify-ca[/etc/ssl/certs/ca-certificates.crt] ");
  EXPECT_EQ(text(attemptsFor(profile("verify-full", "/ca"))), "verify-full[/ca] ");
  // The word system stands for the system roots and raises require to verify-full: public roots
  // sign certificates for many hosts, so a chain check without the host name would prove little.
  EXPECT_EQ(text(attemptsFor(profile("require", "system"))), "verify-full[/etc/ssl/certs/ca-certificates.crt] ");
}

TEST(Connect, Params) {
  auto p = profile("verify-full", "/ca");
  p.ReadOnly = true;
  auto ps = buildParams(p, attemptsFor(p)[0], "127.0.0.1", "40001");
  EXPECT_EQ(param(ps, "host"), "db.example");
  EXPECT_EQ(param(ps, "hostaddr"), "127.0.0.1");
  EXPECT_EQ(param(ps, "port"), "40001");
  EXPECT_EQ(param(ps, "user"), "u'ser\\");
  // The profile names no database, so the user name is used, which is also libpq's own default.
  EXPECT_EQ(param(ps, "dbname"), "u'ser\\");
  EXPECT_EQ(param(ps, "password"), "pw");
  EXPECT_EQ(param(ps, "sslmode"), "verify-full");
  EXPECT_EQ(param(ps, "sslrootcert"), "/ca");
  EXPECT_EQ(param(ps, "sslcert"), kNoFile);
  EXPECT_EQ(param(ps, "sslkey"), kNoFile);
  EXPECT_EQ(param(ps, "passfile"), kNoFile);
  EXPECT_EQ(param(ps, "sslsni"), "1");
  EXPECT_EQ(param(ps, "application_name"), "Bexlune");
  EXPECT_EQ(param(ps, "client_encoding"), "UTF8");
  // The server splits this value at spaces, so the one inside the DateStyle setting needs a
  // backslash. The formats are fixed here so that text results do not depend on the server's
  // configuration; the read-only setting is added because the profile asks for it.
  EXPECT_EQ(param(ps, "options"),
            "-c DateStyle=ISO,\\ YMD -c IntervalStyle=postgres -c bytea_output=hex -c default_transaction_read_only=on");
  // Settings libpq 15 does not know are never passed.
  EXPECT_EQ(param(ps, "sslcertmode"), "<absent>");
  EXPECT_EQ(param(ps, "min_protocol_version"), "<absent>");
}

TEST(Connect, ArgumentEncoding) {
  // One argument of each kind, in order. Large and small doubles take exponent form, bytes become
  // bytea's hex form, and a null stays nullopt until the loop below gives it a printable name.
  auto enc = encodeArgs({std::monostate{}, true, std::int64_t{-5}, std::uint64_t{7}, 2.5, 1e21, 1e-7,
                         std::string("s"), Bytes{"\x01\xab"}});
  ASSERT_TRUE(enc.has_value());
  std::vector<std::string> got;
  for (const auto& v : *enc) got.push_back(v ? *v : "NULL");
  EXPECT_EQ(got, (std::vector<std::string>{"NULL", "true", "-5", "7", "2.5", "1e+21", "1e-07", "s", "\\x01ab"}));
  // The last number counts: the 0 in an INSERT tag is an old OID field. A tag without digits at
  // its end gives 0.
  EXPECT_EQ(rowsAffected("INSERT 0 5"), 5);
  EXPECT_EQ(rowsAffected("CREATE TABLE"), 0);
  EXPECT_EQ(rowsAffected("SELECT 1234567"), 1234567);
}

TEST(Connect, ErrorTexts) {
  // The input is libpq's verbose form, severity, code, then message. The error moves the code to
  // the end, leaves out the LOCATION line and names the profile's address instead of the
  // forward's.
  auto e = connectError(
      "connection to server at \"db.example\" (127.0.0.1), port 40001 failed: FATAL:  28P01: password "
      "authentication failed for user \"u\"\nLOCATION:  auth_failed, auth.c:326\n",
      "db.example:5432", "127.0.0.1:40001");
  EXPECT_EQ(e.Message(), "postgres: connect to db.example:5432: FATAL: password authentication failed for user \"u\" (28P01)");
  const driver::ServerError* rec = As<driver::ServerError>(e);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Code, "28P01");

  e = connectError(
      "connection to server at \"db.example\" (127.0.0.1), port 40001 failed: FATAL:  3D000: database \"x\" does not "
      "exist\nDETAIL:  some detail\nHINT:  some hint\n",
      "db.example:5432", "127.0.0.1:40001");
  rec = As<driver::ServerError>(e);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Detail, "some detail");
  EXPECT_EQ(rec->Hint, "some hint");

  // This text comes from libpq itself and holds no severity or code, so the message is kept but no
  // ServerError is attached. Callers can thus tell a refusal by the server from a broken
  // connection.
  e = connectError(
      "connection to server at \"db.example\" (127.0.0.1), port 40001 failed: server closed the connection "
      "unexpectedly\n",
      "db.example:5432", "127.0.0.1:40001");
  EXPECT_EQ(e.Message(), "postgres: connect to db.example:5432: server closed the connection unexpectedly");
  EXPECT_EQ(As<driver::ServerError>(e), nullptr);
  EXPECT_EQ(rewriteAddr("could not reach 127.0.0.1:40001", "db:5432", "127.0.0.1", "40001"), "could not reach db:5432");
}

TEST(Types, NamesAndKinds) {
  EXPECT_EQ(typeName(23), "int4");
  EXPECT_EQ(typeName(1007), "_int4");
  EXPECT_EQ(typeName(3802), "jsonb");
  // An OID outside the built-in table still gets a usable name, made from its number.
  EXPECT_EQ(typeName(987654), "oid:987654");
  EXPECT_EQ(kindOf(1700), Kind::Decimal);
  // An array has the kind Other even when its elements are integers, so it is not handled as a
  // number.
  EXPECT_EQ(kindOf(1007), Kind::Other);
  EXPECT_EQ(kindOf(1043), Kind::Text);
}

}  // namespace
}  // namespace bexlune::driver::postgres
