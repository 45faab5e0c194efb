// The PostgreSQL dialect's text operations and catalog reading.

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/postgres/internal.h"
#include "core/driver/postgres/postgres.h"
#include "sqltext/lex.h"

namespace bexlune::driver::postgres {

namespace {

// Types whose values QuoteLiteral may write without quotes. Being listed is not enough: the text
// must also pass plainNumber, so a numeric NaN is still quoted. Names are matched after baseType
// has run, which is why "numeric" covers numeric(10,2).
const std::set<std::string, std::less<>> kNumericTypes = {
    "smallint", "integer", "bigint", "numeric", "real", "double precision", "int2",
    "int4",     "int8",    "float4", "float8",  "decimal", "oid"};

// IS NOT DISTINCT FROM relies on the type's = operator. PostgreSQL has none for json, xml, point
// and polygon, and for box and circle it compares areas, so two different boxes could count as
// equal. NullSafeEqual compares the text form for these types instead.
const std::set<std::string, std::less<>> kTextCompared = {"json", "xml",  "point",   "line",  "lseg",
                                                          "box",  "path", "polygon", "circle"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the whole of s or fails. std::from_chars stops at the first character it can't use, so
// "12a" is caught by comparing p with the end. A value outside T's range fails too: "70000" read
// as int16_t is an error, not a wrapped number. The what argument names the value in the message.
template <typename T>
Result<T> readNumber(std::string_view s, std::string_view what) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty())
    return Fail(Errorf("{} {} is not a number", what, Quote(s)));
  return v;
}

}  // namespace

// Removes the first parenthesised modifier wherever it stands, not only at the end: "timestamp(3)
// with time zone" becomes "timestamp with time zone", and "numeric(10,2)[]" becomes "numeric[]",
// keeping the array suffix. With no closing parenthesis the text is only trimmed.
std::string baseType(std::string_view type) {
  std::string t(type);
  auto open = t.find('(');
  if (open != std::string::npos) {
    auto close = t.find(')', open);
    if (close != std::string::npos) t.erase(open, close - open + 1);
  }
  return std::string(TrimSpace(t));
}

// Accepts an optional minus, digits with at most one point, and an optional exponent, with nothing
// left over. "-1.5e+10", ".5" and "5." pass; "", "-", "+5", "1e", "NaN" and "Infinity" don't.
// QuoteLiteral depends on this strictness, since text that passes goes into the statement
// unquoted.
bool plainNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') i++;
  // Counts digits on both sides of the point together, so either side may be empty but not both:
  // "." ends with 0 and is refused.
  size_t digits = 0;
  while (i < n && isDigit(s[i])) i++, digits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && isDigit(s[i])) i++, digits++;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t exp = 0;
    while (i < n && isDigit(s[i])) i++, exp++;
    if (exp == 0) return false;
  }
  return i == n;
}

// Quotes every name, even one that would not need it, which keeps its case and lets reserved words
// through. An embedded quote is doubled, since a single one would end the identifier early: a"b
// becomes "a""b".
std::string quoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Schema and name are quoted separately, because a dot inside one pair of quotes would be part of
// the name. Without a schema the server resolves the name through its search path.
std::string relation(const TableRef& t) {
  if (t.Schema.empty()) return quoteIdent(t.Name);
  return quoteIdent(t.Schema) + "." + quoteIdent(t.Name);
}

// ---- Dialect: text operations -----------------------------------------------

Value Dialect::Bind(const Cell& cell, std::string_view) const { return ValueOf(cell); }

sqltext::Flavor Dialect::Flavor() const { return sqltext::FlavorPostgres; }

// The table name is pasted in as it stands, so it must already be quoted, as relation returns it.
// DEFAULT VALUES is PostgreSQL's form for a row with no columns given; an empty column list is a
// syntax error.
std::string Dialect::InsertDefaults(std::string_view quotedTable) const {
  return "INSERT INTO " + std::string(quotedTable) + " DEFAULT VALUES";
}

// PostgreSQL numbers its parameters from 1, so n must start there, not at 0.
std::string Dialect::Placeholder(int n) const { return "$" + std::to_string(n); }

std::string Dialect::QuoteIdent(std::string_view name) const { return quoteIdent(name); }

// The cast binds tighter than arithmetic and comparison, so expr has to be a column, a placeholder
// or something in parentheses: given a + b, only b would be cast.
std::string Dialect::TextOf(std::string_view expr) const { return std::string(expr) + "::text"; }

