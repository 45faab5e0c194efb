// The SQLite dialect: quoting, binding, literals and catalog reading.

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "core/driver/sqlite/catalog.h"
#include "core/driver/sqlite/sqlite.h"

namespace bexlune::driver::sqlite {

namespace {

// Reading each byte as unsigned matters: 0xFF gives indexes 15 and 15 and so "FF", while a signed
// char would turn bytes above 127 into negative indexes.
std::string upperHex(std::string_view bytes) {
  static constexpr char d[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += d[b >> 4];
    out += d[b & 15];
  }
  return out;
}

}  // namespace

// A quote inside the text is doubled, so it's becomes 'it''s'. NUL bytes and invalid UTF-8 pass
// straight through, which is why QuoteLiteral sorts those texts out before it calls this.
std::string QuoteString(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Same doubling as QuoteString, but with double quotes: a"b comes out as "a""b". An empty name
// gives an empty pair of quotes, not an error.
std::string Dialect::QuoteIdent(std::string_view name) const {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The number is part of the placeholder, so one argument can stand at several places in a
// statement. NullSafeEqual relies on that, because it repeats its value expression.
std::string Dialect::Placeholder(int n) const { return fmt::format("?{}", n); }
std::string Dialect::TextOf(std::string_view expr) const { return fmt::format("CAST({} AS TEXT)", expr); }
std::string Dialect::InsertDefaults(std::string_view quotedTable) const {
  return fmt::format("INSERT INTO {} DEFAULT VALUES", quotedTable);
}

bexlune::Result<std::string> Dialect::FunctionDDL(const Context&, RawSession&, const driver::Function&) const {
  return Fail("SQLite has no stored functions or procedures");
}

// A null cell becomes SQL NULL whatever the declared type is. For the rest the declared type
// steers the conversion, so the same text can bind as a number in an untyped column and as text in
// an INTEGER one.
Value Dialect::Bind(const Cell& cell, std::string_view declType) const {
  if (cell.Null) return std::monostate{};
  return ValueFor(cell.Text, declType);
}

std::string Dialect::QuoteLiteral(const Cell& cell, std::string_view declType) const {
  if (cell.Null) return "NULL";
  Value v = ValueFor(cell.Text, declType);
  // The cell's own text is returned rather than the parsed number printed again, so "1.0" stays
  // "1.0" and no digits are lost in a round trip.
  if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v)) return cell.Text;
  if (const Bytes* b = std::get_if<Bytes>(&v)) return "X'" + upperHex(b->Data) + "'";
  Affinity a = AffinityOf(declType);
  // ValueFor can hand back plain text for columns with a numeric affinity, so the number test is
  // repeated here on the text. "1e5" in a NUMERIC column is written bare, while "12 " and "0x10"
  // fail PlainNumber and end up quoted.
  if ((a == Affinity::Numeric || a == Affinity::Integer || a == Affinity::Real) && PlainNumber(cell.Text))
    return cell.Text;
  // SQLite's reader ends a literal at a NUL byte, and a text that is not
  // UTF-8 is kept byte for byte only when written as bytes.
  if (cell.Text.find('\0') != std::string::npos || !ValidUTF8(cell.Text))
    return "CAST(X'" + upperHex(cell.Text) + "' AS TEXT)";
  return QuoteString(cell.Text);
}

// Builds a condition that also holds when both sides are NULL, which plain = would not. The
// expressions c and v are pasted in several times, so they must be ready SQL such as a quoted name
// and "?1", not raw values.
std::string Dialect::NullSafeEqual(std::string_view c, std::string_view declType, std::string_view v) const {
  // Here the column's affinity converts the value, so IS is enough for ordinary cells. The second
  // half finds a blob stored in such a column by its shown form: x'cd' matches the text \xCD,
  // since both sides are lowered first.
  if (AffinityOf(declType) != Affinity::Blob)
    return fmt::format("({0} IS {1} OR (typeof({0}) = 'blob' AND '\\x' || lower(hex({0})) = lower({1})))", c, v);
  // Without an affinity SQLite would hold the number 7 and the text '7' apart, so both sides are
  // compared as text. The typeof test keeps a blob from matching a text with the same bytes. The
  // last part lets a blob value also find a text cell that spells it, such as '\xab01' for
  // x'ab01'.
  return fmt::format(
      "((CAST({0} AS TEXT) IS CAST({1} AS TEXT) AND (typeof({0}) = 'blob') = (typeof({1}) = 'blob'))"
      " OR (typeof({1}) = 'blob' AND typeof({0}) <> 'blob' AND CAST({0} AS TEXT) = '\\x' || lower(hex({1}))))",
      c, v);
}

// Runs a query and hands its rows to fn one at a time, fetching them in batches. The first
// failure, from the reader or from fn, ends the loop. ErrEOF is the normal end and is not
// reported.
bexlune::Status QueryEach(const Context& ctx, RawSession& raw, std::string_view sql, const Args& args,
                          const std::function<bexlune::Status(const Row&)>& fn) {
  auto rows = raw.Query(ctx, sql, args);
  if (!rows) return Fail(rows.error());
  std::optional<bexlune::Error> err;
  for (;;) {
    auto batch = (*rows)->Next(ctx, 1000);
    if (!batch) {
      if (!Is(batch.error(), ErrEOF)) err = batch.error();
      break;
    }
    for (const auto& r : *batch) {
      if (auto st = fn(r); !st) {
        err = st.error();
        break;
      }
    }
    if (err) break;
  }
  // Close comes before the error check so that a failed read or callback still releases the rows.
  // An earlier error wins over one from Close, because it is nearer to the cause.
  auto cerr = (*rows)->Close();
  if (err) return Fail(*err);
  return cerr;
}

namespace {

// Empty text, text that does not start with a number, and a value too large for 64 bits give 0.
// Trailing characters are ignored, as the end pointer is not checked.
int64_t num(const Cell& c) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(c.Text.data(), c.Text.data() + c.Text.size(), v);
  return ec == std::errc{} ? v : 0;
}

// A row shorter than expected reads as empty text. The fallback is static because the function
// returns a reference, which must outlive the call.
const std::string& text(const Row& r, size_t i) {
  static const std::string empty;
  return i < r.size() ? r[i].Text : empty;
}

// The underscore is escaped because LIKE treats it as a wildcard; unescaped, a user table named
// sqlitexyz would be dropped too. Both filters expect sqlite_schema to be aliased as m in the
// query that uses them.
constexpr std::string_view notInternal = "m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
constexpr std::string_view notVirtual = "m.sql NOT LIKE 'CREATE VIRTUAL%'";

struct Object {
  std::string kind, name, table, sql;
};
// Filled by position from the index list query, whose column order differs: unique is its third
// column and origin its fourth. Reordering these fields means changing that initializer as well.
struct IndexRow {
  std::string table, name, origin;
  bool unique = false, partial = false;
};
struct KeyPart {
  std::string name;
  bool desc = false;
};
struct UniqueKey {
  std::vector<std::string> cols;
  const Index* ix = nullptr;
  std::string origin;
};
// One row per column pair, so a key over two columns takes two rows that share table and id.
struct FkRow {
  std::string table, ref, from, to, onUpdate, onDelete;
  int64_t id = 0;
};

bexlune::Error stepError(const bexlune::Error& e, std::string_view step, std::string_view db) {
  return Wrapf(e, "sqlite: introspect {} of {}", step, db);
}

}  // namespace

