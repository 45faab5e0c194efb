/*
 * Turns a database schema and the parsed context at the caret into an ordered list of SQL
 * candidates. The Completer constructor builds the lists that don't depend on the statement once,
 * and they stay unchanged afterwards. Complete then picks lists by the clause at the caret, or
 * hands over to qualifiedItems when a qualifier stands before it, and adds what the statement
 * itself calls for. The result strings these pieces together as ranges and shares ownership of the
 * lists, so it may outlive its Completer.
 */
#include "app/connecting/complete.h"

#include "app/hub/hub.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "sqltext/classify.h"

namespace bexlune::app {

using sqltext::Ident;

// Below 10,000 the number is shown in full. From there it is cut, not rounded, to thousands: 12345
// gives "12k rows" and 999999 gives "999k rows". Millions keep one decimal.
std::string rowCount(int64_t n) {
  if (n >= 1000000) return fmt::format("{:.1f}M rows", static_cast<double>(n) / 1e6);
  if (n < 10000) return fmt::format("{} rows", n);
  return fmt::format("{}k rows", n / 1000);
}

namespace {

// Two names as written: exactly when either was quoted, in any case
// otherwise.
bool sameName(const Ident& a, std::string_view b, bool bQuoted = false) {
  if (a.quoted || bQuoted) return a.name == b;
  return EqualFoldASCII(a.name, b);
}

// Folds ASCII letters only, as the comparison in sameName does, so a byName lookup can't miss a
// table whose name sameName would accept.
std::string lower(std::string_view s) { return ToLowerASCII(s); }

}  // namespace

// ---- Completions ----

const CompletionItem& Completions::operator[](size_t i) const {
  // Takes each range's length off i until i falls inside one. With ranges of 3 and 5 items, index
  // 4 skips the first and becomes 1 in the second.
  for (const Part& p : parts_) {
    size_t n = p.to - p.from;
    if (i < n) return (*list(p))[p.from + i];
    i -= n;
  }
  return own_.at(own_.size());  // out of range: throws
}

std::vector<CompletionItem> Completions::Items() const {
  std::vector<CompletionItem> out;
  out.reserve(size_);
  Each([&](const CompletionItem& it) { out.push_back(it); });
  return out;
}

// Stores only the address of the list, so l must be one that keep_ holds alive; a local vector
// would dangle.
void Completions::addShared(const std::vector<CompletionItem>& l) {
  if (l.empty()) return;
  parts_.push_back({&l, 0, l.size()});
  size_ += l.size();
}

// Adds the items own_ gained since it had from entries. Callers note from before appending and
// call this before the next addShared, or the order of the candidates changes. Indices, unlike
// pointers, stay right when own_ reallocates or the Completions is moved.
void Completions::addOwn(size_t from) {
  if (own_.size() == from) return;
  parts_.push_back({nullptr, from, own_.size()});
  size_ += own_.size() - from;
}

editorlang::Completions CompleterSource::Complete(std::string_view text, size_t caret) {
  editorlang::Completions out;
  // The local c keeps the completer alive until the call ends, even if its owner lets go of it.
  std::shared_ptr<const Completer> c = completer_ ? completer_() : nullptr;
  if (!c) {
    out.From = std::min(caret, text.size());
    return out;
  }
  Completions cs = c->Complete(text, static_cast<int64_t>(std::min(caret, text.size())));
  out.From = static_cast<size_t>(cs.Start);
  out.Items = cs.Items();
  return out;
}

// ---- Completer ----

Completer::Completer(std::string_view engine, std::shared_ptr<const driver::Schema> schema) {
  auto d = std::make_shared<Data>();
  d->flavor = flavorOf(engine);
  d->schema = std::move(schema);
  d_ = d;  // the helpers below read d_
  for (std::string& k : sqltext::Keywords(d->flavor))
    d->keywords.push_back({.Label = std::move(k), .Kind = CompletionKind::Keyword});
  for (sqltext::Builtin& b : sqltext::Builtins(d->flavor))
    d->functions.push_back({.Label = std::move(b.name), .Detail = std::move(b.detail), .Kind = CompletionKind::Function});
  if (!d->schema) return;
  const driver::Schema& s = *d->schema;
  d->inPath = s.SearchPath;
  // With neither schemas nor a path, the empty name becomes the path, so tables with an empty
  // schema count as in it and get no stray " · " before their kind.
  if (s.SearchPath.empty() && s.Schemas.empty()) d->inPath.push_back("");

  for (const driver::Function& f : s.Functions) {
    std::string detail = "(" + f.Args + ")";
    if (!f.Result.empty()) detail += " → " + f.Result;
    if (!inPath(f.Schema)) detail = f.Schema + "." + detail;
    d->functions.push_back({.Label = f.Name,
                            .Detail = std::move(detail),
                            .Kind = CompletionKind::Function,
                            .Insert = qualified(f.Schema, f.Name)});
  }
  d->tables.reserve(s.Tables.size());
  for (size_t i = 0; i < s.Tables.size(); ++i) {
    const driver::Table& t = s.Tables[i];
    std::string detail = t.Kind;
    if (t.EstimatedRows >= 0) detail += " · " + rowCount(t.EstimatedRows);
    // The item for use after a typed schema name, so it must copy detail before the schema is put
    // in front below. For audit.log it reads "table · 12k rows" and inserts log, while the item in
    // tables reads "audit · table · 12k rows" and inserts audit.log.
    CompletionItem after{.Label = t.Ref.Name,
                         .Detail = detail,
                         .Kind = CompletionKind::Table,
                         .Insert = quote(t.Ref.Name),
                         .Documentation = t.Comment};
    if (!inPath(t.Ref.Schema)) detail = t.Ref.Schema + " · " + detail;
    d->tables.push_back({.Label = t.Ref.Name,
                         .Detail = std::move(detail),
                         .Kind = CompletionKind::Table,
                         .Insert = qualified(t.Ref.Schema, t.Ref.Name),
                         .Documentation = t.Comment});
    d->byName[lower(t.Ref.Name)].push_back(static_cast<uint32_t>(i));
    auto group = std::find_if(d->bySchema.begin(), d->bySchema.end(),
                              [&](const auto& g) { return g.first == t.Ref.Schema; });
    if (group == d->bySchema.end()) {
      d->bySchema.push_back({t.Ref.Schema, {}});
      group = d->bySchema.end() - 1;
    }
    group->second.push_back(std::move(after));
  }
  for (const std::string& name : s.Schemas)
    d->schemas.push_back({.Label = name, .Detail = "schema", .Kind = CompletionKind::Module, .Insert = quote(name)});
}

bool Completer::inPath(std::string_view schema) const {
  return std::find(d_->inPath.begin(), d_->inPath.end(), schema) != d_->inPath.end();
}

std::string Completer::quote(std::string_view name) const { return sqltext::QuoteIdent(d_->flavor, name); }

std::string Completer::qualified(std::string_view schema, std::string_view name) const {
  if (schema.empty() || inPath(schema)) return quote(name);
  return quote(schema) + "." + quote(name);
}

// Looks up the folded name, then lets sameName reject what a quoted spelling rules out. With a
// schema given, only a table in it will do. Without one, a table in the search path wins over an
// earlier one elsewhere, which is kept as the fallback. The result points into the schema that d_
// holds.
const driver::Table* Completer::find(const Ident& schema, const Ident& name) const {
  if (!d_->schema || name.name.empty()) return nullptr;
  auto it = d_->byName.find(lower(name.name));
  if (it == d_->byName.end()) return nullptr;
  const auto& tables = d_->schema->Tables;
  const driver::Table* anywhere = nullptr;
  for (uint32_t i : it->second) {
    const driver::Table& t = tables[i];
    if (!sameName(name, t.Ref.Name)) continue;
    if (!schema.name.empty()) {
      if (sameName(schema, t.Ref.Schema)) return &t;
      continue;
    }
    if (inPath(t.Ref.Schema)) return &t;
    if (!anywhere) anywhere = &t;
  }
  return schema.name.empty() ? anywhere : nullptr;
}

void Completer::columnsOf(const driver::Table& t, std::string_view prefix, std::vector<CompletionItem>& out) const {
  std::string tableName = t.Ref.Schema.empty() ? t.Ref.Name : t.Ref.Schema + "." + t.Ref.Name;
  for (const driver::TableColumn& c : t.Columns) {
    std::string doc = tableName + "." + c.Name + " " + c.Type;
    if (!c.Nullable) doc += " NOT NULL";
    if (!c.Default.empty()) doc += " DEFAULT " + c.Default;
    if (std::find(t.PrimaryKey.begin(), t.PrimaryKey.end(), c.Name) != t.PrimaryKey.end()) doc += "\nPrimary key";
    if (!c.Comment.empty()) doc += "\n" + c.Comment;
    out.push_back({.Label = c.Name,
                   .Detail = prefix.empty() ? c.Type : std::string(prefix) + " · " + c.Type,
                   .Kind = CompletionKind::Field,
                   .Insert = quote(c.Name),
                   .Documentation = std::move(doc)});
  }
}

void Completer::qualifiedItems(const sqltext::CursorContext& ctx, Completions& out) const {
  if (!d_->schema) return;
  const auto& q = ctx.qualifier;
  size_t from = out.own_.size();
  // Outside a table clause a single name is tried as an alias or table of the statement, then as
  // any table of the schema, and last as a schema name.
  if (q.size() == 1 && ctx.clause != sqltext::ClauseTable) {
    for (const sqltext::TableRef& ref : ctx.tables) {
      bool named = ref.alias.name.empty() ? sameName(q[0], ref.name.name, ref.name.quoted)
                                          : sameName(q[0], ref.alias.name, ref.alias.quoted);
      if (!named) continue;
      if (const driver::Table* t = find(ref.schema, ref.name)) {
        columnsOf(*t, "", out.own_);
        out.addOwn(from);
        return;
      }
    }
    if (const driver::Table* t = find(Ident{}, q[0])) {
      columnsOf(*t, "", out.own_);
      out.addOwn(from);
      return;
    }
  } else if (q.size() == 2) {
    if (const driver::Table* t = find(q[0], q[1])) columnsOf(*t, "", out.own_);
    out.addOwn(from);
    return;
  }
  // The tables of the schema the first name names.
  std::vector<size_t> groups;
  for (size_t g = 0; g < d_->bySchema.size(); ++g)
    if (sameName(q[0], d_->bySchema[g].first)) groups.push_back(g);
  if (groups.size() == 1) {
    out.addShared(d_->bySchema[groups[0]].second);
    return;
  }
  if (groups.empty()) return;
  // Schemas whose names differ only in case: keep the schema's table order.
  std::vector<size_t> next(groups.size(), 0);
  // next[k] counts the items already taken from group k. This works because the constructor filled
  // each group in this same table order.
  for (const driver::Table& t : d_->schema->Tables) {
    for (size_t k = 0; k < groups.size(); ++k) {
      const auto& g = d_->bySchema[groups[k]];
      if (g.first == t.Ref.Schema) out.own_.push_back(g.second[next[k]++]);
    }
  }
  out.addOwn(from);
}

Completions Completer::Complete(std::string_view text, int64_t caret) const {
  Completions out;
  out.keep_ = d_;
  sqltext::CursorContext ctx = sqltext::CompletionContext(d_->flavor, text, caret);
  caret = std::clamp<int64_t>(caret, 0, static_cast<int64_t>(text.size()));
  if (ctx.skip || ctx.clause == sqltext::ClauseAlias) {
    out.Start = caret;
    return out;
  }
  out.Start = ctx.wordStart;
  if (!ctx.qualifier.empty()) {
    qualifiedItems(ctx, out);
    return out;
  }
  auto ctes = [&] {
    size_t from = out.own_.size();
    for (const Ident& c : ctx.ctes) {
      // A name written without quotes is inserted as written. For Postgres, quote would turn
      // Recent into "Recent", which no longer matches, since the server folds the unquoted
      // declaration to lower case.
      bool q = c.quoted || c.name.find_first_of(" \"") != std::string::npos;
      out.own_.push_back(
          {.Label = c.name, .Detail = "WITH query", .Kind = CompletionKind::Table, .Insert = q ? quote(c.name) : c.name});
    }
    out.addOwn(from);
  };
  switch (ctx.clause) {
    case sqltext::ClauseTable:
      ctes();
      out.addShared(d_->tables);
      out.addShared(d_->schemas);
      break;
    case sqltext::ClauseExpr: {
      size_t from = out.own_.size();
      std::vector<const driver::Table*> seen;
      for (const sqltext::TableRef& ref : ctx.tables) {
        const driver::Table* t = find(ref.schema, ref.name);
        // A table joined twice gives its columns once, under the first reference's alias.
        // References that find can't resolve give no columns, though their aliases are still
        // listed below.
        if (!t || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        columnsOf(*t, ref.alias.name.empty() ? t->Ref.Name : ref.alias.name, out.own_);
      }
      for (const sqltext::TableRef& ref : ctx.tables) {
        if (ref.alias.name.empty()) continue;
        out.own_.push_back({.Label = ref.alias.name,
                            .Detail = ref.name.name.empty() ? "alias" : "alias of " + ref.name.name,
                            .Kind = CompletionKind::Variable,
                            .Insert = quote(ref.alias.name)});
      }
      out.addOwn(from);
      out.addShared(d_->functions);
      out.addShared(d_->keywords);
      out.addShared(d_->tables);
      break;
    }
    default:
      out.addShared(d_->keywords);
  }
  return out;
}

}  // namespace bexlune::app