// Tries the forms from the most specific to the most general: NULL, bare number, boolean keyword,
// escaped bytes, then a quoted string. A value that doesn't fit its type's special form, such as
// NaN in a numeric column or a boolean that is neither t nor f, falls through to the quoted forms
// and is left for the server to interpret.
std::string Dialect::QuoteLiteral(const Cell& cell, std::string_view dbType) const {
  if (cell.Null) return "NULL";
  std::string base = baseType(dbType);
  if (kNumericTypes.contains(base) && plainNumber(cell.Text)) return cell.Text;
  if (base == "boolean") {
    if (cell.Text == "t") return "true";
    if (cell.Text == "f") return "false";
  }
  // A zero byte is valid UTF-8, so it needs its own test to reach the escaping branch.
  if (!ValidUTF8(cell.Text) || cell.Text.find('\0') != std::string::npos) {
    // Bytes that are not UTF-8 (an SQL_ASCII database holds them) written
    // as escapes, so that the statement's own text stays valid.
    std::string out = "E'";
    // Has no step in the loop header because each round moves on by a different amount: one byte
    // for an escaped byte, n bytes for a decoded character.
    for (size_t i = 0; i < cell.Text.size();) {
      char32_t cp;
      size_t n = DecodeUTF8(std::string_view(cell.Text).substr(i), &cp);
      unsigned char b = static_cast<unsigned char>(cell.Text[i]);
      if (n == 0 || b == 0) {
        // Two digits are written even for small values. PostgreSQL reads up to two hex digits
        // after \x, so a shorter escape could swallow a following character such as "a" or "1".
        out += fmt::format("\\x{:02x}", b);
        i++;
        continue;
      }
      std::string_view ch(cell.Text.data() + i, n);
      // Inside E'...' the backslash starts an escape, so it has to be doubled along with the
      // quote. The bytes 61 ff 27 come out as E'a\xff'''.
      if (ch == "'") out += "''";
      else if (ch == "\\") out += "\\\\";
      else out.append(ch);
      i += n;
    }
    return out + "'";
  }
  std::string body;
  // Remembers whether the text has a backslash. What a backslash means in a plain '...' literal
  // depends on the server's standard_conforming_strings setting, while in E'...' it is an escape
  // under either value.
  bool backslash = false;
  for (char c : cell.Text) {
    if (c == '\'') body += '\'';
    if (c == '\\') backslash = true;
    body += c;
  }
  if (!backslash) return "'" + body + "'";
  std::string escaped;
  // Works on body, where quotes are already doubled, and adds only backslashes, so the two steps
  // don't disturb each other: a\b'c ends as E'a\\b''c'.
  for (char c : body) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return "E'" + escaped + "'";
}

// Builds a comparison in which two NULLs are equal and a NULL against a value is false rather than
// NULL. Only the left side is given a cast; right is used as it stands, so for the types in
// kTextCompared the caller has to supply a text value there.
std::string Dialect::NullSafeEqual(std::string_view left, std::string_view dbType, std::string_view right) const {
  std::string base = baseType(dbType);
  // Looks through the array suffix, because comparing arrays uses the element type's equality:
  // json[] needs the text form just as json does.
  if (base.size() >= 2 && base.ends_with("[]")) base.resize(base.size() - 2);
  std::string l(left);
  if (kTextCompared.contains(base)) l += "::text";
  return l + " IS NOT DISTINCT FROM " + std::string(right);
}

// ---- row reading ------------------------------------------------------------

Status queryEachArgs(const Context& ctx, RawSession& raw, std::string_view sql, const Args& args,
                     const RowVisitor& visit) {
  // Until Query succeeds there is no row set to close, so this failure returns at once. Every
  // later exit from the loop goes through Close.
  auto rows = raw.Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  Status st = Ok();
  for (;;) {
    // Rows come in batches of up to 1000 requested at a time, so a large result need not be held
    // whole here. ErrEOF is the normal end and leaves st as it was; any other error is kept for
    // the caller.
    auto batch = (*rows)->Next(ctx, 1000);
    if (!batch) {
      if (!Is(batch.error(), ErrEOF)) st = Fail(batch.error());
      break;
    }
    for (const Row& r : *batch) {
      // A failing visitor stops the reading: this break leaves the batch, and the same test after
      // the loop leaves the outer one. Its error is what the caller gets.
      st = visit(r);
      if (!st) break;
    }
    if (!st) break;
  }
  // Close runs after failures as well. Its own error is returned only if nothing failed before, so
  // it can't hide the first cause.
  Status closed = (*rows)->Close();
  if (st && !closed) return closed;
  return st;
}

