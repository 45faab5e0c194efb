// Structure-change plans: one statement per change, every name quoted and
// every typed expression checked to be exactly one expression, so nothing a
// user types can end the statement or add another. Every plan runs outside
// a transaction: MySQL and MariaDB commit an open transaction at DDL.

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/mysql/dialect.h"
#include "sqltext/classify.h"

namespace bexlune::driver::mysql {

namespace {

// createIndex compares an index method with these spellings exactly, so "BTREE" in capitals is
// refused. The message it gives lists the same four words and has to be kept in step.
const char* const kIndexTypes[] = {"btree", "hash", "fulltext", "spatial"};

// The match is exact and case-sensitive, so b has to come in the lower case of the lists.
bool InSet(std::string_view b, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (s == b) return true;
  return false;
}

// The types that carry a character set and collation, enum and set included. columnDef asks this
// of both the old and the new type before it restates them.
bool IsTextType(std::string_view b) {
  return InSet(b, {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "enum", "set", "national",
                   "nchar", "nvarchar"});
}
// exprOnlyDefault builds on this list but takes binary and varbinary out again, so a type added
// here also changes how its default is written.
bool IsBinaryType(std::string_view b) {
  return InSet(b, {"binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "geometry", "point",
                   "linestring", "polygon", "multipoint", "multilinestring", "multipolygon", "geometrycollection",
                   "geomcollection", "vector"});
}

// Names are quoted elsewhere; this refuses what quoting cannot mend. The blank test has to come
// first, because value.back() is undefined on an empty string. Length is counted in code points,
// not bytes: 64 two-byte letters are 128 bytes and still pass.
Status CheckName(std::string_view label, std::string_view value) {
  if (TrimSpace(value).empty()) return Fail(Errorf("{} is empty", label));
  if (value.find('\0') != std::string_view::npos) return Fail(Errorf("{} holds a NUL character", label));
  size_t n = CountCodePoints(value);
  if (n > 64) return Fail(Errorf("{} is {} characters: MySQL and MariaDB take at most {}", label, n, 64));
  if (value.back() == ' ') return Fail(Errorf("{} ends with a space, which MySQL and MariaDB do not allow", label));
  return Ok();
}

// Types and defaults go into the statement as typed, without quotes, so each has to pass here
// before it is pasted. An empty text gets a message of its own; other errors keep their cause,
// wrapped with the label.
Status CheckExpr(std::string_view label, std::string_view text) {
  auto st = sqltext::CheckExpression(sqltext::FlavorMySQL, text);
  if (st) return Ok();
  if (Is(st.error(), sqltext::ErrEmptyExpression)) return Fail(Errorf("{} is empty", label));
  return Fail(Wrap(st.error(), label));
}

// An empty kind counts as a table, so an operation that leaves TableKind unset is not refused.
bool TableLike(const std::string& kind) {
  return kind.empty() || kind == TableKindTable || kind == TableKindPartitionedTable;
}

// The text ends the message that Gate builds, after the colon. Null means the kind is not limited
// to tables, as with RenameTable or DropTable; a new kind that only tables allow needs a case
// here, or Gate lets it through.
const char* GateReason(DDLKind k) {
  switch (k) {
    case DDLKind::AddColumn: return "columns are added to tables";
    case DDLKind::RenameColumn: return "columns are renamed in tables";
    case DDLKind::DropColumn: return "columns are dropped from tables";
    case DDLKind::ChangeType: return "column types are changed in tables";
    case DDLKind::SetNullable: return "nullability is set on tables' columns";
    case DDLKind::SetDefault: return "defaults are set on tables' columns";
    case DDLKind::AddIndex: return "indexes are added to tables";
    case DDLKind::Truncate: return "only tables are truncated";
    case DDLKind::SetNextValue: return "only tables have an auto-increment column";
    default: return nullptr;
  }
}

// For example, AddColumn on a view v fails with the table's name, "is a", the kind, and then
// "columns are added to tables".
Status Gate(const DDLOp& op) {
  const char* reason = GateReason(op.Kind);
  if (!reason || TableLike(op.TableKind)) return Ok();
  return Fail(Errorf("{} is a {}: {}", op.Table.String(), op.TableKind, reason));
}

// MODIFY and CHANGE COLUMN restate the whole column, so they need its full definition, and the
// name must match lest another column's attributes be written over this one. The pointer is
// borrowed from op, not owned.
Result<const TableColumn*> Present(const DDLOp& op) {
  if (!op.Current || op.Current->Name != op.Column)
    return Fail(Errorf("the definition of column {} is not known: read the schema again (Ctrl+Shift+R)",
                       op.Column));
  return op.Current;
}


// Shown by AddColumn only when the column is NOT NULL and no default was typed.
constexpr const char* N1 =
    "A NOT NULL column with no default gets its type's implicit value (0, an empty string, \xE2\x80\xA6) in the rows "
    "already there.";
constexpr const char* N2 = "Queries, views and application code that use the old name stop working.";
constexpr const char* N3 =
    "The column and everything in it are gone once this is committed; indexes over it lose it, or go when it was "
    "their only column.";
constexpr const char* N7 =
    "Without a primary key the grid cannot edit the table's rows (unless a unique key over NOT NULL columns is "
    "left). It fails if an AUTO_INCREMENT column needs the key.";
constexpr const char* N8 = "This index is a unique constraint: once it is dropped, duplicates are let in.";
constexpr const char* N9 = "It fails if a foreign key needs the index.";
constexpr const char* N10 =
    "Every row is deleted at once (the table is made again, empty) and AUTO_INCREMENT starts over. It fails if "
    "another table has a foreign key to this one.";
constexpr const char* N11 =
    "Everything in it is gone once this is committed. A view that uses it stops working; it fails if another table "
    "has a foreign key to it.";

}  // namespace

// MySQL takes a default for these types only as an expression in parentheses, while MariaDB takes
// a plain literal too. On MySQL "blob" and "json" give true, "varbinary" gives false.
bool MySQLDialect::exprOnlyDefault(std::string_view type) const {
  if (info_.mariadb) return false;
  std::string b = BaseType(type);
  if (InSet(b, {"json", "text", "tinytext", "mediumtext", "longtext"})) return true;
  return IsBinaryType(b) && b != "binary" && b != "varbinary";
}

// The order matters: a current-timestamp default leaves first and stays bare. On MySQL a text
// column's 'a' then becomes ('a'); on MariaDB it goes to LiteralOrParens like the rest.
std::string MySQLDialect::defaultFor(std::string_view type, std::string_view def) const {
  if (IsCurrentTimestamp(def)) return std::string(def);
  if (exprOnlyDefault(type) && IsLiteral(def)) return "(" + std::string(def) + ")";
  return LiteralOrParens(def);
}

// Builds what follows the column's name in MODIFY or CHANGE COLUMN. The server drops any attribute
// the statement leaves out, so a new field of TableColumn that matters to the server must be
// written here too. A varchar(20) made varchar(40) might give: varchar(40) CHARACTER SET utf8mb4
// COLLATE utf8mb4_bin NOT NULL DEFAULT 'x'.
std::string MySQLDialect::columnDef(const TableColumn& cur, std::string_view type, bool nullable) const {
  std::string out(type);
  // Both types must be text: an int made from a varchar cannot take a COLLATE clause, and a column
  // that was not text has no collation worth keeping. The clauses belong to the data type, so they
  // come straight after it.
  if (IsTextType(BaseType(type)) && IsTextType(BaseType(cur.Type)) && !cur.Collation.empty()) {
    if (!cur.Charset.empty()) out += " CHARACTER SET " + cur.Charset;
    out += " COLLATE " + cur.Collation;
  }
  // For a generated column, Default holds the generating expression, which is why the DEFAULT
  // clause below skips such columns.
  if (cur.Computed)
    out += " GENERATED ALWAYS AS (" + cur.Default + ")" + (cur.Generated == "stored" ? " STORED" : " VIRTUAL");
  out += nullable ? " NULL" : " NOT NULL";
  // Default is pasted as SQL text, so a string value must already carry its quotes. Empty means no
  // default at all, not a default of the empty string.
  if (!cur.Computed && !cur.Default.empty()) out += " DEFAULT " + cur.Default;
  if (!cur.OnUpdate.empty()) out += " ON UPDATE " + cur.OnUpdate;
  if (cur.Identity) out += " AUTO_INCREMENT";
  if (cur.Invisible) out += " INVISIBLE";
  // Unlike Default, the comment is held as plain text and needs quoting here.
  if (!cur.Comment.empty()) out += " COMMENT " + QuoteString(cur.Comment);
  return out;
}

Result<DDL> MySQLDialect::PlanDDL(const DDLOp& op) const {
  auto d = planDDL(op);
  if (!d) return Fail(d.error());
  // Set in this one place, so that plans from createIndex and PlanNextValue carry it as well and a
  // new case in planDDL cannot forget it.
  d->Outside = true;
  return d;
}

// Options the server lacks are refused rather than dropped, since the index built would not be the
// one asked for. A unique index ix over a and b descending gives CREATE UNIQUE INDEX `ix` ON the
// table (`a`, `b` DESC).
Result<DDL> MySQLDialect::createIndex(const DDLOp& op) const {
  if (!TableLike(op.TableKind))
    return Fail(Errorf("{} is a {}: indexes are added to tables", op.Table.String(), op.TableKind));
  const IndexSpec& s = op.Index;
  if (auto st = CheckName("the index's name", s.Name); !st) return Fail(st.error());
  if (s.Columns.empty()) return Fail(bexlune::Error("an index needs at least one column"));
  // The default method adds nothing to the statement: only hash writes a USING clause below.
  std::string m = s.Method.empty() ? "btree" : s.Method;
  bool known = false;
  for (auto t : kIndexTypes) known = known || m == t;
  if (!known) return Fail(Errorf("{} is not an index type (btree, hash, fulltext, spatial)", Quote(m)));
  if (!TrimSpace(s.Where).empty())
    return Fail(Errorf("{} has no partial indexes: an index covers every row", Product()));
  if (s.Concurrently) return Fail(Errorf("{} builds indexes online by itself: there is no CONCURRENTLY", Product()));
  // These two are written as a word before INDEX, not with USING, and take neither UNIQUE nor
  // DESC.
  bool special = m == "fulltext" || m == "spatial";
  if (s.Unique && special) return Fail(Errorf("a {} index cannot be unique", ToUpperASCII(m)));
  std::vector<std::string> cols;
  for (const auto& c : s.Columns) {
    if (auto st = CheckName("a column of the index", c.Name); !st) return Fail(st.error());
    if (c.Desc && special) return Fail(Errorf("a {} index has no order: leave DESC off", ToUpperASCII(m)));
    cols.push_back(QuoteIdentifier(c.Name) + (c.Desc ? " DESC" : ""));
  }
  // UNIQUE can come last in this chain because a unique fulltext or spatial index has already been
  // refused.
  std::string kind = m == "fulltext" ? "FULLTEXT " : m == "spatial" ? "SPATIAL " : s.Unique ? "UNIQUE " : "";
  DDL d;
  d.SQL = "CREATE " + kind + "INDEX " + QuoteIdentifier(s.Name) + " ON " + Relation(op.Table.Schema, op.Table.Name) +
          " (";
  for (size_t i = 0; i < cols.size(); ++i) d.SQL += (i ? ", " : "") + cols[i];
  d.SQL += ")";
  if (m == "hash") d.SQL += " USING HASH";
  if (m == "fulltext")
    d.Notes = {"A table's first FULLTEXT index makes " + Product() + " rebuild the table, blocking writes while it runs."};
  else
    d.Notes = {Product() + " builds the index while reads and writes go on (online DDL), with short locks at its start and end."};
  return d;
}

// Each case checks its input before it builds SQL and returns at the first failure, so a caller
// never gets a half-checked statement.
Result<DDL> MySQLDialect::planDDL(const DDLOp& op) const {
  const std::string rel = Relation(op.Table.Schema, op.Table.Name);
  const std::string alter = "ALTER TABLE " + rel + " ";
  DDL d;
  switch (op.Kind) {
    case DDLKind::AddColumn: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      if (auto st = CheckName("the column's name", op.NewName); !st) return Fail(st.error());
      if (auto st = CheckExpr("the type", op.Type); !st) return Fail(st.error());
      // Trimmed first, so a default of nothing but spaces counts as none.
      std::string def(TrimSpace(op.Default));
      if (!def.empty())
        if (auto st = CheckExpr("the default", def); !st) return Fail(st.error());
      std::string type(TrimSpace(op.Type));
      d.SQL = alter + "ADD COLUMN " + QuoteIdentifier(op.NewName) + " " + type + (op.Nullable ? " NULL" : " NOT NULL");
      if (!def.empty()) d.SQL += " DEFAULT " + defaultFor(type, def);
      if (!op.Nullable && def.empty()) d.Notes = {N1};
      return d;
    }
    case DDLKind::RenameColumn: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      if (auto st = CheckName("the column", op.Column); !st) return Fail(st.error());
      if (auto st = CheckName("the new name", op.NewName); !st) return Fail(st.error());
      // The comparison is exact, so a change of case alone, id to ID, goes through as a rename.
      if (op.NewName == op.Column) return Fail(bexlune::Error("the new name is the old one"));
      // RENAME COLUMN needs only the two names. CHANGE COLUMN restates the column, so only that
      // branch needs the current definition.
      if (RenamesColumns()) {
        d.SQL = alter + "RENAME COLUMN " + QuoteIdentifier(op.Column) + " TO " + QuoteIdentifier(op.NewName);
      } else {
        auto cur = Present(op);
        if (!cur) return Fail(cur.error());
        d.SQL = alter + "CHANGE COLUMN " + QuoteIdentifier(op.Column) + " " + QuoteIdentifier(op.NewName) + " " +
                columnDef(**cur, (*cur)->Type, (*cur)->Nullable);
      }
      d.Notes = {N2};
      return d;
    }
    case DDLKind::DropColumn: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      if (auto st = CheckName("the column", op.Column); !st) return Fail(st.error());
      d.SQL = alter + "DROP COLUMN " + QuoteIdentifier(op.Column);
      d.Notes = {N3};
      return d;
    }
    case DDLKind::ChangeType: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      if (auto st = CheckName("the column", op.Column); !st) return Fail(st.error());
      if (auto st = CheckExpr("the type", op.Type); !st) return Fail(st.error());
      if (!TrimSpace(op.Using).empty())
        return Fail(Errorf("{} converts the values itself: USING is PostgreSQL's", Product()));
      auto cur = Present(op);
      if (!cur) return Fail(cur.error());
      // Only the type comes from the request; nullability, default, comment and the other
      // attributes are carried over from the current definition.
      d.SQL = alter + "MODIFY COLUMN " + QuoteIdentifier(op.Column) + " " +
              columnDef(**cur, TrimSpace(op.Type), (*cur)->Nullable);
      d.Notes = {Product() +
                 " copies the whole table to change a column's type, blocking writes while it runs. A value the new "
                 "type cannot hold fails the statement in strict mode, and is cut or changed without it."};
      return d;
    }
    case DDLKind::SetNullable: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      if (auto st = CheckName("the column", op.Column); !st) return Fail(st.error());
      auto cur = Present(op);
      if (!cur) return Fail(cur.error());
      // The same restatement as for a type change, with the current type kept and only the
      // nullability replaced.
      d.SQL = alter + "MODIFY COLUMN " + QuoteIdentifier(op.Column) + " " + columnDef(**cur, (*cur)->Type, op.Nullable);
      d.Notes = {op.Nullable ? Product() + " rebuilds the table to allow NULL in the column."
                             : Product() + " rebuilds the table and checks no row is NULL: in strict mode it fails if one is."};
      return d;
    }
    case DDLKind::SetDefault: {
      std::string def(TrimSpace(op.Default));
      if (auto st = Gate(op); !st) return Fail(st.error());
      if (auto st = CheckName("the column", op.Column); !st) return Fail(st.error());
      // The definition is optional in this case, so a generated column can be refused here only
      // when it is known.
      if (op.Current && op.Current->Computed)
        return Fail(Errorf("{} is a generated column: it has no default", op.Column));
      if (!def.empty())
        if (auto st = CheckExpr("the default", def); !st) return Fail(st.error());
      // An empty default asks for the existing one to be removed.
      if (def.empty()) {
        d.SQL = alter + "ALTER COLUMN " + QuoteIdentifier(op.Column) + " DROP DEFAULT";
      } else if (!op.Current || !exprOnlyDefault(op.Current->Type)) {
        // This form leaves the column's other attributes alone, so it also serves when the
        // definition is not known. It does not use defaultFor, which would leave a
        // current-timestamp default bare.
        d.SQL = alter + "ALTER COLUMN " + QuoteIdentifier(op.Column) + " SET DEFAULT " + LiteralOrParens(def);
      } else {
        // The new default is put into a copy, leaving the caller's column unchanged, and columnDef
        // writes it out with the rest. On a MySQL text column, 'a' ends up as DEFAULT ('a').
        TableColumn copy = *op.Current;
        copy.Default = IsLiteral(def) ? "(" + def + ")" : LiteralOrParens(def);
        d.SQL = alter + "MODIFY COLUMN " + QuoteIdentifier(op.Column) + " " + columnDef(copy, copy.Type, copy.Nullable);
      }
      return d;
    }
    case DDLKind::AddIndex:
      return createIndex(op);
    case DDLKind::DropIndex: {
      if (auto st = CheckName("the index", op.IndexName); !st) return Fail(st.error());
      // The server always names the primary key's index PRIMARY and lets no other index use that
      // name, so the name alone decides.
      if (op.IndexName == "PRIMARY") {
        d.SQL = alter + "DROP PRIMARY KEY";
        d.Notes = {N7};
      } else {
        d.SQL = alter + "DROP INDEX " + QuoteIdentifier(op.IndexName);
        if (op.Constraint) d.Notes.push_back(N8);
        d.Notes.push_back(N9);
      }
      return d;
    }
    case DDLKind::RenameTable: {
      if (auto st = CheckName("the new name", op.NewName); !st) return Fail(st.error());
      if (op.NewName == op.Table.Name) return Fail(bexlune::Error("the new name is the old one"));
      // The new name gets the old schema, so a rename cannot move the table to another database.
      d.SQL = "RENAME TABLE " + rel + " TO " + Relation(op.Table.Schema, op.NewName);
      d.Notes = {N2};
      // The bare new name, without schema or quotes, unlike the one in the SQL.
      d.RenameTo = op.NewName;
      return d;
    }
    case DDLKind::Truncate: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      d.SQL = "TRUNCATE TABLE " + rel;
      d.Notes = {N10};
      return d;
    }
    case DDLKind::DropTable: {
      // Every kind but a view, an empty one included, is dropped as a table.
      d.SQL = (op.TableKind == TableKindView ? "DROP VIEW " : "DROP TABLE ") + rel;
      d.Notes = {N11};
      return d;
    }
    case DDLKind::SetNextValue: {
      if (auto st = Gate(op); !st) return Fail(st.error());
      return PlanNextValue(op);
    }
  }
  // Every case above returns, so only a kind without a case gets here, and it fails instead of
  // giving an empty plan.
  return Fail(Errorf("mysql: unknown structure edit {}", static_cast<int>(op.Kind)));
}

}  // namespace bexlune::driver::mysql
