/*
 * Turns the driver's description of a table into the rows and short texts that the structure view
 * shows. StructureProps does the main work: it first maps each column to the foreign key that
 * names it, then builds the columns, indexes, foreign keys, checks and triggers in turn.
 * ReferrerRows shares its wording of key notes for the tables that point at this one. StagedRow
 * and CounterProps do the same job for a staged change and for the auto-increment counter. The
 * functions keep no state between calls and change none of the driver's data.
 */
#include "ui/mainwin/structprops.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"

#include "ui/mainwin/texts.h"

namespace bexlune::ui::mainwin {

namespace {

std::string join(const std::vector<std::string>& v, std::string_view sep) { return Join(v, sep); }

// The referenced table as shown from a table in `from`: its bare name in
// the same schema, else qualified.
std::string refName(const driver::TableRef& ref, std::string_view from) {
  // An empty schema also gives the bare name, so no text starts with a dot.
  if (!ref.Schema.empty() && ref.Schema != from) return ref.Schema + "." + ref.Name;
  return ref.Name;
}

// The order decides when several apply: identity first, then computed, then a default that starts
// with nextval(, as in nextval('orders_id_seq').
std::string identityText(const driver::TableColumn& c) {
  if (c.Identity) return c.IdentityKind;
  if (c.Computed) return "generated";
  if (c.Default.starts_with("nextval(")) return "sequence";
  return {};
}

}  // namespace

std::string ddlSource(std::string_view engine) {
  if (engine == "mysql" || engine == "mariadb") return "SHOW CREATE TABLE";
  if (engine == "sqlite") return "as stored in sqlite_schema";
  return "rebuilt from pg_catalog";
}

// Removes one pair of matching marks and halves the doubled ones inside, so "a""b" becomes a"b. A
// name without a matching pair comes back unchanged.
std::string unquoteName(std::string_view name) {
  // front() needs at least one character, and a lone mark would otherwise count as both its own
  // opening and closing one.
  if (name.size() < 2) return std::string(name);
  char q = name.front();
  if ((q != '"' && q != '`') || name.back() != q) return std::string(name);
  std::string out;
  std::string_view in = name.substr(1, name.size() - 2);
  for (size_t i = 0; i < in.size(); i++) {
    out += in[i];
    // The first mark of a pair is already copied, so this steps over its twin.
    if (in[i] == q && i + 1 < in.size() && in[i + 1] == q) i++;
  }
  return out;
}

// Finds the table's columns behind the index entries. An entry that names no column, such as
// lower(status), is left out, so the result can be shorter than the entries and must not be
// matched to them by position.
std::vector<std::string> indexColumns(const driver::Table& t, const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    std::string_view s = e;
    // An unquoted entry ends at its first blank: "created_at DESC" gives created_at. A quoted name
    // may hold blanks itself, so it is not cut.
    if (!s.empty() && s.front() != '"' && s.front() != '`') {
      size_t blank = s.find(' ', 1);
      if (blank != std::string_view::npos) s = s.substr(0, blank);
    }
    std::string name = unquoteName(TrimSpace(s));
    if (t.Column(name)) out.push_back(std::move(name));
  }
  return out;
}