// ---- catalog reading --------------------------------------------------------

namespace {

// The user-schema filter and the relation filter.
constexpr const char* kUserSchemas =
    "n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "  AND n.nspname NOT LIKE 'pg\\_toast%'\n"
    "  AND n.nspname NOT LIKE 'pg\\_temp\\_%'";
// Ordinary tables, views, materialized views, foreign tables and partitioned tables. Single
// partitions are left out, so a partitioned table appears once under its own name. The text
// expects pg_class under the alias c, as kUserSchemas expects pg_namespace under n.
constexpr const char* kRelations = "c.relkind IN ('r', 'v', 'm', 'f', 'p') AND NOT c.relispartition";

std::string both() { return std::string(kRelations) + " AND " + kUserSchemas; }

// An index past the end of the row gives an empty string instead of an invalid access. The static
// string is there so that a reference can be returned in that case too; otherwise the reference is
// into r and lasts no longer than the row.
const std::string& cellText(const Row& r, size_t i) {
  static const std::string empty;
  return i < r.size() ? r[i].Text : empty;
}

// Translates pg_class.relkind. The fallback takes in "r", the one kind let through by kRelations
// that isn't named here.
std::string relKind(std::string_view k) {
  if (k == "v") return "view";
  if (k == "m") return "materialized view";
  if (k == "f") return "foreign table";
  if (k == "p") return "partitioned table";
  return "table";
}

// An empty result means the index backs no constraint: the index query turns the missing join row
// into an empty string.
std::string constraintKind(std::string_view k) {
  if (k == "p") return "primary key";
  if (k == "u") return "unique";
  if (k == "x") return "exclude";
  return "";
}

// The catalog's "a", no action, is covered by the last return.
std::string fkAction(std::string_view a) {
  if (a == "c") return "CASCADE";
  if (a == "n") return "SET NULL";
  if (a == "d") return "SET DEFAULT";
  if (a == "r") return "RESTRICT";
  return "NO ACTION";
}

// The catalog's "s" for simple matching, PostgreSQL's default, is covered by the last return.
std::string fkMatch(std::string_view m) {
  if (m == "f") return "FULL";
  if (m == "p") return "PARTIAL";
  return "SIMPLE";
}

std::string identityKind(std::string_view s) {
  if (s == "a") return "always";
  if (s == "d") return "by default";
  return "";
}

std::string generatedKind(std::string_view s) {
  if (s == "s") return "stored";
  if (s == "v") return "virtual";
  return "";
}

// Bit 1 of opt means descending and bit 2 means nulls first. PostgreSQL puts nulls last for
// ascending and first for descending order, so only a departure from that is spelled out: 0 adds
// nothing, 3 adds " DESC", 2 adds " NULLS FIRST" and 1 adds " DESC NULLS LAST".
std::string indexColumn(std::string text, int opt) {
  bool desc = (opt & 1) != 0, nullsFirst = (opt & 2) != 0;
  if (desc) text += " DESC";
  if (!desc && nullsFirst) text += " NULLS FIRST";
  if (desc && !nullsFirst) text += " NULLS LAST";
  return text;
}

// The schema being built, with a lookup from schema and table name to a position in s.Tables.
// Positions are stored instead of pointers because the vector may move its elements while tables
// are still being added.
struct Catalog {
  Schema s;
  std::map<std::pair<std::string, std::string>, size_t> pos;

  // Relies on each table-related query selecting the schema name and the table name as its first
  // two columns. The pointer stays good only while s.Tables doesn't grow, which holds for the
  // steps that come after "tables".
  Table* find(const Row& r) {
    auto it = pos.find({cellText(r, 0), cellText(r, 1)});
    return it == pos.end() ? nullptr : &s.Tables[it->second];
  }
};

}  // namespace

namespace {

// The catalog functions (pg_get_indexdef and the like) read the live
// catalog, not the statement's snapshot: a relation dropped by another
// session while the statement runs makes them fail with an internal error.
bool droppedMeanwhile(const bexlune::Error& err) {
  const driver::ServerError* rec = As<driver::ServerError>(err);
  // XX000 is PostgreSQL's general internal error code and covers far more than a dropped relation,
  // so the start of the message has to match as well.
  if (!rec || rec->Code != "XX000") return false;
  return rec->Message.starts_with("could not open relation with OID") ||
         rec->Message.starts_with("cache lookup failed for");
}

}  // namespace