// Writes the clause as it would stand in CREATE TABLE. NO ACTION is SQLite's default and is left
// out, as is an empty list of referenced columns. Columns {a} to p(id) with CASCADE on delete
// give: FOREIGN KEY ("a") REFERENCES "p" ("id") ON DELETE CASCADE.
std::string ForeignKeyDef(const Dialect& d, const ForeignKey& fk) {
  std::vector<std::string> cols, refs;
  for (const auto& c : fk.Columns) cols.push_back(d.QuoteIdent(c));
  for (const auto& c : fk.RefColumns) refs.push_back(d.QuoteIdent(c));
  std::string out = "FOREIGN KEY (" + Join(cols, ", ") + ") REFERENCES " + d.QuoteIdent(fk.Ref.Name);
  if (!refs.empty()) out += " (" + Join(refs, ", ") + ")";
  if (!fk.OnUpdate.empty() && fk.OnUpdate != "NO ACTION") out += " ON UPDATE " + fk.OnUpdate;
  if (!fk.OnDelete.empty() && fk.OnDelete != "NO ACTION") out += " ON DELETE " + fk.OnDelete;
  return out;
}

// Appends one attached database to schema. The order of the steps matters: tables first, then
// columns and primary keys, then indexes, and foreign keys after that, since they may need the
// parent's primary key. Rows are matched to tables by name through tableOf.
static bexlune::Status readDatabase(const Dialect& d, const Context& ctx, RawSession& raw, const std::string& D,
                                    Schema& schema) {
  const std::string QD = d.QuoteIdent(D);
  const Args arg{std::string(D)};

  // Objects.
  std::vector<Object> objects;
  auto st = QueryEach(ctx, raw,
                      "SELECT type, name, tbl_name, COALESCE(sql, '') FROM " + QD + ".sqlite_schema m\nWHERE " +
                          std::string(notInternal) + " AND type IN ('table', 'view', 'index', 'trigger') ORDER BY name",
                      {}, [&](const Row& r) {
                        objects.push_back({text(r, 0), text(r, 1), text(r, 2), text(r, 3)});
                        return Ok();
                      });
  if (!st) return Fail(stepError(st.error(), "objects", D));

  // Tables and views.
  size_t first = schema.Tables.size();
  // Holds positions rather than pointers, because push_back may move the tables while the list
  // grows. The pointers tableOf returns later stay valid only as long as nothing more is added to
  // schema.Tables.
  std::map<std::string, size_t> byName;
  std::map<std::string, TableDef> defs;
  for (const auto& o : objects) {
    if (o.kind != "table" && o.kind != "view") continue;
    driver::Table t;
    t.Ref = {D, o.name};
    t.Kind = o.kind;
    t.EstimatedRows = -1;
    if (o.kind == "table") defs[o.name] = ParseTable(o.sql);
    byName[o.name] = schema.Tables.size();
    schema.Tables.push_back(std::move(t));
  }
  auto tableOf = [&](const std::string& name) -> driver::Table* {
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : &schema.Tables[it->second];
  };
  auto defOf = [&](const std::string& name) -> const TableDef* {
    auto it = defs.find(name);
    return it == defs.end() ? nullptr : &it->second;
  };

  // Columns.
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> pkParts;
  // Ordering by cid makes the columns arrive in declared order, and they are appended just so.
  // Views go through the same query, but have no TableDef.
  st = QueryEach(ctx, raw,
                 "SELECT m.name, c.name, c.type, c.\"notnull\", COALESCE(c.dflt_value, ''), c.pk, c.hidden\nFROM " +
                     QD + ".sqlite_schema m, pragma_table_xinfo(m.name, ?1) c\nWHERE m.type IN ('table', 'view') AND " +
                     std::string(notInternal) + " AND " + std::string(notVirtual) + "\nORDER BY m.name, c.cid",
                 arg, [&](const Row& r) {
                   driver::Table* t = tableOf(text(r, 0));
                   if (t == nullptr) return Ok();
                   int64_t hidden = num(r.at(6));
                   if (hidden == 1) return Ok();
                   TableColumn c;
                   c.Name = text(r, 1);
                   c.Type = text(r, 2);
                   bool notNull = text(r, 3) == "1";
                   int64_t pk = num(r.at(5));
                   c.Nullable = !notNull;
                   if (hidden == 2 || hidden == 3) {
                     c.Computed = true;
                     c.Generated = hidden == 3 ? "stored" : "virtual";
                     if (const TableDef* def = defOf(t->Ref.Name))
                       if (const std::string* g = def->GeneratedOf(c.Name)) c.Default = *g;
                   } else {
                     c.Default = text(r, 4);
                   }
                   if (pk > 0) {
                     pkParts[t->Ref.Name].push_back({pk, c.Name});
                     // A primary key implies NOT NULL only in WITHOUT ROWID and
                     // STRICT tables; ordinary rowid tables accept NULL in it.
                     if (const TableDef* def = defOf(t->Ref.Name); def && (def->WithoutRowid || def->Strict))
                       c.Nullable = false;
                   }
                   t->Columns.push_back(std::move(c));
                   return Ok();
                 });
  if (!st) return Fail(stepError(st.error(), "columns", D));

  // Primary keys and checks.
  for (auto& [name, parts] : pkParts) {
    driver::Table* t = tableOf(name);
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& p : parts) t->PrimaryKey.push_back(p.second);
    const TableDef* def = defOf(name);
    // A single column typed exactly INTEGER in a rowid table is another name for the rowid, and
    // SQLite fills it in when it is NULL. INT or BIGINT does not get this, nor does a key of two
    // columns.
    if (t->PrimaryKey.size() == 1 && !(def && def->WithoutRowid)) {
      for (auto& c : t->Columns) {
        if (c.Name == t->PrimaryKey[0] && EqualFoldASCII(TrimSpace(c.Type), "INTEGER")) {
          c.Identity = true;
          c.IdentityKind = "by default";
          c.Nullable = false;
        }
      }
    }
  }
  // Starting at first leaves the tables of databases read earlier untouched. If main added four
  // tables, the next database begins at position 4.
  for (size_t i = first; i < schema.Tables.size(); i++)
    if (const TableDef* def = defOf(schema.Tables[i].Ref.Name)) schema.Tables[i].Checks = def->Checks;

  // Index list.
  std::vector<IndexRow> indexRows;
  st = QueryEach(ctx, raw,
                 "SELECT m.name, i.name, i.\"unique\", i.origin, i.partial\nFROM " + QD +
                     ".sqlite_schema m, pragma_index_list(m.name, ?1) i\nWHERE m.type = 'table' AND " +
                     std::string(notInternal) + " AND " + std::string(notVirtual) + "\nORDER BY m.name, i.seq",
                 arg, [&](const Row& r) {
                   indexRows.push_back({text(r, 0), text(r, 1), text(r, 3), text(r, 2) == "1", text(r, 4) == "1"});
                   return Ok();
                 });
  if (!st) return Fail(stepError(st.error(), "indexes", D));

  // Index key columns.
  std::map<std::string, std::vector<KeyPart>> keyParts;
  // The filter on key leaves out the columns SQLite appends to find the row. Internal names are
  // let through on purpose: the indexes behind UNIQUE and PRIMARY KEY are called sqlite_autoindex_
  // and so on, and their columns are needed below.
  st = QueryEach(ctx, raw,
                 "SELECT m.name, COALESCE(x.name, ''), x.\"desc\"\nFROM " + QD +
                     ".sqlite_schema m, pragma_index_xinfo(m.name, ?1) x\nWHERE m.type = 'index' AND x.\"key\" = "
                     "1\nORDER BY m.name, x.seqno",
                 arg, [&](const Row& r) {
                   keyParts[text(r, 0)].push_back({text(r, 1), text(r, 2) == "1"});
                   return Ok();
                 });
  if (!st) return Fail(stepError(st.error(), "index columns", D));

  std::map<std::string, std::string> stored;
  for (const auto& o : objects)
    if (o.kind == "index" || o.kind == "trigger") stored[o.kind + " " + o.name] = o.sql;

  // Indexes.
  std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>> uniqueSpecs;
  for (const auto& ir : indexRows) {
    driver::Table* t = tableOf(ir.table);
    if (t == nullptr) continue;
    // Automatic indexes are not in stored, so the lookup yields an empty text and ParseIndex an
    // empty result. Their Def is then built from the columns further down.
    const std::string& def = stored["index " + ir.name];
    IndexDef parsed = ParseIndex(def);
    Index ix;
    ix.Name = ir.name;
    bool allNamed = true;
    std::vector<std::string> names;
    const auto& parts = keyParts[ir.name];
    for (size_t k = 0; k < parts.size(); k++) {
      std::string col;
      if (!parts[k].name.empty()) {
        col = parts[k].name;
        names.push_back(parts[k].name);
      } else {
        // An expression has no column name, so its text comes from the parsed statement at the
        // same position. For ON t(a, lower(b) DESC) the list becomes "a" and "(lower(b)) DESC".
        allNamed = false;
        col = "(" + (k < parsed.Keys.size() ? parsed.Keys[k] : std::string()) + ")";
      }
      if (parts[k].desc) col += " DESC";
      ix.Columns.push_back(std::move(col));
    }
    ix.Method = "btree";
    ix.Unique = ir.unique;
    ix.Primary = ir.origin == "pk";
    ix.Predicate = parsed.Where;
    ix.Def = def;
    // A constraint's index has a generated name, so its definition serves as the name instead, for
    // example "UNIQUE (a, b)".
    if (ir.origin == "u") {
      ix.Name = ix.Def = "UNIQUE (" + Join(ix.Columns, ", ") + ")";
      ix.Constraint = "unique";
    } else if (ir.origin == "pk") {
      ix.Name = "PRIMARY KEY";
      ix.Constraint = "primary key";
      ix.Def = "PRIMARY KEY (" + Join(ix.Columns, ", ") + ")";
    }
    // A partial index is unique just among the rows its WHERE selects, and an expression cannot be
    // matched by column name, so neither can identify a row. The origin goes in front of the name
    // for the sort below.
    if (ix.Unique && !ir.partial && !ix.Primary && allNamed && !names.empty())
      uniqueSpecs[t->Ref.Name].push_back({ir.origin + "\x01" + ix.Name, names});
    t->Indexes.push_back(std::move(ix));
  }
  for (size_t i = first; i < schema.Tables.size(); i++) {
    driver::Table& t = schema.Tables[i];
    bool hasPrimary = std::any_of(t.Indexes.begin(), t.Indexes.end(), [](const Index& x) { return x.Primary; });
    // A key that is the rowid itself has no entry in the index list. One is made up here and put
    // first, so that a table with a primary key always shows an index for it.
    if (!t.PrimaryKey.empty() && !hasPrimary) {
      Index pk;
      pk.Name = "PRIMARY KEY";
      pk.Columns = t.PrimaryKey;
      pk.Method = "rowid";
      pk.Unique = pk.Primary = true;
      pk.Constraint = "primary key";
      pk.Def = "PRIMARY KEY (" + Join(t.PrimaryKey, ", ") + ")";
      t.Indexes.insert(t.Indexes.begin(), std::move(pk));
    }
    auto& specs = uniqueSpecs[t.Ref.Name];
    // Declared constraints come before created indexes, then shorter keys before longer, then by
    // name. UNIQUE (a, b), an index on c and UNIQUE (d) end up as d; a, b; c.
    std::stable_sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) {
      bool au = a.first.starts_with("u\x01"), bu = b.first.starts_with("u\x01");
      if (au != bu) return au;
      if (a.second.size() != b.second.size()) return a.second.size() < b.second.size();
      return a.first.substr(a.first.find('\x01') + 1) < b.first.substr(b.first.find('\x01') + 1);
    });
    for (auto& s : specs) t.UniqueKeys.push_back(s.second);
  }

  // Foreign keys.
  std::vector<FkRow> fkRows;
  // The order by table, id and seq is required: the loop below takes neighbouring rows with the
  // same table and id as one key, and pairs the columns by position.
  st = QueryEach(ctx, raw,
                 "SELECT m.name, f.id, f.\"table\", f.\"from\", COALESCE(f.\"to\", ''), f.on_update, f.on_delete\nFROM " +
                     QD + ".sqlite_schema m, pragma_foreign_key_list(m.name, ?1) f\nWHERE m.type = 'table' AND " +
                     std::string(notInternal) + " AND " + std::string(notVirtual) + "\nORDER BY m.name, f.id, f.seq",
                 arg, [&](const Row& r) {
                   fkRows.push_back({text(r, 0), text(r, 2), text(r, 3), text(r, 4), text(r, 5), text(r, 6),
                                     num(r.at(1))});
                   return Ok();
                 });
  if (!st) return Fail(stepError(st.error(), "foreign keys", D));
  for (size_t i = 0; i < fkRows.size();) {
    size_t j = i;
    while (j < fkRows.size() && fkRows[j].table == fkRows[i].table && fkRows[j].id == fkRows[i].id) j++;
    driver::Table* t = tableOf(fkRows[i].table);
    if (t != nullptr) {
      ForeignKey fk;
      fk.Ref = {D, fkRows[i].ref};
      bool missingTo = false;
      for (size_t k = i; k < j; k++) {
        fk.Columns.push_back(fkRows[k].from);
        fk.RefColumns.push_back(fkRows[k].to);
        if (fkRows[k].to.empty()) missingTo = true;
      }
      // REFERENCES p without columns means the primary key of p, so that is filled in. When the
      // parent is absent or a view the list stays empty, and ForeignKeyDef leaves it out. This has
      // to happen before Def is built.
      if (missingTo) {
        driver::Table* parent = tableOf(fkRows[i].ref);
        fk.RefColumns = parent != nullptr && parent->Kind == "table" ? parent->PrimaryKey : std::vector<std::string>{};
      }
      fk.OnUpdate = fkRows[i].onUpdate;
      fk.OnDelete = fkRows[i].onDelete;
      fk.Name = "fk_" + Join(fk.Columns, "_");
      fk.Def = ForeignKeyDef(d, fk);
      t->ForeignKeys.push_back(std::move(fk));
    }
    i = j;
  }

  // Triggers.
  for (const auto& o : objects) {
    if (o.kind != "trigger" || o.sql.empty()) continue;
    driver::Table* t = tableOf(o.table);
    if (t == nullptr) continue;
    driver::Trigger tr = ParseTrigger(o.sql);
    // ParseTrigger leaves Name empty, so the catalog's name is set here.
    tr.Name = o.name;
    t->Triggers.push_back(std::move(tr));
  }
  return Ok();
}

// Lists the main and attached databases, then reads them in turn into one Schema. The first
// failure drops what was read so far and returns the error.
bexlune::Result<driver::Schema> Dialect::Introspect(const Context& ctx, RawSession& raw) const {
  driver::Schema schema;
  schema.Database = raw.Database();
  auto st = QueryEach(ctx, raw, "SELECT name FROM pragma_database_list WHERE name <> 'temp' ORDER BY seq", {},
                      [&](const Row& r) {
                        schema.Schemas.push_back(text(r, 0));
                        return Ok();
                      });
  if (!st) return Fail(Wrap(st.error(), "sqlite: introspect databases"));
  schema.SearchPath = {"main"};
  // db refers into schema.Schemas while readDatabase changes schema, so that function must leave
  // the Schemas list alone.
  for (const auto& db : schema.Schemas)
    if (auto r = readDatabase(*this, ctx, raw, db, schema); !r) return Fail(r.error());
  return schema;
}

}  // namespace bexlune::driver::sqlite
