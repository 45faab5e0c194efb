// Structure-change plans, table DDL text and AUTOINCREMENT counters.

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/sqlite/catalog.h"
#include "core/driver/sqlite/sqlite.h"
#include "core/driver/sqlite/textutil.h"
#include "sqltext/lex.h"

namespace bexlune::driver::sqlite {

namespace {

// Lets the free functions below quote names without being handed a Dialect.
const Dialect kDialect;

std::string Q(std::string_view s) { return kDialect.QuoteIdent(s); }

// With no schema the name stays unqualified and SQLite looks it up itself. {"main", "t"} gives
// "main"."t", each part quoted on its own, since quoting the joined text would make it one name.
std::string relation(const TableRef& t) { return t.Schema.empty() ? Q(t.Name) : Q(t.Schema) + "." + Q(t.Name); }

// An empty kind passes as a table, so callers that leave TableKind unset are not refused. The
// reason ends the message, as in "v is a view: only tables are emptied".
bexlune::Status checkKind(const DDLOp& op, std::string_view reason) {
  if (op.TableKind.empty() || op.TableKind == "table") return Ok();
  return Fail(Errorf("{} is a {}: {}", op.Table.String(), op.TableKind, reason));
}

// The first rule broken gives the error, and what is its subject. Trimming serves only the test
// for blank names: a name with spaces around it passes and is later quoted with them. The length
// is in bytes, so 1024 passes and 1025 does not.
bexlune::Status checkName(std::string_view what, std::string_view name) {
  if (TrimSpace(name).empty()) return Fail(Errorf("{} is empty", what));
  if (name.find('\0') != std::string_view::npos) return Fail(Errorf("{} holds a NUL character", what));
  if (name.size() > 1024) return Fail(Errorf("{} is {} bytes long", what, name.size()));
  // Compares without regard to case, so "SQLite_x" is refused too.
  if (name.size() >= 7 && EqualFoldASCII(name.substr(0, 7), "sqlite_"))
    return Fail(Errorf("{} starts with sqlite_, which SQLite keeps for itself", what));
  return Ok();
}

// For text that goes into a statement unquoted, such as a type, a default or a WHERE. An empty
// text gets its own short message; other errors keep their text with what in front.
bexlune::Status checkExpr(std::string_view what, std::string_view text) {
  auto st = CheckExpression(text);
  if (st) return Ok();
  if (Is(st.error(), ErrEmptyExpression)) return Fail(Errorf("{} is empty", what));
  return Fail(Wrap(st.error(), what));
}

// SQLite takes a literal, a signed number or certain keywords after DEFAULT as they are, and needs
// parentheses around other expressions. Those simple forms and text already enclosed in one pair
// come back unchanged, and the rest is wrapped: abs(-1) becomes (abs(-1)).
std::string defaultFor(std::string_view text) {
  // Spaces and comments are dropped so that the tests below can go by token count and position.
  // Tokens are read back through Text(text), so they have to be used with this same text.
  std::vector<sqltext::Token> toks;
  for (const auto& t : sqltext::Lex(sqltext::FlavorSQLite, text))
    if (t.kind != sqltext::KindSpace && t.kind != sqltext::KindComment) toks.push_back(t);
  auto word = [&](const sqltext::Token& t) {
    if (t.kind != sqltext::KindWord) return false;
    auto s = t.Text(text);
    for (const char* w : {"NULL", "TRUE", "FALSE", "CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME"})
      if (EqualFoldASCII(s, w)) return true;
    return false;
  };
  if (toks.size() == 1 && (toks[0].kind == sqltext::KindString || toks[0].kind == sqltext::KindNumber || word(toks[0])))
    return std::string(text);
  // The lexer gives the sign as a token of its own, so -1 arrives as two tokens.
  if (toks.size() == 2 && toks[0].kind == sqltext::KindPunct &&
      (toks[0].Text(text) == "-" || toks[0].Text(text) == "+") && toks[1].kind == sqltext::KindNumber)
    return std::string(text);
  // Looks for the parenthesis that closes the first one. If it is the last token, the whole text
  // is enclosed: (1 + 2) closes at token 4 of 0 to 4. In (1) + (2) it closes at token 2 of 0 to 6,
  // so the text still needs a pair around it.
  if (!toks.empty() && toks[0].kind == sqltext::KindPunct && toks[0].Text(text) == "(") {
    int depth = 0;
    for (size_t i = 0; i < toks.size(); i++) {
      auto s = toks[i].Text(text);
      // A parenthesis inside a string literal belongs to a string token and must not change the
      // depth.
      if (toks[i].kind != sqltext::KindPunct) continue;
      if (s == "(") depth++;
      if (s == ")" && --depth == 0) {
        if (i == toks.size() - 1) return std::string(text);
        break;
      }
    }
  }
  return "(" + std::string(text) + ")";
}

// Builds the text from quoted names and a checked predicate. The first part that fails its check
// ends the plan, so no half-built statement is returned.
bexlune::Result<DDL> createIndex(const DDLOp& op) {
  const IndexSpec& ix = op.Index;
  if (auto st = checkName("the index's name", ix.Name); !st) return Fail(st.error());
  if (ix.Columns.empty()) return Fail("an index needs at least one column");
  std::vector<std::string> cols;
  for (const auto& c : ix.Columns) {
    if (auto st = checkName("an index column", c.Name); !st) return Fail(st.error());
    cols.push_back(Q(c.Name) + (c.Desc ? " DESC" : ""));
  }
  // In SQLite the schema belongs to the index name, and the table after ON must stand alone
  // because it is looked up in that same database: CREATE INDEX "main"."i" ON "t" (...).
  std::string sql = "CREATE " + std::string(ix.Unique ? "UNIQUE " : "") + "INDEX " +
                    (op.Table.Schema.empty() ? "" : Q(op.Table.Schema) + ".") + Q(ix.Name) + " ON " +
                    Q(op.Table.Name) + " (" + Join(cols, ", ") + ")";
  // A WHERE of nothing but spaces means no predicate, not an error.
  std::string where(TrimSpace(ix.Where));
  if (!where.empty()) {
    if (auto st = checkExpr("the WHERE", where); !st) return Fail(st.error());
    sql += " WHERE " + where;
  }
  DDL d{.SQL = sql};
  // Planning reads no rows, so duplicates come to light only when the statement runs.
  if (ix.Unique) d.Notes.push_back("It fails if rows already hold duplicates in these columns.");
  return d;
}

// sqlite_sequence stores the last value used, not the next one, so a next value of 50 is written
// as 49. CheckNext comes first and refuses 0, which keeps the stored number from going below zero.
bexlune::Result<DDL> planNextValue(const DDLOp& op) {
  if (auto st = CheckNext(op.Next); !st) return Fail(st.error());
  std::string S = Q(op.Table.Schema.empty() ? "main" : op.Table.Schema) + ".sqlite_sequence";
  // Here the table's name is a value in a row, so it is quoted as a string literal and not as an
  // identifier.
  std::string N = QuoteString(op.Table.Name);
  std::string V = fmt::format("{}", op.Next - 1);
  DDL d;
  // AutoIncrement sets Sequence only when the table already has a counter row. Without a row an
  // UPDATE would change nothing, and with one an INSERT would add a second, since SQLite puts no
  // unique constraint on sqlite_sequence.
  if (op.Sequence == "sqlite_sequence") d.SQL = "UPDATE " + S + " SET seq = " + V + " WHERE name = " + N;
  else d.SQL = "INSERT INTO " + S + " (name, seq) VALUES (" + N + ", " + V + ")";
  d.Notes.push_back("SQLite takes the column's largest value + 1 instead when the value is lower, so no insert fails for it.");
  return d;
}

}  // namespace

// Only writes the statement and its notes; nothing is run here. Every case of the switch returns,
// so the code after it is reached only by a kind with no case.
bexlune::Result<DDL> Dialect::PlanDDL(const DDLOp& op) const {
  const std::string T = relation(op.Table);
  switch (op.Kind) {
    case DDLKind::AddColumn: {
      if (auto st = checkKind(op, "columns are added to tables"); !st) return Fail(st.error());
      if (auto st = checkName("the column's name", op.NewName); !st) return Fail(st.error());
      // Both are optional: blank text leaves its part out, and SQLite allows a column without a
      // type.
      std::string type(TrimSpace(op.Type)), def(TrimSpace(op.Default));
      if (!type.empty())
        if (auto st = checkExpr("the type", type); !st) return Fail(st.error());
      if (!def.empty())
        if (auto st = checkExpr("the default", def); !st) return Fail(st.error());
      // A default of NULL, in any case, is as good as none for the existing rows. Without this
      // test the plan would be made and SQLite would refuse it when run.
      if (!op.Nullable && (def.empty() || EqualFoldASCII(def, "NULL")))
        return Fail(
            "SQLite cannot add a NOT NULL column with no default (the rows already there would have no value): give "
            "it a default, or let it be NULL");
      std::string sql = "ALTER TABLE " + T + " ADD COLUMN " + Q(op.NewName);
      if (!type.empty()) sql += " " + type;
      if (!def.empty()) sql += " DEFAULT " + defaultFor(def);
      if (!op.Nullable) sql += " NOT NULL";
      return DDL{.SQL = sql,
                 .Notes = {"SQLite adds the column at the end of the table. A default must be a constant: "
                           "CURRENT_TIMESTAMP and other functions are refused."}};
    }
    case DDLKind::RenameColumn:
      if (auto st = checkName("the column's name", op.NewName); !st) return Fail(st.error());
      return DDL{.SQL = "ALTER TABLE " + T + " RENAME COLUMN " + Q(op.Column) + " TO " + Q(op.NewName),
                 .Notes = {"SQLite writes the new name into the indexes, triggers and views that use the column. "
                           "Code outside the database that uses the old name stops working."}};
    case DDLKind::DropColumn:
      return DDL{.SQL = "ALTER TABLE " + T + " DROP COLUMN " + Q(op.Column),
                 .Notes = {"Every row is rewritten. SQLite refuses if the column is in a key, a unique constraint, "
                           "an index, a check, a foreign key, a view or a trigger."}};
    // Refused before any field of the op is looked at, as no input could make these work in one
    // statement.
    case DDLKind::ChangeType:
    case DDLKind::SetNullable:
    case DDLKind::SetDefault:
      return Fail(
          "SQLite cannot change a column's type, nullability or default in place (its ALTER TABLE has no ALTER "
          "COLUMN). Make a new table with the definition you want, copy the rows into it, drop the old one and "
          "rename the new one; the SQL editor can do that in one transaction.");
    case DDLKind::AddIndex: return createIndex(op);
    case DDLKind::DropIndex: {
      // This also turns away the sqlite_autoindex_ names of SQLite's own indexes, which DROP INDEX
      // cannot remove.
      if (auto st = checkName("the index", op.IndexName); !st) return Fail(st.error());
      if (op.Constraint)
        return Fail(
            "this index is a primary key or unique constraint, which is part of the table's definition: SQLite "
            "cannot drop it without making the table again");
      std::string name = op.Table.Schema.empty() ? Q(op.IndexName) : Q(op.Table.Schema) + "." + Q(op.IndexName);
      return DDL{.SQL = "DROP INDEX " + name};
    }
    case DDLKind::RenameTable:
      if (auto st = checkName("the table's new name", op.NewName); !st) return Fail(st.error());
      // The new name takes no schema, because a rename cannot move the table to another database.
      // RenameTo carries the same name unquoted.
      return DDL{.SQL = "ALTER TABLE " + T + " RENAME TO " + Q(op.NewName),
                 .Notes = {"SQLite writes the new name into the triggers, views and foreign keys that name the "
                           "table. Code outside the database that uses the old name stops working."},
                 .RenameTo = op.NewName};
    case DDLKind::Truncate:
      if (auto st = checkKind(op, "only tables are emptied"); !st) return Fail(st.error());
      return DDL{.SQL = "DELETE FROM " + T,
                 .Notes = {"SQLite has no TRUNCATE: this deletes every row, which is quick when there is no WHERE. "
                           "AUTOINCREMENT counters keep counting. It fails if a foreign key from another table needs "
                           "a row."}};
    case DDLKind::DropTable:
      // SQLite refuses DROP TABLE on a view, so the kind decides the statement; an empty kind
      // counts as a table.
      return DDL{.SQL = (op.TableKind == "view" ? "DROP VIEW " : "DROP TABLE ") + T,
                 .Notes = {"Everything in it is gone once this is committed. A view or trigger that uses it stops "
                           "working; it fails if another table has a foreign key to it."}};
    case DDLKind::SetNextValue:
      if (auto st = checkKind(op, "only tables have an auto-increment column"); !st) return Fail(st.error());
      return planNextValue(op);
  }
  return Fail(Errorf("sqlite: unknown structure edit {}", static_cast<int>(op.Kind)));
}

bexlune::Result<std::string> Dialect::TableDDL(const Context& ctx, RawSession& raw, const TableRef& ref) const {
  // Matching tbl_name rather than name brings in the indexes and triggers of the table as well.
  // Indexes SQLite makes for constraints have no text and are skipped. The CASE puts the table or
  // view first, then indexes, then triggers, so the result can be run from top to bottom.
  std::string sql = "SELECT sql FROM " + Q(ref.Schema.empty() ? "main" : ref.Schema) +
                    ".sqlite_schema\nWHERE tbl_name = ?1 AND sql IS NOT NULL AND type IN ('table', 'view', 'index', "
                    "'trigger')\nORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' THEN 0 WHEN 'index' THEN 1 ELSE "
                    "2 END, name";
  std::vector<std::string> texts;
  auto st = QueryEach(ctx, raw, sql, {ref.Name}, [&](const Row& r) {
    // The stored text has no closing semicolon, so one is added after trimming.
    texts.push_back(std::string(TrimSpace(r.empty() ? "" : r[0].Text)) + ";");
    return Ok();
  });
  if (!st) return Fail(Wrapf(st.error(), "sqlite: read the DDL of {}", ref.String()));
  // A name that matches nothing is no error to SQLite, just an empty result, so it is reported
  // here.
  if (texts.empty()) return Fail(Errorf("sqlite: {}: no such table or view", ref.String()));
  return Join(texts, "\n\n") + "\n";
}

bexlune::Result<std::optional<driver::AutoIncrement>> Dialect::AutoIncrement(const Context& ctx, RawSession& raw,
                                                                             const driver::Table& table) const {
  const TableColumn* id = nullptr;
  for (const auto& c : table.Columns)
    if (c.Identity) {
      id = &c;
      break;
    }
  // An empty optional in a successful result means the table has no such counter; failures come
  // back as errors.
  if (id == nullptr) return std::optional<driver::AutoIncrement>{};
  std::string S = Q(table.Ref.Schema.empty() ? "main" : table.Ref.Schema);
  std::string text;
  auto st = QueryEach(ctx, raw, "SELECT sql FROM " + S + ".sqlite_schema WHERE type = 'table' AND name = ?1",
                      {table.Ref.Name}, [&](const Row& r) {
                        text = r.empty() ? "" : r[0].Text;
                        return Ok();
                      });
  if (!st) return Fail(Wrapf(st.error(), "sqlite: the definition of {}", table.Ref.String()));
  // A plain INTEGER PRIMARY KEY is an identity column too, but only AUTOINCREMENT uses the
  // counter. Leaving here also avoids reading sqlite_sequence in a database where SQLite never
  // created it.
  if (!ParseTable(text).Autoincrement) return std::optional<driver::AutoIncrement>{};
  driver::AutoIncrement ai;
  ai.Column = id->Name;
  // Stays empty when the table has no counter row yet; SQLite writes one at the first insert.
  std::optional<int64_t> counter;
  st = QueryEach(ctx, raw, "SELECT seq FROM " + S + ".sqlite_sequence WHERE name = ?1", {table.Ref.Name},
                 [&](const Row& r) -> bexlune::Status {
                   auto v = ParseCount(r.empty() ? "" : r[0].Text);
                   if (!v) return Fail(v.error());
                   counter = *v;
                   return Ok();
                 });
  if (!st) return Fail(Wrapf(st.error(), "sqlite: the counter of {}", table.Ref.String()));
  // Tells planNextValue that there is a row to update; left empty, it plans an insert.
  if (counter) ai.Sequence = "sqlite_sequence";
  st = QueryEach(ctx, raw, "SELECT max(" + Q(id->Name) + ") FROM " + relation(table.Ref), {},
                 [&](const Row& r) -> bexlune::Status {
                   // max() returns one row even for an empty table, with NULL in it. That is read
                   // as empty text, and HasMax stays false.
                   auto v = ParseCount(r.empty() || r[0].Null ? "" : r[0].Text);
                   if (!v) return Fail(v.error());
                   if (*v) {
                     ai.Max = **v;
                     ai.HasMax = true;
                   }
                   return Ok();
                 });
  if (!st) return Fail(Wrapf(st.error(), "sqlite: the largest {} of {}", id->Name, table.Ref.String()));
  // The counter can be ahead of the rows after deletes, and the rows can be ahead of a counter
  // that was lowered, so the larger one counts. A counter of 10 and a largest id of 7 give 11;
  // with neither, the next value is 1.
  ai.Next = std::max(counter.value_or(0), ai.HasMax ? ai.Max : 0) + 1;
  return std::optional<driver::AutoIncrement>{ai};
}

}  // namespace bexlune::driver::sqlite