Result<Schema> Dialect::Introspect(const Context& ctx, RawSession& raw) const {
  // A concurrent drop is retried a few times with a fresh read.
  Result<Schema> res = readCatalog(ctx, raw);
  // At most three further reads, four in all, and only while the failure looks like a concurrent
  // drop. Any other error ends the loop at once, and the last result is returned whether it
  // succeeded or not.
  for (int i = 0; i < 3 && !res && droppedMeanwhile(res.error()); i++) res = readCatalog(ctx, raw);
  return res;
}

// Collects the queries with their row visitors first, then runs them in order. The order matters:
// "tables" fills cat.pos, and the steps below it that attach details to a table find it through
// that map. The visitors hold references to the locals cat and s, so they must not outlive this
// call. Each call starts from an empty Catalog, which lets Introspect repeat it without leftovers.
Result<Schema> Dialect::readCatalog(const Context& ctx, RawSession& raw) const {
  Catalog cat;
  cat.s.Database = raw.Database();
  Schema& s = cat.s;

  struct Step {
    const char* label;
    std::string sql;
    RowVisitor visit;
  };
  std::vector<Step> steps;

  steps.push_back({"schemas",
                   std::string("SELECT n.nspname\nFROM pg_catalog.pg_namespace n\nWHERE ") + kUserSchemas +
                       "\nORDER BY 1",
                   [&](const Row& r) {
                     s.Schemas.push_back(cellText(r, 0));
                     return Ok();
                   }});
  // Lists only databases that accept connections, are not templates and that the current role has
  // the right to connect to.
  steps.push_back({"databases",
                   "SELECT d.datname\nFROM pg_catalog.pg_database d\n"
                   "WHERE d.datallowconn AND NOT d.datistemplate AND has_database_privilege(d.datname, 'CONNECT')\n"
                   "ORDER BY 1",
                   [&](const Row& r) {
                     s.Databases.push_back(cellText(r, 0));
                     return Ok();
                   }});
  // current_schemas(false) gives the schemas actually in effect, without the implicitly searched
  // system ones. The ordinality column keeps their order, which decides how unqualified names
  // resolve.
  steps.push_back({"search path", "SELECT s FROM unnest(current_schemas(false)) WITH ORDINALITY AS u(s, n) ORDER BY n",
                   [&](const Row& r) {
                     s.SearchPath.push_back(cellText(r, 0));
                     return Ok();
                   }});
  steps.push_back({"tables",
                   "SELECT n.nspname, c.relname, c.relkind, c.reltuples::bigint,\n"
                   "  coalesce(obj_description(c.oid, 'pg_class'), ''), c.oid\n"
                   "FROM pg_catalog.pg_class c\n"
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                   "WHERE " + both() + "\nORDER BY 1, 2",
                   [&](const Row& r) -> Status {
                     Table t;
                     t.Ref = {cellText(r, 0), cellText(r, 1)};
                     auto oid = readNumber<std::uint32_t>(cellText(r, 5), "table identifier");
                     if (!oid) return Fail(oid.error());
                     auto est = readNumber<std::int64_t>(cellText(r, 3), "row estimate");
                     if (!est) return Fail(est.error());
                     t.OID = *oid;
                     t.Kind = relKind(cellText(r, 2));
                     t.EstimatedRows = *est;
                     // -1 stands for an unknown count. A negative estimate becomes -1, and so does
                     // 0 for anything but an ordinary table, since a view's 0 says nothing about
                     // its rows. An ordinary table with 0 keeps 0.
                     if (*est < 0 || (*est == 0 && cellText(r, 2) != "r")) t.EstimatedRows = -1;
                     t.Comment = cellText(r, 4);
                     // Taken before push_back, so the current size is the position the new table
                     // is about to get: 0 for the first one.
                     cat.pos[{t.Ref.Schema, t.Ref.Name}] = s.Tables.size();
                     s.Tables.push_back(std::move(t));
                     return Ok();
                   }});
  // Positive attnum leaves out system columns such as ctid. Dropped columns keep their
  // pg_attribute entry, so they need a filter of their own.
  steps.push_back({"columns",
                   "SELECT n.nspname, c.relname, a.attname, format_type(a.atttypid, a.atttypmod),\n"
                   "  NOT a.attnotnull, coalesce(pg_get_expr(d.adbin, d.adrelid), ''),\n"
                   "  a.attidentity::text, a.attgenerated::text,\n"
                   "  coalesce(col_description(c.oid, a.attnum), ''), a.attnum\n"
                   "FROM pg_catalog.pg_attribute a\n"
                   "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid\n"
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                   "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
                   "WHERE a.attnum > 0 AND NOT a.attisdropped AND " + both() + "\nORDER BY 1, 2, a.attnum",
                   [&](const Row& r) -> Status {
                     Table* t = cat.find(r);
                     // The steps are separate statements, so a table created after "tables" ran
                     // can turn up here. Its rows are skipped, and the same goes for the steps
                     // below.
                     if (!t) return Ok();
                     TableColumn c;
                     c.Name = cellText(r, 2);
                     c.Type = cellText(r, 3);
                     c.Nullable = truth(cellText(r, 4));
                     // pg_attrdef also holds the expression of a generated column, so this is a
                     // true default only when Computed is false.
                     c.Default = cellText(r, 5);
                     c.Identity = !cellText(r, 6).empty();
                     c.IdentityKind = identityKind(cellText(r, 6));
                     c.Computed = !cellText(r, 7).empty();
                     c.Generated = generatedKind(cellText(r, 7));
                     c.Comment = cellText(r, 8);
                     auto num = readNumber<std::int16_t>(cellText(r, 9), "column number");
                     if (!num) return Fail(num.error());
                     // The catalog's number, not the position in Columns: after the second of
                     // three columns is dropped, the remaining ones are 1 and 3.
                     c.Number = *num;
                     t->Columns.push_back(std::move(c));
                     return Ok();
                   }});
  // Unnesting conkey with its ordinality gives the columns in key order, which can differ from
  // table order: PRIMARY KEY (b, a) yields b, then a. Only the schema filter is applied here; rows
  // for partitions find no table in cat and are ignored.
  steps.push_back({"primary keys",
                   std::string("SELECT n.nspname, c.relname, a.attname\n"
                               "FROM pg_catalog.pg_constraint k\n"
                               "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid\n"
                               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                               "CROSS JOIN LATERAL unnest(k.conkey) WITH ORDINALITY AS u(attnum, ord)\n"
                               "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = u.attnum\n"
                               "WHERE k.contype = 'p' AND ") +
                       kUserSchemas + "\nORDER BY 1, 2, u.ord",
                   [&](const Row& r) {
                     if (Table* t = cat.find(r)) t->PrimaryKey.push_back(cellText(r, 2));
                     return Ok();
                   }});
  {
    // The table and index name of the previous row. It sits behind a shared pointer because the
    // visitor runs after this block has ended, and because a lambda's by-value captures can't be
    // changed from its body while what they point to can.
    auto last = std::make_shared<std::pair<TableRef, std::string>>();
    // Keeps only indexes that make plain columns unique over the whole table: partial, expression
    // and invalid ones are left out, as are INCLUDE columns. Keys backed by a constraint sort
    // first, since false comes before true, then those with fewer columns, then by name. The final
    // sort on u.ord keeps one index's columns together and in order.
    steps.push_back(
        {"unique keys",
         std::string("SELECT n.nspname, c.relname, ic.relname, a.attname\n"
                     "FROM pg_catalog.pg_index i\n"
                     "JOIN pg_catalog.pg_class c ON c.oid = i.indrelid\n"
                     "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid\n"
                     "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                     "CROSS JOIN LATERAL unnest(i.indkey::smallint[]) WITH ORDINALITY AS u(attnum, ord)\n"
                     "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = u.attnum\n"
                     "WHERE i.indisunique AND NOT i.indisprimary AND i.indisvalid\n"
                     "  AND i.indpred IS NULL AND i.indexprs IS NULL\n"
                     "  AND u.ord <= i.indnkeyatts\n"
                     "  AND ") +
             kUserSchemas +
             "\nORDER BY 1, 2,\n"
             "  NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conindid = i.indexrelid AND k.contype = "
             "'u'),\n"
             "  i.indnkeyatts, 3, u.ord",
         [&cat, last](const Row& r) {
           Table* t = cat.find(r);
           if (!t) return Ok();
           std::pair<TableRef, std::string> key{t->Ref, cellText(r, 2)};
           // A change of table or index name starts a new key. The rows (u1, a), (u1, b), (u2, c)
           // give [[a, b], [c]]. This works only because the ORDER BY keeps the rows of one index
           // next to each other.
           if (t->UniqueKeys.empty() || key != *last) {
             t->UniqueKeys.emplace_back();
             *last = key;
           }
           t->UniqueKeys.back().push_back(cellText(r, 3));
           return Ok();
         }});
  }
  {
    // The table and index that following rows add columns to. The index pointer is set again after
    // each push_back, which may move the vector's elements, so an outdated one is never used.
    auto cur = std::make_shared<std::pair<Table*, Index*>>(nullptr, nullptr);
    steps.push_back(
        {"indexes",
         "SELECT n.nspname, c.relname, ic.relname, am.amname, i.indisunique, i.indisprimary,\n"
         "  NOT i.indisvalid, coalesce(pg_get_expr(i.indpred, i.indrelid), ''),\n"
         "  coalesce(k.contype::text, ''),\n"
         "  CASE WHEN col.k = 1 THEN pg_get_indexdef(i.indexrelid) ELSE '' END,\n"
         "  col.k > i.indnkeyatts,\n"
         "  pg_get_indexdef(i.indexrelid, col.k, true),\n"
         "  CASE WHEN col.k <= i.indnkeyatts THEN i.indoption[col.k - 1]::int ELSE 0 END\n"
         "FROM pg_catalog.pg_index i\n"
         "JOIN pg_catalog.pg_class c ON c.oid = i.indrelid\n"
         "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid\n"
         "JOIN pg_catalog.pg_am am ON am.oid = ic.relam\n"
         "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
         "CROSS JOIN LATERAL generate_series(1, i.indnatts::int) AS col(k)\n"
         "LEFT JOIN pg_catalog.pg_constraint k\n"
         "  ON k.conindid = i.indexrelid AND k.conrelid = i.indrelid AND k.contype IN ('p', 'u', 'x')\n"
         "WHERE " + both() + "\nORDER BY 1, 2, i.indisprimary DESC, 3, col.k",
         [&cat, cur](const Row& r) {
           Table* t = cat.find(r);
           if (!t) return Ok();
           // The query gives the full definition only for an index's first column, so a non-empty
           // value marks the start of a new index. Later rows of the same index carry just another
           // column.
           if (!cellText(r, 9).empty()) {
             Index ix;
             ix.Name = cellText(r, 2);
             ix.Method = cellText(r, 3);
             ix.Unique = truth(cellText(r, 4));
             ix.Primary = truth(cellText(r, 5));
             ix.Invalid = truth(cellText(r, 6));
             ix.Predicate = cellText(r, 7);
             ix.Constraint = constraintKind(cellText(r, 8));
             ix.Def = cellText(r, 9);
             t->Indexes.push_back(std::move(ix));
             *cur = {t, &t->Indexes.back()};
           }
           if (cur->second && cur->first == t) {
             // Columns past indnkeyatts are INCLUDE columns: they are stored in the index but
             // aren't part of its key, and they have no sort options.
             if (truth(cellText(r, 10))) {
               cur->second->Include.push_back(cellText(r, 11));
             } else {
               // Stays 0, ascending with nulls last, if the text can't be read as a number.
               int opt = 0;
               const std::string& o = cellText(r, 12);
               std::from_chars(o.data(), o.data() + o.size(), opt);
               cur->second->Columns.push_back(indexColumn(cellText(r, 11), opt));
             }
           }
           return Ok();
         }});
  }
  {
    // Works as in the index step: the foreign key that the following rows extend, set again
    // whenever the vector may have moved.
    auto cur = std::make_shared<std::pair<Table*, ForeignKey*>>(nullptr, nullptr);
    steps.push_back(
        {"foreign keys",
         "SELECT n.nspname, c.relname, k.conname, a.attname, rn.nspname, rc.relname, ra.attname,\n"
         "  k.confupdtype::text, k.confdeltype::text, k.confmatchtype::text,\n"
         "  k.condeferrable, k.condeferred, NOT k.convalidated,\n"
         "  CASE WHEN u.ord = 1 THEN pg_get_constraintdef(k.oid) ELSE '' END\n"
         "FROM pg_catalog.pg_constraint k\n"
         "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid\n"
         "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
         "JOIN pg_catalog.pg_class rc ON rc.oid = k.confrelid\n"
         "JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace\n"
         "CROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY AS u(attnum, fattnum, ord)\n"
         "JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = u.attnum\n"
         "JOIN pg_catalog.pg_attribute ra ON ra.attrelid = k.confrelid AND ra.attnum = u.fattnum\n"
         "WHERE k.contype = 'f' AND k.conparentid = 0 AND " + both() + "\nORDER BY 1, 2, 3, u.ord",
         [&cat, cur](const Row& r) {
           Table* t = cat.find(r);
           if (!t) return Ok();
           // The definition comes only with the first column pair, so it marks the start of a new
           // foreign key. The conparentid = 0 filter leaves out constraints derived from a parent
           // table's constraint.
           if (!cellText(r, 13).empty()) {
             ForeignKey fk;
             fk.Name = cellText(r, 2);
             fk.Ref = {cellText(r, 4), cellText(r, 5)};
             fk.OnUpdate = fkAction(cellText(r, 7));
             fk.OnDelete = fkAction(cellText(r, 8));
             fk.Match = fkMatch(cellText(r, 9));
             fk.Deferrable = truth(cellText(r, 10));
             fk.Deferred = truth(cellText(r, 11));
             fk.NotValid = truth(cellText(r, 12));
             fk.Def = cellText(r, 13);
             t->ForeignKeys.push_back(std::move(fk));
             *cur = {t, &t->ForeignKeys.back()};
           }
           if (cur->second && cur->first == t) {
             // conkey and confkey are unnested side by side, so each row holds one matching pair
             // and Columns[i] refers to RefColumns[i]. Both lists must be extended together.
             cur->second->Columns.push_back(cellText(r, 3));
             cur->second->RefColumns.push_back(cellText(r, 6));
           }
           return Ok();
         }});
  }
  steps.push_back({"checks",
                   "SELECT n.nspname, c.relname, k.conname,\n"
                   "  pg_get_expr(k.conbin, k.conrelid, true),\n"
                   "  k.connoinherit, NOT k.convalidated, pg_get_constraintdef(k.oid)\n"
                   "FROM pg_catalog.pg_constraint k\n"
                   "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid\n"
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                   "WHERE k.contype = 'c' AND k.conparentid = 0 AND " + both() + "\nORDER BY 1, 2, 3",
                   [&](const Row& r) {
                     if (Table* t = cat.find(r))
                       t->Checks.push_back(Check{cellText(r, 2), cellText(r, 3), truth(cellText(r, 4)),
                                                 truth(cellText(r, 5)), cellText(r, 6)});
                     return Ok();
                   }});
  // tgisinternal filters out the triggers PostgreSQL creates itself, such as those enforcing
  // foreign keys.
  steps.push_back({"triggers",
                   "SELECT n.nspname, c.relname, t.tgname, t.tgtype::int,\n"
                   "  pn.nspname || '.' || p.proname, t.tgenabled = 'D', pg_get_triggerdef(t.oid, true)\n"
                   "FROM pg_catalog.pg_trigger t\n"
                   "JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid\n"
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                   "JOIN pg_catalog.pg_proc p ON p.oid = t.tgfoid\n"
                   "JOIN pg_catalog.pg_namespace pn ON pn.oid = p.pronamespace\n"
                   "WHERE NOT t.tgisinternal AND " + both() + "\nORDER BY 1, 2, 3",
                   [&](const Row& r) -> Status {
                     Table* t = cat.find(r);
                     if (!t) return Ok();
                     auto type = readNumber<int>(cellText(r, 3), "trigger type");
                     if (!type) return Fail(type.error());
                     // tgtype is a bit set. For example 23 is 16 + 4 + 2 + 1: BEFORE, on INSERT
                     // and UPDATE, for each row. AFTER has no bit of its own and is what remains
                     // when neither 64 nor 2 is set.
                     int bits = *type;
                     Trigger tr;
                     tr.Name = cellText(r, 2);
                     tr.Timing = (bits & 64) ? "INSTEAD OF" : (bits & 2) ? "BEFORE" : "AFTER";
                     if (bits & 4) tr.Events.push_back("INSERT");
                     if (bits & 16) tr.Events.push_back("UPDATE");
                     if (bits & 8) tr.Events.push_back("DELETE");
                     if (bits & 32) tr.Events.push_back("TRUNCATE");
                     tr.Row = (bits & 1) != 0;
                     tr.Function = cellText(r, 4);
                     tr.Disabled = truth(cellText(r, 5));
                     tr.Def = cellText(r, 6);
                     t->Triggers.push_back(std::move(tr));
                     return Ok();
                   }});
  // Takes functions and procedures but not aggregates or window functions, and leaves out what
  // belongs to an extension, recorded as dependency type 'e'. The identity arguments tell
  // overloads of one name apart. A procedure has no result type, so its NULL is turned into an
  // empty string.
  steps.push_back({"functions",
                   std::string("SELECT n.nspname, p.proname,\n"
                               "  pg_get_function_identity_arguments(p.oid),\n"
                               "  coalesce(pg_get_function_result(p.oid), ''),\n"
                               "  p.prokind = 'p'\n"
                               "FROM pg_catalog.pg_proc p\n"
                               "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
                               "WHERE p.prokind IN ('f', 'p') AND ") +
                       kUserSchemas +
                       "\n  AND NOT EXISTS (\n"
                       "    SELECT 1 FROM pg_catalog.pg_depend dep\n"
                       "    WHERE dep.classid = 'pg_catalog.pg_proc'::regclass AND dep.objid = p.oid AND dep.deptype = "
                       "'e')\n"
                       "ORDER BY 1, 2, 3",
                   [&](const Row& r) {
                     s.Functions.push_back(Function{cellText(r, 0), cellText(r, 1), cellText(r, 2), cellText(r, 3),
                                                    truth(cellText(r, 4))});
                     return Ok();
                   }});

  // The first failing step ends the whole read, and its label goes into the error. No partly
  // filled schema is returned.
  for (const Step& st : steps) {
    Status res = queryEach(ctx, raw, st.sql, st.visit);
    if (!res) return Fail(Wrapf(res.error(), "postgres: introspect {}", st.label));
  }
  // The move is written out because cat.s is a member of a local, not a local itself, so a plain
  // return would copy the whole schema.
  return std::move(cat.s);
}