// Collects the words of the expression without parsing it, then keeps those that are column names.
// Keywords and functions drop out in that last step: upper(status) <> 'id' gives only status. A
// function named like a column would still count as that column.
std::vector<std::string> ExprColumns(const driver::Table& t, std::string_view expr) {
  std::set<std::string> cand;
  for (size_t i = 0; i < expr.size();) {
    unsigned char c = static_cast<unsigned char>(expr[i]);
    if (c == '"' || c == '`') {
      size_t end = expr.find(char(c), i + 1);
      // With an unclosed quote the rest cannot be split into words, so no columns are given
      // instead of a partial list.
      if (end == std::string_view::npos) return {};
      cand.insert(std::string(expr.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (c == '\'') {
      // Skips a string literal so that its words are not taken for columns. A doubled quote stays
      // inside: 'it''s id' is passed over whole. An unclosed literal runs to the end and ends the
      // scan.
      size_t j = i + 1;
      while (j < expr.size()) {
        if (expr[j] == '\'') {
          if (j + 1 < expr.size() && expr[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        j++;
      }
      i = j + 1;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c > 127) {
      size_t j = i;
      while (j < expr.size()) {
        unsigned char d = static_cast<unsigned char>(expr[j]);
        // Digits and "$" may continue a word but not start one. Bytes above 127 count as letters,
        // which keeps UTF-8 names in one piece.
        if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z') || (d >= '0' && d <= '9') || d == '_' || d == '$' ||
            d > 127)
          j++;
        else
          break;
      }
      std::string w(expr.substr(i, j - i));
      // Both spellings are kept, since PostgreSQL folds unquoted names to lower case and a column
      // may also be stored as written. The lower-case copy must be made first, because the next
      // line moves the word away.
      cand.insert(ToLowerASCII(w));
      cand.insert(std::move(w));
      i = j;
    } else {
      i++;
    }
  }
  std::vector<std::string> out;
  // Walking the table's columns, not the words found, gives the result in table order.
  for (const auto& col : t.Columns)
    if (cand.contains(col.Name) && std::find(out.begin(), out.end(), col.Name) == out.end()) out.push_back(col.Name);
  return out;
}

std::vector<std::string> fkNotes(const driver::ForeignKey& k) {
  std::vector<std::string> out;
  // "deferred" already implies deferrable, so only one of the two is shown.
  if (k.Deferrable && k.Deferred) out.push_back("deferred");
  else if (k.Deferrable) out.push_back("deferrable");
  // SIMPLE is the default match type in SQL, so it is not worth a note.
  if (!k.Match.empty() && k.Match != "SIMPLE") out.push_back("match " + ToLowerASCII(k.Match));
  if (k.NotValid) out.push_back("not validated");
  return out;
}

structure::StructureProps StructureProps(std::string_view engine, const driver::Table& t) {
  structure::StructureProps p;
  // This is the address of the caller's table, not a copy: it is valid only as long as that table
  // lives.
  p.Key = &t;
  p.Table = t.Ref.String();
  p.DDLSource = ddlSource(engine);

  // Each column's reference: the first key that names it.
  std::map<std::string, std::string> refs;
  for (const auto& k : t.ForeignKeys) {
    std::string to = refName(k.Ref, t.Ref.Schema);
    for (size_t i = 0; i < k.Columns.size(); i++) {
      // A column in several keys keeps the reference of the first. The second test guards the read
      // below when a key lists fewer referenced columns than its own.
      if (refs.contains(k.Columns[i]) || i >= k.RefColumns.size()) continue;
      refs[k.Columns[i]] = to + "." + k.RefColumns[i];
    }
  }
  p.Columns.reserve(t.Columns.size());
  for (const auto& c : t.Columns) {
    structure::StructureColumn s;
    s.Name = c.Name;
    s.Type = c.Type;
    s.Nullable = c.Nullable;
    s.Default = c.Default;
    s.Comment = c.Comment;
    s.Identity = identityText(c);
    s.PK = std::find(t.PrimaryKey.begin(), t.PrimaryKey.end(), c.Name) != t.PrimaryKey.end();
    if (auto it = refs.find(c.Name); it != refs.end()) {
      s.FK = true;
      s.Ref = it->second;
    }
    p.Columns.push_back(std::move(s));
  }
  for (const auto& x : t.Indexes) {
    structure::StructureIndex s;
    s.Name = x.Name;
    s.Columns = join(x.Columns, ", ");
    if (!x.Include.empty()) s.Columns += " \u00b7 include " + join(x.Include, ", ");
    // Columns above is the text to show, with expressions and directions; Cols holds just the
    // plain column names found in the table.
    s.Cols = indexColumns(t, x.Columns);
    s.Unique = x.Unique;
    s.Method = x.Method;
    s.Predicate = x.Predicate;
    // An invalid index says so even when it backs a constraint, as there is room for one note.
    if (x.Invalid) s.Note = "invalid";
    else if (x.Constraint == "primary key") s.Note = "primary key";
    else if (x.Constraint == "unique") s.Note = "unique constraint";
    else if (x.Constraint == "exclude") s.Note = "exclusion constraint";
    // Set apart from the note, so an invalid index that belongs to a constraint is still marked as
    // one.
    s.Constraint = !x.Constraint.empty();
    p.Indexes.push_back(std::move(s));
  }
  for (const auto& k : t.ForeignKeys) {
    structure::StructureForeignKey s;
    s.Name = k.Name;
    s.Cols = k.Columns;
    s.Table = refName(k.Ref, t.Ref.Schema);
    s.Columns = join(k.Columns, ", ") + " \u2192 " + join(k.RefColumns, ", ");
    s.OnDelete = k.OnDelete;
    s.OnUpdate = k.OnUpdate;
    s.Note = join(fkNotes(k), ", ");
    p.ForeignKeys.push_back(std::move(s));
  }
  for (const auto& k : t.Checks) {
    structure::StructureCheck s;
    s.Name = k.Name;
    s.Expr = k.Expr;
    std::vector<std::string> notes;
    if (k.NotValid) notes.push_back("not validated");
    if (k.NoInherit) notes.push_back("no inherit");
    s.Note = join(notes, ", ");
    // A check gives only its expression here, so its columns are found by scanning that text.
    s.Cols = ExprColumns(t, k.Expr);
    p.Checks.push_back(std::move(s));
  }
  for (const auto& g : t.Triggers) {
    structure::StructureTrigger s;
    s.Name = g.Name;
    // With the timing BEFORE and the events INSERT and UPDATE, a row trigger reads "BEFORE INSERT
    // or UPDATE · each row".
    s.When = g.Timing + " " + join(g.Events, " or ") + (g.Row ? " \u00b7 each row" : " \u00b7 each statement");
    s.Func = g.Function;
    if (g.Disabled) s.Note = "disabled";
    p.Triggers.push_back(std::move(s));
  }
  return p;
}

// Joins the facts that are known, such as "public.orders · 4 columns". The kind appears only when
// it is not a plain table, and the row count only when the estimate gives a text.
std::string StructureMeta(const driver::Table& t) {
  std::vector<std::string> parts{t.Ref.String()};
  if (!t.Kind.empty() && t.Kind != "table") parts.push_back(t.Kind);
  parts.push_back(t.Columns.size() == 1 ? "1 column" : std::to_string(t.Columns.size()) + " columns");
  if (std::string e = Estimate(t.EstimatedRows); !e.empty()) parts.push_back(e + " rows");
  return join(parts, " \u00b7 ");
}

// The schema and name are those of the table being shown; the rows are the tables whose keys point
// at it. Those in the same schema go by their bare name.
std::vector<structure::StructureReferrer> ReferrerRows(std::string_view schema, std::string_view name,
                                                       const std::vector<driver::Referrer>& refs) {
  std::vector<structure::StructureReferrer> out;
  for (const auto& r : refs) {
    structure::StructureReferrer s;
    s.Table = r.Table.Schema == schema ? r.Table.Name : r.Table.String();
    s.Columns = join(r.Key.Columns, ", ") + " \u2192 " + join(r.Key.RefColumns, ", ");
    s.OnDelete = r.Key.OnDelete;
    s.OnUpdate = r.Key.OnUpdate;
    std::vector<std::string> notes;
    // A key from the table to itself is marked, ahead of the key's own notes.
    if (r.Table.Schema == schema && r.Table.Name == name) notes.push_back("this table");
    for (auto& n : fkNotes(r.Key)) notes.push_back(std::move(n));
    s.Note = join(notes, ", ");
    out.push_back(std::move(s));
  }
  return out;
}

// Without an operation the row holds just its id, SQL and destructive mark, and the kind keeps its
// default.
structure::StructureStaged StagedRow(std::string id, std::string sql, bool destructive, const driver::DDLOp* op) {
  using namespace structure;
  StructureStaged s;
  s.ID = std::move(id);
  s.SQL = std::move(sql);
  s.Destructive = destructive;
  if (!op) return s;
  s.Column = op->Column;
  switch (op->Kind) {
    case driver::DDLKind::AddColumn:
      s.Kind = StagedAddColumn;
      // The new column's name is in NewName, so it replaces the Column set above for the other
      // kinds.
      s.Column = op->NewName;
      s.Type = op->Type;
      s.Default = op->Default;
      s.Nullable = op->Nullable;
      break;
    case driver::DDLKind::RenameColumn:
      s.Kind = StagedRenameColumn;
      s.To = op->NewName;
      break;
    case driver::DDLKind::DropColumn: s.Kind = StagedDropColumn; break;
    case driver::DDLKind::ChangeType:
      s.Kind = StagedType;
      s.To = op->Type;
      break;
    case driver::DDLKind::SetNullable:
      s.Kind = StagedNullability;
      s.Nullable = op->Nullable;
      break;
    case driver::DDLKind::SetDefault:
      s.Kind = StagedDefault;
      s.To = op->Default;
      break;
    case driver::DDLKind::AddIndex: {
      s.Kind = StagedAddIndex;
      s.Index = op->Index.Name;
      std::vector<std::string> cols;
      // Gives "status, created_at DESC", the same form in which the index dialog takes its
      // columns.
      for (const auto& c : op->Index.Columns) cols.push_back(c.Desc ? c.Name + " DESC" : c.Name);
      s.IndexCols = join(cols, ", ");
      s.Unique = op->Index.Unique;
      break;
    }
    case driver::DDLKind::DropIndex:
      s.Kind = StagedDropIndex;
      s.Index = op->IndexName;
      break;
    case driver::DDLKind::SetNextValue:
      s.Kind = StagedNextValue;
      s.To = std::to_string(op->Next);
      break;
    // Kinds without a case here, such as renaming the table, carry no details beyond the SQL and
    // the column.
    default: s.Kind = StagedOther; break;
  }
  return s;
}

// Loading comes before an error, and an error before a value, so a counter being read again shows
// neither an old error nor an old number. With none of the three the result stays empty.
structure::StructureCounter CounterProps(const std::optional<driver::AutoIncrement>& c, const std::optional<Error>& err,
                                         bool loading) {
  structure::StructureCounter out;
  if (loading) {
    out.Loading = true;
    return out;
  }
  if (err) {
    out.Err = err->Message();
    return out;
  }
  if (!c) return out;
  out.Column = c->Column;
  out.Next = std::to_string(c->Next);
  return out;
}

}  // namespace bexlune::ui::mainwin
