// Structure-change plans and sequence reading of the PostgreSQL dialect.

#include <set>

#include "base/text.h"
#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/postgres.h"
#include "sqltext/lex.h"
#include "sqltext/classify.h"

namespace bexlune::driver::postgres {

namespace {

// Index methods createIndex accepts. The chosen method is written into USING without quoting, so
// matching this list is what limits that text. The match is exact and case-sensitive: "gin"
// passes, "GIN" is refused.
const std::vector<std::string> kIndexMethods = {"btree", "hash", "gin", "gist", "brin", "spgist"};

// Words that may stand before "(" in a default without mayRewrite reporting it. Besides functions
// it holds type names and keywords, since varchar(10), IN (...) and CASE (...) look like calls to
// a scan of tokens. Entries must be lower case, because the lookup lowers the word first. Adding a
// volatile function here would suppress the table-rewrite note for it.
const std::set<std::string, std::less<>> kKnownCalls = {
    "now",       "statement_timestamp", "transaction_timestamp", "current_setting", "lower",
    "upper",     "concat",              "concat_ws",             "coalesce",        "nullif",
    "greatest",  "least",               "abs",                   "round",           "floor",
    "ceil",      "ceiling",             "trunc",                 "length",          "to_char",
    "to_date",   "to_timestamp",        "date_trunc",            "make_date",       "make_timestamp",
    "make_interval", "md5",             "encode",                "decode",          "format",
    "replace",   "substr",              "substring",             "jsonb_build_object", "json_build_object",
    "jsonb_build_array", "json_build_array", "array_length",     "cardinality",     "array",
    "row",       "cast",                "interval",              "date",            "timestamp",
    "timestamptz", "time",              "numeric",               "decimal",         "varchar",
    "char",      "character",           "bit",                   "varbit",          "extract",
    "trim",      "btrim",               "position",              "any",             "all",
    "exists",    "in",                  "and",                   "or",              "not",
    "case",      "when",                "then",                  "else",            "like",
    "between"};

constexpr const char* kRenameNote = "Queries, views and application code that use the old name stop working.";

// Checks a name before it is quoted into a statement; label opens the error text. The length is
// counted in bytes, not characters: 63 bytes pass, 64 are refused, so a name with multi-byte
// characters reaches the limit sooner. Trimming serves only the emptiness test, so surrounding
// spaces stay part of the name.
Status checkName(std::string_view label, std::string_view value) {
  if (TrimSpace(value).empty()) return Fail(Errorf("{} is empty", label));
  if (value.find('\0') != std::string_view::npos) return Fail(Errorf("{} holds a NUL character", label));
  if (value.size() >= 64)
    return Fail(Errorf("{} is {} bytes: PostgreSQL keeps {} and would cut the rest", label, value.size(), 63));
  return Ok();
}

// Checks text that goes into the statement as typed, unlike names, which are quoted. Empty text is
// an error here, so callers with an optional expression test for emptiness first and skip the
// call.
Status checkExpr(std::string_view label, std::string_view text) {
  Status st = sqltext::CheckExpression(sqltext::FlavorPostgres, text);
  if (st) return Ok();
  if (Is(st.error(), sqltext::ErrEmptyExpression)) return Fail(Errorf("{} is empty", label));
  return Fail(Wrapf(st.error(), "{}", label));
}

Status checkType(std::string_view text) { return checkExpr("the type", text); }

// The keyword after ALTER or DROP for a relation kind. Whatever is not listed, including an empty
// kind and "partitioned table", becomes TABLE.
std::string relationWord(std::string_view kind) {
  if (kind == "view") return "VIEW";
  if (kind == "materialized view") return "MATERIALIZED VIEW";
  if (kind == "foreign table") return "FOREIGN TABLE";
  return "TABLE";
}

// An empty kind counts as a table, so an operation that does not state its kind passes the gate.
bool tableOnly(std::string_view kind) { return kind.empty() || kind == "table" || kind == "partitioned table"; }

// Refuses an operation on a relation that is not a table. The text completes the message with what
// the operation does apply to.
Status gate(const DDLOp& op, std::string_view text) {
  if (tableOnly(op.TableKind)) return Ok();
  return Fail(Errorf("{} is a {}: {}", op.Table.String(), op.TableKind, text));
}

// Ends with a space, so callers append the action directly.
std::string alter(const DDLOp& op) { return "ALTER TABLE " + relation(op.Table) + " "; }

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// Builds CREATE INDEX from op.Index. It tests the kind itself instead of calling gate, because
// materialized views can be indexed too.
Result<DDL> createIndex(const DDLOp& op) {
  const IndexSpec& ix = op.Index;
  std::string_view kind = op.TableKind;
  if (!(kind.empty() || kind == "table" || kind == "materialized view" || kind == "partitioned table"))
    return Fail(Errorf("{} is a {}: indexes are added to tables and materialized views", op.Table.String(), kind));
  if (auto st = checkName("the index's name", ix.Name); !st) return Fail(st.error());
  if (ix.Columns.empty()) return Fail(bexlune::Error("an index needs at least one column"));
  // The default is filled in before the lookup, so an unset method takes the same path as an
  // explicit "btree".
  std::string method = ix.Method.empty() ? "btree" : ix.Method;
  bool known = false;
  for (const auto& m : kIndexMethods) known = known || m == method;
  if (!known) {
    std::string list;
    for (const auto& m : kIndexMethods) list += (list.empty() ? "" : ", ") + m;
    return Fail(Errorf("{} is not an index method ({})", Quote(method), list));
  }
  // PostgreSQL refuses this combination, so it is turned down while planning, before a statement
  // exists.
  if (ix.Concurrently && kind == "partitioned table")
    return Fail(bexlune::Error("CREATE INDEX CONCURRENTLY is not supported on a partitioned table"));
  // Builds the key list in the given order, which matters for a multi-column index. Columns a and
  // b with Desc set on b give a, b DESC, each name passed through quoteIdent.
  std::string cols;
  for (const auto& c : ix.Columns) {
    if (auto st = checkName("a column of the index", c.Name); !st) return Fail(st.error());
    if (!cols.empty()) cols += ", ";
    cols += quoteIdent(c.Name);
    if (c.Desc) cols += " DESC";
  }
  std::string sql = "CREATE ";
  if (ix.Unique) sql += "UNIQUE ";
  sql += "INDEX ";
  if (ix.Concurrently) sql += "CONCURRENTLY ";
  sql += quoteIdent(ix.Name) + " ON " + relation(op.Table);
  // btree is PostgreSQL's default method, so USING is written only for the others.
  if (method != "btree") sql += " USING " + method;
  sql += " (" + cols + ")";
  // A predicate of nothing but spaces counts as none and gives a full index instead of an error.
  std::string where = trimmed(ix.Where);
  if (!where.empty()) {
    if (auto st = checkExpr("the index's WHERE", where); !st) return Fail(st.error());
    sql += " WHERE " + where;
  }
  DDL d;
  d.SQL = std::move(sql);
  if (ix.Concurrently) {
    // Marks the statement as one to run outside the transaction that holds the other changes;
    // PostgreSQL rejects it inside a transaction block.
    d.Outside = true;
    d.Notes = {
        "CREATE INDEX CONCURRENTLY cannot run in a transaction: it runs after the other changes are committed, on "
        "its own, and cannot be rolled back with them.",
        "If it fails, PostgreSQL leaves an invalid index behind: drop it before trying again."};
  } else {
    d.Notes = {"CREATE INDEX blocks writes to the table while it builds. Build it concurrently to keep writing."};
  }
  return d;
}

// Plans the restart of an auto-increment counter. With a sequence name it restarts that sequence;
// without one it restarts the column's identity. AutoIncrement follows the same split by leaving
// Sequence empty for identity columns.
Result<DDL> planNextValue(const DDLOp& op) {
  if (auto st = checkName("the column", op.Column); !st) return Fail(st.error());
  if (auto st = CheckNext(op.Next); !st) return Fail(st.error());
  DDL d;
  if (!op.Sequence.empty()) {
    // The sequence name is inserted as it stands, because it may already be qualified and quoted,
    // as in public."Order_id_seq". Quoting it again would turn it into one different identifier,
    // so it is checked instead.
    if (auto st = checkSequenceName(op.Sequence); !st) return Fail(st.error());
    d.SQL = "ALTER SEQUENCE " + op.Sequence + " RESTART WITH " + std::to_string(op.Next);
  } else {
    d.SQL = "ALTER TABLE " + relation(op.Table) + " ALTER COLUMN " + quoteIdent(op.Column) + " RESTART WITH " +
            std::to_string(op.Next);
  }
  d.Notes = {"Rows inserted after the commit take " + std::to_string(op.Next) +
             " and up. A value at or below the column's largest makes those inserts fail with a duplicate key once "
             "they reach a value already used."};
  return d;
}

}  // namespace

// Tells whether a default contains a call not listed in kKnownCalls. It does not establish
// volatility: an unknown function counts as a possible rewrite, and the answer only decides
// whether PlanDDL adds a note. For example, random() gives true, while now() and a plain 0 give
// false.
bool mayRewrite(std::string_view def) {
  struct Tok {
    sqltext::Kind kind;
    std::string_view text;
  };
  std::vector<Tok> toks;
  for (const auto& t : sqltext::Lex(sqltext::FlavorPostgres, def))
    if (sqltext::Significant(t.kind)) toks.push_back({t.kind, t.Text(def)});
  // Writing the bound as i + 1 < size keeps an empty token list from underflowing, which size() -
  // 1 would do.
  for (size_t i = 0; i + 1 < toks.size(); i++) {
    if (toks[i].kind != sqltext::KindWord || toks[i + 1].text != "(") continue;
    // A word after "::" is a cast's type, so the parenthesis holds a type modifier, not arguments:
    // 'x'::varchar(10) is no call.
    if (i > 0 && toks[i - 1].text == "::") continue;
    if (!kKnownCalls.contains(ToLowerASCII(toks[i].text))) return true;
  }
  return false;
}

// Takes the sequence out of a default as PostgreSQL prints it:
// nextval('public.t_id_seq'::regclass) gives public.t_id_seq. Text of another shape gives an empty
// string, which checkSequenceName later reports as "no sequence".
std::string nextvalSequence(std::string_view def) {
  constexpr std::string_view prefix = "nextval('";
  if (!def.starts_with(prefix)) return "";
  auto rest = def.substr(prefix.size());
  auto q = rest.find('\'');
  if (q == std::string_view::npos) return "";
  return std::string(rest.substr(0, q));
}

// Guards sequence names that are put into SQL without quoting. Double quotes and dots are allowed
// because a qualified or quoted name needs them; single quotes, semicolons, backslashes and
// comment openers are refused.
Status checkSequenceName(std::string_view seq) {
  if (seq.empty()) return Fail(bexlune::Error("no sequence"));
  if (seq.find('\'') != std::string_view::npos || seq.find(';') != std::string_view::npos ||
      seq.find('\\') != std::string_view::npos || seq.find("--") != std::string_view::npos ||
      seq.find("/*") != std::string_view::npos)
    return Fail(Errorf("an unexpected sequence name {}", Quote(seq)));
  return Ok();
}

// Turns one structure edit into a statement and the notes to show with it; nothing is run here.
// Each case makes its checks before it builds SQL, so a failed check returns an error and no
// partial plan.
Result<DDL> Dialect::PlanDDL(const DDLOp& op) const {
  DDL d;
  switch (op.Kind) {
    case DDLKind::AddColumn: {
      if (auto st = gate(op, "columns are added to tables"); !st) return Fail(st.error());
      if (auto st = checkName("the column's name", op.NewName); !st) return Fail(st.error());
      if (auto st = checkType(op.Type); !st) return Fail(st.error());
      // A default of only spaces is the same as no default, both for the SQL and for the notes
      // below.
      std::string def = trimmed(op.Default);
      if (!def.empty())
        if (auto st = checkExpr("the default", def); !st) return Fail(st.error());
      d.SQL = alter(op) + "ADD COLUMN " + quoteIdent(op.NewName) + " " + trimmed(op.Type);
      if (!def.empty()) d.SQL += " DEFAULT " + def;
      if (!op.Nullable) d.SQL += " NOT NULL";
      if (!def.empty() && mayRewrite(def))
        d.Notes.push_back(
            "A default that calls a function that may be volatile (random(), nextval(), clock_timestamp()\u2026) "
            "makes PostgreSQL rewrite the whole table while it holds an exclusive lock. A constant, or now(), does "
            "not.");
      // Existing rows would have no value for the new column, so the statement can succeed only on
      // an empty table. A nullable column or one with a default does not get this note.
      if (!op.Nullable && def.empty()) d.Notes.push_back("A NOT NULL column with no default fails if the table has any rows.");
      return d;
    }
    case DDLKind::RenameColumn: {
      if (auto st = gate(op, "columns are renamed in tables"); !st) return Fail(st.error());
      if (auto st = checkName("the column", op.Column); !st) return Fail(st.error());
      if (auto st = checkName("the new name", op.NewName); !st) return Fail(st.error());
      if (op.Column == op.NewName) return Fail(bexlune::Error("the new name is the old one"));
      d.SQL = alter(op) + "RENAME COLUMN " + quoteIdent(op.Column) + " TO " + quoteIdent(op.NewName);
      d.Notes = {kRenameNote};
      return d;
    }
    case DDLKind::DropColumn: {
      if (auto st = gate(op, "columns are dropped from tables"); !st) return Fail(st.error());
      if (auto st = checkName("the column", op.Column); !st) return Fail(st.error());
      d.SQL = alter(op) + "DROP COLUMN " + quoteIdent(op.Column);
      d.Notes = {"The column and everything in it are gone once this is committed. It fails if a view or another "
                 "object depends on the column."};
      return d;
    }
    case DDLKind::ChangeType: {
      if (auto st = gate(op, "column types are changed in tables"); !st) return Fail(st.error());
      if (auto st = checkName("the column", op.Column); !st) return Fail(st.error());
      if (auto st = checkType(op.Type); !st) return Fail(st.error());
      // USING is optional; without it PostgreSQL converts through the assignment cast between the
      // two types, and fails if there is none.
      std::string usingExpr = trimmed(op.Using);
      if (!usingExpr.empty())
        if (auto st = checkExpr("the USING expression", usingExpr); !st) return Fail(st.error());
      d.SQL = alter(op) + "ALTER COLUMN " + quoteIdent(op.Column) + " TYPE " + trimmed(op.Type);
      if (!usingExpr.empty()) d.SQL += " USING " + usingExpr;
      d.Notes = {"Unless the old and new types are binary compatible, PostgreSQL rewrites the whole table and its "
                 "indexes while it holds an exclusive lock."};
      return d;
    }
    case DDLKind::SetNullable: {
      if (auto st = gate(op, "nullability is set on tables' columns"); !st) return Fail(st.error());
      if (auto st = checkName("the column", op.Column); !st) return Fail(st.error());
      d.SQL = alter(op) + "ALTER COLUMN " + quoteIdent(op.Column) + (op.Nullable ? " DROP NOT NULL" : " SET NOT NULL");
      // Only SET NOT NULL has to check existing rows, so dropping the constraint carries no note.
      if (!op.Nullable)
        d.Notes = {"PostgreSQL reads the whole table to check no row is NULL, holding an exclusive lock meanwhile. It "
                   "fails if one is."};
      return d;
    }
    case DDLKind::SetDefault: {
      if (auto st = gate(op, "defaults are set on tables' columns"); !st) return Fail(st.error());
      if (auto st = checkName("the column", op.Column); !st) return Fail(st.error());
      std::string def = trimmed(op.Default);
      if (!def.empty())
        if (auto st = checkExpr("the default", def); !st) return Fail(st.error());
      // An empty default removes the current one. To store an empty string the caller must pass
      // the SQL literal '', since the text is an expression and not a value.
      d.SQL = alter(op) + "ALTER COLUMN " + quoteIdent(op.Column) + (def.empty() ? " DROP DEFAULT" : " SET DEFAULT " + def);
      return d;
    }
    case DDLKind::AddIndex:
      return createIndex(op);
    case DDLKind::DropIndex: {
      if (auto st = checkName("the index", op.IndexName); !st) return Fail(st.error());
      // PostgreSQL will not drop an index that a constraint owns, so the constraint is dropped and
      // the index goes with it. Both share one name, which is why IndexName serves here.
      if (op.Constraint) {
        d.SQL = alter(op) + "DROP CONSTRAINT " + quoteIdent(op.IndexName);
        d.Notes = {"This index backs a constraint: dropping it drops the constraint too. It fails if a foreign key of "
                   "another table needs it."};
      } else {
        // An index lives in its table's schema, so that schema qualifies it and the search path
        // plays no part.
        d.SQL = "DROP INDEX " + quoteIdent(op.Table.Schema) + "." + quoteIdent(op.IndexName);
      }
      return d;
    }
    // No gate here: views, materialized views and foreign tables can be renamed too, each under
    // its own keyword from relationWord.
    case DDLKind::RenameTable: {
      if (auto st = checkName("the new name", op.NewName); !st) return Fail(st.error());
      if (op.NewName == op.Table.Name) return Fail(bexlune::Error("the new name is the old one"));
      // RENAME TO takes a bare name, because the relation stays in its schema.
      d.SQL = "ALTER " + relationWord(op.TableKind) + " " + relation(op.Table) + " RENAME TO " + quoteIdent(op.NewName);
      d.RenameTo = op.NewName;
      d.Notes = {kRenameNote};
      return d;
    }
    case DDLKind::Truncate: {
      if (auto st = gate(op, "only tables are truncated"); !st) return Fail(st.error());
      d.SQL = "TRUNCATE TABLE " + relation(op.Table);
      d.Notes = {"Every row is deleted at once and the table is locked while it runs. It fails if another table has a "
                 "foreign key to this one."};
      return d;
    }
    case DDLKind::DropTable: {
      d.SQL = "DROP " + relationWord(op.TableKind) + " " + relation(op.Table);
      d.Notes = {"Everything in it is gone once this is committed. It fails if a view, foreign key or other object "
                 "depends on it."};
      return d;
    }
    case DDLKind::SetNextValue: {
      if (auto st = gate(op, "only tables have an auto-increment column"); !st) return Fail(st.error());
      return planNextValue(op);
    }
  }
  // Reached only when Kind holds a value that none of the cases match.
  return Fail(Errorf("postgres: unknown structure edit {}", static_cast<int>(op.Kind)));
}

// Finds the table's auto-increment column, then its sequence, then the value the next insert would
// take, and the column's largest value if that is cheap to get. A table without such a column
// gives nullopt, not an error.
Result<std::optional<driver::AutoIncrement>> Dialect::AutoIncrement(const Context& ctx, RawSession& raw,
                                                                    const Table& table) const {
  // An identity column wins over a nextval default, whatever their order in the table; within each
  // kind the first column is taken.
  const TableColumn* col = nullptr;
  for (const auto& c : table.Columns)
    if (c.Identity) {
      col = &c;
      break;
    }
  if (!col)
    for (const auto& c : table.Columns)
      if (c.Default.starts_with("nextval(")) {
        col = &c;
        break;
      }
  if (!col) return std::nullopt;

  std::string tableText = table.Ref.String();
  auto seqErr = [&](const bexlune::Error& e) { return Fail(Wrapf(e, "postgres: the sequence of {}.{}", tableText, col->Name)); };

  std::string seq;
  // The function parses its first argument as an identifier, so the table goes in quoted form, but
  // takes the second literally, so the column name goes in unquoted.
  Status st = queryEachArgs(ctx, raw, "SELECT pg_get_serial_sequence($1, $2)", Args{relation(table.Ref), col->Name},
                            [&, first = true](const Row& r) mutable {
                              if (first && !r.empty()) seq = r[0].Text;
                              first = false;
                              return Ok();
                            });
  if (!st) return seqErr(st.error());
  // A sequence that the column uses but does not own is not reported by pg_get_serial_sequence, so
  // its name is read from the default. An identity column has no such default to fall back on and
  // ends in the error below.
  if (seq.empty() && !col->Identity) seq = nextvalSequence(col->Default);
  // Must come before the next query, which puts seq straight into its FROM clause; a relation name
  // cannot be a bound parameter there.
  if (auto ck = checkSequenceName(seq); !ck) return seqErr(ck.error());

  driver::AutoIncrement out;
  out.Column = col->Name;
  if (!col->Identity) out.Sequence = seq;

  bool got = false;
  st = queryEachArgs(
      ctx, raw,
      "SELECT last_value, is_called, (SELECT seqincrement FROM pg_catalog.pg_sequence WHERE seqrelid = $1::regclass) "
      "FROM " + seq,
      Args{seq}, [&](const Row& r) -> Status {
        if (got) return Ok();
        got = true;
        auto last = ParseCount(r.size() > 0 ? r[0].Text : "");
        if (!last) return Fail(last.error());
        if (!*last) return Fail(bexlune::Error("no last value"));
        // An increment that is missing or cannot be parsed leaves the step at 1 instead of failing
        // the read.
        std::int64_t inc = 1;
        if (r.size() > 2)
          if (auto i = ParseCount(r[2].Text); i && *i) inc = **i;
        out.Next = **last;
        // is_called says whether last_value has already been handed out. With last_value 41,
        // called, and increment 1, the next is 42; a fresh sequence with last_value 1, not called,
        // gives 1 itself.
        if (r.size() > 1 && (r[1].Text == "t" || r[1].Text == "true")) out.Next += inc;
        return Ok();
      });
  if (!st) return Fail(Wrapf(st.error(), "postgres: read {}", seq));
  if (!got) return Fail(Errorf("postgres: read {}: no row", seq));

  // With an index PostgreSQL can take max() from one end of it; without one it would read the
  // whole table. The result then returns with HasMax unset.
  if (!table.Indexed(col->Name)) return out;

  st = queryEach(ctx, raw, "SELECT max(" + quoteIdent(col->Name) + ")::text FROM " + relation(table.Ref),
                 [&, first = true](const Row& r) mutable -> Status {
                   if (!first) return Ok();
                   first = false;
                   auto mx = ParseCount(r.empty() ? "" : r[0].Text);
                   if (!mx) return Fail(mx.error());
                   // max() over an empty table is NULL, so no count is parsed and HasMax stays
                   // unset, which keeps "no rows" apart from a largest value of 0.
                   if (*mx) {
                     out.Max = **mx;
                     out.HasMax = true;
                   }
                   return Ok();
                 });
  if (!st) return Fail(Wrapf(st.error(), "postgres: the largest {} of {}", col->Name, tableText));
  return out;
}

}  // namespace bexlune::driver::postgres
