#include "core/ai/context.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "core/ai/fold.h"

namespace bexlune::ai {

namespace {

bool isMySQL(const conn::Engine& e) { return e == conn::EngineMySQL || e == conn::EngineMariaDB; }

std::string joined(const std::vector<std::string>& parts, std::string_view sep) { return bexlune::Join(parts, sep); }

bool inPrimaryKey(const driver::Table& t, std::string_view column) {
  return std::find(t.PrimaryKey.begin(), t.PrimaryKey.end(), column) != t.PrimaryKey.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Names, scope and the current database.

std::string Context::current() const {
  if (!Schema || !isMySQL(Engine)) return "";
  std::string name = Schema->SearchPath.empty() ? Schema->Database : Schema->SearchPath.front();
  if (name.empty()) return "";
  for (const auto& s : Schema->Schemas)
    if (s == name) return name;
  for (const auto& s : Schema->Schemas)
    if (EqualFold(s, name)) return s;
  for (const auto& t : Schema->Tables)
    if (EqualFold(t.Ref.Schema, name)) return t.Ref.Schema;
  return name;
}

Scope Context::scope() const { return scope(current()); }

Scope Context::scope(std::string_view cur) const {
  Scope out;
  if (!Schema) return out;
  out.Tables.reserve(Schema->Tables.size());
  if (cur.empty()) {
    for (const auto& t : Schema->Tables) out.Tables.push_back(&t);
    return out;
  }
  for (const auto& t : Schema->Tables)
    if (t.Ref.Schema == cur) out.Tables.push_back(&t);
  std::unordered_set<std::string_view> others;
  for (const auto& s : Schema->Schemas)
    if (s != cur) others.insert(s);
  out.Others = static_cast<int>(others.size());
  return out;
}

std::string Context::name(const TableRef& ref) const { return name(ref, current()); }

std::string Context::name(const TableRef& ref, std::string_view cur) const {
  if (!ref.Schema.empty() && ref.Schema != cur) return ref.Schema + "." + ref.Name;
  return ref.Name;
}

// ---------------------------------------------------------------------------
// The overview.

std::string EngineName(std::string_view engine) {
  if (engine == "postgres") return "PostgreSQL";
  if (engine == "mysql") return "MySQL";
  if (engine == "mariadb") return "MariaDB";
  if (engine == "sqlite") return "SQLite";
  return std::string(engine);
}

std::string count(int n, std::string_view singular, std::string_view plural) {
  if (n == 1) return fmt::format("1 {}", singular);
  return fmt::format("{} {}", n, plural);
}

std::string compactCount(std::int64_t n) {
  static constexpr std::pair<double, char> units[] = {{1e9, 'B'}, {1e6, 'M'}, {1e3, 'K'}};
  for (auto [unit, letter] : units) {
    double x = static_cast<double>(n) / unit;
    if (x < 1) continue;
    std::string s;
    if (x < 10) {
      s = fmt::format("{:.1f}", x);
      if (s.ends_with(".0")) s.resize(s.size() - 2);
    } else {
      s = fmt::format("{:.0f}", x);
    }
    return s + letter;
  }
  return std::to_string(n);
}

std::string Context::Overview() const {
  std::string out = "Engine: " + EngineName(Engine.String());
  if (!Version.empty()) out += " " + Version;
  out += "\n";
  if (!Database.empty()) out += "Database: " + Database + "\n";
  if (!Schema) return out + "The schema has not been read yet.\n";
  std::string cur = current();
  Scope sc = scope(cur);
  if (!Schema->SearchPath.empty() && cur.empty()) out += "search_path: " + joined(Schema->SearchPath, ", ") + "\n";
  if (!cur.empty() && sc.Others > 0)
    out += fmt::format("Its tables are named without the database. {} on this server {} not described here.\n",
                       count(sc.Others, "other database", "other databases"), sc.Others == 1 ? "is" : "are");
  out += outline(sc.Tables, cur);
  out += joins(sc.Tables, cur);
  return out;
}

std::string Context::outline(const std::vector<const driver::Table*>& tables) const {
  return outline(tables, current());
}

std::string Context::outline(const std::vector<const driver::Table*>& tables, std::string_view cur) const {
  auto form = [&](std::string header, bool types) -> std::optional<std::string> {
    std::string out = std::move(header);
    if (out.size() > kOutlineBudget) return std::nullopt;
    for (const auto* t : tables) {
      out += outlineLine(*t, types, cur);
      if (out.size() > kOutlineBudget) return std::nullopt;
    }
    return out;
  };
  if (auto s = form(fmt::format("\nTables and views ({}), each with all its columns as name type. * marks the primary "
                                "key, ? a column that may be NULL, ~N the estimated rows; a comment follows --:\n",
                                tables.size()),
                    true))
    return *s;
  if (auto s = form(fmt::format("\nTables and views ({}), each with all its columns' names (types are left out to keep "
                                "this short). * marks the primary key, ? a column that may be NULL, ~N the estimated "
                                "rows:\n",
                                tables.size()),
                    false))
    return *s;
  std::string out = fmt::format(
      "\nTables and views ({}). The schema is too large to list their columns: only those of the relevant tables "
      "follow.\n",
      tables.size());
  size_t n = std::min(tables.size(), kOutlineNames);
  for (size_t i = 0; i < n; i++) {
    const auto& t = *tables[i];
    out += name(t.Ref, cur);
    if (!t.Kind.empty() && t.Kind != driver::TableKindTable) out += " (" + t.Kind + ")";
    out += "\n";
  }
  if (tables.size() > kOutlineNames) out += fmt::format("… and {} more\n", tables.size() - kOutlineNames);
  return out;
}

std::string Context::outlineLine(const driver::Table& t, bool types) const { return outlineLine(t, types, current()); }

std::string Context::outlineLine(const driver::Table& t, bool types, std::string_view cur) const {
  std::string out = name(t.Ref, cur);
  if (!t.Kind.empty() && t.Kind != driver::TableKindTable) out += " (" + t.Kind + ")";
  if (t.EstimatedRows >= 0) out += " ~" + compactCount(t.EstimatedRows);
  bool first = true;
  for (const auto& c : t.Columns) {
    out += first ? ": " : ", ";
    first = false;
    out += c.Name;
    if (inPrimaryKey(t, c.Name))
      out += "*";
    else if (c.Nullable)
      out += "?";
    if (!types) continue;
    if (!c.Type.empty()) out += " " + c.Type;
    if (!c.Comment.empty()) out += " -- " + cutRunes(oneLine(c.Comment), 80);
  }
  if (types && !t.Comment.empty()) out += " -- " + cutRunes(oneLine(t.Comment), 160);
  out += "\n";
  return out;
}

// ---------------------------------------------------------------------------
// Joins.

std::string stem(std::string_view word) {
  std::string w = Lower(word);
  auto ends = [&](std::string_view s) { return w.ends_with(s); };
  if (w.size() >= 5 && ends("ies")) {
    w.resize(w.size() - 3);
    return w + "y";
  }
  if (w.size() >= 5 && (ends("sses") || ends("xes") || ends("zes") || ends("ches") || ends("shes"))) {
    w.resize(w.size() - 2);
    return w;
  }
  if (w.size() >= 4 && ends("s") && !ends("ss")) w.pop_back();
  return w;
}

std::string typeFamily(std::string_view type) {
  std::string t = Lower(Trim(type));
  if (auto cut = t.find_first_of(" ("); cut != std::string::npos) t.resize(cut);
  static const std::unordered_set<std::string_view> ints = {"int",    "int2",   "int4",     "int8",
                                                            "integer", "smallint", "tinyint", "mediumint",
                                                            "bigint", "serial", "smallserial", "bigserial",
                                                            "oid"};
  static const std::unordered_set<std::string_view> texts = {"char",     "character", "nchar",      "varchar",
                                                             "nvarchar", "bpchar",    "text",       "tinytext",
                                                             "mediumtext", "longtext", "citext"};
  if (ints.contains(t)) return "int";
  if (texts.contains(t)) return "text";
  return t;
}

bool sameFamily(std::string_view type, const driver::TableColumn* column) {
  if (!column) return true;
  return typeFamily(type) == typeFamily(column->Type);
}

NameIndex::NameIndex(const std::vector<const driver::Table*>& tables) {
  byName_.reserve(tables.size());
  for (const auto* t : tables) byName_[Lower(t->Ref.Name)] = t;
}

const driver::Table* NameIndex::Find(std::string_view lowerName) const {
  auto it = byName_.find(lowerName);
  return it == byName_.end() ? nullptr : it->second;
}

const driver::Table* guessJoin(const NameIndex& index, const driver::Table& table, std::string_view column) {
  // No character outside ASCII lower-cases to "_", "i" or "d", so the last
  // three bytes decide before anything is lower-cased.
  if (column.size() <= 2 || !EqualFoldASCII(column.substr(column.size() - 3), "_id")) return nullptr;
  std::string lc = Lower(column);
  if (lc.size() <= 2 || !lc.ends_with("_id")) return nullptr;
  std::string_view base(lc.data(), lc.size() - 3);
  if (base.empty()) return nullptr;
  if (base == "parent") return table.PrimaryKey.size() == 1 ? &table : nullptr;
  std::string cand;
  auto hit = [&](std::string_view w) -> const driver::Table* {
    auto tryName = [&](std::string_view s) -> const driver::Table* {
      const auto* t = index.Find(s);
      return t && t->PrimaryKey.size() == 1 ? t : nullptr;
    };
    if (const auto* t = tryName(w)) return t;
    cand.assign(w).append("s");
    if (const auto* t = tryName(cand)) return t;
    cand.assign(w).append("es");
    if (const auto* t = tryName(cand)) return t;
    if (w.ends_with('y')) {
      cand.assign(w.substr(0, w.size() - 1)).append("ies");
      if (const auto* t = tryName(cand)) return t;
    }
    return nullptr;
  };
  for (std::string_view b = base;;) {
    if (const auto* t = hit(b)) return t;
    auto cut = b.find('_');
    if (cut == std::string_view::npos) break;
    b.remove_prefix(cut + 1);
  }
  return hit(stem(table.Ref.Name) + "_" + std::string(base));
}

std::vector<JoinView> Context::joinViews(const std::vector<const driver::Table*>& tables) const {
  std::vector<JoinView> declared, guessed;
  NameIndex index(tables);
  for (const auto* t : tables) {
    for (const auto& fk : t->ForeignKeys) declared.push_back({&t->Ref, fk.Columns, &fk.Ref, fk.RefColumns, false});
    for (const auto& c : t->Columns) {
      bool covered = std::any_of(t->ForeignKeys.begin(), t->ForeignKeys.end(), [&](const driver::ForeignKey& fk) {
        return std::find(fk.Columns.begin(), fk.Columns.end(), c.Name) != fk.Columns.end();
      });
      if (covered) continue;
      if (t->PrimaryKey.size() == 1 && t->PrimaryKey.front() == c.Name) continue;
      const driver::Table* target = guessJoin(index, *t, c.Name);
      if (!target) continue;
      const std::string& key = target->PrimaryKey.front();
      if (!sameFamily(c.Type, target->Column(key))) continue;
      guessed.push_back({&t->Ref, std::span(&c.Name, 1), &target->Ref, std::span(&key, 1), true});
    }
  }
  declared.insert(declared.end(), guessed.begin(), guessed.end());
  return declared;
}

std::vector<Join> Context::joinsOf(const std::vector<const driver::Table*>& tables) const {
  std::vector<Join> out;
  for (const auto& j : joinViews(tables))
    out.push_back({*j.Table, {j.Columns.begin(), j.Columns.end()}, *j.Ref, {j.RefCols.begin(), j.RefCols.end()},
                   j.Guessed});
  return out;
}

std::string Context::joins(const std::vector<const driver::Table*>& tables) const { return joins(tables, current()); }

std::string Context::joins(const std::vector<const driver::Table*>& tables, std::string_view cur) const {
  std::vector<JoinView> all = joinViews(tables);
  if (all.empty()) return "";
  auto plus = [](std::span<const std::string> cols) {
    std::string out;
    for (const auto& c : cols) {
      if (!out.empty()) out += '+';
      out += c;
    }
    return out;
  };
  auto section = [&](bool guessed, std::string_view header) {
    std::string s;
    size_t total = std::count_if(all.begin(), all.end(), [&](const JoinView& j) { return j.Guessed == guessed; });
    size_t written = 0;
    const TableRef* prev = nullptr;
    for (const auto& j : all) {
      if (j.Guessed != guessed) continue;
      if (s.size() > kJoinsBudget) {
        s += fmt::format("\n… and {} more", total - written);
        break;
      }
      if (s.empty()) s += header;
      if (prev && *prev == *j.Table) {
        s += ", ";
      } else {
        if (written > 0) s += "\n";
        s += name(*j.Table, cur) + ": ";
      }
      s += plus(j.Columns) + " → " + name(*j.Ref, cur) + "." + plus(j.RefCols);
      prev = j.Table;
      written++;
    }
    if (written > 0) s += "\n";
    return s;
  };
  std::string out = section(false, "\nForeign keys (declared):\n");
  out += section(true, out.empty() ? "\nNo foreign keys are declared. Likely joins, guessed from column names (check one "
                                     "before relying on it):\n"
                                   : "\nOther likely joins, guessed from column names (not declared: check one before "
                                     "relying on it):\n");
  return out;
}

}  // namespace bexlune::ai