// ---- ending a given-up session ---------------------------------------------

Status Dialect::EndSession(const Context& ctx, RawSession& raw, std::string_view id,
                           std::chrono::nanoseconds opened) const {
  // The whole of id has to be a positive number; "12x", "0" and "-5" are refused before anything
  // is sent to the server.
  std::int64_t pid = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
  if (ec != std::errc() || end != id.data() + id.size() || pid <= 0)
    return Fail(bexlune::Error(fmt::format("postgres: \"{}\" is not a backend's process ID", id)));
  // The backend started before the session was ready; one that started
  // later took the process ID over from it, and is left alone.
  const double before = std::max(0.0, std::chrono::duration<double>(opened).count() - 2.0);
  const Args args{pid, fmt::format("{:.3f}", before)};
  // The login's name, not the current role's: a role's default SET ROLE
  // would hide the session and have it said gone.
  const std::string which =
      " FROM pg_catalog.pg_stat_activity WHERE pid = $1 AND pid <> pg_backend_pid() AND usename = session_user"
      " AND backend_start <= clock_timestamp() - make_interval(secs => $2::double precision)";
  // From version 14 the server waits for the backend to end.
  const std::string version = raw.ServerVersion();
  // Reads only the leading digits: "14.5" gives 14. If there are none, major stays 0 and the
  // one-argument call is used, which servers before 14 need.
  int major = 0;
  std::from_chars(version.data(), version.data() + version.size(), major);
  // How long the server may wait, in milliseconds: 5000 unless the context has a deadline, then
  // whatever is left of it. The minimum of 1 matters because 0 would mean not waiting and the
  // server refuses a negative timeout.
  std::string ms = "5000";
  if (auto left = ctx.Remaining())
    ms = std::to_string(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(*left).count()));
  auto ended = FirstText(ctx, raw,
                         (major >= 14 ? "SELECT pg_catalog.pg_terminate_backend(pid, " + ms + ")"
                                      : std::string("SELECT pg_catalog.pg_terminate_backend(pid)")) + which,
                         args);
  if (!ended) return Fail(Wrap(ended.error(), "postgres: ending the given-up session"));
  // Tests only whether a row matched, not the true or false in it. A false, for instance when the
  // server's wait ran out, goes on to the polling loop below.
  if (!*ended) {
    // Gone already, unless the current role may not see when it started
    // (another role's sessions show no start): then it may be there still.
    auto hidden = FirstText(ctx, raw,
                            "SELECT 1 FROM pg_catalog.pg_stat_activity WHERE pid = $1 AND pid <> pg_backend_pid()"
                            " AND usename = session_user AND backend_start IS NULL",
                            Args{pid});
    if (!hidden) return Fail(Wrap(hidden.error(), "postgres: ending the given-up session"));
    if (*hidden)
      return Fail(bexlune::Error("postgres: the current role cannot see the given-up session, so it was not ended"));
    return Ok();
  }
  // Until the backend has rolled back and left, its locks are held.
  for (;;) {
    // Uses the same conditions as the termination, so a new backend that has been given the same
    // process ID doesn't count as the old one still running.
    auto still = FirstText(ctx, raw, "SELECT 1" + which, args);
    if (!still) return Fail(Wrap(still.error(), "postgres: ending the given-up session"));
    if (!*still) return Ok();
    // Pauses 20 milliseconds between checks. The loop has no limit of its own: it ends when the
    // backend is gone, a query fails or the context is over, and then the context's error is
    // returned.
    if (ctx.WaitFor(std::chrono::milliseconds(20))) return Fail(*ctx.Err());
  }
}

}  // namespace bexlune::driver::postgres
